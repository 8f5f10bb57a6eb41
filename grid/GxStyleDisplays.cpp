// The painters of a grid's headers, input line, footers and indicator column.
#include "grid/GxStyleDisplays.h"

#include "grid/GxClasses.h"
#include "grid/GxCustomGridControl.h"
#include "grid/GxFloatFormat.h"
#include "grid/GxConvert.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxThemesSupport.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>

namespace {

// A right-aligned caption of the sorted column leaves room for the arrow.
constexpr int kSortArrowRoom = 31;

// Two-point lines leave out their end point; every line here is horizontal
// or vertical.
void SegmentRect(QPainter& p, const QColor& c, int x1, int y1, int x2, int y2)
{
    // The end point is left out in both directions: x 2 to 5 fills pixels 2, 3 and 4, while 5 to 2
    // fills 5, 4 and 3. That is why the reversed case starts its rectangle at x2 + 1. Two equal
    // points paint nothing.
    if (y1 == y2) {
        if (x2 > x1)
            p.fillRect(QRect(x1, y1, x2 - x1, 1), c);
        else if (x1 > x2)
            p.fillRect(QRect(x2 + 1, y1, x1 - x2, 1), c);
    } else if (x1 == x2) {
        // Equal y values were taken by the first branch, so the else here means y1 > y2. A slanted
        // segment matches neither branch and paints nothing.
        if (y2 > y1)
            p.fillRect(QRect(x1, y1, 1, y2 - y1), c);
        else
            p.fillRect(QRect(x1, y2 + 1, 1, y1 - y2), c);
    }
}

// Each segment leaves out its end, which the next one paints as its start, so a corner is painted
// once. The last point of the whole list stays unpainted, so callers name a point one pixel beyond
// where the line should stop, such as Left - 1 for a bottom edge that must include Left.
void Polyline(QPainter& p, TColor color, std::initializer_list<QPoint> points)
{
    const QColor c = ToQColor(color);
    const QPoint* prev = nullptr;
    for (const QPoint& pt : points) {
        if (prev)
            SegmentRect(p, c, prev->x(), prev->y(), pt.x(), pt.y());
        // The address stays good after the iteration: pt refers to an element of the list's own
        // array, which outlives the call.
        prev = &pt;
    }
}

void Triangle(QPainter& p, TColor pen, TColor brush, const QPolygon& poly)
{
    // Pen, brush and render hint all change here, so the painter is saved around them; the
    // caller's next text would otherwise take the triangle's pen.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(ToQColor(pen));
    p.setBrush(ToQColor(brush));
    p.drawPolygon(poly);
    p.restore();
}

// The styled header element (Styled mode) over Rect.
void StyledHeader(TGxCustomGridControl* grid, QPainter& p, const TRect& r, int state)
{
    ThemedDraw(grid, p, r, QStringLiteral("header"), 1, state);
}

// For a rectangle 0, 0, 10, 5 the first line covers x 0 from y 4 up to 1 and then y 0 from x 0 to
// 8. The second covers x 9 from y 0 to 3 and then y 4 from x 9 back to 0. The top right pixel
// therefore belongs to br, and the bottom left one, painted by both, ends as br too.
void Frame3DRect(QPainter& p, const TRect& r, TColor tl, TColor br)
{
    if (r.IsEmpty())
        return;
    Polyline(p, tl, {QPoint(r.Left, r.Bottom - 1), QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Top)});
    Polyline(p, br, {QPoint(r.Right - 1, r.Top), QPoint(r.Right - 1, r.Bottom - 1), QPoint(r.Left - 1, r.Bottom - 1)});
}

// A header's or footer's glyph: one with an alpha channel is blended by it,
// any other is drawn transparent, its own colours unchanged elsewhere.
void DrawPartGlyph(QPainter& p, int x, int y, const TColumnPart& part)
{
    if (part.GlyphHasAlpha())
        DrawAlphaBitmap(p, x, y, part.Glyph());
    else
        p.drawImage(x, y, part.Glyph());
}

// A null column counts as unsorted.
bool IsSortedColumn(const TGxCustomColumn* column)
{
    return column && column->Sorted();
}

} // namespace

// Lays text into the mask: each placeholder takes the next character of the text, whatever its
// kind, and other mask characters are copied. The mask "(000) 00" with "12345" gives "(123) 45";
// "000-00" with "1234" gives "123-4" and a space for the missing character.
QString FormatMaskText(const QString& mask, const QString& text)
{
    static const QString kTakes = QStringLiteral("09#LlAaCc");
    QString out;
    qsizetype t = 0;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar m = mask[i];
        // An unescaped semicolon ends the picture. An escaped one does not get here, since the
        // branch below steps over it together with its backslash.
        if (m == QLatin1Char(';'))
            break;
        if (m == QLatin1Char('\\')) {
            // The escaped character is taken literally even if it is a placeholder, and uses up no
            // text. A backslash at the very end of the mask adds nothing.
            if (i + 1 < mask.size())
                out += mask[++i];
            continue;
        }
        if (kTakes.contains(m))
            out += t < text.size() ? text[t++] : QLatin1Char(' ');
        else
            out += m;
    }
    // Characters of the text beyond the last placeholder are dropped.
    return out;
}

// ------------------------------------------------------------------ TStyleDisplay

