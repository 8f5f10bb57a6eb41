// Mouse, keyboard and incremental search, driven by events sent to a shown
// (offscreen) text tree.
#include "TreeTestSupport.h"

#include "tree/DTDragManager.h"
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreesCursors.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

using treetest::BuildOutline;
using treetest::CheckInvariants;

using treetest::InputFixture;

// Drives a text tree with synthesized Qt events, and in places with QTest input, then checks the
// selection, focus, scroll offsets, timers and state flags that result. Tests built on
// InputFixture describe their nodes by an outline string, where a leading blank makes a child, and
// address them through f.n in outline order. Options are set before the events, because they
// decide how a press or key is taken. Offsets start at zero and turn negative as the view moves
// right or down, while scroll bar values are positive. States such as tsDrawSelPending exist
// between a press and its release, so the order of press, moveTo and release matters.
TEST(TreeMouse, ClickOnAnEmptyTreeTakesNoFocus)
{
    TDataStringTree tree;
    tree.resize(200, 100);
    tree.show();
    QApplication::processEvents();
    tree.clearFocus();
    const QPoint p(20, 10);
    QMouseEvent press(QEvent::MouseButtonPress, p, tree.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &press);
    EXPECT_FALSE(tree.hasFocus());
}

TEST(TreeMouse, ClicksSelectExpandAndCheck)
{
    // The steps share one fixture and build on each other: the label click selects and focuses a,
    // and both toggle clicks must leave that selection as it is for the click into empty space
    // that follows.
    InputFixture f("a\n a1\n a2\nb\nc");
    f.click(f.n[0], ofsLabel);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    EXPECT_TRUE(f.tree.hasFocus());
    f.click(f.n[0], ofsToggleButton);
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    f.click(f.n[0], ofsToggleButton);
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    // Empty space below the rows keeps a single selection and clears a multiple one.
    f.clickAt(QPoint(100, 180));
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    // The same click is repeated with multiple selection on. SetSelected puts a into the selection
    // whatever the option change did to it, so the empty result can come from the click alone.
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.SetSelected(f.n[0], true);
    f.clickAt(QPoint(100, 180));
    EXPECT_TRUE(f.selected().empty());
}

TEST(TreeMouse, ACheckBoxWithSeveralNodesSelectedSetsTheSelectionToTheBoxsNextState)
{
    // A click on a box, or Space on the focused node, with two or more nodes
    // selected gives every selected node, disabled ones aside, the next state
    // of that box; the box's own node changes only when it is selected.
    enum Input { Click, Space };
    // The field selected names nodes by caption, so "ab" means f.n[0] and f.n[1]. The fields
    // before and after go by position instead, one character for each of the four nodes, and node
    // is an index into f.n.
    struct Step {
        const char* what;
        Input input;
        int node;
        const char* selected;  // the selection before the step
        const char* before;    // one letter per node: u unchecked, x checked, d checked and disabled
        const char* after;
    };
    // In the disabled case a, b and c are selected, the states are "udxu" and the click goes to d.
    // The next state of d is checked, so a becomes checked, b is disabled and stays, c is checked
    // already, and d keeps its own state because it is not selected: "xdxu".
    const Step steps[] = {
        {"a box outside the selection", Click, 2, "ab", "uuuu", "xxuu"},
        {"a box inside the selection", Click, 0, "ab", "xxuu", "uuuu"},
        {"a disabled node keeps its state", Click, 3, "abc", "udxu", "xdxu"},
        {"space on a focused node outside the selection", Space, 3, "ab", "uuuu", "xxuu"},
        {"a single selected node leaves the others alone", Click, 2, "a", "uuuu", "uuxu"},
        {"space with a single selected node", Space, 1, "a", "uuuu", "uxuu"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        InputFixture f("a\nb\nc\nd");
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        // The setter takes the complete option set. Adding the flag to the current options keeps
        // the defaults; passing the flag alone would switch the others off.
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        for (size_t i = 0; i < f.n.size(); ++i) {
            f.tree.SetCheckType(f.n[i], ctCheckBox);
            // The state is written into the node's field after its check type has been set. Of the
            // letters in the table, x and d are looked for and whatever else stands there counts
            // as unchecked.
            f.n[i]->CheckState = step.before[i] == 'x' ? csCheckedNormal
                               : step.before[i] == 'd' ? csCheckedDisabled : csUncheckedNormal;
        }
        // Starting from an empty selection makes the letters of the step the complete selection,
        // which matters because the outcome depends on whether one node or more are selected.
        f.tree.ClearSelection();
        for (const char* name = step.selected; *name; ++name)
            f.tree.AddToSelection(f.n[size_t(*name - 'a')]);
        if (step.input == Space)
            f.tree.SetFocusedNode(f.n[size_t(step.node)]);
        // The focus has been moved after the selection was built, so the count is checked again
        // here. If focusing had changed it, the step would test another rule than its name says.
        ASSERT_EQ(f.tree.SelectedCount(), std::strlen(step.selected));
        if (step.input == Click)
            f.click(f.n[size_t(step.node)], ofsCheckBox, Qt::NoModifier, Qt::LeftButton, 4);
        else
            f.key(Qt::Key_Space, Qt::NoModifier, " ");
        // The states are turned back into the letters of the table, so a failing case prints two
        // short strings that can be compared node by node.
        std::string after;
        for (PDataNode node : f.n)
            after += node->CheckState == csCheckedNormal ? 'x' : node->CheckState == csCheckedDisabled ? 'd' : 'u';
        EXPECT_EQ(after, step.after);
        // Changing check states through the selection must not change the selection itself,
        // neither when the clicked box lies outside it nor when Space is pressed on a focused node
        // outside it.
        EXPECT_EQ(f.tree.SelectedCount(), std::strlen(step.selected));
    }
}

TEST(TreeMouse, CtrlAndShiftClicksWithTheSiblingConstraint)
{
    // The nodes are a = 0, a1 = 1, a2 = 2, b = 3 and c = 4. The top-level siblings are therefore
    // 0, 3 and 4, which is the range the Shift click has to produce.
    InputFixture f("a\n a1\n a2\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toSiblingSelectConstraint});
    // With a open, its children are visible rows between a and c. Their absence from the range is
    // then due to the sibling constraint and not to their being hidden.
    f.tree.FullExpand();
    f.click(f.n[0], ofsLabel);
    f.click(f.n[4], ofsLabel, Qt::ShiftModifier);
    // a1 and a2 lie between but are not siblings of the anchor.
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[0], f.n[3], f.n[4]}));
    // The Ctrl click toggles b out of the selection and leaves the rest. The plain click after it
    // replaces the selection with a1, although a1 is on another level than the nodes selected
    // before.
    f.click(f.n[3], ofsLabel, Qt::ControlModifier);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[0], f.n[4]}));
    f.click(f.n[1], ofsLabel);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[1]});
}

TEST(TreeKeys, NavigationTable)
{
    // This is one long walk in which the starting point of a key is the row and the expansion left
    // by the key before it. Inserting or removing a key in the middle changes the meaning of the
    // checks that follow.
    InputFixture f("a\n a1\n a2\nb\nc");
    f.key(Qt::Key_Down);  // nothing focused: the first row
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Right);  // expands
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Right);  // to the first child
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_Down);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    f.key(Qt::Key_Left);  // a leaf: to its parent
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Left);  // collapses
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    // The Left key has just collapsed a, so the visible rows are a, b and c. End therefore goes to
    // index 4 and Home back to index 0, without stopping at the hidden children.
    f.key(Qt::Key_End);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[4]);
    f.key(Qt::Key_Home);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    f.key(Qt::Key_Plus, Qt::KeypadModifier | Qt::ShiftModifier, "+");  // expands only without modifiers
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Plus, Qt::KeypadModifier, "+");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Minus, Qt::KeypadModifier, "-");
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Asterisk, Qt::KeypadModifier, "*");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    // "/" and "*" of the main keyboard (Shift+8 gives "*") act as the keypad keys.
    f.key(Qt::Key_Slash, Qt::NoModifier, "/");
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Asterisk, Qt::ShiftModifier, "*");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
}

TEST(TreeKeys, LosingTheFocusStopsTheAutoExpandAndHeaderTimers)
{
    InputFixture f("a\n a1\nb");
    f.tree.setFocus();
    // The timer is started directly, without a drag, and with a delay long enough that it is still
    // running when the asserts below look at it.
    f.tree.DragManager()->StartExpandTimer(1000);
    f.tree.Header().Columns().AddColumn().SetWidth(100);
    // The header needs hoVisible to be on screen and hoHotTrack to react to the pointer. The
    // pending events are processed next, before its widget is asked for and its coordinates are
    // mapped.
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible, hoHotTrack});
    QApplication::processEvents();
    // The pointer over a header column starts its hover timer.
    QWidget* header = f.tree.Header().Widget();
    ASSERT_NE(header, nullptr);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 5), header->mapToGlobal(QPointF(20, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header, &move);
    // Both timers must be seen running before the focus goes. Otherwise the two checks at the end
    // would also pass if the timers had not been started in the first place.
    ASSERT_TRUE(f.tree.Header().HeaderTimerActive());
    ASSERT_TRUE(f.tree.DragManager()->ExpandTimerActive());
    // The event is sent straight to the tree, so the test needs no second widget to take the focus
    // and does not depend on the window system's activation.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&f.tree, &out);
    EXPECT_FALSE(f.tree.DragManager()->ExpandTimerActive());
    EXPECT_FALSE(f.tree.Header().HeaderTimerActive());
}

// A ghosted tree with nothing selected looks the same with and without the
// focus, except for the focused row's mark: tabbing into it repaints that row,
// and the mark is then drawn.
TEST(TreeKeys, TabbingIntoAGhostedTreeWithNothingSelectedRepaintsTheFocusedRow)
{
    // The window must be declared before the fixture. Locals are destroyed in reverse order, so
    // the fixture's tree, which is made a child of the window below, goes first and leaves the
    // window's child list. The other way round the window would delete a tree that was not
    // allocated with new.
    QWidget window;
    auto* before = new QLineEdit(&window);
    InputFixture f("a\nb\nc");
    f.tree.setParent(&window);
    f.tree.move(0, 40);
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toGhostedIfUnfocused});
    window.resize(320, 260);
    window.show();
    window.activateWindow();
    f.tree.SetFocusedNode(f.n[1]);
    // Focusing a row may bring a selection with it, so the selection is cleared afterwards. What
    // differs between the two pictures of the row can then not be a selection.
    f.tree.ClearSelection();
    before->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return before->hasFocus(); }));
    const QRect row = f.tree.GetDisplayRect(f.n[1], NoColumn, false);
    // The picture of the row is taken while the line edit holds the focus, as the reference for
    // the comparison at the end.
    const QImage unfocused = f.tree.viewport()->grab(row).toImage();
    treetest::PaintCatcher catcher;
    // The filter is installed after the grab, because grabbing a widget makes it paint and that
    // paint would be recorded as well. What the catcher holds afterwards comes from the change of
    // focus.
    f.tree.viewport()->installEventFilter(&catcher);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.tree.hasFocus(); }));
    // The repaint arrives through the event loop, not during the key press, hence the wait. The
    // centre of the row stands for the whole row.
    EXPECT_TRUE(QTest::qWaitFor([&] { return catcher.painted.contains(row.center()); }))
        << "the focused row was not repainted";
    EXPECT_EQ(f.tree.SelectedCount(), 0u);
    EXPECT_NE(f.tree.viewport()->grab(row).toImage(), unfocused) << "the focused row shows no focus mark";
}

TEST(TreeKeys, ShiftRangesAndSelectAll)
{
    InputFixture f("a\nb\nc\nd");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    // The click makes b the anchor. Two steps down with Shift carry the focus to d, so the range
    // runs from 1 to 3, and the later step up takes the focus to c and drops d.
    f.click(f.n[1], ofsLabel);
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[1], f.n[2], f.n[3]}));
    // Back toward the anchor: the range shrinks by the node left.
    f.key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[1], f.n[2]}));
    // The focus stands on c, so a plain Down moves to d and collapses the range to that one row.
    f.key(Qt::Key_Down);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[3]});
    f.key(Qt::Key_A, Qt::ControlModifier, "a");
    EXPECT_EQ(f.tree.SelectedCount(), 4u);
    // All four rows are selected by Ctrl+A, so the first inversion empties the selection and the
    // second one fills it again.
    f.tree.InvertSelection(false);
    EXPECT_EQ(f.tree.SelectedCount(), 0u);
    f.tree.InvertSelection(false);
    EXPECT_EQ(f.tree.SelectedCount(), 4u);
    // Single-select: select-all does nothing.
    f.tree.TreeOptions().SetSelectionOptions({});
    f.tree.SelectAll(false);
    EXPECT_EQ(f.tree.SelectedCount(), 0u);
}

namespace {
// The rows from one index to another, both included, in tree order.
std::vector<PDataNode> Rows(const InputFixture& f, int from, int to)
{
    // The anchor may lie below the focus. Rows(f, 39, 0) is turned into the range from 0 to 39 and
    // yields 40 nodes, in tree order as before.
    if (from > to)
        std::swap(from, to);
    // The end iterator points one past the last row wanted, hence the added one: from 5 to 7 gives
    // three nodes. Both indexes must lie within f.n, since nothing here checks them.
    return std::vector<PDataNode>(f.n.begin() + from, f.n.begin() + to + 1);
}

// Turns the nodes into their captions, so that a failed comparison prints readable row names
// instead of pointer values.
QString RowsText(InputFixture& f, const std::vector<PDataNode>& rows)
{
    QStringList names;
    for (PDataNode node : rows)
        names << f.names.value(node);
    return names.join(' ');
}
} // namespace

