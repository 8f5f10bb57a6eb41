// Selection and navigation of the grid, by its operations and by real focus
// changes: refusals, Ctrl and Shift multi-selection, the input line, row,
// page and Tab moves, leaving the grid, and the inactive selection colour.
#include "GridTestSupport.h"
#include "InputGrid.h"
#include "WorkedGrid.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace gridtest;

using Rows = std::vector<int>;
using Log = std::vector<std::string>;

namespace {

// A shown grid of 12 rows that selects whole rows, several at a time.
struct ShownMultiSelectGrid : WorkedGrid {
    ShownMultiSelectGrid() : WorkedGrid(2, 12, goHeader | goSelectFullRow | goMultiSelect) { grid.show(); }
    bool exposed() { return QTest::qWaitForWindowExposed(&grid); }
    // A sort that brings a hidden row to the top: the top row stays row 0,
    // hidden, and row 1 is the first row on screen.
    void sortAHiddenRowToTheTop()
    {
        grid.SetCells(0, 3, QStringLiteral("z"));
        grid.SetRowVisible(3, false);
        grid.SortColumn(grid.Columns()->GetItem(0), false);
    }
};

} // namespace

TEST(GridSelection, RefusalChangesNothingAndEventsComeInOrder)
{
    WorkedGrid w;
    w.logSelection();
    w.grid.SetSelectedRow(2);
    EXPECT_EQ(w.log, Log({"before 0 2", "select 0 2"}));
    w.log.clear();
    w.grid.SelectCell(1, 4, {}, true, false);
    EXPECT_EQ(w.log, Log({"before 1 4", "deselect 0 2", "select 1 4"}));
    EXPECT_EQ(w.selectedRows(), Rows({4}));

    w.log.clear();
    w.grid.OnBeforeSelect = [&](TGxCustomGridControl*, int, int, bool& accept) { accept = false; };
    w.grid.SelectCell(2, 7, {}, true, false);
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(w.grid.GetSelectedCell(), QPoint(1, 4));
    EXPECT_EQ(w.selectedRows(), Rows({4}));

    // A disabled column stops the selection after a multi-selection was cleared.
    w.grid.OnBeforeSelect = nullptr;
    w.grid.SetOptions(w.grid.Options() | goMultiSelect);
    w.grid.SelectCell(1, 6, Qt::ControlModifier, true, false);
    w.grid.Columns()->GetItem(2)->Enabled = false;
    w.grid.SelectCell(2, 8, {}, true, false);
    EXPECT_TRUE(w.selectedRows().empty());
    EXPECT_EQ(w.grid.GetSelectedCell(), QPoint(0, -1));
}

TEST(GridSelection, CtrlTogglesShiftExtendsAndAPlainClickClears)
{
    WorkedGrid w(3, 12, goHeader | goSelectFullRow | goMultiSelect);
    TGxGrid& g = w.grid;
    g.SelectCell(0, 3, {}, true, false);
    g.SelectCell(0, 7, Qt::ShiftModifier, true, false);
    EXPECT_EQ(w.selectedRows(), Rows({3, 4, 5, 6, 7}));
    EXPECT_TRUE(g.GridState & gsRangeSelected);
    // Shift from the same anchor to a row above it.
    g.SelectCell(0, 1, Qt::ShiftModifier, true, false);
    EXPECT_EQ(w.selectedRows(), Rows({1, 2, 3}));

    g.SelectCell(0, 10, Qt::ControlModifier, true, false);
    EXPECT_EQ(w.selectedRows(), Rows({1, 2, 3, 10}));
    g.SelectCell(0, 2, Qt::ControlModifier, true, false);
    EXPECT_EQ(w.selectedRows(), Rows({1, 3, 10}));
    // Shift+Ctrl adds the range from the anchor (now 2) to the existing rows.
    g.SelectCell(0, 5, Qt::ShiftModifier | Qt::ControlModifier, true, false);
    EXPECT_EQ(w.selectedRows(), Rows({1, 2, 3, 4, 5, 10}));

    // Re-selecting without clearing keeps it; a plain selection clears it.
    g.SelectCell(0, 4, {}, false, false);
    EXPECT_EQ(w.selectedRows(), Rows({1, 2, 3, 4, 5, 10}));
    g.SelectCell(0, 8, {}, true, false);
    EXPECT_EQ(w.selectedRows(), Rows({8}));
    EXPECT_FALSE(g.GridState & gsRangeSelected);

    // Select-all needs multi-selection and full rows.
    g.SelectAllRows();
    EXPECT_EQ(int(w.selectedRows().size()), 12);
    EXPECT_EQ(g.GetSelectedCount(), 12);
    g.ClearMultiSelection();
    EXPECT_TRUE(w.selectedRows().empty());
    g.SetOptions(goHeader | goSelectFullRow);
    g.SelectAllRows();
    EXPECT_TRUE(w.selectedRows().empty());
}

