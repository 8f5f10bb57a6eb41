// Sorting the cell store: every sort type over a table, reversal against
// full sorts, stability, inconsistent and throwing comparisons.
#include "ColumnTestSupport.h"

#include "grid/GxCellClasses.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxConvert.h"
#include "grid/GxVirtualColumn.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using gridtest::FixedFormat;
using gridtest::StandInGrid;

namespace {

// Lets a table of cases choose the cell kind by number: the constructor passes it to
// SetColumnType, so the case marked ckBoolean sorts boolean cells and the one marked ckFloat sorts
// float cells.
class KindColumn : public TGxTextColumn {
public:
    explicit KindColumn(uint8_t kind) { SetColumnType(kind); }
};

// Column 0 holds the values; column 1 the original row number, to follow rows.
struct SortGrid {
    StandInGrid g;
    // Both columns go in before the rows, and the rows before the texts, because GetCell throws
    // for a column or row the store does not have yet.
    explicit SortGrid(uint8_t kind, const QStringList& values)
    {
        g.Columns.Add(std::make_unique<KindColumn>(kind));
        g.Columns.Add(std::make_unique<TGxTextColumn>());
        g.Cells.AddRows(int(values.size()));
        for (int r = 0; r < values.size(); ++r) {
            g.Cells.GetCell(0, r)->SetAsString(values[r]);
            g.Cells.GetCell(1, r)->SetAsString(QString::number(r));
        }
    }
    // Reads a column from top to bottom in the present row order. For column 1 that is the
    // permutation the sort made: "1", "3", "0" means that old row 1 now comes first, then old row
    // 3, then old row 0.
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < g.Cells.RowCount(); ++r)
            out << g.Cells.GetCell(c, r)->GetAsString();
        return out;
    }
};

} // namespace

