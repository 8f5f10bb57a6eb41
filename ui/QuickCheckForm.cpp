// The quick-check dialog.
#include "ui/QuickCheckForm.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "ui/CheckLists.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QPushButton* NewButton(const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default otherwise, and Enter in the extension field would
    // then also click one of them instead of just adding the extension.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Fills the controls from the stored settings and wires them up. The folders, extensions, file
// name words and full-path box go back to the settings together in StoreLists, not as the user
// edits them.
TQuickCheckForm::TQuickCheckForm(TMainForm* mainForm) : QDialog(mainForm), FMainForm(mainForm)
{
    setObjectName(QStringLiteral("QuickCheckForm"));
    setWindowTitle(QStringLiteral("Quick Check/Uncheck"));
    TSettings& s = *AppSettings;
    auto* layout = new QHBoxLayout(this);
    auto* criteria = new QVBoxLayout;
    // The stretch of 1 gives the criteria column the extra width; the command column, added with
    // none, keeps to its own.
    layout->addLayout(criteria, 1);

    // The widgets are made without a parent. Adding them to a layout that ends up under this
    // dialog makes the dialog their owner, so a widget left out of every layout would neither show
    // nor be freed with it.
    auto* folderGroup = new QGroupBox(QStringLiteral(" Files in the following folders "));
    auto* folderLayout = new QHBoxLayout(folderGroup);
    FoldersListBox = new TFolderListBox;
    FoldersListBox->setObjectName(QStringLiteral("FoldersListBox"));
    FoldersListBox->AddFolders(s.QuickCheckFolders());
    folderLayout->addWidget(FoldersListBox, 1);
    auto* folderButtons = new QVBoxLayout;
    QPushButton* addFolder = NewButton(QStringLiteral("AddFolderButton"), QStringLiteral("Add"));
    connect(addFolder, &QPushButton::clicked, this, [this] { FoldersListBox->BrowseAndAddFolders(this); });
    QPushButton* removeFolder = NewButton(QStringLiteral("RemoveFolderButton"), QStringLiteral("Remove"));
    connect(removeFolder, &QPushButton::clicked, this, &TQuickCheckForm::RemoveFolderButtonClick);
    folderButtons->addWidget(addFolder);
    folderButtons->addWidget(removeFolder);
    folderButtons->addStretch();
    folderLayout->addLayout(folderButtons);
    criteria->addWidget(folderGroup);

    auto* extGroup = new QGroupBox(QStringLiteral(" Files with extensions "));
    auto* extLayout = new QGridLayout(extGroup);
    ExtCheckListBox = new TExtCheckListBox;
    ExtCheckListBox->setObjectName(QStringLiteral("ExtCheckListBox"));
    const QStringList& checkedExts = s.QuickCheckExtList();
    // The list and its marks come from two settings: the text split at "|" gives the items, the
    // separate list says which are checked. With items "*.mp3|*.wav" and "*.MP3" in the list, only
    // "*.mp3" starts checked, since case is ignored. An empty text splits into one empty string,
    // not into no items.
    ExtCheckListBox->SetItems(s.QuickCheckExt().split(u'|'), [&checkedExts](const QString& ext) {
        return checkedExts.contains(ext, Qt::CaseInsensitive);
    });
    extLayout->addWidget(ExtCheckListBox, 0, 0, 1, 3);
    extLayout->addWidget(new QLabel(QStringLiteral("Extension (in format *.ext): ")), 1, 0);
    ExtEdit = new TExtEdit;
    ExtEdit->setObjectName(QStringLiteral("ExtEdit"));
    connect(ExtEdit, &QLineEdit::returnPressed, this, &TQuickCheckForm::AddButtonClick);
    extLayout->addWidget(ExtEdit, 1, 1);
    QPushButton* add = NewButton(QStringLiteral("AddButton"), QStringLiteral("Add"));
    connect(add, &QPushButton::clicked, this, &TQuickCheckForm::AddButtonClick);
    extLayout->addWidget(add, 1, 2);
    criteria->addWidget(extGroup);

    auto* fileGroup = new QGroupBox(QStringLiteral(" Files "));
    auto* grid = new QGridLayout(fileGroup);
    AddSizeCriterion(grid, 0, QStringLiteral("QuickCheckSmallerFiles"), QStringLiteral("Size smaller than:"),
                     QStringLiteral("SmallerFileSize"), s.QuickCheckSmallerFiles, s.QuickCheckSmallerFileSize,
                     s.QuickCheckSmallerFileSizeType);
    AddSizeCriterion(grid, 1, QStringLiteral("QuickCheckBiggerFiles"), QStringLiteral("Size bigger than:"),
                     QStringLiteral("BiggerFileSize"), s.QuickCheckBiggerFiles, s.QuickCheckBiggerFileSize,
                     s.QuickCheckBiggerFileSizeType);
    // "Created" as the labels say; the test is on the last-write time.
    AddDateCriterion(grid, 2, QStringLiteral("QuickCheckOlderFiles"), QStringLiteral("Created before:"),
                     QStringLiteral("OlderFilesDateTime"), s.QuickCheckOlderFiles, s.QuickCheckOlderFilesDate);
    AddDateCriterion(grid, 3, QStringLiteral("QuickCheckNewerFiles"), QStringLiteral("Created after:"),
                     QStringLiteral("NewerFilesDateTime"), s.QuickCheckNewerFiles, s.QuickCheckNewerFilesDate);
    ExcludeFileNameWords = new QLineEdit(s.QuickCheckFileNameWords());
    ExcludeFileNameWords->setObjectName(QStringLiteral("ExcludeFileNameWords"));
    QuickMatchFullPath = new QCheckBox(QStringLiteral("Match full path"));
    QuickMatchFullPath->setObjectName(QStringLiteral("QuickMatchFullPath"));
    QCheckBox* names = NewCriterionCheck(QStringLiteral("QuickCheckFileNamesBool"),
                                         QStringLiteral("File names containing (separate with | )"),
                                         s.QuickCheckFileNamesBool, {ExcludeFileNameWords, QuickMatchFullPath});
    // Written at each toggle, unlike the words and the full-path box next to it, which wait for
    // StoreLists.
    connect(names, &QCheckBox::toggled, this, [](bool v) { AppSettings->QuickCheckFileNamesBool = v; });
    grid->addWidget(names, 4, 0, 1, 3);
    grid->addWidget(ExcludeFileNameWords, 5, 0, 1, 2);
    grid->addWidget(QuickMatchFullPath, 5, 2);
    grid->addWidget(new QLabel(QStringLiteral("Supports wildcards, e.g. DSC???? or DSC*\nUse | as file names separator")),
                    6, 0, 1, 3);
    criteria->addWidget(fileGroup);

    auto* commands = new QVBoxLayout;
    layout->addLayout(commands);
    auto* matching = new QGroupBox(QStringLiteral(" Items that match the above criteria "));
    auto* matchingLayout = new QVBoxLayout(matching);
    auto* regardless = new QGroupBox(QStringLiteral(" Regardless of the above options "));
    auto* regardlessLayout = new QVBoxLayout(regardless);
    struct TCommand {
        QVBoxLayout* box;
        const char* name;
        const char* caption;
        void (TQuickCheckForm::*run)();
    };
    // Within each box the buttons appear in the order of this table, because the loop appends them
    // one by one. A new command needs only a row here and a member function without arguments.
    const TCommand buttons[] = {
        {matchingLayout, "CheckButton", "Check", &TQuickCheckForm::CheckButtonClick},
        {matchingLayout, "UncheckButton", "Uncheck", &TQuickCheckForm::UncheckButtonClick},
        {matchingLayout, "SelectButton", "Select", &TQuickCheckForm::SelectButtonClick},
        {regardlessLayout, "CheckAllButton", "Check All", &TQuickCheckForm::CheckAllButtonClick},
        {regardlessLayout, "CheckAllExceptFirstButton", "Check All Except First in Group",
         &TQuickCheckForm::CheckAllExceptFirstButtonClick},
        {regardlessLayout, "UncheckAllButton", "Uncheck All", &TQuickCheckForm::UncheckAllButtonClick},
    };
    for (const TCommand& c : buttons) {
        QPushButton* b = NewButton(QString::fromLatin1(c.name), QString::fromLatin1(c.caption));
        connect(b, &QPushButton::clicked, this, c.run);
        c.box->addWidget(b);
    }
    commands->addWidget(matching);
    commands->addWidget(regardless);
    commands->addStretch();
    QPushButton* close = NewButton(QStringLiteral("CloselButton"), QStringLiteral("Close"));
    // Closing is not a cancel: reject goes through the virtual done, which stores the lists first.
    // Esc takes the same path.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    commands->addWidget(close);
    FixDialogSize(this);
}