TStyleDisplay::TStyleDisplay(TGxCustomGridControl* grid)
    : Grid(grid)
{
}

// Follows the two-point rule of SegmentRect: the point x2, y2 is not painted. Without a canvas it
// does nothing, as do Pixel, Fill and InvertRect, so callers that use only these need no test of
// their own.
void TStyleDisplay::Line(TColor color, int x1, int y1, int x2, int y2)
{
    if (Canvas)
        SegmentRect(*Canvas, ToQColor(color), x1, y1, x2, y2);
}

void TStyleDisplay::Pixel(TColor color, int x, int y)
{
    if (Canvas)
        Canvas->fillRect(QRect(x, y, 1, 1), ToQColor(color));
}

void TStyleDisplay::Fill(const TRect& rect, TColor color)
{
    if (Canvas && !rect.IsEmpty())
        Canvas->fillRect(rect.ToQRect(), ToQColor(color));
}

void TStyleDisplay::InvertRect(const TRect& rect)
{
    if (!Canvas || rect.IsEmpty())
        return;
    // This mode flips the pixels already there and ignores the source, so the black brush is only
    // a filler. Inverting the same rectangle twice brings the first picture back. The restore
    // keeps later painting from inverting as well.
    Canvas->save();
    Canvas->setCompositionMode(QPainter::RasterOp_NotDestination);
    Canvas->fillRect(rect.ToQRect(), Qt::black);
    Canvas->restore();
}

namespace {

// Carriage return is not in this list; WidestCaptionLine adds it in its own test.
bool IsCaptionBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// A caption of more characters than this many times what a line of its
// header shows is measured line by line.
constexpr qsizetype kWholeCaptionLimits = 16;

// The widest line of a caption as the whole is measured (GetDrawTextWidth,
// which breaks at CR as well). Each line is measured alone, and a line of
// more characters than a header this wide shows, only as far as it shows:
// it is wider than the header either way.
int WidestCaptionLine(const QFont& font, const QString& text, int width)
{
    const qsizetype limit = ShowableLimit(width);
    // No character is wider than this (the font's widest and a pixel for
    // rounding): a line too short to beat the widest so far is not measured.
    const qsizetype widestChar = QFontMetrics(font).maxWidth() + 1;
    int widest = 0;
    qsizetype start = 0;
    // The loop runs one step past the last character so that the final line, which has no break
    // after it, is measured too. The size is tested first to keep at() within the text.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsCaptionBreak(text.at(i)) && text.at(i) != QLatin1Char('\r'))
            continue;
        const qsizetype length = std::min(i - start, limit);
        // With a widest line of 200 and a widest character of 11, a line of 18 characters can
        // reach 198 at most and is skipped, while one of 19 could reach 209 and is measured. The
        // empty line between a CR and its LF has length 0 and is skipped as well.
        if (length > 0 && length * widestChar > widest)
            widest = std::max(widest, GetDrawTextWidth(font, text.mid(start, length)));
        start = i + 1;
    }
    return widest;
}

} // namespace

void TStyleDisplay::DrawHeaderText(const TRect& rect, const QString& text, bool multiLine)
{
    if (!Canvas || rect.IsEmpty() || text.isEmpty())
        return;
    const QFontMetrics fm = Canvas->fontMetrics();
    if (multiLine) {
        // Each line left-aligned: its head is what shows. The block is
        // centred on the rectangle, but a block taller than the rectangle
        // shows its first lines, the same pixels however many lines follow:
        // of a caption of very many lines, only enough to be taller are laid
        // out. Right to left the lines align to the right of the block's
        // widest line, so the whole is laid out.
        const int shown = rect.Height() / std::max(1, fm.lineSpacing() - 2) + 4;
        // A rectangle 40 high with a line spacing of 16 gives 40 / 14 + 4 = 6 lines. The lower
        // bound of 1 on the divisor guards against fonts whose spacing is 2 or less.
        const int lines = Canvas->layoutDirection() != Qt::RightToLeft ? shown : INT_MAX;
        Canvas->drawText(rect.ToQRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         CutToShowableLines(text, rect.Width(), lines, false, true));
        return;
    }
    // Cut before the line breaks are replaced: a copy of what shows only.
    QString line = CutToShowable(text, Qt::ElideRight, rect.Width());
    // Each CR and each LF becomes a space of its own, so the pair gives two spaces and the caption
    // stays on one line.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Canvas->drawText(rect.ToQRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     ElideToWidth(fm, line, Qt::ElideRight, rect.Width()));
}

