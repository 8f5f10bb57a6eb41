// The header's settings and layout: height and its limits, main and sort
// column, the fixed area, width distribution, auto-spring, auto-fit,
// scaling, the stored record and the widget that shows it.
#include "tree/DTHeader.h"

#include "tree/DTDragImage.h"
#include "tree/DataTrees.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QTimerEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <limits>
#include <cmath>

// ---- fixed-area constraints -------------------------------------------

void TDTFixedAreaConstraints::SetConstraint(Index index, int value)
{
    value = std::clamp(value, 0, 100);
    if (FValues[index] == value)
        return;
    FValues[index] = value;
    // A maximum below its minimum lowers the minimum; a minimum above a set
    // maximum raises the maximum.
    switch (index) {
    case MaxHeightPercent:
        if (value > 0 && value < FValues[MinHeightPercent])
            FValues[MinHeightPercent] = value;
        break;
    case MaxWidthPercent:
        if (value > 0 && value < FValues[MinWidthPercent])
            FValues[MinWidthPercent] = value;
        break;
    case MinHeightPercent:
        if (FValues[MaxHeightPercent] > 0 && value > FValues[MaxHeightPercent])
            FValues[MaxHeightPercent] = value;
        break;
    case MinWidthPercent:
        if (FValues[MaxWidthPercent] > 0 && value > FValues[MaxWidthPercent])
            FValues[MaxWidthPercent] = value;
        break;
    }
    if (FChanged)
        FChanged();
}

void TDTFixedAreaConstraints::Assign(const TDTFixedAreaConstraints& source)
{
    std::copy(std::begin(source.FValues), std::end(source.FValues), std::begin(FValues));
    if (FChanged)
        FChanged();
}

// ---- construction ------------------------------------------------------

TDTHeader::TDTHeader(TBaseDataTree* owner)
    : FOwner(owner)
    , FFixedAreaConstraints([this] {
        if (FOwner->HasWindow())
            FixedAreaChanged();
        else
            FStates += hstFixPending;
    })
{
    FColumns = ColumnsClass();
    FColumns->AnimateStep = [this](int right, int step) {
        if (!FOwner->HasWindow() || FOptions.contains(hoDisableAnimatedResize))
            return;
        // Moves what lies right of the column's edge, header strip included.
        QWidget* viewport = FOwner->viewport();
        const int width = viewport->width() - right;
        if (width <= 0)
            return;
        viewport->scroll(step, 0, QRect(right, 0, width, viewport->height()));
        if (FWidget && FWidget->isVisible())
            FWidget->scroll(step, 0, QRect(right, 0, width, FWidget->height()));
        QCoreApplication::sendPostedEvents(viewport, QEvent::UpdateRequest);
    };
    FDragImage = std::make_unique<TDTDragImage>(owner);
    FDragImage->Transparency = 140;
    FDragImage->PreBlendBias = -50;
    FDragImage->Fade = false;
    FFont = owner->font();
    FWidget = new TDTHeaderWidget(*this, owner);
    FWidget->hide();
    // The vertical bar starts below a visible header: a spacer above it.
    FScrollBarSpacer = new QWidget;
    FScrollBarSpacer->setObjectName(QStringLiteral("DTHeaderScrollBarSpacer"));
    FScrollBarSpacer->setFixedHeight(0);
    FScrollBarSpacer->hide();
    owner->addScrollBarWidget(FScrollBarSpacer, Qt::AlignTop);
}

TDTHeader::~TDTHeader()
{
    if (FColumnPopupMenu)
        delete FColumnPopupMenu.data();
    FColumns->Clear();
    delete FWidget.data();
    delete FScrollBarSpacer.data();
}

std::unique_ptr<TDataTreeColumns> TDTHeader::ColumnsClass()
{
    return std::make_unique<TDataTreeColumns>(*this);
}

std::unique_ptr<TDataTreeColumn> TDTHeader::CreateColumn(TDataTreeColumns& owner, TColumnIndex index)
{
    return FOwner->GetColumnClass(owner, index);
}

void TDTHeader::SetStates(THeaderStates enter, THeaderStates leave)
{
    FStates -= leave;
    FStates += enter;
}

// ---- the host interface ------------------------------------------------

uint32_t TDTHeader::TreeColor() const
{
    // A colour the application gave the tree, as a colour code; else the window colour.
    const QPalette palette = FOwner->palette();
    if (!palette.isBrushSet(QPalette::Active, QPalette::Base))
        return clWindow;
    const QColor c = palette.color(QPalette::Base);
    return uint32_t(c.red() | (c.green() << 8) | (c.blue() << 16));
}

bool TDTHeader::TreeRightToLeft() const
{
    return FOwner->layoutDirection() == Qt::RightToLeft;
}

void TDTHeader::ParentBiDiModeChanged()
{
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    for (int i = 0; i < FColumns->Count(); ++i)
        (*FColumns)[i].SyncBiDiMode();
    InvalidateHeader();
}

int TDTHeader::ClientWidth() const
{
    return FOwner->HasWindow() ? FOwner->viewport()->width() : FOwner->width();
}

int TDTHeader::TreeHeight() const
{
    // The whole tree: header points lie below the rows' own area when the
    // rows have less room than the header is high.
    return FOwner->height();
}

