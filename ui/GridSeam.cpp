// The window's row, cell and column calls on the grid control.
#include "ui/GridSeam.h"

#include "grid/GxCells.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxSharedCommon.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxVirtualColumn.h"

#include <QPainter>
#include <QSet>

// Wraps the grid control in calls that work with plain row and column numbers, QVariant values and
// one object pointer per row. AddColumn records the kind of each column, and Cell, SetCell and
// VirtualColumn depend on that record to pick the right cell type. FFilling marks writes made by
// the program, so that ApplyPlayValue reports only the user's check box changes. Row objects also
// let SaveRowPlace and RestoreRowPlace find the same rows again after the order has changed.
TGridSeam::TGridSeam(const QString& name, QWidget* parent) : TGxGrid(parent)
{
    setObjectName(name);
    SetOptions(goGrid | goHeader | goMultiSelect | goSelectFullRow);
    SetAppearanceOptions(aoHighlightSlideCells);
}

int TGridSeam::AddColumn(const QString& header, int width, TColumnKind kind)
{
    TGxCustomColumn* c = nullptr;
    switch (kind) {
    case ckCheckBox: c = Columns()->Add(std::make_unique<TGxCheckBoxColumn>()); break;
    case ckNumber: {
        auto* n = static_cast<TGxNumberColumn*>(Columns()->Add(std::make_unique<TGxNumberColumn>()));
        // No decimals, in line with Cell and SetCell, which treat number cells as integers.
        n->Precision = 0;
        c = n;
        break;
    }
    case ckVirtualText: c = Columns()->Add(std::make_unique<TGxVirtualColumn>()); break;
    case ckProgress: c = Columns()->Add(std::make_unique<TGxProgressColumn>()); break;
    case ckText: c = Columns()->Add(std::make_unique<TGxTextColumn>()); break;
    }
    c->Header().SetCaption(header);
    c->SetWidth(width);
    // FKinds runs parallel to the columns and is read by column index, so columns have to be added
    // through this method and keep their order.
    FKinds.push_back(kind);
    return c->GetIndex();
}

TGridSeam::TColumnKind TGridSeam::ColumnKind(int col) const
{
    // An index without a recorded kind counts as text, so callers need no range check of their
    // own.
    return col >= 0 && col < FKinds.size() ? FKinds[col] : ckText;
}

TGxCustomColumn* TGridSeam::Column(int col) const
{
    return Columns()->IsValidIndex(col) ? Columns()->GetItem(col) : nullptr;
}

TGxVirtualColumn* TGridSeam::VirtualColumn(int col) const
{
    return ColumnKind(col) == ckVirtualText ? static_cast<TGxVirtualColumn*>(Column(col)) : nullptr;
}

// Always starts from an empty grid: even an unchanged count drops the old rows with their values
// and objects. Zero or a negative count leaves no rows.
void TGridSeam::SetRowCount(int rows)
{
    BeginUpdate();
    ClearRows();
    if (rows > 0)
        AddRow(rows);
    EndUpdate(true);
}

QVariant TGridSeam::Cell(int col, int row) const
{
    if (!IsValidCell(col, row))
        return {};
    auto* self = const_cast<TGridSeam*>(this);
    TCell* cell = self->GetCell(col, row);
    switch (ColumnKind(col)) {
    case ckCheckBox: return cell->GetAsBoolean() ? 1 : 0;
    // An empty number cell gives an invalid QVariant, which keeps it distinct from a stored 0.
    case ckNumber: return cell->IsEmpty() ? QVariant() : QVariant(cell->GetAsInteger());
    default: return cell->GetAsString();
    }
}

void TGridSeam::SetCell(int col, int row, const QVariant& value)
{
    if (!IsValidCell(col, row))
        return;
    // The window's own writes are no user changes.
    ++FFilling;
    try {
        TCell* cell = GetCell(col, row);
        switch (ColumnKind(col)) {
        case ckCheckBox: cell->SetAsBoolean(value.toInt() != 0); break;
        case ckNumber: cell->SetAsInteger(value.toInt()); break;
        case ckProgress: cell->SetAsFloat(value.toDouble()); break;
        default: cell->SetAsString(value.toString()); break;
        }
    } catch (...) {
        // The count must go down on a throw as well; otherwise OnCheckChanged would stay silent
        // from then on.
        --FFilling;
        throw;
    }
    --FFilling;
}

