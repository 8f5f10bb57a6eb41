// The node store of the tree: node blocks, initialisation on demand, child
// counts, the subtree totals and heights, visibility and the delayed change
// events. Every count is updated along the parent chain only, so nothing
// here walks the whole tree except the explicit "all nodes" routines.
#include "tree/DataTrees.h"

#include "tree/DTDragImage.h"
#include "tree/DataTreesClipBoard.h"
#include "tree/DataTreesWorker.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kFallbackNodeHeight = 18;
constexpr uint32_t kMaxNodeHeight = 0xFFFF;

int roundUp8(int value) { return (value + 7) & ~7; }

} // namespace

TBaseDataTree::TBaseDataTree(QWidget* parent) : QAbstractScrollArea(parent)
{
    InitializeTreeGlobals();
    TWorkerThread::AddThreadReference();
    FOptions = std::make_unique<TCustomDataTreeOptions>(this);
    FHeader = std::make_unique<TDTHeader>(this);
    resize(200, 100);
    // Clicks take the focus by hand, and only when there is a node to click.
    setFocusPolicy(Qt::TabFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    // Qt's styles count as visual styles: a theme-aware tree draws through them.
    if (FOptions->PaintOptions().contains(toThemeAware))
        DoStateChange({tsUseThemes});
    InitRootNode();
    UpdateVerticalRange();
    InitInputParts();
}

TBaseDataTree::~TBaseDataTree()
{
    // Qt goes on drawing the widget it painted after its paint event
    // returns, and no step of Qt's survives the widget going meanwhile: a
    // named stop instead of a crash somewhere inside Qt.
    if (FQtPaints > 0)
        qFatal("A tree was destroyed by one of its own handlers while it was being painted; "
               "a paint handler must use deleteLater() to remove the tree.");
    if (FQtDeliveries > 0)
        qFatal("A tree was destroyed by one of its own handlers while Qt was still delivering an event to it; "
               "the handler must use deleteLater() to remove the tree.");
    // Whatever waits on the stack for a handler (or a nested event loop) to
    // return learns the tree went, and leaves without touching it.
    TTreeEventWatch::MarkAllGone(FInnermostEventWatch);
    // A scroll bar Qt goes on with after the tree's slot returns outlives
    // the tree until the event loop frees it.
    TPartDelivery::ReleaseAll(FInnermostPartDelivery);
    // Handlers still hear of the tree going, but an error they raise has no
    // caller to reach: it is logged, and the worker still lets go of the tree.
    FDestroying = true;
    InterruptValidation();
    // A read-only tree still frees its nodes (and tells the application).
    if (FOptions->MiscOptions().contains(toReadOnly))
        FOptions->SetMiscOptions(FOptions->MiscOptions() - TDTMiscOptions{toReadOnly});
    FChangeTimer.stop();
    FStructureChangeTimer.stop();
    RunInDestructor("stopping wheel panning", [this] { StopWheelPanning(); });
    RunInDestructor("cancelling an edit", [this] { CancelEditNode(); });
    // A tree that goes while its own drag runs ends that drag: the drag
    // object is the tree's child, and destroyed inside Qt's drag loop it
    // would leave the program in that loop for good. Qt frees it once the
    // loop is over.
    if (FRunningDrag) {
        FRunningDrag->setParent(nullptr);
        QDrag::cancel();
    }
    FEditLink.reset();
    // State changes and freed nodes log what their handlers throw from here
    // on, so every node is freed.
    RunInDestructor("freeing the nodes", [this] { Clear(); });
    // Freed by a handler: the operations still open on the stack must not
    // touch the tree again, and the nodes detached under them go now.
    for (TDeferredFreeScope* scope = FInnermostScope; scope; scope = scope->FOuter)
        scope->FTree = nullptr;
    FInnermostScope = nullptr;
    for (TNodeWatch* watch : FNodeWatches)
        watch->FTree = nullptr;
    FNodeWatches.clear();
    FreeNodesHeldForLater();
    std::free(FRoot);
    FRoot = nullptr;
    TWorkerThread::ReleaseThreadReference();
}

void TBaseDataTree::FreeNodesHeldForLater()
{
    // A handler destroyed the tree in the middle of a deletion: what it had
    // taken out of the tree, with whatever is still under it, goes as well.
    for (const PDataNode top : FUnlinkedBranches) {
        if (top->States.contains(vsDetached))
            continue;
        const size_t first = FPendingFree.size();
        std::vector<PDataNode> open{top};
        while (!open.empty()) {
            const PDataNode node = open.back();
            open.pop_back();
            FPendingFree.push_back(node);
            for (PDataNode child = node->FirstChild; child; child = child->NextSibling)
                if (!child->States.contains(vsDetached))
                    open.push_back(child);
        }
        // Children before their parents.
        std::reverse(FPendingFree.begin() + qsizetype(first), FPendingFree.end());
    }
    FUnlinkedBranches.clear();
    // Free handlers may delete more nodes as these go.
    do {
        FPendingFree.insert(FPendingFree.end(), FFreeLater.begin(), FFreeLater.end());
        FFreeLater.clear();
        ReleasePendingNodes();
    } while (!FFreeLater.empty());
}

size_t TBaseDataTree::NodeBlockSize() const
{
    return size_t(kNodeHeaderSize) + size_t(roundUp8(std::max(FNodeDataSize, 0))) + size_t(FTotalInternalDataSize);
}

void TBaseDataTree::InitRootNode(int oldSize)
{
    const size_t size = size_t(kNodeHeaderSize) + size_t(FTotalInternalDataSize);
    if (!FRoot) {
        FRoot = static_cast<PDataNode>(std::calloc(1, size));
        if (!FRoot)
            throw std::bad_alloc();
    } else {
        auto* grown = static_cast<PDataNode>(std::realloc(FRoot, size));
        if (!grown)
            throw std::bad_alloc();
        FRoot = grown;
        if (size > size_t(oldSize))
            std::memset(reinterpret_cast<char*>(FRoot) + oldSize, 0, size - size_t(oldSize));
        // The block may have moved: children point back at it.
        for (PDataNode child = FRoot->FirstChild; child; child = child->NextSibling)
            child->Parent = FRoot;
    }
    FRoot->Parent = nullptr;
    FRoot->OwnerTree = this;
    FRoot->PrevSibling = FRoot;
    FRoot->NextSibling = FRoot;
    FRoot->States = {vsInitialized, vsExpanded, vsHasChildren, vsVisible};
    if (oldSize == 0) {
        FRoot->TotalCount = 1;
        FRoot->NodeHeight = uint16_t(FDefaultNodeHeight);
        FRoot->TotalHeight = uint32_t(FDefaultNodeHeight);
    }
    FRoot->Align = 50;
}

PDataNode TBaseDataTree::MakeNewNode()
{
    if (FNodeDataSize <= 0) {
        // No data area yet: the application is asked, also after it once answered 0. Blocks
        // already made keep their layout, so the answer counts only while the tree holds none.
        int size = FNodeDataSize;
        DoGetNodeDataSize(size);
        if (FNodeDataSize == -1 || !FRoot->FirstChild)
            FNodeDataSize = std::max(size, 0);
    }
    auto* node = static_cast<PDataNode>(FNodePool.Allocate(NodeBlockSize()));
    if (!node)
        throw std::bad_alloc();
    ++FNodeGeneration;
    node->OwnerTree = this;
    node->TotalCount = 1;
    node->NodeHeight = uint16_t(FDefaultNodeHeight);
    node->TotalHeight = uint32_t(FDefaultNodeHeight);
    node->States = {vsVisible};
    node->Align = 50;
    return node;
}

PDataNode TBaseDataTree::AppendNewChild(PDataNode parent)
{
    // Links only: the caller keeps the totals and counters.
    StopValidationWalk();
    PDataNode child = MakeNewNode();
    child->Parent = parent;
    child->PrevSibling = parent->LastChild;
    child->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
    if (parent->LastChild)
        parent->LastChild->NextSibling = child;
    else
        parent->FirstChild = child;
    parent->LastChild = child;
    ++parent->ChildCount;
    return child;
}

void TBaseDataTree::FreeNodeBlock(PDataNode node)
{
    ++FNodeGeneration;
    FNodePool.Free(node);
}

int TBaseDataTree::AllocateInternalDataArea(int size)
{
    // Every node block is sized when it is made: an area reserved now would
    // lie past the end of the nodes already there (or still waiting to be
    // freed), and writing it would overrun their memory.
    if (FRoot->FirstChild || !FPendingFree.empty() || !FFreeLater.empty())
        RaiseTreeError(QStringLiteral("Unable to reserve a node area, the tree already holds nodes."), 0);
    const int oldSize = kNodeHeaderSize + FTotalInternalDataSize;
    const int offset = FTotalInternalDataSize;
    FTotalInternalDataSize += roundUp8(std::max(size, 0));
    InitRootNode(oldSize);
    return offset;
}

void* TBaseDataTree::InternalData(PDataNode node, int offset) const
{
    if (!node || node == FRoot)
        return nullptr;
    return reinterpret_cast<char*>(node) + kNodeHeaderSize + roundUp8(std::max(FNodeDataSize, 0)) + offset;
}

void* TBaseDataTree::GetNodeData(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNodeData(node);
    if (!node || node == FRoot || FNodeDataSize <= 0)
        return nullptr;
    node->States += vsDataAccessed;
    return reinterpret_cast<char*>(node) + kNodeHeaderSize;
}

// ---- totals -----------------------------------------------------------

void TBaseDataTree::AdjustTotalCount(PDataNode node, int64_t value, bool relative)
{
    const int64_t difference = relative ? value : value - int64_t(node->TotalCount);
    if (difference == 0)
        return;
    for (PDataNode run = node; run; run = (run == FRoot) ? nullptr : run->Parent)
        run->TotalCount = uint32_t(int64_t(run->TotalCount) + difference);
}

void TBaseDataTree::AdjustTotalHeight(PDataNode node, int64_t value, bool relative)
{
    const int64_t difference = relative ? value : value - int64_t(node->TotalHeight);
    if (difference != 0) {
        PDataNode run = node;
        while (run) {
            run->TotalHeight = uint32_t(int64_t(run->TotalHeight) + difference);
            if (!run->States.contains(vsVisible) || run == FRoot)
                break;
            run = run->Parent;
            if (!run || !run->States.contains(vsExpanded))
                break;
        }
    }
    UpdateVerticalRange();
}

void TBaseDataTree::UpdateVerticalRange()
{
    // Rows may add up to more than a scroll bar counts: the range stops
    // there, and the rows past it lie beyond the bar's reach.
    FRangeY = int(std::clamp<int64_t>(int64_t(FRoot->TotalHeight) + FBottomSpace - FRoot->NodeHeight, 0, INT_MAX));
}

void TBaseDataTree::SetBottomSpace(int value)
{
    if (value == FBottomSpace)
        return;
    FBottomSpace = value;
    UpdateVerticalRange();
    UpdateScrollBars(true);
}

// ---- visibility -------------------------------------------------------

bool TBaseDataTree::GetEffectivelyFiltered(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetEffectivelyFiltered(node);
    return node && node->States.contains(vsFiltered) && !FOptions->PaintOptions().contains(toShowFilteredNodes);
}

bool TBaseDataTree::GetEffectivelyVisible(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetEffectivelyVisible(node);
    return node && node->States.contains(vsVisible) && !GetEffectivelyFiltered(node);
}

bool TBaseDataTree::GetVisiblePath(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetVisiblePath(node);
    if (!node || node == FRoot)
        return true;
    for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent) {
        if (!run->States.contains(vsExpanded) || !run->States.contains(vsVisible))
            return false;
    }
    return true;
}

