#!/usr/bin/python3
"""The host's Button1 as a person clicks it, through tools/xtool.

Its centre in Form1's client area at 96 ppi is read from the form
description the host is built from (dummy/unit1.form), here and nowhere
else: scripts/run, scripts/screenshots and bench/bench.py take it from here.

    tools/button.py XTOOL   waits for Form1, clicks Button1's centre, and
                            waits for the message it brings up
"""

import re
import subprocess
import sys
import time
from pathlib import Path

FORM = Path(__file__).resolve().parent.parent / "dummy" / "unit1.form"
MAIN = "Form1"
MESSAGE = "project1"


def button_centre(form=FORM, name="Button1"):
    """(x, y) of the centre of the named button in its form's client area."""
    text = form.read_text()
    block = re.search(rf"object {name}:.*?\n\s*end\b", text, re.S)
    if block is None:
        raise ValueError(f"{form}: no {name}")
    box = {key: int(value) for key, value in re.findall(r"\b(Left|Top|Width|Height) = (-?\d+)", block.group(0))}
    return box["Left"] + box["Width"] // 2, box["Top"] + box["Height"] // 2


BUTTON_CENTRE = button_centre()


def wait_window(xtool, title, timeout, env=None):
    """The X id of the viewable window titled title, once there is one."""
    deadline = time.monotonic() + timeout
    while True:
        found = subprocess.run([xtool, "find", title], env=env, capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split()[0]
        if time.monotonic() > deadline:
            raise TimeoutError(f"no window titled {title!r} within {timeout} s")
        time.sleep(0.1)


def click(xtool, form, timeout, env=None):
    """A pointer click at Button1's centre in the window form; returns the X id
    of the message window it brings up."""
    x, y = BUTTON_CENTRE
    done = subprocess.run(
        [xtool, "click", form, str(x), str(y), MESSAGE, str(int(timeout * 1000))],
        env=env,
        capture_output=True,
        text=True,
    )
    if done.returncode != 0:
        raise TimeoutError(f"no {MESSAGE!r} message within {timeout} s of the click: {done.stderr.strip()}")
    return done.stdout.split()[0]


def main():
    if len(sys.argv) == 2:
        try:
            click(sys.argv[1], wait_window(sys.argv[1], MAIN, 120), 60)
        except TimeoutError as error:
            print(f"button.py: {error}", file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
