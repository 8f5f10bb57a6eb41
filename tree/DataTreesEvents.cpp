// The event dispatchers of the tree: one virtual per event, so descendant
// trees override the dispatcher rather than the event. Without a handler
// each returns its fixed default.
#include "tree/DataTrees.h"

#include <QImage>
#include <QPainter>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <memory>

void TBaseDataTree::DoStateChange(TDataTreeStates enter, TDataTreeStates leave)
{
    // The handler hears of the cache before it is in use, and a change it
    // makes to the rows there finds no cache to adjust: the cache then names
    // tops from before that change, so it does not come into use.
    const bool cacheComing = enter.contains(tsUseCache) && !FStates.contains(tsUseCache);
    const uint64_t generation = FValidationGeneration.load();
    if (OnStateChange && (!(enter - FStates).empty() || !(leave * FStates).empty())) {
        // The validation thread reports its states too; only the tree's own
        // thread counts handlers.
        if (QThread::currentThread() == thread())
            ++FHandlerEpoch;
        try {
            OnStateChange(this, enter, leave);
        } catch (const ETreeGone&) {
            throw;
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
    if (cacheComing && FStates.contains(tsUseCache) && FValidationGeneration.load() != generation)
        InvalidateCache();
}

void TBaseDataTree::DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates)
{
    const TDeferredFreeScope scope(this);
    if (OnInitNode)
        OnInitNode(this, parent, node, initStates);
}

bool TBaseDataTree::DoInitChildren(PDataNode node, uint32_t& childCount)
{
    const TDeferredFreeScope scope(this);
    if (!OnInitChildren)
        return false;
    OnInitChildren(this, node, childCount);
    return true;
}

TDTInterfaceData* TBaseDataTree::GetInterfaceFromNodeData(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetInterfaceFromNodeData(node);
    if (!node || node == FRoot || !node->States.contains(vsInterfaceData) || FNodeDataSize < int(sizeof(void*)))
        return nullptr;
    TDTInterfaceData* held = nullptr;
    std::memcpy(&held, GetNodeData(node), sizeof held);
    if (held)
        held->AddRef();
    return held;
}

void TBaseDataTree::FreeInterfaceData(PDataNode node)
{
    if (!node || node == FRoot || !node->States.contains(vsInterfaceData) || FNodeDataSize < int(sizeof(void*)))
        return;
    TDTInterfaceData* held = nullptr;
    std::memcpy(&held, GetNodeData(node), sizeof held);
    if (!held)
        return;
    std::memset(GetNodeData(node), 0, sizeof held);
    // The reference the node held.
    held->Release();
}

TBaseDataTree::TNodeWatch::TNodeWatch(TBaseDataTree& tree, std::vector<PDataNode> nodes)
    : FTree(&tree), FNodes(std::move(nodes))
{
    FTree->FNodeWatches.push_back(this);
}

TBaseDataTree::TNodeWatch::~TNodeWatch()
{
    if (FTree)
        std::erase(FTree->FNodeWatches, this);
}

void TBaseDataTree::DoFreeNode(PDataNode node)
{
    // Handed over already: a handler deleted it while its deletion ran.
    if (node->States.contains(vsDetached))
        return;
    // An edit or a hint about the node ends before the node goes.
    if (FStates.contains(tsEditing) && node == FFocusedNode && !FDestroying)
        KeepDeleting([this] { CancelEditNode(); });
    if (FHintData.HintNode == node)
        KeepDeleting([this] { CancelHint(); });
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
        ForgetDraggedNode(node);
    if (node == FHeightTrackNode) {
        FHeightTrackNode = nullptr;
        DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
    }
    for (TNodeWatch* watch : FNodeWatches)
        watch->Forget(node);
    if (node->States.contains(vsIndexesWaiting)) {
        node->States -= vsIndexesWaiting;
        std::erase(FIndexesWaiting, node);
    }
    // Inside an operation the memory stays until it ends: whatever goes on
    // after the handler that deleted the node finds it marked, not freed.
    if (HandlerRunning()) {
        node->States += TDataNodeStates{vsDeleting, vsDetached};
        FFreeLater.push_back(node);
        ReleasePendingNodesLater();
    } else if (FInnermostScope && (FOpenOperations > 0 || FHandlerEpoch != FDeletionEpoch)) {
        node->States += TDataNodeStates{vsDeleting, vsDetached};
        FPendingFree.push_back(node);
    } else {
        // Handed over from here on, as the nodes freed later are: the tree's
        // destructor, run by a free handler, leaves it to this free.
        node->States += vsDetached;
        ReleaseNode(node);
    }
    if (FUpdateCount == 0)
        EnsureNodeSelected();
}

void TBaseDataTree::ReleaseNode(PDataNode node)
{
    // The node left the tree already, so a free handler that destroys the
    // tree leaves only its memory to free here.
    struct FreeBlock {
        TBaseDataTree* tree;
        PDataNode node;
        TTreeEventWatch watch;
        ~FreeBlock()
        {
            if (watch.Gone()) {
                // Slabs went with the tree's pool; a block of the allocator goes here.
                if (!TDataTreeNodePool::Pooled())
                    std::free(node);
                return;
            }
            tree->FreeInterfaceData(node);
            tree->FreeNodeBlock(node);
        }
    } freeBlock{this, node, TTreeEventWatch(TreeEventWatchHead(this))};
    if (OnFreeNode && node->States.containsAny({vsInitialized, vsDataAccessed})) {
        // The handler may delete nodes a deletion under way still holds.
        ++FHandlerEpoch;
        // While the tree is destroyed every node is still handed over, also
        // after the handler failed for one of them.
        if (FDestroying)
            RunInDestructor("freeing a node", [this, node] { OnFreeNode(this, node); });
        else
            OnFreeNode(this, node);
    }
    FreeNodeInternalData(node);
}

void TBaseDataTree::ReleasePendingNodes()
{
    while (FPendingFreeNext < FPendingFree.size()) {
        const PDataNode node = FPendingFree[FPendingFreeNext++];
        RunInDestructor("freeing a node", [this, node] { ReleaseNode(node); });
    }
    FPendingFree.clear();
    FPendingFreeNext = 0;
}

void TBaseDataTree::ReleasePendingNodesLater()
{
    if (FReleaseLaterPosted)
        return;
    FReleaseLaterPosted = true;
    // Dropped by Qt when the tree goes first: its destructor frees them.
    QMetaObject::invokeMethod(
        &FReleaseLaterContext,
        [this] {
            FReleaseLaterPosted = false;
            // Within an operation or a handler (an event loop of its own let
            // this through) the nodes may still be held: the next outermost
            // operation to end asks again.
            if (FFreeLater.empty() || FInnermostScope || HandlerRunning())
                return;
            // The scope frees them as it closes, and stands back if a free
            // handler destroys the tree.
            EnterTreeFromQt([this] {
                const TDeferredFreeScope scope(this);
                FPendingFree.insert(FPendingFree.end(), FFreeLater.begin(), FFreeLater.end());
                FFreeLater.clear();
            });
        },
        Qt::QueuedConnection);
}

TBaseDataTree::TDeferredFreeScope::~TDeferredFreeScope() noexcept(false)
{
    if (!FTree)
        return;
    if (FKind == skOperation)
        --FTree->FOpenOperations;
    // The outermost deletion is done: a handler's error within it goes on to
    // the caller now (only logged while another error unwinds the stack).
    std::exception_ptr deletionError;
    if (FKind == skDeletion && --FTree->FOpenDeletions == 0)
        deletionError = std::exchange(FTree->FDeletionError, nullptr);
    const auto passOnDeletionError = [&] {
        if (!deletionError)
            return;
        if (std::uncaught_exceptions() == FUnwinding)
            std::rethrow_exception(deletionError);
        RunInDestructor("deleting nodes", [&] { std::rethrow_exception(deletionError); });
    };
    if (!FOuter && !FTree->FFreeLater.empty())
        FTree->ReleasePendingNodesLater();
    if (FOuter || FTree->FPendingFree.empty()) {
        FTree->FInnermostScope = FOuter;
        passOnDeletionError();
        return;
    }
    // Still the innermost scope while the nodes go, so deletions by their
    // free handlers join the list, and a handler that frees the tree cuts
    // this scope loose (the destructor takes the rest).
    while (FTree && FTree->FPendingFreeNext < FTree->FPendingFree.size()) {
        TBaseDataTree* tree = FTree;
        const PDataNode node = tree->FPendingFree[tree->FPendingFreeNext++];
        RunInDestructor("freeing a node", [tree, node] { tree->ReleaseNode(node); });
    }
    if (FTree) {
        FTree->FPendingFree.clear();
        FTree->FPendingFreeNext = 0;
        FTree->FInnermostScope = nullptr;
        passOnDeletionError();
        return;
    }
    // A free handler destroyed the tree (its error stayed in the release
    // above): the operation ends here, instead of its caller going on with
    // the freed tree. Not while an error already unwinds the stack.
    if (FReportsGone && std::uncaught_exceptions() == FUnwinding)
        throw ETreeGone();
}

void TBaseDataTree::DoChange(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    FChangeTimer.stop();
    FLastChangedNode = nullptr;
    DoStateChange({}, {tsChangePending});
    if (OnChange)
        OnChange(this, node);
}

void TBaseDataTree::DoStructureChange(PDataNode node, TChangeReason reason)
{
    const TDeferredFreeScope scope(this);
    FStructureChangeTimer.stop();
    FLastStructureChangeNode = nullptr;
    FLastStructureChangeReason = crIgnore;
    DoStateChange({}, {tsStructureChangePending});
    if (OnStructureChange)
        OnStructureChange(this, node, reason);
}

void TBaseDataTree::DoUpdating(TDTUpdateState state)
{
    const TDeferredFreeScope scope(this);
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
    const TDeferredFreeScope scope(this);
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    if (OnMeasureItem)
        OnMeasureItem(this, canvas, node, nodeHeight);
}

bool TBaseDataTree::DoExpanding(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnExpanding)
        OnExpanding(this, node, allowed);
    return allowed;
}

