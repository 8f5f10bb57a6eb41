// The node store: counts, heights, the visible counter and the range stay
// exact under every structure operation; events fire once and only on a
// real change; read-only trees refuse changes; a parent whose last shown
// child leaves loses its button; a counted reference in a node's data
// lives as long as the node.
#include "TreeTestSupport.h"

#include "tree/DataStringTree.h"
#include "tree/DataTrees.h"
#include "tree/DataTreeExport.h"
#include "tree/DataTreeNodePool.h"
#include "tree/DataTreesClipBoard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

using treetest::AllNodes;
using treetest::BuildChain;
using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::NamedTree;

namespace {

PDataNode pick(std::mt19937& rng, const std::vector<PDataNode>& nodes)
{
    if (nodes.empty())
        return nullptr;
    return nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)];
}

} // namespace

TEST(TreeStore, RandomOperationsKeepTotalsExact)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        TBaseDataTree tree;
        std::mt19937 rng(seed);
        tree.SetBottomSpace(int(seed % 3) * 7);
        // Some nodes come up filtered, disabled, with lazy children or expanded.
        tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates& s) {
            const int r = int(rng() % 10);
            if (r == 0)
                s += ivsFiltered;
            if (r == 1)
                s += ivsDisabled;
            if (r == 2)
                s += ivsHasChildren;
            if (r == 3)
                s += ivsExpanded;
        };
        tree.OnInitChildren = [&](TBaseDataTree*, PDataNode, uint32_t& count) { count = rng() % 4; };
        int nested = 0;
        for (int step = 0; step < 1500; ++step) {
            auto nodes = AllNodes(tree);
            PDataNode a = pick(rng, nodes);
            PDataNode b = pick(rng, nodes);
            const int op = int(rng() % 17);
            std::string what;
            switch (op) {
            case 0: case 1:
                what = "insert";
                tree.InsertNode(a, TDTNodeAttachMode(rng() % 5), nullptr);
                break;
            case 2:
                what = "setchildcount";
                tree.SetChildCount(rng() % 4 == 0 ? nullptr : a, rng() % 6);
                break;
            case 3:
                what = "deletenode";
                tree.DeleteNode(a);
                break;
            case 4:
                what = "deletechildren";
                tree.DeleteChildren(a, rng() % 2);
                break;
            case 5: case 6:
                what = "moveto";
                if (a && !(b && tree.HasAsParent(b, a)))
                    tree.MoveTo(a, b, TDTNodeAttachMode(1 + rng() % 4), rng() % 4 == 0);
                break;
            case 7: case 8:
                what = "toggle";
                tree.ToggleNode(a);
                break;
            case 9:
                what = "visible";
                if (a)
                    tree.SetVisible(a, !a->States.contains(vsVisible));
                break;
            case 10:
                what = "init";
                if (a)
                    tree.InitNode(a);
                break;
            case 11:
                what = "height";
                tree.SetNodeHeight(a, rng() % 40);
                break;
            case 12:
                what = "bracket";
                if (nested < 3 && rng() % 2) {
                    tree.BeginUpdate();
                    ++nested;
                } else if (nested > 0) {
                    tree.EndUpdate();
                    --nested;
                }
                break;
            case 13: {
                what = "showfiltered";
                auto p = tree.TreeOptions().PaintOptions();
                if (p.contains(toShowFilteredNodes))
                    p -= toShowFilteredNodes;
                else
                    p += toShowFilteredNodes;
                tree.TreeOptions().SetPaintOptions(p);
                break;
            }
            case 14:
                what = "childcount";
                tree.GetChildCount(a);
                break;
            case 15:
                what = "deletenodes";
                if (rng() % 20 == 0)
                    tree.Clear();
                else if (a)
                    tree.SetFiltered(a, !a->States.contains(vsFiltered));
                break;
            case 16:
                what = "fullyvisible";
                tree.SetFullyVisible(a, rng() % 3 != 0);
                break;
            }
            const std::string problems = CheckInvariants(tree);
            ASSERT_EQ(problems, "") << "seed " << seed << " step " << step << " after " << what;
        }
        while (nested-- > 0)
            tree.EndUpdate();
        ASSERT_EQ(CheckInvariants(tree), "");
    }
}

TEST(TreeStore, NewNodesAndRootDefaults)
{
    TBaseDataTree tree;
    tree.SetNodeDataSize(-5);
    EXPECT_EQ(tree.NodeDataSize(), -1);
    // Without automatic sorting nothing initialises a new node.
    tree.TreeOptions().SetAutoOptions({});
    PDataNode root = tree.RootNode();
    EXPECT_EQ(root->States, (TDataNodeStates{vsInitialized, vsExpanded, vsHasChildren, vsVisible}));
    EXPECT_EQ(root->TotalCount, 1u);
    EXPECT_EQ(root->NodeHeight, 18);
    EXPECT_EQ(tree.RangeY(), 0);
    PDataNode node = tree.AddChild(nullptr);
    EXPECT_EQ(node->States, TDataNodeStates{vsVisible});
    EXPECT_EQ(node->Align, 50);
    EXPECT_EQ(node->TotalCount, 1u);
    EXPECT_EQ(node->NodeHeight, 18);
    EXPECT_EQ(tree.NodeDataSize(), int(sizeof(void*)));
    EXPECT_EQ(TBaseDataTree::TreeFromNode(node), &tree);
    // A tree without a data area yet asks for one before its first node, also when set to 0.
    {
        TBaseDataTree zero;
        zero.SetNodeDataSize(0);
        int asked = 0;
        zero.OnGetNodeDataSize = [&](TBaseDataTree*, int& size) {
            ++asked;
            size = 24;
        };
        zero.AddChild(nullptr);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(zero.NodeDataSize(), 24);
    }
    EXPECT_EQ(tree.GetNodeData(nullptr), nullptr);
    EXPECT_EQ(tree.GetNodeData(root), nullptr);
    EXPECT_NE(tree.GetNodeData(node), nullptr);
    EXPECT_TRUE(node->States.contains(vsDataAccessed));

    tree.SetDefaultNodeHeight(0);
    EXPECT_EQ(tree.DefaultNodeHeight(), 18);
}

// A node is one block sized when it is made: an area reserved later would lie
// past the end of every node already there, so it is refused then.
TEST(TreeStore, AnInternalAreaIsReservedOnlyWhileTheTreeHoldsNoNode)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    const int first = tree.AllocateInternalDataArea(4);
    PDataNode node = tree.AddChild(nullptr);
    EXPECT_THROW(tree.AllocateInternalDataArea(16), EDataTreeError);
    EXPECT_NE(tree.InternalData(node, first), nullptr);
    tree.DeleteNode(node);
    const int second = tree.AllocateInternalDataArea(16);
    EXPECT_EQ(second, first + 8);
    // Within the new node's block (the sanitizer run checks the bytes).
    std::memset(tree.InternalData(tree.AddChild(nullptr), second), 0xAB, 16);
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeStore, ChildCountGrowthAndShrinkTable)
{
    // Growing an expanded visible node by n adds n rows; a collapsed one only counts.
    struct Case {
        bool expanded;
        uint32_t visibleAfter;
        int rangeAfter;
    } cases[] = {
        {true, 7, 7 * 18},
        {false, 1, 18},
    };
    for (const Case& c : cases) {
        TBaseDataTree tree;
        PDataNode top = tree.AddChild(nullptr);
        tree.SetChildCount(top, 1);
        if (c.expanded)
            tree.ToggleNode(top);
        tree.SetChildCount(top, 6);
        EXPECT_EQ(tree.VisibleCount(), c.visibleAfter) << c.expanded;
        EXPECT_EQ(tree.RangeY(), c.rangeAfter) << c.expanded;
        EXPECT_EQ(tree.RootNode()->TotalCount, 8u);
        tree.SetChildCount(top, 2);
        EXPECT_EQ(top->ChildCount, 2u);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(TreeStore, SetChildCountOfRootToZeroReportsDeletionThenChildAdded)
{
    TBaseDataTree tree;
    std::vector<std::pair<PDataNode, TChangeReason>> events;
    tree.OnStructureChange = [&](TBaseDataTree*, PDataNode n, TChangeReason r) { events.push_back({n, r}); };
    tree.SetChildCount(nullptr, 0);
    EXPECT_TRUE(events.empty());
    tree.SetRootNodeCount(3);
    events.clear();
    tree.SetChildCount(nullptr, 0);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), std::make_pair(PDataNode(nullptr), crChildAdded));
    EXPECT_EQ(tree.RootNodeCount(), 0u);
}

