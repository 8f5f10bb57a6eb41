#include "shell/DropDownWnd.h"

#include "shell/ShCommonUtilities.h"
#include "tree/DataTrees.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QVariantAnimation>

#include <algorithm>

using namespace vxscroll;

namespace {
Q_LOGGING_CATEGORY(lcDropDown, "quavermint.shell.dropdown")

// Logical ids of the two auto-scroll speeds.
constexpr int kAutoScrollSlowId = 100;
constexpr int kAutoScrollFastId = 102;

} // namespace

void ScrollTreeByCode(TBaseDataTree* tree, int code, int position)
{
    if (!tree)
        return;
    const int line = tree->ScrollBarOptions().VerticalIncrement();
    const int page = tree->viewport()->height();
    switch (code) {
    case SB_LINEUP: tree->SetOffsetY(tree->OffsetY() + line); break;
    case SB_LINEDOWN: tree->SetOffsetY(tree->OffsetY() - line); break;
    case SB_PAGEUP: tree->SetOffsetY(tree->OffsetY() + page); break;
    case SB_PAGEDOWN: tree->SetOffsetY(tree->OffsetY() - page); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: tree->SetOffsetY(-position); break;
    default: break;
    }
}

// ---- Grabber ----

TSizeGrabber::TSizeGrabber(TDropDownWnd* dropDown) : QWidget(dropDown), FDropDown(dropDown)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    resize(extent, extent);
    UpdateCursor();
}

void TSizeGrabber::UpdateCursor()
{
    const bool up = FDropDown->DropState() & dsDroppedUp;
    const bool rtl = FDropDown->DropState() & dsRightToLeft;
    // Bottom-right and top-left grips pull along one diagonal, the others along the other.
    setCursor(up == rtl ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
}

void TSizeGrabber::PaintGrip(QPainter& painter, const QRect& rect)
{
    if (rect.width() < 1 || rect.height() < 1)
        return;
    const bool up = FDropDown->DropState() & dsDroppedUp;
    const bool rtl = FDropDown->DropState() & dsRightToLeft;
    QStyleOptionSizeGrip opt;
    opt.initFrom(this);
    opt.rect = rect;
    opt.corner = up ? (rtl ? Qt::TopLeftCorner : Qt::TopRightCorner)
                    : (rtl ? Qt::BottomLeftCorner : Qt::BottomRightCorner);
    style()->drawControl(QStyle::CE_SizeGrip, &opt, &painter, this);
}

void TSizeGrabber::paintEvent(QPaintEvent*)
{
    if (GripOnList)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    PaintGrip(painter, rect());
}

void TSizeGrabber::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    FDragging = true;
    FDownPos = event->position().toPoint();
}

void TSizeGrabber::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    FDragging = false;
}

void TSizeGrabber::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (!FDragging)
        return;
    const QPoint d = event->position().toPoint() - FDownPos;
    const QRect g = FDropDown->geometry();
    const bool up = FDropDown->DropState() & dsDroppedUp;
    const bool rtl = FDropDown->DropState() & dsRightToLeft;
    QRect n;
    if (!up && !rtl)
        n = QRect(g.left(), g.top(), g.width() + d.x(), g.height() + d.y());
    else if (!up)
        n = QRect(g.left() + d.x(), g.top(), g.width() - d.x(), g.height() + d.y());
    else if (!rtl)
        n = QRect(g.left(), g.top() + d.y(), g.width() + d.x(), g.height() - d.y());
    else
        n = QRect(g.left() + d.x(), g.top() + d.y(), g.width() - d.x(), g.height() - d.y());
    FDropDown->SetBounds(n);
    FDropDown->update();
}

void TSizeGrabber::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        FThemed = FDropDown->Options() & poThemeAware;
        update();
    }
}

// ---- Drop-down ----

TDropDownWnd::TDropDownWnd(QWidget* parent) : QWidget(parent)
{
    // A tool window that stays on top and never takes the focus: the edit
    // that opened it keeps the keyboard (a Qt popup would take it).
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    FScrollBar = new TOwnerDrawScrollbar(this);
    FScrollBar->NotifyTarget = [this](TCustomOwnerDrawScrollbar*, int code, int position) {
        DoVScroll(code, position);
    };
    FGrabber = new TSizeGrabber(this);
    if (layoutDirection() == Qt::RightToLeft)
        FDropState |= dsRightToLeft;
    hide();
}

TDropDownWnd::~TDropDownWnd()
{
    if (FLoop)
        FLoop->exit();
    qApp->removeEventFilter(this);
}

void TDropDownWnd::SetDropDownCount(int value)
{
    FDropDownCount = value;
    UpdateScrollBar();
}

