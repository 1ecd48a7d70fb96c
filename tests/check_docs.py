#!/usr/bin/python3
"""Fails naming every path the documentation names that is not in the tree.

    check_docs.py ROOT [--exclude FILE]...

Reads README.md, docs/*.md and the README.md of kit/, probe/ and tests/
(those present), and checks two kinds of names:

- a link's target (not a URL): relative to the document, as a reader's
  browser takes it; an anchor (#part) must name a heading of its target;
- a path in backticks: in README.md and docs/, one that starts with an
  entry of the tree's top folder (`probe/options.cpp`, `CMakeLists.txt`);
  in a folder's README.md, also one relative to that folder (`src/text.h`
  in kit/README.md), with a / or a file extension.

Code blocks are not read: their paths are examples (/src/build/...). A glob
(`src/win32_*`) must match a file, and braces are expanded
(`verdict.{h,cpp}` names verdict.h and verdict.cpp). --exclude leaves a
document out (ROOT-relative), as for one that names a layout not yet in
the tree.
"""

import argparse
import functools
import glob
import re
import sys
from pathlib import Path

# What the build makes, not the sources: the build trees, and the programs
# as they lie in a build tree or an unpacked archive (dummy/project1 beside
# dummylib/libfunction.so).
BUILT = re.compile(
    "|".join(
        (
            r"build/.*",
            r"dummy/project1(\.exe)?",
            r"dummylib/libfunction\.(so|dll)",
            r"probe/probe(-worker|-inspect)?(\.exe)?",
        )
    )
)

# The extensions that make a name without a / a file of the tree; not .so
# or .dll, which name a system's libraries far more often.
EXTENSIONS = set("c cmake cpp def form h in json manifest map md png py rc s sh toml txt yml".split())

FENCE = re.compile(r"^\s*(```|~~~)")
CODE = re.compile(r"(`+)(.+?)\1", re.DOTALL)
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def documents(root):
    names = ["README.md"] + sorted(p.relative_to(root).as_posix() for p in (root / "docs").glob("*.md"))
    names += [f"{folder}/README.md" for folder in ("kit", "probe", "tests")]
    return [name for name in names if (root / name).is_file()]


def prose_lines(text):
    """The document's lines outside code blocks, with their numbers."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield number, line


def paragraphs(text):
    """The document's paragraphs outside code blocks (a code span may run
    over lines), each with its first line's number."""
    start, lines = 0, []
    for number, line in prose_lines(text):
        if lines and (not line.strip() or number != start + len(lines)):
            yield start, "\n".join(lines)
            lines = []
        if line.strip():
            if not lines:
                start = number
            lines.append(line)
    if lines:
        yield start, "\n".join(lines)


def slug(heading):
    """The anchor a heading gets: GitHub's rule."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


@functools.cache
def anchors(path):
    found = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if match:
            found.add(slug(match.group(1)))
    return found


def expand(name):
    """A name with braces, as the shell expands it: a.{h,cpp} is a.h, a.cpp."""
    match = re.search(r"\{([^{}]*)\}", name)
    if not match:
        return [name]
    head, tail = name[: match.start()], name[match.end() :]
    return [word for part in match.group(1).split(",") for word in expand(head + part + tail)]


def exists(base, name):
    for each in expand(name):
        pattern = str(base / each.rstrip("/"))
        if not (glob.glob(pattern) if glob.has_magic(pattern) else Path(pattern).exists()):
            return False
    return True


def looks_like_path(name):
    name = expand(name)[0]
    return "/" in name or ("." in name and name.rsplit(".", 1)[1].rstrip("*") in EXTENSIONS)


def code_path(name, document, root, top):
    """The folders a name in backticks is relative to, or None if it names no path."""
    if not name or any(c in name for c in " \\$<>=@'\"") or name.startswith(("/", "-", "~", "*", "..")):
        return None
    if "://" in name or not looks_like_path(name):
        return None
    # A folder's own README.md may name its files relative to it; README.md
    # and docs/ name them from the top.
    folder = (root / document).parent
    own = [folder] if folder not in (root, root / "docs") else []
    if name.split("/", 1)[0] in top:
        return [root] + own
    return own or None


def link_faults(path, paragraph):
    """(offset, fault) for each link in the paragraph to a file or a heading that is not there."""
    for match in LINK.finditer(paragraph):
        target = match.group(1)
        if re.match(r"[a-z]+:", target):
            continue  # a URL, mailto:
        file, _, anchor = target.partition("#")
        linked = (path.parent / file).resolve() if file else path
        if not linked.exists():
            yield match.start(), f"link to {target}: no such file"
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            yield match.start(), f"link to {target}: no heading #{anchor}"


def name_faults(document, paragraph, root, top):
    """(offset, fault) for each path in backticks in the paragraph that is not in the tree."""
    for match in CODE.finditer(paragraph):
        # A command names the file it runs first: `tools/wine32.py setup`.
        words = match.group(2).split()
        name = re.sub(r":\d+$", "", words[0]) if words else ""  # a line number: file.c:79
        if len(words) > 1 and "/" not in name:
            continue
        bases = code_path(name, document, root, top)
        if bases is None or BUILT.fullmatch(name):
            continue
        if not any(exists(base, name) for base in bases):
            yield match.start(), f"`{name}`: not in the tree"


def check(root, excluded):
    top = {p.name for p in root.iterdir()}
    faults = []
    for document in documents(root):
        if document in excluded:
            continue
        path = root / document
        for start, paragraph in paragraphs(path.read_text(encoding="utf-8")):
            found = list(link_faults(path, paragraph)) + list(name_faults(document, paragraph, root, top))
            for offset, fault in sorted(found):
                faults.append(f"{document}:{start + paragraph.count(chr(10), 0, offset)}: {fault}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", type=Path)
    parser.add_argument("--exclude", action="append", default=[], help="a document to leave out")
    arguments = parser.parse_args()
    faults = check(arguments.root.resolve(), set(arguments.exclude))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} paths in the documentation are not in the tree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
