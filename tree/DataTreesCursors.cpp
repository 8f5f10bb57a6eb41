// Loads the tree's cursor and bitmap resources once per name.
#include "tree/DataTreesCursors.h"

#include <QHash>
#include <QString>

#include <cstdlib>
#include <cstring>

// Outside any namespace: the resource's registration function is global.
static void InitTreeResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(tree);
        return true;
    }();
    (void)done;
}

namespace {

QPoint HotSpot(const char* name)
{
    if (std::strcmp(name, "DTR_HEADERSPLIT") == 0)
        return {15, 14};
    if (std::strcmp(name, "DTR_VERTSPLIT") == 0)
        return {14, 16};
    return {16, 16};
}

} // namespace

QCursor TreeCursor(const char* name)
{
    InitTreeResources();
    static QHash<QString, QCursor> cursors;
    const QString key = QString::fromLatin1(name);
    auto it = cursors.find(key);
    if (it == cursors.end()) {
        const QPixmap picture(QStringLiteral(":/tree/%1.png").arg(key));
        const QPoint hot = HotSpot(name);
        it = cursors.insert(key, picture.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(picture, hot.x(), hot.y()));
    }
    return *it;
}

const char* PanningCursorName(int dx, int dy, bool horizontal, bool vertical)
{
    // Within 7 pixels in both directions nothing scrolls yet.
    if (std::abs(dx) <= 7 && std::abs(dy) <= 7) {
        if (vertical && !horizontal)
            return "DTR_MOVENS";
        if (horizontal && !vertical)
            return "DTR_MOVEEW";
        return "DTR_MOVEALL";
    }
    // A tree that scrolls one way only points that way, by the pointer's side.
    if (vertical && !horizontal)
        return dy < 0 ? "DTR_MOVEN" : "DTR_MOVES";
    if (horizontal && !vertical)
        return dx < 0 ? "DTR_MOVEW" : "DTR_MOVEE";
    // Otherwise an 8-pixel band on each axis tells the straight ways from the slanted ones.
    if (dx < -8)
        return dy < -8 ? "DTR_MOVENW" : (dy > 8 ? "DTR_MOVESW" : "DTR_MOVEW");
    if (dx > 8)
        return dy < -8 ? "DTR_MOVENE" : (dy > 8 ? "DTR_MOVESE" : "DTR_MOVEE");
    return dy < 0 ? "DTR_MOVEN" : "DTR_MOVES";
}

QPixmap TreeBitmap(const char* name)
{
    InitTreeResources();
    const bool marker = std::strncmp(name, "DTR_MOVE", 8) == 0;
    return QPixmap(QStringLiteral(":/tree/%1%2.png").arg(QString::fromLatin1(name), marker ? "_MARKER" : ""));
}
