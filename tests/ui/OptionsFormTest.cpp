// The Options dialog from the real window: what it shows, the file-type
// correction, the cache folder's refusals, and columns hidden at once.
#include "MainWindowFixture.h"

#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "platform/Registry.h"
#include "grid/GxColumns.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/ButtonEdit.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/OptionsForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

struct OptionsWindow : uitest::MainWindowTest {};

} // namespace

TEST_F(OptionsWindow, ShowsTheSettingsAndOutOfRangeValuesAsValidOnes)
{
    AppSettings->Priority = 9;
    AppSettings->NotDuplicateDiff = 123456;
    AppSettings->ShowDelWholeGroupWarning = false;
    AppSettings->SetFileTypeEnabled(itWAV, false);
    TOptionsForm dialog(form.get());
    EXPECT_EQ(dialog.PriorityComboBox->currentIndex(), 5);
    EXPECT_EQ(dialog.NotDuplicateDiff->value(), 9999);
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("DelWholeGroupWarning")->isChecked());
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("LoadLastProject")->isChecked());
    EXPECT_EQ(dialog.FileTypesListBox->item(9)->text(), "WAV Files (*.wav)");
    EXPECT_EQ(dialog.FileTypesListBox->item(9)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.FileTypesListBox->item(5)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.CacheFolder->text(), AppSettings->CacheFolder);
}

// A damaged store's priority and seconds read as the dialog shows them, so
// the scan uses what the dialog says: -5 seconds had shown as 0 (every
// length difference parts two files) while the scan took it as about four
// billion seconds (no difference ever does).
TEST_F(OptionsWindow, DamagedStoredPriorityAndSecondsReadAsShown)
{
    auto& store = qm::registry::Registry::instance();
    store.setValue(RegistryRoot + "Settings", "Priority", qm::registry::RegValue::dword(9));
    store.setValue(RegistryRoot + "Settings", "NotDuplicateDiff", qm::registry::RegValue::dword(quint32(-5)));
    AppSettings->Load();
    TOptionsForm dialog(form.get());
    EXPECT_EQ(AppSettings->Priority, dialog.PriorityComboBox->currentIndex());
    EXPECT_EQ(AppSettings->NotDuplicateDiff, dialog.NotDuplicateDiff->value());
    EXPECT_EQ(AppSettings->NotDuplicateDiff, 0);
}

TEST_F(OptionsWindow, NoFileTypeBecomesMP3WithOneMessage)
{
    TOptionsForm dialog(form.get());
    for (int i = 0; i < dialog.FileTypesListBox->count(); ++i)
        dialog.FileTypesListBox->item(i)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(dialog.OKButtonClick());
    EXPECT_EQ(host.Errors, QStringList{"At least one file type should be selected.\r\nMP3 format is now automatically "
                                       "selected."});
    EXPECT_EQ(AppSettings->FFileTypes, 1u << itMP3);
}

TEST_F(OptionsWindow, CacheFolderRefusalsKeepTheDialogOpen)
{
    TOptionsForm dialog(form.get());
    dialog.PageControl->setCurrentIndex(2);
    dialog.CacheFolder->setText(dir.path() + "/a|b");
    dialog.findChild<QCheckBox*>("EnableLog")->setChecked(true);
    EXPECT_FALSE(dialog.OKButtonClick());
    EXPECT_EQ(host.Errors.last(), TOptionsForm::kBadFolderMessage);
    EXPECT_EQ(dialog.PageControl->currentIndex(), 0);
    // Steps before the folder check are in effect already.
    EXPECT_TRUE(AppSettings->EnableLog);
    // A typed "?" is refused at once.
    dialog.CacheFolder->setText("x");
    QTest::keyClick(dialog.CacheFolder, '?');
    EXPECT_EQ(dialog.CacheFolder->text(), "x");
    EXPECT_EQ(host.Errors.size(), 2);
    // A folder under a regular file cannot be made.
    const QString file = dir.write("plain", "x");
    dialog.CacheFolder->setText(file + "/caches");
    EXPECT_FALSE(dialog.OKButtonClick());
    EXPECT_NE(AppSettings->CacheFolder, file + "/caches/");
    // A relative folder is refused with its reason, and nothing is made for
    // it (neither below the root nor below the working folder).
    const bool rootHadIt = QFileInfo::exists("/cache/x");
    const QString working = QDir::currentPath();
    QDir::setCurrent(dir.path());
    dialog.CacheFolder->setText("cache/x");
    EXPECT_FALSE(dialog.OKButtonClick());
    QDir::setCurrent(working);
    EXPECT_TRUE(host.Errors.last().contains("must be a full path")) << host.Errors.last().toStdString();
    EXPECT_EQ(QFileInfo::exists("/cache/x"), rootHadIt);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/cache"));
    EXPECT_NE(AppSettings->CacheFolder, "cache/x/");
    // A new folder is made, stored (without the blanks around it) and the
    // cache list refilled from it.
    dialog.CacheFolder->setText("  " + dir.path() + "/caches/new ");
    dir.write("caches/jazz.idx", "");
    dir.write("caches/jazz.dat", "");
    EXPECT_TRUE(dialog.OKButtonClick());
    EXPECT_EQ(AppSettings->CacheFolder, dir.path() + "/caches/new/");
    EXPECT_TRUE(QFileInfo(dir.path() + "/caches/new").isDir());
    auto* caches = form->findChild<QComboBox*>("DBComboBox");
    EXPECT_EQ(caches->findText("jazz"), -1);
    TOptionsForm again(form.get());
    again.CacheFolder->setText(dir.path() + "/caches");
    EXPECT_TRUE(again.OKButtonClick());
    EXPECT_GE(caches->findText("jazz"), 2);
}

TEST_F(OptionsWindow, AHiddenColumnLeavesTheGridAtOnceAndReachesTheStore)
{
    form->ExecDialog = [this](QDialog& dialog) {
        auto& options = static_cast<TOptionsForm&>(dialog);
        options.findChild<QCheckBox*>("ColFolder")->setChecked(false);
        options.findChild<QCheckBox*>("AColGroup")->setChecked(true);
        options.PageControl->setCurrentIndex(2);
        if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
            options.grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/options-columns.png");
        options.OKButtonClick();
        return options.result();
    };
    form->Action("ActionOptions")->trigger();
    EXPECT_EQ(AppSettings->Columns, 2147483643);
    EXPECT_TRUE(AppSettings->ColumnsAutoSize & (1 << 10));
    EXPECT_TRUE(!form->DupGrid()->ColumnVisible(2));
    // The auto-size choice reaches the grid's columns at once.
    EXPECT_TRUE(form->DupGrid()->Column(10)->Options() & coAutoSize);
    EXPECT_TRUE(form->DupGrid()->Column(1)->Options() & coAutoSize);
    EXPECT_FALSE(form->DupGrid()->Column(9)->Options() & coAutoSize);
    EXPECT_TRUE(uitest::StoreText().contains("2147483643") || uitest::StoreText().contains("7ffffffb"));
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
        form->grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/options-folder-hidden.png");
}
