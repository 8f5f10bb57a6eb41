// The main window's auto-check and check commands: the rules run over the
// groups when the grid is rebuilt, the commands of the results grid change
// states by hand, and the caption above the grid counts what is checked.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "grid/GxCollection.h"
#include "ui/AutoCheck.h"
#include "ui/ExcludeForm.h"
#include "ui/GridSeam.h"
#include "ui/QuickCheckForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

// Put before a question; the empty line at its end sets the question apart as a paragraph of its
// own.
const QString kManualChecks = QStringLiteral("You have checked some files manually.\r\nThis operation may uncheck some of them.\r\n\r\n");

} // namespace

// State 2 is a check made by the user's commands and 0 is unchecked. Any other nonzero state shows
// as ticked too but does not count as manual, so it is not asked about. The groups are searched,
// not the grid's rows.
bool TMainForm::FilesInGroupsHaveUserChecks()
{
    for (const auto& g : Finder->FGroups)
        for (const TDImage* f : g->FItems)
            if (f->FState == 2)
                return true;
    return false;
}

// Answers whether an auto-check may go ahead, and tells the user why when it may not. It changes
// no check state itself, so a refusal leaves all of them as they were.
bool TMainForm::AutoCheckMayRun(QObject* sender)
{
    // The folders' flags are matched against the links as they are now.
    Finder->ResolveFolderLinks();
    if (FilesInGroupsHaveUserChecks()
        && !ConfirmBox(kManualChecks + QStringLiteral("Do you want to use auto check?")))
        return false;
    // The folder test and its error box are kept for a click on a button or action. With any other
    // sender, null included, the run is allowed without it.
    const bool byButton = qobject_cast<QAbstractButton*>(sender) || qobject_cast<QAction*>(sender);
    if (!Finder->FFolders.empty() && byButton) {
        std::size_t excluded = 0;
        for (const TFolderItem& folder : Finder->FFolders)
            if (Finder->IsInFlaggedFolder(folder.Path, kFolderNoAutoCheckBit))
                ++excluded;
        // Refused only when every folder carries the flag: with two of three flagged the third can
        // still yield checks, so the run goes on. An empty folder list never gets here.
        if (excluded == Finder->FFolders.size()) {
            ShowErrorBox(QStringLiteral("There is nothing to select - you have disabled auto-check for all folders "
                                        "in the folders list."));
            return false;
        }
    }
    return true;
}

// Passes the group on with the rule stored by AutoCheckComboChange and two tests for a single
// file: whether the exclude settings cover it, and whether it lies in a folder flagged against
// auto-check. Both read the settings and folder list as they are during the call. The folder flags
// are matched against resolved links, so ResolveFolderLinks should have run first, as
// AutoCheckMayRun does.
void TMainForm::ApplyAutoCheckRule(TDGroup& group)
{
    AutoCheckGroup(
        group, AppSettings->AutoCheckType, [](const TDImage& f) { return AppSettings->IsExcluded(f); },
        [](const TDImage& f) { return Finder->IsInFlaggedFolder(f.DisplayName(), kFolderNoAutoCheckBit); });
}

void TMainForm::AutoCheckComboChange()
{
    const int index = FAutoCheckCombo->currentIndex();
    // A combo box without a current item reports -1, which must not be stored as a rule.
    if (index < 0)
        return;
    if (AppSettings->FindMode == fmIdenticalFiles && (index == acSmallerSizes || index == acBiggerSizes)) {
        // The setting still holds the previous rule, so the combo is put back from it. Signals are
        // blocked meanwhile, or setting the index would announce another change and enter this
        // method again.
        const QSignalBlocker block(FAutoCheckCombo);
        FAutoCheckCombo->setCurrentIndex(AppSettings->AutoCheckType);
        FAutoCheckCombo->setToolTip(FAutoCheckCombo->currentText());
        ShowErrorBox(QStringLiteral("The selected auto-check action is not applicable in equal files scan mode."));
        return;
    }
    // The index itself is the rule number, so the order of the combo's entries must stay in step
    // with the ac constants.
    AppSettings->AutoCheckType = static_cast<uint8_t>(index);
    FAutoCheckCombo->setToolTip(FAutoCheckCombo->currentText());
}

