// The grid on a real widget: band geometry, grid-line space, rows and their
// events, scrolling by shown rows, column reports, and painting checked on
// pixels with the classic look and a pinned palette.
#include "grid/GxCollection.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"
#include "grid/GxStyleDisplays.h"

#include "ColumnTestSupport.h"
#include "GridTestSupport.h"
#include "InputGrid.h"

#include <gtest/gtest.h>

#include <limits>

#include <QApplication>
#include <QFontMetrics>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTextOption>
#include <QTest>
#include <QVBoxLayout>

#include <QLineEdit>

#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

using namespace gridtest;

namespace {

struct GridFixture {
    ClassicLook look;
    TGxGrid grid;
    std::vector<std::pair<TDataChange, int>> changes;

    explicit GridFixture(int columns = 2, int rows = 0)
    {
        grid.resize(300, 200);
        for (int i = 0; i < columns; ++i) {
            auto* c = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
            c->Header().SetCaption(QStringLiteral("C%1").arg(i));
            c->SetWidth(60);
        }
        grid.OnDataChange = [this](TGxCustomGridControl*, TDataChange change, int index) {
            changes.emplace_back(change, index);
        };
        if (rows > 0) {
            grid.AddRow(rows);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    grid.SetCells(c, r, QStringLiteral("%1%2").arg(QChar('a' + c)).arg(r));
        }
        changes.clear();
    }
    QImage Shot()
    {
        grid.show();
        QApplication::processEvents();
        return grid.viewport()->grab().toImage();
    }
};

} // namespace

TEST(GridGeometry, BandsForAllPartsWithAndWithoutGridLines)
{
    GridFixture f;
    TGxGrid& g = f.grid;
    g.SetOptions(goIndicator | goHeader | goInput | goFooter);
    const int h = g.ClientHeight();
    EXPECT_EQ(g.GetBodyRect().Left, 12);
    EXPECT_EQ(g.GetBodyRect().Top, 18 + 16 + 6);
    EXPECT_EQ(g.GetBodyRect().Bottom, h - 22);
    EXPECT_EQ(g.GetHeaderRect(), TRect(12, 0, 12 + 120, 18));
    EXPECT_EQ(g.GetIndicatorRect(), TRect(0, 0, 12, h));
    g.SetOptions(g.Options() | goGrid);
    EXPECT_EQ(g.GetBodyRect().Top, 18 + 16 + 6 + 1);
    EXPECT_EQ(g.GetBodyRect().Bottom, h - 23);
    EXPECT_EQ(g.GetFooterRect(), TRect(12, h - 23, 132, h));
    g.SetOptions(goHeader);
    EXPECT_EQ(g.GetBodyRect(), TRect(0, 18, 120, h));
}

TEST(GridGeometry, GridSpaceFollowsLineStyleAnd3DLines)
{
    GridFixture f;
    struct Case { TGridOptions options; TGridLinesStyle style; bool threeD; std::array<int, 5> space; };
    const Case cases[] = {
        {goHeader, lsNormal, true, {0, 0, 0, 0, 0}},
        {goGrid, lsNormal, false, {0, 0, 1, 1, 1}},
        {goGrid, lsNormal, true, {1, 1, 1, 1, 2}},
        {goGrid, lsVerticalOnly, true, {1, 0, 1, 0, 0}},
        {goGrid, lsHorizontalOnly, true, {0, 1, 0, 1, 2}},
        {goGrid, lsActiveHorzOnly, false, {0, 0, 0, 1, 1}},
        {goGrid, lsFramed, false, {0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        f.grid.SetOptions(c.options);
        f.grid.SetGridLinesStyle(c.style);
        f.grid.SetAppearanceOptions(c.threeD ? TAppearanceOptions(ao3DGridLines) : TAppearanceOptions(0));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(f.grid.GetGridSpace(TGridLinePosition(i)), c.space[size_t(i)]) << c.style << " " << i;
    }
}

TEST(GridGeometry, RowAndCellRectanglesAfterScrolling)
{
    GridFixture f(3, 30);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goGrid);
    g.Columns()->GetItem(0)->SetWidth(200);
    g.Columns()->GetItem(1)->SetWidth(200);
    g.show();
    QApplication::processEvents();
    EXPECT_EQ(g.GetCellRect(1, 2), TRect(200, 18 + 2 * 17, 400, 18 + 2 * 17 + 16));
    g.VertScrollBar()->SetPosition(2);
    EXPECT_EQ(g.FFirstRow, 2);
    EXPECT_EQ(g.GetRowTop(2), 18);
    EXPECT_EQ(g.GetCellRect(0, 3).Top, 18 + 17);
    ASSERT_TRUE(g.HorzScrollBar()->GetVisible());
    g.HorzScrollBar()->SetPosition(50);
    EXPECT_EQ(g.GetCellRect(1, 3).Left, 150);
    EXPECT_EQ(g.GetHeaderRect().Right, 460 - 50);
}

TEST(GridBasics, GridTextVersionAndUpdateCount)
{
    GridFixture f(2, 2);
    TGxGrid& g = f.grid;
    g.SetCells(0, 0, QStringLiteral("a"));
    g.SetCells(1, 0, QStringLiteral("b"));
    g.SetCells(0, 1, QStringLiteral("c"));
    g.SetCells(1, 1, QStringLiteral("d"));
    EXPECT_EQ(g.GetGridText(QLatin1Char(';')), QStringLiteral(";a;b;\r\nc;d"));
    g.SetCells(1, 1, QStringLiteral("x\r\ny"));
    EXPECT_EQ(g.GetGridText(QLatin1Char(';')), QStringLiteral(";a;b;\r\nc;x%\r\ny"));
    g.SetVersion(QStringLiteral("9"));
    EXPECT_EQ(g.Version(), QStringLiteral("1.0"));
    g.BeginUpdate();
    g.EndUpdate(false);
    g.EndUpdate(true);
    EXPECT_EQ(g.FUpdateCount, 0);

    g.Columns()->GetItem(1)->Name = QStringLiteral("Size");
    g.SetCellsByName(QStringLiteral("Size"), 0, QStringLiteral("12"));
    EXPECT_EQ(g.GetCells(1, 0), QStringLiteral("12"));
    EXPECT_EQ(g.GetCellsByName(QStringLiteral("Size"), 0), QStringLiteral("12"));
    g.SetCellsByName(QStringLiteral("Nowhere"), 0, QStringLiteral("lost"));
    EXPECT_EQ(g.GetGridText(QLatin1Char(';')), QStringLiteral(";a;12;\r\nc;x%\r\ny"));
}

TEST(GridRows, AddInsertDeleteAndTheirEvents)
{
    GridFixture f(2);
    TGxGrid& g = f.grid;
    EXPECT_EQ(g.AddRow(0), 0);
    EXPECT_TRUE(f.changes.empty());
    EXPECT_EQ(g.AddRow(3), 2);
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0], std::make_pair(dcAddRow, 2));
    try {
        g.SetCells(0, 3, QStringLiteral("x"));
        ADD_FAILURE();
    } catch (const EGridError& e) {
        EXPECT_STREQ(e.what(), "Cell out of bounds (0, 3)");
    }
    EXPECT_THROW(g.GetCells(2, 0), EGridError);
    EXPECT_THROW(g.GetCells(-1, 0), EGridError);
    EXPECT_EQ(g.GetRowCount(), 3);

    GridFixture d(1, 0);
    d.grid.SetOptions(d.grid.Options() | goUseDefaultValues);
    d.grid.Columns()->GetItem(0)->SetDefaultValue(QStringLiteral("x"));
    int cellChanges = 0;
    d.grid.OnChange = [&](TGxCustomGridControl*, int, int) { ++cellChanges; };
    d.grid.AddRow(2);
    EXPECT_EQ(d.grid.GetCells(0, 1), QStringLiteral("x"));
    EXPECT_EQ(cellChanges, 2);
}

TEST(GridRows, InsertKeepsTheFocusOnItsRow)
{
    GridFixture f(1, 5);
    TGxGrid& g = f.grid;
    g.SetSelectedRow(3);
    EXPECT_EQ(g.FLastVisibleRow, 4);
    g.InsertRows(2, 3);
    EXPECT_EQ(g.FLastVisibleRow, 7);
    EXPECT_EQ(g.GetSelectedRow(), 6);
    EXPECT_EQ(g.GetCells(0, 6), QStringLiteral("a3"));
    EXPECT_EQ(f.changes.back(), std::make_pair(dcInsertRow, 2));
    // A row inserted below the focus leaves it where it is.
    g.SetSelectedRow(1);
    g.InsertRows(4, 2);
    EXPECT_EQ(g.GetSelectedRow(), 1);
    g.InsertRows(g.GetRowCount(), 2);
    EXPECT_EQ(g.FLastVisibleRow, g.GetRowCount() - 1);

    // A place outside the rows raises the index error and changes nothing:
    // a top row left at -1 would make every later paint and key fail.
    for (int bad : {-1, g.GetRowCount() + 1}) {
        SCOPED_TRACE(bad);
        const int rows = g.GetRowCount(), last = g.FLastVisibleRow;
        EXPECT_THROW(g.InsertRows(bad, 2), std::out_of_range);
        EXPECT_EQ(g.GetRowCount(), rows);
        EXPECT_EQ(g.FFirstRow, 0);
        EXPECT_EQ(g.FFirstVisibleRow, 0);
        EXPECT_EQ(g.FLastVisibleRow, last);
        EXPECT_EQ(g.GetSelectedRow(), 1);
    }
}

