// Mouse, keyboard and wheel on a real grid: header clicks that sort, cell
// clicks, check boxes, navigation keys, column sizing and moving with the
// drag box and arrows, row moving and hints.
#include "grid/GxClasses.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxColumnDragBox.h"
#include "grid/GxCursors.h"
#include "grid/GxDisplays.h"
#include "grid/GxGrid.h"

#include "GridTestSupport.h"
#include "InputGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace gridtest;

namespace {
// While it lives, an error box shown in its own loop is answered and its text
// kept, so a case fails instead of hanging.
class ErrorBoxAnswerer {
public:
    // The box text goes into the caller's string through a reference the timer slot holds, so that
    // string must be declared before this object and outlive it. The connection has no context
    // object; it ends when m_poll, its sender, is destroyed.
    explicit ErrorBoxAnswerer(QString& text)
    {
        // A box run with exec() blocks the code that opened it, but timers keep firing in the
        // box's own loop. So a 20 ms poll started beforehand can reach the box while the blocked
        // call waits.
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [&text] {
            // activeModalWidget() is null while no modal window is open, and the cast is null for
            // a modal window of another type. Such a tick does nothing and the next one looks
            // again.
            if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = shown->text();
                // The click ends the box's loop and lets the blocked call return. button() gives
                // null for a button the box lacks, so this serves boxes that have an OK button.
                shown->button(QMessageBox::Ok)->click();
            }
        });
        m_poll.start();
    }

private:
    QTimer m_poll;
};

// While it lives, the text of each message box shown is kept (whoever
// answers it) and the box is answered.
class BoxesShown : public QObject {
public:
    // A filter on the application object sees the events of the main thread's objects before they
    // do, so boxes are found without knowing who opens them. The destructor takes the filter off
    // again, which limits the recording to this object's lifetime.
    BoxesShown() { qApp->installEventFilter(this); }
    ~BoxesShown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The text is read at the Show event, before anything can answer and close the box. That
        // is why a box is recorded even if someone else clicks it.
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && event->type() == QEvent::Show) {
            texts << box->text();
            // The click waits for the next turn of the event loop, because during Show the box's
            // own loop has not started and there would be nothing to end yet. With the box as the
            // timer's context, a box destroyed in the meantime cancels the click.
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        }
        // False passes the event on, so the box still gets its Show event and appears as usual.
        return false;
    }
    // One entry for each Show event, in the order the boxes came up. Comparing the whole list
    // therefore checks the number of boxes as well as their texts.
    QStringList texts;
};
} // namespace


// Three clicks on header 1 run through ascending, descending and ascending again, each with its
// event. The later parts take away one option at a time to show that the event and the sort depend
// on different options.
TEST(GridInput, HeaderClicksFireThenSortAndToggle)
{
    InputGrid g;
    TGxCustomColumn* c = g.grid.Columns()->GetItem(1);
    g.Click(g.HeaderCenter(1));
    ASSERT_EQ(g.headerClicks, std::vector<int>{1});
    EXPECT_TRUE(c->Sorted());
    EXPECT_EQ(c->SortKind(), skAscending);
    g.Click(g.HeaderCenter(1));
    EXPECT_EQ(c->SortKind(), skDescending);
    g.Click(g.HeaderCenter(1));
    EXPECT_EQ(c->SortKind(), skAscending);
    EXPECT_EQ(g.headerClicks.size(), 3u);

    // Without coCanSort: the event, no sort. Without coCanClick: neither.
    TGxCustomColumn* c0 = g.grid.Columns()->GetItem(0);
    // Masking out the single bit keeps the column's other options, so the header still takes the
    // click and reports it while the sort stays away.
    c0->SetOptions(c0->Options() & ~coCanSort);
    g.Click(g.HeaderCenter(0));
    EXPECT_EQ(g.headerClicks.back(), 0);
    EXPECT_FALSE(c0->Sorted());
    TGxCustomColumn* c2 = g.grid.Columns()->GetItem(2);
    c2->SetOptions(c2->Options() & ~coCanClick);
    // Four clicks are recorded by now, three on header 1 and one on header 0. The count is kept
    // because a click on header 2 must leave no entry at all.
    const size_t before = g.headerClicks.size();
    g.Click(g.HeaderCenter(2));
    EXPECT_EQ(g.headerClicks.size(), before);
    EXPECT_FALSE(c2->Sorted());

    // Press on one header, release on another (within the move slack): the
    // pressed one gets the event, nothing sorts.
    g.grid.Columns()->GetItem(0)->SetOptions(kDefaultColumnOptions | coDisableMoving);
    // The two points lie 8 pixels either side of the border between columns 0 and 1: with a width
    // of 100 they are at x = 92 and x = 108. That is far enough from the border for the press to
    // count as a header press and not as the start of a sizing.
    const QPoint a(g.grid.Columns()->GetItem(0)->Width() - 8, 5);
    const QPoint b(g.grid.Columns()->GetItem(0)->Width() + 8, 5);
    // The earlier clicks left column 1 sorted. It is cleared first so that the last check can tell
    // whether the release over that column sorted it.
    g.grid.Columns()->GetItem(1)->SetSorted(false);
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, a);
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, b);
    EXPECT_EQ(g.headerClicks.back(), 0);
    EXPECT_FALSE(g.grid.Columns()->GetItem(1)->Sorted());
}

// A cell click needs the press and the release in the same cell. The recorded count stays at 1
// after the first click, through a press on row 4 released on row 5 and through a click in the
// emptied grid.
TEST(GridInput, CellClicksOnlyOnTheSameCellAndDoubleClicks)
{
    InputGrid g;
    g.Click(g.CellCenter(1, 3));
    ASSERT_EQ(g.cellClicks.size(), 1u);
    EXPECT_EQ(g.cellClicks[0], QPoint(1, 3));
    EXPECT_EQ(g.grid.GetSelectedRow(), 3);
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, g.CellCenter(1, 4));
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, g.CellCenter(1, 5));
    EXPECT_EQ(g.cellClicks.size(), 1u);
    // The double click is sent as a single event without the press and release that normally go
    // before it, so what is recorded comes from this event alone.
    Send(g.vp(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, g.CellCenter(2, 4));
    ASSERT_EQ(g.dblClicks.size(), 1u);
    EXPECT_EQ(g.dblClicks[0], QPoint(2, 4));
    // Outside the rows nothing is clicked.
    g.grid.ClearRows();
    // With the rows gone no cell lies under any point, so this click has no cell to report and the
    // count from the first click stays.
    g.Click(QPoint(20, 100));
    EXPECT_EQ(g.cellClicks.size(), 1u);
}

// A right click on a selected row moves the focus and leaves the selected rows as they are, while
// one on an unselected row replaces the selection. Rows 2 to 4 are selected first, then row 3 is
// clicked, then row 7.
TEST(GridInput, RightClickKeepsAMultiSelectionOnASelectedRow)
{
    InputGrid g;
    // The plain click sets the start of the range and the Shift click extends it to row 4, where
    // the focus then rests in column 0. This is why the right click below first reports leaving
    // cell 0 4.
    g.Click(g.CellCenter(0, 2));
    g.Click(g.CellCenter(0, 4), Qt::ShiftModifier);
    ASSERT_EQ(g.SelectedRows(), (std::vector<int>{2, 3, 4}));
    // The focus moves to the clicked row through the selection and its
    // events (the results grid loads that file's tags on OnSelectCell).
    std::vector<std::string> events;
    g.grid.OnDeselectCell = [&](TGxCustomGridControl*, int c, int r) {
        events.push_back("deselect " + std::to_string(c) + " " + std::to_string(r));
    };
    g.grid.OnSelectCell = [&](TGxCustomGridControl*, int c, int r) {
        events.push_back("select " + std::to_string(c) + " " + std::to_string(r));
    };
    g.Click(g.CellCenter(1, 3), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(g.SelectedRows(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 3));
    EXPECT_EQ(events, (std::vector<std::string>{"deselect 0 4", "select 1 3"}));
    events.clear();
    // Row 7 is outside the selected rows 2 to 4, so this right click drops them and selects row 7
    // alone.
    g.Click(g.CellCenter(0, 7), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{7});
}

// The keys build on each other, each starting from the row the one before it left. The grid has 30
// rows, so the last index is 29 and Ctrl+A must give 30 selected rows.
TEST(GridInput, KeysMoveTheSelectionAndCtrlASelectsAll)
{
    InputGrid g;
    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.GetSelectedRow(), -1) << "no focused row: nothing to move from";
    g.grid.SetSelectedRow(0);
    QTest::keyClick(&g.grid, Qt::Key_Down);
    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.GetSelectedRow(), 2);
    QTest::keyClick(&g.grid, Qt::Key_Up);
    EXPECT_EQ(g.grid.GetSelectedRow(), 1);
    QTest::keyClick(&g.grid, Qt::Key_End);
    EXPECT_EQ(g.grid.GetSelectedRow(), 29);
    EXPECT_EQ(g.grid.GetLastRowOnPage(), 29) << "scrolled into view";
    QTest::keyClick(&g.grid, Qt::Key_Home);
    EXPECT_EQ(g.grid.GetSelectedRow(), 0);
    EXPECT_EQ(g.grid.FFirstRow, 0);
    // The page size is asked of the grid because it depends on the row height and the window. From
    // row 0 with the view at the top, Page Down goes to the last row of that page: a page of 15
    // rows gives row 14.
    const int page = g.grid.GetVisibleRowCount(false);
    QTest::keyClick(&g.grid, Qt::Key_PageDown);
    EXPECT_EQ(g.grid.GetSelectedRow(), page - 1);
    QTest::keyClick(&g.grid, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(g.SelectedRows().size(), 30u);

    // The key handler sees the key first and may consume it.
    g.grid.OnKeyDown = [](TGxCustomGridControl*, int& key, Qt::KeyboardModifiers) {
        // The key comes in by reference, and setting it to 0 is how a handler tells the grid to do
        // nothing more with it. Other keys pass unchanged.
        if (key == Qt::Key_Down)
            key = 0;
    };
    // The row is read just before the key because Ctrl+A came in between. The check is that Down
    // leaves the focus wherever it was.
    const int at = g.grid.GetSelectedRow();
    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.GetSelectedRow(), at);
}

// Left and Right, Up into the input line and Down out of it, and arrows into a column that edits
// at once. The logged moves show what the grid asks the handler before it selects.
TEST(GridInput, ArrowsMoveThroughTheSelectionOperations)
{
    InputGrid g(3, 6);
    g.grid.SetOptions(goHeader | goGrid | goInput);
    std::vector<std::tuple<int, int, int>> moves;
    int redirect = -1;
    // The column handed in is the one the grid is about to go to, and what the handler leaves in
    // it is where the selection lands. The proposal is logged before redirect can overwrite it, so
    // the log shows the grid's own choice.
    g.grid.OnSelectionMove = [&](TGxCustomGridControl*, int& col, int row, TMoveSelectionKey key) {
        moves.emplace_back(col, row, int(key));
        if (redirect >= 0)
            col = redirect;
    };
    g.grid.SelectCell(0, 2, {}, true, false);
    // Left and Right ask OnSelectionMove, which may choose another column.
    QTest::keyClick(&g.grid, Qt::Key_Right);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 2));
    ASSERT_EQ(moves.size(), 1u);
    // Starting from column 0 the handler gets 1, the target column, not the one being left.
    EXPECT_EQ(moves[0], std::make_tuple(1, 2, int(mkUndefined)));
    redirect = 0;
    // From column 1 the grid proposes column 2, and the handler's 0 sends the selection to column
    // 0 instead.
    QTest::keyClick(&g.grid, Qt::Key_Right);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(0, 2)) << "redirected by the handler";
    redirect = -1;
    QTest::keyClick(&g.grid, Qt::Key_Right);
    QTest::keyClick(&g.grid, Qt::Key_Left);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(0, 2));
    // Each of the four Left and Right keys so far asked once, the redirected one included.
    EXPECT_EQ(moves.size(), 4u);

    // Up from the first row reaches the input line, Down leaves it again.
    g.grid.SelectCell(0, 0, {}, true, false);
    QTest::keyClick(&g.grid, Qt::Key_Up);
    EXPECT_TRUE(g.grid.InputSelected());
    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_FALSE(g.grid.InputSelected());
    // Leaving the input line has to put the focus back on a real row. Which row that is stays open
    // here, and the next step selects cell 0, 0 itself.
    EXPECT_TRUE(g.grid.IsValidRow(g.grid.GetSelectedRow()));
    g.grid.SelectCell(0, 0, {}, true, false);

    // A column with AutoEdit starts editing wherever an arrow lands in it.
    TGxCustomColumn* c1 = g.grid.Columns()->GetItem(1);
    c1->SetOptions(c1->Options() | coEditing);
    c1->AutoEdit = true;
    QTest::keyClick(&g.grid, Qt::Key_Right);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 0));
    EXPECT_TRUE(g.grid.IsEditing()) << "Right into an AutoEdit column";
    // The edit that Right started is ended and the focus given back to the grid, so that Down acts
    // as a grid key on a cell that is not being edited.
    g.grid.EndEdit();
    g.grid.setFocus();
    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 1));
    EXPECT_TRUE(g.grid.IsEditing()) << "Down in an AutoEdit column";
    // The editor must belong to the row just reached, not to row 0 where the edit before it ran.
    EXPECT_EQ(g.grid.FEditRow, 1);
}

