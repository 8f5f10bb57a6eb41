// The change dispatch between explorer controls, and the list view and tree
// view variants of the explorer tree.
#include "shell/ExplorerListview.h"

#include "shell/ExplorerCombobox.h"

#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"

#include <QContextMenuEvent>
#include <QSet>

#include <algorithm>
#include <utility>
#include <cstdlib>

// ---- The change dispatch ----

TXETChangeDispatch& XETChangeDispatch()
{
    static TXETChangeDispatch dispatch;
    return dispatch;
}

TXETChangeDispatch::~TXETChangeDispatch()
{
    FDispatchList.clear();
    FList.clear();
}

int TXETChangeDispatch::Count() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return int(FList.size());
}

void TXETChangeDispatch::RegisterChangeLink(QWidget* server, QWidget* client,
                                            TXETChangeLink::TChangeEvent onChangeLink,
                                            TXETChangeLink::TFreeEvent onChangeLinkFree)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto link = std::make_shared<TXETChangeLink>();
    link->ChangeLinkServer = server;
    link->ChangeLinkClient = client;
    link->OnChangeLink = std::move(onChangeLink);
    link->OnChangeLinkFree = std::move(onChangeLinkFree);
    FList.push_back(std::move(link));
}

void TXETChangeDispatch::UnRegisterChangeLink(QWidget* server, QWidget* client, TUnRegisterKind kind)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (int i = int(FList.size()) - 1; i >= 0; --i) {
        if (i >= int(FList.size()))
            continue;  // a free handler took links away
        const IXETChangeLink link = FList[size_t(i)];
        bool match = false;
        switch (kind) {
        case ukServer: match = link->ChangeLinkServer == server; break;
        case ukClient: match = link->ChangeLinkClient == client; break;
        case ukPair: match = link->ChangeLinkClient == client && link->ChangeLinkServer == server; break;
        case ukAll: match = link->ChangeLinkClient == client || link->ChangeLinkServer == server; break;
        }
        if (!match)
            continue;
        if (link->OnChangeLinkFree)
            link->OnChangeLinkFree(link.get());
        link->OnChangeLink = nullptr;
        link->OnChangeLinkFree = nullptr;
        link->ChangeLinkServer = nullptr;
        link->ChangeLinkClient = nullptr;
        const auto at = std::find(FList.begin(), FList.end(), link);
        if (at != FList.end())
            FList.erase(at);
        std::erase(FDispatchList, link);
        if (kind != ukAll)
            break;
    }
}

void TXETChangeDispatch::RebuildDispatchList(QWidget* sender)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FDispatchList.clear();
    for (const IXETChangeLink& link : FList) {
        if (link->ChangeLinkServer == sender)
            continue;
        const bool reachedDirectly = std::any_of(FList.begin(), FList.end(), [&](const IXETChangeLink& other) {
            return other->ChangeLinkServer == sender && other->ChangeLinkClient == link->ChangeLinkClient;
        });
        if (!reachedDirectly)
            FDispatchList.push_back(link);
    }
}

void TXETChangeDispatch::DispatchChange(QWidget* sender, PCItemIDList pidl)
{
    const auto tell = [&](const IXETChangeLink& link) {
        if (link && link->ChangeLinkServer == sender && link->OnChangeLink && link->ChangeLinkClient != FDispatching) {
            // A handler may drop its own link, which clears the handler
            // while it runs: it runs from a copy.
            const TXETChangeLink::TChangeEvent handler = link->OnChangeLink;
            handler(sender, pidl);
        }
    };
    if (FDispatching) {
        const std::vector<IXETChangeLink> nested = FDispatchList;
        for (const IXETChangeLink& link : nested)
            tell(link);
        return;
    }
    FDispatching = sender;
    RebuildDispatchList(sender);
    struct Reset {
        QWidget*& field;
        ~Reset() { field = nullptr; }
    } reset{FDispatching};
    // The links as they were when the change came: one dropped meanwhile is
    // skipped without shifting the others past the walk.
    std::vector<IXETChangeLink> links;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        links = FList;
    }
    for (const IXETChangeLink& link : links)
        tell(link);
}

// ---- The explorer tree's side of the links ----

