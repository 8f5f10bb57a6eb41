// Structure operations of the tree: update brackets, linking and unlinking
// nodes, inserting, deleting, clearing, moving and re-initialising. Every
// other path that changes the shape of the tree ends in these primitives,
// so they alone keep counts, heights and the visible counter exact.
#include "tree/DataTrees.h"

#include "tree/DataTreesClipBoard.h"

#include <QScrollBar>

#include <cstring>
#include <optional>
#include <vector>

// ---- update brackets -------------------------------------------------

void TBaseDataTree::SetUpdateState(bool updating)
{
    if (FUpdateCount != 0)
        return;
    if (updating) {
        if (isVisible() && HasWindow()) {
            setUpdatesEnabled(false);
            FRedrawStopped = true;
        }
    } else if (FRedrawStopped) {
        // Resumed also when the tree was hidden meanwhile: redrawing stays
        // off until it is turned on, and shown again the tree would never paint.
        setUpdatesEnabled(true);
        FRedrawStopped = false;
    }
}

void TBaseDataTree::BeginUpdate()
{
    if (!FDestroying) {
        if (FUpdateCount == 0) {
            DoUpdating(usBegin);
            SetUpdateState(true);
        } else {
            DoUpdating(usUpdate);
        }
    }
    ++FUpdateCount;
    DoStateChange({tsUpdating});
}

void TBaseDataTree::EndUpdate()
{
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (FDestroying)
        return;
    if (FUpdateCount == 0 && FStates.contains(tsUpdating)) {
        if (FStates.contains(tsUpdateHiddenChildrenNeeded)) {
            DetermineHiddenChildrenFlagAllNodes();
            DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
        }
        DoStateChange({}, {tsUpdating});
        PackSelection();
        InvalidateCache();
        ValidateCache();
        if (HasWindow())
            UpdateScrollBars(false);
        // Whatever a handler does, redrawing comes back and the tree repaints.
        auto finish = [this] {
            if (FOptions->AutoOptions().contains(toAutoSort))
                SortTree(FHeader->SortColumn(), FHeader->SortDirection(), true);
            SetUpdateState(false);
            if (HasWindow())
                viewport()->update();
        };
        try {
            if (FStates.contains(tsStructureChangePending))
                DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
            if (FStates.contains(tsChangePending))
                DoChange(FLastChangedNode);
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            FStates -= TDataTreeStates{tsStructureChangePending, tsChangePending};
            FLastStructureChangeNode = nullptr;
            FLastStructureChangeReason = crIgnore;
            FLastChangedNode = nullptr;
            finish();
            DoUpdating(usEnd);
            throw;
        }
        finish();
    }
    if (FUpdateCount == 0) {
        DoUpdating(usEnd);
        EnsureNodeSelected();
    } else {
        DoUpdating(usUpdate);
    }
}

void TBaseDataTree::EndUpdateAfterError()
{
    // Only a destroyed tree's end goes on, instead of the error in flight.
    try {
        EndUpdate();
    } catch (const ETreeGone&) {
        throw;
    } catch (const std::exception& e) {
        qWarning("tree: a handler failed while an update was closed after an error: %s", e.what());
    } catch (...) {
        qWarning("tree: a handler failed while an update was closed after an error");
    }
}

// ---- linking ---------------------------------------------------------

void TBaseDataTree::InternalConnectNode(PDataNode node, PDataNode destination, TBaseDataTree* tree, TDTNodeAttachMode mode)
{
    // A node a handler deleted waits only for its memory to go: linked back
    // in, it would stay in the tree after it was freed.
    if (node->States.contains(vsDetached))
        return;
    StopValidationWalk();
    ++FShapeEpoch;
    if (tree && tree != this)
        ++tree->FShapeEpoch;
    PDataNode parent = nullptr;
    switch (mode) {
    case amInsertBefore: {
        parent = destination->Parent;
        node->PrevSibling = destination->PrevSibling;
        node->NextSibling = destination;
        node->Parent = parent;
        destination->PrevSibling = node;
        if (node->PrevSibling)
            node->PrevSibling->NextSibling = node;
        else
            parent->FirstChild = node;
        node->Index = destination->Index;
        tree->RenumberSiblingsFrom(destination, node->Index + 1);
        break;
    }
    case amInsertAfter: {
        parent = destination->Parent;
        node->PrevSibling = destination;
        node->NextSibling = destination->NextSibling;
        node->Parent = parent;
        destination->NextSibling = node;
        if (node->NextSibling)
            node->NextSibling->PrevSibling = node;
        else
            parent->LastChild = node;
        tree->RenumberSiblingsFrom(node, destination->Index + 1);
        break;
    }
    case amAddChildFirst: {
        parent = destination;
        node->PrevSibling = nullptr;
        node->NextSibling = parent->FirstChild;
        node->Parent = parent;
        if (parent->FirstChild)
            parent->FirstChild->PrevSibling = node;
        else
            parent->LastChild = node;
        parent->FirstChild = node;
        tree->RenumberSiblingsFrom(node, 0);
        break;
    }
    case amAddChildLast: {
        parent = destination;
        node->PrevSibling = parent->LastChild;
        node->NextSibling = nullptr;
        node->Parent = parent;
        node->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
        if (parent->LastChild)
            parent->LastChild->NextSibling = node;
        else
            parent->FirstChild = node;
        parent->LastChild = node;
        break;
    }
    case amNoWhere:
        break;
    }
    node->States -= TDataNodeStates{vsChecking, vsCutOrCopy, vsDeleting};
    if (mode == amNoWhere)
        return;
    ++parent->ChildCount;
    parent->States += vsHasChildren;
    tree->AdjustTotalCount(parent, node->TotalCount, true);
    if (parent->States.contains(vsExpanded) && node->States.contains(vsVisible)) {
        tree->AdjustTotalHeight(parent, node->TotalHeight, true);
        if (tree->GetFullyVisible(node))
            tree->FVisibleCount += tree->CountVisibleChildren(node) + (tree->GetEffectivelyVisible(node) ? 1 : 0);
    }
    if (parent != tree->FRoot) {
        if (tree->GetEffectivelyVisible(node))
            parent->States -= vsAllChildrenHidden;
        else if (parent->ChildCount == 1)
            parent->States += vsAllChildrenHidden;
    }
}