bool TBaseDataTree::GetFullyVisible(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFullyVisible(node);
    if (!node)
        return false;
    if (node->States.contains(vsVisible) && node != FRoot)
        return GetVisiblePath(node);
    return node->States.contains(vsVisible);
}

uint32_t TBaseDataTree::CountVisibleChildren(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->CountVisibleChildren(node);
    // Iterative over the expanded visible subtree: deep trees must not
    // overflow the stack.
    if (!node || !node->States.contains(vsExpanded))
        return 0;
    uint32_t count = 0;
    std::vector<PDataNode> pending{node};
    while (!pending.empty()) {
        PDataNode parent = pending.back();
        pending.pop_back();
        for (PDataNode child = parent->FirstChild; child; child = child->NextSibling) {
            if (!child->States.contains(vsVisible))
                continue;
            if (GetEffectivelyVisible(child))
                ++count;
            if (child->States.contains(vsExpanded) && child->FirstChild)
                pending.push_back(child);
        }
    }
    return count;
}

bool TBaseDataTree::GetVisible(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetVisible(node);
    if (!node)
        node = FRoot;
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    return node->States.contains(vsVisible);
}

void TBaseDataTree::SetVisible(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetVisible(node, value);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot || node->States.contains(vsVisible) == value)
        return;
    InterruptValidation();
    // The state change handler may have deleted the node, or hidden or shown
    // it itself: the change is made from the node as it is now.
    if (IsDeleted(node) || node->States.contains(vsVisible) == value)
        return;
    PDataNode parent = node->Parent;
    const bool pathVisible = GetVisiblePath(node);
    ++FShapeEpoch;
    if (value) {
        node->States += vsVisible;
        if (parent->States.contains(vsExpanded))
            AdjustTotalHeight(parent, node->TotalHeight, true);
        if (pathVisible)
            FVisibleCount += CountVisibleChildren(node) + (GetEffectivelyVisible(node) ? 1 : 0);
        if (!GetEffectivelyFiltered(node))
            parent->States -= vsAllChildrenHidden;
    } else {
        if (parent->States.contains(vsExpanded))
            AdjustTotalHeight(parent, -int64_t(node->TotalHeight), true);
        if (pathVisible)
            FVisibleCount -= CountVisibleChildren(node) + (GetEffectivelyVisible(node) ? 1 : 0);
        node->States -= vsVisible;
        if (FUpdateCount > 0)
            FStates += tsUpdateHiddenChildrenNeeded;
        else
            DetermineHiddenChildrenFlag(parent);
    }
    InvalidateCache();
    if (pathVisible) {
        KeepEditOnItsRow();
        if (FUpdateCount == 0) {
            ValidateCache();
            UpdateScrollBars(true);
            viewport()->update();
        }
    }
}

