// The "Browse For Folders" dialog end to end over a scratch tree: opening at
// a folder, checked folders without nesting, a selection alone, the two
// messages, Enter and Esc, check marks that outlive their nodes, and the
// window's placement kept between openings.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/Registry.h"
#include "platform/ShellFileOps.h"
#include "shell/BrowseForFolderUnit.h"
#include "shell/NodeStorage.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using shelltest::nodeOf;
using shelltest::ShellStarted;

namespace {

// Runs act; a message box it shows is recorded and closed. The box's text,
// or "" when none came.
QString boxDuring(const std::function<void()>& act)
{
    QString seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start();
    act();
    return seen;
}

// Checks a folder as a click on its box would, walking to it first.
void checkFolder(TVXExplorerTree* tree, const QString& path, TCheckState state = csCheckedNormal)
{
    ASSERT_TRUE(tree->BrowseTo(path)) << path.toStdString();
    PDataNode n = nodeOf(tree, path);
    ASSERT_NE(n, nullptr);
    tree->SetCheckState(n, state);
}

// Checks each folder in turn.
void checkFolders(TVXExplorerTree* tree, const QStringList& paths)
{
    for (const QString& path : paths)
        checkFolder(tree, path);
}

class BrowseForFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(qm::registry::Registry::instance().filePath());
        r = session.root();
        for (const char* d : {"lib/a/b/c", "lib/a/z", "lib/A", "lib/x/y", "lib/backup.zip"})
            session.mkdir(d);
        QFile(r + "/lib/music.zip").open(QIODevice::WriteOnly);
    }
    void TearDown() override { QFile::remove(qm::registry::Registry::instance().filePath()); }

    shelltest::ScratchSession session;
    ShellStarted started;
    QString r;
};

} // namespace

TEST_F(BrowseForFolders, CheckedFoldersComeBackWithoutNesting)
{
    TBrowseForFoldersForm form;
    form.show();
    form.SelectFolder(r + "/lib/a/b/c");
    EXPECT_EQ(form.XET->GetSelectedPath(), r + "/lib/a/b/c");
    EXPECT_EQ(form.FolderEdit->text(), r + "/lib/a/b/c");
    EXPECT_TRUE(form.OKButton->isEnabled());
    EXPECT_FALSE(form.OKButton->autoDefault() || form.CancelButton->autoDefault() || form.GotoButton->autoDefault());
    EXPECT_EQ(form.XET->HintMode(), hmHint);
    EXPECT_EQ(form.XET->AutoScrollInterval(), 10);
    // The start folder opens, showing its subfolders.
    form.SelectFolder(r + "/lib/a");
    EXPECT_TRUE(form.XET->GetExpanded(form.XET->FocusedNode()));
    EXPECT_EQ(form.XET->GetChildCount(form.XET->FocusedNode()), 2u);

    // The Desktop opens without a box, the nodes below it with one.
    PDataNode desktop = form.XET->GetFirstChild(form.XET->RootNode());
    EXPECT_EQ(desktop->CheckType, ctNone);
    EXPECT_EQ(form.XET->GetFirstChild(desktop)->CheckType, ctTriStateCheckBox);

    // An archive file some desktops show as a folder stays out; a folder so named stays in.
    ASSERT_TRUE(form.XET->BrowseTo(r + "/lib"));
    QStringList names;
    for (PDataNode c = form.XET->GetFirstChild(nodeOf(form.XET, r + "/lib")); c; c = form.XET->GetNextSibling(c))
        names << form.XET->GetText(c);
    names.sort();
    EXPECT_EQ(names, (QStringList{"A", "a", "backup.zip", "x"}));
    // Shown with the files, so that the archive rule is what keeps them out:
    // a file whose name holds ".zip" or ".cab" stays out, in that letter case only.
    for (const char* file : {"old.cab", "MUSIC.ZIP", "readme.txt", "set.zip.part"})
        QFile(r + "/lib/" + file).open(QIODevice::WriteOnly);
    form.XET->SetFileObjects(form.XET->FileObjects() | foNonFolders);
    ASSERT_TRUE(form.XET->BrowseTo(r + "/lib"));
    form.XET->RefreshNode(nodeOf(form.XET, r + "/lib"));
    names.clear();
    for (PDataNode c = form.XET->GetFirstChild(nodeOf(form.XET, r + "/lib")); c; c = form.XET->GetNextSibling(c))
        names << form.XET->GetText(c);
    names.sort();
    EXPECT_EQ(names, (QStringList{"A", "MUSIC.ZIP", "a", "backup.zip", "readme.txt", "x"}));
    form.XET->SetFileObjects(form.XET->FileObjects() & ~foNonFolders);

    checkFolder(form.XET, r + "/lib/a/b");  // a child first, then its parent
    checkFolder(form.XET, r + "/lib/a");
    checkFolder(form.XET, r + "/lib/A");    // letter-case twins are two folders
    checkFolder(form.XET, r + "/lib/x/y");
    PDataNode x = nodeOf(form.XET, r + "/lib/x");
    QDir(r + "/lib/x").removeRecursively();  // a checked folder gone before OK
    form.XET->BrowseTo(r + "/lib/a/b/c");   // checked folders win over the selection
    // The gone one is named, not dropped without a word; the next OK takes the rest.
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }),
              "These checked folders no longer exist and were unchecked:\n\n" + r + "/lib/x/");
    EXPECT_EQ(x->CheckState, csUncheckedNormal);
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), (QStringList{r + "/lib/A/", r + "/lib/a/"}));
}

