// Mouse, wheel and keyboard input of the tree: clicks select, expand and
// check nodes; keys move the focus, extend the selection, expand, collapse
// and check; typed letters search incrementally.
#include "tree/DataTrees.h"
#include "tree/DTDragManager.h"
#include "tree/DataTreeUtils.h"
#include "tree/DataTreesCursors.h"
#include "tree/DataTreesHint.h"

#include <QApplication>
#include <QBitmap>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>

// ---- selection operations ---------------------------------------------

void TBaseDataTree::SelectAll(bool visibleOnly)
{
    const TDeferredFreeScope scope(this);
    // Without multi-select, or while the selection is locked, the call leaves everything as it is,
    // including the current selection.
    if (!FOptions->SelectionOptions().contains(toMultiSelect) || FSelectionLocked)
        return;
    // The cache must start empty: whatever an earlier gathering left in it would be selected
    // together with the rows collected below.
    FTempNodeCache.clear();
    WithUpdateBracket(*this, [&] {
        // Each row the visible walk gives is shown, so the step from it needs
        // no climb to the root to ask that again (depth x rows over a deep
        // chain); only after a handler changed which nodes are rows is it asked.
        uint64_t shape = FShapeEpoch;
        // The first step may already initialise nodes and so move FShapeEpoch, which is why shape
        // was read before it. The walk over all nodes uses GetFirst and GetNext, unlike
        // InvertSelection, which keeps to the NoInit steps.
        PDataNode run = visibleOnly ? GetFirstVisible(nullptr, true) : GetFirst();
        while (run) {
            if (!run->States.contains(vsSelected))
                InternalCacheAddToSelection(run);
            // One change of the epoch costs one slow step, not a slow walk. If shape is 5 and the
            // epoch has become 6, shown is false and GetNextVisible is used once; shape is then 6,
            // so the next row takes the fast step again unless the epoch moved once more.
            const bool shown = shape == FShapeEpoch;
            shape = FShapeEpoch;
            if (visibleOnly)
                run = shown ? NextShownRow(run, true) : GetNextVisible(run, true);
            else
                run = GetNext(run);
        }
        // Not forced: the level and sibling constraints keep out what they refuse.
        AddNodeCacheToSelection();
    });
    viewport()->update();
}

// Selected rows are taken out during the walk, while the rows to select are gathered in
// FTempNodeCache and added after the batch has ended. Each node is therefore judged by the state
// it had when the walk reached it, and a node is not visited again after its turn.
void TBaseDataTree::InvertSelection(bool visibleOnly)
{
    const TDeferredFreeScope scope(this);
    if (!FOptions->SelectionOptions().contains(toMultiSelect) || FSelectionLocked)
        return;
    FTempNodeCache.clear();
    // Only nodes that exist take part: inverting never lists or initialises children.
    InSelectionBatch([&] {
        // As in SelectAll: a row known to be shown steps on without asking that
        // again, unless a removal handler changed which nodes are rows.
        uint64_t shape = FShapeEpoch;
        PDataNode run = visibleOnly ? GetFirstVisibleNoInit(nullptr, true) : GetFirstNoInit();
        while (run) {
            if (run->States.contains(vsSelected))
                InternalRemoveFromSelection(run);
            else
                InternalCacheAddToSelection(run);
            const bool shown = shape == FShapeEpoch;
            shape = FShapeEpoch;
            if (visibleOnly)
                run = shown ? NextShownRowNoInit(run, true) : GetNextVisibleNoInit(run, true);
            else
                run = GetNextNoInit(run);
        }
    });
    // Change(nullptr) below covers the case where the cache added nothing, such as an inversion
    // that took out rows without selecting others.
    const bool added = AddNodeCacheToSelection();
    viewport()->update();
    if (!added)
        Change(nullptr);
    // With nothing selected there is no row left from which a next one could follow, so the
    // remembered candidate goes too.
    if (FSelectionCount == 0)
        FNextNodeToSelect = nullptr;
}

// DoFocusChanging is asked before anything is touched, so a refusal leaves focus, selection,
// anchor and scroll position as they were. After that the order is focus, selection, anchor,
// scrolling, and then the reports, so that handlers of Change and DoFocusChange find the finished
// state.
void TBaseDataTree::FocusAndSelect(PDataNode node)
{
    // The node found by a search becomes the focused and only selected one.
    if (!node)
        return;
    // Kept because DoFocusNode replaces FFocusedNode. Without it the last test could not tell a
    // real change of focus from a search that found the focused node again.
    const PDataNode previous = FFocusedNode;
    if (!DoFocusChanging(FFocusedNode, node, FFocusedColumn, FFocusedColumn))
        return;
    if (node != FFocusedNode)
        DoFocusNode(node, false);
    InternalClearSelection();
    InternalAddToSelection(node, true);
    FRangeAnchor = node;
    ScrollIntoView(node, false);
    viewport()->update();
    Change(node);
    if (node != previous)
        DoFocusChange(node, FFocusedColumn);
}

// ---- mouse ---------------------------------------------------------------

void TBaseDataTree::HandleCheckClick(PDataNode node)
{
    // The next state is worked out from the clicked node alone. If DoChecking refuses it for that
    // node, the whole action ends, also when several selected nodes would have taken the state.
    // With exactly one node selected the count is below 2, so the clicked node changes even if
    // another one is selected.
    TCheckState newState = DetermineNextCheckState(node->CheckType, node->CheckState);
    if (!DoChecking(node, newState))
        return;
    // With several nodes selected the box acts on the selection: every
    // selected node takes the clicked node's next state, whether the clicked
    // node is among them or not.
    if (FSelectionCount < 2)
        DoCheckClick(node, newState);
    else
        SetCheckStateForAll(newState, true, true);
}

bool TBaseDataTree::DoDragAllowed(PDataNode node, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    // The default is no: in manual drag mode a press does not start a drag unless a handler of
    // OnDragAllowed sets allowed.
    bool allowed = false;
    if (OnDragAllowed)
        OnDragAllowed(this, node, column, allowed);
    return allowed;
}

// Either starts the drag at once or marks it as pending; mouseMoveEvent then compares the pointer
// with FLastClickPos and starts it once FDragThreshold is reached. A drag that is already pending
// or running makes the call do nothing, so the threshold of the first call stays.
void TBaseDataTree::BeginDrag(bool immediate, int threshold)
{
    const TDeferredFreeScope scope(this);
    if (FStates.containsAny({tsOLEDragPending, tsOLEDragging, tsInProcessDragPending, tsInProcessDragging}))
        return;
    // A negative threshold stands for the platform's drag distance. Zero is a real value: the
    // distance test in mouseMoveEvent is then met without any movement from the click point.
    FDragThreshold = threshold < 0 ? QApplication::startDragDistance() : threshold;
    if (immediate)
        DoDragging(FLastClickPos);
    else if (FDragType == dtInProcess)
        DoStateChange({tsInProcessDragPending});
    else
        DoStateChange({tsOLEDragPending});
}

// Returns true when the event belongs to the header, and the caller must then stop handling it. A
// drag starts with a left press on one of the splitters, but once the header is tracking, presses,
// moves and releases all go to it wherever the pointer is.
bool TBaseDataTree::ForwardToHeader(QMouseEvent* event)
{
    // A fixed column's splitter grabbed over the rows, or the header's bottom
    // edge where it reaches two pixels into them: the header tracks the width
    // or its height until the button is released, as if pressed there.
    const QPoint p = event->position().toPoint();
    const bool tracking = FHeader->States().containsAny(
        {hstColumnTracking, hstColumnTrackPending, hstHeightTracking, hstHeightTrackPending});
    const bool press = event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton;
    if (!tracking && !(press && (FHeader->OnHeightSplitter(p) || FHeader->OnColumnSplitter(p))))
        return false;
    // The header counts y from its own top, the rows from the top of the viewport below it, so the
    // header's height is added. With a header 20 pixels high, a press at row position y = 1
    // reaches the header as y = 21.
    QMouseEvent headerEvent(event->type(), QPointF(p.x(), p.y() + FHeader->Height()), event->globalPosition(),
                            event->button(), event->buttons(), event->modifiers());
    if (event->type() == QEvent::MouseButtonPress)
        FHeader->MousePress(&headerEvent);
    else if (event->type() == QEvent::MouseMove)
        FHeader->MouseMove(&headerEvent);
    else if (event->type() == QEvent::MouseButtonRelease)
        FHeader->MouseRelease(&headerEvent);
    return true;
}

void TBaseDataTree::mousePressEvent(QMouseEvent* event)
{
    // A rubber band belongs to the left button held since it began: any
    // further press ends it where it is.
    EndRubberBand();
    // A button going down ends a shown hint, as on the desktop's own controls.
    CancelHint();
    if (ForwardToHeader(event))
        return;
    const QPoint pos = event->position().toPoint();
    THitInfo hit;
    // Any click ends wheel panning; the middle button may start it.
    const bool panning = FStates.containsAny({tsWheelPanning, tsWheelScrolling});
    switch (event->button()) {
    case Qt::LeftButton:
        // The button mark has to be set before HandleMouseDown runs, because the last step there
        // begins a drag only while one of the button marks is still present.
        DoStateChange({tsLeftButtonDown});
        GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
        HandleMouseDown(event, hit);
        break;
    case Qt::RightButton:
        // A new click's menu is its own. Where the desktop asks for the menu
        // as the button goes down, the release goes to the open menu and
        // never clears the mark of the last one.
        DoStateChange({tsRightButtonDown}, {tsPopupMenuShown});
        // A right click during panning does nothing but end it: no hit test, no selection.
        if (panning) {
            StopWheelPanning();
            break;
        }
        if (FOptions->SelectionOptions().contains(toRightClickSelect)) {
            GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
            // Synchronous, so a changed selection is reported before a menu shows.
            // A failing handler must not leave every later change event synchronous.
            const bool synch = FStates.contains(tsSynchMode);
            FStates += tsSynchMode;
            // HandleMouseDown runs handlers, and one of them may destroy the tree. The guard
            // therefore asks the watch before it touches FStates, and it leaves tsSynchMode alone
            // if the mode was already on before this press.
            const TTreeEventWatch watch(TreeEventWatchHead(this));
            const auto restoreSynch = qScopeGuard([&] {
                if (!synch && !watch.Gone())
                    FStates -= tsSynchMode;
            });
            HandleMouseDown(event, hit);
        }
        break;
    case Qt::MiddleButton:
        DoStateChange({tsMiddleButtonDown});
        // Panning needs something to scroll: the content must exceed the viewport in at least one
        // direction. A second middle press while panning fails the test on panning and goes to the
        // other branch, which ends it.
        if (FOptions->MiscOptions().contains(toWheelPanning) && !panning
            && (viewport()->width() < FRangeX || viewport()->height() < FRangeY)) {
            // The click point is the origin for the panning direction, speed and cursor. It must
            // be set before StartWheelPanning, which picks the first cursor from it.
            FLastClickPos = pos;
            StartWheelPanning(pos);
        } else {
            // Does nothing when no panning is under way. When one is, its states are gone before
            // HandleMouseDown is called, so that call treats the press as an ordinary click
            // instead of returning early.
            StopWheelPanning();
            if (FOptions->SelectionOptions().contains(toMiddleClickSelect)) {
                GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
                HandleMouseDown(event, hit);
            }
        }
        break;
    default:
        if (panning)
            StopWheelPanning();
        break;
    }
}

