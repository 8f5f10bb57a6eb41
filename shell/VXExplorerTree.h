// The explorer tree: the shell namespace shown from a root folder (the
// Desktop by default) as a lazy text tree. Each node carries one shell
// item; folders are listed when a node is first expanded, in the folder's
// own order; the tree walks to a typed path and reports the selected one.
#pragma once

#include "shell/ContextMenus.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShThreadManager.h"
#include "shell/VXBackGndEnumThread.h"
#include "shell/VXShellNotifier.h"
#include "shell/XETHeader.h"
#include "shell/XETOptions.h"
#include "tree/DataStringTree.h"

#include <QBasicTimer>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <map>
#include <memory>
#include <set>
#include <functional>
#include <vector>

class TCustomVXExplorerTree;
class TContextMenuManager;
class TRootNodeStorage;
class TXETPersistent;
class TVXShellBackgroundContextMenu;
class TXETDataObject;
class TDTDataObject;
class TCommonDataObject;
class TXETChangeLink;
class TCustomVXExplorerCombobox;
class TColumnManager;
class TFormColumnSettings;
class TVXShellEvent;
class TXETColors;
using TXETEnumFolderEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, TNamespace* ns, bool& allow)>;
using TXETCustomNamespaceEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, PDataNode parentNode)>;
enum TNamespaceStructureChange { nscDelete, nscAdd };
using TXETStructureChangeEvent =
    TTreeEvent<void(TCustomVXExplorerTree* sender, PDataNode node, TNamespace* ns, TNamespaceStructureChange change)>;
using TXETShellNotifyEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, TVXShellEvent* event)>;
// Asked before the root changes; current is the root's item now (or
// nullptr), ns the new one (nullptr for a path that does not parse).
using TXETRootChangingEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, int newValue, TNamespace* current,
                                                 TNamespace* ns, bool& allow)>;
using TXETNotifyEvent = TTreeEvent<void(TCustomVXExplorerTree* sender)>;

// Root folders are special-folder numbers (rfDesktop 0 the Desktop, 17
// Computer, 40 the home folder...), or one of the two custom roots.
constexpr int rfDesktop = 0;
constexpr int rfCustom = 0xFE;     // RootFolderCustomPath
constexpr int rfCustomPIDL = 0xFF; // SetRootFolderCustomPIDL

// The tree control's option sets plus the explorer's own five. The
// explorer never sorts by itself, and a multiple selection stays among
// siblings; changing an explorer set applies what changed to the live tree.
class TVXExplorerTreeOptions : public TCustomStringTreeOptions {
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

using TXETContextMenuShowEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, TNamespace* ns, QMenu* menu, bool& allow)>;
using TXETContextMenuCmdEvent =
    TTreeEvent<void(TCustomVXExplorerTree* sender, TNamespace* ns, const QString& verb, int menuItemID, bool& handled)>;
using TXETContextMenuAfterCmdEvent =
    TTreeEvent<void(TCustomVXExplorerTree* sender, TNamespace* ns, const QString& verb, int menuItemID, bool successful)>;
using TXETContextMenuItemChangeEvent =
    TTreeEvent<void(TCustomVXExplorerTree* sender, TNamespace* ns, int menuItemID, QMenu* subMenu, bool mouseSelect)>;
using TXETClipboardEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, bool& handled)>;
using TXETClipboardCutEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, bool& markSelectedCut, bool& handled)>;
using TXETShellExecuteEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, TNamespace* ns, QString& workingDir,
                                                 QString& cmdLineArgument, bool& allow)>;
using TXETDragAllowedEvent = TTreeEvent<void(TCustomVXExplorerTree* sender, PDataNode node, bool& allowed)>;
// A double click with either button; node is nullptr over empty space.
using TXETTreeDblClickEvent =
    TTreeEvent<void(TCustomVXExplorerTree* sender, PDataNode node, Qt::MouseButton button, QPoint point)>;

// Request tags of the tree.
constexpr intptr_t kIconRequestTag = 9990;
constexpr intptr_t kExpandMarkRequestTag = 9991;
// The background listing's poll, and the ticks after which it counts as lengthy.
constexpr int kEnumTimerIntervalMs = 50;
constexpr int kLengthyEnumTicks = 20;

// The manager that answers expand marks for every explorer tree.
TCommonThreadManager* ExpandMarkThreadManager();
void FreeExpandMarkThreadManager();

class TCustomVXExplorerTree : public TCustomDataStringTree, public TThreadRequestTarget, public IVXShellNotify {
public:
    explicit TCustomVXExplorerTree(QWidget* parent = nullptr);
    ~TCustomVXExplorerTree() override;

