// Handlers that free nodes, or the whole tree, while the tree still works on
// them: a toggle, a check, a click on a box, a key, a scroll into view, a
// change of the selection, the end of an edit and a drag.
// A plain build reads the freed memory without complaint and these pass on
// broken code, so the sanitizer run (scripts/asan-tests) builds this file as
// well as the tree suite.
#include "TreeTestSupport.h"

#include "tree/DTDataObject.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreeExport.h"
#include "tree/DataTreesEdit.h"
#include "tree/DataTreesHint.h"
#include "tree/DataTreesWorker.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::InputFixture;
using treetest::NamedTree;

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

TEST(TreeDeletion, ANodeDeletedInAHandlerLeavesAtOnceAndIsFreedOnceTheEventLoopRuns)
{
    // The expand handler of b deletes d, twice: d is out of the tree and of
    // the counts at once, and its free event comes once, when control is
    // back in the event loop: the code that ran the handler may still read d.
    std::vector<PDataNode> freed;
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "a\n b\n  c\n d\ne");
    for (PDataNode node : n)
        tree.InitNode(node);
    tree.ToggleNode(n[0]);
    tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) { freed.push_back(node); };
    bool seen = false;
    tree.OnExpanding = [&](TBaseDataTree* t, PDataNode node, bool&) {
        if (node != n[1])
            return;
        t->DeleteNode(n[3]);
        t->DeleteNode(n[3]);
        seen = true;
        EXPECT_EQ(t->TotalCount(), 5u);  // the root and a, b, c, e
        EXPECT_TRUE(n[3]->States.contains(vsDeleting));
        EXPECT_TRUE(freed.empty());
        for (PDataNode run : AllNodes(*t))
            EXPECT_NE(run, n[3]);
    };
    tree.ToggleNode(n[1]);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(freed.empty());
    EXPECT_TRUE(n[3]->States.contains(vsDeleting));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(freed, std::vector<PDataNode>{n[3]});
    EXPECT_TRUE(n[1]->States.contains(vsExpanded));
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeDeletion, AHandlerWithinADeletionMayDeleteWhatTheDeletionStillHolds)
{
    // A deletion begun by the application frees its nodes as it goes; a
    // handler it runs on the way deletes the branch the deletion is still
    // walking: the free handler of c drops a while b goes, or the focus
    // handler drops a while its children go.
    enum Handler { FreeOfC, FocusLeavingB };
    struct Case {
        const char* name;
        Handler handler;
        std::function<void(TBaseDataTree&, const std::vector<PDataNode>&)> run;
    };
    const Case cases[] = {
        {"deleting b, the free handler of c", FreeOfC, [](TBaseDataTree& t, auto& n) { t.DeleteNode(n[1]); }},
        {"deleting a's children, the free handler of c", FreeOfC,
         [](TBaseDataTree& t, auto& n) { t.DeleteChildren(n[0]); }},
        {"deleting a's children, the focus handler", FocusLeavingB,
         [](TBaseDataTree& t, auto& n) { t.DeleteChildren(n[0]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<PDataNode, int> freed;
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({});
        auto n = BuildOutline(tree, "a\n b\n  c\n d\ne");
        for (PDataNode node : n)
            tree.InitNode(node);
        tree.FullExpand();
        tree.SetFocusedNode(n[1]);
        bool deleted = false;
        const auto drop = [&](TBaseDataTree* t) {
            if (!deleted) {
                deleted = true;
                t->DeleteNode(n[0]);
            }
        };
        tree.OnFreeNode = [&](TBaseDataTree* t, PDataNode node) {
            ++freed[node];
            if (c.handler == FreeOfC && node == n[2])
                drop(t);
        };
        tree.OnFocusChanged = [&](TBaseDataTree* t, PDataNode, TColumnIndex) {
            if (c.handler == FocusLeavingB)
                drop(t);
        };
        c.run(tree, n);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(deleted);
        EXPECT_EQ(freed, (std::map<PDataNode, int>{{n[0], 1}, {n[1], 1}, {n[2], 1}, {n[3], 1}}));
        EXPECT_EQ(AllNodes(tree), std::vector<PDataNode>{n[4]});
        EXPECT_EQ(CheckInvariants(tree), "");
        tree.OnFreeNode = nullptr;
    }
}

TEST(TreeDeletion, EveryDoorSurvivesAHandlerThatDeletesNodes)
{
    // A folder that vanished is deleted by whichever handler learns of it
    // first, while a key, a click, a scroll or a change of the selection
    // still works on it. Each door runs on the outline below, shown and with
    // every node initialised; the handler deletes the branch of one node.
    //   a0
    //    b1
    //     c2
    //    d3
    //   e4
    //    f5
    enum Handler { Expanding, Collapsing, FocusChanged, RemovedFromSelection, Checking };
    using Run = std::function<void(InputFixture&)>;
    struct Case {
        const char* name;
        Handler handler;
        int on;          // the node whose event deletes
        int deleted;     // the node whose branch it deletes
        bool expandAll;  // the whole outline open before the door, else only a
        int focus;       // the focused node before the door (-1: none)
        Run door;
    };
    const auto key = [](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [k, mods](InputFixture& f) { f.key(k, mods); };
    };
    // Shift with one key, then with another: a range grown, then shrunk.
    const auto shiftKeys = [](int first, int second) {
        return [first, second](InputFixture& f) {
            f.key(first, Qt::ShiftModifier);
            f.key(second, Qt::ShiftModifier);
        };
    };
    const Case cases[] = {
        {"Right on the node, expanding", Expanding, 1, 1, false, 1, key(Qt::Key_Right)},
        {"Right on the node, expanding drops its parent", Expanding, 1, 0, false, 1, key(Qt::Key_Right)},
        {"click on the button, expanding", Expanding, 1, 1, false, 1,
         [](InputFixture& f) { f.clickAt(f.pointOf(f.n[1], ofsToggleButton, 4)); }},
        {"scroll into view, expanding a parent", Expanding, 1, 1, false, -1,
         [](InputFixture& f) { EXPECT_FALSE(f.tree.ScrollIntoView(f.n[2], false, false)); }},
        {"scroll into view, expanding drops the top", Expanding, 1, 0, false, -1,
         [](InputFixture& f) { EXPECT_FALSE(f.tree.ScrollIntoView(f.n[2], true, true)); }},
        {"top node, expanding a parent", Expanding, 1, 1, false, -1, [](InputFixture& f) { f.tree.SetTopNode(f.n[2]); }},
        {"bottom node, expanding a parent", Expanding, 1, 1, false, -1,
         [](InputFixture& f) { f.tree.SetBottomNode(f.n[2]); }},
        {"fully visible, expanding a parent", Expanding, 1, 1, false, -1,
         [](InputFixture& f) { f.tree.SetFullyVisible(f.n[2], true); }},
        {"Left on the node, collapsing", Collapsing, 0, 0, true, 0, key(Qt::Key_Left)},
        {"minus on the node, collapsing", Collapsing, 1, 1, true, 1, key(Qt::Key_Minus)},
        {"Shift+Down, the row left behind", FocusChanged, 4, 3, true, 3, key(Qt::Key_Down, Qt::ShiftModifier)},
        {"Shift+Up, the row left behind", FocusChanged, 2, 3, true, 3, key(Qt::Key_Up, Qt::ShiftModifier)},
        {"Down, the new row", FocusChanged, 4, 4, true, 3, key(Qt::Key_Down)},
        {"Shift+click, the row left behind", FocusChanged, 4, 1, true, 1,
         [](InputFixture& f) { f.click(f.n[4], ofsText, Qt::ShiftModifier); }},
        {"shrinking a range, a later node", RemovedFromSelection, 1, 4, true, 0, shiftKeys(Qt::Key_End, Qt::Key_Home)},
        {"shrinking a range, the node's own branch", RemovedFromSelection, 2, 1, true, 0, shiftKeys(Qt::Key_End, Qt::Key_Home)},
        {"growing a range past a node whose removal drops its branch", RemovedFromSelection, 0, 0, false, 1, shiftKeys(Qt::Key_Home, Qt::Key_End)},
        {"Shift+click past a node whose removal drops its branch", RemovedFromSelection, 0, 0, true, 1,
         [](InputFixture& f) {
             f.key(Qt::Key_Home, Qt::ShiftModifier);
             f.click(f.n[5], ofsText, Qt::ShiftModifier);
         }},
        {"space on a box, checking drops the parent", Checking, 3, 0, true, 3, key(Qt::Key_Space)},
        {"click on a box, checking", Checking, 3, 3, true, 3,
         [](InputFixture& f) { f.clickAt(f.pointOf(f.n[3], ofsCheckBox, 4)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the tree, whose destructor reports the nodes it frees.
        std::map<PDataNode, int> freed;
        InputFixture f("a\n b\n  c\n d\ne\n f");
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        for (PDataNode node : f.n) {
            f.tree.InitNode(node);
            f.tree.SetCheckType(node, ctCheckBox);
        }
        if (c.expandAll)
            f.tree.FullExpand();
        else
            f.tree.ToggleNode(f.n[0]);
        if (c.focus >= 0) {
            f.tree.SetFocusedNode(f.n[size_t(c.focus)]);
            f.tree.AddToSelection(f.n[size_t(c.focus)]);
        }
        f.tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) { ++freed[node]; };
        bool deleted = false;
        const auto drop = [&](TBaseDataTree* t, PDataNode node) {
            if (node == f.n[size_t(c.on)] && !deleted) {
                deleted = true;
                t->DeleteNode(f.n[size_t(c.deleted)]);
            }
        };
        switch (c.handler) {
        case Expanding:
            f.tree.OnExpanding = [&](TBaseDataTree* t, PDataNode node, bool&) { drop(t, node); };
            break;
        case Collapsing:
            f.tree.OnCollapsing = [&](TBaseDataTree* t, PDataNode node, bool&) { drop(t, node); };
            break;
        case FocusChanged:
            f.tree.OnFocusChanged = [&](TBaseDataTree* t, PDataNode node, TColumnIndex) { drop(t, node); };
            break;
        case RemovedFromSelection:
            f.tree.OnRemoveFromSelection = drop;
            break;
        case Checking:
            f.tree.OnChecking = [&](TBaseDataTree* t, PDataNode node, TCheckState&, bool&) { drop(t, node); };
            break;
        }
        const std::vector<PDataNode> before = AllNodes(f.tree);
        c.door(f);
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        EXPECT_TRUE(deleted);
        const std::vector<PDataNode> after = AllNodes(f.tree);
        // Exactly the deleted branch went, each of its nodes freed once.
        std::map<PDataNode, int> gone;
        for (PDataNode node : before)
            if (std::find(after.begin(), after.end(), node) == after.end())
                gone[node] = 1;
        EXPECT_FALSE(gone.empty());
        EXPECT_EQ(freed, gone);
        if (PDataNode focused = f.tree.FocusedNode()) {
            EXPECT_NE(std::find(after.begin(), after.end(), focused), after.end());
        }
        for (PDataNode node : f.selected())
            EXPECT_NE(std::find(after.begin(), after.end(), node), after.end());
        EXPECT_FALSE(f.tree.TreeStates().contains(tsToggling));
        EXPECT_EQ(CheckInvariants(f.tree), "");
        // The fixture's node list goes before its tree, which fires these as it goes.
        f.tree.OnRemoveFromSelection = nullptr;
        f.tree.OnFocusChanged = nullptr;
    }
}

TEST(TreeDeletion, EveryOperationSurvivesAHandlerThatDeletesNodes)
{
    // Operations that go on after a handler: sorting, measuring, moving,
    // pasting, initialising and selecting, the text tree's own additions
    // included. The handler deletes, the first time it fires for a node
    // other than the root, that node, its parent, its next sibling or a node
    // named by the case.
    //   a0
    //    b1
    //     c2
    //    d3
    //   e4
    //    f5
    //   g6
    using Hit = std::function<void(TBaseDataTree*, PDataNode)>;
    using Install = std::function<void(TDataStringTree&, Hit)>;
    enum Victim { Self, Parent, NextSibling, D3, G6, Everything };
    struct Case {
        const char* name;
        Install handler;
        Victim victim;
        std::function<void(InputFixture&)> run;
    };
    const Install compare = [](TDataStringTree& t, Hit hit) {
        t.OnCompareNodes = [hit](TBaseDataTree* x, PDataNode a, PDataNode, TColumnIndex, int& result) {
            result = -1;
            hit(x, a);
        };
    };
    const Install measure = [](TDataStringTree& t, Hit hit) {
        t.OnMeasureItem = [hit](TBaseDataTree* x, QPainter*, PDataNode n, int& height) {
            height = 30;
            hit(x, n);
        };
    };
    const Install moving = [](TDataStringTree& t, Hit hit) {
        t.OnNodeMoving = [hit](TBaseDataTree* x, PDataNode n, PDataNode, bool&) { hit(x, n); };
    };
    const Install moved = [](TDataStringTree& t, Hit hit) { t.OnNodeMoved = hit; };
    const Install copied = [](TDataStringTree& t, Hit hit) { t.OnNodeCopied = hit; };
    const Install copying = [](TDataStringTree& t, Hit hit) {
        t.OnNodeCopying = [hit](TBaseDataTree* x, PDataNode n, PDataNode, bool&) { hit(x, n); };
    };
    const Install initNode = [](TDataStringTree& t, Hit hit) {
        t.OnInitNode = [hit](TBaseDataTree* x, PDataNode, PDataNode n, TDTInitNodeStates&) { hit(x, n); };
    };
    const Install added = [](TDataStringTree& t, Hit hit) { t.OnAddToSelection = hit; };
    const Install removed = [](TDataStringTree& t, Hit hit) { t.OnRemoveFromSelection = hit; };
    const Install hotChange = [](TDataStringTree& t, Hit hit) {
        t.OnHotChange = [hit](TBaseDataTree* x, PDataNode, PDataNode to) { hit(x, to); };
    };
    // The pointer, no button down, over a row's text and then over the next row's.
    const auto hover = [](InputFixture& f) {
        f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toHotTrack});
        f.moveTo(f.pointOf(f.n[4], ofsLabel, 4), Qt::NoButton);
        f.moveTo(f.pointOf(f.n[6], ofsLabel, 4), Qt::NoButton);
    };
    // Every row selected, then a range of them dropped again.
    const auto unselectRange = [](int from, int to) {
        return [from, to](InputFixture& f) {
            f.tree.SelectNodes(f.n[0], f.n[6], false);
            f.tree.UnselectNodes(f.n[size_t(from)], f.n[size_t(to)]);
        };
    };
    const Install saving = [](TDataStringTree& t, Hit hit) {
        t.OnSaveNode = [hit](TBaseDataTree* x, PDataNode n, QByteArray&) { hit(x, n); };
    };
    const Install text = [](TDataStringTree& t, Hit hit) {
        t.OnGetText = [hit, names = t.OnGetText](TBaseDataTree* x, PDataNode n, TColumnIndex c, TDSTTextType type,
                                                 QString& s) {
            names(x, n, c, type, s);
            hit(x, n);
        };
    };
    const Install textWhileEditing = [](TDataStringTree& t, Hit hit) {
        t.OnGetText = [hit, names = t.OnGetText](TBaseDataTree* x, PDataNode n, TColumnIndex c, TDSTTextType type,
                                                 QString& s) {
            names(x, n, c, type, s);
            if (x->TreeStates().contains(tsEditing))
                hit(x, n);
        };
    };
    // Stopping the position cache's validation fires a state change; the
    // handler deletes from the focused row b.
    const Install stopValidation = [](TDataStringTree& t, Hit hit) {
        t.OnStateChange = [hit](TBaseDataTree* x, TDataTreeStates enter, TDataTreeStates) {
            if (enter.contains(tsStopValidation) && x->FocusedNode())
                hit(x, x->FocusedNode());
        };
    };
    const Install search = [](TDataStringTree& t, Hit hit) {
        t.OnIncrementalSearch = [hit](TBaseDataTree* x, PDataNode n, const QString&, int& result) {
            result = 1;  // no match anywhere
            hit(x, n);
        };
    };
    // A state handler names no node: it drops the one the case names.
    const Install stateChange = [](TDataStringTree& t, Hit hit) {
        t.OnStateChange = [hit](TBaseDataTree* x, TDataTreeStates, TDataTreeStates) {
            if (x->RootNode()->FirstChild)
                hit(x, x->RootNode()->FirstChild);
        };
    };
    const auto copyPaste = [](bool cut) {
        return [cut](InputFixture& f) {
            f.tree.AddToSelection(f.n[1]);
            cut ? f.tree.CutToClipboard() : f.tree.CopyToClipboard();
            f.tree.SetFocusedNode(f.n[4]);
            f.tree.PasteFromClipboard();
        };
    };
    // b and d, cut or copied, pasted behind g: their moved or copied
    // events wait for the paste's end.
    const auto pasteTwo = [](bool cut) {
        return [cut](InputFixture& f) {
            f.tree.ClearSelection();
            f.tree.AddToSelection(f.n[1]);
            f.tree.AddToSelection(f.n[3]);
            ASSERT_TRUE(cut ? f.tree.CutToClipboard() : f.tree.CopyToClipboard());
            f.tree.SetFocusedNode(f.n[6]);
            f.tree.SetDefaultPasteMode(amInsertAfter);
            f.tree.PasteFromClipboard();
        };
    };
    const Install checkState = [](TDataStringTree& t, Hit hit) { t.OnBeforeGetCheckState = hit; };
    const Install focusChanging = [](TDataStringTree& t, Hit hit) {
        t.OnFocusChanging = [hit](TBaseDataTree* x, PDataNode, PDataNode to, TColumnIndex, TColumnIndex, bool&) {
            hit(x, to);
        };
    };
    const Install beforePaint = [](TDataStringTree& t, Hit hit) {
        t.OnBeforeItemPaint = [hit](TBaseDataTree* x, QPainter*, PDataNode n, const QRect&, bool&) { hit(x, n); };
    };
    // Code outside every operation of the tree that calls handlers and goes
    // on with the node: queries, walks, a paint into a picture of one's own
    // and the clipboard asking for the tree's data.
    const auto readClipboard = [](InputFixture& f) {
        f.tree.ClearSelection();
        f.tree.AddToSelection(f.n[0]);
        f.tree.AddToSelection(f.n[4]);
        f.tree.AddToSelection(f.n[6]);
        ASSERT_TRUE(f.tree.CopyToClipboard());
        const QMimeData* data = QApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        for (const QString& format : data->formats())
            (void)data->data(format);
    };
    const auto clickThenRange = [](InputFixture& f) {
        f.click(f.n[4], ofsLabel);
        const std::vector<PDataNode> left = AllNodes(f.tree);
        EXPECT_TRUE(!f.tree.RangeAnchor() || std::find(left.begin(), left.end(), f.tree.RangeAnchor()) != left.end());
        QCoreApplication::sendPostedEvents();
        f.key(Qt::Key_End, Qt::ShiftModifier);
    };
    const Case cases[] = {
        {"counting the checked rows, the row asked", checkState, Self, [](InputFixture& f) { (void)f.tree.GetCheckedCount(); }},
        {"counting the checked rows, its parent", checkState, Parent, [](InputFixture& f) { (void)f.tree.GetCheckedCount(); }},
        {"the text's rectangle, the row measured", text, Self, [](InputFixture& f) {
             (void)f.tree.GetDisplayRect(f.n[4], NoColumn, true);
         }},
        {"the text's place and font, the row asked", text, Parent, [](InputFixture& f) {
             QFont font;
             QRect r;
             QString s;
             f.tree.GetTextInfo(f.n[1], NoColumn, font, r, s);
         }},
        {"ending an update, the row measured", text, Self, [](InputFixture& f) {
             f.tree.BeginUpdate();
             f.tree.SetChildCount(f.n[4], 2);
             f.tree.EndUpdate();
         }},
        {"walking with initialisation, the row initialised", initNode, Self, [](InputFixture& f) {
             for (PDataNode run = f.tree.GetFirst(); run; run = f.tree.GetNext(run)) {
             }
         }},
        {"walking back with initialisation, the row initialised", initNode, Self, [](InputFixture& f) {
             for (PDataNode run = f.tree.GetLast(); run; run = f.tree.GetPrevious(run)) {
             }
         }},
        {"validating every row, the row initialised", initNode, Self, [](InputFixture& f) { f.tree.ValidateNode(nullptr, true); }},
        {"reading the clipboard's data, the row written", saving, Self, readClipboard},
        {"reading the clipboard's data, the next row written", saving, NextSibling, readClipboard},
        {"reading the clipboard's data, the caption's row", text, NextSibling, readClipboard},
        {"painting into a picture, the row painted", beforePaint, Self, [](InputFixture& f) {
             QImage image(300, 200, QImage::Format_ARGB32);
             QPainter painter(&image);
             f.tree.PaintTree(painter, QRect(0, 0, 300, 200), QPoint(), {});
         }},
        {"sorting the tree, the node compared", compare, Self, [](InputFixture& f) { f.tree.SortTree(0, sdAscending); }},
        {"sorting a branch, the next sibling", compare, NextSibling, [](InputFixture& f) { f.tree.Sort(nullptr, 0, sdDescending); }},
        {"expanding, the row measured", measure, Self, [](InputFixture& f) { f.tree.ToggleNode(f.n[1]); }},
        {"expanding, the parent of the row measured", measure, Parent, [](InputFixture& f) { f.tree.ToggleNode(f.n[1]); }},
        {"full expand, the row measured", measure, Self, [](InputFixture& f) { f.tree.FullExpand(); }},
        {"moving, the source", moving, Self, [](InputFixture& f) { f.tree.MoveTo(f.n[1], f.n[4], amAddChildLast, false); }},
        {"moving, the target", moving, NextSibling, [](InputFixture& f) { f.tree.MoveTo(f.n[1], f.n[3], amAddChildLast, false); }},
        {"moving children, the one still to come", moved, D3, [](InputFixture& f) { f.tree.MoveTo(f.n[0], f.n[6], amInsertAfter, true); }},
        {"moving children, their parent", moved, Parent, [](InputFixture& f) { f.tree.MoveTo(f.n[0], f.n[6], amAddChildFirst, true); }},
        {"pasting a copy, the copy", copying, Self, copyPaste(false)},
        {"pasting a copy, the target", copying, Parent, copyPaste(false)},
        {"reinitialising, the node", initNode, Self, [](InputFixture& f) { f.tree.ReinitNode(f.n[0], true); }},
        {"a new child count, the node", initNode, Parent, [](InputFixture& f) { f.tree.SetChildCount(f.n[0], 5); }},
        {"adding a child, the parent initialised", initNode, Self, [](InputFixture& f) { f.tree.AddChild(f.n[5]); }},
        {"hovering, the row becoming hot", hotChange, Self, hover},
        {"hovering, the next row", hotChange, NextSibling, hover},
        {"unselecting a range, the row dropped", removed, Self, unselectRange(0, 6)},
        {"unselecting a range, the next row", removed, NextSibling, unselectRange(1, 6)},
        {"unselecting a range backwards, the parent", removed, Parent, unselectRange(3, 1)},
        {"selecting with the names kept, the node", added, Self, [](InputFixture& f) { f.tree.AddToSelection(f.n[4]); }},
        {"saving, the node written", saving, Self, [](InputFixture& f) {
             QByteArray stream;
             f.tree.SaveToStream(stream);
         }},
        {"exporting text, the row", text, Self, [](InputFixture& f) { (void)ExportToText(&f.tree, txAll, ","); }},
        {"exporting HTML, the row", text, Self, [](InputFixture& f) { (void)ExportToHtml(&f.tree, txAll); }},
        {"hiding, the row stopping validation", stopValidation, NextSibling, [](InputFixture& f) { f.tree.SetVisible(f.n[3], false); }},
        {"filtering, the row stopping validation", stopValidation, NextSibling, [](InputFixture& f) { f.tree.SetFiltered(f.n[3], true); }},
        {"a new child count, the row stopping validation", stopValidation, Parent, [](InputFixture& f) { f.tree.SetChildCount(f.n[0], 5); }},
        {"typing a letter to search, the branch of the row searched first", search, Parent, [](InputFixture& f) {
             f.tree.SetIncrementalSearch(isAll);
             f.key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
             EXPECT_EQ(f.tree.FocusedNode(), nullptr);
         }},
        {"the text of a new row, the row", initNode, Self, [](InputFixture& f) { EXPECT_EQ(f.tree.GetText(f.n[5]), ""); }},
        {"F2, the row measured as the editor opens", textWhileEditing, Self, [](InputFixture& f) {
             f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
             f.tree.SetFocusedNode(f.n[4]);
             // Its width is measured anew, asking for its text.
             f.tree.InvalidateNode(f.n[4]);
             f.key(Qt::Key_F2);
             EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing));
         }},
        {"F2, the next row, as the editor opens", textWhileEditing, NextSibling, [](InputFixture& f) {
             f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
             f.tree.SetFocusedNode(f.n[4]);
             // Its width is measured anew, asking for its text.
             f.tree.InvalidateNode(f.n[4]);
             f.key(Qt::Key_F2);
         }},
        {"clicking a row, then a range to the end, the row clicked", focusChanging, Self, [](InputFixture& f) {
             const PDataNode clicked = f.n[4];
             f.click(clicked, ofsLabel);
             EXPECT_NE(f.tree.FocusedNode(), clicked);
             // The row is freed once the event loop runs; the range comes after.
             QCoreApplication::sendPostedEvents();
             f.key(Qt::Key_End, Qt::ShiftModifier);
         }},
        {"a search focusing a row, then a range to the end, the row found", focusChanging, Self, [](InputFixture& f) {
             f.tree.SetIncrementalSearch(isAll);
             f.key(Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
             QCoreApplication::sendPostedEvents();
             f.key(Qt::Key_End, Qt::ShiftModifier);
         }},
        {"moving, the source, as the move starts", stateChange, D3,
         [](InputFixture& f) { f.tree.MoveTo(f.n[3], f.n[4], amAddChildLast, false); }},
        // The focus goes to the row before its text is asked to scroll it
        // into view; the anchor is stored after that.
        {"clicking a row, then a range to the end, the row's text asked", text, Self, clickThenRange},
        // The first of the events a batch held back deletes a node whose
        // event still waits, the place the nodes went, or everything.
        {"moving children behind g, the next one told", moved, NextSibling,
         [](InputFixture& f) { f.tree.MoveTo(f.n[0], f.n[6], amInsertAfter, true); }},
        {"moving children behind g, g", moved, G6, [](InputFixture& f) { f.tree.MoveTo(f.n[0], f.n[6], amInsertAfter, true); }},
        {"moving children into e, everything", moved, Everything,
         [](InputFixture& f) { f.tree.MoveTo(f.n[0], f.n[4], amAddChildLast, true); }},
        {"pasting cut nodes, the next one told", moved, NextSibling, pasteTwo(true)},
        {"pasting cut nodes, everything", moved, Everything, pasteTwo(true)},
        {"pasting copies, the next one told", copied, NextSibling, pasteTwo(false)},
        {"pasting copies, g", copied, G6, pasteTwo(false)},
        {"pasting copies, everything", copied, Everything, pasteTwo(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the tree, whose destructor reports the nodes it frees.
        std::map<PDataNode, int> freed;
        InputFixture f("a\n b\n  c\n d\ne\n f\ng");
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toRestoreSelection});
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
        for (PDataNode node : f.n)
            if (node != f.n[5])
                f.tree.InitNode(node);
        f.tree.ToggleNode(f.n[0]);
        f.tree.SetFocusedNode(f.n[1]);
        f.tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) { ++freed[node]; };
        // The change events, now or later, name nodes that are still there.
        f.tree.OnStructureChange = [&](TBaseDataTree*, PDataNode node, TChangeReason) {
            EXPECT_TRUE(!node || freed.count(node) == 0);
        };
        bool deleted = false;
        c.handler(f.tree, [&](TBaseDataTree* t, PDataNode node) {
            if (deleted || !node || node == t->RootNode())
                return;
            if (c.victim == Everything) {
                deleted = true;
                t->Clear();
                return;
            }
            PDataNode victim = c.victim == Self ? node
                : c.victim == Parent          ? node->Parent
                : c.victim == NextSibling     ? node->NextSibling
                : c.victim == G6              ? f.n[6]
                                              : f.n[3];
            if (!victim || victim == t->RootNode())
                return;
            deleted = true;
            t->DeleteNode(victim);
        });
        const std::vector<PDataNode> before = AllNodes(f.tree);
        c.run(f);
        // Nodes a handler deleted are freed by a call the tree posts.
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        EXPECT_TRUE(deleted);
        const std::vector<PDataNode> after = AllNodes(f.tree);
        // Each initialised node that left was freed once (one never
        // initialised has nothing to free); nothing freed is still in the tree.
        for (PDataNode node : before) {
            if (std::find(after.begin(), after.end(), node) == after.end() && node != f.n[5]) {
                EXPECT_EQ(freed[node], 1);
            }
        }
        for (const auto& [node, count] : freed) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(std::find(after.begin(), after.end(), node), after.end());
        }
        EXPECT_EQ(CheckInvariants(f.tree), "");
        f.tree.OnAddToSelection = nullptr;
        f.tree.OnRemoveFromSelection = nullptr;
        f.tree.OnHotChange = nullptr;
        f.tree.OnInitNode = nullptr;
        f.tree.OnStructureChange = nullptr;
        f.tree.OnGetText = nullptr;
        f.tree.OnStateChange = nullptr;
        f.tree.OnBeforeGetCheckState = nullptr;
        f.tree.OnBeforeItemPaint = nullptr;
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

// A box clicked while several nodes are selected sets the whole selection,
// each parent following its children afterwards: a handler that deletes the
// clicked node, a parent still to follow, or everything, ends that quietly.
TEST(TreeMouse, ABoxSettingTheSelectionSurvivesHandlersThatFreeNodes)
{
    enum Event { Checking, Checked };
    enum Act { DeleteClicked, DeleteParent, Clear };
    for (const Event event : {Checking, Checked}) {
        for (const Act act : {DeleteClicked, DeleteParent, Clear}) {
            SCOPED_TRACE(std::string(event == Checking ? "asked, " : "checked, ")
                         + (act == DeleteClicked ? "clicked" : act == DeleteParent ? "parent" : "clear"));
            InputFixture f("a\n b\n c\nd");
            f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
            f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
            f.tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
            f.tree.FullExpand();
            for (PDataNode node : f.n)
                f.tree.SetCheckType(node, ctTriStateCheckBox);
            for (size_t i : {1, 2, 3})
                f.tree.AddToSelection(f.n[i]);
            bool acted = false;
            const auto drop = [&](TBaseDataTree* t) {
                if (acted)
                    return;
                acted = true;
                if (act == Clear)
                    t->Clear();
                else
                    t->DeleteNode(f.n[act == DeleteClicked ? 1 : 0]);
            };
            if (event == Checking)
                f.tree.OnChecking = [&](TBaseDataTree* t, PDataNode, TCheckState&, bool&) { drop(t); };
            else
                f.tree.OnChecked = [&](TBaseDataTree* t, PDataNode) { drop(t); };
            f.clickAt(f.pointOf(f.n[1], ofsCheckBox, 4));
            EXPECT_TRUE(acted);
            EXPECT_EQ(CheckInvariants(f.tree), "");
            EXPECT_FALSE(f.tree.TreeStates().contains(tsCheckPropagation));
        }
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
        void DoDragDrop(Qt::DropActions, QMimeData* dataObject, Qt::DropAction& effect, QObject*&) override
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
    EXPECT_THROW(tree->BeginDrag(true), ETreeGone);
    EXPECT_TRUE(tree.isNull());
}

// A drag over the tree whose handler destroys the tree: the event ends at
// the tree. Left unaccepted, Qt would hand it on from the freed viewport to
// the freed tree.
TEST(TreeDragDrop, ADragHandlerThatDestroysTheTreeEndsTheEventThere)
{
    for (const QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove}) {
        SCOPED_TRACE(type == QEvent::DragEnter ? "enter" : "move");
        QWidget window;
        window.resize(320, 220);
        QPointer<TDataStringTree> tree = new TDataStringTree(&window);
        tree->resize(300, 200);
        tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
        tree->SetRootNodeCount(3);
        window.show();
        QApplication::processEvents();
        bool armed = type == QEvent::DragEnter;
        tree->OnDragOver = [&](TBaseDataTree* sender, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                               Qt::DropAction&, bool& accept) {
            accept = true;
            // Nothing of the handler is touched after the delete: it went
            // with the tree.
            if (armed) {
                delete sender;
                return;
            }
            armed = true;
        };
        QMimeData data;
        data.setText(QStringLiteral("x"));
        QPointer<QWidget> viewport = tree->viewport();
        const QPoint at(20, 10);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        if (viewport) {
            QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &move);
        }
        EXPECT_TRUE(tree.isNull());
    }
}

// The tree's clipboard data is made when the clipboard asks for it. A save
// handler that takes the tree's data off the clipboard then (clearing the
// tree, copying again, setting a text) makes Qt free the data object the
// paste is reading: the paste still takes the data made, whole, and nothing
// is read after the object is freed.
TEST(TreeClipboard, AHandlerReplacingTheClipboardWhileItsDataIsMadeLeavesThatDataWhole)
{
    struct Case {
        const char* name;
        std::function<void(TBaseDataTree*, NamedTree& other)> act;
        // The tree after the paste.
        const char* after;
    };
    const Case cases[] = {
        // The nodes are on their way out when their captions are due, and the
        // application is not asked about those: the pasted pair is nameless.
        {"clearing the tree", [](TBaseDataTree* t, NamedTree&) { t->Clear(); }, "; ;"},
        {"copying this tree", [](TBaseDataTree* t, NamedTree&) { ASSERT_TRUE(t->CopyToClipboard()); },
         "a; b;c;a; b;"},
        {"copying another tree", [](TBaseDataTree*, NamedTree& other) { ASSERT_TRUE(other.tree.CopyToClipboard()); },
         "a; b;c;a; b;"},
        {"setting the clipboard's text", [](TBaseDataTree*, NamedTree&) { QGuiApplication::clipboard()->setText("x"); },
         "a; b;c;a; b;"},
        {"emptying the clipboard", [](TBaseDataTree*, NamedTree&) { QGuiApplication::clipboard()->clear(); },
         "a; b;c;a; b;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTree other;
        other.tree.AddToSelection(other.build("z")[0]);
        NamedTree t;
        const auto n = t.build("a\n b\nc");
        t.tree.AddToSelection(n[0]);
        ASSERT_TRUE(t.tree.CopyToClipboard());
        bool acted = false;
        t.tree.OnSaveNode = [&](TBaseDataTree* x, PDataNode, QByteArray&) {
            if (acted)
                return;
            acted = true;
            c.act(x, other);
        };
        t.tree.SetFocusedNode(nullptr);
        EXPECT_TRUE(t.tree.PasteFromClipboard());
        EXPECT_TRUE(acted);
        EXPECT_EQ(t.dump(), c.after);
        EXPECT_EQ(CheckInvariants(t.tree), "");
    }
}

// A sink told of new data on a data object that the clipboard holds may
// replace the clipboard's contents: Qt frees the data object then. The
// telling ends there, and the other sinks, gone with the object, are not
// looked up in it.
TEST(TreeClipboard, ASinkReplacingTheClipboardEndsTheTellingOfItsFreedDataObject)
{
    NamedTree t;
    const uint16_t custom = RegisterClipboardFormatName("Sink test format");
    TFormatEtc format;
    format.cfFormat = custom;
    QPointer<TDTDataObject> object = new TDTDataObject(&t.tree, false);
    QGuiApplication::clipboard()->setMimeData(object);
    int told = 0;
    int first = 0, second = 0;
    object->DAdvise(format, 0, [&](TDTDataObject*, const TFormatEtc&) {
        ++told;
        QGuiApplication::clipboard()->setText("replaced");
    }, first);
    object->DAdvise(format, 0, [&](TDTDataObject*, const TFormatEtc&) { ++told; }, second);
    TStgMedium medium;
    medium.tymed = dtole::TYMED_HGLOBAL;
    medium.hGlobal = "data";
    EXPECT_EQ(object->SetData(format, medium, false), dtole::S_OK);
    EXPECT_TRUE(object.isNull());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "replaced");
}

// Nodes cut and pasted as one batch leave and join their sibling lists,
// which are numbered once the batch ends; the moved events follow. A moved
// handler finds the nodes in order, and may delete a list's parent (or
// everything) with moved nodes still waiting for their events.
TEST(TreeClipboard, AMoveHandlerWithinABatchSeesTheOrderAndMayFreeAWaitingList)
{
    struct Case {
        const char* name;
        int deleted;  // the node the first moved event deletes (-1: none, -2: clear)
        const char* after;
    };
    //   f: a b c d    g: x y    (d goes behind x, then b)
    const Case cases[] = {
        {"nothing deleted", -1, "f; a; c;g; x; b; d; y;"},
        {"the list left", 0, "g; x; b; d; y;"},
        {"the list joined", 5, "f; a; c;"},
        {"everything", -2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTree t;
        t.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const auto n = t.build("f\n a\n b\n c\n d\ng\n x\n y");
        t.tree.FullExpand();
        t.select({n[2], n[4]});
        ASSERT_TRUE(t.tree.CutToClipboard());
        t.tree.SetFocusedNode(n[6]);
        t.tree.SetDefaultPasteMode(amInsertAfter);
        int moved = 0;
        std::string misordered;
        t.tree.OnNodeMoved = [&](TBaseDataTree* x, PDataNode node) {
            for (PDataNode run = node->Parent->FirstChild; run && run->NextSibling; run = run->NextSibling)
                if (x->CompareNodePositions(run, run->NextSibling) >= 0)
                    misordered += t.names.value(run).toStdString() + " ";
            if (moved++ > 0 || c.deleted == -1)
                return;
            if (c.deleted == -2)
                x->Clear();
            else
                x->DeleteNode(n[size_t(c.deleted)]);
        };
        EXPECT_TRUE(t.tree.PasteFromClipboard());
        EXPECT_EQ(misordered, "");
        EXPECT_EQ(t.dump(), c.after);
        EXPECT_EQ(CheckInvariants(t.tree), "");
    }
}

// A handler that destroys the whole tree (the window closing from one of the
// tree's own events): whatever ran the handler -- a key, a click, a paint, a
// timer or an operation the application called -- leaves without touching
// the freed tree. An event ends quietly; an operation the application called
// ends with the tree's error ETreeGone. Each door runs once per handler on a
// shown heap tree, the handler deleting the tree the first time it fires.
//   a0
//    b1
//     c2
//    d3
//   e4
//    f5
//   g6
TEST(TreeDestroyedByHandler, EveryDoorLeavesTheFreedTreeAlone)
{
    using Hit = std::function<void(TBaseDataTree*)>;
    struct Handler {
        const char* name;
        std::function<void(TDataStringTree&, Hit)> install;
    };
    const Handler handlers[] = {
        {"StateChange", [](TDataStringTree& t, Hit hit) {
             t.OnStateChange = [hit](TBaseDataTree* x, TDataTreeStates, TDataTreeStates) { hit(x); };
         }},
        {"BeforeItemPaint", [](TDataStringTree& t, Hit hit) {
             t.OnBeforeItemPaint = [hit](TBaseDataTree* x, QPainter*, PDataNode, const QRect&, bool&) { hit(x); };
         }},
        {"FocusChanged", [](TDataStringTree& t, Hit hit) {
             t.OnFocusChanged = [hit](TBaseDataTree* x, PDataNode, TColumnIndex) { hit(x); };
         }},
        {"FocusChanging", [](TDataStringTree& t, Hit hit) {
             t.OnFocusChanging = [hit](TBaseDataTree* x, PDataNode, PDataNode, TColumnIndex, TColumnIndex, bool&) { hit(x); };
         }},
        {"Expanding", [](TDataStringTree& t, Hit hit) {
             t.OnExpanding = [hit](TBaseDataTree* x, PDataNode, bool&) { hit(x); };
         }},
        {"Expanded", [](TDataStringTree& t, Hit hit) { t.OnExpanded = [hit](TBaseDataTree* x, PDataNode) { hit(x); }; }},
        {"Collapsing", [](TDataStringTree& t, Hit hit) {
             t.OnCollapsing = [hit](TBaseDataTree* x, PDataNode, bool&) { hit(x); };
         }},
        {"Change", [](TDataStringTree& t, Hit hit) { t.OnChange = [hit](TBaseDataTree* x, PDataNode) { hit(x); }; }},
        {"StructureChange", [](TDataStringTree& t, Hit hit) {
             t.OnStructureChange = [hit](TBaseDataTree* x, PDataNode, TChangeReason) { hit(x); };
         }},
        {"Updating", [](TDataStringTree& t, Hit hit) { t.OnUpdating = [hit](TBaseDataTree* x, TDTUpdateState) { hit(x); }; }},
        {"AddToSelection", [](TDataStringTree& t, Hit hit) {
             t.OnAddToSelection = [hit](TBaseDataTree* x, PDataNode) { hit(x); };
         }},
        {"RemoveFromSelection", [](TDataStringTree& t, Hit hit) {
             t.OnRemoveFromSelection = [hit](TBaseDataTree* x, PDataNode) { hit(x); };
         }},
        {"Checking", [](TDataStringTree& t, Hit hit) {
             t.OnChecking = [hit](TBaseDataTree* x, PDataNode, TCheckState&, bool&) { hit(x); };
         }},
        {"Checked", [](TDataStringTree& t, Hit hit) { t.OnChecked = [hit](TBaseDataTree* x, PDataNode) { hit(x); }; }},
        {"CompareNodes", [](TDataStringTree& t, Hit hit) {
             t.OnCompareNodes = [hit](TBaseDataTree* x, PDataNode, PDataNode, TColumnIndex, int&) { hit(x); };
         }},
        {"MeasureItem", [](TDataStringTree& t, Hit hit) {
             t.OnMeasureItem = [hit](TBaseDataTree* x, QPainter*, PDataNode, int&) { hit(x); };
         }},
        {"Scroll", [](TDataStringTree& t, Hit hit) { t.OnScroll = [hit](TBaseDataTree* x, int, int) { hit(x); }; }},
        {"GetText", [](TDataStringTree& t, Hit hit) {
             auto text = t.OnGetText;
             t.OnGetText = [hit, text](TBaseDataTree* x, PDataNode n, TColumnIndex c, TDSTTextType k, QString& s) {
                 text(x, n, c, k, s);
                 hit(x);
             };
         }},
        {"Editing", [](TDataStringTree& t, Hit hit) {
             t.OnEditing = [hit](TBaseDataTree* x, PDataNode, TColumnIndex, bool&) { hit(x); };
         }},
        {"Edited", [](TDataStringTree& t, Hit hit) { t.OnEdited = [hit](TBaseDataTree* x, PDataNode, TColumnIndex) { hit(x); }; }},
        {"HotChange", [](TDataStringTree& t, Hit hit) {
             t.OnHotChange = [hit](TBaseDataTree* x, PDataNode, PDataNode) { hit(x); };
         }},
    };

    struct Door {
        const char* name;
        bool fromQt;  // an event Qt delivers, which ends quietly; else an operation, which may throw
        std::function<void(TDataStringTree*, const std::vector<PDataNode>&)> run;
        // Sets the tree up before the handler is armed (none: as built).
        std::function<void(TDataStringTree*, const std::vector<PDataNode>&)> prepare = {};
    };
    const auto key = [](int k, Qt::KeyboardModifiers mods = Qt::NoModifier, QString text = {}) {
        return [=](TDataStringTree* t, const std::vector<PDataNode>&) {
            QKeyEvent press(QEvent::KeyPress, k, mods, text);
            QApplication::sendEvent(t, &press);
        };
    };
    const auto rowPoint = [](TDataStringTree* t, PDataNode node, TDTElement element = ofsText) {
        const QRect r = t->GetDisplayRect(node, NoColumn, false);
        return QPoint(t->GetOffset(element, node) + t->OffsetX() + 4, r.top() + r.height() / 2);
    };
    // A click (left unless told) on the element of node i.
    const auto click = [rowPoint](size_t i, TDTElement element, Qt::MouseButton button = Qt::LeftButton) {
        return [=](TDataStringTree* t, const std::vector<PDataNode>& n) {
            QPointer<TDataStringTree> alive(t);
            const QPoint p = rowPoint(t, n[i], element);
            const QPoint global = t->viewport()->mapToGlobal(p);
            QMouseEvent press(QEvent::MouseButtonPress, p, global, button, button, {});
            QApplication::sendEvent(t->viewport(), &press);
            if (!alive)
                return;
            QMouseEvent release(QEvent::MouseButtonRelease, p, global, button, Qt::NoButton, {});
            QApplication::sendEvent(t->viewport(), &release);
        };
    };
    const auto selectAlso = [](size_t i) {
        return [=](TDataStringTree* t, const std::vector<PDataNode>& n) { t->AddToSelection(n[i]); };
    };
    const auto editor = [](TDataStringTree* t) -> QWidget* {
        auto* link = dynamic_cast<TStringEditLink*>(t->EditLink());
        return link ? link->Editor() : nullptr;
    };
    // An edit of row 4 with a letter typed, so ending it writes the text back.
    const auto editTyped = [editor](TDataStringTree* t, const std::vector<PDataNode>& n) {
        ASSERT_TRUE(t->EditNode(n[4], NoColumn));
        ASSERT_NE(editor(t), nullptr);
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(editor(t), &typed);
    };
    const auto editorKey = [editor](int k) {
        return [=](TDataStringTree* t, const std::vector<PDataNode>&) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(editor(t), &press);
        };
    };
    const Door doors[] = {
        {"key End", true, key(Qt::Key_End)},
        {"key Right", true, key(Qt::Key_Right)},
        {"key Left", true, key(Qt::Key_Left)},
        {"key Space", true, key(Qt::Key_Space, Qt::NoModifier, " ")},
        {"key Down", true, key(Qt::Key_Down)},
        {"key Page Down", true, key(Qt::Key_PageDown)},
        {"key Backspace", true, key(Qt::Key_Backspace)},
        {"key Ctrl+End", true, key(Qt::Key_End, Qt::ControlModifier)},
        {"key Ctrl+A", true, key(Qt::Key_A, Qt::ControlModifier)},
        {"key *", true, key(Qt::Key_Asterisk, Qt::KeypadModifier, "*")},
        {"key Ctrl+Shift+minus", true, key(Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier)},
        {"range grows and shrinks", true, [key](TDataStringTree* t, const std::vector<PDataNode>& n) {
             QPointer<TDataStringTree> alive(t);
             key(Qt::Key_End, Qt::ShiftModifier)(t, n);
             if (alive)
                 key(Qt::Key_Home, Qt::ShiftModifier)(t, n);
         }},
        {"click", true, click(4, ofsText)},
        {"right click with its menu event", true, [click, rowPoint](TDataStringTree* t, const std::vector<PDataNode>& n) {
             QPointer<TDataStringTree> alive(t);
             click(4, ofsText, Qt::RightButton)(t, n);
             if (!alive)
                 return;
             const QPoint p = rowPoint(t, n[4]);
             QContextMenuEvent menu(QContextMenuEvent::Mouse, p, t->viewport()->mapToGlobal(p));
             QApplication::sendEvent(t->viewport(), &menu);
         }},
        // With two nodes selected a box acts on the whole selection.
        {"check box click on a selection", true, click(1, ofsCheckBox), selectAlso(3)},
        {"key Space on a selection", true, key(Qt::Key_Space, Qt::NoModifier, " "), selectAlso(3)},
        {"mouse move", true, [rowPoint](TDataStringTree* t, const std::vector<PDataNode>& n) {
             const QPoint p = rowPoint(t, n[4]);
             QMouseEvent move(QEvent::MouseMove, p, t->viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
             QApplication::sendEvent(t->viewport(), &move);
         }},
        // Drawn into a picture: Qt's own paint of a widget cannot outlive the
        // widget's deletion in its paint event, whatever the widget does.
        {"paint", false, [](TDataStringTree* t, const std::vector<PDataNode>&) {
             QImage image(300, 200, QImage::Format_ARGB32);
             QPainter painter(&image);
             t->PaintTree(painter, QRect(0, 0, 300, 200), QPoint(),
                          {poBackground, poDrawFocusRect, poDrawSelection, poGridLines});
         }},
        {"change by the timer", true, [](TDataStringTree* t, const std::vector<PDataNode>& n) {
             QPointer<TDataStringTree> alive(t);
             // No repaint while the events wait: the timer is the door.
             t->setUpdatesEnabled(false);
             t->SetChangeDelay(1);
             QMetaObject::invokeMethod(t, [t, n] { t->AddToSelection(n[6]); }, Qt::QueuedConnection);
             QTest::qWaitFor([&] { return !alive || alive->GetSelected(n[6]); });
             QTest::qWaitFor([&] { return !alive || !alive->TreeStates().contains(tsChangePending); });
         }},
        {"ScrollIntoView", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) { t->ScrollIntoView(n[2], true, true); }},
        {"SetTopNode", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) { t->SetTopNode(n[5]); }},
        {"FullExpand", false, [](TDataStringTree* t, const std::vector<PDataNode>&) { t->FullExpand(); }},
        {"ToggleNode", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) { t->ToggleNode(n[0]); }},
        {"SortTree", false, [](TDataStringTree* t, const std::vector<PDataNode>&) { t->SortTree(0, sdDescending); }},
        {"focus change", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) { t->SetFocusedNode(n[4]); }},
        {"check", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) { t->SetCheckState(n[0], csCheckedNormal); }},
        {"edit", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) {
             QPointer<TDataStringTree> alive(t);
             if (t->EditNode(n[4], NoColumn) && alive)
                 t->EndEditNode();
         }},
        {"DeleteChildren", false, [](TDataStringTree* t, const std::vector<PDataNode>& n) { t->DeleteChildren(n[0]); }},
        {"Clear", false, [](TDataStringTree* t, const std::vector<PDataNode>&) { t->Clear(); }},
        {"middle click selecting", true, click(4, ofsText, Qt::MiddleButton),
         [](TDataStringTree* t, const std::vector<PDataNode>&) {
             t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TDTSelectionOptions{toMiddleClickSelect});
         }},
        {"scroll bar page down", true, [](TDataStringTree* t, const std::vector<PDataNode>&) {
             t->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
         }},
        {"tooltip over a label", true, [rowPoint](TDataStringTree* t, const std::vector<PDataNode>& n) {
             t->SetHintMode(hmTooltip);
             const QPoint p = rowPoint(t, n[4]);
             QHelpEvent help(QEvent::ToolTip, p, t->viewport()->mapToGlobal(p));
             QApplication::sendEvent(t->viewport(), &help);
         }},
        // The rows of a root count given while loading come as it ends.
        {"root count at the end of loading", false, [](TDataStringTree* t, const std::vector<PDataNode>&) {
             t->BeginLoading();
             t->SetRootNodeCount(t->RootNodeCount() + 3);
             t->EndLoading();
         }},
        // The editor's own keys end the edit inside Qt's delivery to the
        // editor, which goes with the tree.
        {"editor Enter", true, editorKey(Qt::Key_Return), editTyped},
        {"editor Tab", true, editorKey(Qt::Key_Tab), editTyped},
        {"editor Escape", true, editorKey(Qt::Key_Escape), editTyped},
    };

    std::map<std::string, int> firedPerDoor;
    std::map<std::string, int> firedPerHandler;
    for (const Door& door : doors) {
        for (const Handler& handler : handlers) {
            SCOPED_TRACE(std::string(door.name) + ", " + handler.name);
            auto* tree = new TDataStringTree;
            QPointer<TDataStringTree> alive(tree);
            bool destroyed = false;
            QObject::connect(tree, &QObject::destroyed, [&destroyed] { destroyed = true; });
            // Room for three rows of seven: there is something to scroll.
            tree->resize(300, 60);
            tree->TreeOptions().SetAutoOptions({});
            tree->TreeOptions().SetSelectionOptions({toMultiSelect});
            tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions()
                                               + TDTMiscOptions{toCheckSupport, toEditable, toVariableNodeHeight});
            tree->TreeOptions().SetPaintOptions(tree->TreeOptions().PaintOptions() + TDTPaintOptions{toHotTrack});
            const std::vector<PDataNode> n = BuildOutline(*tree, "a\n b\n  c\n d\ne\n f\ng");
            tree->OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) { text = "row"; };
            for (PDataNode node : n) {
                tree->InitNode(node);
                tree->SetCheckType(node, ctTriStateCheckBox);
            }
            tree->show();
            QApplication::processEvents();
            tree->ToggleNode(n[0]);
            tree->SetFocusedNode(n[1]);
            tree->AddToSelection(n[1]);
            if (door.prepare)
                door.prepare(tree, n);
            QApplication::processEvents();

            // Armed while the door runs only: a widget deleted while Qt
            // paints it (a later repaint) is not what the door tests.
            bool armed = true;
            bool fired = false;
            handler.install(*tree, [&armed, &fired](TBaseDataTree* t) {
                if (!armed || fired)
                    return;
                fired = true;
                delete t;
            });
            bool threwGone = false;
            try {
                door.run(tree, n);
            } catch (const ETreeGone&) {
                threwGone = true;
            }
            armed = false;
            QApplication::processEvents();
            EXPECT_EQ(fired, destroyed);
            if (fired) {
                ++firedPerDoor[door.name];
                ++firedPerHandler[handler.name];
                // Qt never sees the error; the application's call hears of it.
                EXPECT_EQ(threwGone, !door.fromQt);
            } else {
                EXPECT_FALSE(threwGone);
            }
            // The tree's own destructor fires handlers too: no second delete.
            fired = true;
            delete alive.data();
        }
    }
    // The table reaches what it means to: every door and every handler
    // destroyed the tree at least once.
    for (const Door& door : doors)
        EXPECT_GT(firedPerDoor[door.name], 0) << door.name;
    for (const Handler& handler : handlers)
        EXPECT_GT(firedPerHandler[handler.name], 0) << handler.name;
}

