// Saving, restoring and re-centring window bounds.
#include "core/dialogs/FormPlacement.h"

#include "platform/Registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdio>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

constexpr int kBoundsBytes = 16;

void maximize(QWidget* form)
{
    form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

// True when some part of the window's frame lies on a screen's work area.
bool onSomeScreen(const QWidget* form)
{
    const QRect frame = form->frameGeometry();
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(frame))
            return true;
    return false;
}

// Moves a window that lies on no screen to the middle of the primary
// screen's work area, shrinking it to that area where it is larger.
void putOnAScreen(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || onSomeScreen(form))
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = form->frameGeometry().size() - form->size();
    form->resize(form->size().boundedTo(area.size() - frame).expandedTo(QSize(1, 1)));
    const QSize outer = form->size() + frame;
    form->move(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
}

} // namespace

std::optional<TFormBounds> StoredFormBounds(const QString& key, const QString& name)
{
    const auto bytes = Registry::instance().readBinary(key, name);
    if (!bytes || bytes->size() != kBoundsBytes)
        return std::nullopt;
    std::array<int, 4> b{};
    for (int i = 0; i < 4; ++i)
        b[i] = std::clamp<int>(qFromLittleEndian<qint32>(bytes->constData() + 4 * i), -kFarthestBound, kFarthestBound);
    return TFormBounds{b[0], b[1], b[2], b[3]};
}

void LoadFormPlacement(QWidget* form, const QString& key)
{
    if (!form)
        return;
    if (!Registry::instance().keyExists(key)) {
        if (form->objectName() == QLatin1String("MainForm"))
            maximize(form);
        return;
    }
    // A value of the wrong type or size reads as missing (zeros).
    const TFormBounds stored = StoredFormBounds(key, form->objectName()).value_or(TFormBounds());
    if (stored.Maximized()) {
        maximize(form);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The bounds are the client area's, in the same terms as they are saved:
    // a window manager's frame around it never shifts the window between runs.
    // Each bound is taken on its own, so a window saved on a screen that is
    // gone keeps its current position but its stored size.
    const QRect desktop = screen->virtualGeometry();
    const QRect current = form->geometry();
    QPoint pos = current.topLeft();
    QSize size = current.size();
    if (stored.Left + 10 < desktop.width())
        pos.setX(stored.Left);
    if (stored.Top + 10 < desktop.height())
        pos.setY(stored.Top);
    // No window was ever saved larger than all screens together.
    if (stored.Right > desktop.left() && stored.Right - stored.Left > 0)
        size.setWidth(std::min(stored.Right - stored.Left, desktop.width()));
    if (stored.Bottom > desktop.top() && stored.Bottom - stored.Top > 0)
        size.setHeight(std::min(stored.Bottom - stored.Top, desktop.height()));
    form->setGeometry(QRect(pos, size));
    putOnAScreen(form);
    // Bounds kept from a larger screen (or from a build that let the window
    // grow past a small screen) must not leave part of it out of reach.
    FitFormToWorkArea(form);
}

void SaveFormPlacement(QWidget* form, const QString& key)
{
    if (!form)
        return;
    // The client area, as LoadFormPlacement restores it.
    const QRect r = form->geometry();
    const qint32 bounds[4] = {r.left(), form->isMaximized() ? kMaximizedTop : r.top(),
                              r.left() + r.width(), r.top() + r.height()};
    QByteArray bytes(kBoundsBytes, '\0');
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<qint32>(bounds[i], bytes.data() + 4 * i);
    try {
        Registry::instance().setValue(key, form->objectName(), RegValue::binary(bytes));
    } catch (const qm::registry::RegistryError& e) {
        // Called while a window closes: losing its bounds must not stop that.
        std::fprintf(stderr, "Quavermint: window position not saved: %s\n", e.what());
    }
}

void CenterFormOnWorkArea(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!form || !screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame (title bar and borders) counts: the whole window must fit.
    const QSize frame = form->frameGeometry().size() - form->size();
    // Smaller forms are widened to the work area and larger ones shrunk to
    // it, so the title bar always stays on the screen.
    const QSize outer = area.size();
    form->resize((outer - frame).expandedTo(QSize(1, 1)));
    form->move(area.left() + (area.width() - outer.width()) / 2,
               area.top() + (area.height() - outer.height()) / 2);
}

QRect WorkAreaAround(const QRect& frame)
{
    QRect around;
    for (const QScreen* s : QGuiApplication::screens())
        if (s->geometry().intersects(frame))
            around |= s->availableGeometry();
    if (around.isEmpty())
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            around = primary->availableGeometry();
    return around;
}

QSize MinimumSizeWithin(const QSize& designed, const QRect& area, const QSize& frame)
{
    if (area.isEmpty())
        return designed;
    return designed.boundedTo(area.size() - frame).expandedTo(QSize(1, 1));
}

void FitFormToWorkArea(QWidget* form)
{
    if (!form || form->isMaximized() || form->isFullScreen())
        return;
    const QRect outer = form->frameGeometry();
    const QRect area = WorkAreaAround(outer);
    if (area.isEmpty())
        return;
    const bool tooWide = outer.width() > area.width();
    const bool tooHigh = outer.height() > area.height();
    if (!tooWide && !tooHigh)
        return;
    const QSize frame = outer.size() - form->size();
    const QSize client = form->size().boundedTo(area.size() - frame).expandedTo(QSize(1, 1));
    form->resize(client);
    const QSize fitted = form->size() + frame;
    QPoint at = outer.topLeft();
    if (tooWide)
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - fitted.width())));
    if (tooHigh)
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - fitted.height())));
    form->move(at);
}
