#!/usr/bin/env python3
"""The signing functions through the Quellbrook host and the real Harlune (browser stand-in).

  signing_driver.py HOST TMPDIR SCENARIO

Files come from the environment: SIGNING_P12 (password SIGNING_P12_PASSWORD) and its CA
SIGNING_P12_CA, the card's CA SIGNING_CARD_CA and PIN SIGNING_CARD_PIN (the card itself through
SOFTHSM2_CONF and NORVO_PKCS11_JPKIPKCS11SIGN, which Harlune inherits), and the report
SIGNING_REPORT; Java's XML-DSig verifier is SIGNING_XMLDSIG_JAR, run by SIGNING_JAVA. Exits 0 when
every check holds.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quellbrook_driver import check, end, left, run_scenario, start  # noqa: E402

SIGN_CSP = "JPKI Crypto Service Provider for Sign"
CERT_KEYS = ("serialNumber", "subject", "subjectAltName", "issuer", "issuerAltName", "notBeforeDate",
             "notAfterDate")


def reply(host, name):
    got = host.reply()
    check(got.get("name") == name, "reply %r, wanted %s" % (str(got)[:400], name))
    return got["userInfo"]


def verify(host, text, ca, element):
    """xmlsec1 --verify of a signed document given as text."""
    path = os.path.join(host.tmp, "signed.xtx")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    r = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", ca, "--id-attr:id", element, path],
                       capture_output=True, text=True, timeout=left())
    check(r.returncode == 0 and "SignedInfo References (ok/all): 1/1" in r.stdout + r.stderr,
          "xmlsec1 does not verify the signed report: " + r.stdout + r.stderr)


def sign_report(host, uid):
    with open(os.environ["SIGNING_REPORT"], encoding="utf-8") as f:
        report = f.read()
    host.send("SignToReport", {"uid": uid, "userID": "REPORT", "reportData": report})
    return reply(host, "RecvSignToReport")


def failed_choice(info, code):
    want = dict({k: "" for k in CERT_KEYS}, result="E_FAIL", errCode=code)
    check(info == want, "failed choice %r" % info)


def choose_p12(host, chosen):
    shutil.copyfile(os.environ["SIGNING_P12"], chosen)
    host.answer_panel(chosen)
    host.send("FileDialog", {"uid": "u0"})
    check(reply(host, "RecvFileDialog")["result"] == "S_OK", "file dialog")
    host.send("SignSetCertificateP12", {"uid": "u0", "filePath": chosen, "password": os.environ["SIGNING_P12_PASSWORD"]})
    info = reply(host, "RecvSignSetCertificateP12")
    check(info["result"] == "S_OK", "choice %r" % info)


def java_verify(paths):
    """Java's XML-DSig over the files in one run: its line on each."""
    r = subprocess.run([os.environ["SIGNING_JAVA"], "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-cp",
                        os.environ["SIGNING_XMLDSIG_JAR"], "XmlDsigVerifier", os.environ["SIGNING_P12_CA"]] + paths,
                       capture_output=True, text=True, timeout=left())
    verdicts = {}
    for line in r.stdout.splitlines():
        path, _, verdict = line.partition("\t")
        verdicts[path] = verdict
    return [verdicts.get(p, "no verdict: " + r.stdout + r.stderr) for p in paths]


def java_write(pairs):
    """Java writes each text file in the encoding its declaration names: [(text, bytes)]."""
    if not pairs:
        return
    r = subprocess.run([os.environ["SIGNING_JAVA"], "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-cp",
                        os.environ["SIGNING_XMLDSIG_JAR"], "DeclaredEncodingWriter"] + [p for pair in pairs for p in pair],
                       capture_output=True, text=True, timeout=left())
    check(r.returncode == 0, "Java cannot write the page's text: " + r.stdout + r.stderr)


