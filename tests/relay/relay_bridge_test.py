#!/usr/bin/env python3
"""Two sites: a central broker with Win_A (and Win_C, which only looks on), and a
site's broker with Win_B, bridged to the central one by the shipped example
(ravlen-bridge.conf.example on the site, ravlen-bridge.acl.example's lines added to
the central broker's shipped access file), through a link that the test can cut.

Presence crosses the bridge and stays right after a partition during which a node
stopped; texts cross it exactly once and in order while the central broker is killed
(which cuts the link) and each relay is killed once.

Usage: relay_bridge_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import re
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (INTERFACE_QUEUE, PO_QUEUE, SHIPPED, Broker, Node,  # noqa: E402
                           Programs, RelayProcess, free_port, queue_tool, run_tests,
                           start_queue_tool, wait_until)
from relay_faults_test import COUNT, END, PAUSE_MS, expected_entries  # noqa: E402
from relay_files import kill_broker  # noqa: E402

BRIDGE_USER = "bridge_site1"
BRIDGE_PASSWORD = "bridge-secret-1"


def example(name, site_nodes):
    """A shipped example with its site's nodes: the lines naming Win_B, once for each
    node; comments left out."""
    with open(os.path.join(SHIPPED, name)) as f:
        lines = [line for line in f.read().splitlines() if line and not line.startswith("#")]
    out = []
    for line in lines:
        if "Win_B" in line:
            out += [line.replace("Win_B", node) for node in site_nodes]
        else:
            out.append(line)
    return out


class Link:
    """A TCP link between the site's bridge and the central broker that can be cut
    (every connection closed, new ones refused) and restored."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.port = free_port()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(8)
        self.up = True
        self.closed = False
        self.sockets = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if not self.up:
                    client.close()
                    continue
                try:
                    server = socket.create_connection(("127.0.0.1", self.target_port))
                except OSError:
                    client.close()
                    continue
                self.sockets += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            self.up = False
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
            self.sockets = []

    def restore(self):
        with self.lock:
            self.up = True

    def close(self):
        self.closed = True
        self.cut()
        self.listener.close()


class CentralBroker(Broker):
    """The shipped configuration, and the shipped access file with the bridge user's
    section of the example added at its end."""

    def _write_config(self):
        super()._write_config()
        acl = os.path.join(self.folder, "ravlen.acl")
        with open(os.path.join(SHIPPED, "ravlen.acl")) as f:
            shipped = f.read()
        with open(acl, "w") as f:
            f.write(shipped + "\n" + "\n".join(example("ravlen-bridge.acl.example",
                                                       ["Win_B", "Win_D"])) + "\n")
        with open(self.config) as f:
            config = f.read()
        config = re.sub(r"^acl_file .*$", "acl_file " + acl, config, flags=re.M)
        with open(self.config, "w") as f:
            f.write(config)


class SiteBroker(Broker):
    """The shipped configuration and the bridge example, pointed at the link to the
    central broker, without TLS (both brokers are on this machine)."""

    link_port = None

    def _write_config(self):
        super()._write_config()
        lines = []
        for line in example("ravlen-bridge.conf.example", ["Win_B", "Win_D"]):
            option = line.split(" ")[0]
            if option in ("bridge_cafile", "bridge_insecure"):
                continue
            if option == "address":
                line = "address 127.0.0.1:%d" % self.link_port
            if option == "remote_password":
                line = "remote_password " + BRIDGE_PASSWORD
            lines.append(line)
        with open(self.config, "a") as f:
            f.write("\n".join(lines) + "\n")


