#!/usr/bin/env python3
"""Draws the program's icon into res/Corvenlake.ico: a lens over a lake at dusk.

Run by hand when the picture changes; the build uses the committed file. The shapes are drawn in
unit coordinates and sampled 4 x 4 times per pixel, so every size is drawn from the same picture
with smooth edges. Sizes up to 64 are 32-bit bitmaps, which every icon reader takes; 256 is stored
as PNG, as icon files usually do.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
SAMPLES = 4

SKY_TOP = (28, 36, 82)
SKY_BOTTOM = (74, 70, 138)
LAKE_TOP = (36, 128, 178)
LAKE_BOTTOM = (20, 72, 128)
WAVE = (150, 214, 236)
RING = (250, 250, 246)
LENS = (190, 228, 246)
HANDLE = (232, 184, 64)
HANDLE_EDGE = (150, 104, 24)

HORIZON = 0.60
LENS_CENTRE = (0.42, 0.42)
LENS_RADIUS = 0.25
RING_WIDTH = 0.075
HANDLE_FROM = (0.60, 0.60)
HANDLE_TO = (0.83, 0.83)
HANDLE_WIDTH = 0.10


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def in_rounded_square(x, y, margin=0.03, radius=0.2):
    # Distance to a rounded square that leaves a small margin at every size.
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    px, py = ax + vx * t, ay + vy * t
    return math.hypot(x - px, y - py)


def wave_distance(x, y, level, phase):
    return abs(y - (level + 0.018 * math.sin(x * 2 * math.pi * 3 + phase)))


def sample(x, y):
    """The colour at (x, y) in unit coordinates, or None outside the picture."""
    if not in_rounded_square(x, y):
        return None
    if y < HORIZON:
        colour = mix(SKY_TOP, SKY_BOTTOM, y / HORIZON)
    else:
        colour = mix(LAKE_TOP, LAKE_BOTTOM, (y - HORIZON) / (1 - HORIZON))
        for level, phase in ((0.72, 0.0), (0.86, 1.7)):
            if wave_distance(x, y, level, phase) < 0.022:
                colour = WAVE
    d = math.hypot(x - LENS_CENTRE[0], y - LENS_CENTRE[1])
    if d < LENS_RADIUS - RING_WIDTH / 2:
        # The lens brightens what lies behind it.
        colour = mix(colour, LENS, 0.45)
    handle = segment_distance(x, y, HANDLE_FROM, HANDLE_TO)
    if handle < HANDLE_WIDTH / 2:
        colour = HANDLE if handle < HANDLE_WIDTH / 2 - 0.02 else HANDLE_EDGE
    if abs(d - LENS_RADIUS) < RING_WIDTH / 2:
        colour = RING
    return colour


def render(size):
    """Rows of (r, g, b, a) from the top, each pixel averaged over SAMPLES x SAMPLES points."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / SAMPLES ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap(size, rows):
    # A 32-bit DIB of double height (the colour part, bottom-up, then the AND mask); the alpha
    # channel decides, so the mask is all zero.
    out = bytearray(struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0))
    for row in reversed(rows):
        for r, g, b, a in row:
            out += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    out += b"\x00" * (mask_stride * size)
    return bytes(out)


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = size if size < 256 else 0
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "res",
                                                               "Corvenlake.ico")
    with open(path, "wb") as f:
        f.write(ico())


if __name__ == "__main__":
    main()
