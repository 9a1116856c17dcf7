#!/usr/bin/env python3
"""Shared-suite peer: reads and changes a suite file the way a launcher does (plistlib, flock of a
lock file that each change removes; reading takes no lock).

  suite_peer.py dump PATH                  print the suite as JSON
  suite_peer.py add PATH PREFIX COUNT      add keys PREFIX0..PREFIX<COUNT-1>, one transaction each
"""
import fcntl
import json
import os
import plistlib
import sys


def locked(path):
    """An exclusive flock of the suite's lock file, taken again when the file was removed by the
    holder before while this one waited."""
    while True:
        fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
        fcntl.flock(fd, fcntl.LOCK_EX)
        held = os.fstat(fd)
        try:
            named = os.lstat(path + ".lock")
            if (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
                return fd
        except FileNotFoundError:
            pass
        os.close(fd)


def transaction(path, change):
    """One change: the lock file is removed before the lock is let go, so none stays behind."""
    lock = locked(path)
    try:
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
    finally:
        os.unlink(path + ".lock")
        os.close(lock)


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