// The grid keeps plain pointers to the column under the mouse, the one whose hint is shown and the
// one being sized. Deleting a column has to reset each of them, or a later mouse event would use a
// column that is gone.
TEST(GridInput, ARemovedColumnLeavesNoHoverHintOrSizingBehind)
{
    InputGrid g(3, 5);
    TGxCustomColumn* c0 = g.grid.Columns()->GetItem(0);
    c0->Header().SetHint(QStringLiteral("first"));
    // A move with no button held is a hover. It sets both pointers, and the two ASSERTs make sure
    // there is something to clear before the column goes.
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.HeaderCenter(0));
    ASSERT_EQ(g.grid.HotColumn(), c0);
    ASSERT_EQ(g.grid.HeaderHintColumn, c0);
    g.grid.Columns()->Delete(0);
    EXPECT_EQ(g.grid.HotColumn(), nullptr);
    EXPECT_EQ(g.grid.HeaderHintColumn, nullptr);
    // The hint window may not exist at all, so it is tested first; a missing window and a hidden
    // one both pass.
    EXPECT_FALSE(g.grid.HintWindow() && g.grid.HintWindow()->isVisible());

    // A column removed while it is sized ends the sizing.
    TGxCustomColumn* c = g.grid.Columns()->GetItem(1);
    // The last pixel of a column is where its edge can be taken. Two columns are left, so with
    // widths of 100 the second one ends at x = 199.
    const QPoint edge(c->Left + c->Width() - 1, 5);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, edge);
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, edge);
    ASSERT_EQ(g.grid.SizingColumn, c);
    g.grid.Columns()->Delete(1);
    EXPECT_EQ(g.grid.SizingColumn, nullptr);
    EXPECT_FALSE(g.grid.GridState & gsColumnSizing);
    EXPECT_EQ(g.grid.EdgeColumn, nullptr);
    // The mouse is still down when the column goes, so a release follows, here 30 pixels further
    // right. Applied to the wrong column it would change the width of the one that is left.
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, edge + QPoint(30, 0));
    EXPECT_EQ(g.grid.Columns()->GetItem(0)->Width(), 100) << "the release sizes nothing";
}

// A check box changes by a click on the box or by Space on the selected cell, and each change
// reports OnAfterEdit. The value goes from false to true to false, and a refused toggle then
// leaves it false.
TEST(GridInput, CheckBoxesToggleByClickAndSpaceWithTheirEvents)
{
    InputGrid g(1, 5);
    // Add takes over ownership and returns a plain pointer, which stays usable as long as the
    // column is in the grid.
    auto* check = g.grid.Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    check->SetWidth(30);
    std::vector<QString> after;
    g.grid.OnAfterEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { after.push_back(v); };
    const int col = check->GetIndex();
    const TRect cell = g.grid.GetCellRect(col, 2);
    // BoxPosition works in coordinates relative to the cell, in a rectangle one pixel larger at
    // each side: a Width() of 30 gives a range from -1 to 31. The click adds the cell's corner to
    // the result and then half the box size, to hit the middle of the box.
    const QPoint box = TCheckBoxColumnDisplay::BoxPosition(check, TRect(-1, -1, cell.Width() + 1, cell.Height() + 1));
    const int half = TCheckBoxColumnDisplay::BoxSize() / 2;
    g.Click(QPoint(cell.Left + box.x() + half, cell.Top + box.y() + half));
    EXPECT_TRUE(g.grid.GetCell(col, 2)->GetAsBoolean());
    ASSERT_EQ(after.size(), 1u);
    g.grid.SetSelectedRow(2);
    // The column is set directly beside the row, so that Space finds the check box cell as the
    // selected one.
    g.grid.FSelectedColumn = col;
    QTest::keyClick(&g.grid, Qt::Key_Space);
    EXPECT_FALSE(g.grid.GetCell(col, 2)->GetAsBoolean());
    EXPECT_EQ(after.size(), 2u);
    // The handler now refuses every value. The box is off at this point, so an accepted toggle
    // would make it true; still being false shows that the refusal held.
    g.grid.OnEditAccept = [](TGxCustomGridControl*, int, int, const QString&, bool& accept) { accept = false; };
    QTest::keyClick(&g.grid, Qt::Key_Space);
    EXPECT_FALSE(g.grid.GetCell(col, 2)->GetAsBoolean()) << "a refused value is not written";
}

// Without a modifier one wheel step moves one row, with Ctrl it moves by LargeChange. When all
// rows fit, the same turn moves the horizontal bar.
TEST(GridInput, WheelScrollsByLinesPagesAndSideways)
{
    InputGrid g(6, 60);
    auto wheel = [&](int dy, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The step is given as an angle with no pixel distance. In Qt 120 is one step of a usual
        // wheel, and a negative value turns towards the user, which scrolls down.
        QWheelEvent e(QPointF(50, 50), QPointF(g.vp()->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, dy),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(g.vp(), &e);
    };
    wheel(-120);
    EXPECT_EQ(g.grid.VertScrollBar()->GetPosition(), 1);
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(g.grid.VertScrollBar()->GetPosition(), 1 + g.grid.VertScrollBar()->LargeChange);
    // The two steps are undone in reverse order, so the position goes back by LargeChange to 1 and
    // then to 0.
    wheel(120, Qt::ControlModifier);
    wheel(120);
    EXPECT_EQ(g.grid.VertScrollBar()->GetPosition(), 0);

    InputGrid h(6, 3); // no vertical range: the wheel goes sideways
    QWheelEvent e(QPointF(50, 50), QPointF(h.vp()->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, -120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Three rows leave nothing to scroll down to, while six columns are wider than the view. One
    // step down then moves sideways by SmallChange.
    QApplication::sendEvent(h.vp(), &e);
    EXPECT_EQ(h.grid.HorzScrollBar()->GetPosition(), h.grid.HorzScrollBar()->SmallChange);
}

// End, the wheel, the scroll bar's maximum and ScrollRowIntoView must all stop at the same kind of
// place: row 199 fully in view and no room wasted below it. With unequal row heights a page
// counted from the top does not give that place.
TEST(GridInput, EveryDoorDownReachesTheLastRowWhateverTheRowHeights)
{
    // Tall rows at the end (the page from the top holds more rows than the
    // page at the end) and tall rows at the top (the other way round).
    struct Case {
        const char* name;
        int from, to;
    };
    for (const Case& k : {Case{"tall at the end", 150, 200}, Case{"tall at the top", 0, 50}}) {
        InputGrid g(3, 200);
        // Every third row in the range becomes 45 high: rows 150, 153 and so on to 198 in the
        // first case, rows 0 to 48 in the second. That is 17 tall rows each time, mixed with plain
        // ones.
        for (int r = k.from; r < k.to; r += 3)
            g.grid.SetRowHeight(r, 45);
        auto lastRowIsInViewAndThePageIsFull = [&](const char* door) {
            const TRect body = g.grid.GetBodyRect();
            const TRect last = g.grid.GetCellRect(0, 199);
            EXPECT_LE(last.Bottom, body.Bottom) << k.name << ", " << door;
            EXPECT_GE(last.Top, body.Top) << k.name << ", " << door;
            // Nothing scrolled past the end: the row above the top would not fit.
            const int above = g.grid.FFirstRow - 1;
            // A first row of 0 would mean that nothing scrolled, and the next line would ask for
            // the height of row -1. The ASSERT leaves this lambda only; the test itself goes on
            // with the next way down.
            ASSERT_GE(above, 0) << k.name << ", " << door;
            // Bringing back the row above would push the last row down by that row's height and
            // one pixel for the line. With the body ending at 280, the last row at 270 and a row
            // of 17 above, 270 + 17 + 1 = 288 does not fit, so the page counts as full.
            EXPECT_GT(last.Bottom + g.grid.GetRowHeight(above) + 1, body.Bottom) << k.name << ", " << door;
        };
        auto toTop = [&] {
            // Each way down has to start from the top, otherwise it would find the view already at
            // the end and pass without doing anything.
            QTest::keyClick(&g.grid, Qt::Key_Home);
            ASSERT_EQ(g.grid.FFirstRow, 0);
        };

        QTest::keyClick(&g.grid, Qt::Key_End);
        lastRowIsInViewAndThePageIsFull("End");

        toTop();
        // At one row a step, fewer than 200 steps would reach the end of 200 rows. The rest push
        // against the end and would show a view that scrolls past it.
        for (int i = 0; i < 400; ++i) {
            QWheelEvent e(QPointF(50, 50), QPointF(g.vp()->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(g.vp(), &e);
        }
        lastRowIsInViewAndThePageIsFull("wheel");

        toTop();
        g.grid.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        lastRowIsInViewAndThePageIsFull("scroll bar");

        toTop();
        g.grid.ScrollRowIntoView(199);
        lastRowIsInViewAndThePageIsFull("ScrollRowIntoView");
    }
}

// Dragging an edge changes SizingDelta while the column keeps its width, and the release applies
// it. The test follows one drag out and back below the minimum, then looks at a fixed column and
// at fitting by double click.
TEST(GridInput, ColumnSizingStopsAtMinWidthAndFixedSizeHasNoEdge)
{
    InputGrid g;
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    // The last pixel of the column is Left + Width - 1, which is x = 99 for a column at 0 with a
    // width of 100.
    const int edge = c->Left + c->Width() - 1;
    EXPECT_EQ(g.grid.ColumnAtSizingEdge(edge), c);
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(edge, 5));
    EXPECT_TRUE(g.grid.GridState & gsColumnSizing);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(edge + 40, 5));
    // The press was one pixel inside the column's right end, so edge + 40 lies 39 pixels beyond
    // Left + Width. The delta is the change of width, not the way the mouse went.
    EXPECT_EQ(g.grid.SizingDelta, 39);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(2, 5));
    // At x = 2 the bare difference would be about minus the whole width. The delta is held at
    // MinWidth - Width, so that the release can add it and end exactly at MinWidth.
    EXPECT_EQ(g.grid.SizingDelta, c->MinWidth - c->Width());
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(2, 5));
    EXPECT_EQ(c->Width(), c->MinWidth);
    EXPECT_FALSE(g.grid.GridState & gsColumnSizing);

    TGxCustomColumn* c1 = g.grid.Columns()->GetItem(1);
    c1->SetOptions(c1->Options() | coFixedSize);
    EXPECT_EQ(g.grid.ColumnAtSizingEdge(c1->Left + c1->Width() - 1), nullptr);

    // A double click on an edge fits the column to its cells. Its first
    // click starts and ends a sizing that changes nothing.
    auto doubleClick = [&](QPoint at) {
        // This is the order Qt sends for a double click: the second press arrives as
        // MouseButtonDblClick in place of a MouseButtonPress, and it has a release of its own.
        Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at);
        Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
        Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
        Send(g.vp(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, at);
        Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    };
    TGxCustomColumn* c2 = g.grid.Columns()->GetItem(2);
    doubleClick(QPoint(c2->Left + c2->Width() - 1, 5));
    const QFontMetrics fm(c2->Font());
    // The expected width is worked out apart from the grid, with the column's own font, over all
    // rows and not just the visible ones. With a padding of 2 and a widest text of 20 the column
    // becomes 2 * 2 + 20 + 5 = 29.
    int widest = 0;
    for (int r = 0; r < g.grid.GetRowCount(); ++r)
        widest = std::max(widest, fm.boundingRect(QRect(0, 0, 1000, 100), Qt::TextSingleLine, g.grid.GetCells(2, r)).width());
    EXPECT_EQ(c2->Width(), 2 * c2->Padding() + widest + 5) << "fitted to its widest cell";

    // A number column (the results grid's group column) fits the text it shows.
    auto* number = g.grid.Columns()->Add(std::make_unique<TGxNumberColumn>());
    number->SetWidth(60);
    // Row 7 alone holds a long number, so it decides the width. Its fraction .375 is exact in
    // binary, so no rounding adds or changes digits. The new column has index 3 because three
    // columns were there before it.
    for (int r = 0; r < g.grid.GetRowCount(); ++r)
        g.grid.GetCell(3, r)->SetAsFloat(r == 7 ? 370370367.375 : r);
    doubleClick(QPoint(number->Left + number->Width() - 1, 5));
    // The width is measured with the metrics taken from column 2, which holds as long as both
    // columns use the same font.
    const int shown = fm.boundingRect(QRect(0, 0, 1000, 100), Qt::TextSingleLine, QStringLiteral("370370367.375")).width();
    EXPECT_EQ(number->Width(), 2 * number->Padding() + shown + 5);
}

// A dropped column goes before or after the column under the mouse, depending on which half is
// hit. All columns are 80 wide, so position n covers x from 80 * n to 80 * n + 80 with its middle
// at 80 * n + 40.
TEST(GridInput, ColumnMoveDropsOnHalvesAndHidesBelowTheHeader)
{
    InputGrid g(4, 5);
    for (int i = 0; i < 4; ++i)
        g.grid.Columns()->GetItem(i)->SetWidth(80);
    TGxCustomColumn* c0 = g.grid.Columns()->GetItem(0);
    auto drag = [&](TGxCustomColumn* c, QPoint to) {
        const QPoint from(c->GetDrawLeft() + 20, 5);
        Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        // Ten pixels with the button held are enough to turn the header press into a column move.
        // From then on the drag box takes the movement, so the rest is handed to it in screen
        // coordinates.
        Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + QPoint(10, 0));
        // A failed ASSERT in here returns from the lambda and not from the test, so the checks
        // after the call still run.
        ASSERT_TRUE(g.grid.GridState & gsColumnMoving);
        ASSERT_TRUE(g.grid.DragBox()->isVisible());
        g.grid.DragBox()->DragMoveTo(g.vp()->mapToGlobal(to));
        g.grid.DragBox()->DragDrop(g.vp()->mapToGlobal(to));
        EXPECT_FALSE(g.grid.GridState & gsColumnMoving);
        EXPECT_FALSE(g.grid.TopArrow()->isVisible());
    };
    // The right half of the column at position 2 makes it position 2.
    drag(c0, QPoint(2 * 80 + 60, 5));
    // x = 220 lies in the right half of position 2, which covers 160 to 240. The column goes
    // behind that one, and since it leaves position 0 itself, the others move up and it ends at 2.
    EXPECT_EQ(c0->Position(), 2);
    // Back to the left half of the column at position 0: position 0.
    drag(c0, QPoint(10, 5));
    EXPECT_EQ(c0->Position(), 0);
    // The left half of the column at position 2: position 1.
    drag(c0, QPoint(2 * 80 + 10, 5));
    // x = 170 is the left half of position 2, so the column goes in before it. Counted with the
    // column still at 0 that is place 2, and after it has left its old place it is position 1.
    EXPECT_EQ(c0->Position(), 1);

    // Below the header: nothing without goCanHideColumn, hidden with it.
    drag(c0, QPoint(100, 150));
    EXPECT_TRUE(c0->Visible());
    g.grid.SetOptions(g.grid.Options() | goCanHideColumn);
    // The same drop as before, at y = 150 and far below the header, so the option is the only
    // thing that differs between the two results.
    drag(c0, QPoint(100, 150));
    EXPECT_FALSE(c0->Visible());
}

