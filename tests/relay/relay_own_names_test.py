#!/usr/bin/env python3
"""The relay's own names in its folder, the temp folder that every program may write
to: at each of them something is planted before the relays start (a dangling link, a
link to a user's file or folder, a folder holding a user's file, another user's file, a
pipe, a second name of a user's file), a different kind at each name and on each node,
so that the rounds together put every kind at every name. Traffic must flow both ways
and on the node itself, and what was planted (or what a link leads to) must never be
opened, changed, locked or lost; the relay's log says what it moved or removed.

Then relays that run as a second user, in a temp folder of root's with the sticky bit
(as /tmp is), where root's folders and files stand at their names: they can move
nothing, so they use the names beside them (<name>~2), say so once, and carry the
traffic all the same. Both need root (a second user made with useradd); without it,
the second is skipped and the first leaves out another user's file.

Usage: relay_own_names_test.py --relay build/bin/ravlen-relay --queue-tool build/tests/queue_tool
"""

import ctypes
import fcntl
import os
import pwd
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_harness import (Programs, TwoRelays, read_log_lines, run_tests,  # noqa: E402
                           wait_until)
from relay_files import outbox_waiting  # noqa: E402

# Every name a running relay gives its own files (src/relay: relay.cc names the state,
# the outbox, the take's staging file, the batch file, the log, the presence count and
# the status file; the state and the outbox are written anew through "<name>.new").
OWN_NAMES = ["state", "state.new", "outbox", "outbox.new", "take", "batch", "log", "presence",
             "status"]
OTHER_USER = "ravlen-other"
THEIRS = b"a user's file\r\n"

_libc = ctypes.CDLL(None, use_errno=True)
IN_ACCESS, IN_MODIFY, IN_OPEN = 0x1, 0x2, 0x20
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200


class Watch:
    """inotify on a file or folder: whether anything opened, read or changed it."""

    def __init__(self, path):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        mask = IN_ACCESS | IN_MODIFY | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | \
            IN_DELETE
        if self.fd < 0 or _libc.inotify_add_watch(self.fd, path.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + path)

    def seen(self):
        try:
            return len(os.read(self.fd, 4096)) > 0
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


def content(path):
    """A file's bytes; a folder's names with their files' bytes."""
    if os.path.isdir(path) and not os.path.islink(path):
        return sorted((name, content(os.path.join(path, name))) for name in os.listdir(path))
    with open(path, "rb") as f:
        return f.read()


class Target:
    """Something of a user's that was planted (or that a planted link leads to),
    watched from the moment it was planted. `may_move`: it stood at the relay's name
    and may now be beside it, under another name."""

    def __init__(self, path, may_move=False):
        self.path, self.may_move = path, may_move
        st = os.lstat(path)
        self.inode, self.mode, self.uid = st.st_ino, st.st_mode, st.st_uid
        self.content = content(path)
        self.watch = Watch(path)

    def where(self):
        if not self.may_move:
            return self.path
        folder = os.path.dirname(self.path)
        for name in os.listdir(folder):
            if os.lstat(os.path.join(folder, name)).st_ino == self.inode:
                return os.path.join(folder, name)
        return None

    def problem(self):
        """None when it was never opened and is whole, with its mode and owner, and
        nobody holds a lock on it; what differs otherwise."""
        if self.watch.seen():
            return self.path + " was opened or changed"
        now = self.where()
        if now is None:
            return self.path + " is gone"
        st = os.lstat(now)
        if (st.st_ino, st.st_mode, st.st_uid) != (self.inode, self.mode, self.uid):
            return now + " is not what was planted, with its mode and owner"
        if content(now) != self.content:
            return now + " changed"
        fd = os.open(now, os.O_RDONLY | os.O_NOFOLLOW)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return now + " is locked"
        finally:
            os.close(fd)
        return None


def user_file(folder, name="users-file"):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(THEIRS)
    os.chmod(path, 0o640)
    return path


