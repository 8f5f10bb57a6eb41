// What the main window and its dialogs use of the grid family, in one
// place, on three grids set up as the main window sets up its results
// (DupGrid), folder list (FoldersGrid) and tag list (TagsGrid): bulk changes
// with OnChange detached, rows, selection and sorting, cell objects and check
// cells, the editing operations, the base grid's settings, geometry and
// scrolling, the spin edit, and the drawing, theme and text routines.
// A missing operation fails to compile here.
#include "ColumnTestSupport.h"
#include "GridTestSupport.h"

#include "grid/GxClasses.h"
#include "grid/GxCollection.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxConvert.h"
#include "grid/GxDisplays.h"
#include "grid/GxGrid.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxSpinEdit.h"
#include "grid/GxStyleDisplays.h"
#include "grid/GxVirtualColumn.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace gridtest;

namespace {

// The grid doesn't copy a record: cells hold its address. The vector must outlive the grid and
// must not grow after setUpResults, or the addresses dangle. The tests therefore declare the
// records before the grid.
struct Record {
    QString name;
    qint64 size;
    int state;  // 0 unchecked, 1 auto-checked, 2 checked by the user
};

// DupGrid: check column, virtual columns over the row's record, similarity
// bar, group number; every virtual column sorts through OnCompare.
void setUpResults(TGxGrid& g, std::vector<Record>& records)
{
    // Fixes the column order that the tests address by index: 0 check box, 1 name, 2 size, 3
    // progress bar, 4 group number.
    g.setObjectName(QStringLiteral("DupGrid"));
    g.SetOptions(goGrid | goHeader | goMultiSelect | goSelectFullRow);
    g.SetAppearanceOptions(aoHighlightSlideCells);
    g.AutoScroll = true;
    g.SetHeaderSize(20);
    g.SetRowSize(18);
    g.SetInactiveSelectionColor(clGray);
    g.SetSortedStyle(soDarker);
    g.Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    for (const char* caption : {"File Name", "Size"}) {
        auto* c = g.Columns()->Add(std::make_unique<TGxVirtualColumn>());
        c->Header().SetCaption(QString::fromLatin1(caption));
        c->SetSortType(stCustom);
        c->SetOptions(c->Options() | coFullResort);
        // Worked out here and captured by value, so one handler body serves both columns: "File
        // Name" gives true, "Size" gives false.
        const bool name = caption[0] == 'F';
        c->OnGetText = [&g, name](TGxVirtualColumn*, int, int row, QString& value) {
            // Reads the reference in column 0, whichever column asks, because each cell of a row
            // gets the same record.
            const auto* r = static_cast<const Record*>(g.GetCell(0, row)->ObjectReference);
            value = name ? r->name : QString::number(r->size);
        };
    }
    g.Columns()->Add(std::make_unique<TGxProgressColumn>())->SetLowValueBound(65);
    g.Columns()->Add(std::make_unique<TGxNumberColumn>());
    // Column 1 compares names and any other sorted column compares sizes. The sizes are compared
    // as numbers, so 1000 sorts after 500, and in three ways, because the difference of two 64-bit
    // sizes need not fit the int result.
    g.OnCompare = [&g](TGxCustomGridControl*, TCell* a, TCell* b, int& result) {
        const auto* ra = static_cast<const Record*>(a->ObjectReference);
        const auto* rb = static_cast<const Record*>(b->ObjectReference);
        // The cell's column is the sorted one.
        if (a->GetColumn() == 1)
            result = ra->name.compare(rb->name);
        else
            result = ra->size < rb->size ? -1 : (ra->size > rb->size ? 1 : 0);
        (void)g;
    };
    // The rows must exist before their cells can be reached below.
    g.AddRow(int(records.size()));
    for (int r = 0; r < int(records.size()); ++r) {
        // Each column's cell needs the pointer: OnCompare gets cells of the sorted column, while
        // the text handlers look in column 0.
        for (int c = 0; c < g.Columns()->GetCount(); ++c)
            g.GetCell(c, r)->ObjectReference = &records[size_t(r)];
        // Auto-checked and user-checked records both show a tick; only state 0 leaves the box
        // empty.
        g.GetCell(0, r)->SetAsBoolean(records[size_t(r)].state != 0);
        g.GetCell(3, r)->SetAsFloat(90 + r);
        // Integer division puts rows in pairs: rows 0 and 1 get group 1, rows 2 and 3 group 2, row
        // 4 group 3.
        g.GetCell(4, r)->SetAsInteger(r / 2 + 1);
    }
}

// FoldersGrid: two flag check boxes and the path.
void setUpFolders(TGxGrid& g)
{
    // Only the columns are made here; each test adds its own rows and writes the cells by index,
    // with the path in column 2.
    g.setObjectName(QStringLiteral("FoldersGrid"));
    g.SetOptions(goDisableColumnMoving | goGrid | goHeader | goMultiSelect | goSelectFullRow);
    g.SetAppearanceOptions(aoHighlightSlideCells);
    g.SetBorderStyle(bsNone);
    g.SetHeaderSize(20);
    g.SetRowSize(18);
    g.Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    g.Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    g.Columns()->Add(std::make_unique<TGxTextColumn>());
}

// TagsGrid: name and value, editable.
void setUpTags(TGxGrid& g)
{
    // Unlike the other two setups, this one asks for neither a header nor full-row selection. Rows
    // are left to the test.
    g.setObjectName(QStringLiteral("TagsGrid"));
    g.SetOptions(goDisableColumnMoving | goGrid);
    g.SetAppearanceOptions(aoHighlightSlideCells);
    for (int i = 0; i < 2; ++i) {
        auto* c = g.Columns()->Add(std::make_unique<TGxTextColumn>());
        // Added to the column's default options, not put in their place.
        c->SetOptions(c->Options() | coEditing);
    }
}

// Gives a sample point well inside a cell, so that tests on dirty regions don't depend on who owns
// the border pixels. Halves are cut to whole pixels: edges 0 and 5 give 2.
QPoint Centre(const TRect& r)
{
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

// The width a fit to the widest of these texts gives a column (cells only).
int FitOf(const TGxCustomColumn* c, const QStringList& texts)
{
    // The column's own font is used, since another would give another width. Both paddings and 5
    // more pixels are added to the widest text: with a padding of 2 and a widest text of 40 the
    // result is 2 * 2 + 40 + 5 = 49. An empty list gives just the padding and the 5.
    const QFontMetrics fm(c->Font());
    int widest = 0;
    for (const QString& t : texts)
        widest = std::max(widest, fm.boundingRect(QRect(0, 0, 1000, 100), Qt::TextSingleLine, t).width());
    return 2 * c->Padding() + widest + 5;
}

// The rows start out of order, and sizes rise with the names (a is 100, e is 500), so the name
// sort upwards and the size sort downwards give opposite orders. All three states occur.
std::vector<Record> someRecords()
{
    return {{"d.mp3", 400, 0}, {"a.mp3", 100, 2}, {"c.mp3", 300, 1}, {"b.mp3", 200, 0}, {"e.mp3", 500, 0}};
}

} // namespace

// A counter in OnChange shows when changes are reported: once for a plain write, not at all inside
// the bulk command or an update bracket, whether the command succeeds or throws.
TEST(GridServices, BulkChangesWithOnChangeDetachedInsideAnUpdate)
{
    std::vector<Record> records = someRecords();
    TGxGrid g;
    setUpResults(g, records);
    int changes = 0;
    auto handler = [&](TGxCustomGridControl*, int, int) { ++changes; };
    g.OnChange = handler;
    // Row 0 starts unchecked, so this is a real change. It proves that the handler works before
    // the later checks expect zero calls.
    g.GetCell(0, 0)->SetAsBoolean(true);
    EXPECT_EQ(changes, 1);

    // The window's bulk command: handler off, update bracket, handler back
    // even when the command fails.
    auto bulk = [&](const std::function<void()>& command) {
        // A copy has to be kept, because the next line empties the grid's handler.
        auto saved = g.OnChange;
        g.OnChange = nullptr;
        g.BeginUpdate();
        try {
            command();
        } catch (...) {
            // The bracket is closed before the handler returns, so nothing that closing it reports
            // can reach the handler. The same order holds on the normal path below.
            g.EndUpdate(true);
            g.OnChange = saved;
            // Thrown on after the cleanup, so the caller still learns of the failure.
            throw;
        }
        g.EndUpdate(true);
        g.OnChange = saved;
    };
    changes = 0;
    bulk([&] {
        EXPECT_TRUE(g.IsUpdating());
        for (int r = 0; r < g.GetRowCount(); ++r)
            g.GetCell(0, r)->SetAsBoolean(false);
    });
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(g.IsUpdating());
    // Column 4 holds numbers, so this text can't be converted. The exception has to pass through
    // the bracket, leaving the grid neither updating nor without its handler.
    EXPECT_THROW(bulk([&] { g.SetCells(4, 0, "not a number"); }), EConvertError);
    EXPECT_FALSE(g.IsUpdating());
    EXPECT_TRUE(g.OnChange) << "re-attached after a failure";
    // Even with a handler, nothing is reported while updating.
    g.BeginUpdate();
    // The bulk command left this cell unchecked, so the write is again a real change, now with the
    // handler attached. The count stays 0 even after the bracket ends.
    g.GetCell(0, 0)->SetAsBoolean(true);
    g.EndUpdate(false);
    EXPECT_EQ(changes, 0);
}

// Works through one grid in sequence: each block starts from the rows, order and selection the one
// before it left, so moving a block changes the expected indexes.
TEST(GridServices, RowOperationsSelectionAndSortOnTheResultsGrid)
{
    std::vector<Record> records = someRecords();
    TGxGrid g;
    g.resize(400, 300);
    setUpResults(g, records);
    EXPECT_EQ(g.GetRowCount(), 5);
    // AddRow returns the index of the last row. With five rows present and none added that is 4.
    EXPECT_EQ(g.AddRow(0), 4) << "nothing added: the last added row";
    EXPECT_EQ(g.GetFirstVisibleRow(), 0);
    // Five rows of 18 below a header of 20 need little more than 110 pixels, so all of them fit in
    // the height of 300.
    EXPECT_EQ(g.GetLastVisibleRow(), 4);

    // Cells carry the record; a check cell reads 1 when checked.
    EXPECT_EQ(static_cast<Record*>(g.GetCell(2, 1)->ObjectReference)->name, "a.mp3");
    // Nothing was written to this cell as text; the name comes from the record through OnGetText.
    EXPECT_EQ(g.GetCell(1, 1)->GetAsString(), "a.mp3");
    // Record 1 has state 2, which still reads as 1: the cell keeps only whether it is checked.
    EXPECT_EQ(g.GetCell(0, 1)->GetAsInteger(), 1);
    EXPECT_EQ(g.GetCell(0, 0)->GetAsInteger(), 0);
    g.GetCell(0, 0)->SetAsInteger(1);
    EXPECT_TRUE(g.GetCell(0, 0)->GetAsBoolean());
    g.GetCell(1, 2)->SetColor(0x00FFEE);
    EXPECT_EQ(g.GetCell(1, 2)->Color(), 0x00FFEE);

    // Selection as the window drives it.
    g.SelectAllRows();
    EXPECT_EQ(g.GetSelectedCount(), 5);
    g.ClearSelection();
    EXPECT_EQ(g.GetSelectedCount(), 0);
    EXPECT_EQ(g.GetSelectedRow(), -1);
    // Selecting again after a clear works (the focused column stays usable).
    g.SelectFirstRow({});
    EXPECT_EQ(g.GetSelectedRow(), 0);
    g.SelectLastRow({});
    EXPECT_EQ(g.GetSelectedRow(), 4);
    g.SetSelectedRow(2);
    // A cell is given as a point with the column in x and the row in y. Selecting a row puts the
    // focus in column 0 here.
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, 2));
    g.SetSelected(4, true);
    EXPECT_TRUE(g.GetSelected(4));
    g.SetSelectedRow(-1);
    EXPECT_EQ(g.GetSelectedRow(), -1);
    // The quick-check dialog sets rows' flags directly, then repaints.
    g.GetRow(3)->Selected = true;
    g.repaint();
    EXPECT_TRUE(g.GetSelected(3));

    // Sorting through OnCompare, by name, then by size downwards.
    std::vector<int> sorted;
    g.OnAfterSort = [&](TGxCustomGridControl*, int col) { sorted.push_back(col); };
    // The second argument gives the direction: true sorts upwards, false downwards, as the size
    // sort below shows.
    g.SortColumn(g.Columns()->GetItem(1), true);
    QStringList names;
    for (int r = 0; r < g.GetRowCount(); ++r)
        names << g.GetCells(1, r);
    EXPECT_EQ(names, QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}));
    g.SortColumn(g.Columns()->GetItem(2), false);
    EXPECT_EQ(g.GetCells(2, 0), "500");
    // One report for each sort, carrying the index of the sorted column.
    EXPECT_EQ(sorted, (std::vector<int>{1, 2}));

    // Rows go and come.
    g.DeleteRow(0);
    EXPECT_EQ(g.GetRowCount(), 4);
    g.SetRowSize(20);
    // Four rows are left after the deletion, so the two new ones get indexes 4 and 5, and the last
    // is returned.
    EXPECT_EQ(g.AddRow(2), 5);
    // A row added after SetRowSize takes the new size.
    EXPECT_EQ(g.GetRowHeight(5), 20);
    g.ClearRows();
    EXPECT_EQ(g.GetRowCount(), 0);
    // Clearing the rows must drop the selection too, or it would point at a row that no longer
    // exists.
    EXPECT_EQ(g.GetSelectedRow(), -1);
}

