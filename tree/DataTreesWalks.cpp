// Walks over the nodes of the tree. The plain forms create and initialise
// what they step over; the NoInit forms touch nothing, so whole-tree passes
// never create children or fire initialisation events. Display order is
// tree order, or children-above order (children painted above their
// parent) when asked and the option is on.
#include "tree/DataTrees.h"

namespace {

// Picks the order for the walks below: both the caller's flag and the tree's option must be set,
// so passing true on a tree without toChildrenAbove still gives tree order. Take top nodes A and
// D, with B and C under A: tree order is A, B, C, D and children-above order is B, C, A, D. Later
// examples use this tree.
bool childrenAboveOrder(const TBaseDataTree* tree, bool consider)
{
    return consider && tree->TreeOptions().PaintOptions().contains(toChildrenAbove);
}

} // namespace

// In tree order the first node is the root's first child. In children-above order it is the
// deepest node reached by following first children, which may have to be created on the way down.
PDataNode TBaseDataTree::GetFirst(bool considerChildrenAbove)
{
    if (!childrenAboveOrder(this, considerChildrenAbove)) {
        PDataNode result = FRoot->FirstChild;
        if (result && !result->States.contains(vsInitialized))
            InitNode(result);
        return result;
    }
    if (!FRoot->States.contains(vsHasChildren) || !FRoot->FirstChild)
        return nullptr;
    PDataNode result = FRoot;
    // Each node is initialised, and then its children, before the loop tests FirstChild again.
    // Without that the descent would stop at a node whose children do not exist yet, and a later
    // call could give a different first node.
    while (result->FirstChild) {
        result = result->FirstChild;
        if (!result->States.contains(vsInitialized))
            InitNode(result);
        if (!GetChildrenInitialized(result))
            InitChildren(result);
    }
    return result;
}

// Gives the first node among those that already exist. In children-above order it stops at a node
// without a FirstChild even if that node's children are merely not created yet, so the answer can
// differ from GetFirst.
PDataNode TBaseDataTree::GetFirstNoInit(bool considerChildrenAbove) const
{
    if (!childrenAboveOrder(this, considerChildrenAbove))
        return FRoot->FirstChild;
    if (!FRoot->FirstChild)
        return nullptr;
    PDataNode result = FRoot;
    while (result->FirstChild)
        result = result->FirstChild;
    return result;
}

// Filters the NoInit walk instead of initialising anything. Uninitialised nodes are stepped over
// one by one, not cut off with their branch.
PDataNode TBaseDataTree::GetFirstInitialized(bool considerChildrenAbove) const
{
    PDataNode result = GetFirstNoInit(considerChildrenAbove);
    while (result && !result->States.contains(vsInitialized))
        result = GetNextNoInit(result, considerChildrenAbove);
    return result;
}

// Shared first step of GetFirstChild and GetLastChild. Null stands for the root, which is kept
// away from InitNode but still gets its children initialised. The node is handed back so the
// caller can read its child links straight after, when they are up to date.
PDataNode TBaseDataTree::InitNodeAndChildren(PDataNode node)
{
    if (!node)
        node = FRoot;
    if (node != FRoot && !node->States.contains(vsInitialized))
        InitNode(node);
    if (!GetChildrenInitialized(node))
        InitChildren(node);
    return node;
}

PDataNode TBaseDataTree::GetFirstChild(PDataNode node)
{
    // When OtherTreeOf names another tree, the whole call is passed to it. This has to come before
    // the rest, because the root, the options and the initialisation used below are those of the
    // tree that runs the code. The same guard opens most walks here.
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFirstChild(node);
    PDataNode result = InitNodeAndChildren(node)->FirstChild;
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    return result;
}

// Reads the link as it stands: null means the root, and a null result can also mean that the
// children have not been created yet.
PDataNode TBaseDataTree::GetFirstChildNoInit(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFirstChildNoInit(node);
    return (node ? node : FRoot)->FirstChild;
}

PDataNode TBaseDataTree::GetLastChild(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLastChild(node);
    PDataNode result = InitNodeAndChildren(node)->LastChild;
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    return result;
}

PDataNode TBaseDataTree::GetLastChildNoInit(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLastChildNoInit(node);
    if (!node)
        node = FRoot;
    // The vsHasChildren state decides, not the link alone: a node without that state gives null
    // whatever LastChild holds.
    return node->States.contains(vsHasChildren) ? node->LastChild : nullptr;
}

