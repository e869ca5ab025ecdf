#!/usr/bin/python3
"""pyserial's RFC 2217 client under the remote bench's workloads.

Run by bench_pyserial, which keeps ser2net and the far side (a thread on the
pty master). Opens the port with serial.serial_for_url, as a pyserial user
does, prints "open", waits for "go" on standard input, runs the workload and
prints one line of figures; then waits for "end" and closes the port.

  rx:  reads until --bytes bytes came, each compared with the pattern file;
       prints "done <monotonic ns at the last byte> <cpu ns> <bad> <received>"
  tx:  writes the pattern file in 2048-byte blocks;
       prints "sent <monotonic ns at the start> <cpu ns>"
  rtt: --count round trips (after 20 to warm up) of an 8-byte line, echoed;
       prints "rtt <p50 ns> <p99 ns> <wrong> <count> <complete>"
"""
import argparse
import math
import sys
import time

import serial

WARM_UP = 20
BLOCK = 2048


def percentile(samples, q):
    if not samples:
        return 0
    ordered = sorted(samples)
    rank = max(1, min(len(ordered), math.ceil(q * len(ordered))))
    return ordered[rank - 1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--workload", required=True, choices=["rx", "tx", "rtt"])
    parser.add_argument("--bytes", type=int, default=0)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--pattern-file")
    args = parser.parse_args()

    expected = b""
    if args.pattern_file:
        with open(args.pattern_file, "rb") as f:
            expected = f.read()
    port = serial.serial_for_url(args.url, baudrate=115200, timeout=10)
    print("open", flush=True)
    if sys.stdin.readline().strip() != "go":
        return 1

    if args.workload == "rx":
        cpu = time.process_time_ns()
        got = bad = 0
        while got < args.bytes:
            chunk = port.read(min(4096, args.bytes - got))
            if not chunk:
                break
            want = expected[got:got + len(chunk)]
            if chunk != want:
                bad += sum(1 for a, b in zip(chunk, want) if a != b)
            got += len(chunk)
        reached = time.monotonic_ns()
        print("done %d %d %d %d" % (reached, time.process_time_ns() - cpu, bad, got), flush=True)
    elif args.workload == "tx":
        start = time.monotonic_ns()
        cpu = time.process_time_ns()
        for offset in range(0, args.bytes, BLOCK):
            port.write(expected[offset:offset + BLOCK])
        print("sent %d %d" % (start, time.process_time_ns() - cpu), flush=True)
    else:
        samples = []
        wrong = 0
        complete = True
        for i in range(WARM_UP + args.count):
            line = b"R%05d\r\n" % (i % 100000)
            start = time.monotonic_ns()
            port.write(line)
            back = port.read(8)
            end = time.monotonic_ns()
            if len(back) < 8:
                complete = False
                break
            if back != line:
                wrong += 1
            if i >= WARM_UP:
                samples.append(end - start)
        print("rtt %d %d %d %d %s" % (percentile(samples, 0.50), percentile(samples, 0.99), wrong,
                                      len(samples), "yes" if complete else "no"), flush=True)

    sys.stdin.readline()  # "end": the far side has finished
    port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