int TDTHeader::EffectiveOffsetX() const
{
    return FOwner->EffectiveOffsetX();
}

int TDTHeader::RTLShift() const
{
    return FOwner->RTLShift();
}

int TDTHeader::Indent() const
{
    return FOwner->Indent();
}

bool TDTHeader::Loading() const
{
    return FStates.contains(hstLoading) || FOwner->IsLoading();
}

void TDTHeader::ColumnResized(TColumnIndex index)
{
    FOwner->DoColumnResize(index);
    if (FOwner->IsDestroying())
        return;
    FOwner->UpdateHorizontalScrollBar(false);
    FOwner->viewport()->update();
    InvalidateHeader();
}

void TDTHeader::ColumnVisibilityChanged(TColumnIndex index, bool visible)
{
    FOwner->DoColumnVisibilityChanged(index, visible);
    FOwner->UpdateHorizontalScrollBar(false);
    FOwner->viewport()->update();
    InvalidateHeader();
}

void TDTHeader::CancelEdit()
{
    FOwner->CancelEditNode();
}

void TDTHeader::ColumnRemoved(TColumnIndex index, int remaining)
{
    FAutoSizeIndex = TDataTreeColumns::AdjustIndexForRemoval(FAutoSizeIndex, index);
    FSortColumn = TDataTreeColumns::AdjustIndexForRemoval(FSortColumn, index);
    FMainColumn = TDataTreeColumns::MainColumnAfterRemoval(FMainColumn, index, remaining);
    FDraggedIndex = TDataTreeColumns::AdjustIndexForRemoval(FDraggedIndex, index);
    FDropIndex = TDataTreeColumns::AdjustIndexForRemoval(FDropIndex, index);
    if (!FOwner->IsLoading() && FOwner->FFocusedColumn == index)
        FOwner->FFocusedColumn = NoColumn;
    else if (FOwner->FFocusedColumn > index)
        --FOwner->FFocusedColumn;
}

void TDTHeader::ColumnsChanged()
{
    if (FColumns->Count() > 0 && FMainColumn < 0)
        FMainColumn = 0;
    if (FColumns->Count() == 0 && !FStates.contains(hstLoading)) {
        FAutoSizeIndex = NoColumn;
        FMainColumn = NoColumn;
        FSortColumn = NoColumn;
    }
    // A focused column of a cleared set would name a column of the next one;
    // a tree that is loading keeps it for the columns it reads back.
    if (FColumns->Count() == 0 && !FOwner->IsLoading())
        FOwner->FFocusedColumn = NoColumn;
    if (Loading() || FOwner->IsDestroying())
        return;
    FOwner->UpdateHorizontalScrollBar(false);
    InvalidateHeader();
    FOwner->viewport()->update();
}

void TDTHeader::ColumnChanged(TColumnIndex index)
{
    if (FColumns->IsValidColumn(index))
        InvalidateHeader(&(*FColumns)[index]);
}

// ---- main and sort column ---------------------------------------------

TColumnIndex TDTHeader::GetMainColumn() const
{
    return FColumns->Count() > 0 ? FMainColumn : NoColumn;
}

void TDTHeader::SetMainColumn(TColumnIndex value)
{
    if (FOwner->IsLoading()) {
        FMainColumn = value;
        return;
    }
    value = FColumns->Count() > 0 ? std::clamp(value, 0, FColumns->Count() - 1) : NoColumn;
    if (value == FMainColumn)
        return;
    FMainColumn = value;
    FOwner->MainColumnChanged();
    if (!FOwner->TreeOptions().SelectionOptions().contains(toExtendedFocus))
        FOwner->FFocusedColumn = value;
    FOwner->viewport()->update();
}

void TDTHeader::ClampMainColumn()
{
    FMainColumn = FColumns->Count() > 0 ? std::clamp(FMainColumn, 0, FColumns->Count() - 1) : NoColumn;
}

void TDTHeader::ClampColumnIndexes()
{
    ClampMainColumn();
    FSortColumn = std::clamp(FSortColumn, NoColumn, std::max(NoColumn, FColumns->Count() - 1));
}

bool TDTHeader::ColumnAllowsFocus(TColumnIndex index) const
{
    return FColumns->IsValidColumn(index) && (*FColumns)[index].Options().contains(coAllowFocus);
}

void TDTHeader::SetSortColumn(TColumnIndex value)
{
    if (FOwner->IsLoading()) {
        FSortColumn = value;
        return;
    }
    ApplySortColumn(value, FSortDirection);
}

void TDTHeader::ApplySortColumn(TColumnIndex column, TSortDirection direction)
{
    column = std::clamp(column, NoColumn, std::max(NoColumn, FColumns->Count() - 1));
    if (column == FSortColumn)
        return;
    if (FColumns->IsValidColumn(FSortColumn))
        InvalidateHeader(&(*FColumns)[FSortColumn]);
    FSortColumn = column;
    FSortDirection = direction;
    if (FColumns->IsValidColumn(FSortColumn))
        InvalidateHeader(&(*FColumns)[FSortColumn]);
    SortTreeWhenItFollows();
}