// A handler that destroys the tree, or fails, while it deletes a branch:
// the nodes already taken out of the branch, and those still under them,
// are freed and told of once each, like every node still in the tree. A
// failure reaches the caller and leaves the tree's links and counts whole.
// Each handler the deletion fires acts the first to the fifth time it
// runs, so a leaf, a branch closing after its children and a later node
// each meet it.
TEST(TreeDestroyedByHandler, NodesBeingDeletedAreFreedAndToldOfOnce)
{
    using Hit = std::function<void(TBaseDataTree*)>;
    using Tell = std::function<void(PDataNode)>;
    struct Handler {
        const char* name;
        std::function<void(TDataStringTree&, Hit, Tell)> install;
    };
    const Handler handlers[] = {
        {"focus moving off the deleted row", [](TDataStringTree& t, Hit hit, Tell) {
             t.OnFocusChanged = [hit](TBaseDataTree* x, PDataNode, TColumnIndex) { hit(x); };
         }},
        {"the focus about to move", [](TDataStringTree& t, Hit hit, Tell) {
             t.OnFocusChanging = [hit](TBaseDataTree* x, PDataNode, PDataNode, TColumnIndex, TColumnIndex,
                                       bool&) { hit(x); };
         }},
        {"the deleted row leaving the selection", [](TDataStringTree& t, Hit hit, Tell) {
             t.OnRemoveFromSelection = [hit](TBaseDataTree* x, PDataNode) { hit(x); };
         }},
        {"a deleted node handed to its free handler", [](TDataStringTree& t, Hit hit, Tell tell) {
             t.OnFreeNode = [hit, tell](TBaseDataTree* x, PDataNode node) {
                 tell(node);
                 hit(x);
             };
         }},
        {"a state change", [](TDataStringTree& t, Hit hit, Tell) {
             t.OnStateChange = [hit](TBaseDataTree* x, TDataTreeStates, TDataTreeStates) { hit(x); };
         }},
        {"a structure change", [](TDataStringTree& t, Hit hit, Tell) {
             t.OnStructureChange = [hit](TBaseDataTree* x, PDataNode, TChangeReason) { hit(x); };
         }},
    };
    struct Operation {
        const char* name;
        std::function<void(TDataStringTree&, const std::vector<PDataNode>&)> run;
    };
    const Operation operations[] = {
        {"DeleteChildren", [](TDataStringTree& t, const std::vector<PDataNode>& n) { t.DeleteChildren(n[0]); }},
        {"DeleteNode", [](TDataStringTree& t, const std::vector<PDataNode>& n) { t.DeleteNode(n[0]); }},
        {"Clear", [](TDataStringTree& t, const std::vector<PDataNode>&) { t.Clear(); }},
        {"DeleteSelected", [](TDataStringTree& t, const std::vector<PDataNode>& n) {
             t.AddToSelection(n[4]);
             t.AddToSelection(n[2]);
             t.DeleteSelectedNodes();
         }},
        {"SetChildCount", [](TDataStringTree& t, const std::vector<PDataNode>& n) { t.SetChildCount(n[0], 1); }},
    };
    // What the handler does when it fires: destroy the tree, or fail. A
    // failure leaves a whole tree behind and reaches the caller.
    enum class Action { Destroy, Throw };
    for (const Operation& operation : operations) {
        for (const Handler& handler : handlers) {
            for (Action action : {Action::Destroy, Action::Throw}) {
                for (int at = 1; at <= 5; ++at) {
                    SCOPED_TRACE(std::string(operation.name) + ", " + handler.name + ", firing " + std::to_string(at) +
                                 (action == Action::Throw ? ", throwing" : ", destroying"));
                    std::map<PDataNode, int> told;
                    auto* tree = new TDataStringTree;
                    tree->TreeOptions().SetAutoOptions({});
                    const std::vector<PDataNode> n = BuildOutline(*tree, "a\n b\n  c\n d\ne\n f\ng");
                    for (PDataNode node : n)
                        tree->InitNode(node);
                    tree->ToggleNode(n[0]);
                    tree->ToggleNode(n[1]);
                    tree->AddToSelection(n[1]);
                    tree->SetFocusedNode(n[1]);
                    const Tell tell = [&told](PDataNode node) { ++told[node]; };
                    tree->OnFreeNode = [tell](TBaseDataTree*, PDataNode node) { tell(node); };
                    // The tree's own destructor fires the handler too: no second delete.
                    int fired = 0;
                    handler.install(*tree, [&fired, at, action](TBaseDataTree* x) {
                        if (++fired != at)
                            return;
                        if (action == Action::Throw)
                            throw std::runtime_error("handler failed");
                        delete x;
                    }, tell);
                    const QPointer<TDataStringTree> alive(tree);
                    std::string thrown;
                    try {
                        operation.run(*tree, n);
                    } catch (const ETreeGone&) {
                    } catch (const std::runtime_error& error) {
                        thrown = error.what();
                    }
                    if (action == Action::Throw && alive) {
                        // Some failures are only logged (most state changes, a free
                        // left to the operation's end); none comes from nowhere.
                        if (fired < at)
                            EXPECT_EQ(thrown, "");
                        EXPECT_EQ(CheckInvariants(*tree), "");
                        // What left the tree was freed once; nothing freed is still in it.
                        const std::vector<PDataNode> left = AllNodes(*tree);
                        for (const auto& [node, count] : told) {
                            EXPECT_EQ(count, 1);
                            EXPECT_EQ(std::find(left.begin(), left.end(), node), left.end());
                        }
                    }
                    // The handler ran fewer times than that: the test ends the
                    // tree, and the handler stands back while it goes.
                    fired = at;
                    delete alive.data();
                    for (size_t i = 0; i < n.size(); ++i)
                        EXPECT_EQ(told[n[i]], 1) << "node " << i;
                    EXPECT_EQ(told.size(), n.size());
                }
            }
        }
    }
}

