#!/usr/bin/env python3
"""Walks the accessible tree of a running publication as a screen reader sees it (AT-SPI).

Run on a session bus of its own (dbus-run-session) and a display: starts PUB (a publication
whose password is PASSWORD and whose start page opens the find dialog, the print preview, a
message box and the save dialog, in that order), and prints one line per check, "ok WHAT" or "missing WHAT".
Exits 0 when every check passed."""
import os
import subprocess
import sys
import time

import pyatspi

pub, password = sys.argv[1], sys.argv[2]
env = dict(os.environ)
env.pop("NO_AT_BRIDGE", None)  # the accessibility bridge is what is tried here
env["GTK_MODULES"] = ""
program = subprocess.Popen([pub], env=env)
name = os.path.basename(pub)
failed = False


def nodes(root, depth=0):
    if root is None or depth > 40:
        return
    yield root
    try:
        children = list(root)
    except Exception:
        return
    for child in children:
        yield from nodes(child, depth + 1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.name == name:
                return app
        except Exception:
            pass
    return None


def wait_for(what, predicate, timeout=30):
    """The first node of the program that predicate accepts, within timeout seconds."""
    end = time.time() + timeout
    while time.time() < end:
        app = application()
        for node in nodes(app):
            try:
                if predicate(node):
                    return node
            except Exception:
                pass
        time.sleep(0.3)
    return None


def check(what, predicate, timeout=30):
    global failed
    node = wait_for(what, predicate, timeout)
    print(("ok " if node else "missing ") + what, flush=True)
    failed = failed or node is None
    return node


role = lambda node: node.getRole()
try:
    field = check("password field named Password",
                  lambda n: role(n) == pyatspi.ROLE_PASSWORD_TEXT and n.name == "Password")
    check("key picture with a description",
          lambda n: n.name == "Key" and role(n) in (pyatspi.ROLE_ICON, pyatspi.ROLE_IMAGE) and n.description != "")
    if field:
        field.queryEditableText().setTextContents(password)
    check("find dialog's field named Find", lambda n: role(n) == pyatspi.ROLE_TEXT and n.name == "Find")
    check("find dialog's Next button", lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name.replace("_", "") == "Next")
    check("preview's Zoom in button", lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == "Zoom in")
    check("preview's Zoom out button", lambda n: role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == "Zoom out")
    check("preview's pages with a description", lambda n: n.name == "Pages" and n.description != "")
    alert = check("message box read as an alert with its text",
                  lambda n: role(n) == pyatspi.ROLE_ALERT and any("do not exists" in (c.name or "") for c in nodes(n)))
    if alert:  # its button, as a screen reader's user presses it
        for node in nodes(alert):
            if role(node) == pyatspi.ROLE_PUSH_BUTTON:
                node.queryAction().doAction(0)
                break
    check("save dialog read as a file chooser", lambda n: role(n) == pyatspi.ROLE_FILE_CHOOSER)
finally:
    program.terminate()
    program.wait(15)
sys.exit(1 if failed else 0)
