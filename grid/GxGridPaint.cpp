// Grid painting: paint order, the cell pipeline with its colouring and
// custom-draw events, grid lines, focus rectangle, indicator, slides, the
// empty-grid caption, invalidation and content measuring.
#include "grid/GxCustomGridControl.h"

#include "grid/GxClasses.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxStyleDisplays.h"
#include "grid/GxThemesSupport.h"

#include <QPaintEvent>
#include <QPainter>

#include <exception>

namespace {

// Restores the painter's clip to the client when a cell's drawing ends,
// also when it ends by an exception.
class ClipGuard {
public:
    // Keeps a reference to the caller's painting-cell field, not a copy, so that the destructor
    // can reset the field itself. The grid and the painter must both outlive the guard.
    ClipGuard(QPainter* p, TGxCustomGridControl* grid, QPoint& paintingCell)
        : m_p(p), m_grid(grid), m_cell(paintingCell)
    {
    }
    // Runs on each way out of DrawCell and DrawEmptyCell once the guard exists, including the
    // early returns after a handler took the cell away. Without the reset the next DrawCell would
    // test its rectangle against the clip of the previous cell and skip itself as out of sight.
    ~ClipGuard()
    {
        // (-1, -1) stands for no cell being painted; DrawCell sets the real cell just before the
        // background event.
        m_cell = QPoint(-1, -1);
        if (m_p)
            m_p->setClipRect(m_grid->ClientRect().ToQRect());
    }

private:
    QPainter* m_p;
    TGxCustomGridControl* m_grid;
    QPoint& m_cell;
};

} // namespace

void TGxCustomGridControl::paintEvent(QPaintEvent* event)
{
    // While updating nothing is painted, not even the strip beside the columns.
    if (IsUpdating())
        return;
    // A named local, declared before the painter: locals are destroyed in reverse order, so the
    // painter has ended by the time the hold is released.
    const TPaintHold hold(viewport());
    QPainter p(viewport());
    p.setFont(font());
    PaintAll(p, event->rect());
}

// The update rectangle is left unnamed and unused: the frame is laid out whole each time, and Qt
// clips the output to the region being repainted. Rows and column parts come first, then the
// caption of an empty grid, and the post-draw event last, on top of everything.
void TGxCustomGridControl::PaintAll(QPainter& p, const QRect&)
{
    // A non-null canvas is the sign that a paint is running. DrawCell, DrawEmptyCell,
    // DrawIndicator and SetCellClip return without one, while the Paint... methods use it
    // unchecked and so may be called from here only.
    m_canvas = &p;
    for (auto& d : m_displays)
        d->Canvas = &p;
    try {
        const TRect body = GetBodyRect();
        if (FGridStyle == gsReport) {
            // In report style the horizontal scroll area begins right of the fixed columns, and
            // the vertical one is the body. The other styles take the whole client width, as they
            // have no fixed part to leave out.
            HorzScrollRect = TRect(m_columns->FixedWidth + body.Left, 0, ClientWidth(), ClientHeight());
            VertScrollRect = TRect(0, body.Top, ClientWidth(), body.Bottom);
            PaintReport();
            PaintEmptyStrip();
        } else {
            TStyleDisplay* d = CurrentDisplay();
            d->Themed = FEnableVisualStyles && ThemesActive();
            if (HasOption(goHeader) && ThemesActive() && FHeaderStyle == hsAuto)
                d->DrawHeaderTail(TRect(VisibleColumnsWidth(), 0, ClientWidth(), FHeaderSize));
            HorzScrollRect = ClientRect();
            VertScrollRect = TRect(0, body.Top, ClientWidth(), ClientHeight());
            PaintSlides();
        }
        // The caption goes over the empty rows already painted. Clip, font and pen are set afresh
        // because the cells leave their own behind.
        if (GetShownRowCount() == 0) {
            p.setClipRect(ClientRect().ToQRect());
            p.setFont(font());
            p.setPen(ToQColor(isEnabled() ? FFontColor : clGrayText));
            TGraphicsProvider::DrawTextRect(p, GetCaptionRect(), taCenter, FCaption, false);
        }
        DoPostDraw();
    } catch (const std::exception& e) {
        // An exception must not leave the paint event.
        ReportPaintError(e.what());
        p.setClipping(false);
    } catch (...) {
        ReportPaintError("an unknown exception");
        p.setClipping(false);
    }
    // Both catch blocks fall through to here, so the pointers are cleared after a failed frame
    // too. The painter is a local of paintEvent, and a pointer kept past its end would dangle.
    m_canvas = nullptr;
    for (auto& d : m_displays)
        d->Canvas = nullptr;
}

void TGxCustomGridControl::ReportPaintError(const char* what)
{
    // Logged once per grid: a failing handler fails on every paint.
    if (m_paintErrorLogged)
        return;
    // PaintAll and PaintGuarded share this flag, so after the first failure of either, later ones
    // stay silent even when their message differs.
    m_paintErrorLogged = true;
    qWarning("Grid %s: painting failed: %s", qPrintable(objectName()), what);
}

// Runs one piece of the frame and swallows what it throws, so that the caller's loop goes on with
// the next piece. A step that succeeds returns at once and its clip stays as it left it; only
// after a failure is the clip opened to the client again.
template <class Step>
void TGxCustomGridControl::PaintGuarded(Step&& step)
{
    try {
        step();
        return;
    } catch (const std::exception& e) {
        ReportPaintError(e.what());
    } catch (...) {
        ReportPaintError("an unknown exception");
    }
    // A step that failed half way leaves no clip of its own behind.
    if (m_canvas)
        m_canvas->setClipRect(ClientRect().ToQRect());
}

void TGxCustomGridControl::PaintEmptyStrip()
{
    QPainter& p = *m_canvas;
    p.setClipRect(ClientRect().ToQRect());
    // Nothing is left to fill when the columns reach the right edge. With 900 pixels of columns
    // scrolled by 200 in a client 600 wide, 700 >= 600 and the method returns; scrolled by 400,
    // 500 < 600 and the strip is painted.
    if (VisibleColumnsWidth() - HorzScrollPosition() >= ClientWidth())
        return;
    const TRect body = GetBodyRect();
    if (ThemesActive() && FHeaderStyle == hsAuto) {
        TStyleDisplay* d = CurrentDisplay();
        d->Themed = FEnableVisualStyles;
        int top = 0;
        if (HasOption(goHeader)) {
            d->DrawHeaderTail(TRect(body.Right, 0, ClientWidth() + 1, FHeaderSize));
            // The colour fill starts below the themed header tail, which it would otherwise paint
            // over. Without a header it starts at 0.
            top = FHeaderSize;
        }
        p.fillRect(TRect(body.Right, top, ClientWidth(), ClientHeight()).ToQRect(), ToQColor(FColor));
    } else {
        p.fillRect(TRect(body.Right, 0, ClientWidth(), ClientHeight()).ToQRect(), ToQColor(FColor));
    }
}

