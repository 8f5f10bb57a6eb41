// Menus of an explorer tree with its default options, driven the way the
// user drives them: a command that changes the shown folder re-reads it
// only after the menu code has let go of the item.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <cstdlib>

using shelltest::FixedAnswer;
using shelltest::MenuPicker;
using shelltest::ShellStarted;

namespace {

// A tree with the default options over a scratch folder, files shown.
struct DefaultTree {
    shelltest::ScratchSession session;
    ShellStarted started;
    TVXExplorerTree tree;
    QString dir;
    DefaultTree()
    {
        dir = session.mkdir("tree");
        tree.resize(400, 600);
        tree.SetRootFolderCustomPath(dir);  // a short tree, with room below its nodes
        tree.SetFileObjects(foFolders | foNonFolders);
        tree.SetActive(true);
        tree.show();
    }
    PDataNode find(const QString& path)
    {
        PItemIDList pidl = PathToPIDL(path);
        PDataNode node = pidl ? tree.FindNode(pidl) : nullptr;
        std::free(pidl);
        return node;
    }
    PDataNode browse(const QString& path) { return tree.BrowseTo(path) ? tree.FocusedNode() : nullptr; }
    QPoint labelOf(PDataNode node)
    {
        const QRect r = tree.GetDisplayRect(node, -1, true);
        return {r.left() + r.width() / 2 + 10, r.center().y()};
    }
    // Press, menu request and release of the right button, as the window system sends them.
    void rightClick(QPoint p)
    {
        QTest::mousePress(tree.viewport(), Qt::RightButton, {}, p);
        QContextMenuEvent e(QContextMenuEvent::Mouse, p, tree.viewport()->mapToGlobal(p));
        QApplication::sendEvent(tree.viewport(), &e);
        QTest::mouseRelease(tree.viewport(), Qt::RightButton, {}, p);
    }
    void menuKey()
    {
        QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(), tree.viewport()->mapToGlobal(QPoint()));
        QApplication::sendEvent(tree.viewport(), &e);
    }
};

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(qmtest::writeFile(path, bytes)) << qPrintable(path);
}

} // namespace

// The folder is re-read after the command, which frees the nodes' items;
// the item whose menu ran, and the nodes the manager saved to give the
// selection back, must not be touched after that.
TEST(ExplorerMenuCommands, CommandsThatChangeTheFolderReReadItAfterTheMenu)
{
    struct Case {
        const char* verb;
        bool byMouse;
        const char* gone;  // file name no longer in the folder, or ""
        const char* made;  // file name new in the folder, or ""
    };
    const Case cases[] = {
        {"delete", true, "a.txt", ""},
        {"link", true, "", "Link to a.txt"},
        {"delete", false, "a.txt", ""},
        {"link", false, "", "Link to a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + (c.byMouse ? " by mouse" : " by key"));
        DefaultTree f;
        FixedAnswer yes(true);
        write(f.dir + "/a.txt", "a");
        write(f.dir + "/b.txt", "b");
        PDataNode a = f.browse(f.dir + "/a.txt");
        ASSERT_TRUE(a);
        // b is the user's selection; a right click on a selects a only for the menu.
        ASSERT_TRUE(f.browse(f.dir + "/b.txt"));
        bool afterRan = false;
        f.tree.OnContextMenuAfterCmd = [&](TCustomVXExplorerTree*, TNamespace*, const QString& verb, int, bool ok) {
            afterRan = verb == c.verb && ok;
        };
        MenuPicker picker(c.verb);
        if (c.byMouse) {
            f.rightClick(f.labelOf(a));
        } else {
            f.tree.ClearSelection();
            f.tree.SetFocusedNode(a);
            f.tree.SetSelected(a, true);
            f.menuKey();
        }
        EXPECT_EQ(picker.menus, 1);
        EXPECT_TRUE(afterRan);
        if (*c.gone) {
            EXPECT_FALSE(QFile::exists(f.dir + "/" + c.gone));
            EXPECT_EQ(f.find(f.dir + "/" + c.gone), nullptr) << "the folder was not read again";
        }
        if (*c.made) {
            EXPECT_TRUE(QFileInfo(f.dir + "/" + c.made).isSymLink());
            EXPECT_NE(f.find(f.dir + "/" + c.made), nullptr) << "the folder was not read again";
        }
        // The right click gave the focus back to b, and the re-read kept it there.
        if (c.byMouse) {
            PDataNode b = f.find(f.dir + "/b.txt");
            ASSERT_TRUE(b);
            EXPECT_EQ(f.tree.FocusedNode(), b);
        }
        EXPECT_EQ(f.tree.ContextMenuManager()->MenuNode, nullptr);
        EXPECT_FALSE(f.tree.ContextMenuManager()->ShowingMenu);
    }
}
