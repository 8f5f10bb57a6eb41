// The scroll-control base on a real widget: the bar model, scroll requests
// from the Qt bars, scrolling under BeginUpdate, the wheel hook and roll mode.
#include "GridTestSupport.h"

#include "grid/GxCursors.h"
#include "grid/GxFlyoutControl.h"
#include "grid/GxScrollControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>
#include <utility>
#include <algorithm>
#include <limits>
#include <vector>

using gridtest::Send;

namespace {

// A control that scrolls 10 pixels per position and records every scroll.
class RecordingControl : public TGxScrollControl {
public:
    // The kind is 0 for the horizontal bar and 1 for the vertical one. The distances are in pixels
    // and negative when the position grows, since the content then moves up or left.
    struct Scroll { int kind, dx, dy; };
    std::vector<Scroll> scrolls;
    std::vector<int> vertEvents;
    std::vector<bool> wheelScrolls; // true = down

    RecordingControl()
    {
        resize(200, 150);
        // A test that assigns its own OnVerticalScroll replaces this recorder, and vertEvents then
        // stays as it was.
        OnVerticalScroll = [this](TGxScrollControl*, int pos) { vertEvents.push_back(pos); };
    }
    // Old minus new, so going from position 0 to 4 gives (0 - 4) * 10 = -40.
    int GetVertScrollDistance(int oldPos, int newPos) override { return (oldPos - newPos) * 10; }
    // Horizontally one position is one pixel, unlike the ten of the vertical bar: 0 to 25 gives
    // -25.
    int GetHorzScrollDistance(int oldPos, int newPos) override { return oldPos - newPos; }
    // Records the call and then passes it on, so the base class still does its own scrolling and
    // the tests see the control's real behaviour.
    void ScrollClientArea(TGxCustomScrollBar* bar, int dx, int dy) override
    {
        scrolls.push_back({bar->GetKind(), dx, dy});
        TGxScrollControl::ScrollClientArea(bar, dx, dy);
    }

protected:
    // Only records and does not call the base class, so a wheel turn is counted in these tests
    // without this hook moving a bar.
    void MouseWheelScroll(bool down, Qt::KeyboardModifiers, const QPoint&) override { wheelScrolls.push_back(down); }
};

// A recording control inside a shown window, its vertical bar long enough
// to roll: the stage of the roll-mode tests.
struct RollStage {
    // Must be declared before the control. Members are destroyed in reverse order, so the control
    // goes first and leaves its parent's child list; the other way round the window would delete a
    // member it does not own.
    QWidget top;
    RecordingControl control;
    // Kept for the test to check, because gtest's ASSERT macros cannot be used in a constructor.
    bool exposed = false;

    RollStage()
    {
        top.resize(400, 300);
        // Done before the window is shown, so that the control is shown along with it.
        control.setParent(&top);
        control.move(20, 20);
        top.show();
        exposed = QTest::qWaitForWindowExposed(&top);
        control.VertScrollBar()->SetMax(1000);
        control.VertScrollBar()->SetPageSize(5);
    }
};

} // namespace

