// The recent projects and the small dialogs: tag settings, rename, the
// countdown and About.
#include "UiTestSupport.h"

#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "platform/Registry.h"
#include "support/MockBus.h"
#include "support/TestSupport.h"
#include "ui/MruUnit.h"
#include "ui/SmallDialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {
const QString kMruKey = "\\Software\\Vellumox\\Quavermint\\MruTest";

QStringList MenuTexts(const QMenu& menu)
{
    QStringList texts;
    for (QAction* a : menu.actions())
        if (a->data().toInt() == TMostRecentFiles::kItemTag)
            texts << a->text();
    return texts;
}
} // namespace

TEST(RecentFiles, LoadStopsAtTheFirstMissingSlotAndSavesEverySlot)
{
    Registry& store = Registry::instance();
    store.clearKey(kMruKey);
    store.setValue(kMruKey, "MRU1", RegValue::string("/p/one.qmpf"));
    store.setValue(kMruKey, "MRU2", RegValue::string("/p/R&B.qmpf"));
    store.setValue(kMruKey, "MRU4", RegValue::string("/p/four.qmpf"));
    QMenu menu;
    TMostRecentFiles mru;
    mru.SetMaxFiles(5);
    mru.SetOwnerMenu(&menu);
    mru.SetRegPath(kMruKey);
    EXPECT_EQ(mru.FileList(), QStringList({"/p/one.qmpf", "/p/R&B.qmpf"}));
    EXPECT_EQ(MenuTexts(menu), QStringList({"&1  /p/one.qmpf", "&2  /p/R&&B.qmpf"}));
    // Switching to names alone shows at once, and back.
    mru.SetShowFullPath(false);
    EXPECT_EQ(MenuTexts(menu), QStringList({"&1  one.qmpf", "&2  R&&B.qmpf"}));
    mru.SetShowFullPath(true);
    EXPECT_EQ(MenuTexts(menu), QStringList({"&1  /p/one.qmpf", "&2  /p/R&&B.qmpf"}));

    mru.SaveToRegistry();
    EXPECT_EQ(store.readString(kMruKey, "MRU3").value_or("missing"), "");
    EXPECT_EQ(store.readString(kMruKey, "MRU5").value_or("missing"), "");
}

TEST(RecentFiles, AddingMovesToTheTopAndDropsTheOldest)
{
    TMostRecentFiles mru;
    // Without a menu to show it, nothing is added.
    mru.AddFile("/p/0.qmpf");
    EXPECT_TRUE(mru.FileList().isEmpty());
    QMenu menu;
    mru.SetOwnerMenu(&menu);
    mru.SetMaxFiles(12);
    EXPECT_EQ(mru.MaxFiles(), 8u);
    mru.SetMaxFiles(0);
    EXPECT_EQ(mru.MaxFiles(), 1u);
    mru.SetMaxFiles(5);
    for (int i = 1; i <= 6; ++i)
        mru.AddFile(QString("/p/%1.qmpf").arg(i));
    EXPECT_EQ(mru.FileList(), QStringList({"/p/6.qmpf", "/p/5.qmpf", "/p/4.qmpf", "/p/3.qmpf", "/p/2.qmpf"}));
    mru.AddFile("/p/3.qmpf");
    EXPECT_EQ(mru.FileList().first(), "/p/3.qmpf");
    EXPECT_EQ(mru.FileList().size(), 5);
    // A path differing in case is another file.
    mru.AddFile("/p/3.QMPF");
    EXPECT_EQ(mru.FileList().mid(0, 2), QStringList({"/p/3.QMPF", "/p/3.qmpf"}));
}

