// Selection of the grid: the focused cell and the selected rows.
// A plain form until full-row multi-selection, navigation and their events
// come: selecting a cell focuses it and, in a full-row grid, selects its row.
#include "grid/GxCustomGridControl.h"

void TGxCustomGridControl::SelectCell(int col, int row, Qt::KeyboardModifiers, bool clearMulti, bool)
{
    if (!IsValidCell(col, row) && !(row == -1 && col >= 0))
        return;
    if (clearMulti && HasOption(goSelectFullRow))
        ClearSelection();
    RefreshSelection();
    FSelectedColumn = col;
    FSelectedRow = row;
    if (row >= 0 && HasOption(goSelectFullRow))
        SetSelected(row, true);
    RefreshSelection();
    if (row >= 0 && OnSelectCell)
        OnSelectCell(this, col, row);
}

void TGxCustomGridControl::SetSelectedRow(int value)
{
    if (value < -1 || value >= GetRowCount() || GetRowCount() == 0)
        return;
    FInputSelected = false;
    SelectCell(FSelectedColumn, value, Qt::NoModifier, true, false);
}

void TGxCustomGridControl::ClearSelection()
{
    for (int r = 0; r < GetRowCount(); ++r)
        if (GetSelected(r))
            SetSelected(r, false);
    GridState &= ~gsRangeSelected;
}
