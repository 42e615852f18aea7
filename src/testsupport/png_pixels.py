#!/usr/bin/env python3
"""Tells whether two PNG files show the same pixels.

Usage: png_pixels.py A.png B.png
Prints "D of N pixels differ" when both decode to the same size (D may be 0), or "sizes differ".
Exit code 0 when both decode to the same size and the same RGBA pixels, 1 when they differ,
2 when a file is no PNG this reader understands (8-bit RGB, RGBA, grey or palette, no interlace).
Standard library only: the tests that call it compare browser screenshots on machines without
imaging packages.
"""

import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


class NotUnderstood(Exception):
    pass


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise NotUnderstood("no PNG signature")
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IEND":
            return


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, stride):
    rows = []
    previous = bytearray(width * stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + width * stride])
        at += 1 + width * stride
        for i in range(len(line)):
            left = line[i - stride] if i >= stride else 0
            up = previous[i]
            corner = previous[i - stride] if i >= stride else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, corner)) & 0xFF
            elif kind != 0:
                raise NotUnderstood("filter type %d" % kind)
        rows.append(bytes(line))
        previous = line
    return rows


def rgba_pixels(path):
    with open(path, "rb") as handle:
        data = handle.read()
    header, palette, compressed = None, None, bytearray()
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            compressed += body
    if header is None:
        raise NotUnderstood("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in CHANNELS:
        raise NotUnderstood("depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    stride = CHANNELS[colour]
    rows = unfilter(zlib.decompress(bytes(compressed)), width, height, stride)
    pixels = bytearray()
    for row in rows:
        for x in range(width):
            px = row[x * stride:(x + 1) * stride]
            if colour == 6:
                pixels += px
            elif colour == 2:
                pixels += px + b"\xff"
            elif colour == 0:
                pixels += px * 3 + b"\xff"
            elif colour == 4:
                pixels += px[:1] * 3 + px[1:]
            else:
                if palette is None:
                    raise NotUnderstood("palette image without PLTE")
                pixels += palette[px[0] * 3:px[0] * 3 + 3] + b"\xff"
    return width, height, bytes(pixels)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        first, second = rgba_pixels(argv[1]), rgba_pixels(argv[2])
    except (OSError, NotUnderstood, zlib.error, struct.error, IndexError) as problem:
        sys.stderr.write("png_pixels: %s\n" % problem)
        return 2
    if first[:2] != second[:2]:
        print("sizes differ: %dx%d and %dx%d" % (first[0], first[1], second[0], second[1]))
        return 1
    differing = 0
    if first[2] != second[2]:
        differing = sum(1 for i in range(0, len(first[2]), 4) if first[2][i:i + 4] != second[2][i:i + 4])
    print("%d of %d pixels differ" % (differing, first[0] * first[1]))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