// Works in stages: end what is in progress (panning, pending edit, open editor), classify the hit,
// serve the splitter, button and check box, which return at once, then clear the old selection,
// and last move the focus and select. Several decisions are put off to the release through states
// such as tsClearPending and tsEditPending, which HandleMouseUp resolves.
void TBaseDataTree::HandleMouseDown(QMouseEvent* event, THitInfo& hitInfo)
{
    if (!FRoot->FirstChild)
        return;
    if (FStates.containsAny({tsWheelPanning, tsWheelScrolling})) {
        StopWheelPanning();
        return;
    }
    const QPoint pos = event->position().toPoint();
    // A new press cancels the edit that an earlier click had scheduled; the conditions for editing
    // are checked afresh further down.
    if (FStates.contains(tsEditPending)) {
        FEditTimer.stop();
        DoStateChange({}, {tsEditPending});
    }
    // HandleMouseUp reports the node click from this record, so the click names the place of the
    // press, not of the release. It is stored before the button and check box branches return, so
    // those clicks are reported as well.
    FLastHitInfo = hitInfo;
    if (FStates.contains(tsEditing)) {
        // If the editor does not let go, the press is dropped. Once it has closed, the rows may
        // lie elsewhere, so the hit has to be tested again at the same point.
        if (!DoEndEdit())
            return;
        GetHitTestInfoAt(pos.x(), pos.y(), true, hitInfo);
    }
    // Taking the focus runs focusInEvent and any handlers behind it, which can change the nodes;
    // the hit found before it must not be used any longer.
    if (!hasFocus() && focusPolicy() != Qt::NoFocus) {
        setFocus(Qt::MouseFocusReason);
        GetHitTestInfoAt(pos.x(), pos.y(), true, hitInfo);
    }
    // Compared on release and on a double click: a column click counts when the button goes down
    // and comes up in the same column.
    FClickIndex = hitInfo.HitColumn;
    const TDTSelectionOptions sel = FOptions->SelectionOptions();
    const TDTMiscOptions misc = FOptions->MiscOptions();
    PDataNode node = hitInfo.HitNode;
    bool newColumn = false;
    TColumnIndex column = FFocusedColumn;
    // A press beside the text moves the column focus only with full-row selection or grid
    // extensions. Otherwise column stays at FFocusedColumn and newColumn stays false.
    if (hitInfo.HitPositions.contains(hiOnItemLabel) || sel.contains(toFullRowSelect) || misc.contains(toGridExtensions)) {
        newColumn = hitInfo.HitColumn != FFocusedColumn;
        column = sel.contains(toExtendedFocus) ? hitInfo.HitColumn : FHeader->MainColumn();
    }
    // A column that does not take the focus is no obstacle to the row: the press goes on with the
    // column that has the focus now.
    if (newColumn && !FHeader->ColumnAllowsFocus(column)) {
        newColumn = false;
        column = FFocusedColumn;
    }
    const bool newNode = node != FFocusedNode;
    // Alt is split off from the other two modifiers, so shiftEmpty is also true for a press with
    // Alt alone. Alt has its own effect below: it switches off label and cell hits, so that a band
    // can start on top of a label.
    Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool altPressed = shift & Qt::AltModifier;
    shift &= ~Qt::AltModifier;

    const bool isLabelHit = !altPressed && !sel.contains(toSimpleDrawSelection)
        && hitInfo.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon});
    // A cell hit is a press inside a row but outside label, icon, button and check box, and it
    // counts when the whole row or the grid cell is selectable. A label hit excludes it, so at
    // most one of the two is true.
    const bool isCellHit = !altPressed && !isLabelHit && node
        && !hitInfo.HitPositions.containsAny({hiNowhere, hiOnItemButton, hiOnItemCheckbox})
        && (sel.contains(toFullRowSelect) || (misc.contains(toGridExtensions) && hitInfo.HitColumn >= 0));
    const bool isAnyHit = isLabelHit || isCellHit;
    const bool multiSelect = sel.contains(toMultiSelect);
    const bool shiftEmpty = shift == Qt::NoModifier;
    const bool nodeSelected = isAnyHit && node->States.contains(vsSelected);
    bool fullRowDrag;
    // Where a rubber band is possible, a press inside a row could mean a band or a drag. The row
    // is dragged only if it is already selected or was hit on its label or icon; elsewhere the
    // band wins. Without bands there is nothing to tell apart and the option alone decides.
    if (multiSelect && !sel.contains(toDisableDrawSelection))
        fullRowDrag = misc.contains(toFullRowDrag) && isCellHit && !hitInfo.HitPositions.contains(hiNowhere)
            && (nodeSelected || hitInfo.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon}));
    else
        fullRowDrag = misc.contains(toFullRowDrag);
    bool autoDrag = (FDragMode == dmAutomatic || Dragging()) && (!isCellHit || fullRowDrag);
    // In manual mode the handler is asked, and only for a place from which a drag may start at
    // all.
    if (!autoDrag && node && FDragMode == dmManual)
        autoDrag = (fullRowDrag || isLabelHit) && DoDragAllowed(node, column);

    if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton && node
        && hitInfo.HitPositions.contains(hiOnItem) && hitInfo.HitPositions.containsAny({hiUpperSplitter, hiLowerSplitter})) {
        // The line between two rows belongs to the upper one. Hit at the lower edge of row A, A
        // itself is sized; hit at the upper edge of row B below it, the previous visible row is
        // taken, which is A again. For the first row there is no previous one, and
        // CanSplitterResizeNode then starts from not allowed.
        PDataNode trackNode = hitInfo.HitPositions.contains(hiUpperSplitter) ? GetPreviousVisible(node, true) : node;
        if (CanSplitterResizeNode(pos, trackNode, hitInfo.HitColumn)) {
            FHeightTrackNode = trackNode;
            FHeightTrackColumn = hitInfo.HitColumn;
            // The top left corner of the cell is the fixed point of the sizing: mouseMoveEvent
            // takes the pointer's distance from this y as the new height. With the top at 40 and
            // the pointer at 65 the row becomes 25 high.
            FHeightTrackPoint = GetDisplayRect(trackNode, hitInfo.HitColumn, false).topLeft();
            DoStateChange({tsNodeHeightTrackPending});
            return;
        }
    }
    // The button neither selects nor moves the focus. On a node without children the press is not
    // taken here and goes on to the selection code.
    if (node && hitInfo.HitPositions.contains(hiOnItemButton) && node->States.contains(vsHasChildren)) {
        ToggleNode(node);
        return;
    }
    // A press on the check box ends here with every button, so it leaves focus and selection alone
    // even when the box itself does not react.
    if (node && hitInfo.HitPositions.contains(hiOnItemCheckbox)) {
        if (event->button() == Qt::LeftButton && misc.contains(toCheckSupport))
            HandleCheckClick(node);
        return;
    }

    // The level for the level constraint is renewed by a press without Shift or Ctrl, or when
    // nothing is selected; otherwise an extended selection keeps the level it began with. A press
    // below the rows uses the last visible row, and -1 stands for a tree that shows none.
    if (FRoot->FirstChild && (shiftEmpty || FSelectionCount == 0)) {
        PDataNode levelNode = node ? node : GetLastVisible(nullptr, true);
        FLastSelectionLevel = levelNode ? GetNodeLevelForSelectConstraint(levelNode) : -1;
    }
    const bool rightDown = FStates.contains(tsRightButtonDown);
    // The selection must survive a press that may start a drag or open a menu, because both act on
    // all selected nodes.
    const bool canClear = !autoDrag && !(rightDown && HasPopupMenu(node, hitInfo.HitColumn, pos));
    if (multiSelect && shiftEmpty && isAnyHit && autoDrag && nodeSelected && !FSelectionLocked)
        DoStateChange({tsClearPending});
    // Only the left button draws a band; the others select as a click does.
    if (!sel.contains(toDisableDrawSelection) && !isLabelHit && !fullRowDrag && multiSelect
        && event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton)
        BeginRubberBand(pos, shift);
    // Remembered before any clearing, so that later steps can tell an emptied selection, which has
    // to be reported, from one that was empty all along.
    const bool wasSelected = FSelectionCount > 0;
    // Two cases clear the selection: a plain press on free space with multi-select, and a press on
    // a node that is not yet selected or may be cleared, if there is no Shift or Ctrl, no
    // multi-select, or the right button is down. So a right click with Ctrl on an unselected row
    // drops the others, while one on a selected row that has a menu keeps them.
    if (!FSelectionLocked
        && ((!isAnyHit && !fullRowDrag && multiSelect && shiftEmpty)
            || (isAnyHit && (!nodeSelected || canClear) && (shiftEmpty || !multiSelect || rightDown)))) {
        if (nodeSelected || (altPressed && node && hitInfo.HitColumn == FHeader->MainColumn()
                             && !hitInfo.HitPositions.contains(hiNowhere))) {
            // The clicked node was selected before and has to stay so: everything is cleared and
            // this one node is put back. The code further down relies on it and does not add a
            // node for which nodeSelected is true.
            InternalClearSelection();
            InternalAddToSelection(node, true);
            if (wasSelected) {
                viewport()->update();
                Change(nullptr);
            }
        } else if (!sel.contains(toAlwaysSelectNode)) {
            ClearSelection(false);
        } else if (!hitInfo.HitPositions.contains(hiNowhere)) {
            ClearSelection(false);
        } else if (!(shift & Qt::ControlModifier)) {
            // A tree that must keep a selected node is not cleared by a press on free space. The
            // state only notes that the old selection is to go once a new one comes; HandleMouseUp
            // removes the note when the band ends.
            DoStateChange({tsClearOnNewSelection});
        }
    }
    // A plain press on the one selected node, in the column that already has the focus, may mean
    // editing. This only sets the mark; HandleMouseUp checks the remaining conditions and starts
    // the timer. nodeSelected dates from before the clearing, so a press that first selects the
    // node does not count.
    if (hasFocus() && (hitInfo.HitPositions.contains(hiOnItemLabel)
                       || (misc.contains(toGridExtensions) && hitInfo.HitPositions.contains(hiOnItem)))
        && nodeSelected && !newColumn && shiftEmpty && FSelectionCount == 1)
        DoStateChange({tsEditPending});
    // The press can only be the start of a band or a click on free space, so focus and selection
    // of nodes are left alone. What the clearing above took away still has to be reported.
    if (!sel.contains(toDisableDrawSelection) && !isLabelHit && !fullRowDrag
        && (multiSelect || hitInfo.HitPositions.contains(hiNowhere)) && !isCellHit) {
        if (wasSelected)
            Change(nullptr);
        return;
    }
    // From here the press may become a drag; BeginDrag and mouseMoveEvent measure the distance
    // from this point.
    FLastClickPos = pos;
    // A refused focus change also keeps the node from being selected, since both happen inside
    // this branch.
    if (isAnyHit && DoFocusChanging(FFocusedNode, node, FFocusedColumn, column)) {
        if (newColumn) {
            // The old cells are marked for repainting while FFocusedColumn and FFocusedNode still
            // name them.
            InvalidateColumnWithSpans(FFocusedColumn, FFocusedNode);
            InvalidateColumnWithSpans(column, node);
            FFocusedColumn = column;
        }
        // DoFocusNode replaces FFocusedNode, but the handling of Shift and Ctrl needs to know
        // where the focus came from.
        const PDataNode lastFocused = FFocusedNode;
        if (newNode)
            DoFocusNode(node, false);
        if (multiSelect && !shiftEmpty && !rightDown) {
            HandleClickSelection(lastFocused, node, shift, autoDrag);
        } else {
            // Only a press without Shift and Ctrl moves the anchor. Several Shift clicks in a row
            // therefore all span their range from the same node.
            if (shiftEmpty)
                FRangeAnchor = node;
            // nodeSelected tells the state before the press. A node that was selected then has
            // either been left alone or been put back after the clearing, so adding is needed only
            // for the others.
            if (!nodeSelected)
                AddToSelection(node, true);
        }
        if (newNode || newColumn) {
            ScrollIntoView(FFocusedNode, false,
                           !FOptions->AutoOptions().contains(toDisableAutoscrollOnFocus) && !sel.contains(toFullRowSelect));
            DoFocusChange(FFocusedNode, FFocusedColumn);
        }
    }
    if (FSelectionCount == 0 && wasSelected)
        Change(nullptr);
    // Handlers called above may have taken the focus away, and focusOutEvent clears the button
    // marks. Without one of them the button counts as released, and no drag may be left pending.
    if (autoDrag && isAnyHit && FStates.containsAny({tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown}))
        BeginDrag(false);
}