TEST(TreeStore, FilteredNodesAddNoHeightAndShowFilteredIsReversible)
{
    TBaseDataTree tree;
    tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates& s) {
        if (node->Index % 2 == 0)
            s += ivsFiltered;
    };
    tree.SetRootNodeCount(6);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        tree.InitNode(n);
    EXPECT_EQ(tree.VisibleCount(), 3u);
    EXPECT_EQ(tree.RangeY(), 3 * 18);
    auto options = tree.TreeOptions().PaintOptions();
    tree.TreeOptions().SetPaintOptions(options + TDTPaintOptions{toShowFilteredNodes});
    EXPECT_EQ(tree.VisibleCount(), 6u);
    EXPECT_EQ(tree.RangeY(), 6 * 18);
    tree.TreeOptions().SetPaintOptions(options);
    EXPECT_EQ(tree.VisibleCount(), 3u);
    EXPECT_EQ(tree.RangeY(), 3 * 18);
    EXPECT_EQ(CheckInvariants(tree), "");
}

// Switching the filtered rows on or off in a shown tree opens an update,
// whose handler may delete rows: they go under the option they were counted
// with, and the switch then counts the rows that are left.
TEST(TreeStore, ShowingFilteredRowsCountsWhatAnUpdateHandlerLeft)
{
    enum Action { ClearAll, DeleteFiltered, DeleteShown };
    for (const bool switchOn : {true, false}) {
        for (const Action action : {ClearAll, DeleteFiltered, DeleteShown}) {
            SCOPED_TRACE(testing::Message() << "on " << switchOn << ", action " << action);
            TBaseDataTree tree;
            tree.resize(200, 200);
            tree.show();
            auto n = BuildOutline(tree, "a\nb\nc\nd");
            tree.SetFiltered(n[1], true);
            tree.SetFiltered(n[3], true);
            const auto options = tree.TreeOptions().PaintOptions();
            if (!switchOn)
                tree.TreeOptions().SetPaintOptions(options + TDTPaintOptions{toShowFilteredNodes});
            tree.OnUpdating = [&](TBaseDataTree* t, TDTUpdateState state) {
                if (state != usBegin)
                    return;
                t->OnUpdating = nullptr;
                if (action == ClearAll)
                    t->Clear();
                else
                    t->DeleteNode(action == DeleteFiltered ? n[1] : n[0]);
            };
            tree.TreeOptions().SetPaintOptions(switchOn ? options + TDTPaintOptions{toShowFilteredNodes} : options);
            EXPECT_EQ(CheckInvariants(tree), "");
        }
    }
}

// The setters of what is shown run handlers (a state change, an update)
// before they change anything. A handler may make the same change itself,
// make and undo it, switch the filtered rows on or off, or change another
// row: the setter then changes only what is still left to change, so no row
// is counted in or out twice.
TEST(TreeStore, ASettersHandlerMakingChangesOfItsOwnLeavesTheCountsExact)
{
    enum Setter { ShowFiltered, HideFiltered, Filter, Unfilter, Hide, Show, HideFully, ShowFully };
    enum Nested { Same, SameAndBack, SwitchOption, OtherRow };
    enum Handler { StateChange, Updating };
    const auto switchesOption = [](Setter setter) { return setter == ShowFiltered || setter == HideFiltered; };
    // The setter's change (forward) or its reverse, on row.
    const auto apply = [](TBaseDataTree& t, Setter setter, PDataNode row, bool forward) {
        const auto options = t.TreeOptions().PaintOptions();
        switch (setter) {
        case ShowFiltered:
        case HideFiltered:
            t.TreeOptions().SetPaintOptions((setter == ShowFiltered) == forward
                                                ? options + TDTPaintOptions{toShowFilteredNodes}
                                                : options - TDTPaintOptions{toShowFilteredNodes});
            break;
        case Filter: t.SetFiltered(row, forward); break;
        case Unfilter: t.SetFiltered(row, !forward); break;
        case Hide: t.SetVisible(row, !forward); break;
        case Show: t.SetVisible(row, forward); break;
        case HideFully: t.SetFullyVisible(row, !forward); break;
        case ShowFully: t.SetFullyVisible(row, forward); break;
        }
    };
    for (const Setter setter : {ShowFiltered, HideFiltered, Filter, Unfilter, Hide, Show, HideFully, ShowFully}) {
        for (const Handler handler : {StateChange, Updating}) {
            // Only the switch of the filtered rows opens an update.
            if (handler == Updating && !switchesOption(setter))
                continue;
            for (const Nested nested : {Same, SameAndBack, SwitchOption, OtherRow}) {
                SCOPED_TRACE(testing::Message()
                             << "setter " << setter << ", handler " << handler << ", nested " << nested);
                TBaseDataTree tree;
                tree.resize(200, 200);
                tree.show();
                auto n = BuildOutline(tree, "a\nb\nc\n c1\nd");
                PDataNode c = n[2];
                PDataNode d = n[4];
                tree.ToggleNode(c);
                tree.SetFiltered(n[1], true);
                if (setter == ShowFiltered || setter == HideFiltered || setter == Unfilter)
                    tree.SetFiltered(c, true);
                if (setter == Show || setter == ShowFully)
                    tree.SetVisible(c, false);
                if (setter == HideFiltered)
                    apply(tree, ShowFiltered, nullptr, true);
                ASSERT_EQ(CheckInvariants(tree), "");

                bool ran = false;
                const auto act = [&] {
                    if (ran)
                        return;
                    ran = true;
                    switch (nested) {
                    case Same: apply(tree, setter, c, true); break;
                    case SameAndBack:
                        apply(tree, setter, c, true);
                        apply(tree, setter, c, false);
                        break;
                    case SwitchOption:
                        apply(tree, ShowFiltered, nullptr,
                              !tree.TreeOptions().PaintOptions().contains(toShowFilteredNodes));
                        break;
                    case OtherRow: apply(tree, switchesOption(setter) ? Filter : setter, d, true); break;
                    }
                };
                if (handler == StateChange)
                    tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates, TDataTreeStates) { act(); };
                else
                    tree.OnUpdating = [&](TBaseDataTree*, TDTUpdateState) { act(); };
                apply(tree, setter, c, true);
                tree.OnStateChange = nullptr;
                tree.OnUpdating = nullptr;
                ASSERT_TRUE(ran);

                // What the setter asked for holds, counted once.
                const bool showFiltered = tree.TreeOptions().PaintOptions().contains(toShowFilteredNodes);
                switch (setter) {
                case ShowFiltered: EXPECT_TRUE(showFiltered); break;
                case HideFiltered: EXPECT_FALSE(showFiltered); break;
                case Filter: EXPECT_TRUE(c->States.contains(vsFiltered)); break;
                case Unfilter: EXPECT_FALSE(c->States.contains(vsFiltered)); break;
                case Hide:
                case HideFully: EXPECT_FALSE(c->States.contains(vsVisible)); break;
                case Show:
                case ShowFully: EXPECT_TRUE(c->States.contains(vsVisible)); break;
                }
                EXPECT_EQ(CheckInvariants(tree), "");
            }
        }
    }
}