void TBaseDataTree::SetFullyVisible(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetFullyVisible(node, value);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot)
        return;
    SetVisible(node, value);
    if (!value)
        return;
    // No scroll afterwards: the caller decides whether to bring it into view.
    // An expanding handler may delete the node or a folder above it.
    for (PDataNode run = node->Parent; run && run != FRoot && !IsDeleted(node); run = run->Parent) {
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
        if (!IsDeleted(run) && !run->States.contains(vsVisible))
            SetVisible(run, true);
    }
}

void TBaseDataTree::SetDisabled(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetDisabled(node, value);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot || value == node->States.contains(vsDisabled))
        return;
    if (value)
        node->States += vsDisabled;
    else
        node->States -= vsDisabled;
    InvalidateNode(node);
}

void TBaseDataTree::SetFiltered(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetFiltered(node, value);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot || node->States.contains(vsFiltered) == value)
        return;
    bool showFiltered = FOptions->PaintOptions().contains(toShowFilteredNodes);
    // Outside an update one row going or coming moves the cached rows after
    // it instead of dropping the cache.
    TCacheRowsRemoval cachePlan;
    std::optional<uint64_t> cacheFrom;
    if (showFiltered)
        cacheFrom = CacheAdjustableFrom();
    else if (value)
        PlanCacheRowsRemoval(node, TRowsOfNode::Own, cachePlan);
    else
        cacheFrom = CacheAdjustableFrom();
    if (cachePlan.Valid || cacheFrom)
        StopValidationWalk();
    else
        InterruptValidation();
    // The state change handler may have deleted the node, filtered it or
    // shown it again itself, or switched the filtered rows on or off: the
    // change is made from the node and the option as they are now.
    if (IsDeleted(node) || node->States.contains(vsFiltered) == value)
        return;
    if (FOptions->PaintOptions().contains(toShowFilteredNodes) != showFiltered) {
        showFiltered = !showFiltered;
        // Planned for the other option: left to the rebuild.
        cachePlan = TCacheRowsRemoval();
        cacheFrom.reset();
    }
    const bool fullyVisible = GetFullyVisible(node);
    ++FShapeEpoch;
    std::optional<uint64_t> cacheKept;
    if (value) {
        node->States += vsFiltered;
        if (!showFiltered) {
            AdjustTotalHeight(node, -int64_t(node->NodeHeight), true);
            if (fullyVisible)
                --FVisibleCount;
        }
        cacheKept = showFiltered ? CacheRowsAdded(node, cacheFrom, 0, 0)
                                 : cachePlan.Valid ? ApplyCacheRowsRemoval(cachePlan) : std::nullopt;
    } else {
        node->States -= vsFiltered;
        if (!showFiltered) {
            AdjustTotalHeight(node, node->NodeHeight, true);
            if (fullyVisible)
                ++FVisibleCount;
        }
        const bool shown = !showFiltered && fullyVisible;
        cacheKept = CacheRowsAdded(node, cacheFrom, shown ? 1 : 0, shown ? int64_t(node->NodeHeight) : 0);
    }
    if (node->Parent != FRoot)
        DetermineHiddenChildrenFlag(node->Parent);
    const bool cacheValid = CacheKeptSince(cacheKept);
    if (!cacheValid)
        InvalidateCache();
    KeepEditOnItsRow();
    if (FUpdateCount == 0) {
        if (!cacheValid)
            ValidateCache();
        UpdateScrollBars(true);
        viewport()->update();
    }
}

