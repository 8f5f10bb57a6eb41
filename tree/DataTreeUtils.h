// Drawing helpers that the tree, its header and its drag image share:
// blending 32-bit images, shortening and wrapping text to a width, and
// turning colour codes into pixel values. None of them keeps state.
#pragma once

#include "tree/DataTreeColors.h"

#include <QImage>
#include <QPalette>
#include <QString>

#include <functional>

#include <cstdint>

class QFontMetrics;

enum TBlendMode : uint8_t { blConstant, blPerPixel, blMaster, blColor };

// Combines each byte (blue, green, red, alpha) of the source rectangle r
// with the destination pixels at target:
//   blConstant  D = clamp(((S*A + D*(256-A)) >> 8) + bias), A = alpha
//   blPerPixel  the same with A = the source pixel's alpha
//   blMaster    the same with A = (source alpha * alpha) >> 8
//   blColor     D = (D*(256-A) + C*A) >> 8 over the destination's own
//               rectangle r, C the colour 0x00BBGGRR passed as bias.
// Images other than 32 bits per pixel are left alone; the rectangle is
// clipped to both images.
void BlendImages(const QImage& source, QImage& destination, QRect r, QPoint target, TBlendMode mode, int alpha,
                 int bias);

// 0xFFFFFFFF for clNone, 0xFF000000 for clDefault, otherwise the colour as
// 0x00BBGGRR with system colours resolved through the palette.
uint32_t ConvertColor(TColor color, const QPalette& palette);

// The longest prefix that fits width together with "..." (three dots; the
// ellipsis width is measured when 0), never cutting inside a character; the
// text itself only when it fits whole with room for the dots, "..." alone
// when no character fits beside them, empty when the dots do not fit either,
// and for an empty text or a width of 0 or less.
QString ShortenString(const QFontMetrics& metrics, const QString& text, int width, int ellipsisWidth = 0);

// Breaks text at single blanks into lines no wider than width, joined by
// line feeds. A word too long for a line of its own is split after the
// longest start that fits (its end when right-to-left), keeping at least
// one character; right-to-left takes the words from the end of the text.
QString WrapString(const QFontMetrics& metrics, const QString& text, int width, bool rightToLeft = false);
// The same with the text's width told by measure.
QString WrapString(const std::function<int(const QString&)>& measure, const QString& text, int width,
                   bool rightToLeft = false);

// False while the application shows no mouse cursor.
bool MouseCursorShowing();
