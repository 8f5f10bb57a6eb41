// The window's side of its three grids (results, folders, tags): the few
// calls it makes on them. Until the program's own grid control is in the
// build, a plain table stands behind these calls; the window never reaches
// past them, so the grid control replaces this file alone.
#pragma once

#include <QString>
#include <QTableWidget>
#include <QVariant>

#include <functional>

class TGridSeam : public QTableWidget {
    Q_OBJECT
public:
    // objectName is the grid's component name ("DupGrid", "FoldersGrid", "TagsGrid").
    TGridSeam(const QString& name, QWidget* parent = nullptr);

    enum TColumnKind { ckText, ckCheckBox, ckNumber };
    // Adds a column; returns its index.
    int AddColumn(const QString& header, int width, TColumnKind kind = ckText);
    TColumnKind ColumnKind(int col) const;

    int RowCount() const { return rowCount(); }
    void SetRowCount(int rows);
    // Check-box cells hold 0 or 1; others their text.
    QVariant Cell(int col, int row) const;
    void SetCell(int col, int row, const QVariant& value);
    // The object a row stands for (a scanned file of the results).
    void* RowObject(int row) const;
    void SetRowObject(int row, void* object);

    // Background of every cell of a row.
    void SetRowColor(int row, const QColor& colour);
    QColor RowColor(int row) const;

    int FocusedRow() const { return currentRow(); }
    void SetFocusedRow(int row);
    // An in-place editor is open.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

    void SetRowHeight(int height);
    void SetHeaderHeight(int height);
    void SetColumnVisible(int col, bool visible);
    void SetHeaderVisible(bool visible);
    // The last column takes the width left over (an auto-size column).
    void SetLastColumnAutoSize(bool on);

    // Column widths, order and visibility under a key of the settings store.
    void SaveColumnLayout(const QString& key) const;
    void LoadColumnLayout(const QString& key);

    // Fired when a column header is clicked.
    std::function<void(int col)> OnHeaderClick;
    // Fired after the user changed a check-box cell.
    std::function<void(int col, int row)> OnCheckChanged;

private:
    QVector<TColumnKind> FKinds;
    bool FFilling = false;
};