// Two-tree operations (a paste from another tree, a move across trees) and
// the header's geometry calls run handlers of a tree other than the one the
// code runs in, or hand control to Qt, which swallows the news that a tree
// went. A handler destroying either tree leaves the other one whole, and the
// caller hears ETreeGone only when its own tree went.
TEST(TreeDestroyedByHandler, TwoTreeOperationsLeaveTheFreedTreeAlone)
{
    using Hit = std::function<void(TBaseDataTree*)>;
    struct Handler {
        const char* name;
        std::function<void(TDataStringTree&, Hit)> install;
    };
    const Handler handlers[] = {
        {"SaveNode", [](TDataStringTree& t, Hit hit) {
             t.OnSaveNode = [hit](TBaseDataTree* x, PDataNode, QByteArray&) { hit(x); };
         }},
        {"LoadNode", [](TDataStringTree& t, Hit hit) {
             t.OnLoadNode = [hit](TBaseDataTree* x, PDataNode, const QByteArray&) { hit(x); };
         }},
        {"NewText", [](TDataStringTree& t, Hit hit) {
             t.OnNewText = [hit](TBaseDataTree* x, PDataNode, TColumnIndex, const QString&) { hit(x); };
         }},
        {"Updating", [](TDataStringTree& t, Hit hit) { t.OnUpdating = [hit](TBaseDataTree* x, TDTUpdateState) { hit(x); }; }},
        {"StateChange", [](TDataStringTree& t, Hit hit) {
             t.OnStateChange = [hit](TBaseDataTree* x, TDataTreeStates, TDataTreeStates) { hit(x); };
         }},
        {"StructureChange", [](TDataStringTree& t, Hit hit) {
             t.OnStructureChange = [hit](TBaseDataTree* x, PDataNode, TChangeReason) { hit(x); };
         }},
        {"NodeMoving", [](TDataStringTree& t, Hit hit) {
             t.OnNodeMoving = [hit](TBaseDataTree* x, PDataNode, PDataNode, bool&) { hit(x); };
         }},
        {"NodeMoved", [](TDataStringTree& t, Hit hit) { t.OnNodeMoved = [hit](TBaseDataTree* x, PDataNode) { hit(x); }; }},
        {"NodeCopied", [](TDataStringTree& t, Hit hit) { t.OnNodeCopied = [hit](TBaseDataTree* x, PDataNode) { hit(x); }; }},
        {"BeforeGetCheckState", [](TDataStringTree& t, Hit hit) {
             t.OnBeforeGetCheckState = [hit](TBaseDataTree* x, PDataNode) { hit(x); };
         }},
    };
    // Each door runs on tree `a` (the caller's); `b` is the other tree.
    using Step = std::function<void(TDataStringTree* a, TDataStringTree* b, const std::vector<PDataNode>& na,
                                    const std::vector<PDataNode>& nb)>;
    // The handler is armed for `run` only; `prepare` sets the door up.
    struct Door {
        const char* name;
        bool twoTrees;
        Step prepare;
        Step run;
    };
    const Step nothing = [](TDataStringTree*, TDataStringTree*, const auto&, const auto&) {};
    const Door doors[] = {
        {"paste within a tree", false,
         [](TDataStringTree* a, TDataStringTree*, const auto& na, const auto&) {
             a->AddToSelection(na[0]);
             a->CopyToClipboard();
             a->SetFocusedNode(na[3]);
         },
         [](TDataStringTree* a, TDataStringTree*, const auto&, const auto&) { a->PasteFromClipboard(); }},
        {"paste from another tree", true,
         [](TDataStringTree*, TDataStringTree* b, const auto&, const auto& nb) {
             b->AddToSelection(nb[0]);
             b->CopyToClipboard();
         },
         [](TDataStringTree* a, TDataStringTree*, const auto&, const auto&) { a->PasteFromClipboard(); }},
        {"cut and paste from another tree", true,
         [](TDataStringTree*, TDataStringTree* b, const auto&, const auto& nb) {
             b->AddToSelection(nb[0]);
             b->AddToSelection(nb[3]);
             b->CutToClipboard();
         },
         [](TDataStringTree* a, TDataStringTree*, const auto&, const auto&) { a->PasteFromClipboard(); }},
        {"MoveTo another tree", true, nothing,
         [](TDataStringTree* a, TDataStringTree*, const auto& na, const auto& nb) {
             a->MoveTo(na[0], nb[3], amAddChildLast, false);
         }},
        {"MoveTo another tree, children only", true, nothing,
         [](TDataStringTree* a, TDataStringTree*, const auto& na, const auto& nb) {
             a->MoveTo(na[0], nb[0], amInsertAfter, true);
         }},
        // The moved events of these wait for the end of the batch.
        {"MoveTo within a tree, children only", false, nothing,
         [](TDataStringTree* a, TDataStringTree*, const auto& na, const auto&) { a->MoveTo(na[0], na[4], amInsertAfter, true); }},
        {"cut and paste within a tree", false,
         [](TDataStringTree* a, TDataStringTree*, const auto& na, const auto&) {
             a->AddToSelection(na[1]);
             a->AddToSelection(na[3]);
             a->CutToClipboard();
             a->SetFocusedNode(na[4]);
         },
         [](TDataStringTree* a, TDataStringTree*, const auto&, const auto&) { a->PasteFromClipboard(); }},
    };
    const auto makeTree = [](std::vector<PDataNode>& n) {
        auto* tree = new TDataStringTree;
        tree->resize(300, 200);
        tree->TreeOptions().SetSelectionOptions({toMultiSelect});
        tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        tree->Header().Columns().AddColumn();
        tree->Header().Columns().AddColumn();
        tree->Header().SetOptions(tree->Header().Options() + TDTHeaderOptions{hoVisible});
        n = BuildOutline(*tree, "a\n b\n c\nd\ne");
        tree->OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) { text = "row"; };
        tree->show();
        QApplication::processEvents();
        tree->FullExpand();
        return tree;
    };

    std::map<std::string, int> firedPerDoor;
    for (const Door& door : doors) {
        for (const Handler& handler : handlers) {
            for (const bool victimIsOther : {false, true}) {
                if (victimIsOther && !door.twoTrees)
                    continue;
                for (const bool handlerOnOther : {false, true}) {
                    if (handlerOnOther && !door.twoTrees)
                        continue;
                    SCOPED_TRACE(std::string(door.name) + ", " + handler.name + (handlerOnOther ? " of the other tree" : "")
                                 + (victimIsOther ? ", deletes the other tree" : ", deletes the caller's tree"));
                    std::vector<PDataNode> na, nb;
                    TDataStringTree* a = makeTree(na);
                    TDataStringTree* b = makeTree(nb);
                    QPointer<TDataStringTree> aliveA(a), aliveB(b);
                    TDataStringTree* victim = victimIsOther ? b : a;
                    door.prepare(a, b, na, nb);
                    QApplication::processEvents();
                    bool armed = true;
                    bool fired = false;
                    handler.install(handlerOnOther ? *b : *a, [&](TBaseDataTree*) {
                        if (!armed || fired)
                            return;
                        fired = true;
                        delete victim;
                    });
                    bool threwGone = false;
                    try {
                        door.run(a, b, na, nb);
                    } catch (const ETreeGone&) {
                        threwGone = true;
                    }
                    armed = false;
                    QApplication::processEvents();
                    if (fired)
                        ++firedPerDoor[door.name];
                    EXPECT_EQ(fired, victimIsOther ? aliveB.isNull() : aliveA.isNull());
                    // Only the caller's own tree going reaches the caller.
                    EXPECT_EQ(threwGone, fired && !victimIsOther);
                    for (TDataStringTree* left : {aliveA.data(), aliveB.data()})
                        if (left)
                            EXPECT_EQ(CheckInvariants(*left), "");
                    fired = true;
                    delete aliveA.data();
                    delete aliveB.data();
                }
            }
        }
    }
    QGuiApplication::clipboard()->clear();
    for (const Door& door : doors)
        EXPECT_GT(firedPerDoor[door.name], 0) << door.name;
}

