// Walks, the node at a point, hit testing, expanding, scrolling and sorting.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"
#include "tree/DataTrees.h"
#include "tree/DataTreesWorker.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::NaiveNodeAt;
using treetest::NamedTree;

namespace {

// The rows as a naive walk sees them: fully and effectively visible nodes in tree order.
std::vector<PDataNode> NaiveRows(TBaseDataTree& tree)
{
    std::vector<PDataNode> rows;
    for (PDataNode n : AllNodes(tree))
        if (tree.GetFullyVisible(n) && tree.GetEffectivelyVisible(n))
            rows.push_back(n);
    return rows;
}

// Every 97th row's rectangle starts where the rows above it end.
void ExpectRowRectsAtTheirRows(TBaseDataTree& tree)
{
    int top = 0;
    int checked = 0;
    for (PDataNode row : NaiveRows(tree)) {
        if (checked++ % 97 == 0) {
            EXPECT_EQ(tree.GetDisplayRect(row, NoColumn, false).top(), top);
        }
        top += row->NodeHeight;
    }
}

} // namespace

TEST(TreeWalks, NoInitWalksCreateNothing)
{
    TBaseDataTree tree;
    int inits = 0;
    tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates& s) {
        ++inits;
        s += ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseDataTree*, PDataNode, uint32_t& c) { c = 2; };
    tree.TreeOptions().SetAutoOptions({});
    tree.SetRootNodeCount(3);
    int visited = 0;
    for (PDataNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
        ++visited;
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(inits, 0);
    EXPECT_EQ(tree.GetLastVisibleNoInit(), tree.RootNode()->LastChild);
    // The initialising walk creates the children it steps into.
    visited = 0;
    for (PDataNode n = tree.GetFirst(); n && visited < 100; n = tree.GetNext(n))
        ++visited;
    EXPECT_GT(visited, 3);
    EXPECT_GT(inits, 0);
}

TEST(TreeWalks, EndsGiveNilAndVisibleParentIsTheRoot)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\nc");
    EXPECT_EQ(tree.GetNext(n[2]), nullptr);
    EXPECT_EQ(tree.GetPrevious(n[0]), nullptr);
    EXPECT_EQ(tree.GetPreviousNoInit(n[0]), nullptr);
    EXPECT_EQ(tree.GetNext(n[0]), n[1]);
    EXPECT_EQ(tree.GetPrevious(n[2]), n[1]);
    EXPECT_EQ(tree.GetVisibleParent(n[0]), tree.RootNode());
    EXPECT_EQ(tree.GetVisibleParent(n[1]), n[0]);  // a row, even while collapsed
    tree.SetVisible(n[0], false);
    EXPECT_EQ(tree.GetVisibleParent(n[1]), tree.RootNode());
    tree.SetVisible(n[0], true);
    tree.ToggleNode(n[0]);
    EXPECT_EQ(tree.GetNextVisible(n[0]), n[1]);
    EXPECT_EQ(tree.GetPreviousVisible(n[2]), n[1]);
    EXPECT_EQ(tree.GetNextVisible(n[2]), nullptr);
    EXPECT_EQ(tree.GetLastVisible(), n[2]);
    // Children-above order: the deepest first descendant comes first.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
    EXPECT_EQ(tree.GetFirstNoInit(true), n[1]);
    EXPECT_EQ(tree.GetNextNoInit(n[1], true), n[0]);
    EXPECT_EQ(tree.GetNextNoInit(n[0], true), n[2]);
}

TEST(TreeWalks, TheLastShownRowMayLieBelowAFilteredRow)
{
    // A filtered row is left out, its open children are shown: the last
    // shown row is the filtered row's last child, as the walk forwards finds.
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\nb\n c\n d");
    tree.ToggleNode(n[1]);
    tree.SetFiltered(n[1], true);
    PDataNode forwards = nullptr;
    for (PDataNode run = tree.GetFirstVisible(); run; run = tree.GetNextVisible(run))
        forwards = run;
    EXPECT_EQ(forwards, n[3]);
    EXPECT_EQ(tree.GetLastVisible(), n[3]);
    EXPECT_EQ(tree.GetLastVisibleNoInit(), n[3]);
    EXPECT_EQ(tree.GetLastVisibleNoInit(nullptr, false, true), n[3]);
    // Its children hidden too: the row before it.
    tree.SetVisible(n[2], false);
    tree.SetVisible(n[3], false);
    EXPECT_EQ(tree.GetLastVisible(), n[0]);
    // Under a node whose only row below is filtered: none.
    EXPECT_EQ(tree.GetLastVisible(n[1]), nullptr);
}

TEST(TreeWalks, SelectionAndCheckedWalks)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    auto n = BuildOutline(tree, "a\n b\nc");
    EXPECT_EQ(tree.GetFirstSelected(), nullptr);
    tree.SetSelected(n[0], true);
    tree.SetSelected(n[1], true);
    EXPECT_EQ(tree.GetSortedSelection(true), std::vector<PDataNode>{n[0]});
    EXPECT_EQ(tree.GetNextSelected(tree.GetFirstSelected()), n[1]);
    n[2]->CheckState = csCheckedNormal;
    n[1]->CheckState = csMixedNormal;
    EXPECT_EQ(tree.GetFirstChecked(), n[2]);
    EXPECT_EQ(tree.GetCheckedCount(), 1u);
    n[0]->States += vsCutOrCopy;
    EXPECT_EQ(tree.GetFirstCutCopy(), nullptr);  // nothing pending
}

namespace {

// A tree without automatic options whose every seventh node (index 3, 10,
// ...) is filtered out when it is first initialised.
void FilterEverySeventhNode(TBaseDataTree& tree)
{
    tree.resize(300, 200);
    tree.TreeOptions().SetAutoOptions({});
    tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates& s) {
        if (node->Index % 7 == 3)
            s += ivsFiltered;
    };
}

} // namespace

TEST(TreeGeometry, NodeAtMatchesANaiveWalkBelowAndAboveTheCacheThreshold)
{
    for (uint32_t topCount : {50u, 700u}) {
        TBaseDataTree tree;
        FilterEverySeventhNode(tree);
        tree.BeginUpdate();
        tree.SetRootNodeCount(topCount);
        for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
            tree.SetChildCount(n, 4);
            if (n->Index % 2 == 0)
                tree.ToggleNode(n);
            if (n->Index % 5 == 0)
                tree.SetNodeHeight(n, 30);
        }
        tree.EndUpdate();
        // Initialised up front, so no row turns filtered while it is looked at.
        tree.ValidateNode(nullptr, true);
        EXPECT_EQ(CheckInvariants(tree), "");
        const bool cached = tree.VisibleCount() > TBaseDataTree::kCacheThreshold;
        std::mt19937 rng(topCount);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 300; ++i) {
                const int y = int(rng() % uint32_t(tree.RangeY() + 40));
                ASSERT_EQ(tree.GetNodeAt(0, y), NaiveNodeAt(tree, y)) << "y " << y << " round " << round;
            }
            if (cached) {
                EXPECT_TRUE(tree.TreeStates().contains(tsUseCache));
            }
            // A change makes the cache stale; lookups must still agree.
            PDataNode victim = tree.RootNode()->FirstChild->NextSibling;
            tree.DeleteNode(victim);
            tree.ToggleNode(tree.RootNode()->LastChild);
        }
        EXPECT_EQ(tree.GetNodeAt(0, -5), tree.GetFirstVisibleNoInit());
        EXPECT_EQ(tree.GetNodeAt(0, tree.RangeY() + 1), nullptr);
        // Row rectangles agree with the rows' positions.
        ExpectRowRectsAtTheirRows(tree);
    }
}

// Rows that a node's first initialisation filters out move every row below
// them up: positions cached before that, by a lookup of a tree without a
// window or by the validation thread of a shown one, must not be used.
TEST(TreeGeometry, NodesFilteredWhenFirstInitialisedMoveTheRowsBelow)
{
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "without a window");
        TBaseDataTree tree;
        FilterEverySeventhNode(tree);
        if (shown) {
            tree.show();
            QApplication::processEvents();
        }
        tree.SetRootNodeCount(5000);
        if (shown) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !tree.CacheValidationQueued() && tree.TreeStates().contains(tsUseCache); }));
        } else {
            tree.GetNodeAt(0, 0);
        }
        ASSERT_TRUE(tree.TreeStates().contains(tsUseCache));
        // Rows are asked for as painting them does: the first ones, then ones
        // around a cached row that turns out filtered itself.
        for (const auto& [first, last] : {std::pair{0u, 20u}, std::pair{3995u, 4005u}}) {
            for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
                if (n->Index >= first && n->Index < last)
                    tree.InitNode(n);
            for (int y = 0; y < tree.RangeY(); y += 997)
                ASSERT_EQ(tree.GetNodeAt(0, y), NaiveNodeAt(tree, y)) << "y " << y << " after rows from " << first;
            EXPECT_EQ(CheckInvariants(tree), "");
        }
    }
}