    // A tree made in code stays empty until it is made active; switching
    // it off frees every node but keeps the root and the check marks.
    bool Active() const { return FActive; }
    void SetActive(bool value);
    // The root as a special-folder number (rfDesktop by default); a root
    // this machine lacks gives an empty tree. Asks OnRootChanging first,
    // and always rebuilds an active tree, even for the same value.
    int RootFolder() const { return FRootFolder; }
    void SetRootFolder(int value);
    // A folder as the root: only an existing folder is taken (with a
    // trailing "/"); OnRootChanging is asked either way.
    QString RootFolderCustomPath() const { return FRootFolderCustomPath; }
    void SetRootFolderCustomPath(const QString& path);
    // Any item as the root (the list stays the caller's; a copy is kept).
    PCItemIDList RootFolderCustomPIDL() const { return FRootFolderCustomPIDL; }
    void SetRootFolderCustomPIDL(PCItemIDList pidl);
    // The root folder's item (nullptr when the root is not available).
    TNamespace* RootFolderNamespace() const { return FRootFolderNamespace.get(); }
    TXETRootChangingEvent OnRootChanging;
    TXETNotifyEvent OnRootChange;
    TXETNotifyEvent OnRootRebuild;
    // RebuildTree waits until the last EndRebuild, which rebuilds once.
    void BeginRebuild() { ++FRebuildLock; }
    void EndRebuild();
    // Copies the settings, the root, the option sets and the colours of
    // another explorer tree, then its Active.
    void Assign(const TBaseDataTree& source) override;
    // The text colours of compressed and encrypted items, folders and
    // files (not applied to the names with toNoUseXETColorsProp).
    TXETColors& XETColors() { return *FXETColors; }
    // The nodes carry items, so a new size empties the tree and builds it
    // again from its root (when active); below -1 counts as -1.
    void SetNodeDataSize(int value);
    // The hour-glass while the tree works; nested and overlapping busy
    // periods of every explorer tree show one override cursor.
    void BeginBusy(bool value);
    // Runs body inside BeginBusy(true)/BeginBusy(false); the cursor comes
    // back also when body throws (step names the clean-up in the log).
    // The tree's change batches wait meanwhile (see BatchHold).
    template <typename Body>
    auto WhileBusy(const char* step, Body&& body)
    {
        BeginBusy(true);
        BatchHold hold(this);
        return RunThenFinish(step, body, [this] { BeginBusy(false); });
    }
    // While one lives, change batches for this tree wait with the notify
    // manager. An action of the tree's own (a drop, a delete, a paste) may
    // ask with a menu or a box, and a batch run from that event loop would
    // free the nodes and items the action still holds.
    class BatchHold {
    public:
        explicit BatchHold(TCustomVXExplorerTree* tree) : FTree(tree) { ++FTree->FBatchHolds; }
        ~BatchHold()
        {
            if (FTree)
                FTree->endBatchHold();
        }
        BatchHold(const BatchHold&) = delete;
        BatchHold& operator=(const BatchHold&) = delete;

    private:
        // A hold may span a menu's loop, in which the tree may be destroyed.
        QPointer<TCustomVXExplorerTree> FTree;
    };
    bool NoBusyCursor() const { return FNoBusyCursor; }
    void SetNoBusyCursor(bool value);
    TFileObjects FileObjects() const { return FFileObjects; }
    // What the tests for children (expand buttons) look for: folders,
    // other items and hidden ones, as FileObjects says; nothing else.
    uint32_t GetEnumFlags() const;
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
    TTreeEvent<void(TCustomVXExplorerTree* sender)> OnInvalidRootNamespace;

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
    // Empties the tree and builds it again from its root, focuses the first
    // node and reports it; nothing while inactive, while rebuilds are held
    // back, or while an explorer control is busy.
    virtual void RebuildTree();
    bool RebuildLocked() const { return FRebuildLock > 0; }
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
    // False, with nothing done, while inactive or while an explorer control
    // is busy.
    bool RefreshTree(bool restoreTopNode = false);
    // Initialises every node that exists (below start, or all), listing nothing new.
    void InitAllNodes(PDataNode start = nullptr);
    // The node of an absolute list, walking down from the top node (or
    // from a node above it) and expanding on the way when asked; nullptr
    // when it cannot be reached.
    PDataNode WalkToPIDL(PCItemIDList pidl, bool expand, PDataNode from = nullptr);
    // Gives every initialised node the mark the storage holds for it now
    // (after the storage was replaced).
    void ApplyStoredChecks();
    // Drops the icon and expand-mark requests still waiting for this tree.
    void FlushPendingRequests();
    // Expands along the path and selects its folder; false, with nothing
    // changed, for a path without an item or one the tree cannot reach.
    bool BrowseTo(const QString& path);
    bool BrowseToByPIDL(PCItemIDList pidl);
    // The same, saying whether the folder opens, is selected (and focused),
    // whether the tree takes the keyboard focus, and whether every other
    // folder closes first, so that only the path stays open. Every browse of
    // the tree ends here, so a variant that moves otherwise (the list view
    // changes its root) is reached from every caller.
    bool BrowseTo(const QString& path, bool expandTarget, bool selectTarget, bool setFocusToTree,
                  bool collapseAllFirst);
    virtual bool BrowseToByPIDL(PCItemIDList pidl, bool expandTarget, bool selectTarget, bool setFocusToTree,
                                bool collapseAllFirst, bool expandAlongPath = true);
    // The parsing name of the first selected file-system item, "" for none.
    QString GetSelectedPath();
    // The child of node whose item has this absolute list, listing node's
    // children when needed.
    PDataNode FindChild(PDataNode node, PCItemIDList pidl);