// The selected flag moves with its row, and so do the focus and the Shift
// anchor: otherwise the focus lands on another row while the moved one
// stays selected.
TEST(GridRows, MovesAndExchangesKeepTheFocusOnItsRow)
{
    struct Case { const char* name; std::function<void(TGxGrid&)> move; int focused; };
    const Case cases[] = {
        {"focused row moved down", [](TGxGrid& g) { g.MoveRow(1, 4); }, 1},
        {"focused row moved up", [](TGxGrid& g) { g.MoveRow(3, 0); }, 3},
        {"a row moved from above it to below it", [](TGxGrid& g) { g.MoveRow(0, 4); }, 2},
        {"a row moved from below it to above it", [](TGxGrid& g) { g.MoveRow(4, 0); }, 2},
        {"a row moved past below it", [](TGxGrid& g) { g.MoveRow(3, 4); }, 2},
        {"focused row exchanged", [](TGxGrid& g) { g.ExchangeRows(1, 4); }, 1},
        {"focused row exchanged as the second", [](TGxGrid& g) { g.ExchangeRows(0, 2); }, 2},
        {"other rows exchanged", [](TGxGrid& g) { g.ExchangeRows(0, 4); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture f(1, 5);
        TGxGrid& g = f.grid;
        g.SetOptions(goHeader | goSelectFullRow | goMultiSelect);
        g.SetSelectedRow(c.focused);
        const QString name = g.GetCells(0, c.focused);
        c.move(g);
        ASSERT_TRUE(g.IsValidRow(g.GetSelectedRow()));
        EXPECT_EQ(g.GetCells(0, g.GetSelectedRow()), name);
        for (int r = 0; r < g.GetRowCount(); ++r)
            EXPECT_EQ(g.GetSelected(r), r == g.GetSelectedRow()) << r;
        // A Shift selection still starts at the focused row.
        const int anchor = g.GetSelectedRow();
        const int other = anchor == 0 ? 1 : 0;
        g.SelectCell(0, other, Qt::ShiftModifier, true, false);
        for (int r = 0; r < g.GetRowCount(); ++r)
            EXPECT_EQ(g.GetSelected(r), r >= std::min(anchor, other) && r <= std::max(anchor, other)) << r;
    }
}

// A hidden row moved or exchanged past a visible bound shifts which index
// shows first and last: Home and End must still reach the rows that show.
TEST(GridRows, MovesAndExchangesKeepTheVisibleBoundsOnRowsThatShow)
{
    struct Case { int hidden; std::function<void(TGxGrid&)> move; };
    const Case cases[] = {
        {0, [](TGxGrid& g) { g.MoveRow(0, 4); }},
        {4, [](TGxGrid& g) { g.MoveRow(4, 0); }},
        {4, [](TGxGrid& g) { g.MoveRow(4, 2); }},
        {2, [](TGxGrid& g) { g.MoveRow(2, 4); }},
        {0, [](TGxGrid& g) { g.MoveRow(2, 0); }},
        {4, [](TGxGrid& g) { g.MoveRow(1, 4); }},
        {4, [](TGxGrid& g) { g.ExchangeRows(4, 1); }},
        {0, [](TGxGrid& g) { g.ExchangeRows(3, 0); }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        GridFixture f(1, 5);
        TGxGrid& g = f.grid;
        g.SetRowVisible(cases[i].hidden, false);
        cases[i].move(g);
        std::vector<int> shown;
        for (int r = 0; r < g.GetRowCount(); ++r)
            if (g.GetRowVisible(r))
                shown.push_back(r);
        EXPECT_EQ(g.GetFirstVisibleRow(), shown.front());
        EXPECT_EQ(g.GetLastVisibleRow(), shown.back());
    }
}

TEST(GridRows, DeleteKeepsTheFocusOnItsRowOrMovesToTheNext)
{
    GridFixture f(1, 6);
    TGxGrid& g = f.grid;
    std::vector<int> deselected;
    QStringList deselectedText;
    g.OnDeselectCell = [&](TGxCustomGridControl*, int, int row) {
        deselected.push_back(row);
        // The handler reads the row it is told about (the results grid reads its file).
        deselectedText << g.GetCells(0, row);
    };
    g.SetSelectedRow(3);
    g.DeleteRow(1);
    EXPECT_EQ(g.GetSelectedRow(), 2);
    EXPECT_EQ(g.GetCells(0, 2), QStringLiteral("a3"));
    g.DeleteRow(2); // the focused row goes: the next takes the focus
    EXPECT_EQ(g.GetSelectedRow(), 2);
    EXPECT_EQ(g.GetCells(0, 2), QStringLiteral("a4"));
    EXPECT_TRUE(deselected.empty());
    g.SetSelectedRow(3);
    deselected.clear(); // moving the focus from row 2 deselected that cell
    deselectedText.clear();
    g.DeleteRow(3); // the last row: deselected, the new last row takes the focus
    ASSERT_EQ(deselected.size(), 1u);
    EXPECT_EQ(deselected[0], 3);
    EXPECT_EQ(deselectedText, QStringList{QStringLiteral("a5")}) << "told before the row went";
    EXPECT_EQ(g.GetSelectedRow(), 2);
    EXPECT_EQ(f.changes.back(), std::make_pair(dcDeleteRow, 3));
    EXPECT_THROW(g.DeleteRow(7), std::out_of_range);
    EXPECT_EQ(g.GetRowCount(), 3);
}

// After any removal or insert the top row shows the row it showed (or the
// next one when it went itself), the bar counts the shown rows above it, and
// the visible bounds and the focus lie on rows that exist.
TEST(GridRows, RemovalsAndInsertsKeepTheTopRowTheBarAndTheBounds)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> setUp; // before the grid scrolls to bar position 50
        std::function<void(TGxGrid&, int top)> change;
        const char* topAfter; // the text expected in the top row
    };
    const Case cases[] = {
        {"the row just above the top", nullptr, [](TGxGrid& g, int top) { g.DeleteRow(top - 1); }, "a50"},
        {"two rows above the top", nullptr, [](TGxGrid& g, int top) { g.DeleteRow(top - 2); }, "a50"},
        {"the top row", nullptr, [](TGxGrid& g, int top) { g.DeleteRow(top); }, "a51"},
        {"a row below the top", nullptr, [](TGxGrid& g, int top) { g.DeleteRow(top + 3); }, "a50"},
        {"a hidden row above the top", [](TGxGrid& g) { g.SetRowVisible(1, false); },
         [](TGxGrid& g, int) { g.DeleteRow(1); }, "a51"},
        {"a hidden row below the top", [](TGxGrid& g) { g.SetRowVisible(70, false); },
         [](TGxGrid& g, int) { g.DeleteRow(70); }, "a50"},
        {"an expanded parent above the top", [](TGxGrid& g) {
             g.AddChildRow(5, true);
             g.AddChildRow(5, true);
             g.SetExpanded(5, true);
         }, [](TGxGrid& g, int) { g.DeleteRow(5); }, "a48"},
        {"rows put in above the top", nullptr, [](TGxGrid& g, int) { g.InsertRows(10, 2); }, "a50"},
        {"rows put in below the top", nullptr, [](TGxGrid& g, int top) { g.InsertRows(top + 2, 2); }, "a50"},
        // At the end of the bar, where a step down has no room until the
        // range grows.
        {"rows put in above the top at the end", nullptr,
         [](TGxGrid& g, int) {
             g.VertScrollBar()->Last();
             g.InsertRows(10, 2);
         }, "a87"},
        {"a child put in above the top at the end", nullptr,
         [](TGxGrid& g, int) {
             g.VertScrollBar()->Last();
             g.AddChildRow(10, true);
         }, "a87"},
        {"a hidden row above the top shown at the end", [](TGxGrid& g) { g.SetRowVisible(10, false); },
         [](TGxGrid& g, int) {
             g.VertScrollBar()->Last();
             g.SetRowVisible(10, true);
         }, "a87"},
        {"a shown row moved from below the top to above it", nullptr,
         [](TGxGrid& g, int top) { g.MoveRow(top + 3, 10); }, "a50"},
        {"a shown row moved from above the top to below it", nullptr,
         [](TGxGrid& g, int top) { g.MoveRow(10, top + 3); }, "a50"},
        {"the top row moved down", nullptr, [](TGxGrid& g, int top) { g.MoveRow(top, top + 5); }, "a51"},
        {"a hidden row above the top exchanged with a shown one below it",
         [](TGxGrid& g) { g.SetRowVisible(10, false); },
         [](TGxGrid& g, int top) { g.ExchangeRows(10, top + 3); }, "a51"},
        {"a row above the top hidden at the end", nullptr,
         [](TGxGrid& g, int) {
             g.VertScrollBar()->Last();
             g.SetRowVisible(10, false);
         }, "a87"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture f(1, 100);
        TGxGrid& g = f.grid;
        g.resize(200, 240);
        if (c.setUp)
            c.setUp(g);
        g.show();
        QApplication::processEvents();
        g.VertScrollBar()->SetPosition(50);
        QApplication::processEvents();
        const int top = g.FFirstRow;
        g.SetSelectedRow(top + 1);
        c.change(g, top);
        QApplication::processEvents();
        EXPECT_EQ(g.GetCells(0, g.FFirstRow), QString::fromLatin1(c.topAfter));
        EXPECT_EQ(g.VertScrollBar()->GetPosition(), g.CountVisibleRows(0, g.FFirstRow));
        EXPECT_EQ(g.GetFirstVisibleRow(), g.NextVisibleRow(0));
        EXPECT_EQ(g.GetLastVisibleRow(), g.PreviousVisibleRow(g.GetRowCount() - 1));
        EXPECT_LT(g.GetSelectedRow(), g.GetRowCount());
    }
}

TEST(GridRows, RemovingAnExpandedLastParentHandsTheFocusToARowThatIsThere)
{
    GridFixture f(1, 2);
    TGxGrid& g = f.grid;
    g.AddChildRow(1, true);
    g.AddChildRow(1, true);
    g.SetExpanded(1, true);
    ASSERT_EQ(g.GetLastVisibleRow(), 3);
    g.SetSelectedRow(2); // a child: it goes with its parent
    std::vector<int> deselected;
    g.OnDeselectCell = [&](TGxCustomGridControl*, int, int row) { deselected.push_back(row); };
    g.DeleteRow(1);
    ASSERT_EQ(g.GetRowCount(), 1);
    EXPECT_EQ(g.GetLastVisibleRow(), 0);
    EXPECT_EQ(g.GetSelectedRow(), 0);
    EXPECT_EQ(deselected, std::vector<int>({2})) << "no row after the subtree: the focused one is told";
    EXPECT_EQ(g.GetCells(0, g.GetSelectedRow()), QStringLiteral("a0"));
}

TEST(GridRows, StartRowCountRemovesFromTheTopAndClearResets)
{
    GridFixture f(1);
    TGxGrid& g = f.grid;
    g.SetStartRowCount(5);
    EXPECT_EQ(g.GetRowCount(), 5);
    g.AddRow(3);
    for (int r = 0; r < 8; ++r)
        g.SetCells(0, r, QString::number(r));
    g.SetStartRowCount(2);
    EXPECT_EQ(g.GetRowCount(), 5);
    EXPECT_EQ(g.GetCells(0, 0), QStringLiteral("3"));
    g.ClearRows();
    EXPECT_EQ(g.GetRowCount(), 0);
    EXPECT_EQ(f.changes.back(), std::make_pair(dcClearRows, -1));
    EXPECT_EQ(g.GetSelectedRow(), -1);
}

TEST(GridScrolling, RangeCountsShownRowsAndHiddenRowsAreSkipped)
{
    GridFixture f(1, 1);
    TGxGrid& g = f.grid;
    g.show();
    QApplication::processEvents();
    g.SetRowHeight(0, 500);
    g.UpdateVertScrollBar();
    g.SetRowHeight(0, 16);
    EXPECT_EQ(g.VertScrollBar()->GetMax(), 0) << "one row never scrolls";

    g.AddRow(39);
    g.UpdateVertScrollBar();
    const int fit = (g.GetBodyRect().Height()) / 16;
    EXPECT_EQ(g.VertScrollBar()->GetMax(), 40);
    EXPECT_GE(g.VertScrollBar()->GetPageSize(), 2);
    g.SetRowVisible(1, false);
    g.UpdateVertScrollBar();
    EXPECT_EQ(g.VertScrollBar()->GetMax(), 39);
    g.SetRowVisible(1, true);
    (void)fit;

    g.FFirstRow = 0;
    g.VertScrollBar()->SetPosition(0);
    g.SetRowVisible(0, false);
    g.FFirstRow = 0;
    EXPECT_EQ(g.GetVertScrollDistance(0, 1), -16) << "one row's pixels";
    EXPECT_EQ(g.FFirstRow, 2) << "over the hidden row";
    EXPECT_EQ(g.GetVertScrollDistance(1, 0), 16);
    EXPECT_EQ(g.FFirstRow, 1) << "back over one visible row";
}

TEST(GridScrolling, TheVerticalBarShowsWheneverTheRowsDoNotFit)
{
    // Resized from all but one row fitting, to all fitting, to six: the bar
    // must come back. Its range was set with the page from before (all but
    // one row, as many as the rows), which hid it, and the smaller page that
    // followed never showed it again.
    GridFixture f(2, 10);
    TGxGrid& g = f.grid;
    g.show();
    QApplication::processEvents();
    const int rowExtent = g.GetRowRect(1).Top - g.GetRowRect(0).Top;
    const auto heightFor = [&](int rows) { return g.height() - g.ClientHeight() + g.GetBodyRect().Top + rows * rowExtent; };
    const QScrollBar* bar = g.verticalScrollBar();
    struct Step {
        int rows;    // rows that fit entirely
        bool shown;  // the bar
    };
    for (const Step& step : {Step{9, true}, Step{10, false}, Step{6, true}, Step{10, false}, Step{9, true}}) {
        SCOPED_TRACE(step.rows);
        g.resize(400, heightFor(step.rows) + rowExtent / 2);
        QApplication::processEvents();
        ASSERT_EQ(g.GetVisibleRowCount(false), step.rows);
        EXPECT_EQ(bar->isVisible(), step.shown);
        EXPECT_EQ(g.VertScrollBar()->GetVisible(), step.shown);
    }
}

TEST(GridScrolling, AGridWhoseRowsAllFitFromTheStartShowsNoVerticalBar)
{
    // No page was ever set: a range of 0 with a page of 0 is still nothing
    // to scroll. HideScrollBar off keeps the bar, disabled.
    for (const bool hide : {true, false})
        for (const int rows : {0, 1, 3}) {
            SCOPED_TRACE(std::to_string(rows) + (hide ? " rows, bar hides" : " rows, bar stays"));
            GridFixture f(2, rows);
            f.grid.SetHideScrollBar(hide);
            f.grid.show();
            QApplication::processEvents();
            f.grid.UpdateVertScrollBar();
            QApplication::processEvents();
            EXPECT_EQ(f.grid.verticalScrollBar()->isVisible(), !hide);
            EXPECT_EQ(f.grid.VertScrollBar()->GetVisible(), !hide);
        }
}

TEST(GridScrolling, RowsAndColumnsIntoView)
{
    GridFixture f(4, 50);
    TGxGrid& g = f.grid;
    g.SetFixedCols(1);
    for (int i = 0; i < 4; ++i)
        g.Columns()->GetItem(i)->SetWidth(150);
    g.show();
    QApplication::processEvents();
    g.UpdateVertScrollBar();
    g.UpdateHorzScrollBar();
    const int last = g.GetLastRowOnPage();
    g.ScrollRowIntoView(last + 2);
    EXPECT_EQ(g.VertScrollBar()->GetPosition(), 2);
    EXPECT_EQ(g.GetLastRowOnPage(), last + 2);
    g.ScrollRowIntoView(0);
    EXPECT_EQ(g.FFirstRow, 0);
    g.ScrollColumnIntoView(g.Columns()->GetItem(3));
    TGxCustomColumn* c3 = g.Columns()->GetItem(3);
    EXPECT_LE(c3->GetDrawLeft() + c3->Width(), g.ClientWidth());
    g.ScrollColumnIntoView(g.Columns()->GetItem(1));
    EXPECT_EQ(g.Columns()->GetItem(1)->GetDrawLeft(), 150) << "meets the fixed column's edge";
}

TEST(GridColumns, RemovingAColumnForgetsItEverywhere)
{
    // The collection reports a removal after the column left its list: the
    // grid must not find the column by the index it had.
    {
        GridFixture f(3, 4);
        TGxGrid& g = f.grid;
        g.Columns()->GetItem(1)->SetSorted(true);
        ASSERT_EQ(g.LastSortedColumn(), g.Columns()->GetItem(1));
        g.Columns()->Delete(1);
        EXPECT_EQ(g.LastSortedColumn(), nullptr) << "the sorted column went";
    }
    {
        GridFixture f(3, 4);
        TGxGrid& g = f.grid;
        TGxCustomColumn* sorted = g.Columns()->GetItem(1);
        sorted->SetSorted(true);
        g.Columns()->Delete(0);
        EXPECT_EQ(g.LastSortedColumn(), sorted) << "the column left of it went";
        g.Columns()->Delete(1);
        EXPECT_EQ(g.LastSortedColumn(), sorted) << "the column right of it went";
    }
    {
        // The only column takes the rows with it: nothing focused is left.
        GridFixture f(1, 6);
        TGxGrid& g = f.grid;
        g.SetSelectedRow(4);
        g.Columns()->Delete(0);
        EXPECT_EQ(g.GetRowCount(), 0);
        EXPECT_EQ(g.GetSelectedRow(), -1);
        EXPECT_EQ(g.FLastVisibleRow, 0);
        EXPECT_EQ(g.FFirstRow, 0);
        // A new column and rows start from a clean state.
        g.Columns()->Add(std::make_unique<TGxTextColumn>());
        g.AddRow(2);
        EXPECT_EQ(g.GetLastVisibleRow(), 1);
        g.SetSelectedRow(1);
        EXPECT_EQ(g.GetSelectedRow(), 1);
    }
}

TEST(GridColumns, ReportsMovesResizesAndAddedColumns)
{
    GridFixture f(3, 2);
    TGxGrid& g = f.grid;
    std::vector<std::tuple<int, int, int>> moves;
    std::vector<int> resizes;
    g.OnColumnMove = [&](TGxCustomGridControl*, int col, int from, int to) { moves.emplace_back(col, from, to); };
    g.OnColumnResize = [&](TGxCustomGridControl*, int col) { resizes.push_back(col); };
    g.Columns()->Move(2, 0);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(std::get<0>(moves.front()), 2);
    g.Columns()->GetItem(1)->SetWidth(90);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0], 1);
    g.Columns()->Add(std::make_unique<TGxTextColumn>());
    EXPECT_EQ(g.Cells()->ColumnCount(), 4);
    g.SetCells(3, 1, QStringLiteral("new"));
    EXPECT_EQ(g.GetCells(3, 1), QStringLiteral("new"));
    g.Columns()->Delete(0);
    EXPECT_EQ(g.Cells()->ColumnCount(), 3);
}