void TGxCustomGridControl::PaintReport()
{
    // Rows must come before the column parts. The indicator of the last row is not clipped to the
    // body and can reach into the footer, whose corner then covers it.
    PaintRows();
    PaintColumnParts();
}

// Whether a column at its drawn left edge is off screen or under the fixed columns.
static bool SkipColumn(const TGxCustomColumn* c, int fixedCols, int fixedRight, int clientWidth)
{
    // A fixed column is skipped only when it is outside the client; a scrolling one also when it
    // lies wholly under the fixed columns. With fixedRight at 120, a scrolling column at 40 with
    // width 70 ends at 110 and is skipped, while one of width 80 ends at 120 and is still drawn.
    const int left = c->GetDrawLeft();
    const int right = left + c->Width();
    if (c->Position() >= fixedCols && right < fixedRight)
        return true;
    return left > clientWidth || right < 0;
}

void TGxCustomGridControl::PaintRows()
{
    // Walks down from the first row shown until the running top passes the body, and fills the
    // space after the last row with empty ones. With the body from 20 to 100, two rows, a row size
    // of 18 and one pixel of bottom space, the tops are 20, 39, 58, 77 and 96: rows 0 and 1 are
    // real, 2 to 4 are empty, and 115 ends the loop.
    const TRect body = GetBodyRect();
    const int fixedRight = body.Left + m_columns->FixedWidth;
    int y = body.Top;
    int r = FFirstRow;
    // The counts are read at each step: a colouring or drawing handler may
    // delete rows or columns, and the frame then ends with those left.
    // The row top is kept running here instead of asking GetRowTop per row.
    do {
        if (r < GetRowCount()) {
            // A hidden row takes no height: only the row number moves on, not y.
            if (GetRowVisible(r)) {
                const int h = GetRowHeight(r);
                y += GridSpace[lpTop];
                for (int i = 0; i < m_columns->GetCount(); ++i) {
                    TGxCustomColumn* c = m_columns->GetPositionItem(i);
                    if (!c->Visible() || SkipColumn(c, FFixedCols, fixedRight, ClientWidth()))
                        continue;
                    // The rectangle keeps its full width even when the column is partly under the
                    // fixed ones, so that its content does not shift while scrolling. DrawCell and
                    // DrawEmptyCell cut the clip instead.
                    const TRect cell(c->GetDrawLeft(), y, c->GetDrawLeft() + c->Width(), y + h);
                    // A cell whose handler fails is skipped; the rest of the frame is painted.
                    if (ClipPartialRows() && y + h + GridSpace[lpBottom] > body.Bottom)
                        PaintGuarded([&] { DrawEmptyCell(c->GetIndex(), r, cell); });
                    else
                        PaintGuarded([&] { DrawCell(c->GetIndex(), r, cell); });
                }
                // A handler of the row's cells may have removed it: its
                // indicator is then drawn as that of an empty row.
                if (HasOption(goIndicator))
                    PaintGuarded([&] {
                        const bool there = r < GetRowCount();
                        DrawIndicator(r, there && r == FSelectedRow && !FInputSelected,
                                      there && !FInputSelected && (GetSelected(r) || r == FSelectedRow));
                    });
                y += h + GridSpace[lpBottom];
            }
        } else {
            const int h = GetRowHeight(r);
            y += GridSpace[lpTop];
            for (int i = 0; i < m_columns->GetCount(); ++i) {
                TGxCustomColumn* c = m_columns->GetPositionItem(i);
                if (!c->Visible() || SkipColumn(c, FFixedCols, fixedRight, ClientWidth()))
                    continue;
                const TRect cell(c->GetDrawLeft(), y, c->GetDrawLeft() + c->Width(), y + h);
                PaintGuarded([&] { DrawEmptyCell(c->GetIndex(), r, cell); });
            }
            if (HasOption(goIndicator))
                PaintGuarded([&] { DrawIndicator(r, false, false); });
            y += FRowSize + GridSpace[lpBottom];
        }
        ++r;
        // Holds the row after the last one painted, because r has already been advanced.
        // RefreshRow and RefreshSelection use it as a cheap upper bound for the rows worth
        // repainting.
        FLastPaintedRow = r;
    } while (y <= body.Bottom);
    // With full-row selection the frame spans all the columns, so it has to wait until the cells
    // are done or they would paint over it. Otherwise DrawCell frames the focused cell itself.
    if (HasOption(goSelectFullRow))
        DrawFocusRect();
}

void TGxCustomGridControl::PaintColumnParts()
{
    QPainter& p = *m_canvas;
    TStyleDisplay* d = CurrentDisplay();
    const TRect scrollable = GetScrollableRect();
    const int fixedRight = scrollable.Left;
    const bool focused = Focused();
    for (int i = 0; i < m_columns->GetCount(); ++i) {
        TGxCustomColumn* c = m_columns->GetPositionItem(i);
        if (!c->Visible())
            continue;
        const bool fixed = c->Position() < FFixedCols;
        const int left = c->GetDrawLeft();
        // Stops instead of skipping: the columns are walked by position, and those after this one
        // are taken to lie further right.
        if (left > ClientWidth())
            break;
        if (left + c->Width() < 0 || (!fixed && left + c->Width() < fixedRight))
            continue;
        // A scrolling column is clipped at the right edge of the fixed ones; half scrolled out,
        // its header would otherwise be painted over theirs.
        p.setClipRect(fixed ? ClientRect().ToQRect() : scrollable.ToQRect());
        d->Themed = FEnableVisualStyles && ThemesActive();
        p.setFont(c->Header().ParentFont() ? font() : c->Header().Font());
        p.setPen(ToQColor(c->Header().ParentFont() ? FFontColor : c->Header().FontColor()));
        // Each part on its own: a custom-draw handler that fails loses its part only.
        const QRect clip = p.clipBoundingRect().toAlignedRect();
        if (HasOption(goHeader))
            PaintGuarded([&] {
                // Set again for each part because PaintGuarded opens the clip to the whole client
                // after a failure. The next part of a scrolling column would then reach over the
                // fixed columns.
                p.setClipRect(clip);
                d->OnDrawHeader = [this](int index, const TRect& r) { DoCustomDrawHeader(index, r); };
                d->DrawHeaderCell(c, c->GetPartRect(1));
            });
        if (HasOption(goInput))
            PaintGuarded([&] {
                p.setClipRect(clip);
                d->DrawInputCell(c, c->GetPartRect(4), HasOption(goGrid), FInputSelected, focused);
            });
        if (HasOption(goFooter))
            PaintGuarded([&] {
                p.setClipRect(clip);
                d->OnDrawFooter = [this](int index, const TRect& r) { DoCustomDrawFooter(index, r); };
                d->DrawFooterCell(c, c->GetPartRect(0), HasOption(goGrid));
            });
        // Opens the clip again for the next column and for the strips and corners after the loop,
        // which run across all the columns.
        p.setClipRect(ClientRect().ToQRect());
    }
    const TRect input = GetInputRect();
    const TRect footer = GetFooterRect();
    // These bands, the last 6 pixels of the input part and the first 4 of the footer, are drawn
    // after the column parts so that they lie on top of them. Their left edge moves with the
    // horizontal scroll position.
    if (HasOption(goInput))
        d->DrawStripBackground(TRect(footer.Left - HorzScrollPosition(), input.Bottom - 6, input.Right, input.Bottom));
    if (HasOption(goFooter))
        d->DrawStripBackground(TRect(footer.Left - HorzScrollPosition(), footer.Top, footer.Right, footer.Top + 4));
    // Corners come last so that they cover whatever scrolled columns have painted over the width
    // of the indicator.
    if (HasOption(goIndicator)) {
        if (HasOption(goInput))
            d->DrawIndicatorCorner(TRect(0, input.Top, kIndicatorWidth, input.Bottom), false);
        if (HasOption(goFooter))
            d->DrawIndicatorCorner(TRect(0, footer.Top, kIndicatorWidth, footer.Bottom), true);
        if (HasOption(goHeader))
            d->DrawIndicatorCorner(TRect(0, 0, kIndicatorWidth, FHeaderSize), false);
    }
}

