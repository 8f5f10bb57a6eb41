// A shown window holding a grid of text columns ("0-0", "1-0", ...) beside a
// line edit to move the focus to, driven with real mouse and key events; it
// records header, cell and double clicks.
#pragma once

#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <vector>

namespace gridtest {

// The rows a to b, as a list of selected rows reads.
inline std::vector<int> RowRange(int a, int b)
{
    std::vector<int> v;
    for (int r = a; r <= b; ++r)
        v.push_back(r);
    return v;
}

// The grid's viewport as it is painted now.
inline QImage Shot(TGxGrid& grid)
{
    QApplication::processEvents();
    return grid.viewport()->grab().toImage();
}

struct InputGrid {
    ClassicLook look;
    QWidget window;
    QLineEdit other{&window};
    TGxGrid grid{&window};
    std::vector<int> headerClicks;
    std::vector<QPoint> cellClicks;
    std::vector<QPoint> dblClicks;

    explicit InputGrid(int columns = 3, int rows = 30)
    {
        window.resize(420, 320);
        other.setGeometry(0, 290, 100, 20);
        grid.setGeometry(0, 0, 400, 280);
        grid.SetOptions(goHeader | goGrid | goMultiSelect | goSelectFullRow);
        for (int i = 0; i < columns; ++i) {
            auto* c = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
            c->SetWidth(100);
            c->Header().SetCaption(QStringLiteral("Col %1").arg(i));
        }
        grid.AddRow(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                grid.SetCells(c, r, QStringLiteral("%1-%2").arg(c).arg(r));
        grid.OnHeaderClick = [this](TGxCustomGridControl*, int col) { headerClicks.push_back(col); };
        grid.OnCellClick = [this](TGxCustomGridControl*, int c, int r) { cellClicks.emplace_back(c, r); };
        grid.OnCellDblClick = [this](TGxCustomGridControl*, int c, int r) { dblClicks.emplace_back(c, r); };
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid.setFocus();
    }
    QWidget* vp() { return grid.viewport(); }
    QPoint CellCenter(int col, int row)
    {
        const TRect r = grid.GetCellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    QPoint HeaderCenter(int col)
    {
        const TGxCustomColumn* c = grid.Columns()->GetItem(col);
        return QPoint(c->GetDrawLeft() + c->Width() / 2, grid.HeaderSize() / 2);
    }
    void Click(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
    {
        Send(vp(), QEvent::MouseButtonPress, b, b, p, mods);
        Send(vp(), QEvent::MouseButtonRelease, b, Qt::NoButton, p, mods);
    }
    std::vector<int> SelectedRows() { return SelectedRowsOf(grid); }
    // Every column edits its cells in place.
    void EditableColumns()
    {
        for (int i = 0; i < grid.Columns()->GetCount(); ++i) {
            TGxCustomColumn* c = grid.Columns()->GetItem(i);
            c->SetOptions(c->Options() | coEditing);
        }
    }
};

} // namespace gridtest
