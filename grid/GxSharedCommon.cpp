// Colour values, rectangles and the stateless geometry and colour routines of
// the grid family.
#include "grid/GxSharedCommon.h"

#include "grid/GxThemesSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

TColor FromQColor(const QColor& color)
{
    return RGBColor(color.red(), color.green(), color.blue());
}

TColor SysColor(int index)
{
    const QPalette pal = QApplication::palette();
    auto role = [&](QPalette::ColorRole r) { return FromQColor(pal.color(QPalette::Active, r)); };
    switch (index) {
    case COLOR_WINDOW: return role(QPalette::Base);
    case COLOR_WINDOWFRAME: return role(QPalette::Shadow);
    case COLOR_WINDOWTEXT: return role(QPalette::Text);
    case COLOR_MENUTEXT: return role(QPalette::WindowText);
    case COLOR_MENU: return role(QPalette::Window);
    case COLOR_HIGHLIGHT: return role(QPalette::Highlight);
    case COLOR_HIGHLIGHTTEXT: return role(QPalette::HighlightedText);
    case COLOR_SCROLLBAR:
    case COLOR_BTNFACE: return role(QPalette::Button);
    case COLOR_BTNSHADOW: return role(QPalette::Dark);
    case COLOR_GRAYTEXT: return FromQColor(pal.color(QPalette::Disabled, QPalette::Text));
    case COLOR_BTNTEXT: return role(QPalette::ButtonText);
    case COLOR_BTNHIGHLIGHT: return role(QPalette::Light);
    case COLOR_3DDKSHADOW: return role(QPalette::Shadow);
    case COLOR_3DLIGHT: return role(QPalette::Midlight);
    case COLOR_INFOTEXT: return role(QPalette::ToolTipText);
    case COLOR_INFOBK: return role(QPalette::ToolTipBase);
    case COLOR_HOTLIGHT: return role(QPalette::Link);
    case COLOR_APPWORKSPACE:
    case COLOR_BACKGROUND: return role(QPalette::Dark);
    case COLOR_ACTIVECAPTION:
    case COLOR_INACTIVECAPTION: return role(QPalette::Highlight);
    case COLOR_CAPTIONTEXT:
    case COLOR_INACTIVECAPTIONTEXT: return role(QPalette::HighlightedText);
    case COLOR_ACTIVEBORDER:
    case COLOR_INACTIVEBORDER: return role(QPalette::Button);
    default: return clBlack;
    }
}

TColor ColorToRGB(TColor color)
{
    if (color < 0)
        return SysColor(color & 0xFF);
    return color & 0xFFFFFF;
}

QColor ToQColor(TColor color)
{
    const TColor c = ColorToRGB(color);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TRect TRect::Intersect(const TRect& o) const
{
    TRect r(std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right), std::min(Bottom, o.Bottom));
    if (r.IsEmpty())
        return TRect();
    return r;
}

// ---------------------------------------------------------------- TCalcProvider

double TCalcProvider::GetPercent(double a, double b)
{
    return a / b * 100.0;
}

bool TCalcProvider::IsRectIntersect(const TRect& a, const TRect& b)
{
    return !(a.Right < b.Left || a.Left > b.Right || a.Bottom < b.Top || a.Top > b.Bottom);
}

QPoint TCalcProvider::GetAlignedPosition(int width, int height, int margin, const TRect& rect,
                                         int horzAlign, int vertAlign)
{
    int x = 0;
    switch (horzAlign) {
    case 0: x = rect.Left + margin; break;
    case 1: x = rect.Right - width - margin; break;
    case 2: x = (rect.Left + rect.Right) / 2 - width / 2; break;
    default: x = 0; break;
    }
    int y = 0;
    switch (vertAlign) {
    case 0: y = rect.Top + margin; break;
    case 1: y = rect.Bottom - height - margin; break;
    case 2: y = (rect.Top + rect.Bottom) / 2 - height / 2; break;
    default: y = 0; break;
    }
    return QPoint(x, y);
}