// Checks where the arrows stand on the screen, with ShowDropArrows called directly and no drag
// running. Widths of 80 make the expected line a simple product.
TEST(GridInput, DropArrowsMarkTheInsertionLine)
{
    InputGrid g(4, 5);
    for (int i = 0; i < 4; ++i)
        g.grid.Columns()->GetItem(i)->SetWidth(80);
    // A column going from position 0 to 2 lands behind the one now at 2. The line is therefore
    // that column's right end, 3 * 80 = 240, and not its left end at 160.
    g.grid.ShowDropArrows(0, 2, false);
    ASSERT_TRUE(g.grid.TopArrow()->isVisible());
    const QPoint line = g.vp()->mapToGlobal(QPoint(3 * 80, 0));
    // The top arrow starts 12 pixels above the header and the bottom one on the header's last
    // pixel row. Both start 4 pixels left of the line.
    EXPECT_EQ(g.grid.TopArrow()->ScreenBounds().topLeft(), line + QPoint(-4, -12));
    EXPECT_EQ(g.grid.BottomArrow()->ScreenBounds().topLeft(), line + QPoint(-4, g.grid.HeaderSize() - 1));
    EXPECT_EQ(g.grid.TopArrow()->Shape(), 2);
    EXPECT_EQ(g.grid.BottomArrow()->Shape(), 1);
    // With the same start and target a drop would change nothing, so the arrows go away.
    g.grid.ShowDropArrows(2, 2, false);
    EXPECT_FALSE(g.grid.TopArrow()->isVisible());
}

// OnRowMove gets the old and the new index and decides through its last argument. The same drag
// runs twice, first refused and then accepted, and a third one ends in the header.
TEST(GridInput, RowMoveHitsTheTargetAndCanBeRefused)
{
    InputGrid g(1, 10);
    g.grid.SetOptions(g.grid.Options() | goRowMoving);
    std::vector<std::pair<int, int>> asked;
    bool accept = false;
    g.grid.OnRowMove = [&](TGxCustomGridControl*, int from, int to, bool& ok) {
        asked.emplace_back(from, to);
        ok = accept;
    };
    auto drag = [&](int from, int gapBelow) {
        const QPoint start = g.CellCenter(0, from);
        const TRect r = g.grid.GetCellRect(0, gapBelow);
        // Two pixels above the lower end of the row is well inside its lower half, so the gap
        // below that row is the one meant.
        const QPoint end(start.x(), r.Bottom - 2);
        Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
        Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, end);
        Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, end);
    };
    drag(2, 5);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(2, 5));
    EXPECT_EQ(g.grid.GetCells(0, 2), QStringLiteral("0-2")) << "refused: nothing moves";
    accept = true;
    // The refused drag changed nothing, so row 2 still holds "0-2" and the same drag can be
    // repeated. Once accepted, the row ends at index 5 with the selection on it.
    drag(2, 5);
    EXPECT_EQ(g.grid.GetCells(0, 5), QStringLiteral("0-2"));
    EXPECT_EQ(g.grid.GetSelectedRow(), 5);
    // Released outside the rows: nothing.
    const size_t n = asked.size();
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, g.CellCenter(0, 1));
    // y = 5 is in the header, where there is no row to drop on, so OnRowMove is not even asked.
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(20, 5));
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(20, 5));
    EXPECT_EQ(asked.size(), n);
}

// Moves without a button bring up a hint for a text that is cut off and one for a header. The hint
// switch then turns off the second kind but not the first.
TEST(GridInput, TextFitAndHeaderHintsAndTheHintSwitch)
{
    InputGrid g(2, 3);
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    c->SetOptions(c->Options() | coShowTextFitHint);
    g.grid.SetCells(0, 1, QStringLiteral("a text much too long to fit into this narrow column"));
    g.grid.Columns()->GetItem(1)->Header().SetHint(QStringLiteral("The second column"));
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 1));
    ASSERT_TRUE(g.grid.HintWindow());
    // HintKind tells which hint is up: 3 goes with the text-fit hint here, and 2 with the header
    // hint further down.
    EXPECT_EQ(g.grid.HintKind, 3);
    EXPECT_TRUE(g.grid.HintWindow()->isVisible());
    EXPECT_TRUE(g.grid.HintWindow()->text().startsWith(QStringLiteral("a text much")));
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 2));
    EXPECT_FALSE(g.grid.HintWindow()->isVisible()) << "a text that fits shows none";
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.HeaderCenter(1));
    EXPECT_EQ(g.grid.HintKind, 2);
    EXPECT_TRUE(g.grid.HintWindow()->isVisible());

    SetApplicationShowHint(false);
    // The mouse was already on header 1, so it goes to a cell first. Coming back is then a new
    // entry into the header, which would bring its hint up if the switch allowed it.
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(1, 0));
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.HeaderCenter(1));
    EXPECT_FALSE(g.grid.HintWindow()->isVisible()) << "the switch stops header hints";
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 1));
    EXPECT_TRUE(g.grid.HintWindow()->isVisible()) << "but not the text-fit hint";
    // The switch belongs to the whole application and not to this grid. Left off, it would keep
    // hints from showing in tests that run later in the same process.
    SetApplicationShowHint(true);
}

// A text of megabytes on one line: the hint shows its start, laid out only
// as far as a screen can hold. (A word-wrapped text fits its cell's width
// and gets no text-fit hint.)
TEST(GridInput, TheTextFitHintOfAHugeTextShowsWhatItCanHold)
{
    // The reserve is a little above the limit because the last piece may pass 2,000,000
    // characters, and the string then grows without being copied again and again.
    QString huge;
    huge.reserve(2'100'000);
    for (int i = 0; huge.size() < 2'000'000; ++i)
        huge += QStringLiteral("word %1 ").arg(i);
    for (const TWrapKind wrap : {wkNone}) {
        InputGrid g(2, 3);
        TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
        c->SetOptions(c->Options() | coShowTextFitHint);
        c->SetWrapKind(wrap);
        g.grid.SetCells(0, 1, huge);
        Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 1));
        ASSERT_TRUE(g.grid.HintWindow());
        EXPECT_EQ(g.grid.HintKind, 3);
        EXPECT_TRUE(g.grid.HintWindow()->isVisible());
        const QString shown = g.grid.HintWindow()->text();
        // The first 1000 characters are compared, which leaves open how the hint ends where it is
        // cut. The message prints 40 of them, so a failure does not fill the log.
        EXPECT_TRUE(huge.startsWith(shown.left(1000))) << shown.left(40).toStdString();
        // The two bounds go together: more than 1000 characters shows that the start was not cut
        // too short, fewer than 200,000 that the text was not taken whole.
        EXPECT_GT(shown.size(), 1000);
        EXPECT_LT(shown.size(), 200'000) << "what no screen holds is left out";
    }
}

// No release is sent in this test. The focus going to another widget has to end the sizing by
// itself, or the column would go on being sized by later mouse moves.
TEST(GridInput, FocusLossEndsSizing)
{
    InputGrid g;
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    const int edge = c->Left + c->Width() - 1;
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(edge, 5));
    ASSERT_TRUE(g.grid.GridState & gsColumnSizing);
    g.other.setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(g.grid.GridState & gsColumnSizing);
    EXPECT_EQ(g.grid.SizingColumn, nullptr);
}

