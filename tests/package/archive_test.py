#!/usr/bin/python3
"""The archive as a user gets it: unpacked into an empty folder, its files
checked, then its host run in place by the platform's end-to-end harness.

    archive_test.py --archive FILE --expect PATH... [--elf-check]
                    [--probe-check] [--pe-check SCRIPT] -- HARNESS...

The archive must hold one folder named like itself (project1-VERSION-SYSTEM-
ARCH) and in it exactly the files --expect names. --elf-check: every ELF file
in it needs only libraries a stock Debian system with GTK 3 has, and carries
no RPATH or RUNPATH (nothing that points into a build tree). --probe-check:
the probe, started from elsewhere with no arguments, finds the sample where
the host would and calls it (native builds). --pe-check: the program and the
sample pass that script's checks. Then HARNESS runs with
`--tree <the unpacked folder>` appended; its exit status is the test's.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from harness import Failure, check, check_equal  # noqa: E402

NAME = re.compile(r"project1-\d+\.\d+\.\d+-(windows-(x86_64|x86)|linux-x86_64)")


def unpack(archive, into):
    """As a user would: tar on Linux, an unzip tool on Windows."""
    if archive.name.endswith(".tar.gz"):
        subprocess.run(["tar", "-xzf", str(archive), "-C", str(into)], check=True)
        return archive.name[: -len(".tar.gz")]
    with zipfile.ZipFile(archive) as z:
        z.extractall(into)
    return archive.stem


def check_listing(root, stem, expected):
    check(NAME.fullmatch(stem), "archive name", "project1-VERSION-SYSTEM-ARCH", stem)
    check_equal(sorted(os.listdir(root)), [stem], "top level of the archive")
    tree = root / stem
    files = sorted(str(p.relative_to(tree)).replace(os.sep, "/") for p in tree.rglob("*") if not p.is_dir())
    check_equal(files, sorted(expected), "files in the archive")
    return tree


def stock_libraries():
    """File names of the shared libraries a stock Debian system with GTK 3
    has: those of its required packages, GTK 3's runtime package, and all
    that these depend on."""
    required = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package} ${Priority}\\n"], capture_output=True, text=True, check=True
    ).stdout.split("\n")
    roots = ["libgtk-3-0"] + [line.split()[0] for line in required if line.endswith(" required")]
    closure = subprocess.run(
        ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts"]
        + ["--no-breaks", "--no-replaces", "--no-enhances", *roots],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.splitlines()
    packages = sorted({line for line in closure if line and not line.startswith((" ", "<"))})
    # Only installed packages list files; the others report and are skipped.
    listed = subprocess.run(["dpkg-query", "-L", *packages], capture_output=True, text=True).stdout.splitlines()
    names = {os.path.basename(path) for path in listed if ".so" in os.path.basename(path)}
    check("libgtk-3.so.0" in names, "GTK 3 is not installed here, so the needed libraries cannot be checked")
    return names


def check_elf(tree):
    stock = stock_libraries()
    checked = []
    for path in sorted(p for p in tree.rglob("*") if p.is_file()):
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        dynamic = subprocess.run(["readelf", "-d", "-W", str(path)], capture_output=True, text=True, check=True)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic.stdout)
        paths = re.findall(r"\((RPATH|RUNPATH)\)\s+.*?\[(.*?)\]", dynamic.stdout)
        where = path.relative_to(tree)
        check(not paths, f"{where}: a search path; the archive's files must need none", [], paths)
        missing = [n for n in needed if n not in stock]
        check(not missing, f"{where}: needed libraries a stock Debian system with GTK 3 does not have", [], missing)
        checked.append(f"{where} ({', '.join(needed) or 'nothing'})")
    check(checked, "no ELF file in the archive")
    for line in checked:
        print(f"ok: {line}: no RPATH/RUNPATH, needs only stock libraries", flush=True)


def check_probe(tree):
    done = subprocess.run(
        [str(tree / "probe" / "probe"), "--json"], cwd="/", capture_output=True, text=True, timeout=120
    )
    try:
        found = json.loads(done.stdout)
    except ValueError:
        raise Failure(f"probe: no JSON (exit code {done.returncode}): {done.stdout!r} {done.stderr!r}") from None
    seen = (done.returncode, found.get("outcome"), found.get("loaded"), found.get("results"))
    expected = (0, "ok", str(tree / "dummylib" / "libfunction.so"), [1])
    check_equal(seen, expected, "probe without arguments (exit code, outcome, loaded, results)")
    print(f"ok: probe/probe found and called {found['loaded']}", flush=True)


def check_pe(tree, script, arch):
    subprocess.run(
        [
            sys.executable,
            str(script),
            "--exe",
            str(tree / "dummy" / "project1.exe"),
            "--dll",
            str(tree / "dummylib" / "libfunction.dll"),
            "--arch",
            arch,
        ],
        check=True,
    )


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        print(__doc__)
        return 2
    split = argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--archive", type=Path, required=True)
    parser.add_argument("--expect", nargs="+", required=True)
    parser.add_argument("--elf-check", action="store_true")
    parser.add_argument("--probe-check", action="store_true")
    parser.add_argument("--pe-check", type=Path)
    parser.add_argument("--pe-arch", default="x86-64", help="the Windows build's architecture (x86-64 or x86)")
    options = parser.parse_args(argv[:split])
    harness = argv[split + 1 :]

    root = Path(tempfile.mkdtemp(prefix="project1-archive-"))
    try:
        stem = unpack(options.archive, root)
        tree = check_listing(root, stem, options.expect)
        print(f"ok: {options.archive.name} holds {stem}/ with {', '.join(options.expect)}", flush=True)
        if options.elf_check:
            check_elf(tree)
        if options.probe_check:
            check_probe(tree)
        if options.pe_check:
            check_pe(tree, options.pe_check, options.pe_arch)
        return subprocess.run(harness + ["--tree", str(tree)]).returncode
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