void TBaseDataTree::InternalDisconnectNode(PDataNode node, bool keepFocus, bool reindex, bool parentClearing)
{
    StopValidationWalk();
    if (node == FFocusedNode && !keepFocus) {
        DoFocusNode(nullptr, false);
        KeepDeleting([&] { DoFocusChange(FFocusedNode, FFocusedColumn); });
    }
    if (node == FRangeAnchor)
        KeepDeleting([&] { ResetRangeAnchor(); });
    PDataNode parent = node->Parent;
    // The parent's flag follows the children it keeps, so it is decided once
    // the node is out of the chain (a node being deleted stays linked here).
    const auto updateHiddenChildrenFlag = [&] {
        if (parent == FRoot || parentClearing)
            return;
        if (FUpdateCount > 0)
            FStates += tsUpdateHiddenChildrenNeeded;
        else if (parent->FirstChild)
            DetermineHiddenChildrenFlag(parent);
    };
    if (node->States.contains(vsDeleting)) {
        updateHiddenChildrenFlag();
        return;
    }
    node->States -= vsChecking;
    ++FShapeEpoch;
    --parent->ChildCount;
    const bool adjustHeight = parent->States.contains(vsExpanded) && node->States.contains(vsVisible);
    const bool wasVisible = GetFullyVisible(node);
    const uint32_t visibleDrop = wasVisible ? CountVisibleChildren(node) + (GetEffectivelyVisible(node) ? 1 : 0) : 0;
    if (parent->ChildCount == 0) {
        parent->States -= TDataNodeStates{vsAllChildrenHidden, vsHasChildren};
        if (parent != FRoot)
            parent->States -= vsExpanded;
    }
    AdjustTotalCount(parent, -int64_t(node->TotalCount), true);
    if (adjustHeight)
        AdjustTotalHeight(parent, -int64_t(node->TotalHeight), true);
    FVisibleCount -= visibleDrop;

    if (node->PrevSibling)
        node->PrevSibling->NextSibling = node->NextSibling;
    else
        parent->FirstChild = node->NextSibling;
    if (node->NextSibling) {
        node->NextSibling->PrevSibling = node->PrevSibling;
        if (reindex)
            RenumberSiblingsFrom(node->NextSibling, node->Index);
    } else {
        parent->LastChild = node->PrevSibling;
    }
    updateHiddenChildrenFlag();
    // The node keeps its own links: a handler of the free event may still look at them.
}

void TBaseDataTree::RenumberChildren(PDataNode parent)
{
    uint32_t index = 0;
    for (PDataNode run = parent->FirstChild; run; run = run->NextSibling)
        run->Index = index++;
}

void TBaseDataTree::RenumberSiblingsFrom(PDataNode from, uint32_t index)
{
    if (!from)
        return;
    PDataNode parent = from->Parent;
    // The whole list is numbered when the batch ends.
    if (parent->States.contains(vsIndexesWaiting) || FIndexBatchDepth > 0) {
        from->Index = index;
        if (!parent->States.contains(vsIndexesWaiting)) {
            parent->States += vsIndexesWaiting;
            FIndexesWaiting.push_back(parent);
        }
        return;
    }
    for (PDataNode run = from; run; run = run->NextSibling)
        run->Index = index++;
}

void TBaseDataTree::NumberIfWaiting(PDataNode parent)
{
    if (!parent->States.contains(vsIndexesWaiting))
        return;
    RenumberChildren(parent);
    parent->States -= vsIndexesWaiting;
}