// Decides whether a cell shows the selection. DrawCell, GetCellState and both colour methods ask
// it, so state, background and text colour agree. The first four tests are vetoes and win over any
// selection.
bool TGxCustomGridControl::IsCellHighlighted(int col, int row)
{
    if (FGridStyle == gsSlides && !HasAppearance(aoHighlightSlideCells))
        return false;
    if (FInputSelected)
        return false;
    if (m_columns->GetItem(col)->Options() & coDontHighlight)
        return false;
    if (!Focused() && HasAppearance(aoHideSelection))
        return false;
    const bool focusedCell = col == FSelectedColumn && row == FSelectedRow;
    const bool edited = col == FEditCol && row == FEditRow;
    // In full-row mode each cell of a selected row is highlighted, except that the focused cell
    // can stand out. With row 3 selected and the focus in column 2, cell (2, 3) stays plain if
    // aoIndicateSelectedCell is set or the cell is being edited; the rest of row 3 is highlighted.
    // The row count is tested first because the row may lie past the end.
    if (HasOption(goSelectFullRow))
        return row < GetRowCount() && GetSelected(row) &&
               (!focusedCell || (!HasAppearance(aoIndicateSelectedCell) && !edited));
    return focusedCell && !edited;
}

TColor TGxCustomGridControl::GetDrawCellColor(int col, int row)
{
    TColor c = GetCellColor(col, row);
    TGxCustomColumn* column = m_columns->GetItem(col);
    // The sorted tint goes on before the selection, so a blended selection mixes with the tinted
    // colour, while an opaque one replaces it.
    if (HasAppearance(aoIndicateSortedColumn) && column->Sorted())
        c = TGraphicsProvider::BlendColors(clBlack, c, 10);
    if (!IsCellHighlighted(col, row))
        return c;
    // Without the focus the inactive colour is used even when blended selection is on, as this
    // test comes first.
    if (!Focused())
        return FInactiveSelectionColor;
    if (HasAppearance(aoAlphaBlendedSelection))
        return TGraphicsProvider::MixColors(c, clHighlight, 0.25);
    return SelectionColor;
}

TColor TGxCustomGridControl::GetDrawTextColor(int col, int row)
{
    // A highlighted cell in a grid without the focus keeps the column's font colour, which goes
    // with the inactive selection colour of GetDrawCellColor.
    if (IsCellHighlighted(col, row) && Focused())
        return FHighlightedTextColor;
    return m_columns->GetItem(col)->FontColor();
}

// Works out the state a paint would give the cell, without drawing; the two colours only serve the
// colouring event and are dropped afterwards. The flags are built as in DrawCell, so a change
// there belongs here too. The event can run a handler, so the caller must check that the cell
// still exists.
TCellState TGxCustomGridControl::GetCellState(int col, int row)
{
    TCellState state = 0;
    TColor gridColor = FGridLinesColor;
    TColor cellColor = GetDrawCellColor(col, row);
    if (IsCellHighlighted(col, row)) {
        state |= csSelected;
        if (HasAppearance(aoBoldTextSelection))
            state |= csBoldTextSelection;
    }
    if (Focused() && !HasAppearance(aoHideFocus))
        state |= csFocused;
    DoCellColoring(col, row, cellColor, gridColor, state);
    return state;
}

void TGxCustomGridControl::SetCellClip(const TRect& rect)
{
    if (!m_canvas)
        return;
    // Widened by the grid spaces, because the horizontal lines lie just outside the cell rectangle
    // and would be clipped away.
    TRect r(rect.Left - GridSpace[lpLeft], rect.Top - GridSpace[lpTop], rect.Right + GridSpace[lpRight],
            rect.Bottom + GridSpace[lpBottom]);
    r.Bottom = std::min(r.Bottom, GetBodyRect().Bottom);
    // For slides the bottom is worked out again from the cell and replaces the limit of the body,
    // so that a slide's cell may reach down to the end of the client.
    if (FGridStyle == gsSlides)
        r.Bottom = std::min(rect.Bottom + GridSpace[lpBottom], ClientHeight());
    m_canvas->setClipRect(r.ToQRect());
}

void TGxCustomGridControl::PrepareDisplay(TGxCustomColumn* column, int col, int row, const TRect& rect)
{
    TColumnDisplay* d = column->Display();
    if (!d)
        return;
    d->WindowHandle = viewport();
    // Outside a paint the display gets the measuring canvas, so it has a painter to ask for text
    // sizes in either case.
    d->Canvas = m_canvas ? m_canvas : &MeasureCanvas();
    d->ClientRect = rect;
    // A row past the end has no image to look up, hence -1.
    d->ImageIndex = row < GetRowCount() ? GetRowImageIndex(row) : -1;
    d->HighlightedTextColor = FHighlightedTextColor;
    PrepareTreeDisplay(col, row, d);
    d->Row = row;
}

