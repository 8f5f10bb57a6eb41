// The change dispatch between explorer controls, and the list view and tree
// view over scratch folders: browsing, its keys, the limit to the first
// root, pasting into the folder shown, and two controls that follow each
// other without echoing.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "shell/ExplorerListview.h"
#include "shell/ColumnForm.h"
#include "shell/VXShellNotifier.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QCheckBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <stdexcept>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_listview_test {

using shelltest::ShellStarted;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

QStringList texts(TCustomVXExplorerTree& tree)
{
    QStringList out;
    for (PDataNode n = tree.GetFirstChild(tree.RootNode()); n; n = tree.GetNextSibling(n))
        out << tree.GetText(n);
    return out;
}

QString shownPath(TVXExplorerListview& list)
{
    return list.RootNamespace() ? IdListToPath(list.RootNamespace()->AbsoluteBytes()) : QString();
}

// A folder of count empty files named 1..count.
QString folderOfFiles(shelltest::ScratchSession& session, const QString& name, int count)
{
    const QString dir = session.mkdir(name);
    qmtest::run("sh", {"-c", QString("cd '%1' && seq 1 %2 | xargs touch").arg(dir).arg(count)});
    return dir;
}

// A shown list that lists in the background.
void showThreaded(TVXExplorerListview& list)
{
    list.resize(400, 300);
    list.show();
    list.SetThreadedEnum(true);
}

} // namespace

TEST(ChangeDispatch, LinksKindsAndNoEcho)
{
    QWidget a, b, c;
    TXETChangeDispatch d;
    QStringList told;
    const auto follow = [&told](const char* name) {
        return [&told, name](QWidget*, PCItemIDList) { told << name; };
    };
    d.RegisterChangeLink(&a, &b, follow("b"), {});
    d.RegisterChangeLink(&a, &b, follow("b"), {});  // twice: told twice
    d.RegisterChangeLink(&b, &a, follow("a"), {});
    d.DispatchChange(&a, nullptr);
    EXPECT_EQ(told, (QStringList{"b", "b"}));
    d.UnRegisterChangeLink(&a, &b, TXETChangeDispatch::ukPair);  // one of the two
    told.clear();
    d.DispatchChange(&a, nullptr);
    EXPECT_EQ(told, QStringList{"b"});

    // A follower that reports its own change while being told: the first
    // sender is never told back, and nobody is told twice.
    TXETChangeDispatch e;
    told.clear();
    e.RegisterChangeLink(&a, &b, [&](QWidget*, PCItemIDList p) { told << "b"; e.DispatchChange(&b, p); }, {});
    e.RegisterChangeLink(&b, &a, follow("a"), {});
    e.RegisterChangeLink(&b, &c, follow("c"), {});
    e.RegisterChangeLink(&a, &c, follow("c"), {});
    e.DispatchChange(&a, nullptr);
    EXPECT_EQ(told, (QStringList{"b", "c"}));

    // Removing every link of a control tells each link's client.
    int freed = 0;
    TXETChangeDispatch f;
    f.RegisterChangeLink(&a, &b, {}, [&freed](TXETChangeLink*) { ++freed; });
    f.RegisterChangeLink(&c, &a, {}, [&freed](TXETChangeLink*) { ++freed; });
    f.RegisterChangeLink(&b, &c, {}, [&freed](TXETChangeLink*) { ++freed; });
    f.UnRegisterChangeLink(&a, &a, TXETChangeDispatch::ukAll);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(f.Count(), 1);
    f.UnRegisterChangeLink(&a, &c, TXETChangeDispatch::ukPair);  // not registered: nothing
    EXPECT_EQ(f.Count(), 1);
}

TEST(ChangeDispatch, AClientThatLeavesDuringAChangeDoesNotHideTheNext)
{
    // The first client drops its own link while it is told; the second must
    // still hear of the change, and the first's handler runs to its end.
    QWidget server, first, second;
    PItemIDList desktop = SpecialFolderPIDL(0);
    int firstRan = 0, secondTold = 0;
    const QString kept = QStringLiteral("state held by the handler");
    XETChangeDispatch().RegisterChangeLink(&server, &first, [&, kept](QWidget*, PCItemIDList) {
        XETChangeDispatch().UnRegisterChangeLink(&server, &first, TXETChangeDispatch::ukPair);
        firstRan += kept.size() > 0 ? 1 : 0;
    }, {});
    XETChangeDispatch().RegisterChangeLink(&server, &second, [&](QWidget*, PCItemIDList) { ++secondTold; }, {});
    XETChangeDispatch().DispatchChange(&server, desktop);
    EXPECT_EQ(firstRan, 1);
    EXPECT_EQ(secondTold, 1);
    XETChangeDispatch().UnRegisterChangeLink(&server, nullptr, TXETChangeDispatch::ukServer);
    std::free(desktop);
}

TEST(ExplorerListview, BrowsesFoldersWithItsKeys)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("music");
    session.mkdir("music/Live");
    session.mkdir("music/Albums");
    touch(dir + "/b.mp3");
    touch(dir + "/a.mp3");
    touch(dir + "/Live/one.mp3");
    TVXExplorerListview list;
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    EXPECT_TRUE(list.Active());
    EXPECT_EQ(texts(list), (QStringList{"Albums", "Live", "a.mp3", "b.mp3"}));
    EXPECT_EQ(list.GetFirstChild(list.GetFirstChild(list.RootNode())), nullptr);  // one level

    // A file's list shows its folder with the file selected.
    ASSERT_TRUE(list.BrowseToPath(dir + "/Live/one.mp3"));
    EXPECT_EQ(shownPath(list), dir + "/Live");
    ASSERT_EQ(list.SelectedCount(), 1u);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "one.mp3");

    // Backspace goes up; Enter on a folder opens it in the list.
    QTest::keyClick(&list, Qt::Key_Backspace);
    EXPECT_EQ(shownPath(list), dir);
    list.ClearSelection();
    PDataNode live = list.GetNextSibling(list.GetFirstChild(list.RootNode()));
    list.SetFocusedNode(live);
    list.SetSelected(live, true);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(shownPath(list), dir + "/Live");

    // Ctrl+V with nothing selected pastes into the folder shown.
    TNamespace::Copy({});
    auto source = TNamespace::CreateFromFileName(dir + "/a.mp3");
    ASSERT_TRUE(TNamespace::Copy({source.get()}));
    list.ClearSelection();
    QTest::keyClick(&list, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(QFile::exists(dir + "/Live/a.mp3"));
    EXPECT_TRUE(texts(list).contains("a.mp3"));

    // The Desktop has no parent: Backspace does nothing there.
    ASSERT_TRUE(list.BrowseToByPIDL(SpecialFolderDesktop->AbsolutePIDL()));
    QTest::keyClick(&list, Qt::Key_Backspace);
    EXPECT_TRUE(list.RootNamespace()->IsDesktop());
}

