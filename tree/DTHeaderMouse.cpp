// Header mouse handling: hot tracking, pressing and clicking columns,
// splitter and height tracking, column dragging behind the drag image with
// its drop marks, double-click actions and the header popup menus.
#include "tree/DTHeader.h"

#include "tree/DTDragImage.h"
#include "tree/DTHeaderPopupMenu.h"
#include "tree/DataTrees.h"

#include <QApplication>
#include "tree/DataTreesCursors.h"

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>
#include <utility>

namespace {

// Used by the click path, which gets a point and a button but no event to read modifiers from. The
// mask keeps Shift, Ctrl and Alt, the same three the event handlers below keep, so a handler can
// compare the set without meeting keypad or Meta bits.
Qt::KeyboardModifiers CurrentShiftState()
{
    return QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

// The pending and active states of the three mouse operations. MouseRelease and CancelTracking
// subtract the whole set at once, while the loading, resizing and fixed-area states stay as they
// are. A new mouse operation needs its states added here, or it would outlive the button release.
constexpr THeaderStates kTrackingStates{hstDragging, hstDragPending, hstColumnTracking, hstColumnTrackPending,
                                        hstHeightTracking, hstHeightTrackPending};

} // namespace

// ---- hit zones ---------------------------------------------------------

bool TDTHeader::FindSplitterColumn(QPoint p)
{
    if (FColumns->Count() == 0)
        return false;
    // A miss must not leave the column of an earlier search behind, since MouseRelease treats a
    // set SizingIndex as a column to repaint and finish.
    FColumns->SetSizingIndex(NoColumn);
    const int fixed = FColumns->FixedColumnsWidth();
    const int tolerance = FSplitterHitTolerance;
    // Splits the tolerance unevenly around the edge. With the default 8 and left-to-right columns,
    // an edge at 100 is hit from x 98 to 104: more than 100 - 3 and less than 100 + 5. Right to
    // left the wide side changes over, giving 96 to 102.
    const int t = int(std::nearbyint(tolerance * 0.6)); // 5 for the default 8
    const int offset = EffectiveOffsetX();
    // The handler asked about each splitter may remove columns: the walk
    // goes over a copy of the order, holds its column alive, and ends when
    // the columns changed under it (the next mouse move looks again).
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const int count = FColumns->Count();
    const std::vector<TColumnIndex> order = FColumns->PositionArray();
    // The handler runs first and the state is tested after it: a column it removed, or a changed
    // column count, turns its yes into a no. The hit tests stand before this call in both loops,
    // so the handler is asked just for splitters near the pointer.
    const auto canResize = [&](QPoint point, const TDataTreeColumn& column) {
        return CanResizeWithSplitter(point, column.Index()) && !column.Removed() && FColumns->Count() == count;
    };
    const auto changed = [&] { return FColumns->Count() != count; };
    if (FOwner->layoutDirection() == Qt::RightToLeft) {
        // A column ends at its left edge: its splitter lies there, the
        // tolerances mirrored, and the track point is its right edge.
        int x = RTLShift() - offset;
        for (TColumnIndex index : order) {
            const TDataTreeColumn& column = (*FColumns)[index];
            if (!column.Visible())
                continue;
            const bool isFixed = column.Options().contains(coFixed);
            // Fixed columns do not scroll, so the offset taken off the starting x is added back
            // for them. With an offset of 30, a running x of 50 means an edge at 80.
            const int edge = isFixed ? x + offset : x;
            if (p.x() > edge - t && p.x() < edge + (tolerance - t) && (isFixed || p.x() > fixed)
                && canResize(p, column)) {
                FColumns->SetSizingIndex(column.Index());
                FTrackPoint = QPoint(edge + column.Width(), p.y());
                return true;
            }
            if (changed())
                return false;
            x += column.Width();
        }
        return false;
    }
    // Walks from the last position back, x being the right edge of the column at hand. Where the
    // zones of narrow neighbours overlap, the column further right is therefore found first.
    int x = FColumns->GetTotalWidth() - offset;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const TDataTreeColumn& column = (*FColumns)[*it];
        if (!column.Visible())
            continue;
        const bool isFixed = column.Options().contains(coFixed);
        const int edge = isFixed ? x + offset : x;
        // A scrolling column's edge counts only to the right of the fixed area; further left it
        // has scrolled beneath the fixed columns, which cover it.
        if (p.x() > edge - (tolerance - t) && p.x() < edge + t && (isFixed || p.x() > fixed)
            && canResize(p, column)) {
            FColumns->SetSizingIndex(column.Index());
            // The left edge stays put while the right one is dragged. A column 80 wide ending at
            // 200 gives a track point of 120, and a pointer at 230 then makes it 110 wide.
            FTrackPoint = QPoint(edge - column.Width(), p.y());
            return true;
        }
        if (changed())
            return false;
        x -= column.Width();
    }
    return false;
}

