// The drop-downs' owner-draw scroll bar: its range rules, thumb geometry,
// the drag mapping (also with a thumb that fills the track), the codes it
// reports to a target and the button repeat, driven by this test's own
// timer events.
#include <gtest/gtest.h>

#include <functional>

#include "shell/VXScrollbars.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimerEvent>

#include <cmath>
#include <utility>
#include <vector>

using namespace vxscroll;

namespace {

using Calls = std::vector<std::pair<int, int>>;

// Sends the bar a timer event carrying the id the bar holds for that kind, so a test steps through
// delay and repeat without waiting. sendEvent delivers at once: what the bar does on the tick has
// happened when this returns.
void fireTimer(TCustomOwnerDrawScrollbar& bar, TCustomOwnerDrawScrollbar::TTimerKind kind)
{
    // A failure here leaves this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(bar.TimerRunning(kind));
    QTimerEvent e(bar.TimerId(kind));
    QCoreApplication::sendEvent(&bar, &e);
}

} // namespace

TEST(OwnerDrawScrollbar, RangeRules)
{
    TOwnerDrawScrollbar bar;
    bar.SetMin(0);
    bar.SetMax(100);
    bar.SetPageSize(10);
    // SetMax takes the end of the range while Max() answers the end less the page: 100 - 10 = 90.
    // That is why 95 below comes back as 90.
    EXPECT_EQ(bar.Max(), 90);  // the highest position
    bar.SetPosition(95);
    EXPECT_EQ(bar.Position(), 90);
    bar.SetPosition(-5);
    EXPECT_EQ(bar.Position(), 0);

    bar.SetMax(0);  // not above Min
    // The range keeps at least one unit. The sum is compared because Max() already has the page
    // taken off, so only Max() plus PageSize() gives back the stored end, here 1.
    EXPECT_EQ(bar.Max() + bar.PageSize(), 1);
    bar.SetMax(100);
    bar.SetPageSize(0);
    EXPECT_EQ(bar.PageSize(), 1);
    bar.SetPageSize(500);  // limited to the range
    EXPECT_EQ(bar.PageSize(), 100);
    bar.SetMin(200);  // not below Max
    // The lower end gives way in the same manner: with the end at 100, a Min of 200 becomes 99,
    // one below it, and the range is again one unit long.
    EXPECT_EQ(bar.Min(), 99);
}

TEST(OwnerDrawScrollbar, WidthStaysTheSystemWidth)
{
    TOwnerDrawScrollbar bar;
    const int w = bar.VScrollWidth();
    EXPECT_EQ(bar.width(), w);
    // The requested height is taken but the requested width is not, so a layout cannot stretch the
    // bar sideways.
    bar.setGeometry(0, 0, 3 * w, 300);
    EXPECT_EQ(bar.width(), w);
    EXPECT_EQ(bar.height(), 300);
}

TEST(OwnerDrawScrollbar, GeometryAndThumbHeight)
{
    TOwnerDrawScrollbar bar;
    const int arrow = bar.VArrowHeight();
    struct Case {
        int height, page, max;
    };
    // Heights chosen so the thumb's share lands on .5 in some cases: the
    // rounding goes to the even neighbour.
    const Case cases[] = {{2 * arrow + 100, 10, 100}, {2 * arrow + 105, 10, 100}, {2 * arrow + 115, 10, 100},
                          {2 * arrow + 300, 50, 100}, {2 * arrow + 60, 100, 100}};
    // The range is set before the page, since a page is limited to the range in force when it is
    // set.
    for (const Case& c : cases) {
        bar.resize(bar.width(), c.height);
        bar.SetMax(c.max);
        bar.SetPageSize(c.page);
        const int track = c.height - 2 * arrow;
        EXPECT_EQ(bar.TrackLength(), track);
        // 10 / 100 * 105 comes out as 10.5 in float, a true tie. nearbyint takes it to the even 10
        // in the default rounding mode, where std::round would give 11.
        const float share = float(c.page) / float(c.max) * float(track);
        int k = int(std::nearbyint(share));
        // A small share is lifted to half of VThumbHeight(). If that minimum is longer than the
        // track, the thumb is dropped altogether, hence the 0 expected below.
        k = std::max(k, bar.VThumbHeight() / 2);
        EXPECT_EQ(bar.ThumbHeight(), k > track ? 0 : k) << c.height << " " << c.page;
    }
    // 10.5 rounds to 10, 11.5 to 12.
    bar.resize(bar.width(), 2 * arrow + 105);
    bar.SetPageSize(10);
    // The literal heights hold only where the system's minimum thumb does not lift them, so each
    // check is guarded by that minimum.
    if (bar.VThumbHeight() / 2 <= 10) {
        EXPECT_EQ(bar.ThumbHeight(), 10);
    }
    bar.resize(bar.width(), 2 * arrow + 115);
    if (bar.VThumbHeight() / 2 <= 12) {
        EXPECT_EQ(bar.ThumbHeight(), 12);
    }

    // Too short for both buttons: half each, no track, no thumb.
    bar.resize(bar.width(), arrow);
    EXPECT_EQ(bar.ButtonHeight(), arrow / 2);
    // An odd arrow height leaves a pixel over, for example 17 - 2 * 8 = 1, and that remainder must
    // not count as a track.
    EXPECT_EQ(bar.TrackLength(), 0);
    EXPECT_EQ(bar.ThumbHeight(), 0);
}

