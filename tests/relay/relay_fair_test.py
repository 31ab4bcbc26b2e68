#!/usr/bin/env python3
"""A node that is away holds back only its own texts: while Win_C is stopped and
30,000 texts wait for it (half the outbox's bound in the outbox, the rest in the PO
input queue), the texts for Win_B, behind them in the PO input queue, still leave and
arrive; and once Win_C is back, everything for it arrives once and in order.

Usage: relay_fair_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (INTERFACE_QUEUE, PO_QUEUE, Node, Programs,  # noqa: E402
                           RelayProcess, TwoRelays, queue_tool, run_tests, wait_until)
from relay_files import outbox_waiting  # noqa: E402

AWAY = 30000
LIVE = 1000
LANE = 10000  # the most texts the outbox holds for one node


def count_entries(node):
    """Entries in the node's interface queue, counted from its separator lines."""
    try:
        with open(node.host(INTERFACE_QUEUE), "rb") as f:
            data = f.read()
    except OSError:
        return 0
    return data.count(b"\n---") + data.startswith(b"---")


class OneNodeAway(TwoRelays):
    def setUp(self):
        super().setUp()
        self.c = Node(self.root, "Win_C")
        self.relays["Win_C"] = RelayProcess(Programs.relay, self.c, self.broker, self.root)
        self.relays["Win_C"].start()
        wait_until(lambda: self.a.has_node_file("Win_C"), "Win_A to see Win_C")

    def latency(self, count):
        """Seconds from the append of a text for Win_B to its arrival, `count` times."""
        seconds = []
        for i in range(count):
            before = count_entries(self.b)
            started = time.monotonic()
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Select, L%d" % i)
            wait_until(lambda: count_entries(self.b) > before, "the text at Win_B", step=0.001)
            seconds.append(time.monotonic() - started)
        return seconds

    def test_a_node_away_holds_back_only_its_own_texts(self):
        usual = self.latency(20)
        self.relays["Win_C"].stop()
        wait_until(lambda: not self.a.has_node_file("Win_C"), "Win_C to go offline")
        queue_tool(Programs.queue_tool, self.a, "flood", PO_QUEUE, "Win_C", str(AWAY), "0")
        queue_tool(Programs.queue_tool, self.a, "flood", PO_QUEUE, "Win_B", str(LIVE), "0")
        # Win_B's texts stood behind all of Win_C's: they arrive while Win_C is away.
        wait_until(lambda: count_entries(self.b) >= 20 + LIVE, "Win_B's texts", timeout=120,
                   step=0.2)
        # At most LANE wait in the outbox; a take for Win_C begins only with room for
        # another 1,000.
        wait_until(lambda: outbox_waiting(self.a) + len(self.a.entries(PO_QUEUE)) == AWAY,
                   "Win_C's texts in the outbox and the PO input queue")
        self.assertGreater(outbox_waiting(self.a), LANE - 1000)
        self.assertLessEqual(outbox_waiting(self.a), LANE)
        held = self.latency(20)
        sys.stderr.write("latency to a live node: median %.1f ms, max %.1f ms; with %d texts "
                         "for a node away in the PO input queue: median %.1f ms, max %.1f ms\n"
                         % (1000 * statistics.median(usual), 1000 * max(usual),
                            len(self.a.entries(PO_QUEUE)),
                            1000 * statistics.median(held), 1000 * max(held)))
        expected_b = ["Select, L%d" % i for i in range(20)] + \
                     ["Add, X%dY%d P%d" % (i, i, i) for i in range(1, LIVE + 1)] + \
                     ["Select, L%d" % i for i in range(20)]
        self.assertEqual([e[1] for e in self.delivered(self.b)], expected_b)
        wait_until(lambda: any("near its most" in line for line in self.relays["Win_A"].log_lines()),
                   "Win_A's log line")
        log = self.relays["Win_A"].log_lines()
        full = [line for line in log if "near its most for one node" in line]
        self.assertEqual(len(full), 1, full)
        self.assertIn("for Win_C", full[0])

        # Entries for Win_C appended now go behind those waiting for it.
        for i in range(3):
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_C] Ravlen: Select, Late%d" % i)
        self.relays["Win_C"].start()
        wait_until(lambda: count_entries(self.c) >= AWAY + 3, "Win_C's texts", timeout=180,
                   step=0.5)
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")
        wait_until(lambda: outbox_waiting(self.a) == 0, "Win_A's outbox to empty", timeout=60)
        self.assertEqual([e[1] for e in self.c.entries(INTERFACE_QUEUE)],
                         ["Add, X%dY%d P%d" % (i, i, i) for i in range(1, AWAY + 1)] +
                         ["Select, Late%d" % i for i in range(3)])
        wait_until(lambda: any("has room for Win_C again" in line
                               for line in self.relays["Win_A"].log_lines()), "Win_A's log line")
        log = self.relays["Win_A"].log_lines()
        self.assertEqual(len([line for line in log if "near its most for one node" in line]), 1)
        self.assertEqual(len([line for line in log if "has room for Win_C again" in line]), 1)


if __name__ == "__main__":
    sys.exit(run_tests("relay_fair_test"))
