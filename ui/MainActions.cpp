// Commands on the results list: removing rows or whole groups from it.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "ui/GridSeam.h"

#include <QSet>

#include <algorithm>

namespace {

// The grid's change handler off and its repaints held while rows go.
class TRowRemovalScope {
public:
    explicit TRowRemovalScope(TGridSeam* grid) : FGrid(grid), FHandler(grid->OnCheckChanged)
    {
        FGrid->OnCheckChanged = nullptr;
        FGrid->BeginUpdate();
    }
    ~TRowRemovalScope()
    {
        FGrid->EndUpdate(true);
        FGrid->OnCheckChanged = FHandler;
    }
    TRowRemovalScope(const TRowRemovalScope&) = delete;
    TRowRemovalScope& operator=(const TRowRemovalScope&) = delete;

private:
    TGridSeam* FGrid;
    std::function<void(int, int)> FHandler;
};

} // namespace

void TMainForm::FocusRowAfterRemoval(int focused)
{
    if (FDupGrid->RowCount() == 0)
        return;
    FDupGrid->SetFocusedRow(focused >= 0 && focused < FDupGrid->RowCount() ? focused : FDupGrid->RowCount() - 1);
}

void TMainForm::RemoveFromListMenuClick()
{
    if (FDupGrid->SelectedRows().isEmpty()
        || !ConfirmBox(QStringLiteral("Do you want to remove the selected items from the list (no files will be deleted)?")))
        return;
    RemoveSelectedRows();
}

void TMainForm::RemoveSelectedRows()
{
    const int focused = FDupGrid->FocusedRow();
    const QList<int> rows = FDupGrid->SelectedRows();
    {
        TRowRemovalScope scope(FDupGrid);
        for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
            if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(*it)); f && f->FGroup) {
                f->FGroup->Remove(f);
                // The group may be freed later (Remove Group, single-file
                // groups): the record must not point at it.
                f->FGroup = nullptr;
            }
            FDupGrid->DeleteRow(*it);
        }
    }
    RemoveSingleFileGroups();
    FocusRowAfterRemoval(focused);
    UpdateCheckedSummary();
    UpdateCaption(true);
}

void TMainForm::RemoveGroupMenuClick()
{
    if (FDupGrid->SelectedRows().isEmpty()
        || !ConfirmBox(QStringLiteral("Do you want to remove the selected item's group from the list (no files will be deleted)?")))
        return;
    const int focused = FDupGrid->FocusedRow();
    QSet<const TDGroup*> groups;
    for (int row : FDupGrid->SelectedRows())
        if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row)); f && f->FGroup)
            groups.insert(f->FGroup);
    {
        TRowRemovalScope scope(FDupGrid);
        QSet<const TDImage*> freed;
        for (int row = FDupGrid->RowCount() - 1; row >= 0; --row) {
            auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row));
            if (!f || !groups.contains(f->FGroup))
                continue;
            FDupGrid->DeleteRow(row);
            freed.insert(f);
        }
        // The records and their groups go; nothing points at them any more.
        auto& files = Finder->FFiles;
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const std::unique_ptr<TDImage>& f) { return freed.contains(f.get()); }),
                    files.end());
        auto& list = Finder->FGroups;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::unique_ptr<TDGroup>& g) { return groups.contains(g.get()); }),
                   list.end());
    }
    FocusRowAfterRemoval(focused);
    UpdateCheckedSummary();
    UpdateCaption(true);
}
