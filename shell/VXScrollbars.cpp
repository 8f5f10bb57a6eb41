/*
 * Draws and runs a vertical scroll bar whose look and behaviour come from one set of state bits
 * plus a range, page and position. Mouse and timer events set those bits through SetScrollState,
 * which repaints the parts they affect, and pass scroll codes to scrollAction, which tells
 * NotifyTarget or, without one, moves the position itself. No rectangle is stored: painting and
 * hit testing both work out the buttons, thumb and track from the current size and range, so they
 * agree. The target may destroy the bar during a call, so a caller must check scrollAction's
 * result before touching the bar again.
 */
#include "shell/VXScrollbars.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionSlider>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

using namespace vxscroll;

namespace {

// Rounds to the nearest integer, ties to even.
int roundEven(double value) { return int(std::nearbyint(value)); }

// The bits that belong to each part's look.
constexpr uint16_t kDownBits = ssDownPressed | ssDownHot;
constexpr uint16_t kUpBits = ssUpPressed | ssUpHot;
constexpr uint16_t kThumbBits = ssThumbHot | ssThumbDragged;
constexpr uint16_t kTrackBits = ssTrackBelowPressed | ssTrackAbovePressed;
// updateHot clears all three before it adds one, so it leaves at most one part hot.
constexpr uint16_t kHotBits = ssUpHot | ssDownHot | ssThumbHot;
// What a button release keeps: everything but the pressed, dragged and held bits.
constexpr uint16_t kButtonUpMask = 0xF69C;

} // namespace

// ---- Colours ----

TScrollBarColors::TScrollBarColors(TCustomOwnerDrawScrollbar* owner) : FOwner(owner)
{
    // Both colours are read from the owner's palette once, here. The owner's QWidget base must
    // already be built, which holds because FColors is a member and members are built after bases.
    const QColor scrollBar = owner->palette().color(QPalette::Button);
    FThumbButton = scrollBar;
    FBackground = scrollBar;
}

// Shared by the colour setters. An equal value costs nothing; a new one rebuilds the pattern,
// which also repaints the bar, so even the thumb colour, which is not in the pattern, shows at
// once.
void TScrollBarColors::changed(QColor& field, const QColor& value)
{
    if (field == value)
        return;
    field = value;
    FOwner->RebuildPattern();
}

void TScrollBarColors::SetBackground(const QColor& value) { changed(FBackground, value); }
void TScrollBarColors::SetBackgroundBlend(const QColor& value) { changed(FBackgroundBlend, value); }
void TScrollBarColors::SetThumbButton(const QColor& value) { changed(FThumbButton, value); }

// ---- The bar ----

TCustomOwnerDrawScrollbar::TCustomOwnerDrawScrollbar(QWidget* parent) : QWidget(parent), FColors(this)
{
    // The bar never takes the keyboard focus, so clicking it leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_Hover);
    // Without tracking, moves would arrive only while a button is held, and the hot look and the
    // hover timer depend on plain moves.
    setMouseTracking(true);
    setAutoFillBackground(false);
    FScrollState = ssThemesActive;
    setFixedWidth(VScrollWidth());
    resize(VScrollWidth(), 200);
    RebuildPattern();
}

TCustomOwnerDrawScrollbar::~TCustomOwnerDrawScrollbar() = default;

int TCustomOwnerDrawScrollbar::VScrollWidth() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }
int TCustomOwnerDrawScrollbar::VArrowHeight() const { return VScrollWidth(); }
int TCustomOwnerDrawScrollbar::VThumbHeight() const { return VScrollWidth(); }

// Keeps FMax above FMin, so the range is never zero when ThumbHeight divides by it: with FMin 0, a
// value of 0 becomes 1. Page and position are not adjusted here.
void TCustomOwnerDrawScrollbar::SetMax(int value)
{
    FMax = value <= FMin ? FMin + 1 : value;
    update();
}

