// Header columns: width limits, the position array, geometry queries, the
// fixed area and the auto-size column, also after long random sequences
// of column operations.
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"

#include <QApplication>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A header and tree stand-in whose answers the tests set directly.
struct FakeHost : TDTColumnsHost {
    // Plain fields behind the overrides. Changing one notifies nobody, so a test must afterwards
    // call something on the columns that asks the host again.
    int clientWidth = 400;
    int treeHeight = 200;
    int offsetX = 0;
    int indent = 18;
    bool autoResize = false;
    TColumnIndex autoSizeIndex = NoColumn;
    // A percentage of 0 sets no limit: with minimum 50 and maximum 0 the fixed area still grows to
    // half the client width.
    int minPercent = 0;
    int maxPercent = 0;
    bool loading = false;
    std::vector<TColumnIndex> resized;
    // Records each report with its column and new state, so a test can check both the number of
    // events and their content.
    std::vector<std::pair<TColumnIndex, bool>> visibility;

    uint32_t treeColor = 0xFF000005;
    uint32_t TreeColor() const override { return treeColor; }
    int ClientWidth() const override { return clientWidth; }
    int TreeHeight() const override { return treeHeight; }
    int EffectiveOffsetX() const override { return offsetX; }
    int Indent() const override { return indent; }
    bool AutoResize() const override { return autoResize; }
    TColumnIndex AutoSizeIndex() const override { return autoSizeIndex; }
    int FixedMinWidthPercent() const override { return minPercent; }
    int FixedMaxWidthPercent() const override { return maxPercent; }
    bool Loading() const override { return loading; }
    void ColumnResized(TColumnIndex c) override { resized.push_back(c); }
    void ColumnVisibilityChanged(TColumnIndex c, bool v) override { visibility.emplace_back(c, v); }
};

struct Columns {
    // Must stay declared before cols, which is built with a reference to it. Members are built in
    // declaration order and destroyed in reverse, so the host outlives the columns.
    FakeHost host;
    TDataTreeColumns cols{host};

    // Widths go through SetWidth and so meet a new column's limits: an 8 given here starts out as
    // 10.
    explicit Columns(std::vector<int> widths)
    {
        for (int w : widths)
            cols.AddColumn().SetWidth(w);
    }
    TDataTreeColumn& operator[](int i) { return cols[i]; }
    // Works on a copy of the options and hands the whole set back, so the change passes through
    // SetOptions, which is where the host hears of a visibility change.
    void Hide(int i)
    {
        TDTColumnOptions o = cols[i].Options();
        o -= coVisible;
        cols[i].SetOptions(o);
    }
    void Fix(int i)
    {
        TDTColumnOptions o = cols[i].Options();
        o += coFixed;
        cols[i].SetOptions(o);
    }
};

TEST(TreeColumns, NewColumnDefaults)
{
    Columns c({});
    TDataTreeColumn& col = c.cols.AddColumn();
    EXPECT_EQ(col.Width(), 50);
    EXPECT_EQ(col.MinWidth(), 10);
    EXPECT_EQ(col.MaxWidth(), 10000);
    EXPECT_EQ(col.Margin(), 4);
    EXPECT_EQ(col.Spacing(), 3);
    // Pins the complete default set, so a change to any default option shows up here, not just one
    // to the two options tested next.
    EXPECT_EQ(col.Options().bits(), 100607u);
    EXPECT_TRUE(col.Options().contains(coAllowFocus));
    EXPECT_FALSE(col.Options().contains(coFixed));
    EXPECT_EQ(c.cols.AddColumn().Position(), 1u);
}