namespace {

// Tells the controls that follow tree. A follower's handler may destroy
// tree itself, and with it the item the list came from: the followers get a
// copy that lasts the whole change, and the call that reported the change
// ends in ETreeGone instead of going on in the freed tree.
void dispatchFrom(TCustomVXExplorerTree* tree, PCItemIDList pidl)
{
    const QByteArray list = PIDLToBytes(pidl);
    const TTreeWatch watch(tree);
    XETChangeDispatch().DispatchChange(tree, reinterpret_cast<PCItemIDList>(list.constData()));
    watch.ThrowIfGone();
}

} // namespace

void TCustomVXExplorerTree::DispatchSelection()
{
    // Held back while suspended: the end of the bracket reports once.
    if (FNotifySuspendCount > 0 || TreeStates().contains(tsDrawSelecting))
        return;
    if (FContextMenuManager && FContextMenuManager->RightClickActive)
        return;  // a right-click selects only for the length of its menu
    PDataNode node = GetFirstSelected();
    if (!node)
        node = FocusedNode();
    TNamespace* ns = node ? NodeNamespace(node) : nullptr;
    if (ns && (ns->GetFolder() || ns->IsDesktop()))
        dispatchFrom(this, ns->AbsolutePIDL());
}

bool TCustomVXExplorerTree::deferWhileHeld(std::function<void()> work)
{
    if (FBatchHolds == 0)
        return false;
    FAfterHold.push_back(std::move(work));
    return true;
}

void TCustomVXExplorerTree::endBatchHold() noexcept
{
    if (--FBatchHolds > 0 || FAfterHold.empty())
        return;
    // From the event loop: the code that ended the hold may still hold
    // nodes. Each piece of work defers itself again if a new hold began.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A piece of work whose handler destroys the tree ends the rest.
            EnterTreeFromQt([this] {
                const TTreeEventWatch watch(TreeEventWatchHead(this));
                for (const std::function<void()>& work : std::exchange(FAfterHold, {})) {
                    work();
                    watch.ThrowIfGone();
                }
            });
        },
        Qt::QueuedConnection);
}

bool TCustomVXExplorerTree::deferLinkWhileHeld(QWidget* server, PCItemIDList pidl)
{
    if (FBatchHolds == 0 || !pidl)
        return false;
    return deferWhileHeld([this, partner = QPointer<QWidget>(server), bytes = PIDLToBytes(pidl)] {
        ChangeLinkChanging(partner.data(), reinterpret_cast<PCItemIDList>(bytes.constData()));
    });
}

void TCustomVXExplorerTree::ChangeLinkChanging(QWidget* server, PCItemIDList pidl)
{
    // A move made while following another control never sends this one
    // off again.
    if (FLinkBrowsing || deferLinkWhileHeld(server, pidl))
        return;
    PDataNode node = GetFirstSelected();
    TNamespace* ns = node ? NodeNamespace(node) : nullptr;
    if (!pidl || (ns && PIDLView(ns->AbsolutePIDL()) == PIDLView(pidl)))
        return;  // already there
    // Called by the control this tree follows: a handler of this tree that
    // destroys it ends the browse here, not in the other control's code.
    EnterTreeFromQt([this, pidl] {
        const TTreeMemberScope browsing(TreeEventWatchHead(this), FLinkBrowsing, true);
        // A folder the tree cannot reach leaves it as it is.
        BrowseToByPIDL(pidl, FXETSyncOptions & toExpandTarget, FXETSyncOptions & toSelectTarget, false,
                       FXETSyncOptions & toCollapseTargetFirst);
    });
}

void TCustomVXExplorerTree::ChangeLinkFreeing(TXETChangeLink* link)
{
    if (!link)
        return;
    QWidget* partner = link->ChangeLinkClient == this   ? link->ChangeLinkServer
                       : link->ChangeLinkServer == this ? link->ChangeLinkClient
                                                        : nullptr;
    if (!partner)
        return;
    if (partner == FVXExplorerTree)
        FVXExplorerTree = nullptr;
    else if (partner == static_cast<QWidget*>(FExplorerComboBox))
        FExplorerComboBox = nullptr;
}