TBaseDataTree::TIndexBatch::TIndexBatch(TBaseDataTree* tree) noexcept
    : FTree(tree), FWatch(TreeEventWatchHead(tree)), FUnwinding(std::uncaught_exceptions())
{
    if (FTree)
        ++FTree->FIndexBatchDepth;
}

TBaseDataTree::TIndexBatch::~TIndexBatch() noexcept(false)
{
    if (!FTree || FWatch.Gone() || --FTree->FIndexBatchDepth > 0)
        return;
    // Parents deleted on the way are still in memory (freed ones left the list).
    for (PDataNode parent : FTree->FIndexesWaiting)
        NumberIfWaiting(parent);
    FTree->FIndexesWaiting.clear();
    if (!FTree->FQueuedArrivals.empty())
        FTree->FireQueuedArrivals(std::uncaught_exceptions() != FUnwinding);
}

void TBaseDataTree::ReportArrival(TBaseDataTree* reporter, PDataNode node, TArrival kind)
{
    if (FIndexBatchDepth > 0) {
        FQueuedArrivals.push_back({reporter, node, kind});
        return;
    }
    if (kind == TArrival::Moved)
        reporter->DoNodeMoved(node);
    else
        reporter->DoNodeCopied(node);
}

void TBaseDataTree::FireQueuedArrivals(bool unwinding)
{
    // Every batch closes before the operation's scope: a node deleted by a
    // handler here or earlier in the batch is marked, not yet freed.
    const TDeferredFreeScope scope(this, skOperation, !unwinding);
    // Taken out first: a handler's own batch reports its arrivals itself.
    std::vector<TQueuedArrival> arrivals;
    arrivals.swap(FQueuedArrivals);
    const TTreeWatch self(this);
    std::exception_ptr error;
    for (const TQueuedArrival& arrival : arrivals) {
        TBaseDataTree* reporter = arrival.Reporter.data();
        if (!reporter || IsDeleted(arrival.Node))
            continue;
        try {
            if (arrival.Kind == TArrival::Moved)
                reporter->DoNodeMoved(arrival.Node);
            else
                reporter->DoNodeCopied(arrival.Node);
        } catch (const ETreeGone&) {
            // The reporter from another tree went: its other arrivals are not told.
            if (self.Gone())
                break;
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
        if (self.Gone())
            break;
    }
    if (self.Gone()) {
        if (!unwinding)
            throw ETreeGone();
        return;
    }
    if (!error)
        return;
    if (unwinding)
        RunInDestructor("telling of moved or copied nodes", [&] { std::rethrow_exception(error); });
    else
        std::rethrow_exception(error);
}

// ---- insert ------------------------------------------------------------

PDataNode TBaseDataTree::InsertNode(PDataNode node, TDTNodeAttachMode mode, void* userData)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InsertNode(node, mode, userData);
    if (mode == amNoWhere || FOptions->MiscOptions().contains(toReadOnly))
        return nullptr;
    // The parent's initialisation, the structure change and the sort run
    // handlers that may delete the place or the new node itself.
    const TDeferredFreeScope scope(this);
    CancelEditNode();
    if (!node)
        node = FRoot;
    if (node == FRoot) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    if ((mode == amAddChildFirst || mode == amAddChildLast) && !node->States.contains(vsInitialized))
        InitNode(node);
    if (IsDeleted(node))
        return nullptr;
    const std::optional<uint64_t> cacheFrom = CacheAdjustableFrom();
    PDataNode result = MakeNewNode();
    InternalConnectNode(result, node, this, mode);
    // One new row moves the rows after it: the cache follows, so the rows in
    // view (the horizontal range, the repaint) are found without a rebuild.
    const bool shown = GetFullyVisible(result) && GetEffectivelyVisible(result);
    const std::optional<uint64_t> cacheKept
        = CacheRowsAdded(result, cacheFrom, shown ? 1 : 0, shown ? int64_t(result->NodeHeight) : 0);
    // A user pointer needs a caller area that can hold it; otherwise it is ignored.
    if (userData && FNodeDataSize >= int(sizeof(void*))) {
        std::memcpy(GetNodeData(result), &userData, sizeof(void*));
        result->States += vsDataAccessed;
    }
    if (FUpdateCount == 0) {
        const bool autoSort = FOptions->AutoOptions().contains(toAutoSort) && FHeader->SortColumn() >= NoColumn;
        if (mode == amInsertBefore || mode == amInsertAfter) {
            StructureChange(result, crNodeAdded);
            if (autoSort && !IsDeleted(result))
                Sort(result->Parent, FHeader->SortColumn(), FHeader->SortDirection(), true);
            if (!IsDeleted(result))
                InvalidateToBottom(result);
        } else {
            StructureChange(node == FRoot ? nullptr : node, crChildAdded);
            if (autoSort && !IsDeleted(node))
                Sort(node, FHeader->SortColumn(), FHeader->SortDirection(), true);
            if (!IsDeleted(node))
                InvalidateToBottom(node);
        }
    }
    if (!CacheKeptSince(cacheKept))
        InvalidateCache();
    // Inside an update the bars are set once, when it ends. The horizontal
    // extent measures the rows on screen through the position cache, which
    // an insert inside an update invalidates: measured per insert, adding n
    // nodes to a shown folder cost n passes over all its rows.
    if (FUpdateCount == 0)
        UpdateScrollBars(true);
    else
        UpdateVerticalRange();
    return IsDeleted(result) ? nullptr : result;
}