// Enter on a folder named like a zip archive opens it outside the list
// unless toBrowseExecuteZipFolder asks the list to browse into it.
TEST(ExplorerListview, ZipFolderOpensOutsideUnlessAsked)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    shelltest::RecordingOpener opener(session);
    const QString dir = session.mkdir("zips");
    session.mkdir("zips/set.zip");
    TVXExplorerListview list;
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    const auto enterOnTheFolder = [&list] {
        PDataNode zip = list.GetFirstChild(list.RootNode());
        list.ClearSelection();
        list.SetFocusedNode(zip);
        list.SetSelected(zip, true);
        QTest::keyClick(&list, Qt::Key_Return);
    };
    list.SetXETMiscOptions(list.XETMiscOptions() & ~toBrowseExecuteZipFolder);
    enterOnTheFolder();
    EXPECT_EQ(shownPath(list), dir);
    const QStringList opened = opener.waitForLines(1);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].contains("set.zip")) << opened[0].toStdString();

    list.SetXETMiscOptions(list.XETMiscOptions() | toBrowseExecuteZipFolder);
    enterOnTheFolder();
    EXPECT_EQ(shownPath(list), dir + "/set.zip");
}

// Every move of the list changes its root: OnRootChanging is asked first
// and may refuse it (the list then stays as it was), OnRootChange reports it.
TEST(ExplorerListview, BrowsingChangesTheRootAndCanBeRefused)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("roots");
    session.mkdir("roots/inner");
    touch(dir + "/song.mp3");
    const QString other = session.mkdir("elsewhere");
    TVXExplorerListview list;
    list.resize(400, 300);
    list.show();
    bool allow = true;
    QStringList asked;
    int changed = 0;
    QSet<int> values;
    list.OnRootChanging = [&](TCustomVXExplorerTree*, int newValue, TNamespace*, TNamespace* ns, bool& ok) {
        values << newValue;
        asked << (ns ? IdListToPath(ns->AbsoluteBytes()) : QString());
        ok = allow;
    };
    list.OnRootChange = [&](TCustomVXExplorerTree*) { ++changed; };
    ASSERT_TRUE(list.BrowseToPath(dir));
    EXPECT_EQ(asked, QStringList{dir});
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list.RootFolder(), rfCustomPIDL);
    EXPECT_EQ(IdListToPath(list.RootFolderNamespace()->AbsoluteBytes()), dir);

    // A file of the folder shown only selects it: the root stays.
    ASSERT_TRUE(list.BrowseToPath(dir + "/song.mp3"));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "song.mp3");

    // Refused: by a call, by Backspace and by Enter on a folder.
    allow = false;
    const QStringList shown = texts(list);
    EXPECT_FALSE(list.BrowseToPath(other));
    QTest::keyClick(&list, Qt::Key_Backspace);
    list.ClearSelection();
    PDataNode inner = list.GetFirstChild(list.RootNode());
    ASSERT_EQ(list.GetText(inner), "inner");
    list.SetFocusedNode(inner);
    list.SetSelected(inner, true);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(asked, (QStringList{dir, other, session.root(), dir + "/inner"}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(shownPath(list), dir);
    EXPECT_EQ(texts(list), shown);

    allow = true;
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(shownPath(list), dir + "/inner");
    QTest::keyClick(&list, Qt::Key_Backspace);
    EXPECT_EQ(shownPath(list), dir);
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(values, QSet<int>{rfCustomPIDL});

    // Setting the root directly moves the list too.
    list.SetRootFolderCustomPath(other);
    EXPECT_EQ(shownPath(list), other);
    EXPECT_TRUE(texts(list).isEmpty());
}

TEST(ExplorerListview, LimitToTheFirstRoot)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("root/inner");
    const QString outside = session.mkdir("outside");
    TVXExplorerListview list;
    list.SetXETMiscOptions(list.XETMiscOptions() | toListviewLimitBrowseToRoot);
    ASSERT_TRUE(list.BrowseToPath(session.root() + "/root"));
    EXPECT_TRUE(list.BrowseToPath(dir));
    EXPECT_FALSE(list.BrowseToPath(outside));
    EXPECT_EQ(shownPath(list), dir);

    // A copy shows the same folder within the same bound.
    TVXExplorerListview copy;
    copy.Assign(list);
    EXPECT_EQ(shownPath(copy), dir);
    ASSERT_NE(copy.InitialRootNamespace(), nullptr);
    EXPECT_EQ(IdListToPath(copy.InitialRootNamespace()->AbsoluteBytes()), session.root() + "/root");
    EXPECT_FALSE(copy.BrowseToPath(outside));

    // A linked tree view bounds the list by its root instead.
    TVXExplorerTreeview tree;
    tree.SetRootFolderCustomPath(outside);
    list.SetVXExplorerTreeview(&tree);
    EXPECT_FALSE(list.BrowseToPath(session.root() + "/root"));
    EXPECT_TRUE(list.BrowseToPath(outside));
    list.SetVXExplorerTreeview(nullptr);
    EXPECT_TRUE(list.BrowseToPath(dir));
    EXPECT_FALSE(list.BrowseToPath(outside));

    // So does an explorer tree it follows; the tree view comes first.
    TVXExplorerTree followed;
    followed.SetRootFolderCustomPath(outside);
    list.SetVXExplorerTree(&followed);
    EXPECT_FALSE(list.BrowseToPath(dir));
    EXPECT_TRUE(list.BrowseToPath(outside));
    list.SetVXExplorerTreeview(&tree);
    tree.SetRootFolderCustomPath(session.root() + "/root");
    EXPECT_TRUE(list.BrowseToPath(dir));
    list.SetVXExplorerTreeview(nullptr);
    list.SetVXExplorerTree(nullptr);
    EXPECT_TRUE(list.BrowseToPath(dir));
    EXPECT_FALSE(list.BrowseToPath(outside));

    list.SetXETMiscOptions(list.XETMiscOptions() & ~toListviewLimitBrowseToRoot);
    EXPECT_TRUE(list.BrowseToPath(outside));
}