TEST(ScrollBarModel, MaxClampsAndAutoHideDecidesHiddenOrDisabled)
{
    RecordingControl c;
    c.show();
    TGxScrollBar* v = c.VertScrollBar();
    // A negative Max is stored as 0. The second call repeats the request when the clamped value is
    // already in place.
    v->SetMax(-5);
    v->SetMax(-5);
    EXPECT_EQ(v->GetMax(), 0);
    EXPECT_FALSE(v->GetVisible());
    EXPECT_EQ(c.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // With no range to scroll, AutoHide alone decides the outcome: hidden when it is on, shown but
    // disabled when it is off.
    v->SetAutoHide(false);
    EXPECT_TRUE(v->GetVisible());
    EXPECT_EQ(c.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(v->IsBarEnabled());

    // Page size and parameters never change visibility; Max does.
    v->SetAutoHide(true);
    v->SetMax(50);
    EXPECT_TRUE(v->GetVisible());
    // The page of 80 is larger than the range of 50, yet the bar stays, as only SetMax weighs the
    // two against each other.
    v->SetPageSize(80);
    EXPECT_TRUE(v->GetVisible());
    v->SetParams(0, 10, 5);
    EXPECT_TRUE(v->GetVisible());
    v->SetPageSize(80);
    v->SetMax(70); // the page covers the range: hidden with AutoHide
    EXPECT_FALSE(v->GetVisible());
}

// A scroll handler that fails inside the bar's update leaves the bar as
// usable as before: the Qt bar goes on mirroring the model.
TEST(ScrollBarModel, AScrollHandlerThatFailsLeavesTheBarFollowingTheModel)
{
    RecordingControl c;
    c.show();
    TGxScrollBar* v = c.VertScrollBar();
    v->SetParams(100, 10, 10);
    // std::exchange clears the flag as it reads it, so only the first call throws and the later
    // SetPosition runs through.
    bool fail = true;
    c.OnVerticalScroll = [&](TGxScrollControl*, int) {
        if (std::exchange(fail, false))
            throw std::runtime_error("handler");
    };
    EXPECT_THROW(v->SetPosition(20), std::runtime_error);
    v->SetParams(50, 10, 10);
    v->SetPosition(30);
    // The Qt bar ends at the last position that still shows a full page: 50 - 10 + 1 = 41, with
    // positions 41 to 50 on that page.
    EXPECT_EQ(c.verticalScrollBar()->maximum(), 41);
    EXPECT_EQ(c.verticalScrollBar()->value(), 30);
}

TEST(ScrollBarModel, RequestsClampToTheLastPage)
{
    RecordingControl c;
    c.show();
    TGxScrollBar* v = c.VertScrollBar();
    v->SetMax(100);
    v->SetPageSize(10);
    v->LargeChange = 10;
    // Setting a position directly may go past the last page, which starts at 100 - 10 + 1 = 91.
    // Only the requests below are held to it.
    v->SetPosition(95);
    EXPECT_EQ(v->GetPosition(), 95);
    // From 95 a line down would give 96 and is cut to 91; a page up from 3 would give -7 and is
    // cut to 0. SB_ENDSCROLL moves nothing but still reports.
    struct Case { int start, request, expected; };
    const Case cases[] = {
        {95, SB_LINEDOWN, 91}, {95, SB_BOTTOM, 91}, {50, SB_PAGEUP, 40}, {50, SB_PAGEDOWN, 60},
        {50, SB_TOP, 0}, {3, SB_PAGEUP, 0}, {50, SB_ENDSCROLL, 50}, {0, SB_LINEUP, 0},
    };
    for (const Case& k : cases) {
        v->SetPosition(k.start);
        // Drops what setting the start position reported, so that what is left comes from the
        // request alone.
        c.vertEvents.clear();
        c.ScrollRequest(1, k.request);
        EXPECT_EQ(v->GetPosition(), k.expected) << k.request;
        ASSERT_FALSE(c.vertEvents.empty()) << "every request reports the position";
        EXPECT_EQ(c.vertEvents.back(), k.expected);
        EXPECT_EQ(c.verticalScrollBar()->value(), k.expected) << "the Qt bar mirrors the model";
    }
    // A negative Min does not open up negative positions: -3 still ends at 0.
    v->Min = -10;
    v->SetPosition(-3);
    EXPECT_EQ(v->GetPosition(), 0);
    v->Last();
    EXPECT_EQ(v->GetPosition(), 91);
    v->MoveBy(-11);
    EXPECT_EQ(v->GetPosition(), 80);
}

TEST(ScrollBarModel, PositionsScrollByTheControlsDistanceExceptWhileUpdating)
{
    RecordingControl c;
    c.show();
    TGxScrollBar* v = c.VertScrollBar();
    v->SetMax(100);
    v->SetPageSize(10);
    c.scrolls.clear();
    v->SetPosition(4);
    ASSERT_EQ(c.scrolls.size(), 1u);
    EXPECT_EQ(c.scrolls[0].dy, -40);
    v->SetPosition(4); // unchanged: still asked, with distance 0
    ASSERT_EQ(c.scrolls.size(), 2u);
    EXPECT_EQ(c.scrolls[1].dy, 0);

    // Positions set between BeginUpdate and EndUpdate are stored but never scrolled, not even at
    // the end. PrevPosition is the value before the last call, 20, and not the 4 from before the
    // update.
    v->BeginUpdate();
    v->SetPosition(20);
    v->SetPosition(30);
    v->EndUpdate();
    EXPECT_EQ(c.scrolls.size(), 2u);
    EXPECT_EQ(v->GetPosition(), 30);
    EXPECT_EQ(v->PrevPosition, 20);

    c.HorzScrollBar()->SetMax(300);
    c.HorzScrollBar()->SetPageSize(100);
    c.HorzScrollBar()->SetPosition(25);
    ASSERT_EQ(c.scrolls.size(), 3u);
    EXPECT_EQ(c.scrolls[2].kind, 0);
    EXPECT_EQ(c.scrolls[2].dx, -25);
}

TEST(ScrollBarModel, LineAndPageStepsNeedARange)
{
    RecordingControl c;
    c.show();
    TGxScrollBar* v = c.VertScrollBar();
    v->LineDown();
    v->PageDown();
    EXPECT_TRUE(c.vertEvents.empty()) << "nothing is sent with Max 0";
    v->SetMax(20);
    v->SetPageSize(5);
    c.vertEvents.clear();
    v->LineUp();
    EXPECT_TRUE(c.vertEvents.empty()) << "line up at 0 sends nothing";
    v->LineDown();
    EXPECT_EQ(v->GetPosition(), 1);
    // A page step moves by LargeChange and not by the page size of 5, so 1 becomes 2.
    v->PageDown();
    EXPECT_EQ(v->GetPosition(), 2); // LargeChange 1 at creation
}

TEST(ScrollControl, UserActionsOnTheQtBarBecomeRequests)
{
    RecordingControl c;
    c.show();
    TGxScrollBar* v = c.VertScrollBar();
    v->SetMax(100);
    v->SetPageSize(10);
    // Differs from the page size of 10 to show whose step counts: the page action goes from 1 to 1
    // + 7 = 8, although the Qt bar's own pageStep is 10.
    v->LargeChange = 7;
    QScrollBar* q = c.verticalScrollBar();
    EXPECT_EQ(q->maximum(), 91);
    EXPECT_EQ(q->pageStep(), 10);
    q->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(v->GetPosition(), 1);
    q->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(v->GetPosition(), 8);
    q->setSliderPosition(50); // the thumb dragged
    EXPECT_EQ(v->GetPosition(), 50);
    q->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(v->GetPosition(), 91);
    EXPECT_EQ(q->value(), 91);
    EXPECT_EQ(c.scrolls.back().dy, -(91 - 50) * 10);
}

TEST(ScrollControl, LettingGoOfABarSendsTheLastScrollEvent)
{
    RecordingControl c;
    TGxScrollBar* v = c.VertScrollBar();
    // The range is set before showing, because AutoHide would otherwise keep the bar hidden and
    // the mouse events below need a visible one.
    v->SetMax(100);
    v->SetPageSize(10);
    c.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
    QScrollBar* q = c.verticalScrollBar();
    ASSERT_TRUE(q->isVisible());

    // The thumb dragged and let go: the move, then the thumb's place and the end.
    q->setSliderDown(true);
    q->setSliderPosition(40);
    ASSERT_EQ(c.vertEvents, std::vector<int>({40}));
    q->setSliderDown(false);
    // The first 40 is the drag itself; letting go adds one report for the thumb's place and one
    // for the end of the scroll.
    EXPECT_EQ(c.vertEvents, std::vector<int>({40, 40, 40}));

    // A held arrow button: its steps, then one end as the mouse lets go.
    c.vertEvents.clear();
    const QPoint downArrow(q->width() / 2, q->height() - 3);
    QTest::mousePress(q, Qt::LeftButton, {}, downArrow);
    ASSERT_EQ(c.vertEvents, std::vector<int>({41}));
    QTest::mouseRelease(q, Qt::LeftButton, {}, downArrow);
    EXPECT_EQ(c.vertEvents, std::vector<int>({41, 41}));

    // A click that did nothing to the bar sends nothing.
    c.vertEvents.clear();
    QTest::mouseRelease(q, Qt::LeftButton, {}, downArrow);
    EXPECT_TRUE(c.vertEvents.empty());
}

TEST(ScrollControl, WheelIsHandledOnlyWhenEnabledOtherwiseTheEventsDecide)
{
    RecordingControl c;
    c.show();
    // Sends a turn to the viewport, where real wheel events arrive. A delta of 120 is one notch,
    // and a negative one turns down.
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(10, 10), QPointF(c.viewport()->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(c.viewport(), &e);
    };
    wheel(-120);
    wheel(240);
    // One entry for each notch: one down for -120 and two up for 240.
    ASSERT_EQ(c.wheelScrolls.size(), 3u);
    EXPECT_TRUE(c.wheelScrolls[0]);
    EXPECT_FALSE(c.wheelScrolls[1]);
    wheel(60); // half a notch waits for the rest
    EXPECT_EQ(c.wheelScrolls.size(), 3u);
    wheel(60);
    EXPECT_EQ(c.wheelScrolls.size(), 4u);

    c.MouseWheelEnabled = false;
    int downs = 0;
    c.OnMouseWheelDown = [&](TGxScrollControl*, Qt::KeyboardModifiers, const QPoint&, bool& handled) {
        ++downs;
        // With the wheel disabled, a turn scrolls only if the handler sets this to true. The first
        // turn down gets false, the second true, and the turn up has no handler, so the count goes
        // from 4 to 5.
        handled = downs > 1;
    };
    wheel(-120);
    wheel(-120);
    wheel(120); // no handler: not handled
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(c.wheelScrolls.size(), 5u);

    // The largest turns an event can carry scroll their way a bounded
    // number of steps, and the next turn is a turn of its own.
    c.MouseWheelEnabled = true;
    // The smallest int cannot be negated without overflow, and either extreme is worth millions of
    // notches, hence the upper bound checked below.
    for (const int extreme : {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(extreme);
        const bool down = extreme < 0;
        c.wheelScrolls.clear();
        wheel(extreme);
        wheel(down ? -120 : 120);
        EXPECT_GT(c.wheelScrolls.size(), 1u);
        EXPECT_LE(c.wheelScrolls.size(), 1000u);
        EXPECT_EQ(std::count(c.wheelScrolls.begin(), c.wheelScrolls.end(), !down), 0);
        // Whatever was left over, a turn the other way scrolls that way.
        c.wheelScrolls.clear();
        // Two notches, because a part of a notch left from the extreme turn may use up some of the
        // first one.
        wheel(down ? 120 : -120);
        wheel(down ? 120 : -120);
        EXPECT_GE(std::count(c.wheelScrolls.begin(), c.wheelScrolls.end(), !down), 1);
    }
}

TEST(RollShadow, SitsAroundThePointWithTheMarkerShape)
{
    QWidget top;
    top.resize(400, 400);
    top.show();
    TRollShadow shadow(&top);
    shadow.ShowAt(top.mapToGlobal(QPoint(100, 200)));
    // The marker's dot lies at (7, 11) within its 32 x 32 square, so showing it at (100, 200) puts
    // the corner at (93, 189).
    EXPECT_EQ(shadow.ScreenBounds(), QRect(top.mapToGlobal(QPoint(93, 189)), QSize(32, 32)));
    EXPECT_EQ(shadow.Origin, top.mapToGlobal(QPoint(100, 200)));
    const QRegion shape = TRollShadow::Shape();
    EXPECT_TRUE(shape.contains(QPoint(7, 11)));  // the dot, on the origin
    EXPECT_TRUE(shape.contains(QPoint(7, 3)));   // the up arrow
    EXPECT_TRUE(shape.contains(QPoint(6, 18)));  // the down arrow
    EXPECT_FALSE(shape.contains(QPoint(20, 11)));
    EXPECT_FALSE(shape.contains(QPoint(1, 11))); // beside the dot
    EXPECT_EQ(shadow.mask(), shape);
}

TEST(ScrollControl, RollModeDeadZoneCursorsSpeedAndEnd)
{
    RollStage stage;
    QWidget& top = stage.top;
    RecordingControl& c = stage.control;
    TGxScrollBar* v = c.VertScrollBar();
    QWidget* vp = c.viewport();
    const QPoint origin(60, 50);
    Send(vp, QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, origin);
    // Only the lowest bit tells whether a roll is running, so the tests mask out the rest.
    EXPECT_EQ(c.RollState & 1, 1);
    EXPECT_EQ(c.RollCursorId(), crRoll);
    ASSERT_TRUE(c.RollShadow());
    EXPECT_TRUE(c.RollShadow()->isVisible());
    EXPECT_EQ(c.RollShadow()->parentWidget(), &top);
    EXPECT_EQ(c.RollShadow()->ScreenBounds().topLeft(), vp->mapToGlobal(origin) - QPoint(7, 11));
    EXPECT_TRUE(c.RollTimer()->isActive());

    // The dead zone reaches 5 pixels either way from the origin; the sixth starts a direction, 1
    // for up and 2 for down. The last case returns to the origin and must clear it again.
    struct Case { int dy, cursor, direction; };
    const Case cases[] = {{5, crRoll, 0}, {-5, crRoll, 0}, {6, crRollDown, 2}, {-6, crRollUp, 1}, {0, crRoll, 0}};
    for (const Case& k : cases) {
        Send(vp, QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, origin + QPoint(0, k.dy));
        EXPECT_EQ(c.RollCursorId(), k.cursor) << k.dy;
        EXPECT_EQ(c.RollDirection, k.direction) << k.dy;
    }
    // Inside the dead zone the timer runs but nothing scrolls.
    QSignalSpy ticks(c.RollTimer(), &QTimer::timeout);
    // Waits for real timer ticks; without them an unmoved position would prove nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 10000));
    EXPECT_EQ(v->GetPosition(), 0);

    Send(vp, QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, origin + QPoint(0, 40));
    QCursor::setPos(vp->mapToGlobal(origin + QPoint(0, 40)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return v->GetPosition() > 0; }, 10000));
    // Some platforms do not let a program move the pointer, so the speeds are checked only if it
    // really arrived. The timer's interval shrinks with distance: 60 ms at 40 pixels, 1 ms at 150.
    if (QCursor::pos() == vp->mapToGlobal(origin + QPoint(0, 40))) {
        EXPECT_EQ(c.RollTimer()->interval(), 60);
        QCursor::setPos(vp->mapToGlobal(origin + QPoint(0, 150)));
        (void)QTest::qWaitFor([&] { return c.RollTimer()->interval() == 1; }, 10000);
        // Repeats the awaited condition so that a timeout reports the actual interval.
        EXPECT_EQ(c.RollTimer()->interval(), 1);
    }

    // The left button's release ends a roll that the middle button began.
    Send(vp, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, origin);
    EXPECT_EQ(c.RollState & 1, 0);
    EXPECT_FALSE(c.RollTimer()->isActive());
    // The marker is hidden but still exists after the roll, so it can be asked here.
    EXPECT_FALSE(c.RollShadow()->isVisible());
    EXPECT_EQ(c.RollCursorId(), 0);

    c.RollEnabled = false;
    Send(vp, QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, origin);
    EXPECT_EQ(c.RollState & 1, 0);
}

// Once hidden or disabled the control no longer gets the button release that
// ends a roll, so the roll ends there instead of scrolling on by itself.
TEST(ScrollControl, RollModeEndsWhenTheControlIsHiddenOrDisabled)
{
    for (const bool hide : {true, false}) {
        RollStage stage;
        ASSERT_TRUE(stage.exposed);
        RecordingControl& c = stage.control;
        QWidget* vp = c.viewport();
        QTest::mousePress(vp, Qt::MiddleButton, Qt::NoModifier, QPoint(60, 50));
        // 70 pixels below the origin, well outside the dead zone, so a roll that did not end would
        // go on scrolling.
        QTest::mouseMove(vp, QPoint(60, 120));
        // Makes sure a roll is running first; otherwise the checks after hiding or disabling would
        // pass without testing anything.
        ASSERT_EQ(c.RollState & 1, 1);
        ASSERT_TRUE(c.RollTimer()->isActive());

        if (hide)
            c.hide();
        else
            c.setEnabled(false);
        EXPECT_EQ(c.RollState & 1, 0) << (hide ? "hidden" : "disabled");
        EXPECT_FALSE(c.RollTimer()->isActive());
        EXPECT_FALSE(c.RollShadow()->isVisible());
        EXPECT_EQ(c.RollCursorId(), 0);
        // Read only now, since the roll may have scrolled before it was ended.
        const int pos = c.VertScrollBar()->GetPosition();
        QApplication::processEvents();
        EXPECT_EQ(c.VertScrollBar()->GetPosition(), pos) << "nothing scrolls after the roll ended";
    }
}
