#!/usr/bin/env python3
"""Launcher peer for Torvane: writes the request into the shared suite, starts Torvane headless
with scripted alert answers, optionally asks for a forced termination, waits (bounded) and prints
what came back as JSON on stdout.

  torvane_launcher.py --program PATH --config-home DIR [--request JSON] [--answers 1000,1001]
                      [--wait-page NAME] [--force none|self|other-then-self|signal] [--timeout S]
                      [--screens JSON] [--show]

--request is a JSON list of [key, value] pairs written as "SendData" (omit it for no request).
--force signal ends the run with SIGTERM instead of a forced termination, leaving the result as is.
--suite-file FILE puts a copy of FILE in the suite's place instead of the request; --suite-link
TARGET puts a symbolic link there ("fifo" makes a named pipe in the config folder to link to).
The output's "aside" lists the suite files Torvane moved aside.
--screens is a JSON list of {"screen": class, "steps": [...]} that Torvane runs on its screens
(type into named fields, choose list entries, press named buttons); it goes to Torvane in a file
of mode 0600 that is removed when the run ends, and is never printed.
Torvane gets this peer's environment.
The suite is "<config-home>/group.jp.norvo.torvane.plist"; every change holds an exclusive flock
of "<suite>.lock" and removes that file before it lets go, as Torvane does.
"""
import argparse
import json
import os
import plistlib
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from suite_peer import transaction as update_suite  # noqa: E402

SUITE = "group.jp.norvo.torvane.plist"


def read_suite(path):
    # No lock: every change replaces the file whole.
    if not os.path.isfile(path):  # never waits on a pipe left in its place
        return {}
    with open(path, "rb") as f:
        return plistlib.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--wait-file")  # after the page, wait until this file holds something
    ap.add_argument("--config-home", required=True)
    ap.add_argument("--request")
    ap.add_argument("--answers", default="")
    ap.add_argument("--wait-page")
    ap.add_argument("--show", action="store_true", help="a real window on the display (default: offscreen)")
    ap.add_argument("--no-display", action="store_true", help="no display and no offscreen platform")
    ap.add_argument("--force", default="none", choices=["none", "self", "other-then-self", "signal"])
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--suite-file")
    ap.add_argument("--suite-link")
    ap.add_argument("--screens")
    args = ap.parse_args()

    suite = os.path.join(args.config_home, SUITE)
    request = json.loads(args.request) if args.request is not None else None

    def prepare(d):
        d.pop("ReceiveData", None)
        d["resProcessID"] = "launcher"
        if request is not None:
            d["SendData"] = request
        if args.force == "other-then-self":
            d["forceTerminateAPP_flg"] = True
            d["forceTerminateAPP_processID"] = str(os.getpid())  # not Torvane's
    update_suite(suite, prepare)
    if args.suite_file or args.suite_link:
        os.unlink(suite)
        if args.suite_file:
            with open(args.suite_file, "rb") as src, open(suite, "wb") as dst:
                dst.write(src.read())
        else:
            target = args.suite_link
            if target == "fifo":
                target = os.path.join(args.config_home, "fifo")
                os.mkfifo(target, 0o600)
            os.symlink(target, suite)

    script = os.path.join(args.config_home, "alert-answers")
    with open(script, "w") as f:
        f.write("\n".join(a for a in args.answers.split(",") if a))

    env = dict(os.environ)
    if args.no_display:
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
    elif not args.show:
        env["QT_QPA_PLATFORM"] = "offscreen"
    env["XDG_CONFIG_HOME"] = args.config_home
    env["TORVANE_ALERT_SCRIPT"] = script
    screens = None
    if args.screens is not None:
        screens = os.path.join(args.config_home, "screen-script")
        fd = os.open(screens, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(args.screens)
        env["TORVANE_SCREEN_SCRIPT"] = screens
    proc = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    pages = []
    seen = threading.Event()

    def read_stderr():
        for raw in proc.stderr:
            line = raw.decode("utf-8", "replace")
            m = re.search(r"\] page (\S+)", line)
            if m:
                pages.append(m.group(1))
                if args.wait_page and m.group(1) == args.wait_page:
                    seen.set()
            sys.stderr.write(line)

    reader = threading.Thread(target=read_stderr, daemon=True)
    reader.start()
    deadline = time.monotonic() + args.timeout
    result = {"pages": pages}
    try:
        if args.wait_page:
            if not seen.wait(timeout=max(0.0, deadline - time.monotonic())):
                result["error"] = "page %s not shown" % args.wait_page
                raise TimeoutError
        if args.wait_file:
            while not (os.path.exists(args.wait_file) and os.path.getsize(args.wait_file) > 0):
                if time.monotonic() >= deadline:
                    result["error"] = "nothing in %s" % args.wait_file
                    raise TimeoutError
                time.sleep(0.02)
        if args.force == "other-then-self":
            # Two checks of the timer pass with another process's id: Torvane must go on running.
            try:
                proc.wait(timeout=2.5)
                result["ended_early"] = True
            except subprocess.TimeoutExpired:
                result["ended_early"] = False
        if args.force in ("self", "other-then-self"):
            def force(d):
                d["forceTerminateAPP_flg"] = True
                d["forceTerminateAPP_processID"] = str(proc.pid)
            update_suite(suite, force)
        elif args.force == "signal":
            proc.terminate()
        proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        result["exit"] = proc.returncode
    except (TimeoutError, subprocess.TimeoutExpired):
        result.setdefault("error", "Torvane did not end")
        proc.kill()
        proc.wait(timeout=10)
        result["exit"] = None
    reader.join(timeout=5)
    if screens is not None:
        os.unlink(screens)

    data = read_suite(suite)
    result["suite_keys"] = sorted(data.keys())
    result["ReceiveData"] = data.get("ReceiveData")
    presented = script + ".presented"
    alerts = []
    if os.path.exists(presented):
        with open(presented, "rb") as f:
            alerts = plistlib.load(f)
    result["alerts"] = alerts
    st = os.lstat(suite)
    result["suite_mode"] = st.st_mode & 0o777
    result["aside"] = sorted(n for n in os.listdir(args.config_home) if n.startswith(SUITE + ".unreadable-"))
    json.dump(result, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
