// A grid of text columns filled with "a0", "b0", ... for the selection,
// sorting, editing and tree tests, with a log of the events they check.
#pragma once

#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"

#include <QApplication>

#include <string>
#include <vector>

namespace gridtest {

struct WorkedGrid {
    TGxGrid grid;
    std::vector<std::string> log;

    explicit WorkedGrid(int columns = 3, int rows = 10, TGridOptions options = goHeader | goSelectFullRow)
    {
        grid.resize(320, 240);
        grid.SetOptions(options);
        for (int i = 0; i < columns; ++i) {
            auto* c = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
            c->Header().SetCaption(QStringLiteral("C%1").arg(i));
            c->SetWidth(80);
        }
        if (rows > 0) {
            grid.AddRow(rows);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    grid.SetCells(c, r, QStringLiteral("%1%2").arg(QChar('a' + c)).arg(r));
        }
    }

    // Records the selection events as "before c r", "deselect c r", "select c r".
    void logSelection()
    {
        grid.OnBeforeSelect = [this](TGxCustomGridControl*, int c, int r, bool&) { add("before", c, r); };
        grid.OnDeselectCell = [this](TGxCustomGridControl*, int c, int r) { add("deselect", c, r); };
        grid.OnSelectCell = [this](TGxCustomGridControl*, int c, int r) { add("select", c, r); };
    }
    void add(const char* what, int c, int r)
    {
        log.push_back(std::string(what) + " " + std::to_string(c) + " " + std::to_string(r));
    }
    std::vector<int> selectedRows()
    {
        std::vector<int> rows;
        for (int r = 0; r < grid.GetRowCount(); ++r)
            if (grid.GetSelected(r))
                rows.push_back(r);
        return rows;
    }
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < grid.GetRowCount(); ++r)
            out << grid.GetCells(c, r);
        return out;
    }
};

} // namespace gridtest
