// The grid family's cursor table. Where Qt has a shape of the same meaning it
// is used; the others are small pictures drawn once on first use.
#include "grid/GxCursors.h"

#include <QBitmap>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace {

QPixmap NewCanvas()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    return pm;
}

void Outlined(QPainter& p, const QPolygon& poly)
{
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(poly);
}

// The arrow pointing up and right, as used over an edit's glyph area.
QCursor ReversedArrow()
{
    QPixmap pm = NewCanvas();
    QPainter p(&pm);
    Outlined(p, QPolygon({QPoint(11, 0), QPoint(11, 16), QPoint(7, 12), QPoint(4, 18), QPoint(2, 17),
                          QPoint(5, 11), QPoint(0, 11)}));
    p.end();
    return QCursor(pm, 11, 0);
}

// A right-pointing arrow for picking a row in the indicator column.
QCursor IndicatorSelect()
{
    QPixmap pm = NewCanvas();
    QPainter p(&pm);
    Outlined(p, QPolygon({QPoint(15, 8), QPoint(7, 0), QPoint(7, 5), QPoint(0, 5), QPoint(0, 11), QPoint(7, 11),
                          QPoint(7, 16)}));
    p.end();
    return QCursor(pm, 15, 8);
}

// The roll cursors: a dot between an up and a down arrow, with only the arrow
// of the current direction drawn for up and down.
QCursor RollCursor(bool up, bool down)
{
    QPixmap pm = NewCanvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPolygon upArrow({QPoint(8, 1), QPoint(15, 8), QPoint(1, 8)});
    const QPolygon downArrow({QPoint(1, 16), QPoint(15, 16), QPoint(8, 23)});
    if (up)
        Outlined(p, upArrow);
    if (down)
        Outlined(p, downArrow);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(5, 9, 6, 6));
    p.end();
    return QCursor(pm, 8, 12);
}

} // namespace

QCursor GxCursor(int id)
{
    static QHash<int, QCursor> cache;
    const auto it = cache.constFind(id);
    if (it != cache.constEnd())
        return *it;
    QCursor c;
    switch (id) {
    case crReversedArrow: c = ReversedArrow(); break;
    case crHorzSplit: c = QCursor(Qt::SplitHCursor); break;
    case crColumnNoDrag: c = QCursor(Qt::ForbiddenCursor); break;
    case crVertSplit: c = QCursor(Qt::SplitVCursor); break;
    case crIndicatorSelect: c = IndicatorSelect(); break;
    case crRoll: c = RollCursor(true, true); break;
    case crRollUp: c = RollCursor(true, false); break;
    case crRollDown: c = RollCursor(false, true); break;
    default: c = QCursor(Qt::ArrowCursor); break;
    }
    cache.insert(id, c);
    return c;
}