void TBaseDataTree::mouseReleaseEvent(QMouseEvent* event)
{
    if (ForwardToHeader(event))
        return;
    const QPoint pos = event->position().toPoint();
    THitInfo hit;
    switch (event->button()) {
    case Qt::LeftButton:
        // Releasing the button ends the sizing of a row; the height set by the last move stays.
        DoStateChange({}, {tsLeftButtonDown, tsNodeHeightTracking, tsNodeHeightTrackPending});
        GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
        HandleMouseUp(event, hit);
        break;
    case Qt::RightButton: {
        DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
        CancelHint();
        GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
        // A menu is about to show: a rubber band under way ends here rather than follow the mouse behind it.
        if (FStates.containsAny({tsDrawSelPending, tsDrawSelecting}) && HasPopupMenu(hit.HitNode, hit.HitColumn, pos)) {
            // The states go before the repaint is asked for, and FSelectRect is emptied, so that
            // no remnant of the band is left to draw. HandleMouseUp then no longer sees a band.
            DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
            FSelectRect = QRect();
            viewport()->update();
        }
        if (FOptions->SelectionOptions().contains(toRightClickSelect))
            HandleMouseUp(event, hit);
        // The menu comes with the context-menu event that follows.
        break;
    }
    case Qt::MiddleButton:
        DoStateChange({}, {tsMiddleButtonDown});
        // Both panning states are set at the start, and mouseMoveEvent removes tsWheelScrolling
        // once the pointer has moved by the drag distance. If it is still there on release, this
        // was a click: tsWheelPanning goes and tsWheelScrolling alone keeps the panning alive.
        // That is why the other places test for either of the two.
        if (FStates.containsAny({tsWheelPanning, tsWheelScrolling})) {
            // A click starts panning until the next click; a drag pans until release.
            if (FStates.contains(tsWheelScrolling))
                DoStateChange({}, {tsWheelPanning});
            else
                StopWheelPanning();
        } else if (FOptions->SelectionOptions().contains(toMiddleClickSelect)) {
            GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
            HandleMouseUp(event, hit);
        }
        break;
    default:
        break;
    }
}

// Carries out what HandleMouseDown had put off, in a fixed order: band, delayed clearing, delayed
// toggling, then the column and node click reports, and last the delayed edit. The clicks are
// reported before the edit timer starts, so a handler that moves the focus also prevents the edit.
void TBaseDataTree::HandleMouseUp(QMouseEvent* event, const THitInfo& hitInfo)
{
    // An in-process drag that never passed its threshold is cancelled; its
    // end sends this release again, handled then without the pending drag.
    if (FStates.contains(tsInProcessDragPending)) {
        DragCanceled();
        return;
    }
    if (FStates.containsAny({tsDrawSelPending, tsDrawSelecting})) {
        // The toggle mark goes together with the band; otherwise the code below would flip the
        // focused node although the user drew a band.
        DoStateChange({}, {tsToggleFocusedSelection, tsClearOnNewSelection, tsDrawSelPending, tsDrawSelecting});
        FSelectRect = QRect();
        viewport()->update();
    }
    // The press hit a selected node that might have been dragged, and no drag came of it. Now the
    // click takes its normal effect and the other nodes are deselected.
    if (FStates.contains(tsClearPending)) {
        // Must be read before ClearSelection, which takes the mark from the node.
        const bool focusedSelected = FFocusedNode && FFocusedNode->States.contains(vsSelected);
        ClearSelection(true);
        if (focusedSelected)
            AddToSelection(FFocusedNode);
    }
    // The toggle needs the release on the focused node. With toAlwaysSelectNode the last selected
    // node is not removed, so the selection cannot become empty this way.
    if (FStates.contains(tsToggleFocusedSelection) && hitInfo.HitNode && hitInfo.HitNode == FFocusedNode) {
        if (!FFocusedNode->States.contains(vsSelected))
            AddToSelection(FFocusedNode);
        else if (!(FOptions->SelectionOptions().contains(toAlwaysSelectNode) && FSelectionCount == 1))
            RemoveFromSelection(FFocusedNode);
    }
    DoStateChange({}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsOLEDragging, tsOLEDragPending,
                       tsScrolling, tsScrollPending});
    // Panning is driven by the same timer and may go on after the button is released, so the timer
    // is stopped only when no panning is under way.
    if (!FStates.containsAny({tsWheelPanning, tsWheelScrolling}))
        FScrollTimer.stop();
    if (FClickIndex >= 0 && FClickIndex == hitInfo.HitColumn)
        DoColumnClick(hitInfo.HitColumn, event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    if (FLastHitInfo.HitNode) {
        // The record is copied and its node cleared before the handler is called. The same press
        // is thus reported once, also when the handler causes another release to be handled.
        const THitInfo info = FLastHitInfo;
        FLastHitInfo.HitNode = nullptr;
        DoNodeClick(info);
    }
    if (FStates.contains(tsEditPending)) {
        if (hitInfo.HitNode && hitInfo.HitNode == FFocusedNode && hitInfo.HitPositions.contains(hiOnItem)
            && FOptions->MiscOptions().contains(toEditOnClick) && hitInfo.HitColumn == FFocusedColumn
            && CanEdit(FFocusedNode, FFocusedColumn)) {
            FEditColumn = FFocusedColumn;
            // The delay leaves time for a double click: HandleMouseDblClick stops this timer, so
            // the first click of a double click does not open the editor.
            FEditTimer.start(FEditDelay, this);
        } else {
            DoStateChange({}, {tsEditPending});
        }
    }
}

void TBaseDataTree::DoNodeClick(const THitInfo& hitInfo)
{
    const TDeferredFreeScope scope(this);
    if (OnNodeClick)
        OnNodeClick(this, hitInfo);
}

// The default is a valid fixed column, a real node and the option for sizing rows. A null node,
// such as the row before the first one, gives false. DoCanSplitterResizeNode is called in any
// case, also when the default is already false.
bool TBaseDataTree::CanSplitterResizeNode(QPoint p, PDataNode node, TColumnIndex column)
{
    bool allowed = FOptions->MiscOptions().contains(toNodeHeightResize) && node && node != FRoot
        && FHeader->Columns().IsValidColumn(column) && FHeader->Columns()[column].Options().contains(coFixed);
    DoCanSplitterResizeNode(p, node, column, allowed);
    return allowed;
}

bool TBaseDataTree::DoNodeHeightDblClickResize(PDataNode node, TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p)
{
    const TDeferredFreeScope scope(this);
    // The default is yes: without a handler the double click sets the row back to the default
    // height.
    bool allowed = true;
    if (OnNodeHeightDblClickResize)
        OnNodeHeightDblClickResize(this, node, column, shift, p, allowed);
    return allowed;
}

// trackPoint is a reference to FHeightTrackPoint when mouseMoveEvent calls, so a change made to it
// here shifts the origin for the rest of the sizing. p is a copy. Without a handler the sizing is
// allowed.
bool TBaseDataTree::DoNodeHeightTracking(PDataNode node, TColumnIndex column, Qt::KeyboardModifiers shift,
                                         QPoint& trackPoint, QPoint p)
{
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnNodeHeightTracking)
        OnNodeHeightTracking(this, node, column, shift, trackPoint, p, allowed);
    return allowed;
}

void TBaseDataTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The header's bottom edge reaches two pixels into the rows: a left double
    // click there sets the header's height.
    if (event->button() == Qt::LeftButton && FHeader->Options().contains(hoHeightDblClickResize)
        && FHeader->DefaultHeight() > 0 && FHeader->OnHeightSplitter(pos)) {
        // The same shift of y as in ForwardToHeader, from the viewport's coordinates to those of
        // the header.
        QMouseEvent headerEvent(event->type(), QPointF(pos.x(), pos.y() + FHeader->Height()), event->globalPosition(),
                                event->button(), event->buttons(), event->modifiers());
        FHeader->MouseDoubleClick(&headerEvent);
        return;
    }
    THitInfo hit;
    GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    // The double-click state lasts for the handling only, also when a handler fails in it.
    const auto handle = [&](TDataTreeState state, bool wanted) {
        try {
            if (wanted)
                HandleMouseDblClick(event, hit);
        } catch (const ETreeGone&) {
            // The tree no longer exists, so not even its states may be touched. For other
            // exceptions the tree is still there and the double-click state is removed before the
            // exception goes on.
            throw;
        } catch (...) {
            FStates -= state;
            throw;
        }
        DoStateChange({}, {state});
    };
    if (event->button() == Qt::LeftButton) {
        // Qt delivers the second press of a double click as a double-click event in place of a
        // press, so the button mark has to be set here too. The release that follows removes it.
        DoStateChange({tsLeftDblClick, tsLeftButtonDown});
        handle(tsLeftDblClick, true);
    } else if (event->button() == Qt::RightButton) {
        DoStateChange({tsRightDblClick, tsRightButtonDown});
        handle(tsRightDblClick, FOptions->SelectionOptions().contains(toRightClickSelect));
    } else if (event->button() == Qt::MiddleButton) {
        DoStateChange({tsMiddleDblClick});
        handle(tsMiddleDblClick, FOptions->SelectionOptions().contains(toMiddleClickSelect));
    }
}

// Reports the double click first and then tries one built-in action: reset the row height, step
// the check box, or toggle the node. Editing comes last and only if mayEdit has survived; an
// action that was carried out clears it.
void TBaseDataTree::HandleMouseDblClick(QMouseEvent* event, const THitInfo& hitInfo)
{
    bool mayEdit = !FStates.contains(tsEditing) && FOptions->MiscOptions().contains(toEditOnDblClick);
    // The first click may have scheduled an edit after a delay; it gives way to the double click.
    if (FStates.contains(tsEditPending)) {
        FEditTimer.stop();
        DoStateChange({}, {tsEditPending});
    }
    // If the editor refuses to close, neither reports nor actions follow.
    if (!FStates.contains(tsEditing) || DoEndEdit()) {
        PDataNode node = hitInfo.HitNode;
        if (hitInfo.HitColumn >= 0 && hitInfo.HitColumn == FClickIndex)
            DoColumnDblClick(hitInfo.HitColumn, event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
        if (node)
            DoNodeDblClick(hitInfo);
        const THitPositions hit = hitInfo.HitPositions;
        PDataNode splitNode = nullptr;
        if (node && hit.contains(hiOnItem) && FHeader->Columns().IsValidColumn(hitInfo.HitColumn)
            && FHeader->Columns()[hitInfo.HitColumn].Options().contains(coFixed)) {
            if (hit.contains(hiUpperSplitter))
                splitNode = GetPreviousVisible(node, true);
            else if (hit.contains(hiLowerSplitter))
                splitNode = node;
        }
        // A refusal by the handler ends the built-in actions as well, because this branch was
        // taken: the node is not toggled instead. mayEdit stays as it was in that case.
        if (splitNode && FOptions->MiscOptions().contains(toNodeHeightDblClickResize)) {
            if (DoNodeHeightDblClickResize(splitNode, hitInfo.HitColumn, event->modifiers(), event->position().toPoint())) {
                SetNodeHeight(splitNode, uint32_t(FDefaultNodeHeight));
                viewport()->update();
                mayEdit = false;
            }
        } else if (node && hit.contains(hiOnItemCheckbox)) {
            TCheckState newState = DetermineNextCheckState(node->CheckType, node->CheckState);
            if (event->button() == Qt::LeftButton && FOptions->MiscOptions().contains(toCheckSupport)
                && DoChecking(node, newState)) {
                SetCheckState(node, newState);
            }
            mayEdit = false;
        } else if (node
                   && (hit.contains(hiOnItemButton)
                       || (FOptions->MiscOptions().contains(toToggleOnDblClick)
                           && (hit.containsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon})
                               || FOptions->SelectionOptions().contains(toFullRowSelect))))) {
            // A double click that toggles never edits, on a leaf neither.
            ToggleNode(node);
            mayEdit = false;
        }
    }
    if (mayEdit && hitInfo.HitNode && hitInfo.HitNode == FFocusedNode && hitInfo.HitColumn == FFocusedColumn
        && CanEdit(FFocusedNode, FFocusedColumn)) {
        // Only the cell that already has the focus is edited. The timer with interval 0 opens the
        // editor through InputTimerEvent after this mouse event has been dealt with.
        DoStateChange({tsEditPending});
        FEditColumn = FFocusedColumn;
        FEditTimer.start(0, this);
    }
}