void TGxCustomGridControl::DrawCell(int col, int row, TRect cellRect)
{
    // A handler of a cell drawn before may have taken this one away.
    if (!IsValidCell(col, row))
        return;
    // The rectangle was passed by value because it is narrowed below. The order from here on
    // matters: colours and state, colouring event, clip, grid lines, background event, OnSetCell,
    // fill, content, hint mark, custom drawing, focus frame. Each step paints over the ones before
    // it, and the held cell is asked again after events that may have changed the grid.
    TGxCustomColumn* column = m_columns->GetItem(col);
    if (!column->Visible() || !m_canvas)
        return;
    QPainter& p = *m_canvas;
    const QRect clip = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() : ClientRect().ToQRect();
    // The rectangle is inflated by one pixel so that a cell counts as touched when only its grid
    // line, just outside it, needs painting. These early returns come before the guard and leave
    // clip and painting cell alone.
    if (!clip.intersects(cellRect.Inflate(1, 1).ToQRect()))
        return;
    ClipGuard guard(&p, this, FPaintingCell);
    TCellState state = 0;
    TColor gridColor = FGridLinesColor;
    bool defaultDrawing = true;
    p.setFont(column->Font());
    TColor cellColor = GetDrawCellColor(col, row);
    TColumnDisplay* d = column->Display();
    const bool highlighted = IsCellHighlighted(col, row);
    if (highlighted) {
        state |= csSelected;
        if (HasAppearance(aoBoldTextSelection))
            state |= csBoldTextSelection;
    }
    if (d)
        d->Highlighted = highlighted;
    if (Focused() && !HasAppearance(aoHideFocus))
        state |= csFocused;
    // A handler that takes the cell away (or moves it) ends its drawing:
    // the change repaints what it moved.
    THeldCell held(this, col, row);
    DoCellColoring(col, row, cellColor, gridColor, state);
    if (!held.StaysPut())
        return;
    // Applied after the colouring event and tested on the state it left: soWhite replaces whatever
    // colour the handler chose, and soDarker darkens it. With aoIndicateSortedColumn the colour
    // already carries a tint from GetDrawCellColor, and soDarker adds to it.
    if (column->Sorted() && !(state & csSelected)) {
        if (FSortedStyle == soDarker)
            cellColor = TGraphicsProvider::BlendColors(clBlack, cellColor, 10);
        else if (FSortedStyle == soWhite)
            cellColor = clWhite;
    }
    TRect drawRect = cellRect;
    const TRect scrollable = GetScrollableRect();
    // Only the clip is cut here; cellRect keeps its left edge. For a cell from 90 to 190 with the
    // fixed columns ending at 120, the content is laid out from 90 but shows from about 120 on.
    if (column->Position() >= FFixedCols && drawRect.Left < scrollable.Left)
        drawRect.Left = scrollable.Left;
    SetCellClip(drawRect);
    p.setPen(Qt::black);
    // Slides get no lines round their cells; PaintSlideRows draws one line under the whole slide.
    if (HasOption(goGrid) && FGridStyle == gsReport)
        DrawGridLines(col, row, cellRect, gridColor);
    // The vertical lines lie inside the cell's width, so the fill has to be narrowed to spare
    // them. The horizontal ones lie above and below the rectangle, and top and bottom can stay.
    cellRect.Left += GridSpace[lpLeft];
    cellRect.Right -= GridSpace[lpRight];
    if (HasAppearance(aoDontFillCells) || column->DrawingOptions() == doCustomOnly)
        defaultDrawing = false;
    FPaintingCell = QPoint(col, row);
    DoDrawCellBackground(col, row, cellRect, state, defaultDrawing);
    if (!held.StaysPut())
        return;
    PrepareDisplay(column, col, row, cellRect);
    if (FEditor && FEditor->isVisible() && col == FEditCol && row == FEditRow) {
        // The editor's area is left to the editor.
        const QRect editor = FEditor->geometry().adjusted(1, 1, -2, -1);
        // Taken out of the clip that SetCellClip has set, so that the fill and the content below
        // both go round the editor.
        QRegion region(p.clipRegion());
        p.setClipRegion(region.subtracted(QRegion(editor)));
    }
    // The display is prepared before this event, so the handler finds it already set up for this
    // cell. The update is closed on the exception path as well: a grid left updating would make
    // paintEvent return without painting.
    if (column->OnSetCell) {
        BeginUpdate();
        try {
            column->OnSetCell(column, col, row, cellRect, state);
        } catch (...) {
            EndUpdate(false);
            throw;
        }
        EndUpdate(false);
        if (!held.StaysPut())
            return;
    }
    if (defaultDrawing)
        p.fillRect(cellRect.ToQRect(), ToQColor(cellColor));
    if (d) {
        d->Focused = col == FSelectedColumn && row == FSelectedRow;
        // Sets the display's rectangle a second time, now inside the padding: a cell from 100 to
        // 200 with a padding of 4 gives 104 to 196. As this follows OnSetCell, a rectangle set
        // there does not last. The fill above keeps the full width.
        d->ClientRect = TRect(cellRect.Left + column->Padding(), cellRect.Top, cellRect.Right - column->Padding(),
                              cellRect.Bottom);
    }
    const TDrawingOptions options = column->DrawingOptions();
    // The order of the conditions counts. A hidden cell never gets as far as preparing its
    // content, and StaysPut must stand last, after PrepareCellDisplay has run its handlers and
    // right before Paint. The background-only and custom-only modes skip the content and leave it
    // to the custom-draw event below.
    if ((options == doNormal || options == doCustom) && !IsCellHidden(col, row) &&
        PrepareCellDisplay(col, row, state) && d && held.StaysPut())
        d->Paint();
    // The formatting and text handlers the content fired may have taken the cell.
    if (!held.StaysPut())
        return;
    // StaysPut is asked after GetCellHint, since && evaluates from left to right and a lookup that
    // fires an event could have changed the grid.
    if (HasAppearance(aoHintMarks) && d && !GetCellHint(col, row).isEmpty() && held.StaysPut())
        d->DrawHintMark();
    if (options != doNormal && held.StaysPut())
        DoCustomDrawCell(col, row, cellRect, state);
    if (!HasOption(goSelectFullRow) && col == FSelectedColumn && row == FSelectedRow)
        DrawFocusRect();
}

// Paints a place without data: the rows past the last one and, with ClipPartialRows, a real row
// that does not fit the body. The row may therefore be at or beyond the row count and must not be
// used to read cell data.
void TGxCustomGridControl::DrawEmptyCell(int col, int row, TRect cellRect)
{
    if (!m_canvas)
        return;
    QPainter& p = *m_canvas;
    TGxCustomColumn* column = m_columns->GetItem(col);
    ClipGuard guard(&p, this, FPaintingCell);
    TColor cellColor = FColor;
    if (HasAppearance(aoIndicateSortedColumn) && column->Sorted())
        cellColor = TGraphicsProvider::BlendColors(clBlack, cellColor, 10);
    // In the two active-only styles the lines take the cell's own colour and so disappear on empty
    // rows. The choice is made after the sorted tint, which keeps them invisible in a sorted
    // column too.
    TColor gridColor = FGridLinesStyle == lsActiveRows || FGridLinesStyle == lsActiveHorzOnly ? cellColor
                                                                                                : FGridLinesColor;
    TRect drawRect = cellRect;
    const TRect scrollable = GetScrollableRect();
    if (column->Position() >= FFixedCols && drawRect.Left < scrollable.Left)
        drawRect.Left = scrollable.Left;
    SetCellClip(drawRect);
    TCellState state = csEmpty;
    // A colouring handler that takes the column away (or moves it) ends
    // this cell, as it ends a cell of a row: the change repaints.
    THeldCell held(this, col, row);
    DoCellColoring(col, row, cellColor, gridColor, state);
    if (!held.StaysPut())
        return;
    if (HasOption(goGrid))
        DrawGridLines(col, row, cellRect, gridColor);
    cellRect.Left += GridSpace[lpLeft];
    cellRect.Right -= GridSpace[lpRight];
    bool defaultDrawing = true;
    DoDrawCellBackground(col, row, cellRect, csEmpty, defaultDrawing);
    if (defaultDrawing)
        p.fillRect(cellRect.ToQRect(), ToQColor(cellColor));
}

