// Header painting: the fixed part unscrolled and the rest under the
// horizontal offset, every column with its background (through the style
// when themed, classic edges otherwise), image or check box, caption, sort
// arrow and drop mark, with the owner-draw events in between.
#include "tree/DTHeader.h"

#include "tree/DataStringTree.h"
#include "tree/DataTrees.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <qdrawutil.h>

#include <algorithm>

namespace {

constexpr QRgb kSortArrowColor = 0x808080;

QColor HeaderColor(const TBaseDataTree* tree, uint32_t code)
{
    return ColorToQColor(code, tree->palette());
}

} // namespace

// ---- the two arrows ----------------------------------------------------

void THeaderPaintInfo::PaintSortArrow(TSortDirection direction, const QColor& color) const
{
    // LayoutHeaderCell resets SortArrowSize to an empty size and fills it only when the arrow is
    // to be shown, so a cell without an arrow stops here.
    if (!Canvas || SortArrowSize.isEmpty())
        return;
    QPainter& p = *Canvas;
    const int w = SortArrowSize.width();
    const int h = SortArrowSize.height();
    const int x = SortArrowPos.x();
    const int y = SortArrowPos.y();
    // A flat triangle as wide as the glyph: tip up for ascending.
    const int half = std::min(w / 2, h * 2);
    // With the 16 by 4 arrow of an unscaled layout, half is min(8, 8) = 8, so the triangle runs
    // from x to x + 16 around mid = x + 8.
    const int mid = x + w / 2;
    QPolygon triangle;
    if (direction == sdAscending)
        triangle << QPoint(mid - half, y + h - 1) << QPoint(mid, y) << QPoint(mid + half, y + h - 1);
    else
        triangle << QPoint(mid - half, y) << QPoint(mid, y + h - 1) << QPoint(mid + half, y);
    // Pen, brush and render hint are set back afterwards, because the drop mark and the owner's
    // handler still paint with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(color);
    p.setBrush(color);
    p.drawPolygon(triangle);
    p.restore();
}

// The caller decides whether a mark is wanted at all; dmmNone draws nothing, and any mode other
// than dmmLeft is drawn at the right side. The arrow is 3 * s high and s wide.
void THeaderPaintInfo::PaintDropArrow(TDTDropMarkMode mode, int s, const QColor& color) const
{
    if (!Canvas || mode == dmmNone)
        return;
    QPainter& p = *Canvas;
    // Centres the arrow in the cell: for rows 0 to 19 and s = 5 this gives (0 + 19 + 1 - 15) / 2 =
    // 2, so it reaches from 2 to 17.
    const int y = (CellRect.top() + CellRect.bottom() + 1 - 3 * s) / 2;
    // A small arrow head at the side where the column will land, pointing
    // out of the cell towards that side.
    QPolygon arrow;
    if (mode == dmmLeft) {
        const int x = CellRect.left();
        arrow << QPoint(x + s, y) << QPoint(x, y + s + s / 2) << QPoint(x + s, y + 3 * s);
    } else {
        // The tip at x + s stays inside the cell: with a right edge of 99 and s = 5, x is 93 and
        // the tip lies at 98.
        const int x = CellRect.right() + 1 - s - s / 2;
        arrow << QPoint(x, y) << QPoint(x + s, y + s + s / 2) << QPoint(x, y + 3 * s);
    }
    p.save();
    p.setPen(color);
    p.setBrush(color);
    p.drawPolygon(arrow);
    p.restore();
}

// ---- the whole header --------------------------------------------------

void TDTHeader::InvalidateHeader(const TDataTreeColumn* column, bool expandToBorder, bool updateNow)
{
    // Without a visible header, a header widget or a window for the tree there is nothing to
    // invalidate, so callers need not check this first.
    if (!FOptions.contains(hoVisible) || !FWidget || !FOwner->HasWindow())
        return;
    QRect r = FWidget->rect();
    if (column) {
        // The same RTLShift that PaintHeader hands down as rtlOffset is added here, so that the
        // invalidated area matches where the column is painted.
        const int left = column->GetLeft() + RTLShift();
        r = QRect(left, 0, column->Width(), FHeight);
        if (expandToBorder) {
            // What lies after the column in reading order moves with it; an
            // owner who paints by the whole width asks for both sides.
            const bool full = FOptions.contains(hoFullRepaintOnResize);
            // For a column at 100 with width 50 in a widget 400 wide, the area 100 to 149 becomes
            // 100 to 399 left to right, 0 to 149 right to left, and 0 to 399 for the full repaint.
            if (full || TreeRightToLeft())
                r.setLeft(0);
            if (full || !TreeRightToLeft())
                r.setRight(FWidget->width() - 1);
        }
    }
    // repaint() paints before it returns, while update() only queues the area, so several calls
    // can end in one paint event.
    if (updateNow)
        FWidget->repaint(r);
    else
        FWidget->update(r);
}

