"""Which day each line is filed under, and where each log is cut, at the
year's turn, across months, around separator lines. One row per board: its
logs, the nights it is run, and every file of the logs checked afterwards."""

import collections
import datetime
import os
import unittest

from harness import Tree, TreeTest, archive, crlf

# `written`: when a log was last written, where that is not the first night's
# run time.
Case = collections.namedtuple("Case", "why logs nights expect failure written",
                              defaults=(None, {}))


def marker(date, rest="startup"):
    """A mutil marker line with its date text at column 41."""
    return "-" * 33 + " MUTIL " + date + " 02:00:01 " + rest


SEP = "-" * 40  # a node log's separator line


def width(log):
    return 41 if log == "server_nntp.log" or log.startswith("node") else 39


def night(date, days="30"):
    return (date + " 06:00:00", days)


def days(first, last):
    """Every day from `first` to `last`, ISO dates."""
    day, last = datetime.date.fromisoformat(first), datetime.date.fromisoformat(last)
    while day <= last:
        yield day
        day += datetime.timedelta(days=1)


def day_line(day):
    """A server line of `day` that says which day it is."""
    return f"{day:%b %d} 10:00:00 {day:%Y-%m-%d}"


def old_board(first, last):
    """A board never trimmed: a marker line and a server line a day."""
    span = list(days(first, last))
    return {"mutil.log": crlf(*[marker(f"{day:%b %d %Y}") for day in span]),
            "server_binkp.log": crlf(*[day_line(day) for day in span])}


def filed(first, last, cutoff, kept_to):
    """What the first night makes of an old board's server log: each day
    before the cutoff day and the cutoff day under its own year, the main
    log from the cutoff day on."""
    cutoff = datetime.date.fromisoformat(cutoff)
    expect = {f"logs/{day:%Y/%b/%d}/server_binkp.log": [day_line(day)]
              for day in days(first, cutoff.isoformat())}
    expect["logs/server_binkp.log"] = [day_line(day) for day in days(cutoff.isoformat(), kept_to)]
    return expect