    void ThreadRequestMessage(uint32_t message, intptr_t tag, TCommonThreadRequest* request) override;

    // Follows changes on disk: registers with the change notifier and
    // watches every folder whose children it has listed. Either way a
    // background listing still running is started again.
    bool ChangeNotifierEnabled() const { return FNotifierEnabled; }
    virtual void SetChangeNotifierEnabled(bool value);
    // Not while the tree is busy, renaming in place, dragging, or showing a
    // shell menu: each keeps pointers into the nodes that a batch may free.
    bool CanProcessShellNotify() override;
    // The desktop session is ending: stop following changes.
    void EndSession();
    // A batch that comes while any explorer control is busy is handed back
    // for redelivery; one that comes inside an update bracket of this tree
    // waits until the bracket closes.
    void DeliverShellNotify(TVXShellEventList* list) override;
    // While busy, batches are handed back for redelivery.
    void SetBusy(bool value) { FBusy = value; }
    // Suspends (false) or resumes (true) following changes and reporting the
    // selection; the last resume reports the selection to linked controls,
    // and the batches that came meanwhile run as soon as control is back in
    // the event loop. Every update bracket of the tree suspends for its length.
    void SuspendShellNotify(bool resume);
    bool ShellNotifySuspended() const { return FNotifySuspendCount > 0; }
    // Batches waiting for the end of the update bracket.
    int HeldShellNotifyCount() const { return int(FHeldBatches.size()); }
    // Lists a node's folder again and puts back the folders that were open
    // below it and the selection: vanished items lose their nodes (the focus
    // moves to a neighbour), new ones get nodes in the folder's order. The
    // hidden root refreshes the whole tree. False, with nothing done, for a
    // node without an item or while an explorer control is busy.
    bool RefreshNode(PDataNode node);
    // The node showing an absolute list among the nodes that exist,
    // initialising and listing nothing.
    PDataNode FindNode(PCItemIDList pidl);
    // The same through the walk: children that exist are initialised on the
    // way, and a share below Network the listing lacks gets a node.
    PDataNode FindNodeByPIDL(PCItemIDList pidl) { return WalkToPIDL(pidl, false); }
    // Lists a folder node's children again and merges the result into the
    // nodes it has: nodes of items still there stay as they are (expanded,
    // selected, checked, with their icons), vanished items lose their nodes
    // (and their check marks; the focus moves to a neighbour), new items get
    // nodes in the folder's order. A folder that is gone itself loses its
    // node. A folder whose children were never listed only updates its
    // expand button.
    virtual void MergeFolderChildren(PDataNode node);

    // ---- Shell actions: menus, clipboard, keys, drag-and-drop, execution
    // (shell/ExplorerActions.cpp) ----
    TXETShellOptions XETShellOptions() const { return FXETShellOptions; }
    void SetXETShellOptions(TXETShellOptions value);
    TXETMiscOptions XETMiscOptions() const { return FXETMiscOptions; }
    void SetXETMiscOptions(TXETMiscOptions value);
    TXETImageOptions XETImageOptions() const { return FXETImageOptions; }
    void SetXETImageOptions(TXETImageOptions value);
    TContextMenuManager* ContextMenuManager() const { return FContextMenuManager.get(); }
    // The menu of the shown folder's empty area (the list view shows it):
    // not owned, and empty again once that menu is freed.
    TVXShellBackgroundContextMenu* BackGndMenu() const { return FBackGndMenu.data(); }
    void SetBackGndMenu(TVXShellBackgroundContextMenu* menu) { FBackGndMenu = menu; }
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
    // Fire the clipboard events; a handler that sets handled takes the
    // operation over.
    virtual void DoClipboardCopy(bool& handled);
    virtual void DoClipboardCut(bool& markSelectedCut, bool& handled);
    virtual void DoClipboardPaste(bool& handled);
    TXETShellExecuteEvent OnShellExecute;
    TXETDragAllowedEvent OnDragAllowed;
    TXETTreeDblClickEvent OnTreeDblClick;