PDataNode TBaseDataTree::AddChild(PDataNode parent, void* userData)
{
    if (TBaseDataTree* owner = OtherTreeOf(parent))
        return owner->AddChild(parent, userData);
    if (FOptions->MiscOptions().contains(toReadOnly))
        return nullptr;
    return InsertNode(parent, amAddChildLast, userData);
}

// ---- delete ------------------------------------------------------------

void TBaseDataTree::DeleteChildren(PDataNode node, bool resetHasChildren)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->DeleteChildren(node, resetHasChildren);
    if (!node || !node->FirstChild || FOptions->MiscOptions().contains(toReadOnly)) {
        if (node && resetHasChildren && !FOptions->MiscOptions().contains(toReadOnly))
            node->States -= vsHasChildren;
        return;
    }
    if (TouchesTheNodeBeingRead(node)) {
        FDeletesAfterRead.push_back({node, true, resetHasChildren});
        return;
    }
    const TDeferredFreeScope scope(this, skDeletion);
    // Outside an update the rows of a small branch going move the cached rows
    // after it instead of dropping the cache. The cache is out of use while
    // the deletion's handlers run, as the rows are then half gone.
    TCacheRowsRemoval cachePlan;
    if (FUpdateCount == 0)
        PlanCacheRowsRemoval(node, TRowsOfNode::Below, cachePlan);
    ++FUpdateCount;
    struct Guard {
        TBaseDataTree* tree;
        bool armed = true;
        TTreeEventWatch watch{TreeEventWatchHead(tree)};
        ~Guard()
        {
            if (armed && !watch.Gone())
                --tree->FUpdateCount;
        }
    } guard{this};
    if (cachePlan.Valid) {
        StopValidationWalk();
        DoStateChange({}, {tsUseCache});
    } else {
        InterruptValidation();
    }
    const int oldOffsetX = FOffsetX;
    const int oldOffsetY = FOffsetY;
    const bool childrenVisible = node == FRoot || (GetFullyVisible(node) && node->States.contains(vsExpanded));
    DeleteBranchBelow(node, childrenVisible);
    if (resetHasChildren)
        node->States -= vsHasChildren;
    EmptyBranch(node);
    guard.armed = false;
    --FUpdateCount;
    std::optional<uint64_t> cacheKept;
    if (cachePlan.Valid)
        cacheKept = ApplyCacheRowsRemoval(cachePlan);
    const bool cacheValid = CacheKeptSince(cacheKept);
    if (!cacheValid)
        InvalidateCache();
    // Rows above an open editor went: it moves up with its own row.
    KeepEditOnItsRow();
    if (FUpdateCount == 0) {
        PackSelection();
        if (!cacheValid)
            ValidateCache();
        UpdateScrollBars(true);
        if (oldOffsetX != FOffsetX || oldOffsetY != FOffsetY || node->States.contains(vsDetached))
            viewport()->update();
        else
            InvalidateToBottom(node);
        if (FStates.contains(tsChangePending)) {
            DoChange(FLastChangedNode);
            EnsureNodeSelected();
        }
    }
    // A handler may have deleted the node itself meanwhile: its own deletion reported it.
    if (!node->States.contains(vsDetached))
        StructureChange(node == FRoot ? nullptr : node, crChildDeleted);
}

