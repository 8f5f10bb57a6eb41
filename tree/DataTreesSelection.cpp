// Selection and focus of the tree: the selection array (node addresses as
// integers, sorted, with a mark bit for entries dropped during a batch), the
// batch and range operations every selecting action ends in, the rubber band,
// and the focused node and column.
#include "tree/DataTrees.h"

#include <QAccessible>

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

namespace {

constexpr uintptr_t kRemovedMark = 1;

// How far ahead a pass over a list of nodes asks for a node's memory.
constexpr size_t kPrefetchAhead = 16;

// Whether a node's check box may follow its selection at all. Asked before
// the node is: its owner and check type lie in another cache line than its
// states, and over a long range that second read per node costs.
bool checksMayFollowSelection(const TCustomDataTreeOptions& options)
{
    return options.SelectionOptions().contains(toSyncCheckboxesWithSelection)
        && options.MiscOptions().contains(toCheckSupport);
}

uintptr_t entryOf(PDataNode node) { return reinterpret_cast<uintptr_t>(node); }
PDataNode nodeOf(uintptr_t entry) { return reinterpret_cast<PDataNode>(entry & ~kRemovedMark); }

// A list of a million nodes fills thousands of fresh pages, and on a busy
// (or virtual) machine the first touch of each costs more than the work done
// in it: the first Shift+End over a million rows spent most of its time
// there. Large lists ask for large pages, a fault per 2 MiB instead of per
// 4 KiB, and the bytes about to be written all at once are made ready in one
// call instead of one fault per page. Where the system refuses either,
// the pages come as before.
void PrepareFreshMemory(void* data, size_t bytes, size_t written)
{
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + bytes) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    const uintptr_t firstPage = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t lastPage = (start + written) & ~(kPage - 1);
    if (lastPage > firstPage + kLargePage)
        madvise(reinterpret_cast<void*>(firstPage), lastPage - firstPage, MADV_POPULATE_WRITE);
#endif
}

// Room for count entries in one allocation, before any is written: growing
// by doubling would fill, copy and drop each smaller buffer on the way.
// written: how many of them are written at once.
template <typename T>
void ReserveLarge(std::vector<T>& list, size_t count, size_t written)
{
    if (list.capacity() >= count)
        return;
    list.reserve(count);
    PrepareFreshMemory(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T), written * sizeof(T));
}

// The two buffers a radix pass goes between: the node list itself and
// a scratch of entries.
uintptr_t keyOf(PDataNode node) { return entryOf(node); }
uintptr_t keyOf(uintptr_t entry) { return entry; }
void put(PDataNode& slot, uintptr_t entry) { slot = nodeOf(entry); }
void put(uintptr_t& slot, uintptr_t entry) { slot = entry; }

template <typename From, typename To>
void ScatterPass(const From* source, To* target, size_t count, size_t* start, int shift, uintptr_t low, size_t mask)
{
    for (size_t i = 0; i < count; ++i) {
        const uintptr_t entry = keyOf(source[i]);
        put(target[start[((entry - low) >> shift) & mask]++], entry);
    }
}

// A range of a sorted or rearranged tree lists its nodes in no address
// order: sorted digit by digit over the bits in which the addresses differ
// (a few passes over the list for a million nodes), in linear time, where a
// comparison sort of a million entries took most of a key press. scratch:
// room for as many entries, or nil for a buffer of its own; fresh memory is
// slow to come by on a busy machine, so a caller that has room lends it.
template <typename Slot>
void RadixSortByAddress(std::vector<PDataNode>& items, Slot* scratch)
{
    uintptr_t low = UINTPTR_MAX;
    for (PDataNode node : items)
        low = std::min(low, entryOf(node));
    uintptr_t spread = 0;
    for (PDataNode node : items)
        spread |= entryOf(node) - low;
    if (spread == 0)
        return;
    // The bits that differ are split into as few digits as 2,048 buckets
    // allow, each as narrow as that lets it be: the fewer the buckets, the
    // fewer places each pass writes to at once.
    constexpr int kMostDigitBits = 11;
    const int first = std::countr_zero(spread);
    const int bits = std::bit_width(spread) - first;
    const int passes = (bits + kMostDigitBits - 1) / kMostDigitBits;
    const int digitBits = (bits + passes - 1) / passes;
    const size_t buckets = size_t(1) << digitBits;
    // Every pass's counts come from one read of the list.
    std::vector<size_t> starts(buckets * size_t(passes));
    for (PDataNode node : items) {
        const uintptr_t key = (entryOf(node) - low) >> first;
        for (int pass = 0; pass < passes; ++pass)
            ++starts[size_t(pass) * buckets + ((key >> (pass * digitBits)) & (buckets - 1))];
    }
    std::unique_ptr<Slot[]> own;
    if (!scratch) {
        own.reset(new Slot[items.size()]);
        PrepareFreshMemory(own.get(), items.size() * sizeof(Slot), items.size() * sizeof(Slot));
        scratch = own.get();
    }
    for (int pass = 0; pass < passes; ++pass) {
        size_t* const start = starts.data() + size_t(pass) * buckets;
        const int shift = first + pass * digitBits;
        size_t sum = 0;
        for (size_t b = 0; b < buckets; ++b)
            sum += std::exchange(start[b], sum);
        if (pass % 2 == 0)
            ScatterPass(items.data(), scratch, items.size(), start, shift, low, buckets - 1);
        else
            ScatterPass(scratch, items.data(), items.size(), start, shift, low, buckets - 1);
    }
    if (passes % 2 != 0) {
        for (size_t i = 0; i < items.size(); ++i)
            put(items[i], keyOf(scratch[i]));
    }
}

// Nodes made one after another mostly lie in address order already, so a
// long range comes in a few ascending runs: those are merged pair by pair,
// in linear time per pass, instead of sorting a million entries anew.
constexpr size_t kMostRuns = 256;

// Whether the list comes in so few ascending runs; read only as far as it
// takes to tell.
bool InFewRuns(const std::vector<PDataNode>& items)
{
    size_t runs = 1;
    for (size_t i = 1; i < items.size(); ++i) {
        if (entryOf(items[i]) < entryOf(items[i - 1]) && ++runs > kMostRuns)
            return false;
    }
    return true;
}

template <typename Slot = uintptr_t>
void SortByAddress(std::vector<PDataNode>& items, Slot* scratch = nullptr)
{
    const auto byAddress = [](PDataNode a, PDataNode b) { return entryOf(a) < entryOf(b); };
    // Told before the runs are listed: a scattered range has a run per few
    // rows, and listing them all took longer than the sort.
    if (!InFewRuns(items)) {
        RadixSortByAddress(items, scratch);
        return;
    }
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < items.size(); ++i) {
        if (byAddress(items[i], items[i - 1]))
            bounds.push_back(i);
    }
    bounds.push_back(items.size());
    while (bounds.size() > 2) {
        const size_t runs = bounds.size() - 1;
        std::vector<size_t> next{0};
        size_t k = 0;
        for (; k + 2 <= runs; k += 2) {
            std::inplace_merge(items.begin() + std::ptrdiff_t(bounds[k]), items.begin() + std::ptrdiff_t(bounds[k + 1]),
                               items.begin() + std::ptrdiff_t(bounds[k + 2]), byAddress);
            next.push_back(bounds[k + 2]);
        }
        if (k < runs)
            next.push_back(bounds[runs]);
        bounds.swap(next);
    }
}

} // namespace

// ---- the array ----------------------------------------------------------

void TBaseDataTree::PackSelection()
{
    // Every marked entry was taken off the count: none marked, nothing to pack.
    if (!FSelectionListed || FSelectionCount == FSelection.size())
        return;
    const auto marked = [](uintptr_t e) { return (e & kRemovedMark) != 0; };
    FSelection.erase(std::remove_if(FSelection.begin(), FSelection.end(), marked), FSelection.end());
    FSelectionCount = uint32_t(FSelection.size());
}

