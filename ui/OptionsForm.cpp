// The Options dialog.
#include "ui/OptionsForm.h"

#include "core/dialogs/VXDialogs.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "ui/ButtonEdit.h"
#include "ui/CheckLists.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Ties a check box to the setting it edits. The member pointer lets FormShow and OKButtonClick run
// over one table, so a new row here is built, loaded and saved without further code.
struct TGeneralBox {
    const char* name;
    const char* caption;
    bool TSettings::*value;
};
// The order here is the order on the page. The name becomes the widget's object name, by which
// Check() finds it again, and it need not equal the field's name, as the last row shows.
const TGeneralBox kGeneralBoxes[] = {
    {"MinimizeToTray", "Minimize to system tray", &TSettings::MinimizeToTray},
    {"LoadLastProject", "Load last project on program startup", &TSettings::LoadLastProject},
    {"ShowUserCheckedColor", "Show user checked files in different color", &TSettings::ShowUserCheckedColor},
    {"ShowUserCheckedBold", "Show user checked files in bold font", &TSettings::ShowUserCheckedBold},
    {"EnableLog", "Enable logging", &TSettings::EnableLog},
    {"NotDuplicateEnabled", "Files are not duplicates if their play time differ more than",
     &TSettings::NotDuplicateEnabled},
    {"RemoveSingleFileGroups", "Remove from list groups containing single file after delete/move",
     &TSettings::RemoveSingleFileGroups},
    {"DelWholeGroupWarning", "Show warning if all files in a group are marked upon delete/move",
     &TSettings::ShowDelWholeGroupWarning},
};
const char* const kColumnNames[10] = {"FileName", "Folder", "Duration", "BitRate", "SampleRate",
                                      "BitResolution", "FileSize", "DateTime", "Similarity", "Group"};
// Runs parallel to kColumnNames, so both must be changed together.
const char* const kColumnTexts[10] = {"File Name", "Folder", "Duration", "Bit Rate", "Sample Rate",
                                      "Bit Resolution", "File Size", "Date/Time", "Similarity", "Group"};

// Characters a folder name typed here may not hold (a control character too).
bool HasForbiddenFolderCharacter(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return true;
    return false;
}

} // namespace

// Entry i belongs to row i of FileTypeTexts(). Reordering one without the other would make a row
// switch the wrong type, and OKButtonClick also counts on MP3 being at index 5.
const int TOptionsForm::kFileTypeBits[12] = {itAAC, itAC3, itAIFF, itAPE, itFLAC, itMP3,
                                             itMPC, itOGG, itTTA, itWAV, itWV, itWMA};
const QString TOptionsForm::kBadFolderMessage =
    QStringLiteral("A folder name can't contain any of the following characters: \n\r * ? \" < > | ");

const QStringList& TOptionsForm::FileTypeTexts()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList texts = {
        QStringLiteral("AAC Files (*.aac; *.mp4; *.m4a; *.m4p; *.m4r)"), QStringLiteral("AC3 Files (*.ac3)"),
        QStringLiteral("AIFF Files (*.aif; *.aiff)"), QStringLiteral("Monkey's Audio APE Files (*.ape)"),
        QStringLiteral("FLAC Files (*.flac)"), QStringLiteral("MP3 Files (*.mp3; *.mp2; *.mp1; *.mpa)"),
        QStringLiteral("Musepack Files (*.mpc)"), QStringLiteral("OGG Files (*.ogg)"),
        QStringLiteral("True Audio Files (*.tta)"), QStringLiteral("WAV Files (*.wav)"),
        QStringLiteral("WavPack Files (*.wv)"), QStringLiteral("Windows Media Audio Files (*.wma)"),
    };
    return texts;
}

