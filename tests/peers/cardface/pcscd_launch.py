#!/usr/bin/env python3
"""Starts pcscd on a private socket: binds the Unix socket, hands it over as the activation socket
(fd 3, LISTEN_FDS=1, LISTEN_PID of this process) and replaces this process with pcscd, so that
the caller's process id is pcscd's. Clients reach it through PCSCLITE_CSOCK_NAME; the daemon's
usual socket is never touched.

Usage: pcscd_launch.py SOCKET CONFIG_DIR [pcscd options...]"""

import os
import socket
import sys


def main():
    path, config = sys.argv[1], sys.argv[2]
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    os.chmod(path, 0o600)
    s.listen(64)
    if s.fileno() != 3:
        os.dup2(s.fileno(), 3)
    os.set_inheritable(3, True)
    os.environ["LISTEN_FDS"] = "1"
    os.environ["LISTEN_PID"] = str(os.getpid())
    os.environ.pop("LISTEN_FDNAMES", None)
    os.execvp("pcscd", ["pcscd", "--foreground", "--config", config] + sys.argv[3:])


if __name__ == "__main__":
    main()
