// The concrete grid: the grid base answered from a cell store, row
// structure changes with their scrolling, cell formatting and the cell
// change path.
#include "grid/GxGrid.h"

#include "grid/GxStyleDisplays.h"

#include <QPainter>

#include <algorithm>
#include <functional>

TGxGrid::TGxGrid(QWidget* parent)
    : TGxCustomGrid(parent)
    , m_cells(std::make_unique<TCells>(this, Columns()))
{
    m_cells->RowSize = RowSize();
    m_cells->OnCellChange = [this](TCells*, int col, int row) { CellStoreChange(col, row); };
    m_cells->OnCompare = [this](TCells*, TCell* a, TCell* b, int& compare) { DoCompare(a, b, compare); };
}

TGxGrid::~TGxGrid()
{
    BeginDestruction();
    // The columns go with the base; the store's lists must not follow them.
    m_destroying = true;
    DetachColumns();
    m_cells->OnCellChange = nullptr;
    m_cells->OnCompare = nullptr;
    Columns()->Clear();
    m_cells.reset();
}

void TGxGrid::CheckCell(int col, int row) const
{
    if (row < 0 || row > GetRowCount() - 1 || col < 0 || col > Columns()->GetCount() - 1)
        throw EGridError(QStringLiteral("Cell out of bounds (%1, %2)").arg(col).arg(row).toStdString());
}

void TGxGrid::CellStoreChange(int col, int row)
{
    if (IsUpdating())
        return;
    RefreshCell(col, row);
    DoChange(col, row);
}

void TGxGrid::DoCompare(TCell* cell1, TCell* cell2, int& compare)
{
    if (OnCompare)
        OnCompare(this, cell1, cell2, compare);
}

void TGxGrid::DoCellFormating(int col, int row, TColor& textColor, TFontStyles& fontStyle, TCellState state)
{
    if (OnCellFormating)
        OnCellFormating(this, col, row, textColor, fontStyle, state);
}

TCell* TGxGrid::GetCell(int col, int row)
{
    return m_cells->GetCell(col, row);
}

TRow* TGxGrid::GetRow(int index) const
{
    return m_cells->GetRow(index);
}

uint64_t TGxGrid::RowChanges() const
{
    return m_cells ? m_cells->RowChanges() : 0;
}

const TRow* TGxGrid::RowRecord(int index) const
{
    return IsValidRow(index) ? m_cells->GetRow(index) : nullptr;
}

int TGxGrid::FindRowRecord(const TRow* row, int hint) const
{
    return m_cells ? m_cells->FindRow(row, hint) : -1;
}

void TGxGrid::ReleaseRemoved()
{
    if (m_cells)
        m_cells->ReleaseRemoved();
    TGxCustomGrid::ReleaseRemoved();
}

// ---------------------------------------------------------------- cells

TColor TGxGrid::GetCellColor(int col, int row)
{
    TGxCustomColumn* c = Columns()->GetItem(col);
    if (c->ParentCellColor() || row >= GetRowCount())
        return TGxCustomGrid::GetCellColor(col, row);
    return m_cells->GetCell(col, row)->Color();
}

QString TGxGrid::GetCellHint(int col, int row)
{
    QString value = m_cells->GetCell(col, row)->Hint;
    DoCellHint(col, row, value);
    return value;
}

TCellInfo TGxGrid::GetCellInfo(int col, int row)
{
    TCellInfo info;
    const int kind = Columns()->GetItem(col)->CellKind();
    if (kind == ckIncrement) {
        info.AsInteger = row;
        return info;
    }
    TCell* cell = m_cells->GetCell(col, row);
    switch (kind) {
    case ckBoolean: info.AsBoolean = cell->GetAsBoolean(); break;
    case ckDateTime: info.AsDateTime = cell->GetAsDateTime(); break;
    case ckFloat: info.AsFloat = cell->GetAsFloat(); break;
    case ckObject: info.AsObject = cell->ObjectReference; break;
    case ckGuid:
    case ckString:
    case ckVirtual: info.AsString = cell->GetAsString(); break;
    case ckInteger: info.AsInteger = cell->GetAsInteger(); break;
    default: break;
    }
    return info;
}

