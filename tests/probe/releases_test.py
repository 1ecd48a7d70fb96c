#!/usr/bin/python3
"""The probe's release table (probe/verdict/releases.tsv): well formed, each
family oldest first, every row with its source and no web address; and,
where the files can be read, as those files say: the Debian 11 root of
tools/floor.py and this machine, where it is a release of the table. For
each, the installed packages' versions (its dpkg status) are the row's
glibc, GLib and GTK 3, and the versions its source names; the symbol
versions its libraries define are the row's GLIBCXX_, CXXABI_ and GCC_,
and none of its C library's is newer than its glibc.

    releases_test.py TABLE
"""

import re
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import floor  # noqa: E402

COLUMNS = ["names", "label", "family", "glibc", "glibcxx", "cxxabi", "gcc", "glib", "gtk3", "source"]
FAMILIES = ["Debian", "Ubuntu", "RHEL", "manylinux"]
VERSION = re.compile(r"\d+(\.\d+)*")
LIBRARY_DIRS = ["lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu"]
# Each figure's package on Debian, by the names the package has had.
PACKAGES = {
    "glibc": ["libc6"],
    "glib": ["libglib2.0-0", "libglib2.0-0t64"],
    "gtk3": ["libgtk-3-0", "libgtk-3-0t64"],
    "gcc": ["libgcc-s1", "libgcc1"],
    "glibcxx": ["libstdc++6"],
}


def key(version):
    return [int(n) for n in version.split(".")]


def read_table(path):
    """The rows as dicts, and what is wrong with the file."""
    rows, problems, header = [], [], None
    text = path.read_text()
    if re.search(r"https?://|www\.", text):
        problems.append("the table holds a web address")
    for number, line in enumerate(text.splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if header is None:
            header = fields
            if fields != COLUMNS:
                problems.append(f"line {number}: the header is {fields}, not {COLUMNS}")
            continue
        if len(fields) != len(COLUMNS):
            problems.append(f"line {number}: {len(fields)} fields")
            continue
        row = dict(zip(COLUMNS, fields), line=number)
        for column in ("glibc", "glibcxx", "cxxabi", "gcc"):
            if not VERSION.fullmatch(row[column]):
                problems.append(f"line {number}: {column} {row[column]!r} is no version")
        for column in ("glib", "gtk3"):
            if row[column] != "-" and not VERSION.fullmatch(row[column]):
                problems.append(f"line {number}: {column} {row[column]!r} is no version")
        if row["family"] not in FAMILIES or not row["source"] or not row["label"]:
            problems.append(f"line {number}: family, label or source wrong")
        rows.append(row)
    names = [name for row in rows for name in row["names"].split(",")]
    doubled = sorted({n for n in names if names.count(n) > 1})
    if doubled:
        problems.append(f"names given twice: {doubled}")
    for family in FAMILIES:
        of = [row for row in rows if row["family"] == family]
        if not of:
            problems.append(f"no row of {family}")
        for before, row in zip(of, of[1:]):
            if key(row["glibc"]) <= key(before["glibc"]):
                problems.append(f"line {row['line']}: {row['label']} is not newer than {before['label']}")
            for column in ("glibcxx", "cxxabi", "gcc", "glib", "gtk3"):
                if "-" not in (row[column], before[column]) and key(row[column]) < key(before[column]):
                    problems.append(f"line {row['line']}: {row['label']}'s {column} is older than {before['label']}'s")
    return rows, problems


def installed(root):
    """{package: version} of the dpkg status under root."""
    versions, package = {}, None
    status = root / "var/lib/dpkg/status"
    for line in status.read_text(errors="replace").splitlines():
        if line.startswith("Package: "):
            package = line.split(": ", 1)[1]
        elif line.startswith("Version: ") and package:
            versions.setdefault(package, line.split(": ", 1)[1])
    return versions


def defined(root, library, family):
    """The newest version of family that root's library defines."""
    for folder in LIBRARY_DIRS:
        path = root / folder / library
        if path.exists():
            text = subprocess.run(
                ["readelf", "-V", "-W", str(path.resolve())], capture_output=True, text=True, check=True
            ).stdout
            section = text[text.find(".gnu.version_d") : text.find(".gnu.version_r")]
            found = [v for v in re.findall(rf"Name: {family}_([\d.]+)\b", section)]
            return max(found, key=key) if found else None
    return None


def check_first_hand(row, root, where):
    problems = []
    packages = installed(root)

    def upstream(version):
        return re.sub(r"^\d+:", "", version).split("-")[0].split("+")[0]

    for column, names in PACKAGES.items():
        present = [n for n in names if n in packages]
        if not present:
            problems.append(f"{where}: none of {names} is installed")
            continue
        version = packages[present[0]]
        if column in ("glibc", "glib", "gtk3") and upstream(version) != row[column]:
            problems.append(f"{where}: {present[0]} is {version}, the row says {column} {row[column]}")
        # The source names the package and the start of its version.
        named = re.search(rf"{re.escape(present[0])}\S* (?:and \S+ )?([\w.~+-]+)", row["source"])
        if not named or not version.startswith(named[1].rstrip(",")):
            problems.append(f"{where}: the source does not name {present[0]} {version}: {row['source']}")
    for library, family, column in [
        ("libstdc++.so.6", "GLIBCXX", "glibcxx"),
        ("libstdc++.so.6", "CXXABI", "cxxabi"),
        ("libgcc_s.so.1", "GCC", "gcc"),
    ]:
        newest = defined(root, library, family)
        if newest != row[column]:
            problems.append(f"{where}: {library} defines up to {family}_{newest}, the row says {row[column]}")
    newest_glibc = defined(root, "libc.so.6", "GLIBC")
    if newest_glibc is None or key(newest_glibc) > key(row["glibc"]):
        problems.append(f"{where}: libc.so.6 defines up to GLIBC_{newest_glibc}, newer than glibc {row['glibc']}")
    if "read here" not in row["source"]:
        problems.append(f"{where}: the row's source does not say it was read here")
    return problems


def this_machine():
    """The table's name of this machine's release: "debian-12", or None."""
    try:
        release = dict(line.split("=", 1) for line in Path("/etc/os-release").read_text().splitlines() if "=" in line)
    except OSError:
        return None
    return f"{release.get('ID', '').strip(chr(34))}-{release.get('VERSION_ID', '').strip(chr(34))}"


def main():
    rows, problems = read_table(Path(sys.argv[1]))
    by_name = {name: row for row in rows for name in row["names"].split(",")}
    sources = []
    reason = floor.problem()
    if reason:
        print(f"SKIP (Debian 11 row): {reason}")
    else:
        sources.append(("debian-11", floor.ROOT, "the Debian 11 root"))
    here = this_machine()
    if here in by_name:
        sources.append((here, Path("/"), f"this machine ({here})"))
    else:
        print(f"SKIP (this machine): {here} is no release of the table")
    for name, root, where in sources:
        found = check_first_hand(by_name[name], root, where)
        problems += found
        print(("FAIL: " if found else "ok: ") + f"{by_name[name]['label']} as {where} has it", flush=True)
    for problem in problems:
        print(f"FAIL: {problem}")
    print(f"{len(rows)} rows, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