// Each key moves the focus; the selection is then the rows from the anchor
// to the focus with Shift, and the focused row alone without it, also where
// the key finds nowhere to go.
TEST(TreeKeys, TheSelectionFollowsEachKeyFromTheAnchor)
{
    constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
    // One key press with what must hold after it. A negative focused value means that the target
    // row is not fixed, as for the page keys, whose step depends on the height of the view; then
    // it is checked that the focus moved at all.
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int focused;
        int anchor;  // the selection runs from here to the focused row
    };
    // In the first case row 5 is clicked. Shift+End selects 5 to 39, Shift+Up shortens that to 5
    // to 38, Shift+Home swings across the anchor to 0 to 5, and Shift+Down leaves 1 to 5. The
    // plain Down then goes to row 2 and selects it alone, which also makes it the new anchor.
    struct Case {
        const char* name;
        int clicked;
        std::vector<Step> steps;
    };
    // 40 rows of 18 pixels under a viewport of less than 200: a page is about ten rows.
    const std::vector<Case> cases = {
        {"End and Home with Shift, across the anchor",
         5,
         {{Qt::Key_End, shift, 39, 5},
          {Qt::Key_Up, shift, 38, 5},
          {Qt::Key_Home, shift, 0, 5},
          {Qt::Key_Down, shift, 1, 5},
          {Qt::Key_Down, none, 2, 2}}},
        {"Page Down with Shift grows the range, Page Up with Shift shrinks it",
         0,
         {{Qt::Key_PageDown, shift, -1, 0}, {Qt::Key_PageDown, shift, -1, 0}, {Qt::Key_PageUp, shift, -1, 0},
          {Qt::Key_Home, shift, 0, 0}}},
        {"a plain key where it cannot move leaves the focused row alone",
         3,
         {{Qt::Key_End, shift, 39, 3}, {Qt::Key_Down, none, 39, 39}, {Qt::Key_Home, shift, 0, 39},
          {Qt::Key_Left, none, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString outline;
        // The forty rows are all top-level, so a node's Index, which counts among siblings, is
        // also its position in f.n. The conversion of the focused node below relies on that.
        for (int i = 0; i < 40; ++i)
            outline += QString("r%1\n").arg(i);
        InputFixture f(outline);
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        f.click(f.n[size_t(c.clicked)], ofsLabel);
        int previous = c.clicked;
        for (const Step& step : c.steps) {
            f.key(step.key, step.modifiers);
            ASSERT_NE(f.tree.FocusedNode(), nullptr);
            const int focused = int(f.tree.FocusedNode()->Index);
            if (step.focused >= 0)
                EXPECT_EQ(focused, step.focused);
            else
                EXPECT_NE(focused, previous) << "a page key that moved nowhere";
            // The expected range is built from the row that really got the focus. The page keys
            // thus have their selection checked exactly, although the table does not name the row
            // they reach.
            EXPECT_EQ(RowsText(f, f.selected()), RowsText(f, Rows(f, step.anchor, focused)));
            previous = focused;
        }
    }
}

// A click beside the rows clears the selection and keeps the focus where it
// was: Shift+End then selects from that row, not the last row alone.
TEST(TreeKeys, ARangeAfterTheSelectionWasClearedStartsAtTheFocusedRow)
{
    // Nine rows of 18 pixels take 162 pixels. The resize below leaves room under the last one,
    // which the click beside the rows needs.
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.resize(300, 260);
    QApplication::processEvents();
    f.click(f.n[0], ofsLabel);
    const QRect last = f.tree.GetDisplayRect(f.n[8], NoColumn, false);
    // The click goes ten pixels below the last row. If that point lay outside the viewport the
    // test would not be clicking on empty space, so it stops here.
    ASSERT_LT(last.bottom() + 10, f.tree.viewport()->height());
    f.clickAt(QPoint(20, last.bottom() + 10));
    ASSERT_EQ(f.tree.SelectedCount(), 0u);
    // The cleared selection and the kept focus are the starting state this test is about. If
    // either did not hold, the range made by Shift+End would prove nothing.
    ASSERT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(RowsText(f, f.selected()), RowsText(f, Rows(f, 0, 8)));
    // The anchor stayed on the first row: the range shrinks from the end.
    f.key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(RowsText(f, f.selected()), RowsText(f, Rows(f, 0, 7)));
}

TEST(TreeSearch, LettersFindCycleAndMiss)
{
    // The indexes are Apple = 0, Banana = 1, Berry = 2, Cherry = 3 and Blossom = 4. Blossom is a
    // child of Cherry, which stays collapsed, so a search over visible nodes has two names with b.
    InputFixture f("Apple\nBanana\nBerry\nCherry\n Blossom");
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(f.tree.FocusedNode(), nullptr);  // isNone: keys are ignored
    EXPECT_FALSE(f.tree.SearchTimerActive());
    f.tree.SetIncrementalSearch(isVisibleOnly);
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_B, Qt::NoModifier, "b");  // the same letter: the next one
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    // Berry is the last visible match, so the third b wraps round to Banana.
    f.key(Qt::Key_B, Qt::NoModifier, "b");  // Blossom is under a collapsed node
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_Z, Qt::NoModifier, "z");  // a miss keeps focus and selection
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[1]});
    // No start node and no match: the search returns.
    f.tree.SetIncrementalSearch(isAll);
    // Starting over means that the search does not begin at the focused node. With a letter that
    // no caption begins with it has to run through the tree once, stop, and leave the focus where
    // it was.
    f.tree.SetIncrementalSearchStart(ssAlwaysStartOver);
    f.key(Qt::Key_Q, Qt::NoModifier, "q");
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_Escape);
}

TEST(TreeWheel, ScrollsByLinesOfRows)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    const QPoint p(20, 20);
    // An angle delta of -120 is one notch of a common mouse wheel, turned toward the user, which
    // scrolls the content up.
    QWheelEvent wheel(p, f.tree.viewport()->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.tree.viewport(), &wheel);
    // One notch moves by the system's number of lines times the row height of 18, for example 3 *
    // 18 = 54 pixels. If less than that is hidden below the view, the smaller amount is what it
    // can scroll, hence the minimum. The offset is the negative of the distance.
    EXPECT_EQ(f.tree.OffsetY(), -std::min(QApplication::wheelScrollLines() * 18, f.tree.RangeY() - f.tree.viewport()->height()));
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

TEST(TreeScroll, DoSetOffsetXYClampsAndReportsNoChange)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    int scrolls = 0;
    f.tree.OnScroll = [&](TBaseDataTree*, int, int) { ++scrolls; };
    // The lowest offset is the height of the view minus the height of the content and so is
    // negative here. With a view of 190 and a content of 270 pixels it would be -80.
    const int lowest = f.tree.viewport()->height() - f.tree.RangeY();
    EXPECT_TRUE(f.tree.DoSetOffsetXY(0, -100000));
    EXPECT_EQ(f.tree.OffsetY(), lowest);
    EXPECT_EQ(scrolls, 1);
    // The return value tells whether the offset changed. The second call asks for the same
    // impossible position, is clamped to the offset the tree already has, and must return false
    // without firing OnScroll.
    EXPECT_FALSE(f.tree.DoSetOffsetXY(0, -100000));
    EXPECT_FALSE(f.tree.DoSetOffsetXY(50, lowest)) << "nothing to scroll sideways";
    EXPECT_EQ(scrolls, 1);
}

TEST(TreeScroll, DoSetOffsetXYUpdatesWhatItsOptionsAskAndLeavesTheRowsToAToggle)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\np\n p1\n p2\n p3\n p4\n p5\nq\nr\ns\nt\nu");
    // A control on the rows moves with them whenever the rows are scrolled.
    QWidget marker(f.tree.viewport());
    // The marker is a child widget of the viewport. Its position shows whether the client area was
    // really scrolled, which the offset alone cannot tell.
    const QPoint home(5, 100);
    marker.setGeometry(QRect(home, QSize(4, 4)));
    marker.show();
    QScrollBar* bar = f.tree.verticalScrollBar();
    // The offset changes for each set of options. The options decide separately whether the rows
    // on screen move and whether the scroll bar takes the new value, and the table checks the two
    // effects apart from each other.
    struct Case {
        TScrollUpdateOptions options;
        bool rowsMove;
        bool barFollows;
    } cases[] = {
        {kAllScrollUpdateOptions, true, true},
        {{suoUpdateNCArea}, false, true},
        {{suoScrollClientArea}, true, false},
    };
    for (const Case& c : cases) {
        f.tree.DoSetOffsetXY(0, 0);
        marker.move(home);
        // The reset uses the default options and has to bring the bar back as well. Without that,
        // a value left by the case before could pass for the result of this one.
        ASSERT_EQ(bar->value(), 0);
        // One row height down. The marker has to move from y = 100 to y = 82 where the rows are
        // scrolled, and the bar goes to 18 where it follows.
        EXPECT_TRUE(f.tree.DoSetOffsetXY(0, -18, c.options));
        EXPECT_EQ(marker.pos(), c.rowsMove ? home - QPoint(0, 18) : home) << int(c.options.bits());
        EXPECT_EQ(bar->value(), c.barFollows ? 18 : 0) << int(c.options.bits());
    }

    // Opening "p" scrolls its children into view; the toggle repaints the
    // rows itself, so they are not moved on the way.
    f.tree.DoSetOffsetXY(0, 0);
    marker.move(home);
    f.tree.TreeOptions().SetAutoOptions({toAutoScrollOnExpand});
    f.tree.ToggleNode(f.n[8]);
    // Node 8 is p. Its row starts at 8 * 18 = 144 pixels and its five children reach down to 252,
    // past a view of less than 200 pixels, so opening it has to scroll. Without a scroll the
    // unmoved marker would prove nothing.
    ASSERT_LT(f.tree.OffsetY(), 0);
    EXPECT_EQ(marker.pos(), home);
    EXPECT_EQ(bar->value(), -f.tree.OffsetY());
}

TEST(TreeScroll, APointerRestingNearTheBorderDoesNotScroll)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll});
    // Without a delay a scroll that was wrongly started would show as soon as the events are
    // processed below.
    f.tree.SetAutoScrollDelay(0);
    const QPoint nearBottom(50, f.tree.viewport()->height() - 3);
    // The pointer is three pixels above the bottom edge with no button held. There is then nothing
    // to scroll for, so no direction is reported and no timer is started.
    f.moveTo(nearBottom, Qt::NoButton);
    EXPECT_EQ(f.tree.DetermineScrollDirections(nearBottom.x(), nearBottom.y()), 0);
    EXPECT_FALSE(f.tree.ScrollTimerActive());
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsScrollPending, tsScrolling}));
    QApplication::processEvents();
    EXPECT_EQ(f.tree.OffsetY(), 0);
}

TEST(TreeScroll, ARubberBandNearTheBorderStartsTheScrollTimer)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll});
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    const int bottom = f.tree.viewport()->height() - 3;
    // A rubber band near the edge: the directions are there at once, the timer waits AutoScrollDelay.
    f.press(QPoint(250, 30));
    // The press lands to the right of the captions, where a band can start. This first move goes
    // far enough to turn the pending band into a running one, still well away from the edges.
    f.moveTo(QPoint(240, 60));
    ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting));
    f.moveTo(QPoint(240, bottom));
    EXPECT_EQ(f.tree.DetermineScrollDirections(240, bottom), sdDown);
    EXPECT_TRUE(f.tree.TreeStates().contains(tsScrollPending));
    EXPECT_TRUE(f.tree.ScrollTimerActive());
    // Moving back inside before the delay has passed must call off both the pending state and its
    // timer. Otherwise the tree would begin to scroll with the pointer in the middle of the view.
    f.moveTo(QPoint(240, 60));
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsScrollPending, tsScrolling}));
    EXPECT_FALSE(f.tree.ScrollTimerActive());
    f.release(QPoint(240, 60));
}

// Outside the client area a band scrolls the faster the farther the pointer
// is: each step is the line increment times the distance to the edge it
// left, sideways as much as up and down.
TEST(TreeScroll, ABandOutsideTheClientAreaStepsByTheDistanceInEveryDirection)
{
    QString outline;
    for (int i = 0; i < 80; ++i)
        outline += QStringLiteral("n%1\n").arg(i);
    InputFixture f(outline);
    // The wide column gives the tree something to scroll sideways; the eighty rows do the same for
    // up and down.
    f.tree.Header().Columns().AddColumn().SetWidth(4000);
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll});
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    // The two increments differ, so a step computed with the increment of the wrong axis gives a
    // wrong number: 7 pixels outside mean 21 up or down, but 35 sideways.
    f.tree.ScrollBarOptions().SetVerticalIncrement(3);
    f.tree.ScrollBarOptions().SetHorizontalIncrement(5);
    f.tree.UpdateScrollBars(true);
    const int width = f.tree.viewport()->width();
    const int height = f.tree.viewport()->height();
    struct Case {
        const char* side;
        QPoint pointer;  // client coordinates, 7 px outside one edge
        QPoint expectedStep;
    };
    // The last pixel inside is at width - 1, so width - 1 + 7 is seven pixels outside. A pointer
    // to the right or below asks for content further on and lowers the offset, giving -35 or -21;
    // to the left or above the step is positive.
    const Case cases[] = {
        {"right", {width - 1 + 7, 90}, {-5 * 7, 0}},
        {"left", {-7, 90}, {5 * 7, 0}},
        {"below", {150, height - 1 + 7}, {0, -3 * 7}},
        {"above", {150, -7}, {0, 3 * 7}},
    };
    for (const Case& c : cases) {
        // Away from every edge, so each case may step its own way.
        f.tree.DoSetOffsetXY(-1000, -400);
        const QPoint start(200, 90);
        f.press(start);
        // The band has to be running before the pointer leaves the view, so it is first dragged a
        // short way inside.
        f.moveTo(start + QPoint(-20, 20));
        ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting)) << c.side;
        f.moveTo(c.pointer);
        // DoTimerScroll takes no position as an argument, so the real pointer has to stand where
        // the sent move event said. Where a platform does not let a program place it, the test is
        // skipped instead of failing.
        QCursor::setPos(f.tree.viewport()->mapToGlobal(c.pointer));
        if (f.tree.viewport()->mapFromGlobal(QCursor::pos()) != c.pointer)
            GTEST_SKIP() << "the pointer cannot be placed on this platform";
        // The offset is read just before the step, so a scroll made by the move event itself does
        // not count. Calling the timer function directly gives exactly one step, independent of
        // timing.
        const QPoint before(f.tree.OffsetX(), f.tree.OffsetY());
        f.tree.DoTimerScroll();
        EXPECT_EQ(QPoint(f.tree.OffsetX(), f.tree.OffsetY()) - before, c.expectedStep) << c.side;
        // The cases share one tree. Releasing the button ends the band, so that the next press can
        // start a new one.
        f.release(c.pointer);
    }
}