namespace {

// Replaces the control a tree follows: the old link goes, the new one is
// the tree's own two callbacks.
void followPartner(TCustomVXExplorerTree* tree, QWidget* old, QWidget* value)
{
    TXETChangeDispatch& dispatch = XETChangeDispatch();
    if (old)
        dispatch.UnRegisterChangeLink(old, tree, TXETChangeDispatch::ukPair);
    if (value) {
        dispatch.RegisterChangeLink(
            value, tree, [tree](QWidget* server, PCItemIDList pidl) { tree->ChangeLinkChanging(server, pidl); },
            [tree](TXETChangeLink* link) { tree->ChangeLinkFreeing(link); });
    }
}

} // namespace

void TCustomVXExplorerTree::SetVXExplorerTree(TCustomVXExplorerTree* value)
{
    if (value == FVXExplorerTree || value == this)
        return;
    TCustomVXExplorerTree* old = FVXExplorerTree;
    FVXExplorerTree = value;
    followPartner(this, old, value);
}

void TCustomVXExplorerTree::SetExplorerComboBox(TCustomVXExplorerCombobox* value)
{
    if (value == FExplorerComboBox)
        return;
    TCustomVXExplorerCombobox* old = FExplorerComboBox;
    FExplorerComboBox = value;
    followPartner(this, old, value);
}

void TCustomVXExplorerTree::DoChange(PDataNode node)
{
    TCustomDataStringTree::DoChange(node);
    DispatchSelection();
}

// ---- The list view ----

TVXExplorerListview::TVXExplorerListview(QWidget* parent) : TVXExplorerViews(parent)
{
    SetFileObjects(foFolders | foNonFolders | foHidden);
    // A flat list: no root, no buttons; the selection and the icons fade
    // while another control has the focus.
    TreeOptions().SetAutoOptions({toAutoScroll, toAutoChangeScale});
    TreeOptions().SetMiscOptions({toAcceptOLEDrop, toEditable, toReportMode, toToggleOnDblClick});
    TreeOptions().SetPaintOptions({toHideSelection, toShowTreeLines, toUseBlendedImages, toGhostedIfUnfocused});
    TreeOptions().SetSelectionOptions({toMultiSelect, toRightClickSelect, toSiblingSelectConstraint});
    SetIndent(0);
    SetMargin(4);
    // The folder shown is the hidden root; its items are the top-level nodes.
    SetXETFolderOptions(toHideRootFolder);
    TDTHeaderOptions header = Header().Options();
    for (TDTHeaderOption o : {hoColumnResize, hoDblClickResize, hoDrag, hoShowSortGlyphs})
        header += o;
    Header().SetOptions(header);
    SetXETImageOptions(toImages | toThreadedImages | toMarkCutAndCopy);
    SetXETShellOptions(toRightAlignSizeColumn | toContextMenus | toShellColumnMenu);
    SetXETMiscOptions(toBrowseExecuteFolder | toBrowseExecuteFolderShortcut | toBrowseExecuteZipFolder
                      | toChangeNotifierThread | toExecuteOnDblClk);
    SetColumnDetails(cdShellColumns);
}

TVXExplorerListview::~TVXExplorerListview()
{
    CancelBackgroundEnumeration();
    SetChangeNotifierEnabled(false);  // the shown folder's watch goes with it
    XETChangeDispatch().UnRegisterChangeLink(this, this, TXETChangeDispatch::ukAll);
    // The items of the nodes point at the folder: they go first.
    ClearNodes();
}

void TVXExplorerListview::rebuild()
{
    BeginUpdate();
    CancelBackgroundEnumeration();
    ClearNodes();
    if (TNamespace* folder = RootNamespace()) {
        if (!FInitialRoot)
            SetInitialRootNamespace(folder);
        if (ThreadedEnum()) {
            StartBackgroundEnumeration(folder);
        } else {
            AddRootChildren(listChildren(folder), folder);
            // Listed on the spot before a background listing arrived: the
            // file a browse asked for is there now.
            if (!FPendingSelect.isEmpty())
                selectShownItem(std::exchange(FPendingSelect, {}));
        }
        // The folder listed again keeps the header and the user's sort
        // unless its columns changed; RebuildTree builds the header itself.
        const QByteArray shown = PIDLToBytes(folder->AbsolutePIDL());
        if (ColumnDetails() == cdShellColumns && !FRebuildingTree
            && (shown != FHeaderFolder || headerColumnsDiffer(folder))) {
            FHeaderFolder = shown;
            RebuildShellHeader(folder);
        } else {
            SortByHeader();
        }
    }
    watchShownFolder();
    EndUpdate();
}