// Builds the three pages in code, then fills them from the settings. Widgets that are needed again
// are kept in members or given an object name for Check().
TOptionsForm::TOptionsForm(TMainForm* mainForm) : QDialog(mainForm), FMainForm(mainForm)
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options"));
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget;
    layout->addWidget(PageControl);

    auto* general = new QWidget;
    auto* program = new QGroupBox(QStringLiteral(" Program "));
    auto* grid = new QGridLayout(program);
    int row = 0;
    for (const TGeneralBox& b : kGeneralBoxes) {
        auto* box = new QCheckBox(QString::fromLatin1(b.caption));
        box->setObjectName(QString::fromLatin1(b.name));
        // The priority row is put in just before this box, which shares its own row with the
        // seconds field. After five plain boxes in rows 0 to 4, priority takes row 5, this pair
        // row 6, and the next box row 7.
        if (QString::fromLatin1(b.name) == QStringLiteral("NotDuplicateEnabled")) {
            grid->addWidget(new QLabel(QStringLiteral("Process priority: ")), row, 0);
            PriorityComboBox = new QComboBox;
            PriorityComboBox->setObjectName(QStringLiteral("PriorityComboBox"));
            // The position in this list is the stored Priority value, from 0 for Idle to 5 for
            // Highest, so the order must not change.
            PriorityComboBox->addItems({QStringLiteral("Idle"), QStringLiteral("Lowest"), QStringLiteral("Lower"),
                                        QStringLiteral("Normal"), QStringLiteral("Higher"), QStringLiteral("Highest")});
            grid->addWidget(PriorityComboBox, row++, 1);
            grid->addWidget(box, row, 0);
            auto* secs = new QHBoxLayout;
            NotDuplicateDiff = new QSpinBox;
            NotDuplicateDiff->setObjectName(QStringLiteral("NotDuplicateDiff"));
            // FormShow clamps the stored value to these same limits.
            NotDuplicateDiff->setRange(0, 9999);
            secs->addWidget(NotDuplicateDiff);
            secs->addWidget(new QLabel(QStringLiteral("secs")));
            grid->addLayout(secs, row++, 1);
            continue;
        }
        grid->addWidget(box, row++, 0, 1, 2);
    }
    grid->addWidget(new QLabel(QStringLiteral("Cache files folder:")), row++, 0, 1, 2);
    CacheFolder = new TButtonEdit;
    CacheFolder->setObjectName(QStringLiteral("CacheFolder"));
    // Routes the field's key presses through eventFilter(), which turns away characters a folder
    // name can't hold.
    CacheFolder->installEventFilter(this);
    CacheFolder->OnButtonClick = [](TButtonEdit* edit) {
        // Browsing starts at the typed folder only if it exists; otherwise the start is left
        // empty.
        const QString start = QFileInfo(edit->text()).isDir() ? edit->text() : QString();
        const QString folder = BrowseForFolder(QStringLiteral("Select cache folder"), 0, start);
        // An empty result means no folder was chosen, and the typed text is kept.
        if (!folder.isEmpty())
            edit->setText(folder);
    };
    grid->addWidget(CacheFolder, row++, 0, 1, 2);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(program);
    generalLayout->addStretch();
    PageControl->addTab(general, QStringLiteral("General"));

    auto* formats = new QWidget;
    auto* typesGroup = new QGroupBox(QStringLiteral(" Search for file types "));
    auto* typesLayout = new QVBoxLayout(typesGroup);
    FileTypesListBox = new QListWidget;
    FileTypesListBox->setObjectName(QStringLiteral("FileTypesListBox"));
    for (const QString& text : FileTypeTexts()) {
        // Passing the list as parent also appends the item, so rows come out in the order of the
        // texts. The check mark itself appears once FormShow sets a check state.
        auto* it = new QListWidgetItem(text, FileTypesListBox);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    }
    typesLayout->addWidget(FileTypesListBox);
    (new QVBoxLayout(formats))->addWidget(typesGroup);
    PageControl->addTab(formats, QStringLiteral("File Formats"));

    auto* columns = new QWidget;
    auto* columnsLayout = new QVBoxLayout(columns);
    auto* groups = new QHBoxLayout;
    // The same ten boxes are made twice. The prefix keeps their object names apart, since Check()
    // searches the whole dialog and would otherwise find only one of each pair.
    for (const auto& [caption, prefix] : {std::pair{" Visible Columns ", "Col"}, std::pair{" Auto Size Columns  ", "ACol"}}) {
        auto* group = new QGroupBox(QString::fromLatin1(caption));
        auto* v = new QVBoxLayout(group);
        for (int k = 0; k < 10; ++k) {
            auto* box = new QCheckBox(QString::fromLatin1(kColumnTexts[k]));
            box->setObjectName(QString::fromLatin1(prefix) + QString::fromLatin1(kColumnNames[k]));
            v->addWidget(box);
        }
        groups->addWidget(group);
    }
    columnsLayout->addLayout(groups);
    PreserveGroupOrder = new QCheckBox(QStringLiteral("Preserve group integrity on sort"));
    PreserveGroupOrder->setObjectName(QStringLiteral("PreserveGroupOrder"));
    columnsLayout->addWidget(PreserveGroupOrder);
    PageControl->addTab(columns, QStringLiteral("Columns"));

    // The bool that OKButtonClick returns is not needed here: it calls accept() itself when all
    // went well, and otherwise the dialog stays open.
    auto* buttons = NewOKCancelButtons(this, [this] { OKButtonClick(); });
    layout->addWidget(buttons);
    // Has to follow the building of all pages, because it reaches every control, many of them by
    // name.
    FormShow();
    FixDialogSize(this);
}

QCheckBox* TOptionsForm::Check(const QString& name) const
{
    // Searches all levels below the dialog and gives null for an unknown name. The callers use the
    // result unchecked, so each name they ask for must have been created in the constructor.
    return findChild<QCheckBox*>(name);
}

