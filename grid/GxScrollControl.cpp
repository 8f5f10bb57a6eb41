// The scrolling base of the grid: bar model, scroll requests, window
// scrolling, wheel hook and roll mode.
#include "grid/GxScrollControl.h"

#include "grid/GxCursors.h"
#include "grid/GxFlyoutControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace {
// Roll mode: the cursor must move more than this far from the origin to scroll.
constexpr int kRollDeadZonePx = 5;
// Roll speed: the timer interval is this many ms minus the distance, at least 1.
constexpr int kRollSlowestIntervalMs = 100;
constexpr int kWheelNotch = 120;
// More notches than one wheel event ever turns by hand.
constexpr int kMostNotchesAtOnce = 100;
} // namespace

// ------------------------------------------------------------ TGxCustomScrollBar

TGxCustomScrollBar::TGxCustomScrollBar(TGxScrollControl* control, int)
    : Control(control)
{
}

QScrollBar* TGxCustomScrollBar::QtBar() const
{
    if (!Control)
        return nullptr;
    return Kind == 0 ? Control->horizontalScrollBar() : Control->verticalScrollBar();
}

void TGxCustomScrollBar::SetVisible(bool value)
{
    Visible = value;
}

void TGxCustomScrollBar::Update() {}

void TGxCustomScrollBar::SetKind(int kind)
{
    Kind = kind;
    BarCode = kind == 0 ? 0 : 1;
}

void TGxCustomScrollBar::SetAutoHide(bool value)
{
    AutoHide = value;
    if (Max != 0 || !AutoHide)
        SetVisible(true);
    Update();
}

void TGxCustomScrollBar::SetMax(int value)
{
    if (value == Max)
        return;
    Max = value < 0 ? 0 : value;
    SetVisible(NeedsBar());
    Update();
    if (Position > Max)
        SetPosition(Max);
}

void TGxCustomScrollBar::SetPageSize(int value)
{
    if (value == PageSize)
        return;
    PageSize = value < 1 ? 1 : value;
    Update();
}

void TGxCustomScrollBar::SetParams(int max, int pageSize, int largeChange)
{
    Max = max;
    PageSize = pageSize;
    LargeChange = largeChange;
    Update();
}

void TGxCustomScrollBar::SetEnabled(bool value)
{
    Enabled = value;
    Update();
}

void TGxCustomScrollBar::SetPosition(int value)
{
    PrevPosition = Position;
    int v = value;
    if (value > Max)
        v = Max;
    if (value < Min)
        v = Min;
    if (v < 0)
        v = 0;
    Position = v;
    Update();
    if (UpdateCount <= 0 && Control) {
        // Scrolls even when nothing changed: a distance of 0 moves nothing.
        if (Kind == 0)
            Control->ScrollClientArea(this, Control->GetHorzScrollDistance(PrevPosition, Position), 0);
        else
            Control->ScrollClientArea(this, 0, Control->GetVertScrollDistance(PrevPosition, Position));
    }
}

void TGxCustomScrollBar::First()
{
    SetPosition(0);
}

void TGxCustomScrollBar::Last()
{
    SetPosition(Max - PageSize + 1);
}

void TGxCustomScrollBar::MoveBy(int delta)
{
    SetPosition(Position + delta);
}

void TGxCustomScrollBar::LineUp()
{
    if (Max > 0 && Position > 0 && Control)
        Control->ScrollRequest(Kind, SB_LINEUP);
}

void TGxCustomScrollBar::LineDown()
{
    if (Max > 0 && Control)
        Control->ScrollRequest(Kind, SB_LINEDOWN);
}

void TGxCustomScrollBar::PageUp()
{
    if (Max > 0 && Control)
        Control->ScrollRequest(Kind, SB_PAGEUP);
}

void TGxCustomScrollBar::PageDown()
{
    if (Max > 0 && Control)
        Control->ScrollRequest(Kind, SB_PAGEDOWN);
}

bool TGxCustomScrollBar::NeedsBar() const
{
    return !(PageSize >= Max && AutoHide);
}

int TGxCustomScrollBar::GetTrackPosition() const
{
    const QScrollBar* bar = QtBar();
    return bar ? bar->sliderPosition() : 0;
}

// ------------------------------------------------------------------ TGxScrollBar

void TGxScrollBar::SetVisible(bool value)
{
    Visible = value;
    if (!Control)
        return;
    const Qt::ScrollBarPolicy policy = value ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (Kind == 0) {
        if (Control->horizontalScrollBarPolicy() != policy)
            Control->setHorizontalScrollBarPolicy(policy);
    } else if (Control->verticalScrollBarPolicy() != policy) {
        Control->setVerticalScrollBarPolicy(policy);
    }
}

