#!/usr/bin/python3
"""32-bit Windows programs under Wine on a 64-bit machine whose kernel cannot
run 32-bit x86 code: an i386 Debian root holding Debian's 32-bit Wine, run
through qemu's user-mode emulation (qemu-i386, registered with binfmt_misc).

Debian's wine32 is never installed on the machine itself (it would replace
the 64-bit wine); it lives only in the root, which is made once and cached
under ROOT while intact. Each Wine command runs in a mount namespace of its
own, chrooted into the root, with the machine's /dev, /proc and X sockets
and the shared folders bind-mounted at their own paths, so that the paths
of the builds and the prefixes are the same inside as outside.

    tools/wine32.py setup          makes (or checks) everything; as root
    tools/wine32.py check          says whether this machine can host it
    tools/wine32.py wine ARG...    runs the 32-bit wine (the same for
                                   wineserver, wineboot)

tools/session.py --wine32 PREFIX starts a session on it; its environment
puts the 32-bit wine, wineserver and wineboot first on PATH.
"""

import fcntl
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import apt_sources  # noqa: E402
import debian_root  # noqa: E402

CACHE = Path("/var/cache/testhost-wine32")
ROOT = CACHE / "root"
READY = CACHE / "ready"  # written last; its text says what the root holds
LOCK = CACHE / "lock"
SUITE = "bookworm"
# The archive and its security updates are taken from the machine's apt
# sources (tools/apt_sources.py): the tree names no mirror of its own.
BACKPORTS = Path("/etc/apt/sources.list.d/testhost-bookworm-backports.sources")
BINFMT = Path("/proc/sys/fs/binfmt_misc")
HANDLER = "qemu-i386"
QEMU = Path("/usr/bin/qemu-i386")
# Debian 12's own qemu (7.2) stops inside Wine with "unexpected trap".
QEMU_MIN = (8, 0)
# An i386 ELF executable or shared object: magic and mask as qemu's own
# binfmt configuration has them.
I386_MAGIC = r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
I386_MASK = r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
# Wine and what its X11 driver loads at run time (without the recommends,
# which would bring in a desktop's worth).
PACKAGES = [
    "wine",
    "wine32",
    "fonts-wine",
    "libx11-6",
    "libxext6",
    "libxrender1",
    "libxrandr2",
    "libxi6",
    "libxcursor1",
    "libxinerama1",
    "libxcomposite1",
    "libxfixes3",
    "libxxf86vm1",
    "libfreetype6",
    "libfontconfig1",
    "fonts-dejavu-core",
]
CONTENT = "bookworm i386 minbase: " + " ".join(PACKAGES) + "\n"
# The machine's folders seen inside the root at their own paths.
SYSTEM_BINDS = ["/dev", "/proc", "/tmp/.X11-unix"]
SHARED_ENV = "WINE32_SHARED"  # more folders to share, separated by ':'
# The variables passed into the root; the rest of the environment stays out.
PASSED = (
    "DISPLAY",
    "BENCH_TAG",
    "WINEPREFIX",
    "WINEARCH",
    "WINEDEBUG",
    "WINEDLLOVERRIDES",
    "WINEPATH",
    "LANG",
    "LC_ALL",
    "TZ",
    # what the probe reads of a CI job's environment
    "CI",
    "GITHUB_ACTIONS",
)
# And every variable named so: what the tests' fixture libraries read.
PASSED_PREFIXES = ("PROBE_TEST_",)


class Unavailable(Exception):
    """This machine cannot host the 32-bit Wine (and why)."""


def log(text):
    print(f"wine32: {text}", file=sys.stderr, flush=True)


