// Where rows and their elements lie: the position cache, the node at a
// point, row rectangles, hit testing, scrolling and the scroll bars.
#include "tree/DataTrees.h"

#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <climits>

// ---- plain geometry properties ---------------------------------------

void TBaseDataTree::SetIndent(int value)
{
    SetLayoutValue(FIndent, value, true);
}

void TBaseDataTree::SetMargin(int value)
{
    SetLayoutValue(FMargin, value, true);
}

void TBaseDataTree::SetTextMargin(int value)
{
    SetLayoutValue(FTextMargin, value, false);
}

// A spacing change repaints at once unless the tree is loading or inside an
// update bracket; the ones that move the rows' width refresh the bars too.
void TBaseDataTree::SetLayoutValue(int& field, int value, bool affectsScrollBars)
{
    if (value == field)
        return;
    field = value;
    if (HasWindow() && !FLoading && FUpdateCount == 0) {
        if (affectsScrollBars)
            UpdateScrollBars(true);
        viewport()->update();
    }
    // The rows' text moved sideways.
    KeepEditOnItsRow();
}

int TBaseDataTree::CheckImageWidth() const
{
    if (UsesCustomCheckImages())
        return FCustomCheckImages->Width();
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
}

// ---- position cache ----------------------------------------------------

PDataNode TBaseDataTree::FindInPositionCache(PDataNode node, int& position)
{
    if (NeedsCacheInPlace())
        BuildPositionCache();
    position = 0;
    if (!FStates.contains(tsUseCache) || FPositionCache.empty() || !node)
        return nullptr;
    // Last entry not after the node, in the order the rows are shown (with
    // children above their parents the entries are in that order).
    size_t low = 0, high = FPositionCache.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (CompareNodePositions(FPositionCache[mid].first, node, true) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == 0)
        return nullptr;
    position = FPositionCache[low - 1].second;
    return FPositionCache[low - 1].first;
}

PDataNode TBaseDataTree::FindInPositionCache(int position, int& cachedTop)
{
    if (NeedsCacheInPlace())
        BuildPositionCache();
    cachedTop = 0;
    if (!FStates.contains(tsUseCache) || FPositionCache.empty())
        return nullptr;
    auto it = std::upper_bound(FPositionCache.begin(), FPositionCache.end(), position,
                               [](int p, const std::pair<PDataNode, int>& e) { return p < e.second; });
    if (it == FPositionCache.begin())
        return nullptr;
    --it;
    cachedTop = it->second;
    return it->first;
}

// ---- lookups that measure rows ------------------------------------------

TBaseDataTree::TLookupScope::~TLookupScope()
{
    Refreshed();
    if (FScope.FTree)
        --FScope.FTree->FLookupDepth;
}

bool TBaseDataTree::TLookupScope::Refreshed()
{
    TBaseDataTree* tree = FScope.FTree;
    // A handler that freed the tree cut the scope loose: nothing to refresh.
    if (!tree)
        return false;
    const bool moved = tree->RowsEpoch() != FRowsMoved;
    FRowsMoved = tree->RowsEpoch();
    if (tree->FLookupDepth != 1 || !tree->FHeightRefreshPending)
        return moved;
    // The refresh runs lookups of its own (the scroll range asks for the
    // widest row in view) that may measure more rows: repeated until
    // nothing new was measured.
    while (tree && tree->FHeightRefreshPending) {
        tree->FHeightRefreshPending = false;
        RunInDestructor("refreshing measured rows", [tree] {
            tree->UpdateEditBounds();
            if (tree->FUpdateCount == 0 && tree->HasWindow()
                && !tree->FStates.containsAny({tsValidating, tsPainting, tsSizing})) {
                tree->ValidateCache();
                tree->viewport()->update();
                tree->UpdateScrollBars(true);
            }
        });
        tree = FScope.FTree;
    }
    if (!tree)
        return false;
    // The walk done again sees what the refresh moved.
    FRowsMoved = tree->RowsEpoch();
    return true;
}

// ---- node at a point ---------------------------------------------------

PDataNode TBaseDataTree::GetNodeAtEx(int, int y, bool relative, int& nodeTop)
{
    TLookupScope lookup(this);
    const int asked = std::max(y, 0);
    int top = 0;
    PDataNode run = nullptr;
    do {
        y = relative ? asked - FOffsetY : asked;
        run = WalkToNodeAt(y, top);
    } while (lookup.Refreshed());
    if (run)
        nodeTop = relative ? top + FOffsetY : top;
    return run;
}

PDataNode TBaseDataTree::WalkToNodeAt(int y, int& top)
{
    top = 0;
    // Within an update every change drops the cache again: it is built there
    // only for a lookup that walks far, so one near the top (the rows in view,
    // asked after every toggle of a full expand) costs a few rows, not a walk
    // over every row.
    const bool useCache = FVisibleCount > kCacheThreshold && (FUpdateCount == 0 || FStates.contains(tsUseCache));
    PDataNode run = useCache ? FindInPositionCache(y, top) : nullptr;
    bool cached = run != nullptr;
    if (!run) {
        top = 0;
        run = GetFirstVisibleNoInit(nullptr, true);
    }
    for (uint32_t steps = 0; run; ++steps) {
        // Far down while the thread still builds the cache: built here once,
        // every lookup after it is short.
        if (!cached && steps == kCacheThreshold) {
            cached = true;
            int cachedTop = 0;
            PDataNode start = TakeOverPositionCache() ? FindInPositionCache(y, cachedTop) : nullptr;
            if (start && cachedTop >= top) {
                run = start;
                top = cachedTop;
                continue;
            }
        }
        const int height = LookupRowHeight(run);
        // Compared in 64 bits: a row ending past the int range holds every y.
        if (int64_t(y) < int64_t(top) + height)
            break;
        top += height;
        run = NextShownRowNoInit(run, true);
    }
    return run;
}

