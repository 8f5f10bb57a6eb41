// Splitter rules and the collapsible decoration.
#include "ui/DecoSplitter.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

// Lets the user resize the second pane of a two-pane splitter under a veto callback, and collapse
// or restore that pane from a decorated handle. Mouse events reach the decoration's event filter
// first; what it does not consume goes on to the handle, which turns pointer positions into pane
// sizes and tries each move. The Moved signal then returns to the decoration, which settles the
// target size and applies it. Both panes must be in place before the decoration is attached,
// because it looks up the handle between them once, in its constructor.
TPanelSplitter::TPanelSplitter(Qt::Orientation orientation, const QString& handleName, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setObjectName(handleName + QStringLiteral("Box"));
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    // The handle, made later by createHandle, carries the splitter's name.
    FHandleName = handleName;
}

int TPanelSplitter::PanelSize() const
{
    const QList<int> s = sizes();
    return s.size() < 2 ? 0 : s.at(1);
}

void TPanelSplitter::SetPanelSize(int size)
{
    // With fewer than two panes there is no panel, and the answer is 0.
    const QList<int> s = sizes();
    if (s.size() < 2)
        return;
    const int total = s.at(0) + s.at(1);
    // The inner qMin keeps the lower bound from passing the upper one when the splitter has less
    // room than FMinSize. With a total of 1000 and a minimum of 1, a request for 1200 becomes 1000
    // and one for -5 becomes 1.
    size = qBound(qMin(FMinSize, total), size, total);
    setSizes({total - size, size});
}

bool TPanelSplitter::DragHandleTo(int pos)
{
    // The cast holds because createHandle makes every handle of this splitter. There is no handle
    // 1 until a second pane exists, hence the null test.
    auto* h = static_cast<TPanelSplitterHandle*>(handle(1));
    return h && h->TryMove(pos);
}

QSplitterHandle* TPanelSplitter::createHandle()
{
    auto* h = new TPanelSplitterHandle(orientation(), this);
    // The first pane's handle is never shown; the one between the panes is
    // the splitter the user sees.
    if (count() > 0)
        h->setObjectName(FHandleName);
    return h;
}

TPanelSplitterHandle::TPanelSplitterHandle(Qt::Orientation orientation, TPanelSplitter* parent)
    : QSplitterHandle(orientation, parent), FSplitter(parent)
{
}

bool TPanelSplitterHandle::TryMove(int pos)
{
    const int extent = FSplitter->orientation() == Qt::Horizontal ? FSplitter->width() : FSplitter->height();
    // The panel lies behind the handle, so its size is what remains after the handle's position
    // and thickness: width 1000, pos 695 and a handle of 5 give 300.
    const int newSize = extent - pos - FSplitter->handleWidth();
    const int current = FSplitter->PanelSize();
    if (newSize == current)
        return false;
    // Without a callback every new size is allowed. A refusal leaves the handle where it is, and
    // the caller then emits no Moved.
    if (FSplitter->OnCanResize && !FSplitter->OnCanResize(newSize, current))
        return false;
    moveSplitter(pos);
    return true;
}

void TPanelSplitterHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        FDragging = true;
        const QPoint p = event->position().toPoint();
        // Remembers where inside the handle it was grabbed, so that the handle does not jump its
        // edge to the pointer on the first move.
        FPressOffset = orientation() == Qt::Horizontal ? p.x() : p.y();
    }
    event->accept();
}

void TPanelSplitterHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!FDragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint p = mapToParent(event->position().toPoint());
    // The pointer is mapped to splitter coordinates, as moveSplitter expects. Grabbed 3 pixels in,
    // with the pointer at 503, the handle goes to 500.
    const int pos = (orientation() == Qt::Horizontal ? p.x() : p.y()) - FPressOffset;
    if (TryMove(pos))
        emit FSplitter->Moved();
}

void TPanelSplitterHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FDragging) {
        FDragging = false;
        // Emitted even if the pointer never moved, so a plain click also makes the decoration
        // reapply its target size.
        emit FSplitter->Moved();
    }
}

