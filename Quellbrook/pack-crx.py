#!/usr/bin/env python3
"""Packs the extension as a CRX3 file signed with an RSA key, and tells the id that key gives.

  pack-crx.py key KEY            makes KEY (RSA 2048, PEM, mode 0600) unless it exists
  pack-crx.py id KEY             prints the extension id and the base64 public key ("key" of a manifest)
  pack-crx.py pack KEY DIR OUT   packs the files of DIR into OUT (written whole, then renamed)

The browser takes the id of a packed extension from the key that signed it: the first 16 bytes of
the SHA-256 of the public key (DER SubjectPublicKeyInfo), each half-byte written as a letter a-p.
The archive is reproducible: the same files and key give the same bytes.
"""
import base64
import hashlib
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=60)
    if r.returncode != 0:
        sys.exit("pack-crx: openssl %s failed: %s" % (args[0], r.stderr.decode(errors="replace").strip()))
    return r.stdout


def write_whole(path, mode, fill):
    """Makes `path` through a temporary file beside it that fill(temporary path) writes."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".pack-crx-")
    os.close(fd)
    try:
        fill(tmp)
        os.chmod(tmp, mode)
        os.rename(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def make_key(key):
    if not os.path.exists(key):
        write_whole(key, 0o600, lambda tmp: openssl("genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                    "rsa_keygen_bits:2048", "-out", tmp))


def public_key(key):
    if subprocess.run(["openssl", "rsa", "-in", key, "-noout"], capture_output=True, timeout=60).returncode != 0:
        sys.exit("pack-crx: %s is not an RSA private key in PEM form" % key)
    return openssl("pkey", "-in", key, "-pubout", "-outform", "DER")


def extension_id(public_der):
    digest = hashlib.sha256(public_der).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def field(number, payload):
    """A length-delimited protobuf field."""
    def varint(n):
        out = bytearray()
        while True:
            byte = n & 0x7F
            n >>= 7
            out.append(byte | (0x80 if n else 0))
            if not n:
                return bytes(out)
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def archive(folder):
    out = io.BytesIO()
    names = []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        names += [os.path.relpath(os.path.join(top, f), folder) for f in files]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as f:
                z.writestr(info, f.read())
    return out.getvalue()


def pack(key, folder, output):
    public_der = public_key(key)
    crx_id = hashlib.sha256(public_der).digest()[:16]
    signed_data = field(1, crx_id)
    body = archive(folder)
    signature = openssl("dgst", "-sha256", "-sign", key,
                        data=b"CRX3 SignedData\x00" + struct.pack("<I", len(signed_data)) + signed_data + body)
    # CrxFileHeader: sha256_with_rsa (2) holding public_key (1) and signature (2); signed_header_data (10000).
    header = field(2, field(1, public_der) + field(2, signature)) + field(10000, signed_data)
    data = b"Cr24" + struct.pack("<II", 3, len(header)) + header + body

    def fill(tmp):
        with open(tmp, "wb") as f:
            f.write(data)
    write_whole(output, 0o644, fill)


def main(argv):
    if len(argv) == 3 and argv[1] == "key":
        make_key(argv[2])
    elif len(argv) == 3 and argv[1] == "id":
        der = public_key(argv[2])
        print(extension_id(der))
        print(base64.b64encode(der).decode())
    elif len(argv) == 5 and argv[1] == "pack":
        pack(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
