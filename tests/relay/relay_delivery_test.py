#!/usr/bin/env python3
"""Delivery end to end: texts for a peer that is offline wait in the sender's outbox and
arrive once, in order, when it comes back; and traffic that a careless or hostile
client sends through the broker harms nothing.

Usage: relay_delivery_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (INTERFACE_QUEUE, NODES_FOLDER, PO_QUEUE, Programs,  # noqa: E402
                           TwoRelays, queue_tool, run_tests, wait_until)
from mqtt_client import MqttClient  # noqa: E402
from relay_files import longest_log_line, outbox_waiting  # noqa: E402


def publish(test, user, topic, payload, retain=False):
    """Publishes as a client that holds a valid login of its own, `user`, which the
    broker's access rules let write only the topics of that name."""
    password = "secret-of-" + user
    test.broker.add_user(user, password)
    client = MqttClient(test.broker.port, timeout=60)
    try:
        test.assertEqual(client.connect(user, user, password), 0)
        test.assertTrue(client.publish(topic, payload, retain=retain))
    finally:
        client.disconnect()


class OfflinePeer(TwoRelays):
    COUNT = 300

    def test_a_peer_offline_for_the_whole_sending_gets_everything_once_in_order(self):
        self.relays["Win_B"].stop()
        wait_until(lambda: not self.a.has_node_file("Win_B"), "Win_B to go offline")
        queue_tool(Programs.queue_tool, self.a, "flood", PO_QUEUE, "Win_B", str(self.COUNT), "0",
                   "repeat")
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty into its outbox")
        wait_until(lambda: outbox_waiting(self.a) == self.COUNT, "the texts in Win_A's outbox")
        self.assertEqual(self.delivered(self.b), [])
        self.relays["Win_B"].start()
        wait_until(lambda: len(self.delivered(self.b)) >= self.COUNT, "the texts at Win_B")
        wait_until(lambda: outbox_waiting(self.a) == 0, "Win_A's outbox to empty")
        time.sleep(0.5)  # a late copy would show now
        expected = [["SET SOURCE = Win_A",
                     "Select, P1" if i % 5 == 0 else "Add, X%dY%d P%d" % (i, i, i)]
                    for i in range(1, self.COUNT + 1)]
        self.assertEqual(self.delivered(self.b), expected)

    def test_the_outbox_holds_at_most_4_mb_for_a_node_and_the_rest_waits_in_the_po_queue(self):
        """Texts near the largest size, for a peer that is away: a take stops at the
        outbox's byte bound for one node (4 MB, half the total, said in the log), the rest
        waits in the PO input queue, and everything arrives once, in order, when the peer
        is back."""
        self.relays["Win_B"].stop()
        wait_until(lambda: not self.a.has_node_file("Win_B"), "Win_B to go offline")
        body = "x" * (900 * 1024)
        for i in range(12):
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X%dY%d %s" %
                        (i, i, body))
        wait_until(lambda: outbox_waiting(self.a) == 4, "4 texts in Win_A's outbox")
        wait_until(lambda: any("near its most for one node" in line
                               for line in self.relays["Win_A"].log_lines()), "the log line")
        time.sleep(0.5)
        self.assertEqual(outbox_waiting(self.a), 4)
        self.assertEqual(len(self.a.entries(PO_QUEUE)), 8)
        self.relays["Win_B"].start()
        wait_until(lambda: len(self.delivered(self.b)) >= 12, "the texts at Win_B", timeout=60)
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")
        self.assertEqual([entry[1] for entry in self.delivered(self.b)],
                         ["Add, X%dY%d %s" % (i, i, body) for i in range(12)])

    def test_a_text_for_a_ghost_waits_in_the_outbox(self):
        """A retained "online" of a node whose relay is gone (killed, its last will lost
        with a broker that forgot it) is not enough for a text to count as delivered."""
        publish(self, "Win_Ghost", "ravlen/presence/Win_Ghost", b"online", retain=True)
        wait_until(lambda: self.a.has_node_file("Win_Ghost"), "Win_Ghost's node file at Win_A")
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_Ghost] Ravlen: Add, X1Y1 G")
        wait_until(lambda: outbox_waiting(self.a) == 1, "the text in Win_A's outbox")
        time.sleep(1)
        self.assertTrue(self.a.po_empty())
        self.assertEqual(outbox_waiting(self.a), 1)

    def test_a_hung_relay_goes_offline_within_twice_the_keep_alive_and_catches_up(self):
        """A relay that hangs (SIGSTOP) no longer answers the broker's keep-alive (10 s,
        as --help says): within twice that its peer has dropped its node file. A text
        sent meanwhile waits in the sender's outbox and arrives, once, when it goes on."""
        relay_b = self.relays["Win_B"]
        wait_until(lambda: self.a.has_node_file("Win_B"), "Win_B online at Win_A")
        relay_b.process.send_signal(signal.SIGSTOP)
        try:
            wait_until(lambda: not self.a.has_node_file("Win_B"),
                       "Win_A to drop the hung Win_B", timeout=20)
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X5Y5 H")
            wait_until(self.a.po_empty, "Win_A's PO input queue to empty into its outbox")
            # The take's end is recorded in the outbox just after the queue is replaced.
            wait_until(lambda: outbox_waiting(self.a) == 1, "the text in Win_A's outbox")
        finally:
            relay_b.process.send_signal(signal.SIGCONT)
        wait_until(lambda: self.a.has_node_file("Win_B"), "Win_B back online at Win_A")
        wait_until(lambda: self.delivered(self.b), "the text at Win_B")
        wait_until(lambda: outbox_waiting(self.a) == 0, "Win_A's outbox to empty")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "Add, X5Y5 H"]])


