"""Real processes for the relay tests: a mosquitto broker of the test's own, nodes as
drive folders (what RAVLEN_DRIVES names) with their locator C:\\FileLoc, and
ravlen-relay processes, one per node.

The broker runs the project's shipped configuration (packaging/mosquitto): its
ravlen.conf with only the port, the password file and the access file's place changed,
its ravlen.acl as it stands, and a password file made by its ravlen-broker-add-node.
Every node has a broker user of its own name and password, and its relay logs in
with them.

Files on a node are read here directly; entries are appended with queue_tool, which
uses the project's own AppendEntry (a plain append from Python would not follow the
queue files' sharing rules and could land in a file the relay has just moved aside).
"""

import argparse
import getpass
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

LOCATOR = "C:\\FileLoc"
PO_QUEUE = "C:\\ZORC\\PO.in"
NODES_FOLDER = "C:\\ZORC\\Nodes"
INTERFACE_QUEUE = "C:\\Ravlen\\Ravlen.interface.POF"

SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                       "mosquitto")
SHIPPED_CONF = os.path.join(SHIPPED, "ravlen.conf")
SHIPPED_ACL = os.path.join(SHIPPED, "ravlen.acl")
ADD_NODE = os.path.join(SHIPPED, "ravlen-broker-add-node")


def wait_until(condition, what, timeout=30.0, step=0.02):
    """Polls `condition` until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(step)


def stop_process(process, timeout=10):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_to_host(drives, path):
    """Host path of a Windows path on drive C: of a node, letters matched without
    regard to case as the node's file system does."""
    if len(path) < 2 or path[1] != ":" or path[0].upper() != "C":
        raise ValueError("not a path on drive C: %r" % path)
    host = os.path.join(drives, "c")
    for part in [p for p in path[2:].replace("/", "\\").split("\\") if p]:
        candidate = os.path.join(host, part)
        if not os.path.exists(candidate) and os.path.isdir(host):
            for name in sorted(os.listdir(host)):
                if name.lower() == part.lower():
                    candidate = os.path.join(host, name)
                    break
        host = candidate
    return host


