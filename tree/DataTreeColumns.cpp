// The tree header's columns: width limits, options, the display order and
// the geometry the tree and the header paint and hit-test with.
#include "tree/DataTreeColumns.h"

#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

// ---- the stored record -------------------------------------------------

void THeaderRecordReader::Fail(const char* what)
{
    throw EDataTreeError(QStringLiteral("Unable to load the header, the data is damaged (%1).").arg(QLatin1String(what)), 2002);
}

int32_t THeaderRecordReader::ReadI32()
{
    if (Remaining() < 4)
        Fail("truncated");
    const int32_t value = qFromLittleEndian<int32_t>(FData.constData() + FPosition);
    FPosition += 4;
    return value;
}

QString THeaderRecordReader::ReadUtf16()
{
    const int32_t count = ReadI32();
    // The length is checked against what is left before anything is allocated.
    if (count < 0 || qsizetype(count) > Remaining() / 2)
        Fail("text length");
    QString text(count, Qt::Uninitialized);
    for (int32_t i = 0; i < count; ++i)
        text[i] = QChar(qFromLittleEndian<uint16_t>(FData.constData() + FPosition + 2 * i));
    FPosition += 2 * qsizetype(count);
    return text;
}

QString THeaderRecordReader::ReadUtf8()
{
    const int32_t count = ReadI32();
    if (count < 0 || qsizetype(count) > Remaining())
        Fail("text length");
    const QString text = QString::fromUtf8(FData.constData() + FPosition, count);
    FPosition += count;
    return text;
}

void WriteRecordI32(QByteArray& stream, int32_t value)
{
    char bytes[4];
    qToLittleEndian<int32_t>(value, bytes);
    stream.append(bytes, 4);
}

void WriteRecordUtf16(QByteArray& stream, const QString& text)
{
    WriteRecordI32(stream, int32_t(text.size()));
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<uint16_t>(c.unicode(), unit);
        stream.append(unit, 2);
    }
}

void WriteRecordUtf8(QByteArray& stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    WriteRecordI32(stream, int32_t(bytes.size()));
    stream.append(bytes);
}

std::unique_ptr<TDataTreeColumn> TDTColumnsHost::CreateColumn(TDataTreeColumns& owner, TColumnIndex index)
{
    return std::make_unique<TDataTreeColumn>(owner, index);
}

// ---- TDataTreeColumn ---------------------------------------------------

TDataTreeColumn::TDataTreeColumn(TDataTreeColumns& owner, TColumnIndex index)
    : FOwner(owner)
    , FIndex(index)
    // The width for new columns may come from a stored record: it still has to fit the limits.
    , FWidth(std::clamp(owner.NewColumnWidth(), kDefaultMinWidth, kDefaultMaxWidth))
    , FPosition(uint32_t(std::max(index, 0)))
    , FPreviousWidth(FWidth)
{
    // Not yet in the collection: nothing to tell.
    if (FOptions.contains(coParentColor))
        FColor = owner.Host().TreeColor();
    if (FOptions.contains(coParentBidiMode))
        FBiDiMode = owner.Host().TreeRightToLeft() ? cbdRightToLeft : cbdLeftToRight;
}

void TDataTreeColumn::SyncBiDiMode()
{
    if (!FOptions.contains(coParentBidiMode))
        return;
    const TColumnBiDiMode mode = FOwner.Host().TreeRightToLeft() ? cbdRightToLeft : cbdLeftToRight;
    if (mode == FBiDiMode)
        return;
    // Set directly: SetBiDiMode would end following the tree.
    FBiDiMode = mode;
    Changed();
}

void TDataTreeColumn::SyncColor()
{
    if (!FOptions.contains(coParentColor))
        return;
    const uint32_t color = FOwner.Host().TreeColor();
    if (color == FColor)
        return;
    // Set directly: an explicit colour would end following the tree.
    FColor = color;
    Changed();
}

void TDataTreeColumn::Changed()
{
    if (!FRemoved)
        FOwner.Update(this);
}

void TDataTreeColumn::SetText(const QString& value)
{
    if (FText == value)
        return;
    FText = value;
    Changed();
}

void TDataTreeColumn::SetAlignment(TAlignment value)
{
    if (FAlignment == value)
        return;
    FAlignment = value;
    Changed();
}