void* TGridSeam::RowObject(int row) const
{
    if (!IsValidCell(0, row))
        return nullptr;
    return const_cast<TGridSeam*>(this)->GetCell(0, row)->ObjectReference;
}

void TGridSeam::SetRowObject(int row, void* object)
{
    if (!IsValidRow(row))
        return;
    // The pointer goes into the cells of all columns, while RowObject reads it back from column 0.
    for (int c = 0; c < Columns()->GetCount(); ++c)
        GetCell(c, row)->ObjectReference = object;
}

void TGridSeam::SetRowColor(int row, const QColor& colour)
{
    if (!IsValidRow(row))
        return;
    const TColor c = FromQColor(colour);
    ++FFilling;
    for (int col = 0; col < Columns()->GetCount(); ++col)
        GetCell(col, row)->SetColor(c);
    --FFilling;
}

QColor TGridSeam::RowColor(int row) const
{
    if (!IsValidCell(0, row))
        return {};
    return ToQColor(const_cast<TGridSeam*>(this)->GetCell(0, row)->Color());
}

void TGridSeam::SetFocusedRow(int row)
{
    // A negative selected column, when no cell has been selected, becomes column 0.
    if (IsValidRow(row))
        SelectCell(qMax(0, FSelectedColumn), row, Qt::NoModifier, true, false);
}

// Remembers rows by their objects instead of their numbers, so the result still fits after a sort
// or a refill with the same objects.
TGridSeam::TRowPlace TGridSeam::SaveRowPlace()
{
    TRowPlace place;
    place.Top = VertScrollBar()->GetPosition();
    place.Left = HorzScrollBar()->GetPosition();
    place.Column = FSelectedColumn;
    place.Focused = IsValidRow(FSelectedRow) ? RowObject(FSelectedRow) : nullptr;
    // ShownRow is set only when the focused row lies on the visible page; RestoreRowPlace then
    // keeps its distance from the top.
    if (place.Focused && FSelectedRow >= FFirstRow && FSelectedRow <= GetLastRowOnPage())
        place.ShownRow = FSelectedRow;
    for (int r : SelectedRows(false))
        place.Selected << RowObject(r);
    return place;
}

void TGridSeam::RestoreRowPlace(const TRowPlace& place)
{
    const QSet<void*> selected(place.Selected.cbegin(), place.Selected.cend());
    int focused = -1;
    QList<int> rows;
    for (int r = 0; r < GetRowCount(); ++r) {
        void* object = RowObject(r);
        if (!object)
            continue;
        // If several rows carry the focused object, the first one gets the focus; the selection
        // below takes all matching rows.
        if (object == place.Focused && focused < 0)
            focused = r;
        if (selected.contains(object))
            rows << r;
    }
    // Focus comes before the selection, because SelectRows keeps the focused cell but replaces
    // whatever SelectCell selected.
    if (focused >= 0)
        SelectCell(qMax(0, place.Column), focused, Qt::NoModifier, true, false);
    if (!rows.isEmpty())
        SelectRows(rows);
    // Selecting may have scrolled the focused row into view; the list shows
    // what it showed before. A focused row that was on the screen stays at
    // its place there, also when a sort moved it.
    int top = place.Top;
    // With top 100, the focused row moved from 105 to 40 gives 100 + 40 - 105 = 35, so it is again
    // five rows below the top. Moved to row 2, the sum is -3 and the top becomes 0.
    if (focused >= 0 && place.ShownRow >= 0)
        top = qMax(0, top + focused - place.ShownRow);
    VertScrollBar()->SetPosition(top);
    HorzScrollBar()->SetPosition(place.Left);
}

