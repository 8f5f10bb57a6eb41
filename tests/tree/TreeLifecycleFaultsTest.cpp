// Handlers that throw while the tree, its editor or its clipboard object
// goes away, or in the middle of a structural step: the program lives on,
// no node is lost and the tree's counts stay true.
#include "TreeTestSupport.h"

#include "tree/DTDataObject.h"
#include "tree/DTDragManager.h"
#include "tree/DTHeader.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreesAccessible.h"
#include "tree/DataTreesEdit.h"
#include "tree/DataTreesHint.h"

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <new>

#include <functional>
#include <stdexcept>
#include <string>

using treetest::CheckInvariants;
using treetest::InputFixture;

namespace {

void throwAlways(TBaseDataTree*, TDataTreeStates, TDataTreeStates)
{
    throw std::runtime_error("state handler failed");
}

} // namespace

// Destructors cannot hand an error on: before these were guarded, each case
// ended the test process in std::terminate.
TEST(TreeLifecycleFaults, ThrowingHandlersDoNotAbortDestruction)
{
    // The clipboard drops the tree's object (another program copied) while a
    // copy is pending: the copy still ends.
    {
        InputFixture f("a\nb");
        f.tree.SetSelected(f.n[0], true);
        ASSERT_TRUE(f.tree.CopyToClipboard());
        ASSERT_TRUE(f.n[0]->States.contains(vsCutOrCopy));
        f.tree.OnStateChange = throwAlways;
        QGuiApplication::clipboard()->clear();
        EXPECT_FALSE(f.tree.TreeStates().containsAny({tsCopyPending, tsCutPending}));
        EXPECT_FALSE(f.n[0]->States.contains(vsCutOrCopy));
    }
    // A text tree deleted while editing, every state change refused; the
    // handler that frees the caller's data still hears of every node, also
    // when it throws something that is no std::exception.
    {
        auto* tree = new TDataStringTree;
        tree->resize(200, 200);
        tree->show();
        tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        tree->SetRootNodeCount(3);
        tree->SetChildCount(tree->GetFirst(), 2);
        tree->ToggleNode(tree->GetFirst());
        int nodes = 0;
        for (PDataNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            ++nodes;
        ASSERT_TRUE(tree->EditNode(tree->GetFirst(), NoColumn));
        int freed = 0;
        tree->OnFreeNode = [&freed](TBaseDataTree*, PDataNode) {
            ++freed;
            throw 7;
        };
        tree->OnStateChange = throwAlways;
        delete tree;
        EXPECT_EQ(freed, nodes);
    }
}

TEST(TreeLifecycleFaults, EditorDeletedWhileEditingSurvivesAThrowingTextHandler)
{
    for (bool multiline : {false, true}) {
        SCOPED_TRACE(multiline ? "multi-line editor" : "one-line editor");
        InputFixture f("a\nb");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        f.tree.SetStringOptions({toAutoAcceptEditChange});
        if (multiline)
            f.n[0]->States += vsMultiline;
        ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
        auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
        ASSERT_NE(link, nullptr);
        QWidget* editor = link->Editor();
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            edit->insert("typed");
            ASSERT_TRUE(edit->isModified());
        } else {
            auto* memo = qobject_cast<QPlainTextEdit*>(editor);
            ASSERT_NE(memo, nullptr);
            memo->insertPlainText("typed");
            ASSERT_TRUE(memo->document()->isModified());
        }
        int calls = 0;
        f.tree.OnNewText = [&calls](TBaseDataTree*, PDataNode, TColumnIndex, const QString&) {
            ++calls;
            throw std::runtime_error("text refused");
        };
        delete editor;
        EXPECT_EQ(calls, 1);
    }
}