    // The items of the selected nodes, the focused node's first.
    TNamespaceArray SelectedToNamespaceArray();
    // The same nodes' relative lists in selection order (owned by their items).
    TPIDLArray SelectedToPIDLArray();
    // Whether the tree may browse to an absolute list; every list here.
    virtual bool CanBrowseTo(PCItemIDList) { return true; }
    // For a link to a folder: browses to the folder it names as the sync
    // options say (open, select, close the rest first); the tree does not
    // take the focus. False for any other item or a target it cannot reach.
    virtual bool BrowseToShortcutTarget(TNamespace* ns, const QString& workingDir, const QString& arguments);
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
    // The data object of a drag (the caller owns it): the application's
    // (OnCreateDataObject) when it gives one, else the tree's own with the
    // selected items' shell data inside; nullptr without a selected item.
    virtual TDTDataObject* DoCreateDataObject();
    // The drag shows the desktop's own feedback: the tree draws no image.
    bool CanShowDragImage() const override { return false; }
    // The shell data of the selected items, made by the first one (the
    // caller owns it); nullptr without a selected item.
    virtual std::unique_ptr<TCommonDataObject> SelectedDataObject();
    // A menu request over no item: non-zero when the tree showed a menu of
    // its own there (the list view's folder menu), which ends the request.
    virtual int GetContextMenuResult(QPoint globalPos);
    virtual bool DoDragAllowed(PDataNode node);
    // Fires OnTreeDblClick with the node at point.
    virtual void DoTreeDblClick(Qt::MouseButton button, QPoint point);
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
    // A followed control moved to pidl: go there too, unless already there;
    // XETSyncOptions say whether the tree collapses first, selects the
    // folder and opens it.
    virtual void ChangeLinkChanging(QWidget* server, PCItemIDList pidl);
    // While an action of the tree holds batches back, following a linked
    // control or re-reading the shown folder would free the nodes it holds
    // as surely as a batch: the work is kept (true) and runs, from the
    // event loop, when the hold ends.
    bool deferWhileHeld(std::function<void()> work);
    bool deferLinkWhileHeld(QWidget* server, PCItemIDList pidl);
    void endBatchHold() noexcept;
    // A link this control takes part in is going away: a partner set below
    // that goes with it is forgotten.
    virtual void ChangeLinkFreeing(TXETChangeLink* link);
    // The tree and the combo box this tree follows (none: not linked). A
    // new partner replaces the old one's link; one that is freed is
    // forgotten.
    TCustomVXExplorerTree* VXExplorerTree() const { return FVXExplorerTree; }
    void SetVXExplorerTree(TCustomVXExplorerTree* value);
    TCustomVXExplorerCombobox* ExplorerComboBox() const { return FExplorerComboBox; }
    void SetExplorerComboBox(TCustomVXExplorerCombobox* value);

    // The nodes of an explorer tree stand for the file system and are never
    // written to or read from a stream.
    void SaveToStream(QByteArray&, PDataNode = nullptr) override {}
    void LoadFromStream(const QByteArray&) override {}

    // ---- Background listing (the root's folder listed off the GUI thread) ----
    // With ThreadedEnum the folder whose children stand at the tree's root
    // is listed on a thread of its own; a 50 ms timer takes the result.
    bool ThreadedEnum() const { return FThreadedEnum; }
    void SetThreadedEnum(bool value) { FThreadedEnum = value; }
    // Stops a running listing and drops a result not yet taken; the
    // thread ends on its own.
    void CancelBackgroundEnumeration();
    // A listing runs, or its result waits for the timer.
    bool EnumPending() const { return FEnumTimer.isActive(); }
    // What the tree shares with its listing thread.
    const std::shared_ptr<TEnumHandOver>& EnumHandOver() const { return FEnumHandOver; }
    // The busy indicator over the tree during a lengthy listing, or nullptr.
    QWidget* EnumAnimation() const { return FEnumAnimation; }
    // Every timer tick after the first second without a result; leaving
    // showAnimation true shows the busy indicator.
    TTreeEvent<void(TCustomVXExplorerTree* sender, bool& showAnimation)> OnEnumThreadLengthyOperation;
    TXETNotifyEvent OnEnumFinished;

