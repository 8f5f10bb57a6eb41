// The text tree: texts come from events, are measured once per node and
// painted in the label area of the row, shortened with "..." inside columns,
// followed by an optional static text; the selection can be restored by text.
#include "tree/DataStringTree.h"
#include "tree/DataTreeUtils.h"
#include "tree/DataTreesEdit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtEndian>

#include <cstring>

namespace {

// Supplies a tree's cells with text: it asks the application's events for the texts, measures
// them, paints them and passes edited text back through OnNewText. Painting asks once per cell for
// both the normal and the static text, while measuring goes through GetText and keeps the main
// column's width in a four-byte slot of each node. Whatever changes a text, the font or the main
// column has to clear that slot. Handlers may delete the node they are called for, so methods that
// go on using it hold its memory in a TDeferredFreeScope and then check IsDeleted.
const QString kEllipsis = QStringLiteral("...");

// The query for one cell's texts; cellText is what shows when no handler answers.
TDSTGetCellTextEventArgs CellTextQuery(PDataNode node, TColumnIndex column, const QString& cellText = QString())
{
    TDSTGetCellTextEventArgs e;
    e.Node = node;
    e.Column = column;
    e.CellText = cellText;
    return e;
}

} // namespace


TCustomStringTreeOptions::TCustomStringTreeOptions(TCustomDataStringTree* owner)
    : TCustomDataTreeOptions(owner), FStringTree(owner)
{
}

void TCustomStringTreeOptions::SetStringOptions(TDTStringOptions value)
{
    // Compared before the new value is stored, since StringOptions() still returns the old one
    // here.
    const bool staticChanged = value.contains(toShowStaticText) != StringOptions().contains(toShowStaticText);
    FStringOptions = value;
    // Static texts appear or go; whether captions are saved changes nothing shown.
    if (staticChanged && FStringTree && !FStringTree->IsLoading())
        FStringTree->viewport()->update();
}

// A destination of the plain base class takes over just the base options; string and edit options
// are copied only when the destination can hold them.
void TCustomStringTreeOptions::AssignTo(TCustomDataTreeOptions& dest) const
{
    if (auto* strings = dynamic_cast<TCustomStringTreeOptions*>(&dest)) {
        strings->SetStringOptions(FStringOptions);
        strings->SetEditOptions(FEditOptions);
    }
    TCustomDataTreeOptions::AssignTo(dest);
}

TCustomDataStringTree::TCustomDataStringTree(QWidget* parent) : TBaseDataTree(parent)
{
    ReplaceOptions(std::make_unique<TCustomStringTreeOptions>(this));
    // Reserves four bytes in every node for its cached text width, an int32. Zero means not
    // measured yet.
    FTextWidthOffset = AllocateInternalDataArea(4);
    UpdateFontMetrics();
}

// Without a string options object the defaults are returned, so callers need no null check.
TDTStringOptions TCustomDataStringTree::StringOptions() const
{
    const TCustomStringTreeOptions* options = StringTreeOptions();
    return options ? options->StringOptions() : TCustomStringTreeOptions::kDefaultStringOptions;
}

TDTEditOptions TCustomDataStringTree::EditOptions() const
{
    const TCustomStringTreeOptions* options = StringTreeOptions();
    return options ? options->EditOptions() : toDefaultEdit;
}

void TCustomDataStringTree::SetEditOptions(TDTEditOptions value)
{
    if (TCustomStringTreeOptions* options = StringTreeOptions())
        options->SetEditOptions(value);
}

TCustomDataStringTree::~TCustomDataStringTree()
{
    // The edit control dies with the viewport, after this tree: it must not
    // write its text back into a tree that is half gone.
    if (auto link = std::dynamic_pointer_cast<TStringEditLink>(FEditLink))
        link->Abandon();
    // This drops only the tree's own share of the link. Abandon has to come first, because another
    // owner may keep the link alive beyond this point.
    FEditLink.reset();
    RunInDestructor("leaving the edit states", [this] { DoStateChange({}, {tsEditing, tsEditPending}); });
}

void TCustomDataStringTree::SetDefaultText(const QString& text)
{
    if (text == FDefaultText)
        return;
    FDefaultText = text;
    if (!IsLoading())
        viewport()->update();
}

void TCustomDataStringTree::SetStringOptions(TDTStringOptions value)
{
    if (TCustomStringTreeOptions* options = StringTreeOptions())
        options->SetStringOptions(value);
}

// ---- text ------------------------------------------------------------------

void TCustomDataStringTree::DoGetText(TDSTGetCellTextEventArgs& e)
{
    if (OnGetCellText) {
        // The cell-text event answers both texts; the plain text event is then never asked.
        OnGetCellText(this, e);
        return;
    }
    // The handler is asked twice, once for each kind of text. CellText already holds the caller's
    // default, which stays if the handler does not assign anything.
    if (OnGetText) {
        OnGetText(this, e.Node, e.Column, ttNormal, e.CellText);
        OnGetText(this, e.Node, e.Column, ttStatic, e.StaticText);
    }
}

