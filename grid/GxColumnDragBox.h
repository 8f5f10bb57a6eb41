// The floating pieces of a column move: a copy of the dragged column's
// header that follows the mouse, and the two red arrows above and below the
// header that mark where the column would drop.
#pragma once

#include "grid/GxFlyoutControl.h"

#include <functional>
#include <memory>

class TGxCustomColumn;
class TGxCustomGridControl;
class TStyleDisplay;

class TDragArrow : public TGxFlyoutControl {
    Q_OBJECT
public:
    explicit TDragArrow(QWidget* owner);
    // 1 the upward arrow, 2 the downward arrow.
    int Shape() const { return m_shape; }
    void SetShape(int shape);
    static QRegion ShapeRegion(int shape);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_shape = 0;
};

class TColumnDragBox : public TGxFlyoutControl {
    Q_OBJECT
public:
    explicit TColumnDragBox(TGxCustomGridControl* grid);
    ~TColumnDragBox() override;
    TGxCustomColumn* Column() const { return m_column; }
    std::function<void(const QPoint& screen)> OnDrop;
    std::function<void(const QPoint& screen)> OnMove;
    // Shows the box (unless hidden) for the column and takes the mouse.
    void StartDrag(int x, int y, TGxCustomColumn* column, bool hidden);
    // The moves and the release while the box holds the mouse.
    void DragMoveTo(const QPoint& screen);
    void DragDrop(const QPoint& screen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TGxCustomGridControl* m_grid;
    TGxCustomColumn* m_column = nullptr;
    std::unique_ptr<TStyleDisplay> m_painter;
};
