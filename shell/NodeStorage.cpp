// The check-state storage of the explorer tree.
#include "shell/NodeStorage.h"

#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "platform/UniqueFd.h"
#include "platform/ShellItemIds.h"
#include "shell/StreamReading.h"

#include <QBuffer>
#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Written by this version; older ones are read.
constexpr int32_t kNewestStorageVersion = 6;
// Deeper nesting than any path can have (PATH_MAX / 2 components) is a bad stream.
constexpr int kMaxStorageDepth = 2048;
constexpr int32_t kMaxClassNameBytes = 255;
// The most folders read to find items moved away from a folder, in one pass.
constexpr int kMostFoldersSearchedForMoves = 256;

QHash<QString, std::function<std::unique_ptr<TStreamableClass>()>>& userObjectClasses()
{
    static QHash<QString, std::function<std::unique_ptr<TStreamableClass>()>> classes;
    return classes;
}

// The status of path, reached one folder at a time, so that a path longer
// than the system takes whole is read too (the tree shows such folders).
// 0, or the errno of the step that failed: ENOENT and ENOTDIR mean the item
// is gone, anything else that it may be there but out of reach.
int statByParts(const QByteArray& path, struct stat& st)
{
    // The root has no folder above it to be reached from.
    if (path == "/")
        return ::stat("/", &st) == 0 ? 0 : (errno ? errno : EIO);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || slash == path.size() - 1)
        return ENOENT;
    // Search permission is all a folder on the way needs.
    qm::TUniqueFd parent(OpenFolderByParts(slash == 0 ? QByteArray("/") : path.left(slash), O_PATH));
    if (!parent.IsOpen())
        return errno ? errno : EIO;
    if (::fstatat(parent.Get(), path.constData() + slash + 1, &st, 0) != 0)
        return errno ? errno : EIO;
    return 0;
}

std::unique_ptr<TStreamableClass> makeUserObject(const QString& name)
{
    const auto it = userObjectClasses().constFind(name);
    if (it == userObjectClasses().constEnd())
        throw EStreamError(("class not registered: " + name).toStdString());
    return it.value()();
}

// The offset of the last item of a list (0 for the Desktop).
int lastItemOffset(PCItemIDList pidl)
{
    if (!pidl)
        return 0;
    int offset = 0, last = 0;
    while (uint16_t cb = shellids::ReadCb(pidl + offset)) {
        last = offset;
        offset += cb;
    }
    return last;
}

// The smallest number of bytes one stored entry can take at version v.
int64_t minEntryBytes(int32_t v, bool withVersion)
{
    int64_t n = (withVersion ? 4 : 0) + 4 + 1 + 1 + (v < 2 ? 1 : 2) + 3 * 4;
    if (v >= 1)
        n += 1;
    if (v >= 4)
        n += 9 + 4 + 4 + 3 * 4 + 4;
    if (v >= 6)
        n += 8;
    return n;
}

template <typename T>
void readArray(streamio::Reader& in, std::vector<T>& out)
{
    const int32_t n = in.count(sizeof(T));
    // Room as the values come: a pipe's count is not checked against its size.
    out.clear();
    out.reserve(std::min<size_t>(size_t(n), 4096));
    for (int32_t i = 0; i < n; ++i)
        out.push_back(sizeof(T) == 1 ? T(in.u8()) : T(in.u16()));
}

template <typename T>
void writeArray(QIODevice* stream, const std::vector<T>& values)
{
    streamio::writeI32(stream, int32_t(values.size()));
    for (T value : values) {
        if constexpr (sizeof(T) == 1)
            streamio::writeU8(stream, value);
        else
            streamio::writeU16(stream, value);
    }
}

// Gives every entry below entry that has none the identity of its item now.
void learnIdentities(TNodeStorage* entry)
{
    TNodeStorageList* children = entry->Children();
    if (!children || children->isEmpty())
        return;
    const auto folder = entry->GetFolder();
    for (TNodeStorage* child : *children) {
        if (folder && !child->Identity.known)
            folder->childIdentity(child->LastItem(), child->Identity);
        learnIdentities(child);
    }
}

} // namespace

void RegisterStorageUserObjectClass(const QString& name, std::function<std::unique_ptr<TStreamableClass>()> factory)
{
    userObjectClasses().insert(name, std::move(factory));
}

bool PathLessForDisplay(const QString& a, const QString& b)
{
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int c = collator.compare(a, b);
    if (c != 0)
        return c < 0;
    return a < b;
}

QStringList DropNestedPaths(const QStringList& paths)
{
    QSet<QString> folders;
    for (const QString& p : paths) {
        if (p.endsWith('/'))
            folders.insert(p);
    }
    QStringList kept;
    for (const QString& p : paths) {
        bool nested = false;
        // Every strict prefix of p that ends in "/" is a candidate parent.
        for (qsizetype i = p.indexOf('/'); i >= 0 && i + 1 < p.size(); i = p.indexOf('/', i + 1)) {
            if (folders.contains(p.left(i + 1))) {
                nested = true;
                break;
            }
        }
        if (!nested)
            kept << p;
    }
    return kept;
}

