// Drawing effects of the grid family's panels, buttons and column painters:
// embossed (disabled) text, gradients with a white glow or gloss, a parent's
// background under a control, and the grey look of pictures.
#pragma once

#include "grid/GxSharedCommon.h"

#include <memory>

class QImage;
class QPainter;
class QWidget;

inline TColor BlendColors(TColor a, TColor b, int weight) { return TGraphicsProvider::BlendColors(a, b, weight); }
inline TColor MixColors(TColor a, TColor b, double ratio) { return TGraphicsProvider::MixColors(a, b, ratio); }
inline void DrawVerticalGradient(QPainter& canvas, const TRect& rect, TColor a, TColor b)
{
    TGraphicsProvider::DrawVerticalGradient(canvas, rect, a, b);
}

// Single-line text, vertically centred with an end ellipsis; '&' marks the
// next character as a shortcut (underlined, '&&' is one '&') unless NoPrefix.
void DrawTextRectEx(QPainter& canvas, const TRect& rect, int alignment, const QString& text, bool noPrefix);
// The sunken look of disabled text: clBtnHighlight one pixel down-right, then clBtnShadow.
void DrawEmbossedText(QPainter& canvas, const TRect& rect, const QString& text, int alignment, bool noPrefix);
// BottomColor blended towards TopColor row by row, the first GlowRows rows
// lightened towards white (fading to half white).
void DrawGlowGradient(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor, int glowRows);
// As DrawGlowGradient, each row lightest in its middle.
void DrawShadedGlowGradient(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor, int glowRows);
// A white gloss over the upper rows of what the canvas shows (at most 22 rows).
void DrawGloss(QPainter& canvas, const TRect& rect);
// Paints the parent's own background and drawing under `control` into the canvas.
void DrawParentBackground(QWidget* control, QPainter& canvas);
// Grey or disabled look, in place: 24- and 32-bit images average their
// channels; indexed images of at most 16 colours get the embossed disabled
// look; anything else is left unchanged.
void GrayBitmap(QImage& bitmap);
// A 32-bit copy in which every pixel equal to the bottom-left one (alpha
// included) is fully transparent: the transparent colour of glyphs.
QImage WithTransparentCorner(const QImage& source);
// Rect in device coordinates (not moved by the painter's translation).
void SetClipRectAbs(QPainter& canvas, const TRect& rect);

// Header effects of the flip panel.
void DrawSchemeGlowHeader(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor, int headerHeight);
void DrawDarkGlossHeader(QPainter& canvas, const TRect& rect);
void DrawFramedGlowHeader(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor);

// Qt paints a window from its backing store, one paint at a time: a repaint
// asked for while a control of the family paints (a paint handler, a parent
// painted under a transparent control, a style, any of them calling repaint()
// or processing events with an update pending) would flush the backing store
// under the control's open painter, which Qt does not survive. Every such
// request reaches a widget of the window as an update request (sent at once
// by repaint(), posted by update()) or the platform window as an expose.
// Every paint of the family's controls holds one of these for its duration:
// the requests are held, and once the paint is over what asked and the
// painted widget are updated (the running paint drops what Qt marked
// meanwhile, and an update of the window alone does not paint the widget
// again). Holds nest: the outermost paint's ends last.
class TPaintHold {
public:
    explicit TPaintHold(QWidget* painted);
    ~TPaintHold();
    TPaintHold(const TPaintHold&) = delete;
    TPaintHold& operator=(const TPaintHold&) = delete;

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
};
