// Where rows and their elements lie: the position cache, the node at a
// point, row rectangles, hit testing, scrolling and the scroll bars.
#include "tree/DataTrees.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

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
    // Last entry not after the node.
    size_t low = 0, high = FPositionCache.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (CompareNodePositions(FPositionCache[mid].first, node) <= 0)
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

// ---- node at a point ---------------------------------------------------

PDataNode TBaseDataTree::GetNodeAtEx(int, int y, bool relative, int& nodeTop)
{
    if (y < 0)
        y = 0;
    if (relative)
        y -= FOffsetY;
    int top = 0;
    PDataNode run = (FVisibleCount > kCacheThreshold) ? FindInPositionCache(y, top) : nullptr;
    if (!run) {
        top = 0;
        run = GetFirstVisibleNoInit(nullptr, true);
    }
    while (run) {
        const int height = int(GetNodeHeight(run));
        if (y < top + height)
            break;
        top += height;
        run = GetNextVisibleNoInit(run, true);
    }
    if (run)
        nodeTop = relative ? top + FOffsetY : top;
    return run;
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
    if (!node || node == FRoot)
        return;
    for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent)
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
    const QRect r = GetDisplayRect(node, NoColumn, false);
    if (!r.isEmpty() || r.height() >= 0)
        DoSetOffsetXY(FOffsetX, FOffsetY - r.top());
}

void TBaseDataTree::SetBottomNode(PDataNode node)
{
    if (!node || node == FRoot)
        return;
    for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent)
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
    const QRect r = GetDisplayRect(node, NoColumn, false);
    DoSetOffsetXY(FOffsetX, viewport()->height() + FOffsetY - r.top() - int(node->NodeHeight));
}

// ---- rectangles --------------------------------------------------------

QRect TBaseDataTree::GetTreeRect() const
{
    return QRect(0, 0, std::max(viewport()->width(), FRangeX), std::max(viewport()->height(), FRangeY));
}

QRect TBaseDataTree::GetDisplayRect(PDataNode node, TColumnIndex column, bool textOnly, bool unclipped, bool)
{
    if (!node || node == FRoot)
        return QRect();
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    if (!GetEffectivelyVisible(node) || !GetFullyVisible(node))
        return QRect();
    int top = 0;
    PDataNode run = (FVisibleCount > kCacheThreshold) ? FindInPositionCache(node, top) : nullptr;
    if (run) {
        while (run && run != node) {
            top += int(GetNodeHeight(run));
            run = GetNextVisibleNoInit(run, true);
        }
    } else {
        top = 0;
        for (PDataNode prev = GetPreviousVisibleNoInit(node, true); prev; prev = GetPreviousVisibleNoInit(prev, true))
            top += int(GetNodeHeight(prev));
    }
    const int height = int(GetNodeHeight(node));
    QRect r(0, top, std::max(viewport()->width(), FRangeX), height);
    if (column < 0 || !FHeader->UseColumns()) {
        r.translate(FOffsetX, FOffsetY);
    } else {
        r.setLeft(FHeader->ColumnLeft(column));
        r.setWidth(FHeader->ColumnWidth(column) - 1);
        r.translate(0, FOffsetY);
    }
    if (!textOnly)
        return r;
    int offsets[ofsEndOfClientArea + 1] = {};
    GetOffsets(node, offsets, ofsText, column);
    r.setLeft(r.left() + offsets[ofsLabel]);
    const int textWidth = DoGetNodeWidth(node, column);
    if (unclipped || r.width() > textWidth)
        r.setWidth(textWidth);
    return r;
}

// ---- row elements ------------------------------------------------------