// The width that DrawHeaderContent reserves for the caption, from which it places text, glyph and
// sort arrow. It measures with the font now set on the canvas, so that must be the font the
// caption will be drawn in. Without a canvas, or with an image only, the result is 0.
int TStyleDisplay::CaptionExtent(TGxCustomColumn* column, int width) const
{
    const TColumnHeader& h = column->Header();
    if (h.DisplayMode() == dmImageOnly || !Canvas)
        return 0;
    const QFontMetrics fm = Canvas->fontMetrics();
    // Vertical text takes its width from the font's height, so the caption's length does not
    // matter.
    if (h.Orientation() == hoVertical)
        return fm.height() + 2;
    if (h.MultiLine()) {
        // A caption of megabytes is measured line by line, each line only as
        // far as the header could show it.
        if (h.Caption().size() > kWholeCaptionLimits * ShowableLimit(width)) {
            const QFont font = Canvas->font();
            // The result depends on caption, font and width, so all three must match. The caption
            // comes last because comparing a very long one costs the most.
            for (const TMeasuredCaption& m : FMeasuredCaptions)
                if (m.Width == width && m.Font == font && m.Caption == h.Caption())
                    return m.Extent;
            TMeasuredCaption measured{h.Caption(), font, width, WidestCaptionLine(font, h.Caption(), width) + 2};
            // Read before the entry is moved into the store.
            const int extent = measured.Extent;
            // The first four results are appended; after that the slots are overwritten in turn,
            // so the store does not grow and old captions drop out by themselves. The store
            // changes inside a const method, because it affects only speed and not the result.
            constexpr size_t kKept = 4;
            if (FMeasuredCaptions.size() < kKept)
                FMeasuredCaptions.push_back(std::move(measured));
            else
                FMeasuredCaptions[FNextMeasured++ % kKept] = std::move(measured);
            return extent;
        }
        return GetDrawTextWidth(*Canvas, h.Caption()) + 2;
    }
    // A caption of more characters than the header can show is wider than
    // it: only what could show is measured, which places it as the whole
    // would, where a measure of a caption of megabytes on every paint stalls
    // the grid.
    const QString& caption = h.Caption();
    if (caption.size() > ShowableLimit(width))
        return GetTextWidthW(*Canvas, CutToShowable(caption, Qt::ElideRight, width)) + 2;
    return GetTextWidthW(*Canvas, caption) + 2;
}

// The width the content wants, independent of any rectangle: unlike CaptionExtent it measures the
// whole caption and cuts nothing. Without a canvas it falls back to the grid's font, so it can be
// called outside painting.
int TStyleDisplay::GetHeaderContentWidth(TGxCustomColumn* column) const
{
    const TColumnHeader& h = column->Header();
    int e = 0;
    if (Canvas)
        e = h.Orientation() == hoVertical ? GetTextHeightW(*Canvas, h.Caption()) : GetTextWidthW(*Canvas, h.Caption());
    else
        e = h.Orientation() == hoVertical ? GetTextHeightW(Grid->font(), h.Caption())
                                          : GetTextWidthW(Grid->font(), h.Caption());
    const int w = h.Glyph().isNull() ? 0 : h.Glyph().width();
    // A glyph 16 wide with a caption of 40 gives 58, the 2 being the gap between them. A missing
    // glyph counts as 0 wide, but in the combined mode the gap is still added.
    switch (h.DisplayMode()) {
    case dmImageOnly: return w;
    case dmTextAndImage: return w + e + 2;
    default: return e;
    }
}

// The point x, y is the arrow's top left corner. DrawHeaderContent counts on a width of at most 9
// pixels when it decides whether the arrow fits.
void TStyleDisplay::DrawSortArrow(int x, int y, bool ascending)
{
    if (!Canvas)
        return;
    if (Themed) {
        QPolygon tri = ascending ? QPolygon({QPoint(x, y + 4), QPoint(x + 4, y), QPoint(x + 8, y + 4)})
                                 : QPolygon({QPoint(x, y), QPoint(x + 4, y + 4), QPoint(x + 8, y)});
        Triangle(*Canvas, clGrayText, clGrayText, tri);
        return;
    }
    // The plain arrow is an etched outline, shadow on one side and highlight on the other, with
    // stepped edges. The lists end at y - 1 here and at y + 7 below, points that are not painted,
    // so both directions cover rows y to y + 6.
    if (ascending) {
        Polyline(*Canvas, clBtnShadow,
                 {QPoint(x + 7, y + 6), QPoint(x, y + 6), QPoint(x, y + 5), QPoint(x + 1, y + 5), QPoint(x + 1, y + 3),
                  QPoint(x + 2, y + 3), QPoint(x + 2, y + 1), QPoint(x + 3, y + 1), QPoint(x + 3, y - 1)});
        Polyline(*Canvas, clBtnHighlight,
                 {QPoint(x + 7, y + 5), QPoint(x + 6, y + 5), QPoint(x + 6, y + 3), QPoint(x + 5, y + 3),
                  QPoint(x + 5, y + 1), QPoint(x + 4, y + 1), QPoint(x + 4, y - 1)});
    } else {
        Polyline(*Canvas, clBtnShadow,
                 {QPoint(x + 7, y), QPoint(x, y), QPoint(x, y + 1), QPoint(x + 1, y + 1), QPoint(x + 1, y + 3),
                  QPoint(x + 2, y + 3), QPoint(x + 2, y + 5), QPoint(x + 3, y + 5), QPoint(x + 3, y + 7)});
        Polyline(*Canvas, clBtnHighlight,
                 {QPoint(x + 7, y + 1), QPoint(x + 6, y + 1), QPoint(x + 6, y + 3), QPoint(x + 5, y + 3),
                  QPoint(x + 5, y + 5), QPoint(x + 4, y + 5), QPoint(x + 4, y + 7)});
    }
}

// Paints in layers: background, content, then the handler on top. With doCustomOnly the handler
// paints alone; any value other than doNormal and doCustom leaves out the content. The handler, if
// set, is called in every mode.
void TStyleDisplay::DrawHeaderCell(TGxCustomColumn* column, const TRect& rect)
{
    const TDrawingOptions d = column->Header().DrawingOptions();
    if (d != doCustomOnly)
        DrawHeaderBackground(column, rect);
    if (d == doNormal || d == doCustom)
        DrawHeaderContent(column, rect);
    if (OnDrawHeader)
        OnDrawHeader(column->GetIndex(), rect);
}

