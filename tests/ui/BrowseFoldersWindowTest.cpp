// The folder browser from the window: Add (button and tool button) puts the
// checked folders into the folder grid and the finder's list and remembers
// the last one; the quick-check, filter and compare-folders dialogs take
// what it returns.
#include <gtest/gtest.h>

#include "BrowserAnswer.h"
#include "MainWindowFixture.h"
#include "core/scan/DFinder.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "ui/GridSeam.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/CheckLists.h"
#include "ui/CompareFoldersForm.h"
#include "ui/FilterForm.h"
#include "ui/MainUnit.h"
#include "ui/QuickCheckForm.h"
#include "shell/BrowseForFolderUnit.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

struct BrowseWindow : uitest::MainWindowTest {
    QStringList StartPaths;  // where each browser opened
    QStringList Check;       // folders the "user" checks before OK; empty: Cancel

    void Prepare() override
    {
        for (const char* d : {"music/a", "music/b/inner", "music/c"})
            QDir().mkpath(dir.path() + "/" + d);
        form->ExecDialog = [this](QDialog& dialog) {
            const int result = uitest::AnswerFolderBrowser(dialog, Check, StartPaths);
            return result < 0 ? int(QDialog::Rejected) : result;
        };
    }
    QString Path(const QString& rel) const { return dir.path() + "/" + rel; }
    // The browser on the screen and settled, as the user meets it; null for
    // any other dialog.
    static TBrowseForFoldersForm* ShownBrowser(QDialog& dialog)
    {
        auto* browser = qobject_cast<TBrowseForFoldersForm*>(&dialog);
        if (!browser)
            return nullptr;
        browser->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(browser));
        // The Folder box selects its text on the next turn of the event loop
        // after the focus has arrived: that turn is taken here, before any key.
        if (QTest::qWaitFor([browser] { return browser->FolderEdit->hasFocus(); }))
            QCoreApplication::sendPostedEvents();
        return browser;
    }
    // Keys as the browser's window receives them, to whichever control has the focus.
    static void Type(TBrowseForFoldersForm* browser, const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(browser->windowHandle(), c.toLatin1());
    }
};

} // namespace

TEST_F(BrowseWindow, AddPutsTheCheckedFoldersIntoTheList)
{
    form->AddFolders({Path("music/c")});
    Check = {Path("music/b"), Path("music/b/inner"), Path("music/a")};
    form->findChild<QPushButton*>("AddFolderButton")->click();
    EXPECT_EQ(StartPaths.last(), Path("music/c"));  // the last listed folder
    ASSERT_EQ(Finder->FFolders.size(), 3u);
    EXPECT_EQ(Finder->FFolders[1].Path, Path("music/a/"));
    EXPECT_EQ(Finder->FFolders[2].Path, Path("music/b/"));
    EXPECT_EQ(form->FoldersGrid()->RowCount(), 3);
    EXPECT_EQ(AppSettings->LastFolder, Path("music/b/"));

    // The tool button opens it too, now at the last folder used; Cancel adds nothing.
    Check.clear();
    form->ToolButton("AddFolderToolButton")->defaultAction()->trigger();
    EXPECT_EQ(StartPaths.last(), Path("music/b"));
    EXPECT_EQ(Finder->FFolders.size(), 3u);

    // New Project ends by choosing the new project's folders.
    Check = {Path("music/a")};
    form->ActionNewScanExecute();
    ASSERT_EQ(Finder->FFolders.size(), 1u);
    EXPECT_EQ(Finder->FFolders[0].Path, Path("music/a/"));
}

TEST_F(BrowseWindow, DialogsTakeTheReturnedFolders)
{
    Check = {Path("music/a"), Path("music/c")};
    TQuickCheckForm quick(form.get());
    quick.FoldersListBox->clear();
    quick.findChild<QPushButton*>("AddFolderButton")->click();
    EXPECT_EQ(quick.FoldersListBox->Folders(), (QStringList{Path("music/a/"), Path("music/c/")}));

    TFilterForm filter(form.get());
    filter.findChild<QPushButton*>("AddFolderButton")->click();
    EXPECT_TRUE(filter.FoldersListBox->Folders().contains(Path("music/c/")));

    // Compare folders: a valid source first; a target inside it is left out.
    TCompareFoldersForm compare(form.get());
    compare.findChild<QPushButton*>("BrowseTarget")->click();
    EXPECT_EQ(host.Errors.last(), "Select valid source folder first.");
    EXPECT_EQ(compare.TargetFolders->count(), 0);
    compare.SourceFolder->setText(Path("music/a/"));
    compare.findChild<QPushButton*>("BrowseTarget")->click();
    EXPECT_EQ(StartPaths.last(), "");  // opened at its root
    EXPECT_EQ(compare.TargetFolders->Folders(), QStringList{Path("music/c/")});
}

