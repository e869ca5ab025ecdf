#!/usr/bin/env bash
# The installed library and the Debian packages, as a user meets them:
# - `cmake --install` puts the public headers (exactly these, and no test hook),
#   the CMake package and a relocatable pkg-config file;
# - each installed header compiles alone, included first by a program;
# - every function the installed headers declare for their users is exported
#   from the shared library, which exports the public API only (no
#   platform::, detail or comm32_internal symbol);
# - the three .deb files pass lintian with no error, install with dpkg -i,
#   commtest runs from /usr/bin and echoes a line on its demo device, and the
#   example builds against the installed shared and static libraries and
#   talks to a pseudo-terminal whose far side echoes;
# - a program built against the installed headers runs unchanged on a library
#   rebuilt with a private field added to TComm32, whose size stays; the same
#   field in the class itself changes the size, and the program notices.
# The packages are removed again (dpkg --purge) however the check ends.
set -euo pipefail
build=$1 source=$2 echo_run=$3
work=$(mktemp -d)
packages=(commtest libcomm32-dev libcomm32-0)
installed=0
cleanup() {
    if ((installed)); then dpkg --purge "${packages[@]}" >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# ---- a plain install ------------------------------------------------------
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(cd "$work/prefix" && ls -d lib/*/pkgconfig | sed 's,/pkgconfig$,,')
public_headers=(platform/Export.h platform/Win32.h classlib/Classes.h classlib/SysUtils.h
                component/Comm32.h component/PortList.h component/PortMonitor.h)
for f in "$libdir/libcomm32.a" "$libdir/libcomm32.so" "$libdir/cmake/Comm32/Comm32Config.cmake" \
         share/man/man1/commtest.1.gz; do
    test -e "$work/prefix/$f" || fail "not installed: $f"
done
test ! -e "$work/prefix/share/doc" || fail "installed, but not for users: share/doc"
include="$work/prefix/include/comm32"
installed_headers=$(cd "$include" && find . -type f | sed 's,^\./,,' | sort)
[ "$installed_headers" = "$(printf '%s\n' "${public_headers[@]}" | sort)" ] ||
    fail "the installed headers are not the public ones:"$'\n'"$installed_headers"
# Test hooks stay inside.
hooks=$(grep -lE 'SetDebugOutputSink|PlatformLive|testseams|TestAccess|TestHooks|StartHook|StopWaitMs' \
            "${public_headers[@]/#/$include/}" || true)
[ -z "$hooks" ] || fail "test hooks in installed headers: $hooks"
# Nothing a program cannot call: the device calls need a device handle, which
# only the component holds, and the event and handle calls a handle that no
# installed call gives.
device_calls=$(grep -lE '\b(EscapeCommFunction|SetCommBreak|ClearCommBreak|GetCommModemStatus|CreateFileA|ReadFile|WriteFile|SetCommState|GetCommState|SetCommTimeouts|SetCommMask|WaitCommEvent|WaitCommModemChange|ClearCommError|PurgeComm|GetOverlappedResult|SetCommLowLatency|CreateEventA|SetEvent|CloseHandle|WaitForSingleObject|WaitForMultipleObjects|PostMessageA|PostThreadMessageA|LocalAlloc|LocalFree)\b' \
                   "${public_headers[@]/#/$include/}" || true)
[ -z "$device_calls" ] || fail "device calls with no way to a device handle in: $device_calls"
# Each header alone, as the first thing a program includes.
for h in "${public_headers[@]}"; do
    printf '#include "%s"\nint main() { return 0; }\n' "$h" |
        c++ -std=c++20 -Wall -Wextra -Werror -I"$include" -x c++ -c -o /dev/null - ||
        fail "$h does not compile alone"
done
echo "installed headers, each compiling alone: ${public_headers[*]}"
soname=$(readelf -d "$work/prefix/$libdir/libcomm32.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libcomm32.so.0 ] || fail "SONAME is '$soname', not libcomm32.so.0"
# The pkg-config file finds the prefix from its own place.
pc=$(PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config --cflags --libs comm32)
grep -q -- "-I$work/prefix/$libdir/pkgconfig/.*include/comm32" <<<"$pc" || fail "pkg-config: $pc"
grep -q -- -lcomm32 <<<"$pc" || fail "pkg-config: $pc"

# ---- what the shared library exports --------------------------------------
exported_symbols=$(nm -D --defined-only "$work/prefix/$libdir/libcomm32.so" | awk '{print $3}' | sort -u)
exported=$(c++filt <<<"$exported_symbols")
internal=$(grep -E '(^|[^[:alnum:]_])(platform::|detail::|comm32_internal)' <<<"$exported" || true)
[ -z "$internal" ] || fail "internals exported from libcomm32.so:"$'\n'"$internal"
# Every function the installed headers declare for a program to call is there.
declared=$(python3 "$source/tests/packaging/declared_functions.py" "$include" "${public_headers[@]}") ||
    fail "the installed headers' declarations could not be read"
missing=$(while IFS=$'\t' read -r symbol header; do
    grep -qxF "$symbol" <<<"$exported_symbols" || echo "  $header: $(c++filt "$symbol")"
done <<<"$declared")
[ -z "$missing" ] || fail "declared in installed headers but not exported:"$'\n'"$missing"
# Of the platform, a program is offered the calls it can make with no handle
# of its own: the message pump and the last error.
win32_calls=$(awk -F'\t' '$2 == "platform/Win32.h" {print $1}' <<<"$declared" | c++filt | sed 's/(.*//' |
                  sort | xargs)
[ "$win32_calls" = "DispatchMessageA GetLastError GetQueueWakeupFd MsgWaitForMultipleObjects PeekMessageA TranslateMessage" ] ||
    fail "platform/Win32.h declares other calls than the message pump and the last error: $win32_calls"
echo "declared and exported, every one: $(wc -l <<<"$declared") functions"
sed 's/^/  /' <<<"$(cut -f1 <<<"$declared" | c++filt)"
# The namespaces (or classes) of what is exported, for the log.
echo "exported, by namespace or class: $(sed -E \
    's/^(typeinfo name|typeinfo|vtable|VTT) for (.*)/\2::/; s/^guard variable for //; s/[(<].*//;
     /::/!s/.*/(global)/; s/::.*//' \
    <<<"$exported" | sort | uniq -c | xargs)"

