// The painters of a grid's fixed parts: column headers, the input line,
// footers, the indicator column and the header area right of the last
// column. One painter per header style; the grid keeps one of each and paints
// through the one its HeaderStyle names.
#pragma once

#include "grid/GxColumns.h"
#include "grid/GxGridTypes.h"

#include <QFont>
#include <QString>

#include <functional>
#include <vector>

class QPainter;
class TGxCustomGridControl;

enum TStyleOption : int {
    soHotTracking = 1 << 0,       // headers repaint when the mouse enters or leaves them
    soPressedInversion = 1 << 1,  // a pressed header is drawn inverted
    soOwnSortArrow = 1 << 2,      // the style draws its own sort arrow
};

class TStyleDisplay {
public:
    explicit TStyleDisplay(TGxCustomGridControl* grid);
    virtual ~TStyleDisplay() = default;
    TStyleDisplay(const TStyleDisplay&) = delete;
    TStyleDisplay& operator=(const TStyleDisplay&) = delete;

    QPainter* Canvas = nullptr;
    bool ShowSortArrow = true;
    bool Themed = false;
    TGxCustomGridControl* Grid;
    std::function<void(int index, const TRect& rect)> OnDrawFooter;
    std::function<void(int index, const TRect& rect)> OnDrawHeader;

    virtual int GetStyleOptions() const { return 0; }
    virtual void AdjustHeaderTextRect(TRect&) const {}
    virtual void DrawSortArrow(int x, int y, bool ascending);
    virtual void DrawFooterContent(TGxCustomColumn* column, const TRect& rect);
    virtual void DrawHeaderContent(TGxCustomColumn* column, const TRect& rect);
    virtual void DrawStripBackground(const TRect& rect) { DrawIndicatorCorner(rect, false); }
    virtual void DrawIndicatorCorner(const TRect& rect, bool isFooter);
    virtual void DrawFooterCell(TGxCustomColumn* column, const TRect& rect, bool gridLines);
    virtual void DrawHeaderCell(TGxCustomColumn* column, const TRect& rect);
    virtual void DrawHeaderBackground(TGxCustomColumn*, const TRect&) {}
    virtual void DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted);
    virtual void DrawIndicatorState(const TRect& rect, bool selected, bool highlighted);
    virtual void DrawInputCell(TGxCustomColumn* column, const TRect& rect, bool gridLines, bool inputActive,
                               bool focused);
    virtual void DrawHeaderTail(const TRect& rect);

    // Width a column needs for its header content (glyph and caption).
    int GetHeaderContentWidth(TGxCustomColumn* column) const;
    // Header and footer text: left-aligned in Rect, vertically centred, end ellipsis.
    void DrawHeaderText(const TRect& rect, const QString& text, bool multiLine);

protected:
    // Inverts Rect on the canvas (the pressed header, the highlighted indicator).
    void InvertRect(const TRect& rect);
    void Line(TColor color, int x1, int y1, int x2, int y2);
    void Pixel(TColor color, int x, int y);
    void Fill(const TRect& rect, TColor color);
    // The caption's extent C of the header content rules, in a header Width wide.
    int CaptionExtent(TGxCustomColumn* column, int width) const;

private:
    // The widest lines of the multi-line captions of megabytes last measured:
    // such a caption is measured once, not on every paint.
    struct TMeasuredCaption {
        QString Caption;
        QFont Font;
        int Width = 0;
        int Extent = 0;
    };
    mutable std::vector<TMeasuredCaption> FMeasuredCaptions;
    mutable size_t FNextMeasured = 0;
};

class TDefaultStyleDisplay : public TStyleDisplay {
public:
    using TStyleDisplay::TStyleDisplay;
    int GetStyleOptions() const override { return Themed ? soHotTracking : soPressedInversion; }
    void DrawIndicatorCorner(const TRect& rect, bool isFooter) override;
    void DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect) override;
    void DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted) override;
    void DrawHeaderTail(const TRect& rect) override;
};

class TFlatStyleDisplay : public TStyleDisplay {
public:
    using TStyleDisplay::TStyleDisplay;
    void DrawStripBackground(const TRect& rect) override;
    void DrawIndicatorCorner(const TRect& rect, bool isFooter) override;
    void DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect) override;
    void DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted) override;

private:
    void FlatCell(const TRect& rect, TColor color);
};

// The two styles coloured from the colour scheme: a gradient header with
// scheme separators.
class TSchemeStyleDisplay : public TStyleDisplay {
public:
    TSchemeStyleDisplay(TGxCustomGridControl* grid, int topEntry, int bottomEntry, bool whiteTop);
    void AdjustHeaderTextRect(TRect& rect) const override { rect.Left += 2; }
    void DrawStripBackground(const TRect& rect) override;
    void DrawIndicatorCorner(const TRect& rect, bool isFooter) override;
    void DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect) override;
    void DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted) override;

protected:
    TColor TopColor() const;
    TColor BottomColor() const;

private:
    int m_topEntry;
    int m_bottomEntry;
    bool m_whiteTop;
};

class TSchemeGradientStyleDisplay : public TSchemeStyleDisplay {
public:
    explicit TSchemeGradientStyleDisplay(TGxCustomGridControl* grid) : TSchemeStyleDisplay(grid, 11, 11, true) {}
};

class TSchemeLightStyleDisplay : public TSchemeStyleDisplay {
public:
    explicit TSchemeLightStyleDisplay(TGxCustomGridControl* grid) : TSchemeStyleDisplay(grid, 6, 7, false) {}
    void DrawSortArrow(int x, int y, bool ascending) override;
};

class TOldStyleDisplay : public TStyleDisplay {
public:
    using TStyleDisplay::TStyleDisplay;
    int GetStyleOptions() const override { return soPressedInversion; }
    void DrawIndicatorCorner(const TRect& rect, bool isFooter) override;
    void DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect) override;
    void DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted) override;
};

class TShadedBottomStyleDisplay : public TStyleDisplay {
public:
    using TStyleDisplay::TStyleDisplay;
    int GetStyleOptions() const override { return soPressedInversion; }
    void AdjustHeaderTextRect(TRect& rect) const override { rect.Bottom -= 3; }
    void DrawStripBackground(const TRect& rect) override;
    void DrawIndicatorCorner(const TRect& rect, bool isFooter) override;
    void DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect) override;
};

class TWhiteBandStyleDisplay : public TStyleDisplay {
public:
    using TStyleDisplay::TStyleDisplay;
    int GetStyleOptions() const override { return soOwnSortArrow; }
    void AdjustHeaderTextRect(TRect& rect) const override { rect.Left += 2; }
    void DrawHeaderBackground(TGxCustomColumn* column, const TRect& rect) override;
    void DrawIndicatorCell(const TRect& rect, int row, bool selected, bool highlighted) override;
};

// A footer caption formatted by a text mask: each of "0 9 # L l A a C c"
// takes the next character of the text (a blank when it has run out), "\"
// makes the next mask character literal, others are copied, ";" ends the mask.
QString FormatMaskText(const QString& mask, const QString& text);