// Fills in both texts and returns true, or returns false for null, for the hidden root and for a
// node deleted during its initialisation. The node is initialised first, so the text handlers do
// not meet a node that is not set up.
bool TCustomDataStringTree::GetCellTexts(TDSTGetCellTextEventArgs& e)
{
    if (!e.Node || e.Node == FRoot)
        return false;
    // The initialisation's handler may delete the node it is asked for.
    const TDeferredFreeScope scope(this);
    if (!e.Node->States.contains(vsInitialized))
        InitNode(e.Node);
    // The node can still be looked at here only because the scope above holds back the release of
    // its memory.
    if (IsDeleted(e.Node))
        return false;
    DoGetText(e);
    return true;
}

// A node that belongs to another tree is answered by that tree, or with an empty string if that
// one is not a string tree. The default text goes into the query here, whereas GetStaticText
// starts from an empty one.
QString TCustomDataStringTree::GetText(PDataNode node, TColumnIndex column)
{
    if (TBaseDataTree* other = OtherTreeOf(node)) {
        auto* owner = dynamic_cast<TCustomDataStringTree*>(other);
        return owner ? owner->GetText(node, column) : QString();
    }
    TDSTGetCellTextEventArgs e = CellTextQuery(node, column, FDefaultText);
    return GetCellTexts(e) ? e.CellText : QString();
}

QString TCustomDataStringTree::GetStaticText(PDataNode node, TColumnIndex column)
{
    if (TBaseDataTree* other = OtherTreeOf(node)) {
        auto* owner = dynamic_cast<TCustomDataStringTree*>(other);
        return owner ? owner->GetStaticText(node, column) : QString();
    }
    TDSTGetCellTextEventArgs e = CellTextQuery(node, column);
    return GetCellTexts(e) ? e.StaticText : QString();
}

void TCustomDataStringTree::DoNewText(PDataNode node, TColumnIndex column, const QString& text)
{
    if (OnNewText)
        OnNewText(this, node, column, text);
    // Inside an update block the scroll bar is left alone, which spares a recalculation for every
    // text set.
    if (FUpdateCount == 0)
        UpdateHorizontalScrollBar(true);
}

// The tree does not store the text: it is handed to OnNewText, and the application must return it
// from its text event afterwards. Null and the hidden root are ignored.
void TCustomDataStringTree::SetText(PDataNode node, TColumnIndex column, const QString& text)
{
    if (TBaseDataTree* other = OtherTreeOf(node)) {
        if (auto* owner = dynamic_cast<TCustomDataStringTree*>(other))
            owner->SetText(node, column, text);
        return;
    }
    if (!node || node == FRoot)
        return;
    // The handler may free the node (a renamed folder is read anew): its
    // row is repainted only when it is still there.
    const PDataNode outer = FNewTextNode;
    // FreeNodeInternalData sets this field to null when the node is freed. Comparing it after the
    // handler shows whether the node is still there without touching its memory.
    FNewTextNode = node;
    DoNewText(node, column, text);
    const bool kept = FNewTextNode == node;
    // A handler may call SetText for another node; putting the former value back lets the outer
    // call go on watching its own node.
    FNewTextNode = outer;
    if (kept)
        InvalidateNode(node);
}

// ---- width cache ---------------------------------------------------------------

int TCustomDataStringTree::CachedTextWidth(PDataNode node) const
{
    if (!node || node == FRoot)
        return 0;
    int32_t cached = 0;
    // Copied bytewise because the slot is raw memory inside the node and not a declared int32
    // object.
    std::memcpy(&cached, InternalData(node, FTextWidthOffset), 4);
    return cached;
}

// Clears the cached width of the node and, if asked, of everything below it. With null or the
// hidden root and recursive set, it covers the whole tree. It follows the plain child and sibling
// links, so no node is initialised on the way.
void TCustomDataStringTree::ResetInternalData(PDataNode node, bool recursive)
{
    if (node && node != FRoot)
        std::memset(InternalData(node, FTextWidthOffset), 0, 4);
    if (!recursive)
        return;
    PDataNode start = node ? node : FRoot;
    for (PDataNode run = start->FirstChild; run; run = run->NextSibling)
        ResetInternalData(run, true);
}

// Walks with the NoInit functions: clearing the cache must not initialise nodes that nobody has
// looked at yet.
void TCustomDataStringTree::ResetAllWidths()
{
    for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        std::memset(InternalData(run, FTextWidthOffset), 0, 4);
}

// Repainting a node also drops its cached width, since the usual reason for the repaint is a
// changed text. The next DoGetNodeWidth for the main column then measures again.
void TCustomDataStringTree::InvalidateNode(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->InvalidateNode(node);
    TBaseDataTree::InvalidateNode(node);
    if (node && node != FRoot)
        ResetInternalData(node, false);
}

// The overrides below go on with the node after the base class ran its
// handlers, which may have deleted it: each holds the node's memory until it
// is done and leaves a deleted node alone.

void TCustomDataStringTree::ReinitNode(PDataNode node, bool recursive)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->ReinitNode(node, recursive);
    const TDeferredFreeScope scope(this);
    TBaseDataTree::ReinitNode(node, recursive);
    if (node && node != FRoot && !IsDeleted(node))
        ResetInternalData(node, false);
}

