#!/usr/bin/env python3
"""Builds QuavermintIcons.ttf: the window's icon font, one gear glyph at
U+F013 (the settings button of the tag method). Run with Debian's
python3-fonttools; the font file is committed, so building never runs this."""
import math
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
CX, CY = 500, 380          # centre of the gear, on the em's middle above the baseline
TEETH = 8
OUTER, ROOT, HOLE = 440, 340, 150


def gear(pen):
    # Outer contour clockwise (TrueType's filled direction): teeth as trapezoids.
    points = []
    step = 2 * math.pi / TEETH
    for i in range(TEETH):
        a = -i * step
        for da, r in ((-0.30, ROOT), (-0.18, OUTER), (0.18, OUTER), (0.30, ROOT)):
            points.append((CX + r * math.cos(a - da * step / 0.6),
                           CY + r * math.sin(a - da * step / 0.6)))
    pen.moveTo(tuple(map(round, points[0])))
    for p in points[1:]:
        pen.lineTo(tuple(map(round, p)))
    pen.closePath()
    # The hole, counter-clockwise so it stays empty.
    n = 24
    hole = [(CX + HOLE * math.cos(2 * math.pi * k / n), CY + HOLE * math.sin(2 * math.pi * k / n))
            for k in range(n)]
    pen.moveTo(tuple(map(round, hole[0])))
    for p in hole[1:]:
        pen.lineTo(tuple(map(round, p)))
    pen.closePath()


def main():
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder([".notdef", "gear"])
    fb.setupCharacterMap({0xF013: "gear"})
    empty = TTGlyphPen(None)
    empty.moveTo((0, 0)); empty.lineTo((0, 1)); empty.lineTo((1, 1)); empty.closePath()
    pen = TTGlyphPen(None)
    gear(pen)
    fb.setupGlyf({".notdef": empty.glyph(), "gear": pen.glyph()})
    fb.setupHorizontalMetrics({".notdef": (EM, 0), "gear": (EM, 60)})
    fb.setupHorizontalHeader(ascent=850, descent=-150)
    fb.setupNameTable({"familyName": "Quavermint Icons", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=850, sTypoDescender=-150, usWinAscent=850, usWinDescent=150)
    fb.setupPost()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "QuavermintIcons.ttf")
    fb.save(out)


if __name__ == "__main__":
    main()
