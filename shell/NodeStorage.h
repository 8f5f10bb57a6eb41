// Check marks and folder column layouts that outlive the explorer tree's
// nodes: a tree of entries keyed by absolute item lists that mirrors the
// namespace from the Desktop down, the folder browser's list of checked
// paths, and the versioned stream that saves it all.
#pragma once

#include "platform/ShellFolder.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShCommonObjects.h"
#include "tree/DataTreeTypes.h"

#include <QIODevice>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TRootNodeStorage;

// Which payloads an entry holds (bit 2 is unused).
enum TStorageKind : uint8_t {
    skCheckState = 0x01,
    skColumnLayout = 0x02,
    skUserObject = 0x08,
};
using TStorageKinds = uint8_t;

// A folder's header layout, one element per column. The three integers are
// carried through the stream only.
struct TColumnStorage {
    std::vector<uint16_t> Widths;
    std::vector<uint16_t> Positions;
    std::vector<uint8_t> Visible;
    int32_t Reserved[3] = {0, 0, 0};
};

// Bytes nothing reads; kept so a stream survives a load and a save.
struct TStorageTail {
    uint8_t Byte = 0;
    int32_t First = 0;
    int32_t Second = 0;
    int64_t Wide = 0;
    int32_t Last = 0;
};

// An entry's payload. The engine's fingerprint cache is a TStorage as well;
// this one lives in a namespace of its own, or the program would link one
// class's inline destructor in place of the other's.
namespace qm::shell {
struct TStorage {
    TStorageKinds Kinds = 0;
    TCheckState CheckState = csUncheckedNormal;
    TCheckType CheckType = ctNone;
    TColumnStorage Columns;
    std::unique_ptr<TStreamableClass> UserObject;
    QString UserObjectClass;  // the name the object is registered under
    TStorageTail Tail;
};
} // namespace qm::shell

// Makes user objects by their registered name when a stream is loaded; an
// unknown name fails the load.
void RegisterStorageUserObjectClass(const QString& name, std::function<std::unique_ptr<TStreamableClass>()> factory);

class TNodeStorage;

// An entry's children, kept in the parent folder's order of their last
// items, none equal. Owns its entries.
class TNodeStorageList : public TStreamableList<TNodeStorage*> {
public:
    explicit TNodeStorageList(TNodeStorage* owner) : FOwner(owner) {}
    ~TNodeStorageList() override;
    TNodeStorageList(const TNodeStorageList&) = delete;
    TNodeStorageList& operator=(const TNodeStorageList&) = delete;

    TNodeStorage* GetItems(int index) const { return at(index); }
    void ClearItems() override;
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;

private:
    friend class TNodeStorage;
    // The count and the entries, depth levels below the outermost entry;
    // entries whose items are gone are dropped with what lies below them.
    void loadItems(QIODevice* stream, int32_t version, bool readVerFromStream, int depth);
    TNodeStorage* FOwner;
};

class TNodeStorage : public TStreamableClass {
public:
    // Takes the list (nullptr: none).
    TNodeStorage(PItemIDList fullPIDL, TNodeStorage* parent);
    ~TNodeStorage() override;
    TNodeStorage(const TNodeStorage&) = delete;
    TNodeStorage& operator=(const TNodeStorage&) = delete;

    virtual void Assign(const TNodeStorage& source);
    void AssignTo(TNodeStorage* destination) const;
    virtual void Clear(bool freeUserObject);
    // The topmost entry when it is a root storage.
    TRootNodeStorage* RootNode();

    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;

    PCItemIDList FullPIDL() const { return FFullPIDL; }
    // The entry's own item as a one-item list view (the Desktop: empty).
    QByteArrayView LastItem() const;
    TNodeStorage* Parent() const { return FParent; }
    TNodeStorageList* Children() const { return FChildren.get(); }
    TNodeStorageList* EnsureChildren();
    // The folder of the entry's item, bound once; nullptr when it cannot be.
    std::shared_ptr<const ShellFolder> GetFolder();

    qm::shell::TStorage Data;
    // Which entry on disk the item was when the entry was made (or first
    // seen since): what finds it again after another program renamed it.
    ShellItemIdentity Identity;

protected:
    friend class TNodeStorageList;
    friend class TRootNodeStorage;
    void SetFullPIDL(PItemIDList pidl);
    // Puts newPrefix in place of the first prefixSize bytes of this entry's
    // list and of every list below it.
    void replacePrefix(int prefixSize, QByteArrayView newPrefix);
    // One entry read from a stream at depth levels below the outermost.
    void loadEntry(QIODevice* stream, int32_t version, bool readVerFromStream, int depth);
    // Whether the entry's item still exists.
    bool resolves();
    // Puts loaded children in the folder's order; two equal items fail the load.
    void sortChildren();

    std::unique_ptr<TNodeStorageList> FChildren;
    PItemIDList FFullPIDL = nullptr;
    int FLastItemOffset = 0;
    TNodeStorage* FParent = nullptr;
    std::shared_ptr<const ShellFolder> FFolder;
};

class TRootNodeStorage : public TNodeStorage {
public:
    TRootNodeStorage();
    ~TRootNodeStorage() override;

    void Assign(const TNodeStorage& source) override;
    void Clear(bool freeUserObject) override;
    // A failed load leaves the storage empty and throws EStreamError.
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;

