"""The machine's own apt sources, read as apt reads them (one-line
sources.list files and deb822 .sources files), so that a root made with
debootstrap takes its packages from the archive this machine uses, be it
a mirror or a local proxy; the tree names no archive of its own.

Used by tools/wine32.py (its i386 root) and tools/floor.py (the Debian 11
root the Linux archive is built against).
"""

import re
from pathlib import Path

APT_LIST = Path("/etc/apt/sources.list")
APT_PARTS = Path("/etc/apt/sources.list.d")
# URI schemes debootstrap can fetch from, the network's first.
FETCHED = ("http", "https")
LOCAL = ("ftp", "file")


class NoSource(Exception):
    """No apt source offers what was asked (and what was read)."""


def entries(name, text):
    """The sources one apt file lists, each (types, uri, suites, components):
    a .sources file in deb822 stanzas, any other in one-line form."""
    found = []
    if name.endswith(".sources"):
        stanzas, fields, key = [], {}, None
        for line in text.splitlines() + [""]:
            if line.startswith("#"):
                continue
            if not line.strip():
                if fields:
                    stanzas.append(fields)
                fields, key = {}, None
            elif line[0] in " \t" and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        for fields in stanzas:
            if fields.get("enabled", "yes").lower() in ("no", "false", "off", "without", "disable"):
                continue
            types, suites, components = (fields.get(k, "").split() for k in ("types", "suites", "components"))
            found += [(types, uri, suites, components) for uri in fields.get("uris", "").split()]
        return found
    for line in text.splitlines():
        match = re.match(r"\s*(\S+)\s+(?:\[[^\]]*\]\s*)?(\S+)\s+(\S+)(.*)", line.split("#", 1)[0])
        if match:
            found.append(([match[1]], match[2], [match[3]], match[4].split()))
    return found


def mirrors(files, suite):
    """(archive, security): the URIs of the deb sources that offer suite main
    and suite-security main among files, [(name, text)] in apt's order, those
    over http(s) first; security is None when none offers it. Raises
    NoSource when none offers suite main."""
    listed = [entry for name, text in files for entry in entries(name, text)]

    def source(wanted):
        usable = [
            uri
            for types, uri, suites, components in listed
            if "deb" in types and wanted in suites and "main" in components and uri.split(":")[0] in FETCHED + LOCAL
        ]
        usable.sort(key=lambda uri: uri.split(":")[0] not in FETCHED)
        return usable[0] if usable else None

    archive = source(suite)
    if archive is None:
        read = ", ".join(name for name, _ in files) or f"no {APT_LIST}, nothing in {APT_PARTS}"
        raise NoSource(f"no apt source offers {suite} main for debootstrap (read: {read})")
    return archive, source(f"{suite}-security")


def machine_files():
    """The machine's apt source files, [(name, text)] in apt's order."""
    paths = [APT_LIST] if APT_LIST.is_file() else []
    paths += sorted(p for p in APT_PARTS.glob("*") if p.suffix in (".list", ".sources") and p.is_file())
    return [(str(p), p.read_text(errors="replace")) for p in paths]


def machine_suite():
    """The Debian release this machine runs (its codename), from os-release."""
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip().strip('"')
    raise NoSource("/etc/os-release names no VERSION_CODENAME")