// r is the header's place on the painter and hOffset the scroll distance. Both are turned into
// pairs of a range in header coordinates and a target point, which PaintHeaderToCanvas paints; the
// clip set here keeps each pass within its own area.
void TDTHeader::PaintHeader(QPainter& painter, const QRect& r, int hOffset)
{
    const int fixed = FColumns->FixedColumnsWidth();
    const int height = r.height();
    if (const int rtl = RTLShift(); rtl > 0) {
        // Right to left, columns narrower than the header lie against its
        // right edge; nothing scrolls then, so one pass paints them all.
        painter.save();
        painter.setClipRect(r);
        PaintHeaderToCanvas(painter, QRect(0, 0, r.width(), height), r.topLeft(), rtl);
        painter.restore();
        return;
    }
    // The scrolling part first, so a column half under the fixed area is
    // covered by it; the fixed part is always painted from header x = 0.
    painter.save();
    // With a fixed width of 100 and an offset of 30, the header range starting at 130 lands 100
    // pixels right of r.left(). If the fixed part fills r, the clip is empty and so is the range
    // passed on, which returns at once.
    painter.setClipRect(QRect(r.left() + fixed, r.top(), std::max(0, r.width() - fixed), height));
    PaintHeaderToCanvas(painter, QRect(fixed + hOffset, 0, r.width() - fixed, height), QPoint(r.left() + fixed, r.top()), 0);
    painter.restore();
    if (fixed > 0) {
        painter.save();
        // The fixed part may be wider than the painted area, so both the clip and the range are
        // cut to r's width.
        painter.setClipRect(QRect(r.left(), r.top(), std::min(fixed, r.width()), height));
        PaintHeaderToCanvas(painter, QRect(0, 0, std::min(r.width(), fixed), height), r.topLeft(), 0);
        painter.restore();
    }
}

