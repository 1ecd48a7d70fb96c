#!/usr/bin/python3
"""End-to-end tests of project1 on an X display, driven as a person would.

Runs inside `tools/session.py --noreset --dbus -- e2e.py ...` (see
CMakeLists.txt). Each case lays out a fresh tree

    <tmp>/dummy/project1
    <tmp>/dummylib/libfunction.so   (a fixture, a text file, or nothing)

starts the program, reads every message it shows through the accessibility
bus (text, title, buttons, what the main window is doing meanwhile), presses
Button1 with a real pointer click or a key, closes the window the way a window
manager does and checks the exit code.

With --tree DIR (group "archive") the cases run the program of an unpacked
archive in place instead: DIR/dummy/project1 with the sample it ships, then
with fixtures put in the sample's place, as a user would; with --launcher
PROGRAM, started as PROGRAM DIR/dummy/project1 (which must exec it, keeping
its process id: tests/package/floor_test.py's, into the Debian 11 root).

Button1 is pressed with the pointer, not with its accessible "click"
action: that action returns at once, and the bridge then stalls while the
message's nested loop runs. The OK button's action is fine.
"""
import argparse
import contextlib
import dataclasses
import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from typing import Callable

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "dummy", "icon"))
import make_icon  # noqa: E402  the icon's generator, to compare with
from harness import BOTH, NO_EXPORT, TITLE, Failure, check, check_equal, image_table, returned  # noqa: E402

SUPPRESSIONS = os.path.join(HERE, "lsan.supp")

# Guards only: every wait ends as soon as its condition holds.
WAIT = 30.0
POLL = 0.02


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(POLL)


# --- the accessibility tree -------------------------------------------------


def children(accessible):
    try:
        return [accessible.get_child_at_index(i) for i in range(accessible.get_child_count())]
    except GLib.Error:
        return []  # gone meanwhile


def descendants(accessible):
    for child in children(accessible):
        if child is not None:
            yield child
            yield from descendants(child)


def has_state(accessible, state):
    # States change while messages come and go: read them afresh.
    accessible.clear_cache()
    return accessible.get_state_set().contains(state)


def extents(accessible):
    box = accessible.get_extents(Atspi.CoordType.SCREEN)
    return (box.x, box.y, box.width, box.height)


