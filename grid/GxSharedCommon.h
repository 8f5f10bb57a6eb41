// Colour values, rectangles and the stateless geometry and colour routines of
// the grid family: cell rectangles, selection and sorted-column shading, focus
// frames, gradients and single-line text. Every painter of the grid, its
// columns, the edits and the panels draws through these.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

class QFontMetrics;
class QImage;
class QPainter;
class QWidget;

// A colour as the program stores it: 0x00BBGGRR. A negative value names a
// system colour (low byte = index) and is resolved before any arithmetic.
using TColor = int32_t;

constexpr TColor kSystemColorFlag = int32_t(0xFF000000u);
constexpr TColor SystemColor(int index) { return int32_t(0xFF000000u | uint32_t(index & 0xFF)); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;

// System colour indices (the low byte of a system colour value).
enum TSysColorIndex : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
    COLOR_HOTLIGHT = 26,
};

constexpr TColor clScrollBar = SystemColor(COLOR_SCROLLBAR);
constexpr TColor clWindow = SystemColor(COLOR_WINDOW);
constexpr TColor clWindowFrame = SystemColor(COLOR_WINDOWFRAME);
constexpr TColor clWindowText = SystemColor(COLOR_WINDOWTEXT);
constexpr TColor clHighlight = SystemColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = SystemColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clBtnFace = SystemColor(COLOR_BTNFACE);
constexpr TColor clBtnShadow = SystemColor(COLOR_BTNSHADOW);
constexpr TColor clGrayText = SystemColor(COLOR_GRAYTEXT);
constexpr TColor clBtnText = SystemColor(COLOR_BTNTEXT);
constexpr TColor clBtnHighlight = SystemColor(COLOR_BTNHIGHLIGHT);
constexpr TColor cl3DDkShadow = SystemColor(COLOR_3DDKSHADOW);
constexpr TColor cl3DLight = SystemColor(COLOR_3DLIGHT);
constexpr TColor clInfoText = SystemColor(COLOR_INFOTEXT);
constexpr TColor clInfoBk = SystemColor(COLOR_INFOBK);

// The current value of system colour `index`, taken from the application
// palette (button face = Button, window = Base, highlight = Highlight, ...).
TColor SysColor(int index);
// A colour with system colours resolved; plain colours come back unchanged.
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
// The three channels of a resolved colour.
inline int GetRValue(TColor c) { return c & 0xFF; }
inline int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline int GetBValue(TColor c) { return (c >> 16) & 0xFF; }
inline TColor RGBColor(int r, int g, int b) { return TColor((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16)); }

// A rectangle whose right and bottom edges are exclusive, as every geometry
// routine of the grid counts them. QRect's right() is inclusive: convert with
// ToQRect/FromQRect only.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    constexpr TRect() = default;
    constexpr TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    bool Contains(const QPoint& p) const { return Contains(p.x(), p.y()); }
    constexpr bool operator==(const TRect&) const = default;
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect FromQRect(const QRect& r) { return TRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }
    TRect Offset(int dx, int dy) const { return TRect(Left + dx, Top + dy, Right + dx, Bottom + dy); }
    TRect Inflate(int dx, int dy) const { return TRect(Left - dx, Top - dy, Right + dx, Bottom + dy); }
    // The common part, or an empty rectangle at (0,0,0,0) when there is none.
    TRect Intersect(const TRect& o) const;
};

// a + b, held at the ends of int instead of overflowing: a coordinate a
// program set far out keeps its edge far out.
constexpr int SaturatedSum(int a, int b)
{
    const long long sum = (long long)a + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int(sum);
}

// Horizontal alignment values as the painters pass them.
enum TAlignment : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum TVerticalAlignment : int { taAlignTop = 0, taAlignBottom = 1, taVerticalCenter = 2 };

class TCalcProvider {
public:
    static double GetPercent(double a, double b);
    // Rectangles that only touch count as meeting.
    static bool IsRectIntersect(const TRect& a, const TRect& b);
    static QPoint GetAlignedPosition(int width, int height, int margin, const TRect& rect,
                                     int horzAlign, int vertAlign);
    static TRect ResizeRect(const TRect& rect, int dLeft, int dTop, int dRight, int dBottom);
};