// Copies the settings into the controls and changes no setting. OKButtonClick is its counterpart,
// and a control added to one needs its line in the other.
void TOptionsForm::FormShow()
{
    const TSettings& s = *AppSettings;
    for (const TGeneralBox& b : kGeneralBoxes)
        Check(QString::fromLatin1(b.name))->setChecked(s.*b.value);
    // A stored value out of range shows the nearest valid one.
    PriorityComboBox->setCurrentIndex(std::min<int>(s.Priority, 5));
    NotDuplicateDiff->setValue(std::clamp<int>(s.NotDuplicateDiff, 0, 9999));
    CacheFolder->setText(s.CacheFolder);
    for (int i = 0; i < FileTypesListBox->count(); ++i)
        FileTypesListBox->item(i)->setCheckState(
            s.FileTypeEnabled(static_cast<TAudioTypeBit>(kFileTypeBits[i])) ? Qt::Checked : Qt::Unchecked);
    // k is the column number and starts at 1, while the name table starts at 0. Duration, at index
    // 2, is column 3 in both masks.
    for (int k = 1; k <= 10; ++k) {
        Check(QStringLiteral("Col") + QString::fromLatin1(kColumnNames[k - 1]))->setChecked(BitIsSet(s.Columns, k));
        Check(QStringLiteral("ACol") + QString::fromLatin1(kColumnNames[k - 1]))
            ->setChecked(BitIsSet(s.ColumnsAutoSize, k));
    }
    PreserveGroupOrder->setChecked(s.PreserveGroupOrder);
}

// Carries the controls over to the settings, then checks the cache folder, and only after that
// refreshes the main window, saves and closes. It returns false, with the dialog still open, when
// the folder is refused.
bool TOptionsForm::OKButtonClick()
{
    TSettings& s = *AppSettings;
    bool any = false;
    for (int i = 0; i < FileTypesListBox->count(); ++i) {
        const bool on = FileTypesListBox->item(i)->checkState() == Qt::Checked;
        s.SetFileTypeEnabled(static_cast<TAudioTypeBit>(kFileTypeBits[i]), on);
        any = any || on;
    }
    // A search needs at least one type, so MP3 is switched on in the list and in the settings
    // alike. This does not stop the OK: after the message the remaining steps run as usual.
    if (!any) {
        ShowErrorBox(QStringLiteral("At least one file type should be selected.\r\nMP3 format is now automatically "
                                    "selected."));
        FileTypesListBox->item(5)->setCheckState(Qt::Checked);
        s.SetFileTypeEnabled(itMP3, true);
    }
    s.Priority = static_cast<uint8_t>(PriorityComboBox->currentIndex());
    for (const TGeneralBox& b : kGeneralBoxes)
        s.*b.value = Check(QString::fromLatin1(b.name))->isChecked();
    s.NotDuplicateDiff = NotDuplicateDiff->value();
    for (int k = 1; k <= 10; ++k) {
        const bool visible = Check(QStringLiteral("Col") + QString::fromLatin1(kColumnNames[k - 1]))->isChecked();
        const bool autoSize = Check(QStringLiteral("ACol") + QString::fromLatin1(kColumnNames[k - 1]))->isChecked();
        // Only the bit of column k is changed in each mask, so whatever else the masks hold is
        // carried over.
        s.Columns = visible ? SetBit(s.Columns, k) : ClearBit(s.Columns, k);
        s.ColumnsAutoSize = autoSize ? SetBit(s.ColumnsAutoSize, k) : ClearBit(s.ColumnsAutoSize, k);
    }
    // What is checked is what is stored: the folder without blanks around it.
    QString folder = CacheFolder->text().trimmed();
    if (HasForbiddenFolderCharacter(folder)) {
        // The General page is brought to the front first, so that the field receiving the focus is
        // visible when the message closes.
        PageControl->setCurrentIndex(0);
        CacheFolder->setFocus();
        ShowErrorBox(kBadFolderMessage);
        return false;
    }
    // A stored folder ends in a slash, so "/music/cache" becomes "/music/cache/". An empty one
    // stays empty, since adding a slash would turn it into the root folder.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    // The folder is stored only after this succeeds; on failure the previous CacheFolder stays in
    // the settings.
    if (!FMainForm->EnsureCacheFolder(folder))
        return false;
    s.CacheFolder = folder;
    s.PreserveGroupOrder = PreserveGroupOrder->isChecked();
    // The refreshes come after the last field is stored, so they work with the new values.
    FMainForm->ApplyColumnVisibility();
    FMainForm->DupGrid()->viewport()->update();
    FMainForm->RefreshCacheList();
    // The outcome of the save is not examined here, and the dialog closes either way.
    SaveSettingsOrSay();
    accept();
    return true;
}

bool TOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == CacheFolder && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Only a key press that yields exactly one of these characters is caught. Returning true
        // consumes it, so the character never gets into the field. Arrow keys and other keys
        // without text go on to the base class.
        if (text.size() == 1 && QStringLiteral("\"*<>?|").contains(text[0])) {
            ShowErrorBox(kBadFolderMessage);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