bool TDropDownWnd::OwnsWindow(QWidget*) { return false; }

void TDropDownWnd::DoRollDown(bool& allow)
{
    if (OnRollDown)
        OnRollDown(this, allow);
}

void TDropDownWnd::DoRollDownInit()
{
    if (OnRollDownInit)
        OnRollDownInit(this);
}

void TDropDownWnd::DoRollUp(bool selected)
{
    StopAutoScroll(true);
    if (OnRollUp)
        OnRollUp(this, selected);
}

void TDropDownWnd::DropDownKeyPress(QKeyEvent*, bool& handled) { handled = false; }

void TDropDownWnd::DoVScroll(int, int) {}

void TDropDownWnd::SetBounds(const QRect& r)
{
    QRect n = r;
    n.setWidth(std::max(n.width(), FGrabber->width()));
    n.setHeight(std::max(n.height(), FGrabber->height()));
    setGeometry(n);
    // A hidden window gets its resize event only when shown: lay out now.
    LayoutChildren(n.width(), n.height());
    UpdateScrollBar();
}

void TDropDownWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutChildren(width(), height());
    UpdateScrollBar();
}

void TDropDownWnd::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LayoutDirectionChange)
        return;
    // The bar and the grip change sides with the reading order, also when it
    // is set after the drop-down was made.
    if (layoutDirection() == Qt::RightToLeft)
        FDropState |= dsRightToLeft;
    else
        FDropState &= ~dsRightToLeft;
    // The change also comes while the constructor makes the drop-down a
    // window of its own under a right-to-left parent, before its children
    // exist.
    if (!FScrollBar || !FGrabber)
        return;
    LayoutChildren(width(), height());
    update();
}

void TDropDownWnd::LayoutChildren(int width, int height)
{
    const int cx = FScrollBar->VScrollWidth();
    const int gh = (FOptions & poSizeable) ? FScrollBar->VArrowHeight() : 0;
    const int x = (FDropState & dsRightToLeft) ? 0 : width - cx - 2;
    // Child coordinates inside the one-pixel border.
    const QPoint o(kBorder, kBorder);
    if (FDropState & dsDroppedDown) {
        FGrabber->setGeometry(QRect(QPoint(x, height - gh - 2) + o, QSize(cx, gh)));
        FScrollBar->setGeometry(QRect(QPoint(x, 0) + o, QSize(cx, std::max(0, height - gh - 2))));
    } else {
        FGrabber->setGeometry(QRect(QPoint(x, -1) + o, QSize(cx, gh)));
        FScrollBar->setGeometry(QRect(QPoint(x, gh - 1) + o, QSize(cx, std::max(0, height - gh - 1))));
    }
    FGrabber->setVisible(gh > 0);
    FGrabber->UpdateCursor();
}