void TDataTreeColumn::SetWidth(int value)
{
    if (FRemoved)
        return;
    // The resize handlers may remove this column while the width is told.
    const TDataTreeColumns::TOperationScope scope(FOwner);
    TDTColumnsHost& host = FOwner.Host();
    // Widths are summed into edges and totals: they keep the stored record's
    // bound even where the limits are off.
    value = std::clamp(value, 0, kMaxRecordWidth);
    if (!host.FixingArea()) {
        if (FOptions.contains(coVisible) && FOptions.contains(coFixed)) {
            // The fixed area stays between the two percentages of the client
            // width; the percentages win over the columns' own limits.
            int maxTotal = 0;
            int minTotal = 0;
            for (int i = 0; i < FOwner.Count(); ++i) {
                const TDataTreeColumn& c = FOwner[i];
                if (c.FOptions.contains(coVisible) && c.FOptions.contains(coFixed)) {
                    maxTotal += c.FMaxWidth;
                    minTotal += c.FMinWidth;
                }
            }
            const int clientWidth = host.ClientWidth();
            const int fixedWidth = FOwner.FixedColumnsWidth();
            const int minPercent = host.FixedMinWidthPercent();
            const int maxPercent = host.FixedMaxWidthPercent();
            if (maxPercent > 0)
                minTotal = std::min(minTotal, clientWidth * maxPercent / 100);
            if (minPercent > 0)
                maxTotal = std::max(maxTotal, clientWidth * minPercent / 100);
            const int others = fixedWidth - FWidth;
            const int upper = std::min(maxTotal - others, FMaxWidth);
            const int lower = std::max(minTotal - others, FMinWidth);
            value = std::min(std::max(value, lower), upper);
            if (minPercent > 0)
                value = std::max(value, clientWidth * minPercent / 100 - others);
            if (maxPercent > 0)
                value = std::min(value, clientWidth * maxPercent / 100 - others);
            // The other fixed columns may already take more than the
            // percentage allows (their minimums, or a repair still pending
            // while the tree has no window): this one then has nothing left,
            // never less than nothing.
            value = std::max(value, 0);
        } else {
            value = std::min(std::max(value, FMinWidth), FMaxWidth);
        }
    }
    if (value == FWidth)
        return;
    FPreviousWidth = FWidth;
    if (!host.Resizing())
        FTookRemainder = false;
    const bool inRun = FOwner.FWidthRuns > 0;
    // The auto-size column's width is only ever set by AdjustAutoSizeColumn.
    if (!(host.AutoResize() && FIndex == host.AutoSizeIndex())) {
        if (inRun) {
            if (!FOwner.FEdgesStale) {
                FOwner.FRunTotalWidth = FOwner.GetTotalWidth();
                FOwner.FEdgesStale = true;
            }
            if (Visible())
                FOwner.FRunTotalWidth += value - FWidth;
            FWidth = value;
        } else {
            FWidth = value;
            FOwner.RecalculatePositions();
        }
    }
    if (host.Loading() || FOwner.Updating())
        return;
    // Sizing the auto-size column sums every other width: once per run.
    if (host.AutoResize() && inRun)
        FOwner.FAutoSizeStale = true;
    else if (host.AutoResize())
        FOwner.AdjustAutoSizeColumn(FIndex, false);
    if (!FRemoved)
        host.ColumnResized(FIndex);
}

void TDataTreeColumn::SetMinWidth(int value)
{
    const TDataTreeColumns::TOperationScope scope(FOwner);
    value = std::max(value, 0);
    value = std::min(value, FMaxWidth);
    if (value == FMinWidth)
        return;
    FMinWidth = value;
    SetWidth(FWidth);
    Changed();
}

void TDataTreeColumn::SetMaxWidth(int value)
{
    const TDataTreeColumns::TOperationScope scope(FOwner);
    value = std::clamp(value, FMinWidth, kMaxRecordWidth);
    if (value == FMaxWidth)
        return;
    FMaxWidth = value;
    SetWidth(FWidth);
    Changed();
}

void TDataTreeColumn::SetMargin(int value)
{
    if (value < 0)
        value = kDefaultMargin;
    if (value == FMargin)
        return;
    FMargin = value;
    Changed();
}

void TDataTreeColumn::SetSpacing(int value)
{
    if (value == FSpacing)
        return;
    FSpacing = value;
    Changed();
}

void TDataTreeColumn::SetOptions(TDTColumnOptions value)
{
    const TDTColumnOptions old = FOptions;
    if (value == old)
        return;
    FOptions = value;
    if (FRemoved)
        return;
    // The fixed-area repair fires resize handlers that may remove this column.
    const TDataTreeColumns::TOperationScope scope(FOwner);
    const TDTColumnOptions newlySet = value - old;
    if (newlySet.contains(coParentBidiMode))
        SyncBiDiMode();
    if (newlySet.contains(coParentColor))
        SyncColor();
    if (newlySet.contains(coAutoSpring))
        FSpringRemainder = 0;
    TDTColumnsHost& host = FOwner.Host();
    if (old.contains(coFixed) != value.contains(coFixed) && value.contains(coVisible))
        host.FixedAreaChanged();
    Changed();
    if (host.Loading() || FRemoved)
        return;
    if (old.contains(coVisible) != value.contains(coVisible))
        host.ColumnVisibilityChanged(FIndex, value.contains(coVisible));
}

