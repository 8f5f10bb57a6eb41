// The explorer tree over the text tree.
#include "shell/VXExplorerTree.h"

#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/ShCommonUtilities.h"
#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"
#include "shell/ExplorerListview.h"
#include "shell/IconRegistry.h"
#include "shell/NodeStorage.h"
#include "shell/XETPersistent.h"
#include "shell/XETViews.h"

#include <QCoreApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimerEvent>

#include <QGuiApplication>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

void TExpandMarkThreadRequest::Assign(const TCommonThreadRequest& source)
{
    TPIDLThreadRequest::Assign(source);
    if (const auto* s = dynamic_cast<const TExpandMarkThreadRequest*>(&source)) {
        HasChildren = s->HasChildren;
        Flags = s->Flags;
    }
}

TCommonThreadRequest* TExpandMarkThreadRequest::CreateCopy() const
{
    auto* copy = new TExpandMarkThreadRequest();
    copy->Assign(*this);
    return copy;
}

bool TExpandMarkThreadRequest::HandleRequest()
{
    TNamespace ns(PIDL, nullptr);
    ns.SetFreePIDLOnDestroy(false);  // the request keeps its list
    HasChildren = ns.HasChildrenOfKind(Flags);
    return true;
}

namespace {
std::unique_ptr<TCommonThreadManager> g_expandMarks;  // GUI thread only
}

TCommonThreadManager* ExpandMarkThreadManager()
{
    if (!g_expandMarks) {
        g_expandMarks = std::make_unique<TCommonThreadManager>();
        g_expandMarks->SetEnabled(true);
        // Stopped with the application, as the shared manager is.
        qAddPostRoutine(FreeExpandMarkThreadManager);
    }
    return g_expandMarks.get();
}

void FreeExpandMarkThreadManager()
{
    g_expandMarks.reset();
}

TCustomVXExplorerTree::TCustomVXExplorerTree(QWidget* parent) : TCustomDataStringTree(parent)
{
    ReplaceHeader(GetHeaderClass());
    Header().SetHeight(17);
    FNamespaceOffset = AllocateInternalDataArea(sizeof(TNamespace*));
    auto options = std::make_unique<TVXExplorerTreeOptions>(this);
    FXETOptions = options.get();
    ReplaceOptions(std::move(options));
    FXETOptions->SetAutoOptions(FXETOptions->AutoOptions());
    SetImages(&FImageList);
    FXETColors = std::make_unique<TXETColors>(this);
    FRootFolderNamespace = createRootNamespace(FRootFolder);
    // The explorer's own look: rows of 17 pixels, hints as hints, a drag
    // image of 150 x 250 at most, and the selection hidden while another
    // control has the focus.
    SetDefaultNodeHeight(17);
    SetHintMode(hmHint);
    SetDragHeight(250);
    SetDragWidth(150);
    TreeOptions().SetPaintOptions(kExplorerPaintOptions);
    // A copy or a drag carries the tree's own node data and its reference
    // (the reference goes with every data object of a tree).
    ClipboardFormats().Clear();
    ClipboardFormats().Add(QStringLiteral("Data Tree Data"));
    ClipboardFormats().Add(QStringLiteral("Data Tree Reference"));
    initShellActions();
    // Every tree, change notifier or not, holds rebuilds back while its own
    // menu, editor or drag is open: they hold its nodes.
    ShellNotifyManager()->AddTree(this);
}

// ---- Options ----

TVXExplorerTreeOptions::TVXExplorerTreeOptions(TCustomVXExplorerTree* owner)
    : TCustomStringTreeOptions(owner), FTree(owner)
{
}

void TVXExplorerTreeOptions::SetAutoOptions(TDTAutoOptions value)
{
    value -= toAutoSort;
    TCustomDataTreeOptions::SetAutoOptions(value);
}

void TVXExplorerTreeOptions::SetSelectionOptions(TDTSelectionOptions value)
{
    if (value.contains(toMultiSelect)) {
        value -= toLevelSelectConstraint;
        value += toSiblingSelectConstraint;
    }
    TCustomDataTreeOptions::SetSelectionOptions(value);
}

TXETFolderOptions TVXExplorerTreeOptions::XETFolderOptions() const { return FTree->XETFolderOptions(); }
void TVXExplorerTreeOptions::SetXETFolderOptions(TXETFolderOptions value) { FTree->SetXETFolderOptions(value); }
TXETImageOptions TVXExplorerTreeOptions::XETImageOptions() const { return FTree->XETImageOptions(); }
void TVXExplorerTreeOptions::SetXETImageOptions(TXETImageOptions value) { FTree->SetXETImageOptions(value); }
TXETMiscOptions TVXExplorerTreeOptions::XETMiscOptions() const { return FTree->XETMiscOptions(); }
void TVXExplorerTreeOptions::SetXETMiscOptions(TXETMiscOptions value) { FTree->SetXETMiscOptions(value); }
TXETShellOptions TVXExplorerTreeOptions::XETShellOptions() const { return FTree->XETShellOptions(); }
void TVXExplorerTreeOptions::SetXETShellOptions(TXETShellOptions value) { FTree->SetXETShellOptions(value); }
TXETSyncOptions TVXExplorerTreeOptions::XETSyncOptions() const { return FTree->XETSyncOptions(); }
void TVXExplorerTreeOptions::SetXETSyncOptions(TXETSyncOptions value) { FTree->SetXETSyncOptions(value); }

void TVXExplorerTreeOptions::AssignTo(TCustomDataTreeOptions& dest) const
{
    // The text tree's sets (string and edit options) come along too.
    TCustomStringTreeOptions::AssignTo(dest);
    if (auto* other = dynamic_cast<TVXExplorerTreeOptions*>(&dest)) {
        other->SetAutoOptions(AutoOptions());
        other->SetSelectionOptions(SelectionOptions());
        other->SetXETFolderOptions(XETFolderOptions());
        other->SetXETShellOptions(XETShellOptions());
        other->SetXETMiscOptions(XETMiscOptions());
        other->SetXETImageOptions(XETImageOptions());
        other->SetXETSyncOptions(XETSyncOptions());
    }
}

void TCustomVXExplorerTree::SetXETFolderOptions(TXETFolderOptions value)
{
    if (value == FXETFolderOptions)
        return;
    const TXETFolderOptions changed = value ^ FXETFolderOptions;
    FXETFolderOptions = value;
    if (IsLoading())
        return;
    if (changed & toThreadedExpandMark)
        SetThreadedExpandMarkActive(value & toThreadedExpandMark);
    if (changed & (toFoldersExpandable | toHideRootFolder | toForceHideRecycleBin | toForceShowMyDocuments))
        RebuildTree();
    else
        viewport()->update();
}

void TCustomVXExplorerTree::SetXETImageOptions(TXETImageOptions value)
{
    if (value == FXETImageOptions)
        return;
    const TXETImageOptions changed = value ^ FXETImageOptions;
    FXETImageOptions = value;
    applyImageList(changed);
    if (!IsLoading())
        RebuildTree();
    if (changed & toThreadedImages)
        SetThreadedImagesActive(value & toThreadedImages);
}

void TCustomVXExplorerTree::applyImageList(TXETImageOptions changed)
{
    // toImages gives the small list or none; toLargeImages swaps between
    // the large and the small list whether toImages is set or not. Without
    // a list of its own the tree still draws the small icons (see
    // DoGetImageIndex).
    if (changed & toImages)
        SetImages((FXETImageOptions & toImages) ? &FImageList : nullptr);
    if (changed & toLargeImages)
        SetImages((FXETImageOptions & toLargeImages) ? &FLargeImageList : &FImageList);
}
void TCustomVXExplorerTree::SetXETMiscOptions(TXETMiscOptions value)
{
    const TXETMiscOptions old = FXETMiscOptions;
    // Tracking changes in mounted drives needs the change notifier.
    if ((value & toTrackChangesInMappedDrives) && !(old & toTrackChangesInMappedDrives))
        value |= toChangeNotifierThread;
    if (!(value & toChangeNotifierThread))
        value &= ~toTrackChangesInMappedDrives;
    FXETMiscOptions = value;
    if ((old ^ value) & toChangeNotifierThread) {
        SetChangeNotifierEnabled(value & toChangeNotifierThread);
        if (value & toChangeNotifierThread)
            FFileObjects |= foEnableAsync;
        else
            FFileObjects &= ~foEnableAsync;
    }
}

void TCustomVXExplorerTree::SetThreadedImagesActive(bool value)
{
    if (value == FThreadedImagesActive)
        return;
    FThreadedImagesActive = value;
    if (value) {
        GlobalThreadManager()->RegisterControl(this);
        return;
    }
    GlobalThreadManager()->FlushRequests(this, 0, nullptr);
    FIconRequestsOut = 0;
    // A flushed request never answers: its item asks again when drawn.
    for (PDataNode n = GetFirstInitialized(); n; n = GetNextInitialized(n)) {
        if (TNamespace* ns = NodeNamespace(n))
            ns->SetIconThreadLoading(false);
    }
    viewport()->update();
}

void TCustomVXExplorerTree::SetThreadedExpandMarkActive(bool value)
{
    if (value == FThreadedExpandMarkActive)
        return;
    FThreadedExpandMarkActive = value;
    if (value)
        ExpandMarkThreadManager()->RegisterControl(this);
    else
        ExpandMarkThreadManager()->FlushRequests(this, 0, nullptr);
}

TCustomVXExplorerTree::~TCustomVXExplorerTree()
{
    // No answer, batch, listing or followed change may reach this tree once it is gone.
    FDestroying = true;
    // A drag out of this tree cannot outlive it: its loop waits for a
    // release that no longer comes to this window.
    if (FDragRunning)
        QDrag::cancel();
    ShellNotifyManager()->RemoveTree(this);
    CancelBackgroundEnumeration();
    XETChangeDispatch().UnRegisterChangeLink(this, this, TXETChangeDispatch::ukAll);
    SetChangeNotifierEnabled(false);
    for (TVXShellEventList* list : std::exchange(FHeldBatches, {}))
        list->Release();
    GlobalThreadManager()->UnRegisterControl(this);
    ExpandMarkThreadManager()->UnRegisterControl(this);
    FClearing = true;
    Clear();
    // Nodes a handler deleted wait for the event loop to free them: they
    // hold items too, which only this tree's part of the freeing releases.
    FreeNodesHeldForLater();
    FHiddenRootNamespace.reset();
    FRootFolderNamespace.reset();
    std::free(FRootFolderCustomPIDL);
    SetNoBusyCursor(true);  // a busy period never outlives its tree
    // Nodes free their items; the lists not yet taken go here.
    for (auto& [node, pidls] : FPendingChildren) {
        for (PItemIDList p : pidls)
            std::free(p);
    }
    FPendingChildren.clear();
}

TNamespace* TCustomVXExplorerTree::NodeNamespace(PDataNode node)
{
    if (node && node == RootNode())
        return RootListNamespace();  // the root node has no data area
    auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset));
    return slot ? *slot : nullptr;
}

void TCustomVXExplorerTree::SetActive(bool value)
{
    if (value == FActive)
        return;
    FActive = value;
    if (FThreadedImagesActive)
        FlushPendingRequests();
    if (!IsLoading())
        activate(value);
}

void TCustomVXExplorerTree::activate(bool value)
{
    if (value && !FActivated) {
        if (FRootFolderNamespace)
            RebuildTree();
        FActivated = true;
    } else if (!value && FActivated) {
        FActivated = false;
        BeginUpdate();
        clearTree();
        EndUpdate();
    }
}

std::unique_ptr<TNamespace> TCustomVXExplorerTree::createRootNamespace(int value) const
{
    PItemIDList pidl = nullptr;
    if (value == rfCustom)
        pidl = FRootFolderCustomPath.isEmpty() ? nullptr : PathToPIDL(FRootFolderCustomPath);
    else if (value == rfCustomPIDL)
        pidl = FRootFolderCustomPIDL ? TCommonPIDLManager().CopyPIDL(FRootFolderCustomPIDL) : nullptr;
    else
        pidl = SpecialFolderPIDL(value);
    return pidl ? std::make_unique<TNamespace>(pidl, nullptr) : nullptr;
}

void TCustomVXExplorerTree::DoRootChanging(int newValue, TNamespace* ns, bool& allow)
{
    if (OnRootChanging)
        OnRootChanging(this, newValue, FRootFolderNamespace.get(), ns, allow);
}

void TCustomVXExplorerTree::DoRootChange()
{
    if (OnRootChange)
        OnRootChange(this);
}

void TCustomVXExplorerTree::DoRootRebuild()
{
    if (OnRootRebuild)
        OnRootRebuild(this);
}

