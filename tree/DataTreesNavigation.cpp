// Expanding, collapsing, sorting and keeping the scroll bars in step with
// the heights of the tree.
#include "tree/DataTrees.h"
#include "tree/DataDrawTree.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreesAccessible.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <QScopeGuard>

#include <algorithm>
#include <deque>
#include <typeinfo>
#include <unordered_map>
#include <vector>

// ---- toggling ----------------------------------------------------------

// The toggles of a full expand or collapse, where nothing calls out.

bool TBaseDataTree::CanToggleInBulk(PDataNode node) const
{
    // A derived tree may override any of the hooks a toggle calls.
    const std::type_info& type = typeid(*this);
    if (type != typeid(TBaseDataTree) && type != typeid(TDataStringTree) && type != typeid(TDataDrawTree))
        return false;
    // A node still to initialise, or children still to create, call out.
    if (FUpdateCount == 0 || !node || !node->States.contains(vsInitialized) || !GetChildrenInitialized(node))
        return false;
    if (OnExpanding || OnExpanded || OnCollapsing || OnCollapsed || OnInitNode || OnInitChildren || OnStateChange
        || OnMeasureItem || DataTreeAccessibilityActive() || FStates.contains(tsEditing))
        return false;
    // Freeing the children and moving the selection out call out too.
    return !FOptions->AutoOptions().contains(toAutoFreeOnCollapse)
        && !FOptions->SelectionOptions().contains(toAlwaysSelectNode);
}

bool TBaseDataTree::InitCallsOut(PDataNode node) const
{
    // Without an init handler only a tri-state check box taking over its
    // parent's mark calls out (the check events).
    return !node->States.contains(vsInitialized) && (OnInitNode || node->CheckType == ctTriStateCheckBox);
}

// The deepest waiting change goes on to its node's parent, as AdjustTotalHeight
// would have taken it, or ends where AdjustTotalHeight would have stopped.
void TBaseDataTree::LiftPendingHeight()
{
    const TPendingHeight top = FPendingHeights.back();
    FPendingHeights.pop_back();
    PDataNode run = top.Node;
    if (top.Delta == 0 || run == FRoot || !run->States.contains(vsVisible))
        return;
    PDataNode parent = run->Parent;
    if (!parent || !parent->States.contains(vsExpanded))
        return;
    parent->TotalHeight = uint32_t(int64_t(parent->TotalHeight) + top.Delta);
    if (!FPendingHeights.empty() && FPendingHeights.back().Node == parent)
        FPendingHeights.back().Delta += top.Delta;
    else
        FPendingHeights.push_back({parent, top.Delta});
}

// Before a toggle of the node: no change waits below it any more, so its
// branch's heights are whole; what waits stays at the node or above it.
void TBaseDataTree::LiftPendingHeightsTo(PDataNode node)
{
    while (!FPendingHeights.empty()) {
        PDataNode deepest = FPendingHeights.back().Node;
        if (deepest == node || deepest == node->Parent)
            return;
        LiftPendingHeight();
    }
}

void TBaseDataTree::AdjustTotalHeightPending(PDataNode node, int64_t value, bool relative)
{
    const int64_t difference = relative ? value : value - int64_t(node->TotalHeight);
    if (difference == 0)
        return;
    node->TotalHeight = uint32_t(int64_t(node->TotalHeight) + difference);
    if (!FPendingHeights.empty() && FPendingHeights.back().Node == node)
        FPendingHeights.back().Delta += difference;
    else
        FPendingHeights.push_back({node, difference});
    FPendingRanges = true;
}

void TBaseDataTree::FlushPendingHeights()
{
    FKnownShownPath = nullptr;
    while (!FPendingHeights.empty())
        LiftPendingHeight();
    if (FPendingRanges) {
        FPendingRanges = false;
        UpdateScrollBars(true);
    }
}

