#!/usr/bin/env python3
"""Browser stand-in for the Quellbrook host: speaks the native-messaging framing over pipes.

  quellbrook_driver.py HOST TMPDIR SCENARIO

Runs the host in a container under TMPDIR (Harlune, started by the host, inherits it), plays
SCENARIO and exits 0 when every check holds; a failed check exits 1 with its reason on stderr.
Every wait is bounded; Harlune and the host are stopped by their process ids.
"""
import base64
import json
import os
import plistlib
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

# Every wait ends at the event it waits for (a reply, the host's end, a file) or at the scenario's
# deadline, the bound its test gives it.
DEADLINE = time.monotonic() + float(os.environ.get("NORVO_TEST_SECONDS", "120"))


def left():
    return max(0.0, DEADLINE - time.monotonic())
SHARED_FAILURE = {"result": "E_FAIL", "detailErrorInfo": "00000-0000000-HE00242E"}


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def logged_values(log):
    """Every value a log shows: the texts, numbers and keys of the JSON objects on its lines, and
    the words between its punctuation; not a line's time and source place, nor a process id."""
    values = set()

    def collect(v):
        if isinstance(v, dict):
            for k, x in v.items():
                values.add(k)
                collect(x)
        elif isinstance(v, list):
            for x in v:
                collect(x)
        elif not isinstance(v, bool) and v is not None:
            values.add(str(v))

    decoder = json.JSONDecoder()
    for line in log.splitlines():
        line = line.split(" ", 2)[-1] if re.match(r"\d{4}-\d\d-\d\dT\S* \S+:\d+ ", line) else line
        words = [w for w in re.split(r"[\s()\[\]{},:;=\"'<>]+", line) if w]
        values.update(w for i, w in enumerate(words) if i == 0 or words[i - 1] != "pid")
        at = line.find("{")
        while at >= 0:
            try:
                v, end = decoder.raw_decode(line, at)
                collect(v)
                at = line.find("{", end)
            except ValueError:
                at = line.find("{", at + 1)
    return values


def secrets_logged(log, secrets):
    """The secrets the log shows. A short ASCII one (a PIN) counts only as a whole value: its
    digits may stand inside a random id or a process id by chance."""
    values = logged_values(log)
    return [s for s in secrets if s in values or ((len(s) >= 8 or not s.isascii()) and s in log)]


def wait_until(ready, what, timeout=None):
    deadline = time.monotonic() + (left() if timeout is None else timeout)
    while not ready():
        if time.monotonic() > deadline:
            raise Failed("timed out: " + what)
        time.sleep(0.02)


