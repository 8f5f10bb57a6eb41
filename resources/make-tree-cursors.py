#!/usr/bin/env python3
"""Draws the tree control's cursors and small bitmaps into tree/*.png.

Cursors are 32 x 32 with a transparent background, black shapes with a white
rim; the wheel-panning markers are 32 x 32 on the magenta key colour that the
marker window masks out; the two expand buttons are 9 x 9. Run it again after
changing a shape: python3 make-tree-cursors.py
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tree")
CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
MAGENTA = (255, 0, 255, 255)
GREY = (128, 128, 128, 255)


def write_png(path, pixels):
    height = len(pixels)
    width = len(pixels[0])
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


class Canvas:
    def __init__(self, w, h, background):
        self.w, self.h = w, h
        self.p = [[background] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.p[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def triangle(self, a, b, c, colour):
        def side(p, q, r):
            return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
        for y in range(self.h):
            for x in range(self.w):
                pt = (x, y)
                d1, d2, d3 = side(pt, a, b), side(pt, b, c), side(pt, c, a)
                neg = d1 < 0 or d2 < 0 or d3 < 0
                pos = d1 > 0 or d2 > 0 or d3 > 0
                if not (neg and pos):
                    self.set(x, y, colour)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def rim(self, shape, rim):
        """Gives every shape pixel's transparent neighbours the rim colour."""
        src = [row[:] for row in self.p]
        for y in range(self.h):
            for x in range(self.w):
                if src[y][x] != shape:
                    continue
                for dx in (-1, 0, 1):
                    for dy in (-1, 0, 1):
                        nx, ny = x + dx, y + dy
                        if 0 <= nx < self.w and 0 <= ny < self.h and src[ny][nx] == CLEAR:
                            self.p[ny][nx] = rim


ARROWS = {
    "N": ((16, 2), (10, 9), (22, 9)),
    "S": ((16, 30), (10, 23), (22, 23)),
    "W": ((2, 16), (9, 10), (9, 22)),
    "E": ((30, 16), (23, 10), (23, 22)),
    "NW": ((4, 4), (13, 6), (6, 13)),
    "NE": ((28, 4), (19, 6), (26, 13)),
    "SW": ((4, 28), (13, 26), (6, 19)),
    "SE": ((28, 28), (19, 26), (26, 19)),
}


def panning(directions, background, rim):
    c = Canvas(32, 32, background)
    c.disc(16, 16, 3, BLACK)
    for d in directions:
        c.triangle(*ARROWS[d], BLACK)
    if rim:
        c.rim(BLACK, WHITE)
    return c.p


def splitter(horizontal):
    c = Canvas(32, 32, CLEAR)
    if horizontal:
        # Column splitter: two bars with arrows to both sides; hot spot (15, 14).
        c.rect(13, 5, 13, 23, BLACK)
        c.rect(16, 5, 16, 23, BLACK)
        c.rect(5, 14, 24, 14, BLACK)
        c.triangle((3, 14), (8, 9), (8, 19), BLACK)
        c.triangle((27, 14), (21, 9), (21, 19), BLACK)
    else:
        # Row splitter: two bars with arrows up and down; hot spot (14, 16).
        c.rect(5, 15, 23, 15, BLACK)
        c.rect(5, 18, 23, 18, BLACK)
        c.rect(14, 7, 14, 26, BLACK)
        c.triangle((14, 5), (9, 10), (19, 10), BLACK)
        c.triangle((14, 28), (9, 23), (19, 23), BLACK)
    c.rim(BLACK, WHITE)
    return c.p


def button(plus):
    c = Canvas(9, 9, WHITE)
    for i in range(9):
        for x, y in ((i, 0), (i, 8), (0, i), (8, i)):
            c.set(x, y, GREY)
    c.rect(2, 4, 6, 4, BLACK)
    if plus:
        c.rect(4, 2, 4, 6, BLACK)
    return c.p


def main():
    os.makedirs(OUT, exist_ok=True)
    write_png(os.path.join(OUT, "DTR_HEADERSPLIT.png"), splitter(True))
    write_png(os.path.join(OUT, "DTR_VERTSPLIT.png"), splitter(False))
    cursors = {
        "MOVEALL": ("N", "S", "W", "E"), "MOVEEW": ("W", "E"), "MOVENS": ("N", "S"),
        "MOVEN": ("N",), "MOVES": ("S",), "MOVEE": ("E",), "MOVEW": ("W",),
        "MOVENE": ("NE",), "MOVENW": ("NW",), "MOVESE": ("SE",), "MOVESW": ("SW",),
    }
    for name, directions in cursors.items():
        write_png(os.path.join(OUT, "DTR_%s.png" % name), panning(directions, CLEAR, True))
    for name in ("MOVEALL", "MOVEEW", "MOVENS"):
        write_png(os.path.join(OUT, "DTR_%s_MARKER.png" % name), panning(cursors[name], MAGENTA, False))
    write_png(os.path.join(OUT, "DTR_XPBUTTONPLUS.png"), button(True))
    write_png(os.path.join(OUT, "DTR_XPBUTTONMINUS.png"), button(False))


if __name__ == "__main__":
    main()