// With a sender the exclude dialog is shown first; with null the button is merely brought in line
// with the settings, as ConnectCheckCommands does at the start. The dialog's result is not looked
// at, since the state is worked out from the settings afterwards.
void TMainForm::AutoAdvancedClick(QObject* sender)
{
    if (sender) {
        TExcludeForm form(this);
        RunDialog(form);
    }
    const TSettings& s = *AppSettings;
    // File names count only when their option is on and there are words to look for: the option
    // with an empty word list leaves the button at OFF. Extensions have no separate option here,
    // so a nonempty list is enough.
    const bool on = !s.ExcludeExt().isEmpty() || (s.DoNotMarkFileNames && !s.ExcludeFileNameWords().isEmpty())
                    || s.DoNotMarkSmallerFileSize || s.DoNotMarkBiggerFileSize || s.DoNotMarkOlderFiles
                    || s.DoNotMarkNewerFiles;
    auto* button = findChild<TGxButton*>(QStringLiteral("AutoAdvanced"));
    button->SetDown(on);
    button->SetCaption(on ? QStringLiteral("Exclude is ON") : QStringLiteral("Exclude is OFF"));
}

// Runs through OnCheckChanged after the user toggled a box, when the cell already holds the new
// value. Columns other than the check box and rows without a record are ignored.
void TMainForm::DupGridChange(int col, int row)
{
    auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row));
    if (col != 0 || !f)
        return;
    // A tick by hand is stored as 2, so later commands ask before undoing it. Unticking stores 0
    // whatever the state was before.
    f->FState = FDupGrid->Cell(0, row).toInt() ? 2 : 0;
    FDupGrid->viewport()->update();
    UpdateCaption(true);
    UpdateCheckedSummary();
}

QList<int> TMainForm::SelectedResultRows() const
{
    // Passing false leaves out the fallback to the focused row: with nothing selected the list is
    // empty and the commands built on it change no row.
    return FDupGrid->SelectedRows(false);
}

// Writes the record and its check box together so the two cannot drift apart. The result compares
// states, not ticks: going from another nonzero state to 2 counts as a change although the box
// looks the same. A row without a record is left alone and answers false. Callers refresh the
// caption and summary themselves, once after all their rows.
bool TMainForm::SetResultState(int row, int state)
{
    auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row));
    if (!f)
        return false;
    const bool changed = f->FState != state;
    f->FState = static_cast<std::uint8_t>(state);
    FDupGrid->SetCell(0, row, state != 0 ? 1 : 0);
    return changed;
}

bool TMainForm::SelectionHasManualChecks() const
{
    for (int row : SelectedResultRows())
        if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row)); f && f->FState == 2)
            return true;
    return false;
}

// A sender limits the command to the selected rows; null checks every row of the grid. Either way
// the files end up with state 2, as if ticked one by one.
void TMainForm::CheckSelectedMenuClick(QObject* sender)
{
    bool changed = false;
    {
        // The block ends the scope before the caption and summary are refreshed, so by then the
        // grid repaints again and has its check handler back.
        TGridChangeScope scope(FDupGrid);
        if (sender) {
            // SetResultState stands to the left of the || on purpose: the other way round, the
            // first change would short-circuit the call and leave the remaining rows unchecked.
            for (int row : SelectedResultRows())
                changed = SetResultState(row, 2) || changed;
        } else {
            for (int row = 0; row < FDupGrid->RowCount(); ++row)
                changed = SetResultState(row, 2) || changed;
        }
    }
    if (changed)
        UpdateCaption(true);
    UpdateCheckedSummary();
}

void TMainForm::UncheckSelectedMenuClick()
{
    // Only manual checks are worth a question; ticks with another state are cleared without one.
    if (SelectionHasManualChecks()
        && !ConfirmBox(kManualChecks + QStringLiteral("Are you sure you want to uncheck the selected files?")))
        return;
    bool changed = false;
    {
        TGridChangeScope scope(FDupGrid);
        for (int row : SelectedResultRows())
            changed = SetResultState(row, 0) || changed;
    }
    if (changed)
        UpdateCaption(true);
    UpdateCheckedSummary();
}