TEST_F(BrowseForFolders, SelectionAloneAndTheMessages)
{
    TBrowseForFoldersForm form;
    form.show();
    // Check and uncheck leave nothing; with nothing selected OK goes, and
    // selecting a folder brings it back.
    checkFolder(form.XET, r + "/lib/a");
    form.XET->ClearSelection();
    checkFolder(form.XET, r + "/lib/a", csUncheckedNormal);
    form.XET->ClearSelection();
    form.XET->SetCheckState(nodeOf(form.XET, r + "/lib/a"), csCheckedNormal);
    form.XET->SetCheckState(nodeOf(form.XET, r + "/lib/a"), csUncheckedNormal);
    EXPECT_TRUE(form.XET->GetRootNodeStorage()->GetCheckedPaths().isEmpty());
    EXPECT_FALSE(form.OKButton->isEnabled());
    form.XET->SetSelected(nodeOf(form.XET, r + "/lib/a"), true);
    EXPECT_TRUE(form.OKButton->isEnabled());

    // Computer alone: no path, a message, and the dialog stays.
    PDataNode desktop = form.XET->GetFirstChild(form.XET->RootNode());
    PDataNode computer = form.XET->GetNextSibling(form.XET->GetFirstChild(desktop));
    ASSERT_EQ(form.XET->GetText(computer), "Computer");
    form.XET->ClearSelection();
    form.XET->SetFocusedNode(computer);
    form.XET->SetSelected(computer, true);
    EXPECT_EQ(form.FolderEdit->text(), "");
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }),
              "Please check or select at least one folder that you want to add.");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.GetFolders().isEmpty());

    // Enter anywhere goes to the typed folder: blank does nothing, a
    // missing one is reported, an existing one is selected.
    form.FolderEdit->setText("   ");
    EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.XET->viewport(), Qt::Key_Return); }), "");
    form.FolderEdit->setText(r + "/lib/missing");
    EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.FolderEdit, Qt::Key_Enter, Qt::KeypadModifier); }),
              "Folder doesn't exist!");
    EXPECT_TRUE(form.isVisible());
    form.FolderEdit->setText(r + "/lib/x");
    QTest::keyClick(form.FolderEdit, Qt::Key_Return);
    EXPECT_EQ(form.XET->GetSelectedPath(), r + "/lib/x");
    EXPECT_TRUE(form.OKButton->isEnabled());
    form.OKButton->click();
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/x"});  // the caller adds the "/"

    // Esc cancels with an empty result.
    TBrowseForFoldersForm second;
    second.show();
    checkFolder(second.XET, r + "/lib/a");
    QTest::keyClick(second.XET->viewport(), Qt::Key_Escape);
    EXPECT_EQ(second.result(), QDialog::Rejected);
    EXPECT_FALSE(second.isVisible());
    EXPECT_TRUE(second.GetFolders().isEmpty());
}