bool TVXExplorerListview::headerColumnsDiffer(TNamespace* folder)
{
    const int count = folder->DetailsSupportedColumns();
    if (ShellColumnCount() != count || Header().ColumnCount() != count)
        return true;
    for (int i = 0; i < count; ++i) {
        if (Header().Columns()[i].Text() != folder->DetailsColumnTitle(i))
            return true;
    }
    return false;
}

void TVXExplorerListview::RebuildTree()
{
    if (RebuildLocked())
        return;
    {
        const TTreeMemberScope rebuilding(TreeEventWatchHead(this), FRebuildingTree, true);
        TVXExplorerViews::RebuildTree();
    }
    if (ColumnDetails() == cdShellColumns && RootNamespace()) {
        FHeaderFolder = PIDLToBytes(RootNamespace()->AbsolutePIDL());
        RebuildShellHeader(RootNamespace());
    }
}

void TVXExplorerListview::watchShownFolder()
{
    std::optional<QByteArray> now;
    if (RootNamespace() && ChangeNotifierEnabled())
        now = PIDLToBytes(RootNamespace()->AbsolutePIDL());
    if (now == FWatched)
        return;
    const auto list = [](const QByteArray& bytes) { return reinterpret_cast<PCItemIDList>(bytes.constData()); };
    if (FWatched)
        ChangeNotifier()->UnwatchFolder(list(*FWatched));
    FWatched = now;
    if (FWatched)
        ChangeNotifier()->WatchFolder(list(*FWatched));
}

void TVXExplorerListview::SetChangeNotifierEnabled(bool value)
{
    TVXExplorerViews::SetChangeNotifierEnabled(value);
    watchShownFolder();
}

void TVXExplorerListview::DoInvalidRootNamespace()
{
    TVXExplorerViews::DoInvalidRootNamespace();
    if (!deferWhileHeld([this] { RefreshShownFolder(); }))
        RefreshShownFolder();
}

void TVXExplorerListview::KernelChangeNotify()
{
    if (!deferWhileHeld([this] { KernelChangeNotify(); }))
        RefreshShownFolder();
}

void TVXExplorerListview::RefreshShownFolder()
{
    TNamespace* folder = RootNamespace();
    if (!folder)
        return;
    folder->InvalidateNamespace(false);
    if (!folder->Valid()) {
        // The folder itself is gone: show the nearest folder that is still there.
        PItemIDList up = GlobalPIDLManager->CopyPIDL(folder->AbsolutePIDL());
        bool moved = false;
        while (!moved && GlobalPIDLManager->IDCount(up) > 0) {
            GlobalPIDLManager->StripLastID(up);
            TNamespace probe(up, nullptr);
            probe.SetFreePIDLOnDestroy(false);
            moved = probe.Valid() && BrowseToByPIDL(up, false, false, false, false);
        }
        std::free(up);
        return;
    }
    // Listed again at once (not in the background), so the selection and
    // the focus can be put back on the items that are still there.
    QSet<QByteArray> selected;
    for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
        if (TNamespace* ns = NodeNamespace(n))
            selected.insert(ns->RelativeBytes());
    }
    TNamespace* focusedNS = FocusedNode() ? NodeNamespace(FocusedNode()) : nullptr;
    const QByteArray focused = focusedNS ? focusedNS->RelativeBytes() : QByteArray();
    const bool threaded = ThreadedEnum();
    SetThreadedEnum(false);
    BeginUpdate();
    rebuild();
    for (PDataNode n = GetFirstChild(RootNode()); n; n = GetNextSibling(n)) {
        TNamespace* ns = NodeNamespace(n);
        if (!ns)
            continue;
        const QByteArray rel = ns->RelativeBytes();
        if (selected.contains(rel))
            SetSelected(n, true);
        if (!focused.isEmpty() && rel == focused)
            SetFocusedNode(n);
    }
    EndUpdate();
    SetThreadedEnum(threaded);
}