void TDTHeader::SetSortDirection(TSortDirection value)
{
    if (value == FSortDirection)
        return;
    FSortDirection = value;
    InvalidateHeader();
    SortTreeWhenItFollows();
}

void TDTHeader::SortTreeWhenItFollows()
{
    if ((FOwner->TreeOptions().AutoOptions().contains(toAutoSort) || FOptions.contains(hoHeaderClickAutoSort))
        && FOwner->UpdateCount() == 0 && !Loading())
        FOwner->SortTree(FSortColumn, FSortDirection, true);
}

// ---- settings ----------------------------------------------------------

void TDTHeader::SetOptions(TDTHeaderOptions value)
{
    const TDTHeaderOptions old = FOptions;
    if (value == old)
        return;
    FOptions = value;
    if (old.contains(hoAutoResize) != value.contains(hoAutoResize) && FColumns->Count() > 0) {
        FColumns->AdjustAutoSizeColumn(NoColumn, false);
        if (FOwner->HasWindow()) {
            FOwner->UpdateHorizontalScrollBar(false);
            if (value.contains(hoAutoResize))
                FOwner->viewport()->update();
        }
    }
    if (Loading())
        return;
    if (old.contains(hoVisible) != value.contains(hoVisible))
        RecalculateHeaderRect();
    InvalidateHeader();
    FOwner->viewport()->update();
}

void TDTHeader::SetStyle(TDTHeaderStyle value)
{
    if (value == FStyle)
        return;
    FStyle = value;
    if (!Loading())
        InvalidateHeader();
}

void TDTHeader::SetBackground(uint32_t value)
{
    if (value == FBackground)
        return;
    FBackground = value;
    InvalidateHeader();
}

void TDTHeader::SetAutoSizeIndex(TColumnIndex value)
{
    if (value == FAutoSizeIndex)
        return;
    FAutoSizeIndex = value;
    if (FOptions.contains(hoAutoResize))
        FColumns->AdjustAutoSizeColumn(NoColumn, false);
}

void TDTHeader::SetImages(const TDTImageList* images)
{
    FImages = images;
    ImagesChanged();
}

void TDTHeader::ImagesChanged()
{
    if (!Loading() && !FOwner->IsDestroying())
        InvalidateHeader();
}

void TDTHeader::SetFont(const QFont& font)
{
    FFont = font;
    FParentFont = false;
    FontChanged();
}

void TDTHeader::SetParentFont(bool value)
{
    if (value == FParentFont)
        return;
    FParentFont = value;
    if (value) {
        FFont = FOwner->font();
        FontChanged();
    }
}

void TDTHeader::FontChanged()
{
    if (FOwner->TreeOptions().AutoOptions().contains(toAutoChangeScale)) {
        int64_t spacing = 0;
        for (int i = 0; i < FColumns->Count(); ++i)
            spacing = std::max<int64_t>(spacing, (*FColumns)[i].Spacing());
        const int64_t textHeight = QFontMetrics(FFont).boundingRect(QStringLiteral("Q")).height();
        // In 64 bits: a spacing set from code may be as large as an int goes.
        const int64_t wanted = std::min<int64_t>(spacing + spacing / 2 + textHeight, std::numeric_limits<int>::max());
        SetHeight(std::max(FHeight, int(wanted)));
    }
    InvalidateHeader();
}

// ---- height ------------------------------------------------------------

void TDTHeader::SetHeight(int value)
{
    // A negative height would also make every later limit that is a
    // percentage of the window negative, so the height could never recover.
    value = std::max(value, 0);
    if (!FOwner->HasWindow()) {
        FHeight = value;
        FStates += hstFixPending;
        return;
    }
    const int total = FOwner->viewport()->height() + (Visible() ? FHeight : 0);
    const int maxPercent = FFixedAreaConstraints.Get(TDTFixedAreaConstraints::MaxHeightPercent);
    const int minPercent = FFixedAreaConstraints.Get(TDTFixedAreaConstraints::MinHeightPercent);
    const int a = total * maxPercent / 100;
    const int b = total * minPercent / 100;
    const int lower = maxPercent > 0 ? std::min(a, FMinHeight) : FMinHeight;
    const int upper = minPercent > 0 ? std::max(b, FMaxHeight) : FMaxHeight;
    value = std::min(std::max(value, lower), upper);
    // The percentages win over the limits.
    if (minPercent > 0)
        value = std::max(value, b);
    if (maxPercent > 0)
        value = std::min(value, a);
    if (value == FHeight)
        return;
    FHeight = value;
    if (!Loading() && !FStates.contains(hstFixingArea))
        RecalculateHeaderRect();
    FOwner->viewport()->update();
}

void TDTHeader::SetDefaultHeight(int value)
{
    value = std::min(std::max(value, FMinHeight), FMaxHeight);
    if (value == FDefaultHeight)
        return;
    const bool follows = FHeight == FDefaultHeight;
    FDefaultHeight = value;
    if (follows)
        SetHeight(value);
}

void TDTHeader::SetMinHeight(int value)
{
    FMinHeight = std::min(std::max(value, 0), FMaxHeight);
    SetHeight(FHeight);
}

void TDTHeader::SetMaxHeight(int value)
{
    FMaxHeight = std::max(value, FMinHeight);
    SetHeight(FHeight);
}