QString TGxGrid::GetCells(int col, int row)
{
    CheckCell(col, row);
    return m_cells->GetCell(col, row)->GetAsString();
}

void TGxGrid::SetCells(int col, int row, const QString& value)
{
    CheckCell(col, row);
    m_cells->GetCell(col, row)->SetAsString(value);
}

QString TGxGrid::GetDrawText(int col, int row)
{
    return Columns()->GetItem(col)->GetDrawText(GetCellInfo(col, row));
}

QString TGxGrid::GetDisplayText(int col, int row)
{
    return Columns()->GetItem(col)->GetDisplayText(GetCellInfo(col, row));
}

bool TGxGrid::PrepareCellDisplay(int col, int row, TCellState state)
{
    TGxCustomGrid::PrepareCellDisplay(col, row, state);
    const TCellInfo info = GetCellInfo(col, row);
    TGxCustomColumn* column = Columns()->GetItem(col);
    if (TColumnDisplay* d = column->Display()) {
        switch (column->CellKind()) {
        case ckIncrement: d->AsInteger = row; break;
        case ckBoolean: d->AsBoolean = info.AsBoolean; break;
        case ckDateTime: d->AsDateTime = info.AsDateTime; break;
        case ckFloat: d->AsFloat = info.AsFloat; break;
        case ckInteger: d->AsInteger = info.AsInteger; break;
        case ckGuid:
        case ckString:
        case ckVirtual: d->AsString = info.AsString; break;
        default: break;
        }
    }
    ApplyCellFormating(col, row, info.AsString, state);
    return true;
}

void TGxGrid::ApplyCellFormating(int col, int row, const QString&, TCellState state)
{
    QPainter* canvas = Canvas();
    if (!canvas)
        canvas = &MeasureCanvas();
    TCell* cell = m_cells->GetCell(col, row);
    TFontStyles style = cell->FontStyle();
    TColor textColor = FromQColor(canvas->pen().color());
    if (!(state & csSelected))
        textColor = cell->TextColor();
    if (state & csBoldTextSelection)
        style |= fsBold;
    DoCellFormating(col, row, textColor, style, state);
    QFont f = canvas->font();
    // The canvas takes the cell's styles as they are: a cell or a handler may
    // take away a style of the column's font as well as add one.
    ApplyFontStyles(f, style);
    canvas->setFont(f);
    canvas->setPen(ToQColor(textColor));
}

bool TGxGrid::IsCellHidden(int col, int row)
{
    if (m_cells->GetCell(col, row)->IsEmpty())
        return true;
    return TGxCustomGrid::IsCellHidden(col, row);
}

void TGxGrid::ResetColumnCells(int col)
{
    if (!Columns()->IsValidIndex(col))
        return;
    TGxCustomColumn* c = Columns()->GetItem(col);
    // Each change tells a cell change handler, which may change the rows and
    // columns: the reset goes on with its column where it is now, over the
    // rows there are now, and ends when the column has gone.
    THeldCell held(this, col, -1);
    const auto cell = [&](int r) { return held.Refresh() && r < GetRowCount() ? m_cells->GetCell(held.Col, r) : nullptr; };
    for (int r = 0; held.Refresh() && r < GetRowCount(); ++r) {
        if (TCell* target = cell(r))
            target->SetColor(c->Color());
        if (TCell* target = cell(r))
            target->SetFontStyle(FontStylesOf(c->Font()));
        if (TCell* target = cell(r))
            target->SetTextColor(c->FontColor());
    }
}

void TGxGrid::ColumnsChange(TColumnsChangeKind kind, int index, int index2)
{
    // The columns have changed already, but for a clear, which is reported
    // before: the cells follow them before the grid's own follow-up fires
    // handlers (the edit's end, the change reported), so a handler that
    // changes the columns again finds the cells where its columns are. A
    // clear leaves the cells for those handlers and drops them afterwards,
    // whatever the handlers left.
    if (kind != ckClear)
        CellsFollowColumns(kind, index, index2);
    TGxCustomGrid::ColumnsChange(kind, index, index2);
    if (kind == ckClear)
        CellsFollowColumns(kind, index, index2);
}