bool TBaseDataTree::GetFullyVisibleInBulk(PDataNode node)
{
    if (!node->States.contains(vsVisible))
        return false;
    // Toggles between the last answer and this one changed no ancestor of
    // the node they answered for (each toggle asks first, and takes over).
    PDataNode known = FKnownShownPath;
    const bool path = known
            && (known == node || known->Parent == node
                || (node->Parent == known && known->States.contains(vsExpanded) && known->States.contains(vsVisible)))
        ? true
        : GetVisiblePath(node);
    if (path)
        FKnownShownPath = node;
    return path;
}

void TBaseDataTree::ToggleNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ToggleNode(node);
    const TDeferredFreeScope scope(this);
    const bool bulk = node && node == FBulkToggle && CanToggleInBulk(node);
    FBulkToggle = nullptr;
    // Anything else may be looked at from outside: the heights are made whole first.
    if (!bulk)
        FlushPendingHeights();
    if (!node || node == FRoot || node->States.containsAny({vsToggling, vsDeleting}))
        return;
    if (bulk)
        LiftPendingHeightsTo(node);
    // The validation thread reads the flags and links that toggling changes.
    StopValidationWalk();
    const bool wasToggling = FStates.contains(tsToggling);
    DoStateChange({tsToggling});
    node->States += vsToggling;
    // A handler may delete the node (a folder that vanished) or the branch
    // that holds it; the toggle then ends with that handler, and the deletion
    // has already brought the counts and heights in step.
    RunThenFinish("ending a toggle", [&] {
        bool changed = false;
        const auto deleted = [&] {
            if (!IsDeleted(node))
                return false;
            if (changed) {
                InvalidateCache();
                UpdateScrollBars(true);
                if (FUpdateCount == 0)
                    viewport()->update();
            }
            return true;
        };
        // The row before the toggle and the change of the branch's height decide
        // how the view follows the children (ToggleScrollAfter).
        const QRect rowRect = FUpdateCount == 0 && HasWindow() ? GetDisplayRect(node, NoColumn, false) : QRect();
        int64_t heightDelta = 0;
        // Outside an update a small branch opening or closing moves the
        // cached rows after it instead of dropping the cache, so the rows in
        // view are found again without a walk over every row.
        std::optional<uint64_t> cacheKept;
        if (node->States.contains(vsExpanded)) {
            if (!DoCollapsing(node) || deleted())
                return;
            changed = true;
            heightDelta = int64_t(node->NodeHeight) - int64_t(node->TotalHeight);
            TCacheRowsRemoval cachePlan;
            if (PlanCacheRowsRemoval(node, TRowsOfNode::Below, cachePlan))
                StopValidationWalk();
            else
                InterruptValidation();
            if (FUpdateCount == 0 && FOptions->AnimationOptions().contains(toAnimatedToggle)
                && !FStates.contains(tsCollapsing))
                AnimateToggle(node, int64_t(node->NodeHeight) - int64_t(node->TotalHeight), false);
            const int64_t ownHeight = GetEffectivelyFiltered(node) ? 0 : node->NodeHeight;
            if (bulk ? GetFullyVisibleInBulk(node) : GetFullyVisible(node))
                FVisibleCount -= CountVisibleChildren(node);
            if (bulk)
                AdjustTotalHeightPending(node, ownHeight, false);
            else
                AdjustTotalHeight(node, ownHeight);
            node->States -= vsExpanded;
            ++FShapeEpoch;
            if (cachePlan.Valid)
                cacheKept = ApplyCacheRowsRemoval(cachePlan);
            DoCollapsed(node);
            if (deleted())
                return;
            if (FOptions->AutoOptions().contains(toAutoFreeOnCollapse) && node->ChildCount > 0) {
                DeleteChildren(node);
                node->States += vsHasChildren;
            }
        } else {
            if (!DoExpanding(node) || deleted())
                return;
            changed = true;
            const std::optional<uint64_t> cacheFrom = CacheAdjustableFrom();
            if (cacheFrom)
                StopValidationWalk();
            else
                InterruptValidation();
            cacheKept = cacheFrom;
            if (!node->States.contains(vsInitialized))
                InitNode(node);
            if (!GetChildrenInitialized(node))
                InitChildren(node);
            if (deleted())
                return;
            // A node that turns out to have no children stays closed and
            // nothing moved: a full expand passes every leaf this way.
            if (node->ChildCount == 0)
                return;
            if (!node->States.contains(vsExpanded)) {
                // Measuring initialises a child first, which may call out.
                if (bulk && FOptions->MiscOptions().contains(toVariableNodeHeight))
                    for (PDataNode child = node->FirstChild; child && !FPendingHeights.empty(); child = child->NextSibling)
                        if (child->States.contains(vsVisible) && InitCallsOut(child))
                            FlushPendingHeights();
                // A measure handler may delete a child, or the node: the
                // children are summed once they are all measured.
                for (PDataNode child = node->FirstChild; child; child = child->NextSibling) {
                    if (child->States.contains(vsVisible))
                        MeasureItemHeight(nullptr, child);
                    if (deleted())
                        return;
                }
                for (PDataNode child = node->FirstChild; child; child = child->NextSibling)
                    if (child->States.contains(vsVisible))
                        heightDelta += child->TotalHeight;
                if (FUpdateCount == 0 && FOptions->AnimationOptions().contains(toAnimatedToggle)
                    && !FStates.containsAny({tsPainting, tsExpanding}))
                    AnimateToggle(node, heightDelta, true);
                if (FUpdateCount == 0 && FOptions->AutoOptions().contains(toAutoSort))
                    Sort(node, FHeader->SortColumn(), FHeader->SortDirection(), false);
                if (deleted())
                    return;
                node->States += vsExpanded;
                ++FShapeEpoch;
                if (bulk)
                    AdjustTotalHeightPending(node, heightDelta, true);
                else
                    AdjustTotalHeight(node, heightDelta, true);
                const bool shown = bulk ? GetFullyVisibleInBulk(node) : GetFullyVisible(node);
                const uint32_t rows = shown ? CountVisibleChildren(node) : 0;
                FVisibleCount += rows;
                cacheKept = CacheRowsAdded(node, cacheFrom, rows, shown ? heightDelta : 0);
                DoExpanded(node);
                if (deleted())
                    return;
            }
        }
        if (changed) {
            // An edit inside the closed branch (its nodes kept) has lost its
            // row; one below the branch has moved with it.
            KeepEditOnItsRow();
            const bool cacheValid = CacheKeptSince(cacheKept);
            if (!cacheValid)
                InvalidateCache();
            if (bulk) {
                // The ranges follow once the waiting heights are carried up.
                FPendingRanges = true;
            } else if (FUpdateCount > 0) {
                UpdateScrollBars(true);
            } else {
                if (!cacheValid)
                    ValidateCache();
                if (node->ChildCount == 0) {
                    InvalidateNode(node);
                } else {
                    UpdateScrollBars(true);
                    if (FStates.containsAny({tsPainting, tsExpanding}) || !ToggleScrollAfter(node, rowRect, heightDelta))
                        InvalidateToBottom(node);
                    else
                        viewport()->update();
                }
            }
        }
    }, [&] {
        node->States -= vsToggling;
        if (!wasToggling)
            DoStateChange({}, {tsToggling});
    });
}