void TDTHeader::RecalculateHeaderRect()
{
    const int top = Visible() ? FHeight : 0;
    // Qt resizes the rows at once, and the tree's resize runs its handlers:
    // one that destroys the tree takes this header along.
    const TTreeWatch tree(FOwner);
    // The tree's border band surrounds the header and the rows alike.
    const int band = FOwner->BorderWidth();
    {
        const TBaseDataTree::TQtDeliveryScope qtDelivery(FOwner);
        FOwner->setViewportMargins(band, top + band, band, band);
    }
    tree.ThrowIfGone();
    if (FScrollBarSpacer) {
        FScrollBarSpacer->setFixedHeight(top);
        tree.ThrowIfGone();
        FScrollBarSpacer->setVisible(top > 0);
        tree.ThrowIfGone();
    }
    if (!FWidget)
        return;
    const QRect viewport = FOwner->viewport()->geometry();
    FWidget->setGeometry(viewport.left(), viewport.top() - top, viewport.width(), top);
    tree.ThrowIfGone();
    FWidget->setVisible(top > 0 && FOwner->isVisible());
    tree.ThrowIfGone();
    FWidget->update();
}

void TDTHeader::ViewportResized()
{
    if (!FWidget)
        return;
    // The auto-size column, the fixed area and the springs all fire resize handlers.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const int top = Visible() ? FHeight : 0;
    const QRect viewport = FOwner->viewport()->geometry();
    const TTreeWatch tree(FOwner);
    FWidget->setGeometry(viewport.left(), viewport.top() - top, viewport.width(), top);
    tree.ThrowIfGone();
    FWidget->setVisible(top > 0);
    tree.ThrowIfGone();
    // A tree folded to no room for rows (a splitter or layout squeezing it)
    // keeps its fixed area and springs as they are: springs shrunk past their
    // minimum on the way down would come back wider than they were once it
    // unfolds. The auto-size column is worked out from the width alone and
    // still follows it.
    const bool roomForRows = viewport.height() >= 1;
    if (FOptions.contains(hoAutoResize)) {
        FColumns->AdjustAutoSizeColumn(NoColumn, false);
    } else if (roomForRows && !FStates.contains(hstFixingArea)) {
        FixedAreaChanged();
    }
    if (roomForRows && FStates.contains(hstFixPending))
        FixedAreaChanged();
    // Inside the fixed-area repair (its new header height resizes the
    // viewport again) the columns' limits are off: the springs wait for the
    // repair to end, which hands them the whole change.
    if (roomForRows && !FStates.contains(hstFixingArea))
        DistributeSpring();
    FWidget->update();
}

// ---- fixed area and width distribution ---------------------------------

void TDTHeader::FixedAreaChanged()
{
    const bool outermost = !FStates.contains(hstFixingArea);
    const TTreeEventWatch watch(TreeEventWatchHead(this));
    if (RepairFixedArea() && outermost && !watch.Gone())
        DistributeSpring();
}

bool TDTHeader::RepairFixedArea()
{
    if (FOwner->IsLoading() || FOwner->IsDestroying() || FStates.contains(hstLoading) || !FOwner->HasWindow())
        return false;
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    FStates += hstFixingArea;
    struct Leave {
        TDTHeader* header;
        TTreeEventWatch watch{TreeEventWatchHead(header)};
        ~Leave()
        {
            if (!watch.Gone())
                header->FStates -= THeaderStates{hstFixingArea, hstFixPending};
        }
    } leave{this};
    SetHeight(FHeight);
    RecalculateHeaderRect();
    const int minPercent = FFixedAreaConstraints.Get(TDTFixedAreaConstraints::MinWidthPercent);
    const int maxPercent = FFixedAreaConstraints.Get(TDTFixedAreaConstraints::MaxWidthPercent);
    // The width repair looks at the width percentages.
    if (minPercent == 0 && maxPercent == 0)
        return true;
    for (int i = 0; i < FColumns->Count(); ++i) {
        TDataTreeColumn& c = (*FColumns)[i];
        if (c.Visible() && c.Options().contains(coFixed) && c.Width() < c.MinWidth())
            c.SetWidth(c.MinWidth());
    }
    const int fixed = FColumns->FixedColumnsWidth();
    const int client = ClientWidth();
    FStates += hstResizing;
    if (maxPercent > 0 && fixed > client * maxPercent / 100)
        DistributeWidthChange(client * maxPercent / 100 - fixed, 0, FColumns->Count() - 1, {coVisible, coFixed});
    else if (minPercent > 0 && fixed < client * minPercent / 100)
        DistributeWidthChange(client * minPercent / 100 - fixed, 0, FColumns->Count() - 1, {coVisible, coFixed});
    FStates -= hstResizing;
    FColumns->RecalculatePositions();
    return true;
}