TRect TCalcProvider::ResizeRect(const TRect& rect, int dLeft, int dTop, int dRight, int dBottom)
{
    return TRect(rect.Left + dLeft, rect.Top + dTop, rect.Right + dRight, rect.Bottom + dBottom);
}

// ------------------------------------------------------------ TGraphicsProvider

TColor TGraphicsProvider::BlendColors(TColor a, TColor b, int weight)
{
    // uint32 arithmetic: 0xFF00FF * 255 does not fit a signed 32-bit value.
    const uint32_t ca = uint32_t(ColorToRGB(a));
    const uint32_t cb = uint32_t(ColorToRGB(b));
    const uint32_t w = uint32_t(weight) & 0xFF;
    const uint32_t iw = w ^ 0xFF;
    const uint32_t rb = ((ca & 0xFF00FFu) * w + (cb & 0xFF00FFu) * iw) & 0xFF00FF00u;
    const uint32_t g = ((ca & 0xFF00u) * w + (cb & 0xFF00u) * iw) & 0xFF0000u;
    return TColor((rb + g) >> 8);
}

TColor TGraphicsProvider::MixColors(TColor a, TColor b, double ratio)
{
    const TColor ca = ColorToRGB(a);
    const TColor cb = ColorToRGB(b);
    auto mix = [ratio](int x, int y) {
        const int v = int(std::nearbyint(ratio * y + (1.0 - ratio) * x));
        return std::clamp(v, 0, 255);
    };
    return RGBColor(mix(GetRValue(ca), GetRValue(cb)), mix(GetGValue(ca), GetGValue(cb)),
                    mix(GetBValue(ca), GetBValue(cb)));
}

// A one-pixel 3D frame: top and left edges in `topLeft`, bottom and right in `bottomRight`.
static void Frame3D(QPainter& canvas, const TRect& r, TColor topLeft, TColor bottomRight)
{
    if (r.IsEmpty())
        return;
    const QColor tl = ToQColor(topLeft);
    const QColor br = ToQColor(bottomRight);
    canvas.fillRect(QRect(r.Left, r.Top, r.Width() - 1, 1), tl);
    canvas.fillRect(QRect(r.Left, r.Top, 1, r.Height() - 1), tl);
    canvas.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), br);
    canvas.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), br);
}

void TGraphicsProvider::DrawButtonFace(QPainter& canvas, const TRect& rect, bool dark)
{
    const TRect inner = rect.Inflate(-1, -1);
    if (!inner.IsEmpty())
        canvas.fillRect(inner.ToQRect(), ToQColor(clBtnFace));
    Frame3D(canvas, rect, clBtnHighlight, dark ? clWindowFrame : clBtnShadow);
}

// The dotted focus rectangle drawn by inverting every other pixel of the
// frame, as the classic look does; drawing it twice removes it.
static void DrawDottedFocusRect(QPainter& canvas, const TRect& r)
{
    if (r.IsEmpty())
        return;
    canvas.save();
    canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    canvas.setPen(Qt::NoPen);
    const QColor white(255, 255, 255);
    auto dot = [&](int x, int y) { canvas.fillRect(QRect(x, y, 1, 1), white); };
    // Walk the frame once, clockwise, so corners are not inverted twice.
    int i = 0;
    for (int x = r.Left; x < r.Right; ++x, ++i)
        if (i % 2 == 0) dot(x, r.Top);
    for (int y = r.Top + 1; y < r.Bottom; ++y, ++i)
        if (i % 2 == 0) dot(r.Right - 1, y);
    if (r.Height() > 1)
        for (int x = r.Right - 2; x >= r.Left; --x, ++i)
            if (i % 2 == 0) dot(x, r.Bottom - 1);
    if (r.Width() > 1)
        for (int y = r.Bottom - 2; y > r.Top; --y, ++i)
            if (i % 2 == 0) dot(r.Left, y);
    canvas.restore();
}