void TBaseDataTree::DetermineHiddenChildrenFlag(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->DetermineHiddenChildrenFlag(node);
    if (!node)
        return;
    if (node->FirstChild) {
        bool anyVisible = false;
        for (PDataNode child = node->FirstChild; child && !anyVisible; child = child->NextSibling)
            anyVisible = GetEffectivelyVisible(child);
        if (anyVisible)
            node->States -= vsAllChildrenHidden;
        else
            node->States += vsAllChildrenHidden;
    } else if (node->States.contains(vsHasChildren)) {
        node->States -= vsAllChildrenHidden;
    } else {
        node->States += vsAllChildrenHidden;
    }
}

void TBaseDataTree::DetermineHiddenChildrenFlagAllNodes()
{
    for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        DetermineHiddenChildrenFlag(run);
}

// ---- heights ----------------------------------------------------------

uint32_t TBaseDataTree::GetNodeHeight(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNodeHeight(node);
    if (!node || node == FRoot)
        return 0;
    if (!FOptions->MiscOptions().contains(toVariableNodeHeight) || node->States.contains(vsDeleting))
        return node->NodeHeight;
    // Initialising and measuring run handlers that may delete the node.
    const TDeferredFreeScope scope(this);
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    if (!IsDeleted(node))
        MeasureItemHeight(nullptr, node);
    return node->NodeHeight;
}