// Every node below `top`, each child after its own children and the last
// child first, as deleting each child (and so its children) in turn would:
// the same events in the same order, but walked with a list of the branches
// open on the way instead of a call per level, so a chain of any depth goes
// without running out of stack.
void TBaseDataTree::DeleteBranchBelow(PDataNode top, bool childrenVisible)
{
    struct TOpenBranch {
        PDataNode Node;
        // Whether the branch's children are rows now.
        bool ChildrenVisible;
    };
    std::vector<TOpenBranch> open{{top, childrenVisible}};
    // The handlers run on the way (a focus change, a state change, the end
    // of an edit) may toggle, hide or move nodes: whether a branch's
    // children are rows is then read anew from the tree, so each child that
    // goes leaves the visible count as the tree counts it at that moment.
    uint64_t shape = FShapeEpoch;
    const auto rederive = [&] {
        bool visible = top == FRoot || (GetFullyVisible(top) && top->States.contains(vsExpanded));
        open.front().ChildrenVisible = visible;
        for (size_t k = 1; k < open.size(); ++k) {
            const PDataNode node = open[k].Node;
            visible = visible && node->States.contains(vsVisible) && node->States.contains(vsExpanded);
            open[k].ChildrenVisible = visible;
        }
        shape = FShapeEpoch;
    };
    while (!open.empty()) {
        if (shape != FShapeEpoch)
            rederive();
        const TOpenBranch branch = open.back();
        // The last child is read anew each round: a handler run by a deletion
        // may have taken another child out of the chain already.
        if (PDataNode run = branch.Node->LastChild) {
            if (branch.ChildrenVisible && GetEffectivelyVisible(run) && FVisibleCount > 0)
                --FVisibleCount;
            run->States += vsDeleting;
            PDataNode previous = run->PrevSibling;
            if (previous)
                previous->NextSibling = nullptr;
            // Unlink it from the parent first so nothing ever points at a freed child.
            branch.Node->LastChild = previous;
            if (!previous)
                branch.Node->FirstChild = nullptr;
            // A node already out of the tree (a handler deleted it twice) is left alone.
            if (run->States.contains(vsDetached) || FOptions->MiscOptions().contains(toReadOnly))
                continue;
            FUnlinkedBranches.push_back(run);
            if (FStates.contains(tsEditing) && FFocusedNode && (FFocusedNode == run || HasAsParent(FFocusedNode, run)))
                KeepDeleting([&] { CancelEditNode(); });
            if (FStates.contains(tsHint))
                KeepDeleting([&] { CancelHint(); });
            if (run->FirstChild) {
                KeepDeleting([&] { InterruptValidation(); });
                open.push_back({run, branch.ChildrenVisible && run->States.contains(vsVisible)
                                         && run->States.contains(vsExpanded)});
                continue;
            }
            FinishBranchNodeDeletion(run);
            continue;
        }
        open.pop_back();
        if (open.empty())
            break;
        // The branch's children are gone: it closes as a deletion of its
        // children within an update does, and then goes itself.
        PDataNode node = branch.Node;
        EmptyBranch(node);
        KeepDeleting([&] {
            InvalidateCache();
            KeepEditOnItsRow();
        });
        if (!node->States.contains(vsDetached))
            KeepDeleting([&] { StructureChange(node, crChildDeleted); });
        FinishBranchNodeDeletion(node);
    }
}

// A node whose children are all gone: closed, and its totals are its own row's.
void TBaseDataTree::EmptyBranch(PDataNode node)
{
    if (node != FRoot)
        node->States -= vsExpanded;
    node->ChildCount = 0;
    if (node == FRoot || node->States.contains(vsDeleting)) {
        node->TotalHeight = node->NodeHeight;
        node->TotalCount = 1;
        UpdateVerticalRange();
    } else {
        AdjustTotalHeight(node, GetEffectivelyFiltered(node) ? 0 : node->NodeHeight);
        AdjustTotalCount(node, 1);
    }
    node->FirstChild = nullptr;
    node->LastChild = nullptr;
}

// A node of a branch being deleted, its children gone: it leaves the
// selection and the tree and is freed (or waits for the operation's end).
void TBaseDataTree::FinishBranchNodeDeletion(PDataNode node)
{
    // A handler on the way deleted the node itself: that deletion did the rest.
    if (!node->States.contains(vsDetached)) {
        if (node->States.contains(vsSelected))
            KeepDeleting([&] { InternalRemoveFromSelection(node); });
        InternalDisconnectNode(node, false, false, true);
        // Once handed over the node is marked, so a free handler that
        // destroys the tree leaves it to the free under way.
        KeepDeleting([&] { DoFreeNode(node); });
    }
    ForgetUnlinkedBranch(node);
}

// The node finished last is the one taken out last (the branches still open
// lie before it), so it is found at the back: a deep branch closes in time
// linear in its depth. A deletion a handler broke off may leave others behind it.
void TBaseDataTree::ForgetUnlinkedBranch(PDataNode node)
{
    const auto at = std::find(FUnlinkedBranches.rbegin(), FUnlinkedBranches.rend(), node);
    if (at != FUnlinkedBranches.rend())
        FUnlinkedBranches.erase(std::next(at).base());
}

