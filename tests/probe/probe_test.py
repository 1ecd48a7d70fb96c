#!/usr/bin/python3
"""The probe against libraries built for it: one table of cases, one loop.

Each case lays out a library (a fixture, the sample, or a file that is no
library at all), runs the probe on it with --json, and checks its exit code
and the fields of its verdict; some cases also check lines of the text
output, and those of --help and --version what it answers instead. On
Linux the probe runs natively; on Windows probe.exe runs under Wine with no
X display, in a private prefix under --work; the 32-bit probe (windows-x86)
under the emulated 32-bit Wine of tools/wine32.py.

Each case belongs to one group (GROUPS) by what it checks, and the build
runs each group as a test of its own, probe_cases_<group>: --group runs
only that group's cases.

Exit status 0 when every case passes, or when the group has no case for
this platform (said in a note); 77 when this machine cannot run the probe
(no 32-bit Wine here).
"""

import argparse
import dataclasses
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import session  # noqa: E402  the Wine prefix and its server
from harness import (  # noqa: E402
    LOAD_FAILED,
    NO_EXPORT,
    Failure,
    become_subreaper,
    check,
    end_left_behind,
    image_table,
    left_behind,
    returned,
)
from pad_image import pad  # noqa: E402

# What the probe says the host shows.
HOST_SHOWS = "the host shows: "
HOST_MESSAGES = f"{LOAD_FAILED}, then {NO_EXPORT}"
# Guard only: a probe that outlives this has failed to contain its worker.
PROBE_S = 120
# The stack note where the system lets no process's memory be read.
MEMORY_UNREADABLE = "this system does not let the worker's memory be read (as under Wine in a user-mode emulator)"
# A GNU ld script, as Debian's libc.so is: text that the linker reads and
# no loader takes.
LD_SCRIPT = """/* GNU ld script
   Use the shared library, but some functions are only in
   the static library, so try that secondarily.  */
OUTPUT_FORMAT(elf64-x86-64)
GROUP ( /lib/x86_64-linux-gnu/libc.so.6 /usr/lib/x86_64-linux-gnu/libc_nonshared.a )
"""
LD_SCRIPT_INPUTS = "/lib/x86_64-linux-gnu/libc.so.6 and /usr/lib/x86_64-linux-gnu/libc_nonshared.a"
# The groups of cases, each run as a test of its own (--group), by what
# they check: a new case goes in the group of the behaviour it checks.
GROUPS = {
    "place": "where the library is looked for (the host's path, beside the probe or from the current directory)",
    "file": "the file itself: missing, no file, no library, damaged, a program, another machine's",
    "dependencies": "the libraries it needs: missing, of another machine, not libraries, where the loader looked",
    "symbols": "imports that its dependencies lack, and versions of them",
    "export": "libfunc resolved and called, or not found as the host looks it up: near misses, other kinds",
    "crash": "an initialiser (its own or a dependency's) refuses or crashes; a call crashes, throws, ends the "
    "process or overflows the stack; a crash after the last call; output left in stdio's buffers",
    "hang": "an initialiser or a call outlives the timeout",
    "image": "the process image the library meets (tests/fixtures/image_cases.json too), and the libraries the "
    "probe and its worker need",
    "stacks": "where a crash is told: debug information or none, and an inspector that fails or is slow",
    "channel": "lines the library writes into the probe's channel (forged steps, results and ends, lines told "
    "again and again), and what it writes to the worker's other handles",
    "command-line": "usage errors, --help and --version",
    "output": "the probe's own output out of the library's reach: its stdout, and names of control characters "
    "in the text",
    "hostcheck": "the host's check before loading: dependencies in the loader's order and to any depth, export "
    "names as the loader reads them",
    "floor": "the oldest systems a library loads on, read from its files (--floor), and a release of the table "
    "as the target (--target NAME)",
    "winfloor": "what a fresh Windows lacks that Wine has built in: the floor, --target windows-fresh and the "
    "ship list, against real loads with Wine's built-in runtimes disabled",
    "memcheck": "--memcheck: each kind of memory error and leak found with its kind, the library's innermost frame, "
    "file and line; a clean library; no Valgrind; not on Windows",
    "containment": "what the library starts, ended with its run; the probe ended by a signal from outside, and "
    "surviving the library's; a worker that ends while its child holds the channel, or makes the probe its "
    "tracer; a line longer than any the worker writes",
    "sanitize": "libraries built with a sanitizer, run under it: each memory error, leak and data race its report "
    "tells, with the library's innermost frame, file and line; a clean one",
}
# What the hostile name of a dependency becomes in the fixture needs_placeholder
# ("patched:"): a workflow command on a line of its own, a terminal's escape,
# a carriage return; as long as the name it overwrites.
PLACEHOLDER = b"placeholder-for-a-hostile-name"
HOSTILE_NAME = b"\n::error title=forged::x\x1b[2J\r".ljust(len(PLACEHOLDER), b"y")
# The same name as the text shows it.
HOSTILE_SHOWN = "\\n::error title=forged::x\\x1b[2J\\r" + "y" * (len(PLACEHOLDER) - len(HOSTILE_NAME.rstrip(b"y")))


# How far a library's size may raise the probe's peak memory.
PEAK_ABOVE_MIB = 32
# Runs a command and writes its peak resident memory (the largest of it and
# its children's, in KiB) to the file named first; ends as the command does.
MEASURE = (
    "import os, subprocess, sys\n"
    "child = subprocess.Popen(sys.argv[2:])\n"
    "_, status, usage = os.wait4(child.pid, 0)\n"
    "open(sys.argv[1], 'w').write(str(usage.ru_maxrss))\n"
    "code = os.waitstatus_to_exitcode(status)\n"
    "sys.exit(code if code >= 0 else 128 - code)\n"
)


@dataclasses.dataclass
class Case:
    name: str
    # What lies at the library's place:
    #   "sample"           the sample library (counts its calls)
    #   "host:NAME"        tests/fixtures/NAME (with whatever lies beside it)
    #   "probe:NAME"       fixtures/NAME (with whatever lies beside it)
    #   "stripped:NAME"    fixtures/NAME, its library without section headers
    #   "linked:NAME"      fixtures/NAME in a folder "real", the library a
    #                      symbolic link to it there
    #   "ld-script"        a GNU ld script
    #   "padded:NAME"      fixtures/NAME, its library made 300 MB large with a
    #                      hole before the tables the loader reads (sparse)
    #   "patched:NAME"     fixtures/NAME, PLACEHOLDER in its library's bytes
    #                      overwritten with HOSTILE_NAME
    #   "text" "empty" "truncated" "directory" "fifo" "unreadable"
    #   "macho"            a macOS build's header (Mach-O, arm64)
    #   "dangling"         a link to nothing; "loop" a link to itself
    #   "under-file"       LIBRARY leads through a file ("x.so/x.so")
    #   "long-name"        LIBRARY has a name longer than any file system takes
    #   None               nothing
    library: str | None
    code: int
    expect: dict = dataclasses.field(default_factory=dict)
    args: list = dataclasses.field(default_factory=list)
    text: list = dataclasses.field(default_factory=list)  # lines of the text output
    platforms: tuple = ("linux", "windows")  # "windows" covers windows-x86
    bits: int | None = None  # only for a probe of this many bits
    detail: list = dataclasses.field(default_factory=list)  # words its detail must hold
    # "given": LIBRARY on the command line, run from its folder.
    # "host": no LIBRARY; the probe in <root>/probe, the library in
    # <root>/dummylib, run from <root>/elsewhere/probe.
    # "hostile-folder": LIBRARY in <root>/HOSTILE_NAME, run from <root>.
    layout: str = "given"
    # A host fixture's library (tests/fixtures/NAME) copied beside it, under
    # the dependency's name; "ld-script": a GNU ld script there instead;
    # "absent": the dependency itself (fixtures/elsewhere/absent);
    # "absent-cut": its first half only, a file cut short.
    beside: str | None = None
    # The library's file name, where it is not libfunction (with the
    # platform's suffix).
    named: str | None = None
    # The worker beside the probe: "host" (the worker executable, linked like
    # the host), "none", "text" (a text file in its place), or "unstartable"
    # (a probe-worker that needs a library that is nowhere).
    worker: str = "host"
    # Run on a private X display (Linux), as the host would run.
    screen: bool = False
    # Text the probe's stderr must hold (the library's own output).
    stderr: str | None = None
    # Where: fields of the innermost frame in the library after a crash
    # ("line" a marker comment in probe_fixture.c), or a symbol that some
    # thread's library frames show at a timeout.
    frame: dict | None = None
    hung_in: str | None = None
    # The crash's frames, in order though not adjacent: each the fields of
    # a frame ("line" a marker comment in the tests/probe file that "file"
    # names; a callable a test of the value); and words that no frame's
    # name may hold (the probe's own frames).
    stack: list | None = None
    hidden: list = dataclasses.field(default_factory=list)
    # The first place the loader tried for the dependency; a system folder
    # must follow it, unless the name was a path of its own.
    searched: dict | None = None
    # A shell script in place of the inspector (Linux): one that fails.
    inspector: str | None = None
    # Run in a folder deeper than Windows' MAX_PATH (260 characters).
    deep: bool = False
    # "help" or "version": the probe answers instead of judging; run
    # without --json, its stdout checked by check_answer.
    answer: str | None = None
    # Starts of lines the text must (True) or must not (False) have.
    starting: dict = dataclasses.field(default_factory=dict)
    # Words each of the verdict's warnings must hold, one entry a warning:
    # a case without has none.
    warned: list = dataclasses.field(default_factory=list)
    # One of GROUPS: what the case checks.
    group: str | None = None
    # Run as nobody when the tests run as root (Linux), as the unreadable
    # library's case is.
    as_nobody: bool = False
    # The probe must end within this many seconds (and is ended past it).
    within: float = PROBE_S
    # Set on top of the run's environment.
    env: dict = dataclasses.field(default_factory=dict)
    # Why the case cannot run here (a locale it needs is not installed).
    skip: str | None = None
    # Sent to the probe once the library's child runs ("SIGTERM"): the probe
    # must end as that signal ends a process, code being its negative.
    signal: str | None = None
    # A "padded:" case whose peak memory (the probe's and its children's,
    # Linux) is measured: at most PEAK_ABOVE_MIB above the same library's
    # unpadded, whatever its size.
    memory: bool = False
    # Windows: DLLs that Wine has built in and a fresh Windows lacks,
    # disabled for the case (their copies in the prefix's system folder put
    # away, WINEDLLOVERRIDES native only); folders put on the prefix's PATH
    # ("probe:NAME" a fixture folder, "mingw" where the build's MinGW keeps
    # its runtime DLLs); and the reason a real load then comes to (the probe
    # without --target, which loads it as the host does; "ok" for none):
    # with it, the ship list, copied beside the library, must load.
    disable: tuple = ()
    on_path: tuple = ()
    real_load: str | None = None
    # --memcheck's findings: "errors" and "leaks", each a list of what the
    # verdict's must be in order: fields of the finding ("kind", "bytes",
    # "per_call", ...) and, for its stacks ("stack", "allocated", "freed"),
    # the marker comment of probe_fixture_memory.c at which the library's
    # innermost frame must be.
    findings: dict | None = None
    # A sanitizer build's findings, in order: each a dict with "in"
    # ("memory_errors" or "leaks"), what the finding must hold ("kind",
    # "per_call", "bytes") and its library's innermost frame ("symbol",
    # "file", "line": a "here: ..." mark of sanitize_fixture.c), and "stack"
    # the stack it is in ("stack", "allocated", "freed").
    found: list = dataclasses.field(default_factory=list)

    def __post_init__(self):
        if self.group not in GROUPS:
            raise ValueError(f"case {self.name!r}: group {self.group!r} is none of {', '.join(GROUPS)}")


def image_cases(p):
    """The libraries whose verdict depends on the process image they meet,
    from the table the end-to-end tests check the real host against: the
    probe must show what the host shows. Without a screen, the library that
    calls the toolkit crashes, and the verdict says why."""
    found = []
    for row in image_table("windows" if p.windows else "linux"):
        shows = row["host_shows"]
        code = 0 if " returned " in shows else 3
        # The toolkit is readied whatever the library uses, as the host
        # readies it before it binds any library.
        expect = {"host_shows": shows, "host_image": {"image": "host", "toolkit": "initialised", "__partial": True}}
        where = {"env": row["env"], "skip": row["skip"], "group": "image"}
        found.append(
            Case("process image: " + row["fixture"], "host:" + row["fixture"], code, expect, screen=True, **where)
        )
        if not row.get("needs_screen") and not p.windows:
            # Without a screen the host's other start-up steps are taken
            # all the same: its program name, the locale, the backend.
            expect = {"host_shows": shows, "host_image": {"image": "host", "toolkit": "no-screen", "__partial": True}}
            found.append(
                Case("process image, no screen: " + row["fixture"], "host:" + row["fixture"], code, expect, **where)
            )
        if row.get("needs_screen"):
            # The library itself, or the helper beside it, uses GTK.
            user = "libhelper.so, which libfunction.so needs," if "helper" in row["fixture"] else "libfunction.so"
            found.append(
                Case(
                    "process image, no screen: " + row["fixture"],
                    "host:" + row["fixture"],
                    5,
                    {"reason": "call-crashed", "host_image": {"toolkit": "no-screen", "__partial": True}},
                    text=[
                        f"image:   the host's ({len(p.host_libraries)} libraries linked as the host's; toolkit not "
                        f"initialised: no screen): {user} uses GTK, but no screen could be opened to initialise it"
                    ],
                    detail=[f"and {user} uses it: run the probe with a display"],
                    group="image",
                )
            )
    return found


