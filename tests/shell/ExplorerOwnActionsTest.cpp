// An explorer tree's own file actions driven through its events: what a
// menu command or a delete changes shows at once, also in a list of one
// folder (hidden root); and while an action asks with a menu or a box,
// change batches for the tree wait, so the nodes and items it holds stay
// alive (CI runs this suite under AddressSanitizer as well).
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellItemIds.h"
#include "shell/ContextMenus.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ExplorerListview.h"
#include "shell/ShDataObject.h"
#include "shell/VXExplorerTree.h"
#include "shell/VXShellNotifier.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <functional>
#include <memory>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_own_actions_test {

using shelltest::FixedAnswer;
using shelltest::MenuPicker;
using shelltest::ShellStarted;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(qmtest::writeFile(path, bytes)) << qPrintable(path);
}

void rightClick(TCustomVXExplorerTree& tree, QPoint p)
{
    QTest::mousePress(tree.viewport(), Qt::RightButton, {}, p);
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, tree.viewport()->mapToGlobal(p));
    QApplication::sendEvent(tree.viewport(), &e);
    QTest::mouseRelease(tree.viewport(), Qt::RightButton, {}, p);
}

QPoint labelOf(TCustomVXExplorerTree& tree, PDataNode node)
{
    const QRect r = tree.GetDisplayRect(node, -1, true);
    return {r.left() + r.width() / 2, r.center().y()};
}

// The names a folder node lists, in its order.
QStringList namesUnder(TCustomVXExplorerTree& tree, PDataNode folder)
{
    QStringList names;
    for (PDataNode n = tree.GetFirstChild(folder); n; n = tree.GetNextSibling(n))
        names << tree.GetText(n, -1);
    return names;
}

// Enter, move and drop at one point, as a drag from another program does.
bool dropAt(TCustomVXExplorerTree& tree, QPoint p, const QMimeData* data, Qt::MouseButtons buttons = Qt::LeftButton,
            Qt::KeyboardModifiers keys = Qt::ControlModifier)
{
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(p, all, data, buttons, keys);
    QApplication::sendEvent(tree.viewport(), &enter);
    QDragMoveEvent move(p, all, data, buttons, keys);
    QApplication::sendEvent(tree.viewport(), &move);
    QDropEvent drop(QPointF(p), all, data, buttons, keys);
    QApplication::sendEvent(tree.viewport(), &drop);
    return drop.isAccepted();
}

std::unique_ptr<QMimeData> uriList(const QString& path)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(kMimeUriList, WriteUriList({QFile::encodeName(path)}));
    return data;
}

// Two trees over one folder, both following changes on disk: the first
// acts, the second shows when a change batch has come, so a test can tell
// that the first held it back.
struct WatchedPair {
    shelltest::ScratchSession session;
    ShellStarted started;
    QString dir, sub;
    TVXExplorerTree acting, watching;
    WatchedPair()
    {
        dir = session.mkdir("shown");
        sub = session.mkdir("shown/sub");
        for (TVXExplorerTree* t : {&acting, &watching}) {
            t->resize(400, 600);
            t->SetXETMiscOptions(t->XETMiscOptions() | toChangeNotifierThread);
            t->SetFileObjects(foFolders | foNonFolders);
            t->SetRootFolderCustomPath(dir);
            t->SetActive(true);
            t->show();
        }
    }
    PDataNode top(TVXExplorerTree& t) { return t.GetFirstChild(t.RootNode()); }
    // Removes the subfolder as another program would, and waits until the
    // watching tree has taken the batch; true when it did.
    bool removeSubAndWaitForTheBatch()
    {
        QDir(sub).removeRecursively();
        shelltest::pumpUntil([&] { return namesUnder(watching, top(watching)).isEmpty(); });
        return namesUnder(watching, top(watching)).isEmpty();
    }
};

