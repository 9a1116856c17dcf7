#!/usr/bin/env python3
"""The statutory-report CSV functions ("HSCsv...") through the native-messaging host and Harlune.

  hscsv_driver.py HOST TMPDIR SCHEMA SCENARIO

Uses the browser stand-in of quellbrook_driver.py and its scripted panels. Exits 0 when every
check holds; 1 with the reason on stderr.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
from quellbrook_driver import check  # noqa: E402

COMMON = "1234567890123"
# A year that needs the submitter's number whatever today's date.
YEAR = "30"
VALUES = {
    "309": (36, {13: "大阪市", 14: "山田 太郎", 17: "1", 18: "001500000", 19: "123456", 20: "4", 21: "31",
                 22: "4", 23: "30"}),
    "375": (41, {13: "札幌市", 14: "鈴木 一郎", 17: "2", 18: "300000", 19: "30630", 41: COMMON}),
}


def record(code, n):
    columns, values = VALUES[code]
    values = {**values, 2: "東京都千代田区", 4: "ノルボ&商会", 12: COMMON, 10: "1", 11: YEAR, 1: code}
    values[14] = "%s%d" % (values[14], n)
    return ",".join(values.get(c, "") for c in range(1, columns + 1)) + "\r\n"


def csv_file(host, name, code, count):
    path = os.path.join(host.tmp, "files", name)
    with open(path, "wb") as f:
        f.write("".join(record(code, i) for i in range(count)).encode("cp932"))
    return path


def choose(host, path, uid="u0"):
    host.answer_panel(path)
    host.send("FileDialog", {"uid": uid})
    host.expect("RecvFileDialog", {"filePath": path, "result": "S_OK", "detailErrorInfo": ""})


def check_args(path, key, code):
    return {"uid": "u0", "filePath": path, "csvDistKey": key, "teishutsuKbn": "1", "nenbun": YEAR,
            "loadedNumber": "0", "shikibetsuCD": code, "kyoutuuID": COMMON, "bundle": "0"}


def road(host, schema):
    q.start(host)
    big = csv_file(host, "源泉 309.csv", "309", 1600)
    choose(host, big)
    host.send("HSCsvCheck", check_args(big, "1", "309"))
    info = host.reply()["userInfo"]
    # The first layout of 309 has no column for the number: a warning.
    check(info == {"result": "W_OK", "detailErrorInfo": "0001-00000-HE80009W", "recordNum": "1600",
                   "calcResult1": "2400000000", "calcResult2": "197529600"}, repr(info)[:400])

    small = csv_file(host, "375.csv", "375", 3)
    choose(host, small)
    # "2x" is read as key 2.
    host.send("HSCsvCheck", check_args(small, "2x", "375"))
    info = host.reply()["userInfo"]
    check(info == {"result": "S_OK", "detailErrorInfo": "0000-00000-HE70017E", "recordNum": "3",
                   "calcResult1": "900000", "calcResult2": "91890"}, repr(info)[:400])

    # A file never chosen is refused before the library sees it.
    stranger = csv_file(host, "other.csv", "309", 1)
    host.send("HSCsvCheck", check_args(stranger, "3", "309"))
    host.expect("RecvHSCsvCheck", {"result": "E_FAIL", "detailErrorInfo": "00000-0000000-HE00242E",
                                   "recordNum": "", "calcResult1": "", "calcResult2": ""})

    it = ('<IT VR="1.0" id="IT"><ZEIMUSHO ID="ZEIMUSHO">麹町</ZEIMUSHO>'
          '<NOZEISHA_NM ID="NOZEISHA_NM">ノルボ&amp;商会</NOZEISHA_NM></IT>')
    host.send("HSCsvConv", {"uid": "u0", "iTData": it, "nouzeishaNM": "ノルボ&商会",
                            "gokeiData": "<AAA00010>1</AAA00010>", "tenpuData": "", "softNM": "", "bundle": "0"})
    reply = host.reply()
    info = reply["userInfo"]
    check(reply["name"] == "RecvHSCsvConv" and info["result"] == "S_OK", repr(info)[:400])
    xtx = info["xtxData"]
    check(len(xtx.encode()) > 1024 * 1024, "a document of %d bytes" % len(xtx.encode()))
    check(getattr(host, "joined", 0) >= 2, "the reply came in one frame")
    check('sakuseiNM="ノルボ&amp;商会"' in xtx, "taxpayer name not escaped")
    check(xtx.count('about="#HSZ610-') == 1600 and xtx.count('about="#HSZ062-') == 3, "catalogue entries")
    doc = os.path.join(host.tmp, "out.xtx")
    with open(doc, "w", encoding="utf-8") as f:
        f.write(xtx)
    lint = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", schema, doc], stderr=subprocess.PIPE)
    check(lint.returncode == 0, lint.stderr.decode()[:2000])

    # Saved as Shift-JIS where the panel says; a cancelled panel writes nothing.
    target = os.path.join(host.tmp, "files", "保存.csv")
    text = "309,東京都,ﾉﾙﾎﾞ,①\r\n"
    host.answer_panel(target)
    host.send("HSCsvWrite", {"uid": "u0", "writeData": text, "defaultFileName": "保存.csv"})
    host.expect("RecvHSCsvWrite", {"result": "S_OK", "detailErrorInfo": "0000-00000-HE70017E"})
    with open(target, "rb") as f:
        check(f.read().decode("cp932") == text, "the saved file differs")
    host.answer_panel("cancel")
    host.send("HSCsvWrite", {"uid": "u0", "writeData": "x", "defaultFileName": "x.csv"})
    host.expect("RecvHSCsvWrite", {"result": "S_FALSE", "detailErrorInfo": ""})

    # Either code of the report drops it; then nothing is left to drop.
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "315"})
    host.expect("RecvHSCsvClear", {"result": "S_OK", "detailErrorInfo": "0000-00000-HE70017E"})
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "315"})
    info = host.reply()["userInfo"]
    check(info["result"] == "E_FAIL" and "HE80006E" in info["detailErrorInfo"], repr(info))
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (road,)}


def main():
    program, tmp, schema, scenario = sys.argv[1:5]
    return q.run_scenario(program, tmp, scenario, lambda host: SCENARIOS[scenario](host, schema))


if __name__ == "__main__":
    sys.exit(main())