void TGxGrid::CellsFollowColumns(TColumnsChangeKind kind, int index, int index2)
{
    if (!m_cells)
        return;
    const int before = GetRowCount();
    m_cells->ColumnsChange(kind, index, index2);
    if (before > 0 && GetRowCount() == 0) {
        // The last column took the rows with it: no focused row and no
        // visible-row bounds are left over rows that are gone.
        FFirstRow = 0;
        FFirstVisibleRow = 0;
        FLastVisibleRow = 0;
        FSelectedRow = -1;
        UpdateVertScrollBar();
    }
}

// ------------------------------------------------------------------ rows

int TGxGrid::GetRowCount() const
{
    return m_cells ? m_cells->RowCount() : 0;
}

int TGxGrid::GetShownRowCount()
{
    return m_cells->ShownCount();
}

int TGxGrid::GetRowHeight(int index)
{
    int h = RowSize();
    if (IsValidRow(index))
        h = m_cells->GetRow(index)->Height;
    DoMeasuringRowHeight(index, h);
    // Every walk over the rows adds their heights: one below 0 or near the
    // integer limit (stored, or from the handler) would send the row tops
    // round the range, and a paint would climb back a row size at a time.
    return std::clamp(h, 0, kMaxRowHeight);
}

int TGxGrid::GetRowImageIndex(int index)
{
    return m_cells->GetRow(index)->ImageIndex;
}

int TGxGrid::GetRowLevel(int index)
{
    return IsValidRow(index) ? m_cells->GetRow(index)->Level : 0;
}

bool TGxGrid::GetSelected(int index)
{
    return m_cells->GetRow(index)->Selected;
}

bool TGxGrid::GetRowVisible(int index)
{
    const TRow* r = m_cells->GetRow(index);
    return r->Visible && r->Shown;
}

void TGxGrid::SetRowHeight(int index, int value)
{
    // The measuring and height handlers may change the rows: the row is
    // held, and a row gone takes no more.
    THeldCell held(this, -1, index);
    const int old = GetRowHeight(index);
    if (!held.Refresh() || value == old)
        return;
    index = held.Row;
    m_cells->GetRow(index)->Height = value;
    TGxCustomGrid::SetRowHeight(index, value);
    if (!held.Refresh())
        return;
    index = held.Row;
    if (GetRowVisible(index) && !IsUpdating()) {
        RefreshRow(index, false);
        TRect r = GetBodyRect();
        r.Left = 0;
        r.Top = GetRowTop(index) + value;
        ScrollPixels(r, value - old);
        UpdateVertScrollBar();
    }
}

void TGxGrid::SetRowSize(int value)
{
    TGxCustomGrid::SetRowSize(value);
    if (value > 0)
        m_cells->RowSize = RowSize();
}

void TGxGrid::SetRowVisible(int index, bool value)
{
    if (value == GetRowVisible(index))
        return;
    if (!value && (GridState & gsEditing) && index == FEditRow) {
        // The edited row goes out of sight: the edit ends with what was
        // typed, as when its column is hidden, rather than an editor left
        // over the row below that writes into a row nobody sees. The
        // handlers of the edit may change the rows: the row is looked for
        // again after them.
        THeldCell held(this, -1, index);
        EndEditKeepingText();
        if (!held.Refresh())
            return;
        index = held.Row;
        if (value == GetRowVisible(index))
            return;
    }
    m_cells->SetRowVisible(index, value);
    // A row that a collapsed parent hides keeps its own flag for later and
    // stays out of sight: nothing on the page, on the bar or in the
    // visible bounds moves.
    if (GetRowVisible(index) != value)
        return;
    const int h = GridStyle() == gsReport ? GetRowHeight(index) : SlideSize();
    if (!IsUpdating())
        ScrollForRow(index, h, value);
    TGxCustomGrid::SetRowVisible(index, value);
    // The rows below moved up or down: an editor open on one of them follows its cell.
    if (GridState & gsEditing)
        PlaceEditor();
}