void TGraphicsProvider::DrawFocusFrame(QPainter& canvas, const TRect& rect, bool solid)
{
    if (solid) {
        if (rect.IsEmpty())
            return;
        canvas.save();
        canvas.setPen(Qt::NoPen);
        const QColor c = ToQColor(clHighlight);
        canvas.fillRect(QRect(rect.Left, rect.Top, rect.Width(), 1), c);
        canvas.fillRect(QRect(rect.Left, rect.Bottom - 1, rect.Width(), 1), c);
        canvas.fillRect(QRect(rect.Left, rect.Top, 1, rect.Height()), c);
        canvas.fillRect(QRect(rect.Right - 1, rect.Top, 1, rect.Height()), c);
        canvas.restore();
        return;
    }
    if (GetThemeMode() == ThemeMode::Styled) {
        QWidget* w = dynamic_cast<QWidget*>(canvas.device());
        QStyleOptionFocusRect opt;
        opt.rect = rect.ToQRect();
        // Some styles draw the rectangle only after a keyboard focus change;
        // the control has already decided that its focus shows.
        opt.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        opt.backgroundColor = Qt::black;
        opt.palette = QApplication::palette();
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &canvas, w);
        return;
    }
    DrawDottedFocusRect(canvas, rect);
}

namespace {

// What of the canvas can receive paint, in its own coordinates: the
// device's area and the clip. A gradient's strips outside it change no pixel,
// so a rectangle far larger than the device costs no more than the device.
// Unknown (no device, a transform that cannot be inverted): everything.
QRectF PaintableArea(const QPainter& canvas)
{
    const qreal huge = 1e12;
    QRectF area(-huge / 2, -huge / 2, huge, huge);
    if (canvas.device()) {
        bool invertible = false;
        // The painter's window is the device in the coordinates the world
        // transform leads to: a widget's own size even where the painter
        // scales on to more device pixels (a 1.25 or 2 screen, a rendering
        // into a finer picture), an image's pixels otherwise. Mapped back
        // through the world transform alone, it is never smaller than what
        // shows; a margin of a pixel keeps the strips that touch it.
        const QTransform toCanvas = canvas.worldTransform().inverted(&invertible);
        const QRect device = canvas.window();
        if (invertible && device.width() > 0 && device.height() > 0)
            area = toCanvas.mapRect(QRectF(device).adjusted(-1, -1, 1, 1));
    }
    if (canvas.hasClipping())
        area = area.intersected(canvas.clipBoundingRect().adjusted(-1, -1, 1, 1));
    return area;
}

// The strips [first, last) of [from, to) that lie in [lo, hi].
void StripsWithin(int from, int to, qreal lo, qreal hi, int& first, int& last)
{
    first = from;
    last = to;
    if (lo > double(from))
        first = int(std::min<double>(to, std::floor(lo)));
    if (hi < double(to))
        last = int(std::max<double>(first, std::ceil(hi) + 1));
    last = std::min(last, to);
}

} // namespace

void TGraphicsProvider::DrawVerticalGradient(QPainter& canvas, const TRect& rect, TColor a, TColor b)
{
    const int n = rect.Bottom - rect.Top;
    if (n <= 0 || rect.Right <= rect.Left)
        return;
    const QRectF area = PaintableArea(canvas);
    int first = 0;
    int last = 0;
    StripsWithin(rect.Top, rect.Bottom, area.top(), area.bottom(), first, last);
    for (int y = first; y < last; ++y)
        canvas.fillRect(QRect(rect.Left, y, rect.Width(), 1), ToQColor(MixColors(a, b, double(y - rect.Top) / n)));
}

void TGraphicsProvider::DrawHorizontalGradient(QPainter& canvas, const TRect& rect, TColor a, TColor b)
{
    const int n = rect.Right - rect.Left;
    if (n <= 0 || rect.Bottom <= rect.Top)
        return;
    const QRectF area = PaintableArea(canvas);
    int first = 0;
    int last = 0;
    StripsWithin(rect.Left, rect.Right, area.left(), area.right(), first, last);
    for (int x = first; x < last; ++x)
        canvas.fillRect(QRect(x, rect.Top, 1, rect.Height()), ToQColor(MixColors(a, b, double(x - rect.Left) / n)));
}