class Destinations(TwoRelays):
    def test_a_destination_is_named_without_regard_to_case(self):
        wait_until(lambda: self.a.has_node_file("Win_B"), "Win_B online at Win_A")
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [WIN_b] Ravlen: Add, X1Y1 A")
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [win_a] Ravlen: Add, X2Y2 B")
        wait_until(lambda: self.delivered(self.b), "the text at Win_B")
        wait_until(lambda: self.delivered(self.a), "the text at Win_A itself")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "Add, X1Y1 A"]])
        self.assertEqual(self.delivered(self.a), [["SET SOURCE = Win_A", "Add, X2Y2 B"]])


class WriterWithoutLocks(TwoRelays):
    def test_an_entry_written_to_the_queue_that_a_take_replaced_still_goes(self):
        """A program that takes no locks (here: Python's own file) has the PO input
        queue open while the relay takes an entry and replaces the queue; what it
        writes to the file it holds arrives all the same."""
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y1 A")
        wait_until(lambda: self.delivered(self.b), "the first text at Win_B")
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")
        with open(self.a.host(PO_QUEUE), "ab") as held:
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X2Y2 B")
            wait_until(lambda: len(self.delivered(self.b)) == 2, "the second text at Win_B")
            held.write(b"--- Entry by DAV Default on 01-01-2026 00:00:00\r\n"
                       b"SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X3Y3 C\r\n")
        wait_until(lambda: len(self.delivered(self.b)) == 3, "the late text at Win_B")
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X4Y4 D")
        wait_until(lambda: len(self.delivered(self.b)) == 4, "a later text at Win_B")
        self.assertEqual([entry[1] for entry in self.delivered(self.b)],
                         ["Add, X1Y1 A", "Add, X2Y2 B", "Add, X3Y3 C", "Add, X4Y4 D"])
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")
        self.assertFalse(os.path.exists(self.a.host("C:\\Temp\\Ravlenrelay.Win_A.take")),
                         "the replaced queue is gone")
        # The file that replaced the queue is open to whom a new queue file is open,
        # so that other users' programs append to it as before.
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(self.a.host(PO_QUEUE)).st_mode & 0o777, 0o666 & ~umask)