int TBaseDataTree::LookupRowHeight(PDataNode row)
{
    const bool wasInitialized = row->States.contains(vsInitialized);
    const int height = int(GetNodeHeight(row));
    // Initialised on the way and filtered or hidden there: its row is gone
    // and the rows after it moved up, the cached ones too. The lookup is made
    // again once the rows are refreshed, as after a row measured on the way.
    if (!wasInitialized && !IsDeleted(row) && !GetEffectivelyVisible(row))
        RowsMovedInLookup();
    return height;
}

PDataNode TBaseDataTree::GetNodeAt(int x, int y)
{
    int top = 0;
    return GetNodeAtEx(x, y, true, top);
}

PDataNode TBaseDataTree::TopNode()
{
    int top = 0;
    return GetNodeAtEx(0, 0, true, top);
}

PDataNode TBaseDataTree::BottomNode()
{
    return GetNodeAt(0, viewport()->height() - 1);
}

void TBaseDataTree::SetTopNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetTopNode(node);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot)
        return;
    // An expanding handler may delete the node or a folder above it.
    for (PDataNode run = node->Parent; run && run != FRoot && !IsDeleted(node); run = run->Parent)
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
    if (IsDeleted(node))
        return;
    const QRect r = GetDisplayRect(node, NoColumn, false);
    if (!r.isEmpty() || r.height() >= 0)
        DoSetOffsetXY(FOffsetX, FOffsetY - r.top());
}

void TBaseDataTree::SetBottomNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetBottomNode(node);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot)
        return;
    // An expanding handler may delete the node or a folder above it.
    for (PDataNode run = node->Parent; run && run != FRoot && !IsDeleted(node); run = run->Parent)
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
    if (IsDeleted(node))
        return;
    const QRect r = GetDisplayRect(node, NoColumn, false);
    DoSetOffsetXY(FOffsetX, viewport()->height() + FOffsetY - r.top() - int(node->NodeHeight));
}

// ---- rectangles --------------------------------------------------------

QRect TBaseDataTree::GetTreeRect() const
{
    return QRect(0, 0, std::max(viewport()->width(), FRangeX), std::max(viewport()->height(), FRangeY));
}

int TBaseDataTree::RowTop(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->RowTop(node);
    // Each row on the way is shown, as the row it was stepped from was, unless
    // a handler run by a measurement changed which nodes are rows: only then
    // is that asked again (a climb to the root per row, depth x rows over a
    // deep chain).
    uint64_t shape = FShapeEpoch;
    const auto step = [&](PDataNode row, bool back) {
        const bool known = shape == FShapeEpoch;
        shape = FShapeEpoch;
        if (back)
            return known ? PreviousShownRowNoInit(row, true) : GetPreviousVisibleNoInit(row, true);
        return known ? NextShownRowNoInit(row, true) : GetNextVisibleNoInit(row, true);
    };
    // Summed in 64 bits and given back at most at the int limit, where the
    // scroll range stops: rows past it lie beyond the bar's reach.
    int cachedTop = 0;
    PDataNode run = (FVisibleCount > kCacheThreshold) ? FindInPositionCache(node, cachedTop) : nullptr;
    int64_t top = cachedTop;
    if (!run) {
        top = 0;
        uint32_t steps = 0;
        for (PDataNode prev = GetPreviousVisibleNoInit(node, true); prev; prev = step(prev, true)) {
            // Far down while the thread still builds the cache: built here
            // once, every lookup after it is short.
            if (++steps == kCacheThreshold && TakeOverPositionCache()) {
                if (PDataNode start = FindInPositionCache(node, cachedTop)) {
                    run = start;
                    top = cachedTop;
                    shape = FShapeEpoch;
                    break;
                }
            }
            top += LookupRowHeight(prev);
        }
    }
    while (run && run != node) {
        top += LookupRowHeight(run);
        run = step(run, false);
    }
    return int(std::min<int64_t>(top, INT_MAX));
}

