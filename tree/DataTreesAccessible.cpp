// Accessibility of the tree: the tree answers as a tree with its visible rows
// as children; each row answers its rectangle, states and text. Focus,
// selection and check changes go out as update events, only while a client
// listens.
#include "tree/DataTreesAccessible.h"

#include "tree/DTHeaderPopupMenu.h"

#include <QAccessible>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

// ---- tree-view queries of the tree ---------------------------------------------

bool TBaseDataTree::OwnsNode(PDataNode node) const
{
    // The root is refused as well as null, so callers treat it like any pointer the tree does not
    // hold.
    if (!node || node == FRoot)
        return false;
    // A client may hand in any pointer, also one freed long ago, so it is looked up rather than
    // followed. The set of nodes is built by one walk and kept until a node is made or freed.
    if (FOwnedNodesGeneration != FNodeGeneration) {
        FOwnedNodes.clear();
        for (PDataNode run = FRoot->FirstChild; run; run = GetNextNoInit(run))
            FOwnedNodes.insert(run);
        // Storing the generation marks the set as current, so later calls cost one hash lookup
        // until the counter moves again.
        FOwnedNodesGeneration = FNodeGeneration;
    }
    return FOwnedNodes.count(node) > 0;
}

// Bundles the values that the list of visible rows is taken to depend on.
// TDataTreeAccessible::Rows() compares two stamps to decide whether its cached list still holds,
// so a change that alters the rows or their order must move at least one of these fields.
TBaseDataTree::TRowsStamp TBaseDataTree::RowsStamp() const
{
    return {FShapeEpoch, FNodeGeneration, FOrderEpoch, FVisibleCount, FRoot->TotalCount, FOptions->PaintOptions().bits()};
}

bool TBaseDataTree::AccessibleItemRect(PDataNode node, bool textOnly, QRect& r)
{
    // OwnsNode has to come first: the checks after it work on the node itself, which is only
    // allowed once the pointer is known to belong to the tree. On false, r is left untouched.
    if (!OwnsNode(node) || !GetVisible(node) || !GetVisiblePath(node) || GetEffectivelyFiltered(node))
        return false;
    r = GetDisplayRect(node, NoColumn, textOnly);
    return true;
}

// Codes 0, 5, 8, 9 and 10 do not depend on the node, the others start from it and give null
// without one. A node that is not the tree's own gives null for every code, even those that would
// not use it.
PDataNode TBaseDataTree::AccessibleNextItem(int code, PDataNode node)
{
    if (node && !OwnsNode(node))
        return nullptr;
    switch (code) {
    case 0: return GetFirst();
    case 1: return node ? GetNextSibling(node) : nullptr;
    case 2: return node ? GetPreviousSibling(node) : nullptr;
    // A top-level node has FRoot as its parent. The root is not a row, so null is returned instead
    // of it.
    case 3: return node && node->Parent != FRoot ? node->Parent : nullptr;
    case 4: return node ? GetFirstChild(node) : nullptr;
    case 5: return GetFirstVisible(nullptr, true);
    case 6: return node ? GetNextVisible(node, true) : nullptr;
    case 7: return node ? GetPreviousVisible(node, true) : nullptr;
    case 8: return FDropTargetNode;
    case 9: return FFocusedNode;
    case 10: return GetLastVisible(nullptr, true);
    default: return nullptr;
    }
}