void TCustomDataStringTree::SetChildCount(PDataNode node, uint32_t newCount)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SetChildCount(node, newCount);
    const TDeferredFreeScope scope(this);
    TBaseDataTree::SetChildCount(node, newCount);
    if (node && node != FRoot && !IsDeleted(node))
        ResetInternalData(node, false);
}

void TCustomDataStringTree::MainColumnChanged()
{
    TBaseDataTree::MainColumnChanged();
    // The cached widths measured the old main column's texts.
    ResetAllWidths();
}

// Returns the text's width with both margins added, which DoGetNodeWidth takes off again. An empty
// text yields just the margins, and no handler is asked.
int TCustomDataStringTree::MeasureTextWidth(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& text)
{
    if (text.isEmpty())
        return 2 * FTextMargin;
    QPainter* p = canvas;
    // Without a canvas a painter on a one-pixel pixmap stands in, so OnPaintText can still choose
    // a font to measure with. The pixmap is declared before the painter and is thus destroyed
    // after it, as Qt requires of a paint device.
    QPixmap scratch(1, 1);
    std::unique_ptr<QPainter> own;
    if (!p) {
        own = std::make_unique<QPainter>(&scratch);
        p = own.get();
    }
    p->save();
    p->setFont(font());
    // Has to run before the measuring: the handler may set another font, and the width must be the
    // one the text is painted with. The restore below undoes that change on a caller's canvas.
    DoPaintText(node, p, column, ttNormal);
    const int width = 2 * FTextMargin + DoMeasureText(p, node, column, text).width();
    p->restore();
    return width;
}

// Gives 0 in the cases where DoPaintNode paints no static text either: a centred tree, a multiline
// node or an empty text. Otherwise one margin is added, not two as for the normal text.
int TCustomDataStringTree::MeasureStaticTextWidth(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& text)
{
    if (text.isEmpty() || FAlignment == Qt::AlignHCenter || (node && node->States.contains(vsMultiline)))
        return 0;
    QPixmap scratch(1, 1);
    std::unique_ptr<QPainter> own;
    QPainter* p = canvas;
    if (!p) {
        own = std::make_unique<QPainter>(&scratch);
        p = own.get();
    }
    p->save();
    p->setFont(font());
    DoPaintText(node, p, column, ttStatic);
    const int width = DoMeasureText(p, node, column, text).width() + FTextMargin;
    p->restore();
    return width;
}

int TCustomDataStringTree::DoGetNodeWidth(PDataNode node, TColumnIndex column)
{
    if (!node || node == FRoot)
        return 0;
    // Multiline text wraps inside its column, so the node is as wide as the column and nothing is
    // measured.
    if (column >= 0 && node->States.contains(vsMultiline) && FHeader->UseColumns())
        return FHeader->ColumnWidth(column);
    // The row geometry counts the text alone: its margins are part of the offsets.
    const bool cachedColumn = column <= NoColumn || column == FHeader->MainColumn();
    // An auto-fit measures anew: a text may have changed without the node
    // being told, and the fit must give it its room.
    if (cachedColumn && !FHeader->DoingAutoFit()) {
        // Zero stands for not measured, so a node whose text is empty is measured again at each
        // call.
        const int cached = CachedTextWidth(node);
        if (cached > 0)
            return cached;
    }
    // With a margin of 4 and a text 50 wide, MeasureTextWidth returns 58, and 50 is stored and
    // returned.
    const int width = MeasureTextWidth(nullptr, node, column, GetText(node, column)) - 2 * FTextMargin;
    // A node has one slot, so only the main column's width, or the width without columns, may be
    // stored. A measurement made during an auto-fit also refreshes the slot.
    if (cachedColumn) {
        const int32_t stored = width;
        std::memcpy(InternalData(node, FTextWidthOffset), &stored, 4);
    }
    return width;
}

int TCustomDataStringTree::DoGetNodeExtraWidth(PDataNode node, TColumnIndex column)
{
    if (!StringOptions().contains(toShowStaticText))
        return 0;
    const int width = MeasureStaticTextWidth(nullptr, node, column, GetStaticText(node, column));
    // Adds a second margin for the gap between the two texts. A static text 30 wide with a margin
    // of 4 measures 34 and takes up 38; without a static text no gap is counted.
    return width > 0 ? width + FTextMargin : 0;
}

// Measures with the canvas's current font, so a font change by OnPaintText must come first. The
// events receive the measured width and height and may replace either one.
QSize TCustomDataStringTree::DoMeasureText(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& text)
{
    const QFontMetrics metrics = canvas ? canvas->fontMetrics() : fontMetrics();
    QSize size(metrics.horizontalAdvance(text), metrics.height());
    if (node && node->States.contains(vsMultiline))
        size.setWidth(metrics.boundingRect(QRect(0, 0, std::max(size.width(), 1), 0x7FFFFFFF),
                                           int(FAlignment) | Qt::TextWordWrap, text).width());
    int width = size.width();
    if (OnMeasureTextWidth)
        OnMeasureTextWidth(this, canvas, node, column, text, width);
    int height = size.height();
    if (OnMeasureTextHeight)
        OnMeasureTextHeight(this, canvas, node, column, text, height);
    return QSize(width, height);
}

