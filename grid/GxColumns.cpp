// The grid's column model: columns, their parts, the collection and the
// painter and click-handler bases.
#include "grid/GxColumns.h"
#include "grid/GxSharedDraw.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void raiseIndex(int index)
{
    // Both the item list and the position list report a bad index through this one exception, so
    // callers can catch std::out_of_range for either.
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

int qtHorizontal(TAlignment a)
{
    switch (a) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

int qtVertical(TVerticalAlignment a)
{
    switch (a) {
    case taAlignTop: return Qt::AlignTop;
    case taAlignBottom: return Qt::AlignBottom;
    default: return Qt::AlignVCenter;
    }
}

} // namespace

// Reverse of ApplyFontStyles: the four styles as a bit set, 0 for a plain font.
TFontStyles FontStylesOf(const QFont& font)
{
    TFontStyles s = 0;
    if (font.bold())
        s |= fsBold;
    if (font.italic())
        s |= fsItalic;
    if (font.underline())
        s |= fsUnderline;
    if (font.strikeOut())
        s |= fsStrikeOut;
    return s;
}

void ApplyFontStyles(QFont& font, TFontStyles styles)
{
    // Each style is set or cleared by its bit, so a style missing from the set is taken off the
    // font rather than left as it was.
    font.setBold(styles & fsBold);
    font.setItalic(styles & fsItalic);
    font.setUnderline(styles & fsUnderline);
    font.setStrikeOut(styles & fsStrikeOut);
}

// ---- Parts ----

TColumnPart::TColumnPart(TGxCustomColumn* column, TColor color)
    : FColumn(column)
    , FColor(color)
{
}

// Parts report in two ways. Changed goes through OnChange, which the column's constructor turns
// into a ccAppearance notification; Refresh only asks for a redraw of one area of the column. A
// part without a handler or a column does neither.
void TColumnPart::Changed()
{
    if (OnChange)
        OnChange();
}

void TColumnPart::Refresh(TColumnArea area)
{
    if (FColumn)
        FColumn->RefreshColumn(area);
}

void TColumnPart::SetCaption(const QString& value)
{
    FCaption = value;
    Refresh(caColumn);
}

void TColumnPart::SetColor(TColor value)
{
    FColor = value;
    Refresh(caColumn);
}

void TColumnPart::SetDisplayMode(TDisplayMode value)
{
    FDisplayMode = value;
    Changed();
}

void TColumnPart::SetDrawingOptions(TDrawingOptions value)
{
    FDrawingOptions = value;
    Changed();
}

void TColumnPart::SetGlyph(const QImage& value)
{
    // The bottom-left pixel names the transparent colour.
    FGlyph = WithTransparentCorner(value);
    // Asked of the image as given, because FGlyph has already been through the corner treatment
    // and may differ from it in this respect.
    FGlyphHasAlpha = value.hasAlphaChannel();
    Changed();
}

void TColumnPart::Assign(const TColumnPart& source)
{
    SetCaption(source.FCaption);
    SetColor(source.FColor);
    SetDisplayMode(source.FDisplayMode);
    // The glyph and its alpha flag are copied as a pair and not through SetGlyph, which would
    // apply the transparent corner a second time and take the flag from the treated image.
    FGlyph = source.FGlyph;
    FGlyphHasAlpha = source.FGlyphHasAlpha;
    Changed();
}

TColumnHeader::TColumnHeader(TGxCustomColumn* column)
    : TColumnPart(column, clBtnFace)
{
}

void TColumnHeader::SetAlignment(TAlignment value)
{
    FAlignment = value;
    Refresh(caHeader);
}

void TColumnHeader::fontChanged()
{
    // While the header follows the grid's font, a font set on it is stored without a notification.
    if (!FParentFont)
        Changed();
}

void TColumnHeader::SetFont(const QFont& value)
{
    FFont = value;
    fontChanged();
}

void TColumnHeader::SetFontColor(TColor value)
{
    FFontColor = value;
    fontChanged();
}

void TColumnHeader::SetHideArrow(bool value)
{
    FHideArrow = value;
    Refresh(caHeader);
}

void TColumnHeader::SetMultiLine(bool value)
{
    FMultiLine = value;
    Refresh(caHeader);
}

void TColumnHeader::SetOrientation(THeaderOrientation value)
{
    FOrientation = value;
    Refresh(caHeader);
}

void TColumnHeader::SetParentFont(bool value)
{
    // A notification is sent only when the flag really changes; Assign relies on this to stay
    // quiet for equal headers.
    if (FParentFont == value)
        return;
    FParentFont = value;
    Changed();
}

void TColumnHeader::SyncGridFont(const QFont& font, TColor color)
{
    // A header with its own font ignores the grid's. For the others the fields are written
    // directly, so no notification goes out from here.
    if (!FParentFont)
        return;
    FFont = font;
    FFontColor = color;
}

void TColumnHeader::Assign(const TColumnHeader& source)
{
    SetAlignment(source.FAlignment);
    SetCaption(source.FCaption);
    SetColor(source.FColor);
    SetDisplayMode(source.FDisplayMode);
    // Font and colour are written together so that fontChanged reports them once. It still judges
    // by this header's old FParentFont: if that is true and the source's is false, nothing is sent
    // here, and SetParentFont at the end sends the change instead.
    FFont = source.FFont;
    FFontColor = source.FFontColor;
    fontChanged();
    FGlyph = source.FGlyph;
    FGlyphHasAlpha = source.FGlyphHasAlpha;
    Changed();
    FHint = source.FHint;
    SetMultiLine(source.FMultiLine);
    SetOrientation(source.FOrientation);
    SetParentFont(source.FParentFont);
}

TColumnFooter::TColumnFooter(TGxCustomColumn* column)
    : TColumnPart(column, clWindow)
{
}

void TColumnFooter::SetAlignment(TAlignment value)
{
    FAlignment = value;
    Refresh(caFooter);
}

void TColumnFooter::SetTextAfter(const QString& value)
{
    FTextAfter = value;
    Changed();
}

void TColumnFooter::SetTextBefore(const QString& value)
{
    FTextBefore = value;
    Changed();
}

void TColumnFooter::SetFormulaKind(TFormulaKind value)
{
    FFormulaKind = value;
    Changed();
}

void TColumnFooter::SetFormatMask(const QString& value)
{
    FFormatMask = value;
    Changed();
}

void TColumnFooter::SetFormatMaskKind(TFormatMaskKind value)
{
    FFormatMaskKind = value;
    Changed();
}

void TColumnFooter::SetFormulaValue(double value)
{
    FFormulaValue = value;
    Changed();
}

void TColumnFooter::Assign(const TColumnFooter& source)
{
    SetAlignment(source.FAlignment);
    SetDrawingOptions(source.FDrawingOptions);
    SetFormulaKind(source.FFormulaKind);
    SetFormatMask(source.FFormatMask);
    SetTextAfter(source.FTextAfter);
    SetTextBefore(source.FTextBefore);
}

// ---- Slide bounds ----

void TGxSlideBounds::changed()
{
    // Slide bounds without a column just hold numbers; with one, each change reaches the
    // collection's OnColumnChange as ccSlide.
    if (FColumn)
        FColumn->NotifyChange(ccSlide);
}

void TGxSlideBounds::SetLeft(int value)
{
    FLeft = value;
    changed();
}

void TGxSlideBounds::SetTop(int value)
{
    FTop = value;
    changed();
}

void TGxSlideBounds::SetWidth(int value)
{
    // Setting the same size again is silent, which keeps AnchorSlides from notifying when the
    // grid's width did not change. Left and Top have no such test.
    if (FWidth == value)
        return;
    FWidth = value;
    changed();
}

void TGxSlideBounds::SetHeight(int value)
{
    if (FHeight == value)
        return;
    FHeight = value;
    changed();
}

void TGxSlideBounds::Assign(const TGxSlideBounds& source)
{
    SetHeight(source.FHeight);
    SetLeft(source.FLeft);
    SetTop(source.FTop);
    SetWidth(source.FWidth);
}

// ---- Painter and click-handler bases ----

TRect TColumnDisplay::GetTextRect() const
{
    // Two pixels are kept free on the left and on the right: a cell from 0 to 100 leaves 2 to 98
    // for the text.
    return TRect(ClientRect.Left + 2, ClientRect.Top, ClientRect.Right - 2, ClientRect.Bottom);
}

namespace {

int textFlagsOf(const TDrawTextFlags& f)
{
    // Alignment already holds Qt's horizontal and vertical bits; wrapping and single line are
    // added as the text flags that QPainter and QFontMetrics both take, so measuring and drawing
    // agree.
    int flags = f.Alignment;
    if (f.WordWrap)
        flags |= Qt::TextWordWrap;
    if (f.SingleLine)
        flags |= Qt::TextSingleLine;
    return flags;
}

} // namespace

// Draws in three steps: ShowableText cuts a long text to what the cell can show, GetDrawTextFlags
// turns the column's settings into flags and may move the top of the rectangle, and the result is
// drawn with them. Without a canvas or a column nothing is drawn.
void TColumnDisplay::DrawTextRect(const QString& text, const TRect& rect)
{
    if (!Canvas || !Column)
        return;
    bool cut = false;
    const QString part = Column->ShowableText(text, rect, Canvas->font(), cut);
    TRect r = rect;
    TDrawTextFlags flags;
    Column->GetDrawTextFlags(part, r, flags, true);
    // A cut part is only the beginning of the text, so it must start at the top of the cell
    // whatever its own measured height would give.
    if (cut) {
        r.Top = rect.Top;
        flags.Alignment = (flags.Alignment & ~Qt::AlignVertical_Mask) | Qt::AlignTop;
    }
    // QPainter's drawText does not shorten text, so the ellipsis is put in beforehand. Wrapped
    // text is never elided. A cell narrower than its margins has a negative width, which counts as
    // 0.
    QString shown = part;
    if (flags.Elide != Qt::ElideNone && !flags.WordWrap)
        shown = ElideToWidth(Canvas->fontMetrics(), part, flags.Elide, std::max(0, r.Width()));
    // The canvas is shared with the rest of the painting; the layout direction and brush set for
    // this text must not carry over to the next one.
    Canvas->save();
    Canvas->setLayoutDirection(flags.RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    Canvas->setBrush(Qt::NoBrush);
    Canvas->drawText(r.ToQRect(), textFlagsOf(flags), shown);
    Canvas->restore();
}

void TColumnDisplay::DrawHintMark()
{
    if (!Canvas)
        return;
    // Right is one past the last pixel. With Right 100 and Top 0 the corners are (95, 0), (99, 0)
    // and (99, 4), a small triangle in the top right corner.
    const QPoint points[3] = {QPoint(ClientRect.Right - 5, ClientRect.Top),
                              QPoint(ClientRect.Right - 1, ClientRect.Top),
                              QPoint(ClientRect.Right - 1, ClientRect.Top + 4)};
    Canvas->save();
    Canvas->setPen(ToQColor(clRed));
    Canvas->setBrush(ToQColor(clRed));
    Canvas->drawPolygon(points, 3);
    Canvas->restore();
}

// Measures AsString with the flags it would be drawn with but without an ellipsis, so the result
// is the size the full text needs. Without a column the size is invalid.
QSize TColumnDisplay::GetTextSize() const
{
    if (!Column)
        return QSize();
    TRect r = GetTextRect();
    TDrawTextFlags flags;
    Column->GetDrawTextFlags(AsString, r, flags, false);
    // Before any painting there is no canvas, and the column's own font stands in for the canvas
    // font.
    const QFontMetrics fm = Canvas ? Canvas->fontMetrics() : QFontMetrics(Column->Font());
    // The rectangle is at least 1 by 1 so that wrapping has a width to work with. The vertical
    // alignment is left out because only the size matters, not where the text would sit.
    const QRect measured = fm.boundingRect(QRect(0, 0, std::max(1, r.Width()), std::max(1, r.Height())),
                                           textFlagsOf(flags) & ~Qt::AlignVertical_Mask, AsString);
    // An empty text still takes one line's height, so a row sized by it does not collapse.
    return AsString.isEmpty() ? QSize(0, fm.height()) : measured.size();
}

void TColumnDisplay::PaintRect(TColor color, bool fill)
{
    if (!Canvas)
        return;
    if (fill)
        Canvas->fillRect(ClientRect.ToQRect(), ToQColor(color));
    else {
        // drawRect with a one pixel pen covers one pixel more than the size it is given, hence the
        // subtraction: a cell 50 wide is passed as 49 and its frame stays inside the cell.
        Canvas->save();
        Canvas->setPen(ToQColor(color));
        Canvas->setBrush(Qt::NoBrush);
        Canvas->drawRect(ClientRect.Left, ClientRect.Top, ClientRect.Width() - 1, ClientRect.Height() - 1);
        Canvas->restore();
    }
}

void TColumnPlay::Paint()
{
    if (!Column || !Column->Display())
        return;
    TColumnDisplay* d = Column->Display();
    // The checked state is taken over from the display before it paints, so the click handler
    // starts from the value that is on screen.
    AsBoolean = d->AsBoolean;
    d->Paint();
}

void TColumnPlay::DoChange()
{
    if (OnApply)
        OnApply(*this);
}

void TColumnPlay::DoExpand()
{
    if (OnExpand)
        OnExpand(*this);
}

// ---- Column ----

TGxCustomColumn::TGxCustomColumn()
    : FFooter(std::make_unique<TColumnFooter>(this))
    , FHeader(std::make_unique<TColumnHeader>(this))
    , FSlideBounds(std::make_unique<TGxSlideBounds>(this))
{
    // The parts belong to this column and cannot outlive it, so the handlers may hold a plain
    // pointer to it. Until a collection has taken the column, NotifyChange drops whatever they
    // report.
    FFooter->OnChange = [this] { NotifyChange(ccAppearance); };
    FHeader->OnChange = [this] { NotifyChange(ccAppearance); };
    SetColumnType(ckString);
}

TGxCustomColumn::~TGxCustomColumn() = default;

// Kept out of the constructor because the column kinds supply their own New functions, and calls
// made from a base constructor would not reach them. It has to run once the whole object exists;
// until then GetEditor and Display have nothing of the column's own to give.
void TGxCustomColumn::CreateElements()
{
    FEditor = NewInplaceEdit();
    FDisplay = NewDisplay();
    FPlay = NewPlay();
}

TGxColumnsOwner* TGxCustomColumn::Owner() const
{
    // Null while the column is in no collection, or in one without a grid. The methods that ask
    // the grid test for this and fall back to a neutral answer.
    return FColumns ? FColumns->Grid() : nullptr;
}

TEditingOptions TGxCustomColumn::GetEditingOptions() const
{
    // A disabled column allows no editing at all. Otherwise either the kind is editable by itself
    // or an assigned InplaceEdit makes it so, and the column's options then decide which ways of
    // editing are open.
    if (!Enabled || !((GetColumnStyle() & sfEditable) || InplaceEdit))
        return 0;
    TEditingOptions o = 0;
    if (FOptions & coEditing)
        o |= eoCellEditing;
    if (FOptions & coCanInput)
        o |= eoInputEditing;
    return o;
}

TGxCustomEdit* TGxCustomColumn::GetEditor() const
{
    // An assigned InplaceEdit wins over the editor the column made for itself. The result is null
    // when there is neither, and callers must test for that.
    return InplaceEdit ? InplaceEdit : FEditor.get();
}

int TGxCustomColumn::MeasureTextWidth(const QString& text) const
{
    // Six pixels are added around the text, with 8 as the least width: a text of 40 pixels gives
    // 46, an empty one gives 6 and is raised to 8.
    return std::max(8, QFontMetrics(FFont).horizontalAdvance(text) + 6);
}

// The base answer for kinds that show a single line. GetDrawTextFlags and ShowableText ask this
// only when the column does not wrap, since wrapped text counts as multi-line anyway.
bool TGxCustomColumn::IsMultiLine(const QString&, const TRect&, const TDrawTextFlags&) const
{
    return false;
}

QString TGxCustomColumn::GetDrawText(const TCellInfo& info) const
{
    QString text = info.AsString;
    // The handler may replace the text that is drawn; info itself is left alone. Its signature
    // wants a column it can change, hence the cast.
    if (OnGetDrawText)
        OnGetDrawText(const_cast<TGxCustomColumn*>(this), text);
    return text;
}

int TGxCustomColumn::GetIndex() const
{
    // The index follows the order of creation and is not the display position, which is FPosition.
    return FColumns ? FColumns->IndexOf(this) : -1;
}

int TGxCustomColumn::GetDrawLeft() const
{
    const TGxColumnsOwner* grid = Owner();
    // Fixed columns stay put when the grid scrolls sideways. For the others the scroll offset is
    // taken off: Left 300 with the grid scrolled by 120 draws at 180.
    if (!grid || FPosition < grid->FixedCols())
        return Left;
    return Left - grid->HorzScrollPosition();
}

bool TGxCustomColumn::IsFirstColumn() const
{
    return FColumns && FColumns->IsFirstColumn(this);
}

bool TGxCustomColumn::IsLastColumn() const
{
    return FColumns && FColumns->IsLastColumn(this);
}

TGxCustomColumn* TGxCustomColumn::GetNextColumn()
{
    // Never null: at the end of the row of columns, or without a collection, the column itself
    // comes back. A caller walking along the columns stops when the result equals the column it
    // asked about.
    return FColumns ? FColumns->GetNextColumn(this) : this;
}

TGxCustomColumn* TGxCustomColumn::GetPreviousColumn()
{
    return FColumns ? FColumns->GetPreviousColumn(this) : this;
}

int TGxCustomColumn::GetVisiblePlace() const
{
    // Tested first, since a single visible column is both the first and the last. With four
    // visible columns the indexes 0 to 3 give 1, 2, 2 and 3.
    if (IsOnlyColumn())
        return 0;
    if (VisibleIndex == 0)
        return 1;
    if (FColumns && VisibleIndex == FColumns->GetVisibleCount() - 1)
        return 3;
    return 2;
}

bool TGxCustomColumn::IsOnlyColumn() const
{
    return FColumns && FColumns->GetVisibleCount() == 1;
}

bool TGxCustomColumn::IsSelectedColumn() const
{
    const TGxColumnsOwner* grid = Owner();
    // SelectedColumn is compared with the creation index, so moving a column on screen does not
    // change whether it counts as selected.
    return grid && GetIndex() == grid->SelectedColumn();
}

bool TGxCustomColumn::IsHeaderPressed() const
{
    const TGxColumnsOwner* grid = Owner();
    return grid && grid->PressedColumn() == this;
}

bool TGxCustomColumn::IsHeaderHot() const
{
    const TGxColumnsOwner* grid = Owner();
    return grid && grid->HotColumn() == this;
}

TRect TGxCustomColumn::GetPartRect(int kind) const
{
    const TGxColumnsOwner* grid = Owner();
    // The band gives the top and bottom, the column its left and right edges. Without a grid the
    // band is empty and only the horizontal edges mean anything.
    TRect r = grid ? grid->BandRect(kind) : TRect();
    r.Left = GetDrawLeft();
    r.Right = r.Left + FWidth;
    // Two of the bands are larger than the part inside them: kind 0 loses 4 pixels at the top and
    // kind 4 loses 6 at the bottom.
    if (kind == 0)
        r.Top += 4;
    else if (kind == 4)
        r.Bottom -= 6;
    return r;
}

TRect TGxCustomColumn::GetSlideRect() const
{
    return TRect(FSlideBounds->Left(), FSlideBounds->Top(), FSlideBounds->GetRight(), FSlideBounds->GetBottom());
}

// Turns the column's alignment, direction and wrap kind into drawing flags for one text. The
// rectangle is also an output: for multi-line text that is not top-aligned its Top is moved, so
// callers pass a copy they can spare. With allowEllipsis false the elide mode stays off, which is
// what measuring needs.
void TGxCustomColumn::GetDrawTextFlags(const QString& text, TRect& rect, TDrawTextFlags& flags,
                                       bool allowEllipsis) const
{
    flags = TDrawTextFlags();
    // Any direction other than plain left to right is drawn from right to left.
    flags.RightToLeft = FBiDiMode != bdLeftToRight;
    flags.Alignment = qtHorizontal(FAlignment) | qtVertical(FVerticalAlignment);
    switch (FWrapKind) {
    case wkEllipsis:
        if (allowEllipsis)
            flags.Elide = Qt::ElideRight;
        break;
    case wkPathEllipsis:
        if (allowEllipsis)
            flags.Elide = Qt::ElideMiddle;
        break;
    case wkWordWrap:
        flags.WordWrap = true;
        break;
    default:
        break;
    }
    // Single-line text ends here: Qt places it vertically by the alignment flags alone, and the
    // rectangle stays as it came.
    if (FWrapKind != wkWordWrap && !IsMultiLine(text, rect, flags)) {
        flags.SingleLine = true;
        return;
    }
    if (FVerticalAlignment == taAlignTop)
        return;
    // Multi-line text: the rectangle's top moves so the block sits where the
    // vertical alignment says, and the text is drawn from that top.
    const QFontMetrics fm(FFont);
    // Measured at the cell's width in a rectangle far taller than any cell, with the vertical
    // alignment removed, so h is the height of the whole wrapped text and not of what fits.
    const int h = fm.boundingRect(QRect(0, 0, std::max(1, rect.Width()), 100000),
                                  textFlagsOf(flags) & ~Qt::AlignVertical_Mask, text).height();
    // For a cell from 0 to 100 and a text 30 high the top becomes 70 at the bottom and 35 in the
    // middle. A text 140 high gives -40 and -20: it begins above the cell, and its last or middle
    // lines are the ones that show.
    if (FVerticalAlignment == taAlignBottom)
        rect.Top = rect.Bottom - h;
    else
        rect.Top = rect.Top + int(std::nearbyint((rect.Bottom - rect.Top - h) / 2.0));
    // The offset is now in rect.Top; leaving the old vertical flag in place would shift the text a
    // second time.
    flags.Alignment = (flags.Alignment & ~Qt::AlignVertical_Mask) | Qt::AlignTop;
}

namespace {

bool IsLineBreak(QChar c)
{
    // A carriage return does not count as a break.
    return c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

bool IsBreakSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Where the lines of a text start, laid out Width wide as the cell painter
// lays it out: its hard lines, and with WordWrap the lines they wrap into.
std::vector<qsizetype> LineStarts(const QString& text, const QFont& font, int width, bool wordWrap)
{
    // The list always holds at least the 0 of the first line, and LastLinesStart indexes it on
    // that strength. Without wrapping, "ab\ncd" gives 0 and 3.
    std::vector<qsizetype> starts{0};
    if (!wordWrap) {
        for (qsizetype i = 0; i < text.size(); ++i)
            if (IsLineBreak(text.at(i)))
                starts.push_back(i + 1);
        return starts;
    }
    QString t = text;
    // QTextLayout does not break lines at a newline character, only at a line separator. One
    // character replaces one, so the offsets found in t hold for text as well.
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(t, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's start and length are asked for and before the
        // next line is created, because it decides how much text this line takes.
        line.setLineWidth(std::max(1, width));
        // The first line's start is in the list already.
        if (line.textStart() > 0)
            starts.push_back(line.textStart());
    }
    layout.endLayout();
    return starts;
}

// Where a line can begin at or before `at` without laying out the text from
// its start: the start of its hard line when that is within `reach`, else
// after the spaces at or after `at` (a wrapped line begins after a space),
// else `at` itself. Text laid out from there wraps as the whole does once
// its lines meet a break the whole makes too, which on ordinary text is
// within a line or two.
qsizetype LineStartNear(const QString& text, qsizetype at, qsizetype reach)
{
    // Walks back towards the start of the hard line, but no further than reach, so that one
    // enormous line costs a bounded number of steps.
    qsizetype hard = at;
    while (hard > 0 && at - hard < reach && !IsLineBreak(text.at(hard - 1)))
        --hard;
    // The walk also stops when reach is used up; only a real line start is returned here.
    if (hard == 0 || IsLineBreak(text.at(hard - 1)))
        return hard;
    // Looks forward for the next run of spaces and steps past it. Both loops share one budget of
    // reach characters and stop at the end of the text.
    qsizetype p = at;
    while (p < text.size() && p - at < reach && !IsBreakSpace(text.at(p)) && !IsLineBreak(text.at(p)))
        ++p;
    while (p < text.size() && p - at < reach && IsBreakSpace(text.at(p)))
        ++p;
    // No usable space was found near enough, so the given place itself must do.
    if (p - at >= reach || p >= text.size())
        p = at;
    // Starting on the second half of a surrogate pair would split a character, so the start moves
    // back onto its first half.
    return p > 0 && p < text.size() && text.at(p).isLowSurrogate() ? p - 1 : p;
}

// Where the last `lines` lines of text[0, end) begin: a part of the text
// before `end` that holds them is laid out, a longer one as long as it
// holds fewer.
qsizetype LastLinesStart(const QString& text, qsizetype end, int lines, const QFont& font, int width,
                         bool wordWrap)
{
    // A first guess, in characters, of how much text holds the wanted lines; it grows if the guess
    // was too small.
    qsizetype reach = qsizetype(lines) * (ShowableLimit(width) + 1);
    for (;;) {
        // LineStartNear moves forward by less than reach, so the part laid out is never empty when
        // the text is longer than reach.
        const qsizetype from = end <= reach ? 0 : LineStartNear(text, end - reach, reach);
        const std::vector<qsizetype> starts = LineStarts(text.mid(from, end - from), font, width, wordWrap);
        // Counts back from the end: with line starts 0, 10, 20 and 30 and two lines wanted, the
        // answer is 20. If the text before end has fewer lines than wanted, its very beginning is
        // taken.
        if (qsizetype(starts.size()) >= lines || from == 0)
            return from + starts[size_t(std::max<qsizetype>(0, qsizetype(starts.size()) - lines))];
        // Doubling ends the loop, since reach finally covers everything before end and from
        // becomes 0. Short lines need few rounds and the total work stays in proportion to the
        // last one.
        reach *= 2;
    }
}

} // namespace

// Keeps the cost of drawing a huge text in line with what its cell can show. The result is the
// whole text, its beginning, or a block from its end or middle. cut becomes true only for the
// beginning, which the caller must draw from the top; the other results are aligned in the cell
// like any text.
QString TGxCustomColumn::ShowableText(const QString& text, const TRect& rect, const QFont& font, bool& cut) const
{
    cut = false;
    const bool wordWrap = FWrapKind == wkWordWrap;
    if (!wordWrap && !IsMultiLine(text, rect, TDrawTextFlags()))
        return text;  // one line: cut where it is elided
    const QFontMetrics metrics(font);
    const int width = std::max(0, rect.Width());
    // A partly shown line at the bottom, and one more.
    const int lines = std::max(1, rect.Height()) / std::max(1, metrics.height()) + 2;
    // Only a left-aligned, left-to-right line is sure to show its beginning; with any other
    // setting its far end or middle may be what is seen, so no part of the line may be dropped.
    const bool keepHead = FAlignment == taLeftJustify && FBiDiMode == bdLeftToRight;
    QString part = CutToShowableLines(text, width, lines, wordWrap, keepHead);
    // Nothing was cut, so the text goes back as it is and the caller measures it normally.
    if (part.size() == text.size())
        return text;
    if (FVerticalAlignment == taAlignTop) {
        cut = true;
        return part;
    }
    // A text aligned to the bottom or the middle of its cell shows its last
    // or middle lines. Up to a bounded multiple of what the cell shows it is
    // measured whole; past that only the lines about the part that shows are
    // laid out, and the part is aligned in the cell as the whole would be.
    if (text.size() <= 16 * part.size())
        return text;
    qsizetype from = 0;
    qsizetype to = text.size();
    if (FVerticalAlignment == taAlignBottom) {
        // The end stays at the end of the text; only the start of the last lines has to be found.
        from = LastLinesStart(text, to, lines, font, width, wordWrap);
    } else {
        // The middle line, counting a hard line as the lines its characters
        // would wrap into at the font's average width: exact for hard lines,
        // close for wrapped text, and a count that takes one pass.
        const qsizetype perLine = wordWrap ? std::max(1, width / std::max(1, metrics.averageCharWidth())) : 0;
        const auto linesOf = [perLine](qsizetype length) {
            // Rounds up, and an empty line still counts as one: at 28 characters a line, lengths
            // 0, 28 and 29 give 1, 1 and 2.
            return perLine > 0 ? std::max<qsizetype>(1, (length + perLine - 1) / perLine) : qsizetype(1);
        };
        qsizetype total = 0;
        // i runs one past the last character so that the final hard line, which has no break after
        // it, is counted too. The total is therefore at least 1.
        for (qsizetype start = 0, i = 0; i <= text.size(); ++i)
            if (i == text.size() || IsLineBreak(text.at(i))) {
                total += linesOf(i - start);
                start = i + 1;
            }
        // The block laid out holds as many lines before the middle as after
        // it, one more when the count is odd: centred, its middle lies where
        // the whole text's would.
        const qsizetype half = lines / 2 + 1;
        const qsizetype middle = total / 2;
        qsizetype at = 0;
        // The second pass counts in the same way until it reaches the hard line that holds the
        // middle. As middle is always less than total, it is always found.
        for (qsizetype start = 0, i = 0, counted = 0; i <= text.size(); ++i)
            if (i == text.size() || IsLineBreak(text.at(i))) {
                const qsizetype n = linesOf(i - start);
                if (counted + n > middle) {
                    // Steps over the wrapped lines of this hard line that lie before the middle.
                    // At 28 characters a line, with 10 lines counted and the middle at 12, that is
                    // 56 characters past start. Without wrapping it is start itself.
                    at = start + (middle - counted) * perLine;
                    break;
                }
                counted += n;
                start = i + 1;
            }
        // The counted place may fall inside a word; it is moved to where a line can begin, so that
        // the layout from here wraps as the text does.
        at = LineStartNear(text, std::min(at, text.size()), ShowableLimit(width) + 1);
        // One line more than the block keeps before the middle: a text that
        // ends at a line break counts the empty line after it as its last.
        from = at > 0 ? LastLinesStart(text, at, int(half + 1), font, width, wordWrap) : 0;
        // Only the size of this part is used, as a distance in text, so it has to be an unbroken
        // beginning of what follows at; long runs are therefore not shortened here.
        const QString after = CutToShowableLines(text.mid(at), width, int(half + 1), wordWrap, false);
        const QString block = text.mid(from, at - from + after.size());
        // The block is laid out once more as a whole, because the lines before and after at were
        // found separately and their starts must come from one layout.
        const std::vector<qsizetype> starts = LineStarts(block, font, width, wordWrap);
        // The block's own line at the middle, and the lines about it.
        size_t mid = 0;
        // Stops at the last line that starts at or before at. The starts count from the block's
        // beginning, hence the added from.
        while (mid + 1 < starts.size() && from + starts[mid + 1] <= at)
            ++mid;
        const size_t first = mid > size_t(half) ? mid - size_t(half) : 0;
        const size_t last = std::min(starts.size(), mid + size_t(half) + size_t(total % 2));
        // Both starts are relative to the old from, so to has to be worked out before from is
        // moved forward.
        to = last < starts.size() ? from + starts[last] : from + block.size();
        from += starts[first];
        // A block that ends before a line break leaves it out: the break
        // would count as a line of its own.
        if (to > from && IsLineBreak(text.at(to - 1)))
            --to;
    }
    // cut stays false: this block is centred or bottom-aligned by its own height.
    part = text.mid(from, to - from);
    // A left-aligned line's unbroken run longer than shows is cut as above.
    return keepHead ? CutToShowableLines(part, width, INT_MAX, wordWrap, true) : part;
}

void TGxCustomColumn::NotifyChange(TColumnChange kind, int value)
{
    // All the column's changes leave through this one place. A column outside a collection changes
    // silently, which lets it be set up before it is added.
    if (FColumns && FColumns->OnColumnChange)
        FColumns->OnColumnChange(this, kind, value);
}

void TGxCustomColumn::RefreshColumn(TColumnArea area)
{
    if (FColumns)
        FColumns->RefreshColumn(this, area);
}

void TGxCustomColumn::UpdateLayout()
{
    // The columns are placed again but keep their FPosition numbers.
    if (FColumns)
        FColumns->UpdatePositions(false);
}

bool TGxCustomColumn::IsReading() const
{
    return FColumns && FColumns->IsReading();
}

void TGxCustomColumn::SetAlignment(TAlignment value)
{
    FAlignment = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetBiDiMode(TBiDiMode value)
{
    FBiDiMode = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetColor(TColor value)
{
    FColor = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetCursor(int value)
{
    FCursor = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetDrawingOptions(TDrawingOptions value)
{
    FDrawingOptions = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::fontChanged()
{
    // Setting a font on the column itself ends its tie to the grid's font. FFontSync marks a font
    // that comes from the grid, which must not do so.
    if (!FFontSync)
        FParentFont = false;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetFont(const QFont& value)
{
    FFont = value;
    fontChanged();
}

void TGxCustomColumn::SetFontColor(TColor value)
{
    FFontColor = value;
    fontChanged();
}

void TGxCustomColumn::SyncGridFont(const QFont& font, TColor color)
{
    if (!FParentFont)
        return;
    // Raised only around fontChanged and the writes before it; otherwise the first font change in
    // the grid would cut the column loose and later ones would not reach it.
    FFontSync = true;
    FFont = font;
    FFontColor = color;
    fontChanged();
    FFontSync = false;
}

void TGxCustomColumn::SetParentFont(bool value)
{
    // The flag has to be set before the sync, which does nothing for a column that does not follow
    // the grid.
    FParentFont = value;
    if (value && Owner())
        SyncGridFont(Owner()->GridFont(), Owner()->GridFontColor());
}

void TGxCustomColumn::SetInputCaption(const QString& value)
{
    FInputCaption = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetInputValue(const QString& value)
{
    FInputValue = value;
    NotifyChange(ccInputValue);
}

void TGxCustomColumn::SetOptions(TColumnOptions value)
{
    // The other columns need a visit only when this one newly gains the option.
    if ((value & coSearchColumn) && !(FOptions & coSearchColumn) && FColumns) {
        // At most one column takes type-ahead; the others lose it silently.
        for (int i = 0; i < FColumns->GetCount(); ++i) {
            TGxCustomColumn* other = FColumns->GetItem(i);
            if (other != this)
                other->FOptions &= ~coSearchColumn;
        }
    }
    // Compared before FOptions is overwritten. Resizing is skipped only if coAutoSize was set and
    // stays set, so changing an unrelated option on such a column does not disturb the widths.
    const bool autoSizeKept = (FOptions & coAutoSize) && (value & coAutoSize);
    FOptions = value;
    // During a load nothing is resized or reported from here; EndLoad sizes the columns once all
    // are in.
    if (!FColumns || IsReading())
        return;
    if (!autoSizeKept)
        FColumns->AutoSizeColumns(this, true);
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetPadding(int value)
{
    FPadding = value;
    RefreshColumn(caCells);
}

void TGxCustomColumn::SetParentCellColor(bool value)
{
    FParentCellColor = value;
    RefreshColumn(caCells);
}

void TGxCustomColumn::SetPosition(int value)
{
    // Handlers called below may delete this very column. The scope keeps removed columns alive
    // until the outermost call is over, so the members can still be used after a handler returns.
    const TGxColumns::TCallScope scope(FColumns);
    if (FColumns && !IsReading()) {
        // Move throws for a position out of range before it changes anything, and sends ccPosition
        // with the old position. The notification that follows carries -1 and is sent even if the
        // position was the same.
        FColumns->Move(FPosition, value);
        NotifyChange(ccPosition, -1);
    }
    // During a load this is all that happens: the number is only stored, and EndLoad puts the
    // columns in order by it.
    FPosition = value;
}

void TGxCustomColumn::SetSlideCaption(const QString& value)
{
    FSlideCaption = value;
    RefreshColumn(caColumn);
}

void TGxCustomColumn::SetSlideCaptionLocation(TSlideCaptionLocation value)
{
    FSlideCaptionLocation = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetSlideOptions(TSlideOptions value)
{
    FSlideOptions = value;
    NotifyChange(ccSlide);
}

void TGxCustomColumn::SetSorted(bool value)
{
    const TGxColumns::TCallScope scope(FColumns);
    // Kinds marked sfNoSort ignore the call in both directions.
    if (GetColumnStyle() & sfNoSort)
        return;
    if (!value) {
        FSorted = false;
        NotifyChange(ccUnsorted);
        return;
    }
    // The sorted column is cleared first, so at most one is sorted and handlers hear ccUnsorted
    // before ccSorted. A column that is sorted already goes through the same pair. GetCount is
    // asked again on each turn because a handler may remove columns.
    if (FColumns) {
        for (int i = 0; i < FColumns->GetCount(); ++i) {
            TGxCustomColumn* c = FColumns->GetItem(i);
            if (c->FSorted)
                c->SetSorted(false);
        }
    }
    FSorted = true;
    NotifyChange(ccSorted);
}

void TGxCustomColumn::SetSortKind(TSortKind value)
{
    FSortKind = value;
    NotifyChange(ccSortOrder);
}

void TGxCustomColumn::SetSortType(TSortType value)
{
    FSortType = value;
    NotifyChange(ccSortOrder);
}

void TGxCustomColumn::SetVerticalAlignment(TVerticalAlignment value)
{
    FVerticalAlignment = value;
    NotifyChange(ccAppearance);
}

void TGxCustomColumn::SetVisible(bool value)
{
    const TGxColumns::TCallScope scope(FColumns);
    if (FVisible == value)
        return;
    // The cached total width is dropped before the notification, so a handler that asks for the
    // total gets one that fits the new visibility. Placing and sizing the columns follow
    // afterwards, or wait for EndLoad during a load.
    FVisible = value;
    if (FColumns)
        FColumns->ColumnsResized();
    NotifyChange(ccVisible);
    if (FColumns && !IsReading()) {
        FColumns->UpdatePositions(false);
        FColumns->AutoSizeColumns(nullptr, false);
    }
}

// Sets the width without spreading the rest among the other columns. AutoSizeColumns uses it for
// that reason: going through SetWidth would call AutoSizeColumns again for each column it sizes.
void TGxCustomColumn::ApplyWidth(int value)
{
    const int old = FWidth;
    // The upper limit is applied last and wins over a MinWidth larger than it.
    FWidth = std::min(std::max(value, MinWidth), kMaxColumnWidth);
    if (FColumns)
        FColumns->ColumnsResized();
    if (FColumns && !IsReading())
        FColumns->UpdatePositions(false);
    // The value sent is the difference after clamping: from 80 to 120 it is 40, and 0 if the width
    // stayed as it was.
    NotifyChange(ccWidth, FWidth - old);
}

void TGxCustomColumn::SetWidth(int value)
{
    const TGxColumns::TCallScope scope(FColumns);
    ApplyWidth(value);
    // This column keeps the width just set; the auto-sized columns after it share what is left.
    if (FColumns)
        FColumns->AutoSizeColumns(this, false);
}

void TGxCustomColumn::SetWrapKind(TWrapKind value)
{
    FWrapKind = value;
    RefreshColumn(caCells);
}

void TGxCustomColumn::Assign(const TGxCustomColumn& source)
{
    if (&source == this)
        return;
    SetAlignment(source.FAlignment);
    AutoEdit = source.AutoEdit;
    SetColor(source.FColor);
    SetCursor(source.FCursor);
    SetDefaultValue(source.FDefaultValue);
    SetDrawingOptions(source.FDrawingOptions);
    // The font goes in directly with one notification. fontChanged also clears FParentFont;
    // SetParentFont further down restores the source's setting and, if it is true, takes the font
    // of this column's own grid.
    FFont = source.FFont;
    FFontColor = source.FFontColor;
    fontChanged();
    FFooter->Assign(*source.FFooter);
    FHeader->Assign(*source.FHeader);
    SetInputCaption(source.FInputCaption);
    SetInputValue(source.FInputValue);
    SetOptions(source.FOptions);
    SetParentFont(source.FParentFont);
    // The source may come from a grid with more columns. A position this collection does not have
    // would make Move throw, so the column then stays where it is.
    if (source.FPosition >= 0 && (!FColumns || source.FPosition < FColumns->GetCount()))
        SetPosition(source.FPosition);
    FSlideBounds->Assign(*source.FSlideBounds);
    SetSorted(source.FSorted);
    SetSortKind(source.FSortKind);
    SetVerticalAlignment(source.FVerticalAlignment);
    SetVisible(source.FVisible);
    SetWidth(source.FWidth);
    SetWrapKind(source.FWrapKind);
}

// ---- Collection ----

TGxColumns::TGxColumns(TGxColumnsOwner* grid)
    : FGrid(grid)
{
}

TGxColumns::~TGxColumns()
{
    // The handlers are dropped first, so nothing outside is called while the columns go. Each
    // column also loses its link to the collection before it is destroyed.
    OnColumnChange = nullptr;
    OnStructureChange = nullptr;
    OnColumnsChange = nullptr;
    while (!FItems.empty()) {
        FItems.back()->FColumns = nullptr;
        FItems.pop_back();
    }
}

TGxCustomColumn* TGxColumns::GetItem(int index) const
{
    // A bad index throws; there is no null result to test for.
    if (index < 0 || index >= GetCount())
        raiseIndex(index);
    return FItems[size_t(index)].get();
}

void TGxColumns::checkPosition(int index) const
{
    if (index < 0 || index >= int(FPositions.size()))
        raiseIndex(index);
}

TGxCustomColumn* TGxColumns::GetPositionItem(int index) const
{
    checkPosition(index);
    return FPositions[size_t(index)];
}

void TGxColumns::SetPositionItem(int index, TGxCustomColumn* column)
{
    // One slot is overwritten with no look at the others, so during a series of calls a column may
    // stand in the list twice or not at all. The caller has to fill the slots with a full
    // permutation and then call UpdatePositions(true) to renumber and place the columns.
    checkPosition(index);
    FPositions[size_t(index)] = column;
    FPositionsCurrent = false;
}

int TGxColumns::IndexOf(const TGxCustomColumn* column) const
{
    // A column that is not here gives -1, which Remove uses to ignore columns of other
    // collections.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == column)
            return int(i);
    return -1;
}

int TGxColumns::GetVisibleCount() const
{
    return int(std::count_if(FItems.begin(), FItems.end(), [](const auto& c) { return c->Visible(); }));
}

int TGxColumns::GetTotalWidth() const
{
    // The sum is kept until ColumnsResized drops it. AddColumn adds the new width to a valid sum,
    // so adding many columns does not sum them all each time.
    if (!FTotalWidthValid) {
        FTotalWidth = 0;
        for (const auto& c : FItems)
            if (c->Visible())
                FTotalWidth += c->Width();
        FTotalWidthValid = true;
    }
    return int(FTotalWidth);
}

int TGxColumns::BodyLeft() const
{
    return FGrid && FGrid->ShowsIndicator() ? kIndicatorWidth : 0;
}

void TGxColumns::ColumnsResized()
{
    // Anything that changes a width, a visibility or the set of columns must come through here, or
    // the total and the quick placing of added columns would work from old numbers.
    FTotalWidthValid = false;
    FPositionsCurrent = false;
}

// UpdatePositions for a column appended to the display order, when the others
// are placed already: they keep their places, and only the new one is placed
// where the walk would reach it.
void TGxColumns::PlaceAddedColumn(TGxCustomColumn* column)
{
    // The stored end is usable only if no column changed since the last walk and the indicator has
    // not been shown or hidden.
    if (!FPositionsCurrent || FBodyLeft != BodyLeft()) {
        UpdatePositions(false);
        return;
    }
    if (column->Visible()) {
        // With the visible columns ending at 300, a new one 80 wide gets Left 300 and the end
        // moves to 380, as a full walk would give.
        column->Left = FEndLeft;
        column->VisibleIndex = FEndVisibleIndex++;
        FEndLeft += column->Width();
        // A new column can itself be fixed while there are fewer columns than FFixedCount.
        if (column->FPosition < FFixedCount)
            FixedWidth += column->Width();
    } else {
        column->VisibleIndex = -1;
    }
}

TGxCustomColumn* TGxColumns::GetFirstColumn() const
{
    // Goes by display order and skips hidden and disabled columns; null if none is left.
    for (TGxCustomColumn* c : FPositions)
        if (c->Visible() && c->Enabled)
            return c;
    return nullptr;
}

TGxCustomColumn* TGxColumns::GetLastColumn() const
{
    for (auto it = FPositions.rbegin(); it != FPositions.rend(); ++it)
        if ((*it)->Visible() && (*it)->Enabled)
            return *it;
    return nullptr;
}

TGxCustomColumn* TGxColumns::GetNextColumn(TGxCustomColumn* column) const
{
    // A column that is not in the list, or has no usable one after it, is returned itself.
    const auto at = std::find(FPositions.begin(), FPositions.end(), column);
    if (at == FPositions.end())
        return column;
    for (auto it = at + 1; it != FPositions.end(); ++it)
        if ((*it)->Visible() && (*it)->Enabled)
            return *it;
    return column;
}

TGxCustomColumn* TGxColumns::GetPreviousColumn(TGxCustomColumn* column) const
{
    const auto at = std::find(FPositions.begin(), FPositions.end(), column);
    if (at == FPositions.end())
        return column;
    // The iterator steps back before it is read, so the search begins with the neighbour on the
    // left and ends after the first column.
    for (auto it = at; it != FPositions.begin();) {
        --it;
        if ((*it)->Visible() && (*it)->Enabled)
            return *it;
    }
    return column;
}

void TGxColumns::AddColumn(std::unique_ptr<TGxCustomColumn> column)
{
    if (!column)
        return;
    TGxCustomColumn* c = column.get();
    // The link is set before anything else, since placing, sizing and the handlers all reach the
    // collection through the column.
    c->FColumns = this;
    FItems.push_back(std::move(column));
    if (FTotalWidthValid && c->Visible())
        FTotalWidth += c->Width();
    if (IsReading()) {
        // Placed in display order by EndLoad, from its stored Position.
        FPositions.push_back(c);
        FPositionsCurrent = false;
    } else {
        // Numbered before it is placed, because PlaceAddedColumn compares the position with the
        // fixed count.
        c->FPosition = int(FPositions.size());
        FPositions.push_back(c);
        PlaceAddedColumn(c);
        AutoSizeColumns(nullptr, false);
    }
    FLastAdded = c;
    // Both handlers run once the column is owned and listed, and placed too unless a load is going
    // on.
    if (OnStructureChange)
        OnStructureChange(ckAdd, -1, -1);
    if (OnColumnsChange)
        OnColumnsChange(ckAdd, -1);
}

// Takes the column out of the collection and hands it to the caller, or null if it is not here.
// While OnStructureChange runs, the column is out of FItems but still in FPositions and still
// linked; unlink ends that.
std::unique_ptr<TGxCustomColumn> TGxColumns::Remove(TGxCustomColumn* column)
{
    const int index = IndexOf(column);
    if (index < 0)
        return nullptr;
    std::unique_ptr<TGxCustomColumn> owned = std::move(FItems[size_t(index)]);
    // The editor is also a widget of the grid's, and goes with the grid.
    const QPointer<TGxCustomEdit> ownEditor(owned->OwnEditor());
    FItems.erase(FItems.begin() + index);
    // The item list has changed already, so a handler asking for the total width must not get the
    // old sum.
    ColumnsResized();
    const auto unlink = [&] {
        FPositions.erase(std::remove(FPositions.begin(), FPositions.end(), column), FPositions.end());
        ColumnsResized();
        if (FLastAdded == column)
            FLastAdded = nullptr;
        owned->FColumns = nullptr;
    };
    try {
        if (OnStructureChange)
            OnStructureChange(ckDelete, index, -1);
        unlink();
        // A grid that is being destroyed needs no layout, and OnColumnsChange is not called for
        // it.
        if (!FGrid || !FGrid->IsDestroying()) {
            UpdatePositions(true);
            AutoSizeColumns(nullptr, false);
            if (OnColumnsChange)
                OnColumnsChange(ckDelete, index);
        }
    } catch (const EControlGone&) {
        // The grid went with the columns; the column is this call's alone.
        if (owned) {
            owned->FColumns = nullptr;
            if (!ownEditor)
                (void)owned->TakeOwnEditor().release();
        }
        throw;
    } catch (...) {
        // A handler's error leaves the column out of every list and kept
        // like any removed column, not freed under the code still holding it.
        if (owned) {
            // A link that is still set means the handler threw before unlink ran; a later error
            // finds that work done.
            if (owned->FColumns)
                unlink();
            drop(std::move(owned));
        }
        throw;
    }
    return owned;
}

void TGxColumns::drop(std::unique_ptr<TGxCustomColumn> column)
{
    if (!column)
        return;
    // Marked even when it is freed at once; code holding a column that is kept can ask Removed, as
    // LoadColumnLayout does.
    column->FRemoved = true;
    // With a call open or the grid holding removed columns, the column is stored for later.
    // Otherwise it is destroyed when this function returns.
    if (FCallDepth > 0 || (FGrid && FGrid->HoldsRemovedColumns())) {
        FRemovedColumns.push_back(std::move(column));
        if (FGrid)
            FGrid->RemovedHeld();
    }
}

TGxColumns::TCallScope::~TCallScope()
{
    // A handler may have destroyed the collection during the call; its counter must then not be
    // touched.
    if (FWatch.Gone())
        return;
    // Only the outermost scope frees the stored columns, and it leaves them if the grid still
    // holds them.
    if (FColumns && --FColumns->FCallDepth == 0 &&
        !(FColumns->FGrid && FColumns->FGrid->HoldsRemovedColumns()))
        FColumns->ReleaseRemoved();
}

void TGxColumns::ReleaseRemoved()
{
    if (FCallDepth > 0)
        return;
    // The list is moved out before the columns die, so a destructor that comes back to the
    // collection finds an empty list and not one in the middle of being cleared.
    auto removed = std::move(FRemovedColumns);
    FRemovedColumns.clear();
}

void TGxColumns::Delete(int index)
{
    drop(Remove(GetItem(index)));
}

void TGxColumns::Clear()
{
    if (FItems.empty())
        return;
    // Called while all columns are still in place, so the handler can look at them one last time.
    if (OnStructureChange)
        OnStructureChange(ckClear, -1, -1);
    // The display order holds plain pointers and is emptied before the first column can be freed.
    FPositions.clear();
    FLastAdded = nullptr;
    while (!FItems.empty()) {
        FItems.back()->FColumns = nullptr;
        std::unique_ptr<TGxCustomColumn> column = std::move(FItems.back());
        FItems.pop_back();
        ColumnsResized();
        // Each column is out of the list and unlinked by now; an open call keeps it alive like one
        // removed singly.
        drop(std::move(column));
    }
    // No placing walk follows a clear, so the fixed width is reset by hand.
    FixedWidth = 0;
    if (OnColumnsChange)
        OnColumnsChange(ckClear, -1);
}

void TGxColumns::Move(int from, int to)
{
    if (from == to)
        return;
    // Both positions are checked before the list is touched, so a bad one leaves the order as it
    // was.
    checkPosition(from);
    checkPosition(to);
    TGxCustomColumn* c = FPositions[size_t(from)];
    FPositions.erase(FPositions.begin() + from);
    // to is the place in the finished order: with A B C D, moving from 0 to 2 gives B C A D.
    FPositions.insert(FPositions.begin() + to, c);
    UpdatePositions(true);
    // Sent after renumbering, so the column's own position is the new one and the value carries
    // the old.
    FPositions[size_t(to)]->NotifyChange(ccPosition, from);
}

void TGxColumns::SetFixedCount(int value)
{
    FFixedCount = value;
    UpdatePositions(false);
}

void TGxColumns::UpdateFixedWidth()
{
    FixedWidth = 0;
    // The fixed count may exceed the number of columns. Hidden ones use up a place but add no
    // width: a count of 3 over widths 50, 90 hidden and 70 gives 120.
    for (int i = 0; i < std::min(FFixedCount, int(FPositions.size())); ++i)
        if (FPositions[size_t(i)]->Visible())
            FixedWidth += FPositions[size_t(i)]->Width();
}

// Walks the display order and gives each visible column its Left and its index among the visible
// ones. Widths 100, 60 hidden and 80 without an indicator give Left 0 and 100, indexes 0, -1 and
// 1, and an end of 180. Left ignores scrolling, which GetDrawLeft takes off. With renumber,
// FPosition is rewritten to match the list; it is needed whenever the order has changed.
void TGxColumns::UpdatePositions(bool renumber)
{
    UpdateFixedWidth();
    FBodyLeft = BodyLeft();
    int x = FBodyLeft;
    int visible = 0;
    for (size_t i = 0; i < FPositions.size(); ++i) {
        TGxCustomColumn* c = FPositions[i];
        if (c->Visible()) {
            c->Left = x;
            c->VisibleIndex = visible++;
            x += c->Width();
        } else {
            c->VisibleIndex = -1;
        }
        if (renumber)
            c->FPosition = int(i);
    }
    // Kept for PlaceAddedColumn, which continues from this end without a new walk.
    FEndLeft = x;
    FEndVisibleIndex = visible;
    FPositionsCurrent = true;
}

// Shares the free width among the visible coAutoSize columns in proportion to their present
// widths. With a column given, only those after it take part, or from it onwards if include is
// true; with null, all of them. Nothing happens during a load, without rows, or while the grid
// scrolls sideways.
void TGxColumns::AutoSizeColumns(TGxCustomColumn* column, bool include)
{
    if (!FGrid || IsReading() || !FGrid->HasRows() || FGrid->HorzScrollBarShown())
        return;
    int start = 0;
    int offset = 0;
    if (column) {
        if (include) {
            start = column->Position();
            offset = column->Left;
        } else {
            start = column->Position() + 1;
            offset = column->Left + (column->Visible() ? column->Width() : 0);
        }
        // Left counts from the edge of the grid and so includes the indicator; without it the
        // offset is the width of the columns before start.
        if (FGrid->ShowsIndicator())
            offset -= kIndicatorWidth;
    }
    start = std::max(0, start);
    std::vector<TGxCustomColumn*> sized;
    // Takes off the columns before start here and the visible ones of fixed size in the loop. It
    // can fall below 0, in which case ApplyWidth holds each column at its MinWidth.
    int available = FGrid->ColumnAreaWidth() - offset;
    int total = 0;
    for (size_t i = size_t(start); i < FPositions.size(); ++i) {
        TGxCustomColumn* c = FPositions[i];
        if (!c->Visible())
            continue;
        if (c->Options() & coAutoSize) {
            sized.push_back(c);
            total += c->Width();
        } else {
            available -= c->Width();
        }
    }
    double carry = 0;
    TGxCustomColumn* remembered = nullptr;
    for (TGxCustomColumn* c : sized) {
        // Worked out in double, so the product cannot overflow an int. If all the widths are 0
        // there is no proportion to keep, and each share is 0.
        const double share = total == 0 ? 0.0 : double(available) * c->Width() / total;
        const int whole = int(share);
        // The fractions cut off are gathered until they make a pixel. With 101 to share between
        // two columns of 50, each share is 50.5: the first gets 50, the second 51, and the sum is
        // exact.
        carry += share - whole;
        if (carry >= 1.0) {
            c->ApplyWidth(whole + 1);
            carry -= 1.0;
        } else {
            c->ApplyWidth(whole);
            remembered = c;
        }
    }
    // Rounding in double can leave the gathered fractions just short of 1; the missing pixel then
    // goes to the last column that was rounded down.
    if (carry > 0.001 && remembered)
        remembered->ApplyWidth(remembered->Width() + 1);
}

void TGxColumns::UpdateLayout(TGxCustomColumn* column, bool include)
{
    if (IsReading())
        return;
    // The places must be right first, since AutoSizeColumns reads the given column's Left and
    // Position.
    UpdatePositions(false);
    AutoSizeColumns(column, include);
}

void TGxColumns::RefreshColumn(const TGxCustomColumn* column, TColumnArea area)
{
    if (FGrid)
        FGrid->RefreshColumnArea(column, area);
}

void TGxColumns::AnchorSlides(int oldSize, int newSize)
{
    for (const auto& c : FItems) {
        // Slides not anchored to the right keep their bounds. When the size goes from 800 to 1000,
        // one anchored on both sides gets 200 wider, and one anchored on the right only moves 200
        // to the right.
        if (!(c->SlideAnchors & akRight))
            continue;
        // Both sizes are client widths, never negative.
        const int change = newSize - oldSize;
        if (c->SlideAnchors & akLeft)
            c->SlideBounds().SetWidth(SaturatedSum(c->SlideBounds().Width(), change));
        else
            c->SlideBounds().SetLeft(SaturatedSum(c->SlideBounds().Left(), change));
    }
}

void TGxColumns::EndLoad()
{
    // Loads can be nested and only the last EndLoad does the work. A call with no load open
    // changes nothing.
    if (FLoading == 0 || --FLoading > 0)
        return;
    // Stored positions order the display list when they are a permutation;
    // otherwise creation order stays.
    std::vector<TGxCustomColumn*> ordered(FPositions.size(), nullptr);
    bool permutation = true;
    for (TGxCustomColumn* c : FPositions) {
        const int p = c->FPosition;
        // A filled slot means the position occurred before. When every position is in range and
        // none repeats, all slots are filled and no null stays in the list.
        if (p < 0 || p >= int(ordered.size()) || ordered[size_t(p)]) {
            permutation = false;
            break;
        }
        ordered[size_t(p)] = c;
    }
    if (permutation)
        FPositions = ordered;
    // Renumbers in either case, so positions that could not be used are replaced by the creation
    // order.
    UpdatePositions(true);
    // Sizing was held back during the load and is done once for all the columns.
    AutoSizeColumns(nullptr, false);
    if (OnColumnsChange)
        OnColumnsChange(ckAdd, -1);
}

void TGxColumns::GridFontChanged(const QFont& font, TColor color)
{
    for (const auto& c : FItems) {
        // Column and header each have their own FParentFont, so one can take the grid's font while
        // the other keeps its own.
        c->SyncGridFont(font, color);
        c->Header().SyncGridFont(font, color);
    }
}