def windows_cases(crash):
    """What the Windows loader, its runtimes and Wine do that the user would
    otherwise decode: each named (64-bit fixtures)."""
    win = {"platforms": ("windows",), "bits": 64}
    return [
        Case(
            "export forwarded to a DLL that is nowhere",
            "probe:forwarder",
            4,
            {"reason": "no-export", "dependency": "corefuncs.dll", "chain": ["libfunction.dll", "corefuncs.dll"]},
            detail=["exports libfunc as a forwarder to corefuncs.libfunc", "corefuncs.dll cannot be found"],
            text=[HOST_SHOWS + NO_EXPORT],
            **win,
            group="export",
        ),
        *(
            Case(
                f"exports {what}",
                f"probe:{fixture}",
                4,
                {"reason": "no-export", "near_misses": []},
                detail=[words],
                **win,
                group="export",
            )
            for what, fixture, words in [
                (
                    "by ordinal only",
                    "ordinals",
                    "libfunction.dll exports 2 functions by ordinal only, none by name, and the host looks libfunc up "
                    "by its name",
                ),
                ("nothing at all", "no_exports", "libfunction.dll exports nothing"),
            ]
        ),
        Case(
            "call meets a delay-loaded DLL that is nowhere",
            "probe:delay_loads",
            5,
            {
                "reason": "call-crashed",
                "exception": "0xC06D007E",
                "dependency": "absent.dll",
                "symbol": "absent_value",
                "dependencies_missing": ["absent.dll"],
            },
            detail=["absent.dll, a delay-loaded DLL, cannot be found", "its function absent_value"],
            **win,
            group="dependencies",
        ),
        Case(
            "call lets a C++ exception of Microsoft's runtime escape",
            "probe:msvc_throws",
            5,
            {"reason": "call-crashed", "exception": "0xE06D7363", "results": []},
            detail=["a C++ exception of type class fixture::refused was not caught"],
            **win,
            group="crash",
        ),
        Case(
            "call meets a function Wine has only as a stub",
            "probe:wine_stub",
            5,
            {"reason": "call-crashed", "exception": "0x80000100", "symbol": "BaseAttachCompleteThunk"},
            detail=["BaseAttachCompleteThunk of KERNEL32.dll, which Wine does not implement", "Windows has it"],
            **win,
            group="symbols",
        ),
        # The loader goes on past it, and so does the host: ok, with the
        # fault a warning.
        Case(
            "a TLS callback crashes",
            "probe:tls_crashes",
            0,
            {"outcome": "ok", "reason": None, "results": [1], "host_shows": "libfunc returned 1"},
            warned=[["a TLS callback of libfunction.dll crashed", "the loader caught it and went on", *crash.values()]],
            text=[
                "warning: a TLS callback of libfunction.dll crashed (exception 0xC0000005) while the library was being "
                "loaded; the loader caught it and went on, so the library runs without what that callback should have "
                "done"
            ],
            **win,
            group="crash",
        ),
        # Its worker lingers after the calls, and says so when done: its
        # own last line, no writing of the library's.
        Case(
            "a TLS callback crashes, then the process lingers",
            "probe:tls_crashes",
            0,
            {"outcome": "ok", "reason": None, "results": [1], "host_shows": "libfunc returned 1"},
            args=["--linger", "1"],
            detail=["lived on for 1.000 s after the last call"],
            warned=[["the loader caught it and went on"]],
            **win,
            group="crash",
        ),
        Case(
            "a TLS callback crashes, --strict",
            "probe:tls_crashes",
            7,
            {"outcome": "ok", "reason": None, "results": [1]},
            args=["--strict"],
            warned=[["a TLS callback of libfunction.dll crashed"]],
            **win,
            group="crash",
        ),
        Case(
            "MinGW's C++ runtime not beside it: a hint",
            "probe:needs_mingw_runtime",
            3,
            {
                "reason": "missing-dependency",
                "dependency": "libstdc++-6.dll",
                "hint": "libstdc++-6.dll is MinGW-w64's runtime: ship it beside the library (from the toolchain that "
                "built it), or link it in with -static-libgcc -static-libstdc++ (-static for libwinpthread-1.dll)",
            },
            **win,
            group="dependencies",
        ),
        Case(
            "a dependency's DllMain refuses",
            "probe:dependency_refuses",
            3,
            {"reason": "init-failed", "dependency": "refuses.dll"},
            detail=["the initialiser (DllMain) of refuses.dll, a DLL that libfunction.dll needs, returned FALSE"],
            **win,
            group="crash",
        ),
        # What the loader did, where its own words say less (a plain
        # LoadLibraryExW program under Wine gets the same error or module).
        Case(
            "a dependency cut short",
            "probe:missing_dependency",
            3,
            {"reason": "not-a-library", "dependency": "absent.dll", "chain": ["libfunction.dll", "absent.dll"]},
            beside="absent-cut",
            detail=[
                "libfunction.dll needs absent.dll, which the loader refused",
                "which is cut short: parts of it that the loader maps lie past the end of the file",
            ],
            **win,
            group="dependencies",
        ),
        Case(
            "a dependency is in none of the loader's folders, the 16-bit system folder among them",
            "probe:missing_dependency",
            3,
            {"reason": "missing-dependency", "dependency": "absent.dll"},
            text=[
                "          C:\\windows\\system32\\absent.dll (system folder): absent",
                "          C:\\windows\\system\\absent.dll (16-bit system folder): absent",
                "          C:\\windows\\absent.dll (Windows folder): absent",
            ],
            **win,
            group="dependencies",
        ),
        Case(
            "a DLL of Windows that this Wine lacks",
            "probe:needs_windows_dll",
            3,
            {"reason": "missing-dependency", "dependency": "bcryptprimitives.dll"},
            detail=[
                "bcryptprimitives.dll is part of Windows (in the system folder of every supported Windows",
                "missing from this Wine only: on Windows the loader finds it",
            ],
            **win,
            group="dependencies",
        ),
        Case(
            "a Node.js addon's initialiser meets a delay-loaded function that is nowhere",
            "probe:node_addon",
            5,
            {
                "reason": "init-crashed",
                "exception": "0xC06D007F",
                "dependency": "node.exe",
                "symbol": "napi_module_register",
            },
            detail=[
                "the delay-loaded DLL node.exe has no function napi_module_register; the library's initialiser "
                "called it",
                "a Node.js addon, which loads only inside Node",
            ],
            **win,
            group="crash",
        ),
        # Wine loads its own version.dll for that name, under the path of the
        # file given, whose libfunc it then lacks.
        Case(
            "a library named as one of Wine's own DLLs",
            "sample",
            4,
            # The host's image holds the system's version.dll already (its
            # DLLs need it): the loader returns that one.
            {
                "reason": "no-export",
                "loaded": "C:\\windows\\system32\\version.dll",
                "loaded_instead": "Wine's own version.dll (a name Wine keeps for its own DLL), "
                "C:\\windows\\system32\\version.dll",
            },
            named="version.dll",
            detail=["version.dll exports libfunc, but for version.dll the loader returned Wine's own version.dll"],
            **win,
            group="file",
        ),
    ]


def cases(p):
    table = case_table(p)
    if p.bits == 32:
        # Under the emulated 32-bit Wine no process's memory can be read:
        # a crash or a hang is told as on the native builds, at once, with
        # why there is no stack; where it is is checked there.
        for case in table:
            if case.frame is not None or case.stack is not None:
                case.expect = dict(case.expect, frames=[], stack_note=MEMORY_UNREADABLE)
            if case.hung_in is not None:
                case.expect = dict(case.expect, threads=[], stack_note=MEMORY_UNREADABLE)
            case.frame = case.hung_in = case.stack = None
            case.hidden = []
            case.text = [line for line in case.text if not line.startswith(("stack of", "threads when"))]
    return table


def floor_cases(p):
    """The floor of libraries that need more than older systems have, and
    their verdicts for releases of the table (tests/probe/floor_fixture.c)."""
    so = p.ext
    glibc_234 = {"library": "libc.so.6", "version": "GLIBC_2.34", "symbols": ["dlopen", "pthread_create"]}
    cv_wait = "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE"
    glibcxx_330 = {"library": "libstdc++.so.6", "version": "GLIBCXX_3.4.30", "symbols": [cv_wait]}
    from_glibc = ["Debian >= 12", "Ubuntu >= 22.04", "RHEL >= 9"]
    # fixture: (its floor's versions, releases, manylinux, unversioned, its summary line)
    floors = {
        "floor_glibc": (
            [dict(glibc_234, needed_by="libfunction" + so)],
            from_glibc,
            "manylinux_2_34",
            [],
            "loads on glibc >= 2.34: Debian >= 12, Ubuntu >= 22.04, RHEL >= 9; manylinux_2_34",
        ),
        # GCC 12's C++ library: RHEL 9 has GCC 11's, and no manylinux policy allows it.
        "floor_glibcxx": (
            [dict(glibcxx_330, needed_by="libfunction" + so)],
            ["Debian >= 12", "Ubuntu >= 22.04", "RHEL >= 10"],
            None,
            [],
            "loads on libstdc++ with GLIBCXX_3.4.30: Debian >= 12, Ubuntu >= 22.04, RHEL >= 10; "
            "no manylinux policy of the table",
        ),
        # The library it brings beside it needs the version, not itself.
        "floor_private": (
            [dict(glibc_234, needed_by="libprivate.so")],
            from_glibc,
            "manylinux_2_34",
            [],
            "loads on glibc >= 2.34: Debian >= 12, Ubuntu >= 22.04, RHEL >= 9; manylinux_2_34",
        ),
        "floor_gtk": (
            [],
            ["Debian >= 10", "Ubuntu >= 18.04", "RHEL >= 7"],
            "manylinux_2_5",
            ["libgtk-3.so.0"],
            "needs no version of the C or C++ runtime: loads on every release of the table",
        ),
    }
    table = [
        Case(
            f"{fixture}: its floor",
            f"probe:{fixture}",
            0,
            {
                "outcome": "ok",
                "floor": {
                    "__partial": True,
                    "versions": versions,
                    "releases": releases,
                    "manylinux": manylinux,
                    "unversioned": unversioned,
                },
            },
            args=["--floor"],
            text=["floor:   " + summary],
            platforms=("linux",),
            group="floor",
            # Built with the sanitizers, these fixtures take the C library's
            # GLIBC_2.2.5 too, which the plain builds do not.
            skip=(
                "built with the sanitizers, it needs GLIBC_2.2.5 of the C library too"
                if p.asan_first and fixture in ("floor_glibcxx", "floor_gtk")
                else None
            ),
        )
        for fixture, (versions, releases, manylinux, unversioned, summary) in floors.items()
    ]
    table.append(
        Case(
            "GLib and GTK functions: what the table cannot tell, said",
            "probe:floor_gtk",
            0,
            {"outcome": "ok"},
            args=["--floor"],
            text=[
                "         unversioned: libgtk-3.so.0",
                "         note: GLib and GTK mark no function by version, so whether a release's GLib or GTK has "
                "every function it takes the table cannot tell: --target ROOT checks them against that system's "
                "files",
            ],
            platforms=("linux",),
            group="floor",
        )
    )
    # The plain run reads no floor: it pays nothing for it.
    table.append(
        Case(
            "no floor unless asked",
            "probe:floor_glibc",
            0,
            {"floor": "<absent>", "target": "<absent>"},
            platforms=("linux",),
            group="floor",
        )
    )
    # fixture, target, what the target's loader says: (the version, the
    # library, the newest the release has, the chain) or None for a load.
    targets = [
        ("floor_glibc", "debian-11", ("GLIBC_2.34", "libc.so.6", "Debian 11 has up to GLIBC_2.31", None)),
        ("floor_glibc", "bullseye", ("GLIBC_2.34", "libc.so.6", "Debian 11 has up to GLIBC_2.31", None)),
        ("floor_glibc", "ubuntu-20.04", ("GLIBC_2.34", "libc.so.6", "Ubuntu 20.04 has up to GLIBC_2.31", None)),
        ("floor_glibc", "manylinux_2_28", ("GLIBC_2.34", "libc.so.6", "has up to GLIBC_2.28", None)),
        ("floor_glibc", "debian-12", None),
        ("floor_glibc", "rhel-9", None),
        ("floor_glibcxx", "debian-11", ("GLIBCXX_3.4.30", "libstdc++.so.6", "has up to GLIBCXX_3.4.28", None)),
        ("floor_glibcxx", "rhel-9", ("GLIBCXX_3.4.30", "libstdc++.so.6", "RHEL 9 has up to GLIBCXX_3.4.29", None)),
        ("floor_glibcxx", "ubuntu-22.04", None),
        (
            "floor_private",
            "debian-11",
            ("GLIBC_2.34", "libc.so.6", "needed by libprivate.so", ["libfunction" + so, "libprivate.so", "libc.so.6"]),
        ),
        ("floor_private", "debian-12", None),
        ("floor_gtk", "debian-11", None),
    ]
    # What the table leaves to the target's own files, said with the figures it has.
    unchecked = {
        "floor_gtk": "; GLib and GTK functions, which carry no version, are not checked (Debian 11 has GLib 2.66.8 "
        "and GTK 3.24.24); as run here: "
    }
    for fixture, target, lacks in targets:
        told = {"target": {"name": FLOOR_RELEASE_NAMES.get(target, target), "root": None, "from_table": True}}
        if lacks is None:
            table.append(
                Case(
                    f"{fixture} for {target}: it has every version, and the run here tells the rest",
                    f"probe:{fixture}",
                    0,
                    dict(told, outcome="ok", results=[1]),
                    args=["--target", target],
                    detail=[
                        f"on {told['target']['name']} (from the table): it has every version the library needs"
                        + unchecked.get(fixture, "; as run here: ")
                    ],
                    platforms=("linux",),
                    group="floor",
                )
            )
            continue
        version, library, words, chain = lacks
        table.append(
            Case(
                f"{fixture} for {target}: what its loader says, from the table",
                f"probe:{fixture}",
                3,
                dict(
                    told,
                    reason="unresolved-symbol",
                    loaded=None,
                    symbol_version=version,
                    dependency=library,
                    results=[],
                    **({"chain": chain} if chain else {}),
                ),
                args=["--target", target],
                detail=[
                    f"on {told['target']['name']} (from the table): version {version} of {library} not found",
                    words,
                ],
                platforms=("linux",),
                group="floor",
            )
        )
    table.append(
        Case(
            "a release the table does not hold",
            "probe:floor_glibc",
            2,
            None,
            args=["--target", "debian-99"],
            platforms=("linux",),
            group="floor",
        )
    )
    return table


# Releases given by another of their names, and the name a verdict gives them.
FLOOR_RELEASE_NAMES = {"bullseye": "debian-11"}