QRect TBaseDataTree::GetDisplayRect(PDataNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                    bool applyCellContentMargin)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetDisplayRect(node, column, textOnly, unclipped, applyCellContentMargin);
    if (!node || node == FRoot)
        return QRect();
    TLookupScope lookup(this);
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    int top = 0;
    int height = 0;
    do {
        // A handler run by a measurement may delete or hide the node.
        if (IsDeleted(node) || !GetEffectivelyVisible(node) || !GetFullyVisible(node))
            return QRect();
        top = RowTop(node);
        height = int(GetNodeHeight(node));
    } while (lookup.Refreshed());
    // The rectangle's bottom has to fit an int too.
    top = std::min(top, INT_MAX - height);
    QRect r(0, top, std::max(viewport()->width(), FRangeX), height);
    if (column < 0 || !FHeader->UseColumns()) {
        r.translate(-FEffectiveOffsetX, FOffsetY);
    } else {
        r.setLeft(FHeader->ColumnLeft(column));
        r.setWidth(FHeader->ColumnWidth(column) - 1);
        r.translate(0, FOffsetY);
    }
    if (!textOnly)
        return r;
    int offsets[ofsEndOfClientArea + 1] = {};
    GetOffsets(node, offsets, ofsText, column);
    // The text sits where its alignment puts it, as it is painted: right to
    // left after the images counted from the right edge, alignment mirrored.
    const bool rightToLeft = IsRightToLeft(column);
    Qt::Alignment alignment = CellTextAlignment(column);
    if (rightToLeft) {
        // Mirrored over the whole column, as painting mirrors the cell.
        if (column >= 0 && FHeader->UseColumns())
            r.setRight(r.left() + FHeader->ColumnWidth(column) - 1);
        r.setRight(r.right() - offsets[ofsLabel]);
        alignment = MirroredAlignment(alignment);
    } else {
        r.setLeft(r.left() + offsets[ofsLabel]);
    }
    const int textWidth = DisplayTextWidth(node, column);
    if (applyCellContentMargin && OnBeforeCellPaint) {
        QImage scratch(1, 1, QImage::Format_ARGB32);
        QPainter canvas(&scratch);
        QRect content = r;
        DoBeforeCellPaint(&canvas, node, column, cpmGetContentMargin, r, content);
        r = content;
    }
    if (unclipped && r.width() < textWidth - 1)
        alignment = rightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    if (unclipped || r.width() > textWidth) {
        if (alignment & Qt::AlignRight)
            r.setLeft(r.right() + 1 - textWidth);
        else if (alignment & Qt::AlignHCenter)
            r = QRect((r.left() + r.right() + 1 - textWidth) / 2, r.top(), textWidth, r.height());
        else
            r.setWidth(textWidth);
    }
    return r;
}

Qt::Alignment TBaseDataTree::CellTextAlignment(TColumnIndex column) const
{
    const TDataTreeColumns& columns = FHeader->Columns();
    const Qt::Alignment alignment = FHeader->UseColumns() && columns.IsValidColumn(column) ? columns[column].TextAlignment()
                                                                                           : TreeAlignment();
    return alignment & Qt::AlignHorizontal_Mask;
}

Qt::Alignment MirroredAlignment(Qt::Alignment alignment)
{
    const Qt::Alignment other = alignment & ~Qt::AlignHorizontal_Mask;
    if (alignment & Qt::AlignRight)
        return other | Qt::AlignLeft;
    if (alignment & Qt::AlignHCenter)
        return alignment;
    return other | Qt::AlignRight;
}

bool TBaseDataTree::IsRightToLeft(TColumnIndex column) const
{
    const TDataTreeColumns& columns = FHeader->Columns();
    if (FHeader->UseColumns() && columns.IsValidColumn(column))
        return columns[column].IsRightToLeftReading();
    return layoutDirection() == Qt::RightToLeft;
}

// ---- row elements ------------------------------------------------------

void TBaseDataTree::GetOffsets(PDataNode node, int offsets[ofsEndOfClientArea + 1], TDTElement upTo, TColumnIndex column,
                               int level)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetOffsets(node, offsets, upTo, column, level);
    const TColumnIndex mainColumn = FHeader->MainColumn();
    const bool isMain = column < 0 || column == mainColumn || !FHeader->UseColumns();
    const TDTPaintOptions paint = FOptions->PaintOptions();
    offsets[ofsMargin] = FMargin;
    int checkOffset = FMargin + FImagesMargin;
    if (isMain) {
        int levels;
        if (paint.contains(toFixedIndent))
            levels = 1;
        else
            levels = (level >= 0 ? level : int(GetNodeLevel(node))) + (paint.contains(toShowRoot) ? 1 : 0);
        checkOffset += FIndent * levels;
    }
    offsets[ofsCheckBox] = checkOffset;
    const int button = ButtonSize();
    offsets[ofsToggleButton] = checkOffset - FImagesMargin - (FIndent - button) / 2 - button + 1;
    if (upTo <= ofsCheckBox)
        return;
    int stateOffset = checkOffset;
    if (isMain && FOptions->MiscOptions().contains(toCheckSupport) && node && node->CheckType != ctNone)
        stateOffset += CheckImageWidth() + FImagesMargin;
    offsets[ofsStateImage] = stateOffset;
    offsets[ofsImage] = stateOffset + ImageWidth(node, true, column);
    offsets[ofsLabel] = offsets[ofsImage] + ImageWidth(node, false, column);
    offsets[ofsText] = offsets[ofsLabel] + FTextMargin - 1;
    if (upTo <= ofsText)
        return;
    offsets[ofsRightOfText] = offsets[ofsText] + DoGetNodeWidth(node, column) + DoGetNodeExtraWidth(node, column);
    offsets[ofsEndOfClientArea] = std::max(viewport()->width(), FRangeX) - FTextMargin;
}

int TBaseDataTree::GetOffset(TDTElement element, PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetOffset(element, node);
    int offsets[ofsEndOfClientArea + 1] = {};
    GetOffsets(node, offsets, element, NoColumn);
    return offsets[element];
}