// Qt goes on drawing a widget after its paint event returns, so a handler
// run by one of Qt's paints of the tree (the rows, the header, a hint) must
// not destroy the tree: the program stops with a message naming the fault
// instead of crashing somewhere inside Qt, and deleteLater() is the way.
namespace {

const char* const kDestroyedWhilePainted = "A tree was destroyed by one of its own handlers while it was being "
                                           "painted; a paint handler must use deleteLater\\(\\) to remove the tree\\.";

// A shown heap tree: three rows under a visible owner-drawn header of two
// columns, an owner-drawn hint for every node.
TDataStringTree* NewPaintedTree()
{
    auto* tree = new TDataStringTree;
    tree->resize(300, 200);
    for (int i = 0; i < 2; ++i) {
        TDataTreeColumn& column = tree->Header().Columns().AddColumn();
        column.SetWidth(120);
        column.SetStyle(vsOwnerDraw);
    }
    tree->Header().SetOptions(tree->Header().Options() + TDTHeaderOptions{hoVisible, hoOwnerDraw});
    tree->SetRootNodeCount(3);
    tree->SetHintMode(hmHint);
    tree->OnGetHint = [](TBaseDataTree*, PDataNode, TColumnIndex, TDTTooltipLineBreakStyle&, QString& text) {
        text = "about this folder";
    };
    tree->OnGetHintKind = [](TBaseDataTree*, PDataNode, TColumnIndex, TDTHintKind& kind) { kind = vhkOwnerDraw; };
    tree->OnGetHintSize = [](TBaseDataTree*, PDataNode, TColumnIndex, QRect& r) { r = QRect(0, 0, 80, 16); };
    tree->show();
    QApplication::processEvents();
    // A hint shows only in an active window.
    tree->setFocus();
    return tree;
}

// Each way Qt paints the tree, with the handler it runs there.
struct QtPaint {
    const char* what;
    std::function<void(TDataStringTree*, std::function<void(TBaseDataTree*)>)> arm;
    std::function<void(TDataStringTree*)> paint;
};

std::vector<QtPaint> QtPaints()
{
    using Act = std::function<void(TBaseDataTree*)>;
    return {
        {"the rows' paint",
         [](TDataStringTree* t, Act act) { t->OnBeforePaint = [act](TBaseDataTree* x, QPainter*) { act(x); }; },
         [](TDataStringTree* t) { t->viewport()->repaint(); }},
        {"the header's owner drawing",
         [](TDataStringTree* t, Act act) {
             t->OnHeaderDraw = [t, act](TDTHeader*, QPainter*, TDataTreeColumn*, const QRect&, bool, bool,
                                        TDTDropMarkMode) { act(t); };
         },
         [](TDataStringTree* t) { t->Header().Widget()->repaint(); }},
        {"a picture of the whole tree",
         [](TDataStringTree* t, Act act) {
             t->OnAfterCellPaint = [act](TBaseDataTree* x, QPainter*, PDataNode, TColumnIndex, const QRect&) { act(x); };
         },
         [](TDataStringTree* t) { t->grab(); }},
        {"an owner-drawn hint",
         [](TDataStringTree* t, Act act) {
             t->OnDrawHint = [act](TBaseDataTree* x, QPainter*, PDataNode, const QRect&, TColumnIndex) { act(x); };
         },
         [](TDataStringTree* t) {
             const QRect row = t->GetDisplayRect(t->GetFirst(), 0, true);
             QHelpEvent help(QEvent::ToolTip, row.center(), t->viewport()->mapToGlobal(row.center()));
             QApplication::sendEvent(t->viewport(), &help);
             if (t->HintWindow())
                 t->HintWindow()->grab();
         }},
    };
}

} // namespace