// Works out x, the caption's left edge, first, because the glyph, the text and the arrow are all
// placed relative to it and to the extent c. The pressed inversion comes last so that it covers
// them all.
void TStyleDisplay::DrawHeaderContent(TGxCustomColumn* column, const TRect& rect)
{
    if (!Canvas)
        return;
    const TColumnHeader& h = column->Header();
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    const int c = CaptionExtent(column, R - L);
    const bool sorted = IsSortedColumn(column);
    const QImage& glyph = h.Glyph();
    int x = L + 2;
    if (glyph.isNull() || h.DisplayMode() == dmTextOnly) {
        // In a header from 0 to 100 a caption of extent 40 starts at 58, or at 27 if the column is
        // sorted. The arrow then goes to 40 + 27 + 19 = 86 and ends before the right edge.
        if (h.Alignment() == taRightJustify) {
            x = std::max(R - c - 2, L);
            if (sorted)
                x -= kSortArrowRoom;
        } else if (h.Alignment() == taCenter) {
            // A caption that does not fit falls back to the left margin; centring it would push
            // its beginning out of the header.
            x = c < R - L ? L + (R - L - c) / 2 : L + 2;
        }
    } else {
        const int gw = glyph.width(), gh = glyph.height();
        const int gt = T + (B - T) / 2 - gh / 2;
        int gl = L + 3;
        // Glyph and caption move as one block, with the caption 2 pixels after the glyph. From 0
        // to 100 with a glyph 16 wide and an extent of 40, the glyph starts at 42 and the caption
        // at 60; a sorted column shifts both left by the arrow's room.
        if (h.Alignment() == taRightJustify) {
            gl = R - gw - c - 2;
            if (sorted)
                gl -= kSortArrowRoom;
            x = std::max(gl + gw + 2, L);
        } else if (h.Alignment() == taCenter) {
            // With the same numbers the glyph starts at 50 - 28 = 22 and the caption at 40.
            gl = L + (R - L) / 2 - (c + gw) / 2;
            x = gl + gw + 2;
        } else {
            x = gl + gw + 2;
        }
        // A glyph that would begin left of the header is left out entirely, so it cannot paint
        // over the neighbouring cell. The caption keeps its place.
        if (gl >= L)
            DrawPartGlyph(*Canvas, gl, gt, h);
    }
    if (h.DisplayMode() != dmImageOnly) {
        Canvas->save();
        // Without style services the caption is drawn in whatever pen the canvas already has.
        if (StyleServicesEnabled())
            Canvas->setPen(Grid->palette().color(QPalette::ButtonText));
        TRect tr(x, T, R, B);
        // The adjustment touches only the rectangle of the text. The arrow below is still placed
        // from x, so it does not follow.
        AdjustHeaderTextRect(tr);
        if (h.Orientation() == hoVertical)
            DrawVerticalText(*Canvas, tr, h.Caption(), h.MultiLine());
        else
            DrawHeaderText(tr, h.Caption(), h.MultiLine());
        Canvas->restore();
    }
    if (ShowSortArrow && sorted && (GetStyleOptions() & soOwnSortArrow) == 0) {
        // The arrow starts 19 pixels after the caption's extent and is taken as 8 wide, which
        // makes c + x + 27 its end. If that reaches R, the arrow is dropped only when the header's
        // HideArrow is set; otherwise it is drawn all the same.
        const int xa = c + x + 19;
        const int ya = T + (B - T) / 2 - 4;
        if (c + x + 27 < R || !h.HideArrow())
            DrawSortArrow(xa, ya, column->SortKind() == skAscending);
    }
    if (column->IsHeaderPressed() && (GetStyleOptions() & soPressedInversion)) {
        // The only visible column is inverted from one pixel further left and up and through its
        // last pixel column. With several columns the last pixel column is spared.
        const bool only = column->Columns() && column->Columns()->GetVisibleCount() == 1;
        InvertRect(only ? TRect(L - 1, T - 1, R, B) : TRect(L, T, R - 1, B));
    }
}

// Grid lines take the last row and column of the cell, so background, content and handler get the
// inner rectangle without them.
void TStyleDisplay::DrawFooterCell(TGxCustomColumn* column, const TRect& rect, bool gridLines)
{
    if (!Canvas)
        return;
    const TColumnFooter& f = column->Footer();
    const TRect inner = gridLines ? TRect(rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1) : rect;
    if (f.DrawingOptions() != doCustomOnly) {
        // DrawFooterContent measures with the canvas font, so it has to be set before. It is set
        // outside the save below and therefore stays on the canvas afterwards.
        Canvas->setFont(column->Font());
        Fill(inner, f.Color());
    }
    if (gridLines) {
        Line(clBtnFace, rect.Left, rect.Bottom - 1, rect.Right - 1, rect.Bottom - 1);
        // Runs through row rect.Bottom, one pixel below the cell, so it has to be drawn before the
        // clip is set.
        Line(clBtnFace, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom + 1);
    }
    Canvas->save();
    // Intersecting keeps a clip the caller has already set. It holds long captions, glyphs and the
    // handler's painting inside the cell, and the restore also undoes pens and fonts the handler
    // changes.
    Canvas->setClipRect(rect.ToQRect(), Qt::IntersectClip);
    if (f.DrawingOptions() == doNormal || f.DrawingOptions() == doCustom)
        DrawFooterContent(column, inner);
    if (OnDrawFooter)
        OnDrawFooter(column->GetIndex(), inner);
    Canvas->restore();
}