TEST(GridPainting, NothingWhileUpdatingAndEmptyGridCaption)
{
    GridFixture f(2);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goGrid);
    g.SetCaption(QStringLiteral("No files"));
    QImage shot = f.Shot();
    const TRect cap = g.GetCaptionRect();
    EXPECT_EQ(cap.Top, g.GetBodyRect().Top + 4);
    bool text = false;
    for (int y = cap.Top; y < cap.Bottom; ++y)
        for (int x = 0; x < g.ClientWidth(); ++x)
            text |= qGray(shot.pixel(x, y)) < 100;
    EXPECT_TRUE(text) << "the caption is drawn";
    // Empty cells below show grid lines (grid colour = button face).
    EXPECT_EQ(PixelAt(shot, 10, g.GetBodyRect().Top + 16), kButton);
    g.SetGridLinesStyle(lsActiveRows);
    shot = f.Shot();
    EXPECT_EQ(PixelAt(shot, 10, g.GetBodyRect().Top + 16 + 17 * 3), kBase);

    // While updating a paint leaves the pixels as they were.
    QImage canvas(g.viewport()->size(), QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    g.BeginUpdate();
    g.viewport()->render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(PixelAt(canvas, 200, 100), 0xFF00FF);
    g.EndUpdate(false);
}