void TBaseDataTree::GetOffsets(PDataNode node, int offsets[ofsEndOfClientArea + 1], TDTElement upTo, TColumnIndex column)
{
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
            levels = int(GetNodeLevel(node)) + (paint.contains(toShowRoot) ? 1 : 0);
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
    const int width = offsets[ofsRightOfText] - offsets[ofsText];
    if (width > right - offsets[ofsLabel]) {
        hitInfo.HitPositions += hiOnItemLabel;
        return;
    }
    if (alignment & Qt::AlignRight) {
        hitInfo.HitPositions += x < right - width ? hiOnItemLeft : hiOnItemLabel;
    } else if (alignment & Qt::AlignHCenter) {
        const int start = (right + offsets[ofsLabel] - width) / 2;
        if (x < start)
            hitInfo.HitPositions += hiOnItemLeft;
        else if (x < start + width)
            hitInfo.HitPositions += hiOnItemLabel;
        else
            hitInfo.HitPositions += hiOnItemRight;
    } else {
        hitInfo.HitPositions += x < offsets[ofsLabel] + width ? hiOnItemLabel : hiOnItemRight;
    }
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
            x -= FOffsetX;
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
    Qt::Alignment alignment = Qt::AlignLeft;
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
        alignment = all[column].TextAlignment();
    }
    // A valid column, or the whole row without columns.
    hitInfo.HitPositions += hiOnItem;
    if (FOptions->MiscOptions().contains(toNodeHeightResize)) {
        if (y <= top + 1)
            hitInfo.HitPositions += hiUpperSplitter;
        else if (y >= top + int(hitInfo.HitNode->NodeHeight) - 3)
            hitInfo.HitPositions += hiLowerSplitter;
    }
    if (layoutDirection() == Qt::RightToLeft)
        DetermineHitPositionLTR(hitInfo, cellWidth - x, cellWidth, Qt::AlignLeft);
    else
        DetermineHitPositionLTR(hitInfo, x, cellWidth, alignment);
}

TDropMode TBaseDataTree::DetermineDropMode(int y, const THitInfo& hitInfo, const QRect& nodeRect) const
{
    if (!hitInfo.HitNode)
        return dmNowhere;
    const bool onContent = hitInfo.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon});
    if (!onContent && FOptions->PaintOptions().contains(toShowDropmark))
        return y < (nodeRect.top() + nodeRect.bottom() + 1) / 2 ? dmAbove : dmBelow;
    return dmOnNode;
}

// ---- expanding whole branches -----------------------------------------

void TBaseDataTree::FullExpand(PDataNode node)
{
    if (!FRoot->FirstChild)
        return;
    DoStateChange({tsExpanding});
    StartOperation(okExpand);
    BeginUpdate();
    try {
        PDataNode stop = nullptr;
        PDataNode run;
        if (node && node != FRoot) {
            for (PDataNode climb = node; climb != FRoot && !stop; climb = climb->Parent)
                stop = climb->NextSibling;
            run = node;
            if (!run->States.contains(vsInitialized))
                InitNode(run);
        } else {
            run = GetFirst();
        }
        while (run && run != stop && !OperationCanceled()) {
            if (!run->States.contains(vsExpanded))
                ToggleNode(run);
            run = GetNext(run);
        }
    } catch (...) {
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
    if (!FRoot->FirstChild)
        return;
    if (node == FRoot)
        node = nullptr;
    DoStateChange({tsCollapsing});
    BeginUpdate();
    try {
        PDataNode run = GetLastVisibleNoInit(node, true, true);
        while (run && run != node) {
            if (run->States.contains(vsExpanded) && run->States.contains(vsHasChildren))
                ToggleNode(run);
            run = GetPreviousNoInit(run, true);
        }
        if (node && node->States.contains(vsExpanded) && node->States.contains(vsHasChildren))
            ToggleNode(node);
    } catch (...) {
        EndUpdate();
        DoStateChange({}, {tsCollapsing});
        throw;
    }
    EndUpdate();
    DoStateChange({}, {tsCollapsing});
}

// ---- scrolling ---------------------------------------------------------

bool TBaseDataTree::ScrollIntoView(PDataNode node, bool center, bool)
{
    if (!node || node == FRoot)
        return false;
    for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent)
        if (!run->States.contains(vsExpanded))
            ToggleNode(run);
    const QRect r = GetDisplayRect(node, NoColumn, !FOptions->MiscOptions().contains(toGridExtensions));
    if (r.isNull())
        return false;
    const int clientHeight = viewport()->height();
    if (r.top() < 0) {
        return DoSetOffsetXY(FOffsetX, FOffsetY - r.top() + (center ? clientHeight / 2 : 0));
    }
    if (r.top() + r.height() > clientHeight || center) {
        const int bottom = r.top() + r.height();
        int offset = center ? FOffsetY - bottom + clientHeight / 2 : FOffsetY - bottom + clientHeight;
        return DoSetOffsetXY(FOffsetX, offset);
    }
    return false;
}

