// The grid base: settings, columns and their reports, style painters,
// geometry of the bands, rows and cells, update bracketing and the grid text.
#include "grid/GxCustomGridControl.h"

#include "grid/GxEdit.h"
#include "grid/GxStyleDisplays.h"
#include "grid/GxThemesSupport.h"

#include <QTimer>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <limits>

// Each header style gets its own painter, stored in m_displays at the style's number, so a new
// style needs an entry here as well as its number. UpdateBorder() and UpdateGridSpace() run here
// so that the frame and line spacing match the default settings before anything is painted or
// measured.
TGxCustomGridControl::TGxCustomGridControl(QWidget* parent)
    : TGxScrollControl(parent)
    , m_columns(std::make_unique<TGxColumns>(this))
{
    // The three callbacks capture this and call into the grid while columns change.
    // DetachColumns() clears them before the collection is destroyed, so a column going away then
    // cannot report to a half-destroyed grid.
    m_columns->OnColumnChange = [this](TGxCustomColumn* c, TColumnChange kind, int value) {
        ColumnChange(c, kind, value);
    };
    m_columns->OnStructureChange = [this](TColumnsChangeKind kind, int index, int index2) {
        ColumnsChange(kind, index, index2);
    };
    m_columns->OnColumnsChange = [this](TColumnsChangeKind kind, int) { ColumnsChanged(kind); };
    m_displays[hsAuto] = std::make_unique<TDefaultStyleDisplay>(this);
    m_displays[hsFlatBorders] = std::make_unique<TFlatStyleDisplay>(this);
    m_displays[hsSchemeGradient] = std::make_unique<TSchemeGradientStyleDisplay>(this);
    m_displays[hsSchemeLight] = std::make_unique<TSchemeLightStyleDisplay>(this);
    m_displays[hsOldStyle] = std::make_unique<TOldStyleDisplay>(this);
    m_displays[hsShadedBottom] = std::make_unique<TShadedBottomStyleDisplay>(this);
    m_displays[hsWhiteBand] = std::make_unique<TWhiteBandStyleDisplay>(this);
    setFocusPolicy(Qt::StrongFocus);
    UpdateBorder();
    // With tracking on, Qt sends move events while no button is held, so mouseMoveEvent() also
    // runs for plain hovering.
    viewport()->setMouseTracking(true);
    resize(250, 150);
    UpdateGridSpace();
    // focusChanged comes for focus moves anywhere in the application, so FocusMoved() has to work
    // out whether this grid is concerned. The connection is kept so that BeginDestruction() can
    // cut it.
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this] { EnterControlFromQt(this, [&] { FocusMoved(); }); });
}

// Does its work once however often it is called. It must run while the columns and their editors
// still exist, since it walks through them.
void TGxCustomGridControl::BeginDestruction()
{
    if (m_destructionBegun)
        return;
    m_destructionBegun = true;
    // Qt goes on with the widget it painted, resized, moved, showed or hid
    // after the event returns, and no step of Qt's survives the widget going
    // meanwhile: a named stop instead of a crash somewhere inside Qt.
    if (FQtDeliveries > 0)
        qFatal("A grid was destroyed by one of its own handlers while it was being painted, resized, moved, "
               "shown or hidden; a handler there must use deleteLater() to remove the grid.");
    // From here on ColumnChange(), ColumnsChange(), ColumnsChanged(), FocusMoved() and
    // PostRelease() return at once, so taking the grid apart fires no handlers through them.
    m_destroying = true;
    // The widget's own destruction moves the focus: no enter or exit then.
    disconnect(m_focusWatch);
    // A handler an editor's event reached (its key, its text change)
    // destroyed the grid: Qt goes on with that editor once the handler
    // returns, so a column's own editor goes with the event loop, not with
    // its column. That holds for an editor whose edit the handler ended
    // first as much as for the attached one. A program's own editor goes
    // back where it was, as always.
    if (m_columns)
        m_columns->ForEachHeld([this](TGxCustomColumn* column) {
            TGxCustomEdit* editor = column->OwnEditor();
            if (!editor || !editor->IsInQtDelivery())
                return;
            (void)column->TakeOwnEditor().release();
            // Cleared before hide(), which can move the focus: code reached from there, such as
            // Focused(), then no longer finds this editor as the attached one.
            if (FEditor == editor)
                FEditor = nullptr;
            editor->hide();
            // Without a parent the editor is no longer deleted with the viewport's children. The
            // column has released it too, so deleteLater() is what finally frees it.
            editor->setParent(nullptr);
            editor->deleteLater();
        });
}

TGxCustomGridControl::~TGxCustomGridControl()
{
    // The order matters: editors still in use are taken out of their columns first, then the
    // callbacks are cut, and then the columns are freed. FEditor is nulled after that, because it
    // may have pointed to an editor a column owned.
    BeginDestruction();
    DetachColumns();
    m_columns.reset();
    FEditor = nullptr;
    // The program's own editors the grid showed go back where they were
    // (or to no parent), rather than down with the grid's children.
    for (auto& [editor, parent] : m_lentEditors) {
        // An editor that is already gone, or that has since been moved to another parent, is left
        // as it is.
        if (!editor || editor->parentWidget() != viewport())
            continue;
        editor->hide();
        // The old parent is refused when it is the grid itself or a widget inside it, because the
        // editor would then be deleted with the grid after all. Such an editor ends up without a
        // parent.
        editor->setParent(parent && parent != this && !isAncestorOf(parent) ? parent.data() : nullptr);
    }
}

void TGxCustomGridControl::DetachColumns()
{
    if (!m_columns)
        return;
    m_columns->OnColumnChange = nullptr;
    m_columns->OnStructureChange = nullptr;
    m_columns->OnColumnsChange = nullptr;
}

// ------------------------------------------------------------------- settings