// A flip panel and a button that tell when their own paint runs: what a
// parent under a transparent panel or a style paints meanwhile is inside it.
template <class Control>
class PaintTelling : public Control {
public:
    using Control::Control;
    bool painting = false;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        painting = true;
        Control::paintEvent(e);
        painting = false;
    }
};

// A window whose own paint calls a handler: a transparent panel paints it
// under itself.
class PaintingWindow : public QWidget {
public:
    std::function<void()> onPaint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (onPaint)
            onPaint();
    }
};

// A style that calls a handler as it draws a button's panel.
class PaintingStyle : public QProxyStyle {
public:
    std::function<void()> onPaint;

    void drawPrimitive(PrimitiveElement e, const QStyleOption* o, QPainter* p, const QWidget* w) const override
    {
        if (e == PE_PanelButtonCommand && onPaint)
            onPaint();
        QProxyStyle::drawPrimitive(e, o, p, w);
    }
};

// Qt allows no repaint while a paint runs: code that the paint of one of the
// family's controls calls (the grid's paint handler, a parent painted under a
// transparent flip panel, the style drawing a button) and that asks for one
// (repaint of the control or its window, or events processed with an update
// pending) gets an update after the paint instead, and the control and the
// window paint on.
TEST(GridPainting, ARepaintAskedForDuringAPaintComesAfterIt)
{
    struct Act {
        const char* name;
        std::function<void(QWidget*)> act;
    };
    const Act acts[] = {
        {"its repaint", [](QWidget* w) { w->repaint(); }},
        {"window repaint", [](QWidget* w) { w->window()->repaint(); }},
        {"update and processEvents",
         [](QWidget* w) {
             w->update();
             QCoreApplication::processEvents();
         }},
        {"window update and processEvents",
         [](QWidget* w) {
             w->window()->update();
             QCoreApplication::processEvents();
         }},
    };
    // Each part is put in the window and given the handler its paint calls;
    // it returns the widget whose paints are counted.
    using Part = std::function<QWidget*(PaintingWindow&, std::function<void(QWidget*)>)>;
    PaintingStyle style;
    const std::pair<const char*, Part> parts[] = {
        {"grid", [](PaintingWindow& window, std::function<void(QWidget*)> handler) -> QWidget* {
             auto* g = new TGxGrid;
             window.layout()->addWidget(g);
             g->Columns()->Add(std::make_unique<TGxTextColumn>());
             g->AddRow(3);
             g->SetCells(0, 1, QStringLiteral("x"));
             g->OnPostDraw = [handler](TGxCustomGridControl* sender) { handler(sender); };
             return g->viewport();
         }},
        {"transparent flip panel", [](PaintingWindow& window, std::function<void(QWidget*)> handler) -> QWidget* {
             auto* panel = new PaintTelling<TGxFlipPanel>;
             panel->SetHeaderStyle(TGxFlipPanel::hsTransparent);
             window.layout()->addWidget(panel);
             window.onPaint = [panel, handler] {
                 if (panel->painting)
                     handler(panel);
             };
             return panel;
         }},
        {"button", [&style](PaintingWindow& window, std::function<void(QWidget*)> handler) -> QWidget* {
             auto* button = new PaintTelling<TGxButton>;
             button->SetCaption(QStringLiteral("OK"));
             button->setStyle(&style);
             window.layout()->addWidget(button);
             style.onPaint = [button, handler] {
                 if (button->painting)
                     handler(button);
             };
             return button;
         }},
    };
    static QStringList warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains(QLatin1String("paint"), Qt::CaseInsensitive))
            warnings << m;
    });
    for (const auto& [partName, part] : parts)
        for (const Act& c : acts) {
            SCOPED_TRACE(std::string(partName) + ", " + c.name);
            warnings.clear();
            int paints = 0;
            int acted = 0;
            PaintingWindow window;
            new QVBoxLayout(&window);
            QWidget* painted = part(window, [&](QWidget* w) {
                ++paints;
                if (acted < 2) {
                    ++acted;
                    c.act(w);
                }
            });
            window.resize(300, 200);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            EXPECT_TRUE(QTest::qWaitFor([&] { return acted == 2 && paints >= 3; }))
                << acted << " acts, paints " << paints;
            // Painting goes on as before.
            const int before = paints;
            painted->update();
            EXPECT_TRUE(QTest::qWaitFor([&] { return paints > before; }));
            EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(), "");
            style.onPaint = nullptr;
        }
    qInstallMessageHandler(previous);
}

