// Check boxes, tri-state boxes and radio buttons of nodes: asking for a
// change, applying it, carrying it down to the created children and up to
// the parents, and the state helpers.
#include "tree/DataTrees.h"

#include <QApplication>
#include <QCursor>

// ---- state helpers -----------------------------------------------------

bool CheckStateIsDisabled(TCheckState state) { return state >= csUncheckedDisabled; }
bool CheckStateIsChecked(TCheckState state)
{
    return state == csCheckedNormal || state == csCheckedPressed || state == csCheckedDisabled;
}
TCheckState CheckStateGetEnabled(TCheckState state)
{
    switch (state) {
    case csUncheckedDisabled: return csUncheckedNormal;
    case csCheckedDisabled: return csCheckedNormal;
    case csMixedDisabled: return csMixedNormal;
    default: return state;
    }
}
TCheckState CheckStateGetUnpressed(TCheckState state)
{
    switch (state) {
    case csUncheckedPressed: return csUncheckedNormal;
    case csCheckedPressed: return csCheckedNormal;
    case csMixedPressed: return csMixedNormal;
    default: return state;
    }
}
TCheckState CheckStateGetToggled(TCheckState state)
{
    switch (state) {
    case csUncheckedNormal: return csCheckedNormal;
    case csUncheckedPressed: return csCheckedPressed;
    case csCheckedNormal: return csUncheckedNormal;
    case csCheckedPressed: return csUncheckedPressed;
    case csMixedNormal: return csCheckedNormal;
    case csMixedPressed: return csCheckedPressed;
    default: return state;
    }
}

// ---- the tree ----------------------------------------------------------

TCheckState TBaseDataTree::GetCheckState(PDataNode node)
{
    if (!node || node == FRoot)
        return csUncheckedNormal;
    if (OnBeforeGetCheckState)
        OnBeforeGetCheckState(this, node);
    return node->CheckState;
}

void TBaseDataTree::SetCheckState(PDataNode node, TCheckState value)
{
    if (!node || node == FRoot || node->CheckState == value)
        return;
    if (DoChecking(node, value))
        DoCheckClick(node, value);
}

bool TBaseDataTree::DoChecking(PDataNode node, TCheckState& newState)
{
    if (FOptions->MiscOptions().contains(toReadOnly) || node->States.contains(vsDisabled))
        return false;
    bool allowed = true;
    if (OnChecking)
        OnChecking(this, node, newState, allowed);
    return allowed;
}

void TBaseDataTree::DoCheckClick(PDataNode node, TCheckState newState)
{
    if (ChangeCheckState(node, newState)) {
        DoChecked(node);
        if (GetSyncCheckstateWithSelection(node))
            SetSelected(node, newState == csCheckedNormal);
    }
}

void TBaseDataTree::DoChecked(PDataNode node)
{
    if (OnChecked)
        OnChecked(this, node);
    // Every check, by the user or from code, reaches accessibility clients.
    NotifyAccessibleCheck(node);
}

bool TBaseDataTree::GetSyncCheckstateWithSelection(PDataNode node) const
{
    return FOptions->SelectionOptions().contains(toSyncCheckboxesWithSelection)
        && FOptions->MiscOptions().contains(toCheckSupport) && node && node->CheckType == ctCheckBox;
}

TCheckState TBaseDataTree::DetermineNextCheckState(TCheckType type, TCheckState state) const
{
    switch (type) {
    case ctTriStateCheckBox:
    case ctCheckBox: return CheckStateGetToggled(state);
    case ctRadioButton: return csCheckedNormal;
    case ctButton: return csUncheckedNormal;
    default: return csMixedNormal;
    }
}

bool TBaseDataTree::ChangeCheckState(PDataNode node, TCheckState value)
{
    if (!node || node == FRoot || node->States.contains(vsChecking))
        return false;
    node->States += vsChecking;
    bool counted = false;
    bool result = false;
    try {
        result = ChangeCheckStateChecking(node, value, counted);
    } catch (...) {
        node->States -= vsChecking;
        if (counted && --FCheckPropagationCount == 0) {
            DoStateChange({}, {tsCheckPropagation});
            EndUpdateAfterError();
        }
        throw;
    }
    node->States -= vsChecking;
    // The outermost change closes the bracket; an error of its events reaches the caller.
    if (counted && --FCheckPropagationCount == 0) {
        DoStateChange({}, {tsCheckPropagation});
        EndUpdate();
    }
    return result;
}

