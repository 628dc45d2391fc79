#!/usr/bin/python3
"""The mailbox screen as a screen reader meets it: the client runs on the demo mailbox in an X
session with the accessibility bus, in English, and this script reads and drives it through
AT-SPI only (names, roles, states, keys and clicks), as assistive technology would.

    mailbox_reads_out.py REPO BUILD      (run by tests/acceptance/run_atspi)
"""
import re
import sys

from atspi_client import (check, children, click, find, find_all, focused, key, row_names,
                          run_demo, showing, type_text, wait_for, the_app)

def run_checks():
    app = wait_for(the_app, 120)
    if not check(app is not None, "the client appears on the accessibility bus"):
        return
    mail = wait_for(lambda: (lambda m: m if m and len(row_names(m)) >= 20 else None)(
        find(app, "list", "Mail")), 90)
    if not check(mail is not None, "the message list 'Mail' reads out at least 20 rows"):
        return

    # Each painted row is read as sender, subject, date and its state, in words.
    names = row_names(mail)
    date = re.compile(r"^(\d{1,2}:\d{2}|[A-Z][a-z]{2} \d{1,2}|\d{1,2} [A-Z][a-z]{2}.*|.*\d{4}.*)$")
    well_formed = [n for n in names if len(n.split(", ")) >= 3 and any(date.match(p) for p in n.split(", ")[2:])]
    check(len(well_formed) >= len(names) - 1, "rows read as 'sender, subject, date[, state]': %r" % names[:3])
    check(any(n.endswith("Unread") or ", Unread" in n for n in names), "unread rows say 'Unread'")
    check(any("Unread" not in n for n in names), "read rows do not")
    check(any("Has attachments" in n for n in names), "rows with attachments say so")

    # The other controls of the screen carry their names.
    folders = find(app, "list", "Folders")
    check(folders is not None, "the folder list is named 'Folders'")
    cell_names = lambda: row_names(folders) if folders else []
    # The folders come from the server after the cached inbox.
    cells = wait_for(lambda: (lambda c: c if any(n.startswith("Archive") for n in c) else None)(cell_names()), 60) \
        or cell_names()
    for folder in ("Inbox", "Sent", "Drafts", "Spam", "Trash", "Archive"):
        check(any(c == folder or c.startswith(folder + ", ") for c in cells), "folder %r is listed" % folder)
    check(any(re.match(r"^Inbox, \d+ new$", c) for c in cells), "the inbox says how many are new: %r" % cells[:6])
    search = find(app, "text", "Search mail")
    check(search is not None, "the search field is named 'Search mail'")
    check(find(app, "push button", "Clear search") is not None, "its clear button is named")
    check(find(app, "push button", "New message") is not None, "the compose button is named 'New message'")
    tabs = [t.get_name() for t in find_all(app, "page tab")]
    check(tabs[:3] == ["Important", "Newsletters", "All"], "the tabs are named: %r" % tabs)
    for chip in ("Unread", "With attachments", "Flagged"):
        check(find(app, "check box", chip) is not None, "the quick filter %r is named" % chip)
    menus = [m.get_name() for m in find_all(app, "menu item") if "\t" not in m.get_name()]
    check("Mailbox" in menus and "Message" in menus, "the menu bar has Mailbox and Message: %r" % menus[:4])

    # A click on the first row opens it in the right pane; Down then opens the next one.
    rows = [c for c in children(mail) if c.get_role_name() == "list item"]
    subject = lambda n: n.split(", ")[1]
    shows = lambda text: any(l.get_name() == text and showing(l) for l in find_all(app, "label"))
    click(rows[0])
    check(wait_for(lambda: shows(subject(names[0])), 15) is not None,
          "a click opens the first message: %r shows" % subject(names[0]))
    check(wait_for(lambda: focused(mail), 10) is not None, "the list has the focus")
    key(0xFF54)  # Down
    check(wait_for(lambda: shows(subject(names[1])), 15) is not None,
          "Down opens the next message: %r shows" % subject(names[1]))

    # Ctrl+F goes to the search field; typing and Return search; Escape brings the inbox back.
    key(ord("f"), ("ctrl",))
    check(wait_for(lambda: focused(search), 10) is not None, "Ctrl+F moves the focus to the search field")
    type_text("from:brightmoor")
    key(0xFF0D)  # Return
    hits = wait_for(lambda: (lambda r: r if r and all(n.startswith("Brightmoor Books, ") for n in r) else None)(row_names(mail)), 30)
    check(hits is not None, "the search shows only the matching rows: %r" % (hits or row_names(mail))[:2])
    key(0xFF1B)  # Escape
    back = wait_for(lambda: (lambda r: r if len(r) >= 20 and not all(n.startswith("Brightmoor Books, ") for n in r) else None)(
        row_names(mail)), 30)
    check(back is not None, "Escape ends the search and the inbox rows return")

    # A click on a folder shows it: the header reads its name and the rows are its own.
    sent = next((c for c in children(folders) if c.get_name() == "Sent"), None) if folders else None
    if check(sent is not None, "the 'Sent' folder can be found"):
        click(sent)
        check(wait_for(lambda: any(l.get_name() == "Sent" and showing(l) for l in find_all(app, "label")), 20)
              is not None, "clicking 'Sent' titles the list 'Sent'")
        check(wait_for(lambda: (lambda r: r if r and r[0] != names[0] else None)(row_names(mail)), 30)
              is not None, "and the list shows other rows than the inbox's")


run_demo(run_checks, sys.argv[1], sys.argv[2])
