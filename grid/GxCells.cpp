// The cell store: rows, per-column cell lists, the shown-row count and the
// change and compare paths to the grid.
#include "grid/GxCells.h"

#include "grid/GxCellClasses.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Makes room for `extra` more items, growing by at least half again, as
// push_back and insert would: many small additions (a row at a time) then do
// not each copy the whole list.
template <class List>
void growFor(List& list, size_t extra)
{
    // With capacity and size both 100, one more row reserves max(101, 150) = 150, so the next 49
    // rows need no copy.
    if (list.capacity() < list.size() + extra)
        list.reserve(std::max(list.size() + extra, list.capacity() + list.capacity() / 2));
}

[[noreturn]] void raiseIndex(int index)
{
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// ---- Cell base ----

TCell::TCell(TCells* owner)
    : FOwner(owner)
{
}

// A new cell starts with kNoNotify set, so style and colour setters only store until
// SetNoNotify(false); after that each call reports through Changed, even when the value is the
// same.
void TCell::SetFontStyle(TFontStyles value)
{
    FFontStyle = value;
    if (!GetNoNotify())
        Changed();
}

void TCell::SetColor(TColor value)
{
    FColor = value;
    if (!GetNoNotify())
        Changed();
}

void TCell::SetTextColor(TColor value)
{
    FTextColor = value;
    if (!GetNoNotify())
        Changed();
}

void TCell::SetNoNotify(bool value)
{
    // Empty (1) and no-notify (2) share one byte, so each setter touches only its own bit.
    FFlags = value ? (FFlags | kNoNotify) : (FFlags & ~kNoNotify);
}

void TCell::SetEmpty(bool value)
{
    FFlags = value ? (FFlags | kEmpty) : (FFlags & ~kEmpty);
}

int TCell::GetColumn() const
{
    return FOwner ? FOwner->LastColumn : -1;
}

int TCell::GetRowIndex() const
{
    return FOwner ? FOwner->LastRow : -1;
}

TColor TCell::GetDrawCellColor()
{
    // The grid is asked by coordinates, and these are the store's last access. Fetch this cell
    // with GetCell just before calling, or the grid answers for another cell.
    if (FOwner && FOwner->Grid())
        return FOwner->Grid()->GetDrawCellColor(GetColumn(), GetRowIndex());
    return FColor;
}

TColor TCell::GetDrawTextColor()
{
    if (FOwner && FOwner->Grid())
        return FOwner->Grid()->GetDrawTextColor(GetColumn(), GetRowIndex());
    return FTextColor;
}

void TCell::Changed()
{
    if (FOwner)
        FOwner->DoChange();
}

// ---- Store ----

TCells::TCells(TCellsOwner* grid, TGxColumns* columns)
    : FGrid(grid)
    , FColumns(columns)
{
}

TCells::~TCells()
{
    // The body runs before the members are destroyed, so neither handler can be reached while the
    // cells and rows are being freed.
    OnCellChange = nullptr;
    OnCompare = nullptr;
}

void TCells::checkRow(int index) const
{
    if (index < 0 || index >= RowCount())
        raiseIndex(index);
}

void TCells::checkColumn(int index) const
{
    if (index < 0 || index >= ColumnCount())
        raiseIndex(index);
}

std::unique_ptr<TCell> TCells::newCell(int col, bool childRow)
{
    TGxCustomColumn* column = FColumns && FColumns->IsValidIndex(col) ? FColumns->GetItem(col) : nullptr;
    return CreateCellForColumn(this, column, childRow);
}

std::unique_ptr<TRow> TCells::newRow() const
{
    auto row = std::make_unique<TRow>();
    row->Height = RowSize;
    return row;
}

TCell* TCells::GetCell(int col, int row)
{
    // This record is how a cell learns its position: GetColumn, GetRowIndex and the coordinates
    // given to OnCellChange all read it, so fetching another cell changes what they report.
    LastColumn = col;
    LastRow = row;
    checkColumn(col);
    checkRow(row);
    return FCells[size_t(col)][size_t(row)].get();
}

TRow* TCells::GetRow(int index) const
{
    checkRow(index);
    return FRows[size_t(index)].get();
}

int TCells::IndexOfRow(const TRow* row) const
{
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].get() == row)
            return int(i);
    return -1;
}