QRect TDropDownWnd::AvailableAreaFor(QWidget* anchor)
{
    const QPoint p = anchor->mapToGlobal(QPoint(0, anchor->height()));
    QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = QGuiApplication::screenAt(anchor->mapToGlobal(QPoint(0, 0)));
    if (!screen)
        screen = anchor->screen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect TDropDownWnd::Placement(QPoint p, int anchorHeight, QSize size, const QRect& area, bool& up)
{
    const int top = area.top();
    const int bottom = area.top() + area.height();  // one past the last row
    int h = size.height();
    const int roomAbove = p.y() - anchorHeight - top;
    if (p.y() + h <= bottom) {
        up = false;
    } else if (roomAbove >= h) {
        up = true;
        p.ry() = p.y() - anchorHeight - h;
    } else if (bottom - p.y() < roomAbove) {
        // More room above than below: as high as that room.
        up = true;
        h = roomAbove;
        p.ry() = top;
    } else {
        up = false;
        h = bottom - p.y();
    }
    // Kept within the area sideways as well.
    const int right = area.left() + area.width();
    int x = p.x();
    if (x + size.width() > right)
        x = right - size.width();
    x = std::max(x, area.left());
    return QRect(x, p.y(), size.width(), h);
}

void TDropDownWnd::PositionAndSize(QWidget* anchor, QSize size)
{
    const bool keepSize = (FOptions & poPersistentSizing) && (FDropState & dsSized);
    FDropState &= ~(dsDroppedUp | dsDroppedDown);
    QSize s = this->size();
    if (!keepSize) {
        const int w = size.width() > 0 ? size.width() : (anchor ? anchor->width() : width());
        const int frame = 2 * kBorder;
        const int h = size.height() > 0 ? size.height() : frame + GetItemHeight() * FDropDownCount;
        s = QSize(std::max(w, FGrabber->width()), std::max(h, FGrabber->height()));
    }
    QRect r(pos(), s);
    if (anchor) {
        bool up = false;
        r = Placement(anchor->mapToGlobal(QPoint(0, anchor->height())), anchor->height(), s,
                      AvailableAreaFor(anchor), up);
        FDropState |= up ? dsDroppedUp : dsDroppedDown;
    }
    SetBounds(r);
    // The lists fill themselves here, while their window exists.
    DoRollDownInit();
}

void TDropDownWnd::ShowAnimated()
{
    // The desktop's own switch for animated combo boxes, when asked to follow it.
    const bool enabled = !(FOptions & poRespectSysAnimationFlag) || QApplication::isEffectEnabled(Qt::UI_AnimateCombo);
    if ((FOptions & poAnimated) && enabled && AnimationSpeed > 0) {
        // Slides open by revealing more of the window each frame.
        delete FAnimation;
        FAnimation = new QVariantAnimation(this);
        FAnimation->setDuration(AnimationSpeed);
        FAnimation->setStartValue(1);
        FAnimation->setEndValue(height());
        const bool up = FDropState & dsDroppedUp;
        connect(FAnimation, &QVariantAnimation::valueChanged, this, [this, up](const QVariant& v) {
            const int shown = v.toInt();
            setMask(QRegion(0, up ? height() - shown : 0, width(), shown));
        });
        connect(FAnimation, &QVariantAnimation::finished, this, [this] { clearMask(); });
        setMask(QRegion(0, up ? height() - 1 : 0, width(), 1));
        FAnimation->start();
    }
    show();
    raise();
    FDropState |= dsDropped;
}

void TDropDownWnd::RollDown(QWidget* owner, QWidget* anchor, QSize size)
{
    if (!owner || (FDropState & dsDropped) || !(FOptions & poEnabled))
        return;
    bool allow = true;
    DoRollDown(allow);
    if (!allow)
        return;
    FOwnerControl = owner;
    FDropState |= dsDropped;
    if (!anchor)
        anchor = owner;
    const QPointer<TDropDownWnd> alive(this);
    try {
        {
            TWaitCursor wait;
            PositionAndSize(anchor, size);
            ShowAnimated();
            FDropState |= dsSized;
        }
        RunModalLoop();
    } catch (const std::exception& e) {
        qCWarning(lcDropDown) << "drop-down closed after an error:" << e.what();
        if (alive)
            closeAfterFailure();
    } catch (...) {
        qCWarning(lcDropDown) << "drop-down closed after an error";
        if (alive)
            closeAfterFailure();
    }
}

void TDropDownWnd::closeAfterFailure()
{
    RollUp(false);
    FDropState &= ~(dsDropped | dsDroppedUp | dsDroppedDown | dsSized);
}

void TDropDownWnd::RunModalLoop()
{
    // The list (FocusTarget) never takes the keyboard focus here: the loop
    // hands it the keys it wants, and the owner's edit keeps the rest.
    QEventLoop loop;
    FLoop = &loop;
    FChosen = false;
    qApp->installEventFilter(this);
    // The owner may be destroyed while the loop runs (a window closed by the
    // window manager takes its path box with it): its destructor ends the
    // loop, and this drop-down, its child, is gone by the time exec returns.
    const QPointer<TDropDownWnd> alive(this);
    if (FDropState & dsDropped)
        loop.exec();
    if (!alive)
        return;
    qApp->removeEventFilter(this);
    FLoop = nullptr;
    // The loop also ends when the application quits: the quit goes on to
    // the application's own loop, and the drop-down closes without a choice.
    if (FDropState & dsDropped)
        RollUp(false);
}

bool TDropDownWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (!(FDropState & dsDropped))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Keys the drop-down hands on to its own list are the list's.
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier) {
            // A system key closes the list and goes on to its control.
            RollUp(FChosen);
            return false;
        }
        bool handled = false;
        bool close = false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
            handled = true;
            close = true;
            FChosen = key->key() != Qt::Key_Escape;
        }
        // A choice made by the key may delete the drop-down (its box goes).
        const QPointer<TDropDownWnd> alive(this);
        DropDownKeyPress(key, handled);
        if (close && alive)
            RollUp(FChosen);
        return handled;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press on the drop-down's own widgets is inside by definition.
        const bool own = watched == this || (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)));
        if (!own && !rect().contains(mapFromGlobal(mouse->globalPosition().toPoint()))) {
            RollUp(FChosen);
            return true;
        }
        return false;
    }
    case QEvent::Wheel:
        QMetaObject::invokeMethod(this, [this] { UpdateScrollBar(); }, Qt::QueuedConnection);
        return false;
    case QEvent::ApplicationStateChange:
        if (watched == qApp && QGuiApplication::applicationState() != Qt::ApplicationActive)
            RollUp(false);
        return false;
    default:
        return false;
    }
}

