// The column collection through a stand-in grid's report log: both orders,
// layout, auto-size, width clamping, moves, sorting, the search column,
// fonts, Assign and bad indices.
#include "ColumnTestSupport.h"

#include "grid/GxColumnClasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using gridtest::StandInGrid;

namespace {

// Changes columns in small grids and compares the outcome with worked values: the layout fields on
// the columns, the creation and display orders, and the exact lines in the grid's log. The helper
// here returns raw pointers in creation order while the collection owns the columns, so a pointer
// is good only while its column stays in a living grid. It empties the log last, so comparisons
// start after the reports of adding and sizing. Where later setup would report too, a test clears
// the log again.
std::vector<TGxTextColumn*> addTextColumns(StandInGrid& g, int n, int width = 80)
{
    std::vector<TGxTextColumn*> out;
    for (int i = 0; i < n; ++i) {
        auto* c = g.Columns.Add(std::make_unique<TGxTextColumn>());
        c->SetWidth(width);
        out.push_back(c);
    }
    g.Log.clear();
    return out;
}

} // namespace

// Each add places only the new column; after any mix of adds with width,
// visibility, indicator, fixed-count, order and membership changes, every
// column stands where a walk of the display order puts it, and the total and
// fixed widths are the sums of the visible widths.
TEST(GxColumns, ColumnsAddedOneByOneStandWhereTheWholeLayoutPutsThem)
{
    StandInGrid g;
    std::vector<TGxCustomColumn*> added;
    const auto add = [&](int width, bool visible) {
        auto column = std::make_unique<TGxTextColumn>();
        // Visibility is set before the add, so a hidden column is already hidden when it is
        // placed; the width follows afterwards and goes through the layout of a column that is in
        // the collection.
        column->SetVisible(visible);
        auto* c = g.Columns.Add(std::move(column));
        c->SetWidth(width);
        added.push_back(c);
    };
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        // Recomputes the layout from nothing but the display order and the widths. The body starts
        // at 12 with the indicator shown and at 0 without it.
        int x = g.Indicator ? 12 : 0, visible = 0, total = 0, fixed = 0;
        for (int p = 0; p < g.Columns.GetCount(); ++p) {
            TGxCustomColumn* c = g.Columns.GetPositionItem(p);
            if (!c->Visible()) {
                EXPECT_EQ(c->VisibleIndex, -1) << p;
                continue;
            }
            EXPECT_EQ(c->Left, x) << p;
            EXPECT_EQ(c->VisibleIndex, visible++) << p;
            x += c->Width();
            total += c->Width();
            // The fixed count is compared with display positions, hidden columns included, but a
            // hidden column adds no width because the loop has already skipped it.
            if (p < g.Columns.FixedCount())
                fixed += c->Width();
        }
        EXPECT_EQ(g.Columns.GetTotalWidth(), total);
        EXPECT_EQ(g.Columns.FixedWidth, fixed);
    };
    for (int i = 0; i < 5; ++i)
        add(30 + i, i != 2);
    // Widths 30, 31, 33 and 34 are visible, so the left edges are 0, 30, 61 and 94 and the total
    // is 128; the hidden 32 adds nothing.
    check("plain adds, one hidden");
    // Seven is more than the five columns present, so that the next two adds, at positions 5 and
    // 6, fall below the count and the third, at 7, does not.
    g.Columns.SetFixedCount(7);
    add(40, true);
    add(41, false);
    add(42, true);
    check("adds inside the fixed columns");
    added[0]->SetWidth(90);
    add(43, true);
    check("a width changed before an add");
    // A plain field assignment tells the collection nothing, so the next add has to find out by
    // itself that every left edge moves by 12.
    g.Indicator = true;
    add(44, true);
    check("the indicator shown before an add");
    added[1]->SetVisible(false);
    added[2]->SetVisible(true);
    add(45, true);
    check("visibility changed before an add");
    g.Columns.Move(0, 6);
    add(46, true);
    check("a move before an add");
    // The first column must be held in a variable: after the next line the second column stands in
    // both entries and the first in neither.
    TGxCustomColumn* first = g.Columns.GetPositionItem(0);
    g.Columns.SetPositionItem(0, g.Columns.GetPositionItem(1));
    g.Columns.SetPositionItem(1, first);
    add(47, true);
    check("display entries swapped before an add");
    g.Columns.Delete(3);
    add(48, true);
    check("a delete before an add");
    g.Columns.BeginLoad();
    add(49, true);
    // Changes an older column inside the load, so the layout after it must cover more than the
    // column added there.
    added[4]->SetWidth(70);
    g.Columns.EndLoad();
    add(50, true);
    check("a load before an add");
    // The indicator is still on, so the two columns added next are expected at 12 and 12 + 51 =
    // 63. The older pointers in added are not used again.
    g.Columns.Clear();
    add(51, true);
    add(52, true);
    check("a clear before adds");
}