// A form freed while still open (its owner went, say) frees its tree
// after its own part: the tree's last changes as it clears reach none of
// the form's handlers, which would work on a form that is gone.
TEST_F(BrowseForFolders, AFormFreedWhileOpenHearsNothingFromItsTree)
{
    auto form = std::make_unique<TBrowseForFoldersForm>();
    form->show();
    form->SelectFolder(r + "/lib/x");
    ASSERT_EQ(form->FolderEdit->text(), r + "/lib/x");
    QStringList heard;
    QObject::connect(form->FolderEdit, &QLineEdit::textChanged, [&heard](const QString& t) { heard << t; });
    form.reset();
    EXPECT_EQ(heard, QStringList{});
}

// A typed name without a leading "/" is taken in the folder the tree shows,
// never in the program's working folder.
TEST_F(BrowseForFolders, TypedNamesAreTakenInTheShownFolder)
{
    const QString elsewhere = session.mkdir("elsewhere");
    session.mkdir("elsewhere/Music");
    shelltest::WorkingFolder cwd(elsewhere);
    TBrowseForFoldersForm form;
    form.show();
    form.SelectFolder(r + "/lib");
    form.FolderEdit->setText("x");
    EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.FolderEdit, Qt::Key_Return); }), "");
    EXPECT_EQ(form.XET->GetSelectedPath(), r + "/lib/x");
    form.FolderEdit->setText("../a/b");
    EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.FolderEdit, Qt::Key_Return); }), "");
    EXPECT_EQ(form.XET->GetSelectedPath(), r + "/lib/a/b");

    // Only the working folder holds it: reported, and the tree stays.
    form.FolderEdit->setText("Music");
    EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.FolderEdit, Qt::Key_Return); }), "Folder doesn't exist!");
    EXPECT_EQ(form.XET->GetSelectedPath(), r + "/lib/a/b");
}

// A folder that is there but out of reach is not called missing, for Go To
// and OK alike: one inside a folder without search permission, and one
// inside a folder that cannot be listed, so the tree cannot walk to it.
TEST_F(BrowseForFolders, AFolderOutOfReachIsNotCalledMissing)
{
    session.mkdir("locked/inside");
    session.mkdir("unlisted/inside");
    struct Mode {
        QString path;
        QFileDevice::Permissions before;
        ~Mode() { QFile::setPermissions(path, before); }
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    Mode locked{r + "/locked", QFile::permissions(r + "/locked")};
    Mode unlisted{r + "/unlisted", QFile::permissions(r + "/unlisted")};
    ASSERT_TRUE(QFile::setPermissions(locked.path, owner & ~QFileDevice::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(unlisted.path, owner & ~QFileDevice::ReadOwner));
    shelltest::PermissionBitsHold bits;  // root obeys the bits on this thread
    if (!bits.active())
        GTEST_SKIP() << "permission bits cannot be made to hold for this process";

    TBrowseForFoldersForm form;
    form.show();
    form.SelectFolder(r + "/lib/x");
    const struct {
        const char* typed;
        const char* goTo;  // the message of Go To
        const char* ok;    // the message of OK
    } cases[] = {
        {"/lib/missing", "Folder doesn't exist!", "Folder doesn't exist!"},
        {"/locked/inside", "Folder can't be opened!", "Folder can't be opened!"},
        {"/unlisted/inside", "Folder can't be opened!", ""},  // there, and can be scanned: OK takes it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form.FolderEdit->setText(r + c.typed);
        EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.FolderEdit, Qt::Key_Return); }), c.goTo);
        EXPECT_EQ(form.XET->GetSelectedPath(), r + "/lib/x");
        form.FolderEdit->setText(r + c.typed);
        EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }), c.ok);
        EXPECT_EQ(form.isVisible(), *c.ok != 0);
    }
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/unlisted/inside"});
}