// Needs a canvas and does not test for one; DrawFooterCell does so before the call. It relies on
// that method's clip and restore too.
void TStyleDisplay::DrawFooterContent(TGxCustomColumn* column, const TRect& rect)
{
    const TColumnFooter& f = column->Footer();
    QString text = f.Caption();
    // The mask applies to the caption alone; the texts before and after are added once it is
    // formatted. An empty mask leaves the caption as it is.
    if (!f.FormatMask().isEmpty()) {
        if (f.FormatMaskKind() == mkText) {
            text = FormatMaskText(f.FormatMask(), text);
        } else {
            double v = 0;
            // A caption that is not a number, an empty one for instance, is formatted as 0 instead
            // of being shown raw.
            if (!TryTextToFloat(text, v))
                v = 0;
            text = FormatFloatPicture(f.FormatMask(), v);
        }
    }
    text = f.TextBefore() + text + f.TextAfter();
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    const int e = f.DisplayMode() == dmImageOnly ? 0 : GetTextWidthW(*Canvas, text);
    const QImage& glyph = f.Glyph();
    int x = L + 2;
    if (glyph.isNull() || f.DisplayMode() == dmTextOnly) {
        if (f.Alignment() == taRightJustify)
            x = R - e - column->Padding();
        else if (f.Alignment() == taCenter)
            x = L + (R - L) / 2 - e / 2;
    } else {
        const int gw = glyph.width(), gh = glyph.height();
        const int gt = T + (B - T) / 2 - gh / 2;
        int gl = L + 3;
        if (f.Alignment() == taRightJustify) {
            // Glyph and text again form one block, here held off the right edge by the column's
            // padding. With R at 100, a glyph of 16, a text of 40 and a padding of 2, the glyph
            // starts at 40 and the text at 58.
            gl = R - gw - e - column->Padding() - 2;
            if (IsSortedColumn(column))
                gl -= kSortArrowRoom;
        } else if (f.Alignment() == taCenter) {
            gl = L + (R - L) / 2 - (e + gw) / 2;
        }
        x = gl + gw + 2;
        // Drawn even if it begins left of the cell: the clip cuts it, where the header leaves such
        // a glyph out.
        DrawPartGlyph(*Canvas, gl, gt, f);
    }
    if (f.DisplayMode() != dmImageOnly) {
        // A text too wide for its alignment starts at the left edge, so its beginning shows and
        // its end is cut.
        x = std::max(x, L);
        Canvas->setPen(ToQColor(column->FontColor()));
        DrawHeaderText(TRect(x, T, R, B), text, false);
    }
}

void TStyleDisplay::DrawInputCell(TGxCustomColumn* column, const TRect& rect, bool gridLines, bool inputActive,
                                  bool focused)
{
    if (!Canvas)
        return;
    // The input line's texts are plain whatever the column's font style.
    QFont font = column->Font();
    ApplyFontStyles(font, 0);
    Canvas->setFont(font);
    const TRect textRect(rect.Left + 2, rect.Top, rect.Right - 1, rect.Bottom - 1);
    const int index = column->GetIndex();
    // True for the one cell whose input is being edited. It keeps the column's own colours even
    // while the line is active.
    const bool edited = Grid->FInputColumn == index && (Grid->GridState & gsInputEditing);
    TColor fontColor = clGrayText;
    TColor brush = column->Color();
    if (inputActive && !edited) {
        fontColor = clHighlightText;
        brush = focused ? clHighlight : clBtnFace;
        // On an active line the selected column returns to its own colour with grey text, which
        // sets it apart from the highlighted cells around it.
        if (Grid->SelectedColumn() == index) {
            brush = column->Color();
            fontColor = clGrayText;
        }
    }
    const TRect back = gridLines && inputActive ? TRect(rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1) : rect;
    // The cell being edited gets only a one-pixel frame in the column's colour; its inside is not
    // filled.
    if (edited)
        Frame3DRect(*Canvas, back, brush, brush);
    else
        Fill(back, brush);
    if (gridLines && inputActive) {
        Line(clHighlight, rect.Left, rect.Bottom - 1, rect.Right - 1, rect.Bottom - 1);
        Line(clHighlight, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom + 1);
    }
    Canvas->setPen(ToQColor(fontColor));
    // The stored value decides which text is shown, but the text drawn comes from
    // GetInputDrawText. An empty value shows the input caption instead, centred whatever the
    // column's alignment.
    if (!column->InputValue().isEmpty())
        TGraphicsProvider::DrawTextRect(*Canvas, textRect, column->Alignment(), column->GetInputDrawText(), false);
    else
        TGraphicsProvider::DrawTextRect(*Canvas, textRect, taCenter, column->InputCaption(), false);
}

void TStyleDisplay::DrawIndicatorCorner(const TRect& rect, bool)
{
    Fill(rect, Grid->Color());
}

