// The header popup menu and the accessibility factory.
#include "tree/DTHeaderPopupMenu.h"

#include "tree/DataTrees.h"

#include <QAccessible>
#include <QSet>

#include <algorithm>

// ---- the header popup menu ---------------------------------------------

TDTHeaderPopupMenu::TDTHeaderPopupMenu(TBaseDataTree* tree) : QMenu(tree), FTree(tree)
{
    setObjectName(QStringLiteral("DTHeaderPopupMenu"));
}

// The command is set to apNormal before the event runs, so a missing handler, or one that leaves
// the value alone, gives an ordinary item. Whatever the caller passed in is lost.
void TDTHeaderPopupMenu::DoAddHeaderPopupItem(TColumnIndex column, TAddPopupItemType& cmd)
{
    cmd = apNormal;
    if (OnAddHeaderPopupItem)
        OnAddHeaderPopupItem(FTree, column, cmd);
}

void TDTHeaderPopupMenu::DoColumnChange(TColumnIndex column, bool visible)
{
    if (OnColumnChange)
        OnColumnChange(FTree, column, visible);
}

// Throws away the menu's own items and builds them again: the two fit items with their separator
// if asked for, then one item per column. Items added by the application are not touched, and
// since new items are appended, they end up in front of the rebuilt ones.
void TDTHeaderPopupMenu::RebuildItems()
{
    if (!FTree)
        return;
    // A copy of the list, because removeAction changes the menu's own list during the loop.
    const QList<QAction*> items = actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (auto* own = qobject_cast<TDTMenuItem*>(*it)) {
            removeAction(own);
            delete own;
        }
    if (FOptions.contains(poResizeToFitItem)) {
        auto* one = new TDTMenuItem(this, tr("Size &Column to Fit"));
        connect(one, &QAction::triggered, this, [this] { EnterTreeFromQt([this] { ResizeColumnToFit(); }); });
        addAction(one);
        auto* all = new TDTMenuItem(this, tr("Size &All Columns to Fit"));
        connect(all, &QAction::triggered, this, [this] { EnterTreeFromQt([this] { ResizeAllColumnsToFit(); }); });
        addAction(all);
        // The separator is a TDTMenuItem too, so that the sweep above finds it. A plain separator
        // action would survive and one more would pile up at every popup.
        auto* separator = new TDTMenuItem(this, QString());
        separator->setSeparator(true);
        addAction(separator);
    }
    TDTHeader& header = FTree->Header();
    TDataTreeColumns& columns = header.Columns();
    // The item handler may remove the column it is asked about, or others.
    const TDataTreeColumns::TOperationScope scope(columns);
    // The items carry the pictures the header itself shows, and none when it shows none.
    const TDTImageList* images = header.Options().contains(hoShowImages) ? header.Images() : nullptr;
    // The two values are gathered by different rules: the count takes in visible columns whose
    // items are hidden or disabled, while lastVisible is the last enabled, checked item. With two
    // visible columns, one of them apHidden, the count is 2 and the item shown can still be
    // unchecked.
    int visibleCount = 0;
    TDTMenuItem* lastVisible = nullptr;
    for (int i = 0; i < columns.Count(); ++i) {
        // With poOriginalOrder the loop counter is the column index itself; otherwise it is a
        // position that is translated into the index of the column standing there.
        const TColumnIndex index = FOptions.contains(poOriginalOrder) ? i : columns.ColumnAtPosition(uint32_t(i));
        if (!columns.IsValidColumn(index))
            continue;
        const TDataTreeColumn& column = columns[index];
        TAddPopupItemType cmd = apNormal;
        DoAddHeaderPopupItem(index, cmd);
        if (column.Removed())
            continue;
        // A hidden item's column still counts among the visible ones.
        if (column.Visible())
            ++visibleCount;
        if (cmd == apHidden)
            continue;
        auto* item = new TDTMenuItem(this, column.GetText());
        item->setData(column.Index());
        // The pointer and the caption together identify the column in ColumnItemClicked, which
        // does not read the index stored as data above.
        item->Column = &column;
        item->ColumnText = column.GetText();
        item->setToolTip(column.Hint());
        item->setCheckable(true);
        item->setChecked(column.Visible());
        if (images && column.ImageIndex() >= 0)
            item->setIcon(images->Picture(column.ImageIndex(), true, style()));
        if (cmd == apDisabled)
            item->setEnabled(false);
        else if (item->isChecked())
            lastVisible = item;
        connect(item, &QAction::triggered, this, [this, item] { EnterTreeFromQt([this, item] { ColumnItemClicked(item); }); });
        addAction(item);
    }
    // The last visible column cannot be hidden unless that is allowed.
    if (visibleCount == 1 && lastVisible && !FOptions.contains(poAllowHideAll))
        lastVisible->setEnabled(false);
}

// The point is kept in a member because popup() returns at once: ResizeColumnToFit needs it later,
// when an item is triggered.
void TDTHeaderPopupMenu::Popup(QPoint screenPoint)
{
    if (!FTree)
        return;
    FPopupPoint = screenPoint;
    RebuildItems();
    popup(screenPoint);
}