// The mirror of SetMax, so the order of calls matters. Moving 0..10 to 100..200 needs SetMax
// first; SetMin(100) first would be cut to 9.
void TCustomOwnerDrawScrollbar::SetMin(int value)
{
    FMin = value >= FMax ? FMax - 1 : value;
    update();
}

// The page is limited to the present range, then raised to at least 1, so the range should be set
// first. For 0..10, a page of 50 becomes 10 and a page of 0 becomes 1.
void TCustomOwnerDrawScrollbar::SetPageSize(int value)
{
    FPageSize = std::min(value, FMax - FMin);
    if (FPageSize <= 0)
        FPageSize = 1;
    update();
}

void TCustomOwnerDrawScrollbar::SetPosition(int value)
{
    if (value == FPosition)
        return;
    // The last page ends at FMax, so for 0..100 with a page of 10 a value of 95 becomes 90. The
    // outer max comes last so that a page larger than the range gives FMin and not something below
    // it.
    FPosition = std::max(FMin, std::min(value, FMax - FPageSize));
    // The thumb moves only within the track, so this covers its old and new places and leaves the
    // buttons alone.
    update(TrackRect());
}

void TCustomOwnerDrawScrollbar::SetFlat(bool value)
{
    FFlat = value;
    update();
}

// Central setter for the state bits. The XOR leaves just the bits that differ, and each group of
// them repaints its own rectangle; a bit outside the four groups changes without a repaint.
void TCustomOwnerDrawScrollbar::SetScrollState(uint16_t value)
{
    const uint16_t changed = FScrollState ^ value;
    FScrollState = value;
    if (changed & kDownBits)
        update(DownButtonRect());
    if (changed & kUpBits)
        update(UpButtonRect());
    if (changed & kThumbBits)
        update(ThumbRect());
    if (changed & kTrackBits)
        update(TrackRect());
}

// ---- Geometry ----

int TCustomOwnerDrawScrollbar::ButtonHeight() const
{
    const int arrow = VArrowHeight();
    return 2 * arrow < height() ? arrow : height() / 2;
}

int TCustomOwnerDrawScrollbar::TrackLength() const
{
    const int arrow = VArrowHeight();
    return 2 * arrow < height() ? height() - 2 * arrow : 0;
}

// The thumb takes the page's share of the track, but at least half of VThumbHeight so that it can
// be grabbed. Page 10 of 0..100 on a track of 168 gives 16.8, rounded to 17. Returns 0, meaning no
// thumb, when the track is too short even for the minimum.
int TCustomOwnerDrawScrollbar::ThumbHeight() const
{
    const int track = TrackLength();
    // Single precision, as the bar's proportions always were.
    const float share = float(FPageSize) / float(FMax - FMin) * float(track);
    int k = int(std::nearbyint(share));
    k = std::max(k, VThumbHeight() / 2);
    return k > track ? 0 : k;
}

QRect TCustomOwnerDrawScrollbar::UpButtonRect() const { return QRect(0, 0, width(), ButtonHeight()); }
QRect TCustomOwnerDrawScrollbar::DownButtonRect() const
{
    const int b = ButtonHeight();
    return QRect(0, height() - b, width(), b);
}
QRect TCustomOwnerDrawScrollbar::TrackRect() const
{
    const int b = ButtonHeight();
    return QRect(0, b, width(), std::max(0, height() - 2 * b));
}

// Maps the position to the y of the thumb's middle, which travels from half a thumb below the
// track's top to half a thumb above its end. With the track at 16, 168 high, and a thumb of 17,
// that is 24 to 176; position 45 of 0..90 gives 24 + 76 = 100.
int TCustomOwnerDrawScrollbar::ThumbCentre() const
{
    const QRect track = TrackRect();
    const int k = ThumbHeight();
    const int t = track.top() + k / 2;
    const int b = track.top() + track.height() - k / 2;
    const int highest = Max();
    // A range or page changed after the position may leave it outside the
    // range until its owner sets it again: the thumb stays at the track's end.
    const int position = std::max(FMin, std::min(FPosition, highest));
    // The test also covers a range with a single position, where the division at the end would
    // have a zero divisor.
    if (position == FMin)
        return t;
    if (position == highest)
        return b;
    return t + roundEven(double(b - t) / double(highest - FMin) * double(position - FMin));
}