void TBaseDataTree::DetermineHitPositionLTR(THitInfo& hitInfo, int x, int right, Qt::Alignment alignment)
{
    int offsets[ofsEndOfClientArea + 1] = {};
    GetOffsets(hitInfo.HitNode, offsets, ofsRightOfText, hitInfo.HitColumn);
    const bool isMain = hitInfo.HitColumn < 0 || hitInfo.HitColumn == FHeader->MainColumn();
    PDataNode node = hitInfo.HitNode;
    if (isMain && x < offsets[ofsCheckBox]) {
        const bool hasChildren = node->States.contains(vsHasChildren);
        THitPositions added;
        if (FOptions->PaintOptions().contains(toShowButtons) && hasChildren && x >= offsets[ofsCheckBox] - FIndent) {
            added += hiOnItemButton;
            if (x > offsets[ofsToggleButton])
                added += hiOnItemButtonExact;
        }
        if (added.empty())
            added += hiOnItemIndent;
        hitInfo.HitPositions += added;
        return;
    }
    if (!isMain && FOptions->MiscOptions().contains(toReportMode))
        return;
    if (isMain && x < offsets[ofsStateImage]) {
        hitInfo.HitPositions = {hiOnItem};
        if (node->CheckType != ctNone)
            hitInfo.HitPositions += hiOnItemCheckbox;
        return;
    }
    if (x < offsets[ofsImage]) {
        hitInfo.HitPositions += hiOnStateIcon;
        return;
    }
    if (x < offsets[ofsLabel]) {
        hitInfo.HitPositions += hiOnNormalIcon;
        return;
    }
    // The label is the box its selection is painted in: the text (and a
    // static text after it) with its margins, placed as painting places it.
    const int width = LabelBoxWidth(offsets[ofsRightOfText] - offsets[ofsText]);
    const auto [first, end] = TDTCellGeometry::LabelSpan(offsets[ofsLabel], right, width, alignment);
    if (x < first)
        hitInfo.HitPositions += hiOnItemLeft;
    else if (x < end)
        hitInfo.HitPositions += hiOnItemLabel;
    else
        hitInfo.HitPositions += hiOnItemRight;
}

void TBaseDataTree::GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo)
{
    hitInfo = THitInfo{};
    if (x < 0)
        hitInfo.HitPositions += hiToLeft;
    else if (x > std::max(viewport()->width(), FRangeX))
        hitInfo.HitPositions += hiToRight;
    if (y < 0)
        hitInfo.HitPositions += hiAbove;
    else if (y > std::max(viewport()->height(), FRangeY))
        hitInfo.HitPositions += hiBelow;
    const bool columns = FHeader->UseColumns();
    if (relative) {
        // Fixed columns do not scroll.
        if (!columns || x >= FHeader->Columns().FixedColumnsWidth())
            x += FEffectiveOffsetX;
        y -= FOffsetY;
    }
    hitInfo.HitPointX = x;
    hitInfo.HitPointY = y;
    if (!hitInfo.HitPositions.empty())
        return;
    int top = 0;
    hitInfo.HitNode = GetNodeAtEx(x, y, false, top);
    if (!hitInfo.HitNode) {
        hitInfo.HitPositions += hiNowhere;
        return;
    }
    if (!hitInfo.HitNode->States.contains(vsInitialized))
        InitNode(hitInfo.HitNode);
    int cellWidth = std::max(viewport()->width(), FRangeX);
    hitInfo.HitColumn = NoColumn;
    Qt::Alignment alignment = CellTextAlignment(NoColumn);
    if (columns) {
        // The column under x, widened over empty neighbours as its text is painted.
        const TDataTreeColumns& all = FHeader->Columns();
        int left = 0;
        int right = 0;
        TColumnIndex column = all.ColumnAndBoundsAt(x, left, right, false);
        if (column >= 0 && FOptions->AutoOptions().contains(toAutoSpanColumns)) {
            while (column >= 0 && DoGetCellIsEmpty(hitInfo.HitNode, column)) {
                const TColumnIndex previous = all.PreviousVisibleColumn(column);
                if (previous < 0)
                    break;
                column = previous;
                left -= all[column].Width();
            }
            for (TColumnIndex next = all.NextVisibleColumn(column); next >= 0 && DoGetCellIsEmpty(hitInfo.HitNode, next);
                 next = all.NextVisibleColumn(next))
                right += all[next].Width();
        }
        hitInfo.HitColumn = column;
        if (column < 0)
            return;
        cellWidth = right - left;
        x -= left;
        alignment = CellTextAlignment(column);
    }
    // A valid column, or the whole row without columns.
    hitInfo.HitPositions += hiOnItem;
    if (FOptions->MiscOptions().contains(toNodeHeightResize)) {
        if (y <= top + 1)
            hitInfo.HitPositions += hiUpperSplitter;
        else if (y >= top + int(hitInfo.HitNode->NodeHeight) - 3)
            hitInfo.HitPositions += hiLowerSplitter;
    }
    if (IsRightToLeft(hitInfo.HitColumn))
        DetermineHitPositionRTL(hitInfo, x, cellWidth, alignment);
    else
        DetermineHitPositionLTR(hitInfo, x, cellWidth, alignment);
}

void TBaseDataTree::DetermineHitPositionRTL(THitInfo& hitInfo, int x, int right, Qt::Alignment alignment)
{
    // Counted from the cell's right edge the elements lie as in a left-to-right
    // cell. The text is painted with its alignment mirrored, which seen from
    // the right edge is the column's own alignment again.
    const TDTCellGeometry cell{0, right, true};
    DetermineHitPositionLTR(hitInfo, cell.ToOffset(x), right, alignment);
}

