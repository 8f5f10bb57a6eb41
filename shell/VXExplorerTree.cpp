// The explorer tree over the text tree.
#include "shell/VXExplorerTree.h"

#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/ShCommonUtilities.h"
#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"
#include "shell/ExplorerListview.h"
#include "shell/IconRegistry.h"

#include <cstdlib>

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
    }
    return g_expandMarks.get();
}

void FreeExpandMarkThreadManager()
{
    g_expandMarks.reset();
}

TCustomVXExplorerTree::TCustomVXExplorerTree(QWidget* parent) : TCustomDataStringTree(parent)
{
    FNamespaceOffset = AllocateInternalDataArea(sizeof(TNamespace*));
    SetImages(&FImageList);
    initShellActions();
}

TCustomVXExplorerTree::~TCustomVXExplorerTree()
{
    // No answer, batch or followed change may reach this tree once it is gone.
    XETChangeDispatch().UnRegisterChangeLink(this, this, TXETChangeDispatch::ukAll);
    SetChangeNotifierEnabled(false);
    GlobalThreadManager()->UnRegisterControl(this);
    ExpandMarkThreadManager()->UnRegisterControl(this);
    FClearing = true;
    Clear();
    // Nodes free their items; the lists not yet taken go here.
    for (auto& [node, pidls] : FPendingChildren) {
        for (PItemIDList p : pidls)
            std::free(p);
    }
    FPendingChildren.clear();
}

TNamespace* TCustomVXExplorerTree::NodeNamespace(PDataNode node)
{
    auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset));
    return slot ? *slot : nullptr;
}

void TCustomVXExplorerTree::SetActive(bool value)
{
    if (value == FActive)
        return;
    FActive = value;
    rebuild();
}

void TCustomVXExplorerTree::SetRootFolder(int csidl)
{
    // Always rebuilds: there is no comparing of roots.
    FRootFolder = csidl;
    if (FActive)
        rebuild();
}

void TCustomVXExplorerTree::SetFileObjects(TFileObjects value)
{
    if (value == FFileObjects)
        return;
    FFileObjects = value;
    if (FActive)
        rebuild();
}

void TCustomVXExplorerTree::ClearNodes()
{
    // One flush for the whole tree instead of one per freed node.
    GlobalThreadManager()->FlushRequests(this, 0, nullptr);
    ExpandMarkThreadManager()->FlushRequests(this, 0, nullptr);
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

void TCustomVXExplorerTree::rebuild()
{
    BeginUpdate();
    ClearNodes();
    if (FActive) {
        PItemIDList root = SpecialFolderPIDL(FRootFolder);
        if (root) {
            PDataNode node = AddChild(nullptr);
            SetNodeNamespace(node, new TNamespace(root, nullptr));
        }
    }
    EndUpdate();
}

void TCustomVXExplorerTree::FreeNodeInternalData(PDataNode node)
{
    if (!FClearing) {
        GlobalThreadManager()->FlushItemRequests(this, node);
        ExpandMarkThreadManager()->FlushItemRequests(this, node);
    }
    auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset));
    if (slot && *slot && FNotifierEnabled && FPendingChildren.count(node))
        ChangeNotifier()->UnwatchFolder((*slot)->AbsolutePIDL());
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
    if (ForceHideRecycleBin && ns->IsRecycleBin())
        return false;
    bool allow = true;
    if (OnEnumFolder)
        OnEnumFolder(this, ns, allow);
    return allow;
}

void TCustomVXExplorerTree::DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates)
{
    auto** slot = static_cast<TNamespace**>(InternalData(node, FNamespaceOffset));
    if (slot && !*slot && parent) {
        // Take this node's item from the parent's listing.
        auto it = FPendingChildren.find(parent);
        TNamespace* parentNS = NodeNamespace(parent);
        if (it != FPendingChildren.end() && node->Index < it->second.size() && parentNS) {
            *slot = new TNamespace(it->second[node->Index], parentNS);
            it->second[node->Index] = nullptr;
        }
    }
    TNamespace* ns = slot ? *slot : nullptr;
    if (ns && ns->GetFolder()) {
        if (ThreadedExpandMarks) {
            // A button for now; the worker takes it away from a folder
            // without children of the tree's kinds.
            initStates += ivsHasChildren;
            if (!ns->GetRemovable() && !ns->GetLink()) {
                ExpandMarkThreadManager()->RegisterControl(this);
                auto* r = new TExpandMarkThreadRequest();
                r->PIDL = TCommonPIDLManager().CopyPIDL(ns->AbsolutePIDL());
                r->Flags = FileObjectsToSHCONTF(FFileObjects);
                r->Window = this;
                r->Tag = kExpandMarkRequestTag;
                r->Item = node;
                r->Priority = 1;
                ExpandMarkThreadManager()->AddRequest(r, true);
            }
        } else if (ns->GetHasSubFolder() || (FFileObjects & foNonFolders)) {
            initStates += ivsHasChildren;
        }
    }
    if (!parent || parent == RootNode())
        initStates += ivsExpanded;
    TCustomDataStringTree::DoInitNode(parent, node, initStates);
}

