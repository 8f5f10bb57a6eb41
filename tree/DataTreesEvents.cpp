// The event dispatchers of the tree: one virtual per event, so descendant
// trees override the dispatcher rather than the event. Without a handler
// each returns its fixed default.
#include "tree/DataTrees.h"

#include <QImage>
#include <QPainter>

#include <cstring>
#include <memory>

void TBaseDataTree::DoStateChange(TDataTreeStates enter, TDataTreeStates leave)
{
    if (OnStateChange && (!(enter - FStates).empty() || !(leave * FStates).empty())) {
        try {
            OnStateChange(this, enter, leave);
        } catch (...) {
            // A state is left even when the handler refuses to hear of it; a
            // state left behind (painting, toggling) would block the tree for good.
            // A tree being destroyed has no caller left to take the error.
            if (!FDestroying) {
                FStates -= leave;
                throw;
            }
            LogDroppedError("reporting a state change");
        }
    }
    FStates = (FStates + enter) - leave;
}

void TBaseDataTree::DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates)
{
    if (OnInitNode)
        OnInitNode(this, parent, node, initStates);
}

bool TBaseDataTree::DoInitChildren(PDataNode node, uint32_t& childCount)
{
    if (!OnInitChildren)
        return false;
    OnInitChildren(this, node, childCount);
    return true;
}

void TBaseDataTree::FreeInterfaceData(PDataNode node)
{
    if (!node->States.contains(vsInterfaceData) || FNodeDataSize < int(sizeof(void*)))
        return;
    TDTInterfaceData* held = nullptr;
    auto* data = reinterpret_cast<char*>(node) + kNodeHeaderSize;
    std::memcpy(&held, data, sizeof held);
    std::memset(data, 0, sizeof held);
    if (held)
        held->Release();
}

void TBaseDataTree::DoFreeNode(PDataNode node)
{
    // An edit or a hint about the node ends before the node goes.
    if (FStates.contains(tsEditing) && node == FFocusedNode && !FDestroying)
        CancelEditNode();
    if (FHintData.HintNode == node)
        CancelHint();
    // Every reference the tree keeps to the node goes first, without events.
    if (node == FLastHitInfo.HitNode)
        FLastHitInfo.HitNode = nullptr;
    if (node == FLastChangedNode)
        FLastChangedNode = nullptr;
    if (node == FCurrentHotNode)
        FCurrentHotNode = nullptr;
    if (node == FDropTargetNode)
        FDropTargetNode = nullptr;
    if (node == FLastStructureChangeNode)
        FLastStructureChangeNode = nullptr;
    if (node == FFocusedNode)
        FFocusedNode = nullptr;
    if (node == FLastHitNode)
        FLastHitNode = nullptr;
    // The freed node still has its sibling and parent links, so the node to
    // select next moves on to a neighbour instead of being forgotten.
    if (node == FNextNodeToSelect) {
        FNextNodeToSelect = nullptr;
        UpdateNextNodeToSelect(node);
    }
    if (node == FRangeAnchor)
        FRangeAnchor = nullptr;
    if (node == FLastSearchNode)
        FLastSearchNode = nullptr;
    if (node == FLastDropTarget)
        FLastDropTarget = nullptr;
    // A node freed while its drag runs (the drag loop lets every event through)
    // leaves the drag selection, so the drop never reaches it.
    if (!FDragSelection.empty())
        std::erase(FDragSelection, node);
    if (node == FHeightTrackNode) {
        FHeightTrackNode = nullptr;
        DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
    }
    struct FreeBlock {
        TBaseDataTree* tree;
        PDataNode node;
        ~FreeBlock()
        {
            tree->FreeInterfaceData(node);
            tree->FreeNodeBlock(node);
        }
    } freeBlock{this, node};
    if (OnFreeNode && node->States.containsAny({vsInitialized, vsDataAccessed})) {
        // While the tree is destroyed every node is still handed over, also
        // after the handler failed for one of them.
        if (FDestroying)
            RunInDestructor("freeing a node", [this, node] { OnFreeNode(this, node); });
        else
            OnFreeNode(this, node);
    }
    FreeNodeInternalData(node);
    if (FUpdateCount == 0)
        EnsureNodeSelected();
}