TEST(TreeColumns, WidthAndMarginLimits)
{
    struct Case {
        // The inputs come first, then the values expected once the four setters have run in the
        // order used below.
        const char* what;
        int min, max, width, margin;
        int expectMin, expectMax, expectWidth, expectMargin;
    };
    const Case cases[] = {
        {"negative minimum becomes 0", -5, 10000, 3, 4, 0, 10000, 3, 4},
        {"negative margin becomes 4", 10, 10000, 50, -1, 10, 10000, 50, 4},
        {"width below minimum", 30, 10000, 5, 2, 30, 10000, 30, 2},
        {"width above maximum", 10, 60, 500, 0, 10, 60, 60, 0},
        {"maximum below minimum keeps the minimum", 40, 20, 100, 4, 40, 40, 40, 4},
        {"maximum and width beyond the widest a record holds", 10, 2000000000, 2000000000, 4, 10,
         TDataTreeColumn::kMaxRecordWidth, TDataTreeColumn::kMaxRecordWidth, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Columns c({50});
        // The limits go in before the width, so the width is clamped against the final pair. With
        // 40, 20, 100 the maximum is lifted to 40 and the width then cut to 40.
        c[0].SetMinWidth(k.min);
        c[0].SetMaxWidth(k.max);
        c[0].SetWidth(k.width);
        c[0].SetMargin(k.margin);
        EXPECT_EQ(c[0].MinWidth(), k.expectMin);
        EXPECT_EQ(c[0].MaxWidth(), k.expectMax);
        EXPECT_EQ(c[0].Width(), k.expectWidth);
        EXPECT_EQ(c[0].Margin(), k.expectMargin);
    }
}

TEST(TreeColumns, HugeWidthsFromCodeStillSumUp)
{
    // Three widths of 2000000000 would overflow an int when summed. Each is capped at
    // kMaxRecordWidth first, so the edges and the total stay exact.
    Columns c({50, 50, 50});
    for (int i = 0; i < 3; ++i) {
        c[i].SetMaxWidth(2000000000);
        c[i].SetWidth(2000000000);
    }
    EXPECT_EQ(c.cols.GetTotalWidth(), 3 * TDataTreeColumn::kMaxRecordWidth);
    EXPECT_EQ(c[2].LeftEdge(), 2 * TDataTreeColumn::kMaxRecordWidth);
}

// A header holds no more columns than its record can carry, so whatever is
// built from code saves and loads again, and the edges of the widest such
// header still fit an int.
TEST(TreeColumns, AddingStopsAtTheColumnsARecordHolds)
{
    TDataStringTree source;
    TDataTreeColumns& columns = source.Header().Columns();
    // The columns are added and sized inside one update, and the update is closed before the
    // count, edges and total are read.
    columns.BeginUpdate();
    for (int i = 0; i < TDataTreeColumn::kMaxRecordColumns; ++i) {
        TDataTreeColumn& column = columns.AddColumn();
        column.SetMaxWidth(TDataTreeColumn::kMaxRecordWidth);
        column.SetWidth(TDataTreeColumn::kMaxRecordWidth);
    }
    columns.EndUpdate();
    // The limit is reported by an exception, and the count checked next shows that the refused
    // call left no extra column behind.
    EXPECT_THROW(columns.AddColumn(), EDataTreeError);
    ASSERT_EQ(columns.Count(), TDataTreeColumn::kMaxRecordColumns);
    // One factor is widened before multiplying, so the expected total is worked out in 64 bits and
    // an overflow in the columns' own sum would show as a difference.
    const int64_t total = int64_t(TDataTreeColumn::kMaxRecordColumns) * TDataTreeColumn::kMaxRecordWidth;
    EXPECT_EQ(columns.GetTotalWidth(), total);
    EXPECT_EQ(columns[columns.Count() - 1].LeftEdge(), total - TDataTreeColumn::kMaxRecordWidth);

    // A full header also has to survive the round trip, so the reader must accept the same limits
    // that adding allows.
    QByteArray saved;
    source.Header().SaveToStream(saved);
    TDataStringTree target;
    target.Header().LoadFromStream(saved);
    EXPECT_EQ(target.Header().Columns().Count(), TDataTreeColumn::kMaxRecordColumns);
    EXPECT_EQ(target.Header().Columns().GetTotalWidth(), total);
}

TEST(TreeColumns, RaisingTheMinimumReclampsTheWidth)
{
    Columns c({20});
    // Raising the minimum from 10 to 35 pushes the width from 20 to 35, and PreviousWidth keeps
    // the 20 it had before.
    c[0].SetMinWidth(35);
    EXPECT_EQ(c[0].Width(), 35);
    EXPECT_EQ(c[0].PreviousWidth(), 20);
    c[0].SetMaxWidth(30); // below the minimum: the minimum holds
    EXPECT_EQ(c[0].MaxWidth(), 35);
}

TEST(TreeColumns, HiddenMiddleColumnIsNeverHit)
{
    Columns c({100, 80, 60});
    c.Hide(1);
    // The visible widths are 100 and 60, so x from 0 to 159 covers the whole shown area. The third
    // column starts at 100, right where the first ends.
    for (int x = 0; x < 160; ++x)
        EXPECT_NE(c.cols.ColumnAtPoint({x, 5}, true), 1) << x;
    EXPECT_EQ(c.cols.ColumnAtPoint({99, 5}, true), 0);
    EXPECT_EQ(c.cols.ColumnAtPoint({100, 5}, true), 2);
    // 160 is the first x past the last visible column, since a right edge does not belong to its
    // column.
    EXPECT_EQ(c.cols.ColumnAtPoint({160, 5}, true), InvalidColumn);
    // The visible variants step over the hidden column 1, while NextColumn goes by position alone
    // and returns it.
    EXPECT_EQ(c.cols.NextVisibleColumn(0), 2);
    EXPECT_EQ(c.cols.PreviousVisibleColumn(2), 0);
    EXPECT_EQ(c.cols.NextColumn(0), 1);
    EXPECT_EQ(c.cols.GetTotalWidth(), 160);
    EXPECT_EQ(c[2].LeftEdge(), 100);
    ASSERT_EQ(c.cols.VisibleColumns().size(), 2u);
    EXPECT_EQ(c.cols.LastVisibleColumn(), 2);
}

TEST(TreeColumns, PointsOutsideGiveMinusTwo)
{
    Columns c({100, 100});
    // One point beyond each side: the columns end at x = 200 and the host's tree height is 200.
    const QPoint outside[] = {{-1, 5}, {5, -1}, {5, 201}, {200, 5}};
    for (QPoint p : outside)
        EXPECT_EQ(c.cols.ColumnAtPoint(p, true), InvalidColumn) << p.x() << "," << p.y();
    // The lower border counts as inside: y = 200 still hits, while 201 above does not.
    EXPECT_EQ(c.cols.ColumnAtPoint({5, 200}, true), 0);
}

TEST(TreeColumns, FixedColumnsStayUnderAHorizontalOffset)
{
    Columns c({100, 100, 100});
    c.Fix(0);
    c.host.offsetX = 30;
    // x = 50 lies over the fixed column, which covers 0 to 99 whatever the offset, so the offset
    // is not added here.
    EXPECT_EQ(c.cols.ColumnAtPoint({50, 5}, true), 0);
    // x = 120 lies at unscrolled 150, inside the second column.
    EXPECT_EQ(c.cols.ColumnAtPoint({120, 5}, true), 1);
    // With false the offset is left out: 190 is then in the second column (100 to 199), while with
    // true it becomes 220, in the third.
    EXPECT_EQ(c.cols.ColumnAtPoint({120, 5}, false), 1);
    EXPECT_EQ(c.cols.ColumnAtPoint({190, 5}, false), 1);
    EXPECT_EQ(c.cols.ColumnAtPoint({190, 5}, true), 2);
    int left = 0, right = 0;
    c.cols.GetColumnBounds(0, left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 100);
    // The second column spans 100 to 200 unscrolled and moves left by the offset of 30. Its first
    // 30 pixels therefore lie under the fixed column.
    c.cols.GetColumnBounds(1, left, right);
    EXPECT_EQ(left, 70);
    EXPECT_EQ(right, 170);
    // NoColumn stands for the whole width here, so the right bound is the host's client width of
    // 400.
    c.cols.GetColumnBounds(NoColumn, left, right);
    EXPECT_EQ(right, 400);
}

TEST(TreeColumns, RemovingAColumnKeepsTheRemainingOrder)
{
    Columns c({50, 50, 50}); // A, B, C
    c[2].SetPosition(0);      // [C, A, B]
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{2, 0, 1}));
    // Hot is C and pressed is A, the column about to go, so the removal has to renumber one index
    // and drop the other.
    c.cols.SetHotIndex(2);
    c.cols.SetPressedIndex(0);
    c.cols.DeleteColumn(0);
    // With A gone, B drops from index 1 to 0 and C from 2 to 1. The display order C, B therefore
    // reads 1, 0.
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{1, 0}));
    EXPECT_EQ(c[0].Position(), 1u);
    EXPECT_EQ(c[1].Position(), 0u);
    EXPECT_EQ(c.cols.HotIndex(), 1);
    EXPECT_EQ(c.cols.PressedIndex(), NoColumn);
}