void TGxCustomGridControl::SetAppearanceOptions(TAppearanceOptions value)
{
    FAppearanceOptions = value;
    UpdateGridSpace();
    viewport()->update();
    update();
}

void TGxCustomGridControl::SetBorderStyle(TBorderStyle value)
{
    FBorderStyle = value;
    UpdateBorder();
}

void TGxCustomGridControl::SetCaption(const QString& value)
{
    FCaption = value;
    TRect r = GetBodyRect();
    // The body rectangle ends at the last column, while the caption is laid out across the whole
    // client width, so the area to repaint is widened to match.
    r.Right = ClientWidth();
    InvalidateArea(r);
}

void TGxCustomGridControl::SetColor(TColor value)
{
    FColor = value;
    viewport()->update();
}

void TGxCustomGridControl::SetFontColor(TColor value)
{
    FFontColor = value;
    m_columns->GridFontChanged(font(), FFontColor);
    viewport()->update();
}

void TGxCustomGridControl::SetEnableVisualStyles(bool value)
{
    FEnableVisualStyles = value;
    UpdateBorder();
    viewport()->update();
}

void TGxCustomGridControl::SetFixedCols(int value)
{
    FFixedCols = value;
    m_columns->SetFixedCount(value);
    viewport()->update();
}

void TGxCustomGridControl::SetFooterSize(int value)
{
    FFooterSize = value;
    viewport()->update();
}

void TGxCustomGridControl::SetGridLinesColor(TColor value)
{
    FGridLinesColor = value;
    viewport()->update();
}

void TGxCustomGridControl::SetGridLinesStyle(TGridLinesStyle value)
{
    FGridLinesStyle = value;
    UpdateGridSpace();
    viewport()->update();
}

void TGxCustomGridControl::SetGridStyle(TGridStyle value)
{
    // An unchanged style must not go on, since switching to gsSlides ends an open edit and
    // notifies GridStyleChanged().
    if (value == FGridStyle)
        return;
    FGridStyle = value;
    GridStyleChanged(value);
    // Shared by the normal path and the failing one below, so the editor and both scroll bars
    // match the new style whether or not ending the edit threw.
    auto relayout = [this] {
        viewport()->update();
        PlaceEditor();
        UpdateHorzScrollBar();
        UpdateVertScrollBar();
    };
    if (value == gsSlides) {
        // EndEdit() can run handlers that throw. EControlGone goes straight on without relayout(),
        // which would use the grid's members; any other error leaves a grid that still has to be
        // laid out.
        try {
            EndEdit();
        } catch (const EControlGone&) {
            throw;
        } catch (...) {
            // The style has changed already: an edit a failing handler kept
            // open follows its cell into the slide before the error goes on,
            // rather than an editor left where the report row was.
            relayout();
            throw;
        }
        FInputSelected = false;
    }
    relayout();
}

void TGxCustomGridControl::SetHeaderSize(int value)
{
    FHeaderSize = value;
    viewport()->update();
    PlaceEditor();
}

void TGxCustomGridControl::SetHeaderStyle(THeaderStyle value)
{
    // The style picks the painter, so numbers outside 0 to kHeaderStyleCount - 1 are ignored and
    // the present style stays.
    if (value == FHeaderStyle || value < 0 || value >= kHeaderStyleCount)
        return;
    FHeaderStyle = value;
    // The painter that has just become current takes over the canvas the grid holds at this
    // moment, so a style changed in the middle of a paint goes on drawing to the same place.
    // Outside a paint this may be null.
    CurrentDisplay()->Canvas = m_canvas;
    UpdateBorder();
    viewport()->update();
}

void TGxCustomGridControl::SetHideScrollBar(bool value)
{
    FHideScrollBar = value;
    VertScrollBar()->SetAutoHide(value);
}

void TGxCustomGridControl::SetHighlightedTextColor(TColor value)
{
    FHighlightedTextColor = value;
    RefreshSelection();
}

void TGxCustomGridControl::SetInactiveSelectionColor(TColor value)
{
    FInactiveSelectionColor = value;
    viewport()->update();
}

void TGxCustomGridControl::SetIndicatorDrawingOptions(TDrawingOptions value)
{
    FIndicatorDrawingOptions = value;
    RefreshArea(gaIndicator);
}

void TGxCustomGridControl::SetInputSize(int value)
{
    FInputSize = value;
    viewport()->update();
}

void TGxCustomGridControl::SetOptions(TGridOptions value)
{
    // The exclusive or leaves the goIndicator bit set only when the old and new options differ in
    // it. Switching the indicator strip on or off shifts the columns, so their positions are
    // recomputed before PlaceEditor() reads them further down.
    const bool indicatorChanged = (value ^ FOptions) & goIndicator;
    FOptions = value;
    if (indicatorChanged)
        m_columns->UpdatePositions(false);
    UpdateGridSpace();
    viewport()->update();
    PlaceEditor();
    UpdateHorzScrollBar();
}

void TGxCustomGridControl::SetRowSize(int value)
{
    // Zero and negative sizes are ignored, and larger ones are cut to kMaxRowHeight. The row size
    // also serves as the height of rows past the last one in GetRowTopWithin(), GetRowRect() and
    // GetCellRect().
    if (value <= 0)
        return;
    FRowSize = std::min(value, kMaxRowHeight);
    RefreshArea(gaBody);
    RefreshArea(gaInput);
    RefreshArea(gaIndicator);
    PlaceEditor();
}

void TGxCustomGridControl::SetSlidesOptions(TGridSlideOptions value)
{
    FSlidesOptions = value;
    viewport()->update();
}

void TGxCustomGridControl::SetSlideSelectionColor(TColor value)
{
    FSlideSelectionColor = value;
    viewport()->update();
}

void TGxCustomGridControl::SetSlideSize(int value)
{
    FSlideSize = value;
    UpdateVertScrollBar();
    viewport()->update();
}