TEST(GxColumns, BothOrdersAndPositionsFollowMovesAndHiddenColumns)
{
    StandInGrid g;
    g.Indicator = true;
    auto c = addTextColumns(g, 4, 50);
    c[1]->SetVisible(false);
    g.Log.clear();

    // Display position 3 goes to 1: positions renumbered, reported once with 3.
    g.Columns.Move(3, 1);
    // The value is the old display position, 3, and the leading 3 is the creation index of the
    // moved column.
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 3 2 3"}));
    EXPECT_EQ(g.Columns.GetPositionItem(1), c[3]);
    EXPECT_EQ(g.Columns.GetItem(3), c[3]) << "creation order never moves";
    EXPECT_EQ(c[0]->Position(), 0);
    EXPECT_EQ(c[3]->Position(), 1);
    EXPECT_EQ(c[1]->Position(), 2);
    EXPECT_EQ(c[2]->Position(), 3);

    // Body starts after the 12-px indicator; the hidden column takes no room.
    EXPECT_EQ(c[0]->Left, 12);
    EXPECT_EQ(c[3]->Left, 62);
    EXPECT_EQ(c[1]->VisibleIndex, -1);
    // Two visible columns of 50 stand before this one: 12 + 2 * 50 = 112. The hidden column at
    // position 2 takes a position but no width and no visible index.
    EXPECT_EQ(c[2]->Left, 112);
    EXPECT_EQ(c[2]->VisibleIndex, 2);
    EXPECT_EQ(g.Columns.GetTotalWidth(), 150);
    EXPECT_EQ(g.Columns.GetVisibleCount(), 3);

    // SetPosition moves and reports a second time with -1.
    g.Log.clear();
    // The display order goes from c[0], c[3], c[1], c[2] to c[3], c[1], c[0], c[2].
    c[0]->SetPosition(2);
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 0 2 0", "change 0 2 -1"}));
    EXPECT_EQ(g.Columns.GetPositionItem(2), c[0]);

    // Navigation skips hidden and disabled columns.
    c[2]->Enabled = false;
    EXPECT_EQ(g.Columns.GetFirstColumn(), c[3]);
    EXPECT_EQ(g.Columns.GetLastColumn(), c[0]);
    EXPECT_EQ(c[3]->GetNextColumn(), c[0]);
    EXPECT_EQ(c[3]->GetPreviousColumn(), c[3]) << "no neighbour gives the column itself";
    EXPECT_EQ(c[3]->GetVisiblePlace(), 1);
    EXPECT_EQ(c[0]->GetVisiblePlace(), 2);
    // The visible place counts from 1 and passes over hidden columns only, so the disabled column
    // still has place 3.
    EXPECT_EQ(c[2]->GetVisiblePlace(), 3);

    // Fixed columns do not scroll.
    g.HorzPosition = 30;
    g.Fixed = 1;
    g.Columns.SetFixedCount(1);
    EXPECT_EQ(g.Columns.FixedWidth, 50);
    EXPECT_EQ(c[3]->GetDrawLeft(), 12);
    // c[0] is drawn at its left edge less the scroll position, 62 - 30 = 32, while the fixed c[3]
    // stays at 12.
    EXPECT_EQ(c[0]->GetDrawLeft(), 62 - 30);
}