TEST(GridSelection, ShiftWithoutAnchorAndSelectedRowMinusOne)
{
    WorkedGrid w(2, 8, goHeader | goSelectFullRow | goMultiSelect);
    TGxGrid& g = w.grid;
    for (int r : {6, 7})
        g.SetSelected(r, true);
    g.SelectCell(0, 4, Qt::ShiftModifier, true, false);
    EXPECT_TRUE(w.selectedRows().empty()) << "no anchor: nothing selected, rows below cleared";

    g.SelectCell(0, 2, {}, true, false);
    g.SetSelectedRow(-1);
    EXPECT_EQ(g.GetSelectedRow(), -1);
    EXPECT_TRUE(w.selectedRows().empty());
    g.SetSelectedRow(8);
    EXPECT_EQ(g.GetSelectedRow(), -1) << "out of range: nothing";
}

TEST(GridSelection, RowPageAndInputLineMoves)
{
    WorkedGrid w(3, 30, goHeader | goSelectFullRow | goInput);
    TGxGrid& g = w.grid;
    g.SetRowVisible(5, false);
    g.SetSelectedRow(4);
    g.MoveSelection(true, {});
    EXPECT_EQ(g.GetSelectedRow(), 6) << "the hidden row is skipped";
    g.SelectLastRow({});
    g.SelectNextRow({}, false, false);
    EXPECT_EQ(g.GetSelectedRow(), 29) << "down from the last row does nothing";
    g.MoveSelectionBy(-3);
    EXPECT_EQ(g.GetSelectedRow(), 26);
    g.MoveSelectionBy(100);
    EXPECT_EQ(g.GetSelectedRow(), 29);
    g.MoveSelectionBy(-25);
    EXPECT_EQ(g.GetSelectedRow(), 3) << "25 visible rows up, row 5 not counted";

    g.SelectFirstRow({});
    EXPECT_EQ(g.GetSelectedRow(), 0);
    g.SelectPreviousRow({});
    EXPECT_TRUE(g.InputSelected()) << "up from the first row goes to the input line";
    EXPECT_FALSE(g.GetSelected(0));
    g.SelectNextRow({}, false, false);
    EXPECT_FALSE(g.InputSelected());
    EXPECT_EQ(g.GetSelectedRow(), 1);

    // Columns: right wraps to the next row's first column.
    g.SelectCell(2, 1, {}, true, false);
    g.SelectRightCell(false);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, 2));
    g.SelectLeftCell(false);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(2, 1));
    int moves = 0;
    g.OnSelectionMove = [&](TGxCustomGridControl*, int& col, int, TMoveSelectionKey key) {
        ++moves;
        EXPECT_EQ(key, mkTab);
        col = 0;  // the handler may send the move elsewhere
    };
    g.SelectCell(1, 1, {}, true, false);
    g.SelectRightCell(true);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, 1));
    EXPECT_EQ(moves, 1);
}

TEST(GridSelection, TabAtTheLastCellLeavesForTheNextWidget)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    WorkedGrid w(2, 3);
    auto* grid = &w.grid;
    layout->addWidget(grid);
    QLineEdit after;
    layout->addWidget(&after);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    grid->SelectCell(1, 2, {}, true, false);
    grid->SelectRightCell(true);
    QApplication::processEvents();
    EXPECT_TRUE(after.hasFocus());
    EXPECT_EQ(grid->GetSelectedRow(), 0) << "wrapped to the first row";
    EXPECT_EQ(grid->GetSelectedCell().x(), 0);

    // Shift+Tab at the first cell of the first row leaves backwards.
    grid->setFocus();
    QApplication::processEvents();
    grid->SelectCell(0, 0, {}, true, false);
    grid->SelectLeftCell(true);
    QApplication::processEvents();
    EXPECT_FALSE(grid->hasFocus());
}

