// The concrete grid the program's lists use: the grid base answered from a
// cell store, with rows added, inserted, deleted, moved and exchanged, cell
// formatting and comparison events, and the start row count.
#pragma once

#include "grid/GxCells.h"
#include "grid/GxCustomGrid.h"

#include <memory>
#include <vector>

class TGxGrid : public TGxCustomGrid, public TCellsOwner {
    Q_OBJECT
public:
    explicit TGxGrid(QWidget* parent = nullptr);
    ~TGxGrid() override;

    TCells* Cells() const { return m_cells.get(); }
    int LastAddedRow = 0;
    TGxEvent<void(Sender, int col, int row, TColor& textColor, TFontStyles& fontStyle, TCellState state)>
        OnCellFormating;
    TGxEvent<void(Sender, TCell* cell1, TCell* cell2, int& compare)> OnCompare;
    TGxEvent<void(Sender, int row)> OnExpand;

    int StartRowCount() const { return m_startRowCount; }
    void SetStartRowCount(int value);

    TCell* GetCell(int col, int row);
    // A caller that sets a row's Selected flag directly (the quick-check
    // dialog does) repaints the grid itself.
    TRow* GetRow(int index) const;
    void AddChildRow(int index, bool asLastChild);
    void AddRowsSilently(int count);
    void DeleteChildren(int index);
    // The row and every row below it in the tree, ascending, found through
    // the parent links (a sort may have scattered them).
    std::vector<int> SubtreeRows(int index) const;
    // Rows below `index` in its subtree, and the pixels they and the row take when shown.
    void GetSubtreeExtent(int index, int& count, int& height);
    // Keeps the screen in step when one row of height h is shown or added (or hidden or removed).
    void ScrollForRow(int row, int h, bool added);
    // Takes the first and last visible rows from the rows as they now lie
    // (0 and 0 without rows).
    void ResetVisibleBounds();

    // ---- overrides of the grid base
    bool PrepareCellDisplay(int col, int row, TCellState state) override;
    TColor GetCellColor(int col, int row) override;
    QString GetCellHint(int col, int row) override;
    TCellInfo GetCellInfo(int col, int row) override;
    QString GetCells(int col, int row) override;
    void SetCells(int col, int row, const QString& value) override;
    QString GetDrawText(int col, int row) override;
    QString GetDisplayText(int col, int row) override;
    int GetFirstVisibleRow() override { return FFirstVisibleRow; }
    int GetLastVisibleRow() override { return FLastVisibleRow; }
    int GetRowCount() const override;
    int GetShownRowCount() override;
    int GetRowHeight(int index) override;
    int GetRowImageIndex(int index) override;
    int GetRowLevel(int index) override;
    bool GetSelected(int index) override;
    bool GetRowVisible(int index) override;
    void SetRowHeight(int index, int value) override;
    void SetRowSize(int value) override;
    void SetRowVisible(int index, bool value) override;
    void SetSelected(int index, bool value) override;
    void ApplyCellFormating(int col, int row, const QString& value, TCellState state) override;
    void ColumnsChange(TColumnsChangeKind kind, int index, int index2) override;
    bool IsCellHidden(int col, int row) override;
    int AddRow(int count) override;
    void InsertRows(int pos, int count) override;
    void DeleteRow(int index) override;
    void ClearRows() override;
    void MoveRow(int fromPos, int toPos) override;
    void ExchangeRows(int index1, int index2) override;
    void CalculateFooter(bool visibleOnly) override;
    void ResetColumnCells(int col) override;
    void SelectRange(int fromRow, int toRow, bool value) override;
    TColor GetDrawCellColor(int col, int row) override { return TGxCustomGridControl::GetDrawCellColor(col, row); }
    TColor GetDrawTextColor(int col, int row) override { return TGxCustomGridControl::GetDrawTextColor(col, row); }
    bool HoldsRemovedRows() const override { return HoldsRemovedColumns(); }
    void RemovedHeld() override { TGxCustomGrid::RemovedHeld(); }
    const TRow* RowRecord(int index) const override;
    int FindRowRecord(const TRow* row, int hint) const override;
    uint64_t RowChanges() const override;

    // ---- tree rows, plays, footers and scaling (GxGridTree.cpp)
    bool GetExpanded(int index) const;
    void SetExpanded(int index, bool value);
    int GetNextSibling(int index) const;
    int GetParentIndex(int index) const;
    // Row := its parent row; NextSibling := its next sibling (-1 for none).
    virtual void GetTreeLinks(int& row, int& nextSibling) const;
    void PrepareTreeDisplay(int col, int row, TColumnDisplay* display) override;
    void FillPlayInfo(TColumnPlay* play) override;
    void ApplyPlayValue(TColumnPlay* play) override;
    void ToggleExpanded(TColumnPlay* play) override;
    // Scales header, row and footer sizes, widths and own fonts by M/D.
    void RescaleSizes(int m, int d);
    virtual void DoExpand(int row);
    void SortColumn(TGxCustomColumn* column, bool ascending) override;

    void DoCellFormating(int col, int row, TColor& textColor, TFontStyles& fontStyle, TCellState state);
    void DoCompare(TCell* cell1, TCell* cell2, int& compare);

protected:
    void ReleaseRemoved() override;

private:
    // Deletes the rows of a subtree (ascending, the root included) but its root.
    void RemoveChildRows(int index, const std::vector<int>& subtree);
    void ShowChildren(int index);
    void HideChildren(int index);
    // Puts the top row, the bar and the screen right once after an expand
    // or collapse; `position` is the count of visible rows above the top row.
    void SettleTopRow(int position);
    void CellStoreChange(int col, int row);
    // The cell store takes a change of the columns.
    void CellsFollowColumns(TColumnsChangeKind kind, int index, int index2);
    void CheckCell(int col, int row) const;

    std::unique_ptr<TCells> m_cells;
    int m_startRowCount = 0;
};