int TCells::FindRow(const TRow* row, int hint) const
{
    // Reads the row itself, so the pointer must still be alive: a removed row can be asked about
    // only until ReleaseRemoved frees it.
    if (!row || row->Removed)
        return -1;
    // A row that has not moved is found at once; otherwise every row is scanned. A hint of -1 goes
    // straight to the scan.
    if (hint >= 0 && size_t(hint) < FRows.size() && FRows[size_t(hint)].get() == row)
        return hint;
    return IndexOfRow(row);
}

void TCells::dropRow(std::unique_ptr<TRow> row)
{
    row->Removed = true;
    // When the owner is not holding, the row is freed as this method returns. When it is,
    // RemovedHeld tells the owner that a ReleaseRemoved is due.
    if (holding()) {
        FRemovedRows.push_back(std::move(row));
        FGrid->RemovedHeld();
    }
}

void TCells::dropCells(CellList&& cells)
{
    if (holding() && !cells.empty()) {
        FRemovedCells.push_back(std::move(cells));
        FGrid->RemovedHeld();
    }
    // Frees the cells if they were not kept; after a move into the kept lists there is nothing
    // left here to clear.
    cells.clear();
}

void TCells::dropAllRows()
{
    ++FRowChanges;
    // Each column's list is emptied but stays in FCells, so the column count survives and rows can
    // be added again.
    for (auto& list : FCells)
        dropCells(std::move(list));
    for (auto& row : FRows)
        dropRow(std::move(row));
    FRows.clear();
    FShownCount = 0;
}

void TCells::ReleaseRemoved()
{
    // Moved out first: a cell's destructor must not find the lists half freed.
    auto rows = std::move(FRemovedRows);
    // Locals are destroyed in reverse order, so on return the cells go before the rows.
    auto cells = std::move(FRemovedCells);
    FRemovedRows.clear();
    FRemovedCells.clear();
}

int TCells::GetDescendantCount(int index) const
{
    checkRow(index);
    const int level = FRows[size_t(index)]->Level;
    int n = 0;
    // Relies on tree order: descendants directly follow their row with a higher Level. For levels
    // 0, 1, 2, 1, 0, row 0 has 3 descendants, and the scan stops at the last 0.
    for (size_t i = size_t(index) + 1; i < FRows.size() && FRows[i]->Level > level; ++i)
        ++n;
    return n;
}

int TCells::GetChildCount(int index) const
{
    checkRow(index);
    const int level = FRows[size_t(index)]->Level;
    int n = 0;
    // Same walk as GetDescendantCount, counting only the next level: levels 0, 1, 2, 1, 0 give row
    // 0 two children. The row's stored ChildCount is not consulted.
    for (size_t i = size_t(index) + 1; i < FRows.size() && FRows[i]->Level > level; ++i)
        if (FRows[i]->Level == level + 1)
            ++n;
    return n;
}

void TCells::AddRows(int count)
{
    ++FRowChanges;
    // Even a call that adds nothing ends with the rows taken as unsorted, so
    // the next sort never just reverses them.
    if (count <= 0) {
        Sorted = false;
        return;
    }
    growFor(FRows, size_t(count));
    for (auto& list : FCells)
        growFor(list, size_t(count));
    for (int n = 0; n < count; ++n) {
        FRows.push_back(newRow());
        // A new row starts both Visible and Shown, so it counts at once.
        ++FShownCount;
        for (size_t j = 0; j < FCells.size(); ++j)
            FCells[j].push_back(newCell(int(j)));
    }
    Sorted = false;
}

