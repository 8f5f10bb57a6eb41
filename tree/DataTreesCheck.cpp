// Check boxes, tri-state boxes and radio buttons of nodes: asking for a
// change, applying it, carrying it down to the created children and up to
// the parents, and the state helpers.
#include "tree/DataTrees.h"

#include <QApplication>
#include <QCursor>

#include <algorithm>
#include <exception>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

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
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetCheckState(node);
    if (!node || node == FRoot)
        return csUncheckedNormal;
    if (OnBeforeGetCheckState)
        OnBeforeGetCheckState(this, node);
    return node->CheckState;
}

void TBaseDataTree::SetCheckState(PDataNode node, TCheckState value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetCheckState(node, value);
    const TDeferredFreeScope scope(this);
    RunCheckChange(ceSetCheckState, node, value);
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
    RunCheckChange(ceDoCheckClick, node, newState);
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
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetSyncCheckstateWithSelection(node);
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
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ChangeCheckState(node, value);
    const TDeferredFreeScope scope(this);
    return RunCheckChange(ceChangeCheckState, node, value);
}

// One call of SetCheckState, DoCheckClick or ChangeCheckState in progress,
// with the step it goes on at once the call it made has returned.
struct TBaseDataTree::TCheckFrame {
    enum TStep : uint8_t {
        cfSet,          // SetCheckState: ask the node, then click it
        cfClick,        // DoCheckClick: change the node
        cfClicked,      // DoCheckClick: report the change when it succeeded
        cfChange,       // ChangeCheckState: mark the node, open the bracket
        cfNextChild,    // ChangeCheckState: set the next child box
        cfChildSet,     // ChangeCheckState: count the child just set
        cfStore,        // ChangeCheckState: store the state, ask the parent
        cfParentAsked,  // ChangeCheckState: the parent has followed
    };
    TStep step;
    PDataNode node;
    TCheckState value;
    // ChangeCheckState only, once the node is marked: the first of its three
    // watched slots (the node, the child being set, the child after it).
    size_t slot = 0;
    bool marked = false;
    bool counted = false;
    bool tracking = false;
    bool goingDown = false;
    // A parent clicked because a child changed (tracking going up).
    bool followsChild = false;
    bool anyChecked = false, anyUnchecked = false, anyMixed = false;
    bool result = false;
    PDataNode child = nullptr;
    PDataNode next = nullptr;
};