void TBaseDataTree::DeleteNode(PDataNode node, bool reindex, bool parentClearing)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->DeleteNode(node, reindex, parentClearing);
    // A node already out of the tree (a handler deleted it twice) is left alone.
    if (!node || node == FRoot || node->States.contains(vsDetached) || FOptions->MiscOptions().contains(toReadOnly))
        return;
    if (!parentClearing && TouchesTheNodeBeingRead(node)) {
        FDeletesAfterRead.push_back({node, false, false});
        return;
    }
    const TDeferredFreeScope scope(this, skDeletion);
    // A node that goes takes its edit with it: moving the focus away would
    // end the edit by accepting the text for a node that is being freed.
    if (FStates.contains(tsEditing) && FFocusedNode && (FFocusedNode == node || HasAsParent(FFocusedNode, node)))
        CancelEditNode();
    PDataNode parent = node->Parent;
    if (!parentClearing) {
        StructureChange(parent == FRoot ? nullptr : parent, crChildDeleted);
    }
    const int oldOffsetX = FOffsetX;
    const int oldOffsetY = FOffsetY;
    // The rows after it move up under a shown hint.
    if (FStates.contains(tsHint))
        CancelHint();
    // Outside an update the node's children and then its own row move the
    // cached rows after them instead of dropping the cache.
    if (!parentClearing) {
        if (CacheAdjustableFrom())
            StopValidationWalk();
        else
            InterruptValidation();
    }
    DeleteChildren(node, false);
    // A handler on the way deleted the node itself: that deletion did the rest.
    if (node->States.contains(vsDetached))
        return;
    TCacheRowsRemoval cachePlan;
    if (!parentClearing && reindex && !node->FirstChild)
        PlanCacheRowsRemoval(node, TRowsOfNode::Branch, cachePlan);
    if (!parentClearing && !cachePlan.Valid)
        InterruptValidation();
    if (node->States.contains(vsSelected)) {
        if (FUpdateCount == 0) {
            const bool synch = FStates.contains(tsSynchMode);
            FStates += tsSynchMode;
            KeepDeleting([&] { RemoveFromSelection(node); });
            if (!synch)
                FStates -= tsSynchMode;
            InvalidateToBottom(parent);
        } else {
            KeepDeleting([&] { InternalRemoveFromSelection(node); });
        }
    } else {
        InvalidateToBottom(parent);
    }
    InternalDisconnectNode(node, false, reindex, parentClearing);
    std::optional<uint64_t> cacheKept;
    if (cachePlan.Valid)
        cacheKept = ApplyCacheRowsRemoval(cachePlan);
    KeepDeleting([&] { DoFreeNode(node); });
    if (parentClearing)
        return;
    // A parent left without children has neither flag (the disconnect cleared both).
    if (parent->FirstChild)
        DetermineHiddenChildrenFlag(parent);
    const bool cacheValid = CacheKeptSince(cacheKept);
    if (!cacheValid)
        InvalidateCache();
    KeepEditOnItsRow();
    if (FUpdateCount == 0) {
        if (!cacheValid)
            ValidateCache();
        UpdateScrollBars(true);
        if (oldOffsetX != FOffsetX || oldOffsetY != FOffsetY)
            viewport()->update();
    }
}

void TBaseDataTree::DeleteNodes(const std::vector<PDataNode>& nodes)
{
    const TDeferredFreeScope scope(this);
    if (nodes.empty())
        return;
    WithUpdateBracket(*this, [&] {
        // Every list a node left is renumbered once, before the update's
        // closing events; a node of another tree goes by its own tree.
        const TIndexBatch batch(this);
        for (size_t i = nodes.size(); i-- > 0;)
            if (!IsDeleted(nodes[i]))
                DeleteNode(nodes[i]);
    });
}

void TBaseDataTree::DeleteSelectedNodes()
{
    if (FSelectionCount == 0 || FOptions->MiscOptions().contains(toReadOnly))
        return;
    DeleteNodes(GetSortedSelection(true));
}

