// Cell painters and click handlers of the column kinds.
#include "grid/GxDisplays.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxThemesSupport.h"
#include "platform/FormatSettings.h"

#include <QPainter>

#include <cmath>

namespace {

// Painting and mouse hit testing both depend on these sizes. The box margin feeds BoxPosition and
// the button size feeds both the tree painter and its MouseUp, so a changed value moves the drawn
// shape and its click area together.
constexpr int kCheckBoxMargin = 2;
constexpr int kProgressTextRoom = 30;   // tpBeside: the text's place left of the bar
constexpr int kProgressBarInset = 2;
constexpr int kTreeButtonSize = 9;

// A line without its end point, as the platform's line drawing leaves it.
void lineTo(QPainter& p, int x1, int y1, int x2, int y2)
{
    // A line of no length has no point left once its end is dropped; drawLine would still paint
    // one pixel.
    if (x1 == x2 && y1 == y2)
        return;
    // Pulls the end back one pixel towards the start on each axis that moves, because QPainter
    // paints both end points. From (4,6) to (9,1) the last painted point is (8,2).
    const int dx = x2 > x1 ? -1 : (x2 < x1 ? 1 : 0);
    const int dy = y2 > y1 ? -1 : (y2 < y1 ? 1 : 0);
    p.drawLine(x1, y1, x2 + dx, y2 + dy);
}

// Each segment leaves out its end, which the next segment then paints as its start, so only the
// very last point stays unpainted. Fewer than two points draw nothing.
void polyline(QPainter& p, const QPoint* points, int count)
{
    for (int i = 0; i + 1 < count; ++i)
        lineTo(p, points[i].x(), points[i].y(), points[i + 1].x(), points[i + 1].y());
}

// The outline of R with the pen and its inside with the brush, as the
// platform's rectangle drawing fills (Right and Bottom exclusive).
void drawRectangle(QPainter& p, const TRect& r)
{
    if (r.IsEmpty())
        return;
    // QPainter's outline with a one-pixel pen covers one pixel more than the width it is given. A
    // rectangle 11 wide is passed as 10 and covers exactly 11 columns.
    p.drawRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
}

// A one-pixel frame in the colour.
void frameRect(QPainter& p, const TRect& r, TColor color)
{
    if (r.IsEmpty())
        return;
    const QColor c = ToQColor(color);
    p.fillRect(r.Left, r.Top, r.Width(), 1, c);
    p.fillRect(r.Left, r.Bottom - 1, r.Width(), 1, c);
    p.fillRect(r.Left, r.Top, 1, r.Height(), c);
    p.fillRect(r.Right - 1, r.Top, 1, r.Height(), c);
}

// In the default rounding mode a half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4. The
// result must fit an int, so callers with unbounded values have to limit them first.
int roundHalfEven(double v)
{
    return int(std::nearbyint(v));
}

// Blends each channel on its own; fraction 0 gives From and 1 gives To. A channel going from 0 to
// 255 at 0.5 is 127.5, which rounds to 128. Both colours pass through ColorToRGB before their
// channels are read.
TColor interpolate(TColor from, TColor to, double fraction)
{
    const TColor a = ColorToRGB(from);
    const TColor b = ColorToRGB(to);
    auto channel = [&](int ca, int cb) { return roundHalfEven(ca + (cb - ca) * fraction); };
    return RGBColor(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)),
                    channel(GetBValue(a), GetBValue(b)));
}

} // namespace

// ---- Text and number ----

void TTextColumnDisplay::Paint()
{
    // The column has the last word on the text: the cell's string goes through GetDrawText rather
    // than straight to the canvas.
    TCellInfo info;
    info.AsString = AsString;
    DrawTextRect(Column->GetDrawText(info), GetTextRect());
}

void TNumberColumnDisplay::Paint()
{
    // Hands over the number beside the string, so that GetDrawText has both to work from.
    TCellInfo info;
    info.AsString = AsString;
    info.AsFloat = AsFloat;
    DrawTextRect(Column->GetDrawText(info), GetTextRect());
}