// The left edge is painted at the fixed positions 0 and 1, and only top, bottom and right come
// from rect, so the indicator column has to start at x 0 of the canvas.
void TStyleDisplay::DrawIndicatorCell(const TRect& rect, int row, bool, bool)
{
    const int T = rect.Top, B = rect.Bottom, R = rect.Right;
    Fill(TRect(1, T + 1, R - 1, B), clBtnFace);
    Line(clBtnHighlight, 0, T, 0, B + 1);
    // Up to row 0 the top highlight runs the full width. Later rows start it at 2 and end it
    // before R - 2, with a face-coloured pixel at either end, which makes the corners look
    // rounded.
    if (row <= 0) {
        Line(clBtnHighlight, 1, T, R - 1, T);
    } else {
        Pixel(clBtnFace, 1, T);
        Pixel(clBtnFace, R - 2, T);
        Line(clBtnHighlight, 2, T, R - 2, T);
    }
    Pixel(clBtnFace, 1, B - 1);
    Pixel(clBtnFace, R - 2, B - 1);
    Line(clBtnShadow, R - 1, T, R - 1, B);
    Line(clBtnShadow, 2, B - 1, R - 2, B - 1);
}

void TStyleDisplay::DrawIndicatorState(const TRect& rect, bool selected, bool highlighted)
{
    if (!Canvas)
        return;
    if (selected) {
        // The arrow is 6 wide and 11 high. In a cell 12 wide and 20 high it starts 3 pixels from
        // the left and 4 from the top.
        const int x = rect.Left + (rect.Width() - 6) / 2;
        const int y = rect.Top + (rect.Height() - 11) / 2;
        Triangle(*Canvas, clWindowText, clWindowText, QPolygon({QPoint(x, y), QPoint(x + 5, y + 5), QPoint(x, y + 10)}));
    }
    // Comes after the arrow so that the arrow is inverted together with its cell.
    if (highlighted)
        InvertRect(rect);
}

void TStyleDisplay::DrawHeaderTail(const TRect& rect)
{
    Fill(rect, Grid->Color());
}

// ------------------------------------------------------------- TDefaultStyleDisplay

void TDefaultStyleDisplay::DrawIndicatorCorner(const TRect& rect, bool isFooter)
{
    if (!Canvas)
        return;
    if (StyleServicesEnabled()) {
        StyledHeader(Grid, *Canvas, rect, 1);
        return;
    }
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    // The footer's corner has an etched top: shadow on row T and highlight on row T + 1, both
    // leaving the pixels at 1 and R - 2 in the face colour. Its left edge is at the fixed x 0, as
    // in DrawIndicatorCell.
    if (isFooter) {
        Fill(TRect(1, T + 1, R - 1, B), clBtnFace);
        Line(clBtnHighlight, 0, T, 0, B);
        Pixel(clBtnFace, 1, T + 1);
        Pixel(clBtnFace, R - 2, T + 1);
        Line(clBtnHighlight, 2, T + 1, R - 2, T + 1);
        Pixel(clBtnFace, 1, T);
        Pixel(clBtnFace, R - 2, T);
        Polyline(*Canvas, clBtnShadow, {QPoint(R - 1, T), QPoint(R - 1, B - 1), QPoint(L - 1, B - 1)});
        Line(clBtnShadow, 2, T, R - 2, T);
        return;
    }
    if (Themed) {
        ThemedDraw(Grid, *Canvas, rect, QStringLiteral("header"), 1, 1);
        return;
    }
    TGraphicsProvider::DrawButtonFace(*Canvas, rect, false);
}

void TDefaultStyleDisplay::DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect)
{
    if (!Canvas)
        return;
    // Pressed wins over hot when both hold.
    const int state = column->IsHeaderPressed() ? 3 : column->IsHeaderHot() ? 2 : 1;
    if (StyleServicesEnabled() || Themed) {
        StyledHeader(Grid, *Canvas, rect, state);
        return;
    }
    const TColor color = column->Header().Color();
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    // The fill leaves a border one pixel wide, which the lines below have to cover completely.
    Fill(rect.Inflate(-1, -1), color);
    // The place decides which sides are closed: 0 gets a full frame, 1 a full left edge and 3 a
    // full right edge. Any other side gets a shortened line, so neighbouring headers read as one
    // strip with notches between them.
    const int place = column->GetVisiblePlace();
    if (place == 0) {
        Frame3DRect(*Canvas, rect, clBtnHighlight, clBtnShadow);
        return;
    }
    Line(clBtnHighlight, L, T, R, T);
    if (place == 1) {
        Line(clBtnHighlight, L, T + 1, L, B - 1);
    } else {
        // With T at 0 and B at 20 the line covers rows 2 to 17 and the two pixels fill rows 1 and
        // 18 in the header's colour. Rows 0 and 19 belong to the top and bottom lines.
        Line(clBtnHighlight, L, T + 2, L, B - 2);
        Pixel(color, L, T + 1);
        Pixel(color, L, B - 2);
    }
    Line(clBtnShadow, L, B - 1, R, B - 1);
    if (place == 3) {
        Line(clBtnShadow, R - 1, T, R - 1, B - 1);
    } else {
        Line(clBtnShadow, R - 1, T + 2, R - 1, B - 2);
        Pixel(color, R - 1, T + 1);
        Pixel(color, R - 1, B - 2);
    }
}

