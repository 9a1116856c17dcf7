#!/usr/bin/env python3
"""The packed extension of the build, read as a browser reads it.

  crx_check.py BUILD_QUELLBROOK_FOLDER

Checks quellbrook.crx: the CRX3 header (magic, version, header length), the RSA SHA-256 proof
verified with openssl over the signed data the format defines, the id in the signed header data
against the proof's key and against extension-id (the id the host manifest allows), the "key" of
the unpacked manifest, and the archive's files against the unpacked extension. Then packs the
same folder again with the key QUELLBROOK_KEY_FILE names: the bytes must not change. Exits 0 or 1
(failures on stderr).
"""
import base64
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def varint(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def fields(data):
    """(number, bytes) of each length-delimited field of a protobuf message."""
    out, pos = [], 0
    while pos < len(data):
        key, pos = varint(data, pos)
        if key & 7 != 2:
            raise ValueError("field %d has wire type %d" % (key >> 3, key & 7))
        length, pos = varint(data, pos)
        out.append((key >> 3, data[pos:pos + length]))
        pos += length
    if pos != len(data):
        raise ValueError("a field runs past the message")
    return out


def extension_id(der):
    return "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(der).hexdigest()[:32])


def main(folder):
    with open(os.path.join(folder, "quellbrook.crx"), "rb") as f:
        crx = f.read()
    with open(os.path.join(folder, "extension-id")) as f:
        wanted_id = f.read().strip()
    check(crx[:4] == b"Cr24", "magic %r" % crx[:4])
    version, header_size = struct.unpack("<II", crx[4:12])
    check(version == 3, "CRX version %d" % version)
    header = crx[12:12 + header_size]
    archive = crx[12 + header_size:]
    top = fields(header)
    proofs = [fields(v) for n, v in top if n == 2]
    signed = [v for n, v in top if n == 10000]
    if not (check(len(proofs) == 1 and len(signed) == 1, "header fields %r" % [n for n, _ in top])):
        return
    proof = dict(proofs[0])
    public, signature = proof.get(1, b""), proof.get(2, b"")
    crx_id = dict(fields(signed[0])).get(1, b"")
    check(crx_id == hashlib.sha256(public).digest()[:16], "the signed crx_id is not the key's")
    check(extension_id(public) == wanted_id, "the key gives %s, the host allows %s" % (extension_id(public), wanted_id))

    with tempfile.TemporaryDirectory() as tmp:
        paths = {n: os.path.join(tmp, n) for n in ("pub.der", "sig", "data")}
        with open(paths["pub.der"], "wb") as f:
            f.write(public)
        with open(paths["sig"], "wb") as f:
            f.write(signature)
        with open(paths["data"], "wb") as f:
            f.write(b"CRX3 SignedData\x00" + struct.pack("<I", len(signed[0])) + signed[0] + archive)
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", paths["pub.der"], "-keyform", "DER",
                            "-signature", paths["sig"], paths["data"]], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "the signature does not verify: " + r.stdout + r.stderr)

        unpacked = os.path.join(folder, "extension")
        files = {}
        for name in os.listdir(unpacked):
            with open(os.path.join(unpacked, name), "rb") as f:
                files[name] = f.read()
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            packed = {n: z.read(n) for n in z.namelist()}
        check(packed == files, "the archive holds %r, the unpacked extension %r" % (sorted(packed), sorted(files)))
        manifest = json.loads(files.get("manifest.json", b"{}"))
        check(base64.b64decode(manifest.get("key", "")) == public, "the manifest's key is not the signing key")

        key = os.environ.get("QUELLBROOK_KEY_FILE")
        if key:
            again = os.path.join(tmp, "again.crx")
            pack = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Quellbrook", "pack-crx.py")
            r = subprocess.run([sys.executable, pack, "pack", key, unpacked, again], capture_output=True, text=True,
                               timeout=120)
            if check(r.returncode == 0, "packing again failed: " + r.stderr):
                with open(again, "rb") as f:
                    check(f.read() == crx, "packing the same files again gave other bytes")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        main(sys.argv[1])
    except (OSError, ValueError, struct.error, zipfile.BadZipFile) as e:
        check(False, "%s: %s" % (type(e).__name__, e))
    sys.exit(1 if failures else 0)