void TGxCustomGridControl::SetSortedStyle(TSortedStyle value)
{
    FSortedStyle = value;
    viewport()->update();
}

// Recomputes the pixels that grid lines take on each side of a cell; it must run after a change to
// the options, appearance or line style. With lines both ways and ao3DGridLines all four sides are
// 1 and lpTopBottom is 2. With lsHorizontalOnly and no 3D lines, only the bottom is 1 and
// lpTopBottom is 1.
void TGxCustomGridControl::UpdateGridSpace()
{
    GridSpace.fill(0);
    if (HasOption(goGrid)) {
        if (FGridLinesStyle != lsHorizontalOnly && FGridLinesStyle != lsActiveHorzOnly) {
            GridSpace[lpRight] = 1;
            if (HasAppearance(ao3DGridLines))
                GridSpace[lpLeft] = 1;
        }
        if (FGridLinesStyle != lsVerticalOnly) {
            GridSpace[lpBottom] = 1;
            if (HasAppearance(ao3DGridLines))
                GridSpace[lpTop] = 1;
        }
    }
    GridSpace[lpTopBottom] = GridSpace[lpTop] + GridSpace[lpBottom];
}

// --------------------------------------------------------------- base virtuals

void TGxCustomGridControl::AfterRowsScrolled(int) {}

void TGxCustomGridControl::ApplyEditValue(const QString& value)
{
    SetCells(FEditCol, FEditRow, value);
}

bool TGxCustomGridControl::CanEdit()
{
    return true;
}

bool TGxCustomGridControl::CanSelectCell(int, int)
{
    return true;
}

// Loads the cell's font and text colour into the canvas and does nothing without one. A disabled
// grid uses the grey text colour and does not ask GetDrawTextColor() at all.
bool TGxCustomGridControl::PrepareCellDisplay(int col, int row, TCellState state)
{
    if (!m_canvas)
        return false;
    TGxCustomColumn* column = m_columns->GetItem(col);
    QFont f = column->Font();
    if (state & csBoldTextSelection)
        f.setBold(true);
    m_canvas->setFont(f);
    m_canvas->setPen(ToQColor(isEnabled() ? GetDrawTextColor(col, row) : clGrayText));
    return false;
}

TColor TGxCustomGridControl::GetCellColor(int col, int)
{
    return m_columns->GetItem(col)->Color();
}

QString TGxCustomGridControl::GetCellHint(int col, int row)
{
    QString value;
    DoCellHint(col, row, value);
    return value;
}

int TGxCustomGridControl::GetRowHeight(int)
{
    return FRowSize;
}

int TGxCustomGridControl::GetRowImageIndex(int)
{
    return -1;
}

int TGxCustomGridControl::GetRowLevel(int)
{
    return 0;
}

bool TGxCustomGridControl::GetRowVisible(int)
{
    return true;
}

// Asks GetSelected() about each row on every call, so the cost grows with the row count; avoid
// calling it inside a loop over rows.
int TGxCustomGridControl::GetSelectedCount()
{
    int n = 0;
    for (int i = 0; i < GetRowCount(); ++i)
        n += GetSelected(i) ? 1 : 0;
    return n;
}

int TGxCustomGridControl::GetSelectedRow()
{
    return FSelectedRow;
}

int TGxCustomGridControl::GetScrollRowCount()
{
    // Without columns no row can be seen, so the scroll range is empty even when rows exist.
    return GetRowCount() > 0 && m_columns->GetCount() > 0 ? GetShownRowCount() : 0;
}

bool TGxCustomGridControl::ClipPartialRows()
{
    return false;
}

void TGxCustomGridControl::ApplyCellFormating(int, int, const QString&, TCellState) {}

void TGxCustomGridControl::DoCustomDrawFooter(int index, const TRect& rect)
{
    if (OnCustomDrawFooter)
        OnCustomDrawFooter(this, index, rect);
}

void TGxCustomGridControl::DblClick()
{
    DoDblClick();
}

void TGxCustomGridControl::DoCustomDrawHeader(int index, const TRect& rect)
{
    if (OnCustomDrawHeader)
        OnCustomDrawHeader(this, index, rect);
}

bool TGxCustomGridControl::IsCellHidden(int col, int row)
{
    // A cell counts as shown unless DoCellShowing() clears the flag.
    bool showing = true;
    DoCellShowing(col, row, showing);
    return !showing;
}

void TGxCustomGridControl::PrepareTreeDisplay(int, int, TColumnDisplay*) {}

void TGxCustomGridControl::SetRowHeight(int index, int value)
{
    DoChangeRowHeight(index, value);
}

// Updates just the first and last visible row numbers; the row's own state is not stored here.
// When hiding, GetRowVisible(index) must already answer false before this is called, because both
// searches start at the given row itself. If rows 2 and 3 are hidden and the first visible row was
// 2, it becomes 4.
void TGxCustomGridControl::SetRowVisible(int index, bool value)
{
    if (value) {
        if (index < FFirstVisibleRow)
            FFirstVisibleRow = index;
        if (index > FLastVisibleRow)
            FLastVisibleRow = index;
        return;
    }
    if (index == FFirstVisibleRow)
        FFirstVisibleRow = NextVisibleRow(FFirstVisibleRow);
    // No comparison with index is needed: if the last visible row is still visible, the search
    // returns that same row.
    FLastVisibleRow = PreviousVisibleRow(FLastVisibleRow);
}

void TGxCustomGridControl::ClearRows()
{
    // The scroll origin and selection are reset before the edit ends, so code run by
    // EndEditAnyway() sees no selected row.
    FFirstRow = 0;
    FSelectedColumn = 0;
    FSelectedRow = -1;
    EndEditAnyway();
}