void TBaseDataTree::SetNodeHeight(PDataNode node, uint32_t value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetNodeHeight(node, value);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot)
        return;
    // Heights are 16 bits: the totals follow the stored value, so they never drift.
    value = std::min(value, kMaxNodeHeight);
    if (value == node->NodeHeight)
        return;
    StopValidationWalk();
    // The state handler told of the stop may have deleted the row, or set
    // its height itself.
    if (IsDeleted(node) || value == node->NodeHeight)
        return;
    const int64_t difference = int64_t(value) - int64_t(node->NodeHeight);
    node->NodeHeight = uint16_t(value);
    if (GetEffectivelyFiltered(node))
        return;
    AdjustTotalHeight(node, difference, true);
    InvalidateCache();
    if (FLookupDepth > 0) {
        // Measured inside a lookup: the rows are refreshed once it ends.
        RowsMovedInLookup();
        return;
    }
    // An open editor sits on a row that may have moved or grown with this one.
    UpdateEditBounds();
    if (!FStates.contains(tsValidating) && GetFullyVisible(node) && FUpdateCount == 0
        && !FStates.containsAny({tsPainting, tsSizing})) {
        ValidateCache();
        InvalidateToBottom(node);
        UpdateScrollBars(true);
    }
}

void TBaseDataTree::SetDefaultNodeHeight(int value)
{
    if (value <= 0)
        value = kFallbackNodeHeight;
    value = std::min<int>(value, int(kMaxNodeHeight));
    if (value == FDefaultNodeHeight)
        return;
    // The hidden root's row moves from its own height, which scaling leaves
    // behind the default: moved by the default's change it could wrap below
    // zero and take the range with it.
    const int64_t difference = int64_t(value) - int64_t(FRoot->NodeHeight);
    FRoot->TotalHeight = uint32_t(int64_t(FRoot->TotalHeight) + difference);
    FRoot->NodeHeight = uint16_t(value);
    FDefaultNodeHeight = value;
    UpdateVerticalRange();
    InvalidateCache();
    if (HasWindow() && FUpdateCount == 0 && !FLoading) {
        ValidateCache();
        UpdateScrollBars(true);
        // The range changed under the view: keep the focused row in sight.
        ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().contains(toCenterScrollIntoView), true);
        viewport()->update();
    }
    KeepEditOnItsRow();
}

void TBaseDataTree::SetNodeDataSize(int value)
{
    value = std::max(value, -1);
    if (value == FNodeDataSize)
        return;
    // A read-only tree keeps its nodes through Clear, and their blocks were
    // made for the old size: the new one would place node data past their ends.
    if (FRoot->FirstChild && FOptions->MiscOptions().contains(toReadOnly) && !FLoading)
        return;
    const uint32_t oldCount = FRoot->ChildCount;
    if (FLoading) {
        FNodeDataSize = value;
        return;
    }
    Clear();
    FNodeDataSize = value;
    SetRootNodeCount(oldCount);
}

// ---- children ---------------------------------------------------------

bool TBaseDataTree::GetChildrenInitialized(PDataNode node) const
{
    return !(node->States.contains(vsHasChildren) && node->ChildCount == 0);
}

uint32_t TBaseDataTree::GetChildCount(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetChildCount(node);
    if (!node)
        node = FRoot;
    if (node != FRoot && !GetChildrenInitialized(node))
        InitChildren(node);
    return node->ChildCount;
}

bool TBaseDataTree::GetHasChildren(PDataNode node) const
{
    return (node ? node : FRoot)->States.contains(vsHasChildren);
}

void TBaseDataTree::SetHasChildren(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetHasChildren(node, value);
    if (!node || node == FRoot || FOptions->MiscOptions().contains(toReadOnly))
        return;
    if (value) {
        node->States += vsHasChildren;
        node->States -= vsAllChildrenHidden;
    } else {
        node->States -= vsHasChildren;
        DeleteChildren(node);
    }
    InvalidateNode(node);
}

bool TBaseDataTree::GetExpanded(PDataNode node) const
{
    return node && node->States.contains(vsExpanded);
}

