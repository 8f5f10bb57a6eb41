// Selection of the grid: the focused cell, full-row multi-selection with Ctrl
// and Shift, the input line as the other selection target, and the moves the
// keyboard layer asks for (rows, pages, columns, Tab).
#include "grid/GxCustomGridControl.h"

#include <algorithm>

namespace {

// True also when further modifiers are held, so a caller that wants Ctrl alone has to test for
// Shift as well.
bool hasCtrl(Qt::KeyboardModifiers m)
{
    return m & Qt::ControlModifier;
}

bool hasShift(Qt::KeyboardModifiers m)
{
    return m & Qt::ShiftModifier;
}

} // namespace

// Every selection that runs handlers goes through here. The handlers may refuse the cell first;
// then the focus fields change, the old cell is let go, the row is scrolled in, and one branch
// finishes the work: input line, Ctrl, Shift, or a plain move. Only the plain branch reaches the
// end, so autoEdit has no effect in the others. With clearMulti false a plain move keeps an
// existing multi-selection.
void TGxCustomGridControl::SelectCell(int col, int row, Qt::KeyboardModifiers shift, bool clearMulti, bool autoEdit)
{
    // The handlers below may change the rows and columns: the selection
    // goes on with its cell where it is now, and ends when it has gone.
    THeldCell cell(this, col, row);
    // A cell found by measuring the rows (a click, a page) whose row a
    // measuring handler took away is no cell to focus.
    const auto stillThere = [&] {
        if (!cell.Refresh() || cell.Row >= GetRowCount())
            return false;
        // col and row are captured by reference, so each successful check also moves the
        // parameters to where the cell is now, and the code after it must not rely on values read
        // earlier.
        col = cell.Col;
        row = cell.Row;
        return true;
    };
    bool accept = CanSelectCell(col, row);
    // Asked before any field is written, so a refusal returns with the focus and the selected rows
    // not yet touched by this call.
    DoBeforeSelect(col, row, accept);
    if (!accept || !stillThere())
        return;
    // A plain move after a Ctrl or Shift selection first drops all selected rows. This also resets
    // the focus, so with row 3 focused and row 3 clicked again, oldRow below reads -1, the row
    // counts as changed, and it is selected and repainted anew.
    if ((GridState & gsRangeSelected) && !hasShift(shift) && !hasCtrl(shift) && clearMulti) {
        ClearMultiSelection();
        if (!stillThere())
            return;
    }
    if (!m_columns->IsValidIndex(col) || !m_columns->GetItem(col)->Enabled)
        return;

    // Read after the clearing above and before the fields are overwritten: the deselect call and
    // the repaints below need the cell that had the focus.
    const int oldCol = FSelectedColumn;
    const int oldRow = FSelectedRow;
    // Set before the handlers below run, so that comparing the fields with the held cell
    // afterwards shows whether a handler selected something else.
    FSelectedColumn = col;
    FSelectedRow = row;
    const bool cellChanged = oldCol != col || oldRow != row;
    const bool rowChanged = oldRow != row;
    if (cellChanged) {
        if (IsValidCell(oldCol, oldRow))
            DoDeselectCell(oldCol, oldRow);
        if (GridState & gsEditing)
            EndEdit();
        // A handler that took the cell, or selected another, ends this selection.
        if (!cell.Refresh() || FSelectedColumn != cell.Col || FSelectedRow != cell.Row)
            return;
        col = cell.Col;
        row = cell.Row;
    }
    if (AutoScroll && IsValidRow(row)) {
        ScrollRowIntoView(row);
        // Scrolling measures rows: a measuring handler may take the row away.
        if (!stillThere() || FSelectedRow != row)
            return;
    }

    // On the input line only the column matters: rows are neither selected nor repainted,
    // DoSelectCell is not called, and no edit is opened.
    if (FInputSelected) {
        if (oldCol != col) {
            DoInputSelectCell(col);
            // The handler may have removed columns: the input cell is its
            // column's where that is now, and none once it has gone.
            if (!cell.Refresh())
                return;
            col = cell.Col;
            InvalidateArea(GetInputCellRect(col));
            if (m_columns->IsValidIndex(oldCol))
                InvalidateArea(GetInputCellRect(oldCol));
        }
        return;
    }
    if (GetRowCount() == 0)
        return;

    // Ignores an invalid row because oldRow is -1 when nothing was focused before, and may lie
    // past the end once handlers have removed rows.
    auto refreshRow = [this](int r) {
        if (!IsValidRow(r))
            return;
        if (FGridStyle == gsSlides)
            RefreshSlide(r, false);
        else
            RefreshRow(r, false);
    };

    // Ctrl alone toggles this row and leaves the others as they are; the old row is only
    // repainted, as it lost the focus. The anchor moves here, so a following Shift selection
    // starts from this row. Ctrl with Shift falls to the next branch.
    if (IsMultiSelect() && hasCtrl(shift) && !hasShift(shift)) {
        FAnchorRow = row;
        GridState |= gsRangeSelected;
        if (IsValidRow(row))
            SetSelected(row, !GetSelected(row));
        if (rowChanged)
            refreshRow(oldRow);
        DoSelectCell(col, row);
        return;
    }
    // Selects from the anchor to the row, in either direction, and leaves the anchor in place so
    // that the next Shift move pivots on it. With 10 rows and the anchor at 3, going to row 6
    // deselects 0 to 2 and 7 to 9 and selects 3 to 6; going to row 1 deselects 0 and 4 to 9 and
    // selects 1 to 3. With Ctrl held too, the rows outside the range keep their state.
    if (IsMultiSelect() && hasShift(shift)) {
        GridState |= gsRangeSelected;
        const int a = FAnchorRow;
        const int last = GetRowCount() - 1;
        if (a < row) {
            if (!hasCtrl(shift)) {
                SelectRange(0, a - 1, false);
                SelectRange(row + 1, last, false);
            }
            SelectRange(a, row, true);
        } else {
            if (!hasCtrl(shift)) {
                SelectRange(0, row - 1, false);
                SelectRange(a + 1, last, false);
            }
            SelectRange(row, a, true);
        }
        if (rowChanged) {
            refreshRow(row);
            refreshRow(oldRow);
        }
        DoSelectCell(col, row);
        return;
    }

    if (HasOption(goSelectFullRow)) {
        // Within the same row the selection looks the same, so only the two cells are repainted,
        // and only when the focused cell is marked.
        if (!rowChanged) {
            if (HasAppearance(aoIndicateSelectedCell) && oldCol != col) {
                RefreshCell(col, row);
                if (m_columns->IsValidIndex(oldCol))
                    RefreshCell(oldCol, row);
            }
        } else if (!(GridState & gsRangeSelected)) {
            // The old row is let go only outside a multi-selection; the flag can still be set
            // here, for instance when clearMulti is false.
            SetSelected(oldRow, false);
        }
        SetSelected(row, true);
        FAnchorRow = row;
        if (!IsUpdating()) {
            refreshRow(row);
            refreshRow(oldRow);
        }
    } else if (cellChanged) {
        if (rowChanged) {
            // In report style a row change shows only in the indicator and in the two cells
            // repainted below; the other styles repaint the whole row.
            if (FGridStyle == gsReport) {
                RefreshIndicatorCell(row);
                RefreshIndicatorCell(oldRow);
            } else {
                refreshRow(row);
                refreshRow(oldRow);
            }
        }
        if (IsValidCell(col, row))
            RefreshCell(col, row);
        if (IsValidCell(oldCol, oldRow))
            RefreshCell(oldCol, oldRow);
    }
    DoSelectCell(col, row);
    // The handler may have moved or removed the cell, or selected another:
    // the edit opens on the cell itself where it is now, or not at all.
    if (autoEdit && cell.Refresh() && cell.Row < GetRowCount() && FSelectedColumn == cell.Col &&
        FSelectedRow == cell.Row)
        EditCell(cell.Col, cell.Row, QString());
}

