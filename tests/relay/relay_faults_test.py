#!/usr/bin/env python3
"""Faults: 1,000 texts each way between two nodes, every fifth the same text as the
fifth before it ("Select, P1"), while the broker is killed with SIGKILL twice (once
losing its persistence file too) and each relay is killed with SIGKILL twice, one of
them while it catches up a backlog. Every text must arrive exactly once and in order,
and both PO input queues and both outboxes must end empty.

Then the same while the receiving node's program takes every entry as it comes and its
relay is killed again and again: the only text that may go missing is the one a kill
left undecided (the program took entries before the relay started again), at most one
per kill, each logged; none may arrive twice.

The faults are set off by the progress of the texts (not by the clock), so that they
hit the stream in the middle on a fast or a loaded machine alike.

Usage: relay_faults_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (INTERFACE_QUEUE, PO_QUEUE, Programs, TwoRelays,  # noqa: E402
                           queue_tool, run_tests, split_entries, start_queue_tool,
                           wait_until)
from relay_files import kill_broker, outbox_waiting  # noqa: E402

COUNT = 1000
PAUSE_MS = 3  # between two appends of one sender: the stream lasts a few seconds
END = "Add, X0Y0 END"


def text(i):
    return "Select, P1" if i % 5 == 0 else "Add, X%dY%d P%d" % (i, i, i)


def expected_entries(sender):
    return [["SET SOURCE = " + sender, text(i)] for i in range(1, COUNT + 1)] + \
        [["SET SOURCE = " + sender, END]]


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

    def kill_relay(self, name):
        self.relays[name].kill()
        self.relays[name].start()

    def catch_up_killed(self):
        """Win_B is killed, a backlog for it gathers in Win_A's outbox, and Win_B is
        killed again while it takes the backlog in."""
        relay_b = self.relays["Win_B"]
        relay_b.kill()
        before = self.arrived(self.b)
        wait_until(lambda: outbox_waiting(self.a) >= 60, "a backlog for Win_B at Win_A",
                   timeout=60, step=0.005)
        relay_b.start()
        wait_until(lambda: self.arrived(self.b) > before, "Win_B to catch up", timeout=60,
                   step=0.002)
        relay_b.kill()
        relay_b.start()

    def test_every_text_arrives_once_and_in_order(self):
        self.floods = [start_queue_tool(Programs.queue_tool, self.a, "flood", PO_QUEUE, "Win_B",
                                        str(COUNT), str(PAUSE_MS), "repeat"),
                       start_queue_tool(Programs.queue_tool, self.b, "flood", PO_QUEUE, "Win_A",
                                        str(COUNT), str(PAUSE_MS), "repeat")]
        steps = [
            (100, lambda: kill_broker(self.broker)),
            (220, lambda: self.kill_relay("Win_A")),
            (320, self.catch_up_killed),
            (550, lambda: kill_broker(self.broker, forget=True)),
            (700, lambda: self.kill_relay("Win_A")),
        ]
        for at, fault in steps:
            wait_until(lambda: self.progress() >= at, "%d texts each way" % at, timeout=90)
            fault()

        for flood in self.floods:
            self.assertEqual(flood.wait(timeout=120), 0)
        wait_until(lambda: self.progress() >= COUNT and self.a.po_empty() and self.b.po_empty(),
                   "every text to arrive and both PO input queues to empty", timeout=90)
        # A copy still on its way would arrive before a last text each way.
        for node, other in ((self.a, "Win_B"), (self.b, "Win_A")):
            self.append(node, "SET SOURCE = 0.0.0.0\r\nSENDTO [%s] Ravlen: %s" % (other, END))
        wait_until(lambda: self.progress() > COUNT and self.a.po_empty() and self.b.po_empty(),
                   "the last text each way", timeout=30)
        wait_until(lambda: outbox_waiting(self.a) == 0 and outbox_waiting(self.b) == 0,
                   "both outboxes to empty", timeout=30)
        time.sleep(0.5)  # a late copy would show now

        self.assertEqual(self.b.entries(INTERFACE_QUEUE), expected_entries("Win_A"))
        self.assertEqual(self.a.entries(INTERFACE_QUEUE), expected_entries("Win_B"))
        self.assertEqual(self.a.read(PO_QUEUE), "")
        self.assertEqual(self.b.read(PO_QUEUE), "")
        self.assertEqual(self.relays["Win_A"].starts, 3)
        self.assertEqual(self.relays["Win_B"].starts, 3)
        self.assertEqual(self.broker.restarts, 2)
        # The undecidable case of an interrupted append needs the program to take
        # entries; here nothing takes them, so it never happens.
        for relay in self.relays.values():
            self.assertFalse([l for l in relay.log_lines() if "cannot be settled" in l])


class TheProgramTakesWhileItsRelayIsKilled(TwoRelays):
    consumer = None
    ROUNDS = 6
    TEXTS = 300  # a round's backlog

    def stop_extra(self):
        if self.consumer is not None and self.consumer.poll() is None:
            self.consumer.kill()
            self.consumer.wait()

    def taken(self):
        try:
            with open(self.taken_path, "rb") as f:
                return split_entries(f.read().decode("latin-1"))
        except OSError:
            return []

    def batch_mark(self):
        try:
            stat = os.stat(self.b.host("C:\\Temp\\Ravlenrelay.Win_B.batch"))
            return stat.st_ino, stat.st_size
        except OSError:
            return None

    def kill_in_an_append(self, relay_b):
        """A backlog for Win_B gathers at Win_A while Win_B's relay is down; the relay
        starts and is killed as soon as it names a text in its batch file (the intent of
        an append is on record then), and started again. The program goes on taking
        entries meanwhile."""
        wait_until(lambda: outbox_waiting(self.a) == 0, "the last round to be confirmed",
                   timeout=60, step=0.005)
        relay_b.kill()
        queue_tool(Programs.queue_tool, self.a, "flood", PO_QUEUE, "Win_B", str(self.TEXTS), "0",
                   "repeat")
        wait_until(lambda: outbox_waiting(self.a) == self.TEXTS, "the backlog at Win_A",
                   timeout=60, step=0.005)
        before = seen = self.batch_mark()
        relay_b.start()
        deadline = time.monotonic() + 30
        changed_at = None
        while True:
            now = self.batch_mark()
            if seen and now and now[0] == seen[0] and now[1] > seen[1]:
                break  # a line added to the batch file: the relay is in an append
            if now != before and changed_at is None:
                changed_at = time.monotonic()
            # A whole append may pass between two looks (this process is not always
            # running); the kill then comes after it.
            if changed_at is not None and time.monotonic() - changed_at > 0.05:
                break
            seen = now
            self.assertLess(time.monotonic(), deadline, "Win_B to append the backlog")
        relay_b.kill()
        relay_b.start()

    def test_at_most_the_text_being_written_is_lost_and_none_doubled(self):
        self.taken_path = os.path.join(self.root, "taken")
        self.consumer = start_queue_tool(Programs.queue_tool, self.b, "take", INTERFACE_QUEUE,
                                         self.taken_path, END)
        relay_b = self.relays["Win_B"]
        for _ in range(self.ROUNDS):
            self.kill_in_an_append(relay_b)
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: " + END)
        self.assertEqual(self.consumer.wait(timeout=90), 0)

        expected = [["SET SOURCE = Win_A", text(i)] for i in range(1, self.TEXTS + 1)] * \
            self.ROUNDS + [["SET SOURCE = Win_A", END]]
        taken = self.taken()
        # In order, none twice: the texts taken are the expected ones with some left out.
        position = 0
        for entry in taken:
            while position < len(expected) and expected[position] != entry:
                position += 1
            self.assertLess(position, len(expected), "taken out of order or twice: %r" % entry)
            position += 1
        settled = [line for line in relay_b.log_lines() if "at the last stop" in line]
        undecided = [line for line in settled if "cannot be settled" in line]
        missing = len(expected) - len(taken)
        sys.stderr.write("%d kills, %d in an append: %d texts undecided, %d missing\n" %
                         (self.ROUNDS, len(settled), len(undecided), missing))
        self.assertLessEqual(len(settled), self.ROUNDS)
        self.assertLessEqual(missing, len(undecided))


if __name__ == "__main__":
    sys.exit(run_tests("relay_faults_test"))