void TDataTreeColumn::SetPosition(uint32_t value)
{
    if (FRemoved)
        return;
    if (FOwner.FHost.Loading() || FOwner.Updating()) {
        FPosition = value;
        return;
    }
    value = std::min(value, uint32_t(FOwner.Count() - 1));
    if (value == FPosition)
        return;
    // Ending an edit runs handlers, which may remove this column or others.
    const TDataTreeColumns::TOperationScope scope(FOwner);
    FOwner.FHost.CancelEdit();
    if (FRemoved)
        return;
    value = std::min(value, uint32_t(FOwner.Count() - 1));
    FOwner.SyncPositionArrayLength();
    FOwner.MoveInPositionArray(*this, value);
    Changed();
    if (FRemoved)
        return;
    value = FPosition;

    // A moved column joins the fixed area when it lands next to it: it takes
    // coFixed from its left neighbour if fixed, else from its right one.
    const auto& order = FOwner.FOrder;
    const bool fixed = FOptions.contains(coFixed);
    TColumnIndex neighbour = InvalidColumn;
    if (fixed && value > 0)
        neighbour = order[value - 1];
    else if (value + 1 < order.size())
        neighbour = order[value + 1];
    if (neighbour >= 0) {
        TDTColumnOptions options = FOptions;
        if (FOwner[neighbour].FOptions.contains(coFixed))
            options += coFixed;
        else
            options -= coFixed;
        SetOptions(options);
    }
}

int TDataTreeColumn::GetLeft() const
{
    if (FOptions.contains(coVisible) && FOptions.contains(coFixed))
        return FLeftEdge;
    return FLeftEdge - FOwner.Host().EffectiveOffsetX();
}

QString TDataTreeColumn::GetDisplayName() const
{
    for (QChar c : FText)
        if (c.unicode() >= 256)
            return QStringLiteral("Column %1").arg(FIndex);
    return FText;
}

// ---- TDataTreeColumns --------------------------------------------------

TDataTreeColumn& TDataTreeColumns::AddColumn()
{
    // More could not be saved and loaded again, and their edges would pass
    // what an int holds.
    if (Count() >= TDataTreeColumn::kMaxRecordColumns)
        throw EDataTreeError(QStringLiteral("Unable to add a column, the header already holds %1 columns.")
                                 .arg(TDataTreeColumn::kMaxRecordColumns), 0);
    TDataTreeColumn* column = nullptr;
    {
        // Fitting the new column in fires resize handlers, which may remove
        // it again before the caller has it.
        const TOperationScope scope(*this);
        FItems.push_back(FHost.CreateColumn(*this, Count()));
        column = FItems.back().get();
        Update(column);
        if (column->FRemoved && !scope.FOuter) {
            // No operation of the caller's holds it: it is kept, Removed(),
            // until the next column is added or the collection goes, so the
            // reference handed back stays good.
            const auto it = std::find_if(FRemovedColumns.begin(), FRemovedColumns.end(),
                                         [column](const auto& c) { return c.get() == column; });
            if (it != FRemovedColumns.end()) {
                FRemovedAddedColumn = std::move(*it);
                FRemovedColumns.erase(it);
                return *column;
            }
        }
    }
    FRemovedAddedColumn.reset();
    return *column;
}

TDataTreeColumns::~TDataTreeColumns()
{
    // A handler freed the collection while operations were open: their
    // scopes, still on the stack, must not touch it again.
    for (TOperationScope* scope = FInnermostScope; scope; scope = scope->FOuter)
        scope->FColumns = nullptr;
}

TDataTreeColumns::TOperationScope::~TOperationScope()
{
    if (!FColumns)
        return;
    FColumns->FInnermostScope = FOuter;
    if (FOuter || FColumns->FRemovedColumns.empty())
        return;
    // Taken off the collection before they go: a descendant column's
    // destructor runs code of its own.
    std::vector<std::unique_ptr<TDataTreeColumn>> removed;
    removed.swap(FColumns->FRemovedColumns);
}

void TDataTreeColumns::DeleteColumn(TColumnIndex index)
{
    if (!IsValidColumn(index))
        return;
    const TOperationScope scope(*this);
    TDataTreeColumn* column = FItems[size_t(index)].get();
    // Ending an edit runs handlers, which may remove columns: the column is
    // looked up again afterwards.
    FHost.CancelEdit();
    if (column->FRemoved)
        return;
    index = column->FIndex;
    // Inside an update or a load the positions, not the order, say where
    // each column goes (the order is rebuilt from them at the end): the gap
    // the column leaves is closed in both, so that they still agree.
    const uint32_t gone = column->FPosition;
    for (const auto& item : FItems)
        if (item.get() != column && item->FPosition > gone)
            --item->FPosition;
    AdjustPositionsForIndex(index);
    for (TColumnIndex* i : {&FHotIndex, &FPressedIndex, &FSizingIndex, &FClickedIndex})
        *i = AdjustIndexForRemoval(*i, index);
    column->FRemoved = true;
    FRemovedColumns.push_back(std::move(FItems[size_t(index)]));
    FItems.erase(FItems.begin() + index);
    for (int i = index; i < Count(); ++i)
        FItems[size_t(i)]->FIndex = i;
    FHost.ColumnRemoved(index, Count());
    Update(nullptr);
}

