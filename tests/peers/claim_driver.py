#!/usr/bin/env python3
"""How a page hears that Harlune took, answered or gave up its request, whatever happens to the
files of its uid folder, and how a request id is taken once.

  claim_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py with the real host and Harlune. Exits 0 when
every check holds, 1 with the reason on stderr, 77 when the scenario cannot run here (the reason
on stderr). Every wait ends at its event or at a bound; nothing measures time.
"""
import fcntl
import os
import plistlib
import secrets
import shutil
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import FAILURE, check  # noqa: E402

SKIPPED = 77
CANCELLED = {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""}


def chosen(host, path):
    return {"filePath": path, "result": "S_OK", "detailErrorInfo": ""}


def panel_open(host, uid, count):
    """Sends a FileDialog of `uid` and waits until its panel is the `count`th shown; its id."""
    host.send("FileDialog", {"uid": uid})
    q.wait_until(lambda: host.panels() == count, "panel shown")
    return host.store(uid)["requestId"]


def no_free_inode(host):
    """The container's file system has no free inode when Harlune writes a panel's answer: the
    page hears the shared failure at once (not after the host's hour), and the uid works again
    once inodes are free."""
    q.start(host)
    picked = q.a_file(host, "picked.csv")
    panel_open(host, "x", 1)
    filler = os.path.join(host.run, "filler")
    os.mkdir(filler)
    try:
        n = 0
        while True:
            try:
                open(os.path.join(filler, str(n)), "w").close()
            except OSError:
                break  # no inode left
            n += 1
        host.answer_panel(picked)
        host.expect("RecvFileDialog", FAILURE, timeout=60)
        check("Harlune gave the request up" in host.log(), "the host did not hear the give-up")
    finally:
        shutil.rmtree(filler)
    host.answer_panel("cancel")
    host.send("FileDialog", {"uid": "x"})
    host.expect("RecvFileDialog", CANCELLED)
    q.end(host, "u0")


class Deleter:
    """Another process of the user: removes every file named abandoned.* from `folder` as it
    appears, until stopped."""

    def __init__(self, folder):
        self.folder = folder
        self.stopped = threading.Event()
        self.removed = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(0.01):
            try:
                names = os.listdir(self.folder)
            except OSError:
                continue
            for name in names:
                if name.startswith("abandoned."):
                    try:
                        os.remove(os.path.join(self.folder, name))
                        self.removed += 1
                    except OSError:
                        pass

    def stop(self):
        self.stopped.set()
        self.thread.join(10)


def held_lock_deleted_files(host):
    """Harlune, started by the host with the panel's URL, cannot lock the uid folder to write the
    answer: another process holds the lock for at most 45 s (less than the host's own bound for
    a stalled lock) and removes abandoned.* files as they appear. The page hears the shared
    failure within the lock-wait budget, and the uid works again once the lock is free."""
    picked = q.a_file(host, "picked.csv")
    panel_open(host, "x", 1)
    folder = host.uid_folder("x")
    deleter = Deleter(folder)
    lock = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        host.answer_panel(picked)
        try:
            reply = host.reply(timeout=45)
        except q.Failed:
            reply = None
        fcntl.flock(lock, fcntl.LOCK_UN)
        # Freed before the host's bound for a stalled lock: only Harlune's word ends the wait.
        reply = reply or host.reply(timeout=25)
    finally:
        os.close(lock)
        deleter.stop()
    check(reply == {"name": "RecvFileDialog", "userInfo": FAILURE}, "reply %r" % reply)
    check("Harlune gave the request up" in host.log(), "the host did not hear the give-up")
    q.wait_until(lambda: "requestId" not in host.store("x"), "the request cleared", timeout=60)
    host.answer_panel("cancel")
    host.send("FileDialog", {"uid": "x"})
    host.expect("RecvFileDialog", CANCELLED)
    q.end(host, "x")


def leftover_marker(host):
    """A file abandoned.<requestId> made by another process for the request whose panel is open
    changes nothing: no early answer, the panel's answer reaches the page, the file stays."""
    q.start(host)
    picked = q.a_file(host, "kept.csv")
    request_id = panel_open(host, "x", 1)
    marker = os.path.join(host.uid_folder("x"), "abandoned." + request_id)
    open(marker, "w").close()
    # Longer than a step of the host's wait: an answer now would come from the file.
    host.expect_silence(2.5)
    host.answer_panel(picked)
    host.expect("RecvFileDialog", chosen(host, picked))
    check(os.path.exists(marker), "something read the file")
    q.end(host, "u0")