TEST(TreeScroll, ADragRestingNearTheBottomScrollsAfterTheDelayWithoutMoreEvents)
{
    QString outline;
    for (int i = 0; i < 60; ++i)
        outline += QStringLiteral("n%1\n").arg(i);
    InputFixture f(outline);
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    // Accepting the drag at every position keeps the drop target out of the question; what is
    // tested is the scrolling alone.
    f.tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                           Qt::DropAction&, bool& accept) { accept = true; };
    f.tree.SetAutoScrollDelay(200);
    QMimeData data;
    data.setText("x");
    const QPoint nearBottom(50, f.tree.viewport()->height() - 3);
    // The drag enters in the middle of the view and then moves near the bottom, so the delay
    // begins to count with the move.
    QDragEnterEvent enter(QPoint(50, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    QDragMoveEvent move(nearBottom, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &move);
    EXPECT_EQ(f.tree.OffsetY(), 0) << "the delay has not passed yet";
    // The pointer rests: no further drag event comes, the tree scrolls on its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.OffsetY() < 0; }, 5000));
    // Leaving ends the scrolling.
    QDragLeaveEvent leave;
    QApplication::sendEvent(f.tree.viewport(), &leave);
    EXPECT_FALSE(f.tree.ScrollTimerActive());
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsScrollPending, tsScrolling}));
    // After the leave event the offset must stay where it is. The events are processed once more
    // to give a timer that was still running the chance to show itself.
    const int offset = f.tree.OffsetY();
    QApplication::processEvents();
    EXPECT_EQ(f.tree.OffsetY(), offset);
}

TEST(TreeScroll, AHorizontalScrollLeavesFixedColumnsInPlace)
{
    InputFixture f("a\nb\nc");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    // Column 0 is the narrow fixed one and column 1 is wide enough that the content does not fit
    // the view, which makes the sideways scrolling below possible.
    for (int width : {80, 600})
        columns.AddColumn().SetWidth(width);
    for (int i : {0, 1}) {
        // The two colour flags are taken away so that the columns show the colours given to them
        // below, which the pixel checks depend on.
        TDTColumnOptions options = columns[i].Options() - TDTColumnOptions{coParentColor, coStyleColor};
        if (i == 0)
            options += coFixed;
        columns[i].SetOptions(options);
    }
    // Colours are written with red in the lowest byte: 0x0000FF is the value that compares equal
    // to Qt::red in the checks below.
    columns[0].SetColor(0x0000FF);  // red
    columns[1].SetColor(0xFF0000);  // blue
    // The fixed column is an empty red strip; the rows' text lives in the other one.
    f.tree.Header().SetMainColumn(1);
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType, QString& text) {
        text = column == 1 ? f.names.value(node) : QString();
    };
    f.tree.UpdateScrollBars(true);
    QApplication::processEvents();
    QScreen* screen = f.tree.screen();
    const QPoint origin = f.tree.viewport()->mapTo(&f.tree, QPoint(0, 0));
    // What the window shows: the backing store, where a scroll moves pixels.
    const auto shown = [&] {
        // The screen is read instead of grabbing the widget, because a grab paints the contents
        // anew and would hide pixels that a scroll had moved wrongly. The repaints still waiting
        // are let through first.
        QApplication::processEvents();
        return screen->grabWindow(f.tree.winId(), origin.x(), origin.y(), f.tree.viewport()->width(),
                                  f.tree.viewport()->height()).toImage();
    };
    // Checked once before scrolling, so that a failure after a step is known to come from the
    // scroll and not from the colours or the capture.
    ASSERT_EQ(shown().pixelColor(60, 5), QColor(Qt::red));
    for (int step = 0; step < 4; ++step) {
        // Four steps of 15 pixels add up to the offset of -60 checked at the end. Small steps give
        // the moved content four chances to smear into the fixed strip.
        f.tree.SetOffsetX(f.tree.OffsetX() - 15);
        const QImage image = shown();
        int wrong = 0;
        // The scan covers x from 0 to 77 on one line of the first row and so stops two pixels
        // short of the right edge of the 80 pixel column.
        for (int x = 0; x < 78; ++x)
            wrong += image.pixelColor(x, 5) != QColor(Qt::red);
        EXPECT_EQ(wrong, 0) << "after step " << step;
    }
    EXPECT_EQ(f.tree.OffsetX(), -60);
}

TEST(TreeScroll, MiddleClickStartsWheelPanningAndAnyClickEndsIt)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toWheelPanning});
    const QPoint p(60, 60);
    // The middle button goes down and up at the same point. A drag in between would make it a
    // panning that belongs to the held button; without one the scrolling stays on after the
    // release.
    f.press(p, Qt::NoModifier, Qt::MiddleButton);
    f.release(p, Qt::NoModifier, Qt::MiddleButton);
    // A click without a drag: wheel scrolling goes on until the next click.
    EXPECT_TRUE(f.tree.TreeStates().contains(tsWheelScrolling));
    ASSERT_NE(f.tree.PanningWindow(), nullptr);
    EXPECT_TRUE(f.tree.PanningWindow()->isVisible());
    EXPECT_EQ(f.tree.PanningWindow()->size(), QSize(32, 32));
    EXPECT_TRUE(f.tree.ScrollTimerActive());
    // Below the dead zone the view pans down on the timer.
    EXPECT_EQ(f.tree.DetermineScrollDirections(p.x(), p.y() + 20), sdDown);
    // This click lands on the caption of a, where it would otherwise select. That the selection
    // stays empty afterwards shows that the press was used up for ending the panning.
    f.press(f.pointOf(f.n[0], ofsLabel), Qt::NoModifier, Qt::LeftButton);
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsWheelPanning, tsWheelScrolling}));
    EXPECT_EQ(f.tree.PanningWindow(), nullptr);
    EXPECT_TRUE(f.selected().empty()) << "the ending click does nothing else";
}

TEST(TreeMouse, DecisionTable)
{
    // The fields before and after hold indexes into f.n. The first entry of before also gets the
    // focus and with it serves as the start of a Shift range; after is listed in tree order,
    // because the vectors are compared entry by entry.
    struct Case {
        const char* what;
        TDTSelectionOptions options;
        std::vector<int> before;
        int clicked;
        Qt::KeyboardModifiers mods;
        Qt::MouseButton button;
        std::vector<int> after;
        bool bandPending;
    };
    // For Ctrl+Shift the focus is on d and the click goes to b: the range from 3 up to 1 gives {1,
    // 2, 3}. In the right-click rows no popup menu handler is set, and a click on one of two
    // selected nodes leaves that node selected alone.
    const Case cases[] = {
        {"plain click on a selected node", {toMultiSelect}, {0, 1}, 1, Qt::NoModifier, Qt::LeftButton, {1}, false},
        {"Ctrl+click adds", {toMultiSelect}, {0}, 2, Qt::ControlModifier, Qt::LeftButton, {0, 2}, false},
        {"Ctrl+click removes", {toMultiSelect}, {0, 2}, 2, Qt::ControlModifier, Qt::LeftButton, {0}, false},
        {"Shift+click ranges from the anchor", {toMultiSelect}, {0}, 2, Qt::ShiftModifier, Qt::LeftButton, {0, 1, 2}, false},
        {"Ctrl+Shift+click adds a range", {toMultiSelect}, {3}, 1, Qt::ControlModifier | Qt::ShiftModifier, Qt::LeftButton, {1, 2, 3}, false},
        {"Alt+click on a caption starts a band", {toMultiSelect}, {0}, 2, Qt::AltModifier, Qt::LeftButton, {2}, true},
        {"single select replaces", {}, {0}, 2, Qt::NoModifier, Qt::LeftButton, {2}, false},
        {"right click on the selection keeps it", {toMultiSelect, toRightClickSelect}, {0, 1}, 1, Qt::NoModifier, Qt::RightButton, {1}, false},
        {"right click elsewhere selects that node", {toMultiSelect, toRightClickSelect}, {0, 1}, 3, Qt::NoModifier, Qt::RightButton, {3}, false},
    };
    for (const Case& c : cases) {
        InputFixture f("a\nb\nc\nd");
        f.tree.TreeOptions().SetSelectionOptions(c.options);
        for (int i : c.before)
            f.tree.AddToSelection(f.n[size_t(i)]);
        if (!c.before.empty()) {
            // After the focus has been placed, the selection is emptied and built again, so that
            // it consists of the listed nodes whatever the move of the focus did to it.
            f.tree.SetFocusedNode(f.n[size_t(c.before.front())]);
            f.tree.ClearSelection();
            for (int i : c.before)
                f.tree.AddToSelection(f.n[size_t(i)]);
        }
        const QPoint p = f.pointOf(f.n[size_t(c.clicked)], ofsLabel, 4);
        f.press(p, c.mods, c.button);
        // The pending band can be seen only while the button is down, so this is checked between
        // the press and the release; the selection is checked after both.
        EXPECT_EQ(f.tree.TreeStates().contains(tsDrawSelPending), c.bandPending) << c.what;
        f.release(p, c.mods, c.button);
        std::vector<PDataNode> expected;
        for (int i : c.after)
            expected.push_back(f.n[size_t(i)]);
        EXPECT_EQ(f.selected(), expected) << c.what;
    }
}

TEST(TreeMouse, RightClickOnASelectedNodeWithAMenuKeepsTheSelectionAndShowsIt)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toRightClickSelect});
    QMenu menu;
    menu.addAction("Open");
    std::vector<PDataNode> asked;
    // The handler hands out the menu for a top-level node, or where no node was hit. Node b is
    // top-level, so the first question already yields the menu, although askParent is set as well.
    f.tree.OnGetPopupMenu = [&](TBaseDataTree*, PDataNode node, TColumnIndex, QPoint, bool& askParent, QMenu*& popup) {
        asked.push_back(node);
        askParent = true;
        if (!node || node->Parent == f.tree.RootNode())
            popup = &menu;
    };
    f.tree.AddToSelection(f.n[0]);
    f.tree.AddToSelection(f.n[1]);
    const QPoint p = f.pointOf(f.n[1], ofsLabel, 4);
    f.press(p, Qt::NoModifier, Qt::RightButton);
    f.release(p, Qt::NoModifier, Qt::RightButton);
    // Both nodes must survive the press and the release, because the menu that follows is meant
    // for the whole selection.
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[0], f.n[1]}));
    // Mouse events sent by hand bring no context menu event with them, so it is sent separately,
    // here after the release.
    QContextMenuEvent context(QContextMenuEvent::Mouse, p, f.tree.viewport()->mapToGlobal(p));
    QApplication::sendEvent(f.tree.viewport(), &context);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(f.tree.TreeStates().contains(tsPopupMenuShown));
    // An open popup takes the mouse and keyboard input of the application, so it is closed before
    // the test ends.
    menu.hide();
}

TEST(TreeMouse, EveryRightClickShowsItsMenuWhenTheMenuComesWithThePress)
{
    // Here the desktop asks for the menu as the right button goes down; the
    // release then goes to the open menu, never to the tree. Each click
    // still shows the menu, not every other one.
    InputFixture f("a\nb\nc");
    // The menu is a local object handed to the tree by pointer, so the tree shows this one object
    // at each click and the test can ask it whether it is visible.
    QMenu menu;
    menu.addAction("Open");
    f.tree.OnGetPopupMenu = [&](TBaseDataTree*, PDataNode, TColumnIndex, QPoint, bool&, QMenu*& popup) { popup = &menu; };
    const QPoint p = f.pointOf(f.n[1], ofsLabel, 4);
    // Three rounds are needed because a state left over from one press would show up first in the
    // second click, as a menu that does not come.
    for (int click = 0; click < 3; ++click) {
        f.press(p, Qt::NoModifier, Qt::RightButton);
        QContextMenuEvent context(QContextMenuEvent::Mouse, p, f.tree.viewport()->mapToGlobal(p));
        QApplication::sendEvent(f.tree.viewport(), &context);
        EXPECT_TRUE(menu.isVisible()) << click;
        menu.hide();
    }
    // Where the menu comes after the release, a release followed by its menu shows one menu.
    f.press(p, Qt::NoModifier, Qt::RightButton);
    f.release(p, Qt::NoModifier, Qt::RightButton);
    QContextMenuEvent context(QContextMenuEvent::Mouse, p, f.tree.viewport()->mapToGlobal(p));
    QApplication::sendEvent(f.tree.viewport(), &context);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

TEST(TreeMouse, AMenuEndsADragThatHadNotStartedYet)
{
    // The left button is down on a row (a drag would start with the next
    // moves) when a menu comes: the menu takes the release, and a drag must
    // not start later from a pointer moving with no button held.
    for (const auto type : {TBaseDataTree::dtOLE, TBaseDataTree::dtInProcess}) {
        InputFixture f("a\nb\nc");
        // In automatic mode a press on a row is enough to make a drag pending, so the handler has
        // no part in starting it.
        f.tree.SetDragMode(TBaseDataTree::dmAutomatic);
        f.tree.SetDragType(type);
        const QPoint p = f.pointOf(f.n[1], ofsLabel, 4);
        f.press(p);
        // Which of the two states is set depends on the drag type of the round, so both are asked
        // for together. The check makes sure that there is a pending drag for the menu to end.
        ASSERT_TRUE(f.tree.TreeStates().containsAny({tsOLEDragPending, tsInProcessDragPending})) << type;
        QContextMenuEvent context(QContextMenuEvent::Mouse, p, f.tree.viewport()->mapToGlobal(p));
        QApplication::sendEvent(f.tree.viewport(), &context);
        EXPECT_FALSE(f.tree.TreeStates().containsAny({tsOLEDragPending, tsInProcessDragPending})) << type;
    }
}

TEST(TreeMouse, HotTrackingFollowsLabelsAndChecks)
{
    InputFixture f("a\nb");
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toHotTrack});
    // Collects the old and the new node of each hot change, so the test can check both the number
    // of changes and their direction.
    std::vector<std::pair<PDataNode, PDataNode>> changes;
    f.tree.OnHotChange = [&](TBaseDataTree*, PDataNode oldNode, PDataNode newNode) { changes.emplace_back(oldNode, newNode); };
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 3), Qt::NoButton);
    EXPECT_EQ(f.tree.HotNode(), f.n[1]);
    // This point lies near the right edge, behind the short captions, so no node is hot there. The
    // two changes are from none to b and from b back to none.
    f.moveTo(QPoint(f.tree.viewport()->width() - 3, 5), Qt::NoButton);
    EXPECT_EQ(f.tree.HotNode(), nullptr);
    EXPECT_EQ(changes.size(), 2u);

    // From a label onto the same node's check box and back: still that
    // node, so no hot change.
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    f.tree.SetCheckType(f.n[1], ctCheckBox);
    // The pointer last stood beside the captions, so no node is hot when the list is cleared. The
    // three moves that follow may add one entry, from none to b.
    changes.clear();
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 3), Qt::NoButton);
    f.moveTo(f.pointOf(f.n[1], ofsCheckBox, 3), Qt::NoButton);
    EXPECT_EQ(f.tree.HotNode(), f.n[1]);
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 3), Qt::NoButton);
    EXPECT_EQ(changes, (std::vector<std::pair<PDataNode, PDataNode>>{{nullptr, f.n[1]}}));
}