// Writes a folder row cell by cell, then toggles its second flag through the column's play,
// without mouse or window, to see the events in their order.
TEST(GridServices, FolderListCellsAndCheckPlays)
{
    TGxGrid g;
    setUpFolders(g);
    // The compare-folders dialog: clear, then add rows and write the cells.
    g.ClearRows();
    // The grid is empty, so the added row has index 0, which the checks below use directly.
    const int row = g.AddRow(1);
    g.GetCell(0, row)->SetAsBoolean(true);
    g.GetCell(1, row)->SetAsBoolean(false);
    g.GetCell(2, row)->SetAsString("/music/");
    EXPECT_EQ(g.GetCells(2, 0), "/music/");
    EXPECT_EQ(g.GetCell(0, 0)->GetAsInteger(), 1);

    // A flag toggled by its play: OnEditAccept may refuse, OnAfterEdit follows.
    std::vector<std::string> events;
    // The last parameter lets a handler refuse the value. This one leaves it alone, so the new
    // value goes through.
    g.OnEditAccept = [&](TGxCustomGridControl*, int c, int, const QString& v, bool&) {
        events.push_back("accept " + std::to_string(c) + " " + v.toStdString());
    };
    g.OnAfterEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { events.push_back("after " + v.toStdString()); };
    // The play is driven by hand in a fixed order: the cell, then the apply handler, then
    // FillPlayInfo for that cell, and only then the key.
    TColumnPlay* play = g.Columns()->GetItem(1)->Play();
    play->Col = 1;
    play->Row = 0;
    // Hands the play's value back to the grid; this is the link by which the toggle reaches the
    // cell and the two edit events.
    play->OnApply = [&](TColumnPlay& p) { g.ApplyPlayValue(&p); };
    g.FillPlayInfo(play);
    QChar space(u' ');
    play->KeyPress(space);
    // The flag was false, so the space key turns it to "True". Acceptance is asked before the edit
    // is reported as done.
    EXPECT_EQ(events, (std::vector<std::string>{"accept 1 True", "after True"}));
    EXPECT_TRUE(g.GetCell(1, 0)->GetAsBoolean());
}

