#!/usr/bin/env python3
"""Debian's Chromium started with a window, with the package installed and after its removal.

  chromium_start.py DEB WORK ID

DEB is the package, WORK a folder for this check, ID the extension id the host manifest allows.
Run as root; it enters private mount, network and process namespaces of its own, lays writable
overlays over /usr, /etc and /var there (their upper layers in WORK) and installs DEB with dpkg,
so that the system's own files and package database are never changed. Then it starts
/usr/bin/chromium, Debian's wrapper (so that /etc/chromium.d applies), with a window on a virtual
X display (Xvfb), a new profile, no network but loopback and DevTools on a pipe:

  installed  no window named "Error Loading Extension" and no "Failed to load extension" in the
             browser's log; chrome://extensions-internals lists ID, loaded from the command line
             out of /usr/share/norvo/extension, which stays as it was; the extension's service
             worker runs and reaches the installed host: the host's own refusal of a message,
             under the message's name (not the browser's "native host not found")
  removed    after dpkg -r, the next start with the same profile: no such window or log line,
             and ID is not listed

Exits 0 when all of it holds, 1 otherwise (failures on stderr), 77 when it cannot run here.
Every wait is bounded; every process started is stopped by its id and waited for.
"""
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

CHROMIUM = "/usr/bin/chromium"
SKIP = 77
WAIT = 120  # seconds, for one start of the browser to show what is checked
ERROR_WINDOW = "Error Loading Extension"
EXTENSION = "/usr/share/norvo/extension"
HOST = "org.norvo.quellbrook"
# A message the host refuses (its userInfo is no dictionary): answered under its name.
REFUSED = {"name": "HSCsvCheck", "userInfo": "not a dictionary"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)
    return ok


def run(argv, timeout=60, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


def stop(process, group=True):
    """Ends a process started here (and its process group), waiting a bounded time."""
    if process.poll() is None:
        try:
            (os.killpg if group else os.kill)(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=20)
            return
        except subprocess.TimeoutExpired:
            pass
        try:
            (os.killpg if group else os.kill)(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=20)


class Display:
    """Xvfb on a display number it picks itself (-displayfd), which it says once it accepts clients."""

    def __init__(self, log):
        ready, said = os.pipe()
        with open(log, "wb") as err:
            self.process = subprocess.Popen(["Xvfb", "-displayfd", str(said), "-nolisten", "tcp", "-noreset",
                                             "-screen", "0", "1280x1024x24"], stdin=subprocess.DEVNULL,
                                            stdout=err, stderr=err, pass_fds=(said,))
        os.close(said)
        number = b""
        deadline = time.monotonic() + 60
        try:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([ready], [], [], deadline - time.monotonic())[0]:
                    chunk = os.read(ready, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(ready)
        if not number.strip().isdigit():
            stop(self.process, group=False)
            with open(log, errors="replace") as f:
                raise RuntimeError("Xvfb did not start: " + f.read()[-2000:])
        self.name = ":" + number.strip().decode()

    def window_names(self):
        r = run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=self.name), timeout=30)
        return re.findall(r'^\s*0x[0-9a-f]+ "(.*)": ', r.stdout, re.M)

    def close(self):
        stop(self.process, group=False)


class ErrorWindow(Exception):
    pass


class DevToolsError(RuntimeError):
    pass


class DevTools:
    """The browser's DevTools protocol on its pipe (--remote-debugging-pipe): JSON messages, each
    ended by a NUL byte; the browser reads fd 3 and writes fd 4."""

    def __init__(self):
        to_browser, self.send_fd = os.pipe()
        self.receive_fd, from_browser = os.pipe()
        # Above 4, so that placing them at 3 and 4 in the child cannot overwrite one with the other.
        self.child_fds = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_browser, from_browser)]
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.last_id = 0
        self.replies = {}
        self.targets = {}  # target id -> target info, from the discovery events
        self.detached = set()  # the sessions whose target has gone

    def place_in_child(self):
        os.dup2(self.child_fds[0], 3)
        os.dup2(self.child_fds[1], 4)

    def started(self):
        for fd in self.child_fds:
            os.close(fd)

    def close(self):
        for fd in (self.send_fd, self.receive_fd):
            os.close(fd)

    def send(self, method, params=None, session=None):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.send_fd, json.dumps(message).encode() + b"\0")
        return self.last_id

    def receive(self, timeout):
        """Takes in what the browser wrote within `timeout` seconds."""
        if not select.select([self.receive_fd], [], [], max(timeout, 0))[0]:
            return
        chunk = os.read(self.receive_fd, 1 << 16)
        if not chunk:
            raise EOFError("the browser closed its DevTools pipe")
        self.buffer += chunk
        while b"\0" in self.buffer:
            text, self.buffer = self.buffer.split(b"\0", 1)
            message = json.loads(text)
            if "id" in message:
                self.replies[message["id"]] = message
            elif message.get("method") in ("Target.targetCreated", "Target.targetInfoChanged"):
                info = message["params"]["targetInfo"]
                self.targets[info["targetId"]] = info
            elif message.get("method") == "Target.targetDestroyed":
                self.targets.pop(message["params"]["targetId"], None)
            elif message.get("method") == "Target.detachedFromTarget":
                self.detached.add(message["params"]["sessionId"])


