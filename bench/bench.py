#!/usr/bin/python3
"""Measures project1 against the bare reference programs on an X display.

Started by bench/run, which builds the programs and runs this in a session of
tools/session.py: a private display, a session bus and, for Windows, a Wine
prefix with its server up. For each platform build found (Windows under Wine,
Linux with GTK) it runs the host and its bare reference in turn, A B A B
(on Linux A B C: the bare program once more with the host's icon list, so
that the icon's own cost shows):

  start   fork of the program to the map of its "Form1" window
  click   XTEST button press at the button's centre to the map of the
          "project1" message window
  rss     VmRSS of the program's process once its window is up

then a soak of the host and the reference (many clicks, each message
dismissed; RSS before and after, and its growth per 1,000 clicks once the
first 1,000 are done; on Linux also the heap in use, as the C library counts
it, read through gdb) and start/close cycles that must each end with exit
code 0. The X side is tools/xtool in watch mode, which stamps events
as they arrive.

First, per platform, the probe's happy path (the sample, one call) against
the floors its fidelity sets and against plain programs that only load the
library and call it. The floors: on Linux a plain program linked like the
host that takes the host's start-up steps before it binds (program name,
backend, locale, the toolkit readied where there is a display), with the
display and without one; under Wine a console program whose child carries
the host's manifest and DLLs and takes its start-up steps, and whose end it
waits for. The others: on Linux one linked like the host (GTK's libraries
in its process, nothing initialised), one with the C library only, and
Python's ctypes; under Wine a console LoadLibrary program, and that program
split in two processes (the floor of any probe that keeps the library out
of its own process). The probe runs with the display (its worker readies
GTK, as the host does) and, on Linux, without one (as in CI).

On Linux, the probe on a 300 MB library whose dependency of a dependency
is missing (the probe's fixture made large by a sparse hole before its
tables, tests/probe/pad_image.py): its peak resident memory against the
probe's on the same library at its own size, and its time against ldd's on
the large file.

And the probe's peak memory on a 300 MB library without the export (the
fixture near_misses made large so) and on a folder of 50 of them with the
default jobs, against its peak on the sample library and the limits (32 MiB
above it, and 32 MiB above it a job).

Then the probe, as a CI job calls it: one run over 100 copies of the sample
library (20 in a smoke pass) with --jobs 2 (the host column) against as many runs of it, one
library each (the bare column), alternating, in seconds.

Environment: BENCH_QUICK=1 for a smoke pass (3 pairs, 20 clicks, 3 cycles,
5 probe rounds, 1 probe pair of 20 libraries, 8 large libraries in the folder);
BENCH_PROBE_LIBRARIES sets the libraries of a probe pair;
BENCH_PROBE_ROUNDS sets the probe's rounds; BENCH_LARGE_FOLDER how many large
libraries the folder holds;
BENCH_ONLY_PROBE=1 measures the probe alone; BENCH_ONLY_MEMCHECK=1 only the
probe's --memcheck on the sample library against Valgrind's memcheck running
the plain program linked like the host (plain_dlopen) with the same options,
in turn, BENCH_MEMCHECK_ROUNDS rounds (by default 5, 1 with BENCH_QUICK;
Linux, Valgrind installed);
BENCH_PAIRS, BENCH_CLICKS, BENCH_CYCLES, BENCH_SETTLE_MS, BENCH_PROBE_PAIRS
override one figure;
BENCH_PLATFORMS=win,linux picks platforms. Figures are reported, never
judged: the exit status says only whether everything ran.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from button import BUTTON_CENTRE  # noqa: E402  the button's centre in the form's client area at 96 ppi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "probe"))
from pad_image import pad  # noqa: E402  a library made large, sparse and valid

CLIENT_SIZE = (320, 240)
FORM_TITLE = "Form1"
MESSAGE_TITLE = "project1"
LAUNCH_TIMEOUT_MS = 60000
CLICK_TIMEOUT_MS = 20000
DISMISS_TIMEOUT_MS = 8000
CLOSE_TIMEOUT_MS = 20000
# Soak growth is reported per 1,000 clicks after these: what a program keeps
# for its first messages (caches, pools) is spent by then.
SOAK_WARM_CLICKS = 1000
# The soak samples its figures this often.
SOAK_STEP_CLICKS = 1000

# Every process the harness starts carries this, so that only those are ever
# killed as leftovers.
TAG = "BENCH_TAG=" + uuid.uuid4().hex


class BenchError(Exception):
    pass


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def env_int(name, default):
    value = os.environ.get(name, "")
    return int(value) if value.strip() else default


class Watcher:
    """One `xtool watch` process and its line protocol."""

    def __init__(self, xtool, env):
        self.proc = subprocess.Popen(
            [xtool, "watch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1
        )
        ready = self.proc.stdout.readline().strip()
        if ready != "ready":
            raise BenchError("xtool did not start: %r" % ready)

    def call(self, *fields):
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise BenchError("xtool ended")
        return answer.split()

    def launch(self, cwd, argv):
        r = self.call("launch", FORM_TITLE, LAUNCH_TIMEOUT_MS, cwd, *argv)
        if r[0] != "ok":
            pid = int(r[1]) if len(r) > 1 else 0
            if pid > 0:
                self.call("kill", pid)
            raise BenchError("%s: no %s window (%s)" % (os.path.basename(argv[-1]), FORM_TITLE, " ".join(r[2:])))
        return int(r[1]), r[2], float(r[3])

    def click(self, window, settle_ms=100):
        r = self.call("click", window, BUTTON_CENTRE[0], BUTTON_CENTRE[1], MESSAGE_TITLE, CLICK_TIMEOUT_MS, settle_ms)
        if r[0] != "ok":
            raise BenchError("click: no %s message (%s)" % (MESSAGE_TITLE, " ".join(r[1:])))
        return r[1], float(r[2])

    def dismiss(self, window):
        r = self.call("dismiss", window, DISMISS_TIMEOUT_MS)
        if r[0] != "ok":
            raise BenchError("message would not go (%s)" % " ".join(r[1:]))
        return r[2]

    def close(self, window, pid):
        r = self.call("close", window, pid, CLOSE_TIMEOUT_MS)
        if r[:2] == ["ok", "exited"]:
            return int(r[2])
        if r[:2] == ["ok", "signalled"]:
            return -int(r[2])
        self.call("kill", pid)
        raise BenchError("did not end after close (%s)" % " ".join(r[1:]))

    def geometry(self, window):
        r = self.call("geometry", window)
        return tuple(int(v) for v in r[1:5]) if r[0] == "ok" else None

    def kill(self, pid):
        self.call("kill", pid)

    def stop(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def tagged_pids():
    """Processes started by this run (they carry TAG), other than us."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if TAG.encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def vm_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Program:
    def __init__(self, name, path, platform):
        self.name = name
        self.path = path
        self.exe = os.path.basename(path)
        self.cwd = os.path.dirname(path)
        self.platform = platform

    def argv(self):
        return self.platform.command(self.path)