// A cache the thread built before a row was filtered out is stale once the
// tree has cached (and moved) the rows itself: it must not replace the
// tree's own when its hand-over is processed later.
TEST(TreeGeometry, AThreadResultFromBeforeARowWasFilteredIsDropped)
{
    TBaseDataTree tree;
    tree.resize(300, 200);
    tree.TreeOptions().SetAutoOptions({});
    tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates& s) {
        if (node->Index == 2500)
            s += ivsFiltered;
    };
    tree.show();
    QApplication::processEvents();
    tree.SetRootNodeCount(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.CacheValidationQueued() && tree.TreeStates().contains(tsUseCache); }));
    std::map<uint32_t, PDataNode> byIndex;
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        byIndex[n->Index] = n;

    tree.InvalidateCache();
    tree.ValidateCache();
    // The thread finishes; its hand-over waits in the event queue.
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return !tree.CacheValidationQueued(); }));
    tree.GetNodeAt(0, 0);
    tree.InitNode(byIndex[2500]);
    QApplication::processEvents();

    const int h = tree.DefaultNodeHeight();
    EXPECT_EQ(tree.GetDisplayRect(byIndex[4000], NoColumn, false).top(), 3999 * h + tree.OffsetY());
    for (int y = 0; y < tree.RangeY(); y += 997)
        ASSERT_EQ(tree.GetNodeAt(0, y), NaiveNodeAt(tree, y)) << "y " << y;
    EXPECT_EQ(CheckInvariants(tree), "");
}

namespace {

// The width to scroll of a tree without columns: the widest row in view.
int NaiveWidthOfTheRowsInView(TBaseDataTree& tree)
{
    int extent = 0;
    int top = tree.OffsetY();
    for (PDataNode row : NaiveRows(tree)) {
        if (top >= tree.viewport()->height())
            break;
        if (top + int(row->NodeHeight) > 0)
            extent = std::max(extent, tree.GetOffset(ofsRightOfText, row) + tree.TextMargin());
        top += row->NodeHeight;
    }
    return extent;
}

// A shown tree of 2,600 top rows past the cached row count: every ninth a
// folder of four, every other folder open, every thirteenth row taller.
void FillShownTreeOfFolders(TBaseDataTree& tree)
{
    tree.resize(300, 200);
    tree.TreeOptions().SetAutoOptions({});
    tree.show();
    QApplication::processEvents();
    tree.BeginUpdate();
    tree.SetRootNodeCount(2600);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
        if (n->Index % 9 == 0) {
            tree.SetChildCount(n, 4);
            if (n->Index % 2 == 0)
                tree.ToggleNode(n);
        }
        if (n->Index % 13 == 0)
            tree.SetNodeHeight(n, 30);
    }
    tree.EndUpdate();
}

} // namespace

// Single inserts, deletes, toggles and filters outside an update, with the
// rows painted, the view scrolled and the thread's results pending on the
// way: after each, rows are found and placed where a walk over every row
// puts them, and the scroll ranges (read at once by the callers) are those
// of the rows.
TEST(TreeGeometry, SingleChangesLeaveEveryRowWhereAWalkPutsIt)
{
    TBaseDataTree tree;
    FillShownTreeOfFolders(tree);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.CacheValidationQueued() && tree.TreeStates().contains(tsUseCache); }));
    std::mt19937 rng(11);
    const auto pick = [&] {
        const auto nodes = AllNodes(tree);
        return nodes[rng() % nodes.size()];
    };
    // Rows the cache names, or their parents, are where it must change most.
    const auto pickCachedRow = [&](bool parent) {
        const auto& cache = tree.PositionCache();
        if (!tree.TreeStates().contains(tsUseCache) || cache.empty())
            return pick();
        PDataNode row = cache[rng() % cache.size()].first;
        return parent && row->Parent != tree.RootNode() ? row->Parent : row;
    };
    // Now and then a handler adds a row at the top while a change runs.
    bool inHandler = false;
    tree.OnStructureChange = [&](TBaseDataTree* t, PDataNode, TChangeReason reason) {
        if (inHandler || reason != crChildDeleted || rng() % 4 != 0)
            return;
        inHandler = true;
        t->InsertNode(t->RootNode()->FirstChild, amInsertBefore);
        inHandler = false;
    };
    tree.OnCollapsed = [&](TBaseDataTree* t, PDataNode) {
        if (inHandler || rng() % 4 != 0)
            return;
        inHandler = true;
        t->InsertNode(t->RootNode()->FirstChild, amInsertBefore);
        inHandler = false;
    };
    const int page = tree.viewport()->height();
    for (int step = 0; step < 500; ++step) {
        const uint32_t op = rng() % 11;
        switch (op) {
        case 9:
            if (tree.VisibleCount() > TBaseDataTree::kCacheThreshold + 100)
                tree.DeleteNode(pickCachedRow(false));
            break;
        case 10:
            tree.ToggleNode(pickCachedRow(true));
            break;
        case 0:
            tree.AddChild(rng() % 3 ? nullptr : pick());
            break;
        case 1:
            tree.InsertNode(pick(), rng() % 2 ? amInsertBefore : amInsertAfter);
            break;
        case 2:
            if (tree.VisibleCount() <= TBaseDataTree::kCacheThreshold + 100)
                break;
            if (rng() % 3 == 0)
                tree.DeleteChildren(pick());
            else
                tree.DeleteNode(pick());
            break;
        case 3:
        case 4: {
            PDataNode node = pick();
            if (node->ChildCount == 0 && rng() % 2)
                tree.SetChildCount(node, 1 + rng() % 3);
            tree.ToggleNode(node);
            break;
        }
        case 5: {
            PDataNode node = pick();
            tree.SetFiltered(node, !node->States.contains(vsFiltered));
            break;
        }
        case 6:
            tree.SetOffsetY(-int(rng() % uint32_t(std::max(1, tree.RangeY()))));
            break;
        case 7: {
            // The thread validates; its hand-over waits in the event queue
            // while a lookup builds the cache itself and the next change comes.
            tree.InvalidateCache();
            tree.ValidateCache();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.CacheValidationQueued(); }));
            tree.GetNodeAt(0, page - 1);
            break;
        }
        case 8:
            tree.viewport()->repaint();
            break;
        }
        if (rng() % 3 == 0)
            QApplication::processEvents();
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        const auto rows = NaiveRows(tree);
        int top = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i % 61 == size_t(step) % 61 || i + 1 == rows.size()) {
                ASSERT_EQ(tree.GetDisplayRect(rows[i], NoColumn, false).top(), top + tree.OffsetY()) << "row " << i;
            }
            top += rows[i]->NodeHeight;
        }
        for (int k = 0; k < 12; ++k) {
            const int y = int(rng() % uint32_t(page + 20)) - 10;
            ASSERT_EQ(tree.GetNodeAt(0, y), NaiveNodeAt(tree, std::max(y, 0) - tree.OffsetY())) << "y " << y;
        }
        ASSERT_EQ(tree.RangeY(), top + tree.BottomSpace());
        ASSERT_EQ(tree.verticalScrollBar()->maximum(), std::max(0, tree.RangeY() - page));
        ASSERT_EQ(tree.RangeX(), NaiveWidthOfTheRowsInView(tree));
        ASSERT_EQ(tree.horizontalScrollBar()->maximum(), std::max(0, tree.RangeX() - tree.viewport()->width()));
    }
    EXPECT_EQ(CheckInvariants(tree), "");
}

