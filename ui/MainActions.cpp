// Commands on the results list: removing rows or whole groups from it, with
// or without moving the files to the trash, and the single-file groups a
// removal leaves behind.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/ShownList.h"
#include "core/services/VXUtils.h"
#include "ui/GridSeam.h"
#include "ui/PerformFiles.h"

#include <QApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace {

// Above this many rows one rebuild of the grid beats deleting row by row,
// each of which shifts every row below it.
constexpr int kRowByRowLimit = 64;

// The grid's change handler off, its repaints held and the window disabled
// with an hourglass while rows go.
class TRowRemovalScope {
public:
    TRowRemovalScope(QWidget* window, TGridSeam* grid) : FWindow(window), FGrid(grid)
    {
        FWindow->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TRowRemovalScope()
    {
        QApplication::restoreOverrideCursor();
        FWindow->setEnabled(true);
    }
    TRowRemovalScope(const TRowRemovalScope&) = delete;
    TRowRemovalScope& operator=(const TRowRemovalScope&) = delete;

private:
    QWidget* FWindow;
    // Ends after the window is enabled again, as the rows are repainted.
    TGridChangeScope FGrid;
};

TDImage* FileAt(TGridSeam* grid, int row)
{
    return static_cast<TDImage*>(grid->RowObject(row));
}

// Deletes the flagged rows of the results grid, keeping every other row
// with its record, cells and colour in order.
void DeleteGridRows(TGridSeam* grid, const std::vector<char>& remove)
{
    const int rows = grid->RowCount();
    const auto count = std::count(remove.begin(), remove.begin() + std::min<std::size_t>(remove.size(), rows), 1);
    if (count == 0)
        return;
    if (count <= kRowByRowLimit) {
        for (int row = rows - 1; row >= 0; --row)
            if (static_cast<std::size_t>(row) < remove.size() && remove[static_cast<std::size_t>(row)])
                grid->DeleteRow(row);
        return;
    }
    struct TKeptRow {
        void* Object;
        QColor Colour;
        QVariant Check, Similarity, Group;
    };
    std::vector<TKeptRow> kept;
    kept.reserve(static_cast<std::size_t>(rows - count));
    for (int row = 0; row < rows; ++row)
        if (static_cast<std::size_t>(row) >= remove.size() || !remove[static_cast<std::size_t>(row)])
            kept.push_back({grid->RowObject(row), grid->RowColor(row), grid->Cell(0, row), grid->Cell(9, row),
                            grid->Cell(10, row)});
    grid->SetRowCount(static_cast<int>(kept.size()));
    for (int row = 0; row < static_cast<int>(kept.size()); ++row) {
        const TKeptRow& k = kept[static_cast<std::size_t>(row)];
        grid->SetCell(0, row, k.Check);
        grid->SetCell(9, row, k.Similarity);
        grid->SetCell(10, row, k.Group);
        grid->SetRowObject(row, k.Object);
        grid->SetRowColor(row, k.Colour);
    }
}

} // namespace

void TMainForm::FocusRowAfterRemoval(int focused)
{
    // The window was disabled while the rows went, which moved the keyboard
    // focus to another control: the next key (Space on New Project) would
    // act there instead of on the list.
    FDupGrid->setFocus(Qt::OtherFocusReason);
    if (FDupGrid->RowCount() == 0)
        return;
    FDupGrid->SetFocusedRow(focused >= 0 && focused < FDupGrid->RowCount() ? focused : FDupGrid->RowCount() - 1);
}

void TMainForm::RemoveFromListMenuClick()
{
    if (FDupGrid->SelectedRows().isEmpty()
        || !ConfirmBox(QStringLiteral("Do you want to remove the selected items from the list (no files will be deleted)?")))
        return;
    RemoveSelectedRows(false);
}

void TMainForm::RemoveResultRows(const std::vector<char>& remove)
{
    std::vector<char> gone(remove);
    gone.resize(static_cast<std::size_t>(FDupGrid->RowCount()), 0);
    for (int row = 0; row < FDupGrid->RowCount(); ++row)
        if (gone[static_cast<std::size_t>(row)])
            if (TDImage* f = FileAt(FDupGrid, row); f && f->FGroup) {
                f->FGroup->Remove(f);
                // The group may be freed later (Remove Group, single-file
                // groups): the record must not point at it.
                f->FGroup = nullptr;
            }
    if (AppSettings && AppSettings->RemoveSingleFileGroups) {
        // A group left with one file is no duplicate any more: its row and
        // the group go, the record stays in the finder.
        QSet<const TDGroup*> single;
        for (int row = 0; row < FDupGrid->RowCount(); ++row) {
            TDImage* f = FileAt(FDupGrid, row);
            if (gone[static_cast<std::size_t>(row)] || !f || !f->FGroup || f->FGroup->Count() != 1)
                continue;
            gone[static_cast<std::size_t>(row)] = 1;
            single.insert(f->FGroup);
            f->FGroup->Remove(f);
            f->FGroup = nullptr;
        }
        auto& groups = Finder->FGroups;
        groups.erase(std::remove_if(groups.begin(), groups.end(),
                                    [&](const std::unique_ptr<TDGroup>& g) { return single.contains(g.get()); }),
                     groups.end());
    }
    DeleteGridRows(FDupGrid, gone);
    // An emptied list leaves nothing to check or perform on.
    UpdateResultCommands();
}