// Stands in for the user at a confirm box, running something meanwhile.
struct AnswerAfter : FixedAnswer {
    std::function<void()> meanwhile;
    AnswerAfter() : FixedAnswer(true) {}
    bool ConfirmBox(const QString& text) override
    {
        if (meanwhile)
            meanwhile();
        return FixedAnswer::ConfirmBox(text);
    }
};

// A tree over a scratch folder of files a.txt and b.txt, files shown.
struct FileTree : shelltest::ScratchTree {
    FileTree()
        : ScratchTree([](TVXExplorerTree& t, const QString& d) {
              write(d + "/a.txt", "a");
              write(d + "/b.txt", "b");
              t.SetRootFolderCustomPath(d);
          })
    {
    }
    PDataNode browse(const QString& name) { return tree.BrowseTo(dir + "/" + name) ? tree.FocusedNode() : nullptr; }
};

} // namespace

// A command from an item's menu, or the Delete key, shows its result at
// once, change notifier or not: in a folder two levels down, and in a list
// of one folder, where the folder is the hidden root.
TEST(ExplorerOwnActions, CommandsShowTheirResultAlsoInAListOfOneFolder)
{
    struct Case {
        const char* verb;  // a menu verb, or "key" for the Delete key
        bool hideRoot;
        QStringList after;
    };
    const QStringList deleted{"b.txt"};
    const QStringList linked{"a.txt", "b.txt", "Link to a.txt"};
    const Case cases[] = {{"delete", false, deleted}, {"link", false, linked}, {"key", false, deleted},
                          {"delete", true, deleted},  {"link", true, linked},  {"key", true, deleted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + (c.hideRoot ? ", hidden root" : ""));
        shelltest::ScratchSession session;
        ShellStarted started;
        FixedAnswer yes(true);
        const QString dir = session.mkdir("tree/one/two");
        write(dir + "/a.txt", "a");
        write(dir + "/b.txt", "b");
        TVXExplorerTree tree;
        tree.resize(400, 600);
        if (c.hideRoot)
            tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
        tree.SetRootFolderCustomPath(c.hideRoot ? dir : session.root() + "/tree");
        tree.SetFileObjects(foFolders | foNonFolders);
        tree.SetActive(true);
        tree.show();
        ASSERT_TRUE(tree.BrowseTo(dir + "/a.txt"));
        PDataNode a = tree.FocusedNode();
        ASSERT_TRUE(a);
        if (QString(c.verb) == "key") {
            tree.setFocus();
            QTest::keyClick(&tree, Qt::Key_Delete);
        } else {
            MenuPicker picker(c.verb);
            rightClick(tree, labelOf(tree, a));
            EXPECT_EQ(picker.menus, 1);
        }
        QApplication::processEvents();
        EXPECT_EQ(QFileInfo::exists(dir + "/a.txt"), c.after.contains("a.txt"));
        PDataNode folder = c.hideRoot ? tree.RootNode() : shelltest::nodeOf(tree, dir);
        ASSERT_TRUE(folder);
        EXPECT_EQ(namesUnder(tree, folder), c.after);
    }
}