TEST(ExplorerListview, TreeViewAndListViewFollowEachOther)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("pair/one");
    session.mkdir("pair/two");
    touch(dir + "/song.mp3");
    auto tree = std::make_unique<TVXExplorerTreeview>();
    TVXExplorerListview list;
    tree->SetActive(true);
    list.SetVXExplorerTreeview(tree.get());
    tree->SetVXExplorerListview(&list);
    int treeTold = 0;
    XETChangeDispatch().RegisterChangeLink(&list, nullptr, [&treeTold](QWidget*, PCItemIDList) { ++treeTold; }, {});

    // The tree selects a folder: the list shows it, and its own report does
    // not send the tree anywhere.
    ASSERT_TRUE(tree->BrowseTo(dir));
    shelltest::pumpUntil([&list, &dir] { return shownPath(list) == dir; }, 2000);
    EXPECT_EQ(shownPath(list), dir);
    EXPECT_EQ(tree->GetSelectedPath(), dir);
    EXPECT_EQ(texts(list), QStringList{"song.mp3"});

    // The list moves: the tree follows. By its sync options it collapses
    // everything first (Home was open), then selects and opens the folder.
    PDataNode home = tree->GetFirstChild(tree->GetFirst());
    ASSERT_EQ(tree->GetText(home), "Home");
    tree->SetExpanded(home, true);
    QTest::keyClick(&list, Qt::Key_Backspace);
    shelltest::pumpUntil([&tree, &session] { return tree->GetSelectedPath() == session.root() + "/pair"; }, 2000);
    EXPECT_EQ(tree->GetSelectedPath(), session.root() + "/pair");
    EXPECT_TRUE(tree->GetExpanded(tree->GetFirstSelected()));
    EXPECT_FALSE(tree->GetExpanded(home));
    EXPECT_GE(treeTold, 1);

    // A destroyed partner leaves the link empty.
    tree.reset();
    EXPECT_EQ(list.VXExplorerTreeview(), nullptr);
    XETChangeDispatch().UnRegisterChangeLink(&list, nullptr, TXETChangeDispatch::ukServer);
}

// A follower's handler closes the control that moved, by a key of the
// user's, in both directions: nothing runs on in the control that is gone,
// and its links go with it.
TEST(ExplorerListview, AFollowerMayDestroyTheControlThatMoved)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("pair/one");
    session.mkdir("pair/two");
    auto tree = std::make_unique<TVXExplorerTreeview>();
    auto list = std::make_unique<TVXExplorerListview>();
    tree->resize(300, 400);
    tree->show();
    tree->SetActive(true);
    list->SetVXExplorerTreeview(tree.get());
    tree->SetVXExplorerListview(list.get());
    ASSERT_TRUE(tree->BrowseTo(dir));
    ASSERT_EQ(shownPath(*list), dir);

    // Down in the tree view selects "two"; the list follows and closes the tree view.
    list->OnRootChange = [&](TCustomVXExplorerTree*) { tree.reset(); };
    QTest::keyPress(tree->viewport(), Qt::Key_Down);
    EXPECT_FALSE(tree);
    EXPECT_EQ(shownPath(*list), session.root() + "/pair/two");
    EXPECT_EQ(list->VXExplorerTreeview(), nullptr);

    // Backspace in the list: the tree view that follows it closes the list.
    list->OnRootChange = nullptr;
    tree = std::make_unique<TVXExplorerTreeview>();
    tree->SetActive(true);
    tree->SetVXExplorerListview(list.get());
    tree->OnFocusChanged = [&](TBaseDataTree*, PDataNode, TColumnIndex) { list.reset(); };
    list->show();
    QTest::keyPress(list.get(), Qt::Key_Backspace);
    EXPECT_FALSE(list);
    EXPECT_EQ(tree->GetSelectedPath(), session.root() + "/pair");
    EXPECT_EQ(tree->VXExplorerListview(), nullptr);
    tree->OnFocusChanged = nullptr;
}

// The folder shown is read again and a handler of the re-read moves the list
// elsewhere: the re-read stops, and the list shows the new folder alone,
// not with the old folder's new items (their folder's item was freed).
TEST(ExplorerListview, AHandlerMayMoveTheListWhileItsFolderIsReadAgain)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("shown");
    const QString other = session.mkdir("other");
    touch(other + "/z.mp3");
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        for (const char* name : {"b", "d"})
            touch(dir + "/" + name);
        TVXExplorerListview list;
        list.resize(400, 300);
        list.show();
        ASSERT_TRUE(list.BrowseToPath(dir));
        for (const char* name : {"a", "c", "e"})
            touch(dir + "/" + name);
        int calls = 0;
        const auto moveOnce = [&](TCustomVXExplorerTree* t) {
            if (++calls == 1)
                static_cast<TVXExplorerListview*>(t)->BrowseToPath(other);
        };
        if (way == 0)
            list.OnNamespaceStructureChange = [&](TCustomVXExplorerTree* t, PDataNode, TNamespace*,
                                                  TNamespaceStructureChange) { moveOnce(t); };
        else
            list.OnEnumFolder = [&](TCustomVXExplorerTree* t, TNamespace*, bool&) { moveOnce(t); };
        list.MergeFolderChildren(list.RootNode());
        list.OnNamespaceStructureChange = nullptr;
        list.OnEnumFolder = nullptr;
        QApplication::processEvents();
        EXPECT_EQ(shownPath(list), other);
        EXPECT_EQ(texts(list), QStringList{"z.mp3"});
        for (const char* name : {"a", "b", "c", "d", "e"})
            QFile::remove(dir + "/" + name);
    }
}

