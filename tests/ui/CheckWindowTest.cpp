// Choosing what to keep in the real window: the Autocheck buttons and their
// refusals, the check commands with their confirmations, a click in the
// check-box column, the caption above the grid, the exclusion rules dialog
// and the quick check.
#include "MainWindowFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/AutoCheck.h"
#include "ui/CheckLists.h"
#include "ui/ExcludeForm.h"
#include "grid/GxColumns.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "grid/GxCollection.h"
#include "ui/QuickCheckForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <limits>
#include <memory>

namespace {

QString Last(const QStringList& texts) { return texts.isEmpty() ? QString() : texts.last(); }

struct CheckWindow : uitest::MainWindowTest {
    std::function<int(QDialog&)> DialogAnswer;

    void Prepare() override
    {
        form->ExecDialog = [this](QDialog& dialog) {
            return DialogAnswer ? DialogAnswer(dialog) : int(QDialog::Accepted);
        };
    }
    // Groups of files as a scan leaves them: {folder, name, size} per file.
    struct F {
        const char* folder;
        const char* name;
        std::int64_t size;
    };
    void MakeGroups(const std::vector<std::vector<F>>& groups)
    {
        for (const auto& files : groups) {
            auto group = std::make_unique<TDGroup>();
            for (const F& spec : files) {
                auto file = std::make_unique<TDImage>(QString::fromUtf8(spec.folder), QString::fromUtf8(spec.name),
                                                      spec.size, FILETIME{}, FILETIME{}, FILETIME{});
                file->FGroup = group.get();
                group->Add(file.get());
                Finder->FFiles.push_back(std::move(file));
            }
            group->FGroupNumber = static_cast<int>(Finder->FGroups.size()) + 1;
            Finder->FGroups.push_back(std::move(group));
        }
        form->DoAutoSelect2();
    }
    TGridSeam* Grid() const { return form->DupGrid(); }
    std::vector<int> States() const
    {
        std::vector<int> states;
        for (int row = 0; row < Grid()->RowCount(); ++row)
            states.push_back(static_cast<TDImage*>(Grid()->RowObject(row))->FState);
        return states;
    }
    std::vector<int> Cells() const
    {
        std::vector<int> cells;
        for (int row = 0; row < Grid()->RowCount(); ++row)
            cells.push_back(Grid()->Cell(0, row).toInt());
        return cells;
    }
    void SelectRows(std::initializer_list<int> rows)
    {
        Grid()->SelectRows(QList<int>(rows));
    }
    // The grid's own step when the user toggles a row's check box.
    void ClickCheckBox(int row, bool checked)
    {
        TColumnPlay play(Grid()->Column(0));
        play.Col = 0;
        play.Row = row;
        play.AsBoolean = checked;
        Grid()->ApplyPlayValue(&play);
    }
    template <class T> T* Child(const char* name) const { return form->findChild<T*>(QString::fromLatin1(name)); }
    QString Caption() const { return Child<QLabel>("DupListPanel")->text(); }
};

const std::vector<std::vector<CheckWindow::F>> kTwoGroups = {
    {{"/m/a/", "x1.mp3", 5}, {"/m/a/", "x2.mp3", 9}, {"/m/b/", "x3.mp3", 9}},
    {{"/m/b/", "y1.wav", 2048}, {"/m/c/", "y2.wav", 1024}},
};

} // namespace