int TDTHeader::DistributeWidthChange(int changeBy, TColumnIndex first, TColumnIndex last, TDTColumnOptions required)
{
    if (changeBy == 0 || FColumns->Count() == 0)
        return 0;
    first = std::max(first, 0);
    last = (last < 0 || last >= FColumns->Count()) ? FColumns->Count() - 1 : last;
    if (last < first)
        return 0;
    // The new widths are told one column at a time, and a resize handler may
    // remove columns still to come: they are held, not looked up by index.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    const bool grow = changeBy > 0;
    const size_t n = size_t(last - first + 1);
    std::vector<TDataTreeColumn*> columns(n);
    std::vector<int> widths(n);
    std::vector<int> limits(n);
    std::vector<bool> takesPart(n);
    for (size_t k = 0; k < n; ++k) {
        const TDataTreeColumn& c = *(columns[k] = &(*FColumns)[first + int(k)]);
        widths[k] = c.Width();
        limits[k] = grow ? c.MaxWidth() : c.MinWidth();
        takesPart[k] = (c.Options() * required) == required;
    }
    auto roomOf = [&](size_t k) { return grow ? limits[k] - widths[k] : widths[k] - limits[k]; };
    int remaining = std::abs(changeBy);
    while (remaining > 0) {
        int room = 0;
        int changeable = 0;
        for (;;) {
            room = 0;
            changeable = 0;
            for (size_t k = 0; k < n; ++k)
                if (takesPart[k] && roomOf(k) > 0) {
                    room += roomOf(k);
                    ++changeable;
                }
            if (grow || !FStates.contains(hstFixingArea) || room >= remaining)
                break;
            // Not enough room while repairing the fixed area: the widest
            // column's minimum gives way by a tenth, down to 10. Of equally
            // wide columns the highest minimum gives way first, so equal
            // columns take turns instead of the first giving all it has.
            size_t widest = n;
            for (size_t k = 0; k < n; ++k)
                if (takesPart[k] && limits[k] > 10
                    && (widest == n || widths[k] > widths[widest]
                        || (widths[k] == widths[widest] && limits[k] > limits[widest])))
                    widest = k;
            if (widest == n)
                break;
            limits[widest] = std::max(10, limits[widest] - std::max(1, limits[widest] / 10));
        }
        if (changeable == 0)
            break;
        remaining = std::min(remaining, room);
        const int share = remaining / changeable;
        const int odd = remaining % changeable;
        for (size_t k = 0; k < n; ++k)
            if (takesPart[k] && roomOf(k) > 0) {
                const int give = std::min(share, roomOf(k));
                widths[k] += grow ? give : -give;
                remaining -= give;
            }
        // The odd pixels rotate: each goes to a column that did not take the
        // last one in this direction.
        int pixels = std::min(odd, remaining);
        int restarts = 0;
        while (pixels > 0 && restarts < 3) {
            bool gave = false;
            for (size_t step = 0; step < n && pixels > 0; ++step) {
                const size_t k = grow ? step : n - 1 - step;
                TDataTreeColumn& c = *columns[k];
                if (takesPart[k] && roomOf(k) > 0 && c.TookRemainder() != grow) {
                    widths[k] += grow ? 1 : -1;
                    c.SetTookRemainder(grow);
                    --pixels;
                    --remaining;
                    gave = true;
                }
            }
            if (pixels > 0) {
                for (size_t k = 0; k < n; ++k)
                    if (takesPart[k]) {
                        TDataTreeColumn& c = *columns[k];
                        c.SetTookRemainder(!c.TookRemainder());
                    }
                if (!gave)
                    ++restarts;
            }
        }
        if (share == 0 && odd == 0)
            break;
    }
    int applied = 0;
    for (size_t k = 0; k < n; ++k) {
        TDataTreeColumn& c = *columns[k];
        if (!takesPart[k] || c.Removed())
            continue;
        applied += widths[k] - c.Width();
        if (FStates.contains(hstResizing))
            c.SetWidth(widths[k]);
    }
    return applied;
}

void TDTHeader::DistributeSpring()
{
    const int headerWidth = ClientWidth();
    const float delta = float(headerWidth - FLastHeaderWidth);
    if (FOptions.contains(hoAutoSpring) && FLastHeaderWidth != 0 && delta != 0) {
        // Each spring's new width fires the resize handlers, which may
        // remove springs still to come.
        const TDataTreeColumns::TOperationScope scope(*FColumns);
        std::vector<TDataTreeColumn*> springs;
        for (int i = 0; i < FColumns->Count(); ++i) {
            TDataTreeColumn& c = (*FColumns)[i];
            if (c.Visible() && c.Options().contains(coAutoSpring))
                springs.push_back(&c);
        }
        if (!springs.empty()) {
            // Every spring gets its share, and keeps the fraction it could
            // not take yet: a window grown pixel by pixel then ends with the
            // widths of one grown at once. The tolerance absorbs the rounding
            // of shares such as a third, whose sum falls a hair short of 1.
            constexpr float kTolerance = 1e-4f;
            const float share = std::abs(delta) / float(springs.size());
            for (TDataTreeColumn* c : springs) {
                if (c->Removed())
                    continue;
                const float owed = c->SpringRemainder() + share;
                const int pixels = int(owed + kTolerance);
                c->SetSpringRemainder(std::max(0.0f, owed - float(pixels)));
                if (pixels > 0)
                    c->SetWidth(c->Width() + (delta > 0 ? pixels : -pixels));
            }
        }
    }
    FLastHeaderWidth = headerWidth;
}

