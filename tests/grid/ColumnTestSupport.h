// A stand-in grid for the column model and cell store tests: it answers the
// columns' questions from plain fields and records every report.
#pragma once

#include "grid/GxCells.h"
#include "grid/GxColumns.h"
#include "grid/GxThemesSupport.h"
#include "platform/FormatSettings.h"

#include <QApplication>
#include <QPalette>

#include <string>
#include <vector>

namespace gridtest {

// Lets tests drive the column collection and the cell store without a widget, and pins the
// application-wide state that results depend on. A test sets plain fields, the collection reads
// them through the owner's virtual calls, and its hooks turn reports into text lines in one log,
// so a sequence can be compared as strings. Structure reports are also passed on to the cell
// store. The two guard classes change global settings on construction and put them back on
// destruction, so each must outlive the code it serves.
class StandInGrid : public TGxColumnsOwner, public TCellsOwner {
public:
    StandInGrid()
        : Columns(this)
    {
        // An entry reads index, kind, value, with the index in creation order: moving the fourth
        // column from display position 3 to 1 gives "change 3 2 3".
        Columns.OnColumnChange = [this](TGxCustomColumn* c, TColumnChange kind, int value) {
            Log.push_back("change " + std::to_string(c->GetIndex()) + " " + std::to_string(int(kind)) + " "
                          + std::to_string(value));
        };
        // The second index goes to the cell store but not into the log.
        Columns.OnStructureChange = [this](TColumnsChangeKind kind, int index, int index2) {
            Log.push_back("structure " + std::to_string(int(kind)) + " " + std::to_string(index));
            Cells.ColumnsChange(kind, index, index2);
        };
        Columns.OnColumnsChange = [this](TColumnsChangeKind kind, int index) {
            Log.push_back("columns " + std::to_string(int(kind)) + " " + std::to_string(index));
        };
    }
    ~StandInGrid() override
    {
        // Members are destroyed in reverse order, Cells before Columns, so a structure report
        // raised while Columns goes down would reach a dead cell store. OnColumnsChange can stay
        // set because it writes only to Log, which is declared earlier and outlives Columns.
        Columns.OnColumnChange = nullptr;
        Columns.OnStructureChange = nullptr;
    }

    bool ShowsIndicator() const override { return Indicator; }
    int ColumnAreaWidth() const override { return AreaWidth; }
    bool HasRows() const override { return Rows; }
    bool HorzScrollBarShown() const override { return HorzBar; }
    int HorzScrollPosition() const override { return HorzPosition; }
    QFont GridFont() const override { return Font; }
    TColor GridFontColor() const override { return FontColor; }
    int FixedCols() const override { return Fixed; }
    int SelectedColumn() const override { return Selected; }
    const TGxCustomColumn* PressedColumn() const override { return nullptr; }
    const TGxCustomColumn* HotColumn() const override { return nullptr; }
    bool IsDestroying() const override { return false; }
    void RefreshColumnArea(const TGxCustomColumn* c, TColumnArea area) override
    {
        Log.push_back("refresh " + std::to_string(c ? c->GetIndex() : -1) + " " + std::to_string(int(area)));
    }
    TRect BandRect(int part) const override { return part == 1 ? TRect(0, 0, 400, 18) : TRect(0, 200, 400, 222); }
    TColor GetDrawCellColor(int, int) override { return clWhite; }
    TColor GetDrawTextColor(int, int) override { return clBlack; }

    bool Indicator = false;
    int AreaWidth = 400;
    bool Rows = true;
    bool HorzBar = false;
    int HorzPosition = 0;
    QFont Font;
    TColor FontColor = clWindowText;
    int Fixed = 0;
    int Selected = 0;
    std::vector<std::string> Log;

    // Declared after the fields above, so they are initialised before the collection receives this
    // grid as its owner.
    TGxColumns Columns;
    TCells Cells{this, &Columns};
};

// Decimal "." or "," as the case asks; dates as yyyy-MM-dd HH:mm:ss.
class FixedFormat {
public:
    explicit FixedFormat(QChar decimal = u'.', QChar thousand = u',')
        : m_saved(FormatSettings())
    {
        FormatSettings().DecimalSeparator = decimal;
        FormatSettings().ThousandSeparator = thousand;
        FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
    }
    // Writes back the whole copy taken before the constructor's changes, so overlapping guards
    // must end in reverse order of their start.
    ~FixedFormat() { FormatSettings() = m_saved; }

private:
    TFormatSettings m_saved;
};

// Classic drawing with a known palette, for tests that read pixels.
class ClassicPalette {
public:
    ClassicPalette()
        : m_saved(QApplication::palette())
        , m_mode(GetThemeMode())
    {
        QPalette p;
        p.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
        p.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
        p.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
        p.setColor(QPalette::Text, QColor(0, 0, 0));
        // Must follow the Text line above: setting a role without a group sets it for every group
        // and would overwrite this disabled colour.
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6D, 0x6D, 0x6D));
        p.setColor(QPalette::Highlight, QColor(0x33, 0x99, 0xFF));
        p.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
        QApplication::setPalette(p);
        SetThemeMode(ThemeMode::Classic);
    }
    ~ClassicPalette()
    {
        QApplication::setPalette(m_saved);
        SetThemeMode(m_mode);
    }

private:
    QPalette m_saved;
    ThemeMode m_mode;
};

} // namespace gridtest
