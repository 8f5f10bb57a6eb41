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
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot || node->CheckState == value)
        return;
    if (DoChecking(node, value))
        DoCheckClick(node, value);
}

bool TBaseDataTree::DoChecking(PDataNode node, TCheckState& newState)
{
    const TDeferredFreeScope scope(this);
    if (FOptions->MiscOptions().contains(toReadOnly) || node->States.contains(vsDisabled))
        return false;
    bool allowed = true;
    if (OnChecking) {
        OnChecking(this, node, newState, allowed);
        // A handler may delete the node it is asked about (a folder that
        // vanished): there is nothing left to check then.
        if (IsDeleted(node))
            return false;
    }
    return allowed;
}

void TBaseDataTree::DoCheckClick(PDataNode node, TCheckState newState)
{
    const TDeferredFreeScope scope(this);
    if (!ChangeCheckState(node, newState))
        return;
    DoChecked(node);
    // The checked handler may delete the node: the selection has nothing to follow then.
    if (!IsDeleted(node) && GetSyncCheckstateWithSelection(node))
        SetSelected(node, newState == csCheckedNormal);
}

void TBaseDataTree::DoChecked(PDataNode node)
{
    const TDeferredFreeScope scope(this);
    if (OnChecked) {
        OnChecked(this, node);
        // Deleted by the handler: its removal is all there is to tell.
        if (IsDeleted(node))
            return;
    }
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
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot || node->States.contains(vsChecking))
        return false;
    node->States += vsChecking;
    // The handlers of the children and the parent on the way may free the
    // node or its whole branch; a node that went has changed nothing to report.
    TNodeWatch watch(*this, {node, nullptr, nullptr});
    bool counted = false;
    bool result = false;
    try {
        result = ChangeCheckStateChecking(watch, value, counted);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        if (watch[0])
            node->States -= vsChecking;
        if (counted && --FCheckPropagationCount == 0) {
            DoStateChange({}, {tsCheckPropagation});
            EndUpdateAfterError();
        }
        throw;
    }
    if (watch[0])
        node->States -= vsChecking;
    else
        result = false;
    // The outermost change closes the bracket; an error of its events reaches the caller.
    if (counted && --FCheckPropagationCount == 0) {
        DoStateChange({}, {tsCheckPropagation});
        EndUpdate();
    }
    return result;
}

bool TBaseDataTree::ChangeCheckStateChecking(TNodeWatch& watch, TCheckState value, bool& counted)
{
    const PDataNode node = watch[0];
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
        for (PDataNode child = node->FirstChild; child;) {
            if (child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox) {
                child = child->NextSibling;
                continue;
            }
            const PDataNode next = child->NextSibling;
            watch.Reset(1, child);
            watch.Reset(2, next);
            if (!CheckStateIsDisabled(child->CheckState))
                SetCheckState(child, value);
            if (!watch[0])
                return false;
            if (!watch[1]) {
                // The child's handler freed it: on with the child after it, or,
                // when that went too, from the first again (children already
                // set are passed by, as a state they have changes nothing).
                child = !next ? nullptr : watch[2] ? watch[2] : node->FirstChild;
                continue;
            }
            switch (child->CheckState) {
            case csUncheckedNormal: anyUnchecked = true; break;
            case csCheckedNormal: anyChecked = true; break;
            case csMixedNormal: anyMixed = true; break;
            case csUncheckedDisabled: if (!checking) anyUnchecked = true; break;
            case csCheckedDisabled: if (!checking) anyChecked = true; break;
            default: break;
            }
            child = child->NextSibling;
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
    // The parent's handlers may have freed its branch, this node with it.
    if (!watch[0])
        return false;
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
    // Taking the parent's state runs the check handlers, which may free the node.
    TNodeWatch watch(*this, {node});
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
    if (watch[0])
        InvalidateNode(node);
}

void TBaseDataTree::SetCheckStateForAll(TCheckState value, bool selectedOnly, bool skipDisabled)
{
    const TDeferredFreeScope scope(this);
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
                // A handler may free the node it checks, or the branch around
                // it: the walk goes on after that branch, or, when that node
                // went too, from the first again (nodes already set are passed
                // by, as a state they have changes nothing).
                TNodeWatch watch(*this, {nullptr, nullptr});
                for (PDataNode node = GetFirst(); node;) {
                    if (skipDisabled && CheckStateIsDisabled(node->CheckState)) {
                        node = GetNext(node);
                        continue;
                    }
                    const PDataNode after = NextAfterBranch(node);
                    watch.Reset(0, node);
                    watch.Reset(1, after);
                    SetCheckState(node, value);
                    if (watch[0]) {
                        node = GetNext(node);
                    } else {
                        node = !after ? nullptr : watch[1] ? watch[1] : GetFirst();
                        // Initialised as GetNext would have on its way there.
                        if (node && !node->States.contains(vsInitialized))
                            InitNode(node);
                    }
                }
            }
        });
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}