bool TCustomVXExplorerTree::DoInitChildren(PDataNode node, uint32_t& childCount)
{
    TNamespace* ns = NodeNamespace(node);
    childCount = 0;
    if (!ns)
        return true;
    const QList<PItemIDList> children = listChildren(ns);
    if (FNotifierEnabled && !FPendingChildren.count(node))
        ChangeNotifier()->WatchFolder(ns->AbsolutePIDL());
    FPendingChildren[node] = std::vector<PItemIDList>(children.begin(), children.end());
    childCount = uint32_t(children.size());
    return true;
}

QList<PItemIDList> TCustomVXExplorerTree::listChildren(TNamespace* ns)
{
    QList<PItemIDList> children;
    // An item is made for the filter only when someone filters: a handler,
    // or the trash, which only the Desktop lists.
    const bool filter = OnEnumFolder || (ForceHideRecycleBin && ns->IsDesktop());
    ns->EnumerateChildrenEx(0, FFileObjects, [&](uintptr_t, PItemIDList child, TNamespace* parent, void*, bool&) {
        bool keep = true;
        if (filter) {
            TNamespace probe(TCommonPIDLManager().CopyPIDL(child), parent);
            keep = DoEnumFolder(&probe);
        }
        if (keep)
            children.append(child);
        else
            std::free(child);
        return true;
    }, nullptr);
    if (const auto folder = ns->GetShellFolder())
        SortPIDLList(children, *folder, 0, int(children.size()) - 1, 0);
    return children;
}

int TCustomVXExplorerTree::DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column)
{
    TNamespace* a = NodeNamespace(node1);
    TNamespace* b = NodeNamespace(node2);
    if (!a || !b)
        return TCustomDataStringTree::DoCompare(node1, node2, column);
    const auto folder = a->GetParentShellFolder();
    return folder ? folder->compareIDs(0, a->RelativeBytes(), b->RelativeBytes()) : 0;
}

void TCustomVXExplorerTree::RefreshNode(PDataNode node)
{
    TNamespace* ns = NodeNamespace(node);
    if (!ns || !FPendingChildren.count(node))
        return;  // never listed: nothing shown to correct
    BeginUpdate();
    // Every child takes its item first, so the listing can be compared.
    for (PDataNode c = GetFirstChild(node); c; c = GetNextSibling(c)) {
    }
    for (PItemIDList p : FPendingChildren[node])
        std::free(p);
    FPendingChildren[node].clear();
    ns->InvalidateNamespace(false);
    const QList<PItemIDList> now = listChildren(ns);
    std::vector<PDataNode> gone;
    QList<QByteArray> shown;
    for (PDataNode c = GetFirstChildNoInit(node); c; c = c->NextSibling) {
        TNamespace* cn = NodeNamespace(c);
        const QByteArray abs = cn ? cn->AbsoluteBytes() : QByteArray();
        bool present = false;
        for (PItemIDList p : now) {
            if (cn && ILIsEqual(cn->RelativePIDL(), p)) {
                present = true;
                break;
            }
        }
        if (present)
            shown << cn->RelativeBytes();
        else
            gone.push_back(c);
    }
    for (PDataNode c : gone) {
        if (c == FocusedNode() || (FocusedNode() && FocusedNode()->Parent == c)) {
            PDataNode next = c->NextSibling && c->NextSibling != c ? GetNextSibling(c) : nullptr;
            if (!next || std::find(gone.begin(), gone.end(), next) != gone.end())
                next = GetPreviousSibling(c);
            if (!next || std::find(gone.begin(), gone.end(), next) != gone.end())
                next = node;
            SetFocusedNode(next);
            SetSelected(next, true);
        }
        DeleteNode(c);
    }
    bool added = false;
    for (PItemIDList p : now) {
        if (shown.contains(PIDLToBytes(p))) {
            std::free(p);
            continue;
        }
        auto* child = new TNamespace(p, ns);
        if (!DoEnumFolder(child)) {
            delete child;
            continue;
        }
        PDataNode n = AddChild(node);
        *static_cast<TNamespace**>(InternalData(n, FNamespaceOffset)) = child;
        added = true;
    }
    if (added)
        Sort(node, 0, sdAscending, false);
    EndUpdate();
}