TEST(TreeColumns, GrowingAppendsPositions)
{
    Columns c({50, 50});
    c[1].SetPosition(0);
    c.cols.AddColumn();
    c.cols.AddColumn();
    // The swapped pair keeps its order and each new column goes behind it, so column 3 starts
    // after three widths of 50.
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{1, 0, 2, 3}));
    EXPECT_EQ(c[3].LeftEdge(), 150);
}

TEST(TreeColumns, MainColumnAfterRemoval)
{
    // remaining is the number of columns left after the removal, not the number before it.
    struct Case { TColumnIndex main, removed; int remaining; TColumnIndex expect; };
    // A removed main column passes the role to column 0, or to NoColumn when none is left. A main
    // column above the removed one moves down by one (3 becomes 2), one below it stays, and
    // NoColumn stays NoColumn.
    const Case cases[] = {
        {2, 2, 3, 0}, {0, 0, 0, NoColumn}, {3, 1, 3, 2}, {0, 2, 2, 0}, {NoColumn, 0, 1, NoColumn},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TDataTreeColumns::MainColumnAfterRemoval(k.main, k.removed, k.remaining), k.expect)
            << k.main << " minus " << k.removed;
    // The general rule differs from the main column's in one case: an index whose own column is
    // removed becomes NoColumn instead of falling back to 0.
    EXPECT_EQ(TDataTreeColumns::AdjustIndexForRemoval(4, 1), 3);
    EXPECT_EQ(TDataTreeColumns::AdjustIndexForRemoval(1, 1), NoColumn);
    EXPECT_EQ(TDataTreeColumns::AdjustIndexForRemoval(0, 1), 0);
}

