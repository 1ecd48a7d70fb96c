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