bool TBaseDataTree::RunCheckChange(TCheckEntry entry, PDataNode node, TCheckState value)
{
    using F = TCheckFrame;
    // Taken here, so a handler's own changes on the way go up at once.
    TNodeWatch* const parentsLater = std::exchange(FParentChecksLater, nullptr);
    std::vector<F> stack;
    // The handlers on the way may free any node a frame holds; each change
    // watches its node and the children it sets.
    TNodeWatch watch(*this, {});
    const auto push = [&stack](F::TStep step, PDataNode n, TCheckState v) {
        F frame{};
        frame.step = step;
        frame.node = n;
        frame.value = v;
        stack.push_back(frame);
    };
    push(entry == ceSetCheckState ? F::cfSet : entry == ceDoCheckClick ? F::cfClick : F::cfChange, node, value);
    // What the last finished ChangeCheckState answered.
    bool answer = false;
    // The end of a change: the node loses its mark and the outermost change
    // closes the bracket; an error of its events reaches the caller.
    const auto finishChange = [&] {
        const F frame = stack.back();
        stack.pop_back();
        bool result = frame.result;
        if (watch[frame.slot])
            frame.node->States -= vsChecking;
        else
            result = false;
        watch.Truncate(frame.slot);
        answer = result;
        if (frame.counted && --FCheckPropagationCount == 0) {
            DoStateChange({}, {tsCheckPropagation});
            EndUpdate();
        }
    };
    try {
        while (!stack.empty()) {
            F& f = stack.back();
            switch (f.step) {
            case F::cfSet:
                if (!f.node || f.node == FRoot || f.node->CheckState == f.value || !DoChecking(f.node, f.value)) {
                    stack.pop_back();
                    break;
                }
                f.step = F::cfClick;
                break;
            case F::cfClick:
                f.step = F::cfClicked;
                push(F::cfChange, f.node, f.value);
                break;
            case F::cfClicked: {
                const PDataNode clicked = f.node;
                const TCheckState state = f.value;
                const bool followsChild = f.followsChild;
                stack.pop_back();
                if (!answer)
                    break;
                {
                    const TTreeMemberScope<bool> following(TreeEventWatchHead(this), FCheckFollowsChild, followsChild);
                    DoChecked(clicked);
                }
                // The checked handler may delete the node: the selection has nothing to follow then.
                if (!IsDeleted(clicked) && GetSyncCheckstateWithSelection(clicked))
                    SetSelected(clicked, state == csCheckedNormal);
                break;
            }
            case F::cfChange: {
                const PDataNode n = f.node;
                if (!n || n == FRoot || n->States.contains(vsChecking)) {
                    stack.pop_back();
                    answer = false;
                    break;
                }
                n->States += vsChecking;
                f.slot = watch.Add(n);
                watch.Add(nullptr);
                watch.Add(nullptr);
                f.marked = true;
                if (!n->States.contains(vsInitialized)) {
                    InitNode(n);
                } else if (n->CheckState == f.value) {
                    finishChange();
                    break;
                }
                if (FCheckPropagationCount == 0) {
                    DoStateChange({tsCheckPropagation});
                    BeginUpdate();
                }
                ++FCheckPropagationCount;
                f.counted = true;
                f.tracking = FOptions->AutoOptions().contains(toAutoTristateTracking);
                f.goingDown = n->CheckType == ctTriStateCheckBox && f.tracking && n->FirstChild
                           && (f.value == csUncheckedNormal || f.value == csCheckedNormal);
                f.child = f.goingDown ? n->FirstChild : nullptr;
                f.step = f.goingDown ? F::cfNextChild : F::cfStore;
                break;
            }
            case F::cfNextChild: {
                // Children that have not been created are not touched: they
                // take the parent's state when they are initialised.
                PDataNode child = f.child;
                while (child && child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox)
                    child = child->NextSibling;
                if (!child) {
                    f.step = F::cfStore;
                    break;
                }
                f.child = child;
                f.next = child->NextSibling;
                watch.Reset(f.slot + 1, child);
                watch.Reset(f.slot + 2, f.next);
                f.step = F::cfChildSet;
                if (!CheckStateIsDisabled(child->CheckState))
                    push(F::cfSet, child, f.value);
                break;
            }
            case F::cfChildSet: {
                if (!watch[f.slot]) {
                    f.result = false;
                    finishChange();
                    break;
                }
                f.step = F::cfNextChild;
                if (!watch[f.slot + 1]) {
                    // The child's handler freed it: on with the child after it, or,
                    // when that went too, from the first again (children already
                    // set are passed by, as a state they have changes nothing).
                    f.child = !f.next ? nullptr : watch[f.slot + 2] ? watch[f.slot + 2] : f.node->FirstChild;
                    break;
                }
                const bool checking = f.value == csCheckedNormal;
                switch (f.child->CheckState) {
                case csUncheckedNormal: f.anyUnchecked = true; break;
                case csCheckedNormal: f.anyChecked = true; break;
                case csMixedNormal: f.anyMixed = true; break;
                case csUncheckedDisabled: if (!checking) f.anyUnchecked = true; break;
                case csCheckedDisabled: if (!checking) f.anyChecked = true; break;
                default: break;
                }
                f.child = f.child->NextSibling;
                break;
            }
            case F::cfStore: {
                const PDataNode n = f.node;
                if (f.goingDown) {
                    // A child that refused the change turns the parent mixed.
                    if (f.anyMixed || (f.anyChecked && f.anyUnchecked))
                        f.value = csMixedNormal;
                    else if (f.anyChecked)
                        f.value = csCheckedNormal;
                } else if (n->CheckType == ctRadioButton && f.value == csCheckedNormal) {
                    for (PDataNode sibling = n->Parent->FirstChild; sibling; sibling = sibling->NextSibling)
                        if (sibling->CheckType == ctRadioButton)
                            sibling->CheckState = csUncheckedNormal;
                    viewport()->update();
                }
                n->CheckState = f.value;
                const PDataNode parent = n->Parent;
                if (parent != FRoot && !parent->States.contains(vsInitialized))
                    InitNode(parent);
                f.result = true;
                f.step = F::cfParentAsked;
                if (f.tracking && parent != FRoot && !parent->States.containsAny({vsChecking, vsDisabled})
                    && (n->CheckType == ctTriStateCheckBox || n->CheckType == ctCheckBox)
                    && parent->CheckType == ctTriStateCheckBox) {
                    if (parentsLater && n == node) {
                        // Siblings come one after another: listed once then.
                        const auto& later = parentsLater->Nodes();
                        if (later.empty() || later.back() != parent)
                            parentsLater->Add(parent);
                        break;
                    }
                    TCheckState parentState = CheckParentCheckState(n, f.value);
                    // A refused parent makes the change answer false; the node keeps its state.
                    f.result = DoChecking(parent, parentState);
                    if (f.result) {
                        push(F::cfClick, parent, parentState);
                        stack.back().followsChild = true;
                    }
                }
                break;
            }
            case F::cfParentAsked:
                // The parent's handlers may have freed its branch, this node with it.
                if (!watch[f.slot]) {
                    f.result = false;
                } else {
                    InvalidateNode(f.node);
                }
                finishChange();
                break;
            }
        }
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        // Every change still open loses its mark and its level of the
        // bracket, innermost first; an error while the bracket closes takes
        // the place of the one that ended the change.
        std::exception_ptr error = std::current_exception();
        for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
            if (!frame->marked)
                continue;
            try {
                if (watch[frame->slot])
                    frame->node->States -= vsChecking;
                if (frame->counted && --FCheckPropagationCount == 0) {
                    DoStateChange({}, {tsCheckPropagation});
                    EndUpdateAfterError();
                }
            } catch (const ETreeGone&) {
                throw;
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::rethrow_exception(error);
    }
    return answer;
}

TCheckState TBaseDataTree::CheckParentCheckState(PDataNode node, TCheckState newState)
{
    return CheckStateFromChildren(node->Parent, node, newState);
}

TCheckState TBaseDataTree::CheckStateFromChildren(PDataNode parent, PDataNode changed, TCheckState changedState)
{
    int taking = 0, checked = 0;
    bool mixed = false;
    for (PDataNode run = parent->FirstChild; run; run = run->NextSibling) {
        if (run->CheckType != ctTriStateCheckBox && run->CheckType != ctCheckBox)
            continue;
        const TCheckState state = run == changed ? changedState : GetCheckState(run);
        ++taking;
        if (CheckStateIsChecked(state))
            ++checked;
        if (state == csMixedNormal)
            mixed = true;
    }
    if (checked == 0 && !mixed)
        return csUncheckedNormal;
    return checked < taking ? csMixedNormal : csCheckedNormal;
}

void TBaseDataTree::SetCheckType(PDataNode node, TCheckType value)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetCheckType(node, value);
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
    if (watch[0]) {
        InvalidateNode(node);
        // A check box came or went: the text beside it moved.
        KeepEditOnItsRow();
    }
}