TEST(OwnerDrawScrollbar, ThumbFollowsPositionAndDragMapsBack)
{
    TOwnerDrawScrollbar bar;
    const int arrow = bar.VArrowHeight();
    bar.resize(bar.width(), 2 * arrow + 200);
    bar.SetMax(100);
    bar.SetPageSize(20);
    const QRect track = bar.TrackRect();
    // The page is a fifth of the range, so the thumb takes 40 of 200 pixels unless the system
    // minimum is larger. That leaves 160 pixels of travel for the positions 0 to 80, two pixels
    // each.
    const int k = bar.ThumbHeight();
    bar.SetPosition(0);
    EXPECT_EQ(bar.ThumbRect().top(), track.top());
    bar.SetPosition(bar.Max());
    // At the highest position the thumb's lower end meets the track's end, so its centre lies half
    // a thumb above it: 200 - 20 = 180 below the track's top.
    EXPECT_EQ(bar.ThumbCentre(), track.top() + track.height() - k / 2);
    for (int p : {10, 40, 63}) {
        bar.SetPosition(p);
        // Position and pixel must map back exactly, or a press on the thumb with a tiny move would
        // shift the position. For 10 the centre lies 20 + 20 = 40 pixels down, and (40 - 20) / 2
        // gives 10 again.
        EXPECT_EQ(bar.PositionFromY(bar.ThumbCentre()), p);
    }
    // A drag may leave the bar at either end; the mapping then stops at the limits.
    EXPECT_EQ(bar.PositionFromY(-50), 0);
    EXPECT_EQ(bar.PositionFromY(10000), bar.Max());

    // The page fills the range: the thumb fills the track and any y gives Min.
    bar.SetPageSize(100);
    bar.SetMax(100);
    bar.SetPageSize(100);
    // Max() is now 100 - 100 = 0 and the thumb has no travel left, so a mapping that divides by
    // the travel needs its own answer for this case.
    EXPECT_EQ(bar.ThumbHeight(), bar.TrackLength());
    for (int y : {track.top() + track.height() / 2, track.top(), track.top() + track.height()})
        EXPECT_EQ(bar.PositionFromY(y), 0);
}

TEST(OwnerDrawScrollbar, ClicksReportToTargetWithoutMoving)
{
    TOwnerDrawScrollbar bar;
    bar.resize(bar.width(), 300);
    bar.SetMax(100);
    bar.SetPageSize(10);
    bar.SetPosition(40);
    Calls calls;
    bar.NotifyTarget = [&](TCustomOwnerDrawScrollbar*, int code, int pos) { calls.emplace_back(code, pos); };

    const QPoint down = bar.DownButtonRect().center();
    QTest::mousePress(&bar, Qt::LeftButton, {}, down);
    // Both codes come with the press, not with the release. With a target set the bar only
    // reports, so the position sent is the unchanged 40; moving is left to the target.
    EXPECT_EQ(calls, (Calls{{SB_LINEDOWN, 40}, {SB_ENDSCROLL, 40}}));
    EXPECT_EQ(bar.Position(), 40);
    EXPECT_TRUE(bar.ScrollState() & ssDownPressed);
    EXPECT_TRUE(bar.TimerRunning(TCustomOwnerDrawScrollbar::tkDelay));
    // The first step was already reported by the press; this delay stands only before the repeats.
    EXPECT_EQ(bar.TimerInterval(TCustomOwnerDrawScrollbar::tkDelay), 500);
    EXPECT_FALSE(bar.TimerRunning(TCustomOwnerDrawScrollbar::tkRepeat));

    // The delay passes: it stops and the repeat starts at 100 ms.
    calls.clear();
    // The delay's tick only swaps the timers and reports nothing. The next step comes with the
    // first tick of the repeat timer.
    fireTimer(bar, TCustomOwnerDrawScrollbar::tkDelay);
    EXPECT_FALSE(bar.TimerRunning(TCustomOwnerDrawScrollbar::tkDelay));
    EXPECT_TRUE(bar.TimerRunning(TCustomOwnerDrawScrollbar::tkRepeat));
    EXPECT_EQ(bar.TimerInterval(TCustomOwnerDrawScrollbar::tkRepeat), 100);
    EXPECT_TRUE(calls.empty());
    fireTimer(bar, TCustomOwnerDrawScrollbar::tkRepeat);
    fireTimer(bar, TCustomOwnerDrawScrollbar::tkRepeat);
    // Each repeat tick sends the same pair as the press, so two ticks make four entries.
    EXPECT_EQ(calls, (Calls{{SB_LINEDOWN, 40}, {SB_ENDSCROLL, 40}, {SB_LINEDOWN, 40}, {SB_ENDSCROLL, 40}}));

    QTest::mouseRelease(&bar, Qt::LeftButton, {}, down);
    EXPECT_FALSE(bar.TimerRunning(TCustomOwnerDrawScrollbar::tkRepeat));
    // The hot bits and the themes bit are masked out because they may stay set after a release,
    // with the pointer still over the button. What must be gone are the pressed and dragged bits.
    EXPECT_EQ(bar.ScrollState() & ~(ssThemesActive | ssDownHot | ssUpHot | ssThumbHot), 0);

    // Track clicks page; the up button lines up.
    calls.clear();
    // Position 40 lies inside 0 to 90, so there is track on both sides of the thumb to click on.
    // Each click adds one pair, which shows that the release adds nothing.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.TrackBelowRect().center());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.TrackAboveRect().center());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.UpButtonRect().center());
    EXPECT_EQ(calls, (Calls{{SB_PAGEDOWN, 40}, {SB_ENDSCROLL, 40}, {SB_PAGEUP, 40}, {SB_ENDSCROLL, 40},
                            {SB_LINEUP, 40}, {SB_ENDSCROLL, 40}}));
}