TEST(TreeColumns, MovedColumnTakesFixedFromItsNeighbour)
{
    // Column 0 is fixed and the other two are not. Column 2 moved to 0 has the fixed column on its
    // right and becomes fixed; moved to 1 it has the non-fixed column 1 there. Column 0 moved to
    // the end has no right neighbour, so the left one decides.
    struct Case { const char* what; int column; uint32_t to; bool expectFixed; };
    const Case cases[] = {
        {"into the fixed area from the right", 2, 0, true},
        {"next to a non-fixed column", 2, 1, false},
        {"fixed column moved out takes its left neighbour's flag", 0, 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Columns c({50, 50, 50});
        c.Fix(0);
        c[k.column].SetPosition(k.to);
        EXPECT_EQ(c[k.column].Position(), k.to);
        EXPECT_EQ(c[k.column].Options().contains(coFixed), k.expectFixed);
    }
}

TEST(TreeColumns, PositionBeyondTheEndGoesLast)
{
    Columns c({50, 50, 50});
    // 99 is cut to the last position, 2, and the column then starts after the two others, at 100.
    c[0].SetPosition(99);
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{1, 2, 0}));
    EXPECT_EQ(c[0].LeftEdge(), 100);
}

TEST(TreeColumns, FixedAreaPercentagesAgainstTheClientWidth)
{
    // The expected width is that of column 0. secondFixed fixes column 1 as well, so that its 50
    // px count against the same limits.
    struct Case { const char* what; int minPercent, maxPercent, asked, expect; bool secondFixed = false; };
    // Client width 500: 20 % is 100 px, 50 % is 250 px.
    const Case cases[] = {
        {"capped at the maximum percentage", 0, 20, 300, 100},
        {"raised to the minimum percentage", 50, 0, 60, 250},
        {"between the two", 10, 60, 200, 200},
        {"maximum percentage beats the column's minimum", 0, 1, 3, 5},
        // The other fixed column's 50 px already exceed the 5 px allowed.
        {"nothing left beside a fixed column over the maximum", 0, 1, 30, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Columns c({50, 50});
        // The client width and percentages are in place before SetWidth, which applies them to the
        // width asked for. With a maximum of 1 percent that is 5 px, less than the column's own
        // minimum of 10.
        c.host.clientWidth = 500;
        c.host.minPercent = k.minPercent;
        c.host.maxPercent = k.maxPercent;
        c.Fix(0);
        if (k.secondFixed)
            c.Fix(1);
        c[0].SetWidth(k.asked);
        EXPECT_EQ(c[0].Width(), k.expect);
        // The sum has to follow the clamped width, not the one asked for, and so does the next
        // column's edge below.
        EXPECT_EQ(c.cols.FixedColumnsWidth(), k.expect + (k.secondFixed ? 50 : 0));
        EXPECT_EQ(c[1].LeftEdge(), k.expect);
    }
}

TEST(TreeColumns, AssignCopiesLimitsOutsideTheTargetsOwn)
{
    // A source maximum below the target's minimum, and one below the
    // minimum a new column starts with.
    Columns source({18, 8});
    source[0].SetMinWidth(15);
    source[0].SetMaxWidth(20);
    // The minimum is lowered before the maximum. The other way round, a maximum of 8 would be
    // lifted to the starting minimum of 10.
    source[1].SetMinWidth(2);
    source[1].SetMaxWidth(8);
    Columns target({100});
    target[0].SetMinWidth(30);
    // The target's minimum is 30 and the source's maximum 20. Taking the maximum over while the
    // old minimum still held would leave 30, so the limits have to be copied as a pair.
    target[0].Assign(source[0]);
    EXPECT_EQ(target[0].MinWidth(), 15);
    EXPECT_EQ(target[0].MaxWidth(), 20);
    EXPECT_TRUE(target[0].Equals(source[0]));
    // The target has one column and the source two, so this also makes a new column that must
    // accept a maximum of 8 below its starting minimum of 10.
    target.cols.Assign(source.cols);
    EXPECT_TRUE(target.cols.Equals(source.cols));
    EXPECT_EQ(target[1].MaxWidth(), 8);
}

TEST(TreeColumns, AutoSizeColumnTakesTheRest)
{
    Columns c({50, 50, 50});
    c.host.clientWidth = 300;
    c.host.autoResize = true;
    c.host.autoSizeIndex = 1;
    // The host's fields were changed silently, so the adjustment is called by hand. The two other
    // columns take 100 of the 300, which leaves 200.
    c.cols.AdjustAutoSizeColumn(NoColumn, false);
    EXPECT_EQ(c[1].Width(), 200);
    EXPECT_EQ(c[2].LeftEdge(), 250);
    // Widening another column takes the width from the auto-size column.
    c[0].SetWidth(100);
    // 300 less 100 and 50 leaves 150, so the total still fills the client width.
    EXPECT_EQ(c[1].Width(), 150);
    // Its own width cannot be set from outside.
    c[1].SetWidth(20);
    EXPECT_EQ(c[1].Width(), 150);
    // Out of range: the last column; the minimum wins over the maximum room.
    c.host.autoSizeIndex = 7;
    // The first two columns hold 250 of the 300, which would leave 50 for the last. Its minimum of
    // 400 is kept all the same, and the columns reach past the client width.
    c[2].SetMinWidth(400);
    c.cols.AdjustAutoSizeColumn(NoColumn, true);
    EXPECT_EQ(c[2].Width(), 400);
}

TEST(TreeColumns, PositionsSetDuringAnUpdateAreCheckedOnRebuild)
{
    // positions is indexed by column and expect by position. Positions 2, 0, 1 put column 1 first,
    // column 2 next and column 0 last, hence 1, 2, 0.
    struct Case { const char* what; std::vector<uint32_t> positions; std::vector<TColumnIndex> expect; };
    const Case cases[] = {
        {"a permutation is kept", {2, 0, 1}, {1, 2, 0}},
        {"a repeated position falls back to index order", {1, 1, 0}, {0, 1, 2}},
        {"a position out of range falls back to index order", {0, 1, 7}, {0, 1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Columns c({10, 20, 30});
        // Inside an update a position is just stored, so the columns may pass through clashing
        // values. The set is judged as a whole at EndUpdate.
        c.cols.BeginUpdate();
        for (int i = 0; i < 3; ++i)
            c[i].SetPosition(k.positions[size_t(i)]);
        c.cols.EndUpdate();
        EXPECT_EQ(c.cols.PositionArray(), k.expect);
        // After a fallback the columns' own positions must be rewritten too, or they would
        // disagree with the array.
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(c[k.expect[size_t(p)]].Position(), uint32_t(p));
    }
}

TEST(TreeColumns, AColumnDeletedDuringAnUpdateKeepsTheOthersInTheirOrder)
{
    // Shown order C A B; A goes inside an update, leaving B (now 0) and C (now 1).
    for (const bool hideB : {false, true}) {
        SCOPED_TRACE(hideB ? "B hidden" : "B shown");
        Columns c({10, 20, 30});
        c[2].SetPosition(0);
        ASSERT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{2, 0, 1}));
        // Hiding B must not change its place in the order, so the same expectations hold in both
        // runs.
        if (hideB)
            c.Hide(1);
        c.cols.BeginUpdate();
        c.cols.DeleteColumn(0);
        // Asked while the update is still open: neighbours must already follow the order C, B
        // under the new indexes, without waiting for EndUpdate.
        ASSERT_EQ(c.cols.PreviousColumn(0), 1);
        ASSERT_EQ(c.cols.NextColumn(1), 0);
        // Both searches start from B, which works even when B itself is hidden: C is visible
        // before it and nothing follows.
        EXPECT_EQ(c.cols.PreviousVisibleColumn(0), 1);
        EXPECT_EQ(c.cols.NextVisibleColumn(0), InvalidColumn);
        c.cols.EndUpdate();
        EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{1, 0}));
        EXPECT_EQ(c[1].Position(), 0u);
        EXPECT_EQ(c[0].Position(), 1u);
    }
}

