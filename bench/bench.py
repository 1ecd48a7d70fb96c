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

Environment: BENCH_QUICK=1 for a smoke pass (3 pairs, 20 clicks, 3 cycles);
BENCH_PAIRS, BENCH_CLICKS, BENCH_CYCLES, BENCH_SETTLE_MS override one figure;
BENCH_PLATFORMS=win,linux picks platforms. Figures are reported, never
judged: the exit status says only whether everything ran.
"""

import argparse
import os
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
    }
    wanted = os.environ.get("BENCH_PLATFORMS", "win,linux").split(",")
    if "DISPLAY" not in os.environ:
        sys.exit("bench: no DISPLAY (bench/run gives it one)")
    xtool = os.path.join(args.linux_build or "", "tools", "xtool")
    if not os.access(xtool, os.X_OK):
        sys.exit("bench: %s not built (linux preset)" % xtool)

    report = Report()
    ratios = {}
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
        try:
            seen, met = measure(platform, xtool, counts)
            problems += met
            report_platform(platform.key, seen, counts, report, ratios)
        except BenchError as e:
            problems.append("%s: %s" % (platform.key, e))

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
        return "%.1f" % v if name.endswith("exe_kib") else "%.2f" % v

    names = ["win_start", "win_click", "win_rss", "linux_start", "linux_click", "linux_rss", "exe_kib"]
    names += ["win32_start", "win32_click", "win32_rss", "win32_exe_kib"]
    names = [n for n in names if n in ratios]
    print("ratios: " + " ".join("%s=%s" % (n, fmt(n)) for n in names))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
