#!/usr/bin/env python3
"""What a page can make the host and Harlune keep: grants, the viewer's copies, waiting messages.

  bounds_driver.py HOST TMPDIR SCENARIO

Uses the browser stand-in of quellbrook_driver.py and the viewer stand-in of tenpu_driver.py.
Measures disk and memory, never time. Exits 0 when every check holds; 1 with the reason on stderr.
"""
import fcntl
import json
import os
import plistlib
import re
import signal
import stat
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quellbrook_driver as q  # noqa: E402
import tenpu_driver as t  # noqa: E402
from quellbrook_driver import check  # noqa: E402

MIB = 1 << 20
VIEW_FAILURE = {"result": "E_FAIL", "errorCode": "HE00242E"}
COPY_FOLDER = re.compile(r"^\.?view-[A-Za-z0-9]{6}$")
LINK_FOLDER = re.compile(r"^\.opened-[A-Za-z0-9]{6}$")


def disk_used(folder):
    """Bytes of disk the regular files below `folder` take."""
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            st = os.lstat(os.path.join(root, name))
            if stat.S_ISREG(st.st_mode):
                total += st.st_blocks * 512
    return total


def copies(host, uid="u0"):
    """The viewer's copy folders in the uid folder."""
    return sorted(n for n in os.listdir(host.uid_folder(uid)) if COPY_FOLDER.match(n))


def write_file(path, data=b"", size=None):
    with open(path, "wb") as f:
        f.write(data)
        if size is not None:
            f.truncate(size)


def view(host, path, answer, uid="u0"):
    host.send("TenpuViewImage", {"uid": uid, "filePath": t.param("FilePath", path)})
    host.expect("RecvTenpuViewImage", answer)


def shown(opened):
    """The path the viewer stand-in was last given (it is removed for the next view)."""
    q.wait_until(lambda: os.path.exists(opened), "viewer started")
    with open(opened, encoding="utf-8") as f:
        path = f.read()[:-1]
    os.remove(opened)
    return path


def data_pieces(path):
    """[(offset, bytes)] of the file's data, holes left out."""
    pieces = []
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            pieces.append((start, os.pread(fd, end - start, start)))
            at = end
    finally:
        os.close(fd)
    return pieces


def grant(path):
    """A grant of the file as Stavik records it."""
    st = os.stat(path)
    return {"path": path, "device": st.st_dev, "inode": st.st_ino, "changeTime": st.st_ctime_ns,
            "size": st.st_size}