// Copies the controls into the settings and saves them. The matching test reads AppSettings and
// not the controls, so this has to run before any command that uses the criteria.
void TQuickCheckForm::StoreLists()
{
    AppSettings->SetQuickCheckExt(ExtCheckListBox->CheckedText());
    // Only the outer blanks go: " DSC* | IMG* " is stored as "DSC* | IMG*", with the blanks around
    // the separator kept.
    AppSettings->SetQuickCheckFileNameWords(ExcludeFileNameWords->text().trimmed());
    AppSettings->QuickMatchFullPath = QuickMatchFullPath->isChecked();
    AppSettings->SetQuickCheckFolders(FoldersListBox->Folders());
    SaveSettingsOrSay();
}

// Both accept and reject end here, so one override covers every result. The lists are stored
// before the base class hides the dialog and signals that it has finished.
void TQuickCheckForm::done(int result)
{
    StoreLists();
    QDialog::done(result);
}

// Gives the state to the files that match the criteria as they stand in the dialog now. Override
// cursors stack, so a return added between the two cursor calls would leave the wait cursor on.
void TQuickCheckForm::SetMatchingStates(int state)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StoreLists();
    FMainForm->SetStatesWhere([](const TDImage& f) { return AppSettings->QuickCheckMatches(f); }, state);
    QApplication::restoreOverrideCursor();
}

