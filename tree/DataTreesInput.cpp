// Mouse, wheel and keyboard input of the tree: clicks select, expand and
// check nodes; keys move the focus, extend the selection, expand, collapse
// and check; typed letters search incrementally.
#include "tree/DataTrees.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>

// ---- selection operations ---------------------------------------------

void TBaseDataTree::SelectAll(bool visibleOnly)
{
    if (!FOptions->SelectionOptions().contains(toMultiSelect) || FSelectionLocked)
        return;
    bool changed = false;
    PDataNode run = visibleOnly ? GetFirstVisible(nullptr, true) : GetFirst();
    while (run) {
        if (!run->States.contains(vsSelected) && InternalAddToSelection(run, true))
            changed = true;
        run = visibleOnly ? GetNextVisible(run, true) : GetNext(run);
    }
    if (changed) {
        viewport()->update();
        Change(nullptr);
    }
}

void TBaseDataTree::InvertSelection(bool visibleOnly)
{
    if (!FOptions->SelectionOptions().contains(toMultiSelect) || FSelectionLocked)
        return;
    BeginUpdate();
    PDataNode run = visibleOnly ? GetFirstVisible(nullptr, true) : GetFirst();
    while (run) {
        if (run->States.contains(vsSelected))
            InternalRemoveFromSelection(run);
        else
            InternalAddToSelection(run, true);
        run = visibleOnly ? GetNextVisible(run, true) : GetNext(run);
    }
    EndUpdate();
    viewport()->update();
    Change(nullptr);
}

bool TBaseDataTree::SiblingConstraintAllows(PDataNode node) const
{
    const TDTSelectionOptions sel = FOptions->SelectionOptions();
    if (sel.contains(toSiblingSelectConstraint) && FRangeAnchor && node->Parent != FRangeAnchor->Parent)
        return false;
    if (sel.contains(toLevelSelectConstraint) && FRangeAnchor
        && GetNodeLevelForSelectConstraint(node) != GetNodeLevelForSelectConstraint(FRangeAnchor))
        return false;
    return true;
}

void TBaseDataTree::SelectRange(PDataNode from, PDataNode to)
{
    // Everything from the anchor to the node in display order, and nothing else.
    PDataNode anchor = FRangeAnchor;
    InternalClearSelection();
    FRangeAnchor = anchor;
    if (!from || !to)
        return;
    if (CompareNodePositions(from, to) > 0)
        std::swap(from, to);
    for (PDataNode run = from; run; run = GetNextVisible(run, true)) {
        if (SiblingConstraintAllows(run))
            InternalAddToSelection(run, true);
        if (run == to)
            break;
    }
}

void TBaseDataTree::FocusAndSelect(PDataNode node, Qt::KeyboardModifiers modifiers)
{
    if (!node)
        return;
    const bool multi = FOptions->SelectionOptions().contains(toMultiSelect);
    const PDataNode previous = FFocusedNode;
    if (!DoFocusChanging(FFocusedNode, node, FFocusedColumn, FFocusedColumn))
        return;
    if (node != FFocusedNode)
        DoFocusNode(node, false);
    if (multi && (modifiers & Qt::ShiftModifier)) {
        if (!FRangeAnchor)
            FRangeAnchor = previous ? previous : node;
        SelectRange(FRangeAnchor, node);
    } else if (multi && (modifiers & Qt::ControlModifier)) {
        // Ctrl moves the focus only; Ctrl+click toggles (the click handler).
    } else {
        InternalClearSelection();
        InternalAddToSelection(node, true);
        FRangeAnchor = node;
    }
    ScrollIntoView(node, false);
    viewport()->update();
    Change(node);
    if (node != previous)
        DoFocusChange(node, FFocusedColumn);
}

// ---- mouse ---------------------------------------------------------------

void TBaseDataTree::HandleCheckClick(PDataNode node)
{
    TCheckState newState = DetermineNextCheckState(node->CheckType, node->CheckState);
    if (!DoChecking(node, newState))
        return;
    // The whole selection follows only when the clicked node belongs to it;
    // otherwise the click would change other nodes and leave this one alone.
    if (FSelectionCount >= 2 && node->States.contains(vsSelected))
        SetCheckStateForAll(newState, true, true);
    else
        DoCheckClick(node, newState);
}

void TBaseDataTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        DoStateChange({tsLeftButtonDown});
    else if (event->button() == Qt::RightButton)
        DoStateChange({tsRightButtonDown});
    else if (event->button() == Qt::MiddleButton)
        DoStateChange({tsMiddleButtonDown});
    if (!FRoot->FirstChild)
        return;
    if (!hasFocus() && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    THitInfo hit;
    GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    FLastHitNode = hit.HitNode;
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    PDataNode node = hit.HitNode;
    if (node && hit.HitPositions.contains(hiOnItemButton) && node->States.contains(vsHasChildren)) {
        if (event->button() == Qt::LeftButton)
            ToggleNode(node);
        return;
    }
    if (node && hit.HitPositions.contains(hiOnItemCheckbox) && FOptions->MiscOptions().contains(toCheckSupport)) {
        if (event->button() == Qt::LeftButton)
            HandleCheckClick(node);
        return;
    }
    const bool multi = FOptions->SelectionOptions().contains(toMultiSelect);
    const bool onItem = node && !hit.HitPositions.contains(hiNowhere)
        && (hit.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon, hiOnItemRight, hiOnItemLeft, hiOnItemIndent})
            || FOptions->SelectionOptions().contains(toFullRowSelect));
    if (!onItem) {
        if (!FOptions->SelectionOptions().contains(toAlwaysSelectNode) && !(event->modifiers() & Qt::ControlModifier))
            ClearSelection(true);
        return;
    }
    if (event->button() == Qt::RightButton && node->States.contains(vsSelected))
        return;  // a right click on the selection keeps it (for its menu)
    if (multi && (event->modifiers() & Qt::ControlModifier) && event->button() == Qt::LeftButton) {
        if (node->States.contains(vsSelected))
            RemoveFromSelection(node);
        else if (SiblingConstraintAllows(node))
            AddToSelection(node);
        if (node != FFocusedNode && DoFocusChanging(FFocusedNode, node, FFocusedColumn, FFocusedColumn)) {
            DoFocusNode(node, false);
            DoFocusChange(node, FFocusedColumn);
        }
        FRangeAnchor = node;
        return;
    }
    FocusAndSelect(node, multi ? event->modifiers() : Qt::NoModifier);
}

void TBaseDataTree::mouseReleaseEvent(QMouseEvent* event)
{
    DoStateChange({}, {tsLeftButtonDown, tsRightButtonDown, tsMiddleButtonDown});
    THitInfo hit;
    const QPoint pos = event->position().toPoint();
    GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    if (FLastHitNode && hit.HitNode == FLastHitNode && OnNodeClick)
        OnNodeClick(this, hit);
    FLastHitNode = nullptr;
}

void TBaseDataTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    THitInfo hit;
    const QPoint pos = event->position().toPoint();
    GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    if (!hit.HitNode || hit.HitPositions.containsAny({hiOnItemButton, hiOnItemCheckbox})) {
        mousePressEvent(event);
        return;
    }
    if (OnNodeDblClick)
        OnNodeDblClick(this, hit);
    if (event->button() == Qt::LeftButton && FOptions->MiscOptions().contains(toToggleOnDblClick)
        && hit.HitNode->States.contains(vsHasChildren))
        ToggleNode(hit.HitNode);
}

void TBaseDataTree::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    const int steps = (delta.y() != 0 ? delta.y() : delta.x());
    if (steps == 0)
        return;
    const double factor = steps / 120.0;
    const int lines = QApplication::wheelScrollLines();
    const bool horizontal = (event->modifiers() & Qt::ShiftModifier) || viewport()->height() >= FRangeY || delta.y() == 0;
    if (horizontal) {
        const int amount = (event->modifiers() & Qt::ControlModifier) ? viewport()->width()
                                                                       : int(lines * FScrollBarOptions.HorizontalIncrement());
        DoSetOffsetXY(FOffsetX + int(factor * amount), FOffsetY);
    } else {
        const int amount = (event->modifiers() & Qt::ControlModifier) ? viewport()->height() : lines * FDefaultNodeHeight;
        DoSetOffsetXY(FOffsetX, FOffsetY + int(factor * amount));
    }
    event->accept();
}

void TBaseDataTree::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TBaseDataTree::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    FSearchTimer.stop();
    FSearchBuffer.clear();
    FLastSearchNode = nullptr;
    DoStateChange({}, {tsEditPending, tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching,
                       tsLeftButtonDown, tsMiddleButtonDown, tsOLEDragPending, tsRightButtonDown, tsScrolling,
                       tsScrollPending, tsInProcessDragPending});
    viewport()->update();
}

// ---- keyboard --------------------------------------------------------------

