"""A small stand-in for the shell of a cluster of nodes, for tests.

Each node is a drive folder (what RAVLEN_DRIVES names) with its locator databank
C:\\FileLoc. The relay reads every entry that the node's programs append to the node's
PO input queue (locator key "ZORC PO Input") and carries out the one kind of order
that matters for two nodes following one map:

    SENDTO [Win_B] Ravlen: X    ->  "X" into Win_B's Ravlen interface queue
                                    (locator key "Ravlen interface" on Win_B), under
                                    the source line "SET SOURCE = <sending node>"
    SENDTO [Win_B] User: X      ->  "User: X" shown to Win_B's user (kept in a list)

Every entry is also kept, per node, for the test to look at. "DO " lines would be run
by the node's own shell; the relay only keeps them.

The PO input queue is read, never rewritten: the relay remembers how far it has read,
and takes entries only once the file has stopped growing for one poll, so that it
never reads half of an entry that a program is still appending. The interface queue
is appended to with one write, as a program of the node appends an entry.
"""

import os
import threading
import time

ENTRY_HEADER = "--- Entry by DAV Default on "


def windows_to_host(drives, path):
    """Host path of a Windows path on the node, for drive C: only, letters matched
    without regard to case as the node's file system does."""
    if len(path) < 2 or path[1] != ":" or path[0].upper() != "C":
        raise ValueError("not a path on drive C: %r" % path)
    host = os.path.join(drives, "c")
    for part in [p for p in path[2:].replace("/", "\\").split("\\") if p]:
        candidate = os.path.join(host, part)
        if not os.path.exists(candidate) and os.path.isdir(host):
            for name in sorted(os.listdir(host)):
                if name.lower() == part.lower():
                    candidate = os.path.join(host, name)
                    break
        host = candidate
    return host


def query(drives, databank, key):
    """The value of `key` in a databank file: the first line whose text before its
    first "=" equals the key once blanks are trimmed and letters upper-cased."""
    try:
        with open(windows_to_host(drives, databank), "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return ""
    for line in text.replace("\r\n", "\r").split("\r"):
        name, eq, value = line.partition("=")
        if eq and name.strip(" ").upper() == key.strip(" ").upper():
            return value.strip(" ")
    return ""


def split_entries(text):
    """The texts of the entries of a queue file's text, each as a list of lines."""
    entries = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("---"):
            entries.append([])
        elif entries:
            entries[-1].append(line)
    # A queue file ends with a line end, which opens no further line.
    for entry in entries:
        if entry and entry[-1] == "":
            entry.pop()
    return entries


def append_entry(path, text):
    """Appends one entry (header line, then the text, each line ending CR LF) in a
    single write."""
    header = ENTRY_HEADER + time.strftime("%m-%d-%Y %H:%M:%S")
    data = (header + "\r\n" + text + "\r\n").encode("latin-1")
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


class Node:
    def __init__(self, name, drives):
        self.name = name
        self.drives = drives
        self.read_upto = 0
        self.last_size = -1
        self.sent = []  # every entry the node's programs queued, as lists of lines
        self.user_console = []  # texts addressed to this node's user
        self.delivered = []  # bodies put into this node's Ravlen interface queue

    def po_queue(self):
        name = query(self.drives, "C:\\FileLoc", "ZORC PO Input")
        return windows_to_host(self.drives, name) if name else None

    def interface_queue(self):
        name = query(self.drives, "C:\\FileLoc", "Ravlen interface")
        return windows_to_host(self.drives, name) if name else None


class Relay:
    def __init__(self, nodes, poll_seconds=0.05):
        self.nodes = {node.name: node for node in nodes}
        self.poll_seconds = poll_seconds
        self.lock = threading.Lock()
        self.last_traffic = time.monotonic()
        self.errors = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def inject(self, node_name, text):
        """Appends an entry to a node's PO input queue, as a program (or the user at
        the shell) of that node would."""
        append_entry(self.nodes[node_name].po_queue(), text)
        self.touch()

    def touch(self):
        """Counts as traffic now: quiet_for measures from here at the earliest."""
        with self.lock:
            self.last_traffic = time.monotonic()

    def _run(self):
        while not self._stop.is_set():
            for node in self.nodes.values():
                try:
                    self._poll(node)
                except Exception as error:  # reported by the test, never swallowed
                    with self.lock:
                        self.errors.append("%s: %r" % (node.name, error))
            time.sleep(self.poll_seconds)

    def _poll(self, node):
        path = node.po_queue()
        if not path or not os.path.exists(path):
            return
        size = os.path.getsize(path)
        if size != node.last_size:  # still growing: wait for the next poll
            node.last_size = size
            return
        if size <= node.read_upto:
            return
        with open(path, "rb") as f:
            f.seek(node.read_upto)
            text = f.read(size - node.read_upto).decode("latin-1")
        node.read_upto = size
        for entry in split_entries(text):
            self._carry_out(node, entry)

    def _carry_out(self, sender, lines):
        with self.lock:
            sender.sent.append(lines)
            self.last_traffic = time.monotonic()
        if len(lines) < 2 or not lines[1].startswith("SENDTO ["):
            return
        destination, _, text = lines[1][len("SENDTO ["):].partition("] ")
        target = self.nodes.get(destination)
        if target is None:
            return
        further = lines[2:]
        if text.startswith("Ravlen: "):
            body = "\r\n".join([text[len("Ravlen: "):]] + further)
            queue = target.interface_queue()
            if queue is None:
                raise RuntimeError("%s has no Ravlen interface queue yet" % destination)
            append_entry(queue, "SET SOURCE = " + sender.name + "\r\n" + body)
            with self.lock:
                target.delivered.append(body)
        elif text.startswith("User:"):
            with self.lock:
                target.user_console.append("\r\n".join([text] + further))

    def quiet_for(self, seconds):
        with self.lock:
            return time.monotonic() - self.last_traffic >= seconds