// ---- Check box ----

int TCheckBoxColumnDisplay::BoxSize()
{
    // Style services are asked first, so 13 applies only when themes are active without them. The
    // painter and the click handler both take the size from here.
    return StyleServicesEnabled() ? 16 : (ThemesActive() ? 13 : 11);
}

// Static, so that the click handler can find the box without having a display object.
QPoint TCheckBoxColumnDisplay::BoxPosition(const TGxCustomColumn* column, const TRect& rect)
{
    const int size = BoxSize();
    return TCalcProvider::GetAlignedPosition(size, size, kCheckBoxMargin, rect, column->Alignment(),
                                             column->VerticalAlignment());
}

// Goes through the virtual DrawCheckBox, so a derived display can change the look of the box and
// keep this Paint.
void TCheckBoxColumnDisplay::Paint()
{
    DrawCheckBox(ClientRect, AsBoolean, false, false);
}

void TCheckBoxColumnDisplay::DrawCheckBox(const TRect& rect, bool checked, bool hot, bool pressed)
{
    (void)hot;
    if (!Canvas)
        return;
    const int size = BoxSize();
    const QPoint at = BoxPosition(Column, rect);
    const TRect box(at.x(), at.y(), at.x() + size, at.y() + size);
    QPainter& p = *Canvas;
    if (ThemesActive()) {
        // The styled element shows only the checked state (normal look).
        ThemedDraw(WindowHandle, p, box, QStringLiteral("button"), 3, checked ? 5 : 1);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Pressed shows only in this unthemed look, as a face-coloured inside.
    p.setBrush(ToQColor(pressed ? clBtnFace : clWindow));
    p.setPen(ToQColor(clBtnShadow));
    drawRectangle(p, box);
    if (checked) {
        p.setPen(ToQColor(clWindowText));
        const int x = box.Left;
        const int y = box.Top;
        for (int i = 0; i < 3; ++i) {
            // The tick is one two-stroke line drawn three times, each a pixel lower, which makes
            // it three pixels thick. In a box at (0,0) the first copy runs from (2,4) through
            // (4,6) to (8,2), as the end point (9,1) is left out.
            const QPoint mark[3] = {QPoint(x + 2, y + 4 + i), QPoint(x + 4, y + 6 + i), QPoint(x + 9, y + 1 + i)};
            polyline(p, mark, 3);
        }
    }
    p.restore();
}

QSize TCheckBoxColumnDisplay::GetContentSize() const
{
    const int size = ThemesActive() ? 13 : 11;
    return QSize(size, size);
}

// ---- Progress ----

void TProgressColumnDisplay::Paint()
{
    auto* column = dynamic_cast<TGxProgressColumn*>(Column);
    if (!Canvas || !column)
        return;
    // An exact comparison: a cell holding EmptyValue stays wholly blank, with neither frame nor
    // text.
    if (column->HideWhenEmpty() && AsFloat == column->EmptyValue)
        return;
    QPainter& p = *Canvas;
    // Max is the divisor, so zero or a negative value means there is no scale and the percentage
    // counts as 0.
    const bool hasScale = column->Max() > 0;
    const double percent = hasScale ? AsFloat / column->Max() * 100.0 : 0.0;

    TRect frame = ClientRect.Inflate(-column->Margin(), -column->Margin());
    if (column->ProgressHeight() > 0) {
        const int h = column->ProgressHeight();
        switch (column->VerticalAlignment()) {
        case taAlignTop: break;
        case taAlignBottom: frame.Top = frame.Bottom - h; break;
        // Centres the bar with whole-number halves: in a frame 21 high starting at 0, a height of
        // 10 gives 10 - 5 = 5, so the bar covers 5 to 15. Bottom is set after the switch for all
        // three alignments.
        default: frame.Top += frame.Height() / 2 - h / 2; break;
        }
        frame.Bottom = frame.Top + h;
    }
    if (column->ShowText() && column->TextPosition() == tpBeside)
        frame.Left += kProgressTextRoom;

    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // A transparent column gets only the border, so whatever is already painted in the cell shows
    // through.
    if (column->Transparent()) {
        frameRect(p, frame, column->BorderColor);
    } else if (!frame.IsEmpty()) {
        p.setPen(ToQColor(column->BorderColor));
        p.setBrush(ToQColor(column->Color()));
        if (column->RoundCorners())
            p.drawRoundedRect(QRectF(frame.Left, frame.Top, frame.Width() - 1, frame.Height() - 1), 2, 2);
        else
            drawRectangle(p, frame);
    }

    // Without a usable Max there is no scale, so the frame stands alone.
    TRect bar = frame.Inflate(-kProgressBarInset, -kProgressBarInset);
    if (hasScale && std::isfinite(percent)) {
        const double width = bar.Width() * percent / 100.0;
        // Converting a huge double to int is undefined, so widths of 1e9 and more are replaced by
        // the full or the empty bar before rounding. With a frame from 0 to 100 the bar starts at
        // 2 and is 96 wide, so 50 percent ends at 2 + 48 = 50.
        const int right = bar.Left + (std::fabs(width) < 1e9 ? roundHalfEven(width) : (width > 0 ? bar.Width() : 0));
        // Values above Max stop at the inset edge. Negative ones put Right at or before Left, and
        // the bar then counts as empty.
        bar.Right = std::min(right, frame.Right - kProgressBarInset);
    } else {
        bar.Right = bar.Left;
    }

    TColor barColor = column->ProgressColor();
    // Both bounds at 0 turn the special colours off. The bounds are compared with the raw value,
    // not the percentage, and the high one wins if both match.
    if (column->HighValueBound() != 0 || column->LowValueBound() != 0) {
        if (AsFloat >= column->HighValueBound())
            barColor = column->HighValueColor();
        else if (AsFloat <= column->LowValueBound())
            barColor = column->LowValueColor();
    }

    // Besides skipping needless work, this keeps the gradient divisions below from dividing by
    // zero.
    if (!bar.IsEmpty()) {
        switch (column->ProgressStyle()) {
        case psSolid:
            p.fillRect(bar.ToQRect(), ToQColor(barColor));
            break;
        case psBoxes: {
            // Box width follows the bar height: 12 high gives boxes 8 wide, with gaps of 2 between
            // them. Only boxes that end before bar.Right are drawn, so the row grows in whole
            // boxes.
            const int w = roundHalfEven(bar.Height() / 1.5);
            if (w <= 0)
                break;
            for (int x = bar.Left; x + w < bar.Right; x += w + 2)
                p.fillRect(x, bar.Top, w, bar.Height(), ToQColor(barColor));
            break;
        }
        case psGradient:
            // The blend spans the filled part, not the whole frame, so a short bar runs through
            // the same colours in fewer columns. The fraction stays below 1: a bar 4 wide uses 0,
            // 0.25, 0.5 and 0.75.
            for (int x = bar.Left; x < bar.Right; ++x)
                p.fillRect(x, bar.Top, 1, bar.Height(),
                           ToQColor(interpolate(column->Color(), barColor, double(x - bar.Left) / bar.Width())));
            break;
        case psCylinder:
            // The same blend from top to bottom, one pixel row at a time.
            for (int y = bar.Top; y < bar.Bottom; ++y)
                p.fillRect(bar.Left, y, bar.Width(), 1,
                           ToQColor(interpolate(column->Color(), barColor, double(y - bar.Top) / bar.Height())));
            break;
        }
    }
    p.restore();

    if (column->ShowText()) {
        // The text is not limited as the bar is: 150 of 100 reads 150% beside a full bar.
        const QString text = PercentText(column, AsFloat);
        p.save();
        if (column->TextPosition() == tpInside)
            p.setPen(ToQColor(column->FontColor()));
        DrawTextRect(text, TColumnDisplay::GetTextRect());
        p.restore();
    }
}

// Paint and GetContentSize both use this, so the measured text is the drawn one. A value of 1 with
// Max 8 and Precision 1 gives 12.5%, or 12,5% where the decimal separator is a comma. Without a
// positive Max the text shows zero, and a negative Precision counts as 0.
QString TProgressColumnDisplay::PercentText(const TGxProgressColumn* column, double value)
{
    const double percent = column->Max() > 0 ? value / column->Max() * 100.0 : 0.0;
    QString text = QString::number(percent, 'f', std::max(0, column->Precision()));
    text.replace(u'.', FormatSettings().DecimalSeparator);
    return text + u'%';
}

QSize TProgressColumnDisplay::GetContentSize() const
{
    const auto* column = dynamic_cast<const TGxProgressColumn*>(Column);
    // Measuring can happen without a canvas; the column's own font then stands in.
    const QFontMetrics fm = Canvas ? Canvas->fontMetrics() : QFontMetrics(Column->Font());
    if (!column || !column->ShowText())
        return QSize(0, fm.height());
    int width = fm.boundingRect(PercentText(column, AsFloat)).width();
    if (column->TextPosition() == tpBeside)
        width += kProgressTextRoom;
    return QSize(width, fm.height());
}

// ---- Tree ----

TRect TTreeColumnDisplay::GetTextRect() const
{
    TRect r = TColumnDisplay::GetTextRect();
    // Sixteen pixels past the indent are kept for the button and lines, so level 2 text starts 2 *
    // 19 + 16 = 54 pixels in. The image width is added whenever the column has an image list, even
    // if this row shows no image, so texts of one level line up.
    r.Left += Level * kTreeLevelIndent + 16;
    if (const auto* tree = dynamic_cast<const TGxTreeColumn*>(Column); tree && tree->Images())
        r.Left += tree->Images()->Width;
    return r;
}

QSize TTreeColumnDisplay::GetContentSize() const
{
    QSize s = TColumnDisplay::GetContentSize();
    s.setWidth(s.width() + Level * kTreeLevelIndent + 16);
    return s;
}

void TTreeColumnDisplay::Paint()
{
    auto* tree = dynamic_cast<TGxTreeColumn*>(Column);
    if (!Canvas || !tree)
        return;
    QPainter& p = *Canvas;
    const int L = ClientRect.Left;
    const int T = ClientRect.Top;
    const int B = ClientRect.Bottom;
    const int H = B - T;
    const int M = roundHalfEven(T + H / 2.0);
    const int Lv = Level;
    // The x of the vertical line of level i. With L at 0, level 1 gives 25, the middle column of
    // the button that spans 21 to 29.
    auto X = [&](int i) { return L + i * kTreeLevelIndent + 6; };
    const bool children = ChildCount > 0;

    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    if (tree->ShowLines()) {
        p.setPen(ToQColor(clGrayText));
        // The last child's line ends at the middle of the row, and four pixels earlier if a button
        // sits there.
        if (LastChild && !FirstRow)
            lineTo(p, X(Lv), T, X(Lv), children ? M - 4 : M);
        int row = Row;
        // QRect's bottom() is the last row inside, so one is added to get an exclusive end like B.
        const int clipBottom = p.hasClipping() ? p.clipBoundingRect().toAlignedRect().bottom() + 1 : B;
        for (int i = Lv; i >= 0; --i) {
            // Starts negative, so a level draws nothing when no handler is set or the handler
            // leaves it negative.
            int next = -1;
            if (OnGetRowParent)
                OnGetRowParent(row, next);
            if (next < 0)
                continue;
            // At the row's own level the line is broken around the middle to leave room for the
            // button.
            if (i == Lv && children) {
                if (!FirstRow)
                    lineTo(p, X(i), T, X(i), M - 4);
                if (!LastChild)
                    lineTo(p, X(i), M + 4, X(i), B);
            } else if (!FirstRow) {
                lineTo(p, X(i), T, X(i), B);
            } else {
                lineTo(p, X(i), M, X(i), clipBottom);
            }
        }
        // The branch towards the content starts at the button's edge if there are children,
        // otherwise at the vertical line.
        lineTo(p, children ? X(Lv) + 4 : X(Lv), M - 1, X(Lv) + 9, M - 1);
    }

    if (const TGxImageList* images = tree->Images(); images && ImageIndex >= 0
        && ImageIndex < int(images->Images.size())) {
        p.drawImage(L + Lv * kTreeLevelIndent + 16, T + H / 2 - images->Height / 2,
                    images->Images[size_t(ImageIndex)]);
    }

    if (children && tree->ShowButtons()) {
        const int bl = L + Lv * kTreeLevelIndent + 2;
        const int bt = T + H / 2 - 5;
        const TRect button(bl, bt, bl + kTreeButtonSize, bt + kTreeButtonSize);
        if (ThemesActive()) {
            ThemedDraw(WindowHandle, p, button, QStringLiteral("treeview"), 2, Expanded ? 2 : 1);
        } else {
            const bool highlight = Focused && tree->HighlightButton();
            frameRect(p, button, highlight ? clHighlightText : clGrayText);
            p.setPen(ToQColor(highlight ? clHighlightText : clBlack));
            // The horizontal stroke alone is the minus of an expanded node; a collapsed one gets
            // the vertical stroke too and becomes a plus. End points being left out, each stroke
            // is 5 pixels long, centred in the 9-pixel button.
            lineTo(p, button.Left + 2, button.Top + 4, button.Right - 2, button.Top + 4);
            if (!Expanded)
                lineTo(p, button.Left + 4, button.Top + 2, button.Left + 4, button.Bottom - 2);
        }
    }
    p.restore();

    // Drawn after the restore, so the line and button pens do not carry over into the text.
    DrawTextRect(AsString, GetTextRect());
}

// ---- Click handlers ----

void TCheckBoxColumnPlay::toggle()
{
    // Both forms of the value are updated before DoChange, so that handlers see them agree.
    AsBoolean = !AsBoolean;
    AsString = AsBoolean ? QStringLiteral("True") : QStringLiteral("False");
    DoChange();
}

void TCheckBoxColumnPlay::KeyPress(QChar& key)
{
    if (key == u' ')
        toggle();
}

void TCheckBoxColumnPlay::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    if (!Column || !(Column->Options() & coCanClick))
        return;
    const int size = TCheckBoxColumnDisplay::BoxSize();
    // Uses the painter's own placement, so a click toggles only on the box and not elsewhere in
    // the cell.
    const QPoint at = TCheckBoxColumnDisplay::BoxPosition(Column, ClientRect.Inflate(1, 1));
    if (TRect(at.x(), at.y(), at.x() + size, at.y() + size).Contains(x, y))
        toggle();
}