void TDefaultStyleDisplay::DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted)
{
    // Without style services, or without a canvas, the base painter takes over, and its helpers
    // test the canvas themselves.
    if (StyleServicesEnabled() && Canvas) {
        StyledHeader(Grid, *Canvas, rect, 1);
        return;
    }
    TStyleDisplay::DrawIndicatorCell(rect, row, selected, highlighted);
}

void TDefaultStyleDisplay::DrawHeaderTail(const TRect& rect)
{
    if (Canvas && (StyleServicesEnabled() || Themed)) {
        StyledHeader(Grid, *Canvas, rect, 1);
        return;
    }
    TStyleDisplay::DrawHeaderTail(rect);
}

// ---------------------------------------------------------------- TFlatStyleDisplay

void TFlatStyleDisplay::FlatCell(const TRect& rect, TColor color)
{
    // The fill covers the whole cell and the right and bottom edges are painted over it, so the
    // order matters. Top and left get no line, which leaves a single line between adjoining cells.
    Fill(rect, color);
    if (Canvas)
        Polyline(*Canvas, clGrayText,
                 {QPoint(rect.Right - 1, rect.Top), QPoint(rect.Right - 1, rect.Bottom - 1),
                  QPoint(rect.Left - 1, rect.Bottom - 1)});
}

void TFlatStyleDisplay::DrawStripBackground(const TRect& rect)
{
    Fill(rect, clBtnFace);
}

void TFlatStyleDisplay::DrawIndicatorCorner(const TRect& rect, bool)
{
    FlatCell(rect, clBtnFace);
}

void TFlatStyleDisplay::DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect)
{
    // The background is the same whether the header is pressed or hot; a press shows only through
    // the inversion in DrawHeaderContent, if the style options ask for it.
    FlatCell(rect, column->Header().Color());
}

void TFlatStyleDisplay::DrawIndicatorCell(const TRect& rect, int, bool, bool)
{
    FlatCell(rect, clBtnFace);
}

// --------------------------------------------------------------- TSchemeStyleDisplay

TSchemeStyleDisplay::TSchemeStyleDisplay(TGxCustomGridControl* grid, int topEntry, int bottomEntry, bool whiteTop)
    : TStyleDisplay(grid)
    , m_topEntry(topEntry)
    , m_bottomEntry(bottomEntry)
    , m_whiteTop(whiteTop)
{
}

// Looked up on each call and not stored, so a changed scheme shows at the next paint. With a white
// top the top entry is not used.
TColor TSchemeStyleDisplay::TopColor() const
{
    return m_whiteTop ? clWhite : GetSchemeColor(m_topEntry, csDefault);
}

TColor TSchemeStyleDisplay::BottomColor() const
{
    return GetSchemeColor(m_bottomEntry, csDefault);
}

void TSchemeStyleDisplay::DrawStripBackground(const TRect& rect)
{
    Fill(rect, GetSchemeColor(11, csDefault));
}

void TSchemeStyleDisplay::DrawIndicatorCorner(const TRect& rect, bool)
{
    if (!Canvas)
        return;
    TGraphicsProvider::DrawVerticalGradient(*Canvas, rect, TopColor(), BottomColor());
    Polyline(*Canvas, GetSchemeColor(2, csDefault),
             {QPoint(rect.Right - 1, rect.Top), QPoint(rect.Right - 1, rect.Bottom - 1),
              QPoint(rect.Left - 1, rect.Bottom - 1)});
}

void TSchemeStyleDisplay::DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect)
{
    if (!Canvas)
        return;
    const bool pressed = column->IsHeaderPressed();
    // A pressed header swaps the two ends of the gradient.
    TGraphicsProvider::DrawVerticalGradient(*Canvas, rect, pressed ? BottomColor() : TopColor(),
                                            pressed ? TopColor() : BottomColor());
    const int place = column->GetVisiblePlace();
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    // Places 1 and 2 get a short divider that stops clear of the top and bottom; the others get a
    // line down the full side. The bottom line is drawn last and covers the corner.
    if (place == 1 || place == 2)
        Line(GetSchemeColor(10, csDefault), R - 1, T + 2, R - 1, B - 3);
    else
        Line(GetSchemeColor(2, csDefault), R - 1, T, R - 1, B - 1);
    Line(GetSchemeColor(2, csDefault), L, B - 1, R, B - 1);
}

void TSchemeStyleDisplay::DrawIndicatorCell(const TRect& rect, int, bool, bool)
{
    DrawIndicatorCorner(rect, false);
}

void TSchemeLightStyleDisplay::DrawSortArrow(int x, int y, bool ascending)
{
    if (!Canvas)
        return;
    // The same shape as the base painter's themed arrow, but used whether or not Themed is set,
    // and with an outline that differs from the fill.
    QPolygon tri = ascending ? QPolygon({QPoint(x, y + 4), QPoint(x + 4, y), QPoint(x + 8, y + 4)})
                             : QPolygon({QPoint(x, y), QPoint(x + 4, y + 4), QPoint(x + 8, y)});
    Triangle(*Canvas, clBlack, 0xB5ACA5, tri);
}

// ------------------------------------------------------------------ TOldStyleDisplay