# Every archive file of a log named in `expect` is listed there: one under
# another year, month or day is a fault.
CASES = [
    Case("New Year with a mutil log: December lines under the old year",
         {"mutil.log": crlf(marker("Dec 31 2024"), "+ a", marker("Jan 02 2025"), "+ b",
                            marker("Jan 03 2025"), "+ c"),
          "server_binkp.log": crlf("Dec 30 10:00:00 a", "Dec 31 10:00:00 b", "Jan 01 10:00:00 c",
                                   "Jan 02 10:00:00 boundary", "Jan 03 10:00:00 d"),
          "fidopoll.log": crlf("Dec 30 01:00:00 e", "Dec 31 01:00:00 f"),
          "server_telnet.log": crlf("Jan 01 03:00:00 g", "Jan 02 03:00:00 h")},
         [night("2025-01-03", "1")],
         {"logs/2024/Dec/30/server_binkp.log": ["Dec 30 10:00:00 a"],
          "logs/2024/Dec/31/server_binkp.log": ["Dec 31 10:00:00 b"],
          "logs/2025/Jan/01/server_binkp.log": ["Jan 01 10:00:00 c"],
          "logs/2025/Jan/02/server_binkp.log": ["Jan 02 10:00:00 boundary"],
          "logs/server_binkp.log": ["Jan 02 10:00:00 boundary", "Jan 03 10:00:00 d"],
          "logs/2024/Dec/30/fidopoll.log": ["Dec 30 01:00:00 e"],
          "logs/2024/Dec/31/fidopoll.log": ["Dec 31 01:00:00 f"],
          "logs/fidopoll.log": ["Dec 31 01:00:00 f"],
          # The run's year is still 2025 for the logs after a moved line.
          "logs/2025/Jan/01/server_telnet.log": ["Jan 01 03:00:00 g"],
          "logs/2025/Jan/02/server_telnet.log": ["Jan 02 03:00:00 h"],
          "logs/server_telnet.log": ["Jan 02 03:00:00 h"]}),
    Case("New Year without a mutil log: still no year level",
         {"server_events.log": crlf("Dec 30 10:00:00 a", "Jan 01 10:00:00 b",
                                    "Jan 02 10:00:00 boundary")},
         [night("2025-01-03", "1")],
         {"logs/Dec/30/server_events.log": ["Dec 30 10:00:00 a"],
          "logs/Jan/01/server_events.log": ["Jan 01 10:00:00 b"],
          "logs/Jan/02/server_events.log": ["Jan 02 10:00:00 boundary"],
          "logs/server_events.log": ["Jan 02 10:00:00 boundary"]}),
    Case("a boundary line in December read in January",
         {"mutil.log": crlf(marker("Dec 20 2024"), "+ a", marker("Jan 02 2025"), "+ b"),
          "server_nntp.log": crlf("Dec 20 05:00:00 a", "Dec 27 05:00:00 boundary",
                                  "Jan 02 05:00:00 c")},
         [night("2025-01-03", "10")],
         {"logs/2024/Dec/20/server_nntp.log": ["Dec 20 05:00:00 a"],
          "logs/2024/Dec/27/server_nntp.log": ["Dec 27 05:00:00 boundary"],
          "logs/server_nntp.log": ["Dec 27 05:00:00 boundary", "Jan 02 05:00:00 c"]}),
    Case("the first January nights trim the server logs every night",
         {"mutil.log": crlf(marker("Jan 01 2025"), "+ a", marker("Jan 02 2025"), "+ b",
                            marker("Jan 03 2025"), "+ c", marker("Jan 04 2025")),
          "server_binkp.log": crlf("Dec 31 10:00:00 a", "Jan 01 10:00:00 b", "Jan 02 10:00:00 c",
                                   "Jan 03 10:00:00 d", "Jan 04 10:00:00 e")},
         [night("2025-01-03", "1"), night("2025-01-04", "1")],
         {"logs/2024/Dec/31/server_binkp.log": ["Dec 31 10:00:00 a"],
          "logs/2025/Jan/01/server_binkp.log": ["Jan 01 10:00:00 b"],
          "logs/2025/Jan/02/server_binkp.log": ["Jan 02 10:00:00 c"],
          "logs/2025/Jan/03/server_binkp.log": ["Jan 03 10:00:00 d"],
          "logs/server_binkp.log": ["Jan 03 10:00:00 d", "Jan 04 10:00:00 e"]}),
    Case("January lines read while the mutil year is still December's are this year's",
         {"mutil.log": crlf(marker("Dec 15 2024"), "+ a", marker("Dec 16 2024"), "+ b",
                            marker("Jan 14 2025"), "+ c", marker("Jan 15 2025")),
          "server_nntp.log": crlf("Nov 20 05:00:00 a", "Jan 10 05:00:00 boundary",
                                  "Jan 14 05:00:00 b"),
          "fidopoll.log": crlf("Jan 10 01:00:00 c", "Jan 14 01:00:00 d")},
         [night("2025-01-15")],
         {"logs/2024/Nov/20/server_nntp.log": ["Nov 20 05:00:00 a"],
          "logs/2025/Jan/10/server_nntp.log": ["Jan 10 05:00:00 boundary"],
          "logs/server_nntp.log": ["Jan 10 05:00:00 boundary", "Jan 14 05:00:00 b"],
          # A log of January lines only stays whole.
          "logs/2025/Jan/10/fidopoll.log": ["Jan 10 01:00:00 c"],
          "logs/fidopoll.log": ["Jan 10 01:00:00 c", "Jan 14 01:00:00 d"]}),
    Case("December lines read while the mutil year is January's are last year's",
         {"mutil.log": crlf(marker("Jan 11 2025"), "+ a", marker("Feb 10 2025")),
          "server_events.log": crlf("Dec 28 05:00:00 a", "Jan 05 05:00:00 b",
                                    "Jan 11 05:00:00 boundary", "Feb 01 05:00:00 c")},
         [night("2025-02-10")],
         {"logs/2024/Dec/28/server_events.log": ["Dec 28 05:00:00 a"],
          "logs/2025/Jan/05/server_events.log": ["Jan 05 05:00:00 b"],
          "logs/2025/Jan/11/server_events.log": ["Jan 11 05:00:00 boundary"],
          "logs/server_events.log": ["Jan 11 05:00:00 boundary", "Feb 01 05:00:00 c"]}),
    Case("29 February read in a January of a year without it is of the leap year before",
         {"mutil.log": crlf(marker("Jan 05 2025"), "+ a"),
          "server_binkp.log": crlf("Feb 29 10:00:00 a", "Jan 06 10:00:00 b")},
         [night("2025-01-10", "5")],
         {"logs/2024/Feb/29/server_binkp.log": ["Feb 29 10:00:00 a"],
          "logs/2025/Jan/06/server_binkp.log": ["Jan 06 10:00:00 b"],
          "logs/server_binkp.log": ["Jan 06 10:00:00 b"]}),
    Case("365 days kept: a month and day fall in two years, the mutil year tells which",
         {"mutil.log": crlf(marker("Jan 16 2024"), "+ a"),
          "server_telnet.log": crlf("Jan 10 03:00:00 a", "Jan 20 03:00:00 boundary",
                                    "Jan 12 03:00:00 b")},
         [night("2025-01-15", "365")],
         {"logs/2024/Jan/10/server_telnet.log": ["Jan 10 03:00:00 a"],
          "logs/2024/Jan/20/server_telnet.log": ["Jan 20 03:00:00 boundary"],
          "logs/server_telnet.log": ["Jan 20 03:00:00 boundary", "Jan 12 03:00:00 b"]}),
    Case("the same day of another month or year, node log",
         {"node1.log": crlf("Feb 05 2023 a", "Jan 05 2024 b", "Feb 05 2024 c", "Mar 01 2024 d")},
         [night("2024-03-15")],
         {"logs/2023/Feb/05/node1.log": ["Feb 05 2023 a"],
          "logs/2024/Jan/05/node1.log": ["Jan 05 2024 b"],
          "logs/2024/Feb/05/node1.log": ["Feb 05 2024 c"],
          "logs/2024/Mar/01/node1.log": ["Mar 01 2024 d"],
          "logs/node1.log": ["Mar 01 2024 d"]}),
    Case("the same day of another month, mutil and server logs",
         {"mutil.log": crlf(marker("Jan 05 2024"), "+ a", marker("Feb 05 2024"), "+ b",
                            marker("Feb 14 2024"), "+ c"),
          "server_telnet.log": crlf("Jan 14 01:00:00 a", "Feb 14 01:00:00 b")},
         [night("2024-03-15")],
         {"logs/2024/Jan/05/mutil.log": [marker("Jan 05 2024"), "+ a"],
          "logs/2024/Feb/05/mutil.log": [marker("Feb 05 2024"), "+ b"],
          "logs/2024/Feb/14/mutil.log": [marker("Feb 14 2024")],
          "logs/mutil.log": [marker("Feb 14 2024"), "+ c"],
          "logs/2024/Jan/14/server_telnet.log": ["Jan 14 01:00:00 a"],
          "logs/2024/Feb/14/server_telnet.log": ["Feb 14 01:00:00 b"],
          "logs/server_telnet.log": ["Feb 14 01:00:00 b"]}),
    Case("adjacent node lines differing only in their year are two days",
         {"node3.log": crlf("Mar 10 2023 a", "Mar 10 2024 b", "Mar 12 2024 c")},
         [night("2024-03-15")],
         {"logs/2023/Mar/10/node3.log": ["Mar 10 2023 a"],
          "logs/2024/Mar/10/node3.log": ["Mar 10 2024 b"],
          "logs/node3.log": ["Mar 10 2024 b", "Mar 12 2024 c"]}),
    Case("adjacent node lines differing only in their month are two days",
         {"node4.log": crlf("Feb 10 2024 a", "Mar 10 2024 b", "Mar 12 2024 c")},
         [night("2024-03-15")],
         {"logs/2024/Feb/10/node4.log": ["Feb 10 2024 a"],
          "logs/2024/Mar/10/node4.log": ["Mar 10 2024 b"],
          "logs/node4.log": ["Mar 10 2024 b", "Mar 12 2024 c"]}),
    Case("a boundary line of the same day as the month before stands once the next night",
         {"node2.log": crlf("Jan 14 2024 a", "Feb 14 2024 b", "Feb 15 2024 c", "Feb 20 2024 d")},
         [night("2024-03-15"), night("2024-03-16")],
         {"logs/2024/Jan/14/node2.log": ["Jan 14 2024 a"],
          "logs/2024/Feb/14/node2.log": ["Feb 14 2024 b"],
          "logs/2024/Feb/15/node2.log": ["Feb 15 2024 c"],
          "logs/node2.log": ["Feb 15 2024 c", "Feb 20 2024 d"]}),
    Case("separators doubled, tripled and ending the log; the later node logs are handled",
         {"node1.log": crlf(SEP, SEP, "Feb 10 2024 a", SEP, SEP, SEP, "Feb 12 2024 b",
                            "Feb 14 2024 c", SEP, SEP, "Feb 20 2024 d"),
          "node2.log": crlf("Feb 01 2024 e", SEP),
          "node3.log": crlf("Feb 02 2024 f", SEP, "---"),
          "node4.log": crlf(SEP),
          "node5.log": crlf("Feb 03 2024 g", "Mar 01 2024 h")},
         [night("2024-03-15")],
         {"logs/2024/Feb/10/node1.log": ["Feb 10 2024 a"],
          "logs/2024/Feb/12/node1.log": ["Feb 12 2024 b"],
          "logs/2024/Feb/14/node1.log": ["Feb 14 2024 c"],
          "logs/node1.log": ["Feb 14 2024 c", SEP, SEP, "Feb 20 2024 d"],
          "logs/2024/Feb/01/node2.log": ["Feb 01 2024 e"],
          "logs/node2.log": [SEP],
          "logs/2024/Feb/02/node3.log": ["Feb 02 2024 f"],
          "logs/node3.log": ["---"],
          "logs/node4.log": [SEP],
          "logs/2024/Feb/03/node5.log": ["Feb 03 2024 g"],
          "logs/2024/Mar/01/node5.log": ["Mar 01 2024 h"],
          "logs/node5.log": ["Mar 01 2024 h"]}),
    Case("no mutil marker on the cutoff day: the first later marker is the boundary",
         {"mutil.log": crlf(marker("Feb 12 2024"), "+ a", marker("Feb 13 2024"), "+ b",
                            marker("Feb 16 2024"), "+ c", marker("Feb 17 2024"), "+ d")},
         [night("2024-03-15")],
         {"logs/2024/Feb/12/mutil.log": [marker("Feb 12 2024"), "+ a"],
          "logs/2024/Feb/13/mutil.log": [marker("Feb 13 2024"), "+ b"],
          "logs/2024/Feb/16/mutil.log": [marker("Feb 16 2024")],
          "logs/mutil.log": [marker("Feb 16 2024"), "+ c", marker("Feb 17 2024"), "+ d"]}),
    Case("a mutil log younger than the days kept keeps all its days",
         {"mutil.log": crlf(marker("Mar 01 2024"), "+ a", marker("Mar 10 2024"), "+ b")},
         [night("2024-03-15", "365")],
         {"logs/2024/Mar/01/mutil.log": [marker("Mar 01 2024")],
          "logs/mutil.log": [marker("Mar 01 2024"), "+ a", marker("Mar 10 2024"), "+ b"]}),
    Case("mutil markers whose date cannot be read are archived under their own levels",
         {"mutil.log": crlf(marker("Feb 12 2024"), marker("Feb 30 2024"), "+ odd",
                            marker("Feb 1x 2024"), marker("Feb 14 2024"), "+ e")},
         [night("2024-03-15")],
         {"logs/2024/Feb/12/mutil.log": [marker("Feb 12 2024")],
          "logs/2024/Feb/30/mutil.log": [marker("Feb 30 2024"), "+ odd"],
          "logs/2024/Feb/1x/mutil.log": [marker("Feb 1x 2024")],
          "logs/2024/Feb/14/mutil.log": [marker("Feb 14 2024")],
          "logs/mutil.log": [marker("Feb 14 2024"), "+ e"]}),
    Case("a mutil marker on the cutoff day is the boundary as before",
         {"mutil.log": crlf(marker("Feb 13 2024"), "+ a", marker("Feb 14 2024"), "+ b",
                            marker("Feb 15 2024"))},
         [night("2024-03-15")],
         {"logs/2024/Feb/13/mutil.log": [marker("Feb 13 2024"), "+ a"],
          "logs/2024/Feb/14/mutil.log": [marker("Feb 14 2024")],
          "logs/mutil.log": [marker("Feb 14 2024"), "+ b", marker("Feb 15 2024")]}),
    Case("the night after a missed one, the server logs keep their year level",
         {"mutil.log": crlf(marker("Feb 12 2024"), "+ a", marker("Feb 16 2024"), "+ b"),
          "server_binkp.log": crlf("Feb 13 10:00:00 a", "Feb 15 10:00:00 b", "Feb 16 10:00:00 c")},
         [night("2024-03-15"), night("2024-03-17")],
         {"logs/2024/Feb/13/server_binkp.log": ["Feb 13 10:00:00 a"],
          "logs/2024/Feb/15/server_binkp.log": ["Feb 15 10:00:00 b"],
          "logs/2024/Feb/16/server_binkp.log": ["Feb 16 10:00:00 c"],
          "logs/server_binkp.log": ["Feb 16 10:00:00 c"]}),
    Case("the first night on a board never trimmed, 30 days kept",
         old_board("2024-01-01", "2025-03-14"), [night("2025-03-15")],
         filed("2024-01-01", "2025-03-14", "2025-02-13", "2025-03-14")),
    Case("the first night on a board never trimmed, 365 days kept",
         old_board("2024-01-01", "2025-03-14"), [night("2025-03-15", "365")],
         filed("2024-01-01", "2025-03-14", "2024-03-15", "2025-03-14")),
    Case("a board silent for more than a year: its lines are of the year it was last written",
         old_board("2024-02-20", "2024-03-15"), [night("2025-12-15")],
         {**filed("2024-02-20", "2024-03-15", "2024-03-15", "2024-03-15")},
         written={"mutil.log": "2024-03-15 23:00:00", "server_binkp.log": "2024-03-15 23:00:00"}),
    Case("a board silent for more than a year, the next night: its kept line is filed once",
         old_board("2024-02-20", "2024-03-15"), [night("2025-12-15"), night("2025-12-16")],
         {**filed("2024-02-20", "2024-03-15", "2024-03-15", "2024-03-15")},
         written={"mutil.log": "2024-03-15 23:00:00", "server_binkp.log": "2024-03-15 23:00:00"}),
    Case("a log written after today: today decides",
         {"mutil.log": crlf(marker("Mar 14 2025")),
          "server_events.log": crlf("Mar 14 05:00:00 a", "Jun 01 05:00:00 b")},
         [night("2025-03-15")],
         {"logs/2024/Mar/14/server_events.log": ["Mar 14 05:00:00 a"],
          "logs/2024/Jun/01/server_events.log": ["Jun 01 05:00:00 b"],
          "logs/server_events.log": ["Jun 01 05:00:00 b"]},
         written={"server_events.log": "2025-12-25 12:00:00"}),
    Case("a last line two days after today is this year's, a clock set wrong",
         {"mutil.log": crlf(marker("Mar 14 2025")),
          "server_telnet.log": crlf("Feb 01 03:00:00 a", "Mar 17 03:00:00 b")},
         [night("2025-03-15")],
         {"logs/2025/Feb/01/server_telnet.log": ["Feb 01 03:00:00 a"],
          "logs/2025/Mar/17/server_telnet.log": ["Mar 17 03:00:00 b"],
          "logs/server_telnet.log": ["Mar 17 03:00:00 b"]}),
    Case("a log over two New Years",
         {"mutil.log": crlf(marker("Jan 02 2025")),
          "fidopoll.log": crlf("Dec 30 01:00:00 a", "Jan 02 01:00:00 b", "Dec 31 01:00:00 c",
                               "Jan 01 01:00:00 d", "Jan 02 01:00:00 e")},
         [night("2025-01-03", "1")],
         {"logs/2023/Dec/30/fidopoll.log": ["Dec 30 01:00:00 a"],
          "logs/2024/Jan/02/fidopoll.log": ["Jan 02 01:00:00 b"],
          "logs/2024/Dec/31/fidopoll.log": ["Dec 31 01:00:00 c"],
          "logs/2025/Jan/01/fidopoll.log": ["Jan 01 01:00:00 d"],
          "logs/2025/Jan/02/fidopoll.log": ["Jan 02 01:00:00 e"],
          "logs/fidopoll.log": ["Jan 02 01:00:00 e"]}),
    Case("29 February of a leap year more than a year back",
         {"mutil.log": crlf(marker("Mar 30 2025")),
          "server_nntp.log": crlf("Feb 28 05:00:00 a", "Feb 29 05:00:00 b", "Mar 01 05:00:00 c",
                                  "Jan 10 05:00:00 d", "Mar 30 05:00:00 e")},
         [night("2025-03-31")],
         {"logs/2024/Feb/28/server_nntp.log": ["Feb 28 05:00:00 a"],
          "logs/2024/Feb/29/server_nntp.log": ["Feb 29 05:00:00 b"],
          "logs/2024/Mar/01/server_nntp.log": ["Mar 01 05:00:00 c"],
          "logs/2025/Jan/10/server_nntp.log": ["Jan 10 05:00:00 d"],
          "logs/2025/Mar/30/server_nntp.log": ["Mar 30 05:00:00 e"],
          "logs/server_nntp.log": ["Mar 30 05:00:00 e"]}),
    Case("a clock set back a few days is no New Year",
         {"mutil.log": crlf(marker("Mar 14 2025")),
          "server_binkp.log": crlf("Mar 01 10:00:00 a", "Mar 05 10:00:00 b", "Mar 04 10:00:00 c",
                                   "Mar 14 10:00:00 d")},
         [night("2025-03-15", "10")],
         {"logs/2025/Mar/01/server_binkp.log": ["Mar 01 10:00:00 a"],
          "logs/2025/Mar/05/server_binkp.log": ["Mar 05 10:00:00 b"],
          "logs/server_binkp.log": ["Mar 05 10:00:00 b", "Mar 04 10:00:00 c",
                                    "Mar 14 10:00:00 d"]}),
    Case("a step back of more than 7 days after a year's silence is a New Year",
         {"mutil.log": crlf(marker("Mar 14 2025")),
          "server_binkp.log": crlf("Mar 20 10:00:00 a", "Apr 02 10:00:00 b", "Feb 10 10:00:00 c",
                                   "Mar 14 10:00:00 d")},
         [night("2025-03-15")],
         {"logs/2024/Mar/20/server_binkp.log": ["Mar 20 10:00:00 a"],
          "logs/2024/Apr/02/server_binkp.log": ["Apr 02 10:00:00 b"],
          "logs/2025/Feb/10/server_binkp.log": ["Feb 10 10:00:00 c"],
          "logs/2025/Mar/14/server_binkp.log": ["Mar 14 10:00:00 d"],
          "logs/server_binkp.log": ["Mar 14 10:00:00 d"]}),
    Case("a log with no month-day line is dated as before",
         {"mutil.log": crlf(marker("Mar 14 2025")),
          "server_events.log": crlf("Feb  1 05:00:00 a", "Mar  1 05:00:00 b")},
         [night("2025-03-15")],
         {"logs/2025/Feb/ 1/server_events.log": ["Feb  1 05:00:00 a"],
          "logs/2025/Mar/ 1/server_events.log": ["Mar  1 05:00:00 b"],
          "logs/server_events.log": ["Mar  1 05:00:00 b"]}),
    Case("no mutil log: no year level, each line still of its own year",
         {"server_binkp.log": crlf("Feb 29 10:00:00 a", "Dec 31 10:00:00 b", "Mar 14 10:00:00 c")},
         [night("2025-03-15")],
         {"logs/Feb/29/server_binkp.log": ["Feb 29 10:00:00 a"],
          "logs/Dec/31/server_binkp.log": ["Dec 31 10:00:00 b"],
          "logs/Mar/14/server_binkp.log": ["Mar 14 10:00:00 c"],
          "logs/server_binkp.log": ["Mar 14 10:00:00 c"]}),
    Case("29 February of a year before a leap year has no such day",
         {"mutil.log": crlf(marker("Jan 10 2028")),
          "server_binkp.log": crlf("Feb 29 10:00:00 a")},
         [night("2028-01-10")], {"logs/server_binkp.log": ["Feb 29 10:00:00 a"]},
         "EConvertError: Invalid date"),
]


