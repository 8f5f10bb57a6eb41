// Compare Folders from the real window: the targets taken over, the checks of
// OK with their messages, and the folder list and scan that follow.
#include "MainWindowFixture.h"

#include "core/scan/DFinder.h"
#include "core/services/DialogHost.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/CheckLists.h"
#include "ui/CompareFoldersForm.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLineEdit>

#include <memory>

namespace {

struct CompareFolders : uitest::MainWindowTest {
    void Prepare() override
    {
        for (const char* folder : {"music", "music2", "other", "music/inner"})
            QDir().mkpath(dir.path() + "/" + folder);
    }
    QString Path(const char* folder) const { return dir.path() + "/" + folder + "/"; }
    QString LastError() const { return host.Errors.isEmpty() ? QString() : host.Errors.last(); }
};

} // namespace

TEST_F(CompareFolders, TargetsAreTakenOverOnceAndNeverFromInsideTheSource)
{
    TCompareFoldersForm dialog(form.get());
    EXPECT_FALSE(dialog.AddTargets({Path("other")}));
    EXPECT_EQ(LastError(), "Select valid source folder first.");
    // Typed without its "/": a sibling whose name begins with it is no subfolder.
    dialog.SourceFolder->setText(dir.path() + "/music");
    EXPECT_TRUE(dialog.AddTargets({Path("music"), Path("music/inner"), dir.path() + "/music2", Path("other"),
                                   Path("music2")}));
    EXPECT_EQ(dialog.TargetFolders->Folders(), QStringList({Path("music2"), Path("other")}));

    // A source typed with ".." is the folder it leads to.
    dialog.TargetFolders->clear();
    dialog.SourceFolder->setText(dir.path() + "/other/../music");
    EXPECT_TRUE(dialog.AddTargets({Path("music/inner"), Path("other")}));
    EXPECT_EQ(dialog.TargetFolders->Folders(), QStringList({Path("other")}));
}

TEST_F(CompareFolders, OKChecksInOrderAndKeepsTheDialogOpen)
{
    TCompareFoldersForm dialog(form.get());
    struct Case {
        QString source;
        QStringList targets;
        QString error;
    };
    const Case cases[] = {
        {"  ", {}, "Please select source and target folders."},
        {Path("music"), {}, "Please select source and target folders."},
        {Path("gone"), {Path("other")}, "Source folder doesn't exist."},
        {Path("music"), {Path("other"), Path("vanished")}, "Target folder " + Path("vanished") + " doesn't exist."},
        {Path("music/inner"), {Path("music")}, "Source and target folders cannot be subfolders of each other."},
    };
    for (const Case& c : cases) {
        dialog.SourceFolder->setText(c.source);
        dialog.TargetFolders->clear();
        dialog.TargetFolders->AddFolders(c.targets);
        EXPECT_FALSE(dialog.OKButtonClick()) << c.error.toStdString();
        EXPECT_EQ(LastError(), c.error);
        EXPECT_TRUE(Finder->FFolders.empty());
    }
}

// A source typed as a relative path would be scanned as relative to wherever
// the program was started, and a project saved from it would name other
// files when opened from another folder: it is refused, even where it
// exists from here.
TEST_F(CompareFolders, ARelativeSourceIsRefused)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TCompareFoldersForm dialog(form.get());
    for (const char* typed : {"music", "./music/", "music/../other"}) {
        SCOPED_TRACE(typed);
        host.Errors.clear();
        dialog.SourceFolder->setText(typed);
        EXPECT_FALSE(dialog.AddTargets({Path("other")}));
        EXPECT_EQ(LastError(), "Select valid source folder first.");
        dialog.TargetFolders->clear();
        dialog.TargetFolders->AddFolders({Path("music2")});
        EXPECT_FALSE(dialog.OKButtonClick());
        EXPECT_EQ(LastError(), "The source folder must be a full path, starting with \"/\".");
        EXPECT_TRUE(Finder->FFolders.empty());
    }
    QDir::setCurrent(before);
}

