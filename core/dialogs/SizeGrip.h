// The grip at the bottom-right corner of a resizable dialog: dragging it
// resizes the window. The creator sets the parent; the grip follows the
// parent's bottom-right corner.
#pragma once

#include <QSizeGrip>

class TSizeGrip : public QSizeGrip {
    Q_OBJECT
public:
    explicit TSizeGrip(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeInCorner();
};
