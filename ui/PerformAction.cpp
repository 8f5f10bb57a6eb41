// "Perform": every checked file of the results goes to the trash, is
// deleted, moved or copied, after the warnings and the list of files; the
// rows of the files that went leave the list, failures stay and are shown.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/ShownList.h"
#include "core/services/VXUtils.h"
#include "platform/FileTransfer.h"
#include "ui/DeleteFilesForm.h"
#include "ui/GridSeam.h"
#include "ui/YesNoForm.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace {

// Group numbers named in the whole-group warning; the rest are counted.
constexpr int kGroupsNamed = 30;

// The deepest listed folder holding the file, in the form the file's path
// has (a folder listed through a link holds its files under the target):
// the place where removing empty folders stops.
QString ListedFolderOf(const TDImage& f)
{
    const QString folder = f.FolderName();
    QString best;
    for (const TFolderItem& listed : Finder->FFolders)
        for (const QString& form : {listed.Path, listed.ResolvedPath})
            if (PathStartsWith(folder, form) && form.size() > best.size())
                best = form;
    return best;
}

// The question above the list of files: one file is "this file", more are
// counted, and a move or copy names the folder the files go to.
QString ActionQuestion(int action, int count, const QString& destination)
{
    const bool one = count == 1;
    const QString files = one ? QStringLiteral("this file") : QStringLiteral("these %1 files").arg(count);
    switch (action) {
    case paTrash: return QStringLiteral("Do you want to move %1 to the Trash?").arg(files);
    case paDelete:
        return QStringLiteral("Do you want to delete %1? %2 cannot be restored.")
            .arg(files, one ? QStringLiteral("It") : QStringLiteral("They"));
    case paMove: return QStringLiteral("Do you want to move %1 to \"%2\"?").arg(files, destination);
    default: return QStringLiteral("Do you want to copy %1 to \"%2\"?").arg(files, destination);
    }
}

// Which file a path leads to (links followed): device and inode.
using TFileIdentity = std::pair<std::uint64_t, std::uint64_t>;

std::optional<TFileIdentity> IdentityOf(const TDImage& f)
{
    qm::fs::FileStatus st;
    if (!qm::fs::fileStatus(StripLongPathPrefix(f.FullName()), st))
        return std::nullopt;
    return TFileIdentity{st.Device, st.Inode};
}

// The files that the unchecked rows show, in any group: a project can show
// one file in two groups under two paths (a folder and a link to it).
std::set<TFileIdentity> KeptFiles(TGridSeam& grid)
{
    std::set<TFileIdentity> kept;
    for (int row = 0; row < grid.RowCount(); ++row) {
        const auto* f = static_cast<const TDImage*>(grid.RowObject(row));
        if (!f || f->FState != 0)
            continue;
        if (const std::optional<TFileIdentity> id = IdentityOf(*f))
            kept.insert(*id);
    }
    return kept;
}

} // namespace