// Stops the timers and forgets the typed text, but leaves states such as tsEditPending,
// tsScrolling and tsIncrementalSearching in place. The callers, mouseMoveEvent and focusOutEvent,
// remove them afterwards; a new caller has to do the same.
void TBaseDataTree::StopPendingInput()
{
    CancelHint();
    StopWheelPanning();
    FEditTimer.stop();
    FScrollTimer.stop();
    FSearchTimer.stop();
    FSearchBuffer.clear();
    FLastSearchNode = nullptr;
}

void TBaseDataTree::CancelMode()
{
    // Another window took the input (a modal dialog, or the tree was disabled): nothing the
    // mouse or keyboard had started may go on when the user comes back.
    FEditTimer.stop();
    FScrollTimer.stop();
    FSearchTimer.stop();
    // The drag manager may not exist, so each use of it is guarded.
    if (FDragManager)
        FDragManager->StopExpandTimer();
    FHeader->StopHeaderTimer();
    FSearchBuffer.clear();
    FLastSearchNode = nullptr;
    // Read before the states are cleared, since afterwards nothing tells that a band is on screen
    // and needs a repaint to disappear.
    const bool banding = FStates.containsAny({tsDrawSelPending, tsDrawSelecting});
    DoStateChange({}, {tsClearPending, tsDrawSelPending, tsDrawSelecting, tsEditPending, tsIncrementalSearching,
                       tsOLEDragPending, tsInProcessDragPending});
    if (banding)
        viewport()->update();
}