TEST_F(CompareFolders, AFolderReachedThroughALinkIsNestedAllTheSame)
{
    // Links to the source's parent, to a folder inside it and to the source
    // itself; a link to an unrelated folder is no nesting.
    ASSERT_TRUE(QFile::link(dir.path() + "/music", dir.path() + "/up"));
    ASSERT_TRUE(QFile::link(dir.path() + "/music/inner", dir.path() + "/down"));
    ASSERT_TRUE(QFile::link(dir.path() + "/music/inner", dir.path() + "/same"));
    ASSERT_TRUE(QFile::link(dir.path() + "/other", dir.path() + "/aside"));
    const QString nested = "Source and target folders cannot be subfolders of each other.";
    struct Case {
        QString source;
        QString target;
        bool refused;
    };
    const Case cases[] = {
        {Path("music/inner"), Path("up"), true},
        {Path("music"), Path("down"), true},
        {Path("down"), Path("music"), true},
        {Path("music/inner"), Path("same"), true},
        {Path("music"), Path("aside"), false},
    };
    TCompareFoldersForm dialog(form.get());
    for (const Case& c : cases) {
        SCOPED_TRACE((c.source + " " + c.target).toStdString());
        host.Errors.clear();
        Finder->FFolders.clear();
        dialog.SourceFolder->setText(c.source);
        dialog.TargetFolders->clear();
        dialog.TargetFolders->AddFolders({c.target});
        EXPECT_EQ(dialog.OKButtonClick(), !c.refused);
        EXPECT_EQ(LastError(), c.refused ? nested : QString());
    }
}

TEST_F(CompareFolders, OKReplacesTheFolderListAndStartsTheScan)
{
    form->AddFolders({Path("other")});
    form->ExecDialog = [this](QDialog& dialog) {
        auto* form = qobject_cast<TCompareFoldersForm*>(&dialog);
        if (!form)
            return int(QDialog::Accepted);  // the scan's summary
        auto& compare = *form;
        compare.SourceFolder->setText(" " + dir.path() + "/music ");
        compare.AddTargets({Path("music2"), Path("other")});
        // A target deleted after it was added stops OK with its name.
        QDir().mkpath(Path("late"));
        compare.AddTargets({Path("late")});
        QDir(Path("late")).removeRecursively();
        EXPECT_FALSE(compare.OKButtonClick());
        EXPECT_EQ(LastError(), "Target folder " + Path("late") + " doesn't exist.");
        compare.TargetFolders->item(2)->setSelected(true);
        compare.TargetFolders->setCurrentRow(2);
        compare.RemoveButtonClick();
        if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
            compare.grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/compare-folders.png");
        EXPECT_TRUE(compare.OKButtonClick());
        return compare.result();
    };
    form->findChild<QAction*>("CompareFolders1")->trigger();
    ASSERT_EQ(Finder->FFolders.size(), 3u);
    EXPECT_EQ(Finder->FFolders[0].Path, Path("music"));
    EXPECT_EQ(Finder->FFolders[0].Flags, 3);
    EXPECT_EQ(Finder->FFolders[1].Path, Path("music2"));
    EXPECT_EQ(Finder->FFolders[2].Flags, 0);
    EXPECT_EQ(form->FoldersGrid()->RowCount(), 3);
    EXPECT_EQ(form->FoldersGrid()->Cell(0, 0).toInt() + form->FoldersGrid()->Cell(1, 0).toInt(), 2);
    QElapsedTimer clock;
    clock.start();
    while (form->Scanning() && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(form->Scanning());
    EXPECT_TRUE(form->windowTitle().endsWith("] *"));

    // A saved project keeps the flags: the source neither auto-checked nor
    // compared with itself, the targets plain.
    const QString project = dir.file("compare.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(project));
    form->ActionNewScanExecute();
    ASSERT_TRUE(Finder->FFolders.empty());
    ASSERT_TRUE(form->LoadProject(project));
    ASSERT_EQ(Finder->FFolders.size(), 3u);
    EXPECT_EQ(Finder->FFolders[0].Path, Path("music"));
    EXPECT_EQ(Finder->FFolders[0].Flags, 3);
    EXPECT_EQ(Finder->FFolders[1].Flags, 0);
    EXPECT_EQ(Finder->FFolders[2].Flags, 0);
    EXPECT_EQ(form->FoldersGrid()->Cell(0, 0).toInt() + form->FoldersGrid()->Cell(1, 0).toInt(), 2);
    EXPECT_EQ(form->FoldersGrid()->Cell(0, 1).toInt() + form->FoldersGrid()->Cell(1, 1).toInt(), 0);
}
