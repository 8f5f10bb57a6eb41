#include "tags/writer/KeepOrder.h"

#include <QHash>

namespace qm::tags {

std::vector<TPlacedItem> PlaceInOriginalOrder(const QList<TOrderItem>& original, const QList<TOrderItem>& written)
{
    std::vector<bool> used(size_t(written.size()), false);
    std::vector<int> placed(size_t(original.size()), -1);
    QHash<QByteArray, QList<int>> byWhole;   // each written item's places, in order
    for (int j = 0; j < written.size(); ++j)
        byWhole[written[j].Whole] << j;
    // First every item that is still there as it was...
    for (int i = 0; i < original.size(); ++i) {
        auto it = byWhole.find(original[i].Whole);
        if (it == byWhole.end() || it->isEmpty())
            continue;
        placed[size_t(i)] = it->takeFirst();
        used[size_t(placed[size_t(i)])] = true;
    }
    // ...then each changed value in the place of the first one of its name
    // that went.
    for (int i = 0; i < original.size(); ++i) {
        if (placed[size_t(i)] >= 0)
            continue;
        for (int j = 0; j < written.size(); ++j) {
            if (!used[size_t(j)] && written[j].Key == original[i].Key) {
                used[size_t(j)] = true;
                placed[size_t(i)] = j;
                break;
            }
        }
    }
    std::vector<TPlacedItem> order;
    for (int i = 0; i < original.size(); ++i)
        if (placed[size_t(i)] >= 0)
            order.push_back({placed[size_t(i)], i});
    for (int j = 0; j < written.size(); ++j)
        if (!used[size_t(j)])
            order.push_back({j, -1});
    return order;
}

} // namespace qm::tags