// A single insert, delete, toggle or filter outside an update keeps the position
// cache instead of dropping it: dropped, the rows in view (for the width to
// scroll, the repaint) are found again by a walk over every row.
TEST(TreeGeometry, SingleChangesOutsideAnUpdateKeepThePositionCache)
{
    const auto nth = [](TBaseDataTree& t, uint32_t index) {
        PDataNode n = t.RootNode()->FirstChild;
        while (n->Index < index)
            n = n->NextSibling;
        return n;
    };
    struct Case {
        const char* name;
        bool scrolledDown;
        // Whether the rows change (a row without children stays closed).
        bool moves;
        std::function<void(TBaseDataTree&)> change;
    };
    const Case cases[] = {
        {"add a last row", false, true, [](TBaseDataTree& t) { t.AddChild(nullptr); }},
        {"add a row to an open folder in view", false, true, [](TBaseDataTree& t) { t.AddChild(t.RootNode()->FirstChild); }},
        {"insert before the first row, viewed at the bottom", true, true,
         [](TBaseDataTree& t) { t.InsertNode(t.RootNode()->FirstChild, amInsertBefore); }},
        {"delete a row in the middle", false, true, [&](TBaseDataTree& t) { t.DeleteNode(nth(t, 1301)); }},
        {"delete a row near the top", false, true, [&](TBaseDataTree& t) { t.DeleteNode(nth(t, 1)); }},
        {"delete an open folder in view", false, true, [&](TBaseDataTree& t) { t.DeleteNode(t.RootNode()->FirstChild); }},
        {"delete a closed folder with its files", false, true, [&](TBaseDataTree& t) { t.DeleteNode(nth(t, 9)); }},
        {"delete the files of an open folder", false, true, [&](TBaseDataTree& t) { t.DeleteChildren(nth(t, 0)); }},
        {"toggle an open folder", false, true, [&](TBaseDataTree& t) { t.ToggleNode(nth(t, 0)); }},
        {"toggle a closed folder", false, true, [&](TBaseDataTree& t) { t.ToggleNode(nth(t, 9)); }},
        {"toggle a row without children", false, false, [&](TBaseDataTree& t) { t.ToggleNode(nth(t, 1)); }},
        {"filter a row in view and back", false, true, [&](TBaseDataTree& t) {
             PDataNode row = nth(t, 2);
             t.SetFiltered(row, !row->States.contains(vsFiltered));
         }},
        {"filter a cached row", false, true, [&](TBaseDataTree& t) {
             t.SetFiltered(t.PositionCache()[1].first, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the tree, whose clearing on destruction still reports states.
        int dropped = 0;
        TBaseDataTree tree;
        FillShownTreeOfFolders(tree);
        if (c.scrolledDown)
            tree.SetOffsetY(-tree.RangeY());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.CacheValidationQueued() && tree.TreeStates().contains(tsUseCache); }));
        tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates) {
            if (enter.contains(tsValidationNeeded))
                ++dropped;
        };
        const uint32_t before = tree.VisibleCount();
        for (int i = 0; i < 3; ++i)
            c.change(tree);
        EXPECT_EQ(tree.VisibleCount() != before, c.moves);
        EXPECT_EQ(dropped, 0);
        EXPECT_FALSE(tree.CacheValidationQueued());
        for (int y = -tree.OffsetY(); y < tree.RangeY(); y += 401)
            ASSERT_EQ(tree.GetNodeAt(0, y + tree.OffsetY()), NaiveNodeAt(tree, y)) << "y " << y;
    }
}

// With children above their parents the rows are shown in another order;
// the cached positions of a large tree follow it, also when the option is
// switched on after a tree without a window cached the old order itself.
TEST(TreeGeometry, RowsAboveTheirParentsAreFoundAndPlacedInTheirShownOrder)
{
    for (const bool switchedLater : {false, true}) {
        SCOPED_TRACE(switchedLater ? "switched after caching" : "set before");
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({});
        TDTPaintOptions paint = tree.TreeOptions().PaintOptions();
        paint += toChildrenAbove;
        if (!switchedLater)
            tree.TreeOptions().SetPaintOptions(paint);
        tree.SetRootNodeCount(1000);
        for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
            tree.SetChildCount(n, 2);
            tree.ToggleNode(n);
        }
        tree.GetNodeAt(0, 0);
        ASSERT_TRUE(tree.TreeStates().contains(tsUseCache));
        if (switchedLater)
            tree.TreeOptions().SetPaintOptions(paint);
        // The rows as the links give them, children first; expanding kept
        // the parents' rows in place, so the view is scrolled.
        int top = 0;
        int row = 0;
        const int offset = tree.OffsetY();
        for (PDataNode run = tree.GetFirstVisibleNoInit(nullptr, true); run; run = tree.GetNextVisibleNoInit(run, true)) {
            if (row++ % 37 == 0) {
                int nodeTop = 0;
                ASSERT_EQ(tree.GetNodeAtEx(0, top + 1, false, nodeTop), run) << "row " << row;
                ASSERT_EQ(tree.GetDisplayRect(run, NoColumn, false).top(), top + offset) << "row " << row;
            }
            top += run->NodeHeight;
        }
    }
}

// With variable heights a lookup measures the rows it passes. Measuring one
// must not start another lookup (one nested per unmeasured row above, which
// ran out of stack on a large tree), and the row found is the one under the
// heights as they are once the lookup is over.
TEST(TreeGeometry, LookupsInAnUnmeasuredVariableHeightTreeFindTheRowsANaiveWalkFinds)
{
    constexpr uint32_t kRows = 100000;
    TBaseDataTree tree;
    tree.resize(300, 400);
    tree.TreeOptions().SetAutoOptions({});
    std::vector<int> key(kRows);
    for (uint32_t i = 0; i < kRows; ++i)
        key[i] = int((i * 7919u) % kRows);
    tree.OnMeasureItem = [&](TBaseDataTree*, QPainter*, PDataNode n, int& height) {
        height = 12 + int(n->Index % 5) * 3;
    };
    tree.show();
    QApplication::processEvents();
    tree.SetRootNodeCount(kRows);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});

    // The last row's place is the sum of the rows above it as they are.
    PDataNode last = tree.RootNode()->LastChild;
    const QRect r = tree.GetDisplayRect(last, NoColumn, false);
    int above = 0;
    for (PDataNode n = tree.RootNode()->FirstChild; n != last; n = n->NextSibling)
        above += n->NodeHeight;
    EXPECT_EQ(r.top() - tree.OffsetY(), above);
    EXPECT_EQ(r.height(), 12 + int(last->Index % 5) * 3);
    EXPECT_EQ(CheckInvariants(tree), "");

    // A sort moves the rows (their heights follow their new places) and
    // leaves them to be measured again by the next lookup.
    std::map<PDataNode, int> keyOf;
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        keyOf[n] = key[n->Index];
    tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
        result = keyOf[a] - keyOf[b];
    };
    tree.SortTree(NoColumn, sdAscending);
    std::mt19937 rng(5);
    for (int i = 0; i < 5; ++i) {
        const int y = int(rng() % uint32_t(tree.RangeY()));
        int nodeTop = 0;
        PDataNode found = tree.GetNodeAtEx(0, y, false, nodeTop);
        ASSERT_EQ(found, NaiveNodeAt(tree, y)) << "y " << y;
        ASSERT_EQ(tree.GetDisplayRect(found, NoColumn, false).top() - tree.OffsetY(), nodeTop) << "y " << y;
    }

    // The End key walks to the last row and scrolls it into view.
    QTest::keyClick(&tree, Qt::Key_End);
    EXPECT_EQ(tree.FocusedNode(), tree.GetLastVisibleNoInit());
    const QRect end = tree.GetDisplayRect(tree.FocusedNode(), NoColumn, false);
    EXPECT_LE(end.bottom(), tree.viewport()->height());
    EXPECT_GE(end.top(), 0);
    EXPECT_EQ(CheckInvariants(tree), "");
}

// A measure handler that repaints or places the row it measures must not be
// asked for that row again from inside itself (which ran out of stack); the
// measurement that runs is the one it asked for.
TEST(TreeGeometry, AMeasureHandlerThatRepaintsItsOwnRowMeasuresItOnce)
{
    TBaseDataTree tree;
    tree.resize(300, 400);
    tree.TreeOptions().SetAutoOptions({});
    tree.SetRootNodeCount(30);
    PDataNode third = tree.RootNode()->FirstChild->NextSibling->NextSibling;
    std::map<PDataNode, int> measured;
    tree.OnMeasureItem = [&](TBaseDataTree* t, QPainter*, PDataNode n, int& height) {
        height = 20;
        ++measured[n];
        if (n == third) {
            t->InvalidateNode(n);
            (void)t->GetDisplayRect(n, NoColumn, false);
        }
    };
    tree.show();
    QApplication::processEvents();
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
    int nodeTop = 0;
    PDataNode found = tree.GetNodeAtEx(0, 10 * 20 + 5, false, nodeTop);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Index, 10u);
    EXPECT_EQ(nodeTop, 10 * 20);
    tree.repaint();
    EXPECT_EQ(measured[third], 1);
    EXPECT_EQ(third->NodeHeight, 20u);
    EXPECT_EQ(CheckInvariants(tree), "");
}

