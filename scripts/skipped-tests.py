#!/usr/bin/env python3
"""Prints each skipped test of a ctest JUnit report with its reason, one line each.

    skipped-tests.py BUILD REPORT.xml

"BUILD: TEST: REASON". TEST is the test's ctest name without the comment that ctest keeps after a
parameterised case's name ("  # GetParam() = ..."): a name that `ctest -R` finds. The reason is
what the test said when it skipped: a GoogleTest case's GTEST_SKIP message, or the last line a
script printed before exiting with its skip code; a case name it begins with is left out.
"""
import re
import sys
import xml.etree.ElementTree as ET


def test_name(ctest_name):
    # gtest_discover_tests names a parameterised case "Suite.Test/case  # GetParam() = value".
    return re.sub(r"\s+#.*", "", ctest_name or "").strip()


def said(output):
    lines = [line.strip() for line in (output or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]") or following.startswith("[       OK ]"):
                    break
                if following:
                    message.append(following)
            if message:
                return " ".join(message)
    message = [line for line in lines if line and not line.startswith("[")]
    return message[-1] if message else ""


def reason(name, output):
    text = said(output)
    # A scenario's driver names its case ("full_disk: skipped (needs root)"); the test's name
    # already does.
    case = name.rsplit("/", 1)[-1].rsplit(".", 1)[-1]
    for prefix in (name + ":", case + ":"):
        if text.startswith(prefix):
            text = text[len(prefix):].strip()
            break
    wrapped = re.fullmatch(r"skipped\s*\((.*)\)", text, re.IGNORECASE | re.DOTALL)
    if wrapped:
        text = wrapped.group(1).strip()
    return text or "no reason given"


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
        name = test_name(case.get("name"))
        out = case.find("system-out")
        print("%s: %s: %s" % (build, name, reason(name, out.text if out is not None else "")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