void TDropDownWnd::RollUp(bool selected)
{
    if (!(FDropState & dsDropped))
        return;
    if (QWidget::mouseGrabber() && (QWidget::mouseGrabber() == this || isAncestorOf(QWidget::mouseGrabber())))
        QWidget::mouseGrabber()->releaseMouse();
    FDropState &= ~dsDropped;
    if (FAnimation)
        FAnimation->stop();
    clearMask();
    hide();
    if (FLoop)
        FLoop->exit();
    if (FOwnerControl && FOwnerControl->focusPolicy() != Qt::NoFocus && FOwnerControl->isEnabled())
        FOwnerControl->setFocus(Qt::PopupFocusReason);
    // What the choice sets off may delete the drop-down with its box.
    const QPointer<TDropDownWnd> alive(this);
    DoRollUp(selected);
    if (alive && IsAutoScrolling())
        StopAutoScroll(true);
}

void TDropDownWnd::closeEvent(QCloseEvent* event)
{
    RollUp(false);
    QWidget::closeEvent(event);
}

// ---- Auto-scroll ----

void TDropDownWnd::StartAutoScroll(bool fast)
{
    if (fast) {
        FDropState = (FDropState | dsScrollFast) & ~dsScrollSlow;
        FAutoScrollTimer.start(AutoScrollTimeFast, this);
        FAutoScrollTimerID = kAutoScrollFastId;
    } else {
        FDropState = (FDropState | dsScrollSlow) & ~dsScrollFast;
        FAutoScrollTimer.start(AutoScrollTimeSlow, this);
        FAutoScrollTimerID = kAutoScrollSlowId;
    }
}

void TDropDownWnd::StopAutoScroll(bool clearDirection)
{
    FAutoScrollTimer.stop();
    FAutoScrollTimerID = 0;
    if (clearDirection)
        FDropState &= ~(dsScrollUp | dsScrollDown | dsScrollFast | dsScrollSlow);
}

void TDropDownWnd::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != FAutoScrollTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    if (ScrollTarget) {
        if (FDropState & dsScrollUp)
            ScrollTreeByCode(ScrollTarget, SB_LINEUP, 0);
        else if (FDropState & dsScrollDown)
            ScrollTreeByCode(ScrollTarget, SB_LINEDOWN, 0);
    }
    UpdateScrollBar();
}

// ---- Painting ----

void TDropDownWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

QPolygon TDropDownWnd::GrabberRegion(QWidget* list) const
{
    QRect g = FGrabber->geometry();
    g.moveTopLeft(list->mapFrom(this, g.topLeft()));
    const int l = g.left(), t = g.top(), r = g.left() + g.width(), b = g.top() + g.height();
    const bool up = FDropState & dsDroppedUp;
    const bool rtl = FDropState & dsRightToLeft;
    if (!up && !rtl)
        return QPolygon({QPoint(l, b), QPoint(r, t), QPoint(r, b)});
    if (up && !rtl)
        return QPolygon({QPoint(r, t), QPoint(r, b), QPoint(l, t)});
    if (!up)
        return QPolygon({QPoint(l, t), QPoint(r, b), QPoint(l, b)});
    return QPolygon({QPoint(l, t), QPoint(r, t), QPoint(l, b)});
}

void TDropDownWnd::PaintGrabberOnList(QPainter& painter, QWidget* list, const QColor& colour)
{
    const QSize g = FGrabber->size();
    if (g.width() < 1 || g.height() < 1)
        return;
    const bool up = FDropState & dsDroppedUp;
    int x, y;
    if (FDropState & dsRightToLeft) {
        x = 0;
        y = up ? 0 : list->height() - g.height();
    } else {
        x = list->width() - g.width();
        y = up ? -1 : list->height() - g.height();
    }
    painter.save();
    // The grip's triangle belongs to the grip: what the list drew there (a
    // row's highlight, its text) gives way to the list's plain colour, so the
    // grip stays readable over any row.
    const QPolygon triangle = GrabberRegion(list);
    painter.setClipRegion(QRegion(triangle, Qt::WindingFill));
    painter.fillRect(triangle.boundingRect(), colour);
    painter.setClipRect(QRect(x, y, g.width(), g.height()));
    FGrabber->PaintGrip(painter, QRect(x, y, g.width(), g.height()));
    painter.restore();
}