// A comparison handler that fails part-way through a merge: every child is
// still linked, in the order it had, and the totals still agree.
TEST(TreeLifecycleFaults, ThrowingComparatorLeavesTheSiblingsWhole)
{
    const QString outline = "e\nc\n c2\n c1\nf\na\nd\nb";
    // failingCall 0: the comparison of c's two children fails, after the
    // whole tree sorted the top level.
    struct Case {
        const char* what;
        bool wholeTree;
        int failingCall;
        const char* after;
    };
    const char* unsorted = "e;c; c2; c1;f;a;d;b;";
    for (const Case c : {Case{"first comparison", false, 1, unsorted}, Case{"mid merge", false, 4, unsorted},
                         Case{"last merge", false, 8, unsorted},
                         Case{"children of a node", true, 0, "a;b;c; c2; c1;d;e;f;"}}) {
        treetest::NamedTree f;
        const auto nodes = f.build(outline);
        f.tree.ToggleNode(nodes[1]);
        ASSERT_EQ(f.dump(), unsorted);
        int calls = 0;
        f.tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
            ++calls;
            if (calls == c.failingCall || (c.failingCall == 0 && a->Parent == nodes[1] && b->Parent == nodes[1]))
                throw std::runtime_error("compare failed");
            result = f.names.value(a).compare(f.names.value(b));
        };
        if (c.wholeTree)
            EXPECT_THROW(f.tree.SortTree(NoColumn, sdAscending, false), std::runtime_error) << c.what;
        else
            EXPECT_THROW(f.tree.Sort(nullptr, NoColumn, sdAscending, false), std::runtime_error) << c.what;
        EXPECT_GE(calls, c.failingCall) << c.what;
        std::vector<PDataNode> forward;
        for (PDataNode n = f.tree.GetFirst(); n; n = f.tree.GetNext(n))
            forward.push_back(n);
        EXPECT_EQ(forward.size(), nodes.size()) << c.what;
        EXPECT_EQ(CheckInvariants(f.tree), "") << c.what;
        EXPECT_EQ(f.dump(), c.after) << c.what;
        // The tree still sorts once the handler behaves.
        f.tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
            result = f.names.value(a).compare(f.names.value(b));
        };
        f.tree.Sort(nullptr, NoColumn, sdAscending, false);
        EXPECT_EQ(f.dump(), "a;b;c; c2; c1;d;e;f;") << c.what;
    }
}

