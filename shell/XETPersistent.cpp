// Snapshots of an explorer tree's view.
#include "shell/XETPersistent.h"

#include "platform/ShellFolder.h"
#include "shell/StreamReading.h"
#include "shell/VXExplorerTree.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A leaf takes at least its flag and its list size (and a version word).
int64_t minLeafBytes(bool withVersion)
{
    // 9 bytes with the version word, 5 without; LoadFromStream of the leaf list hands this to the
    // reader along with the count.
    return (withVersion ? 4 : 0) + 1 + 4;
}

} // namespace

// Turns the PIDL manager's stream error into EStreamError, so loaders here report a bad ID list
// with that type. The caller owns the returned list.
PItemIDList ReadStreamPIDL(QIODevice* stream)
{
    try {
        return TCommonPIDLManager().LoadFromStream(stream);
    } catch (const EPIDLStreamError& e) {
        throw EStreamError(e.what());
    }
}

// ---------------------------------------------------------------------------

TLeafNode::~TLeafNode()
{
    // The leaf owns its ID list: AddLeaf gives it a copy and LoadFromStream a freshly read one.
    std::free(PIDL);
}

void TLeafNode::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    TStreamableClass::LoadFromStream(stream, version, readVerFromStream);
    streamio::Reader in(stream);
    Expanded = in.u8() != 0;
    std::free(PIDL);
    // The read below can throw; a pointer still set to the freed list would then be freed a second
    // time by the destructor.
    PIDL = nullptr;
    PIDL = ReadStreamPIDL(stream);
}

void TLeafNode::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableClass::SaveToStream(stream, version, writeVerToStream);
    streamio::writeU8(stream, Expanded ? 1 : 0);
    TCommonPIDLManager().SaveToStream(stream, PIDL);
}

TLeafNodeList::~TLeafNodeList()
{
    ClearItems();
}

// Appends a leaf that the list owns, holding its own copy of pidl, so the caller keeps the
// original. LoadFromStream passes nullptr and lets the new leaf read its list itself.
TLeafNode* TLeafNodeList::AddLeaf(PCItemIDList pidl, bool expanded)
{
    auto* leaf = new TLeafNode();
    leaf->PIDL = TCommonPIDLManager().CopyPIDL(pidl);
    leaf->Expanded = expanded;
    leaf->Owner = this;
    append(leaf);
    return leaf;
}

// Takes over leaf and deletes the one it replaces; index must be an existing position.
void TLeafNodeList::SetItems(int index, TLeafNode* leaf)
{
    leaf->Owner = this;
    // Setting the item already in that place must not free it.
    if (at(index) == leaf)
        return;
    delete at(index);
    replace(index, leaf);
}

void TLeafNodeList::ClearItems()
{
    // The list is emptied through a copy before the leaves are deleted, so it holds no pointer to
    // a deleted leaf at any time.
    const QList<TLeafNode*> items = *this;
    clear();
    qDeleteAll(items);
}

void TLeafNodeList::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    TStreamableList<TLeafNode*>::LoadFromStream(stream, version, readVerFromStream);
    streamio::Reader in(stream);
    const int32_t count = in.count(minLeafBytes(readVerFromStream));
    // Each leaf joins the list before it is read, so when a read throws midway the list still owns
    // the leaf and frees it.
    for (int32_t i = 0; i < count; ++i)
        AddLeaf(nullptr, false)->LoadFromStream(stream, version, readVerFromStream);
}

void TLeafNodeList::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableList<TLeafNode*>::SaveToStream(stream, version, writeVerToStream);
    streamio::writeI32(stream, int32_t(size()));
    for (TLeafNode* leaf : *this)
        leaf->SaveToStream(stream, version, writeVerToStream);
}

// ---------------------------------------------------------------------------

TXETPersistent::TXETPersistent() : Storage(std::make_unique<TRootNodeStorage>()) {}

TXETPersistent::~TXETPersistent()
{
    freePIDLs();
}