class Bridged(unittest.TestCase):

    def setUp(self):
        import shutil
        import tempfile
        self.root = tempfile.mkdtemp(prefix="ravlen-bridge-")
        self.central = CentralBroker(os.path.join(self.root, "central"))
        self.central.add_user(BRIDGE_USER, BRIDGE_PASSWORD)
        self.central.start()
        self.link = Link(self.central.port)
        SiteBroker.link_port = self.link.port
        self.site = SiteBroker(os.path.join(self.root, "site"))
        self.site.start()
        self.nodes = {}
        self.relays = {}
        for name, broker in (("Win_A", self.central), ("Win_C", self.central),
                             ("Win_B", self.site)):
            self.add_relay(name, broker)
        self.floods = []
        self.addCleanup(self.cleanup, shutil)

    def add_relay(self, name, broker):
        node = Node(self.root, name)
        self.nodes[name] = node
        self.relays[name] = RelayProcess(Programs.relay, node, broker, self.root)
        self.relays[name].start()
        return node

    def cleanup(self, shutil):
        for flood in self.floods:
            if flood.poll() is None:
                flood.kill()
                flood.wait()
        for relay in self.relays.values():
            relay.stop()
        self.link.close()
        self.site.stop()
        self.central.stop()
        if os.environ.get("RAVLEN_KEEP") is None:
            shutil.rmtree(self.root, ignore_errors=True)

    def sees(self, name, other):
        return self.nodes[name].has_node_file(other)

    def test_presence_crosses_and_stays_right_after_a_partition(self):
        wait_until(lambda: self.sees("Win_A", "Win_B") and self.sees("Win_B", "Win_A") and
                   self.sees("Win_C", "Win_B") and self.sees("Win_B", "Win_C"),
                   "presence to cross the bridge both ways")
        # The link goes down; Win_B stops meanwhile, which only its site's broker hears.
        self.link.cut()
        self.relays["Win_B"].stop()
        self.assertTrue(self.sees("Win_A", "Win_B"), "the central side cannot know yet")
        self.link.restore()
        wait_until(lambda: not self.sees("Win_A", "Win_B") and not self.sees("Win_C", "Win_B"),
                   "the central side to learn that Win_B went offline", timeout=60)
        # A node that starts on the site now finds both copies of Win_B's presence (its
        # own broker's "offline" and the central broker's older "online"): the newer counts.
        self.add_relay("Win_D", self.site)
        wait_until(lambda: self.sees("Win_D", "Win_A") and self.sees("Win_D", "Win_C"),
                   "Win_D to see the central nodes", timeout=60)
        wait_until(lambda: any("other nodes online" in line
                               for line in self.relays["Win_D"].log_lines()),
                   "Win_D to have every retained presence")
        self.assertFalse(self.sees("Win_D", "Win_B"))
        self.assertFalse(self.sees("Win_A", "Win_B"))
        # Nothing was refused: the bridge stayed connected to the central broker but for
        # the cut.
        self.assertNotIn("not authorised", self.central.log().lower())

    def arrived(self, name):
        return len(self.nodes[name].entries(INTERFACE_QUEUE))

    def progress(self):
        return min(self.arrived("Win_A"), self.arrived("Win_B"))

    def kill_relay(self, name):
        self.relays[name].kill()
        self.relays[name].start()

    def test_texts_cross_once_and_in_order_through_a_cut_link_and_killed_relays(self):
        a, b = self.nodes["Win_A"], self.nodes["Win_B"]
        wait_until(lambda: self.sees("Win_A", "Win_B") and self.sees("Win_B", "Win_A"),
                   "presence to cross the bridge both ways")
        self.floods = [start_queue_tool(Programs.queue_tool, a, "flood", PO_QUEUE, "Win_B",
                                        str(COUNT), str(PAUSE_MS), "repeat"),
                       start_queue_tool(Programs.queue_tool, b, "flood", PO_QUEUE, "Win_A",
                                        str(COUNT), str(PAUSE_MS), "repeat")]
        steps = [
            (150, lambda: kill_broker(self.central)),  # the link is cut with it
            (400, lambda: self.kill_relay("Win_A")),
            (650, lambda: self.kill_relay("Win_B")),
        ]
        for at, fault in steps:
            wait_until(lambda: self.progress() >= at, "%d texts each way" % at, timeout=120)
            fault()
        for flood in self.floods:
            self.assertEqual(flood.wait(timeout=120), 0)
        wait_until(lambda: self.progress() >= COUNT and a.po_empty() and b.po_empty(),
                   "every text to arrive", timeout=120)
        for node, other in ((a, "Win_B"), (b, "Win_A")):
            queue_tool(Programs.queue_tool, node, "append", PO_QUEUE, "-",
                       stdin_text="SET SOURCE = 0.0.0.0\r\nSENDTO [%s] Ravlen: %s" % (other, END))
        wait_until(lambda: self.progress() > COUNT, "the last text each way", timeout=60)
        time.sleep(1.0)  # a late copy would show now
        self.assertEqual(b.entries(INTERFACE_QUEUE), expected_entries("Win_A"))
        self.assertEqual(a.entries(INTERFACE_QUEUE), expected_entries("Win_B"))


if __name__ == "__main__":
    sys.exit(run_tests("relay_bridge_test"))
