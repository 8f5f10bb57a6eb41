// Tree rows, column plays, footer formulas and size scaling of the concrete
// grid: rows that expand and collapse, the grid's side of the check-box and
// tree click handlers, the footer summaries and scaling by M/D.
#include "grid/GxGrid.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxConvert.h"
#include "grid/GxDisplays.h"

#include <QSet>

#include <algorithm>
#include <cmath>

bool TGxGrid::GetExpanded(int index) const
{
    return Cells()->GetRow(index)->Expanded;
}

void TGxGrid::SetExpanded(int index, bool value)
{
    TRow* row = Cells()->GetRow(index);
    if (row->Expanded == value)
        return;
    row->Expanded = value;
    // Repainting the row measures rows: a measuring handler may move or
    // remove it, and the children follow the row where it is now.
    THeldCell held(this, -1, index);
    RefreshRow(index, false);
    if (!held.Refresh())
        return;
    index = held.Row;
    if (row->HasChildren()) {
        if (value)
            ShowChildren(index);
        else
            HideChildren(index);
        if (!held.Refresh())
            return;
        index = held.Row;
    }
    DoExpand(index);
}

void TGxGrid::DoExpand(int row)
{
    if (OnExpand)
        OnExpand(this, row);
}

void TGxGrid::ShowChildren(int index)
{
    // The subtree through its parent links: a sort or a move may have put its
    // rows anywhere, and rows that merely follow it are none of its business.
    TCells& cells = *Cells();
    const TRow* root = cells.GetRow(index);
    // A row that a collapsed ancestor hides keeps its children hidden too:
    // they come up when that ancestor is expanded.
    if (!root->Shown)
        return;
    const bool atStart = VertScrollBar()->IsAtStart();
    int shownAboveTop = 0;
    int firstAboveTop = -1;
    bool changed = false;
    for (int r : SubtreeRows(index)) {
        if (r == index)
            continue;
        TRow* row = cells.GetRow(r);
        // A collapsed row between it and the root keeps it hidden.
        bool shown = true;
        for (const TRow* p = row->ParentRow; p && p != root && shown; p = p->ParentRow)
            shown = p->Expanded;
        if (!shown || row->Shown)
            continue;
        cells.SetRowShown(r, true);
        changed = true;
        // A child hidden on its own comes back shown but still not visible:
        // it must not become a visible bound, or End and Home focus it.
        const bool visible = GetRowVisible(r);
        if (r > FLastVisibleRow && visible)
            FLastVisibleRow = r;
        if (r < FFirstVisibleRow && visible)
            FFirstVisibleRow = r;
        if (r < FFirstRow && visible) {
            ++shownAboveTop;
            if (firstAboveTop < 0)
                firstAboveTop = r;
        }
    }
    if (!changed)
        return;
    // Rows that come up above the top row push the bar down under the same
    // view, except at the start: a view at the start stays there.
    int position = VertScrollBar()->GetPosition() + shownAboveTop;
    if (atStart && firstAboveTop >= 0) {
        FFirstRow = firstAboveTop;
        position = 0;
    }
    SettleTopRow(position);
}

void TGxGrid::HideChildren(int index)
{
    TCells& cells = *Cells();
    int hiddenAboveTop = 0;
    bool changed = false;
    for (int r : SubtreeRows(index)) {
        TRow* row = cells.GetRow(r);
        if (r == index || !row->Shown)
            continue;
        const bool wasVisible = GetRowVisible(r);
        cells.SetRowShown(r, false);
        changed = true;
        if (r == FLastVisibleRow)
            FLastVisibleRow = PreviousVisibleRow(r);
        if (r == FFirstVisibleRow)
            FFirstVisibleRow = NextVisibleRow(r);
        if (r < FFirstRow && wasVisible)
            ++hiddenAboveTop;
    }
    if (changed)
        SettleTopRow(VertScrollBar()->GetPosition() - hiddenAboveTop);
}