// Takes the stored row indexes through a change of the rows, where moved gives the new index of an
// old one, or a negative number for a row that has gone. The anchor always keeps a place, while
// the edit row becomes -1 with its row. FSelectedRow is not followed here.
void TGxCustomGridControl::FollowRows(const TRowMap& moved)
{
    // A Shift range goes on from where it started; an anchor row that went
    // leaves the anchor at its place, on the row that took it.
    FAnchorRow = FollowedRow(FAnchorRow, moved, true);
    // An edit kept open through a change of the rows stays on its row.
    if ((GridState & gsEditing) && FEditRow >= 0)
        FEditRow = std::max(FollowedRow(FEditRow, moved, false), -1);
}

int TGxCustomGridControl::FollowedRow(int index, const TRowMap& moved, bool keepPlace)
{
    // A negative index means no row and stays as it is, without asking the map.
    if (index < 0)
        return index;
    const int now = moved(index);
    if (now >= 0 || !keepPlace)
        return now;
    // The place of a lost row is just after the nearest surviving row above it. If rows 2 and 3 of
    // six go, index 3 looks at 2, which is gone, then at 1, which is still 1, and gives 2, where
    // old row 4 now stands. With no survivor above, the place is 0.
    int place = 0;
    for (int r = index - 1; r >= 0; --r) {
        if (const int m = moved(r); m >= 0) {
            place = m + 1;
            break;
        }
    }
    // Needs the row count after the change. If the last two of six rows went, index 5 gives place
    // 4, which is cut to row 3; with no rows left the result is -1.
    return std::min(place, GetRowCount() - 1);
}