// More characters than a line of this width can show: every visible character
// is at least a pixel wide, so four per pixel leave room for marks and joiners
// that take none.
qsizetype ShowableLimit(int width)
{
    return qsizetype(std::max(0, width)) * 4 + 64;
}

namespace {

// The first n characters, not splitting a surrogate pair nor leaving a lone
// mnemonic marker to underline the ellipsis that follows.
QString HeadOf(const QString& text, qsizetype n)
{
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    while (n > 0 && text.at(n - 1) == QLatin1Char('&'))
        --n;
    return text.left(n);
}

// The last n characters, not splitting a surrogate pair.
QString TailOf(const QString& text, qsizetype n)
{
    qsizetype from = text.size() - n;
    if (from > 0 && from < text.size() && text.at(from).isLowSurrogate())
        ++from;
    return text.mid(from);
}

QString CutText(const QString& text, Qt::TextElideMode mode, int width, bool& cut)
{
    const qsizetype limit = ShowableLimit(width);
    cut = mode != Qt::ElideNone && text.size() > limit;
    if (!cut)
        return text;
    const QChar ellipsis(0x2026);
    switch (mode) {
    case Qt::ElideLeft:
        return ellipsis + TailOf(text, limit);
    case Qt::ElideMiddle:
        return HeadOf(text, limit / 2) + ellipsis + TailOf(text, limit / 2);
    default:
        return HeadOf(text, limit) + ellipsis;
    }
}

} // namespace

QString CutToShowable(const QString& text, Qt::TextElideMode mode, int width)
{
    bool cut = false;
    return CutText(text, mode, width, cut);
}