TEST(TreeMouse, HotTrackingGoesOnWhilePanningAndStopsForAHiddenPointer)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toWheelPanning});
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toHotTrack});
    // Collects the nodes that become hot. Only the new node of a change is kept, since the old one
    // follows from the entry before.
    std::vector<PDataNode> hot;
    f.tree.OnHotChange = [&](TBaseDataTree*, PDataNode, PDataNode newNode) { hot.push_back(newNode); };
    // The panning starts to the right of the captions, so the origin itself makes no row hot and
    // the list is still empty when the pointer moves onto b.
    const QPoint origin(200, 60);
    f.press(origin, Qt::NoModifier, Qt::MiddleButton);
    f.release(origin, Qt::NoModifier, Qt::MiddleButton);
    ASSERT_TRUE(f.tree.TreeStates().contains(tsWheelScrolling));
    const QPoint onB = f.pointOf(f.n[1], ofsLabel, 3);
    f.moveTo(onB, Qt::NoButton);
    EXPECT_EQ(f.tree.HotNode(), f.n[1]);
    EXPECT_EQ(hot, std::vector<PDataNode>{f.n[1]});
    // The pointer keeps the panning cursor over a hot row: the tree scrolls
    // up and down only and the row lies above the origin, so it points up.
    ASSERT_LT(onB.y(), origin.y() - 8);
    // The two range checks secure what the cursor depends on: there is nothing to scroll sideways
    // but something to scroll up and down. Otherwise another panning cursor than the one pointing
    // up could be right.
    ASSERT_GE(f.tree.viewport()->width(), f.tree.RangeX());
    ASSERT_LT(f.tree.viewport()->height(), f.tree.RangeY());
    EXPECT_EQ(f.tree.viewport()->cursor().pixmap().toImage(), TreeCursor("DTR_MOVEN").pixmap().toImage());
    // A click ends the panning. The hidden pointer is then tested on a tree in its normal state,
    // which the assert confirms.
    f.press(onB);
    f.release(onB);
    ASSERT_FALSE(f.tree.TreeStates().containsAny({tsWheelPanning, tsWheelScrolling}));

    // A hidden pointer points at nothing: the hot row is let go.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    // The override cursor belongs to the whole application and not to this tree. The guard takes
    // it back even if a check leaves the test early; otherwise later tests would run with a blank
    // pointer.
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    f.moveTo(f.pointOf(f.n[2], ofsLabel, 3), Qt::NoButton);
    EXPECT_EQ(f.tree.HotNode(), nullptr);
}

TEST(TreeMouse, ANodeClickFollowsEveryReleaseOfTheButtonThatPressed)
{
    struct Case {
        Qt::MouseButton button;
        TDTSelectionOption option;
    } cases[] = {
        {Qt::LeftButton, toMultiSelect},
        {Qt::RightButton, toRightClickSelect},
        {Qt::MiddleButton, toMiddleClickSelect},
    };
    for (const Case& c : cases) {
        InputFixture f("a\nb\nc");
        // A single option is switched on per round, so each button is tried without the help of
        // the options that belong to the others.
        f.tree.TreeOptions().SetSelectionOptions({c.option});
        std::vector<PDataNode> clicked;
        // Records the node that the click event reports. The result must hold one entry, which
        // also shows that a press and release on different rows do not give two clicks.
        f.tree.OnNodeClick = [&](TBaseDataTree*, const THitInfo& hit) { clicked.push_back(hit.HitNode); };
        // Pressed on "a", released on "c": the click is the press's.
        f.press(f.pointOf(f.n[0], ofsLabel, 3), Qt::NoModifier, c.button);
        f.release(f.pointOf(f.n[2], ofsLabel, 3), Qt::NoModifier, c.button);
        EXPECT_EQ(clicked, std::vector<PDataNode>{f.n[0]}) << int(c.button);
    }
}

TEST(TreeMouse, ADoubleClickThatTogglesNeverEditsALeafEither)
{
    InputFixture f("a\nb");
    // Editing by double click switches toggling off; toggling is switched on again after it.
    TDTMiscOptions misc = f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable, toEditOnDblClick};
    f.tree.TreeOptions().SetMiscOptions(misc);
    f.tree.TreeOptions().SetMiscOptions(misc + TDTMiscOptions{toToggleOnDblClick});
    ASSERT_TRUE(f.tree.TreeOptions().MiscOptions().contains(toEditOnDblClick));
    std::vector<PDataNode> expanding;
    // A leaf has nothing to open, so its expansion cannot show that it was toggled. The event that
    // asks before expanding shows which way the double click went.
    f.tree.OnExpanding = [&](TBaseDataTree*, PDataNode node, bool&) { expanding.push_back(node); };
    f.click(f.n[1], ofsLabel, Qt::NoModifier, Qt::LeftButton, 3);
    ASSERT_EQ(f.tree.FocusedNode(), f.n[1]);
    const QPoint p = f.pointOf(f.n[1], ofsLabel, 3);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, f.tree.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &dbl);
    f.release(p);
    EXPECT_EQ(expanding, std::vector<PDataNode>{f.n[1]});
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsEditPending, tsEditing}));
}

TEST(TreeOperations, AssignAndAutoScale)
{
    TDataStringTree source;
    // The values differ from those of a new tree; the indent, for instance, is 30 here against 18
    // in the read-only tree below. A setting that Assign left out would therefore be noticed.
    source.SetIndent(30);
    source.SetDefaultNodeHeight(25);
    source.SetAutoScrollDelay(321);
    source.SetHintMode(hmTooltip);
    source.TreeOptions().SetSelectionOptions({toMultiSelect});
    source.SetDefaultPasteMode(amAddChildFirst);
    source.Header().Columns().AddColumn().SetWidth(77);
    TDataStringTree target;
    target.Assign(source);
    EXPECT_EQ(target.Indent(), 30);
    EXPECT_EQ(target.DefaultNodeHeight(), 25);
    EXPECT_EQ(target.AutoScrollDelay(), 321);
    EXPECT_EQ(target.HintMode(), hmTooltip);
    EXPECT_TRUE(target.TreeOptions().SelectionOptions().contains(toMultiSelect));
    EXPECT_EQ(target.DefaultPasteMode(), amAddChildFirst);
    ASSERT_EQ(target.Header().ColumnCount(), 1);
    EXPECT_EQ(target.Header().Columns()[0].Width(), 77);
    TDataStringTree readOnly;
    readOnly.TreeOptions().SetMiscOptions(readOnly.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    // A read-only tree refuses the assignment and keeps its own indent of 18, instead of taking
    // over 30 from the source.
    readOnly.Assign(source);
    EXPECT_EQ(readOnly.Indent(), 18);

    TDataStringTree tree;
    tree.TreeOptions().SetAutoOptions({toAutoChangeScale});
    QFont big("DejaVu Sans");
    big.setPixelSize(30);
    tree.setFont(big);
    // The height is lowered after the font was set, so that rows of 10 pixels are too small for a
    // 30 pixel font when AutoScale is called. It has to raise them to the height of the font plus
    // two pixels.
    tree.SetDefaultNodeHeight(10);
    tree.show();
    QApplication::processEvents();
    tree.AutoScale();
    EXPECT_EQ(tree.DefaultNodeHeight(), QFontMetrics(big).height() + 2);
    tree.SetDefaultNodeHeight(100);
    tree.AutoScale();
    EXPECT_EQ(tree.DefaultNodeHeight(), 100) << "never lowered";
}

TEST(TreeOperations, FontAndThemeChangesFollowedByTheRows)
{
    InputFixture f("a\nb");
    f.tree.TreeOptions().SetAutoOptions({toAutoChangeScale});
    // Rows of 10 pixels leave room for the font change to show: the tree has to adapt them by
    // itself, without a call of AutoScale as in the test before.
    f.tree.SetDefaultNodeHeight(10);
    QFont big("DejaVu Sans");
    big.setPixelSize(30);
    f.tree.setFont(big);
    const int fitted = QFontMetrics(big).height() + 2;
    EXPECT_EQ(f.tree.DefaultNodeHeight(), fitted) << "a larger font raises the row height";
    QFont small("DejaVu Sans");
    small.setPixelSize(8);
    f.tree.setFont(small);
    EXPECT_EQ(f.tree.DefaultNodeHeight(), fitted) << "a smaller font never lowers it";

    // A theme change applies the scroll bars again once it has settled.
    f.tree.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The policy was set by hand to a value the tree itself would not choose here. Its return to
    // ScrollBarAsNeeded is the visible sign that the tree has applied its scroll bars anew; the
    // first check shows that this does not happen inside the event.
    QEvent themeChange(QEvent::ThemeChange);
    QApplication::sendEvent(&f.tree, &themeChange);
    EXPECT_EQ(f.tree.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << "not at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded; }, 3000));
    EXPECT_EQ(f.tree.frameStyle(), int(QFrame::StyledPanel) | int(QFrame::Sunken));
}

TEST(TreeScroll, ANewDefaultRowHeightKeepsTheFocusedRowInSight)
{
    QString outline;
    for (int i = 0; i < 40; ++i)
        outline += QString("n%1\n").arg(i);
    InputFixture f(outline);
    f.tree.SetFocusedNode(f.n[30]);
    // Focusing row 30 can scroll the view to it, so the offset is set back. The row then starts
    // about 30 * 18 = 540 pixels down, out of sight, which the assert confirms.
    f.tree.SetOffsetY(0);
    QApplication::processEvents();
    ASSERT_FALSE(f.tree.viewport()->rect().contains(f.tree.GetDisplayRect(f.n[30], NoColumn, false)));
    // With the new height the row would start at 30 * 24 = 720 pixels. The tree has to move its
    // offset along with the change for the row to be inside the view afterwards.
    f.tree.SetDefaultNodeHeight(24);
    EXPECT_TRUE(f.tree.viewport()->rect().contains(f.tree.GetDisplayRect(f.n[30], NoColumn, false)));
}

TEST(TreeScroll, ThumbDragEndsTrackingOnceAndDisabledBarsIgnorePresses)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    int ends = 0;
    // The last argument holds the states being left. Counting the times that tsThumbTracking is
    // among them shows that the tracking ends once and not, say, at both the move and the release.
    f.tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates, TDataTreeStates leave) {
        if (leave.contains(tsThumbTracking))
            ++ends;
    };
    QScrollBar* bar = f.tree.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QPoint handle = bar->rect().center();
    // QScrollBar keeps its function for filling a style option protected, so the fields that
    // decide where the thumb lies are copied here by hand. They are read while the bar is at rest,
    // before the press.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // The press must hit the thumb itself. A press on the groove beside it would page and not
    // begin to track.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb.center());
    EXPECT_TRUE(f.tree.TreeStates().contains(tsThumbTracking));
    QTest::mouseMove(bar, thumb.center() + QPoint(0, 20));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, thumb.center() + QPoint(0, 20));
    EXPECT_FALSE(f.tree.TreeStates().contains(tsThumbTracking));
    EXPECT_EQ(ends, 1);
    EXPECT_LT(f.tree.OffsetY(), 0) << "the thumb follows the pointer";
    // A disabled bar ignores presses.
    const int offset = f.tree.OffsetY();
    bar->setEnabled(false);
    // This click goes near the lower end of the bar, where an enabled bar would scroll down. The
    // offset is compared with the one left by the thumb drag.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(handle.x(), bar->height() - 3));
    EXPECT_EQ(f.tree.OffsetY(), offset);
    Q_UNUSED(handle);
}

TEST(TreeScroll, StyleSheetStylesTheBars)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    // The sheet gives the groove and the handle two plain colours that are easy to tell apart, so
    // that the picture of the bar shows whether both rules were used.
    f.tree.verticalScrollBar()->setStyleSheet("QScrollBar:vertical { background: rgb(0, 200, 0); width: 14px; }"
                                              "QScrollBar::handle:vertical { background: rgb(200, 0, 0); min-height: 20px; }");
    QApplication::processEvents();
    const QImage image = f.tree.verticalScrollBar()->grab().toImage();
    EXPECT_EQ(f.tree.verticalScrollBar()->width(), 14);
    bool green = false;
    bool red = false;
    for (int y = 0; y < image.height(); ++y) {
        // The bar is 14 pixels wide, so x = 7 runs down its middle. Going along its whole length
        // meets the handle as well as the bare groove, wherever the handle stands.
        const QColor c = image.pixelColor(7, y);
        green = green || c == QColor(0, 200, 0);
        red = red || c == QColor(200, 0, 0);
    }
    EXPECT_TRUE(green);
    EXPECT_TRUE(red);
}

TEST(TreeKeys, AnEmptyTreeIgnoresEveryKeyButSearchesForCharacters)
{
    // No key moves, selects or scrolls anything; a character still starts a
    // search, which finds nothing and ends when its time is up.
    InputFixture f("");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    f.tree.SetIncrementalSearch(isAll);
    // A very short timeout lets each search end by itself soon after its key, which the wait at
    // the end of the loop relies on.
    f.tree.SetIncrementalSearchTimeout(1);
    // The field searches says whether the key starts a search. That holds for plain characters,
    // here the space and b, but not for Ctrl+A, Backspace or the keypad plus, although the first
    // and the last of these carry a text too.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool searches;
    } keys[] = {{Qt::Key_Up, Qt::NoModifier, "", false},      {Qt::Key_Down, Qt::ShiftModifier, "", false},
                {Qt::Key_Left, Qt::NoModifier, "", false},    {Qt::Key_Right, Qt::NoModifier, "", false},
                {Qt::Key_Home, Qt::NoModifier, "", false},    {Qt::Key_End, Qt::ControlModifier, "", false},
                {Qt::Key_PageDown, Qt::NoModifier, "", false}, {Qt::Key_Backspace, Qt::NoModifier, "", false},
                {Qt::Key_Space, Qt::NoModifier, " ", true},   {Qt::Key_A, Qt::ControlModifier, "a", false},
                {Qt::Key_Plus, Qt::KeypadModifier, "+", false}, {Qt::Key_B, Qt::NoModifier, "b", true}};
    for (const auto& k : keys) {
        f.key(k.key, k.mods, k.text);
        EXPECT_EQ(f.tree.FocusedNode(), nullptr) << k.key;
        EXPECT_EQ(f.tree.SelectedCount(), 0u) << k.key;
        EXPECT_EQ(QPoint(f.tree.OffsetX(), f.tree.OffsetY()), QPoint()) << k.key;
        EXPECT_EQ(f.tree.TreeStates().contains(tsIncrementalSearching), k.searches) << k.key;
        EXPECT_EQ(f.tree.SearchTimerActive(), k.searches) << k.key;
        // Waiting for the search to end gives the next key a tree without a search in progress.
        // Without it the states found for that key could come from the one before.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.tree.TreeStates().contains(tsIncrementalSearching); })) << k.key;
    }
}

