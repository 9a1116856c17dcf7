#!/usr/bin/env python3
"""scripts/skipped-tests.py on ctest JUnit reports, as run-tests calls it.

  skipped_tests_check.py SKIPPED_TESTS_SCRIPT

A report holding GoogleTest skips (a plain case, parameterised cases named as gtest_discover_tests
names them, a driver's message that names its case), a script's skip code, and tests that passed
or failed: each skipped test is listed once, under the name ctest -R finds, with its reason; no
other test is. A report that cannot be read, and a wrong call, say so. Exits 0 or 1 (failures on
stderr).
"""
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape, quoteattr

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def gtest_output(name, skip_lines):
    """What a gtest_discover_tests case prints when it skips, as ctest keeps it."""
    suite = name.split(".")[0]
    body = "\n".join(skip_lines)
    return (f"Running main() from ./googletest/src/gtest_main.cc\n"
            f"Note: Google Test filter = {name}\n"
            f"[==========] Running 1 test from 1 test suite.\n"
            f"[----------] 1 test from {suite}\n"
            f"[ RUN      ] {name}\n"
            f"/src/tests/Some/Test.cpp:23: Skipped\n"
            f"{body}\n"
            f"[  SKIPPED ] {name} (0 ms)\n"
            f"[==========] 1 test from 1 test suite ran. (0 ms total)\n"
            f"[  PASSED  ] 0 tests.\n"
            f"[  SKIPPED ] 1 test, listed below:\n"
            f"[  SKIPPED ] {name}\n")


def case(ctest_name, status, output, skipped_message="SKIP_REGULAR_EXPRESSION_MATCHED"):
    inner = ""
    if status == "notrun":
        inner += f"\t\t<skipped message={quoteattr(skipped_message)}/>\n"
    elif status == "fail":
        inner += "\t\t<failure message=\"\"/>\n"
    if output is not None:
        inner += f"\t\t<system-out>{escape(output)}</system-out>\n"
    return (f"\t<testcase name={quoteattr(ctest_name)} classname={quoteattr(ctest_name)} time=\"0.01\""
            f" status=\"{status}\">\n{inner}\t</testcase>\n")


# (ctest name, status, output, skip message of ctest, the line expected; None: not listed)
CASES = [
    ("Settings.SecretsOwnedByAnotherUser", "notrun",
     gtest_output("Settings.SecretsOwnedByAnotherUser", ["needs root to give a file away"]), None,
     "main: Settings.SecretsOwnedByAnotherUser: needs root to give a file away"),
    # The value printed after the name, quoted as a const char* prints.
    ('Quellbrook/BoundsTest.Scenario/view_beyond_free_space  # GetParam() = "view_beyond_free_space"', "notrun",
     gtest_output("Quellbrook/BoundsTest.Scenario/view_beyond_free_space", ["mounting a tmpfs needs root"]), None,
     "main: Quellbrook/BoundsTest.Scenario/view_beyond_free_space: mounting a tmpfs needs root"),
    # A driver's message that begins with its case's name.
    ("Quellbrook/HostDriverTest.Scenario/full_disk  # GetParam() = quellbrook_driver.py full_disk", "notrun",
     gtest_output("Quellbrook/HostDriverTest.Scenario/full_disk", ["full_disk: skipped (needs root and unshare)", ""]),
     None, "main: Quellbrook/HostDriverTest.Scenario/full_disk: needs root and unshare"),
    # A message of two lines; a value holding spaces and quotes.
    ("Rows/Conversion.Case/4  # GetParam() = (1, \"a b\")", "notrun",
     gtest_output("Rows/Conversion.Case/4", ["no German locale:", "localedef failed"]), None,
     "main: Rows/Conversion.Case/4: no German locale: localedef failed"),
    # A script's skip code: its last line says why.
    ("PackageInstalledTree", "notrun", "-- building the package\nneeds root and unshare (a private mount)\n",
     "SKIP_RETURN_CODE=77", "main: PackageInstalledTree: needs root and unshare (a private mount)"),
    ("Quiet.Skip", "notrun", None, "SKIP_RETURN_CODE=77", "main: Quiet.Skip: no reason given"),
    ("Rows/Passing.Case/ok  # GetParam() = ok", "run",
     "[ RUN      ] Rows/Passing.Case/ok\n[       OK ] Rows/Passing.Case/ok (1 ms)\n", None, None),
    ("CardFace.Failing", "fail", "[ RUN      ] CardFace.Failing\nskipped nothing\n[  FAILED  ] CardFace.Failing\n",
     None, None),
]


def run(script, *args):
    return subprocess.run([sys.executable, script, *args], capture_output=True, text=True, timeout=60)


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.xml")
        with open(report, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)" tests="%d">\n' % len(CASES))
            for name, status, output, message, _ in CASES:
                f.write(case(name, status, output, message or "SKIP_REGULAR_EXPRESSION_MATCHED"))
            f.write("</testsuite>\n")
        r = run(script, "main", report)
        check(r.returncode == 0, "a report: exit status %d (%s)" % (r.returncode, r.stderr))
        expected = [line for *_, line in CASES if line]
        lines = r.stdout.splitlines()
        check(lines == expected, "a report lists\n  %s\nnot\n  %s" % ("\n  ".join(lines), "\n  ".join(expected)))

        # A run cut short leaves a report ctest did not finish.
        cut = os.path.join(tmp, "cut.xml")
        with open(report, encoding="utf-8") as f, open(cut, "w", encoding="utf-8") as g:
            g.write(f.read()[:400])
        for path, what in ((cut, "a cut report"), (os.path.join(tmp, "missing.xml"), "no report")):
            r = run(script, "ASan", path)
            check(r.returncode == 1, "%s: exit status %d" % (what, r.returncode))
            check(r.stdout.startswith("ASan: no list of skipped tests (") and r.stdout.count("\n") == 1,
                  "%s says: %r" % (what, r.stdout))

    r = run(script, "main")
    check(r.returncode == 2 and r.stdout == "" and "BUILD REPORT.xml" in r.stderr,
          "one argument: status %d, %r %r" % (r.returncode, r.stdout, r.stderr))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