TEST(TreeStore, LinkingEdgeCases)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\nc\nd");
    PDataNode a = n[0], b = n[1], c = n[2];
    tree.ToggleNode(a);
    ASSERT_TRUE(a->States.contains(vsExpanded));
    // Moving the only child of an expanded node collapses it.
    tree.MoveTo(b, c, amInsertAfter, false);
    EXPECT_FALSE(a->States.contains(vsExpanded));
    EXPECT_FALSE(a->States.contains(vsHasChildren));
    EXPECT_EQ(CheckInvariants(tree), "");
    // Inserting before the first child gives index 0 and shifts the others.
    PDataNode first = tree.InsertNode(a, amInsertBefore);
    EXPECT_EQ(first->Index, 0u);
    EXPECT_EQ(a->Index, 1u);
    EXPECT_EQ(tree.RootNode()->FirstChild, first);
    // InsertNode on the root: before → first child, after → last child.
    PDataNode head = tree.InsertNode(nullptr, amInsertBefore);
    PDataNode tail = tree.InsertNode(nullptr, amInsertAfter);
    EXPECT_EQ(tree.RootNode()->FirstChild, head);
    EXPECT_EQ(tree.RootNode()->LastChild, tail);
    EXPECT_EQ(tree.InsertNode(a, amNoWhere), nullptr);
    // A hidden node connected to an expanded parent changes no height or count.
    PDataNode x = tree.AddChild(nullptr);
    tree.SetVisible(x, false);
    const uint32_t visible = tree.VisibleCount();
    const int range = tree.RangeY();
    tree.MoveTo(x, nullptr, amAddChildLast, false);
    EXPECT_EQ(tree.VisibleCount(), visible);
    EXPECT_EQ(tree.RangeY(), range);
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeStore, MoveChildrenBehindTheirParentKeepsOrder)
{
    for (TDTNodeAttachMode mode : {amInsertAfter, amInsertBefore, amAddChildFirst}) {
        TBaseDataTree tree;
        auto n = BuildOutline(tree, "p\n c1\n c2\n c3\nq");
        PDataNode target = mode == amAddChildFirst ? n[4] : n[0];
        tree.MoveTo(n[0], target, mode, true);
        std::vector<PDataNode> order;
        PDataNode parent = mode == amAddChildFirst ? n[4] : tree.RootNode();
        for (PDataNode r = parent->FirstChild; r; r = r->NextSibling)
            if (r == n[1] || r == n[2] || r == n[3])
                order.push_back(r);
        EXPECT_EQ(order, (std::vector<PDataNode>{n[1], n[2], n[3]})) << int(mode);
        EXPECT_EQ(n[0]->ChildCount, 0u);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "p\n c");
    tree.MoveTo(n[0], n[0], amAddChildLast, false);  // nothing happens
    EXPECT_EQ(n[0]->ChildCount, 1u);
}

TEST(TreeStore, MoveIntoOwnSubtreeRaises2001AndChangesNothing)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\n  c\nd");
    const auto before = AllNodes(tree);
    try {
        tree.MoveTo(n[0], n[2], amAddChildLast, false);
        FAIL() << "no error";
    } catch (const EDataTreeError& e) {
        EXPECT_EQ(e.helpContext(), 2001);
        EXPECT_EQ(e.message(), QStringLiteral("Target node cannot be a child node of the node to be moved."));
    }
    EXPECT_EQ(AllNodes(tree), before);
    EXPECT_EQ(n[2]->Parent, n[1]);
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeStore, DeleteChildrenAndDeleteNodeFlags)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\n c\nd\n e");
    tree.ToggleNode(n[0]);
    tree.DeleteChildren(n[0], false);
    EXPECT_EQ(n[0]->ChildCount, 0u);
    EXPECT_FALSE(n[0]->States.contains(vsExpanded));
    EXPECT_TRUE(n[0]->States.contains(vsHasChildren));
    EXPECT_EQ(n[0]->TotalHeight, n[0]->NodeHeight);
    tree.DeleteChildren(n[3], true);
    EXPECT_FALSE(n[3]->States.contains(vsHasChildren));
    EXPECT_EQ(CheckInvariants(tree), "");

    TBaseDataTree other;
    auto m = BuildOutline(other, "a\n b");
    other.ToggleNode(m[0]);
    other.DeleteNode(m[1]);
    EXPECT_FALSE(m[0]->States.contains(vsHasChildren));
    EXPECT_FALSE(m[0]->States.contains(vsAllChildrenHidden));
    EXPECT_FALSE(m[0]->States.contains(vsExpanded));
    other.DeleteChildren(nullptr);  // nil does nothing
    EXPECT_EQ(other.RootNodeCount(), 1u);
}

TEST(TreeStore, DeleteNodesOfTwoParentsReindexesBoth)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n a1\n a2\n a3\nb\n b1\n b2\n b3");
    tree.DeleteNodes({n[1], n[2], n[5]});
    EXPECT_EQ(n[3]->Index, 0u);
    EXPECT_EQ(n[6]->Index, 0u);
    EXPECT_EQ(n[7]->Index, 1u);
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeStore, BatchesKeepTheIndexesWhenAHandlerMovesTheirNodesMeanwhile)
{
    // A handler that runs inside a batch moves a node the batch holds, or one
    // beside it, to another place; the batch still leaves every sibling list
    // numbered without gaps. Each case runs collapsed and fully expanded.
    //   a0
    //    b1
    //     c2
    //    d3
    //   e4
    //    f5
    //   g6
    using Nodes = std::vector<PDataNode>;
    struct Case {
        const char* name;
        const char* left;
        std::function<void(NamedTree&, const Nodes&)> run;
    };
    // The selection b, e (or d, f) deleted; the update's start moves a node once.
    const auto deleteSelected = [](int first, int second, std::function<void(TBaseDataTree&, const Nodes&)> move) {
        return [=](NamedTree& t, const Nodes& n) {
            t.select({n[size_t(first)], n[size_t(second)]});
            bool moved = false;
            t.tree.OnUpdating = [&](TBaseDataTree* x, TDTUpdateState) {
                if (!std::exchange(moved, true))
                    move(*x, n);
            };
            t.tree.DeleteSelectedNodes();
            t.tree.OnUpdating = nullptr;
            EXPECT_TRUE(moved);
        };
    };
    const Case cases[] = {
        {"deleting the selection, one of it moved behind the last top-level node", "a; d;g;",
         deleteSelected(1, 4, [](TBaseDataTree& x, const Nodes& n) { x.MoveTo(n[1], n[6], amInsertAfter, false); })},
        {"deleting the selection, one of it moved before a sibling of the other", "a; b;  c;e;g;",
         deleteSelected(3, 5, [](TBaseDataTree& x, const Nodes& n) { x.MoveTo(n[5], n[1], amInsertBefore, false); })},
        {"moving children, one taken elsewhere by the first moved handler", "a;e; d; f;g;b;c;",
         [](NamedTree& t, const Nodes& n) {
             t.tree.MoveTo(n[2], n[0], amAddChildLast, false);  // a( b d c )
             bool moved = false;
             t.tree.OnNodeMoved = [&](TBaseDataTree* x, PDataNode) {
                 if (!std::exchange(moved, true))
                     x->MoveTo(n[3], n[4], amAddChildFirst, false);
             };
             t.tree.MoveTo(n[0], n[6], amInsertAfter, true);
             t.tree.OnNodeMoved = nullptr;
             EXPECT_TRUE(moved);
         }},
    };
    for (const Case& c : cases) {
        for (const bool expanded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (expanded ? ", expanded" : ", collapsed"));
            NamedTree t;
            const Nodes n = t.build("a\n b\n  c\n d\ne\n f\ng");
            t.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
            if (expanded)
                t.tree.FullExpand();
            c.run(t, n);
            EXPECT_EQ(t.dump(), QString(c.left));
            EXPECT_EQ(CheckInvariants(t.tree), "");
        }
    }
}

namespace {

// Hooks every handler a batch of moves, pastes or deletions may run and
// compares, for each node a handler is given, its Index with its place
// counted along its siblings. A node out of the tree is not compared.
struct PositionRecorder {
    QStringList wrong;
    int compared = 0;
    void check(NamedTree& t, const char* event, PDataNode node)
    {
        if (!node || node == t.tree.RootNode() || node->States.containsAny({vsDeleting, vsDetached}))
            return;
        uint32_t place = 0;
        PDataNode run = node->Parent->FirstChild;
        while (run && run != node) {
            run = run->NextSibling;
            ++place;
        }
        if (!run)
            return;
        ++compared;
        if (node->Index != place)
            wrong << QString("%1 %2: index %3, place %4").arg(event, t.names.value(node)).arg(node->Index).arg(place);
    }
    void attach(NamedTree& t)
    {
        t.tree.OnNodeMoving = [this, &t](TBaseDataTree*, PDataNode node, PDataNode target, bool&) {
            check(t, "moving", node);
            check(t, "moving to", target);
        };
        t.tree.OnNodeMoved = [this, &t](TBaseDataTree*, PDataNode node) { check(t, "moved", node); };
        t.tree.OnNodeCopying = [this, &t](TBaseDataTree*, PDataNode node, PDataNode target, bool&) {
            check(t, "copying", node);
            check(t, "copying to", target);
        };
        t.tree.OnNodeCopied = [this, &t](TBaseDataTree*, PDataNode node) { check(t, "copied", node); };
        t.tree.OnNewText = [this, &t](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) {
            t.names[node] = text;
            check(t, "named", node);
        };
        t.tree.OnFocusChanged = [this, &t](TBaseDataTree*, PDataNode node, TColumnIndex) { check(t, "focused", node); };
        t.tree.OnRemoveFromSelection = [this, &t](TBaseDataTree*, PDataNode node) { check(t, "unselected", node); };
        t.tree.OnStructureChange = [this, &t](TBaseDataTree*, PDataNode node, TChangeReason) { check(t, "changed", node); };
    }
};

// The nodes selected, cut or copied, and pasted at focus with the mode.
void pasteSelection(NamedTree& t, std::initializer_list<PDataNode> nodes, bool cut, PDataNode focus, TDTNodeAttachMode mode)
{
    t.select(nodes);
    ASSERT_TRUE(cut ? t.tree.CutToClipboard() : t.tree.CopyToClipboard());
    t.tree.SetFocusedNode(focus);
    t.tree.SetDefaultPasteMode(mode);
    t.tree.PasteFromClipboard();
}

} // namespace

