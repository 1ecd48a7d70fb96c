"""What the test harnesses share: the host's texts, and one way to check a
step and fail a case.

Imported by tests/linux/e2e.py, tests/windows/wine_e2e.py,
tests/probe/probe_test.py and tests/package/archive_test.py, each of which
puts this folder on sys.path first.
"""

# The host's texts, as it shows them.
TITLE = "project1"  # every message's title
MAIN = "Form1"  # the main window's title
BUTTON = "Button1"
LOAD_FAILED = "lib not found"
NO_EXPORT = "routine libfunc not found in dll"
RETURNED = "libfunc returned "
# The start-up messages when the library does not load.
BOTH = [LOAD_FAILED, NO_EXPORT]


def image_table(platform):
    """The libraries whose verdict depends on the process image they meet
    (tests/fixtures/image_cases.json), for platform ("linux" or "windows"):
    rows of fixture, host_shows (the probe's words for what the host shows),
    env (set for the run), and the host's start-up and click messages that
    go with it; skip, where set, says why the row cannot run here (a locale
    it needs is not installed). The end-to-end tests check the real host
    against it, the probe's tests the probe."""
    import json
    from pathlib import Path

    table = json.loads((Path(__file__).resolve().parent / "fixtures" / "image_cases.json").read_text())
    rows = []
    for row in table:
        if row["platform"] != platform:
            continue
        shows = row["host_shows"]
        if shows.startswith(RETURNED):
            startup, clicks = [], [shows]
        else:
            startup, clicks = BOTH, [NO_EXPORT]
        skip = None
        if row.get("locale") and not locale_installed(row["locale"]):
            skip = f"the locale {row['locale']} is not installed here (scripts/setup generates it)"
        rows.append(dict(row, env=row.get("env", {}), startup=startup, clicks=clicks, skip=skip))
    return rows


def locale_installed(name):
    """Whether the C library has the locale name ("de_DE.UTF-8"), as
    `locale -a` lists it ("de_DE.utf8")."""
    import subprocess

    def folded(text):
        return text.lower().replace("utf-8", "utf8")

    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, check=False).stdout.split()
    return folded(name) in {folded(line) for line in listed}


def returned(*values):
    """The messages of clicks whose calls returned these values, in order."""
    return [f"{RETURNED}{value}" for value in values]


class Failure(Exception):
    """A case failed: what was expected, and what was seen."""


_UNSAID = object()


def check(condition, what, expected=_UNSAID, seen=_UNSAID):
    """Fails the case unless condition holds, saying what was checked and,
    when given, what was expected and what was seen."""
    if condition:
        return
    if expected is _UNSAID and seen is _UNSAID:
        raise Failure(what)
    raise Failure(f"{what}: expected {expected!r}, seen {seen!r}")


def check_equal(seen, expected, what):
    """Fails the case unless seen == expected."""
    check(seen == expected, what, expected, seen)


# ---- Processes a test leaves behind (Linux) ---------------------------------
#
# A runner that calls become_subreaper() first receives every process its
# tests start and abandon (a daemon that left its session included) instead
# of init: left_behind() then finds those still running below it, and
# end_left_behind() ends them, so that a test that fails leaves nothing
# either.


def become_subreaper():
    """Makes orphans of this process's descendants its own children (Linux);
    False where the system has no such thing."""
    import ctypes
    import sys

    if not sys.platform.startswith("linux"):
        return False
    PR_SET_CHILD_SUBREAPER = 36
    return ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def _process_table():
    """{pid: (parent, state, name)} of every process /proc shows."""
    import os

    table = {}
    for entry in os.listdir("/proc") if os.path.isdir("/proc") else []:
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                text = stat.read().decode("utf-8", "replace")
        except OSError:
            continue
        name = text[text.find("(") + 1 : text.rfind(")")]
        fields = text[text.rfind(")") + 2 :].split()
        table[int(entry)] = (int(fields[1]), fields[0], name)
    return table


def left_behind(known=()):
    """The processes below this one still running, but those in known (and
    their descendants): {pid: name}. Zombies among its own children are
    reaped on the way."""
    import os

    table = _process_table()
    found, parents, seen = {}, [os.getpid()], set()
    while parents:
        parent = parents.pop()
        for pid, (ppid, state, name) in table.items():
            if ppid != parent or pid in seen:
                continue
            seen.add(pid)
            if pid in known:
                continue
            if state in ("Z", "X"):
                if ppid == os.getpid():
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
                continue
            found[pid] = name
            parents.append(pid)
    return found


def end_left_behind(known=(), grace_s=2.0):
    """Waits up to grace_s for what is below this process (but known) to
    end, then ends the rest: the names of those it had to end, as
    "name (pid)"."""
    import os
    import signal
    import time

    deadline = time.monotonic() + grace_s
    left = left_behind(known)
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = left_behind(known)
    ended = [f"{name} ({pid})" for pid, name in sorted(left.items())]
    for _ in range(50):
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)
        left = left_behind(known)
    left_behind(known)  # reaps what came to this process
    return ended