TEST(GxColumns, AutoSizeSharesTheFreeWidthWithTheRoundingCarry)
{
    StandInGrid g;
    g.AreaWidth = 100;
    g.Columns.BeginLoad();
    auto c = addTextColumns(g, 3, 50);
    for (auto* col : c)
        col->SetOptions(col->Options() | coAutoSize);
    // No explicit auto-size call is made here, so the shared widths must be in place once the load
    // ends.
    g.Columns.EndLoad();
    // Each share is 100 / 3 = 33.33. The fraction left over is carried on, 0.33 and then 0.67,
    // until the last column takes the whole pixel, so the widths add up to exactly 100.
    EXPECT_EQ(c[0]->Width(), 33);
    EXPECT_EQ(c[1]->Width(), 33);
    EXPECT_EQ(c[2]->Width(), 34);

    // A fixed-width column after them takes its width off the free room.
    auto* fixed = g.Columns.Add(std::make_unique<TGxTextColumn>());
    fixed->SetWidth(40);
    g.Columns.AutoSizeColumns(nullptr, false);
    // The free room is 100 - 40 = 60. Only the sum is checked, so the split among the three
    // columns is left open.
    EXPECT_EQ(c[0]->Width() + c[1]->Width() + c[2]->Width(), 60);

    // Nothing with no rows or with the horizontal bar shown.
    for (bool rows : {false, true}) {
        g.Rows = rows;
        g.HorzBar = rows;
        g.AreaWidth = 300;
        g.Columns.AutoSizeColumns(nullptr, false);
        EXPECT_EQ(c[0]->Width() + c[1]->Width() + c[2]->Width(), 60);
    }
}

TEST(GxColumns, WidthClampsToMinWidthAndReportsTheAppliedDelta)
{
    StandInGrid g;
    auto c = addTextColumns(g, 2);
    c[0]->SetWidth(3);
    EXPECT_EQ(c[0]->Width(), 8);
    // The delta is the one applied after clamping, 8 - 80 = -72, and not the requested 3 - 80 =
    // -77. The neighbour's left edge follows the clamped width.
    EXPECT_EQ(g.Log.front(), "change 0 10 -72");
    EXPECT_EQ(c[1]->Left, 8);
    g.Log.clear();
    c[0]->SetWidth(8);
    EXPECT_EQ(g.Log.front(), "change 0 10 0") << "reported even when nothing changed";
}

TEST(GxColumns, OneSortedColumnAtATimeAndNoSortKindsRefuse)
{
    StandInGrid g;
    auto c = addTextColumns(g, 2);
    auto* tree = g.Columns.Add(std::make_unique<TGxTreeColumn>());
    g.Log.clear();

    c[0]->SetSorted(true);
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 0 5 -1"}));
    g.Log.clear();
    c[1]->SetSorted(true);
    // The column that loses the sort reports first, with kind 9, and then the new one reports kind
    // 5. Sorting the same column again gives the same pair for that one column.
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 0 9 -1", "change 1 5 -1"}));
    EXPECT_FALSE(c[0]->Sorted());
    g.Log.clear();
    c[1]->SetSorted(true);  // again: sorts again
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 1 9 -1", "change 1 5 -1"}));

    g.Log.clear();
    // The refusal has to come before the current sort is dropped: c[1] stays sorted and nothing is
    // logged.
    tree->SetSorted(true);
    EXPECT_FALSE(tree->Sorted());
    EXPECT_TRUE(c[1]->Sorted());
    EXPECT_TRUE(g.Log.empty());

    g.Log.clear();
    c[1]->SetSortKind(skDescending);
    c[1]->SetSortType(stNumeric);
    // Sort kind and sort type share report kind 6, one line for each setter.
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 1 6 -1", "change 1 6 -1"}));
}

TEST(GxColumns, SearchColumnIsExclusiveAndClearsOthersSilently)
{
    StandInGrid g;
    auto c = addTextColumns(g, 3);
    c[0]->SetOptions(c[0]->Options() | coSearchColumn);
    g.Log.clear();
    c[2]->SetOptions(c[2]->Options() | coSearchColumn);
    EXPECT_FALSE(c[0]->Options() & coSearchColumn);
    EXPECT_TRUE(c[2]->Options() & coSearchColumn);
    for (const std::string& line : g.Log)
        EXPECT_EQ(line.rfind("change 0", 0), std::string::npos) << line;
}