// WantTabs decides whether Tab moves the focus or the selected cell. The key log tells the two
// apart: it stays empty when the focus chain took the key and grows when the grid handled it.
TEST(GridInput, TabIsTheGridsKeyOnlyWhenItWantsIt)
{
    InputGrid g(3, 4);
    std::vector<int> keys;
    g.grid.OnKeyDown = [&](TGxCustomGridControl*, int& key, Qt::KeyboardModifiers) { keys.push_back(key); };
    g.grid.SelectCell(0, 1, {}, true, false);

    // Without WantTabs the focus chain takes Tab: the grid never sees it.
    QTest::keyClick(&g.grid, Qt::Key_Tab);
    EXPECT_TRUE(g.other.hasFocus());
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(0, 1));
    EXPECT_TRUE(keys.empty());

    // With it, Tab and Shift+Tab walk the cells and the focus stays.
    g.grid.WantTabs = true;
    // The first Tab left the focus on the other widget, so the grid gets it back before its own
    // handling is tried.
    g.grid.setFocus();
    QTest::keyClick(&g.grid, Qt::Key_Tab);
    QTest::keyClick(&g.grid, Qt::Key_Tab);
    EXPECT_TRUE(g.grid.hasFocus());
    // Two steps from cell 0, 1 reach column 2, the last one. The next Tab therefore has to go on
    // in the following row.
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(2, 1));
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_Tab}));
    QTest::keyClick(&g.grid, Qt::Key_Tab);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(0, 2)) << "wraps to the next row";
    // Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier still set.
    QTest::keyClick(&g.grid, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(2, 1)) << "and back";

    // At the last cell TabLeaveControl lets the focus go on.
    g.grid.SelectCell(2, 3, {}, true, false);
    // Cell 2, 3 is the last one of 3 columns and 4 rows, so there is no cell left to go to.
    QTest::keyClick(&g.grid, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(g.other.hasFocus());

    // A grid without rows does not want Tab even with WantTabs.
    g.grid.setFocus();
    g.grid.ClearRows();
    // The log still holds the earlier Tabs. It is emptied so that the check concerns just the Tab
    // pressed in the grid without rows.
    keys.clear();
    QTest::keyClick(&g.grid, Qt::Key_Tab);
    EXPECT_TRUE(g.other.hasFocus());
    EXPECT_TRUE(keys.empty());
}

// A finger that moves pans both scroll bars, and one that lifts where it came down clicks. Content
// follows the finger, so moving up and left raises both positions.
TEST(GridInput, OneFingerPansBothBarsAndATapClicks)
{
    InputGrid g(6, 60);
    QPointingDevice* screen = QTest::createTouchDevice();
    TGxScrollBar* v = g.grid.VertScrollBar();
    TGxScrollBar* h = g.grid.HorzScrollBar();
    // The pan below goes to 20 on the vertical bar and 30 on the horizontal one. Without enough
    // range the positions would be cut off and the exact numbers would mean nothing.
    ASSERT_GT(v->GetMax(), 40);
    ASSERT_GT(h->GetMax(), h->GetPageSize());

    // touchEvent returns a temporary that sends its points when it is destroyed at the end of the
    // statement. Each of these lines is thus one touch event of its own.
    QTest::touchEvent(g.vp(), screen).press(0, QPoint(200, 200));
    QTest::touchEvent(g.vp(), screen).move(0, QPoint(200, 150));
    EXPECT_EQ(v->GetPosition(), 0) << "the pan's first event only marks the place";
    QTest::touchEvent(g.vp(), screen).move(0, QPoint(170, 130));
    // From the marked place at 200, 150 the finger went 30 left and 20 up. One pixel is one step
    // on either bar, and as the vertical bar counts rows, 20 pixels are 20 rows.
    EXPECT_EQ(v->GetPosition(), 20);
    EXPECT_EQ(h->GetPosition(), 30);
    EXPECT_EQ(g.grid.FFirstRow, 20);
    QTest::touchEvent(g.vp(), screen).move(0, QPoint(180, 140));
    // Ten pixels back in both directions take ten off each bar: 20 becomes 10 and 30 becomes 20.
    EXPECT_EQ(v->GetPosition(), 10);
    EXPECT_EQ(h->GetPosition(), 20);
    // The finger goes 320 right and 260 down, far more than the 20 and 10 steps left, so both bars
    // stop at 0.
    QTest::touchEvent(g.vp(), screen).move(0, QPoint(500, 400));
    EXPECT_EQ(v->GetPosition(), 0) << "kept within the range";
    EXPECT_EQ(h->GetPosition(), 0);
    QTest::touchEvent(g.vp(), screen).release(0, QPoint(500, 400));
    EXPECT_TRUE(g.cellClicks.empty()) << "a pan is no click";

    // A touch that does not move is a left click on its cell.
    const QPoint cell = g.CellCenter(1, 4);
    // Press and release at the same point, with no move between them, must give the same result as
    // a mouse click: the event for the cell and the row selected.
    QTest::touchEvent(g.vp(), screen).press(0, cell);
    QTest::touchEvent(g.vp(), screen).release(0, cell);
    ASSERT_EQ(g.cellClicks.size(), 1u);
    EXPECT_EQ(g.cellClicks[0], QPoint(1, 4));
    EXPECT_EQ(g.grid.GetSelectedRow(), 4);
}

// When the application goes inactive in the middle of a drag, no release may ever arrive. The grid
// then has to put away the drag box and the arrows and forget the press, without dropping the
// column.
TEST(GridInput, LeavingTheApplicationEndsPressesAndAColumnMove)
{
    InputGrid g(4, 5);
    TGxCustomColumn* c0 = g.grid.Columns()->GetItem(0);
    const QPoint from(20, 5);
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + QPoint(10, 0));
    ASSERT_TRUE(g.grid.GridState & gsColumnMoving);
    // x = 230 would be a valid drop place, and the visible arrow confirms it. The column staying
    // at position 0 later is thus due to the cancelled move and not to a bad target.
    g.grid.DragBox()->DragMoveTo(g.vp()->mapToGlobal(QPoint(230, 5)));
    ASSERT_TRUE(g.grid.TopArrow()->isVisible());

    // The signal is raised by hand, which reaches the slots connected to it without any window
    // really losing its place.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(g.grid.DragBox()->isVisible());
    EXPECT_FALSE(g.grid.TopArrow()->isVisible());
    EXPECT_FALSE(g.grid.BottomArrow()->isVisible());
    EXPECT_NE(QWidget::mouseGrabber(), g.grid.DragBox());
    EXPECT_FALSE(g.grid.GridState & (gsColumnMoving | gsHeaderPressed));
    // A point or cell of -1, -1 stands for no press. Left as they were, they could pair with a
    // later release and make a click of it.
    EXPECT_EQ(g.grid.DownPoint, QPoint(-1, -1));
    EXPECT_EQ(g.grid.DownCell, QPoint(-1, -1));
    EXPECT_EQ(g.grid.PressedColumn(), nullptr);
    EXPECT_EQ(c0->Position(), 0) << "nothing dropped";
    // The state is set back to active, so that whatever listens to the signal does not stay in the
    // inactive state for the rest of the test.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);

    // A focus loss then still ends a header press, as it does without a move.
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, g.HeaderCenter(1));
    ASSERT_TRUE(g.grid.GridState & gsHeaderPressed);
    g.other.setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(g.grid.GridState & gsHeaderPressed);
    EXPECT_EQ(g.grid.PressedColumn(), nullptr);
}

// First the rows: a taller view must show more rows above, not empty space below the last one.
// Then the widths: auto-size columns must always add up to the area they share.
TEST(GridInput, SizeChangesBringRowsBackAndReshareAutoSizeWidths)
{
    InputGrid g(3, 30);
    // A grid that grows brings the rows above the top back while they fit.
    QTest::keyClick(&g.grid, Qt::Key_End);
    const int top = g.grid.FFirstRow;
    // There must be rows above the view that can come back, or the checks after the resize would
    // prove nothing.
    ASSERT_GT(top, 5);
    // The window grows along with the grid, so the grid stays fully inside it: 400 by 320 in a
    // window of 420 by 360.
    g.window.resize(420, 360);
    g.grid.resize(400, 320);
    EXPECT_LT(g.grid.FFirstRow, top);
    EXPECT_EQ(g.grid.GetLastRowOnPage(), 29) << "the last row stays at the bottom";
    g.window.resize(420, 700);
    g.grid.resize(400, 680);
    EXPECT_EQ(g.grid.FFirstRow, 0);

    // Auto-size columns share every width the client area takes.
    for (int i = 0; i < 3; ++i) {
        TGxCustomColumn* c = g.grid.Columns()->GetItem(i);
        c->SetOptions(c->Options() | coAutoSize);
    }
    auto widths = [&] {
        std::vector<int> w;
        for (int i = 0; i < 3; ++i)
            w.push_back(g.grid.Columns()->GetItem(i)->Width());
        return w;
    };
    auto total = [&] {
        const std::vector<int> w = widths();
        return w[0] + w[1] + w[2];
    };
    // Each keeps its share of the area (up to the carried pixel).
    const std::vector<int> start = widths();
    // The shares are taken once, before any of the resizes. Each later width is compared with
    // these, so rounding that builds up from one size to the next would show.
    const int startTotal = total();
    for (int width : {400, 301, 520, 250}) {
        g.grid.resize(width, 680);
        // The sum has to match exactly at each width. Single columns may be off by a little
        // because pixels are whole, but no pixel of the area may be left over or missing.
        EXPECT_EQ(total(), g.grid.ColumnAreaWidth()) << width;
        const std::vector<int> w = widths();
        // With a start of 133 out of 400, an area of 301 gives 133 * 301 / 400, about 100.1. Two
        // pixels of tolerance cover the rounding.
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_NEAR(w[i], double(start[i]) * total() / startTotal, 2.0) << width << " column " << i;
    }
    // The vertical bar coming narrows the client area: the columns follow.
    const int wide = g.grid.ColumnAreaWidth();
    ASSERT_FALSE(g.grid.VertScrollBar()->GetVisible());
    // A hundred more rows no longer fit, so the vertical bar appears and takes room away from the
    // columns. No resize is sent here; the widths have to follow the bar alone.
    g.grid.AddRow(100);
    ASSERT_TRUE(g.grid.VertScrollBar()->GetVisible());
    EXPECT_LT(g.grid.ColumnAreaWidth(), wide);
    EXPECT_EQ(total(), g.grid.ColumnAreaWidth());
}

// Columns and headers that use the parent font take a new grid font at once, while those with
// their own font keep it. Column 1 has its own, columns 0 and 2 follow.
TEST(GridInput, FontChangeReachesParentFontColumnsAndHeaders)
{
    InputGrid g(3, 3);
    TGxCustomColumn* own = g.grid.Columns()->GetItem(1);
    QFont ownFont(QStringLiteral("DejaVu Serif"));
    ownFont.setPixelSize(15);
    // Setting the font is enough to detach the column, as the ASSERT below shows. The header has a
    // ParentFont of its own, which is switched off here explicitly.
    own->SetFont(ownFont);
    own->Header().SetParentFont(false);
    own->Header().SetFont(ownFont);
    ASSERT_FALSE(own->ParentFont()) << "a font of its own ends the column's ParentFont";

    QFont big(QStringLiteral("DejaVu Sans"));
    big.setPixelSize(20);
    big.setBold(true);
    g.grid.setFont(big);
    for (int i : {0, 2}) {
        TGxCustomColumn* c = g.grid.Columns()->GetItem(i);
        EXPECT_EQ(c->Font(), big) << i;
        EXPECT_EQ(c->Header().Font(), big) << i;
        EXPECT_TRUE(c->ParentFont()) << "the column keeps following the grid";
        EXPECT_TRUE(c->Header().ParentFont());
    }
    EXPECT_EQ(own->Font(), ownFont);
    EXPECT_EQ(own->Header().Font(), ownFont);
    // The text-fit measure uses the new font: a text that fitted no longer does.
    TGxCustomColumn* c0 = g.grid.Columns()->GetItem(0);
    c0->SetOptions(c0->Options() | coShowTextFitHint);
    // Eight of the widest letters fit the column at 8 pixels but not in bold at 20. The same text
    // thus gives both answers, and the font alone decides.
    g.grid.SetCells(0, 1, QStringLiteral("MMMMMMMM"));
    QFont small = big;
    small.setPixelSize(8);
    small.setBold(false);
    g.grid.setFont(small);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 1));
    EXPECT_NE(g.grid.HintKind, 3);
    g.grid.setFont(big);
    // The mouse already rests on cell 0, 1, so it leaves for another cell and returns. The text is
    // then measured anew with the larger font.
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 2));
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 1));
    EXPECT_EQ(g.grid.HintKind, 3);
}