// Opens the in-place editor in several ways and shows that applying and ending are separate steps:
// text reaches a cell or an input value only through ApplyEdit.
TEST(GridServices, EditingOperationsOnTheTagList)
{
    QWidget window;
    // Declared after its parent, so it is destroyed first and takes itself off the window. In the
    // other order the window would delete an object that lives on the stack.
    TGxGrid g(&window);
    setUpTags(g);
    g.resize(300, 200);
    g.AddRow(2);
    g.SetCells(0, 0, "TITLE");
    g.SetCells(1, 0, "Song");
    window.show();
    QString after;
    g.OnAfterEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { after = v; };
    EXPECT_TRUE(g.CanEdit());
    g.EditCell(1, 0, QString());
    // GridState is a set of flags, so the bit is tested and not the whole value. The test stops
    // here on failure, since the editor is used below.
    ASSERT_TRUE(g.GridState & gsEditing);
    EXPECT_EQ(g.FEditCol, 1);
    EXPECT_EQ(g.FEditRow, 0);
    ASSERT_NE(g.FEditor, nullptr);
    EXPECT_TRUE(g.FEditor->KeySpinDisabled()) << "the text column's in-place mark";
    EXPECT_EQ(g.FEditor->BorderStyle(), bsNone);
    g.FEditor->setText("Other Song");
    // Writes the editor's text to the cell; EndEdit then closes the editor.
    EXPECT_TRUE(g.ApplyEdit());
    g.EndEdit();
    EXPECT_EQ(after, "Other Song");
    EXPECT_EQ(g.GetCells(1, 0), "Other Song");
    // Starts the edit with a typed character, which becomes the editor's text. The cell itself
    // stays unchanged.
    g.EditCellWithKey(1, 1, u'x');
    EXPECT_EQ(g.FEditor->text(), "x");
    // With no ApplyEdit before it, the "x" is dropped.
    g.EndEdit();
    EXPECT_EQ(g.GetCells(1, 1), "") << "ended without applying";

    // The input line (not used by the window, but part of the surface).
    g.SetOptions(g.Options() | goInput);
    g.SetInputSelected(true);
    EXPECT_TRUE(g.InputSelected());
    g.EditInputCell(g.Columns()->GetItem(0), "GENRE");
    EXPECT_TRUE(g.GridState & gsInputEditing);
    // While the input line is being edited, the text goes to the column's input value and not to a
    // cell of a row.
    g.ApplyEdit();
    g.EndEdit();
    EXPECT_EQ(g.Columns()->GetItem(0)->InputValue(), "GENRE");
    g.AddInputRow();
    // Two rows were there, so the input line's values become row 2.
    EXPECT_EQ(g.GetCells(0, 2), "GENRE");
    g.EditInputCellWithKey(1, u'R');
    EXPECT_EQ(g.FEditor->text(), "R");
    g.EndEdit();
}

