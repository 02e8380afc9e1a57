#!/usr/bin/env python3
# Draws the program's icon MAINICON.png (32 x 32: a page of a library under a
# magnifier) with nothing but the standard library. Run from this folder.
import math
import struct
import zlib

W = H = 32
px = [[(0, 0, 0, 0)] * W for _ in range(H)]


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        px[y][x] = c


for y in range(3, 29):  # the page
    for x in range(5, 23):
        edge = x in (5, 22) or y in (3, 28)
        put(x, y, (40, 70, 140, 255) if edge else (245, 248, 255, 255))
for y in (8, 12, 16, 20):  # its lines
    for x in range(8, 20 if y != 20 else 15):
        put(x, y, (90, 120, 190, 255))
cx, cy, r = 21, 20, 6  # the magnifier's glass and ring
for y in range(H):
    for x in range(W):
        d = math.hypot(x - cx, y - cy)
        if r - 1.5 <= d <= r + 0.5:
            put(x, y, (200, 60, 30, 255))
        elif d < r - 1.5:
            o = px[y][x]
            put(x, y, (min(255, o[0] // 2 + 110), min(255, o[1] // 2 + 120),
                       min(255, o[2] // 2 + 127), 255))
for i in range(6):  # its handle
    for t in (0, 1):
        put(25 + i + t, 24 + i, (120, 40, 20, 255))
        put(25 + i, 24 + i + t, (120, 40, 20, 255))

raw = b''.join(b'\x00' + b''.join(bytes(c) for c in row) for row in px)


def chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))


png = (b'\x89PNG\r\n\x1a\n' +
       chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
with open('icons/MAINICON.png', 'wb') as f:
    f.write(png)