// Selecting with Shift runs from an anchor row to the new row. When the new row is on the other
// side of the anchor, the rows selected before must be let go.
TEST(GridInput, ShiftPagesAcrossTheAnchorAndHomeEndBothWays)
{
    InputGrid g(3, 30);
    // Both ends are included: range(0, 10) holds 11 rows.
    auto range = [](int a, int b) {
        std::vector<int> r;
        for (int i = a; i <= b; ++i)
            r.push_back(i);
        return r;
    };
    const int page = g.grid.GetVisibleRowCount(false);
    // Shift held down once over two page keys, as a keyboard sends it.
    auto shifted = [&](int key) {
        // The events are built by hand because QTest::keyClick with a Shift modifier also presses
        // and releases Shift around the key. That would set the anchor again each time, and this
        // test needs it to stay.
        QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier);
        QApplication::sendEvent(&g.grid, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::ShiftModifier);
        QApplication::sendEvent(&g.grid, &release);
    };
    g.Click(g.CellCenter(0, 10));
    QTest::keyPress(&g.grid, Qt::Key_Shift);
    EXPECT_EQ(g.grid.ShiftAnchorRow, 10);
    // Row 10 is on the first page, so Page Up goes to row 0 and selects 0 to 10, the anchor
    // included.
    shifted(Qt::Key_PageUp);
    EXPECT_EQ(g.grid.GetSelectedRow(), 0);
    EXPECT_EQ(g.SelectedRows(), range(0, 10));
    shifted(Qt::Key_PageDown);
    QTest::keyRelease(&g.grid, Qt::Key_Shift);
    EXPECT_EQ(g.grid.GetSelectedRow(), page - 1);
    // Page Down crosses the anchor: rows 0 to 9 are released and the selection runs from 10 to the
    // end of the page. With a page of 15 rows that is 10 to 14.
    EXPECT_EQ(g.SelectedRows(), range(10, page - 1)) << "every row between the anchor and the new row";

    // Shift+End and Shift+Home select to the ends; plain End leaves one row.
    g.Click(g.CellCenter(0, 3));
    // Here Shift goes down with the key, so the anchor is the row just clicked, row 3.
    QTest::keyClick(&g.grid, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(g.SelectedRows(), range(3, 29));
    QTest::keyClick(&g.grid, Qt::Key_Home);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{0});
    g.Click(g.CellCenter(0, 5));
    QTest::keyClick(&g.grid, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(g.SelectedRows(), range(0, 5));
    QTest::keyClick(&g.grid, Qt::Key_End);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{29});

    // Page Up never lands on a hidden first row.
    g.grid.SetRowVisible(0, false);
    g.grid.SetSelectedRow(2);
    g.grid.SelectCell(0, 2, {}, true, false);
    // The key is pressed twice so that the second press starts at the top already and has no
    // visible row left to go to. It must stay on row 1, as row 0 is hidden.
    QTest::keyClick(&g.grid, Qt::Key_PageUp);
    QTest::keyClick(&g.grid, Qt::Key_PageUp);
    EXPECT_EQ(g.grid.GetSelectedRow(), 1);

    // Left-right Home and End go to the first and last column instead.
    g.grid.HomeEndBehaviour = hebLeftRight;
    g.grid.SelectCell(1, 6, {}, true, false);
    QTest::keyClick(&g.grid, Qt::Key_End);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(2, 6));
    QTest::keyClick(&g.grid, Qt::Key_Home);
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(0, 6));
}

// On the input line no row is focused, so the four keys have no row to count from. Each must
// choose its row from the view or the grid's ends, and leave the input line in doing so.
TEST(GridInput, HomeEndAndPageKeysLeaveTheInputLineForARow)
{
    struct Case {
        Qt::Key key;
        int row;    // the row the key selects
        bool atTop; // the view is scrolled to the top (else to the end)
    };
    InputGrid g(3, 30);
    g.grid.SetOptions(goHeader | goGrid | goInput | goMultiSelect | goSelectFullRow);
    const int page = g.grid.GetVisibleRowCount(false);
    for (const Case& c : {Case{Qt::Key_Home, 0, true}, Case{Qt::Key_End, 29, false},
                          Case{Qt::Key_PageDown, page - 1, true}, Case{Qt::Key_PageUp, 0, true}}) {
        SCOPED_TRACE(int(c.key));
        // Up from the first row onto the input line, which deselects the row.
        g.grid.VertScrollBar()->First();
        // All cases share one grid and End leaves it scrolled to the last rows. Each round
        // therefore begins at the top with cell 0, 0 before going up into the input line.
        g.grid.SelectCell(0, 0, {}, true, false);
        QTest::keyClick(&g.grid, Qt::Key_Up);
        ASSERT_TRUE(g.grid.InputSelected());
        ASSERT_TRUE(g.SelectedRows().empty());
        QTest::keyClick(&g.grid, c.key);
        EXPECT_FALSE(g.grid.InputSelected());
        EXPECT_EQ(g.grid.GetSelectedRow(), c.row);
        EXPECT_EQ(g.SelectedRows(), std::vector<int>{c.row});
        if (c.atTop)
            EXPECT_EQ(g.grid.FFirstRow, 0);
        else
            EXPECT_EQ(g.grid.GetLastRowOnPage(), 29);
    }
}

// With WantReturns off, Enter leaves the cell where it is; with it on, the move direction decides.
// Starting from 1, 2 the directions lead to 1, 3 and 1, 1 and 2, 2 and 0, 2, and mdNone stays.
TEST(GridInput, EnterFollowsWantReturnsAndTheMoveDirection)
{
    InputGrid g(3, 5);
    g.grid.SelectCell(1, 2, {}, true, false);
    struct Case {
        bool want;
        TSelectionMoveDirection direction;
        QPoint expected;
    };
    const Case cases[] = {
        {false, mdDown, {1, 2}}, {true, mdDown, {1, 3}}, {true, mdUp, {1, 1}},
        {true, mdRight, {2, 2}}, {true, mdLeft, {0, 2}}, {true, mdNone, {1, 2}},
    };
    for (const Case& c : cases) {
        // The case before may have moved the selection, so it goes back to cell 1, 2, which has a
        // neighbour on all four sides.
        g.grid.SelectCell(1, 2, {}, true, false);
        g.grid.WantReturns = c.want;
        g.grid.SelectionMoveDirection = c.direction;
        QTest::keyClick(&g.grid, Qt::Key_Return);
        EXPECT_EQ(g.grid.GetSelectedCell(), c.expected) << int(c.direction) << c.want;
        EXPECT_FALSE(g.grid.IsEditing());
    }
}

// The first character typed opens the editor and replaces the old text. After that an arrow
// belongs to the editor, unless goArrowKeyExitEditing gives it back to the grid.
TEST(GridInput, TypingStartsAnEditAndArrowsLeaveItOnlyWithTheOption)
{
    InputGrid g(3, 5);
    g.grid.SetOptions(goHeader | goGrid);
    g.EditableColumns();
    g.grid.SelectCell(1, 2, {}, true, false);
    QTest::keyClick(&g.grid, Qt::Key_Q);
    // Both ASSERTs stop the test before the editor pointer is used, should no edit have started.
    ASSERT_TRUE(g.grid.IsEditing());
    ASSERT_TRUE(g.grid.FEditor);
    EXPECT_EQ(g.grid.FEditor->text(), QStringLiteral("q"));
    // The key now goes to the editor, the widget that takes the typing while an edit runs.
    QTest::keyClick(g.grid.FEditor, Qt::Key_Down);
    EXPECT_TRUE(g.grid.IsEditing()) << "the arrow stays with the editor";

    // The option is added while the edit is running and counts from the next key on.
    g.grid.SetOptions(g.grid.Options() | goArrowKeyExitEditing);
    // The order matters: the text is written to row 2 first and the selection goes to row 3 after
    // that. The other way round, the text could end up in the wrong row.
    QTest::keyClick(g.grid.FEditor, Qt::Key_Down);
    EXPECT_FALSE(g.grid.IsEditing());
    EXPECT_EQ(g.grid.GetCells(1, 2), QStringLiteral("q")) << "the edit was applied";
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 3)) << "then the key moved the selection";
}

// A hidden column has no place for an editor: typing on it starts none and
// Space toggles no check box nobody sees; hiding the column being edited
// ends the edit with what was typed.
TEST(GridInput, AHiddenFocusedColumnTakesNoTypedCharacter)
{
    InputGrid g(3, 5);
    g.grid.SetOptions(goHeader | goGrid);
    g.EditableColumns();
    auto* check = g.grid.Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    struct Case {
        int col;
        Qt::Key key;
    };
    for (const Case c : {Case{1, Qt::Key_Q}, Case{check->GetIndex(), Qt::Key_Space}}) {
        SCOPED_TRACE(c.col);
        TGxCustomColumn* column = g.grid.Columns()->GetItem(c.col);
        g.grid.SelectCell(c.col, 2, {}, true, false);
        // The texts of all cells in row 2 are collected, hidden columns included, so a change in
        // the neighbouring cells would be noticed too.
        auto row = [&] {
            QStringList cells;
            for (int col = 0; col < g.grid.Columns()->GetCount(); ++col)
                cells << g.grid.GetCells(col, 2);
            return cells;
        };
        const QStringList before = row();
        // The column is hidden after its cell was selected, which leaves the focus on a column
        // that is no longer shown.
        column->SetVisible(false);
        QTest::keyClick(&g.grid, c.key);
        EXPECT_FALSE(g.grid.IsEditing());
        EXPECT_EQ(row(), before);
        column->SetVisible(true);
    }

    g.grid.SelectCell(1, 2, {}, true, false);
    QTest::keyClick(&g.grid, Qt::Key_Z);
    ASSERT_TRUE(g.grid.IsEditing());
    // Hiding the column takes the editor's place away in the middle of an edit. The typed text is
    // kept, so the edit is applied and not cancelled.
    g.grid.Columns()->GetItem(1)->SetVisible(false);
    EXPECT_FALSE(g.grid.IsEditing());
    EXPECT_EQ(g.grid.FEditor, nullptr);
    EXPECT_EQ(g.grid.GetCells(1, 2), QStringLiteral("z"));
}