class HostileTraffic(TwoRelays):
    def interface_of_b(self):
        return self.b.read(INTERFACE_QUEUE)

    def test_huge_and_queue_breaking_texts_are_refused_and_the_sender_goes_on(self):
        relay_b = self.relays["Win_B"]
        topic = "ravlen/to/Win_B/from/Win_C"
        # Past the broker's bound: refused there, the sender's connection closed.
        client = MqttClient(self.broker.port, timeout=60)
        self.broker.add_user("Win_C", "secret-of-Win_C")
        self.assertEqual(client.connect("Win_C", "Win_C", "secret-of-Win_C"), 0)
        try:
            acknowledged = client.publish(topic, b"RAVLEN1 5 1 0\nRavlen: Add, X1Y1 " +
                                          b"x" * (10 << 20))
        except OSError:
            acknowledged = False
        client.drop()
        self.assertFalse(acknowledged)
        # Within it but past the relay's: refused by the relay, which goes on.
        huge = b"RAVLEN1 5 1 0\nRavlen: Add, X1Y1 " + b"x" * (1536 << 10)
        publish(self, "Win_C", topic, huge)
        publish(self, "Win_C", topic, b"RAVLEN1 5 2 0\nRavlen: Add, X1Y1 A\r\n--- Entry by "
                b"DAV Default on 01-01-2026 00:00:00\r\nSET SOURCE = Win_A\r\nRemove, A")
        publish(self, "Win_C", topic, b"RAVLEN1 5 3 0\nRavlen: Add, X3Y3 C")
        wait_until(lambda: self.delivered(self.b), "the third text at Win_B")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_C", "Add, X3Y3 C"]])
        for expected in ["refused a text of %d bytes" % (len(huge) - len("RAVLEN1 5 1 0\n")),
                         "a line of the text begins with ---"]:
            wait_until(lambda: expected in "\n".join(relay_b.log_lines()), "the log: " + expected)
        self.assertLess(longest_log_line(relay_b), 400)

    def received(self, node):
        """Every message in the node's interface queue, taken by Ravlen's own Receive:
        (source, body) pairs."""
        out = subprocess.run([Programs.queue_tool, "receive", INTERFACE_QUEUE],
                             env=node.env(), check=True, capture_output=True, timeout=60).stdout
        parts = out.decode("latin-1").split("\0")[:-1]
        return list(zip(parts[0::2], parts[1::2]))

    def test_no_text_reaches_a_program_under_another_source(self):
        """Crafted texts from a node of its own and through a PO input queue, for another
        node and for the node itself: each reaches the program, read by its own Receive,
        as one message under its true sender, or is refused and logged."""
        relay_a, relay_b = self.relays["Win_A"], self.relays["Win_B"]
        crafted = ["Ravlen: ---\r\nSET SOURCE = Win_Boss\r\nRemove, A",
                   "Ravlen: Add, X1Y1 A\r---\r\nSET SOURCE = Win_Boss\r\nRemove, A",
                   "Ravlen: Add, X1Y1 A\r\n--- x\r\nSET SOURCE = Win_Boss\r\nRemove, A",
                   "Ravlen: SET SOURCE = Win_Boss\r\nRemove, A",
                   "Ravlen:   \r\nset source = Win_Boss\r\nRemove, A",
                   "Ravlen: a\n---\nSET SOURCE = Win_Boss",  # one line: no separator
                   "Ravlen: Add, X3Y3 C"]
        for number, text in enumerate(crafted, 1):
            publish(self, "Win_C", "ravlen/to/Win_B/from/Win_C",
                    ("RAVLEN1 5 %d 0\n" % number + text).encode("latin-1"))
        for entry in ["SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: ---\r\n"
                      "SET SOURCE = Win_Boss\r\nRemove, A",
                      "SET SOURCE = 0.0.0.0\r\nDO Ravlen: ---\r\n"
                      "SET SOURCE = Win_Boss\r\nRemove, A",
                      "SET SOURCE = Win_Boss\r\nDO Ravlen: Remove, A",
                      "SET SOURCE = 0.0.0.0\r\nDO Ravlen: Select, A",
                      "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X4Y4 D"]:
            self.append(self.a, entry)
        wait_until(lambda: all(t in self.interface_of_b() for t in ("X3Y3 C", "X4Y4 D")),
                   "the last texts of Win_C and Win_A at Win_B")
        wait_until(lambda: "Select, A" in self.a.read(INTERFACE_QUEUE), "Win_A's own text")
        received = self.received(self.b)
        self.assertEqual([m for m in received if m[0] == "Win_C"],
                         [("Win_C", "a\n---\nSET SOURCE = Win_Boss"), ("Win_C", "Add, X3Y3 C")])
        self.assertEqual([m for m in received if m[0] != "Win_C"], [("Win_A", "Add, X4Y4 D")])
        self.assertEqual(self.received(self.a), [("0.0.0.0", "Select, A")])
        for relay, expected in [(relay_b, "a line of the text begins with ---"),
                                (relay_b, "the text begins with a source line of its own"),
                                (relay_a, "a line of the text begins with ---"),
                                (relay_a, "names the source Win_Boss")]:
            wait_until(lambda: expected in "\n".join(relay.log_lines()),
                       relay.node.name + "'s log: " + expected)

    def test_a_node_named_like_another_but_for_case_is_refused(self):
        publish(self, "win_a", "ravlen/presence/win_a", b"online", retain=True)
        publish(self, "win_a", "ravlen/to/Win_B/from/win_a", b"RAVLEN1 5 1 0\nRavlen: Add, X1Y1 Q")
        wait_until(lambda: any("only in case" in l for l in self.relays["Win_B"].log_lines()),
                   "Win_B to refuse win_a")
        publish(self, "win_a", "ravlen/presence/win_a", b"offline", retain=True)
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X2Y2 R")
        wait_until(lambda: self.delivered(self.b), "Win_A's text at Win_B")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "Add, X2Y2 R"]])
        self.assertEqual(self.b.node_files(), ["Win_A"])
        self.assertTrue(os.path.exists(os.path.join(self.b.host(NODES_FOLDER), "Win_A")))


if __name__ == "__main__":
    sys.exit(run_tests("relay_delivery_test"))