TEST(GridSelection, UnfocusedGridShowsTheInactiveSelectionColour)
{
    ClassicLook look;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    WorkedGrid w(2, 3);
    layout->addWidget(&w.grid);
    QLineEdit other;
    layout->addWidget(&other);
    w.grid.SetAppearanceOptions(0);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    w.grid.setFocus();
    w.grid.SetSelectedRow(1);
    QApplication::processEvents();
    const int y = w.grid.GetRowRect(1).Top + 2;
    EXPECT_EQ(PixelAt(w.grid.viewport()->grab().toImage(), 70, y), kHighlight);
    other.setFocus();
    QApplication::processEvents();
    EXPECT_EQ(PixelAt(w.grid.viewport()->grab().toImage(), 70, y), kButton);
}

// Rows put in above, between or below the rows of a Ctrl or Shift selection
// leave the same rows selected and focused (the new rows are not), and a
// Shift+Down after it goes on from the same anchor.
TEST(GridSelection, InsertedRowsKeepAMultiSelectionOnItsRows)
{
    struct Case {
        const char* what;
        Qt::KeyboardModifiers second;  // the second click, on row 5 after a click on row 3
        int pos;
        Rows selected;        // after the insert of two rows
        Rows afterShiftDown;
    };
    const Case cases[] = {
        {"Ctrl, above", Qt::ControlModifier, 0, {5, 7}, {7, 8}},
        {"Ctrl, between", Qt::ControlModifier, 4, {3, 7}, {7, 8}},
        {"Ctrl, below", Qt::ControlModifier, 9, {3, 5}, {5, 6}},
        {"Shift, above", Qt::ShiftModifier, 0, {5, 6, 7}, {5, 6, 7, 8}},
        {"Shift, inside", Qt::ShiftModifier, 4, {3, 6, 7}, {3, 4, 5, 6, 7, 8}},
        {"Shift, below", Qt::ShiftModifier, 9, {3, 4, 5}, {3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownMultiSelectGrid w;
        TGxGrid& g = w.grid;
        ASSERT_TRUE(w.exposed());
        QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.GetCellRect(0, 3).ToQRect().center());
        QTest::mouseClick(g.viewport(), Qt::LeftButton, c.second, g.GetCellRect(0, 5).ToQRect().center());
        g.InsertRows(c.pos, 2);
        EXPECT_EQ(w.selectedRows(), c.selected);
        EXPECT_EQ(g.GetCells(0, g.GetSelectedRow()), QStringLiteral("a5"));
        QTest::keyClick(&g, Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_EQ(w.selectedRows(), c.afterShiftDown);
    }
}

// The Shift anchor stays on the row it was set on when rows above it come or
// go: Shift+Down after a click extends from that row; rows cleared take it.
TEST(GridSelection, TheShiftAnchorFollowsItsRow)
{
    struct Case {
        const char* what;
        std::function<void(TGxGrid&)> change;
        Rows selected;  // after Shift+Down
    };
    const Case cases[] = {
        {"a row above deleted", [](TGxGrid& g) { g.DeleteRow(0); }, {4, 5}},
        {"rows inserted above", [](TGxGrid& g) { g.InsertRows(0, 2); }, {7, 8}},
        {"the row moved up", [](TGxGrid& g) { g.MoveRow(5, 1); }, {1, 2}},
        {"the anchor row deleted", [](TGxGrid& g) { g.DeleteRow(5); }, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownMultiSelectGrid w;
        TGxGrid& g = w.grid;
        ASSERT_TRUE(w.exposed());
        QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.GetCellRect(0, 5).ToQRect().center());
        ASSERT_EQ(w.selectedRows(), Rows({5}));
        c.change(g);
        QTest::keyClick(&g, Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_EQ(w.selectedRows(), c.selected);
    }
    // Cleared rows leave no anchor behind for the rows that come next.
    ShownMultiSelectGrid w;
    TGxGrid& g = w.grid;
    ASSERT_TRUE(w.exposed());
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.GetCellRect(0, 8).ToQRect().center());
    g.ClearRows();
    g.AddRow(12);
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::ShiftModifier, g.GetCellRect(0, 3).ToQRect().center());
    EXPECT_EQ(w.selectedRows(), Rows({})) << "with no anchor a Shift click selects no row";
    // The same click with an anchor set on the new rows selects the range.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.GetCellRect(0, 5).ToQRect().center());
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::ShiftModifier, g.GetCellRect(0, 3).ToQRect().center());
    EXPECT_EQ(w.selectedRows(), Rows({3, 4, 5}));
}