TEST_F(CheckWindow, AutocheckButtonsApplyTheChosenRuleAndTheCaptionCounts)
{
    MakeGroups(kTwoGroups);
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Caption(), "Check the files to be moved/deleted: 0 files checked (0 bytes) / Duplicated files: 5 (3.02 KB)");
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acSmallerSizes);
    EXPECT_EQ(AppSettings->AutoCheckType, acSmallerSizes);
    Child<QPushButton>("AutoCheckButton")->click();
    EXPECT_EQ(States(), (std::vector<int>{1, 1, 0, 0, 1}));
    EXPECT_EQ(Cells(), (std::vector<int>{1, 1, 0, 0, 1}));
    EXPECT_EQ(Caption(), "Check the files to be moved/deleted: 3 files checked (1.01 KB) / Duplicated files: 5 (3.02 KB)");

    // The tool button with another rule; a manual check makes it ask first.
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acBiggerSizes);
    static_cast<TDImage*>(Grid()->RowObject(0))->FState = 2;
    host.Answer = false;
    form->ToolButton("AutoCheckToolButton")->defaultAction()->trigger();
    ASSERT_EQ(host.Questions.size(), 1);
    EXPECT_EQ(Last(host.Questions), "You have checked some files manually.\r\nThis operation may uncheck some of them."
                                     "\r\n\r\nDo you want to use auto check?");
    EXPECT_EQ(States()[0], 2);
    host.Answer = true;
    form->ToolButton("AutoCheckToolButton")->defaultAction()->trigger();
    EXPECT_EQ(States(), (std::vector<int>{0, 1, 1, 1, 0}));
}

// Autocheck and a sort that keeps the groups clear the rows and add them
// again: the user stays where they were in a long list, with the same file
// focused and selected and the list scrolled as before.
TEST_F(CheckWindow, AutocheckAndSortKeepTheUsersPlaceInTheList)
{
    std::vector<std::vector<uitest::Member>> groups;
    for (int g = 0; g < 300; ++g)
        groups.push_back({{"/m/", QStringLiteral("g%1a.mp3").arg(g), 1000 + g},
                          {"/m/", QStringLiteral("g%1b.mp3").arg(g), 2000 + g}});
    uitest::AddResultGroups(groups);
    form->DoAutoSelect2();
    TGridSeam* grid = Grid();
    const auto top = [grid] { return grid->VertScrollBar()->GetPosition(); };
    const auto focusedFile = [grid] { return static_cast<TDImage*>(grid->RowObject(grid->FocusedRow())); };
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acSmallerSizes);

    // End, then Autocheck: the last row stays focused and in view.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End);
    ASSERT_EQ(grid->FocusedRow(), 599);
    const int bottom = top();
    ASSERT_GT(bottom, 500);
    Child<QPushButton>("AutoCheckButton")->click();
    EXPECT_EQ(States()[598], 1) << "the rule ran";
    EXPECT_EQ(grid->FocusedRow(), 599);
    EXPECT_EQ(top(), bottom);

    // Scrolled away from the focused row, with two rows selected: the list
    // stays where it was scrolled to.
    grid->SetFocusedRow(401);
    grid->SelectRows({400, 401});
    grid->VertScrollBar()->SetPosition(100);
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acBiggerSizes);
    form->ToolButton("AutoCheckToolButton")->defaultAction()->trigger();
    EXPECT_EQ(States()[401], 1) << "the rule ran";
    EXPECT_EQ(top(), 100);
    EXPECT_EQ(grid->FocusedRow(), 401);
    EXPECT_EQ(grid->SelectedRows(), QList<int>({400, 401}));

    // A sort moves the focused file: it stays focused and at its place on
    // the screen.
    grid->SetFocusedRow(110);
    TDImage* focused = focusedFile();
    const int shownAt = 110 - top();
    grid->Column(7)->SetSortKind(skDescending);
    grid->SortColumn(grid->Column(7), false);
    ASSERT_EQ(static_cast<TDImage*>(grid->RowObject(0))->FFileName, "g299b.mp3") << "the groups were sorted";
    EXPECT_EQ(focusedFile(), focused);
    EXPECT_NE(grid->FocusedRow(), 110);
    EXPECT_EQ(grid->FocusedRow() - top(), shownAt);
}