TEST(TreeColumns, LoadingDefersPositionsUntilLoaded)
{
    Columns c({10, 20});
    c.host.loading = true;
    // The stored positions pass through a duplicate here, since both columns hold 1 until the next
    // line. The array keeps its old order meanwhile.
    c[0].SetPosition(1);
    c[1].SetPosition(0);
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{0, 1}));
    // The host must stop reporting that it loads before Loaded is called, which then applies the
    // stored positions.
    c.host.loading = false;
    c.cols.Loaded();
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{1, 0}));
    // Column 0 now comes second, behind column 1 with its width of 20.
    EXPECT_EQ(c[0].LeftEdge(), 20);
}

TEST(TreeColumns, HorizontalScrollStepIsTheRoundedMeanWidth)
{
    // Fixed columns stay out of the mean: with 200 fixed, 40 and 60 give 50. When no other column
    // is left, the host's indent of 18 is the step.
    struct Case { std::vector<int> widths; bool fixFirst; int expect; };
    const Case cases[] = {
        {{50, 51}, false, 50}, // 50.5 rounds to even
        {{51, 52}, false, 52}, // 51.5 rounds to even
        {{200, 40, 60}, true, 50},
        {{200}, true, 18}, // no scrolling column: the indent
    };
    for (const Case& k : cases) {
        Columns c(k.widths);
        if (k.fixFirst)
            c.Fix(0);
        EXPECT_EQ(c.cols.HorizontalScrollStep(), k.expect);
    }
}

