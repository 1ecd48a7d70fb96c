"""A Debian root of the project's own, made with debootstrap from the
machine's apt sources (tools/apt_sources.py) and filled with packages from
its own apt: what tools/wine32.py (its i386 root) and tools/floor.py (the
Debian 11 root) share. Run as root.
"""

import os
import shutil
import subprocess
from pathlib import Path


def run(*command, **kwargs):
    subprocess.run(list(command), check=True, stdin=subprocess.DEVNULL, **kwargs)


def unmount_under(path):
    """Unmounts whatever is mounted under path (a root left with /proc or
    /dev bound must be unmounted before it is deleted)."""
    path = str(path.resolve())
    mounts = [line.split()[1] for line in Path("/proc/mounts").read_text().splitlines()]
    for point in sorted((m for m in mounts if m == path or m.startswith(path + "/")), reverse=True):
        subprocess.run(["umount", "-l", point], check=False)


def make(building, old, arch, suite, archive, security, packages):
    """Makes a root of suite for arch in the folder building, after removing
    it and old (the root it replaces): debootstrap from archive, then the
    root's apt takes suite, its updates and its security updates (security
    None: none) from the same places and installs packages."""
    if shutil.which("debootstrap") is None:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run("apt-get", "install", "-y", "-q", "--no-install-recommends", "debootstrap", env=env)
    for folder in (building, old):
        if folder.exists():
            unmount_under(folder)
            shutil.rmtree(folder)
    run("debootstrap", f"--arch={arch}", "--variant=minbase", suite, str(building), archive)
    lines = [f"deb {archive} {suite} main", f"deb {archive} {suite}-updates main"]
    lines += [f"deb {security} {suite}-security main"] if security else []
    (building / "etc/apt/sources.list").write_text("".join(line + "\n" for line in lines))
    shutil.copy("/etc/resolv.conf", building / "etc/resolv.conf")
    inside = ["chroot", str(building), "/usr/bin/env", "DEBIAN_FRONTEND=noninteractive", "LANG=C.UTF-8"]
    proc = building / "proc"
    run("mount", "-t", "proc", "proc", str(proc))
    try:
        run(*inside, "apt-get", "update", "-q")
        run(*inside, "apt-get", "install", "-y", "-q", "--no-install-recommends", *packages)
        run(*inside, "apt-get", "clean")
    finally:
        subprocess.run(["umount", "-l", str(proc)], check=False)


def outermost(folders, inside=()):
    """The folders among folders (Paths) to bind into a root: those that
    exist, each once, none within another or within one of inside, nor /."""
    kept = [Path(p) for p in inside]
    for folder in sorted({f.resolve() for f in folders if f.is_dir()}, key=lambda f: len(f.parts)):
        if folder == Path("/") or any(folder.is_relative_to(k) for k in kept):
            continue
        kept.append(folder)
    return kept[len(inside) :]


def command(root, binds, args):
    """The machine's command that binds each of binds (paths) that exists
    at its own path in root, in a mount namespace of its own, then runs
    args there in the current directory; each step execs the next."""
    script = ["set -e"]
    for source in binds:
        if Path(source).exists():
            target = str(root) + str(source)
            script.append(f'mkdir -p "{target}" && mount --rbind "{source}" "{target}"')
    inner = 'cd "$1" && shift && exec "$@"'
    script.append('exec chroot "$0" /bin/sh -c \'' + inner + '\' sh "$@"')
    return ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", "\n".join(script)] + [
        str(root),
        os.getcwd(),
        *args,
    ]