// Takes the full cell rectangle, before the caller narrows it. For a cell from (100, 50) to (200,
// 68) the bottom line is at y = 68 and the right one at x = 199, running from y = 49 to 68 so that
// it meets the lines above and below. Lines are one-pixel fills, so the current pen has no effect
// on them.
void TGxCustomGridControl::DrawGridLines(int col, int row, const TRect& r, TColor gridColor)
{
    QPainter& p = *m_canvas;
    auto hline = [&p](TColor c, int x1, int x2, int y) {
        if (x2 > x1)
            p.fillRect(QRect(x1, y, x2 - x1, 1), ToQColor(c));
    };
    auto vline = [&p](TColor c, int x, int y1, int y2) {
        if (y2 > y1)
            p.fillRect(QRect(x, y1, 1, y2 - y1), ToQColor(c));
    };
    // The framed style draws a black edge round the data only: under the last real row, and right
    // of the last column beside real rows. Empty rows keep the normal line colour.
    const bool framed = FGridLinesStyle == lsFramed;
    if (GridSpace[lpBottom] > 0)
        hline(framed && row == GetRowCount() - 1 ? clBlack : gridColor, r.Left, r.Right + 1, r.Bottom);
    if (GridSpace[lpTop] > 0)
        hline(clBtnHighlight, r.Left, r.Right + 1, r.Top - 1);
    if (GridSpace[lpLeft] > 0)
        vline(clBtnHighlight, r.Left, r.Top - 1, r.Bottom + 1);
    if (GridSpace[lpRight] > 0) {
        const bool last = m_columns->IsLastColumn(m_columns->GetItem(col));
        vline(framed && last && row < GetRowCount() ? clBlack : gridColor, r.Right - 1, r.Top - 1, r.Bottom + 1);
    }
}

void TGxCustomGridControl::DrawIndicator(int row, bool selected, bool highlighted)
{
    if (!m_canvas)
        return;
    // GetRowTop gives the top of the cells, so the top space is taken off to cover the row's lines
    // as well. With a row top of 50, a height of 18 and one pixel of space on each side, the
    // rectangle runs from 49 to 69.
    const int top = GetRowTop(row) - GridSpace[lpTop];
    const int h = row < GetRowCount() ? GetRowHeight(row) : FRowSize;
    const TRect rect(0, top, kIndicatorWidth, top + GridSpace[lpTop] + h + GridSpace[lpBottom]);
    TStyleDisplay* d = CurrentDisplay();
    // Normal mode draws background and mark without an event. Background-only and custom each draw
    // one of the two and then fire the event; any other mode leaves the whole cell to the event.
    const bool background = FIndicatorDrawingOptions == doNormal || FIndicatorDrawingOptions == doBackgroundOnly;
    const bool mark = FIndicatorDrawingOptions == doNormal || FIndicatorDrawingOptions == doCustom;
    if (background)
        d->DrawIndicatorCell(rect, row, selected, highlighted);
    if (mark)
        d->DrawIndicatorState(rect, selected, highlighted);
    if (FIndicatorDrawingOptions != doNormal)
        DoCustomDrawIndicator(row, rect, selected, highlighted);
}

void TGxCustomGridControl::DrawFocusRect()
{
    // A hidden focused row has no place on the page; measured anyway, its
    // frame would land on the next row that shows.
    if (!m_canvas || FSelectedRow < 0 || !IsValidCell(FSelectedColumn, FSelectedRow) || FSelectedRow < FFirstRow ||
        !GetRowVisible(FSelectedRow))
        return;
    TRect focus, clip;
    const TRect body = GetBodyRect();
    if (HasOption(goSelectFullRow)) {
        const int h = HorzScrollPosition();
        // Measured no further than the body: a focus row far below the page
        // is not drawn, and walking down to it would cost a step a row.
        const int top = GetRowTopWithin(FSelectedRow, body.Bottom);
        // The frame spans all visible columns and moves with the scroll position, while the clip
        // stays at the left edge of the body. With that edge at 20, a scroll of 50, columns 400
        // wide and no grid spaces, the frame runs from -30 to 370 but shows only from 20 on, clear
        // of the indicator.
        focus = TRect(body.Left - h - GridSpace[lpLeft], top, body.Left - h + VisibleColumnsWidth() - GridSpace[lpRight],
                      top + GetRowHeight(FSelectedRow));
        clip = focus;
        clip.Left = body.Left;
    } else {
        const TRect cell = GetCellRect(FSelectedColumn, FSelectedRow);
        focus = TRect(cell.Left + GridSpace[lpLeft], cell.Top, cell.Right - GridSpace[lpRight], cell.Bottom);
        clip = cell;
        // A scrolling cell that is partly under the fixed columns shows only the free part of its
        // frame.
        if (m_columns->GetItem(FSelectedColumn)->Position() >= FFixedCols)
            clip.Left = std::max(clip.Left, GetScrollableRect().Left);
        clip.Left += GridSpace[lpLeft];
        clip.Right -= GridSpace[lpRight];
    }
    // The intersection test drops a row that starts below the page, for which the row top was
    // measured no further than the bottom of the body.
    if (FInputSelected || GetRowCount() == 0 || !Focused() || !TCalcProvider::IsRectIntersect(focus, body) ||
        HasAppearance(aoHideFocus))
        return;
    m_canvas->setClipRect(clip.ToQRect());
    TGraphicsProvider::DrawFocusFrame(*m_canvas, focus, HasAppearance(aoAlphaBlendedSelection));
    m_canvas->setClipRect(ClientRect().ToQRect());
}

// ------------------------------------------------------------------------ slides

void TGxCustomGridControl::PaintSlides()
{
    // The order is free of overlap concerns in report style only: here the header opens the frame
    // and each slide then sets a clip of its own.
    PaintSlidesHeader();
    PaintSlideRows();
}