# ---- a private field added after a program was built ---------------------
# A program built against the installed headers runs unchanged on a library
# rebuilt with one more private field in TComm32 and in TPortMonitor: the
# field goes into each component's private state, behind its one pointer, so
# the classes' sizes that the program compiled in stay. The control puts the
# same field into TComm32 itself, where it changes that size: the program
# must then notice.
consumer="$work/layout_consumer"
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046 # pkg-config's flags are words
c++ -Wall -Wextra -Werror $(pkg-config --cflags comm32) -o "$consumer" \
    "$source/tests/packaging/layout_consumer.cpp" $(pkg-config --libs comm32) ||
    fail "layout_consumer does not build against the installed headers"
# Runs the program on the library in $1 (checked to be the one it loads).
run_consumer() {
    local loaded
    loaded=$(LD_LIBRARY_PATH="$1" ldd "$consumer" | sed -n 's/.*libcomm32\.so\.0 => \([^ ]*\).*/\1/p')
    [ "$(dirname "$loaded")" = "$1" ] || fail "layout_consumer loads '$loaded', not the library in $1"
    LD_LIBRARY_PATH="$1" "$echo_run" "$consumer" {} >"$work/consumer.out" 2>&1
}
consumer_size() { sed -n "s/^sizeof(${1:-TComm32}) //p" "$work/consumer.out"; }
# sizeof(TComm32) (or of the class in $2, declared in the header $3) as the
# headers of the source tree in $1 make it.
library_size() {
    local class=${2:-TComm32} header=${3:-component/Comm32.h}
    printf '#include <cstdio>\n#include "%s"\nint main() { std::printf("%%zu\\n", sizeof(%s)); }\n' \
        "$header" "$class" |
        c++ -std=c++20 -I"$1" -x c++ -o "$work/size_probe" - && "$work/size_probe"
}
run_consumer "$work/prefix/$libdir" || fail "layout_consumer on the installed library: $(cat "$work/consumer.out")"
built_size=$(consumer_size)
built_monitor_size=$(consumer_size TPortMonitor)

grown_src="$work/grown-src" grown_build="$work/grown-build"
mkdir "$grown_src"
tar -C "$source" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$grown_src" -xf -
field='std::string FGrownField = "a private field added after the program was built";'
state="$grown_src/component/Comm32State.h"
grep -q '^struct COMM32_LOCAL TComm32::TState {$' "$state" || fail "TComm32 has no private state to grow"
sed -i "/^struct COMM32_LOCAL TComm32::TState {\$/a\\    $field" "$state"
monitor_state="$grown_src/component/PortMonitorState.h"
grep -q '^struct COMM32_LOCAL TPortMonitor::TState {$' "$monitor_state" ||
    fail "TPortMonitor has no private state to grow"
sed -i "/^struct COMM32_LOCAL TPortMonitor::TState {\$/a\\    $field" "$monitor_state"
if ! { cmake -S "$grown_src" -B "$grown_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
             -DCOMM32_BUILD_APP=OFF -DCOMM32_BUILD_TESTS=OFF &&
         cmake --build "$grown_build" --target comm32_shared; } >"$work/grown.log" 2>&1; then
    cat "$work/grown.log"
    fail "the library with a private field added does not build"
fi
grown_size=$(library_size "$grown_src") || fail "sizeof(TComm32) of the grown library"
[ "$grown_size" = "$built_size" ] ||
    fail "a private field changed sizeof(TComm32): $built_size bytes in the program, $grown_size in the library"
