// Drag-and-drop in the tree with synthetic drag events: the drop mark above,
// on and below a node, the suggested effects, auto-expand, moving within a
// tree, copying from elsewhere and deleting moved nodes after a drag.
#include "support/TestSupport.h"
#include "TreeTestSupport.h"

#include "tree/DTDataObject.h"
#include "tree/DTDragManager.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

using treetest::AllNodes;
using treetest::CheckInvariants;
using treetest::InputFixture;

namespace {

// The drag loop of a real desktop replaced by synthetic events sent to the
// target's viewport: enter at the first point, move to the last, drop there.
class LoopTree : public TDataStringTree {
public:
    QWidget* Target = nullptr;
    QPoint DropPoint;
    Qt::KeyboardModifiers Keys;
    // Runs inside the loop before the drop, as any event of the desktop may.
    std::function<void()> DuringLoop;
    void DoDragDrop(Qt::DropActions allowed, QMimeData* dataObject, Qt::DropAction& effect, QObject*& target) override
    {
        std::unique_ptr<QMimeData> owned(dataObject);
        if (DuringLoop)
            DuringLoop();
        QDragEnterEvent enter(DropPoint, allowed, dataObject, Qt::LeftButton, Keys);
        QApplication::sendEvent(Target, &enter);
        QDragMoveEvent move(DropPoint, allowed, dataObject, Qt::LeftButton, Keys);
        QApplication::sendEvent(Target, &move);
        QDropEvent drop(DropPoint, allowed, dataObject, Qt::LeftButton, Keys);
        QApplication::sendEvent(Target, &drop);
        effect = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
        target = drop.isAccepted() ? Target : nullptr;
    }
    using TBaseDataTree::DoDragDrop;
};

struct Names {
    QHash<PDataNode, QString> names;
    void attach(TDataStringTree& tree)
    {
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = names.value(node);
        };
        tree.OnNewText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) { names[node] = text; };
    }
    QString dump(TBaseDataTree& tree)
    {
        QString out;
        for (PDataNode n : AllNodes(tree))
            out += QString(int(tree.GetNodeLevel(n)), ' ') + names.value(n) + ';';
        return out;
    }
};

// Accepts every drag and turns a drop into nodes the way an application
// does: moved from a tree of this process, copied otherwise.
void acceptDrops(TBaseDataTree& tree)
{
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                         Qt::DropAction&, bool& accept) { accept = true; };
    tree.OnDragDrop = [](TBaseDataTree* target, QObject* source, const QMimeData* data, const QStringList&,
                         TDTShiftState, QPoint, Qt::DropAction& effect, TDropMode mode) {
        const TDTNodeAttachMode attach = mode == dmAbove ? amInsertBefore : mode == dmBelow ? amInsertAfter : amAddChildLast;
        auto* sourceTree = TDTDragManager::TreeOfSource(source);
        target->ProcessOLEData(sourceTree, data, target->DropTargetNode(), attach,
                               effect == Qt::MoveAction && sourceTree == target);
    };
}

// A shown multi-select tree "a b c d" that deletes the nodes it moved, with
// a and b selected and its drag dropping them below d.
struct DragBelowTheLastRow {
    Names names;
    LoopTree tree;
    std::vector<PDataNode> n;
    DragBelowTheLastRow()
    {
        names.attach(tree);
        tree.resize(300, 200);
        tree.TreeOptions().SetAutoOptions({toAutoDeleteMovedNodes});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        n = treetest::BuildOutline(tree, "a\nb\nc\nd");
        for (auto [node, text] : {std::pair{n[0], "a"}, {n[1], "b"}, {n[2], "c"}, {n[3], "d"}})
            names.names[node] = text;
        acceptDrops(tree);
        tree.show();
        QApplication::processEvents();
        tree.AddToSelection(n[0]);
        tree.AddToSelection(n[1]);
        tree.Target = tree.viewport();
        const QRect r = tree.GetDisplayRect(n[3], NoColumn, false);
        tree.DropPoint = QPoint(tree.viewport()->width() - 5, r.bottom() - 1);  // below d
    }
};

void sendMove(TBaseDataTree& tree, QPoint p, const QMimeData* data, Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction,
              Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QDragMoveEvent move(p, allowed, data, Qt::LeftButton, keys);
    QApplication::sendEvent(tree.viewport(), &move);
}

} // namespace