// "." and ".." in the Folder box are taken out as the kernel resolves them,
// for Go To and for OK alike: the folder comes back in its one clean form.
TEST_F(BrowseForFolders, TypedPathsWithDotsAreCleaned)
{
    ASSERT_TRUE(QFile::link(r + "/lib/a/b", r + "/lib/jump"));
    TBrowseForFoldersForm form;
    form.show();
    struct Case {
        QString typed, folder;
    };
    const Case cases[] = {
        {r + "/lib/a/../x", r + "/lib/x"},
        {r + "/lib/./a//z/", r + "/lib/a/z"},
        {r + "/lib/jump/../z", QFileInfo(r + "/lib/a/z").canonicalFilePath()},
    };
    for (const Case& c : cases) {
        form.FolderEdit->setText(c.typed);
        EXPECT_EQ(boxDuring([&] { QTest::keyClick(form.FolderEdit, Qt::Key_Return); }), "") << c.typed.toStdString();
        EXPECT_EQ(form.XET->GetSelectedPath(), c.folder);
    }
    // OK without going there first.
    form.FolderEdit->setText(r + "/lib/x/y/../../a/./b");
    form.OKButton->click();
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/a/b"});
}

// Tab into the tree shows at once where the keys act: the current node (the
// selected folder, else the first) has the focus, and the tree is painted
// with it before any other key.
TEST_F(BrowseForFolders, TabIntoTheTreeShowsItsFocusAtOnce)
{
    for (const bool startFolder : {false, true}) {
        SCOPED_TRACE(startFolder ? "opened at a folder" : "opened at the root");
        TBrowseForFoldersForm form;
        form.show();
        if (startFolder)
            form.SelectFolder(r + "/lib/a");
        QApplication::setActiveWindow(&form);
        form.CancelButton->setFocus();
        QCoreApplication::processEvents();
        int paints = 0;
        bool focusedWhenPainted = false;
        struct PaintSpy : QObject {
            std::function<void()> seen;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    seen();
                return false;
            }
        } spy;
        spy.seen = [&] {
            ++paints;
            focusedWhenPainted = form.XET->hasFocus() && form.XET->FocusedNode();
        };
        form.XET->viewport()->installEventFilter(&spy);
        QTest::keyClick(form.CancelButton, Qt::Key_Tab);
        ASSERT_TRUE(form.XET->hasFocus());
        PDataNode expected = startFolder ? nodeOf(form.XET, r + "/lib/a") : form.XET->GetFirstVisible();
        EXPECT_EQ(form.XET->FocusedNode(), expected);
        shelltest::pumpUntil([&] { return focusedWhenPainted; });
        EXPECT_TRUE(focusedWhenPainted) << paints << " paints";
        form.XET->viewport()->removeEventFilter(&spy);
    }
}

TEST_F(BrowseForFolders, ChecksOutliveTheirNodes)
{
    TBrowseForFoldersForm form;
    TVXExplorerTree* tree = form.XET;
    checkFolder(tree, r + "/lib/a/b");
    checkFolder(tree, r + "/lib/A");
    auto stateOf = [&](const char* rel) {
        PDataNode n = nodeOf(tree, r + "/" + rel);
        return n ? n->CheckState : csUncheckedDisabled;
    };
    const auto expectMarks = [&](const char* when) {
        ASSERT_TRUE(tree->BrowseTo(r + "/lib/a/b/c")) << when;
        EXPECT_EQ(stateOf("lib/a/b"), csCheckedNormal) << when;
        EXPECT_EQ(stateOf("lib/a/b/c"), csCheckedNormal) << when;  // inherited from its checked parent
        EXPECT_EQ(stateOf("lib/a"), csMixedNormal) << when;        // ancestors of a deep check
        EXPECT_EQ(stateOf("lib"), csMixedNormal) << when;
        EXPECT_EQ(stateOf("lib/A"), csCheckedNormal) << when;
        EXPECT_EQ(stateOf("lib/x"), csUncheckedNormal) << when;
    };
    expectMarks("checked");
    // A collapse that frees the nodes below.
    tree->SetExpanded(nodeOf(tree, r + "/lib"), false);
    tree->ResetNode(nodeOf(tree, r + "/lib"));
    expectMarks("after collapse");
    tree->SetActive(false);
    tree->SetActive(true);
    expectMarks("after Active off and on");
    tree->RefreshTree();
    expectMarks("after RefreshTree");
    // After a rebuild with something stored, the Desktop keeps its box.
    EXPECT_EQ(tree->GetFirstChild(tree->RootNode())->CheckType, ctTriStateCheckBox);

    // Unchecking a folder drops the marks stored below it, loaded or not.
    tree->SetActive(false);
    tree->SetActive(true);
    checkFolder(tree, r + "/lib/a");
    checkFolder(tree, r + "/lib/a", csUncheckedNormal);
    EXPECT_EQ(tree->GetRootNodeStorage()->GetCheckedPaths(), QStringList{r + "/lib/A/"});
}