void TGxGrid::SetSelected(int index, bool value)
{
    if (!IsValidRow(index) || value == GetSelected(index))
        return;
    m_cells->GetRow(index)->Selected = value;
    if (GridStyle() == gsReport)
        RefreshRow(index, false);
    else
        RefreshSlide(index, SlidesOptions() & soHideSelection);
}

void TGxGrid::SelectRange(int fromRow, int toRow, bool value)
{
    if (!IsValidRow(fromRow) || !IsValidRow(toRow))
        return;
    for (int r = fromRow; r <= toRow; ++r)
        m_cells->GetRow(r)->Selected = value;
    RefreshRows(fromRow, toRow);
}

int TGxGrid::AddRow(int count)
{
    if (count < 1)
        return LastAddedRow;
    const int before = GetRowCount();
    m_cells->AddRows(count);
    if (HasOption(goUseDefaultValues)) {
        // Each write tells a cell change handler, which may change the rows
        // and columns: the new rows are held, and a row gone takes no more.
        for (int i = GetRowCount() - count; i < GetRowCount(); ++i) {
            THeldCell row(this, -1, i);
            for (int j = 0; j < Columns()->GetCount() && row.Refresh(); ++j) {
                const QString v = Columns()->GetItem(j)->DefaultValue();
                if (!v.isEmpty())
                    SetCells(j, row.Row, v);
            }
        }
    }
    // The rows as they are now: a handler of a default value may have taken some.
    if (!IsUpdating() && GetRowCount() > 0) {
        if (GridLinesStyle() == lsFramed && HasOption(goGrid) && GetRowCount() > 1 && before > 0 &&
            before <= GetRowCount())
            RefreshRowLine(before - 1);
        RefreshRowLine(GetRowCount() - 1);
        RefreshRowRange(std::max(0, GetRowCount() - count), GetRowCount() - 1);
    }
    LastAddedRow = GetRowCount() - 1;
    FLastVisibleRow = GetRowCount() - 1;
    if (!IsUpdating())
        UpdateVertScrollBar();
    DoDataChange(dcAddRow, LastAddedRow);
    return LastAddedRow;
}

void TGxGrid::AddRowsSilently(int count)
{
    m_cells->AddRows(count);
    LastAddedRow = GetRowCount() - 1;
    FLastVisibleRow = GetRowCount() - 1;
    viewport()->update();
    PlaceEditor();
}

void TGxGrid::InsertRows(int pos, int count)
{
    if (count <= 0)
        return;
    // A place outside the rows fails in the store before the base step has
    // moved the top and first visible rows to it.
    if (pos < 0 || pos > GetRowCount())
        m_cells->InsertRows(pos, count);
    // An open edit ends first, as any edit ends: an OnEndEditing that
    // refuses keeps it open, and it follows its row down. Its handlers may
    // change the rows: the new rows still go above the row they were to go
    // above, or where it was.
    {
        THeldCell held(this, -1, pos);
        EndEdit();
        pos = held.Refresh() ? held.Row : std::min(pos, GetRowCount());
    }
    TGxCustomGrid::InsertRows(pos, count);
    m_cells->InsertRows(pos, count);
    // Rows put in above the top row push it down: the same row stays on top
    // and the bar steps down over the new rows.
    if (pos < FFirstRow)
        FFirstRow += count;
    // Rows put into an empty grid are its visible rows (an empty grid keeps
    // its last visible row at 0).
    if (pos > FLastVisibleRow || GetRowCount() == count)
        FLastVisibleRow = pos + count - 1;
    else
        FLastVisibleRow += count;
    LastAddedRow = pos;
    FollowRows([pos, count](int r) { return r >= pos ? r + count : r; });
    // The focus follows its row: only a row at or below the insert moves
    // down. It moves as the selected flags and the anchor do, without a new
    // selection, which would drop a Ctrl or Shift multi-selection.
    if (FSelectedRow >= pos)
        FSelectedRow += count;
    // Scrolling measures rows: what a measuring handler does to them comes
    // after the grid has counted the new ones, and the scroll for rows it
    // may have taken stops.
    const int h = GridStyle() == gsSlides ? SlideSize() : RowSize();
    const uint64_t changes = RowChanges();
    for (int k = 0; k < count && RowChanges() == changes; ++k)
        ScrollForRow(pos + k, h, true);
    if (GridState & gsEditing)
        PlaceEditor();
    DoDataChange(dcInsertRow, pos);
}