// ---------------------------------------------------------------------------

TNodeStorageList::~TNodeStorageList()
{
    ClearItems();
}

void TNodeStorageList::ClearItems()
{
    // Detach first, so a dying entry's cache check never meets half a list.
    const QList<TNodeStorage*> items = *this;
    clear();
    for (TNodeStorage* entry : items)
        delete entry;
}

void TNodeStorageList::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    loadItems(stream, version, readVerFromStream, 1);
}

void TNodeStorageList::loadItems(QIODevice* stream, int32_t version, bool readVerFromStream, int depth)
{
    TStreamableList<TNodeStorage*>::LoadFromStream(stream, version, readVerFromStream);
    streamio::Reader in(stream);
    const int32_t count = in.count(minEntryBytes(StreamVersion, readVerFromStream));
    for (int32_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<TNodeStorage>(nullptr, FOwner);
        entry->loadEntry(stream, version, readVerFromStream, depth);
        if (entry->resolves())
            append(entry.release());
    }
    if (FOwner)
        FOwner->sortChildren();
}

void TNodeStorageList::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableList<TNodeStorage*>::SaveToStream(stream, version, writeVerToStream);
    streamio::writeI32(stream, int32_t(size()));
    for (TNodeStorage* entry : *this)
        entry->SaveToStream(stream, version, writeVerToStream);
}

// ---------------------------------------------------------------------------

TNodeStorage::TNodeStorage(PItemIDList fullPIDL, TNodeStorage* parent) : FParent(parent)
{
    SetFullPIDL(fullPIDL);
}

TNodeStorage::~TNodeStorage()
{
    if (TRootNodeStorage* root = RootNode())
        root->ForgetLastParent(this);
    TNodeStorage::Clear(false);
    FChildren.reset();
}

void TNodeStorage::SetFullPIDL(PItemIDList pidl)
{
    std::free(FFullPIDL);
    FFullPIDL = pidl;
    FLastItemOffset = lastItemOffset(pidl);
}

QByteArrayView TNodeStorage::LastItem() const
{
    if (!FFullPIDL)
        return {};
    const uint8_t* item = FFullPIDL + FLastItemOffset;
    const uint16_t cb = shellids::ReadCb(item);
    return QByteArrayView(reinterpret_cast<const char*>(item), qsizetype(cb) + 2);
}

TNodeStorageList* TNodeStorage::EnsureChildren()
{
    if (!FChildren)
        FChildren = std::make_unique<TNodeStorageList>(this);
    return FChildren.get();
}

std::shared_ptr<const ShellFolder> TNodeStorage::GetFolder()
{
    if (FFolder || !FFullPIDL)
        return FFolder;
    if (!FParent)
        FFolder = ShellFolder::Desktop();
    else if (const auto parentFolder = FParent->GetFolder())
        FFolder = parentFolder->bindToObject(LastItem());
    return FFolder;
}

TRootNodeStorage* TNodeStorage::RootNode()
{
    TNodeStorage* top = this;
    while (top->FParent)
        top = top->FParent;
    return dynamic_cast<TRootNodeStorage*>(top);
}

void TNodeStorage::Clear(bool freeUserObject)
{
    SetFullPIDL(nullptr);
    FFolder.reset();
    if (FChildren)
        FChildren->ClearItems();
    if (freeUserObject) {
        Data.UserObject.reset();
        Data.UserObjectClass.clear();
    }
}

void TNodeStorage::AssignTo(TNodeStorage* destination) const
{
    if (destination)
        destination->Assign(*this);
}

void TNodeStorage::Assign(const TNodeStorage& source)
{
    if (&source == this)
        return;
    TNodeStorage::Clear(false);
    FParent = nullptr;
    SetFullPIDL(TCommonPIDLManager().CopyPIDL(source.FFullPIDL));
    if (source.FChildren) {
        TNodeStorageList* children = EnsureChildren();
        for (TNodeStorage* sourceChild : *source.FChildren) {
            auto child = std::make_unique<TNodeStorage>(nullptr, this);
            child->Assign(*sourceChild);
            child->FParent = this;
            children->append(child.release());
        }
    }
    Identity = source.Identity;
    Data.Kinds = source.Data.Kinds;
    Data.CheckState = source.Data.CheckState;
    Data.CheckType = source.Data.CheckType;
    Data.Columns = source.Data.Columns;
    if (source.Data.UserObject) {
        if (!Data.UserObject) {
            Data.UserObject = makeUserObject(source.Data.UserObjectClass);
            Data.UserObjectClass = source.Data.UserObjectClass;
        }
        // A user object copies itself through its stream.
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        source.Data.UserObject->SaveToStream(&buffer, kNewestStorageVersion, true);
        buffer.seek(0);
        Data.UserObject->LoadFromStream(&buffer, kNewestStorageVersion, true);
    }
}