TEST(TreeStore, HandlersWithinABatchSeeTheTruePlaceOfTheirNodes)
{
    // A batch numbers the sibling lists it changes once, at its end; a
    // handler it runs still finds each node it is given at its Index.
    //   a0 b1 c2 d3 e4 (e5..e8 below) f9 g10 (g11, g12 below)
    using Nodes = std::vector<PDataNode>;
    struct Case {
        const char* name;
        const char* left;
        std::function<void(NamedTree&, const Nodes&, NamedTree&)> run;
    };
    const auto moveChildren = [](size_t target, TDTNodeAttachMode mode) {
        return [=](NamedTree& t, const Nodes& n, NamedTree&) { t.tree.MoveTo(n[4], n[target], mode, true); };
    };
    // a, b and c cut or copied, pasted at the focused node with the mode.
    const auto paste = [](bool cut, size_t focus, TDTNodeAttachMode mode) {
        return [=](NamedTree& t, const Nodes& n, NamedTree&) { pasteSelection(t, {n[0], n[1], n[2]}, cut, n[focus], mode); };
    };
    // From the other tree (p q r s), q and r, pasted behind d.
    const auto pasteFromOther = [](bool cut) {
        return [=](NamedTree& t, const Nodes& n, NamedTree& other) {
            const Nodes m = other.build("p\nq\nr\ns");
            other.select({m[1], m[2]});
            ASSERT_TRUE(cut ? other.tree.CutToClipboard() : other.tree.CopyToClipboard());
            t.tree.SetFocusedNode(n[3]);
            t.tree.SetDefaultPasteMode(amInsertAfter);
            ASSERT_TRUE(t.tree.PasteFromClipboard());
        };
    };
    const Case cases[] = {
        {"children moved before a sibling of their parent", "e5;e6;e7;e8;a;b;c;d;e;f;g; g11; g12;", moveChildren(0, amInsertBefore)},
        {"children moved behind their parent", "a;b;c;d;e;e5;e6;e7;e8;f;g; g11; g12;", moveChildren(4, amInsertAfter)},
        {"children moved to the front of another's", "a;b;c;d;e;f;g; e5; e6; e7; e8; g11; g12;", moveChildren(10, amAddChildFirst)},
        {"children moved to the end of another's", "a;b;c;d;e;f;g; g11; g12; e5; e6; e7; e8;", moveChildren(10, amAddChildLast)},
        {"cut, pasted behind a later node", "d;e; e5; e6; e7; e8;a;b;c;f;g; g11; g12;", paste(true, 4, amInsertAfter)},
        {"cut, pasted before a later node", "d;e; e5; e6; e7; e8;a;b;c;f;g; g11; g12;", paste(true, 9, amInsertBefore)},
        {"cut, pasted as first children", "d;e; e5; e6; e7; e8;f;g; a; b; c; g11; g12;", paste(true, 10, amAddChildFirst)},
        {"copied, pasted behind a later node", "a;b;c;d;e; e5; e6; e7; e8;a;b;c;f;g; g11; g12;", paste(false, 4, amInsertAfter)},
        {"copied, pasted before a later node", "a;b;c;d;e; e5; e6; e7; e8;a;b;c;f;g; g11; g12;", paste(false, 9, amInsertBefore)},
        {"copied, pasted as last children", "a;b;c;d;e; e5; e6; e7; e8;f;g; g11; g12; a; b; c;", paste(false, 10, amAddChildLast)},
        {"cut in another tree, pasted here", "a;b;c;d;q;r;e; e5; e6; e7; e8;f;g; g11; g12;", pasteFromOther(true)},
        {"copied in another tree, pasted here", "a;b;c;d;q;r;e; e5; e6; e7; e8;f;g; g11; g12;", pasteFromOther(false)},
        {"the selection deleted, the focused node among it", "a;c;e; e5; e6; e7; e8;g; g11; g12;",
         [](NamedTree& t, const Nodes& n, NamedTree&) {
             t.select({n[1], n[3], n[9]});
             t.tree.SetFocusedNode(n[3]);
             t.tree.DeleteSelectedNodes();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTree t, other;
        for (NamedTree* x : {&t, &other})
            x->tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const Nodes n = t.build("a\nb\nc\nd\ne\n e5\n e6\n e7\n e8\nf\ng\n g11\n g12");
        t.tree.FullExpand();
        PositionRecorder recorder;
        recorder.attach(t);
        recorder.attach(other);
        c.run(t, n, other);
        EXPECT_EQ(recorder.wrong.join("\n").toStdString(), "");
        EXPECT_GT(recorder.compared, 0);
        EXPECT_EQ(t.dump(), QString(c.left));
        EXPECT_EQ(CheckInvariants(t.tree), "");
        QGuiApplication::clipboard()->clear();
    }
}

TEST(TreeStore, AFailingHandlerWithinABatchLeavesTheOthersToldAndReachesTheCaller)
{
    // The moved or copied handler fails for the first node; the batch's
    // other nodes are still told, and the first error reaches the caller.
    struct Case {
        const char* name;
        std::function<void(NamedTree&, const std::vector<PDataNode>&)> run;
    };
    const auto paste = [](bool cut) {
        return [cut](NamedTree& t, const std::vector<PDataNode>& n) {
            pasteSelection(t, {n[0], n[1], n[2]}, cut, n[3], amInsertAfter);
        };
    };
    const Case cases[] = {
        {"moving children", [](NamedTree& t, const std::vector<PDataNode>& n) { t.tree.MoveTo(n[4], n[0], amInsertBefore, true); }},
        {"pasting cut nodes", paste(true)},
        {"pasting copies", paste(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTree t;
        t.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const auto n = t.build("a\nb\nc\nd\ne\n e1\n e2\n e3");
        int told = 0;
        const auto fail = [&](TBaseDataTree*, PDataNode) {
            if (told++ == 0)
                throw std::runtime_error("handler");
        };
        t.tree.OnNodeMoved = fail;
        t.tree.OnNodeCopied = fail;
        EXPECT_THROW(c.run(t, n), std::runtime_error);
        EXPECT_EQ(told, 3);
        EXPECT_EQ(t.tree.UpdateCount(), 0);
        EXPECT_EQ(CheckInvariants(t.tree), "");
        QGuiApplication::clipboard()->clear();
    }
}

TEST(TreeStore, DeletingABranchCountsTheRowsAFocusHandlerCollapsedOnTheWay)
{
    // The focused row d goes first; the focus handler collapses the branch
    // being emptied, or every node, while its other children still wait.
    //   a( b( c ) d ) e( f ) g, all open
    struct Case {
        const char* name;
        std::function<void(TBaseDataTree&, const std::vector<PDataNode>&)> run;
        std::function<void(TBaseDataTree&, const std::vector<PDataNode>&)> act;
    };
    const auto children = [](TBaseDataTree& t, const std::vector<PDataNode>& n) { t.DeleteChildren(n[0]); };
    const auto node = [](TBaseDataTree& t, const std::vector<PDataNode>& n) { t.DeleteNode(n[0]); };
    const auto collapseAll = [](TBaseDataTree& t, const std::vector<PDataNode>&) { t.FullCollapse(); };
    const auto collapseBranch = [](TBaseDataTree& t, const std::vector<PDataNode>& n) { t.ToggleNode(n[0]); };
    const Case cases[] = {
        {"deleting the children, every node collapsed", children, collapseAll},
        {"deleting the children, their parent collapsed", children, collapseBranch},
        {"deleting the node, every node collapsed", node, collapseAll},
        {"deleting the node, the node collapsed", node, collapseBranch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBaseDataTree tree;
        const auto n = BuildOutline(tree, "a\n b\n  c\n d\ne\n f\ng");
        tree.FullExpand();
        tree.SetFocusedNode(n[3]);
        bool acted = false;
        tree.OnFocusChanged = [&](TBaseDataTree* t, PDataNode, TColumnIndex) {
            if (!std::exchange(acted, true))
                c.act(*t, n);
        };
        c.run(tree, n);
        EXPECT_TRUE(acted);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(TreeStore, ReadOnlyTreeRefusesStructureChanges)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\nc");
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    const auto before = AllNodes(tree);
    EXPECT_EQ(tree.AddChild(nullptr), nullptr);
    EXPECT_EQ(tree.InsertNode(n[0], amInsertAfter), nullptr);
    tree.DeleteNode(n[0]);
    tree.DeleteChildren(n[0]);
    tree.SetChildCount(n[2], 4);
    tree.Clear();
    tree.MoveTo(n[2], n[0], amAddChildLast, false);
    tree.SetHasChildren(n[0], false);
    // The nodes stay, so their blocks keep the size they were made with:
    // a larger size would have node data written past their ends.
    const int dataSize = tree.NodeDataSize();
    tree.SetNodeDataSize(4096);
    EXPECT_EQ(tree.NodeDataSize(), dataSize);
    EXPECT_EQ(AllNodes(tree), before);
    EXPECT_EQ(n[1]->Parent, n[0]);
}

TEST(TreeStore, NestedBracketsFireOneAccumulatedStructureChange)
{
    TBaseDataTree tree;
    std::vector<TDTUpdateState> updating;
    std::vector<TChangeReason> reasons;
    tree.OnUpdating = [&](TBaseDataTree*, TDTUpdateState s) { updating.push_back(s); };
    tree.OnStructureChange = [&](TBaseDataTree*, PDataNode, TChangeReason r) { reasons.push_back(r); };
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.SetRootNodeCount(3);
    PDataNode a = tree.RootNode()->FirstChild;
    tree.EndUpdate();
    EXPECT_TRUE(reasons.empty());
    tree.DeleteNode(a);
    tree.EndUpdate();
    EXPECT_EQ(reasons, std::vector<TChangeReason>{crAccumulated});
    // SetRootNodeCount brackets itself inside the outer pair.
    EXPECT_EQ(updating, (std::vector<TDTUpdateState>{usBegin, usUpdate, usUpdate, usUpdate, usUpdate, usEnd}));

    reasons.clear();
    tree.BeginUpdate();
    tree.SetChildCount(nullptr, 4);
    tree.EndUpdate();
    EXPECT_EQ(reasons, std::vector<TChangeReason>{crChildAdded});
    // Two changes in one bracket are an accumulation, even of the same kind.
    reasons.clear();
    tree.BeginUpdate();
    tree.SetChildCount(nullptr, 5);
    tree.SetChildCount(nullptr, 6);
    tree.EndUpdate();
    EXPECT_EQ(reasons, std::vector<TChangeReason>{crAccumulated});
}

TEST(TreeStore, ChangeWithinDelayReportsOnlyTheLaterNode)
{
    TBaseDataTree tree;
    tree.SetChangeDelay(50);
    tree.show();
    auto n = BuildOutline(tree, "a\nb");
    std::vector<PDataNode> changed;
    tree.OnChange = [&](TBaseDataTree*, PDataNode node) { changed.push_back(node); };
    tree.Change(n[0]);
    tree.Change(n[1]);
    EXPECT_TRUE(changed.empty());
    QElapsedTimer timer;
    timer.start();
    while (changed.empty() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(changed, std::vector<PDataNode>{n[1]});

    // Inside a bracket the change waits for the end.
    changed.clear();
    tree.SetChangeDelay(0);
    tree.BeginUpdate();
    tree.Change(n[0]);
    EXPECT_TRUE(changed.empty());
    tree.EndUpdate();
    EXPECT_EQ(changed, std::vector<PDataNode>{n[0]});
}

TEST(TreeStore, NothingFiresWhenNothingChanges)
{
    // Declared before the tree: its handlers fire while it is destroyed.
    int events = 0;
    TBaseDataTree tree;
    tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates, TDataTreeStates) { ++events; };
    tree.OnStructureChange = [&](TBaseDataTree*, PDataNode, TChangeReason) { ++events; };
    tree.OnUpdating = [&](TBaseDataTree*, TDTUpdateState) { ++events; };
    tree.Clear();  // empty: no bracket at all
    tree.SetRootNodeCount(0);
    tree.DoStateChange({}, {tsEditing});
    EXPECT_EQ(events, 0);
}

TEST(TreeStore, FreeNodeFiresForInitialisedOrAccessedNodesAlsoWhenReadOnly)
{
    int freed = 0;
    {
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({});
        tree.OnFreeNode = [&](TBaseDataTree*, PDataNode) { ++freed; };
        tree.SetRootNodeCount(4);
        PDataNode first = tree.RootNode()->FirstChild;
        tree.InitNode(first);
        tree.GetNodeData(first->NextSibling);
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    }
    EXPECT_EQ(freed, 2);
}

// A chain far deeper than a call per level leaves stack for goes by every
// door that deletes nodes, each node handed to OnFreeNode once, the deepest
// first; and a branching outline still goes child after child, the last
// child first, each after its own children.
TEST(TreeStore, ABranchOfAnyDepthIsFreedEachNodeAfterItsChildren)
{
    constexpr size_t kDepth = 200000;
    using Remove = std::function<void(std::unique_ptr<TBaseDataTree>&, const std::vector<PDataNode>&)>;
    const struct {
        const char* name;
        Remove remove;
        size_t kept;
    } cases[] = {
        {"clear", [](auto& tree, auto&) { tree->Clear(); }, 0},
        {"delete the top", [](auto& tree, auto& levels) { tree->DeleteNode(levels[0]); }, 0},
        {"delete the top's children", [](auto& tree, auto& levels) { tree->DeleteChildren(levels[0]); }, 1},
        {"destroy the tree", [](auto& tree, auto&) { tree.reset(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the tree, whose destructor reports the nodes it frees.
        std::vector<PDataNode> freed;
        auto tree = std::make_unique<TBaseDataTree>();
        tree->TreeOptions().SetAutoOptions({});
        const std::vector<PDataNode> levels = BuildChain(*tree, kDepth);
        ASSERT_EQ(tree->RootNode()->TotalCount, uint32_t(kDepth + 1));
        for (PDataNode node : levels)
            tree->InitNode(node);
        tree->OnFreeNode = [&](TBaseDataTree*, PDataNode node) { freed.push_back(node); };
        c.remove(tree, levels);
        ASSERT_EQ(freed.size(), kDepth - c.kept);
        EXPECT_TRUE(std::equal(freed.begin(), freed.end(), levels.rbegin()));
        if (tree) {
            EXPECT_EQ(tree->RootNode()->TotalCount, uint32_t(c.kept + 1));
            EXPECT_EQ(CheckInvariants(*tree), "");
        }
    }

    NamedTree named;
    TBaseDataTree& tree = named.tree;
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    const auto n = named.build("a\n b\n  c\n  d\n e\nf\n g");
    tree.FullExpand();
    tree.AddToSelection(n[2], false);
    tree.AddToSelection(n[4], false);
    QStringList order;
    tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) { order << named.names.value(node); };
    tree.DeleteNode(n[0]);
    EXPECT_EQ(order.join(' '), QStringLiteral("e d c b a"));
    EXPECT_EQ(tree.VisibleCount(), 2u);
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_EQ(CheckInvariants(tree), "");
    tree.Clear();
    EXPECT_EQ(order.join(' '), QStringLiteral("e d c b a g f"));
}

// Validating a chain far deeper than a call per level leaves stack for
// walks every level and leaves the chain whole.
TEST(TreeStore, ValidatingAChainOfAnyDepthWalksEveryLevel)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    const std::vector<PDataNode> levels = BuildChain(tree, 200000);
    for (PDataNode node : levels)
        tree.InitNode(node);
    tree.ValidateNode(levels[0], true);
    tree.ValidateChildren(nullptr, true);
    EXPECT_EQ(tree.RootNode()->TotalCount, uint32_t(levels.size() + 1));
    EXPECT_EQ(levels.back()->Parent, levels[levels.size() - 2]);
}

// Re-initialising goes down a branch of any depth; switching the variable
// node height on re-initialises every node.
TEST(TreeStore, ABranchOfAnyDepthIsReinitialised)
{
    constexpr size_t kDepth = 200000;
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    const std::vector<PDataNode> levels = BuildChain(tree, kDepth);
    for (PDataNode node : levels)
        tree.InitNode(node);
    tree.ReinitNode(levels[0], true);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
    EXPECT_EQ(tree.RootNode()->TotalCount, uint32_t(kDepth + 1));
    EXPECT_EQ(CheckInvariants(tree), "");
}

// Re-initialising the children of a node reaches the last child and ends
// there, with or without the branches below, also when an initialisation
// handler deletes the last child or the node whose children are re-initialised.
TEST(TreeStore, ReinitialisingChildrenReachesEachChildOnce)
{
    enum Victim { None, LastChild, Parent };
    for (const bool recursive : {false, true}) {
        for (const Victim victim : {None, LastChild, Parent}) {
            SCOPED_TRACE(testing::Message() << "recursive " << recursive << ", victim " << victim);
            TBaseDataTree tree;
            tree.TreeOptions().SetAutoOptions({});
            auto n = BuildOutline(tree, "a\n b\n c\nd");
            for (PDataNode node : n)
                tree.InitNode(node);
            std::vector<PDataNode> reinitialised;
            tree.OnInitNode = [&](TBaseDataTree* t, PDataNode, PDataNode node, TDTInitNodeStates& states) {
                if (!states.contains(ivsReInit))
                    return;
                reinitialised.push_back(node);
                if (node == n[2] && victim != None)
                    t->DeleteNode(victim == LastChild ? n[2] : n[0]);
            };
            tree.ReinitChildren(n[0], recursive);
            EXPECT_EQ(reinitialised, (std::vector<PDataNode>{n[1], n[2]}));
            EXPECT_EQ(CheckInvariants(tree), "");
            EXPECT_EQ(tree.RootNode()->TotalCount, victim == Parent ? 2u : victim == LastChild ? 4u : 5u);
        }
    }
}

TEST(TreeStore, FreeingTheFocusedNodeClearsItWithoutAFocusEvent)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\nb");
    tree.SetFocusedNode(n[0]);
    int focusEvents = 0;
    tree.OnFocusChanged = [&](TBaseDataTree*, PDataNode, TColumnIndex) { ++focusEvents; };
    tree.OnFreeNode = [&](TBaseDataTree* t, PDataNode) { EXPECT_EQ(t->FocusedNode(), nullptr); };
    tree.InitNode(n[0]);
    tree.Clear();
    EXPECT_EQ(tree.FocusedNode(), nullptr);
    EXPECT_EQ(focusEvents, 0);
}

TEST(TreeStore, RootNodeCountStoredWhileLoadingAppliesAtTheEndEvenReadOnly)
{
    TBaseDataTree tree;
    // The pending count is a state like any other: handlers see it come and go.
    std::vector<std::pair<TDataTreeStates, TDataTreeStates>> changes;
    tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates leave) {
        if (enter.contains(tsNeedRootCountUpdate) || leave.contains(tsNeedRootCountUpdate))
            changes.emplace_back(enter, leave);
    };
    tree.BeginLoading();
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    tree.SetRootNodeCount(5);
    EXPECT_EQ(tree.RootNode()->FirstChild, nullptr);
    tree.EndLoading();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].first.contains(tsNeedRootCountUpdate));
    EXPECT_TRUE(changes[1].second.contains(tsNeedRootCountUpdate));
    EXPECT_EQ(tree.RootNodeCount(), 5u);
    EXPECT_NE(tree.RootNode()->FirstChild, nullptr);
    EXPECT_TRUE(tree.TreeOptions().MiscOptions().contains(toReadOnly));
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeStore, HandlerThrowingInsideABracketLeavesTheTreeConsistent)
{
    TBaseDataTree tree;
    tree.show();
    tree.OnStructureChange = [](TBaseDataTree*, PDataNode, TChangeReason) { throw std::runtime_error("handler"); };
    tree.BeginUpdate();
    tree.SetRootNodeCount(10);
    EXPECT_THROW(tree.EndUpdate(), std::runtime_error);
    EXPECT_EQ(tree.UpdateCount(), 0);
    EXPECT_FALSE(tree.TreeStates().contains(tsUpdating));
    EXPECT_TRUE(tree.updatesEnabled());
    EXPECT_EQ(CheckInvariants(tree), "");
    tree.OnStructureChange = nullptr;
    tree.AddChild(nullptr);
    EXPECT_EQ(tree.RootNodeCount(), 11u);
}

TEST(TreeStore, ErrorsOfTheClosingEventsReachTheCallerOfEveryBracketedOperation)
{
    // Each operation opens an update bracket of its own; the change it leaves
    // pending fires when the bracket closes, and that handler fails.
    struct Case {
        const char* what;
        std::function<void(treetest::NamedTree&, const std::vector<PDataNode>&)> prepare;
        std::function<void(treetest::NamedTree&, const std::vector<PDataNode>&)> run;
    };
    const auto none = [](treetest::NamedTree&, const std::vector<PDataNode>&) {};
    QByteArray saved;
    const Case cases[] = {
        {"checking all nodes", none,
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) { t.tree.SetCheckStateForAll(csCheckedNormal, false, false); }},
        {"a check that turns its parent", none,
         [](treetest::NamedTree& t, const std::vector<PDataNode>& n) { t.tree.SetCheckState(n[1], csCheckedNormal); }},
        {"select all", none, [](treetest::NamedTree& t, const std::vector<PDataNode>&) { t.tree.SelectAll(false); }},
        {"loading a stream", [&](treetest::NamedTree& t, const std::vector<PDataNode>&) { t.tree.SaveToStream(saved); },
         [&](treetest::NamedTree& t, const std::vector<PDataNode>&) { t.tree.LoadFromStream(saved); }},
        {"adding node chunks",
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) {
             t.tree.OnNodeMoved = [](TBaseDataTree* tree, PDataNode node) { tree->Change(node); };
         },
         [](treetest::NamedTree& t, const std::vector<PDataNode>& n) {
             t.tree.AddFromChunks(t.tree.NodeToChunks(n[3]), n[0], amAddChildLast);
         }},
        {"finishing a cut", [](treetest::NamedTree& t, const std::vector<PDataNode>& n) {
             t.tree.AddToSelection(n[3]);
             ASSERT_TRUE(t.tree.CutToClipboard());
         },
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) { t.tree.FinishCutOrCopy(); }},
    };
    for (const Case& c : cases) {
        treetest::NamedTree t;
        t.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        t.tree.TreeOptions().SetMiscOptions(t.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        t.tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
        const auto n = t.build("a\n a1\n a2\nb");
        for (PDataNode node : n)
            t.tree.SetCheckType(node, ctTriStateCheckBox);
        c.prepare(t, n);
        bool armed = true;
        t.tree.OnChecked = [](TBaseDataTree* tree, PDataNode node) { tree->Change(node); };
        t.tree.OnChange = [&](TBaseDataTree*, PDataNode) {
            if (armed)
                throw std::runtime_error("change handler");
        };
        t.tree.OnStructureChange = [&](TBaseDataTree*, PDataNode, TChangeReason) {
            if (armed)
                throw std::runtime_error("structure handler");
        };
        EXPECT_THROW(c.run(t, n), std::runtime_error) << c.what;
        armed = false;
        EXPECT_EQ(t.tree.UpdateCount(), 0) << c.what;
        EXPECT_FALSE(t.tree.TreeStates().containsAny({tsUpdating, tsCheckPropagation})) << c.what;
        EXPECT_EQ(CheckInvariants(t.tree), "") << c.what;
    }
}

TEST(TreeStore, ClosingStepsThatFailReachTheCallerAndLeaveNoStateBehind)
{
    // Each operation closes with a step that fires a handler (leaving a tree
    // state, ending an operation, laying the header out again). A failing
    // handler there reaches the caller, which the old clean-up in destructors
    // turned into std::terminate.
    struct Case {
        const char* what;
        std::function<void(treetest::NamedTree&, const std::vector<PDataNode>&, bool& armed)> arm;
        std::function<void(treetest::NamedTree&, const std::vector<PDataNode>&)> run;
        TDataTreeStates leftBehind;
    };
    const auto failOnLeaving = [](TDataTreeState state) {
        return [state](treetest::NamedTree& t, const std::vector<PDataNode>&, bool& armed) {
            t.tree.OnStateChange = [&armed, state](TBaseDataTree*, TDataTreeStates, TDataTreeStates leave) {
                if (armed && leave.contains(state))
                    throw std::runtime_error("state handler");
            };
        };
    };
    const auto failOnEnd = [](treetest::NamedTree& t, const std::vector<PDataNode>&, bool& armed) {
        t.tree.OnEndOperation = [&armed](TBaseDataTree*, TDTOperationKind) {
            if (armed)
                throw std::runtime_error("end handler");
        };
    };
    const Case cases[] = {
        {"painting", failOnLeaving(tsPainting),
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) {
             QImage image(200, 100, QImage::Format_ARGB32);
             QPainter p(&image);
             t.tree.PaintTree(p, QRect(0, 0, 200, 100), QPoint(), {poBackground});
         },
         {tsPainting}},
        {"toggling", failOnLeaving(tsToggling),
         [](treetest::NamedTree& t, const std::vector<PDataNode>& n) { t.tree.ToggleNode(n[0]); }, {tsToggling}},
        {"an animation", failOnLeaving(tsInAnimation),
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) {
             t.tree.Animate(2, 2, [](uint32_t, uint32_t) { return true; });
         },
         {tsInAnimation}},
        {"auto-fitting the columns", failOnEnd,
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) { t.tree.Header().AutoFitColumns(false); }, {}},
        {"an export", failOnEnd,
         [](treetest::NamedTree& t, const std::vector<PDataNode>&) { ExportToText(&t.tree, txAll, QStringLiteral(",")); },
         {}},
    };
    for (const Case& c : cases) {
        // Declared before the tree: its handlers fire while it is destroyed.
        bool armed = true;
        treetest::NamedTree t;
        t.tree.resize(200, 100);
        t.tree.Header().Columns().AddColumn().SetWidth(80);
        const auto n = t.build("a\n a1\nb");
        c.arm(t, n, armed);
        EXPECT_THROW(c.run(t, n), std::runtime_error) << c.what;
        armed = false;
        EXPECT_FALSE(t.tree.TreeStates().containsAny(c.leftBehind)) << c.what;
        EXPECT_FALSE(n[0]->States.contains(vsToggling)) << c.what;
        // No operation is left open: a cancel now has nothing to cancel.
        t.tree.CancelOperation();
        EXPECT_FALSE(t.tree.OperationCanceled()) << c.what;
        EXPECT_EQ(CheckInvariants(t.tree), "") << c.what;
    }

    // The toggle itself fails and so does its closing step: the first error
    // is the one the caller gets.
    treetest::NamedTree t;
    const auto n = t.build("a\n a1");
    t.tree.OnExpanded = [](TBaseDataTree*, PDataNode) { throw std::logic_error("expanded"); };
    t.tree.OnStateChange = [](TBaseDataTree*, TDataTreeStates, TDataTreeStates leave) {
        if (leave.contains(tsToggling))
            throw std::runtime_error("state handler");
    };
    EXPECT_THROW(t.tree.ToggleNode(n[0]), std::logic_error);
    EXPECT_FALSE(t.tree.TreeStates().contains(tsToggling));

    // A damaged header record raises while laying the header out again fails too.
    {
        treetest::NamedTree source;
        source.tree.Header().Columns().AddColumn().SetWidth(90);
        source.tree.Header().Columns().AddColumn().SetWidth(60);
        QByteArray saved;
        source.tree.Header().SaveToStream(saved);
        treetest::NamedTree target;
        target.tree.show();
        target.tree.OnColumnResize = [](TDTHeader*, TColumnIndex) { throw std::runtime_error("resize handler"); };
        EXPECT_THROW(target.tree.Header().LoadFromStream(saved.left(saved.size() / 2)), EDataTreeError);
        EXPECT_FALSE(target.tree.Header().States().contains(hstLoading));
    }
}

