// Probes of the tree's lifecycle, events, cache, node linking and options
// driven through the public operations, with the counters the tree keeps
// checked against a recount after each step.
#include "TreeTestSupport.h"

#include "tree/DataStringTree.h"
#include "tree/DataTreeUtils.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;

namespace {

bool ShowsButton(TBaseDataTree& tree, PDataNode node)
{
    return tree.GetHasChildren(node) && !node->States.contains(vsAllChildrenHidden);
}

} // namespace

// Moving or deleting the last visible child of a node leaves it with hidden
// children only: the node must lose its expand button at once.
TEST(TreeReadingR64a, TheLastVisibleChildLeavingHidesTheParentsButton)
{
    struct Case { const char* name; int way; };
    const Case cases[] = {{"move", 0}, {"delete", 1}};
    for (const Case& k : cases) {
        TBaseDataTree tree;
        auto n = BuildOutline(tree, "p\n a\n b\nq");
        PDataNode p = n[0], a = n[1], b = n[2], q = n[3];
        tree.SetExpanded(p, true);
        tree.SetVisible(b, false);
        ASSERT_TRUE(ShowsButton(tree, p)) << k.name;
        if (k.way == 0)
            tree.MoveTo(a, q, amAddChildLast, false);
        else
            tree.DeleteNode(a);
        EXPECT_TRUE(p->States.contains(vsAllChildrenHidden)) << k.name;
        EXPECT_FALSE(ShowsButton(tree, p)) << k.name;
        EXPECT_EQ(CheckInvariants(tree), "") << k.name;
    }
}

// What the user sees: with buttons hidden over hidden children, a parent
// whose only visible child moved away looks like a node without children.
TEST(TreeReadingR64a, AParentWithHiddenChildrenOnlyIsDrawnWithoutAButton)
{
    TBaseDataTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    TCustomDataTreeOptions& o = tree.TreeOptions();
    o.SetAutoOptions({toAutoHideButtons});
    o.SetPaintOptions(o.PaintOptions() - TDTPaintOptions{toShowTreeLines});
    tree.resize(200, 120);
    auto n = BuildOutline(tree, "p\n a\n b\nq\nr");
    PDataNode p = n[0], a = n[1], b = n[2], r = n[4];
    tree.SetVisible(b, false);
    tree.show();
    QApplication::processEvents();
    tree.MoveTo(a, r, amAddChildLast, false);
    QApplication::processEvents();
    const QImage shot = tree.viewport()->grab().toImage();
    const int h = int(tree.GetNodeHeight(p));
    // Rows p (0) and q (1) from the left edge to past the button's place.
    const QRect band(0, 0, tree.Indent() + tree.Margin() + 4, h);
    EXPECT_EQ(shot.copy(band), shot.copy(band.translated(0, h)));
    ASSERT_TRUE(tree.GetHasChildren(p));
}

// Filtered nodes anywhere (under collapsed parents, nested in other filtered
// nodes, hidden): switching them into view and out again keeps every count
// exact and comes back to where it started.
TEST(TreeReadingR64a, ShowingFilteredNodesKeepsTheCountsExactAnywhere)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\n  c\n d\ne\n f\n g\nh");
    tree.SetExpanded(n[0], true);               // a open, b closed
    tree.SetNodeHeight(n[2], 30);
    tree.SetFiltered(n[1], true);               // b filtered, its child c too
    tree.SetFiltered(n[2], true);
    tree.SetFiltered(n[5], true);               // f under the collapsed e
    tree.SetFiltered(n[7], true);               // h at the top level
    tree.SetVisible(n[6], false);
    ASSERT_EQ(CheckInvariants(tree), "");
    const uint32_t visible = tree.VisibleCount();
    const uint32_t height = tree.RootNode()->TotalHeight;
    TCustomDataTreeOptions& options = tree.TreeOptions();
    options.SetPaintOptions(options.PaintOptions() + TDTPaintOptions{toShowFilteredNodes});
    EXPECT_EQ(CheckInvariants(tree), "");
    options.SetPaintOptions(options.PaintOptions() - TDTPaintOptions{toShowFilteredNodes});
    EXPECT_EQ(CheckInvariants(tree), "");
    EXPECT_EQ(tree.VisibleCount(), visible);
    EXPECT_EQ(tree.RootNode()->TotalHeight, height);
}

// Bringing a node hidden in collapsed branches to the top or the bottom edge
// opens its ancestors and lines its row up with that edge.
TEST(TreeReadingR64a, TopAndBottomNodeOpenTheWayAndLineTheRowUp)
{
    TBaseDataTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    tree.TreeOptions().SetAutoOptions({});
    tree.resize(200, 100);
    tree.SetRootNodeCount(40);
    for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
        tree.SetChildCount(n, 2);
    tree.show();
    QApplication::processEvents();
    const int row = tree.DefaultNodeHeight();

    PDataNode parent = tree.GetFirst();
    for (int i = 0; i < 12; ++i)
        parent = tree.GetNextSibling(parent);
    PDataNode target = tree.GetLastChild(parent);
    tree.SetTopNode(target);
    EXPECT_TRUE(tree.GetExpanded(parent));
    EXPECT_EQ(tree.TopNode(), target);
    EXPECT_EQ(tree.GetDisplayRect(target, NoColumn, false).top(), 0);

    PDataNode lowerParent = parent;
    for (int i = 0; i < 18; ++i)
        lowerParent = tree.GetNextSibling(lowerParent);
    PDataNode lower = tree.GetLastChild(lowerParent);
    ASSERT_FALSE(tree.GetExpanded(lowerParent));
    tree.SetBottomNode(lower);
    EXPECT_TRUE(tree.GetExpanded(lowerParent));
    EXPECT_EQ(tree.BottomNode(), lower);
    EXPECT_EQ(tree.GetDisplayRect(lower, NoColumn, false).bottom() + 1, tree.viewport()->height());
    EXPECT_EQ(row, int(lower->NodeHeight));
    EXPECT_EQ(CheckInvariants(tree), "");
}

