#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24/32 bits per pixel, ZPixmap) to PNG, cropped to a rectangle.

    xwd_to_png.py SCREEN.xwd OUT.png [LEFT TOP RIGHT BOTTOM]
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, 'rb').read()
    header_size = struct.unpack('>I', data[:4])[0]
    fields = struct.unpack('>25I', data[:100])
    (_, version, pixmap_format, depth, width, height, _, byte_order, _, _, _,
     bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, ncolors, _, _, _, _, _) = fields
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit('unsupported xwd: version %d format %d bpp %d' % (version, pixmap_format, bits_per_pixel))
    pixels = data[header_size + ncolors * 12:]
    step = bits_per_pixel // 8

    def shift_of(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [(mask, shift_of(mask)) for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(width):
            raw = line[x * step:(x + 1) * step]
            value = int.from_bytes(raw, 'big' if byte_order else 'little')
            row += bytes(((value & mask) >> shift) & 0xFF for mask, shift in shifts)
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, rows, width):
    raw = b''.join(b'\x00' + row for row in rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, len(rows), 8, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        out.write(chunk(b'IEND', b''))


def main():
    width, height, rows = read_xwd(sys.argv[1])
    left, top, right, bottom = 0, 0, width, height
    if len(sys.argv) == 7:
        left, top, right, bottom = (int(v) for v in sys.argv[3:7])
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right, width), min(bottom, height)
    cropped = [row[left * 3:right * 3] for row in rows[top:bottom]]
    write_png(sys.argv[2], cropped, right - left)


if __name__ == '__main__':
    main()