TEST_F(CheckWindow, AllFoldersExcludedRefusesTheButtonButNotTheScanEnd)
{
    Finder->AddFolder("/m/", 1);
    Finder->AddFolder("/m/b/", 0);  // inside a flagged folder: excluded too
    MakeGroups(kTwoGroups);
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acSmallerSizes);
    Child<QPushButton>("AutoCheckButton")->click();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_EQ(Last(host.Errors), "There is nothing to select - you have disabled auto-check for all folders in the folders "
                              "list.");
    // The end of a scan still runs the rules, which check nothing there.
    form->DoAutoSelect2(form.get());
    EXPECT_EQ(host.Errors.size(), 1);
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    // One folder outside the flagged one: the button works and checks there only.
    Finder->AddFolder("/n/", 0);
    Finder->FGroups[1]->FItems[1]->SetFullName("/n/y2.wav");
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acBiggerSizes);
    Child<QPushButton>("AutoCheckButton")->click();
    EXPECT_EQ(host.Errors.size(), 1);
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(CheckWindow, IdenticalFilesMethodRefusesTheSizeRules)
{
    auto* combo = Child<QComboBox>("AutoCheckCombo");
    Child<QComboBox>("CompareMethod")->setCurrentIndex(1);
    combo->setCurrentIndex(acOlderDates);
    for (int refused : {acSmallerSizes, acBiggerSizes}) {
        combo->setCurrentIndex(refused);
        EXPECT_EQ(Last(host.Errors), "The selected auto-check action is not applicable in equal files scan mode.");
        EXPECT_EQ(combo->currentIndex(), acOlderDates);
        EXPECT_EQ(AppSettings->AutoCheckType, acOlderDates);
    }
    combo->setCurrentIndex(acShorterPaths);
    EXPECT_EQ(AppSettings->AutoCheckType, acShorterPaths);
    EXPECT_EQ(combo->toolTip(), "Shorter paths");
}

TEST_F(CheckWindow, CheckCommandsAskOnlyWhenAManualCheckIsInPlay)
{
    MakeGroups(kTwoGroups);
    form->UpdateCaption(false);
    Finder->FGroups[0]->FItems[0]->FState = 1;
    form->DoAutoSelect2();
    SelectRows({0, 1});
    form->Action("CheckSelectedMenu")->trigger();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 0, 0, 0}));
    EXPECT_TRUE(form->Modified());
    EXPECT_TRUE(host.Questions.isEmpty());

    // Uncheck and Invert over manual checks: No changes nothing.
    host.Answer = false;
    form->Action("UncheckSelectedMenu")->trigger();
    form->Action("InvertSelectedMenu")->trigger();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 0, 0, 0}));
    ASSERT_EQ(host.Questions.size(), 2);
    EXPECT_TRUE(host.Questions[0].endsWith("Are you sure you want to uncheck the selected files?"));
    EXPECT_TRUE(host.Questions[1].endsWith("Are you sure you want to invert the checked state of the selected files?"));
    host.Answer = true;
    SelectRows({1, 2});
    form->Action("InvertSelectedMenu")->trigger();
    EXPECT_EQ(States(), (std::vector<int>{2, 0, 2, 0, 0}));
    // Without manual checks in the selection nothing is asked.
    SelectRows({3});
    form->Action("UncheckSelectedMenu")->trigger();
    EXPECT_EQ(host.Questions.size(), 3);

    // All Except Excluded leaves the excluded extension and flagged folder.
    AppSettings->SetExcludeExt("*.wav");
    form->Action("CheckAllExceptExcludedMenu")->trigger();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 2, 0, 0}));

    // The folder commands from the focused row, letter case counting.
    form->Action("UncheckSelectedMenu")->trigger();
    Grid()->SetFocusedRow(3);  // /m/b/
    host.Answer = true;
    Child<QPushButton>("ClearButton")->click();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    form->Action("CheckAllInCurrentFolderMenu")->trigger();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 2, 2, 0}));
    form->CheckFilesInFolder("/M/", true);
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 2, 2, 0}));
    form->CheckFilesInFolder("/m/", true);
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(Cells(), (std::vector<int>{1, 1, 1, 1, 1}));

    // Uncheck All asks over manual checks.
    host.Answer = false;
    Child<QPushButton>("ClearButton")->click();
    EXPECT_EQ(Last(host.Questions), "You have checked some files manually.\r\nAre you sure that you want to uncheck all "
                                     "files?");
    EXPECT_EQ(States()[0], 2);
}