// One grid with 45 rows in a height of 200 goes through layout, keys, repainting, scrolling,
// fitting and saving. The steps share scroll position, selection and column widths, so their order
// matters.
TEST(GridServices, BaseSettingsGeometryScrollingAndLayout)
{
    ClassicLook look;
    std::vector<Record> records = someRecords();
    // Extra rows make the list longer than the view, which the scroll checks need. They must be
    // added before setUpResults, because growing the vector could move the records the cells point
    // to.
    for (int i = 0; i < 40; ++i)
        records.push_back({QStringLiteral("x%1.mp3").arg(i), 1000 + i, 0});
    TGxGrid g;
    g.resize(400, 200);
    setUpResults(g, records);
    g.show();
    // Lets the pending show and resize events arrive before any geometry is read.
    QApplication::processEvents();

    // The window's sizes reach the bands and rows; the default footer and
    // input line take their sizes once switched on.
    EXPECT_EQ(g.GetRowTop(1) - g.GetRowTop(0), 18 + g.GetGridSpace(lpTopBottom));
    g.SetOptions(g.Options() | goFooter | goInput);
    EXPECT_EQ(g.GetFooterRect().Bottom - g.GetFooterRect().Top, 18 + 4 + g.GetGridSpace(lpTopBottom));
    // The input line starts where the 20-high header ends.
    EXPECT_EQ(g.GetInputRect().Top, 20);
    EXPECT_EQ(g.GetInputRect().Bottom - g.GetInputRect().Top, 16 + 6 + g.GetGridSpace(lpTopBottom));
    // Switched off again, so that the body rectangle checked below starts right under the header.
    g.SetOptions(g.Options() & ~(goFooter | goInput));
    // The defaults the window keeps, seen through the keys: Enter (no
    // WantReturns) moves nothing, Home and End go to the first and last row
    // (not column), and a fresh grid's focus is in the first column.
    g.setFocus();
    // A middle row, so that a move by Enter, End or Home can each be told apart.
    g.SetSelectedRow(2);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, 2));
    QTest::keyClick(&g, Qt::Key_Return);
    EXPECT_EQ(g.GetSelectedRow(), 2);
    QTest::keyClick(&g, Qt::Key_End);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, g.GetRowCount() - 1));
    QTest::keyClick(&g, Qt::Key_Home);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, 0));
    g.ClearSelection();

    // Bands, cells and the column area.
    EXPECT_EQ(g.GetHeaderRect().Top, 0);
    EXPECT_EQ(g.GetHeaderRect().Bottom, 20);
    EXPECT_EQ(g.GetBodyRect().Top, 20 + g.GetGridSpace(lpTop));
    EXPECT_EQ(g.ColumnAreaWidth(), g.ClientWidth());
    EXPECT_TRUE(g.IsValidCell(0, 0));
    // There are five columns, 0 to 4, so 5 is the first index out of range.
    EXPECT_FALSE(g.IsValidCell(5, 0));
    EXPECT_FALSE(g.IsValidRow(-1));
    // Kept for the repaint checks below, which hold only while the grid is not scrolled and its
    // columns keep their widths.
    const TRect cell = g.GetCellRect(1, 1);
    EXPECT_EQ(cell.Left, g.Columns()->GetItem(1)->GetDrawLeft());
    EXPECT_EQ(g.GetRowRect(1).Top, g.GetRowTop(1));
    g.SetSelectedRow(1);
    // The focus is in column 0, but with full-row selection the other cells of the row count as
    // selected too.
    EXPECT_TRUE(g.GetCellState(1, 1) & csSelected);
    // Each repaint asks for its own part and not the rest.
    const QPoint body1 = Centre(g.GetCellRect(1, 3));
    const QPoint body2 = Centre(g.GetCellRect(2, 3));
    const QPoint header1(cell.Left + 5, 10);
    QRegion dirty = DirtyAfter(g.viewport(), [&] { g.RefreshColumn(g.Columns()->GetItem(1), gaBody); });
    EXPECT_TRUE(dirty.contains(body1));
    EXPECT_FALSE(dirty.contains(body2));
    EXPECT_FALSE(dirty.contains(header1));
    dirty = DirtyAfter(g.viewport(), [&] { g.RefreshArea(gaHeader); });
    EXPECT_TRUE(dirty.contains(header1));
    EXPECT_FALSE(dirty.contains(body1));
    dirty = DirtyAfter(g.viewport(), [&] { g.RefreshCell(1, 1); });
    EXPECT_TRUE(dirty.contains(Centre(cell)));
    EXPECT_FALSE(dirty.contains(body1));
    dirty = DirtyAfter(g.viewport(), [&] { g.InvalidateArea(g.GetCellRect(2, 3)); });
    EXPECT_TRUE(dirty.contains(body2));
    EXPECT_FALSE(dirty.contains(Centre(cell)));
    dirty = DirtyAfter(g.viewport(), [&] { g.RefreshSelection(); });
    // The far end of row 1 must be included though the focused cell is in column 0.
    EXPECT_TRUE(dirty.contains(Centre(g.GetCellRect(4, 1)))) << "the whole selected row";
    EXPECT_FALSE(dirty.contains(body1));

    // Scrolling by rows with the bar model.
    TGxScrollBar* bar = g.VertScrollBar();
    EXPECT_TRUE(bar->NeedsBar());
    EXPECT_EQ(bar->SmallChange, 1);
    bar->LineDown();
    EXPECT_EQ(bar->GetPosition(), 1);
    // The bar's position and the first shown row move together, one unit to a row.
    EXPECT_EQ(g.FFirstRow, 1);
    bar->LineUp();
    EXPECT_EQ(bar->GetPosition(), 0);
    bar->PageDown();
    EXPECT_EQ(bar->GetPosition(), bar->GetPageSize());
    EXPECT_GT(bar->GetPosition(), 1);
    bar->PageUp();
    EXPECT_EQ(bar->GetPosition(), 0);
    bar->Last();
    // The maximum is itself a valid row, hence the + 1: with a maximum of 44 and a page of 9 the
    // last position is 36, showing rows 36 to 44.
    EXPECT_EQ(bar->GetPosition(), bar->GetMax() - bar->GetPageSize() + 1);
    bar->First();
    EXPECT_EQ(bar->GetPosition(), 0);
    EXPECT_EQ(g.FFirstRow, 0);
    bar->MoveBy(3);
    EXPECT_EQ(g.FFirstRow, 3);
    // Row 0 is above the view after the move by 3, so the grid has to scroll back until it is the
    // first row shown.
    g.ScrollRowIntoView(0);
    EXPECT_EQ(g.FFirstRow, 0);
    EXPECT_GT(g.GetLastRowOnPage(), 0);
    // The count starts at 1: with row 0 at the top, the third row is index 2.
    EXPECT_EQ(g.GetRowBelowTop(3), 2) << "the third row counted from the first shown";
    g.SetSelectedRow(0);
    g.SelectNextRow({}, false, false);
    EXPECT_EQ(g.GetSelectedRow(), 1);
    g.SelectPreviousRow({});
    EXPECT_EQ(g.GetSelectedRow(), 0);
    g.MoveSelectionBy(5);
    EXPECT_EQ(g.GetSelectedRow(), 5);
    g.SelectNextColumn(mkArrows);
    // Moving by column changes only x; the row stays at 5.
    EXPECT_EQ(g.GetSelectedCell(), QPoint(1, 5));
    g.SelectPreviousColumn(mkArrows);
    EXPECT_EQ(g.GetSelectedCell(), QPoint(0, 5));
    g.SelectLastInputColumn();
    EXPECT_EQ(g.SelectedColumn(), 4);
    g.SelectFirstInputColumn();
    EXPECT_EQ(g.SelectedColumn(), 0);

    // Fitting: the names and the group numbers as the cells show them.
    QStringList names, groups;
    // The grid was not sorted in this test, so row r still shows record r. The group numbers
    // repeat the formula of setUpResults.
    for (int r = 0; r < g.GetRowCount(); ++r) {
        names << records[size_t(r)].name;
        groups << QString::number(r / 2 + 1);
    }
    // The expected width covers all 45 rows, including those scrolled out of view, and leaves the
    // header out.
    g.BestFitColumn(1, 1, true);
    EXPECT_EQ(g.Columns()->GetItem(1)->Width(), FitOf(g.Columns()->GetItem(1), names));
    g.BestFitColumn(4, 1, true);
    EXPECT_EQ(g.Columns()->GetItem(4)->Width(), FitOf(g.Columns()->GetItem(4), groups));
    // With 2 in place of 1 the header is fitted and not the cells. This column was given no
    // caption, so the expected width uses 8 for the text.
    g.BestFitColumn(4, 2, true);
    EXPECT_EQ(g.Columns()->GetItem(4)->Width(), 2 * g.Columns()->GetItem(4)->Padding() + 8 + 5)
        << "an empty header fits to the minimum";
    g.SetRowHeight(0, 30);
    EXPECT_EQ(g.GetRowHeight(0), 30);
    g.BestFitRow(0);
    EXPECT_EQ(g.GetRowHeight(0), g.RowSize()) << "one line of text needs no more than a row";
    g.SetRowHeight(0, 30);
    EXPECT_EQ(g.GetRowHeight(0), 30);
    EXPECT_TRUE(g.GetRowVisible(0));
    EXPECT_EQ(g.GetRowLevel(0), 0);
    g.Columns()->GetItem(4)->Footer().SetFormulaKind(fkSum);
    // The footer band is switched off by now, yet the sum must still be worked out and put in the
    // caption.
    g.CalculateFooter(false);
    EXPECT_NE(g.Columns()->GetItem(4)->Footer().Caption(), "");

    // The saved column layout, under a scratch settings key.
    g.Columns()->GetItem(2)->SetWidth(77);
    g.SaveColumnLayout(QStringLiteral("Software\\QuavermintTest\\Grid"), QString());
    // Set to another width between saving and loading, so that 77 can only come back from the
    // saved layout.
    g.Columns()->GetItem(2)->SetWidth(50);
    g.LoadColumnLayout(QStringLiteral("Software\\QuavermintTest\\Grid"), QString());
    EXPECT_EQ(g.Columns()->GetItem(2)->Width(), 77);
}

