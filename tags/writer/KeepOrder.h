// TagLib keeps the comments of a FLAC or Ogg file and the attributes of a
// WMA file in maps by name, so a save writes them sorted. What a file held
// goes back into the file's own order by the same rule for both.
#pragma once

#include <QByteArray>
#include <QList>

#include <vector>

namespace qm::tags {

// An item as the file holds it (`Whole`) and its name (`Key`), both as
// TagLib would write them.
struct TOrderItem {
    QByteArray Whole;
    QByteArray Key;
};

// A written item's place: `Written` indexes the written items, `Original`
// the original item it stands for (-1: one the save added).
struct TPlacedItem {
    int Written;
    int Original;
};

// The written items in the original's order: an item still there as it was
// keeps its place, a changed one takes the place of the first one of its
// name that went, and the added ones follow in TagLib's order. Each written
// item is placed exactly once.
std::vector<TPlacedItem> PlaceInOriginalOrder(const QList<TOrderItem>& original, const QList<TOrderItem>& written);

} // namespace qm::tags
