#!/usr/bin/env python3
"""Shared-suite peer: reads and changes a suite file the way a launcher does (plistlib, flock).

  suite_peer.py dump PATH                  print the suite as JSON
  suite_peer.py add PATH PREFIX COUNT      add keys PREFIX0..PREFIX<COUNT-1>, one transaction each
"""
import fcntl
import json
import os
import plistlib
import sys


def transaction(path, change):
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        data = {}
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = plistlib.load(f)
        change(data)
        tmp = path + ".peer-tmp"
        with open(tmp, "wb") as f:
            plistlib.dump(data, f)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o600)
        os.rename(tmp, path)


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "dump":
        with open(path, "rb") as f:
            data = plistlib.load(f)
        json.dump(data, sys.stdout, ensure_ascii=False, default=str)
        return 0
    if cmd == "add":
        prefix, count = sys.argv[3], int(sys.argv[4])
        for i in range(count):
            transaction(path, lambda d: d.__setitem__(prefix + str(i), i))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