void TGxGrid::AddChildRow(int index, bool asLastChild)
{
    // A last child goes after the last row of the parent's subtree, found
    // through the parent links: after a sort the rows below the parent need
    // not be its own.
    int p = index + 1;
    if (asLastChild)
        for (int r : SubtreeRows(index))
            p = std::max(p, r + 1);
    m_cells->InsertChildRow(index, p);
    FollowRows([p](int r) { return r >= p ? r + 1 : r; });
    if (FFirstRow >= p)
        ++FFirstRow;
    LastAddedRow = p;
    // The visible bounds follow the rows that moved down and take the new
    // row only when it can be seen: a child under a collapsed parent must
    // not become the first or last visible row, or Home and End focus it.
    // They are set before anything measures a row: a measuring handler may
    // change the rows, and what it leaves must not be moved again after it.
    const bool visible = GetRowVisible(p);
    if (FFirstVisibleRow >= p)
        FFirstVisibleRow = visible ? p : FFirstVisibleRow + 1;
    if (FLastVisibleRow >= p)
        ++FLastVisibleRow;
    if (visible && p > FLastVisibleRow)
        FLastVisibleRow = p;
    // Scrolling and repainting measure rows: the new row and its parent are
    // held, and what a handler took is left alone.
    THeldCell row(this, -1, p);
    THeldCell parent(this, -1, index);
    if (m_cells->GetRow(p)->Shown)
        ScrollForRow(p, RowSize(), true);
    FLastPaintedRow = GetBottomRow();
    if (!IsUpdating() && parent.Refresh() && m_cells->GetRow(parent.Row)->Shown &&
        m_cells->GetRow(parent.Row)->ChildCount == 1)
        RefreshRow(parent.Row, false);
    if (!IsUpdating())
        UpdateVertScrollBar();
    // Each default value tells a cell change handler, which may change the
    // rows and columns: the values are written once the grid counts the new
    // row, into that row where it is now, and a row gone takes no more.
    if (HasOption(goUseDefaultValues)) {
        for (int j = 0; j < Columns()->GetCount() && row.Refresh(); ++j) {
            const QString v = Columns()->GetItem(j)->DefaultValue();
            if (!v.isEmpty())
                SetCells(j, row.Row, v);
        }
    }
    if (!row.Refresh())
        return;
    DoDataChange(dcAddChildRow, row.Row);
}

std::vector<int> TGxGrid::SubtreeRows(int index) const
{
    // Descendants are found through their parent links, not their places: a
    // sort, MoveRow or ExchangeRows may have put them anywhere.
    TRow* root = m_cells->GetRow(index);
    if (!root->HasChildren())
        return {index};
    std::vector<int> rows;
    for (int r = 0; r < GetRowCount(); ++r)
        for (const TRow* p = m_cells->GetRow(r); p; p = p->ParentRow)
            if (p == root) {
                rows.push_back(r);
                break;
            }
    return rows;
}

void TGxGrid::GetSubtreeExtent(int index, int& count, int& height)
{
    const TRow* root = m_cells->GetRow(index);
    height = GetRowHeight(index) + GridSpace[lpTopBottom];
    const std::vector<int> rows = SubtreeRows(index);
    count = int(rows.size()) - 1;
    // A descendant takes pixels when every row from its parent up to the
    // subtree's root is expanded.
    for (int r : rows) {
        if (r == index)
            continue;
        bool shown = true;
        for (const TRow* p = m_cells->GetRow(r)->ParentRow; p && shown; p = p == root ? nullptr : p->ParentRow)
            shown = p->Expanded;
        if (shown)
            height += GetRowHeight(r) + GridSpace[lpTopBottom];
    }
}

