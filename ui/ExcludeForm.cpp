// The exclusion rules dialog.
#include "ui/ExcludeForm.h"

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
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

// Builds the exclusion dialog from the application settings and writes the user's choices back by
// two routes. The check boxes connected here change the settings object as soon as they are
// toggled. The extension marks and the word text live only in their controls until OKButtonClick
// copies them over, saves the settings and closes the dialog. Extensions supplies the fixed
// choices, and the settings decide which of them start checked. The settings object must therefore
// exist before the dialog is constructed.
const QStringList& TExcludeForm::Extensions()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid for callers.
    static const QStringList items = {
        QStringLiteral("*.aac"), QStringLiteral("*.aif"), QStringLiteral("*.aiff"), QStringLiteral("*.ac3"),
        QStringLiteral("*.ape"), QStringLiteral("*.flac"), QStringLiteral("*.m4a"), QStringLiteral("*.m4p"),
        QStringLiteral("*.m4r"), QStringLiteral("*.mp1"), QStringLiteral("*.mp2"), QStringLiteral("*.mp3"),
        QStringLiteral("*.mp4"), QStringLiteral("*.mpa"), QStringLiteral("*.mpc"), QStringLiteral("*.ogg"),
        QStringLiteral("*.tta"), QStringLiteral("*.wav"), QStringLiteral("*.wma"), QStringLiteral("*.wv"),
    };
    return items;
}

TExcludeForm::TExcludeForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExcludeForm"));
    setWindowTitle(QStringLiteral("Exclude Files From Auto Check"));
    TSettings& s = *AppSettings;
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);

    auto* extGroup = new QGroupBox(QStringLiteral(" Do not auto mark file extensions "));
    auto* extLayout = new QVBoxLayout(extGroup);
    // Made without a parent: the group box becomes its parent, and so its owner, when the layout
    // adds it below.
    ExtCheckListBox = new TExtCheckListBox;
    ExtCheckListBox->setObjectName(QStringLiteral("ExtCheckListBox"));
    ExtCheckListBox->FixedItems = true;
    const QStringList& stored = s.ExcludeExtList();
    // Case is ignored, so a stored "*.MP3" still checks the "*.mp3" entry. The predicate holds
    // stored by reference and must not be kept beyond this constructor.
    ExtCheckListBox->SetItems(Extensions(), [&stored](const QString& ext) {
        return stored.contains(ext, Qt::CaseInsensitive);
    });
    extLayout->addWidget(ExtCheckListBox);
    auto* uncheckAll = new QPushButton(QStringLiteral("Uncheck All"));
    uncheckAll->setObjectName(QStringLiteral("UncheckAllButton"));
    connect(uncheckAll, &QPushButton::clicked, this, &TExcludeForm::UncheckAllButtonClick);
    extLayout->addWidget(uncheckAll);
    top->addWidget(extGroup);

    auto* rules = new QGroupBox(QStringLiteral(" Do not auto mark files with: "));
    auto* grid = new QGridLayout(rules);
    // Each criterion writes its option the moment it changes.
    AddSizeCriterion(grid, 0, QStringLiteral("DoNotMarkSmallerFileSize"), QStringLiteral("File size smaller than:"),
                     QStringLiteral("SmallerFileSize"), s.DoNotMarkSmallerFileSize, s.SmallerFileSize,
                     s.SmallerFileSizeType);
    AddSizeCriterion(grid, 1, QStringLiteral("DoNotMarkBiggerFileSize"), QStringLiteral("File size bigger than:"),
                     QStringLiteral("BiggerFileSize"), s.DoNotMarkBiggerFileSize, s.BiggerFileSize, s.BiggerFileSizeType);
    AddDateCriterion(grid, 2, QStringLiteral("DoNotMarkOlderFiles"), QStringLiteral("Files older than:"),
                     QStringLiteral("OlderFilesDateTime"), s.DoNotMarkOlderFiles, s.OlderFilesDate);
    AddDateCriterion(grid, 3, QStringLiteral("DoNotMarkNewerFiles"), QStringLiteral("Files newer than:"),
                     QStringLiteral("NewerFilesDateTime"), s.DoNotMarkNewerFiles, s.NewerFilesDate);

    // No change signal is connected here, so edited words stay in the control until OK.
    ExcludeFileNameWords = new QLineEdit(s.ExcludeFileNameWords());
    ExcludeFileNameWords->setObjectName(QStringLiteral("ExcludeFileNameWords"));
    auto* folders = new QCheckBox(QStringLiteral("Match full path"));
    folders->setObjectName(QStringLiteral("DoNotMarkFolders"));
    folders->setChecked(s.DoNotMarkFolders);
    // Connected after setChecked, so showing the stored value does not trigger a write back to the
    // settings.
    connect(folders, &QCheckBox::toggled, this, [](bool v) { AppSettings->DoNotMarkFolders = v; });
    QCheckBox* names = NewCriterionCheck(QStringLiteral("DoNotMarkFileNames"),
                                         QStringLiteral("File names containing (separate the words with | )"),
                                         s.DoNotMarkFileNames, {ExcludeFileNameWords, folders});
    connect(names, &QCheckBox::toggled, this, [](bool v) { AppSettings->DoNotMarkFileNames = v; });
    grid->addWidget(names, 4, 0, 1, 3);
    grid->addWidget(ExcludeFileNameWords, 5, 0, 1, 3);
    grid->addWidget(folders, 6, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Note: You can use wildcards, e.g. Track??? or Track*")), 7, 0, 1, 3);
    // Row 8 holds no widget and takes the spare height, which keeps rows 0 to 7 together at the
    // top.
    grid->setRowStretch(8, 1);
    top->addWidget(rules, 1);

    auto* buttons = NewOKCancelButtons(this, [this] { OKButtonClick(); });
    layout->addWidget(buttons);
    FixDialogSize(this);
}

// Clears only the marks in the list; the stored extensions change when OK is pressed.
void TExcludeForm::UncheckAllButtonClick()
{
    for (int i = 0; i < ExtCheckListBox->count(); ++i)
        ExtCheckListBox->item(i)->setCheckState(Qt::Unchecked);
}

void TExcludeForm::OKButtonClick()
{
    AppSettings->SetExcludeExt(ExtCheckListBox->CheckedText());
    // Only blanks at the two ends go: " live | demo " becomes "live | demo", and those around the
    // separator stay.
    AppSettings->SetExcludeFileNameWords(ExcludeFileNameWords->text().trimmed());
    // Comes after both setters so that the save includes the new extensions and words.
    SaveSettingsOrSay();
    accept();
}