void TVXExplorerListview::applyShellEvent(TVXShellEvent* e)
{
    TNamespace* folder = RootNamespace();
    if (!folder)
        return;
    const QByteArray shown = PIDLToBytes(folder->AbsolutePIDL());
    const auto is = [&](PCItemIDList p) { return p && PIDLToBytes(p) == shown; };
    switch (e->Kind) {
    case seCreate:
    case seDelete:
    case seMkDir:
    case seRmDir:
    case seRenameFolder:
    case seRenameItem:
    case seUpdateDir:
    case seAttributes:
    case seUpdateItem:
        // The shown folder itself, or something in it: listed again once
        // per batch, which shows every change the batch holds.
        if (is(e->PIDL1) || is(e->ParentPIDL1) || is(e->ParentPIDL2) || (folder->IsDesktop() && e->Kind == seUpdateDir)) {
            if (FBatchWork && FBatchWork->ShownFolderListed)
                break;
            if (FBatchWork)
                FBatchWork->ShownFolderListed = true;
            RefreshShownFolder();
        }
        break;
    default:
        TVXExplorerViews::applyShellEvent(e);
        break;
    }
}

void TVXExplorerListview::DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates)
{
    // One level: no expand buttons, nothing listed below an item.
    TCustomDataStringTree::DoInitNode(parent, node, initStates);
}

const TDTImageList* TVXExplorerListview::DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column,
                                                         bool& ghosted, int& index)
{
    // A selected folder never shows the open-folder icon here.
    return TVXExplorerViews::DoGetImageIndex(node, kind == ikSelected ? ikNormal : kind, column, ghosted, index);
}

void TVXExplorerListview::SetInitialRootNamespace(TNamespace* ns)
{
    if (ns == FInitialRoot.get())
        return;
    FInitialRoot = ns ? ns->Clone(true) : nullptr;
}

void TVXExplorerListview::Assign(const TBaseDataTree& source)
{
    TVXExplorerViews::Assign(source);
    const auto* other = dynamic_cast<const TVXExplorerListview*>(&source);
    if (other && other != this && other->FInitialRoot)
        FInitialRoot = other->FInitialRoot->Clone(true);
}

bool TVXExplorerListview::CanBrowseTo(PCItemIDList pidl)
{
    if (!FInitialRoot || !(XETMiscOptions() & toListviewLimitBrowseToRoot))
        return true;
    PCItemIDList limit = FInitialRoot->AbsolutePIDL();
    // A linked control bounds the list by its own root (none: no bound).
    if (TCustomVXExplorerTree* linked = FTreeview ? FTreeview : VXExplorerTree()) {
        TNamespace* root = linked->RootFolderNamespace();
        if (!root)
            return true;
        limit = root->AbsolutePIDL();
    }
    return PIDLView(limit) == PIDLView(pidl) || ILIsParent(limit, pidl, false);
}

bool TVXExplorerListview::BrowseToByPIDL(PCItemIDList pidl, bool, bool selectTarget, bool, bool, bool)
{
    if (!pidl || !CanBrowseTo(pidl) || !GlobalPIDLManager)
        return false;
    TNamespace item(GlobalPIDLManager->CopyPIDL(pidl), nullptr);
    const bool folder = item.GetFolder() || item.IsDesktop();
    const QByteArray target = PIDLToBytes(folder ? pidl : item.Parent()->AbsolutePIDL());
    const auto stored = [this] { return RootFolderCustomPIDL() ? PIDLToBytes(RootFolderCustomPIDL()) : QByteArray(); };
    if (stored() != target) {
        // The root setter asks OnRootChanging, rebuilds an active list and
        // reports the new folder to the controls that follow this one.
        SetRootFolderCustomPIDL(reinterpret_cast<PCItemIDList>(target.constData()));
        if (stored() != target)
            return false;  // refused: the list stays where it was
    }
    if (!Active())
        SetActive(true);
    // A later browse replaces what an earlier one still waited to select.
    FPendingSelect.clear();
    if (!folder && selectTarget) {
        const QByteArray wanted = PIDLToBytes(pidl);
        if (!selectShownItem(wanted) && ThreadedEnum())
            FPendingSelect = wanted;  // selected when the listing arrives
    }
    return true;
}

bool TVXExplorerListview::selectShownItem(const QByteArray& pidl)
{
    for (PDataNode n = GetFirstChild(RootNode()); n; n = GetNextSibling(n)) {
        TNamespace* ns = NodeNamespace(n);
        if (ns && ns->AbsoluteBytes() == pidl) {
            ClearSelection();
            SetFocusedNode(n);
            SetSelected(n, true);
            return true;
        }
    }
    return false;
}

