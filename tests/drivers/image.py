#!/usr/bin/python3
"""Builds the guest's boot files from Debian's own kernel package, without
installing it on this machine: the uncompressed kernel (booted directly, which
skips its decompression under software emulation) and an initramfs with
busybox, the modules the guest needs and its /init.

    image.py CACHE_DIR INIT_SCRIPT

Prints the folder that holds vmlinux and initrd.gz. The package file and the
boot files are cached by kernel version; the initramfs is made again when
/init, busybox or this script changes.
"""
import gzip
import hashlib
import io
import lzma
import os
import re
import stat
import subprocess
import sys
import tempfile

# The USB serial adapter (ftdi_sio behind QEMU's xHCI controller); a USB
# modem-class port (cdc_acm) whose far end is a USB gadget inside the guest
# (g_serial on the dummy controller, its ACM function loaded first: there is
# no modprobe to load it on demand), whose opening raises its DSR and DCD;
# and the shared folders (9p over virtio). The 8250 UARTs are built in.
MODULES = ["xhci_pci", "ftdi_sio", "dummy_hcd", "usb_f_acm", "g_serial", "cdc_acm", "virtio_pci",
           "9pnet_virtio", "9p"]
BUSYBOX = "/bin/busybox"


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.PIPE, text=True).stdout


def kernel_package():
    """The versioned package that linux-image-amd64 stands for."""
    for line in run("apt-cache", "depends", "linux-image-amd64").splitlines():
        m = re.match(r"\s*Depends:\s*(linux-image-\S+-amd64)$", line)
        if m:
            return m.group(1)
    sys.exit("image.py: apt-cache names no kernel package for linux-image-amd64")


def fetch_kernel(package, folder):
    """Downloads the package file into `folder`, once; returns its path."""
    os.makedirs(folder, exist_ok=True)
    debs = [f for f in os.listdir(folder) if f.endswith(".deb")]
    if len(debs) == 1:
        return os.path.join(folder, debs[0])
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        # apt's sandbox user cannot write to every folder; the download is a
        # plain package file, unpacked and never installed.
        subprocess.run(["apt-get", "download", "-o", "APT::Sandbox::User=root", package],
                       cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        debs = [f for f in os.listdir(scratch) if f.endswith(".deb")]
        if len(debs) != 1:
            sys.exit("image.py: apt-get download gave no package file")
        os.rename(os.path.join(scratch, debs[0]), os.path.join(folder, debs[0]))
    return os.path.join(folder, debs[0])


def extract_vmlinux(bzimage, out):
    """The ELF kernel inside a bzImage: look for each compressor's magic and
    take the first stream that unpacks to an ELF file."""
    data = open(bzimage, "rb").read()
    unpackers = [
        (b"\xfd7zXZ\x00", lambda b: lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(b)),
        (b"\x1f\x8b\x08", lambda b: gzip.GzipFile(fileobj=io.BytesIO(b)).read()),
    ]
    for magic, unpack in unpackers:
        at = data.find(magic)
        while at >= 0:
            try:
                image = unpack(data[at:])
            except (lzma.LZMAError, OSError, EOFError):
                image = b""
            if image.startswith(b"\x7fELF"):
                with open(out + ".part", "wb") as f:
                    f.write(image)
                os.rename(out + ".part", out)
                return
            at = data.find(magic, at + 1)
    sys.exit("image.py: no ELF kernel found inside " + bzimage)


def module_order(modules_root, wanted):
    """The .ko files of `wanted` and everything they depend on, dependencies
    first, read from each module's own depends= field."""
    index = {}
    for folder, _, files in os.walk(os.path.join(modules_root, "kernel")):
        for f in files:
            if f.endswith(".ko"):
                index[f[:-3].replace("-", "_")] = os.path.join(folder, f)
    order = []

    def visit(name):
        if name in order:
            return
        if name not in index:
            sys.exit("image.py: module %s is not in the kernel package" % name)
        found = re.search(rb"\0depends=([^\0]*)\0", open(index[name], "rb").read())
        for dep in (found.group(1).split(b",") if found else []):
            if dep:
                visit(dep.decode().replace("-", "_"))
        order.append(name)

    for name in wanted:
        visit(name)
    return [(name, index[name]) for name in order]


class Cpio:
    """A newc archive, as the kernel unpacks an initramfs."""

    def __init__(self):
        self.out = io.BytesIO()
        self.ino = 1

    def _entry(self, name, mode, data=b""):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % v for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
        self.ino += 1
        self.out.write(header.encode() + name_bytes)
        self.out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-len(data) % 4))

    def folder(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def make_initrd(modules, init_script, out):
    cpio = Cpio()
    for folder in ("bin", "dev", "proc", "sys", "host", "modules"):
        cpio.folder(folder)
    cpio.file("bin/busybox", open(BUSYBOX, "rb").read(), 0o755)
    cpio.symlink("bin/sh", "busybox")
    cpio.file("init", open(init_script, "rb").read(), 0o755)
    for name, path in modules:
        cpio.file("modules/%s.ko" % name, open(path, "rb").read())
    cpio.file("modules/order", "".join(n + "\n" for n, _ in modules).encode())
    with gzip.open(out + ".part", "wb", compresslevel=1) as f:
        f.write(cpio.finish())
    os.rename(out + ".part", out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cache, init_script = sys.argv[1], sys.argv[2]
    if not os.access(BUSYBOX, os.X_OK):
        sys.exit("image.py: %s is missing: bash scripts/setup installs busybox-static" % BUSYBOX)
    package = kernel_package()
    folder = os.path.join(cache, package)
    deb = fetch_kernel(package, folder)
    version = package[len("linux-image-"):]
    vmlinux = os.path.join(folder, "vmlinux")
    initrd = os.path.join(folder, "initrd.gz")
    stamp = os.path.join(folder, "initrd.from")
    key = hashlib.sha256(open(init_script, "rb").read() + open(BUSYBOX, "rb").read() +
                         open(__file__, "rb").read()).hexdigest()
    fresh = os.path.exists(initrd) and os.path.exists(stamp) and open(stamp).read() == key
    if not os.path.exists(vmlinux) or not fresh:
        with tempfile.TemporaryDirectory(dir=folder) as root:
            run("dpkg-deb", "-x", deb, root)
            if not os.path.exists(vmlinux):
                extract_vmlinux(os.path.join(root, "boot", "vmlinuz-" + version), vmlinux)
            if not fresh:
                modules = module_order(os.path.join(root, "lib", "modules", version), MODULES)
                make_initrd(modules, init_script, initrd)
                with open(stamp, "w") as f:
                    f.write(key)
    print(folder)


if __name__ == "__main__":
    main()
