// Explorer controls that work as a pair: a tree view of the folders and a
// list view of one folder's content, kept in step through change links. A
// control that moves to a folder reports it to the global change dispatch,
// which tells every control that follows the sender, and never the sender
// itself.
#pragma once

#include "shell/VXExplorerTree.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QWidget;

// One link: the client follows the server's folder.
class TXETChangeLink {
public:
    using TChangeEvent = std::function<void(QWidget* server, PCItemIDList pidl)>;
    using TFreeEvent = std::function<void(TXETChangeLink* link)>;
    QWidget* ChangeLinkServer = nullptr;
    QWidget* ChangeLinkClient = nullptr;
    TChangeEvent OnChangeLink;
    TFreeEvent OnChangeLinkFree;
};
using IXETChangeLink = std::shared_ptr<TXETChangeLink>;

class TXETChangeDispatch {
public:
    enum TUnRegisterKind : uint8_t { ukServer = 0, ukClient = 1, ukPair = 2, ukAll = 3 };
    ~TXETChangeDispatch();

    // No check for duplicates: a pair registered twice is told twice.
    void RegisterChangeLink(QWidget* server, QWidget* client, TXETChangeLink::TChangeEvent onChangeLink,
                            TXETChangeLink::TFreeEvent onChangeLinkFree);
    void UnRegisterChangeLink(QWidget* server, QWidget* client, TUnRegisterKind kind);
    // Tells the followers of sender; a nested report while one is being
    // told goes only to controls the first sender did not reach directly.
    void DispatchChange(QWidget* sender, PCItemIDList pidl);
    void RebuildDispatchList(QWidget* sender);
    int Count() const;

private:
    mutable std::recursive_mutex FLock;
    std::vector<IXETChangeLink> FList;
    std::vector<IXETChangeLink> FDispatchList;
    QWidget* FDispatching = nullptr;
};

TXETChangeDispatch& XETChangeDispatch();

class TVXExplorerListview;
class TVXExplorerTreeview;

// The common base of the two variants.
class TVXExplorerViews : public TCustomVXExplorerTree {
public:
    using TCustomVXExplorerTree::TCustomVXExplorerTree;
};

// The content of one folder as a flat list; opening a folder makes it the
// folder shown, Backspace goes to the parent.
class TVXExplorerListview : public TVXExplorerViews {
public:
    explicit TVXExplorerListview(QWidget* parent = nullptr);
    ~TVXExplorerListview() override;

    // The folder shown: the root folder's item while the list is active
    // (nullptr before).
    TNamespace* RootNamespace() const { return Active() ? RootFolderNamespace() : nullptr; }
    // A folder shows it; anything else shows its folder, with the item
    // selected when selectTarget. The list moves by changing its root, so
    // OnRootChanging may refuse the move and OnRootChange reports it.
    // False (nothing changed) when the move is refused. The list has one
    // level: nothing opens, closes or takes the focus.
    using TVXExplorerViews::BrowseToByPIDL;
    bool BrowseToByPIDL(PCItemIDList pidl, bool expandTarget, bool selectTarget, bool setFocusToTree,
                        bool collapseAllFirst, bool expandAlongPath = true) override;
    bool BrowseToPath(const QString& path);
    // With toListviewLimitBrowseToRoot, only folders within the root of the
    // linked tree view, else of the linked explorer tree, else the first
    // folder the list showed.
    bool CanBrowseTo(PCItemIDList pidl) override;
    bool BrowseToSelectedFolder();
    void BrowseToParentFolder();
    // The folder the list had when it was made active; bounds browsing with
    // toListviewLimitBrowseToRoot.
    void SetInitialRootNamespace(TNamespace* ns);
    TNamespace* InitialRootNamespace() const { return FInitialRoot.get(); }

    // Also takes over the other list's initial folder, which bounds browsing.
    void Assign(const TBaseDataTree& source) override;

    TVXExplorerTreeview* VXExplorerTreeview() const { return FTreeview; }
    void SetVXExplorerTreeview(TVXExplorerTreeview* value);

    bool DoKeyAction(int& key, Qt::KeyboardModifiers shift) override;
    // Over empty space the shown folder's own menu.
    int GetContextMenuResult(QPoint globalPos) override;
    bool ShellExecuteNode(PDataNode node) override;
    bool PasteFromClipboard() override;
    void PasteToSelected(bool allSelected) override;
    void DispatchSelection() override;
    void ChangeLinkChanging(QWidget* server, PCItemIDList pidl) override;
    void ChangeLinkFreeing(TXETChangeLink* link) override;
    // Follows the shown folder's changes on disk (it is watched while the
    // notifier is on).
    void SetChangeNotifierEnabled(bool value) override;
    // The shown folder's content changed: it is listed again, keeping the
    // selection and the focus where their items are still there.
    void KernelChangeNotify() override;
    void RefreshShownFolder();
    // Also builds the header anew for the folder shown (its columns, the
    // stored layout, the sort as toPersistListviewColumnSort says).
    void RebuildTree() override;

protected:
    void rebuild() override;
    TNamespace* RootListNamespace() override { return RootNamespace(); }
    // The folder shown is gone: after the event the list shows the nearest
    // folder above it that is still there.
    void DoInvalidRootNamespace() override;
    void applyShellEvent(TVXShellEvent* event) override;
    void DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates) override;
    const TDTImageList* DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column, bool& ghosted,
                                        int& index) override;
    void DoChange(PDataNode node) override;
    // A file target whose listing ran in the background is selected now.
    void DoEnumFinished() override;

private:
    // Selects the top-level node of an absolute list; false when the list
    // has no such node (yet).
    bool selectShownItem(const QByteArray& pidl);
    // The file a browse asked to select while its folder was still being
    // listed in the background; empty when none.
    QByteArray FPendingSelect;
    // Watches the shown folder (and no other) while the notifier is on.
    void watchShownFolder();
    std::optional<QByteArray> FWatched;
    QByteArray FHeaderFolder;  // the folder whose columns the header shows
    bool FRebuildingTree = false;  // RebuildTree builds the header itself
    // The header shows other columns than the folder offers.
    bool headerColumnsDiffer(TNamespace* folder);
    std::unique_ptr<TNamespace> FInitialRoot;
    TVXExplorerTreeview* FTreeview = nullptr;
};

// The folders as a tree, following a list view when linked to one.
class TVXExplorerTreeview : public TVXExplorerViews {
public:
    explicit TVXExplorerTreeview(QWidget* parent = nullptr);
    ~TVXExplorerTreeview() override;
    TVXExplorerListview* VXExplorerListview() const { return FListview; }
    void SetVXExplorerListview(TVXExplorerListview* value);
    void ChangeLinkFreeing(TXETChangeLink* link) override;

private:
    TVXExplorerListview* FListview = nullptr;
};