// A word-wrapped or multi-line cell lays out only the lines it can show: a
// cell holding a long text paints as a cell holding the lines it shows, its
// first ones at the top, its last ones at the bottom, its middle ones when
// centred. A shorter text keeps to the alignment too.
TEST(GridPainting, ACellOfManyLinesPaintsTheLinesItShows)
{
    // The pixels of a 200 x 60 cell holding Text, with nothing selected.
    const auto cellShot = [](TWrapKind wrap, bool multiLine, TVerticalAlignment vertical, const QString& text) {
        GridFixture f(0);
        TGxGrid& g = f.grid;
        g.resize(400, 300);
        g.SetOptions(goGrid);
        g.SetRowSize(60);
        auto* column = g.Columns()->Add(std::make_unique<TGxTextColumn>());
        column->SetWidth(200);
        column->SetWrapKind(wrap);
        column->SetMultiLine(multiLine);
        column->SetVerticalAlignment(vertical);
        g.AddRow(2);
        g.SetCells(0, 1, text);
        return f.Shot().copy(g.GetCellRect(0, 1).ToQRect());
    };
    QString text;
    for (int i = 0; text.size() < 300000; ++i)
        text += (i % 9 == 8 ? QStringLiteral("line %1\n") : QStringLiteral("word %1 ")).arg(i);
    // Whole paragraphs from the start and to the end, a few thousand
    // characters each: short enough to be laid out whole, so they show what
    // the whole text shows at the top and at the bottom.
    const QString head = text.left(3000);
    const QString tail = text.mid(text.indexOf(QLatin1Char('\n'), text.size() - 3000) + 1);
    // Hard lines: the whole text centred shows its middle lines, as a block
    // of lines about the same middle (as many before as after) shows them.
    const auto numbered = [](int from, int to) {
        QStringList lines;
        for (int i = from; i < to; ++i)
            lines << QStringLiteral("line %1").arg(i);
        return lines.join(QLatin1Char('\n'));
    };
    struct Case {
        const char* name;
        TWrapKind wrap;
        bool multiLine;
        TVerticalAlignment vertical;
        QString text;
        QString shows;  // drawn the same way, shows what `text` shows
    };
    const Case cases[] = {
        {"word wrap", wkWordWrap, false, taAlignTop, text, head},
        {"multi-line", wkNone, true, taAlignTop, text, head},
        {"word wrap, bottom", wkWordWrap, false, taAlignBottom, text, tail},
        {"multi-line, bottom", wkNone, true, taAlignBottom, text, tail},
        {"multi-line, centred, an even count", wkNone, true, taVerticalCenter, numbered(0, 40000),
         numbered(20000 - 30, 20000 + 30)},
        {"multi-line, centred, an odd count", wkNone, true, taVerticalCenter, numbered(0, 40001),
         numbered(20000 - 30, 20000 + 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage shot = cellShot(c.wrap, c.multiLine, c.vertical, c.text);
        EXPECT_TRUE(shot == cellShot(c.wrap, c.multiLine, c.vertical, c.shows));
        bool ink = false;
        for (int y = 0; y < shot.height(); ++y)
            ink |= qGray(shot.pixel(10, y)) < 128 || qGray(shot.pixel(20, y)) < 128;
        EXPECT_TRUE(ink) << "the text is drawn";
    }
    QString lines;
    for (int i = 0; i < 12; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    EXPECT_FALSE(cellShot(wkNone, true, taAlignBottom, lines) == cellShot(wkNone, true, taAlignTop, lines))
        << "a text a few lines longer than its cell keeps to its alignment";
}

TEST(GridPainting, SelectionColoursFocusedUnfocusedAndAlpha)
{
    GridFixture f(2, 4);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goSelectFullRow | goMultiSelect);
    g.SetAppearanceOptions(0);
    g.SetInactiveSelectionColor(clGray);
    g.Columns()->GetItem(0)->SetFontColor(0x0000FF);
    g.SetSelectedRow(1);
    const int y = g.GetRowTop(1) + 8;
    QWidget top;
    QLineEdit other(&top);
    g.setParent(&top);
    g.move(0, 30);
    top.resize(320, 240);
    top.show();
    top.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    other.setFocus();
    QApplication::processEvents();
    QImage shot = g.viewport()->grab().toImage();
    EXPECT_FALSE(g.Focused());
    EXPECT_EQ(PixelAt(shot, 50, y), clGray) << "unfocused: the inactive selection colour";
    EXPECT_EQ(g.GetDrawTextColor(0, 1), 0x0000FF) << "with the column's font colour";
    EXPECT_EQ(PixelAt(shot, 50, g.GetRowTop(2) + 8), kBase);

    g.SetAppearanceOptions(aoHideSelection);
    shot = g.viewport()->grab().toImage();
    EXPECT_EQ(PixelAt(shot, 50, y), kBase) << "hidden without focus";

    g.SetAppearanceOptions(0);
    g.setFocus();
    ASSERT_TRUE(g.Focused());
    shot = g.viewport()->grab().toImage();
    EXPECT_EQ(PixelAt(shot, 50, y), kHighlight);
    EXPECT_EQ(ColorToRGB(g.GetDrawTextColor(0, 1)), kHighlightText);
    g.SetAppearanceOptions(aoAlphaBlendedSelection);
    EXPECT_EQ(g.GetDrawCellColor(0, 1), TGraphicsProvider::MixColors(clWindow, clHighlight, 0.25));
    g.setParent(nullptr);
}

TEST(GridPainting, SortedShadesOverrideColouringForUnselectedCells)
{
    GridFixture f(2, 3);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goSelectFullRow);
    g.SetAppearanceOptions(0);
    g.Columns()->GetItem(1)->SetSorted(true);
    g.OnCellColoring = [](TGxCustomGridControl*, int, int row, TColor& cell, TColor&, TCellState) {
        if (row == 0)
            cell = 0x00FF00;
    };
    g.SetSortedStyle(soDarker);
    g.SetInactiveSelectionColor(clGray);
    g.SetSelectedRow(2);
    QWidget top;
    QLineEdit other(&top);
    g.setParent(&top);
    g.move(0, 30);
    top.show();
    other.setFocus();
    QApplication::processEvents();
    QImage shot = g.viewport()->grab().toImage();
    const int x0 = 30, x1 = 90;
    EXPECT_EQ(PixelAt(shot, x0, g.GetRowTop(0) + 8), 0x00FF00);
    EXPECT_EQ(PixelAt(shot, x1, g.GetRowTop(0) + 8), TGraphicsProvider::BlendColors(clBlack, 0x00FF00, 10));
    EXPECT_EQ(PixelAt(shot, x1, g.GetRowTop(1) + 8), 0xF4F4F4);
    EXPECT_EQ(PixelAt(shot, x1, g.GetRowTop(2) + 8), clGray) << "selected cells keep the selection colour";
    g.SetSortedStyle(soWhite);
    shot = g.viewport()->grab().toImage();
    EXPECT_EQ(PixelAt(shot, x1, g.GetRowTop(0) + 8), clWhite);
    g.setParent(nullptr);
}

TEST(GridPainting, HeaderStylesDrawTheirBackgroundsAndCaptions)
{
    GridFixture f(2, 2);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goIndicator | goFooter | goInput);
    g.Columns()->GetItem(0)->SetInputCaption(QStringLiteral("type"));
    g.Columns()->GetItem(0)->Footer().SetCaption(QStringLiteral("sum"));
    struct Case { THeaderStyle style; TColor expected; int x, y; };
    const Case cases[] = {
        {hsAuto, kButton, 30, 9},
        {hsFlatBorders, ColorToRGB(clBtnFace), 30, 9},
        {hsOldStyle, kButton, 30, 9},
        {hsWhiteBand, 0xF0F0F0, 30, 9},
        {hsShadedBottom, kButton, 30, 5},
        {hsSchemeGradient, clWhite, 30, 0},
        {hsSchemeLight, GetSchemeColor(6, csDefault), 30, 0},
    };
    std::set<int> custom;
    g.OnCustomDrawHeader = [&](TGxCustomGridControl*, int index, const TRect&) { custom.insert(index); };
    for (const Case& c : cases) {
        g.SetHeaderStyle(c.style);
        custom.clear();
        const QImage shot = f.Shot();
        EXPECT_EQ(PixelAt(shot, 12 + c.x + 40, c.y), c.expected) << "style " << c.style;
        EXPECT_EQ(custom, (std::set<int>{0, 1})) << "style " << c.style;
    }
}

TEST(GridPainting, AFailingCellIsSkippedAndTheRestOfTheFrameIsPainted)
{
    // A handler that throws, a standard exception or anything else, loses its
    // own cell only: the rows after it and the header are still painted.
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("cell handler failed"); },
        [] { throw 42; },
    };
    for (const auto& fail : throwers) {
        GridFixture f(2, 5);
        TGxGrid& g = f.grid;
        g.SetOptions(goHeader);
        g.OnCellColoring = [&](TGxCustomGridControl*, int col, int row, TColor& cell, TColor&, TCellState) {
            if (col == 0 && row == 1)
                fail();
            cell = 0x00FF00;
        };
        const QImage shot = f.Shot();
        for (int row : {0, 2, 4})
            for (int col : {0, 1})
                EXPECT_EQ(PixelAt(shot, g.GetCellRect(col, row).Left + 40, g.GetRowTop(row) + 8), 0x00FF00)
                    << col << "," << row;
        EXPECT_EQ(PixelAt(shot, g.GetCellRect(1, 1).Left + 40, g.GetRowTop(1) + 8), 0x00FF00) << "its neighbour";
        EXPECT_EQ(PixelAt(shot, 40, g.HeaderSize() / 2), kButton) << "the header";
    }
}

