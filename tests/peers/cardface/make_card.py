#!/usr/bin/env python3
"""Makes the files of a virtual card-face card for the tests: the card's elementary files, its
keys, and the encrypted issuers' key file that the reader checks the card's certificate with.

Usage: make_card.py OUTDIR [options]; writes OUTDIR/card.json (read by virtual_card.py) and
OUTDIR/Encrypt_JKY6000033.bin. Keys are made with openssl; signatures are RSASSA-PKCS1-v1_5
over SHA-256."""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")
SW_DATA_FILE = "Encrypt_JKY6000033.bin"
DEFAULT_PASSWORD = "PelrinDeskBxKQ4186"


def tlv(tag: bytes, value: bytes) -> bytes:
    n = len(value)
    if n < 0x80:
        length = bytes([n])
    elif n <= 0xFFFF:
        length = b"\x82" + n.to_bytes(2, "big")
    else:
        raise ValueError("value too long")
    return tag + length + value


def make_key(folder: str, name: str):
    pem = os.path.join(folder, name + ".pem")
    if not os.path.exists(pem):
        # Written aside and renamed, so that runs sharing the folder never read half a key.
        tmp = "%s.%d.tmp" % (pem, os.getpid())
        subprocess.run(["openssl", "genrsa", "-out", tmp, "2048"], check=True, capture_output=True)
        os.rename(tmp, pem)
    text = subprocess.run(["openssl", "rsa", "-in", pem, "-noout", "-text"], check=True, capture_output=True,
                          text=True).stdout

    def number(label):
        m = re.search(label + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
        return int(re.sub(r"[\s:]", "", m.group(1)), 16)

    n = number("modulus")
    d = number("privateExponent")
    e = int(re.search(r"publicExponent: (\d+)", text).group(1))
    return {"n": n, "e": e, "d": d}


def key_elements(key) -> bytes:
    e = key["e"].to_bytes(3, "big")
    n = key["n"].to_bytes(256, "big")
    return tlv(b"\x90", e) + tlv(b"\x91", n)


def sign_digest_info(key, digest_info: bytes) -> bytes:
    k = 256
    em = b"\x00\x01" + b"\xff" * (k - 3 - len(digest_info)) + b"\x00" + digest_info
    return pow(int.from_bytes(em, "big"), key["d"], key["n"]).to_bytes(k, "big")


def sign(key, data: bytes) -> bytes:
    return sign_digest_info(key, DIGEST_INFO + hashlib.sha256(data).digest())


def flip(data: bytes, index: int) -> bytes:
    b = bytearray(data)
    b[index] ^= 0x01
    return bytes(b)


def sw_data_file(records, password: str, folder: str, iv: bytes) -> bytes:
    plain = b"".join(records)
    # Filler after the last record fills the last block, so that the padding gets a block of its own.
    plain += b" " * (-len(plain) % 16)
    key = hashlib.sha256(password.encode()).hexdigest()
    path = os.path.join(folder, "swdata.plain")
    with open(path, "wb") as f:
        f.write(plain)
    body = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv.hex(), "-in", path],
                          check=True, capture_output=True).stdout
    os.remove(path)
    return iv + body


