// The cell store behind a grid: one list of cells per column and one list of
// row records (selection, visibility, height, tree position), the count of
// rows that can be seen, and the cell base class whose typed descendants
// live in GxCellClasses.
#pragma once

#include "grid/GxColumns.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TCells;
class TCell;

// What the store and its cells ask of their grid.
class TCellsOwner {
public:
    virtual ~TCellsOwner() = default;
    virtual TColor GetDrawCellColor(int col, int row) = 0;
    virtual TColor GetDrawTextColor(int col, int row) = 0;
    // True while an operation that calls handlers is open: rows and cells
    // removed meanwhile leave the lists at once but are kept until the
    // grid's outermost operation ends (ReleaseRemoved), so the operation
    // never reads freed memory after a handler deleted them.
    virtual bool HoldsRemovedRows() const { return false; }
    // Called when a removed row or cell is kept, so the owner frees it later.
    virtual void RemovedHeld() {}
};

class TCell {
public:
    explicit TCell(TCells* owner);
    virtual ~TCell() = default;
    TCell(const TCell&) = delete;
    TCell& operator=(const TCell&) = delete;

    TCells* Owner() const { return FOwner; }
    void* ObjectReference = nullptr;   // the application's; never freed here
    QString Hint;

    TFontStyles FontStyle() const { return FFontStyle; }
    void SetFontStyle(TFontStyles value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TColor TextColor() const { return FTextColor; }
    void SetTextColor(TColor value);
    bool GetNoNotify() const { return FFlags & kNoNotify; }
    void SetNoNotify(bool value);
    bool IsEmpty() const { return FFlags & kEmpty; }
    void SetEmpty(bool value);

    // The coordinates of the store's most recent GetCell, not the cell's own.
    int GetColumn() const;
    int GetRowIndex() const;

    virtual TColor GetDrawCellColor();
    virtual TColor GetDrawTextColor();
    virtual bool GetAsBoolean() = 0;
    virtual double GetAsDateTime() = 0;
    virtual double GetAsFloat() = 0;
    virtual int GetAsInteger() = 0;
    virtual QString GetAsString() = 0;
    virtual void Changed();
    // Each setter stores, then reports one change; a setter that raises
    // keeps the old value and reports nothing.
    virtual void SetAsBoolean(bool) { Changed(); }
    virtual void SetAsDateTime(double) { Changed(); }
    virtual void SetAsFloat(double) { Changed(); }
    virtual void SetAsInteger(int) { Changed(); }
    virtual void SetAsString(const QString&) { Changed(); }
    virtual void Clear() { Changed(); }

private:
    static constexpr uint8_t kEmpty = 1;
    static constexpr uint8_t kNoNotify = 2;

    TCells* FOwner;
    TFontStyles FFontStyle = 0;
    TColor FColor = 0;
    TColor FTextColor = 0;
    uint8_t FFlags = kNoNotify;
};

// Per-row state; made and freed only by the store.
class TRow {
public:
    int ChildCount = 0;
    bool Expanded = true;
    int ImageIndex = -1;
    int Level = 0;
    TRow* ParentRow = nullptr;
    int Height = 0;
    // Set directly by a caller (the quick-check dialog does): the caller
    // repaints the grid.
    bool Selected = false;
    bool Shown = true;    // every ancestor is expanded
    bool Visible = true;  // not hidden by SetRowVisible
    // Taken out of the store; kept only until the operation that removed it ends.
    bool Removed = false;

    void IncChildCount() { ++ChildCount; }
    void DecChildCount() { --ChildCount; }
    void ClearChildCount() { ChildCount = 0; }
    bool HasChildren() const { return ChildCount > 0; }
};

// Rows and cells of one grid, column-major. Every row and column index is
// checked: a bad one raises std::out_of_range and changes nothing.
class TCells {
public:
    TCells(TCellsOwner* grid, TGxColumns* columns);
    ~TCells();
    TCells(const TCells&) = delete;
    TCells& operator=(const TCells&) = delete;

    TCellsOwner* Grid() const { return FGrid; }
    TGxColumns* Columns() const { return FColumns; }

    std::function<void(TCells* sender, int col, int row)> OnCellChange;
    std::function<void(TCells* sender, TCell* cell1, TCell* cell2, int& compare)> OnCompare;

    int ColumnCount() const { return int(FCells.size()); }
    int RowCount() const { return int(FRows.size()); }
    int ShownCount() const { return FShownCount; }
    // Counts every change to the rows (added, removed, moved, shown or
    // hidden): an operation that walks the rows and calls a handler on the
    // way sees from it whether the handler changed them.
    uint64_t RowChanges() const { return FRowChanges; }
    int RowSize = 16;
    int LastColumn = 0;
    int LastRow = 0;
    bool Sorted = false;
    // Follows its column when columns before it are deleted, inserted or
    // moved, so a later sort in the other direction reverses only rows that
    // really are in that column's order.
    int SortedColumn = -1;
    bool SortDescending = false;

    // Records (col, row) as the last access, then returns the cell.
    TCell* GetCell(int col, int row);
    TCell* operator()(int col, int row) { return GetCell(col, row); }
    TRow* GetRow(int index) const;
    int IndexOfRow(const TRow* row) const;
    // Where a row is now, looked for first at `hint` (where it was); -1 for
    // a row taken out of the store.
    int FindRow(const TRow* row, int hint) const;
    // Frees the rows and cells removed while the owner held them.
    void ReleaseRemoved();
    int GetDescendantCount(int index) const;
    int GetChildCount(int index) const;

    void AddRows(int count);
    void InsertRows(int index, int count);
    void InsertChildRow(int parentIndex, int index);
    void DeleteRow(int index);
    void ClearRows();
    void MoveRow(int curIndex, int newIndex);
    void ExchangeRows(int index1, int index2);
    void SetRowVisible(int index, bool value);
    void SetRowShown(int index, bool value);

    // Follows the column collection: kinds add, delete, clear, insert, move.
    void ColumnsChange(TColumnsChangeKind kind, int index, int index2);
    void AddColumn();
    void DeleteColumn(int index);
    void ClearColumns();
    void InsertColumn(int index);
    void MoveColumn(int index, int index2);

    virtual void DoChange();
    virtual void DoCompare(TCell* cell1, TCell* cell2, int& compare);

    // Orders every row by one column; see GxCellsSort.cpp. False when a
    // comparison handler changed the rows or columns and the rows stay as
    // it left them.
    bool Sort(int col, TSortType sortType, bool descending, bool fullResort);

    // Puts the rows into the given order (a permutation of 0..RowCount-1).
    void ApplyRowOrder(const std::vector<int>& order);

private:
    using CellList = std::vector<std::unique_ptr<TCell>>;

    void checkRow(int index) const;
    void checkColumn(int index) const;
    std::unique_ptr<TCell> newCell(int col, bool childRow = false);
    std::unique_ptr<TRow> newRow() const;
    void updateShown(TRow& row, bool wasCounted);
    bool holding() const { return FGrid && FGrid->HoldsRemovedRows(); }
    // Takes a row out of the list (and frees it unless the owner holds it).
    void dropRow(std::unique_ptr<TRow> row);
    void dropCells(CellList&& cells);
    void dropAllRows();

    TCellsOwner* FGrid;
    TGxColumns* FColumns;
    std::vector<CellList> FCells;
    std::vector<std::unique_ptr<TRow>> FRows;
    int FShownCount = 0;
    uint64_t FRowChanges = 0;
    std::vector<std::unique_ptr<TRow>> FRemovedRows;
    std::vector<CellList> FRemovedCells;
};
