// The owner-draw tree: the cells are the application's to paint.
#include "tree/DataDrawTree.h"

#include <algorithm>

void TCustomDataDrawTree::DoPaintNode(TDTPaintInfo& info)
{
    if (OnDrawNode)
        OnDrawNode(this, info);
}

int TCustomDataDrawTree::DoGetNodeWidth(PDataNode node, TColumnIndex column)
{
    // The event answers the label's width with both text margins; the row
    // geometry counts the content alone and adds the margins itself.
    int width = 2 * TextMargin();
    if (OnGetNodeWidth)
        OnGetNodeWidth(this, nullptr, node, column, width);
    return std::max(0, width - 2 * TextMargin());
}

int TCustomDataDrawTree::DisplayTextWidth(PDataNode node, TColumnIndex column)
{
    return LabelBoxWidth(DoGetNodeWidth(node, column));
}

QPoint TCustomDataDrawTree::DoGetCellContentMargin(PDataNode node, TColumnIndex column, TDTCellContentMarginType kind,
                                                  QPainter* canvas)
{
    QPoint margin(0, 0);
    if (OnGetCellContentMargin)
        OnGetCellContentMargin(this, canvas, node, column, kind, margin);
    return margin;
}