void TCustomVXExplorerTree::SetRootFolder(int value)
{
    // The custom setters prepare the new item and ask themselves.
    if (value != rfCustom && value != rfCustomPIDL) {
        FPendingRootNamespace = createRootNamespace(value);
        bool allow = true;
        DoRootChanging(value, FPendingRootNamespace.get(), allow);
        if (!allow) {
            FPendingRootNamespace.reset();
            return;
        }
    }
    // Always rebuilds: there is no comparing of roots.
    BeginUpdate();
    clearTree();
    FRootFolder = value;
    if (value != rfCustom)
        FRootFolderCustomPath.clear();
    if (value != rfCustomPIDL) {
        std::free(FRootFolderCustomPIDL);
        FRootFolderCustomPIDL = nullptr;
    }
    FRootFolderNamespace = std::move(FPendingRootNamespace);
    EndUpdate();
    if (FRootFolderNamespace)
        RebuildTree();
    DoRootChange();
}

void TCustomVXExplorerTree::SetRootFolderCustomPath(const QString& path)
{
    QString folder = path;
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    PItemIDList pidl = folder.isEmpty() ? nullptr : PathToPIDL(folder);
    FPendingRootNamespace = pidl ? std::make_unique<TNamespace>(pidl, nullptr) : nullptr;
    bool allow = true;
    DoRootChanging(rfCustom, FPendingRootNamespace.get(), allow);
    // Only an existing folder becomes the root; a file or a missing path
    // leaves root and tree as they are.
    if (allow && FPendingRootNamespace && QFileInfo(folder).isDir()) {
        FRootFolderCustomPath = folder;
        SetRootFolder(rfCustom);
    }
    FPendingRootNamespace.reset();
}

void TCustomVXExplorerTree::SetRootFolderCustomPIDL(PCItemIDList pidl)
{
    if (!pidl)
        return;
    TCommonPIDLManager m;
    FPendingRootNamespace = std::make_unique<TNamespace>(m.CopyPIDL(pidl), nullptr);
    bool allow = true;
    DoRootChanging(rfCustomPIDL, FPendingRootNamespace.get(), allow);
    if (allow && pidl != FRootFolderCustomPIDL) {
        std::free(FRootFolderCustomPIDL);
        FRootFolderCustomPIDL = m.CopyPIDL(pidl);
        SetRootFolder(rfCustomPIDL);
    }
    FPendingRootNamespace.reset();
}

void TCustomVXExplorerTree::EndRebuild()
{
    if (FRebuildLock > 0 && --FRebuildLock == 0)
        RebuildTree();
}

namespace {
// Set while an explorer tree shows the hour-glass; shared by every tree, so
// overlapping busy periods set one override cursor.
bool g_busyCursorShown = false;  // GUI thread only
}

void TCustomVXExplorerTree::BeginBusy(bool value)
{
    if (FNoBusyCursor)
        return;
    if (value) {
        if (FBusyCount == 0 && !g_busyCursorShown) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            g_busyCursorShown = true;
        }
        ++FBusyCount;
        return;
    }
    if (FBusyCount == 1 && g_busyCursorShown) {
        QGuiApplication::restoreOverrideCursor();
        g_busyCursorShown = false;
    }
    FBusyCount = std::max(0, FBusyCount - 1);
}

void TCustomVXExplorerTree::SetNoBusyCursor(bool value)
{
    if (value == FNoBusyCursor)
        return;
    if (FBusyCount != 0) {
        FBusyCount = 0;
        if (g_busyCursorShown) {
            QGuiApplication::restoreOverrideCursor();
            g_busyCursorShown = false;
        }
    }
    FNoBusyCursor = value;
}

void TCustomVXExplorerTree::Assign(const TBaseDataTree& source)
{
    const auto* other = dynamic_cast<const TCustomVXExplorerTree*>(&source);
    if (!other || other == this) {
        TCustomDataStringTree::Assign(source);
        return;
    }
    if (TreeOptions().MiscOptions().contains(toReadOnly))
        return;
    // The nodes go first: the copied settings must not meet items of the
    // old root, and the other tree's nodes are never copied.
    SetActive(false);
    TCustomDataStringTree::Assign(source);
    ClearNodes();
    // Our own image lists, never the other tree's: as if the set was new.
    SetImages(nullptr);
    applyImageList(FXETImageOptions & (toImages | toLargeImages));
    SetColumnDetails(other->FColumnDetails);
    SetColumnMenuItemCount(other->FColumnMenuItemCount);
    SetFileObjects(other->FFileObjects);
    SetFileSizeFormat(other->FFileSizeFormat);
    SetFileSort(other->FFileSort);
    if (!other->FRootFolderCustomPath.isEmpty())
        SetRootFolderCustomPath(other->FRootFolderCustomPath);
    else if (other->FRootFolderCustomPIDL)
        SetRootFolderCustomPIDL(other->FRootFolderCustomPIDL);
    else
        SetRootFolder(other->FRootFolder);
    SetXETSyncOptions(other->FXETSyncOptions);
    FXETColors->Assign(*other->FXETColors);
    SetActive(other->FActive);
}

void TCustomVXExplorerTree::SetNodeDataSize(int value)
{
    // The data areas move, so the nodes go first; the tree is built again
    // from its root with items in the new layout.
    const bool active = FActive;
    SetActive(false);
    TCustomDataStringTree::SetNodeDataSize(value);
    SetActive(active);
}

void TCustomVXExplorerTree::SetFileObjects(TFileObjects value)
{
    if (value == FFileObjects)
        return;
    value = NormalizeFileObjects(value);
    if (!(FXETMiscOptions & toChangeNotifierThread))
        value &= ~foEnableAsync;
    if (value == FFileObjects)
        return;
    FFileObjects = value;
    // Built again with the user's view kept: the selection and the open
    // folders stay where they are.
    RefreshTree();
}

void TCustomVXExplorerTree::RebuildTree()
{
    if (FRebuildLock > 0 || !FActive || IsLoading() || !FRootFolderNamespace)
        return;
    // A busy explorer control (editing, dragging, a menu open) keeps its
    // nodes: the call is dropped, not queued.
    if (!ShellNotifyManager()->AllTreesIdle())
        return;
    rebuild();
    if (PDataNode first = GetFirst())
        SetFocusedNode(first);
    DispatchSelection();
    DoRootRebuild();
}

void TCustomVXExplorerTree::ClearNodes()
{
    // One flush for the whole tree instead of one per freed node.
    GlobalThreadManager()->FlushRequests(this, 0, nullptr);
    ExpandMarkThreadManager()->FlushRequests(this, 0, nullptr);
    FIconRequestsOut = 0;
    FClearing = true;
    Clear();
    FClearing = false;
    for (auto& [node, pidls] : FPendingChildren) {
        for (PItemIDList p : pidls)
            std::free(p);
    }
    FPendingChildren.clear();
}

void TCustomVXExplorerTree::SetNodeNamespace(PDataNode node, TNamespace* ns)
{
    if (auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset)))
        *slot = ns;
}

void TCustomVXExplorerTree::clearTree()
{
    ++FTreeClears;
    FLostFocus.clear();
    CancelBackgroundEnumeration();
    watchNode(RootNode(), false);
    ClearNodes();
    FHiddenRootNamespace.reset();
}

namespace {

// Holds item lists not yet handed on: whatever is still in the list when the
// holder goes (a handler failed on the way) is freed. A list handed on is
// taken out of the list (left nil) first, or all at once with Release.
class HeldPIDLs {
public:
    explicit HeldPIDLs(QList<PItemIDList>& list) : m_list(list) {}
    ~HeldPIDLs()
    {
        for (PItemIDList p : m_list)
            std::free(p);
    }
    HeldPIDLs(const HeldPIDLs&) = delete;
    HeldPIDLs& operator=(const HeldPIDLs&) = delete;
    QList<PItemIDList> Release() { return std::exchange(m_list, {}); }

private:
    QList<PItemIDList>& m_list;
};

} // namespace

void TCustomVXExplorerTree::rebuild()
{
    BeginUpdate();
    // The update ends also when a handler throws on the way.
    RunThenFinish(
        "ending a rebuild",
        [&] {
            clearTree();
            if (!FActive || !FRootFolderNamespace)
                return;
            PItemIDList root = TCommonPIDLManager().CopyPIDL(FRootFolderNamespace->AbsolutePIDL());
            if (root && (FXETFolderOptions & toHideRootFolder)) {
                // The root's children are the top-level nodes.
                FHiddenRootNamespace = std::make_unique<TNamespace>(root, nullptr);
                const QList<PItemIDList> children =
                    FThreadedEnum ? QList<PItemIDList>() : listChildren(FHiddenRootNamespace.get());
                if (FThreadedEnum)
                    StartBackgroundEnumeration(FHiddenRootNamespace.get());
                setPendingChildren(RootNode(), children);
                watchNode(RootNode(), true);
                SetRootNodeCount(uint32_t(children.size()));
                DoCustomNamespace(RootNode());
            } else if (root) {
                addNode(nullptr, new TNamespace(root, nullptr));
            }
        },
        [this] { EndUpdate(); });
}

PDataNode TCustomVXExplorerTree::startNode()
{
    if (RootListNamespace())
        return RootNode();
    PDataNode top = GetFirstChild(RootNode());
    return top && NodeNamespace(top) ? top : nullptr;
}

bool TCustomVXExplorerTree::isTopNode(PDataNode node)
{
    return node && (node == RootNode() || (!RootListNamespace() && node->Parent == RootNode()));
}

PDataNode TCustomVXExplorerTree::addNode(PDataNode parent, TNamespace* ns)
{
    // A node may be initialised while it is being added (a shown tree
    // measures it): it takes its item from here then.
    FNextNodeNamespace = ns;
    PDataNode node = nullptr;
    try {
        node = AddChild(parent);
    } catch (...) {
        // A handler failed before a node took the item.
        if (FNextNodeNamespace == ns) {
            FNextNodeNamespace = nullptr;
            delete ns;
        }
        throw;
    }
    if (FNextNodeNamespace) {
        FNextNodeNamespace = nullptr;
        if (!node) {
            delete ns;
            return nullptr;
        }
        SetNodeNamespace(node, ns);
    }
    return node;
}

PDataNode TCustomVXExplorerTree::AddCustomNode(PDataNode parent, TNamespace* ns)
{
    PDataNode node = addNode(parent, ns);
    if (node)
        DoNamespaceStructureChange(node, ns, nscAdd);
    return node;
}

void TCustomVXExplorerTree::DoCustomNamespace(PDataNode parentNode)
{
    TNamespace* parentNS = NodeNamespace(parentNode);
    if ((FXETFolderOptions & toForceShowMyDocuments) && parentNS && parentNS->IsDesktop()) {
        // The documents folder under the Desktop, unless it is listed there.
        if (PItemIDList docs = SpecialFolderPIDL(5)) {
            bool listed = false;
            for (PDataNode c = GetFirstChild(parentNode); c && !listed; c = GetNextSibling(c)) {
                TNamespace* cn = NodeNamespace(c);
                listed = cn && ILIsEqual(cn->AbsolutePIDL(), docs);
            }
            if (listed)
                std::free(docs);
            else
                AddCustomNode(parentNode, new TNamespace(docs, nullptr));
        }
    }
    if (OnCustomNamespace)
        OnCustomNamespace(this, parentNode);
}

void TCustomVXExplorerTree::DoNamespaceStructureChange(PDataNode node, TNamespace* ns, TNamespaceStructureChange change)
{
    if (OnNamespaceStructureChange)
        OnNamespaceStructureChange(this, node, ns, change);
}

void TCustomVXExplorerTree::FreeNodeInternalData(PDataNode node)
{
    ++FFreedNodes;
    if (!FClearing) {
        GlobalThreadManager()->FlushItemRequests(this, node);
        ExpandMarkThreadManager()->FlushItemRequests(this, node);
    }
    watchNode(node, false);
    FUnwatchedListedNodes.erase(node);
    if (node == FLastDropNode)
        FLastDropNode = nullptr;  // its item, and the drag's target with it, goes
    if (FContextMenuManager)
        FContextMenuManager->NodeFreed(node);
    auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset));
    if (slot && *slot) {
        delete *slot;
        *slot = nullptr;
    }
    const auto pending = FPendingChildren.find(node);
    if (pending != FPendingChildren.end()) {
        for (PItemIDList p : pending->second)
            std::free(p);
        FPendingChildren.erase(pending);
    }
    TCustomDataStringTree::FreeNodeInternalData(node);
}

bool TCustomVXExplorerTree::DoEnumFolder(TNamespace* ns)
{
    if ((FXETFolderOptions & toForceHideRecycleBin) && ns->IsRecycleBin())
        return false;
    bool allow = true;
    if (OnEnumFolder)
        OnEnumFolder(this, ns, allow);
    return allow;
}