void TMainForm::RemoveSelectedRows(bool DeleteFiles, const std::function<bool()>& ask)
{
    const int focused = FDupGrid->FocusedRow();
    const QList<int> rows = FDupGrid->SelectedRows();
    // Each file as it is when the user is asked, checked again just before
    // it goes, as Perform does.
    QHash<const TDImage*, TPerformItem> asked;
    if (DeleteFiles)
        for (int row : rows)
            if (TDImage* f = FileAt(FDupGrid, row)) {
                TPerformItem& item = asked[f];
                item.Path = StripLongPathPrefix(f->FullName());
                item.Listed = ListedFileOf(*f);
                RememberFileAsSeen(item);
            }
    if (ask && !ask())
        return;
    QStringList failures;
    {
        TRowRemovalScope scope(this, FDupGrid);
        std::vector<char> remove(static_cast<std::size_t>(FDupGrid->RowCount()), 0);
        // The files go to the trash together, with one flush for many.
        std::vector<TPerformItem> trashed;
        std::vector<int> trashedRows;
        for (int row : rows) {
            TDImage* f = FileAt(FDupGrid, row);
            if (DeleteFiles && f) {
                TPerformItem& item = asked[f];
                if (item.Path.isEmpty()) {
                    item.Path = StripLongPathPrefix(f->FullName());
                    item.Listed = ListedFileOf(*f);
                    RememberFileAsSeen(item);
                }
                trashed.push_back(item);
                trashedRows.push_back(row);
                continue;
            }
            remove[static_cast<std::size_t>(row)] = 1;
        }
        const std::atomic<bool> never{false};
        PerformFiles(trashed, TPerformOptions{paTrash, {}, false, false}, never, {}, {});
        for (std::size_t i = 0; i < trashed.size(); ++i) {
            // A file that did not go to the trash keeps its row, so the list
            // never shows as gone what is still on disk.
            if (const int error = trashed[i].Error)
                failures << trashed[i].Path + QStringLiteral("\r\n\r\n") + PerformErrorText(error);
            else
                remove[static_cast<std::size_t>(trashedRows[i])] = 1;
        }
        RemoveResultRows(remove);
    }
    FocusRowAfterRemoval(focused);
    UpdateCheckedSummary();
    UpdateCaption(true);
    if (!failures.isEmpty())
        ShowErrorBox(ShownList(failures).join(QStringLiteral("\r\n\r\n")));
}

void TMainForm::RemoveGroupMenuClick()
{
    if (FDupGrid->SelectedRows().isEmpty()
        || !ConfirmBox(QStringLiteral("Do you want to remove the selected item's group from the list (no files will be deleted)?")))
        return;
    const int focused = FDupGrid->FocusedRow();
    QSet<const TDGroup*> groups;
    for (int row : FDupGrid->SelectedRows())
        if (TDImage* f = FileAt(FDupGrid, row); f && f->FGroup)
            groups.insert(f->FGroup);
    {
        TRowRemovalScope scope(this, FDupGrid);
        QSet<TDImage*> freed;
        std::vector<char> remove(static_cast<std::size_t>(FDupGrid->RowCount()), 0);
        for (int row = 0; row < FDupGrid->RowCount(); ++row) {
            TDImage* f = FileAt(FDupGrid, row);
            if (!f || !groups.contains(f->FGroup))
                continue;
            remove[static_cast<std::size_t>(row)] = 1;
            freed.insert(f);
        }
        DeleteGridRows(FDupGrid, remove);
        // An emptied list leaves nothing to check or perform on.
        UpdateResultCommands();
        // The records and their groups go; nothing points at them any more,
        // the size table of the identical and size methods included.
        Finder->RemoveFiles(freed);
        auto& list = Finder->FGroups;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::unique_ptr<TDGroup>& g) { return groups.contains(g.get()); }),
                   list.end());
    }
    FocusRowAfterRemoval(focused);
    UpdateCheckedSummary();
    UpdateCaption(true);
}