class DayDirectories(TreeTest):
    def test_each_line_is_filed_under_its_own_year_month_and_day(self):
        for case in CASES:
            with self.subTest(case.why):
                tree = Tree()
                self.addCleanup(tree.cleanup)
                for name, data in case.logs.items():
                    tree.write("logs/" + name, data, case.written.get(name, case.nights[0][0]))
                for date, days in case.nights:
                    run = tree.run(days, date=date)
                if case.failure:
                    self.assertFailed(run, case.failure)
                else:
                    self.assertRunOk(run)
                for rel, lines in case.expect.items():
                    log = os.path.basename(rel)
                    if rel.count("/") == 1:
                        self.assertEqual(tree.read(rel), crlf(*lines), rel)
                    else:
                        self.assertEqual(tree.read(rel), archive(width(log), *lines), rel)
                checked = {os.path.basename(rel) for rel in case.expect}
                made = [f for f in tree.files() if os.path.basename(f) in checked]
                self.assertEqual(sorted(made), sorted(case.expect))


class SampleLongAfter(TreeTest):
    def test_the_sample_run_long_after_it_was_written_files_its_lines_under_2024(self):
        self.tree.copy_sample()
        self.assertRunOk(self.tree.run("30", date="2025-12-15 06:00:00"))
        servers = ["server_binkp", "fidopoll", "server_telnet", "server_events", "server_nntp"]
        for name in servers:
            log = self.tree.read(f"logs/{name}.log").split(b"\r\n")
            self.assertEqual(len(log), 2, name)  # the last line and the end
            self.assertTrue(log[0].startswith(b"Mar 15 "), name)
            self.assertTrue(self.tree.exists(f"logs/2024/Feb/29/{name}.log"), name)
        made = [f for f in self.tree.files() if f.count("/") == 4]
        self.assertEqual([f for f in made if not f.startswith("logs/2024/")], [])

    def test_a_rerun_the_same_day_keeping_more_than_a_year_changes_nothing(self):
        # 1054 days before 3 January 2027 is 14 February 2024: the boundary
        # lines' year is the one the board last wrote the logs in, not the
        # year of the day the first run wrote its new main logs.
        self.tree.copy_sample()
        self.assertRunOk(self.tree.run("1054", date="2027-01-03 06:00:00"))
        first = self.tree.snapshot()
        self.assertTrue(self.tree.exists("logs/2024/Feb/14/server_nntp.log"))
        self.assertRunOk(self.tree.run("1054", date="2027-01-03 18:00:00"))
        self.assertEqual(self.tree.snapshot(), first)


if __name__ == "__main__":
    unittest.main()