void TMainForm::PerformActionButtonClick()
{
    TPerformOptions options;
    options.Action = qBound(0, int(AppSettings->PerformAction), 3);
    options.KeepFolderStructure = AppSettings->KeepFolderStructure;
    options.DeleteEmptyFolders = AppSettings->DeleteEmptyFolders;

    std::vector<TDImage*> checked;
    for (int row = 0; row < FDupGrid->RowCount(); ++row)
        if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row)); f && f->FState != 0)
            checked.push_back(f);
    if (checked.empty()) {
        ShowErrorBox(QStringLiteral("There are no checked files.\r\nCheck the files to be moved or deleted first."));
        return;
    }

    if (options.Action == paMove || options.Action == paCopy) {
        QString destination = AppSettings->MoveToFolder.trimmed();
        if (destination.isEmpty() || !QDir::isAbsolutePath(destination)) {
            ShowErrorBox(QStringLiteral("Please enter the full path of the destination folder to move or copy the checked files to."));
            return;
        }
        destination = QDir::cleanPath(destination);
        if (!destination.endsWith(u'/'))
            destination += u'/';
        options.Destination = destination;
    }

    if (options.Action != paCopy && AppSettings->ShowDelWholeGroupWarning) {
        QList<int> whole;
        for (const auto& g : Finder->FGroups) {
            if (g->FItems.empty())
                continue;
            bool all = true;
            for (const TDImage* f : g->FItems)
                all = all && f->FState != 0;
            if (all)
                whole << g->FGroupNumber;
        }
        if (!whole.isEmpty()) {
            QStringList names;
            for (int number : whole)
                names << QString::number(number);
            if (!ConfirmBox(QStringLiteral("Every file of these groups is checked: ")
                            + ShownList(names, kGroupsNamed).join(QStringLiteral(", "))
                            + QStringLiteral(".\r\nNo copy of them will be left in the list.\r\n\r\nDo you want to continue?")))
                return;
        }
    }
    if (options.Action == paMove && AppSettings->ShowMoveWarning) {
        bool hide = false;
        if (!ConfirmBoxOfferingHide(QStringLiteral("Moved files will be removed from the list.\r\n\r\nDo you want to "
                                                   "continue?"),
                                    hide))
            return;
        // Only a yes puts the warning away: a tick on a move the user
        // called off is not yet the go-ahead for every later move.
        if (hide)
            AppSettings->ShowMoveWarning = false;
    }

    // A checked row whose file a row that is not checked also shows (the
    // same path twice, a hard link, a link to it), in its group or another,
    // is a copy the user keeps: removing or moving it would leave that row
    // pointing at nothing, and the other group without the copy it keeps.
    // A copy leaves its source where it is, so it may take such a file.
    const std::set<TFileIdentity> kept =
        options.Action == paCopy ? std::set<TFileIdentity>() : KeptFiles(*FDupGrid);
    std::vector<TPerformItem> items;
    items.reserve(checked.size());
    QStringList names;
    for (TDImage* f : checked) {
        items.push_back({StripLongPathPrefix(f->FullName()), ListedFolderOf(*f), QString(), -1, {}});
        items.back().Listed = ListedFileOf(*f);
        const std::optional<TFileIdentity> id = IdentityOf(*f);
        if (id && kept.count(*id)) {
            items.back().Error = kErrorKeptByAnotherRow;
            continue;
        }
        // A file that is no longer the one the scan found is not offered:
        // the log tells why it was left.
        if (RememberFileAsSeen(items.back()))
            continue;
        names << items.back().Path;
    }
    if (!names.isEmpty()) {
        TYesNoForm confirm(ActionQuestion(options.Action, static_cast<int>(names.size()), options.Destination), names,
                           this);
        if (RunDialog(confirm) != QDialog::Accepted)
            return;
    }
    // Only now that the user has said yes does the destination come to be.
    if (!options.Destination.isEmpty() && !names.isEmpty()) {
        if (const int error = qm::transfer::MakeFolders(QFile::encodeName(options.Destination))) {
            ShowErrorBox(QStringLiteral("Cannot create the destination folder ") + options.Destination
                         + QStringLiteral("\r\n") + QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
    }

    {
        TDeleteFilesForm progress(items, options, this);
        RunDialog(progress);
    }

    if (options.Action != paCopy) {
        // Files that went leave the list; the rest keep their rows and marks.
        QHash<const TDImage*, bool> done;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].Error == 0)
                done.insert(checked[i], true);
        if (!done.isEmpty()) {
            const int focused = FDupGrid->FocusedRow();
            std::vector<char> remove(static_cast<std::size_t>(FDupGrid->RowCount()), 0);
            for (int row = 0; row < FDupGrid->RowCount(); ++row)
                remove[static_cast<std::size_t>(row)] = done.contains(static_cast<TDImage*>(FDupGrid->RowObject(row)));
            const auto handler = FDupGrid->OnCheckChanged;
            FDupGrid->OnCheckChanged = nullptr;
            FDupGrid->BeginUpdate();
            RemoveResultRows(remove);
            FDupGrid->EndUpdate(true);
            FDupGrid->OnCheckChanged = handler;
            FocusRowAfterRemoval(focused);
        }
    }
    UpdateCheckedSummary();
    UpdateCaption(true);
    // A copy leaves the list as it was: the status bar is where the user
    // learns what was done, as for every action.
    SetPanelText(0, PerformSummary(items, options));
}