bool TDTHeader::IsInHeader(QPoint p) const
{
    // With a height of 19 the header covers y -19 to -1, and y 0 already belongs to the tree. A
    // hidden header contains no point.
    return Visible() && p.y() >= -FHeight && p.y() < 0 && p.x() >= 0 && p.x() < ClientWidth();
}

bool TDTHeader::IsOnHeightSplitter(QPoint p) const
{
    // Reaches across the border: two pixel rows of the header (-2 and -1) and three of the tree (0
    // to 2). The x range is the client width, so the edge can be gripped where no column lies.
    return Visible() && p.y() >= -2 && p.y() <= 2 && p.x() >= 0 && p.x() < ClientWidth();
}

// ---- the header's own event dispatchers -------------------------------------

void TDTHeader::DoCanSplitterResize(QPoint p, bool& allowed)
{
    // The value passed in is the default and stays when no handler is set. A handler may turn it
    // either way.
    if (FOwner->OnCanSplitterResizeHeader)
        FOwner->OnCanSplitterResizeHeader(this, p, allowed);
}

void TDTHeader::DoBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift)
{
    if (FOwner->OnBeforeColumnWidthTracking)
        FOwner->OnBeforeColumnWidthTracking(this, column, shift);
}

// Both the answer and trackPoint matter to MouseMove: it stores the point back into FTrackPoint
// even after a refusal, so a handler can shift the anchor from which later widths are measured.
bool TDTHeader::DoColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackPoint, QPoint p)
{
    bool allowed = true;
    if (FOwner->OnColumnWidthTracking)
        FOwner->OnColumnWidthTracking(this, column, shift, trackPoint, p, allowed);
    return allowed;
}

void TDTHeader::DoAfterColumnWidthTracking(TColumnIndex column)
{
    if (FOwner->OnAfterColumnWidthTracking)
        FOwner->OnAfterColumnWidthTracking(this, column);
}

bool TDTHeader::DoColumnWidthDblClickResize(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p)
{
    bool allowed = true;
    if (FOwner->OnColumnWidthDblClickResize)
        FOwner->OnColumnWidthDblClickResize(this, column, shift, p, allowed);
    return allowed;
}

void TDTHeader::DoBeforeHeightTracking(Qt::KeyboardModifiers shift)
{
    if (FOwner->OnBeforeHeaderHeightTracking)
        FOwner->OnBeforeHeaderHeightTracking(this, shift);
}

// p may be changed by the handler. MouseMove adds its y to the height, so a handler limits or
// snaps the change by altering y, for instance to 0 to keep the height.
bool TDTHeader::DoHeightTracking(QPoint& p, Qt::KeyboardModifiers shift)
{
    bool allowed = true;
    if (FOwner->OnHeaderHeightTracking)
        FOwner->OnHeaderHeightTracking(this, p, shift, allowed);
    return allowed;
}

void TDTHeader::DoAfterHeightTracking()
{
    if (FOwner->OnAfterHeaderHeightTracking)
        FOwner->OnAfterHeaderHeightTracking(this);
}

bool TDTHeader::DoHeightDblClickResize(QPoint& p, Qt::KeyboardModifiers shift)
{
    bool allowed = true;
    if (FOwner->OnHeaderHeightDblClickResize)
        FOwner->OnHeaderHeightDblClickResize(this, p, shift, allowed);
    return allowed;
}

bool TDTHeader::CanSplitterResize(QPoint p)
{
    // The option is just the starting value: a handler can permit height sizing while
    // hoHeightResize is off, or forbid it while it is on.
    bool allowed = FOptions.contains(hoHeightResize);
    DoCanSplitterResize(p, allowed);
    return allowed;
}

bool TDTHeader::CanResizeWithSplitter(QPoint p, TColumnIndex index)
{
    // Validity is tested first because the index operator follows. The handler is asked for a
    // refused column too, and its answer replaces the default, so it can open the splitter of a
    // column without coResizable.
    bool allowed = FColumns->IsValidColumn(index) && (*FColumns)[index].Visible()
        && (*FColumns)[index].Options().contains(coResizable);
    if (FOwner->OnCanSplitterResizeColumn)
        FOwner->OnCanSplitterResizeColumn(this, p, index, allowed);
    return allowed;
}

bool TDTHeader::OnColumnSplitter(QPoint p)
{
    // The option comes first: with column sizing off, no splitter handler fires and SizingIndex
    // stays untouched. After a true answer callers take the column from SizingIndex.
    if (!FOptions.contains(hoColumnResize) || !FindSplitterColumn(p))
        return false;
    if (IsInHeader(p))
        return true;
    // Below the header only a fixed column's edge next to a scrolling one
    // counts, and only over the rows.
    const TColumnIndex sizing = FColumns->SizingIndex();
    const TColumnIndex next = FColumns->NextVisibleColumn(sizing);
    // Limits the zone to the rows or the tree's height, whichever ends first. With RangeY 300,
    // OffsetY -250 and a tree height of 200, y 0 to 49 count.
    return p.y() >= 0 && p.y() < std::min(FOwner->RangeY() + FOwner->OffsetY(), TreeHeight())
        && (*FColumns)[sizing].Options().contains(coFixed) && FColumns->IsValidColumn(next)
        && !(*FColumns)[next].Options().contains(coFixed);
}

