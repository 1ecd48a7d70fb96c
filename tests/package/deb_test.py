#!/usr/bin/python3
"""The Debian package as a user gets it: lintian finds no error in it, it
installs with dpkg into a clean Debian system, its probe runs from PATH and
finds the sample where the host would, and a purge leaves nothing behind.

    deb_test.py --deb FILE [--lintian-only]

The clean system is the Debian 11 root of tools/floor.py seen through an
overlay (the root itself is not changed): dpkg there checks the package's
dependencies against Debian 11's packages, so the package carries the
archive's floor too. After the purge, the overlay's upper layer may hold
only dpkg's own records (its database and log) and the folders they live
in: any other file, any new folder or any file of the root removed is a
leftover. Exit code 77 (a skip, with the reason) where the root is not made
or this user cannot enter it; lintian runs everywhere.
"""

import argparse
import os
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
PACKAGE = "project1"
# What dpkg itself keeps of an installed and purged package.
DPKG_RECORDS = ("var/lib/dpkg/", "var/log/dpkg.log", "var/log/alternatives.log", "var/cache/debconf/")
EXPECTED = [
    "/usr/bin/project1",
    "/usr/bin/project1-probe",
    "/usr/lib/project1/dummy/project1",
    "/usr/lib/project1/dummylib/libfunction.so",
    "/usr/lib/project1/probe/probe",
    "/usr/lib/project1/probe/probe-worker",
    "/usr/lib/project1/probe/probe-inspect",
    "/usr/lib/project1/probe/probe-memcheck.supp",
    "/usr/share/doc/project1/README.txt",
    "/usr/share/doc/project1/changelog.gz",
    "/usr/share/doc/project1/copyright",
    "/usr/share/man/man1/project1-probe.1.gz",
    "/usr/share/man/man1/project1.1.gz",
]


def lintian(deb):
    done = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True)
    output = (done.stdout + done.stderr).strip()
    print(f"lintian {deb.name}:\n{output or '(nothing)'}", flush=True)
    errors = [line for line in output.splitlines() if line.startswith("E:")]
    check(not errors, "lintian errors", [], errors)
    check(done.returncode in (0, 1) and not errors, f"lintian ended with {done.returncode}")
    print("ok: lintian reports no error", flush=True)


def contents(deb):
    listed = subprocess.run(["dpkg-deb", "--contents", str(deb)], capture_output=True, text=True, check=True).stdout
    return sorted(line.split()[5].lstrip(".") for line in listed.splitlines() if not line.startswith("d"))


def in_overlay(work, deb):
    """Installs deb in an overlay of the root, runs the probe from PATH,
    purges the package; returns the probe's (exit code, output) and the
    files installed. Everything happens in a mount namespace of its own."""
    upper, scratch, merged = work / "upper", work / "scratch", work / "merged"
    for folder in (upper, scratch, merged):
        folder.mkdir()
    shutil.copy(deb, work / "package.deb")
    path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    inside = f'chroot "{merged}" /usr/bin/env -i PATH={path} HOME=/root LANG=C.UTF-8'
    script = f"""
set -e
mount -t overlay overlay -o lowerdir="{floor.ROOT}",upperdir="{upper}",workdir="{scratch}" "{merged}"
for system in dev proc; do mount --rbind /$system "{merged}/$system"; done
mkdir -p "{merged}{work}" && mount --bind "{work}" "{merged}{work}"
{inside} dpkg -i "{work}/package.deb" > "{work}/install.log" 2>&1 || {{ cat "{work}/install.log"; exit 10; }}
{inside} dpkg-query -L {PACKAGE} > "{work}/files.txt"
set +e
cd /
{inside} sh -c 'cd /root && exec project1-probe' > "{work}/probe.txt" 2>&1
echo $? > "{work}/probe.code"
set -e
{inside} dpkg --purge {PACKAGE} > "{work}/purge.log" 2>&1 || {{ cat "{work}/purge.log"; exit 11; }}
umount "{merged}{work}"
rmdir "{merged}{work}" 2>/dev/null || true
"""
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script])
    check(done.returncode == 0, f"installing or purging in the root (shell ended with {done.returncode})")
    code = int((work / "probe.code").read_text())
    files = (work / "files.txt").read_text().split()
    return code, (work / "probe.txt").read_text(), files, upper


def leftovers(upper):
    """What the overlay's upper layer holds beyond dpkg's records: files,
    folders the root does not have, and files of the root removed
    (overlayfs marks those as character devices 0:0)."""
    found = []
    for path in sorted(upper.rglob("*")):
        relative = str(path.relative_to(upper))
        if relative.startswith(DPKG_RECORDS) or relative + "/" in DPKG_RECORDS:
            continue
        if path.is_dir() and not path.is_symlink():
            if not (floor.ROOT / relative).is_dir():
                found.append(f"/{relative}/ (a new folder)")
            continue
        if path.is_char_device() and os.stat(path).st_rdev == 0:
            found.append(f"/{relative} (removed from the root)")
        else:
            found.append(f"/{relative}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", type=Path, required=True)
    options = parser.parse_args()
    try:
        check(options.deb.is_file(), f"no package {options.deb}")
        check_equal(contents(options.deb), sorted(EXPECTED), "files in the package")
        print(f"ok: {options.deb.name} holds {len(EXPECTED)} files", flush=True)
        lintian(options.deb)
        reason = floor.problem() or (None if os.geteuid() == 0 else "installing into the root needs root")
        if reason:
            print(f"SKIP: the package is not installed into Debian 11 here: {reason}")
            return SKIP
        work = Path(tempfile.mkdtemp(prefix="project1-deb-"))
        try:
            code, output, files, upper = in_overlay(work, options.deb)
            check(set(EXPECTED) <= set(files), "dpkg -L lists the package's files", sorted(EXPECTED), files)
            check_equal(code, 0, f"project1-probe from PATH in Debian 11, exit code; output:\n{output}")
            check("/usr/lib/project1/dummylib/libfunction.so" in output, "the probe names the sample it loaded", output)
            check("libfunc returned 1" in output, "the probe says what libfunc returned", output)
            check("\nok" in "\n" + output, "the probe's verdict is ok", output)
            print(
                f"ok: installed in Debian 11, project1-probe from PATH found and called the sample:\n{output}",
                flush=True,
            )
            left = leftovers(upper)
            check(not left, "left behind by dpkg --purge", [], left)
            print("ok: dpkg --purge left nothing behind", flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