// Keeps the line height and the width of the dots for the tree's own font. Both are wrong for a
// font chosen by OnPaintText, so the callers of DoPaintText measure anew when it reports a change.
void TCustomDataStringTree::UpdateFontMetrics()
{
    const QFontMetrics metrics(font());
    FTextHeight = metrics.height();
    FEllipsisWidth = metrics.horizontalAdvance(kEllipsis);
}

void TCustomDataStringTree::changeEvent(QEvent* event)
{
    // The texts are measured in the new font before the tree lays the rows
    // and the editor out again.
    if (event->type() == QEvent::FontChange) {
        UpdateFontMetrics();
        ResetAllWidths();
        viewport()->update();
    }
    TBaseDataTree::changeEvent(event);
}

// ---- painting ------------------------------------------------------------------

bool TCustomDataStringTree::DoPaintText(PDataNode node, QPainter* canvas, TColumnIndex column, TDSTTextType textType)
{
    if (!OnPaintText)
        return false;
    // The result speaks of the font alone: a handler that changes only the pen returns false, and
    // the widths known so far remain valid.
    const QFont before = canvas->font();
    OnPaintText(this, canvas, node, column, textType);
    return canvas->font() != before;
}

// Sets font and colour before OnPaintText may change them. Later choices win over earlier ones:
// the hot colour replaces the normal one, and the selection colour replaces both. The colour of a
// disabled node is applied later, by PaintNormalText.
void TCustomDataStringTree::PrepareTextCanvas(TDTPaintInfo& info)
{
    QPainter& p = *info.Canvas;
    QFont f = font();
    QColor color = isEnabled() ? FColors.NodeFontColor() : FColors.Resolved(TDTColors::DisabledColor);
    if (FOptions->PaintOptions().contains(toHotTrack) && info.Node == FCurrentHotNode && !FStates.contains(tsUseExplorerTheme)) {
        f.setUnderline(true);
        color = FColors.Resolved(TDTColors::HotColor);
    }
    if (info.PaintOptions.contains(poDrawSelection)
        && (info.Column == FFocusedColumn || FOptions->SelectionOptions().contains(toFullRowSelect))) {
        const bool selected = info.Node->States.contains(vsSelected);
        // The drop target takes the selected colour only if the drop goes onto the node itself or
        // the node is selected; a drop above or below it leaves the colour as it was.
        if (info.Node == FDropTargetNode) {
            if (FLastDropMode == dmOnNode || selected)
                color = FColors.SelectedNodeFontColor(hasFocus());
        } else if (selected) {
            color = FColors.SelectedNodeFontColor(hasFocus());
        }
    }
    p.setFont(f);
    p.setPen(color);
}

// A cell with text is never empty. For one without text the base class has the last word.
bool TCustomDataStringTree::DoGetCellIsEmpty(PDataNode node, TColumnIndex column)
{
    if (!GetText(node, column).isEmpty())
        return false;
    return TBaseDataTree::DoGetCellIsEmpty(node, column);
}

// Widens the cell over the empty columns that follow it and returns those columns. The result is
// empty, and the cell unchanged, when spanning is off, there are no columns or the layout runs
// right to left.
std::vector<TColumnIndex> TCustomDataStringTree::AdjustPaintCellRect(TDTPaintInfo& info)
{
    std::vector<TColumnIndex> covered;
    if (!FOptions->AutoOptions().contains(toAutoSpanColumns) || !FHeader->UseColumns() || info.Column < 0
        || layoutDirection() == Qt::RightToLeft)
        return covered;
    const TDataTreeColumns& columns = FHeader->Columns();
    const int count = columns.Count();
    // The first cell with content ends the span. If the next two columns are empty and 50 and 30
    // wide and the third has text, the cell grows by 80 and two columns are returned.
    for (TColumnIndex next = columns.NextVisibleColumn(info.Column); next >= 0; next = columns.NextVisibleColumn(next)) {
        if (columns[next].BiDiMode() != cbdLeftToRight)
            break;
        const bool empty = DoGetCellIsEmpty(info.Node, next);
        // The text handler asked may remove columns, this one too: the span
        // ends with the columns it was measured against.
        if (!empty || columns.Count() != count)
            break;
        info.CellRect.setRight(info.CellRect.right() + columns[next].Width());
        covered.push_back(next);
    }
    return covered;
}

void TCustomDataStringTree::DoPaintNode(TDTPaintInfo& info)
{
    QPainter& p = *info.Canvas;
    p.save();
    // One query answers both texts of the cell.
    TDSTGetCellTextEventArgs e = CellTextQuery(info.Node, info.Column, FDefaultText);
    // Goes straight to the handlers without the checks and the initialisation of GetCellTexts, so
    // the node in info must be a real one.
    DoGetText(e);
    if (!e.CellText.isEmpty())
        PaintNormalText(info, e.CellText);
    // Whether there is a static text at all is the tree's alignment's to say;
    // where it stands, the cell's.
    if (FAlignment != Qt::AlignHCenter && !info.Node->States.contains(vsMultiline)
        && StringOptions().contains(toShowStaticText) && !e.StaticText.isEmpty())
        PaintStaticText(info, e.StaticText);
    p.restore();
}

