#!/usr/bin/python3
"""Boots the test guest and plays the world around it: the cable between its
two serial ports, the hand that pulls out and plugs in its USB adapter, and
the far end that sends a break.

    ring.py [--keep DIR]... BOOT_DIR RESULTS_DIR LIMIT_SECONDS COMMAND...

BOOT_DIR holds vmlinux and initrd.gz (image.py). COMMAND runs inside the
guest, in this machine's own root shared read-only, with RESULTS_DIR writable
as /tmp/out. The guest's /tmp and /run are its own; a DIR to keep (the build,
the checkout) stays visible there when it lies below them. The guest's ports:

    ttyS0    the console: what the guest prints comes out here
    ttyS1    16550 (8250 driver), cabled to ttyUSB0 through a relay here
    ttyUSB0  QEMU's FTDI adapter (ftdi_sio) behind an xHCI controller
    ttyS2    16550 whose far end is a telnet client here: it sends breaks
    ttyS3    the control line: the guest asks, this script acts and answers

Requests on the control line, one per line; each is answered "ok WORD" or
"failed WORD: reason":

    hello             the guest is up
    unplug            the adapter is pulled out (QMP device_del)
    replug            the adapter is plugged back in (QMP device_add)
    break             a break is sent to ttyS2 (telnet IAC BRK)

Exits 0 when the guest ran COMMAND and powered off, 1 otherwise, always
within LIMIT_SECONDS (QEMU is killed at the limit).
"""
import array
import fcntl
import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

IAC_BRK = b"\xff\xf3"
SIOCOUTQ = 0x5411  # bytes a socket has sent that its peer has not read yet
BOOT_LIMIT = 120  # seconds until the guest's hello, under software emulation
USB_ADD = {"driver": "usb-serial", "chardev": "usb", "id": "usb1", "bus": "xhci.0"}


def say(text):
    print("ring: " + text, flush=True)


def connect_unix(path, deadline):
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() > deadline:
                raise TimeoutError("QEMU did not open " + os.path.basename(path))
            time.sleep(0.02)


class Relay(threading.Thread):
    """The cable between ttyS1 and the adapter: copies both ways, with a
    buffer of its own in each direction (QEMU's two chardevs wired straight
    together deadlock on bulk traffic). While the adapter is out, what ttyS1
    sends is dropped, as a cable to nothing drops it."""

    def __init__(self, uart, usb):
        super().__init__(daemon=True)
        self.ends = {uart: usb, usb: uart}
        self.usb = usb
        self.pending = {uart: bytearray(), usb: bytearray()}
        self.lock = threading.Lock()
        self.adapter_in = True
        self.stop = False
        self.wake_r, self.wake_w = os.pipe()
        for s in self.ends:
            s.setblocking(False)

    def set_adapter(self, plugged):
        with self.lock:
            self.adapter_in = plugged
            self.pending[self.usb].clear()
        os.write(self.wake_w, b"x")

    def wait_adapter_took_all(self, limit):
        """Waits until QEMU has read every byte sent towards the adapter, so
        that none reaches it while it is being removed."""
        deadline = time.monotonic() + limit
        queued = array.array("i", [0])
        while time.monotonic() < deadline:
            fcntl.ioctl(self.usb.fileno(), SIOCOUTQ, queued)
            if queued[0] == 0:
                return
            time.sleep(0.005)

    def run(self):
        sel = selectors.DefaultSelector()
        sel.register(self.wake_r, selectors.EVENT_READ)
        for s in self.ends:
            sel.register(s, selectors.EVENT_READ)
        while not self.stop:
            for s in self.ends:
                wanted = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.pending[s] else 0)
                sel.modify(s, wanted)
            for key, mask in sel.select(1.0):
                if key.fileobj == self.wake_r:
                    os.read(self.wake_r, 64)
                    continue
                s = key.fileobj
                if mask & selectors.EVENT_READ:
                    try:
                        data = s.recv(65536)
                    except BlockingIOError:
                        data = None
                    except OSError:
                        return
                    if data == b"":
                        return
                    if data:
                        to = self.ends[s]
                        with self.lock:
                            if to is not self.usb or self.adapter_in:
                                self.pending[to] += data
                if mask & selectors.EVENT_WRITE:
                    with self.lock:
                        try:
                            n = s.send(self.pending[s])
                            del self.pending[s][:n]
                        except BlockingIOError:
                            pass
                        except OSError:
                            return


class Qmp:
    """QEMU's machine protocol: commands and their answers, events noted."""

    def __init__(self, path, deadline):
        self.sock = connect_unix(path, deadline)
        self.file = self.sock.makefile("rwb", buffering=0)
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise ConnectionError("QMP closed")
        return json.loads(line)

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise RuntimeError("%s: %s" % (name, reply["error"].get("desc")))
            elif "return" in reply:
                return reply["return"]

    def wait_event(self, name, limit):
        self.sock.settimeout(limit)
        try:
            while not any(e["event"] == name for e in self.events):
                reply = self._read()
                if "event" in reply:
                    self.events.append(reply)
        finally:
            self.sock.settimeout(None)
        self.events = [e for e in self.events if e["event"] != name]