void TCustomVXExplorerTree::DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates)
{
    auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset));
    const PDataNode listed = parent ? parent : (FHiddenRootNamespace ? RootNode() : nullptr);
    if (slot && !*slot && FNextNodeNamespace) {
        *slot = FNextNodeNamespace;
        FNextNodeNamespace = nullptr;
    } else if (slot && !*slot && listed) {
        // Take this node's item from the parent's listing.
        auto it = FPendingChildren.find(listed);
        TNamespace* parentNS = NodeNamespace(listed);
        if (it != FPendingChildren.end() && node->Index < it->second.size() && parentNS) {
            *slot = new TNamespace(it->second[node->Index], parentNS);
            it->second[node->Index] = nullptr;
        }
    }
    TNamespace* ns = slot ? *slot : nullptr;
    if (ns && ns->GetFolder()) {
        if (FThreadedExpandMarkActive) {
            // A button for now; the worker takes it away from a folder
            // without children of the tree's kinds.
            initStates += ivsHasChildren;
            if (!ns->GetRemovable() && !ns->GetLink()) {
                ExpandMarkThreadManager()->RegisterControl(this);
                auto* r = new TExpandMarkThreadRequest();
                r->PIDL = TCommonPIDLManager().CopyPIDL(ns->AbsolutePIDL());
                r->Flags = GetEnumFlags();
                r->Window = this;
                r->Tag = kExpandMarkRequestTag;
                r->Item = node;
                r->Priority = 1;
                ExpandMarkThreadManager()->AddRequest(r, true);
            }
        } else if (ns->GetRemovable() && (FXETFolderOptions & toFoldersExpandable)) {
            // A medium is never listed just to draw a button.
            if (ns->GetHasSubFolder() || ((FFileObjects & foNonFolders) && ns->HasChildrenOfKind(0x40)))
                initStates += ivsHasChildren;
        } else if (hasFolderChildren(node, ns)) {
            // The subfolder hint settles most folders; the others are
            // looked into (a folder of links to folders has no subfolder
            // of its own, an empty one in a tree of files nothing to show).
            initStates += ivsHasChildren;
        }
    }
    if (!parent && !FHiddenRootNamespace)
        initStates += ivsExpanded;
    TCustomDataStringTree::DoInitNode(parent, node, initStates);
    initCheckState(parent, node);
}

TRootNodeStorage* TCustomVXExplorerTree::GetRootNodeStorage()
{
    if (!FPersistent)
        FPersistent = std::make_unique<TXETPersistent>();
    return FPersistent->Storage.get();
}

bool TCustomVXExplorerTree::RefreshTree(bool restoreTopNode)
{
    if (!FActive || !AllExplorerTreesIdle())
        return false;
    GetRootNodeStorage();
    BeginBusy(true);
    // The rebuild lists synchronously, so the restore finds every folder.
    // The rebuild fires the root handlers, which may destroy the tree.
    struct EndBusy {
        TCustomVXExplorerTree* tree;
        bool threaded;
        TTreeEventWatch watch;
        ~EndBusy()
        {
            if (watch.Gone())
                return;
            tree->SetThreadedEnum(threaded);
            tree->BeginBusy(false);
        }
    } endBusy{this, FThreadedEnum, TTreeEventWatch(TreeEventWatchHead(this))};
    FThreadedEnum = false;
    // With the root folder gone nothing is saved, and what the snapshot
    // still holds belongs to an earlier refresh, perhaps under another
    // root: the tree is built under its own root, with no view to restore.
    const bool saved = FPersistent->SaveTree(this, true, true);
    rebuild();
    // The tree was built anew from its root: the application hears of it
    // as after any rebuild, before the view comes back.
    DoRootRebuild();
    if (saved)
        FPersistent->RestoreTree(this, true, true, restoreTopNode);
    return true;
}

void TCustomVXExplorerTree::InitAllNodes(PDataNode start)
{
    PDataNode first = start ? start : GetFirstChildNoInit(RootNode());
    std::vector<PDataNode> stack;
    if (first)
        stack.push_back(first);
    while (!stack.empty()) {
        PDataNode node = stack.back();
        stack.pop_back();
        if (node != RootNode() && !node->States.contains(vsInitialized))
            InitNode(node);
        for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling)
            stack.push_back(c);
        if (!start && node->Parent == RootNode() && node->NextSibling)
            stack.push_back(node->NextSibling);
    }
}

void TCustomVXExplorerTree::ApplyStoredChecks()
{
    if (!TreeOptions().MiscOptions().contains(toCheckSupport))
        return;
    // Parents before children, so a child's walk up leaves its mixed marks.
    std::vector<PDataNode> stack;
    for (PDataNode n = GetFirstChildNoInit(RootNode()); n; n = n->NextSibling)
        stack.insert(stack.begin(), n);
    while (!stack.empty()) {
        PDataNode node = stack.back();
        stack.pop_back();
        if (node->States.contains(vsInitialized)) {
            if (node->CheckType != ctNone)
                node->CheckState = csUncheckedNormal;
            initCheckState(node->Parent == RootNode() ? nullptr : node->Parent, node);
        }
        std::vector<PDataNode> children;
        for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling)
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    viewport()->update();
}

TCustomVXExplorerTree::ButtonClickScope::ButtonClickScope(TCustomVXExplorerTree* tree, QMouseEvent* event)
    : FTree(tree)
{
    if (event->button() != Qt::LeftButton)
        return;
    THitInfo hit;
    const QPoint pos = event->position().toPoint();
    tree->GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    tree->ButtonClickPending = hit.HitNode && hit.HitPositions.contains(hiOnItemButton);
}

bool TCustomVXExplorerTree::DoExpanding(PDataNode node)
{
    if (!(FXETMiscOptions & toBrowseExecuteFolder) && node != GetFirstChildNoInit(RootNode()) && !ButtonClickPending)
        return false;
    return TCustomDataStringTree::DoExpanding(node);
}

void TCustomVXExplorerTree::FlushPendingRequests()
{
    flushTreeRequests();
}

void TCustomVXExplorerTree::initCheckState(PDataNode parent, PDataNode node)
{
    if (!TreeOptions().MiscOptions().contains(toCheckSupport))
        return;
    TNamespace* ns = NodeNamespace(node);
    const bool tracking = TreeOptions().AutoOptions().contains(toAutoTristateTracking);
    if (tracking && parent && parent != RootNode() && parent->CheckState == csCheckedNormal) {
        node->CheckState = csCheckedNormal;
        if (ns) {
            if (TNodeStorage* entry = GetRootNodeStorage()->Store(ns->AbsolutePIDL(), skCheckState))
                entry->Data.CheckState = csCheckedNormal;
        }
        return;
    }
    if (!ns)
        return;
    TNodeStorage* entry = GetRootNodeStorage()->Find(ns->AbsolutePIDL(), skCheckState);
    if (!entry)
        return;
    node->CheckState = entry->Data.CheckState;
    node->CheckType = entry->Data.CheckType;
    // A stored mark deep down shows as mixed on every unchecked ancestor;
    // only the fields change, nothing is reported or stored.
    if (tracking && parent && parent != RootNode() && parent->CheckState == csUncheckedNormal) {
        for (PDataNode up = parent; up && up != RootNode(); up = up->Parent)
            up->CheckState = csMixedNormal;
    }
}

void TCustomVXExplorerTree::DoChecked(PDataNode node)
{
    if (TreeOptions().MiscOptions().contains(toCheckSupport)) {
        if (TNamespace* ns = NodeNamespace(node)) {
            if (node->CheckState != csUncheckedNormal) {
                if (TNodeStorage* entry = GetRootNodeStorage()->Store(ns->AbsolutePIDL(), skCheckState)) {
                    entry->Data.CheckState = node->CheckState;
                    entry->Data.CheckType = node->CheckType;
                }
            } else if (!CheckFollowsAChild()) {
                // The user took the mark back, and with it the marks below:
                // none of them is news when it is gone.
                GetRootNodeStorage()->Delete(ns->AbsolutePIDL(), skCheckState, false, false,
                                             [](const TNodeStorage*) { return true; });
            } else {
                // Unchecked because a child changed. The child the user
                // unchecked is unchecked on screen already and reports its own
                // marks; a checked item below that went away meanwhile is news.
                GetRootNodeStorage()->Delete(
                    ns->AbsolutePIDL(), skCheckState, false, false, [this](const TNodeStorage* entry) {
                        const PDataNode shown = entry->FullPIDL() ? FindNode(entry->FullPIDL()) : nullptr;
                        return shown && shown->CheckState == csUncheckedNormal;
                    });
            }
        }
    }
    TCustomDataStringTree::DoChecked(node);
}

bool TCustomVXExplorerTree::DoInitChildren(PDataNode node, uint32_t& childCount)
{
    childCount = EnumerateFolderNode(node);
    const bool checks = TreeOptions().MiscOptions().contains(toCheckSupport);
    const bool sort = childCount > 1 && !listedInHeaderOrder();
    if (childCount == 0 || (!checks && !sort))
        return true;
    // Restored marks, and the mixed marks of their ancestors, show as soon
    // as the folder opens: every child is initialised before any paint.
    // A sort needs every child's item too, and must not move a child away
    // from its place in the listing before it took its item from there.
    SetChildCount(node, childCount);
    for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling)
        if (!c->States.contains(vsInitialized))
            InitNode(c);
    if (sort)
        Sort(node, Header().SortColumn(), Header().SortDirection(), false);
    return false;
}

bool TCustomVXExplorerTree::listedInHeaderOrder() const
{
    // A listing comes in the folder's own order, which is column 0
    // ascending; the application's order (toUserSort) is never known.
    if (FXETMiscOptions & toUserSort)
        return false;
    const TColumnIndex column = Header().SortColumn();
    return column < 0 || (column == 0 && Header().SortDirection() == sdAscending);
}

bool TCustomVXExplorerTree::ValidateFolderNode(PDataNode node)
{
    // A refused folder lists nothing, so the tree takes its expand button.
    TNamespace* ns = NodeNamespace(node);
    return ns && ((FXETFolderOptions & toFoldersExpandable) || isTopNode(node)) && ns->Valid();
}

uint32_t TCustomVXExplorerTree::EnumerateFolderNode(PDataNode node)
{
    if (!ValidateFolderNode(node))
        return 0;
    TNamespace* ns = NodeNamespace(node);
    followRenamedMarks(ns);
    const QList<PItemIDList> children = listChildren(ns);
    watchNode(node, true);
    FUnwatchedListedNodes.erase(node);
    setPendingChildren(node, children);
    uint32_t childCount = uint32_t(children.size());
    if (OnCustomNamespace || ((FXETFolderOptions & toForceShowMyDocuments) && ns->IsDesktop())) {
        // Nodes of our own go after the listed ones, which must exist first.
        SetChildCount(node, childCount);
        DoCustomNamespace(node);
        childCount = node->ChildCount;
    }
    return childCount;
}

void TCustomVXExplorerTree::followRenamedMarks(TNamespace* folder)
{
    if (TreeOptions().MiscOptions().contains(toCheckSupport) && GetRootNodeStorage()->HasStoredData())
        GetRootNodeStorage()->FollowRenamedItems(folder->AbsolutePIDL(), false);
}

void TCustomVXExplorerTree::setPendingChildren(PDataNode node, const QList<PItemIDList>& children)
{
    // A folder listed again (its node reset, the popup tree rebuilt on
    // opening) lets go of what the last listing left untaken.
    std::vector<PItemIDList>& pending = FPendingChildren[node];
    for (PItemIDList p : pending)
        std::free(p);
    pending.assign(children.begin(), children.end());
}

QList<PItemIDList> TCustomVXExplorerTree::listChildren(TNamespace* ns)
{
    QList<PItemIDList> children;
    HeldPIDLs held(children);
    ns->EnumerateChildrenEx(0, FFileObjects, [&](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) {
        children.append(child);
        return true;
    }, nullptr);
    filterAndSort(children, ns);
    return held.Release();
}

void TCustomVXExplorerTree::filterAndSort(QList<PItemIDList>& children, TNamespace* ns)
{
    // An item is made for the filter only when someone filters: a handler,
    // or the trash, which only the Desktop lists.
    if (OnEnumFolder || ((FXETFolderOptions & toForceHideRecycleBin) && ns->IsDesktop())) {
        // A handler that fails leaves each list with its holder: the kept
        // ones here, the rest in the caller's.
        QList<PItemIDList> kept;
        HeldPIDLs held(kept);
        kept.reserve(children.size());
        for (PItemIDList& child : children) {
            TNamespace probe(TCommonPIDLManager().CopyPIDL(child), ns);
            if (DoEnumFolder(&probe))
                kept.append(std::exchange(child, nullptr));
        }
        for (PItemIDList refused : children)
            std::free(refused);
        children = held.Release();
    }
    if (const auto folder = ns->GetShellFolder())
        SortPIDLList(children, *folder, 0, int(children.size()) - 1, 0);
}