// Leaves the four pointers null, so it can run repeatedly, as when the destructor follows Clear,
// and a field that is not filled again reads as "none".
void TXETPersistent::freePIDLs()
{
    TCommonPIDLManager m;
    m.FreeAndNilPIDL(TopNodePIDL);
    m.FreeAndNilPIDL(SelectionParent);
    m.FreeAndNilPIDL(RootCustomPIDL);
    m.FreeAndNilPIDL(FocusedPIDL);
}

void TXETPersistent::Clear()
{
    SelectedItems.Clear();
    Leaves.ClearItems();
    freePIDLs();
    RootCustomPath.clear();
    Storage->Clear(false);
}

// The node that stands for the root folder: the hidden root node when the
// root's children are the top-level nodes, else the first node.
static PDataNode startOf(TCustomVXExplorerTree* tree)
{
    if (tree->XETFolderOptions() & toHideRootFolder)
        return tree->RootNode();
    // Null for a tree without nodes; SaveExpanded then leaves the list of leaves empty.
    return tree->GetFirstChildNoInit(tree->RootNode());
}

// Returns false before changing anything when the root namespace does not validate, so the
// previous snapshot stays as it was. saveSelection and saveFocus choose the optional parts; the
// top node, open folders and root are always taken.
bool TXETPersistent::SaveTree(TCustomVXExplorerTree* tree, bool saveSelection, bool saveFocus)
{
    if (!tree->ValidateRootNamespace())
        return false;
    // Every node that exists is initialised, so the walks below see its item.
    tree->InitAllNodes();
    // Bit 0 tells SaveExpanded that the nodes are initialised already, so it does not do that
    // again. The guard below clears the bit on every way out, including an exception.
    SnapshotState |= 1;
    struct EndSnapshot {
        uint8_t& state;
        ~EndSnapshot() { state &= uint8_t(~1u); }
    } end{SnapshotState};
    TCommonPIDLManager m;
    // Freed up front because the steps below fill these only under conditions; a tree with no
    // usable focused node must end with a null FocusedPIDL, not the last snapshot's.
    m.FreeAndNilPIDL(FocusedPIDL);
    m.FreeAndNilPIDL(TopNodePIDL);
    m.FreeAndNilPIDL(RootCustomPIDL);
    if (PDataNode top = tree->TopNode()) {
        TNamespace* ns = tree->NodeNamespace(top);
        if (!ns || !ns->Valid()) {
            // When the top node's item is no longer valid, a neighbour stands in: the previous
            // sibling, else the next one, else the parent unless that is the hidden root. With
            // none of these, TopNodePIDL stays null.
            PDataNode near = top->PrevSibling ? top->PrevSibling
                           : top->NextSibling                   ? top->NextSibling
                           : top->Parent != tree->RootNode() ? top->Parent
                                                             : nullptr;
            ns = near ? tree->NodeNamespace(near) : nullptr;
        }
        if (ns)
            TopNodePIDL = m.CopyPIDL(ns->AbsolutePIDL());
    }
    if (saveFocus && tree->FocusedNode()) {
        TNamespace* ns = tree->NodeNamespace(tree->FocusedNode());
        if (ns && ns->Valid())
            FocusedPIDL = m.CopyPIDL(ns->AbsolutePIDL());
    }
    SaveExpanded(tree, startOf(tree), saveSelection);
    RootCustomPIDL = tree->RootFolderCustomPIDL() ? m.CopyPIDL(tree->RootFolderCustomPIDL()) : nullptr;
    RootFolder = uint8_t(tree->RootFolder());
    RootCustomPath = tree->RootFolderCustomPath();
    return true;
}

