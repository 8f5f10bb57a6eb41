// Small floating windows of the grid family drawn above everything else in
// the window: the roll-mode marker, and the column drag box and drop arrows
// of the grid header. They are masked child overlays of the owner's top-level
// window, placed from screen points.
#pragma once

#include <QPoint>
#include <QRegion>
#include <QWidget>

class TGxFlyoutControl : public QWidget {
    Q_OBJECT
public:
    // `owner` is the control the flyout belongs to; it lives in the owner's
    // top-level window and is hidden until placed.
    explicit TGxFlyoutControl(QWidget* owner);
    QWidget* Owner() const { return m_owner; }
    // Places the flyout at a rectangle in screen coordinates and raises it.
    void SetScreenBounds(const QPoint& screenTopLeft, const QSize& size);
    // The flyout's rectangle in screen coordinates.
    QRect ScreenBounds() const;

private:
    QWidget* m_owner;
};

// The grey marker of middle-button rolling: an up arrow, a down arrow and a
// dot between them, centred on the point where the button went down.
class TRollShadow : public TGxFlyoutControl {
    Q_OBJECT
public:
    explicit TRollShadow(QWidget* owner);
    QPoint Origin;
    void ShowAt(const QPoint& screenPoint);
    virtual void SetShape();
    // The outline of the marker in its own coordinates.
    static QRegion Shape();

protected:
    void paintEvent(QPaintEvent* event) override;
};