class Replay:
    """Another process of the user hands Harlune a URL over its socket, as the desktop would, and
    keeps the connection: what Harlune says on it, and when it closes it, can be read."""

    def __init__(self, host, url):
        self.conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.conn.settimeout(q.left())
        self.conn.connect(os.path.join(host.run, "app/org.norvo.webgroup.harlune/socket"))
        self.conn.sendall(url.encode() + b"\n")
        self.heard = b""

    def until_closed(self, timeout=30):
        """Everything Harlune sent until it closed the connection."""
        self.conn.settimeout(timeout)
        try:
            while True:
                data = self.conn.recv(4096)
                if not data:
                    break
                self.heard += data
        except socket.timeout:
            raise q.Failed("Harlune kept the replayed URL's connection open")
        finally:
            self.conn.close()
        return self.heard


def replayed_url(host):
    """A URL naming a request that is taken (its panel open), answered, or unknown shows no panel
    and writes nothing; Harlune tells its sender nothing but that it took the URL over."""
    q.start(host)
    picked = q.a_file(host, "picked.csv")
    request_id = panel_open(host, "x", 1)
    url = "Harlune://FileDialog?uid=x&requestId=" + request_id
    cases = [("taken", url, None), ("answered", url, picked),
             ("unknown", "Harlune://FileDialog?uid=x&requestId=" + secrets.token_hex(16), None)]
    for what, replayed_url_text, answer in cases:
        runs = host.log().count("request(FileDialog uid=x)")
        refused = host.log().count("request refused") + host.log().count("request no longer current: dropped")
        before = host.panels()
        replay = Replay(host, replayed_url_text)
        if what == "taken":
            # Queued behind its own panel: it runs once the panel's request has ended.
            host.answer_panel(picked)
            host.expect("RecvFileDialog", chosen(host, picked))
        store = host.store("x")
        heard = replay.until_closed()
        q.wait_until(lambda: host.log().count("request(FileDialog uid=x)") == runs + 1, "%s: the URL run" % what)
        # Either it is refused or a panel opens for it.
        q.wait_until(lambda: host.panels() > before or host.log().count("request refused")
                     + host.log().count("request no longer current: dropped") > refused, "%s: the URL's end" % what)
        check(host.panels() == before, "%s: a panel opened for the replayed URL" % what)
        check(heard == b"OK\n", "%s: Harlune told the sender %r" % (what, heard))
        check(host.store("x") == store, "%s: the store changed: %r" % (what, host.store("x")))
    check(picked in host.store("x").get("bookmark", {}), "the grant is missing")
    q.end(host, "u0")


def request_left_the_store(host):
    """Another process takes a request out of its store while it waits in Harlune's queue behind
    another uid's open panel: its page hears the shared failure at once, not once the panel has
    closed, and the request never runs."""
    q.start(host)
    panel_open(host, "p", 1)
    host.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
    q.wait_until(lambda: host.log().count("took the URL") == 2, "x's request queued behind the panel")
    folder = host.uid_folder("x")
    with open(os.path.join(folder, "data.plist.other"), "wb") as f:
        plistlib.dump({"shikibetsuCD": "x"}, f)
    os.rename(os.path.join(folder, "data.plist.other"), os.path.join(folder, "data.plist"))
    host.expect("RecvHSCsvClear", FAILURE, timeout=30)
    dropped = host.log().count("request no longer current: dropped")
    host.answer_panel("cancel")
    host.expect("RecvFileDialog", CANCELLED)
    q.wait_until(lambda: host.log().count("request no longer current: dropped") == dropped + 1, "x's URL dropped")
    check("result" not in host.store("x"), "x's store: %r" % host.store("x"))
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (no_free_inode, held_lock_deleted_files, leftover_marker, replayed_url,
                                      request_left_the_store)}

# Scenarios that need a file system of their own with few inodes, where the container lives: a
# tmpfs mounted over the runtime folder in a private mount namespace (root only).
FEW_INODES = {"no_free_inode"}


def main():
    program, tmp, scenario = sys.argv[1:4]
    if scenario not in FEW_INODES:
        return q.run_scenario(program, tmp, scenario, SCENARIOS[scenario])
    if os.environ.get("CLAIM_DRIVER_NAMESPACE") != "1":
        if os.geteuid() != 0 or not shutil.which("unshare"):
            print("%s: skipped (mounting a tmpfs with an inode limit needs root and unshare)" % scenario,
                  file=sys.stderr)
            return SKIPPED
        env = dict(os.environ, CLAIM_DRIVER_NAMESPACE="1")
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                              env=env, timeout=q.left() + 30).returncode
    run = os.path.join(tmp, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,nr_inodes=256,mode=0700", "tmpfs", run],
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("%s: skipped (no tmpfs mount here)" % scenario, file=sys.stderr)
        return SKIPPED
    try:
        return q.run_scenario(program, tmp, scenario, SCENARIOS[scenario])
    finally:
        subprocess.run(["umount", "--lazy", run], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