grown_monitor_size=$(library_size "$grown_src" TPortMonitor component/PortMonitor.h) ||
    fail "sizeof(TPortMonitor) of the grown library"
[ "$grown_monitor_size" = "$built_monitor_size" ] ||
    fail "a private field changed sizeof(TPortMonitor): $built_monitor_size bytes in the program, $grown_monitor_size in the library"
run_consumer "$grown_build" ||
    fail "layout_consumer, built before a private field was added, on the new library: $(cat "$work/consumer.out")"
echo "a private field added: sizeof(TComm32) stays $built_size bytes and sizeof(TPortMonitor) $built_monitor_size, and a program built before runs on the new library"

# The control: the same field in the class, as it would be without the
# private state. Both checks above must catch it.
header="$grown_src/component/Comm32.h"
[ "$(grep -c '^  private:$' "$header")" = 1 ] || fail "Comm32.h: not one private section"
sed -i "/^  private:\$/a\\    $field" "$header"
cmake --build "$grown_build" --target comm32_shared >>"$work/grown.log" 2>&1 ||
    { cat "$work/grown.log"; fail "the library with a field added to the class does not build"; }
control_size=$(library_size "$grown_src") || fail "sizeof(TComm32) of the control"
[ "$control_size" != "$built_size" ] || fail "the control: a field in the class left sizeof(TComm32) at $built_size"
! run_consumer "$grown_build" ||
    fail "the control: a program built before ran unharmed on a library whose class grew: $(cat "$work/consumer.out")"
echo "the control, the field in the class: sizeof(TComm32) $built_size -> $control_size, and the program fails:" \
     "$(grep -m1 -E 'FAILED|Segmentation|Abort' "$work/consumer.out" || tail -n1 "$work/consumer.out")"

# ---- the Debian packages --------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    fail "cpack"
}
debs=("$work"/deb/*.deb)
for p in "${packages[@]}"; do
    ls "$work/deb/${p}_"*.deb >/dev/null 2>&1 || fail "no package $p among: ${debs[*]##*/}"
done
echo "packages: ${debs[*]##*/}"
lintian_out=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 || true)
echo "lintian:"
sed 's/^/  /' <<<"${lintian_out:-(nothing)}"
! grep -q '^E:' <<<"$lintian_out" || fail "lintian reports errors"

runtime_files=$(dpkg-deb -c "$work/deb/libcomm32-0_"*.deb)
grep -q "usr/lib/$(gcc -print-multiarch)/libcomm32.so.0 " <<<"$runtime_files" ||
    fail "libcomm32-0 has no libcomm32.so.0 in the multiarch directory"
commtest_depends=$(dpkg-deb -f "$work/deb/commtest_"*.deb Depends)
grep -q libc6 <<<"$commtest_depends" || fail "commtest's dependencies are not computed from its binary"

# Installed on this machine: one such check at a time (another build's test
# may run at once), and the package database may be busy with apt for a while.
exec 9>/tmp/comm32-packaging.lock
flock -w 600 9 || fail "another packaging check holds the lock"
for attempt in $(seq 60); do
    installed=1
    dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 && break
    grep -q 'lock' "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    ((attempt < 60)) || fail "the package database stayed locked"
    sleep 5  # the lock belongs to another program, which cannot signal us
done

# commtest from its installed place, on its demo device: a line typed is echoed.
commtest=$(command -v commtest)
[ "$commtest" = /usr/bin/commtest ] || fail "commtest is at '$commtest'"
coproc COMMTEST { exec /usr/bin/commtest --console --demo 2>"$work/commtest.err"; }
printf 'packaged hello\n' >&"${COMMTEST[1]}"
echoed=0
while IFS= read -r -t 60 line <&"${COMMTEST[0]}"; do
    if [[ $line == "packaged hello"* ]]; then
        echoed=1
        break
    fi
done
exec {COMMTEST[1]}>&-
wait "$COMMTEST_PID" || fail "commtest --console --demo exited with $?: $(cat "$work/commtest.err")"
((echoed)) || fail "commtest --console --demo did not echo: $(cat "$work/commtest.err")"
echo "commtest echoed the line"

# The example, against the installed packages: shared, then static.
for variant in shared static; do
    dir="$work/example-$variant"
    if [ $variant = shared ]; then shared=ON expected=1; else shared=OFF expected=0; fi
    cmake -S "$source/examples" -B "$dir" -G Ninja -DBUILD_SHARED_LIBS=$shared >/dev/null
    cmake --build "$dir" >/dev/null
    needs=$(readelf -d "$dir/echo_line" | grep -c 'NEEDED.*libcomm32\.so\.0' || true)
    [ "$needs" = "$expected" ] || fail "echo_line ($variant) NEEDs libcomm32.so.0 $needs times"
    out=$("$echo_run" "$dir/echo_line" {} "packaged $variant hello")
    grep -q "packaged $variant hello" <<<"$out" || fail "echo_line ($variant) printed: $out"
    echo "example ($variant) echoed the line"
done
echo "package ok"