def other_user():
    """The uid of a second user of the machine, made with useradd when missing (a test
    run beside this one may make it at the same moment: then that one's is taken); None
    unless the test runs as root."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(OTHER_USER).pw_uid
    except KeyError:
        made = subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                               "/usr/sbin/nologin", OTHER_USER])
        try:
            return pwd.getpwnam(OTHER_USER).pw_uid
        except KeyError:
            raise AssertionError("useradd %s failed (status %d)" % (OTHER_USER, made.returncode))


# Each kind plants at `name` (a host path), with `outside` a folder of the user's away
# from the relay's; it gives the Target to watch, or None when nothing of anyone's is
# there to harm (the dangling link's target folder is watched: written through, the
# link would make a file there).
def dangling_link(name, outside):
    os.symlink(os.path.join(outside, "nowhere"), name)
    return Target(outside)


def link_to_file(name, outside):
    target = user_file(outside)
    os.symlink(target, name)
    return Target(target)


def link_to_folder(name, outside):
    user_file(outside)
    os.symlink(outside, name)
    return Target(outside)


def folder(name, outside):
    os.mkdir(name)
    user_file(name)
    return Target(name, may_move=True)


def another_users_file(name, outside):
    with open(name, "wb") as f:
        f.write(THEIRS)
    os.chmod(name, 0o644)
    os.chown(name, other_user(), -1)
    return Target(name, may_move=True)


def pipe(name, outside):
    os.mkfifo(name)
    return None


def second_name(name, outside):
    target = user_file(outside)
    os.link(target, name)
    return Target(target)


KINDS = [dangling_link, link_to_file, link_to_folder, folder, another_users_file, pipe,
         second_name]
if os.geteuid() != 0:
    sys.stderr.write("relay_own_names_test: another user's file is left out: only root can "
                     "make a second user (useradd) and give it a file\n")
    KINDS.remove(another_users_file)
ROUNDS = (len(KINDS) + 1) // 2


class ThingsPlantedAtTheRelaysNames(TwoRelays):
    start_broker_first = False

    def plant(self, round_number):
        """Node n of round r gets kind (i + 2r + n) at the i-th name."""
        self.targets = []
        for n, node in enumerate((self.a, self.b)):
            outside = os.path.join(self.root, node.name + "-users-folder")
            for i, suffix in enumerate(OWN_NAMES):
                kind = KINDS[(i + 2 * round_number + n) % len(KINDS)]
                place = os.path.join(outside, suffix)
                os.makedirs(place)
                name = node.host("C:\\Temp\\Ravlenrelay.%s.%s" % (node.name, suffix))
                target = kind(name, place)
                self.targets.append((node, suffix, kind.__name__, place, target))

    def stop_extra(self):
        for _, _, _, _, target in getattr(self, "targets", []):
            if target is not None:
                target.watch.close()

    def carry(self):
        """Texts both ways and on the node itself, twice, so that every own file is
        written more than once."""
        for i in (1, 2):
            order = "SET SOURCE = 0.0.0.0\r\nSENDTO [%s] Ravlen: Add, X%dY%d %s"
            self.append(self.a, order % ("Win_B", i, i, "A"))
            self.append(self.b, order % ("Win_A", i, i, "B"))
            self.append(self.a, "SET SOURCE = 0.0.0.0\r\nDO Ravlen: Select, A%d" % i)
            wait_until(lambda: len(self.delivered(self.a)) == 2 * i and
                       len(self.delivered(self.b)) == i, "round %d of texts at both nodes" % i)
        wait_until(lambda: self.a.po_empty() and self.b.po_empty(), "both PO input queues to empty")
        wait_until(lambda: self.outbox_waiting(self.a) == 0 and self.outbox_waiting(self.b) == 0,
                   "both outboxes to empty")
        self.assertEqual(self.delivered(self.b), [["SET SOURCE = Win_A", "Add, X1Y1 A"],
                                                  ["SET SOURCE = Win_A", "Add, X2Y2 A"]])
        # In order from each source; the two sources' texts may come in either order.
        from_b = [e for e in self.delivered(self.a) if e[0] == "SET SOURCE = Win_B"]
        own = [e for e in self.delivered(self.a) if e[0] != "SET SOURCE = Win_B"]
        self.assertEqual(from_b, [["SET SOURCE = Win_B", "Add, X1Y1 B"],
                                  ["SET SOURCE = Win_B", "Add, X2Y2 B"]])
        self.assertEqual(own, [["SET SOURCE = 0.0.0.0", "Select, A1"],
                               ["SET SOURCE = 0.0.0.0", "Select, A2"]])

    def outbox_waiting(self, node):
        return outbox_waiting(node)

    def run_round(self, round_number):
        self.plant(round_number)
        self.broker.start()
        self.start_relays()
        self.carry()
        for relay in self.relays.values():
            self.assertTrue(relay.running(), relay.node.name)
        for node, suffix, kind, place, target in self.targets:
            with self.subTest(node=node.name, name=suffix, kind=kind):
                if target is not None:
                    self.assertIsNone(target.problem())
                self.assertFalse(os.path.exists(os.path.join(place, "nowhere")))
                # As root everything can be moved: the name is the relay's file, or free.
                name = node.host("C:\\Temp\\Ravlenrelay.%s.%s" % (node.name, suffix))
                self.assertFalse(os.path.islink(name) or os.path.isdir(name), name)
                # The log says what was done with it, once.
                full = "Ravlenrelay.%s.%s," % (node.name, suffix)

                def said(relay=self.relays[node.name], full=full):
                    return [line for line in relay.log_lines() if full in line]
                wait_until(said, "the log of %s to name %s" % (node.name, full), timeout=10)
                self.assertEqual(len(said()), 1, said())


class NothingCanBeMoved(TwoRelays):
    """Relays that run as a second user, in a temp folder of root's with the sticky bit
    (as /tmp is), where root planted a folder or a file at each of their names: they may
    neither remove nor move them, so they use the names beside them, and say so once."""

    start_broker_first = False

    def setUp(self):
        if other_user() is None:
            self.skipTest("needs root, to make a second user (useradd) and run relays as it")
        super().setUp()
        uid = other_user()
        gid = pwd.getpwuid(uid).pw_gid
        os.chmod(self.root, 0o755)
        # The relay runs from a copy that the second user may run wherever the build is.
        relay = os.path.join(self.root, "ravlen-relay")
        shutil.copy(Programs.relay, relay)
        os.chmod(relay, 0o755)
        wrapper = os.path.join(self.root, "relay-as-other-user")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec setpriv --reuid=%d --regid=%d --clear-groups %s \"$@\"\n"
                    % (uid, gid, relay))
        self.wrapper = wrapper
        os.chmod(wrapper, 0o755)
        self.planted = []
        for n, node in enumerate((self.a, self.b)):
            for folder, _, files in os.walk(node.drives):
                for name in [folder] + [os.path.join(folder, f) for f in files]:
                    os.chown(name, uid, gid)
            temp = node.host("C:\\Temp")
            os.chown(temp, 0, 0)
            os.chmod(temp, 0o1777)
            for i, suffix in enumerate(OWN_NAMES):
                name = os.path.join(temp, "Ravlenrelay.%s.%s" % (node.name, suffix))
                if (i + n) % 2:
                    os.mkdir(name)
                    user_file(name)
                else:
                    user_file(temp, os.path.basename(name))
                    os.chmod(name, 0o644)
                self.planted.append((node, suffix, Target(name)))
            self.relays[node.name].executable = wrapper

    def stop_extra(self):
        for _, _, target in getattr(self, "planted", []):
            target.watch.close()

    def outbox_waiting(self, node):
        """outbox_waiting of the outbox at the name beside its own."""
        class Beside:
            name = node.name

            def host(self, path):
                return node.host(path + "~2")
        return outbox_waiting(Beside())

    def log_lines(self, node):
        """The relay's log, at the name beside its own."""
        return read_log_lines(node.host("C:\\Temp\\Ravlenrelay.%s.log~2" % node.name))

    def test_the_names_beside_are_used_and_said_once(self):
        self.broker.start()
        self.start_relays()
        ThingsPlantedAtTheRelaysNames.carry(self)
        # The PO input queue that a take replaced is root's (queue_tool made it): it stays
        # beside the staging file's name, and the next take uses the name after it.
        for node, suffix, target in self.planted:
            with self.subTest(node=node.name, name=suffix):
                self.assertIsNone(target.problem())
                full = "Ravlenrelay.%s.%s," % (node.name, suffix)

                def said(node=node, full=full):
                    return [line for line in self.log_lines(node) if full in line]
                wait_until(said, "the log of %s to name %s" % (node.name, full), timeout=10)
                self.assertEqual(len(said()), 2 if suffix == "take" else 1, said())
                for i, line in enumerate(said()):
                    self.assertIn("uses C:\\Temp\\%s~%d instead" % (full[:-1], i + 2), line)
                if suffix in ("state", "outbox", "batch", "log", "presence", "status"):
                    beside = node.host("C:\\Temp\\Ravlenrelay.%s.%s~2" % (node.name, suffix))
                    self.assertEqual(os.lstat(beside).st_uid, other_user())

        # ravlen-relay --status finds the status file where the relay put it: 0 (running
        # and connected) needs what the relay wrote there.
        for node in (self.a, self.b):
            env = node.env(RAVLEN_RELAY_NODE=node.name, RAVLEN_RELAY_PORT=str(self.broker.port))

            def status(env=env):
                return subprocess.run([self.wrapper, "--status"], env=env, capture_output=True,
                                      text=True, timeout=30).returncode
            wait_until(lambda: status() == 0, "%s's status 0" % node.name)


for _round in range(ROUNDS):
    setattr(ThingsPlantedAtTheRelaysNames, "test_round_%d" % _round,
            lambda self, r=_round: self.run_round(r))


if __name__ == "__main__":
    sys.exit(run_tests("relay_own_names_test"))
