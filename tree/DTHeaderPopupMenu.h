// Two accessories of the tree: the header popup menu that shows and hides
// columns and sizes them to their content, and the accessibility factory
// that the tree's accessibility lookup asks before its own interface.
#pragma once

#include "tree/DTHeader.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAccessibleInterface;
class TBaseDataTree;

enum TDTHeaderPopupOption : uint8_t { poOriginalOrder, poAllowHideAll, poResizeToFitItem };
using TDTHeaderPopupOptions = TFlags<TDTHeaderPopupOption, uint8_t>;

using TDTHeaderAddPopupItemEvent = TTreeEvent<void(TBaseDataTree*, TColumnIndex, TAddPopupItemType&)>;
using TColumnChangeEvent = TTreeEvent<void(TBaseDataTree*, TColumnIndex, bool visible)>;

class TDataTreeColumn;

// An item the menu made itself: rebuilt at every popup. Items of any other
// class belong to the application and stay.
class TDTMenuItem : public QAction {
    Q_OBJECT

public:
    TDTMenuItem(QObject* owner, const QString& caption) : QAction(caption, owner) {}

    // The column the item was made for. Columns left of it may go while the
    // menu is open, which shifts the indexes: the click finds the column again
    // by this, and does nothing when it is gone.
    const TDataTreeColumn* Column = nullptr;
    QString ColumnText;
};

class TDTHeaderPopupMenu : public QMenu {
    Q_OBJECT

public:
    explicit TDTHeaderPopupMenu(TBaseDataTree* tree);

    TDTHeaderPopupOptions Options() const { return FOptions; }
    void SetOptions(TDTHeaderPopupOptions value) { FOptions = value; }
    TDTHeaderAddPopupItemEvent OnAddHeaderPopupItem;
    TColumnChangeEvent OnColumnChange;

    // Rebuilds the column items and shows the menu at the screen point.
    virtual void Popup(QPoint screenPoint);
    // The rebuild alone, so the items can be checked without showing the menu.
    void RebuildItems();

protected:
    virtual void DoAddHeaderPopupItem(TColumnIndex column, TAddPopupItemType& cmd);
    virtual void DoColumnChange(TColumnIndex column, bool visible);

private:
    void ColumnItemClicked(TDTMenuItem* item);
    void ResizeColumnToFit();
    void ResizeAllColumnsToFit();

    QPointer<TBaseDataTree> FTree;
    TDTHeaderPopupOptions FOptions{poResizeToFitItem};
    QPoint FPopupPoint;
};

// Creates the accessibility objects of trees; providers are asked in the
// order the Part of the tree's accessibility lookup gives.
class IDTAccessibleProvider {
public:
    virtual ~IDTAccessibleProvider() = default;
    virtual QAccessibleInterface* CreateIAccessible(TBaseDataTree* tree) = 0;
};

class TDTAccessibilityFactory {
public:
    void RegisterAccessibleProvider(std::shared_ptr<IDTAccessibleProvider> provider);
    void UnRegisterAccessibleProvider(const std::shared_ptr<IDTAccessibleProvider>& provider);
    // Nil for nil; the tree's object when it has one; nil with no providers.
    QAccessibleInterface* CreateIAccessible(TBaseDataTree* tree);
    // Qt asks for a tree's object only while it has none: the lookup forgets
    // an earlier one before it asks and remembers the one it hands out.
    void ForgetTreeObject(const TBaseDataTree* tree);
    void RememberTreeObject(TBaseDataTree* tree);

private:
    std::vector<std::shared_ptr<IDTAccessibleProvider>> FProviders;
};

// The single factory, created on first use; the tree's accessibility lookup
// asks it before the tree's own interface.
TDTAccessibilityFactory& GetAccessibilityFactory();