void TBaseDataTree::DoChange(PDataNode node)
{
    FChangeTimer.stop();
    FLastChangedNode = nullptr;
    DoStateChange({}, {tsChangePending});
    if (OnChange)
        OnChange(this, node);
}

void TBaseDataTree::DoStructureChange(PDataNode node, TChangeReason reason)
{
    FStructureChangeTimer.stop();
    FLastStructureChangeNode = nullptr;
    FLastStructureChangeReason = crIgnore;
    DoStateChange({}, {tsStructureChangePending});
    if (OnStructureChange)
        OnStructureChange(this, node, reason);
}

void TBaseDataTree::DoUpdating(TDTUpdateState state)
{
    if (OnUpdating)
        OnUpdating(this, state);
}

void TBaseDataTree::DoGetNodeDataSize(int& size)
{
    size = int(sizeof(void*));
    if (OnGetNodeDataSize)
        OnGetNodeDataSize(this, size);
}

void TBaseDataTree::DoMeasureItem(QPainter* canvas, PDataNode node, int& nodeHeight)
{
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    if (OnMeasureItem)
        OnMeasureItem(this, canvas, node, nodeHeight);
}

bool TBaseDataTree::DoExpanding(PDataNode node)
{
    bool allowed = true;
    if (OnExpanding)
        OnExpanding(this, node, allowed);
    return allowed;
}

bool TBaseDataTree::DoCollapsing(PDataNode node)
{
    bool allowed = true;
    if (OnCollapsing)
        OnCollapsing(this, node, allowed);
    return allowed;
}

void TBaseDataTree::DoExpanded(PDataNode node)
{
    if (OnExpanded)
        OnExpanded(this, node);
    NotifyAccessibleExpansion(node);
}

void TBaseDataTree::DoCollapsed(PDataNode node)
{
    if (OnCollapsed)
        OnCollapsed(this, node);
    NotifyAccessibleExpansion(node);
    // A node that must stay selected moves out of the closed branch to its visible ancestor.
    if (!FOptions->SelectionOptions().contains(toAlwaysSelectNode))
        return;
    PDataNode selected = GetFirstSelected();
    if (selected && !GetFullyVisible(selected)) {
        PDataNode parent = GetVisibleParent(selected);
        RemoveFromSelection(selected);
        if (parent && parent != FRoot)
            AddToSelection(parent);
    }
    if (FSelectionCount == 0)
        EnsureNodeSelected();
}

void TBaseDataTree::DoColumnClick(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    if (OnColumnClick)
        OnColumnClick(this, column, shift);
}

void TBaseDataTree::DoColumnDblClick(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    if (OnColumnDblClick)
        OnColumnDblClick(this, column, shift);
}

QString TBaseDataTree::DoGetImageText(PDataNode node, TDTImageKind kind, TColumnIndex column)
{
    QString text;
    if (OnGetImageText)
        OnGetImageText(this, node, kind, column, text);
    return text;
}

TDTDragManager* TBaseDataTree::DoCreateDragManager()
{
    TDTDragManager* manager = nullptr;
    if (OnCreateDragManager)
        OnCreateDragManager(this, manager);
    return manager;
}

void TBaseDataTree::DoBeforeCellPaint(QPainter* canvas, PDataNode node, TColumnIndex column, TDTCellPaintMode mode,
                                      const QRect& cellRect, QRect& contentRect)
{
    if (!OnBeforeCellPaint)
        return;
    if (canvas)
        canvas->setFont(font());
    if (mode == cpmGetContentMargin) {
        // Measuring only: nothing the handler draws may show.
        const bool updates = updatesEnabled();
        setUpdatesEnabled(false);
        try {
            OnBeforeCellPaint(this, canvas, node, column, mode, cellRect, contentRect);
        } catch (...) {
            setUpdatesEnabled(updates);
            throw;
        }
        setUpdatesEnabled(updates);
        return;
    }
    OnBeforeCellPaint(this, canvas, node, column, mode, cellRect, contentRect);
}