void TBaseDataTree::SetExpanded(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetExpanded(node, value);
    const TDeferredFreeScope scope(this);
    if (node && node != FRoot && node->States.contains(vsExpanded) != value)
        ToggleNode(node);
}

void TBaseDataTree::InitChildren(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InitChildren(node);
    if (!node || node == FRoot || !node->States.contains(vsHasChildren))
        return;
    uint32_t count = node->ChildCount;
    if (DoInitChildren(node, count)) {
        SetChildCount(node, count);
        if (count == 0)
            node->States -= vsHasChildren;
    }
}

void TBaseDataTree::SetChildCount(PDataNode node, uint32_t newCount)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetChildCount(node, newCount);
    const TDeferredFreeScope scope(this);
    if (FOptions->MiscOptions().contains(toReadOnly))
        return;
    if (!node)
        node = FRoot;
    if (newCount == 0) {
        // The deletion is reported, and the count change after it as for any count.
        if (!node->FirstChild)
            return;
        DeleteChildren(node, false);
    } else if (newCount != node->ChildCount) {
        InterruptValidation();
        // The state change handler may have deleted the node.
        if (IsDeleted(node))
            return;
        if (newCount > node->ChildCount) {
            const uint32_t added = newCount - node->ChildCount;
            if (!node->LastChild)
                node->States += vsHasChildren;
            node->States -= TDataNodeStates{vsAllChildrenHidden, vsHeightMeasured};
            const bool shown = node->States.contains(vsExpanded) && GetFullyVisible(node);
            const bool variableHeight = FOptions->MiscOptions().contains(toVariableNodeHeight);
            const uint32_t oldTotalHeight = node->TotalHeight;
            uint64_t addedHeight = 0;
            uint32_t made = 0;
            std::vector<PDataNode> created;
            // The children made count as rows, also when the next one cannot
            // be made (no memory for it or its list): the failure then leaves
            // a smaller count, not counts that disagree with the nodes.
            const auto countMade = [&] {
                if (shown)
                    FVisibleCount += made;
                if (node->States.contains(vsExpanded))
                    AdjustTotalHeight(node, int64_t(oldTotalHeight) + int64_t(addedHeight));
            };
            try {
                created.reserve(variableHeight ? added : 0);
                for (; made < added; ++made) {
                    PDataNode child = AppendNewChild(node);
                    AdjustTotalCount(node, 1, true);
                    addedHeight += child->TotalHeight;
                    if (variableHeight)
                        created.push_back(child);
                }
            } catch (const ETreeGone&) {
                throw;
            } catch (...) {
                countMade();
                InvalidateCache();
                throw;
            }
            countMade();
            // Measured once the totals count every new child: each height change
            // then moves the totals itself, so a handler failing part-way leaves
            // them exact.
            try {
                for (PDataNode child : created)
                    GetNodeHeight(child);
            } catch (const ETreeGone&) {
                throw;
            } catch (...) {
                InvalidateCache();
                throw;
            }
            if (FUpdateCount == 0 && FOptions->AutoOptions().contains(toAutoSort) && FHeader->SortColumn() > InvalidColumn)
                Sort(node, FHeader->SortColumn(), FHeader->SortDirection(), true);
            InvalidateCache();
        } else {
            while (node->ChildCount > newCount && node->LastChild)
                DeleteNode(node->LastChild);
        }
        // Rows below an open node moved with its new children.
        KeepEditOnItsRow();
        if (FUpdateCount == 0) {
            ValidateCache();
            UpdateScrollBars(true);
            viewport()->update();
        }
    } else {
        return;
    }
    StructureChange(node == FRoot ? nullptr : node, crChildAdded);
}