TEST(GridMeasuring, BestFitMeasuresTheTextTheCellShows)
{
    // Each kind fitted to its cells (mode 1, as a double click on the header
    // edge asks) must come out as wide as a plain text column holding the
    // text that kind shows.
    ClassicLook look;
    FixedFormat format;
    struct Case {
        const char* what;
        std::function<TGxCustomColumn*(TGxGrid&)> make;
        std::function<void(TGxGrid&)> fill;
        QString shown;
    };
    const Case cases[] = {
        {"number, general form", [](TGxGrid& g) { return g.Columns()->Add(std::make_unique<TGxNumberColumn>()); },
         [](TGxGrid& g) { g.GetCell(0, 0)->SetAsFloat(370370367.375); }, QStringLiteral("370370367.375")},
        {"number with a mask, prefix and suffix",
         [](TGxGrid& g) {
             auto* c = static_cast<TGxNumberColumn*>(g.Columns()->Add(std::make_unique<TGxNumberColumn>()));
             c->SetFormatMask(QStringLiteral("#,##0.00"));
             c->SetTextBefore(QStringLiteral("~"));
             c->SetTextAfter(QStringLiteral(" MB"));
             return c;
         },
         [](TGxGrid& g) { g.GetCell(0, 0)->SetAsFloat(1234567.5); }, QStringLiteral("~1,234,567.50 MB")},
        {"text with prefix and suffix",
         [](TGxGrid& g) {
             auto* c = static_cast<TGxTextColumn*>(g.Columns()->Add(std::make_unique<TGxTextColumn>()));
             c->SetTextBefore(QStringLiteral("<<"));
             c->SetTextAfter(QStringLiteral(" (kept)"));
             return c;
         },
         [](TGxGrid& g) { g.SetCells(0, 0, QStringLiteral("name")); }, QStringLiteral("<<name (kept)")},
        {"password masking",
         [](TGxGrid& g) {
             auto* c = static_cast<TGxTextColumn*>(g.Columns()->Add(std::make_unique<TGxTextColumn>()));
             c->SetPasswordChar(u'*');
             return c;
         },
         [](TGxGrid& g) { g.SetCells(0, 0, QStringLiteral("WWWWWWWWWW")); }, QStringLiteral("**********")},
        {"progress with its percent text",
         [](TGxGrid& g) {
             auto* c = static_cast<TGxProgressColumn*>(g.Columns()->Add(std::make_unique<TGxProgressColumn>()));
             c->SetShowText(true);
             c->SetTextPosition(tpInside);
             c->SetPrecision(2);
             return c;
         },
         [](TGxGrid& g) { g.GetCell(0, 0)->SetAsFloat(87.1234); }, QStringLiteral("87.12%")},
        {"text that OnApplyCell changes",
         [](TGxGrid& g) {
             g.OnApplyCell = [](TGxCustomGridControl*, int, int, QString& v) { v += QStringLiteral(" and more"); };
             return g.Columns()->Add(std::make_unique<TGxTextColumn>());
         },
         [](TGxGrid& g) { g.SetCells(0, 0, QStringLiteral("one")); }, QStringLiteral("one and more")},
    };
    auto plainFit = [](const QString& text) {
        TGxGrid g;
        g.Columns()->Add(std::make_unique<TGxTextColumn>());
        g.AddRow(2);
        g.SetCells(0, 0, text);
        g.BestFitColumn(0, 1, true);
        return g.Columns()->GetItem(0)->Width();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGxGrid g;
        TGxCustomColumn* column = c.make(g);
        g.AddRow(2);
        c.fill(g);
        g.BestFitColumn(0, 1, true);
        const int expected = plainFit(c.shown);
        EXPECT_EQ(column->Width(), expected);
        EXPECT_GT(expected, QFontMetrics(column->Font()).horizontalAdvance(c.shown)) << "a real fit, not the minimum";
    }
}

TEST(GridPainting, SortedRightAlignedCaptionMovesLeftForTheArrow)
{
    GridFixture f(1, 1);
    TGxGrid& g = f.grid;
    TGxCustomColumn* c = g.Columns()->GetItem(0);
    c->SetWidth(150);
    c->Header().SetAlignment(taRightJustify);
    c->Header().SetCaption(QStringLiteral("Size"));
    auto textLeft = [&]() {
        const QImage shot = f.Shot();
        for (int x = 0; x < 150; ++x)
            for (int y = 3; y < 15; ++y)
                if (qGray(shot.pixel(x, y)) < 100)
                    return x;
        return -1;
    };
    const int unsorted = textLeft();
    c->SetSorted(true);
    const int sorted = textLeft();
    ASSERT_GT(unsorted, 0);
    EXPECT_EQ(unsorted - sorted, 31);
}

// A caption far longer than its header shows its head wherever it is
// aligned, sorted or not, as one just too long for it does: only what could
// show is measured.
TEST(GridPainting, AHeaderCaptionOfMegabytesPaintsAsOneJustTooLong)
{
    QString huge;
    while (huge.size() < 2000000)
        huge += QStringLiteral("word ");
    for (const TAlignment alignment : {taLeftJustify, taRightJustify, taCenter})
        for (const bool sorted : {false, true})
            for (const bool vertical : {false, true}) {
                SCOPED_TRACE(std::to_string(alignment) + (sorted ? " sorted" : "") + (vertical ? " vertical" : ""));
                const auto shot = [&](const QString& caption) {
                    GridFixture f(1, 1);
                    TGxCustomColumn* c = f.grid.Columns()->GetItem(0);
                    c->SetWidth(150);
                    c->Header().SetAlignment(alignment);
                    c->Header().SetOrientation(vertical ? hoVertical : hoHorizontal);
                    c->Header().SetCaption(caption);
                    c->SetSorted(sorted);
                    return f.Shot();
                };
                EXPECT_TRUE(shot(huge) == shot(huge.left(400)));
            }
}

// A multi-line caption taller than its header shows its first lines, the
// same pixels whatever follows them; its widest line places it. A caption
// of megabytes is laid out and measured only in part, and it must show the
// pixels the whole would.
TEST(GridPainting, AMultiLineHeaderCaptionOfMegabytesShowsItsFirstLinesAsAShortOneDoes)
{
    // The widest line is near the top; every line after the first few is narrower.
    const auto caption = [](int count) {
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines << (i == 3 ? QStringLiteral("the widest line of the caption, near its top") : QString::number(i));
        return lines.join(QLatin1Char('\n'));
    };
    for (const TAlignment alignment : {taLeftJustify, taRightJustify, taCenter})
        for (const bool sorted : {false, true}) {
            SCOPED_TRACE(std::to_string(alignment) + (sorted ? " sorted" : ""));
            const auto shot = [&](const QString& text) {
                GridFixture f(1, 1);
                f.grid.SetHeaderSize(70);
                TGxCustomColumn* c = f.grid.Columns()->GetItem(0);
                c->SetWidth(300);
                c->Header().SetMultiLine(true);
                c->Header().SetAlignment(alignment);
                c->Header().SetCaption(text);
                c->SetSorted(sorted);
                return f.Shot().copy(f.grid.GetHeaderRect().ToQRect());
            };
            // Twelve lines are taller than the header already.
            const QImage few = shot(caption(12));
            EXPECT_TRUE(few == shot(caption(400000)));
            EXPECT_FALSE(few == shot(caption(3))) << "the lines of the block show";
        }
}

TEST(GridPainting, CellFormattingCanTakeAStyleOfTheColumnFontAway)
{
    GridFixture f(1, 1);
    TGxGrid& g = f.grid;
    g.SetCells(0, 0, QStringLiteral("Weighty words"));
    const QRect cell = g.GetCellRect(0, 0).ToQRect();
    const QImage plain = f.Shot().copy(cell);
    TGxCustomColumn* c = g.Columns()->GetItem(0);
    QFont font = c->Font();
    font.setBold(true);
    c->SetFont(font);
    g.ResetColumnCells(0); // the cell takes the column's bold
    ASSERT_NE(f.Shot().copy(cell), plain);
    g.OnCellFormating = [](TGxCustomGridControl*, int, int, TColor&, TFontStyles& style, TCellState) {
        style = TFontStyles(style & ~fsBold);
    };
    g.viewport()->update();
    EXPECT_EQ(f.Shot().copy(cell), plain) << "the handler took the bold away";
}