void TBaseDataTree::ListSelection()
{
    if (FSelectionListed)
        return;
    FSelection.clear();
    FSelectionListed = true;
    if (FSelectionCount == 0)
        return;
    // Every node of the tree, shown or not, and of a branch whose deletion
    // is under way; a node met twice (an open level inside such a branch)
    // is listed once.
    std::vector<PDataNode> nodes;
    nodes.reserve(FSelectionCount);
    const auto collect = [&nodes](PDataNode top) {
        for (PDataNode run = top; run; run = NextInBranch(run, top))
            if (run->States.contains(vsSelected))
                nodes.push_back(run);
    };
    for (PDataNode top = FRoot->FirstChild; top; top = top->NextSibling)
        collect(top);
    for (PDataNode top : FUnlinkedBranches)
        collect(top);
    SortByAddress(nodes);
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    FSelection.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        FSelection[i] = entryOf(nodes[i]);
    FSelectionCount = uint32_t(FSelection.size());
}

bool TBaseDataTree::FindNodeInSelection(PDataNode node, int& index, int lowBound, int highBound) const
{
    int low = lowBound < 0 ? 0 : lowBound;
    int high = highBound < 0 ? int(FSelection.size()) - 1 : highBound;
    const uintptr_t key = entryOf(node);
    bool found = false;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const uintptr_t entry = FSelection[size_t(mid)] & ~kRemovedMark;
        if (entry < key) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (entry == key) {
                found = (FSelection[size_t(mid)] & kRemovedMark) == 0;
                low = mid;
            }
        }
    }
    index = low;
    return found;
}

bool TBaseDataTree::InternalAddToSelection(std::vector<PDataNode>& items, bool forceInsert)
{
    if (items.empty())
        return false;
    const TDTSelectionOptions sel = FOptions->SelectionOptions();
    if (sel.contains(toLevelSelectConstraint) && FLastSelectionLevel < 0)
        FLastSelectionLevel = GetNodeLevelForSelectConstraint(items.front());
    if (!forceInsert && sel.contains(toSiblingSelectConstraint) && !FRangeAnchor)
        FRangeAnchor = items.front();
    // Marked entries go before the merge, so none is ever walked or kept.
    PackSelection();
    const size_t listed = FSelection.size();
    // Room for every node offered, before any is marked: nothing after the
    // marking can fail and leave a marked node out of the array. Grown
    // geometrically, as many small batches in a row (nodes read one by one)
    // would otherwise copy the whole array for each.
    if (FSelectionListed && FSelection.capacity() < listed + items.size())
        ReserveLarge(FSelection, std::max(listed + items.size(), 2 * FSelection.capacity()), items.size());
    // Each node is tested and marked in one visit: over a long range the
    // nodes' memory is what costs, and a node offered twice is refused the
    // second time. Even a forced insert never lists the root.
    // A node a handler deleted while the list was being made has left the
    // tree; listed, it would outlive its memory.
    const auto refused = [&](PDataNode node) {
        if (!node || node == FRoot || node->States.containsAny({vsSelected, vsDeleting}))
            return true;
        if (forceInsert)
            return false;
        if (node->States.contains(vsDisabled))
            return true;
        if (sel.contains(toLevelSelectConstraint) && int(GetNodeLevel(node)) != FLastSelectionLevel)
            return true;
        return sel.contains(toSiblingSelectConstraint) && FRangeAnchor && node->Parent != FRangeAnchor->Parent;
    };
    // Sorted before the nodes are read: the test and mark below then go
    // through memory in one direction, and a range whose rows lie anywhere
    // (a sorted tree) no longer waits for each node in turn. A node offered
    // twice now comes twice in a row, and the second is refused.
    // The array's room for the new entries serves the sort meanwhile: it is
    // written by the merge anyway, and is the one fresh block the range needs.
    // The array keeps that length until the merge: shortened and grown
    // again, its new entries would be cleared a second time.
    if (FSelectionListed) {
        FSelection.resize(listed + items.size());
        SortByAddress(items, FSelection.data() + listed);
    } else if (items.size() > 1 && !InFewRuns(items)) {
        // The array, unused while the marks hold the selection, lends its
        // room: it is kept from one range to the next, where a buffer of the
        // sort's own would be fresh memory each time.
        ReserveLarge(FSelection, items.size(), items.size());
        FSelection.resize(items.size());
        SortByAddress(items, FSelection.data());
        FSelection.clear();
    } else {
        SortByAddress(items);
    }
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kPrefetchAhead < items.size())
            __builtin_prefetch(items[i + kPrefetchAhead], 1);
        PDataNode node = items[i];
        if (refused(node))
            continue;
        node->States += vsSelected;
        items[kept++] = node;
    }
    items.resize(kept);
    if (FSelectionListed)
        FSelection.resize(listed + kept);
    if (items.empty())
        return false;
    if (!FSelectionListed)
        FSelectionCount += uint32_t(kept);
    // Merged from the back into the grown array: no merge buffer as large as
    // the range, and the kept entries below the first new one never move.
    if (FSelectionListed) {
        const size_t total = listed + items.size();
        FSelection.resize(total);
        size_t from = listed;
        size_t to = total;
        for (size_t add = items.size(); add > 0;) {
            const uintptr_t entry = entryOf(items[add - 1]);
            if (from > 0 && FSelection[from - 1] > entry) {
                FSelection[--to] = FSelection[--from];
            } else {
                FSelection[--to] = entry;
                --add;
            }
        }
        FSelectionCount = uint32_t(total);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kPrefetchAhead < items.size())
            __builtin_prefetch(items[i + kPrefetchAhead], 1);
        PDataNode node = items[i];
        // Deleted by the handler of an earlier node: its deletion unlisted it.
        if (IsDeleted(node))
            continue;
        DoAddToSelection(node);
        if (checksMayFollowSelection(*FOptions) && GetSyncCheckstateWithSelection(node))
            node->CheckState = csCheckedNormal;
    }
    return true;
}

bool TBaseDataTree::InternalAddToSelection(PDataNode node, bool forceInsert)
{
    if (!node || node == FRoot || node->States.containsAny({vsSelected, vsDisabled, vsDeleting}))
        return false;
    if (!FOptions->SelectionOptions().contains(toMultiSelect) && FSelectionCount > 0 && !forceInsert)
        InternalClearSelection();
    std::vector<PDataNode> one{node};
    return InternalAddToSelection(one, forceInsert);
}

void TBaseDataTree::InternalCacheAddToSelection(PDataNode node)
{
    // Grown geometrically: a range over a million rows collects a million
    // nodes, and growing by a tenth would copy the cache a hundred times.
    if (FTempNodeCache.capacity() < 100)
        FTempNodeCache.reserve(100);
    FTempNodeCache.push_back(node);
}

std::vector<PDataNode> TBaseDataTree::BorrowNodeList(std::vector<PDataNode>& keeper)
{
    std::vector<PDataNode> list;
    list.swap(keeper);
    return list;
}

void TBaseDataTree::ReturnNodeList(std::vector<PDataNode>& keeper, std::vector<PDataNode>& list)
{
    list.clear();
    if (keeper.empty() && keeper.capacity() < list.capacity())
        keeper.swap(list);
}

void TBaseDataTree::InternalRemoveFromSelection(PDataNode node)
{
    int index = 0;
    if (!node || (FSelectionListed ? !FindNodeInSelection(node, index, -1, -1) : !node->States.contains(vsSelected)))
        return;
    node->States -= vsSelected;
    if (GetSyncCheckstateWithSelection(node))
        node->CheckState = csUncheckedNormal;
    // Marked, not erased: a batch packs the array once at its end.
    if (FSelectionListed)
        FSelection[size_t(index)] |= kRemovedMark;
    if (FSelectionCount > 0)
        --FSelectionCount;
    DoRemoveFromSelection(node);
    ScheduleChangeEvent(false, node, crIgnore);
    if (FUpdateCount == 0)
        PackSelection();
}

