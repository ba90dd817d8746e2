#!/usr/bin/env python3
"""Turns the meta-refresh redirects of a copied site folder whose target zimwriterfs would not
find into ordinary pages (zimwriterfs stops at the first such page). Pages whose target exists
stay redirects, as zimwriterfs packs them. Prints how many pages were changed."""
import os
import re
import sys

META = re.compile(rb'<meta\s+http-equiv="refresh"\s+content="\d+;\s*url=([^"]*)"', re.I)

root = sys.argv[1]
changed = 0
for folder, _, names in os.walk(root):
    for name in names:
        if not name.endswith((".html", ".htm")):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            text = f.read()
        m = META.search(text)
        if not m:
            continue
        target = m.group(1).split(b"#")[0].split(b"?")[0].decode("utf-8", "replace")
        if target and os.path.isfile(os.path.normpath(os.path.join(folder, target))):
            continue
        with open(path, "wb") as f:
            f.write(text[:m.start()] + b'<meta http-equiv="x-refresh"' + text[m.start() + len(b'<meta http-equiv="refresh"'):])
        changed += 1
print(changed)
