#!/usr/bin/env python3
"""ravlen-relay between two nodes (two drive folders) through a real mosquitto: what
it carries, what it refuses, and the node files that follow the peers' presence.

Usage: relay_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (PO_QUEUE, Node, TwoRelays, query, run_tests,  # noqa: E402
                           wait_until)


class CarriesEntries(TwoRelays):
    def test_sendto_arrives_under_the_senders_name_in_order(self):
        for text in ["Add, X1Y2 A", "Select, A", "Add, X5Y5 B"]:
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: " + text)
        wait_until(lambda: len(self.delivered(self.b)) == 3, "three entries at Win_B")
        self.assertEqual(self.delivered(self.b), [
            ["SET SOURCE = Win_A", "Add, X1Y2 A"],
            ["SET SOURCE = Win_A", "Select, A"],
            ["SET SOURCE = Win_A", "Add, X5Y5 B"]])
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")

    def test_a_text_of_several_lines_keeps_them(self):
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: ?\r\nsecond line")
        wait_until(lambda: self.delivered(self.b), "the entry at Win_B")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "?", "second line"]])

    def test_do_ravlen_goes_to_this_nodes_program(self):
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nDO Ravlen: Select, A")
        wait_until(lambda: self.delivered(self.a), "the entry at Win_A itself")
        self.assertEqual(self.delivered(self.a), [["SET SOURCE = 0.0.0.0", "Select, A"]])
        self.assertEqual(self.delivered(self.b), [])

    def test_what_is_not_carried_is_logged_and_dropped_without_holding_up_the_rest(self):
        cases = [
            ("SET SOURCE = 0.0.0.0\r\nDO Shell: Send ID", "not for the relay"),
            ("SET SOURCE = 0.0.0.0\r\nDO User:!!", "not for the relay"),
            ("SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B Ravlen: Add, X1Y1 Q", "malformed"),
            ("SET SOURCE = 0.0.0.0\r\nSENDTO [] Ravlen: Add, X1Y1 Q", "malformed"),
            ("SET SOURCE = 0.0.0.0\r\nSENDTO [Win/B] Ravlen: Add, X1Y1 Q", "malformed"),
            ("SET SOURCE = 0.0.0.0\r\nSENDTO [Win_Nobody] Ravlen: Add, X1Y1 Q",
             "unknown destination Win_Nobody"),
            ("SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: " + "x" * (1 << 20),
             "entries of more than 1 MB are not carried"),
        ]
        for text, _ in cases:
            self.append(self.a, text)
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X9Y9 Z")
        wait_until(lambda: self.delivered(self.b), "the last entry at Win_B")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "Add, X9Y9 Z"]])
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")
        for text, expected in cases:
            wait_until(lambda: expected in "\n".join(self.relays["Win_A"].log_lines()),
                       "the log: " + text[:60])

    def test_a_text_for_the_user_is_logged_not_queued(self):
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] User: hello\r\nthere")
        relay_b = self.relays["Win_B"]
        wait_until(lambda: any("not for Ravlen: User: hello\\r\\nthere" in line
                               for line in relay_b.log_lines()), "Win_B to log the text")
        self.assertEqual(self.delivered(self.b), [])

    def test_the_password_never_reaches_the_log(self):
        # Each relay logged in as its node, with its password from the environment.
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y1 P")
        wait_until(lambda: self.delivered(self.b), "the entry at Win_B")
        for relay in self.relays.values():
            relay.stop()
            log = "\n".join(relay.log_lines())
            self.assertIn("user " + relay.node.name, log)
            for text in [log, relay.stderr(), self.broker.log()]:
                self.assertNotIn(relay.node.password, text)


class SettingsDatabank(TwoRelays):
    def test_its_password_is_taken_only_when_its_owner_alone_may_read_it(self):
        relay = self.relays["Win_A"]
        relay.stop()
        databank = self.a.host("C:\\Temp\\Ravlenrelaycfg")
        with open(databank, "wb") as f:
            f.write(("Node name=Win_A\r\nPassword=%s\r\n" % self.a.password).encode())
        for mode in (0o644, 0o640, 0o604):
            os.chmod(databank, mode)
            relay.start(RAVLEN_RELAY_PASSWORD=None, RAVLEN_RELAY_USER=None, RAVLEN_RELAY_NODE=None)
            self.assertEqual(relay.process.wait(timeout=30), 2, oct(mode))
            self.assertIn("open to others than its owner", relay.stderr())
            self.assertIn("chmod 600 " + databank, relay.stderr())
            self.assertNotIn(self.a.password, relay.stderr())

        os.chmod(databank, 0o600)
        connections = sum("connected to the broker" in line for line in relay.log_lines())
        relay.start(RAVLEN_RELAY_PASSWORD=None, RAVLEN_RELAY_USER=None, RAVLEN_RELAY_NODE=None)
        wait_until(lambda: sum("connected to the broker" in line
                               for line in relay.log_lines()) > connections,
                   "Win_A to log in with the databank's password")
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y1 P")
        wait_until(lambda: self.delivered(self.b), "the entry at Win_B")
        self.assertNotIn(self.a.password, "\n".join(relay.log_lines()) + relay.stderr())


class NodeFilesFollowPresence(TwoRelays):
    def test_a_stopped_relay_goes_and_a_started_one_comes_back(self):
        self.relays["Win_B"].stop()
        wait_until(lambda: not self.a.has_node_file("Win_B"), "Win_B's node file to go", timeout=5)
        self.relays["Win_B"].start()
        wait_until(lambda: self.a.has_node_file("Win_B"), "Win_B's node file to return", timeout=5)

    def test_a_killed_relay_goes_through_its_last_will(self):
        self.relays["Win_B"].kill()
        wait_until(lambda: not self.a.has_node_file("Win_B"), "Win_B's node file to go", timeout=5)

    def test_a_relay_started_after_a_crash_removes_the_files_of_peers_gone_meanwhile(self):
        self.relays["Win_A"].kill()
        self.relays["Win_B"].stop()
        self.assertTrue(self.a.has_node_file("Win_B"), "left behind by the killed relay")
        self.relays["Win_A"].start()
        wait_until(lambda: any("connected" in l for l in self.relays["Win_A"].log_lines()[-5:]),
                   "Win_A to connect")
        wait_until(lambda: not self.a.has_node_file("Win_B"), "the stale node file to go")

    def test_files_that_the_relay_did_not_create_are_never_removed(self):
        own = os.path.join(self.a.host("C:\\ZORC\\Nodes"), "Win_Static")
        with open(own, "w") as f:
            f.write("node\n")
        self.relays["Win_A"].stop()
        self.assertTrue(os.path.exists(own))
        self.assertEqual(self.a.node_files(), ["Win_Static"])


class FreshNode(TwoRelays):
    """Win_B's locator names neither the PO input queue nor the cluster nodes folder:
    the relay registers both, as a shell would have."""

    start_broker_first = False

    def test_the_relay_registers_the_queue_and_the_folder_it_needs(self):
        shutil.rmtree(self.b.drives)
        self.b = Node(self.root, "Win_B", register_queues=False)
        self.relays["Win_B"].node = self.b
        self.broker.start()
        self.start_relays()
        self.assertEqual(query(self.b.drives, "C:\\FileLoc", "ZORC PO Input"), PO_QUEUE)
        self.assertEqual(query(self.b.drives, "C:\\FileLoc", "ZORC Cluster Nodes"),
                         "C:\\ZORC\\Nodes")
        self.append(self.b, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_A] Ravlen: Add, X1Y1 P")
        wait_until(lambda: self.delivered(self.a), "the entry at Win_A")


class BrokerDownAtStart(TwoRelays):
    start_broker_first = False

    def test_entries_wait_until_the_broker_comes(self):
        for relay in self.relays.values():
            relay.start()
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y1 P")
        wait_until(lambda: any("no connection to the broker" in line
                               for line in self.relays["Win_A"].log_lines()),
                   "Win_A to find no broker")
        self.assertFalse(self.a.po_empty())
        self.broker.start()
        wait_until(lambda: self.delivered(self.b), "the entry at Win_B")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "Add, X1Y1 P"]])
        wait_until(self.a.po_empty, "Win_A's PO input queue to empty")


if __name__ == "__main__":
    sys.exit(run_tests("relay_test"))