void TNodeStorage::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    loadEntry(stream, version, readVerFromStream, 0);
}

void TNodeStorage::loadEntry(QIODevice* stream, int32_t version, bool readVerFromStream, int depth)
{
    if (depth > kMaxStorageDepth)
        throw EStreamError("storage nested too deeply");
    TStreamableClass::LoadFromStream(stream, version, readVerFromStream);
    const int32_t v = StreamVersion;
    if (v < 0 || v > kNewestStorageVersion)
        throw EStreamError("unknown storage version");
    streamio::Reader in(stream);
    TNodeStorage::Clear(false);
    PItemIDList pidl = nullptr;
    try {
        pidl = TCommonPIDLManager().LoadFromStream(stream);
    } catch (const EPIDLStreamError& e) {
        throw EStreamError(e.what());
    }
    SetFullPIDL(pidl);
    // The tree of entries mirrors the namespace: a child is its parent's
    // list and one more item, the root the Desktop.
    if (FParent) {
        if (!FFullPIDL || !FParent->FFullPIDL || !ILIsParent(FParent->FFullPIDL, FFullPIDL, true))
            throw EStreamError("entry is not a child of its parent");
    } else if (FFullPIDL && !TCommonPIDLManager().IsDesktopFolder(FFullPIDL)) {
        throw EStreamError("root entry is not the Desktop");
    }
    if (in.u8())
        EnsureChildren()->loadItems(stream, version, readVerFromStream, depth + 1);
    Data.Kinds = in.u8();
    Data.CheckState = TCheckState(in.u8());
    Data.CheckType = v < 2 ? ctNone : TCheckType(in.u8());
    if (Data.CheckState > csMixedDisabled || Data.CheckType > ctButton)
        throw EStreamError("check state out of range");
    readArray(in, Data.Columns.Widths);
    readArray(in, Data.Columns.Positions);
    readArray(in, Data.Columns.Visible);
    Data.UserObject.reset();
    Data.UserObjectClass.clear();
    if (v >= 1 && in.u8()) {
        const int32_t length = in.count(1);
        if (length > kMaxClassNameBytes)
            throw EStreamError("class name too long");
        const QByteArray name = in.bytes(length);
        Data.UserObjectClass = QString::fromLatin1(name);
        Data.UserObject = makeUserObject(Data.UserObjectClass);
        Data.UserObject->LoadFromStream(stream, version, readVerFromStream);
    }
    if (v >= 4) {
        Data.Tail.Byte = in.u8();
        Data.Tail.First = in.i32();
        Data.Tail.Second = in.i32();
        Data.Tail.First = in.i32();
        Data.Tail.Second = in.i32();
        for (int32_t& value : Data.Columns.Reserved)
            value = in.i32();
        Data.Tail.Last = in.i32();
    }
    if (v >= 6)
        Data.Tail.Wide = in.i64();
}

bool TNodeStorage::resolves()
{
    // An entry stays while its item still exists; the Desktop always does.
    TCommonPIDLManager m;
    if (!FFullPIDL || m.IsDesktopFolder(FFullPIDL))
        return true;
    const QByteArrayView whole = PIDLView(FFullPIDL);
    QByteArray parentList(whole.data(), FLastItemOffset);
    parentList.append(2, '\0');
    const auto folder = ShellFolder::BindList(parentList);
    return folder && (folder->getAttributesOf(LastItem(), SFGAO_FOLDER | SFGAO_VALIDATE) & SFGAO_VALIDATE);
}

void TNodeStorage::sortChildren()
{
    if (!FChildren || FChildren->size() < 2)
        return;
    const auto folder = GetFolder();
    if (!folder) {
        // Nothing below a folder that cannot be bound can be found again.
        FChildren->ClearItems();
        return;
    }
    std::stable_sort(FChildren->begin(), FChildren->end(), [&](TNodeStorage* a, TNodeStorage* b) {
        return folder->compareIDs(0, a->LastItem(), b->LastItem()) < 0;
    });
    for (qsizetype i = 1; i < FChildren->size(); ++i) {
        if (folder->compareIDs(0, FChildren->at(i - 1)->LastItem(), FChildren->at(i)->LastItem()) == 0)
            throw EStreamError("an item is stored twice");
    }
}

