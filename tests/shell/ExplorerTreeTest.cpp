// The explorer tree offscreen: activation builds the Desktop with Home,
// Computer and Network, folders list lazily in the folder's order, BrowseTo
// walks to a scratch path and GetSelectedPath gives it back.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "shell/IconRegistry.h"
#include "shell/VXExplorerTree.h"

#include <QDir>
#include <QFile>

using shelltest::ShellStarted;

namespace {

QStringList childTexts(TCustomVXExplorerTree& tree, PDataNode node)
{
    QStringList out;
    for (PDataNode c = tree.GetFirstChild(node); c; c = tree.GetNextSibling(c))
        out << tree.GetText(c);
    return out;
}

} // namespace

TEST(ExplorerTree, ActivatedOnTheDesktopAndListsLazily)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    TVXExplorerTree tree;
    tree.resize(300, 400);
    EXPECT_EQ(tree.RootNodeCount(), 0u);  // empty until active
    tree.SetActive(true);
    tree.SetActive(true);                 // twice builds once
    ASSERT_EQ(tree.RootNodeCount(), 1u);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    EXPECT_EQ(tree.GetText(desktop), "Desktop");
    EXPECT_TRUE(tree.NodeNamespace(desktop)->IsDesktop());
    EXPECT_EQ(childTexts(tree, desktop), (QStringList{"Home", "Computer", "Network"}));

    const QString base = session.mkdir("walk/one/two/three");
    session.mkdir("walk/.dot");
    session.mkdir("walk/Alpha");
    QFile::link(session.root() + "/walk/one", session.root() + "/walk/linked");
    QFile::link(".", session.root() + "/walk/loop");
    QFile(session.root() + "/walk/file.txt").open(QIODevice::WriteOnly);
    tree.SetFileObjects(foFolders | foHidden);
    ASSERT_TRUE(tree.BrowseTo(base));
    EXPECT_EQ(tree.GetSelectedPath(), base);
    PDataNode walk = tree.FocusedNode();
    for (int i = 0; i < 3; ++i)
        walk = walk->Parent;
    EXPECT_EQ(tree.GetText(walk), "walk");
    EXPECT_EQ(childTexts(tree, walk), (QStringList{".dot", "Alpha", "linked", "loop", "one"}));

    // A loop through a link has no children, so a full expand ends.
    tree.FullExpand(walk);
    EXPECT_GT(tree.TotalCount(), 10u);

    ASSERT_TRUE(tree.BrowseTo("/"));
    EXPECT_EQ(tree.GetSelectedPath(), "/");
    PDataNode before = tree.FocusedNode();
    EXPECT_FALSE(tree.BrowseTo("relative/path"));
    EXPECT_FALSE(tree.BrowseTo(session.root() + "/walk/missing"));
    EXPECT_EQ(tree.FocusedNode(), before);

    // A root this machine lacks gives an empty tree.
    tree.SetRootFolder(4);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    tree.SetRootFolder(40);
    ASSERT_EQ(tree.RootNodeCount(), 1u);
    EXPECT_EQ(tree.GetText(tree.GetFirstChild(tree.RootNode())), "Home");
    tree.SetActive(false);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
}

TEST(ExplorerTree, IconsAndExpandMarksArriveFromTheRequestThreads)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    session.mkdir("marks/files only");
    QFile(session.root() + "/marks/files only/a.txt").open(QIODevice::WriteOnly);
    session.mkdir("marks/with sub/sub");
    TVXExplorerTree tree;
    tree.SetActive(true);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    PDataNode computer = tree.GetNextSibling(tree.GetFirstChild(desktop));
    ASSERT_EQ(tree.GetText(computer), "Computer");
    TNamespace* ns = tree.NodeNamespace(computer);
    const TDTImageList* list = nullptr;
    bool ghosted = false;
    int index = -1;
    // A placeholder first (the unknown-file icon for a virtual folder), then its own.
    auto iconOf = [&](PDataNode n) {
        struct Peek : TVXExplorerTree {
            using TVXExplorerTree::DoGetImageIndex;
        };
        list = static_cast<Peek&>(tree).DoGetImageIndex(n, ikNormal, -1, ghosted, index);
        return index;
    };
    EXPECT_EQ(iconOf(computer), IconRegistry::kUnknownFile);
    EXPECT_TRUE(ns->GetThreadIconLoading());
    shelltest::pumpUntil([&] { return ns->GetThreadIconLoaded(); });
    EXPECT_EQ(iconOf(computer), IconRegistry::Instance().IndexOf("computer"));
    EXPECT_FALSE(ns->GetThreadIconLoading());

    ASSERT_TRUE(tree.BrowseTo(session.root() + "/marks"));
    PDataNode marks = tree.FocusedNode();
    PDataNode filesOnly = tree.GetFirstChild(marks);
    PDataNode withSub = tree.GetNextSibling(filesOnly);
    ASSERT_EQ(tree.GetText(filesOnly), "files only");
    EXPECT_TRUE(tree.GetHasChildren(filesOnly));  // a button until the worker answers
    shelltest::pumpUntil([&] { return !tree.GetHasChildren(filesOnly); });
    EXPECT_FALSE(tree.GetHasChildren(filesOnly));
    EXPECT_TRUE(tree.GetHasChildren(withSub));

    // Answers for nodes that are gone never arrive: rebuild while requests run.
    tree.SetActive(false);
    tree.SetActive(true);
    shelltest::pumpUntil([] { return false; }, 300);
}