// A row dragged or sized while the program deletes or inserts rows is the
// row the mouse took, wherever it now lies; a gesture whose row went ends.
TEST(GridInput, RowDragAndRowSizingFollowTheirRowWhenRowsChange)
{
    InputGrid g(1, 10);
    g.grid.SetOptions(g.grid.Options() | goRowMoving | goIndicator | goRowResizing);
    std::vector<std::pair<int, int>> moves;
    g.grid.OnAfterRowMove = [&](TGxCustomGridControl*, int from, int to) { moves.emplace_back(from, to); };
    const QPoint start = g.CellCenter(0, 5);
    const QPoint end(start.x(), g.grid.GetCellRect(0, 8).Bottom - 2);
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, end);
    ASSERT_TRUE(g.grid.GridState & gsRowMoving);
    // Row 2 goes while row 5 is being dragged. The dragged row now has index 4, and this is the
    // index the event must give as the start.
    g.grid.DeleteRow(2);
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, end);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, 4);
    // The target index is taken from the event and not fixed here. What counts is that the row
    // found there is the one the mouse took.
    EXPECT_EQ(g.grid.GetCells(0, moves[0].second), QStringLiteral("0-5"));
    QStringList others;
    for (int r = 0; r < g.grid.GetRowCount(); ++r)
        if (g.grid.GetCells(0, r) != QStringLiteral("0-5"))
            others << g.grid.GetCells(0, r);
    // The other eight rows must keep their order, without "0-2", which was deleted. A move that
    // took the wrong row would show up here.
    EXPECT_EQ(others, QStringList({"0-0", "0-1", "0-3", "0-4", "0-6", "0-7", "0-8", "0-9"}));

    // Sizing: the row whose edge was taken gets the height, here after a row
    // above it went; when the row itself goes no row changes.
    struct Case {
        const char* what;
        std::function<void()> change;
        int sized;  // where the sized row is afterwards, -1 when it went
    };
    const Case cases[] = {
        {"a row above deleted", [&] { g.grid.DeleteRow(0); }, 3},
        {"rows inserted above", [&] { g.grid.InsertRows(1, 2); }, 6},
        {"the row deleted", [&] { g.grid.DeleteRow(4); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are made anew for each case, so heights set by the case before are gone and the
        // texts start again.
        g.grid.ClearRows();
        g.grid.AddRow(10);
        const int plain = g.grid.GetRowHeight(0);
        const QPoint edge(5, g.grid.GetRowRect(4).Bottom - 1);
        ASSERT_EQ(g.grid.RowAtSizingEdge(edge), 4);
        Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, edge);
        const QPoint to(5, edge.y() + 20);
        Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
        c.change();
        Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
        // The expected height is the distance from the row's present top to the mouse. A row that
        // moved up gets that much taller, and for one that moved down below or close to the mouse
        // the minimum of 8 applies.
        for (int r = 0; r < g.grid.GetRowCount(); ++r) {
            if (r == c.sized)
                EXPECT_EQ(g.grid.GetRowHeight(r), std::max(8, to.y() - g.grid.GetRowTop(r))) << r;
            else
                EXPECT_EQ(g.grid.GetRowHeight(r), plain) << r;
        }
    }
}

// The code point is above 0xFFFF, so its QString holds two units. Code that takes just the first
// unit of the event's text would put half a character into the cell.
TEST(GridInput, TypingACharacterBeyondTheBasicPlaneStartsTheEditWithAllOfIt)
{
    InputGrid g(2, 5);
    g.EditableColumns();
    // One key event carries both halves of the pair, as the keyboard sends it.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    auto type = [&](QWidget* to) {
        QKeyEvent press(QEvent::KeyPress, 0x1D11E, Qt::NoModifier, clef);
        QApplication::sendEvent(to, &press);
    };
    g.grid.SelectCell(1, 2, {}, true, false);
    type(&g.grid);
    ASSERT_TRUE(g.grid.IsEditing());
    EXPECT_EQ(g.grid.FEditor->text(), clef);
    // Return applies the edit, so the check goes as far as the stored cell text and not just the
    // editor.
    QTest::keyClick(g.grid.FEditor, Qt::Key_Return);
    EXPECT_EQ(g.grid.GetCells(1, 2), clef) << "the cell holds the character, not an empty text";

    // The input line's editor gets it whole too.
    g.grid.SetOptions(g.grid.Options() | goInput);
    g.grid.SetInputSelected(true);
    g.grid.SelectInputColumn(0);
    type(&g.grid);
    ASSERT_TRUE(g.grid.IsEditing());
    EXPECT_EQ(g.grid.FEditor->text(), clef);
}

// Footer hints have kind 1 and cell hints from OnCellHint kind 4. Each appears at its own place,
// and both stop when the hint switch is off, unlike the text-fit hint.
TEST(GridInput, FooterAndCellHintsAtTheirPlaces)
{
    InputGrid g(2, 3);
    g.grid.SetOptions(g.grid.Options() | goFooter);
    g.grid.Columns()->GetItem(1)->Footer().SetHint(QStringLiteral("Footer of the second"));
    // Only column 0 gets a text. For the other column the string stays as it came, and the grid
    // then hides its hint.
    g.grid.OnCellHint = [](TGxCustomGridControl*, int col, int row, QString& v) {
        if (col == 0)
            v = QStringLiteral("cell %1").arg(row);
    };
    TGxCustomColumn* c1 = g.grid.Columns()->GetItem(1);
    const QPoint footer(c1->GetDrawLeft() + 10, g.grid.GetFooterRect().Top + 4);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, footer);
    ASSERT_TRUE(g.grid.HintWindow());
    EXPECT_EQ(g.grid.HintKind, 1);
    EXPECT_EQ(g.grid.HintWindow()->text(), QStringLiteral("Footer of the second"));
    // The footer hint opens 2 pixels below the client area at the column's left end, so it does
    // not cover the footer it explains.
    EXPECT_EQ(g.grid.HintWindow()->pos(), g.vp()->mapToGlobal(QPoint(c1->GetDrawLeft(), g.grid.ClientHeight() + 2)));

    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 2));
    EXPECT_EQ(g.grid.HintKind, 4);
    EXPECT_EQ(g.grid.HintWindow()->text(), QStringLiteral("cell 2"));
    const TRect cell = g.grid.GetCellRect(0, 2);
    // The hint starts one column width, 100 pixels, right of the cell's left end and 20 pixels
    // above its top.
    EXPECT_EQ(g.grid.HintWindow()->pos(), g.vp()->mapToGlobal(QPoint(cell.Left + 100, cell.Top - 20)));
    EXPECT_LE(g.grid.HintWindow()->width(), 250);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(1, 2));
    EXPECT_FALSE(g.grid.HintWindow()->isVisible()) << "no hint for that cell";

    SetApplicationShowHint(false);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 1));
    EXPECT_FALSE(g.grid.HintWindow()->isVisible());
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, footer);
    EXPECT_FALSE(g.grid.HintWindow()->isVisible());
    SetApplicationShowHint(true);

    // In the slides style the slide's width takes the column width's place.
    g.grid.SetGridStyle(gsSlides);
    g.grid.Columns()->GetItem(0)->SlideBounds().SetWidth(60);
    const TRect slideCell = g.grid.GetCellRect(0, 2);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.CellCenter(0, 2));
    ASSERT_EQ(g.grid.HintKind, 4);
    EXPECT_EQ(g.grid.HintWindow()->text(), QStringLiteral("cell 2"));
    EXPECT_EQ(g.grid.HintWindow()->pos(), g.vp()->mapToGlobal(QPoint(slideCell.Left + 60, slideCell.Top - 20)));
}

// With goLockFixedCols nothing may be dropped among the fixed columns, and a fixed column may not
// leave them. One fixed column of 80 pixels makes x below 80 the locked area.
TEST(GridInput, LockedFixedColumnsRefuseDropsWithTheNoDropCursor)
{
    InputGrid g(4, 5);
    for (int i = 0; i < 4; ++i)
        g.grid.Columns()->GetItem(i)->SetWidth(80);
    g.grid.SetFixedCols(1);
    g.grid.SetOptions(g.grid.Options() | goLockFixedCols);
    auto startDrag = [&](TGxCustomColumn* c) {
        const QPoint from(c->GetDrawLeft() + 20, 5);
        Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + QPoint(10, 0));
        ASSERT_TRUE(g.grid.GridState & gsColumnMoving);
    };
    // The cursor is compared by its shape with the one the grid's own cursor table gives, so the
    // test does not depend on which shape that is.
    const Qt::CursorShape noDrop = GxCursor(crColumnNoDrag).shape();
    TGxCustomColumn* c2 = g.grid.Columns()->GetItem(2);
    startDrag(c2);
    g.grid.DragBox()->DragMoveTo(g.vp()->mapToGlobal(QPoint(10, 5)));
    EXPECT_EQ(g.grid.DragBox()->cursor().shape(), noDrop) << "among the fixed columns";
    EXPECT_FALSE(g.grid.TopArrow()->isVisible());
    // x = 300 is the right half of position 3, outside the fixed columns. The arrows and the
    // normal cursor must come back after the refusal before.
    g.grid.DragBox()->DragMoveTo(g.vp()->mapToGlobal(QPoint(3 * 80 + 60, 5)));
    EXPECT_NE(g.grid.DragBox()->cursor().shape(), noDrop);
    EXPECT_TRUE(g.grid.TopArrow()->isVisible());
    // The last place shown was a valid one, but the drop itself is at x = 10. DragDrop has to
    // judge the point it is given and not rely on the last move.
    g.grid.DragBox()->DragDrop(g.vp()->mapToGlobal(QPoint(10, 5)));
    EXPECT_EQ(c2->Position(), 2) << "refused";

    TGxCustomColumn* c0 = g.grid.Columns()->GetItem(0);
    startDrag(c0);
    g.grid.DragBox()->DragMoveTo(g.vp()->mapToGlobal(QPoint(2 * 80 + 60, 5)));
    EXPECT_EQ(g.grid.DragBox()->cursor().shape(), noDrop) << "a fixed column does not move at all";
    g.grid.DragBox()->DragDrop(g.vp()->mapToGlobal(QPoint(2 * 80 + 60, 5)));
    EXPECT_EQ(c0->Position(), 0);

    // Unlocked, the same drop goes through.
    g.grid.SetOptions(g.grid.Options() & ~goLockFixedCols);
    startDrag(c2);
    // The drop comes without a DragMoveTo before it. x = 10 is in the left half of position 0, so
    // the column goes in front of all the others.
    g.grid.DragBox()->DragDrop(g.vp()->mapToGlobal(QPoint(10, 5)));
    EXPECT_EQ(c2->Position(), 0);
}

// Row edges are taken in the indicator at the left, which is why all points use x = 5. One drag
// goes below the minimum height, and a double click then brings the row back.
TEST(GridInput, RowSizingKeepsItsMinimumAndADoubleClickFits)
{
    InputGrid g(2, 6);
    g.grid.SetOptions(g.grid.Options() | goIndicator | goRowResizing);
    const int bottom = g.grid.GetRowRect(2).Bottom;
    const QPoint edge(5, bottom - 1);
    EXPECT_EQ(g.grid.RowAtSizingEdge(edge), 2);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, edge);
    EXPECT_EQ(g.vp()->cursor().shape(), GxCursor(crVertSplit).shape());
    Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, edge);
    ASSERT_EQ(g.grid.SizingRow, 2);
    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(5, g.grid.GetRowTop(2) + 2));
    // The mouse is 2 pixels below the row's top, but the line stays at 8, the smallest height. The
    // release then gives the row exactly the height the line showed.
    EXPECT_EQ(g.grid.SizingLineY, g.grid.GetRowTop(2) + 8);
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(5, g.grid.GetRowTop(2) + 2));
    EXPECT_EQ(g.grid.GetRowHeight(2), 8);
    EXPECT_EQ(g.grid.SizingRow, -1);

    // A double click on the edge fits the row to its content again.
    const QPoint fitEdge(5, g.grid.GetRowRect(2).Bottom - 1);
    ASSERT_EQ(g.grid.RowAtSizingEdge(fitEdge), 2);
    Send(g.vp(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, fitEdge);
    // The fitted height depends on the font and the content, so the check asks for at least a
    // plain row; 8 would fail it.
    EXPECT_GE(g.grid.GetRowHeight(2), g.grid.RowSize());

    // A press in the indicator off the edges selects the row.
    const TRect r4 = g.grid.GetRowRect(4);
    // The middle of the row is clear of both its edges, so the press cannot be taken for a sizing.
    g.Click(QPoint(5, (r4.Top + r4.Bottom) / 2));
    EXPECT_EQ(g.grid.GetSelectedRow(), 4);
}