void TDataTreeColumns::Clear()
{
    const TOperationScope scope(*this);
    FClearing = true;
    FHost.CancelEdit();
    FHotIndex = FPressedIndex = FSizingIndex = FClickedIndex = NoColumn;
    for (auto& column : FItems) {
        column->FRemoved = true;
        FRemovedColumns.push_back(std::move(column));
    }
    FItems.clear();
    FOrder.clear();
    FClearing = false;
    FHost.ColumnsChanged();
}

void TDataTreeColumns::EndUpdate()
{
    if (FUpdateCount == 0)
        return;
    SyncPositionArrayLength();
    if (FUpdateCount == 1)
        RebuildPositionArray();
    --FUpdateCount;
    if (FUpdateCount == 0)
        Update(nullptr);
}

TColumnIndex TDataTreeColumns::AdjustIndexForRemoval(TColumnIndex index, TColumnIndex removed)
{
    if (index == removed)
        return NoColumn;
    return index > removed ? index - 1 : index;
}

TColumnIndex TDataTreeColumns::MainColumnAfterRemoval(TColumnIndex main, TColumnIndex removed, int remaining)
{
    if (main == removed)
        return remaining > 0 ? 0 : NoColumn;
    return main > removed ? main - 1 : main;
}

void TDataTreeColumns::Update(TDataTreeColumn* item)
{
    (void)item;
    SyncPositionArrayLength();
    if (FHost.Loading())
        FNeedPositionsFix = true;
    else
        RecalculatePositions();
    if (FHost.Loading())
        return;
    if (FHost.AutoResize())
        AdjustAutoSizeColumn(NoColumn, false);
    FHost.ColumnsChanged();
}

void TDataTreeColumns::Loaded()
{
    SyncPositionArrayLength();
    RebuildPositionArray();
}

void TDataTreeColumns::SyncPositionArrayLength()
{
    const size_t count = FItems.size();
    if (FOrder.size() == count)
        return;
    const size_t old = FOrder.size();
    FOrder.resize(count);
    for (size_t i = old; i < count; ++i)
        FOrder[i] = TColumnIndex(i);
    if (count < old) {
        // After shrinking, squeeze the surviving entries back into 0..count-1.
        bool again = true;
        while (again) {
            again = false;
            for (TColumnIndex& v : FOrder)
                if (v >= TColumnIndex(count)) {
                    --v;
                    again = true;
                }
        }
    }
}

void TDataTreeColumns::RebuildPositionArray()
{
    const int count = Count();
    std::vector<TColumnIndex> order(size_t(count), InvalidColumn);
    bool permutation = true;
    for (int i = 0; i < count && permutation; ++i) {
        const uint32_t p = FItems[size_t(i)]->FPosition;
        if (p >= uint32_t(count) || order[p] != InvalidColumn)
            permutation = false;
        else
            order[p] = i;
    }
    if (!permutation)
        for (int i = 0; i < count; ++i)
            order[size_t(i)] = i;
    FOrder = std::move(order);
    FNeedPositionsFix = false;
    RecalculatePositions(true);
}

void TDataTreeColumns::EndWidthRun()
{
    if (FWidthRuns == 0 || --FWidthRuns > 0)
        return;
    if (FEdgesStale)
        RecalculatePositions();
    if (FAutoSizeStale) {
        FAutoSizeStale = false;
        if (FHost.AutoResize() && !FHost.Loading() && !Updating())
            AdjustAutoSizeColumn(NoColumn, false);
    }
}

void TDataTreeColumns::RecalculatePositions(bool force)
{
    if (FNeedPositionsFix || (!force && Updating()))
        return;
    FEdgesStale = false;
    // Every column is at most kMaxRecordWidth wide and there are at most
    // kMaxRecordColumns of them: the running sum stays within an int.
    static_assert(int64_t(TDataTreeColumn::kMaxRecordWidth) * TDataTreeColumn::kMaxRecordColumns
                  <= std::numeric_limits<int>::max());
    int left = 0;
    for (size_t p = 0; p < FOrder.size(); ++p) {
        TDataTreeColumn& column = *FItems[size_t(FOrder[p])];
        column.FPosition = uint32_t(p);
        column.FLeftEdge = left;
        if (column.Visible())
            left += column.FWidth;
    }
}

