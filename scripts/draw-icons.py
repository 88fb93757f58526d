#!/usr/bin/env python3
"""Draws the agent's icons (64 x 64 PNG, antialiased by 4x4 supersampling):
a blue disc with a white tick (online, also the window's icon), a grey disc
with a white cross (offline, also the start error dialog's icon) and a dark
disc with a white eight-spoked wheel (a driver's own settings). Run from the
repository root; writes src/ui/images/."""
import math
import struct
import zlib

SIZE = 64
SUB = 4


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(disc, strokes):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            cover = 0.0
            mark = 0.0
            for sy in range(SUB):
                for sx in range(SUB):
                    px = x + (sx + 0.5) / SUB
                    py = y + (sy + 0.5) / SUB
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

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


with open("src/ui/images/ok-icon.png", "wb") as f:
    f.write(draw((41, 172, 254), [(18, 33, 28, 44), (28, 44, 47, 22)]))
with open("src/ui/images/no-icon.png", "wb") as f:
    f.write(draw((128, 128, 128), [(21, 21, 43, 43), (43, 21, 21, 43)]))
spokes = []
for k in range(4):
    angle = math.pi * k / 4
    dx, dy = 17 * math.cos(angle), 17 * math.sin(angle)
    spokes.append((32 - dx, 32 - dy, 32 + dx, 32 + dy))
with open("src/ui/images/settings.png", "wb") as f:
    f.write(draw((70, 80, 90), spokes))
