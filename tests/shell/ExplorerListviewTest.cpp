// The change dispatch between explorer controls, and the list view and tree
// view over scratch folders: browsing, its keys, the limit to the first
// root, pasting into the folder shown, and two controls that follow each
// other without echoing.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "shell/ExplorerListview.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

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

    // The list moves: the tree follows.
    QTest::keyClick(&list, Qt::Key_Backspace);
    shelltest::pumpUntil([&tree, &session] { return tree->GetSelectedPath() == session.root() + "/pair"; }, 2000);
    EXPECT_EQ(tree->GetSelectedPath(), session.root() + "/pair");
    EXPECT_GE(treeTold, 1);

    // A destroyed partner leaves the link empty.
    tree.reset();
    EXPECT_EQ(list.VXExplorerTreeview(), nullptr);
    XETChangeDispatch().UnRegisterChangeLink(&list, nullptr, TXETChangeDispatch::ukServer);
}