TEST(ExplorerListview, LargeFolderFillsInTheBackground)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = folderOfFiles(session, "many", 20000);
    TVXExplorerListview list;
    showThreaded(list);
    int lengthy = 0, finished = 0;
    list.OnEnumThreadLengthyOperation = [&](TCustomVXExplorerTree*, bool&) { ++lengthy; };
    list.OnEnumFinished = [&](TCustomVXExplorerTree*) { ++finished; };

    // The result is held at the hand-over until the listing counts as
    // lengthy: the event fires on every tick after the first second and
    // the busy indicator shows once.
    std::unique_lock hold(list.EnumHandOver()->EnumLock);
    ASSERT_TRUE(list.BrowseToPath(dir));
    EXPECT_EQ(list.RootNodeCount(), 0u);
    EXPECT_TRUE(list.EnumPending());
    shelltest::pumpUntil([&] { return lengthy >= 3; }, 5000);
    EXPECT_GE(lengthy, 3);
    QWidget* busy = list.EnumAnimation();
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isVisible());
    hold.unlock();
    shelltest::pumpUntil([&] { return finished > 0; }, 30000);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(list.RootNodeCount(), 20000u);
    EXPECT_EQ(list.GetText(list.GetFirstChild(list.RootNode())), "1");
    EXPECT_EQ(list.GetText(list.GetLastChild(list.RootNode())), "20000");
    EXPECT_EQ(list.EnumAnimation(), nullptr);
    // Its timer stopped with the result: nothing more is reported.
    ASSERT_FALSE(list.EnumPending());
    const int after = lengthy;
    QCoreApplication::processEvents();
    EXPECT_EQ(lengthy, after);

    // A cancel during a listing: nothing arrives, and the thread ends
    // within the bounded wait.
    // A listing given up after it counted as lengthy takes its busy cursor
    // and indicator with it and gives the header back: no taking-in comes
    // to do it.
    hold.lock();
    ASSERT_TRUE(list.BrowseToPath(session.root()));
    ASSERT_TRUE(list.BrowseToPath(dir));
    shelltest::pumpUntil([&] { return list.EnumAnimation() != nullptr; }, 5000);
    ASSERT_NE(list.EnumAnimation(), nullptr);
    EXPECT_FALSE(list.Header().Visible());
    EXPECT_EQ(list.viewport()->cursor().shape(), Qt::WaitCursor);
    list.CancelBackgroundEnumeration();
    EXPECT_EQ(list.EnumAnimation(), nullptr);
    EXPECT_TRUE(list.Header().Visible());
    EXPECT_NE(list.viewport()->cursor().shape(), Qt::WaitCursor);
    hold.unlock();
    EXPECT_TRUE(TVXBkGndEnumThreadList::WaitForAll());
    // The pick-up stopped with the cancel: what the thread left is never taken.
    ASSERT_FALSE(list.EnumPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(list.RootNodeCount(), 0u);

    // Closing during a listing: the same.
    {
        TVXExplorerListview closing;
        closing.SetThreadedEnum(true);
        ASSERT_TRUE(closing.BrowseToPath(dir));
        EXPECT_TRUE(closing.EnumPending());
    }
    EXPECT_TRUE(TVXBkGndEnumThreadList::WaitForAll());
}

// The background result goes through the same filters as a listing on the
// spot: the trash is hidden with toForceHideRecycleBin, items OnEnumFolder
// refuses get no node, and the items after them are all there.
TEST(ExplorerListview, BackgroundListingSkipsTheTrashAndRefusedItems)
{
    shelltest::ScratchSession session;
    session.mkdir("home/Desktop");
    touch(session.home() + "/Desktop/note.txt");
    ShellStarted started;
    TVXExplorerListview list;
    showThreaded(list);
    list.SetXETFolderOptions(list.XETFolderOptions() | toForceHideRecycleBin);
    list.OnEnumFolder = [](TCustomVXExplorerTree*, TNamespace* ns, bool& allow) {
        allow = ns->GetNameInFolder() != "Network";
    };
    int finished = 0;
    list.OnEnumFinished = [&](TCustomVXExplorerTree*) { ++finished; };
    ASSERT_TRUE(list.BrowseToByPIDL(SpecialFolderDesktop->AbsolutePIDL()));
    shelltest::pumpUntil([&] { return finished > 0; });
    EXPECT_EQ(texts(list), (QStringList{"Home", "Computer", "note.txt"}));
}

// Browsing to a file while the list lists in the background: the file is
// selected once its folder's listing arrives. A browse made meanwhile
// takes the place of the selection still waiting.
TEST(ExplorerListview, AFileTargetIsSelectedWhenTheBackgroundListingArrives)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = folderOfFiles(session, "songs", 3);
    const QString other = folderOfFiles(session, "more", 3);
    TVXExplorerListview list;
    showThreaded(list);
    int finished = 0;
    list.OnEnumFinished = [&](TCustomVXExplorerTree*) { ++finished; };

    ASSERT_TRUE(list.BrowseToPath(dir + "/2"));
    shelltest::pumpUntil([&] { return finished == 1; });
    ASSERT_EQ(texts(list), (QStringList{"1", "2", "3"}));
    ASSERT_EQ(list.SelectedCount(), 1u);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "2");
    EXPECT_EQ(list.GetText(list.FocusedNode()), "2");

    // The folder itself asked for while its listing still runs.
    ASSERT_TRUE(list.BrowseToPath(other + "/3"));
    ASSERT_TRUE(list.BrowseToPath(other));
    shelltest::pumpUntil([&] { return finished == 2; });
    EXPECT_EQ(shownPath(list), other);
    EXPECT_EQ(texts(list), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(list.SelectedCount(), 0u);

    // The folder listed again on the spot (its content changed) before the
    // background listing arrived: the file is selected then, and a later
    // listing selects nothing by itself.
    ASSERT_TRUE(list.BrowseToPath(dir + "/1"));
    list.RefreshShownFolder();
    ASSERT_EQ(list.SelectedCount(), 1u);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "1");
    list.ClearSelection();
    list.RebuildTree();
    shelltest::pumpUntil([&] { return finished == 3; });
    EXPECT_EQ(texts(list), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(list.SelectedCount(), 0u);
}