TEST_F(CheckWindow, ClickInTheCheckBoxColumnIsAUserCheck)
{
    MakeGroups(kTwoGroups);
    form->UpdateCaption(false);
    ClickCheckBox(1, true);
    EXPECT_EQ(States()[1], 2);
    EXPECT_TRUE(form->Modified());
    EXPECT_TRUE(Caption().contains(": 1 files checked (9 bytes)")) << Caption().toStdString();
    ClickCheckBox(1, false);
    EXPECT_EQ(States()[1], 0);
}

TEST_F(CheckWindow, ExcludeButtonCaptionFollowsTheRules)
{
    auto* button = Child<TGxButton>("AutoAdvanced");
    EXPECT_EQ(button->Caption(), "Exclude is OFF");
    struct Case {
        std::function<void()> set;
        bool on;
    };
    const Case cases[] = {
        {[] { AppSettings->SetExcludeExt("*.mp3"); }, true},
        {[] { AppSettings->SetExcludeExt(""); AppSettings->DoNotMarkFolders = true; }, false},
        {[] { AppSettings->SetExcludeFileNameWords("live"); }, false},
        {[] { AppSettings->DoNotMarkFileNames = true; }, true},
        {[] { AppSettings->DoNotMarkFileNames = false; AppSettings->DoNotMarkNewerFiles = true; }, true},
    };
    // The click itself does not change the look: while the rules dialog is
    // open the button still shows the rules as they were.
    bool downInDialog = false;
    DialogAnswer = [&](QDialog&) {
        downInDialog = button->Down();
        return int(QDialog::Rejected);
    };
    bool wasOn = false;
    for (const Case& c : cases) {
        c.set();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(downInDialog, wasOn);
        EXPECT_EQ(button->Caption(), c.on ? "Exclude is ON" : "Exclude is OFF");
        EXPECT_EQ(button->Down(), c.on);
        wasOn = c.on;
    }
}

TEST_F(CheckWindow, ExclusionDialogStoresCriteriaAtOnceAndListsOnOK)
{
    AppSettings->SetExcludeExt("*.mp3|*.xyz");
    TExcludeForm dialog(form.get());
    auto item = [&](const char* ext) { return dialog.ExtCheckListBox->findItems(ext, Qt::MatchExactly).value(0); };
    EXPECT_EQ(dialog.ExtCheckListBox->count(), 20);
    EXPECT_EQ(item("*.mp3")->checkState(), Qt::Checked);
    // The twenty are fixed: Delete on one (which removes an added extension
    // in the other dialogs) leaves it, and its check, in place.
    dialog.ExtCheckListBox->setCurrentItem(item("*.mp3"));
    QTest::keyClick(dialog.ExtCheckListBox, Qt::Key_Delete);
    EXPECT_EQ(dialog.ExtCheckListBox->count(), 20);
    ASSERT_TRUE(item("*.mp3"));
    // Criteria at once, even when the dialog is cancelled.
    auto* older = dialog.findChild<QCheckBox*>("DoNotMarkOlderFiles");
    EXPECT_FALSE(dialog.findChild<QWidget*>("OlderFilesDateTime")->isEnabled());
    older->setChecked(true);
    EXPECT_TRUE(dialog.findChild<QWidget*>("OlderFilesDateTime")->isEnabled());
    dialog.findChild<QSpinBox*>("SmallerFileSize")->setValue(7);
    item("*.wav")->setCheckState(Qt::Checked);
    dialog.ExcludeFileNameWords->setText("  live  ");
    dialog.reject();
    EXPECT_TRUE(AppSettings->DoNotMarkOlderFiles);
    EXPECT_EQ(AppSettings->SmallerFileSize, 7);
    EXPECT_EQ(AppSettings->ExcludeExt(), "*.mp3|*.xyz");
    EXPECT_EQ(AppSettings->ExcludeFileNameWords(), "");

    // OK stores the lists; the extension outside the twenty is dropped.
    TExcludeForm again(form.get());
    again.findChild<QCheckBox*>("DoNotMarkFileNames")->setChecked(true);
    again.findChild<QCheckBox*>("DoNotMarkFolders")->setChecked(true);
    again.ExcludeFileNameWords->setText("  live  ");
    again.OKButtonClick();
    EXPECT_EQ(AppSettings->ExcludeExt(), "*.mp3");
    EXPECT_EQ(AppSettings->ExcludeFileNameWords(), "live");
    EXPECT_TRUE(uitest::StoreText().contains("live"));
    // "Match full path": a word in the folder alone excludes.
    TDImage inFolder("/music/live/", "track.ogg", 100, FILETIME{}, FILETIME{}, FILETIME{});
    AppSettings->DoNotMarkOlderFiles = false;
    AppSettings->SetExcludeExt("");
    EXPECT_TRUE(AppSettings->IsExcluded(inFolder));
    AppSettings->DoNotMarkFolders = false;
    EXPECT_FALSE(AppSettings->IsExcluded(inFolder));
}