    // ---- Detail columns and the header (shell/XETHeader.cpp) ----
    TColumnDetailType ColumnDetails() const { return FColumnDetails; }
    // cdUser drops every column and hides the header; the other two show
    // it with the columns for the root folder.
    void SetColumnDetails(TColumnDetailType value);
    // The header and column classes: every column is a TXETColumn, which
    // knows the detail it shows.
    std::unique_ptr<TDTHeader> GetHeaderClass() override;
    std::unique_ptr<TDataTreeColumn> GetColumnClass(TDataTreeColumns& owner, TColumnIndex index) override;
    // The column as the explorer's column (nullptr for no such column).
    TXETColumn* XETColumn(TColumnIndex column) const;
    TFileSizeFormat FileSizeFormat() const { return FFileSizeFormat; }
    void SetFileSizeFormat(TFileSizeFormat value);
    // How the Type column sorts: by the type's name or by the extension.
    TFileSort FileSort() const { return FFileSort; }
    void SetFileSort(TFileSort value);
    int ColumnMenuItemCount() const { return FColumnMenuItemCount; }
    void SetColumnMenuItemCount(int value) { FColumnMenuItemCount = value; }
    // The columns made from the shown folder's details.
    int ShellColumnCount() const { return FShellColumnCount; }
    // The item whose columns the header shows: the shown folder, else the root's.
    TNamespace* HeaderNamespace();
    void RebuildHeader(TNamespace* ns);
    void RebuildXETHeader(TNamespace* ns);
    void RebuildShellHeader(TNamespace* ns);
    // The shown folder's widths, positions and visibility, kept in the
    // check storage (with toPersistentColumns and the shell's columns).
    virtual void RestoreColumnLayout();
    virtual void StoreColumnLayout();
    TColumnMenu* ColumnMenu();
    // The header-click width memory of the folder shown now.
    TColumnManager* ColumnManager();
    // The "Column settings" dialog for the header's columns; its result.
    // beforeShow sees the form before it runs (tests drive it from there).
    int ShowColumnSettings(const std::function<void(TFormColumnSettings*)>& beforeShow = {});
    // After the application's OnHeaderClick: a left click sorts by the
    // column (again: the other way); with Ctrl the column takes its widest
    // content's width, with Shift it collapses, and the same click gives
    // the width back.
    void DoHeaderClick(const TDTHeaderHitInfo& hit) override;
    // After the application's handler: a right click shows the column menu
    // (toShellColumnMenu, no popup menu of the header's own); a column
    // dragged to another place is stored in the folder's layout.
    void DoHeaderMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void DoHeaderDragged(TColumnIndex column, int oldPosition) override;
    // After the application's handler: a new width goes into the layout.
    void DoColumnResize(TColumnIndex column) override;
    virtual void DoHeaderRebuild();
    virtual void DoColumnUserChangedVisiblility();
    virtual void DoCustomColumnCompare(TColumnIndex column, PDataNode node1, PDataNode node2, int& result);
    TTreeEvent<void(TCustomVXExplorerTree* sender, TDTHeader* header)> OnHeaderRebuild;
    TXETNotifyEvent OnColumnUserChangedVisiblility;
    TTreeEvent<void(TCustomVXExplorerTree* sender, TColumnIndex column, PDataNode node1, PDataNode node2, int& result)>
        OnCustomColumnCompare;
    // Every cell's text, last: the application may change it.
    TTreeEvent<void(TCustomVXExplorerTree* sender, TColumnIndex column, PDataNode node, TNamespace* ns, QString& text)>
        OnGetXETText;

