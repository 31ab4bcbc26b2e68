#!/usr/bin/env python3
"""Two nodes follow one map: two real ravlen processes, each with its own drive folder
(one "machine" each) and its own X display (Xvfb), and a ravlen-relay for each node
carrying their entries through one mosquitto broker that the test starts.

Node Win_A is driven with real mouse clicks (xdotool): it chooses Win_B as remote user,
loads the map, places three points in "New point" mode and selects one on the map.
Node Win_B has Win_A as its remote user. The test then checks, through Win_B's files
and announcements, that Win_B holds the same points and selected the same one, and
that a "?" from Win_B is answered by Win_A with the help text. What each node queued
and what reached each node is read from the relays' trace logs.

Usage: two_nodes_test.py --ravlen build/bin/ravlen --sample build/bin/Sample.BMP
                         --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay"))
import relay_harness as harness  # noqa: E402

CAPTION = "ZOR Ravlen GUI program v210"
HELP_TEXT = ("User: ZOR Ravlen GUI program v210\r\n"
             "Ravlen: Add, X###Y### aPointName\r\n"
             "Ravlen: Remove, aPointName\r\n"
             "Ravlen: Select, aPointName\r\n"
             "Ravlen: Load, aBMPfilename\r\n")

# Window positions (pixels from the window's top-left corner, 15 twips a pixel) of the
# controls the test clicks: the first entry of UserList and of PointList, the buttons,
# and the map's top-left pixel when the view is not scrolled (Locs at 96, 24 inside its
# two-pixel border).
USER_LIST_FIRST = (44, 186)
POINT_LIST_FIRST = (44, 231)
LOAD_BMP = (370, 9)
NEW_POINT = (44, 36)
SELECT_POINT = (44, 60)
MAP_ORIGIN = (98, 26)

ARGS = None


def wait_until(condition, what, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class Display:
    """An Xvfb server of its own, on the first free display number."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            # -noreset: by default the server resets when its last client leaves, and
            # refuses connections meanwhile; the check below is such a client.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
             "-nolisten", "tcp", "-dpi", "96", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        # The program fails at once when its display takes no connection: be sure that
        # this one does (a test once saw the program's "could not load the Qt platform
        # plugin xcb" under load).
        env = dict(os.environ, DISPLAY=self.name)
        try:
            wait_until(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=env,
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL).returncode == 0,
                       "display %s to take connections" % self.name)
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        stop_process(self.process)


