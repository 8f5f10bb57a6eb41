// The explorer tree: the shell namespace shown from a root folder (the
// Desktop by default) as a lazy text tree. Each node carries one shell
// item; folders are listed when a node is first expanded, in the folder's
// own order; the tree walks to a typed path and reports the selected one.
#pragma once

#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShThreadManager.h"
#include "shell/VXShellNotifier.h"
#include "shell/XETOptions.h"
#include "tree/DataStringTree.h"

#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class TCustomVXExplorerTree;
class TContextMenuManager;
class TRootNodeStorage;
class TXETPersistent;
class TVXShellBackgroundContextMenu;
class TXETDataObject;
class TXETChangeLink;
class TVXShellEvent;
using TXETEnumFolderEvent = std::function<void(TCustomVXExplorerTree* sender, TNamespace* ns, bool& allow)>;
using TXETCustomNamespaceEvent = std::function<void(TCustomVXExplorerTree* sender, PDataNode parentNode)>;
enum TNamespaceStructureChange { nscDelete, nscAdd };
using TXETStructureChangeEvent =
    std::function<void(TCustomVXExplorerTree* sender, PDataNode node, TNamespace* ns, TNamespaceStructureChange change)>;
using TXETShellNotifyEvent = std::function<void(TCustomVXExplorerTree* sender, TVXShellEvent* event)>;

// The tree control's option sets plus the explorer's own five. The
// explorer never sorts by itself, and a multiple selection stays among
// siblings; changing an explorer set applies what changed to the live tree.
class TVXExplorerTreeOptions : public TCustomDataTreeOptions {
public:
    explicit TVXExplorerTreeOptions(TCustomVXExplorerTree* owner);
    TCustomVXExplorerTree* Tree() const { return FTree; }
    void SetAutoOptions(TDTAutoOptions value) override;
    void SetSelectionOptions(TDTSelectionOptions value) override;
    TXETFolderOptions XETFolderOptions() const;
    void SetXETFolderOptions(TXETFolderOptions value);
    TXETImageOptions XETImageOptions() const;
    void SetXETImageOptions(TXETImageOptions value);
    TXETMiscOptions XETMiscOptions() const;
    void SetXETMiscOptions(TXETMiscOptions value);
    TXETShellOptions XETShellOptions() const;
    void SetXETShellOptions(TXETShellOptions value);
    TXETSyncOptions XETSyncOptions() const;
    void SetXETSyncOptions(TXETSyncOptions value);
    // The tree sets through their setters, then the explorer sets in the
    // order auto, selection, folder, shell, misc, image, sync.
    void AssignTo(TCustomDataTreeOptions& dest) const override;

private:
    TCustomVXExplorerTree* FTree;
};

// Asks whether a folder has children of the tree's kinds, on the
// expand-mark worker; the answer is preset True so a failure keeps the button.
class TExpandMarkThreadRequest : public TPIDLThreadRequest {
public:
    bool HasChildren = true;
    uint32_t Flags = 0;
    void Assign(const TCommonThreadRequest& source) override;
    TCommonThreadRequest* CreateCopy() const override;
    bool HandleRequest() override;
};

using TXETContextMenuShowEvent = std::function<void(TCustomVXExplorerTree* sender, TNamespace* ns, QMenu* menu, bool& allow)>;
using TXETContextMenuCmdEvent =
    std::function<void(TCustomVXExplorerTree* sender, TNamespace* ns, const QString& verb, int menuItemID, bool& handled)>;
using TXETContextMenuAfterCmdEvent =
    std::function<void(TCustomVXExplorerTree* sender, TNamespace* ns, const QString& verb, int menuItemID, bool successful)>;
using TXETContextMenuItemChangeEvent =
    std::function<void(TCustomVXExplorerTree* sender, TNamespace* ns, int menuItemID, QMenu* subMenu, bool mouseSelect)>;
using TXETClipboardEvent = std::function<void(TCustomVXExplorerTree* sender, bool& handled)>;
using TXETClipboardCutEvent = std::function<void(TCustomVXExplorerTree* sender, bool& markSelectedCut, bool& handled)>;
using TXETShellExecuteEvent = std::function<void(TCustomVXExplorerTree* sender, TNamespace* ns, QString& workingDir,
                                                 QString& cmdLineArgument, bool& allow)>;
using TXETDragAllowedEvent = std::function<void(TCustomVXExplorerTree* sender, PDataNode node, bool& allowed)>;

// Request tags of the tree.
constexpr intptr_t kIconRequestTag = 9990;
constexpr intptr_t kExpandMarkRequestTag = 9991;

// The manager that answers expand marks for every explorer tree.
TCommonThreadManager* ExpandMarkThreadManager();
void FreeExpandMarkThreadManager();