void TVXExplorerListview::DoEnumFinished()
{
    if (!FPendingSelect.isEmpty())
        selectShownItem(std::exchange(FPendingSelect, {}));
    TVXExplorerViews::DoEnumFinished();
}

bool TVXExplorerListview::BrowseToPath(const QString& path)
{
    const OwnedPIDL pidl(PathToPIDL(path));
    return pidl && BrowseToByPIDL(pidl.get());
}

bool TVXExplorerListview::BrowseToSelectedFolder()
{
    PDataNode node = GetFirstSelected();
    TNamespace* ns = node ? NodeNamespace(node) : nullptr;
    if (!ns || !ns->GetFolder())
        return false;
    const OwnedPIDL copy(GlobalPIDLManager->CopyPIDL(ns->AbsolutePIDL()));
    const bool ok = BrowseToByPIDL(copy.get(), false, false, false, false);
    return ok;
}

void TVXExplorerListview::BrowseToParentFolder()
{
    TNamespace* folder = RootNamespace();
    if (!folder || folder->IsDesktop())
        return;
    const OwnedPIDL copy(GlobalPIDLManager->CopyPIDL(folder->AbsolutePIDL()));
    GlobalPIDLManager->StripLastID(copy.get());
    BrowseToByPIDL(copy.get(), false, false, false, false);
}

bool TVXExplorerListview::DoKeyAction(int& key, Qt::KeyboardModifiers shift)
{
    switch (key) {
    case Qt::Key_Backspace:
        BrowseToParentFolder();
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (SelectedCount() == 1 && !(shift & Qt::AltModifier)) {
            if (FTreeview && FTreeview->FocusedNode())
                FTreeview->RefreshNode(FTreeview->FocusedNode());
            ShellExecuteNode(GetFirstSelected());
        }
        break;
    case Qt::Key_V:
        if (shift & Qt::ControlModifier) {
            WhileBusy("ending a paste into the folder shown", [this] {
                bool handled = false;
                DoClipboardPaste(handled);
                if (!handled)
                    PasteFromClipboard();
            });
            return false;
        }
        break;
    default:
        break;
    }
    return TVXExplorerViews::DoKeyAction(key, shift);
}

bool TVXExplorerListview::ShellExecuteNode(PDataNode node)
{
    TNamespace* ns = NodeNamespace(node);
    if (ns && (XETMiscOptions() & toBrowseExecuteFolder) && ns->GetFolder()) {
        const bool zip = ns->GetExtension().compare(QLatin1String(".zip"), Qt::CaseInsensitive) == 0;
        if (!zip || (XETMiscOptions() & toBrowseExecuteZipFolder)) {
            if (BrowseToSelectedFolder())
                return true;
        }
    }
    return TVXExplorerViews::ShellExecuteNode(node);
}

bool TVXExplorerListview::PasteFromClipboard()
{
    TNamespace* folder = RootNamespace();
    if (!folder)
        return false;
    {
        // A paste may report in a box: the folder's item stays ours meanwhile.
        BatchHold hold(this);
        folder->Paste({folder}, false);
    }
    rebuild();
    return true;
}

void TVXExplorerListview::PasteToSelected(bool allSelected)
{
    if (!allSelected && SelectedCount() > 1)
        return;
    if (SelectedCount() == 0) {
        PasteFromClipboard();
        return;
    }
    BatchHold hold(this);  // the items pasted into stay ours through any box
    // One paste into all targets: a cut is moved once, and the targets it
    // cannot reach then are named in its report, not left empty unsaid.
    QList<TNamespace*> targets;
    for (PDataNode n = GetFirstSelected(); n; n = allSelected ? GetNextSelected(n) : nullptr) {
        if (TNamespace* ns = NodeNamespace(n))
            targets << ns;
    }
    if (!targets.isEmpty())
        targets.first()->Paste(targets, false);
}

void TVXExplorerListview::DispatchSelection()
{
    // The folder shown, whatever is selected, and at once: a bracket of
    // this list's own never holds the followers back.
    if (TNamespace* folder = RootNamespace())
        dispatchFrom(this, folder->AbsolutePIDL());
}

