// Screen readers read the tree through these interfaces: one for the tree,
// one per visible row, answering the row's rectangle, navigation, states and
// text. Only nodes of the tree are ever handed out.
#pragma once

#include "tree/DataTrees.h"

#include <QAccessibleWidget>

#include <functional>
#include <utility>
#include <vector>

class TDataTreeAccessible : public QAccessibleWidget {
public:
    explicit TDataTreeAccessible(TBaseDataTree* tree);
    TBaseDataTree* Tree() const;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    // The row interface of a node, nil for a node that is not a visible row of this tree.
    QAccessibleInterface* ItemFor(PDataNode node) const;
    // The display index of a visible node, -1 for others.
    int RowOf(PDataNode node) const;

private:
    // The visible rows in display order, walked again only when the tree's
    // rows stamp changed: a screen reader asks row after row, and a walk per
    // question made reading a large tree quadratic.
    const std::vector<PDataNode>& Rows() const;
    mutable std::vector<PDataNode> FRows;
    // The rows by address with their display index, made when first asked.
    mutable std::vector<std::pair<PDataNode, int>> FRowsByAddress;
    mutable TBaseDataTree::TRowsStamp FRowsStamp;
    mutable bool FRowsKnown = false;
};

class TDataTreeAccessibleItem : public QAccessibleInterface {
public:
    TDataTreeAccessibleItem(TBaseDataTree* tree, PDataNode node) : FTree(tree), FNode(node) {}
    PDataNode Node() const { return FNode; }
    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    // What the tree-view item query gives besides state and text.
    uint32_t NodeChildCount() const;
    int ImageIndex(TDTImageKind kind) const;

private:
    QPointer<TBaseDataTree> FTree;
    PDataNode FNode;
};

// The factory Qt asks for a tree's interface; installed once per process.
QAccessibleInterface* DataTreeAccessibleFactory(const QString& className, QObject* object);
void InstallDataTreeAccessibility();
// An in-process client of the trees' update events (a nil function removes
// it). Events go out while it or a platform client listens, never otherwise.
void SetDataTreeAccessibleListener(std::function<void(QAccessibleEvent*)> listener);
bool DataTreeAccessibilityActive();