void TBaseDataTree::InternalRemoveNodesFromSelection(std::vector<PDataNode>& nodes)
{
    // One visit per node: tested, unmarked and reported, in the order
    // given. The nodes further on are asked for ahead, so over a range whose
    // rows lie anywhere their reads overlap.
    size_t kept = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i + kPrefetchAhead < nodes.size() && nodes[i + kPrefetchAhead])
            __builtin_prefetch(nodes[i + kPrefetchAhead], 1);
        PDataNode node = nodes[i];
        if (!node || !node->States.contains(vsSelected))
            continue;
        node->States -= vsSelected;
        if (!FSelectionListed && FSelectionCount > 0)
            --FSelectionCount;
        if (checksMayFollowSelection(*FOptions) && GetSyncCheckstateWithSelection(node))
            node->CheckState = csUncheckedNormal;
        DoRemoveFromSelection(node);
        nodes[kept++] = node;
    }
    nodes.resize(kept);
    if (nodes.empty())
        return;
    const PDataNode last = nodes.back();
    if (!FSelectionListed) {
        ScheduleChangeEvent(false, last, crIgnore);
        return;
    }
    PackSelection();
    // A large share of the selection, scattered over memory (a range of a
    // sorted tree): the array keeps the entries whose node is still selected,
    // read in address order, instead of sorting the list first. A node
    // deleted meanwhile left the array with its deletion; one a handler
    // selected again stays, listed once.
    if (nodes.size() * 4 >= FSelection.size() && !InFewRuns(nodes)) {
        size_t stays = 0;
        for (size_t i = 0; i < FSelection.size(); ++i) {
            if (i + kPrefetchAhead < FSelection.size())
                __builtin_prefetch(nodeOf(FSelection[i + kPrefetchAhead]));
            const uintptr_t entry = FSelection[i];
            if (!nodeOf(entry)->States.contains(vsSelected) || (stays > 0 && FSelection[stays - 1] == entry))
                continue;
            FSelection[stays++] = entry;
        }
        FSelection.resize(stays);
        FSelectionCount = uint32_t(FSelection.size());
        ScheduleChangeEvent(false, last, crIgnore);
        return;
    }
    // Both in address order, the array drops the nodes in one sweep in place,
    // from the first of them on. A handler may have deleted some of the nodes
    // meanwhile: their memory waits for the end of this operation, and their
    // deletion already took them out of the array.
    SortByAddress(nodes);
    const auto firstGone = std::lower_bound(FSelection.begin(), FSelection.end(), entryOf(nodes.front()));
    size_t stays = size_t(firstGone - FSelection.begin());
    size_t gone = 0;
    for (size_t i = stays; i < FSelection.size(); ++i) {
        const uintptr_t entry = FSelection[i];
        while (gone < nodes.size() && entryOf(nodes[gone]) < entry)
            ++gone;
        // Dropped unless a handler selected it again meanwhile: then it stays, once.
        const bool dropped = gone < nodes.size() && entryOf(nodes[gone]) == entry
                             && !nodes[gone]->States.contains(vsSelected);
        if (dropped || (stays > 0 && FSelection[stays - 1] == entry))
            continue;
        FSelection[stays++] = entry;
    }
    FSelection.resize(stays);
    FSelectionCount = uint32_t(FSelection.size());
    ScheduleChangeEvent(false, last, crIgnore);
}

void TBaseDataTree::InternalClearSelection()
{
    // Nothing told of each node: the marks go in one walk over the tree.
    if (!FSelectionListed && !OnRemoveFromSelection && !checksMayFollowSelection(*FOptions)) {
        // A long range left its rows marked. Over a sorted tree they lie
        // anywhere in memory, and a walk in row order waits for each of
        // them in turn: the rows are first unmarked along the position
        // cache's lanes, as the range marked them, and the walk below then
        // stops at once unless a node that is no row is still marked.
        if (FSelectionCount > kCacheThreshold && FStates.contains(tsUseCache)) {
            const auto unmark = [this](PDataNode node) {
                if (node->States.contains(vsSelected)) {
                    node->States -= vsSelected;
                    --FSelectionCount;
                }
            };
            PDataNode first = GetFirstVisibleNoInit(nullptr, true);
            PDataNode last = GetLastVisibleNoInit(nullptr, true);
            if (first && last && first != last) {
                unmark(first);
                unmark(last);
                // A walk that gives up leaves some rows unmarked, which the walk below needs no more.
                CollectRowsBetween(first, last, unmark, {});
            }
        }
        for (PDataNode run = FRoot->FirstChild; run && FSelectionCount > 0; run = GetNextNoInit(run)) {
            if (run->States.contains(vsSelected)) {
                run->States -= vsSelected;
                --FSelectionCount;
            }
        }
        FSelection.clear();
        FSelectionListed = true;
    }
    // A long range of a tree whose handlers are told left its rows to the
    // marks. Listed into the array, they would need fresh room for all of
    // them once more: they are gathered into the kept node list instead and
    // told as the array would tell them, from the highest address down; the
    // walk below then finds only what a handler selected meanwhile. Only
    // inside an operation: a node a handler deletes keeps its memory until
    // it ends, as the gathered list still holds it.
    if (!FSelectionListed && FSelectionCount > kCacheThreshold && FOpenOperations > 0)
        TellMarkedNodesInTreeOrder();
    // Each node is told in the order the array holds them.
    ListSelection();
    PackSelection();
    while (!FSelection.empty()) {
        PDataNode node = nodeOf(FSelection.back());
        FSelection.pop_back();
        FSelectionCount = uint32_t(FSelection.size());
        node->States -= vsSelected;
        // Only a plain check box follows the selection; tri-state and radio
        // checks are the user's and stay.
        if (GetSyncCheckstateWithSelection(node))
            node->CheckState = csUncheckedNormal;
        DoRemoveFromSelection(node);
    }
    FSelectionCount = 0;
    ResetRangeAnchor();
    DoStateChange({}, {tsClearPending});
}

void TBaseDataTree::TellMarkedNodesInTreeOrder()
{
    std::vector<PDataNode> nodes;
    if (FTempNodeCache.empty())
        nodes = BorrowNodeList(FTempNodeCache);
    ReserveLarge(nodes, FSelectionCount, FSelectionCount);
    // Stops at the last selected node; one in a branch whose deletion is
    // under way is not met, and then the walk below lists them all. The
    // nodes are sorted by address next, so the order of the walk is free:
    // the plain order of the links, without the options' ordering.
    for (PDataNode run = FRoot->FirstChild; run && nodes.size() < FSelectionCount; run = NextInBranch(run, FRoot)) {
        if (run->States.contains(vsSelected))
            nodes.push_back(run);
    }
    if (nodes.size() == FSelectionCount) {
        if (nodes.size() > 1 && !InFewRuns(nodes)) {
            // The array, empty while the marks hold the selection, lends its room.
            ReserveLarge(FSelection, nodes.size(), nodes.size());
            FSelection.resize(nodes.size());
            SortByAddress(nodes, FSelection.data());
            FSelection.clear();
        } else {
            SortByAddress(nodes);
        }
        // Each node's mark goes just before it is told, as the array's loop
        // does; a node a handler dropped or deleted meanwhile is not told.
        // Whatever a handler selects meanwhile is left to the array's loop.
        for (size_t i = nodes.size(); i > 0; --i) {
            if (i > kPrefetchAhead)
                __builtin_prefetch(nodes[i - 1 - kPrefetchAhead], 1);
            PDataNode node = nodes[i - 1];
            if (!node->States.contains(vsSelected) || IsDeleted(node))
                continue;
            node->States -= vsSelected;
            if (FSelectionCount > 0)
                --FSelectionCount;
            if (checksMayFollowSelection(*FOptions) && GetSyncCheckstateWithSelection(node))
                node->CheckState = csUncheckedNormal;
            DoRemoveFromSelection(node);
        }
    }
    ReturnNodeList(FTempNodeCache, nodes);
}

