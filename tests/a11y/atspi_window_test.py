#!/usr/bin/python3
"""The window as a screen reader meets it: the real pemarosetband on its own X server and D-Bus
session, walked through AT-SPI (the library Orca and pyatspi use), against a simulated radio.

    atspi_window_test.py names  WINDOW SIM   every control's role and name; Read pressed
                                             through AT-SPI reads the radio
    atspi_window_test.py status WINDOW SIM   a change of the status line is announced

Exit status 0 passed, 1 failed, 77 skipped (something this test needs is not installed, or, for
"status", the window has no status line); a skip says why on stdout.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TITLE = "PemaroSetBand"
# The band block's read request: "R", address 0x0F80, 16 bytes, as the radio receives it.
BAND_READ_REQUEST = "520F8010"


class Failure(Exception):
    pass


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def wait_for(what, predicate, timeout=20.0, pump=None):
    """predicate() until it gives something true, pumping events between tries."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        if pump:
            pump()
        time.sleep(0.05)


# ---------------------------------------------------------------- outside: X server and bus


def outer(argv):
    for program in ("Xvfb", "dbus-run-session"):
        if not shutil.which(program):
            skip(program + " is not installed (Debian: xvfb, dbus-daemon)")
    probe = subprocess.run([sys.executable, "-c", "import gi; gi.require_version('Atspi', '2.0'); import pyatspi"],
                           capture_output=True)
    if probe.returncode != 0:
        skip("pyatspi is not importable by %s (Debian: python3-pyatspi)" % sys.executable)
    # Xvfb picks a free display and writes its number to the pipe once it accepts clients.
    read_end, write_end = os.pipe()
    xvfb_log = tempfile.TemporaryFile()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=xvfb_log, stderr=xvfb_log)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        if not number:
            raise Failure("Xvfb gave no display within 20 s")
        env = dict(os.environ, DISPLAY=":" + number)
        env.pop("WAYLAND_DISPLAY", None)
        # A session bus of its own, which starts the accessibility bus and its registry on demand.
        code = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner"] + argv,
                              env=env, timeout=150).returncode
        if code not in (0, SKIP):
            xvfb_log.seek(0)
            print("Xvfb on :%s (still running: %s) said:\n%s" %
                  (number, xvfb.poll() is None, xvfb_log.read().decode(errors="replace")))
        return code
    finally:
        os.close(read_end)
        xvfb.terminate()
        xvfb.wait(10)


# ---------------------------------------------------------------- inside: radio, window, AT-SPI


class Rig:
    """A simulated KB radio as COM1 and the real window, in private folders."""

    def __init__(self, window, sim, folder):
        self.folder = folder
        self.record = os.path.join(folder, "received.hex")
        open(self.record, "w").close()
        self.sim = subprocess.Popen([sim, "--edition", "KB", "--record", self.record, "--exit-on-stdin-eof"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.sim.stdout], [], [], 20)
        line = self.sim.stdout.readline() if ready else ""
        if not line.startswith("device: "):
            raise Failure("the simulated radio did not start: %r" % line)
        device = line[len("device: "):].strip()
        config = os.path.join(folder, "config", TITLE)
        os.makedirs(config)
        for sub in ("state", "home", "runtime"):
            os.makedirs(os.path.join(folder, sub), mode=0o700)
        with open(os.path.join(config, TITLE + ".conf"), "w") as conf:
            conf.write("[Ports]\nCOM1=%s\n" % device)
        env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_STATE_HOME=os.path.join(folder, "state"), XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
                   QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.window = subprocess.Popen([window], env=env)

    def received(self):
        with open(self.record) as f:
            return [line.strip() for line in f if line.strip()]

    def close(self):
        for process in (self.window, self.sim):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def inner(check, window, sim):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    Atspi.init()
    context = GLib.MainContext.default()

    def children(node):
        try:
            return [node.get_child_at_index(i) for i in range(node.get_child_count())]
        except GLib.Error:
            return []  # gone while walked: a dialog that closed

    def descendants(node):
        for child in children(node):
            if child is None:
                continue
            yield child
            yield from descendants(child)

    def role(node):
        return node.get_role_name()

    def our_app(pid):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def main_window(app):
        for top in children(app):
            if top is not None and top.get_name() == TITLE and any(
                    role(d) == "push button" and d.get_name().startswith("Read") for d in descendants(top)):
                return top
        return None

    def text_of(node):
        # What a reader speaks of it: its name, and its text where it has one.
        text = node.get_text(0, node.get_character_count()) if "Text" in node.get_interfaces() else ""
        return (node.get_name() or "") + "|" + text

    def window_alive():
        if rig.window.poll() is not None:
            raise Failure("the window ended, exit status %s" % rig.window.returncode)

    def pump():
        window_alive()
        while context.iteration(False):
            pass

    folder = tempfile.mkdtemp(prefix="pemaro-a11y-")
    rig = Rig(window, sim, folder)
    try:
        app = wait_for("the window on the accessibility bus", lambda: our_app(rig.window.pid), pump=pump)
        top = wait_for("the main window with its buttons", lambda: main_window(app), pump=pump)
        if check == "names":
            check_names(top, descendants, role)
            check_read(rig, app, top, descendants, role, pump, wait_for)
        else:
            check_status(rig, app, top, descendants, role, pump, text_of, Atspi)
        print("passed")
        return 0
    except Failure as failure:
        print("FAILED: %s" % failure)
        if rig.window.poll() is not None:
            print("(the window had ended, exit status %s)" % rig.window.returncode)
        return 1
    finally:
        rig.close()
        shutil.rmtree(folder, ignore_errors=True)