class Browser:
    """One start of /usr/bin/chromium with a window; every wait ends at one deadline, or as soon as
    the error window shows."""

    def __init__(self, display, folder, profile):
        self.display = display
        self.log = os.path.join(folder, "chromium.err")
        self.deadline = time.monotonic() + WAIT
        for d in ("home", "tmp", "run"):
            os.makedirs(os.path.join(folder, d), mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "LANG", "LC_", "CHROM", "GOOGLE_"))}
        env.update(DISPLAY=display.name, HOME=os.path.join(folder, "home"), TMPDIR=os.path.join(folder, "tmp"),
                   XDG_RUNTIME_DIR=os.path.join(folder, "run"), LANG="C.UTF-8")
        self.devtools = DevTools()
        with open(self.log, "wb") as err:
            self.process = subprocess.Popen(
                [CHROMIUM, "--no-sandbox", "--no-first-run", "--disable-gpu", "--password-store=basic",
                 "--lang=en-US", "--enable-logging=stderr", "--remote-debugging-pipe", "--user-data-dir=" + profile,
                 "about:blank"],
                stdin=subprocess.DEVNULL, stdout=err, stderr=err, env=env, close_fds=False,
                preexec_fn=self.devtools.place_in_child, start_new_session=True)
        self.devtools.started()

    def close(self):
        stop(self.process)
        self.devtools.close()

    def error_windows(self):
        return [n for n in self.display.window_names() if n == ERROR_WINDOW]

    def wait_for(self, what, found):
        """found()'s first true answer, taking in the browser's messages meanwhile."""
        while True:
            answer = found()
            if answer:
                return answer
            if self.error_windows():
                raise ErrorWindow()
            if time.monotonic() >= self.deadline:
                raise TimeoutError("no %s within %d s" % (what, WAIT))
            self.devtools.receive(min(0.25, self.deadline - time.monotonic()))

    def call(self, method, params=None, session=None):
        sent = self.devtools.send(method, params, session)

        def answered():
            if session in self.devtools.detached:
                raise DevToolsError("%s: the target has gone" % method)
            return self.devtools.replies.pop(sent, None)
        reply = self.wait_for("answer to " + method, answered)
        if "error" in reply:
            raise DevToolsError("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def extensions(self):
        """The extensions the browser holds, as chrome://extensions-internals lists them."""
        target = self.call("Target.createTarget", {"url": "chrome://extensions-internals/"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        listing = [None]

        def listed():
            text = self.evaluate(session, "document.readyState === 'complete' ? document.body.innerText : ''")
            try:
                listing[0] = json.loads(text)
            except ValueError:
                return False
            return True
        self.wait_for("extension list", listed)
        return listing[0]

    def worker(self, extension_id, gone=()):
        """The target id of the extension's service worker, once it runs."""
        url = "chrome-extension://%s/background.js" % extension_id
        return self.wait_for("service worker of " + extension_id, lambda: next(
            (t for t, info in self.devtools.targets.items()
             if info["type"] == "service_worker" and info["url"] == url and t not in gone), None))

    def native_reply(self, extension_id):
        """What the host answers the extension's service worker, or the browser's error."""
        gone = set()
        while True:
            worker = self.worker(extension_id, gone)
            try:
                session = self.call("Target.attachToTarget", {"targetId": worker, "flatten": True})["sessionId"]
                # This Chromium's service-worker thread crashes when an extension function is called
                # through DevTools before the worker is activated: first wait for that.
                self.evaluate(session, """new Promise((resolve) => {
                    const worker = self.serviceWorker;
                    if (worker.state === "activated") resolve();
                    worker.addEventListener("statechange", () => worker.state === "activated" && resolve());
                })""")
                return json.loads(self.evaluate(session, """new Promise((resolve) => chrome.runtime.sendNativeMessage(
                    %s, %s, (reply) => resolve(JSON.stringify(
                        {reply, error: chrome.runtime.lastError ? chrome.runtime.lastError.message : null}))))"""
                                                % (json.dumps(HOST), json.dumps(REFUSED))))
            except DevToolsError as e:
                # A worker that has just ended (an extension installed by an earlier version,
                # replaced by the one loaded now): the next one is taken.
                if "No target with given id" not in str(e) and "the target has gone" not in str(e):
                    raise
                gone.add(worker)

    def log_lines(self, text):
        with open(self.log, errors="replace") as f:
            return [line.strip() for line in f if text in line]

    def said(self):
        with open(self.log, errors="replace") as f:
            return "".join(line for line in f if "dbus" not in line.lower())[-3000:]


def start(display, folder, profile, extension_id, installed):
    """Starts the browser once and checks what it shows."""
    what = "Chromium with the package %s" % ("installed" if installed else "removed")
    seen = []  # what held, for the record
    os.makedirs(folder)
    before = sorted(os.listdir(EXTENSION)) if installed else None
    browser = Browser(display, folder, profile)
    try:
        browser.call("Target.setDiscoverTargets", {"discover": True})
        if installed:
            # Its service worker runs once it is loaded; the list is read after that.
            browser.worker(extension_id)
            entry = {e.get("id"): e for e in browser.extensions()}.get(extension_id) or {}
            if check(entry.get("location") == "COMMAND_LINE" and entry.get("path") == EXTENSION,
                     "%s: the extension is loaded from %r (%r), not from %s by the wrapper"
                     % (what, entry.get("path"), entry.get("location"), EXTENSION)):
                seen.append("the extension loaded from %s" % EXTENSION)
            answer = browser.native_reply(extension_id)
            reply = answer.get("reply") or {}
            if check(answer.get("error") is None and reply.get("name") == "Recv" + REFUSED["name"]
                     and (reply.get("userInfo") or {}).get("result") == "E_FAIL",
                     "%s: the service worker did not reach the host: %r" % (what, answer)):
                seen.append("its service worker answered by the host (%s)" % reply["name"])
        else:
            listed = {e.get("id"): e for e in browser.extensions()}
            workers = [i["url"] for i in browser.devtools.targets.values() if extension_id in i.get("url", "")]
            if check(extension_id not in listed and not workers, "%s: the browser still holds the extension: %r %r"
                     % (what, listed.get(extension_id), workers)):
                seen.append("the extension not among the %d listed" % len(listed))
    except ErrorWindow:
        pass  # said below
    except (TimeoutError, EOFError, OSError, RuntimeError, ValueError, TypeError, AttributeError) as e:
        check(False, "%s: %s; the browser said: %s" % (what, e, browser.said()))
    finally:
        windows = browser.error_windows()
        browser.close()
    if check(not windows, "%s: the window %r shows; the browser said: %s" % (what, ERROR_WINDOW, browser.said())):
        seen.append("no error window")
    failed_loads = browser.log_lines("Failed to load extension")
    check(not failed_loads, "%s: the browser's log says %r" % (what, failed_loads))
    if installed:
        check(sorted(os.listdir(EXTENSION)) == before, "%s: %s changed from %r to %r"
              % (what, EXTENSION, before, sorted(os.listdir(EXTENSION))))
    print("-- %s: %s" % (what, "; ".join(seen)), flush=True)


def mount_writable_over(folder, work):
    upper = os.path.join(work, "upper", folder.strip("/"))
    scratch = os.path.join(work, "scratch", folder.strip("/"))
    os.makedirs(upper)
    os.makedirs(scratch)
    r = run(["mount", "-t", "overlay", "norvo-browser", "-o",
             "lowerdir=%s,upperdir=%s,workdir=%s" % (folder, upper, scratch), folder], timeout=30)
    if r.returncode != 0:
        raise RuntimeError("cannot lay an overlay over %s: %s" % (folder, r.stderr))


def inside(deb, work, extension_id):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
    layers = os.path.join(work, "layers")
    for folder in ("/usr", "/etc", "/var"):
        mount_writable_over(folder, layers)
    display = Display(os.path.join(work, "xvfb.log"))
    try:
        profile = os.path.join(work, "profile")
        # Other packages' triggers (the manual-page index) stay pending in the overlay: slow, and
        # nothing here needs them.
        dpkg = ["dpkg", "--no-triggers", "--log=/dev/null"]
        r = run(dpkg + ["-i", deb], timeout=300)
        if not check(r.returncode == 0, "dpkg -i: " + r.stdout[-2000:] + r.stderr[-2000:]):
            return
        start(display, os.path.join(work, "installed"), profile, extension_id, installed=True)
        r = run(dpkg + ["-r", "norvo"], timeout=300)
        if not check(r.returncode == 0, "dpkg -r: " + r.stdout[-2000:] + r.stderr[-2000:]):
            return
        start(display, os.path.join(work, "removed"), profile, extension_id, installed=False)
    finally:
        display.close()


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    deb, work, extension_id = argv[1:]
    if os.environ.get("NORVO_BROWSER_NAMESPACE") != "1":
        missing = [p for p in (CHROMIUM, "unshare", "Xvfb", "xwininfo", "ip") if not shutil.which(p)]
        if missing:
            print("%s missing: not checked" % ", ".join(missing), file=sys.stderr)
            return SKIP
        # A process namespace of its own too: whatever the browser leaves ends with it.
        unshare = ["unshare", "--mount", "--propagation", "private", "--net", "--pid", "--fork", "--mount-proc"]
        if os.geteuid() != 0 or run(unshare + ["true"]).returncode != 0:
            print("needs root and namespaces: not checked", file=sys.stderr)
            return SKIP
        os.makedirs(work, exist_ok=True)
        r = subprocess.run(unshare + [sys.executable, os.path.abspath(__file__), deb, work, extension_id],
                           env=dict(os.environ, NORVO_BROWSER_NAMESPACE="1"), timeout=4 * WAIT + 900)
        return r.returncode
    try:
        inside(os.path.abspath(deb), os.path.abspath(work), extension_id)
    except RuntimeError as e:
        check(False, str(e))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