void TGxGrid::DeleteChildren(int index)
{
    std::vector<int> rows = SubtreeRows(index);
    RemoveChildRows(index, rows);
    rows.erase(std::find(rows.begin(), rows.end(), index));
    FollowRows([&rows](int r) {
        const auto at = std::lower_bound(rows.begin(), rows.end(), r);
        return at != rows.end() && *at == r ? -1 : r - int(at - rows.begin());
    });
    // The rows went through the store alone: the first and last visible rows
    // would name rows past the end, and Home and End would focus nothing.
    ResetVisibleBounds();
}

void TGxGrid::RemoveChildRows(int index, const std::vector<int>& subtree)
{
    TRow* root = m_cells->GetRow(index);
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it)
        if (*it != index)
            m_cells->DeleteRow(*it);
    root->ClearChildCount();
    viewport()->update();
}

void TGxGrid::DeleteRow(int index)
{
    m_cells->GetRow(index);  // a row that is not there raises, with nothing changed
    // The row is held across the handlers below (the edit's exit, the
    // deselect): one may delete it, its neighbours or every row, and the
    // deletion then goes on from where the row is now, or not at all.
    THeldCell held(this, -1, index);
    TGxCustomGrid::DeleteRow(index);
    std::vector<int> gone;
    int selected = -1;
    bool focusGoes = false;
    bool focusedRowLeaves = false;
    bool told = false;
    int h = 0;
    const auto goneBefore = [&](int r) { return int(std::lower_bound(gone.begin(), gone.end(), r) - gone.begin()); };
    const auto isGone = [&](int r) { return std::binary_search(gone.begin(), gone.end(), r); };
    for (;;) {
        if (!held.Refresh())
            return;  // a handler deleted it already
        index = held.Row;
        // Measured first: the measuring handler is a handler too.
        h = GridStyle() == gsReport ? GetRowHeight(index) : SlideSize();
        if (!held.Refresh())
            return;
        if (held.Row != index)
            continue;
        // The rows that go: the row and its subtree, in ascending order.
        // After a sort they need not follow each other.
        gone = SubtreeRows(index);
        selected = FSelectedRow;
        focusGoes = selected >= 0 && isGone(selected);
        // The focused row going with no visible row left after it loses the
        // focus: the handler hears of it while the row is still there to be
        // read, and the rows are looked at again after it.
        focusedRowLeaves = focusGoes;
        for (int r = selected + 1; focusGoes && r < GetRowCount() && focusedRowLeaves; ++r)
            focusedRowLeaves = isGone(r) || !GetRowVisible(r);
        if (!focusedRowLeaves || told)
            break;
        told = true;
        DoDeselectCell(FSelectedColumn, selected);
    }
    TRow* row = m_cells->GetRow(index);
    const bool v = GetRowVisible(index);
    const int oldFirst = FFirstRow;
    // Shown rows going from above the top row: the bar goes up by these.
    int shownAboveTop = 0;
    for (int r : gone)
        if (r < oldFirst && GetRowVisible(r))
            ++shownAboveTop;
    if (row->HasChildren())
        RemoveChildRows(index, gone);
    if (row->ParentRow)
        row->ParentRow->DecChildCount();
    const int at = index - goneBefore(index);
    m_cells->DeleteRow(at);
    // Every index moved up by the rows that went before it, shown or not: the
    // bounds are taken from the rows that are left, and the top row stays on
    // the row it showed (or the next one left when it went).
    const int count = GetRowCount();
    ResetVisibleBounds();
    FFirstRow = std::clamp(oldFirst - goneBefore(oldFirst), 0, std::max(0, count - 1));
    if (shownAboveTop > 0) {
        // Rows above the top went: the screen keeps its rows and the bar
        // moves up by the shown ones.
        TGxScrollBar* bar = VertScrollBar();
        bar->BeginUpdate();
        bar->SetPosition(bar->GetPosition() - shownAboveTop);
        bar->EndUpdate();
    }
    // The focused index follows its row. When the focused row itself goes,
    // the next visible row takes the focus, else the new last visible row.
    if (selected >= 0) {
        if (!focusGoes) {
            FSelectedRow = selected - goneBefore(selected);
        } else {
            int next = -1;
            for (int r = selected - goneBefore(selected); r < count; ++r)
                if (GetRowVisible(r)) {
                    next = r;
                    break;
                }
            if (!focusedRowLeaves && next >= 0)
                FSelectedRow = next;
            else
                FSelectedRow = count > 0 ? FLastVisibleRow : -1;
        }
    }
    FollowRows([&](int r) { return isGone(r) ? -1 : r - goneBefore(r); });
    // Scrolled last: it measures rows, and a measuring handler that changes
    // them finds the focus and the rows the grid keeps already following.
    if (index >= oldFirst && v)
        ScrollForRow(at, h, false);
    RefreshSelection();
    UpdateVertScrollBar();
    DoDataChange(dcDeleteRow, index);
    if (LastAddedRow > GetRowCount() - 1)
        LastAddedRow = GetRowCount() - 1;
}