class TCustomVXExplorerTree : public TCustomDataStringTree, public TThreadRequestTarget, public IVXShellNotify {
public:
    explicit TCustomVXExplorerTree(QWidget* parent = nullptr);
    ~TCustomVXExplorerTree() override;

    // A tree made in code stays empty until it is made active.
    bool Active() const { return FActive; }
    void SetActive(bool value);
    // The root as a CSIDL number (0 the Desktop); a root this machine lacks
    // gives an empty tree.
    int RootFolder() const { return FRootFolder; }
    void SetRootFolder(int csidl);
    TFileObjects FileObjects() const { return FFileObjects; }
    void SetFileObjects(TFileObjects value);
    TXETEnumFolderEvent OnEnumFolder;
    // After a folder node was filled: the application may add nodes of its own.
    TXETCustomNamespaceEvent OnCustomNamespace;
    TXETStructureChangeEvent OnNamespaceStructureChange;
    // Each change event of a batch: a handler that sets Handled keeps the
    // tree's own action from running; the after-event fires either way.
    TXETShellNotifyEvent OnShellNotify;
    TXETShellNotifyEvent OnAfterShellNotify;
    // The root folder no longer resolves (an unmounted drive, a removed folder).
    std::function<void(TCustomVXExplorerTree* sender)> OnInvalidRootNamespace;

    // The explorer's option sets (see TVXExplorerTreeOptions).
    TVXExplorerTreeOptions& XETOptions() { return *FXETOptions; }
    TXETFolderOptions XETFolderOptions() const { return FXETFolderOptions; }
    void SetXETFolderOptions(TXETFolderOptions value);
    TXETSyncOptions XETSyncOptions() const { return FXETSyncOptions; }
    void SetXETSyncOptions(TXETSyncOptions value) { FXETSyncOptions = value; }
    // Icons and expand marks from the request threads (placeholders
    // meanwhile) instead of being asked on the GUI thread.
    bool ThreadedImagesActive() const { return FThreadedImagesActive; }
    bool ThreadedExpandMarkActive() const { return FThreadedExpandMarkActive; }
    // Empties the tree and builds it again from its root (nothing while
    // inactive).
    void RebuildTree();
    // Adds a node for ns (which the node then owns) under parent.
    PDataNode AddCustomNode(PDataNode parent, TNamespace* ns);
    // True while the root folder's item still resolves; fires
    // OnInvalidRootNamespace otherwise.
    bool ValidateRootNamespace();

    // The node's shell item (nullptr for none).
    TNamespace* NodeNamespace(PDataNode node);
    // The check marks by item, kept through collapses, rebuilds and
    // deactivation for the life of the tree.
    TRootNodeStorage* GetRootNodeStorage();
    // Rebuilds the tree from its root and puts back the open folders, the
    // selection, the focus and (when asked) the top node.
    void RefreshTree(bool restoreTopNode = false);
    // Initialises every node that exists (below start, or all), listing nothing new.
    void InitAllNodes(PDataNode start = nullptr);
    // The node of an absolute list, walking down from the top node and
    // expanding on the way when asked; nullptr when it cannot be reached.
    PDataNode WalkToPIDL(PCItemIDList pidl, bool expand);
    // Gives every initialised node the mark the storage holds for it now
    // (after the storage was replaced).
    void ApplyStoredChecks();
    // Drops the icon and expand-mark requests still waiting for this tree.
    void FlushPendingRequests();
    // Expands along the path and selects its folder; false, with nothing
    // changed, for a path without an item or one the tree cannot reach.
    bool BrowseTo(const QString& path);
    bool BrowseToByPIDL(PCItemIDList pidl);
    // The parsing name of the first selected file-system item, "" for none.
    QString GetSelectedPath();
    // The child of node whose item has this absolute list, listing node's
    // children when needed.
    PDataNode FindChild(PDataNode node, PCItemIDList pidl);

    void ThreadRequestMessage(uint32_t message, intptr_t tag, TCommonThreadRequest* request) override;

    // Follows changes on disk: registers with the change notifier and
    // watches every folder whose children it has listed.
    bool ChangeNotifierEnabled() const { return FNotifierEnabled; }
    void SetChangeNotifierEnabled(bool value);
    bool CanProcessShellNotify() override { return !FBusy; }
    // The desktop session is ending: stop following changes.
    void EndSession();
    void DeliverShellNotify(TVXShellEventList* list) override;
    // While busy, batches are handed back for redelivery.
    void SetBusy(bool value) { FBusy = value; }
    // Lists a node's folder again: vanished items lose their nodes (the
    // focus moves to a neighbour), new ones get nodes in the folder's order.
    void RefreshNode(PDataNode node);
    // The node showing an absolute list, without listing anything new.
    PDataNode FindNodeByPIDL(PCItemIDList pidl);

