#!/usr/bin/python3
"""Checks of the shipped Windows binaries, read straight from their PE files.

project1.exe: a 64-bit GUI program that needs no DLL beyond the system's,
with its icon, manifest and stored form description as resources.
libfunction.dll: a 64-bit DLL exporting libfunc, needing only system DLLs.

Prints one line per check; exit status 0 when all pass.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_FILE_DLL = 0x2000
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_MANIFEST = 3, 10, 14, 24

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


class PeError(Exception):
    pass


class PeFile:
    """The parts of a PE image the checks need."""

    def __init__(self, path):
        self.data = Path(path).read_bytes()
        d = self.data
        if d[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe : pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", d, pe + 4
        )
        optional = pe + 24
        self.magic = struct.unpack_from("<H", d, optional)[0]
        self.subsystem = struct.unpack_from("<H", d, optional + 68)[0]
        # PE32 images (read only to report them) have 16 bytes less of header.
        directories = optional + (112 if self.magic == PE32_PLUS else 96)
        count = struct.unpack_from("<I", d, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", d, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((vaddr, max(vsize, raw_size), raw_ptr, raw_size))

    def offset(self, rva):
        for vaddr, size, raw_ptr, raw_size in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= raw_size:
                    raise PeError(f"RVA {rva:#x} has no file data")
                return raw_ptr + rva - vaddr
        raise PeError(f"RVA {rva:#x} outside every section")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start : self.data.index(b"\0", start)].decode("ascii", "replace")

    def imports(self):
        """Names of the DLLs imported, directly or delay-loaded."""
        names = []
        rva, _ = self.directory(1)
        while rva:
            fields = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not any(fields):
                break
            names.append(self.cstring(fields[3]))
            rva += 20
        rva, _ = self.directory(13)
        while rva:
            fields = struct.unpack_from("<IIIIIIII", self.data, self.offset(rva))
            if not any(fields):
                break
            names.append(self.cstring(fields[1]))
            rva += 32
        return names

    def exports(self):
        rva, _ = self.directory(0)
        if not rva:
            return []
        count = struct.unpack_from("<I", self.data, self.offset(rva) + 24)[0]
        names = struct.unpack_from("<I", self.data, self.offset(rva) + 32)[0]
        return [self.cstring(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]) for i in range(count)]

    def resources(self):
        """{(type, name): {language: bytes}}; ids are ints, names strings."""
        root_rva, _ = self.directory(2)
        found = {}
        if not root_rva:
            return found
        root = self.offset(root_rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, root + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, root + directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = root + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    name = self.data[at + 2 : at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        for kind, types in entries(0):
            for name, names in entries(types & 0x7FFFFFFF):
                for language, leaf in entries(names & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, root + leaf)
                    start = self.offset(rva)
                    found.setdefault((kind, name), {})[language] = self.data[start : start + size]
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


def check_image(c, pe, label, dll):
    c.check(
        f"{label}: x86-64 machine",
        pe.machine == IMAGE_FILE_MACHINE_AMD64,
        hex(IMAGE_FILE_MACHINE_AMD64),
        hex(pe.machine),
    )
    c.check(f"{label}: PE32+ optional header", pe.magic == PE32_PLUS, hex(PE32_PLUS), hex(pe.magic))
    c.check(
        f"{label}: {'a DLL' if dll else 'not a DLL'}",
        bool(pe.characteristics & IMAGE_FILE_DLL) == dll,
        dll,
        bool(pe.characteristics & IMAGE_FILE_DLL),
    )
    imports = pe.imports()
    foreign = [n for n in imports if n.lower() not in SYSTEM_DLLS and not n.lower().startswith("api-ms-win-")]
    c.check(f"{label}: imports only system DLLs", not foreign, [], foreign)
    c.check(f"{label}: imports KERNEL32", "kernel32.dll" in (n.lower() for n in imports), "KERNEL32.dll", imports)
    return imports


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


def parse_form(text):
    """{object name: (class, {property: value})} from a text form description."""
    objects, stack = {}, []
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("object "):
            name, _, kind = line[len("object ") :].partition(":")
            stack.append(name.strip())
            objects[name.strip()] = (kind.strip(), {})
        elif line == "end":
            stack.pop()
        elif "=" in line and stack:
            key, _, value = line.partition("=")
            objects[stack[-1]][1][key.strip()] = value.strip()
    return objects


def check_form(c, resources):
    data = resource(resources, RT_RCDATA, "TFORM1")
    if not c.check(
        "RCDATA TFORM1 present (one language)", data is not None, "TFORM1", [k for k in resources if k[0] == RT_RCDATA]
    ):
        return
    try:
        objects = parse_form(data.decode("utf-8"))
    except (UnicodeDecodeError, IndexError) as error:
        c.check("TFORM1 is a form description", False, "text form description", str(error))
        return
    want = {
        "Form1": (
            "TForm1",
            {"Left": "200", "Top": "182", "ClientWidth": "320", "ClientHeight": "240", "Caption": "'Form1'"},
        ),
        "Button1": (
            "TButton",
            {
                "Left": "123",
                "Top": "96",
                "Width": "75",
                "Height": "25",
                "Caption": "'Button1'",
                "OnClick": "Button1Click",
            },
        ),
    }
    for name, (kind, properties) in want.items():
        seen_kind, seen = objects.get(name, (None, {}))
        c.check(f"TFORM1: object {name}: {kind}", seen_kind == kind, kind, seen_kind)
        subset = {k: seen.get(k) for k in properties}
        c.check(f"TFORM1: {name} properties", subset == properties, properties, subset)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", type=Path, required=True, help="project1.exe")
    parser.add_argument("--dll", type=Path, required=True, help="the sample libfunction.dll")
    args = parser.parse_args()

    c = Checker()
    try:
        exe = PeFile(args.exe)
        imports = check_image(c, exe, "project1.exe", dll=False)
        c.check(
            "project1.exe: GUI subsystem",
            exe.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
            IMAGE_SUBSYSTEM_WINDOWS_GUI,
            exe.subsystem,
        )
        c.check("project1.exe: imports USER32", "user32.dll" in (n.lower() for n in imports), "USER32.dll", imports)
        resources = exe.resources()
        check_icon(c, resources)
        check_manifest(c, resources)
        check_form(c, resources)

        dll = PeFile(args.dll)
        check_image(c, dll, "libfunction.dll", dll=True)
        exports = dll.exports()
        c.check("libfunction.dll: exports libfunc", "libfunc" in exports, "libfunc", exports)
    except (PeError, struct.error, ValueError) as error:
        c.check("binaries are readable PE images", False, "PE image", str(error))

    print("all checks passed" if not c.failures else f"{c.failures} check(s) failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
