#!/usr/bin/python3
"""Acting on mail as a screen reader user does: on the demo mailbox, in English, through AT-SPI
only. A deletion is announced with its undo button and undone; the move picker and the folder
menu read out their choices; a new folder is made from the keyboard; the row menu reads its
commands without mnemonic marks.

    acting_reads_out.py REPO BUILD      (run by tests/acceptance/run_atspi)
"""
import sys

from atspi_client import (FocusLog, check, children, click, find, find_all, focused, key,
                          row_names, run_demo, showing, type_text, wait_for, the_app)

DOWN, RETURN, ESCAPE, F10, DELETE = 0xFF54, 0xFF0D, 0xFF1B, 0xFFC7, 0xFFFF


def showing_one(app, role, name=None):
    return next((n for n in find_all(app, role, name) if showing(n)), None)


def dump(node, depth=0):
    """Prints what is on screen, to see why a check failed."""
    try:
        if showing(node):
            print("  " * depth + "%s %r" % (node.get_role_name(), node.get_name()))
        if node.get_role_name() not in ("list item", "document web"):
            for c in children(node):
                dump(c, depth + 1)
    except Exception:
        pass


def same_row(a, b):
    """Whether two row names read the same message, whatever its read state."""
    return a.split(", ")[:2] == b.split(", ")[:2]


def open_menu(focus):
    """Shift+F10, then Down to the first item: returns the menu's item names, read from the
    focused item's menu as a screen reader reads them, or []."""
    focus.focused.clear()
    key(F10, ("shift",))
    key(DOWN)
    item = wait_for(lambda: focus.last("menu item"), 10)
    if item is None:
        return []
    menu = item.get_parent()
    return [c.get_name() for c in children(menu) if c.get_role_name() == "menu item"]


def choose(focus, items, wanted):
    """Moves down the open menu to the wanted entry, as the focus reads it, and presses Return."""
    for _ in range(len(items)):
        if (lambda n: n is not None and n.get_name() == wanted)(focus.last("menu item")):
            break
        key(DOWN)
        wait_for(lambda: focus.last("menu item"), 2)
    check(focus.last("menu item").get_name() == wanted, "the focus reads %r" % wanted)
    key(RETURN)


def run_checks():
    focus = FocusLog()
    app = wait_for(the_app, 120)
    if not check(app is not None, "the client appears on the accessibility bus"):
        return
    mail = wait_for(lambda: (lambda m: m if m and len(row_names(m)) >= 20 else None)(
        find(app, "list", "Mail")), 90)
    if not check(mail is not None, "the message list reads out its rows"):
        return
    folders = find(app, "list", "Folders")
    wait_for(lambda: any(n.startswith("Archive") for n in row_names(folders)), 60)

    # Delete from the keyboard: the row leaves, the strip says where it went and offers undo.
    names = row_names(mail)
    rows = [c for c in children(mail) if c.get_role_name() == "list item"]
    click(rows[1])
    subject = names[1].split(", ")[1]
    check(wait_for(lambda: showing_one(app, "label", subject), 15) is not None,
          "a click opens the row: %r shows" % subject)
    check(wait_for(lambda: focused(mail), 10) is not None, "the list has the focus")
    key(DELETE)
    gone = wait_for(lambda: not any(same_row(n, names[1]) for n in row_names(mail)), 15)
    check(gone is not None, "Delete takes the row out of the list")
    undo = wait_for(lambda: showing_one(app, "push button", "Undo"), 10)
    if not check(undo is not None, "the strip offers a button named 'Undo'"):
        dump(app)
    check(wait_for(lambda: showing_one(app, "label", "Moved to trash"), 5) is not None,
          "the strip reads 'Moved to trash'")
    if undo is not None:
        click(undo)
        back = wait_for(lambda: (lambda r: r if len(r) > 1 and same_row(r[1], names[1]) else None)(row_names(mail)), 15)
        check(back is not None, "Undo puts the row back where it was")

    # Move: the picker is a named list of folders; Escape leaves it and nothing moves.
    click([c for c in children(mail) if c.get_role_name() == "list item"][0])
    key(ord("m"), ("ctrl", "shift"))
    picker = wait_for(lambda: showing_one(app, "list", "Move to folder"), 10)
    if check(picker is not None, "Ctrl+Shift+M opens a list named 'Move to folder'"):
        targets = [c.get_name() for c in children(picker)]
        check("Archive" in targets and "Inbox" not in targets,
              "it offers the other folders, not the row's own: %r" % targets[:6])
        key(ESCAPE)
        check(wait_for(lambda: showing_one(app, "list", "Move to folder") is None, 10) is not None,
              "Escape closes the picker")
        check(same_row(row_names(mail)[0], names[0]), "and the row stays")

    # The folder menu, from the keyboard on the folder list; a new folder made from it.
    inbox = next((c for c in children(folders) if c.get_name().startswith("Inbox")), None)
    if not check(inbox is not None, "the inbox is in the folder list"):
        return
    click(inbox)
    check(wait_for(lambda: focused(folders), 10) is not None, "a click gives the folder list the focus")
    items = open_menu(focus)
    if not check("Open" in items and "New folder…" in items,
                 "Shift+F10 opens the folder menu: %r" % items):
        dump(app)
    check(all(i and "&" not in i for i in items), "its items read as words, without mnemonic marks")
    if "New folder…" in items:
        choose(focus, items, "New folder…")
        field = wait_for(lambda: showing_one(app, "text", "Folder name"), 10)
        if check(field is not None, "the new folder dialog has a field named 'Folder name'"):
            check(showing_one(app, "push button", "Create") is not None
                  and showing_one(app, "push button", "Cancel") is not None,
                  "and buttons named 'Create' and 'Cancel'")
            check(wait_for(lambda: focused(field), 5) is not None, "the field has the focus")
            type_text("Tax 2026")
            key(RETURN)
            made = wait_for(lambda: any(n.startswith("Tax 2026") for n in row_names(folders)), 20)
            check(made is not None, "Return creates 'Tax 2026' and the folder list shows it: %r"
                  % row_names(folders)[:12])

    # The row menu reads its commands as words.
    click([c for c in children(mail) if c.get_role_name() == "list item"][0])
    items = open_menu(focus)
    check(any(i.startswith("Reply") for i in items) and any(i.startswith("Move") for i in items),
          "Shift+F10 on a row opens its menu: %r" % items[:8])
    check(all(i and "&" not in i for i in items), "its items read as words, without mnemonic marks")
    key(ESCAPE)


run_demo(run_checks, sys.argv[1], sys.argv[2])
