#!/usr/bin/env python3
"""Draws the HTTP server's built-in images into res/http/: six GIFs and the icon.

Run by hand when a picture changes; the build uses the committed files. The GIFs are written with
LZW codes that never grow past three bits (a clear code after every two pixels), which every
decoder reads and which needs no compressor.
"""
import os
import struct
import sys

PALETTE = [(255, 255, 255), (0, 0, 0), (232, 184, 64), (96, 96, 96)]  # white, black, folder, grey
W, K, Y, G = 0, 1, 2, 3


def gif(width, height, pixels, transparent=None):
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x81, 0, 0)  # global table of 4 colours
    for r, g, b in PALETTE:
        out += bytes((r, g, b))
    if transparent is not None:
        out += bytes((0x21, 0xF9, 4, 1, 0, 0, transparent, 0))
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    out += b"\x02"  # minimum code size
    codes = []
    flat = [p for row in pixels for p in row]
    for i in range(0, len(flat), 2):
        codes.append(4)  # clear
        codes.extend(flat[i:i + 2])
    codes.append(5)  # end
    data = bytearray()
    acc = bits = 0
    for code in codes:
        acc |= code << bits
        bits += 3
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out += bytes((len(block),)) + block
    out += b"\x00\x3b"
    return bytes(out)


def canvas(width, height, fill=W):
    return [[fill] * width for _ in range(height)]


def rect(img, x0, y0, x1, y1, colour, outline=None):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = x in (x0, x1) or y in (y0, y1)
            img[y][x] = outline if (outline is not None and edge) else colour


def folder():
    img = canvas(16, 16)
    rect(img, 1, 3, 6, 5, Y, K)
    rect(img, 1, 5, 14, 13, Y, K)
    return img


def page():
    img = canvas(16, 16)
    rect(img, 3, 1, 12, 14, W, K)
    for y in (4, 6, 8, 10):
        for x in range(5, 11):
            img[y][x] = G
    return img


def updir():
    img = folder()
    for y in range(6, 12):
        img[y][8] = K
    for d in range(3):
        img[6 + d][8 - d] = K
        img[6 + d][8 + d] = K
    return img


def arrow(up):
    img = canvas(7, 4)
    for row in range(4):
        width = row if up else 3 - row
        for x in range(3 - width, 4 + width):
            img[row][x] = G
    return img


# A 5x7 font for the logo's letters.
FONT = {
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "o": ["00000", "00000", "01110", "10001", "10001", "10001", "01110"],
    "r": ["00000", "00000", "10110", "11001", "10000", "10000", "10000"],
    "v": ["00000", "00000", "10001", "10001", "10001", "01010", "00100"],
    "e": ["00000", "00000", "01110", "10001", "11111", "10000", "01110"],
    "n": ["00000", "00000", "10110", "11001", "10001", "10001", "10001"],
    "l": ["01100", "00100", "00100", "00100", "00100", "00100", "01110"],
    "a": ["00000", "00000", "01110", "00001", "01111", "10001", "01111"],
    "k": ["10000", "10000", "10010", "10100", "11000", "10100", "10010"],
}


def logo():
    img = canvas(170, 32)
    scale = 3
    x = 4
    for ch in "Corvenlake":
        glyph = FONT[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            img[5 + gy * scale + dy][x + gx * scale + dx] = G
        x += 5 * scale + 1
    return img


def ico():
    img = page()
    # 32-bit BMP, bottom-up, then the AND mask (all zero: the alpha channel decides).
    bmp = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0)
    for row in reversed(img):
        for p in row:
            r, g, b = PALETTE[p]
            bmp += bytes((b, g, r, 0 if p == W else 255))
    bmp += b"\x00" * (4 * 16)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(bmp), 6 + 16)
    return header + entry + bmp


def main():
    folder_out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "res", "http")
    files = {
        "folder.gif": gif(16, 16, folder(), W),
        "file.gif": gif(16, 16, page(), W),
        "updir.gif": gif(16, 16, updir(), W),
        "up.gif": gif(7, 4, arrow(True), W),
        "down.gif": gif(7, 4, arrow(False), W),
        "Corvenlake.gif": gif(170, 32, logo()),
        "favicon.ico": ico(),
    }
    for name, data in files.items():
        with open(os.path.join(folder_out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
