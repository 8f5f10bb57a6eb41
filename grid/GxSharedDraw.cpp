// Drawing effects of the grid family's panels, buttons and column painters.
#include "grid/GxSharedDraw.h"

#include "grid/GxClasses.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

QRgb ToRgb(TColor c)
{
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromRgb(QRgb p)
{
    return RGBColor(qRed(p), qGreen(p), qBlue(p));
}

int RoundWeight(double fraction)
{
    return int(std::nearbyint(fraction * 255.0));
}

// The part of Rect the canvas can show: within its device and its clip. The
// effects build their work bitmaps of this part only, each pixel coloured by
// its place in the whole rectangle, so a rectangle far larger than the canvas
// costs what the canvas shows.
TRect ShownPart(QPainter& canvas, const TRect& rect)
{
    TRect shown = rect;
    const QPaintDevice* dev = canvas.device();
    const int kind = dev ? dev->devType() : 0;
    if (kind == QInternal::Image || kind == QInternal::Pixmap || kind == QInternal::Widget) {
        bool invertible = false;
        const QTransform back = canvas.worldTransform().inverted(&invertible);
        if (invertible)
            shown = shown.Intersect(TRect::FromQRect(back.mapRect(QRect(0, 0, dev->width(), dev->height()))));
    }
    if (canvas.hasClipping())
        shown = shown.Intersect(TRect::FromQRect(canvas.clipBoundingRect().toAlignedRect()));
    return shown;
}

// The row colour of the glow gradients.
TColor GlowRowColor(int r, int h, TColor top, TColor bottom, int glowRows)
{
    TColor c = BlendColors(bottom, top, RoundWeight(double(r) / h));
    if (r < glowRows)
        c = BlendColors(c, clWhite, RoundWeight(double(r) / (2.0 * glowRows)));
    return c;
}

void DrawTextFlags(QPainter& canvas, const TRect& rect, int alignment, const QString& text, bool noPrefix)
{
    if (rect.IsEmpty() || text.isEmpty())
        return;
    int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    flags |= alignment == 1 ? Qt::AlignRight : alignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    const int mnemonic = noPrefix ? 0 : int(Qt::TextShowMnemonic);
    const QString shown = canvas.fontMetrics().elidedText(CutToShowable(text, Qt::ElideRight, rect.Width()),
                                                          Qt::ElideRight, rect.Width(), mnemonic);
    canvas.drawText(rect.ToQRect(), flags | mnemonic, shown);
}

} // namespace

void DrawTextRectEx(QPainter& canvas, const TRect& rect, int alignment, const QString& text, bool noPrefix)
{
    DrawTextFlags(canvas, rect, alignment, text, noPrefix);
}

void DrawEmbossedText(QPainter& canvas, const TRect& rect, const QString& text, int alignment, bool noPrefix)
{
    canvas.save();
    canvas.setPen(ToQColor(clBtnHighlight));
    DrawTextFlags(canvas, rect.Offset(1, 1), alignment, text, noPrefix);
    canvas.setPen(ToQColor(clBtnShadow));
    DrawTextFlags(canvas, rect, alignment, text, noPrefix);
    canvas.restore();
}

void DrawGlowGradient(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor, int glowRows)
{
    const int h = rect.Height();
    if (h <= 0 || rect.Width() <= 0)
        return;
    const TRect shown = ShownPart(canvas, rect);
    if (shown.IsEmpty())
        return;
    QImage work(shown.Width(), shown.Height(), QImage::Format_RGB32);
    for (int y = shown.Top; y < shown.Bottom; ++y) {
        const QRgb c = ToRgb(GlowRowColor(y - rect.Top, h, topColor, bottomColor, glowRows));
        QRgb* line = reinterpret_cast<QRgb*>(work.scanLine(y - shown.Top));
        std::fill(line, line + work.width(), c);
    }
    canvas.drawImage(shown.Left, shown.Top, work);
}