void TNodeStorage::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableClass::SaveToStream(stream, version, writeVerToStream);
    TCommonPIDLManager().SaveToStream(stream, FFullPIDL);
    streamio::writeU8(stream, FChildren ? 1 : 0);
    if (FChildren)
        FChildren->SaveToStream(stream, version, writeVerToStream);
    streamio::writeU8(stream, Data.Kinds);
    streamio::writeU8(stream, Data.CheckState);
    if (version >= 2)
        streamio::writeU8(stream, Data.CheckType);
    writeArray(stream, Data.Columns.Widths);
    writeArray(stream, Data.Columns.Positions);
    writeArray(stream, Data.Columns.Visible);
    if (version >= 1) {
        streamio::writeU8(stream, Data.UserObject ? 1 : 0);
        if (Data.UserObject) {
            const QByteArray name = Data.UserObjectClass.toLatin1();
            streamio::writeI32(stream, int32_t(name.size()));
            stream->write(name);
            Data.UserObject->SaveToStream(stream, version, writeVerToStream);
        }
    }
    // The tail goes out whatever the version.
    streamio::writeU8(stream, Data.Tail.Byte);
    streamio::writeI32(stream, Data.Tail.First);
    streamio::writeI32(stream, Data.Tail.Second);
    streamio::writeI32(stream, Data.Tail.First);
    streamio::writeI32(stream, Data.Tail.Second);
    for (int32_t value : Data.Columns.Reserved)
        streamio::writeI32(stream, value);
    streamio::writeI32(stream, Data.Tail.Last);
    streamio::writeI64(stream, Data.Tail.Wide);
}

// ---------------------------------------------------------------------------

TRootNodeStorage::TRootNodeStorage() : TNodeStorage(PIDLFromBytes(QByteArray(2, '\0')), nullptr)
{
    EnsureChildren();
}

TRootNodeStorage::~TRootNodeStorage()
{
    TRootNodeStorage::Clear(true);
    FChildren.reset();
}

void TRootNodeStorage::ForgetLastParent(const TNodeStorage* dying)
{
    if (FLastParent == dying)
        FLastParent = nullptr;
}

void TRootNodeStorage::Clear(bool freeUserObject)
{
    FRawPaths.clear();
    FCheckedPaths.clear();
    FMissing.clear();
    FUnreachable.clear();
    FDisplaced.clear();
    FHasStoredData = false;
    FLastParent = nullptr;
    TNodeStorage::Clear(freeUserObject);
    // The root always stands for the Desktop, so a cleared storage stores again.
    SetFullPIDL(PIDLFromBytes(QByteArray(2, '\0')));
}

void TRootNodeStorage::Assign(const TNodeStorage& source)
{
    if (&source == this)
        return;
    FLastParent = nullptr;
    if (const auto* root = dynamic_cast<const TRootNodeStorage*>(&source))
        FHasStoredData = root->FHasStoredData;
    TNodeStorage::Assign(source);
}

void TRootNodeStorage::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    FLastParent = nullptr;
    FRawPaths.clear();
    FCheckedPaths.clear();
    try {
        TNodeStorage::LoadFromStream(stream, version, readVerFromStream);
    } catch (...) {
        TRootNodeStorage::Clear(true);
        throw;
    }
    if (!FFullPIDL)
        SetFullPIDL(PIDLFromBytes(QByteArray(2, '\0')));
    EnsureChildren();
    FHasStoredData = true;
    // The stream keeps names only: what each item is on disk is taken now,
    // so that an item renamed or moved from now on keeps its marks, before
    // any folder of it is read.
    learnIdentities(this);
}

