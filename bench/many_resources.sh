#!/usr/bin/env bash
# Makes a site whose one page loads many small resources: N scripts (default 2000) and M
# pictures (default 500), each its own file, for the many-requests benchmark
# (bench/many_resources_bench.sh).
#   bash bench/many_resources.sh DIR [SCRIPTS [PICTURES]]
# DIR/site/index.html is the page; the last script writes "done N" into its title.
set -euo pipefail
dir=$1
scripts=${2:-2000}
pictures=${3:-500}
rm -rf "$dir/site"
mkdir -p "$dir/site/js" "$dir/site/img"
python3 - "$dir/site" "$scripts" "$pictures" <<'PY'
import struct, sys, zlib
site, scripts, pictures = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def png(i):
    # A 16 x 16 picture of one colour, a different one for each file.
    row = b"\0" + bytes([i % 256, (i * 7) % 256, (i * 13) % 256]) * 16
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * 16)) + chunk(b"IEND", b""))
page = ["<!DOCTYPE html><html><head><meta charset=utf-8><title>many</title></head><body>"]
for i in range(scripts):
    with open(f"{site}/js/s{i}.js", "w") as f:
        f.write(f"window.loaded = (window.loaded || 0) + 1; // script {i} of a page with many small ones\n")
    page.append(f'<script src="js/s{i}.js"></script>')
for i in range(pictures):
    with open(f"{site}/img/p{i}.png", "wb") as f:
        f.write(png(i))
    page.append(f'<img src="img/p{i}.png" width=16 height=16 alt="">')
page.append("<script>document.title = 'done ' + window.loaded;</script></body></html>\n")
with open(f"{site}/index.html", "w") as f:
    f.write("\n".join(page))
PY