def case_table(p):
    newer_hint = (
        "it was built on a newer system than this one: it needs {versions}; "
        "build it on (or against) the oldest system it must run on"
    )
    so = p.ext
    crash = {"signal": "SIGSEGV"} if p.name == "linux" else {"exception": "0xC0000005"}
    overflow = {"signal": "SIGSEGV"} if p.name == "linux" else {"exception": "0xC00000FD"}
    null_write = {"fault": {"access": "write", "accessed": "0x0"}}
    detach_fault = "0xC0000005"
    if p.bits == 32:
        # Under the emulated 32-bit Wine the fault arrives without the
        # processor's trap number, and Wine names another exception
        # (0xC000001D): that the call or initialiser crashed is what holds.
        crash = overflow = null_write = {}
        detach_fault = "0xC000001D"
    return [
        *floor_cases(p),
        # The good cases.
        Case(
            "sample, three calls",
            "sample",
            0,
            {"outcome": "ok", "reason": None, "results": [1, 2, 3], "library_arch": p.arch, "probe_arch": p.arch},
            args=["--calls", "3"],
            text=returned(1, 2, 3),
            group="export",
        ),
        # A run that went well reads like a test runner's: the image the
        # library met only when asked for (here without a screen, which the
        # library does not need).
        Case(
            "sample, its text",
            "sample",
            0,
            {"outcome": "ok", "results": [1]},
            text=returned(1),
            starting={"loaded:  ": True, "ok: ": True, "image:": False},
            group="image",
        ),
        Case(
            "sample, its text with --verbose",
            "sample",
            0,
            {"outcome": "ok", "results": [1]},
            args=["--verbose"],
            starting={"image:   ": True},
            group="image",
        ),
        Case("INT_MIN", "host:result_min", 0, {"outcome": "ok", "results": [-2147483648]}, group="export"),
        Case("INT_MAX", "host:result_max", 0, {"outcome": "ok", "results": [2147483647]}, group="export"),
        Case(
            "load and resolve only",
            "sample",
            0,
            {"outcome": "ok", "results": []},
            args=["--calls", "0"],
            group="export",
        ),
        # Where the library is looked for.
        Case(
            "host's path, beside the probe's folder",
            "sample",
            0,
            {
                "outcome": "ok",
                "results": [1],
                "library": p.host_path,
                "tried": ["{root}/dummylib/libfunction" + so],
            },
            layout="host",
            text=["loaded:  {root}/dummylib/libfunction" + so + " (" + p.format + ", " + p.arch + ")"],
            group="place",
        ),
        Case(
            "host's path, nowhere",
            None,
            3,
            {
                "outcome": "not-loaded",
                "reason": "missing",
                "loaded": None,
                "tried": ["{root}/dummylib/libfunction" + so, "{root}/elsewhere/dummylib/libfunction" + so],
            },
            layout="host",
            text=[HOST_SHOWS + HOST_MESSAGES],
            group="place",
        ),
        Case(
            "host's path, from the current directory",
            "host:result_min",
            0,
            {
                "results": [-2147483648],
                "tried": ["{root}/dummylib/libfunction" + so, "{root}/elsewhere/dummylib/libfunction" + so],
            },
            layout="host-cwd",
            group="place",
        ),
        Case(
            "host's path, beside the probe before the current directory",
            "host:result_max",
            0,
            {"results": [2147483647], "tried": ["{root}/dummylib/libfunction" + so]},
            layout="host-both",
            group="place",
        ),
        Case(
            "host's path, a folder beside the probe's folder stops the search",
            "directory",
            3,
            {"reason": "not-a-file", "tried": ["{root}/dummylib/libfunction" + so]},
            layout="host-both",
            group="place",
        ),
        # The file itself.
        Case(
            "missing",
            None,
            3,
            {"reason": "missing", "tried": ["{root}/libfunction" + so], "loaded": None},
            group="file",
        ),
        Case(
            "a link to nothing",
            "dangling",
            3,
            {"reason": "missing"},
            text=[f"not-loaded (missing): {{root}}/libfunction{so} is a link to nowhere{so}, which does not exist"],
            platforms=("linux",),
            group="file",
        ),
        Case(
            "a link to itself",
            "loop",
            3,
            {"reason": "not-a-file"},
            text=[
                f"not-loaded (not-a-file): {{root}}/libfunction{so} is a loop of symbolic links "
                "that never reaches a file"
            ],
            platforms=("linux",),
            group="file",
        ),
        Case(
            "a file where a folder should be",
            "under-file",
            3,
            {"reason": "missing"},
            text=[
                f"not-loaded (missing): no file at {{root}}/libfunction{so}/libfunction{so}: "
                "a part of the path before its name is a file, not a folder"
            ],
            platforms=("linux",),
            group="file",
        ),
        Case(
            "a name too long",
            "long-name",
            3,
            {"reason": "missing"},
            text=[
                f"not-loaded (missing): {{root}}/{'x' * 300}/libfunction{so} cannot be looked up: "
                "the path, or a name in it, is longer than the system allows"
            ],
            platforms=("linux",),
            group="file",
        ),
        Case(
            "from a folder deeper than MAX_PATH",
            "sample",
            0,
            {"outcome": "ok", "results": [1]},
            deep=True,
            group="file",
        ),
        # A folder given means its library files; this one has none.
        Case("a directory", "directory", 1, None, group="file"),
        Case("a FIFO", "fifo", 3, {"reason": "not-a-file"}, platforms=("linux",), group="file"),
        Case("no read permission", "unreadable", 3, {"reason": "denied"}, platforms=("linux",), group="file"),
        Case(
            "a text file",
            "text",
            3,
            {"reason": "not-a-library", "library_arch": None},
            text=[HOST_SHOWS + HOST_MESSAGES],
            group="file",
        ),
        Case("a 0-byte file", "empty", 3, {"reason": "not-a-library"}, group="file"),
        # A macOS build shipped by mistake (a Node addon's darwin-arm64.node).
        Case(
            "a Mach-O library",
            "macho",
            3,
            {"reason": "not-a-library", "library_arch": None},
            text=[
                f"not-loaded (not-a-library): libfunction{so} is a Mach-O bundle (a plug-in library) for macOS "
                "(arm64), which only macOS loads: build it for this system"
            ],
            group="file",
        ),
        # Initial-exec thread-local data that the loader, after start-up, has
        # no room for: a plain dlopen program is refused with "cannot
        # allocate memory in static TLS block"; the file is whole.
        Case(
            "initial-exec thread-local data",
            "probe:static_tls",
            3,
            {"outcome": "not-loaded", "reason": "static-tls-full"},
            detail=["uses initial-exec thread-local storage"],
            text=[
                "hint: preload it into the host (LD_PRELOAD), so that the loader reserves its thread-local storage "
                "at start-up, or build it with -ftls-model=global-dynamic"
            ],
            platforms=("linux",),
            group="file",
        ),
        Case(
            "a GNU ld script",
            "ld-script",
            3,
            {"reason": "not-a-library"},
            text=[
                f"not-loaded (not-a-library): libfunction{so} is not a library: it is a GNU ld script, which the "
                f"linker reads but no loader does; it points the linker to {LD_SCRIPT_INPUTS}"
            ],
            group="file",
        ),
        Case(
            "a static library",
            "probe:archive",
            3,
            {"reason": "not-a-library"},
            text=[
                f"not-loaded (not-a-library): libfunction{so} is not a library: it is a static library (an ar "
                "archive), which only a linker reads: build a shared one"
            ],
            group="file",
        ),
        Case("a cut-off library", "truncated", 3, {"reason": "not-a-library", "library_arch": p.arch}, group="file"),
        # Files the loader would map as their headers say and fault on, in
        # the library or in a dependency beside it: refused before the
        # loader sees them, by the host's own check, which says why.
        Case(
            "a dependency beside it",
            "host:needs_helper",
            0,
            {"outcome": "ok", "results": [21]},
            platforms=("linux",),
            group="dependencies",
        ),
        *(
            Case(
                f"a dependency {what}",
                f"host:{fixture}",
                3,
                {
                    "reason": "not-a-library",
                    "dependency": "libhelper.so",
                    "chain": ["libfunction.so", "libhelper.so"],
                },
                text=[
                    "not-loaded (not-a-library): libfunction.so needs libhelper.so, which the loader refused: " + why,
                    HOST_SHOWS + HOST_MESSAGES,
                ],
                platforms=("linux",),
                group="dependencies",
            )
            for what, fixture, why in [
                (
                    "cut inside a loadable segment",
                    "helper_cut",
                    "the file is cut short: parts of it that the loader maps lie past its end",
                ),
                (
                    "whose DT_GNU_HASH lies outside it",
                    "helper_lying",
                    "the file is damaged: its GNU symbol hash table (DT_GNU_HASH) lies outside the file's loadable "
                    "segments",
                ),
            ]
        ),
        *(
            Case(
                f"a library whose {tag} lies outside it",
                f"host:lying_{tag[3:].lower()}",
                3,
                {"reason": "not-a-library", "library_arch": p.arch, "dependency": "<absent>"},
                text=[
                    "not-loaded (not-a-library): libfunction.so is a damaged library: the loader refused it "
                    f"(its {table} ({tag}) lies outside the file's loadable segments)"
                ],
                platforms=("linux",),
                group="file",
            )
            for table, tag in [
                ("string table", "DT_STRTAB"),
                ("dynamic symbol table", "DT_SYMTAB"),
                ("GNU symbol hash table", "DT_GNU_HASH"),
                ("table of needed versions", "DT_VERNEED"),
            ]
        ),
        Case(
            "the other bitness of x86",
            "host:" + p.other_arch,
            3,
            {"reason": "wrong-architecture", "library_arch": p.other_arch, "library_bits": p.other_bits},
            group="file",
        ),
        Case(
            "64-bit ARM",
            "probe:aarch64",
            3,
            {"reason": "wrong-architecture" if p.name == "linux" else "not-a-library", "library_arch": "aarch64"},
            group="file",
        ),
        # What the library needs.
        Case(
            "missing dependency",
            "probe:missing_dependency",
            3,
            {"reason": "missing-dependency", "dependency": p.absent, "chain": ["libfunction" + so, p.absent]},
            text=[f"not-loaded (missing-dependency): libfunction{so} needs {p.absent}, which cannot be found"],
            searched={"path": "{root}/" + p.absent, "rule": p.beside_rule, "found": "absent"},
            group="dependencies",
        ),
        # The worker's loader takes the probe's tunables: without AVX-512,
        # no glibc-hwcaps/x86-64-v4 (where the processor has it).
        Case(
            "missing dependency, the loader's levels lowered by its tunables",
            "probe:missing_dependency",
            3,
            {"reason": "missing-dependency", "dependency": p.absent},
            searched={"path": "{root}/" + p.absent, "rule": p.beside_rule, "found": "absent"},
            env={"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX512F"},
            platforms=("linux",),
            group="dependencies",
        ),
        Case(
            "dependency of another architecture",
            "probe:missing_dependency",
            3,
            {"reason": "wrong-architecture", "dependency": p.absent, "library_arch": p.arch},
            beside=p.other_arch,
            searched={
                "path": "{root}/" + p.absent,
                "rule": p.beside_rule,
                "found": f"other-architecture {p.other_bits}-bit {p.other_arch}",
            },
            group="dependencies",
        ),
        Case(
            "a GNU ld script in the dependency's place",
            "probe:missing_dependency",
            3,
            {"reason": "not-a-library", "dependency": p.absent, "chain": ["libfunction" + so, p.absent]},
            beside="ld-script",
            # The detail in words, as the text output's paths turn to Windows' own.
            detail=[
                f"libfunction{so} needs {p.absent}, which is not a library: the loader found ",
                f"{p.absent}, and it is a GNU ld script, which the linker reads but no loader does; it points the "
                f"linker to {LD_SCRIPT_INPUTS}",
            ],
            group="dependencies",
        ),
        # Why the loader passed by a folder that holds the dependency.
        Case(
            "a RUNPATH does not serve the needs of a dependency",
            "probe:runpath_not_inherited",
            3,
            {
                "reason": "missing-dependency",
                "dependency": p.absent,
                "chain": ["libfunction.so", p.middle, p.absent],
            },
            beside="absent",
            detail=[
                "which the RUNPATH of libfunction.so names, but a RUNPATH serves only the needs of the library that "
                f"carries it, not those of {p.middle}",
                "(an RPATH would serve them too)",
            ],
            searched={"path": "/lib/x86_64-linux-gnu/" + p.absent, "rule": "system folder", "found": "absent"},
            platforms=("linux",),
            group="dependencies",
        ),
        # A dependency found where the loader looks first on this processor:
        # the glibc-hwcaps subfolder for x86-64-v2 of a RUNPATH folder. What
        # it lacks is told from there, with the folders searched for it.
        Case(
            "a dependency in a glibc-hwcaps subfolder",
            "probe:hwcaps",
            3,
            {"reason": "missing-dependency", "dependency": p.absent, "chain": ["libfunction.so", p.middle, p.absent]},
            detail=[f"libfunction.so needs {p.middle}, which needs {p.absent}, which cannot be found"],
            searched={
                "path": "{root}/glibc-hwcaps/x86-64-v2/" + p.absent,
                "rule": "RUNPATH of libmiddle.so, $ORIGIN",
                "found": "absent",
            },
            platforms=("linux",),
            skip=(
                None
                if p.name != "linux" or "glibc-hwcaps/x86-64-v2" in loader_hwcaps_subfolders()
                else "this machine's loader tries no glibc-hwcaps/x86-64-v2 subfolder"
            ),
            group="dependencies",
        ),
        # The loader's order: breadth first, a name searched once. libmiddle.so
        # (no search path) and libfunction.so (RUNPATH $ORIGIN) both need
        # libabsent.so.1; the loader looks for it first for libfunction.so.
        Case(
            "a dependency missing for two is told as the loader first missed it",
            "probe:load_order",
            3,
            {"reason": "missing-dependency", "dependency": p.absent, "chain": ["libfunction.so", p.absent]},
            detail=["libfunction.so needs " + p.absent + ", which cannot be found"],
            searched={
                "path": "{root}/" + p.absent,
                "rule": "RUNPATH of libfunction.so, $ORIGIN",
                "found": "absent",
            },
            platforms=("linux",),
            group="hostcheck",
        ),
        Case(
            "a cut copy of a dependency where the loader does not look",
            "host:order_unreached",
            0,
            {"outcome": "ok", "results": [43]},
            platforms=("linux",),
            group="hostcheck",
        ),
        *(
            Case(
                f"a cut dependency the loader maps: {what}",
                f"host:{fixture}",
                3,
                {"reason": "not-a-library", "dependency": "libhelper.so", "chain": chain},
                detail=["the file is cut short"],
                platforms=("linux",),
                group="hostcheck",
            )
            for what, fixture, chain in [
                ("a whole copy where the loader looks later", "order_mapped", ["libfunction.so", "libhelper.so"]),
                (
                    "the end of a chain 70 deep",
                    "chain_cut",
                    ["libfunction.so", *(f"libchain{i}.so" for i in range(1, 70)), "libhelper.so"],
                ),
            ]
        ),
        # Export tables as the Windows host's check reads them in memory
        # (tests/fixtures/damage_pe.py): a name ended by the loader's zeros
        # at the image's end is found; tables the loader maps unreadable
        # are not looked up, and the probe says the file has libfunc.
        Case(
            "the last export name ends at the image's end, in the loader's zeros",
            "host:name_unterminated",
            0,
            {"outcome": "ok", "results": [6]},
            platforms=("windows",),
            group="hostcheck",
        ),
        *(
            Case(
                f"{what} in a section mapped without read access",
                f"host:{fixture}",
                4,
                {"reason": "no-export"},
                detail=[
                    "libfunction.dll exports libfunc in its file, but the host does not look it up",
                    f"{table} lies in a section that the loader maps without read access",
                ],
                platforms=("windows",),
                group="hostcheck",
            )
            for what, fixture, table in [
                ("export names", "names_unreadable", "the name of an export"),
                ("the export table", "edata_unreadable", "its export table"),
            ]
        ),
        Case(
            "$ORIGIN is the folder of the link, not of its target",
            "linked:missing_dependency",
            3,
            {"reason": "missing-dependency", "dependency": p.absent},
            beside="absent",
            detail=[
                "which leads through a symbolic link to",
                "takes $ORIGIN from the folder of the path it opened",
            ],
            searched={
                "path": "{root}/" + p.absent,
                "rule": "RUNPATH of libfunction.so, $ORIGIN",
                "found": "absent",
            },
            platforms=("linux",),
            group="dependencies",
        ),
        Case(
            "a needed name with a slash is not searched for",
            "probe:slash_name",
            3,
            {"reason": "missing-dependency", "dependency": "deps/" + p.absent},
            detail=[
                "the name holds a slash, so the loader does not search for it: it opens it as a path from the "
                "current directory"
            ],
            searched={"path": "{root}/deps/" + p.absent, "rule": "its own path", "found": "absent"},
            platforms=("linux",),
            group="dependencies",
        ),
        Case(
            "missing dependency of a dependency, without section headers",
            "stripped:missing_dependency_deep",
            3,
            {
                "reason": "missing-dependency",
                "dependency": p.absent,
                "chain": ["libfunction" + so, p.middle, p.absent],
            },
            platforms=("linux",),
            group="dependencies",
        ),
        Case(
            "missing dependency of a dependency",
            "probe:missing_dependency_deep",
            3,
            {
                "reason": "missing-dependency",
                "dependency": p.absent,
                "chain": ["libfunction" + so, p.middle, p.absent],
                "dependencies_missing": [p.absent],
            },
            group="dependencies",
        ),
        # Size changes nothing: the readers read the ranges they need.
        Case(
            "missing dependency of a dependency, a 300 MB library",
            "padded:missing_dependency_deep",
            3,
            {
                "reason": "missing-dependency",
                "dependency": p.absent,
                "chain": ["libfunction" + so, p.middle, p.absent],
                "dependencies_missing": [p.absent],
                "format": p.format,
            },
            group="dependencies",
        ),
        # Like ldd -r: every missing file (depth first), and the chain of the
        # one the loader meets first: the library's own gone before middle's
        # absent (Linux's loader goes breadth first; the import table lists
        # gone.dll first, DT_NEEDED libmiddle.so).
        Case(
            "two missing dependencies, one of them deeper",
            "probe:missing_many",
            3,
            {
                "reason": "missing-dependency",
                "dependency": p.gone,
                "chain": ["libfunction" + so, p.gone],
                "dependencies_missing": [p.gone, p.absent] if p.windows else [p.absent, p.gone],
            },
            searched={"path": "{root}/" + p.gone, "rule": p.beside_rule, "found": "absent"},
            group="dependencies",
        ),
        Case(
            "import that the dependency does not export",
            "probe:missing_symbol",
            3,
            {"reason": "unresolved-symbol", "symbol": "helper_gone"},
            group="symbols",
        ),
        Case(
            "symbol that nothing defines",
            "host:init_fails",
            3,
            {
                "reason": "unresolved-symbol",
                "symbol": "fixture_symbol_nobody_defines",
                "symbols_unresolved": ["fixture_symbol_nobody_defines"],
                "hint": "<absent>",
            },
            platforms=("linux",),
            group="symbols",
        ),
        Case(
            "two imports that the dependency does not export",
            "probe:missing_symbols",
            3,
            {"reason": "unresolved-symbol", "symbols_unresolved": ["helper_gone", "helper_gone_too"]},
            group="symbols",
        ),
        # Versions of a library that the one loaded lacks: each symbol that
        # needs one named, the oldest version missing told (GLIBC_2.99 before
        # GLIBC_2.100) with its symbol (GLIBCXX_3.4.99 has both), and the
        # newest the loaded library has.
        *(
            Case(
                f"needs a version of {soname} this system lacks",
                f"probe:newer_{runtime}",
                3,
                {
                    "reason": "unresolved-symbol",
                    "symbol_version": version,
                    **({"symbol": first} if runtime == "glibc" else {}),
                    "symbols_unresolved": ["newer_runtime_call", "newer_runtime_later"],
                    "dependency": soname,
                    "hint": newer_hint.format(versions=versions),
                },
                detail=[
                    f"needs version{plural} {version}",
                    f"of {soname} (for {first}",
                    f": its newest is {family}",
                ],
                text=[
                    HOST_SHOWS + HOST_MESSAGES,
                    "hint: " + newer_hint.format(versions=versions),
                ],
                platforms=("linux",),
                group="symbols",
            )
            # The hint names every version missing, each with its symbols.
            for runtime, soname, version, plural, family, first, versions in [
                (
                    "glibc",
                    "libc.so.6",
                    "GLIBC_2.99",
                    "s",
                    "GLIBC_2.",
                    "newer_runtime_call",
                    "GLIBC_2.99 (for newer_runtime_call) and GLIBC_2.100 (for newer_runtime_later), which this "
                    "system's libc.so.6 lacks",
                ),
                # Either symbol first: the order of the symbol table.
                (
                    "glibcxx",
                    "libstdc++.so.6",
                    "GLIBCXX_3.4.99",
                    "",
                    "GLIBCXX_3.4.",
                    "newer_runtime_",
                    "GLIBCXX_3.4.99 (for newer_runtime_call and newer_runtime_later), which this system's "
                    "libstdc++.so.6 lacks",
                ),
            ]
        ),
        # Versions missing from two libraries: the loader names the first
        # (GLIBC_2.99); "ldd -r" both, and so must the verdict.
        Case(
            "needs versions of two libraries this system lacks",
            "probe:newer_both",
            3,
            {
                "reason": "unresolved-symbol",
                "symbol_version": "GLIBC_2.99",
                "symbols_unresolved": ["newer_cxx_call", "newer_runtime_call"],
                "dependency": "libc.so.6",
                "hint": newer_hint.format(
                    versions="GLIBC_2.99 (for newer_runtime_call), which this system's libc.so.6 lacks, and "
                    "GLIBCXX_3.4.99 (for newer_cxx_call), which its libstdc++.so.6 lacks"
                ),
            },
            detail=[
                "needs version GLIBC_2.99 of libc.so.6 (for newer_runtime_call)",
                "; it needs version GLIBCXX_3.4.99 of libstdc++.so.6 too (for newer_cxx_call)",
                "its newest is GLIBCXX_3.4.",
            ],
            platforms=("linux",),
            group="symbols",
        ),
        # A Node.js addon built on a newer system: the loader stops at the
        # version; "ldd -r" lists the napi_ function too, which only node
        # gives.
        Case(
            "a Node.js addon that needs a newer C library",
            "probe:node_addon",
            3,
            {
                "reason": "unresolved-symbol",
                "symbol_version": "GLIBC_2.99",
                "symbols_unresolved": ["napi_create_object", "newer_runtime_call"],
                "hint": "a Node.js addon: it loads only inside Node, whose program gives it the napi_ functions; "
                "and it needs GLIBC_2.99 (for newer_runtime_call), which this system's libc.so.6 lacks: it was built "
                "on a newer system than this one",
            },
            platforms=("linux",),
            group="symbols",
        ),
        # A C++ symbol no library gives: named as its source names it.
        Case(
            "an unresolved C++ symbol",
            "probe:missing_cxx_symbol",
            3,
            {
                "reason": "unresolved-symbol",
                "symbol": "_ZN6helper5countEv",
                "symbols_unresolved": ["_ZN6helper5countEv"],
            },
            detail=["needs the symbol helper::count() (_ZN6helper5countEv), which none of the libraries"],
            platforms=("linux",),
            group="symbols",
        ),
        # A C++ DLL linked as MinGW links it by default, its runtime DLLs not
        # shipped: both named.
        Case(
            "a MinGW C++ DLL without its runtime DLLs",
            "probe:cxx_runtime",
            3,
            {
                "reason": "missing-dependency",
                "dependency": "libgcc_s_seh-1.dll",
                "dependencies_missing": ["libgcc_s_seh-1.dll", "libstdc++-6.dll"],
            },
            platforms=("windows",),
            bits=64,
            group="dependencies",
        ),
        # The host's own zlib, loaded before the library, lacks the version
        # that the newer libz.so.1 beside it defines.
        Case(
            "a newer libz.so.1 beside it, the host's loaded first",
            "host:newer_zlib",
            3,
            {
                "reason": "unresolved-symbol",
                "symbol": "zlibVersion",
                "symbol_version": "ZLIB_1.3.2",
                "symbols_unresolved": ["zlibVersion"],
                "dependency": "libz.so.1",
                "hint": "<absent>",
            },
            detail=["needs version ZLIB_1.3.2 of libz.so.1", "its newest is ZLIB_1."],
            platforms=("linux",),
            group="symbols",
        ),
        # A library built with AddressSanitizer ends the process it is loaded
        # into unless its runtime came first: the probe preloads it, and the
        # library runs under its sanitizer.
        Case(
            "built with AddressSanitizer",
            "probe:asan",
            0,
            {"results": [1], "checker": "asan", "memory_errors": [], "leaks": [], "hint": "<absent>"},
            detail=["(ran under AddressSanitizer: no finding)"],
            platforms=("linux",),
            group="dependencies",
        ),
        # A program under a library's name: refused on Linux; on Windows
        # loaded and called, as the host does, but named for what it is.
        Case(
            "a program under the DLL's name",
            "host:program",
            0,
            {"results": [7], "format": "PE executable", "host_shows": "libfunc returned 7"},
            detail=["is a program", "build it as a DLL"],
            platforms=("windows",),
            group="file",
        ),
        Case(
            "a position-independent executable",
            "host:program",
            3,
            {
                "reason": "not-a-library",
                "format": "ELF position-independent executable",
                "host_shows": HOST_MESSAGES,
            },
            detail=["is a program", "not a library", "build it as a shared library"],
            platforms=("linux",),
            group="file",
        ),
        # Its initialiser.
        Case(
            "initialiser refuses",
            "host:init_fails",
            3,
            {"reason": "init-failed", "dependency": "<absent>"},
            platforms=("windows",),
            detail=["the initialiser (DllMain) of libfunction.dll itself returned FALSE"],
            group="crash",
        ),
        Case(
            "initialiser crashes",
            "probe:init_crashes",
            5,
            {"outcome": "crashed", "reason": "init-crashed", **crash, **null_write},
            frame={"module": "libfunction" + so},
            group="crash",
        ),
        Case(
            "initialiser hangs",
            "probe:init_hangs",
            6,
            {"outcome": "timeout", "reason": "init-timeout", "loaded": None},
            args=["--timeout", "1"],
            hung_in="initialise" if p.name == "linux" else "",
            group="hang",
        ),
        # The export.
        Case(
            "export in another case",
            "host:wrong_case",
            4,
            {"outcome": "no-export", "reason": "no-export", "near_misses": sorted(["LibFunc", "LIBFUNC"])},
            text=[HOST_SHOWS + NO_EXPORT],
            group="export",
        ),
        Case(
            "decorated, underscored and mangled exports",
            "probe:near_misses",
            4,
            {"reason": "no-export", "near_misses": sorted(["_libfunc", "_Z7libfuncv"] + p.decorated)},
            group="export",
        ),
        # 32 bits: the stdcall decoration left on the export, and a cdecl
        # libfunc, which takes no arguments and so leaves the stack as a
        # stdcall one would.
        Case(
            "stdcall export left decorated (libfunc@0)",
            "host:decorated",
            4,
            {"reason": "no-export", "near_misses": ["libfunc@0"]},
            text=["the host shows: routine libfunc not found in dll"],
            bits=32,
            detail=["libfunc@0", ".def file", "-Wl,--kill-at"],
            group="export",
        ),
        Case(
            "stdcall export decorated as Microsoft's tools do (_libfunc@0)",
            "host:decorated_underscore",
            4,
            {"reason": "no-export", "near_misses": ["_libfunc@0"]},
            bits=32,
            detail=["_libfunc@0", ".def file", "-Wl,--kill-at"],
            group="export",
        ),
        Case(
            "cdecl libfunc",
            "host:cdecl",
            0,
            {"outcome": "ok", "results": [13, 13]},
            args=["--calls", "2"],
            bits=32,
            group="export",
        ),
        Case(
            "another export asked for",
            "sample",
            4,
            {"reason": "no-export", "near_misses": []},
            args=["--export", "LibFunc2"],
            group="export",
        ),
        Case(
            "export is a variable",
            "probe:data_export",
            4,
            {"outcome": "no-export", "reason": "not-a-function"},
            group="export",
        ),
        # Data the host's lookup finds: it says nothing at start, and the
        # first click calls into the data (a plain dlopen/dlsym program
        # that calls it dies of SIGSEGV); a table in the code's segment
        # (-z noseparate-code) is data by its symbol's type, calls or none.
        *(
            Case(
                f"export is data, {name}, {calls} calls",
                f"probe:{folder}",
                4,
                {
                    "outcome": "no-export",
                    "reason": "not-a-function",
                    "host_shows": "no message at start-up, then nothing for the first click: it ends calling "
                    "libfunc, which is data, not a function",
                },
                args=["--calls", calls],
                platforms=platforms,
                group="export",
            )
            for name, folder, platforms in (
                ("a variable", "data_export", ("linux", "windows")),
                ("a table in the code's segment", "table_export", ("linux",)),
            )
            for calls in ("0", "1")
        ),
        # A thread-local export: exported (nm -D shows it, type TLS), but the
        # host's lookup takes only addresses within the library's file and
        # passes it over, saying it is not found.
        Case(
            "export is thread-local data",
            "probe:tls_export",
            4,
            {"outcome": "no-export", "reason": "not-a-function", "host_shows": NO_EXPORT},
            detail=["is exported as thread-local data"],
            platforms=("linux",),
            group="export",
        ),
        Case(
            "export hidden",
            "probe:hidden",
            4,
            {"reason": "no-export", "near_misses": []},
            detail=["it defines libfunc, but as a local symbol: built with hidden visibility"],
            platforms=("linux",),
            group="export",
        ),
        # Size changes nothing: without the export, the full symbol table is
        # read where it lies, past 300 MB, and the memory is the same.
        Case(
            "export hidden, a 300 MB library",
            "padded:hidden",
            4,
            {"reason": "no-export", "near_misses": []},
            detail=["it defines libfunc, but as a local symbol: built with hidden visibility"],
            platforms=("linux",),
            memory=True,
            group="export",
        ),
        Case(
            "decorated, underscored and mangled exports, a 300 MB library",
            "padded:near_misses",
            4,
            {"reason": "no-export", "near_misses": sorted(["_libfunc", "_Z7libfuncv"] + p.decorated)},
            memory=not p.windows,
            group="export",
        ),
        # The call.
        Case(
            "call crashes",
            "probe:call_crashes",
            5,
            {"outcome": "crashed", "reason": "call-crashed", "results": [1], **crash, **null_write},
            args=["--calls", "3"],
            frame={"symbol": "libfunc", "module": "libfunction" + so},
            text=["stack of the crashing thread (innermost first; => marks the library's own frames):"],
            group="crash",
        ),
        # The same crash, with debug information and stripped: libfunc named
        # in both, file and line where there is debug information.
        Case(
            "call crashes, debug information",
            "probe:call_crashes_debug",
            5,
            {"reason": "call-crashed", **null_write},
            args=["--calls", "2"],
            frame={"symbol": "libfunc", "file": "probe_fixture.c", "line": "the fault"},
            bits=64,
            group="stacks",
        ),
        Case(
            "call crashes, stripped",
            "probe:call_crashes_stripped",
            5,
            {"reason": "call-crashed", **null_write},
            args=["--calls", "2"],
            frame={"symbol": "libfunc", "file": None, "line": None},
            bits=64,
            group="stacks",
        ),
        # A function the library does not export, built with plain -g: named
        # from the symbol table (MinGW's COFF one, whatever its DWARF), at
        # its file and line (MinGW's DWARF 5, which no DbgHelp reads).
        Case(
            "call crashes in a function not exported",
            "probe:crashes_inside",
            5,
            {"reason": "call-crashed", **null_write},
            frame={"symbol": "crash_inside", "file": "probe_fixture.c", "line": "the inner fault"},
            bits=64,
            group="stacks",
        ),
        # An inspector that fails costs the stack, never the verdict.
        Case(
            "call crashes, the inspector crashes",
            "probe:call_crashes",
            5,
            {
                "reason": "call-crashed",
                "frames": [],
                "stack_note": "the inspector failed (ended by signal 11)",
                **crash,
            },
            args=["--calls", "2"],
            platforms=("linux",),
            inspector="kill -SEGV $$",
            group="stacks",
        ),
        Case(
            "call crashes, the inspector talks nonsense",
            "probe:call_crashes",
            5,
            {"reason": "call-crashed", "frames": [], **crash},
            args=["--calls", "2"],
            platforms=("linux",),
            inspector="head -c 200000 /dev/urandom; echo 'thread zz'; echo 'frame 1 2'",
            group="stacks",
        ),
        Case(
            "call lets a C++ exception escape",
            "probe:call_throws",
            5,
            {"reason": "call-crashed", "results": []},
            frame={"symbol": "libfunc"},
            platforms=("linux",),
            text=[
                "crashed (call-crashed): call 1 of libfunc crashed (SIGABRT):"
                " a C++ exception of type fixture::refused thrown in libfunc was not caught"
            ],
            hidden=["TellUncaughtThrow"],
            group="crash",
        ),
        # The C++ library's exception, from code inlined into libfunc: the
        # inlined frames as addr2line -i tells them, then libfunc at the
        # line that called them; the worker's handler is not the host's.
        Case(
            "call lets an exception escape from inlined code",
            "probe:out_of_range",
            5,
            {"reason": "call-crashed", "results": []},
            stack=[
                {"library": True, "inlined": True, "file": "stl_vector.h"},
                {"library": True, "inlined": True, "demangled": lambda name: "::at(" in name},
                {
                    "symbol": "libfunc",
                    "library": True,
                    "inlined": False,
                    "file": "probe_fixture_throws.cpp",
                    "line": "// out of range",
                },
            ],
            hidden=["TellUncaughtThrow"],
            platforms=("linux",),
            detail=["a C++ exception of type std::out_of_range"],
            group="stacks",
        ),
        # A jump into data: the address is in the stack, no module's.
        Case(
            "call jumps into its stack",
            "probe:calls_data",
            5,
            {"reason": "call-crashed", **crash, "fault": {"access": "execute", "stack_overflow": False}},
            stack=[{"module": None, "offset": None, "mapping": "[stack]"}],
            platforms=("linux",),
            group="stacks",
        ),
        Case(
            "call lets a C++ exception escape (Windows)",
            "probe:call_throws",
            5,
            {"reason": "call-crashed", "results": [], "exit_status": 3},
            frame={"module": "libfunction.dll"},
            platforms=("windows",),
            bits=64,
            detail=["a C++ exception of type fixture::refused was not caught"],
            group="crash",
        ),
        # What the Windows loader and runtimes name in their own terms.
        *windows_cases(crash),
        Case(
            "call ends the process",
            "probe:call_exits",
            5,
            {"outcome": "crashed", "reason": "call-crashed", "results": [1], "exit_status": 3},
            args=["--calls", "3"],
            group="crash",
        ),
        Case(
            "call outlives the timeout",
            "probe:call_sleeps",
            6,
            {"outcome": "timeout", "reason": "call-timeout", "results": []},
            args=["--timeout", "1"],
            hung_in="libfunc",
            text=["threads when the probe ended it (innermost first; => marks the library's own frames):"],
            group="hang",
        ),
        Case(
            "call spins for ever",
            "probe:call_spins",
            6,
            {"reason": "call-timeout"},
            args=["--timeout", "1"],
            hung_in="libfunc",
            group="hang",
        ),
        Case(
            "call waits to read",
            "probe:call_reads",
            6,
            {"reason": "call-timeout"},
            args=["--timeout", "1"],
            hung_in="libfunc",
            group="hang",
        ),
        # The channel: the library's own lines are the library's doing, never
        # a step, a result or a deadline set back; the worker's other
        # handles lead to stderr, never into the report.
        *(
            Case(
                f"the library writes {what}",
                f"probe:channel_{fixture}",
                5,
                {"outcome": "crashed", "reason": "channel-forged", "results": []},
                args=["--timeout", "3"],
                detail=["the library wrote into the probe's channel: a line without the run's token: " + seen],
                group="channel",
            )
            for what, fixture, seen in [
                ("'call 1' every 0.3 s, in a call that never returns", "call_lines", '"call 1"'),
                ("a fault line every 2 s, in a call that never returns", "fault_lines", '"fault b 1 1000 - - 0 0"'),
                ("a whole run from its initialiser, never called", "init_forges", '"loaded"'),
                ("that it returned 42 and is done, then crashes", "forges_then_crashes", '"result 1 42"'),
                ("that it returned 42 and is done, then exits", "forges_then_exits", '"result 1 42"'),
                ("that it returned 42 and is done, then hangs", "forges_then_hangs", '"result 1 42"'),
                ("that it returned 42 and is done, then returns 1", "forges_then_returns", '"result 1 42"'),
            ]
        ),
        # One that reads the token from the worker's memory seals its lines
        # as the worker does: they still set no deadline back.
        Case(
            "the library tells 'call 1' every 0.3 s sealed as the worker's, in a call that never returns",
            "probe:channel_sealed_calls",
            6,
            {"outcome": "timeout", "reason": "call-timeout", "results": []},
            args=["--timeout", "3"],
            hung_in="libfunc",
            group="channel",
        ),
        Case(
            "the library ends the probe with exit code 0 (TerminateProcess), taking the right to first",
            "probe:channel_ends_parent",
            0,
            {"outcome": "ok", "reason": None, "results": [1]},
            platforms=("windows",),
            group="channel",
        ),
        Case(
            "the library writes to its stdout, stderr and every other handle",
            "probe:channel_handles",
            0,
            {"outcome": "ok", "reason": None, "results": [1]},
            stderr="written by the library",
            group="channel",
        ),
        # The process image: the host's, or the probe's own where the worker
        # is missing or cannot start, said plainly.
        Case(
            "the host's image",
            "host:common_controls" if p.windows else "sample",
            0,
            {
                "host_image": {
                    "image": "host",
                    "libraries": p.host_libraries,
                    "note": None,
                    "toolkit": "initialised",
                    "__partial": True,
                }
            },
            screen=True,
            group="image",
        ),
        # Without a screen GTK is not readied, but what needs none of the
        # host's start-up is done, and said; the text tells it only where
        # the library uses GTK ("sample, its text").
        Case(
            "the host's image without a screen",
            "sample",
            0,
            {
                "host_image": {
                    "image": "host",
                    "libraries": p.host_libraries,
                    "note": "no screen could be opened to initialise GTK; the host's start-up steps that need none "
                    "were taken (its program name, the locale from the environment, the X11 backend)",
                    "toolkit": "no-screen",
                    "__partial": True,
                }
            },
            platforms=("linux",),
            group="image",
        ),
        Case(
            "no worker: a window-system library meets no manifest",
            "host:common_controls",
            0,
            {"results": [0], "host_image": {"image": "bare", "__partial": True}},
            worker="none",
            platforms=("windows",),
            group="image",
        ),
        Case(
            "no window-system DLL imported: the host's image all the same",
            "sample",
            0,
            {
                "results": [1],
                "host_image": {"image": "host", "toolkit": "initialised", "note": None, "__partial": True},
            },
            platforms=("windows",),
            group="image",
        ),
        Case(
            "no worker beside the probe: the bare image",
            "sample",
            0,
            {
                "results": [1],
                "host_image": {
                    "image": "bare",
                    "toolkit": "none",
                    "note": "there is no probe-worker beside the probe",
                    "__partial": True,
                },
            },
            worker="none",
            text=[
                "image:   bare (the probe's own, without the host's libraries): there is no probe-worker beside "
                "the probe"
            ],
            group="image",
        ),
        Case(
            "the host's libraries not installed: the bare image",
            "sample",
            0,
            {
                "results": [1],
                "host_image": {
                    "image": "bare",
                    "toolkit": "none",
                    "__partial": True,
                    "note": "the host's libraries are not installed here (probe-worker needs "
                    "libabsent.so.1, which is not found)",
                },
            },
            worker="unstartable",
            platforms=("linux",),
            group="image",
        ),
        Case(
            "a worker that is no program: the bare image",
            "host:common_controls",
            0,
            {
                "results": [0],
                "host_image": {
                    "image": "bare",
                    "note": "probe-worker.exe cannot be started: cannot start a worker process (error 193)",
                    "__partial": True,
                },
            },
            worker="text",
            platforms=("windows",),
            group="image",
        ),
        # After the last call.
        Case(
            "a crash after the last call, while lingering",
            "probe:crashes_later",
            5,
            {"outcome": "crashed", "reason": "crashed-after-call", "results": [1], **crash},
            args=["--linger", "2"],
            group="crash",
        ),
        # The worker's lingering ends while a slow inspector reads the
        # faulted thread: the fault, not the lingering's end, is the verdict.
        Case(
            "a crash after the last call, while lingering, inspected slowly",
            "probe:crashes_later",
            5,
            {"outcome": "crashed", "reason": "crashed-after-call", "results": [1], "frames": [], **crash},
            args=["--linger", "1"],
            platforms=("linux",),
            inspector="sleep 2",
            group="stacks",
        ),
        # The worker ends as the host does, the library loaded: its clean-up
        # at exit runs, and how the process ends is the verdict. A plain
        # program that loads and calls these ends with 139, 3, never, 0.
        Case(
            "a destructor faults at the process's exit",
            "probe:exit_crashes",
            5,
            {
                "outcome": "crashed",
                "reason": "crashed-at-exit",
                "results": [1],
                "host_shows": "libfunc returned 1; when its window is closed, it crashes as it ends (SIGSEGV, exit "
                "status 139 in a shell)",
                **crash,
                **null_write,
            },
            detail=["every call of libfunc returned, then the library's clean-up at the process's exit"],
            frame={"symbol": "clean_up"},
            platforms=("linux",),
            group="crash",
        ),
        Case(
            "an atexit handler ends the process with status 3",
            "probe:atexit_exits",
            5,
            {
                "outcome": "crashed",
                "reason": "crashed-at-exit",
                "results": [1],
                "exit_status": 3,
                "host_shows": "libfunc returned 1; when its window is closed, it ends with exit status 3, not 0",
            },
            group="crash",
        ),
        # Wine's loader goes on past a DllMain that faults at the process's
        # detach, and a plain program ends with status 0: so does the host,
        # and the fault is a warning. The same on 32 bits, where the
        # emulated Wine names the fault 0xC000001D.
        Case(
            "a DllMain faults at the process's detach, which the loader goes on past",
            "probe:exit_crashes",
            0,
            {"outcome": "ok", "reason": None, "results": [1], "host_shows": "libfunc returned 1"},
            warned=[["at its exit", "DLL_PROCESS_DETACH", "went on past it", *crash.values()]],
            text=[
                f"warning: the process faulted (exception {detach_fault}) at its exit, in the library's clean-up (its "
                "DllMain at DLL_PROCESS_DETACH, a TLS callback, a destructor or an atexit handler), and went on past "
                "it: the fault was caught, and the process ended with status 0, as the host's does when its window is "
                "closed"
            ],
            platforms=("windows",),
            group="crash",
        ),
        Case(
            "a destructor faults at the process's exit, after lingering",
            "probe:exit_crashes",
            5,
            {"reason": "crashed-at-exit", "results": [1], **crash},
            args=["--linger", "0.2"],
            platforms=("linux",),
            group="crash",
        ),
        # A plain program's exit does not wait for its threads.
        Case(
            "a thread still running at the process's exit",
            "probe:thread_runs",
            0,
            {"outcome": "ok", "reason": None, "results": [1]},
            group="crash",
        ),
        Case(
            "a destructor never returns at the process's exit",
            "probe:exit_hangs",
            6,
            {
                "outcome": "timeout",
                "reason": "exit-timeout",
                "results": [1],
                "host_shows": "libfunc returned 1; when its window is closed, it does not end: its process hangs at "
                "exit",
            },
            args=["--timeout", "1"],
            hung_in="clean_up" if p.name == "linux" else "",
            group="hang",
        ),
        # Not in a sanitized build: its exit (the leak check) may outlast
        # the thread's 300 ms, and the crash then comes at the exit, as it
        # would in a sanitized host.
        *(
            []
            if p.asan_first
            else [
                Case(
                    "a crash after the last call, not waited for",
                    "probe:crashes_later",
                    0,
                    {"outcome": "ok", "results": [1]},
                    args=["--linger", "0"],
                    group="crash",
                )
            ]
        ),
        Case(
            "lingering, nothing happens",
            "sample",
            0,
            {
                "outcome": "ok",
                "results": [1],
                "detail": "loaded, resolved libfunc and called it 1 time, and the "
                "process lived on for 0.500 s after the last call"
                # A sanitized build's sample is built with the sanitizers too.
                + (" (ran under AddressSanitizer: no finding)" if p.asan_first else ""),
            },
            args=["--linger", "0.5"],
            group="crash",
        ),
        Case("linger, not a number", "sample", 2, None, args=["--linger", "soon"], group="command-line"),
        # The library's output, left in stdio's buffers.
        Case(
            "unflushed output",
            "probe:prints",
            0,
            {"results": [1]},
            stderr="printed by libfunc, not flushed",
            group="crash",
        ),
        Case(
            "unflushed output, then a crash",
            "probe:prints_crashes",
            5,
            {"reason": "call-crashed", **crash},
            stderr="printed by libfunc, not flushed",
            group="crash",
        ),
        # The stack overflows.
        Case(
            "call overflows the stack",
            "probe:overflows",
            5,
            {"outcome": "crashed", "reason": "call-crashed", **overflow},
            group="crash",
        ),
        # Small frames: the worker's own handler must still run, and the
        # frame that recurses is told once, with its count. Under Wine 8 only
        # the first (vectored) handler runs: past it the thread is ended
        # untold, and a plain program ends with status 0.
        Case(
            "call overflows the stack, small frames",
            "probe:deep_fault",
            5,
            {"outcome": "crashed", "reason": "call-crashed", **overflow, "fault": {"stack_overflow": True}},
            stack=(
                [
                    {"symbol": "deep_fault", "library": True, "repeated": lambda n: n > 1000},
                    {"symbol": "libfunc", "library": True, "repeated": 1},
                ]
                if p.name == "linux"
                # Wine's DbgHelp walks a few dozen frames a second: the walk
                # stops at its time, short of libfunc.
                else [{"symbol": "deep_fault", "library": True, "repeated": lambda n: n > 50}]
            ),
            detail=["it overflowed the stack"],
            group="stacks",
        ),
        # The command line.
        Case("usage error", "sample", 2, None, args=["--calls", "many"], group="command-line"),
        Case("a watch of two libraries", "sample", 2, None, args=["other" + so, "--watch"], group="command-line"),
        Case("help", None, 0, None, args=["--help"], layout="host", answer="help", group="command-line"),
        Case("help, short", None, 0, None, args=["-h"], layout="host", answer="help", group="command-line"),
        Case("version", None, 0, None, args=["--version"], layout="host", answer="version", group="command-line"),
        # The probe's own output, out of the library's reach.
        Case(
            "the probe's stdout, written to through /proc by the library",
            "probe:forges_stdout",
            0,
            {"outcome": "ok", "results": [1]},
            stderr="the probe's stdout: refused",
            platforms=("linux",),
            group="output",
        ),
        Case(
            "the probe's stdout, written to through /proc by the library, not as root",
            "probe:forges_stdout",
            0,
            {"outcome": "ok", "results": [1]},
            stderr="the probe's stdout: refused",
            platforms=("linux",),
            as_nobody=True,
            group="output",
        ),
        # The Windows probe reads a dependency's name from the file as it is
        # (Linux: from the loader, which tells it with spaces for controls).
        Case(
            "a dependency named with control characters, in the text",
            "patched:needs_placeholder",
            3,
            {"reason": "missing-dependency"},
            text=[
                f"not-loaded (missing-dependency): libfunction.dll needs {HOSTILE_SHOWN}.dll, which cannot be found"
                if p.windows
                else "loader says:  ::error title=forged::x [2J y.so: cannot open shared object file: No such file "
                "or directory"
            ],
            group="output",
        ),
        Case(
            "a library in a folder named with control characters, in the text",
            "sample",
            0,
            {"results": [1]},
            text=["library: {root}/" + HOSTILE_SHOWN + "/libfunction.so"],
            layout="hostile-folder",
            platforms=("linux",),
            group="output",
        ),
        *containment_cases(),
        *winfloor_cases(),
        *memcheck_cases(p),
        *sanitize_cases(p),
    ] + image_cases(p)


