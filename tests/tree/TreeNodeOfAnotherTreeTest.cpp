// A tree handed a node of another tree: an application with two trees, or a
// handler of one tree that gets a node of the other (a move between trees
// reports the arrived nodes through the tree they left), may pass that node
// to the wrong tree. The node's own tree does the work, with its own counts
// and events, and neither tree is left with broken bookkeeping.
// A plain build reads some of the damage without complaint, so the
// sanitizer run (scripts/asan-tests) builds this file as well.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"

#include "tree/DataStringTree.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;

namespace {

// A shown text tree with two columns, check boxes and multiple selection,
// built from the outline and fully expanded.
struct ShownTree {
    TDataStringTree tree;
    std::vector<PDataNode> n;

    ShownTree(const QString& outline, int height)
    {
        tree.resize(300, height);
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport, toEditable});
        tree.Header().Columns().AddColumn();
        tree.Header().Columns().AddColumn();
        tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
        n = BuildOutline(tree, outline);
        tree.OnGetText = [](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = QString::number(node->Index);
        };
        tree.show();
        QApplication::processEvents();
        tree.FullExpand();
    }
};

// Runs `body` in a child that an alarm stops, so a walk that never ends
// fails the test instead of hanging it; the child's failures are written to
// stderr, where the parent's report shows them.
void ExpectInBoundedChild(const std::function<void()>& body)
{
    qmtest::expectSoundInChild(20, [&] {
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            body();
        }
        bool passed = true;
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& result = results.GetTestPartResult(i);
            if (!result.failed())
                continue;
            passed = false;
            std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                         result.summary());
        }
        return passed;
    });
}

uint32_t NodeCount(TBaseDataTree& tree)
{
    return tree.RootNode()->TotalCount - 1;
}

} // namespace