TEST(TreeStore, InitNodeRunsOnceAndUserPointerNeedsRoom)
{
    TBaseDataTree tree;
    int inits = 0;
    tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates&) { ++inits; };
    int value = 7;
    PDataNode node = tree.AddChild(nullptr, &value);
    tree.GetVisible(node);
    tree.GetVisible(node);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(*tree.GetNodeData<int*>(node), &value);

    TBaseDataTree small;
    small.SetNodeDataSize(4);
    PDataNode other = small.AddChild(nullptr, &value);
    EXPECT_FALSE(other->States.contains(vsDataAccessed));
}

TEST(TreeStore, CompareNodePositions)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\n  c\nd");
    EXPECT_EQ(tree.CompareNodePositions(n[0], n[1]), -1);
    EXPECT_EQ(tree.CompareNodePositions(n[2], n[0]), 1);
    EXPECT_LT(tree.CompareNodePositions(n[2], n[3]), 0);
    EXPECT_EQ(tree.CompareNodePositions(n[3], n[3]), 0);
    // No node stands for the root, which comes before every node.
    EXPECT_EQ(tree.CompareNodePositions(nullptr, n[2]), -1);
    EXPECT_EQ(tree.CompareNodePositions(n[3], nullptr), 1);
    EXPECT_EQ(tree.CompareNodePositions(nullptr, tree.RootNode()), 0);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
    EXPECT_EQ(tree.CompareNodePositions(n[0], n[1], true), 1);
}