// Can also be called on its own for a branch; it then initialises the nodes below start itself.
// The selection is saved before the check for a null start, so it does not depend on start.
void TXETPersistent::SaveExpanded(TCustomVXExplorerTree* tree, PDataNode start, bool saveSelection)
{
    if (!(SnapshotState & 1))
        tree->InitAllNodes(start);
    if (saveSelection)
        this->saveSelection(tree);
    Leaves.ClearItems();
    if (!start)
        return;
    leafWalk(tree, start);
    // leafWalk adds only nodes below start, so its result for start itself is handled here. If no
    // leaf was found, start is stored with its own state, which lets a restore close it as well as
    // open it.
    TNamespace* ns = tree->NodeNamespace(start);
    if (Leaves.isEmpty() && ns && ns->Valid())
        Leaves.AddLeaf(ns->AbsolutePIDL(), tree->GetExpanded(start));
}

// Returns node when it is open and has no open child, which makes it a leaf for the caller to add;
// returns null when it is closed or something deeper is open. Example: A is open with open
// children B and C, and B holds open D. D is added while walking B, B returns null, C is added,
// and A returns null, so the leaves are D and C.
PDataNode TXETPersistent::leafWalk(TCustomVXExplorerTree* tree, PDataNode node)
{
    // Only the deepest open folders are kept: opening each again opens
    // every folder above it.
    if (!tree->GetExpanded(node))
        return nullptr;
    bool anyExpanded = false;
    for (PDataNode child = tree->GetFirstChildNoInit(node); child; child = child->NextSibling) {
        // A closed child ends the walk on that branch, so folders still marked open beneath it are
        // not recorded.
        if (!tree->GetExpanded(child))
            continue;
        anyExpanded = true;
        if (leafWalk(tree, child) == child) {
            TNamespace* ns = tree->NodeNamespace(child);
            if (ns && ns->Valid())
                Leaves.AddLeaf(ns->AbsolutePIDL(), true);
        }
    }
    return anyExpanded ? nullptr : node;
}

// Stores the selection as one parent folder, taken from the first selected node, plus the relative
// ID of each valid selected node. restoreSelection looks these IDs up among that parent's
// children.
void TXETPersistent::saveSelection(TCustomVXExplorerTree* tree)
{
    SelectedItems.Clear();
    TCommonPIDLManager m;
    m.FreeAndNilPIDL(SelectionParent);
    PDataNode first = tree->GetFirstSelected();
    if (!first)
        return;
    // The desktop has no parent, so SelectionParent stays null; restoreSelection takes that, with
    // a non-empty selection, as a sign to select the tree's first node.
    if (TNamespace* ns = tree->NodeNamespace(first); ns && !ns->IsDesktop()) {
        QByteArray parent = PIDLToBytes(ns->AbsolutePIDL());
        const QByteArrayView last = PIDLView(m.GetPointerToLastID(ns->AbsolutePIDL()));
        // Drops the last ID to get the parent's list, then adds the two zero bytes that end an ID
        // list. Example: the IDs A, B, C become A, B and the terminator.
        parent.chop(last.size());
        parent.append(2, '\0');
        SelectionParent = PIDLFromBytes(parent);
    }
    PDataNode node = first;
    for (uint32_t i = 0; node && i < tree->SelectedCount(); ++i, node = tree->GetNextSelected(node)) {
        TNamespace* ns = tree->NodeNamespace(node);
        if (ns && ns->Valid())
            SelectedItems.CopyAdd(ns->RelativePIDL());
    }
}

void TXETPersistent::RestoreExpanded(TCustomVXExplorerTree* tree, PDataNode start, bool restoreSelection)
{
    WithUpdateBracket(*tree, [&] {
        // Walked from start, so folders above it keep their state.
        for (TLeafNode* leaf : Leaves) {
            // A leaf without an ID list, or one the walk does not find, gives null and is skipped,
            // so a folder that has gone does not stop the others from being restored.
            PDataNode node = leaf->PIDL ? tree->WalkToPIDL(leaf->PIDL, true, start) : nullptr;
            if (node && node != tree->RootNode())
                tree->SetExpanded(node, leaf->Expanded);
        }
    });
    // Comes after the folders are opened, once the update bracket has closed.
    if (restoreSelection)
        this->restoreSelection(tree);
}