TEST(TreeDestroyedByHandler, DeletingTheTreeFromAQtPaintStopsWithAMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const QtPaint& c : QtPaints()) {
        EXPECT_DEATH(
            {
                TDataStringTree* tree = NewPaintedTree();
                c.arm(tree, [](TBaseDataTree* x) { delete x; });
                c.paint(tree);
            },
            kDestroyedWhilePainted)
            << c.what;
    }
}

// Qt also goes on with the tree after the mouse entered or left it (it
// walks on through the widgets it told) and after the header's margins
// resized the rows, which runs the tree's handlers at once.
TEST(TreeDestroyedByHandler, DeletingTheTreeWhileQtDeliversAnEventStopsWithAMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const kDestroyedWhileDelivered = "A tree was destroyed by one of its own handlers while Qt was still "
                                                 "delivering an event to it; the handler must use deleteLater\\(\\) "
                                                 "to remove the tree\\.";
    struct Case {
        const char* what;
        std::function<void(TDataStringTree*)> run;
    };
    const auto deleteWhileSizing = [](TBaseDataTree* x, TDataTreeStates enter, TDataTreeStates) {
        if (enter.contains(tsSizing))
            delete x;
    };
    const Case cases[] = {
        {"the mouse entering", [](TDataStringTree* t) {
             t->OnMouseEnter = [](TBaseDataTree* x) { delete x; };
             QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), t->mapToGlobal(QPointF(5, 5)));
             QApplication::sendEvent(t, &enter);
         }},
        {"the mouse leaving", [](TDataStringTree* t) {
             t->OnMouseLeave = [](TBaseDataTree* x) { delete x; };
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(t, &leave);
         }},
        {"the header shown, as the rows are resized", [](TDataStringTree* t) {
             t->Header().SetOptions(t->Header().Options() - TDTHeaderOptions{hoVisible});
             t->OnStateChange = [](TBaseDataTree* x, TDataTreeStates enter, TDataTreeStates) {
                 if (enter.contains(tsSizing))
                     delete x;
             };
             t->Header().SetOptions(t->Header().Options() + TDTHeaderOptions{hoVisible});
         }},
        {"the scroll bar made always visible, as the rows are resized", [deleteWhileSizing](TDataStringTree* t) {
             t->OnStateChange = deleteWhileSizing;
             t->ScrollBarOptions().SetAlwaysVisible(true);
         }},
        {"the frame taken away, as the rows are resized", [deleteWhileSizing](TDataStringTree* t) {
             t->OnStateChange = deleteWhileSizing;
             t->SetBorderStyle(TBaseDataTree::bsNoBorder);
         }},
        {"rows added until the scroll bar shows, as the rows are resized", [deleteWhileSizing](TDataStringTree* t) {
             t->OnStateChange = deleteWhileSizing;
             t->SetRootNodeCount(200);
             QApplication::processEvents();
         }},
        {"rows added until the scroll bar shows, as the auto-size column follows", [](TDataStringTree* t) {
             t->Header().Columns().AddColumn();
             t->Header().SetAutoSizeIndex(0);
             t->Header().SetOptions(t->Header().Options() + TDTHeaderOptions{hoAutoResize, hoVisible});
             QApplication::processEvents();
             t->OnColumnResize = [t](TDTHeader*, TColumnIndex) { delete t; };
             t->SetRootNodeCount(200);
             QApplication::processEvents();
         }},
    };
    for (const Case& c : cases)
        EXPECT_DEATH(c.run(NewPaintedTree()), kDestroyedWhileDelivered) << c.what;
}