TEST(GridServices, SpinEditProperties)
{
    // Declared before the edit so that it covers every text made below; the expected texts have a
    // dot as the decimal separator.
    FixedFormat format;
    TGxSpinEdit spin;
    spin.setObjectName(QStringLiteral("SimilaritySpinEdit"));
    spin.SetOptions(eoAllowFloat);
    spin.SetPrecision(1);
    spin.SetIncrement(0.5);
    spin.Min = 0;
    spin.Max = 100;
    spin.SetSpinButtons(true);
    spin.SetShowButton(true);
    spin.SetButtonCaption("...");
    int changes = 0, clicks = 0;
    // Attached after the properties are set, so only the changes from SetValue onwards are
    // counted.
    spin.OnChange = [&](TGxCustomEdit*) { ++changes; };
    spin.OnButtonClick = [&](TGxSpinEdit*) { ++clicks; };
    spin.SetValue(70);
    EXPECT_EQ(spin.GetValue(), 70);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(spin.text(), "70.0") << "one decimal";
    spin.DoSpin(1);
    // 70 plus one step of 0.5. The sum is exact in binary, so it can be compared for equality.
    EXPECT_EQ(spin.GetValue(), 70.5) << "steps by the increment";
    EXPECT_EQ(spin.text(), "70.5");
    spin.resize(120, 24);
    spin.show();
    // A child control counts as visible only once its parent is shown, so the events are processed
    // before the buttons are checked.
    QApplication::processEvents();
    EXPECT_TRUE(spin.SpinButtonsControl()->isVisible()) << "spin buttons shown";
    EXPECT_TRUE(spin.ExecuteButton()->isVisible()) << "the execute button shown";
    EXPECT_EQ(spin.ExecuteButton()->Caption(), "...") << "the caption reaches the button";
    spin.DoButtonClick();
    EXPECT_EQ(clicks, 1);
    spin.SetValue(150);
    // A value above Max is cut to it and not refused.
    EXPECT_EQ(spin.GetValue(), 100);
}

