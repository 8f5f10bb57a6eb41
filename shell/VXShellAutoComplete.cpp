#include "shell/VXShellAutoComplete.h"

#include "platform/ShellFolder.h"
#include "shell/ShCommonObjects.h"

#include <QFileInfo>
#include <QSet>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcAutoComplete, "quavermint.shell.autocomplete")

bool lessNoCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// The entries a reading takes in at least before it merges them with those
// read before.
constexpr size_t kFirstChunk = 1024;

// The children of folder of the kinds contents asks for, in the order the
// folder shows them in the explorer tree, folders first, then by name: a
// folder on disk lists its entries in no useful order (hash order on many
// file systems). Stops early when cancelled.
std::vector<OwnedPIDL> sortedChildren(TNamespace* folder, TAutoCompleteContents contents,
                                      const std::atomic<bool>* cancelled = nullptr)
{
    std::vector<OwnedPIDL> children;
    folder->EnumerateChildren(
        0, contents & accFileSysDirs, contents & accFileSysFiles, contents & accHidden,
        [&children, cancelled](uintptr_t, PItemIDList child, TNamespace*, void*, bool& stop) {
            children.emplace_back(child);
            stop = cancelled && cancelled->load(std::memory_order_relaxed);
            return true;
        },
        nullptr);
    if (const auto shellFolder = folder->GetShellFolder())
        std::stable_sort(children.begin(), children.end(), [&shellFolder](const auto& a, const auto& b) {
            return shellFolder->compareIDs(0, PIDLView(a.get()), PIDLView(b.get())) < 0;
        });
    return children;
}

// The item of folder's child (a relative list) as a listing offers it, or
// none when contents leave it out. The item stands on its own absolute
// list: the folder item it came from may be gone before the candidates are
// read. checkKind: the child did not come from a listing that asked for
// its kind.
std::unique_ptr<TNamespace> makeItem(PCItemIDList folder, PCItemIDList child, TAutoCompleteContents contents,
                                     bool checkKind)
{
    auto item = std::make_unique<TNamespace>(TCommonPIDLManager().AppendPIDL(folder, child), nullptr);
    // A name that is not valid text has no path to offer: it would stand
    // as a blank row.
    if (item->GetNameParseAddress().isEmpty())
        return nullptr;
    if (checkKind && !(item->GetFolder() ? contents & accFileSysDirs : contents & accFileSysFiles))
        return nullptr;
    if (item->GetHidden() && !(contents & accHidden))
        return nullptr;
    if ((contents & accFileSysOnly) && !item->GetFileSystem())
        return nullptr;
    return item;
}

// A path with each run of slashes made one: "/a//b/" names the folder
// "/a/b/" names, and only in that form does it meet the names of the items.
QString collapseSlashes(const QString& path)
{
    if (!path.contains(QLatin1String("//")))
        return path;
    QString out;
    out.reserve(path.size());
    for (const QChar c : path)
        if (c != '/' || !out.endsWith('/'))
            out += c;
    return out;
}

// The name of path inside folder, empty when it lies elsewhere.
QString nameIn(QString folder, const QString& givenPath)
{
    folder = collapseSlashes(folder);
    if (!folder.endsWith('/'))
        folder += '/';
    const QString path = collapseSlashes(givenPath);
    if (!path.startsWith(folder))
        return {};
    const QString name = path.mid(folder.size());
    return name.contains('/') ? QString() : name;
}

} // namespace

void TCustomVXShellAutoComplete::SetCurrentDir(const QString& givenPath)
{
    // Kept in one form: the changes heard in the folder are matched with
    // the names of its items.
    const QString path = collapseSlashes(givenPath);
    if (path == FCurrentDir || !QFileInfo(path).isDir())
        return;
    FCurrentDirValid = true;
    FCurrentDir = path;
}

void TCustomVXShellAutoComplete::Refresh()
{
    if (!FCurrentDirValid)
        return;
    FNamespaces.Clear();
    FListedFolder.reset();
    FListedCount = 0;
    FListingOut = false;
    if ((Contents & accCurrentDir) && QFileInfo(FCurrentDir).isDir()) {
        // The typed folder may vanish or refuse listing while the user
        // types: that only leaves its entries out.
        try {
            FListedFolder = TNamespace::CreateFromFileName(FCurrentDir);
            enumerate(FListedFolder.get());
            FListedCount = FNamespaces.Count();
        } catch (const std::exception& e) {
            qCInfo(lcAutoComplete) << "completion skips" << FCurrentDir << ":" << e.what();
            FListedFolder.reset();
            FNamespaces.Clear();
        }
    }
    enumerateOthers();
}