bool TDTHeader::OnHeightSplitter(QPoint p)
{
    // The position is tested before the handler is asked, so OnCanSplitterResizeHeader does not
    // fire for points away from the edge.
    return IsOnHeightSplitter(p) && CanSplitterResize(p);
}

// ---- hover, press and click --------------------------------------------

bool TDTHeader::UpdateHoverColumn(QPoint p)
{
    // Column lookups use header coordinates, where y starts at 0 at the header's top. Adding the
    // height undoes ToClient.
    const TColumnIndex index = FColumns->ColumnAtPoint(p + QPoint(0, FHeight), true);
    const TColumnIndex old = FColumns->HotIndex();
    if (index == old)
        return false;
    FColumns->SetHotIndex(index);
    if (FColumns->IsValidColumn(old))
        InvalidateHeader(&(*FColumns)[old]);
    if (FColumns->IsValidColumn(index))
        InvalidateHeader(&(*FColumns)[index]);
    // True means the hot column changed, also when the pointer went from a column to none.
    // MouseMove then starts the header timer.
    return true;
}

// Marks the column under p as pressed if it is enabled and takes clicks. The index found is
// returned in either case, so a caller testing another option, as MousePress does for coDraggable,
// must not take a valid answer as proof that the column is pressed.
TColumnIndex TDTHeader::PressColumnAt(QPoint p)
{
    const QPoint headerPoint = p + QPoint(0, FHeight);
    const TColumnIndex index = FColumns->ColumnAtPoint(headerPoint, true);
    const TColumnIndex old = FColumns->PressedIndex();
    if (FColumns->IsValidColumn(index) && index != old) {
        const TDataTreeColumn& column = (*FColumns)[index];
        if (column.Options().contains(coAllowClick) && column.Options().contains(coEnabled)) {
            if (FColumns->IsValidColumn(old))
                InvalidateHeader(&(*FColumns)[old]);
            FColumns->SetPressedIndex(index);
            FPressedOnCheckBox = column.CheckBox() && column.ImageDrawn() && column.ImageBounds().contains(headerPoint);
            InvalidateHeader(&column);
        }
    }
    return index;
}

// Builds the hit record, steps a check box, then sorts or shows a menu, and reports the click
// last. With force false the column under p must be the pressed one: pressed on column 2 and
// released on 3 reports no column. Right, middle and double clicks pass force, as they need no
// earlier press. The result is true when the click sorted or brought up a menu.
bool TDTHeader::HandleHeaderClick(QPoint p, Qt::MouseButton button, bool force, bool dblClick)
{
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const QPoint headerPoint = p + QPoint(0, FHeight);
    const TColumnIndex index = FColumns->ColumnAtPoint(headerPoint, true);
    TDTHeaderHitInfo hit;
    hit.X = headerPoint.x();
    hit.Y = headerPoint.y();
    hit.Button = button;
    hit.Shift = CurrentShiftState();
    hit.Double = dblClick;
    const TColumnIndex previousClicked = FColumns->ClickedIndex();
    TDataTreeColumn* clicked = nullptr;
    // The handlers the click fires (the check state, the sort, the popup
    // menu) may remove the clicked column: the report then names none.
    const auto followClicked = [&] {
        if (!clicked)
            return;
        // When the column still exists its index is read again, because removing another column
        // can shift it.
        if (clicked->Removed()) {
            clicked = nullptr;
            hit.Column = NoColumn;
            hit.HitPosition = {hhpNowhere};
        } else {
            hit.Column = clicked->Index();
        }
    };
    if (FColumns->IsValidColumn(index) && (*FColumns)[index].Options().contains(coAllowClick)
        && (index == FColumns->PressedIndex() || force)) {
        TDataTreeColumn& column = (*FColumns)[index];
        clicked = &column;
        FColumns->SetClickedIndex(index);
        hit.Column = index;
        hit.HitPosition = {hhpOnColumn};
        if (column.ImageDrawn() && column.ImageBounds().contains(headerPoint)) {
            hit.HitPosition += hhpOnImage;
            if (column.CheckBox()) {
                hit.HitPosition += hhpOnCheckBox;
                // Just the left button steps the check state. The other buttons still report
                // hhpOnCheckBox, so a handler can tell where they hit.
                if (button == Qt::LeftButton)
                    column.SetCheckState(FOwner->DetermineNextCheckState(column.CheckType(), column.CheckState()));
            }
        }
        followClicked();
    } else {
        FColumns->SetClickedIndex(NoColumn);
        hit.Column = NoColumn;
        hit.HitPosition = {hhpNowhere};
    }
    // A double click ends here, before sorting and the popup menu. Its check box has already been
    // stepped above.
    if (dblClick) {
        FOwner->DoHeaderDblClick(hit);
        return false;
    }
    bool result = false;
    // The test of hit.Column also guards clicked: followClicked clears both together, so a column
    // of 0 or more means the pointer is set. A click on the check box must not sort as well.
    if (FOptions.contains(hoHeaderClickAutoSort) && button == Qt::LeftButton
        && !hit.HitPosition.contains(hhpOnCheckBox) && hit.Column >= 0) {
        // The same column needs its own branch, since ApplySortColumn changes nothing for the
        // column already sorted by. A first click on another column takes that column's default
        // direction.
        if (hit.Column == FSortColumn)
            SetSortDirection(FSortDirection == sdAscending ? sdDescending : sdAscending);
        else
            ApplySortColumn(hit.Column, clicked->DefaultSortDirection());
        result = true;
    }
    if (button == Qt::RightButton) {
        ShowColumnPopupMenu(p);
        result = result || FColumnPopupMenu || FPopupMenu;
    }
    // Needed a second time: sorting and the popup handlers ran since the last look at the column.
    followClicked();
    FOwner->DoHeaderClick(hit);
    // The clicked index is read anew, as the click handler may have changed the columns. The
    // column clicked before is repainted below if the mark moved on from it.
    if (FColumns->IsValidColumn(FColumns->ClickedIndex()))
        InvalidateHeader(&(*FColumns)[FColumns->ClickedIndex()]);
    if (previousClicked != FColumns->ClickedIndex() && FColumns->IsValidColumn(previousClicked))
        InvalidateHeader(&(*FColumns)[previousClicked]);
    return result;
}