def winfloor_cases():
    """What a fresh Windows lacks that Wine has built in: the table's verdict
    for windows-fresh, the floor, and the ship list, each checked against a
    real load in the prefix with the built-in copies disabled."""
    win = {"platforms": ("windows",), "bits": 64, "group": "winfloor"}
    fresh = {"name": "windows-fresh", "root": None, "from_table": True}
    runtime = ("vcruntime140", "msvcp140")
    return [
        Case(
            "the Visual C++ runtime, which Wine has built in: missing on a fresh Windows, and so in a real load",
            "probe:needs_vc_runtime",
            3,
            {
                "reason": "missing-dependency",
                "dependency": "MSVCP140.dll",
                "dependencies_missing": ["MSVCP140.dll", "VCRUNTIME140.dll"],
                "target": fresh,
                "floor": {
                    "windows": {
                        "loads_on": "Windows Vista",
                        "missing_on_fresh": [
                            {
                                "dll": "MSVCP140.dll",
                                "what": "Visual C++ 2015-2022 C++ library, x64",
                                "needed_by": "libfunction.dll",
                            },
                            {
                                "dll": "VCRUNTIME140.dll",
                                "what": "Visual C++ 2015-2022 runtime, x64",
                                "needed_by": "libfunction.dll",
                            },
                        ],
                        "api_sets": [],
                    }
                },
            },
            args=["--target", "windows-fresh"],
            detail=[
                "on windows-fresh (from the table): MSVCP140.dll is not part of Windows (Visual C++ 2015-2022 C++ "
                "library, x64): ship it beside the library or have users install the redistributable"
            ],
            text=[f"{HOST_SHOWS}{HOST_MESSAGES}"],
            disable=runtime,
            on_path=("probe:vc_redist",),
            real_load="missing-dependency",
            **win,
        ),
        Case(
            "the Visual C++ runtime: Wine's built-in copies are no ship list",
            "probe:needs_vc_runtime",
            0,
            {
                "reason": None,
                "ship": {
                    "bring": [
                        {
                            "name": "MSVCP140.dll",
                            "found": None,
                            "why": "only this system's built-in copy, C:\\windows\\system32\\MSVCP140.dll, "
                            "which Windows lacks: take it from its maker",
                        },
                        {
                            "name": "VCRUNTIME140.dll",
                            "found": None,
                            "why": "only this system's built-in copy, C:\\windows\\system32\\VCRUNTIME140.dll, "
                            "which Windows lacks: take it from its maker",
                        },
                    ],
                    "__partial": True,
                },
            },
            args=["--floor"],
            starting={"floor:   loads on Windows Vista and later": True, "ship:    MSVCP140.dll: not found here": True},
            **win,
        ),
        Case(
            "MinGW's C++ runtime: missing on a fresh Windows, found here on PATH, and the ship list loads",
            "probe:needs_mingw_runtime",
            3,
            {"reason": "missing-dependency", "dependency": "libstdc++-6.dll", "target": fresh},
            args=["--target", "windows-fresh"],
            detail=[
                "on windows-fresh (from the table): libstdc++-6.dll is not part of Windows (MinGW-w64's C++ "
                "library): ship it beside the library (from the toolchain that built it)"
            ],
            on_path=("mingw",),
            real_load="missing-dependency",
            **win,
        ),
        Case(
            "an API set of Windows 10 1607: the floor names it, and Wine, as Windows 10, loads it",
            "probe:needs_windows10_api_set",
            0,
            {
                "reason": None,
                "floor": {
                    "windows": {
                        "loads_on": "Windows 10 1607",
                        "missing_on_fresh": [],
                        "api_sets": [
                            {
                                "name": "api-ms-win-core-processthreads-l1-1-3.dll",
                                "since": "Windows 10 1607",
                                "needed_by": "libfunction.dll",
                            }
                        ],
                    }
                },
            },
            args=["--floor"],
            text=[
                "         API set: api-ms-win-core-processthreads-l1-1-3.dll (since Windows 10 1607), needed by "
                "libfunction.dll"
            ],
            real_load="ok",
            **win,
        ),
        Case(
            "an API set of Windows 10 1607 on a fresh Windows, the oldest the host runs on",
            "probe:needs_windows10_api_set",
            3,
            {
                "reason": "missing-dependency",
                "dependency": "api-ms-win-core-processthreads-l1-1-3.dll",
                "target": fresh,
            },
            args=["--target", "windows-fresh"],
            detail=[
                "on windows-fresh (from the table): api-ms-win-core-processthreads-l1-1-3.dll is an API set that "
                "Windows resolves only since Windows 10 1607, and the host runs on Windows Vista and later"
            ],
            **win,
        ),
        Case(
            "the sample needs only Windows' own: ok on a fresh Windows, as run here, and nothing to ship",
            "sample",
            0,
            {"reason": None, "target": fresh, "ship": {"bring": [], "__partial": True}},
            args=["--target", "windows-fresh"],
            detail=["on windows-fresh (from the table, and as run here): "],
            text=["ship:    nothing: every DLL it needs is Windows' own"],
            **win,
        ),
    ]