void TCustomVXShellAutoComplete::enumerateOthers()
{
    if ((Contents & accDesktop) && SpecialFolderDesktop)
        enumerate(SpecialFolderDesktop);
    if ((Contents & accFavorites) && SpecialFolderFavorites)
        enumerate(SpecialFolderFavorites);
    if ((Contents & accMyComputer) && SpecialFolderComputer)
        enumerate(SpecialFolderComputer);
}

std::unique_ptr<TAutoCompleteListing> TCustomVXShellAutoComplete::StartListing(const QString& path)
{
    SetCurrentDir(path);
    if (!FCurrentDirValid || FCurrentDir != collapseSlashes(path))
        return nullptr;
    if (!(Contents & accCurrentDir) || !QFileInfo(FCurrentDir).isDir()) {
        Refresh();
        GetStrings();
        return nullptr;
    }
    FNamespaces.Clear();
    FListedFolder.reset();
    FListedCount = 0;
    enumerateOthers();
    auto listing = std::make_unique<TAutoCompleteListing>();
    listing->Folder = FCurrentDir;
    listing->Contents = Contents;
    for (int k = 0; k < FNamespaces.Count(); ++k)
        listing->Others << FNamespaces.Items(k)->GetNameParseAddress();
    FListingOut = true;
    GetStrings();
    return listing;
}

void TCustomVXShellAutoComplete::enumerate(TNamespace* folder)
{
    // The whole listing is read first, so a handler's Terminate still ends
    // this folder after its item.
    bool terminate = false;
    for (auto& child : sortedChildren(folder, Contents)) {
        addItem(child.release(), folder, terminate);
        if (terminate)
            break;
    }
}

bool TCustomVXShellAutoComplete::addItem(PItemIDList childPIDL, TNamespace* parent, bool& terminate)
{
    const OwnedPIDL child(childPIDL);
    auto item = makeItem(parent->AbsolutePIDL(), child.get(), Contents, false);
    if (!item)
        return true;
    if ((Contents & accRecursive) && item->GetFolder())
        enumerate(item.get());
    bool allow = true;
    if (OnAutoCompleteAddItem)
        OnAutoCompleteAddItem(this, item.get(), allow, terminate);
    if (allow)
        FNamespaces.Add(std::move(item));
    return true;
}

const QStringList& TCustomVXShellAutoComplete::GetStrings()
{
    FStrings.clear();
    // Room for the entries that changes followed later add.
    FStrings.reserve(FNamespaces.Count() + 1024);
    for (int i = 0; i < FNamespaces.Count(); ++i)
        FStrings << FNamespaces.Items(i)->GetNameParseAddress();
    if (Contents & accSortList)
        std::sort(FStrings.begin(), FStrings.end(), lessNoCase);
    return FStrings;
}

std::unique_ptr<TNamespace> TCustomVXShellAutoComplete::listedItem(const QByteArray& child)
{
    auto item = makeItem(FListedFolder->AbsolutePIDL(), reinterpret_cast<PCItemIDList>(child.constData()), Contents, true);
    if (!item)
        return nullptr;
    bool allow = true;
    bool terminate = false;
    if (OnAutoCompleteAddItem)
        OnAutoCompleteAddItem(this, item.get(), allow, terminate);
    return allow ? std::move(item) : nullptr;
}

std::unique_ptr<TAutoCompleteListing> TCustomVXShellAutoComplete::TakeListing()
{
    if (!FListedFolder)
        return nullptr;
    auto listing = std::make_unique<TAutoCompleteListing>();
    listing->Folder = FCurrentDir;
    listing->Contents = Contents;
    listing->FolderItem = std::move(FListedFolder);
    listing->Items.reserve(size_t(FListedCount));
    std::vector<std::unique_ptr<TNamespace>> others;
    for (int k = 0; k < FNamespaces.Count(); ++k) {
        if (k < FListedCount) {
            listing->Items.push_back(FNamespaces.Take(k));
        } else {
            listing->Others << FNamespaces.Items(k)->GetNameParseAddress();
            others.push_back(FNamespaces.Take(k));
        }
    }
    FNamespaces.Clear();
    for (auto& item : others)
        FNamespaces.Add(std::move(item));
    FListedCount = 0;
    FListingOut = true;
    return listing;
}