int TCustomVXExplorerTree::DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column)
{
    if (FXETMiscOptions & toUserSort)
        return TCustomDataStringTree::DoCompare(node1, node2, column);  // OnCompareNodes decides
    TNamespace* a = NodeNamespace(node1);
    TNamespace* b = NodeNamespace(node2);
    // A node the application added without an item stays where it was put;
    // its own compare is asked only with toUserSort.
    if (!a || !b)
        return 0;
    return CompareColumn(node1, node2, a, b, column);
}

void TCustomVXExplorerTree::selectNeighbourAndDelete(PDataNode node, const std::vector<PDataNode>& alsoGoing,
                                                     bool reindex)
{
    auto going = [&](PDataNode n) { return n == node || std::find(alsoGoing.begin(), alsoGoing.end(), n) != alsoGoing.end(); };
    const auto inGoingBranch = [&](PDataNode n) {
        for (; n && n != RootNode(); n = n->Parent)
            if (going(n))
                return true;
        return false;
    };
    const bool holdsFocus = inGoingBranch(FocusedNode());
    std::vector<PDataNode> selectedGoing;
    for (PDataNode s = GetFirstSelected(); s; s = GetNextSelected(s))
        if (inGoingBranch(s))
            selectedGoing.push_back(s);
    if (holdsFocus || !selectedGoing.empty()) {
        const bool remembered = rememberFocusGoing(node);
        // The sibling before it first, as when the folder itself is found
        // gone: the view stays on what the user already passed.
        PDataNode next = GetPreviousSibling(node);
        while (next && going(next))
            next = GetPreviousSibling(next);
        if (!next) {
            next = GetNextSibling(node);
            while (next && going(next))
                next = GetNextSibling(next);
        }
        if (!next && node->Parent != RootNode())
            next = node->Parent;
        // The going branch lets go of its selection first: with several
        // folders selectable, all selected folders share one parent, so
        // while a folder below the going one stays selected its neighbour
        // would be refused, and nothing would be selected once it is gone.
        for (PDataNode s : selectedGoing)
            SetSelected(s, false);
        if (holdsFocus)
            SetFocusedNode(next);
        if (next && (holdsFocus || SelectedCount() == 0))
            SetSelected(next, true);
        if (remembered && !FLostFocus.empty())
            FLostFocus.back().StandIn = FocusedNode();
    }
    if (TNamespace* ns = NodeNamespace(node))
        DoNamespaceStructureChange(node, ns, nscDelete);
    DeleteNode(node, reindex);
}

namespace {

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a focus lost with its folder waits for the folder to show up
// elsewhere: the change of the folder it went to may come in a later batch.
constexpr int64_t kLostFocusWaitMs = 5000;

} // namespace

void TCustomVXExplorerTree::DoFocusChange(PDataNode node, TColumnIndex column)
{
    // Noted before the handler runs: a handler that moves the focus on
    // notes the node it moved it to.
    FFocusTrailNode = node;
    FFocusTrail.clear();
    for (PDataNode n = node; n && n != RootNode(); n = n->Parent) {
        TNamespace* ns = NodeNamespace(n);
        if (!ns)
            break;
        TFocusTrailStep step;
        step.List = PIDLToBytes(ns->AbsolutePIDL());
        if (const auto parent = ns->GetParentShellFolder()) {
            ShellItemIdentity id;
            if (parent->childIdentity(PIDLView(ns->RelativePIDL()), id)) {
                step.Device = id.device;
                step.Inode = id.inode;
                step.Known = true;
            }
        }
        FFocusTrail.push_back(std::move(step));
    }
    std::reverse(FFocusTrail.begin(), FFocusTrail.end());
    TCustomDataStringTree::DoFocusChange(node, column);
}

bool TCustomVXExplorerTree::rememberFocusGoing(PDataNode node)
{
    PDataNode focused = FocusedNode();
    if (!focused || focused != FFocusTrailNode || FFocusTrail.empty())
        return false;
    bool above = false;
    for (PDataNode n = focused; n && n != RootNode() && !above; n = n->Parent)
        above = n == node;
    TNamespace* ns = NodeNamespace(node);
    TNamespace* focusedNS = NodeNamespace(focused);
    if (!above || !ns || !focusedNS || FFocusTrail.back().List != PIDLToBytes(focusedNS->AbsolutePIDL()))
        return false;
    const QByteArray list = PIDLToBytes(ns->AbsolutePIDL());
    const auto from = std::find_if(FFocusTrail.begin(), FFocusTrail.end(),
                                   [&](const TFocusTrailStep& step) { return step.List == list; });
    if (from == FFocusTrail.end() || !from->Known)
        return false;
    // One focus, one folder to wait for.
    FLostFocus.clear();
    TLostFocus lost;
    lost.Steps.assign(from, FFocusTrail.end());
    for (auto up = std::make_reverse_iterator(from); up != FFocusTrail.rend(); ++up)
        lost.Above.push_back(up->List);
    lost.Open = GetExpanded(focused);
    lost.UntilMs = steadyMs() + kLostFocusWaitMs;
    FLostFocus.push_back(std::move(lost));
    return true;
}

void TCustomVXExplorerTree::followLostFocus(const std::vector<QByteArray>& rereadFolders)
{
    if (FLostFocus.empty())
        return;
    // Given up when its time is over, or when the focus is no longer where
    // the tree put it: the user has gone on meanwhile.
    const int64_t now = steadyMs();
    std::erase_if(FLostFocus, [&](const TLostFocus& l) { return now > l.UntilMs || FocusedNode() != l.StandIn; });
    if (FLostFocus.empty())
        return;
    const TLostFocus lost = FLostFocus.front();
    std::vector<QByteArray> folders = rereadFolders;
    if (!lost.LookedNearby) {
        // A folder moved by another program mostly goes where the user can
        // see it from where it was: into a folder above it, or beside such
        // a folder. Only folders the tree shows are read, a bounded number:
        // one the tree does not hear of is found there all the same.
        FLostFocus.front().LookedNearby = true;
        constexpr size_t kMostFoldersNearby = 64;
        for (const QByteArray& up : lost.Above) {
            if (folders.size() >= kMostFoldersNearby)
                break;
            folders.push_back(up);
            PDataNode upNode = FindNode(reinterpret_cast<PCItemIDList>(up.constData()));
            for (PDataNode c = upNode ? GetFirstChildNoInit(upNode) : nullptr; c && folders.size() < kMostFoldersNearby;
                 c = c->NextSibling) {
                auto** slot = static_cast<TNamespace**>(InternalData(c, FNamespaceOffset));
                if (slot && *slot && (*slot)->GetFolder())
                    folders.push_back(PIDLToBytes((*slot)->AbsolutePIDL()));
            }
        }
    }
    const TFocusTrailStep& head = lost.Steps.front();
    const ShellItemIdentity headId{head.Device, head.Inode, true};
    // The number of a removed entry is soon given to a new one (another
    // program's folder made a moment later): the gone folder is taken to be
    // the entry that has its number under its old name too, or under a new
    // name when a folder below it is found there as well, each the same
    // entry as before (a new folder holds none of them). A renamed folder
    // that was itself focused is not followed; the neighbour keeps the focus.
    const QByteArray headItem = lost.Above.empty() ? QByteArray() : head.List.mid(lost.Above.front().size() - 2);
    QSet<QByteArray> searched;
    for (const QByteArray& folder : folders) {
        if (folder.size() < 2 || searched.contains(folder))
            continue;
        searched.insert(folder);
        if (!FindNode(reinterpret_cast<PCItemIDList>(folder.constData())))
            continue;
        const auto shell = ShellFolder::BindList(folder);
        const QList<QByteArray> found = shell ? shell->childrenWithIdentities({headId}) : QList<QByteArray>();
        if (found.isEmpty() || found.front().isEmpty())
            continue;
        const bool renamed = !headItem.isEmpty() && found.front() != headItem;
        if (renamed && lost.Steps.size() < 2)
            continue;
        // The gone folder is here. The folders below it, down to the focused
        // one, are looked for under their names, each still the same entry;
        // where one is not, the focus stops at the folder above it.
        QByteArray at = folder.chopped(2) + found.front();
        size_t reached = 1;
        for (; reached < lost.Steps.size(); ++reached) {
            const QByteArray& above = lost.Steps[reached - 1].List;
            const TFocusTrailStep& step = lost.Steps[reached];
            const QByteArray item = step.List.mid(above.size() - 2);
            const auto in = ShellFolder::BindList(at);
            ShellItemIdentity id;
            if (!in || !in->childIdentity(item, id) || id.device != step.Device || id.inode != step.Inode)
                break;
            at = at.chopped(2) + item;
        }
        if (renamed && reached < 2)
            continue;
        const OwnedPIDL pidl(PIDLFromBytes(at));
        PDataNode to = WalkToPIDL(pidl.get(), true);
        if (!to)
            continue;
        FLostFocus.clear();
        if (PDataNode stand = FocusedNode(); stand && stand != to)
            SetSelected(stand, false);
        SetFocusedNode(to);
        if (lost.Open && reached == lost.Steps.size())
            SetExpanded(to, true);
        SetSelected(to, true);
        ScrollIntoView(FocusedNode(), false);
        return;
    }
}

void TCustomVXExplorerTree::flushTreeRequests()
{
    GlobalThreadManager()->FlushRequests(this, 0, nullptr);
    ExpandMarkThreadManager()->FlushRequests(this, 0, nullptr);
    if (FIconRequestsOut == 0)
        return;
    FIconRequestsOut = 0;
    for (PDataNode n = GetFirstInitialized(); n; n = GetNextInitialized(n)) {
        if (TNamespace* ns = NodeNamespace(n))
            ns->SetIconThreadLoading(false);
    }
}

bool TCustomVXExplorerTree::DoCollapsing(PDataNode node)
{
    const bool allowed = TCustomDataStringTree::DoCollapsing(node);
    PDataNode selected = GetFirstSelected();
    PDataNode up = selected ? selected->Parent : nullptr;
    while (up && up != node && up != RootNode())
        up = up->Parent;
    if (selected && up == node) {
        ClearSelection();
        SetFocusedNode(node);
        SetSelected(node, true);
    }
    return allowed;
}