void TGxCustomGridControl::DeleteRow(int)
{
    EndEditAnyway();
}

// The concrete grid ends an open edit itself before these steps (EndEdit,
// which a refusing OnEndEditing keeps open), holding the rows across its
// handlers; an edit still open here stays, and follows its row.
void TGxCustomGridControl::InsertRows(int pos, int)
{
    if (pos < FFirstVisibleRow)
        FFirstVisibleRow = pos;
    // A view standing at the very top stays there, so a row inserted above the old first one comes
    // into sight. A scrolled view keeps its first row number.
    if (VertScrollBar()->GetPosition() == 0)
        FFirstRow = FFirstVisibleRow;
}

void TGxCustomGridControl::MoveRow(int, int)
{
    viewport()->update();
}

void TGxCustomGridControl::RefreshAll(TGxCustomColumn*)
{
    viewport()->update();
}

// ----------------------------------------------------------- column reports

void TGxCustomGridControl::ColumnChange(TGxCustomColumn* column, TColumnChange kind, int param)
{
    if (m_destroying || !column)
        return;
    const int index = column->GetIndex();
    // Editing in a cell and editing in the input line keep separate column numbers, so each state
    // is checked against its own.
    const bool edited = ((GridState & gsEditing) && index == FEditCol) ||
                        ((GridState & gsInputEditing) && index == FInputColumn);
    if (kind == ccVisible && edited && !column->Visible()) {
        // The column being edited is hidden: the edit ends with what was
        // typed, rather than an editor left over the column beside it.
        EndEditKeepingText();
    }
    // These four changes can move or resize the cell under an open editor. It is moved before the
    // switch, so it is already in place when the move, sort and resize notifications below run.
    if ((GridState & (gsEditing | gsInputEditing)) &&
        (kind == ccPosition || kind == ccSorted || kind == ccVisible || kind == ccWidth))
        PlaceEditor();
    switch (kind) {
    case ccInputValue:
        InvalidateArea(GetInputCellRect(index));
        break;
    case ccPosition:
        DoColumnMove(index, param, column->Position());
        viewport()->update();
        break;
    case 3:
        ResetColumnCells(index);
        break;
    case ccSlide:
        RefreshAll(column);
        DoSlideChange(index);
        break;
    case ccSorted:
        RefreshColumn(column, gaHeader);
        SortColumn(column, column->SortKind() == skAscending);
        break;
    case ccSortOrder:
        // A new sort order on a column that is not sorted changes nothing on screen and starts no
        // sort.
        if (column->Sorted()) {
            RefreshColumn(column, gaHeader);
            SortColumn(column, column->SortKind() == skAscending);
        }
        break;
    case ccAppearance:
        RefreshColumn(column, gaClient);
        break;
    case ccVisible:
        UpdateHorzScrollBar();
        viewport()->update();
        break;
    case ccUnsorted:
        RefreshColumn(column, gaHeader);
        if (HasAppearance(aoIndicateSortedColumn))
            RefreshColumn(column, gaBody);
        // Another column may already have become the sorted one, so the pointer is cleared only if
        // it still names this column.
        if (FSortedColumn == column)
            FSortedColumn = nullptr;
        break;
    case ccWidth:
        // Between update brackets the immediate scrolling of the picture is left out, as
        // EndUpdate() can repaint everything at once. The resize notification and the scroll bar
        // update still take place.
        if (!IsUpdating())
            ScrollColumnResize(column, param, FGridStyle == gsSlides);
        DoColumnResize(index);
        UpdateHorzScrollBar();
        break;
    default:
        break;
    }
}

void TGxCustomGridControl::ColumnsChanged(TColumnsChangeKind kind)
{
    if (m_destroying)
        return;
    // After a clear there is no column left for an editor to be placed in.
    if (kind != ckClear)
        PlaceEditor();
    viewport()->update();
}

void TGxCustomGridControl::ColumnsChange(TColumnsChangeKind kind, int index, int)
{
    if (m_destroying)
        return;
    // With five columns and column 3 focused, deleting column 1 moves the focus number to 2, while
    // deleting column 3 keeps 3, now the former column 4. If column 4 is focused and deleted, four
    // columns remain and the number becomes 3. Deleting the sole column gives 0.
    if (kind == ckDelete || kind == ckClear) {
        // The collection reports a removal after the column left its list
        // (and a clear before): a column it no longer holds is gone.
        auto gone = [&](const TGxCustomColumn* c) { return c && (kind == ckClear || m_columns->IndexOf(c) < 0); };
        if (gone(FSortedColumn))
            FSortedColumn = nullptr;
        if (gone(FHotColumn))
            FHotColumn = nullptr;
        if (gone(FPressedColumn))
            FPressedColumn = nullptr;
        // The focused column is an index: it follows its column past a
        // deleted one before it, and when it goes itself the column taking
        // its place (or the new last one) is focused. Left as it was, it
        // names another column or none, and every key that moves the
        // selection does nothing.
        if (kind == ckClear)
            FSelectedColumn = 0;
        else if (index >= 0 && index < FSelectedColumn)
            --FSelectedColumn;
        else if (index == FSelectedColumn)
            FSelectedColumn = std::max(0, std::min(FSelectedColumn, m_columns->GetCount() - 1));
        // FEditCol is an index too, and a removal can make it name a neighbour, so the edit is
        // closed rather than left to write into another column.
        EndEditAnyway();
    }
    UpdateHorzScrollBar();
    // An index of -1 means there is no single column to report, so no data change is sent.
    if (index != -1) {
        const TDataChange change = kind == ckDelete ? dcDeleteColumn : kind == ckInsert ? dcInsertColumn : dcAddColumn;
        DoDataChange(change, index);
    }
}

// ----------------------------------------------------------- plain operations