TEST_F(BrowseForFolders, ReopeningRestoresThePlacement)
{
    QRect saved;
    {
        TBrowseForFoldersForm form;
        form.show();
        form.setGeometry(60, 70, 520, 480);
        QApplication::processEvents();
        saved = form.geometry();
        form.reject();
        // The bottom strip is laid out by the design formulas at any width.
        EXPECT_EQ(form.CancelButton->x(), form.BottomPanel->width() - form.CancelButton->width() - 30);
        EXPECT_EQ(form.GotoButton->x(), form.CancelButton->x());
    }
    TBrowseForFoldersForm again;
    // The same client area comes back: a frame around it moves nothing.
    EXPECT_EQ(again.geometry(), saved);
}

// A selected folder that another program removed while the dialog was open
// is not handed out as chosen: checked folders that are gone are left out
// too. The user is told, and the dialog stays.
TEST_F(BrowseForFolders, ASelectedFolderGoneMeanwhileIsNotHandedOut)
{
    TBrowseForFoldersForm form;
    form.show();
    form.FolderEdit->setText(r + "/lib/x/y");
    QTest::keyClick(form.FolderEdit, Qt::Key_Return);
    ASSERT_EQ(form.XET->GetSelectedPath(), r + "/lib/x/y");
    ASSERT_TRUE(QDir(r + "/lib/x").removeRecursively());
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }), "Folder doesn't exist!");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.GetFolders().isEmpty());
}

// The dialog's tree hears no changes: a checked folder that another program
// renames while the tree is shown keeps its mark under the new name, when
// its folder is read again (F5, or a collapse that freed the nodes) and when
// OK is pressed with nothing read again.
TEST_F(BrowseForFolders, CheckMarksFollowRenamesMadeFromOutside)
{
    TBrowseForFoldersForm form;
    form.show();
    TVXExplorerTree* tree = form.XET;
    checkFolders(tree, {r + "/lib/a/b", r + "/lib/x", r + "/lib/A"});
    const auto stateOf = [&](const QString& rel) {
        PDataNode n = nodeOf(tree, r + "/" + rel);
        return n ? n->CheckState : csUncheckedDisabled;
    };
    const auto renameFromOutside = [&](const char* from, const char* to) {
        ASSERT_TRUE(QDir().rename(r + "/lib/" + from, r + "/lib/" + to));
    };
    renameFromOutside("a", "a-renamed");  // the folder above a checked one
    renameFromOutside("x", "x-renamed");  // a checked folder with its node
    ASSERT_TRUE(tree->RefreshNode(nodeOf(tree, r + "/lib")));
    EXPECT_EQ(stateOf("lib/x-renamed"), csCheckedNormal);
    ASSERT_TRUE(tree->BrowseTo(r + "/lib/a-renamed/b"));
    EXPECT_EQ(stateOf("lib/a-renamed/b"), csCheckedNormal);
    EXPECT_EQ(stateOf("lib/a-renamed"), csMixedNormal);

    // Renamed while its folder's nodes were freed, then opened again.
    tree->SetExpanded(nodeOf(tree, r + "/lib"), false);
    tree->ResetNode(nodeOf(tree, r + "/lib"));
    renameFromOutside("x-renamed", "x3");
    ASSERT_TRUE(tree->BrowseTo(r + "/lib/x3"));
    EXPECT_EQ(stateOf("lib/x3"), csCheckedNormal);

    // Renamed and nothing read again: OK takes it under its new name, and
    // the tree shows it there.
    renameFromOutside("A", "A2");
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), (QStringList{r + "/lib/a-renamed/b/", r + "/lib/A2/", r + "/lib/x3/"}));
}