QRect TCustomOwnerDrawScrollbar::ThumbRect() const
{
    const int k = ThumbHeight();
    if (k <= 0)
        return {};
    return QRect(0, ThumbCentre() - k / 2, width(), k);
}

// The part of the track that pages up. When there is no thumb, the track is split at the point
// where its centre would be, so paging still works on a very short bar.
QRect TCustomOwnerDrawScrollbar::TrackAboveRect() const
{
    const QRect track = TrackRect();
    const int thumbTop = ThumbHeight() > 0 ? ThumbRect().top() : ThumbCentre();
    return QRect(0, track.top(), width(), std::max(0, thumbTop - track.top()));
}

QRect TCustomOwnerDrawScrollbar::TrackBelowRect() const
{
    const QRect track = TrackRect();
    const int thumbBottom = ThumbHeight() > 0 ? ThumbRect().top() + ThumbRect().height() : ThumbCentre();
    const int trackBottom = track.top() + track.height();
    return QRect(0, thumbBottom, width(), std::max(0, trackBottom - thumbBottom));
}

// The inverse of ThumbCentre, with y taken as the thumb's middle: for the same bar, y 100 gives 90
// / 152 * 76 = 45. Beyond either end of the travel it returns the end position, so a drag may
// leave the track.
int TCustomOwnerDrawScrollbar::PositionFromY(int y) const
{
    const QRect track = TrackRect();
    const int k = ThumbHeight();
    const int t = track.top() + k / 2;
    const int b = track.top() + track.height() - k / 2;
    const int highest = Max();
    if (y < t)
        return FMin;
    if (y > b)
        return highest;
    // A thumb that fills the whole track leaves nothing to drag along.
    if (b == t)
        return FMin;
    return FMin + roundEven(double(highest - FMin) / double(b - t) * double(y - t));
}

// ---- Pattern ----

