#!/usr/bin/env python3
"""Writes a seeded, realistic BBS tree for benchmarking tarnwick.

A full tree is OUT/logs/ with the mutil log (one marker line a day and the
maintenance lines that follow it), the five server logs and node logs
node0.log .. node<N-1>.log, every log holding --days days of lines that end
on --end, in date order, about --bytes-per-log bytes each.

  gen_tree.py OUT --end 2024-12-31 --days 366 --bytes-per-log 200K
  gen_tree.py OUT --big-node 250M --end 2024-11-30 --days 335
  gen_tree.py OUT --append 2025-01-01 --bytes-per-log 200K

--big-node writes a single node log (node1.log) of the given size and
nothing else; pick --end before the cutoff day to have it all archived.
--append adds one more day of lines to every log already in OUT/logs, as
the bulletin board would during one day.

The same arguments and --seed always give the same bytes. Each log written
is given the time 23:59 of its last day as the time it was last written, as
a board's log would have: tarnwick dates server lines from it.
"""

import argparse
import datetime
import os
import random
import sys
import time

CRLF = b"\r\n"
STAMP = b"@@@@@@@@@@@"  # placeholder for "Mon DD YYYY" in day templates
SHORT = b"@@@@@@"  # placeholder for "Mon DD" in server templates

SERVERS = {
    "server_binkp.log": (b"BINKP", [
        b"Incoming connection from 10.%d.%d.%d",
        b"Authenticating 21:1/%d@fsxnet (secure)",
        b"Receiving file 0000FF%02d.SU%d (%d bytes)",
        b"Sending file 0000FF%02d.MO%d (%d bytes)",
        b"Session ended (%d sent, %d rcvd, %d skip)",
    ]),
    "fidopoll.log": (b"POLL", [
        b"Polling 21:1/%d via BINKP",
        b"Connected to 21:%d/%d",
        b"Received bundle %08X.TH%d",
        b"No mail for 21:%d/%d",
        b"Poll completed in %d.%d seconds",
    ]),
    "server_telnet.log": (b"TELNET", [
        b"Connect from 192.168.%d.%d",
        b"Node %d assigned to 10.0.%d.%d",
        b"User #%d logged in (%d minutes left)",
        b"Hangup on node %d after %d minutes",
        b"Refused 203.0.%d.%d: duplicate IP",
    ]),
    "server_events.log": (b"EVENT", [
        b"Event %d nightly maintenance started",
        b"Event %d mail scan: %d new messages",
        b"Event %d backup: %d files, %d KB",
        b"Event %d finished with exit level %d",
        b"Semaphore %d.now cleared",
    ]),
    "server_nntp.log": (b"NNTP", [
        b"Connect from 172.16.%d.%d",
        b"GROUP fido.sysop (%d articles)",
        b"ARTICLE %d sent to 172.16.%d.%d",
        b"POST accepted as msg #%d",
        b"QUIT after %d commands",
    ]),
}

NODE_EVENTS = [
    b"Connect at %d bps from 10.%d.%d.%d",
    b"User #%d logged in",
    b"Read %d messages in base %d",
    b"Posted message #%d in base %d",
    b"Downloaded FILE%04d.ZIP (%d bytes)",
    b"Uploaded UPL%04d.ZIP (%d bytes)",
    b"Door game %d played for %d minutes",
    b"Listed files in area %d (%d new)",
    b"User #%d logged off after %d minutes",
]

MUTIL_TASKS = [
    b"Importing messages from %d packets",
    b"Exporting %d messages to 21:1/%d",
    b"Packing message base %d (%d kept)",
    b"Sorting file base %d (%d files)",
    b"Purging %d old messages from base %d",
    b"Linking %d message threads",
]


