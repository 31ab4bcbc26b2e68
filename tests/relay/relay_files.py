"""The relay's own files as the delivery tests read them: the outbox and the trace log,
and faults that the harness's Broker does not offer (SIGKILL, a lost persistence)."""

import os
import re


def outbox_waiting(node):
    """How many texts the node's outbox still holds unconfirmed: its records replayed
    (see src/relay/outbox.h for the form)."""
    path = node.host("C:\\Temp\\Ravlenrelay.%s.outbox" % node.name)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return 0
    lanes = {}  # destination -> [confirmed, set of waiting numbers]
    pending, open_take = [], False
    at = data.find(b"\n") + 1
    while at < len(data):
        end = data.find(b"\n", at)
        if end < 0:
            break
        fields = data[at:end].decode("latin-1").split(" ")
        at = end + 1
        kind = fields[0]
        if kind == "N":
            lanes.setdefault(" ".join(fields[3:]), [0, set()])[0] = int(fields[2])
        elif kind == "T":
            pending, open_take = [], True
        elif kind == "M":
            dest, seq = " ".join(fields[4:]), int(fields[1])
            at += int(fields[2]) + int(fields[3]) + 1
            if open_take:
                pending.append((dest, seq))
            else:
                lanes.setdefault(dest, [0, set()])[1].add(seq)
        elif kind in ("C", "V"):
            if kind == "C":
                for dest, seq in pending:
                    lanes.setdefault(dest, [0, set()])[1].add(seq)
            pending, open_take = [], False
        elif kind == "A":
            lane = lanes.setdefault(" ".join(fields[2:]), [0, set()])
            lane[0] = max(lane[0], int(fields[1]))
    return sum(len([s for s in waiting if s > confirmed]) for confirmed, waiting in lanes.values())


def kill_broker(broker, forget=False):
    """Kills the broker with SIGKILL (it saves nothing) and starts it again on its port;
    with `forget`, its persistence file is gone too, as after a lost disk."""
    broker.process.kill()
    broker.process.wait()
    broker.process = None
    if forget:
        for name in os.listdir(broker.folder):
            if name.endswith(".db") or name.endswith(".db.new"):
                os.remove(os.path.join(broker.folder, name))
    broker.restarts += 1
    broker.start()


def longest_log_line(relay):
    """The longest line of the relay's trace log and standard error."""
    lines = relay.log_lines() + relay.stderr().split("\n")
    return max((len(line) for line in lines), default=0)


def entry_count(node, queue, pattern):
    return sum(1 for entry in node.entries(queue) if any(re.search(pattern, l) for l in entry))