void TCustomOwnerDrawScrollbar::RebuildPattern()
{
    // A checkerboard of the two background colours, kept as an image so that painting only has to
    // tile it. It must be rebuilt whenever either colour changes.
    FPattern = QImage(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            FPattern.setPixelColor(x, y, (x + y) % 2 ? FColors.Background() : FColors.BackgroundBlend());
    update();
}

// ---- Timers ----

bool TCustomOwnerDrawScrollbar::TimerRunning(TTimerKind kind) const
{
    switch (kind) {
    case tkHover: return FHoverTimer.isActive();
    case tkRepeat: return FRepeatTimer.isActive();
    case tkDelay: return FDelayTimer.isActive();
    }
    return false;
}

// An idle timer reports 0, which is no valid id in Qt, so timerEvent cannot mistake another
// timer's event for it.
int TCustomOwnerDrawScrollbar::TimerId(TTimerKind kind) const
{
    switch (kind) {
    case tkHover: return FHoverTimer.timerId();
    case tkRepeat: return FRepeatTimer.timerId();
    case tkDelay: return FDelayTimer.timerId();
    }
    return 0;
}

// Reports the configured interval whether or not the timer runs. A changed RepeatInterval takes
// effect the next time the repeat timer is started.
int TCustomOwnerDrawScrollbar::TimerInterval(TTimerKind kind) const
{
    switch (kind) {
    case tkHover: return kHoverIntervalMs;
    case tkRepeat: return RepeatInterval;
    case tkDelay: return kDelayIntervalMs;
    }
    return 0;
}

// Begins the pause between the first step of a press and the automatic repeats. A pause already
// running is left to finish, and any repeating stops so that the pause comes first.
void TCustomOwnerDrawScrollbar::startDelayTimer()
{
    if (FDelayTimer.isActive())
        return;
    FRepeatTimer.stop();
    FDelayTimer.start(kDelayIntervalMs, this);
}

void TCustomOwnerDrawScrollbar::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == FDelayTimer.timerId()) {
        // The delay has passed: hand over to the repeat timer. Timers of this kind fire again
        // until stopped, so the delay must be ended explicitly.
        if (!FRepeatTimer.isActive())
            FRepeatTimer.start(RepeatInterval, this);
        FDelayTimer.stop();
    } else if (id == FRepeatTimer.timerId()) {
        if (FScrollState & ssUpPressed) {
            scrollAction(SB_LINEUP, FPosition);
        } else if (FScrollState & ssDownPressed) {
            scrollAction(SB_LINEDOWN, FPosition);
        } else if (FScrollState & (ssTrackBelowPressed | ssTrackAbovePressed)) {
            // A timer event carries no pointer position, so the cursor is asked for it.
            const QPoint p = mapFromGlobal(QCursor::pos());
            const bool below = FScrollState & ssTrackBelowPressed;
            const bool over = (below ? TrackBelowRect() : TrackAboveRect()).contains(p);
            SetScrollState(over ? (FScrollState | ssOverPressedTrack) : (FScrollState & ~ssOverPressedTrack));
            // Paging goes on only while the pointer is over the pressed side of the track. As the
            // thumb nears the pointer that side shrinks, and once it no longer holds the pointer
            // the paging pauses, so the thumb does not run past it. The pressed bit stays, and
            // paging resumes if the pointer returns to that side.
            if (over)
                scrollAction(below ? SB_PAGEDOWN : SB_PAGEUP, FPosition);
        }
    } else if (id == FHoverTimer.timerId()) {
        const QPoint p = mapFromGlobal(QCursor::pos());
        // The hover timer polls because the pointer can leave without a further move event.
        // Outside the bar, a point that lies in no part, together with the forced flag, clears the
        // hot look even during a drag, and the polling ends until the next move.
        if (rect().contains(p)) {
            updateHot(p, false);
        } else {
            updateHot(QPoint(-1, -1), true);
            FHoverTimer.stop();
        }
    } else {
        QWidget::timerEvent(event);
    }
}

// ---- Actions ----

bool TCustomOwnerDrawScrollbar::scrollAction(int code, int position)
{
    if (NotifyTarget) {
        // The target may close the drop-down and free this bar with it: the
        // bar is not touched again once it is gone.
        const QPointer<TCustomOwnerDrawScrollbar> alive(this);
        // Calling through a local copy keeps the callable alive even if the bar, and NotifyTarget
        // with it, is destroyed during the call.
        const TScrollNotifyTarget target = NotifyTarget;
        target(this, code, position);
        // A single step is complete at once, so its end is reported right after it. A drag goes on
        // through many SB_THUMBTRACK calls and gets its end from mouseReleaseEvent.
        if (alive && code != SB_THUMBTRACK && code != SB_ENDSCROLL)
            target(this, SB_ENDSCROLL, position);
        return !alive.isNull();
    }
    switch (code) {
    // SetPosition limits the result, so stepping past either end stops there.
    case SB_LINEUP: SetPosition(FPosition - SmallChange); break;
    case SB_LINEDOWN: SetPosition(FPosition + SmallChange); break;
    case SB_PAGEUP: SetPosition(FPosition - LargeChange); break;
    case SB_PAGEDOWN: SetPosition(FPosition + LargeChange); break;
    default: break;  // a drag has set the position already
    }
    return true;
}

TCustomOwnerDrawScrollbar::TPart TCustomOwnerDrawScrollbar::partAt(const QPoint& p) const
{
    if (UpButtonRect().contains(p))
        return ptUp;
    if (DownButtonRect().contains(p))
        return ptDown;
    if (ThumbRect().contains(p))
        return ptThumb;
    if (TrackBelowRect().contains(p))
        return ptTrackBelow;
    if (TrackAboveRect().contains(p))
        return ptTrackAbove;
    return ptNone;
}