void TBaseDataTree::ResetRangeAnchor()
{
    FRangeAnchor = FFocusedNode;
    FLastSelectionLevel = -1;
}

void TBaseDataTree::UpdateNextNodeToSelect(PDataNode node)
{
    if (!FOptions->SelectionOptions().contains(toAlwaysSelectNode) || !node)
        return;
    if (node->NextSibling)
        FNextNodeToSelect = node->NextSibling;
    else if (node->PrevSibling)
        FNextNodeToSelect = node->PrevSibling;
    else
        FNextNodeToSelect = node->Parent == FRoot ? nullptr : node->Parent;
}

// ---- public entry points ------------------------------------------------

void TBaseDataTree::ClearSelection(bool fireChange)
{
    const TDeferredFreeScope scope(this);
    if (FSelectionLocked || FSelectionCount == 0 || FDestroying)
        return;
    if (HasWindow() && FUpdateCount == 0)
        viewport()->update();
    InternalClearSelection();
    if (fireChange)
        Change(nullptr);
}

bool TBaseDataTree::AddToSelection(PDataNode node, bool notifyAtOnce)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->AddToSelection(node, notifyAtOnce);
    const TDeferredFreeScope scope(this);
    if (FSelectionLocked || !InternalAddToSelection(node, false))
        return false;
    UpdateNextNodeToSelect(node);
    // Through the property: a handler may refuse the focus and learns of it.
    if (FSelectionCount == 1 && FFocusedNode != node)
        SetFocusedNode(node);
    InvalidateNode(node);
    const bool synch = FStates.contains(tsSynchMode);
    if (notifyAtOnce && !synch) {
        FStates += tsSynchMode;
        // Also when the change handler fails: later changes keep their delay.
        try {
            Change(node);
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            FStates -= tsSynchMode;
            throw;
        }
        FStates -= tsSynchMode;
    } else {
        Change(node);
    }
    NotifyAccessibleSelection(node);
    return true;
}

bool TBaseDataTree::AddNodesToSelection(const std::vector<PDataNode>& nodes, bool forceInsert)
{
    const TDeferredFreeScope scope(this);
    std::vector<PDataNode> list;
    list.reserve(nodes.size());
    bool added = false;
    for (PDataNode node : nodes) {
        if (TBaseDataTree* owner = OtherTreeOf(node))
            added = owner->AddToSelection(node) || added;
        else
            list.push_back(node);
    }
    return AddNodeListToSelection(list, forceInsert) || added;
}

bool TBaseDataTree::AddNodeListToSelection(std::vector<PDataNode>& list, bool forceInsert)
{
    const size_t count = list.size();
    if (!InternalAddToSelection(list, forceInsert))
        return false;
    // One node given and added: list holds just that one.
    if (count == 1) {
        InvalidateNode(list.front());
        Change(list.front());
    } else {
        viewport()->update();
        Change(nullptr);
    }
    return true;
}

bool TBaseDataTree::AddNodeCacheToSelection()
{
    std::vector<PDataNode> list = BorrowNodeList(FTempNodeCache);
    const bool added = AddNodeListToSelection(list, false);
    ReturnNodeList(FTempNodeCache, list);
    return added;
}

void TBaseDataTree::RemoveFromSelection(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->RemoveFromSelection(node);
    const TDeferredFreeScope scope(this);
    if (FSelectionLocked || !node || !node->States.contains(vsSelected))
        return;
    int index = 0;
    node->States -= vsSelected;
    if (GetSyncCheckstateWithSelection(node))
        node->CheckState = csUncheckedNormal;
    if (!FSelectionListed) {
        if (FSelectionCount > 0)
            --FSelectionCount;
    } else if (FindNodeInSelectionAnyMark(node, index)) {
        FSelection.erase(FSelection.begin() + index);
        if (FSelectionCount > 0)
            --FSelectionCount;
    }
    if (FSelectionCount == 0)
        ResetRangeAnchor();
    if (FSelectionCount <= 1)
        UpdateNextNodeToSelect(node);
    DoRemoveFromSelection(node);
    InvalidateNode(node);
    Change(node);
    NotifyAccessibleSelection(node);
}

bool TBaseDataTree::FindNodeInSelectionAnyMark(PDataNode node, int& index) const
{
    const uintptr_t key = entryOf(node);
    auto it = std::lower_bound(FSelection.begin(), FSelection.end(), key,
                               [](uintptr_t e, uintptr_t k) { return (e & ~kRemovedMark) < k; });
    index = int(it - FSelection.begin());
    return it != FSelection.end() && (*it & ~kRemovedMark) == key && !(*it & kRemovedMark);
}

void TBaseDataTree::SetSelected(PDataNode node, bool value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetSelected(node, value);
    const TDeferredFreeScope scope(this);
    if (FSelectionLocked || !node || node == FRoot || node->States.contains(vsSelected) == value)
        return;
    if (!value) {
        RemoveFromSelection(node);
        if (FSelectionCount == 0)
            ResetRangeAnchor();
        return;
    }
    const bool multi = FOptions->SelectionOptions().contains(toMultiSelect);
    if (FSelectionCount > 0) {
        if (!multi)
            ClearSelection(true);
        if (!FRangeAnchor)
            FRangeAnchor = node;
    } else {
        FRangeAnchor = node;
    }
    AddToSelection(node, true);
    if (!multi)
        SetFocusedNode(GetFirstSelected());
    // An invalid or hidden focused column becomes the main column when it may
    // take the focus, else the first visible column that may.
    TDataTreeColumns& columns = FHeader->Columns();
    const auto shown = [&](TColumnIndex c) { return columns.IsValidColumn(c) && columns[c].Visible(); };
    if (FHeader->UseColumns() && FHeader->MainColumn() >= 0 && !shown(FFocusedColumn)) {
        const TColumnIndex main = FHeader->MainColumn();
        FFocusedColumn = shown(main) && FHeader->ColumnAllowsFocus(main) ? main : std::max(columns.FirstVisibleColumn(true), NoColumn);
    }
}

// ---- ranges ---------------------------------------------------------------