// Deselects every row and removes the row focus, but leaves the anchor and an open edit alone.
void TGxCustomGridControl::ClearSelection()
{
    for (int r = 0; r < GetRowCount(); ++r)
        if (GetSelected(r))
            SetSelected(r, false);
    FSelectedRow = -1;
    // No focused row; the focused column stays (the first one when there is
    // none), so a later SelectFirstRow or SetSelectedRow still selects.
    if (!m_columns->IsValidIndex(FSelectedColumn))
        FSelectedColumn = 0;
    GridState &= ~gsRangeSelected;
}

// Unlike ClearSelection it also puts the focused column back to 0, and it does the work inside an
// update block. SelectCell calls this before it reads the old cell, which is then row -1, column
// 0.
void TGxCustomGridControl::ClearMultiSelection()
{
    BeginUpdate();
    ClearSelection();
    GridState &= ~gsRangeSelected;
    FSelectedRow = -1;
    FSelectedColumn = 0;
    EndUpdate(true);
}

// Includes hidden rows. The focus and the anchor stay, and the flag makes the next plain
// SelectCell drop the whole selection.
void TGxCustomGridControl::SelectAllRows()
{
    if (!IsMultiSelect())
        return;
    BeginUpdate();
    for (int r = 0; r < GetRowCount(); ++r)
        SetSelected(r, true);
    GridState |= gsRangeSelected;
    EndUpdate(true);
}

// The range check lets -1 through, as no row. The input line is left first, since SelectCell would
// otherwise stop at its input branch and select no row.
void TGxCustomGridControl::SetSelectedRow(int value)
{
    if (GetRowCount() == 0 || value < -1 || value >= GetRowCount())
        return;
    SetInputSelected(false);
    SelectCell(FSelectedColumn, value, Qt::NoModifier, true, false);
}

// Writes the fields only: no check, handler, scrolling or repaint, and the selected state of the
// rows is not changed to match.
void TGxCustomGridControl::SetFocusedCell(int col, int row)
{
    FSelectedColumn = col;
    FSelectedRow = row;
}

// Entering the input line deselects the focused row but keeps FSelectedRow, so a later move down
// continues from there. Leaving it ends an open edit.
void TGxCustomGridControl::SetInputSelected(bool value)
{
    if (value == FInputSelected)
        return;
    FInputSelected = value;
    if (value)
        SetSelected(FSelectedRow, false);
    else
        EndEdit();
    RefreshArea(gaInput);
    RefreshArea(gaIndicator);
    RefreshSelection();
}

void TGxCustomGridControl::SelectFirstRow(Qt::KeyboardModifiers shift)
{
    SetInputSelected(false);
    SelectCell(FSelectedColumn, GetFirstVisibleRow(), shift, true, false);
    // The bar is moved separately because SelectCell scrolls only with AutoScroll on.
    VertScrollBar()->First();
}

void TGxCustomGridControl::SelectLastRow(Qt::KeyboardModifiers shift)
{
    SetInputSelected(false);
    SelectCell(FSelectedColumn, GetLastVisibleRow(), shift, true, false);
    VertScrollBar()->Last();
}