bool TBaseDataTree::DoCollapsing(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnCollapsing)
        OnCollapsing(this, node, allowed);
    return allowed;
}

void TBaseDataTree::DoExpanded(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnExpanded)
        OnExpanded(this, node);
    NotifyAccessibleExpansion(node);
}

void TBaseDataTree::DoCollapsed(PDataNode node)
{
    const TDeferredFreeScope scope(this);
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
    const TDeferredFreeScope scope(this);
    if (OnColumnClick)
        OnColumnClick(this, column, shift);
}

void TBaseDataTree::DoColumnDblClick(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    const TDeferredFreeScope scope(this);
    if (OnColumnDblClick)
        OnColumnDblClick(this, column, shift);
}

QString TBaseDataTree::DoGetImageText(PDataNode node, TDTImageKind kind, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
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
    const TDeferredFreeScope scope(this);
    if (!OnBeforeCellPaint)
        return;
    if (canvas)
        canvas->setFont(font());
    // Measuring only: nothing the handler draws may show. While the tree
    // paints nothing else can show, and letting redrawing go again would ask
    // for a whole new paint (Qt's way), so a measure taken by a paint handler
    // would have the tree paint for ever.
    if (mode == cpmGetContentMargin && !FStates.contains(tsPainting)) {
        const bool updates = updatesEnabled();
        setUpdatesEnabled(false);
        try {
            OnBeforeCellPaint(this, canvas, node, column, mode, cellRect, contentRect);
        } catch (const ETreeGone&) {
            throw;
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
    const TDeferredFreeScope scope(this);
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
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnNodeMoving)
        OnNodeMoving(this, node, target, allowed);
    return allowed;
}

void TBaseDataTree::DoNodeMoved(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnNodeMoved)
        OnNodeMoved(this, node);
}

