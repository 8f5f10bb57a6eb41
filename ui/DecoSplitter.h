// Splitters of the main window: a splitter that asks before it lets a panel
// take a new size, and the decoration of the vertical splitter that collapses
// the right panel on a double click and brings it back on the next.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSplitter>
#include <QSplitterHandle>

#include <functional>

// A two-pane splitter whose second pane is "the panel" the handle moves
// (the right or bottom panel of the window).
class TPanelSplitter : public QSplitter {
    Q_OBJECT
public:
    TPanelSplitter(Qt::Orientation orientation, const QString& handleName, QWidget* parent = nullptr);

    // Answers whether the panel may take newSize (current: its size now).
    std::function<bool(int newSize, int current)> OnCanResize;
    // The panel's size along the splitter.
    int PanelSize() const;
    // Gives the panel that size, keeping its far edge in place.
    void SetPanelSize(int size);
    // The smallest size the panel is let down to.
    int MinSize() const { return FMinSize; }
    void SetMinSize(int size) { FMinSize = size; }
    // Moves the handle as a mouse drag would, through OnCanResize; true when moved.
    bool DragHandleTo(int pos);

signals:
    // After every drag and every mouse release on the handle.
    void Moved();

protected:
    QSplitterHandle* createHandle() override;

private:
    friend class TPanelSplitterHandle;
    int FMinSize = 1;
    QString FHandleName;
};

class TPanelSplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    TPanelSplitterHandle(Qt::Orientation orientation, TPanelSplitter* parent);
    bool TryMove(int pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TPanelSplitter* FSplitter;
    int FPressOffset = 0;
    bool FDragging = false;
};

class TDecoSplitter : public QObject {
    Q_OBJECT
public:
    // Attaches to the splitter's handle; the panel is the splitter's second pane.
    TDecoSplitter(TPanelSplitter* splitter, const QPixmap& gripBitmap, int gripCount);

    bool ExpandOnHover = false;
    QPixmap GripBitmap;
    int GripCount = 10;
    QColor NormalColor;
    QColor HotColor = Qt::white;
    bool Collapsed = false;
    int RestoreSize = 0;
    int TargetSize = 0;

    // Double click, or a click in the grip band: collapse, or give back the
    // size the panel had.
    void Toggle();
    // After a drag or a release: remember a size the user chose, apply the
    // target size, and tell whether the panel is collapsed.
    void Moved();
    void ExpandWhenCollapsed();
    // The grip band: the handle's full width and 4 x GripCount pixels
    // centred along it.
    QRect GripBand() const;
    QColor CurrentColor() const { return FHot ? HotColor : NormalColor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    TPanelSplitter* FSplitter;
    QSplitterHandle* FHandle;
    bool FHot = false;
};