TNodeStorage* TRootNodeStorage::FindChild(QByteArrayView item, TNodeStorage* parent, bool create, bool intermediate)
{
    TNodeStorageList* list = parent->EnsureChildren();
    qsizetype lo = 0, hi = list->size() - 1;
    const std::shared_ptr<const ShellFolder> folder = parent->GetFolder();
    if (!list->isEmpty()) {
        if (!folder)
            return nullptr;
        while (lo <= hi) {
            const qsizetype mid = (lo + hi) / 2;
            const int c = folder->compareIDs(0, list->at(mid)->LastItem(), item);
            if (c == 0)
                return list->at(mid);
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
    } else if (create && !folder) {
        return nullptr;  // nothing can be found below an unbound folder
    }
    if (!create)
        return nullptr;
    QByteArray full = PIDLView(parent->FullPIDL()).toByteArray();
    full.chop(2);
    full.append(item.data(), item.size());
    auto entry = std::make_unique<TNodeStorage>(PIDLFromBytes(full), parent);
    folder->childIdentity(item, entry->Identity);
    if (intermediate && Data.CheckType == ctTriStateCheckBox) {
        entry->Data.CheckType = ctTriStateCheckBox;
        entry->Data.CheckState = csMixedNormal;
        entry->Data.Kinds = skCheckState;
    }
    list->insert(lo, entry.get());
    return entry.release();
}

TNodeStorage* TRootNodeStorage::Locate(PCItemIDList pidl, bool create)
{
    if (!pidl)
        return nullptr;
    TCommonPIDLManager m;
    if (m.IsDesktopFolder(pidl))
        return this;
    const QByteArrayView whole = PIDLView(pidl);
    const int last = lastItemOffset(pidl);
    // One item as a terminated one-item list.
    const auto itemAt = [&](int offset) {
        QByteArray item(whole.data() + offset, shellids::ReadCb(pidl + offset));
        item.append(2, '\0');
        return item;
    };
    // Siblings are usually asked one after another.
    if (FLastParent && FLastParent->FullPIDL()) {
        const QByteArrayView parentList = PIDLView(FLastParent->FullPIDL());
        if (parentList.size() == last + 2 && std::memcmp(parentList.data(), whole.data(), size_t(last)) == 0) {
            if (TNodeStorage* entry = FindChild(itemAt(last), FLastParent, create, false))
                return entry;
        }
    }
    FLastParent = nullptr;
    TNodeStorage* entry = this;
    for (int offset = 0; entry;) {
        const uint16_t cb = shellids::ReadCb(pidl + offset);
        const bool more = shellids::ReadCb(pidl + offset + cb) != 0;
        entry = FindChild(itemAt(offset), entry, create, more);
        if (!more)
            break;
        offset += cb;
    }
    if (entry)
        FLastParent = entry->Parent();
    return entry;
}

TNodeStorage* TRootNodeStorage::Find(PCItemIDList pidl, TStorageKinds kinds)
{
    TNodeStorage* entry = Locate(pidl, false);
    if (!entry)
        return nullptr;
    if (!FHasStoredData)
        return entry;
    return (entry->Data.Kinds & kinds) ? entry : nullptr;
}

bool TRootNodeStorage::TryFind(PCItemIDList pidl, TStorageKinds kinds, TNodeStorage*& entry)
{
    entry = Locate(pidl, false);
    if (entry && FHasStoredData && (entry->Data.Kinds & kinds))
        return true;
    entry = nullptr;
    return false;
}

TNodeStorage* TRootNodeStorage::Store(PCItemIDList pidl, TStorageKinds kinds)
{
    TNodeStorage* entry = Locate(pidl, true);
    if (entry) {
        FHasStoredData = true;
        entry->Data.Kinds |= kinds;
    }
    return entry;
}

void TRootNodeStorage::Delete(PCItemIDList pidl, TStorageKinds kinds, bool force, bool freeUserObject,
                              const TTakenBack& takenBack)
{
    TNodeStorage* entry = Locate(pidl, false);
    if (!entry)
        return;
    entry->Data.Kinds &= TStorageKinds(~kinds);
    // Unchecking a folder takes the marks below it; dropping only its
    // columns or its object leaves them, so the entry stays to hold them.
    const bool holdsMarksBelow = entry->Children() && !entry->Children()->isEmpty() && !(kinds & skCheckState);
    if (((entry->Data.Kinds || holdsMarksBelow) && !force) || entry == this) {
        if ((kinds & skUserObject) && freeUserObject) {
            entry->Data.UserObject.reset();
            entry->Data.UserObjectClass.clear();
        }
        if (entry == this) {
            Data.CheckState = csUncheckedNormal;
            FHasStoredData = false;
        } else if (kinds & skCheckState) {
            // The entry stays for its other payload: its mark is gone, so
            // it is no longer a checked path either.
            entry->Data.CheckState = csUncheckedNormal;
        }
        return;
    }
    // A checked item below whose folder was unchecked by itself (its last
    // checked item went, and the marks around it followed) is gone, not
    // unchecked by the user: it is named with the others gone, unless the
    // caller says the user took it back. A folder that is gone itself has
    // been named already, its marks with it.
    if (entry->resolves())
        noteGoneBelow(entry, takenBack);
    if (FLastParent == entry)
        FLastParent = nullptr;
    if (TNodeStorage* parent = entry->Parent(); parent && parent->Children())
        parent->Children()->removeOne(entry);
    delete entry;  // and everything stored below it
}

void TRootNodeStorage::noteGoneBelow(TNodeStorage* entry, const TTakenBack& takenBack)
{
    if (!entry->Children())
        return;
    for (TNodeStorage* child : *entry->Children()) {
        if (takenBack && takenBack(child))
            continue;
        if (child->resolves())
            noteGoneBelow(child, takenBack);
        else
            noteMissing(child, false);
    }
}

void TRootNodeStorage::DropGone(PCItemIDList pidl)
{
    TNodeStorage* entry = Locate(pidl, false);
    if (!entry || entry == this)
        return;
    noteMissing(entry, false);
    Delete(pidl, skCheckState, true, false);
}

void TNodeStorage::replacePrefix(int prefixSize, QByteArrayView newPrefix)
{
    QByteArray list = PIDLView(FFullPIDL).toByteArray();
    list.replace(0, prefixSize, newPrefix.toByteArray());
    SetFullPIDL(PIDLFromBytes(list));
    FFolder.reset();
    if (FChildren)
        for (TNodeStorage* child : *FChildren)
            child->replacePrefix(prefixSize, newPrefix);
}

void TRootNodeStorage::ChangePIDL(PCItemIDList oldPIDL, PCItemIDList newPIDL)
{
    TNodeStorage* entry = oldPIDL && newPIDL ? Locate(oldPIDL, false) : nullptr;
    if (!entry || entry == this || !ILIsParent(entry->Parent()->FullPIDL(), newPIDL, true))
        return;
    TNodeStorage* parent = entry->Parent();
    const auto folder = parent->GetFolder();
    if (!folder)
        return;
    parent->Children()->removeOne(entry);
    FLastParent = nullptr;
    insertRenamed(parent, folder, entry, PIDLView(newPIDL));
}

void TRootNodeStorage::insertRenamed(TNodeStorage* parent, const std::shared_ptr<const ShellFolder>& folder,
                                     TNodeStorage* entry, QByteArrayView newList)
{
    // The lists without their terminators are the prefixes below.
    entry->replacePrefix(int(PIDLView(entry->FullPIDL()).size()) - 2, newList.first(newList.size() - 2));
    TNodeStorageList* list = parent->Children();
    const auto at = std::lower_bound(list->begin(), list->end(), entry, [&](TNodeStorage* a, TNodeStorage* b) {
        return folder->compareIDs(0, a->LastItem(), b->LastItem()) < 0;
    });
    if (at != list->end() && folder->compareIDs(0, (*at)->LastItem(), entry->LastItem()) == 0) {
        // A rename never replaces an item, so marks already under the new
        // name belong to one that is gone: the renamed item's marks win.
        noteMissing(*at, false);
        delete *at;
        *at = entry;
        return;
    }
    list->insert(at, entry);
}

void TRootNodeStorage::noteMissing(TNodeStorage* entry, bool withList)
{
    const QByteArrayView list = PIDLView(entry->FullPIDL());
    if (entry->Data.CheckState == csCheckedNormal && entry->FullPIDL()) {
        const ShellLocation where = LocateIdList(list);
        const QString path = IdListToPath(list);
        if (where.kind == ShellLocation::Path && !where.inTrash && !path.isEmpty()) {
            const bool folder = shellids::ViewItem(entry->FullPIDL() + entry->FLastItemOffset).isFolderHint();
            (withList ? FMissing : FDisplaced)
                .push_back({folder ? path + '/' : path, withList ? list.toByteArray() : QByteArray()});
        }
    }
    if (!withList && entry->Children()) {
        for (TNodeStorage* child : *entry->Children())
            noteMissing(child, false);
    }
}

std::vector<TRootNodeStorage::TRenamedItem> TRootNodeStorage::FollowRenamedItems(PCItemIDList folder, bool deep)
{
    std::vector<TRenamedItem> renamed;
    std::vector<QByteArray> lost;
    if (TNodeStorage* entry = folder ? Locate(folder, false) : this)
        followRenamesBelow(entry, deep, renamed, lost);
    // Entries move between folders only once no walk over them runs.
    followMovedItems(lost, renamed);
    return renamed;
}

void TRootNodeStorage::followRenamesBelow(TNodeStorage* parent, bool deep, std::vector<TRenamedItem>& renamed,
                                          std::vector<QByteArray>& lost)
{
    TNodeStorageList* list = parent->Children();
    if (!list || list->isEmpty())
        return;
    const auto folder = parent->GetFolder();
    if (!folder)
        return;
    // The children that are no longer where their names say.
    QList<TNodeStorage*> moved;
    QList<ShellItemIdentity> ids;
    for (TNodeStorage* child : *list) {
        ShellItemIdentity now;
        const bool there = folder->childIdentity(child->LastItem(), now);
        if (!child->Identity.known)
            child->Identity = now;  // an entry read from a stream: from now on
        else if (!there || now != child->Identity) {
            moved << child;
            ids << child->Identity;
        }
    }
    if (!moved.isEmpty()) {
        const QList<QByteArray> found = folder->childrenWithIdentities(ids);
        QList<qsizetype> following;
        for (qsizetype i = 0; i < moved.size(); ++i) {
            // A name that is no text would give the item no path at all.
            const bool usable = !found[i].isEmpty()
                && IsDecodableName(shellids::ViewItem(reinterpret_cast<const uint8_t*>(found[i].constData())).name());
            if (usable)
                following << i;
        }
        for (qsizetype i = 0; i < moved.size(); ++i) {
            if (following.contains(i))
                continue;
            // Not in the folder any more. Another item under the same name
            // (not one renamed to it) is the one the user sees checked.
            bool taken = false;
            for (qsizetype k : following)
                taken = taken || folder->compareIDs(0, found[k], moved[i]->LastItem()) == 0;
            ShellItemIdentity now;
            if (!taken && folder->childIdentity(moved[i]->LastItem(), now))
                moved[i]->Identity = now;
            else if (!taken)
                lost.push_back(PIDLView(moved[i]->FullPIDL()).toByteArray());  // moved out, or gone
        }
        FLastParent = nullptr;
        for (qsizetype k : following)
            list->removeOne(moved[k]);
        QByteArray prefix = PIDLView(parent->FullPIDL()).toByteArray();
        prefix.chop(2);
        for (qsizetype k : following) {
            QByteArray oldList = PIDLView(moved[k]->FullPIDL()).toByteArray();
            insertRenamed(parent, folder, moved[k], QByteArray(prefix + found[k]));
            renamed.push_back({std::move(oldList), PIDLView(moved[k]->FullPIDL()).toByteArray()});
        }
    }
    if (deep) {
        const QList<TNodeStorage*> children = *list;
        for (TNodeStorage* child : children)
            followRenamesBelow(child, true, renamed, lost);
    }
}

void TRootNodeStorage::followMovedItems(const std::vector<QByteArray>& lost, std::vector<TRenamedItem>& renamed)
{
    struct Sought {
        QByteArray list;
        ShellItemIdentity id;
        QByteArray name;
    };
    const auto nameOf = [](QByteArrayView item) {
        return shellids::ViewItem(reinterpret_cast<const uint8_t*>(item.data())).name().toByteArray();
    };
    std::vector<Sought> sought;
    for (const QByteArray& list : lost) {
        TNodeStorage* entry = Locate(reinterpret_cast<PCItemIDList>(list.constData()), false);
        if (entry && entry != this && entry->Identity.known)
            sought.push_back({list, entry->Identity, nameOf(entry->LastItem())});
    }
    // A folder moved by another program, under its own name, went where
    // the user can see it from where it was: into a folder above it, or
    // into one beside such a folder. The search goes no further, and reads a bounded number of
    // folders: a folder truly gone is looked for each time its folder is read.
    int budget = kMostFoldersSearchedForMoves;
    QSet<QByteArray> searched;
    const auto searchIn = [&](const std::shared_ptr<const ShellFolder>& folder) {
        if (!folder || sought.empty() || budget <= 0 || searched.contains(folder->absoluteList()))
            return;
        searched.insert(folder->absoluteList());
        --budget;
        QList<ShellItemIdentity> ids;
        for (const Sought& s : sought)
            ids << s.id;
        const QList<QByteArray> found = folder->childrenWithIdentities(ids);
        std::vector<Sought> still;
        for (qsizetype i = 0; i < found.size(); ++i) {
            const QByteArray& item = found[i];
            // An item moved keeps its name: an inode number freed by a
            // removal and taken by a new item elsewhere is not the item.
            const bool usable = !item.isEmpty() && nameOf(item) == sought[size_t(i)].name && IsDecodableName(nameOf(item));
            if (!usable || !moveEntry(sought[size_t(i)].list, folder, item, renamed))
                still.push_back(std::move(sought[size_t(i)]));
        }
        sought = std::move(still);
    };
    const std::vector<Sought> all = sought;
    for (const Sought& one : all) {
        const auto stillSought = [&] {
            return std::any_of(sought.begin(), sought.end(), [&](const Sought& s) { return s.list == one.list; });
        };
        // The folders above the entry's item, nearest first, up to the Desktop.
        QByteArray up = one.list;
        while (budget > 0 && stillSought() && PIDLView(reinterpret_cast<PCItemIDList>(up.constData())).size() > 2) {
            up.truncate(lastItemOffset(reinterpret_cast<PCItemIDList>(up.constData())));
            up.append(2, '\0');
            const auto folder = ShellFolder::BindList(up);
            if (!folder)
                continue;
            searchIn(folder);
            // A folder on another device cannot hold the item without a copy.
            folder->enumObjects(SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN, [&](const QByteArray& child) {
                ShellItemIdentity id;
                if (folder->childIdentity(child, id) && id.device == one.id.device)
                    searchIn(folder->bindToObject(child));
                return stillSought() && budget > 0;
            });
        }
    }
}

bool TRootNodeStorage::moveEntry(const QByteArray& oldList, const std::shared_ptr<const ShellFolder>& folder,
                                 const QByteArray& item, std::vector<TRenamedItem>& renamed)
{
    TNodeStorage* entry = Locate(reinterpret_cast<PCItemIDList>(oldList.constData()), false);
    if (!entry || entry == this)
        return false;
    TNodeStorage* parent = Locate(reinterpret_cast<PCItemIDList>(folder->absoluteList().constData()), true);
    // A folder cannot go into itself.
    for (TNodeStorage* p = parent; p; p = p->Parent())
        if (p == entry)
            return false;
    const auto parentFolder = parent ? parent->GetFolder() : nullptr;
    if (!parentFolder)
        return false;
    FLastParent = nullptr;
    entry->Parent()->Children()->removeOne(entry);
    entry->FParent = parent;
    parent->EnsureChildren();
    QByteArray newList = folder->absoluteList();
    newList.chop(2);
    newList += item;
    insertRenamed(parent, parentFolder, entry, newList);
    renamed.push_back({oldList, PIDLView(entry->FullPIDL()).toByteArray()});
    return true;
}

void TRootNodeStorage::CollectCheckedPaths(TNodeStorage* entry)
{
    if (entry->Data.CheckState == csCheckedNormal && entry->FullPIDL()) {
        // The path comes from the name alone: the entry's own status may be
        // out of reach while the entry is there.
        const QByteArrayView list = PIDLView(entry->FullPIDL());
        const ShellLocation where = LocateIdList(list);
        const QString name = where.kind == ShellLocation::Path && !where.inTrash && IsDecodableName(where.path)
                                 ? IdListToPath(list)
                                 : QString();
        struct stat st {};
        const int error = name.isEmpty() ? ENOENT : statByParts(QFile::encodeName(name), st);
        if (!error) {
            if (S_ISDIR(st.st_mode)) {
                FRawPaths << (name.endsWith('/') ? name : name + '/');
            } else {
                FRawPaths << name;
                FNonFolders.push_back({name, list.toByteArray()});
            }
        } else if (error == ENOENT || error == ENOTDIR) {
            noteMissing(entry, true);
        } else {
            // There, as far as anyone can tell: its mark stays, and the user
            // learns it cannot be taken as it is.
            const bool folder = shellids::ViewItem(entry->FullPIDL() + entry->FLastItemOffset).isFolderHint();
            FUnreachable.push_back({folder && !name.endsWith('/') ? name + '/' : name, PIDLView(entry->FullPIDL()).toByteArray()});
        }
    }
    if (entry->Children()) {
        for (TNodeStorage* child : *entry->Children())
            CollectCheckedPaths(child);
    }
}

namespace {

bool holdsCheckedBelow(const TNodeStorage* entry)
{
    if (!entry->Children())
        return false;
    return std::any_of(entry->Children()->begin(), entry->Children()->end(), [](const TNodeStorage* child) {
        return ((child->Data.Kinds & skCheckState) && child->Data.CheckState == csCheckedNormal)
               || holdsCheckedBelow(child);
    });
}

} // namespace

bool TRootNodeStorage::HoldsCheckedItems() const
{
    return holdsCheckedBelow(this);
}

const QStringList& TRootNodeStorage::GetCheckedPaths()
{
    FollowRenamedItems(nullptr, true);
    FRawPaths.clear();
    FUnreachable.clear();
    FNonFolders.clear();
    FMissing = std::move(FDisplaced);
    FDisplaced.clear();
    CollectCheckedPaths(this);
    FCheckedPaths = DropNestedPaths(FRawPaths);
    std::sort(FCheckedPaths.begin(), FCheckedPaths.end(), PathLessForDisplay);
    // A gone item inside a folder that is taken whole, or inside another
    // gone one, is no news of its own.
    QStringList missingPaths = FCheckedPaths;
    for (const TMissingItem& m : FMissing)
        missingPaths << m.Path;
    const QStringList outermost = DropNestedPaths(missingPaths);
    std::vector<TMissingItem> missing;
    for (TMissingItem& m : FMissing) {
        const bool listed = std::any_of(missing.begin(), missing.end(), [&](const TMissingItem& o) { return o.Path == m.Path; });
        if (outermost.contains(m.Path) && !FCheckedPaths.contains(m.Path) && !listed)
            missing.push_back(std::move(m));
    }
    std::sort(missing.begin(), missing.end(),
              [](const TMissingItem& a, const TMissingItem& b) { return PathLessForDisplay(a.Path, b.Path); });
    FMissing = std::move(missing);
    // One inside a folder that is taken whole goes with it.
    const QStringList taken = FCheckedPaths;
    const auto insideTaken = [&](const TMissingItem& u) {
        return std::any_of(taken.begin(), taken.end(), [&](const QString& t) { return t.endsWith('/') && u.Path.startsWith(t); });
    };
    const auto byPath = [](const TMissingItem& a, const TMissingItem& b) { return PathLessForDisplay(a.Path, b.Path); };
    std::erase_if(FUnreachable, insideTaken);
    std::sort(FUnreachable.begin(), FUnreachable.end(), byPath);
    std::erase_if(FNonFolders, insideTaken);
    std::sort(FNonFolders.begin(), FNonFolders.end(), byPath);
    return FCheckedPaths;
}