// The states decide who gets the move, in this order: header, row sizing, a pending drag,
// auto-scrolling, a running band, and hot tracking when nothing else claims it. A band that is
// still pending skips all of these except the header and is handled at the end.
void TBaseDataTree::mouseMoveEvent(QMouseEvent* event)
{
    if (ForwardToHeader(event))
        return;
    const QPoint pos = event->position().toPoint();
    const int x = pos.x();
    const int y = pos.y();
    // The left button came up where the tree did not hear it (the release
    // went elsewhere): the band ends instead of following a free pointer.
    if (!(event->buttons() & Qt::LeftButton))
        EndRubberBand();
    // The first move after the press turns the pending sizing into a real one; there is no minimum
    // distance as for a drag or a band.
    if (FStates.contains(tsNodeHeightTrackPending)) {
        // Sizing a row starts: nothing else the mouse or keys set going runs on.
        StopPendingInput();
        if (FDragManager)
            FDragManager->StopExpandTimer();
        FHeader->StopHeaderTimer();
        DoStateChange({tsNodeHeightTracking}, {tsEditPending, tsNodeHeightTrackPending, tsIncrementalSearching,
                                               tsOLEDragPending, tsScrolling, tsScrollPending, tsInProcessDragPending});
    }
    if (!FStates.contains(tsDrawSelPending)) {
        if (FStates.contains(tsNodeHeightTracking)) {
            QPoint point = pos;
            if (FHeightTrackNode
                && DoNodeHeightTracking(FHeightTrackNode, FHeightTrackColumn, event->modifiers(), FHeightTrackPoint, point)) {
                // The bottom is kept at least one pixel below the top. With the top at 40 and the
                // pointer at 30, bottom becomes 41 and the height 1; without the limit the
                // difference would be -10, and the conversion to an unsigned type would make a
                // huge height of it.
                const int bottom = std::max(point.y(), FHeightTrackPoint.y() + 1);
                SetNodeHeight(FHeightTrackNode, uint32_t(bottom - FHeightTrackPoint.y()));
                viewport()->update();
            }
            return;
        }
        if (FStates.contains(tsWheelPanning) && FStates.contains(tsWheelScrolling)) {
            // The middle button was dragged: panning lasts until it is released.
            if (std::abs(x - FLastClickPos.x()) >= QApplication::startDragDistance()
                || std::abs(y - FLastClickPos.y()) >= QApplication::startDragDistance())
                DoStateChange({}, {tsWheelScrolling});
        }
        if (FStates.containsAny({tsOLEDragPending, tsInProcessDragPending})) {
            // Either direction is enough. With a threshold of 10 and a click at (50, 50), a move
            // to (58, 50) does nothing and one to (60, 50) starts the drag. A direction counts
            // only while its coordinate is positive, so a pointer that left the viewport to the
            // left is judged by its vertical distance.
            if ((std::abs(FLastClickPos.x() - x) >= FDragThreshold && x > 0)
                || (std::abs(FLastClickPos.y() - y) >= FDragThreshold && y > 0)) {
                DoDragging(FLastClickPos);
                return;
            }
        }
        // Must come before the band is handled: DoAutoScroll starts or stops the scroll timer, and
        // the next lines depend on whether tsScrolling is set.
        if (CanAutoScroll())
            DoAutoScroll(x, y);
        if (FStates.containsAny({tsWheelPanning, tsWheelScrolling}))
            AdjustPanningCursor(x, y);
        if (FStates.contains(tsDrawSelecting)) {
            // While the tree scrolls, DoTimerScroll recomputes the band at each tick, so the mouse
            // moves in between leave it alone.
            if (FStates.contains(tsScrolling) || !CalculateSelectionRect(x, y))
                return;
            HandleDrawSelection(x, y);
            viewport()->update();
            return;
        }
        HandleHotTrack(x, y);
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // A pending rubber band starts once it is larger than the drag distance.
    if (CalculateSelectionRect(x, y))
        viewport()->update();
    // The stored corners may lie in any order, depending on the direction of the drag. Ordered is
    // needed so that the two differences are not negative.
    const TSelRect r = FNewSelRect.Ordered();
    if (r.right - r.left > QApplication::startDragDistance() || r.bottom - r.top > QApplication::startDragDistance()) {
        // The clearing that was put off until the release is done now, because a band has started
        // instead of a drag. It has to happen before HandleDrawSelection selects the first rows.
        if (FStates.contains(tsClearPending)) {
            DoStateChange({}, {tsClearPending});
            ClearSelection(true);
        }
        DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
        if (FHeader->MainColumn() >= 0)
            SetFocusedColumn(FHeader->MainColumn());
        HandleDrawSelection(x, y);
        viewport()->update();
    }
}

// Keeps three things up to date: the hot node with its column, the mark for a hot check box, and
// the mark for the pointer on the expand button. Each is compared with its last value, so that a
// row is repainted when something about it changes and not at every move. The cursor is chosen at
// the end.
void TBaseDataTree::HandleHotTrack(int x, int y)
{
    // A hidden pointer (while typing, say) points at nothing.
    if (!MouseCursorShowing()) {
        if (FCurrentHotNode) {
            InvalidateNode(FCurrentHotNode);
            FCurrentHotNode = nullptr;
        }
        return;
    }
    const PDataNode oldHot = FCurrentHotNode;
    THitInfo hit;
    GetHitTestInfoAt(x, y, true, hit);
    // Only these places make a node hot, unless full-row selection makes the whole row count. With
    // the explorer theme the button itself belongs to them.
    THitPositions hot{hiOnItemLabel, hiOnItemCheckbox};
    if (FStates.contains(tsUseExplorerTheme))
        hot += hiOnItemButtonExact;
    const bool rowHot = FOptions->SelectionOptions().contains(toFullRowSelect) && !hit.HitPositions.contains(hiNowhere);
    // The hot node can be null while the pointer is over a row, for example beside its label.
    // DoHotChange below still gets the node under the pointer.
    FCurrentHotNode = (hit.HitPositions.containsAny(hot) || rowHot) ? hit.HitNode : nullptr;
    const bool checkHot = hit.HitPositions.contains(hiOnItemCheckbox);
    // The pointer going onto or off a check box changes how the box is
    // drawn, not which node is hot.
    if (checkHot != FCheckHot && FCurrentHotNode)
        InvalidateNode(FCurrentHotNode);
    if (checkHot != FCheckHot && oldHot && oldHot != FCurrentHotNode)
        InvalidateNode(oldHot);
    bool doInvalidate = false;
    if (FCurrentHotNode != oldHot || hit.HitColumn != FCurrentHotColumn) {
        doInvalidate = FOptions->PaintOptions().contains(toHotTrack) || FOptions->MiscOptions().contains(toCheckSupport);
        // A column change is a hot change too: handlers may track the hot cell.
        DoHotChange(oldHot, hit.HitNode);
        if (oldHot && doInvalidate)
            InvalidateNode(oldHot);
        FCurrentHotColumn = hit.HitColumn;
    }
    // Covers the case in which the options asked for no repaint above. Between the two places the
    // node left behind is marked for repainting once.
    if (oldHot && FCurrentHotNode != oldHot && !doInvalidate)
        InvalidateNode(oldHot);
    FCheckHot = checkHot;
    if (hit.HitNode) {
        const bool exact = hit.HitPositions.contains(hiOnItemButtonExact);
        // The button is drawn differently under the pointer, so entering and leaving it repaints
        // the row even though the hot node is the same.
        if (exact != FHotNodeButtonHit || doInvalidate) {
            FHotNodeButtonHit = exact;
            InvalidateNode(hit.HitNode);
        }
    } else {
        FHotNodeButtonHit = false;
    }
    // Wheel panning shows its own cursor.
    if (FStates.containsAny({tsWheelPanning, tsWheelScrolling}))
        return;
    // Over a row edge that may be dragged: the splitter cursor.
    PDataNode splitNode = nullptr;
    if (FOptions->MiscOptions().contains(toNodeHeightResize) && hit.HitNode)
        splitNode = hit.HitPositions.contains(hiUpperSplitter) ? GetPreviousVisible(hit.HitNode, true)
                  : hit.HitPositions.contains(hiLowerSplitter) ? hit.HitNode : nullptr;
    // Starts from the tree's own cursor each time, so that a splitter cursor disappears once the
    // pointer is off the edge. The first match wins: header height, fixed column, row edge, hot
    // cursor. An arrow in FHotCursor counts as no special cursor. DoGetCursor has the last word.
    QCursor shown = cursor();
    if (FHeader->OnHeightSplitter(QPoint(x, y)))
        shown = TreeCursor("DTR_VERTSPLIT");
    else if (FHeader->UseColumns() && FHeader->Columns().FixedColumnsWidth() > 0 && FHeader->OnColumnSplitter(QPoint(x, y)))
        shown = TreeCursor("DTR_HEADERSPLIT");
    else if (splitNode && CanSplitterResizeNode(QPoint(x, y), splitNode, hit.HitColumn))
        shown = TreeCursor("DTR_VERTSPLIT");
    else if (FOptions->PaintOptions().contains(toHotTrack) && FCurrentHotNode && FHotCursor.shape() != Qt::ArrowCursor)
        shown = FHotCursor;
    DoGetCursor(shown);
    viewport()->setCursor(shown);
}

void TBaseDataTree::leaveEvent(QEvent* event)
{
    const TQtDeliveryScope qtDelivery(this);
    CancelHint();
    // Panning goes on outside the tree, because the viewport has grabbed the mouse and the timer
    // reads the pointer position itself. Ordinary auto-scrolling ends with the pointer's leaving.
    if (!FStates.containsAny({tsWheelPanning, tsWheelScrolling})) {
        FScrollTimer.stop();
        DoStateChange({}, {tsScrolling, tsScrollPending});
    }
    if (FCurrentHotNode) {
        // The handler is told while FCurrentHotNode still names the node; it is cleared
        // afterwards.
        DoHotChange(FCurrentHotNode, nullptr);
        if (FOptions->PaintOptions().contains(toHotTrack) || FOptions->MiscOptions().contains(toCheckSupport))
            InvalidateNode(FCurrentHotNode);
        FCurrentHotNode = nullptr;
    }
    FCheckHot = false;
    FHeader->ForgetMouse();
    DoMouseLeave();
    QAbstractScrollArea::leaveEvent(event);
}

// ---- auto-scroll and wheel panning --------------------------------------------

bool TBaseDataTree::CanAutoScroll() const
{
    // Panning was asked for by the user with a click, so it does not depend on the auto-scroll
    // option.
    const bool panning = FStates.containsAny({tsWheelPanning, tsWheelScrolling});
    if (!FOptions->AutoOptions().contains(toAutoScroll) && !panning)
        return false;
    // A column being dragged or sized in the header owns the pointer.
    if (FHeader->States().containsAny({hstDragging, hstColumnTracking, hstHeightTracking}))
        return false;
    // A pointer merely resting near an edge never scrolls: only a rubber
    // band, a drag over the tree or wheel panning does.
    return panning || FDragOverTree
        || FStates.containsAny({tsDrawSelPending, tsDrawSelecting, tsInProcessDragging});
}

// Returns a set of direction bits, 0 for no scrolling. While panning, the pointer's distance from
// the click point decides; otherwise its nearness to an edge, and then only if there is something
// left to scroll on that side.
uint8_t TBaseDataTree::DetermineScrollDirections(int x, int y)
{
    uint8_t result = 0;
    FDragScrollWaiting = false;
    if (!CanAutoScroll())
        return result;
    if (FStates.containsAny({tsWheelPanning, tsWheelScrolling})) {
        // Within 8 pixels of the click point nothing scrolls. For a click at x = 100 the range 92
        // to 108 is quiet, 91 scrolls left and 109 scrolls right.
        constexpr int kDeadZone = 8;
        if (x - FLastClickPos.x() < -kDeadZone)
            result |= sdLeft;
        if (x - FLastClickPos.x() > kDeadZone)
            result |= sdRight;
        if (y - FLastClickPos.y() < -kDeadZone)
            result |= sdUp;
        if (y - FLastClickPos.y() > kDeadZone)
            result |= sdDown;
        return result;
    }
    // The sensitive strip along each edge is one default row high, and just as wide at the sides.
    const int border = FDefaultNodeHeight;
    const int width = viewport()->width();
    const int height = viewport()->height();
    if (x < border && FEffectiveOffsetX != 0)
        result |= sdLeft;
    if (width + FEffectiveOffsetX < FRangeX && x > width - border)
        result |= sdRight;
    // FOffsetY is 0 at the top and negative further down, while FEffectiveOffsetX grows to the
    // right. With a height of 200, an offset of -300 and a range of 600, the last visible line is
    // at 500 and there is still something below.
    if (y < border && FOffsetY != 0)
        result |= sdUp;
    if (height - FOffsetY < FRangeY && y > height - border)
        result |= sdDown;
    if (result && FDragOverTree) {
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        // A drag must stay for FAutoScrollDelay before the tree scrolls, so that one merely
        // crossing the edge does not move it. During the wait the result is 0, and
        // FDragScrollWaiting tells this apart from a pointer that is not near an edge.
        if (FDragScrollStart == 0)
            FDragScrollStart = now;
        if (now - FDragScrollStart < FAutoScrollDelay) {
            result = 0;
            FDragScrollWaiting = true;
        }
    }
    return result;
}

void TBaseDataTree::DoAutoScroll(int x, int y)
{
    const TDeferredFreeScope scope(this);
    FScrollDirections = DetermineScrollDirections(x, y);
    // The panning timer already runs and must not be replaced by the delay used for the edges.
    if (FStates.containsAny({tsWheelPanning, tsWheelScrolling}))
        return;
    // Only the first move near an edge starts the timer. If each move started it anew, the delay
    // would never run out while the pointer keeps moving.
    if (FScrollDirections && !FStates.containsAny({tsScrolling, tsScrollPending})) {
        DoStateChange({tsScrollPending});
        FScrollTimer.start(FAutoScrollDelay, this);
    } else if (!FScrollDirections && FStates.containsAny({tsScrolling, tsScrollPending})) {
        FScrollTimer.stop();
        DoStateChange({}, {tsScrolling, tsScrollPending});
    }
}

// One tick of the scroll timer, for edge scrolling and for panning. Positive deltas raise the
// offset and so scroll up or left, negative ones scroll down or right.
void TBaseDataTree::DoTimerScroll()
{
    const TDeferredFreeScope scope(this);
    // A timer event carries no mouse position, so the pointer is asked for. This is also what
    // keeps the tree scrolling while the mouse is held still.
    const QPoint clientPos = viewport()->mapFromGlobal(QCursor::pos());
    const QRect client = viewport()->rect();
    const bool inRect = client.contains(clientPos);
    const bool panning = FStates.containsAny({tsWheelPanning, tsWheelScrolling});
    const bool band = FStates.containsAny({tsDrawSelPending, tsDrawSelecting});
    if (panning) {
        // Panning works out its directions anew at each tick. For the edges the directions are
        // those that DoAutoScroll found at the last mouse move.
        FScrollDirections = DetermineScrollDirections(clientPos.x(), clientPos.y());
        AdjustPanningCursor(clientPos.x(), clientPos.y());
    }
    if (band || inRect || panning) {
        int deltaX = 0;
        int deltaY = 0;
        // A vertical step is never larger than the visible height, so no rows are passed over
        // unseen by a single increment.
        const int vInc = std::min(int(FScrollBarOptions.VerticalIncrement()), client.height());
        const int hInc = int(FScrollBarOptions.HorizontalIncrement());
        // Outside the client area a step grows with the pointer's distance
        // from the edge it left.
        const auto step = [inRect](int increment, int distance) { return inRect ? increment : increment * std::max(1, distance); };
        // With an increment of 20, a pointer inside the viewport gives a step of 20, and one 3
        // pixels above it gives 60.
        if (FScrollDirections & sdUp) {
            // The 8 pixels of the dead zone are taken off so that the movement begins gently. For
            // a click at y = 100, a pointer at 91 gives 1 pixel per tick and one at 60 gives 32.
            if (panning)
                deltaY = FLastClickPos.y() - clientPos.y() - 8;
            else
                deltaY = step(vInc, -clientPos.y());
            // At the end of the range the direction is dropped. When the last one is gone, the
            // timer is stopped at the bottom of this method.
            if (FOffsetY == 0)
                FScrollDirections &= ~sdUp;
        }
        if (FScrollDirections & sdDown) {
            if (panning)
                deltaY = FLastClickPos.y() - clientPos.y() + 8;
            else
                deltaY = -step(vInc, clientPos.y() - client.bottom());
            if (client.height() - FOffsetY >= FRangeY)
                FScrollDirections &= ~sdDown;
        }
        if (FScrollDirections & sdLeft) {
            deltaX = panning ? FLastClickPos.x() - clientPos.x() - 8 : step(hInc, -clientPos.x());
            if (FEffectiveOffsetX == 0)
                FScrollDirections &= ~sdLeft;
        }
        if (FScrollDirections & sdRight) {
            deltaX = panning ? FLastClickPos.x() - clientPos.x() + 8 : -step(hInc, clientPos.x() - client.right());
            if (client.width() + FEffectiveOffsetX >= FRangeX)
                FScrollDirections &= ~sdRight;
        }
        // Right to left the offset counts from the other end.
        if (layoutDirection() == Qt::RightToLeft)
            deltaX = -deltaX;
        // A band needs more than the scrolling itself: the rows move under a pointer that stands
        // still, so its rectangle and the selection are recomputed after the offset has changed.
        if (band) {
            const QRect clip = client.translated(deltaX, deltaY);
            DoSetOffsetXY(FOffsetX + deltaX, FOffsetY + deltaY, kAllScrollUpdateOptions, &clip);
            if (CalculateSelectionRect(clientPos.x(), clientPos.y()))
                HandleDrawSelection(clientPos.x(), clientPos.y());
            viewport()->update();
        } else if ((deltaX != 0 || deltaY != 0) && !(FDragManager && FDragManager->IsDropTarget())) {
            // A drag over the tree scrolls it from its drag events instead.
            DoSetOffsetXY(FOffsetX + deltaX, FOffsetY + deltaY);
        }
    }
    // A panning timer is not stopped for lack of a direction, because the pointer may just be
    // resting in the dead zone. StopWheelPanning ends it.
    if (!FScrollDirections && !panning) {
        FScrollTimer.stop();
        DoStateChange({}, {tsScrollPending, tsScrolling});
    }
}

namespace {

// The wheel-panning marker: a small window over the click point, shaped by
// everything in its picture that is not the magenta key colour.
class TPanningWindow : public QWidget {
public:
    // The marker appears under the pointer, so it must not take the focus or any mouse events;
    // otherwise moves and the click that ends the panning would go to it instead of the viewport.
    TPanningWindow(QWidget* owner, const QPixmap& picture)
        : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_picture(picture)
    {
        setObjectName("DTPanningWindow");
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The window has exactly the size of the picture, so that the mask and the drawing line up
        // pixel by pixel.
        setFixedSize(m_picture.size());
        setMask(QBitmap::fromImage(m_picture.toImage().createMaskFromColor(QColor(255, 0, 255).rgb(), Qt::MaskOutColor)
                                       .convertToFormat(QImage::Format_Mono)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
};

} // namespace

// Needs FLastClickPos to be set by the caller, and content larger than the viewport in at least
// one direction. Everything begun here, which is the marker, the mouse grab, the timer and the
// cursor, is undone by StopWheelPanning.
void TBaseDataTree::StartWheelPanning(QPoint position)
{
    // The timer is shared with edge scrolling, which may be running at this moment.
    FScrollTimer.stop();
    // Both states together mean that it is not yet known whether this is a click or a drag;
    // mouseMoveEvent and mouseReleaseEvent settle it.
    DoStateChange({tsWheelPanning, tsWheelScrolling});
    const bool wide = viewport()->width() < FRangeX;
    const bool tall = viewport()->height() < FRangeY;
    // The marker shows the directions that can scroll. A viewport of 300 by 200 over content of
    // 500 by 150 is wide but not tall and gets the horizontal picture.
    const char* picture = wide && tall ? "DTR_MOVEALL" : (wide ? "DTR_MOVEEW" : "DTR_MOVENS");
    auto* marker = new TPanningWindow(this, TreeBitmap(picture));
    marker->move(viewport()->mapToGlobal(position) - QPoint(16, 16));
    marker->show();
    FPanningWindow = marker;
    AdjustPanningCursor(position.x(), position.y());
    setFocus(Qt::OtherFocusReason);
    // With the mouse grabbed, the moves, the release and the ending click arrive also when the
    // pointer is outside the viewport.
    viewport()->grabMouse();
    // The interval sets the panning speed, since DoTimerScroll moves a number of pixels per tick:
    // 32 pixels every 20 ms is about 1600 pixels a second.
    FScrollTimer.start(20, this);
}

void TBaseDataTree::AdjustPanningCursor(int x, int y)
{
    const QCursor cursor = TreeCursor(PanningCursorName(x - FLastClickPos.x(), y - FLastClickPos.y(),
                                                        viewport()->width() < FRangeX, viewport()->height() < FRangeY));
    // Set only when it changes: the pointer moves often, the cursor seldom.
    if (viewport()->cursor().pixmap().cacheKey() != cursor.pixmap().cacheKey() || viewport()->cursor().shape() != cursor.shape())
        viewport()->setCursor(cursor);
}

void TBaseDataTree::StopWheelPanning()
{
    // Lets callers stop panning without asking first. It also protects the mouse grab and the
    // viewport's cursor, which are not to be reset when no panning had set them.
    if (!FStates.containsAny({tsWheelPanning, tsWheelScrolling}))
        return;
    FScrollTimer.stop();
    viewport()->releaseMouse();
    DoStateChange({}, {tsWheelPanning, tsWheelScrolling});
    if (FPanningWindow)
        FPanningWindow->deleteLater();
    // The pointer is cleared at once although the window itself goes later, when control is back
    // in the event loop. A new panning can then set its own marker.
    FPanningWindow = nullptr;
    viewport()->unsetCursor();
}

// ---- popup menus ---------------------------------------------------------------

QMenu* TBaseDataTree::DoGetPopupMenu(PDataNode node, TColumnIndex column, QPoint p)
{
    const TDeferredFreeScope scope(this);
    if (!OnGetPopupMenu)
        return nullptr;
    QMenu* menu = nullptr;
    // Free space is asked about once, without a column. There is no parent to go on to, so
    // askParent has no effect.
    if (!node) {
        bool askParent = true;
        OnGetPopupMenu(this, nullptr, NoColumn, p, askParent, menu);
        return menu;
    }
    // The question climbs from the node to its ancestors until a menu is returned or the handler
    // clears askParent. For a node C under B under A the order is C, B, A. The invisible root is
    // not passed on.
    for (PDataNode run = node; run && run != FRoot && !menu; run = run->Parent) {
        bool askParent = true;
        OnGetPopupMenu(this, run, column, p, askParent, menu);
        if (!askParent)
            break;
    }
    return menu;
}

bool TBaseDataTree::HasPopupMenu(PDataNode node, TColumnIndex column, QPoint p)
{
    // A node that belongs to another tree is answered by that tree, with its own handler and menu
    // policy.
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->HasPopupMenu(node, column, p);
    // The handler is really called to find out whether there is a menu. It can therefore run
    // several times for one right click: on the press, on the release, and when the menu is shown.
    return contextMenuPolicy() == Qt::ActionsContextMenu || DoGetPopupMenu(node, column, p) != nullptr;
}

void TBaseDataTree::DoPopupMenu(PDataNode node, TColumnIndex column, QPoint p)
{
    const TDeferredFreeScope scope(this);
    QMenu* menu = DoGetPopupMenu(node, column, p);
    if (!menu)
        return;
    // contextMenuEvent checks this mark and does not open a second menu. The next press or release
    // of the right button removes it.
    DoStateChange({tsPopupMenuShown});
    // An edit scheduled by a click must not open an editor while the menu is up.
    FEditTimer.stop();
    // popup returns at once, so the menu has to outlive this call.
    menu->popup(viewport()->mapToGlobal(p));
}

void TBaseDataTree::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu takes the release: no drag may start later from a pointer moving with no button held.
    DoStateChange({}, {tsClearPending, tsEditPending, tsOLEDragPending, tsInProcessDragPending});
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The menu key: at the middle of the focused node's text.
        if (FFocusedNode) {
            QRect r = GetDisplayRect(FFocusedNode, FFocusedColumn, true);
            // A long label may reach far beyond the viewport, and its middle would lie out of
            // sight. For a label of 1000 pixels starting at the left edge of a viewport of 300,
            // the menu opens at about 150 instead of 500.
            r.setWidth(std::min(r.width(), viewport()->width()));
            DoPopupMenu(FFocusedNode, FFocusedColumn, r.center());
        } else {
            DoPopupMenu(nullptr, FFocusedColumn, QPoint(-1, -1));
        }
        event->accept();
        return;
    }
    const QPoint p = viewport()->mapFromGlobal(event->globalPos());
    THitInfo hit;
    GetHitTestInfoAt(p.x(), p.y(), true, hit);
    if (!FStates.contains(tsPopupMenuShown))
        DoPopupMenu(hit.HitNode, hit.HitColumn, p);
    event->accept();
}

// ---- wheel and focus -------------------------------------------------------

void TBaseDataTree::wheelEvent(QWheelEvent* event)
{
    StopWheelPanning();
    const QPoint delta = event->angleDelta();
    // The vertical wheel has priority. The horizontal amount is used when there is no vertical
    // one, and an event with neither is left alone without being accepted.
    const int steps = (delta.y() != 0 ? delta.y() : delta.x());
    if (steps == 0)
        return;
    // Qt reports 120 units for one notch of an ordinary wheel. Finer devices send less, so the
    // factor may be a fraction: 60 units with 3 lines of 18 pixels move the tree by 27 pixels.
    const double factor = steps / 120.0;
    const int lines = QApplication::wheelScrollLines();
    // Shift makes the wheel scroll sideways, and so does content that fits the height, where the
    // wheel would otherwise have no effect.
    const bool horizontal = (event->modifiers() & Qt::ShiftModifier) || viewport()->height() >= FRangeY || delta.y() == 0;
    if (horizontal) {
        const TDataTreeColumns& columns = FHeader->Columns();
        // Ctrl scrolls by a page. Sideways this is the width without the fixed columns, since
        // these stay in place and the rest is all that moves.
        const int amount = (event->modifiers() & Qt::ControlModifier) ? viewport()->width() - columns.FixedColumnsWidth()
                                                                       : lines * columns.HorizontalScrollStep();
        const int step = int(factor * amount);
        DoSetOffsetXY(FOffsetX + (layoutDirection() == Qt::RightToLeft ? -step : step), FOffsetY);
    } else {
        const int amount = (event->modifiers() & Qt::ControlModifier) ? viewport()->height() : lines * FDefaultNodeHeight;
        DoSetOffsetXY(FOffsetX, FOffsetY + int(factor * amount));
    }
    event->accept();
}

void TBaseDataTree::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Entering the tree: a tree that always shows a selection gets one.
    EnsureNodeSelected();
    if (FSelectionCount > 0 || !FOptions->PaintOptions().contains(toGhostedIfUnfocused))
        viewport()->update();
    else
        // Nothing selected looks alike with and without the focus, but the
        // focused row's mark shows that the keys now act on the tree.
        InvalidateNode(FFocusedNode);
}

void TBaseDataTree::enterEvent(QEnterEvent* event)
{
    const TQtDeliveryScope qtDelivery(this);
    DoMouseEnter();
    QAbstractScrollArea::enterEvent(event);
}

void TBaseDataTree::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Stops the timers; the states that belong to them are removed further down, as this method
    // requires.
    StopPendingInput();
    // The mouse goes with the focus: a band it drew ends here.
    EndRubberBand();
    // The auto-expand and header timers belong to input that ends with the focus too.
    if (FDragManager)
        FDragManager->StopExpandTimer();
    FHeader->StopHeaderTimer();
    // The button marks go as well: with the focus elsewhere the release may never reach the tree,
    // and a mark left behind would let a later step take the button for pressed.
    DoStateChange({}, {tsEditPending, tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching,
                       tsLeftButtonDown, tsMiddleButtonDown, tsOLEDragPending, tsRightButtonDown, tsScrolling,
                       tsScrollPending, tsInProcessDragPending});
    if (FSelectionCount > 0 || !FOptions->PaintOptions().contains(toGhostedIfUnfocused))
        viewport()->update();
    else
        InvalidateNode(FFocusedNode);
}