TEST(ExplorerListview, FollowsItsFolderOnDisk)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("disk");
    touch(dir + "/a.txt");
    touch(dir + "/c.txt");
    TVXExplorerListview list;
    TVXExplorerTreeview tree;
    // Both variants follow the disk by default.
    EXPECT_TRUE(list.ChangeNotifierEnabled());
    EXPECT_TRUE(tree.ChangeNotifierEnabled());
    ASSERT_TRUE(list.BrowseToPath(dir));
    PDataNode a = list.GetFirstChild(list.RootNode());
    list.SetFocusedNode(a);
    list.SetSelected(a, true);

    // Another process adds and removes a file; the selection stays on its item.
    qmtest::run("sh", {"-c", QString("touch '%1/b.txt' && rm '%1/c.txt'").arg(dir)});
    shelltest::pumpUntil([&] { return texts(list) == QStringList{"a.txt", "b.txt"}; });
    EXPECT_EQ(texts(list), (QStringList{"a.txt", "b.txt"}));
    ASSERT_NE(list.GetFirstSelected(), nullptr);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "a.txt");

    // The folder shown is removed: the list shows its parent.
    const QString inner = session.mkdir("disk/inner");
    ASSERT_TRUE(list.BrowseToPath(inner));
    qmtest::run("rmdir", {inner});
    shelltest::pumpUntil([&] { return shownPath(list) == dir; });
    EXPECT_EQ(shownPath(list), dir);

    // A list registered for its folder's content only gets the content
    // message and lists the folder again.
    TVXExplorerListview content;
    content.SetXETMiscOptions(content.XETMiscOptions() & ~toChangeNotifierThread);
    EXPECT_FALSE(content.ChangeNotifierEnabled());
    ASSERT_TRUE(content.BrowseToPath(dir));
    ASSERT_TRUE(ChangeNotifier()->RegisterKernelChangeNotify(&content, knFileName | knLastWrite));
    ASSERT_TRUE(ChangeNotifier()->ChangeWatchedPath(&content, dir));
    qmtest::run("touch", {dir + "/d.txt"});
    shelltest::pumpUntil([&] { return texts(content).contains("d.txt"); });
    EXPECT_TRUE(texts(content).contains("d.txt"));

    // Unregistering the last control stops every notifier thread.
    ChangeNotifier()->UnRegisterAll(&content);
    list.SetChangeNotifierEnabled(false);
    tree.SetChangeNotifierEnabled(false);
    EXPECT_FALSE(ChangeNotifier()->HasWatcher());
    EXPECT_FALSE(ChangeNotifier()->HasDispatchThread());
}

// Switching the notifier option off and on during a background listing:
// the listing runs again with the new settings instead of leaving the list
// empty, the list leaves the notifier and comes back to it, and the end of
// the desktop session lets it go again.
TEST(ExplorerListview, NotifierSwitchDuringListing)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = folderOfFiles(session, "switch", 300);
    TVXExplorerListview list;
    showThreaded(list);
    int finished = 0;
    list.OnEnumFinished = [&](TCustomVXExplorerTree*) { ++finished; };
    const auto watched = [&dir] {
        const auto paths = ChangeNotifier()->WatchedPaths();
        return std::find(paths.begin(), paths.end(), QFile::encodeName(dir)) != paths.end();
    };

    std::unique_lock hold(list.EnumHandOver()->EnumLock);  // keeps the result from arriving
    ASSERT_TRUE(list.BrowseToPath(dir));
    ASSERT_TRUE(list.EnumPending());
    EXPECT_TRUE(watched());
    TVXBackGndEnumThread* first = list.EnumHandOver()->EnumThread;
    ASSERT_NE(first, nullptr);
    list.SetXETMiscOptions(list.XETMiscOptions() & ~toChangeNotifierThread);
    EXPECT_FALSE(list.ChangeNotifierEnabled());
    EXPECT_FALSE(ChangeNotifier()->HasWatcher());
    EXPECT_TRUE(list.EnumPending());
    EXPECT_NE(list.EnumHandOver()->EnumThread, first);  // the first was cancelled
    EXPECT_NE(list.EnumHandOver()->EnumThread, nullptr);
    hold.unlock();
    shelltest::pumpUntil([&] { return finished > 0; }, 30000);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(list.RootNodeCount(), 300u);

    // On again: registered, the folder shown is watched and follows the disk.
    list.SetXETMiscOptions(list.XETMiscOptions() | toChangeNotifierThread);
    EXPECT_TRUE(list.ChangeNotifierEnabled());
    EXPECT_TRUE(watched());
    qmtest::run("touch", {dir + "/new.txt"});
    shelltest::pumpUntil([&] { return list.RootNodeCount() == 301u; });
    EXPECT_EQ(list.RootNodeCount(), 301u);

    // Log-out. Nothing but the list listens to the signal here, and it
    // never looks at the session manager, so a stand-in does.
    alignas(QSessionManager) unsigned char manager[sizeof(QSessionManager)] = {};
    emit qApp->commitDataRequest(*reinterpret_cast<QSessionManager*>(manager));
    EXPECT_FALSE(list.ChangeNotifierEnabled());
    EXPECT_FALSE(ChangeNotifier()->HasWatcher());
    EXPECT_FALSE(ChangeNotifier()->HasDispatchThread());
    EXPECT_TRUE(TVXBkGndEnumThreadList::WaitForAll());
}

namespace {

QStringList columnOf(TCustomVXExplorerTree& tree, TColumnIndex column)
{
    QStringList out;
    for (PDataNode n = tree.GetFirstChild(tree.RootNode()); n; n = tree.GetNextSibling(n))
        out << tree.GetText(n, column);
    return out;
}

TDTHeaderHitInfo headerClick(TColumnIndex column, Qt::KeyboardModifiers shift = Qt::NoModifier)
{
    TDTHeaderHitInfo hit;
    hit.Button = Qt::LeftButton;
    hit.Column = column;
    hit.Shift = shift;
    return hit;
}

} // namespace