// Rows a lookup has passed may move under it: the rows it measures run
// handlers, which may resize, open, hide or filter a row it has already
// counted. The answer is where the row lies once the lookup is over, for the
// lookup itself and for one a handler runs from inside it (here from the
// measurement of the first row), inside an update and outside.
TEST(TreeGeometry, ALookupSeesRowsItsHandlersMovedAfterItPassedThem)
{
    enum Change { Resize, Open, Hide, Filter };
    struct Case {
        Change change;
        int expectedTop;  // of the fifth row, once r[3] changed
    };
    const Case cases[] = {{Resize, 3 * 18 + 40}, {Open, 4 * 18 + 2 * 18}, {Hide, 3 * 18}, {Filter, 3 * 18}};
    for (const Case& c : cases) {
        for (const bool nested : {false, true}) {
            for (const bool inUpdate : {true, false}) {
                TBaseDataTree tree;
                tree.resize(300, 400);
                tree.TreeOptions().SetAutoOptions({});
                tree.SetRootNodeCount(6);
                std::vector<PDataNode> r;
                for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
                    r.push_back(n);
                tree.SetChildCount(r[3], 2);
                QRect asked;
                tree.OnMeasureItem = [&](TBaseDataTree* t, QPainter*, PDataNode n, int& height) {
                    height = 18;
                    if (nested && n == r[0])
                        asked = t->GetDisplayRect(r[4], NoColumn, false);
                    // Measured after r[3] on the way up from r[4].
                    if (n != r[1])
                        return;
                    switch (c.change) {
                    case Resize: t->SetNodeHeight(r[3], 40); break;
                    case Open: t->SetExpanded(r[3], true); break;
                    case Hide: t->SetVisible(r[3], false); break;
                    case Filter: t->SetFiltered(r[3], true); break;
                    }
                };
                tree.show();
                QApplication::processEvents();
                if (inUpdate)
                    tree.BeginUpdate();
                tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
                // Nested: r[0] is measured on the way up from r[1] and asks for r[4]
                // while it still has its old height of 18.
                const QRect outer = tree.GetDisplayRect(nested ? r[1] : r[4], NoColumn, false);
                if (!nested)
                    asked = outer;
                EXPECT_EQ(asked.top() - tree.OffsetY(), c.expectedTop)
                    << "change " << int(c.change) << " nested " << nested << " in an update " << inUpdate;
                if (inUpdate)
                    tree.EndUpdate();
                EXPECT_EQ(CheckInvariants(tree), "");
            }
        }
    }
}

// A row a lookup initialises on its way may be filtered by its handler
// there: it takes no room, and the row found or placed is where the rows
// are once the lookup is over, with and without the position cache.
TEST(TreeGeometry, LookupsPassingARowItsInitialisationFiltersGiveItNoRoom)
{
    enum Lookup { RowAtPoint, RowRectangle };
    for (const Lookup lookup : {RowAtPoint, RowRectangle}) {
        for (const uint32_t rows : {300u, 3000u}) {
            SCOPED_TRACE(testing::Message() << "lookup " << lookup << ", " << rows << " rows");
            TBaseDataTree tree;
            tree.resize(300, 400);
            tree.TreeOptions().SetAutoOptions({});
            tree.OnMeasureItem = [&](TBaseDataTree*, QPainter*, PDataNode n, int& height) {
                height = 12 + int(n->Index % 5) * 3;
            };
            tree.show();
            QApplication::processEvents();
            tree.SetRootNodeCount(rows);
            tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions()
                                              + TDTMiscOptions{toVariableNodeHeight});
            tree.GetDisplayRect(tree.RootNode()->LastChild, NoColumn, false);
            std::vector<PDataNode> row;
            for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
                row.push_back(n);
            // The rectangle above measured every row only when it walked there:
            // with the thread's cache already done it started from a cached
            // row. Measured here, so the rows' heights are the same whichever
            // way it went and the lookups below measure nothing but the victim.
            for (PDataNode n : row)
                tree.MeasureItemHeight(nullptr, n);
            PDataNode victim = tree.InsertNode(row[rows - 200], amInsertAfter);
            ASSERT_FALSE(victim->States.contains(vsInitialized));
            tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode n, TDTInitNodeStates& states) {
                if (n == victim)
                    states += ivsFiltered;
            };
            if (rows > TBaseDataTree::kCacheThreshold)
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return !tree.CacheValidationQueued() && tree.TreeStates().contains(tsUseCache); }));
            PDataNode target = row[rows - 100];
            int targetTop = 0;
            for (PDataNode n = row[0]; n != target; n = n->NextSibling)
                if (n != victim)
                    targetTop += n->NodeHeight;
            if (lookup == RowAtPoint) {
                int nodeTop = -1;
                EXPECT_EQ(tree.GetNodeAtEx(0, targetTop + 5, false, nodeTop), target);
                EXPECT_EQ(nodeTop, targetTop);
            } else {
                EXPECT_EQ(tree.GetDisplayRect(target, NoColumn, false).top() - tree.OffsetY(), targetTop);
            }
            EXPECT_TRUE(victim->States.contains(vsFiltered));
            EXPECT_EQ(CheckInvariants(tree), "");
        }
    }
}

// A handler told that the position cache comes into use may change rows:
// a row it hides there must not stay counted in the cached tops, whether a
// lookup built the cache or the thread's result was taken over.
TEST(TreeGeometry, RowsAHandlerHidesAsTheCacheComesIntoUseLeaveNoRoom)
{
    enum Way { BuiltByALookup, HandedOverByTheThread };
    for (const Way way : {BuiltByALookup, HandedOverByTheThread}) {
        SCOPED_TRACE(testing::Message() << "way " << way);
        TBaseDataTree tree;
        tree.resize(300, 400);
        tree.TreeOptions().SetAutoOptions({});
        tree.OnMeasureItem = [](TBaseDataTree*, QPainter*, PDataNode n, int& height) {
            height = 12 + int(n->Index % 5) * 3;
        };
        tree.show();
        QApplication::processEvents();
        tree.SetRootNodeCount(3000);
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
        const std::vector<PDataNode> row = AllNodes(tree);
        for (PDataNode n : row)
            tree.MeasureItemHeight(nullptr, n);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.CacheValidationQueued(); }));
        PDataNode hidden = row[100];
        tree.OnStateChange = [&](TBaseDataTree* t, TDataTreeStates enter, TDataTreeStates) {
            if (enter.contains(tsUseCache) && hidden->States.contains(vsVisible))
                t->SetVisible(hidden, false);
        };
        tree.InvalidateCache();
        if (way == HandedOverByTheThread) {
            tree.ValidateCache();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !hidden->States.contains(vsVisible); }));
        }
        // The validation the hiding asks for is not taken over: no events run
        // from here on, and the thread waits.
        TWorkerThread::SetHeld(true);
        PDataNode target = row[2900];
        const auto walkedTop = [&](PDataNode to) {
            int top = 0;
            for (PDataNode n : NaiveRows(tree)) {
                if (n == to)
                    break;
                top += n->NodeHeight;
            }
            return top;
        };
        for (int lookup = 0; lookup < 2; ++lookup) {
            // (A lookup that builds the cache hides the row itself.)
            const int top = tree.GetDisplayRect(target, NoColumn, false).top() - tree.OffsetY();
            EXPECT_EQ(top, walkedTop(target)) << "lookup " << lookup;
        }
        EXPECT_FALSE(hidden->States.contains(vsVisible));
        if (tree.TreeStates().contains(tsUseCache))
            for (const auto& [node, top] : tree.PositionCache())
                EXPECT_EQ(top, walkedTop(node)) << "cached row " << node->Index;
        TWorkerThread::SetHeld(false);
        tree.OnStateChange = nullptr;
    }
}

TEST(TreeGeometry, HitTestTable)
{
    TBaseDataTree tree;
    tree.resize(300, 200);
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "a\n b\nc");
    tree.ToggleNode(n[0]);
    // ShowRoot is on: a top-level node's check-box offset is Margin + ImagesMargin + Indent.
    EXPECT_EQ(tree.GetOffset(ofsCheckBox, n[0]), 4 + 2 + 18);
    EXPECT_EQ(tree.GetOffset(ofsCheckBox, n[1]), 4 + 2 + 36);
    struct Case {
        int x, y;
        THitPositions expected;
        PDataNode node;
    } cases[] = {
        {-3, 5, {hiToLeft}, nullptr},
        {10, -3, {hiAbove}, nullptr},
        {10, 500, {hiBelow}, nullptr},
        {10, 150, {hiNowhere}, nullptr},
        {16, 9, {hiOnItem, hiOnItemButton, hiOnItemButtonExact}, n[0]},
        {16, 45, {hiOnItem, hiOnItemIndent}, n[2]},
        {3, 27, {hiOnItem, hiOnItemIndent}, n[1]},
        {40, 9, {hiOnItem, hiOnItemRight}, n[0]},  // the base tree draws no text: right of an empty label
    };
    for (const Case& c : cases) {
        THitInfo hit;
        tree.GetHitTestInfoAt(c.x, c.y, true, hit);
        EXPECT_EQ(hit.HitPositions, c.expected) << c.x << "," << c.y;
        EXPECT_EQ(hit.HitNode, c.node) << c.x << "," << c.y;
    }
    // Drop modes split at the middle of the row.
    THitInfo hit;
    tree.GetHitTestInfoAt(200, 2, true, hit);
    const QRect r = tree.GetDisplayRect(n[0], NoColumn, false);
    EXPECT_EQ(tree.DetermineDropMode(2, hit, r), dmAbove);
    EXPECT_EQ(tree.DetermineDropMode(15, hit, r), dmBelow);
    // In report mode only the label and icons take a drop, unless whole rows do.
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReportMode});
    EXPECT_EQ(tree.DetermineDropMode(2, hit, r), dmNowhere);
    tree.TreeOptions().SetSelectionOptions({toFullRowSelect});
    EXPECT_EQ(tree.DetermineDropMode(2, hit, r), dmAbove);
    tree.TreeOptions().SetSelectionOptions({});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() - TDTMiscOptions{toReportMode});
    // A fixed indent puts every level at one indent.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toFixedIndent});
    EXPECT_EQ(tree.GetOffset(ofsCheckBox, n[1]), 4 + 2 + 18);
    EXPECT_TRUE(tree.GetDisplayRect(n[1], NoColumn, false).isValid());
    tree.SetVisible(n[1], false);
    EXPECT_TRUE(tree.GetDisplayRect(n[1], NoColumn, false).isNull());
}