void TCustomVXExplorerTree::MergeFolderChildren(PDataNode node)
{
    TNamespace* folder = NodeNamespace(node);
    if (!folder)
        return;
    if (node != startNode() && !folder->Valid()) {
        // The folder itself is gone. A selection in it goes to the nearest
        // previous sibling that still resolves, else the next, else the
        // nearest ancestor that does.
        BeginUpdate();
        bool holdsSelection = false;
        for (PDataNode f = GetFirstSelected(); f && f != RootNode() && !holdsSelection; f = f->Parent)
            holdsSelection = f == node;
        if (holdsSelection) {
            const bool remembered = rememberFocusGoing(node);
            const auto valid = [&](PDataNode n) {
                TNamespace* ns = NodeNamespace(n);
                return ns && ns->Valid();
            };
            PDataNode to = node->PrevSibling;
            while (to && !valid(to))
                to = to->PrevSibling;
            for (PDataNode n = node->NextSibling; !to && n; n = n->NextSibling)
                to = valid(n) ? n : nullptr;
            for (PDataNode up = node->Parent; !to && up && up != RootNode(); up = up->Parent)
                to = valid(up) ? up : nullptr;
            ClearSelection();
            SetFocusedNode(to);
            if (to)
                SetSelected(to, true);
            if (remembered && !FLostFocus.empty())
                FLostFocus.back().StandIn = FocusedNode();
        }
        selectNeighbourAndDelete(node, {});
        EndUpdate();
        return;
    }
    // Cached names, attributes and icons may all have changed (a trash
    // that filled shows another icon).
    folder->InvalidateNamespace(true);
    auto pending = FPendingChildren.find(node);
    if (pending == FPendingChildren.end() && node->ChildCount == 0) {
        // Never listed: only the button may change.
        SetHasChildren(node, hasFolderChildren(node, folder));
        InvalidateNode(node);
        return;
    }
    const std::shared_ptr<const ShellFolder> shell = folder->GetShellFolder();
    if (!shell)
        return;
    const auto compare = [&](PCItemIDList a, PCItemIDList b) { return shell->compareIDs(0, PIDLView(a), PIDLView(b)); };

    // The children that exist, by their items in the folder's order.
    // Children not initialised yet take their items from the listing now,
    // since their position in it is about to change.
    struct Existing {
        PDataNode node;
        TNamespace* ns;
    };
    std::vector<Existing> existing;
    existing.reserve(node->ChildCount);
    for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling) {
        auto** slot = static_cast<TNamespace**>(InternalData(c, FNamespaceOffset));
        if (slot && !*slot && pending != FPendingChildren.end() && c->Index < pending->second.size()
            && pending->second[c->Index]) {
            *slot = new TNamespace(pending->second[c->Index], folder);
            pending->second[c->Index] = nullptr;
        }
        if (slot && *slot)
            existing.push_back({c, *slot});  // nodes of the application's own (no item) stay as they are
    }
    if (pending != FPendingChildren.end()) {
        for (PItemIDList p : pending->second)
            std::free(p);
        pending->second.clear();
    }
    const auto before = [&](const Existing& a, const Existing& b) {
        return compare(a.ns->RelativePIDL(), b.ns->RelativePIDL()) < 0;
    };
    if (!std::is_sorted(existing.begin(), existing.end(), before))
        std::sort(existing.begin(), existing.end(), before);

    followRenamedMarks(folder);
    // The folder now, in the same order.
    QList<PItemIDList> fresh;
    // Each list is taken out as it is placed; what is left when the re-read
    // ends early (a handler failed or cleared the tree) is freed.
    HeldPIDLs held(fresh);
    bool listed = false;
    folder->EnumerateChildrenEx(
        0, FFileObjects,
        [&](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) {
            fresh.append(child);
            return true;
        },
        nullptr, [&](TNamespace*) { listed = true; });
    // A folder that is there but cannot be listed now (no read permission,
    // a mount that fails) is not empty: its nodes, and the marks below
    // them, stay as they are until a listing says otherwise.
    if (!listed)
        return;
    SortPIDLList(fresh, *shell, 0, int(fresh.size()) - 1, 0);

    // One walk along both lists. A new item's node goes in before the
    // first existing node that follows it, so children standing in the
    // folder's order stay in it; many new ones are appended and sorted once.
    const TColumnIndex sortColumn = Header().SortColumn();
    const bool folderOrder = listedInHeaderOrder();
    std::vector<PDataNode> gone;
    std::vector<PDataNode> added;
    const bool filtering = OnEnumFolder || ((FXETFolderOptions & toForceHideRecycleBin) && folder->IsDesktop());
    const int countNew = [&] {
        int n = 0;
        size_t j = 0;
        for (PItemIDList p : fresh) {
            while (j < existing.size() && compare(existing[j].ns->RelativePIDL(), p) < 0)
                ++j;
            n += !(j < existing.size() && compare(existing[j].ns->RelativePIDL(), p) == 0);
        }
        return n;
    }();
    const bool appendAndSort = countNew > 32;
    // A handler below may show another root or clear the tree, which frees
    // the folder's item, or delete the folder's node: the re-read stops
    // there, and what it had not placed yet is freed.
    const uint64_t clears = FTreeClears;
    const auto folderGone = [&] { return FTreeClears != clears || node->States.contains(vsDeleting); };
    WithUpdateBracket(*this, [&] {
        size_t j = 0;
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            PItemIDList p = fresh[i];
            while (j < existing.size() && compare(existing[j].ns->RelativePIDL(), p) < 0)
                gone.push_back(existing[j++].node);
            if (j < existing.size() && compare(existing[j].ns->RelativePIDL(), p) == 0) {
                ++j;
                continue;  // freed with the rest
            }
            auto owned = std::make_unique<TNamespace>(std::exchange(fresh[i], nullptr), folder);
            const bool allowed = !filtering || DoEnumFolder(owned.get());
            if (folderGone())
                return;
            if (!allowed)
                continue;
            TNamespace* ns = owned.get();
            PDataNode child = nullptr;
            if (!appendAndSort && j < existing.size()) {
                FNextNodeNamespace = owned.release();
                const auto placeInserted = [&] {
                    if (FNextNodeNamespace) {
                        FNextNodeNamespace = nullptr;
                        if (child)
                            SetNodeNamespace(child, ns);
                        else
                            delete ns;
                    }
                };
                try {
                    child = InsertNode(existing[j].node, amInsertBefore);
                } catch (...) {
                    placeInserted();
                    throw;
                }
                placeInserted();
            } else {
                child = addNode(node == RootNode() ? nullptr : node, owned.release());
            }
            if (child) {
                added.push_back(child);
                DoNamespaceStructureChange(child, ns, nscAdd);
                if (folderGone())
                    return;
            }
        }
        while (j < existing.size())
            gone.push_back(existing[j++].node);

        // The vanished ones, last sibling first, so the indexes are put right once.
        if (!gone.empty()) {
            const bool bulk = gone.size() > 64;
            if (bulk)
                flushTreeRequests();  // one pass instead of one per node
            std::sort(gone.begin(), gone.end(), [](PDataNode a, PDataNode b) { return a->Index > b->Index; });
            const bool checks = TreeOptions().MiscOptions().contains(toCheckSupport);
            FClearing = bulk;
            for (size_t k = 0; k < gone.size(); ++k) {
                // A checked folder gone from outside loses its mark, and the
                // user hears of it when the marks are next read.
                if (TNamespace* ns = NodeNamespace(gone[k]); ns && checks)
                    GetRootNodeStorage()->DropGone(ns->AbsolutePIDL());
                selectNeighbourAndDelete(gone[k], gone, k + 1 == gone.size());
                if (folderGone())
                    break;
            }
            FClearing = false;
            if (folderGone())
                return;
        }
        if (!added.empty() && (appendAndSort || !folderOrder))
            Sort(node == RootNode() ? nullptr : node, sortColumn, Header().SortDirection(), false);
        if (node != RootNode()) {
            SetHasChildren(node, node->ChildCount > 0);
            InvalidateNode(node);
        }
    });
}

bool TCustomVXExplorerTree::RefreshNode(PDataNode node)
{
    TNamespace* ns = NodeNamespace(node);
    if (!ns || !AllExplorerTreesIdle())
        return false;
    if (node == RootNode())
        return RefreshTree(true);
    if (node != startNode() && !ns->Valid()) {
        // The folder itself is gone.
        BeginUpdate();
        selectNeighbourAndDelete(node, {});
        EndUpdate();
        return true;
    }
    GetRootNodeStorage();
    // The focus stays where it was. When its node is not there after the
    // re-read it goes to the nearest node that is: a sibling after it, then
    // one before it, then its parent and the parent's siblings, up to the
    // refreshed node.
    std::vector<QByteArray> focusTrail;
    PDataNode focused = FocusedNode();
    PDataNode inside = focused;
    while (inside && inside != RootNode() && inside != node)
        inside = inside->Parent;
    const auto addToTrail = [&](PDataNode n) {
        if (TNamespace* tn = n && n != RootNode() ? NodeNamespace(n) : nullptr)
            focusTrail.push_back(PIDLToBytes(tn->AbsolutePIDL()));
    };
    addToTrail(focused);
    if (inside == node) {
        for (PDataNode f = focused; f != node; f = f->Parent) {
            for (PDataNode s = f->NextSibling; s; s = s->NextSibling)
                addToTrail(s);
            for (PDataNode s = f->PrevSibling; s; s = s->PrevSibling)
                addToTrail(s);
            addToTrail(f->Parent);
        }
    }
    return WithUpdateBracket(*this, [&] {
        FPersistent->SaveExpanded(this, node, true);
        if (!node->States.contains(vsHasChildren) || node->ChildCount > 0)
            DeleteChildren(node, true);
        // The children's items are listed again when the node opens.
        if (auto pending = FPendingChildren.find(node); pending != FPendingChildren.end()) {
            for (PItemIDList& p : pending->second)
                std::free(std::exchange(p, nullptr));
            pending->second.clear();
        }
        ns->InvalidateNamespace(false);
        SetHasChildren(node, hasFolderChildren(node, ns));
        FPersistent->RestoreExpanded(this, node, true);
        // Every listed child takes its item, so lookups by item find it.
        for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling)
            if (!c->States.contains(vsInitialized))
                InitNode(c);
        for (size_t i = 0; i < focusTrail.size(); ++i) {
            // A walk, so nodes deeper down that are not initialised yet count too.
            PDataNode n = WalkToPIDL(reinterpret_cast<PCItemIDList>(focusTrail[i].constData()), false);
            if (!n || n == RootNode())
                continue;
            SetFocusedNode(n);
            if (i > 0)
                SetSelected(n, true);  // a neighbour of the node that went
            break;
        }
        InvalidateNode(node);
        return true;
    });
}

uint32_t TCustomVXExplorerTree::GetEnumFlags() const
{
    uint32_t flags = 0;
    if (FFileObjects & foFolders)
        flags |= 0x20;
    if (FFileObjects & foNonFolders)
        flags |= 0x40;
    if (FFileObjects & foHidden)
        flags |= 0x80;
    return flags;
}

bool TCustomVXExplorerTree::hasFolderChildren(PDataNode node, TNamespace* ns)
{
    if (!ns)
        return true;
    if (!(FXETFolderOptions & toFoldersExpandable) && !isTopNode(node))
        return false;
    if (ns->IsRecycleBin() || ns->GetHasSubFolder())
        return true;
    const uint32_t flags = GetEnumFlags();
    bool has = (FFileObjects & foFolders) && ns->HasChildrenOfKind(flags & ~0x40u);
    if (!has && (FFileObjects & foNonFolders))
        has = ns->HasChildrenOfKind(flags);
    return has;
}

bool TCustomVXExplorerTree::AllExplorerTreesIdle()
{
    return !FBusy && ShellNotifyManager()->AllTreesIdle();
}

PDataNode TCustomVXExplorerTree::FindNode(PCItemIDList pidl)
{
    PDataNode start = startNode();
    TNamespace* startNS = start ? NodeNamespace(start) : nullptr;
    if (!pidl || !startNS)
        return nullptr;
    if (ILIsEqual(startNS->AbsolutePIDL(), pidl))
        return start;
    PDataNode parent = start;
    while (true) {
        PDataNode below = nullptr;
        for (PDataNode c = GetFirstChildNoInit(parent); c; c = c->NextSibling) {
            TNamespace* ns = NodeNamespace(c);
            if (!ns)
                continue;
            if (ILIsEqual(ns->AbsolutePIDL(), pidl))
                return c;
            if (ILIsParent(ns->AbsolutePIDL(), pidl, false)) {
                below = c;
                break;
            }
        }
        if (!below)
            return nullptr;
        parent = below;
    }
}

void TCustomVXExplorerTree::SetChangeNotifierEnabled(bool value)
{
    // A running listing is cancelled either way (it listed with the old
    // settings); one that was still running starts again once the switch
    // is done, so the list does not stay empty.
    TNamespace* relist = EnumPending() ? RootListNamespace() : nullptr;
    CancelBackgroundEnumeration();
    if (value != FNotifierEnabled)
        switchChangeNotifier(value);
    if (relist && FActive)
        StartBackgroundEnumeration(relist);
}

void TCustomVXExplorerTree::switchChangeNotifier(bool value)
{
    // What the notifier already sent is handled while the tree still
    // takes it.
    if (!value)
        processPendingBatches();
    FNotifierEnabled = value;
    if (value) {
        ChangeNotifier()->RegisterShellChangeNotify(this);
        // The session ending (log-out) lets the tree go from the notifier.
        FEndSessionLink = QObject::connect(qApp, &QGuiApplication::commitDataRequest, this,
                                           [this] { EnterTreeFromQt([this] { EndSession(); }); });
        for (const auto& [node, pidls] : FPendingChildren) {
            if (node == RootNode() || GetExpanded(node))
                watchNode(node, true);
            else
                FUnwatchedListedNodes.insert(node);
        }
    } else {
        for (PDataNode node : std::vector<PDataNode>(FWatchedNodes.begin(), FWatchedNodes.end()))
            watchNode(node, false);
        FUnwatchedListedNodes.clear();
        ChangeNotifier()->UnRegisterShellChangeNotify(this);
        QObject::disconnect(FEndSessionLink);
    }
}

void TCustomVXExplorerTree::watchNode(PDataNode node, bool on)
{
    TNamespace* ns = NodeNamespace(node);
    if (!ns)
        return;
    if (on && FNotifierEnabled && FWatchedNodes.insert(node).second)
        ChangeNotifier()->WatchFolder(ns->AbsolutePIDL());
    else if (!on && FWatchedNodes.erase(node))
        ChangeNotifier()->UnwatchFolder(ns->AbsolutePIDL());
}