TEST(TreeDestroyedByHandler, APaintHandlerRemovesTheTreeWithDeleteLater)
{
    for (const QtPaint& c : QtPaints()) {
        QPointer<TDataStringTree> tree = NewPaintedTree();
        int asked = 0;
        c.arm(tree, [&asked](TBaseDataTree* x) {
            ++asked;
            x->deleteLater();
        });
        c.paint(tree);
        EXPECT_GT(asked, 0) << c.what;
        EXPECT_TRUE(QTest::qWaitFor([&] { return tree.isNull(); })) << c.what;
    }
}

// A handler that takes the tree into another of its whole-tree operations
// while one runs: a save, a load, a copy or a paste whose handler clears the
// tree, deletes the node, saves or loads again, or puts the tree (or a text)
// on the clipboard. Whatever the outer operation then does, it reads no
// node the inner one freed and leaves a tree whose links hold.
//   a0
//    b1
//     c2
//    d3
//   e4
//    f5
//   g6
TEST(TreeReentry, AHandlerStartingAnotherWholeTreeOperationLeavesTheTreeWhole)
{
    enum class Event { Save, Load, Free, Text, Init, Compare };
    enum class Act { Clear, DeleteNode, Save, Load, Copy, Cut, ClipboardText, Sort };
    const char* const eventNames[] = {"OnSaveNode", "OnLoadNode", "OnFreeNode", "OnGetText", "OnInitNode",
                                      "OnCompareNodes"};
    const char* const actNames[] = {"clears", "deletes the node", "saves", "loads", "copies", "cuts",
                                    "sets the clipboard's text", "sorts"};
    const QString outline = "a\n b\n  c\n d\ne\n f\ng";
    QByteArray saved;
    {
        NamedTree t;
        t.build(outline);
        t.tree.SaveToStream(saved);
    }
    using Door = std::function<void(NamedTree&, std::vector<PDataNode>&)>;
    // A handler run while the data is made may put other data on the
    // clipboard, which frees this one: it is read only while it is there.
    const auto readClipboard = [] {
        const QPointer<const QMimeData> data = QApplication::clipboard()->mimeData();
        if (data)
            for (const QString& format : data->formats())
                if (data)
                    (void)data->data(format);
    };
    const std::pair<const char*, Door> doors[] = {
        {"saving", [](NamedTree& t, auto&) {
             QByteArray out;
             t.tree.SaveToStream(out);
         }},
        {"loading", [&saved](NamedTree& t, auto&) { t.tree.LoadFromStream(saved); }},
        {"copying and reading the clipboard", [&](NamedTree& t, auto& n) {
             t.tree.AddToSelection(n[0]);
             t.tree.AddToSelection(n[4]);
             t.tree.CopyToClipboard();
             readClipboard();
         }},
        {"cutting and pasting", [](NamedTree& t, auto& n) {
             t.tree.AddToSelection(n[1]);
             t.tree.CutToClipboard();
             t.tree.SetFocusedNode(n[4]);
             t.tree.PasteFromClipboard();
         }},
        {"clearing", [](NamedTree& t, auto&) { t.tree.Clear(); }},
        {"deleting a branch", [](NamedTree& t, auto& n) { t.tree.DeleteNode(n[0]); }},
        {"exporting", [](NamedTree& t, auto&) {
             (void)ExportToText(&t.tree, txAll, "\t");
             (void)ExportToHtml(&t.tree, txAll);
             (void)ExportToRtf(&t.tree, txAll);
         }},
        {"sorting", [](NamedTree& t, auto&) { t.tree.SortTree(NoColumn, sdDescending); }},
    };
    int cases = 0;
    for (const auto& [doorName, door] : doors)
        for (int e = 0; e <= int(Event::Compare); ++e)
            for (int a = 0; a <= int(Act::Sort); ++a)
                for (int at : {0, 2}) {
                    const std::string where = std::string(doorName) + ", " + eventNames[e] + " " + actNames[a] +
                                              " at its call " + std::to_string(at);
                    SCOPED_TRACE(where);
                    // Declared before the tree, whose destructor runs the handlers.
                    int seen = 0;
                    bool acting = false;
                    bool fired = false;
                    const std::function<void(TBaseDataTree*, PDataNode)> hit = [&](TBaseDataTree* x, PDataNode node) {
                        if (acting || seen++ != at)
                            return;
                        acting = true;
                        fired = true;
                        switch (Act(a)) {
                        case Act::Clear: x->Clear(); break;
                        case Act::DeleteNode:
                            if (node && node != x->RootNode())
                                x->DeleteNode(node);
                            break;
                        case Act::Save: {
                            QByteArray out;
                            x->SaveToStream(out);
                            break;
                        }
                        case Act::Load: x->LoadFromStream(saved); break;
                        case Act::Copy:
                            if (node && node != x->RootNode())
                                x->AddToSelection(node);
                            x->CopyToClipboard();
                            break;
                        case Act::Cut:
                            if (node && node != x->RootNode())
                                x->AddToSelection(node);
                            x->CutToClipboard();
                            break;
                        case Act::ClipboardText: QGuiApplication::clipboard()->setText("x"); break;
                        case Act::Sort: x->SortTree(NoColumn, sdAscending); break;
                        }
                        acting = false;
                    };
                    NamedTree t;
                    std::vector<PDataNode> n = t.build(outline);
                    QGuiApplication::clipboard()->clear();
                    // The tree is done with when the case ends: its handlers act no more.
                    struct Done {
                        bool& acting;
                        ~Done() { acting = true; }
                    } done{acting};
                    switch (Event(e)) {
                    case Event::Save:
                        t.tree.OnSaveNode = [&](TBaseDataTree* x, PDataNode node, QByteArray&) { hit(x, node); };
                        break;
                    case Event::Load:
                        t.tree.OnLoadNode = [&](TBaseDataTree* x, PDataNode node, const QByteArray&) { hit(x, node); };
                        break;
                    case Event::Free:
                        t.tree.OnFreeNode = [&, names = t.tree.OnFreeNode](TBaseDataTree* x, PDataNode node) {
                            names(x, node);
                            hit(x, node);
                        };
                        break;
                    case Event::Text:
                        t.tree.OnGetText = [&, names = t.tree.OnGetText](TBaseDataTree* x, PDataNode node,
                                                                         TColumnIndex c, TDSTTextType type, QString& s) {
                            names(x, node, c, type, s);
                            hit(x, node);
                        };
                        break;
                    case Event::Init:
                        t.tree.OnInitNode = [&](TBaseDataTree* x, PDataNode, PDataNode node, TDTInitNodeStates&) {
                            hit(x, node);
                        };
                        break;
                    case Event::Compare:
                        t.tree.OnCompareNodes = [&](TBaseDataTree* x, PDataNode a1, PDataNode, TColumnIndex,
                                                    int& result) {
                            result = 1;
                            hit(x, a1);
                        };
                        break;
                    }
                    std::string thrown;
                    try {
                        door(t, n);
                    } catch (const std::exception& ex) {
                        thrown = ex.what();
                    }
                    if (!fired)
                        continue;
                    ++cases;
                    QCoreApplication::sendPostedEvents();
                    QApplication::processEvents();
                    readClipboard();
                    EXPECT_EQ(thrown, "");
                    EXPECT_EQ(CheckInvariants(t.tree), "");
                    // The outer operation's handlers are done with; what the
                    // tree frees as it goes tells the name list only.
                    t.tree.OnSaveNode = nullptr;
                    t.tree.OnLoadNode = nullptr;
                    t.tree.OnInitNode = nullptr;
                    t.tree.OnCompareNodes = nullptr;
                    if (::testing::Test::HasFailure())
                        return;
                }
    EXPECT_GT(cases, 0);
}