def query(drives, databank, key):
    """The value of `key` in a databank file (first matching line, blanks trimmed,
    letters compared without case)."""
    try:
        with open(windows_to_host(drives, databank), "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return ""
    for line in text.replace("\r\n", "\r").split("\r"):
        name, eq, value = line.partition("=")
        if eq and name.strip(" ").upper() == key.strip(" ").upper():
            return value.strip(" ")
    return ""


def split_entries(text):
    """The entries of a queue file's text, each as a list of its lines."""
    entries = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("---"):
            entries.append([])
        elif entries:
            entries[-1].append(line)
    for entry in entries:
        if entry and entry[-1] == "":
            entry.pop()
    return entries


def unescape(text):
    """A text as the relay's log writes it back to its line breaks."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"r": "\r", "n": "\n", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Broker:
    """mosquitto on 127.0.0.1 with the shipped configuration; its persistence file and
    its password file lie in the test's folder, so a restart keeps the sessions, the
    queued messages and the users."""

    def __init__(self, root):
        self.folder = os.path.join(root, "broker")
        os.makedirs(self.folder, exist_ok=True)
        self.config = os.path.join(self.folder, "mosquitto.conf")
        self.passwords = os.path.join(self.folder, "ravlen.passwd")
        self.users = {}
        self.process = None
        # A broker may start before its first user is added.
        os.close(os.open(self.passwords, os.O_WRONLY | os.O_CREAT, 0o600))
        self._write_config()

    def _write_config(self):
        """The shipped ravlen.conf, line for line, with the listener on the test's port
        of 127.0.0.1 and the password file in the test's folder; then what a main
        configuration gives (where persistence and the log go)."""
        self.port = free_port()
        with open(SHIPPED_CONF) as f:
            shipped = f.read().splitlines()
        changed = {"listener": "listener %d 127.0.0.1" % self.port,
                   "password_file": "password_file " + self.passwords,
                   "acl_file": "acl_file " + os.path.abspath(SHIPPED_ACL)}
        lines, seen = [], []
        for line in shipped:
            option = line.split(" ")[0]
            if option in changed:
                seen.append(option)
                line = changed[option]
            lines.append(line)
        if sorted(seen) != sorted(changed):
            raise AssertionError("%s should set each of %s once" % (SHIPPED_CONF, sorted(changed)))
        # Started as root, mosquitto would become the user "mosquitto", who may not
        # write the persistence file here.
        lines += ["user %s" % getpass.getuser(),
                  "persistence_location %s/" % self.folder,
                  "log_dest file %s/mosquitto.log" % self.folder]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def add_user(self, name, password):
        """Adds a user with the shipped ravlen-broker-add-node (the password through
        the environment); a running broker reads its password file again."""
        if self.users.get(name) == password:
            return
        env = dict(os.environ, RAVLEN_BROKER_PASSWORD=password)
        subprocess.run(["bash", ADD_NODE, name, self.passwords], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        self.users[name] = password
        if self.process is not None and self.process.poll() is None:
            reloads = self.log().count("Reloading config")
            self.process.send_signal(signal.SIGHUP)
            # The broker reads the files again before it takes the next connection.
            wait_until(lambda: self.log().count("Reloading config") > reloads,
                       "the broker to read its password file again", timeout=20)

    def start(self):
        """Starts the broker; the first start picks the port (again, should another
        program take the free port before mosquitto binds it), later ones keep it."""
        for attempt in range(5):
            self.process = subprocess.Popen(["mosquitto", "-c", self.config],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(self._accepts, "the broker to listen on port %d" % self.port,
                           timeout=20)
                return
            except AssertionError:
                if self.process.poll() is None or attempt == 4 or self.restarts:
                    raise
                self._write_config()
        raise AssertionError("mosquitto did not start")

    restarts = 0

    def _accepts(self):
        if self.process.poll() is not None:
            raise AssertionError("mosquitto ended with status %s" % self.process.returncode)
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self):
        stop_process(self.process)
        self.process = None

    def restart(self):
        self.restarts += 1
        self.stop()
        self.start()

    def log(self):
        path = os.path.join(self.folder, "mosquitto.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()


class Node:
    """One machine: its drive folder with the locator, the PO input queue's folder,
    the cluster nodes folder and the program's folder."""

    def __init__(self, root, name, register_interface=True, register_queues=True):
        self.name = name
        self.drives = os.path.join(root, name)
        # The node's broker password: the same for a node of the same name in one test.
        self.password = "pw-" + hashlib.sha256((root + "|" + name).encode()).hexdigest()[:20]
        for folder in ("Temp", "ZORC/Nodes" if register_queues else "", "Ravlen"):
            os.makedirs(os.path.join(self.drives, "c", folder), exist_ok=True)
        lines = []
        if register_queues:
            lines += ["ZORC PO Input=" + PO_QUEUE, "ZORC Cluster Nodes=" + NODES_FOLDER]
        if register_interface:
            lines.append("Ravlen interface=" + INTERFACE_QUEUE)
        with open(os.path.join(self.drives, "c", "FileLoc"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))

    def host(self, windows_path):
        return windows_to_host(self.drives, windows_path)

    def read(self, windows_path):
        try:
            with open(self.host(windows_path), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def entries(self, windows_path):
        return split_entries(self.read(windows_path))

    def node_files(self):
        return sorted(os.listdir(self.host(NODES_FOLDER)))

    def has_node_file(self, name):
        return os.path.exists(os.path.join(self.host(NODES_FOLDER), name))

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("ZOR", "TMP") and not k.startswith("RAVLEN_")}
        env.update(RAVLEN_DRIVES=self.drives, TEMP=os.path.join(self.drives, "c", "Temp"))
        env.update(extra)
        return env

    def po_empty(self):
        return self.read(PO_QUEUE) == ""


class RelayProcess:
    """ravlen-relay for a node, its standard error kept in a file of the test. It logs
    in to the broker as the node, with the node's password, both from the environment
    (the broker gets the user first)."""

    def __init__(self, executable, node, broker, root):
        self.executable = executable
        self.node = node
        self.broker = broker
        self.stderr_path = os.path.join(root, node.name + ".relay.err")
        self.process = None
        self.starts = 0
        broker.add_user(node.name, node.password)

    def start(self, **env_changes):
        """Starts the relay; `env_changes` set further variables, None removes one
        (RAVLEN_RELAY_PASSWORD=None: no password from the environment)."""
        self.starts += 1
        self.broker.add_user(self.node.name, self.node.password)
        err = open(self.stderr_path, "ab")
        env = self.node.env(RAVLEN_RELAY_HOST="127.0.0.1", RAVLEN_RELAY_PORT=str(self.broker.port),
                            RAVLEN_RELAY_NODE=self.node.name, RAVLEN_RELAY_USER=self.node.name,
                            RAVLEN_RELAY_PASSWORD=self.node.password)
        for name, value in env_changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.process = subprocess.Popen([self.executable], env=env, stdout=err, stderr=err)
        err.close()

    def stop(self):
        stop_process(self.process)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log_lines(self):
        """The relay's trace log, one event a line, without the date and time."""
        return read_log_lines(self.node.host("C:\\Temp\\Ravlenrelay.%s.log" % self.node.name))

    def stderr(self):
        try:
            with open(self.stderr_path, encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""




def read_log_lines(path):
    """A relay's trace log at the host path, one event a line, without the date and time."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return []
    return [line.partition("| ")[2] for line in text.split("\r\n") if line]


def queue_tool(tool, node, *args, stdin_text=None):
    subprocess.run([tool] + list(args), env=node.env(), check=True, timeout=120,
                   input=None if stdin_text is None else stdin_text.encode("latin-1"))


def start_queue_tool(tool, node, *args):
    return subprocess.Popen([tool] + list(args), env=node.env())


class Programs:
    """The programs the tests run, from the command line."""
    relay = None
    queue_tool = None


class TwoRelays(unittest.TestCase):
    """Nodes Win_A and Win_B, a broker, and a relay for each node; with
    start_broker_first (the default) all running and each node seeing the other."""

    start_broker_first = True

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ravlen-relay-")
        self.broker = Broker(self.root)
        self.a = Node(self.root, "Win_A")
        self.b = Node(self.root, "Win_B")
        self.relays = {n.name: RelayProcess(Programs.relay, n, self.broker, self.root)
                       for n in (self.a, self.b)}
        self.addCleanup(self.cleanup)
        self.failures_before = self.failure_count()
        if self.start_broker_first:
            self.broker.start()
            self.start_relays()

    def start_relays(self):
        for relay in self.relays.values():
            relay.start()
        wait_until(lambda: self.a.has_node_file("Win_B") and self.b.has_node_file("Win_A"),
                   "each node to see the other", timeout=20)

    def failure_count(self):
        result = self._outcome.result
        return len(result.failures) + len(result.errors)

    def passed(self):
        # Cleanups run before the test's own outcome is final; errors and failures are
        # recorded as they happen, though.
        return self.failure_count() == self.failures_before

    def cleanup(self):
        try:
            self.stop_extra()
        finally:
            for relay in self.relays.values():
                relay.stop()
            self.broker.stop()
        if self.passed():
            shutil.rmtree(self.root, ignore_errors=True)
            return
        for relay in self.relays.values():
            sys.stderr.write("--- %s relay (files in %s)\n%s" % (relay.node.name, self.root,
                                                                 relay.stderr()))

    def stop_extra(self):
        """Stops what a test started besides the relays and the broker."""

    def append(self, node, text):
        queue_tool(Programs.queue_tool, node, "append", PO_QUEUE, "-", stdin_text=text)

    def delivered(self, node):
        return node.entries(INTERFACE_QUEUE)


def run_tests(name):
    """Runs the tests of the calling script with --relay and --queue-tool from the
    command line; the exit status for the script."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--queue-tool", required=True)
    args, rest = parser.parse_known_args()
    Programs.relay, Programs.queue_tool = args.relay, args.queue_tool
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin"
    if shutil.which("mosquitto") is None:
        print("%s: mosquitto is missing (scripts/install-deps.sh installs it)" % name,
              file=sys.stderr)
        return 1
    result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False,
                           verbosity=2).result
    return 0 if result.wasSuccessful() else 1