// Paints the cell's main text, centred vertically if it is multiline and shortened if it is too
// wide for its column. The text is taken by value because shortening replaces it.
void TCustomDataStringTree::PaintNormalText(TDTPaintInfo& info, QString text)
{
    QPainter& p = *info.Canvas;
    p.save();
    PrepareTextCanvas(info);
    QRect r = NormalTextArea(info.ContentRect);
    // Only the horizontal limits come from the content area; vertically the text may use the full
    // cell.
    r.setTop(info.CellRect.top());
    r.setBottom(info.CellRect.bottom());
    // A right-to-left cell reads right to left; its alignment is already mirrored.
    p.setLayoutDirection(info.RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    const bool disabled = info.Node->States.contains(vsDisabled) || !isEnabled();
    int flags;
    if (info.Node->States.contains(vsMultiline)) {
        DoPaintText(info.Node, &p, info.Column, ttNormal);
        // Computed after OnPaintText has run, so the height belongs to the font really used.
        const int h = ComputeNodeHeight(&p, info.Node, info.Column, text);
        // Set after the handler, so the disabled colour wins over any pen the handler chose.
        if (disabled)
            p.setPen(FColors.Resolved(TDTColors::DisabledColor));
        flags = int(CellAlignment(info)) | Qt::AlignAbsolute | Qt::TextWordWrap;
        // Centres a block lower than the cell: in 60 with a height of 20, top and bottom both move
        // in by 20. A higher block keeps the full cell, and DrawWrappedText cuts it off with dots.
        if (r.height() > h)
            r.adjust(0, (r.height() - h) / 2, 0, -(r.height() - h) / 2);
    } else {
        int ellipsisWidth = FEllipsisWidth;
        // A new font makes both known widths useless. The cached width of the dots is replaced by
        // 0, and NodeWidth is measured again, as the overflow check below and the position of the
        // static text depend on it.
        if (DoPaintText(info.Node, &p, info.Column, ttNormal)) {
            ellipsisWidth = 0;
            info.NodeWidth = p.fontMetrics().horizontalAdvance(text);
        }
        if (disabled)
            p.setPen(FColors.Resolved(TDTColors::DisabledColor));
        // AlignAbsolute stops Qt from mirroring left and right a second time in a right-to-left
        // cell.
        flags = Qt::AlignVCenter | Qt::AlignAbsolute | Qt::TextSingleLine;
        // Only a real column shortens; without columns the text is clipped.
        if (info.Column >= 0 && FHeader->UseColumns() && info.NodeWidth > r.width()) {
            text = DoShortenString(&p, info.Node, info.Column, text, r.width(), ellipsisWidth);
            // Right-aligned text stays there; centred text goes to the left edge,
            // in either reading order.
            const Qt::Alignment alignment = CellAlignment(info);
            flags |= alignment & Qt::AlignRight ? Qt::AlignRight : Qt::AlignLeft;
        } else {
            flags |= int(CellAlignment(info));
        }
    }
    DoDrawText(info, text, r, flags);
    p.restore();
}

// Painting and ComputeNodeHeight both use this area, so text wraps at the same width when it is
// measured and when it is drawn. A change to the margins belongs here and not in one of the
// callers.
QRect TCustomDataStringTree::NormalTextArea(const QRect& content) const
{
    // The content after the images, inside the text margins.
    QRect r = content;
    r.setLeft(content.left() + FTextMargin);
    r.setRight(content.right() - FTextMargin);
    return r;
}

void TCustomDataStringTree::PaintStaticText(TDTPaintInfo& info, const QString& text)
{
    QPainter& p = *info.Canvas;
    p.save();
    p.setFont(font());
    QColor color = FColors.NodeFontColor();
    // Unlike in PrepareTextCanvas, being in the focused column is not enough: the static text
    // takes the selected colour only with full-row selection. A selected node that is not the drop
    // target also needs focus or toPopupMode.
    if (FOptions->SelectionOptions().contains(toFullRowSelect)) {
        const bool selected = info.Node->States.contains(vsSelected);
        if (info.Node == FDropTargetNode) {
            if (FLastDropMode == dmOnNode || selected)
                color = FColors.SelectedNodeFontColor(hasFocus());
        } else if (selected && (hasFocus() || FOptions->PaintOptions().contains(toPopupMode))) {
            color = FColors.SelectedNodeFontColor(hasFocus());
        }
    }
    p.setPen(color);
    DoPaintText(info.Node, &p, info.Column, ttStatic);
    if (info.Node->States.contains(vsDisabled) || !isEnabled())
        p.setPen(FColors.Resolved(TDTColors::DisabledColor));
    // After the normal text and its margins, or before it where the cell
    // puts that text at its right end, so the two never overprint; always
    // drawn from the left, in left-to-right order.
    QRect r(info.ContentRect.left(), info.CellRect.top(), 0, info.CellRect.height());
    r.setRight(info.ContentRect.right());
    // NodeWidth may have been updated by PaintNormalText, so that text has to be painted first.
    // With content starting at 100, a text 50 wide and a margin of 4, this is 58, and the static
    // text starts at 162.
    const int textWidth = info.NodeWidth + 2 * FTextMargin;
    if (CellAlignment(info) & Qt::AlignRight)
        r.setRight(r.right() - textWidth - FTextMargin);
    else
        r.setLeft(r.left() + textWidth + FTextMargin);
    p.setLayoutDirection(Qt::LeftToRight);
    p.drawText(r, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p.restore();
}

// The handler's result counts only if it sets done, and then even an empty result is used.
// Otherwise ShortenString does the cutting.
QString TCustomDataStringTree::DoShortenString(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& s,
                                               int width, int ellipsisWidth)
{
    bool done = false;
    QString result;
    if (OnShortenString)
        OnShortenString(this, canvas, node, column, s, width, result, done);
    if (done)
        return result;
    return ShortenString(canvas ? canvas->fontMetrics() : fontMetrics(), s, width, ellipsisWidth);
}

namespace {

// Word-wrapped text inside r; a last line that does not fit ends in "...".
void DrawWrappedText(QPainter& p, const QRect& r, int flags, const QString& text)
{
    const QFontMetrics metrics = p.fontMetrics();
    QTextLayout layout(text, p.font());
    QTextOption option(Qt::Alignment(flags & Qt::AlignHorizontal_Mask));
    // The reading direction comes from the painter, where PaintNormalText has set it for the cell.
    option.setTextDirection(p.layoutDirection());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    const int lineHeight = metrics.lineSpacing();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before the line is asked for its length, because this is what
        // makes Qt decide where the line breaks.
        line.setLineWidth(r.width());
        // True when no further line fits below this one. With lines of 16 and a height of 40, y =
        // 0 gives 32 and passes, while y = 16 gives 48, so the second line is the last.
        const bool lastFitting = y + 2 * lineHeight > r.height();
        if (lastFitting && line.textStart() + line.textLength() < text.size()) {
            // The rest does not fit: one more line, cut short with the dots.
            layout.endLayout();
            // Draws only the lines before the current one, which is replaced below by its
            // shortened form.
            for (int i = 0; i < layout.lineCount() - 1; ++i)
                layout.lineAt(i).draw(&p, r.topLeft());
            // Takes all the text from the start of this line. simplified() turns line breaks into
            // spaces, so the remainder can be drawn as a single line.
            const QString rest = text.mid(line.textStart()).simplified();
            // After the spaces are collapsed the remainder may fit without being cut; the dots are
            // then appended below.
            const QString cut = ShortenString(metrics, rest, r.width());
            p.drawText(QRect(r.left(), r.top() + y, r.width(), lineHeight),
                       int(flags & Qt::AlignHorizontal_Mask) | Qt::TextSingleLine, cut.endsWith(kEllipsis) ? cut : cut + kEllipsis);
            return;
        }
        line.setPosition(QPointF(0, y));
        y += lineHeight;
    }
    layout.endLayout();
    layout.draw(&p, r.topLeft());
}

} // namespace

// A handler that clears defaultDraw has to draw the text itself. Otherwise the word-wrap flag,
// which PaintNormalText sets for multiline nodes, selects the wrapped drawing.
void TCustomDataStringTree::DoDrawText(TDTPaintInfo& info, const QString& text, const QRect& r, int flags)
{
    bool defaultDraw = true;
    if (OnDrawText)
        OnDrawText(this, info.Canvas, info.Node, info.Column, text, r, defaultDraw);
    if (!defaultDraw)
        return;
    if (flags & Qt::TextWordWrap)
        DrawWrappedText(*info.Canvas, r, flags, text);
    else
        info.Canvas->drawText(r, flags, text);
}

int TCustomDataStringTree::ComputeNodeHeight(QPainter* canvas, PDataNode node, TColumnIndex column, QString s)
{
    // An empty string means the caller has no text at hand, and the cell's own is fetched.
    if (s.isEmpty())
        s = GetText(node, column);
    // Wrapped at the very width it is painted in: the indent, check box and
    // images before it, the empty cells it spans, the margins.
    const QRect r = NormalTextArea(CellContentRect(node, column));
    const QFontMetrics metrics = canvas ? canvas->fontMetrics() : fontMetrics();
    const int flags = node && node->States.contains(vsMultiline) ? Qt::TextWordWrap : Qt::TextSingleLine;
    // The width is kept at 1 or more, since a narrow column can leave nothing between the margins.
    // The largest int as height leaves the number of lines unlimited.
    return metrics.boundingRect(QRect(0, 0, std::max(r.width(), 1), 0x7FFFFFFF), flags, s).height();
}

// ---- hints, editing, search --------------------------------------------------

QString TCustomDataStringTree::DoGetNodeHint(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle)
{
    // The base's hint is what the event receives, so a handler that does nothing leaves it in
    // place.
    QString text = TBaseDataTree::DoGetNodeHint(node, column, lineBreakStyle);
    if (OnGetHint)
        OnGetHint(this, node, column, lineBreakStyle, text);
    return text;
}

// With a handler, the base's tooltip is passed in for it to replace. Without one, the tooltip is
// the cell's full text, which helps where the painted text is shortened.
QString TCustomDataStringTree::DoGetNodeTooltip(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle)
{
    QString text = TBaseDataTree::DoGetNodeTooltip(node, column, lineBreakStyle);
    if (OnGetHint)
        OnGetHint(this, node, column, lineBreakStyle, text);
    else
        text = GetText(node, column);
    return text;
}

// The font goes in and comes out through f. A painter on a scratch pixmap lets OnPaintText make
// the same changes as in the cell, so the hint appears in the cell's font.
void TCustomDataStringTree::PrepareHintFont(PDataNode node, TColumnIndex column, QFont& f)
{
    QPixmap scratch(1, 1);
    QPainter p(&scratch);
    p.setFont(f);
    DoPaintText(node, &p, column, ttNormal);
    f = p.font();
}

void TCustomDataStringTree::GetTextInfo(PDataNode node, TColumnIndex column, QFont& f, QRect& r, QString& text)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetTextInfo(node, column, f, r, text);
    // The base fills in all the outputs first; font, rectangle and text are then refined for a
    // real node.
    TBaseDataTree::GetTextInfo(node, column, f, r, text);
    // No node, or the hidden root, has no text and no cell: the base's empty answer.
    if (!node || node == FRoot)
        return;
    QPixmap scratch(1, 1);
    QPainter p(&scratch);
    p.setFont(f);
    const bool changed = DoPaintText(node, &p, column, ttNormal);
    // The stored height holds for the tree's font and is replaced if the handler chose another
    // one.
    int lineHeight = FTextHeight;
    if (changed) {
        f = p.font();
        lineHeight = QFontMetrics(f).height();
    }
    text = GetText(node, column);
    r = GetDisplayRect(node, column, true, !node->States.contains(vsMultiline));
    // Leaves out the bottom pixel row, which the horizontal grid line occupies.
    if (FOptions->PaintOptions().contains(toShowHorzGridLines))
        r.setBottom(r.bottom() - 1);
    // Centre a one-line rectangle in the cell.
    const int grow = (r.top() + lineHeight - (r.bottom() + 1)) / 2;
    // A negative value shrinks the rectangle and a positive one enlarges it. For a cell 20 high
    // and a line of 16 the value is -2, so top and bottom each move in by 2 and 16 remain.
    r.adjust(0, -grow, 0, grow);
}