void TMainForm::InvertSelectedMenuClick()
{
    if (SelectionHasManualChecks()
        && !ConfirmBox(kManualChecks
                       + QStringLiteral("Are you sure you want to invert the checked state of the selected files?")))
        return;
    {
        TGridChangeScope scope(FDupGrid);
        // Any nonzero state goes to 0, and 0 goes to 2. Inverting twice therefore turns a tick
        // that was not manual into a manual one.
        for (int row : SelectedResultRows())
            if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row)))
                SetResultState(row, f->FState != 0 ? 0 : 2);
    }
    UpdateCaption(true);
    UpdateCheckedSummary();
}

void TMainForm::CheckAllExceptExcludedMenuClick()
{
    if (SelectionHasManualChecks()
        && !ConfirmBox(kManualChecks
                       + QStringLiteral("Are you sure that you want to check all except the excluded files?")))
        return;
    // Has to come before the loop, whose folder test relies on the links being resolved.
    Finder->ResolveFolderLinks();
    {
        TGridChangeScope scope(FDupGrid);
        for (int row = 0; row < FDupGrid->RowCount(); ++row) {
            auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row));
            if (!f)
                continue;
            // True for a file that must stay unchecked. Such a file is set to 0 even if it was
            // ticked before, so afterwards exactly the files that are not excluded are checked.
            const bool keep = AppSettings->IsExcluded(*f)
                              || Finder->IsInFlaggedFolder(f->DisplayName(), kFolderNoAutoCheckBit);
            SetResultState(row, keep ? 0 : 2);
        }
    }
    UpdateCaption(true);
    UpdateCheckedSummary();
}

// Adds checks and never takes one away: rows outside the folder keep their state. Without
// subfolders the file's folder must equal the given one; with them a folder below it will do as
// well.
void TMainForm::CheckFilesInFolder(const QString& folder, bool withSubfolders)
{
    {
        TGridChangeScope scope(FDupGrid);
        for (int row = 0; row < FDupGrid->RowCount(); ++row) {
            auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row));
            if (!f)
                continue;
            const QString own = f->FolderName();
            if (own == folder || (withSubfolders && PathStartsWith(own, folder)))
                SetResultState(row, 2);
        }
    }
    UpdateCaption(true);
    UpdateCheckedSummary();
}

void TMainForm::CheckAllInCurrentFolderMenuClick()
{
    // The folder comes from the focused row, not from the selection. If no record stands behind
    // that row, nothing is changed.
    if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(FDupGrid->FocusedRow())))
        CheckFilesInFolder(f->FolderName(), false);
}

void TMainForm::CheckAllInCurrentFolderandSubfoldersMenuClick()
{
    if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(FDupGrid->FocusedRow())))
        CheckFilesInFolder(f->FolderName(), true);
}

void TMainForm::ClearButtonClick()
{
    // The question appears only when a manual check would be lost; other ticks are cleared at
    // once.
    if (FilesInGroupsHaveUserChecks()
        && !ConfirmBox(QStringLiteral("You have checked some files manually.\r\nAre you sure that you want to uncheck "
                                      "all files?")))
        return;
    {
        TGridChangeScope scope(FDupGrid);
        for (int row = 0; row < FDupGrid->RowCount(); ++row)
            SetResultState(row, 0);
    }
    UpdateCaption(true);
    UpdateCheckedSummary();
}

void TMainForm::UpdateCheckedSummary()
{
    std::int64_t checkedSize = 0, checkedCount = 0, totalSize = 0, filesInGroups = 0;
    // The totals come from the finder's records and not from the grid, so states have to be
    // written before this is called. The size comes before the count in each pair here, while the
    // text below shows the count first.
    Finder->GetStatistics(checkedSize, checkedCount, totalSize, filesInGroups);
    FDupListPanel->setText(
        QStringLiteral("Check the files to be moved/deleted: %1 files checked (%2) / Duplicated files: %3 (%4)")
            .arg(checkedCount)
            .arg(FormatByteSize(checkedSize))
            .arg(filesInGroups)
            .arg(FormatByteSize(totalSize)));
}