// Draws each routine through a table of cases and judges it by a few telling pixels, not by a
// stored picture. Calculations, hints, window activation and the flip panel list follow without
// drawing.
TEST(GridServices, DrawingThemeAndTextRoutines)
{
    ClassicLook look;
    FixedFormat format;
    const TRect r(0, 0, 40, 30);
    // The result fits shares of 128 and 127 out of 256, cut to whole numbers: 255 * 128 / 256
    // gives 127 (7F) and 255 * 127 / 256 gives 126 (7E). That is also why blending white with
    // white at 255 gives FE and not FF.
    EXPECT_EQ(BlendColors(0x0000FF, 0xFF0000, 128), 0x7E007F);
    EXPECT_EQ(TGraphicsProvider::BlendColors(0xFFFFFF, 0xFFFFFF, 255), 0xFEFEFE);
    EXPECT_EQ(GetSchemeColor(2, csDefault), GetSchemeColor(2, GlobalColorScheme()));
    EXPECT_FALSE(ThemesActive()) << "classic mode";
    EXPECT_FALSE(StyleServicesEnabled());

    // Each routine draws on a white 40 x 30 image; the pixels say what it drew.
    auto gray = [](const QImage& img, int x, int y) { return qGray(img.pixel(x, y)); };
    // Scans the full height between x1 and x2, with x2 itself left out. Looking for any dark pixel
    // shows where a text lies without depending on the shapes of the font.
    auto darkIn = [&](const QImage& img, int x1, int x2) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = x1; x < x2; ++x)
                if (gray(img, x, y) < 128)
                    return true;
        return false;
    };
    // For drawing whose exact colours don't matter: true as soon as one pixel differs from the
    // white background.
    auto changed = [](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != qRgb(255, 255, 255))
                    return true;
        return false;
    };
    QImage glyph(8, 8, QImage::Format_ARGB32);
    // Half-transparent red: over white it leaves red at 255 and brings green to about 127, which
    // the bitmap case checks with a margin.
    glyph.fill(qRgba(255, 0, 0, 128));
    QWidget parent;
    QPalette green;
    green.setColor(QPalette::Window, Qt::green);
    parent.setPalette(green);
    // The parent needs a background of its own colour, so that green pixels in the last case can
    // only come from the parent.
    parent.setAutoFillBackground(true);
    parent.resize(100, 100);
    QWidget child(&parent);
    child.setGeometry(5, 5, 40, 30);
    // A case paints through draw, and check then looks at the finished image; what names the case
    // on failure. The lambdas hold references to the locals above, so a case can't outlive this
    // test. PixelAt gives colours with red in the lowest byte: red is expected as 0x0000FF.
    struct Case {
        const char* what;
        std::function<void(QPainter&)> draw;
        std::function<bool(const QImage&)> check;
    };
    const Case cases[] = {
        {"themed header, classic", [&](QPainter& p) { ThemedDraw(nullptr, p, r, QStringLiteral("header"), 1, 1); },
         [&](const QImage& i) { return PixelAt(i, 20, 15) != kBase; }},
        {"text with a prefix", [&](QPainter& p) { DrawTextRectEx(p, r, taLeftJustify, QStringLiteral("&Text"), false); },
         [&](const QImage& i) { return darkIn(i, 0, 20) && !darkIn(i, 34, 40); }},
        {"embossed text", [&](QPainter& p) { DrawEmbossedText(p, r, QStringLiteral("Text"), taCenter, true); },
         [&](const QImage& i) { return changed(i); }},
        {"vertical text", [&](QPainter& p) { DrawVerticalText(p, r, QStringLiteral("V"), false); },
         [&](const QImage& i) { return darkIn(i, 0, 40); }},
        {"vertical gradient", [&](QPainter& p) { DrawVerticalGradient(p, r, clWhite, clBlack); },
         [&](const QImage& i) { return gray(i, 20, 0) > 200 && gray(i, 20, 29) < 60 && gray(i, 0, 29) == gray(i, 39, 29); }},
        {"horizontal gradient", [&](QPainter& p) { TGraphicsProvider::DrawHorizontalGradient(p, r, clWhite, clBlack); },
         [&](const QImage& i) { return gray(i, 0, 15) > 200 && gray(i, 39, 15) < 60 && gray(i, 39, 0) == gray(i, 39, 29); }},
        {"button face", [&](QPainter& p) { TGraphicsProvider::DrawButtonFace(p, r, false); },
         [&](const QImage& i) {
             // A raised button: face colour in the middle, light at the top left corner and dark
             // at the bottom right.
             return PixelAt(i, 20, 15) == kButton && PixelAt(i, 0, 0) == kLight && PixelAt(i, 39, 29) == kDark;
         }},
        {"solid focus frame", [&](QPainter& p) { TGraphicsProvider::DrawFocusFrame(p, r, true); },
         [&](const QImage& i) { return PixelAt(i, 0, 15) == kHighlight && PixelAt(i, 20, 15) == kBase; }},
        {"right-aligned text", [&](QPainter& p) { TGraphicsProvider::DrawTextRect(p, r, taRightJustify, QStringLiteral("x"), false); },
         [&](const QImage& i) { return darkIn(i, 30, 40) && !darkIn(i, 0, 25); }},
        {"scheme glow header",
         [&](QPainter& p) { DrawSchemeGlowHeader(p, r, GetSchemeColor(4, csDefault), GetSchemeColor(3, csDefault), 18); },
         [&](const QImage& i) { return changed(i) && i.pixel(20, 2) != i.pixel(20, 27); }},
        {"dark gloss header", [&](QPainter& p) { DrawDarkGlossHeader(p, r); },
         [&](const QImage& i) { return changed(i); }},
        {"framed glow header", [&](QPainter& p) { DrawFramedGlowHeader(p, r, clBtnFace, clWindow); },
         [&](const QImage& i) { return PixelAt(i, 0, 0) == kBase && changed(i); }},
        {"clip", [&](QPainter& p) { SetClipRect(p, TRect(0, 0, 10, 10)); p.fillRect(QRect(0, 0, 40, 30), Qt::red); },
         [&](const QImage& i) { return PixelAt(i, 5, 5) == 0x0000FF && PixelAt(i, 20, 20) == kBase; }},
        {"bitmap with alpha", [&](QPainter& p) { TDrawProvider::DrawBitmap(p, 0, 0, glyph); },
         [&](const QImage& i) {
             return qRed(i.pixel(1, 1)) == 255 && qGreen(i.pixel(1, 1)) > 100 && qGreen(i.pixel(1, 1)) < 160 &&
                    PixelAt(i, 20, 20) == kBase;
         }},
        {"parent background", [&](QPainter& p) { DrawParentBackground(&child, p); },
         [&](const QImage& i) { return PixelAt(i, 20, 15) == 0x00FF00; }},
    };
    for (const Case& c : cases) {
        // A fresh white image for each case, so nothing drawn by one case can satisfy the check of
        // another.
        QImage image = Filled(40, 30, kBase);
        {
            // The painter lives in its own block and so has ended before the image is read. A clip
            // set by one case ends with it.
            QPainter p(&image);
            c.draw(p);
        }
        EXPECT_TRUE(c.check(image)) << c.what;
    }
    // Changes the glyph in place, so it must come after the loop, where the bitmap case needs it
    // red. Equal channels mean the colour is gone.
    GrayBitmap(glyph);
    EXPECT_EQ(qRed(glyph.pixel(1, 1)), qGreen(glyph.pixel(1, 1)));

    // A 5 by 5 item in a 10 by 10 rectangle leaves 2.5 on each side, which comes out as 3.
    EXPECT_EQ(TCalcProvider::GetAlignedPosition(5, 5, 0, TRect(0, 0, 10, 10), taCenter, taVerticalCenter), QPoint(3, 3));
    EXPECT_EQ(TCalcProvider::GetPercent(50, 200), 25);
    // The four numbers are added to the edges: 0 + 1, 0 + 2, 40 - 3 and 30 - 4.
    EXPECT_EQ(TCalcProvider::ResizeRect(r, 1, 2, -3, -4), TRect(1, 2, 37, 26));
    EXPECT_EQ(TLocalSettings::GetDecimalSeparator(), u'.');
    // The mask's brackets stay as they are, and the missing third digit shows as a blank.
    EXPECT_EQ(FormatMaskText(QStringLiteral("(000)"), QStringLiteral("42")), "(42 )");
    QFont font;
    EXPECT_EQ(GetTextWidthW(font, QString()), 0);
    EXPECT_GT(GetTextHeightW(font, QStringLiteral("x")), 0);
    EXPECT_GE(GetDrawTextWidth(font, QStringLiteral("a\nlonger line")), GetTextWidthW(font, QStringLiteral("longer line")));
    // Each axis is compared by itself and the limit still counts as inside: (3, 3) is within 3
    // although its straight distance is more than 4, while 4 on one axis is outside.
    EXPECT_FALSE(IsOutsideSquare(QPoint(3, 3), QPoint(0, 0), 3));
    EXPECT_TRUE(IsOutsideSquare(QPoint(4, 0), QPoint(0, 0), 3));

    // Hints: a window of our own, sized for a maximum width.
    THintWindow hint;
    const TRect sized = CalcHintRectW(&hint, 250, QStringLiteral("a cell text that does not fit"));
    EXPECT_LE(sized.Width(), 250 + 16);
    // The computed rectangle starts near the origin, so it is moved by 100 each way to give the
    // place on the screen.
    ActivateHintW(&hint, sized.Offset(100, 100), QStringLiteral("a cell text that does not fit"));
    EXPECT_TRUE(hint.isVisible());
    EXPECT_EQ(hint.text(), "a cell text that does not fit");
    EXPECT_EQ(hint.pos(), QPoint(sized.Left + 100, sized.Top + 100));
    // The window is only hidden: it lives on the stack and is read again on the next line.
    ReleaseHintWindow(&hint);
    EXPECT_FALSE(hint.isVisible());

    // A control's form is active while that window is the active one.
    QWidget form, other;
    QWidget control(&form);
    form.show();
    form.activateWindow();
    // Activation is granted by the window system and may come late, so the check waits for it and
    // stops the test if it never comes.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_TRUE(IsParentFormActive(&control));
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(IsParentFormActive(&control));

    // Theme clients: the flip panels register themselves.
    const int before = int(FlipPanels().size());
    {
        TGxFlipPanel panel;
        EXPECT_EQ(int(FlipPanels().size()), before + 1);
        RemoveFlipPanel(&panel);
        EXPECT_EQ(int(FlipPanels().size()), before);
        RemoveFlipPanel(&panel);  // absent: nothing
        EXPECT_EQ(int(FlipPanels().size()), before);
        // Added again so that the destructor has an entry to take out; the count after the block
        // shows that it does.
        AddFlipPanel(&panel);
        EXPECT_EQ(int(FlipPanels().size()), before + 1);
    }
    EXPECT_EQ(int(FlipPanels().size()), before);
}