// Selecting a node fires its change at once; a change handler that deletes
// that node leaves neither a selected nor a focused freed node behind, in
// single selection (which clears the old one first) and in multi selection.
TEST(TreeSelection, AChangeHandlerMayFreeTheNodeBeingSelected)
{
    for (bool multi : {false, true}) {
        TBaseDataTree tree;
        auto n = BuildOutline(tree, "a\nb\nc");
        tree.TreeOptions().SetSelectionOptions(multi ? TDTSelectionOptions{toMultiSelect} : TDTSelectionOptions{});
        tree.SetSelected(n[0], true);
        tree.OnChange = [&](TBaseDataTree* t, PDataNode node) {
            if (node == n[2])
                t->DeleteNode(node);
        };
        tree.SetSelected(n[2], true);
        EXPECT_EQ(CheckInvariants(tree), "") << multi;
        EXPECT_EQ(tree.RootNode()->ChildCount, 2u) << multi;
        EXPECT_EQ(tree.SelectedCount(), multi ? 1u : 0u) << multi;
        EXPECT_NE(tree.FocusedNode(), n[2]) << multi;
    }
}

TEST(TreeWholeSelection, HandlersMayFreeNodesWhileAllAreSelectedInvertedOrCleared)
{
    // Select all and invert gather the nodes first and then add them one by
    // one; clearing removes them one by one. A handler of the first add or
    // removal drops another node of that list, its parent or everything.
    enum Act { NextSibling, LastNode, Parent, Everything, Itself };
    enum Op { SelectAll, Invert, ClearAll };
    for (Op op : {SelectAll, Invert, ClearAll})
        for (Act act : {NextSibling, LastNode, Parent, Everything, Itself}) {
            SCOPED_TRACE(testing::Message() << "operation " << op << ", handler " << act);
            TBaseDataTree tree;
            tree.TreeOptions().SetSelectionOptions({toMultiSelect});
            auto n = BuildOutline(tree, "a\n b\n c\nd\n e\nf");
            tree.FullExpand();
            bool done = false;
            auto hit = [&](TBaseDataTree* t, PDataNode node) {
                if (std::exchange(done, true))
                    return;
                switch (act) {
                case NextSibling: if (node->NextSibling) t->DeleteNode(node->NextSibling); break;
                case LastNode: t->DeleteNode(n[5]); break;
                case Parent: t->DeleteNode(node->Parent != t->RootNode() ? node->Parent : n[3]); break;
                case Everything: t->Clear(); break;
                case Itself: t->DeleteNode(node); break;
                }
            };
            if (op == SelectAll) {
                tree.OnAddToSelection = hit;
                tree.SelectAll(false);
            } else if (op == Invert) {
                tree.SetSelected(n[0], true);
                tree.SetSelected(n[3], true);
                tree.OnAddToSelection = hit;
                tree.InvertSelection(true);
            } else {
                tree.SelectAll(false);
                tree.OnRemoveFromSelection = hit;
                tree.ClearSelection();
            }
            EXPECT_TRUE(done);
            EXPECT_EQ(CheckInvariants(tree), "");
            tree.OnAddToSelection = nullptr;
            tree.OnRemoveFromSelection = nullptr;
            tree.SelectAll(false);
            EXPECT_EQ(tree.GetSortedSelection(false).size(), tree.SelectedCount());
        }
}

