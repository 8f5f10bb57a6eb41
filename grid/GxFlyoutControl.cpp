// Floating overlays of the grid family and the roll-mode marker.
#include "grid/GxFlyoutControl.h"

#include "grid/GxSharedCommon.h"
#include "grid/GxSharedDraw.h"

#include <QPainter>
#include <QPolygon>

TGxFlyoutControl::TGxFlyoutControl(QWidget* owner)
    : QWidget(owner ? owner->window() : nullptr)
    , m_owner(owner)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void TGxFlyoutControl::SetScreenBounds(const QPoint& screenTopLeft, const QSize& size)
{
    // The owner may have moved into another window since the flyout was made.
    if (m_owner && parentWidget() != m_owner->window() && m_owner->window() != this)
        setParent(m_owner->window());
    QWidget* top = parentWidget();
    // A child's geometry is relative to its parent; without a parent, screen coordinates apply as
    // they are.
    const QPoint local = top ? top->mapFromGlobal(screenTopLeft) : screenTopLeft;
    setGeometry(QRect(local, size));
    raise();
}

QRect TGxFlyoutControl::ScreenBounds() const
{
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

TRollShadow::TRollShadow(QWidget* owner)
    : TGxFlyoutControl(owner)
{
    // Mouse events pass through to the widget beneath, so the marker does not intercept them while
    // it lies under the pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // During construction this call reaches TRollShadow's own SetShape, even if a derived class
    // overrides it.
    SetShape();
}

QRegion TRollShadow::Shape()
{
    const QPolygon up({QPoint(-1, 7), QPoint(7, -1), QPoint(8, 0), QPoint(14, 7), QPoint(0, 6)});
    const QPolygon down({QPoint(-1, 15), QPoint(14, 15), QPoint(6, 22), QPoint(6, 22), QPoint(-1, 14)});
    QRegion region;
    region += QRegion(up, Qt::WindingFill);
    region += QRegion(down, Qt::WindingFill);
    // The ellipse in the box (5, 9)-(10, 14), right and bottom exclusive.
    region += QRegion(QRect(5, 9, 5, 5), QRegion::Ellipse);
    return region;
}

void TRollShadow::SetShape()
{
    setMask(Shape());
}

void TRollShadow::ShowAt(const QPoint& screenPoint)
{
    // Repeated at each showing, so that an override of SetShape takes effect once the object is
    // complete.
    SetShape();
    Origin = screenPoint;
    // The dot covers pixels 5 to 9 across and 9 to 13 down, so its centre (7, 11) lands on the
    // given point.
    SetScreenBounds(QPoint(screenPoint.x() - 7, screenPoint.y() - 11), QSize(32, 32));
}

void TRollShadow::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    // The whole rectangle is filled; the mask leaves only the arrows and the dot visible.
    p.fillRect(rect(), ToQColor(clGrayText));
}