void TDataTreeColumns::MoveInPositionArray(TDataTreeColumn& column, uint32_t position)
{
    auto from = std::find(FOrder.begin(), FOrder.end(), column.FIndex);
    if (from == FOrder.end())
        return;
    auto to = FOrder.begin() + position;
    if (from < to)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
}

void TDataTreeColumns::AdjustPositionsForIndex(TColumnIndex index)
{
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), index), FOrder.end());
    for (TColumnIndex& v : FOrder)
        if (v > index)
            --v;
}

TColumnIndex TDataTreeColumns::ColumnAtPosition(uint32_t position) const
{
    return position < FOrder.size() ? FOrder[position] : NoColumn;
}

void TDataTreeColumns::ResetPositions(bool reversed)
{
    const int count = Count();
    FOrder.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        FOrder[size_t(i)] = reversed ? count - 1 - i : i;
    RecalculatePositions(true);
}

TColumnIndex TDataTreeColumns::ColumnAtPoint(QPoint p, bool relative) const
{
    if (p.x() < 0 || p.y() < 0 || p.y() > FHost.TreeHeight())
        return InvalidColumn;
    int left = 0;
    int right = 0;
    return ColumnAndBoundsAt(p.x(), left, right, relative);
}

TColumnIndex TDataTreeColumns::ColumnAndBoundsAt(int x, int& left, int& right, bool relative) const
{
    int sum = (relative && x >= FixedColumnsWidth()) ? -FHost.EffectiveOffsetX() : 0;
    sum += FHost.RTLShift();
    if (x < sum)
        return InvalidColumn;
    for (TColumnIndex index : FOrder) {
        const TDataTreeColumn& column = *FItems[size_t(index)];
        if (!column.Visible())
            continue;
        left = sum;
        sum += column.FWidth;
        right = sum;
        if (x < sum)
            return index;
    }
    return InvalidColumn;
}

void TDataTreeColumns::GetColumnBounds(TColumnIndex index, int& left, int& right) const
{
    if (!IsValidColumn(index)) {
        left = 0;
        right = FHost.ClientWidth();
        return;
    }
    left = (*this)[index].GetLeft() + FHost.RTLShift();
    right = left + (*this)[index].FWidth;
}

bool TDataTreeColumns::Shown(TColumnIndex index, bool considerAllowFocus) const
{
    const TDTColumnOptions o = FItems[size_t(index)]->FOptions;
    return o.contains(coVisible) && (!considerAllowFocus || o.contains(coAllowFocus));
}

TColumnIndex TDataTreeColumns::FirstVisibleColumn(bool considerAllowFocus) const
{
    if (Updating() || FHost.Loading())
        return InvalidColumn;
    for (TColumnIndex index : FOrder)
        if (Shown(index, considerAllowFocus))
            return index;
    return InvalidColumn;
}

TColumnIndex TDataTreeColumns::LastVisibleColumn(bool considerAllowFocus) const
{
    if (Updating() || FHost.Loading())
        return InvalidColumn;
    for (auto it = FOrder.rbegin(); it != FOrder.rend(); ++it)
        if (Shown(*it, considerAllowFocus))
            return *it;
    return InvalidColumn;
}

TColumnIndex TDataTreeColumns::NextColumn(TColumnIndex index) const
{
    if (!IsValidColumn(index))
        return InvalidColumn;
    const uint32_t p = (*this)[index].FPosition + 1;
    return p < FOrder.size() ? FOrder[p] : InvalidColumn;
}

TColumnIndex TDataTreeColumns::PreviousColumn(TColumnIndex index) const
{
    if (!IsValidColumn(index))
        return InvalidColumn;
    const uint32_t p = (*this)[index].FPosition;
    return p > 0 && p <= FOrder.size() ? FOrder[p - 1] : InvalidColumn;
}

// Positions set inside an update may not agree with the order until the
// update ends, so the walks take at most one step a column: they end
// whatever the two say meanwhile.
TColumnIndex TDataTreeColumns::NextVisibleColumn(TColumnIndex index, bool considerAllowFocus) const
{
    int steps = Count();
    for (TColumnIndex i = NextColumn(index); i >= 0 && steps-- > 0; i = NextColumn(i))
        if (Shown(i, considerAllowFocus))
            return i;
    return InvalidColumn;
}

TColumnIndex TDataTreeColumns::PreviousVisibleColumn(TColumnIndex index, bool considerAllowFocus) const
{
    int steps = Count();
    for (TColumnIndex i = PreviousColumn(index); i >= 0 && steps-- > 0; i = PreviousColumn(i))
        if (Shown(i, considerAllowFocus))
            return i;
    return InvalidColumn;
}

std::vector<TDataTreeColumn*> TDataTreeColumns::VisibleColumns() const
{
    std::vector<TDataTreeColumn*> result;
    for (TColumnIndex index : FOrder)
        if (FItems[size_t(index)]->Visible())
            result.push_back(FItems[size_t(index)].get());
    return result;
}

