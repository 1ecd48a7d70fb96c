#!/usr/bin/python3
"""The probe in a pipeline: several libraries in one run, its JUnit report,
GitHub annotations, and the watch.

Each scenario lays out libraries (the fixtures of probe_test.py), runs the
probe as a CI job or a builder at the desk would, and checks what it says:
the exit code (the worst outcome's), the JSON Lines in the order given, the
JUnit file as a real consumer (python3-junitparser) reads it, the workflow
commands on stderr, and the watch's lines while a library is rewritten
under it. On Linux the probe runs natively; on Windows probe.exe runs under
Wine with no X display, the 32-bit one (windows-x86) under the emulated
32-bit Wine of tools/wine32.py.

Exit status 0 when every scenario passes; 77 when this machine cannot run
the 32-bit probe.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import junitparser  # noqa: E402  Debian's python3-junitparser
import probe_test  # noqa: E402  the platform and its paths
from harness import Failure, become_subreaper, check, check_equal, end_left_behind, left_behind  # noqa: E402

PROBE_S = probe_test.PROBE_S
# Guard only: how long the watch may take to tell a run after a change.
WATCH_LINE_S = 60

# The outcomes, as libraries laid out for them, with their exit codes.
LIBRARIES = {
    "ok": ("sample", "ok", 0),
    "not-loaded": (None, "not-loaded", 3),
    "no-export": ("host:wrong_case", "no-export", 4),
    "crashed": ("probe:call_crashes", "crashed", 5),
    "exits": ("probe:call_exits", "crashed", 5),
    "timeout": ("probe:init_hangs", "timeout", 6),
    # Linux: libraries that start processes and signal the probe.
    "daemon": ("probe:contain_daemon", "ok", 0),
    "signals": ("probe:contain_signals", "ok", 0),
    "holder": ("probe:contain_call_exits", "crashed", 5),
}
# Every run passes these: the crash comes on the second call, the hang
# ends after a few seconds (enough for a load on a busy machine, in the
# sanitizers' build too).
RUN_ARGS = ["--calls", "2", "--timeout", "5"]


def place(p, kind, folder):
    """Lays out a library of this kind as folder/libfunction.<ext>."""
    args = p.args
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / ("libfunction" + p.ext)
    if kind is None:
        pass
    elif kind == "sample":
        shutil.copy2(args.sample, target)
    elif kind.startswith("host:"):
        shutil.copy2(args.host_fixtures / kind[5:] / target.name, target)
    elif kind.startswith("probe:"):
        for item in (args.fixtures / kind[6:]).iterdir():
            if item.is_file():
                shutil.copy2(item, folder / item.name)
    else:
        raise ValueError(kind)
    return target


def run(p, args, cwd, env=None, code=None):
    command = p.command(p.args.probe, [str(a) for a in args])
    try:
        result = subprocess.run(
            command, cwd=cwd, env=env or p.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=PROBE_S
        )
    except subprocess.TimeoutExpired:
        raise Failure(f"the probe did not end within {PROBE_S} s") from None
    stdout = result.stdout.decode("utf-8", "replace")
    stderr = result.stderr.decode("utf-8", "replace")
    if code is not None:
        check(result.returncode == code, "exit code", code, (result.returncode, stdout[-2000:], stderr[-2000:]))
    return result.returncode, stdout, stderr


def json_lines(stdout):
    try:
        return [json.loads(line) for line in stdout.splitlines()]
    except json.JSONDecodeError as error:
        raise Failure(f"stdout is not JSON Lines ({error}): {stdout!r}") from None


def lay_out_outcomes(p, root, names):
    """One folder per named outcome; returns their LIBRARY arguments."""
    paths = []
    for i, name in enumerate(names):
        paths.append(p.native(place(p, LIBRARIES[name][0], root / f"{i}-{name}")))
    return paths


def worst_outcome(p, root):
    """The exit code is the worst outcome's, whatever the order given; the
    verdicts come in the order given, one JSON object per line."""
    runs = [
        (["ok", "not-loaded", "ok"], 3),
        (["no-export", "not-loaded", "ok"], 4),
        (["ok", "crashed", "exits", "no-export"], 5),
        (["timeout", "crashed", "no-export", "not-loaded"], 6),
        (["ok", "ok", "ok"], 0),
    ]
    for number, (names, code) in enumerate(runs):
        libraries = lay_out_outcomes(p, root / f"run{number}", names)
        _, stdout, stderr = run(p, libraries + RUN_ARGS + ["--json", "--jobs", "2"], root, code=code)
        verdicts = json_lines(stdout)
        check_equal([v.get("library") for v in verdicts], libraries, "libraries in the order given")
        seen = [v.get("outcome") for v in verdicts]
        check_equal(seen, [LIBRARIES[n][1] for n in names], f"outcomes of {names}")
        # Ended by the library's exit(), with its status: nothing else of
        # the probe's runs in the worker's exit, whatever thread started it.
        statuses = [v.get("exit_status") for n, v in zip(names, verdicts) if n == "exits"]
        check(all(s == 3 for s in statuses), "exit status of exit(3)", 3, statuses)
    # A library the probe cannot judge (an empty folder) outranks them all,
    # and says why on stderr; the others are still judged.
    (root / "empty").mkdir()
    libraries = lay_out_outcomes(p, root / "run-failure", ["timeout", "ok"])
    _, stdout, stderr = run(
        p, [libraries[0], p.native(root / "empty"), libraries[1]] + RUN_ARGS + ["--json"], root, code=1
    )
    check(len(json_lines(stdout)) == 2, "verdicts beside the failure", 2, stdout)
    check("no library file in the folder" in stderr, "why on stderr", "no library file in the folder ...", stderr)
    # One library: one object, as ever; text verdicts are set apart by an
    # empty line.
    _, stdout, _ = run(p, libraries[1:] + ["--json"], root, code=0)
    check(len(stdout.splitlines()) == 1, "one library, one line", 1, stdout)
    _, stdout, _ = run(p, [libraries[1], libraries[1]], root, code=0)
    check(stdout.count("\n\nlibrary: ") == 1, "text verdicts apart", "one empty line between", stdout)


def folder_argument(p, root):
    """A folder means the library files directly in it, by name."""
    folder = root / "plugins"
    place(p, "sample", folder)
    shutil.copy2(p.args.host_fixtures / "wrong_case" / ("libfunction" + p.ext), folder / ("another" + p.ext))
    (folder / "notes.txt").write_text("not a library\n")
    place(p, "sample", folder / "sub")
    if p.name == "linux":
        # A versioned name is a library too; a backup of one is not.
        shutil.copy2(p.args.sample, folder / "libversioned.so.1.2")
        shutil.copy2(p.args.sample, folder / "libfunction.so.bak")
        names = ["another.so", "libfunction.so", "libversioned.so.1.2"]
        codes = 4
    else:
        shutil.copy2(p.args.sample, folder / "UPPER.DLL")
        names = ["UPPER.DLL", "another.dll", "libfunction.dll"]
        codes = 4
    _, stdout, _ = run(p, [p.native(folder), "--json"], root, code=codes)
    seen = [v.get("library") for v in json_lines(stdout)]
    want = [p.native(folder / n) for n in names]
    check_equal(seen, want, "libraries of the folder")


def junit_report(p, root):
    """The JUnit file of a mixed run, read back by junitparser, in the
    structure GitLab and Jenkins read."""
    names = ["ok", "no-export", "crashed", "timeout", "not-loaded", "ok"]
    libraries = lay_out_outcomes(p, root, names)
    (root / "empty").mkdir()
    libraries.append(p.native(root / "empty"))
    report = root / "reports" / "probe.xml"
    report.parent.mkdir()
    report.write_text("an older report\n")
    code, _, _ = run(p, libraries + RUN_ARGS + ["--junit", p.native(report), "--jobs", "3"], root, code=1)
    leftovers = sorted(f.name for f in report.parent.iterdir())
    check_equal(leftovers, ["probe.xml"], "files beside the report")

    xml = junitparser.JUnitXml.fromfile(str(report))
    suites = list(xml)
    check_equal(len(suites), 1, "test suites")
    suite = suites[0]
    check_equal((suite.tests, suite.failures, suite.errors), (7, 4, 1), "tests, failures, errors")
    cases = list(suite)
    passed = [c for c in cases if c.is_passed]
    failed = [c for c in cases if not c.is_passed]
    check(len(passed) == 2 and len(failed) == 5, "passed and failed cases", (2, 5), (len(passed), len(failed)))
    check_equal([c.name for c in cases], libraries, "cases named by path, in order")
    want_types = [None, "no-export", "call-crashed", "init-timeout", "missing", None, "probe-failure"]
    seen_types = [c.result[0].type if c.result else None for c in cases]
    check_equal(seen_types, want_types, "failure types")
    # The class is the system the probe ran on, whatever its bitness; the
    # bitness is the run's property.
    classname = "probe." + ("windows" if p.windows else "linux")
    for case in cases:
        check(case.time >= 0 and case.classname == classname, "time and class", classname, case)
        for result in case.result:
            check(bool(result.message), "message", "the detail", result.message)
    crash = cases[2].result[0]
    check(isinstance(crash, junitparser.Failure), "a crash is a failure", "Failure", type(crash))
    check("crashed (call-crashed): call 2 of libfunc" in crash.text, "the text verdict as body", "...", crash.text)
    check(isinstance(cases[6].result[0], junitparser.Error), "the probe's failure is an error", "Error", cases[6])

    # What junitparser does not look at: the elements and attributes that
    # GitLab and Jenkins read, and the properties.
    tree = ElementTree.parse(report).getroot()
    check_equal(tree.tag, "testsuites", "root element")
    suite_element = tree.find("testsuite")
    for attribute in ("name", "tests", "failures", "errors", "time", "timestamp"):
        check(attribute in suite_element.attrib, "suite attribute", attribute, suite_element.attrib)
    properties = {e.get("name"): e.get("value") for e in suite_element.findall("properties/property")}
    check(properties.get("probe_arch") == p.arch, "suite's probe_arch", p.arch, properties)
    first = suite_element.find("testcase")
    case_properties = {e.get("name"): e.get("value") for e in first.findall("properties/property")}
    want = {"probe_arch": p.arch, "library_arch": p.arch, "library_bits": str(p.bits)}
    check_equal(case_properties, want, "case properties")
    failure = suite_element.findall("testcase")[1].find("failure")
    for attribute in ("type", "message"):
        check(attribute in failure.attrib, "failure attribute", attribute, failure.attrib)

    # A report that cannot be written fails the run, and says so.
    missing = p.native(root / "no-such-folder" / "probe.xml")
    _, _, stderr = run(p, libraries[:1] + ["--junit", missing], root, code=1)
    check("cannot write the JUnit report" in stderr, "why on stderr", "cannot write the JUnit report", stderr)


def workflow_commands(stderr):
    """The workflow commands GitHub's runner acts on in this output, as it
    reads them: a line that begins with "::"; after "::stop-commands::TOKEN"
    none until a line "::TOKEN::"."""
    acted, stopped = [], None
    for line in stderr.split("\n"):
        line = line.rstrip("\r")
        if stopped is not None:
            if line == f"::{stopped}::":
                stopped = None
            continue
        if line.startswith("::stop-commands::"):
            stopped = line[len("::stop-commands::") :]
        elif line.startswith("::"):
            acted.append(line)
    return acted


def junit_temporary(p, root):
    """The report's temporary file beside it cannot be foreseen: what the
    library plants at <report>.tmp-<the probe's process id> (a FIFO, a link
    to another file, a folder) is neither opened nor followed."""
    library = p.native(place(p, "probe:plants", root / "plants"))
    kinds = ["folder"] if p.windows else ["fifo", "link", "folder"]
    for kind in kinds:
        folder = root / f"report-{kind}"
        folder.mkdir()
        report, victim = folder / "probe.xml", root / f"victim-{kind}.txt"
        victim.write_text("another file\n")
        env = dict(
            p.env,
            PROBE_TEST_PLANT=p.native(report),
            PROBE_TEST_PLANT_KIND=kind,
            PROBE_TEST_PLANT_VICTIM=str(victim),
        )
        if p.windows:
            env["WINEDEBUG"] = "-all"
        _, _, stderr = run(p, [library, "--junit", p.native(report)], root, env=env, code=0)
        check(f"planted a {kind} at " in stderr and ": yes" in stderr, "something planted", kind, stderr)
        check(report.is_file() and not report.is_symlink(), "the report a file of its own", kind, report)
        cases = list(list(junitparser.JUnitXml.fromfile(str(report)))[0])
        check_equal([c.name for c in cases], [library], f"the report beside a planted {kind}")
        check_equal(victim.read_text(), "another file\n", f"the file a planted {kind} leads to")


def unescape(text):
    return text.replace("%0A", "\n").replace("%0D", "\r").replace("%3A", ":").replace("%2C", ",").replace("%25", "%")


def annotations(p, root):
    """One ::error workflow command per failing library on stderr, under
    GitHub Actions or when asked for; its texts escaped as GitHub reads them."""
    # A folder name with what a property must escape (and the title has a
    # colon of its own).
    libraries = lay_out_outcomes(p, root / "100%, done", ["ok", "no-export", "not-loaded"])
    env = dict(p.env, GITHUB_ACTIONS="true")
    for extra, environment, count in (
        ([], env, 2),
        (["--annotations", "github"], p.env, 2),
        (["--annotations", "none"], env, 0),
    ):
        _, stdout, stderr = run(p, libraries + RUN_ARGS + ["--json"] + extra, root, env=environment, code=4)
        commands = workflow_commands(stderr)
        check(len(commands) == count, f"commands with {extra}", count, stderr)
        if not count:
            continue
        verdicts = json_lines(stdout)
        for command, verdict in zip(commands, verdicts[1:]):
            check(command.startswith("::error title="), "command", "::error title=...", command)
            properties, _, message = command[len("::error ") :].partition("::")
            title = properties[len("title=") :]
            check(":" not in title and "," not in title, "title escaped", "no : or ,", title)
            check(unescape(title).endswith(f"{verdict['outcome']} ({verdict['reason']})"), "title", verdict, title)
            check(verdict["library"] in unescape(title), "library in the title", verdict["library"], title)
            check("100%25%2C done" in title, "escapes in the title", "100%25%2C done", title)
            text = unescape(message)
            check(verdict["detail"] in text and "the host shows: " in text, "message", verdict["detail"], text)
            check("100%, done" in text and "\n" in text, "escapes in the message", "100%, done", message)


def annotations_apart(p, root):
    """The libraries' own workflow commands, on the stderr the annotations
    share, are not acted on, nor can they stop the probe's: only the
    probe's annotations are, after the libraries' output, behind a token
    of the run's own."""
    libraries = [
        p.native(place(p, "probe:prints_commands", root / "prints")),
        p.native(place(p, "host:wrong_case", root / "wrong")),
    ]
    env = dict(p.env, GITHUB_ACTIONS="true")
    tokens = []
    for jobs in ("1", "2"):
        _, _, stderr = run(p, libraries + RUN_ARGS + ["--jobs", jobs], root, env=env, code=4)
        check("::error title=forged" in stderr, "the library's commands printed", "::error title=forged", stderr)
        commands = workflow_commands(stderr)
        check(len(commands) == 1, f"commands acted on, {jobs} at once", 1, (commands, stderr))
        check(
            commands[0].startswith("::error title=probe%3A "), "the probe's annotation", "::error title=probe", commands
        )
        check("wrong" in commands[0] and "no-export" in commands[0], "its library", "no-export", commands[0])
        stops = [line[len("::stop-commands::") :] for line in stderr.splitlines() if line.startswith("::stop-")]
        tokens.append(stops[0] if stops else None)
    check(all(t and len(t) >= 32 for t in tokens), "tokens", "32 characters or more", tokens)
    check(tokens[0] != tokens[1], "a fresh token each run", "two different", tokens)
    # The probe's own error lines, written meanwhile, still come out.
    (root / "empty").mkdir()
    _, _, stderr = run(p, [p.native(root / "empty")], root, env=env, code=1)
    check("no library file in the folder" in stderr, "why on stderr", "no library file in the folder", stderr)
    commands = workflow_commands(stderr)
    check(len(commands) == 1 and "probe failed on" in commands[0], "its annotation", "probe failed on", commands)
    # Where stderr is a file, what went there before the library ran could
    # be read back, the token with it: the library never has that file.
    library = p.native(place(p, "probe:reads_token", root / "reads"))
    with open(root / "stderr.txt", "w+b") as errors:
        command = p.command(p.args.probe, [library] + RUN_ARGS)
        try:
            subprocess.run(
                command,
                cwd=root,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=errors,
                timeout=PROBE_S,
            )
        except subprocess.TimeoutExpired:
            raise Failure(f"the probe did not end within {PROBE_S} s") from None
        errors.seek(0)
        stderr = errors.read().decode("utf-8", "replace")
    check("no token read back" in stderr, "the library's reading back", "no token read back", stderr)
    check_equal(workflow_commands(stderr), [], "commands acted on, stderr a file")


