#!/usr/bin/python3
"""An independent reader and writer of protected publications, written from the README's
description of the format with PyNaCl (Debian's python3-nacl) and Python's own zipfile.

  sealed_format.py read PUB PASSWORD ARCHIVE_PASSWORD OUTDIR   every entry, opened, into OUTDIR
  sealed_format.py write SITE_DIR ROOT PASSWORD OUT.zip        a protected archive of SITE_DIR
"""
import hashlib
import os
import struct
import sys
import zipfile
import zlib

import nacl.bindings as b
import nacl.pwhash
import nacl.utils

MAGIC = b"TVNSEAL1"
HEADER = 48
TAG = 16


def b64decode(text):
    import base64
    return base64.b64decode(text + "=" * (-len(text) % 4))


def b64encode(data):
    import base64
    return base64.b64encode(data).decode().rstrip("=")


def derive(password, salt, m_kib, t):
    master = nacl.pwhash.argon2id.kdf(32, password.encode(), salt, opslimit=t, memlimit=m_kib * 1024)
    key = hashlib.blake2b(b"tolvane content key v1", key=master, digest_size=32).digest()
    check = hashlib.blake2b(b"tolvane password check v1", key=master, digest_size=32).digest()
    return key, check


def parse_key_check(value):
    # $tolvane-argon2id$v=1$m=M,t=T,p=1$SALT$CHECK
    parts = value.split("$")
    assert parts[1] == "tolvane-argon2id" and parts[2] == "v=1", value
    cost = dict(kv.split("=") for kv in parts[3].split(","))
    assert cost["p"] == "1"
    return int(cost["m"]), int(cost["t"]), b64decode(parts[4]), b64decode(parts[5])


def settings_of(data):
    if data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le")
    elif data.startswith(b"\xef\xbb\xbf"):
        text = data[3:].decode()
    else:
        text = data.decode()
    out = {}
    for line in text.splitlines():
        line = line.strip()
        if "=" in line and not line.startswith((";", "[")):
            k, v = line.split("=", 1)
            out[k.strip().lower()] = v.strip()
    return out


def open_sealed(name, stored, key):
    assert stored[:8] == MAGIC, name
    method, shift = stored[8], stored[9]
    size, stream = struct.unpack("<QQ", stored[16:32])
    prefix = stored[32:48]
    chunk = 1 << shift
    chunks = max(1, -(-stream // chunk))
    assert len(stored) == HEADER + stream + chunks * TAG, name
    out = bytearray()
    at = HEADER
    for i in range(chunks):
        n = min(chunk, stream - i * chunk)
        ad = stored[:HEADER] + bytes([1 if i == chunks - 1 else 0]) + name.encode()
        out += b.crypto_aead_xchacha20poly1305_ietf_decrypt(stored[at:at + n + TAG], ad, prefix + struct.pack("<Q", i), key)
        at += n + TAG
    if method == 8:
        out = zlib.decompress(bytes(out), -15)
    assert len(out) == size, name
    return bytes(out)


def seal(name, plain, key):
    packed = zlib.compress(plain, 9)[2:-4] if len(plain) >= 64 else b""
    method, stream = (8, packed) if packed and len(packed) <= len(plain) - len(plain) // 8 else (0, plain)
    shift = 14  # not the packer's 16: readers take the size from the header
    chunk = 1 << shift
    header = MAGIC + bytes([method, shift]) + bytes(6) + struct.pack("<QQ", len(plain), len(stream)) + nacl.utils.random(16)
    chunks = max(1, -(-len(stream) // chunk))
    out = bytearray(header)
    for i in range(chunks):
        ad = header + bytes([1 if i == chunks - 1 else 0]) + name.encode()
        out += b.crypto_aead_xchacha20poly1305_ietf_encrypt(stream[i * chunk:(i + 1) * chunk], ad,
                                                            header[32:48] + struct.pack("<Q", i), key)
    return bytes(out)


def archive_bytes(path):
    data = open(path, "rb").read()
    if data.endswith(b"TVNDATA\0"):
        length = struct.unpack("<Q", data[-16:-8])[0]
        data = data[len(data) - 16 - length:-16]
    return data


def read(pub, password, archive_password, outdir):
    import io
    z = zipfile.ZipFile(io.BytesIO(archive_bytes(pub)))
    clear = settings_of(z.read("tv-config", pwd=archive_password.encode()))
    m, t, salt, check = parse_key_check(clear["apppassword"])
    key, mine = derive(password, salt, m, t)
    if mine != check:
        sys.exit("wrong password")
    for info in z.infolist():
        if info.filename == "tv-config":
            continue
        plain = open_sealed(info.filename, z.read(info), key)
        target = os.path.join(outdir, info.filename)
        os.makedirs(os.path.dirname(target) or outdir, exist_ok=True)
        open(target, "wb").write(plain)
    print("ok")


def write(site, root, password, out):
    salt = nacl.utils.random(16)
    m, t = 8192, 1
    key, check = derive(password, salt, m, t)
    key_check = "$tolvane-argon2id$v=1$m=%d,t=%d,p=1$%s$%s" % (m, t, b64encode(salt), b64encode(check))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for folder, _, files in os.walk(site):
            for f in sorted(files):
                path = os.path.join(folder, f)
                name = root + "/" + os.path.relpath(path, site).replace(os.sep, "/")
                z.writestr(name, seal(name, open(path, "rb").read(), key))
        full = "[Tolvane]\r\nAppTitle=Python\r\nRootDirName=%s\r\nIndexPage=%s/index.html\r\nAppPassword=%s\r\n" % (root, root, key_check)
        z.writestr("tv-protected-config", seal("tv-protected-config", b"\xff\xfe" + full.encode("utf-16-le"), key))
        clear = "[Tolvane]\r\nAppTitle=Python\r\nAppPassword=%s\r\n" % key_check
        z.writestr("tv-config", b"\xff\xfe" + clear.encode("utf-16-le"))


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](*sys.argv[2:])
