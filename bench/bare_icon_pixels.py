#!/usr/bin/env python3
"""Writes the images of an .ico as a C source of RGBA pixel arrays, for the
bare GTK program that shows the icon the way GTK's documentation suggests:
every size a pixbuf, all of them given to gtk_window_set_icon_list.

Usage: bare_icon_pixels.py INPUT.ico OUTPUT.c
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
import icon_runs  # noqa: E402  the toolkit's own .ico reader


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        images = icon_runs.read_ico(f.read())
    out = ["/* Generated from %s; do not edit. */" % os.path.basename(sys.argv[1])]
    out.append("struct bare_icon { int size; const unsigned char *rgba; };")
    for i, rows in enumerate(images):
        data = bytes(v for row in rows for pixel in row for v in pixel)
        hex_lines = (",".join("0x%02x" % b for b in data[at : at + 24]) for at in range(0, len(data), 24))
        out.append("static const unsigned char image%d[] = {\n%s};" % (i, ",\n".join(hex_lines)))
    entries = ", ".join("{%d, image%d}" % (len(rows), i) for i, rows in enumerate(images))
    out.append("const struct bare_icon bare_icons[] = {%s};" % entries)
    out.append("const int bare_icon_count = %d;" % len(images))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
