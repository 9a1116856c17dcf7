#!/usr/bin/env python3
"""The run of scripts/demo, once the build is there: peers, token, request, Torvane, result.

  demo-run.py --build DIR [--procedure 10|20|30]... (default 20)
              [--pictures FOLDER (default DIR/demo-screens/<date and time of the run>)]
              [--program TORVANE (default DIR/Torvane/Torvane, e.g. an installed one)]

Each procedure runs with its own peers, token and suite; its screens' pictures go to
FOLDER/procedure-<n>/. The last lines say, one per procedure, whether it succeeded; the exit
status is 0 when every one did. Every peer is started and stopped by its process id; every wait
is bounded.
"""
import argparse
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from datetime import datetime

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
AUTH_PIN = "1234"
SIGN_PIN = "Sign2026pass"


# What each procedure does, for its verdict line.
PROCEDURES = {10: "signing a report on the card", 20: "upload after card login",
              30: "reception result of a sent report"}


class Failed(Exception):
    pass


def fail(message):
    raise Failed(message)


def first_line(proc, path, seconds):
    """The first line a peer prints (on its stdout pipe, or in the file `path`), within `seconds`."""
    deadline = time.monotonic() + seconds
    buffered = b""
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        if path is None:
            ready, _, _ = select.select([proc.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 256)
                if not chunk:
                    return None
                buffered += chunk
                if b"\n" in buffered:
                    return buffered.split(b"\n", 1)[0].decode()
        else:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text = f.read()
                if b"\n" in text:
                    return text.split(b"\n", 1)[0].decode()
            time.sleep(0.2)
    return None


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


def run_tool(argv, env=None):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        fail("%s failed: %s%s" % (argv[0], r.stderr, r.stdout))


def make_token(folder, materials, name, pin, certificate):
    """A SoftHSM2 token with the test CA and a user certificate with its key."""
    os.makedirs(os.path.join(folder, "tokens"))
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                % os.path.join(folder, "tokens"))
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    run_tool(["softhsm2-util", "--init-token", "--free", "--label", name, "--so-pin", "87654321", "--pin", pin], env)
    base = ["pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", name, "--login", "--pin", pin]
    run_tool(base + ["--id", "01", "--write-object", os.path.join(materials, "ca.der"), "--type", "cert",
                     "--label", "CACERT"], env)
    run_tool(base + ["--id", "02", "--write-object", os.path.join(materials, certificate + ".der"), "--type", "cert",
                     "--label", "USERCERT"], env)
    run_tool(base + ["--id", "02", "--write-object", os.path.join(materials, certificate + ".key.der"),
                     "--type", "privkey", "--label", "KEY", "--usage-sign"], env)
    return conf


def plist(entries):
    body = "".join("<key>%d</key><string>%s</string>" % (n, url) for n, url in entries)
    return ('<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>%s</dict></plist>' % body)


def page(body):
    return '<?xml version="1.0" encoding="UTF-8"?><P>%s</P>' % body


def answer(body):
    return {"status": 200, "body": body}


def road(procedure, filing, fixtures):
    """The filing server's pages, the request and the screens filled in, for one procedure."""
    report = open(os.path.join(fixtures, "report.xtx"), "rb").read()
    if procedure == 10:
        request = [["AppProcessing", "10"], ["Report", base64.b64encode(report).decode()],
                   ["Reportsize", str(len(report))], ["DairiSendFlg", "0"]]
        screens = [{"screen": "SignedCertLoginViewController",
                    "steps": [{"type": "passwordSecureTextField", "text": SIGN_PIN}, {"press": "okButton"}]}]
        return {"default": answer("<ok/>")}, request, screens
    if procedure == 30:
        result = page("<XJB020>DEMO-T8</XJB020><XU00S100/><XJB010>SU00S100</XJB010>"
                      "<ULA00020>受付番号</ULA00020><ULA00030>20261213100000000001</ULA00030>"
                      "<ULA00020>受付日時</ULA00020><ULA00030>2026/12/13 10:00:00</ULA00030>"
                      "<ULA00020>手続名</ULA00020><ULA00030>所得税の確定申告</ULA00030>")
        request = [["AppProcessing", "30"], ["TransferInfo", "DEMO-LOGIN"],
                   ["ReceiptNo", "20261213100000000001"], ["TetsuzukiID", "RSH0010"]]
        return {"routes": {"/u/6": answer(result)}, "default": answer("<ok/>")}, request, []
    challenge = open(os.path.join(fixtures, "challenge.xml")).read()
    upload_result = page("<XHB010/><XHB020>DEMO-T7</XHB020><XHC150>%s</XHC150>"
                         "<XHC160>20261213090000000001</XHC160><XHC170>RSH0010</XHC170>"
                         "<XHC060>受付日時</XHC060><XHC070>2026/12/13 09:00:00</XHC070>"
                         "<XHC060>エラー情報</XHC060><XHC070></XHC070>" % (filing + "/after"))
    routes = {
        "/u/0": answer(page("<XAB010/><XAB020>DEMO-T1</XAB020><XAC150>%s/login</XAC150>" % filing)),
        "/login": answer(page("<YUB010/><YUB020>DEMO-T2</YUB020><YUC070>%s/menu</YUC070><YUC080>%s/yuc080</YUC080>"
                              "<YUC090>%s/yuc090</YUC090>" % (filing, filing, filing))),
        "/menu": answer(json.dumps({"Result": "ok", "HktgInf": "DEMO-T3", "RandomNumberCodeXML": challenge})),
        "/yuc080": answer(json.dumps({"HktgInf": "DEMO-T4", "RandomNumberCodeXML": ""})),
        "/yuc090": answer(page("<XBB010/><XBB020>DEMO-T5</XBB020>")),
        "/u/10": answer(page("<XGB010/><XGB020>DEMO-T6</XGB020><XGC090>%s/upload</XGC090>" % filing)),
        "/upload": answer(upload_result),
    }
    request = [["AppProcessing", "20"], ["TransmissionType", "1"], ["SendRequestType", "1"], ["TransferInfo", ""],
               ["SignedXml", base64.b64encode(report).decode()]]
    screens = [{"screen": "UserCertLoginViewController",
                "steps": [{"type": "passwordSecureTextField", "text": AUTH_PIN}, {"press": "okButton"}]}]
    return {"routes": routes, "default": answer("<ok/>")}, request, screens