bool TGxScrollBar::IsBarEnabled() const
{
    const QScrollBar* bar = QtBar();
    return bar && bar->isEnabled();
}

void TGxScrollBar::Update()
{
    if (Updating)
        return;
    Updating = true;
    const int track = GetTrackPosition();
    if (QScrollBar* bar = QtBar()) {
        const QSignalBlocker block(bar);
        // The highest position the classic model allows is Max - PageSize + 1.
        const int top = std::max(0, Max - std::max(PageSize, 1) + 1);
        bar->setRange(0, top);
        bar->setPageStep(std::max(PageSize, 1));
        bar->setSingleStep(std::max(SmallChange, 1));
        bar->setValue(std::min(Position, top));
        bar->setSliderPosition(std::min(Position, top));
        const bool canScroll = Max > 0 && top > 0;
        bar->setEnabled(canScroll && Control->isEnabled() && Enabled);
    }
    if (track != Position && Control) {
        // A handler that fails must not leave the guard set: every later
        // update would return at once and the Qt bar stop following the
        // model. A handler that destroyed the control took the bar with it.
        try {
            if (Kind == 0)
                Control->DoHorizontalScroll(Position);
            else
                Control->DoVerticalScroll(Position);
        } catch (const EControlGone&) {
            throw;
        } catch (...) {
            Updating = false;
            throw;
        }
    }
    Updating = false;
}

// -------------------------------------------------------------- TGxScrollControl

TGxScrollControl::TGxScrollControl(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_horz(std::make_unique<TGxScrollBar>(this, 0))
    , m_vert(std::make_unique<TGxScrollBar>(this, 0))
{
    m_horz->SetKind(0);
    m_vert->SetKind(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    // The bars' signals come from inside their own mouse, key and wheel
    // events, which Qt goes on with after a handler here destroyed the grid.
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int a) { EnterPartFromQt(this, horizontalScrollBar(), [&] { BarAction(0, a); }); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int a) { EnterPartFromQt(this, verticalScrollBar(), [&] { BarAction(1, a); }); });
    // Qt's bars report no end of a scroll: the last event of a drag or of a
    // held button is sent here as the mouse lets go.
    connect(horizontalScrollBar(), &QAbstractSlider::sliderReleased, this,
            [this] { EnterPartFromQt(this, horizontalScrollBar(), [&] { BarReleased(0, true); }); });
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this,
            [this] { EnterPartFromQt(this, verticalScrollBar(), [&] { BarReleased(1, true); }); });
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
    m_rollShadow = new TRollShadow(this);
    m_rollTimer.setInterval(1);
    connect(&m_rollTimer, &QTimer::timeout, this, [this] { EnterControlFromQt(this, [&] { RollTick(); }); });
    m_horz->Update();
    m_vert->Update();
}

TGxScrollControl::~TGxScrollControl()
{
    m_rollTimer.stop();
    // A bar a handler's destruction of this control hands to the event loop
    // is hidden and taken out after this body: it is watched no more.
    horizontalScrollBar()->removeEventFilter(this);
    verticalScrollBar()->removeEventFilter(this);
    // The shadow lives in the top-level window, which may outlive us.
    delete m_rollShadow.data();
}

void TGxScrollControl::BarReleased(int kind, bool thumb)
{
    m_barActed[kind] = false;
    if (thumb)
        ScrollRequest(kind, SB_THUMBPOSITION);
    ScrollRequest(kind, SB_ENDSCROLL);
}

bool TGxScrollControl::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* bar = watched == horizontalScrollBar() || watched == verticalScrollBar() ? static_cast<QWidget*>(watched)
                                                                                      : nullptr;
    return EnterPartEventFromQt(this, bar, event, [&] { return BarEvent(watched, event); });
}