// A paste into a selected folder and a selected folder inside it reaches
// both. The refresh of the outer folder lists it anew and frees the inner
// one's node, which is neither pasted into nor refreshed through afterwards.
TEST(ExplorerOwnActions, APasteToAFolderAndOneInsideItReachesBoth)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString inner = session.mkdir("tree/outer/inner");
    const QString outer = session.root() + "/tree/outer";
    const QString src = session.mkdir("source");
    write(src + "/a.flac", "a");
    TVXExplorerTree tree;
    tree.resize(400, 600);
    tree.SetXETMiscOptions(tree.XETMiscOptions() & ~toChangeNotifierThread);  // only the paste's refresh
    tree.SetRootFolderCustomPath(session.root() + "/tree");
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetActive(true);
    tree.show();
    // Items of two folders are selected together only past the explorer
    // options' sibling rule (the tree control's own setter).
    tree.TreeOptions().TCustomDataTreeOptions::SetSelectionOptions({toMultiSelect});
    PDataNode innerNode = tree.BrowseTo(inner) ? tree.FocusedNode() : nullptr;
    ASSERT_TRUE(innerNode);
    tree.SetExpanded(innerNode, true);
    PDataNode outerNode = shelltest::nodeOf(tree, outer);
    ASSERT_TRUE(outerNode);
    tree.ClearSelection();
    tree.SetSelected(outerNode, true);
    tree.SetSelected(innerNode, true);
    ASSERT_EQ(tree.SelectedCount(), 2);
    auto a = shelltest::item(src + "/a.flac");
    ASSERT_TRUE(TNamespace::Copy({a.get()}));
    tree.PasteToSelected(true);
    EXPECT_EQ(qmtest::readFile(outer + "/a.flac"), "a");
    EXPECT_EQ(qmtest::readFile(inner + "/a.flac"), "a");
    PDataNode shownInner = shelltest::nodeOf(tree, inner);
    ASSERT_TRUE(shownInner);
    tree.SetExpanded(shownInner, true);
    EXPECT_EQ(namesUnder(tree, shownInner), QStringList{"a.flac"});
    QStringList outerNames = namesUnder(tree, shelltest::nodeOf(tree, outer));
    outerNames.sort();
    EXPECT_EQ(outerNames, (QStringList{"a.flac", "inner"}));
}

// While a right-button drop asks where to, the folder it goes to is removed
// by another program. The tree keeps the folder's node and item until the
// drop is done (another tree already shows the change), nothing is made in
// the removed folder's place, and the change arrives afterwards.
TEST(ExplorerOwnActions, AChangeWaitsWhileTheDropMenuIsOpen)
{
    WatchedPair f;
    const QString src = f.session.mkdir("source");
    write(src + "/t.txt", "t");
    PDataNode subNode = shelltest::nodeOf(f.acting, f.sub);
    ASSERT_TRUE(subNode);
    bool batchCame = false;
    QStringList shownWhileAsked;
    MenuPicker picker("Copy Here");
    shelltest::Reports reports;  // the copy into a folder gone meanwhile is reported
    const auto pick = ShellMenuTracker;
    ShellMenuTracker = [&](QMenu* menu, QPoint at) {
        batchCame = f.removeSubAndWaitForTheBatch();
        shownWhileAsked = namesUnder(f.acting, f.top(f.acting));
        return pick(menu, at);
    };
    EXPECT_FALSE(dropAt(f.acting, labelOf(f.acting, subNode), uriList(src + "/t.txt").get(), Qt::RightButton,
                        Qt::NoModifier));
    ShellMenuTracker = pick;
    EXPECT_EQ(picker.menus, 1);
    ASSERT_TRUE(batchCame);
    EXPECT_EQ(shownWhileAsked, QStringList{"sub"});
    EXPECT_FALSE(QFileInfo::exists(f.sub));
    EXPECT_TRUE(QFile::exists(src + "/t.txt"));
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains(f.sub)) << reports.texts[0].toStdString();
    shelltest::pumpUntil([&] { return namesUnder(f.acting, f.top(f.acting)).isEmpty(); });
    EXPECT_EQ(namesUnder(f.acting, f.top(f.acting)), QStringList{});
}