bool TBaseDataTree::CollectRowsBetween(PDataNode from, PDataNode to, const std::function<void(PDataNode)>& visit,
                                       const std::function<void(PDataNode)>& unvisit)
{
    if (!FStates.contains(tsUseCache) || FPositionCache.size() < 3)
        return false;
    // Walking one row after another waits for each row's memory before it
    // knows the next; in a sorted tree the rows lie anywhere, and over a
    // million of them that wait is the whole cost. The cached rows split the
    // range into stretches of known start, walked side by side, so their
    // waits overlap.
    const auto firstEntryAfter = [this](PDataNode node, bool orAt) {
        return size_t(std::partition_point(FPositionCache.begin(), FPositionCache.end(),
                                           [this, node, orAt](const std::pair<PDataNode, int>& entry) {
                                               const int order = CompareNodePositions(entry.first, node, true);
                                               return order < 0 || (order == 0 && !orAt);
                                           })
                      - FPositionCache.begin());
    };
    const size_t first = firstEntryAfter(from, false);
    const size_t end = firstEntryAfter(to, true);
    if (first >= end || end - first < 2)
        return false;
    // What the walk without initialising meets is what the walk that
    // initialises would: every row on the way is initialised already, and
    // every open one has its children.
    const auto ready = [this](PDataNode node) {
        return node->States.contains(vsInitialized)
               && (!node->States.contains(vsExpanded) || GetChildrenInitialized(node));
    };
    if (!ready(from))
        return false;
    // A lane's next row is, most of the time, the next sibling of a closed
    // row: its address is known a round before its memory is read, so the
    // read is started then and the lanes' reads are all under way at once,
    // instead of each lane waiting for its row before it even asks for the next.
    const bool above = FOptions->PaintOptions().contains(toChildrenAbove);
    // Whether a row met as a sibling is shown, from its states alone: a
    // sibling is of this tree, and asking which tree owns it reads a cache
    // line of the node the walk has no other use for. Over a sorted million
    // rows that one read, not ready a round ahead, was most of the wait.
    const bool showFiltered = FOptions->PaintOptions().contains(toShowFilteredNodes);
    const auto shown = [showFiltered](PDataNode node) {
        return node->States.contains(vsVisible) && (showFiltered || !node->States.contains(vsFiltered));
    };
    struct TStretch {
        PDataNode Run;
        PDataNode End;
        PDataNode Last = nullptr; // the row visited before Run
        bool Unsure = false;      // Run is Last's next sibling, not yet known to be shown
        PDataNode Start = Run;
    };
    std::vector<TStretch> stretches;
    stretches.reserve(end - first + 1);
    stretches.push_back({GetNextVisibleNoInit(from, true), FPositionCache[first].first});
    for (size_t i = first; i < end; ++i)
        stretches.push_back({FPositionCache[i].first, i + 1 < end ? FPositionCache[i + 1].first : to});
    // Each lane went from its start along the shown rows, as this walk does.
    const auto giveUp = [&] {
        if (unvisit) {
            for (const TStretch& stretch : stretches) {
                for (PDataNode run = stretch.Last ? stretch.Start : nullptr; run; run = NextShownRowNoInit(run, true)) {
                    unvisit(run);
                    if (run == stretch.Last)
                        break;
                }
            }
        }
        return false;
    };
    constexpr size_t kLanes = 32;
    for (size_t base = 0; base < stretches.size(); base += kLanes) {
        const size_t lanes = std::min(kLanes, stretches.size() - base);
        for (bool moved = true; moved;) {
            moved = false;
            for (size_t k = base; k < base + lanes; ++k) {
                TStretch& stretch = stretches[k];
                if (stretch.Unsure) {
                    stretch.Unsure = false;
                    if (!shown(stretch.Run))
                        stretch.Run = NextShownRowNoInit(stretch.Last, true);
                }
                if (stretch.Run == stretch.End)
                    continue;
                if (!stretch.Run || !ready(stretch.Run))
                    return giveUp();
                visit(stretch.Run);
                stretch.Last = stretch.Run;
                PDataNode sibling = stretch.Run->NextSibling;
                if (!above && sibling && !stretch.Run->States.contains(vsExpanded)) {
                    // Its state and its own next sibling often lie in two cache lines.
                    __builtin_prefetch(&sibling->States);
                    __builtin_prefetch(&sibling->NextSibling);
                    stretch.Run = sibling;
                    stretch.Unsure = true;
                } else {
                    stretch.Run = NextShownRowNoInit(stretch.Run, true);
                }
                moved = true;
            }
        }
    }
    return true;
}

template <typename Toggle, typename Checkpoint>
bool TBaseDataTree::WalkRangeRows(PDataNode from, PDataNode to, Toggle& toggle, Checkpoint checkpoint,
                                  const std::function<void(PDataNode)>& unvisit)
{
    // The anchor itself is never toggled: the range grows and shrinks around it.
    if (FRangeAnchor && CompareNodePositions(from, FRangeAnchor, false) < 0)
        toggle(from);
    // Rows that lie in memory one after another are read fastest in order.
    // A long range whose rows lie scattered (a sorted tree) goes on along
    // the position cache, built here if the thread still has it (the focus
    // on the new row asks for it next anyway).
    constexpr uintptr_t kNearBytes = 4096;
    uint32_t steps = 0;
    uint32_t scattered = 0;
    bool lanes = false;
    PDataNode last = from;
    // Nothing runs a handler between two steps: each row the walk gives is still shown at the next.
    for (PDataNode run = GetNextVisible(from, true); run && run != to; run = NextShownRow(run, true)) {
        toggle(run);
        const uintptr_t a = entryOf(last), b = entryOf(run);
        if ((a < b ? b - a : a - b) > kNearBytes)
            ++scattered;
        last = run;
        if (++steps == kCacheThreshold && scattered > steps / 4 && FVisibleCount > kCacheThreshold
            && TakeOverPositionCache()) {
            // Each row is toggled as the walk meets it, while its memory is at hand.
            const auto restore = checkpoint();
            lanes = CollectRowsBetween(run, to, toggle, unvisit);
            if (lanes)
                break;
            restore();
        }
    }
    if (FRangeAnchor && CompareNodePositions(to, FRangeAnchor, false) > 0)
        toggle(to);
    return lanes;
}

void TBaseDataTree::SelectNodes(PDataNode startNode, PDataNode endNode, bool addOnly)
{
    bool apart = false;
    if (TBaseDataTree* owner = OtherTreeOf(startNode, endNode, apart))
        return owner->SelectNodes(startNode, endNode, addOnly);
    if (apart)
        return;
    const TDeferredFreeScope scope(this);
    if (FSelectionLocked || !endNode)
        return;
    FTempNodeCache.clear();
    if (!startNode || !GetFullyVisible(startNode)) {
        PDataNode previous = startNode ? GetPreviousVisible(startNode, true) : nullptr;
        startNode = previous ? previous : GetFirstVisible(nullptr, true);
    }
    if (!startNode)
        return;
    const PDataNode anchor = FRangeAnchor;
    if (!addOnly)
        InternalClearSelection();
    PDataNode from = startNode;
    PDataNode to = endNode;
    if (CompareNodePositions(startNode, endNode, true) > 0)
        std::swap(from, to);
    for (PDataNode run = from; run; run = GetNextVisible(run, true)) {
        InternalCacheAddToSelection(run);
        if (run == to)
            break;
    }
    AddNodeCacheToSelection();
    if (anchor && anchor->States.contains(vsSelected))
        FRangeAnchor = anchor;
}