bool TGxScrollControl::BarEvent(QObject* watched, QEvent* event)
{
    const int kind = watched == horizontalScrollBar() ? 0 : watched == verticalScrollBar() ? 1 : -1;
    if (kind >= 0) {
        const auto* bar = static_cast<QScrollBar*>(watched);
        if (event->type() == QEvent::MouseButtonPress) {
            m_barActed[kind] = false;
        } else if (event->type() == QEvent::MouseButtonRelease && m_barActed[kind] && !bar->isSliderDown()) {
            // A button or the track was held; the thumb ends through sliderReleased.
            BarReleased(kind, false);
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TGxScrollControl::BarAction(int kind, int action)
{
    m_barActed[kind] = true;
    int request = SB_ENDSCROLL;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: request = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: request = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: request = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: request = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderMove: request = SB_THUMBTRACK; break;
    case QAbstractSlider::SliderToMinimum: request = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: request = SB_BOTTOM; break;
    default: break;
    }
    BarScrollStarting(kind);
    ScrollRequest(kind, request);
    // The model decides: the Qt bar shows its position, not the step Qt took.
    TGxScrollBar* bar = kind == 0 ? m_horz.get() : m_vert.get();
    QScrollBar* qbar = kind == 0 ? horizontalScrollBar() : verticalScrollBar();
    const QSignalBlocker block(qbar);
    qbar->setSliderPosition(std::min(bar->GetPosition(), qbar->maximum()));
}

namespace {
// A requested position kept between the start and the highest position, Max - PageSize + 1.
int clampedPosition(const TGxCustomScrollBar& bar, int p)
{
    if (p < 1)
        p = 0;
    if (p > bar.GetMax() - bar.GetPageSize())
        p = bar.GetMax() - bar.GetPageSize() + 1;
    return p;
}
} // namespace

void TGxScrollControl::ScrollRequest(int kind, int request)
{
    TGxScrollBar* bar = kind == 0 ? m_horz.get() : m_vert.get();
    bool has = true;
    int p = 0;
    switch (request) {
    case SB_LINEUP: p = bar->GetPosition() - bar->SmallChange; break;
    case SB_LINEDOWN: p = bar->GetPosition() + bar->SmallChange; break;
    case SB_PAGEUP: p = bar->GetPosition() - bar->LargeChange; break;
    case SB_PAGEDOWN: p = bar->GetPosition() + bar->LargeChange; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: p = bar->GetTrackPosition(); break;
    case SB_TOP: p = 0; break;
    case SB_BOTTOM: p = bar->GetMax(); break;
    default: has = false; break;
    }
    if (has)
        bar->SetPosition(clampedPosition(*bar, p));
    if (kind == 0)
        DoHorizontalScroll(bar->GetPosition());
    else
        DoVerticalScroll(bar->GetPosition());
}

void TGxScrollControl::ScrollBy(int kind, int delta)
{
    TGxScrollBar* bar = kind == 0 ? m_horz.get() : m_vert.get();
    if (delta == 0 || bar->GetMax() <= 0)
        return;
    const int p = clampedPosition(*bar, bar->GetPosition() + delta);
    if (p == bar->GetPosition())
        return;
    bar->SetPosition(p);
    if (kind == 0)
        DoHorizontalScroll(bar->GetPosition());
    else
        DoVerticalScroll(bar->GetPosition());
}

int TGxScrollControl::GetHorzScrollDistance(int, int)
{
    return 0;
}

int TGxScrollControl::GetVertScrollDistance(int, int)
{
    return 0;
}

void TGxScrollControl::AfterScroll(int) {}

void TGxScrollControl::BeforeScroll(int) {}

void TGxScrollControl::ScrollClientArea(TGxCustomScrollBar* bar, int deltaX, int deltaY)
{
    BeforeScroll(bar->GetKind());
    if (deltaX != 0 || deltaY != 0) {
        const TRect clip = deltaX != 0 ? HorzScrollRect : VertScrollRect;
        if (!clip.IsEmpty())
            viewport()->scroll(deltaX, deltaY, clip.ToQRect());
    }
    AfterScroll(bar->GetKind());
}

void TGxScrollControl::scrollContentsBy(int, int)
{
    // Scrolling is ours (ScrollClientArea); Qt's own repaint is not wanted.
}

void TGxScrollControl::DoHorizontalScroll(int)
{
    if (OnHorizontalScroll)
        OnHorizontalScroll(this, m_horz->GetPosition());
}

void TGxScrollControl::DoVerticalScroll(int)
{
    if (OnVerticalScroll)
        OnVerticalScroll(this, m_vert->GetPosition());
}

bool TGxScrollControl::DoMouseWheelDown(Qt::KeyboardModifiers modifiers, const QPoint& pos)
{
    if (MouseWheelEnabled)
        return true;
    bool handled = false;
    if (OnMouseWheelDown)
        OnMouseWheelDown(this, modifiers, pos, handled);
    return handled;
}

bool TGxScrollControl::DoMouseWheelUp(Qt::KeyboardModifiers modifiers, const QPoint& pos)
{
    if (MouseWheelEnabled)
        return true;
    bool handled = false;
    if (OnMouseWheelUp)
        OnMouseWheelUp(this, modifiers, pos, handled);
    return handled;
}

void TGxScrollControl::MouseWheelScroll(bool, Qt::KeyboardModifiers, const QPoint&) {}

void TGxScrollControl::wheelEvent(QWheelEvent* event)
{
    // Whole notches only; high-resolution wheels add up until one is reached.
    // Added in 64 bits and held to a bounded number of notches: the largest
    // turn an event can carry would otherwise overflow the sum (and scroll
    // millions of steps the wrong way) instead of scrolling its own way.
    const qint64 bound = qint64(kWheelNotch) * kMostNotchesAtOnce;
    m_wheelRemainder = int(std::clamp<qint64>(qint64(m_wheelRemainder) + event->angleDelta().y(), -bound, bound));
    const QPoint pos = event->position().toPoint();
    while (std::abs(m_wheelRemainder) >= kWheelNotch) {
        const bool down = m_wheelRemainder < 0;
        m_wheelRemainder += down ? kWheelNotch : -kWheelNotch;
        const bool handled = down ? DoMouseWheelDown(event->modifiers(), pos) : DoMouseWheelUp(event->modifiers(), pos);
        if (handled)
            MouseWheelScroll(down, event->modifiers(), pos);
    }
    event->accept();
}

void TGxScrollControl::SetRollCursor(int id)
{
    m_rollCursorId = id;
    const QCursor c = GxCursor(id);
    viewport()->setCursor(c);
    if (m_rollShadow)
        m_rollShadow->setCursor(c);
}

void TGxScrollControl::mousePressEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mousePressEvent(event);
    if (event->button() == Qt::MiddleButton && RollEnabled) {
        RollState |= 1;
        SetRollCursor(crRoll);
        RollOrigin = event->position().toPoint();
        if (m_rollShadow) {
            m_rollShadow->ShowAt(viewport()->mapToGlobal(RollOrigin));
            m_rollShadow->show();
            m_rollShadow->raise();
        }
        m_rollTimer.setInterval(1);
        m_rollTimer.start();
    }
}

void TGxScrollControl::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mouseMoveEvent(event);
    if (!(RollState & 1))
        return;
    RollDirection = 0;
    const int dy = event->position().toPoint().y() - RollOrigin.y();
    if (dy < -kRollDeadZonePx) {
        SetRollCursor(crRollUp);
        RollDirection |= 1;
    } else if (dy > kRollDeadZonePx) {
        SetRollCursor(crRollDown);
        RollDirection |= 2;
    } else {
        SetRollCursor(crRoll);
    }
}