// ---- keyboard --------------------------------------------------------------

TColumnIndex TBaseDataTree::SpanningColumn(PDataNode node, TColumnIndex column)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SpanningColumn(node, column);
    // An empty cell shows the text of the nearest filled cell before it.
    if (!node || column < 0 || !FHeader->UseColumns() || !FOptions->AutoOptions().contains(toAutoSpanColumns))
        return column;
    const TDataTreeColumns& columns = FHeader->Columns();
    // Walks back over empty cells. With text in column 0 and nothing in 1 and 2, asking for 2
    // gives 0. The walk ends at the first visible column, filled or not, and before a column that
    // is not left to right.
    while (DoGetCellIsEmpty(node, column)) {
        const TColumnIndex previous = columns.PreviousVisibleColumn(column);
        if (previous < 0 || columns[previous].BiDiMode() != cbdLeftToRight)
            break;
        column = previous;
    }
    return column;
}

// Moves within the focused row and does not wrap. Columns that are covered or refused are passed
// over, and if none is left the focus stays where it is.
void TBaseDataTree::MoveFocusedColumn(bool forward)
{
    TDataTreeColumns& columns = FHeader->Columns();
    TColumnIndex column = forward ? columns.NextVisibleColumn(FFocusedColumn) : columns.PreviousVisibleColumn(FFocusedColumn);
    // A cell covered by its neighbour's text cannot take the focus.
    while (column >= 0
           && (SpanningColumn(FFocusedNode, column) != column
               || !DoFocusChanging(FFocusedNode, FFocusedNode, FFocusedColumn, column)))
        column = forward ? columns.NextVisibleColumn(column) : columns.PreviousVisibleColumn(column);
    if (column >= 0)
        SetFocusedColumn(column);
}

void TBaseDataTree::TabToCell(bool forward)
{
    // The next cell the focus may go to, row by row; the selection follows a new row.
    TDataTreeColumns& columns = FHeader->Columns();
    PDataNode node = FFocusedNode;
    TColumnIndex column = FFocusedColumn;
    while (node) {
        column = forward ? columns.NextVisibleColumn(column) : columns.PreviousVisibleColumn(column);
        if (column < 0) {
            // At the end of a row the search goes on in the next visible row, or in the previous
            // one when moving backward. Past the last cell it ends without a change, so Tab does
            // not wrap around.
            node = forward ? GetNextVisible(node, true) : GetPreviousVisible(node, true);
            if (!node)
                return;
            column = forward ? columns.FirstVisibleColumn() : columns.LastVisibleColumn();
            // Without any visible column the loop would run through all rows for nothing.
            if (column < 0)
                return;
        }
        if (SpanningColumn(node, column) == column && DoFocusChanging(FFocusedNode, node, FFocusedColumn, column))
            break;
    }
    if (node)
        SetFocusedNodeAndColumn(node, column);
}

namespace {

// These keys go to HandleNavigationKey as long as the tree has nodes. Backspace is among them, so
// its search function is handled there too; the later test in keyPressEvent serves a tree without
// nodes.
bool isNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

} // namespace