// Run under Xvfb with QM_SHELL_SCREENSHOT=<file.png> to look at a real window.
TEST(ExplorerTree, ScreenshotOfARealWindow)
{
    const QString out = qEnvironmentVariable("QM_SHELL_SCREENSHOT");
    if (out.isEmpty())
        GTEST_SKIP() << "set QM_SHELL_SCREENSHOT to a PNG path (under Xvfb) to take the screenshot";
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString base = session.mkdir("Music/Albums/Live");
    session.mkdir("Music/Singles");
    session.mkdir("Music/.cache");
    QFile::link(session.root() + "/Music/Albums", session.root() + "/Music/Albums link");
    TVXExplorerTree tree;
    tree.resize(360, 420);
    tree.SetFileObjects(foFolders | foHidden);
    tree.SetActive(true);
    tree.show();
    ASSERT_TRUE(tree.BrowseTo(base));
    shelltest::pumpUntil([] { return false; }, 500);
    EXPECT_TRUE(tree.grab().save(out));
    // The top of the namespace, with Computer open.
    tree.FullCollapse();
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    tree.SetExpanded(desktop, true);
    tree.SetExpanded(tree.GetNextSibling(tree.GetFirstChild(desktop)), true);
    tree.ScrollIntoView(desktop, false);
    shelltest::pumpUntil([] { return false; }, 500);
    EXPECT_TRUE(tree.grab().save(QString(out).replace(".png", "-top.png")));
}

TEST(ExplorerTree, FollowsChangesMadeByOtherProcesses)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("live/watched");
    session.mkdir("live/watched/a");
    session.mkdir("live/watched/b");
    session.mkdir("live/watched/c");
    TVXExplorerTree tree;
    tree.SetActive(true);
    tree.SetChangeNotifierEnabled(true);
    ASSERT_TRUE(tree.BrowseTo(dir + "/b"));
    PDataNode watched = tree.FocusedNode()->Parent;
    EXPECT_EQ(childTexts(tree, watched), (QStringList{"a", "b", "c"}));

    // Another process adds a folder and removes the focused one.
    qmtest::run("sh", {"-c", QString("mkdir '%1/new' && rmdir '%1/b'").arg(dir)});
    shelltest::pumpUntil([&] { return childTexts(tree, watched) == QStringList{"a", "c", "new"}; });
    EXPECT_EQ(childTexts(tree, watched), (QStringList{"a", "c", "new"}));
    ASSERT_NE(tree.FocusedNode(), nullptr);
    EXPECT_EQ(tree.GetText(tree.FocusedNode()), "c");  // the focus moved to a neighbour

    // A busy tree hands the batch back and catches up once ready.
    tree.SetBusy(true);
    qmtest::run("sh", {"-c", QString("mkdir '%1/later'").arg(dir)});
    shelltest::pumpUntil([] { return false; }, 800);
    EXPECT_EQ(childTexts(tree, watched).size(), 3);
    tree.SetBusy(false);
    shelltest::pumpUntil([&] { return childTexts(tree, watched).size() == 4; });
    EXPECT_EQ(childTexts(tree, watched), (QStringList{"a", "c", "later", "new"}));
    tree.SetChangeNotifierEnabled(false);
    EXPECT_FALSE(ChangeNotifier()->HasWatcher());
}
