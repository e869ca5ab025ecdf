#!/usr/bin/python3
"""Turns the result lines of one remote bench run (scripts/bench-remote) into
the Markdown table of workload x implementation: the median over the runs of
each figure, throughputs and round trips also as ratios to the floor's
median in the same run (the raw Telnet client's for an rfc2217:// client, the
raw TCP client's for a socket:// one), then where TComm32 stands against its
goals.

  remote_table.py <results-file>
"""
import statistics
import sys
from collections import defaultdict

IMPLS = [
    ("tcp_socket", "raw TCP client (floor of socket://)"),
    ("tcp_rfc2217", "raw Telnet client (floor of rfc2217://)"),
    ("comm32_rfc2217", "TComm32 rfc2217://"),
    ("pyserial_rfc2217", "pyserial rfc2217://"),
    ("comm32_socket", "TComm32 socket://"),
]
ROWS = [
    ("rx", "bytes", "rx, every byte value (MB/s)"),
    ("rx", "text", "rx, no 0xFF (MB/s)"),
    ("tx", "bytes", "tx, every byte value (MB/s)"),
    ("tx", "text", "tx, no 0xFF (MB/s)"),
    ("rtt", "", "rtt p50 (us)"),
    ("rtt99", "", "rtt p99 (us)"),
]


FLOORS = ("tcp_socket", "tcp_rfc2217")


def floor_of(impl):
    return "tcp_rfc2217" if impl.endswith("_rfc2217") else "tcp_socket"


def load(path):
    runs = defaultdict(list)
    for line in open(path):
        parts = line.split()
        if len(parts) < 3 or parts[0] != "RESULT":
            continue
        impl, workload = parts[1], parts[2]
        fields = dict(p.split("=", 1) for p in parts[3:] if "=" in p)
        pattern = fields.get("pattern", "bytes") if workload in ("rx", "tx") else ""
        runs[(impl, workload, pattern)].append(fields)
    return runs


def figure(runs, impl, workload, pattern):
    """(median, runs, failures) of the row's figure for one implementation."""
    key = "mbps"
    if workload in ("rtt", "rtt99"):
        key = "p50_us" if workload == "rtt" else "p99_us"
        workload = "rtt"
    all_runs = runs.get((impl, workload, pattern), [])
    values = [float(f[key]) for f in all_runs if key in f]
    failures = sum(1 for f in all_runs
                   if "error" in f or f.get("complete", "yes") != "yes"
                   or float(f.get("lost", 0)) > 0 or float(f.get("bad", 0)) > 0
                   or float(f.get("wrong", 0)) > 0)
    return (statistics.median(values) if values else None), len(all_runs), failures


def main():
    runs = load(sys.argv[1])
    header = "| workload | " + " | ".join(name for _, name in IMPLS) + " |"
    print(header)
    print("|" + "---|" * (len(IMPLS) + 1))
    medians = {}
    for workload, pattern, title in ROWS:
        cells = []
        for impl, _ in IMPLS:
            floor, _, _ = figure(runs, floor_of(impl), workload, pattern)
            value, count, failures = figure(runs, impl, workload, pattern)
            medians[(impl, workload, pattern)] = value
            if value is None:
                cells.append("-" if count == 0 else "failed")
                continue
            cell = "%.1f" % value if value < 1000 else "%.0f" % value
            if impl not in FLOORS and floor:
                cell += " (%.2f×)" % (value / floor)
            if failures:
                cell += " [%d of %d runs failed]" % (failures, count)
            cells.append(cell)
        print("| %s | %s |" % (title, " | ".join(cells)))

    def m(impl, workload, pattern=""):
        return medians.get((impl, workload, pattern))

    local_raw, _, _ = figure(runs, "posix", "rtt", "")
    local_ours, _, _ = figure(runs, "comm32", "rtt", "")
    late = [float(f["late1_p50_us"]) for f in runs.get(("posix", "timer", ""), [])
            if "late1_p50_us" in f]
    late1 = statistics.median(late) if late else None
    print()
    print("Reference on a local pty, medians: ", end="")
    parts = []
    if local_raw:
        parts.append("raw POSIX rtt p50 %.1f us" % local_raw)
    if local_ours:
        parts.append("TComm32 rtt p50 at ReadInterval 1 %.0f us (%.0f us beyond the interval)" %
                     (local_ours, local_ours - 1000))
    if late1 is not None:
        parts.append("a 1 ms poll(2) returns %.0f us late" % late1)
    print("; ".join(parts) + ".")

    print()
    print("Goals, on the medians above:")
    for workload, pattern, what in (("rx", "bytes", "rx"), ("tx", "bytes", "tx"),
                                    ("tx", "text", "tx without 0xFF")):
        ours, floor = m("comm32_rfc2217", workload, pattern), m("tcp_rfc2217", workload, pattern)
        plain = m("tcp_socket", workload, pattern)
        if ours and floor:
            print("- %s throughput >= 0.9x the raw Telnet client: %.2fx, %s" %
                  (what, ours / floor, "met" if ours / floor >= 0.9 else "NOT met"), end="")
            print(" (%.2fx the raw TCP client)" % (ours / plain) if plain else "")
    ours, floor = m("comm32_rfc2217", "rtt"), m("tcp_rfc2217", "rtt")
    if ours and floor:
        beyond = ours - 1000 - floor
        print("- rtt at ReadInterval 1 <= raw Telnet rtt + 1000 us + 100 us: %.0f us beyond raw + "
              "interval, %s" % (beyond, "met" if beyond <= 100 else "NOT met"))
        if local_raw and local_ours:
            local_beyond = local_ours - 1000 - local_raw
            print("  (on a local pty TComm32 is %.0f us beyond raw + interval: the network "
                  "path adds %.0f us to that)" % (local_beyond, beyond - local_beyond))
        if late1 is not None:
            print("  (of which the 1 ms timer's lateness on this machine is %.0f us)" % late1)
    py = m("pyserial_rfc2217", "rtt")
    if ours and py:
        print("- rtt against pyserial: TComm32 %.0f us at ReadInterval 1 (%.0f us beyond the "
              "interval), pyserial %.0f us" % (ours, ours - 1000, py))
    for workload, pattern in (("rx", "bytes"), ("tx", "bytes")):
        ours, py = m("comm32_rfc2217", workload, pattern), m("pyserial_rfc2217", workload, pattern)
        if ours and py:
            print("- %s ahead of pyserial: %.1fx, %s" %
                  (workload, ours / py, "met" if ours > py else "NOT met"))


if __name__ == "__main__":
    main()