void TQuickCheckForm::CheckButtonClick()
{
    // 2 stands for checked and 0 for unchecked, the values of Qt::Checked and Qt::Unchecked;
    // "Perform" takes a file with any state other than 0.
    SetMatchingStates(2);
}

void TQuickCheckForm::UncheckButtonClick()
{
    SetMatchingStates(0);
}

void TQuickCheckForm::SelectButtonClick()
{
    // Without this the selection would follow the criteria of the last store, not the ones on
    // screen.
    StoreLists();
    FMainForm->SelectRowsWhere([](const TDImage& f) { return AppSettings->QuickCheckMatches(f); });
}

// Consults no criterion, so nothing is stored first; edits to the lists are still kept when the
// dialog closes.
void TQuickCheckForm::CheckAllButtonClick()
{
    FMainForm->CheckSelectedMenuClick(nullptr);
}

// Works on the finder's groups, not on the grid's rows, and overwrites whatever marks were there.
// "First" is the item at index 0 of the group: a group of three ends as 0, 2, 2, a group of one is
// left unchecked, and an empty group is passed over.
void TQuickCheckForm::CheckAllExceptFirstButtonClick()
{
    for (const auto& g : Finder->FGroups)
        for (int i = 0; i < g->Count(); ++i)
            (*g)[i]->FState = i == 0 ? 0 : 2;
    // The loop wrote the states straight into the files, past SetStatesWhere, so the main window
    // is called on separately here, once all groups are done.
    FMainForm->DoAutoSelect2();
    FMainForm->UpdateCaption(true);
}

void TQuickCheckForm::UncheckAllButtonClick()
{
    FMainForm->ClearButtonClick();
}

// Runs for the Add button and for Enter in the extension field alike.
void TQuickCheckForm::AddButtonClick()
{
    ExtCheckListBox->AddExtensionFrom(*ExtEdit);
}

void TQuickCheckForm::RemoveFolderButtonClick()
{
    FoldersListBox->RemoveSelected();
}

// Takes folders handed in by a caller into the same list box that the Add button fills, so
// StoreLists picks them up with the others.
void TQuickCheckForm::AddReturnedFolders(const QStringList& folders)
{
    FoldersListBox->AddBrowsedFolders(folders);
}