TEST(TreeColumns, ResetPositionsAndVisibilityEvents)
{
    Columns c({10, 20, 30});
    // Passing true lays the columns out in reverse index order, so column 0 starts after 30 and
    // 20, at 50.
    c.cols.ResetPositions(true);
    EXPECT_EQ(c.cols.PositionArray(), (std::vector<TColumnIndex>{2, 1, 0}));
    EXPECT_EQ(c[0].LeftEdge(), 50);
    c.Hide(1);
    // A single event shows that neither adding the columns nor resetting their positions is
    // reported as a visibility change.
    ASSERT_EQ(c.host.visibility.size(), 1u);
    EXPECT_EQ(c.host.visibility[0], std::make_pair(TColumnIndex(1), false));
    // The hidden column gives up its 20 px, and column 0 moves from 50 to 30.
    EXPECT_EQ(c[0].LeftEdge(), 30);
}

TEST(TreeColumns, DisplayNameFallsBackForWideCharacters)
{
    Columns c({50, 50});
    c[0].SetText(QStringLiteral("Größe"));
    c[1].SetText(QStringLiteral("名前"));
    EXPECT_EQ(c[0].GetDisplayName(), QStringLiteral("Größe"));
    // The fallback name is built from the column's index, so the second column is called Column 1.
    EXPECT_EQ(c[1].GetDisplayName(), QStringLiteral("Column 1"));
}

} // namespace

TEST(TreeColumns, ParentColourColumnsTakeTheTreesColour)
{
    FakeHost host;
    // Set before the first column is added, because a new column takes the tree's colour at once.
    host.treeColor = 0x00C000;
    TDataTreeColumns cols{host};
    TDataTreeColumn& following = cols.AddColumn();
    EXPECT_EQ(following.Color(), 0x00C000u) << "a new column follows the tree";
    TDataTreeColumn& own = cols.AddColumn();
    // Giving a column a colour of its own also takes coParentColor away, otherwise the tree's
    // colour would win again.
    own.SetColor(0x0000FF);
    EXPECT_FALSE(own.Options().contains(coParentColor));
    // The tree's colour changes while the column is on its own. Setting the option again has to
    // fetch the current colour, not the one from when the column was made.
    host.treeColor = 0x123456;
    own.SetOptions(own.Options() + TDTColumnOptions{coParentColor});
    EXPECT_EQ(own.Color(), 0x123456u) << "following again takes the tree's colour";
    EXPECT_TRUE(own.Options().contains(coParentColor));
}

namespace {
// Empty when the collection is whole, else what is wrong.
std::string Check(TDataStringTree& tree)
{
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();
    const int n = columns.Count();
    const auto& order = columns.PositionArray();
    if (int(order.size()) != n)
        return "order size";
    // Marks the indexes already met. With n entries, each in range and none repeated, the order
    // must be a permutation.
    std::vector<bool> seen(size_t(n), false);
    int left = 0;
    for (int p = 0; p < n; ++p) {
        const TColumnIndex i = order[size_t(p)];
        if (i < 0 || i >= n || seen[size_t(i)])
            return "not a permutation";
        seen[size_t(i)] = true;
        const TDataTreeColumn& c = columns[i];
        if (int(c.Position()) != p)
            return "position " + std::to_string(i);
        // Hidden columns are held to this as well: their edge is the running sum at their place,
        // although their width is not added to it.
        if (c.LeftEdge() != left)
            return "left edge " + std::to_string(i) + ": " + std::to_string(c.LeftEdge()) + " vs "
                + std::to_string(left);
        if (c.Visible())
            left += c.Width();
        if (c.Width() < c.MinWidth() || c.Width() > c.MaxWidth())
            return "width limits " + std::to_string(c.Width());
    }
    if (columns.GetTotalWidth() != left)
        return "total width " + std::to_string(columns.GetTotalWidth()) + " vs " + std::to_string(left);
    const TColumnIndex main = header.MainColumn();
    // The conditional splits two rules: without columns the main index must be NoColumn, with
    // columns it must be a real index.
    if (n == 0 ? main != NoColumn : (main < 0 || main >= n))
        return "main " + std::to_string(main);
    if (header.SortColumn() < NoColumn || header.SortColumn() >= n)
        return "sort " + std::to_string(header.SortColumn());
    // Just the upper bound is tested, so a negative value, meaning no focused column, passes.
    if (tree.FocusedColumn() >= n)
        return "focused column " + std::to_string(tree.FocusedColumn());
    return {};
}

// Returns the changed copy, which lets the random test below build the new option set within the
// SetOptions call.
template <typename Set, typename Flag>
Set Toggled(Set set, Flag flag, bool on)
{
    if (on)
        set += flag;
    else
        set -= flag;
    return set;
}
} // namespace

