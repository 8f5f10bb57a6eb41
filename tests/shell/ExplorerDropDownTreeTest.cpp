// The path box's drop-down tree: what it lists and draws with (the Trash, the
// tree's own colours), that it never puts the program's hour-glass up, and
// that a folder removed while it was open is not chosen.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"
#include "shell/ShCommonObjects.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using shelltest::ShellStarted;

namespace {

// Runs f once inside the drop-down's loop, the next time it opens.
void whenOpen(TDropDownWnd* drop, std::function<void()> f)
{
    drop->OnRollDownInit = [drop, f](TDropDownWnd*) {
        auto run = f;
        TDropDownWnd* d = drop;
        d->OnRollDownInit = {};
        QTimer::singleShot(0, qApp, run);
    };
}

struct Box {
    QWidget window;
    TVXExplorerCombobox* box;
    Box()
    {
        window.setGeometry(50, 50, 420, 300);
        box = new TVXExplorerCombobox(&window);
        box->move(10, 10);
        window.show();
        box->SetActive(true);
        box->Edit()->setFocus();
    }
};

std::string shownPath(TCustomVXExplorerCombobox& box)
{
    return box.SelectedNamespace() ? box.SelectedNamespace()->GetNameParseAddress().toStdString() : std::string();
}

} // namespace

TEST(ExplorerDropDownTree, ListsTheTrashDrawsInTheTreeColoursAndKeepsTheCursor)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    ASSERT_TRUE(SpecialFolderRecycleBin);
    Box b;
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();

    // The box's options reach the drop-down's setter, which turns the tree's colours on.
    EXPECT_FALSE(tree->XETFolderOptions() & toNoUseXETColorsProp);
    EXPECT_TRUE(tree->XETFolderOptions() & toFoldersExpandable);

    // A busy drop-down tree leaves the program's cursor alone.
    tree->BeginBusy(true);
    const bool overridden = QGuiApplication::overrideCursor() != nullptr;
    tree->BeginBusy(false);
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    EXPECT_FALSE(overridden);

    // F4 (no target): the Desktop's folders, the Trash among them.
    bool trashListed = false;
    QStringList names;
    whenOpen(drop, [&] {
        PDataNode top = tree->GetFirstChild(tree->RootNode());
        for (PDataNode n = top ? tree->GetFirstChild(top) : nullptr; n; n = tree->GetNextSibling(n)) {
            TNamespace* ns = tree->NodeNamespace(n);
            names << ns->GetNameNormal();
            trashListed = trashListed || ns->IsRecycleBin();
        }
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::keyClick(b.box->Edit(), Qt::Key_F4);
    EXPECT_TRUE(trashListed) << names.join(", ").toStdString();
    EXPECT_FALSE(drop->isVisible());
}

TEST(ExplorerDropDownTree, AFolderRemovedWhileOpenIsNotChosen)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("music");
    session.mkdir("music/Albums/Sub");
    session.mkdir("music/Live");
    ShellStarted started;
    Box b;
    ASSERT_TRUE(b.box->SetSelectedPath(dir + "/Albums/Sub"));
    int changes = 0;
    b.box->OnPathChange = [&](auto&&...) { ++changes; };
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();

    // Enter on a highlighted folder that has gone meanwhile: nothing is chosen.
    auto highlightAndEnter = [&](const QString& path, bool removeFirst) {
        bool found = false;
        whenOpen(drop, [&, path, removeFirst] {
            PItemIDList p = PathToPIDL(path);
            PDataNode node = p ? tree->FindNodeByPIDL(p) : nullptr;
            std::free(p);
            found = node;
            if (node) {
                tree->ClearSelection();
                tree->SetSelected(node, true);
            }
            if (removeFirst) {
                QDir().rmdir(path + "/Sub");
                QDir().rmdir(path);
            }
            QTest::keyClick(b.box->Edit(), Qt::Key_Return);
        });
        b.box->DropDown();
        return found;
    };
    ASSERT_TRUE(highlightAndEnter(dir + "/Albums", true));
    EXPECT_FALSE(QDir(dir + "/Albums").exists());
    EXPECT_EQ(shownPath(*b.box), (dir + "/Albums/Sub").toStdString());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(drop->isVisible());

    // A folder that is still there is chosen as before.
    ASSERT_TRUE(highlightAndEnter(dir, false));
    EXPECT_EQ(shownPath(*b.box), dir.toStdString());
    EXPECT_EQ(changes, 1);
}

// The open drop-down as a user sees it (run under Xvfb with a PNG path set).
TEST(ExplorerDropDownTree, Screenshot)
{
    const QString out = qEnvironmentVariable("QM_DROPDOWN_SCREENSHOT");
    if (out.isEmpty())
        GTEST_SKIP() << "set QM_DROPDOWN_SCREENSHOT to a PNG path (under Xvfb) to take the screenshot";
    shelltest::ScratchSession session;
    session.mkdir("home/Music/Albums");
    ShellStarted started;
    Box b;
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    bool saved = false;
    whenOpen(drop, [&] {
        shelltest::pumpUntil([] { return false; }, 700);
        saved = b.window.screen()->grabWindow(0).save(out);
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::keyClick(b.box->Edit(), Qt::Key_F4);
    EXPECT_TRUE(saved);
}
