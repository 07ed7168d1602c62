#!/usr/bin/env python3
"""Writes the Windows window icon (.ico) from the Qt face's icon source.

usage: make_icon.py <make_icon32.py> <out.ico>

The source draws a 32x32 RGBA PNG; the icon holds the same pixels as a 32-bit
bitmap entry, which every Windows version reads (PNG entries need Vista or later).
"""
import os, struct, subprocess, sys, tempfile, zlib


def png_pixels(png):
    """Rows of RGBA bytes of an 8-bit RGBA PNG whose rows are all unfiltered."""
    pos, width, height, data = 8, 0, 0, b""
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos:pos + 4])
        kind, body = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 6):
                sys.exit("make_icon: the icon source is not 8-bit RGBA")
        elif kind == b"IDAT":
            data += body
    raw = zlib.decompress(data)
    stride = 1 + 4 * width
    rows = []
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        if row[0] != 0:
            sys.exit("make_icon: a filtered row; the source writes none")
        rows.append(row[1:])
    return width, height, rows


def ico(width, height, rows):
    # The bitmap is stored bottom-up as BGRA, followed by a 1-bit AND mask (unused
    # with alpha, but required), each row padded to 4 bytes.
    xor = b"".join(bytes(b for px in range(width) for b in (r[4 * px + 2], r[4 * px + 1], r[4 * px], r[4 * px + 3]))
                   for r in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    and_mask = bytes(mask_stride * height)
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    source, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        png_path = os.path.join(folder, "icon.png")
        subprocess.run([sys.executable, source, png_path], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(png_path, "rb") as f:
            png = f.read()
    with open(out, "wb") as f:
        f.write(ico(*png_pixels(png)))


if __name__ == "__main__":
    main()
