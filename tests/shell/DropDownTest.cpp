// The drop-down window: where it opens within a screen's available area,
// its loop's closing rules (keys, clicks outside, a quit of the
// application), a second roll-down while open, the grabber's resizing and
// the layout without a grabber and its sides in either reading order.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/DropDownWnd.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs f inside the drop-down's loop, once the loop is running.
void inLoop(std::function<void()> f) { QTimer::singleShot(0, qApp, std::move(f)); }

struct Owner {
    QWidget window;
    QLineEdit* edit;
    Owner()
    {
        window.setGeometry(100, 100, 300, 200);
        edit = new QLineEdit(&window);
        edit->setGeometry(10, 10, 200, 23);
        window.show();
        edit->setFocus();
    }
};

struct RecordingDropDown : TDropDownWnd {
    using TDropDownWnd::TDropDownWnd;
    QList<bool> rollUps;
    int inits = 0;
    void DoRollDownInit() override
    {
        ++inits;
        TDropDownWnd::DoRollDownInit();
    }
    void DoRollUp(bool selected) override
    {
        rollUps << selected;
        TDropDownWnd::DoRollUp(selected);
    }
};

} // namespace

TEST(DropDownWnd, PlacementStaysInTheAvailableArea)
{
    struct Case {
        const char* what;
        QPoint p;  // the anchor's bottom-left corner
        int anchorHeight;
        QSize size;
        QRect area;
        QRect expected;
        bool up;
    };
    const QRect screen(0, 0, 1024, 768);
    const QRect underPanel(0, 30, 1024, 738);   // a panel on top
    const QRect rightScreen(1024, 0, 800, 600);  // the second of two side by side
    const Case cases[] = {
        {"fits exactly below", {10, 568}, 23, {300, 200}, screen, {10, 568, 300, 200}, false},
        {"room above", {10, 700}, 23, {300, 200}, screen, {10, 477, 300, 200}, true},
        {"more room above: shrinks to it", {10, 423}, 23, {300, 500}, QRect(0, 0, 1024, 523), {10, 0, 300, 400}, true},
        {"more room below: shrinks to it", {10, 300}, 23, {300, 700}, screen, {10, 300, 300, 468}, false},
        {"a panel limits the room above", {10, 300}, 23, {300, 700}, underPanel, {10, 300, 300, 468}, false},
        {"above, not under the panel", {10, 620}, 23, {300, 600}, underPanel, {10, 30, 300, 567}, true},
        {"second screen: its own bottom", {1100, 500}, 23, {300, 200}, rightScreen, {1100, 277, 300, 200}, true},
        {"kept inside sideways", {1700, 100}, 23, {300, 200}, rightScreen, {1524, 100, 300, 200}, false},
    };
    for (const Case& c : cases) {
        bool up = !c.up;
        EXPECT_EQ(TDropDownWnd::Placement(c.p, c.anchorHeight, c.size, c.area, up), c.expected) << c.what;
        EXPECT_EQ(up, c.up) << c.what;
    }
}

TEST(DropDownWnd, KeysCloseWithOrWithoutAChoice)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    drop.SetDropDownCount(8);
    int secondReturned = 0;
    inLoop([&] {
        EXPECT_TRUE(drop.DropState() & dsDropped);
        EXPECT_TRUE(drop.isVisible());
        EXPECT_EQ(drop.height(), 2 + 17 * 8);
        EXPECT_EQ(drop.geometry().top(), owner.edit->mapToGlobal(QPoint(0, owner.edit->height())).y());
        // A second roll-down while open returns at once.
        drop.RollDown(owner.edit, nullptr);
        ++secondReturned;
        // A letter goes on to the focused edit and keeps the list open.
        QTest::keyClick(owner.edit, Qt::Key_X);
        EXPECT_TRUE(drop.DropState() & dsDropped);
        QTest::keyClick(owner.edit, Qt::Key_Escape);
    });
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(secondReturned, 1);
    EXPECT_EQ(owner.edit->text(), "x");
    EXPECT_EQ(drop.rollUps, QList<bool>{false});
    EXPECT_FALSE(drop.DropState() & dsDropped);
    EXPECT_FALSE(drop.isVisible());
    EXPECT_EQ(drop.inits, 1);

    inLoop([&] { QTest::keyClick(owner.edit, Qt::Key_Return); });
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(drop.rollUps, (QList<bool>{false, true}));

    // A refusing handler keeps it closed.
    drop.OnRollDown = [](TDropDownWnd*, bool& allow) { allow = false; };
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(drop.inits, 2);
}