// Performs the first step of a press on the part under the point. The pressed bit is set before
// scrollAction, since the bar may be gone afterwards, and the result is passed on for the caller
// to check. Pressing the thumb only marks it as dragged; nothing scrolls until the mouse moves.
bool TCustomOwnerDrawScrollbar::actOn(const QPoint& p)
{
    switch (partAt(p)) {
    case ptUp:
        SetScrollState(FScrollState | ssUpPressed);
        return scrollAction(SB_LINEUP, FPosition);
    case ptDown:
        SetScrollState(FScrollState | ssDownPressed);
        return scrollAction(SB_LINEDOWN, FPosition);
    case ptThumb: SetScrollState(FScrollState | ssThumbDragged); break;
    case ptTrackBelow:
        SetScrollState(FScrollState | ssTrackBelowPressed);
        return scrollAction(SB_PAGEDOWN, FPosition);
    case ptTrackAbove:
        SetScrollState(FScrollState | ssTrackAbovePressed);
        return scrollAction(SB_PAGEUP, FPosition);
    case ptNone: break;
    }
    return true;
}

// Makes the part under the point hot. Over the plain track or outside the bar the hot look is
// removed, except that a dragged thumb keeps it while the pointer strays, unless forced is set.
void TCustomOwnerDrawScrollbar::updateHot(const QPoint& p, bool forced)
{
    uint16_t hot = 0;
    if (UpButtonRect().contains(p))
        hot = ssUpHot;
    else if (DownButtonRect().contains(p))
        hot = ssDownHot;
    else if (ThumbRect().contains(p))
        hot = ssThumbHot;
    if (hot) {
        SetScrollState((FScrollState & ~kHotBits) | hot);
    } else if (forced || ((FScrollState & kHotBits) && !(FScrollState & ssThumbDragged))) {
        SetScrollState(FScrollState & ~kHotBits);
    }
}

void TCustomOwnerDrawScrollbar::mousePressEvent(QMouseEvent* event)
{
    // The base handler marks the event as ignored, so it has to run before accept() below.
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();  // the bar's own click, not its window's
    SetScrollState(FScrollState | ssLButtonHeld);
    // The timer is a member, so it may be started only if the bar survived the first step.
    if (actOn(event->position().toPoint()))
        startDelayTimer();
}

void TCustomOwnerDrawScrollbar::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();  // the bar's own click, not its window's
    if (actOn(event->position().toPoint()))
        startDelayTimer();
}

void TCustomOwnerDrawScrollbar::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();  // the bar's own click, not its window's
    // Both timers stop before the target is called, so no repeat can follow the release, even if
    // the target runs an event loop.
    FDelayTimer.stop();
    FRepeatTimer.stop();
    // Only a drag still owes its SB_ENDSCROLL; buttons and track sent theirs with each step. If
    // the target destroys the bar here, the state must not be touched.
    if ((FScrollState & ssThumbDragged) && !scrollAction(SB_ENDSCROLL, FPosition))
        return;
    SetScrollState(FScrollState & kButtonUpMask);
}

void TCustomOwnerDrawScrollbar::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (!FHoverTimer.isActive())
        FHoverTimer.start(kHoverIntervalMs, this);
    const QPoint p = event->position().toPoint();
    updateHot(p, false);
    if ((FScrollState & ssThumbDragged) && (FScrollState & ssLButtonHeld)) {
        const int position = PositionFromY(p.y());
        // The bar moves its own thumb before it notifies, so the thumb follows the pointer
        // whatever the target does. The notification comes last because the bar may not outlive
        // it.
        SetPosition(position);
        scrollAction(SB_THUMBTRACK, position);
    }
}

void TCustomOwnerDrawScrollbar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        // The metrics of the new style decide the width.
        FScrollState |= ssThemesActive;
        setFixedWidth(VScrollWidth());
        update();
    } else if (event->type() == QEvent::PaletteChange) {
        RebuildPattern();
    }
}

// ---- Painting ----