void TBaseDataTree::Clear()
{
    if (!((FRoot->FirstChild && !FOptions->MiscOptions().contains(toReadOnly)) || FDestroying))
        return;
    if (FReadingNode && !FDestroying) {
        FClearAfterRead = true;
        return;
    }
    BeginUpdate();
    try {
        InterruptValidation();
        if (FStates.containsAny({tsEditing, tsEditPending}))
            CancelEditNode();
        // A band drawn over the old rows would select among the new ones.
        EndRubberBand();
        if (FStates.containsAny({tsCutPending, tsCopyPending})) {
            ReleaseOwnClipboardData();
            DoStateChange({}, {tsCutPending, tsCopyPending});
        }
        ClearSelection(true);
        FFocusedNode = nullptr;
        FCurrentHotNode = nullptr;
        FDropTargetNode = nullptr;
        FLastChangedNode = nullptr;
        FRangeAnchor = nullptr;
        FLastDropTarget = nullptr;
        FLastSearchNode = nullptr;
        DeleteChildren(FRoot, true);
        FOffsetX = 0;
        FOffsetY = 0;
        UpdateEffectiveOffsetX();
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---- move --------------------------------------------------------------

void TBaseDataTree::MoveTo(PDataNode source, PDataNode target, TDTNodeAttachMode mode, bool childrenOnly)
{
    MoveNode(source, target, mode, childrenOnly, false);
}

void TBaseDataTree::MoveNode(PDataNode source, PDataNode target, TDTNodeAttachMode mode, bool childrenOnly, bool asked)
{
    if (TBaseDataTree* owner = OtherTreeOf(source)) {
        // No target still means this tree's root.
        if (!target) {
            target = FRoot;
            mode = amAddChildFirst;
        }
        return owner->MoveNode(source, target, mode, childrenOnly, asked);
    }
    const TDeferredFreeScope scope(this);
    const bool allowedPair = source != target || ((mode == amInsertBefore || mode == amInsertAfter) && childrenOnly);
    if (!allowedPair || mode == amNoWhere || !source || source == FRoot || FOptions->MiscOptions().contains(toReadOnly))
        return;
    TBaseDataTree* targetTree = this;
    if (!target) {
        target = FRoot;
        mode = amAddChildFirst;
    } else {
        targetTree = TreeFromNode(target);
        if (!targetTree)
            return;
    }
    // This tree's handlers may delete the target in its own tree as well.
    std::optional<TDeferredFreeScope> targetScope;
    if (targetTree != this)
        targetScope.emplace(targetTree, skOperation, false);
    if (target == targetTree->FRoot) {
        if (mode == amInsertBefore)
            mode = amAddChildFirst;
        else if (mode == amInsertAfter)
            mode = amAddChildLast;
    }
    // A handler of either tree may destroy the other one. This tree's going
    // reaches the caller as ETreeGone; the target's ends the move quietly,
    // with the nodes not yet moved still here.
    const TTreeWatch self(this);
    const TTreeWatch other(targetTree != this ? targetTree : nullptr);
    const auto endsWithoutTarget = [&] {
        if (self.Gone() || !other.Gone())
            throw;
    };
    try {
        if (!target->States.contains(vsInitialized))
            targetTree->InitNode(target);
        else if (target->States.contains(vsHasChildren) && target->ChildCount == 0)
            targetTree->InitChildren(target);
    } catch (const ETreeGone&) {
        endsWithoutTarget();
    }
    self.ThrowIfGone();

    // A handler that deleted the source or the target leaves nothing to move.
    const bool allowed = !other.Gone() && !IsDeleted(target) && !IsDeleted(source)
        && (asked || DoNodeMoving(source, target == targetTree->FRoot ? nullptr : target)) && !other.Gone()
        && !IsDeleted(target) && !IsDeleted(source);
    // What the closing event names: the source, unless it went to another
    // tree and was freed here; then the branch it left.
    PDataNode moved = source;
    if (allowed) {
        if (targetTree == this) {
            if (source != target && HasAsParent(target, source))
                RaiseTreeError(hcTFWrongMoveError);
            InterruptValidation();
            // Children moved one by one leave and join their lists once.
            const TIndexBatch batch(childrenOnly ? this : nullptr);
            if (IsDeleted(source) || IsDeleted(target)) {
                // A handler of the interrupted validation deleted one of them.
            } else if (!childrenOnly) {
                InternalDisconnectNode(source, true, true);
                InternalConnectNode(source, target, this, mode);
                ReportArrival(this, source, TArrival::Moved);
            } else if (mode == amAddChildFirst) {
                // The moved events wait for the batch's end, when every child
                // is in its place and numbered. A handler of the moves may
                // still delete the source, the target or the child still to
                // come: the move stops with what went so far.
                PDataNode run = source->LastChild;
                while (run && !IsDeleted(run) && run->Parent == source && !IsDeleted(source) && !IsDeleted(target)) {
                    PDataNode previous = run->PrevSibling;
                    InternalDisconnectNode(run, true, false);
                    InternalConnectNode(run, target, this, mode);
                    ReportArrival(this, run, TArrival::Moved);
                    run = previous;
                }
            } else {
                // Children placed behind (or before) one another keep their order.
                PDataNode destination = target;
                PDataNode run = source->FirstChild;
                while (run && !IsDeleted(run) && run->Parent == source && !IsDeleted(source) && !IsDeleted(destination)) {
                    PDataNode next = run->NextSibling;
                    InternalDisconnectNode(run, true, false);
                    InternalConnectNode(run, destination, this, mode);
                    ReportArrival(this, run, TArrival::Moved);
                    if (mode == amInsertAfter)
                        destination = run;
                    run = next;
                }
            }
            // The children were taken out without renumbering the rest: a
            // move a handler stopped half way leaves some behind.
            if (childrenOnly && !IsDeleted(source))
                RenumberChildren(source);
        } else {
            PDataNode parent = source->Parent;
            const auto whatMoved = [&] {
                // Only addresses are compared: the source may be gone.
                bool stayed = childrenOnly;
                for (PDataNode run = parent->FirstChild; run && !stayed; run = run->NextSibling)
                    stayed = run == source;
                if (!stayed)
                    moved = parent == FRoot ? nullptr : parent;
            };
            try {
                MoveToOtherTree(source, target, targetTree, mode, childrenOnly);
            } catch (const ETreeGone&) {
                endsWithoutTarget();
            }
            self.ThrowIfGone();
            whatMoved();
        }
    }
    if (other.Gone()) {
        // This tree's rows changed as far as the move went.
        InvalidateCache();
        if (FUpdateCount == 0) {
            ValidateCache();
            UpdateScrollBars(true);
            viewport()->update();
        }
        StructureChange(moved, crNodeMoved);
        return;
    }
    InvalidateCache();
    if (allowed) {
        KeepEditOnItsRow();
        if (targetTree != this)
            targetTree->KeepEditOnItsRow();
    }
    if (FUpdateCount == 0 && allowed) {
        ValidateCache();
        UpdateScrollBars(true);
        viewport()->update();
        if (targetTree != this)
            targetTree->viewport()->update();
    }
    StructureChange(moved, crNodeMoved);
}

// ---- re-initialising ---------------------------------------------------

void TBaseDataTree::ReinitNode(PDataNode node, bool recursive)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ReinitNode(node, recursive);
    const TDeferredFreeScope scope(this);
    if (node && node != FRoot) {
        node->States -= TDataNodeStates{vsChecking, vsCutOrCopy, vsDeleting, vsHeightMeasured};
        if (node->States.contains(vsInitialized))
            InitNode(node);
    }
    if (recursive)
        ReinitChildren(node, true);
}

void TBaseDataTree::ReinitChildren(PDataNode node, bool recursive)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ReinitChildren(node, recursive);
    const TDeferredFreeScope scope(this);
    if (!node)
        node = FRoot;
    if (!recursive) {
        InitChildren(node);
        for (PDataNode run = node->FirstChild; run;) {
            PDataNode next = run->NextSibling;
            ReinitNode(run, false);
            run = IsDeleted(next) ? nullptr : next;
        }
        return;
    }
    // Each node before its children, as deep as a branch goes: the walk keeps
    // its own stack of the siblings still to come.
    InitChildren(node);
    std::vector<PDataNode> later;
    PDataNode run = node->FirstChild;
    for (;;) {
        while (!run && !later.empty()) {
            run = later.back();
            later.pop_back();
        }
        if (!run)
            break;
        if (IsDeleted(run)) {
            run = nullptr;
            continue;
        }
        PDataNode next = run->NextSibling;
        ReinitNode(run, false);
        if (IsDeleted(run)) {
            run = IsDeleted(next) ? nullptr : next;
            continue;
        }
        InitChildren(run);
        later.push_back(next);
        run = run->FirstChild;
    }
}

