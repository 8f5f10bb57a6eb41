// Sorting the grid by a column: the events around the sort, the cell store's
// sort, and the focused row kept, in view, with the visible-row bounds
// taken again.
#include "grid/GxGrid.h"

#include <vector>

void TGxCustomGridControl::SortColumn(TGxCustomColumn* column, bool)
{
    if (!column || !(column->Options() & coCanSort))
        return;
    // The rows move under an open editor: it closes without applying.
    EndEditAnyway();
    FSortedColumn = column;
    DoSortColumn(column->GetIndex(), column->SortKind() == skAscending);
}

void TGxGrid::SortColumn(TGxCustomColumn* column, bool ascending)
{
    if (!column || !(column->Options() & coCanSort))
        return;
    // The events before the sort may change the rows and columns: the sort
    // goes on with the column where it is now, and not once it has gone.
    THeldCell held(this, Columns()->IndexOf(column), -1);
    TGxCustomGrid::SortColumn(column, ascending);
    if (!held.Refresh() || held.Col < 0)
        return;
    const int col = held.Col;
    TRow* focused = IsValidRow(GetSelectedRow()) ? Cells()->GetRow(GetSelectedRow()) : nullptr;
    std::vector<TRow*> before(static_cast<size_t>(GetRowCount()));
    for (int r = 0; r < GetRowCount(); ++r)
        before[size_t(r)] = Cells()->GetRow(r);
    // A comparison's handler that changed the rows leaves them unsorted, as
    // it left them: the grid's operation it called kept the grid in step
    // with them, and no sort is told.
    if (!Cells()->Sort(col, column->SortType(), !ascending, column->Options() & coFullResort))
        return;
    // Only the few indexes the grid keeps are looked up.
    FollowRows([&](int r) { return r < int(before.size()) ? Cells()->IndexOfRow(before[size_t(r)]) : -1; });
    if (focused) {
        // Re-selecting keeps a multi-selection (no clearing).
        SelectCell(FSelectedColumn, Cells()->IndexOfRow(focused), Qt::NoModifier, false, false);
    }
    if (IsValidRow(FSelectedRow))
        ScrollRowIntoView(FSelectedRow);
    FFirstRow = GetTopRowFromScroll();
    ResetVisibleBounds();
    RefreshArea(gaBody);
    if (HasOption(goIndicator))
        RefreshArea(gaIndicator);
    if (held.Refresh())
        DoAfterSort(held.Col);
}