TEST(GxColumns, GridFontReachesParentFontColumnsOnly)
{
    StandInGrid g;
    auto c = addTextColumns(g, 2);
    QFont own("DejaVu Sans", 14);
    // Giving a column a font of its own switches ParentFont off, which later keeps the grid's font
    // away from it.
    c[1]->SetFont(own);
    EXPECT_FALSE(c[1]->ParentFont());

    QFont gridFont("DejaVu Serif", 11);
    g.Columns.GridFontChanged(gridFont, 0x112233);
    EXPECT_EQ(c[0]->Font(), gridFont);
    EXPECT_EQ(c[0]->FontColor(), 0x112233);
    EXPECT_TRUE(c[0]->ParentFont());
    EXPECT_EQ(c[1]->Font(), own);
    EXPECT_EQ(c[0]->Header().Font(), gridFont);

    // ParentFont back on takes the grid's font and stays on.
    g.Font = gridFont;
    c[1]->SetParentFont(true);
    EXPECT_EQ(c[1]->Font(), gridFont);
    EXPECT_TRUE(c[1]->ParentFont());

    // A header font change reports only while ParentFont is off.
    g.Log.clear();
    c[0]->Header().SetFont(own);
    EXPECT_TRUE(g.Log.empty());
    c[0]->Header().SetParentFont(false);
    // Cleared again so that anything logged by switching ParentFont off stays out of the
    // comparison below.
    g.Log.clear();
    c[0]->Header().SetFont(gridFont);
    EXPECT_EQ(g.Log, std::vector<std::string>({"change 0 7 -1"}));
}

TEST(GxColumns, AssignCopiesTheSpecifiedSubsetsOfColumnsAndParts)
{
    StandInGrid g;
    auto c = addTextColumns(g, 2);
    TGxTextColumn& src = *c[0];
    src.SetAlignment(taCenter);
    src.SetColor(0x00FF00);
    src.SetDefaultValue("d");
    src.SetInputValue("in");
    src.SetWidth(120);
    src.SetWrapKind(wkWordWrap);
    src.SetCursor(5);
    src.Enabled = false;           // not copied
    src.MinWidth = 20;             // not copied
    src.SetTextBefore("[");
    src.SetPasswordChar(u'*');
    src.Header().SetCaption("Name");
    src.Header().SetHint("hint");
    src.Header().SetMultiLine(true);
    src.Footer().SetCaption("foot");  // not copied
    src.Footer().SetColor(clRed);     // not copied
    src.Footer().SetTextBefore("<");
    src.Footer().SetTextAfter(">");
    src.Footer().SetFormulaKind(fkSum);
    src.SlideBounds().SetLeft(33);

    TGxTextColumn& dst = *c[1];
    dst.Assign(src);
    EXPECT_EQ(dst.Alignment(), taCenter);
    EXPECT_EQ(dst.Color(), 0x00FF00);
    EXPECT_EQ(dst.DefaultValue(), "d");
    EXPECT_EQ(dst.InputValue(), "in");
    EXPECT_EQ(dst.Width(), 120);
    EXPECT_EQ(dst.WrapKind(), wkWordWrap);
    EXPECT_EQ(dst.Cursor(), 5);
    EXPECT_TRUE(dst.Enabled);
    // The target keeps its own minimum of 8, not the source's 20.
    EXPECT_EQ(dst.MinWidth, 8);
    EXPECT_EQ(dst.TextBefore(), "[");
    EXPECT_EQ(dst.PasswordChar(), u'*');
    EXPECT_EQ(dst.Header().Caption(), "Name");
    EXPECT_EQ(dst.Header().Hint(), "hint");
    EXPECT_TRUE(dst.Header().MultiLine());
    EXPECT_EQ(dst.Footer().Caption(), "");
    EXPECT_EQ(dst.Footer().Color(), clWindow);
    EXPECT_EQ(dst.Footer().TextBefore(), "<");
    EXPECT_EQ(dst.Footer().TextAfter(), ">");
    EXPECT_EQ(dst.Footer().FormulaKind(), fkSum);
    EXPECT_EQ(dst.SlideBounds().Left(), 33);

    // Kinds: a progress column keeps its bounds; numeric columns copy theirs.
    TGxProgressColumn p1, p2;
    p1.SetMax(50);
    p1.SetShowText(true);
    p1.SetLowValueBound(10);
    p1.SetHighValueBound(40);
    p1.SetPrecision(2);
    p2.SetLowValueBound(1);
    p2.Assign(p1);
    EXPECT_EQ(p2.Max(), 50);
    EXPECT_TRUE(p2.ShowText());
    // The target's own bound of 1 survives instead of the source's 10; the high bound and the
    // precision likewise keep their initial 0.
    EXPECT_EQ(p2.LowValueBound(), 1);
    EXPECT_EQ(p2.HighValueBound(), 0);
    EXPECT_EQ(p2.Precision(), 0);

    TGxNumberColumn n1, n2;
    n1.SetFormatMask("0.0");
    n1.SetHideWhenEmpty(true);
    n1.Increment = 5;
    n1.Precision = 3;
    n1.EditOptions = eoAllowSigns;
    n2.Assign(n1);
    EXPECT_EQ(n2.FormatMask(), "0.0");
    EXPECT_TRUE(n2.HideWhenEmpty());
    EXPECT_EQ(n2.Increment, 5);
    // Mask, HideWhenEmpty and Increment are copied, while Precision and EditOptions keep the
    // target's initial values.
    EXPECT_EQ(n2.Precision, 0);
    EXPECT_EQ(n2.EditOptions, eoAllowFloat);
}