// The first part counts the clicks it takes to start an edit. The second sends one action to each
// of the other areas and checks that just the matching event or state answers.
TEST(GridInput, SecondClickEditAndTheOtherBandsEvents)
{
    // With goSecondClickEdit a click on another cell only selects it and a
    // click on the selected cell edits; without it the first click edits.
    for (const bool second : {true, false}) {
        SCOPED_TRACE(second);
        InputGrid g(3, 5);
        // Both branches of the choice need the same type, so the empty case is written as an empty
        // TGridOptions.
        g.grid.SetOptions(goHeader | goGrid | (second ? goSecondClickEdit : TGridOptions{}));
        g.EditableColumns();
        // Another cell is selected first, so that the click on 1, 2 is the first one there in both
        // rounds.
        g.grid.SelectCell(0, 0, {}, true, false);
        g.Click(g.CellCenter(1, 2));
        EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 2));
        EXPECT_EQ(g.grid.IsEditing(), !second);
        if (second) {
            g.Click(g.CellCenter(1, 2));
            EXPECT_TRUE(g.grid.IsEditing());
        }
    }

    // Footer click, header double click, a click on the input line, and the
    // mouse leaving: each reaches its own event or state.
    InputGrid g(3, 5);
    g.grid.SetOptions(g.grid.Options() | goFooter | goInput);
    // Column 1 is made editable, so the later click on its part of the input line can start an
    // edit there.
    g.grid.Columns()->GetItem(1)->SetOptions(g.grid.Columns()->GetItem(1)->Options() | coEditing);
    std::vector<int> footer, headerDbl;
    int leaves = 0;
    g.grid.OnFooterClick = [&](TGxCustomGridControl*, int col) { footer.push_back(col); };
    g.grid.OnHeaderDblClick = [&](TGxCustomGridControl*, int col) { headerDbl.push_back(col); };
    g.grid.OnMouseLeave = [&](TGxCustomGridControl*) { ++leaves; };
    const int x1 = g.grid.Columns()->GetItem(1)->GetDrawLeft() + 20;
    g.Click(QPoint(x1, g.grid.GetFooterRect().Top + 4));
    EXPECT_EQ(footer, std::vector<int>{1});
    Send(g.vp(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, g.HeaderCenter(2));
    Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, g.HeaderCenter(2));
    EXPECT_EQ(headerDbl, std::vector<int>{2});
    g.Click(QPoint(x1, g.grid.GetInputRect().Top + 4));
    EXPECT_TRUE(g.grid.GridState & gsInputEditing);

    Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::NoButton, g.HeaderCenter(0));
    ASSERT_EQ(g.grid.HotColumn(), g.grid.Columns()->GetItem(0));
    QEvent leave(QEvent::Leave);
    // Leave is sent to the grid itself and not to its viewport. Besides raising OnMouseLeave it
    // must clear the hot column, which the hover before it has set.
    QApplication::sendEvent(&g.grid, &leave);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(g.grid.HotColumn(), nullptr);
}

TEST(GridInput, MouseEventsComeFirstForEveryButtonAndMarkTheDoubleClick)
{
    InputGrid g(3, 10);
    g.grid.SelectCell(0, 1, {}, true, false);
    struct Seen {
        std::string what;
        Qt::MouseButton button;
        TShiftState shift;
        QPoint at;
        int selectedRow;   // the grid's selection when the handler ran
        size_t cellClicks; // OnCellClick count when the handler ran
    };
    std::vector<Seen> seen;
    // Each entry also keeps the grid's selection and click count as they were inside the handler.
    // That is how the test can tell afterwards whether the handler ran before or after the grid's
    // own work.
    auto record = [&](const char* what, Qt::MouseButton b, TShiftState s, int x, int y) {
        seen.push_back({what, b, s, QPoint(x, y), g.grid.GetSelectedRow(), g.cellClicks.size()});
    };
    g.grid.OnMouseDown = [&](TGxCustomGridControl*, Qt::MouseButton b, TShiftState s, int x, int y) {
        record("down", b, s, x, y);
    };
    g.grid.OnMouseMove = [&](TGxCustomGridControl*, TShiftState s, int x, int y) {
        // A move has no button of its own, so NoButton is recorded; the ones held down are in the
        // shift state.
        record("move", Qt::NoButton, s, x, y);
    };
    g.grid.OnMouseUp = [&](TGxCustomGridControl*, Qt::MouseButton b, TShiftState s, int x, int y) {
        record("up", b, s, x, y);
    };

    // A left click on row 4 with Ctrl: the handlers see the press before the
    // selection moves and the release before the cell click, in client
    // coordinates with the keys and buttons of the moment.
    const QPoint a = g.CellCenter(1, 4);
    // Row 1 is selected and row 4 is pressed, so the recorded row shows the order: 1 means the
    // handler ran first. The move of 2 pixels stays in the cell, and the release is still a click.
    QTest::mousePress(g.vp(), Qt::LeftButton, Qt::ControlModifier, a);
    QTest::mouseMove(g.vp(), a + QPoint(2, 0));
    QTest::mouseRelease(g.vp(), Qt::LeftButton, Qt::ControlModifier, a + QPoint(2, 0));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].what, "down");
    EXPECT_EQ(seen[0].button, Qt::LeftButton);
    EXPECT_EQ(seen[0].shift.Keys, Qt::ControlModifier);
    EXPECT_EQ(seen[0].shift.Buttons, Qt::LeftButton);
    EXPECT_FALSE(seen[0].shift.Double);
    EXPECT_EQ(seen[0].at, a);
    EXPECT_EQ(seen[0].selectedRow, 1) << "OnMouseDown runs before the press selects";
    EXPECT_EQ(seen[1].what, "move");
    EXPECT_EQ(seen[1].shift.Buttons, Qt::LeftButton);
    EXPECT_EQ(seen[1].at, a + QPoint(2, 0));
    EXPECT_EQ(seen[2].what, "up");
    // Qt counts the button of a press as held but not the one of a release, so the held buttons
    // are empty here though the event names the left one.
    EXPECT_EQ(seen[2].shift.Buttons, Qt::NoButton);
    EXPECT_EQ(seen[2].cellClicks, 0u) << "OnMouseUp runs before the release clicks the cell";
    EXPECT_EQ(g.grid.GetSelectedRow(), 4);
    EXPECT_EQ(g.cellClicks.size(), 1u);

    // The right and the middle button reach the events too, though the grid
    // itself does nothing with the middle one; so do presses on the header.
    seen.clear();
    QTest::mouseClick(g.vp(), Qt::RightButton, {}, g.CellCenter(0, 6));
    QTest::mouseClick(g.vp(), Qt::MiddleButton, {}, g.HeaderCenter(2));
    // Two clicks give four entries, a press and a release each, with no moves between them.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].button, Qt::RightButton);
    EXPECT_EQ(seen[1].what, "up");
    EXPECT_EQ(seen[1].button, Qt::RightButton);
    EXPECT_EQ(seen[2].button, Qt::MiddleButton);
    EXPECT_EQ(seen[2].at, g.HeaderCenter(2));
    EXPECT_EQ(seen[3].button, Qt::MiddleButton);

    // A double click through the window, as the window system delivers it:
    // the second press is marked double, once, and the grid's cell double
    // click follows it.
    seen.clear();
    // Sending to the window and not to the viewport lets Qt itself find the widget and recognise
    // the double click. The point must therefore be given in the window's coordinates.
    QTest::mouseDClick(g.window.windowHandle(), Qt::LeftButton, {}, g.vp()->mapTo(&g.window, g.CellCenter(2, 7)));
    std::vector<std::pair<std::string, bool>> presses;
    // Moves are left out because delivery through the window may add some, and their number does
    // not matter here.
    for (const Seen& s : seen)
        if (s.what != "move")
            presses.emplace_back(s.what, s.shift.Double);
    EXPECT_EQ(presses, (std::vector<std::pair<std::string, bool>>{
                           {"down", false}, {"up", false}, {"down", true}, {"up", false}}));
    EXPECT_EQ(g.dblClicks, std::vector<QPoint>{QPoint(2, 7)});
}

// The input line must be active first, so that the click has something to switch off. The click
// goes to a cell, not to the line, so repainting just the clicked area would leave the old
// highlight standing.
TEST(GridInput, AClickOnACellRepaintsTheInputLineItLeaves)
{
    // The active input line is drawn highlighted; a press on a cell
    // deactivates it, and the line must be drawn again in its plain look.
    InputGrid g(3, 5);
    g.grid.SetOptions(g.grid.Options() | goInput);
    g.grid.SetInputSelected(true);
    const QRegion dirty =
        DirtyAfter(g.vp(), [&] { QTest::mouseClick(g.vp(), Qt::LeftButton, {}, g.CellCenter(1, 2)); });
    EXPECT_FALSE(g.grid.InputSelected());
    EXPECT_EQ(g.grid.GetSelectedCell(), QPoint(1, 2));
    // For a rectangle, QRegion::contains is true when the two overlap, so this asks for repainting
    // within the line and not for its full area.
    EXPECT_TRUE(dirty.contains(g.grid.GetInputRect().ToQRect()));
}

namespace {

// A descendant taking over two dispatchers: it sees each event first, and the
// handler still runs only through the base.
class DispatchGrid : public TGxGrid {
public:
    using TGxGrid::TGxGrid;
    // The overrides and the handlers write to the same list, so the order of the entries is the
    // order of the calls.
    std::vector<std::string> log;

protected:
    // The entry is written before the base is called, and the base is what runs OnSelectCell. An
    // override that leaves out the base call also keeps the handler from running.
    void DoSelectCell(int col, int row) override
    {
        log.push_back("do select " + std::to_string(col) + "," + std::to_string(row));
        TGxGrid::DoSelectCell(col, row);
    }
    void DoCellClick(int col, int row) override
    {
        log.push_back("do click " + std::to_string(col) + "," + std::to_string(row));
        if (col != 0) // the descendant swallows clicks on the first column
            TGxGrid::DoCellClick(col, row);
    }
    // The column stays a reference down to the base, so a handler's choice of another column still
    // gets back to the caller.
    void DoSelectionMove(int& col, int row, TMoveSelectionKey key) override
    {
        log.push_back("do move " + std::to_string(col) + "," + std::to_string(row));
        TGxGrid::DoSelectionMove(col, row, key);
    }
    void DoEditExit() override
    {
        log.push_back("do exit");
        TGxGrid::DoEditExit();
    }
};

} // namespace