QPoint TBaseDataTree::DoGetCellContentMargin(PDataNode node, TColumnIndex column, TDTCellContentMarginType type,
                                             QPainter* canvas)
{
    if (!OnBeforeCellPaint)
        return QPoint(0, 0);
    const QRect r = GetDisplayRect(node, column, true, false);
    QRect content = r;
    QImage scratch(1, 1, QImage::Format_ARGB32);
    std::unique_ptr<QPainter> own;
    if (!canvas) {
        own = std::make_unique<QPainter>(&scratch);
        canvas = own.get();
    }
    DoBeforeCellPaint(canvas, node, column, cpmGetContentMargin, r, content);
    switch (type) {
    case ccmtTopLeftOnly: return QPoint(content.left() - r.left(), content.top() - r.top());
    case ccmtBottomRightOnly: return QPoint(r.right() - content.right(), r.bottom() - content.bottom());
    default: return QPoint(r.width() - content.width(), r.height() - content.height());
    }
}

bool TBaseDataTree::DoNodeMoving(PDataNode node, PDataNode target)
{
    bool allowed = true;
    if (OnNodeMoving)
        OnNodeMoving(this, node, target, allowed);
    return allowed;
}

void TBaseDataTree::DoNodeMoved(PDataNode node)
{
    if (OnNodeMoved)
        OnNodeMoved(this, node);
}

bool TBaseDataTree::DoNodeCopying(PDataNode node, PDataNode target)
{
    bool allowed = true;
    if (OnNodeCopying)
        OnNodeCopying(this, node, target, allowed);
    return allowed;
}

void TBaseDataTree::DoNodeCopied(PDataNode node)
{
    if (OnNodeCopied)
        OnNodeCopied(this, node);
}

void TBaseDataTree::DoResetNode(PDataNode node)
{
    if (OnResetNode)
        OnResetNode(this, node);
}

int TBaseDataTree::DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column)
{
    int result = 0;
    if (OnCompareNodes)
        OnCompareNodes(this, node1, node2, column, result);
    return result;
}

void TBaseDataTree::DoStartOperation(TDTOperationKind kind)
{
    if (OnStartOperation)
        OnStartOperation(this, kind);
}

void TBaseDataTree::DoEndOperation(TDTOperationKind kind)
{
    if (OnEndOperation)
        OnEndOperation(this, kind);
}

void TBaseDataTree::Loaded()
{
    if (FStates.contains(tsNeedRootCountUpdate) && FRoot->ChildCount > 0) {
        DoStateChange({}, {tsNeedRootCountUpdate});
        const TDTMiscOptions misc = FOptions->MiscOptions();
        FOptions->SetMiscOptions(misc - TDTMiscOptions{toReadOnly});
        const uint32_t count = FRoot->ChildCount;
        FRoot->ChildCount = 0;
        BeginUpdate();
        try {
            SetChildCount(FRoot, count);
        } catch (...) {
            EndUpdateAfterError();
            FOptions->SetMiscOptions(misc);
            throw;
        }
        EndUpdate();
        FOptions->SetMiscOptions(misc);
    }
    // Columns added while loading left their positions and the header its
    // layout for now: without this every column would stay at x 0.
    TDataTreeColumns& columns = FHeader->Columns();
    columns.Loaded();
    if (FOptions->AutoOptions().contains(toAutoBidiColumnOrdering))
        columns.ResetPositions(layoutDirection() == Qt::RightToLeft);
    FHeader->RecalculateHeaderRect();
    FHeader->FixedAreaChanged();
    if (FHeader->Options().contains(hoAutoResize))
        columns.AdjustAutoSizeColumn(NoColumn, true);
}