// Gives the last node below the given one, or null when it has no children; the node itself is not
// a candidate. For A in the example the result is C in either order.
PDataNode TBaseDataTree::GetLast(PDataNode node, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLast(node, considerChildrenAbove);
    if (!node)
        node = FRoot;
    // With children above their parent, whatever lies under the last child comes before it, so the
    // last child itself ends the branch and no descent is needed.
    if (childrenAboveOrder(this, considerChildrenAbove))
        return GetLastChild(node);
    PDataNode result = nullptr;
    // Follows last children down until one has none. GetLastChild initialises each level, so this
    // can create children along the whole right edge of the branch.
    for (PDataNode next = GetLastChild(node); next; next = GetLastChild(next))
        result = next;
    return result;
}

// The same search as GetLast over existing nodes only: children not created yet are not found, and
// the deepest existing last child is given.
PDataNode TBaseDataTree::GetLastNoInit(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLastNoInit(node, considerChildrenAbove);
    if (!node)
        node = FRoot;
    if (childrenAboveOrder(this, considerChildrenAbove))
        return GetLastChildNoInit(node);
    PDataNode result = nullptr;
    for (PDataNode next = GetLastChildNoInit(node); next; next = GetLastChildNoInit(next))
        result = next;
    return result;
}

// One step forward in the chosen order, creating what it needs to decide. Null and the root both
// give null, so a walk cannot be started by passing null; GetFirst does that.
PDataNode TBaseDataTree::GetNext(PDataNode node, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNext(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    PDataNode result = nullptr;
    if (childrenAboveOrder(this, considerChildrenAbove)) {
        // Children-above order is post-order. A node's own children came before it, so the step
        // goes to the next sibling and down its first children to the deepest one; without a
        // sibling the parent is next. In the example C leads to A, and A leads to D.
        if (node->NextSibling) {
            result = node->NextSibling;
            for (;;) {
                if (!result->States.contains(vsInitialized))
                    InitNode(result);
                // Children are created before FirstChild is read, otherwise the descent would
                // settle on a node whose children belong before it in this order.
                if (!GetChildrenInitialized(result))
                    InitChildren(result);
                if (!result->FirstChild)
                    break;
                result = result->FirstChild;
            }
        } else {
            result = node->Parent == FRoot ? nullptr : node->Parent;
        }
    } else {
        // Tree order enters the node's children first, so they must exist before FirstChild can
        // say whether there are any.
        if (!GetChildrenInitialized(node))
            InitChildren(node);
        if (node->FirstChild) {
            result = node->FirstChild;
        } else {
            PDataNode run = node;
            // With no children, climbs to the nearest node, starting with this one, that has a
            // next sibling. From C the climb reaches A and gives D. Arriving at the root means the
            // walk is over.
            while (run != FRoot && !run->NextSibling)
                run = run->Parent;
            result = run == FRoot ? nullptr : run->NextSibling;
        }
    }
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    return result;
}

// The step of GetNext on existing links only. Children that are not created yet are passed over as
// if the node had none, which lets a whole-tree pass run from a const method.
PDataNode TBaseDataTree::GetNextNoInit(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextNoInit(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    if (childrenAboveOrder(this, considerChildrenAbove)) {
        if (node->NextSibling) {
            PDataNode result = node->NextSibling;
            while (result->FirstChild)
                result = result->FirstChild;
            return result;
        }
        return node->Parent == FRoot ? nullptr : node->Parent;
    }
    if (node->FirstChild)
        return node->FirstChild;
    PDataNode run = node;
    while (run != FRoot && !run->NextSibling)
        run = run->Parent;
    return run == FRoot ? nullptr : run->NextSibling;
}

// Gives the node that follows the entire branch in tree order, leaving out the node's descendants:
// from A it gives D, where GetNextNoInit gives B. The result is null when neither the node nor an
// ancestor below the root has a next sibling, and for null or the root.
PDataNode TBaseDataTree::NextAfterBranch(PDataNode node) const
{
    PDataNode after = nullptr;
    for (PDataNode climb = node; climb && climb != FRoot && !after; climb = climb->Parent)
        after = climb->NextSibling;
    return after;
}

PDataNode TBaseDataTree::GetNextInitialized(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextInitialized(node, considerChildrenAbove);
    PDataNode result = GetNextNoInit(node, considerChildrenAbove);
    while (result && !result->States.contains(vsInitialized))
        result = GetNextNoInit(result, considerChildrenAbove);
    return result;
}

// Mirrors GetNext: each branch undoes the step of the same order there. Null and the root give
// null.
PDataNode TBaseDataTree::GetPrevious(PDataNode node, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPrevious(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    PDataNode result = nullptr;
    if (childrenAboveOrder(this, considerChildrenAbove)) {
        if (!GetChildrenInitialized(node))
            InitChildren(node);
        // In children-above order the node just before a parent is its last child, so A goes back
        // to C. A node without children goes to the previous sibling of itself or of its nearest
        // ancestor that has one; from B the climb reaches the root and gives null.
        if (node->LastChild) {
            result = node->LastChild;
        } else {
            PDataNode run = node;
            while (run != FRoot && !run->PrevSibling)
                run = run->Parent;
            result = run == FRoot ? nullptr : run->PrevSibling;
        }
    } else if (node->PrevSibling) {
        result = node->PrevSibling;
        // The node before D in tree order is the last one under A, which is C. GetLast gives null
        // for a sibling without children, and then the sibling itself is the answer.
        if (PDataNode last = GetLast(result, false))
            result = last;
    } else {
        result = node->Parent == FRoot ? nullptr : node->Parent;
    }
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    return result;
}

PDataNode TBaseDataTree::GetPreviousNoInit(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPreviousNoInit(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    if (childrenAboveOrder(this, considerChildrenAbove)) {
        if (node->LastChild)
            return node->LastChild;
        PDataNode run = node;
        while (run != FRoot && !run->PrevSibling)
            run = run->Parent;
        return run == FRoot ? nullptr : run->PrevSibling;
    }
    if (node->PrevSibling) {
        PDataNode result = node->PrevSibling;
        // As in GetPrevious, a null from GetLastNoInit means the sibling has no existing children
        // and is itself the previous node.
        if (PDataNode last = GetLastNoInit(result, false))
            result = last;
        return result;
    }
    return node->Parent == FRoot ? nullptr : node->Parent;
}

PDataNode TBaseDataTree::GetNextSibling(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextSibling(node);
    PDataNode result = node ? node->NextSibling : nullptr;
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    return result;
}

PDataNode TBaseDataTree::GetPreviousSibling(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPreviousSibling(node);
    PDataNode result = node ? node->PrevSibling : nullptr;
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    return result;
}

// Null as the starting node makes GetNextChecked begin at the first node, unlike GetNext, where
// null ends the walk.
PDataNode TBaseDataTree::GetFirstChecked(TCheckState state, bool considerChildrenAbove)
{
    return GetNextChecked(nullptr, state, considerChildrenAbove);
}

// The search runs over existing nodes without initialising them and reads the stored CheckState.
// Only the node that is found gets initialised, so looking through a large tree does not
// initialise the nodes passed on the way.
PDataNode TBaseDataTree::GetNextChecked(PDataNode node, TCheckState state, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextChecked(node, state, considerChildrenAbove);
    PDataNode run = node ? GetNextNoInit(node, considerChildrenAbove) : GetFirstNoInit(considerChildrenAbove);
    while (run && run->CheckState != state)
        run = GetNextNoInit(run, considerChildrenAbove);
    if (run && !run->States.contains(vsInitialized))
        InitNode(run);
    return run;
}

// Counts nodes whose GetCheckState is exactly csCheckedNormal; nodes in any other state are left
// out. The cost is one pass over the existing nodes on each call.
uint32_t TBaseDataTree::GetCheckedCount()
{
    uint32_t count = 0;
    for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        if (GetCheckState(run) == csCheckedNormal)
            ++count;
    return count;
}

PDataNode TBaseDataTree::GetFirstSelected(bool considerChildrenAbove) const
{
    if (FSelectionCount == 0)
        return nullptr;
    return GetNextSelected(nullptr, considerChildrenAbove);
}

PDataNode TBaseDataTree::GetNextSelected(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextSelected(node, considerChildrenAbove);
    // Tested after the hand-over to the owning tree, so the count belongs to the tree being
    // searched. With nothing selected this saves a walk over all the nodes.
    if (FSelectionCount == 0)
        return nullptr;
    PDataNode run = node ? GetNextNoInit(node, considerChildrenAbove) : GetFirstNoInit(considerChildrenAbove);
    while (run && !run->States.contains(vsSelected))
        run = GetNextNoInit(run, considerChildrenAbove);
    return run;
}

PDataNode TBaseDataTree::GetFirstCutCopy(bool considerChildrenAbove) const
{
    return GetNextCutCopy(nullptr, considerChildrenAbove);
}

PDataNode TBaseDataTree::GetNextCutCopy(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextCutCopy(node, considerChildrenAbove);
    // The tree's own states decide first: unless a cut or copy is pending the answer is null
    // without a look at the nodes, even if one still carries vsCutOrCopy.
    if (!FStates.containsAny({tsCutPending, tsCopyPending}))
        return nullptr;
    PDataNode run = node ? GetNextNoInit(node, considerChildrenAbove) : GetFirstNoInit(considerChildrenAbove);
    while (run && !run->States.contains(vsCutOrCopy))
        run = GetNextNoInit(run, considerChildrenAbove);
    return run;
}

// ---- visible walks -----------------------------------------------------
// Display order over the rows: nodes that are effectively visible and whose
// ancestors are all expanded and visible. The plain forms initialise what
// they step over, so children of expanded nodes exist before they are read.

PDataNode TBaseDataTree::GetVisibleParent(PDataNode node, bool includeFiltered) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetVisibleParent(node, includeFiltered);
    if (!node || node == FRoot)
        return FRoot;
    PDataNode run = node->Parent;
    while (run != FRoot && !(GetFullyVisible(run) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = run->Parent;
    return run;
}

PDataNode TBaseDataTree::GetFirstVisibleChildNoInit(PDataNode node, bool includeFiltered) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFirstVisibleChildNoInit(node, includeFiltered);
    PDataNode run = (node ? node : FRoot)->FirstChild;
    // Only the child's own vsVisible state is tested. Whether the parent is expanded or shown is
    // not asked, so a caller that needs a displayed row must know that already.
    while (run && !(run->States.contains(vsVisible) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = run->NextSibling;
    return run;
}

// GetFirstChild and GetNextSibling initialise each child before its vsVisible and filter state are
// read, so the choice rests on the state after initialisation. Hidden children passed on the way
// end up initialised too.
PDataNode TBaseDataTree::GetFirstVisibleChild(PDataNode node, bool includeFiltered)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFirstVisibleChild(node, includeFiltered);
    PDataNode run = GetFirstChild(node);
    while (run && !(run->States.contains(vsVisible) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = GetNextSibling(run);
    return run;
}

// Accepts nodes that are not shown, at the price of a climb to find that out. Code that already
// knows its row is shown uses NextShownRowNoInit and avoids the climb.
PDataNode TBaseDataTree::GetNextVisibleNoInit(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextVisibleNoInit(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    PDataNode run = node;
    if (!GetFullyVisible(run))
        run = GetVisibleParent(run, true);
    return NextShownRowNoInit(run, considerChildrenAbove);
}

// The row must belong to this tree and be shown, since neither is checked here. Each step only
// moves to visible siblings, to visible children of expanded nodes or to a parent, so what it
// gives is shown as well.
PDataNode TBaseDataTree::NextShownRowNoInit(PDataNode row, bool considerChildrenAbove) const
{
    // Whether the row itself is shown costs a climb to the root; a walk that
    // asked it at every step took depth x rows over a deep chain.
    if (!row || row == FRoot)
        return nullptr;
    const bool above = childrenAboveOrder(this, considerChildrenAbove);
    PDataNode run = row;
    for (;;) {
        PDataNode next = nullptr;
        if (above) {
            // Post-order over the visible rows: a node follows its last child.
            if (run == FRoot)
                return nullptr;
            PDataNode sibling = run->NextSibling;
            while (sibling && !sibling->States.contains(vsVisible))
                sibling = sibling->NextSibling;
            if (sibling) {
                next = sibling;
                // Goes down to the first row of the sibling's branch, which comes before the
                // sibling in this order. Filtered children count here, because rows below them can
                // still be shown; the filter test at the end of the loop drops the filtered row
                // itself.
                while (next->States.contains(vsExpanded)) {
                    PDataNode child = GetFirstVisibleChildNoInit(next, true);
                    if (!child)
                        break;
                    next = child;
                }
            } else {
                next = run->Parent == FRoot ? nullptr : run->Parent;
            }
        } else {
            // Tree order: the first visible child if the row is expanded, otherwise the nearest
            // later visible sibling of the row or of an ancestor. If A is collapsed the next row
            // is D; if A is expanded and B hidden, it is C.
            if (run->States.contains(vsExpanded) || run == FRoot) {
                for (PDataNode child = run->FirstChild; child && !next; child = child->NextSibling)
                    if (child->States.contains(vsVisible))
                        next = child;
            }
            PDataNode climb = run;
            while (!next && climb != FRoot) {
                for (PDataNode sibling = climb->NextSibling; sibling && !next; sibling = sibling->NextSibling)
                    if (sibling->States.contains(vsVisible))
                        next = sibling;
                climb = climb->Parent;
            }
        }
        if (!next)
            return nullptr;
        if (!GetEffectivelyFiltered(next))
            return next;
        // A filtered row is left out but still serves as the new starting point, so its visible
        // children are looked at when it is expanded.
        run = next;
    }
}

// Asks once, by a climb, whether the start is shown and hands the answer on, so the steps that
// follow need not repeat the climb.
PDataNode TBaseDataTree::GetNextVisible(PDataNode node, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextVisible(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    return NextVisibleAfter(node, GetFullyVisible(node), considerChildrenAbove);
}

// For callers walking from row to row: the row is taken to be shown and to belong to this tree, so
// both the climb and the hand-over to another tree are left out.
PDataNode TBaseDataTree::NextShownRow(PDataNode row, bool considerChildrenAbove)
{
    if (!row || row == FRoot)
        return nullptr;
    return NextVisibleAfter(row, true, considerChildrenAbove);
}

// Loop behind GetNextVisible and NextShownRow. The shown argument tells whether the start is known
// to be fully visible; it selects the cheap step or the one that climbs, and is kept current as
// initialisation changes states.
PDataNode TBaseDataTree::NextVisibleAfter(PDataNode node, bool shown, bool considerChildrenAbove)
{
    // Children of expanded rows on the way must exist before the walk reads them.
    PDataNode run = node;
    for (;;) {
        // An expanded row without initialised children would look like a leaf and the walk would
        // pass its branch by.
        if (run->States.contains(vsExpanded) && !GetChildrenInitialized(run)) {
            InitChildren(run);
            // Its handler may have hidden the row or a row above it.
            shown = shown && GetFullyVisible(run);
        }
        PDataNode next = shown ? NextShownRowNoInit(run, considerChildrenAbove)
                               : GetNextVisibleNoInit(run, considerChildrenAbove);
        if (!next)
            return nullptr;
        // Found from a shown row without anything initialised on the way, a
        // row is shown itself; only an initialisation handler may have
        // changed that, and only then is it asked again, by a climb to the root.
        bool fullyVisible = true;
        if (!next->States.contains(vsInitialized)) {
            InitNode(next);
            fullyVisible = GetFullyVisible(next);
        }
        // Initialising may have filtered or hidden it: look again from there.
        if (GetEffectivelyVisible(next) && fullyVisible)
            return next;
        // A candidate turned down after initialisation becomes the new start. If it was only
        // filtered, shown stays true and the cheap step goes on into its children; if it is no
        // longer fully visible, the next step has to climb.
        run = next;
        shown = fullyVisible;
    }
}

PDataNode TBaseDataTree::GetPreviousVisibleNoInit(PDataNode node, bool considerChildrenAbove) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPreviousVisibleNoInit(node, considerChildrenAbove);
    if (!node || node == FRoot)
        return nullptr;
    // The start may be a node that is not shown. Such a node is handled by testing each earlier
    // node in full, which costs a climb per candidate; a shown row takes the cheap path at the
    // end.
    PDataNode run = node;
    if (!GetFullyVisible(run)) {
        // A row that is not shown: the nearest shown row before it in the same order.
        for (run = GetPreviousNoInit(run, considerChildrenAbove); run; run = GetPreviousNoInit(run, considerChildrenAbove))
            if (GetFullyVisible(run) && GetEffectivelyVisible(run))
                return run;
        return nullptr;
    }
    return PreviousShownRowNoInit(run, considerChildrenAbove);
}

PDataNode TBaseDataTree::PreviousShownRowNoInit(PDataNode row, bool considerChildrenAbove) const
{
    // As NextShownRowNoInit: the row is known to be shown, and so is every
    // row this gives, which a walk back over the rows takes as its next.
    if (!row || row == FRoot)
        return nullptr;
    const bool above = childrenAboveOrder(this, considerChildrenAbove);
    PDataNode run = row;
    for (;;) {
        PDataNode previous = nullptr;
        if (above) {
            // Backwards through post-order: an expanded row is preceded by its last visible child,
            // otherwise by the nearest earlier visible sibling of itself or of an ancestor. From A
            // this gives C, and from D, if it has no visible children or is collapsed, it gives A.
            if (run->States.contains(vsExpanded)) {
                for (PDataNode child = run->LastChild; child && !previous; child = child->PrevSibling)
                    if (child->States.contains(vsVisible))
                        previous = child;
            }
            PDataNode climb = run;
            while (!previous && climb != FRoot) {
                for (PDataNode sibling = climb->PrevSibling; sibling && !previous; sibling = sibling->PrevSibling)
                    if (sibling->States.contains(vsVisible))
                        previous = sibling;
                climb = climb->Parent;
            }
        } else {
            for (PDataNode sibling = run->PrevSibling; sibling && !previous; sibling = sibling->PrevSibling)
                if (sibling->States.contains(vsVisible))
                    previous = sibling;
            if (previous) {
                // Deepest last visible row below that sibling.
                while (previous->States.contains(vsExpanded)) {
                    PDataNode child = previous->LastChild;
                    while (child && !child->States.contains(vsVisible))
                        child = child->PrevSibling;
                    if (!child)
                        break;
                    previous = child;
                }
            } else {
                previous = run->Parent == FRoot ? nullptr : run->Parent;
            }
        }
        if (!previous)
            return nullptr;
        if (!GetEffectivelyFiltered(previous))
            return previous;
        // As in the forward step, a filtered row is skipped but the search continues from it, so
        // the rows around and below it are not lost.
        run = previous;
    }
}

PDataNode TBaseDataTree::GetPreviousVisible(PDataNode node, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPreviousVisible(node, considerChildrenAbove);
    PDataNode result = GetPreviousVisibleNoInit(node, considerChildrenAbove);
    // Initialising can hide or filter the row just found. It is therefore tested again, and if it
    // fails the search goes on backwards from it. A row that was initialised before is returned
    // without a second test.
    while (result && !result->States.contains(vsInitialized)) {
        InitNode(result);
        if (GetEffectivelyVisible(result) && GetFullyVisible(result))
            break;
        result = GetPreviousVisibleNoInit(result, considerChildrenAbove);
    }
    return result;
}

// Searches below the node, with null meaning the root. The node's own visible and expanded states
// are not asked. In tree order the first visible child is enough; in children-above order the
// search goes on down through expanded children.
PDataNode TBaseDataTree::GetFirstVisibleNoInit(PDataNode node, bool considerChildrenAbove, bool includeFiltered) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFirstVisibleNoInit(node, considerChildrenAbove, includeFiltered);
    if (!node)
        node = FRoot;
    if (!node->FirstChild)
        return nullptr;
    const bool above = childrenAboveOrder(this, considerChildrenAbove);
    PDataNode result = node->FirstChild;
    if (above) {
        while (result && !result->States.contains(vsVisible))
            result = result->NextSibling;
        while (result && result->States.contains(vsExpanded)) {
            PDataNode child = GetFirstVisibleChildNoInit(result, true);
            if (!child)
                break;
            result = child;
        }
    } else {
        while (result && !result->States.contains(vsVisible)) {
            if (result->NextSibling) {
                result = result->NextSibling;
            } else {
                PDataNode climb = result->Parent;
                result = nullptr;
                while (climb != node && climb != FRoot && !climb->NextSibling)
                    climb = climb->Parent;
                if (climb != node && climb != FRoot)
                    result = climb->NextSibling;
            }
        }
    }
    if (result && !includeFiltered && GetEffectivelyFiltered(result))
        result = GetNextVisibleNoInit(result, true);
    return result;
}

PDataNode TBaseDataTree::GetFirstVisible(PDataNode node, bool considerChildrenAbove, bool includeFiltered)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetFirstVisible(node, considerChildrenAbove, includeFiltered);
    if (!node)
        node = FRoot;
    if (node != FRoot && !GetChildrenInitialized(node))
        InitChildren(node);
    if (!node->FirstChild)
        return nullptr;
    // Called for its effect, the result is not used: it initialises the node and its first child,
    // so that the search that follows reads their real visible state.
    GetFirstChild(node);
    // Filtered rows are let through at first, because the filter state is only judged after the
    // found row has been initialised.
    PDataNode result = GetFirstVisibleNoInit(node, considerChildrenAbove, true);
    if (result && !result->States.contains(vsInitialized))
        InitNode(result);
    if (result && !includeFiltered && GetEffectivelyFiltered(result))
        result = GetNextVisible(result, true);
    return result;
}

PDataNode TBaseDataTree::GetLastVisibleChildNoInit(PDataNode node, bool includeFiltered) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLastVisibleChildNoInit(node, includeFiltered);
    if (!node)
        node = FRoot;
    // A node other than the root must be expanded and fully visible, or none of its children is
    // displayed and the answer is null. The root is exempt from this test.
    if (node != FRoot && !(node->States.contains(vsExpanded) && GetFullyVisible(node)))
        return nullptr;
    PDataNode run = node->LastChild;
    while (run && !(run->States.contains(vsVisible) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = run->PrevSibling;
    return run;
}

PDataNode TBaseDataTree::GetLastVisibleNoInit(PDataNode node, bool considerChildrenAbove, bool includeFiltered) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLastVisibleNoInit(node, considerChildrenAbove, includeFiltered);
    // A filtered row's own row is left out, but its children are shown as
    // the walks forwards show them: the last row may lie below it.
    PDataNode result = GetLastVisibleChildNoInit(node, true);
    // In tree order the last row lies at the end of the chain of last visible children. In
    // children-above order the last child already closes the branch, so the descent is left out.
    if (!childrenAboveOrder(this, considerChildrenAbove)) {
        while (result && result->States.contains(vsExpanded)) {
            PDataNode child = result->LastChild;
            while (child && !child->States.contains(vsVisible))
                child = child->PrevSibling;
            if (!child)
                break;
            result = child;
        }
    }
    if (!result || includeFiltered || !GetEffectivelyFiltered(result))
        return result;
    result = GetPreviousVisibleNoInit(result, considerChildrenAbove);
    const PDataNode top = node ? node : FRoot;
    // Stepping back from a filtered row can leave the branch. If C is the only child of A and
    // filtered, the previous row in tree order is A itself, which is not below A, so the answer is
    // null.
    return result && HasAsParent(result, top) ? result : nullptr;
}

PDataNode TBaseDataTree::GetLastVisible(PDataNode node, bool considerChildrenAbove)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetLastVisible(node, considerChildrenAbove);
    PDataNode result = GetLastVisibleNoInit(node, considerChildrenAbove, false);
    // Initialises the row and its ancestors from the bottom up, stopping short of the given node
    // or of the root when null was passed.
    for (PDataNode run = result; run && run != node && run != FRoot; run = run->Parent)
        if (!run->States.contains(vsInitialized))
            InitNode(run);
    return result;
}

// Each sibling is initialised by GetNextSibling before its states are read. Null gives null, and
// the parent's visibility is not looked at.
PDataNode TBaseDataTree::GetNextVisibleSibling(PDataNode node, bool includeFiltered)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNextVisibleSibling(node, includeFiltered);
    PDataNode run = GetNextSibling(node);
    while (run && !(run->States.contains(vsVisible) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = GetNextSibling(run);
    return run;
}

PDataNode TBaseDataTree::GetPreviousVisibleSibling(PDataNode node, bool includeFiltered)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPreviousVisibleSibling(node, includeFiltered);
    PDataNode run = GetPreviousSibling(node);
    while (run && !(run->States.contains(vsVisible) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = GetPreviousSibling(run);
    return run;
}

// Reads existing siblings and their current states only, so it can run in a const method and
// changes nothing; null gives null.
PDataNode TBaseDataTree::GetPreviousVisibleSiblingNoInit(PDataNode node, bool includeFiltered) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetPreviousVisibleSiblingNoInit(node, includeFiltered);
    PDataNode run = node ? node->PrevSibling : nullptr;
    while (run && !(run->States.contains(vsVisible) && (includeFiltered || !GetEffectivelyFiltered(run))))
        run = run->PrevSibling;
    return run;
}

// The signed result leaves room for -1, which marks null and disabled nodes and so stays apart
// from the level of a real node, which counts from zero.
int TBaseDataTree::GetNodeLevelForSelectConstraint(PDataNode node) const
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNodeLevelForSelectConstraint(node);
    if (!node || node->States.contains(vsDisabled))
        return -1;
    return int(GetNodeLevel(node));
}