    // The entry of pidl when it holds one of kinds; while nothing is stored
    // the located entry whatever it holds (the Desktop: the root).
    TNodeStorage* Find(PCItemIDList pidl, TStorageKinds kinds);
    bool TryFind(PCItemIDList pidl, TStorageKinds kinds, TNodeStorage*& entry);
    // The entry of pidl, made with its missing ancestors, holding kinds.
    TNodeStorage* Store(PCItemIDList pidl, TStorageKinds kinds);
    // A checked item below that is gone is named by the next
    // GetCheckedPaths, unless it lies in an entry for which takenBack
    // answers true (the user took those marks back).
    using TTakenBack = std::function<bool(const TNodeStorage* entry)>;
    void Delete(PCItemIDList pidl, TStorageKinds kinds, bool force, bool freeUserObject,
                const TTakenBack& takenBack = {});
    // The entry of an item found gone goes, with all stored below it; the
    // checked items among them are named by the next GetCheckedPaths.
    void DropGone(PCItemIDList pidl);
    // After a rename in the same folder: the stored entry of oldPIDL (and
    // everything below it) is keyed by newPIDL from now on.
    void ChangePIDL(PCItemIDList oldPIDL, PCItemIDList newPIDL);

    // An entry whose item was renamed by another program while no one told
    // the tree, and one given the new name through ChangePIDL.
    struct TRenamedItem {
        QByteArray OldList, NewList;
    };
    // Entries whose items another program renamed within their folder, or
    // moved under the same name to a folder near it (any folder above it,
    // or one directly inside such a folder), are found again by their identity and keyed by the
    // new lists, with all that is stored below them: the stored children of
    // folder, and with deep everything below it (nullptr: the Desktop).
    // Outermost first.
    std::vector<TRenamedItem> FollowRenamedItems(PCItemIDList folder, bool deep);

    // The paths of every checked file-system item, under their names of now
    // (FollowRenamedItems runs first): folders with a trailing "/", none
    // lying inside another returned folder, sorted regardless of case (exact
    // text breaks ties). Stays valid until the next call or Clear.
    const QStringList& GetCheckedPaths();
    // A checked item that is not there any more: its path as it was (a
    // folder's with "/") and its list (empty when its entry is gone too).
    struct TMissingItem {
        QString Path;
        QByteArray List;
    };
    // The checked items the last GetCheckedPaths found gone, none lying
    // inside a returned folder or another one of these, sorted as the paths.
    const std::vector<TMissingItem>& MissingCheckedItems() const { return FMissing; }
    // The checked items the last GetCheckedPaths could not reach (a folder
    // above without search permission): there, maybe, so still checked, and
    // not among the paths. None lies inside a returned folder.
    const std::vector<TMissingItem>& UnreachableCheckedItems() const { return FUnreachable; }
    // The checked items the last GetCheckedPaths found to be no folder (a
    // file, or a folder since replaced by another kind of item): among the
    // paths, unless inside a returned folder, sorted as the paths.
    const std::vector<TMissingItem>& CheckedNonFolderItems() const { return FNonFolders; }

    bool HasStoredData() const { return FHasStoredData; }
    // Whether any item is stored checked (csCheckedNormal), loaded as a
    // node or not: what GetCheckedPaths would look at.
    bool HoldsCheckedItems() const;
    TNodeStorage* LastParent() const { return FLastParent; }
    void ForgetLastParent(const TNodeStorage* dying);

private:
    TNodeStorage* Locate(PCItemIDList pidl, bool create);
    TNodeStorage* FindChild(QByteArrayView item, TNodeStorage* parent, bool create, bool intermediate);
    void CollectCheckedPaths(TNodeStorage* entry);
    // lost: the lists of entries whose items left their folders.
    void followRenamesBelow(TNodeStorage* parent, bool deep, std::vector<TRenamedItem>& renamed,
                            std::vector<QByteArray>& lost);
    // Looks for the items of lost entries in the folders around where they
    // were, and moves each entry found there, with all below it.
    void followMovedItems(const std::vector<QByteArray>& lost, std::vector<TRenamedItem>& renamed);
    // Gives the entry of oldList the item (a relative list) in folder,
    // moving it there; false when it cannot go there.
    bool moveEntry(const QByteArray& oldList, const std::shared_ptr<const ShellFolder>& folder, const QByteArray& item,
                   std::vector<TRenamedItem>& renamed);
    // Gives a detached child of parent the item at the end of newList and
    // puts it back in order. Marks already stored under that name belong to
    // an item that is gone: they go, and are reported as missing.
    void insertRenamed(TNodeStorage* parent, const std::shared_ptr<const ShellFolder>& folder, TNodeStorage* entry,
                       QByteArrayView newList);
    void noteMissing(TNodeStorage* entry, bool withList);
    // Notes the checked items below entry that are gone, as its entry goes.
    void noteGoneBelow(TNodeStorage* entry, const TTakenBack& takenBack);

    TNodeStorage* FLastParent = nullptr;
    QStringList FRawPaths;
    QStringList FCheckedPaths;
    std::vector<TMissingItem> FMissing;
    std::vector<TMissingItem> FUnreachable;
    std::vector<TMissingItem> FNonFolders;
    // Checked items whose entries gave way to a renamed item since the last
    // GetCheckedPaths: reported by the next.
    std::vector<TMissingItem> FDisplaced;
    bool FHasStoredData = false;
};

// The folder browser's order of paths: regardless of case, exact text
// breaking ties, so letter-case twins keep a fixed order.
bool PathLessForDisplay(const QString& a, const QString& b);
// Drops every path lying inside another listed folder (one ending in "/"),
// whatever the order; equal paths both stay.
QStringList DropNestedPaths(const QStringList& paths);