def memcheck_cases(p):
    """Each way of misusing memory, found by --memcheck where it is, and a
    clean library that passes (Linux: Valgrind)."""
    # A sanitized probe's worker carries AddressSanitizer, which Valgrind
    # cannot run, and its own leak check ends the worker's run.
    skip = "the worker is built with AddressSanitizer, which Valgrind cannot run" if p.asan_first else None
    linux = {"platforms": ("linux",), "group": "memcheck", "within": 180, "skip": skip}
    failed = {"outcome": "memory-error", "checker": "memcheck"}
    errors = [
        # (fixture, kind, where, where the block was allocated, freed)
        ("overflow", "invalid-write", "overflow", "overflow-alloc", None),
        ("use_after_free", "use-after-free", "use-after-free", None, "use-after-free-free"),
        ("double_free", "double-free", "double-free", None, "double-free-first"),
        ("uninitialised", "uninitialised-condition", "uninitialised", "uninitialised-alloc", None),
    ]
    table = []
    for fixture, kind, where, allocated, freed in errors:
        want = {"kind": kind, "stack": where}
        if allocated:
            want["allocated"] = allocated
        if freed:
            want["freed"] = freed
        table.append(
            Case(
                f"--memcheck: {kind.replace('-', ' ')}",
                f"probe:memory_{fixture}",
                8,
                dict(failed, reason="memory-error", leaks=[]),
                args=["--memcheck"],
                findings={"errors": [want], "leaks": []},
                detail=[f"{kind} at probe_fixture_memory.c:{source_line(MEMORY_FIXTURE, f'/* {where} */')}"],
                **linux,
            )
        )
    leak_line = source_line(MEMORY_FIXTURE, "/* leak */")
    return table + [
        Case(
            "--memcheck: 1 MiB leaked a call over 3 calls, the growth per call told",
            "probe:memory_leak",
            8,
            dict(failed, reason="leaked", memory_errors=[], results=[1, 1, 1]),
            args=["--memcheck", "--calls", "3"],
            findings={
                "errors": [],
                "leaks": [{"kind": "definite", "bytes": 3 << 20, "blocks": 3, "per_call": 1 << 20, "stack": "leak"}],
            },
            text=[
                f"memory-error (leaked): libfunc leaks 1,048,576 bytes a call, allocated at "
                f"probe_fixture_memory.c:{leak_line}"
            ],
            **linux,
        ),
        Case(
            "--memcheck: a leak one call made has no growth per call",
            "probe:memory_leak",
            8,
            dict(failed, reason="leaked"),
            args=["--memcheck"],
            findings={
                "errors": [],
                "leaks": [{"kind": "definite", "bytes": 1 << 20, "blocks": 1, "per_call": None, "stack": "leak"}],
            },
            **linux,
        ),
        Case(
            "--memcheck: a leak in the library's own dependency, at the library's call into it",
            "probe:memory_dependency_leak",
            8,
            dict(failed, reason="leaked"),
            args=["--memcheck"],
            findings={"errors": [], "leaks": [{"kind": "definite", "bytes": 4096, "stack": "dependency-leak"}]},
            **linux,
        ),
        Case(
            "--memcheck: a clean library passes, nothing of its own suppressed",
            "probe:memory_clean",
            0,
            {"outcome": "ok", "reason": None, "checker": "memcheck", "memory_errors": [], "leaks": [], "suppressed": 0},
            args=["--memcheck"],
            text=["memcheck: 0 memory errors and 0 leaks of the library's; 0 suppressed, 0 elsewhere left out"],
            **linux,
        ),
        Case(
            "--memcheck without Valgrind on the PATH: the probe says so",
            "probe:memory_clean",
            1,
            None,
            args=["--memcheck"],
            env={"PATH": "/nonexistent"},
            **linux,
        ),
        Case(
            "--memcheck on Windows: a usage error that says what to use there",
            "sample",
            2,
            None,
            args=["--memcheck"],
            stderr="Dr. Memory",
            platforms=("windows",),
            group="memcheck",
        ),
        Case(
            "--memcheck: a crash keeps its reason, memcheck's finding of the null write beside it",
            "probe:call_crashes_debug",
            5,
            {"reason": "call-crashed", "checker": "memcheck", "results": [1]},
            args=["--memcheck", "--calls", "2"],
            findings={"errors": [{"kind": "invalid-write", "address": "0x0"}], "leaks": []},
            **linux,
        ),
        # Without the option nothing of a checker is in the verdict.
        Case(
            "no --memcheck: no checker's fields",
            "probe:memory_leak",
            0,
            {"outcome": "ok", "checker": "<absent>", "leaks": "<absent>"},
            **linux,
        ),
    ]