namespace {

bool IsHardBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Where a line may wrap for certain. Qt may wrap at more places (after a
// hyphen, between ideographs): a run counted longer than Qt's only makes
// the part longer.
bool IsWrapSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// An index moved back off the middle of a surrogate pair.
qsizetype WholeCharAt(const QString& text, qsizetype i)
{
    return i > 0 && i < text.size() && text.at(i).isLowSurrogate() ? i - 1 : i;
}

} // namespace

// Counting lines so the part never ends before a line that shows: a laid-out
// line holds its first unbroken unit (within the run of characters up to a
// space), then less than ShowableLimit characters that take room, then the
// spaces it ends with, which hang past its end. Each counted line takes that
// run, ShowableLimit characters more and the spaces after them, so it ends at
// or after the line Qt lays out; more text than shows is harmless, less
// never happens.
QString CutToShowableLines(const QString& text, int width, int lines, bool wordWrap, bool keepHead)
{
    const qsizetype limit = ShowableLimit(width);
    const qsizetype n = text.size();
    QString part;
    qsizetype copied = 0;  // text[copied, pos) is still to be copied
    // Drops text[from, to): the rest of a run no line shows.
    const auto skip = [&](qsizetype from, qsizetype to) {
        from = WholeCharAt(text, from);
        part += QStringView(text).mid(copied, from - copied);
        copied = to;
    };
    qsizetype pos = 0;
    for (int line = 0; line < lines && pos < n; ++line) {
        qsizetype p = pos;
        if (!wordWrap) {
            // A hard line is one line.
            while (p < n && !IsHardBreak(text.at(p)) && (!keepHead || p - pos < limit))
                ++p;
            if (p < n && !IsHardBreak(text.at(p))) {
                qsizetype end = p;
                while (end < n && !IsHardBreak(text.at(end)))
                    ++end;
                skip(p, end);
                p = end;
            }
            pos = p < n ? p + 1 : n;
            continue;
        }
        while (p < n && !IsWrapSpace(text.at(p)) && !IsHardBreak(text.at(p)))
            ++p;
        if (keepHead && p - pos > limit)
            skip(pos + limit, p);
        qsizetype budget = limit;
        while (p < n && budget > 0 && !IsHardBreak(text.at(p))) {
            ++p;
            --budget;
        }
        while (p < n && text.at(p).isSpace() && !IsHardBreak(text.at(p)))
            ++p;
        if (p < n && IsHardBreak(text.at(p)))
            ++p;
        pos = p;
    }
    if (copied == 0 && pos >= n)
        return text;
    part += QStringView(text).mid(copied, std::max<qsizetype>(0, pos - copied));
    return part;
}

QString ElideToWidth(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width)
{
    bool cut = false;
    const QString part = CutText(text, mode, width, cut);
    if (mode == Qt::ElideNone || (!cut && metrics.horizontalAdvance(text) <= width))
        return text;
    // A cut text carries the ellipsis where it was cut, so it shows one even
    // when what is left would fit whole.
    return metrics.elidedText(part, mode, width);
}

void TGraphicsProvider::DrawTextRect(QPainter& canvas, const TRect& rect, int alignment, const QString& text,
                                     bool rightToLeft)
{
    if (rect.IsEmpty() || text.isEmpty())
        return;
    Qt::Alignment h = Qt::AlignLeft;
    if (alignment == 1)
        h = Qt::AlignRight;
    else if (alignment == 2)
        h = Qt::AlignHCenter;
    QString line = CutToShowable(text, Qt::ElideRight, rect.Width());
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics fm = canvas.fontMetrics();
    const QString shown = ElideToWidth(fm, line, Qt::ElideRight, rect.Width());
    // Absolute: right-to-left reading orders the text and leaves its side as
    // the alignment says, where Qt would mirror a left or right alignment.
    QTextOption opt(h | Qt::AlignAbsolute | Qt::AlignVCenter);
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    canvas.drawText(QRectF(rect.ToQRect()), shown, opt);
}

// ----------------------------------------------------------------- TDrawProvider

QImage ReadCanvasArea(QPainter& canvas, const TRect& rect)
{
    QPaintDevice* dev = canvas.device();
    if (!dev || rect.IsEmpty())
        return QImage();
    // Only translations are supported when reading back; painters of the
    // grid never scale or rotate.
    const QTransform t = canvas.deviceTransform();
    if (!t.isIdentity() && t.type() != QTransform::TxTranslate)
        return QImage();
    const QRect area = rect.ToQRect().translated(int(t.dx()), int(t.dy()));
    QImage src;
    if (dev->devType() == QInternal::Image)
        src = static_cast<QImage*>(dev)->copy(area);
    else if (dev->devType() == QInternal::Pixmap)
        src = static_cast<QPixmap*>(dev)->copy(area).toImage();
    else
        return QImage();
    return src.convertToFormat(QImage::Format_RGB32);
}

static QImage As32Bit(const QImage& bitmap)
{
    if (bitmap.format() == QImage::Format_ARGB32 || bitmap.format() == QImage::Format_RGB32)
        return bitmap;
    return bitmap.convertToFormat(QImage::Format_ARGB32);
}

// Draws a 32-bit image over what the canvas shows, each pixel mixed with the
// background by `mix` (source, background) -> result; other images unchanged.
template <typename Mix>
static void ComposeOverCanvas(QPainter& canvas, int x, int y, const QImage& bitmap, Mix mix)
{
    if (bitmap.isNull())
        return;
    if (bitmap.depth() != 32) {
        canvas.drawImage(x, y, bitmap);
        return;
    }
    const QImage src = As32Bit(bitmap);
    const QImage bg = ReadCanvasArea(canvas, TRect(x, y, x + src.width(), y + src.height()));
    if (bg.isNull()) {
        // No read-back on this device: let the painter compose (the same mix to within rounding).
        canvas.drawImage(x, y, src.convertToFormat(QImage::Format_ARGB32));
        return;
    }
    QImage out(src.size(), QImage::Format_RGB32);
    for (int row = 0; row < src.height(); ++row) {
        const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(row));
        const QRgb* b = reinterpret_cast<const QRgb*>(bg.constScanLine(row));
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < src.width(); ++col)
            o[col] = mix(s[col], b[col]);
    }
    canvas.drawImage(x, y, out);
}

