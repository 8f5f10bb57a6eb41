// Grid scrolling: vertical by shown rows and horizontal by pixels, the bar
// ranges, rows and columns brought into view, and the page measures.
#include "grid/GxCustomGridControl.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <cstdlib>

int TGxCustomGridControl::GetHorzScrollDistance(int oldPos, int newPos)
{
    return oldPos - newPos;
}

int TGxCustomGridControl::GetVertScrollDistance(int oldPos, int newPos)
{
    const int k = std::abs(newPos - oldPos);
    const int gaps = GridSpace[lpTop] + GridSpace[lpBottom];
    int sum = 0;
    // A row measured may run a handler that takes rows away: the count is
    // read again at each step, and the top row stays on a row.
    if (newPos > oldPos) {
        int counted = 0;
        int r = FFirstRow;
        while (r < GetRowCount()) {
            if (GetRowVisible(r)) {
                if (counted == k)
                    break;
                ++counted;
                sum += GetRowExtent(r) + gaps;
            }
            ++r;
        }
        FFirstRow = std::max(0, std::min(r, GetRowCount() - 1));
        return -sum;
    }
    if (newPos < oldPos) {
        int passed = 0;
        while (passed < k && FFirstRow > 0) {
            FFirstRow = std::min(FFirstRow, GetRowCount());
            if (FFirstRow == 0)
                break;
            --FFirstRow;
            if (GetRowVisible(FFirstRow)) {
                ++passed;
                sum += GetRowExtent(FFirstRow) + gaps;
            }
        }
    }
    return sum;
}

void TGxCustomGridControl::UpdateVertScrollBar()
{
    int n = GetShownRowCount();
    if (GetRowCount() == 1)
        n = 0;
    const TRect body = GetBodyRect();
    const int gap = GridSpace[lpTopBottom];
    // The page is the rows that fit at the end: the highest position then
    // shows the last row at the bottom whatever the heights of the rows above
    // (counted from the top row, taller rows at the end would stay below).
    int c = 0;
    int y = body.Bottom;
    for (int r = GetRowCount() - 1; r >= 0; --r) {
        // A measuring handler may have taken rows away.
        if (r >= GetRowCount() || !GetRowVisible(r))
            continue;
        const int extent = GetRowExtent(r);
        if (y - extent - gap < body.Top)
            break;
        ++c;
        y -= extent + gap;
    }
    TGxScrollBar* bar = VertScrollBar();
    if (c < n) {
        bar->SetMax(n);
        bar->SetPageSize(c + 1);
        bar->LargeChange = bar->GetPageSize();
    } else {
        bar->SetMax(0);
    }
    // The range and the page together decide whether the bar shows, as the
    // platform's bar does with each new range: whenever there is a position
    // to scroll to (a page no larger than Max). SetMax alone decides with the
    // page from before, and only when Max changes: from all rows fitting to
    // a few, the bar stayed hidden over rows cut off. A range of 0 has no
    // position to scroll to, whatever the page (0 before any page was set).
    bar->SetVisible(!bar->AutoHide || (bar->GetMax() > 0 && bar->GetPageSize() <= bar->GetMax()));
    if (c + 1 >= n)
        bar->SetPosition(CountVisibleRows(0, FFirstRow));
}

void TGxCustomGridControl::UpdateHorzScrollBar()
{
    TGxScrollBar* bar = HorzScrollBar();
    if (FGridStyle == gsSlides) {
        bar->SetVisible(false);
        return;
    }
    const int w = VisibleColumnsWidth() + (HasOption(goIndicator) ? kIndicatorWidth : 0);
    const int p = bar->GetTrackPosition();
    const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The viewport width as it is when no vertical bar changes it in between.
    const int client = ClientWidth();
    if (client > barExtent)
        bar->SetVisible(client + 1 < w);
    else
        bar->SetVisible(false);
    bar->SetParams(w, client + 1, bar->GetPageSize() - 10);
    if (bar->GetVisible())
        bar->SetPosition(p);
    else if (bar->GetPosition() != 0)
        bar->SetPosition(0);
}

int TGxCustomGridControl::GetHorzScrollRange()
{
    const int a = HasOption(goIndicator) ? kIndicatorWidth : 0;
    const int w = VisibleColumnsWidth();
    if (ClientWidth() - a >= w)
        return 0;
    return w + a - ClientWidth();
}