bool TBaseDataTree::DoNodeCopying(PDataNode node, PDataNode target)
{
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnNodeCopying)
        OnNodeCopying(this, node, target, allowed);
    return allowed;
}

void TBaseDataTree::DoNodeCopied(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnNodeCopied)
        OnNodeCopied(this, node);
}

void TBaseDataTree::DoResetNode(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnResetNode)
        OnResetNode(this, node);
}

int TBaseDataTree::DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    int result = 0;
    if (OnCompareNodes)
        OnCompareNodes(this, node1, node2, column, result);
    return result;
}

void TBaseDataTree::DoStartOperation(TDTOperationKind kind)
{
    const TDeferredFreeScope scope(this);
    if (OnStartOperation)
        OnStartOperation(this, kind);
}

void TBaseDataTree::DoEndOperation(TDTOperationKind kind)
{
    const TDeferredFreeScope scope(this);
    if (OnEndOperation)
        OnEndOperation(this, kind);
}

void TBaseDataTree::Loaded()
{
    // The pending count comes on top of any node code linked while loading.
    const uint32_t pending = FPendingRootCount.value_or(0);
    FPendingRootCount.reset();
    DoStateChange({}, {tsNeedRootCountUpdate});
    if (pending > 0) {
        // Writable for the moment only: a read-only tree is read-only again
        // also when a handler fails as the rows come or the update ends (a
        // tree a handler destroyed is left alone).
        const bool readOnly = FOptions->MiscOptions().contains(toReadOnly);
        const auto restore = [&] {
            if (readOnly)
                FOptions->SetMiscOptions(FOptions->MiscOptions() + TDTMiscOptions{toReadOnly});
        };
        FOptions->SetMiscOptions(FOptions->MiscOptions() - TDTMiscOptions{toReadOnly});
        try {
            WithUpdateBracket(*this, [&] { SetChildCount(FRoot, FRoot->ChildCount + pending); });
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            restore();
            throw;
        }
        restore();
    }
    // Columns added while loading left their positions and the header its
    // layout for now: without this every column would stay at x 0.
    TDataTreeColumns& columns = FHeader->Columns();
    columns.Loaded();
    FHeader->ClampColumnIndexes();
    if (FOptions->AutoOptions().contains(toAutoBidiColumnOrdering))
        columns.ResetPositions(layoutDirection() == Qt::RightToLeft);
    FHeader->RecalculateHeaderRect();
    FHeader->FixedAreaChanged();
    if (FHeader->Options().contains(hoAutoResize))
        columns.AdjustAutoSizeColumn(NoColumn, true);
    // The scroll-bar options set while loading were only stored.
    ApplyScrollBarPolicies();
}