TEST(ExplorerListview, ColumnsSortMenuDialogAndLayout)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("cols");
    session.mkdir("cols/sub");
    const QString other = session.mkdir("other");
    QFile big(dir + "/a big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(5000, 'x'));
    big.close();
    touch(dir + "/b small.txt");
    TVXExplorerListview list;
    list.resize(700, 300);
    list.show();
    list.SetXETMiscOptions(list.XETMiscOptions() | toPersistentColumns);
    ASSERT_TRUE(list.BrowseToPath(dir));

    // The folder's detail columns, with their texts.
    TDTHeader& header = list.Header();
    ASSERT_TRUE(header.Visible());
    QStringList titles;
    for (int i = 0; i < header.ColumnCount(); ++i)
        titles << header.Columns()[i].Text();
    EXPECT_EQ(titles, (QStringList{"Name", "Size", "Type", "Modified", "Attributes"}));
    EXPECT_EQ(columnOf(list, 0), (QStringList{"sub", "a big.bin", "b small.txt"}));
    EXPECT_EQ(columnOf(list, 1), (QStringList{"", "5 KB", "1 KB"}));
    EXPECT_EQ(header.Columns()[1].Alignment(), taRightJustify);

    // A click sorts by the column, the same click again the other way.
    list.DoHeaderClick(headerClick(1));
    EXPECT_EQ(columnOf(list, 0).mid(1), (QStringList{"b small.txt", "a big.bin"}));
    list.DoHeaderClick(headerClick(1));
    EXPECT_EQ(header.SortDirection(), sdDescending);
    EXPECT_EQ(columnOf(list, 0), (QStringList{"a big.bin", "b small.txt", "sub"}));

    // Ctrl widens to the content and Shift collapses; the same click restores.
    TDataTreeColumn& type = header.Columns()[2];
    const int width = type.Width();
    list.DoHeaderClick(headerClick(2, Qt::ControlModifier));
    EXPECT_EQ(type.Width(), list.GetMaxColumnWidth(2, false));
    list.DoHeaderClick(headerClick(2, Qt::ControlModifier));
    EXPECT_EQ(type.Width(), width);
    list.DoHeaderClick(headerClick(2, Qt::ShiftModifier));
    EXPECT_EQ(type.Width(), type.MinWidth());
    list.DoHeaderClick(headerClick(2, Qt::ShiftModifier));
    EXPECT_EQ(type.Width(), width);

    // The menu: one checked item per column; a click hides or shows it.
    TColumnMenu* menu = list.ColumnMenu();
    menu->RebuildItems();
    ASSERT_EQ(menu->actions().size(), 5);
    EXPECT_TRUE(menu->actions()[2]->isChecked());
    int userChanges = 0;
    list.OnColumnUserChangedVisiblility = [&](TCustomVXExplorerTree*) { ++userChanges; };
    menu->ItemClicked(menu->actions()[2]);
    EXPECT_FALSE(type.Visible());
    EXPECT_EQ(userChanges, 1);
    list.SetColumnMenuItemCount(3);
    menu->RebuildItems();
    ASSERT_EQ(menu->actions().size(), 5);  // three columns, a separator, "More ..."
    EXPECT_TRUE(menu->actions()[3]->isSeparator());
    EXPECT_EQ(menu->actions()[4]->text(), "More ...");
    EXPECT_EQ(menu->actions()[4]->data().toInt(), TColumnMenu::kMoreColumnsIndex);

    // The layout of a folder comes back when the folder is shown again.
    header.Columns()[3].SetWidth(222);
    ASSERT_TRUE(list.BrowseToPath(other));
    EXPECT_TRUE(header.Columns()[2].Visible());
    EXPECT_NE(header.Columns()[3].Width(), 222);
    ASSERT_TRUE(list.BrowseToPath(dir));
    EXPECT_FALSE(header.Columns()[2].Visible());
    EXPECT_EQ(header.Columns()[3].Width(), 222);

    // The dialog with Live Update: every change shows at once, and Cancel
    // puts the header back as it was.
    const auto drive = [&](bool ok) {
        return list.ShowColumnSettings([ok](TFormColumnSettings* form) {
            QTimer::singleShot(0, form, [form, ok] {
                form->CheckBoxLiveUpdate()->click();
                TDataStringTree* names = form->DSTColumnNames();
                PDataNode size = names->GetNextSibling(names->GetFirstChild(names->RootNode()));
                names->SetFocusedNode(size);
                QTest::keyClick(names, Qt::Key_Space);  // hides "Size"
                PDataNode first = names->GetFirstChild(names->RootNode());
                form->DragDropNode(first, names->GetLastChild(names->RootNode()));  // "Name" goes last
                (ok ? form->ButtonOk() : form->ButtonCancel())->click();
            });
        });
    };
    EXPECT_EQ(drive(false), QDialog::Rejected);
    EXPECT_TRUE(header.Columns()[1].Visible());
    EXPECT_EQ(header.Columns()[0].Position(), 0u);
    EXPECT_EQ(header.Columns()[3].Width(), 222);
    userChanges = 0;
    EXPECT_EQ(drive(true), QDialog::Accepted);
    EXPECT_FALSE(header.Columns()[1].Visible());
    EXPECT_EQ(header.Columns()[0].Position(), uint32_t(header.ColumnCount() - 1));
    EXPECT_EQ(userChanges, 1);

    // Without columns of its own the header goes.
    list.SetColumnDetails(cdUser);
    EXPECT_EQ(header.ColumnCount(), 0);
    EXPECT_FALSE(header.Visible());
}

// A real list view on the screen with its columns, its Column settings
// dialog, and a tree view and list view that follow each other.
TEST(ExplorerListview, OnTheScreenWithItsColumnsAndALinkedTree)
{
    if (!qmtest::inXSession())
        return;
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("Music");
    session.mkdir("Music/Albums");
    session.mkdir("Music/Singles");
    for (const char* name : {"intro.flac", "live set.mp3", "notes.txt", "cover.jpg"}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(std::strlen(name)) * 700, 'x'));
    }
    TVXExplorerListview list;
    list.resize(640, 260);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    list.DoHeaderClick(headerClick(1));  // by size
    PDataNode first = list.GetFirstChild(list.RootNode());
    list.SetFocusedNode(first);
    list.SetSelected(first, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(list); }));
    qmtest::expectOnScreenAsRendered(&list, "listview");
    bool dialogShown = false;
    list.ShowColumnSettings([&dialogShown](TFormColumnSettings* form) {
        QTimer::singleShot(0, form, [form, &dialogShown] {
            qmtest::expectOnScreenAsRendered(form, "listview-columns");
            dialogShown = true;
            form->ButtonCancel()->click();
        });
    });
    EXPECT_TRUE(dialogShown);

    // The pair: a tree view and a list view that follow each other; the
    // tree selects the folder and the list shows it. The folder holds a link
    // to a folder elsewhere.
    const QString far = session.mkdir("Elsewhere/Live sets");
    for (const char* name : {"encore.flac", "opening.mp3"})
        QFile(far + "/" + name).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(far, dir + "/Live sets (link)"));
    QWidget pair;
    pair.resize(900, 320);
    auto* layout = new QHBoxLayout(&pair);
    auto* tree = new TVXExplorerTreeview;
    auto* linked = new TVXExplorerListview;
    layout->addWidget(tree, 1);
    layout->addWidget(linked, 2);
    linked->SetVXExplorerTreeview(tree);
    tree->SetVXExplorerListview(linked);
    tree->SetActive(true);
    pair.show();
    ASSERT_TRUE(tree->BrowseTo(dir));
    tree->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(*tree) && shelltest::workerAnswersIn(*linked); }));
    qmtest::expectOnScreenAsRendered(&pair, "listview-pair");

    // A link to a folder elsewhere, followed as the sync options say: the
    // list moves to the folder it names and the tree follows the list.
    PDataNode link = nullptr;
    for (PDataNode n = linked->GetFirstChild(linked->RootNode()); n; n = linked->GetNextSibling(n))
        if (linked->GetText(n) == "Live sets (link)")
            link = n;
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(linked->BrowseToShortcutTarget(linked->NodeNamespace(link), {}, {}));
    EXPECT_EQ(shownPath(*linked).toStdString(), far.toStdString());
    shelltest::pumpUntil([&] { return tree->GetSelectedPath() == far; }, 2000);
    EXPECT_EQ(tree->GetSelectedPath().toStdString(), far.toStdString());
    EXPECT_EQ(shownPath(*linked).toStdString(), far.toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(*tree) && shelltest::workerAnswersIn(*linked); }));
    qmtest::expectOnScreenAsRendered(&pair, "listview-link");
}

