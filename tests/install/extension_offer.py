#!/usr/bin/env python3
"""The packed extension of an installed tree, installed by Chromium itself into a new profile.

  extension_offer.py ROOT WORK ID

ROOT is the extracted package, WORK a folder for this check, ID the extension id the host manifest
allows. Run as root; it enters a private mount and network namespace of its own. For each way the
package offers the extension to every user of the machine:

  file     the per-id file ROOT/usr/share/norvo/extension-offer/ID.json, naming the CRX, which the
           package's configuration copies into Google Chrome's external-extensions folder; played
           by Chromium's own program (not Debian's wrapper, which would take the file for an
           unpacked extension) with the file in its external-extensions folder,
           /usr/share/chromium/extensions
  policy   the update manifest ROOT/usr/share/norvo/quellbrook-update.xml, named by a
           force-install policy in /etc/chromium/policies/managed/

the installed files are laid over the system's (overlay mounts, in this namespace only), headless
Chromium starts with a new profile and no network but loopback, and the check waits (bounded)
until the extension's service worker runs under ID, as its DevTools target list shows.

Exits 0 when both ways work, 1 otherwise (failures on stderr), 77 when Chromium is not installed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_PROGRAM = "/usr/lib/chromium/chromium"  # what the wrapper starts
SKIP = 77
WAIT = 120  # seconds, for the browser to start and to install the extension


def mount_over(target, layer):
    os.chmod(layer, os.stat(target).st_mode & 0o7777)
    subprocess.run(["mount", "-t", "overlay", "norvo-offer", "-o", "lowerdir=%s:%s" % (layer, target), target],
                   check=True, capture_output=True, timeout=30)


def running_worker(profile, extension_id, deadline):
    """The URL of the extension's service worker once DevTools lists it, or None by the deadline."""
    port_file = os.path.join(profile, "DevToolsActivePort")
    port = None
    while time.monotonic() < deadline:
        if port is None and os.path.exists(port_file):
            with open(port_file) as f:
                first = f.readline().strip()
            port = int(first) if first.isdigit() else None
        if port is not None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=5) as r:
                    targets = json.load(r)
            except OSError:
                targets = []
            for t in targets:
                if t.get("type") == "service_worker" and t.get("url", "").startswith(
                        "chrome-extension://%s/" % extension_id):
                    return t["url"]
        time.sleep(0.2)
    return None


def offered(way, root, work, extension_id):
    """None when Chromium installs and runs the extension offered this way, else what went wrong."""
    folder = os.path.join(work, way)
    share = os.path.join(folder, "share")
    shutil.copytree(os.path.join(root, "usr/share/norvo"), os.path.join(share, "norvo"), symlinks=True)
    if way == "file":
        # Where Chromium's program reads offers, as Google Chrome reads its own folder.
        offers = os.path.join(share, "chromium", "extensions")
        os.makedirs(offers)
        shutil.copy(os.path.join(root, "usr/share/norvo/extension-offer", extension_id + ".json"), offers)
    else:
        policies = os.path.join(folder, "etc", "policies", "managed")
        os.makedirs(policies)
        for d in (os.path.join(folder, "etc"), os.path.dirname(policies), policies):
            os.chmod(d, 0o755)
        update = "file:///usr/share/norvo/quellbrook-update.xml"
        with open(os.path.join(policies, "norvo.json"), "w") as f:
            json.dump({"ExtensionInstallForcelist": ["%s;%s" % (extension_id, update)]}, f)
        os.makedirs("/etc/chromium", exist_ok=True)
        mount_over("/etc/chromium", os.path.join(folder, "etc"))
    mount_over("/usr/share", share)

    profile = os.path.join(folder, "profile")
    os.makedirs(os.path.join(folder, "tmp"))
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"))
    with open(os.path.join(folder, "chromium.err"), "wb") as err:
        program = CHROMIUM_PROGRAM if way == "file" else CHROMIUM
        browser = subprocess.Popen([program, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--disable-sync", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                                    "about:blank"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=env,
                                   start_new_session=True)
    try:
        worker = running_worker(profile, extension_id, time.monotonic() + WAIT)
    finally:
        os.killpg(browser.pid, signal.SIGTERM)
        try:
            browser.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait(timeout=20)
        subprocess.run(["umount", "/usr/share"], capture_output=True, timeout=30)
        if way == "policy":
            subprocess.run(["umount", "/etc/chromium"], capture_output=True, timeout=30)
    if worker != "chrome-extension://%s/background.js" % extension_id:
        with open(os.path.join(folder, "chromium.err"), errors="replace") as f:
            said = "".join(line for line in f if "dbus" not in line)
        return "no service worker of %s within %d s (%r); chromium said: %s" % (extension_id, WAIT, worker, said[-2000:])
    return None


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    root, work, extension_id = argv[1:]
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMIUM_PROGRAM)):
        print("chromium is not installed: the extension offer is not checked", file=sys.stderr)
        return SKIP
    if os.environ.get("NORVO_OFFER_NAMESPACE") != "1":
        env = dict(os.environ, NORVO_OFFER_NAMESPACE="1")
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--net", sys.executable,
                            os.path.abspath(__file__), root, work, extension_id], env=env, timeout=2 * WAIT + 120)
        return r.returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
    failed = False
    for way in ("file", "policy"):
        problem = offered(way, root, work, extension_id)
        if problem:
            print("the extension offered by %s: %s" % (way, problem), file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
