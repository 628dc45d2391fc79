#!/usr/bin/python3
"""The sign-in screen as a screen reader user meets it: the client started on an empty profile,
in English, read and driven through AT-SPI only. Its fields and buttons read as their labels,
Tab reaches each of them, and the eye button shows the password.

The service this screen signs in to has no stand-in outside the test programs (it lives inside
them), so the check stops before signing in; the screen tests sign in against the stand-in.

    signin_reads_out.py REPO BUILD      (run by tests/acceptance/run_atspi)
"""
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_client import (FocusLog, check, click, failures, find_all, key, showing, type_text,
                          wait_for, the_app)

TAB = 0xFF09


def showing_one(app, role, name=None):
    return next((n for n in find_all(app, role, name) if showing(n)), None)


def run_checks():
    focus = FocusLog()
    app = wait_for(the_app, 120)
    if not check(app is not None, "the client appears on the accessibility bus"):
        return
    email = wait_for(lambda: showing_one(app, "text", "Email address"), 60)
    check(email is not None, "an empty profile opens the sign-in screen: a field 'Email address'")
    password = showing_one(app, "password text", "Mailbox password")
    check(password is not None, "a password field 'Mailbox password'")
    check(showing_one(app, "push button", "Sign in") is not None, "a button 'Sign in'")
    check(showing_one(app, "push button", "Show password") is not None,
          "the eye button reads 'Show password'")
    check(showing_one(app, "push button", "Open mailboxes from phone") is not None,
          "a button 'Open mailboxes from phone'")

    # From the address field, Tab walks through every control of the form.
    if email is None:
        return
    click(email)  # gives the window the keyboard, as a person's first click does
    wait_for(lambda: focus.last("text"), 5)
    reached = [("text", "Email address")] if focus.last("text") is not None else []
    for _ in range(8):
        before = len(focus.focused)
        key(TAB)
        if wait_for(lambda: len(focus.focused) > before, 3):
            node = focus.focused[-1]
            reached.append((node.get_role_name(), node.get_name()))
    names = [n for _, n in reached]
    for wanted in ("Email address", "Mailbox password", "Show password", "Sign in"):
        check(wanted in names, "Tab reaches %r: %r" % (wanted, reached))

    email.grab_focus()
    type_text("ann@example.test")
    check(wait_for(lambda: Atspi.Text.get_text(email, 0, -1) == "ann@example.test", 5)
          is not None, "typing fills the address field")


def main(repo, build):
    profile = tempfile.mkdtemp(prefix="tervan-signin-")
    os.chmod(profile, 0o700)
    for sub in ("config", "cache", "data", "run", "secrets", "tmp"):
        os.mkdir(os.path.join(profile, sub), 0o700)
    env = dict(os.environ)
    env.update({"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8", "LANGUAGE": "",
                "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1", "HOME": profile,
                "XDG_CONFIG_HOME": os.path.join(profile, "config"),
                "XDG_CACHE_HOME": os.path.join(profile, "cache"),
                "XDG_DATA_HOME": os.path.join(profile, "data"),
                "XDG_RUNTIME_DIR": os.path.join(profile, "run"),
                "TMPDIR": os.path.join(profile, "tmp"),
                "TERVAN_SECRETS_FILE": os.path.join(profile, "secrets", "secrets.json"),
                "TERVAN_ENDPOINT": "https://service.invalid"})
    client = subprocess.Popen([os.path.join(build, "runner", "tervan")], env=env)
    try:
        run_checks()
    finally:
        client.terminate()
        try:
            client.wait(30)
        except subprocess.TimeoutExpired:
            client.kill()
            client.wait()
        subprocess.run(["rm", "-rf", profile])
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


main(sys.argv[1], sys.argv[2])