TDropMode TBaseDataTree::DetermineDropMode(int y, const THitInfo& hitInfo, const QRect& nodeRect) const
{
    if (!hitInfo.HitNode)
        return dmNowhere;
    const bool onContent = hitInfo.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon});
    // In report mode a node is a target only through its label and icons in
    // the main column, unless whole rows take drops.
    const bool fullRowDrop = FOptions->MiscOptions().contains(toFullRowDrag)
        || FOptions->SelectionOptions().contains(toFullRowSelect);
    if (FOptions->MiscOptions().contains(toReportMode) && !fullRowDrop
        && (!onContent || (FHeader->UseColumns() && hitInfo.HitColumn != FHeader->MainColumn())))
        return dmNowhere;
    if (!onContent && FOptions->PaintOptions().contains(toShowDropmark))
        return y < (nodeRect.top() + nodeRect.bottom() + 1) / 2 ? dmAbove : dmBelow;
    return dmOnNode;
}

// ---- expanding whole branches -----------------------------------------

void TBaseDataTree::FullExpand(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->FullExpand(node);
    const TDeferredFreeScope scope(this);
    if (!FRoot->FirstChild)
        return;
    DoStateChange({tsExpanding});
    StartOperation(okExpand);
    BeginUpdate();
    try {
        PDataNode stop = nullptr;
        PDataNode run;
        if (node && node != FRoot) {
            stop = NextAfterBranch(node);
            run = node;
            if (!run->States.contains(vsInitialized))
                InitNode(run);
        } else {
            run = GetFirst();
        }
        while (run && run != stop && !OperationCanceled()) {
            if (!run->States.contains(vsExpanded) && CanToggleInBulk(run)) {
                // No handler to free anything on the way.
                FBulkToggle = run;
                ToggleNode(run);
            } else if (!run->States.contains(vsExpanded)) {
                // A handler that frees the node or a branch around it sends the
                // walk on after the node's branch; without its end the walk ends.
                TNodeWatch watch(*this, {run, NextAfterBranch(run), stop});
                ToggleNode(run);
                if (stop && !watch[2])
                    break;
                if (!watch[0]) {
                    run = watch[1];
                    continue;
                }
            }
            // Initialising the next node may call out: the heights are made whole first.
            if (!FPendingHeights.empty()) {
                PDataNode next = GetNextNoInit(run);
                if (next && InitCallsOut(next))
                    FlushPendingHeights();
            }
            run = GetNext(run);
        }
        FlushPendingHeights();
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        FlushPendingHeights();
        EndOperation(okExpand);
        EndUpdate();
        DoStateChange({}, {tsExpanding});
        throw;
    }
    EndOperation(okExpand);
    EndUpdate();
    DoStateChange({}, {tsExpanding});
}

void TBaseDataTree::FullCollapse(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->FullCollapse(node);
    const TDeferredFreeScope scope(this);
    if (!FRoot->FirstChild)
        return;
    if (node == FRoot)
        node = nullptr;
    DoStateChange({tsCollapsing});
    BeginUpdate();
    try {
        // A handler that frees the node being collapsed goes on from the node
        // before it; one that frees the branch being collapsed ends the walk.
        TNodeWatch branch(*this, {node});
        PDataNode run = GetLastVisibleNoInit(node, true, true);
        // With children above the node comes after its branch, so the walk
        // back from its last child passes the branch's first row and goes on
        // into the rows above: it ends where it leaves the branch.
        while (run && run != node && (!node || HasAsParent(run, node))) {
            const bool toggled = run->States.contains(vsExpanded) && run->States.contains(vsHasChildren);
            if (toggled && CanToggleInBulk(run)) {
                // No handler to free anything on the way.
                FBulkToggle = run;
                ToggleNode(run);
            } else if (toggled) {
                TNodeWatch watch(*this, {run, GetPreviousNoInit(run, true)});
                ToggleNode(run);
                if (node && !branch[0])
                    break;
                if (!watch[0]) {
                    run = watch[1];
                    continue;
                }
            }
            run = GetPreviousNoInit(run, true);
        }
        if (node && branch[0] && node->States.contains(vsExpanded) && node->States.contains(vsHasChildren)) {
            FBulkToggle = node;
            ToggleNode(node);
        }
        FlushPendingHeights();
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        FlushPendingHeights();
        EndUpdate();
        DoStateChange({}, {tsCollapsing});
        throw;
    }
    EndUpdate();
    DoStateChange({}, {tsCollapsing});
}

// ---- scrolling ---------------------------------------------------------

bool TBaseDataTree::ScrollIntoView(PDataNode node, bool center, bool horizontally)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ScrollIntoView(node, center, horizontally);
    const TDeferredFreeScope scope(this);
    if (!node || node == FRoot)
        return false;
    // An expanding handler may delete the node or a folder above it.
    for (PDataNode run = node->Parent; run && run != FRoot && !IsDeleted(node); run = run->Parent)
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
    if (IsDeleted(node))
        return false;
    const bool columns = FHeader->UseColumns();
    const TColumnIndex column = columns && FHeader->Columns().IsValidColumn(FFocusedColumn) ? FFocusedColumn : NoColumn;
    const QRect r = GetDisplayRect(node, column, !FOptions->MiscOptions().contains(toGridExtensions));
    if (r.isNull())
        return false;
    const int clientHeight = viewport()->height();
    bool scrolled = false;
    if (r.top() < 0) {
        scrolled = DoSetOffsetXY(FOffsetX, FOffsetY - r.top() + (center ? clientHeight / 2 : 0));
    } else if (r.top() + r.height() > clientHeight || center) {
        const int bottom = r.top() + r.height();
        int offset = center ? FOffsetY - bottom + clientHeight / 2 : FOffsetY - bottom + clientHeight;
        // A horizontal bar about to appear takes room from the bottom.
        const TScrollStyle bars = FScrollBarOptions.ScrollBars();
        const bool horizontalBar = bars == ssHorizontal || bars == ssBoth;
        if (!columns && horizontalBar && !horizontalScrollBar()->isVisible() && FRangeX > viewport()->width())
            offset -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        scrolled = DoSetOffsetXY(FOffsetX, offset);
    }
    if (horizontally) {
        const int fixed = columns ? FHeader->Columns().FixedColumnsWidth() : 0;
        const bool centerX = center && r.width() <= viewport()->width() - fixed;
        const int before = FOffsetX;
        ScrollIntoView(FFocusedColumn, centerX, node);
        scrolled = scrolled || FOffsetX != before;
    }
    // Scrolling may bring the horizontal bar, which takes room from the
    // bottom and which the scroll area shows only once the range change is
    // delivered: the bars are laid out now and the row looked at again, so
    // the node asked for is not left under the bar.
    if (HasWindow() && isVisible()) {
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(this, &layout);
    }
    if (!IsDeleted(node)) {
        const QRect now = GetDisplayRect(node, column, !FOptions->MiscOptions().contains(toGridExtensions));
        const int below = now.isNull() ? 0 : std::min(now.top() + now.height() - viewport()->height(), now.top());
        if (below > 0 && !IsDeleted(node))
            scrolled = DoSetOffsetXY(FOffsetX, FOffsetY - below) || scrolled;
    }
    return scrolled;
}

