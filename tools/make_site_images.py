#!/usr/bin/env python3
"""Draws the site's own pictures into web/site/images/: the maker's logo of the
About dialog (PNG, 160x48, 8-bit RGBA), the on-air, factory and information
marks for white themes (tevora_white/) and dark themes
(tevora_dark_highcontrast/), the loading and gear animations (GIF) and a still
of each for browsers that ask for reduced motion (PNG). Run once; the output
is checked in and the same on every run."""
import math
import os
import struct
import zlib

W, H = 160, 48
MARK = 16
ANIMATION = 32
FRAMES = 8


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


# Shapes of the marks on a 16x16 grid: each gives, for a point, the colour
# role it has there ('ink', 'accent') or None.
def onair_shape(x, y):
    r = math.hypot(x - 8, y - 8)
    if r < 3.5:
        return 'accent'
    if 5.5 <= r < 7.2:
        return 'accent'
    return None


def factory_shape(x, y):
    if 12 <= x < 14.5 and 2 <= y < 8:
        return 'ink'  # chimney
    if 1.5 <= x < 14.5 and 10 <= y < 14.5:
        return 'ink'  # hall
    if 1.5 <= x < 12 and y < 14.5:
        # Saw-tooth roof: three teeth rising to the right.
        tooth = (x - 1.5) % 3.5
        if y >= 10 - tooth * (4 / 3.5):
            return 'ink'
    return None


def information_shape(x, y):
    r = math.hypot(x - 8, y - 8)
    if r >= 7.5:
        return None
    if math.hypot(x - 8, y - 4.5) < 1.3 or (7 <= x < 9 and 6.8 <= y < 12.5):
        return 'paper'
    return 'accent'


MARKS = {'onair': onair_shape, 'factory': factory_shape, 'information': information_shape}
# Colours of the roles, per theme folder: dark ink on white themes, light and
# stronger colours on dark ones.
THEME_COLOURS = {
    'tevora_white': {'ink': (40, 44, 52), 'accent': (200, 30, 40), 'paper': (255, 255, 255)},
    'tevora_dark_highcontrast': {'ink': (235, 238, 245), 'accent': (255, 90, 90), 'paper': (20, 22, 28)},
}
INFORMATION_ACCENT = {'tevora_white': (30, 100, 190), 'tevora_dark_highcontrast': (110, 180, 255)}


def supersampled(shape, colours, scale):
    """A pixel function: 4x4 samples per pixel of a shape drawn on a 16x16
    grid, the pixel's colour that of its most covered role."""
    def pixel(x, y):
        counts = {}
        for i in range(4):
            for j in range(4):
                role = shape((x + (i + 0.5) / 4) * scale, (y + (j + 0.5) / 4) * scale)
                if role:
                    counts[role] = counts.get(role, 0) + 1
        if not counts:
            return (0, 0, 0, 0)
        role = max(sorted(counts), key=lambda r: counts[r])
        return (*colours[role], round(255 * sum(counts.values()) / 16))
    return pixel


# The animations: a ring of eight dots with a bright one going round, and a
# gear of eight teeth turning by an eighth of a tooth per frame. Each frame
# gives a palette index per pixel: 0 transparent, 1 grey, 2 accent.
PALETTE = [(0, 0, 0), (128, 134, 145), (60, 130, 210), (0, 0, 0)]


def loading_frame(frame):
    def index(x, y):
        for dot in range(8):
            angle = 2 * math.pi * dot / 8
            cx, cy = 16 + 11 * math.sin(angle), 16 - 11 * math.cos(angle)
            if math.hypot(x + 0.5 - cx, y + 0.5 - cy) < 3.2:
                return 2 if dot == frame else 1
        return 0
    return index


def gear_frame(frame):
    turn = 2 * math.pi / 8 * frame / FRAMES

    def index(x, y):
        dx, dy = x + 0.5 - 16, y + 0.5 - 16
        r = math.hypot(dx, dy)
        if r < 5:
            return 0
        angle = (math.atan2(dy, dx) - turn) % (2 * math.pi / 8)
        tooth = angle < math.pi / 8
        if r < 11 or (tooth and r < 15):
            return 2
        return 0
    return index


def lzw(indices, minimum):
    """GIF's variable-length LZW of a frame's palette indices."""
    clear, end = 1 << minimum, (1 << minimum) + 1
    table = {bytes([i]): i for i in range(clear)}
    following, size = end + 1, minimum + 1
    bits, count, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, count
        bits |= code << count
        count += size
        while count >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            count -= 8

    emit(clear)
    word = bytes([indices[0]])
    for value in indices[1:]:
        longer = word + bytes([value])
        if longer in table:
            word = longer
            continue
        emit(table[word])
        table[longer] = following
        following += 1
        if following > (1 << size) and size < 12:
            size += 1
        word = bytes([value])
    emit(table[word])
    emit(end)
    if count:
        out.append(bits & 0xff)
    return bytes(out)


def gif(size, frames, delay):
    out = bytearray(b'GIF89a' + struct.pack('<HHBBB', size, size, 0xf1, 0, 0))
    out += b''.join(bytes(colour) for colour in PALETTE)
    out += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'  # loop for ever
    for frame in frames:
        indices = bytes(frame(x, y) for y in range(size) for x in range(size))
        out += b'\x21\xf9\x04' + struct.pack('<BHB', 0x09, delay, 0) + b'\x00'  # restore, index 0 transparent
        out += b'\x2c' + struct.pack('<HHHHB', 0, 0, size, size, 0)
        data = lzw(indices, 2)
        out += b'\x02' + b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
        out += b'\x00'
    return bytes(out + b'\x3b')


def still(frame):
    def pixel(x, y):
        i = frame(x, y)
        return (*PALETTE[i], 255) if i else (0, 0, 0, 0)
    return pixel


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'web', 'site', 'images')
    files = {'maker_logo.png': png(W, H, logo_pixel)}
    for folder, colours in THEME_COLOURS.items():
        for name, shape in MARKS.items():
            roles = dict(colours, accent=INFORMATION_ACCENT[folder]) if name == 'information' else colours
            files[f'{folder}/{name}.png'] = png(MARK, MARK, supersampled(shape, roles, 16 / MARK))
    for name, frame in (('loading', loading_frame), ('gear', gear_frame)):
        files[f'{name}.gif'] = gif(ANIMATION, [frame(i) for i in range(FRAMES)], 10)
        files[f'{name}.png'] = png(ANIMATION, ANIMATION, still(frame(0)))
    for name, content in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(content)


if __name__ == '__main__':
    main()