def add_grants(host, paths, uid="u0"):
    """Adds grants to the uid's store as Stavik does, under the uid folder's lock."""
    folder = os.open(host.uid_folder(uid), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        store = host.store(uid)
        store.setdefault("bookmark", {}).update((p, grant(p)) for p in paths)
        temporary = os.path.join(host.uid_folder(uid), "data.plist.Abc123")
        with open(temporary, "wb") as f:
            plistlib.dump(store, f)
        os.rename(temporary, os.path.join(host.uid_folder(uid), "data.plist"))
    finally:
        os.close(folder)


def grants_over_a_mebibyte(host, opened):
    """More than 1 MiB of grants (152 files with paths of about 3.8 KB, the first and the last
    chosen through the panel): every request keeps them, and the files chosen earlier still serve."""
    q.start(host)
    first = os.path.join(host.tmp, "files", "first.pdf")
    write_file(first, b"%PDF-1.4\n" + b"x" * 100)
    t.choose(host, first)
    deep = os.path.join(host.tmp, "files", *(["d" * 250] * 15))
    os.makedirs(deep)
    paths = [os.path.join(deep, "f%03d.pdf" % i) for i in range(151)]
    for path in paths:
        write_file(path, b"%PDF-1.4\n" + b"x" * 100)
    add_grants(host, paths[:-1])
    check(len(plistlib.dumps(host.store("u0")["bookmark"])) >= MIB, "the grants hold less than 1 MiB")
    t.choose(host, paths[-1])
    for path in (first, paths[0], first):
        host.send("TenpuFileCheck", {"uid": "u0", "maxSize": t.param("UpperLimitSize", "", "string"),
                                     "filePath": t.param("FilePath", path)})
        host.expect("RecvTenpuFileCheck", {"result": "S_OK", "errorCode": "", "fileSize": "109",
                                           "base64Size": "154"})
    grants = host.store("u0").get("bookmark", {})
    check(len(grants) == 152, "%d grants kept of 152" % len(grants))
    q.end(host, "u0")


def refused_views_leave_no_copy(host, opened):
    """Views the library refuses copy nothing; views it accepts keep one copy per uid, removed at
    the uid's next request."""
    q.start(host)
    binary = os.path.join(host.tmp, "files", "data.bin")
    write_file(binary, b"\x01" * (16 * MIB))
    t.choose(host, binary)
    fake = os.path.join(host.tmp, "files", "fake.pdf")
    write_file(fake, b"\x01" * (16 * MIB))
    t.choose(host, fake)
    folder = host.uid_folder("u0")
    for path, code in ((binary, "HE90005E"), (fake, "HE90006E")) * 2:
        view(host, path, {"result": "E_FAIL", "errorCode": code})
    check(copies(host) == [], "copies of refused files: %r" % copies(host))
    check(disk_used(folder) < MIB, "refused views left %d bytes" % disk_used(folder))

    pdf = os.path.join(host.tmp, "files", "a.pdf")
    write_file(pdf, b"%PDF-1.4\n" + b"\x02" * (4 * MIB))
    t.choose(host, pdf)
    for i in range(3):
        view(host, pdf, {"result": "S_OK", "errorCode": ""})
        check(len(copies(host)) == 1, "view %d: copies %r" % (i, copies(host)))
        check(disk_used(folder) < 5 * MIB, "view %d: %d bytes in the uid folder" % (i, disk_used(folder)))
        with open(shown(opened), "rb") as a, open(pdf, "rb") as b:
            check(a.read() == b.read(), "the viewer got another file")
    host.send("TenpuPDFCheck", {"uid": "u0", "filePath": t.param("FilePath", pdf)})
    host.expect("RecvTenpuPDFCheck", {"result": "S_OK", "errorCode": ""})
    check(copies(host) == [], "the copy outlived the uid's next request: %r" % copies(host))
    q.end(host, "u0")


def sparse_view(host, opened):
    """A 1 GiB PDF with 8 KiB of data: the copy holds the same data at the same places, and no more
    disk than they take."""
    q.start(host)
    pdf = os.path.join(host.tmp, "files", "sparse.pdf")
    with open(pdf, "wb") as f:
        f.write(b"%PDF-1.4\n" + b"\x03" * 4087)
        f.seek(512 * MIB)
        f.write(b"\x04" * 4096)
        f.truncate(1 << 30)
    t.choose(host, pdf)
    view(host, pdf, {"result": "S_OK", "errorCode": ""})
    copy = shown(opened)
    st = os.stat(copy)
    check(st.st_size == 1 << 30, "copy of %d bytes" % st.st_size)
    check(st.st_blocks * 512 <= MIB, "the copy takes %d bytes of disk" % (st.st_blocks * 512))
    check(data_pieces(copy) == data_pieces(pdf), "the copy's data differ")
    q.end(host, "u0")


def killed_harlune_leftovers(host, opened):
    """The copy and the link folders of a killed Harlune go at the uid's next request, which a new
    Harlune runs; the uid's own files stay."""
    q.start(host)
    pdf = os.path.join(host.tmp, "files", "a.pdf")
    write_file(pdf, b"%PDF-1.4\n" + b"\x02" * MIB)
    t.choose(host, pdf)
    view(host, pdf, {"result": "S_OK", "errorCode": ""})
    folder = host.uid_folder("u0")
    check(len(copies(host)) == 1, "copies %r" % copies(host))
    # What a kill inside a request leaves: a link folder and a copy cut short.
    os.makedirs(os.path.join(folder, ".opened-Ab12Cd"))
    os.symlink("/proc/self/fd/9", os.path.join(folder, ".opened-Ab12Cd", "a.pdf"))
    os.makedirs(os.path.join(folder, ".view-Zz99Yy"))
    write_file(os.path.join(folder, ".view-Zz99Yy", "a.pdf"), b"%PDF", MIB)
    os.makedirs(os.path.join(folder, "out", "view-123456"))
    write_file(os.path.join(folder, "out", "view-123456", "kept.pdf"), b"%PDF")
    harlune = host.harlune_pids()[0]
    os.kill(harlune, signal.SIGKILL)
    # Reaped by the host: every thread has ended and its socket is closed.
    q.wait_until(lambda: not os.path.exists("/proc/%d" % harlune), "Harlune reaped")
    check(len(copies(host)) == 2, "copies after the kill %r" % copies(host))
    host.send("TenpuPDFCheck", {"uid": "u0", "filePath": t.param("FilePath", pdf)})
    host.expect("RecvTenpuPDFCheck", {"result": "S_OK", "errorCode": ""})
    check(len(host.harlune_pids()) == 2, "Harlune not started again")
    left = sorted(os.listdir(folder))
    check(not any(COPY_FOLDER.match(n) or LINK_FOLDER.match(n) for n in left), "left behind: %r" % left)
    check(os.path.exists(os.path.join(folder, "out", "view-123456", "kept.pdf")), "the uid's own file went")
    host.send("EndProcess", {"uid": "u0"})
    q.wait_until(lambda: not os.path.exists(folder), "uid folder removed")


def view_beyond_free_space(host, opened):
    """A copy that would take more than half the free space of the uid folder's file system (a
    tmpfs of 32 MiB here) is refused with the shared failure and leaves nothing; a smaller one is
    made."""
    q.start(host)
    large = os.path.join(host.tmp, "files", "large.pdf")
    write_file(large, b"%PDF-1.4\n" + b"\x05" * (20 * MIB))
    t.choose(host, large)
    view(host, large, VIEW_FAILURE)
    check(copies(host) == [], "copies %r" % copies(host))
    check(disk_used(host.uid_folder("u0")) < MIB, "%d bytes left" % disk_used(host.uid_folder("u0")))
    small = os.path.join(host.tmp, "files", "small.pdf")
    write_file(small, b"%PDF-1.4\n" + b"\x05" * (4 * MIB))
    t.choose(host, small)
    view(host, small, {"result": "S_OK", "errorCode": ""})
    check(len(copies(host)) == 1, "copies %r" % copies(host))
    q.end(host, "u0")


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmHWM:\s*(\d+) kB", f.read(), re.M).group(1)) * 1024


def waiting_messages_bounded(host, opened):
    """24 messages of 24 MiB wait behind a uid's open panel: the host reads no more than its bound
    in bytes (256 MiB), and each gets its answer once the panel is closed."""
    q.start(host)
    host.send("FileDialog", {"uid": "x"})
    q.wait_until(lambda: host.panels() == 1, "panel shown")
    count = 24
    # An argument the store cannot hold: each is answered without Harlune once its turn comes.
    body = json.dumps({"name": "HSCsvCheck", "page": "http://127.0.0.1/test",
                       "userInfo": {"uid": "x", "csvDistKey": "a\u0001b", "padding": "p" * (24 * MIB)}}).encode()
    message = struct.pack("=I", len(body)) + body
    written = threading.Event()

    def write():
        try:
            for _ in range(count):
                host.proc.stdin.write(message)
                host.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass
        written.set()

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    # Either the host has read everything or it has stopped reading.
    q.wait_until(lambda: written.is_set() or "input paused" in host.log(), "the host read or paused")
    host.answer_panel("cancel")
    host.expect("RecvFileDialog", {"filePath": "", "result": "S_FALSE", "detailErrorInfo": ""})
    for _ in range(count):
        host.expect("RecvHSCsvCheck", dict(q.SHARED_FAILURE, errorCode="HE00242E", errCode="HE00242E"))
    writer.join(q.left())
    check(written.is_set(), "not every message was written")
    peak = peak_memory(host.proc.pid)
    check(peak < 448 * MIB, "the host's memory peaked at %d MiB" % (peak // MIB))
    print("the host's memory peaked at %d MiB" % (peak // MIB))
    q.end(host, "u0")


def many_small_values(host, opened):
    """A message of 8 MiB holding four million numbers (each would take tens of bytes once
    decoded) is refused before it is decoded; the host goes on with the next message."""
    q.start(host)
    body = ('{"name":"HSCsvClear","page":"http://127.0.0.1/test","userInfo":{"uid":"v","padding":[0'
            + ",0" * (4 * MIB - 1) + "]}}").encode()
    host.proc.stdin.write(struct.pack("=I", len(body)) + body)
    host.proc.stdin.flush()
    host.send("HSCsvClear", {"uid": "u0", "shikibetsuCD": "x"})
    # Any answer to the refused message comes first.
    while host.reply() != {"name": "RecvHSCsvClear",
                           "userInfo": {"result": "E_FAIL", "detailErrorInfo": "0000-00000-HE80006E"}}:
        pass
    peak = peak_memory(host.proc.pid)
    check(peak < 128 * MIB, "the host's memory peaked at %d MiB" % (peak // MIB))
    q.end(host, "u0")


SCENARIOS = {f.__name__: f for f in (grants_over_a_mebibyte, refused_views_leave_no_copy, sparse_view,
                                      killed_harlune_leftovers, view_beyond_free_space,
                                      waiting_messages_bounded, many_small_values)}


def main():
    program, tmp, scenario = sys.argv[1:4]
    opened = t.prepare_viewer(tmp)
    if scenario == "view_beyond_free_space":
        # Run in a mount namespace of its own (the test starts it with unshare).
        run = os.path.join(tmp, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m,mode=0700", "tmpfs", run], check=True)
    return q.run_scenario(program, tmp, scenario, lambda host: SCENARIOS[scenario](host, opened))


if __name__ == "__main__":
    sys.exit(main())