void TCustomVXExplorerTree::DoExpanded(PDataNode node)
{
    TCustomDataStringTree::DoExpanded(node);
    if (!FUnwatchedListedNodes.erase(node) || !FNotifierEnabled)
        return;
    watchNode(node, true);
    // What changed while it was closed shows once the expand is done; the
    // node is looked up again then, as it may be gone.
    TNamespace* ns = NodeNamespace(node);
    if (!ns)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, pidl = PIDLToBytes(ns->AbsolutePIDL())] {
            EnterTreeFromQt([&] {
                if (PDataNode again = FindNode(reinterpret_cast<PCItemIDList>(pidl.constData())))
                    RefreshNode(again);
            });
        },
        Qt::QueuedConnection);
}

void TCustomVXExplorerTree::DoCollapsed(PDataNode node)
{
    TCustomDataStringTree::DoCollapsed(node);
    if (node != RootNode() && FWatchedNodes.count(node)) {
        watchNode(node, false);
        FUnwatchedListedNodes.insert(node);
    }
    // A browse closes folders only to open its path again at once.
    if ((FThreadedImagesActive || FThreadedExpandMarkActive) && !FBrowsing)
        flushTreeRequests();
}

void TCustomVXExplorerTree::EndSession()
{
    SetChangeNotifierEnabled(false);
}

bool TCustomVXExplorerTree::ValidateRootNamespace()
{
    // The root folder itself, not the node that shows it: after Clear() or
    // the deletion of the top node there is no such node, and the folder is
    // still there for a refresh to build under.
    // Judged by a fresh item: the root's own item keeps the folders it bound
    // once, and a folder above the root removed and made again would stay
    // gone for it.
    TNamespace* root = FRootFolderNamespace.get();
    if (root && root->Clone(true)->Valid())
        return true;
    DoInvalidRootNamespace();
    return false;
}

void TCustomVXExplorerTree::DoInvalidRootNamespace()
{
    if (OnInvalidRootNamespace)
        OnInvalidRootNamespace(this);
}

void TCustomVXExplorerTree::DoShellNotify(TVXShellEvent* event)
{
    if (OnShellNotify)
        OnShellNotify(this, event);
}

void TCustomVXExplorerTree::DoAfterShellNotify(TVXShellEvent* event)
{
    if (OnAfterShellNotify)
        OnAfterShellNotify(this, event);
}

void TCustomVXExplorerTree::RefreshChildren(PDataNode node, bool refreshIcon)
{
    if (!node)
        return;
    WhileBusy("ending a refresh of the children", [&] {
        BeginUpdate();
        RunThenFinish(
            "ending a refresh of the children",
            [&] {
                for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling) {
                    if (TNamespace* ns = NodeNamespace(c)) {
                        ns->InvalidateNamespace(refreshIcon);
                        InvalidateNode(c);
                    }
                }
            },
            [this] { EndUpdate(); });
    });
}

void TCustomVXExplorerTree::RefreshImageIndex(int index)
{
    for (PDataNode n = GetFirstInitialized(); n; n = GetNextInitialized(n)) {
        TNamespace* ns = NodeNamespace(n);
        if (ns && (ns->GetIconIndex(false, 0) == index || ns->GetIconIndex(true, 0) == index)) {
            ns->InvalidateNamespace(true);
            InvalidateNode(n);
        }
    }
}

void TCustomVXExplorerTree::RebuildShellIconCache()
{
    if (FXETMiscOptions & toNoRebuildIconListOnAssocChange)
        return;
    // Our own pixmaps only: the user's icon settings are never touched.
    IconRegistry::Instance().FlushPixmaps();
    FImageList = TDTImageList(16, 16);
    FLargeImageList = TDTImageList(32, 32);
    // Built again with the user's view kept.
    RefreshTree(FXETMiscOptions & toRestoreTopNodeOnRefresh);
}

bool TCustomVXExplorerTree::CanProcessShellNotify()
{
    // A tree busy restoring its view takes no batch either (below), but it
    // holds back no rebuild: that restore is the one asking for it.
    return !IsEditing() && !FDragRunning && !TreeStates().contains(tsOLEDragging)
           && !(FContextMenuManager && FContextMenuManager->ShowingMenu);
}

void TCustomVXExplorerTree::SuspendShellNotify(bool resume)
{
    if (!resume) {
        ++FNotifySuspendCount;
        return;
    }
    if (--FNotifySuspendCount > 0)
        return;
    FNotifySuspendCount = 0;
    DispatchSelection();
    // The batches run once control is back in the event loop: the code
    // that closed the bracket may still hold nodes a batch would free.
    if (!FHeldBatches.empty())
        QMetaObject::invokeMethod(this, [this] { EnterTreeFromQt([this] { runHeldBatches(); }); }, Qt::QueuedConnection);
}

void TCustomVXExplorerTree::DoUpdating(TDTUpdateState state)
{
    TCustomDataStringTree::DoUpdating(state);
    // The outermost bracket holds change batches back and ends with one
    // report of the selection.
    if (state == usBegin)
        SuspendShellNotify(false);
    else if (state == usEnd)
        SuspendShellNotify(true);
}

void TCustomVXExplorerTree::processPendingBatches()
{
    if (FDestroying)
        return;
    if (FNotifierEnabled)
        ChangeNotifier()->DeliverQueuedBatches();
    if (FNotifySuspendCount == 0)
        runHeldBatches();
}

void TCustomVXExplorerTree::runHeldBatches()
{
    if (FRunningHeld)
        return;
    // A batch's handler may destroy the tree: the batch then ends quietly,
    // and this loop leaves the same way it would have left the handler.
    const TTreeMemberScope running(TreeEventWatchHead(this), FRunningHeld, true);
    while (!FHeldBatches.empty() && FNotifySuspendCount == 0) {
        TVXShellEventList* list = FHeldBatches.front();
        FHeldBatches.erase(FHeldBatches.begin());
        DeliverShellNotify(list);
        running.ThrowIfGone();
    }
}

void TCustomVXExplorerTree::DeliverShellNotify(TVXShellEventList* list)
{
    if (FBatchHolds > 0) {
        // Even a vanished root waits: what it sets off frees nodes too.
        ShellNotifyManager()->QueueForRedelivery(list);
        return;
    }
    if (!ValidateRootNamespace()) {
        list->Release();
        return;
    }
    if (FBusy || !CanProcessShellNotify() || !ShellNotifyManager()->AllTreesIdle()) {
        ShellNotifyManager()->QueueForRedelivery(list);
        return;
    }
    if (FNotifySuspendCount > 0) {
        // Inside an update bracket (a walk, a re-read): nodes are half-way
        // through a change. The batch runs when the bracket closes.
        FHeldBatches.push_back(list);
        return;
    }
    std::vector<TVXShellEvent*> events;
    {
        std::lock_guard lock(list->Lock);
        events = list->Items;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TVXShellEvent* a, const TVXShellEvent* b) { return CompareEventKinds(a, b) < 0; });
    TBatchWork work;
    struct Scope {
        TBatchWork*& slot;
        TBatchWork* saved;
        TVXShellEventList* list;
        // A handler may destroy the tree (and the slot) during the batch.
        TTreeEventWatch watch;
        // The batch goes back also when an action throws; that ends it.
        ~Scope()
        {
            if (!watch.Gone())
                slot = saved;
            list->Release();
        }
    } scope{FBatchWork, FBatchWork, list, TTreeEventWatch(TreeEventWatchHead(this))};
    FBatchWork = &work;
    // Batches come from the notifier's and the redelivery's event
    // dispatch, where an error has no caller left to reach: it is logged,
    // and the events after it are skipped.
    try {
        bool go = true;
        for (TVXShellEvent* e : events) {
            if (!go)
                break;
            DoShellNotify(e);
            if (!e->Handled) {
                if ((FXETMiscOptions & toTrackChangesInMappedDrives) && e->Kind == seUpdateDir && e->PIDL1) {
                    // A folder that no longer resolves ends the batch after itself.
                    TNamespace probe(e->PIDL1, nullptr);
                    probe.SetFreePIDLOnDestroy(false);
                    go = probe.Valid();
                }
                applyShellEvent(e);
            }
            DoAfterShellNotify(e);
        }
        if (!scope.watch.Gone() && !FLostFocus.empty()) {
            std::vector<QByteArray> reread;
            for (TVXShellEvent* e : events) {
                // The folders something may have arrived in.
                if (e->Kind == seUpdateDir && e->PIDL1)
                    reread.push_back(PIDLToBytes(e->PIDL1));
                else if ((e->Kind == seMkDir || e->Kind == seRenameFolder) && e->ParentPIDL2)
                    reread.push_back(PIDLToBytes(e->ParentPIDL2));
            }
            followLostFocus(reread);
        }
    } catch (const ETreeGone&) {
        // A handler destroyed the tree: the rest of the batch has no tree to change.
    } catch (...) {
        LogDroppedError("handling a change batch");
    }
}

void TCustomVXExplorerTree::applyShellEvent(TVXShellEvent* e)
{
    switch (e->Kind) {
    case seRenameFolder:
    case seRenameItem: {
        // Marks follow a rename made by another program too, whether the
        // item has a node or not. A rename through the tree has moved them
        // already; an item made under the old name since keeps its own.
        if (e->PIDL1) {
            TNamespace before(e->PIDL1, nullptr);
            before.SetFreePIDLOnDestroy(false);
            if (!before.Valid())
                GetRootNodeStorage()->ChangePIDL(e->PIDL1, e->PIDL2);
        }
        PDataNode old = FindNode(e->PIDL1);
        if (!old || !e->PIDL2)
            break;
        // What the user had selected and focused in the renamed branch stays
        // selected and focused under its new path: the folder they chose,
        // however far below the renamed one, not the renamed folder itself
        // nor the neighbour the re-read hands the focus to.
        const auto inBranch = [&](PDataNode n) {
            for (; n && n != RootNode(); n = n->Parent)
                if (n == old)
                    return true;
            return false;
        };
        // A list below the old name, put below the new one: the lists of
        // the items under a folder start with the folder's own, without its
        // terminator.
        const QByteArray oldStem = PIDLToBytes(e->PIDL1).chopped(2);
        const QByteArray newStem = PIDLToBytes(e->PIDL2).chopped(2);
        const auto moved = [&](PDataNode n) {
            TNamespace* ns = NodeNamespace(n);
            const QByteArray list = ns ? PIDLToBytes(ns->AbsolutePIDL()) : QByteArray();
            return list.startsWith(oldStem) ? newStem + list.mid(oldStem.size()) : QByteArray();
        };
        std::vector<QByteArray> selectedMoved;
        std::vector<QByteArray> selectedElsewhere;
        for (PDataNode s = GetFirstSelected(); s; s = GetNextSelected(s)) {
            if (inBranch(s)) {
                if (QByteArray list = moved(s); !list.isEmpty())
                    selectedMoved.push_back(std::move(list));
            } else if (TNamespace* ns = NodeNamespace(s)) {
                selectedElsewhere.push_back(PIDLToBytes(ns->AbsolutePIDL()));
            }
        }
        const bool focused = inBranch(FocusedNode());
        const QByteArray focusedMoved = focused ? moved(FocusedNode()) : QByteArray();
        const bool focusedOpen = focused && GetExpanded(FocusedNode());
        if (PDataNode parent = FindNode(e->ParentPIDL1))
            MergeFolderChildren(parent);
        // Moved into another folder the tree shows: that folder lists it now.
        if (e->ParentPIDL2 && !TCommonPIDLManager().EqualPIDL(e->ParentPIDL1, e->ParentPIDL2))
            if (PDataNode parent = FindNode(e->ParentPIDL2))
                MergeFolderChildren(parent);
        PDataNode renamed = FindNode(e->PIDL2);
        if (!renamed)
            break;
        // The node of a list below the new name, opening the folders on the
        // way; where the item is there no more, the nearest folder above it
        // that is (the renamed one at most).
        const auto nodeOfMoved = [&](const QByteArray& list) -> PDataNode {
            if (list.isEmpty())
                return renamed;
            PItemIDList pidl = PIDLFromBytes(list);
            const TCommonPIDLManager m;
            PDataNode node = nullptr;
            while (!node && m.IDCount(pidl) > 0 && m.IsSubPIDL(pidl, e->PIDL2)) {
                node = WalkToPIDL(pidl, true);
                if (!node)
                    m.StripLastID(pidl);
            }
            std::free(pidl);
            return node ? node : renamed;
        };
        if (focused) {
            PDataNode to = nodeOfMoved(focusedMoved);
            if (PDataNode stand = FocusedNode(); stand && stand != to) {
                TNamespace* ns = NodeNamespace(stand);
                const QByteArray standPIDL = ns ? PIDLToBytes(ns->AbsolutePIDL()) : QByteArray();
                if (std::find(selectedElsewhere.begin(), selectedElsewhere.end(), standPIDL) == selectedElsewhere.end())
                    SetSelected(stand, false);
            }
            SetFocusedNode(to);
            if (focusedOpen)
                SetExpanded(to, true);
        }
        for (const QByteArray& list : selectedMoved)
            SetSelected(nodeOfMoved(list), true);
        if (focused)
            ScrollIntoView(FocusedNode(), false);
        break;
    }
    case seAssocChanged:
        RebuildShellIconCache();
        break;
    case seAttributes: {
        // Every child of the folder reads its data again: once per batch.
        const QByteArray folder = PIDLToBytes(e->ParentPIDL1);
        if (FBatchWork && FBatchWork->ChildrenReread.contains(folder))
            break;
        if (FBatchWork)
            FBatchWork->ChildrenReread.insert(folder);
        RefreshChildren(FindNode(e->ParentPIDL1), false);
        break;
    }
    case seDriveAdd:
    case seDriveAddGUI:
    case seDriveRemoved:
        if (PDataNode n = FindNode(e->ParentPIDL1))
            MergeFolderChildren(n);
        break;
    case seFreeSpace:
        if (PItemIDList computer = SpecialFolderPIDL(17)) {
            RefreshChildren(FindNode(computer), false);
            std::free(computer);
        }
        break;
    case seMediaInserted:
    case seMediaRemoved: {
        TNamespace drive(e->PIDL1, nullptr);
        drive.SetFreePIDLOnDestroy(false);
        // Asked with the validate bit, so the folder answers from the disk
        // as it is now; the answer itself is not needed.
        if (e->PIDL1)
            drive.TestAttributesOf(SFGAO_VALIDATE);
        if (PDataNode n = FindNode(e->PIDL1)) {
            RefreshNode(n);
            break;
        }
        // A medium under the root folder: the whole tree is built again,
        // with the user's view kept. Judged by the root folder itself, which
        // stays when the node showing it was deleted or the tree cleared.
        TNamespace* root = FRootFolderNamespace.get();
        const QString mount = drive.GetNameForParsing();
        const QString rootPath = root ? root->GetNameForParsing() : QString();
        if (!mount.isEmpty() && root && root->GetFileSystem()
            && (rootPath == mount || rootPath.startsWith(mount == QLatin1String("/") ? mount : mount + '/')))
            RefreshTree(FXETMiscOptions & toRestoreTopNodeOnRefresh);
        break;
    }
    case seNetShare:
    case seNetUnshare:
    case seServerDisconnect:
    case seUpdateItem:
        if (PDataNode n = batchNodeOf(e->PIDL1, e->ParentPIDL1)) {
            if (TNamespace* ns = NodeNamespace(n)) {
                // Found again in its folder: the item takes the folder's
                // current identifier for it and drops what it had read.
                BeginUpdate();
                ns->InvalidateRelativePIDL(FFileObjects);
                InvalidateNode(n);
                EndUpdate();
            }
        }
        break;
    case seUpdateDir:
        if (e->PIDL1) {
            if (PDataNode n = FindNode(e->PIDL1))
                MergeFolderChildren(n);
        }
        break;
    case seUpdateImage:
        IconRegistry::Instance().FlushPixmaps();
        FImageList = TDTImageList(16, 16);
        FLargeImageList = TDTImageList(32, 32);
        RefreshImageIndex(e->Param1);
        break;
    default:
        // Creates and removals reach the tree as an update of their folder.
        break;
    }
}