TEST(OwnerDrawScrollbar, WithoutTargetItMovesItself)
{
    TOwnerDrawScrollbar bar;
    bar.resize(bar.width(), 300);
    bar.SetMax(100);
    bar.SetPageSize(10);
    bar.SmallChange = 3;
    bar.LargeChange = 25;
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.DownButtonRect().center());
    // Without NotifyTarget the bar applies the step itself: 0 + 3 = 3, then 3 + 25 = 28 for the
    // track, then 28 - 3 = 25. The rectangles are asked for anew before each click because the
    // thumb has moved.
    EXPECT_EQ(bar.Position(), 3);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.TrackBelowRect().center());
    EXPECT_EQ(bar.Position(), 28);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.UpButtonRect().center());
    EXPECT_EQ(bar.Position(), 25);
}

TEST(OwnerDrawScrollbar, DragSendsTrackThenEnd)
{
    TOwnerDrawScrollbar bar;
    bar.resize(bar.width(), 300);
    bar.SetMax(100);
    bar.SetPageSize(10);
    Calls calls;
    bar.NotifyTarget = [&](TCustomOwnerDrawScrollbar*, int code, int pos) { calls.emplace_back(code, pos); };
    const QPoint start = bar.ThumbRect().center();
    QTest::mousePress(&bar, Qt::LeftButton, {}, start);
    // Taking hold of the thumb only starts the drag; unlike a button or the track it reports
    // nothing on the press.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(bar.ScrollState() & ssThumbDragged);
    // A move made by a held button: the event's own button is NoButton while the buttons state
    // says left.
    QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), start.y() + 60), bar.mapToGlobal(QPointF(start.x(), start.y() + 60)),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&bar, &move);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, SB_THUMBTRACK);
    // How far 60 pixels reach depends on the system's arrow height, so only a move away from 0 is
    // checked here, and the position against the reported one below.
    EXPECT_GT(calls[0].second, 0);
    EXPECT_EQ(bar.Position(), calls[0].second);  // set before the target is told
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(start.x(), start.y() + 60));
    ASSERT_EQ(calls.size(), 2u);
    // The release adds the end code alone and does not repeat the last track position.
    EXPECT_EQ(calls[1].first, SB_ENDSCROLL);
    EXPECT_FALSE(bar.ScrollState() & ssThumbDragged);
}

