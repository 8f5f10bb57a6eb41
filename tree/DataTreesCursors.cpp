// Loads the tree's cursor and bitmap resources once per name.
#include "tree/DataTreesCursors.h"

#include <QHash>
#include <QString>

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

QCursor PanningCursor(uint8_t directions, bool horizontal, bool vertical)
{
    const bool left = directions & 1, up = directions & 2, right = directions & 4, down = directions & 8;
    const char* name;
    if (up && left)
        name = "DTR_MOVENW";
    else if (up && right)
        name = "DTR_MOVENE";
    else if (down && left)
        name = "DTR_MOVESW";
    else if (down && right)
        name = "DTR_MOVESE";
    else if (up)
        name = "DTR_MOVEN";
    else if (down)
        name = "DTR_MOVES";
    else if (left)
        name = "DTR_MOVEW";
    else if (right)
        name = "DTR_MOVEE";
    else if (horizontal && vertical)
        name = "DTR_MOVEALL";
    else if (horizontal)
        name = "DTR_MOVEEW";
    else
        name = "DTR_MOVENS";
    return TreeCursor(name);
}

QPixmap TreeBitmap(const char* name)
{
    InitTreeResources();
    const bool marker = std::strncmp(name, "DTR_MOVE", 8) == 0;
    return QPixmap(QStringLiteral(":/tree/%1%2.png").arg(QString::fromLatin1(name), marker ? "_MARKER" : ""));
}