# Documents as a page sends them, in the encoding they declare: the page gets its characters back,
# signed. (name, function, encoding, the codec that writes the page's text in it, Python's or
# "java", content of the signed element, its content returned)
PAGE_ROWS = (
    # ソ and 表 end in the byte 0x5C in Shift_JIS.
    ("Shift_JIS raw", "SignToReport", "Shift_JIS", "shift_jis", "ソ表<B a=\"ソ表\"/>", "ソ表<B a=\"ソ表\"/>"),
    ("Shift_JIS reference", "SignToReport", "Shift_JIS", "shift_jis", "&#x30BD;表", "ソ表"),
    ("EUC-JP", "SignToReport", "EUC-JP", "euc_jp", "申告 太郎 かな カナ ｱｲｳ", "申告 太郎 かな カナ ｱｲｳ"),
    ("UTF-8", "SignToReport", "UTF-8", "utf-8", "ソ表 &#x30BD;", "ソ表 ソ"),
    ("certificate registration", "SignToCertificateRegistration", "Shift_JIS", "shift_jis", "ソ表", "ソ表"),
    # A stateful encoding: the signer's escapes stand elsewhere than a whole-text conversion puts
    # them; the page gets the characters, the em dash written as JIS 0x213D, as Java writes it.
    ("ISO-2022-JP overline and em dash", "SignToReport", "ISO-2022-JP", "java", "‾—", "‾—"),
    ("ISO-2022-JP kana and kanji before a reference", "SignToReport", "ISO-2022-JP", "java", "かな申告&#8212;",
     "かな申告—"),
    # Longer than one piece of libxml2's output (4,000 bytes).
    ("ISO-2022-JP long", "SignToReport", "ISO-2022-JP", "java", "表" * 2000, "表" * 2000),
    # UTF-16's writer writes a byte-order mark on every call without input: the signed file has
    # one, at its start, the page's text none. Java writes its own mark, big-endian.
    ("UTF-16", "SignToReport", "UTF-16", "java", "申告 かな ｱ 😀<B 名=\"表\"/><!-- 注 -->",
     "申告 かな ｱ 😀<B 名=\"表\"/><!-- 注 -->"),
    ("utf-16 certificate registration", "SignToCertificateRegistration", "utf-16", "java", "ソ表" * 2000,
     "ソ表" * 2000),
)
# The page's keys of each function: its document, and the signed document in the answer.
DOCUMENT_KEYS = {"SignToReport": ("reportData", "signedReportData"),
                 "SignToCertificateRegistration": ("certRegData", "signedCertRegData")}


def page_encodings(host):
    start(host)
    choose_p12(host, os.path.join(host.tmp, "files", "署名用.p12"))
    paths = []
    by_java = []
    for name, function, encoding, codec, content, returned in PAGE_ROWS:
        document, signed_document = DOCUMENT_KEYS[function]
        head = '<?xml version="1.0" encoding="%s"?>\n<DATA id="DATA">' % encoding
        host.send(function, {"uid": "u0", "userID": "REPORT",
                             document: head + '<RSH0010 id="RSH0010">' + content + "</RSH0010></DATA>\n"})
        signed = reply(host, "Recv" + function)
        check(signed["result"] == "S_OK" and signed["errCode"] == "", "%s: %r" % (name, signed))
        text = signed[signed_document]
        want = head + '<RSH0010 id="RSH0010">' + returned + "</RSH0010><dsig:Signature"
        check(text.startswith(want), "%s: the page got %r" % (name, text[:len(want) + 40]))
        # The signed bytes: the text written in its encoding.
        path = os.path.join(host.tmp, "signed-%d.xtx" % len(paths))
        if codec == "java":
            with open(path + ".txt", "w", encoding="utf-8") as f:
                f.write(text)
            by_java.append((path + ".txt", path))
        else:
            with open(path, "wb") as f:
                f.write(text.encode(codec))
        paths.append(path)
    java_write(by_java)
    for (name, *_), verdict in zip(PAGE_ROWS, java_verify(paths)):
        check(verdict.startswith("VALID ") and verdict.endswith(" #RSH0010"), "%s: Java says %r" % (name, verdict))
    check(host.store("u0") == {"bookmark": host.store("u0").get("bookmark")}, "store left behind")
    end(host, "u0")