// The list at each position among the menu's own items, parted from them
// by separators ("-") where none stands, and the same items in the popup.
TEST(RecentFiles, TheListSitsAtItsMenuPositionAndInThePopup)
{
    auto texts = [](const QMenu& m) {
        QStringList t;
        for (const QAction* a : m.actions())
            t << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return t;
    };
    const QString one = "&1  /p/b.qmpf", two = "&2  /p/a.qmpf";
    struct Case {
        bool ownSeparator;  // a separator between the menu's two own items
        unsigned position;
        QStringList menu, popup;
    };
    const Case cases[] = {
        {false, 0, {one, two, "-", "Open", "Save"}, {one, two, "-"}},
        {false, 1, {"Open", "-", one, two, "-", "Save"}, {"-", one, two, "-"}},
        {false, 9, {"Open", "Save", "-", one, two}, {"-", one, two}},
        {true, 1, {"Open", "-", one, two, "-", "Save"}, {"-", one, two}},
        {true, 2, {"Open", "-", one, two, "-", "Save"}, {one, two, "-"}},
    };
    for (const Case& c : cases) {
        QMenu menu, popup;
        menu.addAction("Open");
        if (c.ownSeparator)
            menu.addSeparator();
        menu.addAction("Save");
        TMostRecentFiles mru;
        mru.SetOwnerMenu(&menu);
        mru.SetMenuPosition(c.position);
        EXPECT_EQ(texts(menu).size(), c.ownSeparator ? 3 : 2) << "an empty list adds nothing";
        mru.SetOwnerPopupMenu(&popup);
        mru.AddFile("/p/a.qmpf");
        mru.AddFile("/p/b.qmpf");
        EXPECT_EQ(texts(menu), c.menu) << c.position;
        EXPECT_EQ(texts(popup), c.popup) << c.position;
    }
    // In an empty menu the list stands alone.
    QMenu reopen;
    TMostRecentFiles mru;
    mru.SetOwnerMenu(&reopen);
    mru.AddFile("/p/a.qmpf");
    EXPECT_EQ(texts(reopen), QStringList{"&1  /p/a.qmpf"});
}

TEST(RecentFiles, ChoosingAMissingFileReportsAndRemovesIt)
{
    qmtest::ScratchDir dir;
    const QString there = dir.write("there.qmpf", "x");
    TMostRecentFiles mru;
    QMenu menu;
    mru.SetOwnerMenu(&menu);
    mru.SetMaxFiles(5);
    mru.AddFile(there);
    mru.AddFile(dir.file("gone.qmpf"));
    QStringList opened, missing;
    mru.OnMenuClick = [&](const QString& f) { opened << f; };
    mru.OnFileNotExist = [&](const QString& f) { missing << f; };
    mru.Choose(0);
    EXPECT_EQ(missing, QStringList{dir.file("gone.qmpf")});
    EXPECT_EQ(mru.FileList(), QStringList{there});
    EXPECT_EQ(MenuTexts(menu).size(), 1);
    mru.Choose(0);
    EXPECT_EQ(opened, QStringList{there});
}

// The message about a missing file waits for the user; what runs meanwhile
// (a scan's end that saves its project and adds it to the list, or a
// window that closes and frees the list) must not make the list lose
// another entry or read a freed one.
TEST(RecentFiles, AListChangedOrFreedWhileAMissingFileIsReportedLosesOnlyThatFile)
{
    qmtest::ScratchDir dir;
    const QString a = dir.write("a.qmpf", "x");
    const QString c = dir.write("c.qmpf", "x");
    const QString saved = dir.write("saved.qmpf", "x");
    const QString gone = dir.file("gone.qmpf");
    {
        TMostRecentFiles mru;
        QMenu menu;
        mru.SetOwnerMenu(&menu);
        mru.SetMaxFiles(5);
        for (const QString& f : {c, gone, a})
            mru.AddFile(f);
        mru.OnMenuClick = [](const QString&) {};
        mru.OnFileNotExist = [&](const QString&) { mru.AddFile(saved); };
        mru.Choose(1);
        EXPECT_EQ(mru.FileList(), (QStringList{saved, a, c}));
        EXPECT_EQ(MenuTexts(menu).size(), 3);
    }
    auto* freed = new TMostRecentFiles;
    QMenu menu;
    freed->SetOwnerMenu(&menu);
    freed->AddFile(gone);
    freed->OnMenuClick = [](const QString&) {};
    freed->OnFileNotExist = [&](const QString&) { delete freed; };
    freed->Choose(0);   // must not touch the freed list (AddressSanitizer)
}