// An editor supplied through the base class takes precedence; the plain text editor is made only
// if there is none.
PDTEditLink TCustomDataStringTree::DoCreateEditor(PDataNode node, TColumnIndex column)
{
    PDTEditLink link = TBaseDataTree::DoCreateEditor(node, column);
    if (!link)
        link = std::make_shared<TStringEditLink>();
    return link;
}

// Zero means a match, as in a comparison. Without a handler the focused column's text must begin
// with the typed text, whatever the case: "ap" finds "Apple".
int TCustomDataStringTree::DoIncrementalSearch(PDataNode node, const QString& text)
{
    if (OnIncrementalSearch)
        return TBaseDataTree::DoIncrementalSearch(node, text);
    return GetText(node, FFocusedColumn).startsWith(text, Qt::CaseInsensitive) ? 0 : 1;
}

// ---- restoring the selection by text -------------------------------------------

QString TCustomDataStringTree::RestoreSelectionKey(PDataNode node)
{
    // The key is the text of column 0 as OnGetText gives it, and is empty without that handler.
    // Storing and looking up both go through here, so that the keys agree.
    QString text;
    if (OnGetText)
        OnGetText(this, node, 0, ttNormal, text);
    return text;
}

namespace {

// The list is sorted without case and holds each text once.
int FindCaseless(const QStringList& list, const QString& text, bool& found)
{
    // If the text is absent, the result is the place where inserting it keeps the order. In
    // "apple", "Pear" the text "Orange" gives 1 with found false. The comparison must be the one
    // the list is sorted by.
    const auto it = std::lower_bound(list.begin(), list.end(), text,
                                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    found = it != list.end() && it->compare(text, Qt::CaseInsensitive) == 0;
    return int(it - list.begin());
}

} // namespace

// Lets the base select the node and then notes the node's text, so that AddChild can select a node
// with the same text again later. Nothing is noted if the base did not select the node or its
// handlers deleted it.
bool TCustomDataStringTree::AddToSelection(PDataNode node, bool notifyAtOnce)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->AddToSelection(node, notifyAtOnce);
    const TDeferredFreeScope scope(this);
    const bool added = TBaseDataTree::AddToSelection(node, notifyAtOnce);
    if (FOptions->SelectionOptions().contains(toRestoreSelection) && OnGetText && node && !IsDeleted(node)
        && node->States.contains(vsSelected)
        && !FStates.contains(tsPreviouslySelectedLocked)) {
        if (!FPreviouslySelected)
            FPreviouslySelected = std::make_unique<QStringList>();
        // A count of one means that a new selection has begun, so the texts of the former one are
        // dropped.
        if (FSelectionCount == 1)
            FPreviouslySelected->clear();
        const QString text = RestoreSelectionKey(node);
        bool found = false;
        const int index = FindCaseless(*FPreviouslySelected, text, found);
        if (!found)
            FPreviouslySelected->insert(index, text);
    }
    return added;
}