bool TBaseDataTree::ScrollIntoView(TColumnIndex column, bool center, PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ScrollIntoView(column, center, node);
    const TDeferredFreeScope scope(this);
    int left = 0;
    int right = 0;
    const bool columns = FHeader->UseColumns() && FHeader->Columns().IsValidColumn(column);
    const int clientWidth = viewport()->width();
    const int fixed = FHeader->UseColumns() ? FHeader->Columns().FixedColumnsWidth() : 0;
    bool fixedColumn = false;
    if (columns) {
        // In client coordinates, as the rows show them.
        left = FHeader->ColumnLeft(column);
        right = left + FHeader->ColumnWidth(column);
        fixedColumn = FHeader->Columns()[column].Options().contains(coFixed);
    } else {
        if (!node || !FOptions->SelectionOptions().contains(toCenterScrollIntoView))
            return false;
        const QRect r = GetDisplayRect(node, NoColumn, !FOptions->MiscOptions().contains(toGridExtensions));
        left = r.left();
        right = r.right() + 1;
        center = false;
    }
    const int current = FEffectiveOffsetX;
    int wanted = current;
    if (fixedColumn || center) {
        if (!center)
            return false;
        wanted = left + current + (right - left) / 2 - fixed / 2 - clientWidth / 2;
    } else if (right > clientWidth) {
        wanted = current + std::min(right - clientWidth, left - fixed);
    } else if (left < fixed) {
        wanted = current + left - fixed;
    }
    if (wanted != current)
        DoSetOffsetXY(OffsetXForEffective(wanted), FOffsetY);
    return true;
}

int TBaseDataTree::ComputeRTLOffset(bool) const
{
    const int area = viewport()->width();
    return area >= FRangeX ? area - FRangeX : 0;
}

int TBaseDataTree::RTLShift() const
{
    return layoutDirection() == Qt::RightToLeft && FHeader->UseColumns() ? ComputeRTLOffset(true) : 0;
}

void TBaseDataTree::UpdateEffectiveOffsetX()
{
    FEffectiveOffsetX = layoutDirection() == Qt::RightToLeft ? std::max(0, FRangeX + FOffsetX - viewport()->width())
                                                             : -FOffsetX;
}

int TBaseDataTree::OffsetXForEffective(int effective) const
{
    return layoutDirection() == Qt::RightToLeft ? effective + viewport()->width() - FRangeX : -effective;
}