TEST(TreeStore, WithoutFullRepaintOnResizeOnlyTheUncoveredStripIsPainted)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full);
        // The tree alone is resized, as a splitter beside it does.
        QWidget window;
        window.resize(400, 200);
        TBaseDataTree tree(&window);
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        tree.setGeometry(0, 0, 200, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto& o = tree.TreeOptions();
        o.SetMiscOptions(full ? o.MiscOptions() + TDTMiscOptions{toFullRepaintOnResize}
                              : o.MiscOptions() - TDTMiscOptions{toFullRepaintOnResize});
        QCoreApplication::processEvents();
        QRegion painted;
        struct Recorder : QObject {
            QRegion* region;
            explicit Recorder(QRegion* r) : region(r) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    *region += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } recorder(&painted);
        tree.viewport()->installEventFilter(&recorder);
        tree.resize(260, 100);
        QCoreApplication::processEvents();
        tree.viewport()->removeEventFilter(&recorder);
        // The new strip is painted in both cases; the old area only with the option.
        EXPECT_TRUE(painted.contains(QPoint(230, 50)));
        EXPECT_EQ(painted.contains(QPoint(20, 50)), full);
    }
}

TEST(TreeStore, OptionSettersAdjustDependentMembers)
{
    TBaseDataTree tree;
    auto& o = tree.TreeOptions();
    EXPECT_EQ(o.PaintOptions().bits(), 7008u);
    EXPECT_EQ(o.AutoOptions().bits(), 1369u);
    EXPECT_EQ(o.MiscOptions().bits(), 16809u);
    o.SetPaintOptions({toFixedIndent});
    EXPECT_EQ(o.PaintOptions(), (TDTPaintOptions{toShowRoot, toFixedIndent}));
    // Without a window both double-click actions stay; on a live tree the edit wins.
    o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toEditOnDblClick});
    EXPECT_TRUE(o.MiscOptions().contains(toToggleOnDblClick));
    o.SetMiscOptions(o.MiscOptions() - TDTMiscOptions{toEditOnDblClick});
    tree.show();
    o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toEditOnDblClick});
    EXPECT_FALSE(o.MiscOptions().contains(toToggleOnDblClick));

    auto n = BuildOutline(tree, "a\nb");
    o.SetSelectionOptions({toMultiSelect});
    tree.SetSelected(n[0], true);
    tree.SetSelected(n[1], true);
    o.SetSelectionOptions({toMultiSelect, toLevelSelectConstraint});
    EXPECT_EQ(tree.SelectedCount(), 0u);
    tree.SetSelected(n[0], true);
    o.SetSelectionOptions({toMultiSelect});
    EXPECT_EQ(tree.SelectedCount(), 1u);
    o.SetSelectionOptions({});
    EXPECT_EQ(tree.SelectedCount(), 0u);

    TBaseDataTree other;
    other.TreeOptions().ExportMode = emChecked;
    other.SetTreeOptions(o);
    EXPECT_EQ(other.TreeOptions().PaintOptions(), o.PaintOptions());
    EXPECT_EQ(other.TreeOptions().ExportMode, emChecked);
}

