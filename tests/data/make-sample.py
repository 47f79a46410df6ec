#!/usr/bin/env python3
"""Writes sample.ppm, the synthetic picture the main job encodes: 64 x 48
RGB, 8 bits, a colour gradient with a ring and a checkered corner, so that
every band and magnification shows structure. Deterministic."""
import math
import pathlib

W, H = 64, 48
rows = bytearray()
for y in range(H):
    for x in range(W):
        r = (x * 255) // (W - 1)
        g = (y * 255) // (H - 1)
        d = math.hypot(x - W / 2, y - H / 2)
        b = 230 if abs(d - 15) < 3 else 40
        if x < 16 and y < 16 and ((x // 4) + (y // 4)) % 2:
            r, g, b = 255 - r, 255 - g, 255 - b
        rows += bytes((r, g, b))
out = pathlib.Path(__file__).with_name("sample.ppm")
out.write_bytes(b"P6\n%d %d\n255\n" % (W, H) + bytes(rows))