TEST(TreeKeys, AnEscapeTheTreeHasNoUseForReachesTheWindowAroundIt)
{
    // A dialog closes on Escape also while its tree has the focus; the tree
    // keeps the key only to end a rubber band or a pending edit.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    // The tree is created with new because the layout makes it a child of the dialog, which
    // deletes it together with the line of other children when the dialog goes.
    auto* tree = new TDataStringTree;
    layout->addWidget(tree);
    BuildOutline(*tree, "a\nb");
    int rejected = 0;
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejected; });
    dialog.show();
    QApplication::processEvents();
    tree->setFocus();
    // The state is set directly, so the test has a pending band without having to press a mouse
    // button.
    tree->DoStateChange({tsDrawSelPending});
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_FALSE(tree->TreeStates().contains(tsDrawSelPending));
    EXPECT_EQ(rejected, 0) << "the band took the key";
    // With no band left the tree does not take the key. Qt then passes it on to the parent widget,
    // and the dialog answers Escape by rejecting itself, which hides it.
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_EQ(rejected, 1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(TreeKeys, LeftAndRightScrollSidewaysWhereThereIsNowhereToGo)
{
    // A label wider than the tree gives something to scroll sideways.
    InputFixture f("a\n a1\n" + QString(80, 'w') + "\nc");
    f.tree.resize(120, 200);
    QApplication::processEvents();
    // The nodes are a = 0, a1 = 1, the wide row = 2 and c = 3. If the wide caption fitted into the
    // view there would be nothing to scroll, and the checks below could not tell scrolling from
    // doing nothing.
    ASSERT_GT(f.tree.RangeX(), f.tree.viewport()->width());
    f.tree.SetFocusedNode(f.n[2]);
    f.key(Qt::Key_Right);  // a top-level leaf: no child to go to
    EXPECT_LT(f.tree.OffsetX(), 0);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    f.key(Qt::Key_Left);  // a top-level leaf: no parent to go to
    EXPECT_EQ(f.tree.OffsetX(), 0);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    // A nested leaf: Right scrolls, Left goes to the parent.
    f.tree.ToggleNode(f.n[0]);
    f.tree.SetFocusedNode(f.n[1]);
    f.key(Qt::Key_Right);
    EXPECT_LT(f.tree.OffsetX(), 0);
    f.key(Qt::Key_Left);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    // Ctrl+Left, Ctrl+Up and Ctrl+Down scroll and leave the focus alone.
    f.key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(f.tree.OffsetX(), 0);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    // The open tree has four rows, which need 72 pixels at 18 a row. A height of 40 leaves some of
    // them hidden, so that Ctrl+Down has one row to scroll and Ctrl+Up can take it back.
    f.tree.resize(120, 40);
    QApplication::processEvents();
    f.key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(f.tree.OffsetY(), -f.tree.DefaultNodeHeight());
    f.key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(f.tree.OffsetY(), 0);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    // Shift+Left on an open top-level branch scrolls: only the plain key closes it.
    f.tree.resize(120, 200);
    QApplication::processEvents();
    // Scrolls away from the left edge first, so that the return to zero shows what Shift+Left did.
    // At zero, a key without effect would look the same.
    f.key(Qt::Key_Right, Qt::ControlModifier);
    ASSERT_LT(f.tree.OffsetX(), 0);
    f.key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(f.tree.OffsetX(), 0);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    // Without a focused node Ctrl+Right and Ctrl+Left scroll and focus nothing.
    f.tree.SetFocusedNode(nullptr);
    f.key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_LT(f.tree.OffsetX(), 0);
    f.key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(f.tree.OffsetX(), 0);
    EXPECT_EQ(f.tree.FocusedNode(), nullptr);
}

TEST(TreeKeys, CtrlASelectsTheVisibleNodesOnly)
{
    // Node a stays collapsed, so a1 and a2 are not visible rows and the expected selection is made
    // up of the indexes 0 and 3.
    InputFixture f("a\n a1\n a2\nb");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.key(Qt::Key_A, Qt::ControlModifier, "a");
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[0], f.n[3]}));
}

TEST(TreeKeys, KeypadKeysDuringASearch)
{
    // The indexes are Bx = 0, c1 = 1, B-y = 2 and c2 = 3. After b the minus makes the text "b-",
    // which fits B-y; the asterisk makes it "b-*", which fits nothing. Both parents have a child,
    // so a wrong expansion would show.
    InputFixture f("Bx\n c1\nB-y\n c2");
    f.tree.SetIncrementalSearch(isVisibleOnly);
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    ASSERT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Plus, Qt::KeypadModifier, "+");  // dropped: neither expands nor searches
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Minus, Qt::KeypadModifier, "-");  // searched for
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    f.key(Qt::Key_Asterisk, Qt::KeypadModifier, "*");  // searched for, no match: nothing expands
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    EXPECT_FALSE(f.n[2]->States.contains(vsExpanded));
    // Once the search has timed out the keypad keys act on the tree again.
    f.tree.SetIncrementalSearchTimeout(1);
    f.key(Qt::Key_Slash, Qt::KeypadModifier, "/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tree.TreeStates().contains(tsIncrementalSearching); }));
    f.key(Qt::Key_Asterisk, Qt::KeypadModifier, "*");
    EXPECT_TRUE(f.n[2]->States.contains(vsExpanded));
}

TEST(TreeSearch, NewSearchesRepeatsAndBackspace)
{
    // One search session on a fresh tree. The entries of focusAfterEach belong to those of typed
    // one by one and are indexes into the nodes of the outline.
    struct Case {
        const char* what;
        const char* outline;
        int focused;  // before typing, -1 for none
        std::vector<QString> typed;  // "\b" is Backspace
        std::vector<int> focusAfterEach;
    };
    // In the Backspace case a and b stay on Abc and d moves on to Abd. Backspace leaves "ab" and
    // searches backward to Abc; the next leaves "a" and wraps backward to Abd: 0, 0, 2, 0, 2. In
    // the last case A makes the text "aA", which fits Aa at 2, whereas a repeated letter would
    // have gone to A2 at 1.
    const Case cases[] = {
        {"a new search starts after the focused node", "Banana\nBerry\nCherry", 0, {"b"}, {1}},
        {"a letter typed twice into a name that has it twice stays", "Anna\nAardvark\nApple", -1,
         {"a", "a", "a", "a"}, {0, 1, 1, 1}},
        {"Backspace searches backward for the shorter text", "Abc\nAx\nAbd", -1, {"a", "b", "d", "\b", "\b"},
         {0, 0, 2, 0, 2}},
        {"Backspace over the only letter searches back for the empty text and empties the buffer", "Ab\nB\nAc",
         -1, {"a", "\b", "\b", "b"}, {0, 2, 2, 1}},
        {"the letter again in the other case searches for both, it does not repeat", "A1\nA2\nAa", -1, {"a", "A"},
         {0, 2}},
    };
    for (const Case& c : cases) {
        InputFixture f(c.outline);
        f.tree.SetIncrementalSearch(isVisibleOnly);
        if (c.focused >= 0)
            f.tree.SetFocusedNode(f.n[size_t(c.focused)]);
        for (size_t i = 0; i < c.typed.size(); ++i) {
            // Qt numbers the letter keys in sequence from Key_A, so b becomes Key_A + 1. Capitals
            // are sent with Shift and with their own text. This works for entries of one Latin
            // letter; Backspace has its own branch.
            if (c.typed[i] == "\b")
                f.key(Qt::Key_Backspace, Qt::NoModifier, "\b");
            else
                f.key(Qt::Key_A + (c.typed[i].at(0).toLower().unicode() - 'a'),
                      c.typed[i].at(0).isUpper() ? Qt::ShiftModifier : Qt::NoModifier, c.typed[i]);
            EXPECT_EQ(f.tree.FocusedNode(), f.n[size_t(c.focusAfterEach[i])]) << c.what << ", key " << i;
        }
    }
}

TEST(TreeKeys, F1AsksTheNodesUpwardThenTheWidgetsForAHelpContext)
{
    InputFixture f("a\n a1\nb");
    // Node a is opened so that a1 is a visible row and can hold the focus. The way upward then
    // leads from a1 to a.
    f.tree.ToggleNode(f.n[0]);
    f.tree.SetFocusedNode(f.n[1]);
    std::vector<int> contexts;
    QObject::connect(&f.tree, &TBaseDataTree::HelpRequested, [&](int context) { contexts.push_back(context); });
    // The property on the widget is the last resort. It is set from the start, so that the first
    // F1 can show that it is not used as long as no handler is assigned.
    f.tree.setProperty("helpContext", 12);
    f.key(Qt::Key_F1);
    EXPECT_TRUE(contexts.empty()) << "only with the event assigned";
    std::vector<PDataNode> asked;
    // The handler leaves the context unchanged for a1 and answers with 7 for a. The tree therefore
    // has to ask both, in that order, and stop there.
    f.tree.OnGetHelpContext = [&](TBaseDataTree*, PDataNode node, TColumnIndex, int& context) {
        asked.push_back(node);
        if (node == f.n[0])
            context = 7;
    };
    f.key(Qt::Key_F1);
    EXPECT_EQ(asked, (std::vector<PDataNode>{f.n[1], f.n[0]}));
    // This handler gives no answer for either node, so the search goes on to the widget and finds
    // 12. Together with the 7 from the key before, this makes the two recorded contexts.
    f.tree.OnGetHelpContext = [](TBaseDataTree*, PDataNode, TColumnIndex, int&) {};
    f.key(Qt::Key_F1);
    EXPECT_EQ(contexts, (std::vector<int>{7, 12}));
}

TEST(TreeKeys, CellFocusMovesAcrossColumnsAndRows)
{
    InputFixture f("a\nb");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    for (int i = 0; i < 3; ++i)
        columns.AddColumn().SetWidth(200);
    f.tree.TreeOptions().SetSelectionOptions({toExtendedFocus});
    // Tab normally moves the focus to the next widget. The tree has to be told to keep the key
    // before it can move between cells.
    f.tree.SetWantTabs(true);
    f.tree.SetFocusedNode(f.n[0]);
    f.tree.SetFocusedColumn(0);
    // Reads the focused cell as one pair, so a check covers the row and the column together and a
    // key that changes the wrong one of them is noticed.
    const auto at = [&] { return std::make_pair(f.tree.FocusedNode(), f.tree.FocusedColumn()); };
    f.key(Qt::Key_Tab);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 1));
    // The cell is (a, 1). The first Tab goes to (a, 2) and the second passes the end of the row to
    // (b, 0). Back from there, Shift+Tab lands on the last column of the row above.
    f.key(Qt::Key_Tab);
    f.key(Qt::Key_Tab);  // past the last column: the next row's first
    EXPECT_EQ(at(), std::make_pair(f.n[1], 0));
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[1]});
    f.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 2));
    // With grid extensions Left and Right stay in the row and skip a column the focus may not take.
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toGridExtensions});
    // Column 1 is refused from here on. Left goes from 2 straight to 0, stays there because
    // nothing lies further left, and Tab skips the column in the other direction, back to 2.
    f.tree.OnFocusChanging = [](TBaseDataTree*, PDataNode, PDataNode, TColumnIndex, TColumnIndex column, bool& allowed) {
        allowed = column != 1;
    };
    f.key(Qt::Key_Left);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 0));
    f.key(Qt::Key_Left);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 0));
    f.key(Qt::Key_Tab);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 2));
    // End focuses the last column; the last node only with Ctrl.
    f.key(Qt::Key_Home);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 0));
    f.key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(at(), std::make_pair(f.n[1], 2));
    // Shift+Ctrl+PageDown scrolls a page sideways (focusing the last column scrolled to it).
    f.tree.SetOffsetX(0);
    f.key(Qt::Key_PageDown, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(f.tree.OffsetX(), -f.tree.viewport()->width());
}

namespace {
// The mouse handlers with a hit made by hand: a fixed column's cell edge.
struct HeightTree : TDataStringTree {
    using TBaseDataTree::HandleMouseDblClick;
    using TBaseDataTree::HandleMouseDown;
};
} // namespace