void TBaseDataTree::ToggleSelection(PDataNode startNode, PDataNode endNode)
{
    bool apart = false;
    if (TBaseDataTree* owner = OtherTreeOf(startNode, endNode, apart))
        return owner->ToggleSelection(startNode, endNode);
    if (apart)
        return;
    const TDeferredFreeScope scope(this);
    if (FSelectionLocked || !endNode)
        return;
    if (!startNode)
        startNode = FRoot->FirstChild;
    else if (!GetFullyVisible(startNode))
        startNode = GetPreviousVisible(startNode, true);
    if (!startNode)
        return;
    const int order = CompareNodePositions(startNode, endNode, false);
    if (order == 0)
        return;
    FTempNodeCache.clear();
    PDataNode from = order < 0 ? startNode : endNode;
    PDataNode to = order < 0 ? endNode : startNode;
    const TDTSelectionOptions sel = FOptions->SelectionOptions();
    if (!OnAddToSelection && !OnRemoveFromSelection && !checksMayFollowSelection(*FOptions)
        && !sel.containsAny({toLevelSelectConstraint, toSiblingSelectConstraint})) {
        ToggleRangeMarks(from, to);
        return;
    }
    // Both directions are collected first and applied in one step each: a
    // range over a million rows is one merge and one sweep of the array,
    // not a search per node.
    std::vector<PDataNode> removed = BorrowNodeList(FTempRemovedNodes);
    removed.clear();
    // A range holds at most every row. The room is made ready at once, the
    // first time only (the lists keep it): a page first touched by a write
    // costs several times what one made ready beforehand does, about 0.1 s
    // for the list of a million rows on a busy virtual machine. Only a
    // selected node can be dropped, and only one not selected added (the
    // anchor aside): the first Shift+End, with one node selected, made a
    // million rows' room ready for nothing.
    const size_t rows = size_t(FVisibleCount) + 1;
    const size_t nodes = FRoot->TotalCount;
    const size_t mostDropped = std::min(rows, size_t(FSelectionCount) + 1);
    const size_t mostAdded = std::min(rows, (nodes > FSelectionCount ? nodes - FSelectionCount : 0) + 1);
    // The larger room the two lists keep goes to the one that may grow
    // longer: Shift+Home after Shift+End drops what the End added, and
    // finds the room of the End's list ready instead of fresh pages.
    if ((mostDropped > mostAdded) == (removed.capacity() < FTempNodeCache.capacity()))
        removed.swap(FTempNodeCache);
    ReserveLarge(removed, mostDropped, mostDropped);
    ReserveLarge(FTempNodeCache, mostAdded, mostAdded);
    const auto toggle = [&](PDataNode node) {
        if (node->States.contains(vsSelected))
            removed.push_back(node);
        else
            InternalCacheAddToSelection(node);
    };
    // A walk that gives up leaves the lists as they were.
    const bool outOfOrder = WalkRangeRows(from, to, toggle, [&] {
        return [&, removedBefore = removed.size(), cachedBefore = FTempNodeCache.size()] {
            removed.resize(removedBefore);
            FTempNodeCache.resize(cachedBefore);
        };
    }, {});
    // Rows met along the cache come in no order of their own: the nodes
    // dropped are then told in address order, as the nodes added are. A
    // pass over a million nodes in the order the lanes met them waited for
    // each node's memory again; in address order it reads ahead.
    // The cache's room past its nodes serves the sort meanwhile. Where it
    // lacks the room (it handed its own to the dropped list above) it is
    // grown once and keeps it, so only the first such press pays for it.
    if (outOfOrder) {
        const size_t cached = FTempNodeCache.size();
        if (FTempNodeCache.capacity() - cached < removed.size())
            ReserveLarge(FTempNodeCache, cached + removed.size(), removed.size());
        FTempNodeCache.resize(cached + removed.size());
        SortByAddress(removed, FTempNodeCache.data() + cached);
        FTempNodeCache.resize(cached);
    }
    InternalRemoveNodesFromSelection(removed);
    ReturnNodeList(FTempRemovedNodes, removed);
    if (FRangeAnchor && !FRangeAnchor->States.contains(vsSelected))
        InternalCacheAddToSelection(FRangeAnchor);
    // A long range of rows met in the order they lie in memory, adding more
    // nodes than the array holds, leaves the selection to the marks, as a
    // range without handlers does: merged into the array, the nodes cost
    // fresh room for a million entries and a pass writing them, most of the
    // first Shift+End. The handlers are told as before, in address order; a
    // clear gathers the rows again. Rows met along the cache (a sorted tree)
    // are sorted in the array's room anyway, and a clear would gather them
    // from all over memory: they are listed as before.
    if (!outOfOrder && FSelectionListed && FTempNodeCache.size() > kCacheThreshold
        && FTempNodeCache.size() > FSelection.size()) {
        FSelection.clear();
        FSelectionListed = false;
    }
    if (!FTempNodeCache.empty())
        AddNodeCacheToSelection();
}

void TBaseDataTree::ToggleRangeMarks(PDataNode from, PDataNode to)
{
    // With no handler told of each node, a range over a million rows is one
    // walk that changes each row's mark as it meets it. The rows are not
    // listed and the array is not written: that was most of the work of a
    // first Shift+End, pages of fresh memory for two lists and the array.
    // What can be seen stays as it was: the marks, the count, the change
    // events, and the array made again in address order when asked for.
    // The nodes a toggle may not select, as the list's adding refuses them.
    const auto refused = [this](PDataNode node) { return node == FRoot || node->States.containsAny({vsDisabled, vsDeleting}); };
    if (FSelectionListed) {
        FSelection.clear();
        FSelectionListed = false;
    }
    PDataNode lastRemoved = nullptr;
    PDataNode firstOffered = nullptr;
    size_t offered = 0;
    bool added = false;
    const auto toggle = [&](PDataNode node) {
        if (node->States.contains(vsSelected)) {
            node->States -= vsSelected;
            --FSelectionCount;
            lastRemoved = node;
            return;
        }
        if (offered++ == 0)
            firstOffered = node;
        if (refused(node))
            return;
        node->States += vsSelected;
        ++FSelectionCount;
        added = true;
    };
    // A walk that gives up puts back each mark it changed: a row it finds
    // selected was selected by it, one it finds unselected was dropped by it
    // unless the row may not be selected and was not selected before (rows
    // it dropped that may not be selected are kept apart for this).
    std::vector<PDataNode> refusedDropped;
    const auto walkToggle = [&](PDataNode node) {
        if (node->States.contains(vsSelected) && refused(node))
            refusedDropped.push_back(node);
        toggle(node);
    };
    const auto undo = [&](PDataNode node) {
        if (node->States.contains(vsSelected)) {
            node->States -= vsSelected;
            --FSelectionCount;
        } else if (!refused(node) || std::find(refusedDropped.begin(), refusedDropped.end(), node) != refusedDropped.end()) {
            node->States += vsSelected;
            ++FSelectionCount;
        }
    };
    WalkRangeRows(from, to, walkToggle, [&] {
        return [&, removedBefore = lastRemoved, offeredFirstBefore = firstOffered, offeredBefore = offered,
                addedBefore = added] {
            lastRemoved = removedBefore;
            firstOffered = offeredFirstBefore;
            offered = offeredBefore;
            added = addedBefore;
        };
    }, undo);
    if (lastRemoved)
        ScheduleChangeEvent(false, lastRemoved, crIgnore);
    // The anchor itself is never toggled off: it stays selected.
    if (FRangeAnchor && !FRangeAnchor->States.contains(vsSelected))
        toggle(FRangeAnchor);
    if (!added)
        return;
    if (offered == 1) {
        InvalidateNode(firstOffered);
        Change(firstOffered);
    } else {
        viewport()->update();
        Change(nullptr);
    }
}

void TBaseDataTree::UnselectNodes(PDataNode startNode, PDataNode endNode)
{
    bool apart = false;
    if (TBaseDataTree* owner = OtherTreeOf(startNode, endNode, apart))
        return owner->UnselectNodes(startNode, endNode);
    if (apart)
        return;
    if (FSelectionLocked || !endNode)
        return;
    if (!startNode) {
        startNode = FRoot->FirstChild;
    } else if (!GetFullyVisible(startNode)) {
        PDataNode previous = GetPreviousVisible(startNode, true);
        startNode = previous ? previous : FRoot->FirstChild;
    }
    if (!startNode)
        return;
    PDataNode from = startNode;
    PDataNode to = endNode;
    if (CompareNodePositions(from, to, false) > 0)
        std::swap(from, to);
    InSelectionBatch([&] {
        for (PDataNode run = from; run; run = GetNextVisible(run, true)) {
            InternalRemoveFromSelection(run);
            if (run == to)
                break;
        }
    });
}

void TBaseDataTree::BeginSelectionBatch()
{
    ++FUpdateCount;
}

void TBaseDataTree::EndSelectionBatch()
{
    --FUpdateCount;
    PackSelection();
}