void TCheckBoxColumnPlay::DoChange()
{
    // The base class reports the change first; the column's OnChange follows.
    TColumnPlay::DoChange();
    // A handler of the change may have deleted the column; the grid keeps
    // it (and this play) until the operation ends, but it is no longer there
    // to report a change.
    if (auto* column = dynamic_cast<TGxCheckBoxColumn*>(Column); column && !column->Removed() && column->OnChange)
        column->OnChange(column);
}

void TTreeColumnPlay::KeyPress(QChar& key)
{
    const auto* tree = dynamic_cast<const TGxTreeColumn*>(Column);
    if (!tree || tree->ExpandLock)
        return;
    // Either key calls DoExpand; the node's present state is not looked at here.
    if (key == u'+' || key == u'-')
        DoExpand();
}

void TTreeColumnPlay::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    const auto* tree = dynamic_cast<const TGxTreeColumn*>(Column);
    if (!tree || tree->ExpandLock)
        return;
    // Repeats the button offsets of the painter, so both must be changed together. At level 1 with
    // no padding and a height of 21, the button area starts at 19 + 2 = 21 across and 10 - 5 = 5
    // down.
    const int left = Level * kTreeLevelIndent + tree->Padding() + 2;
    const int top = ClientRect.Height() / 2 - 5;
    if (TRect(left, top, left + kTreeButtonSize, top + kTreeButtonSize).Contains(x, y))
        DoExpand();
}
