#!/usr/bin/python3
"""The probe's verdicts for Debian 11 from its release table, against real
loads there: each of the floor's libraries (tests/probe/floor_fixture.c) is
judged with `--target debian-11`, then copied into a fresh folder inside
the Debian 11 root of tools/floor.py and loaded there, chrooted, by that
system's own Python through dlopen (ctypes, which binds every symbol at
once, as the host does). A library the table says loads must load; one it
says lacks a version must fail with that version, of that library, named
as needed by the file the verdict names.

    floor_loads_test.py --probe PROBE --fixtures FOLDER

Exit code 77 (a skip, with the reason) where the root is not made or this
user cannot enter it. What it copies into the root is removed again.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
TREE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TREE / "tools"))
import floor  # noqa: E402

SKIP = 77
# The floor's libraries, each in its folder of the fixtures.
FIXTURES = ["floor_glibc", "floor_glibcxx", "floor_private", "floor_gtk"]
LOAD = "import ctypes, sys\ntry:\n    ctypes.CDLL(sys.argv[1])\nexcept OSError as e:\n    print(e)\n    sys.exit(1)\n"


def verdict_for(probe, library):
    done = subprocess.run(
        [str(probe), "--json", "--target", "debian-11", str(library)], capture_output=True, text=True, timeout=120
    )
    return done.returncode, json.loads(done.stdout)


def real_load(inside):
    """dlopen's error in the root for the library at inside, or None."""
    done = subprocess.run(
        [shutil.which("chroot") or "/usr/sbin/chroot", str(floor.ROOT), "/usr/bin/python3", "-c", LOAD, inside],
        capture_output=True,
        text=True,
        timeout=120,
        env={"PATH": "/usr/bin:/bin", "LANG": "C"},
    )
    return None if done.returncode == 0 else (done.stdout + done.stderr).strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", type=Path, required=True)
    parser.add_argument("--fixtures", type=Path, required=True)
    options = parser.parse_args()
    reason = floor.problem() or (None if os.geteuid() == 0 else "entering the root needs root (chroot)")
    if reason:
        print(f"SKIP: no real loads in Debian 11 here: {reason}")
        return SKIP
    failures = []
    # A folder of its own inside the root, removed whatever happens.
    work = Path(tempfile.mkdtemp(prefix="probe-floor-", dir=floor.ROOT / "tmp"))
    try:
        for fixture in FIXTURES:
            source = options.fixtures / fixture
            shutil.copytree(source, work / fixture)
            inside = f"/tmp/{work.name}/{fixture}/libfunction.so"
            code, verdict = verdict_for(options.probe, source / "libfunction.so")
            error = real_load(inside)
            told = f"{fixture}: the table says {verdict['outcome']} ({verdict['detail']}); Debian 11 says {error}"
            if verdict.get("reason") is None:
                ok = code == 0 and error is None
            else:
                needer = verdict["chain"][-2]
                ok = (
                    code == 3
                    and verdict["reason"] == "unresolved-symbol"
                    and error is not None
                    and f"{verdict['dependency']}: version `{verdict['symbol_version']}' not found" in error
                    and f"/{needer})" in error
                )
            print(("ok: " if ok else "FAIL: ") + told, flush=True)
            if not ok:
                failures.append(fixture)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
