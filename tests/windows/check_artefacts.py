#!/usr/bin/python3
"""Checks of the shipped Windows binaries, read from their PE files (pefile).

project1.exe: a GUI program of the build's bitness (--arch: x86-64, a PE32+
image, or x86, a PE32 one) that needs no DLL beyond the system's, with its
icon, manifest and stored form description as resources (what the
description says, the program's own reader and its tests check).
libfunction.dll: a DLL of the same bitness exporting libfunc under that
plain name (on x86 not left stdcall-decorated), needing only system DLLs.

Prints one line per check; exit status 0 when all pass.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pefile

# Each architecture's machine type and optional header.
IMAGES = {
    "x86-64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "PE32+"),
    "x86": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pefile.OPTIONAL_HEADER_MAGIC_PE, "PE32"),
}
IMAGE_SUBSYSTEM_WINDOWS_GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_MANIFEST = (
    pefile.RESOURCE_TYPE[name] for name in ("RT_ICON", "RT_RCDATA", "RT_GROUP_ICON", "RT_MANIFEST")
)

# DLLs every Windows installation has. Anything else (the MinGW runtime's
# libstdc++-6, libgcc_s_seh-1, libwinpthread-1 above all) would have to ship
# beside the program.
SYSTEM_DLLS = {
    "kernel32.dll",
    "user32.dll",
    "gdi32.dll",
    "comctl32.dll",
    "advapi32.dll",
    "shell32.dll",
    "ole32.dll",
    "oleaut32.dll",
    "comdlg32.dll",
    "shlwapi.dll",
    "uxtheme.dll",
    "version.dll",
    "msvcrt.dll",
    "ucrtbase.dll",
    "ntdll.dll",
    "winmm.dll",
    "imm32.dll",
    "dwmapi.dll",
}

ICON_SIZES = [256, 128, 48, 40, 32, 24, 20, 16]

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
}
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


def imports(pe):
    """Names of the DLLs imported, directly or delay-loaded."""
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    return [entry.dll.decode("ascii", "replace") for entry in entries]


def exports(pe):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    return [symbol.name.decode("ascii", "replace") for symbol in directory.symbols if symbol.name] if directory else []


def resources(pe):
    """{(type, name): {language: bytes}}; ids are ints, names strings."""

    def key(entry):
        return entry.id if entry.name is None else str(entry.name)

    found = {}
    for kind in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None) and pe.DIRECTORY_ENTRY_RESOURCE.entries or []:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.setdefault((key(kind), key(name)), {})[language.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


class Checker:
    def __init__(self):
        self.failures = 0

    def check(self, what, ok, expected=None, seen=None):
        if ok:
            print(f"ok   {what}")
        else:
            self.failures += 1
            detail = f": expected {expected!r}, seen {seen!r}" if expected is not None or seen is not None else ""
            print(f"FAIL {what}{detail}")
        return ok


def resource(resources, kind, name):
    """The single language version of a resource, or None."""
    versions = resources.get((kind, name), {})
    return next(iter(versions.values())) if len(versions) == 1 else None


def check_image(c, pe, label, dll, arch):
    machine, magic = pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic
    want_machine, want_magic, kind = IMAGES[arch]
    c.check(f"{label}: {arch} machine", machine == want_machine, hex(want_machine), hex(machine))
    c.check(f"{label}: {kind} optional header", magic == want_magic, hex(want_magic), hex(magic))
    c.check(f"{label}: {'a DLL' if dll else 'not a DLL'}", pe.is_dll() == dll, dll, pe.is_dll())
    names = imports(pe)
    foreign = [n for n in names if n.lower() not in SYSTEM_DLLS and not n.lower().startswith("api-ms-win-")]
    c.check(f"{label}: imports only system DLLs", not foreign, [], foreign)
    c.check(f"{label}: imports KERNEL32", "kernel32.dll" in (n.lower() for n in names), "KERNEL32.dll", names)
    return names


def check_icon(c, resources):
    group = resource(resources, RT_GROUP_ICON, "MAINICON")
    if not c.check(
        "group icon MAINICON present (one language)",
        group is not None,
        "MAINICON",
        [k for k in resources if k[0] == RT_GROUP_ICON],
    ):
        return
    reserved, kind, count = struct.unpack_from("<HHH", group)
    c.check("group icon header", (reserved, kind) == (0, 1), (0, 1), (reserved, kind))
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    sizes = [(w or 256, h or 256) for w, h, *_ in entries]
    c.check("icon sizes, in order", sizes == [(s, s) for s in ICON_SIZES], ICON_SIZES, sizes)
    depths = [e[5] for e in entries]
    c.check("icon images are 32-bit", depths == [32] * count, [32] * count, depths)
    for (_, _, _, _, _, _, length, ident), (size, _) in zip(entries, sizes):
        image = resource(resources, RT_ICON, ident)
        if not c.check(f"{size}px image: icon resource {ident} present", image is not None):
            continue
        c.check(f"{size}px image: length matches the group", len(image) == length, length, len(image))
        if image.startswith(b"\x89PNG\r\n\x1a\n"):
            width, height = struct.unpack_from(">II", image, 16)
            depth, colour = image[24], image[25]
            c.check(
                f"{size}px image: PNG {size}x{size} RGBA 8-bit",
                (width, height, depth, colour) == (size, size, 8, 6),
                (size, size, 8, 6),
                (width, height, depth, colour),
            )
        else:
            _, width, height, _, bits = struct.unpack_from("<IiiHH", image)
            c.check(
                f"{size}px image: bitmap {size}x{size} at 32 bits",
                (width, height, bits) == (size, 2 * size, 32),
                (size, 2 * size, 32),
                (width, height, bits),
            )


def local(tag):
    return tag.rsplit("}", 1)[-1]


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def check_manifest(c, resources):
    data = resource(resources, RT_MANIFEST, 1)
    if not c.check(
        "manifest resource 1 present (one language)", data is not None, 1, [k for k in resources if k[0] == RT_MANIFEST]
    ):
        return
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        c.check("manifest is well-formed XML", False, "XML", str(error))
        return
    elements = list(root.iter())

    def all_named(name):
        return [e for e in elements if local(e.tag) == name]

    identity = next((e for e in root if local(e.tag) == "assemblyIdentity"), None)
    seen = identity.attrib if identity is not None else None
    want = {"version": "1.0.0.0", "name": "CompanyName.ProductName.AppName", "type": "win32"}
    c.check(
        "manifest: assembly identity", seen is not None and all(seen.get(k) == v for k, v in want.items()), want, seen
    )
    description = [(e.text or "").strip() for e in all_named("description")]
    c.check(
        "manifest: description",
        description == ["Your application description."],
        ["Your application description."],
        description,
    )

    dependencies = [e.attrib for d in all_named("dependentAssembly") for e in d if local(e.tag) == "assemblyIdentity"]
    controls = {
        "type": "win32",
        "name": "Microsoft.Windows.Common-Controls",
        "version": "6.0.0.0",
        "publicKeyToken": "6595b64144ccf1df",
    }
    c.check(
        "manifest: common controls 6.0.0.0",
        any(all(d.get(k) == v for k, v in controls.items()) for d in dependencies),
        controls,
        dependencies,
    )

    levels = [e.attrib for e in all_named("requestedExecutionLevel")]
    c.check(
        "manifest: asInvoker without uiAccess",
        levels == [{"level": "asInvoker", "uiAccess": "false"}],
        [{"level": "asInvoker", "uiAccess": "false"}],
        levels,
    )

    ids = [e.get("Id", "").lower() for e in all_named("supportedOS")]
    c.check(
        "manifest: supported OS ids (Vista to 10)",
        sorted(ids) == sorted(SUPPORTED_OS),
        sorted(SUPPORTED_OS),
        sorted(ids),
    )

    # Windows ignores these settings outside their own namespaces.
    dpi = [(namespace(e.tag), (e.text or "").strip().lower()) for e in all_named("dpiAware")]
    c.check("manifest: dpiAware true", dpi == [(SETTINGS_2005, "true")], [(SETTINGS_2005, "true")], dpi)
    paths = [(namespace(e.tag), (e.text or "").strip().lower()) for e in all_named("longPathAware")]
    c.check("manifest: longPathAware false", paths == [(SETTINGS_2016, "false")], [(SETTINGS_2016, "false")], paths)


def check_form(c, resources):
    kinds = [k for k in resources if k[0] == RT_RCDATA]
    c.check(
        "RCDATA TFORM1 present (one language)", resource(resources, RT_RCDATA, "TFORM1") is not None, "TFORM1", kinds
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", type=Path, required=True, help="project1.exe")
    parser.add_argument("--dll", type=Path, required=True, help="the sample libfunction.dll")
    parser.add_argument("--arch", choices=sorted(IMAGES), default="x86-64", help="the build's (default %(default)s)")
    args = parser.parse_args()

    c = Checker()
    try:
        exe = pefile.PE(args.exe)
        names = check_image(c, exe, "project1.exe", dll=False, arch=args.arch)
        subsystem = exe.OPTIONAL_HEADER.Subsystem
        c.check(
            "project1.exe: GUI subsystem",
            subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
            IMAGE_SUBSYSTEM_WINDOWS_GUI,
            subsystem,
        )
        c.check("project1.exe: imports USER32", "user32.dll" in (n.lower() for n in names), "USER32.dll", names)
        found = resources(exe)
        check_icon(c, found)
        check_manifest(c, found)
        check_form(c, found)

        dll = pefile.PE(args.dll)
        check_image(c, dll, "libfunction.dll", dll=True, arch=args.arch)
        symbols = exports(dll)
        c.check("libfunction.dll: exports libfunc, and only it", symbols == ["libfunc"], ["libfunc"], symbols)
    except (pefile.PEFormatError, struct.error, ValueError) as error:
        c.check("binaries are readable PE images", False, "PE image", str(error))

    print("all checks passed" if not c.failures else f"{c.failures} check(s) failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
