#!/usr/bin/env python3
"""Draws the program's icon, a speedometer whose needle points into the fast end of its scale.

Writes app.ico (one 47 x 48 image at 32 bits per pixel, the Windows program's icon group 100)
and zanthe-speedtest.png (48 x 48, the Linux program's icon) next to this script. Only the
standard library is used, so the icon can be redrawn on any machine with python3:

    python3 resources/make_icon.py
"""
import math
import os
import struct
import zlib

SUPERSAMPLE = 4

# The scale sweeps 270 degrees, from the lower left (slow) over the top to the lower right (fast).
SCALE_START = 225.0
SCALE_SWEEP = 270.0
NEEDLE_FRACTION = 0.82


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def scale_colour(fraction):
    """Green at the slow end, yellow in the middle, red at the fast end."""
    green, yellow, red = (46, 204, 64), (255, 214, 0), (232, 40, 40)
    if fraction < 0.5:
        return lerp(green, yellow, fraction * 2)
    return lerp(yellow, red, (fraction - 0.5) * 2)


def scale_fraction(dx, dy):
    """Position along the scale (0 slow .. 1 fast) of the direction (dx, dy), y pointing down,
    or None outside the scale's sweep."""
    angle = math.degrees(math.atan2(-dy, dx))  # counter-clockwise from the right, y up
    travelled = (SCALE_START - angle) % 360.0
    if travelled > SCALE_SWEEP:
        return None
    return travelled / SCALE_SWEEP


def direction(fraction):
    angle = math.radians(SCALE_START - fraction * SCALE_SWEEP)
    return math.cos(angle), -math.sin(angle)


def inside_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])

    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def sample(x, y, cx, cy):
    """The colour (r, g, b, a) of the point (x, y) of a dial centred at (cx, cy); a = 0 outside."""
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    colour = None
    if r <= 22.5:
        colour = (70, 84, 112, 255)          # rim
    if r <= 21.0:
        colour = (28, 36, 58, 255)           # face
    fraction = scale_fraction(dx, dy)
    if fraction is not None and 14.0 <= r <= 18.5:
        colour = scale_colour(fraction) + (255,)
    # Ticks across the scale at every tenth of its sweep.
    if fraction is not None and 12.0 <= r <= 19.5:
        for step in range(11):
            ux, uy = direction(step / 10)
            if abs(dx * uy - dy * ux) <= 0.55 and dx * ux + dy * uy > 0:
                colour = (240, 244, 250, 255)
    # The needle: a slim triangle from behind the hub out to the scale.
    ux, uy = direction(NEEDLE_FRACTION)
    px, py = -uy, ux
    tip = (cx + ux * 17.5, cy + uy * 17.5)
    base1 = (cx - ux * 3 + px * 2.2, cy - uy * 3 + py * 2.2)
    base2 = (cx - ux * 3 - px * 2.2, cy - uy * 3 - py * 2.2)
    if inside_triangle((x, y), tip, base1, base2):
        colour = (255, 255, 255, 255)
    if r <= 3.2:
        colour = (232, 40, 40, 255)          # hub
    if r <= 1.4:
        colour = (255, 255, 255, 255)
    # A small upward arrow in the lower gap of the scale: the data flowing.
    ax, ay = x - cx, y - (cy + 13.0)
    if (abs(ax) <= 1.2 and -1.0 <= ay <= 5.0) or inside_triangle((ax, ay), (0, -5.5), (-4, -0.5), (4, -0.5)):
        colour = (46, 204, 64, 255)
    return colour or (0, 0, 0, 0)


def render(width, height):
    """Rows top to bottom of (r, g, b, a) pixels, anti-aliased by supersampling."""
    cx, cy = width / 2.0, height / 2.0 + 0.5
    rows = []
    n = SUPERSAMPLE
    for j in range(height):
        row = []
        for i in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(n):
                for si in range(n):
                    r, g, b, a = sample(i + (si + 0.5) / n, j + (sj + 0.5) / n, cx, cy)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(acc[k] / acc[3])) for k in range(3)) + (int(round(alpha)),))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """An .ico file with one 32-bit image: header, directory entry, BITMAPINFOHEADER, the pixels
    bottom-up in BGRA, and the AND mask (1 bit per pixel, rows padded to 32 bits)."""
    height, width = len(rows), len(rows[0])
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = (width + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', width, height, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'app.ico'), 'wb') as f:
        f.write(ico_bytes(render(47, 48)))
    with open(os.path.join(here, 'zanthe-speedtest.png'), 'wb') as f:
        f.write(png_bytes(render(48, 48)))


if __name__ == '__main__':
    main()