TEST(GxCellsSort, EverySortType)
{
    FixedFormat format;
    struct Case {
        const char* name;
        uint8_t kind;
        TSortType type;
        QStringList values;
        QStringList ascending;  // values in ascending order
    };
    // Dotted quads compare by their fourth group, the highest first even when ascending: 10, 9, 2,
    // 1 in the valid case. In the malformed case the fourth groups read 4, 3, 1 and, for the empty
    // one in "1.2.3.", 0. A numeric sort compares a pair as text as soon as one side is no number,
    // so "x" ends up behind "10" while "2" still goes before "10".
    const Case cases[] = {
        {"alphabetic", ckString, stAlphabetic, {"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
        {"case-insensitive (stable)", ckString, stCaseInsensitive, {"b", "B", "a", "A"}, {"a", "A", "b", "B"}},
        {"boolean", ckBoolean, stBoolean, {"True", "False", "True"}, {"False", "True", "True"}},
        {"numeric", ckString, stNumeric, {"10", "9", "-1.5", "100"}, {"-1.5", "9", "10", "100"}},
        {"numeric falls back to text", ckString, stNumeric, {"x", "10", "2"}, {"2", "10", "x"}},
        {"date", ckString, stDate, {"2024-01-02", "2023-12-31 23:00:00", "2024-01-01"},
         {"2023-12-31 23:00:00", "2024-01-01", "2024-01-02"}},
        {"float cells", ckFloat, stNumeric, {"3", "1.5", "2"}, {"1.5", "2", "3"}},
        {"dotted quad: fourth group first, high first", ckString, stIP,
         {"1.2.3.9", "1.2.3.10", "9.9.9.1", "1.1.1.2"}, {"1.2.3.10", "1.2.3.9", "1.1.1.2", "9.9.9.1"}},
        {"malformed dotted quads count as 0", ckString, stIP, {"1..2.3", "1.2.3.", "1.2.3.4.99", "1.2.99999999999.1"},
         {"1.2.3.4.99", "1..2.3", "1.2.99999999999.1", "1.2.3."}},
        {"locale", ckString, stUnicodeAlphabetic, {"b", "a", "c"}, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SortGrid s(c.kind, c.values);
        // The arguments are the column, the sort type, descending and full resort.
        s.g.Cells.Sort(0, c.type, false, false);
        EXPECT_EQ(s.column(0), c.ascending);
        EXPECT_TRUE(s.g.Cells.Sorted);
        // Descending, fully: the reverse of ascending except where rows tie.
        SortGrid d(c.kind, c.values);
        // A fresh grid, so that the descending run starts from the unsorted values and does not
        // profit from the ascending result.
        d.g.Cells.Sort(0, c.type, true, true);
        QStringList reversed = c.ascending;
        std::reverse(reversed.begin(), reversed.end());
        // Tied rows keep their old order in both directions, so the plain reverse does not hold
        // for them: descending, the case-insensitive values stay b, B, a, A, while the reversed
        // ascending list is B, b, A, a.
        if (c.type != stCaseInsensitive && c.type != stBoolean) {
            EXPECT_EQ(d.column(0), reversed);
        }
    }
}

TEST(GxCellsSort, ReversalOnlyWhenNothingChangedAndNoFullResort)
{
    SortGrid s(ckString, {"c", "a", "b", "d"});
    int compares = 0;
    // The counter is what tells a reversal from a real sort: turning the rows round needs no
    // comparison, so compares stays 0.
    s.g.Cells.OnCompare = [&](TCells*, TCell* a, TCell* b, int& r) {
        ++compares;
        r = a->GetAsString().compare(b->GetAsString());
    };
    TCells& cells = s.g.Cells;
    cells.Sort(0, stCustom, false, false);
    EXPECT_GT(compares, 0);
    EXPECT_EQ(s.column(0), QStringList({"a", "b", "c", "d"}));

    struct Step {
        const char* what;
        std::function<void()> before;
        bool descending;
        bool fullResort;
        bool reverses;
    };
    // Each step works on the state the one before it left, so their order matters. A reversal
    // needs the opposite direction to the last sort, no change since then and no full resort
    // asked. The changed cell is given the text it already holds ("a" is first after the ascending
    // sort), and that counts as a change too.
    const Step steps[] = {
        {"other direction", [] {}, true, false, true},
        {"same direction again", [] {}, true, false, false},
        {"full resort asked", [] {}, false, true, false},
        {"after a cell change", [&] { cells.GetCell(0, 0)->SetAsString("a"); }, true, false, false},
        {"sorted again: other direction", [] {}, false, false, true},
        {"after a cell change whose handler fails",
         [&] {
             // The handler's error leaves the setter, yet the order must no longer count as
             // sorted. If that were lost, the descending sort that follows would merely reverse
             // the rows.
             cells.OnCellChange = [](TCells*, int, int) { throw std::runtime_error("handler"); };
             EXPECT_THROW(cells.GetCell(0, 1)->SetAsString("z"), std::runtime_error);
             // Without this the added-row step would fail as well, because it writes a cell
             // through the same store.
             cells.OnCellChange = nullptr;
         },
         true, false, false},
        {"after an added row", [&] { cells.AddRows(1); cells.GetCell(0, 4)->SetAsString("e"); }, false, false, false},
        {"after adding no rows", [&] { cells.AddRows(0); }, true, false, false},
        {"sorted again: other direction", [] {}, false, false, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.before();
        // Cleared after the preparation, so that only the comparisons of the next Sort are
        // counted.
        compares = 0;
        cells.Sort(0, stCustom, st.descending, st.fullResort);
        EXPECT_EQ(compares == 0, st.reverses);
    }
    // A deleted row keeps the order sorted: the next direction change reverses.
    cells.DeleteRow(0);
    compares = 0;
    cells.Sort(0, stCustom, true, false);
    EXPECT_EQ(compares, 0);
}

TEST(GxCellsSort, EqualRowsKeepTheirOrderInBothDirections)
{
    for (bool descending : {false, true}) {
        SortGrid s(ckString, {"x", "x", "x", "x", "x", "x", "x"});
        int compares = 0;
        s.g.Cells.OnCompare = [&](TCells*, TCell*, TCell*, int& r) {
            ++compares;
            r = 0;
        };
        s.g.Cells.Sort(0, stCustom, descending, true);
        // Column 1 shows stability, which the equal texts in column 0 cannot. A descending sort
        // made by reversing an ascending one would give 6 down to 0 here.
        EXPECT_EQ(s.column(1), QStringList({"0", "1", "2", "3", "4", "5", "6"}));
        // Rows times the halvings needed to get down to single rows: 7 rows take 3, so 21
        // comparisons at the most. Comparing each pair with a quadratic method could exceed that.
        EXPECT_LE(compares, 7 * 3);
    }
    // Groups ordered by a key the comparison ignores stay together.
    SortGrid groups(ckString, {"2", "1", "2", "1", "3"});
    groups.g.Cells.Sort(0, stNumeric, false, true);
    EXPECT_EQ(groups.column(1), QStringList({"1", "3", "0", "2", "4"}));
}

TEST(GxCellsSort, InconsistentComparisonsNeitherLoseNorDuplicateRows)
{
    // The fixed seed gives the same answers in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        QStringList values;
        for (int i = 0; i < 50; ++i)
            values << QString::number(i);
        SortGrid s(ckString, values);
        // The remainder is 0, 1 or 2, so the answer is -1, 0 or 1 without regard to the cells or
        // to earlier answers.
        s.g.Cells.OnCompare = [&](TCells*, TCell*, TCell*, int& r) { r = int(random() % 3) - 1; };
        s.g.Cells.Sort(0, stCustom, round % 2 == 1, true);
        QStringList seen = s.column(1);
        // Ordered as numbers, because as text "10" would come before "2" and the list could not
        // match values. Once ordered, a lost or doubled row shows up as a difference.
        std::sort(seen.begin(), seen.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        EXPECT_EQ(seen, values);
        // Cells stay with their rows.
        EXPECT_EQ(s.column(0), s.column(1));
    }
    // The numeric fallback is intransitive: "10" < "1a" < "9" < "10".
    SortGrid cyc(ckString, {"9", "1a", "10", "9", "1a", "10"});
    // The pair 9 and 10 compares as numbers, pairs with "1a" as text, hence the circle. No order
    // is right, so only the set of rows is checked.
    cyc.g.Cells.Sort(0, stNumeric, false, true);
    QStringList rows = cyc.column(1);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, QStringList({"0", "1", "2", "3", "4", "5"}));
}

TEST(GxCellsSort, ThrowingComparisonLeavesEveryRowInItsOldOrder)
{
    SortGrid s(ckString, {"d", "c", "b", "a"});
    int calls = 0;
    s.g.Cells.OnCompare = [&](TCells*, TCell*, TCell*, int& r) {
        // Two answers of 1 have already asked for rows to change places when the third comparison
        // fails, so a sort that moved rows as it went would be caught half done.
        if (++calls == 3)
            throw EConvertError("bad record");
        r = 1;
    };
    // Cleared by hand, so that a true value afterwards could only come from the failed sort.
    s.g.Cells.Sorted = false;
    EXPECT_THROW(s.g.Cells.Sort(0, stCustom, false, true), EConvertError);
    EXPECT_EQ(s.column(1), QStringList({"0", "1", "2", "3"}));
    EXPECT_FALSE(s.g.Cells.Sorted);
    EXPECT_THROW(s.g.Cells.Sort(5, stCustom, false, true), std::out_of_range);
}

TEST(GxCellsSort, CustomComparisonSeesTheSortedColumnAndVirtualTextsCompareEqual)
{
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    auto* v = g.Columns.Add(std::make_unique<TGxVirtualColumn>());
    g.Cells.AddRows(4);
    const QStringList names = {"d", "b", "c", "a"};
    for (int r = 0; r < 4; ++r)
        g.Cells.GetCell(0, r)->SetAsString(names[r]);
    v->OnGetText = [&](TGxVirtualColumn*, int, int row, QString& value) {
        // This lookup moves the store's last coordinates to column 0 in the middle of a
        // comparison, and the next line sets the last column once more.
        value = g.Cells.GetCell(0, row)->GetAsString();
        g.Cells.LastColumn = 1;  // the handler's own access must not disturb the sort
    };
    // Text types read both cells at the last fetched row: every pair is equal.
    g.Cells.Sort(1, stAlphabetic, false, true);
    QStringList order;
    for (int r = 0; r < 4; ++r)
        order << g.Cells.GetCell(0, r)->GetAsString();
    EXPECT_EQ(order, names);

    std::vector<int> columns;
    g.Cells.OnCompare = [&](TCells*, TCell* a, TCell* b, int& r) {
        columns.push_back(a->GetColumn());
        r = a->GetRowIndex() == b->GetRowIndex() ? 0 : 1;
    };
    g.Cells.Sort(1, stCustom, false, true);
    // With no comparison recorded, the loop below would check nothing and pass.
    ASSERT_FALSE(columns.empty());
    for (int c : columns)
        EXPECT_EQ(c, 1);
}

// The store remembers its last sort by column index: when columns before it
// go or move, the index must follow the sorted column, or a direction change
// of another column just reverses rows that are ordered by the first.
TEST(GxCellsSort, TheLastSortFollowsItsColumnWhenColumnsGoOrMove)
{
    struct Case {
        const char* name;
        std::function<void(TCells&)> change;
        int keys;  // where the "keys" column is after the change
    };
    // Column 1 is sorted; column 2 ("keys") lands at index 1 after each change.
    const Case cases[] = {
        {"a column before the sorted one deleted", [](TCells& c) { c.DeleteColumn(0); }, 1},
        {"the sorted column deleted", [](TCells& c) { c.DeleteColumn(1); }, 1},
        {"the sorted column moved behind another", [](TCells& c) { c.MoveColumn(1, 2); }, 1},
        {"another column moved before it", [](TCells& c) { c.MoveColumn(2, 1); }, 1},
        {"a column moved from before to after it", [](TCells& c) { c.MoveColumn(0, 3); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInGrid g;
        // Four columns, so that column 0 can be moved to index 3, past both the sorted column and
        // the keys.
        for (int i = 0; i < 4; ++i)
            g.Columns.Add(std::make_unique<TGxTextColumn>());
        TCells& cells = g.Cells;
        // Column 1 orders the rows one way, column 2 another.
        const QStringList first = {"a", "b", "c", "d"};
        const QStringList keys = {"3", "1", "4", "2"};
        cells.AddRows(4);
        for (int r = 0; r < 4; ++r) {
            cells.GetCell(1, r)->SetAsString(first[r]);
            cells.GetCell(2, r)->SetAsString(keys[r]);
        }
        cells.Sort(1, stAlphabetic, false, false);
        c.change(cells);
        // Descending after ascending, without a full resort, is just what invites a reversal. If
        // the store still took index 1 for its sorted column, it would turn 3, 1, 4, 2 into 2, 4,
        // 1, 3 instead of sorting the keys to 4, 3, 2, 1.
        cells.Sort(c.keys, stAlphabetic, true, false);
        QStringList got;
        for (int r = 0; r < cells.RowCount(); ++r)
            got << cells.GetCell(c.keys, r)->GetAsString();
        EXPECT_EQ(got, QStringList({"4", "3", "2", "1"}));
    }
}
