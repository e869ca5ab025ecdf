# The far end of a serial line as a user would script it with python3-serial,
# for the console's tests. Usage: far_side.py PORT MODE [ARGS]. Prints "ready"
# once the port is open; each mode stays with the port open until its
# standard input ends.
#
#   send FILE      waits for one byte from the program (so its port is open),
#                  then writes the file's bytes; prints "sent"
#   receive FILE N reads N bytes into the file; prints "received N"
#   lines          waits for a line, then writes the text mode sample
#   talk           reads commands on standard input: "write HEX" writes the
#                  bytes; every chunk read from the port is printed as
#                  "got HEX"
#   paced N RATE   waits for one byte, then writes N numbered lines at RATE
#                  bytes a second, the middle one in two halves 0.2 s apart
#                  (a pause far longer than the read interval); prints "sent"
#   flood          writes printable lines as fast as the line takes them;
#                  prints "flowing" after the first MiB, and "key HEX NS" for
#                  each byte read, NS its CLOCK_MONOTONIC arrival time
#   stream FILE S  waits for one byte, then writes numbered lines as fast as
#                  the line takes them, each with the CLOCK_MONOTONIC time
#                  it was made, keeping every byte written in FILE; prints
#                  "wrote TOTAL NS" after each 64 KiB (NS when the write
#                  ended), and "flooded" once it has sent for S seconds; the
#                  command "stop" on standard input ends the writing, and
#                  "stopped TOTAL" says how much was written
import os, select, serial, sys, threading, time

port, mode = sys.argv[1], sys.argv[2]
s = serial.Serial(port, 115200, timeout=60)
print("ready", flush=True)


lock = threading.Lock()


def say(text):
    with lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def forever(target):
    threading.Thread(target=target, daemon=True).start()


if mode == "send":
    s.read(1)
    s.write(open(sys.argv[3], "rb").read())
    s.flush()
    print("sent", flush=True)
elif mode == "receive":
    n = int(sys.argv[4])
    got = bytearray()
    while len(got) < n:
        chunk = s.read(n - len(got))
        if not chunk:
            break
        got += chunk
    open(sys.argv[3], "wb").write(got)
    print("received %d" % len(got), flush=True)
elif mode == "lines":
    print("got " + s.readline().decode("latin-1").strip(), flush=True)
    s.write(b"first line\r\nAB\x00CD\x1b[0m\r\n")
    s.flush()
    s.read(1)
    s.write(b"no line end yet")
    s.flush()
    s.read(1)
    s.write(b", now ended\r\nlast\r\n")
    s.flush()
    print("sent", flush=True)
elif mode == "talk":
    def report():
        while True:
            chunk = s.read(s.in_waiting or 1)
            if chunk:
                say("got " + chunk.hex())
    forever(report)
    for command in sys.stdin:
        verb, _, argument = command.strip().partition(" ")
        if verb == "write":
            s.write(bytes.fromhex(argument))
            s.flush()
    os._exit(0)
elif mode == "paced":
    count, rate = int(sys.argv[3]), float(sys.argv[4])
    s.read(1)
    start, written = time.monotonic(), 0
    for i in range(count):
        line = b"paced line %03d of a steady stream\r\n" % i
        halves = [line[:10], line[10:]] if i == count // 2 else [line]
        for k, part in enumerate(halves):
            if k:
                time.sleep(0.2)
                start += 0.2
            written += len(part)
            delay = start + written / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            s.write(part)
    s.flush()
    print("sent", flush=True)
elif mode == "flood":
    def flood():
        block = b"".join(b"flood line %06d: the far side sends as fast as it can\r\n" % i
                         for i in range(1000))
        written, said = 0, False
        while True:
            s.write(block)
            written += len(block)
            if not said and written >= 1 << 20:
                say("flowing")
                said = True

    def keys():
        while True:
            chunk = s.read(1)
            now = time.monotonic_ns()
            for b in chunk:
                say("key %02x %d" % (b, now))
    forever(flood)
    forever(keys)
    sys.stdin.read()
    os._exit(0)
elif mode == "stream":
    record, seconds = open(sys.argv[3], "wb"), float(sys.argv[4])
    stopping = threading.Event()

    def stream():
        s.read(1)
        fd = s.fileno()
        os.set_blocking(fd, False)
        start, total, told, flooded, n = time.monotonic(), 0, 0, False, 0
        while not stopping.is_set():
            block = b"".join(b"seq %09d at %019d\r\n" % (n + i, time.monotonic_ns())
                             for i in range(32))
            n += 32
            # Without blocking, so that "stop" ends it once the program is gone.
            while block and not stopping.is_set():
                if not select.select([], [fd], [], 0.1)[1]:
                    continue
                try:
                    written = os.write(fd, block)
                except BlockingIOError:
                    continue
                record.write(block[:written])
                total += written
                block = block[written:]
            if total - told >= 1 << 16:
                say("wrote %d %d" % (total, time.monotonic_ns()))
                told = total
            if not flooded and time.monotonic() - start >= seconds:
                say("flooded")
                flooded = True
        record.close()
        say("stopped %d" % total)
    writer = threading.Thread(target=stream)
    writer.start()
    for command in sys.stdin:
        if command.strip() == "stop":
            stopping.set()
            writer.join()
    os._exit(0)
sys.stdin.read()