void TGxCustomGridControl::EndUpdate(bool refresh)
{
    // Brackets nest, and only the outermost end refreshes: after two starts the first end takes
    // the count from 2 to 1 and does nothing, the second reaches 0 and repaints. The count does
    // not go below 0, so an unmatched end merely refreshes again.
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (FUpdateCount == 0 && refresh) {
        viewport()->update();
        UpdateVertScrollBar();
        UpdateHorzScrollBar();
    }
}

int TGxCustomGridControl::GetAvailableWidth() const
{
    // The indicator strip is deducted in report style alone; slides get the full client width.
    return FGridStyle == gsReport && HasOption(goIndicator) ? ClientWidth() - kIndicatorWidth : ClientWidth();
}

bool TGxCustomGridControl::IsValidCell(int col, int row) const
{
    return col >= 0 && col < m_columns->GetCount() && row >= 0 && row < GetRowCount();
}

bool TGxCustomGridControl::IsValidRow(int row) const
{
    return row >= 0 && row < GetRowCount();
}

// Includes from itself in the search. If no visible row follows, from comes back unchanged, so the
// result is not proof of a visible row: with rows 3 and 4 the last ones and both hidden,
// NextVisibleRow(3) returns 3.
int TGxCustomGridControl::NextVisibleRow(int from)
{
    for (int i = std::max(from, 0); i < GetRowCount(); ++i)
        if (GetRowVisible(i))
            return i;
    return from;
}

// The mirror of NextVisibleRow(). The search starts at the last row at most, but a failed search
// returns from as it was passed: with five hidden rows, PreviousVisibleRow(9) returns 9.
int TGxCustomGridControl::PreviousVisibleRow(int from)
{
    for (int i = std::min(from, GetRowCount() - 1); i >= 0; --i)
        if (GetRowVisible(i))
            return i;
    return from;
}

// Counts from the smaller number up to but not including the larger, in whichever order they come:
// (2, 5) and (5, 2) both look at rows 2, 3 and 4. Numbers outside the row range add nothing.
int TGxCustomGridControl::CountVisibleRows(int a, int b)
{
    int n = 0;
    for (int i = std::max(0, std::min(a, b)); i < std::max(a, b) && i < GetRowCount(); ++i)
        n += GetRowVisible(i) ? 1 : 0;
    return n;
}

bool TGxCustomGridControl::DoCalculateRow(int index)
{
    bool accept = true;
    if (OnCalculateRow)
        OnCalculateRow(this, index, accept);
    return accept;
}

bool TGxCustomGridControl::DoRowMove(int fromPos, int toPos)
{
    bool accept = true;
    if (OnRowMove)
        OnRowMove(this, fromPos, toPos, accept);
    return accept;
}

// Compares names exactly, including case, and returns the first match in index order, so a later
// column with the same name cannot be reached this way.
TGxCustomColumn* TGxCustomGridControl::ColumnByName(const QString& name) const
{
    for (int i = 0; i < m_columns->GetCount(); ++i)
        if (m_columns->GetItem(i)->Name == name)
            return m_columns->GetItem(i);
    return nullptr;
}

QString TGxCustomGridControl::GetCellsByName(const QString& name, int row)
{
    // An unknown name reads as an empty string here, and SetCellsByName() ignores it.
    TGxCustomColumn* c = ColumnByName(name);
    return c ? GetCells(c->GetIndex(), row) : QString();
}

void TGxCustomGridControl::SetCellsByName(const QString& name, int row, const QString& value)
{
    if (TGxCustomColumn* c = ColumnByName(name))
        SetCells(c->GetIndex(), row, value);
}

QString TGxCustomGridControl::GetGridText(QChar separator)
{
    const int cols = m_columns->GetCount();
    const int rows = GetRowCount();
    // The text opens with the separator, so its first character tells which one was used. For rows
    // a, b and c, d with a semicolon the result is ;a;b; then a line break, then c;d. Only the
    // very last cell has no separator after it, and a grid without cells gives the separator
    // alone.
    QString text(separator);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            QString cell = GetCells(c, r);
            // A line break inside a cell gets a percent sign in front, while the break at the end
            // of a row follows a separator.
            cell.replace(QLatin1String("\r\n"), QLatin1String("%\r\n"));
            text += cell;
            const bool last = r == rows - 1 && c == cols - 1;
            if (!last)
                text += separator;
            if (c == cols - 1 && r < rows - 1)
                text += QLatin1String("\r\n");
        }
    }
    return text;
}

bool TGxCustomGridControl::Focused() const
{
    if (hasFocus() || viewport()->hasFocus())
        return true;
    // The in-place editor has the focus instead of the grid while it is used, and the grid still
    // counts as focused then.
    return FEditor && FEditor->hasFocus();
}

// --------------------------------------------------------------------- geometry

int TGxCustomGridControl::ClientWidth() const
{
    return viewport()->width();
}

int TGxCustomGridControl::ClientHeight() const
{
    return viewport()->height();
}

int TGxCustomGridControl::VisibleColumnsWidth() const
{
    return m_columns->GetTotalWidth();
}

TRect TGxCustomGridControl::GetHeaderRect() const
{
    const int l = HasOption(goIndicator) ? kIndicatorWidth : 0;
    // The left edge stays put while the right edge moves in with scrolling: without an indicator,
    // columns 500 wide in all and scrolled by 120 end at 380.
    return TRect(l, 0, l + VisibleColumnsWidth() - HorzScrollPosition(), FHeaderSize);
}

TRect TGxCustomGridControl::GetInputRect() const
{
    const int l = HasOption(goIndicator) ? kIndicatorWidth : 0;
    const int top = HasOption(goHeader) ? FHeaderSize : 0;
    // With an input size of 20 and a bottom line of 1 the band is 27 high. GetBodyRect() starts at
    // its bottom edge, so a change here moves the rows as well.
    return TRect(l, top, l + VisibleColumnsWidth() - HorzScrollPosition(),
                 top + FInputSize + 6 + GridSpace[lpBottom]);
}