bool TBaseDataTree::ChangeCheckStateChecking(PDataNode node, TCheckState value, bool& counted)
{
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    else if (node->CheckState == value)
        return false;
    if (FCheckPropagationCount == 0) {
        DoStateChange({tsCheckPropagation});
        BeginUpdate();
    }
    ++FCheckPropagationCount;
    counted = true;

    const bool tracking = FOptions->AutoOptions().contains(toAutoTristateTracking);
    if (node->CheckType == ctTriStateCheckBox && tracking && node->FirstChild
        && (value == csUncheckedNormal || value == csCheckedNormal)) {
        bool anyChecked = false, anyUnchecked = false, anyMixed = false;
        const bool checking = value == csCheckedNormal;
        for (PDataNode child = node->FirstChild; child; child = child->NextSibling) {
            if (child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox)
                continue;
            if (!CheckStateIsDisabled(child->CheckState))
                SetCheckState(child, value);
            switch (child->CheckState) {
            case csUncheckedNormal: anyUnchecked = true; break;
            case csCheckedNormal: anyChecked = true; break;
            case csMixedNormal: anyMixed = true; break;
            case csUncheckedDisabled: if (!checking) anyUnchecked = true; break;
            case csCheckedDisabled: if (!checking) anyChecked = true; break;
            default: break;
            }
        }
        if (anyMixed || (anyChecked && anyUnchecked))
            value = csMixedNormal;
        else if (anyChecked)
            value = csCheckedNormal;
    } else if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
        for (PDataNode sibling = node->Parent->FirstChild; sibling; sibling = sibling->NextSibling)
            if (sibling->CheckType == ctRadioButton)
                sibling->CheckState = csUncheckedNormal;
        viewport()->update();
    }
    node->CheckState = value;
    PDataNode parent = node->Parent;
    if (parent != FRoot && !parent->States.contains(vsInitialized))
        InitNode(parent);
    bool result = true;
    if (tracking && parent != FRoot && !parent->States.containsAny({vsChecking, vsDisabled})
        && (node->CheckType == ctTriStateCheckBox || node->CheckType == ctCheckBox)
        && parent->CheckType == ctTriStateCheckBox)
        result = CheckParentCheckState(node, value);
    InvalidateNode(node);
    return result;
}

bool TBaseDataTree::CheckParentCheckState(PDataNode node, TCheckState newState)
{
    PDataNode parent = node->Parent;
    int taking = 0, checked = 0;
    bool mixed = false;
    for (PDataNode run = parent->FirstChild; run; run = run->NextSibling) {
        if (run->CheckType != ctTriStateCheckBox && run->CheckType != ctCheckBox)
            continue;
        const TCheckState state = run == node ? newState : GetCheckState(run);
        ++taking;
        if (CheckStateIsChecked(state))
            ++checked;
        if (state == csMixedNormal)
            mixed = true;
    }
    TCheckState parentState;
    if (checked == 0 && !mixed)
        parentState = csUncheckedNormal;
    else
        parentState = checked < taking ? csMixedNormal : csCheckedNormal;
    const bool allowed = DoChecking(parent, parentState);
    if (allowed)
        DoCheckClick(parent, parentState);
    return allowed;
}

void TBaseDataTree::SetCheckType(PDataNode node, TCheckType value)
{
    if (!node || node == FRoot || node->CheckType == value || FOptions->MiscOptions().contains(toReadOnly))
        return;
    node->CheckType = value;
    if (value != ctTriStateCheckBox && (node->CheckState == csMixedNormal || node->CheckState == csMixedPressed))
        node->CheckState = csUncheckedNormal;
    PDataNode parent = node->Parent;
    if (FOptions->AutoOptions().contains(toAutoTristateTracking) && (value == ctTriStateCheckBox || value == ctCheckBox)
        && parent != FRoot) {
        if (!parent->States.contains(vsInitialized))
            InitNode(parent);
        if (parent->CheckType == ctTriStateCheckBox) {
            if (parent->CheckState == csUncheckedNormal || parent->CheckState == csUncheckedDisabled)
                SetCheckState(node, csUncheckedNormal);
            else if (parent->CheckState == csCheckedNormal || parent->CheckState == csCheckedDisabled)
                SetCheckState(node, csCheckedNormal);
        }
    }
    InvalidateNode(node);
}

void TBaseDataTree::SetCheckStateForAll(TCheckState value, bool selectedOnly, bool skipDisabled)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        WithUpdateBracket(*this, [&] {
            if (selectedOnly) {
                // A checked handler may free selected nodes not reached yet.
                TNodeWatch selection(*this, GetSortedSelection(false));
                for (PDataNode node : selection.Nodes())
                    if (node && !(skipDisabled && CheckStateIsDisabled(node->CheckState)))
                        SetCheckState(node, value);
            } else {
                for (PDataNode node = GetFirst(); node; node = GetNext(node))
                    if (!(skipDisabled && CheckStateIsDisabled(node->CheckState)))
                        SetCheckState(node, value);
            }
        });
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}