// Replaces the tree's selection and focus. The focus ends on the first selected node, or on none
// when nothing could be selected, so a caller that wants another focus must set it afterwards, as
// RestoreTree does.
void TXETPersistent::restoreSelection(TCustomVXExplorerTree* tree)
{
    tree->ClearSelection();
    tree->SetFocusedNode(nullptr);
    WithUpdateBracket(*tree, [&] {
        if (SelectedItems.isEmpty()) {
            // nothing was selected
        } else if (!SelectionParent) {
            if (PDataNode first = tree->GetFirst())
                tree->SetSelected(first, true);
        } else if (const auto folder = ShellFolder::BindList(PIDLView(SelectionParent))) {
            PDataNode parent = tree->WalkToPIDL(SelectionParent, true);
            if (parent) {
                // Pairs each child's relative ID with its node, so that sorting by ID keeps the
                // node to select.
                std::vector<std::pair<QByteArray, PDataNode>> children;
                for (PDataNode c = tree->GetFirstChild(parent); c; c = tree->GetNextSibling(c)) {
                    if (TNamespace* ns = tree->NodeNamespace(c))
                        children.emplace_back(ns->RelativeBytes(), c);
                }
                std::vector<QByteArray> selected;
                for (PItemIDList p : SelectedItems)
                    if (p)
                        selected.push_back(PIDLToBytes(p));
                // The folder's own comparison decides order and equality. Both lists must be
                // sorted with it, because the merge below relies on the same order when it steps
                // past an item.
                const auto less = [&](const QByteArray& a, const QByteArray& b) {
                    return folder->compareIDs(0, a, b) < 0;
                };
                std::sort(children.begin(), children.end(),
                          [&](const auto& a, const auto& b) { return less(a.first, b.first); });
                std::sort(selected.begin(), selected.end(), less);
                // A plain merge: a selected item that is gone is stepped over.
                size_t i = 0, j = 0;
                while (i < children.size() && j < selected.size()) {
                    // Example: children A, B, D and selected B, C. B sorts after A, so A is
                    // passed; B matches and is selected; C sorts before D, so it is no longer
                    // there and is passed, which ends the loop.
                    const int c = folder->compareIDs(0, selected[j], children[i].first);
                    if (c == 0) {
                        tree->SetSelected(children[i].second, true);
                        ++i;
                        ++j;
                    } else if (c < 0) {
                        ++j;
                    } else {
                        ++i;
                    }
                }
            }
        }
    });
    tree->SetFocusedNode(tree->GetFirstSelected());
}

// Restores in a fixed order: root, open folders, selection, focus, and last the top node. Setting
// a root rebuilds the tree, so anything restored before it would be lost.
void TXETPersistent::RestoreTree(TCustomVXExplorerTree* tree, bool restoreSelection, bool restoreFocus,
                                 bool restoreTopNode)
{
    tree->BeginUpdate();
    tree->SetBusy(true);
    PDataNode focused = nullptr;
    // Ended as a step, not from a destructor: a handler that throws while the
    // update ends reaches the caller instead of ending the program.
    RunThenFinish(
        "restore the tree",
        [&] {
            tree->FlushPendingRequests();
            tree->ClearSelection();
            // Each root setter rebuilds the tree, so a root it has already is
            // not set again. An empty custom path only asks OnRootChanging.
            if (RootCustomPath.isEmpty() || RootCustomPath != tree->RootFolderCustomPath())
                tree->SetRootFolderCustomPath(RootCustomPath);
            if (RootCustomPIDL && !(tree->RootFolderCustomPIDL() && ILIsEqual(RootCustomPIDL, tree->RootFolderCustomPIDL())))
                tree->SetRootFolderCustomPIDL(RootCustomPIDL);
            // The plain root folder counts only when the snapshot has neither a custom path nor a
            // custom ID list.
            if (RootCustomPath.isEmpty() && !RootCustomPIDL && int(RootFolder) != tree->RootFolder())
                tree->SetRootFolder(RootFolder);
            // startOf is asked only now, since a node fetched before the root was set might not
            // outlive the rebuild.
            RestoreExpanded(tree, startOf(tree), restoreSelection);
            if (restoreFocus && FocusedPIDL) {
                // Must follow RestoreExpanded, whose selection step moves the focus to the first
                // selected node.
                focused = tree->WalkToPIDL(FocusedPIDL, true);
                if (focused)
                    tree->SetFocusedNode(focused);
            }
        },
        [&] {
            tree->SetBusy(false);
            tree->EndUpdate();
        });
    // Looked up after the update has ended. The focused node goes to the top only when no top node
    // was asked for or saved; a saved top node that is not found leaves the scroll position alone.
    PDataNode top = restoreTopNode && TopNodePIDL ? tree->WalkToPIDL(TopNodePIDL, false) : nullptr;
    if (top && top != tree->RootNode())
        tree->SetTopNode(top);
    else if (!(restoreTopNode && TopNodePIDL) && focused && focused != tree->RootNode())
        tree->SetTopNode(focused);
}