def sw_record(key_id: bytes, key) -> bytes:
    data = bytes.fromhex("7f4982010900") + key_elements(key)
    assert len(data) == 271
    return (key_id.hex().upper() + " " + data.hex().upper()).encode() + b"\r"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("--keys", help="folder that keeps the generated keys between runs")
    p.add_argument("--pin", default="1234")
    p.add_argument("--retries", type=int, default=3)
    p.add_argument("--ap-version", type=int, default=1)
    p.add_argument("--name", default="番号　花子")
    p.add_argument("--name-hex", help="the name's bytes as hexadecimal (overrides --name)")
    p.add_argument("--address", default="東京都千代田区霞が関三丁目１番１号")
    p.add_argument("--date-of-birth", default="19800101")
    p.add_argument("--gender", default="2")
    p.add_argument("--number", default="123456789018")
    p.add_argument("--tamper", choices=["5F37", "DF52", "challenge"], action="append", default=[])
    p.add_argument("--no-issuer-record", action="store_true")
    p.add_argument("--password", default=DEFAULT_PASSWORD)
    p.add_argument("--status", action="append", default=[],
                   help="COMMAND=SW: answer COMMAND (select, verify, read1..read7, auth) with status SW")
    p.add_argument("--answer", action="append", default=[],
                   help="COMMAND=HEX: answer COMMAND with exactly these bytes (data and status)")
    p.add_argument("--remove-during", action="append", default=[],
                   help="readN: the card leaves the reader at the second exchange of file N, then comes back")
    p.add_argument("--overflow-during", action="append", default=[],
                   help="readN: at the second exchange of file N the card answers with more bytes than the "
                        "reader's buffer takes, and the transmission fails")
    p.add_argument("--four-info-length", type=int,
                   help="pad the four-pieces file with an unknown element to this many bytes")
    p.add_argument("--protocol", choices=["T0", "T1"], default="T1")
    a = p.parse_args()

    os.makedirs(a.outdir, exist_ok=True)
    keys = a.keys or a.outdir
    os.makedirs(keys, exist_ok=True)
    issuer = make_key(keys, "issuer")
    cert_key = make_key(keys, "certified")
    auth_key = make_key(keys, "internal-auth")
    other_key = make_key(keys, "other") if "challenge" in a.tamper else None

    issuer_id = bytes.fromhex("4E4F52564F495353554552303030310A")
    certified_id = bytes.fromhex("4E4F52564F434552543030303030310B")

    ef5 = tlv(b"\xff\x40", tlv(b"\xdf\x41", bytes([a.ap_version, 0x00, 0x00, 0x00])) + tlv(b"\xdf\x42", issuer_id))

    dfs51 = tlv(b"\xdf\x51", key_elements(auth_key))
    assert len(dfs51) == 270
    key_sign = sign(cert_key, dfs51)
    if "DF52" in a.tamper:
        key_sign = flip(key_sign, 100)
    ef7 = tlv(b"\xff\x50", dfs51 + tlv(b"\xdf\x52", key_sign))

    body = issuer_id + certified_id + key_elements(cert_key)
    cert_sign = sign(issuer, body)
    if "5F37" in a.tamper:
        cert_sign = flip(cert_sign, 200)
    ef4 = tlv(b"\x7f\x21", tlv(b"\x5f\x4e", body) + tlv(b"\x5f\x37", cert_sign))

    number = a.number.encode()
    ef1 = b"\xff\x10" + bytes([len(number)]) + number
    name = bytes.fromhex(a.name_hex) if a.name_hex is not None else a.name.encode()
    ef2 = tlv(b"\xff\x20", tlv(b"\xdf\x22", name) + tlv(b"\xdf\x23", a.address.encode()) +
              tlv(b"\xdf\x24", a.date_of_birth.encode()) + tlv(b"\xdf\x25", a.gender.encode()))
    if a.four_info_length:
        body = ef2[5:] if ef2[2] == 0x82 else ef2[3:]
        pad = a.four_info_length - 5 - len(body) - 5
        if pad < 0x80:
            raise ValueError("--four-info-length too short")
        ef2 = tlv(b"\xff\x20", body + tlv(b"\xdf\x2f", b"\x00" * pad))
        assert len(ef2) == a.four_info_length

    decoy_id = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
    records = [sw_record(decoy_id, cert_key)]
    if not a.no_issuer_record:
        records.append(sw_record(issuer_id, issuer))
    iv = hashlib.sha256(b"iv" + issuer_id).digest()[:16]
    with open(os.path.join(a.outdir, SW_DATA_FILE), "wb") as f:
        f.write(sw_data_file(records, a.password, a.outdir, iv))

    signer = other_key if "challenge" in a.tamper else auth_key
    status = {}
    for item in a.status:
        command, sw = item.split("=", 1)
        status[command] = sw
    card = {
        "pin": a.pin.encode().hex(),
        "retries": a.retries,
        "files": {"1": ef1.hex(), "2": ef2.hex(), "4": ef4.hex(), "5": ef5.hex(), "7": ef7.hex()},
        "auth_key": {"n": hex(signer["n"]), "d": hex(signer["d"])},
        "status": status,
        "answers": dict(item.split("=", 1) for item in a.answer),
        "remove_during": a.remove_during,
        "overflow_during": a.overflow_during,
        "atr": "3b800181" if a.protocol == "T1" else "3b00",
    }
    with open(os.path.join(a.outdir, "card.json"), "w") as f:
        json.dump(card, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
