#!/usr/bin/env python3
"""Prints each skipped test of a ctest JUnit report with its reason, one line each.

    skipped-tests.py BUILD REPORT.xml

"BUILD: TEST: REASON". The reason is what the test said when it skipped: a GoogleTest case's
GTEST_SKIP message, or the last line a script printed before exiting with its skip code.
"""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = [line.strip() for line in (output or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]") or following.startswith("[       OK ]"):
                    break
                if following:
                    said.append(following)
            if said:
                return " ".join(said)
    said = [line for line in lines if line and not line.startswith("[")]
    return said[-1] if said else "no reason given"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    build, report = sys.argv[1], sys.argv[2]
    try:
        root = ET.parse(report).getroot()
    except (OSError, ET.ParseError) as e:
        print("%s: no list of skipped tests (%s)" % (build, e))
        return 1
    for case in root.iter("testcase"):
        if case.find("skipped") is None:
            continue
        out = case.find("system-out")
        print("%s: %s: %s" % (build, case.get("name"), reason(out.text if out is not None else "")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