TEST(GxColumns, BadIndicesRaiseAndChangeNothing)
{
    StandInGrid g;
    auto c = addTextColumns(g, 2);
    EXPECT_THROW(g.Columns.GetItem(2), std::out_of_range);
    EXPECT_THROW(g.Columns.GetItem(-1), std::out_of_range);
    EXPECT_THROW(g.Columns.GetPositionItem(5), std::out_of_range);
    EXPECT_THROW(g.Columns.SetPositionItem(-1, c[0]), std::out_of_range);
    // The source position is valid and only the target is not, so both must be checked before any
    // entry shifts; the order is compared next.
    EXPECT_THROW(g.Columns.Move(0, 7), std::out_of_range);
    EXPECT_EQ(g.Columns.GetPositionItem(0), c[0]);
    EXPECT_EQ(g.Columns.GetPositionItem(1), c[1]);
    EXPECT_FALSE(g.Columns.IsValidIndex(2));
    EXPECT_TRUE(g.Columns.IsValidIndex(1));
    EXPECT_TRUE(g.Log.empty());
}

TEST(GxColumns, LoadingStoresValuesAndOrdersByPositionAtTheEnd)
{
    StandInGrid g;
    g.Columns.BeginLoad();
    auto* a = g.Columns.Add(std::make_unique<TGxTextColumn>());
    auto* b = g.Columns.Add(std::make_unique<TGxTextColumn>());
    a->SetPosition(1);
    b->SetPosition(0);
    a->SetWidth(30);
    g.Columns.EndLoad();
    EXPECT_EQ(g.Columns.GetPositionItem(0), b);
    // b comes first with its untouched default width of 80, so a starts at 80; a's own width of 30
    // plays no part.
    EXPECT_EQ(a->Left, 80);

    // Positions that are no permutation keep creation order.
    StandInGrid h;
    h.Columns.BeginLoad();
    auto* x = h.Columns.Add(std::make_unique<TGxTextColumn>());
    auto* y = h.Columns.Add(std::make_unique<TGxTextColumn>());
    // Two fives are both a duplicate and out of range for two columns. The fallback also rewrites
    // the stored positions, so y ends at 1.
    x->SetPosition(5);
    y->SetPosition(5);
    h.Columns.EndLoad();
    EXPECT_EQ(h.Columns.GetPositionItem(0), x);
    EXPECT_EQ(y->Position(), 1);
}