// Row numbers come in ascending order. With orFocused, the focused row stands in when nothing is
// selected.
QList<int> TGridSeam::SelectedRows(bool orFocused)
{
    QList<int> rows;
    for (int r = 0; r < GetRowCount(); ++r)
        if (GetSelected(r))
            rows << r;
    if (orFocused && rows.isEmpty() && IsValidRow(FSelectedRow))
        rows << FSelectedRow;
    return rows;
}

void TGridSeam::SelectRows(const QList<int>& rows)
{
    // The focused cell stays where it was.
    const QPoint focused = GetSelectedCell();
    ClearMultiSelection();
    // Set directly, since SelectCell would change the selection again.
    FSelectedColumn = focused.x();
    FSelectedRow = focused.y();
    for (int r = 0; r < GetRowCount(); ++r)
        if (GetSelected(r))
            SetSelected(r, false);
    for (int r : rows)
        if (IsValidRow(r))
            SetSelected(r, true);
    viewport()->update();
}

void TGridSeam::SelectAll()
{
    if (IsMultiSelect())
        SelectAllRows();
}

void TGridSeam::SetColumnVisible(int col, bool visible)
{
    if (TGxCustomColumn* c = Column(col); c && c->Visible() != visible)
        c->SetVisible(visible);
}

bool TGridSeam::ColumnVisible(int col) const
{
    const TGxCustomColumn* c = Column(col);
    return c && c->Visible();
}

int TGridSeam::ColumnWidth(int col) const
{
    const TGxCustomColumn* c = Column(col);
    return c ? c->Width() : 0;
}

void TGridSeam::SetColumnWidth(int col, int width)
{
    if (TGxCustomColumn* c = Column(col))
        c->SetWidth(width);
}

void TGridSeam::SetHeaderVisible(bool visible)
{
    SetOptions(visible ? (Options() | goHeader) : (Options() & ~TGridOptions(goHeader)));
}

void TGridSeam::SetLastColumnAutoSize(bool on)
{
    if (TGxCustomColumn* c = Column(Columns()->GetCount() - 1))
        c->SetOptions(on ? (c->Options() | coAutoSize) : (c->Options() & ~TColumnOptions(coAutoSize)));
}

// The base call comes first, so the handler already finds the new value in the cell.
void TGridSeam::ApplyPlayValue(TColumnPlay* play)
{
    TGxGrid::ApplyPlayValue(play);
    if (play && FFilling == 0 && ColumnKind(play->Col) == ckCheckBox && IsValidCell(play->Col, play->Row)
        && OnCheckChanged)
        OnCheckChanged(play->Col, play->Row);
}

void TGridSeam::SortColumn(TGxCustomColumn* column, bool ascending)
{
    // KeepRowOrder is asked only about columns that can be sorted; without a handler, or when it
    // returns false, the normal sort runs.
    if (!column || !(column->Options() & coCanSort) || !KeepRowOrder || !KeepRowOrder(column->GetIndex())) {
        TGxGrid::SortColumn(column, ascending);
        return;
    }
    // The column becomes the sorted one and its events fire, without the sort.
    TGxCustomGrid::SortColumn(column, ascending);
    if (OnAfterSort)
        OnAfterSort(this, column->GetIndex());
}

void TGridSeam::paintEvent(QPaintEvent* event)
{
    TGxGrid::paintEvent(event);
    // A focused row already shows where the keyboard focus is. The frame is for a focused grid
    // without one, such as an empty list.
    if (IsUpdating() || !hasFocus() || IsValidRow(FocusedRow()))
        return;
    const TRect body = GetBodyRect();
    if (body.IsEmpty())
        return;
    QPainter p(viewport());
    TGraphicsProvider::DrawFocusFrame(p, TRect(body.Left + 1, body.Top + 1, body.Right - 1, body.Bottom - 1), false);
}

void TGridSeam::focusInEvent(QFocusEvent* event)
{
    TGxGrid::focusInEvent(event);
    // The frame drawn in paintEvent depends on the focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void TGridSeam::focusOutEvent(QFocusEvent* event)
{
    TGxGrid::focusOutEvent(event);
    viewport()->update();
}
