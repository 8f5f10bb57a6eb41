// The cell painters and cell click handlers of the column kinds: text and
// number cells, check boxes, progress bars and tree cells with their lines
// and buttons; the check-box toggle and the tree expand button.
#pragma once

#include "grid/GxColumns.h"

class TGxProgressColumn;

// Tree geometry: each level indents this many pixels.
constexpr int kTreeLevelIndent = 19;

class TTextColumnDisplay : public TColumnDisplay {
public:
    using TColumnDisplay::TColumnDisplay;
    void Paint() override;
};

class TNumberColumnDisplay : public TColumnDisplay {
public:
    using TColumnDisplay::TColumnDisplay;
    void Paint() override;
};

class TCheckBoxColumnDisplay : public TColumnDisplay {
public:
    using TColumnDisplay::TColumnDisplay;
    void Paint() override;
    virtual void DrawCheckBox(const TRect& rect, bool checked, bool hot, bool pressed);
    QSize GetContentSize() const override;
    // Side of the drawn box: 16 styled, 11 classic.
    static int BoxSize();
    // Where the box of that size sits in Rect for the column's alignments.
    static QPoint BoxPosition(const TGxCustomColumn* column, const TRect& rect);
};

class TProgressColumnDisplay : public TColumnDisplay {
public:
    using TColumnDisplay::TColumnDisplay;
    void Paint() override;
    // With ShowText, the room its percent text needs (and the room kept for
    // the text beside the bar); without it, no text to fit.
    QSize GetContentSize() const override;
    // The percent text of Value: Value / Max * 100 with Precision decimals and "%".
    static QString PercentText(const TGxProgressColumn* column, double value);
};

class TTreeColumnDisplay : public TColumnDisplay {
public:
    using TColumnDisplay::TColumnDisplay;
    void Paint() override;
    TRect GetTextRect() const override;
    QSize GetContentSize() const override;
};

class TCheckBoxColumnPlay : public TColumnPlay {
public:
    using TColumnPlay::TColumnPlay;
    void KeyPress(QChar& key) override;
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void DoChange() override;

private:
    void toggle();
};

class TTreeColumnPlay : public TColumnPlay {
public:
    using TColumnPlay::TColumnPlay;
    void KeyPress(QChar& key) override;
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
};
