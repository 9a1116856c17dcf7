#!/usr/bin/env python3
"""Exchange-store peer: writes and checks stores with Python's plistlib.

  store_peer.py sample                 print the sample store (XML) on stdout
  store_peer.py write xml|binary PATH  write the sample store
  store_peer.py check PATH             exit 0 when PATH holds exactly the sample
  store_peer.py check-cleared PATH     exit 0 when PATH holds the sample after clearing
"""
import plistlib
import sys

GRANTS = {
    "/home/u/申告 データ.csv": {"path": "/home/u/申告 データ.csv", "device": 2049, "inode": 2**33 + 5},
}

SAMPLE = {
    "bookmark": GRANTS,
    "DebugOutput": "any text",
    "iniFile": "version.ini",
    "filePath": "/home/u/申告 データ.csv",
    "empty": "",
    "reportInfoPdfData": {"key": "reportInfoPdfData", "value": "JVBERi0=", "type": "string"},
    "maxSize": {"key": "maxSize", "value": "10485760", "type": "long"},
    "result": "S_OK",
}

CLEARED = {"bookmark": GRANTS, "DebugOutput": True}


def load(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def same(got, want):
    if got != want:
        print("differs:", got, file=sys.stderr)
        return 1
    if type(got["DebugOutput"]) is not type(want["DebugOutput"]):
        print("kind of DebugOutput", type(got["DebugOutput"]), file=sys.stderr)
        return 1
    return 0


def main():
    cmd = sys.argv[1]
    if cmd == "sample":
        sys.stdout.write(plistlib.dumps(SAMPLE, fmt=plistlib.FMT_XML).decode("utf-8"))
        return 0
    if cmd == "write":
        fmt = plistlib.FMT_XML if sys.argv[2] == "xml" else plistlib.FMT_BINARY
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(SAMPLE, f, fmt=fmt)
        return 0
    if cmd == "check":
        return same(load(sys.argv[2]), SAMPLE)
    if cmd == "check-cleared":
        return same(load(sys.argv[2]), CLEARED)
    return 2


if __name__ == "__main__":
    sys.exit(main())