TEST(TreeColumns, RandomOperationsKeepOrderEdgesLimitsAndIndexes)
{
    // Forty runs of 300 steps, each repeatable from its seed alone.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator rng(seed);
        TDataStringTree tree;
        tree.resize(300, 200);
        tree.SetRootNodeCount(5);
        TDTHeader& header = tree.Header();
        TDataTreeColumns& columns = header.Columns();
        header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
        if (seed % 2)
            tree.show();
        std::string log;
        for (int step = 0; step < 300; ++step) {
            const int n = columns.Count();
            const int op = int(rng.bounded(13));
            const int a = n > 0 ? int(rng.bounded(n)) : 0;
            // Logs the operation and the column, for example 6:2 for a new width on column 2. The
            // other random arguments are not logged and come back by running the seed again.
            log += std::to_string(op) + ":" + std::to_string(a) + " ";
            switch (op) {
            case 0:
            case 1:
                columns.AddColumn().SetWidth(int(rng.bounded(200)) - 20);
                break;
            case 2:
                if (n)
                    columns.DeleteColumn(a);
                break;
            case 3:
                if (n)
                    columns[a].SetPosition(rng.bounded(n + 2));
                break;
            case 4:
            case 5:
                // Operation 4 switches visibility and 5 the fixed flag. The new state is drawn at
                // random, so it may equal the old one, and setting it again must do no harm.
                if (n)
                    columns[a].SetOptions(Toggled(columns[a].Options(), op == 4 ? coVisible : coFixed, rng.bounded(2)));
                break;
            case 6:
                if (n)
                    columns[a].SetWidth(int(rng.bounded(400)) - 50);
                break;
            case 7:
                // Minimums from -10 to 109 include negative ones, which have to become 0, and ones
                // above the current width, which have to widen the column.
                if (n)
                    columns[a].SetMinWidth(int(rng.bounded(120)) - 10);
                break;
            case 8:
                if (n)
                    columns[a].SetMaxWidth(int(rng.bounded(300)));
                break;
            case 9:
                header.SetOptions(Toggled(header.Options(), hoAutoResize, rng.bounded(2)));
                header.SetAutoSizeIndex(int(rng.bounded(n + 2)) - 1);
                break;
            case 10:
                header.SetMainColumn(int(rng.bounded(n + 2)) - 1);
                header.SetSortColumn(int(rng.bounded(n + 3)) - 2);
                break;
            case 11:
                if (rng.bounded(8) == 0)
                    columns.Clear();
                else if (n)
                    tree.SetFocusedColumn(a);
                break;
            case 12: {
                // Without auto-size (which follows each tree's own width) the
                // record brings every column back as it was.
                if (header.Options().contains(hoAutoResize))
                    break;
                QByteArray record;
                header.SaveToStream(record);
                TDataStringTree copy;
                // The copy gets the same size as the original before loading, so a difference
                // found below comes from the record and not from the room available.
                copy.resize(tree.size());
                copy.Header().LoadFromStream(record);
                ASSERT_TRUE(copy.Header().Columns().Equals(columns))
                    << "seed " << seed << " step " << step << "\n" << log;
                ASSERT_EQ(copy.Header().MainColumn(), header.MainColumn());
                ASSERT_EQ(copy.Header().SortColumn(), header.SortColumn());
                ASSERT_EQ(Check(copy), "");
                break;
            }
            }
            if (seed % 2 && step % 10 == 0) {
                tree.resize(int(rng.bounded(400)) + 50, 200);
                QApplication::processEvents();
                (void)tree.grab();
            }
            // Checked after each operation, so the last entry of the log is the one that broke the
            // state.
            const std::string fault = Check(tree);
            ASSERT_TRUE(fault.empty()) << "seed " << seed << " step " << step << ": " << fault << "\n" << log;
        }
    }
}

namespace {
// A shown tree without frame whose columns all spring with the window.
struct SpringTree {
    TDataStringTree tree;
    // Refers into the tree above, so the tree must be declared, and thus built, first.
    TDataTreeColumns& columns = tree.Header().Columns();

