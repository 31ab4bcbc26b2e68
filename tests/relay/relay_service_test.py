"""The relay's systemd units, without a running systemd: the units as installed pass
systemd-analyze verify, and their command line, run as systemd runs it (a bare
environment, the settings from the settings databank, a notification socket), tells
the service manager that it is ready only once it reaches the broker, says why while
it cannot, and stops cleanly on SIGTERM; wrong settings end it with the status that
the units do not restart."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from relay_harness import Broker, Programs, run_tests, wait_until

UNITS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                     "systemd")


def unit_text(name, relay):
    """The unit as the install writes it, naming `relay` as the installed relay."""
    with open(os.path.join(UNITS, name + ".in")) as f:
        return f.read().replace("@RAVLEN_RELAY_PATH@", relay)


def unit_setting(text, key):
    values = [line.partition("=")[2] for line in text.splitlines() if line.startswith(key + "=")]
    if len(values) != 1:
        raise AssertionError("the unit should set %s once: %r" % (key, values))
    return values[0]


class Notifications:
    """The service manager's end of the notification socket."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.setblocking(False)
        self.received = []

    def poll(self):
        while True:
            try:
                self.received.append(self.socket.recv(4096).decode())
            except BlockingIOError:
                return self.received

    def has(self, line):
        return any(line in message.split("\n") for message in self.poll())

    def close(self):
        self.socket.close()


class RelayService(unittest.TestCase):

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ravlen-service-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.broker = Broker(self.root)
        self.addCleanup(self.broker.stop)
        self.home = os.path.join(self.root, "home")
        self.relay = os.path.abspath(Programs.relay)
        self.process = None
        self.addCleanup(self.stop)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def write_settings(self, node, password, port):
        """The settings databank where the relay finds it without TEMP, TMP or ZOR:
        Ravlenrelaycfg on drive C: of the user's own drive folder, private to its owner."""
        folder = os.path.join(self.home, ".local", "share", "ravlen", "drives", "c")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "Ravlenrelaycfg")
        lines = ["Broker host=127.0.0.1", "Broker port=%d" % port, "Node name=" + node,
                 "User name=" + node, "Password=" + password]
        with open(path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        os.chmod(path, 0o600)
        return folder

    def start_as_systemd(self, unit, notifications):
        """The unit's ExecStart in the environment that systemd gives a service: PATH,
        HOME, USER, LOGNAME, SHELL, INVOCATION_ID and NOTIFY_SOCKET, nothing else."""
        command = unit_setting(unit, "ExecStart").split()
        user = pwd.getpwuid(os.getuid())
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.home,
               "USER": user.pw_name, "LOGNAME": user.pw_name, "SHELL": user.pw_shell,
               "INVOCATION_ID": "0" * 32, "NOTIFY_SOCKET": notifications.path}
        err = open(os.path.join(self.root, "relay.err"), "ab")
        self.process = subprocess.Popen(command, env=env, stdout=err, stderr=err,
                                        cwd="/")
        err.close()

    def relay_output(self):
        with open(os.path.join(self.root, "relay.err"), encoding="latin-1") as f:
            return f.read()

    def test_units_verify(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is missing (Debian package systemd)")
        folder = os.path.join(self.root, "units")
        os.makedirs(folder)
        # A template is verified as one of its instances.
        for name, as_name in (("ravlen-relay.service", "ravlen-relay.service"),
                              ("ravlen-relay@.service", "ravlen-relay@root.service")):
            path = os.path.join(folder, as_name)
            with open(path, "w") as f:
                f.write(unit_text(name, self.relay))
            # The manual page is checked by the package test, where it is installed.
            result = subprocess.run([analyze, "verify", "--man=no", path], capture_output=True, text=True,
                                    timeout=60)
            # Without a running systemd, verify also reports the units it could not load
            # from the machine (default.target and the like); lines about our unit are
            # what counts.
            ours = [line for line in (result.stdout + result.stderr).splitlines()
                    if as_name in line or "ravlen" in line.lower()]
            self.assertEqual(ours, [], "systemd-analyze verify %s" % name)

    def test_ready_only_when_connected_and_clean_stop(self):
        unit = unit_text("ravlen-relay.service", self.relay)
        self.assertEqual(unit_setting(unit, "Type"), "notify")
        notifications = Notifications(self.root)
        self.addCleanup(notifications.close)
        self.broker.add_user("Win_S", "service-secret")
        self.write_settings("Win_S", "service-secret", self.broker.port)
        # The broker is not there yet: the relay says why, and is not ready.
        self.start_as_systemd(unit, notifications)
        wait_until(lambda: any(m.startswith("STATUS=no connection to the broker")
                               for m in notifications.poll()),
                   "the relay to tell why it is not ready")
        self.assertFalse(notifications.has("READY=1"))
        self.assertIsNone(self.process.poll())
        self.broker.start()
        wait_until(lambda: notifications.has("READY=1"), "READY=1 once the broker is there")
        self.assertTrue(any("STATUS=connected to the broker" in m for m in notifications.poll()))
        # systemd stops a service with SIGTERM and waits TimeoutStopSec.
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=int(unit_setting(unit, "TimeoutStopSec")))
        self.assertEqual(status, 0, self.relay_output())
        self.assertTrue(notifications.has("STOPPING=1"))
        self.assertNotIn("service-secret", self.relay_output())

    def test_wrong_settings_end_with_the_status_not_restarted(self):
        unit = unit_text("ravlen-relay.service", self.relay)
        prevented = unit_setting(unit, "RestartPreventExitStatus")
        notifications = Notifications(self.root)
        self.addCleanup(notifications.close)
        folder = self.write_settings("Win_S", "service-secret", 1883)
        # A password in a databank that others may read is refused.
        os.chmod(os.path.join(folder, "Ravlenrelaycfg"), 0o644)
        self.start_as_systemd(unit, notifications)
        status = self.process.wait(timeout=30)
        self.assertEqual(str(status), prevented, self.relay_output())
        self.assertIn("open to others than its owner", self.relay_output())
        self.assertFalse(notifications.has("READY=1"))


if __name__ == "__main__":
    sys.exit(run_tests("relay_service_test"))
