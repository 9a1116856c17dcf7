#!/usr/bin/env python3
"""Page functions through the real host and Harlune beside the library's own call.

  page_bench.py BUILD_DIR [ROUNDS]

Drives quellbrook-host over native messaging (as the browser does; the host starts Harlune) and
times each request from the message sent (made beforehand) to the reply read: "HSCsvClear" with
nothing loaded (ROUNDS times, default 200) and "TenpuBase64Decode" of 44 MB of base64 text (3
times). The same library calls run in page_library_bench. Prints the median and the 95th
percentile of each side, the page's median time beyond the library's, and the ratio of the two
medians. The container lies in /dev/shm (memory, as $XDG_RUNTIME_DIR is) when there is one;
PAGE_BENCH_TMP names another folder.
"""
import base64
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/peers"))
import quellbrook_driver as q  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def row(name, page, library):
    pm, pp = statistics.median(page), percentile(page, 95)
    lm, lp = statistics.median(library), percentile(library, 95)
    ratio = "%9.2fx" % (pm / lm) if lm >= 0.01 else "%10s" % "-"
    print("%-18s %5d %10.2f %10.2f %10.2f %10.2f %10.2f %s" % (name, len(page), pm, pp, lm, lp, pm - lm, ratio))


def timed(host, name, user_info, timeout=300):
    # The message is made before the clock starts: the time is the host's and Harlune's.
    body = json.dumps({"name": name, "userInfo": user_info, "page": "http://127.0.0.1/test"}).encode()
    message = struct.pack("=I", len(body)) + body
    start = time.monotonic()
    host.proc.stdin.write(message)
    host.proc.stdin.flush()
    reply = host.reply(timeout)
    ms = (time.monotonic() - start) * 1000
    return ms, reply["userInfo"]


def library(build, *args):
    out = subprocess.run([os.path.join(build, "bench/Quellbrook/page_library_bench")] + list(args),
                         check=True, capture_output=True, text=True).stdout
    return [float(line) for line in out.split()]


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    where = os.environ.get("PAGE_BENCH_TMP") or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    with tempfile.TemporaryDirectory(dir=where) as tmp:
        print("container under %s" % tmp)
        host = q.Host(os.path.join(build, "Quellbrook/quellbrook-host"), tmp)
        try:
            q.start(host)
            print("%-18s %5s %10s %10s %10s %10s %10s %10s" % ("function (ms)", "n", "page med", "page p95", "lib med",
                                                               "lib p95", "overhead", "page/lib"))
            clear = {"uid": "u0", "shikibetsuCD": "x"}
            timed(host, "HSCsvClear", clear)  # warm
            page = []
            for _ in range(rounds):
                ms, info = timed(host, "HSCsvClear", clear)
                if "HE00242E" in str(info):
                    sys.exit("HSCsvClear failed: %r" % info)
                page.append(ms)
            row("HSCsvClear", page, library(build, "clear", str(rounds)))

            text = base64.b64encode(b"%PDF-1.4\n" + os.urandom(33 * 1024 * 1024)).decode()  # 44 MB of base64
            text_path = os.path.join(tmp, "text.b64")
            with open(text_path, "w") as f:
                f.write(text)
            def p(key, value, type_="string"):
                return {"key": key, "value": value, "type": type_}
            decode = {"uid": "u0", "base64Encord": p("Base64EncodeString", text),
                      "outputFolderPath": p("OutputFolderPath", "out"), "outputFileName": p("OutputFileName", "b.pdf"),
                      "numberOfDigits": p("NumberOfDigits", ""), "outputFilePathReTryNum": p("NumberOfTrials", ""),
                      "overWritefileFlag": p("OverwriteFileFlag", "TRUE", "boolean")}
            page, lib = [], []
            out = os.path.join(tmp, "lib")
            os.makedirs(out)
            for _ in range(3):
                ms, info = timed(host, "TenpuBase64Decode", decode)
                if info.get("result") != "S_OK":
                    sys.exit("TenpuBase64Decode failed: %r" % info)
                page.append(ms)
                lib += library(build, "decode", text_path, out)
            row("TenpuBase64Decode", page, lib)
            q.end(host, "u0")
        finally:
            host.stop()


if __name__ == "__main__":
    main()