void TBaseDataTree::ResetNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ResetNode(node);
    const TDeferredFreeScope scope(this);
    // A read-only tree keeps its children, so the node keeps its states too:
    // a collapsed node still counted with its children would break the totals.
    if (FOptions->MiscOptions().contains(toReadOnly))
        return;
    DoCancelEdit();
    if (!node || node == FRoot) {
        Clear();
        return;
    }
    DoResetNode(node);
    DeleteChildren(node, false);
    node->States -= TDataNodeStates{vsInitialized, vsChecking, vsCutOrCopy, vsDeleting, vsExpanded, vsHasChildren, vsHeightMeasured};
    InvalidateNode(node);
}

void TBaseDataTree::ValidateNode(PDataNode node, bool recursive)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ValidateNode(node, recursive);
    // An initialisation handler may delete what the walk still holds.
    const TDeferredFreeScope scope(this);
    if (!node) {
        node = FRoot;
    } else if (!node->States.contains(vsInitialized)) {
        InitNode(node);
    }
    if (recursive && !IsDeleted(node))
        ValidateChildren(node, true);
}

void TBaseDataTree::ValidateChildren(PDataNode node, bool recursive)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ValidateChildren(node, recursive);
    const TDeferredFreeScope scope(this);
    if (!node)
        node = FRoot;
    const auto createChildren = [this](PDataNode parent) {
        if (parent->States.contains(vsHasChildren) && parent->ChildCount == 0)
            InitChildren(parent);
    };
    createChildren(node);
    // Each node before its children, as deep as a branch goes: the walk keeps
    // its own stack of the nodes it went down from, each with the sibling that
    // followed it when it was reached (where a handler takes the node out).
    struct TAbove {
        PDataNode Node;
        PDataNode Next;
    };
    std::vector<TAbove> above;
    const auto nextOf = [](PDataNode n, PDataNode captured) {
        const PDataNode next = IsDeleted(n) ? captured : n->NextSibling;
        return next && !IsDeleted(next) ? next : nullptr;
    };
    PDataNode run = IsDeleted(node) ? nullptr : node->FirstChild;
    while (run) {
        const PDataNode next = run->NextSibling;
        if (!run->States.contains(vsInitialized))
            InitNode(run);
        if (recursive && !IsDeleted(run)) {
            createChildren(run);
            if (!IsDeleted(run) && run->FirstChild) {
                above.push_back({run, next});
                run = run->FirstChild;
                continue;
            }
        }
        run = nextOf(run, next);
        while (!run && !above.empty()) {
            const TAbove up = above.back();
            above.pop_back();
            run = nextOf(up.Node, up.Next);
        }
    }
}