int TGxCustomGridControl::GetLastRowOnPage()
{
    const TRect body = GetBodyRect();
    int y = body.Top;
    int last = FFirstRow;
    for (int r = FFirstRow; r < GetRowCount(); ++r) {
        if (!GetRowVisible(r))
            continue;
        y += GetRowExtent(r) + GridSpace[lpTopBottom];
        if (y > body.Bottom)
            break;
        last = r;
    }
    return last;
}

int TGxCustomGridControl::GetBottomRow()
{
    const int height = GetBodyRect().Height();
    int sum = 0;
    int last = FFirstRow;
    for (int r = FFirstRow; r < GetRowCount(); ++r) {
        if (!GetRowVisible(r))
            continue;
        sum += GetRowHeight(r) + GridSpace[lpTopBottom];
        if (sum > height)
            break;
        last = r;
    }
    return last;
}

void TGxCustomGridControl::ScrollRowIntoView(int row)
{
    if (!IsValidRow(row))
        return;
    TGxScrollBar* bar = VertScrollBar();
    if (GetLastRowOnPage() < row) {
        const TRect body = GetBodyRect();
        int b = FGridStyle == gsSlides ? GetSlideTop(row) + FSlideSize : GetRowTop(row) + GetRowHeight(row);
        int count = 0;
        // Each row scrolled off the top lifts the row by that row's height.
        for (int r = FFirstRow; r < row && b > body.Bottom; ++r) {
            // A measuring handler may have taken rows away below.
            if (r >= GetRowCount() || !GetRowVisible(r))
                continue;
            b -= GetRowExtent(r) + GridSpace[lpTopBottom];
            ++count;
        }
        bar->MoveBy(count);
        AfterRowsScrolled(count);
    } else if (row < FFirstRow) {
        bar->SetPosition(bar->GetPosition() - CountVisibleRows(row, FFirstRow));
    }
}

void TGxCustomGridControl::ScrollColumnIntoView(TGxCustomColumn* column)
{
    if (!column || column->Position() < FFixedCols)
        return;
    const int x = column->Left - HorzScrollPosition();
    const TRect s = GetScrollableRect();
    int delta = 0;
    if (x < s.Left)
        delta = x - s.Left;
    else if (x + column->Width() > s.Right)
        delta = x + column->Width() - s.Right;
    else
        return;
    HorzScrollBar()->MoveBy(delta);
    PlaceEditor();
}

void TGxCustomGridControl::ScrollColumnResize(TGxCustomColumn* column, int delta, bool headerOnly)
{
    RefreshColumn(column, gaClient);
    const int right = column->GetDrawLeft() + column->Width();
    const TRect area(right - std::max(delta, 0), 0, ClientWidth(), headerOnly ? FHeaderSize : ClientHeight());
    if (area.IsEmpty() || delta == 0)
        return;
    viewport()->scroll(delta, 0, TRect(std::min(right, right - delta), area.Top, area.Right, area.Bottom).ToQRect());
}

int TGxCustomGridControl::GetVisibleRowCount(bool backward)
{
    const int height = GetBodyRect().Height();
    int sum = 0;
    int n = 0;
    for (int r = FFirstRow; r < GetRowCount(); ++r) {
        if (!GetRowVisible(r))
            continue;
        sum += GetRowExtent(r) + GridSpace[lpTopBottom];
        if (sum > height)
            return n;
        ++n;
    }
    if (backward) {
        for (int r = FFirstRow - 1; r >= 0; --r) {
            if (!GetRowVisible(r))
                continue;
            sum += GetRowExtent(r) + GridSpace[lpTopBottom];
            if (sum > height)
                return n;
            ++n;
        }
    }
    return n;
}

int TGxCustomGridControl::GetRowBelowTop(int count)
{
    if (count <= 0)
        return FFirstRow;
    // The page starts at the first row on screen: a sort can leave a hidden
    // row at the top, and counting from it would land one row short.
    int r = NextVisibleRow(FFirstRow);
    int stepped = 0;
    while (stepped < count - 1 && r < GetRowCount() - 1) {
        ++r;
        if (GetRowVisible(r))
            ++stepped;
    }
    return r;
}

int TGxCustomGridControl::GetTopRowFromScroll()
{
    const int pos = VertScrollBar()->GetPosition();
    if (pos == 0)
        return 0;
    int seen = 0;
    for (int r = 0; r < GetRowCount(); ++r) {
        if (GetRowVisible(r) && ++seen == pos)
            return r + 1;
    }
    return GetRowCount();
}

void TGxCustomGridControl::ScrollPixels(const TRect& rect, int dy)
{
    if (dy == 0 || rect.IsEmpty())
        return;
    viewport()->scroll(0, dy, rect.ToQRect());
}