TEST(TreeDeletion, AChildAddedBackIntoARestoredSelectionMayBeDeletedAsItIsShown)
{
    // The new child's text is remembered as selected: it is selected and its
    // parent expanded to show it, and the expand handler deletes it. The
    // caller must not get the deleted node back.
    InputFixture f("alpha\nbeta");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toRestoreSelection});
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        text = f.names.value(node, QStringLiteral("beta"));
    };
    f.tree.AddToSelection(f.n[1]);
    ASSERT_EQ(f.tree.PreviouslySelected(), QStringList{"beta"});
    f.tree.OnExpanded = [](TBaseDataTree* t, PDataNode node) {
        if (node->FirstChild)
            t->DeleteNode(node->FirstChild);
    };
    PDataNode added = f.tree.AddChild(f.n[0]);
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(f.n[0]->ChildCount, 0u);
    f.tree.OnExpanded = nullptr;
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

TEST(TreeDeletion, ScalingSurvivesAHandlerThatDeletesTheRowBeingScaled)
{
    // Each row's new height moves the open editor, which asks for the edited
    // row's text; the handler deletes that row's parent, the row being scaled.
    InputFixture f("a\n b\nc");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    f.tree.TreeOptions().SetAutoOptions({toAutoChangeScale});
    f.tree.ToggleNode(f.n[0]);
    f.tree.setFocus();
    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    const PDataNode parent = f.n[0];
    bool deleted = false;
    auto names = f.tree.OnGetText;
    f.tree.OnGetText = [&, names](TBaseDataTree* t, PDataNode node, TColumnIndex c, TDSTTextType k, QString& s) {
        names(t, node, c, k, s);
        if (!deleted && node == f.n[1]) {
            deleted = true;
            t->DeleteNode(parent);
        }
    };
    f.tree.ChangeScale(144, 96, false);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(f.tree.RootNode()->FirstChild, f.n[2]);
    EXPECT_EQ(f.n[2]->NodeHeight, 27u);
    f.tree.OnGetText = names;
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

TEST(TreeDeletion, ARepeatedSearchLetterSurvivesAHandlerThatDeletesTheStartRow)
{
    // The second "a" first asks whether the row the first one found starts
    // with "aa"; the handler deletes that row, where the search starts.
    InputFixture f("a1\n a2\n a3\nb\na4");
    f.tree.ToggleNode(f.n[0]);
    f.tree.SetIncrementalSearch(isAll);
    f.tree.SetFocusedNode(f.n[3]);
    f.tree.setFocus();
    bool deleted = false;
    f.tree.OnIncrementalSearch = [&](TBaseDataTree* t, PDataNode node, const QString& text, int& result) {
        if (!deleted && text == "aa" && node == f.n[4]) {
            deleted = true;
            t->DeleteNode(node);
        }
        result = f.names.value(node).startsWith(text) ? 0 : 1;
    };
    const auto type = [&](const QString& s) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, s);
        QApplication::sendEvent(&f.tree, &press);
    };
    type("a");
    ASSERT_EQ(f.tree.FocusedNode(), f.n[4]);
    type("a");
    EXPECT_TRUE(deleted);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]) << "on past the deleted row, wrapping to the top";
    f.tree.OnIncrementalSearch = nullptr;
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

TEST(TreeRubberBand, AHandlerMayFreeNodesTheBandCovers)
{
    // The band is pulled down over every row, then back up to the first: the
    // handler of a row the band leaves (or of the change at the end) deletes
    // that row, the row after it, or clears the tree, while the walk goes on.
    enum Event { Removed, Changed };
    enum Victim { Self, Next, All };
    struct Case {
        const char* name;
        Event event;
        Victim victim;
        bool ctrl;
    };
    const Case cases[] = {
        {"the row left, deleted by its removal", Removed, Self, false},
        {"the row after, deleted by a removal", Removed, Next, false},
        {"the tree cleared by a removal", Removed, All, false},
        {"the row toggled back, deleted by its removal", Removed, Self, true},
        {"the row after, deleted by a toggle", Removed, Next, true},
        {"the row after, deleted by the change", Changed, Next, false},
        {"the tree cleared by the change", Changed, All, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f("a\nb\nc\nd\ne\nf");
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toFullRowSelect});
        const int h = f.tree.GetDisplayRect(f.n[0], NoColumn, false).height();
        const Qt::KeyboardModifiers mods = c.ctrl ? Qt::ControlModifier : Qt::NoModifier;
        const QPoint start(250, h / 2);
        f.press(start, mods);
        f.moveTo(QPoint(240, 6 * h - 2), Qt::LeftButton, mods);
        ASSERT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting));
        bool fired = false;
        const auto strike = [&](TBaseDataTree* t, PDataNode node) {
            if (fired || !node || node == f.n[0])
                return;
            fired = true;
            if (c.victim == All)
                t->Clear();
            else if (c.victim == Self)
                t->DeleteNode(node);
            else if (PDataNode next = t->GetNextSibling(node))
                t->DeleteNode(next);
        };
        if (c.event == Removed)
            f.tree.OnRemoveFromSelection = strike;
        else
            f.tree.OnChange = [&](TBaseDataTree* t, PDataNode) { strike(t, f.n[2]); };
        f.moveTo(QPoint(240, h / 2 + 4), Qt::LeftButton, mods);
        f.moveTo(QPoint(240, 3 * h), Qt::LeftButton, mods);
        f.release(QPoint(240, 3 * h), mods);
        QApplication::processEvents();
        EXPECT_TRUE(fired);
        EXPECT_EQ(CheckInvariants(f.tree), "");
        f.tree.OnRemoveFromSelection = nullptr;
        f.tree.OnChange = nullptr;
    }
}

// A row of the tables below: which handler strikes (0 or 1, named by each
// test) and the node it deletes, -1 for clearing the tree. The strike comes
// once, so the handlers it sets off do not strike again.
struct FreeingCase {
    const char* name;
    int event;
    int deleted;
};

struct OneStrike {
    bool fired = false;
    void operator()(TBaseDataTree* t, const FreeingCase& c, const std::vector<PDataNode>& n)
    {
        if (fired)
            return;
        fired = true;
        if (c.deleted < 0)
            t->Clear();
        else
            t->DeleteNode(n[size_t(c.deleted)]);
    }
};

TEST(TreeSelection, SelectingFromCodeSurvivesAClearThatFreesTheNode)
{
    // One node at a time: selecting b first clears a, and a handler of that
    // clearing deletes b itself, its parent, or everything.
    enum Event { Removed, Changed };
    const FreeingCase cases[] = {
        {"the removal of a deletes b", Removed, 2},
        {"the removal of a deletes b's parent", Removed, 1},
        {"the removal of a clears the tree", Removed, -1},
        {"the change for the clearing deletes b", Changed, 2},
        {"the change for the clearing clears the tree", Changed, -1},
    };
    for (const FreeingCase& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f("a\np\n b");
        f.tree.FullExpand();
        f.tree.SetSelected(f.n[0], true);
        OneStrike once;
        const auto strike = [&](TBaseDataTree* t) { once(t, c, f.n); };
        if (c.event == Removed)
            f.tree.OnRemoveFromSelection = [&](TBaseDataTree* t, PDataNode) { strike(t); };
        else
            f.tree.OnChange = [&](TBaseDataTree* t, PDataNode) { strike(t); };
        f.tree.SetSelected(f.n[2], true);
        QApplication::processEvents();
        EXPECT_TRUE(once.fired);
        EXPECT_EQ(f.tree.SelectedCount(), 0u);
        EXPECT_EQ(f.tree.FocusedNode(), nullptr);
        EXPECT_EQ(CheckInvariants(f.tree), "");
        f.tree.OnRemoveFromSelection = nullptr;
        f.tree.OnChange = nullptr;
    }
}

TEST(TreeDragDrop, ADropHandlerMayFreeTheTargetRowOrEverything)
{
    // A drop onto row b of an expandable branch: the move or drop handler
    // deletes b, its parent, or every row, and the drop goes on to its end.
    enum Event { Over, Drop };
    const FreeingCase cases[] = {
        {"the move deletes the target", Over, 1},
        {"the move deletes the target's parent", Over, 0},
        {"the move clears the tree", Over, -1},
        {"the drop deletes the target", Drop, 1},
        {"the drop clears the tree", Drop, -1},
    };
    for (const FreeingCase& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f("p\n b\n  x\nq");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
        f.tree.TreeOptions().SetAutoOptions({toAutoDropExpand});
        f.tree.SetAutoExpandDelay(0);
        f.tree.ToggleNode(f.n[0]);
        QApplication::processEvents();
        bool armed = false;
        OneStrike once;
        const auto strike = [&](TBaseDataTree* t) {
            if (armed)
                once(t, c, f.n);
        };
        f.tree.OnDragOver = [&](TBaseDataTree* t, QObject*, TDTShiftState, TDTDragState state, QPoint, TDropMode,
                                Qt::DropAction&, bool& accept) {
            accept = true;
            if (c.event == Over && state == dsDragMove)
                strike(t);
        };
        f.tree.OnDragDrop = [&](TBaseDataTree* t, QObject*, const QMimeData*, const QStringList&, TDTShiftState,
                                QPoint, Qt::DropAction&, TDropMode) {
            if (c.event == Drop)
                strike(t);
        };
        QMimeData data;
        data.setText(QStringLiteral("x"));
        const QRect r = f.tree.GetDisplayRect(f.n[1], NoColumn, false);
        const QPoint at(f.tree.GetOffset(ofsText, f.n[1]) + 2, r.center().y());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(f.tree.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(f.tree.viewport(), &move);
        armed = true;
        QApplication::processEvents();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(f.tree.viewport(), &drop);
        QApplication::processEvents();
        EXPECT_TRUE(once.fired);
        EXPECT_EQ(f.tree.DropTargetNode(), nullptr);
        EXPECT_EQ(CheckInvariants(f.tree), "");
    }
}

TEST(TreeDeletion, AHeightSetOnARowThatAStopHandlerDeletes)
{
    // Setting a height first stops the position cache's walk; the state
    // handler told of the stop deletes the very row. The height goes with
    // the row instead of into the totals of the rows that are left. The
    // walk is stopped while queued, or after it ended but before the tree
    // heard so.
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "walk queued" : "walk over, not yet heard of");
        int freed = 0;
        TBaseDataTree tree;
        tree.resize(300, 200);
        tree.TreeOptions().SetAutoOptions({});
        tree.show();
        QApplication::processEvents();
        tree.SetRootNodeCount(3000);
        QCoreApplication::sendPostedEvents();
        const PDataNode victim = tree.RootNode()->FirstChild->NextSibling;
        tree.InitNode(victim);
        if (queued) {
            TWorkerThread::SetHeld(true);
            tree.InvalidateCache();
            tree.ValidateCache();
            ASSERT_TRUE(tree.CacheValidationQueued());
        } else {
            tree.DoStateChange({tsValidating});
        }
        tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) { freed += node == victim; };
        bool deleted = false;
        tree.OnStateChange = [&](TBaseDataTree* t, TDataTreeStates enter, TDataTreeStates leave) {
            if (!deleted && (enter.contains(tsStopValidation) || leave.contains(tsValidating))) {
                deleted = true;
                t->DeleteNode(victim);
            }
        };
        tree.SetNodeHeight(victim, 400);
        TWorkerThread::SetHeld(false);
        tree.OnStateChange = nullptr;
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(deleted);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(CheckInvariants(tree), "");
        tree.OnFreeNode = nullptr;
    }
}
