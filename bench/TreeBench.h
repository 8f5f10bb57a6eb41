// The text tree the tree benchmarks measure: an 800 x 600 tree of folders
// whose captions come from the text event, filled level by level in one
// update bracket.
#pragma once

#include "tree/DataStringTree.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

// Captions are prefix + the node's index among its siblings.
inline std::unique_ptr<TDataStringTree> makeBenchTree(const QString& prefix)
{
    auto tree = std::make_unique<TDataStringTree>();
    tree->resize(800, 600);
    tree->TreeOptions().SetAutoOptions({});
    tree->OnGetText = [prefix](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        text = prefix + QString::number(node->Index);
    };
    return tree;
}

// tops top-level nodes with childrenEach children each.
inline void fillBenchTree(TBaseDataTree& tree, uint32_t tops, uint32_t childrenEach)
{
    tree.BeginUpdate();
    tree.SetRootNodeCount(tops);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        tree.SetChildCount(n, childrenEach);
    tree.EndUpdate();
}

// main() of a tree benchmark: the trees are shown offscreen.
inline int runTreeBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