bool TBaseDataTree::DoSetOffsetXY(int x, int y, TScrollUpdateOptions options, const QRect* clipRect)
{
    const TDeferredFreeScope scope(this);
    const int clientWidth = viewport()->width();
    const int clientHeight = viewport()->height();
    x = std::clamp(x, std::min(0, clientWidth - FRangeX), 0);
    y = std::clamp(y, std::min(0, clientHeight - FRangeY), 0);
    if (x == FOffsetX && y == FOffsetY)
        return false;
    const int shiftBefore = ScrollShiftX();
    const int dy = y - FOffsetY;
    FOffsetX = x;
    FOffsetY = y;
    UpdateEffectiveOffsetX();
    // What the rows move by on screen: right to left the offset counts from
    // the other end, so its change moves them the other way.
    const int dx = ScrollShiftX() - shiftBefore;
    // The rows move under a shown hint: it would name what is no longer there.
    if (FStates.contains(tsHint))
        CancelHint();
    if (HasWindow() && FUpdateCount == 0) {
        if (options.contains(suoScrollClientArea)) {
            const QRect client = viewport()->rect();
            const QRect clip = clipRect ? *clipRect & client : client;
            if (FStates.contains(tsToggling)) {
                // The toggle repaints what it changed; moving the pixels
                // first would only be drawn over.
                viewport()->update();
            } else if (FOptions->PaintOptions().contains(toShowBackground) && !FBackground.isNull()) {
                // The picture stays where it is: the child controls move, every pixel is drawn again.
                viewport()->scroll(dx, dy);
                viewport()->update();
            } else if (const int fixedWidth = FHeader->UseColumns() ? FHeader->Columns().FixedColumnsWidth() : 0;
                       dx != 0 && fixedWidth > 0) {
                // Fixed columns stay in place: only the part right of them moves sideways.
                viewport()->scroll(dx, 0, clip & QRect(fixedWidth, 0, std::max(0, client.width() - fixedWidth),
                                                       client.height()));
                if (dy != 0)
                    viewport()->scroll(0, dy, clip);
            } else if (clipRect) {
                viewport()->scroll(dx, dy, clip);
            } else {
                viewport()->scroll(dx, dy);
            }
        }
        if (options.contains(suoUpdateNCArea) && dx != 0 && options.contains(suoRepaintHeader)
            && FHeader->Options().contains(hoVisible))
            FHeader->InvalidateHeader();
        // Without columns the width to scroll is that of the rows in view.
        if (dy != 0 && !FHeader->UseColumns()
            && !FStates.containsAny({tsSizing, tsThumbTracking, tsDrawSelPending, tsDrawSelecting}))
            UpdateHorizontalScrollBar(true);
    }
    // The scroll bars show the new offsets (Qt repaints a bar whose value
    // changes, so suoRepaintScrollBars asks nothing more). A bar is left alone
    // while the window is being sized, which sets the bars afterwards, and
    // the vertical one while its thumb is dragged: it has the value already.
    if (options.contains(suoUpdateNCArea) && !FStates.contains(tsSizing)) {
        const bool vertical = dy != 0 && !FStates.contains(tsThumbTracking);
        FApplyingScrollBar = true;
        if (dx != 0)
            horizontalScrollBar()->setValue(-FOffsetX);
        if (vertical)
            verticalScrollBar()->setValue(-FOffsetY);
        FApplyingScrollBar = false;
        // Without columns the width to scroll is that of the rows in view.
        if (vertical && !FHeader->UseColumns() && !FStates.containsAny({tsDrawSelPending, tsDrawSelecting}))
            UpdateHorizontalScrollBar(options.contains(suoRepaintScrollBars));
    }
    // The row under a resting pointer changed: hot tracking follows it.
    if (HasWindow() && isVisible()) {
        const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
        if (viewport()->rect().contains(cursor))
            HandleHotTrack(cursor.x(), cursor.y());
    }
    DoScroll(dx, dy);
    return true;
}

void TBaseDataTree::SetOffsetX(int value)
{
    DoSetOffsetXY(value, FOffsetY);
}

void TBaseDataTree::SetOffsetY(int value)
{
    DoSetOffsetXY(FOffsetX, value);
}

void TBaseDataTree::scrollContentsBy(int, int)
{
    // The tree's own slot on each bar's value change moves the offset (see
    // InitInputParts); the scroll area's default would scroll the viewport.
}

void TBaseDataTree::UpdateHorizontalRange()
{
    if (FHeader->UseColumns()) {
        FRangeX = FHeader->Columns().GetTotalWidth();
        return;
    }
    // Inside an update every toggle or insertion moves the rows and drops the
    // position cache, so measuring the rows in view each time would find them
    // again from the top (or rebuild the cache) per change: the update's end
    // updates the scroll bars of a shown tree and measures them once.
    if (FUpdateCount > 0 && HasWindow())
        return;
    FRangeX = GetMaxRightExtend();
}

int TBaseDataTree::GetMaxRightExtend()
{
    int extent = 0;
    int top = 0;
    PDataNode run = GetNodeAtEx(0, 0, true, top);
    const int clientHeight = viewport()->height();
    while (run && top < clientHeight) {
        int offsets[ofsEndOfClientArea + 1] = {};
        GetOffsets(run, offsets, ofsRightOfText, NoColumn);
        extent = std::max(extent, offsets[ofsRightOfText] + FTextMargin);
        top += int(run->NodeHeight);
        run = NextShownRowNoInit(run, true);
    }
    return extent;
}

void TBaseDataTree::UpdateRanges()
{
    UpdateVerticalRange();
    UpdateHorizontalRange();
}

void TBaseDataTree::UpdateVerticalScrollBar(bool)
{
    UpdateVerticalRange();
    if (FUpdateCount > 0)
        return;
    const int page = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    FApplyingScrollBar = true;
    bar->setPageStep(std::max(page, 1));
    bar->setSingleStep(int(FScrollBarOptions.VerticalIncrement()));
    bar->setRange(0, std::max(0, FRangeY - page));
    // An always visible bar over a short tree shows, disabled.
    bar->setEnabled(bar->maximum() > 0);
    FApplyingScrollBar = false;
    const TScrollStyle bars = FScrollBarOptions.ScrollBars();
    DoShowScrollBar(Qt::Vertical, (bars == ssVertical || bars == ssBoth)
                                      && (page < FRangeY || FScrollBarOptions.AlwaysVisible()));
    // Re-apply the offset: a shorter tree may no longer reach it.
    if (!DoSetOffsetXY(FOffsetX, FOffsetY)) {
        FApplyingScrollBar = true;
        bar->setValue(-FOffsetY);
        FApplyingScrollBar = false;
    }
}