// rIn is the wanted range in unscrolled header coordinates and target the painter position of its
// top left corner. The background of the whole range goes first, then the columns from the first
// one touching the range until its right end is passed.
void TDTHeader::PaintHeaderToCanvas(QPainter& painter, const QRect& rIn, QPoint target, int rtlOffset)
{
    if (rIn.isEmpty())
        return;
    // The drawing handlers may remove the column being drawn, or all of them.
    const TDataTreeColumns::TOperationScope scope(*FColumns);
    TBaseDataTree* tree = FOwner;
    // Advanced drawing needs both of its handlers, since one names the elements and the other
    // paints them. With only one of them assigned, OnHeaderDraw is used if it is there; when both
    // are present it is passed over.
    const bool advanced = FOptions.contains(hoOwnerDraw) && tree->OnAdvancedHeaderDraw && tree->OnHeaderDrawQueryElements;
    const bool simple = FOptions.contains(hoOwnerDraw) && tree->OnHeaderDraw && !advanced;
    painter.setFont(FFont);

    THeaderPaintInfo info;
    info.Canvas = &painter;
    info.CellRect = rIn;
    const QRect background(target.x(), target.y(), rIn.width(), FHeight);
    THeaderPaintElements requested;
    if (advanced)
        tree->DoHeaderDrawQueryElements(info, requested);
    // Here hpeBackground stands for the strip behind the columns; PaintColumn asks again for each
    // column and sends the event for the cell's own background.
    if (requested.contains(hpeBackground)) {
        info.CellRect = background;
        tree->DoAdvancedHeaderDraw(info, {hpeBackground});
    } else if (tree->TreeStates().contains(tsUseThemes)) {
        QStyleOptionHeader option;
        option.initFrom(FWidget ? static_cast<QWidget*>(FWidget) : static_cast<QWidget*>(tree));
        option.rect = background;
        // The fill comes before the style, so pixels the style leaves alone in the empty area
        // still get the header colour.
        painter.fillRect(background, HeaderColor(tree, FBackground));
        tree->style()->drawControl(QStyle::CE_HeaderEmptyArea, &option, &painter, FWidget);
    } else {
        painter.fillRect(background, HeaderColor(tree, FBackground));
    }

    // The header range that lands at target: the columns lie rtlOffset further right.
    QRect r = rIn.translated(-rtlOffset, 0);
    // The range is cut to the area that columns really cover. With a total width of 300 a range of
    // 0 to 399 ends at 299; a range wholly beyond the last column becomes empty, and only the
    // background remains.
    r.setLeft(std::max(r.left(), 0));
    r.setTop(std::max(r.top(), 0));
    r.setRight(std::min(r.right(), FColumns->GetTotalWidth() - 1));
    r.setBottom(std::min(r.bottom(), FHeight - 1));
    if (r.isEmpty())
        return;
    // False only when the style is not thick buttons, hoAutoResize is set and the tree has a
    // frame; PaintColumn may then push a right edge out of the cell.
    const bool showRightEdge = FStyle == hsThickButtons || !FOptions.contains(hoAutoResize) || tree->frameShape() == QFrame::NoFrame;

    // The first column at r's left edge, in unscrolled header coordinates.
    TColumnIndex index = InvalidColumn;
    {
        // Runs in display order and skips hidden columns. With widths 50, 80 and 60 and a left
        // edge of 130, the sums 50 and 130 are not greater than 130 but 190 is, so the third
        // column is taken: a column's right bound belongs to its neighbour.
        int sum = 0;
        for (TColumnIndex i : FColumns->PositionArray()) {
            const TDataTreeColumn& c = (*FColumns)[i];
            if (!c.Visible())
                continue;
            if (r.left() < sum + c.Width()) {
                index = i;
                break;
            }
            sum += c.Width();
        }
    }
    if (index < 0)
        return;
    // The first column may begin before the range. For a range starting at 130, a target x of 100
    // and a column at 100, x becomes 70, and the clip hides the first 30 pixels.
    int x = target.x() - rIn.left() + (*FColumns)[index].LeftEdge() + rtlOffset;
    const int limit = target.x() + rIn.width();
    while (index >= 0 && x < limit) {
        TDataTreeColumn& column = (*FColumns)[index];
        const QRect cell(x, target.y(), column.Width(), rIn.height());
        // A column narrowed to nothing shows nothing (and the style would warn about its empty cell).
        if (!cell.isEmpty()) {
            // Saved for each column, so that neither its clip nor painter changes made by a
            // handler reach the next one. Intersecting keeps the clip set by PaintHeader in force.
            painter.save();
            painter.setClipRect(cell.intersected(QRect(target.x(), target.y(), limit - target.x(), rIn.height())),
                                Qt::IntersectClip);
            PaintColumn(painter, column, cell, advanced, simple, showRightEdge);
            painter.restore();
        }
        // A handler called from PaintColumn may have removed this column, and then its index can
        // no longer lead to the next one, so the walk ends.
        if (column.Removed())
            break;
        x = cell.right() + 1;
        index = FColumns->NextVisibleColumn(index);
    }
}