// Every operation that takes a node, called on tree `a` with a node of tree
// `b`: `b` does what was asked, `a` stays as it was, and both keep their
// counts, heights and links.
TEST(TreeNodeOfAnotherTree, EveryOperationLeavesTheNodeToItsOwnTree)
{
    using Nodes = const std::vector<PDataNode>&;
    struct Door {
        const char* name;
        std::function<void(TBaseDataTree& a, TBaseDataTree& b, Nodes nb)> run;
        // What `b` shows afterwards when the operation reached it.
        std::function<void(TBaseDataTree& b, Nodes nb)> landed;
        bool changesA = false;
    };
    // b: p(q r) s(t); a: a(b) c.
    const Door doors[] = {
        {"DeleteNode", [](auto& a, auto&, Nodes nb) { a.DeleteNode(nb[1]); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(NodeCount(b), 4u);
             EXPECT_EQ(nb[0]->ChildCount, 1u);
         }},
        {"DeleteNode of a branch", [](auto& a, auto&, Nodes nb) { a.DeleteNode(nb[0]); },
         [](auto& b, Nodes) { EXPECT_EQ(NodeCount(b), 2u); }},
        {"DeleteChildren", [](auto& a, auto&, Nodes nb) { a.DeleteChildren(nb[0], true); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(nb[0]->ChildCount, 0u);
             EXPECT_FALSE(b.GetHasChildren(nb[0]));
         }},
        {"DeleteNodes", [](auto& a, auto&, Nodes nb) { a.DeleteNodes({nb[1], nb[4]}); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(NodeCount(b), 3u);
             EXPECT_EQ(nb[2]->Index, 0u);
         }},
        {"InsertNode", [](auto& a, auto&, Nodes nb) { EXPECT_NE(a.InsertNode(nb[1], amInsertBefore), nullptr); },
         [](auto&, Nodes nb) {
             EXPECT_EQ(nb[0]->ChildCount, 3u);
             EXPECT_EQ(nb[1]->Index, 1u);
         }},
        {"AddChild", [](auto& a, auto&, Nodes nb) { EXPECT_NE(a.AddChild(nb[4]), nullptr); },
         [](auto&, Nodes nb) { EXPECT_EQ(nb[4]->ChildCount, 1u); }},
        {"AddChild to the other root", [](auto& a, auto& b, Nodes) { a.AddChild(b.RootNode()); },
         [](auto& b, Nodes) { EXPECT_EQ(b.RootNode()->ChildCount, 3u); }},
        {"SetChildCount", [](auto& a, auto&, Nodes nb) { a.SetChildCount(nb[4], 3); },
         [](auto&, Nodes nb) { EXPECT_EQ(nb[4]->ChildCount, 3u); }},
        {"SetHasChildren", [](auto& a, auto&, Nodes nb) { a.SetHasChildren(nb[0], false); },
         [](auto& b, Nodes) { EXPECT_EQ(NodeCount(b), 3u); }},
        {"MoveTo within the other tree", [](auto& a, auto&, Nodes nb) { a.MoveTo(nb[1], nb[3], amAddChildLast, false); },
         [](auto&, Nodes nb) {
             EXPECT_EQ(nb[1]->Parent, nb[3]);
             EXPECT_EQ(nb[1]->Index, 1u);
         }},
        {"MoveTo of the other tree's children", [](auto& a, auto&, Nodes nb) { a.MoveTo(nb[0], nb[3], amInsertAfter, true); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(nb[0]->ChildCount, 0u);
             EXPECT_EQ(b.RootNode()->ChildCount, 4u);
         }},
        {"MoveTo from the other tree to this one's root",
         [](auto& a, auto&, Nodes nb) { a.MoveTo(nb[3], nullptr, amAddChildLast, false); },
         [](auto& b, Nodes) { EXPECT_EQ(NodeCount(b), 3u); }, true},
        {"ToggleNode", [](auto& a, auto&, Nodes nb) { a.ToggleNode(nb[0]); },
         [](auto& b, Nodes nb) { EXPECT_FALSE(b.GetExpanded(nb[0])); }},
        {"SetExpanded", [](auto& a, auto&, Nodes nb) { a.SetExpanded(nb[3], false); },
         [](auto& b, Nodes nb) { EXPECT_FALSE(b.GetExpanded(nb[3])); }},
        {"FullCollapse", [](auto& a, auto&, Nodes nb) { a.FullCollapse(nb[0]); },
         [](auto& b, Nodes nb) { EXPECT_FALSE(b.GetExpanded(nb[0])); }},
        {"SetVisible", [](auto& a, auto&, Nodes nb) { a.SetVisible(nb[0], false); },
         [](auto& b, Nodes nb) { EXPECT_FALSE(b.GetVisible(nb[0])); }},
        {"SetFullyVisible", [](auto& a, auto& b, Nodes nb) {
             b.ToggleNode(nb[3]);
             a.SetFullyVisible(nb[4], true);
         },
         [](auto& b, Nodes nb) { EXPECT_TRUE(b.GetExpanded(nb[3])); }},
        {"SetFiltered", [](auto& a, auto&, Nodes nb) { a.SetFiltered(nb[1], true); },
         [](auto& b, Nodes nb) { EXPECT_TRUE(b.GetFiltered(nb[1])); }},
        {"SetNodeHeight", [](auto& a, auto&, Nodes nb) { a.SetNodeHeight(nb[1], 40); },
         [](auto&, Nodes nb) { EXPECT_EQ(nb[1]->NodeHeight, 40); }},
        {"SetSelected", [](auto& a, auto&, Nodes nb) { a.SetSelected(nb[1], true); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(b.SelectedCount(), 1u);
             EXPECT_EQ(b.GetFirstSelected(), nb[1]);
         }},
        {"AddToSelection", [](auto& a, auto&, Nodes nb) { a.AddToSelection(nb[2]); },
         [](auto& b, Nodes nb) { EXPECT_EQ(b.GetFirstSelected(), nb[2]); }},
        {"RemoveFromSelection", [](auto& a, auto& b, Nodes nb) {
             b.AddToSelection(nb[2]);
             a.RemoveFromSelection(nb[2]);
         },
         [](auto& b, Nodes) { EXPECT_EQ(b.SelectedCount(), 0u); }},
        {"SelectNodes", [](auto& a, auto&, Nodes nb) { a.SelectNodes(nb[1], nb[3], false); },
         [](auto& b, Nodes) { EXPECT_EQ(b.SelectedCount(), 3u); }},
        {"SetFocusedNode", [](auto& a, auto&, Nodes nb) { a.SetFocusedNode(nb[2]); },
         [](auto& b, Nodes nb) { EXPECT_EQ(b.FocusedNode(), nb[2]); }},
        {"SetCheckState", [](auto& a, auto&, Nodes nb) {
             a.SetCheckType(nb[1], ctCheckBox);
             a.SetCheckState(nb[1], csCheckedNormal);
         },
         [](auto& b, Nodes nb) { EXPECT_EQ(b.GetCheckState(nb[1]), csCheckedNormal); }},
        {"ReinitNode", [](auto& a, auto&, Nodes nb) { a.ReinitNode(nb[0], true); },
         [](auto& b, Nodes) { EXPECT_EQ(NodeCount(b), 5u); }},
        {"ResetNode", [](auto& a, auto&, Nodes nb) { a.ResetNode(nb[0]); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(nb[0]->ChildCount, 0u);
             EXPECT_EQ(NodeCount(b), 3u);
         }},
        {"Sort",
         [](auto& a, auto& b, Nodes nb) {
             b.OnCompareNodes = [](TBaseDataTree*, PDataNode node1, PDataNode node2, TColumnIndex, int& result) {
                 result = int(node1->Index) - int(node2->Index);
             };
             a.Sort(nb[0], 0, sdDescending);
         },
         [](auto&, Nodes nb) { EXPECT_EQ(nb[0]->FirstChild, nb[2]); }},
        {"SetTopNode", [](auto& a, auto&, Nodes nb) { a.SetTopNode(nb[4]); },
         [](auto& b, Nodes) { EXPECT_LT(b.OffsetY(), 0); }},
        {"ScrollIntoView", [](auto& a, auto&, Nodes nb) { a.ScrollIntoView(nb[4], false); },
         [](auto& b, Nodes) { EXPECT_LT(b.OffsetY(), 0); }},
        {"EditNode", [](auto& a, auto&, Nodes nb) { a.EditNode(nb[1], 0); },
         [](auto& b, Nodes nb) {
             EXPECT_TRUE(b.IsEditing());
             EXPECT_EQ(b.FocusedNode(), nb[1]);
         }},
        {"SetText",
         [](auto& a, auto& b, Nodes nb) {
             static_cast<TDataStringTree&>(b).OnNewText = [](TBaseDataTree* sender, PDataNode node, TColumnIndex, const QString& text) {
                 sender->setProperty("newText", text);
                 EXPECT_EQ(TBaseDataTree::TreeFromNode(node), sender);
             };
             static_cast<TDataStringTree&>(a).SetText(nb[1], 0, "x");
         },
         [](auto& b, Nodes) { EXPECT_EQ(b.property("newText").toString(), "x"); }},
        {"InvalidateNode and GetDisplayRect",
         [](auto& a, auto& b, Nodes nb) {
             b.SetOffsetY(-18);
             a.InvalidateNode(nb[4]);
             EXPECT_EQ(a.GetDisplayRect(nb[4], 1, true), b.GetDisplayRect(nb[4], 1, true));
             a.InvalidateToBottom(nb[4]);
         },
         [](auto&, Nodes) {}},
        {"walks and queries",
         [](auto& a, auto& b, Nodes nb) {
             EXPECT_EQ(a.GetNext(nb[4]), nullptr);
             EXPECT_EQ(a.GetNextNoInit(nb[4]), nullptr);
             EXPECT_EQ(a.GetNextVisible(nb[4]), nullptr);
             EXPECT_EQ(a.GetPrevious(nb[0]), nullptr);
             EXPECT_EQ(a.GetPreviousVisible(nb[0]), nullptr);
             EXPECT_EQ(a.GetNextSibling(nb[3]), nullptr);
             EXPECT_EQ(a.GetLast(nb[0]), nb[2]);
             EXPECT_EQ(a.GetNodeLevel(nb[4]), 1u);
             EXPECT_EQ(a.GetChildCount(nb[0]), 2u);
             EXPECT_TRUE(a.GetFullyVisible(nb[4]));
             EXPECT_EQ(a.CompareNodePositions(nb[4], nb[1]), b.CompareNodePositions(nb[4], nb[1]));
         },
         [](auto&, Nodes) {}},
        // The branch saved is the other tree's, written by it, and what is
        // added under one of its nodes lands there.
        {"SaveToStream and NodeToChunks of a branch",
         [](auto& a, auto& b, Nodes nb) {
             QByteArray fromA, fromB;
             a.SaveToStream(fromA, nb[0]);
             b.SaveToStream(fromB, nb[0]);
             EXPECT_EQ(fromA, fromB);
             EXPECT_EQ(a.NodeToChunks(nb[3]), b.NodeToChunks(nb[3]));
         },
         [](auto& b, Nodes) { EXPECT_EQ(NodeCount(b), 5u); }},
        {"AddFromChunks under a node",
         [](auto& a, auto& b, Nodes nb) { EXPECT_TRUE(a.AddFromChunks(b.NodeToChunks(nb[1]), nb[3], amAddChildLast)); },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(NodeCount(b), 6u);
             EXPECT_EQ(nb[3]->ChildCount, 2u);
         }},
        {"ProcessOLEData onto a node",
         [](auto& a, auto& b, Nodes nb) {
             b.AddToSelection(nb[1]);
             ASSERT_TRUE(b.CopyToClipboard());
             b.ClearSelection();
             const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
             ASSERT_NE(offered, nullptr);
             QMimeData data;
             for (const QString& format : offered->formats())
                 data.setData(format, offered->data(format));
             EXPECT_TRUE(a.ProcessOLEData(&b, &data, nb[4], amInsertAfter, false));
         },
         [](auto& b, Nodes nb) {
             EXPECT_EQ(NodeCount(b), 6u);
             EXPECT_EQ(nb[3]->ChildCount, 2u);
         }},
    };

    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        ExpectInBoundedChild([&] {
            ShownTree a("a\n b\nc", 200);
            ShownTree b("p\n q\n r\ns\n t", 60);
            const std::vector<PDataNode> nodesOfA = AllNodes(a.tree);
            door.run(a.tree, b.tree, b.n);
            QApplication::processEvents();
            EXPECT_EQ(CheckInvariants(a.tree), "");
            EXPECT_EQ(CheckInvariants(b.tree), "");
            door.landed(b.tree, b.n);
            if (!door.changesA) {
                EXPECT_EQ(AllNodes(a.tree), nodesOfA);
                EXPECT_EQ(a.tree.SelectedCount(), 0u);
                EXPECT_EQ(a.tree.FocusedNode(), nullptr);
                EXPECT_FALSE(a.tree.IsEditing());
            }
            for (PDataNode node : a.tree.GetSortedSelection(false))
                EXPECT_EQ(TBaseDataTree::TreeFromNode(node), &a.tree);
            a.tree.CancelEditNode();
            b.tree.CancelEditNode();
        });
    }
}