def recorded(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def run_procedure(procedure, build, program, pictures):
    """Runs one procedure and prints what it did; returns the ReceiveData pairs."""
    jar = os.path.join(build, "tests", "Torvane", "Codecs", "map-peer.jar")
    materials = os.path.join(build, "tests", "Torvane", "Card", "card-materials")
    fault_module = os.path.join(build, "tests", "Torvane", "Card", "pkcs11-fault", "pkcs11-fault.so")
    fixtures = os.path.join(ROOT, "tests", "fixtures", "Sigrune")
    for needed in (program, jar, materials, fault_module):
        if not os.path.exists(needed):
            fail("not built: " + needed)
    java = shutil.which("java")
    if not java:
        fail("java is not installed")

    work = tempfile.mkdtemp(prefix="norvo-demo-")
    filing_proc = signing_proc = None
    try:
        # The filing-server peer (it makes the test CA and its certificate).
        filing_dir = os.path.join(work, "filing")
        os.makedirs(filing_dir)
        filing_proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "peers", "filing_server.py"),
                                        filing_dir], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = first_line(filing_proc, None, 30)
        if not line or not line.startswith("PORT "):
            fail("the filing-server peer did not start")
        filing = "https://127.0.0.1:%d" % int(line.split()[1])

        # The signing-server peer, with the same test CA.
        signing_dir = os.path.join(work, "signing")
        os.makedirs(signing_dir)
        keystore = os.path.join(signing_dir, "server.p12")
        run_tool(["openssl", "pkcs12", "-export", "-inkey", os.path.join(filing_dir, "server.key"), "-in",
                  os.path.join(filing_dir, "server.pem"), "-out", keystore, "-passout", "pass:peer"])
        out = os.path.join(signing_dir, "peer.out")
        with open(out, "wb") as o, open(os.path.join(signing_dir, "peer.err"), "wb") as e:
            signing_proc = subprocess.Popen([java, "-cp", jar, "MapPeer", "serve", signing_dir, keystore, "peer"],
                                            stdout=o, stderr=e, stdin=subprocess.DEVNULL)
        line = first_line(signing_proc, out, 60)
        if not line or not line.startswith("PORT "):
            fail("the signing-server peer did not start")
        signing = "https://127.0.0.1:%d" % int(line.split()[1])

        # Torvane's resources with every address on the peers.
        resources = os.path.join(work, "resources")
        shutil.copytree(os.path.join(ROOT, "Torvane", "Resources"), resources)
        with open(os.path.join(resources, "url_honban.plist"), "w") as f:
            f.write(plist((n, "%s/u/%d" % (filing, n)) for n in range(20)))
        for name, prefix in (("NorvoRunningSummary", "/password/"), ("myNumberCardRunningSummary", "/card/")):
            with open(os.path.join(resources, name + ".plist"), "w") as f:
                f.write(plist((n, ("%s%s%d" % (signing, prefix, n)) if 1 <= n <= 8
                               else ("%s/summary%s%d" % (filing, prefix, n))) for n in range(20)))

        script, request, screens = road(procedure, filing, fixtures)
        with open(os.path.join(filing_dir, "script.json"), "w") as f:
            json.dump(script, f)

        env = dict(os.environ)
        # Qt wants a runtime folder of mode 0700; without one (a login without a session, or
        # as-owner.bash, which unsets root's) it would make one in the temporary folder and leave it.
        if not env.get("XDG_RUNTIME_DIR"):
            env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
            os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        env["NORVO_RESOURCES_TORVANE"] = resources
        env["NORVO_TORVANE_CA_FILE"] = os.path.join(filing_dir, "ca.pem")
        if procedure in (10, 20):
            signing_card = procedure == 10
            conf = make_token(os.path.join(work, "card"), materials, "sign" if signing_card else "auth",
                              SIGN_PIN if signing_card else AUTH_PIN, "sign" if signing_card else "auth")
            env["SOFTHSM2_CONF"] = conf
            missing = "/nonexistent/norvo-card-module.so"
            env["NORVO_PKCS11_JPKIPKCS11SIGN"] = fault_module if signing_card else missing
            env["NORVO_PKCS11_JPKIPKCS11AUTH"] = missing if signing_card else fault_module
        os.makedirs(pictures)
        env["TORVANE_SCREENSHOT_DIR"] = pictures

        launcher = [sys.executable, os.path.join(ROOT, "tests", "peers", "torvane_launcher.py"),
                    "--program", program, "--config-home", os.path.join(work, "home"), "--timeout", "120",
                    "--request", json.dumps(request, ensure_ascii=False), "--screens", json.dumps(screens)]
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            launcher.append("--show")
        os.makedirs(os.path.join(work, "home"))
        print("demo: procedure %d, filing server %s, signing server %s" % (procedure, filing, signing))
        r = subprocess.run(launcher, env=env, capture_output=True, text=True, timeout=180)
        if r.returncode != 0:
            fail("the launcher failed: " + r.stderr[-2000:])
        report = json.loads(r.stdout)

        print("screens shown: " + (", ".join(report.get("pages", [])) or "none"))
        print("pictures of the screens, in %s: %s" % (pictures, ", ".join(sorted(os.listdir(pictures))) or "none"))
        print("filing server received: " + (", ".join(
            q["method"] + " " + q["path"] for q in recorded(os.path.join(filing_dir, "requests.jsonl"))) or "nothing"))
        print("signing server received: " + (", ".join(
            q["path"] for q in recorded(os.path.join(signing_dir, "requests.jsonl"))) or "nothing"))
        print("ReceiveData:")
        received = report.get("ReceiveData") or []
        for key, value in received:
            text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
            if key in ("SignedXml", "XMLResultData") and text:
                text = base64.b64decode(text).decode("utf-8", "replace")
                text = text if len(text) <= 400 else text[:400] + " ... (%d characters)" % len(text)
            print("  %s: %s" % (key, text))
        if report.get("error"):
            fail(report["error"])
        return received
    finally:
        stop(filing_proc)
        stop(signing_proc)
        shutil.rmtree(work, ignore_errors=True)