class Host:
    def __init__(self, program, tmp, name="host"):
        self.program = program
        self.tmp = tmp
        self.run = os.path.join(tmp, "run")
        for d in ("run", "data", "home", "config/norvo", "dialogs", "files"):
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        os.chmod(self.run, 0o700)
        with open(os.path.join(tmp, "config/norvo/version.ini"), "w") as f:
            f.write("Version=1.2.3\n")
        env = dict(os.environ)
        env.update(XDG_RUNTIME_DIR=self.run, XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), HOME=os.path.join(tmp, "home"),
                   XDG_STATE_HOME=os.path.join(tmp, "state"),
                   QT_QPA_PLATFORM="offscreen", HARLUNE_TEST_DIALOGS=os.path.join(tmp, "dialogs"))
        self.log_path = os.path.join(tmp, name + ".log")
        self.proc = subprocess.Popen([program, "chrome-extension://bjicpbfipiinhmelmncjpniheoijbgob/"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(self.log_path, "wb"), env=env)
        self.buffer = b""
        self.chunks = {}

    # Framing.
    def send(self, name, user_info):
        self.send_raw(json.dumps({"name": name, "userInfo": user_info, "page": "http://127.0.0.1/test"}).encode())

    def send_raw(self, body):
        self.proc.stdin.write(struct.pack("=I", len(body)) + body)
        self.proc.stdin.flush()

    def _read(self, n, deadline):
        fd = self.proc.stdout.fileno()
        while len(self.buffer) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise Failed("no reply in time")
            data = os.read(fd, 1 << 20)
            if not data:
                raise Failed("the host closed its output")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def frame(self, timeout=None):
        deadline = time.monotonic() + (left() if timeout is None else timeout)
        (length,) = struct.unpack("=I", self._read(4, deadline))
        check(length <= 1024 * 1024, "a frame above 1 MiB: %d" % length)
        return json.loads(self._read(length, deadline))

    def reply(self, timeout=None):
        """The next reply, chunks joined as the extension joins them."""
        while True:
            message = self.frame(timeout)
            chunk = message.get("chunk")
            if chunk is None:
                return message
            parts = self.chunks.setdefault(chunk["id"], {})
            parts[chunk["index"]] = base64.b64decode(chunk["data"])
            if len(parts) == chunk["count"]:
                del self.chunks[chunk["id"]]
                self.joined = chunk["count"]
                return json.loads(b"".join(parts[i] for i in range(chunk["count"])).decode("utf-8"))

    def expect(self, name, user_info, timeout=None):
        got = self.reply(timeout)
        check(got == {"name": name, "userInfo": user_info}, ("reply %r, wanted %r" % (got, (name, user_info)))[:600])

    def expect_silence(self, seconds=0):
        fd = self.proc.stdout.fileno()
        check(not self.buffer and not select.select([fd], [], [], seconds)[0], "an unexpected reply")

    # The container.
    def uid_folder(self, uid):
        return os.path.join(self.run, "app/org.norvo.webgroup", uid)

    def store(self, uid):
        """The uid's store; {} while it is missing."""
        try:
            with open(os.path.join(self.uid_folder(uid), "data.plist"), "rb") as f:
                return plistlib.load(f)
        except FileNotFoundError:
            return {}

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def harlune_pids(self):
        return [int(p) for p in re.findall(r"Harlune started \(pid (\d+)\)", self.log())]

    def panels(self):
        try:
            with open(os.path.join(self.tmp, "dialogs/panels")) as f:
                return f.read().count("\n")
        except FileNotFoundError:
            return 0

    def answer_panel(self, text):
        path = os.path.join(self.tmp, "dialogs/answer")
        with open(path + ".tmp", "w") as f:
            f.write(text)
        os.rename(path + ".tmp", path)

    def close(self):
        self.proc.stdin.close()
        try:
            return self.proc.wait(left())
        except subprocess.TimeoutExpired:
            raise Failed("the host did not end after its input closed")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        for pid in self.harlune_pids():
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


def alive(pid):
    """Whether the process runs (a zombie counts as gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        # Reaped before or while its status was read.
        return False


def start(host, uid="u0"):
    host.send("StartProcess", {"uid": uid, "iniFile": "version.ini"})
    host.expect("RecvStartProcess", {"versionNo": "1.2.3"})


def end(host, uid):
    host.send("EndProcess", {"uid": uid})
    wait_until(lambda: not os.path.exists(host.uid_folder(uid)), "uid folder removed")
    pids = host.harlune_pids()
    check(len(pids) == 1, "Harlune started %d times" % len(pids))
    wait_until(lambda: not alive(pids[0]), "Harlune ended")


# Scenarios.
def start_and_end(host):
    start(host, "a")
    check(host.store("a") == {}, "store left behind: %r" % host.store("a"))
    host.send("StartProcess", {"uid": "b", "iniFile": "missing.ini"})
    host.expect("RecvStartProcess", {"versionNo": ""})
    check(not os.path.exists(host.uid_folder("a")), "StartProcess kept an earlier uid folder")
    host.send("StartProcess", {"uid": "c"})  # no ini file named
    host.expect("RecvStartProcess", {"versionNo": ""})
    end(host, "c")
    host.expect_silence()
    check(host.close() == 0, "host exit status")


def file_dialog(host):
    start(host)
    chosen = os.path.join(host.tmp, "files", "申告 データ.csv")
    open(chosen, "w").close()
    host.answer_panel(chosen)
    host.send("FileDialog", {"uid": "u0"})
    host.expect("RecvFileDialog", {"filePath": chosen, "result": "S_OK", "detailErrorInfo": ""})
    store = host.store("u0")
    check(list(store) == ["bookmark"] and chosen in store["bookmark"], "store after the dialog: %r" % store)
    host.answer_panel("cancel")
    host.send("FileDialog", {"uid": "u0"})
    host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
    end(host, "u0")


def no_reply(host):
    start(host)
    failure = dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E")
    # One uid's messages run in their order. "SignRelease" is never answered; an unknown name
    # gets the shared failure under its own reply name.
    for name in ("SignRelease", "startProcess", "NoSuchFunction", "EndProces"):
        host.send(name, {"uid": "u0", "iniFile": "version.ini"})
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    for name in ("startProcess", "NoSuchFunction", "EndProces"):
        host.expect("Recv" + name, failure)
    host.expect("RecvHSCsvClear", {"result": "E_FAIL", "detailErrorInfo": "0000-00000-HE80006E"})
    check(host.store("u0") == {}, "store left behind: %r" % host.store("u0"))
    # A uid that is not one never reaches a path or Harlune.
    host.send("HSCsvClear", {"uid": "../u0", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E"))
    check(sorted(os.listdir(os.path.dirname(host.uid_folder("u0")))) == ["u0"], "folders made for a bad uid")
    # A password reaches Harlune but never the log.
    host.send("SignLoadInfomation", {"uid": "u0", "password": "pw-4711"})
    reply = host.reply()
    check(reply["name"] == "RecvSignLoadInfomation" and reply["userInfo"]["result"] == "E_FAIL", repr(reply))
    check("pw-4711" not in host.log() and '"password":"********"' in host.log(), "password in the log")
    end(host, "u0")


def two_uids(host):
    start(host)
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    # While x waits in its panel, y's request is written and handed to Harlune.
    host.send("HSCsvCheck", {"uid": "y", "filePath": "/nowhere.csv"})
    wait_until(lambda: host.store("y").get("filePath") == "/nowhere.csv", "y's arguments written")
    host.expect_silence()
    host.answer_panel("cancel")
    replies = {}
    for _ in range(2):
        r = host.reply()
        replies[r["name"]] = r["userInfo"]
    check(replies["RecvFileDialog"] == {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""}, "x: %r" % replies)
    check(replies["RecvHSCsvCheck"] == dict(SHARED_FAILURE, recordNum="", calcResult1="", calcResult2=""),
          "y: %r" % replies)
    end(host, "u0")


def stdin_closed(host):
    start(host)
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    check(host.close() == 0, "host exit status")
    check(host.store("x") == {}, "store left behind: %r" % host.store("x"))
    host.expect("RecvFileDialog", dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E"))
    host.answer_panel("cancel")


def start_refused_uid(host):
    start(host, "keep")
    kept = os.path.join(host.uid_folder("keep"), "input.csv")
    open(kept, "w").close()
    for user_info in ({"uid": "../x", "iniFile": "version.ini"}, {"uid": "", "iniFile": "version.ini"},
                      {"iniFile": "version.ini"}, {"uid": ["keep"], "iniFile": "version.ini"}):
        host.send("StartProcess", user_info)
        host.expect("RecvStartProcess", {"versionNo": ""})
        check(os.path.exists(kept), "StartProcess with %r emptied the container" % user_info)
    end(host, "keep")


def debug_switch_once(host):
    """The host decides the debug switch once, at its start, before its threads run; the logs of
    the host and Harlune go to the state folder, every line beginning with its time."""
    folder = os.path.join(host.tmp, "state", "norvo")
    logs = lambda prefix: [f for f in os.listdir(folder) if f.startswith(prefix)] if os.path.isdir(folder) else []  # noqa: E731
    start(host, "a")
    open(os.path.join(host.tmp, "config/norvo/DebugOutput.ini"), "w").close()
    host.send("StartProcess", {"uid": "b", "iniFile": "version.ini"})
    host.expect("RecvStartProcess", {"versionNo": "1.2.3"})
    check(logs("org.norvo.Quellbrook_") == [], "the switch changed while the host ran: %r" % logs(""))
    end(host, "b")
    check(host.close() == 0, "host exit status")
    second = Host(host.program, host.tmp, "second")
    try:
        start(second, "c")
        check(len(logs("org.norvo.Quellbrook_")) == 1, "no log file: %r" % logs(""))
        with open(os.path.join(folder, logs("org.norvo.Quellbrook_")[0]), encoding="utf-8") as f:
            check("received a message (StartProcess)" in f.read(), "the log file lacks the message")
        second.send("EndProcess", {"uid": "c"})
        wait_until(lambda: not os.path.exists(second.uid_folder("c")), "uid folder removed")
        check(second.close() == 0, "second host exit status")
        check(os.listdir(os.path.join(host.tmp, "home")) == [], "files in the home folder: %r"
              % os.listdir(os.path.join(host.tmp, "home")))
        check(os.stat(folder).st_mode & 0o777 == 0o700, "log folder mode")
        for prefix in ("org.norvo.Quellbrook_", "org.norvo.Harlune_"):
            names = logs(prefix)
            check(len(names) == 1 and re.fullmatch(re.escape(prefix) + r"\d{8}\.log", names[0]),
                  "%s log files: %r" % (prefix, logs("")))
            path = os.path.join(folder, names[0])
            check(os.stat(path).st_mode & 0o777 == 0o600, "log file mode of " + names[0])
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            check(lines, names[0] + " is empty")
            untimed = [l for l in lines if not re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ", l)]
            check(not untimed, "%s: lines without a time: %r" % (names[0], untimed[:3]))
    finally:
        second.stop()


def abandoned_request(host):
    """A tab closed while its panel is open; a new tab of the same uid gets the answer to its own
    request, not the file picked in the closed tab's panel."""
    start(host)
    old_file = os.path.join(host.tmp, "files", "old.csv")
    new_file = os.path.join(host.tmp, "files", "new.csv")
    for f in (old_file, new_file):
        open(f, "w").close()
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "first panel shown")
    check(host.close() == 0, "host exit status")
    host.expect("RecvFileDialog", dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E"))
    second = Host(host.program, host.tmp, "second")
    try:
        second.send("FileDialog", {"uid": "x"})
        wait_until(lambda: "received a message (FileDialog)" in second.log(), "the new request received")
        host.answer_panel(old_file)
        wait_until(lambda: host.panels() == 2, "second panel shown")
        # Longer than a step of the host's wait: a reply now would answer with the old panel's file.
        second.expect_silence(2.5)
        host.answer_panel(new_file)
        second.expect("RecvFileDialog", {"filePath": new_file, "result": "S_OK", "detailErrorInfo": ""})
        # The late answer of the closed tab's request is not taken for a later one either.
        host.answer_panel("cancel")
        second.send("FileDialog", {"uid": "x"})
        second.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
        check(second.close() == 0, "second host exit status")
    finally:
        second.stop()


def harlune_killed(host):
    """Harlune killed while one request waits in its panel and another, handed over by a second
    host, waits in its queue: both are answered within seconds, the unread password goes, and
    the uid's next request gets a new Harlune."""
    start(host)
    failure = dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E")
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    second = Host(host.program, host.tmp, "second")
    try:
        second.send("SignLoadInfomation", {"uid": "y", "password": "pw-0815"})
        wait_until(lambda: second.store("y").get("password") == "pw-0815", "y's request written")
        # The store is written before the URL is handed over: killed in between, no Harlune
        # runs and the second host rightly starts one that answers the request.
        harlune = host.harlune_pids()[0]
        wait_until(lambda: "Harlune (pid %d) took the URL" % harlune in second.log(), "y's request queued")
        os.kill(harlune, signal.SIGKILL)
        host.expect("RecvFileDialog", failure, timeout=60)
        second.expect("RecvSignLoadInfomation", failure, timeout=60)
        check(second.store("y") == {}, "store of y: %r" % second.store("y"))
        host.answer_panel("cancel")
        host.send("FileDialog", {"uid": "x"})
        host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
        check(len(host.harlune_pids()) == 2, "Harlune not started again")
        check(second.close() == 0, "second host exit status")
    finally:
        second.stop()


def harlune_cannot_start(host):
    """A Harlune that cannot start (its instance folder is a link) fails the request at once."""
    os.makedirs(os.path.join(host.run, "app"), mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(host.tmp, "elsewhere"), mode=0o700)
    os.symlink(os.path.join(host.tmp, "elsewhere"), os.path.join(host.run, "app/org.norvo.webgroup.harlune"))
    host.send("StartProcess", {"uid": "u0", "iniFile": "version.ini"})
    host.expect("RecvStartProcess", {"versionNo": ""}, timeout=60)
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E"), timeout=60)
    check(host.store("u0") == {}, "store left behind: %r" % host.store("u0"))
    check(host.close() == 0, "host exit status")


def unstorable_argument(host):
    start(host)
    chosen = os.path.join(host.tmp, "files", "a.csv")
    open(chosen, "w").close()
    host.answer_panel(chosen)
    host.send("FileDialog", {"uid": "u0"})
    host.expect("RecvFileDialog", {"filePath": chosen, "result": "S_OK", "detailErrorInfo": ""})
    # Texts that XML cannot hold, in a string argument and inside a parameter dictionary.
    failure = dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E")
    for name, args in (("HSCsvCheck", {"filePath": chosen, "csvDistKey": "a\u0001b"}),
                       ("HSCsvCheck", {"filePath": chosen, "bundle": "\ufffe"}),
                       ("TenpuPDFCheck", {"filePath": {"key": "k", "value": "x\u000by", "type": "string"}})):
        host.send(name, dict(args, uid="u0"))
        host.expect("Recv" + name, failure)
        store = host.store("u0")
        check(list(store) == ["bookmark"] and chosen in store["bookmark"], "store after %s: %r" % (name, store))
    check("request(HSCsvCheck" not in host.log() and "request(TenpuPDFCheck" not in host.log(), "Harlune was asked")
    end(host, "u0")


def two_hosts_one_uid(host):
    """A second host on a uid whose request is pending in the first: it gets the shared failure at
    once, its requests and its SignRelease leave the first one's request in the store, and the
    first host gets its own answer."""
    start(host)
    failure = dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E")
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    pending = host.store("x")
    check("requestId" in pending, "the first request is not in the store: %r" % pending)
    second = Host(host.program, host.tmp, "second")
    try:
        second.send("SignRelease", {"uid": "x"})
        second.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
        second.expect("RecvHSCsvClear", failure)
        second.send("FileDialog", {"uid": "x"})
        second.expect("RecvFileDialog", failure)
        check(host.store("x") == pending, "the second host changed the pending request: %r" % host.store("x"))
        host.answer_panel("cancel")
        host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
        second.expect_silence()
        # Once the first request is answered, the second host's turn.
        second.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
        second.expect("RecvHSCsvClear", {"result": "E_FAIL", "detailErrorInfo": "0000-00000-HE80006E"})
        check(second.close() == 0, "second host exit status")
    finally:
        second.stop()
    end(host, "u0")


def held_lock(host):
    """Another process holds the uid folder's lock while Harlune answers a panel: the page gets
    the shared failure (not silence, not a cancel) and, once the lock is free, the request leaves
    the store."""
    import fcntl
    start(host)
    chosen = os.path.join(host.tmp, "files", "a.csv")
    open(chosen, "w").close()
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    folder = os.open(host.uid_folder("x"), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        host.answer_panel(chosen)
        host.expect("RecvFileDialog", dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E"), timeout=150)
    finally:
        os.close(folder)
    wait_until(lambda: "requestId" not in host.store("x"), "the request cleared", timeout=60)
    host.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", {"result": "E_FAIL", "detailErrorInfo": "0000-00000-HE80006E"}, timeout=150)
    end(host, "u0")


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^Threads:\s*(\d+)", f.read(), re.M).group(1))


def burst(host):
    """1,000 uids at once: every request gets the library's own answer, none the shared failure,
    and the host's threads stay bounded."""
    start(host)
    count = 1000
    for i in range(count):
        host.send("HSCsvClear", {"uid": "b%d" % i, "shikibetsuCD": "x"})
    most = 0
    replies = []
    for _ in range(count):
        most = max(most, threads(host.proc.pid))
        replies.append(host.reply())
    wrong = [r for r in replies if r != {"name": "RecvHSCsvClear",
                                         "userInfo": {"result": "E_FAIL", "detailErrorInfo": "0000-00000-HE80006E"}}]
    check(not wrong, "%d of %d answers differ, e.g. %r" % (len(wrong), count, wrong[:1]))
    check(most <= 40, "the host ran %d threads" % most)
    end(host, "u0")


FAILURE = dict(SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E")
CLEARED = {"result": "E_FAIL", "detailErrorInfo": "0000-00000-HE80006E"}


def a_file(host, name):
    path = os.path.join(host.tmp, "files", name)
    open(path, "w").close()
    return path


def expect_all(host, name, user_info, count):
    for _ in range(count):
        host.expect(name, user_info)


def closed_tab_queued(host):
    """A request queued in Harlune by a tab that then closes (or whose host is killed) is dropped:
    the next tab of its uid gets its own answer, no panel opens and nothing is granted for it."""
    start(host)  # Harlune's lines go to this host's log
    for how in ("close", "kill"):
        before = host.panels()
        picked = a_file(host, "picked-%s.csv" % how)
        a = Host(host.program, host.tmp, "a-" + how)
        b = None
        try:
            a.send("FileDialog", {"uid": "p"})
            wait_until(lambda: host.panels() == before + 1, "p's panel shown")
            a.send("FileDialog", {"uid": "u1"})
            wait_until(lambda: a.log().count("took the URL") == 2, "u1's request queued in Harlune")
            if how == "close":
                a.proc.stdin.close()
                expect_all(a, "RecvFileDialog", FAILURE, 2)
            else:
                a.proc.kill()
            a.proc.wait(left())
            b = Host(host.program, host.tmp, "b-" + how)
            b.send("HSCsvClear", {"uid": "u1", "shikibetsuCD": "x"})
            wait_until(lambda: "took the URL" in b.log(), "b's request queued in Harlune")
            dropped = host.log().count("request no longer current: dropped")
            host.answer_panel(picked)
            b.expect("RecvHSCsvClear", CLEARED, timeout=30)
            check(host.log().count("request no longer current: dropped") == dropped + 1, "a's u1 request ran")
            check(host.panels() == before + 1, "a panel opened for a closed tab")
            for uid in ("u1", "p"):
                check("bookmark" not in b.store(uid) and "result" not in b.store(uid),
                      "%s: %s's store %r" % (how, uid, b.store(uid)))
            check(b.close() == 0, "b's exit status")
        finally:
            a.stop()
            if b:
                b.stop()


def late_hand_over(host):
    """A hand-over answered as failed (Harlune's main thread did not take it in time) never runs
    later: the late URL is dropped, no panel, no grant, nothing written."""
    start(host)
    harlune = host.harlune_pids()[0]
    before = host.panels()
    os.kill(harlune, signal.SIGSTOP)
    try:
        host.send("FileDialog", {"uid": "x"})
        host.expect("RecvFileDialog", FAILURE, timeout=60)
    finally:
        os.kill(harlune, signal.SIGCONT)
    wait_until(lambda: "request no longer current: dropped" in host.log(), "the late URL dropped", timeout=30)
    check(host.panels() == before, "a panel opened for a failed request")
    check(host.store("x") == {}, "store of x: %r" % host.store("x"))
    host.answer_panel("cancel")
    host.send("FileDialog", {"uid": "x"})
    host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
    end(host, "u0")


def closed_tab_waiting(host):
    """A tab closes while the first of its four panels is open: the three waiting requests are
    answered as failed and never run, and the open panel's answer writes nothing."""
    start(host)
    before = host.panels()
    for _ in range(4):
        host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == before + 1, "first panel shown")
    host.proc.stdin.close()
    expect_all(host, "RecvFileDialog", FAILURE, 4)
    try:
        check(host.proc.wait(30) == 0, "host exit status")
    except subprocess.TimeoutExpired:
        raise Failed("the host still runs the closed tab's requests")
    host.answer_panel(a_file(host, "late.csv"))
    wait_until(lambda: "「FileDialog」request no longer current: nothing written" in host.log(), "late answer dropped")
    check(host.panels() == before + 1, "%d panels after the close" % (host.panels() - before - 1))
    check(host.store("x") == {}, "store of x: %r" % host.store("x"))


def start_process_keeps_claimed(host):
    """"StartProcess" from a second host leaves the folder of a uid whose request the first host
    waits for: on that uid it gets the shared failure, on another it works, and the first host
    gets its own answer."""
    start(host)
    picked = a_file(host, "kept.csv")
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    pending = host.store("x")
    second = Host(host.program, host.tmp, "second")
    try:
        second.send("StartProcess", {"uid": "x", "iniFile": "version.ini"})
        second.expect("RecvStartProcess", {"versionNo": ""})
        # Another uid's start empties the container but for x; it runs once x's panel is answered.
        second.send("StartProcess", {"uid": "y", "iniFile": "version.ini"})
        wait_until(lambda: "took the URL" in second.log(), "y's start handed over")
        check(host.store("x") == pending, "x's pending request changed: %r" % host.store("x"))
        host.answer_panel(picked)
        host.expect("RecvFileDialog", {"filePath": picked, "result": "S_OK", "detailErrorInfo": ""})
        second.expect("RecvStartProcess", {"versionNo": "1.2.3"})
        check(picked in host.store("x").get("bookmark", {}), "the grant is missing")
        check(second.close() == 0, "second host exit status")
    finally:
        second.stop()


def lock_held_past_budget(host):
    """The uid folder's lock held through Harlune's log set-up and its store together, then freed
    before the host's own bound: Harlune gives up, tells the host, and the page gets the shared
    failure; the uid works again afterwards."""
    import fcntl
    start(host)
    host.send("FileDialog", {"uid": "p"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    host.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
    wait_until(lambda: host.log().count("took the URL") == 2, "x's request queued behind the panel")
    folder = os.open(host.uid_folder("x"), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        host.answer_panel("cancel")
        host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
        wait_until(lambda: "Harlune gave the request up" in host.log(), "Harlune gives up", timeout=100)
    finally:
        os.close(folder)
    host.expect("RecvHSCsvClear", FAILURE, timeout=30)
    wait_until(lambda: "requestId" not in host.store("x"), "the request cleared", timeout=60)
    host.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", CLEARED)
    end(host, "u0")


def full_disk(host):
    """Harlune's answer does not fit on the container's file system: the page gets the shared
    failure within the scenario's bound, and the uid works again once there is room."""
    start(host)
    picked = a_file(host, "full.csv")
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    filler = os.path.join(host.run, "app", "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass  # full
    finally:
        os.close(fd)
    try:
        host.answer_panel(picked)
        host.expect("RecvFileDialog", FAILURE, timeout=60)
        check("bookmark" not in host.store("x"), "a grant was written")
    finally:
        os.remove(filler)
    host.answer_panel("cancel")
    host.send("FileDialog", {"uid": "x"})
    host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
    end(host, "u0")


def unreadable_messages(host):
    """Every message is answered, in order: unknown and empty names, bytes that are not UTF-8,
    bodies that are not page messages; the host stays up for the next message."""
    start(host)
    page = b', "page": "http://127.0.0.1/test"'
    cases = [
        (b'{"name": "NoSuchFunction", "userInfo": {"uid": "u0"}' + page + b'}', "RecvNoSuchFunction", FAILURE),
        (b'{"name": "", "userInfo": {"uid": "u0"}}', "Recv", FAILURE),
        (b'{"name": "HSCsvClear", "userInfo": {"uid": "u\xff0", "shikibetsuCD": "x"}}', "RecvHSCsvClear", FAILURE),
        (b'{"name": "Tenpu\xc0\xafCheck", "userInfo": {}}', "RecvTenpu\ufffd\ufffdCheck", FAILURE),
        (b'{"name": "HSCsvClear", "userInfo": ["u0"]}', "RecvHSCsvClear", FAILURE),
        (b'{"name": "StartProcess", "userInfo": "u0"}', "RecvStartProcess", {"versionNo": ""}),
        (b'{"name": "EndProcess", "userInfo": 1}', None, None),
        (b'\xff\xfe not JSON', "Recv", FAILURE),
        (b'[1, 2]', "Recv", FAILURE),
    ]
    for body, name, user_info in cases:
        host.send_raw(body)
        if name is not None:
            host.expect(name, user_info)
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", CLEARED)
    check(host.store("u0") == {}, "store left behind: %r" % host.store("u0"))
    end(host, "u0")


def has_open(pid, path):
    """Whether process `pid` has `path` open: for a uid folder, it waits for its lock or holds it."""
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def pause_outside(pid, path):
    """Stops every thread of process `pid` at a moment it has `path` open nowhere."""
    def stopped():
        try:
            return all(state(pid, task) == "T" for task in os.listdir("/proc/%d/task" % pid))
        except OSError:
            return False

    def paused():
        os.kill(pid, signal.SIGSTOP)
        wait_until(stopped, "process %d stopped" % pid, timeout=10)
        if not has_open(pid, path):
            return True
        os.kill(pid, signal.SIGCONT)
        time.sleep(0.005)
        return False

    wait_until(paused, "process %d paused without %s open" % (pid, path), timeout=10)


def state(pid, task):
    with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def lock_waits_one_budget(host):
    """A third process holds the uid folder's lock against the host's waits and then Harlune's:
    the host's waits before the hand-over and in its clear share one budget, which together with
    Harlune's stays within the host's bound for a stalled lock (65 s). Spent before the hand-over,
    the page gets the shared failure and nothing goes to Harlune; a clear that cannot lock in what
    is left follows the page's answer."""
    import fcntl
    bound = 65 + 3
    start(host)
    harlune = host.harlune_pids()[0]
    host.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
    host.expect("RecvHSCsvClear", CLEARED)
    folder_path = os.path.realpath(host.uid_folder("x"))
    host_waits_for_lock = lambda: has_open(host.proc.pid, folder_path)
    picked = a_file(host, "held.csv")
    folder = os.open(folder_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        # Held from before the request until it is answered or, at most, for almost the 30 s of
        # one former wait: the budget runs out first.
        handed = host.log().count("took the URL")
        fcntl.flock(folder, fcntl.LOCK_EX)
        host.send("HSCsvClear", {"uid": "x", "shikibetsuCD": "x"})
        answered_by = time.monotonic() + bound
        wait_until(host_waits_for_lock, "the host waits for the lock", timeout=30)
        try:
            reply = host.reply(timeout=28)
        except Failed:
            reply = None
        fcntl.flock(folder, fcntl.LOCK_UN)
        reply = reply or host.reply(timeout=max(0, answered_by - time.monotonic()))
        check(reply == {"name": "RecvHSCsvClear", "userInfo": FAILURE}, "reply %r" % reply)
        check(host.log().count("took the URL") == handed, "the request went to Harlune")
        check("requestId" not in host.store("x"), "store of x: %r" % host.store("x"))

        # Held through three quarters of the host's budget, freed for the hand-over, held through
        # most of Harlune's budget after the panel (its grant's wait ends, its answer's gets the
        # lock: the shared failure), and taken again before the host's clear (the host paused
        # meanwhile, so that it cannot clear first).
        before = host.panels()
        fcntl.flock(folder, fcntl.LOCK_EX)
        host.send("FileDialog", {"uid": "x"})
        answered_by = time.monotonic() + bound
        wait_until(host_waits_for_lock, "the host waits for the lock", timeout=30)
        time.sleep(15)
        fcntl.flock(folder, fcntl.LOCK_UN)
        wait_until(lambda: host.panels() == before + 1, "panel shown", timeout=30)
        fcntl.flock(folder, fcntl.LOCK_EX)
        host.answer_panel(picked)
        wait_until(lambda: has_open(harlune, folder_path), "Harlune waits for the lock", timeout=30)
        time.sleep(35)
        pause_outside(host.proc.pid, folder_path)
        try:
            fcntl.flock(folder, fcntl.LOCK_UN)
            wait_until(lambda: "result" in host.store("x"), "Harlune's answer written", timeout=30)
            fcntl.flock(folder, fcntl.LOCK_EX)
        finally:
            os.kill(host.proc.pid, signal.SIGCONT)
        reply = host.reply(timeout=max(0, answered_by - time.monotonic()))
        check(reply["name"] == "RecvFileDialog" and reply["userInfo"]["result"] == "E_FAIL" and
              reply["userInfo"]["detailErrorInfo"] == SHARED_FAILURE["detailErrorInfo"], "reply %r" % reply)
        check("AppGroup領域クリア失敗" in host.log(), "the store was cleared before the answer")
    finally:
        os.close(folder)
    # The clear is made once the lock is free.
    wait_until(lambda: "requestId" not in host.store("x"), "the request cleared", timeout=60)
    host.answer_panel("cancel")
    host.send("FileDialog", {"uid": "x"})
    host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
    end(host, "u0")


def check_then_write(host):
    """A newer request written into the store while Harlune waits for the lock to write a panel's
    answer is left as it is: Harlune checks and writes in one locked change."""
    import fcntl
    start(host)
    harlune = host.harlune_pids()[0]
    host.send("FileDialog", {"uid": "x"})
    wait_until(lambda: host.panels() == 1, "panel shown")
    folder_path = host.uid_folder("x")
    harlune_waits_for_lock = lambda: has_open(harlune, folder_path)
    newer = {"requestId": "f" * 32, "requestFunction": "HSCsvClear", "shikibetsuCD": "x"}
    folder = os.open(folder_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        host.answer_panel(a_file(host, "racing.csv"))
        wait_until(harlune_waits_for_lock, "Harlune waits for the uid folder's lock", timeout=30)
        # As the lock's holder, the way a newer request is written.
        with open(os.path.join(folder_path, "data.plist.newer"), "wb") as f:
            plistlib.dump(newer, f)
        os.rename(os.path.join(folder_path, "data.plist.newer"), os.path.join(folder_path, "data.plist"))
    finally:
        os.close(folder)
    wait_until(lambda: "「FileDialog」request no longer current: nothing written" in host.log(), "answer dropped")
    # Harlune has done with the request: the page hears at once, and the host's clear keeps only
    # what outlives a request (a grant Harlune had written would be there).
    host.expect("RecvFileDialog", FAILURE)
    check("bookmark" not in host.store("x"), "Harlune wrote into the newer request's store: %r" % host.store("x"))
    check(host.close() == 0, "host exit status")


class HarluneSide:
    """Answers launch URLs on Harlune's socket in Harlune's place and writes the given results into
    the uid folder, "result" last (for the functions whose library Harlune does not have yet)."""

    def __init__(self, host):
        self.host = host
        folder = os.path.join(host.run, "app/org.norvo.webgroup.harlune")
        os.makedirs(folder, mode=0o700)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(os.path.join(folder, "socket"))
        self.server.listen(4)
        self.server.settimeout(0.1)
        self.arguments = None

    def accept(self):
        """The next hand-over; ends early when the host has ended."""
        while True:
            try:
                return self.server.accept()[0]
            except socket.timeout:
                check(self.host.proc.poll() is None, "the host ended before it handed a request over")
                check(left() > 0, "timed out: no hand-over")

    def answer(self, results, data_name=None, data=""):
        conn = self.accept()
        # The connection stays open until the answer is written, as Harlune's channel does.
        with conn:
            conn.settimeout(left())
            url = conn.makefile("rb").readline().decode().strip()
            conn.sendall(b"OK\n")
            return self.write_answer(url, results, data_name, data)

    def write_answer(self, url, results, data_name, data):
        params = dict(p.split("=", 1) for p in url.split("?", 1)[1].split("&"))
        uid = params["uid"]
        folder = self.host.uid_folder(uid)
        self.arguments = self.host.store(uid)
        # As Harlune does, the answer leaves out the arguments of 1 MiB or more.
        store = {k: v for k, v in self.arguments.items() if not (isinstance(v, str) and len(v) >= 1 << 20)}
        self.request_id = self.arguments.pop("requestId", None)
        check(params.get("requestId") == self.request_id, "the URL names another request: %s" % url)
        check(self.arguments.pop("requestFunction", None) == url.split("://", 1)[1].split("?", 1)[0],
              "the store names another function")
        if data_name:
            with open(os.path.join(folder, data_name), "w", encoding="utf-8") as f:
                f.write(data)
        # The answer in one replacement of the store, "result" written last into it.
        store.update((k, v) for k, v in results.items() if k != "result")
        store["result"] = results["result"]
        if "requestId" in store:
            store["resultRequestId"] = store["requestId"]
        with open(os.path.join(folder, "data.plist.tmp"), "wb") as f:
            plistlib.dump(store, f)
        os.rename(os.path.join(folder, "data.plist.tmp"), os.path.join(folder, "data.plist"))
        return url


def large_reply(host):
    harlune = HarluneSide(host)
    xtx = ("<帳票>" + "v" * 1000 + "版" * 700) * 400  # about 1.2 MB of UTF-8
    host.send("HSCsvConv", {"uid": "u0", "iTData": "<IT/>", "softNM": "", "bundle": {"k": "v"}})
    url = harlune.answer({"detailErrorInfo": "", "result": "S_OK"}, "RecvHSCsvConv.xml", xtx)
    check(url == "Harlune://HSCsvConv?uid=u0&requestId=" + harlune.request_id, url)
    want = {"iTData": "<IT/>", "nouzeishaNM": "", "gokeiData": "", "tenpuData": "", "softNM": "",
            "bundle": {"k": "v"}}
    check(harlune.arguments == want, "arguments %r" % harlune.arguments)
    host.expect("RecvHSCsvConv", {"result": "S_OK", "detailErrorInfo": "", "xtxData": xtx})
    check(getattr(host, "joined", 0) >= 2, "the reply came in one frame")
    # Without "S_OK" the data file is not read.
    host.send("HSCsvConv", {"uid": "u0"})
    harlune.answer({"detailErrorInfo": "x", "result": "E_FAIL"}, "RecvHSCsvConv.xml", xtx)
    host.expect("RecvHSCsvConv", {"result": "E_FAIL", "detailErrorInfo": "x", "xtxData": ""})
    check(host.store("u0") == {}, "store left behind")
    check(host.close() == 0, "host exit status")


def values_round_trip(host):
    """Values reach Harlune's side byte for byte: line ends, tabs and 48 MB of base64 lines."""
    harlune = HarluneSide(host)
    line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n"
    large = line * (48_000_000 // len(line) + 1)
    args = {"iTData": large, "nouzeishaNM": "a\rb\r", "gokeiData": "a\r\nb\r\n", "tenpuData": "\t x\t\n",
            "softNM": "", "bundle": {"k": "v\r\n"}}
    host.send("HSCsvConv", dict(args, uid="u0"))
    harlune.answer({"detailErrorInfo": "", "result": "S_OK"}, "RecvHSCsvConv.xml", "a\r\nb")
    check(harlune.arguments == args, "arguments differ: %r" % {k: v for k, v in harlune.arguments.items()
                                                             if args.get(k) != v and k != "iTData"})
    host.expect("RecvHSCsvConv", {"result": "S_OK", "detailErrorInfo": "", "xtxData": "a\r\nb"})
    check(host.close() == 0, "host exit status")


SCENARIOS = {f.__name__: f for f in (start_and_end, file_dialog, no_reply, two_uids, stdin_closed, large_reply,
                                      unstorable_argument, values_round_trip, start_refused_uid,
                                      debug_switch_once, abandoned_request, harlune_killed,
                                      harlune_cannot_start, burst, two_hosts_one_uid, held_lock,
                                      closed_tab_queued, late_hand_over, closed_tab_waiting,
                                      start_process_keeps_claimed, lock_held_past_budget, full_disk,
                                      unreadable_messages, check_then_write, lock_waits_one_budget)}

# Scenarios that run in a private mount namespace with a small file system as the container's
# folder (root only; skipped, exit 77, otherwise).
SMALL_FILE_SYSTEM = {"full_disk"}
def run_scenario(program, tmp, scenario, run):
    """Runs `run(host)` with a new host: 0, or 1 with the failure and the host's log on stderr."""
    host = Host(program, tmp)
    try:
        run(host)
    except Failed as e:
        print("%s: %s\n--- host log ---\n%s" % (scenario, e, host.log()[-20000:]), file=sys.stderr)
        return 1
    finally:
        host.stop()
    return 0


SKIPPED = 77


def small_file_system(tmp):
    """Mounts a small tmpfs where the container goes; False when that cannot be done here."""
    app = os.path.join(tmp, "run", "app")
    os.makedirs(app, mode=0o700, exist_ok=True)
    os.chmod(os.path.join(tmp, "run"), 0o700)
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", app],
                          stderr=subprocess.DEVNULL).returncode == 0


def main():
    program, tmp, scenario = sys.argv[1:4]
    if scenario in SMALL_FILE_SYSTEM:
        if os.environ.get("QUELLBROOK_DRIVER_NAMESPACE") != "1":
            if os.geteuid() != 0 or not shutil.which("unshare"):
                print("%s: skipped (needs root and unshare)" % scenario, file=sys.stderr)
                return SKIPPED
            env = dict(os.environ, QUELLBROOK_DRIVER_NAMESPACE="1")
            return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                                  env=env, timeout=left() + 30).returncode
        if not small_file_system(tmp):
            print("%s: skipped (no tmpfs mount here)" % scenario, file=sys.stderr)
            return SKIPPED
    return run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