bool TCustomVXShellAutoComplete::GiveBackListing(std::unique_ptr<TAutoCompleteListing> listing, bool& stringsAsMade)
{
    stringsAsMade = false;
    if (!listing || !FListingOut || listing->Folder != FCurrentDir)
        return false;
    FListingOut = false;
    // The handler sees the items made meanwhile here, on the engine's own
    // thread, as a listing would have shown them; after its Terminate a
    // new reading ends.
    std::unordered_set<const TNamespace*> refused;
    if (OnAutoCompleteAddItem) {
        // A Terminate ends the listing of the folder being walked: the
        // entries after it at its depth or below, up to the folder's own
        // item (offered after its entries).
        int endedAt = -1;
        for (size_t k = 0; k < listing->Made.size(); ++k) {
            TNamespace* item = listing->Made[k];
            const int depth = k < listing->MadeDepth.size() ? listing->MadeDepth[k] : 0;
            if (endedAt >= 0 && depth < endedAt)
                endedAt = -1;
            bool allow = endedAt < 0 || !listing->ReadWhole;
            bool terminate = false;
            if (allow)
                OnAutoCompleteAddItem(this, item, allow, terminate);
            if (terminate && listing->ReadWhole && endedAt < 0)
                endedAt = depth;
            if (!allow)
                refused.insert(item);
        }
        std::erase_if(listing->Items, [&refused](const auto& item) { return refused.contains(item.get()); });
    }
    std::vector<std::unique_ptr<TNamespace>> others;
    for (int k = 0; k < FNamespaces.Count(); ++k)
        others.push_back(FNamespaces.Take(k));
    FNamespaces.Clear();
    for (auto& item : listing->Items)
        FNamespaces.Add(std::move(item));
    FListedCount = FNamespaces.Count();
    for (auto& item : others)
        FNamespaces.Add(std::move(item));
    FListedFolder = std::move(listing->FolderItem);
    stringsAsMade = refused.empty();
    if (stringsAsMade)
        FStrings = listing->Strings;
    else
        GetStrings();
    return true;
}

bool TAutoCompleteListing::ReadAgain(const std::atomic<bool>& cancelled, const std::function<void()>& progress)
{
    // The old items go here, on the thread that reads.
    Items.clear();
    Made.clear();
    MadeDepth.clear();
    ItemStrings.clear();
    ItemLowered.clear();
    FolderItem.reset();
    ReadWhole = true;
    // The typed folder may vanish or refuse listing meanwhile: that only
    // leaves its entries out.
    try {
        if (!QFileInfo(Folder).isDir())
            return !cancelled.load();
        FolderItem = TNamespace::CreateFromFileName(Folder);
        if (Contents & accRecursive) {
            if (!readTree(FolderItem.get(), 0, cancelled))
                return false;
        } else {
            if (!readInChunks(cancelled, progress))
                return false;
            // Offered to the handler in the folder's order, as a listing
            // offers them.
            for (const auto& item : Items)
                Made.push_back(item.get());
        }
    } catch (const std::exception& e) {
        qCInfo(lcAutoComplete) << "completion skips" << Folder << ":" << e.what();
        Items.clear();
        Made.clear();
        MadeDepth.clear();
        ItemStrings.clear();
        ItemLowered.clear();
        FolderItem.reset();
    }
    return !cancelled.load();
}

bool TAutoCompleteListing::readTree(TNamespace* folder, int depth, const std::atomic<bool>& cancelled)
{
    // As a recursive listing: a folder's own entries come before it.
    for (const auto& child : sortedChildren(folder, Contents, &cancelled)) {
        if (cancelled.load(std::memory_order_relaxed))
            return false;
        auto item = makeItem(folder->AbsolutePIDL(), child.get(), Contents, false);
        if (!item)
            continue;
        if (item->GetFolder() && !readTree(item.get(), depth + 1, cancelled))
            return false;
        Made.push_back(item.get());
        MadeDepth.push_back(depth);
        Items.push_back(std::move(item));
    }
    return true;
}

