#!/usr/bin/env python3
"""Faults: 1,000 messages each way between two nodes while the broker is restarted
twice and one relay is killed (SIGKILL) and started again. Every message must arrive
exactly once and in order, and both PO input queues must end empty.

The faults are set off by the progress of the messages (not by the clock), so that
they hit the stream in the middle on a fast or a loaded machine alike.

Usage: relay_faults_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (INTERFACE_QUEUE, PO_QUEUE, Programs, TwoRelays,  # noqa: E402
                           run_tests, start_queue_tool, wait_until)

COUNT = 1000
PAUSE_MS = 4  # between two appends of one sender: the stream lasts a few seconds
END = "Add, X0Y0 END"


def expected_entries(sender):
    return [["SET SOURCE = " + sender, "Add, X%dY%d P%d" % (i, i, i)]
            for i in range(1, COUNT + 1)] + [["SET SOURCE = " + sender, END]]


class FaultsInTheMiddle(TwoRelays):
    floods = []

    def stop_extra(self):
        for flood in self.floods:
            if flood.poll() is None:
                flood.kill()
                flood.wait()

    def arrived(self, node):
        return len(node.entries(INTERFACE_QUEUE))

    def progress(self):
        return min(self.arrived(self.a), self.arrived(self.b))

    def test_every_message_arrives_once_and_in_order(self):
        self.floods = [start_queue_tool(Programs.queue_tool, self.a, "flood", PO_QUEUE, "Win_B",
                                        str(COUNT), str(PAUSE_MS)),
                       start_queue_tool(Programs.queue_tool, self.b, "flood", PO_QUEUE, "Win_A",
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
        # A copy that the broker still held would arrive before a last message each way.
        for node, other in ((self.a, "Win_B"), (self.b, "Win_A")):
            self.append(node, "SET SOURCE = 0.0.0.0\r\nSENDTO [%s] Ravlen: %s" % (other, END))
        wait_until(lambda: self.progress() > COUNT and self.a.po_empty() and self.b.po_empty(),
                   "the last message each way", timeout=30)

        self.assertEqual(self.b.entries(INTERFACE_QUEUE), expected_entries("Win_A"))
        self.assertEqual(self.a.entries(INTERFACE_QUEUE), expected_entries("Win_B"))
        self.assertEqual(self.a.read(PO_QUEUE), "")
        self.assertEqual(self.b.read(PO_QUEUE), "")
        self.assertEqual(self.relays["Win_A"].starts, 2)


if __name__ == "__main__":
    sys.exit(run_tests("relay_faults_test"))