// A handler that fails while the drop-down opens closes it without a choice,
// whatever it throws, and the caller goes on.
TEST(DropDownWnd, AFailingOpeningClosesWithoutAChoice)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    drop.OnRollDownInit = [](TDropDownWnd*) { throw 42; };
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(drop.rollUps, QList<bool>{false});
    EXPECT_FALSE(drop.DropState() & (dsDropped | dsSized));
    EXPECT_FALSE(drop.isVisible());
    // It opens again once the handler works.
    drop.OnRollDownInit = nullptr;
    inLoop([&] { QTest::keyClick(owner.edit, Qt::Key_Return); });
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(drop.rollUps, (QList<bool>{false, true}));
}

TEST(DropDownWnd, ClickOutsideClosesAndIsNotDispatched)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    struct Counter : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };
    auto* inside = new Counter;
    inside->setParent(&drop);
    inside->setGeometry(5, 5, 50, 50);
    auto* outside = new Counter;
    outside->setParent(&owner.window);
    outside->setGeometry(250, 10, 40, 40);
    outside->show();
    inside->show();
    inLoop([&] {
        QTest::mouseClick(inside, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_TRUE(drop.DropState() & dsDropped);
        QTest::mouseClick(outside, Qt::LeftButton, {}, QPoint(10, 10));
    });
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(inside->presses, 1);
    EXPECT_EQ(outside->presses, 0);
    EXPECT_EQ(drop.rollUps, QList<bool>{false});
}

TEST(DropDownWnd, QuitEndsTheLoopAndReachesTheApplication)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    bool rolledDownReturned = false;
    // The application's own loop runs; the drop-down opens in it, and a
    // quit arrives while the drop-down's loop runs.
    QTimer::singleShot(0, qApp, [&] {
        inLoop([] { QCoreApplication::quit(); });
        drop.RollDown(owner.edit, nullptr);
        rolledDownReturned = true;
    });
    // A safety net, not a timing check. It ends with the test: left armed it
    // would end whatever loop runs ten seconds later (a dialog of a later test).
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    QObject::connect(&safetyNet, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    safetyNet.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(rolledDownReturned);
    EXPECT_EQ(drop.rollUps, QList<bool>{false});
    EXPECT_FALSE(drop.isVisible());
}

TEST(DropDownWnd, GrabberResizesAndLayoutWithoutIt)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    drop.SetDropDownCount(8);
    drop.SetOptions(drop.Options() | poSizeable);
    QRect before, after;
    inLoop([&] {
        before = drop.geometry();
        TSizeGrabber* g = drop.Grabber();
        EXPECT_TRUE(g->isVisible());
        EXPECT_EQ(g->geometry().bottom(), drop.height() - 2);  // in the bottom corner
        const QPoint start(g->width() / 2, g->height() / 2);
        QTest::mousePress(g, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 30)), g->mapToGlobal(QPointF(start + QPoint(40, 30))),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(g, &move);
        QTest::mouseRelease(g, Qt::LeftButton, {}, start + QPoint(40, 30));
        after = drop.geometry();
        QTest::keyClick(owner.edit, Qt::Key_Escape);
    });
    drop.RollDown(owner.edit, nullptr);
    EXPECT_EQ(after, QRect(before.topLeft(), before.size() + QSize(40, 30)));

    // Without the grabber the bar takes the whole height less the frame.
    drop.SetOptions(drop.Options() & ~poSizeable);
    inLoop([&] {
        EXPECT_EQ(drop.Grabber()->height(), 0);
        EXPECT_EQ(drop.ScrollBar()->height(), drop.height() - 2);
        QTest::keyClick(owner.edit, Qt::Key_Escape);
    });
    drop.RollDown(owner.edit, nullptr);
}

TEST(DropDownWnd, BarAndGripChangeSidesWithTheReadingOrderSetLater)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    drop.SetDropDownCount(8);
    drop.SetOptions(drop.Options() | poSizeable);
    ASSERT_FALSE(drop.DropState() & dsRightToLeft);
    for (Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        drop.setLayoutDirection(direction);
        const bool rtl = direction == Qt::RightToLeft;
        inLoop([&] {
            EXPECT_EQ(bool(drop.DropState() & dsRightToLeft), rtl);
            const QRect bar = drop.ScrollBar()->geometry();
            const QRect grip = drop.Grabber()->geometry();
            if (rtl) {
                EXPECT_EQ(bar.left(), TDropDownWnd::kBorder) << "the bar at the left edge";
            } else {
                EXPECT_EQ(bar.right(), drop.width() - 2);
            }
            EXPECT_EQ(grip.left(), bar.left()) << "the grip below the bar";
            EXPECT_EQ(grip.bottom(), drop.height() - 2);
            QTest::keyClick(owner.edit, Qt::Key_Escape);
        });
        drop.RollDown(owner.edit, nullptr);
    }
}