bool TAutoCompleteListing::readInChunks(const std::atomic<bool>& cancelled, const std::function<void()>& progress)
{
    const auto shell = FolderItem->GetShellFolder();
    // The entries are taken a chunk at a time as the folder gives them, each
    // chunk made into items and merged into those read before: at any time
    // Items are the entries read so far in the order a whole listing gives
    // them (stable: entries the folder orders alike keep the order it gave
    // them in).
    const auto before = [&shell](PCItemIDList a, PCItemIDList b) {
        return shell && shell->compareIDs(0, PIDLView(a), PIDLView(b)) < 0;
    };
    std::vector<OwnedPIDL> chunk;
    const auto takeChunk = [&] {
        std::stable_sort(chunk.begin(), chunk.end(),
                         [&before](const auto& a, const auto& b) { return before(a.get(), b.get()); });
        std::vector<std::unique_ptr<TNamespace>> made;
        QStringList names, lowered;
        for (const auto& child : chunk) {
            if (auto item = makeItem(FolderItem->AbsolutePIDL(), child.get(), Contents, false)) {
                names << item->GetNameParseAddress();
                lowered << names.constLast().toLower();
                made.push_back(std::move(item));
            }
        }
        chunk.clear();
        std::vector<std::unique_ptr<TNamespace>> items;
        items.reserve(Items.size() + made.size());
        QStringList strings, lows;
        strings.reserve(qsizetype(items.capacity()));
        lows.reserve(qsizetype(items.capacity()));
        size_t i = 0, j = 0;
        while (i < Items.size() || j < made.size()) {
            const bool fromMade = i == Items.size() ||
                                  (j < made.size() && before(made[j]->RelativePIDL(), Items[i]->RelativePIDL()));
            if (fromMade) {
                items.push_back(std::move(made[j]));
                strings << std::move(names[qsizetype(j)]);
                lows << std::move(lowered[qsizetype(j)]);
                ++j;
            } else {
                items.push_back(std::move(Items[i]));
                strings << std::move(ItemStrings[qsizetype(i)]);
                lows << std::move(ItemLowered[qsizetype(i)]);
                ++i;
            }
        }
        Items = std::move(items);
        ItemStrings = std::move(strings);
        ItemLowered = std::move(lows);
        if (progress)
            progress();
    };
    FolderItem->EnumerateChildren(
        0, Contents & accFileSysDirs, Contents & accFileSysFiles, Contents & accHidden,
        [&](uintptr_t, PItemIDList child, TNamespace*, void*, bool& stop) {
            chunk.emplace_back(child);
            // Chunks grow with what was read: each merge moves every item.
            if (chunk.size() >= std::max<size_t>(kFirstChunk, Items.size() / 2))
                takeChunk();
            stop = cancelled.load(std::memory_order_relaxed);
            return true;
        },
        nullptr);
    if (cancelled.load())
        return false;
    takeChunk();
    return true;
}

bool TAutoCompleteListing::Follow(const std::vector<QString>& paths, const std::atomic<bool>& cancelled)
{
    // A recursive listing's entries below the folder are not heard.
    const auto shell = FolderItem && !(Contents & accRecursive) ? FolderItem->GetShellFolder() : nullptr;
    if (!shell)
        return false;
    ItemStrings.clear();
    ItemLowered.clear();
    QSet<QString> touched;
    for (const QString& path : paths)
        if (!nameIn(Folder, path).isEmpty())
            touched.insert(collapseSlashes(path));
    // The entries that stand now, made as a listing makes them, in the
    // folder's order. A touched entry listed already is made again: it may
    // have changed its kind.
    std::vector<std::unique_ptr<TNamespace>> made;
    for (const QString& path : std::as_const(touched)) {
        if (cancelled.load(std::memory_order_relaxed))
            return false;
        const QByteArray child = shell->parseDisplayName(nameIn(Folder, path));
        if (child.isEmpty())
            continue;  // gone again
        if (auto item = makeItem(FolderItem->AbsolutePIDL(), reinterpret_cast<PCItemIDList>(child.constData()),
                                 Contents, true))
            made.push_back(std::move(item));
    }
    const auto before = [&shell](const std::unique_ptr<TNamespace>& a, const std::unique_ptr<TNamespace>& b) {
        return shell->compareIDs(0, a->RelativeBytes(), b->RelativeBytes()) < 0;
    };
    std::sort(made.begin(), made.end(), before);
    for (const auto& item : made)
        Made.push_back(item.get());
    // One pass: the listed entries that were not touched, merged with those
    // made.
    std::vector<std::unique_ptr<TNamespace>> kept;
    kept.reserve(Items.size());
    for (auto& item : Items)
        if (!touched.contains(item->GetNameParseAddress()))
            kept.push_back(std::move(item));
    Items.clear();
    Items.reserve(kept.size() + made.size());
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()), std::back_inserter(Items),
               before);
    return !cancelled.load();
}