class Platform:
    key = ""
    title = ""

    def __init__(self, build):
        self.build = build
        self.env = dict(os.environ)
        self.env["BENCH_TAG"] = TAG.split("=", 1)[1]
        self.host = None
        self.bare = None
        # The bare program again, with the host's icon: its figures against
        # the plain bare program's show what the icon itself costs.
        self.bare_icon = None

    def command(self, path):
        return [path]

    def soak_command(self, path, stderr_path):
        """The command for a soak, whose heap is read (heap_in_use)."""
        return self.command(path)

    def heap_in_use(self, pid, stderr_path):
        """Bytes the program has allocated and not freed, or None."""
        return None

    def program_pid(self, program, pid):
        """The process that runs Program, given the one launched."""
        if program.exe in cmdline(pid):
            return pid
        for other in tagged_pids():
            if program.exe in cmdline(other).split(" ")[0]:
                return other
        return pid

    def start(self):
        pass

    def stop(self):
        pass

    def kill_leftovers(self, names):
        for pid in tagged_pids():
            line = cmdline(pid)
            if any(n in line for n in names):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass


class Linux(Platform):
    key = "linux"
    title = "Linux GTK"

    def __init__(self, build):
        super().__init__(build)
        self.host = Program("project1", os.path.join(build, "dummy", "project1"), self)
        self.bare = Program("bare_gtk", os.path.join(build, "bench", "bare_gtk"), self)
        self.bare_icon = Program("bare_gtk_icon", os.path.join(build, "bench", "bare_gtk_icon"), self)
        self.env.update(GDK_BACKEND="x11", NO_AT_BRIDGE="1")

    # RSS counts the pages a program has touched: its growth mixes memory
    # still in use with where the allocator placed it. The heap in use tells
    # a program that keeps more from one whose heap is laid out otherwise.
    # glibc's malloc_stats() prints it on the program's stderr; gdb calls it
    # in the running program.
    def soak_command(self, path, stderr_path):
        return ["sh", "-c", 'exec "$0" 2>"$1"', path, stderr_path]

    def heap_in_use(self, pid, stderr_path):
        if shutil.which("gdb") is None:
            return None
        before = os.path.getsize(stderr_path)
        try:
            subprocess.run(
                ["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "call (void)malloc_stats()"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                timeout=60,
                check=False,
            )
        except subprocess.TimeoutExpired:
            return None
        with open(stderr_path, "rb") as f:
            f.seek(before)
            printed = f.read().decode(errors="replace").splitlines()
        # The last block, "Total (incl. mmap):", covers every arena.
        totals = [line for line in printed if line.startswith("in use bytes")]
        return int(totals[-1].split("=")[1]) if totals else None


class Windows(Platform):
    """Under Wine, in the prefix of the session (WINEPREFIX)."""

    key = "win"
    title = "Windows/Wine"
    objdump = "x86_64-w64-mingw32-objdump"

    def __init__(self, build):
        super().__init__(build)
        self.host = Program("project1.exe", os.path.join(build, "dummy", "project1.exe"), self)
        self.bare = Program("bare_win32.exe", os.path.join(build, "bench", "bare_win32.exe"), self)
        self.holder = os.path.join(build, "bench", "hold_desktop.exe")
        self.hold = None

    def command(self, path):
        return ["wine", path]

    def start(self):
        if "WINEPREFIX" not in self.env:
            raise BenchError("no WINEPREFIX (bench/run sets up Wine)")
        # Keeps the desktop process up between programs (see hold_desktop.cpp).
        self.hold = subprocess.Popen(
            ["wine", self.holder],
            env=self.env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        if self.hold.stdout.readline().strip() != "holding":
            raise BenchError("wine: the desktop holder did not start")

    def stop(self):
        if self.hold is not None:
            try:
                self.hold.stdin.close()
                self.hold.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.hold.kill()


class WindowsX86(Windows):
    """The 32-bit build under the emulated 32-bit Wine (tools/wine32.py),
    whose wine the session puts first on PATH. Both programs run under the
    same emulator, so its cost is in both columns."""

    key = "win32"
    title = "32-bit Windows/emulated Wine"
    objdump = "i686-w64-mingw32-objdump"


def trial(watcher, program, settle_ms):
    """One start, click and close of Program; its figures."""
    pid, window, start_ms = watcher.launch(program.cwd, program.argv())
    try:
        geometry = watcher.geometry(window)
        time.sleep(settle_ms / 1000)
        rss = vm_rss_kib(program.platform.program_pid(program, pid))
        message, click_ms = watcher.click(window)
        watcher.dismiss(message)
        code = watcher.close(window, pid)
    except BenchError:
        watcher.kill(pid)
        raise
    if code != 0:
        raise BenchError("%s exited with %d" % (program.name, code))
    return {"start": start_ms, "click": click_ms, "rss": rss, "geometry": geometry}


def soak(watcher, program, clicks, settle_ms):
    """Many clicks in one run, each message dismissed; RSS and heap in use
    sampled every SOAK_STEP_CLICKS clicks."""
    platform = program.platform
    with tempfile.TemporaryDirectory() as tmp:
        stderr_path = os.path.join(tmp, "stderr")
        open(stderr_path, "wb").close()
        pid, window, _ = watcher.launch(program.cwd, platform.soak_command(program.path, stderr_path))
        result = {}
        try:
            time.sleep(settle_ms / 1000)
            rpid = platform.program_pid(program, pid)
            # One click first, so that "before" already has what the first
            # message loads once.
            message, _ = watcher.click(window)
            watcher.dismiss(message)
            time.sleep(settle_ms / 1000)
            result["rss_before"] = vm_rss_kib(rpid)
            times = []
            dismissed = {"key": 0, "close": 0}
            result["rss_at"] = {}
            result["heap_at"] = {}
            for i in range(1, clicks + 1):
                message, ms = watcher.click(window, settle_ms=0)
                times.append(ms)
                dismissed[watcher.dismiss(message)] += 1
                if i % SOAK_STEP_CLICKS == 0 or i == clicks:
                    time.sleep(settle_ms / 1000)
                    result["rss_at"][i] = vm_rss_kib(rpid)
                    result["heap_at"][i] = platform.heap_in_use(rpid, stderr_path)
            result["click_times"] = times
            result["dismissed"] = dismissed
            result["exit"] = watcher.close(window, pid)
        except BenchError:
            watcher.kill(pid)
            raise
    return result


def cycles(watcher, program, count):
    ok = 0
    failures = []
    for _ in range(count):
        try:
            pid, window, _ = watcher.launch(program.cwd, program.argv())
            code = watcher.close(window, pid)
            if code == 0:
                ok += 1
            else:
                failures.append("exit %d" % code)
        except BenchError as e:
            failures.append(str(e))
    return ok, failures


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def pair_ratio(pairs, key):
    ratios = [h[key] / b[key] for h, b in pairs if h.get(key) and b.get(key)]
    return statistics.median(ratios) if ratios else None


def pe_facts(path, objdump):
    """Stripped size in KiB and imported DLLs of a Windows executable."""
    if not os.path.exists(path):
        return None
    facts = {}
    strip = objdump.replace("objdump", "strip")
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(path))
        shutil.copyfile(path, copy)
        if shutil.which(strip):
            subprocess.run([strip, copy], check=False, capture_output=True)
        facts["kib"] = os.path.getsize(copy) / 1024
    if shutil.which(objdump):
        out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=False).stdout
        facts["imports"] = [line.split(":", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]
    return facts


class Report:
    def __init__(self):
        self.rows = []
        self.notes = []

    def row(self, figure, host, bare, ratio):
        self.rows.append((figure, host, bare, ratio))

    def note(self, text):
        self.notes.append(text)

    def print(self, out=sys.stdout):
        def cell(v, digits=1):
            if v is None:
                return "n/a"
            if isinstance(v, float):
                return "%.*f" % (digits, v)
            return str(v)

        width = max([len(r[0]) for r in self.rows] + [6])
        print("%-*s  %14s  %14s  %7s" % (width, "figure", "host", "bare", "ratio"), file=out)
        print("-" * (width + 43), file=out)
        for figure, host, bare, ratio in self.rows:
            print("%-*s  %14s  %14s  %7s" % (width, figure, cell(host), cell(bare), cell(ratio, 2)), file=out)
        for text in self.notes:
            print("  " + text, file=out)


ROLES = ("host", "bare")
PAIR_FIGURES = (
    ("start", "start to Form1 mapped", "ms"),
    ("click", "click to message mapped", "ms"),
    ("rss", "resident memory after start", "KiB"),
)


def measure(platform, xtool, counts):
    """Every run of a platform: alternating pairs, a soak and start/close
    cycles of host and bare. Returns what was seen and the problems met."""
    programs = dict(zip(ROLES, (platform.host, platform.bare)))
    # Pairs become rounds of three where there is a bare program with the icon.
    in_rounds = dict(programs, **({"bare_icon": platform.bare_icon} if platform.bare_icon is not None else {}))
    for program in in_rounds.values():
        if not os.path.exists(program.path):
            raise BenchError("%s not built: %s" % (program.name, program.path))
    seen = {"pairs": [], "soaks": {}, "cycles": {}}
    problems = []
    watcher = None
    try:
        platform.start()
        watcher = Watcher(xtool, platform.env)
        # Warm-up, not counted: caches, the desktop, fonts.
        for program in reversed(list(in_rounds.values())):
            trial(watcher, program, counts["settle"])

        for i in range(counts["pairs"]):
            pair = {}
            for role, program in in_rounds.items():
                try:
                    pair[role] = trial(watcher, program, counts["settle"])
                except BenchError as e:
                    problems.append("%s pair %d: %s" % (program.name, i + 1, e))
                    pair[role] = {}
            seen["pairs"].append(pair)
            log(
                "%s pair %d: %s"
                % (
                    platform.key,
                    i + 1,
                    " / ".join("%s %s" % (r, {k: pair[r].get(k) for k, _, _ in PAIR_FIGURES}) for r in pair),
                )
            )

        for role, program in programs.items():
            try:
                s = seen["soaks"][role] = soak(watcher, program, counts["clicks"], counts["settle"])
                if s["exit"] != 0:
                    problems.append("%s soak: exit code %d" % (role, s["exit"]))
            except BenchError as e:
                problems.append("%s soak: %s" % (program.name, e))

        for role, program in programs.items():
            ok, failures = cycles(watcher, program, counts["cycles"])
            seen["cycles"][role] = ok
            for f in failures[:3]:
                problems.append("%s cycle: %s" % (program.name, f))
    finally:
        if watcher is not None:
            watcher.stop()
        platform.kill_leftovers([program.exe for program in in_rounds.values()])
        platform.stop()
    return seen, problems


# The libraries of a batch pair; a smoke pass takes fewer: the same
# figure, in a fifth of the time.
PROBE_LIBRARIES, PROBE_LIBRARIES_QUICK = 100, 20
PROBE_JOBS = 2


def measure_probe_batch(platform, pairs, count):
    """The probe's batch pairs: one run over Count copies of the sample
    library, PROBE_JOBS at once, then as many runs of one library each.
    Returns the pairs ({"s": batch}, {"s": separate}) and the problems met."""
    windows = platform.key == "win"
    ext = ".dll" if windows else ".so"
    probe = os.path.join(platform.build, "probe", "probe" + (".exe" if windows else ""))
    sample = os.path.join(platform.build, "dummylib", "libfunction" + ext)
    for path in (probe, sample):
        if not os.path.exists(path):
            raise BenchError("not built: %s" % path)

    def native(path):
        return "Z:" + path.replace("/", "\\") if windows else path

    def run(args):
        result = subprocess.run(
            platform.command(probe) + args,
            env=platform.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=600,
        )
        if result.returncode != 0:
            raise BenchError("probe %s: exit code %d" % (" ".join(args[:1]), result.returncode))

    seen, problems = [], []
    with tempfile.TemporaryDirectory(prefix="bench-probe-") as folder:
        libraries = []
        for i in range(count):
            libraries.append(os.path.join(folder, "lib%03d%s" % (i, ext)))
            shutil.copy2(sample, libraries[-1])
        try:
            platform.start()
            run([native(libraries[0])])  # warm-up, not counted
            for i in range(pairs):
                try:
                    started = time.monotonic()
                    run([native(folder), "--jobs", str(PROBE_JOBS)])
                    batch = time.monotonic() - started
                    started = time.monotonic()
                    for library in libraries:
                        run([native(library)])
                    separate = time.monotonic() - started
                except (BenchError, subprocess.TimeoutExpired) as e:
                    problems.append("%s probe pair %d: %s" % (platform.key, i + 1, e))
                    continue
                seen.append(({"s": batch}, {"s": separate}))
                log(
                    "%s probe pair %d: one run %.2f s, %d runs %.2f s"
                    % (platform.key, i + 1, batch, len(libraries), separate)
                )
        finally:
            platform.stop()
    return seen, problems


def report_probe(key, pairs, count, report, ratios):
    ratio = pair_ratio(pairs, "s")
    ratios["%s_probe_batch" % key] = ratio
    batch, separate = (median([p[i]["s"] for p in pairs]) for i in (0, 1))
    report.row(
        "%s probe, %d libraries: 1 run --jobs %d vs %d runs (s)" % (key, count, PROBE_JOBS, count),
        batch,
        separate,
        ratio,
    )


def report_pairs(key, pairs, report, ratios):
    for figure, label, unit in PAIR_FIGURES:
        ratio = pair_ratio([(p["host"], p["bare"]) for p in pairs], figure)
        ratios["%s_%s" % (key, figure)] = ratio
        host, bare = (median([p[role].get(figure) for p in pairs]) for role in ROLES)
        if unit == "KiB":
            host, bare = (None if v is None else int(round(v)) for v in (host, bare))
        report.row("%s %s (%s)" % (key, label, unit), host, bare, ratio)
    if pairs and all("bare_icon" in p for p in pairs):
        # The icon's own cost: the bare program with it against the one without.
        icon_pairs = [(p["bare_icon"], p["bare"]) for p in pairs]
        for figure, label, unit in PAIR_FIGURES:
            with_icon, without = (median([q[i].get(figure) for q in icon_pairs]) for i in (0, 1))
            if unit == "KiB":
                with_icon, without = (None if v is None else int(round(v)) for v in (with_icon, without))
            report.row(
                "%s bare_gtk_icon (host column) vs bare: %s (%s)" % (key, label, unit),
                with_icon,
                without,
                pair_ratio(icon_pairs, figure),
            )
    geometry = [p[role]["geometry"] for p in pairs for role in ROLES if p[role].get("geometry")]
    odd = [g for g in geometry if (g[2], g[3]) != CLIENT_SIZE]
    if odd:
        report.note(
            "%s: Form1 X window not %dx%d in %d runs (e.g. %s): the click point may be off"
            % (key, CLIENT_SIZE[0], CLIENT_SIZE[1], len(odd), odd[0])
        )


def report_soaks(key, soaks, clicks, report):
    def grow(s):
        after = None if s is None else s["rss_at"].get(clicks)
        if after is None or s["rss_before"] is None:
            return None
        return "%d>%d" % (s["rss_before"], after)

    def click_spread(s):
        if s is None or not s["click_times"]:
            return None
        t = s["click_times"]
        tenth = max(1, len(t) // 10)
        return "%.1f>%.1f" % (statistics.median(t[:tenth]), statistics.median(t[-tenth:]))

    host, bare = (soaks.get(role) for role in ROLES)
    report.row("%s soak %d clicks: RSS before>after (KiB)" % (key, clicks), grow(host), grow(bare), None)

    def growth(s, figure, scale):
        at = {} if s is None else s[figure]
        warm, last = at.get(SOAK_WARM_CLICKS), at.get(clicks)
        if warm is None or last is None:
            return None
        return (last - warm) / scale * 1000.0 / (clicks - SOAK_WARM_CLICKS)

    if clicks > SOAK_WARM_CLICKS:
        report.row(
            "%s soak: RSS growth per 1000 clicks after the first %d (KiB)" % (key, SOAK_WARM_CLICKS),
            growth(host, "rss_at", 1),
            growth(bare, "rss_at", 1),
            None,
        )
        if any(growth(s, "heap_at", 1024) is not None for s in (host, bare)):
            report.row(
                "%s soak: heap in use, growth per 1000 clicks after the first %d (KiB)" % (key, SOAK_WARM_CLICKS),
                growth(host, "heap_at", 1024),
                growth(bare, "heap_at", 1024),
                None,
            )
        # The whole course, for telling steady growth from a step.
        for role, s in zip(ROLES, (host, bare)):
            if s is None:
                continue
            for figure, name, scale in (("rss_at", "RSS", 1), ("heap_at", "heap in use", 1024)):
                values = [s[figure][i] for i in sorted(s[figure])]
                if values and None not in values:
                    report.note(
                        "%s %s soak, %s every %d clicks (KiB): %s"
                        % (key, role, name, SOAK_STEP_CLICKS, " ".join("%d" % (v / scale) for v in values))
                    )
    report.row("%s soak: click ms, first>last tenth" % key, click_spread(host), click_spread(bare), None)
    for role in ROLES:
        s = soaks.get(role)
        if s is not None and s["dismissed"]["close"]:
            report.note(
                "%s %s soak: %d of %d messages needed a close instead of Enter"
                % (key, role, s["dismissed"]["close"], clicks)
            )


# The probe's happy path (the sample library, one call) against plain
# programs that do the least the same: load, resolve, call once.
PROBE_ROUNDS_QUICK = 5
PROBE_ROUNDS = 30


def wall_ms(command, env):
    """Wall time of one run of command, in ms, or None when it fails."""
    started = time.perf_counter()
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, check=False)
    took = (time.perf_counter() - started) * 1000
    return took if done.returncode == 0 and b"returned 1" in done.stdout else None


def probe_programs(platform):
    """(name, command, environment) of the probe and its plain counterparts
    on Platform; the probe first."""
    build = platform.build
    if platform.key == "linux":
        library = os.path.join(build, "dummylib", "libfunction.so")
        screenless = {k: v for k, v in platform.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return [
            ("probe", [os.path.join(build, "probe", "probe"), library], platform.env),
            ("probe, no screen", [os.path.join(build, "probe", "probe"), library], screenless),
            ("plain, host's start-up", [os.path.join(build, "bench", "plain_host_start"), library], platform.env),
            (
                "plain, host's start-up, no screen",
                [os.path.join(build, "bench", "plain_host_start"), library],
                screenless,
            ),
            ("plain, linked like the host", [os.path.join(build, "bench", "plain_dlopen_host"), library], platform.env),
            ("plain, C library only", [os.path.join(build, "bench", "plain_dlopen_libc"), library], platform.env),
            (
                "Python ctypes",
                [
                    "/usr/bin/python3",
                    "-c",
                    "import ctypes,sys;print('returned', ctypes.CDLL(sys.argv[1]).libfunc())",
                    library,
                ],
                platform.env,
            ),
        ]
    library = "Z:" + os.path.join(build, "dummylib", "libfunction.dll").replace("/", "\\")
    return [
        ("probe", ["wine", os.path.join(build, "probe", "probe.exe"), library], platform.env),
        ("plain LoadLibrary", ["wine", os.path.join(build, "bench", "plain_loadlibrary.exe"), library], platform.env),
        (
            "two plain processes",
            ["wine", os.path.join(build, "bench", "plain_two_processes.exe"), library],
            platform.env,
        ),
        (
            "two processes, the child in the host's image",
            ["wine", os.path.join(build, "bench", "plain_host_processes.exe"), library],
            platform.env,
        ),
    ]


# The floors fidelity sets, each against the probe's run in the same
# conditions: (counterpart, the probe's run, the floor's name in the ratios
# after the platform's key).
FLOORS = (
    ("plain, host's start-up", "probe", "host"),
    ("plain, host's start-up, no screen", "probe, no screen", "host_noscreen"),
    ("two processes, the child in the host's image", "probe", "host"),
)


def measure_probe(platform, rounds, report, ratios):
    """Rounds of the probe and its counterparts in turn; the medians, and
    the probe's ratio to each (probe_linux: to the plain program linked like
    the host; probe_win: to the plain LoadLibrary program, under Wine with
    its server up)."""
    programs = probe_programs(platform)
    missing = [c[0] for _, c, _ in programs if c[0] != "wine" and not os.path.exists(c[0])]
    missing += [c[1] for _, c, _ in programs if c[0] == "wine" and not os.path.exists(c[1])]
    if missing:
        report.note("%s probe: not built: %s" % (platform.key, ", ".join(missing)))
        return
    times = {name: [] for name, _, _ in programs}
    # Under Wine with its desktop held up, as for the host's pairs.
    platform.start()
    try:
        for _, command, env in programs:  # warm the file cache and Wine's server
            wall_ms(command, env)
        for _ in range(rounds):
            for name, command, env in programs:
                times[name].append(wall_ms(command, env))
    finally:
        platform.stop()
    floors = {name: (against, key) for name, against, key in FLOORS}
    for name, _, _ in programs[1:]:
        against = floors.get(name, ("probe", None))[0]
        if name == against:
            continue
        probe, other = median(times[against]), median(times[name])
        ratio = probe / other if probe and other else None
        report.row("%s probe happy path (ms): %s vs %s" % (platform.key, against, name), probe, other, ratio)
        if name in ("plain, linked like the host", "plain LoadLibrary"):
            ratios["probe_" + platform.key] = ratio
        if name in floors:
            # The floor itself and the probe's ratio to it, for the last line.
            key = "%s_%s" % (platform.key, floors[name][1])
            ratios["floor_%s_ms" % key] = other
            ratios["probe_%s" % key] = ratio
    # Under Wine, the floor of any probe that keeps the library out of its
    # own process: a second process start, as dear as the plain program.
    two, plain = median(times.get("two plain processes", [])), median(times.get("plain LoadLibrary", []))
    if two and plain:
        report.row("%s two plain processes vs plain LoadLibrary (ms)" % platform.key, two, plain, two / plain)
        ratios["probe_%s_floor" % platform.key] = two / plain
    failed = {name: sum(t is None for t in ts) for name, ts in times.items() if any(t is None for t in ts)}
    if failed:
        report.note("%s probe: runs that failed: %s" % (platform.key, failed))


# Valgrind's options as the probe gives them under --memcheck
# (supervisor/posix_child.cpp), for the plain program it is measured against.
MEMCHECK_OPTIONS = [
    "--tool=memcheck",
    "--vgdb=no",
    "--xml=yes",
    "--leak-check=full",
    "--show-leak-kinds=definite,indirect",
    "--errors-for-leak-kinds=definite,indirect",
    "--track-origins=yes",
    "--num-callers=24",
    "--child-silent-after-fork=yes",
]


def measure_memcheck(platform, rounds, report, ratios):
    """The probe's --memcheck on the sample library against Valgrind running
    the plain program linked like the host on it, with the same options, in
    turn (probe_memcheck: the ratio of their medians)."""
    if platform.key != "linux":
        return
    build = platform.build
    probe = os.path.join(build, "probe", "probe")
    plain = os.path.join(build, "bench", "plain_dlopen_host")
    library = os.path.join(build, "dummylib", "libfunction.so")
    valgrind = shutil.which("valgrind")
    if not valgrind or not all(os.path.exists(p) for p in (probe, plain, library)):
        report.note("linux --memcheck: not measured (valgrind, probe, plain_dlopen_host or the sample missing)")
        return
    with tempfile.TemporaryDirectory(prefix="bench-memcheck-") as work:
        suppressions = os.path.join(build, "probe", "probe-memcheck.supp")
        options = MEMCHECK_OPTIONS + ["--xml-file=" + os.path.join(work, "plain.xml")]
        if os.path.exists(suppressions):
            options.append("--suppressions=" + suppressions)
        programs = [
            ("probe --memcheck", [probe, "--memcheck", library]),
            ("valgrind plain_dlopen", [valgrind] + options + [plain, library]),
        ]
        # Without a screen, as the probe's happy path is measured.
        env = {k: v for k, v in platform.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        times = {name: [] for name, _ in programs}
        if rounds > 1:
            for _, command in programs:  # the file cache warmed
                wall_ms(command, env)
        for _ in range(rounds):
            for name, command in programs:
                times[name].append(wall_ms(command, env))
    ours, theirs = (median(times[name]) for name, _ in programs)
    ratio = ours / theirs if ours and theirs else None
    report.row("linux --memcheck on the sample (ms): probe vs valgrind plain_dlopen", ours, theirs, ratio)
    ratios["probe_memcheck"] = ratio


# The large library: 300 MB, past any limit a reader might read whole.
LARGE_GAP = 300 << 20


def spawned(command, env):
    """Wall time (ms) and peak resident memory (KiB) of one run of command,
    its output dropped. Started with posix_spawn, so that no copy of this
    process's memory counts in the child's peak."""
    quiet = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    started = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, env, file_actions=quiet)
    _, _, usage = os.wait4(pid, 0)
    return (time.perf_counter() - started) * 1000, usage.ru_maxrss


def measure_large_library(platform, rounds, report, ratios):
    """The probe on the large library against itself on the library at its
    own size (peak memory: probe_large_rss_mib, the difference) and against
    ldd on the large one (time: probe_large_ldd)."""
    if platform.key != "linux":
        return
    fixture = os.path.join(platform.build, "tests", "probe", "fixtures", "missing_dependency_deep")
    probe = os.path.join(platform.build, "probe", "probe")
    if not os.path.isdir(fixture) or not os.path.exists(probe) or not shutil.which("ldd"):
        report.note("linux large library: not measured (fixture, probe or ldd missing)")
        return
    with tempfile.TemporaryDirectory(prefix="bench-large-") as work:
        small, large = os.path.join(work, "small"), os.path.join(work, "large")
        for folder in (small, large):
            shutil.copytree(fixture, folder)
        pad(pathlib.Path(small, "libfunction.so"), os.path.join(large, "libfunction.so"), LARGE_GAP)
        env = {k: v for k, v in platform.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        runs = {
            "small": [probe, os.path.join(small, "libfunction.so")],
            "large": [probe, os.path.join(large, "libfunction.so")],
            "ldd": ["ldd", os.path.join(large, "libfunction.so")],
        }
        seen = {name: [] for name in runs}
        for command in runs.values():  # the file cache warmed
            spawned(command, env)
        for _ in range(rounds):
            for name, command in runs.items():
                seen[name].append(spawned(command, env))
    ms = {name: median([t for t, _ in values]) for name, values in seen.items()}
    rss = {name: median([k for _, k in values]) / 1024 for name, values in seen.items()}
    report.row("linux probe peak RSS (MiB): 300 MB library vs its own size", rss["large"], rss["small"], None)
    report.row("linux probe on a 300 MB library (ms): probe vs ldd", ms["large"], ms["ldd"], ms["large"] / ms["ldd"])
    ratios["probe_large_rss_mib"] = rss["large"] - rss["small"]
    ratios["probe_large_ldd"] = ms["large"] / ms["ldd"]


# The probe's own memory may grow by at most this much over its peak on the
# sample library, whatever the library's size: per run, and per job of a
# folder run.
PEAK_ABOVE_MIB = 32
# The folder of large libraries (a smoke pass: a few).
LARGE_FOLDER, LARGE_FOLDER_QUICK = 50, 8


def peak_kib(command, env):
    """Peak resident memory (KiB) of one run of command and its children,
    as /usr/bin/time tells it: a process this one starts directly keeps this
    process's own peak as its floor (the kernel carries it across exec)."""
    with tempfile.NamedTemporaryFile(prefix="bench-peak-") as told:
        subprocess.run(
            ["/usr/bin/time", "-f", "%M", "-o", told.name] + command,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=False,
        )
        return int(pathlib.Path(told.name).read_text().split()[-1])


def measure_large_memory(platform, rounds, report, ratios):
    """The probe's peak memory (its and its children's, /usr/bin/time's)
    on a 300 MB library without the export and on a folder of LARGE_FOLDER
    such libraries with the default jobs, against its peak on the sample
    library and the limits: probe_noexport_rss_mib (the difference) and
    probe_folder_rss_mib_job (the difference per job)."""
    if platform.key != "linux":
        return
    fixture = os.path.join(platform.build, "tests", "probe", "fixtures", "near_misses", "libfunction.so")
    probe = os.path.join(platform.build, "probe", "probe")
    sample = os.path.join(platform.build, "dummylib", "libfunction.so")
    if not all(os.path.exists(p) for p in (fixture, probe, sample, "/usr/bin/time")):
        report.note("linux probe peak memory: not measured (fixture, probe, sample or /usr/bin/time missing)")
        return
    jobs = len(os.sched_getaffinity(0))
    quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
    count = env_int("BENCH_LARGE_FOLDER", LARGE_FOLDER_QUICK if quick else LARGE_FOLDER)
    with tempfile.TemporaryDirectory(prefix="bench-memory-") as work:
        large = os.path.join(work, "libfunction.so")
        pad(pathlib.Path(fixture), large, LARGE_GAP)
        folder = os.path.join(work, "folder")
        os.mkdir(folder)
        for i in range(count):
            pad(pathlib.Path(fixture), os.path.join(folder, "lib%02d.so" % i), LARGE_GAP)
        env = {k: v for k, v in platform.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        runs = {"sample": [probe, sample], "large": [probe, large], "folder": [probe, folder]}
        seen = {name: [] for name in runs}
        for command in runs.values():  # the file cache warmed
            peak_kib(command, env)
        for _ in range(max(1, rounds // 4)):
            for name, command in runs.items():
                seen[name].append(peak_kib(command, env))
    rss = {name: median(values) / 1024 for name, values in seen.items()}
    report.row(
        "linux probe peak RSS (MiB): 300 MB library without the export vs the sample (limit +%d)" % PEAK_ABOVE_MIB,
        rss["large"],
        rss["sample"],
        None,
    )
    report.row(
        "linux probe peak RSS (MiB): %d such libraries, %d jobs, vs the sample (limit +%d a job)"
        % (count, jobs, PEAK_ABOVE_MIB),
        rss["folder"],
        rss["sample"],
        None,
    )
    ratios["probe_noexport_rss_mib"] = rss["large"] - rss["sample"]
    ratios["probe_folder_rss_mib_job"] = (rss["folder"] - rss["sample"]) / jobs
    for name, figure in (("probe_noexport_rss_mib", "300 MB library"), ("probe_folder_rss_mib_job", "folder")):
        if ratios[name] > PEAK_ABOVE_MIB:
            report.note("linux probe peak memory on the %s: %.1f MiB over the limit" % (figure, ratios[name]))


def report_platform(key, seen, counts, report, ratios):
    report_pairs(key, seen["pairs"], report, ratios)
    report_soaks(key, seen["soaks"], counts["clicks"], report)
    passed = ["%d/%d" % (seen["cycles"].get(role, 0), counts["cycles"]) for role in ROLES]
    report.row("%s %d start/close cycles with exit 0" % (key, counts["cycles"]), passed[0], passed[1], None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", help="build tree of the windows preset")
    parser.add_argument("--windows-x86-build", help="build tree of the windows-x86 preset")
    parser.add_argument("--linux-build", help="build tree of the linux preset (has tools/xtool)")
    args = parser.parse_args()

    quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
    counts = {
        # A first click's time falls in one of two or three bands, for the
        # bare programs as much as for the host (on Linux 4.1-5 ms, 5-8 ms,
        # and for the bare program 24-28 ms), the band picked at random
        # per run. Over 20 pairs the median ratio of the same builds moved
        # between 0.80 and 1.06; three times the pairs narrow that by
        # about the square root of three.
        "pairs": env_int("BENCH_PAIRS", 3 if quick else 60),
        "clicks": env_int("BENCH_CLICKS", 20 if quick else 10000),
        "cycles": env_int("BENCH_CYCLES", 3 if quick else 50),
        "settle": env_int("BENCH_SETTLE_MS", 500),
        "probe_pairs": env_int("BENCH_PROBE_PAIRS", 1 if quick else 3),
        "probe_libraries": env_int("BENCH_PROBE_LIBRARIES", PROBE_LIBRARIES_QUICK if quick else PROBE_LIBRARIES),
    }
    wanted = os.environ.get("BENCH_PLATFORMS", "win,linux").split(",")
    if "DISPLAY" not in os.environ:
        sys.exit("bench: no DISPLAY (bench/run gives it one)")
    xtool = os.path.join(args.linux_build or "", "tools", "xtool")
    if not os.access(xtool, os.X_OK):
        sys.exit("bench: %s not built (linux preset)" % xtool)

    report = Report()
    ratios = {}
    probe_rounds = env_int("BENCH_PROBE_ROUNDS", PROBE_ROUNDS_QUICK if quick else PROBE_ROUNDS)
    problems = []
    platforms = []
    if "win" in wanted and args.windows_build:
        platforms.append(Windows(args.windows_build))
    if "win32" in wanted and args.windows_x86_build:
        platforms.append(WindowsX86(args.windows_x86_build))
    if "linux" in wanted and args.linux_build:
        platforms.append(Linux(args.linux_build))

    report.note(
        "pairs=%d (host, bare, on Linux bare_gtk_icon, alternating), soak clicks=%d, cycles=%d, settle before RSS=%d ms"
        % (counts["pairs"], counts["clicks"], counts["cycles"], counts["settle"])
    )
    load_before = os.getloadavg()[0]
    for platform in platforms:
        log("=== %s (%s) ===" % (platform.title, platform.build))
        memcheck_rounds = env_int("BENCH_MEMCHECK_ROUNDS", 1 if quick else 5)
        if os.environ.get("BENCH_ONLY_MEMCHECK"):
            measure_memcheck(platform, memcheck_rounds, report, ratios)
            continue
        if os.environ.get("BENCH_ONLY_PROBE"):
            measure_probe(platform, probe_rounds, report, ratios)
            measure_large_library(platform, probe_rounds, report, ratios)
            measure_large_memory(platform, probe_rounds, report, ratios)
            continue
        try:
            measure_probe(platform, probe_rounds, report, ratios)
            measure_memcheck(platform, memcheck_rounds, report, ratios)
            measure_large_library(platform, probe_rounds, report, ratios)
            measure_large_memory(platform, probe_rounds, report, ratios)
            seen, met = measure(platform, xtool, counts)
            problems += met
            report_platform(platform.key, seen, counts, report, ratios)
        except BenchError as e:
            problems.append("%s: %s" % (platform.key, e))
        if platform.key not in ("win", "linux"):
            continue
        try:
            probe_pairs, met = measure_probe_batch(platform, counts["probe_pairs"], counts["probe_libraries"])
            problems += met
            report_probe(platform.key, probe_pairs, counts["probe_libraries"], report, ratios)
        except BenchError as e:
            problems.append("%s probe: %s" % (platform.key, e))

    for platform in platforms:
        if not isinstance(platform, Windows):
            continue
        host = pe_facts(platform.host.path, platform.objdump)
        bare = pe_facts(platform.bare.path, platform.objdump)
        ratios["exe_kib" if platform.key == "win" else platform.key + "_exe_kib"] = host["kib"] if host else None
        report.row(
            platform.key + " executable, stripped (KiB)",
            host and host["kib"],
            bare and bare["kib"],
            host["kib"] / bare["kib"] if host and bare else None,
        )
        if host and "imports" in host:
            report.note("project1.exe imports: " + ", ".join(host["imports"]))
        if bare and "imports" in bare:
            report.note("bare_win32.exe imports: " + ", ".join(bare["imports"]))

    # Other work on the machine shows in the times; the ratios of alternating
    # pairs suffer less from it than the medians.
    report.note(
        "load average (1 min) %.2f at start, %.2f at end, on %d cores"
        % (load_before, os.getloadavg()[0], os.cpu_count() or 0)
    )
    print()
    report.print()
    for p in problems:
        print("  problem: " + p)

    def fmt(name):
        v = ratios.get(name)
        if v is None:
            return "n/a"
        return "%.1f" % v if name.endswith(("exe_kib", "_mib", "_ms")) else "%.2f" % v

    names = ["win_start", "win_click", "win_rss", "linux_start", "linux_click", "linux_rss", "exe_kib"]
    names += ["win32_start", "win32_click", "win32_rss", "win32_exe_kib"]
    names += ["probe_linux", "probe_win", "probe_win32", "probe_win_floor", "probe_win32_floor"]
    # The floors fidelity sets (ms) and the probe's ratio to each.
    for key in ("linux_host", "linux_host_noscreen", "win_host", "win32_host"):
        names += ["floor_%s_ms" % key, "probe_%s" % key]
    names += ["win_probe_batch", "linux_probe_batch"]
    names += ["probe_large_rss_mib", "probe_large_ldd", "probe_noexport_rss_mib", "probe_folder_rss_mib_job"]
    names += ["probe_memcheck"]
    names = [n for n in names if n in ratios]
    print("ratios: " + " ".join("%s=%s" % (n, fmt(n)) for n in names))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