bool TDTHeader::DoBeforeAutoFitColumn(TColumnIndex column, TSmartAutoFitType kind)
{
    bool allowed = true;
    if (FOwner->OnBeforeAutoFitColumn)
        FOwner->OnBeforeAutoFitColumn(this, column, kind, allowed);
    return allowed;
}

void TDTHeader::DoAfterAutoFitColumn(TColumnIndex column)
{
    if (FOwner->OnAfterAutoFitColumn)
        FOwner->OnAfterAutoFitColumn(this, column);
}

void TDTHeader::AutoFitColumns(bool animated, TSmartAutoFitType kind, int firstPosition, int lastPosition)
{
    const int count = FColumns->Count();
    const int first = std::max(0, firstPosition);
    const int last = lastPosition < 0 ? count - 1 : std::min(lastPosition, count - 1);
    if (last < first)
        return;
    // The fit and measure handlers may remove the column being fitted, or all of them.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    FOwner->StartOperation(okAutoFitColumns);
    FDoingAutoFit = true;
    // Each width still fires its resize events; the columns are laid out
    // once at the end, which keeps a fit over thousands of columns linear.
    FColumns->BeginWidthRun();
    RunThenFinish("ending a column auto-fit", [&] {
        if (FOwner->OnBeforeAutoFitColumns)
            FOwner->OnBeforeAutoFitColumns(this, kind);
        for (int p = first; p <= last; ++p) {
            const TColumnIndex index = FColumns->ColumnAtPosition(uint32_t(p));
            if (!FColumns->IsValidColumn(index))
                continue;
            TDataTreeColumn& c = (*FColumns)[index];
            if (!c.Visible() || !c.Options().contains(coResizable))
                continue;
            if (!DoBeforeAutoFitColumn(index, kind) || FOwner->OperationCanceled() || c.Removed())
                continue;
            const bool smart = kind == smaAllColumns || (kind == smaUseColumnOption && c.Options().contains(coSmartResize));
            const int width = FOwner->GetMaxColumnWidth(c.Index(), smart);
            if (c.Removed())
                continue;
            if (animated)
                FColumns->ResizeAnimated(c.Index(), width);
            else
                c.SetWidth(width);
            if (!c.Removed())
                DoAfterAutoFitColumn(c.Index());
        }
        if (FOwner->OnAfterAutoFitColumns)
            FOwner->OnAfterAutoFitColumns(this);
    }, [&] {
        // The flag and the repaint come first, so a failing end event leaves them done.
        FDoingAutoFit = false;
        FOwner->viewport()->update();
        InvalidateHeader();
        // The layout is whole again before the end event, which may ask for it.
        RunThenFinish("laying out the fitted columns", [&] {
            FColumns->EndWidthRun();
            FOwner->UpdateHorizontalScrollBar(false);
            FOwner->UpdateEditBounds();
        }, [&] { FOwner->EndOperation(okAutoFitColumns); });
    });
}

void TDTHeader::RestoreColumnWidths()
{
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    for (int p = FColumns->Count() - 1; p >= 0; --p) {
        const TColumnIndex index = FColumns->ColumnAtPosition(uint32_t(p));
        if (!FColumns->IsValidColumn(index))
            continue;
        TDataTreeColumn& c = (*FColumns)[index];
        if (c.Visible() && c.Options().contains(coResizable))
            c.RevertWidth();
    }
}

void TDTHeader::ChangeScale(int m, int d)
{
    if (d == 0)
        return;
    auto mulDiv = [m, d](int v) { return int(std::lround(double(v) * m / d)); };
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    SetHeight(mulDiv(FHeight));
    if (!FParentFont && FFont.pixelSize() > 0)
        FFont.setPixelSize(mulDiv(FFont.pixelSize()));
    for (int i = 0; i < FColumns->Count(); ++i)
        (*FColumns)[i].SetWidth(mulDiv((*FColumns)[i].Width()));
}

int TDTHeader::ColumnLeft(TColumnIndex column) const
{
    if (!FColumns->IsValidColumn(column))
        return 0;
    return (*FColumns)[column].GetLeft() + RTLShift();
}

int TDTHeader::ColumnWidth(TColumnIndex column) const
{
    if (!FColumns->IsValidColumn(column))
        return ClientWidth();
    return (*FColumns)[column].Width();
}

// ---- the stored record -------------------------------------------------

