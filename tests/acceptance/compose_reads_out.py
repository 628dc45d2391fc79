#!/usr/bin/python3
"""Writing a message as a screen reader user does: on the demo mailbox, in English, through AT-SPI
only. Ctrl+N opens the compose screen, whose fields read "From", "To", "Cc", "Subject" and
"Message"; a recipient, a subject and a text are typed, Ctrl+Enter sends, and the "Sent" folder
then lists the message.

    compose_reads_out.py REPO BUILD      (run by tests/acceptance/run_atspi)
"""
import sys
import time

from atspi_client import (check, children, click, find, find_all, focused, key, row_names,
                          run_demo, showing, type_text, wait_for, the_app)

RETURN, ESCAPE = 0xFF0D, 0xFF1B


def showing_one(app, role, name=None):
    return next((n for n in find_all(app, role, name) if showing(n)), None)


def dump(node, depth=0):
    """Prints the tree under a node (showing objects marked), to see why a check failed."""
    if depth > 14:
        return
    try:
        mark = "*" if showing(node) else " "
        print("%s%s %s %r" % ("  " * depth, mark, node.get_role_name(), node.get_name()))
        if node.get_role_name() in ("list item", "document web", "list"):
            return
    except Exception as e:
        print("  " * depth + "? %s" % e)
    for c in children(node):
        dump(c, depth + 1)


def named(app, name):
    """The showing editor named `name`, whichever text role the toolkit gives it."""
    for role in ("text", "document text", "paragraph", "entry"):
        hit = showing_one(app, role, name)
        if hit is not None:
            return hit
    return None


def run_checks():
    app = wait_for(the_app, 120)
    if not check(app is not None, "the client appears on the accessibility bus"):
        return
    mail = wait_for(lambda: (lambda m: m if m and len(row_names(m)) >= 20 else None)(
        find(app, "list", "Mail")), 90)
    if not check(mail is not None, "the message list reads out its rows"):
        return
    # The window takes the keyboard from a click into the search field; then Ctrl+N.
    search = showing_one(app, "text", "Search mail")
    click(search)
    wait_for(lambda: focused(search), 10)
    key(ESCAPE)

    key(ord("n"), ("ctrl",))
    to = wait_for(lambda: showing_one(app, "text", "To"), 15)
    if not check(to is not None, "Ctrl+N opens the compose screen with a field named 'To'"):
        dump(app)
        return
    # "From" shows only with two signed-in accounts (the demo has one); the widget tests read its
    # name. Here it must not stand empty-handed on screen.
    combos = [n for n in find_all(app, "combo box") if showing(n)]
    check(all(n.get_name() == "From" for n in combos),
          "a sender drop-down, when shown, is named 'From': %r" % [n.get_name() for n in combos])
    check(showing_one(app, "text", "Subject") is not None, "a field named 'Subject'")
    check(named(app, "Message") is not None, "a body editor named 'Message'")
    cc = showing_one(app, "push button", "Cc")
    if check(cc is not None, "a button named 'Cc' shows the Cc row"):
        click(cc)
        check(wait_for(lambda: showing_one(app, "text", "Cc"), 10) is not None,
              "and the row has a field named 'Cc'")

    subject = "Hello from AT-SPI %d" % int(time.time())
    click(to)
    check(wait_for(lambda: focused(to), 10) is not None, "the To field takes the focus")
    type_text("bob@example.test")
    subject_field = showing_one(app, "text", "Subject")
    click(subject_field)
    wait_for(lambda: focused(subject_field), 10)
    type_text(subject)
    body = named(app, "Message")
    click(body)
    wait_for(lambda: focused(body), 10)
    type_text("Written without looking.")
    key(RETURN, ("ctrl",))
    check(wait_for(lambda: showing_one(app, "text", "To") is None, 60) is not None,
          "Ctrl+Enter sends and the compose screen closes")
    check(wait_for(lambda: showing_one(app, "label", "Message sent"), 10) is not None,
          "the strip reads 'Message sent'")

    folders = find(app, "list", "Folders")
    sent = wait_for(lambda: next((c for c in children(folders)
                                  if c.get_name().startswith("Sent")), None), 30)
    if not check(sent is not None, "the folder list has 'Sent'"):
        return
    click(sent)
    listed = wait_for(lambda: any(subject in n for n in row_names(mail)), 60)
    check(listed is not None, "the Sent folder lists the message: %r" % row_names(mail)[:3])


run_demo(run_checks, sys.argv[1], sys.argv[2])
