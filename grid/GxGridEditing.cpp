// In-place editing of the grid. A plain form until the editors are attached:
// no editor opens, and ending an edit only clears the edit state.
#include "grid/GxCustomGridControl.h"

void TGxCustomGridControl::EndEdit()
{
    if (FEditor)
        FEditor->hide();
    GridState &= ~(gsEditing | gsInputEditing);
    FEditCol = -1;
    FEditRow = -1;
}

void TGxCustomGridControl::EditCell(int, int, const QString&) {}

bool TGxCustomGridControl::ApplyEdit()
{
    return true;
}

void TGxCustomGridControl::PlaceEditor() {}