bool TBaseDataTree::DoSetOffsetXY(int x, int y)
{
    const int clientWidth = viewport()->width();
    const int clientHeight = viewport()->height();
    x = std::clamp(x, std::min(0, clientWidth - FRangeX), 0);
    y = std::clamp(y, std::min(0, clientHeight - FRangeY), 0);
    if (x == FOffsetX && y == FOffsetY)
        return false;
    const int dx = x - FOffsetX;
    const int dy = y - FOffsetY;
    FOffsetX = x;
    FOffsetY = y;
    if (FStates.contains(tsHint))
        DoStateChange({}, {tsHint});
    if (OnScroll)
        OnScroll(this, dx, dy);
    FApplyingScrollBar = true;
    verticalScrollBar()->setValue(-FOffsetY);
    horizontalScrollBar()->setValue(-FOffsetX);
    FApplyingScrollBar = false;
    if (HasWindow() && FUpdateCount == 0)
        viewport()->scroll(dx, dy);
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
    if (FApplyingScrollBar)
        return;
    DoSetOffsetXY(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

void TBaseDataTree::UpdateHorizontalRange()
{
    if (FHeader->UseColumns()) {
        FRangeX = FHeader->Columns().GetTotalWidth();
        return;
    }
    // Without columns the range is the widest row now in view.
    int extent = 0;
    int top = 0;
    PDataNode run = GetNodeAtEx(0, 0, true, top);
    const int clientHeight = viewport()->height();
    while (run && top < clientHeight) {
        int offsets[ofsEndOfClientArea + 1] = {};
        GetOffsets(run, offsets, ofsRightOfText, NoColumn);
        extent = std::max(extent, offsets[ofsRightOfText] + FTextMargin);
        top += int(run->NodeHeight);
        run = GetNextVisibleNoInit(run, true);
    }
    FRangeX = extent;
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
    bar->setSingleStep(FDefaultNodeHeight);
    bar->setRange(0, std::max(0, FRangeY - page));
    // An always visible bar over a short tree shows, disabled.
    bar->setEnabled(bar->maximum() > 0);
    FApplyingScrollBar = false;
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
    if (FUpdateCount > 0 || !HasWindow())
        return;
    const int page = viewport()->width();
    QScrollBar* bar = horizontalScrollBar();
    FApplyingScrollBar = true;
    bar->setPageStep(std::max(page, 1));
    bar->setSingleStep(FIndent);
    bar->setRange(0, std::max(0, FRangeX - page));
    bar->setEnabled(bar->maximum() > 0);
    FApplyingScrollBar = false;
    if (!DoSetOffsetXY(FOffsetX, FOffsetY)) {
        FApplyingScrollBar = true;
        bar->setValue(-FOffsetX);
        FApplyingScrollBar = false;
    }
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
    if (FUpdateCount > 0 || !HasWindow())
        return;
    if (!node || node == FRoot || !node->States.contains(vsInitialized) || !GetEffectivelyVisible(node)) {
        viewport()->update();
        return;
    }
    QRect r = GetDisplayRect(node, NoColumn, false);
    if (r.top() < viewport()->height()) {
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

void TBaseDataTree::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    DoStateChange({tsSizing});
    UpdateScrollBars(false);
    DoStateChange({}, {tsSizing});
}

void TBaseDataTree::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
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