TEST(TreeGlobals, FormatRegistryOrderAndLookup)
{
    TBaseDataTree first;
    TDataStringTree second;
    TDataStringTree third;
    EXPECT_EQ(TClipboardFormatList::Count(), 7);
    const auto text = TClipboardFormatList::EnumerateEntries(&TDataStringTree::staticMetaObject);
    QStringList names;
    for (const auto& e : text)
        names << e.Description;
    EXPECT_EQ(names, (QStringList{"Data Tree Data", "HTML Format", "Rich Text Format Without Objects",
                                  "Rich Text Format", "CSV", "Unicode text", "Plain text"}));
    EXPECT_EQ(TClipboardFormatList::EnumerateFormats(&TBaseDataTree::staticMetaObject).size(), 1u);
    const QStringList csvOnly{"CSV"};
    EXPECT_EQ(TClipboardFormatList::EnumerateFormats(&TDataStringTree::staticMetaObject, &csvOnly).size(), 1u);
    uint16_t id = 0;
    EXPECT_EQ(TClipboardFormatList::FindFormat("csv", &id), &TCustomDataStringTree::staticMetaObject);
    EXPECT_EQ(id, TreeGlobals().CsvFormat);
    EXPECT_EQ(TClipboardFormatList::FindFormat("no such format", &id), nullptr);
}