TEST(TreeMouse, DraggingAFixedColumnsRowEdgeSetsTheHeightAndADoubleClickRestoresIt)
{
    HeightTree tree;
    tree.resize(300, 200);
    const std::vector<PDataNode> n = BuildOutline(tree, "a\nb");
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    column.SetWidth(200);
    column.SetOptions(column.Options() + TDTColumnOptions{coFixed});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions()
                                      + TDTMiscOptions{toNodeHeightResize, toNodeHeightDblClickResize});
    tree.show();
    QApplication::processEvents();
    // The y of the edge between the two rows, in viewport coordinates. It is read once, and later
    // presses use the same value although a has another height by then, because the hit passed
    // along decides what is being dragged.
    const int top = tree.GetDisplayRect(n[1], 0, false).top();
    THitInfo hit;
    hit.HitNode = n[1];
    hit.HitColumn = 0;
    hit.HitPositions = {hiOnItem, hiUpperSplitter};  // the upper edge of b is the lower edge of a
    // The press goes straight to the handler together with the prepared hit, so it does not matter
    // what really lies under the pointer. The move and the release are sent as events and find the
    // tracking that the press began.
    const auto drag = [&](int toY) {
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(20, top), QPoint(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        tree.HandleMouseDown(&press, hit);
        QMouseEvent move(QEvent::MouseMove, QPoint(20, toY), tree.viewport()->mapToGlobal(QPoint(20, toY)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(20, toY), tree.viewport()->mapToGlobal(QPoint(20, toY)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &release);
    };
    // Row a begins at the top of the view, so dragging its lower edge to y = 40 makes it 40 pixels
    // high. It is the height of a that changes, although the hit names b.
    drag(40);
    EXPECT_EQ(n[0]->NodeHeight, 40u);
    EXPECT_FALSE(tree.TreeStates().containsAny({tsNodeHeightTracking, tsNodeHeightTrackPending}));
    drag(-30);  // never below one pixel
    EXPECT_EQ(n[0]->NodeHeight, 1u);
    // The handler forbids the resize from here on, so the next drag has to leave the height of one
    // pixel as it is.
    tree.OnCanSplitterResizeNode = [](TBaseDataTree*, QPoint, PDataNode, TColumnIndex, bool& allowed) { allowed = false; };
    drag(50);
    EXPECT_EQ(n[0]->NodeHeight, 1u) << "refused";
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPoint(20, top), QPoint(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The forbidding handler is still in place, yet the double click brings a back to the default
    // height. It acts on the row above the edge, like the drag.
    tree.HandleMouseDblClick(&dbl, hit);
    EXPECT_EQ(n[0]->NodeHeight, uint32_t(tree.DefaultNodeHeight()));
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeKeys, CtrlKeypadPlusAndMinusSwapWithTheReversedHotKey)
{
    InputFixture f("a\n a1\nb");
    f.tree.Header().Columns().AddColumn().SetWidth(50);
    // Two signs tell the actions apart: this counter rises when the columns are fitted, and the
    // expansion of a changes when the whole tree is opened or closed.
    int fits = 0;
    f.tree.OnAfterAutoFitColumns = [&](TDTHeader*) { ++fits; };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier | Qt::KeypadModifier;
    const Qt::KeyboardModifiers ctrlShift = ctrl | Qt::ShiftModifier;
    f.key(Qt::Key_Plus, ctrl, "+");  // fits the columns
    EXPECT_EQ(fits, 1);
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Plus, ctrlShift, "+");  // expands everything
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    EXPECT_EQ(fits, 1);
    // Reversed, both keys swap their two actions, so each stays reachable.
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReverseFullExpandHotKey});
    // Node a is still open from the step before. Ctrl and minus without Shift now closes the whole
    // tree, and the plus after it opens it again while the number of fits stays at one.
    f.key(Qt::Key_Minus, ctrl, "-");
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Plus, ctrl, "+");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    EXPECT_EQ(fits, 1);
    f.key(Qt::Key_Plus, ctrlShift, "+");
    EXPECT_EQ(fits, 2);
}

TEST(TreeMouse, RubberBandIsADottedFrameUnlessBlended)
{
    InputFixture f("a\nb\nc\nd\ne");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
    const int rowHeight = f.tree.DefaultNodeHeight();
    // The band is drawn in the free space at the right, between 80 and 10 pixels from the edge and
    // over the first three rows, so that no caption lies under the pixels that are compared.
    const QPoint start(f.tree.viewport()->width() - 10, 2);
    const QPoint end(f.tree.viewport()->width() - 80, 3 * rowHeight);
    const QPoint inside((start.x() + end.x()) / 2, 2 * rowHeight);
    // The picture is taken before the release, because the band disappears with it. Releasing
    // afterwards leaves the tree ready for the second picture in the other drawing mode.
    const auto shot = [&] {
        f.press(start);
        f.moveTo(end);
        const QImage image = f.tree.viewport()->grab().toImage();
        f.release(end);
        return image;
    };
    const QImage dotted = shot();
    // The background is taken from a point that lies to the right of the band and below it, so the
    // band cannot have coloured it.
    const QRgb background = dotted.pixel(start.x() + 5, 4 * rowHeight + 2);
    EXPECT_EQ(dotted.pixel(inside), background) << "a frame only";
    int frame = 0;
    // Runs down the right side of the frame, a little short of both ends. The line is dotted, so
    // some of its pixels show the background; the test asks for more than four that do not.
    for (int y = 4; y < 3 * rowHeight - 2; ++y)
        frame += dotted.pixel(start.x() - 1, y) != background;
    EXPECT_GT(frame, 4);
    f.tree.SetDrawSelectionMode(TBaseDataTree::smBlendedRectangle);
    EXPECT_NE(shot().pixel(inside), background) << "a washed rectangle";
}

TEST(TreeMouse, ColumnClicksEnterLeaveAndTheHotCursor)
{
    InputFixture f("a\nb");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    columns.AddColumn().SetWidth(100);
    // The letters c, d, e and l stand for click, double click, enter and leave. One common list is
    // used so that the order of the events is checked along with their columns.
    std::vector<std::pair<char, TColumnIndex>> events;
    f.tree.OnColumnClick = [&](TBaseDataTree*, TColumnIndex c, Qt::KeyboardModifiers) { events.emplace_back('c', c); };
    f.tree.OnColumnDblClick = [&](TBaseDataTree*, TColumnIndex c, Qt::KeyboardModifiers) { events.emplace_back('d', c); };
    f.tree.OnMouseEnter = [&](TBaseDataTree*) { events.emplace_back('e', NoColumn); };
    f.tree.OnMouseLeave = [&](TBaseDataTree*) { events.emplace_back('l', NoColumn); };
    // At x = 150 the point lies in the second column, which covers 100 to 199, so both column
    // events have to report index 1.
    const QPoint cell(150, 5);
    f.clickAt(cell);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, cell, f.tree.viewport()->mapToGlobal(cell), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &dbl);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&f.tree, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.tree, &leave);
    const std::vector<std::pair<char, TColumnIndex>> expected{{'c', 1}, {'d', 1}, {'e', NoColumn}, {'l', NoColumn}};
    EXPECT_EQ(events, expected);

    // A hot node shows the hot cursor; the cursor event has the last word.
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toHotTrack});
    f.tree.SetHotCursor(QCursor(Qt::PointingHandCursor));
    const QPoint label = f.pointOf(f.n[0], ofsLabel, 3);
    f.moveTo(label, Qt::NoButton);
    EXPECT_EQ(f.tree.viewport()->cursor().shape(), Qt::PointingHandCursor);
    f.tree.OnGetCursor = [](TBaseDataTree*, QCursor& cursor) { cursor = QCursor(Qt::CrossCursor); };
    // One pixel further is still the same hot node, so the change of the cursor is due to the
    // handler and not to another row.
    f.moveTo(label + QPoint(1, 0), Qt::NoButton);
    EXPECT_EQ(f.tree.viewport()->cursor().shape(), Qt::CrossCursor);
}

TEST(TreeScroll, ColumnsScrollIntoViewAndScrollBarsAreAnnounced)
{
    InputFixture f("a\nb");
    std::vector<std::pair<Qt::Orientation, bool>> shown;
    f.tree.OnShowScrollBar = [&](TBaseDataTree*, Qt::Orientation bar, bool show) { shown.emplace_back(bar, show); };
    TDataTreeColumns& columns = f.tree.Header().Columns();
    // Four columns of 200 pixels are wider than the view, so a horizontal bar must be announced.
    // The events are collected and searched, because other announcements may come with it.
    for (int i = 0; i < 4; ++i)
        columns.AddColumn().SetWidth(200);
    f.tree.UpdateScrollBars(true);
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(Qt::Horizontal, true)), shown.end());
    f.tree.TreeOptions().SetSelectionOptions({toExtendedFocus});
    f.tree.SetFocusedNode(f.n[0]);
    // Focusing a column out of view scrolls to it.
    f.tree.SetFocusedColumn(3);
    // ColumnLeft is measured from the left edge of the view as it is scrolled now. A value of zero
    // or more, with 200 pixels still fitting behind it, means that the column is completely
    // visible.
    const int left = f.tree.Header().ColumnLeft(3);
    EXPECT_GE(left, 0);
    EXPECT_LE(left + 200, f.tree.viewport()->width());
    // Centred, a column sits in the middle of the window.
    EXPECT_TRUE(f.tree.ScrollIntoView(TColumnIndex(1), true));
    // Half of the column's 200 pixels is added to get its middle. A difference of one pixel is
    // allowed for halving an odd width.
    const int middle = f.tree.Header().ColumnLeft(1) + 100;
    EXPECT_LE(std::abs(middle - f.tree.viewport()->width() / 2), 1);
    shown.clear();
    // With one column of 200 pixels left the content fits again. The list was emptied before, so
    // the entry found is about the bar being hidden now.
    while (columns.Count() > 1)
        columns.DeleteColumn(columns.Count() - 1);
    f.tree.UpdateScrollBars(true);
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(Qt::Horizontal, false)), shown.end());
}

TEST(TreeSelection, FocusStaysOffColumnsThatRefuseItAndASelectionIsKept)
{
    InputFixture f("a\n a1\nb");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    columns.AddColumn().SetWidth(100);
    // Column 1 gives up its right to the focus. Whether it is asked for alone or together with a
    // node, the focus stays in column 0, but in the second case the row still changes to b.
    columns[1].SetOptions(columns[1].Options() - TDTColumnOptions{coAllowFocus});
    f.tree.TreeOptions().SetSelectionOptions({toExtendedFocus});
    f.tree.SetFocusedNode(f.n[0]);
    f.tree.SetFocusedColumn(1);
    EXPECT_EQ(f.tree.FocusedColumn(), 0);
    f.tree.SetFocusedNodeAndColumn(f.n[2], 1);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    EXPECT_EQ(f.tree.FocusedColumn(), 0);
    // A tree that always shows a selection gets one when entered, and keeps it on a collapse.
    f.tree.TreeOptions().SetSelectionOptions({toAlwaysSelectNode});
    f.tree.ClearSelection();
    f.tree.clearFocus();
    f.tree.SetSelectionLocked(false);
    // The focus event is made by hand, after the selection has been cleared and the focus removed,
    // so that entering the tree is what fills the selection.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(&f.tree, &in);
    EXPECT_EQ(f.tree.SelectedCount(), 1u);
    // The first toggle opens a so that a1 can be selected as a visible row. The second closes it
    // and would leave the selection hidden; the tree moves it up to a.
    f.tree.ToggleNode(f.n[0]);
    f.tree.ClearSelection();
    f.tree.SetSelected(f.n[1], true);
    f.tree.ToggleNode(f.n[0]);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]}) << "the selection moves to the collapsed parent";
}


TEST(TreeMouse, AClickBesideTheRowsReportsAChangeAndAPendingDragEndsWithTheButton)
{
    InputFixture f("a\nb");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    // Without a delay the change event arrives during the click, so the counter can be read right
    // after it.
    f.tree.SetChangeDelay(0);
    int changes = 0;
    f.tree.OnChange = [&](TBaseDataTree*, PDataNode) { ++changes; };
    f.click(f.n[0], ofsLabel, Qt::NoModifier, Qt::LeftButton, 3);
    ASSERT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    // A Ctrl-click beside the rows keeps the selection, yet the rubber band it starts is a change.
    changes = 0;
    f.clickAt(QPoint(f.tree.viewport()->width() - 5, 5), Qt::ControlModifier);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    EXPECT_EQ(changes, 1);

    // A drag that waits for the mouse to move is over once the button is released.
    f.tree.SetDragType(TBaseDataTree::dtInProcess);
    f.tree.SetDragMode(TBaseDataTree::dmAutomatic);
    f.click(f.n[1], ofsLabel, Qt::NoModifier, Qt::LeftButton, 3);
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsInProcessDragPending, tsInProcessDragging}));
    // The pointer moves a good distance but no button is held. If the click had left its pending
    // drag behind, this move would start it.
    f.moveTo(f.pointOf(f.n[0], ofsLabel, 60), Qt::NoButton);
    EXPECT_FALSE(f.tree.TreeStates().contains(tsInProcessDragging));
}

namespace {
// Three columns of 90 pixels; column 2 is empty in every row, so column 1's text runs on over it.
void SpanOverTheLastColumn(InputFixture& f)
{
    for (int i = 0; i < 3; ++i)
        f.tree.Header().Columns().AddColumn().SetWidth(90);
    // The handler holds the fixture by reference. It is stored in that fixture's own tree and so
    // is not kept beyond it.
    f.tree.OnGetText = [&f](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType, QString& text) {
        text = column == 2 ? QString() : f.names.value(node);
    };
}
} // namespace

TEST(TreeMouse, AColumnChangeIsAHotChangeAndRepaintsTheCellsItSpans)
{
    InputFixture f("a\nb");
    SpanOverTheLastColumn(f);
    f.tree.TreeOptions().SetSelectionOptions({toFullRowSelect, toExtendedFocus});
    f.tree.TreeOptions().SetAutoOptions({toAutoSpanColumns});
    std::vector<std::pair<PDataNode, PDataNode>> hot;
    f.tree.OnHotChange = [&](TBaseDataTree*, PDataNode oldNode, PDataNode newNode) { hot.emplace_back(oldNode, newNode); };
    const int y = f.tree.GetDisplayRect(f.n[0], NoColumn, false).center().y();
    // The columns are 90 pixels wide, so x = 40 lies in column 0 and x = 130 in column 1 of the
    // same row. The second move changes the column alone, which is why its entry has a as both the
    // old and the new node.
    f.moveTo(QPoint(40, y), Qt::NoButton);
    f.moveTo(QPoint(130, y), Qt::NoButton);
    const std::vector<std::pair<PDataNode, PDataNode>> expected{{nullptr, f.n[0]}, {f.n[0], f.n[0]}};
    EXPECT_EQ(hot, expected);

    // The focus moves from column 0 to column 1 of the same row: column 1's text is drawn
    // over the empty column 2, so that strip changes as well.
    f.clickAt(QPoint(40, y));
    ASSERT_EQ(f.tree.FocusedColumn(), 0);
    // The repaints caused by the first click are let through before the catcher is installed;
    // otherwise they could be taken for those of the move to column 1.
    QApplication::processEvents();
    treetest::PaintCatcher catcher;
    f.tree.viewport()->installEventFilter(&catcher);
    f.clickAt(QPoint(130, y));
    QApplication::processEvents();
    ASSERT_EQ(f.tree.FocusedColumn(), 1);
    const QRect column2(f.tree.Header().ColumnLeft(2), 0, 90, f.tree.viewport()->height());
    // The painted region is subtracted from the strip of column 2. Nothing may remain, which means
    // that the strip was repainted completely.
    EXPECT_TRUE((QRegion(column2) - catcher.painted).isEmpty());
}

