#!/usr/bin/env python3
"""The arguments of scripts/run-tests, scripts/demo and scripts/install-deps, in every order.

  script_arguments_check.py SCRIPTS_FOLDER

Each script is copied into a checkout of its own whose scripts/install-deps only leaves a mark
and fails: a call that gets past the arguments leaves the mark, and nothing is installed or
built. scripts/install-deps itself runs in a checkout of its own, with the commands it would
run (dpkg-query, javac, apt-get, sudo, su) first in PATH, each only leaving the mark and failing.
--help or -h alone prints the usage and exits 0; any other argument, beside --help in either
order too, is refused with exit status 2, the reason and the usage on stderr. Exits 0 or 1
(failures on stderr).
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
: > '%s'
exit 1
"""

# (script, its name in messages, arguments, exit status, first line of stderr or None)
CASES = []
for script, prefix in (("run-tests", "run-tests"), ("demo", "demo"), ("install-deps", "install-deps")):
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


# The commands scripts/install-deps runs past its arguments.
COMMANDS = ("dpkg-query", "javac", "apt-get", "sudo", "su")


def stub(path, mark):
    with open(path, "w") as f:
        f.write(STUB % mark)
    os.chmod(path, 0o755)


def checkout(scripts, root, mark):
    """scripts/ with run-tests, demo and a stub install-deps; install/scripts/ with the real
    install-deps and install/bin/ with stubs of the commands it runs. Every stub leaves `mark`."""
    os.mkdir(os.path.join(root, "scripts"))
    for name in ("run-tests", "demo", "as-owner.bash"):
        shutil.copy2(os.path.join(scripts, name), os.path.join(root, "scripts", name))
    stub(os.path.join(root, "scripts", "install-deps"), mark)
    for folder in ("scripts", "bin"):
        os.makedirs(os.path.join(root, "install", folder))
    shutil.copy2(os.path.join(scripts, "install-deps"), os.path.join(root, "install", "scripts", "install-deps"))
    for command in COMMANDS:
        stub(os.path.join(root, "install", "bin", command), mark)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    scripts = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        mark = os.path.join(root, "install-deps-ran")
        checkout(scripts, root, mark)
        env = dict(os.environ, PATH=os.path.join(root, "install", "bin") + os.pathsep + os.environ.get("PATH", ""))
        for script, prefix, args, status, reason in CASES:
            what = "%s %s" % (script, " ".join(args))
            top = os.path.join(root, "install") if script == "install-deps" else root
            r = subprocess.run([os.path.join(top, "scripts", script)] + args, cwd=top, capture_output=True,
                               text=True, timeout=60, env=env)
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
        # Without arguments it goes on, into the stubs.
        r = subprocess.run([os.path.join(root, "install", "scripts", "install-deps")], cwd=os.path.join(root, "install"),
                           capture_output=True, text=True, timeout=60, env=env)
        check(r.returncode == 1 and os.path.exists(mark),
              "install-deps: exit status %d and %s mark without arguments" % (r.returncode,
                                                                              "a" if os.path.exists(mark) else "no"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