void TGxScrollControl::RollTick()
{
    const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
    m_rollTimer.setInterval(std::max(1, kRollSlowestIntervalMs - std::abs(p.y() - RollOrigin.y())));
    if (RollDirection & 1)
        m_vert->LineUp();
    if (RollDirection & 2)
        m_vert->LineDown();
}

void TGxScrollControl::EndRoll()
{
    m_rollTimer.stop();
    RollState &= ~1;
    RollDirection = 0;
    if (m_rollShadow)
        m_rollShadow->hide();
    m_rollCursorId = 0;
    viewport()->unsetCursor();
}

void TGxScrollControl::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mouseReleaseEvent(event);
    if (RollState & 1)
        EndRoll();
}

void TGxScrollControl::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    // Hidden, the control loses the mouse grab and with it the button
    // release that ends a roll: the timer would scroll on by itself.
    if (RollState & 1)
        EndRoll();
}

void TGxScrollControl::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A disabled control gets no button release to end a roll with.
        if (!isEnabled() && (RollState & 1))
            EndRoll();
        viewport()->update();
        m_horz->Update();
        m_vert->Update();
    }
}

void TGxScrollControl::FocusSelf()
{
    const TGxEventWatch watch(EventWatchHead());
    setFocus(Qt::OtherFocusReason);
    watch.ThrowIfGone();
}

void TGxScrollControl::FocusNextControl()
{
    // Queued, as a posted Tab would be: the caller finishes its own work first.
    QMetaObject::invokeMethod(this, [this] { focusNextPrevChild(true); }, Qt::QueuedConnection);
}

void TGxScrollControl::FocusPreviousControl()
{
    QMetaObject::invokeMethod(this, [this] { focusNextPrevChild(false); }, Qt::QueuedConnection);
}

TRollShadow* TGxScrollControl::RollShadow() const
{
    return m_rollShadow.data();
}