// F5 lists the folder shown again and keeps the selection and the focus
// (the tree's snapshot starts at the list's hidden root, the folder shown).
TEST(ExplorerListview, RefreshKeepsTheSelection)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("f5");
    touch(dir + "/a.txt");
    touch(dir + "/b.txt");
    TVXExplorerListview list;
    list.SetXETMiscOptions(list.XETMiscOptions() & ~toChangeNotifierThread);  // only F5 shows the new file
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    PDataNode b = list.GetLastChild(list.RootNode());
    list.ClearSelection();
    list.SetFocusedNode(b);
    list.SetSelected(b, true);
    touch(dir + "/c.txt");
    QTest::keyClick(&list, Qt::Key_F5);
    EXPECT_EQ(shownPath(list), dir);
    EXPECT_EQ(texts(list), (QStringList{"a.txt", "b.txt", "c.txt"}));
    ASSERT_EQ(list.SelectedCount(), 1u);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "b.txt");
    ASSERT_NE(list.FocusedNode(), nullptr);
    EXPECT_EQ(list.GetText(list.FocusedNode()), "b.txt");
}

namespace {
// A scratch session with the shell started and a list view on screen.
struct ShownList {
    shelltest::ScratchSession session;
    ShellStarted started;
    TVXExplorerListview list;
    explicit ShownList(QSize size = {400, 300})
    {
        list.resize(size);
        list.show();
    }
};
} // namespace

// Pasted into all selected folders of the list, a copy reaches each of them;
// a cut is moved into one only, and the report names the others.
TEST(ExplorerListview, PasteToAllSelectedCopiesToEachAndMovesACutOnce)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        ShownList f;
        shelltest::Reports reports;
        f.list.TreeOptions().SetSelectionOptions({toMultiSelect});
        const QString src = f.session.mkdir("src");
        touch(src + "/a.flac");
        const QString dir = f.session.mkdir("shown");
        const QStringList folders{f.session.mkdir("shown/one"), f.session.mkdir("shown/three"),
                                  f.session.mkdir("shown/two")};
        ASSERT_TRUE(f.list.BrowseToPath(dir));
        f.list.ClearSelection();
        for (PDataNode n = f.list.GetFirstChild(f.list.RootNode()); n; n = f.list.GetNextSibling(n))
            f.list.SetSelected(n, true);
        ASSERT_EQ(f.list.SelectedCount(), 3u);
        auto a = TNamespace::CreateFromFileName(src + "/a.flac");
        ASSERT_TRUE(cut ? TNamespace::Cut({a.get()}) : TNamespace::Copy({a.get()}));
        f.list.PasteToSelected(true);

        shelltest::expectCopiedToEachOrCutToOne(folders, src + "/a.flac", cut, reports.texts);
    }
}

// Every browse of the list changes its folder, whoever asks: the inherited
// callers (a link's target as the sync options say, the explorer's own
// BrowseTo with its options) reach the list's move, not a walk of a tree
// the flat list does not have.
TEST(ExplorerListview, InheritedBrowsesMoveTheList)
{
    ShownList f;
    TVXExplorerListview& list = f.list;
    const QString dir = f.session.mkdir("links");
    const QString target = f.session.mkdir("far/away");
    touch(target + "/song.mp3");
    ASSERT_TRUE(QFile::link(target, dir + "/shortcut"));
    ASSERT_TRUE(list.BrowseToPath(dir));
    PDataNode shortcut = list.GetFirstChild(list.RootNode());
    ASSERT_NE(shortcut, nullptr);
    ASSERT_TRUE(list.BrowseToShortcutTarget(list.NodeNamespace(shortcut), {}, {}));
    EXPECT_EQ(shownPath(list), target);
    EXPECT_EQ(texts(list), QStringList{"song.mp3"});

    ASSERT_TRUE(list.BrowseTo(dir, true, true, false, true));
    EXPECT_EQ(shownPath(list), dir);
    // A file: its folder, with the file selected.
    ASSERT_TRUE(list.BrowseTo(target + "/song.mp3", false, true, false, false));
    EXPECT_EQ(shownPath(list), target);
    ASSERT_NE(list.GetFirstSelected(), nullptr);
    EXPECT_EQ(list.GetText(list.GetFirstSelected()), "song.mp3");
}

// The list reports the folder it shows at once, also inside an update
// bracket of its own: its followers do not wait for the bracket to close.
TEST(ExplorerListview, ReportsItsFolderInsideAnUpdateBracket)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("shown");
    TVXExplorerListview list;
    QStringList told;
    QWidget follower;
    XETChangeDispatch().RegisterChangeLink(
        &list, &follower, [&told](QWidget*, PCItemIDList pidl) { told << IdListToPath(PIDLToBytes(pidl)); }, {});
    list.BeginUpdate();
    ASSERT_TRUE(list.BrowseToPath(dir));
    EXPECT_TRUE(told.contains(dir)) << told.join(", ").toStdString();
    list.EndUpdate();
    XETChangeDispatch().UnRegisterChangeLink(&list, &follower, TXETChangeDispatch::ukPair);
}