void TGxGrid::ClearRows()
{
    TGxCustomGrid::ClearRows();
    m_cells->ClearRows();
    FollowRows([](int) { return -1; });
    FFirstRow = 0;
    FFirstVisibleRow = 0;
    FLastVisibleRow = 0;
    RefreshArea(gaBody);
    RefreshArea(gaFooter);
    RefreshArea(gaIndicator);
    UpdateHorzScrollBar();
    UpdateVertScrollBar();
    DoDataChange(dcClearRows, -1);
}

namespace {

// Where the row at `index` is after the row at `from` moved to `to`.
int indexAfterMove(int index, int from, int to)
{
    if (index == from)
        return to;
    if (from < to && index > from && index <= to)
        return index - 1;
    if (to < from && index >= to && index < from)
        return index + 1;
    return index;
}

} // namespace

void TGxGrid::MoveRow(int fromPos, int toPos)
{
    m_cells->GetRow(fromPos);  // rows that are not there raise, with nothing changed
    m_cells->GetRow(toPos);
    // An open edit ends first, as any edit ends: an OnEndEditing that
    // refuses keeps it open, and it follows its row. Its handlers may change
    // the rows: the row still moves (to its place, or the last one left),
    // unless it has gone.
    {
        THeldCell from(this, -1, fromPos);
        EndEdit();
        if (!from.Refresh())
            return;
        fromPos = from.Row;
        toPos = std::min(toPos, GetRowCount() - 1);
    }
    TGxCustomGrid::MoveRow(fromPos, toPos);
    if (fromPos == toPos)
        return;
    const int oldFirst = FFirstRow;
    m_cells->MoveRow(fromPos, toPos);
    // The focus and the Shift anchor stay on their rows, as the selected
    // flags do; otherwise the focus lands on another row while the moved one
    // stays selected.
    FSelectedRow = indexAfterMove(FSelectedRow, fromPos, toPos);
    FollowRows([fromPos, toPos](int r) { return indexAfterMove(r, fromPos, toPos); });
    // A hidden row moved past a visible bound shifts it too: the bounds are
    // taken from the rows as they now lie, so Home and End find rows that show.
    ResetVisibleBounds();
    // The top row stays on the row it showed; when that row itself moved,
    // the row that followed it takes the top. The bar then counts the shown
    // rows above it (a row moved across the top changes that count) and
    // the page is painted anew (the base step asked for it).
    const int count = GetRowCount();
    const int shownTop = oldFirst != fromPos ? oldFirst : std::min(fromPos + 1, count - 1);
    FFirstRow = std::clamp(indexAfterMove(shownTop, fromPos, toPos), 0, std::max(0, count - 1));
    SettleTopRow(CountVisibleRows(0, FFirstRow));
    if (GridState & gsEditing)
        PlaceEditor();
}