void TBaseDataTree::LeavingParentsTo(TNodeWatch& later, const std::function<void()>& change)
{
    // Put back also when the change fails, but not into a tree a handler of
    // the change destroyed.
    const TTreeMemberScope<TNodeWatch*> leaving(TreeEventWatchHead(this), FParentChecksLater, &later);
    change();
}

void TBaseDataTree::FollowParentsLater(TNodeWatch& later)
{
    // Round by round, the deepest parents first within each: a parent that
    // follows its children adds its own parent to the next round, which
    // then reads a state that no longer changes.
    for (size_t begin = 0; begin < later.Nodes().size();) {
        const size_t end = later.Nodes().size();
        std::vector<std::pair<uint32_t, size_t>> round;
        for (size_t i = begin; i < end; ++i)
            if (later[i])
                round.emplace_back(GetNodeLevel(later[i]), i);
        std::stable_sort(round.begin(), round.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Only nodes of this round, none freed meanwhile: no address is met again for another node.
        std::unordered_set<PDataNode> followed;
        for (const auto& [level, i] : round) {
            const PDataNode parent = later[i];
            // Freed on the way, or followed already in this round.
            if (!parent || parent->States.contains(vsChecking) || !followed.insert(parent).second)
                continue;
            if (parent->States.contains(vsDisabled) || parent->CheckType != ctTriStateCheckBox
                || !FOptions->AutoOptions().contains(toAutoTristateTracking))
                continue;
            TCheckState state = CheckStateFromChildren(parent, nullptr, csUncheckedNormal);
            // The children's handlers may have freed it.
            if (!later[i] || !DoChecking(parent, state) || !later[i])
                continue;
            LeavingParentsTo(later, [&] { DoCheckClick(parent, state); });
        }
        begin = end;
    }
}

void TBaseDataTree::SetCheckStateForAll(TCheckState value, bool selectedOnly, bool skipDisabled)
{
    const TDeferredFreeScope scope(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        WithUpdateBracket(*this, [&] {
            // Each node's change leaves its parent for later: the parent then
            // reads its children once, not once per child it has (which over
            // thousands of siblings was quadratic).
            TNodeWatch parentsLater(*this, {});
            const auto setOne = [&](PDataNode node) { LeavingParentsTo(parentsLater, [&] { SetCheckState(node, value); }); };
            if (selectedOnly) {
                // A checked handler may free selected nodes not reached yet.
                TNodeWatch selection(*this, GetSortedSelection(false));
                for (PDataNode node : selection.Nodes())
                    if (node && !(skipDisabled && CheckStateIsDisabled(node->CheckState)))
                        setOne(node);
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
                    setOne(node);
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
            FollowParentsLater(parentsLater);
        });
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}