def check_findings(case, verdict):
    """--memcheck's findings as case.findings has them."""
    for key, field in (("errors", "memory_errors"), ("leaks", "leaks")):
        wanted = case.findings[key]
        seen = verdict.get(field)
        check(isinstance(seen, list) and len(seen) == len(wanted), field, wanted, seen)
        for want, found in zip(wanted, seen):
            for name, value in want.items():
                if name not in ("stack", "allocated", "freed"):
                    check(found.get(name) == value, f"{field}: {name}", value, found)
                    continue
                ours = [f for f in found.get(name) or [] if f.get("library")]
                check(ours, f"{field}: a frame of the library's in {name}", value, found.get(name))
                line = source_line(MEMORY_FIXTURE, f"/* {value} */")
                where = (Path(ours[0].get("file") or "").name, ours[0].get("line"), ours[0].get("symbol"))
                check(
                    where == (MEMORY_FIXTURE, line, "libfunc"),
                    f"{field}: {name}'s innermost library frame",
                    (MEMORY_FIXTURE, line, "libfunc"),
                    ours[0],
                )


def sanitize_cases(p):
    """Sanitizer builds under their sanitizer: kind, frame, file and line."""
    # A sanitized probe's worker carries AddressSanitizer itself: another
    # sanitizer's runtime cannot join it in one process.
    alone = (
        "the worker is built with AddressSanitizer, which no other sanitizer's runtime joins" if p.asan_first else None
    )

    def at(mark, symbol="libfunc", stack="stack"):
        return {"symbol": symbol, "file": "sanitize_fixture.c", "line": mark, "stack": stack}

    table = [
        # name, fixture, reason, checker, findings, calls, words of the detail, skip
        (
            "a heap overflow by one byte",
            "overflow",
            "memory-error",
            "asan",
            [dict(at("here: overflow"), kind="heap-buffer-overflow", size=1)],
            1,
            "AddressSanitizer found heap-buffer-overflow at sanitize_fixture.c:",
            None,
        ),
        (
            "a use after free, with where it was allocated and freed",
            "use_after_free",
            "memory-error",
            "asan",
            [
                dict(at("here: use after free"), kind="heap-use-after-free", size=4),
                dict(at("here: allocated", stack="allocated"), kind="heap-use-after-free"),
                dict(at("here: freed", stack="freed"), kind="heap-use-after-free"),
            ],
            1,
            "found heap-use-after-free",
            None,
        ),
        (
            "a double free",
            "double_free",
            "memory-error",
            "asan",
            [dict(at("here: double free"), kind="double-free")],
            1,
            "found double-free",
            None,
        ),
        (
            "a signed overflow, after which the call returns",
            "signed_overflow",
            "memory-error",
            "ubsan",
            [dict(at("here: signed overflow"), kind="signed-integer-overflow")],
            1,
            "UndefinedBehaviorSanitizer found signed-integer-overflow",
            None,
        ),
        (
            "a mebibyte leaked a call, over 3 calls",
            "leak",
            "leaked",
            "asan",
            [dict(at("here: leak"), kind="definite", bytes=3 << 20, per_call=1 << 20, **{"in": "leaks"})],
            3,
            "libfunc leaks 1,048,576 bytes a call, allocated at sanitize_fixture.c:",
            None,
        ),
        (
            "the same leak under LeakSanitizer alone",
            "leak_lsan",
            "leaked",
            "lsan",
            [dict(at("here: leak"), kind="definite", bytes=3 << 20, per_call=1 << 20, **{"in": "leaks"})],
            3,
            "LeakSanitizer: libfunc leaks 1,048,576 bytes a call",
            alone,
        ),
        (
            "a data race of two threads",
            "race",
            "memory-error",
            "tsan",
            [dict(at("here: race", symbol="bump"), kind="data-race")],
            1,
            "ThreadSanitizer found data-race",
            alone,
        ),
        (
            "a clean library: ok, and said to have run under the sanitizer",
            "clean",
            None,
            "asan",
            [],
            1,
            "(ran under AddressSanitizer: no finding)",
            None,
        ),
    ]
    return [
        Case(
            name,
            f"probe:sanitize_{fixture}",
            0 if reason is None else 8,
            {"reason": reason, "checker": checker, "results": [1] * calls if reason != "memory-error" else "<any>"},
            args=["--calls", str(calls)],
            detail=[words],
            found=found,
            platforms=("linux",),
            group="sanitize",
            skip=skip,
        )
        for name, fixture, reason, checker, found, calls, words, skip in table
    ]


def containment_cases():
    """What the library starts ends with its run, and is told; nothing it
    does to the probe's process or channel makes the probe lie, hang or die
    (Linux; the runner checks after each case that no process is left)."""
    linux = {"platforms": ("linux",), "group": "containment"}
    child = ["contain-child"]
    left = "it left 1 process running (contain-child), which the probe ended"
    exits = [
        (
            f"a call ends the worker while its child holds the channel, timeout {timeout}",
            "probe:contain_call_exits",
            {"reason": "call-crashed", "exit_status": 3, "left_running": child},
            timeout,
        )
        for timeout in ("0", "5")
    ] + [
        (
            "the initialiser ends the worker while its child holds the channel",
            "probe:contain_init_exits",
            {"reason": "init-crashed", "exit_status": 3, "left_running": child},
            "5",
        )
    ]
    return [
        Case(
            "a daemon the call starts is ended, and told",
            "probe:contain_daemon",
            0,
            {"outcome": "ok", "results": [1], "left_running": child},
            detail=[left],
            text=["ok: loaded, resolved libfunc and called it 1 time; " + left],
            **linux,
        ),
        *(
            Case(name, library, 5, expect, args=["--timeout", timeout], detail=[left], within=4, **linux)
            for name, library, expect, timeout in exits
        ),
        Case(
            "the library signals the probe, itself and through its child",
            "probe:contain_signals",
            0,
            {"outcome": "ok", "results": [1]},
            **linux,
        ),
        *(
            Case(
                f"{name} to the probe while the call hangs ends it, the worker and its child",
                "probe:contain_hangs",
                -getattr(signal, name),
                None,
                args=["--timeout", "0"],
                signal=name,
                within=10,
                **linux,
            )
            for name in ("SIGTERM", "SIGHUP", "SIGINT")
        ),
        # Killed outright, the probe cannot end its worker: the worker ends
        # with it by itself.
        Case(
            "SIGKILL to the probe while the call hangs ends the worker too",
            "probe:call_sleeps",
            -signal.SIGKILL,
            None,
            args=["--timeout", "0"],
            signal="SIGKILL",
            within=10,
            **linux,
        ),
        Case(
            "a line longer than any the worker writes is the library's",
            "probe:contain_long_line",
            5,
            {"outcome": "crashed", "reason": "channel-forged", "results": []},
            detail=["the library wrote into the probe's channel"],
            within=8,
            **linux,
        ),
        Case(
            "a call that makes the probe its tracer, then crashes",
            "probe:contain_traced",
            5,
            {"reason": "call-crashed", "signal": "SIGSEGV"},
            args=["--timeout", "5"],
            within=4,
            **linux,
        ),
    ]


def needed_libraries(program, windows):
    """The libraries a program names, in its order: what the loader puts in
    its process before anything else."""
    if windows:
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)], capture_output=True, text=True)
        return [line.split(":", 1)[1].strip() for line in dump.stdout.splitlines() if "DLL Name:" in line]
    dump = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True, check=True)
    return [line.rsplit("[", 1)[1].rstrip("]") for line in dump.stdout.splitlines() if "(NEEDED)" in line]


