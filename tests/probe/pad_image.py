"""A real library made large and kept valid: a hole of GAP bytes opened in
the file before the part that holds its dynamic section (ELF) or its import
table (PE), every file offset past it moved on, the addresses it loads at
unchanged. The hole is left unwritten, so the file is sparse and costs no
disk; the tables the loader reads lie past the hole.

    pad(library, output, gap)

GAP must be a multiple of the file's alignments (a multiple of 2 MiB is).
Only 64-bit little-endian ELF files and PE files are taken.
"""
import struct


def _elf(data):
    if data[4] != 2 or data[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    (phoff,) = struct.unpack_from("<Q", data, 0x20)
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", data, 0x36)
    headers = [(phoff + i * phentsize, struct.unpack_from("<IIQQ", data, phoff + i * phentsize)) for i in range(phnum)]
    dynamic = next(h for _, h in headers if h[0] == 2)
    # The loadable segment that holds the dynamic section: the cut is its start.
    cut = max(h[2] for _, h in headers if h[0] == 1 and h[2] <= dynamic[2])
    fields = [(at + 8, "<Q") for at, h in headers]  # p_offset
    fields += [(shoff + i * shentsize + 0x18, "<Q") for i in range(shnum)]  # sh_offset
    fields.append((0x28, "<Q"))  # e_shoff
    return cut, fields


def _pe(data):
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    (imports,) = struct.unpack_from("<I", data, directories + 8)
    table = optional + optional_size
    fields, cut = [], None
    for i in range(sections):
        at = table + i * 40
        virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        fields.append((at + 20, "<I"))  # PointerToRawData
        if address <= imports < address + max(virtual_size, raw_size):
            cut = raw
    fields.append((pe + 12, "<I"))  # PointerToSymbolTable
    return cut, fields


def pad(library, output, gap):
    data = bytearray(library.read_bytes())
    if data[:4] == b"\x7fELF":
        cut, fields = _elf(data)
    elif data[:2] == b"MZ":
        cut, fields = _pe(data)
    else:
        raise ValueError("neither ELF nor PE")
    for at, form in fields:
        (value,) = struct.unpack_from(form, data, at)
        if value >= cut and value != 0:
            struct.pack_into(form, data, at, value + gap)
    with open(output, "wb") as out:
        out.write(data[:cut])
        out.seek(cut + gap)
        out.write(data[cut:])