namespace {

// One listener serves all trees. As a function-local static it is constructed on first use, so it
// does not depend on the order in which static objects are initialised.
std::function<void(QAccessibleEvent*)>& Listener()
{
    static std::function<void(QAccessibleEvent*)> listener;
    return listener;
}

void Deliver(QAccessibleEvent& event)
{
    // The listener and Qt are served independently, the listener first, so events reach it even
    // while no accessibility client has activated Qt's side.
    if (Listener())
        Listener()(&event);
    if (QAccessible::isActive())
        QAccessible::updateAccessibility(&event);
}

void SendAccessibleEvent(TBaseDataTree* tree, PDataNode node, QAccessible::Event type)
{
    if (!DataTreeAccessibilityActive())
        return;
    // A registered provider may have supplied an interface of another class. The cast then gives
    // null and no event is sent, since the row number can only be asked of TDataTreeAccessible.
    auto* iface = dynamic_cast<TDataTreeAccessible*>(QAccessible::queryAccessibleInterface(tree));
    if (!iface)
        return;
    QAccessibleEvent event(tree, type);
    // Child -1 addresses the tree itself, which is what a null node stands for here.
    event.setChild(node ? iface->RowOf(node) : -1);
    Deliver(event);
}

// The flags in changed tell which states have changed, not their new values; a client reads those
// from the row's state().
void SendStateChange(TBaseDataTree* tree, PDataNode node, const QAccessible::State& changed)
{
    if (!DataTreeAccessibilityActive() || !node)
        return;
    auto* iface = dynamic_cast<TDataTreeAccessible*>(QAccessible::queryAccessibleInterface(tree));
    if (!iface)
        return;
    QAccessibleStateChangeEvent event(tree, changed);
    event.setChild(iface->RowOf(node));
    Deliver(event);
}

} // namespace

void SetDataTreeAccessibleListener(std::function<void(QAccessibleEvent*)> listener)
{
    // Replaces the previous listener. An empty function switches listening off, because
    // DataTreeAccessibilityActive() tests whether one is set.
    Listener() = std::move(listener);
}

bool DataTreeAccessibilityActive()
{
    return QAccessible::isActive() || bool(Listener());
}

void TBaseDataTree::MainColumnChanged()
{
    CancelEditNode();
    SendAccessibleEvent(this, nullptr, QAccessible::NameChanged);
}

void TBaseDataTree::NotifyAccessibleFocus(PDataNode node)
{
    if (node)
        SendAccessibleEvent(this, node, QAccessible::Focus);
}

void TBaseDataTree::NotifyAccessibleSelection(PDataNode node)
{
    // The event type is read from the node's present state, so this must be called after
    // vsSelected has been updated. A null node is reported as a removal on the tree itself.
    SendAccessibleEvent(this, node, node && node->States.contains(vsSelected) ? QAccessible::SelectionAdd
                                                                            : QAccessible::SelectionRemove);
}

void TBaseDataTree::NotifyAccessibleCheck(PDataNode node)
{
    QAccessible::State changed;
    changed.checked = true;
    SendStateChange(this, node, changed);
}

void TBaseDataTree::NotifyAccessibleExpansion(PDataNode node)
{
    QAccessible::State changed;
    // Both flags are marked because state() derives collapsed from expanded: for a row with
    // children, a change of one flips the other.
    changed.expanded = true;
    changed.collapsed = true;
    SendStateChange(this, node, changed);
}

// ---- the tree's interface ---------------------------------------------------------

TDataTreeAccessible::TDataTreeAccessible(TBaseDataTree* tree) : QAccessibleWidget(tree, QAccessible::Tree) {}

TBaseDataTree* TDataTreeAccessible::Tree() const
{
    return static_cast<TBaseDataTree*>(widget());
}

int TDataTreeAccessible::childCount() const
{
    return int(Tree()->VisibleCount());
}

// Walks the visible rows once and keeps them, so a client that asks for child after child does not
// cause a new walk each time. The reference returned is to the cache, and its contents change at
// the next rebuild.
const std::vector<PDataNode>& TDataTreeAccessible::Rows() const
{
    TBaseDataTree* tree = Tree();
    const TBaseDataTree::TRowsStamp stamp = tree->RowsStamp();
    if (FRowsKnown && stamp == FRowsStamp)
        return FRows;
    FRows.clear();
    // Cleared together with the rows, because RowOf() takes an empty index as its signal to build
    // a new one.
    FRowsByAddress.clear();
    FRows.reserve(tree->VisibleCount());
    for (PDataNode run = tree->GetFirstVisibleNoInit(nullptr, true); run; run = tree->GetNextVisibleNoInit(run, true))
        FRows.push_back(run);
    FRowsStamp = stamp;
    FRowsKnown = true;
    return FRows;
}