    // Drops data on a node's folder (the shown folder for nullptr) as
    // effect says (a DROPEFFECT); a right-button drop asks first.
    bool DropOnNode(PDataNode node, const QMimeData* data, uint32_t effect, bool rightButton);
    // The same through the node's item's drop target, with the keys held;
    // effect comes back as the one carried out (none when nothing was).
    bool DropOnNode(PDataNode node, const QMimeData* data, uint32_t& effect, bool rightButton,
                    Qt::KeyboardModifiers keys, QPoint point);

protected:
    // Empties the tree and builds it again from its root.
    virtual void rebuild();
    virtual void DoEnumStarted();
    virtual void DoEnumFinished();
    virtual void DoEnumThreadLengthyOperation(bool& showAnimation);
    virtual void ShowFindFolderAnimation();
    // The widget that carries the busy indicator of a lengthy listing.
    virtual QWidget* GetAnimationParent();
    void HideFindFolderAnimation();
    // Lists the folder of the root's children on the listing thread; they
    // arrive on the enumeration timer.
    void StartBackgroundEnumeration(TNamespace* folder);
    // The item whose children stand at the tree's root: the hidden root's
    // (the list view's shown folder), nullptr without one.
    virtual TNamespace* RootListNamespace();
    // Adds a node at the root for each child (the lists become the nodes' items).
    // Takes the lists: each becomes a node's item, or is freed.
    void AddRootChildren(QList<PItemIDList> children, TNamespace* folder);
    // Sorts the root's children by the header's sort column unless they
    // already stand in the folder's order.
    void SortByHeader();
    void timerEvent(QTimerEvent* event) override;
    virtual void DoCustomNamespace(PDataNode parentNode);
    virtual void DoNamespaceStructureChange(PDataNode node, TNamespace* ns, TNamespaceStructureChange change);
    virtual void DoShellNotify(TVXShellEvent* event);
    // The tree's own action for one change event.
    virtual void applyShellEvent(TVXShellEvent* event);
    // What the events of the batch being handled have already done, so that
    // a burst of item events in one folder costs one pass over the folder,
    // not one per event; nullptr outside a batch.
    struct TBatchWork {
        QSet<QByteArray> ChildrenReread;                       // folders whose children read their data again
        QHash<QByteArray, QHash<QByteArray, PDataNode>> Index;  // per folder: its children by item
        bool ShownFolderListed = false;                        // the list view's folder was listed again
        uint64_t IndexFreedNodes = 0;                          // FFreedNodes when Index was filled
    };
    TBatchWork* FBatchWork = nullptr;
    // Counts the nodes freed so far: an index of nodes made before a free
    // (by a handler, a re-read, a nested batch) is made again.
    uint64_t FFreedNodes = 0;
    // Counts the clears of the whole tree: a re-read whose handlers cleared
    // the tree (and freed the root's item with it) stops there.
    uint64_t FTreeClears = 0;
    // The node of an item: through the batch's index of its folder while a
    // batch runs.
    PDataNode batchNodeOf(PCItemIDList item, PCItemIDList folder);
    virtual void DoAfterShellNotify(TVXShellEvent* event);
    virtual void DoInvalidRootNamespace();
    virtual void DoRootChanging(int newValue, TNamespace* ns, bool& allow);
    virtual void DoRootChange();
    virtual void DoRootRebuild();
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
    // Marks of items another program renamed while the tree heard nothing
    // (no notifier, or a folder no one watched) go with the new names
    // before the folder's children are made from a listing.
    void followRenamedMarks(TNamespace* folder);
    // The listing node's children take their items from, freeing the last one's leftovers.
    void setPendingChildren(PDataNode node, const QList<PItemIDList>& children);
    // Drops the children that OnEnumFolder or the folder options refuse
    // (freeing their lists) and puts the rest in the folder's order.
    void filterAndSort(QList<PItemIDList>& children, TNamespace* ns);
    void DoChange(PDataNode node) override;
    // Notes which entries on disk the focused folder and the folders above
    // it are, so the focus can follow them when another program moves them.
    void DoFocusChange(PDataNode node, TColumnIndex column) override;
    void DoUpdating(TDTUpdateState state) override;
    void DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates) override;
    // Writes a node's new check state into the storage, then reports it.
    void DoChecked(PDataNode node) override;
    bool DoInitChildren(PDataNode node, uint32_t& childCount) override;
    // Lists a folder node's children (they become nodes as they are
    // initialised) and gives their number; 0 for a folder that may not open.
    virtual uint32_t EnumerateFolderNode(PDataNode node);
    // Whether a folder node may open: one whose item is still there, and
    // with toFoldersExpandable any folder, else only the top one.
    bool ValidateFolderNode(PDataNode node);
    void DoGetText(TDSTGetCellTextEventArgs& e) override;
    // With toShellHints a node's hint is its item's info tip (type, size, date).
    QString DoGetNodeHint(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle) override;
    // The XETColors: a name by its item's kind (unless hot, selected or the
    // drop target), other columns of compressed and encrypted items always.
    bool DoPaintText(PDataNode node, QPainter* canvas, TColumnIndex column, TDSTTextType textType) override;
    const TDTImageList* DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column, bool& ghosted,
                                        int& index) override;
    void FreeNodeInternalData(PDataNode node) override;
    // Asked per listed child while OnEnumFolder is set, and on the Desktop
    // (which lists the trash); a large folder lists without making an item
    // per child otherwise.
    virtual bool DoEnumFolder(TNamespace* ns);
    int DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column) override;
    void paintEvent(QPaintEvent* event) override;
    // An icon theme change flushes the icon pictures.
    void changeEvent(QEvent* event) override;
    // Renaming in place: only the name, never on a read-only tree; a
    // refused name beeps and the editor opens again.
    bool DoEditing(PDataNode node, TColumnIndex column) override;
    // The renamed item reads itself again, and the changes already on
    // their way are handled before editing ends.
    bool DoEndEdit() override;
    void DoNewText(PDataNode node, TColumnIndex column, const QString& text) override;
    // A folder expands only with toBrowseExecuteFolder, as the first node,
    // or from a click on its expand button.
    bool DoExpanding(PDataNode node) override;
    // A listed folder is watched while it is open: closing it ends the
    // watch, opening it again watches it and reads it again.
    void DoExpanded(PDataNode node) override;
    // A selection inside the folder that closes moves to the folder.
    bool DoCollapsing(PDataNode node) override;
    // Closing also drops the icon and expand-mark requests of the rows it
    // hides; rows still shown ask again when drawn.
    void DoCollapsed(PDataNode node) override;
    // Set while a left click or double click on an expand button is handled.
    bool ButtonClickPending = false;
    struct ButtonClickScope {
        ButtonClickScope(TCustomVXExplorerTree* tree, QMouseEvent* event);
        ~ButtonClickScope() { FTree->ButtonClickPending = false; }
        TCustomVXExplorerTree* FTree;
    };
    // Set while the Alt key is held (Alt+Enter and an Alt double click show
    // the properties); cleared when the tree loses the focus.
    bool AltDown = false;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The application's menu (OnGetPopupMenu), except over an item's text
    // and icons while the shell's menus are on: the shell's shows there.
    QMenu* DoGetPopupMenu(PDataNode node, TColumnIndex column, QPoint p) override;
    bool HasPopupMenu(PDataNode node, TColumnIndex column, QPoint p) override;
    // The menu key and Shift+F10: a menu request from the keyboard.
    void showKeyboardMenu();
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A new node's mark: inherited from a checked parent, else the stored one.
    void initCheckState(PDataNode parent, PDataNode node);
    // Scrolls a node into view, not centred; sideways with toAutoScrollHorz.
    void scrollNodeIntoView(PDataNode node);
    // A fresh listing already stands in the header's sort order.
    bool listedInHeaderOrder() const;
    // Whether a folder node gets an expand button, asked on this thread.
    bool hasFolderChildren(PDataNode node, TNamespace* ns);
    // Neither this tree nor any tree registered with the change notifier
    // is in the middle of something a rebuild would break.
    bool AllExplorerTreesIdle();
    std::unique_ptr<TXETPersistent> FPersistent;
    void initShellActions();
    // A mount or unmount: the root folder may be gone.
    void onDeviceChange();
    // The node whose item takes a drop at a node: the hidden root (the shown
    // folder) over empty space with toHideRootFolder, else none there.
    PDataNode dropTargetNode(PDataNode node);
    // On a change of drop-target node: the new item's DragEnter, then the old one's DragLeave.
    void handOverDropTarget(PDataNode node, const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point,
                            uint32_t allowed);
    PDataNode FLastDropNode = nullptr;
    uint32_t FLastDropEffect = 0;  // what the last drag move chose
    Qt::MouseButtons FDragButtons;
    QPoint FDragStart;
    bool FDragPending = false;
    Qt::MouseButton FDragButton = Qt::NoButton;  // the button that may start a drag
    bool FDragRunning = false;
    bool FInDrop = false;
    TXETShellOptions FXETShellOptions = kDefaultXETShellOptions;
    TXETMiscOptions FXETMiscOptions = kDefaultXETMiscOptions;
    TXETImageOptions FXETImageOptions = kDefaultXETImageOptions;
    std::unique_ptr<TContextMenuManager> FContextMenuManager;
    QPointer<TVXShellBackgroundContextMenu> FBackGndMenu;
    friend class TContextMenuManager;
    // The folder a menu command changed (its absolute list), re-read once
    // the menu code has let go of the items and the selection is back.
    QByteArray FMenuRefreshFolder;
    void refreshAfterMenu();

    void syncImages();
    int placeholderIcon(TNamespace* ns);
    void SetThreadedImagesActive(bool value);
    void SetThreadedExpandMarkActive(bool value);
    void applyImageList(TXETImageOptions changed);
    PDataNode addNode(PDataNode parent, TNamespace* ns);
    TNamespace* FNextNodeNamespace = nullptr;
    // Deletes node, first moving the focus and the selection off it (and its
    // subtree) to a sibling that stays, else to its parent.
    void selectNeighbourAndDelete(PDataNode node, const std::vector<PDataNode>& alsoGoing, bool reindex = true);

    // A folder and the entry on disk it was (device and inode).
    struct TFocusTrailStep {
        QByteArray List;
        uint64_t Device = 0;
        uint64_t Inode = 0;
        bool Known = false;
    };
    // The focused node and the folders from the top down to it, as they
    // were when it took the focus: once a folder is gone from its place,
    // which entry it was can be read nowhere else.
    PDataNode FFocusTrailNode = nullptr;
    std::vector<TFocusTrailStep> FFocusTrail;
    // A folder holding the focus went from where it was: another program
    // may have moved it into a folder the tree shows, which the tree hears
    // only as a removal here and a change there. The focus waits on a
    // stand-in until a change of a shown folder brings the same entry back.
    struct TLostFocus {
        std::vector<TFocusTrailStep> Steps;  // the gone folder first, down to the focused one
        std::vector<QByteArray> Above;       // the folders above the gone one, its own parent first
        bool LookedNearby = false;           // the shown folders near where it was were searched
        bool Open = false;                   // the focused folder was expanded
        PDataNode StandIn = nullptr;         // the node the focus went to meanwhile
        int64_t UntilMs = 0;                 // given up then (steady clock)
    };
    std::vector<TLostFocus> FLostFocus;
    // Notes node's branch as gone with the focus in it (as the last lost
    // focus); false when the trail does not know its folders.
    bool rememberFocusGoing(PDataNode node);
    // Looks for the lost focused folder among the children of the folders
    // just re-read (the first time also of the shown folders near where it
    // was), and gives the focus and selection back to it.
    void followLostFocus(const std::vector<QByteArray>& rereadFolders);
    // Drops every request this tree still has waiting (one pass over the
    // queues) and lets the items that waited for an icon ask again.
    void flushTreeRequests();
    // Runs the batches that came while notifications were suspended.
    void runHeldBatches();
    // Handles the batches on their way to this tree and those held back.
    void processPendingBatches();
    int FNotifySuspendCount = 0;
    std::vector<TVXShellEventList*> FHeldBatches;
    bool FRunningHeld = false;
    // Icon requests sent and not yet answered (it may count high: flushes
    // of single nodes are not counted off); a flush with none out is cheap.
    int FIconRequestsOut = 0;
    bool FBrowsing = false;  // set while BrowseToByPIDL runs
    // The node carrying the root folder's item: the hidden root when the
    // root's children are the top-level nodes (toHideRootFolder, the list
    // view), else the top node.
    PDataNode startNode();
    // The list of the same file-system item as it lies below the tree's
    // start node when `pidl` reaches it another way; nil when it does not.
    PItemIDList ShownListOf(PCItemIDList pidl);
    bool isTopNode(PDataNode node);
    bool FThreadedImagesActive = false;
    bool FThreadedExpandMarkActive = false;
    TXETFolderOptions FXETFolderOptions = kDefaultXETFolderOptions;
    TXETSyncOptions FXETSyncOptions = kDefaultXETSyncOptions;
    TVXExplorerTreeOptions* FXETOptions = nullptr;  // owned by the tree control
    std::unique_ptr<TXETColors> FXETColors;
    // The root folder's item, carried by the hidden root node with toHideRootFolder.
    std::unique_ptr<TNamespace> FHiddenRootNamespace;
    bool FClearing = false;
    bool FDestroying = false;
    bool FNotifierEnabled = false;
    // Registers with the notifier and watches the listed folders, or the reverse.
    void switchChangeNotifier(bool value);
    // Starts or ends the watch of a node's folder (each node counts once).
    void watchNode(PDataNode node, bool on);
    std::set<PDataNode> FWatchedNodes;
    // Listed folders closed while the notifier is on: they missed changes.
    std::set<PDataNode> FUnwatchedListedNodes;
    QMetaObject::Connection FEndSessionLink;
    bool FBusy = false;
    int FBatchHolds = 0;  // live BatchHold objects
    // What came while a BatchHold lived (a linked control's move, a
    // content change), run in order once the hold ends.
    std::vector<std::function<void()>> FAfterHold;

    // The root's item for a special folder or a custom root, nullptr for none.
    std::unique_ptr<TNamespace> createRootNamespace(int value) const;
    void activate(bool value);
    // Empties the tree and lets go of the hidden root's item.
    void clearTree();
    // A column's text and order by its kind.
    QString ColumnText(TNamespace* ns, TColumnIndex column);
    int CompareColumn(PDataNode node1, PDataNode node2, TNamespace* a, TNamespace* b, TColumnIndex column);
    int DefaultColumnWidth(TNamespace* ns, int column, int detailColumns) const;
    bool columnLayoutKept();
    // The detail a column shows (cdFileName for a column of another class).
    TColumnDetails columnKind(TColumnIndex column) const;
    TColumnDetailType FColumnDetails = cdUser;
    int FShellColumnCount = 0;
    bool FRebuildingHeader = false;
    bool FColumnDragged = false;  // until the mouse button comes up
    int FColumnMenuItemCount = 8;
    TFileSizeFormat FFileSizeFormat = fsfExplorer;
    TFileSort FFileSort = fsFileType;
    QPointer<TColumnMenu> FColumnMenu;
    std::unique_ptr<TColumnManager> FColumnManager;
    QByteArray FColumnManagerFolder;  // the folder whose widths it remembers
    // One tick: takes a finished listing, or reports a lengthy one.
    void enumTimerTick();
    std::shared_ptr<TEnumHandOver> FEnumHandOver = std::make_shared<TEnumHandOver>();
    QBasicTimer FEnumTimer;
    int FEnumTimerTicks = 0;
    QPointer<QWidget> FEnumAnimation;
    bool FHeaderWasVisible = false;
    bool FThreadedEnum = false;
    bool FLinkBrowsing = false;  // set while following a linked control
    TCustomVXExplorerTree* FVXExplorerTree = nullptr;
    TCustomVXExplorerCombobox* FExplorerComboBox = nullptr;
    bool FActive = false;
    bool FActivated = false;
    int FRootFolder = rfDesktop;
    QString FRootFolderCustomPath;
    PItemIDList FRootFolderCustomPIDL = nullptr;
    std::unique_ptr<TNamespace> FRootFolderNamespace;
    std::unique_ptr<TNamespace> FPendingRootNamespace;
    int FRebuildLock = 0;
    int FBusyCount = 0;
    bool FNoBusyCursor = false;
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
