// Saving, restoring and re-centring window bounds.
#include "core/dialogs/FormPlacement.h"

#include "platform/Registry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <utility>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

constexpr int kBoundsBytes = 16;

void maximize(QWidget* form)
{
    form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

// The last frame seen around a window of the program (GUI thread only).
QMargins LastFrameSeen;

// The frame around a window that has one: none before a window manager has
// framed it (and none where no window manager draws one). Asked of the
// window itself: the widget learns of a frame only with its next move.
QMargins OwnFrame(const QWidget* form)
{
    const QWindow* window = form->windowHandle();
    return window && form->isVisible() ? window->frameMargins() : QMargins();
}

// Runs a placement again once the window manager has framed the window: the
// frame counted before that was only an estimate, and a title bar placed
// with too small a one ends above the screen. Nothing tells a window that it
// has been framed, so it looks a few times a second for its first seconds
// on the screen; it acts once, then goes.
class TFramedPlacement : public QObject {
public:
    TFramedPlacement(QWidget* form, std::function<void(QWidget*)> place)
        : QObject(form), FForm(form), FPlace(std::move(place))
    {
        FTimer.setInterval(kLookEveryMs);
        connect(&FTimer, &QTimer::timeout, this, &TFramedPlacement::Look);
        // It looks only while the window is on the screen.
        form->installEventFilter(this);
        if (form->isVisible())
            FTimer.start();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FForm && event->type() == QEvent::Show)
            FTimer.start();
        else if (watched == FForm && event->type() == QEvent::Hide)
            FTimer.stop();
        return false;
    }

    void SetPlacement(std::function<void(QWidget*)> place)
    {
        FPlace = std::move(place);
        FLooksOnScreen = 0;
    }

private:
    static constexpr int kLookEveryMs = 50;
    static constexpr int kLooks = 100;

    void Look()
    {
        if (!FForm)
            return;
        if (OwnFrame(FForm).isNull()) {
            if (++FLooksOnScreen < kLooks)
                return;
        } else {
            FPlace(FForm);
        }
        FTimer.stop();
        deleteLater();
    }

    QPointer<QWidget> FForm;
    std::function<void(QWidget*)> FPlace;
    QTimer FTimer;
    int FLooksOnScreen = 0;
};

// Has `place` run again once the form has its frame, when it has none yet.
void PlaceAgainOnceFramed(QWidget* form, std::function<void(QWidget*)> place)
{
    if (!OwnFrame(form).isNull())
        return;
    for (QObject* child : form->children())
        if (auto* pending = dynamic_cast<TFramedPlacement*>(child)) {
            pending->SetPlacement(std::move(place));
            return;
        }
    new TFramedPlacement(form, std::move(place));
}

// True when some part of the window's frame lies on a screen's work area.
bool onSomeScreen(const QWidget* form)
{
    const QRect frame = form->geometry().marginsAdded(FrameMargins(form));
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(frame))
            return true;
    return false;
}

// Moves a window to the middle of the primary screen's work area, frame
// and all, shrinking it to that area where it is larger.
void centreOnWorkArea(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins m = FrameMargins(form);
    const QSize frame(m.left() + m.right(), m.top() + m.bottom());
    const QSize client = form->size().boundedTo(area.size() - frame).expandedTo(QSize(1, 1));
    const QSize outer = client + frame;
    form->setGeometry(QRect(QPoint(area.left() + (area.width() - outer.width()) / 2 + m.left(),
                                   area.top() + (area.height() - outer.height()) / 2 + m.top()),
                            client));
}

// Brings a window that lies on no screen to the middle of the primary one.
void putOnAScreen(QWidget* form)
{
    if (!onSomeScreen(form))
        centreOnWorkArea(form);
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
    PlaceAgainOnceFramed(form, [](QWidget* framed) {
        putOnAScreen(framed);
        FitFormToWorkArea(framed);
    });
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
    if (!form)
        return;
    // The frame (title bar and borders) counts: the whole window must fit.
    // A form keeps the size it has where the work area holds it (stretched
    // over the whole area it would look maximised without being so) and is
    // shrunk to the area where it is larger, so its title bar stays on it.
    centreOnWorkArea(form);
    PlaceAgainOnceFramed(form, centreOnWorkArea);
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
    const QMargins frame = FrameMargins(form);
    const QRect client = form->geometry();
    const QRect fitted = ClientWithinWorkArea(client, frame, WorkAreaAround(client.marginsAdded(frame)));
    if (fitted != client)
        form->setGeometry(fitted);
}

QRect ClientWithinWorkArea(const QRect& client, const QMargins& frame, const QRect& area)
{
    if (area.isEmpty())
        return client;
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect outer = client.marginsAdded(frame);
    const bool tooWide = outer.width() > area.width();
    const bool tooHigh = outer.height() > area.height();
    const QSize size = client.size().boundedTo(area.size() - frameSize).expandedTo(QSize(1, 1));
    const QSize fitted = size + frameSize;
    QPoint at = outer.topLeft();
    if (tooWide)
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - fitted.width())));
    if (tooHigh)
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - fitted.height())));
    // The title bar is what the window is moved by: above the work area it
    // is out of reach.
    at.setY(std::max(at.y(), area.top()));
    return QRect(at + QPoint(frame.left(), frame.top()), size);
}

QMargins FrameMargins(const QWidget* form)
{
    if (!form)
        return QMargins();
    const QMargins own = OwnFrame(form);
    if (own.isNull())
        return LastFrameSeen;
    LastFrameSeen = own;
    return own;
}
