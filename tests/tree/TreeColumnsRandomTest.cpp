// Random column operations on a shown and a hidden tree: adding, removing,
// moving, hiding, fixing, sizing, limits, auto-size, main and sort column,
// clearing, and a stored record read back into a fresh tree. After every
// step the display order is a permutation, each column's position and left
// edge agree with it, widths keep their limits and the header's indexes
// name existing columns.
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Empty when the collection is whole, else what is wrong.
std::string Check(TDataStringTree& tree)
{
    // The walk goes by display position, not by index, and adds up the widths of visible columns
    // as it goes. That sum is at once the left edge expected of the next column and, at the end,
    // the total width.
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();
    const int n = columns.Count();
    const auto& order = columns.PositionArray();
    if (int(order.size()) != n)
        return "order size";
    std::vector<bool> seen(size_t(n), false);
    int left = 0;
    for (int p = 0; p < n; ++p) {
        const TColumnIndex i = order[size_t(p)];
        // The range tests come before the lookup in seen, so a bad index is reported as a fault
        // instead of reading outside the vector.
        if (i < 0 || i >= n || seen[size_t(i)])
            return "not a permutation";
        seen[size_t(i)] = true;
        const TDataTreeColumn& c = columns[i];
        if (int(c.Position()) != p)
            return "position " + std::to_string(i);
        // Compared before this column's own width is added. A hidden column still has an edge, the
        // place where it would start: widths 100, 80 (hidden), 60 give edges 0, 100, 100 and a
        // total of 160.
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
    // An empty header must have NoColumn as its main column, while a header with columns must name
    // one of them.
    if (n == 0 ? main != NoColumn : (main < 0 || main >= n))
        return "main " + std::to_string(main);
    // Unlike the main column, the sort column may stay NoColumn while columns exist.
    if (header.SortColumn() < NoColumn || header.SortColumn() >= n)
        return "sort " + std::to_string(header.SortColumn());
    if (tree.FocusedColumn() >= n)
        return "focused column " + std::to_string(tree.FocusedColumn());
    return {};
}

// The set is taken by value, so the caller's options change only when the result is handed to
// SetOptions.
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

TEST(TreeColumnsRandom, OperationsKeepOrderEdgesLimitsAndIndexes)
{
    // The seed fixes the whole run, so the seed and step in a failure message are enough to replay
    // it.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator rng(seed);
        TDataStringTree tree;
        tree.resize(300, 200);
        tree.SetRootNodeCount(5);
        TDTHeader& header = tree.Header();
        TDataTreeColumns& columns = header.Columns();
        header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
        // Odd seeds run on a shown tree and even seeds on a hidden one.
        if (seed % 2)
            tree.show();
        std::string log;
        for (int step = 0; step < 300; ++step) {
            const int n = columns.Count();
            const int op = int(rng.bounded(13));
            // The int form of bounded needs a positive limit, so an empty header gets 0 here, and
            // the column operations below test n again before using it.
            const int a = n > 0 ? int(rng.bounded(n)) : 0;
            log += std::to_string(op) + ":" + std::to_string(a) + " ";
            switch (op) {
            case 0:
            case 1:
                // Asks for -20 to 179, so some requests are negative or below the minimum and have
                // to be clamped. Two of the 13 operations add and one deletes, so columns tend to
                // build up between clears.
                columns.AddColumn().SetWidth(int(rng.bounded(200)) - 20);
                break;
            case 2:
                if (n)
                    columns.DeleteColumn(a);
                break;
            case 3:
                // Positions run from 0 to n + 1, so two of them lie past the last column.
                if (n)
                    columns[a].SetPosition(rng.bounded(n + 2));
                break;
            case 4:
            case 5:
                if (n)
                    columns[a].SetOptions(Toggled(columns[a].Options(), op == 4 ? coVisible : coFixed, rng.bounded(2)));
                break;
            case 6:
                if (n)
                    columns[a].SetWidth(int(rng.bounded(400)) - 50);
                break;
            case 7:
                if (n)
                    columns[a].SetMinWidth(int(rng.bounded(120)) - 10);
                break;
            case 8:
                // 0 to 299 often falls below the column's minimum, in which case the minimum has
                // to hold.
                if (n)
                    columns[a].SetMaxWidth(int(rng.bounded(300)));
                break;
            case 9:
                header.SetOptions(Toggled(header.Options(), hoAutoResize, rng.bounded(2)));
                // Gives -1 to n, one step outside the valid indexes at either end.
                header.SetAutoSizeIndex(int(rng.bounded(n + 2)) - 1);
                break;
            case 10:
                // The main column is asked for from -1 to n and the sort column from -2 to n, so
                // both setters also meet indexes that name no column.
                header.SetMainColumn(int(rng.bounded(n + 2)) - 1);
                header.SetSortColumn(int(rng.bounded(n + 3)) - 2);
                break;
            case 11:
                // One draw in eight clears, about once in 104 steps, which leaves long stretches
                // for columns to gather.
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
                copy.resize(tree.size());
                copy.Header().LoadFromStream(record);
                ASSERT_TRUE(copy.Header().Columns().Equals(columns))
                    << "seed " << seed << " step " << step << "\n" << log;
                ASSERT_EQ(copy.Header().MainColumn(), header.MainColumn());
                ASSERT_EQ(copy.Header().SortColumn(), header.SortColumn());
                // Equal columns alone do not show that the copy's order, edges and indexes agree
                // with each other, so the copy gets the full check too.
                ASSERT_EQ(Check(copy), "");
                break;
            }
            }
            // Every tenth step of a shown tree changes its width to between 50 and 449, delivers
            // the pending events and paints, so layout and drawing run on whatever state the
            // operations have left.
            if (seed % 2 && step % 10 == 0) {
                tree.resize(int(rng.bounded(400)) + 50, 200);
                QApplication::processEvents();
                (void)tree.grab();
            }
            const std::string fault = Check(tree);
            ASSERT_TRUE(fault.empty()) << "seed " << seed << " step " << step << ": " << fault << "\n" << log;
        }
    }
}
