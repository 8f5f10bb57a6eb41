// The tree's hint window: node hints, header hints and node tooltips (the full
// text of a cut-off label, drawn exactly over the label). The tree decides
// whether and where a hint shows; the window sizes and paints it.
#pragma once

#include "tree/DataTrees.h"

#include <QWidget>

class TDataTreeHintWindow : public QWidget {
    Q_OBJECT

public:
    explicit TDataTreeHintWindow(QWidget* owner = nullptr);

    // The window rectangle for data; only its size matters to the caller.
    // Empty: nothing to show.
    QRect CalcHintRect(int maxWidth, const QString& text, const TDTHintData* data);
    const TDTHintData& HintData() const { return FHintData; }
    int TextHeight() const { return FTextHeight; }
    // Whether a key leaves the hint in place (the four arrow keys do).
    static bool KeepsHint(int key);

protected:
    // Its paint runs the tree's hint handlers: their errors end here.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool IsTooltip() const;
    TDTHintData FHintData;
    int FTextHeight = 0;
};