class Telnet(threading.Thread):
    """The far end of ttyS2: a telnet client that only reads (QEMU's option
    negotiation and whatever the guest writes) and, on request, sends a break."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock

    def run(self):
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass

    def send_break(self):
        self.sock.sendall(IAC_BRK)


def serve_control(sock, world, deadline):
    """Answers the guest's requests until the line closes (the guest is off)."""
    sock.settimeout(max(1.0, deadline - time.monotonic()))
    buffered = b""
    greeted = False
    boot_deadline = time.monotonic() + BOOT_LIMIT
    while True:
        limit = (boot_deadline if not greeted else deadline) - time.monotonic()
        if limit <= 0:
            raise TimeoutError("the guest did not come up" if not greeted else "time limit")
        sock.settimeout(limit)
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        if not data:
            return greeted
        buffered += data
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            word = line.decode(errors="replace").strip()
            if not word:
                continue
            if word == "hello":
                greeted = True
            try:
                world.act(word)
                answer = "ok " + word
            except Exception as e:  # the guest hears of it and fails its test
                answer = "failed %s: %s" % (word, e)
                say(answer)
            sock.sendall(answer.encode() + b"\n")


class World:
    def __init__(self, relay, qmp, telnet):
        self.relay, self.qmp, self.telnet = relay, qmp, telnet

    def act(self, word):
        if word == "hello":
            return
        if word == "unplug":
            # No write may reach the adapter while it goes (QEMU 7.2 can crash
            # in its USB wake-up path otherwise).
            self.relay.set_adapter(False)
            self.relay.wait_adapter_took_all(1.0)
            self.qmp.command("device_del", id="usb1")
            self.qmp.wait_event("DEVICE_DELETED", 10)
        elif word == "replug":
            self.qmp.command("device_add", **USB_ADD)
            self.relay.set_adapter(True)
        elif word == "break":
            self.telnet.send_break()
        else:
            raise ValueError("unknown request")


def qemu_command(boot, folder, results, command, keep):
    sock = lambda name: os.path.join(folder, name)
    chardev = lambda ident, extra="": [
        "-chardev", "socket,id=%s,path=%s,server=on,wait=off%s" % (ident, sock(ident), extra)]
    append = "console=ttyS0 quiet panic=-1 comm32.out=/tmp/out comm32.keep=%s comm32.run=%s" % (
        ",".join(keep) or "-", "${IFS}".join(command))
    return ([
        "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "512", "-smp", "1",
        "-nodefaults", "-nographic", "-no-reboot",
        "-kernel", os.path.join(boot, "vmlinux"), "-initrd", os.path.join(boot, "initrd.gz"),
        "-append", append,
        "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con"]
        + chardev("uart") + ["-serial", "chardev:uart"]
        + chardev("brk", ",telnet=on") + ["-serial", "chardev:brk"]
        + chardev("ctl") + ["-serial", "chardev:ctl"]
        + ["-device", "qemu-xhci,id=xhci"] + chardev("usb")
        + ["-device", "usb-serial,chardev=usb,id=usb1,bus=xhci.0"]
        + ["-qmp", "unix:%s,server=on,wait=off" % sock("qmp")]
        + ["-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,"
           "multidevs=remap",
           "-virtfs", "local,path=%s,mount_tag=out,security_model=none" % results])


def main():
    args, keep = sys.argv[1:], []
    while len(args) >= 2 and args[0] == "--keep":
        keep.append(os.path.realpath(args[1]))
        args = args[2:]
    if len(args) < 4:
        sys.exit(__doc__)
    boot, results, limit = args[0], os.path.abspath(args[1]), float(args[2])
    command = args[3:]
    if any(" " in word for word in command):
        sys.exit("ring.py: the guest's command words cannot hold blanks")
    if any(" " in path or "," in path for path in keep):
        sys.exit("ring.py: a folder to keep cannot hold blanks or commas")
    if not shutil.which("qemu-system-x86_64"):
        sys.exit("ring.py: qemu-system-x86_64 is missing: bash scripts/setup installs it")
    deadline = time.monotonic() + limit
    folder = tempfile.mkdtemp(prefix="comm32-ring-")
    qemu = subprocess.Popen(qemu_command(boot, folder, results, command, keep),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    console_tail = []

    def copy_console():
        for raw in qemu.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            # The firmware's screen codes before the kernel starts.
            if line.startswith("\x1bc") or "SeaBIOS" in line or not line.strip():
                continue
            console_tail.append(line)
            del console_tail[:-40]
            print(line, flush=True)

    console = threading.Thread(target=copy_console, daemon=True)
    console.start()
    ok = False
    try:
        start_limit = time.monotonic() + 20
        uart = connect_unix(os.path.join(folder, "uart"), start_limit)
        usb = connect_unix(os.path.join(folder, "usb"), start_limit)
        relay = Relay(uart, usb)
        relay.start()
        telnet = Telnet(connect_unix(os.path.join(folder, "brk"), start_limit))
        telnet.start()
        qmp = Qmp(os.path.join(folder, "qmp"), start_limit)
        control = connect_unix(os.path.join(folder, "ctl"), start_limit)
        greeted = serve_control(control, World(relay, qmp, telnet), deadline)
        if not greeted:
            say("the guest ended before it said hello")
        remaining = max(1.0, deadline - time.monotonic())
        qemu.wait(timeout=remaining)
        console.join(5)
        ok = greeted and qemu.returncode == 0 and any(
            line.startswith("guest: exit status 0") for line in console_tail)
    except (TimeoutError, subprocess.TimeoutExpired) as e:
        say("stopped: %s (limit %d s)" % (e or "time limit", limit))
    except (ConnectionError, OSError, RuntimeError) as e:
        say("stopped: %s" % e)
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