void TGxCustomGridControl::PaintSlidesHeader()
{
    if (!HasOption(goHeader))
        return;
    TStyleDisplay* d = CurrentDisplay();
    int x = GetBodyRect().Left - HorzScrollPosition();
    for (int i = 0; i < m_columns->GetCount() && x < ClientWidth(); ++i) {
        TGxCustomColumn* c = m_columns->GetPositionItem(i);
        if (!c->Visible())
            continue;
        d->Themed = FEnableVisualStyles && ThemesActive();
        m_canvas->setFont(c->Header().ParentFont() ? font() : c->Header().Font());
        d->OnDrawHeader = [this](int index, const TRect& r) { DoCustomDrawHeader(index, r); };
        d->DrawHeaderCell(c, TRect(x, 0, x + c->Width(), FHeaderSize));
        x += c->Width();
    }
    // Covers what is right of the last header cell, since nothing was drawn there by the loop.
    if (x < ClientWidth())
        m_canvas->fillRect(TRect(x, 0, ClientWidth(), FHeaderSize).ToQRect(), ToQColor(FColor));
    if (HasOption(goIndicator))
        d->DrawIndicatorCorner(TRect(0, 0, kIndicatorWidth, FHeaderSize), false);
}

// Paints whole slides from the first row shown down to the client's bottom. Unlike PaintRows it
// adds no empty rows; the space after the last slide is filled with the grid colour at the end.
void TGxCustomGridControl::PaintSlideRows()
{
    QPainter& p = *m_canvas;
    const TRect body = GetBodyRect();
    int y = body.Top;
    const bool focused = Focused();
    for (int r = FFirstRow; r < GetRowCount() && y < ClientHeight(); ++r) {
        if (!GetRowVisible(r))
            continue;
        y += GridSpace[lpTop];
        // Includes the bottom space, so the line under the slide falls inside its clip. With y at
        // 20, a slide size of 80 and one pixel of space, the slide runs from 20 to 101, its line
        // is at 100 and the next slide starts at 101.
        const TRect slide(0, y, ClientWidth(), y + FSlideSize + GridSpace[lpBottom]);
        if (HasAppearance(ao3DGridLines))
            p.fillRect(QRect(0, y - 1, ClientWidth(), 1), ToQColor(FColor));
        p.setClipRect(slide.ToQRect());
        TColor slideColor = FColor;
        if (GetSelected(r) && !(FSlidesOptions & soHideSelection))
            slideColor = focused ? FSlideSelectionColor : clBtnFace;
        // The frame needs soFrame and the focused row. The colouring event comes between this
        // choice and the test of stFocused below.
        TSlideState state = 0;
        if (r == FSelectedRow)
            state = (FSlidesOptions & soFrame) ? (stFocused | stSelected) : stSelected;
        TColor gridColor = FGridLinesColor;
        DoSlideColoring(r, slideColor, gridColor, state);
        p.fillRect(slide.ToQRect(), ToQColor(slideColor));
        bool stop = false;
        for (int i = 0; i < m_columns->GetCount(); ++i) {
            TGxCustomColumn* c = m_columns->GetItem(i);
            if (!c->Visible())
                continue;
            // A slide that does not fit keeps its background but gets no cells, and the loop over
            // the rows ends after it.
            if (ClipPartialRows() && y + FSlideSize + GridSpace[lpBottom] > body.Bottom) {
                stop = true;
                continue;
            }
            const TRect cell = c->SlideBounds().CellRect(y);
            PaintGuarded([&] { DrawCell(i, r, cell); });
            // The guard in DrawCell opened the clip to the whole client, so the slide's clip has
            // to be set again before the caption, which could otherwise run into a neighbouring
            // slide.
            p.setClipRect(slide.ToQRect());
            DrawSlideCaption(i, r);
        }
        if (state & stFocused) {
            const QColor frame = ToQColor(focused ? SelectionColor : FInactiveSelectionColor);
            p.setPen(frame);
            p.setBrush(Qt::NoBrush);
            const TRect f1(slide.Left + 1, slide.Top + 1, slide.Right - 1, slide.Bottom - 2);
            const TRect f2(slide.Left + 2, slide.Top + 2, slide.Right - 2, slide.Bottom - 3);
            // One is taken off width and height because QPainter::drawRect with a one-pixel pen
            // covers one pixel more than the rectangle's size. For a slide from 0 to 300 the outer
            // frame covers the pixels 1 to 298. Both frames come after the cells so that they stay
            // on top.
            p.drawRect(QRect(f1.Left, f1.Top, f1.Width() - 1, f1.Height() - 1));
            p.drawRect(QRect(f2.Left, f2.Top, f2.Width() - 1, f2.Height() - 1));
        }
        y += FSlideSize + GridSpace[lpBottom];
        if (HasOption(goGrid))
            p.fillRect(QRect(0, y - 1, ClientWidth(), 1), ToQColor(gridColor));
        p.setClipRect(ClientRect().ToQRect());
        if (stop)
            break;
    }
    if (y < ClientHeight())
        p.fillRect(TRect(0, y, ClientWidth(), ClientHeight()).ToQRect(), ToQColor(FColor));
}

void TGxCustomGridControl::DrawSlideCaption(int col, int row)
{
    // A handler of the cell drawn just before may have taken it away.
    if (!IsValidCell(col, row) || !m_canvas)
        return;
    TGxCustomColumn* c = m_columns->GetItem(col);
    if (c->SlideCaption().isEmpty())
        return;
    const TRect cell = GetCellRect(col, row);
    QPainter& p = *m_canvas;
    QFont f = c->Font();
    ApplyFontStyles(f, 0);
    // The font must be set before the metrics are asked below, as QPainter::fontMetrics reports on
    // the painter's current font.
    p.setFont(f);
    p.setPen(ToQColor(FSlideCaptionColor));
    // A caption on the left is right-aligned and ends 2 pixels before the cell. Otherwise it sits
    // above it: with the cell's top at 60 and a font height of 14, it takes 44 to 58.
    if (c->SlideCaptionLocation() == clLeft) {
        TGraphicsProvider::DrawTextRect(p, TRect(0, cell.Top, cell.Left - 2, cell.Bottom), taRightJustify,
                                        c->SlideCaption(), false);
    } else {
        const int h = p.fontMetrics().height();
        TGraphicsProvider::DrawTextRect(p, TRect(cell.Left + 2, cell.Top - 2 - h, cell.Right, cell.Top - 2),
                                        taLeftJustify, c->SlideCaption(), false);
    }
}

// ------------------------------------------------------------------ invalidation

void TGxCustomGridControl::InvalidateArea(const TRect& rect)
{
    // QWidget::update only schedules a repaint, and Qt merges the requests. Several areas can
    // therefore be refreshed in a row without painting several times.
    if (!rect.IsEmpty())
        viewport()->update(rect.ToQRect());
}

