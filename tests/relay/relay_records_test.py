#!/usr/bin/env python3
"""The relay's own records lost or damaged before a start: no text that waits is lost
or silenced; an outbox that must be set aside keeps its texts, and the log names them
and where they went; numbering goes on under a new epoch that the receiver takes as a
new sequence; counts beyond what a peer can have sent are refused; files of the
previous version are read without losing their texts.

Usage: relay_records_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (PO_QUEUE, Programs, TwoRelays, queue_tool, run_tests,  # noqa: E402
                           wait_until)
from relay_files import outbox_waiting  # noqa: E402

FAR = 2 ** 61


def own_file(node, suffix):
    return node.host("C:\\Temp\\Ravlenrelay.%s.%s" % (node.name, suffix))


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def texts(first, last, tag):
    return ["Add, X%dY%d %s%d" % (i, i, tag, i) for i in range(first, last + 1)]


class LostRecords(TwoRelays):
    def send(self, lines):
        for line in lines:
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: " + line)

    def arrived(self):
        return [entry[1] for entry in self.delivered(self.b)]

    def wait_arrived(self, expected):
        wait_until(lambda: len(self.arrived()) >= len(expected), "%d texts at Win_B" % len(expected))
        wait_until(lambda: outbox_waiting(self.a) == 0, "Win_A's outbox to empty")
        self.assertEqual(self.arrived(), expected)

    def park(self, lines):
        """Win_B away, the lines waiting in Win_A's outbox, Win_A stopped."""
        self.relays["Win_B"].stop()
        wait_until(lambda: not self.a.has_node_file("Win_B"), "Win_B to go offline")
        self.send(lines)
        wait_until(lambda: outbox_waiting(self.a) == len(lines), "the texts in Win_A's outbox")
        self.relays["Win_A"].stop()

    def restart_both(self):
        self.relays["Win_A"].start()
        self.relays["Win_B"].start()

    def log(self, node):
        return self.relays[node].log_lines()

    def test_a_lost_or_damaged_state_sets_no_waiting_text_aside(self):
        expected = []
        for round_, damage in enumerate(["lost", "damaged"]):
            lines = texts(1, 30, "R%d-" % round_)
            self.park(lines)
            state = own_file(self.a, "state")
            if damage == "lost":
                os.remove(state)
            else:
                write(state, "Epoch=\x00\x01 garbage\r\n")
            self.restart_both()
            expected += lines
            self.wait_arrived(expected)
            wait_until(lambda: any(re.search(r"the state has no epoch: the outbox's, \d+, goes on", l)
                                   for l in self.log("Win_A")), "the log line (%s)" % damage)

    def test_an_outbox_set_aside_keeps_its_texts_and_numbering_goes_on_under_a_new_epoch(self):
        self.send(texts(1, 3, "P"))
        self.wait_arrived(texts(1, 3, "P"))
        epoch = re.search(r"^Epoch=(\d+)\r$", read(own_file(self.a, "state")), re.M).group(1)
        self.park(texts(4, 8, "P"))
        outbox = own_file(self.a, "outbox")
        with open(outbox, "ab") as f:
            f.write(b"Q damage\n")
        damaged = read(outbox)
        self.restart_both()
        self.send(texts(9, 12, "P"))
        # The receiver had 3 of the old epoch: none of the new epoch's first numbers is
        # taken for a repeat.
        self.wait_arrived(texts(1, 3, "P") + texts(9, 12, "P"))
        aside = outbox + ".damaged"
        self.assertEqual(read(aside), damaged, "kept whole, with its texts")
        wait_until(lambda: any(re.search(r"a new epoch, \d{20}, begins", l)
                               for l in self.log("Win_A")), "the log lines")
        said = [l for l in self.log("Win_A") if "set aside" in l]
        self.assertEqual(len(said), 1, said)
        self.assertIn("set aside as C:\\Temp\\Ravlenrelay.Win_A.outbox.damaged; it holds 5 texts "
                      "waiting as far as it can be read: to Win_B %s.4 to %s.8 (5)" % (epoch, epoch),
                      said[0])
        self.assertTrue(any(re.search(r"a new epoch, \d{20}, begins after %s" % epoch, l)
                            for l in self.log("Win_A")))

    def test_counts_beyond_what_a_peer_can_have_sent_are_refused(self):
        self.send(texts(1, 2, "C"))
        self.wait_arrived(texts(1, 2, "C"))
        # Win_B's record of Win_A's epoch far beyond anything Win_A sent.
        self.relays["Win_B"].stop()
        state = own_file(self.b, "state")
        write(state, re.sub(r"(From Win_A=\d+) \d+", r"\1 %d" % FAR, read(state)))
        self.relays["Win_B"].start()
        self.send(texts(3, 4, "C"))
        self.wait_arrived(texts(1, 4, "C"))
        wait_until(lambda: any("says %d texts, more than Win_A can have sent" % FAR in l
                               for l in self.log("Win_B")), "Win_B's log line")
        # Win_A's outbox numbering far beyond its confirmations.
        self.park(texts(5, 6, "C"))
        with open(own_file(self.a, "outbox"), "ab") as f:
            f.write(b"N %d 0 Win_B\n" % FAR)
        self.restart_both()
        self.send(texts(7, 8, "C"))
        self.wait_arrived(texts(1, 4, "C") + texts(7, 8, "C"))
        wait_until(lambda: any("it holds 2 texts waiting" in l and "(2)" in l
                               for l in self.log("Win_A")), "Win_A's log line")

    def test_the_files_of_the_previous_version_are_read_with_their_texts(self):
        """A state and an outbox as the previous version left them (its epoch from the
        clock, no record of which node file is which), with texts waiting: they go, and a
        node file made by hand that the state names stays."""
        self.relays["Win_A"].stop()
        clock_epoch = "20261215003800123"
        hand = os.path.join(self.a.host("C:\\ZORC\\Nodes"), "Win_Hand")
        write(hand, "by hand\n")
        write(own_file(self.a, "state"),
              "Epoch=%s\r\nSenders=\r\nNode files=Win_Hand\r\n" % clock_epoch)
        records = "OUTBOX1 %s\nN 7 4 Win_B\n" % clock_epoch
        for i, line in enumerate(texts(1, 3, "V"), start=5):
            text = "Ravlen: " + line
            records += "M %d 0 %d Win_B\n%s\n" % (i, len(text), text)
        write(own_file(self.a, "outbox"), records)
        self.relays["Win_A"].start()
        self.wait_arrived(texts(1, 3, "V"))
        self.send(texts(4, 5, "V"))
        self.wait_arrived(texts(1, 5, "V"))
        self.relays["Win_A"].stop()
        self.assertEqual(read(hand), "by hand\n")


if __name__ == "__main__":
    sys.exit(run_tests("relay_records_test"))
