#!/usr/bin/env python3
"""The attachment functions ("Tenpu...") through the native-messaging host and Harlune.

  tenpu_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py. A stand-in viewer is registered for PDF in
the container's XDG configuration. Exits 0 when every check holds; 1 with the reason on stderr.
"""
import base64
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import check  # noqa: E402


def param(key, value, type_="string"):
    return {"key": key, "value": value, "type": type_}


def lines64(data):
    """base64 -w 64 of the bytes, with CR before every LF (coreutils as the reference)."""
    out = subprocess.run(["base64", "-w", "64"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return out.replace(b"\n", b"\r\n").decode()


def prepare_viewer(tmp):
    """A viewer stand-in that records the path it was given, registered for application/pdf."""
    os.makedirs(os.path.join(tmp, "config"), exist_ok=True)
    apps = os.path.join(tmp, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    viewer = os.path.join(tmp, "viewer.sh")
    opened = os.path.join(tmp, "opened")
    with open(viewer, "w") as f:
        f.write('#!/bin/sh\necho "$@" > "%s.tmp"\nmv "%s.tmp" "%s"\n' % (opened, opened, opened))
    os.chmod(viewer, 0o755)
    with open(os.path.join(apps, "norvo-test-viewer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=%s %%f\nMimeType=application/pdf;\n" % viewer)
    with open(os.path.join(tmp, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/pdf=norvo-test-viewer.desktop\n")
    # Inherited by the host and by the Harlune it starts.
    os.environ.update(XDG_DATA_DIRS=os.path.join(tmp, "data"), DISPLAY=":77", BROWSER="false")
    os.environ.pop("WAYLAND_DISPLAY", None)
    return opened


def choose(host, path, uid="u0"):
    host.answer_panel(path)
    host.send("FileDialog", {"uid": uid})
    host.expect("RecvFileDialog", {"filePath": path, "result": "S_OK", "detailErrorInfo": ""})


def files_and_base64(host, opened):
    q.start(host)
    pdf = b"%PDF-1.7\n" + bytes(range(256)) * 4000 + b"%%EOF\n"  # about 1 MB: the reply comes in chunks
    chosen = os.path.join(host.tmp, "files", "申告書 1.pdf")
    with open(chosen, "wb") as f:
        f.write(pdf)
    choose(host, chosen)

    size = len(pdf)
    b64size = 4 * ((size + 2) // 3)
    b64size += 2 * ((b64size + 63) // 64)
    host.send("TenpuFileCheck", {"uid": "u0", "maxSize": param("UpperLimitSize", str(size), "long"),
                                 "filePath": param("FilePath", chosen)})
    host.expect("RecvTenpuFileCheck", {"result": "S_OK", "errorCode": "", "fileSize": str(size),
                                       "base64Size": str(b64size)})
    host.send("TenpuFileCheck", {"uid": "u0", "maxSize": param("UpperLimitSize", str(size - 1), "long"),
                                 "filePath": param("FilePath", chosen)})
    host.expect("RecvTenpuFileCheck", {"result": "E_FAIL", "errorCode": "HE90007E", "fileSize": "0",
                                       "base64Size": "0"})
    # Without "maxSize" the library refuses the request before any file is touched.
    host.send("TenpuFileCheck", {"uid": "u0", "filePath": param("FilePath", chosen)})
    host.expect("RecvTenpuFileCheck", {"result": "E_FAIL", "errorCode": "", "fileSize": "", "base64Size": ""})

    host.send("TenpuPDFCheck", {"uid": "u0", "filePath": param("FilePath", chosen)})
    host.expect("RecvTenpuPDFCheck", {"result": "S_OK", "errorCode": ""})

    host.send("TenpuFileReadOnMemory", {"uid": "u0", "filePath": param("SourceFilePath", chosen)})
    reply = host.reply()
    check(reply["name"] == "RecvTenpuFileReadOnMemory", reply["name"])
    info = reply["userInfo"]
    check(info["result"] == "S_OK" and info["errorCode"] == "", repr(info)[:300])
    b64 = info["base64Data"]
    check(b64 == lines64(pdf), "base64Data differs from coreutils")
    check(getattr(host, "joined", 0) >= 2, "the reply came in one frame")

    # Decoded into the uid folder; the file equals the original (cmp).
    host.send("TenpuBase64Decode", {
        "uid": "u0", "base64Encord": param("Base64EncodeString", b64),
        "outputFolderPath": param("OutputFolderPath", "out"), "outputFileName": param("OutputFileName", "写し.pdf"),
        "numberOfDigits": param("NumberOfDigits", "8", "integer"),
        "outputFilePathReTryNum": param("NumberOfTrials", "", "string"),
        "overWritefileFlag": param("OverwriteFileFlag", "FALSE", "boolean")})
    reply = host.reply()
    info = reply["userInfo"]
    check(info["result"] == "S_OK" and info["errorCode"] == "", repr(info))
    written = info["outputFilePath"]
    folder = host.uid_folder("u0")
    check(written.startswith(folder + "/out/") and written.endswith("/写し.pdf")
          and len(os.path.basename(os.path.dirname(written))) == 8, written)
    check(subprocess.run(["cmp", "-s", written, chosen]).returncode == 0, "decoded file differs")
    # The written file serves later requests of the uid.
    host.send("TenpuPDFCheck", {"uid": "u0", "filePath": param("FilePath", written)})
    host.expect("RecvTenpuPDFCheck", {"result": "S_OK", "errorCode": ""})

    # Names that try to leave the uid folder are refused; nothing is written outside it.
    outside = os.path.join(host.tmp, "files")
    before = sorted(os.listdir(outside))
    for folder_value, name in (("", "../../../files/x.pdf"), ("../../..", "x.pdf"), (outside, "x.pdf"),
                               ("a/../../..", "x.pdf")):
        host.send("TenpuBase64Decode", {
            "uid": "u0", "base64Encord": param("Base64EncodeString", b64),
            "outputFolderPath": param("OutputFolderPath", folder_value),
            "outputFileName": param("OutputFileName", name),
            "numberOfDigits": param("NumberOfDigits", "", "string"),
            "outputFilePathReTryNum": param("NumberOfTrials", "", "string"),
            "overWritefileFlag": param("OverwriteFileFlag", "TRUE", "boolean")})
        host.expect("RecvTenpuBase64Decode", {"result": "E_FAIL", "errorCode": "HE90001E", "outputFilePath": ""})
    check(sorted(os.listdir(outside)) == before, "a file was written outside the uid folder")

    # A file the user did not choose is never opened.
    stranger = os.path.join(host.tmp, "files", "other.pdf")
    with open(stranger, "wb") as f:
        f.write(pdf)
    host.send("TenpuPDFCheck", {"uid": "u0", "filePath": param("FilePath", stranger)})
    host.expect("RecvTenpuPDFCheck", {"result": "E_FAIL", "errorCode": "HE00242E"})
    # Nor is one named under another argument than "filePath".
    for missing in (stranger, os.path.join(host.tmp, "files", "none.pdf")):
        host.send("TenpuFileCheck", {"uid": "u0", "maxSize": param("FilePath", missing),
                                     "filePath": param("UpperLimitSize", chosen)})
        host.expect("RecvTenpuFileCheck", {"result": "E_FAIL", "errorCode": "", "fileSize": "", "base64Size": ""})

    # The viewer gets the chosen file as it was checked: a copy of it under its name.
    host.send("TenpuViewImage", {"uid": "u0", "filePath": param("FilePath", chosen)})
    host.expect("RecvTenpuViewImage", {"result": "S_OK", "errorCode": ""})
    # xdg-open is a shell script: on a loaded machine it takes its time.
    q.wait_until(lambda: os.path.exists(opened), "viewer started")
    with open(opened, encoding="utf-8") as f:
        shown = f.read()[:-1]
    check(os.path.basename(shown) == os.path.basename(chosen), "viewer got another name: " + shown)
    with open(shown, "rb") as a, open(chosen, "rb") as b:
        check(a.read() == b.read(), "viewer got another file")
    q.end(host, "u0")


def attachment_document(host, opened):
    q.start(host)
    pdf = lines64(b"%PDF-1.4\n" + b"x" * 100)
    user = {"uid": "u0",
            "procedureNameSpace": param("ProcedureNameSpace", "http://xml.norvo.example/XSD/TEA"),
            "procedureID": param("ProcedureID", "TEA900"),
            "procedureName": param("ProcedureName", "添付書類"),
            "procedureVersion": param("ProcedureVersion", "1.0"),
            "iTData": param("ITData", '<IT><ZEIMUSHO ID="ZEIMUSHO">01101</ZEIMUSHO></IT>'),
            "reportAuthor": param("ReportAuthor", "作成者"),
            "softName": param("SoftName", "norvo")}
    groups = {"reportInfoFileName": "FileName", "reportInfoExhibitName": "ExhibitName",
              "reportInfoNote": "Note", "reportInfoPdfData": "PdfData"}
    for group, field in groups.items():
        # Keys in any order: the handler sets them in string order.
        user[group] = {str(i): param("ReportInfoList[%d].ReportInfo.%s" % (i, field),
                                     pdf if field == "PdfData" else ("f%d.pdf" % (i + 1) if field == "FileName" else ""))
                       for i in reversed(range(17))}
    host.send("TenpuCreateTenpuImageXTX", user)
    reply = host.reply()
    info = reply["userInfo"]
    check(reply["name"] == "RecvTenpuCreateTenpuImageXTX" and info["result"] == "S_OK", repr(info)[:400])
    path = os.path.join(host.tmp, "doc.xtx")
    with open(path, "w", encoding="utf-8") as f:
        f.write(info["xtxData"])
    lint = subprocess.run(["xmllint", "--noout", "--nonet", path], stderr=subprocess.PIPE)
    check(lint.returncode == 0, lint.stderr.decode())
    count = subprocess.run(["xmllint", "--nonet", "--xpath", "count(//*[local-name()='TEF010'])", path],
                           stdout=subprocess.PIPE).stdout.decode().strip()
    check(count == "17", "TEF010 count %s" % count)
    check('<TEA900-2 page="1"><WEE00000><WEE00010 xlink:type="simple" xlink:href="#TEF010-17">f17.pdf'
          in info["xtxData"], "row 17 on the continuation page")
    # A row without data fails the document; the data file is not read.
    user["reportInfoPdfData"]["3"] = param("ReportInfoList[3].ReportInfo.PdfData", "")
    host.send("TenpuCreateTenpuImageXTX", user)
    host.expect("RecvTenpuCreateTenpuImageXTX", {"result": "E_FAIL", "errorCode": "HE90010E", "xtxData": ""})
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (files_and_base64, attachment_document)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    opened = prepare_viewer(tmp)
    return q.run_scenario(program, tmp, scenario, lambda host: SCENARIOS[scenario](host, opened))


if __name__ == "__main__":
    sys.exit(main())
