#!/usr/bin/env python3
"""Converts a Windows .ico file into the toolkit's run-length icon data.

X wants a window's icon as rows of 32-bit ARGB pixels (the _NET_WM_ICON
property). Decoding the .ico at run time (PNG inflation, BGRA bitmaps turned
the right way up) costs every start-up; done here once, the program only
expands runs of equal pixels. Every image of the .ico is kept, in its order.

Output, all little-endian 32-bit words, one block per image:

    width, height, number of runs, then per run: length, ARGB pixel

Runs follow the pixels row by row, top row first, and may cross rows. The
pixels are not premultiplied. Images are PNG (8-bit RGBA or RGB, not
interlaced) or 32-bit bitmaps, whose 1-bit mask only matters when the colours
carry no alpha; anything else is refused.

Usage: icon_runs.py INPUT.ico OUTPUT
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """Rows of (r, g, b, a), top row first."""
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG")
    pos, idat, header = len(PNG_SIGNATURE), b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise IconError("PNG without a header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise IconError("PNG of depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    if len(raw) < height * (stride + 1):
        raise IconError("PNG data too short")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            upper_left = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                line[x] = (line[x] + paeth(left, up, upper_left)) & 255
            elif kind != 0:
                raise IconError("PNG filter %d" % kind)
        previous = line
        pixels = [tuple(line[x : x + channels]) for x in range(0, stride, channels)]
        rows.append([p if channels == 4 else p + (255,) for p in pixels])
    return rows


def decode_bitmap(data):
    """A 32-bit bottom-up bitmap of twice the icon's height: colours, then
    the AND mask. Rows of (r, g, b, a), top row first."""
    if len(data) < 40:
        raise IconError("bitmap too short")
    header_size, width, double_height, _, bits, compression = struct.unpack("<IiiHHI", data[:20])
    if bits != 32 or compression != 0 or width <= 0 or double_height <= 0 or double_height % 2:
        raise IconError("bitmap of %d bits, compression %d" % (bits, compression))
    height = double_height // 2
    colours = data[header_size : header_size + width * height * 4]
    if len(colours) < width * height * 4:
        raise IconError("bitmap data too short")
    mask_stride = (width + 31) // 32 * 4
    mask = data[header_size + len(colours) :]
    has_alpha = any(colours[3::4])
    rows = []
    for y in range(height):
        source = height - 1 - y
        row = []
        for x in range(width):
            b, g, r, a = colours[(source * width + x) * 4 : (source * width + x) * 4 + 4]
            if not has_alpha:
                transparent = len(mask) >= mask_stride * height and mask[source * mask_stride + x // 8] & (
                    0x80 >> x % 8
                )
                a = 0 if transparent else 255
            row.append((r, g, b, a))
        rows.append(row)
    return rows


def read_ico(data):
    """Every image of a .ico file, in its order, as rows of (r, g, b, a)."""
    if len(data) < 6:
        raise IconError("not an icon file")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or len(data) < 6 + 16 * count:
        raise IconError("not an icon file")
    images = []
    for i in range(count):
        size, offset = struct.unpack("<II", data[6 + 16 * i + 8 : 6 + 16 * i + 16])
        image = data[offset : offset + size]
        if offset + size > len(data):
            raise IconError("image %d lies outside the file" % i)
        images.append(decode_png(image) if image.startswith(PNG_SIGNATURE) else decode_bitmap(image))
    return images


def runs(rows):
    """(length, ARGB) pairs over the pixels, row by row."""
    out = []
    for row in rows:
        for r, g, b, a in row:
            pixel = a << 24 | r << 16 | g << 8 | b
            if out and out[-1][1] == pixel:
                out[-1][0] += 1
            else:
                out.append([1, pixel])
    return out


def encode(images):
    out = b""
    for rows in images:
        image_runs = runs(rows)
        out += struct.pack("<III", len(rows[0]), len(rows), len(image_runs))
        out += b"".join(struct.pack("<II", length, pixel) for length, pixel in image_runs)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        out = encode(read_ico(data))
    except IconError as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