// A root count given while the tree is loading takes effect when loading
// ends, read-only or not, and whether or not the tree held nodes before.
TEST(TreeReadingR64a, ARootCountGivenWhileLoadingIsAppliedAtTheEnd)
{
    // added: nodes added by code after the count while loading; again: a
    // second count given after them.
    struct Case { uint32_t before; uint32_t given; bool readOnly; int added; int again; size_t expect; };
    const Case cases[] = {{0, 4, false, 0, -1, 4}, {0, 4, true, 0, -1, 4}, {3, 5, false, 0, -1, 5},
                          {3, 1, false, 0, -1, 1}, {3, 0, false, 0, -1, 0}, {0, 4, false, 2, -1, 6},
                          {0, 4, false, 1, 2, 2}, {0, 4, false, 1, 7, 7}};
    for (const Case& k : cases) {
        TBaseDataTree tree;
        tree.SetRootNodeCount(k.before);
        if (k.readOnly)
            tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
        tree.BeginLoading();
        tree.SetRootNodeCount(k.given);
        for (int i = 0; i < k.added; ++i)
            tree.AddChild(nullptr);
        if (k.again >= 0)
            tree.SetRootNodeCount(uint32_t(k.again));
        tree.EndLoading();
        const std::string where = std::to_string(k.before) + "->" + std::to_string(k.given) + (k.readOnly ? " ro" : "")
            + " +" + std::to_string(k.added) + " again " + std::to_string(k.again);
        EXPECT_EQ(CheckInvariants(tree), "") << where;
        EXPECT_EQ(AllNodes(tree).size(), k.expect) << where;
        EXPECT_EQ(tree.TreeOptions().MiscOptions().contains(toReadOnly), k.readOnly) << where;
        EXPECT_FALSE(tree.TreeStates().contains(tsNeedRootCountUpdate)) << where;
    }
}

// Option changes on a live tree act at once: the drop target follows
// toAcceptOLEDrop, variable heights are measured anew, and losing extended
// focus puts the focus back on the main column without a focus event.
TEST(TreeReadingR64a, LiveOptionChangesActAtOnce)
{
    TDataStringTree tree;
    tree.resize(300, 200);
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().AddColumn().SetWidth(80);
    tree.SetRootNodeCount(3);
    int measured = 0;
    tree.OnMeasureItem = [&](TBaseDataTree*, QPainter*, PDataNode, int& height) {
        ++measured;
        height = 25;
    };
    tree.show();
    QApplication::processEvents();
    TCustomDataTreeOptions& o = tree.TreeOptions();

    ASSERT_TRUE(tree.viewport()->acceptDrops());
    o.SetMiscOptions(o.MiscOptions() - TDTMiscOptions{toAcceptOLEDrop});
    EXPECT_FALSE(tree.viewport()->acceptDrops());
    o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    EXPECT_TRUE(tree.viewport()->acceptDrops());

    o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
    // The rows are measured again when they are next shown.
    tree.viewport()->repaint();
    EXPECT_GE(measured, 3);
    EXPECT_EQ(tree.GetFirst()->NodeHeight, 25u);
    EXPECT_EQ(CheckInvariants(tree), "");

    o.SetSelectionOptions(o.SelectionOptions() + TDTSelectionOptions{toExtendedFocus});
    tree.SetFocusedNode(tree.GetFirst());
    tree.SetFocusedColumn(2);
    ASSERT_EQ(tree.FocusedColumn(), 2);
    int focusEvents = 0;
    tree.OnFocusChanged = [&](TBaseDataTree*, PDataNode, TColumnIndex) { ++focusEvents; };
    o.SetSelectionOptions(o.SelectionOptions() - TDTSelectionOptions{toExtendedFocus});
    EXPECT_EQ(tree.FocusedColumn(), tree.Header().GetMainColumn());
    EXPECT_EQ(focusEvents, 0);
}

// Scaling reaches every node, hidden, filtered or under a collapsed parent,
// and leaves the totals exact; scaling back restores the heights.
TEST(TreeReadingR64a, ScalingKeepsTheTotalsOfHiddenFilteredAndCollapsedNodes)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({toAutoChangeScale});
    auto n = BuildOutline(tree, "a\n b\n  c\n d\ne\n f");
    tree.SetExpanded(n[0], true);
    tree.SetVisible(n[3], false);
    tree.SetFiltered(n[1], true);
    tree.SetNodeHeight(n[5], 30);
    ASSERT_EQ(CheckInvariants(tree), "");
    tree.ChangeScale(144, 96, false);
    EXPECT_EQ(CheckInvariants(tree), "");
    for (PDataNode node : {n[0], n[1], n[2], n[3], n[4]})
        EXPECT_EQ(node->NodeHeight, 27u);
    EXPECT_EQ(n[5]->NodeHeight, 45u);
    tree.ChangeScale(96, 144, false);
    EXPECT_EQ(CheckInvariants(tree), "");
    EXPECT_EQ(n[2]->NodeHeight, 18u);
    EXPECT_EQ(n[5]->NodeHeight, 30u);
}