// A checked folder that another program removed (or moved far from its
// folder) is named to the user and unchecked, and the dialog stays; the
// next OK takes the rest. A renamed one is shown under its new name, so an
// uncheck on it reaches its mark.
TEST_F(BrowseForFolders, CheckedFoldersGoneMeanwhileAreNamedNotDropped)
{
    TBrowseForFoldersForm form;
    form.show();
    TVXExplorerTree* tree = form.XET;
    checkFolders(tree, {r + "/lib/a/b/c", r + "/lib/x/y", r + "/lib/A"});
    ASSERT_TRUE(QDir(r + "/lib/x").removeRecursively());
    session.mkdir("far/away");
    ASSERT_TRUE(QDir().rename(r + "/lib/a/b", r + "/far/away/b"));
    ASSERT_TRUE(QDir().rename(r + "/lib/A", r + "/lib/A2"));
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }),
              "These checked folders no longer exist and were unchecked:\n\n" + r + "/lib/a/b/\n" + r + "/lib/x/");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.GetFolders().isEmpty());
    PDataNode renamed = nodeOf(tree, r + "/lib/A2");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(tree->GetCheckState(renamed), csCheckedNormal);
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/A2/"});
}

// F5 after checked folders were removed or moved from outside: one moved
// into a folder nearby keeps its mark there, and one removed is named at
// the next OK, never dropped without a word.
TEST_F(BrowseForFolders, RefreshAfterCheckedFoldersWentLosesNoMarkSilently)
{
    TBrowseForFoldersForm form;
    form.show();
    TVXExplorerTree* tree = form.XET;
    // y has an unchecked sibling: x is not checked whole, and goes
    // unchecked once y is gone.
    session.mkdir("lib/x/z");
    checkFolders(tree, {r + "/lib/x/y", r + "/lib/A"});
    ASSERT_TRUE(QDir(r + "/lib/x/y").removeRecursively());
    ASSERT_TRUE(QDir().rename(r + "/lib/A", r + "/lib/a/A"));
    QTest::keyClick(tree, Qt::Key_F5);
    EXPECT_EQ(nodeOf(tree, r + "/lib/x/y"), nullptr);
    ASSERT_TRUE(tree->BrowseTo(r + "/lib/a/A"));
    EXPECT_EQ(tree->GetCheckState(nodeOf(tree, r + "/lib/a/A")), csCheckedNormal);
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }),
              "These checked folders no longer exist and were unchecked:\n\n" + r + "/lib/x/y/");
    EXPECT_TRUE(form.isVisible());
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/a/A/"});
}

// A checked folder that is there is never called gone: one whose path is
// longer than the system takes whole is handed out, one under a folder
// without search permission is named as out of reach and keeps its mark.
TEST_F(BrowseForFolders, CheckedFoldersThatAreThereAreNotCalledGone)
{
    // Levels of long names with a sibling each, so that a check on the
    // deepest does not spread to the folders above it.
    // A path this long cannot be made at once: one level at a time.
    QString deep = session.mkdir("deep");
    const QByteArray longName(200, 'd');
    int fd = ::open(QFile::encodeName(deep).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 25 && fd >= 0; ++i) {
        ::mkdirat(fd, longName.constData(), 0755);
        ::mkdirat(fd, "sibling", 0755);
        const int next = ::openat(fd, longName.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep += '/' + QString::fromLatin1(longName);
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_GT(deep.size(), PATH_MAX);
    session.mkdir("lib/p/c");
    session.mkdir("lib/p/c2");

    TBrowseForFoldersForm form;
    form.show();
    checkFolders(form.XET, {deep, r + "/lib/p/c"});
    const QString locked = r + "/lib/p";
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0600), 0);
    struct Restore {
        QByteArray path;
        ~Restore() { ::chmod(path.constData(), 0755); }
    } restore{QFile::encodeName(locked)};
    {
        shelltest::PermissionBitsHold bits;  // root obeys the bits on this thread
        if (!bits.active())
            GTEST_SKIP() << "permission bits cannot be made to hold for this process";
        EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }),
                  "These checked folders can't be opened:\n\n" + r + "/lib/p/c/");
        EXPECT_TRUE(form.isVisible());
    }
    ::chmod(restore.path.constData(), 0755);
    EXPECT_EQ(form.XET->GetCheckState(nodeOf(form.XET, r + "/lib/p/c")), csCheckedNormal);
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }), "");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), QStringList({deep + '/', r + "/lib/p/c/"}));
    // Too deep for the scratch folder's own clean-up.
    QByteArray failedAt;
    EXPECT_EQ(RemoveTree(QFile::encodeName(r + "/deep"), failedAt), 0) << failedAt.constData();
}