TEST(TreeGlobals, FormatNamesMatchWithoutCaseInTheBasicLatinLettersOnly)
{
    TDataStringTree tree;
    const int entries = TClipboardFormatList::Count();
    // A name nobody could ask for again gets no id and no entry.
    EXPECT_EQ(RegisterClipboardFormatName(QString()), 0);
    EXPECT_EQ(RegisterTreeClipboardFormat(QString(), &TDataStringTree::staticMetaObject, 70), 0);
    EXPECT_EQ(TClipboardFormatList::Count(), entries);

    const uint16_t latin = RegisterClipboardFormatName(QStringLiteral("Test Latin format"));
    EXPECT_NE(latin, 0);
    EXPECT_EQ(RegisterClipboardFormatName(QStringLiteral("TEST latin FORMAT")), latin);
    const uint16_t upper = RegisterClipboardFormatName(QStringLiteral("Test \u00C4pfel"));
    EXPECT_NE(RegisterClipboardFormatName(QStringLiteral("Test \u00E4pfel")), upper) << "A and a with diaeresis";

    uint16_t id = 0;
    EXPECT_EQ(TClipboardFormatList::FindFormat(QStringLiteral("data TREE data"), &id), &TBaseDataTree::staticMetaObject);
    EXPECT_EQ(id, TreeGlobals().TreeDataFormat);
    // The long s folds to s only beyond basic Latin.
    EXPECT_EQ(TClipboardFormatList::FindFormat(QStringLiteral("c\u017Fv"), &id), nullptr);

    // A list of allowed formats names them as the platform does too: a class
    // of its own keeps this entry from the trees' own lists.
    const QMetaObject* owner = &QTimer::staticMetaObject;
    EXPECT_NE(RegisterTreeClipboardFormat(QStringLiteral("Test \u00C4pfel list"), owner, 70), 0);
    const struct {
        QString allowed;
        size_t found;
    } lists[] = {
        {QStringLiteral("TEST \u00C4PFEL LIST"), 1},
        {QStringLiteral("test \u00C4pfel list"), 1},
        {QStringLiteral("Test \u00E4pfel list"), 0},
        {QStringLiteral("TEST \u00C4PFEL LI\u017FT"), 0},
    };
    for (const auto& list : lists) {
        const QStringList allowed{QStringLiteral("CSV"), list.allowed};
        EXPECT_EQ(TClipboardFormatList::EnumerateFormats(owner, &allowed).size(), list.found) << list.allowed.toStdString();
    }
}

TEST(TreeGlobals, OwnerTreeAndNodeArraySort)
{
    TBaseDataTree tree;
    auto n = BuildOutline(tree, "a\n b\nc");
    EXPECT_EQ(OwnerTreeOfNode(n[1]), &tree);
    EXPECT_EQ(OwnerTreeOfNode(nullptr), nullptr);
    TDataNode loose{};
    EXPECT_EQ(OwnerTreeOfNode(&loose), nullptr);
    // A node a handler deleted is in no tree, though its memory waits for
    // the operation to end.
    TBaseDataTree* owner = &tree;
    tree.OnExpanded = [&](TBaseDataTree* t, PDataNode) {
        t->DeleteNode(n[1]);
        owner = OwnerTreeOfNode(n[1]);
    };
    tree.ToggleNode(n[0]);
    EXPECT_EQ(owner, nullptr);
    tree.OnExpanded = nullptr;
    std::vector<PDataNode> nodes{n[2], n[0], n[1]};
    SortNodeArray(nodes, 0, 2);
    EXPECT_TRUE(std::is_sorted(nodes.begin(), nodes.end()));
}

namespace {

bool ShowsButton(TBaseDataTree& tree, PDataNode node)
{
    return tree.GetHasChildren(node) && !node->States.contains(vsAllChildrenHidden);
}

} // namespace

// Moving or deleting the last visible child of a node leaves it with hidden
// children only: the node must lose its expand button at once.
TEST(TreeStore, TheLastVisibleChildLeavingHidesTheParentsButton)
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

// Filtered nodes anywhere (under collapsed parents, nested in other filtered
// nodes, hidden): switching them into view and out again keeps every count
// exact and comes back to where it started.
TEST(TreeStore, ShowingFilteredNodesKeepsTheCountsExactAnywhere)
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

// A node's data may hold a counted reference: the tree hands it out with a
// reference of its own and drops the node's one when the node goes.
TEST(TreeStore, AReferenceHeldInNodeDataIsHandedOutCountedAndDroppedWithTheNode)
{
    struct Held : TDTInterfaceData {
        int* destroyed;
        explicit Held(int* d) : destroyed(d) {}
        ~Held() override { ++*destroyed; }
    };
    NamedTree t;
    const auto n = t.build("a\nb");
    int destroyed = 0;
    auto* held = new Held(&destroyed);
    *t.tree.GetNodeData<TDTInterfaceData*>(n[0]) = held;
    n[0]->States += vsInterfaceData;
    EXPECT_EQ(t.tree.GetInterfaceFromNodeData(nullptr), nullptr);
    EXPECT_EQ(t.tree.GetInterfaceFromNodeData(n[1]), nullptr) << "b holds no reference";
    TDTInterfaceData* got = t.tree.GetInterfaceFromNodeData(n[0]);
    ASSERT_EQ(got, held);
    t.tree.DeleteNode(n[0]);
    EXPECT_EQ(destroyed, 0) << "the caller's reference keeps it";
    got->Release();
    EXPECT_EQ(destroyed, 1);
}

// The node blocks' pool: blocks of several slabs are zeroed, aligned and
// apart; blocks given back are handed out again zeroed without touching the
// blocks still held, also once whole slabs went back; a block too large for
// a slab comes whole as well.
TEST(TreeNodePool, BlocksAreZeroedApartAndHandedOutAgain)
{
    TDataTreeNodePool pool;
    constexpr size_t kSize = 136;
    // About three slabs of blocks.
    constexpr size_t kCount = 3 * (size_t(2) << 20) / kSize;
    std::vector<unsigned char*> blocks;
    const auto take = [&](size_t size) {
        auto* block = static_cast<unsigned char*>(pool.Allocate(size));
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char c) { return c == 0; }));
        return block;
    };
    const auto mark = [](unsigned char* block, size_t i) { std::memset(block, int(i % 251) + 1, kSize); };
    const auto marked = [](const unsigned char* block, size_t i) {
        return std::all_of(block, block + kSize, [i](unsigned char c) { return c == i % 251 + 1; });
    };
    for (size_t i = 0; i < kCount; ++i) {
        blocks.push_back(take(kSize));
        mark(blocks.back(), i);
    }
    // Every other block back, and all of the first slab's worth.
    for (size_t i = 0; i < kCount; ++i) {
        if (i % 2 == 0 || i < kCount / 3) {
            pool.Free(blocks[i]);
            blocks[i] = nullptr;
        }
    }
    for (size_t i = 0; i < kCount; ++i) {
        if (blocks[i])
            continue;
        blocks[i] = take(kSize);
        mark(blocks[i], i);
    }
    size_t intact = 0;
    for (size_t i = 0; i < kCount; ++i)
        intact += marked(blocks[i], i);
    EXPECT_EQ(intact, kCount);
    unsigned char* large = take(size_t(3) << 20);
    pool.Free(large);
    for (unsigned char* block : blocks)
        pool.Free(block);
    blocks.assign(1, take(kSize));
    pool.Free(blocks.front());
}