// Once for all the rows an expand or collapse showed or hid (a row at a
// time, each step measured the rows above it and reset the bar, which made
// a toggle of n rows cost n squared): a hidden top row hands its place to
// the next visible row below it; when the rows from the top down then
// leave room at the bottom of the body, the view moves up over the rows
// above that fit, as scrolling to the end would show it; the bar takes its
// new range and `position` (the visible rows above the top row, as the
// caller counted them, less the rows the view moved up over) without
// scrolling again, and the body is painted anew.
void TGxGrid::SettleTopRow(int position)
{
    const int count = GetRowCount();
    if (GetShownRowCount() == 0) {
        FFirstRow = 0;
        position = 0;
    } else {
        int f = FFirstRow;
        while (f < count && !GetRowVisible(f))
            ++f;
        if (f < count)
            FFirstRow = f;
        const int height = GetBodyRect().Height();
        const int gap = GridSpace[lpTopBottom];
        int sum = 0;
        for (int r = count - 1; r >= 0; --r) {
            // Counted again: a measuring handler may take rows away.
            if (r >= GetRowCount() || !GetRowVisible(r))
                continue;
            sum += GetRowExtent(r) + gap;
            if (sum > height)
                break;
            if (r < FFirstRow) {
                FFirstRow = r;
                --position;
            }
        }
        // Nothing below the top and not even the last row fits the body:
        // the last row becomes the top.
        if (IsValidRow(FFirstRow) && !GetRowVisible(FFirstRow)) {
            const int last = PreviousVisibleRow(FFirstRow);
            if (last < FFirstRow && GetRowVisible(last)) {
                FFirstRow = last;
                --position;
            }
        }
    }
    TGxScrollBar* bar = VertScrollBar();
    bar->BeginUpdate();
    UpdateVertScrollBar();
    bar->SetPosition(std::max(position, 0));
    bar->EndUpdate();
    if (!IsUpdating())
        viewport()->update();
}

int TGxGrid::GetNextSibling(int index) const
{
    // A sibling shares the parent link: after a sort, MoveRow or ExchangeRows
    // the next row of the same level may belong to another parent, and the
    // real sibling may follow rows of lower levels.
    const TCells& cells = *Cells();
    const TRow* row = cells.GetRow(index);
    for (int r = index + 1; r < cells.RowCount(); ++r) {
        const TRow* other = cells.GetRow(r);
        if (other->ParentRow == row->ParentRow && other->Level == row->Level)
            return r;
    }
    return -1;
}

int TGxGrid::GetParentIndex(int index) const
{
    const TRow* row = Cells()->GetRow(index);
    if (row->Level <= 0 || !row->ParentRow)
        return -1;
    return Cells()->IndexOfRow(row->ParentRow);
}

void TGxGrid::GetTreeLinks(int& row, int& nextSibling) const
{
    if (!IsValidRow(row)) {
        nextSibling = -1;
        row = -1;
        return;
    }
    nextSibling = GetNextSibling(row);
    row = GetParentIndex(row);
}

void TGxGrid::PrepareTreeDisplay(int col, int row, TColumnDisplay* display)
{
    TGxCustomGrid::PrepareTreeDisplay(col, row, display);
    if (!display || !dynamic_cast<TGxTreeColumn*>(Columns()->GetItem(col)))
        return;
    const TRow* r = Cells()->GetRow(row);
    display->OnGetRowParent = [this](int& index, int& next) { GetTreeLinks(index, next); };
    display->Row = row;
    display->FirstRow = row == FFirstVisibleRow;
    display->LastChild = GetNextSibling(row) == -1;
    display->ChildCount = r->ChildCount;
    display->Level = r->Level;
    display->Expanded = r->Expanded;
}

// ---- Column plays ----

void TGxGrid::FillPlayInfo(TColumnPlay* play)
{
    if (!play || !IsValidCell(play->Col, play->Row))
        return;
    play->Level = Cells()->GetRow(play->Row)->Level;
    switch (Columns()->GetItem(play->Col)->CellKind()) {
    case ckBoolean:
        play->AsBoolean = GetCell(play->Col, play->Row)->GetAsBoolean();
        break;
    case ckInteger:
        play->AsInteger = GetCell(play->Col, play->Row)->GetAsInteger();
        break;
    case ckString:
        play->AsString = GetDrawText(play->Col, play->Row);
        break;
    default:
        break;
    }
}

void TGxGrid::ApplyPlayValue(TColumnPlay* play)
{
    if (!play || !IsValidCell(play->Col, play->Row))
        return;
    // Each handler may change the rows and columns: the value goes into its
    // cell where it is now, and into none once its row or column has gone.
    THeldCell cell(this, play->Col, play->Row);
    bool accept = true;
    DoEditAccept(play->Col, play->Row, play->AsString, accept);
    if (!accept || !cell.Refresh())
        return;
    play->Col = cell.Col;
    play->Row = cell.Row;
    switch (Columns()->GetItem(cell.Col)->CellKind()) {
    case ckBoolean:
        GetCell(cell.Col, cell.Row)->SetAsBoolean(play->AsBoolean);
        break;
    case ckInteger:
        GetCell(cell.Col, cell.Row)->SetAsInteger(play->AsInteger);
        break;
    default:
        break;
    }
    if (OnAfterEdit && cell.Refresh())
        DoAfterEdit(cell.Col, cell.Row, GetCell(cell.Col, cell.Row)->GetAsString());
}

