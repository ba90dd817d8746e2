#!/usr/bin/env python3
"""The build keeps each layer to itself and what lies below it.

Copies of real sources are compiled with the very command the build uses for them (from
compile_commands.json), once with an include the layer may make, which must compile, and once
with each include that points up or out of the layer, which must fail because the header is
not found. Then the folders of Shared/Ui must include each other without a loop.

Usage: layers_test.py BUILD_DIR SOURCE_DIR
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]

# source of a layer, an include that layer may make, includes it must not make.
CASES = [
    ("Shared/Core/StrUtils.cpp", '"Shared/Core/Utf.h"',
     ['"Runtime/Core/TvpUrl.h"', '"Shared/Ui/Shell/GObjectPtr.h"', "<gtk/gtk.h>", "<glib.h>"]),
    ("Runtime/Core/ZipReader.cpp", '"Shared/Core/TextRules.h"',
     ['"Tools/Pack/ZipWriter.h"', '"Shared/Ui/Shell/GObjectPtr.h"', '"Runtime/Ui/MainForm.h"',
      "<gtk/gtk.h>", "<webkit2/webkit2.h>"]),
    ("Tools/Pack/ZipWriter.cpp", '"Runtime/Core/ZipReader.h"',
     ['"Shared/Ui/Shell/GObjectPtr.h"', '"Runtime/Ui/MainForm.h"', "<gtk/gtk.h>"]),
    ("Shared/Ui/Browser/BrowserPopups.cpp", '"Shared/Core/TvpAddress.h"',
     ['"Runtime/Core/TvpUrl.h"', '"Runtime/Ui/MainForm.h"', '"Tools/Pack/ZipWriter.h"']),
    ("Shared/Ui/Media/MediaServer.cpp", '"Shared/Ui/Scheme/SchemeResponse.h"',
     ['"Runtime/Core/RequestResolver.h"']),
    ("Runtime/Ui/MainForm.cpp", '"Shared/Ui/Browser/BrowserForm.h"', ['"Tools/Pack/PackCommands.h"']),
    ("Shared/WebExtension/WebProcessBridge.cpp", '"Shared/Ui/Shell/GObjectPtr.h"',
     ['"Runtime/Core/ExeHtmlSite.h"', '"Runtime/Ui/MainForm.h"']),
]


def load_commands():
    with open(os.path.join(BUILD_DIR, "compile_commands.json")) as f:
        entries = json.load(f)
    return {os.path.realpath(e["file"]): e for e in entries}


COMMANDS = load_commands()


def compile_copy(source, include):
    """Compiles source with include put first, as the build compiles source; (ok, messages)."""
    entry = COMMANDS[os.path.realpath(os.path.join(SOURCE_DIR, source))]
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(source))
        with open(os.path.join(SOURCE_DIR, source)) as f:
            text = f.read()
        with open(copy, "w") as f:
            f.write(f"#include {include}\n{text}")
        command, skip = [], False
        for arg in args:
            if skip:
                skip = False
            elif arg in ("-o", "-MT", "-MF"):
                skip = True
            elif arg in ("-c", "-MD") or os.path.realpath(os.path.join(entry["directory"], arg)) == \
                    os.path.realpath(os.path.join(SOURCE_DIR, source)):
                continue
            else:
                command.append(arg)
        command += ["-fsyntax-only", copy]
        run = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
        return run.returncode == 0, run.stderr


def built(source):
    return os.path.realpath(os.path.join(SOURCE_DIR, source)) in COMMANDS


class LayerIncludeTest(unittest.TestCase):
    def test_an_include_that_points_up_fails_to_compile(self):
        jobs = []
        for source, allowed, refused in CASES:
            if not built(source):
                continue  # its layer is not in this build (TOLVANE_BUILD_UI=OFF)
            jobs.append((source, allowed, True))
            jobs += [(source, include, False) for include in refused]
        self.assertTrue(jobs, "no layer source found in compile_commands.json")
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            results = pool.map(lambda job: compile_copy(job[0], job[1]), jobs)
            for (source, include, allowed), (ok, messages) in zip(jobs, results):
                with self.subTest(source=source, include=include):
                    if allowed:
                        self.assertTrue(ok, messages)
                    else:
                        self.assertFalse(ok, f"{source} compiled with #include {include}")
                        # Refused because the layer cannot see the file, not for another reason.
                        name = include.strip('"<>')
                        self.assertRegex(messages, re.escape(name) + r".*No such file or directory")


class SharedUiFoldersTest(unittest.TestCase):
    def test_folders_include_each_other_without_a_loop(self):
        root = os.path.join(SOURCE_DIR, "Shared", "Ui")
        uses = {}
        for folder in sorted(os.listdir(root)):
            path = os.path.join(root, folder)
            if not os.path.isdir(path):
                continue
            uses[folder] = set()
            for name in os.listdir(path):
                with open(os.path.join(path, name), errors="replace") as f:
                    for other in re.findall(r'^\s*#\s*include\s+"Shared/Ui/([^/"]+)/', f.read(), re.M):
                        if other != folder:
                            uses[folder].add(other)

        def loop_from(folder, trail):
            if folder in trail:
                return trail[trail.index(folder):] + [folder]
            for other in sorted(uses.get(folder, ())):
                found = loop_from(other, trail + [folder])
                if found:
                    return found
            return None

        for folder in uses:
            found = loop_from(folder, [])
            self.assertIsNone(found, "Shared/Ui folders include each other: " + " -> ".join(found or []))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