def size(text):
    """'250M' -> bytes; K, M, G are binary."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper()
    if text[-1:] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def date(text):
    return datetime.date.fromisoformat(text)


def fill(rng, pattern):
    return pattern % tuple(rng.randrange(1, 250) for _ in range(pattern.count(b"%")))


def clocks(rng, count, hhmm=False):
    """Sorted times of day, so each day's lines are in order."""
    seconds = sorted(rng.randrange(86400) for _ in range(count))
    if hhmm:
        return [b"%02d:%02d" % (s // 3600, s // 60 % 60) for s in seconds]
    return [b"%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60) for s in seconds]


class Templates:
    """A few dozen day bodies per log with the date left as a placeholder;
    each day takes one and fills in its date, which keeps the generator fast
    enough for gigabyte logs while the lines stay varied."""

    def __init__(self, rng, kind, day_bytes, number=0):
        variants = max(4, min(48, int(4e6 // max(day_bytes, 1))))
        self.bodies = [self.make(rng, kind, day_bytes, number) for _ in range(variants)]
        self.rng = rng

    @staticmethod
    def make(rng, kind, day_bytes, number):
        out = []
        used = 0
        if kind == "mutil":
            marker = b"-" * 33 + b" MUTIL " + STAMP + b" 02:00:01 v1.12 startup"
            out.append(marker)
            used += len(marker) + 2
            while used < day_bytes:
                line = b"+ " + STAMP + b" 02:%02d:%02d " % (rng.randrange(60), rng.randrange(60))
                line += fill(rng, rng.choice(MUTIL_TASKS))
                out.append(line)
                used += len(line) + 2
            out.append(b"")  # mutil ends each day's run with an empty line
        elif kind == "node":
            prefix = STAMP + b" 00:00 Node %d " % number
            lines = []
            while used < day_bytes:
                session = [b"-" * 60]
                used += 62
                for _ in range(rng.randrange(3, 9)):
                    session.append(fill(rng, rng.choice(NODE_EVENTS)))
                    used += len(session[-1]) + len(prefix) + 2
                    if used >= day_bytes:
                        break
                lines.append(session)
            times = iter(clocks(rng, sum(len(s) - 1 for s in lines), hhmm=True))
            for session in lines:
                out.append(session[0])
                for text in session[1:]:
                    out.append(STAMP + b" " + next(times) + b" Node %d " % number + text)
        else:
            word, patterns = SERVERS[kind]
            texts = []
            while used < day_bytes:
                texts.append(fill(rng, rng.choice(patterns)))
                used += len(SHORT) + 12 + len(word) + len(texts[-1]) + 2
            for clock, text in zip(clocks(rng, len(texts)), texts):
                out.append(SHORT + b" " + clock + b" " + word + b" " + text)
        return CRLF.join(out) + CRLF

    def day(self, d):
        body = self.rng.choice(self.bodies)
        stamp = d.strftime("%b %d %Y").encode()
        return body.replace(STAMP, stamp).replace(SHORT, stamp[:6])


def kind_of(name):
    if name == "mutil.log":
        return "mutil", 0
    if name.startswith("node"):
        return "node", int(name[4:-4])
    return name, 0


def write_log(path, templates, days, append=False):
    with open(path, "ab" if append else "wb") as f:
        for d in days:
            f.write(templates.day(d))
    # Last written late on its last day, as a board's log is: a server log's
    # lines are dated from that time.
    last = time.mktime(datetime.datetime.combine(days[-1], datetime.time(23, 59)).timetuple())
    os.utime(path, (last, last))


def day_list(end, count):
    return [end - datetime.timedelta(days=count - 1 - i) for i in range(count)]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out", help="base directory to fill (its logs/ is created)")
    p.add_argument("--end", type=date, default=datetime.date(2024, 12, 31), help="last day with lines")
    p.add_argument("--days", type=int, default=366, help="number of days with lines, ending on --end")
    p.add_argument("--bytes-per-log", type=size, default=size("200K"), help="about this many bytes per log")
    p.add_argument("--nodes", type=int, default=256, help="node logs node0.log .. node<N-1>.log")
    p.add_argument("--seed", type=int, default=1994)
    p.add_argument("--big-node", type=size, metavar="SIZE", help="write only node1.log, of this size")
    p.add_argument("--append", type=date, metavar="DAY", help="add DAY's lines to every log in OUT/logs")
    a = p.parse_args(argv)

    logs = os.path.join(a.out, "logs")
    os.makedirs(logs, exist_ok=True)
    rng = random.Random(a.seed)

    if a.append:
        rng = random.Random(a.seed * 100003 + a.append.toordinal())
        names = sorted(n for n in os.listdir(logs) if n.endswith(".log"))
        for name in names:
            kind, number = kind_of(name)
            write_log(os.path.join(logs, name), Templates(rng, kind, a.bytes_per_log / a.days, number), [a.append], append=True)
        return 0

    days = day_list(a.end, a.days)
    if a.big_node:
        # Each day's body is at least its share, so the log ends up a little
        # over the size asked for, never under.
        templates = Templates(rng, "node", a.big_node / a.days, 1)
        write_log(os.path.join(logs, "node1.log"), templates, days)
        return 0

    names = ["mutil.log"] + list(SERVERS) + [f"node{n}.log" for n in range(a.nodes)]
    for name in names:
        kind, number = kind_of(name)
        day_bytes = a.bytes_per_log / a.days
        write_log(os.path.join(logs, name), Templates(rng, kind, day_bytes, number), days)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