void TDTHeader::ShowColumnPopupMenu(QPoint p)
{
    // The old popup may still be finishing an event, so deleteLater leaves its deletion to the
    // event loop. The pointer would stay set until then, and HandleHeaderClick reads it to tell
    // whether a menu came up, so it is cleared at once.
    if (FColumnPopupMenu) {
        FColumnPopupMenu->deleteLater();
        FColumnPopupMenu = nullptr;
    }
    // An open menu takes the mouse, so no move or release over the header would clear these marks.
    FColumns->SetHotIndex(NoColumn);
    FColumns->SetPressedIndex(NoColumn);
    FPressedOnCheckBox = false;
    const QPoint headerPoint = p + QPoint(0, FHeight);
    const QPoint screen = FWidget ? FWidget->mapToGlobal(headerPoint) : headerPoint;
    // The header's own menu is the starting value, and both handlers may replace or clear it.
    // Whatever remains wins; with none left, the generated column menu is the fallback if its
    // option is on.
    QMenu* menu = FPopupMenu;
    bool askParent = true;
    const TColumnIndex column = FColumns->ColumnAtPoint(headerPoint, true);
    if (FOwner->OnGetHeaderPopupMenu)
        FOwner->OnGetHeaderPopupMenu(FOwner, column, headerPoint, askParent, menu);
    // The tree's own popup-menu event is asked as well, for no node: a menu it
    // gives wins over the column menu.
    if (FOwner->OnGetPopupMenu)
        FOwner->OnGetPopupMenu(FOwner, nullptr, column, headerPoint, askParent, menu);
    if (menu) {
        // The menu takes the mouse: no auto-scroll or header timer may run on behind it.
        FOwner->FScrollTimer.stop();
        FHeaderTimer.stop();
        FOwner->DoStateChange({}, {tsScrolling, tsScrollPending});
        menu->popup(screen);
        return;
    }
    if (!FOptions.contains(hoAutoColumnPopupMenu))
        return;
    auto* popup = new TDTHeaderPopupMenu(FOwner);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The callback holds a bare this, so it must not fire after the header is destroyed. It routes
    // each item through the tree, which decides whether the item is shown, disabled or hidden.
    popup->OnAddHeaderPopupItem = [this](TBaseDataTree*, TColumnIndex column, TAddPopupItemType& cmd) {
        FOwner->DoHeaderAddPopupItem(column, cmd);
    };
    TDTHeaderPopupOptions options = popup->Options();
    // The fit entry is offered when double-click sizing is on and the tree has root nodes. The
    // popup's own options may already contain it, hence the explicit removal in the other case.
    if (FOptions.contains(hoDblClickResize) && FOwner->RootNodeCount() > 0)
        options += poResizeToFitItem;
    else
        options -= poResizeToFitItem;
    popup->SetOptions(options);
    FColumnPopupMenu = popup;
    popup->Popup(screen);
}

// ---- widget events -----------------------------------------------------