void TBaseDataTree::UpdateHorizontalScrollBar(bool)
{
    UpdateHorizontalRange();
    UpdateEffectiveOffsetX();
    if (FUpdateCount > 0 || !HasWindow())
        return;
    const int page = viewport()->width();
    QScrollBar* bar = horizontalScrollBar();
    FApplyingScrollBar = true;
    bar->setPageStep(std::max(page, 1));
    bar->setSingleStep(int(FScrollBarOptions.HorizontalIncrement()));
    bar->setRange(0, std::max(0, FRangeX - page));
    bar->setEnabled(bar->maximum() > 0);
    FApplyingScrollBar = false;
    const TScrollStyle bars = FScrollBarOptions.ScrollBars();
    DoShowScrollBar(Qt::Horizontal, (bars == ssHorizontal || bars == ssBoth)
                                        && (page < FRangeX || FScrollBarOptions.AlwaysVisible()));
    if (!DoSetOffsetXY(FOffsetX, FOffsetY)) {
        FApplyingScrollBar = true;
        bar->setValue(-FOffsetX);
        FApplyingScrollBar = false;
    }
}

void TBaseDataTree::DoShowScrollBar(Qt::Orientation bar, bool show)
{
    // The bar itself follows its policy (as needed, or always with AlwaysVisible).
    bool& shown = FScrollBarShown[bar == Qt::Vertical ? 1 : 0];
    if (shown == show)
        return;
    shown = show;
    if (OnShowScrollBar)
        OnShowScrollBar(this, bar, show);
}

void TBaseDataTree::UpdateScrollBars(bool doRepaint)
{
    UpdateVerticalRange();
    if (!HasWindow())
        return;
    UpdateVerticalScrollBar(doRepaint);
    UpdateHorizontalScrollBar(doRepaint);
}

void TBaseDataTree::InvalidateNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InvalidateNode(node);
    if (!node)
        return;
    node->States -= vsHeightMeasured;
    if (FUpdateCount > 0 || !HasWindow())
        return;
    const QRect r = GetDisplayRect(node, NoColumn, false);
    if (!r.isEmpty())
        viewport()->update(r);
}

void TBaseDataTree::InvalidateToBottom(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InvalidateToBottom(node);
    if (FUpdateCount > 0 || !HasWindow())
        return;
    if (!node || node == FRoot || !node->States.contains(vsInitialized) || !GetEffectivelyVisible(node)) {
        viewport()->update();
        return;
    }
    QRect r = GetDisplayRect(node, NoColumn, false);
    if (r.top() < viewport()->height()) {
        // Children shown above their parent are painted above its row.
        if (FOptions->PaintOptions().contains(toChildrenAbove) && node->States.contains(vsExpanded))
            r.setTop(r.top() - int(node->TotalHeight + node->NodeHeight));
        r.setBottom(viewport()->height());
        viewport()->update(r);
    }
}

void TBaseDataTree::InvalidateColumn(TColumnIndex column)
{
    if (FUpdateCount > 0 || !HasWindow() || column < 0 || column >= FHeader->ColumnCount())
        return;
    viewport()->update(QRect(FHeader->ColumnLeft(column), 0, FHeader->ColumnWidth(column), viewport()->height()));
}

void TBaseDataTree::InvalidateColumnWithSpans(TColumnIndex column, PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InvalidateColumnWithSpans(column, node);
    InvalidateColumn(column);
    // A focused cell may be drawn over the empty cells after it, so they change with it.
    if (!node || column < 0 || column == FHeader->MainColumn() || !FHeader->UseColumns()
        || !FOptions->AutoOptions().contains(toAutoSpanColumns))
        return;
    const TDataTreeColumns& columns = FHeader->Columns();
    for (TColumnIndex next = columns.NextVisibleColumn(column);
         next >= 0 && columns[next].BiDiMode() == cbdLeftToRight && DoGetCellIsEmpty(node, next);
         next = columns.NextVisibleColumn(next))
        InvalidateColumn(next);
}

void TBaseDataTree::resizeEvent(QResizeEvent* event)
{
    // Qt resizes the rows from inside its own layout of the scroll area (a
    // scroll bar shown or hidden, a frame or margin changed, the window
    // resized) and goes on with the widget once this returns.
    const TQtDeliveryScope qtDelivery(this);
    QAbstractScrollArea::resizeEvent(event);
    DoStateChange({tsSizing});
    try {
        UpdateScrollBars(false);
        // Without columns nothing else moves an open editor to the new width.
        if (FStates.contains(tsEditing) && !FHeader->UseColumns())
            UpdateEditBounds();
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        // Left behind, the state would keep every later height change from the scroll bars.
        FStates -= tsSizing;
        throw;
    }
    DoStateChange({}, {tsSizing});
}

void TBaseDataTree::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The theme state follows toThemeAware once there is a window: options
    // changed before it came could not reach the state.
    const bool themed = FOptions->PaintOptions().contains(toThemeAware);
    if (themed != FStates.contains(tsUseThemes))
        DoStateChange(themed ? TDataTreeStates{tsUseThemes} : TDataTreeStates{}, themed ? TDataTreeStates{} : TDataTreeStates{tsUseThemes});
    WatchDensity();
    UpdateScrollBars(false);
    // Drops are taken once there is a window; the option may have been set before.
    if (FOptions->MiscOptions().contains(toAcceptOLEDrop))
        viewport()->setAcceptDrops(true);
}

void TBaseDataTree::ApplyScrollBarPolicies()
{
    const TScrollStyle bars = FScrollBarOptions.ScrollBars();
    const bool always = FScrollBarOptions.AlwaysVisible();
    const auto policy = [always](bool allowed) {
        if (!allowed)
            return Qt::ScrollBarAlwaysOff;
        return always ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    };
    setVerticalScrollBarPolicy(policy(bars == ssVertical || bars == ssBoth));
    setHorizontalScrollBarPolicy(policy(bars == ssHorizontal || bars == ssBoth));
    UpdateScrollBars(true);
}