def verdict(received):
    """None when the run succeeded (ResultCode 0), else why not."""
    values = dict((pair[0], pair[1]) for pair in received if len(pair) == 2)
    if "ResultCode" not in values:
        return "Torvane handed back no ResultCode"
    if values["ResultCode"] == 0:
        return None
    notice = values.get("NoticeErrInfo") or ""
    return "ResultCode %s%s" % (values["ResultCode"], (": " + notice) if notice else "")


def new_folder(parent):
    """A new folder under parent named after the time of the run (-2, -3, ... when taken)."""
    stamp = datetime.now().strftime("%Y-%m-%dT%H-%M-%S")
    os.makedirs(parent, exist_ok=True)
    for n in range(1, 1000):
        folder = os.path.join(parent, stamp if n == 1 else "%s-%d" % (stamp, n))
        try:
            os.mkdir(folder)
            return folder
        except FileExistsError:
            continue
    raise Failed("no free folder for the pictures in " + parent)


def main():
    # Each line goes out as it is made, into a pipe too, in order with the ones on stderr.
    sys.stdout.reconfigure(line_buffering=True)
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--procedure", type=int, choices=sorted(PROCEDURES), action="append")
    ap.add_argument("--pictures", default=None)
    ap.add_argument("--program", default=None)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.program or os.path.join(build, "Torvane", "Torvane"))
    procedures = args.procedure or [20]
    if args.pictures:
        run_folder = os.path.abspath(args.pictures)
        os.makedirs(run_folder, exist_ok=True)
    else:
        run_folder = new_folder(os.path.join(build, "demo-screens"))

    verdicts = []
    for procedure in procedures:
        try:
            problem = verdict(run_procedure(procedure, build, program,
                                            os.path.join(run_folder, "procedure-%d" % procedure)))
        except Failed as e:
            problem = str(e)
        except (OSError, subprocess.SubprocessError, ValueError) as e:
            problem = "%s: %s" % (type(e).__name__, e)
        if problem:
            print("demo: procedure %d: %s" % (procedure, problem), file=sys.stderr)
        verdicts.append((procedure, problem))
        print()

    print("Pictures of this run: " + run_folder)
    for procedure, problem in verdicts:
        print("Procedure %d (%s): %s" % (procedure, PROCEDURES[procedure],
                                         "succeeded" if problem is None else "failed (%s)" % problem))
    return 0 if all(problem is None for _, problem in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