TEST_F(CheckWindow, QuickCheckChecksUnchecksAndSelectsTheMatchingRows)
{
    MakeGroups(kTwoGroups);
    TQuickCheckForm dialog(form.get());
    // No criterion: nothing changes.
    dialog.CheckButtonClick();
    dialog.SelectButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(Grid()->SelectedRows(false).isEmpty());

    // "Smaller" with 0 is ignored; "bigger" with 0 holds for every non-empty file.
    dialog.findChild<QCheckBox*>("QuickCheckSmallerFiles")->setChecked(true);
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    dialog.findChild<QCheckBox*>("QuickCheckSmallerFiles")->setChecked(false);
    dialog.findChild<QCheckBox*>("QuickCheckBiggerFiles")->setChecked(true);
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(Cells(), (std::vector<int>{1, 1, 1, 1, 1}));
    dialog.UncheckButtonClick();

    // An extension and a size: only files meeting both.
    for (const char* typed : {"wav", "*.", "*.WAV", " *.wav "})
        dialog.ExtEdit->setText(typed), dialog.AddButtonClick();
    EXPECT_EQ(dialog.ExtCheckListBox->Items(), QStringList{"*.WAV"});
    dialog.findChild<QSpinBox*>("BiggerFileSize")->setValue(1);
    dialog.findChild<QComboBox*>("BiggerFileSizeType")->setCurrentIndex(1);
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 2, 0}));
    dialog.SelectButtonClick();
    EXPECT_EQ(Grid()->SelectedRows(false), QList<int>{3});
    EXPECT_TRUE(Caption().contains(": 1 files checked (2.00 KB)"));

    // An unchecked extension is gone after close.
    dialog.ExtCheckListBox->item(0)->setCheckState(Qt::Unchecked);
    dialog.reject();
    EXPECT_EQ(AppSettings->QuickCheckExt(), "");
    TQuickCheckForm reopened(form.get());
    EXPECT_EQ(reopened.ExtCheckListBox->count(), 0);

    // Regardless of the criteria.
    reopened.CheckAllExceptFirstButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 2, 2, 0, 2}));
    reopened.CheckAllButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 2, 2, 2}));
    reopened.UncheckAllButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(CheckWindow, QuickCheckFoldersAndFullPathWords)
{
    MakeGroups(kTwoGroups);
    TQuickCheckForm dialog(form.get());
    dialog.AddReturnedFolders({"/m/a", "/m/b/", "/m/a/", "/M/c"});
    EXPECT_EQ(dialog.FoldersListBox->Folders(), QStringList({"/m/a/", "/m/b/", "/M/c/"}));
    EXPECT_EQ(AppSettings->LastFolder, "/M/c/");
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 2, 2, 0}));
    // Removing the last two selects the new last item.
    dialog.FoldersListBox->item(1)->setSelected(true);
    dialog.FoldersListBox->item(2)->setSelected(true);
    dialog.RemoveFolderButtonClick();
    EXPECT_EQ(dialog.FoldersListBox->Folders(), QStringList{"/m/a/"});
    EXPECT_TRUE(dialog.FoldersListBox->item(0)->isSelected());
    dialog.FoldersListBox->clear();

    // Words against the name, and with "Match full path" the folder too.
    dialog.UncheckAllButtonClick();
    dialog.findChild<QCheckBox*>("QuickCheckFileNamesBool")->setChecked(true);
    dialog.ExcludeFileNameWords->setText("b");
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    dialog.QuickMatchFullPath->setChecked(true);
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 2, 2, 0}));
    // Words of wildcards only, and a far-off date: defined results.
    dialog.ExcludeFileNameWords->setText("*|???|");
    dialog.CheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{2, 2, 2, 2, 2}));
    AppSettings->QuickCheckOlderFiles = true;
    AppSettings->QuickCheckOlderFilesDate = 1e300;
    dialog.UncheckButtonClick();
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0, 0}));
    dialog.reject();
    EXPECT_TRUE(AppSettings->QuickMatchFullPath);
    TQuickCheckForm reopened(form.get());
    EXPECT_FALSE(reopened.QuickMatchFullPath->isChecked());
}

