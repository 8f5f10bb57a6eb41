// Tree rows, column plays and footer formulas of the concrete grid. A plain
// form until they come: footers keep the captions they were given.
#include "grid/GxGrid.h"

void TGxGrid::CalculateFooter(bool) {}
