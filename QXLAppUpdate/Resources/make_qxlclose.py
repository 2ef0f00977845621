#!/usr/bin/env python3
"""Draws the close icon qxlclose.png: 40 x 40 RGBA, a white diagonal cross on a transparent
background, strokes about 5 px wide from about pixel 6 to pixel 33 on each axis, edges anti-aliased
by 8 x 8 supersampling. Run it from this directory to rewrite the icon."""
import struct
import zlib

SIZE = 40
HALF_WIDTH = 2.5            # half the stroke width
START, END = 8.0, 32.0      # stroke ends on the diagonals; the square ends reach about 6 and 33
SAMPLES = 8


def inside(x, y):
    # Each stroke is the band around a diagonal, cut square at its ends.
    for (ax, ay, bx, by) in ((START, START, END, END), (END, START, START, END)):
        dx, dy = bx - ax, by - ay
        length = (dx * dx + dy * dy) ** 0.5
        t = ((x - ax) * dx + (y - ay) * dy) / length
        d = abs((x - ax) * dy - (y - ay) * dx) / length
        if 0 <= t <= length and d <= HALF_WIDTH:
            return True
    return False


def alpha(px, py):
    hits = 0
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            if inside(px + (i + 0.5) / SAMPLES, py + (j + 0.5) / SAMPLES):
                hits += 1
    return round(255 * hits / (SAMPLES * SAMPLES))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b""
for y in range(SIZE):
    row = b"".join(bytes((255, 255, 255, alpha(x, y))) if alpha(x, y) else bytes(4) for x in range(SIZE))
    rows += b"\x00" + row
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9))
       + chunk(b"IEND", b""))
with open("qxlclose.png", "wb") as f:
    f.write(png)
print(len(png), "bytes")