TEST(TreeSearch, SwitchingTheSearchOffForgetsTheLastHit)
{
    InputFixture f("apple\navocado\ncherry");
    f.tree.SetIncrementalSearch(isAll);
    // In this mode a search goes on from its last hit. A hit on apple that was still remembered
    // would send the next a to avocado, and the second check tells the two apart.
    f.tree.SetIncrementalSearchStart(ssLastHit);
    f.key(Qt::Key_A, Qt::NoModifier, "a");
    ASSERT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.tree.SetIncrementalSearch(isNone);
    f.tree.SetIncrementalSearch(isAll);
    f.key(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]) << "a new search, not one going on from the old hit";
}

TEST(TreeSearch, SwitchingTheSearchOffMidSearchGivesTheKeysBackToTheTree)
{
    // The application turns the search off while the user is typing: the
    // keys a search takes over act on the tree again at once, not only after
    // a click or a change of focus.
    InputFixture f("Bx\n c1\n c2\nB-y");
    f.tree.SetIncrementalSearch(isVisibleOnly);
    // Node Bx is opened because the search looks at visible nodes only, and the test needs a hit
    // on a child to see Backspace go to its parent.
    f.tree.ToggleNode(f.n[0]);
    f.key(Qt::Key_C, Qt::NoModifier, "c");
    ASSERT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.tree.SetIncrementalSearch(isNone);
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsIncrementalSearching, tsIncrementalSearchPending}));
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]) << "Backspace goes to the parent";
    f.key(Qt::Key_Minus, Qt::KeypadModifier, "-");
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded)) << "keypad minus collapses";
    f.key(Qt::Key_Plus, Qt::KeypadModifier, "+");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded)) << "keypad plus expands";
}

TEST(TreeKeys, CellMovesPassOverCellsAnotherCellsTextCovers)
{
    InputFixture f("a\nb");
    // Column 2 is empty and covered by the text of column 1, so a row has the cells 0 and 1 for
    // the focus to visit. Tab goes from (a, 1) to (b, 0), and Shift+Tab the same way back.
    SpanOverTheLastColumn(f);
    f.tree.TreeOptions().SetSelectionOptions({toExtendedFocus});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toGridExtensions});
    f.tree.TreeOptions().SetAutoOptions({toAutoSpanColumns});
    f.tree.SetWantTabs(true);
    f.tree.SetFocusedNode(f.n[0]);
    f.tree.SetFocusedColumn(1);
    const auto at = [&] { return std::make_pair(f.tree.FocusedNode(), f.tree.FocusedColumn()); };
    f.key(Qt::Key_Right);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 1)) << "nothing to the right but a covered cell";
    f.key(Qt::Key_Tab);
    EXPECT_EQ(at(), std::make_pair(f.n[1], 0));
    f.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(at(), std::make_pair(f.n[0], 1));
    // Home first leaves column 1, so that End has a way to go and its result is not just the
    // column where the focus already was.
    f.key(Qt::Key_Home);
    f.key(Qt::Key_End);
    EXPECT_EQ(f.tree.FocusedColumn(), 1) << "End lands on the cell whose text shows there";
}

TEST(TreeScroll, LineStepsAreTheScrollBarOptionsIncrements)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.Header().Columns().AddColumn().SetWidth(900);
    // Different numbers for the two directions make a mix-up visible: one step down must give -7
    // and one to the right -11.
    f.tree.ScrollBarOptions().SetVerticalIncrement(7);
    f.tree.ScrollBarOptions().SetHorizontalIncrement(11);
    f.tree.UpdateScrollBars(true);
    f.tree.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f.tree.OffsetY(), -7);
    f.tree.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f.tree.OffsetX(), -11);
}

TEST(TreeScroll, APageSidewaysIsTheWidthBesideTheFixedColumns)
{
    // The fixed columns stay in place over the rows: a page of the full
    // width would pass over what they cover without ever showing it.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        InputFixture f(QString("row\n").repeated(40));
        f.tree.setLayoutDirection(direction);
        TDataTreeColumns& columns = f.tree.Header().Columns();
        columns.AddColumn().SetWidth(100);
        columns[0].SetOptions(columns[0].Options() + TDTColumnOptions{coFixed});
        for (int i = 0; i < 5; ++i)
            columns.AddColumn().SetWidth(200);
        f.tree.UpdateScrollBars(true);
        // The fixed column takes 100 pixels of the view, so a page is what remains beside it. In a
        // view 280 pixels wide that would be 180.
        const int page = f.tree.viewport()->width() - 100;
        QScrollBar* bar = f.tree.horizontalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(f.tree.OffsetX(), -page) << direction;
        // A page forward and one back must lead to the same place as before. The columns are 1100
        // pixels wide in total, which leaves room for a second page.
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        EXPECT_EQ(f.tree.OffsetX(), -page) << direction;
        // The offset and the value of the bar are expected to be the same in both layout
        // directions, with the value positive and the offset negative.
        EXPECT_EQ(bar->value(), page) << direction;
        // Up and down a page is the whole height: nothing stays in place there.
        f.tree.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(f.tree.OffsetY(), -f.tree.viewport()->height()) << direction;
    }
}

TEST(TreeMouse, TheMenuButtonsReleaseEndsARubberBandAndLeavingForgetsTheHeadersHover)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    f.tree.OnGetPopupMenu = [&](TBaseDataTree*, PDataNode, TColumnIndex, QPoint, bool&, QMenu*& popup) { popup = &menu; };
    const QPoint start(f.tree.viewport()->width() - 10, 5);
    f.press(start);
    f.moveTo(start + QPoint(-40, 40));
    ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting));
    // The right button is pressed and released while the left one is still down from the band. The
    // release of the menu button has to end the band, although the button that began it has not
    // come up yet.
    f.press(start + QPoint(-40, 40), Qt::NoModifier, Qt::RightButton);
    f.release(start + QPoint(-40, 40), Qt::NoModifier, Qt::RightButton);
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelecting, tsDrawSelPending}));
    f.release(start + QPoint(-40, 40));

    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    columns.AddColumn().SetWidth(100);
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible, hoHotTrack});
    QApplication::processEvents();
    QWidget* header = f.tree.Header().Widget();
    // The point lies in the second header column, from 100 to 199, which becomes the hot one.
    QMouseEvent over(QEvent::MouseMove, QPointF(150, 5), header->mapToGlobal(QPointF(150, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header, &over);
    ASSERT_EQ(columns.HotIndex(), 1);
    QEvent leave(QEvent::Leave);
    // The leave event goes to the tree and not to the header widget, yet the header has to forget
    // its hot and its pressed column.
    QApplication::sendEvent(&f.tree, &leave);
    EXPECT_EQ(columns.HotIndex(), NoColumn);
    EXPECT_EQ(columns.PressedIndex(), NoColumn);
}

TEST(TreeMouse, AnotherWindowTakingTheInputEndsWhatTheMouseAndKeysStarted)
{
    InputFixture f("apple\nbanana\ncherry");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.SetIncrementalSearch(isAll);
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    // The buffer must hold the typed letter before the tree is disabled, or its being empty
    // afterwards would show nothing. The same goes for the assert on the running band below.
    ASSERT_FALSE(f.tree.SearchBuffer().isEmpty());
    const QPoint start(f.tree.viewport()->width() - 10, 5);
    f.press(start);
    f.moveTo(start + QPoint(-40, 40));
    ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting));
    // A disabled tree (a modal dialog over it does the same) keeps nothing going.
    f.tree.setEnabled(false);
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelecting, tsDrawSelPending, tsIncrementalSearching}));
    EXPECT_TRUE(f.tree.SearchBuffer().isEmpty());
    f.tree.setEnabled(true);
    // Enabling the tree again must not bring the band back, so the pointer is moved on without a
    // new press.
    f.moveTo(start + QPoint(-40, 50));
    EXPECT_FALSE(f.tree.TreeStates().contains(tsDrawSelecting));
}

// Only the left button draws a band; the right and middle buttons that
// select as clicks do draw none, and neither do they nor the focus, Escape,
// a cleared tree or a move without the left button held let a band go on.
TEST(TreeMouse, OnlyTheLeftButtonDrawsARubberBandAndEachInterruptionEndsIt)
{
    const char* const outline = "a\nb\nc\nd\ne";
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        InputFixture f(outline);
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toRightClickSelect, toMiddleClickSelect});
        const QPoint start(f.tree.viewport()->width() - 10, 2);
        // The press goes down in the free space at the right and the pointer then crosses the rows
        // with that button held. With the left button this would draw a band and select; here the
        // selection has to stay empty.
        f.press(start, Qt::NoModifier, button);
        f.moveTo(QPoint(10, 4 * f.tree.DefaultNodeHeight()), button);
        EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelPending, tsDrawSelecting})) << button;
        EXPECT_TRUE(f.selected().empty()) << button;
        f.release(start, Qt::NoModifier, button);
    }

    // One way to interrupt a band. With running false the interruption comes right after the
    // press, while the band is still pending; the function gets the fixture and the point where
    // the pointer stands.
    struct Case {
        const char* what;
        bool running;  // moved past the drag distance before the interruption
        std::function<void(InputFixture&, QPoint)> interrupt;
    };
    const auto focusOut = [](InputFixture& f, QPoint) {
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&f.tree, &out);
    };
    const auto rightPress = [](InputFixture& f, QPoint p) { f.press(p, Qt::NoModifier, Qt::RightButton); };
    const auto middlePress = [](InputFixture& f, QPoint p) { f.press(p, Qt::NoModifier, Qt::MiddleButton); };
    const auto escape = [](InputFixture& f, QPoint) { f.key(Qt::Key_Escape); };
    // Clearing destroys the nodes that f.n points to, so nothing may use those pointers
    // afterwards. Five new nodes are made so that there are rows again for the pointer to pass
    // over.
    const auto clear = [](InputFixture& f, QPoint) {
        f.tree.Clear();
        f.tree.SetRootNodeCount(5);
    };
    const auto moveWithoutButton = [](InputFixture& f, QPoint p) { f.moveTo(p, Qt::NoButton); };
    const Case cases[] = {
        {"right press, pending", false, rightPress}, {"right press, running", true, rightPress},
        {"middle press, pending", false, middlePress}, {"middle press, running", true, middlePress},
        {"focus lost, pending", false, focusOut},      {"focus lost, running", true, focusOut},
        {"Escape, pending", false, escape},            {"tree cleared, pending", false, clear},
        {"tree cleared, running", true, clear},        {"move, no button, running", true, moveWithoutButton},
    };
    for (const Case& c : cases) {
        InputFixture f(outline);
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const int rowHeight = f.tree.DefaultNodeHeight();
        const QPoint start(f.tree.viewport()->width() - 10, 2);
        f.press(start);
        ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelPending)) << c.what;
        if (c.running) {
            f.moveTo(QPoint(10, rowHeight + 4));
            ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting)) << c.what;
        }
        // A running band may have selected rows already. The interruption has to keep them as they
        // are, so the selection is remembered here and compared after the pointer has moved on.
        const std::vector<PDataNode> before = f.selected();
        c.interrupt(f, QPoint(10, rowHeight + 4));
        EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelPending, tsDrawSelecting})) << c.what;
        // The left button still held, the pointer goes on over every row: no band follows it.
        f.moveTo(QPoint(10, 4 * rowHeight + 4));
        EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelPending, tsDrawSelecting})) << c.what;
        // The text of the case decides which check applies: a name that begins with these words
        // expects an empty selection. The nodes remembered before are gone then and cannot be
        // compared. Renaming such a case would switch it to the other check.
        if (std::string_view(c.what).starts_with("tree cleared"))
            EXPECT_TRUE(f.selected().empty()) << c.what;
        else
            EXPECT_EQ(f.selected(), before) << c.what;
        f.release(QPoint(10, 4 * rowHeight + 4));
    }
}

TEST(TreeLifecycle, DestroyingATreeThatPansEndsThePanningFirst)
{
    // Declared outside the block because the handler still writes to it while the fixture is being
    // destroyed at the end of the block.
    std::vector<TDataTreeStates> left;
    {
        InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toWheelPanning});
        f.tree.StartWheelPanning(QPoint(50, 50));
        ASSERT_TRUE(f.tree.TreeStates().contains(tsWheelPanning));
        // The handler notes the states before it throws, so the record is there even though it
        // fails. It runs during the destruction of the tree, where an exception getting out would
        // end the program; reaching the check below shows that it was caught.
        f.tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates, TDataTreeStates leave) {
            left.push_back(leave);
            if (leave.contains(tsWheelPanning))
                throw std::runtime_error("handler failed");
        };
    }
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](TDataTreeStates s) { return s.contains(tsWheelPanning); }));
}

namespace {

// A text tree whose nodes are named by their top-level index; nodes are
// created without being initialised.
struct IndexNamedTree {
    // Stands before the tree because members are destroyed in reverse order: the handler below
    // reads the names through this, and they are still there while the tree is being taken down.
    QStringList names;
    TDataStringTree tree;
    explicit IndexNamedTree(const QStringList& captions) : names(captions)
    {
        tree.resize(300, 200);
        // The automatic options are switched off, so the tree does nothing by itself that the test
        // did not ask for.
        tree.TreeOptions().SetAutoOptions({});
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = names.value(int(node->Index));
        };
        tree.SetRootNodeCount(uint32_t(captions.size()));
    }
    // Walks the tree with the functions that do not initialise nodes, so that looking a node up
    // leaves it untouched. It compares the position among siblings and so fits a flat tree; an
    // index that does not exist gives a null pointer.
    PDataNode at(int index)
    {
        PDataNode run = tree.GetFirstNoInit();
        while (run && int(run->Index) != index)
            run = tree.GetNextNoInit(run);
        return run;
    }
};

} // namespace

namespace {

// Every node marked selected is in the selection and the count agrees.
std::string SelectionAgrees(TBaseDataTree& tree)
{
    std::string err;
    // The marks are counted by walking over the nodes, independently of the selection list and of
    // the stored count. The result is an empty string if the three agree, and otherwise one
    // message per difference.
    size_t marked = 0;
    for (PDataNode n : treetest::AllNodes(tree))
        marked += n->States.contains(vsSelected);
    const auto listed = tree.GetSortedSelection(false);
    if (listed.size() != marked || tree.SelectedCount() != marked)
        err += "selection count " + std::to_string(tree.SelectedCount()) + " listed " + std::to_string(listed.size())
            + " marked " + std::to_string(marked) + "; ";
    // Equal numbers do not yet mean equal nodes, so each listed node has to carry the mark as
    // well.
    for (PDataNode n : listed)
        if (!n->States.contains(vsSelected))
            err += "listed node without vsSelected; ";
    PDataNode focused = tree.FocusedNode();
    if (focused) {
        // The focused node is looked for by its address and is not read through its pointer. A
        // pointer to a node that has been freed is thus reported instead of being followed.
        bool found = false;
        for (PDataNode n : treetest::AllNodes(tree))
            found |= n == focused;
        if (!found)
            err += "focused node not in the tree; ";
    }
    return err;
}

} // namespace

