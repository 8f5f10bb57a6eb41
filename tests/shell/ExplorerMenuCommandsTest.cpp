// Menus of an explorer tree with its default options, driven the way the
// user drives them: a command that changes the shown folder re-reads it
// only after the menu code has let go of the item (CI runs this suite under
// AddressSanitizer as well), and the tree's own popup menu shows wherever
// no shell menu does.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/VXExplorerTree.h"
#include "shell/VXShellNotifier.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_menu_commands_test {

using shelltest::FixedAnswer;
using shelltest::MenuPicker;
using shelltest::ShellStarted;

namespace {

// A tree with the default options over a scratch folder, files shown.
struct DefaultTree : shelltest::ScratchTree {
    DefaultTree()
        // a short tree, with room below its nodes
        : ScratchTree([](TVXExplorerTree& t, const QString& d) { t.SetRootFolderCustomPath(d); })
    {
    }
    PDataNode find(const QString& path)
    {
        PItemIDList pidl = PathToPIDL(path);
        PDataNode node = pidl ? tree.FindNode(pidl) : nullptr;
        std::free(pidl);
        return node;
    }
    PDataNode browse(const QString& path) { return tree.BrowseTo(path) ? tree.FocusedNode() : nullptr; }
    // Files a.txt and b.txt, b the user's selection: a's node (null when either is not reached).
    PDataNode aBesideSelectedB()
    {
        for (const char* name : {"a.txt", "b.txt"}) {
            QFile file(dir + "/" + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(name, 1) != 1)
                return nullptr;
        }
        PDataNode a = browse(dir + "/a.txt");
        return a && browse(dir + "/b.txt") ? a : nullptr;
    }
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
        // b is the user's selection; a right click on a selects a only for the menu.
        PDataNode a = f.aBesideSelectedB();
        ASSERT_TRUE(a);
        bool idleDuringMenu = true;
        f.tree.OnContextMenuShow = [&](TCustomVXExplorerTree*, TNamespace*, QMenu*, bool&) {
            idleDuringMenu = ShellNotifyManager()->AllTreesIdle();
        };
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
        EXPECT_FALSE(idleDuringMenu) << "change batches wait while the tree's menu is open";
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

// A show handler that deletes the node right-clicked: the node waits,
// marked, until the menu is over, and then goes with its item (CI's
// sanitizer run reports the item if it is left behind); the command the
// user picks still runs on the item the menu was made for.
TEST(ExplorerMenuCommands, AShowHandlerMayDeleteTheNodeOfItsMenu)
{
    for (const char* verb : {"delete", "copy"}) {
        SCOPED_TRACE(verb);
        DefaultTree f;
        FixedAnswer yes(true);
        PDataNode a = f.aBesideSelectedB();
        ASSERT_TRUE(a);
        f.tree.OnContextMenuShow = [&](TCustomVXExplorerTree* t, TNamespace*, QMenu*, bool&) {
            if (PDataNode n = f.find(f.dir + "/a.txt"))
                t->DeleteNode(n);
        };
        bool afterRan = false;
        f.tree.OnContextMenuAfterCmd = [&](TCustomVXExplorerTree*, TNamespace*, const QString& v, int, bool ok) {
            afterRan = v == verb && ok;
        };
        MenuPicker picker(verb);
        f.rightClick(f.labelOf(a));
        EXPECT_EQ(picker.menus, 1);
        EXPECT_TRUE(afterRan);
        EXPECT_EQ(QFile::exists(f.dir + "/a.txt"), std::strcmp(verb, "delete") != 0);
        EXPECT_EQ(f.tree.ContextMenuManager()->MenuNode, nullptr);
        EXPECT_EQ(f.find(f.dir + "/a.txt"), nullptr);
        // The tree goes before the event loop runs again: the node still waits.
    }
}

// The application's own submenu, which a show handler frees while the menu
// is open: its copy in the menu, picked afterwards, runs nothing (CI's
// sanitizer run reports a read of the freed item).
TEST(ExplorerMenuCommands, ACustomSubmenuFreedByTheShowHandlerRunsNothing)
{
    DefaultTree f;
    write(f.dir + "/a.txt", "a");
    PDataNode a = f.browse(f.dir + "/a.txt");
    ASSERT_TRUE(a);
    auto* custom = new QMenu;
    int clicked = 0;
    QObject::connect(custom->addAction("Mine"), &QAction::triggered, [&clicked] { ++clicked; });
    f.tree.ShellContextSubMenu = custom;
    f.tree.ShellContextSubMenuCaption = "Extras";
    bool freeIt = false;
    f.tree.OnContextMenuShow = [&](TCustomVXExplorerTree* t, TNamespace*, QMenu*, bool&) {
        if (freeIt)
            delete t->ShellContextSubMenu.data();
    };
    for (bool free : {false, true}) {
        SCOPED_TRACE(free ? "freed" : "kept");
        freeIt = free;
        clicked = 0;
        MenuPicker picker("Mine");
        f.tree.ClearSelection();
        f.tree.SetFocusedNode(a);
        f.tree.SetSelected(a, true);
        f.menuKey();
        EXPECT_EQ(picker.menus, 1);
        EXPECT_EQ(picker.texts.last(), "Extras");
        EXPECT_EQ(clicked, free ? 0 : 1);
    }
    EXPECT_EQ(f.tree.ShellContextSubMenu, nullptr);
    EXPECT_TRUE(QFile::exists(f.dir + "/a.txt"));
}

// The tree, with the window that holds it, destroyed while its menu runs:
// closed by the window manager from inside the menu's loop (deleted on
// close), or deleted by the handler of the command picked. Neither the menu
// code nor the tree may touch the tree, its menu manager or its items after
// that, opened by the mouse through the window or by the menu key.
TEST(ExplorerMenuCommands, ATreeDestroyedWhileItsMenuRunsIsNotTouchedAfterwards)
{
    for (const bool fromLoop : {true, false}) {
        for (const bool byMouse : {true, false}) {
            SCOPED_TRACE(std::string(fromLoop ? "closed from the menu's loop" : "deleted by the command")
                         + (byMouse ? ", by mouse" : ", by key"));
            shelltest::ScratchSession session;
            ShellStarted started;
            const QString dir = session.mkdir("tree");
            write(dir + "/a.txt", "a");
            QPointer<QWidget> window = new QWidget;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setGeometry(50, 50, 420, 320);
            QPointer<TVXExplorerTree> tree = new TVXExplorerTree(window);
            tree->setGeometry(10, 10, 400, 300);
            tree->SetRootFolderCustomPath(dir);
            tree->SetFileObjects(foFolders | foNonFolders);
            tree->SetActive(true);
            window->show();
            ASSERT_TRUE(tree->BrowseTo(dir + "/a.txt"));
            PDataNode a = tree->FocusedNode();
            ASSERT_TRUE(a);
            const QRect label = tree->GetDisplayRect(a, -1, true);
            const QPoint at = tree->viewport()->mapTo(window, QPoint(label.left() + 10, label.center().y()));

            int menus = 0;
            std::optional<MenuPicker> picker;
            const auto savedTracker = ShellMenuTracker;
            if (fromLoop) {
                // The real menu, with its own loop; the window manager closes the window in it.
                ShellMenuTracker = [&](QMenu* menu, QPoint position) {
                    ++menus;
                    QTimer::singleShot(0, qApp, [window] {
                        if (!window)
                            return;
                        QCloseEvent close;
                        QCoreApplication::sendEvent(window->windowHandle(), &close);
                    });
                    return menu->exec(position);
                };
            } else {
                picker.emplace("copy");
                tree->OnContextMenuCmd = [window](TCustomVXExplorerTree*, TNamespace*, const QString&, int, bool&) {
                    delete window.data();
                };
            }
            if (byMouse) {
                QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, at);
            } else {
                tree->setFocus();
                QTest::keyClick(tree, Qt::Key_Menu);
            }
            shelltest::pumpUntil([&] { return window.isNull(); });
            ShellMenuTracker = savedTracker;
            EXPECT_EQ(fromLoop ? menus : picker->menus, 1);
            EXPECT_TRUE(tree.isNull());
            EXPECT_TRUE(window.isNull());
            if (byMouse) {
                // The test's own record of held buttons is let go on a widget that lives.
                QWidget other;
                QTest::mouseRelease(&other, Qt::RightButton);
            }
        }
    }
}

// The application's popup menu (OnGetPopupMenu) shows where the shell's does
// not: over empty space, with the shell's menus off (by mouse or by key,
// the key's at the first selected node), never over an item whose shell
// menu shows, and nowhere in a read-only tree.
TEST(ExplorerMenuCommands, TheApplicationsPopupShowsWhereNoShellMenuDoes)
{
    DefaultTree f;
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/b.txt", "b");
    PDataNode a = f.browse(f.dir + "/a.txt");
    ASSERT_TRUE(a);
    // With shell menus, an item has a menu whether the application gives one or not.
    // The protected member is reached through a member pointer: the pointer
    // names TVXExplorerTree's own function, so the call is on the tree as it
    // is, not on an object cast to a class it never was.
    struct Peek : TVXExplorerTree {
        using TVXExplorerTree::HasPopupMenu;
    };
    const auto hasPopupMenu = &Peek::HasPopupMenu;
    EXPECT_TRUE((f.tree.*hasPopupMenu)(a, NoColumn, f.labelOf(a)));
    EXPECT_FALSE((f.tree.*hasPopupMenu)(nullptr, NoColumn, QPoint(200, 590)));
    QMenu appMenu;
    appMenu.addAction("Application");
    int appShown = 0;
    QObject::connect(&appMenu, &QMenu::aboutToShow, [&appShown] { ++appShown; });
    PDataNode askedFor = nullptr;
    f.tree.OnGetPopupMenu = [&](TBaseDataTree*, PDataNode node, TColumnIndex, QPoint, bool&, QMenu*& menu) {
        askedFor = node;
        menu = &appMenu;
    };
    const auto shownOnce = [&] {
        const bool once = appShown == 1;
        appShown = 0;
        appMenu.hide();
        return once;
    };
    MenuPicker picker;
    const QPoint empty(200, f.tree.viewport()->height() - 5);
    ASSERT_EQ(f.tree.GetNodeAt(empty.x(), empty.y()), nullptr);

    f.rightClick(empty);
    EXPECT_TRUE(shownOnce()) << "empty space";
    EXPECT_EQ(askedFor, nullptr);
    EXPECT_EQ(picker.menus, 0);

    f.rightClick(f.labelOf(a));
    EXPECT_EQ(picker.menus, 1) << "an item's text shows the shell's menu";
    EXPECT_EQ(appShown, 0);

    f.tree.SetXETShellOptions(f.tree.XETShellOptions() & ~toContextMenus);
    f.rightClick(f.labelOf(a));
    EXPECT_TRUE(shownOnce()) << "shell menus off, by mouse";
    EXPECT_EQ(askedFor, a);

    PDataNode b = f.browse(f.dir + "/b.txt");
    ASSERT_TRUE(b);
    f.tree.SetFocusedNode(a);  // the key's menu goes by the selection, not the focus
    askedFor = nullptr;
    QTest::keyClick(&f.tree, Qt::Key_Menu);
    EXPECT_TRUE(shownOnce()) << "shell menus off, by key";
    EXPECT_EQ(askedFor, b);
    EXPECT_EQ(picker.menus, 1);

    f.tree.SetXETShellOptions(f.tree.XETShellOptions() | toContextMenus);
    f.tree.SetXETMiscOptions(f.tree.XETMiscOptions() | toXETReadOnly);
    f.rightClick(empty);
    f.rightClick(f.labelOf(a));
    f.menuKey();
    QTest::keyClick(&f.tree, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(appShown, 0) << "read-only";
    EXPECT_EQ(picker.menus, 1);
}

// A handler that throws inside a shell menu (its shown event, a command
// hook) ends the menu as a failure: nothing escapes into the event
// dispatch, the menu is let go of, its hidden event still comes, and the
// command never runs.
TEST(ShellContextMenuErrors, AThrowingHandlerEndsTheMenuAsAFailure)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    const QString dir = session.mkdir("menu");
    std::unique_ptr<TNamespace> folder(new TNamespace(PathToPIDL(dir), nullptr));
    struct Case {
        const char* where;
        std::function<void(TVXShellBackgroundContextMenu&)> arm;
    };
    const Case cases[] = {
        {"shown", [](TVXShellBackgroundContextMenu& m) {
             m.OnShow = [](TCommonShellContextMenu*) { throw std::runtime_error("shown"); };
         }},
        {"command hook", [](TVXShellBackgroundContextMenu& m) {
             m.OnShellMenuNewFolder = [](TCommonShellContextMenu*, const TNamespaceArray&, const TInvokeCommandInfo&,
                                         bool&) { throw std::runtime_error("hook"); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        MenuPicker picker("newfolder");
        TVXShellBackgroundContextMenu menu(&owner);
        c.arm(menu);
        int hidden = 0;
        menu.OnHide = [&hidden](TCommonShellContextMenu*) { ++hidden; };
        bool result = true;
        EXPECT_NO_THROW(result = menu.ShowContextMenu(&owner, folder.get(), nullptr));
        EXPECT_FALSE(result);
        EXPECT_EQ(menu.ActiveMenu(), nullptr);
        EXPECT_EQ(hidden, 1);
        EXPECT_FALSE(QFileInfo::exists(dir + "/New Folder"));
    }
}

// A handler of an item's menu that throws ends the menu as a failure: the
// item lets go of the menu that lived on the stack, and the tree takes
// change batches again.
TEST(ShellContextMenuErrors, AThrowingItemMenuHandlerLeavesNoMenuBehind)
{
    DefaultTree f;
    write(f.dir + "/a.txt", "a");
    PDataNode a = f.browse(f.dir + "/a.txt");
    ASSERT_TRUE(a);
    TNamespace* item = f.tree.NodeNamespace(a);
    ASSERT_TRUE(item);
    struct Case {
        const char* where;
        const char* pick;
    };
    const Case cases[] = {{"shown", ""}, {"command", "link"}, {"after", "link"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        MenuPicker picker(c.pick);
        const auto thrower = [&c](const char* here) {
            if (!std::strcmp(c.where, here))
                throw std::runtime_error(here);
        };
        bool result = true;
        EXPECT_NO_THROW(result = item->ShowContextMenu(
                            &f.tree, [&](TNamespace*, QMenu*, bool&) { thrower("shown"); },
                            [&](TNamespace*, const QString&, int, bool&) { thrower("command"); },
                            [&](TNamespace*, const QString&, int, bool) { thrower("after"); }, nullptr));
        EXPECT_FALSE(result);
        EXPECT_EQ(item->ContextMenuVerb(1), QString());
        QFile::remove(f.dir + "/Link to a.txt");
    }

    // The same through the tree: its menu is over when the handler throws.
    f.tree.OnContextMenuShow = [](TCustomVXExplorerTree*, TNamespace*, QMenu*, bool&) {
        throw std::runtime_error("shown");
    };
    MenuPicker picker;
    f.tree.ClearSelection();
    f.tree.SetFocusedNode(a);
    f.tree.SetSelected(a, true);
    f.menuKey();
    EXPECT_FALSE(f.tree.ContextMenuManager()->ShowingMenu);
    EXPECT_TRUE(ShellNotifyManager()->AllTreesIdle());
}

}  // namespace explorer_menu_commands_test