TEST(TreeToggle, ExpandCollapseEdgeCases)
{
    // Declared before the tree: its handlers fire while it is destroyed.
    int expanding = 0, expanded = 0, freed = 0;
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    tree.OnExpanding = [&](TBaseDataTree*, PDataNode, bool&) { ++expanding; };
    tree.OnExpanded = [&](TBaseDataTree*, PDataNode) { ++expanded; };
    tree.OnFreeNode = [&](TBaseDataTree*, PDataNode) { ++freed; };
    tree.OnInitChildren = [](TBaseDataTree*, PDataNode node, uint32_t& c) { c = node->Index == 0 ? 0 : 3; };
    tree.SetRootNodeCount(2);
    PDataNode empty = tree.RootNode()->FirstChild;
    PDataNode full = empty->NextSibling;
    tree.SetHasChildren(empty, true);
    tree.SetHasChildren(full, true);
    // A node found childless is left as it was: not even measured again.
    empty->States += vsHeightMeasured;
    tree.ToggleNode(empty);
    EXPECT_EQ(expanding, 1);
    EXPECT_EQ(expanded, 0);
    EXPECT_FALSE(empty->States.contains(vsExpanded));
    EXPECT_TRUE(empty->States.contains(vsHeightMeasured));
    tree.ToggleNode(full);
    EXPECT_EQ(expanded, 1);
    EXPECT_EQ(tree.VisibleCount(), 5u);
    auto autoFree = tree.TreeOptions().AutoOptions() + TDTAutoOptions{toAutoFreeOnCollapse};
    tree.TreeOptions().SetAutoOptions(autoFree);
    tree.GetNodeData(full->FirstChild);
    tree.ToggleNode(full);
    EXPECT_EQ(full->ChildCount, 0u);
    EXPECT_TRUE(full->States.contains(vsHasChildren));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeToggle, FullExpandFiresOneOperationAndFullCollapseKeepsRowsAbove)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.show();
    std::vector<TDTOperationKind> ops;
    tree.OnStartOperation = [&](TBaseDataTree*, TDTOperationKind k) { ops.push_back(k); };
    tree.FullExpand();
    EXPECT_TRUE(ops.empty());
    auto n = BuildOutline(tree, "a\n b\n  c\nd\n e");
    tree.TreeOptions().SetAutoOptions({});
    ops.clear();
    tree.FullExpand();
    EXPECT_EQ(ops, std::vector<TDTOperationKind>{okExpand});
    EXPECT_EQ(tree.VisibleCount(), 5u);
    const QRect before = tree.GetDisplayRect(n[0], NoColumn, false);
    tree.FullCollapse(n[3]);
    EXPECT_EQ(tree.GetDisplayRect(n[0], NoColumn, false), before);
    EXPECT_FALSE(n[3]->States.contains(vsExpanded));
    EXPECT_TRUE(n[1]->States.contains(vsExpanded));
    tree.FullCollapse();
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_EQ(CheckInvariants(tree), "");
}

// With children above, a node's branch precedes it: collapsing one branch
// leaves the branches above it open.
TEST(TreeToggle, FullCollapseWithChildrenAboveStaysInItsBranch)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.show();
    auto n = BuildOutline(tree, "a\n b\n  c\nd\n e\n  f");
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
    tree.FullExpand();
    ASSERT_TRUE(n[0]->States.contains(vsExpanded));
    ASSERT_TRUE(n[1]->States.contains(vsExpanded));
    tree.FullCollapse(n[3]);
    EXPECT_FALSE(n[3]->States.contains(vsExpanded));
    EXPECT_FALSE(n[4]->States.contains(vsExpanded));
    EXPECT_TRUE(n[1]->States.contains(vsExpanded));
    EXPECT_TRUE(n[0]->States.contains(vsExpanded));
    tree.FullExpand();
    tree.FullCollapse(n[0]);
    EXPECT_FALSE(n[0]->States.contains(vsExpanded));
    EXPECT_FALSE(n[1]->States.contains(vsExpanded));
    EXPECT_TRUE(n[3]->States.contains(vsExpanded));
    EXPECT_TRUE(n[4]->States.contains(vsExpanded));
    EXPECT_EQ(CheckInvariants(tree), "");
}

// A chain of single children, listed level by level as it opens, in a shown
// tree (past the row count at which rows are cached): every level opens, and
// the counts, heights and rows agree with the chain.
TEST(TreeToggle, FullExpandOfADeepChainShowsEveryLevel)
{
    constexpr uint32_t kDepth = 3000;
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    std::vector<PDataNode> levels;
    tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates& states) {
        levels.push_back(node);
        if (levels.size() < kDepth)
            states += ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseDataTree*, PDataNode, uint32_t& count) { count = 1; };
    tree.SetRootNodeCount(1);
    tree.show();
    tree.FullExpand();
    ASSERT_EQ(levels.size(), size_t(kDepth));
    const uint32_t h = tree.DefaultNodeHeight();
    EXPECT_EQ(tree.VisibleCount(), kDepth);
    EXPECT_EQ(tree.RootNode()->TotalCount, kDepth + 1);
    EXPECT_EQ(tree.RangeY(), int(kDepth * h));
    for (uint32_t level : {0u, 1u, kDepth / 2, kDepth - 1}) {
        SCOPED_TRACE(level);
        const PDataNode node = levels[level];
        EXPECT_TRUE(level == kDepth - 1 || node->States.contains(vsExpanded));
        EXPECT_EQ(node->TotalHeight, (kDepth - level) * h);
        EXPECT_EQ(node->TotalCount, kDepth - level);
        EXPECT_EQ(tree.GetNodeAt(0, int(level * h) + 1), node);
        EXPECT_EQ(tree.GetDisplayRect(node, NoColumn, false).top(), int(level * h));
    }
    EXPECT_EQ(tree.GetLastVisible(), levels.back());
    EXPECT_EQ(CheckInvariants(tree), "");
}

namespace {

// The shapes the whole-branch toggles are checked on; each returns the node
// the branch forms of FullExpand and FullCollapse start from.
using TShapeBuilder = std::function<PDataNode(TBaseDataTree&)>;

// A chain of single children past the cached row count, with a taller
// level, a filtered level and, near the bottom, a hidden one.
PDataNode BuildMarkedChain(TBaseDataTree& tree)
{
    const std::vector<PDataNode> levels = treetest::BuildChain(tree, 2600);
    tree.SetNodeHeight(levels[5], 40);
    tree.SetFiltered(levels[700], true);
    tree.SetVisible(levels[2500], false);
    return levels[1200];
}

// Three top nodes, six children each, to four levels, with taller, hidden
// and filtered nodes among them.
PDataNode BuildBushyTree(TBaseDataTree& tree)
{
    tree.SetRootNodeCount(3);
    std::vector<PDataNode> level{tree.RootNode()->FirstChild, tree.RootNode()->FirstChild->NextSibling,
                                 tree.RootNode()->LastChild};
    for (int depth = 0; depth < 3; ++depth) {
        std::vector<PDataNode> next;
        for (PDataNode n : level) {
            tree.SetChildCount(n, 6);
            for (PDataNode c = n->FirstChild; c; c = c->NextSibling)
                next.push_back(c);
        }
        level = std::move(next);
    }
    const std::vector<PDataNode> all = AllNodes(tree);
    for (size_t i = 0; i < all.size(); i += 37)
        tree.SetNodeHeight(all[i], 11 + uint32_t(i % 5));
    tree.SetVisible(all[50], false);
    tree.SetFiltered(all[120], true);
    tree.SetFiltered(all[300], true);
    return tree.RootNode()->FirstChild->NextSibling;
}

// A chain whose every level also holds a small closed branch before the
// level below: the walks step into a side branch and back at every level.
PDataNode BuildComb(TBaseDataTree& tree)
{
    PDataNode parent = nullptr;
    PDataNode middle = nullptr;
    for (int level = 0; level < 400; ++level) {
        PDataNode side = tree.AddChild(parent);
        tree.SetChildCount(side, 2);
        parent = tree.AddChild(parent);
        if (level == 200)
            middle = parent;
    }
    return middle;
}

// After each step: every total, the visible count and the range recounted,
// and rows found at points as a walk over every node finds them.
void ExpectWholeCounts(TBaseDataTree& tree, const char* step)
{
    SCOPED_TRACE(step);
    EXPECT_EQ(CheckInvariants(tree), "");
    const int bottom = int(tree.RootNode()->TotalHeight);
    for (int y : {0, 17, bottom / 3, bottom / 2, bottom - 1}) {
        int top = 0;
        PDataNode row = tree.GetNodeAtEx(0, y, false, top);
        EXPECT_EQ(row, NaiveNodeAt(tree, y)) << "at " << y;
        // The row's top summed back from the row agrees with the one summed down to it.
        if (row)
            EXPECT_EQ(tree.GetDisplayRect(row, NoColumn, false).top() - tree.OffsetY(), top) << "at " << y;
    }
}

} // namespace