def p12(host):
    start(host)
    chosen = os.path.join(host.tmp, "files", "署名用.p12")
    shutil.copyfile(os.environ["SIGNING_P12"], chosen)
    password = os.environ["SIGNING_P12_PASSWORD"]
    # Before the file was chosen, its path is refused.
    host.send("SignSetCertificateP12", {"uid": "u0", "filePath": chosen, "password": password})
    failed_choice(reply(host, "RecvSignSetCertificateP12"), "HE00242E")
    host.answer_panel(chosen)
    host.send("FileDialog", {"uid": "u0"})
    check(reply(host, "RecvFileDialog")["result"] == "S_OK", "file dialog")
    host.send("SignSetCertificateP12", {"uid": "u0", "filePath": chosen, "password": "wrong"})
    failed_choice(reply(host, "RecvSignSetCertificateP12"), "HE00043E")
    host.send("SignSetCertificateP12", {"uid": "u0", "filePath": chosen, "password": password})
    info = reply(host, "RecvSignSetCertificateP12")
    check(info["result"] == "S_OK" and info["errCode"] == "", "choice %r" % info)
    check(set(info) == set(CERT_KEYS) | {"result", "errCode"}, "keys %r" % sorted(info))
    check(isinstance(info["subject"], list) and info["subject"] and info["serialNumber"], "details %r" % info)

    signed = sign_report(host, "u0")
    check(signed["result"] == "S_OK" and signed["errCode"] == "", "signing %r" % {k: signed[k] for k in signed
                                                                                 if k != "signedReportData"})
    verify(host, signed["signedReportData"], os.environ["SIGNING_P12_CA"], "RSH0010")

    host.send("SignRelease", {"uid": "u0"})
    signed = sign_report(host, "u0")
    check(signed == {"result": "E_FAIL", "errCode": "HE00041E", "signedReportData": ""}, "after release %r" % signed)
    check(password not in host.log(), "the password is in the log")
    check(host.store("u0") == {"bookmark": host.store("u0").get("bookmark")}, "store left behind")
    end(host, "u0")


def iccard(host):
    start(host)
    pin = os.environ["SIGNING_CARD_PIN"]
    host.send("SignSetCertificateICCard", {"uid": "u0", "cspName": SIGN_CSP, "password": "Wrong-4711"})
    failed_choice(reply(host, "RecvSignSetCertificateICCard"), "HE00243E")
    host.send("SignSetCertificateICCard", {"uid": "u0", "cspName": SIGN_CSP, "password": pin})
    info = reply(host, "RecvSignSetCertificateICCard")
    check(info["result"] == "S_OK" and info["subject"] == ["CN=Card sign user"] and info["subjectAltName"] == [],
          "choice %r" % info)
    # Requests of another uid sign with the card chosen before.
    for uid in ("u1", "u0"):
        signed = sign_report(host, uid)
        check(signed["result"] == "S_OK", "signing %r" % signed.get("errCode"))
        verify(host, signed["signedReportData"], os.environ["SIGNING_CARD_CA"], "RSH0010")
    host.send("SignRelease", {"uid": "u0"})
    signed = sign_report(host, "u0")
    check(signed["errCode"] == "HE00041E", "after release %r" % signed)
    check(pin not in host.log() and "Wrong-4711" not in host.log(), "a PIN is in the log")
    end(host, "u0")


SCENARIOS = {f.__name__: f for f in (p12, iccard, page_encodings)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    return run_scenario(program, tmp, scenario, SCENARIOS[scenario])


if __name__ == "__main__":
    sys.exit(main())
