// The owned, ordered item lists of the tag readers (frames, comments): the
// removal that keeps the order and each item's Index in step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

// Removes item `index`, keeping the order of the rest, and renumbers the
// items that moved up when they carry an Index. False for an index outside
// the list.
template <class Item>
bool eraseItemAt(std::vector<std::unique_ptr<Item>>& items, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= items.size())
        return false;
    items.erase(items.begin() + index);
    if constexpr (requires(Item& item) { item.Index; }) {
        for (size_t i = static_cast<size_t>(index); i < items.size(); ++i)
            items[i]->Index = static_cast<int32_t>(i);
    }
    return true;
}

// Removes every item `drop` is true for, in one pass, keeping the order of
// the rest, and renumbers them when they carry an Index.
template <class Item, class Drop>
void eraseItemsIf(std::vector<std::unique_ptr<Item>>& items, Drop drop)
{
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&drop](const std::unique_ptr<Item>& item) { return drop(*item); }),
                items.end());
    if constexpr (requires(Item& item) { item.Index; }) {
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->Index = static_cast<int32_t>(i);
    }
}

} // namespace qm::tags
