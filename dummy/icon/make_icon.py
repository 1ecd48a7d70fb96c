#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

The design: a blue window with a title bar holding an orange push button.
Each size is drawn from the same shapes with 4x4 supersampling, so the
output is the same bytes on every run. Sizes of 128 and up are stored as
PNG, smaller ones as 32-bit BGRA bitmaps, as the icon format expects.

Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (256, 128, 48, 40, 32, 24, 20, 16)
PNG_MIN_SIZE = 128
SAMPLES = 4

# Shapes in a unit square: (left, top, right, bottom, corner radius, RGBA).
SHAPES = (
    (0.04, 0.10, 0.96, 0.90, 0.10, (0x1F, 0x4E, 0x9A, 0xFF)),  # window frame
    (0.09, 0.24, 0.91, 0.85, 0.05, (0xF4, 0xF6, 0xFA, 0xFF)),  # client area
    (0.26, 0.45, 0.74, 0.68, 0.06, (0xF2, 0x8C, 0x28, 0xFF)),  # the button
    (0.35, 0.54, 0.65, 0.59, 0.02, (0xFF, 0xFF, 0xFF, 0xFF)),  # its caption
)


def inside(shape, x, y):
    left, top, right, bottom, radius, _ = shape
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def render(size):
    """Returns rows of straight-alpha RGBA pixels, top row first."""
    step = 1.0 / (size * SAMPLES)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    for shape in reversed(SHAPES):
                        if inside(shape, x, y):
                            r, g, b, a = shape[5]
                            acc[0] += r
                            acc[1] += g
                            acc[2] += b
                            acc[3] += a
                            break
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                cover = acc[3] / 255.0
                row.append(tuple(int(round(c / cover)) for c in acc[:3]) + (int(round(alpha)),))
        rows.append(row)
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= PNG_MIN_SIZE else dib(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = size % 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
