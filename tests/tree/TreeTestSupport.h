// Helpers for the tree tests: a naive recount of everything the tree keeps
// incrementally, and a small outline builder.
#pragma once

#include "tree/DataTrees.h"

#include <QString>
#include <QStringList>

#include <string>

namespace treetest {

// Compares the tree's totals, indexes, links, visible counter and range with
// a recount from scratch; returns an empty string when all agree.
std::string CheckInvariants(TBaseDataTree& tree);

// Builds nodes from an indented outline ("a\n b\n c"): one space per level.
// Returns the nodes in outline order.
std::vector<PDataNode> BuildOutline(TBaseDataTree& tree, const QString& outline);

// Every node in tree order, without initialising anything.
std::vector<PDataNode> AllNodes(TBaseDataTree& tree);

} // namespace treetest