void DrawShadedGlowGradient(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor, int glowRows)
{
    const int h = rect.Height();
    const int w = rect.Width();
    if (h <= 0 || w <= 0)
        return;
    const TRect shown = ShownPart(canvas, rect);
    if (shown.IsEmpty())
        return;
    const long long half = w / 2;
    QImage work(shown.Width(), shown.Height(), QImage::Format_RGB32);
    for (int y = shown.Top; y < shown.Bottom; ++y) {
        const TColor c = GlowRowColor(y - rect.Top, h, topColor, bottomColor, glowRows);
        QRgb* line = reinterpret_cast<QRgb*>(work.scanLine(y - shown.Top));
        for (int x = shown.Left; x < shown.Right; ++x) {
            const long long i = (long long)x - rect.Left;
            const int weight = int(std::min<long long>(std::llabs(half - i) * 2 + 100, 255));
            line[x - shown.Left] = ToRgb(BlendColors(c, clWhite, weight));
        }
    }
    canvas.drawImage(shown.Left, shown.Top, work);
}

void DrawGloss(QPainter& canvas, const TRect& rect)
{
    // Half the bottom coordinate, not half the height: for a rectangle at the
    // top of the canvas that is its upper half.
    const int h = rect.Bottom / 2;
    const int w = rect.Width();
    if (h <= 0 || w <= 0)
        return;
    // Only rows 0 .. 21 take any white (the weight 150 - 7r is negative after).
    const int glossRows = std::min(h, 22);
    const TRect shown = ShownPart(canvas, TRect(rect.Left, rect.Top, rect.Right, rect.Top + glossRows));
    if (shown.IsEmpty())
        return;
    QImage work = ReadCanvasArea(canvas, shown);
    if (work.isNull()) {
        // No read-back on this device: white with the same weight through the painter.
        for (int y = shown.Top; y < shown.Bottom; ++y)
            canvas.fillRect(QRect(shown.Left, y, shown.Width(), 1), QColor(255, 255, 255, 150 - 7 * (y - rect.Top)));
        return;
    }
    for (int y = shown.Top; y < shown.Bottom; ++y) {
        const int weight = 150 - 7 * (y - rect.Top);
        QRgb* line = reinterpret_cast<QRgb*>(work.scanLine(y - shown.Top));
        for (int i = 0; i < work.width(); ++i)
            line[i] = ToRgb(BlendColors(clWhite, FromRgb(line[i]), weight));
    }
    canvas.drawImage(shown.Left, shown.Top, work);
}

void DrawParentBackground(QWidget* control, QPainter& canvas)
{
    if (!control)
        return;
    QWidget* parent = control->parentWidget();
    if (!parent)
        return;
    const QPoint offset = control->mapTo(parent, QPoint(0, 0));
    canvas.save();
    canvas.translate(-offset);
    // Only the parent's own background and painting: never the children,
    // which would paint the control into itself.
    parent->render(&canvas, offset, QRegion(QRect(offset, control->size())), QWidget::DrawWindowBackground);
    canvas.restore();
}

QImage WithTransparentCorner(const QImage& source)
{
    if (source.isNull())
        return source;
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == key)
                line[x] = 0;
    }
    return image;
}