TEST(GridSelection, NavigationKeysFromTheInputLineWithAndWithoutShift)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool inputAfter;          // the input line is still the selection target
        int row;                  // the focused row afterwards
        std::vector<int> rows;    // the rows selected afterwards
    };
    InputGrid g;
    g.grid.SetOptions(g.grid.Options() | goInput);
    const int page = g.grid.GetVisibleRowCount(false);
    const std::vector<Case> cases = {
        {Qt::Key_Home, Qt::NoModifier, false, 0, {0}},
        {Qt::Key_End, Qt::NoModifier, false, 29, {29}},
        {Qt::Key_PageDown, Qt::NoModifier, false, page - 1, {page - 1}},
        {Qt::Key_PageUp, Qt::NoModifier, false, 0, {0}},
        // Shift extends from the row the input line was entered from.
        {Qt::Key_End, Qt::ShiftModifier, false, 29, RowRange(0, 29)},
        {Qt::Key_PageDown, Qt::ShiftModifier, false, page - 1, RowRange(0, page - 1)},
        {Qt::Key_Home, Qt::ShiftModifier, false, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key) << " mods " << int(c.mods));
        g.grid.VertScrollBar()->First();
        g.grid.SelectCell(0, 0, {}, true, false);
        QTest::keyClick(&g.grid, Qt::Key_Up);
        ASSERT_TRUE(g.grid.InputSelected());
        QTest::keyClick(&g.grid, c.key, c.mods);
        EXPECT_EQ(g.grid.InputSelected(), c.inputAfter);
        EXPECT_EQ(g.grid.GetSelectedRow(), c.row);
        EXPECT_EQ(g.SelectedRows(), c.rows);
    }
}

TEST(GridSelection, HomeEndWithoutAFocusedRow)
{
    InputGrid g;
    g.grid.SetOptions(goHeader | goGrid | goMultiSelect | goSelectFullRow);
    g.grid.ClearSelection();
    ASSERT_EQ(g.grid.GetSelectedRow(), -1);
    QTest::keyClick(&g.grid, Qt::Key_End);
    EXPECT_EQ(g.grid.GetSelectedRow(), 29);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{29});
    g.grid.ClearSelection();
    QTest::keyClick(&g.grid, Qt::Key_Home);
    EXPECT_EQ(g.grid.GetSelectedRow(), 0);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{0});
}

TEST(GridSelection, CtrlHomeAndEndLandOnASelectedRow)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int from;
        int row;
        std::vector<int> rows;
    };
    InputGrid g(3, 30);
    g.grid.SetOptions(goHeader | goGrid | goMultiSelect | goSelectFullRow);
    for (const Case& c : {Case{Qt::Key_End, Qt::ControlModifier, 5, 29, {29}},
                          Case{Qt::Key_Home, Qt::ControlModifier, 25, 0, {0}},
                          // Ctrl with Shift keeps adding the range.
                          Case{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, 25, 29, RowRange(25, 29)},
                          Case{Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 3, 0, RowRange(0, 3)}}) {
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key) << " from " << c.from);
        g.grid.SelectCell(0, c.from, {}, true, false);
        QTest::keyClick(&g.grid, c.key, c.mods);
        EXPECT_EQ(g.grid.GetSelectedRow(), c.row);
        EXPECT_EQ(g.SelectedRows(), c.rows);
    }
}