// A checked folder that another program replaced by something else of the
// same name (a file, a pipe) is no folder to add: it is named and
// unchecked like a gone one, never handed out as a folder path.
TEST_F(BrowseForFolders, ACheckedFolderReplacedByAnotherKindOfItemIsNotHandedOut)
{
    session.mkdir("lib/p/q");
    session.mkdir("lib/p/q2");
    TBrowseForFoldersForm form;
    form.show();
    checkFolders(form.XET, {r + "/lib/x", r + "/lib/p/q", r + "/lib/A"});
    ASSERT_TRUE(QDir(r + "/lib/x").removeRecursively());
    QFile file(r + "/lib/x");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir(r + "/lib/p/q").removeRecursively());
    ASSERT_EQ(::mkfifo(QFile::encodeName(r + "/lib/p/q").constData(), 0600), 0);
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }),
              "These checked folders are no longer folders and were unchecked:\n\n" + r + "/lib/p/q\n" + r + "/lib/x");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.GetFolders().isEmpty());
    EXPECT_EQ(form.XET->GetCheckState(nodeOf(form.XET, r + "/lib/x")), csUncheckedNormal);
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/A/"});
}

// A folder checked in a branch whose nodes a refresh did not load again
// still counts for OK: the button stays enabled while any folder is
// checked, whether its node is there or not.
TEST_F(BrowseForFolders, OKStaysEnabledForACheckedFolderWithoutANode)
{
    TBrowseForFoldersForm form;
    form.show();
    TVXExplorerTree* tree = form.XET;
    checkFolder(tree, r + "/lib/a/b/c");
    tree->SetExpanded(nodeOf(tree, r + "/lib"), false);
    QTest::keyClick(tree, Qt::Key_F5);
    ASSERT_EQ(nodeOf(tree, r + "/lib/a/b/c"), nullptr);
    // Nothing with a path selected, and a check taken back elsewhere.
    checkFolder(tree, r + "/lib/x");
    tree->ClearSelection();
    tree->SetCheckState(nodeOf(tree, r + "/lib/x"), csUncheckedNormal);
    ASSERT_EQ(tree->GetCheckedCount(), 0u);
    ASSERT_TRUE(form.XET->GetSelectedPath().isEmpty());
    EXPECT_TRUE(form.OKButton->isEnabled());
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/a/b/"});  // c is all of b
}

// A checked folder whose mark the user takes back takes the marks below it
// along, also of folders deleted meanwhile: those are not named as checked
// folders gone at the next OK.
TEST_F(BrowseForFolders, AMarkTakenBackIsNotNamedGoneWithWhatWasBelowIt)
{
    session.mkdir("lib/x/z");
    TBrowseForFoldersForm form;
    form.show();
    TVXExplorerTree* tree = form.XET;
    checkFolder(tree, r + "/lib/x");
    ASSERT_TRUE(tree->BrowseTo(r + "/lib/x/y"));  // y takes the mark on
    tree->SetExpanded(nodeOf(tree, r + "/lib/x"), false);
    QTest::keyClick(tree, Qt::Key_F5);  // y has no node now, only its mark
    ASSERT_EQ(nodeOf(tree, r + "/lib/x/y"), nullptr);
    ASSERT_TRUE(QDir(r + "/lib/x/y").removeRecursively());
    tree->SetCheckState(nodeOf(tree, r + "/lib/x"), csUncheckedNormal);
    checkFolder(tree, r + "/lib/A");
    EXPECT_EQ(boxDuring([&] { form.OKButton->click(); }), QString());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetFolders(), QStringList{r + "/lib/A/"});
}