// Works out the cell's state, paints the background, lets LayoutHeaderCell place the parts and
// then draws them. Elements the owner asked for are skipped here; the background gets its own
// event at once, the others share a single event at the end.
void TDTHeader::PaintColumn(QPainter& painter, TDataTreeColumn& column, const QRect& cell, bool advanced, bool simple,
                            bool showRightEdge)
{
    TBaseDataTree* tree = FOwner;
    const TColumnIndex index = column.Index();
    const TDataTreeColumns& columns = *FColumns;
    THeaderPaintInfo info;
    info.Canvas = &painter;
    info.Column = &column;
    // Hot tracking depends on the column being enabled but not on the tree, while info.Enabled
    // below needs both.
    info.Hover = index == columns.HotIndex() && FOptions.contains(hoHotTrack) && column.Options().contains(coEnabled);
    // A press that began on the check box does not make the whole cell look pressed.
    info.Pressed = index == columns.PressedIndex() && !FPressedOnCheckBox;
    if (column.Options().contains(coShowDropMark) && index == FDropIndex && index != FDraggedIndex) {
        const int target = int(column.Position());
        // No mark is shown where the drop would leave the order as it is: with the dragged column
        // at position 2, dropping left of position 3 changes nothing. The value -10 stands for no
        // valid dragged column and cannot equal a neighbour of target.
        const int dragged = columns.IsValidColumn(FDraggedIndex) ? int(columns[FDraggedIndex].Position()) : -10;
        if (FDropLeft)
            info.DropMark = dragged == target - 1 ? dmmNone : dmmLeft;
        else
            info.DropMark = dragged == target + 1 ? dmmNone : dmmRight;
    }
    info.Enabled = column.Options().contains(coEnabled) && tree->isEnabled();
    // A check box needs no image list, but it too is shown only under hoShowImages.
    info.ShowImage = FOptions.contains(hoShowImages)
        && ((FImages && column.ImageIndex() >= 0) || column.CheckBox());
    info.ShowSortArrow = index == FSortColumn && FOptions.contains(hoShowSortGlyphs);

    // Only columns with the vsOwnerDraw style go to the simple handler, and it has the cell to
    // itself: no background, caption, arrow or drop mark is added afterwards.
    if (column.Style() == vsOwnerDraw && simple) {
        tree->DoHeaderDraw(&painter, &column, cell, info.Hover, info.Pressed, info.DropMark);
        return;
    }
    info.CellRect = cell;
    THeaderPaintElements requested;
    if (advanced)
        tree->DoHeaderDrawQueryElements(info, requested);
    // Checked after the handler calls that come before further painting, because each of them may
    // remove the column.
    if (column.Removed())
        return;
    const bool rightFlag = showRightEdge || index != columns.Count() - 1;
    const bool themed = tree->TreeStates().contains(tsUseThemes);

    if (requested.contains(hpeBackground)) {
        tree->DoAdvancedHeaderDraw(info, {hpeBackground});
        if (column.Removed())
            return;
    } else if (themed) {
        QStyleOptionHeader option;
        option.initFrom(FWidget ? static_cast<QWidget*>(FWidget) : static_cast<QWidget*>(tree));
        option.rect = cell;
        option.section = index;
        // Replaces the state taken from the widget by initFrom, so that only this column's own
        // condition shows in its section.
        option.state = QStyle::State_Horizontal | QStyle::State_Raised;
        if (info.Enabled)
            option.state |= QStyle::State_Enabled;
        else
            option.state &= ~QStyle::State_Enabled;
        // Pressed wins over hover; a section never gets both flags.
        if (info.Pressed)
            option.state |= QStyle::State_Sunken;
        else if (info.Hover)
            option.state |= QStyle::State_MouseOver;
        // The position goes by visible columns only, so a header with a single visible column is
        // painted as one closed section.
        const TColumnIndex first = columns.FirstVisibleColumn();
        const TColumnIndex last = columns.LastVisibleColumn();
        option.position = first == last ? QStyleOptionHeader::OnlyOneSection
            : index == first               ? QStyleOptionHeader::Beginning
            : index == last                ? QStyleOptionHeader::End
                                           : QStyleOptionHeader::Middle;
        tree->style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, FWidget);
    } else {
        // Classic edges; a cell without its right edge is drawn wider and
        // clipped, so the edge falls outside. A pressed cell has all its sides.
        const QRect edge = rightFlag || info.Pressed ? cell : cell.adjusted(0, 0, 2, 0);
        const QPalette& pal = tree->palette();
        const QBrush face(HeaderColor(tree, FBackground));
        if (info.Pressed) {
            if (FStyle == hsThickButtons)
                qDrawWinButton(&painter, edge, pal, true, &face);
            else
                qDrawShadePanel(&painter, edge, pal, true, 1, &face);
        } else if (FStyle == hsThickButtons) {
            qDrawWinButton(&painter, edge, pal, false, &face);
        } else if (FStyle == hsPlates) {
            // A plate at rest has a soft edge; the one under the pointer, if
            // it can be clicked, stands out with the hard one.
            const TDTColumnOptions o = column.Options();
            const bool hot = info.Hover && o.contains(coAllowClick) && o.contains(coEnabled);
            QPalette plate = pal;
            if (!hot) {
                plate.setColor(QPalette::Light, pal.color(QPalette::Midlight));
                plate.setColor(QPalette::Dark, pal.color(QPalette::Mid));
            }
            qDrawShadePanel(&painter, edge, plate, false, 1, &face);
        } else {
            qDrawShadePanel(&painter, edge, pal, false, 1, &face);
        }
    }

    // From here on CellRect is the inner area, clear of the two pixel border. The layout, the drop
    // arrow and the final owner-draw event all work with this smaller rectangle.
    info.CellRect = cell.adjusted(2, 2, -2, -2);
    Qt::Alignment format = Qt::AlignVCenter;
    switch (column.GetCaptionAlignment()) {
    case taRightJustify: format |= Qt::AlignRight; break;
    case taCenter: format |= Qt::AlignHCenter; break;
    default: format |= Qt::AlignLeft; break;
    }
    // Needs CellRect and the Show flags to be set. Besides the positions in info it stores the
    // wrapped caption in the column, which the caption drawing below reads.
    LayoutHeaderCell(column, info, format);
    // The contents move with the pressed face. This follows the layout, so the shift is not taken
    // into account when parts are fitted between the margins.
    if (info.Pressed) {
        info.TextRect.translate(1, 1);
        info.ImagePos += QPoint(1, 1);
        info.SortArrowPos += QPoint(1, 1);
    }
    const THeaderPaintElements remaining = requested - THeaderPaintElements{hpeBackground};
    // Cleared before the decision, so a cell whose image is left out this time does not keep the
    // mark of an earlier paint.
    column.SetImageDrawn(false);

    // Image or check box, left out when a left-to-right sort arrow would cover it.
    // A check box is as large as the tree's own check images.
    const int imageWidth = column.CheckBox() ? FOwner->CheckImageWidth() : (FImages ? FImages->Width() : 0);
    const int imageHeight = column.CheckBox() ? FOwner->CheckImageWidth() : (FImages ? FImages->Height() : 0);
    // Left to right, an image at 10 that is 16 wide is drawn only if the arrow starts at 26 or
    // later. Without an arrow, or right to left, no such test applies.
    if (!remaining.contains(hpeHeaderGlyph) && info.ShowImage
        && (!info.ShowSortArrow || column.IsRightToLeftReading() || info.SortArrowPos.x() >= info.ImagePos.x() + imageWidth)) {
        const QRect bounds(info.ImagePos, QSize(imageWidth, imageHeight));
        if (column.CheckBox()) {
            // Only the local copy is turned into a disabled state for drawing; the column's own
            // check state stays as it is.
            TCheckState state = column.CheckState();
            if (!info.Enabled && !CheckStateIsDisabled(state))
                state = CheckStateIsChecked(state) ? csCheckedDisabled
                    : (state == csMixedNormal ? csMixedDisabled : csUncheckedDisabled);
            tree->PaintCheckImage(painter, bounds, tree->GetCheckImage(nullptr, column.CheckType(), state, false));
        } else {
            FImages->Draw(painter, info.ImagePos.x(), info.ImagePos.y(), column.ImageIndex(), info.Enabled, false, tree->style());
        }
        column.SetImageDrawn(true, bounds.translated(0, 0));
    }
    if (!remaining.contains(hpeText) && !column.Text().isEmpty())
        DrawCaptionText(painter, column.Options().contains(coWrapCaption) ? column.WrappedCaption() : column.GetText(),
                        info.TextRect, info.Enabled,
                        // A themed cell shows the hover by its background; only the classic caption changes colour.
                        info.Hover && !themed, column.Options().contains(coWrapCaption), column.IsRightToLeftReading());
    if (!remaining.contains(hpeSortGlyph) && info.ShowSortArrow) {
        if (themed) {
            QStyleOptionHeader option;
            option.initFrom(FWidget ? static_cast<QWidget*>(FWidget) : static_cast<QWidget*>(tree));
            option.rect = QRect(info.SortArrowPos, info.SortArrowSize);
            option.sortIndicator = FSortDirection == sdAscending ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
            tree->style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, &painter, FWidget);
        } else {
            info.PaintSortArrow(FSortDirection, QColor(kSortArrowColor));
        }
    }
    if (!remaining.contains(hpeDropMark) && info.DropMark != dmmNone)
        info.PaintDropArrow(info.DropMark, tree->ScaledPixels(5), HeaderColor(tree, clBtnShadow));
    // Comes last, so the owner's elements lie over everything drawn here, and with the positions
    // that the layout has put into info.
    if (!remaining.empty()) {
        painter.save();
        tree->DoAdvancedHeaderDraw(info, remaining);
        painter.restore();
    }
}