    // ---- Shell actions: menus, clipboard, keys, drag-and-drop, execution
    // (shell/ExplorerActions.cpp) ----
    TXETShellOptions XETShellOptions() const { return FXETShellOptions; }
    void SetXETShellOptions(TXETShellOptions value);
    TXETMiscOptions XETMiscOptions() const { return FXETMiscOptions; }
    void SetXETMiscOptions(TXETMiscOptions value);
    TXETImageOptions XETImageOptions() const { return FXETImageOptions; }
    void SetXETImageOptions(TXETImageOptions value);
    TContextMenuManager* ContextMenuManager() const { return FContextMenuManager.get(); }
    // The menu of the shown folder's empty area.
    TVXShellBackgroundContextMenu* BackGndMenu();
    // Added as a submenu to every item menu when set.
    QPointer<QMenu> ShellContextSubMenu;
    QString ShellContextSubMenuCaption;

    TXETContextMenuShowEvent OnContextMenuShow;
    TXETContextMenuCmdEvent OnContextMenuCmd;
    TXETContextMenuAfterCmdEvent OnContextMenuAfterCmd;
    TXETContextMenuItemChangeEvent OnContextMenuItemChange;
    TXETClipboardEvent OnClipboardCopy;
    TXETClipboardCutEvent OnClipboardCut;
    TXETClipboardEvent OnClipboardPaste;
    TXETShellExecuteEvent OnShellExecute;
    TXETDragAllowedEvent OnDragAllowed;

    // The items of the selected nodes, the focused node's first.
    TNamespaceArray SelectedToNamespaceArray();
    virtual bool CopyToClipboard();
    virtual bool CutToClipboard();
    virtual bool PasteFromClipboard();
    void MarkCopied();
    void MarkCut();
    // Takes the cut and copy marks off every node.
    void CancelCutOrCopy();
    virtual void DeleteSelectedNamespaces(bool shifted);
    virtual void PasteToSelected(bool allSelected);
    virtual void ShowSelectedProperties();
    // The items' data object for a drag (the caller owns it); nullptr
    // without a selected item.
    virtual TXETDataObject* DoCreateDataObject();
    virtual bool DoDragAllowed(PDataNode node);
    virtual bool ShellExecuteNode(PDataNode node);
    virtual bool ShellExecuteNamespace(TNamespace* ns, const QString& workingDir, const QString& cmdLineArgument);
    // Makes the folder and a node for it; its name for editing, "" on failure.
    virtual QString CreateNewFolder(const QString& parentPath, const QString& folderName);
    virtual bool DoContextMenuShow(TNamespace* ns, QMenu* menu);
    virtual void DoContextMenuCmd(TNamespace* ns, const QString& verb, int menuItemID, bool& handled);
    virtual void DoContextMenuAfterCmd(TNamespace* ns, const QString& verb, int menuItemID, bool successful);
    virtual void DoContextMenuItemChange(TNamespace* ns, int menuItemID, QMenu* subMenu, bool mouseSelect);
    // The explorer's keys; false when the key stops here.
    virtual bool DoKeyAction(int& key, Qt::KeyboardModifiers shift);
    // ---- Change links (shell/ExplorerListview.cpp) ----
    // Reports the first selected folder to the controls that follow this one.
    virtual void DispatchSelection();
    // A followed control moved to pidl: go there too, unless already there.
    virtual void ChangeLinkChanging(QWidget* server, PCItemIDList pidl);
    // A link this control takes part in is going away.
    virtual void ChangeLinkFreeing(TXETChangeLink* link);