// The text cut to Width with an ellipsis, only when its measured width
// (whole pixels, the measure every layout of the grid uses) is more than
// Width: a text measured to fit is drawn whole, though its advances may add
// up to a fraction of a pixel more, for which Qt would cut it.
QString ElideToWidth(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width);

// More characters than a line Width pixels wide can show.
qsizetype ShowableLimit(int width);

// The text itself when a line Width pixels wide could show all of it, else
// the most such a line can show of it (the start for ElideRight, the end for
// ElideLeft, both for ElideMiddle) with an ellipsis where the rest was cut:
// measuring and eliding a text of megabytes on every paint stalls the screen.
QString CutToShowable(const QString& text, Qt::TextElideMode mode, int width);

// The start of a text of several lines that a block of Lines lines, each
// Width pixels wide, shows when the text is laid out from the block's top:
// whole lines (hard lines, and with WordWrap the lines they wrap into) up to
// past the last one the block can reach; the text itself when it all fits.
// With KeepHead (left-aligned, left-to-right text) a line's unbroken run
// longer than a line can show is cut to what it shows: it overflows the line
// and pushes what follows to the next one either way.
QString CutToShowableLines(const QString& text, int width, int lines, bool wordWrap, bool keepHead);

class TGraphicsProvider {
public:
    // Per channel (A*w + B*(255-w)) div 256 on the packed value; the division
    // by 256 makes a colour blended with itself up to one lower per channel.
    static TColor BlendColors(TColor a, TColor b, int weight);
    // Per channel ratio*B + (1-ratio)*A, rounded half to even.
    static TColor MixColors(TColor a, TColor b, double ratio);
    static void DrawButtonFace(QPainter& canvas, const TRect& rect, bool dark);
    static void DrawFocusFrame(QPainter& canvas, const TRect& rect, bool solid);
    // From exactly A on the first row to one step short of B on the last.
    static void DrawVerticalGradient(QPainter& canvas, const TRect& rect, TColor a, TColor b);
    static void DrawHorizontalGradient(QPainter& canvas, const TRect& rect, TColor a, TColor b);
    // One line, vertically centred, no prefix, ellipsis at the end; the
    // painter's font and pen colour.
    static void DrawTextRect(QPainter& canvas, const TRect& rect, int alignment, const QString& text,
                             bool rightToLeft);
};

class TMaskProvider {
public:
    static TColor BlendColors(TColor a, TColor b, int weight) { return TGraphicsProvider::BlendColors(a, b, weight); }
};

class TDrawProvider {
public:
    // A 32-bit image is composed over what the canvas shows by its alpha
    // (exact division by 255); any other image is drawn unchanged.
    static void DrawBitmap(QPainter& canvas, int x, int y, const QImage& bitmap);
};

// Plain routines of the same unit.
// False when P lies in the square of half-side Distance around Center (edges included).
bool IsOutsideSquare(const QPoint& p, const QPoint& center, int distance);
// Composes a 32-bit image over the canvas with the integer mix (division by 256).
void DrawAlphaBitmap(QPainter& canvas, int x, int y, const QImage& bitmap);
// Text turned 90 degrees counter-clockwise; with MultiLine and a CR, one column per line.
void DrawVerticalText(QPainter& canvas, const TRect& rect, const QString& text, bool multiLine);
inline void DrawTextRect(QPainter& canvas, const TRect& rect, int alignment, const QString& text, bool rightToLeft)
{
    TGraphicsProvider::DrawTextRect(canvas, rect, alignment, text, rightToLeft);
}
// Makes Rect (in the painter's coordinates) the clipping region.
void SetClipRect(QPainter& canvas, const TRect& rect);

// The canvas pixels under Rect as an RGB32 image, when the painter draws on an
// image or pixmap; a null image otherwise (then the caller composes with the
// painter instead of reading back).
QImage ReadCanvasArea(QPainter& canvas, const TRect& rect);
