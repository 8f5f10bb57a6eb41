// Selection and focus of the tree: the selection array (node addresses,
// sorted, with a mark bit for entries removed inside an update) and the
// focused node.
#include "tree/DataTrees.h"

#include <algorithm>

namespace {

constexpr uintptr_t kRemovedMark = 1;

uintptr_t entryOf(PDataNode node) { return reinterpret_cast<uintptr_t>(node); }
PDataNode nodeOf(uintptr_t entry) { return reinterpret_cast<PDataNode>(entry & ~kRemovedMark); }

} // namespace

void TBaseDataTree::PackSelection()
{
    const auto marked = [](uintptr_t e) { return (e & kRemovedMark) != 0; };
    FSelection.erase(std::remove_if(FSelection.begin(), FSelection.end(), marked), FSelection.end());
    FSelectionCount = uint32_t(FSelection.size());
}

bool TBaseDataTree::InternalAddToSelection(PDataNode node, bool forceInsert)
{
    if (!node || node == FRoot || node->States.contains(vsSelected) || node->States.contains(vsDisabled))
        return false;
    if (!FOptions->SelectionOptions().contains(toMultiSelect) && FSelectionCount > 0 && !forceInsert)
        InternalClearSelection();
    PackSelection();
    const uintptr_t entry = entryOf(node);
    FSelection.insert(std::lower_bound(FSelection.begin(), FSelection.end(), entry), entry);
    FSelectionCount = uint32_t(FSelection.size());
    node->States += vsSelected;
    if (GetSyncCheckstateWithSelection(node))
        node->CheckState = csCheckedNormal;
    DoAddToSelection(node);
    return true;
}

void TBaseDataTree::InternalRemoveFromSelection(PDataNode node)
{
    if (!node || !node->States.contains(vsSelected))
        return;
    node->States -= vsSelected;
    if (GetSyncCheckstateWithSelection(node))
        node->CheckState = csUncheckedNormal;
    const uintptr_t entry = entryOf(node);
    auto it = std::lower_bound(FSelection.begin(), FSelection.end(), entry);
    if (it != FSelection.end() && *it == entry) {
        // Marked, not erased: inside an update the array is packed once at its end.
        *it |= kRemovedMark;
        if (FSelectionCount > 0)
            --FSelectionCount;
    }
    if (node == FRangeAnchor)
        ResetRangeAnchor();
    if (FUpdateCount == 0)
        PackSelection();
}

void TBaseDataTree::InternalClearSelection()
{
    PackSelection();
    for (auto it = FSelection.rbegin(); it != FSelection.rend(); ++it) {
        PDataNode node = nodeOf(*it);
        node->States -= vsSelected;
        if (FOptions->SelectionOptions().contains(toSyncCheckboxesWithSelection) && node->CheckState == csCheckedNormal)
            node->CheckState = csUncheckedNormal;
        DoRemoveFromSelection(node);
    }
    FSelection.clear();
    FSelectionCount = 0;
    ResetRangeAnchor();
    DoStateChange({}, {tsClearPending});
}

void TBaseDataTree::ClearSelection(bool fireChange)
{
    if (FSelectionLocked || FSelectionCount == 0 || FDestroying)
        return;
    if (HasWindow())
        viewport()->update();
    InternalClearSelection();
    if (fireChange)
        Change(nullptr);
}

bool TBaseDataTree::AddToSelection(PDataNode node)
{
    if (!InternalAddToSelection(node, false))
        return false;
    InvalidateNode(node);
    Change(node);
    return true;
}

void TBaseDataTree::RemoveFromSelection(PDataNode node)
{
    if (!node || !node->States.contains(vsSelected))
        return;
    InternalRemoveFromSelection(node);
    InvalidateNode(node);
    Change(node);
}

void TBaseDataTree::SetSelected(PDataNode node, bool value)
{
    if (!node || node == FRoot || node->States.contains(vsSelected) == value || FSelectionLocked)
        return;
    if (value) {
        if (!FOptions->SelectionOptions().contains(toMultiSelect))
            ClearSelection(true);
        if (AddToSelection(node) && !FOptions->SelectionOptions().contains(toMultiSelect))
            SetFocusedNode(node);
    } else {
        RemoveFromSelection(node);
    }
}

std::vector<PDataNode> TBaseDataTree::GetSortedSelection(bool resolve) const
{
    std::vector<PDataNode> result;
    result.reserve(FSelection.size());
    for (uintptr_t entry : FSelection)
        if (!(entry & kRemovedMark))
            result.push_back(nodeOf(entry));
    std::sort(result.begin(), result.end(),
              [this](PDataNode a, PDataNode b) { return CompareNodePositions(a, b) < 0; });
    if (resolve) {
        std::vector<PDataNode> resolved;
        for (PDataNode node : result) {
            bool ancestorSelected = false;
            for (PDataNode run = node->Parent; run && run != FRoot && !ancestorSelected; run = run->Parent)
                ancestorSelected = run->States.contains(vsSelected);
            if (!ancestorSelected)
                resolved.push_back(node);
        }
        result.swap(resolved);
    }
    return result;
}

void TBaseDataTree::EnsureNodeSelected()
{
    if (!FOptions->SelectionOptions().contains(toAlwaysSelectNode) || FSelectionCount > 0 || FSelectionLocked || FDestroying)
        return;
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
        SetFocusedNode(node);
    }
}

void TBaseDataTree::SetFocusedNode(PDataNode node)
{
    if (node == FRoot)
        node = nullptr;
    if (node == FFocusedNode)
        return;
    if (!DoFocusChanging(FFocusedNode, node, FFocusedColumn, FFocusedColumn))
        return;
    DoFocusNode(node, false);
    DoFocusChange(FFocusedNode, FFocusedColumn);
}

bool TBaseDataTree::DoFocusChanging(PDataNode oldNode, PDataNode newNode, TColumnIndex oldColumn, TColumnIndex newColumn)
{
    bool allowed = true;
    if (OnFocusChanging)
        OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
    return allowed;
}

void TBaseDataTree::DoFocusChange(PDataNode node, TColumnIndex column)
{
    if (OnFocusChanged)
        OnFocusChanged(this, node, column);
}

void TBaseDataTree::DoFocusNode(PDataNode node, bool)
{
    if (FFocusedNode)
        InvalidateNode(FFocusedNode);
    FFocusedNode = node;
    if (node)
        InvalidateNode(node);
}

void TBaseDataTree::DoAddToSelection(PDataNode node)
{
    if (OnAddToSelection)
        OnAddToSelection(this, node);
}

void TBaseDataTree::DoRemoveFromSelection(PDataNode node)
{
    if (OnRemoveFromSelection)
        OnRemoveFromSelection(this, node);
}
