#!/bin/sh
# The guest's first process: mounts what a Linux system needs, loads the
# modules of the USB serial adapter and the shared folders, then runs the
# command named on the kernel's command line inside this machine's own root
# (shared read-only from the host), and powers off. Its exit status is the
# last line on the console.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
    insmod "/modules/$module.ko" || echo "guest: cannot load $module"
done </modules/order
# The loopback, for servers the tests start on it (ser2net). Its second
# address is for resolvers that give only the families the machine has an
# address of (AI_ADDRCONFIG, as ser2net asks): 127.0.0.1 does not count.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

arg() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" </proc/cmdline; }
run=$(arg comm32.run)
out=$(arg comm32.out)
keep=$(arg comm32.keep)

status=1
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000 host /host; then
    mount -t proc proc /host/proc
    mount -t sysfs sysfs /host/sys
    mount -t devtmpfs devtmpfs /host/dev
    mkdir -p /host/dev/pts
    mount -t devpts -o ptmxmode=666 devpts /host/dev/pts
    # The host's /tmp and /run stay reachable here, for what must show
    # through the guest's own (a checkout or a build below them).
    mkdir -p /orig
    mount -o bind /host /orig
    mount -t tmpfs tmpfs /host/tmp
    mount -t tmpfs tmpfs /host/run
    # Where serial programs (ser2net) take a device's lock, as on any system.
    mkdir -p -m 1777 /host/run/lock
    for dir in $(echo "$keep" | tr , ' '); do
        case $dir in
        /tmp/?* | /run/?*)
            mkdir -p "/host$dir" && mount -o bind "/orig$dir" "/host$dir" ||
                echo "guest: cannot keep $dir"
            ;;
        esac
    done
    mkdir -p /host/tmp/out
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out /host/tmp/out
    # Console lines and the program's own output keep their order.
    chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp TMPDIR=/tmp \
        COMM32_GUEST=1 /bin/sh -c "cd /tmp && $run"
    status=$?
else
    echo "guest: cannot mount the host's root"
fi
echo "guest: exit status $status"
sync
poweroff -f
