// The owner-draw tree: every cell's content is painted by the application
// through OnDrawNode, and a node is as wide as OnGetNodeWidth says.
#pragma once

#include "tree/DataTrees.h"

// Hands painting, measuring and cell margins over to the application: the overrides called by the
// base tree pass each request on to an event. Without handlers nothing is painted, the content
// width is 0 and the margin is zero.
class TCustomDataDrawTree : public TBaseDataTree {
    Q_OBJECT

public:
    using TDTDrawNodeEvent = TTreeEvent<void(TBaseDataTree*, const TDTPaintInfo& paintInfo)>;
    using TDTGetCellContentMarginEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node,
                                                            TColumnIndex column, TDTCellContentMarginType kind,
                                                            QPoint& margin)>;
    using TDTGetNodeWidthEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node,
                                                    TColumnIndex column, int& nodeWidth)>;

    explicit TCustomDataDrawTree(QWidget* parent = nullptr) : TBaseDataTree(parent) {}

    TDTDrawNodeEvent OnDrawNode;
    TDTGetCellContentMarginEvent OnGetCellContentMargin;
    // The canvas argument is null. The width arrives preset to both text margins, and the answer
    // must include them: with a margin of 4, an answer of 58 counts as 50 of content.
    TDTGetNodeWidthEvent OnGetNodeWidth;

    // The owner-drawn cell's margin comes from OnGetCellContentMargin.
    QPoint DoGetCellContentMargin(PDataNode node, TColumnIndex column, TDTCellContentMarginType kind = ccmtAllSides,
                                  QPainter* canvas = nullptr) override;
    // The answer is the same for every node and column, so neither parameter is looked at.
    TDTHintKind GetDefaultHintKind(PDataNode, TColumnIndex) const override { return vhkOwnerDraw; }

protected:
    void DoPaintNode(TDTPaintInfo& info) override;
    int DoGetNodeWidth(PDataNode node, TColumnIndex column) override;
    int DisplayTextWidth(PDataNode node, TColumnIndex column) override;
};

class TDataDrawTree : public TCustomDataDrawTree {
    Q_OBJECT

public:
    using TCustomDataDrawTree::TCustomDataDrawTree;
};
