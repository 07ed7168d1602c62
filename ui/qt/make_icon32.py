#!/usr/bin/env python3
"""Draws the 32x32 RGBA window icon and prints it as Base64 text."""
import base64, math, struct, sys, zlib

W = H = 32
SS = 4  # supersampling per axis

def inside(x, y):
    """Colour of the sub-sample at (x, y) in icon units, or None when transparent."""
    cx, cy = 16.0, 16.0
    r = math.hypot(x - cx, y - cy)
    if r > 15.5:
        return None
    green = (0x42, 0xa4, 0x59)
    white = (0xff, 0xff, 0xff)
    # mast
    if abs(x - 16) <= 1.2 and 14.0 <= y <= 26.5:
        return white
    # feet
    if 25.0 <= y <= 26.5 and abs(x - 16) <= 5.0:
        return white
    # emitter dot
    if math.hypot(x - 16, y - 12) <= 2.4:
        return white
    # two wave arcs on each side of the dot
    d = math.hypot(x - 16, y - 12)
    ang = math.degrees(math.atan2(y - 12, x - 16))
    side = abs(ang) <= 40 or abs(ang) >= 140
    for radius in (5.5, 9.0):
        if side and abs(d - radius) <= 1.0:
            return white
    return green

rows = []
for py in range(H):
    row = bytearray([0])  # filter: none
    for px in range(W):
        acc = [0, 0, 0, 0]
        for sy in range(SS):
            for sx in range(SS):
                c = inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                if c is not None:
                    acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
        n = SS * SS
        a = acc[3] // n
        if a:
            cov = acc[3] / 255
            row += bytes([round(acc[0] / cov), round(acc[1] / cov), round(acc[2] / cov), a])
        else:
            row += bytes(4)
    rows.append(bytes(row))

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
png += chunk(b"IEND", b"")
text = base64.b64encode(png).decode()
if len(sys.argv) > 1:
    open(sys.argv[1], "wb").write(png)
print(len(png), len(text), file=sys.stderr)
print(text)
