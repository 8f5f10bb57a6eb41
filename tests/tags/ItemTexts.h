// "NAME=value" texts of a reader's items, in file order, so tests compare
// whole item lists at once.
#pragma once

#include <QStringList>

template <class Items>
QStringList ItemTexts(const Items& items)
{
    QStringList out;
    for (const auto& item : items)
        out << item->Name + u'=' + item->GetAsText();
    return out;
}