TEST(GridSelection, PageUpLandsOnTheFirstRowShownNotOnAHiddenOneAboveIt)
{
    // The body starts at the first visible row at or after the top row. A
    // sort that brings a hidden row to the top leaves row 1 first on screen,
    // and Page Up from further down selects it.
    ShownMultiSelectGrid w;
    TGxGrid& g = w.grid;
    ASSERT_TRUE(w.exposed());
    g.setFocus();
    w.sortAHiddenRowToTheTop();
    ASSERT_FALSE(g.GetRowVisible(0));
    g.SetSelectedRow(5);
    ASSERT_EQ(g.RowAt(QPoint(5, g.GetBodyRect().Top + 1)), 1) << "row 1 is the first row on screen";
    QTest::keyClick(&g, Qt::Key_PageUp);
    EXPECT_EQ(g.GetSelectedRow(), 1);
    EXPECT_EQ(w.selectedRows(), Rows({1}));

    // Without a focused row Page Up goes to that row as well.
    g.ClearSelection();
    QTest::keyClick(&g, Qt::Key_PageUp);
    EXPECT_EQ(g.GetSelectedRow(), 1);
    EXPECT_EQ(w.selectedRows(), Rows({1}));
}

TEST(GridSelection, PageDownCountsItsPageFromTheFirstRowShown)
{
    // A sort that brings a hidden row to the top leaves the page starting at
    // row 1: Page Down lands on the last row of that page, not one short.
    ShownMultiSelectGrid w;
    TGxGrid& g = w.grid;
    g.AddRow(30);
    ASSERT_TRUE(w.exposed());
    g.setFocus();
    w.sortAHiddenRowToTheTop();
    ASSERT_FALSE(g.GetRowVisible(0));
    ASSERT_EQ(g.FFirstRow, 0);
    const int page = g.GetVisibleRowCount(false);
    ASSERT_GT(page, 2);
    for (const int from : {1, -1}) {
        SCOPED_TRACE(from);
        if (from < 0)
            g.ClearSelection();
        else
            g.SetSelectedRow(from);
        QTest::keyClick(&g, Qt::Key_PageDown);
        EXPECT_EQ(g.GetSelectedRow(), page) << "rows 1 to " << page << " fill the page";
        EXPECT_EQ(g.FFirstRow, 0) << "the row was on the page: nothing scrolls";
        EXPECT_EQ(w.selectedRows(), Rows({page}));
    }
}

// Deleting columns keeps the focused column on a column the grid has: the
// same column when one before it goes, the one taking its place (or the new
// last one) when it goes itself. Keys and edits then go on from there.
TEST(GridSelection, TheFocusedColumnFollowsDeletedColumns)
{
    InputGrid g(4, 10);
    g.grid.SetOptions(goHeader | goGrid);
    g.EditableColumns();
    for (int i = 0; i < 4; ++i)
        g.grid.Columns()->GetItem(i)->Name = QStringLiteral("c%1").arg(i);
    auto focused = [&] { return g.grid.Columns()->GetItem(g.grid.SelectedColumn())->Name; };
    g.grid.SelectCell(2, 1, {}, true, false);
    g.grid.Columns()->Delete(0);
    ASSERT_TRUE(g.grid.Columns()->IsValidIndex(g.grid.SelectedColumn()));
    EXPECT_EQ(focused(), "c2") << "a column before it went";
    g.grid.Columns()->Delete(g.grid.SelectedColumn());
    ASSERT_TRUE(g.grid.Columns()->IsValidIndex(g.grid.SelectedColumn()));
    EXPECT_EQ(focused(), "c3") << "the column taking its place";
    g.grid.Columns()->Delete(g.grid.SelectedColumn());
    ASSERT_TRUE(g.grid.Columns()->IsValidIndex(g.grid.SelectedColumn()));
    EXPECT_EQ(focused(), "c1") << "the last column left";

    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.GetSelectedRow(), 2);
    QTest::keyClick(&g.grid, Qt::Key_X);
    EXPECT_TRUE(g.grid.IsEditing());
    EXPECT_EQ(g.grid.FEditCol, g.grid.SelectedColumn());
    g.grid.EndEdit();

    g.grid.Columns()->Clear();
    EXPECT_EQ(g.grid.SelectedColumn(), 0);
    auto* added = g.grid.Columns()->Add(std::make_unique<TGxTextColumn>());
    added->SetOptions(added->Options() | coEditing);
    g.grid.AddRow(3);
    g.grid.SetSelectedRow(0);
    QTest::keyClick(&g.grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.GetSelectedRow(), 1);
}
