// The grid's interactive layer between the grid base and the concrete grid:
// mouse, keyboard, hints, header clicks, column and row dragging and sizing.
#pragma once

#include "grid/GxCustomGridControl.h"

class TGxCustomGrid : public TGxCustomGridControl {
    Q_OBJECT
public:
    explicit TGxCustomGrid(QWidget* parent = nullptr) : TGxCustomGridControl(parent) {}
};
