// Lists in a message: a box names so many items and counts the rest, so a
// long list never makes a box that takes seconds to build or a text nobody
// reads to its end.
#pragma once

#include <QString>
#include <QStringList>

// Items a message names before it counts the rest.
constexpr qsizetype kItemsShownInAMessage = 20;

// "... and N more": the line that stands for the N items not named.
QString MoreItemsText(qsizetype rest);

// The first `shown` items, then MoreItemsText for the rest when there is a
// rest; the list itself when it is no longer.
QStringList ShownList(const QStringList& items, qsizetype shown = kItemsShownInAMessage);