void TCustomDataStringTree::RemoveFromSelection(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->RemoveFromSelection(node);
    const TDeferredFreeScope scope(this);
    TBaseDataTree::RemoveFromSelection(node);
    // A node that is still selected after the base call keeps its text in the list.
    if (!FPreviouslySelected || !node || IsDeleted(node) || node->States.contains(vsSelected))
        return;
    if (FSelectionCount == 0) {
        FPreviouslySelected->clear();
        return;
    }
    bool found = false;
    const int index = FindCaseless(*FPreviouslySelected, RestoreSelectionKey(node), found);
    if (found)
        FPreviouslySelected->removeAt(index);
}

// Adds the node and, if its text is among the remembered ones, selects it again and brings the
// selection into view. Returns null if a handler deleted the new node in the meantime, so callers
// must check the result.
PDataNode TCustomDataStringTree::AddChild(PDataNode parent, void* userData)
{
    if (TBaseDataTree* owner = OtherTreeOf(parent))
        return owner->AddChild(parent, userData);
    const TDeferredFreeScope scope(this);
    PDataNode node = TBaseDataTree::AddChild(parent, userData);
    if (node && IsDeleted(node))
        return nullptr;
    if (node && FPreviouslySelected && OnGetText) {
        bool found = false;
        FindCaseless(*FPreviouslySelected, RestoreSelectionKey(node), found);
        if (found) {
            // While this state is set, AddToSelection leaves the remembered texts alone. Without
            // it, the first node restored would make the selection count 1 and clear the list, and
            // the other nodes could not be found when they are added.
            DoStateChange({tsPreviouslySelectedLocked});
            AddToSelection(node);
            DoStateChange({}, {tsPreviouslySelectedLocked});
            // This shows the first selected node, which need not be the one just added.
            SetFullyVisible(GetFirstSelected(), true);
            // Selecting and showing the node run handlers that may delete it.
            if (IsDeleted(node))
                return nullptr;
        }
    }
    return node;
}