void TDrawProvider::DrawBitmap(QPainter& canvas, int x, int y, const QImage& bitmap)
{
    ComposeOverCanvas(canvas, x, y, bitmap, [](QRgb s, QRgb b) {
        const double alpha = qAlpha(s) / 255.0;
        auto ch = [alpha](int sv, int bv) {
            const int v = int(std::nearbyint(sv * alpha)) + int(std::nearbyint(bv * (1.0 - alpha)));
            return std::clamp(v, 0, 255);
        };
        return qRgb(ch(qRed(s), qRed(b)), ch(qGreen(s), qGreen(b)), ch(qBlue(s), qBlue(b)));
    });
}

// ------------------------------------------------------------- plain routines

bool IsOutsideSquare(const QPoint& p, const QPoint& center, int distance)
{
    return !(center.x() - distance <= p.x() && p.x() <= center.x() + distance && center.y() - distance <= p.y() &&
             p.y() <= center.y() + distance);
}

void DrawAlphaBitmap(QPainter& canvas, int x, int y, const QImage& bitmap)
{
    ComposeOverCanvas(canvas, x, y, bitmap, [](QRgb s, QRgb b) {
        const TColor mixed = TGraphicsProvider::BlendColors(RGBColor(qRed(s), qGreen(s), qBlue(s)),
                                                            RGBColor(qRed(b), qGreen(b), qBlue(b)), qAlpha(s));
        return qRgb(GetRValue(mixed), GetGValue(mixed), GetBValue(mixed));
    });
}

void DrawVerticalText(QPainter& canvas, const TRect& rect, const QString& text, bool multiLine)
{
    // Rotated 90 degrees counter-clockwise: each line runs upwards from the
    // rectangle's bottom, the tops of its letters toward the rectangle's left
    // edge, in a strip one text height wide; a further line takes the next
    // strip to the right.
    canvas.save();
    const int h = canvas.fontMetrics().height();
    // A line is laid out only as far as the strip can show it.
    auto drawOne = [&](const TRect& r, QStringView line) {
        canvas.save();
        // Nothing of a line is drawn outside the rectangle.
        canvas.setClipRect(TRect(r.Left, r.Top, rect.Right, r.Bottom).ToQRect(), Qt::IntersectClip);
        canvas.translate(r.Left, r.Bottom);
        canvas.rotate(-90);
        // In the rotated frame, x runs up the rectangle and y runs right.
        const QRectF strip(0, 0, r.Height(), h);
        const qsizetype limit = ShowableLimit(r.Height());
        const QString shown = line.size() > limit
                                  ? CutToShowable(line.left(limit + 1).toString(), Qt::ElideRight, r.Height())
                                  : line.toString();
        canvas.drawText(strip, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
        canvas.restore();
    };
    if (multiLine && text.contains(QLatin1Char('\r'))) {
        // Each line takes the next strip to the right; a strip that begins
        // past the rectangle's right edge has no room left to draw in.
        TRect r = rect;
        qsizetype start = 0;
        while (start <= text.size() && r.Left < rect.Right) {
            qsizetype end = text.indexOf(QLatin1Char('\r'), start);
            if (end < 0)
                end = text.size();
            drawOne(r, QStringView(text).mid(start, end - start));
            start = end + 1;
            if (start < text.size() && text.at(start) == QLatin1Char('\n'))
                ++start;
            r.Left += h;
        }
    } else {
        drawOne(rect, text);
    }
    canvas.restore();
}

void SetClipRect(QPainter& canvas, const TRect& rect)
{
    canvas.setClipRect(rect.ToQRect());
}