// Searching "initialised nodes only" must pass over a node that was never
// initialised in either direction: backwards as forwards.
TEST(TreeSearch, SearchOverInitialisedNodesSkipsUninitialisedOnesBothWays)
{
    IndexNamedTree t({"apple", "berry", "blue", "cherry"});
    PDataNode apple = t.at(0), berry = t.at(1), blue = t.at(2), cherry = t.at(3);
    // The node blue is left out on purpose. It begins with the searched letter and lies between
    // berry and cherry, so a backward search from cherry meets it first and has to pass over it to
    // reach berry.
    for (PDataNode n : {apple, berry, cherry})
        t.tree.InitNode(n);
    ASSERT_FALSE(blue->States.contains(vsInitialized));
    t.tree.SetIncrementalSearch(isInitializedOnly);

    struct Case {
        TDTSearchDirection direction;
        PDataNode start;
    };
    for (const Case& c : {Case{sdForward, apple}, Case{sdBackward, cherry}}) {
        t.tree.SetIncrementalSearchDirection(c.direction);
        t.tree.SetFocusedNode(c.start);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
        QApplication::sendEvent(&t.tree, &key);
        EXPECT_EQ(t.tree.FocusedNode(), berry) << "direction " << int(c.direction);
        // Skipping must not have the side effect of initialising the node, for instance by asking
        // for its text. The second round needs it uninitialised too.
        EXPECT_FALSE(blue->States.contains(vsInitialized)) << "direction " << int(c.direction);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&t.tree, &escape);
        // Switching the search off and on again forgets the typed text. Without that, the b of the
        // second round could count as a second letter or as a repeat.
        t.tree.SetIncrementalSearch(isNone);
        t.tree.SetIncrementalSearch(isInitializedOnly);
    }
}

// A real click (through the window system, as QTest sends it) on a tree
// without nodes must not pull the focus from where it is.
TEST(TreeMouse, RealClickOnAnEmptyTreeLeavesTheFocusAlone)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* tree = new TDataStringTree(&window);
    layout->addWidget(edit);
    layout->addWidget(tree);
    window.resize(300, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    // The focus checks are meaningful in an active window only, so the test waits for that and
    // stops if it does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    // The click lands inside the viewport of a tree that has no nodes. Both checks that follow are
    // needed: the edit must keep the focus and the tree must not claim it.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_FALSE(tree->hasFocus());
}

TEST(TreeScroll, ADragRestingNearTheTopScrollsUpAndAHoverExpandsWithoutMoreEvents)
{
    QString outline;
    for (int i = 0; i < 60; ++i)
        outline += QStringLiteral("n%1\n").arg(i);
    outline += QStringLiteral("p\n p1\n p2\n");
    treetest::InputFixture f(outline);
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll, toAutoDropExpand});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    f.tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                           Qt::DropAction&, bool& accept) { accept = true; };
    f.tree.SetAutoScrollDelay(150);
    f.tree.SetAutoExpandDelay(150);
    // The view starts 400 pixels down, so that there is a way to scroll up. The wait further below
    // asks for the offset to come back to zero, that is, for the scrolling to go on to the very
    // top.
    f.tree.SetOffsetY(-400);
    ASSERT_EQ(f.tree.OffsetY(), -400);
    QMimeData data;
    data.setText("x");
    QDragEnterEvent enter(QPoint(50, 80), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    // Two pixels below the upper edge is near enough to scroll. From here on no event is sent
    // until the drag leaves.
    QDragMoveEvent move(QPoint(50, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &move);
    EXPECT_EQ(f.tree.OffsetY(), -400) << "not before the delay";
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.OffsetY() == 0; }, 5000)) << f.tree.OffsetY();
    QDragLeaveEvent leave;
    QApplication::sendEvent(f.tree.viewport(), &leave);

    // Resting on the collapsed "p" opens it once the expand delay has passed.
    PDataNode p = f.n[60];
    f.tree.ScrollIntoView(p, false);
    QApplication::processEvents();
    const QPoint onP = f.pointOf(p, ofsLabel, 3);
    // Entering over another row first: the row the drag enters on is the
    // target already and starts no expand timer.
    QDragEnterEvent enter2(onP - QPoint(0, 18), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter2);
    QDragMoveEvent rest(onP, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &rest);
    // Checked right after the move, while the delay of 150 is still running; the row must open
    // because of the waiting and not because of the move.
    EXPECT_FALSE(f.tree.GetExpanded(p));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.GetExpanded(p); }, 3000));
    QDragLeaveEvent leave2;
    QApplication::sendEvent(f.tree.viewport(), &leave2);
}

TEST(TreeInput, RandomKeysClicksAndDragsKeepTheTreeWhole)
{
    const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown,
                        Qt::Key_Home, Qt::Key_End, Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_F2,
                        Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Asterisk, Qt::Key_A,
                        Qt::Key_B, Qt::Key_Delete};
    const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                          Qt::ControlModifier | Qt::ShiftModifier, Qt::AltModifier, Qt::KeypadModifier};
    // The seeds are fixed numbers, so a failure can be repeated. They also select the options
    // below through their remainders, which gives the rounds different mixtures of settings.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        QRandomGenerator random(seed);
        QString outline;
        for (int i = 0; i < 25; ++i) {
            outline += QStringLiteral("%1%2\n").arg(QString(int(random.bounded(3)), ' '), QChar('a' + i % 5) + QString::number(i));
        }
        // Without the multiline option the pattern matches at the beginning of the whole text. It
        // therefore removes the blanks of the first line alone, which has no line above it that
        // could be its parent.
        outline = outline.replace(QRegularExpression("^ +"), QString());
        // A child level may only follow its parent level: flatten jumps.
        QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        // The starting value of -1 allows level 0 for the first line. After that a line may be at
        // most one level deeper than the one before: levels 0, 2, 2 become 0, 1, 2, because the
        // second line loses one blank and the third may then follow one level below it.
        int last = -1;
        for (QString& line : lines) {
            int level = 0;
            while (level < line.size() && line[level] == ' ')
                ++level;
            if (level > last + 1) {
                line = line.mid(level - last - 1);
                level = last + 1;
            }
            last = level;
        }
        treetest::InputFixture f(lines.join('\n'));
        TDataStringTree& tree = f.tree;
        TDTSelectionOptions sel;
        if (seed % 2)
            sel += toMultiSelect;
        if (seed % 3 == 0)
            sel += toSiblingSelectConstraint;
        if (seed % 4 == 0)
            sel += toFullRowSelect;
        if (seed % 5 == 0)
            sel += toExtendedFocus;
        if (seed % 6 == 0)
            sel += toSyncCheckboxesWithSelection;
        tree.TreeOptions().SetSelectionOptions(sel);
        TDTMiscOptions misc = tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport, toToggleOnDblClick};
        if (seed % 3 == 1)
            misc += toEditable;
        tree.TreeOptions().SetMiscOptions(misc);
        // Odd seeds use the options that scroll and expand by themselves, even ones those that can
        // delete or free nodes during the run.
        tree.TreeOptions().SetAutoOptions(seed % 2 ? TDTAutoOptions{toAutoScroll, toAutoTristateTracking, toAutoExpand}
                                                   : TDTAutoOptions{toAutoDeleteMovedNodes, toAutoFreeOnCollapse});
        tree.SetIncrementalSearch(seed % 2 ? isAll : isVisibleOnly);
        // The shortest delay lets an edit that a click has made pending begin within the short
        // waits of the loop.
        tree.SetEditDelay(1);
        if (seed % 4 == 1) {
            for (int c = 0; c < 3; ++c)
                tree.Header().Columns().AddColumn().SetWidth(90);
            tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
        }
        // The types repeat every four nodes: check box, tri-state box, check box, radio button.
        // This is the last place where the test reads f.n itself; with even seeds later steps can
        // free nodes, so the checks in the loop walk the tree instead.
        for (size_t i = 0; i < f.n.size(); ++i)
            tree.SetCheckType(f.n[i], TCheckType(i % 4 == 3 ? ctRadioButton : (i % 2 ? ctTriStateCheckBox : ctCheckBox)));
        QApplication::processEvents();
        for (int step = 0; step < 250; ++step) {
            // Of ten values, 0 to 4 press a key, 5 to 7 click, 8 double-clicks and 9 drags. A
            // quarter of the clicks use the right button.
            const int what = int(random.bounded(10));
            const Qt::KeyboardModifiers m = mods[random.bounded(int(std::size(mods)))];
            const QPoint p(int(random.bounded(tree.viewport()->width())), int(random.bounded(tree.viewport()->height())));
            if (what < 5) {
                const int k = keys[random.bounded(int(std::size(keys)))];
                // The letters and the space carry a text, so they can reach the incremental
                // search; the remaining keys are sent as bare commands.
                const QString text = k == Qt::Key_A ? "a" : k == Qt::Key_B ? "b" : k == Qt::Key_Space ? " " : QString();
                f.key(k, m, text);
                QKeyEvent up(QEvent::KeyRelease, k, m, text);
                QApplication::sendEvent(&tree, &up);
            } else if (what < 8) {
                f.clickAt(p, m, random.bounded(4) == 0 ? Qt::RightButton : Qt::LeftButton);
            } else if (what == 8) {
                QMouseEvent dbl(QEvent::MouseButtonDblClick, p, tree.viewport()->mapToGlobal(p), Qt::LeftButton,
                                Qt::LeftButton, m);
                QApplication::sendEvent(tree.viewport(), &dbl);
                f.release(p, m);
            } else {
                // A short rubber band or node drag, ended where it went.
                const QPoint q(int(random.bounded(tree.viewport()->width())), int(random.bounded(tree.viewport()->height())));
                f.press(p, m);
                // The move is split at the midpoint, so that the drag has a stage between the
                // press and its end, as a real pointer would give it.
                f.moveTo((p + q) / 2, Qt::LeftButton, m);
                f.moveTo(q, Qt::LeftButton, m);
                f.release(q, m);
            }
            // Roughly every eighth step pauses for a moment, so that timers for editing, searching
            // or scrolling can go off between the events.
            if (random.bounded(8) == 0)
                QTest::qWait(3);
            // A right click may have opened a popup. It is closed at once, since an open one would
            // take part in the input of the following steps.
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            // Checked after each step and not only at the end, so the message names the first step
            // that did damage. The assert leaves the test, because later steps on a broken tree
            // would tell nothing new.
            ASSERT_EQ(CheckInvariants(tree), "") << "seed " << seed << " step " << step;
            ASSERT_EQ(SelectionAgrees(tree), "") << "seed " << seed << " step " << step;
        }
        // An edit may still be open after the last step. It is cancelled before the fixture goes
        // away.
        tree.CancelEditNode();
    }
}

// A state the tree holds while a handler runs (a double click being handled,
// change events made synchronous for a right click, a resize under way) is
// left when the handler fails, so nothing later runs under a stale state.
TEST(TreeInput, StatesHeldAroundAFailingHandlerAreLeft)
{
    QString outline;
    for (int i = 0; i < 40; ++i)
        outline += QString("r%1\n").arg(i);
    const auto fail = [] { throw std::runtime_error("handler failed"); };
    // The function arm installs a handler that notes its call and then throws; act sends the event
    // that leads to it. The field state names what the tree holds while that handler runs.
    struct Case {
        const char* name;
        TDataTreeState state;
        std::function<void(InputFixture&, bool&)> arm;
        std::function<void(InputFixture&)> act;
    };
    const std::vector<Case> cases = {
        {"a double click whose node handler fails", tsLeftDblClick,
         [&](InputFixture& f, bool& called) {
             f.tree.OnNodeDblClick = [&](TBaseDataTree*, const THitInfo&) { called = true; fail(); };
         },
         [](InputFixture& f) {
             const QPoint p = f.pointOf(f.n[1], ofsLabel);
             QMouseEvent e(QEvent::MouseButtonDblClick, p, f.tree.viewport()->mapToGlobal(p), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(f.tree.viewport(), &e);
         }},
        {"a click whose change handler fails", tsSynchMode,
         [&](InputFixture& f, bool& called) {
             // With a delay of 500 the change event would come long after the press. That the
             // handler has been called as soon as the press returns shows that the event was made
             // synchronous, which is the situation where the state is held.
             f.tree.SetChangeDelay(500);
             f.tree.OnChange = [&](TBaseDataTree*, PDataNode) { called = true; fail(); };
         },
         [](InputFixture& f) { f.press(f.pointOf(f.n[1], ofsLabel)); }},
        {"a right click whose change handler fails", tsSynchMode,
         [&](InputFixture& f, bool& called) {
             f.tree.TreeOptions().SetSelectionOptions({toRightClickSelect});
             f.tree.SetChangeDelay(500);
             f.tree.OnChange = [&](TBaseDataTree*, PDataNode) { called = true; fail(); };
         },
         [](InputFixture& f) { f.press(f.pointOf(f.n[1], ofsLabel), Qt::NoModifier, Qt::RightButton); }},
        {"a resize whose scroll handler fails", tsSizing,
         [&](InputFixture& f, bool& called) {
             // Scrolls to the very end. Forty rows of 18 pixels take 720, so when the tree becomes
             // 500 pixels high the old offset is too low; it has to be raised during the resize,
             // and that calls the scroll handler.
             f.tree.SetOffsetY(-100000);
             f.tree.OnScroll = [&](TBaseDataTree*, int, int) { called = true; fail(); };
         },
         [](InputFixture& f) {
             f.tree.resize(300, 500);
             QApplication::processEvents();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f(outline);
        bool called = false;
        c.arm(f, called);
        // The error ends where Qt called the tree (reported there).
        EXPECT_NO_THROW(c.act(f));
        // If the handler had not been reached, the state would be absent as well and the last
        // check would pass without testing anything.
        ASSERT_TRUE(called);
        EXPECT_FALSE(f.tree.TreeStates().contains(c.state));
    }
}