// Has to run once the window's widgets and tool buttons exist and the settings are loaded: the
// controls are looked up by object name and used without a null test, so a renamed control breaks
// this at start.
void TMainForm::ConnectCheckCommands()
{
    // This is the handler that TGridChangeScope takes off and puts back, so it should be set while
    // no such scope is alive.
    FDupGrid->OnCheckChanged = [this](int col, int row) { DupGridChange(col, row); };
    auto* autoButton = findChild<QPushButton*>(QStringLiteral("AutoCheckButton"));
    connect(autoButton, &QPushButton::clicked, this, [this, autoButton] { DoAutoSelect2(autoButton); });
    QAction* autoTool = ToolButton(QStringLiteral("AutoCheckToolButton"))->defaultAction();
    connect(autoTool, &QAction::triggered, this, [this, autoTool] { DoAutoSelect2(autoTool); });
    connect(findChild<QPushButton*>(QStringLiteral("ClearButton")), &QPushButton::clicked, this,
            &TMainForm::ClearButtonClick);
    findChild<TGxButton*>(QStringLiteral("AutoAdvanced"))->OnClick = [this](TGxButton* b) { AutoAdvancedClick(b); };
    connect(ToolButton(QStringLiteral("QuickCheckToolButton"))->defaultAction(), &QAction::triggered, this,
            &TMainForm::QuickCheckToolButtonClick);
    // Null shows the stored exclude state on the button without opening the dialog.
    AutoAdvancedClick(nullptr);
    FAutoCheckCombo->setToolTip(FAutoCheckCombo->currentText());

    // The check commands act on the results grid while it has the focus.
    struct TCommand {
        const char* name;
        const char* caption;
        QKeySequence keys;
        std::function<void()> run;
    };
    // Check Selected passes the window as its sender; null there would check the whole list. An
    // empty key sequence leaves the command without a shortcut.
    const TCommand commands[] = {
        {"CheckSelectedMenu", "Check Selected", QKeySequence(Qt::CTRL | Qt::Key_K), [this] { CheckSelectedMenuClick(this); }},
        {"UncheckSelectedMenu", "Uncheck Selected", QKeySequence(Qt::CTRL | Qt::Key_U), [this] { UncheckSelectedMenuClick(); }},
        {"InvertSelectedMenu", "Invert Selected", QKeySequence(Qt::CTRL | Qt::Key_I), [this] { InvertSelectedMenuClick(); }},
        {"CheckAllExceptExcludedMenu", "All Except Excluded", QKeySequence(Qt::CTRL | Qt::Key_E),
         [this] { CheckAllExceptExcludedMenuClick(); }},
        {"CheckAllInCurrentFolderMenu", "All in This Folder", QKeySequence(), [this] { CheckAllInCurrentFolderMenuClick(); }},
        {"CheckAllInCurrentFolderandSubfoldersMenu", "All in This Folder and Subfolders", QKeySequence(),
         [this] { CheckAllInCurrentFolderandSubfoldersMenuClick(); }},
    };
    for (const TCommand& c : commands) {
        auto* action = new QAction(QString::fromLatin1(c.caption), FDupGrid);
        action->setObjectName(QString::fromLatin1(c.name));
        action->setShortcut(c.keys);
        // The keys work only while the grid or a child of it, such as an open editor, has the
        // keyboard focus. That needs the action to be added to the grid, as done below.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The connection keeps its own copy of the function, so the local table may go when this
        // method returns.
        connect(action, &QAction::triggered, this, c.run);
        FDupGrid->addAction(action);
        FActions.insert(action->objectName(), action);
    }
}

// Gives every listed file that matches the same state and leaves the others as they are. Rows
// without a record are skipped before the test, so it can rely on a real file.
void TMainForm::SetStatesWhere(const std::function<bool(const TDImage&)>& match, int state)
{
    {
        TGridChangeScope scope(FDupGrid);
        for (int row = 0; row < FDupGrid->RowCount(); ++row)
            if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row)); f && match(*f))
                SetResultState(row, state);
    }
    UpdateCaption(true);
    UpdateCheckedSummary();
}

// The matches replace the selection rather than add to it, so a test that fits no file leaves
// nothing selected. Check states are not touched, which is why neither caption nor summary is
// refreshed.
void TMainForm::SelectRowsWhere(const std::function<bool(const TDImage&)>& match)
{
    TGridChangeScope scope(FDupGrid);
    QList<int> rows;
    for (int row = 0; row < FDupGrid->RowCount(); ++row)
        if (auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row)); f && match(*f))
            rows << row;
    FDupGrid->SelectRows(rows);
}

void TMainForm::QuickCheckToolButtonClick()
{
    TQuickCheckForm form(this);
    RunDialog(form);
}