bool TBaseDataTree::ToggleScrollAfter(PDataNode node, const QRect& rowRect, int64_t heightDelta)
{
    const bool above = FOptions->PaintOptions().contains(toChildrenAbove);
    const bool autoScroll = FOptions->AutoOptions().contains(toAutoScrollOnExpand);
    const int64_t clientHeight = viewport()->height();
    if (!node->States.contains(vsExpanded) || !(above || autoScroll)) {
        // The rows below keep their place when children above come or go.
        if (above)
            SetOffsetY(int(FOffsetY - heightDelta));
        return true;
    }
    const bool fits = int64_t(node->NodeHeight) + heightDelta <= clientHeight;
    const int64_t rowTop = rowRect.top();
    const int64_t rowBottom = rowRect.top() + rowRect.height();
    if (above) {
        const bool fitsInRange = fits && FRangeY >= clientHeight;
        const bool roomAbove = rowTop - heightDelta >= 0;
        const bool rowBottomInView = rowBottom <= clientHeight;
        if ((fitsInRange && roomAbove && rowBottomInView) || !autoScroll) {
            SetOffsetY(int(FOffsetY - heightDelta));
        } else if (fits && rowBottomInView) {
            if (PDataNode first = GetFirstVisible(node, true))
                SetOffsetY(FOffsetY - GetDisplayRect(first, NoColumn, false).top());
        } else {
            SetBottomNode(node);
        }
        return true;
    }
    // Children below: they come into view, the last one first; a branch
    // taller than the window starts at its top.
    if (fits)
        return ScrollIntoView(GetLastVisible(node, true), false, false);
    SetTopNode(node);
    return true;
}

