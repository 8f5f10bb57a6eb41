// The window's side of its three grids (results, folders, tags): the grid
// control with the few row, cell and column calls the window makes on it,
// so that the window reads and writes cells by column and row alone.
#pragma once

#include "grid/GxGrid.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class TGxCustomColumn;
class TGxVirtualColumn;

class TGridSeam : public TGxGrid {
    Q_OBJECT
public:
    // objectName is the grid's component name ("DupGrid", "FoldersGrid", "TagsGrid").
    TGridSeam(const QString& name, QWidget* parent = nullptr);

    // ckVirtualText columns store nothing: their text comes from OnGetText of
    // the column (VirtualColumn); ckProgress shows a percentage bar.
    enum TColumnKind { ckText, ckCheckBox, ckNumber, ckVirtualText, ckProgress };
    // Adds a column; returns its index.
    int AddColumn(const QString& header, int width, TColumnKind kind = ckText);
    TColumnKind ColumnKind(int col) const;
    TGxCustomColumn* Column(int col) const;
    // The column as a virtual column, or null.
    TGxVirtualColumn* VirtualColumn(int col) const;

    int RowCount() const { return GetRowCount(); }
    // Clears the rows and adds `rows` empty ones.
    void SetRowCount(int rows);
    // Check-box cells hold 0 or 1, number cells an integer, progress cells a
    // number; others their text.
    QVariant Cell(int col, int row) const;
    void SetCell(int col, int row, const QVariant& value);
    // The object a row stands for (a scanned file of the results): the
    // object reference of every cell of the row.
    void* RowObject(int row) const;
    void SetRowObject(int row, void* object);

    // Background of every cell of a row.
    void SetRowColor(int row, const QColor& colour);
    QColor RowColor(int row) const;

    int FocusedRow() const { return FSelectedRow; }
    void SetFocusedRow(int row);

    // Where the user is in the list, told by the objects the rows stand for
    // and the scroll position, so rows cleared and added again (in the same
    // order or another) can bring it back.
    struct TRowPlace {
        void* Focused = nullptr;
        int Column = -1;
        // The focused row, when it was on the screen.
        int ShownRow = -1;
        QList<void*> Selected;
        int Top = 0;
        int Left = 0;
    };
    TRowPlace SaveRowPlace();
    // Focuses and selects the rows of the kept objects that are still
    // listed, then scrolls back to where the list was.
    void RestoreRowPlace(const TRowPlace& place);
    // The selected rows in order; with orFocused the focused row alone when
    // none is selected.
    QList<int> SelectedRows(bool orFocused = true);
    bool RowSelected(int row) { return IsValidRow(row) && GetSelected(row); }
    // Exactly these rows selected.
    void SelectRows(const QList<int>& rows);
    void SelectAll();
    // An in-place editor is open.
    bool Editing() const { return IsEditing(); }

    using TGxGrid::SetRowHeight;
    void SetRowHeight(int height) { SetRowSize(height); }
    void SetHeaderHeight(int height) { SetHeaderSize(height); }
    void SetColumnVisible(int col, bool visible);
    bool ColumnVisible(int col) const;
    int ColumnWidth(int col) const;
    void SetColumnWidth(int col, int width);
    void SetHeaderVisible(bool visible);
    // The last column takes the width left over (an auto-size column).
    void SetLastColumnAutoSize(bool on);

    // Column widths, order, visibility and sorting under a key of the
    // settings store.
    using TGxCustomGridControl::LoadColumnLayout;
    using TGxCustomGridControl::SaveColumnLayout;
    void SaveColumnLayout(const QString& key) { SaveColumnLayout(key, QString()); }
    void LoadColumnLayout(const QString& key) { LoadColumnLayout(key, QString()); }

    // Fired after the user changed a check-box cell (a click or Space);
    // never for the window's own writes through SetCell.
    std::function<void(int col, int row)> OnCheckChanged;

    // A check box toggled by the user (a click or Space) lands here.
    void ApplyPlayValue(TColumnPlay* play) override;

    // Answers true when a sort by the column should leave the rows where they
    // are (OnAfterSort puts them in order itself): no row is compared.
    std::function<bool(int col)> KeepRowOrder;
    void SortColumn(TGxCustomColumn* column, bool ascending) override;

protected:
    // With the keyboard focus and no current row (an empty list, or rows of
    // which none has been made current yet) the list's body is framed, so
    // the focus is never invisible.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QVector<TColumnKind> FKinds;
    int FFilling = 0;
};

// A command that changes many rows: the grid's check handler detached and
// its repaints held for the scope's life, both restored however it ends.
class TGridChangeScope {
public:
    explicit TGridChangeScope(TGridSeam* grid) : FGrid(grid), FHandler(grid->OnCheckChanged)
    {
        FGrid->OnCheckChanged = nullptr;
        FGrid->BeginUpdate();
    }
    ~TGridChangeScope()
    {
        FGrid->EndUpdate(true);
        FGrid->OnCheckChanged = FHandler;
    }
    TGridChangeScope(const TGridChangeScope&) = delete;
    TGridChangeScope& operator=(const TGridChangeScope&) = delete;

private:
    TGridSeam* FGrid;
    std::function<void(int, int)> FHandler;
};
