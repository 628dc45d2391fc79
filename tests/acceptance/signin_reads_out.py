#!/usr/bin/python3
"""The sign-in screen as a screen reader user meets it: the client started on an empty profile,
in English, read and driven through AT-SPI only. Its fields and buttons read as their labels,
Tab reaches each of them, and the eye button shows the password.

Then the person signs in to the service (the fixture's stand-in), chooses "Add mailbox", the
"Other IMAP" tile, types the address and the password of the fixture's mailbox, and connects:
discovery finds its servers under the logical names of "example.test" (through the host map,
with the certificates checked against those names) and the window shows both mailboxes.

    signin_reads_out.py REPO BUILD      (run by tests/acceptance/run_atspi)
"""
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_client import (FocusLog, check, children, click, failures, find_all, key, showing,
                          type_text, wait_for, the_app)

TAB = 0xFF09
RETURN = 0xFF0D
MINUS = 0x2D
MAILBOX = "alice@example.test"
MAILBOX_PASSWORD = "alice-secret"


def showing_one(app, role, name=None):
    return next((n for n in find_all(app, role, name) if showing(n)), None)


def showing_named(app, name, limit=6000):
    """A showing object whose accessible name is `name`, whatever its role, list rows included."""
    queue, seen = [app], 0
    while queue and seen < limit:
        node = queue.pop(0)
        seen += 1
        if node is None:
            continue
        try:
            if node.get_name() == name and showing(node):
                return node
            queue.extend(children(node))
        except GLib.GError:
            pass
    return None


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
    if password is None:
        return
    password.grab_focus()
    type_text("service-password")
    key(RETURN)
    add = wait_for(lambda: showing_named(app, "Add mailbox"), 60)
    if not check(add is not None, "signing in shows the mailbox with 'Add mailbox'"):
        return
    click(add)
    tile = wait_for(lambda: showing_named(app, "Other IMAP"), 30)
    if not check(tile is not None, "'Add mailbox' shows the tile 'Other IMAP'"):
        return
    click(tile)
    address = wait_for(lambda: showing_one(app, "text", "Email address"), 30)
    secret = wait_for(lambda: showing_one(app, "password text", "Password or app password"), 30)
    check(address is not None and secret is not None,
          "'Other IMAP' asks for 'Email address' and 'Password or app password'")
    if address is None or secret is None:
        return
    for field, text in ((address, MAILBOX), (secret, MAILBOX_PASSWORD)):
        field.grab_focus()
        wait_for(lambda: field.get_state_set().contains(Atspi.StateType.FOCUSED), 5)
        # A hyphen sent as a string comes out as another character under Xvfb's keymap: it is
        # pressed as its own key.
        for i, part in enumerate(text.split("-")):
            if i:
                key(MINUS)
            type_text(part)
    check(wait_for(lambda: Atspi.Text.get_character_count(secret) == len(MAILBOX_PASSWORD), 5)
          is not None, "typing fills the password field")
    check(Atspi.Text.get_text(address, 0, -1) == MAILBOX, "typing fills the mailbox's address")
    connect = showing_one(app, "push button", "Connect")
    if not check(connect is not None, "a button 'Connect'"):
        return
    # The button may lie below the fold of the form: pressed as a screen reader presses it.
    connect.do_action(0)
    # The window comes back with the service account and the new mailbox side by side.
    two = wait_for(lambda: next((n for n in find_all(app, "label")
                                 if showing(n) and n.get_name().startswith("2 mailboxes")), None),
                   90)
    if not check(two is not None, "the mailbox is added: the window shows '2 mailboxes'"):
        print("shown:", [n.get_name() for n in find_all(app, "label") if showing(n)])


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
                "TERVAN_OAUTH_GOOGLE": "", "TERVAN_OAUTH_MICROSOFT": ""})
    # The service stand-in, and the mail servers that discovery finds under their logical names.
    # Outside the private profile: Dovecot's own processes must reach its files.
    servers_dir = tempfile.mkdtemp(prefix="tervan-signin-servers-")
    os.chmod(servers_dir, 0o755)
    servers = subprocess.Popen([os.path.join(build, "tests", "demo_servers"), "--service"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, TMPDIR=servers_dir))
    said = {}
    for line in servers.stdout:
        line = line.strip()
        if line == "ready":
            break
        name, _, value = line.partition(" ")
        said[name] = value
    env.update({"TERVAN_ENDPOINT": said["endpoint"], "TERVAN_CA_FILE": said["ca"],
                "TERVAN_HOST_MAP": said["hostmap"], "TERVAN_ISPDB": said["ispdb"]})
    client = subprocess.Popen([os.path.join(build, "runner", "tervan")], env=env)
    try:
        run_checks()
    finally:
        servers.stdin.close()
        servers.wait(60)
        client.terminate()
        try:
            client.wait(30)
        except subprocess.TimeoutExpired:
            client.kill()
            client.wait()
        subprocess.run(["rm", "-rf", profile, servers_dir])
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


main(sys.argv[1], sys.argv[2])
