#!/usr/bin/env python3
"""The arguments of scripts/run-tests and scripts/demo, in every order.

  script_arguments_check.py SCRIPTS_FOLDER

Each script is copied into a checkout of its own whose scripts/install-deps only leaves a mark
and fails: a call that gets past the arguments leaves the mark, and nothing is installed or
built. --help or -h alone prints the usage and exits 0; any other argument, beside --help in
either order too, is refused with exit status 2, the reason and the usage on stderr. Exits 0 or
1 (failures on stderr).
"""
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


STUB = """#!/bin/sh
: > "$(dirname "$0")/../install-deps-ran"
exit 1
"""

# (script, its name in messages, arguments, exit status, first line of stderr or None)
CASES = []
for script, prefix in (("run-tests", "run-tests"), ("demo", "demo")):
    CASES += [
        (script, prefix, ["--help"], 0, None),
        (script, prefix, ["-h"], 0, None),
        (script, prefix, ["--help", "extra"], 2, prefix + ": unknown argument extra"),
        (script, prefix, ["extra", "--help"], 2, prefix + ": unknown argument extra"),
        (script, prefix, ["-h", "extra"], 2, prefix + ": unknown argument extra"),
        (script, prefix, ["extra", "-h"], 2, prefix + ": unknown argument extra"),
        (script, prefix, ["--help", "--help"], 2, prefix + ": --help takes no other argument"),
        (script, prefix, ["-h", "--help"], 2, prefix + ": -h takes no other argument"),
        (script, prefix, ["extra"], 2, prefix + ": unknown argument extra"),
        (script, prefix, ["--", "--help"], 2, prefix + ": unknown argument --"),
    ]
CASES += [
    ("demo", "demo", ["20", "--help"], 2, "demo: --help takes no other argument"),
    ("demo", "demo", ["--help", "20"], 2, "demo: --help takes no other argument"),
    ("demo", "demo", ["10", "-h", "30"], 2, "demo: -h takes no other argument"),
    ("demo", "demo", ["20", "40"], 2, "demo: unknown argument 40"),
]


def checkout(scripts, root):
    os.mkdir(os.path.join(root, "scripts"))
    for name in ("run-tests", "demo", "as-owner.bash"):
        shutil.copy2(os.path.join(scripts, name), os.path.join(root, "scripts", name))
    stub = os.path.join(root, "scripts", "install-deps")
    with open(stub, "w") as f:
        f.write(STUB)
    os.chmod(stub, 0o755)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    scripts = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        checkout(scripts, root)
        mark = os.path.join(root, "install-deps-ran")
        for script, prefix, args, status, reason in CASES:
            what = "%s %s" % (script, " ".join(args))
            r = subprocess.run([os.path.join(root, "scripts", script)] + args, cwd=root, capture_output=True,
                               text=True, timeout=60)
            usage = "usage: scripts/" + script
            check(r.returncode == status, "%s: exit status %d, not %d" % (what, r.returncode, status))
            check(not os.path.exists(mark), "%s: went on past its arguments" % what)
            if reason is None:
                check(r.stdout.startswith(usage), "%s: no usage on stdout: %r" % (what, r.stdout[:200]))
                check(r.stderr == "", "%s: stderr %r" % (what, r.stderr[:200]))
            else:
                lines = r.stderr.splitlines()
                check(lines[:1] == [reason], "%s: stderr begins %r, not %r" % (what, lines[:1], reason))
                check(usage in r.stderr, "%s: no usage on stderr" % what)
                check(r.stdout == "", "%s: stdout %r" % (what, r.stdout[:200]))
            if os.path.exists(mark):
                os.remove(mark)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