// ---- sorting -----------------------------------------------------------

namespace {

// Top-down stable merge sort of a parent's children, kept in an array until
// it is done: a compare handler may delete or add siblings, and the links it
// walks to do so stay those of the tree until the sorted order is linked in.
class SiblingMergeSort {
public:
    SiblingMergeSort(TSortDirection direction, std::function<int(PDataNode, PDataNode)> compare)
        : m_direction(direction), m_compare(std::move(compare))
    {
    }

    void sort(std::vector<PDataNode>& nodes)
    {
        m_buffer.resize(nodes.size());
        sortRange(nodes, 0, nodes.size());
    }

private:
    void sortRange(std::vector<PDataNode>& nodes, size_t first, size_t count)
    {
        if (count < 2)
            return;
        const size_t half = count / 2;
        sortRange(nodes, first, half);
        sortRange(nodes, first + half, count - half);
        // Merged into the buffer, then copied back.
        size_t a = first;
        size_t b = first + half;
        const size_t aEnd = b;
        const size_t bEnd = first + count;
        size_t out = first;
        while (a < aEnd && b < bEnd) {
            const int result = m_compare(nodes[a], nodes[b]);
            const bool takeSecond = m_direction == sdAscending ? result > 0 : result < 0;
            m_buffer[out++] = takeSecond ? nodes[b++] : nodes[a++];
        }
        while (a < aEnd)
            m_buffer[out++] = nodes[a++];
        while (b < bEnd)
            m_buffer[out++] = nodes[b++];
        std::copy(m_buffer.begin() + std::ptrdiff_t(first), m_buffer.begin() + std::ptrdiff_t(bEnd),
                  nodes.begin() + std::ptrdiff_t(first));
    }

    TSortDirection m_direction;
    std::function<int(PDataNode, PDataNode)> m_compare;
    std::vector<PDataNode> m_buffer;
};

} // namespace

void TBaseDataTree::Sort(PDataNode node, TColumnIndex column, TSortDirection direction, bool doInit)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->Sort(node, column, direction, doInit);
    const TDeferredFreeScope scope(this);
    InterruptValidation();
    // A pending edit would open on a row that moved away; an open one ends
    // keeping what was typed, and a refused end leaves the order as it is.
    if (FStates.contains(tsEditPending)) {
        FEditTimer.stop();
        DoStateChange({}, {tsEditPending});
    }
    if (FStates.contains(tsEditing) && !DoEndEdit())
        return;
    if (!node)
        node = FRoot;
    if (!node->States.contains(vsHasChildren))
        return;
    if (doInit) {
        if (node->ChildCount == 0)
            InitChildren(node);
        ValidateChildren(node, false);
    }
    if (node->ChildCount > 1) {
        StartOperation(okSortNode);
        try {
            SiblingMergeSort sorter(direction, [this, column](PDataNode a, PDataNode b) {
                // A node a handler deleted is no longer compared.
                if (OperationCanceled() || IsDeleted(a) || IsDeleted(b))
                    return 0;
                return DoCompare(a, b, column);
            });
            std::vector<PDataNode> sorted;
            sorted.reserve(node->ChildCount);
            for (PDataNode run = node->FirstChild; run; run = run->NextSibling)
                sorted.push_back(run);
            sorter.sort(sorted);
            // What the handlers left under the node: the sorted children that
            // stayed, then any a handler added, in the order they were added.
            std::vector<PDataNode> order;
            order.reserve(node->ChildCount);
            for (PDataNode run : sorted)
                if (!IsDeleted(run) && run->Parent == node)
                    order.push_back(run);
            if (order.size() != node->ChildCount) {
                std::sort(sorted.begin(), sorted.end());
                for (PDataNode run = node->FirstChild; run; run = run->NextSibling)
                    if (!std::binary_search(sorted.begin(), sorted.end(), run))
                        order.push_back(run);
            }
            PDataNode previous = nullptr;
            uint32_t index = 0;
            for (PDataNode run : order) {
                run->PrevSibling = previous;
                if (previous)
                    previous->NextSibling = run;
                run->Index = index++;
                previous = run;
            }
            ++FOrderEpoch;
            node->FirstChild = order.empty() ? nullptr : order.front();
            node->LastChild = previous;
            if (previous)
                previous->NextSibling = nullptr;
            InvalidateCache();
            if (FSortedOrders)
                FSortedOrders->emplace_back(node, std::move(order));
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            // The links are set only once the order is known: a failed
            // compare leaves the children as they were.
            EndOperation(okSortNode);
            throw;
        }
        EndOperation(okSortNode);
    }
    if (FUpdateCount == 0) {
        ValidateCache();
        viewport()->update();
    }
}

void TBaseDataTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit)
{
    const TDeferredFreeScope scope(this);
    if (FRoot->TotalCount <= 2)
        return;
    ++FUpdateCount;
    struct Guard {
        TBaseDataTree* tree;
        TTreeEventWatch watch{TreeEventWatchHead(tree)};
        ~Guard()
        {
            if (!watch.Gone())
                --tree->FUpdateCount;
        }
    };
    std::vector<std::pair<PDataNode, std::vector<PDataNode>>> orders;
    bool cached = false;
    {
        Guard guard{this};
        // The rows' new order, kept for the position cache only by a sort
        // that no update around it will change again.
        if (FUpdateCount == 1 && !FSortedOrders)
            FSortedOrders = &orders;
        const auto forget = qScopeGuard([&] {
            if (!guard.watch.Gone() && FSortedOrders == &orders)
                FSortedOrders = nullptr;
        });
        if (column > InvalidColumn) {
            StartOperation(okSortTree);
            try {
                // Iterative, so deep trees cannot exhaust the stack.
                std::vector<PDataNode> pending{FRoot};
                while (!pending.empty() && !OperationCanceled()) {
                    PDataNode node = pending.back();
                    pending.pop_back();
                    Sort(node, column, direction, doInit);
                    for (PDataNode child = node->FirstChild; child && !OperationCanceled(); child = child->NextSibling) {
                        if (doInit && !child->States.contains(vsInitialized))
                            InitNode(child);
                        if (!child->States.contains(vsInitialized))
                            continue;
                        if (FOptions->AutoOptions().contains(toAutoSort) && !child->States.contains(vsExpanded))
                            continue;
                        pending.push_back(child);
                    }
                }
            } catch (const ETreeGone&) {
                throw;
            } catch (...) {
                EndOperation(okSortTree);
                throw;
            }
            EndOperation(okSortTree);
        }
        InvalidateCache();
        if (FSortedOrders == &orders && !OperationCanceled())
            cached = PositionCacheFromSortedOrders(orders);
    }
    if (FUpdateCount == 0) {
        if (!cached)
            ValidateCache();
        viewport()->update();
    }
}