// Goes to the nearest row in that direction that is shown and may be selected, and does nothing
// when there is none. From no focused row, -1, the search down starts at row 0.
void TGxCustomGridControl::MoveSelection(bool down, Qt::KeyboardModifiers shift)
{
    const bool autoEdit = m_columns->IsValidIndex(FSelectedColumn) && m_columns->GetItem(FSelectedColumn)->AutoEdit;
    if (down) {
        for (int r = FSelectedRow + 1; r < GetRowCount(); ++r) {
            if (!GetRowVisible(r) || !CanSelectCell(FSelectedColumn, r))
                continue;
            SelectCell(FSelectedColumn, r, shift, true, autoEdit);
            if (r >= GetBottomRow())
                ScrollRowIntoView(r);
            return;
        }
        return;
    }
    if (FSelectedRow == FFirstVisibleRow && HasOption(goInput)) {
        SetInputSelected(true);
        return;
    }
    // The start is limited to the last row in case rows were removed under the focus: with
    // FSelectedRow at 9 and 5 rows left, the search begins at 4.
    for (int r = std::min(FSelectedRow - 1, GetRowCount() - 1); r >= 0; --r) {
        if (!GetRowVisible(r) || !CanSelectCell(FSelectedColumn, r))
            continue;
        SelectCell(FSelectedColumn, r, shift, true, autoEdit);
        // FFirstRow is read after SelectCell, which may already have scrolled. A bar position
        // stands for one shown row, so one step back uncovers one row.
        if (r < FFirstRow)
            VertScrollBar()->SetPosition(VertScrollBar()->GetPosition() - 1);
        return;
    }
}

void TGxCustomGridControl::SelectNextRow(Qt::KeyboardModifiers shift, bool leaveControl, bool wrap)
{
    if (GetRowCount() == 0)
        return;
    if (FInputSelected) {
        SetInputSelected(false);
        MoveSelection(true, shift);
        return;
    }
    if (FSelectedRow < 0)
        return;
    if (FSelectedRow >= GetLastVisibleRow()) {
        // Leaving and wrapping are independent: with both set, the focus goes to the next control
        // and the selection returns to the first row.
        if (leaveControl)
            FocusNextControl();
        if (wrap)
            SelectFirstRow(Qt::NoModifier);
        return;
    }
    MoveSelection(true, shift);
}

void TGxCustomGridControl::SelectPreviousRow(Qt::KeyboardModifiers shift)
{
    if (FSelectedRow < 0)
        return;
    // When the input line is already selected, SetInputSelected returns at once, so coming through
    // here again changes nothing.
    if (FSelectedRow == GetFirstVisibleRow() && HasOption(goInput) && FGridStyle == gsReport) {
        SetInputSelected(true);
        return;
    }
    if (FInputSelected || GetRowCount() == 0)
        return;
    const bool autoEdit = m_columns->IsValidIndex(FSelectedColumn) && m_columns->GetItem(FSelectedColumn)->AutoEdit;
    for (int r = std::min(FSelectedRow, GetRowCount() - 1); r >= 0; --r) {
        if (r == FSelectedRow || !GetRowVisible(r) || !CanSelectCell(FSelectedColumn, r))
            continue;
        SelectCell(FSelectedColumn, r, shift, true, autoEdit);
        if (r < FFirstRow)
            VertScrollBar()->LineUp();
        return;
    }
}

// Steps over shown rows only and stops at the first or last one. From row 2 with a delta of 3 and
// row 4 hidden, it passes 3 and 5 and lands on 6. Refused rows are not skipped: if the target
// cannot be selected, SelectCell turns it down.
void TGxCustomGridControl::MoveSelectionBy(int delta)
{
    if (delta == 0 || !IsValidRow(FSelectedRow))
        return;
    int row = FSelectedRow;
    int stepped = 0;
    const int wanted = std::abs(delta);
    if (delta < 0) {
        for (int r = row - 1; r >= GetFirstVisibleRow() && r >= 0 && stepped < wanted; --r)
            if (GetRowVisible(r)) {
                row = r;
                ++stepped;
            }
    } else {
        for (int r = row + 1; r <= GetLastVisibleRow() && r < GetRowCount() && stepped < wanted; ++r)
            if (GetRowVisible(r)) {
                row = r;
                ++stepped;
            }
    }
    SetSelectedRow(row);
}

namespace {

// Moves the focus to `target` in the focused row, after OnSelectionMove had
// its say (through `selectionMove`, the grid's dispatcher), and scrolls it
// into view.
void selectColumn(TGxCustomGridControl& g, TGxCustomColumn* target, const std::function<void(int&, int)>& selectionMove)
{
    int newCol = target->GetIndex();
    int newRow = g.GetSelectedCell().y();
    // The handler receives the column by reference and the row by value, so it can redirect only
    // the column. The index is checked afterwards, and the row is read anew for SelectCell, as the
    // handler may have changed either the columns or the selection.
    selectionMove(newCol, newRow);
    if (!g.Columns()->IsValidIndex(newCol))
        return;
    TGxCustomColumn* column = g.Columns()->GetItem(newCol);
    g.SelectCell(newCol, g.GetSelectedCell().y(), Qt::NoModifier, true, column->AutoEdit);
    if (g.GridStyle() == gsReport)
        g.ScrollColumnIntoView(column);
}

} // namespace