void TGxGrid::ToggleExpanded(TColumnPlay* play)
{
    if (play && IsValidRow(play->Row))
        SetExpanded(play->Row, !GetExpanded(play->Row));
}

// ---- Footers ----

void TGxGrid::CalculateFooter(bool visibleOnly)
{
    // The handlers (a row accepted, a value reported) may take rows and
    // columns away: each footer adds up its column where it is now, over the
    // rows that are left, and a column gone gets no value.
    std::vector<TGxCustomColumn*> columns;
    for (int c = 0; c < Columns()->GetCount(); ++c)
        columns.push_back(Columns()->GetItem(c));
    for (TGxCustomColumn* column : columns) {
        const int index = Columns()->IndexOf(column);
        if (index < 0)
            continue;
        TColumnFooter& footer = column->Footer();
        const TFormulaKind kind = footer.FormulaKind();
        if (kind == fkNone)
            continue;
        const int total = visibleOnly ? GetShownRowCount() : GetRowCount();
        if (total == 0) {
            footer.SetCaption(QStringLiteral("0"));
            footer.SetFormulaValue(0);
            continue;
        }
        THeldCell held(this, index, -1);
        // Aggregates take the rows OnCalculateRow accepts (and, with
        // VisibleOnly, the visible ones), seeded from the first of them.
        auto counted = [&](int r) {
            return (!visibleOnly || GetRowVisible(r)) && DoCalculateRow(r) && held.Refresh() && r < GetRowCount();
        };
        double v = 0;
        switch (kind) {
        case fkAverage:
        case fkSum:
        case fkMaximum:
        case fkMinimum: {
            int accepted = 0;
            for (int r = 0; r < GetRowCount(); ++r) {
                if (!counted(r))
                    continue;
                const double x = GetCell(held.Col, r)->GetAsFloat();
                if (accepted == 0)
                    v = x;
                else if (kind == fkMaximum)
                    v = std::max(v, x);
                else if (kind == fkMinimum)
                    v = std::min(v, x);
                else
                    v += x;
                ++accepted;
            }
            if (kind == fkAverage && accepted > 0)
                v /= accepted;
            break;
        }
        case fkCount:
            v = total;
            break;
        case fkDistinct: {
            QSet<QString> seen;
            for (int r = 0; r < GetRowCount(); ++r)
                if (counted(r))
                    seen.insert(GetCells(held.Col, r).toLower());
            v = seen.size();
            break;
        }
        case fkCustom:
            DoColumnFooterValue(held.Col, v);
            break;
        default:
            break;
        }
        if (!held.Refresh())
            continue;
        DoFooterCalculate(held.Col, v);
        if (!held.Refresh())
            continue;
        footer.SetCaption(FloatToText(v));
        footer.SetFormulaValue(v);
    }
}

// ---- Scaling ----

namespace {

// A 64-bit multiply followed by a rounded division.
int mulDiv(int value, int m, int d)
{
    return d == 0 ? value : int(std::llround(double(int64_t(value) * m) / d));
}

void scaleFont(QFont& font, int m, int d)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(mulDiv(font.pixelSize(), m, d));
    else if (font.pointSize() > 0)
        font.setPointSize(mulDiv(font.pointSize(), m, d));
}

} // namespace

void TGxGrid::RescaleSizes(int m, int d)
{
    if (d == 0)
        return;
    SetHeaderSize(mulDiv(HeaderSize(), m, d));
    SetRowSize(mulDiv(RowSize(), m, d));
    SetFooterSize(mulDiv(FooterSize(), m, d));
    TGxColumns& columns = *Columns();
    columns.BeginLoad();
    for (int c = 0; c < columns.GetCount(); ++c) {
        TGxCustomColumn* column = columns.GetItem(c);
        if (!(column->Options() & coAutoSize))
            column->ApplyWidth(mulDiv(column->Width(), m, d));
        if (!column->Header().ParentFont()) {
            QFont f = column->Header().Font();
            scaleFont(f, m, d);
            column->Header().SetFont(f);
        }
        if (!column->ParentFont()) {
            QFont f = column->Font();
            scaleFont(f, m, d);
            column->SetFont(f);
        }
    }
    columns.EndLoad();
}