# Every control of the client area as AT-SPI gives it: role and name. The list's own name is the
# entry shown (on Linux a reader names a list by its label), checked below.
EXPECTED = [
    ("label", "Edition"),
    ("label", "VHF band"),
    ("label", "UHF band"),
    ("text", "VHF lower limit (MHz)"),
    ("text", "VHF upper limit (MHz)"),
    ("text", "UHF lower limit (MHz)"),
    ("text", "UHF upper limit (MHz)"),
    ("push button", "Write to the radio"),
    ("push button", "Read from the radio"),
    ("push button", "Port: choose the serial port"),
]
# Roles a user acts on or reads: each needs a name a reader can speak.
NAMED_ROLES = {"label", "text", "push button", "combo box", "check box", "radio button", "menu item", "menu"}


def check_names(top, descendants, role):
    nodes = list(descendants(top))
    found = [(role(n), n.get_name()) for n in nodes]
    faults = []
    for expected in EXPECTED:
        count = found.count(expected)
        if count != 1:
            faults.append("%s %r found %d times" % (expected[0], expected[1], count))
    for r, name in found:
        if r in NAMED_ROLES and not (name or "").strip():
            faults.append("a %s without a name" % r)
    lists = [n for n in nodes if role(n) == "combo box"]
    if len(lists) != 1:
        faults.append("%d combo boxes, expected the edition list only" % len(lists))
    else:
        labels = [r.get_target(i).get_name() for r in lists[0].get_relation_set()
                  if r.get_relation_type().value_nick == "labelled-by" for i in range(r.get_n_targets())]
        if labels != ["Edition"]:
            faults.append("the edition list is labelled by %r, expected ['Edition']" % labels)
    if faults:
        raise Failure("; ".join(faults) + "\nthe window holds: %s" % found)


def press(node):
    """The button's own action, as a reader's "activate" does it."""
    if "Action" not in node.get_interfaces():
        raise Failure("%s %r has no action to press" % (node.get_role_name(), node.get_name()))
    names = [node.get_action_name(i) for i in range(node.get_n_actions())]
    if "Press" not in names:
        raise Failure("%r offers %s, not Press" % (node.get_name(), names))
    node.do_action(names.index("Press"))


def find_named(nodes, wanted_role, predicate):
    return [n for n in nodes if n.get_role_name() == wanted_role and predicate(n.get_name() or "")]


def answer_box(app, top, descendants, pump, wait_for, words):
    """Waits for a message box other than the main window that says `words`, presses its OK."""

    def box():
        for window in [app.get_child_at_index(i) for i in range(app.get_child_count())]:
            if window is None or window == top:
                continue
            nodes = list(descendants(window))
            if find_named(nodes, "label", lambda name: words in name):
                ok = find_named(nodes, "push button", lambda name: name.replace("&", "") == "OK")
                if ok:
                    return ok[0]
        return None

    press(wait_for('a box saying "%s"' % words, box, timeout=30, pump=pump))
    wait_for('the box saying "%s" to close' % words, lambda: not box(), pump=pump)


def read_through_atspi(rig, app, top, descendants, role, pump):
    if rig.received():
        raise Failure("the radio received %s before Read was pressed" % rig.received())
    read = [n for n in descendants(top) if role(n) == "push button" and n.get_name().startswith("Read")]
    press(read[0])
    answer_box(app, top, descendants, pump, wait_for, "Read OK")


def check_read(rig, app, top, descendants, role, pump, wait_for):
    read_through_atspi(rig, app, top, descendants, role, pump)
    received = rig.received()
    if BAND_READ_REQUEST not in received:
        raise Failure("the radio received no read of the band block: %s" % received)
    # The radio holds a KB block: the list now shows KB, as a reader speaks it.
    lists = [n for n in descendants(top) if role(n) == "combo box"]
    wait_for("the edition list to show KB", lambda: lists[0].get_name() == "KB", pump=pump)


def status_line(top, descendants, role):
    """The status line: a status bar, or else a label below the buttons (the client area's end)."""
    nodes = list(descendants(top))
    bars = [n for n in nodes if role(n) == "status bar"]
    if bars:
        return bars[0]
    buttons = [n for n in nodes if role(n) == "push button" and n.get_name().startswith("Read")]
    if not buttons:
        return None
    from gi.repository import Atspi
    bottom = buttons[0].get_extents(Atspi.CoordType.WINDOW)
    below = bottom.y + bottom.height
    labels = [n for n in nodes if role(n) == "label" and n.get_extents(Atspi.CoordType.WINDOW).y >= below]
    return labels[0] if labels else None


def check_status(rig, app, top, descendants, role, pump, text_of, Atspi):
    line = status_line(top, descendants, role)
    if line is None:
        skip("no status line: the window has neither a status bar nor a label below its buttons, so the "
             "announcement of its changes was not checked")
    watched = [line] + list(descendants(line))
    before = [text_of(n) for n in watched]
    heard = []

    def on_event(event):
        if any(event.source == node for node in watched):
            heard.append("%s on %r" % (event.type, event.source.get_name()))

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:property-change:accessible-name", "object:text-changed"):
        listener.register(kind)
    pump()
    read_through_atspi(rig, app, top, descendants, role, pump)
    wait_for("the status line to change after Read", lambda: [text_of(n) for n in watched] != before, pump=pump)
    wait_for("an announcement from the status line (name or text changed)", lambda: heard, timeout=10, pump=pump)
    print("heard: %s; the status line now says %s" % (heard[0], [text_of(n) for n in watched]))


def main():
    argv = sys.argv[1:]
    if argv and argv[0] == "--inner":
        check, window, sim = argv[1:4]
        return inner(check, window, sim)
    if len(argv) != 3 or argv[0] not in ("names", "status"):
        print(__doc__)
        return 2
    try:
        return outer(argv)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
