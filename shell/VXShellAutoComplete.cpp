#include "shell/VXShellAutoComplete.h"

#include "shell/ShCommonObjects.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>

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
    folder->EnumerateChildren(
        0, Contents & accFileSysDirs, Contents & accFileSysFiles, Contents & accHidden,
        [this](uintptr_t, PItemIDList child, TNamespace* parent, void*, bool& stop) {
            return addItem(child, parent, stop);
        },
        nullptr);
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
