// Feeds bytes as node chunks into a text tree, the way pasted or dropped
// data from another program arrives, and checks after each input that the
// tree's counts and heights still agree with a recount.
#include "fuzz/TreeFuzzCounts.h"
#include "tree/DataStringTree.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>

namespace {

QApplication* g_app = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_app = new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TDataStringTree tree;
    tree.TreeOptions().SetAutoOptions({});
    if (data[0] & 1)
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    tree.SetRootNodeCount(2);
    const int version = 1 + data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        tree.AddFromChunks(bytes, tree.RootNode()->FirstChild, TDTNodeAttachMode(1 + (data[0] >> 1) % 4), version);
    } catch (const EDataTreeError&) {
        // Damaged data is refused; the counts must still agree below.
    }
    if (!countsAgree(tree))
        std::abort();
    tree.FullExpand();
    if (!countsAgree(tree))
        std::abort();
    return 0;
}
