// The floating pieces of a column move: the drag box and the drop arrows.
#include "grid/GxColumnDragBox.h"

#include "grid/GxCustomGridControl.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxStyleDisplays.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

namespace {
constexpr int kArrowSize = 9;
} // namespace

TDragArrow::TDragArrow(QWidget* owner)
    : TGxFlyoutControl(owner)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kArrowSize, kArrowSize);
}

QRegion TDragArrow::ShapeRegion(int shape)
{
    if (shape == 1)
        return QRegion(QPolygon({QPoint(-1, 5), QPoint(4, -1), QPoint(9, 5), QPoint(6, 5), QPoint(6, 9), QPoint(3, 9),
                                 QPoint(3, 4), QPoint(0, 5)}),
                       Qt::WindingFill);
    return QRegion(QPolygon({QPoint(5, 0), QPoint(3, 0), QPoint(3, 4), QPoint(0, 4), QPoint(4, 9), QPoint(9, 4),
                             QPoint(6, 4), QPoint(6, 0)}),
                   Qt::WindingFill);
}

void TDragArrow::SetShape(int shape)
{
    m_shape = shape;
    setMask(ShapeRegion(shape));
}

void TDragArrow::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 0, 0));
}

TColumnDragBox::TColumnDragBox(TGxCustomGridControl* grid)
    : TGxFlyoutControl(grid)
    , m_grid(grid)
    , m_painter(std::make_unique<TDefaultStyleDisplay>(grid))
{
    setMouseTracking(true);
}

TColumnDragBox::~TColumnDragBox() = default;

void TColumnDragBox::StartDrag(int, int, TGxCustomColumn* column, bool hidden)
{
    m_painter->ShowSortArrow = false;
    setFont(m_grid->font());
    m_column = column;
    if (!hidden) {
        show();
        raise();
    }
    // Platforms without pointer grabs (the offscreen one of the tests) feed
    // the box through DragMoveTo and DragDrop instead.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        grabMouse();
}

void TColumnDragBox::DragMoveTo(const QPoint& screen)
{
    if (OnMove)
        OnMove(screen);
    SetScreenBounds(QPoint(screen.x() - width() / 2, screen.y() - height() + 4), size());
}

void TColumnDragBox::DragDrop(const QPoint& screen)
{
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    hide();
    if (OnDrop)
        OnDrop(screen);
}

// The box's moves and drop call the grid's handlers, which may fail or
// destroy the grid: the box is then a part of the grid Qt delivers to.
void TColumnDragBox::mouseMoveEvent(QMouseEvent* event)
{
    EnterPartFromQt(m_grid, this, [&] { DragMoveTo(event->globalPosition().toPoint()); });
}

void TColumnDragBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        EnterPartFromQt(m_grid, this, [&] { DragDrop(event->globalPosition().toPoint()); });
}

void TColumnDragBox::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    if (!m_column)
        return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::ButtonText));
    m_painter->Canvas = &p;
    m_painter->Themed = m_grid->EnableVisualStyles();
    m_painter->DrawHeaderCell(m_column, TRect(0, 0, width(), height()));
    m_painter->Canvas = nullptr;
    p.setPen(Qt::black);
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, height() - 1, width() - 1, 0);
}
