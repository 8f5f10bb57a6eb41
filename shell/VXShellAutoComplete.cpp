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
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcAutoComplete, "quavermint.shell.autocomplete")

bool lessNoCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
}

void TCustomVXShellAutoComplete::SetCurrentDir(const QString& path)
{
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
    if ((Contents & accDesktop) && SpecialFolderDesktop)
        enumerate(SpecialFolderDesktop);
    if ((Contents & accFavorites) && SpecialFolderFavorites)
        enumerate(SpecialFolderFavorites);
    if ((Contents & accMyComputer) && SpecialFolderComputer)
        enumerate(SpecialFolderComputer);
}

void TCustomVXShellAutoComplete::enumerate(TNamespace* folder)
{
    // A folder on disk lists its entries in no useful order (hash order on
    // many file systems): they are offered in the order the folder shows
    // them in the explorer tree, folders first, then by name. The whole
    // listing is read first, so a handler's Terminate still ends this
    // folder after its item.
    struct FreePIDL {
        void operator()(uint8_t* pidl) const { std::free(pidl); }
    };
    std::vector<std::unique_ptr<uint8_t, FreePIDL>> children;
    folder->EnumerateChildren(
        0, Contents & accFileSysDirs, Contents & accFileSysFiles, Contents & accHidden,
        [&children](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) {
            children.emplace_back(child);
            return true;
        },
        nullptr);
    if (const auto shellFolder = folder->GetShellFolder())
        std::stable_sort(children.begin(), children.end(), [&shellFolder](const auto& a, const auto& b) {
            return shellFolder->compareIDs(0, PIDLView(a.get()), PIDLView(b.get())) < 0;
        });
    bool terminate = false;
    for (auto& child : children) {
        addItem(child.release(), folder, terminate);
        if (terminate)
            break;
    }
}

bool TCustomVXShellAutoComplete::addItem(PItemIDList childPIDL, TNamespace* parent, bool& terminate)
{
    // The item stands on its own absolute list: the folder item it came
    // from may be gone before the candidates are read.
    PItemIDList absolute = GlobalPIDLManager->AppendPIDL(parent->AbsolutePIDL(), childPIDL);
    std::free(childPIDL);
    auto item = std::make_unique<TNamespace>(absolute, nullptr);
    // A name that is not valid text has no path to offer: it would stand
    // as a blank row.
    if (item->GetNameParseAddress().isEmpty())
        return true;
    if (item->GetHidden() && !(Contents & accHidden))
        return true;
    if ((Contents & accFileSysOnly) && !item->GetFileSystem())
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

QString TCustomVXShellAutoComplete::nameInCurrentDir(const QString& path) const
{
    QString dir = FCurrentDir;
    if (!dir.endsWith('/'))
        dir += '/';
    if (!path.startsWith(dir))
        return {};
    const QString name = path.mid(dir.size());
    return name.contains('/') ? QString() : name;
}

std::unique_ptr<TNamespace> TCustomVXShellAutoComplete::listedItem(const QByteArray& child)
{
    PItemIDList absolute =
        GlobalPIDLManager->AppendPIDL(FListedFolder->AbsolutePIDL(), reinterpret_cast<PCItemIDList>(child.constData()));
    auto item = std::make_unique<TNamespace>(absolute, nullptr);
    if (item->GetNameParseAddress().isEmpty())
        return nullptr;
    if (!(item->GetFolder() ? Contents & accFileSysDirs : Contents & accFileSysFiles))
        return nullptr;
    if (item->GetHidden() && !(Contents & accHidden))
        return nullptr;
    if ((Contents & accFileSysOnly) && !item->GetFileSystem())
        return nullptr;
    bool allow = true;
    bool terminate = false;
    if (OnAutoCompleteAddItem)
        OnAutoCompleteAddItem(this, item.get(), allow, terminate);
    return allow ? std::move(item) : nullptr;
}

bool TCustomVXShellAutoComplete::EntriesChanged(const std::vector<QString>& paths)
{
    if (!FListedFolder || (Contents & accRecursive) || FStrings.size() != FNamespaces.Count())
        return false;
    const auto shell = FListedFolder->GetShellFolder();
    if (!shell)
        return false;
    QSet<QString> touched;
    for (const QString& path : paths)
        if (!nameInCurrentDir(path).isEmpty())
            touched.insert(path);
    if (touched.isEmpty())
        return true;
    // The entries that stand now, made as a listing makes them, in the
    // folder's order. A touched entry listed already is made again: it may
    // have changed its kind.
    std::vector<std::unique_ptr<TNamespace>> made;
    for (const QString& path : std::as_const(touched)) {
        const QByteArray child = shell->parseDisplayName(nameInCurrentDir(path));
        if (child.isEmpty())
            continue;  // gone again
        if (auto item = listedItem(child))
            made.push_back(std::move(item));
    }
    const auto before = [&shell](const std::unique_ptr<TNamespace>& a, const std::unique_ptr<TNamespace>& b) {
        return shell->compareIDs(0, a->RelativeBytes(), b->RelativeBytes()) < 0;
    };
    std::sort(made.begin(), made.end(), before);
    // One pass: the listed entries that were not touched, merged with those
    // made; the items listed after the folder's own stay behind them.
    std::vector<std::unique_ptr<TNamespace>> kept;
    std::vector<std::unique_ptr<TNamespace>> others;
    kept.reserve(size_t(FListedCount));
    for (int k = 0; k < FNamespaces.Count(); ++k) {
        std::unique_ptr<TNamespace> item = FNamespaces.Take(k);
        if (k >= FListedCount)
            others.push_back(std::move(item));
        else if (!touched.contains(item->GetNameParseAddress()))
            kept.push_back(std::move(item));
    }
    FNamespaces.Clear();
    std::vector<std::unique_ptr<TNamespace>> listed;
    listed.reserve(kept.size() + made.size());
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()), std::back_inserter(listed),
               before);
    FListedCount = int(listed.size());
    for (auto& item : listed)
        FNamespaces.Add(std::move(item));
    for (auto& item : others)
        FNamespaces.Add(std::move(item));
    GetStrings();
    return true;
}

int TCustomVXShellAutoComplete::EntryAdded(const QString& path)
{
    if (!FListedFolder || (Contents & accRecursive) || FStrings.size() != FNamespaces.Count())
        return kRefreshNeeded;
    const QString name = nameInCurrentDir(path);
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

int TCustomVXShellAutoComplete::EntryRemoved(const QString& path)
{
    if (!FListedFolder || (Contents & accRecursive) || FStrings.size() != FNamespaces.Count())
        return kRefreshNeeded;
    if (nameInCurrentDir(path).isEmpty())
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