TEST(TreeDragDrop, DropMarkFollowsTheRowHalvesAndTheCaption)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowDropmark});
    acceptDrops(f.tree);
    QMimeData data;
    const QRect r = f.tree.GetDisplayRect(f.n[1], NoColumn, false);
    QDragEnterEvent enter(f.pointOf(f.n[1], ofsText), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    ASSERT_TRUE(f.tree.viewport()->acceptDrops());
    QApplication::sendEvent(f.tree.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(f.tree.DropTargetNode(), f.n[1]);
    EXPECT_EQ(f.tree.LastDropMode(), dmOnNode);
    const int right = f.tree.viewport()->width() - 5;
    struct Case {
        QPoint point;
        PDataNode node;
        TDropMode mode;
    } cases[] = {
        {QPoint(right, r.top() + 1), f.n[1], dmAbove},
        {QPoint(right, r.bottom() - 1), f.n[1], dmBelow},
        {f.pointOf(f.n[2], ofsText), f.n[2], dmOnNode},
        {QPoint(right, f.tree.viewport()->height() - 2), nullptr, dmNowhere},
    };
    for (const Case& c : cases) {
        sendMove(f.tree, c.point, &data);
        EXPECT_EQ(f.tree.DropTargetNode(), c.node);
        EXPECT_EQ(f.tree.LastDropMode(), c.mode);
    }
    QDragLeaveEvent leave;
    QApplication::sendEvent(f.tree.viewport(), &leave);
    EXPECT_EQ(f.tree.DropTargetNode(), nullptr);
}

TEST(TreeDragDrop, TheMarkSpansTheRowAndASelectedTargetShowsAsTheTarget)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowDropmark});
    const QColor mark(200, 0, 0), target(0, 150, 0), selection(0, 0, 200);
    const auto bgr = [](QColor c) { return TColor(c.red() | c.green() << 8 | c.blue() << 16); };
    f.tree.Colors().SetColor(TDTColors::DropMarkColor, bgr(mark));
    f.tree.Colors().SetColor(TDTColors::DropTargetColor, bgr(target));
    f.tree.Colors().SetColor(TDTColors::DropTargetBorderColor, bgr(target));
    f.tree.Colors().SetColor(TDTColors::UnfocusedSelectionColor, bgr(selection));
    f.tree.Colors().SetColor(TDTColors::UnfocusedSelectionBorderColor, bgr(selection));
    f.tree.Colors().SetColor(TDTColors::FocusedSelectionColor, bgr(selection));
    f.tree.Colors().SetColor(TDTColors::FocusedSelectionBorderColor, bgr(selection));
    acceptDrops(f.tree);
    f.tree.AddToSelection(f.n[1]);
    QMimeData data;
    const QRect r = f.tree.GetDisplayRect(f.n[1], NoColumn, false);
    QDragEnterEvent enter(QPoint(f.tree.viewport()->width() - 5, r.top() + 1), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    ASSERT_EQ(f.tree.LastDropMode(), dmAbove);
    ASSERT_EQ(f.tree.DropTargetNode(), f.n[1]);
    const QImage shot = f.tree.viewport()->grab().toImage();
    // The mark starts two pixels into the row, not inside its margin; its slope is filled, not framed.
    EXPECT_EQ(shot.pixelColor(r.left() + 3, r.top() + 1), mark);
    EXPECT_EQ(shot.pixelColor(r.right() - 3, r.top() + 1), mark);
    // The selected row under the mark is painted as the drop target.
    const QPoint inBox(f.tree.GetOffset(ofsLabel, f.n[1]) + 2, r.bottom() - 3);
    EXPECT_EQ(shot.pixelColor(inBox), target);
    QDragLeaveEvent leave;
    QApplication::sendEvent(f.tree.viewport(), &leave);
}

TEST(TreeDragDrop, SuggestedEffectFollowsTheSourceAndTheKeys)
{
    TDataStringTree tree, other;
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    struct Case {
        QObject* source;
        Qt::KeyboardModifiers keys;
        Qt::DropActions allowed;
        Qt::DropAction effect;
    } cases[] = {
        {&tree, Qt::NoModifier, all, Qt::MoveAction},
        {&other, Qt::NoModifier, all, Qt::CopyAction},
        {nullptr, Qt::NoModifier, all, Qt::CopyAction},
        {nullptr, Qt::NoModifier, Qt::MoveAction, Qt::MoveAction},
        {&tree, Qt::ControlModifier, all, Qt::CopyAction},
        {nullptr, Qt::ShiftModifier, all, Qt::MoveAction},
        {nullptr, Qt::ControlModifier | Qt::ShiftModifier, all, Qt::LinkAction},
        {&tree, Qt::AltModifier, all, Qt::LinkAction},
        {&tree, Qt::AltModifier, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree.SuggestDropEffect(c.source, {c.keys, Qt::NoButton}, QPoint(), c.allowed), c.effect);
    // The drag loop's questions.
    EXPECT_EQ(TDTDragManager::QueryContinueDrag(true, Qt::LeftButton), dtole::DRAGDROP_S_CANCEL);
    EXPECT_EQ(TDTDragManager::QueryContinueDrag(false, Qt::LeftButton | Qt::RightButton), dtole::DRAGDROP_S_CANCEL);
    EXPECT_EQ(TDTDragManager::QueryContinueDrag(false, Qt::NoButton), dtole::DRAGDROP_S_DROP);
    EXPECT_EQ(TDTDragManager::QueryContinueDrag(false, Qt::LeftButton), dtole::S_OK);
}

TEST(TreeDragDrop, HoveringOnACollapsedNodeExpandsItAfterTheDelay)
{
    InputFixture f("a\n a1\nb");
    f.tree.TreeOptions().SetAutoOptions({toAutoDropExpand});
    f.tree.SetAutoExpandDelay(30);
    acceptDrops(f.tree);
    QMimeData data;
    QDragEnterEvent enter(f.pointOf(f.n[2], ofsText), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    sendMove(f.tree, f.pointOf(f.n[0], ofsText), &data);
    EXPECT_FALSE(f.tree.GetExpanded(f.n[0]));
    EXPECT_TRUE(f.tree.DragManager()->ExpandTimerActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.GetExpanded(f.n[0]); }));
    // A leaf never starts the timer.
    sendMove(f.tree, f.pointOf(f.n[2], ofsText), &data);
    EXPECT_FALSE(f.tree.DragManager()->ExpandTimerActive());
}

