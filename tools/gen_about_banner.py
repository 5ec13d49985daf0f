#!/usr/bin/env python3
"""Draws the About dialog's banner into res/about_banner.bmp: 378 x 89 pixels, 24-bit.

Run by hand when the picture changes; the build uses the committed file. The banner is a soft
blue gradient with a magnifier over a lake's waves at the left and the program's name in blocky
capitals drawn from a small built-in font, so no font file or imaging library is needed.
"""
import os
import struct
import sys

WIDTH, HEIGHT = 378, 89

# 5 x 7 capitals of the name.
GLYPHS = {
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
}


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def draw():
    top, bottom = (36, 92, 160), (120, 180, 230)
    px = [[mix(top, bottom, y / (HEIGHT - 1)) for _ in range(WIDTH)] for y in range(HEIGHT)]

    # Waves of the lake along the bottom.
    import math
    for x in range(WIDTH):
        for band, (amp, base, colour) in enumerate(((3, 70, (200, 228, 248)), (2, 79, (230, 244, 252)))):
            y = int(base + amp * math.sin((x + band * 17) / 9.0))
            for yy in range(y, min(y + 2, HEIGHT)):
                px[yy][x] = colour

    # The magnifier: a ring and a handle.
    cx, cy, r = 40, 38, 20
    for y in range(HEIGHT):
        for x in range(WIDTH):
            d = math.hypot(x - cx, y - cy)
            if r - 4 <= d <= r:
                px[y][x] = (255, 255, 255)
            elif d < r - 4:
                px[y][x] = mix(px[y][x], (255, 255, 255), 0.25)
    for t in range(26):
        hx, hy = cx + 15 + t, cy + 15 + t
        for dx in range(-2, 3):
            for dy in range(-2, 3):
                if 0 <= hy + dy < HEIGHT and 0 <= hx + dx < WIDTH:
                    px[hy + dy][hx + dx] = (250, 250, 250)

    # The name, each glyph cell 4 x 4 pixels.
    scale, x0, y0 = 4, 90, 22
    for ch in "CORVENLAKE":
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for yy in range(scale):
                        for xx in range(scale):
                            px[y0 + row * scale + yy][x0 + col * scale + xx] = (255, 255, 255)
        x0 += 6 * scale
    return px


def bmp(px):
    row_size = (WIDTH * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(px):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (row_size - len(line))
        data += line
    header = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(data), 0, 0, 14 + len(header))
    return file_header + header + bytes(data)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "res", "about_banner.bmp") if len(sys.argv) < 2 else sys.argv[1]
    with open(out, "wb") as f:
        f.write(bmp(draw()))


if __name__ == "__main__":
    main()
