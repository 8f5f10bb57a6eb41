// What the tree fuzz targets share: the offscreen application their trees
// live in, the small text tree each input goes into, and the check after
// every input that the counts, heights, indexes and visible counter the tree
// keeps agree with a recount and no update bracket was left open.
#pragma once

#include "tree/DataStringTree.h"

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

// Two top-level nodes to put the input beside or under.
inline std::unique_ptr<TDataStringTree> makeFuzzTree(bool multiSelect)
{
    auto tree = std::make_unique<TDataStringTree>();
    tree->TreeOptions().SetAutoOptions({});
    if (multiSelect)
        tree->TreeOptions().SetSelectionOptions({toMultiSelect});
    tree->SetRootNodeCount(2);
    return tree;
}

inline bool countsAgree(TBaseDataTree& tree)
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
    return ok && visible == tree.VisibleCount() && tree.UpdateCount() == 0;
}

// The counts agree after the input and again once everything is expanded.
inline void checkAfterInput(TBaseDataTree& tree)
{
    if (!countsAgree(tree))
        std::abort();
    tree.FullExpand();
    if (!countsAgree(tree))
        std::abort();
}
