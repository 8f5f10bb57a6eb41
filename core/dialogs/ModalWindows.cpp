// Bringing back a modal window minimised through the window manager.
#include "core/dialogs/ModalWindows.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

// The top-level widget whose window is `window`, if any.
QWidget* WidgetOfWindow(const QWindow* window)
{
    if (!window)
        return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window)
            return w;
    return nullptr;
}

// The windows `modal` belongs to, nearest first: its parent's window, the
// window it is shown for (a box without a parent is shown for the window
// that was active), theirs in turn.
std::vector<QWidget*> OwnersOf(QWidget* modal)
{
    std::vector<QWidget*> owners;
    QWidget* at = modal;
    while (at) {
        QWidget* owner = at->parentWidget() ? at->parentWidget()->window() : nullptr;
        if (!owner && at->windowHandle())
            owner = WidgetOfWindow(at->windowHandle()->transientParent());
        if (!owner || owner == at || std::find(owners.begin(), owners.end(), owner) != owners.end())
            break;
        owners.push_back(owner);
        at = owner;
    }
    return owners;
}

void Unminimise(QWidget* w)
{
    if (w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

} // namespace

void RestoreModalAndOwners(QWidget* modal)
{
    if (!modal || !modal->isVisible())
        return;
    const std::vector<QWidget*> owners = OwnersOf(modal);
    // Owners first, so the box comes back on top of them.
    for (auto it = owners.rbegin(); it != owners.rend(); ++it)
        Unminimise(*it);
    Unminimise(modal);
    modal->raise();
    modal->activateWindow();
}

bool TMinimisedModalRestorer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || !window->isMinimized())
        return false;
    // The box minimised, or a window it belongs to (a window manager may
    // minimise a box with its owner, or the owner with its boxes).
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    if (window != modal) {
        const std::vector<QWidget*> owners = OwnersOf(modal);
        if (std::find(owners.begin(), owners.end(), window) == owners.end())
            return false;
    }
    // Not from inside the state change: the window is still being minimised.
    QTimer::singleShot(0, this, [modal = QPointer<QWidget>(modal)] { RestoreModalAndOwners(modal); });
    return false;
}
