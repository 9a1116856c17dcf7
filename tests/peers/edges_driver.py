#!/usr/bin/env python3
"""A page at the edges of the host: its tab closing while the host's reading is paused, its
EndProcess just before its tab closes, refused messages answered under their names.

  edges_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py with the real host and Harlune. Every wait
follows an event, bounded. Exits 0 when every check holds; 1 with the reason on stderr.
"""
import fcntl
import json
import os
import re
import struct
import sys
import termios
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import FAILURE, check  # noqa: E402

PAGE = "http://127.0.0.1/test"
# The host's bound on the messages waiting to run (past it, it stops reading).
MAX_WAITING = 4096
# The host's cap on a message from the browser.
MAX_INCOMING = 64 << 20
# The most values and keys a message may hold.
MAX_VALUES = 1 << 18


def message(name, user_info):
    """The frame of a page message."""
    body = json.dumps({"name": name, "userInfo": user_info, "page": PAGE}).encode()
    return struct.pack("=I", len(body)) + body


def paused_close(host):
    """uid m's FileDialog waits in its panel, 4,595 more of m follow (the host reads 4,097 of them
    and pauses, the rest wait in the pipe), then the tab closes: the close is seen at once, every
    message is answered as failed, none after the first is handed to Harlune, no panel but the
    first is shown, and the first's late answer writes nothing."""
    q.start(host)
    before = host.panels()
    host.send("FileDialog", {"uid": "m"})
    q.wait_until(lambda: host.panels() == before + 1, "panel shown")
    frame = message("FileDialog", {"uid": "m"})
    # The host takes 4,096 waiting messages and the one it holds; the rest, as many as the pipe
    # holds (498 in 64 KiB), wait in the pipe, so that the writes end.
    room = fcntl.fcntl(host.proc.stdin.fileno(), getattr(fcntl, "F_GETPIPE_SZ", 1032))
    more = MAX_WAITING + 1 + min(498, room // len(frame) - 1)
    data = frame * more
    written = threading.Event()

    def write():
        host.proc.stdin.write(data)
        host.proc.stdin.flush()
        written.set()

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    q.wait_until(lambda: written.is_set() and "input paused" in host.log(), "the host paused with the pipe filled")
    unread = struct.unpack("i", fcntl.ioctl(host.proc.stdin.fileno(), termios.FIONREAD, b"\0" * 4))[0]
    check(unread == len(frame) * (more - MAX_WAITING - 1), "%d bytes left in the pipe" % unread)
    host.proc.stdin.close()
    for i in range(more + 1):
        try:
            host.expect("RecvFileDialog", FAILURE, timeout=30)
        except q.Failed as e:
            raise q.Failed("answer %d of %d after the close: %s" % (i + 1, more + 1, e))
    check(host.proc.wait(q.left()) == 0, "host exit status")
    log = host.log()
    check(log.count("took the URL") + log.count("Harlune started") == 2, "a closed tab's request reached Harlune")
    check(log.count("message not run (FileDialog)") == more, "%d messages refused of %d"
          % (log.count("message not run (FileDialog)"), more))
    # The host has ended: the first panel's answer is the last thing Harlune can do for m.
    host.answer_panel(q.a_file(host, "late.csv"))
    q.wait_until(lambda: "「FileDialog」request no longer current: nothing written" in host.log(), "late answer dropped")
    check(host.panels() == before + 1, "%d panels after the close" % (host.panels() - before - 1))
    check(host.store("m") == {}, "store of m: %r" % host.store("m"))


def end_then_close(host):
    """A page sends EndProcess and its tab closes at once, 24 times: each time Harlune ends and the
    uid folder goes, without a failed removal."""
    tries = 24
    for i in range(tries):
        h = host if i == 0 else q.Host(host.program, host.tmp, "try%d" % i)
        try:
            q.start(h, "u1")
            pids = h.harlune_pids()
            check(len(pids) == 1, "try %d: Harlune started %d times" % (i, len(pids)))
            h.send("EndProcess", {"uid": "u1"})
            h.proc.stdin.close()
            check(h.proc.wait(q.left()) == 0, "try %d: host exit status" % i)
            try:
                q.wait_until(lambda: not q.alive(pids[0]), "Harlune ended", timeout=30)
            except q.Failed:
                raise q.Failed("try %d: Harlune still runs after its page's EndProcess" % i)
            if os.path.exists(h.uid_folder("u1")):
                raise q.Failed("try %d: the uid folder was left: %r" % (i, os.listdir(h.uid_folder("u1"))))
            check("終了処理に失敗" not in h.log(), "try %d: the removal failed" % i)
            check("message not run" not in h.log(), "try %d: a message was not run" % i)
        finally:
            h.stop()


def end_behind_panel(host):
    """The tab sends a FileDialog, which opens its panel, then another FileDialog and EndProcess,
    and closes: the open panel's request and the waiting FileDialog are answered as failed, the
    waiting one never runs, and EndProcess still does: the uid folder goes, and Harlune ends once
    its panel is answered, without a second panel or a grant."""
    q.start(host)
    harlune = host.harlune_pids()[0]
    before = host.panels()
    host.send("FileDialog", {"uid": "u1"})
    q.wait_until(lambda: host.panels() == before + 1, "panel shown")
    host.send("FileDialog", {"uid": "u1"})
    host.send("EndProcess", {"uid": "u1"})
    host.proc.stdin.close()
    for _ in range(2):
        host.expect("RecvFileDialog", FAILURE)
    check(host.proc.wait(q.left()) == 0, "host exit status")
    log = host.log()
    check(log.count("message not run (FileDialog)") == 1 and "message not run (EndProcess)" not in log,
          "what was not run: %r" % re.findall(r"message not run \(\w+\)", log))
    check(not os.path.exists(host.uid_folder("u1")), "the uid folder was left")
    host.answer_panel(q.a_file(host, "late.csv"))
    q.wait_until(lambda: not q.alive(harlune), "Harlune ended")
    check(host.panels() == before + 1, "%d panels after the close" % (host.panels() - before - 1))
    check(not os.path.exists(host.uid_folder("u1")), "the uid folder was made again")


def refused_under_their_names(host):
    """Messages refused before they are decoded are answered under their names, wherever the name
    stands: more values and keys than the host decodes, a message above the host's cap (read
    through, the next one follows). Only a message whose name cannot be read at all goes under
    "Recv"; exactly as many values as are decoded runs."""
    q.start(host)

    def values(name, count, name_last=False):
        """A message of `name` holding `count` values and keys in all."""
        head = {"uid": "u0", "iTData": "<IT/>"}
        # Counted: the openings and separators of the two objects (12, the padding's array
        # included), then one separator between two numbers of the padding.
        pad = count - 12
        user_info = json.dumps(head)[:-1] + ', "padding": [' + ",".join(["0"] * pad) + "]}"
        if name_last:
            return ('{"userInfo": %s, "page": "%s", "name": "%s"}' % (user_info, PAGE, name)).encode()
        return ('{"name": "%s", "userInfo": %s, "page": "%s"}' % (name, user_info, PAGE)).encode()

    cases = [
        (values("HSCsvConv", MAX_VALUES + 1), "RecvHSCsvConv"),
        (values("HSCsvConv", MAX_VALUES + 1, name_last=True), "RecvHSCsvConv"),
        (b'{"userInfo": [' + b",".join([b"0"] * (MAX_VALUES + 1)) + b"]}", "Recv"),
    ]
    for body, name in cases:
        host.send_raw(body)
        host.expect(name, FAILURE)
    # Exactly at the bound: decoded and run (the library's own answer).
    host.send_raw(values("HSCsvClear", MAX_VALUES).replace(b'"iTData": "<IT/>"', b'"shikibetsuCD": "x"'))
    host.expect("RecvHSCsvClear", q.CLEARED)
    # Above the cap: read through in pieces, answered, and the host goes on.
    head = ('{"name": "TenpuFileReadOnMemory", "page": "%s", "userInfo": {"uid": "u0", "padding": "' % PAGE).encode()
    length = MAX_INCOMING + 1
    host.proc.stdin.write(struct.pack("=I", length) + head)
    host.proc.stdin.write(b"x" * (length - len(head) - 3) + b'"}}')
    host.proc.stdin.flush()
    host.expect("RecvTenpuFileReadOnMemory", FAILURE)
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", q.CLEARED)
    check("native message refused (too long)" in host.log(), "the long message was not refused")
    check(host.store("u0") == {}, "store left behind: %r" % host.store("u0"))
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (paused_close, end_then_close, end_behind_panel, refused_under_their_names)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    return q.run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