void TCells::InsertRows(int index, int count)
{
    ++FRowChanges;
    // An index equal to RowCount is allowed and appends.
    if (index < 0 || index > RowCount())
        raiseIndex(index);
    if (count <= 0) {
        Sorted = false;
        return;
    }
    // Each list shifts its tail once for all the new rows, not once a row.
    // Everything that can fail (making the rows and cells, growing the
    // lists) happens before the first list changes, so a failure leaves
    // the store as it was.
    const size_t n = size_t(count);
    std::vector<std::unique_ptr<TRow>> rows(n);
    for (auto& row : rows)
        row = newRow();
    std::vector<CellList> cells(FCells.size());
    for (size_t j = 0; j < FCells.size(); ++j) {
        cells[j].resize(n);
        for (auto& cell : cells[j])
            cell = newCell(int(j));
    }
    growFor(FRows, size_t(n));
    for (auto& list : FCells)
        growFor(list, size_t(n));
    // The room is already reserved and moving a unique_ptr cannot throw, so from here rows and
    // cells stay in step.
    for (size_t j = 0; j < FCells.size(); ++j)
        FCells[j].insert(FCells[j].begin() + index, std::make_move_iterator(cells[j].begin()),
                         std::make_move_iterator(cells[j].end()));
    FRows.insert(FRows.begin() + index, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    FShownCount += count;
    Sorted = false;
}

void TCells::InsertChildRow(int parentIndex, int index)
{
    ++FRowChanges;
    checkRow(parentIndex);
    // Only the range is checked. The caller must choose a place inside the parent's block of
    // descendants, since the descendant and child counts go by position and Level.
    if (index < 0 || index > RowCount())
        raiseIndex(index);
    TRow* parent = FRows[size_t(parentIndex)].get();
    auto row = newRow();
    row->ParentRow = parent;
    // A child of a collapsed or itself unshown parent starts unshown and stays out of FShownCount.
    row->Shown = parent->Expanded && parent->Shown;
    parent->IncChildCount();
    row->Level = parent->Level + 1;
    // Read now because `row` is null once it has been moved into the list.
    const bool shown = row->Shown;
    FRows.insert(FRows.begin() + index, std::move(row));
    if (shown)
        ++FShownCount;
    for (size_t j = 0; j < FCells.size(); ++j)
        FCells[j].insert(FCells[j].begin() + index, newCell(int(j), true));
}

void TCells::DeleteRow(int index)
{
    ++FRowChanges;
    checkRow(index);
    for (auto& list : FCells) {
        // The cell is moved out as a one-item list to be kept, so the erase below removes just an
        // empty pointer. When not holding, the erase itself frees the cell.
        if (holding()) {
            CellList cell;
            cell.push_back(std::move(list[size_t(index)]));
            dropCells(std::move(cell));
        }
        list.erase(list.begin() + index);
    }
    const TRow& row = *FRows[size_t(index)];
    if (row.Visible && row.Shown)
        --FShownCount;
    // Children left behind lose their link rather than keep a freed parent.
    if (row.HasChildren())
        for (auto& other : FRows)
            if (other->ParentRow == &row)
                other->ParentRow = nullptr;
    // The row leaves the list before dropRow may call the owner, and `row` above stays valid until
    // then because only the pointer moves.
    std::unique_ptr<TRow> gone = std::move(FRows[size_t(index)]);
    FRows.erase(FRows.begin() + index);
    dropRow(std::move(gone));
}

void TCells::ClearRows()
{
    dropAllRows();
    Sorted = false;
}

void TCells::MoveRow(int curIndex, int newIndex)
{
    ++FRowChanges;
    checkRow(curIndex);
    checkRow(newIndex);
    // Rows and every column go through the same steps, which keeps each cell beside its row. As
    // the erase comes first, newIndex is the final position: moving 0 to 2 in A B C D gives B C A
    // D. Descendants do not move along.
    auto moveIn = [&](auto& list) {
        auto item = std::move(list[size_t(curIndex)]);
        list.erase(list.begin() + curIndex);
        list.insert(list.begin() + newIndex, std::move(item));
    };
    moveIn(FRows);
    for (auto& list : FCells)
        moveIn(list);
    Sorted = false;
}

void TCells::ExchangeRows(int index1, int index2)
{
    ++FRowChanges;
    checkRow(index1);
    checkRow(index2);
    std::swap(FRows[size_t(index1)], FRows[size_t(index2)]);
    for (auto& list : FCells)
        std::swap(list[size_t(index1)], list[size_t(index2)]);
    Sorted = false;
}

void TCells::updateShown(TRow& row, bool wasCounted)
{
    ++FRowChanges;
    // A row counts only when both flags are set, so showing a row hidden by SetRowVisible leaves
    // the count alone. Callers must work out wasCounted before they change a flag.
    const bool counted = row.Visible && row.Shown;
    if (counted && !wasCounted)
        ++FShownCount;
    else if (!counted && wasCounted)
        --FShownCount;
}

void TCells::SetRowVisible(int index, bool value)
{
    TRow& row = *GetRow(index);
    // Setting the same value returns before FRowChanges is raised, so a running sort does not take
    // it for a change and give up.
    if (row.Visible == value)
        return;
    const bool was = row.Visible && row.Shown;
    row.Visible = value;
    updateShown(row, was);
}

void TCells::SetRowShown(int index, bool value)
{
    TRow& row = *GetRow(index);
    if (row.Shown == value)
        return;
    const bool was = row.Visible && row.Shown;
    row.Shown = value;
    updateShown(row, was);
}

void TCells::ColumnsChange(TColumnsChangeKind kind, int index, int index2)
{
    switch (kind) {
    case ckAdd: AddColumn(); break;
    case ckDelete: DeleteColumn(index); break;
    case ckClear: ClearColumns(); break;
    case ckInsert: InsertColumn(index); break;
    case ckMove: MoveColumn(index, index2); break;
    }
}

void TCells::AddColumn()
{
    // The new column is taken to be the last in the collection, so the collection must already
    // contain it when this is called.
    const int col = FColumns ? FColumns->GetCount() - 1 : int(FCells.size());
    CellList list;
    list.reserve(FRows.size());
    for (size_t r = 0; r < FRows.size(); ++r)
        list.push_back(newCell(col, false));
    FCells.push_back(std::move(list));
}

void TCells::DeleteColumn(int index)
{
    checkColumn(index);
    dropCells(std::move(FCells[size_t(index)]));
    FCells.erase(FCells.begin() + index);
    // Deleting the sorted column ends the sorted state. Deleting one before it shifts the index:
    // with SortedColumn 3, deleting column 1 makes it 2.
    if (index == SortedColumn) {
        Sorted = false;
        SortedColumn = -1;
    } else if (index < SortedColumn) {
        --SortedColumn;
    }
    // Rows do not outlive the last column.
    if (FCells.empty())
        dropAllRows();
}

void TCells::ClearColumns()
{
    dropAllRows();
    FCells.clear();
}

void TCells::InsertColumn(int index)
{
    if (index < 0 || index > ColumnCount())
        raiseIndex(index);
    CellList list;
    list.reserve(FRows.size());
    // Cells are built from the collection's column at `index`, so that column must already be in
    // place there.
    for (size_t r = 0; r < FRows.size(); ++r)
        list.push_back(newCell(index, false));
    Sorted = false;
    // An insert at the sorted column's own index also pushes it right. With no sorted column, -1
    // is below any valid index and stays.
    if (SortedColumn >= index)
        ++SortedColumn;
    FCells.insert(FCells.begin() + index, std::move(list));
}

void TCells::MoveColumn(int index, int index2)
{
    checkColumn(index);
    checkColumn(index2);
    CellList list = std::move(FCells[size_t(index)]);
    FCells.erase(FCells.begin() + index);
    FCells.insert(FCells.begin() + index2, std::move(list));
    // With SortedColumn 2, moving column 0 to 3 closes the gap before it and gives 1; moving
    // column 4 to 1 pushes it right and gives 3. A value of -1 matches no branch.
    if (SortedColumn == index)
        SortedColumn = index2;
    else if (index < SortedColumn && SortedColumn <= index2)
        --SortedColumn;
    else if (index2 <= SortedColumn && SortedColumn < index)
        ++SortedColumn;
}

void TCells::DoChange()
{
    // The cell has changed whatever the handler does: cleared before it
    // too, so a handler that fails leaves the rows taken as unsorted. (Not
    // on the way out of a failure: a handler that destroyed the grid took
    // the store with it.)
    Sorted = false;
    if (OnCellChange)
        OnCellChange(this, LastColumn, LastRow);
    // Cleared again because the handler may have called Sort, which sets it to true.
    Sorted = false;
}

void TCells::DoCompare(TCell* cell1, TCell* cell2, int& compare)
{
    // Without a handler `compare` keeps the caller's value. Sort passes 0, so all rows tie and its
    // stable merge leaves them in their order.
    if (OnCompare)
        OnCompare(this, cell1, cell2, compare);
}

void TCells::ApplyRowOrder(const std::vector<int>& order)
{
    ++FRowChanges;
    // Size, range and duplicates are all checked before anything moves; a repeated index would
    // otherwise move an already emptied pointer and lose a row.
    if (order.size() != FRows.size())
        throw std::invalid_argument("row order does not cover every row");
    std::vector<std::unique_ptr<TRow>> rows(FRows.size());
    std::vector<bool> used(FRows.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
        const int from = order[i];
        if (from < 0 || size_t(from) >= FRows.size() || used[size_t(from)])
            throw std::invalid_argument("row order is not a permutation");
        used[size_t(from)] = true;
    }
    for (size_t i = 0; i < order.size(); ++i)
        rows[i] = std::move(FRows[size_t(order[i])]);
    FRows = std::move(rows);
    for (auto& list : FCells) {
        CellList moved(list.size());
        for (size_t i = 0; i < order.size(); ++i)
            moved[i] = std::move(list[size_t(order[i])]);
        list = std::move(moved);
    }
}
