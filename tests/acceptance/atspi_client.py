"""Reading and driving the client through AT-SPI, as assistive technology does: the demo client
started in English with the accessibility bus on, and helpers to find, read, press and click.
Used by the acceptance checks, which tests/acceptance/run_atspi starts on their own X server and
D-Bus session.
"""
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(condition, seconds=60, step=0.25):
    end = time.time() + seconds
    while time.time() < end:
        # Events (focus changes) arrive through the main loop: hand them out first.
        while GLib.MainContext.default().iteration(False):
            pass
        try:
            value = condition()
        except gi.repository.GLib.GError:
            value = None
        if value:
            return value
        time.sleep(step)
    return None


def children(node):
    try:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except gi.repository.GLib.GError:
        return []


def find_all(node, role, name=None, limit=4000):
    """Every descendant with this role (and name, when given), breadth first."""
    found, queue, seen = [], [node], 0
    while queue and seen < limit:
        n = queue.pop(0)
        seen += 1
        if n is None:
            continue
        try:
            if n.get_role_name() == role and (name is None or n.get_name() == name):
                found.append(n)
            # The rows of a list are read where needed, not walked through.
            if n.get_role_name() != "list":
                queue.extend(children(n))
        except gi.repository.GLib.GError:
            pass
    return found


def find(node, role, name=None):
    hits = find_all(node, role, name)
    return hits[0] if hits else None


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def focused(node):
    return node.get_state_set().contains(Atspi.StateType.FOCUSED)


def row_names(mail_list):
    return [c.get_name() for c in children(mail_list) if c.get_role_name() == "list item"]


def key(sym, modifiers=()):
    """Presses a key by its X keysym, with modifiers latched around it."""
    masks = {"ctrl": 1 << 2, "shift": 1 << 0, "alt": 1 << 3}
    mask = sum(masks[m] for m in modifiers)
    if mask:
        Atspi.generate_keyboard_event(mask, None, Atspi.KeySynthType.LOCKMODIFIERS)
    Atspi.generate_keyboard_event(sym, None, Atspi.KeySynthType.PRESSRELEASE | Atspi.KeySynthType.SYM)
    if mask:
        Atspi.generate_keyboard_event(mask, None, Atspi.KeySynthType.UNLOCKMODIFIERS)
    time.sleep(0.15)


def type_text(text):
    Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
    time.sleep(0.15)


def click(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "b1c")
    time.sleep(0.2)


def the_app():
    desktop = Atspi.get_desktop(0)
    for a in children(desktop):
        if a is not None and a.get_name() == "tervan":
            return a
    return None


class FocusLog:
    """Follows the focus as a screen reader does, through focus events: popup menus are not among
    the application's windows, and a screen reader meets them only this way."""

    def __init__(self):
        self.focused = []
        self._listener = Atspi.EventListener.new(self._on_event)
        self._listener.register("object:state-changed:focused")

    def _on_event(self, event):
        if event.detail1:
            self.focused.append(event.source)

    def last(self, role):
        """The most recently focused object with this role, or None."""
        for node in reversed(self.focused):
            try:
                if node.get_role_name() == role:
                    return node
            except GLib.GError:
                pass
        return None


def run_demo(run_checks, repo, build):
    """Starts the demo client, runs the checks against it, ends it, and exits 1 on failures."""
    env = dict(os.environ)
    env.update({"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8", "LANGUAGE": "",
                "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1", "TERVAN_BUILD_DIR": build})
    demo = subprocess.Popen([os.path.join(repo, "scripts/demo/start")], env=env,
                            start_new_session=True)
    try:
        run_checks()
    finally:
        demo.send_signal(signal.SIGTERM)
        try:
            demo.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")