int TDataTreeColumns::FixedColumnsWidth() const
{
    int width = 0;
    for (const auto& c : FItems)
        if (c->FOptions.contains(coVisible) && c->FOptions.contains(coFixed))
            width += c->FWidth;
    return width;
}

int TDataTreeColumns::GetTotalWidth() const
{
    if (FEdgesStale)
        return FRunTotalWidth;
    for (auto it = FOrder.rbegin(); it != FOrder.rend(); ++it) {
        const TDataTreeColumn& c = *FItems[size_t(*it)];
        if (c.Visible())
            return c.FLeftEdge + c.FWidth;
    }
    return 0;
}

int TDataTreeColumns::HorizontalScrollStep() const
{
    int sum = 0;
    int n = 0;
    for (const auto& c : FItems)
        if (c->Visible() && !c->FOptions.contains(coFixed)) {
            sum += c->FWidth;
            ++n;
        }
    if (n == 0)
        return FHost.Indent();
    // Round half to even, as the mean of two widths often ends in .5.
    return int(std::nearbyint(double(sum) / n));
}

void TDataTreeColumns::AdjustAutoSizeColumn(TColumnIndex current, bool force)
{
    (void)current;
    if (FItems.empty())
        return;
    TColumnIndex index = FHost.AutoSizeIndex();
    if (!IsValidColumn(index))
        index = Count() - 1;
    TDataTreeColumn& column = (*this)[index];
    int width = FHost.ClientWidth();
    for (const auto& c : FItems)
        if (c.get() != &column && c->Visible())
            width -= c->FWidth;
    width = std::max(std::min(width, column.FMaxWidth), column.FMinWidth);
    if (!force && width == column.FWidth)
        return;
    column.FPreviousWidth = column.FWidth;
    column.FWidth = width;
    RecalculatePositions();
    FHost.ColumnResized(index);
}