void GrayBitmap(QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    switch (bitmap.format()) {
    case QImage::Format_RGB888: {
        for (int y = 0; y < bitmap.height(); ++y) {
            uchar* p = bitmap.scanLine(y);
            for (int x = 0; x < bitmap.width(); ++x, p += 3) {
                const uchar g = uchar((p[0] + p[1] + p[2]) / 3);
                p[0] = p[1] = p[2] = g;
            }
        }
        return;
    }
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    // Premultiplied channels average to the premultiplied grey: the same sum.
    case QImage::Format_ARGB32_Premultiplied: {
        for (int y = 0; y < bitmap.height(); ++y) {
            QRgb* p = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
            for (int x = 0; x < bitmap.width(); ++x) {
                const int g = (qRed(p[x]) + qGreen(p[x]) + qBlue(p[x])) / 3;
                p[x] = qRgba(g, g, g, qAlpha(p[x]));
            }
        }
        return;
    }
    case QImage::Format_Indexed8: {
        if (bitmap.colorCount() > 16)
            return; // a true 8-bit picture keeps its colours
        // Disabled look: the bottom-left colour is transparent; every pixel
        // that is neither transparent nor white is drawn embossed.
        // A pixel whose index lies past the colour table has no colour: it
        // counts as transparent, as the bottom-left colour does.
        const int w = bitmap.width();
        const int h = bitmap.height();
        const int colours = bitmap.colorCount();
        const uint transparent = bitmap.pixelIndex(0, h - 1);
        std::vector<uchar> ink(size_t(w) * size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            const uchar* src = bitmap.constScanLine(y);
            for (int x = 0; x < w; ++x)
                ink[size_t(y) * w + x] = src[x] != transparent && src[x] < colours &&
                                         (bitmap.color(src[x]) & 0xFFFFFF) != 0xFFFFFF;
        }
        QImage out(w, h, QImage::Format_Indexed8);
        out.setColorTable({ToRgb(ColorToRGB(clBtnFace)), ToRgb(ColorToRGB(clBtnHighlight)),
                           ToRgb(ColorToRGB(clBtnShadow))});
        out.fill(0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (ink[size_t(y) * w + x] && x + 1 < w && y + 1 < h)
                    out.setPixel(x + 1, y + 1, 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (ink[size_t(y) * w + x])
                    out.setPixel(x, y, 2);
        bitmap = out;
        return;
    }
    default:
        return;
    }
}

void SetClipRectAbs(QPainter& canvas, const TRect& rect)
{
    const QTransform t = canvas.transform();
    canvas.setClipRect(rect.ToQRect().translated(-int(t.dx()), -int(t.dy())));
}

void DrawSchemeGlowHeader(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor, int headerHeight)
{
    DrawGlowGradient(canvas, rect, topColor, bottomColor, headerHeight / 2);
}

void DrawDarkGlossHeader(QPainter& canvas, const TRect& rect)
{
    DrawGloss(canvas, rect);
}

void DrawFramedGlowHeader(QPainter& canvas, const TRect& rect, TColor topColor, TColor bottomColor)
{
    const TRect inner = rect.Inflate(-2, -2);
    DrawShadedGlowGradient(canvas, inner, topColor, bottomColor, inner.Height() / 2);
}

// ------------------------------------------------------------------ TPaintHold

class TPaintHold::Filter : public QObject {
public:
    explicit Filter(QWidget* painted)
        : m_painted(painted)
        , m_window(painted->window())
        , m_handle(m_window->windowHandle())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Filter() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        if (m_asked.isEmpty() || !m_window)
            return;
        // After the running paint: the askers and the painted widget updated,
        // and the request Qt would have had sent (it sends no second one while
        // the first waits).
        QList<QPointer<QWidget>> asked = m_asked;
        asked.append(m_painted);
        QTimer::singleShot(0, m_window, [window = m_window, asked] {
            for (const QPointer<QWidget>& w : asked)
                if (w)
                    w->update();
            if (window)
                QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        });
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        QWidget* asked = nullptr;
        // An update asked of a widget while it paints itself (a parent
        // painted under a transparent control) comes back as a later update
        // of that widget, which events processed during the paint deliver.
        if ((type == QEvent::UpdateRequest || type == QEvent::UpdateLater) && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->window() == m_window)
                asked = w;
        } else if (m_handle && watched == m_handle &&
                   (type == QEvent::Expose || type == QEvent::Paint || type == QEvent::UpdateRequest)) {
            asked = m_window;
        }
        if (!asked)
            return false;
        if (!m_asked.contains(asked))
            m_asked.append(asked);
        return true;
    }

private:
    QPointer<QWidget> m_painted;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    QList<QPointer<QWidget>> m_asked;
};

TPaintHold::TPaintHold(QWidget* painted)
    : m_filter(painted ? std::make_unique<Filter>(painted) : nullptr)
{
}

TPaintHold::~TPaintHold() = default;