def qemu_version():
    if not QEMU.exists():
        return None
    out = subprocess.run([str(QEMU), "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.(\d+)", out)
    return (int(found[1]), int(found[2])) if found else None


def handler():
    """The registered i386 handler's lines, or None."""
    entry = BINFMT / HANDLER
    return entry.read_text() if entry.exists() else None


def problem():
    """Why the 32-bit Wine cannot run now, or None when it can."""
    if os.uname().machine != "x86_64":
        return f"the machine is {os.uname().machine}, not x86_64"
    if not (BINFMT / "register").exists():
        return f"binfmt_misc is not mounted on {BINFMT}"
    version = qemu_version()
    if version is None or version < QEMU_MIN:
        return f"{QEMU} is missing or older than {QEMU_MIN[0]}.{QEMU_MIN[1]}"
    entry = handler()
    if entry is None or "enabled" not in entry.split("\n")[0]:
        return f"no i386 handler is enabled in binfmt_misc ({HANDLER})"
    if "flags: F" not in entry and not re.search(r"flags: \w*F", entry):
        return f"the i386 handler ({HANDLER}) is not registered with the F flag"
    if not READY.exists() or READY.read_text() != CONTENT:
        return f"the i386 root {ROOT} is not made"
    if not (ROOT / "usr/lib/wine/wine").exists() or not (ROOT / "usr/bin/wine").exists():
        return f"the i386 root {ROOT} is damaged"
    return None


# --- the machine's apt sources ------------------------------------------------


def mirrors(files):
    """(archive, security) for SUITE among files (tools/apt_sources.py)."""
    try:
        return apt_sources.mirrors(files, SUITE)
    except apt_sources.NoSource as error:
        raise Unavailable(str(error)) from None


def machine_mirrors():
    """mirrors() of the machine's own apt sources."""
    return mirrors(apt_sources.machine_files())


# --- set-up ------------------------------------------------------------------


def mount_binfmt():
    if (BINFMT / "register").exists():
        return
    log(f"mounting binfmt_misc on {BINFMT}")
    result = subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", str(BINFMT)], capture_output=True, text=True)
    if result.returncode != 0 or not (BINFMT / "register").exists():
        raise Unavailable(f"binfmt_misc cannot be mounted here: {result.stderr.strip() or 'no register file'}")


def install_qemu():
    version = qemu_version()
    if version is not None and version >= QEMU_MIN:
        return
    if not BACKPORTS.exists():
        archive, _ = machine_mirrors()
        log(f"adding {SUITE}-backports to apt's sources ({BACKPORTS})")
        BACKPORTS.write_text(
            f"Types: deb\nURIs: {archive}\nSuites: {SUITE}-backports\nComponents: main\n"
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
        )
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    debian_root.run("apt-get", "update", "-q", env=env)
    debian_root.run(
        "apt-get",
        "install",
        "-y",
        "-q",
        "--no-install-recommends",
        "-t",
        f"{SUITE}-backports",
        "qemu-user",
        env=env,
    )
    version = qemu_version()
    if version is None or version < QEMU_MIN:
        raise Unavailable(f"qemu-user from {SUITE}-backports gave {QEMU} version {version}")


def register_handler():
    entry = handler()
    if entry is not None:
        if f"interpreter {QEMU}" in entry and re.search(r"flags: \w*F", entry):
            if "enabled" not in entry.split("\n")[0]:
                (BINFMT / HANDLER).write_text("1")
            return
        # Someone else's (no F flag, another interpreter): replaced.
        (BINFMT / HANDLER).write_text("-1")
    # F: the interpreter is opened now, so that it is found inside the root.
    log(f"registering {QEMU} for i386 programs ({BINFMT / HANDLER})")
    (BINFMT / "register").write_text(f":{HANDLER}:M::{I386_MAGIC}:{I386_MASK}:{QEMU}:F")


def make_root():
    if READY.exists() and READY.read_text() == CONTENT and (ROOT / "usr/lib/wine/wine").exists():
        return
    READY.unlink(missing_ok=True)
    building = CACHE / "root.new"
    archive, security = machine_mirrors()
    log(f"making the i386 root in {building} from {archive} (debootstrap, then wine32 inside)")
    # Packages are installed as on a Debian 12 machine: its sources, its apt.
    debian_root.make(building, ROOT, "i386", SUITE, archive, security, PACKAGES)
    building.rename(ROOT)
    READY.write_text(CONTENT)


def setup():
    """Makes whatever is missing; raises Unavailable when the machine cannot
    host it."""
    if os.uname().machine != "x86_64":
        raise Unavailable(f"the machine is {os.uname().machine}, not x86_64")
    if os.geteuid() != 0:
        if problem() is None:
            return
        raise Unavailable("setting up needs root (sudo tools/wine32.py setup)")
    CACHE.mkdir(parents=True, exist_ok=True)
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        mount_binfmt()
        install_qemu()
        register_handler()
        make_root()
    reason = problem()
    if reason:
        raise Unavailable(reason)


# --- running -----------------------------------------------------------------


def shared_folders(extra=()):
    """The machine's folders to bind at their own paths: the source tree this
    tool belongs to, the current directory, the Wine prefix, and
    WINE32_SHARED's."""
    folders = [Path(__file__).resolve().parents[1], Path.cwd()]
    folders += [Path(os.environ["WINEPREFIX"])] if os.environ.get("WINEPREFIX") else []
    folders += [Path(p) for p in os.environ.get(SHARED_ENV, "").split(":") if p]
    folders += [Path(p) for p in extra]
    return debian_root.outermost(folders)


def command(program, args):
    """The machine's command that runs program (wine, wineserver...) with args
    in the root, in the current directory, as the caller's environment asks."""
    reason = problem()
    if reason:
        raise Unavailable(reason)
    env = ["/usr/bin/env", "-i", "HOME=/root", "PATH=/usr/local/bin:/usr/bin:/bin", "USER=root"]
    env += [f"{k}={os.environ[k]}" for k in PASSED if k in os.environ]
    env += [f"{k}={v}" for k, v in sorted(os.environ.items()) if k.startswith(PASSED_PREFIXES)]
    return debian_root.command(ROOT, SYSTEM_BINDS + [str(f) for f in shared_folders()], env + [program, *args])


def wrappers(folder):
    """Writes wine, wineserver and wineboot into folder: each runs the root's
    program of that name through this tool."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("wine", "wineserver", "wineboot"):
        path = folder / name
        path.write_text(f'#!/bin/sh\nexec /usr/bin/python3 "{Path(__file__).resolve()}" {name} "$@"\n')
        path.chmod(0o755)
    return folder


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
        if verb in ("wine", "wineserver", "wineboot"):
            os.execvp("unshare", command(verb, rest))
        print(f"wine32: unknown command {verb}", file=sys.stderr)
        return 2
    except Unavailable as error:
        log(f"this machine cannot run 32-bit Windows programs: {error}")
        return 3
    except subprocess.CalledProcessError as error:
        log(f"set-up failed: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
