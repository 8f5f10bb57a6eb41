// The tree's side of the header: the class factories, the cells of a row
// under columns, and the widest content of a column.
#include "tree/DataTrees.h"

std::unique_ptr<TDTHeader> TBaseDataTree::GetHeaderClass()
{
    return std::make_unique<TDTHeader>(this);
}

std::unique_ptr<TDataTreeColumn> TBaseDataTree::GetColumnClass(TDataTreeColumns& owner, TColumnIndex index)
{
    return std::make_unique<TDataTreeColumn>(owner, index);
}

void TBaseDataTree::DoHeaderClick(const TDTHeaderHitInfo& hit)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderClick)
        OnHeaderClick(FHeader.get(), hit);
}

void TBaseDataTree::DoHeaderMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderMouseUp)
        OnHeaderMouseUp(FHeader.get(), button, shift, x, y);
}

void TBaseDataTree::DoHeaderDragged(TColumnIndex column, int oldPosition)
{
    const TDeferredFreeScope scope(this);
    if (OnHeaderDragged)
        OnHeaderDragged(FHeader.get(), column, oldPosition);
}

void TBaseDataTree::DoColumnResize(TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    if (FLoading || !HasWindow())
        return;
    // Multi-line rows wrap anew at the new width.
    for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        if (run->States.contains(vsInitialized) && run->States.contains(vsMultiline))
            run->States -= vsHeightMeasured;
    UpdateHorizontalScrollBar(true);
    // A column still being built (sized in its constructor) is not in the collection yet.
    if (column >= 0 && FHeader->Columns().IsValidColumn(column)) {
        const int left = FHeader->ColumnLeft(column);
        if (layoutDirection() == Qt::RightToLeft) {
            // The columns grow to the left: everything up to the column's right edge moved.
            viewport()->update(QRect(0, 0, left + FHeader->ColumnWidth(column), viewport()->height()));
            FHeader->InvalidateHeader();
        } else {
            // A text spanning from an earlier column over this one changes with it too.
            const int from = FOptions->AutoOptions().contains(toAutoSpanColumns) ? 0 : left;
            viewport()->update(QRect(from, 0, std::max(0, viewport()->width() - from), viewport()->height()));
            FHeader->InvalidateHeader(&FHeader->Columns()[column], true);
        }
    }
    const bool resizingAll = FHeader->States().contains(hstResizing);
    if (FHeader->States().contains(hstColumnTracking) && !resizingAll)
        viewport()->repaint();
    if (OnColumnResize && !resizingAll)
        OnColumnResize(FHeader.get(), column);
    if (FStates.contains(tsEditing))
        UpdateEditBounds();
}

std::vector<TDTPaintCell> TBaseDataTree::PaintCells() const
{
    if (!FHeader->UseColumns()) {
        TDTPaintCell cell;
        cell.Alignment = CellTextAlignment(NoColumn);
        return {cell};
    }
    std::vector<TDTPaintCell> scrolling;
    std::vector<TDTPaintCell> fixed;
    const bool themed = FStates.contains(tsUseThemes);
    for (TDataTreeColumn* column : FHeader->Columns().VisibleColumns()) {
        TDTPaintCell cell;
        cell.Column = column->Index();
        // In the rows' own coordinates: fixed columns move with the scrolling.
        cell.Left = column->GetLeft() + FEffectiveOffsetX;
        cell.Width = column->Width();
        const TDTColumnOptions o = column->Options();
        if (!o.contains(coParentColor) && !(o.contains(coStyleColor) && themed))
            cell.Color = ColorToQColor(column->Color(), palette());
        cell.Alignment = column->TextAlignment();
        (o.contains(coFixed) ? fixed : scrolling).push_back(cell);
    }
    scrolling.insert(scrolling.end(), fixed.begin(), fixed.end());
    return scrolling;
}

bool TBaseDataTree::DoGetCellIsEmpty(PDataNode node, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    bool isEmpty = true;
    if (OnGetCellIsEmpty)
        OnGetCellIsEmpty(this, node, column, isEmpty);
    return isEmpty;
}

std::vector<TColumnIndex> TBaseDataTree::AdjustPaintCellRect(TDTPaintInfo&)
{
    return {};
}

int TBaseDataTree::LevelAfter(PDataNode previous, int previousLevel, PDataNode node) const
{
    // In tree order the node's parent is the row before or one of its
    // ancestors, met by a climb as long as the branches closed between them.
    int level = previousLevel;
    for (PDataNode run = previous; run && run != FRoot; run = run->Parent, --level)
        if (run == node->Parent)
            return level + 1;
    return node->Parent == FRoot ? 0 : int(GetNodeLevel(node));
}

int TBaseDataTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth)
{
    // A cancelled operation keeps the column as it is.
    if (OperationCanceled())
        return FHeader->ColumnWidth(column);
    // The measuring handlers may delete rows the walk still holds.
    const TDeferredFreeScope scope(this);
    StartOperation(okGetMaxColumnWidth);
    int result = 0;
    try {
        if (OnBeforeGetMaxColumnWidth)
            OnBeforeGetMaxColumnWidth(FHeader.get(), column, useSmartColumnWidth);
        int top = 0;
        PDataNode run = useSmartColumnWidth ? GetNodeAtEx(0, 0, true, top) : GetFirstVisible(nullptr, true);
        const int bottom = viewport()->height();
        // Each row's level follows from the row before, and the walk steps
        // on from a row it knows is shown, unless a measuring handler changed
        // which rows are: a climb to the root for each row took depth x rows.
        PDataNode last = nullptr;
        int level = -1;
        while (run && !OperationCanceled()) {
            level = last ? LevelAfter(last, level, run) : int(GetNodeLevel(run));
            last = run;
            const uint32_t shownBefore = FVisibleCount;
            int offsets[ofsEndOfClientArea + 1] = {};
            GetOffsets(run, offsets, ofsLabel, column, level);
            const int cellWidth =
                DoGetNodeWidth(run, column) + DoGetNodeExtraWidth(run, column) + DoGetCellContentMargin(run, column).x();
            // A multi-line cell wraps: its text width is what it needs.
            if (column >= 0 && run->States.contains(vsMultiline))
                result = cellWidth;
            else  // the label holds the text between a margin on each side
                result = std::max(result, offsets[ofsLabel] + 2 * FTextMargin + cellWidth);
            if (useSmartColumnWidth) {
                top += int(GetNodeHeight(run));
                if (top >= bottom)
                    break;
            }
            run = FVisibleCount == shownBefore ? NextShownRow(run, true) : GetNextVisible(run, true);
        }
        if (FOptions->PaintOptions().contains(toShowVertGridLines))
            ++result;
        if (OnAfterGetMaxColumnWidth)
            OnAfterGetMaxColumnWidth(FHeader.get(), column, result);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        EndOperation(okGetMaxColumnWidth);
        throw;
    }
    EndOperation(okGetMaxColumnWidth);
    return result;
}