// ---- painting ------------------------------------------------------------

void TBaseDataTree::DoBeforePaint(QPainter* canvas)
{
    const TDeferredFreeScope scope(this);
    if (OnBeforePaint)
        OnBeforePaint(this, canvas);
}

void TBaseDataTree::DoAfterPaint(QPainter* canvas)
{
    const TDeferredFreeScope scope(this);
    if (OnAfterPaint)
        OnAfterPaint(this, canvas);
}

bool TBaseDataTree::DoBeforeItemPaint(QPainter* canvas, PDataNode node, const QRect& itemRect)
{
    const TDeferredFreeScope scope(this);
    bool customDraw = false;
    if (OnBeforeItemPaint)
        OnBeforeItemPaint(this, canvas, node, itemRect, customDraw);
    return customDraw;
}

void TBaseDataTree::DoAfterItemPaint(QPainter* canvas, PDataNode node, const QRect& itemRect)
{
    const TDeferredFreeScope scope(this);
    if (OnAfterItemPaint)
        OnAfterItemPaint(this, canvas, node, itemRect);
}

void TBaseDataTree::DoBeforeItemErase(QPainter* canvas, PDataNode node, const QRect& itemRect, QColor& color,
                                      TItemEraseAction& eraseAction)
{
    const TDeferredFreeScope scope(this);
    if (OnBeforeItemErase)
        OnBeforeItemErase(this, canvas, node, itemRect, color, eraseAction);
}

void TBaseDataTree::DoAfterItemErase(QPainter* canvas, PDataNode node, const QRect& itemRect)
{
    const TDeferredFreeScope scope(this);
    if (OnAfterItemErase)
        OnAfterItemErase(this, canvas, node, itemRect);
}

void TBaseDataTree::DoAfterCellPaint(QPainter* canvas, PDataNode node, TColumnIndex column, const QRect& cellRect)
{
    const TDeferredFreeScope scope(this);
    if (OnAfterCellPaint)
        OnAfterCellPaint(this, canvas, node, column, cellRect);
}

bool TBaseDataTree::DoPaintBackground(QPainter* canvas, const QRect& r)
{
    const TDeferredFreeScope scope(this);
    bool handled = false;
    if (OnPaintBackground)
        OnPaintBackground(this, canvas, r, handled);
    return handled;
}

void TBaseDataTree::DoBeforeDrawTreeLine(PDataNode node, int level, int& x)
{
    const TDeferredFreeScope scope(this);
    if (OnBeforeDrawTreeLine)
        OnBeforeDrawTreeLine(this, node, level, x);
}

void TBaseDataTree::DoGetLineStyle(std::array<uint8_t, 8>& pattern)
{
    const TDeferredFreeScope scope(this);
    if (OnGetLineStyle)
        OnGetLineStyle(this, pattern);
}

