#!/usr/bin/env python3
"""Draws the agent's icons (PNG, antialiased by 4x4 supersampling): a blue
disc with a white tick (online, also the window's icon and, at 48, 64, 128
and 256 pixels, the application's icon in the menu), a grey disc with a
white cross (offline, also the start error dialog's icon) and a dark disc
with a white eight-spoked wheel (a driver's own settings). The shapes are
laid out on a 64 x 64 grid and scaled to the size drawn. Run from the
repository root; writes src/ui/images/ and packaging/icons/."""
import math
import struct
import zlib

GRID = 64
SUB = 4
APP_SIZES = (48, 64, 128, 256)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(disc, strokes, size=GRID):
    # Samples are taken in the grid's units, so a size of 64 draws exactly
    # the pixels it always has.
    scale = size / GRID
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            cover = 0.0
            mark = 0.0
            for sy in range(SUB):
                for sx in range(SUB):
                    px = (x + (sx + 0.5) / SUB) / scale
                    py = (y + (sy + 0.5) / SUB) / scale
                    if math.hypot(px - 32, py - 32) <= 30:
                        cover += 1
                        if any(seg_dist(px, py, *s) <= 4.2 for s in strokes):
                            mark += 1
            n = SUB * SUB
            a = cover / n
            m = mark / max(cover, 1)
            r, g, b = (int(disc[i] * (1 - m) + 255 * m) for i in range(3))
            row += bytes([r, g, b, int(255 * a)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


TICK = ((41, 172, 254), [(18, 33, 28, 44), (28, 44, 47, 22)])

with open("src/ui/images/ok-icon.png", "wb") as f:
    f.write(draw(*TICK))
with open("src/ui/images/no-icon.png", "wb") as f:
    f.write(draw((128, 128, 128), [(21, 21, 43, 43), (43, 21, 21, 43)]))
spokes = []
for k in range(4):
    angle = math.pi * k / 4
    dx, dy = 17 * math.cos(angle), 17 * math.sin(angle)
    spokes.append((32 - dx, 32 - dy, 32 + dx, 32 + dy))
with open("src/ui/images/settings.png", "wb") as f:
    f.write(draw((70, 80, 90), spokes))
# The application's icon for the menu and the package, at the sizes of the
# hicolor theme the package fills.
for size in APP_SIZES:
    with open(f"packaging/icons/quillbox-{size}.png", "wb") as f:
        f.write(draw(*TICK, size=size))