PDataNode TCustomVXExplorerTree::FindNodeByPIDL(PCItemIDList pidl)
{
    if (!pidl)
        return nullptr;
    PDataNode parent = RootNode();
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
    if (value == FNotifierEnabled)
        return;
    FNotifierEnabled = value;
    if (value) {
        ChangeNotifier()->RegisterShellChangeNotify(this);
        ShellNotifyManager()->AddTree(this);
        for (const auto& [node, pidls] : FPendingChildren) {
            if (TNamespace* ns = NodeNamespace(node))
                ChangeNotifier()->WatchFolder(ns->AbsolutePIDL());
        }
    } else {
        for (const auto& [node, pidls] : FPendingChildren) {
            if (TNamespace* ns = NodeNamespace(node))
                ChangeNotifier()->UnwatchFolder(ns->AbsolutePIDL());
        }
        ShellNotifyManager()->RemoveTree(this);
        ChangeNotifier()->UnRegisterShellChangeNotify(this);
    }
}

void TCustomVXExplorerTree::DeliverShellNotify(TVXShellEventList* list)
{
    if (!CanProcessShellNotify()) {
        ShellNotifyManager()->QueueForRedelivery(list);
        return;
    }
    std::vector<TVXShellEvent*> events;
    {
        std::lock_guard lock(list->Lock);
        events = list->Items;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TVXShellEvent* a, const TVXShellEvent* b) { return CompareEventKinds(a, b) < 0; });
    for (TVXShellEvent* e : events) {
        switch (e->Kind) {
        case seUpdateDir:
        case seCreate:
        case seMkDir:
        case seDriveAdd:
        case seDriveRemoved:
        case seMediaInserted:
        case seMediaRemoved: {
            // The folder that changed (for an item: its parent) is read again.
            PCItemIDList folder = e->Kind == seUpdateDir ? e->PIDL1 : e->ParentPIDL1;
            if (PDataNode n = FindNodeByPIDL(folder))
                RefreshNode(n);
            break;
        }
        case seDelete:
        case seRmDir:
        case seRenameFolder:
        case seRenameItem:
            if (PDataNode n = FindNodeByPIDL(e->ParentPIDL1))
                RefreshNode(n);
            break;
        case seAttributes:
        case seUpdateItem:
            if (PDataNode n = FindNodeByPIDL(e->PIDL1)) {
                if (TNamespace* ns = NodeNamespace(n)) {
                    ns->InvalidateNamespace(true);
                    InvalidateNode(n);
                }
            }
            break;
        default:
            break;
        }
    }
    list->Release();
}

QString TCustomVXExplorerTree::DoGetText(PDataNode node, TColumnIndex column, TDSTTextType textType)
{
    TNamespace* ns = NodeNamespace(node);
    if (ns && column <= 0 && textType == ttNormal)
        return ns->GetNameInFolder();
    return TCustomDataStringTree::DoGetText(node, column, textType);
}

const TDTImageList* TCustomVXExplorerTree::DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column,
                                                           bool& ghosted, int& index)
{
    const TDTImageList* list = TCustomDataStringTree::DoGetImageIndex(node, kind, column, ghosted, index);
    TNamespace* ns = NodeNamespace(node);
    if (!ns || column > 0 || index >= 0)
        return list;
    switch (kind) {
    case ikNormal:
    case ikSelected:
        ghosted = kind == ikNormal && ns->GetGhosted();
        if (!ThreadedImages || ns->GetThreadIconLoaded()) {
            index = ns->GetIconIndex(false, 0);
            break;
        }
        index = placeholderIcon(ns);
        if (!ns->GetThreadIconLoading()) {
            ns->SetIconThreadLoading(true);
            GlobalThreadManager()->RegisterControl(this);
            auto* r = new TShellIconThreadRequest();
            r->PIDL = TCommonPIDLManager().CopyPIDL(ns->AbsolutePIDL());
            r->Window = this;
            r->Tag = kIconRequestTag;
            r->Item = node;
            GlobalThreadManager()->AddRequest(r, true);
        }
        break;
    case ikOverlay:
        index = ns->GetOverlayIndex() - 1;
        break;
    default:
        break;
    }
    syncImages();
    return &FImageList;
}