    // Drops data on a node's folder (the shown folder for nullptr) as
    // effect says (a DROPEFFECT); a right-button drop asks first.
    bool DropOnNode(PDataNode node, const QMimeData* data, uint32_t effect, bool rightButton);

protected:
    // Empties the tree and builds it again from its root.
    virtual void rebuild();
    virtual void DoCustomNamespace(PDataNode parentNode);
    virtual void DoNamespaceStructureChange(PDataNode node, TNamespace* ns, TNamespaceStructureChange change);
    virtual void DoShellNotify(TVXShellEvent* event);
    virtual void DoAfterShellNotify(TVXShellEvent* event);
    virtual void DoInvalidRootNamespace();
    // Every child's item drops its cached data and the children repaint.
    void RefreshChildren(PDataNode node, bool refreshIcon);
    // Nodes whose item shows this icon drop their cached data and repaint.
    void RefreshImageIndex(int index);
    // Flushes our icon pixmaps and builds the tree again (file types changed).
    void RebuildShellIconCache();
    // Empties the tree with one flush of the pending requests.
    void ClearNodes();
    void SetNodeNamespace(PDataNode node, TNamespace* ns);
    // A folder's children of the tree's kinds in the folder's order (the caller owns them).
    QList<PItemIDList> listChildren(TNamespace* ns);
    void DoChange(PDataNode node) override;
    void DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates) override;
    // Writes a node's new check state into the storage, then reports it.
    void DoChecked(PDataNode node) override;
    bool DoInitChildren(PDataNode node, uint32_t& childCount) override;
    QString DoGetText(PDataNode node, TColumnIndex column, TDSTTextType textType) override;
    const TDTImageList* DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column, bool& ghosted,
                                        int& index) override;
    void FreeNodeInternalData(PDataNode node) override;
    // Asked per listed child while OnEnumFolder is set, and on the Desktop
    // (which lists the trash); a large folder lists without making an item
    // per child otherwise.
    virtual bool DoEnumFolder(TNamespace* ns);
    int DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column) override;
    void paintEvent(QPaintEvent* event) override;
    // Renaming in place: only the name, never on a read-only tree; a
    // refused name beeps and the editor opens again.
    bool DoEditing(PDataNode node, TColumnIndex column) override;
    void DoNewText(PDataNode node, TColumnIndex column, const QString& text) override;
    // A folder expands only with toBrowseExecuteFolder, as the first node,
    // or from a click on its expand button.
    bool DoExpanding(PDataNode node) override;
    // Set while a left click or double click on an expand button is handled.
    bool ButtonClickPending = false;
    struct ButtonClickScope {
        ButtonClickScope(TCustomVXExplorerTree* tree, QMouseEvent* event);
        ~ButtonClickScope() { FTree->ButtonClickPending = false; }
        TCustomVXExplorerTree* FTree;
    };
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A new node's mark: inherited from a checked parent, else the stored one.
    void initCheckState(PDataNode parent, PDataNode node);
    std::unique_ptr<TXETPersistent> FPersistent;
    void initShellActions();
    void applyDropAcceptance();
    uint32_t dropEffectFor(PDataNode node, Qt::KeyboardModifiers modifiers, Qt::DropActions possible);
    PDataNode FLastDropNode = nullptr;
    Qt::MouseButtons FDragButtons;
    QPoint FDragStart;
    bool FDragPending = false;
    bool FInDrop = false;
    TXETShellOptions FXETShellOptions = kDefaultXETShellOptions;
    TXETMiscOptions FXETMiscOptions = kDefaultXETMiscOptions;
    TXETImageOptions FXETImageOptions = kDefaultXETImageOptions;
    std::unique_ptr<TContextMenuManager> FContextMenuManager;
    std::unique_ptr<TVXShellBackgroundContextMenu> FBackGndMenu;

    void syncImages();
    int placeholderIcon(TNamespace* ns);
    void SetThreadedImagesActive(bool value);
    void SetThreadedExpandMarkActive(bool value);
    void applyImageList();
    void applyShellEvent(TVXShellEvent* event);
    PDataNode addNode(PDataNode parent, TNamespace* ns);
    TNamespace* FNextNodeNamespace = nullptr;
    // Deletes node, first moving the focus off it (and its subtree) to a
    // sibling that stays, else to its parent.
    void selectNeighbourAndDelete(PDataNode node, const std::vector<PDataNode>& alsoGoing);
    // The node carrying the root folder's item: the hidden root with
    // toHideRootFolder, else the top node.
    PDataNode startNode();
    bool isTopNode(PDataNode node);
    bool FThreadedImagesActive = false;
    bool FThreadedExpandMarkActive = false;
    TXETFolderOptions FXETFolderOptions = kDefaultXETFolderOptions;
    TXETSyncOptions FXETSyncOptions = kDefaultXETSyncOptions;
    TVXExplorerTreeOptions* FXETOptions = nullptr;  // owned by the tree control
    // The root folder's item, carried by the hidden root node with toHideRootFolder.
    std::unique_ptr<TNamespace> FHiddenRootNamespace;
    bool FClearing = false;
    bool FNotifierEnabled = false;
    QMetaObject::Connection FEndSessionLink;
    bool FBusy = false;

    bool FActive = false;
    int FRootFolder = 0;
    TFileObjects FFileObjects = foFolders;
    int FNamespaceOffset = 0;
    // Children listed for a node, taken one by one as the nodes initialise.
    std::map<PDataNode, std::vector<PItemIDList>> FPendingChildren;
    TDTImageList FImageList{16, 16};
    TDTImageList FLargeImageList{32, 32};
};

class TVXExplorerTree : public TCustomVXExplorerTree {
public:
    explicit TVXExplorerTree(QWidget* parent = nullptr) : TCustomVXExplorerTree(parent) {}
};
