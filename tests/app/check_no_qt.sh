#!/usr/bin/env bash
# Qt in the window's room only, as the build made it: none of the given static
# libraries (the other rooms of app/) calls into Qt, and none of the given
# programs (the suites of those rooms) needs a Qt library to run.
# Usage: check_no_qt.sh FILE... (each a .a library or a program)
set -euo pipefail
status=0
for file in "$@"; do
    clean=1
    [ -e "$file" ] || { echo "FAILED: no $file" >&2; status=1; continue; }
    # The symbols it takes from elsewhere, by their C++ names: Qt's classes
    # (QString::, QWidget:: ...), its namespace (Qt::) and its C functions (qt_...).
    qt_symbols=$(nm -C --undefined-only "$file" 2>/dev/null |
                     grep -E '(^|[^[:alnum:]_])(Q[A-Z][[:alnum:]_]*::|Qt::|qt_[[:alnum:]_]+)' || true)
    if [ -n "$qt_symbols" ]; then
        echo "FAILED: $file calls into Qt:" >&2
        head -n 20 <<<"$qt_symbols" | sed 's/^/  /' >&2
        clean=0
    fi
    if [[ "$file" != *.a ]]; then
        qt_libraries=$(readelf -d "$file" | grep -E 'NEEDED.*\[libQt' || true)
        if [ -n "$qt_libraries" ]; then
            echo "FAILED: $file needs Qt:" >&2
            sed 's/^/  /' <<<"$qt_libraries" >&2
            clean=0
        fi
    fi
    if ((clean)); then echo "no Qt: $file"; else status=1; fi
done
exit $status