// On a real screen: the open drop-down lies under the edit and leaves the
// keyboard and the activation with the edit's window; another program taking
// the activation closes it without a choice.
TEST(DropDownWnd, OnTheScreenItTakesNoFocusAndClosesWhenTheProgramLosesTheActivation)
{
    if (!qmtest::inXSession())
        return;
    if (!qmtest::haveProgram(QStringLiteral("xmessage")))
        GTEST_SKIP() << "needs xmessage (x11-utils, scripts/setup installs it)";
    Owner owner;
    owner.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner.window));
    RecordingDropDown drop(&owner.window);
    drop.SetDropDownCount(8);
    QProcess other;
    inLoop([&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&drop));
        const QPoint edge = owner.edit->mapToGlobal(QPoint(0, owner.edit->height()));
        // The frame drawn in the text colour is on the screen there once the
        // slide has ended.
        const QColor frame = drop.palette().color(QPalette::WindowText);
        QImage shown;
        const auto framed = [&] {
            shown = drop.screen()->grabWindow(0, edge.x(), edge.y(), drop.width(), drop.height()).toImage();
            return shown.pixelColor(0, drop.height() / 2) == frame
                && shown.pixelColor(drop.width() / 2, drop.height() - 1) == frame;
        };
        EXPECT_TRUE(QTest::qWaitFor(framed, 10000));
        EXPECT_EQ(drop.geometry().topLeft(), edge);
        EXPECT_EQ(shown.pixelColor(0, drop.height() / 2), frame);
        EXPECT_EQ(shown.pixelColor(drop.width() / 2, drop.height() - 1), frame);
        EXPECT_TRUE(owner.window.isActiveWindow());
        EXPECT_TRUE(owner.edit->hasFocus());
        QTest::keyClick(owner.edit, Qt::Key_A);
        EXPECT_TRUE(drop.DropState() & dsDropped);
        other.start(QStringLiteral("xmessage"), {"-center", "another program"});
    });
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    QObject::connect(&safetyNet, &QTimer::timeout, [&drop] { drop.RollUp(true); });
    safetyNet.start(20000);
    drop.RollDown(owner.edit, nullptr);
    other.kill();
    other.waitForFinished(5000);
    EXPECT_EQ(owner.edit->text(), "a");
    EXPECT_EQ(drop.rollUps, QList<bool>{false});
    EXPECT_FALSE(drop.isVisible());
}

// Asked to, the slide follows the desktop's own switch for animated combo
// boxes; not asked, it slides whenever it is animated.
TEST(DropDownWnd, SlidesOpenOnlyWhereTheDesktopAnimatesComboBoxes)
{
    Owner owner;
    RecordingDropDown drop(&owner.window);
    drop.SetDropDownCount(8);
    drop.AnimationSpeed = 60000;  // still sliding when the loop first looks
    const bool general = QApplication::isEffectEnabled(Qt::UI_General);
    const bool combo = QApplication::isEffectEnabled(Qt::UI_AnimateCombo);
    const struct {
        const char* what;
        TPopupOptions options;
        bool desktop;
        bool slides;
    } cases[] = {
        {"the desktop animates", poAnimated | poRespectSysAnimationFlag, true, true},
        {"the desktop does not", poAnimated | poRespectSysAnimationFlag, false, false},
        {"the desktop not asked", poAnimated, false, true},
        {"not animated", poRespectSysAnimationFlag, true, false},
    };
    for (const auto& c : cases) {
        QApplication::setEffectEnabled(Qt::UI_General, c.desktop);
        QApplication::setEffectEnabled(Qt::UI_AnimateCombo, c.desktop);
        drop.SetOptions(poEnabled | c.options);
        bool partlyHidden = false;
        inLoop([&] {
            partlyHidden = !drop.mask().isEmpty();
            QTest::keyClick(owner.edit, Qt::Key_Escape);
        });
        drop.RollDown(owner.edit, nullptr);
        EXPECT_EQ(partlyHidden, c.slides) << c.what;
        EXPECT_TRUE(drop.mask().isEmpty()) << c.what;
    }
    QApplication::setEffectEnabled(Qt::UI_General, general);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, combo);
}
