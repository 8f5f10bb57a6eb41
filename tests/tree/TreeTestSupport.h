// Helpers for the tree tests: a naive recount of everything the tree keeps
// incrementally, and a small outline builder.
#pragma once

#include "tree/DataStringTree.h"

#include <QApplication>
#include <QByteArray>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QRegion>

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

// A collapsed chain of single children, depth levels deep, none of them
// initialised. Returns the levels from the top down.
std::vector<PDataNode> BuildChain(TBaseDataTree& tree, size_t depth);

// Every node in tree order, without initialising anything.
std::vector<PDataNode> AllNodes(TBaseDataTree& tree);

// The row at y as a walk over every node finds it: fully and effectively
// visible nodes in tree order, without the position cache.
PDataNode NaiveNodeAt(TBaseDataTree& tree, int y);

// A copy of data with a few random bytes changed, cut short or grown, as
// damaged files and other programs' clipboard data arrive.
QByteArray Damaged(const QByteArray& data, QRandomGenerator& random);

// A multi-select tree of twelve nodes in four levels: one row taller than
// the rest, two branches open, a mixed tri-state check and two selected
// nodes, for streams and clipboard data to be made from.
void BuildSample(TBaseDataTree& tree);
// A text tree of a fixed font, without frame, scroll bars or automatic
// options, sized width x height, with four columns of 100 pixels named
// "Col 0".."Col 3" under a visible header; not yet shown.
void SetUpHeaderTree(TDataStringTree& tree, int width, int height);

// A press and release of a mouse button at p on the tree's viewport.
inline void ClickViewport(TBaseDataTree& tree, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier,
                          Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent press(QEvent::MouseButtonPress, p, tree.viewport()->mapToGlobal(p), button, button, mods);
    QApplication::sendEvent(tree.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, tree.viewport()->mapToGlobal(p), button, Qt::NoButton, mods);
    QApplication::sendEvent(tree.viewport(), &release);
}

// A text tree whose captions live in a name table set through OnNewText, so
// they travel with nodes through chunks, streams and the clipboard.
struct NamedTree {
    // Declared first, so it outlives the tree whose destructor reports freed nodes.
    QHash<PDataNode, QString> names;
    TDataStringTree tree;
    NamedTree()
    {
        tree.TreeOptions().SetAutoOptions({});
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = names.value(node);
        };
        tree.OnNewText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) { names[node] = text; };
        tree.OnFreeNode = [this](TBaseDataTree*, PDataNode node) { names.remove(node); };
    }
    // Initialised nodes named by the outline's lines.
    std::vector<PDataNode> build(const QString& outline)
    {
        auto nodes = BuildOutline(tree, outline);
        const QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        for (size_t i = 0; i < nodes.size(); ++i) {
            names[nodes[i]] = lines[int(i)].trimmed();
            tree.InitNode(nodes[i]);
        }
        return nodes;
    }
    // A chain of single children, depth levels deep, initialised and named
    // by their level from "0" at the top; returns the levels from the top.
    std::vector<PDataNode> buildChain(size_t depth)
    {
        auto levels = BuildChain(tree, depth);
        for (size_t i = 0; i < levels.size(); ++i) {
            names[levels[i]] = QString::number(i);
            tree.InitNode(levels[i]);
        }
        return levels;
    }
    // The names down a branch's first children from top, each ended by ";",
    // and "+" after a node of more than one child: a chain too deep for
    // dump(), whose blanks grow with the square of its depth.
    QString chainFrom(PDataNode top)
    {
        QString out;
        for (PDataNode n = top; n; n = n->FirstChild)
            out += names.value(n) + (n->ChildCount > 1 ? "+;" : ";");
        return out;
    }
    // Every node as one blank per level and its name, each ended by ";".
    QString dump()
    {
        QString out;
        for (PDataNode n : AllNodes(tree))
            out += QString(int(tree.GetNodeLevel(n)), ' ') + names.value(n) + ';';
        return out;
    }
    void select(std::initializer_list<PDataNode> nodes)
    {
        tree.ClearSelection();
        for (PDataNode n : nodes)
            tree.AddToSelection(n);
    }
};

// A shown text tree built from an outline whose node texts are the outline's
// names, with helpers that send real input events.
struct InputFixture {
    QHash<PDataNode, QString> names;
    TDataStringTree tree;
    std::vector<PDataNode> n;
    explicit InputFixture(const QString& outline)
    {
        tree.resize(300, 200);
        tree.TreeOptions().SetAutoOptions({});
        n = BuildOutline(tree, outline);
        const QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        for (size_t i = 0; i < n.size(); ++i)
            names.insert(n[i], lines[int(i)].trimmed());
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = names.value(node);
        };
        tree.show();
        QApplication::processEvents();
    }
    void click(PDataNode node, TDTElement element, Qt::KeyboardModifiers mods = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton, int dx = 2)
    {
        const QRect r = tree.GetDisplayRect(node, NoColumn, false);
        const QPoint p(tree.GetOffset(element, node) + dx, r.top() + r.height() / 2);
        clickAt(p, mods, button);
    }
    void clickAt(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        ClickViewport(tree, p, mods, button);
    }
    QPoint pointOf(PDataNode node, TDTElement element, int dx = 2)
    {
        const QRect r = tree.GetDisplayRect(node, NoColumn, false);
        return QPoint(tree.GetOffset(element, node) + tree.OffsetX() + dx, r.top() + r.height() / 2);
    }
    void press(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent e(QEvent::MouseButtonPress, p, tree.viewport()->mapToGlobal(p), button, button, mods);
        QApplication::sendEvent(tree.viewport(), &e);
    }
    void moveTo(QPoint p, Qt::MouseButtons buttons = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(QEvent::MouseMove, p, tree.viewport()->mapToGlobal(p), Qt::NoButton, buttons, mods);
        QApplication::sendEvent(tree.viewport(), &e);
    }
    void release(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, p, tree.viewport()->mapToGlobal(p), button, Qt::NoButton, mods);
        QApplication::sendEvent(tree.viewport(), &e);
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(&tree, &press);
    }
    std::vector<PDataNode> selected() { return tree.GetSortedSelection(false); }
};

// Collects what a widget is asked to repaint; install it on the viewport.
struct PaintCatcher : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

} // namespace treetest
