/*
 * Shortens a list for display and adds a counting line: 25 items with shown 20 give 21 lines.
 */
#include "core/services/ShownList.h"

QString MoreItemsText(qsizetype rest)
{
    return QStringLiteral("... and %1 more").arg(rest);
}

QStringList ShownList(const QStringList& items, qsizetype shown)
{
    shown = qMax<qsizetype>(0, shown);
    if (items.size() <= shown)
        return items;
    QStringList list = items.mid(0, shown);
    list << MoreItemsText(items.size() - shown);
    return list;
}