// The keys mostly move the focus alone; the selection is brought into line after the switch. What
// the first lines record, above all lastFocused, the anchor and clearNeeded, describes the state
// before the key and is needed there. A return inside the switch skips that part.
void TBaseDataTree::HandleNavigationKey(int key, Qt::KeyboardModifiers modifiers)
{
    const TDTSelectionOptions sel = FOptions->SelectionOptions();
    const bool multi = sel.contains(toMultiSelect);
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool gridExtensions = FOptions->MiscOptions().contains(toGridExtensions);
    // Shift extends the selection only with multi-select and while no editor is open or about to
    // open.
    const bool handleMultiSelect = shift && multi && !FStates.containsAny({tsEditing, tsEditPending});
    const bool rangeKey = handleMultiSelect
        && (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Home);
    // Whether this key selects the rows between the last focused node and the new one.
    bool rangeSelect = rangeKey;
    const bool repaintAll = rangeKey || FSelectionCount > 1;
    // With multi-select and without grid extensions, a key with Ctrl leaves the selection alone,
    // so the tree can be scrolled without losing it. Backspace and Tab move on to another node and
    // clear in any case.
    const bool clearNeeded = modifiers == Qt::NoModifier || (gridExtensions && !shift) || !multi
        || key == Qt::Key_Backspace || key == Qt::Key_Tab || key == Qt::Key_Backtab;
    PDataNode focused = FFocusedNode;
    PDataNode lastFocused = focused;
    // With a modifier but no focused node, a range has to begin somewhere: the first visible row
    // stands in for the last focus.
    if (!lastFocused && modifiers != Qt::NoModifier)
        lastFocused = GetFirstVisible(nullptr, true);
    // Without an anchor the first selected node becomes one, or else the first node of the tree.
    if (!FRangeAnchor) {
        PDataNode first = GetFirstSelected();
        FRangeAnchor = first ? first : GetFirst();
    }
    // A range grows from where it started, also when nothing is selected
    // yet: moving the focus must not move the anchor along.
    const bool heldAnchor = FRangeAnchorHeld;
    FRangeAnchorHeld = handleMultiSelect;
    const TTreeEventWatch watch(TreeEventWatchHead(this));
    // Restores the old value on every way out, including the early return in the Home and End
    // branch. The watch prevents access to a tree that a handler has destroyed.
    const auto releaseAnchor = qScopeGuard([&] {
        if (!watch.Gone())
            FRangeAnchorHeld = heldAnchor;
    });

    TDataTreeColumns& columns = FHeader->Columns();
    // Right to left, the same key has to move the content the other way; the factor turns the sign
    // of the horizontal steps.
    const int direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    // Left and Right move between the cells of the focused row.
    const bool cellFocus = sel.contains(toExtendedFocus) && gridExtensions && columns.Count() > 0;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (ctrl) {
            DoSetOffsetXY(FOffsetX, FOffsetY + (key == Qt::Key_Up ? FDefaultNodeHeight : -FDefaultNodeHeight));
            break;
        }
        // Without a focused node Up begins at the last visible row and Down at the first.
        PDataNode target;
        if (key == Qt::Key_Up)
            target = focused ? GetPreviousVisible(focused, true) : GetLastVisible(nullptr, true);
        else
            target = focused ? GetNextVisible(focused, true) : GetFirstVisible(nullptr, true);
        if (!target) {
            if (focused)
                InvalidateNode(focused);
            break;
        }
        // Toward the anchor the range shrinks by the node left, away from it it grows.
        if (handleMultiSelect)
            rangeSelect = true;
        else
            ClearSelection(false);
        // With columns in use the focus needs a valid one, otherwise no cell would show it. The
        // main column is the default.
        if (FHeader->UseColumns() && !columns.IsValidColumn(FFocusedColumn))
            FFocusedColumn = FHeader->MainColumn();
        SetFocusedNode(target);
        break;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        const bool home = (key == Qt::Key_Home) != (layoutDirection() == Qt::RightToLeft);
        PDataNode target = home ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        if (!target)
            break;
        // With columns the first (last) column the focus may go to; none of them: nothing happens.
        TColumnIndex column = NoColumn;
        if (columns.Count() > 0) {
            column = home ? columns.FirstVisibleColumn() : columns.LastVisibleColumn();
            // Columns to which the focus may not go are skipped inward from the end of the row.
            while (column >= 0 && !DoFocusChanging(FFocusedNode, target, FFocusedColumn, column))
                column = home ? columns.NextVisibleColumn(column) : columns.PreviousVisibleColumn(column);
            if (column < 0)
                return;
        }
        if (modifiers == Qt::ControlModifier && !gridExtensions) {
            ScrollIntoView(target, sel.contains(toCenterScrollIntoView),
                           !FOptions->AutoOptions().contains(toDisableAutoscrollOnFocus));
            const bool toStart = (key == Qt::Key_Home) && layoutDirection() != Qt::RightToLeft;
            DoSetOffsetXY(toStart ? 0 : -FRangeX, FOffsetY);
            break;
        }
        // End lands on the cell whose text is shown there, not on an empty one it covers.
        if (key == Qt::Key_End)
            column = SpanningColumn(target, column);
        // With grid extensions Home and End move within the row, and Ctrl adds the step to the
        // first or last row. Without them, or with full-row selection, the row changes at once.
        if (gridExtensions && !sel.contains(toFullRowSelect))
            SetFocusedColumn(column);
        if (!gridExtensions || sel.contains(toFullRowSelect) || ctrl)
            SetFocusedNode(target);
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // Offsets grow toward the start of the content, so Page Up adds and Page Down subtracts.
        const int sign = key == Qt::Key_PageUp ? 1 : -1;
        if (modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
            DoSetOffsetXY(FOffsetX + sign * viewport()->width(), FOffsetY);
            break;
        }
        if (modifiers == (Qt::ShiftModifier | Qt::AltModifier)) {
            // The focused column one page to the left or right, fixed columns staying in view.
            TColumnIndex column = columns.IsValidColumn(FFocusedColumn) ? FFocusedColumn : columns.FirstVisibleColumn();
            // The fixed columns count from the beginning, since they cover part of the page. With
            // a viewport of 300, fixed columns of 100 and others of 80, the sum goes 180, 260,
            // 340: the third does not fit, so the focus moves by two columns.
            int width = columns.FixedColumnsWidth();
            for (TColumnIndex run = column; run >= 0;) {
                const TColumnIndex next = sign > 0 ? columns.PreviousVisibleColumn(run) : columns.NextVisibleColumn(run);
                if (next < 0 || columns[next].Options().contains(coFixed))
                    break;
                width += columns[next].Width();
                if (width >= viewport()->width())
                    break;
                column = run = next;
            }
            if (column >= 0)
                SetFocusedColumn(column);
            break;
        }
        if (ctrl) {
            DoSetOffsetXY(FOffsetX, FOffsetY + sign * viewport()->height());
            break;
        }
        PDataNode target = focused;
        if (!target) {
            target = key == Qt::Key_PageUp ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        } else {
            // Adds up the heights of the rows passed, so rows of different height are allowed.
            // With a height of 100 and rows of 20 the focus moves four rows: after 80 pixels the
            // next row would reach 100 and the loop ends. One row of the old page thus stays in
            // view.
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
            SetFocusedNode(target);
        break;
    }
    case Qt::Key_Left: {
        if (!ctrl && cellFocus && focused) {
            MoveFocusedColumn(layoutDirection() == Qt::RightToLeft);
            break;
        }
        // Ctrl scrolls, also without a focused node; so does a top-level
        // node unless it is an open branch that the plain key closes.
        if (ctrl
            || (focused && focused->Parent == FRoot
                && !(modifiers == Qt::NoModifier && focused->States.contains(vsExpanded) && focused->ChildCount > 0))) {
            DoSetOffsetXY(FOffsetX + direction * columns.HorizontalScrollStep(), FOffsetY);
            break;
        }
        if (!focused) {
            SetFocusedNode(GetFirstVisible(nullptr, true));
            break;
        }
        // The plain key closes an open branch first; a second press then goes to the parent.
        if (modifiers == Qt::NoModifier && focused->States.contains(vsExpanded) && focused->ChildCount > 0) {
            ToggleNode(focused);
            break;
        }
        if (focused->Parent == FRoot)
            break;
        if (handleMultiSelect) {
            // From a later child the rows up to the parent join or leave the
            // range; from the first child only that child may leave it.
            if (!IsFirstVisibleChild(focused->Parent, focused))
                rangeSelect = true;
            else if (FRangeAnchor && CompareNodePositions(focused->Parent, FRangeAnchor, true) > 0 && !FSelectionLocked)
                InternalRemoveFromSelection(focused);
        }
        SetFocusedNode(focused->Parent);
        break;
    }
    case Qt::Key_Right: {
        if (!ctrl && cellFocus && focused) {
            MoveFocusedColumn(layoutDirection() != Qt::RightToLeft);
            break;
        }
        if (!focused && !ctrl) {
            SetFocusedNode(GetFirstVisible(nullptr, true));
            break;
        }
        // The first press opens the branch and stops there, the next one enters it. If the node
        // did not open, the key goes on to the scrolling below. The test for Ctrl comes first
        // because focused may be null when Ctrl is held.
        if (!ctrl && modifiers == Qt::NoModifier && !focused->States.contains(vsExpanded)
            && focused->States.contains(vsHasChildren)) {
            ToggleNode(focused);
            // An expanding handler may have deleted the node (a folder that vanished).
            if (IsDeleted(focused) || focused->States.contains(vsExpanded))
                break;
        }
        // With Ctrl child is null without focused being read, and the key scrolls. The same
        // happens for a node that is closed or has no visible child.
        PDataNode child = (!ctrl && focused->States.contains(vsExpanded)) ? GetFirstVisibleChild(focused) : nullptr;
        if (!child) {
            DoSetOffsetXY(FOffsetX - direction * columns.HorizontalScrollStep(), FOffsetY);
            break;
        }
        // Into the range toward its anchor: the row left leaves it.
        if (handleMultiSelect && FRangeAnchor && CompareNodePositions(child, FRangeAnchor, true) < 0 && !FSelectionLocked)
            InternalRemoveFromSelection(focused);
        SetFocusedNode(child);
        break;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Backtab always goes back, and so does Tab when it arrives with Shift.
        if (focused && sel.contains(toExtendedFocus) && columns.Count() > 0)
            TabToCell(key == Qt::Key_Tab && !shift);
        break;
    case Qt::Key_Backspace:
        if (FStates.contains(tsIncrementalSearching))
            DoIncrementalSearchKey(QString(), true);
        else if (focused && focused->Parent != FRoot)
            SetFocusedNode(focused->Parent);
        break;
    default:
        break;
    }

    // After the key: the selection follows the focus.
    bool cleared = false;
    // Nothing is cleared when the focus did not move and one node is selected, so pressing Up on
    // the first row causes no change of the selection.
    if (clearNeeded && !(FFocusedNode == lastFocused && FSelectionCount == 1)) {
        ClearSelection(FFocusedNode == nullptr);
        cleared = true;
    }
    if (modifiers == Qt::NoModifier) {
        // A key without modifiers starts a new range: the next one with Shift extends from here.
        FRangeAnchor = FFocusedNode;
        FLastSelectionLevel = GetNodeLevelForSelectConstraint(FFocusedNode);
    }
    // The row left behind may have gone with a focus handler.
    if (FFocusedNode && rangeSelect && lastFocused && !IsDeleted(lastFocused))
        ToggleSelection(lastFocused, FFocusedNode);
    // The node that has the focus now is added last, after the range was toggled, so it ends up
    // selected. After a clearing it is added even if the focus did not move, because the clearing
    // took it out as well.
    if (FFocusedNode && (FFocusedNode != focused || cleared))
        AddToSelection(FFocusedNode);
    if (repaintAll)
        viewport()->update();
}