def stop_process(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class RavlenNode:
    """One node: its drive folder with C:\\Ravlen (the program and Sample.BMP), the
    locator naming the PO input queue and the cluster nodes folder, the node files of
    the other nodes, its own display, and the running program."""

    def __init__(self, root, name):
        self.name = name
        # The locator names the PO input queue and the cluster nodes folder; the program
        # registers its interface queue itself.
        self.node = harness.Node(root, name, register_interface=False)
        self.drives = self.node.drives
        app = os.path.join(self.drives, "c", "Ravlen")
        shutil.copy2(ARGS.ravlen, os.path.join(app, "ravlen"))
        shutil.copy2(ARGS.sample, os.path.join(app, "Sample.BMP"))
        self.app = app
        self.root = root
        self.display = None
        self.process = None
        self.log = None

    def start(self):
        self.display = Display()
        runtime = os.path.join(self.root, self.name + ".run")
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("ZOR", "QT_QPA_PLATFORM")}
        env.update(DISPLAY=self.display.name, RAVLEN_DRIVES=self.drives,
                   TEMP=os.path.join(self.drives, "c", "Temp"),
                   TMP=os.path.join(self.drives, "c", "Temp"), XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="xcb", QT_ENABLE_HIGHDPI_SCALING="0", QT_SCALE_FACTOR="1")
        self.env = env
        self.log = open(os.path.join(self.root, self.name + ".log"), "wb")
        self.process = subprocess.Popen([os.path.join(self.app, "ravlen")], cwd=self.app,
                                        env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = wait_until(self._find_window, self.name + "'s window")

    def _find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", CAPTION],
                               env=self.env, capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def click(self, at, repeat=1):
        """A real click (press and release of the left button) at a window position."""
        self.xdotool("mousemove", "--window", self.window, "--sync", str(at[0]), str(at[1]))
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")
        time.sleep(0.15)

    def click_map(self, map_position):
        self.click((MAP_ORIGIN[0] + map_position[0], MAP_ORIGIN[1] + map_position[1]))

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True, timeout=10)

    def host(self, windows_path):
        return harness.windows_to_host(self.drives, windows_path)

    def read(self, windows_path):
        with open(self.host(windows_path), "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        if self.process:
            stop_process(self.process)
        if self.display:
            self.display.stop()
        if self.log:
            self.log.close()


class TwoNodesFollowOneMap(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ravlen-two-nodes-")
        self.nodes = []
        self.relays = {}
        self.broker = None
        self.passed = False
        # Runs also when the set-up fails half way.
        self.addCleanup(self.stop_everything)
        self.broker = harness.Broker(self.root)
        self.broker.start()
        self.a = RavlenNode(self.root, "Win_A")
        self.b = RavlenNode(self.root, "Win_B")
        self.nodes = [self.a, self.b]
        for node in self.nodes:
            self.relays[node.name] = harness.RelayProcess(ARGS.relay, node.node, self.broker,
                                                          self.root)
            self.relays[node.name].start()
        # Each relay puts a node file for the other node into its own node's folder.
        wait_until(lambda: self.a.node.has_node_file("Win_B") and
                   self.b.node.has_node_file("Win_A"), "each node to see the other")
        for node in self.nodes:
            node.start()
        # Each program registers its interface queue on its first housekeeping tick.
        for node in self.nodes:
            wait_until(lambda: harness.query(node.drives, "C:\\FileLoc", "Ravlen interface"),
                       node.name + "'s interface queue")
        self.log_sizes = {}
        self.quiet_since = time.monotonic()

    def stop_everything(self):
        for relay in self.relays.values():
            relay.stop()
        for node in self.nodes:
            node.stop()
        if self.broker:
            self.broker.stop()
        if self.passed:
            shutil.rmtree(self.root, ignore_errors=True)
            return
        for node in self.nodes:
            print("--- %s's log (files kept in %s)" % (node.name, self.root), file=sys.stderr)
            log = os.path.join(self.root, node.name + ".log")
            if os.path.exists(log):
                with open(log, "rb") as f:
                    sys.stderr.write(f.read().decode("latin-1"))
        for relay in self.relays.values():
            print("--- %s's relay" % relay.node.name, file=sys.stderr)
            sys.stderr.write(relay.stderr())

    def quiet_for(self, seconds):
        """Whether neither relay has logged anything for `seconds`."""
        sizes = {name: len(relay.log_lines()) for name, relay in self.relays.items()}
        if sizes != self.log_sizes:
            self.log_sizes = sizes
            self.quiet_since = time.monotonic()
        return time.monotonic() - self.quiet_since >= seconds

    def settle(self):
        """Waits until every message has been carried and taken: both PO input queues
        and both interface queues empty, and the relays quiet for a second."""
        self.quiet_since = time.monotonic()
        def settled():
            for node in self.nodes:
                if node.node.read(harness.PO_QUEUE):
                    return False
                queue = harness.query(node.drives, "C:\\FileLoc", "Ravlen interface")
                if queue and node.node.read(queue):
                    return False
            return self.quiet_for(1.0)
        wait_until(settled, "the nodes to settle", timeout=30)

    def log_texts(self, node, prefix):
        """The texts of a relay's log lines that begin with `prefix`, line breaks
        restored."""
        return [harness.unescape(line[len(prefix):])
                for line in self.relays[node.name].log_lines() if line.startswith(prefix)]

    def sent_lines(self, node):
        """The order lines (second line of each entry) that a node has queued."""
        entries = [text.partition(": ")[2].split("\r\n") for text in self.log_texts(node, "to ")
                   if ": " in text]
        return [entry[1] for entry in entries if len(entry) > 1]

    def delivered(self, node):
        """The texts that reached a node's program, as 'from <node> <id>: <text>'."""
        return [line.partition(": ")[2] for line in self.log_texts(node, "from ")
                if ": " in line and "not for Ravlen" not in line]

    def user_console(self, node):
        """The texts for a node's user that reached it (its relay logs them)."""
        return [line.partition("not for Ravlen: ")[2] for line in self.log_texts(node, "from ")
                if "not for Ravlen: " in line]

    def test_b_follows_a(self):
        a, b = self.a, self.b
        a.click(USER_LIST_FIRST)  # Win_B, the only node A knows
        b.click(USER_LIST_FIRST)  # Win_A
        a.click(LOAD_BMP)
        self.settle()
        # B loaded the map that A announced and told A, which loaded it again quietly.
        self.assertEqual(self.sent_lines(a), ["SENDTO [Win_B] Ravlen: Load, C:\\Ravlen\\Sample.BMP"])
        self.assertEqual(self.sent_lines(b), ["SENDTO [Win_A] Ravlen: Load, C:\\RAVLEN\\SAMPLE.BMP"])

        a.click(NEW_POINT)
        for spot in [(120, 45), (60, 200), (250, 150)]:
            a.click_map(spot)
        a.click(SELECT_POINT)
        a.click_map((125, 50))  # nearest to the first point, A
        self.settle()

        points = "X120Y45 A\r\nX60Y200 B\r\nX250Y150 C\r\n"
        self.assertEqual(a.read("C:\\Ravlen\\Sample.BMP.pixlist"), points)
        self.assertEqual(self.sent_lines(a)[1:], [
            "SENDTO [Win_B] Ravlen: Add, X120Y45 A",
            "SENDTO [Win_B] Ravlen: Add, X60Y200 B",
            "SENDTO [Win_B] Ravlen: Add, X250Y150 C",
            "SENDTO [Win_B] Ravlen: Select, A",
            "SENDTO [Win_B] Ravlen: Select, A"])
        # B selected A's point, which it announced to its own remote user, once: the
        # second Select named the entry already selected, and A, told in turn, had it
        # selected already. The exchange came to rest.
        self.assertEqual(self.sent_lines(b)[1:], ["SENDTO [Win_A] Ravlen: Select, A"])

        # A double click on B's selected entry writes B's point list to its file.
        b.click(POINT_LIST_FIRST, repeat=2)
        self.settle()
        self.assertEqual(b.read("C:\\Ravlen\\Sample.BMP.pixlist"), points)
        self.assertEqual(self.sent_lines(b)[1:], ["SENDTO [Win_A] Ravlen: Select, A"],
                         "the double click found the entry selected already")

        # B's user asks A for help through B's shell; A answers B.
        harness.queue_tool(ARGS.queue_tool, b.node, "append", harness.PO_QUEUE,
                           "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_A] Ravlen: ?")
        self.settle()
        self.assertEqual(self.delivered(a)[-1], "?")
        self.assertEqual(self.user_console(b), [HELP_TEXT])
        self.assertEqual(self.sent_lines(a)[-1], "SENDTO [Win_B] " + HELP_TEXT.split("\r\n")[0])
        self.passed = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ravlen", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--relay", required=True)
    parser.add_argument("--queue-tool", required=True)
    ARGS, rest = parser.parse_known_args()
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin"
    for tool in ("Xvfb", "xdotool", "mosquitto"):
        if shutil.which(tool) is None:
            print("two_nodes_test: %s is missing (scripts/install-deps.sh installs it)" % tool,
                  file=sys.stderr)
            return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