void TVXExplorerListview::DoChange(PDataNode node)
{
    // The list reports the folder it shows when it moves, not its selection.
    TCustomDataStringTree::DoChange(node);
}

void TVXExplorerListview::ChangeLinkChanging(QWidget* server, PCItemIDList pidl)
{
    if (deferLinkWhileHeld(server, pidl))
        return;
    if (!pidl || (RootNamespace() && PIDLView(RootNamespace()->AbsolutePIDL()) == PIDLView(pidl)))
        return;
    BrowseToByPIDL(pidl, false, XETSyncOptions() & toSelectTarget, false, false);
}

void TVXExplorerListview::SetVXExplorerTreeview(TVXExplorerTreeview* value)
{
    if (value == FTreeview)
        return;
    if (FTreeview)
        XETChangeDispatch().UnRegisterChangeLink(FTreeview, this, TXETChangeDispatch::ukPair);
    FTreeview = value;
    if (value) {
        XETChangeDispatch().RegisterChangeLink(
            value, this, [this](QWidget* server, PCItemIDList pidl) { ChangeLinkChanging(server, pidl); },
            [this](TXETChangeLink* link) { ChangeLinkFreeing(link); });
    }
}

void TVXExplorerListview::ChangeLinkFreeing(TXETChangeLink* link)
{
    TVXExplorerViews::ChangeLinkFreeing(link);
    if (link && link->ChangeLinkClient == this && link->ChangeLinkServer == FTreeview)
        FTreeview = nullptr;
}

int TVXExplorerListview::GetContextMenuResult(QPoint globalPos)
{
    // The empty area: the shown folder's own menu, when the application
    // gave the list one; otherwise the tree's ordinary popup menu.
    TVXShellBackgroundContextMenu* menu = BackGndMenu();
    if (!menu)
        return 0;
    bool done = false;
    const QPointer<TVXExplorerListview> alive(this);
    {
        // The menu holds the shown folder's item until it returns.
        BatchHold hold(this);
        done = menu->ShowContextMenu(this, RootNamespace(), &globalPos);
    }
    // The list may have been destroyed while the menu ran (its window closed).
    if (done && alive)
        rebuild();
    return 1;
}

// ---- The tree view ----

TVXExplorerTreeview::TVXExplorerTreeview(QWidget* parent) : TVXExplorerViews(parent)
{
    SetFileObjects(foFolders | foHidden);
    TreeOptions().SetAutoOptions({toAutoScroll, toAutoChangeScale});
    TreeOptions().SetSelectionOptions({toLevelSelectConstraint});
    TreeOptions().SetMiscOptions({toAcceptOLEDrop, toEditable, toToggleOnDblClick});
    TreeOptions().SetPaintOptions({toHideSelection, toShowButtons, toShowTreeLines, toThemeAware, toUseBlendedImages,
                                   toGhostedIfUnfocused});
    SetXETShellOptions(toContextMenus);
    SetXETMiscOptions(toBrowseExecuteFolder | toBrowseExecuteFolderShortcut | toBrowseExecuteZipFolder
                      | toChangeNotifierThread | toRemoveContextMenuShortCut);
    SetXETImageOptions(toImages | toThreadedImages | toMarkCutAndCopy);
}

TVXExplorerTreeview::~TVXExplorerTreeview()
{
    // Its links go while it is whole: a link's freeing calls back into this
    // class, which the base destructor would reach when this part is gone.
    XETChangeDispatch().UnRegisterChangeLink(this, this, TXETChangeDispatch::ukAll);
}

void TVXExplorerTreeview::SetVXExplorerListview(TVXExplorerListview* value)
{
    if (value == FListview)
        return;
    if (FListview)
        XETChangeDispatch().UnRegisterChangeLink(FListview, this, TXETChangeDispatch::ukPair);
    FListview = value;
    if (value) {
        XETChangeDispatch().RegisterChangeLink(
            value, this, [this](QWidget* server, PCItemIDList pidl) { ChangeLinkChanging(server, pidl); },
            [this](TXETChangeLink* link) { ChangeLinkFreeing(link); });
    }
}

void TVXExplorerTreeview::ChangeLinkFreeing(TXETChangeLink* link)
{
    TVXExplorerViews::ChangeLinkFreeing(link);
    if (link && link->ChangeLinkClient == this && link->ChangeLinkServer == FListview)
        FListview = nullptr;
}
