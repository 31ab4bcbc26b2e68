#!/usr/bin/env python3
"""Faults: 1,000 messages each way between two nodes while the broker is restarted
twice and one relay is killed (SIGKILL) and started again. Every message must arrive
exactly once and in order, and both PO input queues must end empty.

The faults are set off by the progress of the messages (not by the clock), so that
they hit the stream in the middle on a fast or a loaded machine alike.

Usage: relay_faults_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (INTERFACE_QUEUE, PO_QUEUE, Broker, Node, RelayProcess,  # noqa: E402
                           start_queue_tool, wait_until)

ARGS = None
COUNT = 1000
PAUSE_MS = 4  # between two appends of one sender: the stream lasts a few seconds


def expected_entries(sender):
    return [["SET SOURCE = " + sender, "Add, X%dY%d P%d" % (i, i, i)]
            for i in range(1, COUNT + 1)]


class FaultsInTheMiddle(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ravlen-relay-faults-")
        self.broker = Broker(self.root)
        self.a = Node(self.root, "Win_A")
        self.b = Node(self.root, "Win_B")
        self.relays = {n.name: RelayProcess(ARGS.relay, n, self.broker, self.root)
                       for n in (self.a, self.b)}
        self.floods = []
        self.addCleanup(self.cleanup)
        self.failures_before = self.failure_count()
        self.broker.start()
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
        for flood in self.floods:
            if flood.poll() is None:
                flood.kill()
                flood.wait()
        for relay in self.relays.values():
            relay.stop()
        self.broker.stop()
        if self.passed():
            shutil.rmtree(self.root, ignore_errors=True)
            return
        for relay in self.relays.values():
            sys.stderr.write("--- %s relay (files in %s)\n%s" % (relay.node.name, self.root,
                                                                 relay.stderr()))

    def arrived(self, node):
        return len(node.entries(INTERFACE_QUEUE))

    def progress(self):
        return min(self.arrived(self.a), self.arrived(self.b))

    def test_every_message_arrives_once_and_in_order(self):
        self.floods = [start_queue_tool(ARGS.queue_tool, self.a, "flood", PO_QUEUE, "Win_B",
                                        str(COUNT), str(PAUSE_MS)),
                       start_queue_tool(ARGS.queue_tool, self.b, "flood", PO_QUEUE, "Win_A",
                                        str(COUNT), str(PAUSE_MS))]

        wait_until(lambda: self.progress() >= 150, "150 messages each way", timeout=60)
        self.broker.restart()
        wait_until(lambda: self.progress() >= 400, "400 messages each way", timeout=60)
        self.relays["Win_A"].kill()
        self.relays["Win_A"].start()
        wait_until(lambda: self.progress() >= 650, "650 messages each way", timeout=60)
        self.broker.restart()

        for flood in self.floods:
            self.assertEqual(flood.wait(timeout=120), 0)
        wait_until(lambda: self.progress() >= COUNT and self.a.po_empty() and self.b.po_empty(),
                   "every message to arrive and both PO input queues to empty", timeout=90)
        # Anything more (a copy) would arrive right behind; give it the time to.
        wait_until(lambda: all("connected to the broker" in " ".join(r.log_lines())
                               for r in self.relays.values()), "both relays connected")

        self.assertEqual(self.b.entries(INTERFACE_QUEUE), expected_entries("Win_A"))
        self.assertEqual(self.a.entries(INTERFACE_QUEUE), expected_entries("Win_B"))
        self.assertEqual(self.a.read(PO_QUEUE), "")
        self.assertEqual(self.b.read(PO_QUEUE), "")
        self.assertEqual(self.relays["Win_A"].starts, 2)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--queue-tool", required=True)
    ARGS, rest = parser.parse_known_args()
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin"
    if shutil.which("mosquitto") is None:
        print("relay_faults_test: mosquitto is missing (scripts/install-deps.sh installs it)",
              file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