TEST(OwnerDrawScrollbar, HotPartMovesAndPatternFollowsColours)
{
    TOwnerDrawScrollbar bar;
    bar.resize(bar.width(), 300);
    bar.SetMax(100);
    bar.SetPageSize(10);
    QMouseEvent m1(QEvent::MouseMove, QPointF(bar.ThumbRect().center()), bar.mapToGlobal(QPointF(bar.ThumbRect().center())),
                   Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&bar, &m1);
    // The mask keeps the three hot bits, so equality proves that exactly one is set; the later
    // move to the button must clear the thumb's bit as well as set its own.
    EXPECT_EQ(bar.ScrollState() & (ssThumbHot | ssDownHot | ssUpHot), ssThumbHot);
    EXPECT_TRUE(bar.TimerRunning(TCustomOwnerDrawScrollbar::tkHover));
    QMouseEvent m2(QEvent::MouseMove, QPointF(bar.DownButtonRect().center()),
                   bar.mapToGlobal(QPointF(bar.DownButtonRect().center())), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&bar, &m2);
    EXPECT_EQ(bar.ScrollState() & (ssThumbHot | ssDownHot | ssUpHot), ssDownHot);

    bar.Colors()->SetBackground(Qt::red);
    bar.Colors()->SetBackgroundBlend(Qt::blue);
    // The pattern is read again after both colours are set and must show them, not those it was
    // first made with. Pixels with an even x + y take the blend colour and odd ones the
    // background; 7 + 6 = 13 is odd.
    EXPECT_EQ(bar.Pattern().pixelColor(0, 0), QColor(Qt::blue));  // x + y even
    EXPECT_EQ(bar.Pattern().pixelColor(1, 0), QColor(Qt::red));
    EXPECT_EQ(bar.Pattern().pixelColor(7, 6), QColor(Qt::red));
}

// A range or page changed after the position leaves the position as it was;
// the thumb is still drawn inside the track, at the end the position lies
// beyond.
TEST(OwnerDrawScrollbar, ARangeShrunkUnderThePositionKeepsTheThumbInTheTrack)
{
    struct Case {
        const char* what;
        int position;
        std::function<void(TOwnerDrawScrollbar&)> change;
    };
    const Case cases[] = {
        {"the page grows to the whole range", 50, [](TOwnerDrawScrollbar& b) { b.SetPageSize(100); }},
        {"the range shrinks below the position", 80, [](TOwnerDrawScrollbar& b) { b.SetMax(40); }},
    };
    for (const Case& c : cases) {
        TOwnerDrawScrollbar bar;
        bar.resize(bar.width(), 2 * bar.VArrowHeight() + 200);
        bar.SetMax(100);
        bar.SetPageSize(10);
        bar.SetPosition(c.position);
        c.change(bar);
        // The bar does not pull the position in. In the first case Max() falls to 0 under a
        // position of 50, in the second to 40 - 10 = 30 under 80.
        EXPECT_EQ(bar.Position(), c.position) << c.what;
        const QRect track = bar.TrackRect();
        const QRect thumb = bar.ThumbRect();
        ASSERT_FALSE(thumb.isEmpty()) << c.what;
        EXPECT_TRUE(track.contains(thumb)) << c.what;
        EXPECT_EQ(thumb.bottom(), track.bottom()) << c.what;
        // Mapping from the track goes by the new range and not by the position left outside it:
        // the middle gives 30 / 2 = 15 in the second case and 0 in the first.
        EXPECT_EQ(bar.PositionFromY(track.center().y()), bar.Max() > 0 ? bar.Max() / 2 : 0) << c.what;
    }
}

TEST(OwnerDrawScrollbar, TargetThatFreesTheBarEndsTheClick)
{
    // A target that closes the drop-down frees the bar with it, on a button,
    // on the track and at the end of a drag alike.
    for (const char* part : {"down", "track", "thumb"}) {
        // On the heap, because the target deletes it from inside the click.
        auto* bar = new TOwnerDrawScrollbar;
        bar->resize(bar->width(), 200);
        bar->SetMax(100);
        bar->SetPageSize(10);
        bar->show();
        const QPoint at = QString(part) == "down"    ? bar->DownButtonRect().center()
                          : QString(part) == "track" ? bar->TrackBelowRect().center()
                                                     : bar->ThumbRect().center();
        // Becomes null when the bar is destroyed, so the test can ask whether it lives without
        // touching it.
        QPointer<TOwnerDrawScrollbar> alive(bar);
        Calls calls;
        // Deleting the bar also destroys this lambda, which the bar holds in NotifyTarget, so
        // nothing may follow the delete. The bar in turn must not touch its members once this call
        // returns.
        bar->NotifyTarget = [&calls](TCustomOwnerDrawScrollbar* sender, int code, int position) {
            calls.emplace_back(code, position);
            delete sender;
        };
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        // The button and the track report on the press, so the bar is gone by now. The thumb
        // reports only on release and still needs one.
        if (alive)
            QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
        EXPECT_TRUE(alive.isNull()) << part;
        ASSERT_EQ(calls.size(), 1u) << part;  // no second message from a freed bar
        EXPECT_EQ(calls[0].first, QString(part) == "down" ? SB_LINEDOWN : QString(part) == "track" ? SB_PAGEDOWN
                                                                                                   : SB_ENDSCROLL)
            << part;
    }
}