// A failed load clears the snapshot before passing the exception on, so the caller does not keep
// half of the old fields and half of the new.
void TXETPersistent::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    try {
        loadFields(stream, version, readVerFromStream);
    } catch (...) {
        Clear();
        throw;
    }
}

// Reads the fields in exactly the order SaveToStream writes them; a change to one needs the same
// change in the other.
void TXETPersistent::loadFields(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    TStreamableClass::LoadFromStream(stream, version, readVerFromStream);
    const int32_t v = StreamVersion;
    streamio::Reader in(stream);
    Leaves.LoadFromStream(stream, version, readVerFromStream);
    // Frees the old lists before the pointers are overwritten, and leaves the ones not yet read
    // null, so the cleanup after a failed read can free them all.
    freePIDLs();
    SelectionParent = ReadStreamPIDL(stream);
    SelectedItems.Clear();
    // Each ID list takes at least the 4 bytes of its size, even when empty.
    const int32_t count = in.count(4);
    for (int32_t i = 0; i < count; ++i)
        SelectedItems.append(ReadStreamPIDL(stream));
    RootCustomPIDL = ReadStreamPIDL(stream);
    TopNodePIDL = ReadStreamPIDL(stream);
    FocusedPIDL = ReadStreamPIDL(stream);
    RootFolder = in.u8();
    // The length counts characters, not bytes: from version 3 on each is a 2-byte UTF-16 unit,
    // before that one Latin-1 byte. A length of 10 is thus followed by 20 or by 10 bytes.
    const int32_t length = in.count(v >= 3 ? 2 : 1);
    RootCustomPath = v >= 3 ? in.utf16(length) : QString::fromLatin1(in.bytes(length));
    Storage->LoadFromStream(stream, version, readVerFromStream);
}

void TXETPersistent::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableClass::SaveToStream(stream, version, writeVerToStream);
    TCommonPIDLManager m;
    Leaves.SaveToStream(stream, version, writeVerToStream);
    m.SaveToStream(stream, SelectionParent);
    streamio::writeI32(stream, int32_t(SelectedItems.size()));
    for (PItemIDList p : SelectedItems)
        m.SaveToStream(stream, p);
    m.SaveToStream(stream, RootCustomPIDL);
    m.SaveToStream(stream, TopNodePIDL);
    m.SaveToStream(stream, FocusedPIDL);
    streamio::writeU8(stream, RootFolder);
    // Counts UTF-16 units, matching the loop below and the reader's branch for version 3 and
    // later; a character outside the basic plane counts as two.
    streamio::writeI32(stream, int32_t(RootCustomPath.size()));
    for (QChar c : RootCustomPath)
        streamio::writeU16(stream, c.unicode());
    Storage->SaveToStream(stream, version, writeVerToStream);
}
