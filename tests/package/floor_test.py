#!/usr/bin/python3
"""The Linux archive on the oldest system it is built for: unpacked into a
temporary folder, its programs' symbol versions checked against Debian 11's
libraries, then run inside the Debian 11 root of tools/floor.py as a user
there would run them.

    floor_test.py --archive FILE -- HARNESS...

Every ELF file in the archive may need only symbol versions that the
root's own libraries define (the dynamic linker refuses to start a program
that needs one more), and none above glibc 2.31, GLIBCXX_3.4.28 or
CXXABI_1.3.12 (Debian 11's). The probe, run in the root, finds and calls
the sample (exit code 0, outcome ok, libfunc returned 1) and says of a
missing library that it is not loaded (exit code 3); its own floor check
(--floor) on the archive's programs finds none above glibc 2.31. Then HARNESS runs
with `--tree <the unpacked folder> --launcher <a program that runs its
arguments in the root>` appended (tests/linux/e2e.py, whose archive cases
start the host, click its button and read "libfunc returned 1" through the
accessibility bus); its exit status is the test's.

Exit code 77 (a skip, with the reason) where the root is not made or this
user cannot enter it.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
TREE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TREE / "tests"))
sys.path.insert(0, str(TREE / "tools"))
import floor  # noqa: E402
from harness import Failure, check, check_equal  # noqa: E402

SKIP = 77
# The newest version of each family Debian 11 has.
CEILINGS = {"GLIBC": (2, 31), "GLIBCXX": (3, 4, 28), "CXXABI": (1, 3, 12)}
LIBRARY_DIRS = ["usr/lib/x86_64-linux-gnu", "lib/x86_64-linux-gnu", "usr/lib64"]


def version_needs(path):
    """{library: {version}} that path's dynamic section asks for (readelf's
    .gnu.version_r)."""
    text = subprocess.run(["readelf", "-V", "-W", str(path)], capture_output=True, text=True, check=True).stdout
    needs, current = {}, None
    section = text[text.find(".gnu.version_r") :] if ".gnu.version_r" in text else ""
    for line in section.splitlines():
        file = re.search(r"File: (\S+)", line)
        if file:
            current = needs.setdefault(file[1], set())
        name = re.search(r"Name: (\S+)", line)
        if name and current is not None and not file:
            current.add(name[1])
    return needs


def version_definitions(library):
    """The versions library defines (.gnu.version_d)."""
    text = subprocess.run(["readelf", "-V", "-W", str(library)], capture_output=True, text=True, check=True).stdout
    section = text[text.find(".gnu.version_d") : text.find(".gnu.version_r")] if ".gnu.version_d" in text else ""
    return set(re.findall(r"Name: (\S+)", section))


def root_library(root, name):
    for folder in LIBRARY_DIRS:
        path = root / folder / name
        if path.exists():
            return path.resolve()
    return None


def above_ceiling(version):
    family, _, number = version.partition("_")
    if family not in CEILINGS or not re.fullmatch(r"[\d.]+", number):
        return False
    return tuple(int(n) for n in number.split(".")) > CEILINGS[family]


def check_versions(tree, root):
    defined = {}
    checked = 0
    for path in sorted(p for p in tree.rglob("*") if p.is_file()):
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        where = path.relative_to(tree)
        needs = version_needs(path)
        newest = sorted(v for versions in needs.values() for v in versions if above_ceiling(v))
        check(not newest, f"{where}: symbol versions newer than Debian 11's", [], newest)
        for library, versions in sorted(needs.items()):
            if library not in defined:
                found = root_library(root, library)
                check(found, f"{where}: needs {library}, which the Debian 11 root does not have")
                defined[library] = version_definitions(found)
            missing = sorted(versions - defined[library])
            check(not missing, f"{where}: versions of {library} that Debian 11's does not define", [], missing)
        glibc = sorted(
            (v for vs in needs.values() for v in vs if v.startswith("GLIBC_")),
            key=lambda v: [int(n) for n in v[6:].split(".")],
        )
        print(f"ok: {where}: newest glibc version needed {glibc[-1] if glibc else 'none'}", flush=True)
        checked += 1
    check(checked, "no ELF file in the archive")


def probe_in_root(launcher, tree, *args):
    done = subprocess.run(
        [str(launcher), str(tree / "probe" / "probe"), "--json", *args],
        cwd="/",
        capture_output=True,
        text=True,
        timeout=120,
    )
    try:
        return done.returncode, json.loads(done.stdout)
    except ValueError:
        raise Failure(
            f"probe in the root: no JSON (exit code {done.returncode}): {done.stdout!r} {done.stderr!r}"
        ) from None


def check_probe(launcher, tree):
    code, found = probe_in_root(launcher, tree)
    image = (found.get("host_image") or {}).get("image")
    seen = (code, found.get("outcome"), found.get("loaded"), found.get("results"), image)
    expected = (0, "ok", str(tree / "dummylib" / "libfunction.so"), [1], "host")
    check_equal(seen, expected, "probe on the sample in Debian 11 (exit code, outcome, loaded, results, image)")
    print(f"ok: in Debian 11, probe/probe found and called {found['loaded']}", flush=True)
    missing = tree / "no-such-folder" / "libfunction.so"
    code, found = probe_in_root(launcher, tree, str(missing))
    check_equal(
        (code, found.get("outcome")), (3, "not-loaded"), f"probe on {missing} in Debian 11 (exit code, outcome)"
    )
    print("ok: in Debian 11, probe/probe says a missing library is not loaded (exit code 3)", flush=True)


def check_probe_floor(launcher, tree):
    """The probe's own floor check on the archive's programs, run in the
    root: none needs a glibc newer than Debian 11's, and each loads on
    Debian 11 by the probe's table."""
    programs = ["probe/probe", "probe/probe-worker", "probe/probe-inspect", "dummy/project1", "dummylib/libfunction.so"]
    for program in programs:
        _, found = probe_in_root(launcher, tree, "--floor", str(tree / program))
        floor_found = found.get("floor") or {}
        glibc = [v["version"] for v in floor_found.get("versions", []) if v["version"].startswith("GLIBC_")]
        newest = max(glibc, key=lambda v: [int(n) for n in v[6:].split(".")], default="none")
        check(
            newest != "none" and above_ceiling(newest) is False,
            f"probe --floor on {program}: the newest glibc version it needs is Debian 11's at most",
            "GLIBC_2.31 or older",
            (newest, floor_found.get("summary")),
        )
        debian = [r for r in floor_found.get("releases", []) if r.startswith("Debian >= ")]
        check(
            debian and int(debian[0].split()[-1]) <= 11,
            f"probe --floor on {program}: Debian 11 is among the releases it loads on",
            "Debian >= 11 or older",
            floor_found.get("summary"),
        )
        print(f"ok: probe --floor on {program}: {floor_found['summary']}", flush=True)


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        print(__doc__)
        return 2
    split = argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--archive", type=Path, required=True)
    options = parser.parse_args(argv[:split])
    harness = argv[split + 1 :]

    reason = floor.problem() or (None if os.geteuid() == 0 else "entering the root needs root (chroot)")
    if reason:
        print(f"SKIP: the archive is not run on Debian 11 here: {reason}")
        return SKIP
    work = Path(tempfile.mkdtemp(prefix="project1-floor-"))
    try:
        subprocess.run(["tar", "-xzf", str(options.archive), "-C", str(work)], check=True)
        (tree,) = [p for p in work.iterdir() if p.is_dir()]
        check_versions(tree, floor.ROOT)
        readme = (tree / "README.txt").read_text()
        check("glibc 2.31" in readme and "Debian 11" in readme, "README.txt names the floor (Debian 11, glibc 2.31)")
        # The programs run through this, in the root, at the same paths.
        launcher = work / "in-debian11"
        launcher.write_text(
            f'#!/bin/sh\nFLOOR_SHARED="{work}" exec /usr/bin/python3 "{TREE / "tools" / "floor.py"}" run "$@"\n'
        )
        launcher.chmod(0o755)
        check_probe(launcher, tree)
        check_probe_floor(launcher, tree)
        return subprocess.run(harness + ["--tree", str(tree), "--launcher", str(launcher)]).returncode
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