void TGxCustomGridControl::SelectNextColumn(TMoveSelectionKey key)
{
    // The lambda binds the key and gives the free function its way to DoSelectionMove.
    if (m_columns->IsValidIndex(FSelectedColumn))
        selectColumn(*this, m_columns->GetNextColumn(m_columns->GetItem(FSelectedColumn)),
                     [this, key](int& col, int row) { DoSelectionMove(col, row, key); });
}

void TGxCustomGridControl::SelectPreviousColumn(TMoveSelectionKey key)
{
    if (m_columns->IsValidIndex(FSelectedColumn))
        selectColumn(*this, m_columns->GetPreviousColumn(m_columns->GetItem(FSelectedColumn)),
                     [this, key](int& col, int row) { DoSelectionMove(col, row, key); });
}

void TGxCustomGridControl::SelectRightCell(bool byTab)
{
    if (!m_columns->IsValidIndex(FSelectedColumn))
        return;
    const TMoveSelectionKey key = byTab ? mkTab : mkUndefined;
    TGxCustomColumn* current = m_columns->GetItem(FSelectedColumn);
    if (!m_columns->IsLastColumn(current)) {
        SelectNextColumn(key);
    } else if (!FInputSelected) {
        // The row changes first, in the old column, and the column follows in a second selection,
        // so the select handlers can run twice. Tab on the last row wraps to the first.
        SelectNextRow(Qt::NoModifier, byTab && TabLeaveControl, byTab);
        TGxCustomColumn* first = m_columns->GetFirstColumn();
        if (!first)
            return;
        int newCol = first->GetIndex();
        int row = FSelectedRow;
        DoSelectionMove(newCol, row, key);
        // newCol may have been changed by DoSelectionMove; SelectInputColumn ignores an index that
        // is not valid.
        SelectInputColumn(newCol);
    } else if (TabLeaveControl) {
        FocusNextControl();
    }
}

void TGxCustomGridControl::SelectLeftCell(bool byTab)
{
    if (!m_columns->IsValidIndex(FSelectedColumn))
        return;
    const TMoveSelectionKey key = byTab ? mkTab : mkUndefined;
    TGxCustomColumn* current = m_columns->GetItem(FSelectedColumn);
    if (!m_columns->IsFirstColumn(current)) {
        // The first column of row 4 leads to the last column of the shown row above it. On the
        // first shown row this branch is skipped, so moving left never enters the input line
        // through SelectPreviousRow.
        SelectPreviousColumn(key);
    } else if (!FInputSelected && FSelectedRow > GetFirstVisibleRow()) {
        SelectPreviousRow(Qt::NoModifier);
        TGxCustomColumn* last = m_columns->GetLastColumn();
        if (!last)
            return;
        int newCol = last->GetIndex();
        int row = FSelectedRow;
        DoSelectionMove(newCol, row, key);
        SelectInputColumn(newCol);
    } else if (TabLeaveControl) {
        FocusPreviousControl();
    }
}

// Changes the column on whichever target is active: SelectCell acts on the input line when that is
// selected, and on the focused row otherwise.
void TGxCustomGridControl::SelectInputColumn(int col)
{
    if (m_columns->IsValidIndex(col))
        SelectCell(col, FSelectedRow, Qt::NoModifier, true, false);
}

void TGxCustomGridControl::SelectFirstInputColumn()
{
    if (TGxCustomColumn* first = m_columns->GetFirstColumn()) {
        SelectInputColumn(first->GetIndex());
        ScrollColumnIntoView(first);
    }
}

void TGxCustomGridControl::SelectLastInputColumn()
{
    // Walks display positions from the end, not indexes, because the two orders can differ; the
    // first visible column found is the last one on screen.
    for (int p = m_columns->GetCount() - 1; p >= 0; --p) {
        TGxCustomColumn* c = m_columns->GetPositionItem(p);
        if (c->Visible()) {
            SelectInputColumn(c->GetIndex());
            ScrollColumnIntoView(c);
            return;
        }
    }
}