void TBaseDataTree::HandleClickSelection(PDataNode lastFocused, PDataNode newNode, Qt::KeyboardModifiers shift,
                                         bool dragPending)
{
    Q_UNUSED(lastFocused);
    const bool ctrl = shift & Qt::ControlModifier;
    const bool shiftKey = shift & Qt::ShiftModifier;
    if (ctrl && shiftKey) {
        SelectNodes(FRangeAnchor, newNode, true);
    } else if (ctrl) {
        if (!FOptions->SelectionOptions().contains(toSiblingSelectConstraint))
            FRangeAnchor = newNode;
        if (dragPending) {
            DoStateChange({tsToggleFocusedSelection});
        } else if (newNode->States.contains(vsSelected)) {
            RemoveFromSelection(newNode);
        } else {
            AddToSelection(newNode, true);
        }
    } else if (shiftKey) {
        if (!FRangeAnchor)
            FRangeAnchor = FRoot->FirstChild;
        SelectNodes(FRangeAnchor, newNode, false);
        viewport()->update();
    } else {
        if (!newNode->States.contains(vsSelected))
            AddToSelection(newNode, true);
        FRangeAnchor = newNode;
    }
}

// ---- rubber band ------------------------------------------------------------

bool TBaseDataTree::CalculateSelectionRect(int x, int y)
{
    if (FStates.contains(tsDrawSelecting))
        FLastSelRect = FNewSelRect;
    const int maxX = std::max(viewport()->width(), FRangeX);
    const int maxY = std::max(viewport()->height(), FRangeY);
    FNewSelRect.right = std::clamp(x - ScrollShiftX(), 0, maxX);
    FNewSelRect.bottom = std::clamp(y - FOffsetY, 0, maxY);
    FSelectRect = FNewSelRect.Ordered().ToQRect();
    return !(FNewSelRect == FLastSelRect);
}

bool TBaseDataTree::HandleDrawSelection(int, int)
{
    if (!FRoot->FirstChild || !FStates.contains(tsDrawSelecting))
        return false;
    const TSelRect oldRect = FLastSelRect.Ordered();
    const TSelRect newRect = FNewSelRect.Ordered();
    FTempNodeCache.clear();
    // The nodes' horizontal extent in tree coordinates: without columns the
    // whole row, as wide as the widest one when that is wider than the window
    // (painting places the labels in it), wherever the view is scrolled to.
    const int nodeLeft = -ScrollShiftX();
    const int nodeRight = std::max(viewport()->width(), FRangeX);
    bool changed = false;
    InSelectionBatch([&] { changed = CollectSelectedNodes(nodeLeft, nodeRight, oldRect, newRect); });
    if (changed) {
        if (!FTempNodeCache.empty()) {
            if (FStates.contains(tsClearOnNewSelection)) {
                DoStateChange({}, {tsClearOnNewSelection});
                ClearSelection(false);
            }
            std::vector<PDataNode> cache = BorrowNodeList(FTempNodeCache);
            InternalAddToSelection(cache, false);
            ReturnNodeList(FTempNodeCache, cache);
        }
        Change(nullptr);
    }
    FTempNodeCache.clear();
    return changed;
}

bool TBaseDataTree::CollectSelectedNodes(int nodeLeft, int nodeRight, const TSelRect& oldRect, const TSelRect& newRect)
{
    Q_UNUSED(nodeLeft);
    const int top = std::min(oldRect.top, newRect.top);
    const int bottom = std::max(oldRect.bottom, newRect.bottom);
    int nodeTop = 0;
    PDataNode run = GetNodeAtEx(0, top, false, nodeTop);
    const TDTSelectionOptions sel = FOptions->SelectionOptions();
    const bool rowMode = sel.contains(toFullRowSelect) || sel.contains(toSimpleDrawSelection);
    const bool ctrl = FDrawSelShiftState & Qt::ControlModifier;
    const bool checks = FOptions->MiscOptions().contains(toCheckSupport);
    const TColumnIndex mainColumn = FHeader->MainColumn();
    const bool columns = FHeader->UseColumns() && mainColumn >= 0;
    // Tree coordinates, like the rectangles.
    const int mainLeft = columns ? FHeader->ColumnLeft(mainColumn) - ScrollShiftX() : 0;
    int mainRight = columns ? mainLeft + FHeader->ColumnWidth(mainColumn) : nodeRight;
    const Qt::Alignment alignment = CellTextAlignment(mainColumn);
    // A right-to-left main cell holds the same elements mirrored, as painted.
    const bool rightToLeft = IsRightToLeft(columns ? mainColumn : NoColumn);
    const TDTCellGeometry cell{columns ? FHeader->ColumnLeft(mainColumn) - ScrollShiftX() : 0,
                               columns ? FHeader->ColumnWidth(mainColumn) : std::max(viewport()->width(), FRangeX), rightToLeft};
    const bool span = columns && FOptions->AutoOptions().contains(toAutoSpanColumns) && !rightToLeft;
    bool changed = false;
    while (run && nodeTop < bottom) {
        const int height = int(run->NodeHeight);
        int offsets[ofsEndOfClientArea + 1] = {};
        GetOffsets(run, offsets, ofsCheckBox, mainColumn);
        // Tree coordinates of the node's horizontal start (after its indentation).
        // (From the main cell's own edge when it reads right to left: mirrored below.)
        const int start = (rightToLeft ? 0 : mainLeft) + offsets[ofsCheckBox] - FImagesMargin;
        bool inOld;
        bool inNew;
        const auto overlapsRows = [&](const TSelRect& r) { return r.top < nodeTop + height && r.bottom > nodeTop; };
        if (rowMode && rightToLeft) {
            const int end = cell.SlotLeft(start, cell.Width) + cell.Width - start;
            const auto inRect = [&](const TSelRect& r) { return overlapsRows(r) && r.left < end && r.right > cell.Left; };
            inOld = inRect(oldRect);
            inNew = inRect(newRect);
        } else if (rowMode) {
            const auto inRect = [&](const TSelRect& r) {
                return overlapsRows(r) && r.right > start && (!columns || r.left < mainRight);
            };
            inOld = inRect(oldRect);
            inNew = inRect(newRect);
        } else {
            // The label follows the check box and the images; it is as wide as its text.
            int left = start + FImagesMargin;
            if (checks && run->CheckType != ctNone)
                left += CheckImageWidth() + FImagesMargin;
            left += ImageWidth(run, true, mainColumn) + ImageWidth(run, false, mainColumn);
            // The room a label has: its cell, grown over the empty cells its text spans.
            int available = rightToLeft ? cell.Width : mainRight;
            if (span) {
                const TDataTreeColumns& all = FHeader->Columns();
                for (TColumnIndex next = all.NextVisibleColumn(mainColumn);
                     next >= 0 && all[next].BiDiMode() == cbdLeftToRight && DoGetCellIsEmpty(run, next);
                     next = all.NextVisibleColumn(next))
                    available += all[next].Width();
            }
            const int width = DoGetNodeWidth(run, mainColumn) + 2 * FTextMargin;
            int right = std::min(left + width, std::max(available, left));
            if (width < available - left) {
                if (alignment & Qt::AlignRight) {
                    left = available - width;
                    right = available;
                } else if (alignment & Qt::AlignHCenter) {
                    left = (left + available - width) / 2;
                    right = left + width;
                }
            }
            if (rightToLeft) {
                // Worked out from the cell's right edge; back to tree coordinates.
                const int mirrored = cell.SlotLeft(left, right);
                right = mirrored + (right - left);
                left = mirrored;
            }
            const auto inRect = [&](const TSelRect& r) { return overlapsRows(r) && r.left < right && r.right > left; };
            inOld = inRect(oldRect);
            inNew = inRect(newRect);
        }
        if (inOld != inNew) {
            if (ctrl) {
                if (run->States.contains(vsSelected))
                    InternalRemoveFromSelection(run);
                else
                    InternalCacheAddToSelection(run);
            } else if (inNew) {
                InternalCacheAddToSelection(run);
            } else {
                InternalRemoveFromSelection(run);
            }
            changed = true;
        }
        nodeTop += height;
        run = GetNextVisibleNoInit(run, true);
    }
    return changed;
}