TRect TGxCustomGridControl::GetBodyRect() const
{
    const int l = HasOption(goIndicator) ? kIndicatorWidth : 0;
    // Slides leave no room for the input line or the footer and use the full client width, however
    // wide the columns are.
    if (FGridStyle == gsSlides)
        return TRect(l, HasOption(goHeader) ? FHeaderSize : 0, ClientWidth(), ClientHeight());
    int top = 0;
    if (HasOption(goInput))
        top = GetInputRect().Bottom;
    else if (HasOption(goHeader))
        top = FHeaderSize;
    // Must stay the same sum as the top edge in GetFooterRect(), or the bands overlap or leave a
    // gap. With a client height of 300, a footer size of 17 and a bottom line of 1, both give 278.
    const int bottom =
        HasOption(goFooter) ? ClientHeight() - FFooterSize - 4 - GridSpace[lpBottom] : ClientHeight();
    return TRect(l, top, std::min(l + VisibleColumnsWidth() - HorzScrollPosition(), ClientWidth()), bottom);
}

TRect TGxCustomGridControl::GetFooterRect() const
{
    // Slides have no footer, so the rectangle is empty. In report style it is computed whether or
    // not goFooter is set; the caller has to check the option.
    if (FGridStyle == gsSlides)
        return TRect();
    const int l = HasOption(goIndicator) ? kIndicatorWidth : 0;
    return TRect(l, ClientHeight() - FFooterSize - 4 - GridSpace[lpBottom],
                 l + VisibleColumnsWidth() - HorzScrollPosition(), ClientHeight());
}

TRect TGxCustomGridControl::GetIndicatorRect() const
{
    return TRect(0, 0, kIndicatorWidth, ClientHeight());
}

TRect TGxCustomGridControl::GetScrollableRect() const
{
    const int l = HasOption(goIndicator) ? kIndicatorWidth : 0;
    // The strip and the fixed columns stand still when the grid scrolls sideways, so the moving
    // part starts to the right of both.
    return TRect(m_columns->FixedWidth + l, 0, ClientWidth(), ClientHeight());
}

TRect TGxCustomGridControl::GetCaptionRect()
{
    const TRect body = GetBodyRect();
    const int h = HorzScrollPosition();
    const int top = body.Top + 4;
    // Both edges shift by the scroll position, so the caption slides along with the columns.
    return TRect(body.Left - h, top, ClientWidth() - h, top + QFontMetrics(font()).height());
}

TRect TGxCustomGridControl::GetAreaRect(int area) const
{
    switch (area) {
    case gaBody: return GetBodyRect();
    case gaFooter: return GetFooterRect();
    case gaHeader: return GetHeaderRect();
    case gaIndicator: return GetIndicatorRect();
    case gaInput: return GetInputRect();
    default: return TRect(0, 0, ClientWidth(), ClientHeight());
    }
}

TRect TGxCustomGridControl::BandRect(int part) const
{
    // Parts 0, 1 and 4 name the footer, header and input line directly; any other number is passed
    // on as an area number.
    switch (part) {
    case 0: return GetFooterRect();
    case 1: return GetHeaderRect();
    case 4: return GetInputRect();
    default: return GetAreaRect(part);
    }
}

int TGxCustomGridControl::GetRowTop(int row)
{
    return GetRowTopWithin(row, std::numeric_limits<int>::max());
}

// Adds up heights from the first row in view; a row before it gets the top of the body, not a
// negative offset. With the body at 20, lines of 1 above and below and rows of 17, the third row
// in view starts at 21 + 2 * 19 = 59. The sum stops once it passes limit, so a larger result means
// only that the row lies below it.
int TGxCustomGridControl::GetRowTopWithin(int row, int limit)
{
    int y = GetBodyRect().Top + GridSpace[lpTop];
    for (int i = FFirstRow; i < row && y <= limit; ++i) {
        int h = 0;
        // Counted again for each row: a measuring handler may change the rows.
        if (i >= GetRowCount())
            h = FRowSize;
        else if (GetRowVisible(i))
            h = GetRowHeight(i);
        if (h > 0)
            y += h + GridSpace[lpTopBottom];
    }
    return y;
}

TRect TGxCustomGridControl::GetRowRect(int row)
{
    const int top = GetRowTop(row);
    const int h = row < GetRowCount() ? GetRowHeight(row) : FRowSize;
    // Starts at 0 rather than at the body's left edge, so the indicator cell of the row is
    // included.
    return TRect(0, top, GetBodyRect().Right, top + h + GridSpace[lpBottom]);
}

int TGxCustomGridControl::GetRowExtent(int row)
{
    return FGridStyle == gsSlides ? FSlideSize : GetRowHeight(row);
}

int TGxCustomGridControl::GetSlideTop(int row)
{
    int y = GetBodyRect().Top;
    // Each visible slide takes its size plus the line spacing: with the body at 20, a slide size
    // of 100 and a spacing of 1, the third slide in view starts at 222. GetSlideRect() starts
    // lower than this by the top line.
    for (int i = FFirstRow; i < row && i < GetRowCount(); ++i)
        if (GetRowVisible(i))
            y += FSlideSize + GridSpace[lpTopBottom];
    return y;
}

TRect TGxCustomGridControl::GetSlideRect(int row)
{
    int y = GetBodyRect().Top + GridSpace[lpTop];
    for (int i = FFirstRow; i < row && i < GetRowCount(); ++i)
        if (GetRowVisible(i))
            y += GridSpace[lpTopBottom] + FSlideSize;
    return TRect(0, y, ClientWidth(), y + FSlideSize + GridSpace[lpBottom]);
}