void TDTHeader::DrawCaptionText(QPainter& painter, const QString& caption, const QRect& bounds, bool enabled, bool hot,
                                bool wrapped, bool rightToLeft) const
{
    // The painter was given FFont in PaintHeaderToCanvas, the font LayoutHeaderCell measures with,
    // so a caption that had enough room there also fits its bounds here.
    const QFontMetrics metrics(painter.font());
    // Only a caption wider than its bounds is shortened.
    const QString text = wrapped || metrics.horizontalAdvance(caption) <= bounds.width()
        ? caption
        : ShortenString(metrics, caption, bounds.width());
    // The bounds were laid out for the caption; right to left it starts at their right end.
    const int side = (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    // A wrapped caption comes broken into its lines already.
    const int flags = wrapped ? side | Qt::AlignTop : side | Qt::AlignVCenter | Qt::TextSingleLine;
    const QPalette& pal = FOwner->palette();
    painter.save();
    // The direction orders mixed left-to-right and right-to-left text. AlignAbsolute in the flags
    // keeps Qt from mirroring the chosen side because of it.
    painter.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (enabled) {
        painter.setPen(hot ? FOwner->Colors().Resolved(TDTColors::HeaderHotColor) : pal.color(QPalette::ButtonText));
        painter.drawText(bounds, flags, text);
    } else {
        // Embossed, themed or not: light one pixel right and down, then the
        // shadow in place.
        painter.setPen(ColorToQColor(clBtnHighlight, pal));
        painter.drawText(bounds.translated(1, 1), flags, text);
        painter.setPen(ColorToQColor(clBtnShadow, pal));
        painter.drawText(bounds, flags, text);
    }
    painter.restore();
}

// ---- one cell's layout -------------------------------------------------

void TDTHeader::LayoutHeaderCell(TDataTreeColumn& column, THeaderPaintInfo& info, Qt::Alignment) const
{
    // All positions are computed relative to the cell's top left corner and moved to painter
    // coordinates at the very end. The order is: measure, place vertically, place horizontally by
    // alignment, push back between the margins, wrap again if needed.
    const int w = info.CellRect.width();
    const int h = info.CellRect.height();
    const QString caption = column.GetText();
    const int checkSize = FOwner->CheckImageWidth();
    const int imageWidth = info.ShowImage ? (column.CheckBox() ? checkSize : (FImages ? FImages->Width() : 0)) : 0;
    const int imageHeight = info.ShowImage ? (column.CheckBox() ? checkSize : (FImages ? FImages->Height() : 0)) : 0;
    const int margin = column.Margin();
    const int spacing = column.Spacing();
    // The gap beside the caption vanishes with an empty caption, so a lone image is centred
    // without an offset.
    const int s = caption.isEmpty() ? 0 : spacing;
    // Reset first, so that the early return below leaves an empty arrow size and an empty text
    // rectangle.
    info.ImagePos = QPoint();
    info.SortArrowPos = QPoint();
    info.SortArrowSize = QSize();
    info.TextRect = QRect();
    if (caption.isEmpty() && !info.ShowImage && !info.ShowSortArrow)
        return;
    TAlignment alignment = column.GetCaptionAlignment();
    const bool rtl = column.IsRightToLeftReading();
    // Alignment is meant in reading order: right to left, a left-justified caption is placed by
    // the right-hand branch and the other way round. Centred stays centred.
    if (rtl && alignment != taCenter)
        alignment = alignment == taLeftJustify ? taRightJustify : taLeftJustify;
    int sw = 0;
    int sh = 0;
    if (info.ShowSortArrow) {
        sw = FOwner->ScaledPixels(16);
        sh = FOwner->ScaledPixels(4);
        info.SortArrowSize = QSize(sw, sh);
        info.SortArrowPos.setY((h - sh) / 2);
    }
    const QFontMetrics metrics(FFont);
    const bool wrap = column.Options().contains(coWrapCaption) && !caption.isEmpty();
    // A wrapped caption is broken into lines that fit the cell, a word too
    // long for a line split too, and measured as those lines.
    column.SetWrappedCaption(wrap ? WrapString(metrics, caption, std::max(1, w), rtl) : QString());
    // The height of 0x7FFF is merely room enough, so that the number of lines is not limited while
    // measuring.
    const QRect wrappedSize = wrap ? metrics.boundingRect(QRect(0, 0, std::max(1, w), 0x7FFF), 0, column.WrappedCaption()) : QRect();
    // An unwrapped caption gets two spare pixels: one that measures 48 counts as 50.
    const int tw = caption.isEmpty() ? 0 : wrap ? wrappedSize.width() : metrics.horizontalAdvance(caption) + 2;
    int th = caption.isEmpty() ? 0 : wrap ? wrappedSize.height() : metrics.height();
    const TDTHeaderColumnLayout layout = column.Layout();
    const bool vertical = layout == blGlyphTop || layout == blGlyphBottom;

    int textTop = 0;
    if (caption.isEmpty() && !info.ShowImage) {
        info.SortArrowPos = QPoint((w - sw) / 2, (h - sh) / 2);
    } else if (!vertical || imageWidth == 0) {
        // A text taller than the cell may start at most 5 pixels above it: with h = 16 and th =
        // 40, -12 becomes -5, so the first line stays partly in view.
        info.ImagePos.setY((h - imageHeight) / 2);
        textTop = std::max(-5, (h - th) / 2);
    } else if (layout == blGlyphTop) {
        // Image, gap and text are centred as one block. With h = 40, an image of 16, text of 14
        // and s = 4, the image starts at 3, the text at 23, and the block ends at 37.
        info.ImagePos.setY((h - imageHeight - th - s) / 2);
        textTop = info.ImagePos.y() + imageHeight + s;
    } else {
        textTop = (h - imageHeight - th - s) / 2;
        info.ImagePos.setY(textTop + th + s);
    }

    int textLeft = 0;
    const bool arrowOnly = caption.isEmpty() && !info.ShowImage;
    if (!arrowOnly) {
        // x moves from the margin to the right past each part. With margin 5, a left image of 16,
        // spacing 3 and a caption of 50, the image is at 5, the caption at 24 and the arrow at 77.
        // Right to left the arrow comes first, at the reading end.
        if (alignment == taLeftJustify) {
            int x = margin;
            if (rtl && info.ShowSortArrow) {
                info.SortArrowPos.setX(x);
                x += sw + spacing;
            }
            if (vertical) {
                textLeft = x;
                info.ImagePos.setX(std::max(x, x + (tw - imageWidth) / 2));
                x += std::max(tw, imageWidth);
            } else {
                if (layout == blGlyphLeft && imageWidth > 0) {
                    info.ImagePos.setX(x);
                    x += imageWidth + spacing;
                }
                textLeft = x;
                x += tw + s;
                if (layout == blGlyphRight && imageWidth > 0) {
                    info.ImagePos.setX(x);
                    x += imageWidth + spacing;
                }
            }
            if (!rtl && info.ShowSortArrow)
                info.SortArrowPos.setX(x);
        } else if (alignment == taRightJustify) {
            // The mirror of the branch above, with x moving left. With w = 200 and the same sizes,
            // the arrow is at 179, the caption at 126 and the image at 107.
            int x = w - margin;
            if (!rtl && info.ShowSortArrow) {
                x -= sw;
                info.SortArrowPos.setX(x);
                x -= spacing;
            }
            if (vertical) {
                textLeft = x - tw;
                info.ImagePos.setX(x - spacing - imageWidth);
                x -= std::max(tw, imageWidth);
            } else {
                if (layout == blGlyphRight && imageWidth > 0) {
                    x -= imageWidth;
                    info.ImagePos.setX(x);
                    x -= spacing;
                }
                x -= tw;
                textLeft = x;
                if (layout == blGlyphLeft && imageWidth > 0) {
                    x -= s + imageWidth;
                    info.ImagePos.setX(x);
                }
            }
            if (rtl && info.ShowSortArrow)
                info.SortArrowPos.setX(x - spacing - sw);
        } else {
            if (vertical) {
                // Only the caption gives way to the arrow, by half the arrow's width; the image
                // stays centred in the cell.
                textLeft = (w - tw) / 2 - (info.ShowSortArrow ? sw / 2 : 0);
                info.ImagePos.setX((w - imageWidth) / 2);
                if (info.ShowSortArrow)
                    info.SortArrowPos.setX(rtl ? textLeft - spacing - sw : textLeft + tw + spacing);
            } else {
                // The arrow is not part of the centred group, so sorting does not move the
                // caption. An image of 16, a gap of 3 and a caption of 50 make 69; with w = 200
                // the group starts at 65 and the arrow at 137.
                const int group = imageWidth + (imageWidth > 0 ? s : 0) + tw;
                int x = (w - group) / 2;
                if (layout == blGlyphRight) {
                    textLeft = x;
                    info.ImagePos.setX(x + tw + s);
                } else {
                    info.ImagePos.setX(x);
                    textLeft = x + (imageWidth > 0 ? imageWidth + s : 0);
                }
                if (info.ShowSortArrow)
                    info.SortArrowPos.setX(rtl ? x - spacing - sw : x + group + spacing);
            }
        }
    }

    // Keep everything between the margins; the arrow and the image push the
    // caption's limits.
    int right = w - margin;
    int left = margin;
    if (info.ShowSortArrow && !arrowOnly) {
        if (!rtl) {
            // In a cell too narrow for everything the arrow keeps its place and the caption loses
            // room: with w = 60, margin 5 and spacing 3, an arrow wanted at 77 moves to 39 and the
            // caption must end at 36. The left margin is applied last and therefore wins.
            if (info.SortArrowPos.x() + sw > right)
                info.SortArrowPos.setX(right - sw);
            info.SortArrowPos.setX(std::max(info.SortArrowPos.x(), left));
            right = std::min(right, info.SortArrowPos.x() - spacing);
        } else {
            info.SortArrowPos.setX(std::max(info.SortArrowPos.x(), left));
            left = std::max(left, info.SortArrowPos.x() + sw + spacing);
        }
    }
    // Fitted after the arrow, into the room the arrow has left. Only an image beside the caption
    // narrows it; one above or below does not.
    if (info.ShowImage && imageWidth > 0) {
        if (info.ImagePos.x() + imageWidth > right)
            info.ImagePos.setX(right - imageWidth);
        info.ImagePos.setX(std::max(info.ImagePos.x(), left));
        if (layout == blGlyphRight)
            right = std::min(right, info.ImagePos.x() - spacing);
        else if (layout == blGlyphLeft)
            left = std::max(left, info.ImagePos.x() + imageWidth + spacing);
        // The limits are already settled, so this shift of two pixels moves the image alone and
        // not the caption. The main column is exempt unless it has a check box.
        if (!(column.Index() == MainColumn() && !column.CheckBox()))
            info.ImagePos.rx() -= 2;
    }
    textLeft = std::max(textLeft, left);
    const int textRight = std::min(textLeft + tw, right);
    // For example, with w = 100, margin 5, a caption starting at 24 and tw = 90, only 95 - 24 = 71
    // pixels remain, so the lines are broken again for 71. The new height centres the text anew,
    // except where image and text are stacked.
    if (wrap && textRight - textLeft < tw) {
        // The image or the sort arrow left less room than the cell: wrapped
        // again to that room, and measured there.
        const int room = std::max(1, textRight - textLeft);
        column.SetWrappedCaption(WrapString(metrics, caption, room, rtl));
        th = metrics.boundingRect(QRect(0, 0, room, 0x7FFF), 0, column.WrappedCaption()).height();
        if (!vertical || imageWidth == 0)
            textTop = std::max(-5, (h - th) / 2);
    }
    // When the limits have crossed, textRight lies left of textLeft; the width is then 0 rather
    // than negative.
    info.TextRect = QRect(textLeft, textTop, std::max(0, textRight - textLeft), th);
    const QPoint origin = info.CellRect.topLeft();
    info.TextRect.translate(origin);
    info.ImagePos += origin;
    info.SortArrowPos += origin;
}