void TDTHeader::MousePress(QMouseEvent* event)
{
    // The handlers a mouse event fires may remove the columns it works on.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const QPoint p = ToClient(event->position().toPoint());
    const QPoint headerPoint = event->position().toPoint();
    const Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Other buttons are merely reported here. Their click is handled on release and needs no
    // pressed column.
    if (event->button() != Qt::LeftButton) {
        if (IsInHeader(p))
            FOwner->DoHeaderMouseDown(event->button(), shift, headerPoint.x(), headerPoint.y());
        return;
    }
    QToolTip::hideText();
    // The tree draws its own hint, and an edit or a scroll it has pending
    // would start after the user turned to the header.
    FOwner->CancelHint();
    FOwner->FEditTimer.stop();
    FOwner->FScrollTimer.stop();
    FOwner->DoStateChange({}, {tsScrollPending, tsScrolling, tsEditPending});
    // Kept in screen coordinates, since the drag distance and the drag image are measured on the
    // screen and not in the header.
    FDragStart = event->globalPosition().toPoint();
    FFreePress = false;
    if (OnHeightSplitter(p)) {
        FTrackStart = p;
        FColumns->SetHotIndex(NoColumn);
        DoBeforeHeightTracking(shift);
        FStates += hstHeightTrackPending;
        return;
    }
    if (OnColumnSplitter(p)) {
        FTrackStart = p;
        FColumns->SetHotIndex(NoColumn);
        // SizingIndex was set by the OnColumnSplitter call just made, so no other splitter search
        // may come between the two.
        DoBeforeColumnWidthTracking(FColumns->SizingIndex(), shift);
        FStates += hstColumnTrackPending;
        return;
    }
    if (IsInHeader(p)) {
        const TColumnIndex index = PressColumnAt(p);
        if (FOptions.contains(hoDrag) && FColumns->IsValidColumn(index)
            && (*FColumns)[index].Options().contains(coDraggable))
            FStates += hstDragPending;
        // A draggable column leaves this false, and its click then depends on PressedIndex alone.
        // That way a drag, which clears PressedIndex, ends without a click.
        FFreePress = !FStates.contains(hstDragPending);
        FOwner->DoHeaderMouseDown(Qt::LeftButton, shift, headerPoint.x(), headerPoint.y());
    }
}

// Promotes a pending sizing to active, then serves the one operation in progress and returns.
// Hover and cursor are looked at when none is running.
void TDTHeader::MouseMove(QMouseEvent* event)
{
    // The handlers a mouse event fires may remove the columns it works on.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const QPoint p = ToClient(event->position().toPoint());
    const QPoint headerPoint = event->position().toPoint();
    const Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // The header's own moves: over it, and not while it holds the mouse for
    // sizing or a column drag.
    if (!FStates.containsAny(kTrackingStates) && IsInHeader(p))
        FOwner->DoHeaderMouseMove(shift, headerPoint.x(), headerPoint.y());
    // There is no distance threshold for sizing, unlike for dragging. The same move falls through
    // to the tracking code below, so its distance is not lost. The header timer stops because it
    // would clear the marks during the operation.
    if (FStates.contains(hstColumnTrackPending)) {
        FStates -= hstColumnTrackPending;
        FStates += hstColumnTracking;
        FHeaderTimer.stop();
    }
    if (FStates.contains(hstHeightTrackPending)) {
        FStates -= hstHeightTrackPending;
        FStates += hstHeightTracking;
        FHeaderTimer.stop();
    }
    if (FStates.contains(hstColumnTracking)) {
        const TColumnIndex sizing = FColumns->SizingIndex();
        QPoint trackPoint = FTrackPoint;
        const bool allowed = DoColumnWidthTracking(sizing, shift, trackPoint, p);
        FTrackPoint = trackPoint;
        // The handler may have removed columns, so the index taken before the call is tested
        // again.
        if (allowed && FColumns->IsValidColumn(sizing)) {
            TDataTreeColumn& column = (*FColumns)[sizing];
            const bool rightToLeft = FOwner->layoutDirection() == Qt::RightToLeft;
            const int width = rightToLeft ? FTrackPoint.x() - p.x() : p.x() - FTrackPoint.x();
            // The neighbour to the right on screen when reading left to right; right to left the
            // order is searched the other way.
            const TColumnIndex next = rightToLeft ? FColumns->PreviousVisibleColumn(sizing) : FColumns->NextVisibleColumn(sizing);
            if (FOptions.contains(hoAutoResize) && sizing == FAutoSizeIndex && FColumns->IsValidColumn(next)
                && (*FColumns)[next].Options().contains(coResizable) && column.MinWidth() < width && width < column.MaxWidth()) {
                // The auto-size column keeps the rest: its neighbour gives way.
                TDataTreeColumn& neighbour = (*FColumns)[next];
                // What the column would gain the neighbour loses. Column 100, neighbour 80 and a
                // dragged width of 130 give the neighbour 80 + (100 - 130) = 50. A width at or
                // beyond the column's limits takes the other branch.
                neighbour.SetWidth(neighbour.Width() + (column.Width() - width));
            } else {
                column.SetWidth(width);
            }
        }
        return;
    }
    if (FStates.contains(hstHeightTracking)) {
        QPoint point = p;
        if (DoHeightTracking(point, shift))
            SetHeight(FHeight + point.y());
        return;
    }
    if (FStates.contains(hstDragPending)) {
        const TColumnIndex pressed = FColumns->PressedIndex();
        // Asked on every move while the drag is pending, also before the distance is reached. A
        // refusal leaves the state pending, and the next move asks again.
        const bool allowed = FOptions.contains(hoDrag) && FOwner->DoHeaderDragging(pressed);
        const QPoint global = event->globalPosition().toPoint();
        const int threshold = QApplication::startDragDistance();
        // Either axis is enough, and the distance must be exceeded: with 10 pixels, a movement of
        // 10 does nothing yet and 11 starts the drag.
        if (allowed && (std::abs(global.x() - FDragStart.x()) > threshold || std::abs(global.y() - FDragStart.y()) > threshold)) {
            FHeaderTimer.stop();
            // Cleared before the drag image is made, so the column is painted with no pressed or
            // hot index set. It also keeps the release from clicking the column.
            FColumns->SetPressedIndex(NoColumn);
            FColumns->SetHotIndex(NoColumn);
            if (FColumns->IsValidColumn(pressed))
                InvalidateHeader(&(*FColumns)[pressed]);
            StartDragImage(global, FDragStart);
            FStates -= hstDragPending;
            FStates += hstDragging;
        }
        return;
    }
    if (FStates.contains(hstDragging)) {
        UpdateDrag(event->globalPosition().toPoint());
        return;
    }
    // No tracking: the hot column and the cursor.
    if (IsInHeader(p)) {
        const bool changed = UpdateHoverColumn(p);
        const TColumnIndex pressed = FColumns->PressedIndex();
        // The timer watches for the pointer leaving the header or the pressed column, which may
        // happen without another move arriving here.
        if (changed || (pressed != NoColumn && pressed != FColumns->HotIndex()))
            FHeaderTimer.start(kHeaderTimerMs, FWidget);
    }
    if (FWidget) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        // These tests fire the splitter handlers on plain moves too, with no button down. Handlers
        // must therefore be cheap and expect calls that lead to no sizing.
        if (OnHeightSplitter(p))
            shape = Qt::SplitVCursor;
        else if (OnColumnSplitter(p))
            shape = Qt::SplitHCursor;
        FOwner->DoGetHeaderCursor(shape);
        // The splitters show the tree's own cursors unless a handler chose another.
        if (shape == Qt::ArrowCursor)
            FWidget->unsetCursor();
        else if (shape == Qt::SplitHCursor)
            FWidget->setCursor(TreeCursor("DTR_HEADERSPLIT"));
        else if (shape == Qt::SplitVCursor)
            FWidget->setCursor(TreeCursor("DTR_VERTSPLIT"));
        else
            FWidget->setCursor(shape);
    }
}

