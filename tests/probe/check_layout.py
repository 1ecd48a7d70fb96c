#!/usr/bin/env python3
"""Checks the probe's folder contracts (probe/README.md): which folders each
folder may include, what no folder but its own may do, and which folders each
program links (the build's probe_links.txt)."""

import argparse
import re
import sys
from pathlib import Path

# The folders each folder may include ("platform.h" is the OS contract,
# which brings protocol/ with it); cli/ may include them all.
MAY_INCLUDE = {
    "protocol": {"protocol"},
    "os": {"os", "platform.h", "protocol"},
    "worker": {"worker", "protocol", "os", "platform.h"},
    "inspector": {"inspector", "protocol"},
    "supervisor": {"supervisor", "protocol", "os", "platform.h"},
    "verdict": {"verdict", "supervisor", "protocol", "os", "platform.h"},
    "report": {"report", "verdict", "protocol"},
    "cli": None,
}

# What each program runs, and so links, of the probe's folders.
PROGRAMS = {
    "probe": {"cli", "report", "verdict", "supervisor", "protocol", "os", "worker"},
    "probe_worker": {"worker", "protocol", "os"},
    "probe_inspect": {"inspector", "protocol"},
}

# Lines no file of a folder may hold, and why.
FORBIDDEN = [
    ("supervisor", re.compile(r"\.(Why|Detail)\s*\+?=[^=]"), "the supervisor records facts; the verdict words them"),
    (
        "report",
        re.compile(r"\b(WriteOutput|WriteError|printf|puts|fwrite|std::cout|std::cerr)\b"),
        "report/ returns strings; cli/ writes them",
    ),
    ("verdict", re.compile(r"\bgetenv\b"), "the environment is read in cli/ and os/"),
    ("supervisor", re.compile(r"\bgetenv\b"), "the environment is read in cli/ and os/"),
    ("report", re.compile(r"\bgetenv\b"), "the environment is read in cli/ and os/"),
    ("verdict", re.compile(r"\btolower\b"), "image::FoldAscii folds case whatever the locale"),
    ("report", re.compile(r"\btolower\b"), "image::FoldAscii folds case whatever the locale"),
    ("protocol", re.compile(r"\btolower\b"), "image::FoldAscii folds case whatever the locale"),
    # A platform question in shared code; an image's own format is data.
    ("verdict", re.compile(r"NativeFormat\(\)\s*[!=]=\s*Format::"), "ask the platform (platform.h), not the format"),
    ("supervisor", re.compile(r"NativeFormat\(\)\s*[!=]=\s*Format::"), "ask the platform (platform.h), not the format"),
    ("report", re.compile(r"NativeFormat\(\)"), "ask the platform (platform.h), not the format"),
    ("verdict", re.compile(r"\b(Format\w*|\w+Json)\s*\("), "formatting lives in report/"),
    ("protocol", re.compile(r"\b(Format\w*|\w+Json)\s*\("), "formatting lives in report/"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def include_faults(probe):
    faults = []
    for path in sorted(probe.rglob("*")):
        if path.suffix not in (".cpp", ".h") or path.parent == probe:
            continue
        folder = path.relative_to(probe).parts[0]
        allowed = MAY_INCLUDE.get(folder)
        for number, line in enumerate(path.read_text().splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            where = f"{path.relative_to(probe.parent)}:{number}"
            if kind == "<":
                # protocol/ is compiled into all three programs and fuzzed:
                # the standard library only.
                if folder == "protocol" and ("." in name or "/" in name):
                    faults.append(f"{where}: protocol/ includes <{name}>, not of the standard library")
                continue
            target = name.split("/")[0] if "/" in name else name
            if allowed is not None and target not in allowed:
                faults.append(f"{where}: {folder}/ includes {name}")
    return faults


def line_faults(probe):
    faults = []
    for folder, pattern, why in FORBIDDEN:
        for path in sorted((probe / folder).glob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                code = line.split("//")[0]
                if pattern.search(code):
                    faults.append(f"{path.relative_to(probe.parent)}:{number}: {why}: {line.strip()}")
    return faults


def link_faults(links):
    faults = []
    seen = {}
    for line in links.read_text().splitlines():
        program, _, folders = line.partition(":")
        seen[program.strip()] = set(folders.split())
    for program, expected in PROGRAMS.items():
        if program not in seen:
            continue  # not built on this system (probe-inspect on Windows)
        got = seen[program] - {"inspector"} if program == "probe" else seen[program]
        if got != expected:
            faults.append(f"{program} links {sorted(seen[program])}, expected {sorted(expected)}")
    if "probe" not in seen or "probe_worker" not in seen:
        faults.append(f"{links}: the probe's programs are missing")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("source", type=Path, help="the project's source folder")
    parser.add_argument("links", type=Path, help="the build's probe/probe_links.txt")
    options = parser.parse_args()
    probe = options.source / "probe"
    faults = include_faults(probe) + line_faults(probe) + link_faults(options.links)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} faults in the probe's layout" if faults else "the probe's layout holds")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
