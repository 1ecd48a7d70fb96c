#!/usr/bin/python3
"""End-to-end run of project1.exe under Wine, one case per companion library.

Each case lays out a fresh tree <tmp>/dummy/project1.exe and
<tmp>/dummylib/libfunction.dll, starts the program from <tmp>/dummy (or from
another folder, for the library's location) and watches it through
driver.exe (see driver.cpp), which runs in the same Wine prefix. Button1 is
pressed as a person would: clicked, or with Space or Return while it has the
keyboard focus. Everything runs on a private X server and a private prefix under
--work, torn down at the end whatever happens.

With --tree DIR the archive cases run the program of an unpacked archive in
place instead: DIR/dummy/project1.exe with the sample it ships, then with
fixtures put in the sample's place, as a user would.

Exit status 0 when every case passes.
"""

import argparse
import dataclasses
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import session  # noqa: E402  the private display and Wine prefix
from harness import BOTH, BUTTON, MAIN, NO_EXPORT, TITLE, Failure, check, image_table, returned  # noqa: E402


# The companion library a case puts at dummylib/libfunction.dll:
#   "sample"       the library the project builds (counts its calls: each
#                  click a new number, the library stays loaded)
#   "fixture:NAME" a fixture from tests/fixtures, with the libraries beside it
#   "fixture:other" the fixture of the other bitness: x86 beside the 64-bit
#                  program, x86-64 beside the 32-bit one (--arch)
#   "text"         a text file under the library's name
#   "lying_exports" the sample with its export directory pointing far
#                  outside its image (it loads; looking up libfunc would fault)
#   None           no library at all
#   "shipped"      (--tree) whatever the unpacked archive holds there
@dataclasses.dataclass
class Case:
    name: str
    library: str | None
    startup: list  # messages before the main window, in order
    clicks: list  # the message each press of Button1 brings up
    ppi: int = 96
    # How each press is made: "click" (the default), "space" or "return".
    presses: list | None = None
    # A library in <tmp>/elsewhere/dummylib; the program is then started from
    # <tmp>/elsewhere/dummy, so "..\dummylib" from the current directory is there.
    elsewhere: str | None = None
    # The decoy fixture planted where only the loader's search path leads:
    # "path" beside a folder on PATH, "windows" beside the Windows folder.
    decoy: str | None = None
    # A flow of its own in place of the presses and the close (SCENARIOS).
    scenario: str | None = None
    # Only for a program of this many bits (--arch).
    bits: int | None = None
    # return_while_the_message_is_made: how long after each Space Return comes.
    return_after_ms: tuple = ()


