#!/usr/bin/env python3
"""Pages that reload, and Harlune's socket held by another process of the user.

  reload_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py with the real host and Harlune. Exits 0 when
every check holds, 1 with the reason on stderr. Every wait ends at its event or at a bound; the
times printed on stdout are for reading, nothing checks them.
"""
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import CLEARED, check  # noqa: E402

RELOADS = 500
# The bound on Harlunes left running after the last EndProcess.
NONE_LEFT_WITHIN = 10
SILENT = 300
HOLD = 60


def harlunes_left(host):
    return [pid for pid in host.harlune_pids() if q.alive(pid)]


def reloads(host):
    """500 reloads in a row through one host with no pause: a page's EndProcess, then at once
    the reloaded page's StartProcess under a new uid. Every StartProcess runs and answers its
    version, also when its URL reaches the Harlune that the EndProcess ends; no Harlune is left
    once the last EndProcess has run."""
    began = time.monotonic()
    q.start(host, "r0")
    for i in range(RELOADS):
        host.send("EndProcess", {"uid": "r%d" % i})
        host.send("StartProcess", {"uid": "r%d" % (i + 1), "iniFile": "version.ini"})
        got = host.reply()
        check(got == {"name": "RecvStartProcess", "userInfo": {"versionNo": "1.2.3"}},
              "reload %d: %r" % (i + 1, got))
    host.send("EndProcess", {"uid": "r%d" % RELOADS})
    q.wait_until(lambda: not harlunes_left(host), "no Harlune left: %r" % harlunes_left(host),
                 timeout=NONE_LEFT_WITHIN)
    check(host.close() == 0, "host exit status")
    log = host.log()
    print("%d reloads in %.1f s: %d Harlunes started, %d URLs dropped by an ending Harlune, %d hand-overs "
          "repeated" % (RELOADS, time.monotonic() - began, len(host.harlune_pids()),
                        log.count("ends without having run the request"), log.count("handed over again")))


def dropped_when_ending(host):
    """Requests that wait in Harlune behind a page's EndProcess, while another page's panel is
    open, are dropped unrun when that Harlune ends, not failed: their pages get their own answers,
    from the next Harlune."""
    q.start(host)
    host.send("FileDialog", {"uid": "p"})
    # The host logs the panel after its hand-over: the count below starts after both.
    q.wait_until(lambda: host.panels() == 1 and "the request's panel is on screen" in host.log(), "panel shown")
    took = host.log().count("took the URL")
    waiting = [("EndProcess", {"uid": "e"}), ("HSCsvClear", {"uid": "c", "shikibetsuCD": "x"}),
               ("StartProcess", {"uid": "s", "iniFile": "version.ini"})]
    for n, (name, user_info) in enumerate(waiting, 1):
        host.send(name, user_info)
        q.wait_until(lambda: host.log().count("took the URL") == took + n, name + " queued behind the panel")
    host.answer_panel("cancel")
    replies = {}
    for _ in range(3):
        got = host.reply()
        replies[got["name"]] = got["userInfo"]
    check(replies == {"RecvFileDialog": {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""},
                      "RecvHSCsvClear": CLEARED, "RecvStartProcess": {"versionNo": "1.2.3"}},
          "replies: %r" % replies)
    check(host.log().count("ends without having run the request") == 2, "the dropped requests were not handed on")
    check(len(host.harlune_pids()) >= 2, "no Harlune started after the first ended")
    host.send("EndProcess", {"uid": "s"})
    q.wait_until(lambda: not harlunes_left(host), "no Harlune left: %r" % harlunes_left(host),
                 timeout=NONE_LEFT_WITHIN)


def harlune_socket(host):
    return os.path.join(host.run, "app/org.norvo.webgroup.harlune/socket")


def cleared(host):
    """A page's HSCsvClear, answered with the function's own answer; its round trip in seconds."""
    sent = time.monotonic()
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", CLEARED)
    return time.monotonic() - sent


def silent_connections(host):
    """300 connections of another process of the user to Harlune's socket, a third of them with
    the start of a line and the rest with nothing, held open for a minute: a page's requests
    during the minute get the function's own answer while all 300 are held, and so does one once
    they are closed. Harlune closes each of them itself, without an answer, and keeps running."""
    q.start(host)
    held = []
    try:
        for i in range(SILENT):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            held.append(s)
            s.settimeout(q.left())
            s.connect(harlune_socket(host))
            if i % 3 == 0:
                s.sendall(b"Harlune://HSCsvClear?uid=u0")  # and never the rest of the line
        connected = time.monotonic()
        during = [cleared(host)]
        # Each is closed by Harlune, none answered; all stay open on this side.
        for i, s in enumerate(held):
            s.settimeout(30)
            try:
                heard = s.recv(64)
            except socket.timeout:
                raise q.Failed("connection %d still open on Harlune's side" % i)
            check(heard == b"", "connection %d was answered %r" % (i, heard))
        during.append(cleared(host))
        while time.monotonic() - connected < HOLD:
            during.append(cleared(host))
            time.sleep(1)
    finally:
        for s in held:
            s.close()
    after = cleared(host)
    check(len(host.harlune_pids()) == 1 and q.alive(host.harlune_pids()[0]), "Harlune did not keep running")
    print("%d requests while %d connections were held: median %.1f ms, longest %.1f ms; after: %.1f ms"
          % (len(during), SILENT, 1000 * statistics.median(during), 1000 * max(during), 1000 * after))
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (reloads, dropped_when_ending, silent_connections)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    return q.run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
