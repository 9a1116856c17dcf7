#!/usr/bin/env python3
"""Starts pcscd on a private socket: binds the Unix socket, hands it over as the activation socket
(fd 3, LISTEN_FDS=1, LISTEN_PID of this process) and replaces this process with pcscd, so that
the caller's process id is pcscd's. Clients reach it through PCSCLITE_CSOCK_NAME; the daemon's
usual socket is never touched.

pcscd makes its folder /run/pcscd at start when it is missing, and writes its pid file there, so
it runs in a mount namespace of its own where that folder is an empty tmpfs, gone with the
daemon: as root a new mount namespace, as a user one inside a new user namespace that maps the
user to itself. Where none can be had, pcscd runs beside the system's folder as it is; when that
is missing too and this is no root, it exits with status 77 and the reason on stderr.

With --netns PID it first joins the network namespace of process PID (the virtual card's), so
that the reader driver's listening sockets are reachable only from there; that comes before the
user namespace, which would have no right to join it. pcscd ends with the process that started
it.

Usage: pcscd_launch.py SOCKET CONFIG_DIR [--netns PID] [pcscd options...]"""

import ctypes
import os
import shutil
import signal
import socket
import stat
import sys

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_NOEXEC = 0x8
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
PR_SET_PDEATHSIG = 1
IPC_DIR = "/run/pcscd"

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]


class Unavailable(Exception):
    pass


def failed(what):
    err = ctypes.get_errno()
    return OSError(err, "%s: %s" % (what, os.strerror(err)))


def mount(source, target, fstype, flags, data=None):
    if libc.mount(source and source.encode(), target.encode(), fstype and fstype.encode(), flags,
                  data and data.encode()) != 0:
        raise failed("mount %s" % target)


def sysctl(name):
    try:
        with open("/proc/sys/" + name.replace(".", "/")) as f:
            return f.read().strip()
    except OSError:
        return None


def no_user_namespaces(cause):
    """Why this system gives a user no user namespace, named by its setting where one says so."""
    for name in ("kernel.unprivileged_userns_clone", "user.max_user_namespaces"):
        if sysctl(name) == "0":
            return "%s is 0" % name
    if sysctl("kernel.apparmor_restrict_unprivileged_userns") == "1":
        return "kernel.apparmor_restrict_unprivileged_userns is 1 (%s)" % cause
    return str(cause)


def enter_mount_namespace():
    """A mount namespace of this process alone, whose mounts reach no other."""
    if os.geteuid() == 0:
        if libc.unshare(CLONE_NEWNS) != 0:
            raise Unavailable(failed("unshare(CLONE_NEWNS)"))
    else:
        uid, gid = os.geteuid(), os.getegid()
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            raise Unavailable(no_user_namespaces(failed("unshare(CLONE_NEWUSER)")))
        for name, text in (("setgroups", "deny"), ("uid_map", "%d %d 1" % (uid, uid)),
                           ("gid_map", "%d %d 1" % (gid, gid))):
            with open("/proc/self/" + name, "w") as f:
                f.write(text)
    try:
        mount(None, "/", None, MS_REC | MS_PRIVATE)
    except OSError as e:
        raise Unavailable(no_user_namespaces(e) if os.geteuid() != 0 else e)


def private_ipc_dir():
    """An empty tmpfs on /run/pcscd. When the folder is missing, a tmpfs on /run holds it, with
    everything else of /run bound back in place."""
    options = "mode=0755,size=1m"
    flags = MS_NOSUID | MS_NODEV | MS_NOEXEC
    if os.path.isdir(IPC_DIR):
        mount("tmpfs", IPC_DIR, "tmpfs", flags, options)
        return
    parent = os.path.dirname(IPC_DIR)
    names = os.listdir(parent)
    covered = os.open(parent, os.O_PATH | os.O_DIRECTORY)
    mount("tmpfs", parent, "tmpfs", MS_NOSUID | MS_NODEV,
          "mode=%o,size=1m" % stat.S_IMODE(os.stat(covered).st_mode))
    for name in names:
        source = "/proc/self/fd/%d/%s" % (covered, name)
        target = os.path.join(parent, name)
        mode = os.lstat(source).st_mode
        if stat.S_ISLNK(mode):
            os.symlink(os.readlink(source), target)
            continue
        if stat.S_ISDIR(mode):
            os.mkdir(target)
        else:
            os.close(os.open(target, os.O_WRONLY | os.O_CREAT, 0o600))
        mount(source, target, None, MS_BIND | MS_REC)
    os.close(covered)
    os.mkdir(IPC_DIR, 0o755)


def main():
    path, config = sys.argv[1], sys.argv[2]
    options = sys.argv[3:]
    parent = os.getppid()
    if options[:1] == ["--netns"]:
        with open("/proc/%d/ns/net" % int(options[1])) as ns:
            if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                sys.exit("cannot join the card's network namespace")
        options = options[2:]
    try:
        enter_mount_namespace()
        private_ipc_dir()
    except Unavailable as e:
        if not os.path.isdir(IPC_DIR) and os.geteuid() != 0:
            print("no %s and no user namespace to make a private one in: %s" % (IPC_DIR, e), file=sys.stderr)
            sys.exit(77)
    except OSError as e:
        sys.exit("cannot give pcscd a private %s: %s" % (IPC_DIR, e))
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        sys.exit("the process that started pcscd has ended")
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
