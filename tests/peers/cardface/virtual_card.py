#!/usr/bin/env python3
"""A virtual card-face card for the vpcd reader driver.

vpcd listens for a card on PORT for its first slot and PORT+1 for its second; a slot without a
connection holds no card. Each message is a two-byte big-endian length and its bytes; a message of
one byte is a control (0 power off, 1 power on, 2 reset, 4 ask for the ATR, answered with it),
anything else is a command APDU, answered with the response APDU.

vpcd listens on every interface, so by default the card first moves into a network namespace of
its own (when the system allows it) and pcscd joins it (pcscd_launch.py --netns PID): nothing is
then reachable from outside. The card connects to 127.0.0.1, retrying until vpcd listens. It picks
PORT itself, below the range the system takes connecting ports from: a connection to a port of
that range on which nothing listens yet can be given that very port, and so reach itself.

A card made with a fault option may answer a command with bytes of its own, answer more than the
reader takes in the middle of reading a file, or leave the reader there (the connection closes;
the card then connects again).

Usage: virtual_card.py CARD_JSON --card-slot I [--card-slot J] [--refuse-select-slot K]
                       --ready FILE --log FILE [--no-netns]
The ready file gets "netns PORT" or "shared PORT" once the card is set up. What happens in each
slot (in the reader, asked for its ATR, let go) is printed on stdout, each line with the seconds
since the card started. Every APDU and answer is appended to the log (VERIFY data masked)."""

import argparse
import ctypes
import fcntl
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFF_RUNNING = 0x40

LOG_LOCK = threading.Lock()
STARTED = time.monotonic()
AID = bytes.fromhex("D3921000310001010408")


class Card:
    def __init__(self, config, refuse_select=False):
        self.files = {int(k): bytes.fromhex(v) for k, v in config["files"].items()}
        self.pin = bytes.fromhex(config["pin"])
        self.retries = config["retries"]
        self.n = int(config["auth_key"]["n"], 16)
        self.d = int(config["auth_key"]["d"], 16)
        self.status = config.get("status", {})
        self.answers = config.get("answers", {})
        self.remove_during = set(config.get("remove_during", []))
        self.overflow_during = set(config.get("overflow_during", []))
        self.atr = bytes.fromhex(config["atr"])
        self.refuse_select = refuse_select
        self.reset()

    def reset(self):
        self.selected = False
        self.verified = False
        self.current = None

    def override(self, name):
        """The answer set for a command: its whole answer, or only its status."""
        sw = self.answers.get(name) or self.status.get(name)
        return bytes.fromhex(sw) if sw else None

    def answer(self, apdu: bytes) -> bytes:
        if len(apdu) < 4:
            return b"\x67\x00"
        cla, ins, p1, p2 = apdu[:4]
        body = apdu[4:]
        if ins == 0xA4:
            sw = self.override("select")
            if sw or self.refuse_select:
                return sw or b"\x6a\x82"
            if p1 == 0x04 and len(body) >= 1 and body[1:1 + body[0]] == AID:
                self.selected = True
                self.verified = False
                return b"\x90\x00"
            return b"\x6a\x82"
        if not self.selected:
            return b"\x69\x86"
        if ins == 0x20 and p2 == 0x91:
            sw = self.override("verify")
            if sw:
                return sw
            if self.retries <= 0:
                return b"\x69\x83"
            pin = body[1:1 + body[0]] if body else b""
            if pin == self.pin:
                self.retries = 3
                self.verified = True
                return b"\x90\x00"
            self.retries -= 1
            if self.retries <= 0:
                return b"\x69\x83"
            return bytes([0x63, 0xC0 | self.retries])
        if ins == 0xB0:
            if p1 & 0x80:
                sfi = p1 & 0x1F
                offset = p2
                self.current = sfi
            else:
                sfi = self.current
                offset = p1 << 8 | p2
                if "read%d" % sfi in self.remove_during:
                    return None
                if "read%d" % sfi in self.overflow_during:
                    return b"\x00" * 4096 + b"\x90\x00"
            sw = self.override("read%d" % sfi) if sfi is not None else None
            if sw:
                return sw
            if sfi not in self.files:
                return b"\x6a\x82"
            if sfi in (1, 2) and not self.verified:
                return b"\x69\x82"
            data = self.files[sfi]
            le = body[0] if body else 0
            le = le or 256
            if offset > len(data):
                return b"\x6b\x00"
            return data[offset:offset + le] + b"\x90\x00"
        if cla == 0x80 and ins == 0x2A:
            sw = self.override("auth")
            if sw:
                return sw
            if not self.verified:
                return b"\x69\x82"
            data = body[1:1 + body[0]] if body else b""
            k = (self.n.bit_length() + 7) // 8
            if len(data) > k - 11:
                return b"\x67\x00"
            em = b"\x00\x01" + b"\xff" * (k - 3 - len(data)) + b"\x00" + data
            signature = pow(int.from_bytes(em, "big"), self.d, self.n).to_bytes(k, "big")
            return signature + b"\x90\x00"
        return b"\x6d\x00"


