#include "shell/VXShellAutoComplete.h"

#include "platform/ShellFolder.h"
#include "shell/ShCommonObjects.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcAutoComplete, "quavermint.shell.autocomplete")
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
    if ((Contents & accCurrentDir) && QFileInfo(FCurrentDir).isDir()) {
        // The typed folder may vanish or refuse listing while the user
        // types: that only leaves its entries out.
        try {
            const std::unique_ptr<TNamespace> folder = TNamespace::CreateFromFileName(FCurrentDir);
            enumerate(folder.get());
        } catch (const std::exception& e) {
            qCInfo(lcAutoComplete) << "completion skips" << FCurrentDir << ":" << e.what();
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
    for (int i = 0; i < FNamespaces.Count(); ++i)
        FStrings << FNamespaces.Items(i)->GetNameParseAddress();
    if (Contents & accSortList)
        std::sort(FStrings.begin(), FStrings.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return FStrings;
}