TEST(GxColumns, StructureChangesReachTheHooks)
{
    StandInGrid g;
    auto c = addTextColumns(g, 3);
    g.Columns.Delete(1);
    // The structure hook runs before the columns hook, so the cell store has heard of the removal
    // by the time the second report arrives.
    EXPECT_EQ(g.Log, std::vector<std::string>({"structure 1 1", "columns 1 1"}));
    EXPECT_EQ(g.Columns.GetCount(), 2);
    EXPECT_EQ(c[2]->Position(), 1);
    g.Log.clear();
    g.Columns.Clear();
    // Clearing gives one pair of reports for the whole set, with index -1, and not a pair for each
    // column.
    EXPECT_EQ(g.Log, std::vector<std::string>({"structure 2 -1", "columns 2 -1"}));
    EXPECT_EQ(g.Columns.GetCount(), 0);
}

TEST(GxColumns, PartRectanglesFollowTheScrolledLeftEdge)
{
    StandInGrid g;
    auto c = addTextColumns(g, 2, 60);
    g.HorzPosition = 10;
    // The stand-in's header band is (0,0)-(400,18), its other bands (0,200)-(400,222).
    EXPECT_EQ(c[1]->GetPartRect(1), TRect(50, 0, 110, 18));
    EXPECT_EQ(c[1]->GetPartRect(0), TRect(50, 204, 110, 222)) << "footer: 4 below the band's top";
    EXPECT_EQ(c[1]->GetPartRect(4), TRect(50, 200, 110, 216)) << "input line: 6 above the band's bottom";
}

// A program may set a slide cell's bounds to anything; edges past the ends
// of int stop there instead of wrapping round to the other side, and the
// cell the grid lays out stays within what a widget spans.
TEST(GxColumns, SlideBoundsFarEdgesSaturate)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        int left, width;
        int right;  // also the bottom for the same top and height
    };
    // Saturation is tried at both ends. The largest and smallest int have opposite signs, so their
    // sum is -1 and must not be clamped.
    for (const Case c : {Case{8, 80, 88}, Case{kMax - 5, 100, kMax}, Case{100, kMax, kMax}, Case{kMax, kMax, kMax},
                         Case{kMin + 5, -100, kMin}, Case{kMin, kMin, kMin}, Case{kMax, kMin, -1},
                         Case{-50, 20, -30}}) {
        SCOPED_TRACE(testing::Message() << c.left << " + " << c.width);
        StandInGrid g;
        TGxSlideBounds& b = addTextColumns(g, 1)[0]->SlideBounds();
        b.SetLeft(c.left);
        b.SetWidth(c.width);
        b.SetTop(c.left);
        b.SetHeight(c.width);
        EXPECT_EQ(b.GetRight(), c.right);
        EXPECT_EQ(b.GetBottom(), c.right);
        // The grid lays the cell out in a slide 10 down, within what a
        // widget spans: each edge held to 2^24 - 1 either way.
        const auto held = [](long long v) { return int(std::clamp<long long>(v, -16777215, 16777215)); };
        // The top is held to int before the height is added, and this shows in the result: for the
        // largest int as top and the smallest as height the bottom is -1, where an unheld sum
        // would give 9.
        const long long top = std::clamp<long long>((long long)c.left + 10, kMin, kMax);
        EXPECT_EQ(b.CellRect(10), TRect(held(c.left), held(top), held(c.right), held(top + c.width)));
    }

    // A slide anchored right moves or stretches with the grid's width.
    StandInGrid g;
    auto c = addTextColumns(g, 2);
    c[0]->SlideAnchors = akLeft | akRight;
    c[0]->SlideBounds().SetWidth(kMax - 10);
    c[1]->SlideAnchors = akRight;
    c[1]->SlideBounds().SetLeft(kMax - 10);
    // The grid grows by 400 - 300 = 100. Anchored on both sides, c[0] widens by that much;
    // anchored right only, c[1] moves by it. Both start 10 below the largest int, so both must
    // stop there.
    g.Columns.AnchorSlides(300, 400);
    EXPECT_EQ(c[0]->SlideBounds().Width(), kMax);
    EXPECT_EQ(c[1]->SlideBounds().Left(), kMax);
}
