// The owner-draw tree: the cells are the application's to paint.
#include "tree/DataDrawTree.h"

void TCustomDataDrawTree::DoPaintNode(TDTPaintInfo& info)
{
    if (OnDrawNode)
        OnDrawNode(this, info);
}

int TCustomDataDrawTree::DoGetNodeWidth(PDataNode node, TColumnIndex column)
{
    int width = 2 * TextMargin();
    if (OnGetNodeWidth)
        OnGetNodeWidth(this, nullptr, node, column, width);
    return width;
}

QPoint TCustomDataDrawTree::DoGetCellContentMargin(PDataNode node, TColumnIndex column, TDTCellContentMarginType kind,
                                                  QPainter* canvas)
{
    QPoint margin(0, 0);
    if (OnGetCellContentMargin)
        OnGetCellContentMargin(this, canvas, node, column, kind, margin);
    return margin;
}