TDecoSplitter::TDecoSplitter(TPanelSplitter* splitter, const QPixmap& gripBitmap, int gripCount)
    : QObject(splitter), GripBitmap(gripBitmap), GripCount(gripCount), FSplitter(splitter),
      FHandle(splitter->handle(1))
{
    NormalColor = splitter->palette().color(QPalette::Button);
    RestoreSize = TargetSize = splitter->PanelSize();
    if (FHandle) {
        FHandle->installEventFilter(this);
        FHandle->setAttribute(Qt::WA_Hover);
    }
    connect(splitter, &TPanelSplitter::Moved, this, &TDecoSplitter::Moved);
}

// Only chooses the target; the panel changes size when Moved runs, so callers call both in that
// order.
void TDecoSplitter::Toggle()
{
    const int size = FSplitter->PanelSize();
    if (size > FSplitter->MinSize()) {
        RestoreSize = size;
        TargetSize = FSplitter->MinSize();
        Collapsed = true;
    } else {
        TargetSize = RestoreSize;
        Collapsed = false;
    }
}

void TDecoSplitter::Moved()
{
    const int h = FSplitter->PanelSize();
    // Sizes equal to RestoreSize or the minimum are not taken as the user's choice, which lets a
    // toggle through. Collapsing from 300 with minimum 1 sets RestoreSize 300 and TargetSize 1;
    // the panel still measures 300 here, so the target stays 1. The next toggle finds 1 and goes
    // back to 300.
    if (h != RestoreSize && h != FSplitter->MinSize())
        TargetSize = h;
    FSplitter->SetPanelSize(TargetSize);
    Collapsed = FSplitter->MinSize() >= FSplitter->PanelSize();
    if (FHandle)
        FHandle->update();
}

void TDecoSplitter::ExpandWhenCollapsed()
{
    if (FSplitter->MinSize() >= FSplitter->PanelSize()) {
        TargetSize = RestoreSize;
        Collapsed = false;
        FSplitter->SetPanelSize(TargetSize);
    }
}

QRect TDecoSplitter::GripBand() const
{
    if (!FHandle)
        return {};
    // Ten grips give 40 pixels, which on a handle 600 high span y 280 to 319.
    const int band = 4 * GripCount;
    if (FSplitter->orientation() == Qt::Horizontal)
        return QRect(0, (FHandle->height() - band) / 2, FHandle->width(), band);
    return QRect((FHandle->width() - band) / 2, 0, band, FHandle->height());
}

bool TDecoSplitter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != FHandle)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        FHot = true;
        FHandle->update();
        // Enter and HoverEnter may both arrive; the second finds the panel already expanded and
        // changes nothing.
        if (ExpandOnHover)
            ExpandWhenCollapsed();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        FHot = false;
        FHandle->update();
        break;
    case QEvent::MouseButtonDblClick:
        Toggle();
        Moved();
        return true;
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && GripBand().contains(e->position().toPoint())) {
            Toggle();
            Moved();
            // Consuming the press keeps the handle from starting a drag; a press outside the band
            // falls through and starts one.
            return true;
        }
        break;
    }
    case QEvent::Paint:
        paint();
        // The handle's own painting is suppressed, otherwise it would draw over the decoration.
        return true;
    default:
        break;
    }
    return false;
}

void TDecoSplitter::paint()
{
    QPainter painter(FHandle);
    const QRect r = FHandle->rect();
    const QColor c = CurrentColor();
    const QColor dark(c.red() / 2, c.green() / 2, c.blue() / 2);
    // A vertical splitter stacks its panes, so its handle is a horizontal bar and the gradient
    // runs top to bottom.
    const bool horizontalBar = FSplitter->orientation() == Qt::Vertical;
    QLinearGradient gradient(r.topLeft(), horizontalBar ? r.bottomLeft() : r.topRight());
    gradient.setColorAt(0, c);
    gradient.setColorAt(1, dark);
    painter.fillRect(r, gradient);
    if (GripBitmap.isNull())
        return;
    const int step = GripBitmap.height();
    if (horizontalBar) {
        const int w = GripBitmap.width() * GripCount;
        int x = (r.width() - w) / 2;
        for (int i = 0; i < GripCount; ++i, x += GripBitmap.width())
            painter.drawPixmap(x, (r.height() - GripBitmap.height()) / 2, GripBitmap);
    } else {
        int y = (r.height() - step * GripCount) / 2;
        for (int i = 0; i < GripCount; ++i, y += step)
            painter.drawPixmap((r.width() - GripBitmap.width()) / 2, y, GripBitmap);
    }
}