// Attaches the painting events, renders the grid once and checks the counts and one pixel, then
// fits a column whose width comes from an event.
TEST(GridServices, PaintingEventsOfTheResultsGrid)
{
    ClassicLook look;
    std::vector<Record> records = someRecords();
    TGxGrid g;
    g.resize(400, 200);
    setUpResults(g, records);
    int coloured = 0, formatted = 0, custom = 0, widths = 0;
    g.OnCellColoring = [&](TGxCustomGridControl*, int, int row, TColor& cell, TColor&, TCellState state) {
        ++coloured;
        // Only the background of unselected cells in row 1 is changed, which gives the pixel check
        // below a known colour.
        if (row == 1 && !(state & csSelected))
            cell = 0x00FF00;
    };
    g.OnCellFormating = [&](TGxCustomGridControl*, int, int, TColor&, TFontStyles& style, TCellState) {
        ++formatted;
        style |= fsBold;
    };
    // Only this column is handed to OnCustomDrawCell, so the handler expects no other column.
    g.Columns()->GetItem(1)->SetDrawingOptions(doCustom);
    g.OnCustomDrawCell = [&](TGxCustomGridControl*, int col, int, const TRect&, TCellState) {
        EXPECT_EQ(col, 1);
        ++custom;
    };
    g.OnGetContentWidth = [&](int, int, int& width) {
        ++widths;
        width = 150;
    };
    g.show();
    // Renders the viewport at once, without running the event loop. A second paint before the
    // check would add to the custom count, which must be exactly 5: one call for each row, all of
    // them in view.
    const QImage shot = g.viewport()->grab().toImage();
    EXPECT_GT(coloured, 0);
    EXPECT_GT(formatted, 0);
    EXPECT_EQ(custom, 5);
    // Taken in column 2, which the grid paints itself, and near the cell's corner, clear of the
    // text.
    EXPECT_EQ(PixelAt(shot, g.GetCellRect(2, 1).Left + 3, g.GetCellRect(2, 1).Top + 2), 0x00FF00);
    g.BestFitColumn(1, 0, false);
    EXPECT_EQ(widths, g.GetRowCount()) << "asked once per row";
    // The 150 from the event takes the place of the measured text; padding and the 5 extra pixels
    // are added as in FitOf.
    EXPECT_EQ(g.Columns()->GetItem(1)->Width(), 2 * g.Columns()->GetItem(1)->Padding() + 150 + 5);
}

