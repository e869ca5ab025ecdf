#!/usr/bin/env python3
"""Where the time of one send or one round trip goes, hop by hop.

Reads `perf sched timehist -w` of one bench program's run from stdin and
prints one Markdown table row per thread role: how often that role was woken
per trip, how long it waited for a CPU once woken (the wake-up's cost), and
how long it then ran. A hop's cost is its wake-up plus its run.

Roles, from the threads' names and who wakes them: the owner (the program's
main thread), the write and read threads (woken by the owner, and by the
device's engine or the kernel), the engine ("serial-engine"; its wake at the
end of a read interval is shown apart), the far side ("far-side", the
bench's peer), the kernel's workers that move bytes across the
pseudo-terminal ("kworker") and, for a port through ser2net, the server.

    timeline.py --trips N [--interval-ms MS] < timehist.txt
"""
import argparse
import re
import statistics
import sys
from collections import Counter, defaultdict

RUN = re.compile(
    r"^\s*[\d.]+\s+\[\d+\]\s+(?P<name>\S+)\[(?P<ids>[\d/]+)\]\s+"
    r"(?P<wait>[\d.]+)\s+(?P<delay>[\d.]+)\s+(?P<run>[\d.]+)\s*$")
WAKE = re.compile(
    r"^\s*[\d.]+\s+\[\d+\]\s+(?P<name>\S+)\[(?P<ids>[\d/]+)\]\s+"
    r"awakened:\s+(?P<wname>\S+)\[(?P<wids>[\d/]+)\]")


def tid_of(ids):
    return ids.split("/")[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trips", type=int, required=True)
    parser.add_argument("--interval-ms", type=float, default=0)
    args = parser.parse_args()

    names = {}
    main_tids = set()
    wakers = defaultdict(Counter)  # wakee tid -> waker name or role
    runs = []  # (tid, wait ms, delay ms, run ms)
    for line in sys.stdin:
        m = WAKE.match(line)
        if m:
            waker = m["name"]
            if "/" not in m["ids"] and waker.startswith("bench_"):
                waker = "owner"
            wakers[tid_of(m["wids"])][waker] += 1
            continue
        m = RUN.match(line)
        if not m:
            continue
        tid = tid_of(m["ids"])
        names[tid] = m["name"]
        if m["name"].startswith("bench_") and "/" not in m["ids"]:
            main_tids.add(tid)
        runs.append((tid, float(m["wait"]), float(m["delay"]), float(m["run"])))

    def role(tid):
        name = names.get(tid, "")
        # A forked child runs under the program's name until it execs (the
        # server): its last name decides.
        if tid in main_tids and name.startswith("bench_"):
            return "owner"
        if name.startswith("serial-engine"):
            return "engine"
        if name.startswith("far-side"):
            return "far side"
        if name.startswith("kworker"):
            return "kernel worker"
        if name.startswith("ser2net"):
            return "server"
        if name.startswith("bench_"):
            top = wakers[tid].most_common(1)
            if top and top[0][0] == "owner":
                return "write thread"
            return "read thread"
        return None  # idle, perf itself, other processes

    rows = defaultdict(list)
    for tid, wait, delay, run in runs:
        r = role(tid)
        if r is None:
            continue
        # The engine's sleep through a read interval ends in a timer, not
        # in a wake-up by another thread: its lateness is what matters.
        # A sleep much longer than the interval ended in new bytes instead.
        if (r == "engine" and args.interval_ms
                and 0.9 * args.interval_ms <= wait <= 2 * args.interval_ms):
            r = "engine, interval's end"
        rows[r].append((wait, delay, run))

    order = ["owner", "write thread", "server", "kernel worker", "far side", "engine",
             "engine, interval's end", "read thread"]
    print("| thread | runs per trip | wake-up to running, p50 | ran, p50 | slept beyond the interval, p50 |")
    print("|---|---|---|---|---|")
    for r in order:
        if r not in rows:
            continue
        got = rows[r]
        us = lambda values: f"{statistics.median(values) * 1000:.1f} µs"
        beyond = "—"
        if r == "engine, interval's end":
            beyond = us([w - args.interval_ms for w, _, _ in got])
        print(f"| {r} | {len(got) / args.trips:.2f} | {us([d for _, d, _ in got])} | "
              f"{us([x for _, _, x in got])} | {beyond} |")


if __name__ == "__main__":
    main()