// A part that is switched off is ignored, so callers need not check the options first. An area
// without a case here does nothing.
void TGxCustomGridControl::RefreshArea(int area)
{
    switch (area) {
    case gaBody: InvalidateArea(GetBodyRect()); break;
    case gaFooter: if (HasOption(goFooter)) InvalidateArea(GetFooterRect()); break;
    case gaHeader: if (HasOption(goHeader)) InvalidateArea(GetHeaderRect()); break;
    case gaIndicator: if (HasOption(goIndicator)) InvalidateArea(GetIndicatorRect()); break;
    case gaInput: if (HasOption(goInput)) InvalidateArea(GetInputRect()); break;
    default: break;
    }
}

void TGxCustomGridControl::RefreshColumn(const TGxCustomColumn* column, int area)
{
    if (IsUpdating() || !column)
        return;
    // The area supplies top and bottom, the column left and right.
    TRect r = GetAreaRect(area);
    r.Left = column->GetDrawLeft();
    r.Right = r.Left + column->Width();
    InvalidateArea(r);
}

namespace {

// The last row that starts inside the body; rows after it are off screen.
// It walks the rows on screen only, where a row's top walks every row from
// the first one shown (100,000 of them at the bottom of a long list).
int lastRowInBody(TGxCustomGridControl& g)
{
    // A row that is only partly on screen still counts, since its top decides. With the body from
    // 20 to 100 and rows taking 19 pixels with their spaces, the tops are 20, 39, 58, 77 and 96,
    // so the fifth row is the last. When no row is visible the first row shown is returned.
    // Measuring can run handlers, so callers must not rely on earlier checks.
    const TRect body = g.GetBodyRect();
    int y = body.Top;
    int last = g.FFirstRow;
    for (int r = g.FFirstRow; r < g.GetRowCount(); ++r) {
        if (!g.GetRowVisible(r))
            continue;
        if (y >= body.Bottom)
            break;
        last = r;
        y += g.GetRowExtent(r) + g.GetGridSpace(lpTopBottom);
    }
    return last;
}

} // namespace

void TGxCustomGridControl::RefreshCell(int col, int row)
{
    // A cell off screen needs no repaint, and placing it would walk every
    // row between the first one shown and it.
    if (!IsValidCell(col, row) || row < FFirstRow || row > lastRowInBody(*this))
        return;
    // Finding the last row measures rows, and a measuring handler may take the cell.
    if (!IsValidCell(col, row))
        return;
    TRect r = GetCellRect(col, row);
    r.Right += GridSpace[lpBottom];
    r.Bottom += GridSpace[lpBottom];
    InvalidateArea(r);
}

void TGxCustomGridControl::RefreshRow(int row, bool quick)
{
    // The tests run from cheap to costly: lastRowInBody measures rows and is reached only when the
    // others have passed.
    if (IsUpdating() || !IsValidRow(row) || row < FFirstRow || row > FLastPaintedRow || row > lastRowInBody(*this))
        return;
    const TRect r = GetRowRect(row);
    if (quick) {
        // The quick form repaints just a ring one pixel wide, enough when only the frame of the
        // row changes.
        QRegion region(r.ToQRect());
        region -= QRegion(r.Inflate(-1, -1).ToQRect());
        viewport()->update(region);
    } else {
        InvalidateArea(r);
    }
}

// The rows may come in either order. With the first row shown at 10 and the last on screen at 25,
// the range 40 to 5 becomes 10 to 25; a range wholly above or below the page leaves a > b and
// repaints nothing. The slides style has no lower cap, as lastRowInBody measures report rows.
void TGxCustomGridControl::RefreshRows(int row1, int row2)
{
    if (IsUpdating())
        return;
    // Only the part of the range on screen is repainted.
    const int a = std::max(std::min(row1, row2), FFirstRow);
    const int b = FGridStyle == gsReport ? std::min(std::max(row1, row2), lastRowInBody(*this)) : std::max(row1, row2);
    if (a > b)
        return;
    const TRect body = GetBodyRect();
    if (FGridStyle == gsSlides)
        InvalidateArea(TRect(0, GetSlideTop(a), body.Right, GetSlideTop(b) + FSlideSize + GridSpace[lpTopBottom]));
    else
        InvalidateArea(TRect(0, GetRowTop(a) - GridSpace[lpTop], body.Right, GetRowRect(b).Bottom));
}

void TGxCustomGridControl::RefreshRowRange(int fromRow, int toRow)
{
    // Only the part on the page is repainted: placing a row below it would
    // walk every row between the first one shown and it.
    fromRow = std::max(fromRow, FFirstRow);
    if (fromRow > toRow || fromRow > lastRowInBody(*this))
        return;
    const TRect body = GetBodyRect();
    int y = GetRowTop(fromRow);
    int bottom = y;
    // Stops at the bottom of the body, so toRow may be far larger than the row count. Rows past
    // the end are counted like real ones, which repaints the empty rows; only existing hidden rows
    // are passed over.
    for (int r = fromRow; r <= toRow && y < body.Bottom; ++r) {
        if (r < GetRowCount() && !GetRowVisible(r))
            continue;
        y += GetRowExtent(r) + GridSpace[lpBottom];
        // Noted before the next row's top space is added, so the area ends with the line under the
        // last row. With a first top of 40, rows of 18 and one pixel of space on either side, two
        // rows give 59 and then 79.
        bottom = y;
        y += GridSpace[lpTop];
    }
    InvalidateArea(TRect(0, GetRowTop(fromRow) - GridSpace[lpTop], body.Right, bottom));
}

void TGxCustomGridControl::RefreshIndicatorCell(int row)
{
    if (!IsValidRow(row) || row < FFirstRow || row > lastRowInBody(*this))
        return;
    const TRect r = GetRowRect(row);
    InvalidateArea(TRect(0, r.Top - GridSpace[lpTop], kIndicatorWidth, r.Bottom));
}

void TGxCustomGridControl::RefreshRowLine(int row)
{
    if (row < FFirstRow || row > lastRowInBody(*this))
        return;
    const TRect r = FGridStyle == gsSlides ? GetSlideRect(row) : GetRowRect(row);
    // Covers the line under the row and nothing of its content. With no bottom space the rectangle
    // has no height, and InvalidateArea drops it.
    InvalidateArea(TRect(0, r.Bottom - 1, r.Right > 0 ? r.Right : ClientWidth(), r.Bottom - 1 + GridSpace[lpBottom]));
}

void TGxCustomGridControl::RefreshSlide(int row, bool quick)
{
    const TRect r = GetSlideRect(row);
    if (quick) {
        QRegion region(r.ToQRect());
        // The ring left by these insets matches the two nested frames of PaintSlideRows: 3 pixels
        // on the left, top and right, and 4 at the bottom. If the frames there move, these numbers
        // have to follow.
        region -= QRegion(TRect(r.Left + 3, r.Top + 3, r.Right - 3, r.Bottom - 4).ToQRect());
        viewport()->update(region);
    } else {
        InvalidateArea(r);
    }
}