// Full expands and collapses of the whole tree and of a branch, and bringing
// the deepest node of a closed tree into view, on a deep chain, a bushy tree
// and a comb, in a shown tree: every count agrees with a recount after each.
TEST(TreeToggle, WholeBranchTogglesKeepEveryCount)
{
    const std::vector<std::pair<const char*, TShapeBuilder>> shapes{
        {"chain", BuildMarkedChain}, {"bushy", BuildBushyTree}, {"comb", BuildComb}};
    for (const auto& [name, build] : shapes) {
        SCOPED_TRACE(name);
        TBaseDataTree tree;
        tree.resize(200, 100);
        tree.TreeOptions().SetAutoOptions({});
        PDataNode branch = build(tree);
        tree.show();
        QApplication::processEvents();
        tree.FullExpand();
        ExpectWholeCounts(tree, "full expand");
        tree.FullCollapse(branch);
        ExpectWholeCounts(tree, "collapse of the branch");
        tree.FullExpand(branch);
        ExpectWholeCounts(tree, "expand of the branch");
        tree.FullCollapse();
        ExpectWholeCounts(tree, "full collapse");
        EXPECT_EQ(tree.VisibleCount(), tree.RootNode()->ChildCount);
        PDataNode deepest = AllNodes(tree).back();
        tree.ScrollIntoView(deepest, false);
        ExpectWholeCounts(tree, "scrolled to the deepest node");
        for (PDataNode run = deepest->Parent; run != tree.RootNode(); run = run->Parent)
            EXPECT_TRUE(run->States.contains(vsExpanded));
        tree.SetOffsetY(-tree.RangeY());
        tree.FullCollapse();
        ExpectWholeCounts(tree, "full collapse scrolled down");
    }
}

namespace {

// A tree whose own toggle hooks look at the counts while a full expand or
// collapse goes on.
class TCountingTree : public TDataStringTree {
public:
    std::vector<std::string> seen;

protected:
    void DoExpanded(PDataNode node) override
    {
        TDataStringTree::DoExpanded(node);
        seen.push_back(CheckInvariants(*this));
    }
    void DoCollapsed(PDataNode node) override
    {
        TDataStringTree::DoCollapsed(node);
        seen.push_back(CheckInvariants(*this));
    }
};

} // namespace

// Whatever can look at the tree between two toggles of a full expand or
// collapse sees whole counts: a handler, a derived tree's own hook, and the
// check box event of a tri-state level initialised on the way; a handler
// that collapses or deletes nodes on the way leaves whole counts behind.
TEST(TreeToggle, WholeBranchTogglesShowWholeCountsToWhatLooks)
{
    constexpr size_t kDepth = 300;
    const auto expectAllWhole = [](const std::vector<std::string>& seen) {
        EXPECT_FALSE(seen.empty());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], "") << "at look " << i;
    };
    {
        SCOPED_TRACE("handlers");
        TBaseDataTree tree;
        treetest::BuildChain(tree, kDepth);
        std::vector<std::string> seen;
        tree.OnExpanded = [&](TBaseDataTree* t, PDataNode) { seen.push_back(CheckInvariants(*t)); };
        tree.OnCollapsed = [&](TBaseDataTree* t, PDataNode) { seen.push_back(CheckInvariants(*t)); };
        tree.FullExpand();
        tree.FullCollapse();
        expectAllWhole(seen);
    }
    {
        SCOPED_TRACE("derived tree");
        TCountingTree tree;
        treetest::BuildChain(tree, kDepth);
        tree.FullExpand();
        tree.FullCollapse();
        expectAllWhole(tree.seen);
    }
    {
        SCOPED_TRACE("check boxes initialised on the way");
        TBaseDataTree tree;
        const std::vector<PDataNode> levels = treetest::BuildChain(tree, kDepth);
        tree.SetCheckType(levels[0], ctTriStateCheckBox);
        tree.SetCheckState(levels[0], csCheckedNormal);
        // The levels below are left to initialise on the way, as nodes made
        // by a child count are.
        for (size_t i = 1; i < kDepth; ++i) {
            levels[i]->CheckType = ctTriStateCheckBox;
            levels[i]->States -= vsInitialized;
        }
        std::vector<std::string> seen;
        tree.OnChecked = [&](TBaseDataTree* t, PDataNode) { seen.push_back(CheckInvariants(*t)); };
        tree.FullExpand();
        EXPECT_EQ(levels.back()->CheckState, csCheckedNormal);
        expectAllWhole(seen);
    }
    {
        SCOPED_TRACE("handler collapsing and deleting on the way");
        TBaseDataTree tree;
        tree.resize(200, 100);
        tree.show();
        const std::vector<PDataNode> levels = treetest::BuildChain(tree, kDepth);
        PDataNode side = tree.AddChild(levels[100]);
        tree.SetChildCount(side, 3);
        tree.OnExpanded = [&](TBaseDataTree* t, PDataNode node) {
            if (node == levels[150]) {
                t->ToggleNode(levels[120]);
                t->DeleteNode(side);
            }
        };
        tree.FullExpand();
        EXPECT_EQ(CheckInvariants(tree), "");
        tree.OnExpanded = nullptr;
        tree.OnCollapsed = [&](TBaseDataTree* t, PDataNode node) {
            if (node == levels[200])
                t->DeleteNode(levels[250]);
        };
        tree.FullExpand();
        tree.FullCollapse();
        EXPECT_EQ(CheckInvariants(tree), "");
        EXPECT_EQ(tree.VisibleCount(), 1u);
    }
}

// Toggles inside an update in a shown tree past the cached row count,
// scrolled to its end: the rows in view are measured for the width once the
// update ends, not at every toggle (which found them by rebuilding the
// position cache over every row), and the width then fits the rows shown.
TEST(TreeToggle, TogglesInAnUpdateMeasureTheWidthOnceAtItsEnd)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.SetRootNodeCount(3);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
        tree.SetChildCount(n, 1000);
        tree.ToggleNode(n);
    }
    tree.show();
    QApplication::processEvents();
    tree.SetOffsetY(-tree.RangeY());
    // Children are in view, one indent further right than their parents.
    const int childrenWidth = tree.RangeX();
    ASSERT_GT(childrenWidth, tree.Indent());
    tree.BeginUpdate();
    for (PDataNode n = tree.RootNode()->LastChild; n; n = n->PrevSibling) {
        tree.ToggleNode(n);
        EXPECT_FALSE(tree.TreeStates().contains(tsUseCache));
    }
    tree.EndUpdate();
    EXPECT_EQ(tree.VisibleCount(), 3u);
    EXPECT_EQ(tree.OffsetY(), 0);
    EXPECT_EQ(tree.RangeX(), childrenWidth - tree.Indent());
    EXPECT_EQ(CheckInvariants(tree), "");
    // Opening them again in an update brings the wider rows back into the width.
    tree.BeginUpdate();
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        tree.ToggleNode(n);
    tree.EndUpdate();
    EXPECT_EQ(tree.VisibleCount(), 3003u);
    EXPECT_EQ(tree.RangeX(), childrenWidth);
    EXPECT_EQ(CheckInvariants(tree), "");
}

