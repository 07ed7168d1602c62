#!/usr/bin/env python3
"""Draws the program's icon, the window icon's picture, at the desktop's sizes.

usage: make_icons.py OUTPUT_FOLDER SIZE...
Writes OUTPUT_FOLDER/SIZE.png for each size and OUTPUT_FOLDER/icon.svg, all from
the shapes below, in units of the 32 x 32 window icon (make_icon32.py).
"""
import math, os, struct, sys, zlib

GREEN = (0x42, 0xa4, 0x59)
WHITE = (0xff, 0xff, 0xff)
SS = 4  # supersampling per axis
ARC_HALF_ANGLE = 40.0
ARC_RADII = (5.5, 9.0)


def colour_at(x, y):
    """Colour at (x, y) in icon units, or None when transparent."""
    if math.hypot(x - 16, y - 16) > 15.5:
        return None
    if abs(x - 16) <= 1.2 and 14.0 <= y <= 26.5:  # mast
        return WHITE
    if 25.0 <= y <= 26.5 and abs(x - 16) <= 5.0:  # feet
        return WHITE
    d = math.hypot(x - 16, y - 12)
    if d <= 2.4:  # the emitter
        return WHITE
    angle = abs(math.degrees(math.atan2(y - 12, x - 16)))
    if angle <= ARC_HALF_ANGLE or angle >= 180 - ARC_HALF_ANGLE:
        if any(abs(d - radius) <= 1.0 for radius in ARC_RADII):
            return WHITE
    return GREEN


def png(size):
    unit = 32.0 / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = colour_at((px + (sx + 0.5) / SS) * unit, (py + (sy + 0.5) / SS) * unit)
                    if c is not None:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            a = acc[3] // (SS * SS)
            if a:
                cov = acc[3] / 255
                row += bytes([round(acc[0] / cov), round(acc[1] / cov), round(acc[2] / cov), a])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def svg():
    green = "#%02x%02x%02x" % GREEN
    arcs = []
    for radius in ARC_RADII:
        a = math.radians(ARC_HALF_ANGLE)
        dx, dy = radius * math.cos(a), radius * math.sin(a)
        # The right arc, then the left one, each through the horizontal.
        arcs.append(f"M{16 + dx:.3f} {12 - dy:.3f}A{radius} {radius} 0 0 1 {16 + dx:.3f} {12 + dy:.3f}")
        arcs.append(f"M{16 - dx:.3f} {12 - dy:.3f}A{radius} {radius} 0 0 0 {16 - dx:.3f} {12 + dy:.3f}")
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">
<circle cx="16" cy="16" r="15.5" fill="{green}"/>
<g fill="#ffffff">
<rect x="14.8" y="14" width="2.4" height="12.5"/>
<rect x="11" y="25" width="10" height="1.5"/>
<circle cx="16" cy="12" r="2.4"/>
</g>
<path d="{''.join(arcs)}" fill="none" stroke="#ffffff" stroke-width="2"/>
</svg>
"""


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for size in sys.argv[2:]:
        with open(os.path.join(folder, f"{int(size)}.png"), "wb") as out:
            out.write(png(int(size)))
    with open(os.path.join(folder, "icon.svg"), "w") as out:
        out.write(svg())


if __name__ == "__main__":
    main()