    SpringTree(int count, int width, TScrollStyle scrollBars = ssNone)
    {
        // A frame or a scroll bar would take pixels from the rows' area. Without them the room for
        // the columns is exactly the window's width.
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(scrollBars);
        tree.resize(400, 200);
        for (int i = 0; i < count; ++i) {
            TDataTreeColumn& c = columns.AddColumn();
            c.SetWidth(width);
            c.SetOptions(c.Options() + TDTColumnOptions{coAutoSpring});
        }
        TDTHeader& header = tree.Header();
        // Springing is switched on after the size and the widths are set, so the columns start at
        // the given width and 400 is the size later growth is measured from.
        header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoAutoSpring});
        tree.show();
        // Lets the events from showing the tree run before a test resizes it or reads widths.
        QApplication::processEvents();
    }
    void Resize(int width, int height = 200)
    {
        tree.resize(width, height);
        // Handles each resize before the next one, so a loop of one-pixel steps really reaches the
        // columns as single steps.
        QApplication::processEvents();
    }
    std::vector<int> Widths() const
    {
        std::vector<int> widths;
        for (int i = 0; i < columns.Count(); ++i)
            widths.push_back(columns[i].Width());
        return widths;
    }
};
} // namespace

TEST(TreeColumns, SpringsGrowAlikeWhetherTheWindowGrowsAtOnceOrPixelByPixel)
{
    // Shares such as a third or a sixth of a pixel add up a hair short of one.
    for (int count : {3, 6, 7}) {
        SCOPED_TRACE(count);
        SpringTree stepwise(count, 40);
        // With three columns each step is worth a third of a pixel per column, so the fractions
        // must be carried from one resize to the next or no column would ever grow.
        for (int width = 401; width <= 460; ++width)
            stepwise.Resize(width);
        SpringTree atOnce(count, 40);
        atOnce.Resize(460);
        EXPECT_EQ(stepwise.Widths(), atOnce.Widths());
        // Whole pixels per column: 60 extra give 20 each for three columns and 10 each for six.
        // For seven the division gives 8, and the 4 px left over are not handed out.
        EXPECT_EQ(stepwise.Widths(), std::vector<int>(size_t(count), 40 + 60 / count));
        // And back down.
        for (int width = 459; width >= 400; --width)
            stepwise.Resize(width);
        atOnce.Resize(400);
        // On the way back the two trees are compared with each other, not with the starting width.
        EXPECT_EQ(stepwise.Widths(), atOnce.Widths());
    }
}

TEST(TreeColumns, ATreeFoldedToNoRowsHeightKeepsItsSprings)
{
    // A pane folded away (a splitter, a layout squeezing it) leaves no room
    // for rows: the springs then stay as they are, and the tree unfolded to
    // its old size has its old columns. Shrunk past their minimum and grown
    // back, they would come back wider.
    SpringTree t(3, 100);
    // With a minimum of 80, losing 300 px of window would take 100 from each column but stop at
    // 80. Growing back by 300 would then end at 180 instead of 100.
    for (int i = 0; i < 3; ++i)
        t.columns[i].SetMinWidth(80);
    const std::vector<int> before = t.Widths();
    // A window exactly as high as the header leaves the rows no height, and the assertion below
    // makes sure that this state was really reached.
    t.Resize(100, t.tree.Header().Height());
    ASSERT_EQ(t.tree.viewport()->height(), 0);
    t.Resize(400);
    EXPECT_EQ(t.Widths(), before);
    // A height of its own again, the tree's springs follow the width as before.
    t.Resize(430);
    // The 30 px gained since 400 are shared by three columns, 10 each. The width changes made
    // while folded must not be counted in.
    EXPECT_EQ(t.Widths(), std::vector<int>(3, 110));
}

TEST(TreeColumns, SpringNeverShrinksBelowItsMinimum)
{
    // The header's height follows the window here, so a resize also repairs
    // the fixed area, which resizes the rows' area once more from inside.
    for (int rows : {5, 50}) {
        SCOPED_TRACE(rows);
        SpringTree t(1, 100, ssBoth);
        // Ties the header's height to the window's, so changing the height sets off the nested
        // resize described above.
        t.tree.Header().FixedAreaConstraints().SetConstraint(TDTFixedAreaConstraints::MaxHeightPercent, 10);
        t.tree.SetRootNodeCount(uint32_t(rows));
        int narrowest = t.columns[0].Width();
        // Records the width at each resize report, so a dip below the minimum is caught even if a
        // later step in the same resize repairs it before the loop looks.
        t.tree.OnColumnResize = [&](TDTHeader*, TColumnIndex) { narrowest = std::min(narrowest, t.columns[0].Width()); };
        // The sizes jump between narrow and wide, low and high, so that shrinking, growing and
        // changes of height follow each other in one run.
        for (QSize size : {QSize(120, 60), QSize(400, 400), QSize(60, 200), QSize(500, 40), QSize(90, 90)}) {
            t.tree.resize(size);
            QApplication::processEvents();
            EXPECT_GE(t.columns[0].Width(), t.columns[0].MinWidth()) << size.width() << "x" << size.height();
        }
        // Checks the widths seen on the way, where the test in the loop sees just the settled
        // ones.
        EXPECT_GE(narrowest, t.columns[0].MinWidth());
    }
}