TEST(TagsForm, OkFollowsTheBoxesAndStoresOnlyOnOk)
{
    TSettings settings;
    settings.TagTypes = 1 | 4;
    settings.TitleSimilarity = 80;
    TTagsForm form(settings, nullptr);
    EXPECT_TRUE(form.TitleCheckBox->isChecked());
    EXPECT_TRUE(form.AlbumCheckBox->isChecked());
    EXPECT_FALSE(form.ArtistCheckBox->isChecked());
    EXPECT_DOUBLE_EQ(form.TitleSimilarity->value(), 80);
    form.TitleCheckBox->setChecked(false);
    form.AlbumCheckBox->setChecked(false);
    EXPECT_FALSE(form.OKButton->isEnabled());
    form.GenreCheckBox->setChecked(true);
    EXPECT_TRUE(form.OKButton->isEnabled());
    form.GenreSimilarity->setValue(72.5);
    EXPECT_EQ(settings.TagTypes, 5);  // nothing stored before OK
    form.OKButton->click();
    EXPECT_EQ(settings.TagTypes, 8);
    EXPECT_FLOAT_EQ(settings.GenreSimilarity, 72.5f);
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

namespace {

// "song.mp3" and a taken "taken.mp3" beside it, and the dialog renaming the
// song, its errors collected.
struct RenameScene {
    qmtest::ScratchDir dir;
    QString song = dir.write("song.mp3", "audio");
    QString taken = dir.write("taken.mp3", "other");
    TRenameFileForm form {song, nullptr};
    QStringList errors;
    RenameScene()
    {
        form.OnError = [this](const QString& e) { errors << e; };
    }
};

} // namespace

TEST(RenameFileForm, OpensWithTheOldNameRefusesTakenNamesAndRenames)
{
    RenameScene scene;
    auto& [dir, song, taken, form, errors] = scene;
    EXPECT_EQ(form.NewFileName->text(), "song");
    EXPECT_EQ(form.NewExt->text(), ".mp3");
    EXPECT_EQ(form.OldFileName->text(), "song");

    struct Case {
        QString name, ext;
    };
    for (const Case& c : {Case{"taken", ".mp3"}, Case{"", ""}, Case{"a/b", ".mp3"}, Case{"..", ""}}) {
        form.NewFileName->setText(c.name);
        form.NewExt->setText(c.ext);
        EXPECT_FALSE(form.OKButtonClick()) << c.name.toStdString();
    }
    EXPECT_EQ(errors.size(), 4);
    EXPECT_EQ(qmtest::readFile(dir.file("taken.mp3")), "other");
    EXPECT_TRUE(QFile::exists(song));

    form.NewFileName->setText("new name");
    form.NewExt->setText(".MP3");
    ASSERT_TRUE(form.OKButtonClick());
    EXPECT_EQ(form.NewPath(), dir.file("new name.MP3"));
    EXPECT_EQ(qmtest::readFile(dir.file("new name.MP3")), "audio");
    EXPECT_FALSE(QFile::exists(song));
}

// NFS and many FUSE and SMB mounts refuse the kernel's no-replace rename
// (and some hard links): the dialog still renames there, and never over a
// taken name.
TEST(RenameFileForm, RenamesWhereTheFileSystemRefusesRenameFlags)
{
    for (const auto limits : {qmtest::RenameLimits::NoRenameFlags, qmtest::RenameLimits::NoRenameFlagsNoHardLinks}) {
        RenameScene scene;
        auto& [dir, song, taken, form, errors] = scene;
        // Through the scene: a lambda may not name a structured binding
        // for the compilers of the sanitizer build.
        const int failed = qmtest::runWithRenameLimits(limits, [&scene] {
            scene.form.NewFileName->setText("taken");
            if (scene.form.OKButtonClick())
                return 1;
            scene.form.NewFileName->setText("renamed");
            if (!scene.form.OKButtonClick() || scene.form.NewPath() != scene.dir.file("renamed.mp3"))
                return 2;
            return 0;
        });
        if (failed == -2)
            GTEST_SKIP() << "this kernel allows no system-call filter";
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(qmtest::readFile(dir.file("taken.mp3")), "other");
        EXPECT_EQ(qmtest::readFile(dir.file("renamed.mp3")), "audio");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"renamed.mp3", "taken.mp3"}));
    }
}