// ---- node chunks -----------------------------------------------------------------

void TCustomDataStringTree::FreeNodeInternalData(PDataNode node)
{
    // Tells a running SetText that its node is gone, so it does not repaint it after the handler.
    if (node == FNewTextNode)
        FNewTextNode = nullptr;
}

namespace {
// WriteChunks marks captions with this type and ReadChunk recognises them by it; with another
// value, captions in streams already saved would no longer be read.
constexpr int32_t kCaptionChunk = 3;
}

// After the base's chunks, writes the main column's text as type, size in bytes and UTF-16 units,
// all little-endian. The size leaves out the eight header bytes: "Abc" has size 6 and takes 14
// bytes.
void TCustomDataStringTree::WriteChunks(QByteArray& stream, PDataNode node)
{
    TBaseDataTree::WriteChunks(stream, node);
    // Uninitialised nodes are passed over, because GetText would initialise them and run handlers
    // in the middle of saving.
    if (!StringOptions().contains(toSaveCaptions) || node == FRoot || !node->States.contains(vsInitialized))
        return;
    const QString text = GetText(node, FHeader->MainColumn());
    if (text.isEmpty())
        return;
    char header[8];
    qToLittleEndian<int32_t>(kCaptionChunk, header);
    qToLittleEndian<int32_t>(int32_t(text.size() * 2), header + 4);
    stream.append(header, 8);
    // Each unit is converted by itself, so the byte order in the stream is the same on every
    // machine.
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<uint16_t>(c.unicode(), unit);
        stream.append(unit, 2);
    }
}

bool TCustomDataStringTree::ReadChunk(TTreeStreamReader& stream, int version, PDataNode node, int type, int size)
{
    if (type != kCaptionChunk)
        return TBaseDataTree::ReadChunk(stream, version, node, type, size);
    // UTF-16LE without a terminator; an odd byte is dropped. The size was
    // checked against the enclosing chunk before this runs.
    const QByteArray bytes = stream.Peek(size);
    // Skips the whole chunk, an odd last byte included, so the reader stands at the next one.
    stream.Skip(size);
    QString text;
    text.reserve(bytes.size() / 2);
    // The condition needs two bytes for each unit: 5 bytes give 2 units and the last byte is
    // ignored.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(qFromLittleEndian<uint16_t>(bytes.constData() + i)));
    // The text handler sees the node once the read is over, with the counts whole.
    CallAfterRead({node, kCaptionChunk, std::move(text), QByteArray()});
    return true;
}

// Runs the call that ReadChunk put off. The caption goes through SetText, so it reaches the
// application by OnNewText just like an edited text.
void TCustomDataStringTree::RunReadHandler(const TReadHandlerCall& call)
{
    if (call.ChunkType == kCaptionChunk)
        SetText(call.Node, FHeader->MainColumn(), call.Text);
    else
        TBaseDataTree::RunReadHandler(call);
}