// A move to another tree reports each arrived node through the tree it left,
// so a moved handler written for moves within one tree deletes a node of the
// other tree through its Sender. That deletes it, or its new parent, from
// the tree it is in, and the move takes what arrived before.
TEST(TreeNodeOfAnotherTree, AMovedHandlerDeletesAnArrivedNodeThroughTheTreeItLeft)
{
    struct Case {
        const char* name;
        bool childrenOnly;
        bool deleteParent;
        uint32_t leftInSource;
        uint32_t leftInTarget;
    };
    // source: a(b c) d; target: p(q) r. The source's a, or its children,
    // go under p, and the handler runs for the first node that arrives.
    const Case cases[] = {
        {"the moved node", false, false, 1, 3},
        {"the moved node's new parent", false, true, 1, 1},
        {"the first moved child", true, false, 2, 4},
        {"the moved children's new parent", true, true, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectInBoundedChild([&] {
            ShownTree source("a\n b\n c\nd", 200);
            ShownTree target("p\n q\nr", 200);
            int fired = 0;
            source.tree.OnNodeMoved = [&](TBaseDataTree* sender, PDataNode node) {
                // Once: a handler that runs again for every node it deletes
                // would not end.
                if (fired++ > 0)
                    return;
                sender->DeleteNode(c.deleteParent ? node->Parent : node);
            };
            source.tree.MoveTo(source.n[0], target.n[0], amAddChildLast, c.childrenOnly);
            QApplication::processEvents();
            EXPECT_EQ(fired, c.childrenOnly && !c.deleteParent ? 2 : 1);
            EXPECT_EQ(CheckInvariants(source.tree), "");
            EXPECT_EQ(CheckInvariants(target.tree), "");
            EXPECT_EQ(NodeCount(source.tree), c.leftInSource);
            EXPECT_EQ(NodeCount(target.tree), c.leftInTarget);
        });
    }
}
