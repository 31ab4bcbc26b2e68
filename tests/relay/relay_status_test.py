#!/usr/bin/env python3
"""`ravlen-relay --status` against a real relay and broker: each exit status (2 not
running, 0 running and connected, 1 running without the broker or with texts waiting
longer than --warn-after), what it prints in words and as JSON, and a second relay for
the same node refused while the first runs.

Usage: relay_status_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import PO_QUEUE, Programs, TwoRelays, run_tests, wait_until  # noqa: E402


class Status(TwoRelays):

    def status(self, node, *args):
        relay = self.relays[node.name]
        env = node.env(RAVLEN_RELAY_NODE=node.name, RAVLEN_RELAY_PORT=str(self.broker.port))
        result = subprocess.run([Programs.relay, "--status"] + list(args), env=env,
                                capture_output=True, text=True, timeout=30)
        return result.returncode, result.stdout

    def status_json(self, node, *args):
        code, out = self.status(node, "--json", *args)
        report = json.loads(out)
        self.assertEqual(report["status"], code)
        return code, report

    def test_each_exit_status(self):
        # Running and connected, the peer online, nothing waiting.
        wait_until(lambda: self.status(self.a)[0] == 0, "Win_A's status 0")
        code, report = self.status_json(self.a)
        self.assertEqual((report["node"], report["running"], report["connected"]),
                         ("Win_A", True, True))
        self.assertEqual(report["peers_online"], ["Win_B"])
        code, text = self.status(self.a)
        self.assertIn("connected", text)
        self.assertIn("peers online: 1: Win_B", text)

        # Texts wait for a peer that is away: reported with their age, and past the
        # threshold the check says so.
        self.relays["Win_B"].stop()
        wait_until(lambda: not self.a.has_node_file("Win_B"), "Win_B to go offline")
        for i in range(3):
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X%dY1 P" % i)
        wait_until(lambda: self.a.po_empty(), "the texts to reach the outbox")

        def waiting():
            report = self.status_json(self.a)[1]
            return [d for d in report["destinations"] if d["node"] == "Win_B" and d["waiting"] == 3
                    and d["oldest_waiting_seconds"] is not None
                    and d["oldest_waiting_seconds"] > 1.0]
        # Past one second for sure: the age is given to a tenth, so that 0.95 s reads 1.0.
        wait_until(waiting, "three texts for Win_B, waiting longer than a second")
        self.assertEqual(self.status(self.a, "--warn-after", "1")[0], 1)
        self.assertEqual(self.status(self.a, "--warn-after", "3600")[0], 0)
        self.assertIn("to Win_B: 3 waiting", self.status(self.a)[1])

        # A second relay for the node stops at once, and the first goes on.
        second = subprocess.run([Programs.relay], env=self.relays["Win_A"].node.env(
            RAVLEN_RELAY_HOST="127.0.0.1", RAVLEN_RELAY_PORT=str(self.broker.port),
            RAVLEN_RELAY_NODE="Win_A", RAVLEN_RELAY_PASSWORD=self.a.password),
            capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertIn("another ravlen-relay serves the node Win_A", second.stderr)
        self.assertEqual(self.status(self.a, "--warn-after", "3600")[0], 0)

        # Running without the broker.
        self.broker.stop()
        wait_until(lambda: self.status(self.a)[0] == 1, "Win_A's status 1 without the broker")
        code, report = self.status_json(self.a)
        self.assertEqual((report["running"], report["connected"]), (True, False))

        # Not running.
        self.relays["Win_A"].stop()
        code, text = self.status(self.a)
        self.assertEqual(code, 2)
        self.assertIn("not running", text)
        self.assertEqual(self.status_json(self.a)[1]["running"], False)

    def test_arguments(self):
        node = self.a
        for args, expected in ((["--json"], 2), (["--status", "--warn-after", "x"], 2),
                               (["--status", "--warn-after"], 2)):
            result = subprocess.run([Programs.relay] + args, env=node.env(), capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(result.returncode, expected, args)


if __name__ == "__main__":
    sys.exit(run_tests("relay_status_test"))
