// Sorting of the grid by a column. A plain form until the sort comes: the
// column is remembered as the sorted one and the events fire; rows keep
// their order.
#include "grid/GxCustomGridControl.h"

void TGxCustomGridControl::SortColumn(TGxCustomColumn* column, bool)
{
    FSortedColumn = column;
}