void TGxGrid::ExchangeRows(int index1, int index2)
{
    m_cells->ExchangeRows(index1, index2);
    // The focus and the Shift anchor stay on their rows (see MoveRow).
    if (FSelectedRow == index1)
        FSelectedRow = index2;
    else if (FSelectedRow == index2)
        FSelectedRow = index1;
    FollowRows([index1, index2](int r) { return r == index1 ? index2 : r == index2 ? index1 : r; });
    ResetVisibleBounds();
    // A shown row swapped with a hidden one across the top changes the count
    // of shown rows above it, and a swap at the top may put a hidden row
    // there: the top and the bar are settled again (see MoveRow).
    if (index1 == FFirstRow || index2 == FFirstRow ||
        ((index1 < FFirstRow) != (index2 < FFirstRow) && GetRowVisible(index1) != GetRowVisible(index2)))
        SettleTopRow(CountVisibleRows(0, FFirstRow));
    if (!IsUpdating()) {
        RefreshRow(index1, false);
        RefreshRow(index2, false);
    }
    // An open edit went with its row.
    if (GridState & gsEditing)
        PlaceEditor();
}

void TGxGrid::ResetVisibleBounds()
{
    const int count = GetRowCount();
    FFirstVisibleRow = count > 0 ? NextVisibleRow(0) : 0;
    FLastVisibleRow = count > 0 ? std::max(0, PreviousVisibleRow(count - 1)) : 0;
}

void TGxGrid::SetStartRowCount(int value)
{
    if (value == m_startRowCount || value < 0)
        return;
    if (value > m_startRowCount) {
        AddRow(value - m_startRowCount);
    } else {
        const int n = m_startRowCount < GetRowCount() ? m_startRowCount - value : GetRowCount() - value;
        // A deletion's handlers may take rows too: the deleting stops when
        // no row is left rather than fail on a row that is not there.
        for (int i = 0; i < n && GetRowCount() > 0; ++i)
            DeleteRow(0);
    }
    m_startRowCount = value;
    viewport()->update();
}

void TGxGrid::ScrollForRow(int row, int h, bool added)
{
    TRect r = GetBodyRect();
    r.Left = 0;
    const int g = GridSpace[lpTopBottom];
    const int b = GridSpace[lpBottom];
    TGxScrollBar* bar = VertScrollBar();
    // A row below the body moves no pixels (the band is empty), so its top
    // is measured no further than the body's bottom.
    if (GetShownRowCount() == 0) {
        r.Top = GetRowTopWithin(row, r.Bottom);
        FFirstRow = 0;
        ScrollPixels(r, -(h + g));
    }
    if (row > FFirstRow) {
        if (IsUpdating())
            return;
        r.Top = GridStyle() == gsReport ? GetRowTopWithin(row, r.Bottom) : GetSlideTop(row);
        ScrollPixels(r, added ? h + g : -(h + g));
        if (bar->IsPastEnd())
            bar->LineUp();
        UpdateVertScrollBar();
    } else if (row < FFirstRow) {
        if (bar->IsAtStart()) {
            if (added) {
                FFirstRow = row;
                ScrollPixels(r, h + g);
            } else {
                ScrollPixels(r, g - h);
            }
            UpdateVertScrollBar();
        } else {
            bar->BeginUpdate();
            // The bar counts the shown rows above the top. For a new row the
            // range grows first: at the end of the bar a step down would be
            // cut off. A row gone is one fewer also at the end of the bar,
            // where a step down would leave it counting a row no longer shown.
            if (added) {
                UpdateVertScrollBar();
                bar->LineDown();
            } else {
                bar->LineUp();
            }
            bar->EndUpdate();
            UpdateVertScrollBar();
        }
    } else {
        if (added) {
            ScrollPixels(r, h + b);
        } else {
            if (!bar->IsPastEnd() && GetShownRowCount() > 0) {
                int f = FFirstRow;
                while (f < GetRowCount() && !GetRowVisible(f))
                    ++f;
                FFirstRow = f;
            }
            ScrollPixels(r, -(h + g));
            if (bar->IsPastEnd())
                bar->LineUp();
        }
        UpdateVertScrollBar();
    }
}