int TGxCustomGridControl::GetCellTop(int col, int row)
{
    if (FGridStyle == gsSlides)
        return m_columns->GetItem(col)->SlideBounds().CellRect(GetSlideTop(row)).Top;
    return GetRowTop(row);
}

TRect TGxCustomGridControl::GetCellRect(int col, int row)
{
    // The column index is not checked here, so callers must pass a valid one. The row may lie past
    // the end and then gets FRowSize as its height.
    TGxCustomColumn* c = m_columns->GetItem(col);
    if (FGridStyle == gsSlides) {
        return c->SlideBounds().CellRect(GetSlideTop(row));
    }
    const int left = c->GetDrawLeft();
    const int top = GetRowTop(row);
    const int h = row < GetRowCount() ? GetRowHeight(row) : FRowSize;
    return TRect(left, top, left + c->Width(), top + h);
}

TRect TGxCustomGridControl::GetInputCellRect(int col) const
{
    TGxCustomColumn* c = m_columns->GetItem(col);
    const int left = c->Left - HorzScrollPosition();
    const int top = GetInputRect().Top;
    return TRect(left, top, left + c->Width(), top + FInputSize);
}

// --------------------------------------------------------------- column owner

bool TGxCustomGridControl::ShowsIndicator() const
{
    return FGridStyle == gsReport && HasOption(goIndicator);
}

bool TGxCustomGridControl::HorzScrollBarShown() const
{
    return HorzScrollBar()->GetVisible();
}

int TGxCustomGridControl::HorzScrollPosition() const
{
    return HorzScrollBar()->GetPosition();
}

void TGxCustomGridControl::RefreshColumnArea(const TGxCustomColumn* column, TColumnArea area)
{
    // The area is passed on by its number, so TColumnArea must keep the same values as the ga
    // constants.
    RefreshColumn(column, int(area));
}

// ------------------------------------------------------------------ Qt events

void TGxCustomGridControl::resizeEvent(QResizeEvent* event)
{
    TGxScrollControl::resizeEvent(event);
    if (m_updatingBars)
        return;
    // A bar appearing or going resizes the viewport again: one pass only.
    m_updatingBars = true;
    // The column layout comes first because the scroll bars are updated from its widths.
    m_columns->UpdateLayout(nullptr, true);
    UpdateVertScrollBar();
    UpdateHorzScrollBar();
    m_updatingBars = false;
    // Runs after the bars have settled, since a bar that appears or goes changes the space the
    // cell has.
    PlaceEditor();
}

void TGxCustomGridControl::changeEvent(QEvent* event)
{
    TGxScrollControl::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        m_columns->GridFontChanged(font(), FFontColor);
        viewport()->update();
        break;
    case QEvent::StyleChange:
        UpdateBorder();
        viewport()->update();
        break;
    case QEvent::PaletteChange:
        // Must stay a plain repaint: UpdateBorder() sets the palette itself, so calling it from
        // here could bring this event back again.
        viewport()->update();
        break;
    default:
        break;
    }
}

void TGxCustomGridControl::focusInEvent(QFocusEvent* event)
{
    TGxScrollControl::focusInEvent(event);
    RefreshSelection();
}

void TGxCustomGridControl::focusOutEvent(QFocusEvent* event)
{
    TGxScrollControl::focusOutEvent(event);
    RefreshSelection();
}

// ------------------------------------------------------------ mouse and focus events

namespace {

TShiftState shiftOf(const QMouseEvent* event, bool doubleClick)
{
    // As Qt defines buttons(), a press includes the button just pressed, while a release no longer
    // includes the one let go.
    return TShiftState{event->modifiers(), event->buttons(), doubleClick};
}

} // namespace

void TGxCustomGridControl::mousePressEvent(QMouseEvent* event)
{
    // The grid's own handling comes before the base class, and the move and release events keep
    // the same order.
    FireMouseDown(event, false);
    TGxScrollControl::mousePressEvent(event);
}

void TGxCustomGridControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like the first, marked
    // double; Qt's default would send it through mousePressEvent unmarked.
    FireMouseDown(event, true);
    TGxScrollControl::mousePressEvent(event);
}

void TGxCustomGridControl::FireMouseDown(QMouseEvent* event, bool doubleClick)
{
    const QPoint p = event->position().toPoint();
    DoMouseDown(event->button(), shiftOf(event, doubleClick), p.x(), p.y());
}

void TGxCustomGridControl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    DoMouseMove(shiftOf(event, false), p.x(), p.y());
    TGxScrollControl::mouseMoveEvent(event);
}

void TGxCustomGridControl::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    DoMouseUp(event->button(), shiftOf(event, false), p.x(), p.y());
    TGxScrollControl::mouseReleaseEvent(event);
}

void TGxCustomGridControl::FocusMoved()
{
    if (m_destroying)
        return;
    // The window's focus widget stays put while another window (a message
    // box, a menu, another program) has the focus: that is no exit.
    QWidget* focused = window()->focusWidget();
    // The viewport and the in-place editor lie inside the grid, so moving between them is neither
    // an enter nor an exit.
    const bool inside = focused && (focused == this || isAncestorOf(focused));
    if (inside == m_focusInside)
        return;
    // Stored before the handlers run: if one of them moves the focus again, the nested call
    // compares with the new state and does not repeat the same enter or exit.
    m_focusInside = inside;
    const TOperationScope scope(this);
    RunShowingErrors(this, [&] {
        if (inside)
            DoEnter();
        else
            DoExit();
    });
}

void TGxCustomGridControl::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
    RefreshArea(gaIndicator);
}

void TGxCustomGridControl::DoExit()
{
    // The edit is applied and closed before OnExit, so its handler reads the final cell values. If
    // either step throws, OnExit is not called and the error goes to RunShowingErrors() in
    // FocusMoved().
    if (IsEditing() && FEditor) {
        ApplyEdit();
        EndEdit();
    }
    if (OnExit)
        OnExit(this);
}