// Resetting a node is a structural change, which a read-only tree refuses:
// the node keeps its children, its expanded state and the tree its counts.
TEST(TreeLifecycleFaults, ResetNodeOnAReadOnlyTreeChangesNothing)
{
    treetest::NamedTree f;
    f.tree.resize(200, 300);
    f.tree.show();
    const auto nodes = f.build("a\n a1\n a2\n a3\nb");
    f.tree.ToggleNode(nodes[0]);
    const int rangeBefore = f.tree.RangeY();
    const uint32_t visibleBefore = f.tree.VisibleCount();
    int resets = 0;
    f.tree.OnResetNode = [&resets](TBaseDataTree*, PDataNode) { ++resets; };
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    f.tree.ResetNode(nodes[0]);
    EXPECT_EQ(resets, 0);
    for (TDataNodeState state : {vsExpanded, vsHasChildren, vsInitialized})
        EXPECT_TRUE(nodes[0]->States.contains(state)) << int(state);
    EXPECT_EQ(nodes[0]->ChildCount, 3u);
    EXPECT_EQ(f.tree.RangeY(), rangeBefore);
    EXPECT_EQ(f.tree.VisibleCount(), visibleBefore);
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

// Drag handlers run from Qt's event dispatch: what they throw stays in the
// tree, the drop is refused and the target row is let go.
TEST(TreeLifecycleFaults, ThrowingDragHandlersRefuseTheDropInsteadOfEscaping)
{
    enum Failing { Over, Drop };
    for (Failing failing : {Over, Drop}) {
        InputFixture f("a\nb");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
        bool overFails = failing == Over;
        int drops = 0;
        f.tree.OnDragOver = [&overFails](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint,
                                         TDropMode, Qt::DropAction&, bool& accept) {
            if (overFails)
                throw std::runtime_error("drag over failed");
            accept = true;
        };
        f.tree.OnDragDrop = [&drops](TBaseDataTree*, QObject*, const QMimeData*, const QStringList&,
                                     TDTShiftState, QPoint, Qt::DropAction&, TDropMode) {
            ++drops;
            throw 3;  // not a std::exception
        };
        QMimeData data;
        data.setText("x");
        const QPoint p = f.pointOf(f.n[1], ofsText);
        const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(p, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        EXPECT_NO_THROW(QApplication::sendEvent(f.tree.viewport(), &enter)) << failing;
        QDragMoveEvent move(p, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        EXPECT_NO_THROW(QApplication::sendEvent(f.tree.viewport(), &move)) << failing;
        if (failing == Over)
            EXPECT_FALSE(move.isAccepted());
        else
            EXPECT_EQ(f.tree.DropTargetNode(), f.n[1]);
        QDropEvent drop(p, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        EXPECT_NO_THROW(QApplication::sendEvent(f.tree.viewport(), &drop)) << failing;
        EXPECT_FALSE(drop.isAccepted()) << failing;
        EXPECT_EQ(drops, failing == Drop ? 1 : 0);
        EXPECT_EQ(f.tree.DropTargetNode(), nullptr) << failing;
        // The drag goes on: a later drag over the tree is served as usual.
        overFails = false;
        QDragEnterEvent again(p, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.tree.viewport(), &again);
        QDragMoveEvent moveAgain(p, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.tree.viewport(), &moveAgain);
        EXPECT_TRUE(moveAgain.isAccepted()) << failing;
        EXPECT_EQ(f.tree.TotalCount(), 3u);
    }
}

// The node to select next under toAlwaysSelectNode moves on to a neighbour
// when it is freed itself, instead of falling back to the first top node.
TEST(TreeLifecycleFaults, FreeingTheNextNodeToSelectMovesItOn)
{
    treetest::NamedTree f;
    f.tree.TreeOptions().SetSelectionOptions({toAlwaysSelectNode});
    const auto n = f.build("x\np\n a\n b\n c\nq");
    f.tree.ToggleNode(n[1]);
    f.select({n[2]});
    f.tree.BeginUpdate();
    f.tree.DeleteNode(n[2]);
    f.tree.DeleteNode(n[3]);
    f.tree.EndUpdate();
    EXPECT_EQ(f.tree.GetFirstSelected(), n[4]);
    // The last child of p goes: its parent is next.
    f.tree.DeleteNode(n[4]);
    EXPECT_EQ(f.tree.GetFirstSelected(), n[1]);
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

// Assistive tools hear of a node that opens or closes, as they do of a check.
TEST(TreeLifecycleFaults, ExpandingAndCollapsingAreToldToAssistiveTools)
{
    InputFixture f("a\n a1\nb");
    std::vector<std::pair<int, QAccessible::State>> changes;
    SetDataTreeAccessibleListener([&changes](QAccessibleEvent* e) {
        if (e->type() == QAccessible::StateChanged)
            changes.emplace_back(e->child(), static_cast<QAccessibleStateChangeEvent*>(e)->changedStates());
    });
    f.tree.ToggleNode(f.n[0]);
    f.tree.ToggleNode(f.n[0]);
    SetDataTreeAccessibleListener(nullptr);
    ASSERT_EQ(changes.size(), 2u);
    for (const auto& [row, state] : changes) {
        EXPECT_EQ(row, 0);
        EXPECT_TRUE(state.expanded && state.collapsed);
        EXPECT_FALSE(state.checked);
    }
}

// Columns added while the tree loads get their places when loading ends.
TEST(TreeLifecycleFaults, ColumnsAddedWhileLoadingArePlacedWhenItEnds)
{
    TDataStringTree tree;
    tree.resize(400, 200);
    tree.BeginLoading();
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().AddColumn().SetWidth(50 + 10 * i);
    tree.EndLoading();
    TDataTreeColumns& columns = tree.Header().Columns();
    EXPECT_EQ(columns[0].GetLeft(), 0);
    EXPECT_EQ(columns[1].GetLeft(), 50);
    EXPECT_EQ(columns[2].GetLeft(), 110);
    // Later changes are placed at once again.
    columns.AddColumn().SetWidth(20);
    EXPECT_EQ(columns[3].GetLeft(), 180);
    columns[0].SetWidth(30);
    EXPECT_EQ(columns[3].GetLeft(), 160);
}

// A cleared column set takes the focused column with it, unless the tree is
// loading and reads its columns back.
TEST(TreeLifecycleFaults, ClearingTheColumnsDropsTheFocusedColumn)
{
    for (bool loading : {false, true}) {
        TDataStringTree tree;
        tree.resize(300, 100);
        tree.TreeOptions().SetSelectionOptions({toExtendedFocus});
        for (int i = 0; i < 4; ++i)
            tree.Header().Columns().AddColumn().SetWidth(50);
        tree.SetRootNodeCount(1);
        tree.SetFocusedNode(tree.GetFirst());
        tree.SetFocusedColumn(3);
        ASSERT_EQ(tree.FocusedColumn(), 3);
        if (loading)
            tree.BeginLoading();
        tree.Header().Columns().Clear();
        tree.Header().Columns().AddColumn().SetWidth(50);
        tree.Header().Columns().AddColumn().SetWidth(50);
        if (loading)
            tree.EndLoading();
        EXPECT_EQ(tree.FocusedColumn(), loading ? 3 : NoColumn) << loading;
    }
}

// A press on the header ends what the tree had pending: the edit its click
// started, a scroll and its own hint.
TEST(TreeLifecycleFaults, HeaderPressEndsThePendingEditAndTheHint)
{
    InputFixture f("a\nA folder name far too long for this narrow column\nc");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    f.tree.Header().Columns().AddColumn().SetWidth(120);
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible});
    f.tree.SetHintMode(hmTooltip);
    QApplication::processEvents();
    f.tree.setFocus();
    f.tree.SetSelected(f.n[0], true);
    f.tree.SetFocusedNode(f.n[0]);
    const QPoint p = f.tree.GetDisplayRect(f.n[0], 0, true).center();
    f.clickAt(p);
    ASSERT_TRUE(f.tree.TreeStates().contains(tsEditPending));
    ASSERT_TRUE(f.tree.EditTimerActive());
    ASSERT_TRUE(f.tree.ShowHintAt(f.tree.GetDisplayRect(f.n[1], 0, true).center()));
    ASSERT_TRUE(f.tree.HintWindow()->isVisible());

    QWidget* header = f.tree.Header().Widget();
    const QPoint hp(50, 5);
    QMouseEvent press(QEvent::MouseButtonPress, hp, header->mapToGlobal(hp), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &press);
    EXPECT_FALSE(f.tree.TreeStates().contains(tsEditPending));
    EXPECT_FALSE(f.tree.EditTimerActive());
    EXPECT_FALSE(f.tree.HintWindow()->isVisible());
    EXPECT_FALSE(f.tree.TreeStates().contains(tsHint));
    QMouseEvent release(QEvent::MouseButtonRelease, hp, header->mapToGlobal(hp), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header, &release);
    // A stopped timer cannot fire: what is queued already is all there is.
    QApplication::processEvents();
    EXPECT_FALSE(f.tree.IsEditing());
}

// The drop target opens from a timer of the drag: a handler that refuses by
// throwing leaves the node closed and the program running.
TEST(TreeLifecycleFaults, ThrowingExpandHandlerUnderADragStaysInTheTree)
{
    InputFixture f("a\n a1\nb");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    f.tree.TreeOptions().SetAutoOptions({toAutoDropExpand});
    f.tree.SetAutoExpandDelay(10);
    f.tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                           Qt::DropAction&, bool& accept) { accept = true; };
    int asked = 0;
    f.tree.OnExpanding = [&asked](TBaseDataTree*, PDataNode, bool&) {
        ++asked;
        throw std::runtime_error("may not open");
    };
    QMimeData data;
    data.setText("x");
    // Entering over b, then moving onto a: the new target starts the timer.
    QDragEnterEvent enter(f.pointOf(f.n[2], ofsText), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    const QPoint p = f.pointOf(f.n[0], ofsText);
    QDragMoveEvent move(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &move);
    ASSERT_EQ(f.tree.DropTargetNode(), f.n[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked > 0; }));
    EXPECT_FALSE(f.tree.DragManager()->ExpandTimerActive());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

// With variable heights every new child is initialised and measured while
// the count grows; a handler that fails on one of them, or a child that
// cannot be allocated, must leave the totals, the visible count and the
// range exact for the children made.
TEST(TreeLifecycleFaults, FailingMeasureOrInitWhileGrowingKeepsTheTotalsExact)
{
    for (const char* which : {"measure", "init", "allocate"}) {
        TBaseDataTree tree;
        tree.resize(200, 200);
        tree.show();
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
        int calls = 0;
        if (std::string(which) == "measure")
            tree.OnMeasureItem = [&](TBaseDataTree*, QPainter*, PDataNode, int& height) {
                if (++calls == 3)
                    throw std::runtime_error("measure");
                height = 30;
            };
        else if (std::string(which) == "init")
            tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates&) {
                if (++calls == 3)
                    throw std::runtime_error("init");
            };
        else
            // No data area: the size is asked again for every new node, the
            // third of which finds no memory.
            tree.OnGetNodeDataSize = [&](TBaseDataTree*, int& size) {
                size = 0;
                if (++calls == 3)
                    throw std::bad_alloc();
            };
        EXPECT_THROW(tree.SetChildCount(nullptr, 5), std::exception) << which;
        EXPECT_EQ(CheckInvariants(tree), "") << which;
        tree.OnMeasureItem = nullptr;
        tree.OnInitNode = nullptr;
        tree.OnGetNodeDataSize = nullptr;
        tree.SetChildCount(nullptr, 7);
        EXPECT_EQ(CheckInvariants(tree), "") << which;
    }
}

// A removal handler that fails in the middle of a batch of the selection:
// the batch is closed all the same, so the tree leaves no update open (which
// would stop its scrolling into view and its packing of the selection).
TEST(TreeLifecycleFaults, ThrowingRemovalHandlerClosesTheSelectionBatch)
{
    struct Case {
        const char* what;
        std::function<void(InputFixture&)> run;
    };
    const Case cases[] = {
        {"unselecting a range", [](InputFixture& f) { f.tree.UnselectNodes(f.n[0], f.n[3]); }},
        {"inverting the selection", [](InputFixture& f) { f.tree.InvertSelection(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputFixture f("a\nb\nc\nd");
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        f.tree.SelectNodes(f.n[0], f.n[3], false);
        ASSERT_EQ(f.tree.SelectedCount(), 4u);
        int calls = 0;
        f.tree.OnRemoveFromSelection = [&](TBaseDataTree*, PDataNode) {
            if (++calls == 2)
                throw std::runtime_error("removal refused");
        };
        EXPECT_THROW(c.run(f), std::runtime_error);
        EXPECT_EQ(f.tree.UpdateCount(), 0);
        f.tree.OnRemoveFromSelection = nullptr;
        EXPECT_EQ(CheckInvariants(f.tree), "");
    }
}

TEST(TreeLifecycleFaults, ARootCountAppliedAtTheEndOfLoadingKeepsTheTreeReadOnlyWhenAHandlerFails)
{
    // The count is applied with the tree writable for the moment; a handler
    // that fails as the rows come (their structure change, the update's end)
    // must not leave a read-only tree open to changes.
    struct Door {
        const char* what;
        std::function<void(TBaseDataTree&)> arm;
    } doors[] = {
        {"structure change", [](TBaseDataTree& t) {
             t.OnStructureChange = [](TBaseDataTree*, PDataNode, TChangeReason) { throw std::runtime_error("refused"); };
         }},
        {"update's end", [](TBaseDataTree& t) {
             t.OnUpdating = [](TBaseDataTree*, TDTUpdateState state) {
                 if (state == usEnd)
                     throw std::runtime_error("refused");
             };
         }},
    };
    for (const Door& door : doors) {
        TBaseDataTree tree;
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
        tree.BeginLoading();
        tree.SetRootNodeCount(4);
        door.arm(tree);
        EXPECT_THROW(tree.EndLoading(), std::runtime_error) << door.what;
        EXPECT_TRUE(tree.TreeOptions().MiscOptions().contains(toReadOnly)) << door.what;
        EXPECT_EQ(CheckInvariants(tree), "") << door.what;
    }
}