CASES = [
    Case("sample", "sample", [], returned(1, 2, 3)),
    Case("no_library", None, BOTH, [NO_EXPORT, NO_EXPORT]),
    Case("wrong_case", "fixture:wrong_case", [NO_EXPORT], [NO_EXPORT]),
    Case("result_min", "fixture:result_min", [], returned(-2147483648)),
    Case("result_max", "fixture:result_max", [], returned(2147483647)),
    Case("result_zero", "fixture:result_zero", [], returned(0)),
    Case("result_minus_one", "fixture:result_minus_one", [], returned(-1)),
    Case("not_a_library", "text", BOTH, [NO_EXPORT]),
    # A program under the DLL's name: the loader maps it as a library
    # (without running its start-up code), and its exported libfunc is called.
    Case("program_as_library", "fixture:program", [], returned(7)),
    Case("init_fails", "fixture:init_fails", BOTH, [NO_EXPORT]),
    # Loaded, but its export table is nowhere in it: no libfunc, and no crash.
    Case("exports_outside_image", "lying_exports", [NO_EXPORT], [NO_EXPORT]),
    # Export tables in memory the host cannot read (damage_pe.py): libfunc
    # is not looked up, and the host does not fault on them itself.
    Case("export_names_unreadable", "fixture:names_unreadable", [NO_EXPORT], [NO_EXPORT]),
    Case("export_table_unreadable", "fixture:edata_unreadable", [NO_EXPORT], [NO_EXPORT]),
    # The last name runs to the image's end without its NUL, which the
    # loader's zeros after it in the page give it: GetProcAddress finds it.
    Case("export_name_at_the_image_end", "fixture:name_unterminated", [], returned(6)),
    Case("dll_other_bitness", "fixture:other", BOTH, [NO_EXPORT]),
    Case("sample_144ppi", "sample", [], returned(1), ppi=144),
    Case("no_library_144ppi", None, BOTH, [NO_EXPORT], ppi=144),
    # Keyboard: Return and Space on the focused Button1, which has the focus
    # again after each message.
    Case("keyboard", "sample", [], returned(1, 2, 3), presses=["return", "space", "return"]),
    # Where the library is looked for: beside the program's folder, then from
    # the current directory (only when there is no file beside it), nowhere
    # else; the library's own dependencies are found beside it.
    Case("current_directory", None, [], returned(1), elsewhere="sample"),
    Case("beside_before_current_directory", "sample", [], returned(1), elsewhere="fixture:decoy"),
    Case("text_beside_no_fallback", "text", BOTH, [NO_EXPORT], elsewhere="fixture:decoy"),
    Case("dll_other_bitness_beside_no_fallback", "fixture:other", BOTH, [NO_EXPORT], elsewhere="fixture:decoy"),
    Case("planted_on_path", None, BOTH, [NO_EXPORT], decoy="path"),
    Case("planted_near_windows", None, BOTH, [NO_EXPORT], decoy="windows"),
    Case("dependency_beside_library", "fixture:dependent", [], returned(21)),
    # Libraries that meddle with the program's windows and messages.
    Case("close_during_call", "fixture:message_loop", [], returned(5), scenario="close_during_call"),
    Case("input_during_call", "fixture:sleeps", [], returned(1), scenario="input_during_call"),
    # Return while the message is made: a task dialog takes tens of
    # milliseconds (here 35 at the quickest, once its library is loaded), so
    # the delays stay below that; a Return that comes after the message has
    # shown is its answer.
    Case(
        "return_while_the_message_is_made",
        "sample",
        [],
        returned(1, 2, 3, 4, 5),
        scenario="return_while_the_message_is_made",
        return_after_ms=(5, 10, 15, 20),
    ),
    # Return typed at the moment the message is shown, before it paints: by
    # libfunc's hook, so the moment is the same on every run.
    Case("return_as_the_message_shows", "fixture:types_return", [], returned(1, 2), scenario="return_as_it_shows"),
    Case("quit_posted_by_libfunc", "fixture:posts_quit", [], returned(4), scenario="quit_posted_by_libfunc"),
    Case("minimised_during_call", "fixture:minimises", [], returned(3, 3), scenario="minimised_during_call"),
    # 32 bits: a stdcall libfunc exported with its decoration is not libfunc;
    # a cdecl one, taking no arguments, leaves the stack as stdcall would.
    Case("decorated", "fixture:decorated", [NO_EXPORT], [NO_EXPORT], bits=32),
    Case("decorated_underscore", "fixture:decorated_underscore", [NO_EXPORT], [NO_EXPORT], bits=32),
    Case("cdecl", "fixture:cdecl", [], returned(13, 13), bits=32),
] + [
    # Libraries whose behaviour depends on the host's process image: the
    # table the probe's tests hold the probe to.
    Case("image_" + row["fixture"], "fixture:" + row["fixture"], row["startup"], row["clicks"])
    for row in image_table("windows")
]

# For --tree, in order: the tree as unpacked, then the sample replaced.
ARCHIVE_CASES = [
    Case("archive_sample", "shipped", [], returned(1)),
    Case("archive_result_min", "fixture:result_min", [], returned(-2147483648)),
    Case("archive_wrong_case", "fixture:wrong_case", [NO_EXPORT], [NO_EXPORT]),
]

# Form1 at each density: window origin, client size, and Button1's bounds in
# the client area. The stored description is at 96 ppi; 144 scales by 1.5.
GEOMETRY = {
    96: {"origin": (200, 182), "client": (320, 240), "button": (123, 96, 75, 25)},
    144: {"origin": (300, 273), "client": (480, 360), "button": (185, 144, 113, 38)},
}

WS_CAPTION = 0x00C00000
WS_THICKFRAME = 0x00040000
WS_EX_TOOLWINDOW = 0x00000080

