#!/usr/bin/env python3
"""scripts/demo-run.py writes each line as it is made, also into a pipe.

  demo_output_check.py DEMO_RUN

Runs it on an empty build folder (so that each procedure fails at once, "not built") with its
standard output and error in one pipe: each procedure's line on stderr comes before the blank line
that ends the procedure on stdout, and the verdicts come last. Exits 0 or 1 (failures on stderr).
"""
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    # As a user's shell starts it: Python's own streams buffered as they are by default.
    env = dict(os.environ)
    env.pop("PYTHONUNBUFFERED", None)
    with tempfile.TemporaryDirectory() as build:
        r = subprocess.run([sys.executable, sys.argv[1], "--build", build, "--procedure", "20", "--procedure", "10",
                            "--program", build + "/none"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=60, env=env)
    lines = r.stdout.splitlines()
    shape = [line if line.startswith("demo: procedure") or not line else line.split(":")[0] for line in lines]
    shape = [line.split(": not built")[0] for line in shape]
    expected = ["demo: procedure 20", "", "demo: procedure 10", "", "Pictures of this run",
                "Procedure 20 (upload after card login)", "Procedure 10 (signing a report on the card)"]
    if r.returncode != 1 or shape != expected:
        print("FAILED: exit status %d, output in this order:\n%s" % (r.returncode, r.stdout), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