TEST(GridPainting, TheInputLineDrawsItsTextsWithoutTheFontsStyles)
{
    // A bold or italic column font shows in the cells but never in the input
    // line, whose caption and value are drawn in the font's plain style.
    GridFixture f(2, 2);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goInput);
    TGxCustomColumn* c0 = g.Columns()->GetItem(0);
    TGxCustomColumn* c1 = g.Columns()->GetItem(1);
    c0->SetInputCaption(QStringLiteral("type here"));
    c1->SetInputValue(QStringLiteral("Value"));
    const QRect input = g.GetInputRect().ToQRect();
    const QRect cells = g.GetRowRect(0).ToQRect();
    const QImage plain = f.Shot();
    for (const TFontStyles styles : {TFontStyles(fsBold), TFontStyles(fsItalic)}) {
        SCOPED_TRACE(int(styles));
        // The cells made before the change take the column's style on a reset.
        for (TGxCustomColumn* c : {c0, c1}) {
            QFont font = c->Font();
            ApplyFontStyles(font, styles);
            c->SetFont(font);
            g.ResetColumnCells(c->GetIndex());
        }
        const QImage styled = f.Shot();
        EXPECT_NE(styled.copy(cells), plain.copy(cells)) << "the cells show the styled font";
        EXPECT_EQ(styled.copy(input), plain.copy(input));
        for (TGxCustomColumn* c : {c0, c1}) {
            QFont font = c->Font();
            ApplyFontStyles(font, 0);
            c->SetFont(font);
            g.ResetColumnCells(c->GetIndex());
        }
    }
}

TEST(GridPainting, APasswordColumnsInputLineIsMaskedLikeItsCells)
{
    GridFixture f(1, 1);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goInput);
    auto* c = static_cast<TGxTextColumn*>(g.Columns()->GetItem(0));
    c->SetInputValue(QStringLiteral("Typed"));
    c->SetPasswordChar(u'*');
    const QRect input = g.GetInputRect().ToQRect();
    const QImage masked = f.Shot();
    // The same line with the mask typed in plainly.
    c->SetPasswordChar(QChar());
    c->SetInputValue(QStringLiteral("*****"));
    EXPECT_EQ(f.Shot().copy(input), masked.copy(input)) << "the input line shows one mark per character";
}

TEST(GridPainting, TheColumnHearsOfEachCellItPaintsWhileTheGridHoldsItsUpdates)
{
    GridFixture f(2, 3);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goGrid | goSelectFullRow);
    g.SetSelectedRow(1);
    struct Seen { int col, row; TRect rect; TCellState state; bool updating; };
    std::vector<Seen> seen;
    int changes = 0;
    g.OnChange = [&](TGxCustomGridControl*, int, int) { ++changes; };
    TGxCustomColumn* second = g.Columns()->GetItem(1);
    second->OnSetCell = [&](TGxCustomColumn* sender, int col, int row, const TRect& rect, TCellState state) {
        EXPECT_EQ(sender, second);
        seen.push_back({col, row, rect, state, g.IsUpdating()});
        g.SetCells(1, row, QStringLiteral("set%1").arg(row));
    };
    g.show();
    QApplication::processEvents();
    seen.clear();
    g.viewport()->grab();
    ASSERT_EQ(seen.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        const Seen& s = seen[size_t(row)];
        EXPECT_EQ(s.col, 1);
        EXPECT_EQ(s.row, row);
        TRect cell = g.GetCellRect(1, row);
        cell.Left += g.GetGridSpace(lpLeft);
        cell.Right -= g.GetGridSpace(lpRight);
        EXPECT_EQ(s.rect.ToQRect(), cell.ToQRect()) << row;
        EXPECT_EQ((s.state & csSelected) != 0, row == 1) << row;
        EXPECT_TRUE(s.updating) << row;
        EXPECT_EQ(g.GetCells(1, row), QStringLiteral("set%1").arg(row));
    }
    EXPECT_EQ(changes, 0) << "values set while painting start no change report";
    EXPECT_FALSE(g.IsUpdating());
}

// The indicator's background and state mark are the display's unless the
// options leave them to OnCustomDrawIndicator.
TEST(GridPainting, IndicatorOptionsDecideBackgroundAndCustomEvent)
{
    struct Case { TDrawingOptions options; bool background; bool custom; };
    const Case cases[] = {
        {doNormal, true, false},
        {doBackgroundOnly, true, true},
        {doCustom, false, true},
        {doCustomOnly, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.options));
        GridFixture f(2, 3);
        TGxGrid& g = f.grid;
        g.SetOptions(goHeader | goIndicator | goSelectFullRow);
        g.SetIndicatorDrawingOptions(c.options);
        std::set<int> custom;
        g.OnCustomDrawIndicator = [&](TGxCustomGridControl*, int row, const TRect& r, bool, bool) {
            custom.insert(row);
            EXPECT_EQ(r.Right, 12);
        };
        f.Shot();
        // Painted over magenta: what the display leaves undrawn stays magenta.
        QImage shot(g.viewport()->size(), QImage::Format_RGB32);
        shot.fill(Qt::magenta);
        custom.clear();
        g.viewport()->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(PixelAt(shot, 5, g.GetRowTop(2) + 5), c.background ? kButton : TColor(0xFF00FF));
        EXPECT_EQ(custom.count(2) == 1, c.custom);
    }
}

// doCustomOnly leaves a cell to the program: no fill and no content, only
// the background and custom events. Hint marks show on hinted cells only.
TEST(GridPainting, CustomOnlyCellsHintMarksAndPostDraw)
{
    GridFixture f(2, 3);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goGrid);
    g.SetAppearanceOptions(aoHintMarks);
    g.Columns()->GetItem(0)->SetColor(0x00FF00);
    g.Columns()->GetItem(0)->SetDrawingOptions(doCustomOnly);
    std::vector<std::string> events;
    g.OnDrawCellBackground = [&](TGxCustomGridControl*, int c, int r, const TRect&, TCellState, bool& fill) {
        if (c == 0 && r == 0)
            events.push_back(fill ? "background fill" : "background");
    };
    g.OnCustomDrawCell = [&](TGxCustomGridControl*, int c, int r, const TRect&, TCellState) {
        if (c == 0 && r == 0)
            events.push_back("custom");
    };
    g.OnCellHint = [](TGxCustomGridControl*, int c, int r, QString& v) {
        if (c == 1 && r == 1)
            v = QStringLiteral("hint");
    };
    g.OnPostDraw = [&](TGxCustomGridControl*) { events.push_back("post"); };
    f.Shot();
    events.clear();
    // Painted over magenta: what nobody draws stays magenta.
    QImage shot(g.viewport()->size(), QImage::Format_RGB32);
    shot.fill(Qt::magenta);
    g.viewport()->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(events, (std::vector<std::string>{"background", "custom", "post"}));
    const TRect own = g.GetCellRect(0, 0);
    for (int x = own.Left + 1; x < own.Right - 2; ++x)
        EXPECT_EQ(PixelAt(shot, x, own.Top + 8), TColor(0xFF00FF)) << x;
    const TRect hinted = g.GetCellRect(1, 1);
    const TRect plain = g.GetCellRect(1, 0);
    EXPECT_EQ(PixelAt(shot, hinted.Right - 3, hinted.Top + 1), TColor(0x0000FF)) << "the red hint mark";
    EXPECT_EQ(PixelAt(shot, plain.Right - 3, plain.Top + 1), kBase);
}

// The focused full-row grid frames its focused row with the dotted focus
// rectangle (none with aoHideFocus); in the slides style the focused slide
// is filled with SlideSelectionColor and framed twice.
TEST(GridPainting, FocusFrameOfTheRowAndOfTheFocusedSlide)
{
    GridFixture f(1, 4);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goSelectFullRow);
    g.SetAppearanceOptions(0);
    g.SetSelectedRow(1);
    QWidget top;
    g.setParent(&top);
    top.resize(320, 240);
    top.show();
    top.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    g.setFocus();
    ASSERT_TRUE(g.Focused());
    auto framePixels = [&](const QImage& shot) {
        int n = 0;
        for (int x = 10; x < 50; ++x)
            n += PixelAt(shot, x, g.GetRowTop(1)) != kHighlight;
        return n;
    };
    EXPECT_EQ(framePixels(g.viewport()->grab().toImage()), 20) << "every other pixel of the top edge";
    g.SetAppearanceOptions(aoHideFocus);
    EXPECT_EQ(framePixels(g.viewport()->grab().toImage()), 0);

    // A focused row that the body's bottom edge cuts is framed as well.
    g.SetAppearanceOptions(0);
    const int bottom = g.GetBodyRect().Bottom;
    g.SetRowHeight(0, g.GetRowHeight(0) + bottom - 5 - g.GetRowTop(1));
    ASSERT_LT(g.GetRowTop(1), bottom);
    ASSERT_GT(g.GetRowTop(1) + g.GetRowHeight(1), bottom);
    EXPECT_EQ(framePixels(g.viewport()->grab().toImage()), 20);
    g.SetRowHeight(0, g.RowSize());

    // A hidden focused row (hidden or collapsed away) is framed nowhere: the
    // row that took its place is not the focused one.
    g.SetRowVisible(1, false);
    const QImage hidden = g.viewport()->grab().toImage();
    for (int x = 10; x < 50; ++x)
        EXPECT_EQ(PixelAt(hidden, x, g.GetRowTop(2)), kBase) << x;
    g.SetRowVisible(1, true);

    g.SetGridStyle(gsSlides);
    g.SetSlideSize(40);
    g.SetSlidesOptions(soFrame);
    g.SetSlideSelectionColor(0x00FFFF);
    const QImage shot = g.viewport()->grab().toImage();
    const int top1 = g.GetSlideTop(1);
    EXPECT_EQ(PixelAt(shot, 250, top1 + 20), TColor(0x00FFFF));
    EXPECT_EQ(PixelAt(shot, 250, g.GetSlideTop(0) + 20), kBase);
    EXPECT_EQ(PixelAt(shot, 1, top1 + 20), ColorToRGB(g.SelectionColor));
    EXPECT_EQ(PixelAt(shot, 2, top1 + 20), ColorToRGB(g.SelectionColor));
    EXPECT_EQ(PixelAt(shot, 3, top1 + 20), TColor(0x00FFFF));
    g.setParent(nullptr);
}

