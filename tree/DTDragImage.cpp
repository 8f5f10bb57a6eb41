// The drag picture: built once per drag with its fade and bias, shown in a
// translucent frameless window that follows the pointer. Nothing is read
// back from the screen, which some window systems forbid.
#include "tree/DTDragImage.h"

#include "tree/DataTreeUtils.h"

#include <QGuiApplication>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t bit(TDTDragImageState s) { return uint8_t(1u << s); }

// A frameless tool-tip window that shows the composite picture.
class TDragImageWindow : public QWidget {
public:
    explicit TDragImageWindow(QWidget* owner)
        : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("DTDragImageWindow"));
    }
    void SetPicture(const QImage& picture)
    {
        m_picture = picture;
        resize(picture.size());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, m_picture);
    }

private:
    QImage m_picture;
};

int clampByte(int v) { return std::clamp(v, 0, 255); }

} // namespace

TDTDragImage::TDTDragImage(QWidget* owner) : FOwner(owner) {}

TDTDragImage::~TDTDragImage()
{
    EndDrag();
    delete FWindow.data();
}

bool TDTDragImage::IsVisible() const
{
    return (FStates & 0x0F) == (bit(disInDrag) | bit(disPrepared));
}

QWidget* TDTDragImage::Window() const
{
    return FWindow.data();
}

void TDTDragImage::BuildFadeAlpha(const QImage& source, QImage& target, TColor colorKey)
{
    const int w = target.width();
    const int h = target.height();
    const int m = std::max(w, h);
    if (m == 0)
        return;
    const int cx = w / 2;
    const int cy = h / 2;
    // The key (a system colour too) in pixel byte order (blue first) against the low 24 bits.
    const uint32_t rgb = colorKey == clNone ? 0 : ConvertColor(colorKey, QGuiApplication::palette());
    const uint32_t key = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        const auto* in = y < source.height() ? reinterpret_cast<const QRgb*>(source.constScanLine(y)) : nullptr;
        for (int x = 0; x < w; ++x) {
            int alpha;
            if (colorKey != clNone && in && x < source.width() && (in[x] & 0xFFFFFF) == key) {
                alpha = 0;
            } else {
                const double dx = double(x - cx) / m;
                const double dy = double(y - cy) / m;
                const double d = std::sqrt(dx * dx + dy * dy);
                alpha = int(std::nearbyint(255.0 * std::exp(-8.0 * d)));
            }
            out[x] = (out[x] & 0x00FFFFFF) | (uint32_t(alpha) << 24);
        }
    }
}

void TDTDragImage::PrepareDrag(const QImage& picture, QPoint imagePosition, QPoint hotSpot)
{
    EndDrag();
    FLastPoint = hotSpot;
    // Kept unpremultiplied: the colour bytes stay as copied, the alpha byte
    // carries the fade.
    FImage = picture.convertToFormat(QImage::Format_ARGB32);
    if (PreBlendBias != 0) {
        // Copied in through the constant blend at alpha 255 with the bias,
        // which brightens or darkens every channel.
        QImage biased(FImage.size(), QImage::Format_ARGB32);
        biased.fill(0);
        BlendImages(FImage, biased, FImage.rect(), QPoint(0, 0), blConstant, 255, PreBlendBias);
        FImage = biased;
    }
    // The alpha channel always carries the fade; the blend uses it only
    // with Fade or a colour key.
    BuildFadeAlpha(picture.convertToFormat(QImage::Format_ARGB32), FImage, ColorKey);
    FPosition = imagePosition;
    // There is no shell helper here: the picture is always our own.
    FStates = bit(disHidden) | bit(disInDrag) | bit(disPrepared);
}

QImage TDTDragImage::Composite() const
{
    QImage out(FImage.size(), QImage::Format_ARGB32);
    const bool perPixel = Fade || ColorKey != clNone;
    for (int y = 0; y < FImage.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(FImage.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < FImage.width(); ++x) {
            const QRgb c = in[x];
            const int alpha = perPixel ? (qAlpha(c) * Transparency) >> 8 : Transparency;
            auto channel = [&](int v) { return clampByte(v + PostBlendBias); };
            o[x] = qRgba(channel(qRed(c)), channel(qGreen(c)), channel(qBlue(c)), alpha);
        }
    }
    return out;
}

void TDTDragImage::UpdateWindow()
{
    if (!IsVisible())
        return;
    if (!FWindow)
        FWindow = new TDragImageWindow(FOwner ? FOwner->window() : nullptr);
    auto* window = static_cast<TDragImageWindow*>(FWindow.data());
    window->SetPicture(Composite());
    window->move(FPosition);
    window->show();
    window->raise();
}

void TDTDragImage::ShowDragImage()
{
    if (FStates != (bit(disHidden) | bit(disInDrag) | bit(disPrepared)))
        return;
    FStates &= uint8_t(~bit(disHidden));
    UpdateWindow();
}

void TDTDragImage::HideDragImage()
{
    if (!IsVisible())
        return;
    FStates |= bit(disHidden);
    if (FWindow)
        FWindow->hide();
}

bool TDTDragImage::WouldMove(QPoint p) const
{
    if (!IsVisible())
        return false;
    switch (Restriction) {
    case mrHorizontalOnly: return p.x() != FLastPoint.x();
    case mrVerticalOnly: return p.y() != FLastPoint.y();
    default: return p != FLastPoint;
    }
}

bool TDTDragImage::DragTo(QPoint p, bool forceRepaint)
{
    int dx = FLastPoint.x() - p.x();
    int dy = FLastPoint.y() - p.y();
    if (Restriction == mrHorizontalOnly)
        dy = 0;
    else if (Restriction == mrVerticalOnly)
        dx = 0;
    const bool result = dx != 0 || dy != 0 || forceRepaint;
    if (result && IsVisible()) {
        // The window system keeps what lies under the window: whichever path
        // the move takes, the picture goes to its new place, blended again
        // with the transparency and bias as they are now.
        FPosition -= QPoint(dx, dy);
        if (auto* window = static_cast<TDragImageWindow*>(FWindow.data())) {
            window->SetPicture(Composite());
            window->move(FPosition);
        }
    }
    FLastPoint = p;
    return result;
}

void TDTDragImage::EndDrag()
{
    HideDragImage();
    FStates &= uint8_t(~(bit(disInDrag) | bit(disPrepared)));
    FImage = QImage();
}

QRect TDTDragImage::GetImageRect() const
{
    if (!IsVisible())
        return QRect(0, 0, 0, 0);
    return QRect(FPosition, FImage.size());
}
