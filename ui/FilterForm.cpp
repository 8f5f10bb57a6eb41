// The scan filter dialog.
#include "ui/FilterForm.h"

#include "core/scan/Filter.h"
#include "core/services/FileTimeHelper.h"
#include "core/services/SettingsUnit.h"
#include "ui/CheckLists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Builds the scan filter dialog and moves values between its controls and the filter held by the
// settings. The constructor creates the controls with neutral values and ends by calling FormShow,
// which loads the stored filter. While the dialog is open, adding, removing and resetting change
// only the controls. OKButtonClick is the way back: it writes the controls into the live filter,
// enables it and saves. FormShow and OKButtonClick mirror each other, so a new criterion needs a
// line in both, or its value is lost between two openings.
QLineEdit* NewEdit(const QString& name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

QPushButton* NewButton(const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, which would let Enter in
    // an edit field press one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The false, 0 and current-time values passed to the controls below are placeholders that FormShow
// replaces at the end. Edits, spin boxes and pickers are created before the check box of their
// criterion, because its call takes their pointers.
TFilterForm::TFilterForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FilterForm"));
    setWindowTitle(QStringLiteral("Filter Files And Folders"));
    auto* layout = new QVBoxLayout(this);

    auto* folders = new QGroupBox(QStringLiteral(" Match Folders "));
    auto* folderGrid = new QGridLayout(folders);
    FoldersListBox = new TFolderListBox;
    FoldersListBox->setObjectName(QStringLiteral("FoldersListBox"));
    // Spans three rows while the buttons use rows 0 and 1 of the next column, so row 2 beside the
    // list stays free.
    folderGrid->addWidget(FoldersListBox, 0, 0, 3, 1);
    QPushButton* addFolder = NewButton(QStringLiteral("AddFolderButton"), QStringLiteral("Add"));
    connect(addFolder, &QPushButton::clicked, this, [this] { FoldersListBox->BrowseAndAddFolders(this); });
    QPushButton* removeFolder = NewButton(QStringLiteral("RemoveFolderButton"), QStringLiteral("Remove"));
    connect(removeFolder, &QPushButton::clicked, this, &TFilterForm::RemoveFolderButtonClick);
    folderGrid->addWidget(addFolder, 0, 1);
    folderGrid->addWidget(removeFolder, 1, 1);
    folderGrid->addWidget(new QLabel(QStringLiteral("Supports wildcards, e.g. DSC???? or DSC*")), 3, 0, 1, 2);
    ExcludeFolderNameWords = NewEdit(QStringLiteral("ExcludeFolderNameWords"));
    DoNotMarkFolderNames = NewCriterionCheck(QStringLiteral("DoNotMarkFolderNames"),
                                             QStringLiteral("Names containing (separate with | )"), false,
                                             {ExcludeFolderNameWords});
    folderGrid->addWidget(DoNotMarkFolderNames, 4, 0, 1, 2);
    folderGrid->addWidget(ExcludeFolderNameWords, 5, 0, 1, 2);
    layout->addWidget(folders);

    auto* middle = new QHBoxLayout;
    auto* exts = new QGroupBox(QStringLiteral(" Match Files Extensions "));
    auto* extGrid = new QGridLayout(exts);
    ExtCheckListBox = new TExtCheckListBox;
    ExtCheckListBox->setObjectName(QStringLiteral("ExtCheckListBox"));
    extGrid->addWidget(ExtCheckListBox, 0, 0, 1, 3);
    extGrid->addWidget(new QLabel(QStringLiteral("Extension (in format *.ext): ")), 1, 0);
    ExtEdit = new TExtEdit;
    ExtEdit->setObjectName(QStringLiteral("ExtEdit"));
    // Enter in the edit and the Add button below run the same method.
    connect(ExtEdit, &QLineEdit::returnPressed, this, &TFilterForm::AddButtonClick);
    extGrid->addWidget(ExtEdit, 1, 1);
    QPushButton* add = NewButton(QStringLiteral("AddButton"), QStringLiteral("Add"));
    connect(add, &QPushButton::clicked, this, &TFilterForm::AddButtonClick);
    extGrid->addWidget(add, 1, 2);
    middle->addWidget(exts);

    auto* files = new QGroupBox(QStringLiteral(" Match Files "));
    auto* grid = new QGridLayout(files);
    SmallerFileSize = NewSizeSpin(QStringLiteral("SmallerFileSize"), 0);
    SmallerFileSizeType = NewSizeUnitCombo(QStringLiteral("SmallerFileSizeType"), 0);
    DoNotMarkSmallerFileSize = NewCriterionCheck(QStringLiteral("DoNotMarkSmallerFileSize"),
                                                 QStringLiteral("File size smaller than:"), false,
                                                 {SmallerFileSize, SmallerFileSizeType});
    BiggerFileSize = NewSizeSpin(QStringLiteral("BiggerFileSize"), 0);
    BiggerFileSizeType = NewSizeUnitCombo(QStringLiteral("BiggerFileSizeType"), 0);
    DoNotMarkBiggerFileSize = NewCriterionCheck(QStringLiteral("DoNotMarkBiggerFileSize"),
                                                QStringLiteral("File size bigger than:"), false,
                                                {BiggerFileSize, BiggerFileSizeType});
    OlderFilesDateTime = NewDatePicker(QStringLiteral("OlderFilesDateTime"), DateTimeValueNow());
    DoNotMarkOlderFiles = NewCriterionCheck(QStringLiteral("DoNotMarkOlderFiles"), QStringLiteral("Files older than:"),
                                            false, {OlderFilesDateTime});
    NewerFilesDateTime = NewDatePicker(QStringLiteral("NewerFilesDateTime"), DateTimeValueNow());
    DoNotMarkNewerFiles = NewCriterionCheck(QStringLiteral("DoNotMarkNewerFiles"), QStringLiteral("Files newer than:"),
                                            false, {NewerFilesDateTime});
    ExcludeFileNameWords = NewEdit(QStringLiteral("ExcludeFileNameWords"));
    DoNotMarkFileNames = NewCriterionCheck(QStringLiteral("DoNotMarkFileNames"),
                                           QStringLiteral("File names (without extension)"), false,
                                           {ExcludeFileNameWords});
    grid->addWidget(DoNotMarkSmallerFileSize, 0, 0);
    grid->addWidget(SmallerFileSize, 0, 1);
    grid->addWidget(SmallerFileSizeType, 0, 2);
    grid->addWidget(DoNotMarkBiggerFileSize, 1, 0);
    grid->addWidget(BiggerFileSize, 1, 1);
    grid->addWidget(BiggerFileSizeType, 1, 2);
    grid->addWidget(DoNotMarkOlderFiles, 2, 0);
    grid->addWidget(OlderFilesDateTime, 2, 1, 1, 2);
    grid->addWidget(DoNotMarkNewerFiles, 3, 0);
    grid->addWidget(NewerFilesDateTime, 3, 1, 1, 2);
    grid->addWidget(DoNotMarkFileNames, 4, 0, 1, 3);
    grid->addWidget(ExcludeFileNameWords, 5, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Supports wildcards, e.g. DSC???? or DSC*\nUse | as file names separator")),
                    6, 0, 1, 3);
    middle->addWidget(files, 1);
    layout->addLayout(middle);

    auto* bottom = new QHBoxLayout;
    // Both radio buttons end up with the same parent, so Qt keeps them exclusive. FormShow relies
    // on that: it checks one of them and leaves it to Qt to uncheck the other.
    ExcludeRadioButton = new QRadioButton(QStringLiteral("Exclude matches"));
    ExcludeRadioButton->setObjectName(QStringLiteral("ExcludeRadioButton"));
    ExcludeRadioButton->setChecked(true);
    IncludeRadioButton = new QRadioButton(QStringLiteral("Include only matches"));
    IncludeRadioButton->setObjectName(QStringLiteral("IncludeRadioButton"));
    bottom->addWidget(ExcludeRadioButton);
    bottom->addWidget(IncludeRadioButton);
    bottom->addStretch();
    QPushButton* reset = NewButton(QStringLiteral("ResetButton"), QStringLiteral("Reset"));
    connect(reset, &QPushButton::clicked, this, &TFilterForm::ResetButtonClick);
    bottom->addWidget(reset);
    auto* buttons = NewOKCancelButtons(this, [this] { OKButtonClick(); });
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    // Must follow the creation of all the controls, since FormShow uses their pointers without
    // testing them.
    FormShow(AppSettings->Filter());
    FixDialogSize(this);
}

// Changes the controls and leaves the given filter alone, so it serves the stored filter and the
// temporary one made by Reset alike.
void TFilterForm::FormShow(const TFilter& f)
{
    // Reset calls this on a dialog that is already filled, so the folders shown before have to go
    // first.
    FoldersListBox->clear();
    FoldersListBox->AddFolders(f.Folders());
    // Each stored extension comes back checked, because OK stores only the checked ones:
    // "*.mp3|*.wav" gives two checked entries.
    ExtCheckListBox->SetItems(f.FiltExcludeExt().split(u'|'), [](const QString&) { return true; });
    DoNotMarkFolderNames->setChecked(f.FiltDoNotMarkFolderNames);
    ExcludeFolderNameWords->setText(f.FiltExcludeFolderNameWords());
    DoNotMarkSmallerFileSize->setChecked(f.FiltDoNotMarkSmallerFileSize);
    // The filter's size is clamped as a 64-bit number before the cast, since the spin box takes an
    // int. A stored 3000000000 shows as 2147483647 and a negative size as 0; pressing OK then
    // stores the number shown.
    SmallerFileSize->setValue(static_cast<int>(std::clamp<int64_t>(f.FiltSmallerFileSize, 0, 2147483647)));
    // The unit index is capped at 2, so a stored 7 selects entry 2 instead of an index the combo
    // box may not have.
    SmallerFileSizeType->setCurrentIndex(std::min<int>(f.FiltSmallerFileSizeType, 2));
    DoNotMarkBiggerFileSize->setChecked(f.FiltDoNotMarkBiggerFileSize);
    BiggerFileSize->setValue(static_cast<int>(std::clamp<int64_t>(f.FiltBiggerFileSize, 0, 2147483647)));
    BiggerFileSizeType->setCurrentIndex(std::min<int>(f.FiltBiggerFileSizeType, 2));
    DoNotMarkOlderFiles->setChecked(f.FiltDoNotMarkOlderFiles);
    // The date is loaded even when its criterion is off, so it is there if the user switches the
    // criterion on.
    OlderFilesDateTime->setDateTime(DateTimeFromValue(f.FiltOlderFilesDate));
    DoNotMarkNewerFiles->setChecked(f.FiltDoNotMarkNewerFiles);
    NewerFilesDateTime->setDateTime(DateTimeFromValue(f.FiltNewerFilesDate));
    DoNotMarkFileNames->setChecked(f.FiltDoNotMarkFileNames);
    ExcludeFileNameWords->setText(f.FiltExcludeFileNameWords());
    (f.FilterMode == fmIncludeOnlyMatches ? IncludeRadioButton : ExcludeRadioButton)->setChecked(true);
}

// Fills the controls from a temporary filter; the stored criteria stay as they are until OK is
// pressed.
void TFilterForm::ResetButtonClick()
{
    TFilter defaults;
    // One reading of the clock goes into both fields, so the two pickers start from the same
    // moment rather than from the dates of a new filter.
    defaults.FiltOlderFilesDate = defaults.FiltNewerFilesDate = DateTimeValueNow();
    FormShow(defaults);
}

void TFilterForm::OKButtonClick()
{
    // A reference to the filter inside the settings, not a copy: each assignment below takes
    // effect on it at once.
    TFilter& f = AppSettings->Filter();
    f.SetFolders(FoldersListBox->Folders());
    f.SetExcludeExt(ExtCheckListBox->CheckedText());
    f.FiltDoNotMarkFolderNames = DoNotMarkFolderNames->isChecked();
    f.SetExcludeFolderNameWords(ExcludeFolderNameWords->text().trimmed());
    f.FiltDoNotMarkSmallerFileSize = DoNotMarkSmallerFileSize->isChecked();
    // Number and unit are stored separately, without any multiplication here: 5 with the second
    // unit is kept as 5 and index 1.
    f.FiltSmallerFileSize = SmallerFileSize->value();
    f.FiltSmallerFileSizeType = static_cast<uint8_t>(SmallerFileSizeType->currentIndex());
    f.FiltDoNotMarkBiggerFileSize = DoNotMarkBiggerFileSize->isChecked();
    f.FiltBiggerFileSize = BiggerFileSize->value();
    f.FiltBiggerFileSizeType = static_cast<uint8_t>(BiggerFileSizeType->currentIndex());
    f.FiltDoNotMarkOlderFiles = DoNotMarkOlderFiles->isChecked();
    // Stored whether or not the check box is on, so a criterion that is switched off keeps its
    // date for the next opening.
    f.FiltOlderFilesDate = ValueFromDateTime(OlderFilesDateTime->dateTime());
    f.FiltDoNotMarkNewerFiles = DoNotMarkNewerFiles->isChecked();
    f.FiltNewerFilesDate = ValueFromDateTime(NewerFilesDateTime->dateTime());
    f.FiltDoNotMarkFileNames = DoNotMarkFileNames->isChecked();
    f.SetExcludeFileNameWords(ExcludeFileNameWords->text().trimmed());
    // The exclude mode is the fallback on both sides: FormShow also picks it for any mode other
    // than fmIncludeOnlyMatches.
    f.FilterMode = IncludeRadioButton->isChecked() ? fmIncludeOnlyMatches : fmExcludeMatches;
    // OK enables the filter even when no criterion is checked. It is set before the save so that
    // the saved options include it.
    f.EnableFilter = true;
    SaveSettingsOrSay();
    accept();
}

// Passes the edit itself rather than its text. The new entry stays in the list until OK stores the
// checked extensions.
void TFilterForm::AddButtonClick()
{
    ExtCheckListBox->AddExtensionFrom(*ExtEdit);
}

void TFilterForm::RemoveFolderButtonClick()
{
    FoldersListBox->RemoveSelected();
}

// Takes folders that were already chosen, without opening the browser as the Add button does.
void TFilterForm::AddReturnedFolders(const QStringList& folders)
{
    FoldersListBox->AddBrowsedFolders(folders);
}