// Counts the event kinds during which the grid may not be destroyed; BeginDestruction() stops the
// program while the count is above 0. Other events go through uncounted, so their handlers may
// destroy the grid.
bool TGxCustomGridControl::DeliverCounted(QEvent* event, const std::function<bool()>& deliver)
{
    switch (event->type()) {
    case QEvent::Paint:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        break;
    default:
        return deliver();
    }
    // The destructor stops the program while one runs: the count is whole.
    ++FQtDeliveries;
    // A local object lowers the count, so it is also right again when deliver() throws. Left too
    // high, it would make a later, proper destruction stop the program.
    struct DeliveryEnd {
        int& count;
        ~DeliveryEnd() { --count; }
    } end{FQtDeliveries};
    return deliver();
}

bool TGxCustomGridControl::event(QEvent* event)
{
    return EnterControlEventFromQt(this, event, [&] {
        // The scope stays open for the whole event, so columns removed by a handler are not freed
        // while code further up the call still uses them.
        const TOperationScope scope(this);
        return DeliverCounted(event, [&] { return TGxScrollControl::event(event); });
    });
}

bool TGxCustomGridControl::viewportEvent(QEvent* event)
{
    return EnterControlEventFromQt(this, event, [&] {
        const TOperationScope scope(this);
        return DeliverCounted(event, [&] { return TGxScrollControl::viewportEvent(event); });
    });
}

void TGxCustomGridControl::RemovedHeld()
{
    // Removed objects are not freed on the spot, since the caller may still hold pointers to them.
    // PostRelease() puts that off until the event loop runs again.
    FHoldsRemoved = true;
    PostRelease();
}

void TGxCustomGridControl::PostRelease()
{
    // Posts nothing when nothing is held or a release is already on its way, so at most one is
    // pending. Since the timer is bound to this, it does not fire once the grid is gone.
    if (!FHoldsRemoved || FReleasePosted || m_destroying)
        return;
    FReleasePosted = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check below, or the operation that is still open could not post a new
        // release when it closes.
        FReleasePosted = false;
        // A nested event loop inside a handler (a modal box) runs this with
        // an operation still open: its close posts the release again.
        if (FOpenOperations > 0)
            return;
        FHoldsRemoved = false;
        ReleaseRemoved();
    });
}

void TGxCustomGridControl::ReleaseRemoved()
{
    if (m_columns)
        m_columns->ReleaseRemoved();
}

TGxCustomGridControl::THeldCell::THeldCell(TGxCustomGridControl* grid, int col, int row)
    : Col(col)
    , Row(row)
    , FHeldCol(col)
    , FHeldRow(row)
    , FScope(grid)
    , FGrid(grid)
{
    // Besides the numbers, the cell remembers the column object and the row record, because
    // handlers can shift the numbers. An invalid column leaves FColumn null, and Refresh() then
    // has no column to check.
    if (grid->m_columns->IsValidIndex(col))
        FColumn = grid->m_columns->GetItem(col);
    FRow = grid->RowRecord(row);
}

bool TGxCustomGridControl::THeldCell::Refresh()
{
    // Has to come first, since the checks below go through FGrid, which must not be touched once
    // the grid is gone.
    if (!FScope.Alive())
        return false;
    if (FColumn) {
        const TGxColumns& columns = *FGrid->m_columns;
        // The column is usually still at its old index, which saves the search. Otherwise it is
        // looked up again: a cell held in column 3 finds itself in column 2 after column 1 was
        // deleted. A removed column leaves Col negative and the result false.
        if (!(columns.IsValidIndex(Col) && columns.GetItem(Col) == FColumn)) {
            Col = columns.IndexOf(FColumn);
            if (Col < 0)
                return false;
        }
    }
    // The old row number is passed along with the record, and Row becomes the row's present
    // number. Without a record the number stays as it was, unchecked.
    if (FRow) {
        Row = FGrid->FindRowRecord(FRow, Row);
        if (Row < 0)
            return false;
    }
    return true;
}

QPainter& TGxCustomGridControl::MeasureCanvas()
{
    // During a paint the live canvas is returned with whatever font it has at that point, so
    // callers that measure must set their own.
    if (m_canvas)
        return *m_canvas;
    // Outside a paint a painter on a one-pixel image is enough to measure text. It is created on
    // first use and kept, and its font is set again on each call because an earlier caller may
    // have changed it.
    if (!m_measurePainter) {
        m_measureImage = std::make_unique<QImage>(1, 1, QImage::Format_RGB32);
        m_measurePainter = std::make_unique<QPainter>(m_measureImage.get());
    }
    m_measurePainter->setFont(font());
    return *m_measurePainter;
}

void TGxCustomGridControl::UpdateBorder()
{
    // The frame is the widget's own: the scheme-coloured header styles get a
    // line in the scheme's border colour, the styled path the style's frame,
    // the classic path a single line.
    if (FBorderStyle != bsSingle) {
        setFrameStyle(QFrame::NoFrame);
        return;
    }
    // Works on a copy of the palette and changes just WindowText, the colour a plain QFrame box is
    // drawn in. The other colours stay as they are.
    QPalette pal = palette();
    if (FHeaderStyle == hsSchemeGradient || FHeaderStyle == hsSchemeLight) {
        pal.setColor(QPalette::WindowText, ToQColor(GetSchemeColor(2, csDefault)));
        setPalette(pal);
        setFrameStyle(QFrame::Box | QFrame::Plain);
    } else if (ThemesActive() && FEnableVisualStyles) {
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    } else {
        pal.setColor(QPalette::WindowText, ToQColor(clBtnShadow));
        setPalette(pal);
        setFrameStyle(QFrame::Box | QFrame::Plain);
    }
    setLineWidth(1);
}