class X11:
    """tools/xtool: what only the X server knows."""

    def __init__(self, tool):
        self.tool = tool

    def run(self, *arguments):
        """The answer's words, or None when the command failed."""
        done = subprocess.run([self.tool, *arguments], capture_output=True, text=True, timeout=WAIT)
        return done.stdout.split() if done.returncode == 0 else None

    def find(self, title):
        found = self.run("find", title)
        return found[0] if found else None

    def geometry(self, window):
        return tuple(int(v) for v in self.run("geometry", window))

    def icon_sizes(self, window):
        return sorted(int(size.split("x")[0]) for size in self.run("icons", window) or [])

    def icon(self, window, size):
        """The window's size x size icon as rows of (r, g, b, a)."""
        pixels = self.run("icon", window, str(size))
        check(pixels is not None, f"a {size}x{size} icon")
        colours = [((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24) for v in (int(p, 16) for p in pixels)]
        return [colours[row : row + size] for row in range(0, len(colours), size)]

    def transient_for(self, window):
        return int(self.run("transient", window)[0], 16)

    def close(self, window):
        check(self.run("close", window) is not None, "sending WM_DELETE_WINDOW")

    def destroy(self, window):
        check(self.run("destroy", window) is not None, "destroying a window")

    def move(self, window, x, y):
        check(self.run("move", window, str(x), str(y)) is not None, "moving a window")

    def state(self, window):
        return self.run("state", window) or []

    def key(self, name):
        """Types the key: the event is with the X server when this returns."""
        check(self.run("key", name) is not None, f"typing {name}")

    def add_resource(self, line):
        check(self.run("add-resource", line) is not None, f"setting X resource {line!r}")


# --- one run of the program -------------------------------------------------


class Program:
    def __init__(self, options, command, cwd, env=None, workarea=None):
        self.options = options
        self.x11 = X11(options.x11_tool)
        self.workarea = workarea  # (x, y, width, height) every message must lie in
        self.log = tempfile.TemporaryFile("w+")
        self.held = contextlib.ExitStack()  # what a check keeps open while the program runs
        environment = dict(os.environ)
        environment.pop("NO_AT_BRIDGE", None)
        # Sanitizer builds: leaks are checked at exit, less the caches that
        # system libraries keep to the end on purpose.
        environment["LSAN_OPTIONS"] = f"suppressions={SUPPRESSIONS}:print_suppressions=0"
        environment.update(env or {})
        self.environment = environment
        # A folder given as a descriptor may lie beyond any path's reach.
        here = os.open(".", os.O_RDONLY | os.O_DIRECTORY) if isinstance(cwd, int) else None
        try:
            if here is not None:
                os.fchdir(cwd)
            self.process = subprocess.Popen(
                command,
                cwd=None if here is not None else cwd,
                env=environment,
                stdout=self.log,
                stderr=subprocess.STDOUT,
            )
        finally:
            if here is not None:
                os.fchdir(here)
                os.close(here)
        self.messages = []
        try:
            self.app = wait_for(self.find_app, "the program on the accessibility bus")
        except Failure as failure:
            raise Failure(f"{failure}\n--- program output ---\n{self.finish()}") from None

    def find_app(self):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except GLib.Error:
                pass
        check(self.process.poll() is None, f"program ended early with {self.process.returncode}")
        return None

    def windows(self, *roles):
        return [w for w in children(self.app) if w is not None and w.get_role() in roles]

    def dialog(self):
        found = self.windows(Atspi.Role.ALERT, Atspi.Role.DIALOG)
        return found[0] if found else None

    def form(self):
        for frame in self.windows(Atspi.Role.FRAME):
            if frame.get_name() == "Form1" and has_state(frame, Atspi.StateType.SHOWING):
                return frame
        return None

    def button1(self):
        form = self.form()
        check(form is not None, "Form1 is shown")
        for widget in descendants(form):
            if widget.get_role() == Atspi.Role.PUSH_BUTTON and widget.get_name() == "Button1":
                return widget
        raise Failure("Form1 has no Button1")

    # Messages.

    def read_message(self, dialog):
        """Checks what every message must be and records its text; returns
        its OK button and whether the main window owns it."""
        visible = [d for d in descendants(dialog) if has_state(d, Atspi.StateType.VISIBLE)]
        texts = [d.get_name() for d in visible if d.get_role() == Atspi.Role.LABEL and d.get_name()]
        buttons = [d for d in visible if d.get_role() == Atspi.Role.PUSH_BUTTON]
        check_equal(dialog.get_name(), TITLE, "message title")
        check_equal([b.get_name() for b in buttons], ["OK"], "message buttons")
        check_equal(len(texts), 1, f"message labels {texts}")
        check(not any(d.get_role() in (Atspi.Role.ICON, Atspi.Role.IMAGE) for d in visible), "message has no icon")
        check(has_state(dialog, Atspi.StateType.MODAL), "message is modal")

        form = self.form()
        dialog_window = self.x11.find(TITLE)
        check(dialog_window is not None, "message window mapped")
        # The icon follows the map: small sizes only, as a message shows no more.
        sizes = wait_for(lambda: self.x11.icon_sizes(dialog_window), "the message's icon")
        check_equal(sizes, [16, 20, 24, 32, 40, 48], "message icon sizes")
        if self.workarea:
            x, y, width, height = self.x11.geometry(dialog_window)
            left, top, area_width, area_height = self.workarea
            check(
                left <= x and top <= y and x + width <= left + area_width and y + height <= top + area_height,
                f"message at {(x, y, width, height)} inside the work area {self.workarea}",
            )
        if form is None:
            # Start-up: no main window yet, so nothing to be transient for,
            # and the taskbar is where the user finds it again.
            check(self.x11.find("Form1") is None, "no main window during start-up messages")
            check_equal(self.x11.transient_for(dialog_window), 0, "start-up message owner")
            check(
                "_NET_WM_STATE_SKIP_TASKBAR" not in self.x11.state(dialog_window),
                "start-up message shown in the taskbar",
            )
        else:
            check(not has_state(form, Atspi.StateType.SENSITIVE), "main window insensitive during a message")
            check_equal(self.x11.transient_for(dialog_window), int(self.x11.find("Form1"), 16), "message owner")
        self.messages.append(texts[0])
        return buttons[0], form is not None

    def dismiss(self, dialog, ok, owned, how="ok"):
        """how: "ok" presses its OK button, "destroy" has another X client
        destroy its window, anything else is a key to type."""
        if how == "ok":
            ok.do_action(0)
        elif how == "destroy":
            self.x11.destroy(self.x11.find(TITLE))
        else:
            self.x11.key(how)
        wait_for(lambda: self.dialog() is None or self.dialog() != dialog, "the message to close")
        if owned:
            form = wait_for(self.form, "Form1 after the message")
            wait_for(lambda: has_state(form, Atspi.StateType.SENSITIVE), "main window sensitive again")

    def start_up(self, dismiss="ok"):
        """Reads start-up messages up to the main window; returns their texts."""
        while True:
            found = wait_for(lambda: self.dialog() or self.form(), "a message or the main window")
            if found.get_role() == Atspi.Role.FRAME:
                return list(self.messages)
            ok, owned = self.read_message(found)
            check(not owned, "start-up message came after the main window")
            self.dismiss(found, ok, owned, dismiss)

    def press_button1(self, scale=1):
        """A pointer click on Button1. The bus gives logical pixels, the
        pointer goes in device pixels."""
        x, y, width, height = extents(self.button1())
        Atspi.generate_mouse_event((x + width // 2) * scale, (y + height // 2) * scale, "b1c")

    def click(self, scale=1, key=None, dismiss="ok"):
        """Presses Button1 with the pointer or, given a key, by typing it (to
        the button with the keyboard focus); returns the message it shows."""
        before = len(self.messages)
        if key:
            self.x11.key(key)
        else:
            self.press_button1(scale)
        dialog = wait_for(self.dialog, "a message after the click")
        ok, owned = self.read_message(dialog)
        check(owned, "the click's message belongs to the main window")
        self.dismiss(dialog, ok, owned, dismiss)
        return self.messages[before]

    def close(self):
        window = self.x11.find("Form1")
        check(window is not None, "Form1 mapped")
        self.x11.close(window)
        try:
            code = self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("program did not end after its window was closed")
        check_equal(code, 0, "exit code after closing")

    def hold(self, context):
        """Keeps context open until the program is finished."""
        return self.held.enter_context(context)

    def finish(self):
        """Ends the program if it still runs; returns what it printed."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.held.close()
        if self.log.closed:
            return ""
        self.log.seek(0)
        output = self.log.read()
        self.log.close()
        return output


# --- cases --------------------------------------------------------------------


def lay_out(options, root, library, program_dir, elsewhere):
    """<root>/<program_dir>/project1, <root>/dummy and, unless library is
    None, <root>/dummylib/libfunction.so (with the other files of a fixture's
    folder: the libraries it needs); "text" and "fifo" put a text file or a
    named pipe there, "cut" the sample cut off halfway; a fixture's folders come too. The library
    elsewhere, if any, goes to
    <root>/elsewhere/dummylib/. Returns the program's path."""
    for folder in {program_dir, "dummy", "dummylib", "elsewhere/dummy", "elsewhere/dummylib"}:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    if elsewhere:
        shutil.copy2(elsewhere, os.path.join(root, "elsewhere", "dummylib", "libfunction.so"))
    executable = os.path.join(root, program_dir, "project1")
    shutil.copy2(options.program, executable)
    target = os.path.join(root, "dummylib", "libfunction.so")
    if library == "text":
        with open(target, "w") as f:
            f.write("not a library\n")
    elif library == "fifo":
        os.mkfifo(target)
    elif library == "cut":
        with open(options.sample, "rb") as whole, open(target, "wb") as cut:
            data = whole.read()
            cut.write(data[: len(data) // 2])
    elif library is not None:
        shutil.copy2(library, target)
        if os.path.dirname(os.path.dirname(library)) == os.path.abspath(options.fixtures):
            for name in os.listdir(os.path.dirname(library)):
                source, copy = os.path.join(os.path.dirname(library), name), os.path.join(root, "dummylib", name)
                if os.path.isdir(source):
                    shutil.copytree(source, copy, dirs_exist_ok=True)
                else:
                    shutil.copy2(source, copy)
    return executable


# Longer than PATH_MAX (4096 bytes): the kernel gives no path this long back.
DEEP_PATH = 4200


def lay_out_deep(options, root, library):
    """The tree of lay_out (program in dummy/) under a chain of folders so
    deep that the program's path is out of reach; returns the program's
    folder as an open descriptor."""
    folder = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    depth = len(root)
    while depth < DEEP_PATH:
        name = "deep" * 60
        os.mkdir(name, dir_fd=folder)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder, depth = inner, depth + len(name) + 1

    def copy(source, target, mode):
        opener = functools.partial(os.open, mode=mode, dir_fd=folder)
        with open(source, "rb") as f, open(target, "wb", opener=opener) as t:
            shutil.copyfileobj(f, t)

    os.mkdir("dummy", dir_fd=folder)
    os.mkdir("dummylib", dir_fd=folder)
    copy(options.program, "dummy/project1", 0o755)
    if library is not None:
        copy(library, "dummylib/libfunction.so", 0o644)
    program_folder = os.open("dummy", os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
    os.close(folder)
    return program_folder


# The library a case leaves as it is in a --tree: the sample it ships.
SHIPPED = "shipped"


def use_tree(options, library):
    """The unpacked tree at --tree, with library in the sample's place unless
    it is SHIPPED. Returns the program's path."""
    if library != SHIPPED:
        shutil.copy2(library, os.path.join(options.tree, "dummylib", "libfunction.so"))
    return os.path.join(options.tree, "dummy", "project1")


def fixture(options, name):
    return os.path.join(options.fixtures, name, "libfunction.so")


class SettingsDaemon:
    """A desktop's settings daemon (XSETTINGS manager) while it is open."""

    def __init__(self, options, settings):
        self.process = subprocess.Popen([options.x11_tool, "settings", *settings], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.__exit__()
            raise Failure("the settings daemon did not start")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class WorkArea:
    """A window manager's work area (the screen less its panels) while open."""

    def __init__(self, options, area):
        self.process = subprocess.Popen(
            [options.x11_tool, "workarea", *map(str, area)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        if self.process.stdout.readline().strip() != "ready":
            self.__exit__()
            raise Failure("the work area was not set")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.process.stdin.close()
        self.process.wait(timeout=WAIT)
        self.process.stdout.close()


class WindowManager:
    """openbox managing the display while open. A window is mapped only once
    the window manager has framed it: paused, it holds every new window back
    from the screen, as a busy one does for some milliseconds."""

    def __init__(self, options):
        self.process = subprocess.Popen(
            ["openbox", "--sm-disable"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        try:
            wait_for(lambda: self.managing() or self.process.poll() is not None, "openbox to manage the screen")
        except Failure:
            self.__exit__()
            raise
        check(self.process.poll() is None, "openbox running")

    @staticmethod
    def managing():
        """A window manager names its check window on the root window."""
        check = ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]
        return "window id" in subprocess.run(check, capture_output=True, text=True, timeout=WAIT).stdout

    def pause(self):
        """Stops openbox, but never while it holds the server grabbed (it
        grabs it for a moment while it manages a window): every other client
        would wait for it."""
        for _ in range(20):
            self.process.send_signal(signal.SIGSTOP)
            try:
                subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, timeout=2)
                return
            except subprocess.TimeoutExpired:
                self.resume()
                time.sleep(0.2)
        raise Failure("openbox held the server each time it was paused")

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.resume()
        self.process.terminate()
        self.process.wait(timeout=WAIT)


# Runs the program in a mount namespace whose /proc is empty.
WITHOUT_PROC = ["unshare", "--mount", "--map-root-user", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0"']


@dataclasses.dataclass
class Case:
    """One run of the program: a tree laid out with library, the start-up
    messages it must show, then each click's message, then the exit code on
    close (always 0)."""

    name: str
    # What lies at dummylib/libfunction.so: a file's path (a fixture's
    # folder comes with it), "text", "fifo" or "cut" (see lay_out), None for
    # nothing, SHIPPED (--tree) for the sample the archive holds.
    library: str | None
    startup: list  # messages before the main window, in order
    clicks: list  # the message each press of Button1 brings up
    program_dir: str = "dummy"  # the program's folder under the tree's root
    elsewhere: str | None = None  # a library in <root>/elsewhere/dummylib
    cwd: Callable | None = None  # the tree's root -> the current directory (default: the program's folder)
    env: dict | None = None
    resources: tuple = ()  # lines for the X resource database, set first
    settings: tuple = ()  # a settings daemon's NAME=N, while the program runs
    extra: Callable | None = None  # checks the running program before the clicks
    device_scale: int = 1  # device pixels per logical pixel, for pointer clicks
    keys: tuple = ()  # a key to type in place of each pointer click (None: click)
    dismiss: str = "ok"  # how every message goes away (see Program.dismiss)
    deep: bool = False  # the tree out of reach of any path (see lay_out_deep)
    workarea: tuple | None = None  # a window manager's work area, set first
    window_manager: bool = False  # openbox manages the display (Program.window_manager)
    without_proc: bool = False  # the program runs with /proc hidden (WITHOUT_PROC)
    # Output lines with one of these texts are GTK's own, not held against
    # the program.
    tolerated: tuple = ()


def run_case(options, case):
    """Lays out the case's tree, runs the program, checks it (see Case);
    returns the messages it showed. The handshake fixture finds its files in
    the tree's root."""
    with contextlib.ExitStack() as stack:
        root = options.tree or stack.enter_context(tempfile.TemporaryDirectory(prefix="project1-e2e-"))
        if options.tree:
            executable = use_tree(options, case.library)
            command, where = [*options.launcher, executable], os.path.dirname(executable)
        elif case.deep:
            folder = lay_out_deep(options, root, case.library)
            stack.callback(os.close, folder)
            command, where = ["./project1"], folder
        else:
            executable = lay_out(options, root, case.library, case.program_dir, case.elsewhere)
            command, where = [executable], case.cwd(root) if case.cwd else os.path.dirname(executable)
        if case.without_proc:
            command = WITHOUT_PROC + command
        for line in case.resources:
            X11(options.x11_tool).add_resource(line)
        if case.settings:
            stack.enter_context(SettingsDaemon(options, case.settings))
        if case.workarea:
            stack.enter_context(WorkArea(options, case.workarea))
        manager = stack.enter_context(WindowManager(options)) if case.window_manager else None
        program = Program(
            options, command, where, env={"FIXTURE_HANDSHAKE": root, **(case.env or {})}, workarea=case.workarea
        )
        program.window_manager = manager
        output = ""
        try:
            check_equal(program.start_up(case.dismiss), case.startup, "start-up messages")
            if case.extra:
                case.extra(program)
            for i, expected in enumerate(case.clicks):
                key = case.keys[i] if i < len(case.keys) else None
                check_equal(program.click(case.device_scale, key, case.dismiss), expected, "message after a click")
            program.close()
            output = program.finish()
            for bad in ("CRITICAL", "runtime error", "AddressSanitizer"):
                lines = [line for line in output.splitlines() if not any(text in line for text in case.tolerated)]
                check(not any(bad in line for line in lines), f"program output has {bad!r}")
        except Failure as failure:
            output = output or program.finish()
            raise Failure(f"{failure}\n--- program output ---\n{output}") from None
        finally:
            program.finish()
        return program.messages


def startup_cases(options):
    return [
        # It counts its calls: each click a new number, the library stays loaded.
        Case("sample library", options.sample, [], returned(1, 2, 3)),
        Case("no library", None, BOTH, [NO_EXPORT, NO_EXPORT]),
        Case("export in other case only", fixture(options, "wrong_case"), [NO_EXPORT], [NO_EXPORT]),
        Case("text file as library", "text", BOTH, [NO_EXPORT]),
        # A program (position-independent) under the library's name: the
        # dynamic linker refuses to load it, whatever it exports.
        Case("program as library", fixture(options, "program"), BOTH, [NO_EXPORT]),
        # An interrupted copy: not loaded, where the loader alone would fault.
        Case("library cut off halfway", "cut", BOTH, [NO_EXPORT]),
        Case("library with an unresolved symbol", fixture(options, "init_fails"), BOTH, [NO_EXPORT]),
        # Only the library's own export counts, as GetProcAddress has it.
        Case("libfunc only in a library it needs", fixture(options, "dependency_export"), [NO_EXPORT], [NO_EXPORT]),
        # The program talks X11 whatever GDK_BACKEND asks for.
        Case("GDK_BACKEND=wayland with an X display", options.sample, [], returned(1), env={"GDK_BACKEND": "wayland"}),
        # /proc/self/exe cannot be read: the title is still the name the
        # program was started by, and the library is looked for from the
        # current directory.
        Case("program path beyond PATH_MAX", options.sample, [], returned(1), deep=True),
        Case("32-bit library", fixture(options, "x86"), BOTH, [NO_EXPORT]),
    ]


def sanitized(program):
    """A sanitizer build: its runtime reads its options and stops threads
    through /proc, so it cannot run without it."""
    with open(program, "rb") as file:
        return b"libasan.so" in file.read()


def location_cases(options):
    """Where the library is looked for."""
    without_proc = (
        []
        if options.program and sanitized(options.program)
        else [
            # Without /proc the executable's path comes from what the kernel kept
            # of the path it was started by.
            Case(
                "started from / with /proc hidden",
                options.sample,
                [],
                returned(1),
                cwd=lambda root: "/",
                without_proc=True,
            ),
        ]
    )
    return without_proc + [
        # Beside the executable first, whatever the current directory.
        Case("started from /", options.sample, [], returned(1), cwd=lambda root: "/"),
        # Then relative to the current directory: the program in a folder
        # with no ../dummylib, started from <root>/dummy.
        Case(
            "found from the current directory",
            options.sample,
            [],
            returned(1),
            program_dir="bin/sub",
            cwd=lambda root: os.path.join(root, "dummy"),
        ),
        Case(
            "not beside the program nor from the current directory",
            options.sample,
            BOTH,
            [NO_EXPORT],
            program_dir="bin/sub",
        ),
        Case(
            "beside the program before the current directory",
            fixture(options, "result_max"),
            [],
            returned(2147483647),
            elsewhere=fixture(options, "result_min"),
            cwd=lambda root: os.path.join(root, "elsewhere", "dummy"),
        ),
        # A file beside the program is the library, loadable or not.
        Case(
            "beside the program but failing to load",
            fixture(options, "init_fails"),
            BOTH,
            [NO_EXPORT],
            elsewhere=fixture(options, "result_min"),
            cwd=lambda root: os.path.join(root, "elsewhere", "dummy"),
        ),
        # Nothing but a regular file is a library; a named pipe would block
        # the loader until someone writes to it.
        Case("named pipe as library", "fifo", BOTH, [NO_EXPORT]),
    ]


# What GTK 3 itself reports when another client destroys its focused window:
# the focus change queues a style update on the window's frame clock, which
# the destruction has taken away (the same for any GTK window).
GTK_ON_A_FOCUSED_WINDOW_DESTROYED = (
    "g_signal_handler_disconnect: assertion 'G_TYPE_CHECK_INSTANCE (instance)' failed",
    "gdk_frame_clock_end_updating: assertion 'GDK_IS_FRAME_CLOCK (frame_clock)' failed",
)

# How long a message is watched for going away by itself.
SETTLE = 0.5


def typed_ahead(program):
    """Keys typed while libfunc runs do not dismiss the message that follows:
    it answers only to input given once it is shown."""
    folder = program.environment["FIXTURE_HANDSHAKE"]
    program.press_button1()
    wait_for(lambda: os.path.exists(os.path.join(folder, "called")), "libfunc to be called")
    for key in ("space", "Return", "Escape"):
        program.x11.key(key)
    open(os.path.join(folder, "go"), "w").close()
    dialog = wait_for(program.dialog, "a message not dismissed by keys typed before it was shown")
    ok, owned = program.read_message(dialog)
    time.sleep(SETTLE)
    check(program.dialog() == dialog, "the message stays after keys typed before it was shown")
    program.dismiss(dialog, ok, owned, "Return")
    # And the next call goes through at once.
    open(os.path.join(folder, "go"), "w").close()
    check_equal(program.click(key="space"), returned(2)[0], "message after the next click")


def return_while_the_message_is_mapped(program):
    """Space on Button1, then Return while the window manager has yet to map
    the message: the message is seen once mapped, and only a later Return
    dismisses it."""
    wait_for(lambda: has_state(program.button1(), Atspi.StateType.FOCUSED), "Button1 to have the keyboard focus")
    program.window_manager.pause()
    program.x11.key("space")
    time.sleep(SETTLE)
    program.x11.key("Return")
    time.sleep(SETTLE)
    check(program.x11.find(TITLE) is None, "the message not mapped while the window manager is paused")
    program.window_manager.resume()
    dialog = wait_for(program.dialog, "a message not dismissed by Return typed before it was mapped")
    wait_for(lambda: program.x11.find(TITLE), "the message mapped")
    ok, owned = program.read_message(dialog)
    time.sleep(SETTLE)
    check(program.dialog() == dialog, "the message stays after Return typed before it was mapped")
    program.dismiss(dialog, ok, owned, "Return")


def moved_near_the_bottom(program):
    program.x11.move(program.x11.find("Form1"), 400, 700)
    wait_for(lambda: extents(program.form())[1] == 700, "Form1 moved")


PANEL_AREA = (0, 0, 1280, 800)


def panel_after_a_message(program):
    """A panel comes up while the program runs, after its first message: the
    next message keeps clear of it all the same."""
    check_equal(program.click(), NO_EXPORT, "message before the panel")
    program.hold(WorkArea(program.options, PANEL_AREA))
    program.workarea = PANEL_AREA
    moved_near_the_bottom(program)


def messages_cases(options):
    return [
        # Gone by any route, a message counts as dismissed.
        Case(
            "messages destroyed by another X client",
            library=None,
            startup=BOTH,
            # GTK may still send requests to a message it does not yet know
            # is gone: a few rounds, so that such a race shows.
            clicks=[NO_EXPORT] * 4,
            keys=[None, "space"] * 2,
            dismiss="destroy",
            tolerated=GTK_ON_A_FOCUSED_WINDOW_DESTROYED,
        ),
        # The keyboard focus is back on Button1 after every message.
        Case(
            "Space and Return on the focused Button1",
            options.sample,
            [],
            returned(1, 2, 3),
            keys=[None, "space", "Return"],
        ),
        # A message answers only to input given once it is shown.
        Case(
            "keys typed while libfunc runs",
            fixture(options, "handshake"),
            [],
            [],
            extra=typed_ahead,
        ),
        # ... and once it is visible: the window manager's map included.
        Case(
            "Return typed while the message is mapped",
            options.sample,
            [],
            returned(2),
            extra=return_while_the_message_is_mapped,
            keys=["space"],
            window_manager=True,
        ),
        # Form1 half over a panel: its message still lies clear of it.
        Case("messages on the work area", None, BOTH, [NO_EXPORT], workarea=PANEL_AREA, extra=moved_near_the_bottom),
        Case("messages on a work area that changes", None, BOTH, [NO_EXPORT], extra=panel_after_a_message),
    ]


def results_cases(options):
    return [
        Case(name, fixture(options, name), [], returned(value))
        for name, value in (
            ("result_min", -2147483648),
            ("result_max", 2147483647),
            ("result_zero", 0),
            ("result_minus_one", -1),
        )
    ]


def geometry_check(form_box, button_box, device_form_box):
    """Checks Form1's client area and Button1 in logical pixels (accessibility
    bus) and the X window's in device pixels."""

    def checker(program):
        form = program.form()
        check_equal(form.get_name(), "Form1", "window title")
        check(has_state(form, Atspi.StateType.RESIZABLE), "window is resizable")
        check_equal(extents(form), form_box, "window client area on screen")
        fx, fy, _, _ = extents(form)
        bx, by, bw, bh = extents(program.button1())
        check_equal((bx - fx, by - fy, bw, bh), button_box, "Button1 in the client area")
        window = program.x11.find("Form1")
        check_equal(program.x11.geometry(window), device_form_box, "X window geometry")
        sizes = wait_for(lambda: program.x11.icon_sizes(window), "the window's icon")  # it follows the map
        check_equal(sizes, [16, 20, 24, 32, 40, 48, 128, 256], "window icon sizes")
        # Pixel for pixel what the generator draws: bitmaps (up to 48) come
        # the right way up with red and blue in place, PNGs decode as drawn.
        for size in (16, 32, 48, 128):
            check(program.x11.icon(window, size) == make_icon.render(size), f"{size}x{size} icon as drawn")

    return checker


def geometry_cases(options, ppi):
    scaled = {
        96: ((200, 182, 320, 240), (123, 96, 75, 25)),
        # MulDiv rounding: 184.5 -> 185, 112.5 -> 113, 37.5 -> 38.
        144: ((300, 273, 480, 360), (185, 144, 113, 38)),
    }
    form_box, button_box = scaled[ppi]
    return [
        Case(
            f"layout at {ppi} ppi",
            options.sample,
            [],
            returned(1),
            resources=[f"Xft.dpi: {ppi}"],
            extra=geometry_check(form_box, button_box, form_box),
        ),
    ]


def window_scale_cases(options):
    # A 192 ppi screen at GTK window scale 2, set up either way GTK knows.
    # Either way the layout is the 96 ppi one in logical pixels and twice
    # that on the device: scaled once, not twice and not halved.
    doubled = Case(
        "window scale 2",
        options.sample,
        [],
        returned(1, 2),
        device_scale=2,
        extra=geometry_check((200, 182, 320, 240), (123, 96, 75, 25), (400, 364, 640, 480)),
    )
    return [
        # By environment: Xft.dpi is the device's, and GTK's documented
        # GDK_DPI_SCALE takes its text back to logical pixels.
        dataclasses.replace(
            doubled,
            name="window scale 2 from GDK_SCALE",
            env={"GDK_SCALE": "2", "GDK_DPI_SCALE": "0.5"},
            resources=["Xft.dpi: 192"],
        ),
        # By a desktop's settings daemon: GTK takes its unscaled DPI in place
        # of Xft/DPI, so the density it reports is logical already.
        dataclasses.replace(
            doubled,
            name="window scale 2 from the settings daemon",
            settings=["Gdk/WindowScalingFactor=2", f"Gdk/UnscaledDPI={96 * 1024}", f"Xft/DPI={192 * 1024}"],
        ),
    ]


def archive_cases(options):
    """In order: the tree as unpacked, then the sample replaced."""
    return [
        Case("sample as shipped", SHIPPED, [], returned(1)),
        Case(
            "result_min in the sample's place",
            fixture(options, "result_min"),
            [],
            returned(-2147483648),
        ),
        Case(
            "wrong_case in the sample's place",
            fixture(options, "wrong_case"),
            [NO_EXPORT],
            [NO_EXPORT],
        ),
    ]


def image_cases(options):
    """Libraries whose behaviour depends on the host's process image: the
    table the probe's tests hold the probe to."""
    cases = []
    for row in image_table("linux"):
        if row["skip"]:
            print(f"SKIP process image: {row['fixture']}: {row['skip']}", flush=True)
            continue
        library = fixture(options, row["fixture"])
        cases.append(Case("process image: " + row["fixture"], library, row["startup"], row["clicks"], env=row["env"]))
    return cases


def damaged_cases(options):
    """Files the dynamic linker would map as their headers say and fault on
    (SIGBUS past the end of a file cut short, SIGSEGV on a table outside the
    file): not loaded, in the library or in a dependency beside it, where
    the linker alone would end the program before any window."""
    return [
        # The whole pair, the dependency found through RUNPATH $ORIGIN.
        Case("a dependency beside the library", fixture(options, "needs_helper"), [], returned(21)),
        Case("a dependency cut inside a loadable segment", fixture(options, "helper_cut"), BOTH, [NO_EXPORT]),
        Case("a dependency whose DT_GNU_HASH lies outside it", fixture(options, "helper_lying"), BOTH, [NO_EXPORT]),
        # The loader maps a library's dependencies breadth first: a cut copy
        # in the RUNPATH of libfirst.so, which the loader never searches
        # for libhelper.so as the library's own search found it first...
        Case("a cut dependency where the loader does not look", fixture(options, "order_unreached"), [], returned(43)),
        # ... and a cut one the library's own search finds first, a whole
        # one in libfirst.so's RUNPATH.
        Case("a cut dependency the loader maps first", fixture(options, "order_mapped"), BOTH, [NO_EXPORT]),
        Case("a dependency cut at the end of a chain 70 deep", fixture(options, "chain_cut"), BOTH, [NO_EXPORT]),
        *(
            Case(
                f"a library whose {tag} lies outside it",
                fixture(options, f"lying_{tag[3:].lower()}"),
                BOTH,
                [NO_EXPORT],
            )
            for tag in ("DT_STRTAB", "DT_SYMTAB", "DT_GNU_HASH")
        ),
    ]


GROUPS = {
    "startup": startup_cases,
    "image": image_cases,
    "damaged": damaged_cases,
    "location": location_cases,
    "results": results_cases,
    "messages": messages_cases,
    "geometry_96": lambda options: geometry_cases(options, 96),
    "geometry_144": lambda options: geometry_cases(options, 144),
    "window_scale": window_scale_cases,
    "archive": archive_cases,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program")
    parser.add_argument("--sample")
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--x11-tool", required=True)
    parser.add_argument("--tree", help="an unpacked archive to run in place (group archive only)")
    parser.add_argument("--launcher", help="with --tree: a program that runs the host (its argument)")
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    parser.add_argument("--case", help="only the cases whose name contains this")
    options = parser.parse_args()
    options.launcher = [options.launcher] if options.launcher else []
    check(os.environ.get("DISPLAY"), "a display (run under tools/session.py)")
    if options.tree:
        if set(options.group or ["archive"]) != {"archive"}:
            parser.error("--tree runs the archive group only")
        groups = ["archive"]
    else:
        if not (options.program and options.sample) or "archive" in (options.group or []):
            parser.error("without --tree: --program and --sample, and not the archive group")
        groups = [g for g in options.group or sorted(GROUPS) if g != "archive"]

    passed = failed = 0
    for group in groups:
        for case in GROUPS[group](options):
            if options.case and options.case not in case.name:
                continue
            started = time.monotonic()
            try:
                messages = run_case(options, case)
                passed += 1
                print(f"PASS {group}: {case.name} ({time.monotonic() - started:.1f} s) {messages}", flush=True)
            except Exception:
                failed += 1
                print(f"FAIL {group}: {case.name}\n{traceback.format_exc()}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