void TBaseDataTree::SetRootNodeCount(uint32_t value)
{
    const TDeferredFreeScope scope(this);
    // While an empty tree loads the count waits for the end of loading; a
    // tree that already holds nodes takes it at once.
    if (FLoading && !FRoot->FirstChild) {
        FPendingRootCount = value;
        DoStateChange({tsNeedRootCountUpdate});
        return;
    }
    // A count still pending from earlier in the loading gives way to this one.
    if (FPendingRootCount) {
        FPendingRootCount.reset();
        DoStateChange({}, {tsNeedRootCountUpdate});
    }
    if (FRoot->ChildCount == value)
        return;
    BeginUpdate();
    try {
        InterruptValidation();
        SetChildCount(FRoot, value);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TBaseDataTree::EndLoading()
{
    if (!FLoading)
        return;
    FLoading = false;
    Loaded();
}

// ---- initialisation ---------------------------------------------------

void TBaseDataTree::InitNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InitNode(node);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot)
        return;
    TDTInitNodeStates initStates;
    const bool reinit = node->States.contains(vsInitialized);
    // A node already filtered gave its height away before.
    const bool wasFiltered = node->States.contains(vsFiltered);
    node->States += vsInitializing;
    if (reinit)
        initStates += ivsReInit;
    node->States += vsInitialized;
    // Nodes go with a tree a handler destroyed.
    struct ClearInitializing {
        PDataNode node;
        TTreeEventWatch watch;
        ~ClearInitializing()
        {
            if (!watch.Gone())
                node->States -= vsInitializing;
        }
    } guard{node, TTreeEventWatch(TreeEventWatchHead(this))};

    PDataNode parent = node->Parent;
    DoInitNode(parent == FRoot ? nullptr : parent, node, initStates);

    if (node->CheckType == ctTriStateCheckBox && parent != FRoot) {
        // The child takes over its parent's mark through the check dispatcher,
        // so OnChecking may refuse it and OnChecked tells about it.
        const TCheckState parentState = GetCheckState(parent);
        const bool disabled = node->CheckState >= csUncheckedDisabled;
        if ((parentState == csCheckedNormal || parentState == csUncheckedNormal) && !disabled
            && node->CheckState != parentState)
            SetCheckState(node, parentState);
    }
    if (initStates.contains(ivsDisabled))
        node->States += vsDisabled;
    if (initStates.contains(ivsHasChildren))
        node->States += vsHasChildren;
    if (initStates.contains(ivsSelected))
        InternalAddToSelection(node, false);
    if (initStates.contains(ivsMultiline))
        node->States += vsMultiline;
    if (initStates.contains(ivsFiltered)) {
        const bool losesRow = !FOptions->PaintOptions().contains(toShowFilteredNodes) && !wasFiltered;
        // The validation thread reads the flag; the rows below move up, so
        // positions cached before this node was first asked for are stale.
        if (losesRow)
            StopValidationWalk();
        const bool fullyVisible = losesRow && GetFullyVisible(node);
        node->States += vsFiltered;
        if (losesRow) {
            AdjustTotalHeight(node, -int64_t(node->NodeHeight), true);
            if (fullyVisible) {
                --FVisibleCount;
                // (Painting initialises rows, so rebuilding the cache for
                // every row filtered on the way would walk a large tree per page.)
                ShiftCachedRowsAfter(node, -int(node->NodeHeight));
            }
            if (FUpdateCount == 0)
                UpdateScrollBars(true);
        }
    }
    if (node->States.contains(vsExpanded) != initStates.contains(ivsExpanded)) {
        if (initStates.contains(ivsExpanded))
            ToggleNode(node);
        else if (node->States.contains(vsHasChildren))
            InitChildren(node);
    }
}

// ---- order ------------------------------------------------------------

uint32_t TBaseDataTree::GetNodeLevel(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNodeLevel(node);
    uint32_t level = 0;
    if (!node || node == FRoot)
        return 0;
    for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent)
        ++level;
    return level;
}

int TBaseDataTree::CountLevelDifference(PDataNode node1, PDataNode node2) const
{
    return int(GetNodeLevel(node2)) - int(GetNodeLevel(node1));
}

bool TBaseDataTree::HasAsParent(PDataNode node, PDataNode potentialParent) const
{
    if (!node || !potentialParent || node == potentialParent)
        return false;
    if (potentialParent == FRoot)
        return node != FRoot;
    for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent) {
        if (run == potentialParent)
            return true;
    }
    return false;
}

int TBaseDataTree::CompareNodePositions(PDataNode node1, PDataNode node2, bool considerChildrenAbove) const
{
    bool apart = false;
    if (TBaseDataTree* owner = OtherTreeOf(node1, node2, apart))
        return owner->CompareNodePositions(node1, node2, considerChildrenAbove);
    if (apart)
        return 0;
    // No node means the root, as everywhere else in the tree's interface.
    if (!node1)
        node1 = FRoot;
    if (!node2)
        node2 = FRoot;
    if (node1 == node2)
        return 0;
    const bool above = considerChildrenAbove && FOptions->PaintOptions().contains(toChildrenAbove);
    if (HasAsParent(node1, node2))
        return above ? -1 : 1;
    if (HasAsParent(node2, node1))
        return above ? 1 : -1;
    uint32_t level1 = GetNodeLevel(node1);
    uint32_t level2 = GetNodeLevel(node2);
    while (level1 > level2) {
        node1 = node1->Parent;
        --level1;
    }
    while (level2 > level1) {
        node2 = node2->Parent;
        --level2;
    }
    while (node1->Parent != node2->Parent) {
        node1 = node1->Parent;
        node2 = node2->Parent;
    }
    NumberIfWaiting(node1->Parent);
    return int(int64_t(node1->Index) - int64_t(node2->Index));
}