// Finds a row number by binary search in pairs sorted by address. With rows at addresses 300, 100,
// 200 the index is (100,1), (200,2), (300,0): looking up 200 gives row 2, while 250 lands on the
// entry for 300, does not match and gives -1.
int TDataTreeAccessible::RowOf(PDataNode node) const
{
    const std::vector<PDataNode>& rows = Rows();
    // Looked up by address: a node handed in is never followed.
    if (FRowsByAddress.empty() && !rows.empty()) {
        FRowsByAddress.reserve(rows.size());
        for (size_t row = 0; row < rows.size(); ++row)
            FRowsByAddress.emplace_back(rows[row], int(row));
        // std::less orders any two pointers consistently, which the built-in < does not promise
        // for unrelated objects. The search below must use the same order.
        std::sort(FRowsByAddress.begin(), FRowsByAddress.end(),
                  [](const auto& a, const auto& b) { return std::less<PDataNode>()(a.first, b.first); });
    }
    const auto found = std::lower_bound(FRowsByAddress.begin(), FRowsByAddress.end(), node,
                                        [](const auto& entry, PDataNode n) { return std::less<PDataNode>()(entry.first, n); });
    return found != FRowsByAddress.end() && found->first == node ? found->second : -1;
}

namespace {

// One interface per node, registered with Qt, which deletes them with the tree's.
std::unordered_map<const TBaseDataTree*, std::unordered_map<PDataNode, QAccessible::Id>>& ItemIds()
{
    static std::unordered_map<const TBaseDataTree*, std::unordered_map<PDataNode, QAccessible::Id>> ids;
    return ids;
}

} // namespace

QAccessibleInterface* TDataTreeAccessible::ItemFor(PDataNode node) const
{
    TBaseDataTree* tree = Tree();
    if (!node || !tree->OwnsNode(node))
        return nullptr;
    auto& ids = ItemIds()[tree];
    auto it = ids.find(node);
    if (it != ids.end()) {
        // The id is kept rather than the pointer, so an interface that Qt has already deleted
        // shows up as null here. Its entry is then dropped and a new item is made.
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(it->second))
            return existing;
        ids.erase(it);
    }
    auto* item = new TDataTreeAccessibleItem(tree, node);
    // Registering hands the item over to Qt, so it is later removed through its id and not with
    // delete.
    ids[node] = QAccessible::registerAccessibleInterface(item);
    if (ids.size() == 1)
        QObject::connect(tree, &QObject::destroyed, [tree] {
            // When destroyed is emitted, the derived parts of the tree are already gone, so the
            // pointer serves only as a key. The count can return to 1 after a stale entry was
            // erased, which connects this handler again; a second run finds no entry and returns.
            auto& all = ItemIds();
            auto found = all.find(tree);
            if (found == all.end())
                return;
            for (const auto& entry : found->second)
                QAccessible::deleteAccessibleInterface(entry.second);
            all.erase(found);
        });
    return item;
}

QAccessibleInterface* TDataTreeAccessible::child(int index) const
{
    const std::vector<PDataNode>& rows = Rows();
    return index >= 0 && size_t(index) < rows.size() ? ItemFor(rows[size_t(index)]) : nullptr;
}

int TDataTreeAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* item = dynamic_cast<const TDataTreeAccessibleItem*>(child);
    return item ? RowOf(item->Node()) : -1;
}

QAccessibleInterface* TDataTreeAccessible::childAt(int x, int y) const
{
    TBaseDataTree* tree = Tree();
    // Clients pass screen coordinates. Points outside the viewport, such as on a scroll bar,
    // belong to no row.
    const QPoint p = tree->viewport()->mapFromGlobal(QPoint(x, y));
    if (!tree->viewport()->rect().contains(p))
        return nullptr;
    return ItemFor(tree->GetNodeAt(p.x(), p.y()));
}

QAccessibleInterface* TDataTreeAccessible::focusChild() const
{
    return ItemFor(Tree()->FocusedNode());
}

// ---- a row's interface ------------------------------------------------------------

