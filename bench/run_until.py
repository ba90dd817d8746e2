#!/usr/bin/env python3
"""Runs a window program until it reports a line on its standard error, then ends it.

    python3 bench/run_until.py MARKER COMMAND [ARG ...]

For whole-process measurements of the window benchmarks with /usr/bin/time -v or any timer of
whole runs: COMMAND's time from its start to the first standard-error line that contains MARKER
(the runtime's diagnostics line "load-finished main" under TOLVANE_DIAGNOSTICS=1, or
bench/minimal_browser's "load-finished"), plus its orderly end on SIGTERM. The matching line is
copied to standard output. Exits 1 when COMMAND ends or stays silent for 60 s first.
"""
import os
import select
import signal
import subprocess
import sys

marker = sys.argv[1].encode()
child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
seen = b""
found = None
while found is None:
    ready, _, _ = select.select([child.stderr], [], [], 60)
    if not ready:
        break
    chunk = os.read(child.stderr.fileno(), 65536)
    if not chunk:
        break
    seen += chunk
    for line in seen.split(b"\n"):
        if marker in line:
            found = line
            break
child.send_signal(signal.SIGTERM)
# Keep draining, so that the program never blocks on a full pipe while it ends.
while os.read(child.stderr.fileno(), 65536):
    pass
child.wait()
if found is None:
    sys.stderr.write(seen.decode(errors="replace")[-2000:])
    sys.exit(1)
print(found.decode(errors="replace"))