// Without columns the width to scroll is that of the rows in view: scrolling
// down to rows nested deeper widens it, so they can be scrolled to sideways,
// and scrolling back narrows it again.
TEST(TreeScroll, AVerticalScrollMeasuresTheWidthOfTheRowsNowInView)
{
    constexpr int kDepth = 12;
    const std::vector<std::pair<const char*, std::function<void(TBaseDataTree&, int)>>> ways = {
        {"offset", [](TBaseDataTree& t, int y) { t.SetOffsetY(y); }},
        {"scroll bar", [](TBaseDataTree& t, int y) { t.verticalScrollBar()->setValue(-y); }},
    };
    for (const auto& [name, scrollTo] : ways) {
        SCOPED_TRACE(name);
        TBaseDataTree tree;
        tree.resize(150, 100);
        tree.TreeOptions().SetAutoOptions({});
        tree.SetRootNodeCount(40);
        PDataNode run = tree.RootNode()->LastChild;
        for (int level = 0; level < kDepth; ++level) {
            tree.SetChildCount(run, 1);
            tree.ToggleNode(run);
            run = run->FirstChild;
        }
        tree.show();
        QApplication::processEvents();
        const int topWidth = tree.RangeX();
        ASSERT_LE(topWidth, tree.viewport()->width());
        scrollTo(tree, -tree.RangeY());
        ASSERT_EQ(tree.GetNodeAt(0, tree.viewport()->height() - 1), run);
        EXPECT_EQ(tree.RangeX(), topWidth + kDepth * tree.Indent());
        QScrollBar* bar = tree.horizontalScrollBar();
        EXPECT_EQ(bar->maximum(), tree.RangeX() - tree.viewport()->width());
        bar->setValue(bar->maximum());
        EXPECT_EQ(tree.OffsetX(), tree.viewport()->width() - tree.RangeX());
        scrollTo(tree, 0);
        EXPECT_EQ(tree.RangeX(), topWidth);
        EXPECT_EQ(tree.OffsetX(), 0);
        EXPECT_EQ(bar->maximum(), 0);
    }
}

TEST(TreeScroll, ScrollIntoViewExpandsAndCentresAndTheBarFollows)
{
    TBaseDataTree tree;
    tree.resize(200, 120);
    tree.TreeOptions().SetAutoOptions({});
    tree.show();
    tree.SetRootNodeCount(30);
    PDataNode parent = tree.RootNode()->FirstChild->NextSibling;
    tree.SetChildCount(parent, 20);
    PDataNode deep = parent->LastChild;
    EXPECT_FALSE(tree.ScrollIntoView(nullptr, false));
    EXPECT_FALSE(tree.ScrollIntoView(tree.RootNode(), false));
    EXPECT_TRUE(tree.ScrollIntoView(deep, false));
    EXPECT_TRUE(parent->States.contains(vsExpanded));
    const QRect r = tree.GetDisplayRect(deep, NoColumn, false);
    EXPECT_GE(r.top(), 0);
    EXPECT_LE(r.bottom(), tree.viewport()->height());
    // Centre scrolls even when the row is in view.
    EXPECT_TRUE(tree.ScrollIntoView(deep, true));
    QScrollBar* bar = tree.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), tree.RangeY() - tree.viewport()->height());
    EXPECT_EQ(bar->value(), -tree.OffsetY());
    // Collapsing shrinks the range; the bar and the offset follow.
    tree.ToggleNode(parent);
    EXPECT_EQ(bar->maximum(), tree.RangeY() - tree.viewport()->height());
    EXPECT_EQ(bar->value(), -tree.OffsetY());
    EXPECT_GE(tree.OffsetY(), tree.viewport()->height() - tree.RangeY());
    // Offsets are clamped, and an unchanged offset reports no change.
    EXPECT_TRUE(tree.DoSetOffsetXY(0, 5) || tree.OffsetY() == 0);
    EXPECT_EQ(tree.OffsetY(), 0);
    EXPECT_FALSE(tree.DoSetOffsetXY(0, 0));
    bar->setValue(40);
    EXPECT_EQ(tree.OffsetY(), -40);
    EXPECT_EQ(tree.TopNode(), tree.GetNodeAt(0, 0));
}

// Rows taller in total than a scroll bar can count: the range stops at what
// the bar holds, so the tree still scrolls as far as the bar reaches.
TEST(TreeScroll, ATreeTallerThanTheBarCanCountScrollsAsFarAsTheBarReaches)
{
    TBaseDataTree tree;
    tree.resize(200, 120);
    tree.TreeOptions().SetAutoOptions({});
    tree.show();
    tree.SetDefaultNodeHeight(65535);
    tree.SetRootNodeCount(40000); // 2,621,400,000 px of rows
    QScrollBar* bar = tree.verticalScrollBar();
    EXPECT_EQ(tree.RangeY(), INT_MAX);
    EXPECT_EQ(bar->maximum(), INT_MAX - tree.viewport()->height());
    PDataNode last = tree.GetLast();
    struct Case {
        const char* what;
        std::function<void()> toEnd;
    };
    const Case cases[] = {
        {"End key", [&] { QTest::keyClick(&tree, Qt::Key_End); }},
        {"scroll the last row into view", [&] { tree.ScrollIntoView(last, false); }},
        {"bar to its end", [&] { bar->setValue(bar->maximum()); }},
        // Rows added in place shift the cached tops below them, which lie
        // at the bar's end already.
        {"a row added at the top, then the bar to its end", [&] {
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return !tree.CacheValidationQueued() && tree.TreeStates().contains(tsUseCache); }));
             tree.InsertNode(tree.GetFirst(), amInsertBefore);
             bar->setValue(bar->maximum());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.DoSetOffsetXY(0, 0);
        ASSERT_EQ(bar->value(), 0);
        c.toEnd();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(tree.OffsetY(), -bar->maximum());
        // The rows at the bar's end are those that far down.
        EXPECT_NE(tree.TopNode(), nullptr);
        EXPECT_EQ(tree.TopNode(), tree.GetNodeAt(0, 0));
    }
}

TEST(TreeScroll, TheLastRowIsNotLeftUnderAHorizontalBarItsOwnWidthBrings)
{
    // Without columns the width to scroll is that of the rows in view: only
    // the last, wide row brings the horizontal bar, once it is scrolled in.
    TDataStringTree tree;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    tree.setFont(font);
    tree.TreeOptions().SetAutoOptions({});
    tree.resize(200, 120);
    const auto n = BuildOutline(tree, QString("x\n").repeated(12));
    const PDataNode last = n[11];
    tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        text = node == last ? QString(60, 'W') : QStringLiteral("row");
    };
    tree.show();
    QApplication::processEvents();
    ASSERT_FALSE(tree.horizontalScrollBar()->isVisible());
    EXPECT_TRUE(tree.ScrollIntoView(last, false));
    QApplication::processEvents();
    ASSERT_TRUE(tree.horizontalScrollBar()->isVisible()) << "the wide row brought the bar";
    const QRect r = tree.GetDisplayRect(last, NoColumn, false);
    EXPECT_GE(r.top(), 0);
    EXPECT_LE(r.bottom(), tree.viewport()->height() - 1) << "the row lies above the bar";
}

TEST(TreeScroll, AnExpandedBranchComesIntoViewAsTheAutoOptionsSay)
{
    // Twenty rows of 18 px in a window of about 120: the last node is at the bottom.
    struct Case {
        const char* what;
        TDTAutoOptions options;
        bool childrenAbove;
        uint32_t children;
        // Where the expanded node's row ends up: -1 unchanged, else its top.
        int expectedTop;
        bool lastChildInView;
    };
    const Case cases[] = {
        {"without the option nothing moves", {}, false, 3, -1, false},
        {"the children scroll into view", {toAutoScrollOnExpand}, false, 3, -2, true},
        {"a branch taller than the window starts at the top", {toAutoScrollOnExpand}, false, 30, 0, false},
        {"children above keep the row in place", {}, true, 3, -1, true},
    };
    for (const Case& c : cases) {
        TBaseDataTree tree;
        tree.resize(200, 120);
        tree.TreeOptions().SetAutoOptions(c.options);
        if (c.childrenAbove)
            tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
        tree.show();
        QApplication::processEvents();
        tree.SetRootNodeCount(20);
        PDataNode last = tree.RootNode()->LastChild;
        tree.InitNode(last);
        tree.SetBottomNode(last);
        tree.SetChildCount(last, c.children);
        const int clientHeight = tree.viewport()->height();
        const int before = tree.GetDisplayRect(last, NoColumn, false).top();
        ASSERT_GT(before, clientHeight - 2 * 18) << c.what;
        tree.SetExpanded(last, true);
        ASSERT_TRUE(last->States.contains(vsExpanded)) << c.what;
        const int after = tree.GetDisplayRect(last, NoColumn, false).top();
        if (c.expectedTop == -1) {
            EXPECT_EQ(after, before) << c.what;
        } else if (c.expectedTop >= 0) {
            EXPECT_EQ(after, c.expectedTop) << c.what;
        }
        const QRect child = tree.GetDisplayRect(last->LastChild, NoColumn, false);
        const bool inView = child.top() >= 0 && child.top() + child.height() <= clientHeight;
        EXPECT_EQ(inView, c.lastChildInView) << c.what;
        EXPECT_EQ(CheckInvariants(tree), "") << c.what;
    }
}

