#!/usr/bin/python3
"""The Debian 11 (bullseye) root the Linux archive is built against and
tested in: its glibc 2.31 and GTK 3.24 are the oldest the archive supports
(the floor; Ubuntu 22.04 and RHEL 9 have newer ones).

The root is made once by debootstrap from the machine's own apt archive
(tools/apt_sources.py), with the libraries and headers the archive's
programs are built against, and cached under ROOT while intact (READY's
text says what it holds; a root whose READY differs is made anew). The
build uses this machine's compiler and CMake with the root as its sysroot
(cmake/debian11.cmake); the tests run the archive's programs chrooted into
it, in a mount namespace of their own with the machine's /dev, /proc, /sys,
/tmp and the shared folders bound at their own paths, so that the paths,
the display and the session buses are the same inside as outside.

    tools/floor.py setup          makes (or checks) the root; as root
    tools/floor.py check          says whether the root is ready
    tools/floor.py root           prints the root's path
    tools/floor.py run CMD...     runs CMD in the root, in the current
                                  directory, with this environment; the
                                  process keeps its id (exec all the way)
"""

import fcntl
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import apt_sources  # noqa: E402
import debian_root  # noqa: E402

CACHE = Path("/var/cache/testhost-debian11")
ROOT = CACHE / "root"
READY = CACHE / "ready"  # written last; its text says what the root holds
LOCK = CACHE / "lock"
SUITE = "bullseye"
# What the archive's programs are built against (GCC 10's libstdc++ and
# start files, headers, the static libraries the inspector links), and what
# a run of the host needs besides (its accessibility bridge comes with GTK;
# a font to draw with).
PACKAGES = [
    "libc6-dev",
    "libstdc++-10-dev",
    "libgtk-3-dev",
    "libdw-dev",
    "libelf-dev",
    "zlib1g-dev",
    "liblzma-dev",
    "libbz2-dev",
    "libx11-dev",
    "libxtst-dev",
    "fonts-dejavu-core",
]
CONTENT = f"{SUITE} amd64 minbase: " + " ".join(PACKAGES) + "\n"
# The machine's folders seen inside the root at their own paths.
SYSTEM_BINDS = ["/dev", "/proc", "/sys", "/tmp"]
SHARED_ENV = "FLOOR_SHARED"  # more folders to share, separated by ':'


class Unavailable(Exception):
    """This machine cannot make or use the root (and why)."""


def log(text):
    print(f"floor: {text}", file=sys.stderr, flush=True)


def problem():
    """Why the root cannot be used now, or None when it can."""
    if os.uname().machine != "x86_64":
        return f"the machine is {os.uname().machine}, not x86_64"
    if not READY.exists() or READY.read_text() != CONTENT:
        return f"the Debian 11 root {ROOT} is not made (sudo tools/floor.py setup)"
    if (
        not (ROOT / "usr/include/gtk-3.0/gtk/gtk.h").exists()
        or not (ROOT / "usr/lib/x86_64-linux-gnu/libc.so").exists()
    ):
        return f"the Debian 11 root {ROOT} is damaged"
    return None


def sources():
    """(archive, security): where the machine's apt takes its own release
    and its security updates from; the same archives carry bullseye."""
    try:
        return apt_sources.mirrors(apt_sources.machine_files(), apt_sources.machine_suite())
    except apt_sources.NoSource as error:
        raise Unavailable(str(error)) from None


def relative_links(root):
    """Makes the absolute links among the root's libraries relative, so that
    a link (ld-linux, libz.so -> /lib/...) leads into the root when the
    root is read from outside, as a sysroot, not to this machine's files."""
    for folder in ("usr/lib", "usr/lib64"):
        for path in (root / folder).rglob("*"):
            if path.is_symlink():
                target = os.readlink(path)
                if target.startswith("/"):
                    path.unlink()
                    path.symlink_to(os.path.relpath(root / target.lstrip("/"), path.parent))


def make_root():
    if problem() is None:
        return
    READY.unlink(missing_ok=True)
    building = CACHE / "root.new"
    archive, security = sources()
    log(f"making the Debian 11 root in {building} from {archive} (debootstrap, then the build's packages)")
    debian_root.make(building, ROOT, "amd64", SUITE, archive, security, PACKAGES)
    relative_links(building)
    building.rename(ROOT)
    READY.write_text(CONTENT)


def setup():
    """Makes the root unless it is ready; raises Unavailable when this
    machine cannot."""
    if os.uname().machine != "x86_64":
        raise Unavailable(f"the machine is {os.uname().machine}, not x86_64")
    if os.geteuid() != 0:
        if problem() is None:
            return
        raise Unavailable("making the root needs root (sudo tools/floor.py setup)")
    CACHE.mkdir(parents=True, exist_ok=True)
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        make_root()
    reason = problem()
    if reason:
        raise Unavailable(reason)


def shared_folders():
    """The machine's folders to bind at their own paths besides the
    system's: the source tree this tool belongs to, the current directory,
    the folder of the session buses' sockets, and FLOOR_SHARED's."""
    folders = [Path(__file__).resolve().parents[1], Path.cwd()]
    if os.environ.get("XDG_RUNTIME_DIR"):
        folders.append(Path(os.environ["XDG_RUNTIME_DIR"]))
    else:
        # Where the accessibility bus and its programs' own sockets are
        # then; made now, as the bus may start only after the program.
        cache = Path.home() / ".cache"
        cache.mkdir(parents=True, exist_ok=True)
        folders.append(cache)
    folders += [Path(p) for p in os.environ.get(SHARED_ENV, "").split(":") if p]
    return debian_root.outermost(folders, SYSTEM_BINDS)


def command(args):
    """The machine's command that runs args in the root, in the current
    directory, with the caller's environment; each step execs the next."""
    if os.geteuid() != 0:
        raise Unavailable("running in the root needs root (chroot)")
    reason = problem()
    if reason:
        raise Unavailable(reason)
    return debian_root.command(ROOT, SYSTEM_BINDS + [str(f) for f in shared_folders()], args)


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if argv else 2
    verb, rest = argv[0], argv[1:]
    try:
        if verb == "setup":
            started = time.monotonic()
            setup()
            log(f"ready in {time.monotonic() - started:.0f} s: {ROOT}")
            return 0
        if verb == "check":
            reason = problem()
            print(reason or "ready")
            return 1 if reason else 0
        if verb == "root":
            print(ROOT)
            return 0
        if verb == "run" and rest:
            os.execvp("unshare", command(rest))
        print(f"floor: unknown command {' '.join(argv)}", file=sys.stderr)
        return 2
    except Unavailable as error:
        log(f"the Debian 11 root cannot be used here: {error}")
        return 3
    except subprocess.CalledProcessError as error:
        log(f"set-up failed: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