bool TDataTreeAccessibleItem::isValid() const
{
    // FTree becomes null when the tree is destroyed, and OwnsNode compares the node by address
    // only. An item may outlive its node, so the other methods ask this before they follow FNode.
    return FTree && FTree->OwnsNode(FNode);
}

QWindow* TDataTreeAccessibleItem::window() const
{
    return FTree ? FTree->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TDataTreeAccessibleItem::parent() const
{
    return FTree ? QAccessible::queryAccessibleInterface(FTree.data()) : nullptr;
}

QString TDataTreeAccessibleItem::text(QAccessible::Text t) const
{
    if (!isValid() || t != QAccessible::Name)
        return QString();
    // The text handler may destroy the tree: the reader then gets no text.
    QString text;
    EnterTreeFromQt([&] { text = FTree->AccessibleText(FNode); });
    return text;
}

QRect TDataTreeAccessibleItem::rect() const
{
    QRect r;
    bool known = false;
    EnterTreeFromQt([&] { known = isValid() && FTree->AccessibleItemRect(FNode, false, r); });
    // FTree is tested again because the call above may have ended with the tree destroyed.
    if (!known || !FTree)
        return QRect();
    // Only the corner is mapped and the size is kept: a row at (0,40) sized 200 by 20, in a
    // viewport at screen position (100,300), gives (100,340) with the same size.
    return QRect(FTree->viewport()->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::State TDataTreeAccessibleItem::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.selectable = true;
    s.focusable = true;
    // Focused needs the keyboard focus on the tree as well, while active marks the current row
    // even when the focus is elsewhere.
    s.focused = FTree->FocusedNode() == FNode && FTree->hasFocus();
    s.active = FTree->FocusedNode() == FNode;
    s.selected = FNode->States.contains(vsSelected);
    s.expandable = FNode->States.contains(vsHasChildren);
    s.expanded = FNode->States.contains(vsExpanded);
    // A row without children is neither expandable nor collapsed.
    s.collapsed = s.expandable && !s.expanded;
    s.disabled = FNode->States.contains(vsDisabled);
    s.invisible = !FTree->GetVisible(FNode) || !FTree->GetVisiblePath(FNode);
    if (FNode->CheckType != ctNone && FTree->TreeOptions().MiscOptions().contains(toCheckSupport)) {
        s.checkable = true;
        s.checked = CheckStateIsChecked(FNode->CheckState);
        s.checkStateMixed = FNode->CheckState == csMixedNormal || FNode->CheckState == csMixedPressed;
    }
    // Drop-highlighted has no state of its own; the hot-tracked look is the closest.
    s.hotTracked = FTree->DropTargetNode() == FNode;
    return s;
}

uint32_t TDataTreeAccessibleItem::NodeChildCount() const
{
    return isValid() ? FNode->ChildCount : 0;
}

int TDataTreeAccessibleItem::ImageIndex(TDTImageKind kind) const
{
    if (!isValid())
        return -1;
    // Preset so that -1 is the answer if the call leaves without setting an index.
    int index = -1;
    EnterTreeFromQt([&] { index = FTree->NodeImageIndex(FNode, kind); });
    return index;
}

// ---- the factory -------------------------------------------------------------------

QAccessibleInterface* DataTreeAccessibleFactory(const QString&, QObject* object)
{
    // Qt offers every kind of object to the factory; null tells it that this one is not handled
    // here.
    auto* tree = qobject_cast<TBaseDataTree*>(object);
    if (!tree)
        return nullptr;
    // Qt asks only while the tree has no object. Registered providers answer
    // first; without them the tree's own interface does.
    TDTAccessibilityFactory& factory = GetAccessibilityFactory();
    factory.ForgetTreeObject(tree);
    QAccessibleInterface* result = factory.CreateIAccessible(tree);
    if (!result)
        result = new TDataTreeAccessible(tree);
    factory.RememberTreeObject(tree);
    return result;
}

void InstallDataTreeAccessibility()
{
    // Repeated calls, also from several threads, install the factory once.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(DataTreeAccessibleFactory); });
}
