#!/usr/bin/env python3
"""The shipped broker set-up (packaging/mosquitto) against clients that break its
rules: no login without a user and its password, no login that takes a node's
connection, and no node that speaks for another. The relays of Win_A and Win_B run as
in the other tests; Win_C is a further user of the broker that a test logs in with a
small MQTT client of its own.

Each check waits for a sign that the broker has passed the hostile step on to the
relays (a message that the same client sends after it, and which the relay acts on),
never for a fixed time.

Usage: relay_broker_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mqtt_client import MqttClient  # noqa: E402
from relay_harness import (INTERFACE_QUEUE, TwoRelays, run_tests,  # noqa: E402
                           wait_until)

C_PASSWORD = "pw-of-Win_C"


class HostileClients(TwoRelays):
    def setUp(self):
        self.clients = []  # before the set-up, whose cleanup asks for them
        super().setUp()
        self.broker.add_user("Win_C", C_PASSWORD)

    def stop_extra(self):
        for client in self.clients:
            client.drop()

    def client(self):
        client = MqttClient(self.broker.port)
        self.clients.append(client)
        return client

    def login_as_c(self, client_id="Win_C", will=None):
        client = self.client()
        self.assertEqual(client.connect(client_id, "Win_C", C_PASSWORD, will=will), 0)
        return client

    def announce(self, client, name):
        """`name` says it is online; once Win_A has its node file, Win_A has also acted
        on everything the broker passed on before."""
        client.publish("ravlen/presence/" + name, "online", retain=True)
        wait_until(lambda: self.a.has_node_file(name), "Win_A to see " + name)

    def withdraw(self, client, name):
        """`name` says it is offline; once Win_A has dropped its node file, Win_A has
        also acted on everything the broker passed on before."""
        client.publish("ravlen/presence/" + name, "offline", retain=True)
        wait_until(lambda: not self.a.has_node_file(name), "Win_A to drop " + name)

    def connections(self, node):
        return sum("connected to the broker" in line
                   for line in self.relays[node].log_lines())

    def assert_b_undisturbed(self):
        self.assertTrue(self.a.has_node_file("Win_B"), "Win_B is still online for Win_A")
        self.assertEqual(self.connections("Win_B"), 1, "Win_B kept its one connection")
        self.assertNotIn("already connected", self.broker.log())
        self.assertTrue(self.relays["Win_B"].running())

    def test_a_login_without_its_password_is_refused(self):
        cases = [
            ("no user", None, None),
            ("no password", "Win_A", None),
            ("a wrong password", "Win_A", "guess"),
            ("an empty password", "Win_A", ""),
            ("another node's password", "Win_A", C_PASSWORD),
            ("no such user", "Win_Z", "pw"),
        ]
        for what, user, password in cases:
            client = self.client()
            code = client.connect("probe", user, password)
            self.assertIn(code, (4, 5, None), what)
        self.assert_b_undisturbed()

    def test_a_login_with_another_nodes_client_id_cannot_take_its_connection(self):
        # Win_C asks for Win_B's client id and leaves a last will in Win_B's name.
        client = self.login_as_c("Win_B", will=("ravlen/presence/Win_B", "offline", True))
        self.announce(client, "Win_C")
        self.assert_b_undisturbed()
        # Its connection ends without a goodbye: a will would go out now.
        client.drop()
        wait_until(lambda: "Client Win_C closed its connection" in self.broker.log(),
                   "the broker to drop Win_C")
        self.withdraw(self.login_as_c(), "Win_C")
        self.assert_b_undisturbed()
        # Win_B still receives its texts.
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y1 P")
        wait_until(lambda: self.delivered(self.b), "the entry at Win_B")

    def test_a_node_cannot_speak_for_another(self):
        for topic, payload, retain in [
                ("ravlen/presence/Win_B", "offline", True),
                ("ravlen/to/Win_A/from/Win_B", "RAVLEN1 1 1\nRavlen: Add, X6Y6 FAKE", False),
                ("ravlen/sync/Win_A", "1", False)]:
            # The broker answers and drops it (Mosquitto then ends the connection too).
            # Either way it has dealt with it before the client sees the answer.
            self.login_as_c().publish(topic, payload, retain=retain)
        self.announce(self.login_as_c(), "Win_C")
        self.assert_b_undisturbed()
        self.assertEqual(self.a.entries(INTERFACE_QUEUE), [])
        self.assertFalse(any("FAKE" in line for line in self.relays["Win_A"].log_lines()))

    def test_a_node_cannot_read_texts_for_another(self):
        client = self.login_as_c()
        # The broker may grant a subscription; what it may not do is deliver through it.
        for topic_filter in ("ravlen/to/Win_B/from/+", "ravlen/#", "ravlen/sync/Win_C"):
            self.assertIsNotNone(client.subscribe(topic_filter), topic_filter)
        self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X1Y1 P")
        wait_until(lambda: self.delivered(self.b), "the entry at Win_B")
        # Win_C's own marker, sent after Win_B had the text, reaches Win_C behind
        # anything that Win_C could have been given.
        client.publish("ravlen/sync/Win_C", "marker")
        client.wait_for(lambda messages: ("ravlen/sync/Win_C", "marker", False) in messages,
                        "Win_C's marker")
        self.assertEqual([m for m in client.messages if m[0].startswith("ravlen/to/")], [])


if __name__ == "__main__":
    sys.exit(run_tests("relay_broker_test"))