def receive(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def masked(apdu: bytes) -> str:
    if len(apdu) >= 5 and apdu[1] == 0x20:
        return apdu[:5].hex().upper() + "*" * (2 * (len(apdu) - 5))
    return apdu.hex().upper()


def event(text):
    with LOG_LOCK:
        print("%8.3f %s" % (time.monotonic() - STARTED, text), flush=True)


def connect(port, slot, deadline):
    while True:
        try:
            conn = socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            conn = None
        if conn is not None:
            if conn.getsockname() != conn.getpeername():
                conn.settimeout(None)
                return conn
            # Nothing listened yet, and the system gave the connection the port itself.
            conn.close()
            event("slot %d: connected to itself, trying again" % slot)
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def session(conn, slot, card, log_path):
    """Answers the reader until it lets go (False) or the card leaves it (True)."""
    asked = False
    while True:
        head = receive(conn, 2)
        if head is None:
            return False
        size = struct.unpack(">H", head)[0]
        message = receive(conn, size) if size else b""
        if message is None:
            return False
        if size == 1:
            control = message[0]
            if control == 4:
                # Said before the answer, which pcscd may act on at once.
                if not asked:
                    event("slot %d: asked for its ATR" % slot)
                    asked = True
                conn.sendall(struct.pack(">H", len(card.atr)) + card.atr)
            elif control in (0, 1, 2):
                card.reset()
            continue
        reply = card.answer(message)
        with LOG_LOCK, open(log_path, "a") as log:
            log.write("%d > %s\n%d < %s\n" % (slot, masked(message), slot, reply[-2:].hex().upper()
                                              if reply is not None else "removed"))
        if reply is None:
            return True
        conn.sendall(struct.pack(">H", len(reply)) + reply)


def serve(port, slot, card, log_path, deadline):
    while True:
        conn = connect(port + slot, slot, deadline)
        if conn is None:
            event("slot %d: no reader on port %d, giving up" % (slot, port + slot))
            return
        event("slot %d: in the reader on port %d" % (slot, port + slot))
        with conn:
            try:
                removed = session(conn, slot, card, log_path)
            except OSError as e:
                event("slot %d: %s" % (slot, e))
                removed = False
        if not removed:
            event("slot %d: the reader let go" % slot)
            return
        event("slot %d: left the reader" % slot)
        # The card comes back into the reader.
        card.reset()
        deadline = time.monotonic() + 90


def free_port_pair():
    """The first of two neighbouring ports free here, below the system's connecting ports."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(n) for n in f.read().split())
    if low > 3072:
        first, last = max(1024, low - 10000), low - 2
    elif high < 64000:
        first, last = high + 1, 65533
    else:
        first, last = 1024, 65533  # no room outside; connect() still refuses a connection to itself
    for _ in range(100):
        port = random.randint(first, last)
        try:
            for slot in range(2):
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                    s.bind(("", port + slot))
            return port
        except OSError:
            continue
    sys.exit("no free port pair for the reader")


def own_network_namespace():
    """Moves this process into a new network namespace with its loopback up; False when the
    system does not allow it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, request)[:18])[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP | IFF_RUNNING))
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("card")
    p.add_argument("--card-slot", type=int, action="append", default=[])
    p.add_argument("--refuse-select-slot", type=int, action="append", default=[])
    p.add_argument("--ready", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--no-netns", action="store_true")
    a = p.parse_args()
    # Ends with the test that started it.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    with open(a.card) as f:
        config = json.load(f)
    mode = "shared" if a.no_netns or not own_network_namespace() else "netns"
    port = free_port_pair()
    tmp = a.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write("%s %d\n" % (mode, port))
    os.rename(tmp, a.ready)
    deadline = time.monotonic() + 90
    threads = []
    for slot in sorted(set(a.card_slot + a.refuse_select_slot)):
        card = Card(config, refuse_select=slot in a.refuse_select_slot)
        t = threading.Thread(target=serve, args=(port, slot, card, a.log, deadline), daemon=True)
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    if not threads:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
