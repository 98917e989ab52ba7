#!/usr/bin/env python3
"""Draws the site's own pictures into web/site/images/: the maker's logo of the
About dialog (PNG, 160x48, 8-bit RGBA). Run once; the output is checked in."""
import math
import os
import struct
import zlib

W, H = 160, 48


def png(width, height, pixel):
    rows = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')


def logo_pixel(x, y):
    # Five rising level bars on the left, a sine trace across the rest.
    if x < 50:
        bar, within = divmod(x, 10)
        top = H - 8 - (bar + 1) * 7
        if within < 7 and top <= y < H - 6:
            return (40 + 40 * bar, 200 - 20 * bar, 90, 255)
        return (0, 0, 0, 0)
    t = (x - 50) / (W - 51)
    trace = H / 2 + (H / 2 - 8) * math.sin(2 * math.pi * 2.5 * t) * (1 - 0.6 * t)
    d = abs(y - trace)
    if d < 2.5:
        return (60, 130, 210, 255 if d < 1.5 else 120)
    return (0, 0, 0, 0)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'web', 'site', 'images')
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'maker_logo.png'), 'wb') as f:
        f.write(png(W, H, logo_pixel))


if __name__ == '__main__':
    main()