namespace {
void OldCell(QPainter& p, const TRect& rect)
{
    const TRect inner = rect.Inflate(-1, -1);
    // A cell of 2 pixels or less in either direction has no inside left, and only its frame is
    // drawn.
    if (!inner.IsEmpty())
        p.fillRect(inner.ToQRect(), ToQColor(clBtnFace));
    Frame3DRect(p, rect, clBtnHighlight, clWindowFrame);
}
} // namespace

void TOldStyleDisplay::DrawIndicatorCorner(const TRect& rect, bool)
{
    if (Canvas)
        OldCell(*Canvas, rect);
}

void TOldStyleDisplay::DrawHeaderBackground(TGxCustomColumn*, const TRect& rect)
{
    if (Canvas)
        OldCell(*Canvas, rect);
}

void TOldStyleDisplay::DrawIndicatorCell(const TRect& rect, int, bool, bool)
{
    if (Canvas)
        OldCell(*Canvas, rect);
}

// ----------------------------------------------------------- TShadedBottomStyleDisplay

namespace {
void ShadedBottom(QPainter& p, const TRect& r, TColor base)
{
    // The weights belong to the last three rows from top to bottom: with Bottom at 20 they are
    // rows 17, 18 and 19. Callers stop their own fill at Bottom - 3 to match.
    const int weights[3] = {50, 100, 150};
    for (int i = 0; i < 3; ++i)
        SegmentRect(p, ToQColor(BlendColors(clBtnShadow, base, weights[i])), r.Left, r.Bottom - 3 + i, r.Right,
                    r.Bottom - 3 + i);
}
} // namespace

void TShadedBottomStyleDisplay::DrawStripBackground(const TRect& rect)
{
    if (Canvas)
        TGraphicsProvider::DrawButtonFace(*Canvas, rect, false);
}

void TShadedBottomStyleDisplay::DrawIndicatorCorner(const TRect& rect, bool)
{
    if (!Canvas)
        return;
    Fill(TRect(rect.Left, rect.Top, rect.Right, rect.Bottom - 3), clBtnFace);
    // Drawn before the shading, which spans the full width and so replaces the lower end of this
    // line.
    Line(clBtnShadow, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom - 1);
    ShadedBottom(*Canvas, rect, clBtnFace);
}

void TShadedBottomStyleDisplay::DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect)
{
    if (!Canvas)
        return;
    const TColor color = column->Header().Color();
    const int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    Fill(TRect(L, T, R, B - 3), color);
    const int place = column->GetVisiblePlace();
    // Places 2 and 3 get a shortened left edge and places 1 and 2 a shortened right one, so full
    // edges remain only at the outer ends of the strip and around a header of place 0.
    if (place == 2 || place == 3)
        Line(clBtnHighlight, L, T + 2, L, B - 4);
    else
        Line(clBtnHighlight, L, T, L, B - 3);
    if (place == 1 || place == 2)
        Line(clBtnShadow, R - 1, T + 2, R - 1, B - 4);
    else
        Line(clBtnShadow, R - 1, T, R - 1, B - 1);
    ShadedBottom(*Canvas, rect, color);
}

// -------------------------------------------------------------- TWhiteBandStyleDisplay

namespace {
constexpr TColor kBandFace = 0xF0F0F0;
constexpr TColor kBandSortTop = 0xF0DCAF;

void WhiteBandFrame(QPainter& p, const TRect& r)
{
    SegmentRect(p, ToQColor(clWhite), r.Left, r.Top, r.Left, r.Bottom);
    SegmentRect(p, ToQColor(clBtnFace), r.Right - 1, r.Top, r.Right - 1, r.Bottom);
}
} // namespace

void TWhiteBandStyleDisplay::DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect)
{
    if (!Canvas)
        return;
    WhiteBandFrame(*Canvas, rect);
    // Leaves out the first and last pixel columns, which the frame has just painted.
    const TRect inner(rect.Left + 1, rect.Top, rect.Right - 1, rect.Bottom);
    if (!IsSortedColumn(column)) {
        Fill(inner, kBandFace);
        return;
    }
    // A sorted header is marked by its background: a gradient over the first six rows, plain white
    // below and a small white triangle on the gradient.
    TGraphicsProvider::DrawVerticalGradient(*Canvas, TRect(inner.Left, inner.Top, inner.Right, inner.Top + 6),
                                            kBandSortTop, clWhite);
    Fill(TRect(inner.Left, inner.Top + 6, inner.Right, inner.Bottom), clWhite);
    // Centres a triangle 7 pixels wide: in a header from 0 to 100 it spans 47 to 53 with its tip
    // at 50.
    const int x = rect.Left + (rect.Right - rect.Left) / 2 - 3;
    const int y = 0;
    const QPolygon tri = column->SortKind() == skAscending
                             ? QPolygon({QPoint(x + 3, y), QPoint(x + 6, y + 3), QPoint(x, y + 3)})
                             : QPolygon({QPoint(x, y), QPoint(x + 3, y + 3), QPoint(x + 6, y)});
    Triangle(*Canvas, clWhite, clWhite, tri);
}

void TWhiteBandStyleDisplay::DrawIndicatorCell(const TRect& rect, int, bool, bool)
{
    if (!Canvas)
        return;
    WhiteBandFrame(*Canvas, rect);
    Fill(TRect(rect.Left + 1, rect.Top, rect.Right - 1, rect.Bottom), kBandFace);
}
