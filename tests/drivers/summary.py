#!/usr/bin/python3
"""Names every scenario the guest ran, with its result and time, from the
test program's JSON report, and ends with the closing line "N passed, M
failed". Exits 0 only when every scenario passed and at least one ran.

    summary.py REPORT.json
"""
import json
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        report = json.load(open(sys.argv[1]))
    except (OSError, ValueError) as e:
        print("drivers: no report from the guest (%s)" % e)
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    for suite in report.get("testsuites", []):
        for test in suite.get("testsuite", []):
            name = "%s.%s" % (test["classname"], test["name"])
            if test.get("result") == "SKIPPED" or test.get("status") == "NOTRUN":
                continue
            ok = not test.get("failures")
            passed += ok
            failed += not ok
            print("drivers: %-6s %s (%s)" % ("passed" if ok else "FAILED", name, test.get("time")))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