// Shift+Delete asks before deleting for good. While it asks, the selected
// file's folder is removed by another program: the tree keeps the nodes the
// delete holds until it is done, and the change arrives afterwards.
TEST(ExplorerOwnActions, AChangeWaitsWhileThePermanentDeleteAsks)
{
    WatchedPair f;
    write(f.sub + "/a.txt", "a");
    ASSERT_TRUE(f.acting.BrowseTo(f.sub + "/a.txt"));
    shelltest::Reports reports;  // the delete of a file already gone may be reported
    AnswerAfter answer;
    bool batchCame = false;
    QStringList shownWhileAsked;
    answer.meanwhile = [&] {
        batchCame = f.removeSubAndWaitForTheBatch();
        shownWhileAsked = namesUnder(f.acting, f.top(f.acting));
    };
    f.acting.setFocus();
    QTest::keyClick(&f.acting, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(answer.asked, 1);
    ASSERT_TRUE(batchCame);
    EXPECT_EQ(shownWhileAsked, QStringList{"sub"});
    shelltest::pumpUntil([&] { return namesUnder(f.acting, f.top(f.acting)).isEmpty(); });
    EXPECT_EQ(namesUnder(f.acting, f.top(f.acting)), QStringList{});
}

// "Rename" from the menu of an item that a right click selected for the
// menu only opens the editor on that item, and the selection stays with it
// rather than going back to what was selected before (that would end the
// edit at once); a name typed there renames that item.
TEST(ExplorerOwnActions, RenameFromTheMenuOfAnItemOutsideTheSelection)
{
    FileTree f;
    TVXExplorerTree& tree = f.tree;
    const QString& dir = f.dir;
    auto misc = tree.TreeOptions().MiscOptions();
    misc += toEditable;
    tree.TreeOptions().SetMiscOptions(misc);
    PDataNode a = f.browse("a.txt");
    ASSERT_TRUE(a);
    ASSERT_TRUE(f.browse("b.txt"));
    {
        MenuPicker picker("rename");
        rightClick(tree, labelOf(tree, a));
        EXPECT_EQ(picker.menus, 1);
    }
    QApplication::processEvents();
    ASSERT_TRUE(tree.IsEditing());
    EXPECT_EQ(tree.FocusedNode(), a);
    shelltest::typeNewName(&tree, "c.txt");
    EXPECT_FALSE(QFile::exists(dir + "/a.txt"));
    EXPECT_EQ(qmtest::readFile(dir + "/c.txt"), "a");
    EXPECT_EQ(qmtest::readFile(dir + "/b.txt"), "b");
}

// While a name is edited, a change another program makes to the folder a
// list shows waits; ending the edit with Tab or Enter runs it, and in a list
// it builds the list anew, freeing the nodes the editor stood among. The
// edit then goes on from the item focused in the new list, never from a
// node of the old one.
TEST(ExplorerOwnActions, TabAndEnterGoOnInTheListTheWaitingChangeBuiltAnew)
{
    for (const int key : {int(Qt::Key_Tab), int(Qt::Key_Return)}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Enter");
        shelltest::ScratchSession session;
        ShellStarted started;
        const QString dir = session.mkdir("names");
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            write(dir + "/" + name, "x");
        TVXExplorerListview list;
        list.resize(400, 300);
        list.show();
        list.SetEditOptions(toVerticalEdit);  // Enter goes on to the row below, as Tab does
        ASSERT_TRUE(list.ChangeNotifierEnabled());
        ASSERT_TRUE(list.BrowseToPath(dir));
        PDataNode a = list.GetFirstChild(list.RootNode());
        ASSERT_EQ(list.GetText(a, -1), "a.txt");
        list.setFocus();
        ASSERT_TRUE(list.EditNode(a, list.Header().ColumnCount() > 0 ? 0 : NoColumn));
        QLineEdit* edit = shelltest::openEditor(&list);
        ASSERT_NE(edit, nullptr);

        write(dir + "/new.txt", "x");
        shelltest::pumpUntil([] { return ShellNotifyManager()->QueuedCount() > 0; });
        ASSERT_GT(ShellNotifyManager()->QueuedCount(), 0) << "the change did not wait for the edit";
        ASSERT_TRUE(list.IsEditing());
        ASSERT_EQ(namesUnder(list, list.RootNode()), (QStringList{"a.txt", "b.txt", "c.txt"}));

        QTest::keyClick(edit, Qt::Key(key));
        EXPECT_EQ(namesUnder(list, list.RootNode()), (QStringList{"a.txt", "b.txt", "c.txt", "new.txt"}));
        PDataNode focused = list.FocusedNode();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(list.OwnsNode(focused));
        EXPECT_EQ(list.GetText(focused, -1), "b.txt");
        EXPECT_TRUE(list.IsEditing());
        list.CancelEditNode();
        EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    }
}

// A double click runs the selected item when it lands on the item's text or
// icon. Beside the text it runs it only where the whole row stands for the
// item: full row execution together with full row selection.
TEST(ExplorerOwnActions, ADoubleClickBesideTheTextRunsTheItemOnlyWithFullRows)
{
    FileTree f;
    TVXExplorerTree& tree = f.tree;
    PDataNode a = f.browse("a.txt");
    ASSERT_TRUE(a);
    int runs = 0;
    tree.OnShellExecute = [&](TCustomVXExplorerTree*, TNamespace*, QString&, QString&, bool& allow) {
        ++runs;
        allow = false;  // nothing is started
    };
    const QRect label = tree.GetDisplayRect(a, -1, true);
    const QPoint beside(label.right() + 40, label.center().y());
    ASSERT_LT(beside.x(), tree.viewport()->width());
    struct Case {
        bool fullRowRun, fullRowSelect;
        QPoint at;
        int runs;
    };
    const Case cases[] = {
        {false, false, label.center(), 1},
        {true, false, beside, 0},
        {false, true, beside, 0},
        {true, true, beside, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fullRowRun) + std::to_string(c.fullRowSelect) + " at x " + std::to_string(c.at.x()));
        const TXETMiscOptions misc = tree.XETMiscOptions();
        tree.SetXETMiscOptions(c.fullRowRun ? misc | toExecuteOnDblClkFullRow : misc & ~toExecuteOnDblClkFullRow);
        auto selection = tree.TreeOptions().SelectionOptions();
        if (c.fullRowSelect)
            selection += toFullRowSelect;
        else
            selection -= toFullRowSelect;
        tree.TreeOptions().SetSelectionOptions(selection);
        runs = 0;
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(runs, c.runs);
    }
}