void TAutoCompleteListing::MakeStrings()
{
    Strings.clear();
    Lowered.clear();
    // Room for the entries that changes followed later add.
    Strings.reserve(qsizetype(Items.size()) + Others.size() + 1024);
    Lowered.reserve(Strings.capacity());
    const bool kept = qsizetype(Items.size()) == ItemStrings.size() && ItemStrings.size() == ItemLowered.size();
    if (kept) {
        Strings << ItemStrings;
        Lowered << ItemLowered;
    } else {
        for (const auto& item : Items)
            Strings << item->GetNameParseAddress();
    }
    Strings << Others;
    if (Contents & accSortList)
        std::sort(Strings.begin(), Strings.end(), lessNoCase);
    if (!kept || (Contents & accSortList)) {
        Lowered.clear();
        for (const QString& s : std::as_const(Strings))
            Lowered << s.toLower();
    } else {
        for (const QString& s : std::as_const(Others))
            Lowered << s.toLower();
    }
}

int TCustomVXShellAutoComplete::EntryAdded(const QString& path)
{
    if (!FListedFolder || (Contents & accRecursive) || FStrings.size() != FNamespaces.Count())
        return kRefreshNeeded;
    const QString name = nameIn(FCurrentDir, path);
    const auto shell = name.isEmpty() ? nullptr : FListedFolder->GetShellFolder();
    if (!shell)
        return kNoChange;
    const QByteArray child = shell->parseDisplayName(name);
    if (child.isEmpty())
        return kNoChange;  // gone again already
    // Its place in the folder's order; an entry listed already stays once.
    int lo = 0;
    for (int hi = FListedCount; lo < hi;) {
        const int mid = lo + (hi - lo) / 2;
        if (shell->compareIDs(0, FNamespaces.Items(mid)->RelativeBytes(), child) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < FListedCount && shell->compareIDs(0, FNamespaces.Items(lo)->RelativeBytes(), child) == 0)
        return kNoChange;
    auto item = listedItem(child);
    if (!item)
        return kNoChange;
    const QString text = item->GetNameParseAddress();
    FNamespaces.Insert(lo, std::move(item));
    ++FListedCount;
    const int at = (Contents & accSortList)
                       ? int(std::lower_bound(FStrings.cbegin(), FStrings.cend(), text, lessNoCase) - FStrings.cbegin())
                       : lo;
    FStrings.insert(at, text);
    return at;
}

int TCustomVXShellAutoComplete::EntryRemoved(const QString& heardPath)
{
    const QString path = collapseSlashes(heardPath);
    if (!FListedFolder || (Contents & accRecursive) || FStrings.size() != FNamespaces.Count())
        return kRefreshNeeded;
    if (nameIn(FCurrentDir, path).isEmpty())
        return kNoChange;
    // The entry cannot be asked what it was any more: found by its name.
    int k = 0;
    while (k < FListedCount && FNamespaces.Items(k)->GetNameParseAddress() != path)
        ++k;
    if (k == FListedCount)
        return kNoChange;
    FNamespaces.Delete(k);
    --FListedCount;
    int at = k;
    if (Contents & accSortList) {
        at = int(std::lower_bound(FStrings.cbegin(), FStrings.cend(), path, lessNoCase) - FStrings.cbegin());
        while (at < FStrings.size() && FStrings.at(at) != path)
            ++at;
        if (at == FStrings.size())
            return kRefreshNeeded;
    }
    FStrings.removeAt(at);
    return at;
}