namespace {

int32_t FontStyleBits(const QFont& font)
{
    return (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
}

} // namespace

void TDTHeader::SaveToStream(QByteArray& stream) const
{
    WriteRecordI32(stream, -1);
    WriteRecordI32(stream, kStreamVersion);
    FColumns->SaveToStream(stream);
    WriteRecordI32(stream, FAutoSizeIndex);
    WriteRecordI32(stream, int32_t(FBackground));
    WriteRecordI32(stream, FHeight);
    WriteRecordI32(stream, int32_t(FOptions.bits()));
    WriteRecordI32(stream, FStyle);
    WriteRecordI32(stream, int32_t(clWindowText));
    // A negative height is a height in pixels.
    WriteRecordI32(stream, FFont.pixelSize() > 0 ? -FFont.pixelSize() : FFont.pointSize());
    WriteRecordUtf8(stream, FFont.family());
    WriteRecordI32(stream, FFont.fixedPitch() ? 1 : 0);
    WriteRecordI32(stream, FontStyleBits(FFont));
    WriteRecordI32(stream, FMainColumn);
    WriteRecordI32(stream, FSortColumn);
    WriteRecordI32(stream, FSortDirection);
    WriteRecordI32(stream, FParentFont ? 1 : 0);
    WriteRecordI32(stream, FMaxHeight);
    WriteRecordI32(stream, FMinHeight);
    WriteRecordI32(stream, FDefaultHeight);
    for (auto index : {TDTFixedAreaConstraints::MaxHeightPercent, TDTFixedAreaConstraints::MaxWidthPercent,
                       TDTFixedAreaConstraints::MinHeightPercent, TDTFixedAreaConstraints::MinWidthPercent})
        WriteRecordI32(stream, FFixedAreaConstraints.Get(index));
}

void TDTHeader::LoadFromStream(const QByteArray& data)
{
    THeaderRecordReader reader(data);
    LoadFromStream(reader);
}

void TDTHeader::LoadFromStream(THeaderRecordReader& stream)
{
    const TColumnIndex sortColumnBefore = FSortColumn;
    const TSortDirection sortDirectionBefore = FSortDirection;
    bool sortRead = false;
    FStates += hstLoading;
    const TDTHeaderOptions saved = FOptions;
    bool optionsRead = false;
    FOptions = {};
    // Whatever happens, what was read stays, loading ends, the header is laid
    // out again and the columns are left in a valid order.
    RunThenFinish("ending a header load", [&] {
        int version = -1;
        const int32_t first = stream.ReadI32();
        if (first < 0)
            version = stream.ReadI32();
        else
            stream.StepBack(4);
        FColumns->LoadFromStream(stream, version);
        SetAutoSizeIndex(stream.ReadI32());
        SetBackground(uint32_t(stream.ReadI32()));
        // No limit ever allows more than 10000 pixels or less than none, so a
        // height outside that range is damage, not a setting.
        const int32_t height = stream.ReadBounded(0, 10000);
        SetHeight(height);
        const uint32_t options = uint32_t(stream.ReadI32()) & ((1u << (hoAutoColumnPopupMenu + 1)) - 1);
        FOptions = saved;
        optionsRead = true;
        SetOptions(TDTHeaderOptions::fromBits(options));
        const uint8_t style = stream.ReadByteValue();
        SetStyle(style <= hsPlates ? TDTHeaderStyle(style) : hsThickButtons);
        stream.ReadI32(); // font colour: the palette's button text is used
        QFont font = FFont;
        const int32_t fontHeight = stream.ReadI32();
        if (fontHeight < 0 && fontHeight > -1000)
            font.setPixelSize(-fontHeight);
        else if (fontHeight > 0 && fontHeight < 1000)
            font.setPointSize(fontHeight);
        const QString family = stream.ReadUtf8();
        if (!family.isEmpty())
            font.setFamily(family);
        font.setFixedPitch(stream.ReadI32() == 1);
        const int32_t styleBits = stream.ReadI32();
        font.setBold(styleBits & 1);
        font.setItalic(styleBits & 2);
        font.setUnderline(styleBits & 4);
        font.setStrikeOut(styleBits & 8);
        const bool parentFont = FParentFont;
        SetFont(font);
        FParentFont = parentFont;
        if (version > 0) {
            SetMainColumn(stream.ReadI32());
            const int32_t sortColumn = stream.ReadI32();
            const uint8_t direction = stream.ReadByteValue();
            SetSortColumn(sortColumn);
            SetSortDirection(direction == sdDescending ? sdDescending : sdAscending);
            sortRead = true;
        }
        if (version > 4) {
            SetParentFont(stream.ReadByteValue() != 0);
            const int32_t maxHeight = stream.ReadBounded(0, 10000);
            const int32_t minHeight = stream.ReadBounded(0, 10000);
            const int32_t defaultHeight = stream.ReadI32();
            FMinHeight = minHeight;
            FMaxHeight = std::max(FMinHeight, maxHeight);
            FDefaultHeight = std::clamp(int(defaultHeight), FMinHeight, FMaxHeight);
            int percents[4];
            for (int& p : percents)
                p = stream.ReadBounded(0, 100);
            // Stored directly: the repair runs once loading has ended.
            TDTFixedAreaConstraints plain{nullptr};
            plain.SetConstraint(TDTFixedAreaConstraints::MaxHeightPercent, percents[0]);
            plain.SetConstraint(TDTFixedAreaConstraints::MaxWidthPercent, percents[1]);
            plain.SetConstraint(TDTFixedAreaConstraints::MinHeightPercent, percents[2]);
            plain.SetConstraint(TDTFixedAreaConstraints::MinWidthPercent, percents[3]);
            FFixedAreaConstraints.Assign(plain);
            // The height was limited by the limits before these were read.
            SetHeight(height);
        }
    }, [&] {
        if (!optionsRead)
            FOptions = saved;
        FStates -= hstLoading;
        FColumns->Loaded();
        ClampMainColumn();
        RecalculateHeaderRect();
        ColumnResized(NoColumn);
    });
    // The setters only stored the sort while the record was read: the rows
    // are sorted once, by the column and the direction together. A record
    // that names a column sorts by it even when it was the sort before, as
    // the rows may have come since.
    if (sortRead
        && (FSortColumn != sortColumnBefore || FSortDirection != sortDirectionBefore || FSortColumn > NoColumn))
        SortTreeWhenItFollows();
}

void TDTHeader::Assign(const TDTHeader& source)
{
    SetAutoSizeIndex(source.FAutoSizeIndex);
    SetBackground(source.FBackground);
    FColumns->Assign(*source.FColumns);
    FFont = source.FFont;
    FFixedAreaConstraints.Assign(source.FFixedAreaConstraints);
    SetHeight(source.FHeight);
    SetImages(source.FImages);
    SetMainColumn(source.FMainColumn);
    SetOptions(source.FOptions);
    SetParentFont(source.FParentFont);
    FPopupMenu = source.FPopupMenu;
    SetSortColumn(source.FSortColumn);
    SetSortDirection(source.FSortDirection);
    SetStyle(source.FStyle);
    FixedAreaChanged();
}

// ---- the widget --------------------------------------------------------

TDTHeaderWidget::TDTHeaderWidget(TDTHeader& header, QWidget* parent) : QWidget(parent), FHeader(header)
{
    setObjectName(QStringLiteral("DTHeader"));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    auto* tree = header.Treeview();
    tree->viewport()->installEventFilter(this);
    tree->installEventFilter(this);
    connect(tree->horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
}

bool TDTHeaderWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The tree is gone when a handler destroyed it: its event ends here.
    return EnterTreeEventFromQt(event, [&] { return FilterTreeEvent(watched, event); });
}

bool TDTHeaderWidget::FilterTreeEvent(QObject* watched, QEvent* event)
{
    TBaseDataTree* tree = FHeader.Treeview();
    if (watched == tree->viewport()) {
        // Qt resizes the rows from inside its layout of the scroll area and
        // goes on with them after this filter, as in the tree's own resize.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
            const TBaseDataTree::TQtDeliveryScope qtDelivery(tree);
            FHeader.ViewportResized();
        }
        return false;
    }
    if (watched == tree) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && FHeader.CancelTracking())
                return true;
            break;
        case QEvent::FocusOut:
            FHeader.CancelTracking();
            break;
        case QEvent::Show:
            FHeader.RecalculateHeaderRect();
            if (FHeader.FStates.contains(hstFixPending))
                FHeader.FixedAreaChanged();
            break;
        case QEvent::FontChange:
            if (FHeader.ParentFont()) {
                FHeader.FFont = tree->font();
                FHeader.FontChanged();
            }
            break;
        default:
            break;
        }
    }
    return false;
}