int TCustomVXExplorerTree::placeholderIcon(TNamespace* ns)
{
    // File-system folders show a folder; files and virtual folders the
    // unknown-file icon, until their own icon arrives.
    return ns->GetFolder() && ns->GetFileSystem() ? IconRegistry::kFolder : IconRegistry::kUnknownFile;
}

void TCustomVXExplorerTree::ThreadRequestMessage(uint32_t, intptr_t tag, TCommonThreadRequest* request)
{
    auto* node = static_cast<PDataNode>(request->Item);
    TNamespace* ns = node ? NodeNamespace(node) : nullptr;
    if (ns && tag == kIconRequestTag) {
        if (const auto* icon = dynamic_cast<const TShellIconThreadRequest*>(request)) {
            ns->SetIconIndexByThread(icon->IconIndex, icon->OverlayIndex, true);
            InvalidateNode(node);
        }
    } else if (ns && tag == kExpandMarkRequestTag) {
        if (const auto* mark = dynamic_cast<const TExpandMarkThreadRequest*>(request))
            SetHasChildren(node, mark->HasChildren);
    }
    request->Release();
}

void TCustomVXExplorerTree::syncImages()
{
    // The registry hands out indexes on any thread; pixmaps are made here.
    IconRegistry& registry = IconRegistry::Instance();
    while (FImageList.Count() < registry.Count()) {
        QPixmap pixmap = registry.Pixmap(FImageList.Count(), 16);
        if (pixmap.isNull()) {
            // A slot no key holds keeps its place with an empty image.
            pixmap = QPixmap(16, 16);
            pixmap.fill(Qt::transparent);
        }
        FImageList.Add(pixmap);
    }
}

void TCustomVXExplorerTree::paintEvent(QPaintEvent* event)
{
    syncImages();
    TCustomDataStringTree::paintEvent(event);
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
    PItemIDList pidl = PathToPIDL(path);
    if (!pidl)
        return false;
    const bool ok = BrowseToByPIDL(pidl);
    std::free(pidl);
    return ok;
}

bool TCustomVXExplorerTree::BrowseToByPIDL(PCItemIDList pidl)
{
    PDataNode top = GetFirstChild(RootNode());
    TNamespace* topNS = top ? NodeNamespace(top) : nullptr;
    if (!topNS || !pidl)
        return false;
    TCommonPIDLManager m;
    if (!ILIsEqual(topNS->AbsolutePIDL(), pidl) && !ILIsParent(topNS->AbsolutePIDL(), pidl, false))
        return false;
    // Walk down by prefix lengths; the caller's list is only read.
    PDataNode node = top;
    const int topDepth = m.IDCount(topNS->AbsolutePIDL());
    const int depth = m.IDCount(pidl);
    std::vector<PDataNode> path{node};
    for (int d = topDepth + 1; d <= depth; ++d) {
        int len = 0;
        PCItemIDList p = pidl;
        for (int i = 0; i < d; ++i) {
            len += shellids::ReadCb(p);
            p += shellids::ReadCb(p);
        }
        QByteArray prefix(reinterpret_cast<const char*>(pidl), len);
        prefix.append(2, '\0');
        PDataNode child = FindChild(node, reinterpret_cast<PCItemIDList>(prefix.constData()));
        if (!child)
            return false;
        node = child;
        path.push_back(node);
    }
    BeginUpdate();
    for (size_t i = 0; i + 1 < path.size(); ++i)
        SetExpanded(path[i], true);
    ClearSelection();
    SetFocusedNode(node);
    SetSelected(node, true);
    EndUpdate();
    ScrollIntoView(node, false);
    return true;
}

QString TCustomVXExplorerTree::GetSelectedPath()
{
    for (PDataNode node = GetFirstSelected(); node; node = GetNextSelected(node)) {
        TNamespace* ns = NodeNamespace(node);
        if (ns && ns->GetFileSystem())
            return StripTrailingDelimiter(ns->GetNameForParsing(), false);
    }
    return {};
}
