// Feeds bytes as node chunks into a text tree, the way pasted or dropped
// data from another program arrives, and checks after each input that the
// tree's counts and heights still agree with a recount.
#include "tree/DataStringTree.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>

namespace {

QApplication* g_app = nullptr;

bool countsAgree(TBaseDataTree& tree)
{
    bool ok = true;
    uint32_t visible = 0;
    const bool showFiltered = tree.TreeOptions().PaintOptions().contains(toShowFilteredNodes);
    // Post-order without recursion: children before their parent.
    std::vector<PDataNode> order;
    std::vector<PDataNode> stack{tree.RootNode()};
    while (!stack.empty()) {
        PDataNode n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (PDataNode c = n->FirstChild; c; c = c->NextSibling)
            stack.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        PDataNode n = *it;
        const bool filtered = n != tree.RootNode() && n->States.contains(vsFiltered) && !showFiltered;
        uint64_t count = 1, height = filtered ? 0 : n->NodeHeight;
        uint32_t index = 0;
        for (PDataNode c = n->FirstChild; c; c = c->NextSibling, ++index) {
            count += c->TotalCount;
            if (n->States.contains(vsExpanded) && c->States.contains(vsVisible))
                height += c->TotalHeight;
            ok = ok && c->Index == index && c->Parent == n;
        }
        ok = ok && count == n->TotalCount && height == n->TotalHeight && index == n->ChildCount;
        if (n != tree.RootNode() && n->States.contains(vsVisible) && !filtered && tree.GetVisiblePath(n))
            ++visible;
    }
    return ok && visible == tree.VisibleCount();
}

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