bool TDTHeaderWidget::event(QEvent* event)
{
    // The header's mouse and key events run handlers, one of which may
    // destroy the tree with this widget.
    return EnterTreeEventFromQt(event, [&] { return HeaderEvent(event); });
}

bool TDTHeaderWidget::HeaderEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // With hoShowHint the column under the mouse shows its hint.
        const auto* help = static_cast<QHelpEvent*>(event);
        const TDataTreeColumns& columns = FHeader.Columns();
        const TColumnIndex index = columns.ColumnAtPoint(help->pos(), true);
        const bool wanted = FHeader.Options().contains(hoShowHint) && FHeader.Treeview()->ShowHint();
        const QString hint = wanted && columns.IsValidColumn(index) ? columns[index].Hint() : QString();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this);
        return true;
    }
    return QWidget::event(event);
}

void TDTHeaderWidget::paintEvent(QPaintEvent*)
{
    const TBaseDataTree::TQtPaintScope qtPaint(FHeader.Treeview());
    QPainter painter(this);
    FHeader.PaintHeader(painter, rect(), FHeader.EffectiveOffsetX());
}

void TDTHeaderWidget::mousePressEvent(QMouseEvent* event)
{
    FHeader.MousePress(event);
}

void TDTHeaderWidget::mouseMoveEvent(QMouseEvent* event)
{
    FHeader.MouseMove(event);
}

void TDTHeaderWidget::mouseReleaseEvent(QMouseEvent* event)
{
    FHeader.MouseRelease(event);
}

void TDTHeaderWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    FHeader.MouseDoubleClick(event);
}

void TDTHeaderWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && FHeader.CancelTracking())
        return;
    QWidget::keyPressEvent(event);
}

void TDTHeaderWidget::focusOutEvent(QFocusEvent* event)
{
    FHeader.CancelTracking();
    QWidget::focusOutEvent(event);
}

void TDTHeaderWidget::leaveEvent(QEvent* event)
{
    // The header timer clears the hot column once the mouse has left.
    if (FHeader.Columns().HotIndex() != NoColumn && !FHeader.FHeaderTimer.isActive())
        FHeader.FHeaderTimer.start(TDTHeader::kHeaderTimerMs, this);
    QWidget::leaveEvent(event);
}

void TDTHeaderWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == FHeader.FHeaderTimer.timerId()) {
        FHeader.HeaderTimer();
        return;
    }
    QWidget::timerEvent(event);
}