// Criteria a damaged store gave values the controls cannot show (a unit
// past "MBytes", a date that is not a number or past the picker's last
// day) act as the dialog shows them: Check then checks what the shown
// criterion says, and the shown value is what is stored.
TEST_F(CheckWindow, QuickCheckActsOnDamagedCriteriaAsItShowsThem)
{
    MakeGroups(kTwoGroups);
    struct Case {
        const char* what;
        std::function<void(TSettings&)> damage;
        std::vector<int> checked;
    };
    const Case cases[] = {
        {"smaller than 1 of unit 7, shown as MBytes",
         [](TSettings& s) {
             s.QuickCheckSmallerFiles = true;
             s.QuickCheckSmallerFileSize = 1;
             s.QuickCheckSmallerFileSizeType = 7;
         },
         {2, 2, 2, 2, 2}},
        {"created before a date that is not a number, shown as today",
         [](TSettings& s) {
             s.QuickCheckOlderFiles = true;
             s.QuickCheckOlderFilesDate = std::numeric_limits<double>::quiet_NaN();
         },
         {2, 2, 2, 2, 2}},
        {"created after a date past the picker's last day, shown as that day",
         [](TSettings& s) {
             s.QuickCheckNewerFiles = true;
             s.QuickCheckNewerFilesDate = std::numeric_limits<double>::infinity();
         },
         {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AppSettings->QuickCheckSmallerFiles = AppSettings->QuickCheckOlderFiles = AppSettings->QuickCheckNewerFiles = false;
        c.damage(*AppSettings);
        TQuickCheckForm dialog(form.get());
        dialog.UncheckButtonClick();
        for (int row = 0; row < Grid()->RowCount(); ++row)
            static_cast<TDImage*>(Grid()->RowObject(row))->FState = 0;
        dialog.CheckButtonClick();
        EXPECT_EQ(States(), c.checked) << c.what;
        EXPECT_EQ(AppSettings->QuickCheckSmallerFileSizeType,
                  dialog.findChild<QComboBox*>("SmallerFileSizeType")->currentIndex()) << c.what;
        for (const char* picker : {"OlderFilesDateTime", "NewerFilesDateTime"}) {
            const double shown = ValueFromDateTime(dialog.findChild<QDateTimeEdit*>(picker)->dateTime());
            const double stored = picker[0] == 'O' ? AppSettings->QuickCheckOlderFilesDate : AppSettings->QuickCheckNewerFilesDate;
            EXPECT_NEAR(stored, shown, 1e-6) << c.what << ": " << picker;
        }
    }
}

TEST_F(CheckWindow, ScanEndRunsTheRuleAndAutocheckAndQuickCheckChangeTheMarks)
{
    // Two pairs of identical recordings (made by sox).
    qmtest::ScratchDir dir;
    const QString folder = dir.path() + "/music";
    QDir().mkpath(folder + "/live");
    for (const auto& [name, freq] : {std::pair{"a1.wav", "440"}, std::pair{"b1.wav", "660"}}) {
        const auto r = qmtest::run("sox", {"-n", "-r", "8000", folder + "/" + name, "synth", "2", "sine", freq});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    QFile::copy(folder + "/a1.wav", folder + "/a22.wav");
    QFile::copy(folder + "/b1.wav", folder + "/live/b222.wav");
    const QString shots = qEnvironmentVariable("QM_UI_SHOT_DIR");
    auto shot = [&](QWidget* w, const char* name) {
        if (!shots.isEmpty())
            w->grab().save(shots + "/" + name + ".png");
    };
    form->AddFolders({folder});
    Child<QComboBox>("CompareMethod")->setCurrentIndex(1);
    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acShorterNames);
    form->ActionStartScanExecute();
    QElapsedTimer clock;
    clock.start();
    while (form->Scanning() && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(form->Scanning());
    ASSERT_EQ(Grid()->RowCount(), 4);
    // The end of the scan ran "Shorter file names": in each pair the longer
    // name stays unchecked.
    auto checkedNames = [&] {
        QStringList names;
        for (int row = 0; row < Grid()->RowCount(); ++row)
            if (Grid()->Cell(0, row).toInt())
                names << Grid()->Cell(1, row).toString();
        names.sort();
        return names;
    };
    EXPECT_EQ(checkedNames(), QStringList({"a1.wav", "b1.wav"}));
    EXPECT_TRUE(Caption().startsWith("Check the files to be moved/deleted: 2 files checked"));
    shot(form.get(), "check-after-scan");

    Child<QComboBox>("AutoCheckCombo")->setCurrentIndex(acLongerNames);
    Child<QPushButton>("AutoCheckButton")->click();
    EXPECT_EQ(checkedNames(), QStringList({"a22.wav", "b222.wav"}));
    shot(form.get(), "check-after-autocheck");

    // A quick check unchecks the files of the "live" folder, by word and full path.
    DialogAnswer = [&](QDialog& dialog) {
        auto* quick = qobject_cast<TQuickCheckForm*>(&dialog);
        if (!quick)
            return int(QDialog::Rejected);
        quick->findChild<QCheckBox*>("QuickCheckFileNamesBool")->setChecked(true);
        quick->ExcludeFileNameWords->setText("live");
        quick->QuickMatchFullPath->setChecked(true);
        quick->ExtCheckListBox->AddExtension("*.wav");
        quick->resize(quick->sizeHint());
        shot(quick, "quick-check-dialog");
        quick->UncheckButtonClick();
        quick->reject();
        return int(QDialog::Rejected);
    };
    form->ToolButton("QuickCheckToolButton")->defaultAction()->trigger();
    EXPECT_EQ(checkedNames(), QStringList({"a22.wav"}));
    EXPECT_TRUE(Caption().startsWith("Check the files to be moved/deleted: 1 files checked"));
    shot(form.get(), "check-after-quick-check");

    DialogAnswer = [&](QDialog& dialog) {
        dialog.resize(dialog.sizeHint());
        shot(&dialog, "exclude-dialog");
        return int(QDialog::Rejected);
    };
    Child<TGxButton>("AutoAdvanced")->Click();
}

// The caption above the list and the title follow every change of the
// checks: "U" on a group, and New Project emptying the list.
TEST_F(CheckWindow, CaptionFollowsTheUKeyAndNewProject)
{
    MakeGroups(kTwoGroups);
    SelectRows({0, 1, 2, 3});
    form->Action("CheckSelectedMenu")->trigger();
    form->UpdateCaption(false);
    EXPECT_TRUE(Caption().contains(": 4 files checked (2.02 KB)")) << Caption().toStdString();

    Grid()->setFocus();
    Grid()->SetFocusedRow(1);
    QTest::keyClick(Grid(), Qt::Key_U);
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 2, 0}));
    EXPECT_EQ(Caption(), "Check the files to be moved/deleted: 1 files checked (2.00 KB) / Duplicated files: 5 (3.02 KB)");
    EXPECT_TRUE(form->Modified());
    EXPECT_TRUE(form->windowTitle().endsWith(" *"));

    form->ActionNewScanExecute();
    EXPECT_EQ(Grid()->RowCount(), 0);
    EXPECT_EQ(Caption(), "Check the files to be moved/deleted: 0 files checked (0 bytes) / Duplicated files: 0 (0 bytes)");
}