// A browser confirmed without a folder coming back leaves the folder it
// started at as the last folder used, in the filter and quick-check dialogs
// alike; with no start folder, LastFolder is never emptied.
TEST_F(BrowseWindow, ConfirmingWithNoFolderRemembersTheStartFolder)
{
    form->ExecDialog = [](QDialog& dialog) {
        auto* browser = qobject_cast<TBrowseForFoldersForm*>(&dialog);
        if (!browser)
            return int(QDialog::Rejected);
        browser->accept();
        return browser->result();
    };
    auto run = [&](TFolderListBox* list, QPushButton* add) {
        SCOPED_TRACE(list->window()->objectName().toStdString());
        list->clear();
        list->AddFolders({Path("music/c")});
        // LastFolder names a folder that is gone, so the browser starts at the selected item.
        AppSettings->LastFolder = Path("gone/");
        list->setCurrentRow(0);
        add->click();
        EXPECT_EQ(list->Folders(), QStringList{Path("music/c/")});
        EXPECT_EQ(AppSettings->LastFolder, Path("music/c/"));
        // No selection: nothing to start at, and nothing empties LastFolder.
        AppSettings->LastFolder = Path("gone/");
        list->setCurrentRow(-1);
        add->click();
        EXPECT_EQ(AppSettings->LastFolder, Path("gone/"));
    };
    TFilterForm filter(form.get());
    run(filter.FoldersListBox, filter.findChild<QPushButton*>("AddFolderButton"));
    TQuickCheckForm quick(form.get());
    run(quick.FoldersListBox, quick.findChild<QPushButton*>("AddFolderButton"));
}

// Each time Add opens the browser, typing goes to the Folder box and
// replaces the folder shown there; Enter goes to the typed folder and OK
// adds it. The second time the browser opens at the last folder added.
TEST_F(BrowseWindow, TypingGoesToTheFolderBoxEveryTime)
{
    QString typed;
    QStringList focused, selectedText;
    form->ExecDialog = [&](QDialog& dialog) {
        TBrowseForFoldersForm* browser = ShownBrowser(dialog);
        if (!browser)
            return int(QDialog::Rejected);
        QWidget* focus = QApplication::focusWidget();
        focused << (focus ? focus->objectName() : QString());
        selectedText << browser->FolderEdit->selectedText();
        Type(browser, typed);
        QTest::keyClick(browser->windowHandle(), Qt::Key_Return);
        browser->OKButton->click();
        return browser->result();
    };
    // A box the browser shows (a folder that does not exist) is closed and
    // counted as a fault.
    QStringList boxes;
    QTimer closeBoxes;
    QObject::connect(&closeBoxes, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->reject();
        }
    });
    closeBoxes.start(20);
    auto* add = form->findChild<QPushButton*>("AddFolderButton");
    typed = Path("music/a");
    add->click();
    typed = Path("music/c");
    add->click();
    EXPECT_EQ(focused, QStringList({"FolderEdit", "FolderEdit"}));
    EXPECT_EQ(selectedText, QStringList({"", Path("music/a")})) << "the folder shown is replaced by what is typed";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    ASSERT_EQ(Finder->FFolders.size(), 2u);
    EXPECT_EQ(Finder->FFolders[0].Path, Path("music/a/"));
    EXPECT_EQ(Finder->FFolders[1].Path, Path("music/c/"));
}

// A folder typed into the box and confirmed with OK, without Enter, is the
// folder added, not the one the tree still shows; a typed folder that does
// not exist keeps the browser open with its message.
TEST_F(BrowseWindow, OKTakesTheTypedFolderWithoutEnter)
{
    const struct {
        QString typed;
        bool exists;
    } cases[] = {{Path("music/c"), true}, {Path("music/no-such-folder"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QStringList boxes;
        bool stayedOpen = false;
        form->ExecDialog = [&](QDialog& dialog) {
            TBrowseForFoldersForm* browser = ShownBrowser(dialog);
            if (!browser)
                return int(QDialog::Rejected);
            Type(browser, c.typed);
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    boxes << box->text();
                    box->reject();
                }
            });
            browser->OKButton->click();
            stayedOpen = browser->isVisible();
            if (stayedOpen)
                browser->reject();
            return browser->result();
        };
        const auto before = Finder->FFolders.size();
        form->findChild<QPushButton*>("AddFolderButton")->click();
        if (c.exists) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
            ASSERT_EQ(Finder->FFolders.size(), before + 1);
            EXPECT_EQ(Finder->FFolders.back().Path, c.typed + u'/');
        } else {
            EXPECT_EQ(boxes, QStringList({"Folder doesn't exist!"}));
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(Finder->FFolders.size(), before);
        }
    }
}