void TBaseDataTree::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    // Other modifier bits, such as the one for the keypad, are dropped. The comparisons with
    // NoModifier further on would fail for keypad keys otherwise.
    Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // A handler behind DoKeyAction can take the key for itself; nothing of the tree's own handling
    // follows then, not even the end of the hint.
    if (!DoKeyAction(key, modifiers))
        return;
    if (!TDataTreeHintWindow::KeepsHint(key))
        CancelHint();
    if (FStates.contains(tsEditPending)) {
        FEditTimer.stop();
        DoStateChange({}, {tsEditPending});
    }
    const bool navigation = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    // Moving to another row closes the editor first. If it refuses, the focus stays with it.
    if (navigation && FStates.contains(tsEditing) && !EndEditNode())
        return;
    if (isNavigationKey(key) && FRoot->FirstChild) {
        HandleNavigationKey(key, modifiers);
        return;
    }
    PDataNode focused = FFocusedNode;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool searching = FStates.contains(tsIncrementalSearching);
    switch (key) {
    case Qt::Key_Space:
        // Space acts on the check box if the node has one. In other cases it is a character like
        // any other and feeds the search.
        if (FOptions->MiscOptions().contains(toCheckSupport) && focused && focused->CheckType != ctNone) {
            HandleCheckClick(focused);
            return;
        }
        break;
    case Qt::Key_Escape:
        // A band is ended before an edit is considered, so one press of Escape undoes one thing.
        if (FStates.containsAny({tsDrawSelPending, tsDrawSelecting})) {
            EndRubberBand();
            return;
        }
        if (FStates.containsAny({tsEditing, tsEditPending})) {
            CancelEditNode();
            return;
        }
        // Nothing here to end: the window around the tree (a dialog's
        // Cancel) has the key, as it has Return.
        event->ignore();
        return;
    case Qt::Key_F1:
        if (OnGetHelpContext) {
            // The context is looked for from the focused node up through its ancestors, and then
            // in the property of the tree and the widgets around it. The first value other than 0
            // ends the search, and 0 everywhere sends no request.
            int context = 0;
            for (PDataNode run = focused; run && run != FRoot && context == 0; run = run->Parent)
                OnGetHelpContext(this, run, FFocusedColumn >= 0 ? FFocusedColumn : 0, context);
            for (QWidget* w = this; w && context == 0; w = w->parentWidget())
                context = w->property("helpContext").toInt();
            if (context != 0)
                Q_EMIT HelpRequested(context);
        }
        return;
    case Qt::Key_F2:
        if (modifiers == Qt::NoModifier && focused && CanEdit(focused, FFocusedColumn)) {
            FEditColumn = FFocusedColumn;
            DoEdit();
        }
        return;
    case Qt::Key_Plus:
    case Qt::Key_Asterisk:
    case Qt::Key_Minus:
    case Qt::Key_Slash:
        // "*" and "/" typed on the main keyboard act as their keypad keys.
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
            // Shift and the option are compared for being different. Normally Ctrl+Shift with plus
            // expands everything and Ctrl alone fits the columns; with the option set the two are
            // exchanged.
            const bool reverse = FOptions->MiscOptions().contains(toReverseFullExpandHotKey);
            // With the reversed hot key "+" swaps its two actions as "-" does.
            if (ctrl && bool(modifiers & Qt::ShiftModifier) != reverse)
                FullExpand();
            else if (ctrl)
                FHeader->AutoFitColumns(true, smaUseColumnOption);
            else if (modifiers == Qt::NoModifier && focused && !focused->States.contains(vsExpanded))
                ToggleNode(focused);
        } else {
            const bool reverse = FOptions->MiscOptions().contains(toReverseFullExpandHotKey);
            if (ctrl && bool(modifiers & Qt::ShiftModifier) != reverse)
                FullCollapse();
            else if (ctrl)
                FHeader->RestoreColumnWidths();
            else if (focused && focused->States.contains(vsExpanded))
                ToggleNode(focused);
        }
        return;
    case Qt::Key_A:
        // Ctrl together with Alt is excluded because some keyboards report AltGr that way. Such a
        // key can produce a character, which then goes to the search.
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
    // True for Ctrl or Alt alone, which mark a shortcut and not text. Both together may be AltGr
    // and are let through like a key without either.
    const bool oneOfCtrlAlt = bool(modifiers & Qt::ControlModifier) != bool(modifiers & Qt::AltModifier);
    if (key == Qt::Key_Backspace && searching) {
        DoIncrementalSearchKey(QString(), true);
        return;
    }
    // Codes below 32 are control characters, such as the one Return produces; they go to the base
    // class instead of the search.
    if (!oneOfCtrlAlt && !text.isEmpty() && text.at(0).unicode() >= 32) {
        DoIncrementalSearchKey(text, false);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TBaseDataTree::keyReleaseEvent(QKeyEvent* event)
{
    QAbstractScrollArea::keyReleaseEvent(event);
    // Tabbing into the tree leaves a node focused.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        EnsureNodeFocused();
}

// ---- incremental search ------------------------------------------------

int TBaseDataTree::DoIncrementalSearch(PDataNode node, const QString& text)
{
    const TDeferredFreeScope scope(this);
    // 0 means that the node matches. Without a handler each node asked about therefore counts as a
    // hit.
    int result = 0;
    if (OnIncrementalSearch)
        OnIncrementalSearch(this, node, text, result);
    return result;
}

namespace {

// Backwards over initialised nodes only, as GetNextInitialized goes forwards:
// a search over initialised nodes must neither match nor initialise others.
PDataNode PreviousInitializedOf(const TBaseDataTree& tree, PDataNode node)
{
    // Steps at least once, so the node itself is not returned even if it is initialised. Null
    // means that there is none before it.
    PDataNode run = node;
    do
        run = tree.GetPreviousNoInit(run);
    while (run && !run->States.contains(vsInitialized));
    return run;
}

PDataNode LastInitializedOf(const TBaseDataTree& tree)
{
    // The last node may not be initialised yet, and then the nearest initialised one before it is
    // taken. An empty tree gives null.
    PDataNode last = tree.GetLastNoInit();
    return last && !last->States.contains(vsInitialized) ? PreviousInitializedOf(tree, last) : last;
}

} // namespace

// One step in the search direction through the nodes that the mode allows, starting again at the
// other end when the end is reached. If only one node qualifies, it is its own successor, so the
// caller has to notice the end of the cycle itself.
PDataNode TBaseDataTree::SearchStep(PDataNode node, bool forward)
{
    const bool visibleOnly = FIncrementalSearch == isVisibleOnly;
    const bool initializedOnly = FIncrementalSearch == isInitializedOnly;
    PDataNode next;
    if (visibleOnly)
        next = forward ? GetNextVisible(node, true) : GetPreviousVisible(node, true);
    else if (initializedOnly)
        next = forward ? GetNextInitialized(node) : PreviousInitializedOf(*this, node);
    else
        next = forward ? GetNext(node) : GetPrevious(node);
    if (!next) {
        // Wrap around to the other end.
        if (visibleOnly)
            next = forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        else if (initializedOnly)
            next = forward ? GetFirstInitialized() : LastInitializedOf(*this);
        else
            next = forward ? GetFirst() : GetLast();
    }
    return next;
}

void TBaseDataTree::DoIncrementalSearchKey(const QString& text, bool backspace)
{
    const TDeferredFreeScope scope(this);
    // The pause between two keys is measured anew: the timer stops here and starts again at each
    // end of the method, except when searching is switched off.
    FSearchTimer.stop();
    if (FIncrementalSearch == isNone)
        return;
    DoStateChange({tsIncrementalSearching});
    if (backspace && FSearchBuffer.isEmpty()) {
        FSearchTimer.start(FSearchTimeout, this);
        return;
    }
    PDataNode start = FIncrementalSearchStart == ssAlwaysStartOver ? nullptr
                    : (FIncrementalSearchStart == ssLastHit ? PDataNode(FLastSearchNode) : PDataNode(FFocusedNode));
    // A start node outside the searched nodes would not be met again by the walk. The search then
    // begins at the end of the tree that suits the direction.
    if (start && FIncrementalSearch == isInitializedOnly && !start->States.contains(vsInitialized))
        start = nullptr;
    if (start && FIncrementalSearch == isVisibleOnly && (!GetFullyVisible(start) || GetEffectivelyFiltered(start)))
        start = nullptr;
    const bool forward = FSearchDirection == sdForward && !backspace;
    // The same letter again steps on to the next node starting with it, unless
    // the current node starts with the letter twice. Only the very same
    // character repeats: "a" then "A" searches for "aA", whatever the
    // comparison of the search handler makes of case.
    bool repeat = !backspace && FSearchBuffer.size() == 1 && text.size() == 1 && FSearchBuffer == text;
    // With "a" in the buffer and "a" typed again, the current node is tested for "aa". If it
    // matches, the search goes on for "aa"; otherwise the text stays "a" and the next node that
    // matches it is looked for.
    if (repeat && start && DoIncrementalSearch(start, FSearchBuffer + text) == 0)
        repeat = false;
    // Backspace drops the last character and, as forward is false for it, searches backwards: from
    // "ab" it goes back to a node that matches "a".
    const QString searchText = repeat ? FSearchBuffer : backspace ? FSearchBuffer.left(FSearchBuffer.size() - 1)
                                                                  : FSearchBuffer + text;
    // A new search, a repeated letter and Backspace look beyond the current node.
    PDataNode run = start;
    // A longer text is tested on the current node first, so after "a" has found a node, "ab" may
    // stay on it. The other cases take a step before the first test; without it the node just
    // found would be found again.
    if (!run)
        run = FIncrementalSearch == isVisibleOnly ? (forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true))
            : FIncrementalSearch == isInitializedOnly ? (forward ? GetFirstInitialized() : LastInitializedOf(*this))
                                                      : (forward ? GetFirst() : GetLast());
    else if (FSearchBuffer.isEmpty() || repeat || backspace)
        run = SearchStep(run, forward);
    // One full cycle at most: also when there is no start node to come back
    // to, and when a search handler deleted the nodes the cycle would end on
    // (then no more steps than the tree has nodes).
    const PDataNode first = run;
    PDataNode found = nullptr;
    for (uint64_t steps = 0; run; ++steps) {
        if (DoIncrementalSearch(run, searchText) == 0) {
            found = run;
            break;
        }
        run = SearchStep(run, forward);
        if (run == first || run == start || steps >= FRoot->TotalCount)
            break;
    }
    // The handler that reported the match may also have deleted the node.
    if (found && IsDeleted(found))
        found = nullptr;
    if (found) {
        // Only a hit changes the buffer. If "ab" has found a node and "x" finds none, the buffer
        // remains "ab" and the next letter is tried after that.
        FSearchBuffer = searchText;
        FLastSearchNode = found;
        FocusAndSelect(found);
    } else {
        QApplication::beep();
    }
    FSearchTimer.start(FSearchTimeout, this);
}

void TBaseDataTree::SetIncrementalSearch(TDTIncrementalSearch value)
{
    FIncrementalSearch = value;
    if (value == isNone) {
        FSearchTimer.stop();
        FSearchBuffer.clear();
        FLastSearchNode = nullptr;
        // The stopped timer would have ended the search: left behind, the
        // state keeps Backspace and the keypad keys for a search that no
        // longer comes.
        DoStateChange({}, {tsIncrementalSearching, tsIncrementalSearchPending});
    }
}

// Returns true if the event came from one of the three input timers, and false leaves it to the
// caller.
bool TBaseDataTree::InputTimerEvent(QTimerEvent* event)
{
    if (event->timerId() == FSearchTimer.timerId()) {
        // The pause after the last key was too long: the next letter begins a new search text.
        FSearchTimer.stop();
        FSearchBuffer.clear();
        FLastSearchNode = nullptr;
        DoStateChange({}, {tsIncrementalSearching, tsIncrementalSearchPending});
        return true;
    }
    if (event->timerId() == FEditTimer.timerId()) {
        DoEdit();
        return true;
    }
    if (event->timerId() == FScrollTimer.timerId()) {
        // The first event comes after the longer delay. The same timer is then started with the
        // shorter interval for steady scrolling, and the first step is made at once.
        if (FStates.contains(tsScrollPending)) {
            CancelHint();
            FScrollTimer.start(FAutoScrollInterval, this);
            DoStateChange({tsScrolling}, {tsScrollPending});
        }
        DoTimerScroll();
        return true;
    }
    return false;
}

bool TBaseDataTree::focusNextPrevChild(bool next)
{
    // An editor inside the tree takes Tab itself; WantTabs keeps Tab for moving between cells.
    if (FStates.contains(tsEditing) || FWantTabs)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}