// ---- mouse, keys, scrolling ------------------------------------------------

void TBaseDataTree::DoHotChange(PDataNode oldNode, PDataNode newNode)
{
    const TDeferredFreeScope scope(this);
    if (OnHotChange)
        OnHotChange(this, oldNode, newNode);
}

void TBaseDataTree::DoGetCursor(QCursor& cursor)
{
    const TDeferredFreeScope scope(this);
    if (OnGetCursor)
        OnGetCursor(this, cursor);
}

void TBaseDataTree::DoMouseEnter()
{
    const TDeferredFreeScope scope(this);
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TBaseDataTree::DoMouseLeave()
{
    const TDeferredFreeScope scope(this);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TBaseDataTree::DoNodeDblClick(const THitInfo& hitInfo)
{
    const TDeferredFreeScope scope(this);
    if (OnNodeDblClick)
        OnNodeDblClick(this, hitInfo);
}

bool TBaseDataTree::DoKeyAction(int& key, Qt::KeyboardModifiers& shift)
{
    const TDeferredFreeScope scope(this);
    bool doDefault = true;
    if (OnKeyAction)
        OnKeyAction(this, key, shift, doDefault);
    return doDefault;
}

void TBaseDataTree::DoScroll(int deltaX, int deltaY)
{
    const TDeferredFreeScope scope(this);
    if (OnScroll)
        OnScroll(this, deltaX, deltaY);
}

void TBaseDataTree::DoCanSplitterResizeNode(QPoint p, PDataNode node, TColumnIndex column, bool& allowed)
{
    const TDeferredFreeScope scope(this);
    if (OnCanSplitterResizeNode)
        OnCanSplitterResizeNode(this, p, node, column, allowed);
}

// ---- the header's events -----------------------------------------------------

void TBaseDataTree::DoHeaderDblClick(const TDTHeaderHitInfo& hit)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderDblClick)
        OnHeaderDblClick(FHeader.get(), hit);
}

void TBaseDataTree::DoHeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderMouseDown)
        OnHeaderMouseDown(FHeader.get(), button, shift, x, y);
}

void TBaseDataTree::DoHeaderMouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderMouseMove)
        OnHeaderMouseMove(FHeader.get(), shift, x, y);
}

bool TBaseDataTree::DoHeaderDragging(TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnHeaderDragging)
        OnHeaderDragging(FHeader.get(), column, allowed);
    return allowed;
}

void TBaseDataTree::DoHeaderDraggedOut(TColumnIndex column, QPoint dropPoint)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderDraggedOut)
        OnHeaderDraggedOut(FHeader.get(), column, dropPoint);
}

void TBaseDataTree::DoGetHeaderCursor(Qt::CursorShape& cursor)
{
    const TDeferredFreeScope scope(this);
    if (OnGetHeaderCursor)
        OnGetHeaderCursor(FHeader.get(), cursor);
}

void TBaseDataTree::DoColumnVisibilityChanged(TColumnIndex column, bool visible)
{
    const TDeferredFreeScope scope(this);
    if (OnColumnVisibilityChanged)
        OnColumnVisibilityChanged(this, column, visible);
}

void TBaseDataTree::DoHeaderAddPopupItem(TColumnIndex column, TAddPopupItemType& cmd)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderAddPopupItem)
        OnHeaderAddPopupItem(this, column, cmd);
}

void TBaseDataTree::DoHeaderDraw(QPainter* canvas, TDataTreeColumn* column, const QRect& r, bool hover, bool pressed,
                                 TDTDropMarkMode dropMark)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderDraw)
        OnHeaderDraw(FHeader.get(), canvas, column, r, hover, pressed, dropMark);
}

void TBaseDataTree::DoHeaderDrawQueryElements(THeaderPaintInfo& paintInfo, THeaderPaintElements& elements)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderDrawQueryElements)
        OnHeaderDrawQueryElements(FHeader.get(), paintInfo, elements);
}

void TBaseDataTree::DoAdvancedHeaderDraw(THeaderPaintInfo& paintInfo, THeaderPaintElements elements)
{
    const TDeferredFreeScope scope(this);
    if (OnAdvancedHeaderDraw)
        OnAdvancedHeaderDraw(FHeader.get(), paintInfo, elements);
}