bool TCustomOwnerDrawScrollbar::themed() const { return (Options & soThemeAware) && (FScrollState & ssThemesActive); }

// Offers one part to the owner's handler. True means the handler has drawn it and the bar's own
// drawing is skipped; without a handler, or if it leaves handled false, the bar draws the part
// itself.
bool TCustomOwnerDrawScrollbar::customPaint(QPainter& painter, TScrollPaintCycle cycle, const QRect& rect)
{
    if (!OnScrollCustomPaint)
        return false;
    bool handled = false;
    OnScrollCustomPaint(this, cycle, psNormal, rect, &painter, handled);
    return handled;
}

// A themed bar without a handler is drawn in one call to the style. Otherwise the parts are drawn
// one by one, and each tries the handler first, then the style, then the classic look.
void TCustomOwnerDrawScrollbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (themed() && !OnScrollCustomPaint) {
        // Styles draw a bar as one control (some draw nothing for its parts
        // alone): our range, page, position and the hot or pressed part.
        QStyleOptionSlider opt;
        opt.initFrom(this);
        opt.orientation = Qt::Vertical;
        opt.state &= ~QStyle::State_Horizontal;
        opt.minimum = FMin;
        // Qt takes the maximum as the highest slider position, with the page on top of it, so
        // Max() is used here and not FMax. The lower bound keeps the range from being inverted.
        opt.maximum = std::max(FMin, Max());
        opt.pageStep = FPageSize;
        opt.singleStep = SmallChange;
        opt.sliderPosition = FPosition;
        opt.sliderValue = FPosition;
        opt.subControls = QStyle::SC_All;
        if (FScrollState & (ssUpHot | ssUpPressed))
            opt.activeSubControls = QStyle::SC_ScrollBarSubLine;
        else if (FScrollState & (ssDownHot | ssDownPressed))
            opt.activeSubControls = QStyle::SC_ScrollBarAddLine;
        else if (FScrollState & (ssThumbHot | ssThumbDragged))
            opt.activeSubControls = QStyle::SC_ScrollBarSlider;
        else if (FScrollState & ssTrackAbovePressed)
            opt.activeSubControls = QStyle::SC_ScrollBarSubPage;
        else if (FScrollState & ssTrackBelowPressed)
            opt.activeSubControls = QStyle::SC_ScrollBarAddPage;
        if (FScrollState & (ssUpPressed | ssDownPressed | ssThumbDragged | kTrackBits))
            opt.state |= QStyle::State_Sunken;
        else if (FScrollState & kHotBits)
            opt.state |= QStyle::State_MouseOver;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &painter, this);
        return;
    }
    paintBackground(painter);
    paintUp(painter);
    paintDown(painter);
    paintThumb(painter);
}

namespace {

// Builds the style option for a single part. initFrom fills in the state and the rectangle of the
// whole bar, so it must come before the lines that replace them with the part's own.
QStyleOptionSlider sliderOption(const QWidget* bar, const QRect& rect, QStyle::SubControl part, bool hot,
                                bool pressed)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.state &= ~QStyle::State_Horizontal;
    opt.rect = rect;
    opt.subControls = part;
    opt.activeSubControls = (hot || pressed) ? part : QStyle::SC_None;
    if (hot)
        opt.state |= QStyle::State_MouseOver;
    if (pressed)
        opt.state |= QStyle::State_Sunken;
    return opt;
}

} // namespace