class Platform:
    def __init__(self, args):
        self.name = args.platform
        self.args = args
        self.windows = self.name.startswith("windows")
        self.bits = 32 if self.name == "windows-x86" else 64
        self.arch = "x86" if self.bits == 32 else "x86-64"
        # A library of the other bitness (a fixture folder of that name).
        self.other_arch, self.other_bits = ("x86-64", 64) if self.bits == 32 else ("x86", 32)
        self.ext = ".dll" if self.windows else ".so"
        self.format = "PE DLL" if self.windows else "ELF shared library"
        self.host_path = "..\\dummylib\\libfunction.dll" if self.windows else "../dummylib/libfunction.so"
        self.absent = "absent.dll" if self.windows else "libabsent.so.1"
        self.gone = "gone.dll" if self.windows else "libgone.so.1"
        self.middle = "middle.dll" if self.windows else "libmiddle.so"
        self.beside_rule = "library folder" if self.windows else "RUNPATH of libfunction.so, $ORIGIN"
        self.decorated = ["_libfunc@0", "libfunc@0"] if self.windows else []
        # What the host's process holds first (the pipeline's test names no host).
        self.host_libraries = needed_libraries(args.host, self.windows) if getattr(args, "host", None) else []
        # The AddressSanitizer runtime: whether the host's process has it first
        # (a sanitized build), and the one the asan fixture needs.
        self.asan_first = any(name.startswith("libasan.so") for name in self.host_libraries)
        asan = getattr(args, "fixtures", None) and args.fixtures / "asan" / "libfunction.so"
        needed = needed_libraries(asan, False) if not self.windows and asan and asan.exists() else []
        self.asan_runtime = next((name for name in needed if name.startswith("libasan.so")), None)
        # No screen unless a case asks for one, as a CI job has.
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.session = None
        self.screen = None
        # The processes below the runner before the case under way.
        self.before = set()

    def start(self, log):
        """Under Wine: a prefix of the test's own and its server, with no
        display, as a CI job has."""
        if self.windows:
            self.session = session.Session(
                headless=True, wineprefix=self.args.work / "prefix", log=log, wine32=self.bits == 32
            )
            self.session.start()
            self.env = self.session.env

    def stop(self):
        for which in ("session", "screen"):
            if getattr(self, which) is not None:
                getattr(self, which).stop()
                setattr(self, which, None)
        # A prefix is 700 MB, and every group makes its own.
        if self.windows:
            shutil.rmtree(self.args.work / "prefix", ignore_errors=True)

    def env_for(self, case, log):
        """The case's environment: on Linux, a private display if it asks
        for one (started once); under Wine, the prefix's own display."""
        if not case.screen or self.windows:
            return dict(self.env, **case.env)
        if self.screen is None:
            self.screen = session.Session(log=log)
            self.screen.start()
        return dict(self.screen.env, **case.env)

    def native(self, path):
        """A path as the probe sees and prints it."""
        return "Z:" + str(path).replace("/", "\\") if self.windows else str(path)

    def command(self, probe, args):
        return (["wine", str(probe)] if self.windows else [str(probe)]) + args