PDataNode TCustomVXExplorerTree::batchNodeOf(PCItemIDList item, PCItemIDList folder)
{
    if (!FBatchWork || !folder)
        return FindNode(item);
    if (FBatchWork->IndexFreedNodes != FFreedNodes) {
        FBatchWork->Index.clear();
        FBatchWork->IndexFreedNodes = FFreedNodes;
    }
    const QByteArray folderBytes = PIDLToBytes(folder);
    auto it = FBatchWork->Index.find(folderBytes);
    if (it == FBatchWork->Index.end()) {
        // Children not initialised yet hold no data to refresh.
        QHash<QByteArray, PDataNode> children;
        if (PDataNode parent = FindNode(folder)) {
            for (PDataNode c = GetFirstChildNoInit(parent); c; c = c->NextSibling) {
                if (TNamespace* ns = NodeNamespace(c))
                    children.insert(ns->AbsoluteBytes(), c);
            }
        }
        it = FBatchWork->Index.insert(folderBytes, children);
    }
    // A node a handler deleted since the index was made waits, marked, for
    // the event loop to free it with its item: nothing more is done to it.
    const PDataNode node = it->value(PIDLToBytes(item), nullptr);
    return IsDeleted(node) ? nullptr : node;
}

void TCustomVXExplorerTree::DoGetText(TDSTGetCellTextEventArgs& e)
{
    // The static text is the text tree's; the normal text is the shell's.
    TCustomDataStringTree::DoGetText(e);
    // A node without a shell item starts empty; the application sees and
    // may change every cell's text.
    TNamespace* ns = NodeNamespace(e.Node);
    QString text;
    // Without columns, and in the shell's first column, the name; any other
    // column, the first included, shows what its kind says. A column of the
    // application's own (one after the shell's columns, or of the custom
    // kind) keeps the text its OnGetText gave, and is empty without one.
    if (ns) {
        const bool applications = FColumnDetails == cdShellColumns ? e.Column >= FShellColumnCount
                                                                   : e.Column >= 0 && columnKind(e.Column) == cdCustom;
        if (e.Column < 0 || (e.Column == 0 && FColumnDetails == cdShellColumns))
            text = ns->GetNameInFolder();
        else if (applications && OnGetText)
            text = e.CellText;
        else if (applications)
            text.clear();  // not the tree's placeholder text
        else
            text = ColumnText(ns, e.Column);
    }
    if (OnGetXETText)
        OnGetXETText(this, e.Column, e.Node, ns, text);
    e.CellText = text;
}

QString TCustomVXExplorerTree::DoGetNodeHint(PDataNode node, TColumnIndex column,
                                             TDTTooltipLineBreakStyle& lineBreakStyle)
{
    if (FXETShellOptions & toShellHints) {
        if (TNamespace* ns = NodeNamespace(node))
            return ns->GetInfoTip();
    }
    return TCustomDataStringTree::DoGetNodeHint(node, column, lineBreakStyle);
}

bool TCustomVXExplorerTree::DoPaintText(PDataNode node, QPainter* canvas, TColumnIndex column, TDSTTextType textType)
{
    if (TNamespace* ns = NodeNamespace(node)) {
        const TXETColors& colors = *FXETColors;
        std::optional<TColor> color;
        if (column <= 0) {
            const bool plain = (FXETFolderOptions & toNoUseXETColorsProp) || node->States.contains(vsSelected)
                               || node == DropTargetNode()
                               || (TreeOptions().PaintOptions().contains(toHotTrack) && node == HotNode());
            if (!plain) {
                if (ns->GetFileSystem() && ns->GetCompressed())
                    color = colors.CompressedTextColor();
                else if (ns->GetEncrypted())
                    color = colors.EncryptedTextColor();
                else
                    color = ns->GetFolder() ? colors.FolderTextColor() : colors.FileTextColor();
            }
        } else if (ns->GetCompressed()) {
            color = colors.CompressedTextColor();
        } else if (ns->GetEncrypted()) {
            color = colors.EncryptedTextColor();
        }
        if (color)
            canvas->setPen(ColorToQColor(*color, palette()));
    }
    return TCustomDataStringTree::DoPaintText(node, canvas, column, textType);
}

const TDTImageList* TCustomVXExplorerTree::DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column,
                                                           bool& ghosted, int& index)
{
    const TDTImageList* list = TCustomDataStringTree::DoGetImageIndex(node, kind, column, ghosted, index);
    TNamespace* ns = NodeNamespace(node);
    if (!ns || column > 0 || index >= 0)
        return list;
    const bool large = FXETImageOptions & toLargeImages;
    const bool expanded = GetExpanded(node);
    if (!FThreadedImagesActive || ns->GetThreadIconLoaded()) {
        switch (kind) {
        case ikNormal:
            ghosted = ns->GetGhosted() && !(FXETFolderOptions & toDisableGhostedFolders);
            index = ns->GetIconIndex(expanded, large ? 1 : 0);
            break;
        case ikSelected:
            ghosted = ns->GetGhosted() && !(FXETFolderOptions & toDisableGhostedFolders);
            index = ns->GetIconIndex((FXETFolderOptions & toShowOpenIconOnSelect) || expanded, large ? 1 : 0);
            break;
        case ikOverlay:
            if (!(FXETImageOptions & toHideOverlay))
                index = ns->GetOverlayIndex() - 1;
            else if (ns->GetLink())
                index = IconRegistry::kLinkEmblem;
            break;
        default:
            break;
        }
    } else if (kind == ikNormal || kind == ikSelected) {
        // Until the worker answers: the index the item already knows, else a placeholder.
        if (ns->GetThreadIconLoaded())
            index = ns->GetIconIndex(false, 0);
        else
            index = ns->IconIndexCached() >= 0 ? ns->IconIndexCached() : placeholderIcon(ns);
        if (!ns->GetThreadIconLoading()) {
            ns->SetIconThreadLoading(true);
            auto* r = new TShellIconThreadRequest();
            r->PIDL = TCommonPIDLManager().CopyPIDL(ns->AbsolutePIDL());
            r->Window = this;
            r->Tag = kIconRequestTag;
            r->Item = node;
            r->LargeIcon = large;
            r->OpenIcon = expanded;
            ++FIconRequestsOut;
            GlobalThreadManager()->AddRequest(r, true);
        }
    }
    syncImages();
    return large ? &FLargeImageList : &FImageList;
}

int TCustomVXExplorerTree::placeholderIcon(TNamespace* ns)
{
    // File-system folders show a folder; files and virtual folders the
    // unknown-file icon, until their own icon arrives.
    return ns->GetFolder() && ns->GetFileSystem() ? IconRegistry::kFolder : IconRegistry::kUnknownFile;
}

void TCustomVXExplorerTree::ThreadRequestMessage(uint32_t, intptr_t tag, TCommonThreadRequest* request)
{
    // Released however the handling ends: a handler that fails while the
    // marks change (children freed) would otherwise keep the answer alive.
    const auto release = qScopeGuard([request] { request->Release(); });
    auto* node = static_cast<PDataNode>(request->Item);
    TNamespace* ns = node ? NodeNamespace(node) : nullptr;
    if (tag == kIconRequestTag && FIconRequestsOut > 0)
        --FIconRequestsOut;
    if (ns && tag == kIconRequestTag) {
        if (const auto* icon = dynamic_cast<const TShellIconThreadRequest*>(request)) {
            ns->SetIconIndexByThread(icon->IconIndex, icon->OverlayIndex, true);
            InvalidateNode(node);
            if (FDragRunning)
                viewport()->update();  // the whole area, so the drag's picture is not smeared
        }
    } else if (ns && tag == kExpandMarkRequestTag) {
        if (const auto* mark = dynamic_cast<const TExpandMarkThreadRequest*>(request))
            SetHasChildren(node, mark->HasChildren);
    }
}

void TCustomVXExplorerTree::syncImages()
{
    // The registry hands out indexes on any thread; pixmaps are made here.
    IconRegistry& registry = IconRegistry::Instance();
    TDTImageList& list = (FXETImageOptions & toLargeImages) ? FLargeImageList : FImageList;
    const int size = (FXETImageOptions & toLargeImages) ? 32 : 16;
    while (list.Count() < registry.Count()) {
        QPixmap pixmap = registry.Pixmap(list.Count(), size);
        if (pixmap.isNull()) {
            // A slot no key holds keeps its place with an empty image.
            pixmap = QPixmap(size, size);
            pixmap.fill(Qt::transparent);
        }
        list.Add(pixmap);
    }
}

void TCustomVXExplorerTree::paintEvent(QPaintEvent* event)
{
    syncImages();
    TCustomDataStringTree::paintEvent(event);
}

void TCustomVXExplorerTree::changeEvent(QEvent* event)
{
    TCustomDataStringTree::changeEvent(event);
    if (event->type() != QEvent::ThemeChange)
        return;
    // Another icon theme: every picture is loaded again from it, under the
    // indexes the items already hold (also before any system list exists).
    FlushSysImages();
    IconRegistry::Instance().FlushPixmaps();
    FImageList = TDTImageList(FImageList.Width(), FImageList.Height());
    FLargeImageList = TDTImageList(FLargeImageList.Width(), FLargeImageList.Height());
    viewport()->update();
}

PDataNode TCustomVXExplorerTree::FindChild(PDataNode node, PCItemIDList pidl)
{
    for (PDataNode child = GetFirstChild(node); child; child = GetNextSibling(child)) {
        TNamespace* ns = NodeNamespace(child);
        if (ns && ILIsEqual(ns->AbsolutePIDL(), pidl))
            return child;
    }
    return nullptr;
}

