// The grid's window-level input: Tab and Shift+Tab kept from the focus chain
// when the grid wants them, touch panning of both bars, leaving the
// application in the middle of a press or a column move, the mouse entering,
// and the user working a scroll bar while a cell is edited.
#include "grid/GxCustomGrid.h"

#include "grid/GxClasses.h"
#include "grid/GxColumnDragBox.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTouchEvent>

// ---------------------------------------------------------------------- Tab

bool TGxCustomGrid::WantsTabKey() const
{
    if (!WantTabs)
        return false;
    bool visibleColumn = false;
    for (int i = 0; i < Columns()->GetCount() && !visibleColumn; ++i)
        visibleColumn = Columns()->GetItem(i)->Visible();
    return visibleColumn && (GetRowCount() > 0 || FInputSelected);
}

bool TGxCustomGrid::event(QEvent* event)
{
    return EnterControlEventFromQt(this, event, [&] { return GridEvent(event); });
}

bool TGxCustomGrid::GridEvent(QEvent* event)
{
    const TOperationScope scope(this);
    // Qt hands Tab to the focus chain before the key handler sees it; a grid
    // that wants its Tabs takes them here, one that does not lets them go.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && WantsTabKey()) {
            keyPressEvent(key);
            return true;
        }
    }
    return TGxCustomGridControl::event(event);
}

// ---------------------------------------------------------------- touch pan

bool TGxCustomGrid::viewportEvent(QEvent* event)
{
    return EnterControlEventFromQt(this, event, [&] { return GridViewportEvent(event); });
}

bool TGxCustomGrid::GridViewportEvent(QEvent* event)
{
    const TOperationScope scope(this);
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        bool taken = false;
        RunShowingErrors(this, [&] { taken = TouchEvent(static_cast<QTouchEvent*>(event)); });
        if (taken)
            return true;
        break;
    }
    default:
        break;
    }
    return TGxCustomGridControl::viewportEvent(event);
}

bool TGxCustomGrid::TouchEvent(QTouchEvent* event)
{
    const QList<QEventPoint>& points = event->points();
    switch (event->type()) {
    case QEvent::TouchBegin:
        // Only a one-finger touch pans; others are left to Qt, which makes
        // mouse events of them.
        if (points.size() != 1)
            return false;
        m_touchTracked = true;
        Panning = false;
        m_touchStart = points.first().position().toPoint();
        LastPanPoint = m_touchStart;
        event->accept();
        return true;
    case QEvent::TouchUpdate: {
        if (!m_touchTracked || points.isEmpty())
            return false;
        const QPoint at = points.first().position().toPoint();
        if (!Panning) {
            if ((at - m_touchStart).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
                return true;
            // The pan's first event only marks where it stands.
            Panning = true;
            LastPanPoint = at;
            return true;
        }
        const QPoint last = LastPanPoint;
        LastPanPoint = at;
        ScrollBy(1, last.y() - at.y());
        ScrollBy(0, last.x() - at.x());
        return true;
    }
    case QEvent::TouchEnd: {
        if (!m_touchTracked)
            return false;
        m_touchTracked = false;
        if (!Panning) {
            // A touch that never panned is a tap: a left click where it landed.
            const QPoint at = m_touchStart;
            const QPointF global = viewport()->mapToGlobal(QPointF(at));
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport(), &press);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(viewport(), &release);
        }
        Panning = false;
        return true;
    }
    case QEvent::TouchCancel:
        m_touchTracked = false;
        Panning = false;
        return true;
    default:
        return false;
    }
}

// ----------------------------------------------------------- activation

void TGxCustomGrid::ApplicationStateChanged(Qt::ApplicationState state)
{
    RefreshSelection();
    if (state == Qt::ApplicationActive)
        return;
    PressedColumnCandidate = nullptr;
    DownPoint = QPoint(-1, -1);
    DownCell = QPoint(-1, -1);
    if (TGxCustomColumn* pressed = FPressedColumn) {
        FPressedColumn = nullptr;
        RefreshColumn(pressed, gaHeader);
    }
    HideDropArrows();
    if (QWidget::mouseGrabber() == m_dragBox)
        m_dragBox->releaseMouse();
    m_dragBox->hide();
    // The hidden box gets no release, so the move it carried ends here: a
    // move left set would keep later focus losses from ending anything.
    GridState &= ~(gsColumnMoving | gsHeaderPressed);
    m_dragBox->unsetCursor();
    viewport()->unsetCursor();
}

void TGxCustomGrid::enterEvent(QEnterEvent* event)
{
    TGxCustomGridControl::enterEvent(event);
    RunShowingErrors(this, [&] { DoMouseEnter(); });
}

// --------------------------------------------------------------- scroll bars

void TGxCustomGrid::BarScrollStarting(int kind)
{
    // Working a bar ends the edit: the editor would stay where its cell was.
    RunShowingErrors(this, [&] {
        if (kind == 0) {
            if (IsEditing())
                EndEdit();
        } else if (GridState & gsEditing) {
            EndEdit();
        }
    });
}
