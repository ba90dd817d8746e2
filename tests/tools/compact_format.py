#!/usr/bin/python3
"""An independent reader of compact publications (pack --compact, not protected), written from
the README's description of the format with Python's own zipfile and the zstd command.

  compact_format.py PUB ARCHIVE_PASSWORD OUTDIR   every entry, decoded, into OUTDIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile


def archive_of(path):
    """The ZIP archive a publication carries: before its 8-byte length and the 8-byte magic."""
    data = open(path, "rb").read()
    if data[-8:] != b"TVNDATA\0":
        sys.exit("not a publication: " + path)
    length = struct.unpack("<Q", data[-16:-8])[0]
    return data[len(data) - 16 - length:len(data) - 16]


def main():
    pub, password, outdir = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
    raw = archive_of(pub)
    with tempfile.NamedTemporaryFile(suffix=".zip") as f:
        f.write(raw)
        f.flush()
        z = zipfile.ZipFile(f.name)
        dictionary = os.path.join(outdir, "tv-compact-dictionary")
        os.makedirs(outdir, exist_ok=True)
        with open(dictionary, "wb") as d:
            d.write(z.read("tv-compact-dictionary", pwd=password))
        for info in z.infolist():
            target = os.path.join(outdir, info.filename)
            os.makedirs(os.path.dirname(target) or outdir, exist_ok=True)
            if info.compress_type != 93:
                data = z.read(info, pwd=password)
            else:
                # The entry's stored bytes, after its local header; the traditional cipher with
                # the archive password, its 12-byte header dropped; then zstd with the dictionary.
                at = info.header_offset
                name_length, extra_length = struct.unpack("<HH", raw[at + 26:at + 30])
                start = at + 30 + name_length + extra_length
                stored = raw[start:start + info.compress_size]
                frames = zipfile._ZipDecrypter(password)(stored)[12:]
                data = subprocess.run(["zstd", "-d", "-q", "-c", "-D", dictionary], input=frames,
                                      capture_output=True, check=True).stdout
            with open(target, "wb") as out:
                out.write(data)


main()