// The three paths are chosen to look alike: row 1 differs from the searched path only in case, and
// row 2 begins with it but goes on.
TEST(GridServices, FolderListFindsAPathWithItsOptions)
{
    TGxGrid g;
    setUpFolders(g);
    g.AddRow(3);
    g.SetCells(2, 0, "/music/albums/");
    g.SetCells(2, 1, "/Music/Singles/");
    g.SetCells(2, 2, "/music/singles/extra/");
    // The folder list passes caseless + whole text (17): a case variant is
    // found, a part of a path is not.
    const int options = TGxCustomGrid::foIgnoreCase | TGxCustomGrid::foWholeText;
    EXPECT_TRUE(g.FindInColumn(2, "/music/singles/", options));
    // A hit also selects its row. Row 1 is found in spite of its capitals, and the longer row 2 is
    // passed over.
    EXPECT_EQ(g.GetSelectedRow(), 1);
    // Two paths begin with exactly this text and the third does so apart from case, but none is
    // equal to it.
    EXPECT_FALSE(g.FindInColumn(2, "/music/", options));
    // Without foIgnoreCase the capitals count, and no row is written this way.
    EXPECT_FALSE(g.FindInColumn(2, "/MUSIC/SINGLES/", TGxCustomGrid::foWholeText));
}