# Guards only: how long to wait before calling something missing.
FIRST_WINDOW_MS = 60000  # the first window of a fresh process
WINDOW_MS = 20000
EXIT_S = 30
ANSWER_S = 120
# Input typed while a message is up would close it within milliseconds; a
# message still up this long after it appeared has not answered to it.
SETTLE_S = 1.0


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"r": "\r", "n": "\n", "t": "\t"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Driver:
    """driver.exe under Wine, asked one command at a time."""

    def __init__(self, env, exe, log):
        self.proc = subprocess.Popen(
            ["wine", str(exe)],
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=log,
            text=True,
            encoding="utf-8",
            errors="replace",
        )

    def ask(self, *words):
        # A hung driver would stall the whole run; kill it so ask() fails.
        watchdog = threading.Timer(ANSWER_S, self.proc.kill)
        watchdog.start()
        try:
            self.proc.stdin.write("\t".join(str(w) for w in words) + "\n")
            self.proc.stdin.flush()
            lines = []
            while True:
                line = self.proc.stdout.readline()
                if not line:
                    raise Failure(f"driver ended while answering {' '.join(map(str, words))!r}")
                line = line.rstrip("\r\n")
                if line == ".":
                    return lines
                lines.append(line)
        finally:
            watchdog.cancel()

    def one(self, *words):
        lines = self.ask(*words)
        return lines[0] if len(lines) == 1 else "\n".join(lines)

    def windows(self):
        """Captions of the visible top-level windows, sorted."""
        return sorted(unescape(line.split(" ", 3)[3]) if line.count(" ") >= 3 else "" for line in self.ask("windows"))

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def set_dword(wine, key, name, value):
    wine.run("wine", "reg", "add", key, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f", timeout=180)


def place(library, folder, args):
    """Puts the companion library Library (see Case) into Folder."""
    if library is None:
        return
    folder.mkdir(parents=True)
    target = folder / "libfunction.dll"
    if library == "sample":
        shutil.copy2(args.sample, target)
    elif library == "text":
        target.write_text("This is not a library.\n")
    elif library == "lying_exports":
        image = bytearray(args.sample.read_bytes())
        optional = int.from_bytes(image[0x3C:0x40], "little") + 24  # past "PE\0\0" and the file header
        # The data directories start 112 bytes in (PE32+) or 96 (PE32); the
        # export table is the first.
        directories = optional + (112 if image[optional : optional + 2] == b"\x0b\x02" else 96)
        image[directories : directories + 4] = (0x7FFF0000).to_bytes(4, "little")
        target.write_bytes(image)
    elif library.startswith("fixture:"):
        name = library.split(":", 1)[1]
        if name == "other":
            name = "x86-64" if args.arch == "x86" else "x86"
        for dll in (args.fixtures / name).glob("*.dll"):
            shutil.copy2(dll, folder / dll.name)
    else:
        raise ValueError(library)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def lay_out(case, root, wine, args):
    """The case's tree; returns the program's current directory, its
    environment and the folders to remove after the case."""
    (root / "dummy").mkdir()
    shutil.copy2(args.exe, root / "dummy" / "project1.exe")
    place(case.library, root / "dummylib", args)
    cwd, env, planted = root / "dummy", wine.env, []
    if case.elsewhere is not None:
        cwd = root / "elsewhere" / "dummy"
        cwd.mkdir(parents=True)
        place(case.elsewhere, root / "elsewhere" / "dummylib", args)
    if case.decoy == "path":
        (root / "onpath" / "bin").mkdir(parents=True)
        place("fixture:decoy", root / "onpath" / "dummylib", args)
        env = dict(env, WINEPATH=windows_path(root / "onpath" / "bin"))
    elif case.decoy == "windows":
        # C:\windows\..\dummylib
        planted.append(Path(wine.env["WINEPREFIX"]) / "drive_c" / "dummylib")
        place("fixture:decoy", planted[-1], args)
    elif case.decoy is not None:
        raise ValueError(case.decoy)
    return cwd, env, planted


def use_tree(case, wine, args):
    """The unpacked tree at --tree, with the case's library in the sample's
    place unless it keeps the shipped one; returns what lay_out does."""
    if case.library != "shipped":
        fixture = case.library.split(":", 1)[1]
        shutil.copy2(args.fixtures / fixture / "libfunction.dll", args.tree / "dummylib" / "libfunction.dll")
    return args.tree / "dummy", wine.env, []


def expect_message(driver, text, others, where, owned):
    """A message with Text is up, alone apart from the windows Others, on the
    screen's work area; Owned tells whether it has an owner window (an
    ownerless one shows in the taskbar)."""
    hwnd = driver.one("wait", TITLE, WINDOW_MS if others else FIRST_WINDOW_MS)
    if not hwnd.startswith("hwnd"):
        raise Failure(f"{where}: expected message {text!r}, none appeared; windows up: {driver.windows()}")
    lines = driver.ask("texts", TITLE)
    check(lines and lines[0] == "caption " + TITLE, f"{where}: message caption", TITLE, lines[:1])
    # "child CLASS VISIBLE ICON TEXT"
    children = [line.split(" ", 4) for line in lines[1:]]
    visible = [(c[1], c[3] == "1", unescape(c[4]) if len(c) > 4 else "") for c in children if c[2] == "1"]
    texts = [t for cls, _, t in visible if t and cls.lower() != "button"]
    buttons = [t for cls, _, t in visible if cls.lower() == "button"]
    check(texts == [text], f"{where}: message text", [text], texts)
    check(buttons == ["OK"], f"{where}: message buttons", ["OK"], buttons)
    icons = [cls for cls, icon, _ in visible if icon]
    check(not icons, f"{where}: icons in the message", [], icons)
    seen = driver.windows()
    check(seen == sorted([TITLE] + others), f"{where}: windows up", sorted([TITLE] + others), seen)
    place = {line.split()[0]: line.split()[1:] for line in driver.ask("placement", TITLE)}
    frame = [int(v) for v in place.get("window", [])]
    work = [int(v) for v in place.get("work", [])]
    inside = len(frame) == 4 and len(work) == 4 and frame[0] >= work[0] and frame[1] >= work[1]
    inside = inside and frame[2] <= work[2] and frame[3] <= work[3]
    check(inside, f"{where}: message on the work area {work}", "inside", frame)
    check(place.get("owned") == [str(int(owned))], f"{where}: message owned", owned, place.get("owned"))
    if not owned:
        exstyle = int(place["exstyle"][0], 16)
        check(
            not exstyle & WS_EX_TOOLWINDOW, f"{where}: ownerless message in the taskbar", "no tool window", hex(exstyle)
        )


def dismiss(driver, where):
    answer = driver.one("dismiss", TITLE, "OK", WINDOW_MS)
    check(answer == "gone", f"{where}: pressing OK", "gone", answer)


def press(driver, how, where):
    """Presses Button1: clicks it, or types a key to the focused window."""
    answer = driver.one("click", MAIN, BUTTON) if how == "click" else driver.one("press", how)
    check(answer == "ok", f"{where}: pressing {BUTTON} ({how})", "ok", answer)


def expect_focus(driver, where):
    answer = driver.one("focus", MAIN, BUTTON, WINDOW_MS)
    check(answer == f"focus {BUTTON}", f"{where}: keyboard focus", f"focus {BUTTON}", answer)


def after_dismissal(driver, where):
    enabled = driver.one("wait-enabled", MAIN, WINDOW_MS)
    check(enabled == "1", f"{where}: {MAIN} enabled after the message", "1", enabled)
    expect_focus(driver, where)


def presses_then_close(driver, case):
    """Each press brings up its message, with Form1 disabled until it is
    dismissed; then Form1 is closed."""
    for number, text in enumerate(case.clicks, 1):
        how = case.presses[number - 1] if case.presses else "click"
        where = f"press {number} ({how})"
        press(driver, how, where)
        expect_message(driver, text, [MAIN], where, owned=True)
        enabled = driver.one("enabled", MAIN)
        check(enabled == "0", f"{where}: {MAIN} enabled while the message is up", "0", enabled)
        dismiss(driver, where)
        after_dismissal(driver, where)
    answer = driver.one("close", MAIN)
    check(answer == "ok", f"closing {MAIN}", "ok", answer)


def close_during_call(driver, case):
    """Form1 is closed while libfunc runs a message loop of its own, which
    keeps the quit message: the result is still shown, then the program ends."""
    press(driver, "click", "press")
    # Posted behind the click, so libfunc's loop is the one that handles it.
    answer = driver.one("close", MAIN)
    check(answer == "ok", f"closing {MAIN} during the call", "ok", answer)
    expect_message(driver, case.clicks[0], [], "after closing during the call", owned=False)
    exists = driver.one("exists", MAIN)
    check(exists == "no", f"does {MAIN} exist", "no", exists)
    dismiss(driver, "after closing during the call")


def input_during_call(driver, case):
    """Space and Return typed while libfunc is busy do not answer the message
    that follows; a Space typed once it is up does."""
    press(driver, "click", "press")
    press(driver, "space", "typed during the call")
    press(driver, "return", "typed during the call")
    where = "message after typing during the call"
    expect_message(driver, case.clicks[0], [MAIN], where, owned=True)
    time.sleep(SETTLE_S)
    seen = driver.windows()
    check(seen == sorted([TITLE, MAIN]), f"{where}: windows up {SETTLE_S} s later", sorted([TITLE, MAIN]), seen)
    answer = driver.one("focus", TITLE)
    check(answer == "focus OK", f"{where}: keyboard focus", "focus OK", answer)
    press(driver, "space", where)
    answer = driver.one("gone", TITLE, WINDOW_MS)
    check(answer == "gone", f"{where}: Space on OK", "gone", answer)
    after_dismissal(driver, where)
    seen = driver.windows()
    check(seen == [MAIN], f"{where}: windows up after it", [MAIN], seen)
    answer = driver.one("close", MAIN)
    check(answer == "ok", f"closing {MAIN}", "ok", answer)


def seen_until_return(driver, text, where):
    """The message with Text is up and stays up, whatever was typed before
    it showed; a Return typed now dismisses it."""
    expect_message(driver, text, [MAIN], where, owned=True)
    time.sleep(SETTLE_S)
    seen = driver.windows()
    check(seen == sorted([TITLE, MAIN]), f"{where}: windows up {SETTLE_S} s later", sorted([TITLE, MAIN]), seen)
    press(driver, "return", where)
    answer = driver.one("gone", TITLE, WINDOW_MS)
    check(answer == "gone", f"{where}: Return on OK", "gone", answer)
    after_dismissal(driver, where)


def return_while_the_message_is_made(driver, case):
    """Space on Button1, then Return a few milliseconds later, while the
    message is being made. Whether it has shown by then depends on the
    machine's speed: if it has, Return is its answer; if not, the message
    stays up until a later Return. Either way each Space calls libfunc once,
    as the last click's message counts (return_as_the_message_shows holds
    the moment fixed)."""
    delays = case.return_after_ms
    for number, delay in enumerate(delays, 1):
        where = f"press {number}: Return {delay} ms after Space"
        answer = driver.one("press", "space", delay, "return")
        check(answer == "ok", f"{where}: typing", "ok", answer)
        time.sleep(SETTLE_S)
        if TITLE in driver.windows():
            seen_until_return(driver, case.clicks[number - 1], where)
        else:
            after_dismissal(driver, where)
    where = "the click after them"
    press(driver, "click", where)
    seen_until_return(driver, case.clicks[len(delays)], where)
    answer = driver.one("close", MAIN)
    check(answer == "ok", f"closing {MAIN}", "ok", answer)


def return_as_it_shows(driver, case):
    """Return comes as the message is activated, once shown and before it
    paints (libfunc has it typed then): the message is seen, and only a
    later Return dismisses it."""
    for number, text in enumerate(case.clicks, 1):
        how = "click" if number == 1 else "space"
        where = f"press {number} ({how}), Return typed as the message shows"
        press(driver, how, where)
        seen_until_return(driver, text, where)
    answer = driver.one("close", MAIN)
    check(answer == "ok", f"closing {MAIN}", "ok", answer)


def quit_posted_by_libfunc(driver, case):
    """libfunc posts a quit message: its result is shown, and once it is
    dismissed the program ends, as after a quit posted during any call."""
    press(driver, "click", "press")
    where = "message after libfunc posted a quit"
    expect_message(driver, case.clicks[0], [MAIN], where, owned=True)
    dismiss(driver, where)


def minimised_during_call(driver, case):
    """libfunc minimises Form1: the message is still on the screen's work
    area, and once Form1 is restored Button1 has the focus for the next press."""
    for number, text in enumerate(case.clicks, 1):
        how = "click" if number == 1 else "space"
        where = f"press {number} ({how})"
        press(driver, how, where)
        expect_message(driver, text, [MAIN], where, owned=True)
        iconic = {line.split()[0]: line.split()[1:] for line in driver.ask("placement", MAIN)}.get("iconic")
        check(iconic == ["1"], f"{where}: {MAIN} minimised by libfunc", ["1"], iconic)
        dismiss(driver, where)
        answer = driver.one("restore", MAIN)
        check(answer == "ok", f"{where}: restoring {MAIN}", "ok", answer)
        after_dismissal(driver, where)
    answer = driver.one("close", MAIN)
    check(answer == "ok", f"closing {MAIN}", "ok", answer)


SCENARIOS = {
    None: presses_then_close,
    "close_during_call": close_during_call,
    "input_during_call": input_during_call,
    "minimised_during_call": minimised_during_call,
    "return_while_the_message_is_made": return_while_the_message_is_made,
    "return_as_it_shows": return_as_it_shows,
    "quit_posted_by_libfunc": quit_posted_by_libfunc,
}


def run_case(case, wine, args, log):
    if args.tree:
        root = args.tree
        cwd, env, planted = use_tree(case, wine, args)
    else:
        root = Path(tempfile.mkdtemp(prefix=case.name + "-", dir=args.work / "cases"))
        cwd, env, planted = lay_out(case, root, wine, args)
    program = subprocess.Popen(
        ["wine", str(root / "dummy" / "project1.exe")],
        cwd=cwd,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=log,
        stderr=log,
    )
    driver = Driver(wine.env, args.driver, log)
    try:
        for number, text in enumerate(case.startup, 1):
            where = f"start-up message {number}"
            expect_message(driver, text, [], where, owned=False)
            exists = driver.one("exists", MAIN)
            check(exists == "no", f"{where}: does {MAIN} exist", "no", exists)
            dismiss(driver, where)

        hwnd = driver.one("wait", MAIN, FIRST_WINDOW_MS)
        if not hwnd.startswith("hwnd"):
            raise Failure(f"main window: {MAIN} did not appear; windows up: {driver.windows()}")
        seen = driver.windows()
        check(seen == [MAIN], "after start-up: windows up", [MAIN], seen)
        enabled = driver.one("enabled", MAIN)
        check(enabled == "1", f"after start-up: {MAIN} enabled", "1", enabled)
        expect_focus(driver, "after start-up")

        geometry = {line.split()[0]: line.split()[1:] for line in driver.ask("geometry", MAIN, BUTTON)}
        want = GEOMETRY[case.ppi]
        origin = tuple(int(v) for v in geometry.get("window", [])[:2])
        check(origin == want["origin"], f"{case.ppi} ppi: window left/top", want["origin"], origin)
        client = tuple(int(v) for v in geometry.get("client", []))
        check(client == want["client"], f"{case.ppi} ppi: client size", want["client"], client)
        button = tuple(int(v) for v in geometry.get("button", []))
        check(button == want["button"], f"{case.ppi} ppi: {BUTTON} bounds", want["button"], button)
        style = int(geometry["style"][0], 16)
        check(
            style & WS_THICKFRAME and style & WS_CAPTION == WS_CAPTION,
            "window style: sizeable, captioned",
            "WS_THICKFRAME|WS_CAPTION",
            hex(style),
        )

        SCENARIOS[case.scenario](driver, case)
        try:
            code = program.wait(timeout=EXIT_S)
        except subprocess.TimeoutExpired:
            raise Failure(
                f"program still running {EXIT_S} s after closing {MAIN}; " f"windows up: {driver.windows()}"
            ) from None
        check(code == 0, "exit code", 0, code)
        seen = driver.windows()
        check(seen == [], "after exit: windows up", [], seen)
    finally:
        driver.close()
        if program.poll() is None:
            program.kill()
            program.wait()
        for folder in planted:
            shutil.rmtree(folder, ignore_errors=True)
    if not args.tree:
        shutil.rmtree(root, ignore_errors=True)


def shard(text):
    """ "K/N", 1 <= K <= N."""
    k, _, n = text.partition("/")
    if not (k.isdigit() and n.isdigit() and 1 <= int(k) <= int(n)):
        raise argparse.ArgumentTypeError(f"not K/N with 1 <= K <= N: {text!r}")
    return int(k), int(n)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", type=Path, help="project1.exe")
    parser.add_argument("--sample", type=Path, help="the sample libfunction.dll")
    parser.add_argument("--fixtures", type=Path, required=True, help="folder of <fixture>/libfunction.dll")
    parser.add_argument("--tree", type=Path, help="an unpacked archive: run the archive cases in it")
    parser.add_argument(
        "--arch", choices=["x86-64", "x86"], default="x86-64", help="the program's; x86 runs on tools/wine32.py's Wine"
    )
    parser.add_argument("--driver", type=Path, required=True, help="driver.exe")
    parser.add_argument("--work", type=Path, required=True, help="scratch folder, emptied first")
    parser.add_argument(
        "--display", default=os.environ.get("E2E_DISPLAY"), help="X display to use instead of a private Xvfb"
    )
    parser.add_argument("--case", action="append", help="run only these cases")
    parser.add_argument("--keep", action="store_true", help="keep the Wine prefix")
    parser.add_argument(
        "--shard",
        type=shard,
        help="K/N: run the K-th of N equal shares of the cases (by name), each share in a prefix and display "
        "of its own, so that the shares can run side by side",
    )
    args = parser.parse_args()

    if not args.tree and not (args.exe and args.sample):
        parser.error("--exe and --sample are needed without --tree")
    bits = 32 if args.arch == "x86" else 64
    available = [c for c in (ARCHIVE_CASES if args.tree else CASES) if c.bits in (None, bits)]
    cases = [c for c in available if not args.case or c.name in args.case]
    if args.shard:
        k, n = args.shard
        cases = sorted(cases, key=lambda c: c.name)[k - 1 :: n]
    if not cases:
        parser.error("no such case; cases: " + ", ".join(c.name for c in available))

    needed = ["wine", "wineserver", "wineboot"] + ([] if args.display else ["Xvfb"])
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if missing:
        print("not installed: " + ", ".join(missing))
        return 1
    # A stop from ctest (time-out) still tears Wine and Xvfb down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    shutil.rmtree(args.work, ignore_errors=True)
    (args.work / "cases").mkdir(parents=True)
    started = time.monotonic()
    failures = []
    wine = None
    with open(args.work / "wine.log", "w") as log:
        try:
            # No window manager runs on the private X server: Wine's windows
            # are left unmanaged (see session.py).
            wine = session.Session(
                screen="1280x1024x24",
                display=args.display,
                wineprefix=args.work / "prefix",
                fresh_prefix=True,
                unmanaged=True,
                log=log,
                wine32=bits == 32,
                shared=[args.tree] if args.tree else [],
            )
            try:
                wine.start()
            except session.SessionError as error:
                if bits != 32:
                    raise
                print(f"SKIP: the 32-bit program cannot run on this machine: {error}", flush=True)
                return 77
            print(f"display {wine.env['DISPLAY']}, prefix {wine.env['WINEPREFIX']}", flush=True)
            set_dword(wine, r"HKCU\Control Panel\Desktop", "LogPixels", 96)
            # The first GUI process brings up Wine's desktop; do it now so no
            # case pays for it (or stalls on a half-started desktop).
            warm = Driver(wine.env, args.driver, log)
            print(warm.one("desktop"), f"ready after {time.monotonic() - started:.1f} s", flush=True)
            warm.close()

            ppi = 96
            for case in sorted(cases, key=lambda c: c.ppi):
                if case.ppi != ppi:
                    set_dword(wine, r"HKCU\Control Panel\Desktop", "LogPixels", case.ppi)
                    ppi = case.ppi
                log.write(f"--- case {case.name}\n")
                log.flush()
                begun = time.monotonic()
                try:
                    run_case(case, wine, args, log)
                    print(f"PASS {case.name} ({time.monotonic() - begun:.1f} s)", flush=True)
                except Failure as failure:
                    failures.append(case.name)
                    print(f"FAIL {case.name}: {failure}", flush=True)
            if ppi != 96:
                set_dword(wine, r"HKCU\Control Panel\Desktop", "LogPixels", 96)
        finally:
            if wine is not None:
                wine.stop()
            if not args.keep:
                shutil.rmtree(args.work / "prefix", ignore_errors=True)

    print(f"{len(cases) - len(failures)} of {len(cases)} cases passed in {time.monotonic() - started:.1f} s")
    if failures:
        print("failed: " + ", ".join(failures))
        print(f"Wine output: {args.work / 'wine.log'}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
