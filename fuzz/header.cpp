// Feeds bytes to a shown tree's header as its stored record, the way a saved
// header layout arrives from a file, and checks that only the header's own
// error comes out, that loading always ends with the columns in a valid
// order, and that whatever was read saves and reads back without error.
#include "fuzz/TreeFuzz.h"
#include "tree/DTHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool validOrder(const TDataTreeColumns& columns)
{
    std::vector<TColumnIndex> order = columns.PositionArray();
    if (int(order.size()) != columns.Count())
        return false;
    for (int p = 0; p < int(order.size()); ++p)
        if (columns[order[size_t(p)]].Position() != uint32_t(p))
            return false;
    std::sort(order.begin(), order.end());
    for (int i = 0; i < int(order.size()); ++i)
        if (order[size_t(i)] != i)
            return false;
    return true;
}

void check(TDTHeader& header)
{
    if (header.States().contains(hstLoading) || !validOrder(header.Columns()))
        std::abort();
    const TColumnIndex main = header.MainColumn();
    if (main < -1 || main >= header.Columns().Count())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TDataStringTree tree;
    tree.resize(300, 200);
    tree.show();
    TDTHeader& header = tree.Header();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        header.LoadFromStream(bytes);
    } catch (const EDataTreeError& e) {
        if (e.helpContext() != 2002)
            std::abort();
    }
    check(header);
    QByteArray saved;
    header.SaveToStream(saved);
    TDataStringTree again;
    again.resize(300, 200);
    again.show();
    try {
        again.Header().LoadFromStream(saved);
    } catch (const EDataTreeError&) {
        std::abort();
    }
    check(again.Header());
    if (again.Header().Columns().Count() != header.Columns().Count())
        std::abort();
    return 0;
}