void TGxCustomGridControl::RefreshSelection()
{
    // No return here: the input part is refreshed in addition to the rows, since moving the
    // selection between them changes both.
    if (FInputSelected)
        RefreshArea(gaInput);
    if (GetRowCount() == 0 || m_columns->GetCount() == 0)
        return;
    if (FGridStyle == gsSlides) {
        RefreshSelectedSlides();
        return;
    }
    if (!HasOption(goSelectFullRow)) {
        RefreshCell(FSelectedColumn, FSelectedRow);
        return;
    }
    // The focused row is included even when it is not selected, because its focus frame and
    // indicator mark depend on it. The bound also respects the row count, as the last paint may
    // have gone on into empty rows.
    for (int r = FFirstRow; r < std::min(FLastPaintedRow + 1, GetRowCount()); ++r)
        if (GetSelected(r) || r == FSelectedRow)
            RefreshRow(r, false);
}

void TGxCustomGridControl::RefreshSelectedSlides()
{
    for (int r = FFirstRow; r < std::min(FLastPaintedRow + 1, GetRowCount()); ++r)
        if (GetSelected(r) || r == FSelectedRow)
            RefreshSlide(r, false);
}

// ---------------------------------------------------------------------- measuring

bool TGxCustomGridControl::PrepareMeasure(TGxCustomColumn* column, int col, int row, const TRect& rect)
{
    // The caller's own placing of the cell (its rectangle, a row's height)
    // measures rows, and that handler may already have taken the cell away.
    if (!IsValidCell(col, row) || m_columns->GetItem(col) != column)
        return false;
    // Not checked for null: GetCellContentHeight and BestFitColumn both make sure that the column
    // has a display before they call.
    TColumnDisplay* d = column->Display();
    // Measured on the measuring canvas, also in the middle of a paint.
    // A handler that destroyed the grid took the canvas with it.
    struct CanvasSwap {
        // A reference to the grid's field and the pointer it held on entry. The destructor puts
        // that pointer back on each return and on an exception, so a measure in the middle of a
        // paint does not leave the paint on the wrong canvas.
        QPainter*& canvas;
        QPainter* const saved;
        TGxEventWatch watch;
        ~CanvasSwap()
        {
            if (!watch.Gone())
                canvas = saved;
        }
    } swap{m_canvas, m_canvas, TGxEventWatch(EventWatchHead())};
    m_canvas = &MeasureCanvas();
    // Each handler below may remove or move the cell; the next step then
    // has no cell to read.
    THeldCell held(this, col, row);
    // With m_canvas already swapped, the display receives the measuring canvas. It keeps it after
    // the return, because the caller measures next; DrawCell hands it the paint's canvas again
    // before drawing.
    PrepareDisplay(column, col, row, rect);
    m_canvas->setFont(column->Font());
    // The painter gets the typed value and the cell formatting (font style,
    // bold selection) exactly as a paint of the cell does.
    const TCellState state = GetCellState(col, row);
    if (!held.StaysPut())
        return false;
    PrepareCellDisplay(col, row, state);
    if (!held.StaysPut())
        return false;
    // It measures what the cell shows, not the raw value: prefixes, suffixes,
    // masks and number formats, and what OnApplyCell makes of it.
    QString value = GetDrawText(col, row);
    if (!held.StaysPut())
        return false;
    DoApplyCell(col, row, value);
    if (!held.StaysPut())
        return false;
    // Set last, so that it replaces whatever text PrepareCellDisplay gave the display. On true the
    // display is ready to be asked for its size; on false the cell is gone or moved and nothing
    // about it may be read.
    d->AsString = value;
    return true;
}

int TGxCustomGridControl::GetCellContentHeight(int col, int row)
{
    TGxCustomColumn* column = m_columns->GetItem(col);
    TColumnDisplay* d = column->Display();
    if (!d)
        return FRowSize;
    // A cell that vanished while being measured counts as one of normal height, so BestFitRow can
    // go on without a special case.
    if (!PrepareMeasure(column, col, row,
                        TRect(0, 0, column->Width() + GridSpace[lpLeft] - GridSpace[lpRight], FRowSize)))
        return FRowSize;
    // Read only after a successful measure; before that, a handler could still have removed the
    // row.
    d->Level = GetRowLevel(row);
    return d->GetContentSize().height();
}

// Mode 1 measures the cells only, mode 2 the header only, and other values both. The widest result
// wins, with 8 as the least content width.
void TGxCustomGridControl::BestFitColumn(int col, int mode, bool visibleOnly)
{
    TGxCustomColumn* column = m_columns->GetItem(col);
    // The handlers a measure calls may remove the column (the fit then ends
    // with no width to set) or rows (the fit goes on with those left).
    int w = 8;
    QPainter& p = MeasureCanvas();
    if (mode != 1) {
        p.setFont(font());
        TStyleDisplay* d = CurrentDisplay();
        // The canvas the display had is put back afterwards: it is the paint's painter if one is
        // running, and null otherwise.
        QPainter* dc = d->Canvas;
        d->Canvas = &p;
        w = std::max(w, d->GetHeaderContentWidth(column));
        d->Canvas = dc;
    }
    if (mode != 2 && column->Display()) {
        TColumnDisplay* d = column->Display();
        for (int r = 0; r < GetRowCount(); ++r) {
            // Looked up again for each row, because a handler of the row before may have moved the
            // column to another index or removed it.
            col = m_columns->IndexOf(column);
            if (col < 0)
                return;
            if (visibleOnly && !GetRowVisible(r))
                continue;
            if (!PrepareMeasure(column, col, r, TRect(0, 0, column->Width(), GetRowHeight(r))))
                continue;
            int c = d->GetContentWidth();
            // The event gets the measured width before it is compared, which lets a handler take
            // part in the fit.
            DoGetContentWidth(col, r, c);
            w = std::max(w, c);
        }
    }
    if (m_columns->IndexOf(column) >= 0)
        column->SetWidth(2 * column->Padding() + w + 5);
}

void TGxCustomGridControl::BestFitRow(int row)
{
    // A measuring handler may remove the row (nothing is left to fit) or
    // rows above it (the fit follows the row).
    THeldCell held(this, -1, row);
    // The normal row size is the lower limit, so a fit never makes the row smaller than that.
    int h = FRowSize;
    for (int i = 0; i < m_columns->GetCount(); ++i) {
        // Refresh brings held.Row up to date, and only that number is used from here on; the row
        // parameter may by now name a different row.
        if (!held.Refresh() || !IsValidRow(held.Row))
            return;
        if (m_columns->GetItem(i)->Visible())
            h = std::max(h, GetCellContentHeight(i, held.Row));
    }
    // Asked once more because the measure of the last column can have removed the row after the
    // check in the loop.
    if (held.Refresh() && IsValidRow(held.Row))
        SetRowHeight(held.Row, h);
}