// Ends whatever the press began. The order matters: drop, click, mouse-up report, end of sizing,
// and the tracking states last, so the handlers called on the way can still read them, apart from
// hstDragging, which EndDrag removes itself.
void TDTHeader::MouseRelease(QMouseEvent* event)
{
    // The handlers a mouse event fires may remove the columns it works on.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const QPoint p = ToClient(event->position().toPoint());
    const QPoint headerPoint = event->position().toPoint();
    const Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    QToolTip::hideText();
    FOwner->CancelHint();
    if (event->button() == Qt::RightButton) {
        if (IsInHeader(p)) {
            // The click comes before the mouse-up event, as for the other buttons. This branch
            // leaves a tracking state of the left button alone.
            HandleHeaderClick(p, Qt::RightButton, true, false);
            FOwner->DoHeaderMouseUp(Qt::RightButton, shift, headerPoint.x(), headerPoint.y());
        }
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        if (IsInHeader(p)) {
            HandleHeaderClick(p, Qt::MiddleButton, true, false);
            FOwner->DoHeaderMouseUp(Qt::MiddleButton, shift, headerPoint.x(), headerPoint.y());
        }
        FColumns->SetPressedIndex(NoColumn);
        FPressedOnCheckBox = false;
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Taken before EndDrag, which removes hstDragging. It lets the mouse-up event reach the tree
    // even when a drag or sizing ends outside the header.
    const bool hadState = FStates.containsAny(kTrackingStates);
    if (FStates.contains(hstDragging)) {
        EndDrag(true, event->globalPosition().toPoint());
        FColumns->SetPressedIndex(NoColumn);
    }
    // After a press that started no tracking or drag the release in the
    // header is always a click, on a column or on none; otherwise (also
    // when Esc cancelled the drag) only a pressed column is clicked.
    const bool freePress = std::exchange(FFreePress, false);
    // Force is false, so a pressed column is clicked just when the release lies on it. Elsewhere
    // the click is still reported, naming no column. A splitter press set neither a pressed column
    // nor FFreePress and so gives no click.
    if (FColumns->IsValidColumn(FColumns->PressedIndex()) || (freePress && IsInHeader(p)))
        HandleHeaderClick(p, Qt::LeftButton, false, false);
    if (hadState || IsInHeader(p))
        FOwner->DoHeaderMouseUp(Qt::LeftButton, shift, headerPoint.x(), headerPoint.y());
    const TColumnIndex sizing = FColumns->SizingIndex();
    if (sizing != NoColumn) {
        // A plain move over a splitter sets SizingIndex as well, so the index alone does not show
        // that a width was tracked. A press without a move stays pending and fires no after-event.
        if (FStates.contains(hstColumnTracking))
            DoAfterColumnWidthTracking(sizing);
        if (FColumns->IsValidColumn(sizing))
            InvalidateHeader(&(*FColumns)[sizing]);
        FColumns->SetSizingIndex(NoColumn);
    }
    const TColumnIndex pressed = FColumns->PressedIndex();
    if (pressed != NoColumn) {
        if (FColumns->IsValidColumn(pressed))
            InvalidateHeader(&(*FColumns)[pressed]);
        FColumns->SetPressedIndex(NoColumn);
    }
    if (FStates.contains(hstHeightTracking))
        DoAfterHeightTracking();
    FStates -= kTrackingStates;
}

void TDTHeader::MouseDoubleClick(QMouseEvent* event)
{
    // The handlers a mouse event fires may remove the columns it works on.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const QPoint p = ToClient(event->position().toPoint());
    const Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Any button's double click on the bottom edge; the tree hands on only the
    // left button's from its part of the edge.
    if (FOptions.contains(hoHeightDblClickResize) && OnHeightSplitter(p) && FDefaultHeight > 0) {
        QPoint point = p;
        if (DoHeightDblClickResize(point, shift) && FDefaultHeight > 0)
            SetHeight(FMinHeight);
        // The edge takes the double click even if the handler refused, so no column beneath it is
        // reported.
        return;
    }
    if (event->button() == Qt::LeftButton && FOptions.contains(hoDblClickResize) && OnColumnSplitter(p)) {
        const TColumnIndex sizing = FColumns->SizingIndex();
        if (FColumns->IsValidColumn(sizing)) {
            const TDataTreeColumn& column = (*FColumns)[sizing];
            if (DoColumnWidthDblClickResize(sizing, shift, p) && !column.Removed()) {
                // AutoFitColumns takes a range of positions, not column indexes; the same position
                // twice fits this one column. It is read after the handler, which may have moved
                // the column.
                const int position = int(column.Position());
                AutoFitColumns(true, smaUseColumnOption, position, position);
            }
            FColumns->SetSizingIndex(NoColumn);
        }
        return;
    }
    if (IsInHeader(p)) {
        // Qt sends the double click in place of the second press, so the column is marked as
        // pressed here.
        if (event->button() == Qt::LeftButton)
            PressColumnAt(p);
        HandleHeaderClick(p, event->button(), true, true);
    }
}

// Breaks off what the mouse is doing. A width or height already reached stays, as nothing is set
// back. The answer is true for a running drag or sizing; one still pending is dropped too, but the
// answer is then false.
bool TDTHeader::CancelTracking()
{
    bool handled = false;
    if (FStates.contains(hstDragging)) {
        // Ends the picture directly instead of through the header's EndDrag, so the column stays
        // where it is and neither the dragged nor the dragged-out event fires.
        FDragImage->EndDrag();
        FStates -= hstDragging;
        FDropIndex = NoColumn;
        InvalidateHeader();
        handled = true;
    } else if (FStates.containsAny({hstColumnTracking, hstHeightTracking})) {
        if (FStates.contains(hstColumnTracking))
            DoAfterColumnWidthTracking(FColumns->SizingIndex());
        if (FStates.contains(hstHeightTracking))
            DoAfterHeightTracking();
        handled = true;
    }
    if (FStates.containsAny(kTrackingStates)) {
        // The release that follows must not click the pressed column.
        FColumns->SetPressedIndex(NoColumn);
        FColumns->SetSizingIndex(NoColumn);
    }
    FStates -= kTrackingStates;
    return handled;
}

// Polls the real cursor position and keeps running while the pointer is over the header and no
// column other than the hot one is pressed. Otherwise it stops itself and clears the marks; the
// next hover change starts it again.
void TDTHeader::HeaderTimer()
{
    const bool inside = FWidget && FWidget->rect().contains(FWidget->mapFromGlobal(QCursor::pos()));
    const TColumnIndex pressed = FColumns->PressedIndex();
    if (inside && (pressed == NoColumn || pressed == FColumns->HotIndex()) && FWidget->underMouse())
        return;
    FHeaderTimer.stop();
    FColumns->SetHotIndex(NoColumn);
    FColumns->SetClickedIndex(NoColumn);
    // A pending drag still needs its pressed column, both to begin the drag and for the click on
    // release.
    if (!FStates.containsAny(kTrackingStates))
        FColumns->SetPressedIndex(NoColumn);
    FPressedOnCheckBox = false;
    InvalidateHeader();
}

void TDTHeader::ForgetMouse()
{
    // With nothing marked there is nothing to repaint. Tracking states are not touched here;
    // ending them is left to CancelTracking and MouseRelease.
    if (FColumns->HotIndex() == NoColumn && FColumns->PressedIndex() == NoColumn && !FPressedOnCheckBox)
        return;
    FColumns->SetHotIndex(NoColumn);
    FColumns->SetPressedIndex(NoColumn);
    FPressedOnCheckBox = false;
    InvalidateHeader();
}

// ---- column dragging ---------------------------------------------------

void TDTHeader::StartDragImage(QPoint screenPoint, QPoint start)
{
    FDropIndex = NoColumn;
    if (!FWidget)
        return;
    // Uses the point of the press, because the pointer has since passed the drag distance and may
    // already be over a neighbour.
    FDraggedIndex = FColumns->ColumnAtPoint(FWidget->mapFromGlobal(start), true);
    if (!FColumns->IsValidColumn(FDraggedIndex))
        return;
    const TDataTreeColumn& column = (*FColumns)[FDraggedIndex];
    // A QImage without width or height is null and cannot be painted on, so both are kept at 1 or
    // more.
    QImage picture(std::max(1, column.Width()), std::max(1, FHeight), QImage::Format_ARGB32);
    picture.fill(ColorToQColor(clBtnFace, FOwner->palette()));
    {
        QPainter painter(&picture);
        PaintHeaderToCanvas(painter, QRect(column.LeftEdge(), 0, column.Width(), FHeight), QPoint(0, 0), 0);
    }
    // Where the cell is painted: right to left, columns narrower than the
    // header lie against its right edge.
    const QPoint position = FWidget->mapToGlobal(QPoint(ColumnLeft(FDraggedIndex), 0));
    FDragImage->Restriction = FOptions.contains(hoRestrictDrag) ? mrHorizontalOnly : mrNone;
    FDragImage->PrepareDrag(picture, position, screenPoint);
    FDragImage->ShowDragImage();
}

void TDTHeader::UpdateDrag(QPoint screenPoint)
{
    if (!FWidget)
        return;
    const QPoint local = FWidget->mapFromGlobal(screenPoint);
    const TColumnIndex index = FColumns->ColumnAtPoint(local, true);
    bool left = FDropLeft;
    if (FColumns->IsValidColumn(index)) {
        int l = 0;
        int r = 0;
        FColumns->GetColumnBounds(index, l, r);
        // The middle decides the side: for bounds 100 to 180, x 139 drops to the left and 140 to
        // the right. Outside the columns the last side is kept.
        left = local.x() < (l + r) / 2;
    }
    // Repaints the column losing the mark and the one gaining it, and just when the target or side
    // changed. The drag image follows the pointer either way.
    if (index != FDropIndex || left != FDropLeft) {
        if (FColumns->IsValidColumn(FDropIndex))
            InvalidateHeader(&(*FColumns)[FDropIndex]);
        FDropIndex = FColumns->IsValidColumn(index) ? index : NoColumn;
        FDropLeft = left;
        if (FColumns->IsValidColumn(FDropIndex))
            InvalidateHeader(&(*FColumns)[FDropIndex]);
    }
    FDragImage->DragTo(screenPoint, false);
}

void TDTHeader::EndDrag(bool drop, QPoint screenPoint)
{
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    FDragImage->EndDrag();
    const TColumnIndex dragged = FDraggedIndex;
    const bool insideTree = FOwner->rect().contains(FOwner->mapFromGlobal(screenPoint));
    // A move needs a target other than the dragged column and a release inside the tree. Every
    // other ending of a valid drag, including a drop of the column on itself, goes to the
    // dragged-out event.
    if (drop && FColumns->IsValidColumn(FDropIndex) && FDropIndex != dragged && FColumns->IsValidColumn(dragged) && insideTree) {
        TDataTreeColumn& column = (*FColumns)[dragged];
        const int oldPosition = int(column.Position());
        const int target = int((*FColumns)[FDropIndex].Position());
        const bool draggedLeftOfTarget = oldPosition < target;
        int position;
        // Taking the column out shifts the later ones down by one, hence the correction. From
        // position 1 to target 3 it lands at 2 on the left side and 3 on the right; from 4 to
        // target 1 it lands at 1 or 2. A drop beside its old place can give the old position
        // again, and the dragged event still fires.
        if (FDropLeft)
            position = draggedLeftOfTarget ? target - 1 : target;
        else
            position = draggedLeftOfTarget ? target : target + 1;
        column.SetPosition(uint32_t(std::max(0, position)));
        // A handler fired by the move may have removed the column.
        if (!column.Removed())
            FOwner->DoHeaderDragged(column.Index(), oldPosition);
    } else if (FColumns->IsValidColumn(dragged)) {
        FOwner->DoHeaderDraggedOut(dragged, screenPoint);
    }
    // Reset after the handlers, which can still read DraggedIndex and DropIndex during their call.
    FDropIndex = NoColumn;
    FDraggedIndex = NoColumn;
    FStates -= hstDragging;
    InvalidateHeader();
}