TEST(GridRows, MeasuredHeightsAndSilentAdds)
{
    GridFixture f(1, 3);
    TGxGrid& g = f.grid;
    g.OnMeasuringRowHeight = [](TGxCustomGridControl*, int row, int& h) {
        if (row == 1)
            h = 30;
    };
    EXPECT_EQ(g.GetRowHeight(1), 30);
    EXPECT_EQ(g.GetRowTop(2), g.GetRowTop(1) + 30);
    g.AddRowsSilently(2);
    EXPECT_TRUE(f.changes.empty()) << "no OnDataChange";
    EXPECT_EQ(g.LastAddedRow, 4);
    EXPECT_EQ(g.GetLastVisibleRow(), 4);
}

TEST(GridRows, RowHeightsOutsideWhatAScreenHoldsAreBoundedAndPaint)
{
    // A negative height walked the painting's row top back by two billion
    // pixels, and the empty rows below then climbed back 17 pixels at a
    // time: the paint never ended. A height near the integer limit wrapped
    // the row top around in the same way.
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> set;
        int expected;  // row 1's height
    };
    const std::vector<Case> cases = {
        {"stored negative", [](TGxGrid& g) { g.SetRowHeight(1, -2000000000); }, 0},
        {"stored near the limit", [](TGxGrid& g) { g.SetRowHeight(1, std::numeric_limits<int>::max()); }, kMaxRowHeight},
        {"measured negative", [](TGxGrid& g) {
             g.OnMeasuringRowHeight = [](TGxCustomGridControl*, int row, int& h) {
                 if (row == 1)
                     h = std::numeric_limits<int>::min();
             };
         }, 0},
        // The rows keep the size they were added with; the empty rows
        // painted below them take the new one.
        {"row size near the limit", [](TGxGrid& g) { g.SetRowSize(std::numeric_limits<int>::max()); }, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture f(2, 5);
        f.grid.SetOptions(goHeader | goGrid);
        c.set(f.grid);
        ASSERT_EQ(f.grid.GetRowHeight(1), c.expected);
        EXPECT_LE(f.grid.RowSize(), kMaxRowHeight);
        f.Shot();
        // A row of no height takes no room, not even for its lines.
        const int room = c.expected > 0 ? c.expected + f.grid.GetGridSpace(lpTopBottom) : 0;
        EXPECT_EQ(f.grid.GetRowTop(2), f.grid.GetRowTop(1) + room);
    }
}

TEST(GridRows, ARowAddedBelowThePageMeasuresOnlyThePage)
{
    // Filling a long list a row at a time outside an update: each add
    // repaints what shows of the new row and its line, which is nothing
    // below the page. Placing that row walked every row above it, so the
    // fill took time in the square of the rows (20,000 rows: 13 s).
    GridFixture f(1, 2000);
    TGxGrid& g = f.grid;
    g.SetOptions(goHeader | goGrid);
    g.SetGridLinesStyle(lsFramed);
    f.Shot();
    const int page = g.GetVisibleRowCount(false);
    int measured = 0;
    g.OnMeasuringRowHeight = [&](TGxCustomGridControl*, int, int&) { ++measured; };
    g.AddRow(1);
    EXPECT_EQ(g.GetRowCount(), 2001);
    EXPECT_LT(measured, 10 * page) << "rows measured for one row added below a page of " << page;
}

TEST(GridPainting, SortArrowFollowsTheRoomAndHideArrowRule)
{
    struct Case {
        int extraWidth;  // width beyond the caption, X and the 27 px the arrow needs
        bool hideArrow;
        TSortKind kind;
        bool arrow;
    };
    InputGrid g(2, 3);
    g.grid.SetOptions(goHeader | goGrid);
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    c->Header().SetCaption(QStringLiteral("Ab"));
    c->SetSorted(true);
    const int extent = QFontMetrics(g.grid.font()).horizontalAdvance(QStringLiteral("Ab")) + 2;
    const int x = c->GetDrawLeft() + 2;
    const int xa = extent + x + 19;
    const int ya = g.grid.HeaderSize() / 2 - 4;
    for (const Case& k : {Case{10, true, skAscending, true}, Case{10, true, skDescending, true},
                          Case{0, true, skAscending, false}, Case{0, false, skAscending, true}}) {
        SCOPED_TRACE(::testing::Message() << k.extraWidth << " hide " << k.hideArrow << " kind " << int(k.kind));
        // Right edge R = left + width; the arrow fits while extent + X + 27 < R.
        c->SetWidth(extent + x + 27 - c->GetDrawLeft() + k.extraWidth);
        c->Header().SetHideArrow(k.hideArrow);
        c->SetSortKind(k.kind);
        const QImage shot = Shot(g.grid);
        // The engraved arrow's shadow runs along its base: y+6 ascending, y descending.
        const int baseY = k.kind == skAscending ? ya + 6 : ya;
        EXPECT_EQ(PixelAt(shot, xa + 1, baseY) == kDark, k.arrow);
    }
}

// A text drawn into a rectangle exactly as wide as the grid measures it is
// drawn whole, not cut to an ellipsis: a right-aligned footer caption gets
// just that room, and so can a cell's text. The pinned font measures these
// texts at fractions of a pixel that the whole-pixel width leaves out.
TEST(GridPainting, TextThatFitsItsMeasuredWidthIsDrawnWhole)
{
    GridFixture f(1, 1);
    TGxCustomColumn* column = f.grid.Columns()->GetItem(0);
    const QFontMetrics fm(QApplication::font());
    for (const QString text : {QStringLiteral("F3"), QStringLiteral("sum"), QStringLiteral("Head 3")}) {
        SCOPED_TRACE(text.toStdString());
        const int width = fm.horizontalAdvance(text);
        const TRect rect(10, 0, 10 + width, 20);
        auto draw = [&](const std::function<void(QPainter&)>& paint) {
            QImage image(width + 40, 20, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setFont(QApplication::font());
            p.setPen(Qt::black);
            paint(p);
            return image;
        };
        auto plain = [&](const QString& shown) {
            return draw([&](QPainter& p) {
                p.drawText(rect.ToQRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            });
        };
        const QImage whole = plain(text);
        ASSERT_NE(whole, plain(fm.elidedText(text, Qt::ElideRight, width))) << "the font no longer shows the case";

        // Draws through a painter of the grid (a style's or a column's) on the image's canvas.
        auto through = [&](auto* painter, const std::function<void()>& paint) {
            return draw([&](QPainter& p) {
                painter->Canvas = &p;
                paint();
                painter->Canvas = nullptr;
            });
        };
        TStyleDisplay* style = f.grid.Display(hsAuto);
        EXPECT_EQ(through(style, [&] { style->DrawHeaderText(rect, text, false); }), whole) << "header and footer text";
        TColumnDisplay* cell = column->Display();
        EXPECT_EQ(through(cell, [&] { cell->DrawTextRect(text, rect); }), whole) << "cell text";

        // The input line's texts.
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::NoWrap);
        EXPECT_EQ(draw([&](QPainter& p) { TGraphicsProvider::DrawTextRect(p, rect, 0, text, false); }),
                  draw([&](QPainter& p) { p.drawText(QRectF(rect.ToQRect()), text, option); }))
            << "input line text";

        // A right-aligned footer caption is put at R - E.
        column->Footer().SetCaption(text);
        column->Footer().SetAlignment(taRightJustify);
        EXPECT_EQ(through(style, [&] { style->DrawFooterContent(column, rect); }), whole)
            << "right-aligned footer";
    }
}