TEST(TreeDragDrop, DragWithinATreeMovesTheNodesThemselves)
{
    DragBelowTheLastRow f;
    auto& [names, tree, n] = f;
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowDropmark});
    tree.BeginDrag(true);
    EXPECT_EQ(names.dump(tree), QString("c;d;a;b;"));
    // The drop moved the nodes; deleting the moved selection afterwards found nothing left to delete.
    EXPECT_EQ(tree.RootNode()->LastChild, n[1]);
    EXPECT_FALSE(tree.TreeStates().contains(tsOLEDragging));
    EXPECT_TRUE(tree.DragSelection().empty());
    EXPECT_EQ(CheckInvariants(tree), "");
}

// A handler that fails as the drag starts or ends reaches the caller, and
// the drag still ends: no drag state or dragged nodes are left behind, which
// refused every later drag and made a later paste of a cut move the nodes
// of the failed drag instead.
TEST(TreeDragDrop, AHandlerFailingAtTheStartOrEndOfADragLeavesNoDragBehind)
{
    const struct Case {
        const char* what;
        bool atStart;
        const char* afterFailure;
    } cases[] = {
        {"start", true, "a;b;c;d;"},
        {"end", false, "c;d;a;b;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DragBelowTheLastRow f;
        auto& names = f.names;
        auto& tree = f.tree;
        auto& n = f.n;
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        if (c.atStart)
            tree.OnStartDrag = [](TBaseDataTree*, QObject*&) { throw std::runtime_error("no drag now"); };
        else
            tree.OnEndDrag = [](TBaseDataTree*, QObject*, int, int) { throw std::runtime_error("no end now"); };
        EXPECT_THROW(tree.BeginDrag(true), std::runtime_error);
        EXPECT_EQ(names.dump(tree), QString(c.afterFailure));
        EXPECT_FALSE(tree.TreeStates().containsAny({tsOLEDragging, tsInProcessDragging}));
        EXPECT_TRUE(tree.DragSelection().empty());
        // A cut and paste moves what was cut, and the tree drags again.
        tree.OnStartDrag = nullptr;
        tree.OnEndDrag = nullptr;
        tree.ClearSelection();
        tree.AddToSelection(n[2]);
        ASSERT_TRUE(tree.CutToClipboard());
        tree.SetFocusedNode(n[3]);
        tree.SetDefaultPasteMode(amInsertAfter);
        ASSERT_TRUE(tree.PasteFromClipboard());
        EXPECT_EQ(n[2]->PrevSibling, n[3]);
        tree.ClearSelection();
        tree.AddToSelection(n[0]);
        tree.BeginDrag(true);
        EXPECT_EQ(tree.RootNode()->LastChild, n[0]);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(TreeDragDrop, ANodeFreedDuringTheDragIsNotDropped)
{
    DragBelowTheLastRow f;
    // Named references, not a structured binding: the handler below captures
    // them, which the sanitizer build's compiler refuses for bindings.
    auto& names = f.names;
    auto& tree = f.tree;
    auto& n = f.n;
    // The folder behind b disappears while the pointer is still moving.
    bool freedListed = true;
    tree.DuringLoop = [&] {
        tree.DeleteNode(n[1]);
        const auto& dragged = tree.DragSelection();
        freedListed = std::find(dragged.begin(), dragged.end(), n[1]) != dragged.end();
    };
    tree.BeginDrag(true);
    EXPECT_FALSE(freedListed);
    EXPECT_EQ(names.dump(tree), QString("c;d;a;"));
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeDragDrop, ADragStartedWhileAnotherIsOverTheTreeSendsDataOfItsOwn)
{
    // Each drag owns the data it was given, as Qt's drag does, and takes the
    // pointer over its target before it ends.
    class OwningTree : public TDataStringTree {
    public:
        QWidget* Target = nullptr;
        const QMimeData* Sent = nullptr;
        void DoDragDrop(Qt::DropActions allowed, QMimeData* dataObject, Qt::DropAction& effect, QObject*& target) override
        {
            std::unique_ptr<QMimeData> owned(dataObject);
            Sent = dataObject;
            if (Target) {
                QDragEnterEvent enter(QPoint(20, 5), allowed, dataObject, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(Target, &enter);
                QDragMoveEvent move(QPoint(20, 5), allowed, dataObject, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(Target, &move);
                QDragLeaveEvent leave;
                QApplication::sendEvent(Target, &leave);
            }
            effect = Qt::IgnoreAction;
            target = nullptr;
        }
        using TBaseDataTree::DoDragDrop;
    };
    OwningTree a, b;
    for (OwningTree* t : {&a, &b}) {
        t->resize(300, 200);
        const auto n = treetest::BuildOutline(*t, "x\ny");
        t->AddToSelection(n[0]);
        t->SetFocusedNode(n[0]);
        t->show();
    }
    QApplication::processEvents();
    acceptDrops(a);
    // A handler of a's, asked while b's drag is over a, starts a drag of a's nodes.
    bool started = false;
    a.OnDragOver = [&](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode, Qt::DropAction&,
                       bool& accept) {
        accept = true;
        if (!std::exchange(started, true))
            a.BeginDrag(true);
    };
    b.Target = a.viewport();
    b.BeginDrag(true);
    ASSERT_TRUE(started);
    ASSERT_NE(a.Sent, nullptr);
    // Compared as addresses only: both are freed by now.
    EXPECT_NE(a.Sent, b.Sent);
}

namespace {

// A tree that drags (its loop drops onto the other) and a tree that takes
// every drop, both multi-select and deleting the nodes they move, built
// from outlines whose lines name their rows.
struct SourceAndTarget {
    // Declared before the trees, whose handlers still ask for names as they go.
    Names sourceNames, targetNames;
    LoopTree source;
    TDataStringTree target;
    std::vector<PDataNode> n, m;
    SourceAndTarget(const QString& sourceOutline, const QString& targetOutline)
    {
        sourceNames.attach(source);
        targetNames.attach(target);
        for (TDataStringTree* t : {static_cast<TDataStringTree*>(&source), &target}) {
            t->resize(300, 200);
            t->TreeOptions().SetAutoOptions({toAutoDeleteMovedNodes});
            t->TreeOptions().SetSelectionOptions({toMultiSelect});
        }
        n = build(source, sourceNames, sourceOutline);
        m = build(target, targetNames, targetOutline);
        acceptDrops(target);
    }
    static std::vector<PDataNode> build(TBaseDataTree& tree, Names& names, const QString& outline)
    {
        auto nodes = treetest::BuildOutline(tree, outline);
        const QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        for (size_t i = 0; i < nodes.size(); ++i)
            names.names[nodes[i]] = lines[qsizetype(i)].trimmed();
        return nodes;
    }
};

} // namespace

TEST(TreeDragDrop, DragToAnotherTreeCopiesAndDeletesMovedNodes)
{
    SourceAndTarget f("a\n a1\nb", "x");
    auto& [sourceNames, targetNames, source, target, n, m] = f;
    source.show();
    target.show();
    QApplication::processEvents();
    source.AddToSelection(n[0]);
    source.Target = target.viewport();
    source.DropPoint = target.GetDisplayRect(m[0], NoColumn, false).center();
    source.DropPoint.setX(target.GetOffset(ofsText, m[0]) + 2);
    // Shift asks for a move: the target copies, the source deletes what it sent.
    source.Keys = Qt::ShiftModifier;
    source.BeginDrag(true);
    EXPECT_EQ(source.LastDragEffect(), Qt::MoveAction);
    EXPECT_EQ(targetNames.dump(target), QString("x; a;  a1;"));
    EXPECT_EQ(sourceNames.dump(source), QString("b;"));
    // Without a key the drag copies and the source keeps its nodes.
    source.AddToSelection(source.RootNode()->FirstChild);
    source.Keys = Qt::NoModifier;
    source.BeginDrag(true);
    EXPECT_EQ(source.LastDragEffect(), Qt::CopyAction);
    EXPECT_EQ(sourceNames.dump(source), QString("b;"));
    EXPECT_EQ(targetNames.dump(target), QString("x; a;  a1; b;"));
    EXPECT_EQ(CheckInvariants(source), "");
    EXPECT_EQ(CheckInvariants(target), "");
}

// A moving drag whose drop stops midway (a handler of the target deleted
// the row the nodes go behind) deletes none of the sent nodes at the
// source: the ones that did not arrive would be lost from both trees.
TEST(TreeDragDrop, AMoveTheDropTookOnlyPartOfDeletesNothingAtTheSource)
{
    SourceAndTarget f("a\nb\nc", "x\ny");
    // Named references, not a structured binding: the handler below
    // captures them, which the sanitizer build's compiler refuses for bindings.
    auto& source = f.source;
    auto& target = f.target;
    auto& n = f.n;
    auto& m = f.m;
    bool deleted = false;
    auto named = target.OnNewText;
    target.OnNewText = [&, named](TBaseDataTree* tree, PDataNode node, TColumnIndex column, const QString& text) {
        named(tree, node, column, text);
        if (!std::exchange(deleted, true))
            target.DeleteNode(m[0]);
    };
    source.show();
    target.show();
    QApplication::processEvents();
    source.AddToSelection(n[0]);
    source.AddToSelection(n[1]);
    source.Target = target.viewport();
    const QRect r = target.GetDisplayRect(m[0], NoColumn, false);
    source.DropPoint = QPoint(target.viewport()->width() - 5, r.bottom() - 1);  // below x
    source.Keys = Qt::ShiftModifier;
    source.BeginDrag(true);
    EXPECT_EQ(source.LastDragEffect(), Qt::MoveAction);
    EXPECT_EQ(f.targetNames.dump(target), QString("a;y;"));
    EXPECT_EQ(f.sourceNames.dump(source), QString("a;b;c;"));
    EXPECT_EQ(CheckInvariants(source), "");
    EXPECT_EQ(CheckInvariants(target), "");
}

TEST(TreeDragDrop, DroppedForeignDataIsCopiedAndARefusalDropsNothing)
{
    InputFixture f("x");
    acceptDrops(f.tree);
    TDataStringTree other;
    Names otherNames;
    otherNames.attach(other);
    auto n = treetest::BuildOutline(other, "p");
    otherNames.names[n[0]] = "p";
    other.AddToSelection(n[0]);
    QMimeData foreign;
    foreign.setData(kMimeDTTreeData, TDTDataObject(&other, false).data(kMimeDTTreeData));
    const QPoint p = f.pointOf(f.n[0], ofsText);
    QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    QDropEvent drop(p, Qt::CopyAction | Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(f.tree.TotalCount(), 3u);
    EXPECT_EQ(f.tree.DropTargetNode(), nullptr);

    f.tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                           Qt::DropAction&, bool& accept) { accept = false; };
    QDropEvent refused(p, Qt::CopyAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_EQ(f.tree.TotalCount(), 3u);
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

// The drag manager names the data of the drag over the tree only while that
// data exists: a drag whose data went without leaving the tree (its source
// gone) handed out freed memory.
TEST(TreeDragDrop, TheDataOfADragOverTheTreeIsNamedOnlyWhileItExists)
{
    InputFixture f("a");
    acceptDrops(f.tree);
    auto data = std::make_unique<QMimeData>();
    data->setText("x");
    const QMimeData* sent = data.get();
    QDragEnterEvent enter(f.pointOf(f.n[0], ofsText), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    EXPECT_EQ(f.tree.DragManager()->GetDataObject(), sent);
    data.reset();
    std::unique_ptr<QMimeData> own(f.tree.DragManager()->GetDataObject());
    EXPECT_NE(own.get(), sent);
    EXPECT_NE(dynamic_cast<TDTDataObject*>(own.get()), nullptr);
}

TEST(TreeDragDrop, DragEventsCarryTheButtonsHeld)
{
    InputFixture f("a\nb");
    acceptDrops(f.tree);
    std::vector<TDTShiftState> over;
    std::vector<TDTShiftState> dropped;
    f.tree.OnDragOver = [&](TBaseDataTree*, QObject*, TDTShiftState shift, TDTDragState state, QPoint, TDropMode,
                            Qt::DropAction&, bool& accept) {
        if (state != dsDragLeave)
            over.push_back(shift);
        accept = true;
    };
    f.tree.OnDragDrop = [&](TBaseDataTree*, QObject*, const QMimeData*, const QStringList&, TDTShiftState shift, QPoint,
                            Qt::DropAction&, TDropMode) { dropped.push_back(shift); };
    QMimeData data;
    data.setText("x");
    const QPoint p = f.pointOf(f.n[1], ofsText);
    // A button the tree itself holds down counts as well.
    f.press(f.pointOf(f.n[0], ofsText), Qt::NoModifier, Qt::RightButton);
    QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    f.release(f.pointOf(f.n[0], ofsText), Qt::NoModifier, Qt::RightButton);
    sendMove(f.tree, p, &data, Qt::CopyAction, Qt::ShiftModifier);
    ASSERT_EQ(over.size(), 2u);
    EXPECT_EQ(over[0], (TDTShiftState{Qt::ControlModifier, Qt::LeftButton | Qt::RightButton}));
    EXPECT_EQ(over[1], (TDTShiftState{Qt::ShiftModifier, Qt::LeftButton}));

    // A drop names the one button that dropped: right, else middle, else left.
    struct Case {
        Qt::MouseButtons held;
        Qt::MouseButtons reported;
    } cases[] = {
        {Qt::RightButton, Qt::RightButton},
        {Qt::MiddleButton, Qt::MiddleButton},
        {Qt::NoButton, Qt::LeftButton},
    };
    for (const Case& c : cases) {
        dropped.clear();
        QDragEnterEvent again(p, Qt::CopyAction, &data, c.held, Qt::AltModifier);
        QApplication::sendEvent(f.tree.viewport(), &again);
        QDropEvent drop(p, Qt::CopyAction, &data, c.held, Qt::AltModifier);
        QApplication::sendEvent(f.tree.viewport(), &drop);
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0], (TDTShiftState{Qt::AltModifier, c.reported})) << int(c.held);
    }
}

namespace {

// A left press at from and a move well past the drag distance below it.
void pressAndDrag(TBaseDataTree& tree, QPoint from, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, tree.viewport()->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, mods);
    QApplication::sendEvent(tree.viewport(), &press);
    const QPoint to = from + QPoint(0, 3 * QApplication::startDragDistance());
    QMouseEvent move(QEvent::MouseMove, to, tree.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, mods);
    QApplication::sendEvent(tree.viewport(), &move);
}

// A tree that notes the start, end and cancel of its drags and the clicks
// that follow them.
class NotedDragTree : public LoopTree {
public:
    QStringList Noted;
    void DragCanceled() override
    {
        Noted << "cancel";
        LoopTree::DragCanceled();
    }
};

// Rows "a b c" that the mouse drags (dmAutomatic) onto the tree itself,
// which takes every drop.
std::vector<PDataNode> setUpMouseDrag(LoopTree& tree)
{
    tree.resize(300, 200);
    tree.TreeOptions().SetAutoOptions({});
    auto n = treetest::BuildOutline(tree, "a\nb\nc");
    tree.SetDragMode(TBaseDataTree::dmAutomatic);
    tree.Target = tree.viewport();
    acceptDrops(tree);
    return n;
}

} // namespace

TEST(TreeDragDrop, StartEndAndCancelOfADragAreReportedInOrder)
{
    NotedDragTree tree;
    auto n = setUpMouseDrag(tree);
    tree.show();
    QApplication::processEvents();
    QPointer<QObject> dragObject;
    bool userObjectDuringDrag = false;
    tree.OnStartDrag = [&](TBaseDataTree*, QObject*& object) {
        tree.Noted << "start";
        object = dragObject = new QObject;
    };
    // The drop takes the data and leaves the nodes where they are.
    tree.OnDragDrop = [&](TBaseDataTree*, QObject*, const QMimeData*, const QStringList&, TDTShiftState, QPoint,
                          Qt::DropAction&, TDropMode) {
        tree.Noted << "drop";
        userObjectDuringDrag = tree.TreeStates().contains(tsUserDragObject);
    };
    tree.OnEndDrag = [&](TBaseDataTree*, QObject* target, int, int) {
        tree.Noted << (target == tree.viewport() ? "end on the tree" : target ? "end elsewhere" : "end on nothing");
    };
    tree.OnNodeClick = [&](TBaseDataTree*, const THitInfo& hit) {
        tree.Noted << QStringLiteral("click %1").arg(hit.HitNode == n[0] ? "a" : "other");
    };
    const auto labelOf = [&](PDataNode node) {
        const QRect r = tree.GetDisplayRect(node, NoColumn, false);
        return QPoint(tree.GetOffset(ofsLabel, node) + 3, r.center().y());
    };
    const auto dragFromA = [&] {
        tree.Noted.clear();
        pressAndDrag(tree, labelOf(n[0]));
    };
    tree.DropPoint = labelOf(n[2]);
    dragFromA();
    // The drag loop kept the release: the end of the drag sends it, and the
    // press becomes a click.
    EXPECT_EQ(tree.Noted, QStringList({"start", "drop", "end on the tree", "click a"}));
    EXPECT_TRUE(dragObject.isNull()) << "the tree frees the object it was handed";
    EXPECT_TRUE(userObjectDuringDrag);
    EXPECT_FALSE(tree.TreeStates().containsAny({tsUserDragObject, tsOLEDragging, tsLeftButtonDown}));

    // A drag nothing takes is cancelled, then ended on nothing.
    tree.OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode, Qt::DropAction&,
                         bool& accept) { accept = false; };
    dragFromA();
    EXPECT_EQ(tree.Noted, QStringList({"start", "cancel", "click a", "end on nothing"}));
    EXPECT_FALSE(tree.TreeStates().containsAny({tsUserDragObject, tsOLEDragging, tsLeftButtonDown}));

    // An in-process drag released before it started is cancelled, and the
    // release is a plain click.
    tree.SetDragType(TBaseDataTree::dtInProcess);
    tree.Noted.clear();
    treetest::ClickViewport(tree, labelOf(n[0]));
    EXPECT_EQ(tree.Noted, QStringList({"cancel", "click a"}));
    EXPECT_FALSE(tree.TreeStates().containsAny({tsInProcessDragPending, tsLeftButtonDown}));
}

// The end of a mouse drag lets the tree know the button is up, also when
// the end handler fails: a button taken as still down turned every later
// pointer move over the rows into a new drag or selection.
TEST(TreeDragDrop, AnEndHandlerThatFailsStillEndsTheMouseDrag)
{
    NotedDragTree tree;
    auto n = setUpMouseDrag(tree);
    tree.OnDragDrop = [](TBaseDataTree*, QObject*, const QMimeData*, const QStringList&, TDTShiftState, QPoint,
                         Qt::DropAction&, TDropMode) {};
    tree.OnEndDrag = [](TBaseDataTree*, QObject*, int, int) { throw std::runtime_error("no end now"); };
    tree.show();
    QApplication::processEvents();
    const QRect r = tree.GetDisplayRect(n[0], NoColumn, false);
    const QPoint from(tree.GetOffset(ofsLabel, n[0]) + 3, r.center().y());
    tree.DropPoint = from + QPoint(0, 2 * r.height());
    pressAndDrag(tree, from);
    EXPECT_FALSE(tree.TreeStates().containsAny({tsOLEDragging, tsLeftButtonDown, tsOLEDragPending}));
}

TEST(TreeDragDrop, TheReleaseEndingACtrlDragLeavesTheDraggedSelectionAlone)
{
    LoopTree tree;
    auto n = setUpMouseDrag(tree);
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    tree.OnDragDrop = [](TBaseDataTree*, QObject*, const QMimeData*, const QStringList&, TDTShiftState, QPoint,
                         Qt::DropAction&, TDropMode) {};
    tree.show();
    QApplication::processEvents();
    tree.AddToSelection(n[0]);
    tree.AddToSelection(n[1]);
    const QRect r = tree.GetDisplayRect(n[0], NoColumn, false);
    const QPoint from(tree.GetOffset(ofsLabel, n[0]) + 3, r.center().y());
    tree.DropPoint = from + QPoint(0, 2 * r.height());
    // The pointer is back on "a" when the drag ends: a Ctrl-click there
    // would take it out of the selection.
    QCursor::setPos(tree.viewport()->mapToGlobal(from));
    if (tree.viewport()->mapFromGlobal(QCursor::pos()) != from)
        GTEST_SKIP() << "the pointer cannot be placed on this platform";
    pressAndDrag(tree, from, Qt::ControlModifier);
    EXPECT_FALSE(tree.TreeStates().containsAny({tsOLEDragging, tsLeftButtonDown}));
    EXPECT_EQ(tree.GetSortedSelection(false), (std::vector<PDataNode>{n[0], n[1]}));
}

// The desktop's own drag loop: a tree destroyed while its drag runs (here by
// a timer, as any event of the desktop may) ends that drag, instead of
// leaving the program inside the loop with nothing to end it. The button
// stays held on purpose: only the tree going may end this drag.
TEST(TreeDragDrop, ATreeDestroyedDuringItsOwnDragEndsTheDrag)
{
    if (!qmtest::inXSession())
        return;
    if (!qmtest::haveProgram(QStringLiteral("xdotool")))
        GTEST_SKIP() << "needs xdotool (scripts/setup installs it)";
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "deleteLater()" : "delete");
        qmtest::expectSoundInChild(60, [later] {
            QWidget frame;
            frame.resize(360, 260);
            auto* tree = new TDataStringTree(&frame);
            tree->resize(300, 200);
            const std::vector<PDataNode> n = treetest::BuildOutline(*tree, "a\nb\nc");
            frame.show();
            if (!QTest::qWaitForWindowExposed(&frame))
                return false;
            tree->AddToSelection(n[1]);
            tree->SetFocusedNode(n[1]);
            const QPoint at = tree->viewport()->mapToGlobal(tree->GetDisplayRect(n[1], NoColumn, true).center());
            const QString x = QString::number(at.x()), y = QString::number(at.y());
            if (qmtest::run(QStringLiteral("xdotool"), {"mousemove", "--sync", x, y, "mousedown", "1"}).exitCode != 0)
                return false;
            QPointer<TDataStringTree> alive = tree;
            bool started = false;
            tree->OnStateChange = [&started](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates) {
                started = started || enter.contains(tsOLEDragging);
            };
            QTimer::singleShot(300, [&] {
                if (!alive)
                    return;
                if (later)
                    alive->deleteLater();
                else
                    delete alive.data();
            });
            try {
                tree->BeginDrag(true);
            } catch (const ETreeGone&) {
            }
            qmtest::run(QStringLiteral("xdotool"), {"mouseup", "1"});
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return started && alive.isNull();
        });
    }
}

// A drag by a real pointer through the desktop's own drag loop: pressed on
// a row of one tree and released over another (a copy) or below the last
// row of its own tree (a move, the moved rows deleted at the source). The
// drop reaches the target as the desktop delivers it, and the source ends
// its drag with no state or button left behind and its selection whole.
TEST(TreeDragDrop, ARealPointerDragCopiesToAnotherTreeAndMovesWithinOne)
{
    if (!qmtest::inXSession())
        return;
    if (!qmtest::haveProgram(QStringLiteral("xdotool")))
        GTEST_SKIP() << "needs xdotool (scripts/setup installs it)";
    struct Case {
        const char* what;
        bool toOther;
        const char* source;
        const char* target;
        bool destroySource = false;  // by the target's drop handler, once it took the data
    } cases[] = {
        {"to another tree", true, "a;b;c;", "x; a;"},
        {"within the tree", false, "b;c;a;", "x;"},
        {"to another tree whose drop handler destroys the source", true, "", "x; a;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the trees: their handlers still run as they go.
        Names sourceNames, targetNames;
        int drops = 0;
        bool started = false;
        QWidget frame;
        frame.resize(640, 260);
        QPointer<TDataStringTree> source = new TDataStringTree(&frame);
        auto* target = new TDataStringTree(&frame);
        source->setGeometry(10, 10, 300, 200);
        target->setGeometry(330, 10, 300, 200);
        sourceNames.attach(*source);
        targetNames.attach(*target);
        source->SetDragMode(TBaseDataTree::dmAutomatic);
        source->TreeOptions().SetAutoOptions({toAutoDeleteMovedNodes});
        target->TreeOptions().SetAutoOptions({});
        auto n = treetest::BuildOutline(*source, "a\nb\nc");
        sourceNames.names = {{n[0], "a"}, {n[1], "b"}, {n[2], "c"}};
        auto m = treetest::BuildOutline(*target, "x");
        targetNames.names = {{m[0], "x"}};
        acceptDrops(*source);
        acceptDrops(*target);
        for (TDataStringTree* t : {source.data(), target}) {
            auto original = t->OnDragDrop;
            t->OnDragDrop = [original, &drops, &c, &source, t, target](TBaseDataTree* tree, QObject* from,
                                                                    const QMimeData* data, const QStringList& formats,
                                                                    TDTShiftState shift, QPoint p,
                                                                    Qt::DropAction& effect, TDropMode mode) {
                ++drops;
                original(tree, from, data, formats, shift, p, effect, mode);
                if (c.destroySource && t == target)
                    delete source.data();
            };
        }
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        const QRect row = source->GetDisplayRect(n[0], NoColumn, false);
        const QPoint from = source->viewport()->mapToGlobal(QPoint(source->GetOffset(ofsLabel, n[0]) + 3, row.center().y()));
        QPoint to;
        if (c.toOther) {
            const QRect r = target->GetDisplayRect(m[0], NoColumn, false);
            to = target->viewport()->mapToGlobal(QPoint(target->GetOffset(ofsText, m[0]) + 2, r.center().y()));
        } else {
            const QRect r = source->GetDisplayRect(n[2], NoColumn, false);
            to = source->viewport()->mapToGlobal(QPoint(source->viewport()->width() - 5, r.bottom() - 1));
        }
        const auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
        QStringList steps{"mousemove", "--sync"};
        steps << xy(from) << "mousedown" << "1" << "sleep" << "0.3" << "mousemove" << xy(from + QPoint(0, 4))
              << "sleep" << "0.3" << "mousemove" << xy(from + QPoint(0, 12)) << "sleep" << "0.5" << "mousemove"
              << xy(to) << "sleep" << "0.5" << "mousemove" << xy(to + QPoint(1, 0)) << "sleep" << "0.5"
              << "mouseup" << "1";
        QProcess pointer;
        pointer.start(QStringLiteral("xdotool"), steps);
        ASSERT_TRUE(pointer.waitForStarted());
        source->OnStateChange = [&started](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates) {
            started = started || enter.contains(tsOLEDragging);
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return pointer.state() == QProcess::NotRunning; }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return started && (!source || !source->TreeStates().contains(tsOLEDragging)); }, 10000));
        QApplication::processEvents();
        EXPECT_EQ(drops, 1);
        EXPECT_EQ(targetNames.dump(*target), QString(c.target));
        EXPECT_EQ(CheckInvariants(*target), "");
        EXPECT_EQ(source.isNull(), c.destroySource);
        if (!source)
            continue;
        EXPECT_EQ(sourceNames.dump(*source), QString(c.source));
        EXPECT_FALSE(source->TreeStates().containsAny({tsOLEDragging, tsLeftButtonDown, tsOLEDragPending}));
        EXPECT_TRUE(source->DragSelection().empty());
        EXPECT_EQ(CheckInvariants(*source), "");
    }
}
