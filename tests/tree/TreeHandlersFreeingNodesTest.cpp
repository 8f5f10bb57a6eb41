// Handlers that free nodes, or the whole tree, while the tree still works on
// them: a toggle, a check, a click on a box, the end of an edit and a drag.
// A plain build reads the freed memory without complaint and these pass on
// broken code, so the sanitizer run (scripts/asan-tests) builds this file as
// well as the tree suite.
#include "TreeTestSupport.h"

#include "tree/DataStringTree.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::InputFixture;

TEST(TreeToggle, AHandlerMayFreeTheToggledNodeOrItsBranch)
{
    // A folder that vanished: its expand handler deletes the node and refuses
    // the expand. A collapse handler may drop the whole branch around the node.
    // The toggle and the full walks go on with the nodes that are left.
    enum Handler { DeleteOnExpanding, DeleteBranchOnCollapsed, DeleteSelfOnCollapsed };
    struct Case {
        const char* name;
        Handler handler;
        std::function<void(TBaseDataTree&, const std::vector<PDataNode>&)> run;
        const char* expanded;  // the nodes left expanded afterwards
    };
    const Case cases[] = {
        {"toggle, expand", DeleteOnExpanding, [](TBaseDataTree& t, auto& n) { t.ToggleNode(n[1]); }, "a"},
        {"full expand", DeleteOnExpanding, [](TBaseDataTree& t, auto&) { t.FullExpand(); }, "ae"},
        {"full expand of a branch", DeleteOnExpanding, [](TBaseDataTree& t, auto& n) { t.FullExpand(n[0]); }, "a"},
        {"toggle, collapse", DeleteBranchOnCollapsed, [](TBaseDataTree& t, auto& n) { t.ToggleNode(n[1]); }, "e"},
        {"full collapse", DeleteSelfOnCollapsed, [](TBaseDataTree& t, auto&) { t.FullCollapse(); }, ""},
        {"full collapse of the freed branch", DeleteBranchOnCollapsed,
         [](TBaseDataTree& t, auto& n) { t.FullCollapse(n[0]); }, "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({});
        auto n = BuildOutline(tree, "a\n b\n  c\n d\ne\n f");
        const std::map<PDataNode, char> names{{n[0], 'a'}, {n[1], 'b'}, {n[2], 'c'}, {n[3], 'd'}, {n[4], 'e'}, {n[5], 'f'}};
        tree.ToggleNode(n[0]);
        if (c.handler != DeleteOnExpanding)
            tree.FullExpand();
        tree.OnExpanding = [&](TBaseDataTree* t, PDataNode node, bool& allowed) {
            if (c.handler == DeleteOnExpanding && node == n[1]) {
                t->DeleteNode(node);
                allowed = false;
            }
        };
        tree.OnCollapsed = [&](TBaseDataTree* t, PDataNode node) {
            if (node == n[1])
                t->DeleteNode(c.handler == DeleteBranchOnCollapsed ? n[0] : n[1]);
        };
        c.run(tree, n);
        std::string expanded;
        for (PDataNode node : AllNodes(tree)) {
            EXPECT_NE(node, n[1]);
            if (node->States.contains(vsExpanded))
                expanded += names.at(node);
        }
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_FALSE(tree.TreeStates().contains(tsToggling));
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(CheckStates, CheckingTheSelectionSkipsNodesAHandlerFreed)
{
    // The checked handler drops selected nodes further down: one, or a branch
    // with a selected child in it.
    struct Case {
        const char* name;
        const char* outline;
        int deleted;         // the node the handler of the first node deletes
        const char* checked; // the checked events, in order
    };
    const Case cases[] = {
        {"a later node", "a\nb\nc", 2, "ab"},
        {"a later branch", "a\nb\n c", 1, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        auto n = BuildOutline(tree, c.outline);
        tree.FullExpand();
        for (PDataNode node : n) {
            tree.SetCheckType(node, ctCheckBox);
            tree.SetSelected(node, true);
        }
        const std::map<PDataNode, char> names{{n[0], 'a'}, {n[1], 'b'}, {n[2], 'c'}};
        std::string checked;
        tree.OnChecked = [&](TBaseDataTree* t, PDataNode node) {
            checked += names.at(node);
            if (node == n[0])
                t->DeleteNode(n[c.deleted]);
        };
        tree.SetCheckStateForAll(csCheckedNormal, true, false);
        EXPECT_EQ(checked, c.checked);
        for (PDataNode node : treetest::AllNodes(tree))
            EXPECT_EQ(node->CheckState, csCheckedNormal);
    }
}

TEST(CheckStates, AHandlerMayFreeTheNodeBeingChecked)
{
    // A folder that vanished: a check handler deletes its own node, or the
    // branch around it, while the check goes on through other nodes.
    enum Event { Checking, Checked };
    using Run = std::function<void(TBaseDataTree&, const std::vector<PDataNode>&)>;
    const Run checkAll = [](TBaseDataTree& t, auto&) { t.SetCheckStateForAll(csCheckedNormal, false, false); };
    struct Case {
        const char* name;
        const char* outline;
        Event event;
        int on;              // the node whose event deletes
        int deleted;         // the node it deletes
        Run run;
        const char* checked; // the nodes left checked, in tree order
    };
    const Case cases[] = {
        {"all nodes, the checked node", "a\nb\nc", Checked, 1, 1, checkAll, "ac"},
        {"all nodes, the node asked", "a\nb\nc", Checking, 1, 1, checkAll, "ac"},
        {"all nodes, a child drops its parent's branch", "a\n b\n c\nd", Checked, 1, 0, checkAll, "d"},
        {"a child asks its parent, which drops itself", "a\n b\n c\nd", Checking, 0, 0,
         [](TBaseDataTree& t, auto& n) { t.SetCheckState(n[1], csCheckedNormal); }, ""},
        {"a new box under a checked parent", "a\n b\n c\nd", Checked, 1, 1,
         [](TBaseDataTree& t, auto& n) {
             t.SetCheckType(n[1], ctNone);
             t.SetCheckState(n[0], csCheckedNormal);
             t.SetCheckType(n[1], ctCheckBox);
         },
         "ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        auto n = BuildOutline(tree, c.outline);
        tree.FullExpand();
        for (PDataNode node : n)
            tree.SetCheckType(node, ctTriStateCheckBox);
        std::map<PDataNode, char> names;
        for (size_t i = 0; i < n.size(); ++i)
            names[n[i]] = char('a' + i);
        const auto drop = [&](TBaseDataTree* t, PDataNode node) {
            if (node == n[size_t(c.on)] && names.count(n[size_t(c.deleted)])) {
                names.erase(n[size_t(c.deleted)]);
                t->DeleteNode(n[size_t(c.deleted)]);
            }
        };
        if (c.event == Checking)
            tree.OnChecking = [&](TBaseDataTree* t, PDataNode node, TCheckState&, bool&) { drop(t, node); };
        else
            tree.OnChecked = drop;
        c.run(tree, n);
        std::string checked;
        for (PDataNode node : treetest::AllNodes(tree))
            if (node->CheckState == csCheckedNormal)
                checked += names.at(node);
        EXPECT_EQ(checked, c.checked);
        EXPECT_FALSE(tree.TreeStates().contains(tsCheckPropagation));
        EXPECT_EQ(treetest::CheckInvariants(tree), "");
    }
}

TEST(TreeMouse, ACheckHandlerMayFreeTheClickedNode)
{
    // A folder that vanished when its box was clicked: the asking or the
    // checked handler deletes the node. The boxes follow the selection, so
    // the check goes on to select the node unless it sees it gone.
    enum Input { Click, DoubleClick, Space };
    enum Event { Checking, Checked };
    struct Case {
        const char* name;
        Input input;
        Event event;
    };
    const Case cases[] = {
        {"click, asked", Click, Checking},           {"click, checked", Click, Checked},
        {"double click, asked", DoubleClick, Checking}, {"space, asked", Space, Checking},
        {"space, checked", Space, Checked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f("a\nb\nc");
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toSyncCheckboxesWithSelection});
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        for (PDataNode node : f.n)
            f.tree.SetCheckType(node, ctCheckBox);
        f.tree.SetFocusedNode(f.n[1]);
        bool deleted = false;
        const auto drop = [&](TBaseDataTree* t, PDataNode node) {
            if (node == f.n[1] && !deleted) {
                deleted = true;
                t->DeleteNode(node);
            }
        };
        if (c.event == Checking)
            f.tree.OnChecking = [&](TBaseDataTree* t, PDataNode node, TCheckState&, bool&) { drop(t, node); };
        else
            f.tree.OnChecked = drop;
        const QPoint box = f.pointOf(f.n[1], ofsCheckBox, 4);
        if (c.input == Click) {
            f.clickAt(box);
        } else if (c.input == DoubleClick) {
            QMouseEvent dbl(QEvent::MouseButtonDblClick, box, f.tree.viewport()->mapToGlobal(box), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(f.tree.viewport(), &dbl);
            f.release(box);
        } else {
            f.key(Qt::Key_Space, Qt::NoModifier, " ");
        }
        EXPECT_TRUE(deleted);
        EXPECT_EQ(f.tree.TotalCount(), 3u);  // the root and a, c
        EXPECT_TRUE(f.selected().empty());
        EXPECT_EQ(f.n[0]->CheckState, csUncheckedNormal);
        EXPECT_EQ(f.n[2]->CheckState, csUncheckedNormal);
        EXPECT_EQ(CheckInvariants(f.tree), "");
    }
}

// The application reads a renamed folder anew when its new name arrives,
// freeing the edited node (or the whole level) inside the text event; the
// edit still ends cleanly by Enter and by Tab.
TEST(TreeEdit, ANewTextHandlerThatFreesTheEditedNode)
{
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Tab)}) {
        treetest::InputFixture f("a\nb\nc");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        int edited = 0;
        f.tree.OnNewText = [&](TBaseDataTree* t, PDataNode node, TColumnIndex, const QString&) {
            if (key == Qt::Key_Return)
                t->DeleteNode(node);
            else
                t->DeleteChildren(t->RootNode());
        };
        f.tree.OnEdited = [&](TBaseDataTree*, PDataNode, TColumnIndex) { ++edited; };
        f.tree.setFocus();
        ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && editor != &f.tree);
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(editor, &typed);
        QKeyEvent end(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(editor, &end);
        QApplication::processEvents();
        EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing)) << key;
        EXPECT_EQ(edited, 1) << key;
        EXPECT_EQ(CheckInvariants(f.tree), "") << key;
    }
}

// The window holding the tree closes while one of its nodes is dragged (the
// drag loop lets every event through): the drag ends without touching the
// freed tree, also when the drop reported a move.
TEST(TreeDragDrop, ATreeFreedDuringItsOwnDragIsLeftAlone)
{
    class ClosingTree : public TDataStringTree {
    public:
        void DoDragDrop(Qt::DropActions, QMimeData* dataObject, Qt::DropAction& effect) override
        {
            std::unique_ptr<QMimeData> owned(dataObject);
            delete this;
            effect = Qt::MoveAction;
        }
        using TBaseDataTree::DoDragDrop;
    };
    QPointer<ClosingTree> tree = new ClosingTree;
    tree->resize(300, 200);
    tree->TreeOptions().SetAutoOptions({toAutoDeleteMovedNodes});
    tree->SetRootNodeCount(3);
    tree->show();
    QApplication::processEvents();
    tree->AddToSelection(tree->RootNode()->FirstChild);
    tree->BeginDrag(true);
    EXPECT_TRUE(tree.isNull());
}