bool TCustomVXExplorerTree::BrowseTo(const QString& path)
{
    return BrowseTo(path, false, true, false, false);
}

bool TCustomVXExplorerTree::BrowseTo(const QString& path, bool expandTarget, bool selectTarget, bool setFocusToTree,
                                     bool collapseAllFirst)
{
    // Freed also when a handler of the browse throws.
    const OwnedPIDL pidl(PathToPIDL(path));
    if (!pidl)
        return false;
    return BrowseToByPIDL(pidl.get(), expandTarget, selectTarget, setFocusToTree, collapseAllFirst);
}

PDataNode TCustomVXExplorerTree::WalkToPIDL(PCItemIDList pidl, bool expand, PDataNode from)
{
    PDataNode top = from ? from : startNode();
    TNamespace* topNS = top ? NodeNamespace(top) : nullptr;
    if (!topNS || !pidl)
        return nullptr;
    TCommonPIDLManager m;
    if (!ILIsEqual(topNS->AbsolutePIDL(), pidl) && !ILIsParent(topNS->AbsolutePIDL(), pidl, false))
        return nullptr;
    PDataNode node = top;
    const int topDepth = m.IDCount(topNS->AbsolutePIDL());
    const int depth = m.IDCount(pidl);
    for (int d = topDepth + 1; d <= depth && node; ++d) {
        int len = 0;
        PCItemIDList p = pidl;
        for (int i = 0; i < d; ++i) {
            len += shellids::ReadCb(p);
            p += shellids::ReadCb(p);
        }
        QByteArray prefix(reinterpret_cast<const char*>(pidl), len);
        prefix.append(2, '\0');
        if (expand)
            SetExpanded(node, true);
        const auto* level = reinterpret_cast<PCItemIDList>(prefix.constData());
        PDataNode found = FindChild(node, level);
        // A share below Network that the listing of an open folder does not
        // show is reached all the same: it gets a node of its own.
        const bool listed = GetExpanded(node)
                            || (node->States.contains(vsInitialized) && !node->States.contains(vsHasChildren));
        if (!found && listed && SpecialFolderNetwork
            && ILIsParent(SpecialFolderNetwork->AbsolutePIDL(), level, false)) {
            found = AddCustomNode(node, new TNamespace(m.CopyPIDL(level), nullptr));
            if (found)
                found->CheckType = ctNone;
        }
        node = found;
    }
    return node;
}

PItemIDList TCustomVXExplorerTree::ShownListOf(PCItemIDList pidl)
{
    PDataNode top = startNode();
    TNamespace* topNS = top ? NodeNamespace(top) : nullptr;
    if (!topNS || !pidl || ILIsEqual(topNS->AbsolutePIDL(), pidl) || ILIsParent(topNS->AbsolutePIDL(), pidl, false)
        || !topNS->GetFileSystem())
        return nullptr;
    TNamespace target(TCommonPIDLManager().CopyPIDL(pidl), nullptr);
    if (!target.GetFileSystem())
        return nullptr;
    const QString topPath = topNS->GetNameForParsing();
    const QString path = target.GetNameForParsing();
    const QString under = topPath.endsWith('/') ? topPath : topPath + '/';
    if (topPath.isEmpty())
        return nullptr;
    if (path == topPath || path == under)
        return TCommonPIDLManager().CopyPIDL(topNS->AbsolutePIDL());
    if (!path.startsWith(under))
        return nullptr;
    const auto folder = ShellFolder::BindList(PIDLView(topNS->AbsolutePIDL()));
    const QByteArray below = folder ? folder->parseDisplayName(path.mid(under.size())) : QByteArray();
    if (below.isEmpty())
        return nullptr;
    PItemIDList rest = PIDLFromBytes(below);
    PItemIDList joined = TCommonPIDLManager().AppendPIDL(topNS->AbsolutePIDL(), rest);
    std::free(rest);
    return joined;
}

bool TCustomVXExplorerTree::BrowseToByPIDL(PCItemIDList pidl)
{
    return BrowseToByPIDL(pidl, false, true, false, false);
}

bool TCustomVXExplorerTree::BrowseToByPIDL(PCItemIDList pidl, bool expandTarget, bool selectTarget,
                                           bool setFocusToTree, bool collapseAllFirst, bool)
{
    // The folders above a found node always open (it is scrolled into view),
    // and a miss opens nothing, so the walk needs no say in expanding.
    if (!CanBrowseTo(pidl))
        return false;
    // A path's list runs from Computer through the mount holding it; the
    // tree may show the folder below another list (a root of Home, a mount
    // inside the root, a root reached through a link): that one is walked.
    const OwnedPIDL shown(ShownListOf(pidl));
    if (shown)
        pidl = shown.get();
    // Found first without opening anything, so a miss changes nothing.
    PDataNode node = WalkToPIDL(pidl, false);
    if (!node && pidl) {
        // A folder made after its parent was listed (before the change
        // notifier tells of it, or with none running) is reached all the
        // same: the deepest node on the way lists its folder again.
        TCommonPIDLManager m;
        PItemIDList up = m.CopyPIDL(pidl);
        PDataNode deepest = nullptr;
        while (!deepest && m.IDCount(up) > 0) {
            m.StripLastID(up);
            deepest = FindNode(up);
        }
        std::free(up);
        if (deepest && (deepest->States.contains(vsInitialized) || deepest == RootNode())) {
            MergeFolderChildren(deepest);
            node = WalkToPIDL(pidl, false);
        }
    }
    // A hidden root is never selected.
    if (!node || node == RootNode())
        return false;
    BeginUpdate();
    FBrowsing = true;
    // Ended as a step, not from a destructor: a handler that throws while the
    // update ends reaches the caller instead of ending the program.
    RunThenFinish(
        "browse to a folder",
        [&] {
            if (collapseAllFirst) {
                FullCollapse();
                // The collapse may have freed the nodes below the top (the
                // tree frees them on collapse, or a handler did): the target
                // is walked to again, opening the folders on the way.
                node = WalkToPIDL(pidl, true);
                if (!node || node == RootNode()) {
                    node = nullptr;
                    return;
                }
            }
            for (PDataNode up = node->Parent; up && up != RootNode(); up = up->Parent)
                SetExpanded(up, true);
            if (expandTarget)
                SetExpanded(node, true);
            if (selectTarget) {
                ClearSelection();
                SetFocusedNode(node);
                SetSelected(node, true);
            }
        },
        [&] {
            FBrowsing = false;
            EndUpdate();
        });
    if (!node)
        return false;
    if (setFocusToTree && CanFocus())
        setFocus(Qt::OtherFocusReason);
    scrollNodeIntoView(node);
    return true;
}

void TCustomVXExplorerTree::scrollNodeIntoView(PDataNode node)
{
    ScrollIntoView(node, false);
    // Sideways only when asked: a deep folder would otherwise push the
    // tree's top levels out of view. The sideways range is that of the rows
    // in view, so it is measured again once the node is among them.
    if (FXETMiscOptions & toAutoScrollHorz) {
        UpdateHorizontalRange();
        ScrollIntoView(node, false, true);
    }
}

QString TCustomVXExplorerTree::GetSelectedPath()
{
    // Only the first selected node counts: a virtual folder there gives no path.
    PDataNode node = GetFirstSelected();
    TNamespace* ns = node ? NodeNamespace(node) : nullptr;
    return ns && ns->GetFileSystem() ? StripTrailingDelimiter(ns->GetNameForParsing(), false) : QString();
}

// ---- Background listing ----

TNamespace* TCustomVXExplorerTree::RootListNamespace()
{
    return FHiddenRootNamespace.get();
}

void TCustomVXExplorerTree::StartBackgroundEnumeration(TNamespace* folder)
{
    CancelBackgroundEnumeration();
    if (!folder)
        return;
    DoEnumStarted();
    TVXBackGndEnumThread::Start(FEnumHandOver, folder->AbsolutePIDL(), FFileObjects, 0);
    FEnumTimerTicks = 0;
    FEnumTimer.start(kEnumTimerIntervalMs, this);
}

void TCustomVXExplorerTree::CancelBackgroundEnumeration()
{
    // Held by its own reference: what the busy indicator's end sets off
    // may reach the application's handlers.
    const std::shared_ptr<TEnumHandOver> handOver = FEnumHandOver;
    std::lock_guard lock(handOver->EnumLock);
    const bool listing = FEnumTimer.isActive();
    FEnumTimer.stop();
    HideFindFolderAnimation();
    TVXBackGndEnumThread::Cancel(*handOver);
    // A listing given up never finishes: the busy cursor its start set goes
    // with it (the taking-in of a finished one sets it back again itself).
    if (listing)
        viewport()->unsetCursor();
}

void TCustomVXExplorerTree::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == FEnumTimer.timerId())
        enumTimerTick();
    else
        TCustomDataStringTree::timerEvent(event);
}

void TCustomVXExplorerTree::enumTimerTick()
{
    ++FEnumTimerTicks;
    // The lock is held through the handlers of the taking-in, and one of
    // them may destroy the tree: the hand-over holding the lock stays until
    // the lock is let go.
    const std::shared_ptr<TEnumHandOver> handOver = FEnumHandOver;
    std::unique_lock lock(handOver->EnumLock);
    // Not taken while the tree follows a linked control: that move may
    // replace the folder being listed.
    std::unique_ptr<TCommonPIDLList> result =
        FLinkBrowsing ? nullptr : TVXBackGndEnumThread::TakeResult(*handOver);
    if (!result) {
        lock.unlock();
        if (FEnumTimerTicks > kLengthyEnumTicks) {
            bool show = true;
            DoEnumThreadLengthyOperation(show);
            if (show)
                ShowFindFolderAnimation();
        }
        return;
    }
    CancelBackgroundEnumeration();
    // The item lists become the nodes' items.
    result->SharePIDLs = true;
    QList<PItemIDList> children(result->begin(), result->end());
    HeldPIDLs held(children);
    result->clear();
    result.reset();
    BeginUpdate();
    // The update ends and the end is reported also when a handler throws
    // on the way.
    RunThenFinish(
        "ending the take-over of a background listing",
        [&] {
            // The columns are those of the folder as it is listed now.
            RebuildHeader(RootListNamespace());
            DeleteChildren(RootNode(), false);
            // Lists not taken by a node are freed by their holder.
            if (TNamespace* folder = RootListNamespace()) {
                filterAndSort(children, folder);
                AddRootChildren(held.Release(), folder);
                DoCustomNamespace(RootNode());
                SortByHeader();
            }
        },
        [&] {
            EndUpdate();
            DoEnumFinished();
        });
}

void TCustomVXExplorerTree::AddRootChildren(QList<PItemIDList> children, TNamespace* folder)
{
    HeldPIDLs held(children);
    for (PItemIDList& child : children)
        addNode(nullptr, new TNamespace(std::exchange(child, nullptr), folder));
}

void TCustomVXExplorerTree::DoEnumStarted()
{
    viewport()->setCursor(Qt::WaitCursor);
}

void TCustomVXExplorerTree::DoEnumFinished()
{
    viewport()->unsetCursor();
    if (OnEnumFinished)
        OnEnumFinished(this);
}

void TCustomVXExplorerTree::DoEnumThreadLengthyOperation(bool& showAnimation)
{
    if (OnEnumThreadLengthyOperation)
        OnEnumThreadLengthyOperation(this, showAnimation);
}

void TCustomVXExplorerTree::ShowFindFolderAnimation()
{
    if (FEnumAnimation)
        return;
    FHeaderWasVisible = Header().Visible();
    if (FHeaderWasVisible) {
        TDTHeaderOptions options = Header().Options();
        options -= hoVisible;
        Header().SetOptions(options);
    }
    // A small busy indicator in the middle of the empty list.
    QWidget* host = GetAnimationParent();
    auto* busy = new QProgressBar(host);
    busy->setObjectName("EnumAnimation");
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(std::min(160, std::max(40, host->width() - 20)), 14);
    busy->move((host->width() - busy->width()) / 2, (host->height() - busy->height()) / 2);
    busy->show();
    FEnumAnimation = busy;
}

QWidget* TCustomVXExplorerTree::GetAnimationParent()
{
    return viewport();
}

void TCustomVXExplorerTree::HideFindFolderAnimation()
{
    delete FEnumAnimation.data();
    FEnumAnimation = nullptr;
    // The header the indicator hid comes back with its end, whether the
    // listing arrived or was given up.
    if (std::exchange(FHeaderWasVisible, false)) {
        TDTHeaderOptions options = Header().Options();
        options += hoVisible;
        Header().SetOptions(options);
    }
}

void TCustomVXExplorerTree::SortByHeader()
{
    if (!listedInHeaderOrder())
        SortTree(Header().SortColumn(), Header().SortDirection(), false);
}