// Finds the item's column again by pointer and caption, sets its visibility from the item's check
// mark and reports the change. A column whose caption changed while the menu was open no longer
// matches, and the click does nothing.
void TDTHeaderPopupMenu::ColumnItemClicked(TDTMenuItem* item)
{
    if (!FTree)
        return;
    TDataTreeColumns& columns = FTree->Header().Columns();
    TColumnIndex index = NoColumn;
    for (TColumnIndex i = 0; i < columns.Count(); ++i)
        if (&columns[i] == item->Column && !columns[i].Removed() && columns[i].GetText() == item->ColumnText)
            index = i;
    if (!columns.IsValidColumn(index))
        return;
    // The visibility handler may remove the column.
    const TDataTreeColumns::TOperationScope scope(columns);
    TDataTreeColumn& column = columns[index];
    // The action has already flipped its check: it now says what the column becomes.
    TDTColumnOptions options = column.Options();
    if (item->isChecked())
        options += coVisible;
    else
        options -= coVisible;
    column.SetOptions(options);
    // Index and visibility are read back from the column after SetOptions, so the event reports
    // the state that resulted and not the one requested.
    if (!column.Removed())
        DoColumnChange(column.Index(), column.Visible());
}

void TDTHeaderPopupMenu::ResizeColumnToFit()
{
    if (!FTree)
        return;
    TDTHeader& header = FTree->Header();
    // The header lies above the viewport, so a point on it has a negative y there. With a header
    // 20 high, a click 5 below its top maps to -15, and adding the height gives 5.
    const QPoint client = FTree->viewport()->mapFromGlobal(FPopupPoint) + QPoint(0, header.Height());
    const TColumnIndex index = header.Columns().ColumnAtPoint(client, true);
    if (index == InvalidColumn || !header.Columns().IsValidColumn(index))
        return;
    // AutoFitColumns takes a range of positions, not indexes; the same position at both ends
    // limits it to this one column.
    const int position = int(header.Columns()[index].Position());
    header.AutoFitColumns(true, smaUseColumnOption, position, position);
}

void TDTHeaderPopupMenu::ResizeAllColumnsToFit()
{
    if (FTree)
        FTree->Header().AutoFitColumns(true, smaUseColumnOption, -1, -1);
}

// ---- accessibility -----------------------------------------------------

namespace {

// One set shared by the factory's methods. The pointers serve as keys and are not dereferenced
// through the set.
QSet<const TBaseDataTree*>& TreesWithAccessible()
{
    static QSet<const TBaseDataTree*> trees;
    return trees;
}

} // namespace

void TDTAccessibilityFactory::RegisterAccessibleProvider(std::shared_ptr<IDTAccessibleProvider> provider)
{
    if (provider && std::find(FProviders.begin(), FProviders.end(), provider) == FProviders.end())
        FProviders.push_back(std::move(provider));
}

void TDTAccessibilityFactory::UnRegisterAccessibleProvider(const std::shared_ptr<IDTAccessibleProvider>& provider)
{
    FProviders.erase(std::remove(FProviders.begin(), FProviders.end(), provider), FProviders.end());
}

// A tree not yet remembered gets the answer of the first provider alone. A remembered tree gets
// its living object, or, if it has none, the first non-null answer from the providers, asked from
// the last registered back to the first.
QAccessibleInterface* TDTAccessibilityFactory::CreateIAccessible(TBaseDataTree* tree)
{
    if (!tree)
        return nullptr;
    if (!TreesWithAccessible().contains(tree))
        return FProviders.empty() ? nullptr : FProviders.front()->CreateIAccessible(tree);
    // The tree has its object: Qt keeps it until the tree goes.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(tree))
        return existing;
    if (FProviders.empty())
        return nullptr;
    // The loop ends at index 1, so the unsigned counter cannot wrap below zero. With three
    // providers it asks 2, then 1, and the line after it asks 0; with one provider it does not run
    // at all.
    for (size_t i = FProviders.size() - 1; i >= 1; --i)
        if (QAccessibleInterface* result = FProviders[i]->CreateIAccessible(tree))
            return result;
    return FProviders.front()->CreateIAccessible(tree);
}

void TDTAccessibilityFactory::ForgetTreeObject(const TBaseDataTree* tree)
{
    TreesWithAccessible().remove(tree);
}

void TDTAccessibilityFactory::RememberTreeObject(TBaseDataTree* tree)
{
    auto& trees = TreesWithAccessible();
    // A tree already in the set returns here, before a second destroyed connection is made for it.
    if (!tree || trees.contains(tree))
        return;
    trees.insert(tree);
    // The entry goes when the tree does.
    QObject::connect(tree, &QObject::destroyed, [tree] { TreesWithAccessible().remove(tree); });
}

TDTAccessibilityFactory& GetAccessibilityFactory()
{
    static TDTAccessibilityFactory factory;
    return factory;
}