bool TBaseDataTree::IsFirstVisibleChild(PDataNode parent, PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(parent))
        return owner->IsFirstVisibleChild(parent, node);
    PDataNode run = parent ? parent->FirstChild : nullptr;
    while (run && !GetEffectivelyVisible(run))
        run = run->NextSibling;
    return run && run == node;
}

bool TBaseDataTree::IsLastVisibleChild(PDataNode parent, PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(parent))
        return owner->IsLastVisibleChild(parent, node);
    PDataNode run = parent ? parent->LastChild : nullptr;
    while (run && !GetEffectivelyVisible(run))
        run = run->PrevSibling;
    return run && run == node;
}

bool TBaseDataTree::HasVisibleNextSibling(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->HasVisibleNextSibling(node);
    for (PDataNode run = node ? node->NextSibling : nullptr; run; run = run->NextSibling)
        if (GetEffectivelyVisible(run))
            return true;
    return false;
}

bool TBaseDataTree::HasVisiblePreviousSibling(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->HasVisiblePreviousSibling(node);
    for (PDataNode run = node ? node->PrevSibling : nullptr; run; run = run->PrevSibling)
        if (GetEffectivelyVisible(run))
            return true;
    return false;
}

TBaseDataTree* TBaseDataTree::TreeFromNode(PDataNode node)
{
    return OwnerTreeOfNode(node);
}

// ---- delayed change events -------------------------------------------

void TBaseDataTree::ScheduleChangeEvent(bool structure, PDataNode node, TChangeReason reason)
{
    const TDeferredFreeScope scope(this);
    // A node deleted by now, before or by the state change below, is not kept
    // for a later event, which would hand it over freed: the event names the
    // whole tree instead.
    const auto alive = [&] { return node && IsDeleted(node) ? nullptr : node; };
    if (structure) {
        if (FStates.contains(tsStructureChangePending))
            FStructureChangeTimer.stop();
        else
            DoStateChange({tsStructureChangePending});
        FLastStructureChangeNode = alive();
        if (FLastStructureChangeReason == crIgnore)
            FLastStructureChangeReason = reason;
        else if (reason != crIgnore)
            FLastStructureChangeReason = crAccumulated;
    } else {
        if (FStates.contains(tsChangePending))
            FChangeTimer.stop();
        else
            DoStateChange({tsChangePending});
        FLastChangedNode = alive();
    }
}

void TBaseDataTree::Change(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->Change(node);
    ScheduleChangeEvent(false, node, crIgnore);
    if (FUpdateCount > 0)
        return;
    if (FChangeDelay == 0 || !HasWindow() || FStates.contains(tsSynchMode))
        DoChange(node);
    else
        FChangeTimer.start(FChangeDelay, this);
}

void TBaseDataTree::StructureChange(PDataNode node, TChangeReason reason)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->StructureChange(node, reason);
    ScheduleChangeEvent(true, node, reason);
    if (FUpdateCount > 0)
        return;
    if (FChangeDelay == 0 || !HasWindow() || FStates.contains(tsSynchMode))
        DoStructureChange(node, FLastStructureChangeReason);
    else
        FStructureChangeTimer.start(FChangeDelay, this);
}

void TBaseDataTree::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == FChangeTimer.timerId()) {
        DoChange(FLastChangedNode);
        return;
    }
    if (event->timerId() == FStructureChangeTimer.timerId()) {
        DoStructureChange(FLastStructureChangeNode, FLastStructureChangeReason);
        return;
    }
    if (event->timerId() == FThemeTimer.timerId()) {
        FThemeTimer.stop();
        // The new theme may size the bars differently: apply them again. The
        // frame is left alone, as some owners draw the tree without one.
        ApplyScrollBarPolicies();
        viewport()->update();
        return;
    }
    if (InputTimerEvent(event))
        return;
    QAbstractScrollArea::timerEvent(event);
}

void TBaseDataTree::StartOperation(TDTOperationKind kind)
{
    if (++FOperationCount == 1)
        FOperationCanceled = false;
    try {
        DoStartOperation(kind);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        // The caller never reaches its EndOperation.
        --FOperationCount;
        throw;
    }
}

void TBaseDataTree::EndOperation(TDTOperationKind kind)
{
    if (FOperationCount > 0)
        --FOperationCount;
    DoEndOperation(kind);
}

// ---- option and header objects ----------------------------------------

void TBaseDataTree::SetTreeOptions(const TCustomDataTreeOptions& value)
{
    value.AssignTo(*FOptions);
}

void TBaseDataTree::ReplaceOptions(std::unique_ptr<TCustomDataTreeOptions> options)
{
    if (options)
        FOptions = std::move(options);
}

void TBaseDataTree::ReplaceHeader(std::unique_ptr<TDTHeader> header)
{
    if (header)
        FHeader = std::move(header);
}