void TCustomOwnerDrawScrollbar::paintBackground(QPainter& painter)
{
    const int arrow = VArrowHeight();
    // The handler gets the track in one piece, including the area under the thumb: y 16 and height
    // 168 for a bar of 200 with 16 pixel arrows.
    if (customPaint(painter, pcBackground, rect().adjusted(0, arrow, 0, -arrow)))
        return;
    const QRect above = TrackAboveRect();
    const QRect below = TrackBelowRect();
    const bool abovePressed = FScrollState & ssTrackAbovePressed;
    const bool belowPressed = FScrollState & ssTrackBelowPressed;
    if (themed()) {
        QStyleOptionSlider opt = sliderOption(this, above, QStyle::SC_ScrollBarSubPage, false, abovePressed);
        style()->drawControl(QStyle::CE_ScrollBarSubPage, &opt, &painter, this);
        opt = sliderOption(this, below, QStyle::SC_ScrollBarAddPage, false, belowPressed);
        style()->drawControl(QStyle::CE_ScrollBarAddPage, &opt, &painter, this);
        return;
    }
    // The brush tiles from the widget's origin and not from each rectangle, so the pattern stays
    // still while the thumb moves over it. The thumb's own area is left for paintThumb to fill.
    const QBrush pattern(FPattern);
    painter.fillRect(above, abovePressed ? QBrush(FColors.PageScrollHot()) : pattern);
    painter.fillRect(below, belowPressed ? QBrush(FColors.PageScrollHot()) : pattern);
}

void TCustomOwnerDrawScrollbar::paintButton(QPainter& painter, bool up)
{
    const QRect r = up ? UpButtonRect() : DownButtonRect();
    if (customPaint(painter, up ? pcScrollUp : pcScrollDown, r))
        return;
    const bool pressed = FScrollState & (up ? ssUpPressed : ssDownPressed);
    const bool hot = FScrollState & (up ? ssUpHot : ssDownHot);
    if (themed()) {
        const auto part = up ? QStyle::SC_ScrollBarSubLine : QStyle::SC_ScrollBarAddLine;
        QStyleOptionSlider opt = sliderOption(this, r, part, hot, pressed);
        style()->drawControl(up ? QStyle::CE_ScrollBarSubLine : QStyle::CE_ScrollBarAddLine, &opt, &painter, this);
        return;
    }
    // Classic: a raised button, flat on a flat bar; pressing sinks a flat
    // button and flattens a raised one. A disabled bar's buttons are inactive
    // whatever else: raised, their arrows greyed (the disabled palette).
    const bool enabled = isEnabled();
    const bool sunken = enabled && pressed && FFlat;
    const bool flatLook = enabled && (FFlat || pressed);
    if (flatLook)
        qDrawPlainRect(&painter, r, palette().color(QPalette::Dark), 1, &palette().brush(QPalette::Button));
    else
        qDrawWinButton(&painter, r, palette(), sunken, &palette().brush(QPalette::Button));
    QStyleOption arrow;
    arrow.initFrom(this);
    // The arrow sits three pixels inside the button, so a 16 by 16 button holds a 10 by 10 arrow.
    // On an enabled flat bar, pressing moves it one pixel right and down.
    arrow.rect = r.adjusted(3, 3, -3, -3).translated(sunken ? 1 : 0, sunken ? 1 : 0);
    style()->drawPrimitive(up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

void TCustomOwnerDrawScrollbar::paintUp(QPainter& painter) { paintButton(painter, true); }
void TCustomOwnerDrawScrollbar::paintDown(QPainter& painter) { paintButton(painter, false); }

void TCustomOwnerDrawScrollbar::paintThumb(QPainter& painter)
{
    const QRect r = ThumbRect();
    // The handler is asked before the test for an empty thumb, so it must be ready for an empty
    // rectangle when the track is too short for one.
    if (customPaint(painter, pcThumb, r))
        return;
    if (r.height() <= 0)
        return;
    if (themed()) {
        QStyleOptionSlider opt = sliderOption(this, r, QStyle::SC_ScrollBarSlider, FScrollState & ssThumbHot,
                                              FScrollState & ssThumbDragged);
        style()->drawControl(QStyle::CE_ScrollBarSlider, &opt, &painter, this);
        return;
    }
    // The frames below are drawn without a filling, so the thumb's colour has to be laid down
    // first.
    painter.fillRect(r, FColors.ThumbButton());
    if (FFlat)
        qDrawPlainRect(&painter, r, palette().color(QPalette::Dark), 1);
    else
        qDrawWinPanel(&painter, r, palette(), false);
}
