#!/usr/bin/env python3
"""Writes the sample BBS tree under sample/: a mutil log with marker lines,
the five server logs and three node logs, 1 February to 15 March 2024."""

import datetime
import os
import random

ROOT = os.path.join(os.path.dirname(__file__), "..", "sample", "logs")
FIRST = datetime.date(2024, 2, 1)
LAST = datetime.date(2024, 3, 15)
rng = random.Random(1994)


def days():
    d = FIRST
    while d <= LAST:
        yield d
        d += datetime.timedelta(days=1)


def stamp(d):
    return d.strftime("%b %d %Y")


def clock():
    return f"{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}"


def write(name, lines):
    with open(os.path.join(ROOT, name), "wb") as f:
        f.write(b"".join(line.encode() + b"\r\n" for line in lines))


def mutil():
    lines = []
    for d in days():
        lines.append("-" * 33 + " MUTIL " + stamp(d) + " 02:00:01 v1.12 startup")
        for task in ("Importing messages", "Packing message bases", "Sorting file bases"):
            lines.append(f"+ {d:%Y.%m.%d} 02:00:0{rng.randrange(10)} {task}")
        lines.append("")
    return lines


def server(kind, words):
    lines = []
    for d in days():
        for _ in range(rng.randrange(2, 6)):
            lines.append(f"{d:%b %d} {clock()} {kind} {rng.choice(words)}")
    return lines


def node(number):
    lines = []
    for d in days():
        if rng.random() < 0.3:
            continue
        lines.append("-" * 60)
        for _ in range(rng.randrange(2, 5)):
            lines.append(f"{stamp(d)} {clock()[:5]} Node {number} {rng.choice(['login', 'read mail', 'file list', 'logoff'])}")
    return lines


os.makedirs(ROOT, exist_ok=True)
write("mutil.log", mutil())
write("server_binkp.log", server("BINKP", ["session with 21:1/100", "sent 3 files", "done"]))
write("fidopoll.log", server("POLL", ["polling 21:1/100", "no mail", "received bundle"]))
write("server_telnet.log", server("TELNET", ["connect from 10.0.0.7", "login sysop", "hangup"]))
write("server_events.log", server("EVENT", ["nightly maintenance", "mail scan", "backup"]))
write("server_nntp.log", server("NNTP", ["connect", "group fido.sysop", "quit"]))
for n in (1, 2, 12):
    write(f"node{n}.log", node(n))