// Ctrl+V goes through DoClipboardPaste, where a subclass or the application
// may take the paste over; the busy cursor goes away also when a handler
// throws, in the list and in the tree.
TEST(ExplorerListview, PasteGoesThroughItsDispatcherAndEndsTheBusyCursor)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("paste");
    const QString from = session.mkdir("from");
    touch(from + "/a.mp3");
    struct TakingList : TVXExplorerListview {
        int asked = 0;
        bool take = true;
        void DoClipboardPaste(bool& handled) override
        {
            ++asked;
            handled = take;
            if (!take)
                TVXExplorerListview::DoClipboardPaste(handled);
        }
    } list;
    ASSERT_TRUE(list.BrowseToPath(dir));
    auto source = TNamespace::CreateFromFileName(from + "/a.mp3");
    ASSERT_TRUE(TNamespace::Copy({source.get()}));
    int key = Qt::Key_V;
    EXPECT_FALSE(list.DoKeyAction(key, Qt::ControlModifier));
    EXPECT_EQ(list.asked, 1);
    EXPECT_FALSE(QFile::exists(dir + "/a.mp3"));  // taken over: nothing pasted

    list.take = false;
    list.OnClipboardPaste = [](TCustomVXExplorerTree*, bool&) { throw std::runtime_error("handler failed"); };
    key = Qt::Key_V;
    EXPECT_THROW(list.DoKeyAction(key, Qt::ControlModifier), std::runtime_error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(QFile::exists(dir + "/a.mp3"));

    TVXExplorerTree tree;
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(dir));
    tree.OnClipboardPaste = list.OnClipboardPaste;
    tree.OnClipboardCopy = list.OnClipboardPaste;
    EXPECT_THROW(tree.PasteFromClipboard(), std::runtime_error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_THROW(tree.CopyToClipboard(), std::runtime_error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// RebuildTree builds the header anew for the folder (the sort goes back to
// the name unless toPersistListviewColumnSort keeps it), and so does the
// take-over of a background listing; a folder listed again after a change
// on disk keeps the header and the user's sort.
TEST(ExplorerListview, HeaderIsBuiltAnewByRebuildTreeAndTheBackgroundListing)
{
    ShownList f({700, 300});
    TVXExplorerListview& list = f.list;
    const QString dir = f.session.mkdir("head");
    QFile big(dir + "/a big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(5000, 'x'));
    big.close();
    touch(dir + "/b small.txt");
    int rebuilt = 0;
    list.OnHeaderRebuild = [&rebuilt](TCustomVXExplorerTree*, TDTHeader*) { ++rebuilt; };
    ASSERT_TRUE(list.BrowseToPath(dir));
    TDTHeader& header = list.Header();

    struct Case {
        bool persist;
        TColumnIndex sortAfter;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        list.SetXETMiscOptions(c.persist ? list.XETMiscOptions() | toPersistListviewColumnSort
                                         : list.XETMiscOptions() & ~toPersistListviewColumnSort);
        list.DoHeaderClick(headerClick(1));
        ASSERT_EQ(header.SortColumn(), 1);
        const int before = rebuilt;
        list.RebuildTree();
        EXPECT_EQ(rebuilt, before + 1) << c.persist;
        EXPECT_EQ(header.SortColumn(), c.sortAfter) << c.persist;
        EXPECT_EQ(list.RootNodeCount(), 2u);
    }

    list.SetXETMiscOptions(list.XETMiscOptions() & ~toPersistListviewColumnSort);
    list.DoHeaderClick(headerClick(1));
    int before = rebuilt;
    list.RefreshShownFolder();
    EXPECT_EQ(rebuilt, before);
    EXPECT_EQ(header.SortColumn(), 1);

    // In the background: built when the listing starts, and again when
    // its result is taken.
    int finished = 0;
    list.OnEnumFinished = [&finished](TCustomVXExplorerTree*) { ++finished; };
    list.SetThreadedEnum(true);
    ASSERT_TRUE(list.BrowseToPath(f.session.root()));
    before = rebuilt;
    shelltest::pumpUntil([&finished] { return finished > 0; });
    ASSERT_EQ(finished, 1);
    EXPECT_EQ(rebuilt, before + 1);
    EXPECT_TRUE(texts(list).contains("head"));
}

// A right click over the list's empty area shows the shown folder's own
// menu and no item's; over an item, that item's.
TEST(ExplorerListview, MenuOverEmptySpaceIsTheFoldersOwnWhenTheListHasOne)
{
    ShownList f;
    TVXExplorerListview& list = f.list;
    const QString dir = f.session.mkdir("menus");
    touch(dir + "/song.mp3");
    ASSERT_TRUE(list.BrowseToPath(dir));
    shelltest::MenuPicker picker;
    const auto rightClick = [&list](QPoint at) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &e);
    };
    const QPoint empty(200, 250);
    // No background menu given: the empty space offers none.
    rightClick(empty);
    EXPECT_EQ(picker.menus, 0);
    {
        TVXShellBackgroundContextMenu background(&list);
        list.SetBackGndMenu(&background);
        rightClick(empty);
        ASSERT_EQ(picker.menus, 1);
        EXPECT_FALSE(picker.verbs.contains("delete")) << picker.verbs.join(",").toStdString();
        EXPECT_TRUE(picker.verbs.contains("newfolder")) << picker.verbs.join(",").toStdString();
        const QRect row = list.GetDisplayRect(list.GetFirstChild(list.RootNode()), 0, true);
        QTest::mousePress(list.viewport(), Qt::RightButton, {}, row.center());
        rightClick(row.center());
        QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, row.center());
        ASSERT_EQ(picker.menus, 2);
        EXPECT_TRUE(picker.verbs.contains("delete")) << picker.verbs.join(",").toStdString();
    }
    // The menu freed, the list lets go of it and shows none again.
    EXPECT_EQ(list.BackGndMenu(), nullptr);
    rightClick(empty);
    EXPECT_EQ(picker.menus, 2);
    // Cleared by the application, likewise.
    TVXShellBackgroundContextMenu another(&list);
    list.SetBackGndMenu(&another);
    list.SetBackGndMenu(nullptr);
    rightClick(empty);
    EXPECT_EQ(picker.menus, 2);
}

}  // namespace explorer_listview_test