void TBaseDataTree::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    bool doDefault = true;
    if (OnKeyAction)
        OnKeyAction(this, key, modifiers, doDefault);
    if (!doDefault)
        return;
    PDataNode focused = FFocusedNode;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool searching = FStates.contains(tsIncrementalSearching);
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (ctrl) {
            DoSetOffsetXY(FOffsetX, FOffsetY + (key == Qt::Key_Up ? FDefaultNodeHeight : -FDefaultNodeHeight));
            return;
        }
        PDataNode target;
        if (key == Qt::Key_Up)
            target = focused ? GetPreviousVisible(focused, true) : GetLastVisible(nullptr, true);
        else
            target = focused ? GetNextVisible(focused, true) : GetFirstVisible(nullptr, true);
        if (target)
            FocusAndSelect(target, modifiers);
        return;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        PDataNode target = key == Qt::Key_Home ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        if (ctrl && target) {
            ScrollIntoView(target, false);
            return;
        }
        if (target)
            FocusAndSelect(target, modifiers);
        return;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (ctrl) {
            DoSetOffsetXY(FOffsetX, FOffsetY + (key == Qt::Key_PageUp ? 1 : -1) * viewport()->height());
            return;
        }
        PDataNode target = focused;
        if (!target) {
            target = key == Qt::Key_PageUp ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        } else {
            int travelled = 0;
            const int client = viewport()->height();
            for (;;) {
                PDataNode next = key == Qt::Key_PageUp ? GetPreviousVisible(target, true) : GetNextVisible(target, true);
                if (!next || travelled + int(target->NodeHeight) >= client)
                    break;
                travelled += int(target->NodeHeight);
                target = next;
            }
        }
        if (target)
            FocusAndSelect(target, modifiers);
        return;
    }
    case Qt::Key_Left: {
        if (!focused) {
            FocusAndSelect(GetFirstVisible(nullptr, true), modifiers);
            return;
        }
        if (ctrl || (focused->Parent == FRoot && !(focused->States.contains(vsExpanded) && focused->ChildCount > 0))) {
            DoSetOffsetXY(FOffsetX + FScrollBarOptions.HorizontalIncrement(), FOffsetY);
            return;
        }
        if (modifiers == Qt::NoModifier && focused->States.contains(vsExpanded) && focused->ChildCount > 0) {
            ToggleNode(focused);
            return;
        }
        if (focused->Parent != FRoot)
            FocusAndSelect(focused->Parent, modifiers);
        return;
    }
    case Qt::Key_Right: {
        if (!focused) {
            FocusAndSelect(GetFirstVisible(nullptr, true), modifiers);
            return;
        }
        if (!ctrl && modifiers == Qt::NoModifier && !focused->States.contains(vsExpanded)
            && focused->States.contains(vsHasChildren)) {
            ToggleNode(focused);
            if (focused->States.contains(vsExpanded))
                return;
        }
        PDataNode child = (!ctrl && focused->States.contains(vsExpanded)) ? GetFirstVisibleChild(focused) : nullptr;
        if (child)
            FocusAndSelect(child, modifiers);
        else
            DoSetOffsetXY(FOffsetX - FScrollBarOptions.HorizontalIncrement(), FOffsetY);
        return;
    }
    case Qt::Key_Backspace:
        if (searching)
            break;
        if (focused && focused->Parent != FRoot)
            FocusAndSelect(focused->Parent, Qt::NoModifier);
        return;
    case Qt::Key_Space:
        if (FOptions->MiscOptions().contains(toCheckSupport) && focused && focused->CheckType != ctNone) {
            HandleCheckClick(focused);
            return;
        }
        break;
    case Qt::Key_Escape:
        if (FStates.containsAny({tsEditing, tsEditPending}))
            CancelEditNode();
        return;
    case Qt::Key_Plus:
    case Qt::Key_Asterisk:
    case Qt::Key_Minus:
    case Qt::Key_Slash:
        if (!keypad && key != Qt::Key_Plus && key != Qt::Key_Minus)
            break;
        if (searching && key != Qt::Key_Plus)
            break;
        if (searching)
            return;
        if (key == Qt::Key_Asterisk) {
            if (focused)
                FullExpand(focused);
        } else if (key == Qt::Key_Slash) {
            if (focused)
                FullCollapse(focused);
        } else if (key == Qt::Key_Plus) {
            const bool reverse = FOptions->MiscOptions().contains(toReverseFullExpandHotKey);
            if (ctrl && ((modifiers & Qt::ShiftModifier) || reverse))
                FullExpand();
            else if (!ctrl && focused && !focused->States.contains(vsExpanded))
                ToggleNode(focused);
        } else {
            const bool reverse = FOptions->MiscOptions().contains(toReverseFullExpandHotKey);
            if (ctrl && bool(modifiers & Qt::ShiftModifier) != reverse)
                FullCollapse();
            else if (!ctrl && focused && focused->States.contains(vsExpanded))
                ToggleNode(focused);
        }
        return;
    case Qt::Key_A:
        if (ctrl && !(modifiers & Qt::AltModifier)) {
            SelectAll(true);
            return;
        }
        break;
    default:
        break;
    }
    // Everything else may feed the incremental search.
    const QString text = event->text();
    const bool oneOfCtrlAlt = bool(modifiers & Qt::ControlModifier) != bool(modifiers & Qt::AltModifier);
    if (key == Qt::Key_Backspace && searching) {
        DoIncrementalSearchKey(QString(), true);
        return;
    }
    if (!oneOfCtrlAlt && !text.isEmpty() && text.at(0).unicode() >= 32) {
        DoIncrementalSearchKey(text, false);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// ---- incremental search ------------------------------------------------

int TBaseDataTree::DoIncrementalSearch(PDataNode node, const QString& text)
{
    int result = 0;
    if (OnIncrementalSearch)
        OnIncrementalSearch(this, node, text, result);
    return result;
}

PDataNode TBaseDataTree::SearchStep(PDataNode node, bool forward)
{
    const bool visibleOnly = FIncrementalSearch == isVisibleOnly;
    const bool initializedOnly = FIncrementalSearch == isInitializedOnly;
    PDataNode next;
    if (visibleOnly)
        next = forward ? GetNextVisible(node, true) : GetPreviousVisible(node, true);
    else if (initializedOnly)
        next = forward ? GetNextInitialized(node) : GetPreviousNoInit(node);
    else
        next = forward ? GetNext(node) : GetPrevious(node);
    if (!next) {
        // Wrap around to the other end.
        if (visibleOnly)
            next = forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        else if (initializedOnly)
            next = forward ? GetFirstInitialized() : GetLastNoInit();
        else
            next = forward ? GetFirst() : GetLast();
    }
    return next;
}

void TBaseDataTree::DoIncrementalSearchKey(const QString& text, bool backspace)
{
    if (FIncrementalSearch == isNone || !FRoot->FirstChild)
        return;
    FSearchTimer.start(FSearchTimeout, this);
    DoStateChange({tsIncrementalSearching});
    bool backward = FSearchDirection == sdBackward;
    bool repeat = false;
    if (backspace) {
        FSearchBuffer.chop(1);
        backward = true;
        if (FSearchBuffer.isEmpty())
            return;
    } else {
        // The same letter again steps on to its next node.
        repeat = FSearchBuffer.size() == 1 && text.size() == 1
            && FSearchBuffer.compare(text, Qt::CaseInsensitive) == 0;
        if (!repeat)
            FSearchBuffer += text;
    }
    PDataNode start = FIncrementalSearchStart == ssAlwaysStartOver ? nullptr
                    : (FIncrementalSearchStart == ssLastHit ? FLastSearchNode : FFocusedNode);
    PDataNode run = start;
    const bool forward = !backward;
    if (!run)
        run = FIncrementalSearch == isVisibleOnly ? (forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true))
                                                  : (forward ? GetFirst() : GetLast());
    else if (repeat || backspace)
        run = SearchStep(run, forward);
    // One full cycle at most: also when there is no start node to come back to.
    PDataNode first = run;
    PDataNode found = nullptr;
    while (run) {
        if (DoIncrementalSearch(run, FSearchBuffer) == 0) {
            found = run;
            break;
        }
        run = SearchStep(run, forward);
        if (run == first || run == start)
            break;
    }
    if (found) {
        FLastSearchNode = found;
        FocusAndSelect(found, Qt::NoModifier);
    } else {
        if (!repeat)
            FSearchBuffer.chop(text.size());
        QApplication::beep();
    }
}

void TBaseDataTree::SetIncrementalSearch(TDTIncrementalSearch value)
{
    FIncrementalSearch = value;
    if (value == isNone) {
        FSearchTimer.stop();
        FSearchBuffer.clear();
    }
}

void TBaseDataTree::InputTimerEvent(QTimerEvent* event)
{
    if (event->timerId() == FSearchTimer.timerId()) {
        FSearchTimer.stop();
        FSearchBuffer.clear();
        DoStateChange({}, {tsIncrementalSearching, tsIncrementalSearchPending});
    }
}