class Watch:
    """A probe --watch and the lines it prints."""

    def __init__(self, p, library, cwd, extra=()):
        self.process = subprocess.Popen(
            p.command(p.args.probe, [p.native(library), "--watch", *extra]),
            cwd=cwd,
            env=p.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.errors.append), daemon=True).start()

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.decode("utf-8", "replace").rstrip("\r\n"))

    def line(self):
        try:
            return self.lines.get(timeout=WATCH_LINE_S)
        except queue.Empty:
            raise Failure(f"no line from the watch within {WATCH_LINE_S} s; stderr {self.errors}") from None

    def quiet(self, seconds):
        """No line for this long."""
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            return
        raise Failure(f"a line from the watch with nothing changed: {line!r}")

    def stop(self):
        self.process.kill()
        self.process.wait()


def outcome_of(line):
    """'12:03:04 no-export (no-export): ...' -> 'no-export'."""
    fields = line.split(" ")
    check(len(fields) > 2 and len(fields[0]) == 8 and fields[0][2] == ":", "line", "HH:MM:SS outcome ...", line)
    return fields[1].rstrip(":")


def write_as_linker(source, target, pieces=4, pause=0.1):
    """The library written as a linker writes its output: the old one
    removed, the new one written in several pieces, a moment apart."""
    data = source.read_bytes()
    target.unlink(missing_ok=True)
    with open(target, "wb") as out:
        for i in range(pieces):
            out.write(data[i * len(data) // pieces : (i + 1) * len(data) // pieces])
            out.flush()
            time.sleep(pause)


def watch(p, root):
    """A library missing when the watch starts is waited for; each rebuild
    is judged once it is written whole, in one line with the time."""
    folder = root / "build"
    folder.mkdir()
    library = folder / ("libfunction" + p.ext)
    w = Watch(p, library, root)
    try:
        first = w.line()
        check(outcome_of(first) == "not-loaded" and "(missing)" in first, "first line", "not-loaded (missing)", first)
        # Other files come and go in the folder: a missing library is not
        # judged again for them.
        (folder / "main.o").write_bytes(b"object")
        w.quiet(2)
        write_as_linker(p.args.host_fixtures / "wrong_case" / library.name, library)
        line = w.line()
        check(outcome_of(line) == "no-export", "after the first build", "no-export", line)
        # Nothing changes, nothing is told.
        w.quiet(2)
        write_as_linker(p.args.sample, library)
        line = w.line()
        check(outcome_of(line) == "ok", "after the rebuild", "ok", line)
        w.quiet(1)
        check(w.process.poll() is None, "the watch still runs", None, w.process.returncode)
    finally:
        w.stop()
    # With --json, each run is one object, with its time.
    w = Watch(p, library, root, ["--json"])
    try:
        line = w.line()
        try:
            verdict = json.loads(line)
        except json.JSONDecodeError:
            raise Failure(f"a watch line that is no JSON object: {line!r}") from None
        check_equal(verdict.get("outcome"), "ok", "outcome of a JSON line")
        check(len(verdict.get("time", "")) == 8, "time of a JSON line", "HH:MM:SS", verdict)
    finally:
        w.stop()
    # Between runs nothing holds the library: it can be removed.
    library.unlink()


def contained_at_once(p, root):
    """Several libraries at once, on threads of one probe (Linux): what each
    started is ended and told in its own verdict, and the library's signals
    to the probe are let pass; a SIGTERM from outside while every worker
    hangs ends the probe, each worker and all they started."""
    if p.windows:
        return
    names = ["daemon", "signals", "holder", "ok", "signals", "daemon"]
    libraries = lay_out_outcomes(p, root / "run", names)
    _, stdout, _ = run(p, libraries + ["--timeout", "5", "--json", "--jobs", str(len(names))], root, code=5)
    verdicts = json_lines(stdout)
    check_equal([v.get("outcome") for v in verdicts], [LIBRARIES[n][1] for n in names], f"outcomes of {names}")
    want = [["contain-child"] if n in ("daemon", "holder") else [] for n in names]
    check_equal([v.get("left_running", []) for v in verdicts], want, "processes left running, each in its verdict")
    hangs = [p.native(place(p, "probe:contain_hangs", root / f"hang{i}")) for i in range(3)]
    process = subprocess.Popen(
        p.command(p.args.probe, hangs + ["--timeout", "0", "--jobs", "3"]),
        cwd=root,
        env=p.env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    try:
        deadline = time.monotonic() + 30
        while list(left_behind().values()).count("contain-child") < len(hangs):
            check(process.poll() is None, "the probe still running before the signal", None, process.returncode)
            check(time.monotonic() < deadline, "every library's child started", "within 30 s", left_behind())
            time.sleep(0.05)
        process.send_signal(signal.SIGTERM)
        check_equal(process.wait(timeout=10), -signal.SIGTERM, "the probe's end by SIGTERM")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def large_folder_memory(p, root):
    """A folder of libraries of 300 MB each (Linux), judged by several jobs
    at once: the probe's peak memory is at most
    probe_test.PEAK_ABOVE_MIB a job above the same folder's of the same
    libraries unpadded, whatever their size."""
    if p.windows:
        return
    jobs, count = 4, 12
    source = p.args.fixtures / "near_misses" / ("libfunction" + p.ext)
    peaks = {}
    for kind in ("unpadded", "padded"):
        folder = root / kind
        folder.mkdir()
        for i in range(count):
            target = folder / f"lib{i:02}{p.ext}"
            if kind == "padded":
                probe_test.pad(source, target, 300 << 20)
            else:
                shutil.copy2(source, target)
        peak = root / f"{kind}.peak"
        command = [sys.executable, "-c", probe_test.MEASURE, str(peak)] + p.command(
            p.args.probe, [p.native(folder), "--json", "--jobs", str(jobs)]
        )
        result = subprocess.run(
            command, cwd=root, env=p.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=PROBE_S
        )
        check(result.returncode == 4, "exit code", 4, (result.returncode, result.stderr[-2000:]))
        verdicts = json_lines(result.stdout.decode("utf-8", "replace"))
        check_equal([v.get("reason") for v in verdicts], ["no-export"] * count, f"reasons in the {kind} folder")
        peaks[kind] = int(peak.read_text())
    bound = peaks["unpadded"] + jobs * probe_test.PEAK_ABOVE_MIB * 1024
    check(
        peaks["padded"] <= bound,
        "peak memory of the padded folder",
        f"at most {bound // 1024} MiB ({jobs} jobs)",
        f"{peaks['padded'] // 1024} MiB",
    )


SCENARIOS = [
    worst_outcome,
    folder_argument,
    junit_report,
    junit_temporary,
    annotations,
    annotations_apart,
    watch,
    contained_at_once,
    large_folder_memory,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--platform", choices=["linux", "windows", "windows-x86"], required=True)
    parser.add_argument("--probe", type=Path, required=True)
    parser.add_argument("--sample", type=Path, required=True)
    parser.add_argument("--fixtures", type=Path, required=True, help="the probe's fixtures")
    parser.add_argument("--host-fixtures", type=Path, required=True, help="tests/fixtures of the build")
    parser.add_argument("--work", type=Path, required=True, help="scratch folder, emptied first")
    parser.add_argument("--scenario", action="append", help="run only scenarios whose name contains this")
    args = parser.parse_args()
    for name in ("probe", "sample", "fixtures", "host_fixtures", "work"):
        setattr(args, name, getattr(args, name).resolve())

    p = probe_test.Platform(args)
    selected = [s for s in SCENARIOS if not args.scenario or any(n in s.__name__ for n in args.scenario)]
    if not selected:
        parser.error("no such scenario")
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    passed = failed = 0
    # What a scenario leaves, even a daemon, comes to this process, to be found.
    linux = become_subreaper() and not p.windows
    with open(args.work / "wine.log" if p.windows else os.devnull, "w") as log:
        try:
            try:
                p.start(log)
            except probe_test.session.SessionError as error:
                if p.bits != 32:
                    raise
                print(f"SKIP: the 32-bit probe cannot run on this machine: {error}", flush=True)
                return 77
            for scenario in selected:
                root = Path(tempfile.mkdtemp(prefix="probe-pipeline-", dir=args.work))
                started = time.monotonic()
                try:
                    scenario(p, root)
                    left = end_left_behind() if linux else []
                    check(not left, "processes left running after the probe ended", [], left)
                    passed += 1
                    print(f"PASS {scenario.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
                except Exception as error:
                    failed += 1
                    print(f"FAIL {scenario.__name__}: {error}", flush=True)
                finally:
                    if linux:
                        end_left_behind(grace_s=0)
                    shutil.rmtree(root, ignore_errors=True)
        finally:
            p.stop()
    # Nothing any scenario started outlives the run (under Wine: once its
    # server has ended every Wine process).
    left = end_left_behind(grace_s=10)
    if left:
        failed += 1
        print(f"FAIL processes left running after the run: {left}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
