#!/usr/bin/env python3
"""Property-list peer: writes and checks property lists with Python's plistlib.

  plist_peer.py write xml|binary PATH   write the sample
  plist_peer.py check PATH              exit 0 when PATH holds exactly the sample
"""
import datetime
import plistlib
import sys

SAMPLE = {
    "text": "申告 text ①～",
    "empty": "",
    "int": 42,
    "neg": -7,
    "big": 2**40,
    "real": 2.5,
    "yes": True,
    "no": False,
    "bytes": b"\x00\x01\xfe\xff",
    "date": datetime.datetime(2026, 4, 1, 9, 30, 15),
    "array": ["a", 1, [True]],
    "dict": {"k": "v", "nested": {}},
}


def main():
    if sys.argv[1] == "write":
        fmt = plistlib.FMT_XML if sys.argv[2] == "xml" else plistlib.FMT_BINARY
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(SAMPLE, f, fmt=fmt)
        return 0
    if sys.argv[1] == "check":
        with open(sys.argv[2], "rb") as f:
            got = plistlib.load(f)
        if got != SAMPLE:
            print("differs:", got, file=sys.stderr)
            return 1
        # Exact kinds too: bool is not int, int is not float.
        for k, v in SAMPLE.items():
            if type(got[k]) is not type(v):
                print("kind of", k, type(got[k]), file=sys.stderr)
                return 1
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