// A list view follows its linked tree view. While the list's Shift+Delete
// asks, the folder it shows is removed by another program and the tree view
// moves away from it: the list keeps its items until the delete is done,
// then follows the tree.
TEST(ExplorerOwnActions, AListFollowsItsTreeOnlyOnceItsDeleteIsDone)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("pair/one");
    session.mkdir("pair/two");
    write(dir + "/a.txt", "a");
    TVXExplorerTreeview tree;
    TVXExplorerListview list;
    for (TCustomVXExplorerTree* t : {static_cast<TCustomVXExplorerTree*>(&tree), static_cast<TCustomVXExplorerTree*>(&list)}) {
        t->resize(300, 400);
        t->show();
    }
    tree.SetActive(true);
    list.SetVXExplorerTreeview(&tree);
    tree.SetVXExplorerListview(&list);
    ASSERT_TRUE(tree.BrowseTo(dir));
    shelltest::pumpUntil([&] { return namesUnder(list, list.RootNode()) == QStringList{"a.txt"}; });
    ASSERT_EQ(namesUnder(list, list.RootNode()), QStringList{"a.txt"});
    PDataNode a = list.GetFirstChild(list.RootNode());
    list.ClearSelection();
    list.SetSelected(a, true);
    list.SetFocusedNode(a);
    shelltest::Reports reports;  // the delete of a file already gone may be reported
    AnswerAfter answer;
    QString treeShowed;
    QStringList listShowed;
    answer.meanwhile = [&] {
        QDir(dir).removeRecursively();
        shelltest::pumpUntil([&] { return tree.GetSelectedPath() != dir; });
        treeShowed = tree.GetSelectedPath();
        listShowed = namesUnder(list, list.RootNode());
    };
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(answer.asked, 1);
    ASSERT_NE(treeShowed, dir) << "the tree view moved while the box was open";
    EXPECT_EQ(listShowed, QStringList{"a.txt"});
    shelltest::pumpUntil([&] { return list.RootNamespace() && list.RootNamespace()->GetNameForParsing() == treeShowed; });
    ASSERT_TRUE(list.RootNamespace());
    EXPECT_EQ(list.RootNamespace()->GetNameForParsing(), treeShowed);
}

}  // namespace explorer_own_actions_test