void TBaseDataTree::BeginRubberBand(QPoint clientPoint, Qt::KeyboardModifiers shift)
{
    DoStateChange({tsDrawSelPending});
    FDrawSelShiftState = shift;
    FNewSelRect = {clientPoint.x() - ScrollShiftX(), clientPoint.y() - FOffsetY, clientPoint.x() - ScrollShiftX(), clientPoint.y() - FOffsetY};
    FLastSelRect = {};
    FSelectRect = QRect();
}

void TBaseDataTree::EndRubberBand()
{
    if (!FStates.containsAny({tsDrawSelPending, tsDrawSelecting}))
        return;
    DoStateChange({}, {tsClearOnNewSelection, tsDrawSelPending, tsDrawSelecting});
    FSelectRect = QRect();
    if (HasWindow())
        viewport()->update();
}

// ---- focus ----------------------------------------------------------------

void TBaseDataTree::SetFocusedNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetFocusedNode(node);
    const TDeferredFreeScope scope(this);
    const PDataNode before = FFocusedNode;
    DoFocusNode(node, true);
    if (FFocusedNode != before && FFocusedNode == (node == FRoot ? nullptr : node))
        DoFocusChange(FFocusedNode, FFocusedColumn);
}

void TBaseDataTree::SetFocusedColumn(TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    if (column == FFocusedColumn || !DoFocusChanging(FFocusedNode, FFocusedNode, FFocusedColumn, column))
        return;
    CancelEditNode();
    InvalidateColumn(FFocusedColumn);
    InvalidateColumn(column);
    FFocusedColumn = column;
    if (FFocusedNode && !FOptions->AutoOptions().contains(toDisableAutoscrollOnFocus)) {
        if (ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().contains(toCenterScrollIntoView), true))
            InvalidateNode(FFocusedNode);
    }
    if (FDropTargetNode)
        InvalidateNode(FDropTargetNode);
    DoFocusChange(FFocusedNode, column);
}

bool TBaseDataTree::DoFocusChanging(PDataNode oldNode, PDataNode newNode, TColumnIndex oldColumn, TColumnIndex newColumn)
{
    const TDeferredFreeScope scope(this);
    // Another column must be one the header lets take the focus.
    bool allowed = oldColumn == newColumn || FHeader->ColumnAllowsFocus(newColumn);
    if (OnFocusChanging)
        OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
    // A node its handler deleted cannot take the focus, nor become the
    // anchor of a range the caller would go on to set.
    return allowed && !IsDeleted(newNode);
}

void TBaseDataTree::DoFocusChange(PDataNode node, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    if (OnFocusChanged)
        OnFocusChanged(this, node, column);
    NotifyAccessibleFocus(node);
}

void TBaseDataTree::DoFocusNode(PDataNode node, bool ask)
{
    const TDeferredFreeScope scope(this);
    if (FStates.contains(tsEditing) && !EndEditNode())
        return;
    if (node == FRoot)
        node = nullptr;
    // A node deleted meanwhile (by a handler of this or an earlier step) never takes the focus.
    const auto gone = [node] { return node && IsDeleted(node); };
    if (gone())
        return;
    if (node != FFocusedNode) {
        if (ask && !DoFocusChanging(FFocusedNode, node, FFocusedColumn, FFocusedColumn))
            return;
        if (FFocusedNode) {
            if (FOptions->AutoOptions().contains(toAutoExpand) && node && node->Parent == FFocusedNode->Parent
                && FFocusedNode->States.contains(vsExpanded))
                ToggleNode(FFocusedNode);
            else
                InvalidateNode(FFocusedNode);
        }
        if (gone())
            return;
        FFocusedNode = node;
    }
    if (FFocusedNode) {
        if (FHeader->UseColumns() && (FFocusedColumn < 0 || FFocusedColumn >= FHeader->ColumnCount()))
            FFocusedColumn = FHeader->MainColumn();
        if (FOptions->AutoOptions().contains(toAutoExpand) && !FFocusedNode->States.contains(vsExpanded)
            && FFocusedNode->States.contains(vsHasChildren))
            ToggleNode(FFocusedNode);
        InvalidateNode(FFocusedNode);
        if (FUpdateCount == 0 && !FOptions->AutoOptions().contains(toDisableAutoscrollOnFocus)) {
            const bool center = FOptions->SelectionOptions().contains(toCenterScrollIntoView)
                && !FStates.containsAny({tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown});
            ScrollIntoView(FFocusedNode, center, !FOptions->SelectionOptions().contains(toFullRowSelect));
        }
    }
    if (FSelectionCount == 0 && !FRangeAnchorHeld)
        ResetRangeAnchor();
}

void TBaseDataTree::SetFocusedNodeAndColumn(PDataNode node, TColumnIndex column)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetFocusedNodeAndColumn(node, column);
    const TDeferredFreeScope scope(this);
    if (!FHeader->ColumnAllowsFocus(column))
        column = FFocusedColumn;
    const bool notify = node != FFocusedNode || column != FFocusedColumn;
    const TColumnIndex oldColumn = FFocusedColumn;
    FFocusedColumn = column;
    DoFocusNode(node, true);
    if (FFocusedNode == (node == FRoot ? nullptr : node)) {
        CancelEditNode();
        if (notify)
            DoFocusChange(FFocusedNode, FFocusedColumn);
    } else {
        FFocusedColumn = oldColumn;
    }
}

void TBaseDataTree::EnsureNodeFocused()
{
    if (FFocusedNode)
        return;
    PDataNode node = GetFirstSelected();
    if (!node)
        node = GetFirstVisible(nullptr, true);
    if (node)
        SetFocusedNode(node);
}

void TBaseDataTree::EnsureNodeSelected()
{
    if (!FOptions->SelectionOptions().contains(toAlwaysSelectNode) || IsEmpty() || FDestroying)
        return;
    if (FSelectionCount == 0 && !FSelectionLocked) {
        PDataNode node = FNextNodeToSelect;
        if (!node) {
            for (PDataNode run = FRoot->FirstChild; run; run = run->NextSibling)
                if (GetEffectivelyVisible(run)) {
                    node = run;
                    break;
                }
        }
        if (node) {
            SetSelected(node, true);
            ScrollIntoView(GetFirstSelected(), false, false);
        }
    }
    EnsureNodeFocused();
}

std::vector<PDataNode> TBaseDataTree::GetSortedSelection(bool resolve) const
{
    std::vector<PDataNode> result;
    result.reserve(FSelectionCount);
    // A handful of nodes is put in order by comparing their places, which
    // costs their depth per comparison; more are collected by one walk over
    // the tree, which meets them in order whatever their depth (a sort took
    // depth x nodes x log nodes over a deep chain).
    constexpr uint32_t kMostSorted = 16;
    if (FSelectionCount <= kMostSorted && FSelectionListed) {
        for (uintptr_t entry : FSelection)
            if (!(entry & kRemovedMark))
                result.push_back(nodeOf(entry));
        std::sort(result.begin(), result.end(),
                  [this](PDataNode a, PDataNode b) { return CompareNodePositions(a, b) < 0; });
        if (resolve)
            std::erase_if(result, [this](PDataNode node) {
                for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent)
                    if (run->States.contains(vsSelected))
                        return true;
                return false;
            });
        return result;
    }
    for (PDataNode run = GetFirstNoInit(); run;) {
        if (run->States.contains(vsSelected)) {
            result.push_back(run);
            if (resolve) {
                // Past the subtree: its selected nodes go with this one.
                run = NextAfterBranch(run);
                continue;
            }
            // Every selected node met: the rest of the tree holds none.
            if (result.size() == FSelectionCount)
                break;
        }
        run = GetNextNoInit(run);
    }
    return result;
}

void TBaseDataTree::DoAddToSelection(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnAddToSelection)
        OnAddToSelection(this, node);
}

void TBaseDataTree::DoRemoveFromSelection(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnRemoveFromSelection)
        OnRemoveFromSelection(this, node);
}
