// Saving, restoring and re-centring window bounds.
#include "core/dialogs/FormPlacement.h"

#include "platform/Registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtEndian>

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

// left, top, right, bottom; a value of the wrong type or size reads as missing (zeros).
std::array<qint32, 4> readBounds(const QString& key, const QString& name)
{
    std::array<qint32, 4> b{0, 0, 0, 0};
    const auto bytes = Registry::instance().readBinary(key, name);
    if (bytes && bytes->size() == kBoundsBytes)
        for (int i = 0; i < 4; ++i)
            b[i] = qFromLittleEndian<qint32>(bytes->constData() + 4 * i);
    return b;
}

} // namespace

void LoadFormPlacement(QWidget* form, const QString& key)
{
    if (!form)
        return;
    if (!Registry::instance().keyExists(key)) {
        if (form->objectName() == QLatin1String("MainForm"))
            maximize(form);
        return;
    }
    const auto [left, top, right, bottom] = readBounds(key, form->objectName());
    if (top == kMaximizedTop) {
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
    if (left + 10 < desktop.width())
        pos.setX(left);
    if (top + 10 < desktop.height())
        pos.setY(top);
    if (right > desktop.left() && right - left > 0)
        size.setWidth(right - left);
    if (bottom > desktop.top() && bottom - top > 0)
        size.setHeight(bottom - top);
    form->setGeometry(QRect(pos, size));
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