TEST(ShutForm, CountsDownAndRunsItsActionOnceAtZero)
{
    TSettings settings;
    AppSettings = &settings;
    settings.AfterScan = 2;
    TShutForm form(2, nullptr);
    EXPECT_EQ(form.ShutLabel->text(),
              "You have set the 'After scan' option to \n'Save project and close application'\n\n"
              "Program will close after 30 sec...\n\nPress Cancel button to abort.");
    form.ShutTimerTimer();
    EXPECT_EQ(form.SecondsLeft(), 29);
    EXPECT_TRUE(form.ShutLabel->text().contains("after 29 sec..."));
    for (int i = 0; i < 29; ++i)
        form.ShutTimerTimer();
    EXPECT_EQ(form.ActionsRun(), 1);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    form.ShutTimerTimer();
    EXPECT_EQ(form.ActionsRun(), 1);
    AppSettings = nullptr;
}

TEST(ShutForm, AnActionTheSystemRefusesStaysAtZeroAndCancelRunsNothing)
{
    // The tests' system bus leads nowhere: hibernation is not available.
    TSettings settings;
    AppSettings = &settings;
    settings.AfterScan = 5;
    TShutForm form(5, nullptr);
    for (int i = 0; i < 31; ++i)
        form.ShutTimerTimer();
    EXPECT_EQ(form.SecondsLeft(), 0);
    EXPECT_EQ(form.ActionsRun(), 0);
    EXPECT_TRUE(form.ShutLabel->text().contains("System hibernate after 0 sec..."));
    // Esc does not close it; only Cancel does.
    form.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    form.CancelButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.ActionsRun(), 0);
    AppSettings = nullptr;
}

// A request logind turns down (an inhibitor, a policy) is no action done:
// the countdown stays at 0 as for an action the system does not allow,
// instead of closing as if the computer were going down.
TEST(ShutForm, ARequestLogindTurnsDownLeavesTheFormAtZero)
{
    if (!qmtest::MockBus::available())
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing (scripts/setup installs them)";
    const QString login1 = QStringLiteral("org.freedesktop.login1");
    const struct {
        int action;
        const char* method;
        const char* inSig;
    } cases[] = {{3, "TerminateSession", "s"}, {4, "Suspend", "b"}, {5, "Hibernate", "b"}, {6, "PowerOff", "b"}};
    qputenv("XDG_SESSION_ID", "c5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        qmtest::MockBus bus;
        ASSERT_TRUE(bus.ready());
        ASSERT_TRUE(bus.startMock({"--system", "--template", "logind", "-p",
                                   R"({"CanPowerOff": "yes", "CanSuspend": "yes", "CanHibernate": "yes"})"},
                                  login1));
        ASSERT_TRUE(bus.addMethod(login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", c.method,
                                  c.inSig, "",
                                  "raise dbus.exceptions.DBusException('Operation inhibited', "
                                  "name='org.freedesktop.login1.BlockedByInhibitorLock')"));
        TSettings settings;
        AppSettings = &settings;
        settings.AfterScan = uint8_t(c.action);
        TShutForm form(c.action, nullptr);
        for (int i = 0; i < 30; ++i)
            form.ShutTimerTimer();
        EXPECT_EQ(form.ActionsRun(), 1);
        EXPECT_TRUE(bus.callLog().contains(c.method)) << bus.callLog().constData();
        EXPECT_NE(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.SecondsLeft(), 0);
        form.CancelButton->click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
        AppSettings = nullptr;
    }
    qunsetenv("XDG_SESSION_ID");
}

TEST(AboutForm, ShowsTheTitleThePlatformAndThePicture)
{
    TAboutForm about(nullptr);
    // Under a real X server (scripts/xsession) the dialogs can be looked at.
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR")) {
        about.show();
        about.grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/about.png");
        TShutForm countdown(6, nullptr);
        countdown.show();
        countdown.grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/countdown.png");
    }
    EXPECT_TRUE(about.InfoMemo->text().startsWith(AppTitle + "\nFor Linux\n\n"));
    EXPECT_FALSE(about.Image1->pixmap().isNull());
}
