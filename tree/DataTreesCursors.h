// The tree's own cursors and small pictures, kept as PNG resources: the
// header and row splitters, the wheel-panning cursors and markers and the
// 9 x 9 expand buttons.
#pragma once

#include <QCursor>
#include <QPixmap>

#include <cstdint>

// "DTR_HEADERSPLIT" (hot spot 15, 14), "DTR_VERTSPLIT" (14, 16) and the
// panning cursors "DTR_MOVEALL", "DTR_MOVEEW", ... "DTR_MOVESW" (16, 16);
// an unknown name gives the arrow.
QCursor TreeCursor(const char* name);

// The name of the wheel-panning cursor for a pointer dx, dy away from the
// panning origin in a tree that can scroll horizontally and/or vertically:
// near the origin the cursor of the ways possible, farther the way it points.
const char* PanningCursorName(int dx, int dy, bool horizontal, bool vertical);

// "DTR_MOVEALL", "DTR_MOVEEW" or "DTR_MOVENS" on the magenta key colour,
// 32 x 32, and "DTR_XPBUTTONPLUS" / "DTR_XPBUTTONMINUS", 9 x 9.
QPixmap TreeBitmap(const char* name);