def lay_out(case, p, root):
    """Puts the case's library in place; returns (probe, LIBRARY or None, cwd)."""
    args = p.args
    probe = root / "probe" / args.probe.name
    probe.parent.mkdir(parents=True)
    shutil.copy2(args.probe, probe)
    if case.worker == "host":
        shutil.copy2(args.worker, probe.parent / args.worker.name)
    elif case.worker == "text":
        (probe.parent / args.worker.name).write_text("not a program\n")
    elif case.worker == "unstartable":
        shutil.copy2(args.fixtures / "unstartable_worker" / "probe-worker", probe.parent / "probe-worker")
    for helper in args.probe.parent.glob("probe-inspect"):
        shutil.copy2(helper, probe.parent)
    if case.inspector is not None:
        inspector = probe.parent / "probe-inspect"
        inspector.write_text("#!/bin/sh\n" + case.inspector + "\n")
        inspector.chmod(0o755)
    if case.layout == "given":
        folder = root
        cwd = root
    elif case.layout == "hostile-folder":
        folder = root / HOSTILE_NAME.decode()
        cwd = root
    else:
        folder = root / "dummylib"
        cwd = root / "elsewhere" / "probe"
        cwd.mkdir(parents=True)
        if case.layout == "host-cwd":
            # Nothing beside the probe's folder: found from the current directory.
            folder = root / "elsewhere" / "dummylib"
        elif case.layout == "host-both":
            # A different library from the current directory, never used.
            (root / "elsewhere" / "dummylib").mkdir()
            shutil.copy2(args.host_fixtures / "result_min" / ("libfunction" + p.ext), root / "elsewhere" / "dummylib")
    target = folder / (case.named or "libfunction" + p.ext)
    folder.mkdir(parents=True, exist_ok=True)
    kind = case.library
    if kind is None:
        pass
    elif kind == "sample":
        shutil.copy2(args.sample, target)
    elif kind.split(":", 1)[0] in ("host", "probe", "stripped", "linked", "padded", "patched"):
        source = (args.host_fixtures if kind.startswith("host:") else args.fixtures) / kind.split(":", 1)[1]
        if kind.startswith("linked:"):
            # The library found through a link; the files beside its target.
            (folder / "real").mkdir()
            target.symlink_to(Path("real") / target.name)
            folder = folder / "real"
        for item in source.iterdir():
            if item.is_file():
                shutil.copy2(item, folder / item.name)
            elif item.is_dir() and (kind.startswith("host:") or item.name == "glibc-hwcaps"):
                shutil.copytree(item, folder / item.name)  # the folders a fixture's search paths name
        if case.beside:
            if case.beside == "ld-script":
                (folder / p.absent).write_text(LD_SCRIPT)
            elif case.beside == "absent":
                shutil.copy2(args.fixtures / "elsewhere" / "absent" / ("libabsent" + p.ext), folder / p.absent)
            elif case.beside == "absent-cut":
                whole = (args.fixtures / "elsewhere" / "absent" / p.absent).read_bytes()
                (folder / p.absent).write_bytes(whole[: len(whole) // 2])
            else:
                shutil.copy2(args.host_fixtures / case.beside / target.name, folder / p.absent)
        if kind.startswith("padded:"):
            # Past the 256 MB a reader might take whole, the tables beyond it.
            pad(source / target.name, target, 300 << 20)
        if kind.startswith("patched:"):
            data = target.read_bytes()
            check(PLACEHOLDER in data, "the name to overwrite", PLACEHOLDER, target)
            target.write_bytes(data.replace(PLACEHOLDER, HOSTILE_NAME))
        if kind.startswith("stripped:"):
            # e_shoff, e_shnum and e_shstrndx of a 64-bit ELF file set to 0.
            data = bytearray(target.read_bytes())
            data[0x28:0x30] = bytes(8)
            data[0x3C:0x40] = bytes(4)
            target.write_bytes(bytes(data))
    elif kind == "ld-script":
        target.write_text(LD_SCRIPT)
    elif kind == "text":
        target.write_text("This is not a library.\n")
    elif kind == "empty":
        target.write_bytes(b"")
    elif kind == "macho":
        # A 64-bit Mach-O header, little-end first: arm64, a bundle.
        target.write_bytes(
            bytes.fromhex("cffaedfe0c000001000000000800000000000000000000000000000000000000") + bytes(4064)
        )
    elif kind == "truncated":
        target.write_bytes(args.sample.read_bytes()[:600])
    elif kind == "directory":
        target.mkdir()
    elif kind == "fifo":
        os.mkfifo(target)
    elif kind == "unreadable":
        shutil.copy2(args.sample, target)
        target.chmod(0)
    elif kind == "dangling":
        target.symlink_to("nowhere" + p.ext)
    elif kind == "loop":
        target.symlink_to(target.name)
    elif kind == "under-file":
        target.write_text("a file, not a folder\n")
        target = target / target.name
    elif kind == "long-name":
        target = folder / ("x" * 300) / target.name
    else:
        raise ValueError(kind)
    return probe, (None if case.layout not in ("given", "hostile-folder") else target), cwd


def run_probe(p, case, probe, library, cwd, extra, log, peak=None):
    args = ([p.native(library)] if library is not None else []) + case.args + extra
    command = p.command(probe, args)
    if peak is not None:
        command = [sys.executable, "-c", MEASURE, str(peak)] + command
    if (case.library == "unreadable" or case.as_nobody) and os.geteuid() == 0:
        # Root reads everything: the probe runs as nobody for this case.
        if case.as_nobody:
            # Its stdout a pipe of that user's, as a CI job's is the job's.
            command = ["bash", "-c", 'set -o pipefail; "$@" | cat', "bash"] + command
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    started = time.monotonic()
    # In a session of its own, so that all it left can be ended at once.
    process = subprocess.Popen(
        command,
        cwd=cwd,
        env=p.env_for(case, log),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    try:
        if case.signal is not None:
            signal_when_hung(process, case.signal, case.library)
        stdout, stderr = process.communicate(timeout=case.within)
    except BaseException:
        # All it started too, which may hold its output open.
        end_session(process)
        if not p.windows:
            end_left_behind(p.before, grace_s=0)
        process.communicate(timeout=10)
        raise
    finally:
        end_session(process)
    took = time.monotonic() - started
    check(took < case.within, "the probe's time", f"under {case.within} s", f"{took:.1f} s")
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr), took


def end_session(process):
    """Ends whatever is left of the probe's session."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def signal_when_hung(process, name, library):
    """Sends the signal name to the probe once the library's child runs, or
    for a library that starts none, once its worker has had a second."""
    marker = "contain-child" if library.startswith("probe:contain_") else "probe-worker"
    deadline = time.monotonic() + 20
    while marker not in left_behind().values():
        check(process.poll() is None, "the probe still running before the signal", None, process.returncode)
        check(time.monotonic() < deadline, f"{marker} started", "within 20 s", "not started")
        time.sleep(0.05)
    if marker == "probe-worker":
        time.sleep(1)
    process.send_signal(getattr(signal, name))


def system_folders_of_loader():
    """The system folders this machine's loader lists in its --list-diagnostics
    (glibc 2.33 and later), in order; None where it lists none."""
    loader = next(Path("/lib64").glob("ld-linux-*.so.*"), None) or next(Path("/lib").glob("ld-linux*.so.*"), None)
    if loader is None:
        return None
    run = subprocess.run([str(loader), "--list-diagnostics"], capture_output=True, text=True, env={})
    folders = re.findall(r'^path\.system_dirs\[0x[0-9a-f]+\]="(.*)"$', run.stdout, re.M)
    return [f.rstrip("/") or "/" for f in folders] or None


HWCAPS = {}


def loader_hwcaps_subfolders(tunables=None):
    """The glibc-hwcaps subfolders this machine's loader tries in each folder of
    its search before the folder itself, in its order, as it says itself: its
    search of a folder of LD_LIBRARY_PATH (LD_DEBUG=libs) while it lists a
    program's libraries; [] where it tries none (glibc before 2.33). The
    older subfolders of glibc before 2.37 (tls, the platform's name) are not
    the probe's to tell, and are left out. With tunables, GLIBC_TUNABLES set
    to them."""
    if tunables not in HWCAPS:
        loader = next(Path("/lib64").glob("ld-linux-*.so.*"), None) or next(Path("/lib").glob("ld-linux*.so.*"), None)
        found = HWCAPS[tunables] = []
        if loader is not None:
            with tempfile.TemporaryDirectory() as folder:
                env = {"LD_DEBUG": "libs", "LD_LIBRARY_PATH": folder}
                if tunables is not None:
                    env["GLIBC_TUNABLES"] = tunables
                run = subprocess.run([str(loader), "--list", sys.executable], capture_output=True, text=True, env=env)
                line = re.search(r"search path=(\S*)\s+\(LD_LIBRARY_PATH\)", run.stderr)
                for entry in line.group(1).split(":") if line else []:
                    if entry.startswith(folder + "/glibc-hwcaps/"):
                        found.append(entry[len(folder) + 1 :])
    return HWCAPS[tunables]


def folders_searched(searched, hwcaps):
    """The places of searched in the folders themselves, each checked to
    follow the same folder's hwcaps subfolders (with its rule) as the
    loader tries them."""
    plain, at = [], 0
    while at < len(searched):
        rule = searched[at]["rule"]
        group = 1 if rule in ("its own path", "ld.so.cache") else len(hwcaps) + 1
        own = searched[min(at + group, len(searched)) - 1]
        folder, name = str(Path(own["path"]).parent), Path(own["path"]).name
        want = [f"{folder}/{sub}/{name}" for sub in hwcaps[: group - 1]] + [own["path"]]
        told = searched[at : at + group]
        check(
            [place["path"] for place in told] == want and all(place["rule"] == rule for place in told),
            f"the loader's subfolders of {folder} before it",
            want,
            told,
        )
        plain.append(own)
        at += group
    return plain


MEMORY_FIXTURE = "probe_fixture_memory.c"


def fixture_line(marker):
    source = Path(__file__).with_name("probe_fixture.c").read_text().splitlines()
    return next(i for i, line in enumerate(source, 1) if f"/* {marker} */" in line)


def source_line(file, marker):
    source = Path(__file__).with_name(file).read_text().splitlines()
    return next(i for i, line in enumerate(source, 1) if marker in line)


def check_found(case, verdict):
    """Each of case.found among the sanitizer's findings, in order, with
    its library's innermost frame; and no more of them."""
    for part in ("memory_errors", "leaks"):
        if not case.found and "checker" not in case.expect:
            continue
        wanted = [w for w in case.found if w.get("in", "memory_errors") == part]
        seen = verdict.get(part, [])
        # Each fixture has one fault: one finding, however many stacks of it
        # are checked.
        check(len(seen) == (1 if wanted else 0), f"the number of {part}", 1 if wanted else 0, seen)
    for want in case.found:
        findings = verdict.get(want.get("in", "memory_errors")) or []
        finding = findings[0] if findings else {}
        for key in ("kind", "size", "bytes", "per_call"):
            if key in want:
                check(finding.get(key) == want[key], f"the finding's {key}", want[key], finding)
        ours = [f for f in finding.get(want["stack"], []) if f.get("library")]
        check(ours, f"a library frame in the finding's {want['stack']}", want, finding)
        innermost = dict(ours[0]) if ours else {}
        shown = {
            "symbol": innermost.get("symbol"),
            "file": Path(innermost.get("file") or "").name,
            "line": innermost.get("line"),
        }
        expected = {
            "symbol": want["symbol"],
            "file": want["file"],
            "line": source_line("sanitize_fixture.c", f"/* {want['line']} */"),
        }
        check(shown == expected, f"the innermost library frame of the {want['stack']}", expected, shown)


def check_stack(case, frames, note):
    """Each of case.stack's frames found in order among the crash's."""
    at = 0
    for want in case.stack:

        def matches(frame):
            for key, value in want.items():
                seen = frame.get(key)
                if key == "file" and seen:
                    seen = Path(seen.replace("\\", "/")).name
                if key == "line" and isinstance(value, str):
                    value = source_line(want["file"], value)
                if callable(value) and not (seen is not None and value(seen)):
                    return False
                if not callable(value) and seen != value:
                    return False
            return True

        found = next((i for i in range(at, len(frames)) if matches(frames[i])), None)
        shown = {k: "a test" if callable(v) else v for k, v in want.items()}
        check(found is not None, "a frame after the last one found", shown, (frames[at:], note))
        at = found + 1


def check_where(case, verdict, expand, windows):
    """The stacks: the library's innermost frame after a crash, and a thread
    stopped in the library at a timeout; the places the loader tried."""
    if case.searched is not None:
        searched = verdict.get("searched") or []
        check(searched, "searched", case.searched, verdict)
        # Each folder after the glibc-hwcaps subfolders the loader tries
        # there first.
        hwcaps = [] if windows else loader_hwcaps_subfolders(case.env.get("GLIBC_TUNABLES"))
        searched = folders_searched(searched, hwcaps)
        want = {key: expand(value) for key, value in case.searched.items()}
        check(searched[0] == want, "first place searched", want, searched[0])
        rules = [place["rule"] for place in searched]
        if want["rule"] == "its own path":
            check(len(rules) == 1, "only its own path tried", [want["rule"]], rules)
        else:
            check("system folder" in rules[1:], "a system folder searched after it", "system folder", rules)
        # The system folders are the ones this loader searches, as it lists
        # them itself (Debian's loader: no /lib64 or /usr/lib64).
        loader_folders = None if windows else system_folders_of_loader()
        if loader_folders and want["rule"] != "its own path":
            told = [str(Path(place["path"]).parent) for place in searched if place["rule"] == "system folder"]
            check(
                told == loader_folders[: len(told)] and len(told) == len(loader_folders),
                "the loader's own system folders",
                loader_folders,
                told,
            )
    if case.frame is not None:
        frames = verdict.get("frames") or []
        ours = [f for f in frames if f.get("library")]
        check(ours, "a frame in the library", case.frame, (frames, verdict.get("stack_note")))
        innermost = dict(ours[0])
        if innermost.get("file"):
            innermost["file"] = Path(innermost["file"].replace("\\", "/")).name
        for key, want in case.frame.items():
            if key == "line" and want is not None:
                want = fixture_line(want)
            check(innermost.get(key) == want, f"innermost library frame's {key}", want, innermost)
    warnings = verdict.get("warnings")
    check(isinstance(warnings, list) and len(warnings) == len(case.warned), "warnings", case.warned, warnings)
    for warning, words in zip(warnings or [], case.warned):
        for word in words:
            check(word in warning["what"] or word in warning.values(), "a warning", word, warning)
        check(any(f.get("library") for f in warning["frames"]) or warning.get("stack_note"), "its stack", "", warning)
    if case.stack is not None:
        check_stack(case, verdict.get("frames") or [], verdict.get("stack_note"))
    for name in case.hidden:
        shown = [f for f in verdict.get("frames") or [] if name in (f.get("demangled") or f.get("symbol") or "")]
        check(not shown, "the probe's own frames left out", name, shown)
    if case.hung_in is not None:
        threads = verdict.get("threads") or []
        check(threads, "threads", "stacks", verdict.get("stack_note"))
        symbols = [f.get("symbol") for t in threads for f in t["frames"] if f.get("library")]
        check(
            symbols and (case.hung_in in symbols or not case.hung_in), "a thread in the library", case.hung_in, threads
        )


def documented_options():
    """Every spelling of an option in docs/probe.md's Options section
    ("- `--calls N`: ...", "- `--help`, `-h`: ...")."""
    docs = (SOURCE / "docs" / "probe.md").read_text()
    section = docs.split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    heads = [line.split(":", 1)[0] for line in section.splitlines() if line.startswith("- `")]
    return [name for head in heads for name in re.findall(r"`(-[^` ]+)", head)]


def project_version():
    """The version in the top-level CMakeLists.txt's project()."""
    found = re.search(r"project\(\w+ VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    return found.group(1)


def check_answer(case, stdout):
    """--help: the usage line, then an entry for every documented option;
    --version: the probe's name and the project's version."""
    if case.answer == "version":
        want = f"probe {project_version()}\n"
        check(stdout == want, "--version", want, stdout)
        return
    check(stdout.startswith("usage: probe "), "--help begins with", "usage: probe ", stdout)
    # An entry's heading: "  --calls N", "  --help, -h".
    headings = set()
    for line in stdout.splitlines():
        if line.startswith("  -"):
            headings.update(part.split(" ")[0] for part in line.strip().split(", "))
    names = documented_options()
    check(names, "options in docs/probe.md", "every option", names)
    missing = [name for name in names if name not in headings]
    check(not missing, "options --help names", names, (missing, stdout))


def check_peak(case, p, root, log, peak_kib):
    """The padded library's peak memory against the same library's, unpadded."""
    unpadded = dataclasses.replace(case, library=case.library.replace("padded:", "probe:", 1), memory=False)
    place = root / "unpadded"
    place.mkdir()
    probe, library, cwd = lay_out(unpadded, p, place)
    against = place / "peak"
    run_probe(p, unpadded, probe, library, cwd, ["--json"], log, against)
    base_kib = int(against.read_text())
    check(
        peak_kib <= base_kib + PEAK_ABOVE_MIB * 1024,
        "peak memory",
        f"at most {PEAK_ABOVE_MIB} MiB above the unpadded library's {base_kib // 1024} MiB",
        f"{peak_kib // 1024} MiB",
    )


def mingw_runtime_folders():
    """Where the build's MinGW keeps the runtime DLLs it links."""
    compiler = shutil.which("x86_64-w64-mingw32-g++-posix") or shutil.which("x86_64-w64-mingw32-g++")
    if compiler is None:
        raise Failure("no MinGW-w64 C++ compiler here to find its runtime DLLs")
    folders = []
    for name in ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"):
        found = subprocess.run([compiler, f"-print-file-name={name}"], capture_output=True, text=True).stdout.strip()
        if os.path.isabs(found) and Path(found).parent not in folders:
            folders.append(Path(found).parent)
    return folders


def run_without_builtins(case, p, root, log):
    """A case with Wine's built-in copies of case.disable put away: the
    table's verdict, then a real load without --target that must come to
    case.real_load, then the ship list copied beside the library, which must
    load."""
    system = p.args.work / "prefix" / "drive_c" / "windows" / "system32"
    away = root / "put-away"
    away.mkdir(parents=True, exist_ok=True)
    moved = []
    for name in case.disable:
        for copy in system.glob("*.dll"):
            if copy.name.lower() == name + ".dll":
                shutil.move(copy, away / copy.name)
                moved.append(copy)
    overrides = {"WINEDLLOVERRIDES": ",".join(case.disable) + "=n"} if case.disable else {}
    folders = []
    for entry in case.on_path:
        folders += [p.args.fixtures / entry[len("probe:") :]] if entry.startswith("probe:") else mingw_runtime_folders()
    path = {"WINEPATH": ";".join(p.native(folder) for folder in folders)} if folders else {}
    try:
        took = run_case(
            dataclasses.replace(case, disable=(), on_path=(), real_load=None, env=dict(case.env, **overrides, **path)),
            p,
            root,
            log,
        )
        if case.real_load is None:
            return took
        probe = root / "probe" / p.args.probe.name
        library = next(f for f in root.rglob("libfunction.dll") if "probe" not in f.relative_to(root).parts[:1])
        listed = dataclasses.replace(case, args=["--floor"], env=dict(case.env, **overrides, **path))
        result, _ = run_probe(p, listed, probe, library, library.parent, ["--json"], log)
        ship = json.loads(result.stdout)["ship"]
        # A real load, as the host loads it, with nothing on PATH.
        plain = dataclasses.replace(case, args=[], env=dict(case.env, **overrides))
        result, _ = run_probe(p, plain, probe, library, library.parent, ["--json"], log)
        verdict = json.loads(result.stdout)
        check(
            verdict["reason"] == (None if case.real_load == "ok" else case.real_load),
            "the real load's reason",
            case.real_load,
            (verdict["reason"], verdict["detail"]),
        )
        # The ship list, copied beside it.
        shipped = root / "shipped"
        shipped.mkdir(exist_ok=True)
        shutil.copy2(library, shipped / library.name)
        for item in ship["bring"]:
            check(item["found"] is not None, f"where {item['name']} was found", "a path", item)
            shutil.copy2(item["found"][2:].replace("\\", "/"), shipped / item["name"])
        result, _ = run_probe(p, plain, probe, shipped / library.name, shipped, ["--json"], log)
        verdict = json.loads(result.stdout)
        check(
            verdict["loaded"] is not None, "the load with the ship list beside it", "loaded", (verdict["detail"], ship)
        )
        return took
    finally:
        for copy in moved:
            shutil.move(away / copy.name, copy)


def run_case(case, p, root, log):
    if case.disable or case.on_path or case.real_load:
        return run_without_builtins(case, p, root, log)
    probe, library, cwd = lay_out(case, p, root)
    if case.answer is not None:
        result, took = run_probe(p, case, probe, library, cwd, [], log)
        stdout = result.stdout.decode("utf-8", "replace")
        stderr = result.stderr.decode("utf-8", "replace")
        check(result.returncode == case.code, "exit code", case.code, (result.returncode, stdout, stderr[-2000:]))
        check(stderr == "", "stderr", "", stderr[-2000:])
        check_answer(case, stdout)
        return took
    if case.library == "unreadable" or case.as_nobody:
        # The folders on the way stay open to the user the probe runs as.
        for folder in (root, root / "probe"):
            folder.chmod(0o755)
    peak = root / "peak" if case.memory else None
    result, took = run_probe(p, case, probe, library, cwd, ["--json"], log, peak)
    stdout = result.stdout.decode("utf-8", "replace")
    stderr = result.stderr.decode("utf-8", "replace")
    check(result.returncode == case.code, "exit code", case.code, (result.returncode, stdout, stderr[-2000:]))
    if case.memory:
        check_peak(case, p, root, log, int(peak.read_text()))
    if case.signal is not None:
        # Ended as the signal ends a process: nothing to judge.
        return took
    if case.stderr is not None:
        check(case.stderr in stderr, "the library's output on stderr", case.stderr, stderr[-2000:])
    if case.expect is None:
        # A usage error, or the probe's own failure: why, on stderr.
        check(stdout == "", "stdout", "", stdout)
        why = "usage: probe" if case.code == 2 else "probe: "
        check(why in stderr, "why on stderr", why, stderr)
        return took
    try:
        verdict = json.loads(stdout)
    except json.JSONDecodeError as error:
        raise Failure(f"stdout is not one JSON object ({error}): {stdout!r}") from None
    check(isinstance(verdict, dict), "stdout", "a JSON object", stdout)

    def expand(value):
        if isinstance(value, str) and "{root}" in value:
            return p.native(value.replace("{root}", str(root)))
        if isinstance(value, list):
            return [expand(v) for v in value]
        return value

    for key, want in case.expect.items():
        want = expand(want)
        seen = verdict.get(key, "<absent>")
        if want == "<any>":
            continue
        if key in ("near_misses", "symbols_unresolved") and isinstance(seen, list):
            seen = sorted(seen)
        if isinstance(want, dict) and want.get("__partial"):
            want = {k: v for k, v in want.items() if k != "__partial"}
        if isinstance(want, dict) and isinstance(seen, dict):
            # Only the keys given.
            seen = {k: seen.get(k, "<absent>") for k in want}
        check(seen == want, key, want, seen)
    reason = verdict.get("reason")
    check(bool(verdict.get("detail")), "detail", "a sentence", verdict.get("detail"))
    for words in case.detail:
        check(words in verdict["detail"], "detail", words, verdict["detail"])
    check(verdict.get("probe_arch") == p.arch, "probe_arch", p.arch, verdict.get("probe_arch"))
    if reason is None:
        check(verdict.get("loaded") is not None, "loaded", "a path", verdict.get("loaded"))
    check_where(case, verdict, expand, p.windows)
    if case.findings is not None:
        check_findings(case, verdict)
    else:
        check_found(case, verdict)
    # No core file or crash report left behind in the case's folders.
    leftovers = [str(f) for f in root.rglob("core*")]
    check(not leftovers, "files left behind", [], leftovers)

    if case.text or case.starting:
        result, _ = run_probe(p, case, probe, library, cwd, [], log)
        text = result.stdout.decode("utf-8", "replace")
        check(result.returncode == case.code, "exit code of the text run", case.code, result.returncode)
        # Whatever names the library holds, the text has no control
        # character but its own line ends, and no line is a workflow command.
        controls = sorted({c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F})
        check(not controls, "control characters in the text", [], (controls, text))
        commands = [line for line in text.split("\n") if line.startswith("::")]
        check(not commands, "workflow commands in the text", [], commands)
        lines = text.splitlines()
        for line in case.text:
            if "{root}" in line:
                line = line.replace("{root}", p.native(root))
                line = line.replace("/", "\\") if p.windows else line
            check(line in lines, "text output", line, text)
        for start, wanted in case.starting.items():
            check(any(line.startswith(start) for line in lines) == wanted, f"a line starting {start!r}", wanted, text)
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--platform", choices=["linux", "windows", "windows-x86"], required=True)
    parser.add_argument("--probe", type=Path, required=True)
    parser.add_argument("--worker", type=Path, required=True, help="the worker executable, put beside the probe")
    parser.add_argument("--host", type=Path, required=True, help="the host program, whose libraries the worker's are")
    parser.add_argument("--sample", type=Path, required=True)
    parser.add_argument("--fixtures", type=Path, required=True, help="the probe's fixtures")
    parser.add_argument("--host-fixtures", type=Path, required=True, help="tests/fixtures of the build")
    parser.add_argument("--work", type=Path, required=True, help="scratch folder, emptied first")
    parser.add_argument("--case", action="append", help="run only cases whose name contains this")
    parser.add_argument(
        "--group",
        action="append",
        choices=list(GROUPS),
        help="run only this group's cases (again for more groups; all without it): "
        + "; ".join(f"{name}: {what}" for name, what in GROUPS.items()),
    )
    parser.add_argument(
        "--groups-registered",
        help="the groups the build runs a test for, separated by commas: refused unless they are all the groups, "
        "so that no case goes unrun",
    )
    args = parser.parse_args()
    if args.groups_registered is not None and sorted(args.groups_registered.split(",")) != sorted(GROUPS):
        parser.error(f"the build runs the groups {args.groups_registered}, the table has {','.join(GROUPS)}")
    for name in ("probe", "worker", "host", "sample", "fixtures", "host_fixtures", "work"):
        setattr(args, name, getattr(args, name).resolve())

    # The probe lingers by default in a CI job (CI set); the cases name their
    # lingering, so that a job's run checks what a desk's does.
    os.environ.pop("CI", None)
    p = Platform(args)
    family = "windows" if p.windows else p.name
    groups = args.group or list(GROUPS)
    selected = [
        c
        for c in cases(p)
        if family in c.platforms
        and c.bits in (None, p.bits)
        and c.group in groups
        and (not args.case or any(s in c.name for s in args.case))
    ]
    if not selected and args.case:
        parser.error("no such case")
    if not selected:
        # Cases of one platform only: a group may hold none for this one.
        print(f"NOTE: no case of {', '.join(groups)} runs on {p.name}: nothing to check here", flush=True)
        return 0
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    passed = failed = skipped = 0
    if "image" in groups:
        # The probe's own process stays light: only its worker carries the
        # host's libraries, and those are the host's, in the host's order.
        own = needed_libraries(args.probe, p.windows)
        heavy = [name for name in own if name.lower().startswith(("libgtk", "libgdk", "comctl32", "gdi32"))]
        worker = needed_libraries(args.worker, p.windows)
        for what, ok, seen in (
            ("the probe itself needs no toolkit library", not heavy, own),
            ("the worker needs the host's libraries, in the host's order", worker == p.host_libraries, worker),
        ):
            print(f"{'PASS' if ok else 'FAIL'} {what}: {seen}", flush=True)
            passed, failed = passed + ok, failed + (not ok)
    # What a case leaves, even a daemon, comes to this process, to be found.
    linux = become_subreaper() and not p.windows
    with open(args.work / "session.log", "w") as log:
        try:
            try:
                p.start(log)
            except session.SessionError as error:
                if p.bits != 32:
                    raise
                print(f"SKIP: the 32-bit probe cannot run on this machine: {error}", flush=True)
                return 77
            for case in selected:
                if case.skip:
                    print(f"SKIP {case.name}: {case.skip}", flush=True)
                    skipped += 1
                    continue
                # The unreadable case and those run as nobody run as another
                # user: in the system's temporary folder, whose parents that
                # user can pass.
                where = None if case.library == "unreadable" or case.as_nobody else args.work
                root = Path(tempfile.mkdtemp(prefix="probe-case-", dir=where))
                # What runs before the case (its screen) is not the case's.
                p.env_for(case, log)
                before = p.before = set(left_behind()) if linux else set()
                try:
                    place = root
                    if case.deep:
                        place = root.joinpath(*["deep-folder-" + "d" * 50] * 6)
                        place.mkdir(parents=True)
                    took = run_case(case, p, place, log)
                    left = end_left_behind(before) if linux else []
                    check(not left, "processes left running after the probe ended", [], left)
                    passed += 1
                    print(f"PASS {case.name} ({took:.1f} s)", flush=True)
                except Exception as error:
                    failed += 1
                    print(f"FAIL {case.name}: {error}", flush=True)
                finally:
                    if linux:
                        end_left_behind(before, grace_s=0)
                    for path in root.rglob("*"):
                        if not path.is_symlink() and path.exists():
                            path.chmod(path.stat().st_mode | stat.S_IRWXU)
                    shutil.rmtree(root, ignore_errors=True)
        finally:
            p.stop()
    # Nothing any case started outlives the run (under Wine: once its
    # server has ended every Wine process).
    left = end_left_behind(grace_s=10)
    if left:
        failed += 1
        print(f"FAIL processes left running after the run: {left}", flush=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    # A group whose every case is skipped here, each with its reason, is
    # skipped (77), not passed; one that ran nothing at all is a fault.
    if not failed and not passed and skipped:
        return 77
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
