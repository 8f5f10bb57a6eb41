// Sorting the grid by a column: its events, the focused row kept and shown,
// a multi-selection kept, the refusal without coCanSort, and a throwing
// comparison that loses no row.
#include "WorkedGrid.h"

#include "grid/GxConvert.h"

#include <gtest/gtest.h>

using namespace gridtest;

TEST(GridSort, EventsFocusAndMultiSelectionAcrossASort)
{
    WorkedGrid w(2, 40, goHeader | goSelectFullRow | goMultiSelect);
    TGxGrid& g = w.grid;
    for (int r = 0; r < 40; ++r)
        g.SetCells(0, r, QString::number(1000 - r));  // descending values
    TGxCustomColumn* c0 = g.Columns()->GetItem(0);
    c0->SetSortType(stNumeric);
    g.SetSelectedRow(0);  // "1000"
    g.SelectCell(0, 1, Qt::ControlModifier, true, false);  // "999" too
    std::vector<std::string> events;
    g.OnSortColumn = [&](TGxCustomGridControl*, int col, bool ascending) {
        events.push_back("sort " + std::to_string(col) + (ascending ? " up" : " down"));
    };
    g.OnAfterSort = [&](TGxCustomGridControl*, int col) { events.push_back("after " + std::to_string(col)); };

    g.SortColumn(c0, true);
    EXPECT_EQ(events, (std::vector<std::string>{"sort 0 up", "after 0"}));
    EXPECT_EQ(g.GetCells(0, 0), "961");
    EXPECT_EQ(g.GetCells(0, g.GetSelectedRow()), "999") << "the focused row keeps the focus";
    EXPECT_EQ(g.GetSelectedRow(), 38);
    EXPECT_TRUE(g.GetSelected(39) && g.GetSelected(38)) << "the multi-selection stays";
    EXPECT_GE(g.GetBottomRow(), 38) << "scrolled into view";
    EXPECT_GT(g.FFirstRow, 0);

    // A column's Sorted flag and a SortKind change sort through the reports.
    events.clear();
    c0->SetSorted(true);
    c0->SetSortKind(skDescending);
    EXPECT_EQ(events, (std::vector<std::string>{"sort 0 up", "after 0", "sort 0 down", "after 0"}));
    EXPECT_EQ(g.GetCells(0, 0), "1000");
    EXPECT_EQ(g.LastSortedColumn(), c0);
}

TEST(GridSort, WithoutCanSortNothingHappensAndEditingGoesOn)
{
    WorkedGrid w(2, 3);
    TGxGrid& g = w.grid;
    TGxCustomColumn* c1 = g.Columns()->GetItem(1);
    c1->SetOptions((c1->Options() | coEditing) & ~coCanSort);
    g.show();
    g.EditCell(1, 0, QString());
    ASSERT_TRUE(g.IsEditing());
    int events = 0;
    g.OnSortColumn = [&](TGxCustomGridControl*, int, bool) { ++events; };
    g.OnAfterSort = [&](TGxCustomGridControl*, int) { ++events; };
    g.SortColumn(c1, false);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(g.IsEditing());
    EXPECT_EQ(g.GetCells(1, 0), "b0");

    // A sort ends an edit even when OnEndEditing refuses: rows move under it.
    g.OnEndEditing = [](TGxCustomGridControl*, int, int, QString&, bool& accept) { accept = false; };
    g.SortColumn(g.Columns()->GetItem(0), false);
    EXPECT_FALSE(g.IsEditing());
    EXPECT_EQ(events, 2);
}

TEST(GridSort, EmptyAndOneRowGridsStillFireBothEvents)
{
    for (int rows : {0, 1}) {
        WorkedGrid w(1, rows);
        int events = 0;
        w.grid.OnSortColumn = [&](TGxCustomGridControl*, int, bool) { ++events; };
        w.grid.OnAfterSort = [&](TGxCustomGridControl*, int) { ++events; };
        w.grid.SortColumn(w.grid.Columns()->GetItem(0), true);
        EXPECT_EQ(events, 2) << rows;
    }
}

TEST(GridSort, ThrowingComparisonLosesNoRowAndSkipsAfterSort)
{
    WorkedGrid w(2, 6);
    TGxGrid& g = w.grid;
    TGxCustomColumn* c0 = g.Columns()->GetItem(0);
    c0->SetSortType(stCustom);
    int calls = 0;
    g.OnCompare = [&](TGxCustomGridControl*, TCell*, TCell*, int& r) {
        if (++calls == 4)
            throw EConvertError("unreadable record");
        r = -1;
    };
    bool after = false;
    g.OnAfterSort = [&](TGxCustomGridControl*, int) { after = true; };
    const QStringList before = w.column(0);
    EXPECT_THROW(g.SortColumn(c0, true), EConvertError);
    EXPECT_FALSE(after);
    EXPECT_EQ(w.column(0), before);
}

// A comparison handler may change the rows (delete one, clear them, add
// some): the sort then has no order left to apply to them. It ends without
// an error, every row that is left kept once, and tells no sort done.
TEST(GridSort, AComparisonThatChangesTheRowsEndsTheSortQuietly)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> change;
    };
    const Case cases[] = {
        {"a row deleted", [](TGxGrid& g) { g.DeleteRow(0); }},
        {"the rows cleared", [](TGxGrid& g) { g.ClearRows(); }},
        {"rows added", [](TGxGrid& g) { g.AddRow(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkedGrid w(2, 6);
        TGxGrid& g = w.grid;
        TGxCustomColumn* c0 = g.Columns()->GetItem(0);
        c0->SetSortType(stCustom);
        int calls = 0;
        g.OnCompare = [&](TGxCustomGridControl*, TCell* a, TCell* b, int& r) {
            if (++calls == 3)
                c.change(g);
            r = QString::compare(a->GetAsString(), b->GetAsString());
        };
        bool after = false;
        g.OnAfterSort = [&](TGxCustomGridControl*, int) { after = true; };
        EXPECT_NO_THROW(g.SortColumn(c0, false));
        QStringList left = w.column(0);
        left.removeAll(QString());
        for (const QString& name : left)
            EXPECT_EQ(left.count(name), 1) << name.toStdString();
        EXPECT_FALSE(after);
    }
}