// A sorted tree shows its rows in an order unrelated to where they lie in
// memory: walking the links from row to row waits for each row before it
// knows the next, which over a million rows took most of a second, and the
// first range selection or scroll after the sort paid it. The sort has the
// children of every node it ordered in arrays already: read from those,
// the rows' addresses are known ahead and their reads overlap. Any link
// that does not agree with the arrays (a compare handler changed the
// tree) leaves the cache to the usual walk.
bool TBaseDataTree::PositionCacheFromSortedOrders(const std::vector<std::pair<PDataNode, std::vector<PDataNode>>>& orders)
{
    if (FVisibleCount <= kCacheThreshold || FOptions->PaintOptions().contains(toChildrenAbove))
        return false;
    std::unordered_map<PDataNode, const std::vector<PDataNode>*> byParent;
    byParent.reserve(orders.size());
    for (const auto& [parent, children] : orders)
        byParent[parent] = &children;
    // Children no sort ordered (a single child, an unsorted branch) are read
    // along their links.
    std::deque<std::vector<PDataNode>> unsorted;
    const auto childrenOf = [&](PDataNode parent) -> const std::vector<PDataNode>* {
        if (const auto it = byParent.find(parent); it != byParent.end())
            return it->second;
        std::vector<PDataNode>& list = unsorted.emplace_back();
        for (PDataNode run = parent->FirstChild; run; run = run->NextSibling)
            list.push_back(run);
        return &list;
    };
    struct TLevel {
        PDataNode Parent;
        const std::vector<PDataNode>* Children;
        size_t Next;
    };
    std::vector<TLevel> levels{{FRoot, childrenOf(FRoot), 0}};
    std::vector<std::pair<PDataNode, int>> cache;
    cache.reserve(FVisibleCount / kCacheThreshold + 2);
    uint32_t count = 0;
    int top = 0;
    PDataNode last = nullptr;
    int lastTop = 0;
    constexpr size_t kReadAhead = 8;
    while (!levels.empty()) {
        TLevel& level = levels.back();
        const std::vector<PDataNode>& children = *level.Children;
        if (level.Next == children.size()) {
            if (level.Parent->LastChild != (children.empty() ? nullptr : children.back()))
                return false;
            levels.pop_back();
            continue;
        }
        const size_t i = level.Next++;
        if (i + kReadAhead < children.size())
            __builtin_prefetch(children[i + kReadAhead]);
        PDataNode node = children[i];
        if (node->Parent != level.Parent || node->PrevSibling != (i == 0 ? nullptr : children[i - 1])
            || (i == 0 && level.Parent->FirstChild != node) || IsDeleted(node))
            return false;
        if (!node->States.contains(vsVisible))
            continue;
        if (!GetEffectivelyFiltered(node)) {
            if (count % kCacheThreshold == 0)
                cache.push_back({node, top});
            last = node;
            lastTop = top;
            top += node->NodeHeight;
            ++count;
        }
        if (node->States.contains(vsExpanded) && node->FirstChild)
            levels.push_back({node, childrenOf(node), 0});
    }
    if (count != FVisibleCount || count <= 1)
        return false;
    if (cache.back().first != last)
        cache.push_back({last, lastTop});
    AdvanceValidationGeneration();
    FPositionCache = std::move(cache);
    FCacheRowsAddedInPlace = 0;
    DoStateChange({tsUseCache}, {tsValidationNeeded});
    return true;
}

void TBaseDataTree::MeasureItemHeight(QPainter* canvas, PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->MeasureItemHeight(canvas, node);
    if (!node || node->States.contains(vsHeightMeasured))
        return;
    // A handler that repaints or places the row it measures would otherwise
    // be asked for that row again from inside itself, without end: the row
    // keeps the height it has until the running measurement ends.
    if (std::find(FMeasuringNodes.begin(), FMeasuringNodes.end(), node) != FMeasuringNodes.end())
        return;
    const TDeferredFreeScope scope(this);
    node->States += vsHeightMeasured;
    if (!FOptions->MiscOptions().contains(toVariableNodeHeight))
        return;
    int height = node->NodeHeight;
    FMeasuringNodes.push_back(node);
    try {
        DoMeasureItem(canvas, node, height);
    } catch (const ETreeGone&) {
        throw;  // nothing of the tree is left to tidy
    } catch (...) {
        FMeasuringNodes.pop_back();
        throw;
    }
    FMeasuringNodes.pop_back();
    // A handler that deleted the node leaves no height to set. One that
    // invalidated its own row asked for the measurement that just ran.
    if (!IsDeleted(node)) {
        node->States += vsHeightMeasured;
        SetNodeHeight(node, uint32_t(std::max(height, 0)));
    }
}