void TDataTreeColumns::ResizeAnimated(TColumnIndex index, int width)
{
    if (!IsValidColumn(index))
        return;
    // Each animation step repaints, and paint handlers may remove the column.
    const TOperationScope scope(*this);
    TDataTreeColumn& column = (*this)[index];
    width = std::min(std::max(width, column.FMinWidth), column.FMaxWidth);
    if (width == column.FWidth)
        return;
    if (AnimateStep && !FHost.AnimatedResizeDisabled() && !column.FOptions.contains(coDisableAnimatedResize)) {
        const int step = (width - column.FWidth) / 32;
        int left = 0;
        int right = 0;
        GetColumnBounds(index, left, right);
        for (int i = 0; i < 32 && step != 0 && !column.FRemoved; ++i) {
            AnimateStep(right, step);
            right += step;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    column.SetWidth(width);
}

// ---- more column properties ---------------------------------------------

void TDataTreeColumn::SetStyle(TDataTreeColumnStyle value)
{
    if (FStyle == value)
        return;
    FStyle = value;
    Changed();
}

void TDataTreeColumn::SetImageIndex(int value)
{
    if (FImageIndex == value)
        return;
    FImageIndex = value;
    Changed();
}

void TDataTreeColumn::SetLayout(TDTHeaderColumnLayout value)
{
    if (FLayout == value)
        return;
    FLayout = value;
    Changed();
}

void TDataTreeColumn::SetBiDiMode(TColumnBiDiMode value)
{
    if (FBiDiMode == value)
        return;
    FBiDiMode = value;
    FOptions -= coParentBidiMode;
    Changed();
}

void TDataTreeColumn::SetCaptionAlignment(TAlignment value)
{
    if (FCaptionAlignment == value && FOptions.contains(coUseCaptionAlignment))
        return;
    FCaptionAlignment = value;
    FOptions += coUseCaptionAlignment;
    if (!FRemoved)
        FOwner.Host().ColumnChanged(FIndex);
}

TAlignment TDataTreeColumn::GetCaptionAlignment() const
{
    return FOptions.contains(coUseCaptionAlignment) ? FCaptionAlignment : FAlignment;
}

void TDataTreeColumn::SetColor(uint32_t value)
{
    if (FColor == value)
        return;
    FColor = value;
    FOptions -= coParentColor;
    Changed();
}

void TDataTreeColumn::SetCheckBox(bool value)
{
    if (FCheckBox == value)
        return;
    FCheckBox = value;
    Changed();
}

void TDataTreeColumn::SetCheckType(TCheckType value)
{
    if (FCheckType == value)
        return;
    FCheckType = value;
    Changed();
}

void TDataTreeColumn::SetCheckState(TCheckState value)
{
    if (FCheckState == value)
        return;
    FCheckState = value;
    Changed();
}

void TDataTreeColumn::RevertWidth()
{
    FOwner.ResizeAnimated(FIndex, FPreviousWidth);
}

bool TDataTreeColumn::Equals(const TDataTreeColumn& o) const
{
    return FBiDiMode == o.FBiDiMode && FImageIndex == o.FImageIndex && FLayout == o.FLayout && FMargin == o.FMargin
        && FMaxWidth == o.FMaxWidth && FMinWidth == o.FMinWidth && FPosition == o.FPosition && FSpacing == o.FSpacing
        && FStyle == o.FStyle && FText == o.FText && FHint == o.FHint && FWidth == o.FWidth && FAlignment == o.FAlignment
        && GetCaptionAlignment() == o.GetCaptionAlignment() && FColor == o.FColor && FTag == o.FTag && FOptions == o.FOptions;
}

void TDataTreeColumn::Assign(const TDataTreeColumn& source)
{
    const TDataTreeColumns::TOperationScope scope(FOwner);
    const TDTColumnOptions saved = FOptions;
    FOptions = {};
    FBiDiMode = source.FBiDiMode;
    FImageIndex = source.FImageIndex;
    FLayout = source.FLayout;
    FMargin = source.FMargin;
    // The minimum goes out of the way first: a maximum below this column's
    // own minimum would otherwise be raised to it and lost.
    SetMinWidth(0);
    SetMaxWidth(source.FMaxWidth);
    SetMinWidth(source.FMinWidth);
    FPosition = source.FPosition;
    FSpacing = source.FSpacing;
    FStyle = source.FStyle;
    FText = source.FText;
    FHint = source.FHint;
    SetWidth(source.FWidth);
    FAlignment = source.FAlignment;
    FCaptionAlignment = source.GetCaptionAlignment();
    FColor = source.FColor;
    FTag = source.FTag;
    FEditOptions = source.FEditOptions;
    FEditNextColumn = source.FEditNextColumn;
    FOptions = saved;
    SetOptions(source.FOptions);
    Changed();
}

namespace {

// An enumeration read from its low byte; a value outside the type keeps the default.
template <typename E>
E EnumFromByte(uint8_t value, uint8_t count, E fallback)
{
    return value < count ? E(value) : fallback;
}

} // namespace

TDataTreeColumn::TRecord TDataTreeColumn::ReadRecord(THeaderRecordReader& stream, int version)
{
    TRecord r;
    r.Text = stream.ReadUtf16();
    r.Hint = stream.ReadUtf16();
    r.Width = stream.ReadBounded(0, kMaxRecordWidth);
    r.MinWidth = stream.ReadBounded(0, kMaxRecordWidth);
    r.MaxWidth = stream.ReadBounded(0, kMaxRecordWidth);
    r.Style = stream.ReadByteValue();
    r.ImageIndex = stream.ReadI32();
    r.Layout = stream.ReadByteValue();
    // Gaps wider than any column mean a damaged record; unbounded, they
    // overflow the header's and the cell layout's sums.
    r.Margin = stream.ReadBounded(-kMaxRecordGap, kMaxRecordGap);
    r.Spacing = stream.ReadBounded(-kMaxRecordGap, kMaxRecordGap);
    r.BiDiMode = stream.ReadByteValue();
    // The options word is always there; older writers' bits are not trusted.
    r.Options = uint32_t(stream.ReadI32()) & ((1u << (coStyleColor + 1)) - 1);
    if (version > 0) {
        r.Tag = stream.ReadI32();
        r.Alignment = stream.ReadByteValue();
    }
    if (version > 1)
        r.Color = uint32_t(stream.ReadI32());
    if (version > 5 && TDTColumnOptions::fromBits(r.Options).contains(coUseCaptionAlignment))
        r.CaptionAlignment = stream.ReadByteValue();
    return r;
}

void TDataTreeColumn::ApplyRecord(const TRecord& r, int version)
{
    const TDataTreeColumns::TOperationScope scope(FOwner);
    SetText(r.Text);
    SetHint(r.Hint);
    // The limits first, so a width outside the default limits comes back as
    // it was saved: the minimum goes down out of the way, the maximum is set,
    // then the minimum and the width.
    SetMinWidth(0);
    SetMaxWidth(r.MaxWidth);
    SetMinWidth(r.MinWidth);
    SetWidth(r.Width);
    SetStyle(EnumFromByte<TDataTreeColumnStyle>(r.Style, 2, vsText));
    SetImageIndex(r.ImageIndex);
    SetLayout(EnumFromByte<TDTHeaderColumnLayout>(r.Layout, 4, blGlyphLeft));
    SetMargin(r.Margin);
    SetSpacing(r.Spacing);
    const TColumnBiDiMode bidi = EnumFromByte<TColumnBiDiMode>(r.BiDiMode, 4, cbdLeftToRight);
    if (bidi != FBiDiMode)
        SetBiDiMode(bidi);
    if (version > 2)
        SetOptions(TDTColumnOptions::fromBits(r.Options));
    if (version > 0) {
        SetTag(r.Tag);
        SetAlignment(EnumFromByte<TAlignment>(r.Alignment, 3, taLeftJustify));
    }
    if (version > 1 && r.Color != FColor)
        SetColor(r.Color);
    if (version > 5 && TDTColumnOptions::fromBits(r.Options).contains(coUseCaptionAlignment))
        SetCaptionAlignment(EnumFromByte<TAlignment>(r.CaptionAlignment, 3, taLeftJustify));
}

void TDataTreeColumn::SaveToStream(QByteArray& stream) const
{
    WriteRecordUtf16(stream, FText);
    WriteRecordUtf16(stream, FHint);
    for (int32_t v : {FWidth, FMinWidth, FMaxWidth, int(FStyle), FImageIndex, int(FLayout), FMargin, FSpacing, int(FBiDiMode),
                      int32_t(FOptions.bits()), int32_t(FTag), int(FAlignment), int32_t(FColor)})
        WriteRecordI32(stream, v);
    if (FOptions.contains(coUseCaptionAlignment))
        WriteRecordI32(stream, int(FCaptionAlignment));
}

// ---- the column list record ---------------------------------------------

namespace {
// The smallest column record: two empty texts and ten integers.
constexpr qsizetype kMinColumnRecordBytes = 4 + 4 + 10 * 4;
}

void TDataTreeColumns::LoadFromStream(THeaderRecordReader& stream, int version)
{
    const int32_t count = stream.ReadI32();
    // Each column needs its record and its position entry.
    if (count < 0 || count > TDataTreeColumn::kMaxRecordColumns
        || qsizetype(count) > stream.Remaining() / (kMinColumnRecordBytes + 4))
        THeaderRecordReader::Fail("column count");
    std::vector<TDataTreeColumn::TRecord> records;
    records.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        records.push_back(TDataTreeColumn::ReadRecord(stream, version));
    // The position array: a set that is not a permutation of 0..N-1 falls
    // back to index order, here and in RebuildPositionArray.
    std::vector<uint32_t> positions(size_t(count), UINT32_MAX);
    bool permutation = true;
    for (int32_t p = 0; p < count; ++p) {
        const int32_t index = stream.ReadI32();
        if (index >= 0 && index < count && positions[size_t(index)] == UINT32_MAX)
            positions[size_t(index)] = uint32_t(p);
        else
            permutation = false;
    }
    const int newColumnWidth = version > 4 ? stream.ReadBounded(0, TDataTreeColumn::kMaxRecordWidth) : FNewColumnWidth;
    // The whole list is read: only now are the columns replaced.
    Clear();
    if (count > 0) {
        BeginUpdate();
        RunThenFinish("ending a column load", [&] {
            for (int32_t i = 0; i < count; ++i)
                AddColumn().ApplyRecord(records[size_t(i)], version);
            // A handler may have added or removed columns meanwhile.
            for (int32_t i = 0; i < std::min(count, Count()); ++i)
                FItems[size_t(i)]->FPosition = permutation ? positions[size_t(i)] : uint32_t(i);
        }, [&] { EndUpdate(); });
    }
    FNewColumnWidth = newColumnWidth;
}

void TDataTreeColumns::SaveToStream(QByteArray& stream) const
{
    WriteRecordI32(stream, Count());
    if (Count() > 0) {
        for (const auto& c : FItems)
            c->SaveToStream(stream);
        for (TColumnIndex index : FOrder)
            WriteRecordI32(stream, index);
    }
    WriteRecordI32(stream, FNewColumnWidth);
}

bool TDataTreeColumns::Equals(const TDataTreeColumns& other) const
{
    if (Count() != other.Count() || FOrder != other.FOrder)
        return false;
    for (int i = 0; i < Count(); ++i)
        if (!FItems[size_t(i)]->Equals(*other.FItems[size_t(i)]))
            return false;
    return true;
}

void TDataTreeColumns::Assign(const TDataTreeColumns& source)
{
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i)
        AddColumn().Assign(source[i]);
    // A handler told of a copied column (its visibility) may have added or
    // removed columns: the source's order then names columns not here.
    if (source.FOrder.size() == FItems.size()) {
        FOrder = source.FOrder;
    } else {
        FOrder.resize(FItems.size());
        for (size_t i = 0; i < FOrder.size(); ++i)
            FOrder[i] = TColumnIndex(i);
    }
    for (int p = 0; p < int(FOrder.size()); ++p)
        FItems[size_t(FOrder[size_t(p)])]->FPosition = uint32_t(p);
    FNeedPositionsFix = false;
    EndUpdate();
    RecalculatePositions(true);
}
