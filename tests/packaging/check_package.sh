#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the example against the
# installed package (not the source tree), runs it on a pseudo-terminal whose
# far side echoes, and checks the Debian package's contents.
set -euo pipefail
build=$1 source=$2 echo_run=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/comm32/component/Comm32.h"
test -f "$work/prefix/lib/pkgconfig/comm32.pc"
test ! -e "$work/prefix/include/comm32/platform/detail"
test ! -e "$work/prefix/include/comm32/component/Hooks.h"
test ! -e "$work/prefix/include/comm32/component/WorkerThreads.h"
test ! -e "$work/prefix/include/comm32/classlib/Threads.h"

cmake -S "$source/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
out=$("$echo_run" "$work/example/echo_line" {} "packaged hello")
echo "example printed: $out"
grep -q "packaged hello" <<<"$out"

# pkg-config finds the same library.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs comm32 | grep -q -- -lcomm32

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in usr/lib/libcomm32.a usr/include/comm32/component/Comm32.h usr/include/comm32/platform/Win32.h \
         usr/lib/cmake/Comm32/Comm32Config.cmake usr/lib/pkgconfig/comm32.pc usr/bin/commtest; do
    grep -q "$f" <<<"$contents" || { echo "missing from the package: $f"; exit 1; }
done
echo "package ok: $(basename "$deb")"