TEST(TreeSort, StableInBothDirectionsAndTheDescendingRule)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    tree.SetRootNodeCount(6);
    std::vector<PDataNode> original;
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        original.push_back(n);
    auto order = [&] {
        std::vector<PDataNode> v;
        for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
            v.push_back(n);
        return v;
    };
    int events = 0;
    tree.OnStartOperation = [&](TBaseDataTree*, TDTOperationKind) { ++events; };
    tree.Sort(nullptr, 0, sdAscending);
    EXPECT_EQ(order(), original);
    tree.Sort(nullptr, 0, sdDescending);
    EXPECT_EQ(order(), original);
    EXPECT_EQ(events, 2);
    // Keys 2,1,2,1,0,2 by original position.
    const int keys[] = {2, 1, 2, 1, 0, 2};
    std::map<PDataNode, int> key;
    for (size_t i = 0; i < original.size(); ++i)
        key[original[i]] = keys[i];
    tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& r) { r = key[a] - key[b]; };
    tree.Sort(nullptr, 0, sdAscending);
    EXPECT_EQ(order(), (std::vector<PDataNode>{original[4], original[1], original[3], original[0], original[2], original[5]}));
    tree.Sort(nullptr, 0, sdDescending);
    EXPECT_EQ(order(), (std::vector<PDataNode>{original[0], original[2], original[5], original[1], original[3], original[4]}));
    EXPECT_EQ(CheckInvariants(tree), "");
    // Cancelled: comparing stops and the order stays valid.
    tree.OnCompareNodes = [&](TBaseDataTree* t, PDataNode a, PDataNode b, TColumnIndex, int& r) {
        t->CancelOperation();
        r = key[b] - key[a];
    };
    tree.Sort(nullptr, 0, sdAscending);
    EXPECT_EQ(CheckInvariants(tree), "");
    // One child: nothing happens.
    events = 0;
    tree.SetChildCount(original[0], 1);
    tree.Sort(original[0], 0, sdAscending);
    EXPECT_EQ(events, 0);
    // SortTree with column -2 sorts nothing and fires nothing.
    tree.SortTree(InvalidColumn, sdAscending);
    EXPECT_EQ(events, 0);
}

// A sort of a large tree with open, closed, hidden, filtered and taller rows
// takes the rows' new positions from its own order; they agree with a walk
// over the rows, also when a compare handler deletes a row on the way.
TEST(TreeSort, RowsOfASortedTreeAreFoundWhereTheyAreShown)
{
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "a compare handler deletes a row" : "plain");
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({});
        tree.SetRootNodeCount(3000);
        std::vector<PDataNode> tops;
        for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
            tops.push_back(n);
        for (size_t i = 0; i < tops.size(); i += 10) {
            tree.SetChildCount(tops[i], 3);
            if (i % 20 == 0)
                tree.ToggleNode(tops[i]);
        }
        for (size_t i = 5; i < tops.size(); i += 50) {
            tree.SetFiltered(tops[i], true);
            tree.SetVisible(tops[i + 1], false);
            tree.SetNodeHeight(tops[i + 2], 40);
        }
        PDataNode victim = deleting ? tops[1234] : nullptr;
        tree.OnCompareNodes = [&](TBaseDataTree* t, PDataNode a, PDataNode b, TColumnIndex, int& result) {
            // Once the top level is ordered: a row the order holds goes.
            if (victim && a->Parent != t->RootNode())
                t->DeleteNode(std::exchange(victim, nullptr));
            const auto key = [](PDataNode n) { return (uintptr_t(n) * 0x9E3779B97F4A7C15ull) >> 17; };
            result = key(a) < key(b) ? -1 : (key(a) > key(b) ? 1 : 0);
        };
        tree.SortTree(NoColumn, sdAscending, false);
        EXPECT_EQ(tree.TreeStates().contains(tsUseCache), !deleting);
        for (int y = 0; y < tree.RangeY(); y += 37)
            ASSERT_EQ(tree.GetNodeAt(0, y), NaiveNodeAt(tree, y)) << "y " << y;
        ExpectRowRectsAtTheirRows(tree);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(TreeSort, AutoSortLeavesCollapsedBranchesUnsorted)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n z\n y\nb\n x\n w");
    tree.TreeOptions().SetAutoOptions({toAutoSort});
    tree.ToggleNode(n[3]);
    std::map<PDataNode, int> key{{n[1], 2}, {n[2], 1}, {n[4], 2}, {n[5], 1}};
    tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& r) { r = key[a] - key[b]; };
    tree.SortTree(0, sdAscending);
    EXPECT_EQ(n[0]->FirstChild, n[1]);  // collapsed: untouched
    EXPECT_EQ(n[3]->FirstChild, n[5]);  // expanded: sorted
}

TEST(TreeOptionsObjects, ScrollBarOptionsColoursAndClipboardFormats)
{
    TBaseDataTree plain;
    TScrollBarOptions& bars = plain.ScrollBarOptions();
    EXPECT_FALSE(bars.AlwaysVisible());
    EXPECT_EQ(bars.ScrollBars(), ssBoth);
    EXPECT_EQ(bars.ScrollBarStyle(), sbmRegular);
    EXPECT_EQ(bars.HorizontalIncrement(), 20);
    EXPECT_EQ(bars.VerticalIncrement(), 20);
    // A new ScrollBars value applies the bar policies; the style is only kept.
    bars.SetScrollBars(ssHorizontal);
    EXPECT_EQ(plain.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(plain.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    bars.SetAlwaysVisible(true);
    EXPECT_EQ(plain.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    bars.SetScrollBarStyle(sbm3D);
    EXPECT_EQ(plain.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Bars chosen while the tree loads apply when the load ends.
    plain.BeginLoading();
    bars.SetScrollBars(ssVertical);
    bars.SetAlwaysVisible(false);
    plain.EndLoading();
    EXPECT_EQ(plain.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(plain.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A plain tree renders only its own data; a duplicate keeps one entry.
    EXPECT_EQ(plain.ClipboardFormats().Add("CSV"), -1);
    EXPECT_EQ(plain.ClipboardFormats().Add("Data Tree Data"), 0);
    EXPECT_EQ(plain.ClipboardFormats().Add("data tree data"), 0);
    EXPECT_EQ(plain.ClipboardFormats().Names().size(), 1);
    TDataStringTree text;
    EXPECT_GE(text.ClipboardFormats().Add("CSV"), 0);

    // Colour codes resolve through the palette; a changed colour repaints.
    QPalette palette = plain.palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(1, 2, 3));
    plain.setPalette(palette);
    EXPECT_EQ(plain.Colors().GetColor(TDTColors::FocusedSelectionColor), clHighlight);
    EXPECT_EQ(plain.Colors().Resolved(TDTColors::FocusedSelectionColor), QColor(1, 2, 3));
    plain.resize(100, 60);
    plain.show();
    QApplication::processEvents();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override { return paints += e->type() == QEvent::Paint, false; }
    } counter;
    plain.viewport()->installEventFilter(&counter);
    plain.Colors().SetColor(TDTColors::TreeLineColor, 0x00123456);
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(plain.Colors().Resolved(TDTColors::TreeLineColor), QColor(0x56, 0x34, 0x12));
    plain.viewport()->removeEventFilter(&counter);
}

// A sort cancelled half way keeps every sibling, linked both ways and
// numbered, and sorts nothing further.
TEST(TreeSort, ASortCancelledHalfWayKeepsEverySibling)
{
    NamedTree t;
    QString outline;
    for (int i = 40; i > 0; --i)
        outline += QString("n%1\n").arg(i, 2, 10, QChar('0'));
    const auto nodes = t.build(outline);
    int comparisons = 0;
    t.tree.OnCompareNodes = [&](TBaseDataTree* tree, PDataNode a, PDataNode b, TColumnIndex, int& result) {
        if (++comparisons == 30)
            tree->CancelOperation();
        result = t.names.value(a).compare(t.names.value(b));
    };
    t.tree.Sort(nullptr, NoColumn, sdAscending, false);
    EXPECT_GE(comparisons, 30);
    EXPECT_EQ(CheckInvariants(t.tree), "");
    const auto after = AllNodes(t.tree);
    ASSERT_EQ(after.size(), nodes.size());
    EXPECT_TRUE(std::is_permutation(after.begin(), after.end(), nodes.begin()));
    uint32_t index = 0;
    PDataNode previous = nullptr;
    for (PDataNode run = t.tree.RootNode()->FirstChild; run; run = run->NextSibling) {
        EXPECT_EQ(run->Index, index++);
        EXPECT_EQ(run->PrevSibling, previous);
        previous = run;
    }
    EXPECT_EQ(t.tree.RootNode()->LastChild, previous);
    // Cancelling stops the comparing: the rest of the merges keep their order.
    EXPECT_LT(comparisons, 40 * 6);
}
