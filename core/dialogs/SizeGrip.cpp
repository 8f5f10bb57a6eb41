// Keeping the size grip in its parent's corner.
#include "core/dialogs/SizeGrip.h"

#include <QEvent>

// Filters the parent's resize events to keep the grip in the bottom-right corner, placing it once
// at construction.
TSizeGrip::TSizeGrip(QWidget* parent) : QSizeGrip(parent)
{
    setCursor(Qt::SizeFDiagCursor);
    // Fixed before placeInCorner runs, which subtracts this size from the parent's.
    setFixedSize(sizeHint());
    if (parent) {
        parent->installEventFilter(this);
        placeInCorner();
    }
}

bool TSizeGrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeInCorner();
    return QSizeGrip::eventFilter(watched, event);
}

void TSizeGrip::placeInCorner()
{
    if (QWidget* p = parentWidget()) {
        move(p->width() - width(), p->height() - height());
        // Siblings created after the grip stack above it until this lifts it again.
        raise();
    }
}