// A click has to pass through the virtual methods, not go straight to the handlers. The expected
// lists hold a "do" entry before each "on" entry, except for the click on column 0, which the
// class keeps to itself.
TEST(GridInput, ADescendantTakesOverTheDispatchersOfARealClick)
{
    ClassicLook look;
    QWidget window;
    window.resize(420, 320);
    // The grid lives on the stack although it has a parent. Declared after the window it is
    // destroyed first and leaves the window's child list, so the window does not try to delete it.
    DispatchGrid grid(&window);
    grid.setGeometry(0, 0, 400, 280);
    grid.SetOptions(goHeader | goGrid);
    for (int i = 0; i < 3; ++i)
        grid.Columns()->Add(std::make_unique<TGxTextColumn>())->SetWidth(100);
    grid.AddRow(10);
    TGxCustomGridControl* sender = nullptr;
    grid.OnSelectCell = [&](TGxCustomGridControl* s, int c, int r) {
        sender = s;
        grid.log.push_back("on select " + std::to_string(c) + "," + std::to_string(r));
    };
    grid.OnCellClick = [&](TGxCustomGridControl*, int c, int r) {
        grid.log.push_back("on click " + std::to_string(c) + "," + std::to_string(r));
    };
    window.show();
    window.activateWindow();
    // A window that is not active gives no focus to its widgets, so the test waits for that before
    // setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    grid.setFocus();
    auto click = [&](int col, int row) {
        const TRect r = grid.GetCellRect(col, row);
        const QPoint p((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
        Send(grid.viewport(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, p);
        Send(grid.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, p);
    };

    // Setting up and showing the grid may have written entries already, and they do not belong to
    // the click.
    grid.log.clear();
    click(1, 3);
    // The press brings the two select entries and the release the two click entries.
    EXPECT_EQ(grid.log,
              (std::vector<std::string>{"do select 1,3", "on select 1,3", "do click 1,3", "on click 1,3"}));
    EXPECT_EQ(sender, &grid);

    grid.log.clear();
    click(0, 5);
    EXPECT_EQ(grid.log, (std::vector<std::string>{"do select 0,5", "on select 0,5", "do click 0,5"}));

    // Moves between columns and the end of an edit go through theirs too.
    grid.OnSelectionMove = [&](TGxCustomGridControl*, int&, int, TMoveSelectionKey) { grid.log.push_back("on move"); };
    grid.OnEditExit = [&](TGxCustomGridControl*) { grid.log.push_back("on exit"); };
    grid.log.clear();
    grid.SelectNextColumn(mkArrows);
    ASSERT_GE(grid.log.size(), 2u);
    // The log may go on with the selection that follows the move, so just the first two entries
    // are compared. From column 0 in row 5 the proposed cell is 1,5.
    EXPECT_EQ(std::vector<std::string>(grid.log.begin(), grid.log.begin() + 2),
              (std::vector<std::string>{"do move 1,5", "on move"}));
    TGxCustomColumn* edited = grid.Columns()->GetItem(1);
    edited->SetOptions(edited->Options() | coEditing);
    grid.EditCell(1, 5, "x");
    ASSERT_TRUE(grid.IsEditing());
    // Opening the edit may have logged a selection, so the list is emptied to hold just what
    // EndEdit causes.
    grid.log.clear();
    grid.EndEdit();
    EXPECT_EQ(grid.log, (std::vector<std::string>{"do exit", "on exit"}));
}

// A digit and Return are sent to the grid itself, on a number cell with the input line switched
// on. The keys must work on the cell and not add a row, so the count stays at 3.
TEST(GridInput, DigitsOnANumberColumnWithoutItsOwnEditor)
{
    InputGrid g(1, 3);
    g.grid.SetOptions(g.grid.Options() | goInput);
    auto* n = g.grid.Columns()->Add(std::make_unique<TGxCustomNumberColumn>());
    n->SetOptions(n->Options() | coEditing);
    g.grid.SelectCell(n->GetIndex(), 1, {}, true, false);
    QTest::keyClick(&g.grid, Qt::Key_5);
    QTest::keyClick(&g.grid, Qt::Key_Return);
    EXPECT_EQ(g.grid.GetRowCount(), 3);
}

// The lower end of the last row is a place without a next row to drop before. The target must
// still be a valid index, 4 of 5 rows, counted as if the dragged row had already left its old
// place.
TEST(GridInput, RowDraggedBelowTheLastRowBecomesTheLast)
{
    InputGrid g(2, 5);
    g.grid.SetOptions(goHeader | goGrid | goRowMoving);
    std::vector<std::pair<int, int>> moves;
    g.grid.OnAfterRowMove = [&](TGxCustomGridControl*, int from, int to) { moves.emplace_back(from, to); };
    const TRect r1 = g.grid.GetCellRect(0, 1);
    const TRect r4 = g.grid.GetCellRect(0, 4);
    const QPoint from((r1.Left + r1.Right) / 2, (r1.Top + r1.Bottom) / 2);
    const QPoint to((r4.Left + r4.Right) / 2, r4.Bottom - 1);
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, from);
    // The move is built by hand so that it carries the left button as held; without it the grid
    // would see a plain hover and no drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(g.grid.viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(g.grid.viewport(), &move);
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, to);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], std::make_pair(1, 4));
    EXPECT_EQ(g.grid.GetCells(0, 4), QStringLiteral("0-1"));
    EXPECT_EQ(g.grid.GetSelectedRow(), 4);
}

// Rows deleted by the program while a row is dragged end the move quietly:
// no error box, no move, the rows that are left unchanged.
TEST(GridInput, RowsDeletedDuringARowDragEndItQuietly)
{
    InputGrid g(2, 5);
    g.grid.SetOptions(goHeader | goGrid | goRowMoving);
    int moves = 0;
    g.grid.OnAfterRowMove = [&](TGxCustomGridControl*, int, int) { ++moves; };
    const TRect r4 = g.grid.GetCellRect(0, 4);
    const TRect r1 = g.grid.GetCellRect(0, 1);
    const QPoint from((r4.Left + r4.Right) / 2, (r4.Top + r4.Bottom) / 2);
    const QPoint to((r1.Left + r1.Right) / 2, r1.Top + 1);
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(g.grid.viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(g.grid.viewport(), &move);
    // Row 4 is the one being dragged, so the move has lost its row. Deleting from the bottom up
    // keeps the index of the next one, 3, right.
    g.grid.DeleteRow(4);
    g.grid.DeleteRow(3);
    // An error box would hold the release in its own loop: answer it.
    QString box;
    {
        // The block limits the answerer to the release, and the string outside it lives longer, as
        // the reference requires. Its text can then be read after the answerer is gone.
        const ErrorBoxAnswerer answer(box);
        QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, to);
    }
    EXPECT_TRUE(box.isEmpty()) << box.toStdString();
    EXPECT_EQ(moves, 0);
    ASSERT_EQ(g.grid.GetRowCount(), 3);
    EXPECT_EQ(g.grid.GetCells(0, 1), QStringLiteral("0-1"));
}

// A handler may delete rows while the grid is still in the middle of the drop. Whatever it had
// worked out before the call, the pressed row or the target, may no longer exist afterwards, and
// this must give neither an error box nor an invalid selection.
TEST(GridInput, RowMoveHandlersThatChangeTheRowsEndTheDropQuietly)
{
    struct Case {
        const char* name;
        bool beforeMove;  // OnRowMove, else OnAfterRowMove
        std::function<void(TGxGrid&)> act;
        int rowsLeft;
    };
    // Row 2 is dropped at index 5 among 10 rows. The cases remove everything, the row that moves,
    // the target or the row after its move; several rows are deleted from the highest index down,
    // so the lower numbers stay right.
    const Case cases[] = {
        {"OnRowMove clears the rows", true, [](TGxGrid& g) { g.ClearRows(); }, 0},
        {"OnRowMove deletes the pressed row", true, [](TGxGrid& g) { g.DeleteRow(2); }, 9},
        {"OnRowMove deletes the last rows", true, [](TGxGrid& g) { g.DeleteRow(9); g.DeleteRow(8); g.DeleteRow(7); g.DeleteRow(6); g.DeleteRow(5); }, 5},
        {"OnAfterRowMove clears the rows", false, [](TGxGrid& g) { g.ClearRows(); }, 0},
        {"OnAfterRowMove deletes the moved row", false, [](TGxGrid& g) { g.DeleteRow(5); }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputGrid g(2, 10);
        g.grid.SetOptions(g.grid.Options() | goRowMoving);
        if (c.beforeMove)
            g.grid.OnRowMove = [&](TGxCustomGridControl*, int, int, bool&) { c.act(g.grid); };
        else
            g.grid.OnAfterRowMove = [&](TGxCustomGridControl*, int, int) { c.act(g.grid); };
        QString box;
        {
            const ErrorBoxAnswerer answer(box);
            // Row 2 dropped in the gap below row 5.
            const QPoint start = g.CellCenter(0, 2);
            const QPoint end(start.x(), g.grid.GetCellRect(0, 5).Bottom - 2);
            Send(g.vp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
            Send(g.vp(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, end);
            Send(g.vp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, end);
        }
        EXPECT_TRUE(box.isEmpty()) << box.toStdString();
        EXPECT_EQ(g.grid.GetRowCount(), c.rowsLeft);
        EXPECT_FALSE(g.grid.GridState & gsRowMoving);
        // Either no row is selected or one that exists. After ClearRows just the first can hold.
        EXPECT_TRUE(g.grid.GetSelectedRow() == -1 || g.grid.IsValidRow(g.grid.GetSelectedRow()))
            << g.grid.GetSelectedRow();
        // With rows 5 to 9 gone the last one is 4, and a target cut down to the end would put
        // "0-2" there. Cases that leave no rows are skipped because there is no cell to read.
        if (c.beforeMove && c.rowsLeft > 0)
            EXPECT_NE(g.grid.GetCells(0, 4), QStringLiteral("0-2")) << "nothing moves among rows the handler changed";
    }
}

// One pixel of the header is read before, during and after a press. The classic look must show the
// exact inverse colour while pressed, and the styled look must not.
TEST(GridInput, ClassicPressedHeaderIsInvertedAndStyledIsNot)
{
    InputGrid g(3, 5);
    g.grid.SetOptions(g.grid.Options() | goInput);
    const TGxCustomColumn* c = g.grid.Columns()->GetItem(1);
    // Right part of the header, clear of the caption and of the edges.
    const QPoint probe(c->GetDrawLeft() + c->Width() - 10, g.grid.HeaderSize() / 2);
    const QPoint press(c->GetDrawLeft() + c->Width() / 2, g.grid.HeaderSize() / 2);
    const TColor before = PixelAt(Shot(g.grid), probe.x(), probe.y());
    ASSERT_EQ(before, kButton);
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, press);
    // The inverse flips each of the 24 colour bits, and the mask drops what the complement sets
    // above them: 0xC0C0C0 would become 0x3F3F3F.
    EXPECT_EQ(PixelAt(Shot(g.grid), probe.x(), probe.y()), TColor(0xFFFFFF & ~kButton));
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, press);
    EXPECT_EQ(PixelAt(Shot(g.grid), probe.x(), probe.y()), kButton);

    // Styled: the pressed look is the style's, never an inversion.
    SetThemeMode(ThemeMode::Styled);
    // The colour in the new look is taken again with the button up, since the classic one no
    // longer applies.
    const TColor styled = PixelAt(Shot(g.grid), probe.x(), probe.y());
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, press);
    EXPECT_NE(PixelAt(Shot(g.grid), probe.x(), probe.y()), TColor(0xFFFFFF & ~styled));
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, press);
}

// An error a handler raises on a way in from Qt that has no caller to hand
// it to (a scroll bar's own mouse, wheel and slider) is shown in a box, as
// a click's or a key's is; Qt's event loop cannot take it and ends the
// program.
TEST(GridInput, AScrollHandlersErrorOnAScrollBarIsShownInABox)
{
    struct Case {
        const char* name;
        std::function<void(InputGrid&, QScrollBar*)> take;
    };
    const auto wheel = [](QWidget* w, QPoint at) {
        QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };
    const Case cases[] = {
        {"a click on the down arrow", [](InputGrid&, QScrollBar* bar) {
             // Three pixels above the bar's lower end lies the down arrow, so the press makes the
             // bar step by itself as with a real mouse.
             const QPoint arrow(bar->width() / 2, bar->height() - 3);
             QTest::mousePress(bar, Qt::LeftButton, {}, arrow);
             QTest::mouseRelease(bar, Qt::LeftButton, {}, arrow);
         }},
        {"the thumb dragged and let go", [](InputGrid&, QScrollBar* bar) {
             // While the slider is marked as down, setting its position acts like dragging the
             // thumb, and setting it up again is letting go.
             bar->setSliderDown(true);
             bar->setSliderPosition(5);
             bar->setSliderDown(false);
         }},
        {"a wheel turn over the bar", [&](InputGrid&, QScrollBar* bar) {
             wheel(bar, QPoint(bar->width() / 2, bar->height() / 2));
         }},
        {"a wheel turn over the cells", [&](InputGrid& g, QScrollBar*) { wheel(g.vp(), g.CellCenter(0, 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputGrid g(3, 60);
        QScrollBar* bar = g.grid.verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        int scrolls = 0;
        // Only the first scroll throws. Later ones must go through, both to finish the gesture and
        // for the check that scrolling still works.
        g.grid.OnVerticalScroll = [&](TGxScrollControl*, int) {
            if (scrolls++ == 0)
                throw std::runtime_error("refused by a handler");
        };
        // The recorder has to be in place before the gesture, because the box comes up while take
        // is still running and would otherwise wait for an answer.
        const BoxesShown boxes;
        c.take(g, bar);
        EXPECT_GT(scrolls, 0);
        // The list must hold the exception's text exactly once, so an error shown twice would fail
        // as well as one that is lost.
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("refused by a handler")});
        // The grid goes on scrolling.
        g.grid.VertScrollBar()->SetPosition(10);
        EXPECT_EQ(g.grid.VertScrollBar()->GetPosition(), 10);
    }
}
