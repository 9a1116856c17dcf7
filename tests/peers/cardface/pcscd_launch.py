#!/usr/bin/env python3
"""Starts pcscd on a private socket: binds the Unix socket, hands it over as the activation socket
(fd 3, LISTEN_FDS=1, LISTEN_PID of this process) and replaces this process with pcscd, so that
the caller's process id is pcscd's. Clients reach it through PCSCLITE_CSOCK_NAME; the daemon's
usual socket is never touched.

With --netns PID it first joins the network namespace of process PID (the virtual card's), so
that the reader driver's listening sockets are reachable only from there. pcscd ends with the
process that started it.

Usage: pcscd_launch.py SOCKET CONFIG_DIR [--netns PID] [pcscd options...]"""

import ctypes
import os
import shutil
import signal
import socket
import sys

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1


def main():
    path, config = sys.argv[1], sys.argv[2]
    options = sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)
    if options[:1] == ["--netns"]:
        with open("/proc/%d/ns/net" % int(options[1])) as ns:
            if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                sys.exit("cannot join the card's network namespace")
        options = options[2:]
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    # Bound and listening under another name first: a client that finds the socket can connect.
    unlisted = path + ".new"
    for name in (path, unlisted):
        try:
            os.unlink(name)
        except FileNotFoundError:
            pass
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(unlisted)
    os.chmod(unlisted, 0o600)
    s.listen(64)
    os.rename(unlisted, path)
    if s.fileno() != 3:
        os.dup2(s.fileno(), 3)
    os.set_inheritable(3, True)
    os.environ["LISTEN_FDS"] = "1"
    os.environ["LISTEN_PID"] = str(os.getpid())
    os.environ.pop("LISTEN_FDNAMES", None)
    # A daemon: in /usr/sbin, which is not on a user's PATH.
    program = shutil.which("pcscd", path=os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"]))
    if not program:
        sys.exit("pcscd is not installed")
    os.execv(program, ["pcscd", "--foreground", "--config", config] + options)


if __name__ == "__main__":
    main()
