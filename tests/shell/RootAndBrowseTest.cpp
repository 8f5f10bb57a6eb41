// Root folders, activation and browsing of an explorer tree over a scratch
// tree: how often the tree is built, what a refused or impossible root
// leaves, where a browse leaves the view, and what the selection reports.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/VXExplorerTree.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>

using shelltest::nodeOf;

namespace {

struct Counts {
    int rebuilds = 0;
    int changing = 0;
    int changes = 0;
};

void count(TVXExplorerTree& tree, Counts& c)
{
    tree.OnRootRebuild = [&c](TCustomVXExplorerTree*) { ++c.rebuilds; };
    tree.OnRootChanging = [&c](TCustomVXExplorerTree*, int, TNamespace*, TNamespace*, bool&) { ++c.changing; };
    tree.OnRootChange = [&c](TCustomVXExplorerTree*) { ++c.changes; };
}

int topCount(TVXExplorerTree& tree)
{
    int n = 0;
    for (PDataNode c = tree.GetFirstChild(tree.RootNode()); c; c = tree.GetNextSibling(c))
        ++n;
    return n;
}

} // namespace

TEST(RootAndBrowse, ActivationAndRootChanges)
{
    shelltest::ScratchSession session;
    shelltest::ShellStarted started;
    const QString dir = session.mkdir("root");
    session.mkdir("root/a/b");
    QFile(dir + "/file.txt").open(QIODevice::WriteOnly);
    TVXExplorerTree tree;
    Counts c;
    count(tree, c);
    tree.SetRootFolderCustomPath(dir);
    EXPECT_EQ(c.changing, 1);
    EXPECT_EQ(c.rebuilds, 0);  // an inactive tree only takes the root
    EXPECT_EQ(topCount(tree), 0);

    tree.SetActive(true);
    tree.SetActive(true);
    EXPECT_EQ(c.rebuilds, 1);
    ASSERT_EQ(topCount(tree), 1);
    ASSERT_TRUE(tree.BrowseTo(dir + "/a/b"));
    EXPECT_TRUE(tree.GetExpanded(nodeOf(tree, dir + "/a")));
    // Off and on: built anew, the opened folders closed again.
    tree.SetActive(false);
    EXPECT_EQ(topCount(tree), 0);
    tree.SetActive(true);
    EXPECT_EQ(c.rebuilds, 2);
    PDataNode a = nodeOf(tree, dir + "/a");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(tree.GetExpanded(a));

    // The same root again still rebuilds.
    tree.SetRootFolderCustomPath(dir);
    EXPECT_EQ(c.rebuilds, 3);

    // A file as custom root: asked, then nothing changes.
    const int asked = c.changing;
    tree.SetRootFolderCustomPath(dir + "/file.txt");
    EXPECT_EQ(c.changing, asked + 1);
    EXPECT_EQ(c.rebuilds, 3);
    EXPECT_EQ(tree.RootFolderCustomPath(), dir + "/");

    // A veto leaves everything as it was.
    tree.OnRootChanging = [](TCustomVXExplorerTree*, int, TNamespace*, TNamespace*, bool& allow) { allow = false; };
    tree.SetRootFolderCustomPath(dir + "/a");
    EXPECT_EQ(tree.RootFolderCustomPath(), dir + "/");
    EXPECT_EQ(c.rebuilds, 3);
    count(tree, c);

    // Rebuilds wait for the last EndRebuild.
    tree.BeginRebuild();
    tree.BeginRebuild();
    tree.RebuildTree();
    tree.EndRebuild();
    EXPECT_EQ(c.rebuilds, 3);
    tree.EndRebuild();
    EXPECT_EQ(c.rebuilds, 4);

    // The root's children as top-level nodes.
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
    tree.SetRootFolderCustomPath(dir + "/a");
    ASSERT_EQ(topCount(tree), 1);
    EXPECT_EQ(tree.GetText(tree.GetFirstChild(tree.RootNode())), "b");

    // Custom root set directly with nothing prepared, and a special folder
    // this machine lacks (printers): an empty tree, no root.
    tree.SetXETFolderOptions(tree.XETFolderOptions() & ~toHideRootFolder);
    for (int value : {rfCustom, 4}) {
        tree.SetRootFolder(value);
        EXPECT_EQ(topCount(tree), 0) << value;
        tree.SetActive(false);
        tree.SetActive(true);
        EXPECT_EQ(topCount(tree), 0) << value;
    }
}

TEST(RootAndBrowse, BrowsingAndTheSelectedPath)
{
    shelltest::ScratchTree t([](TVXExplorerTree& tree, const QString& dir) {
        QDir().mkpath(dir + "/a/b");
        QDir().mkpath(dir + "/x/y");
        tree.SetRootFolderCustomPath(dir);
    });
    TVXExplorerTree& tree = t.tree;
    const QString dir = t.dir;
    // The root's own path selects the top node.
    ASSERT_TRUE(tree.BrowseTo(dir, false, true, false, false));
    EXPECT_EQ(tree.GetFirstSelected(), tree.GetFirstChild(tree.RootNode()));
    EXPECT_EQ(tree.GetSelectedPath(), dir);

    ASSERT_TRUE(tree.BrowseTo(dir + "/x/y", true, true, false, false));
    EXPECT_TRUE(tree.GetExpanded(nodeOf(tree, dir + "/x")));
    // Collapsing first leaves only the way to the target open.
    ASSERT_TRUE(tree.BrowseTo(dir + "/a/b", false, true, false, true));
    EXPECT_FALSE(tree.GetExpanded(nodeOf(tree, dir + "/x")));
    EXPECT_TRUE(tree.GetExpanded(nodeOf(tree, dir + "/a")));
    EXPECT_EQ(tree.GetSelectedPath(), dir + "/a/b");
    // Also when the collapse frees the nodes it closes, the target among them.
    TDTAutoOptions freeing = tree.TreeOptions().AutoOptions();
    freeing += toAutoFreeOnCollapse;
    tree.TreeOptions().SetAutoOptions(freeing);
    ASSERT_TRUE(tree.BrowseTo(dir + "/x/y", false, true, false, true));
    EXPECT_EQ(tree.GetSelectedPath(), dir + "/x/y");
    ASSERT_TRUE(tree.BrowseTo(dir + "/x/y", false, true, false, true));
    EXPECT_EQ(tree.GetSelectedPath(), dir + "/x/y");
    EXPECT_EQ(tree.SelectedCount(), 1u);
    ASSERT_TRUE(tree.BrowseTo(dir + "/a/b", false, true, false, false));

    // Paths that do not parse or do not exist: False, the selection stays.
    for (const char* bad : {"relative/path", "", "~/x"}) {
        EXPECT_FALSE(tree.BrowseTo(QString::fromLatin1(bad), true, true, false, false)) << bad;
        EXPECT_EQ(tree.GetSelectedPath(), dir + "/a/b") << bad;
    }
    EXPECT_FALSE(tree.BrowseTo(dir + "/a/missing", true, true, false, false));
    EXPECT_EQ(tree.GetSelectedPath(), dir + "/a/b");
}

TEST(RootAndBrowse, FileSystemRootAndLinkedTrees)
{
    // Before the trees: their destructors still report changes to the handlers.
    int otherChanges = 0, ownChanges = 0;
    shelltest::ScratchTree t([](TVXExplorerTree& tree, const QString& dir) {
        QDir().mkpath(dir + "/a/b");
        QDir().mkpath(dir + "/c");
        tree.SetRootFolder(17);  // Computer
    });
    ASSERT_TRUE(t.tree.BrowseTo("/", false, true, false, false));
    EXPECT_EQ(t.tree.GetSelectedPath(), "/");
    // Computer itself is no file-system folder.
    t.tree.ClearSelection();
    t.tree.SetSelected(t.tree.GetFirstChild(t.tree.RootNode()), true);
    EXPECT_EQ(t.tree.GetSelectedPath(), "");

    TVXExplorerTree other;
    other.SetRootFolder(17);
    other.SetActive(true);
    other.show();
    other.OnChange = [&](TBaseDataTree*, PDataNode) { ++otherChanges; };
    t.tree.OnChange = [&](TBaseDataTree*, PDataNode) { ++ownChanges; };
    t.tree.SetVXExplorerTree(&other);
    other.SetVXExplorerTree(&t.tree);
    other.SetXETSyncOptions(toSelectTarget | toExpandTarget);
    t.tree.SetXETSyncOptions(toSelectTarget | toExpandTarget);
    ASSERT_TRUE(t.tree.BrowseTo(t.dir + "/a/b", false, true, false, false));
    EXPECT_EQ(other.GetSelectedPath(), t.dir + "/a/b");
    const int own = ownChanges;
    ASSERT_TRUE(other.BrowseTo(t.dir + "/c", false, true, false, false));
    EXPECT_EQ(t.tree.GetSelectedPath(), t.dir + "/c");
    EXPECT_EQ(other.GetSelectedPath(), t.dir + "/c");  // no bounce back
    EXPECT_GT(ownChanges, own);
    EXPECT_GT(otherChanges, 0);
    t.tree.SetVXExplorerTree(nullptr);
    other.SetVXExplorerTree(nullptr);
}

// The root folder renamed in the tree stays the tree's root under its new
// name, however it was set: a refresh, and a snapshot of the tree, build it
// from the renamed folder, not from a name that is gone.
TEST(RootAndBrowse, ARootRenamedInTheTreeStaysTheRoot)
{
    for (const bool byPath : {true, false}) {
        SCOPED_TRACE(byPath ? "root by path" : "root by item list");
        shelltest::ScratchTree t([byPath](TVXExplorerTree& tree, const QString& dir) {
            QDir().mkpath(dir + "/music/album");
            auto misc = tree.TreeOptions().MiscOptions();
            misc += toEditable;
            tree.TreeOptions().SetMiscOptions(misc);
            if (byPath) {
                tree.SetRootFolderCustomPath(dir + "/music");
            } else {
                PItemIDList pidl = PathToPIDL(dir + "/music");
                tree.SetRootFolderCustomPIDL(pidl);
                std::free(pidl);
            }
        });
        TVXExplorerTree& tree = t.tree;
        const QString renamed = t.dir + "/tunes";
        PDataNode top = tree.GetFirstChild(tree.RootNode());
        ASSERT_NE(top, nullptr);
        tree.SetFocusedNode(top);
        QTest::keyClick(&tree, Qt::Key_F2);
        ASSERT_TRUE(tree.TreeStates().contains(tsEditing));
        shelltest::typeNewName(&tree, "tunes");
        ASSERT_TRUE(QFileInfo(renamed).isDir());

        EXPECT_EQ(tree.RootFolder(), byPath ? rfCustom : rfCustomPIDL);
        EXPECT_EQ(tree.RootFolderCustomPath(), byPath ? renamed + "/" : QString());
        if (!byPath) {
            ASSERT_NE(tree.RootFolderCustomPIDL(), nullptr);
            EXPECT_EQ(IdListToPath(PIDLToBytes(tree.RootFolderCustomPIDL())), renamed);
        }
        ASSERT_NE(tree.RootFolderNamespace(), nullptr);
        EXPECT_EQ(IdListToPath(tree.RootFolderNamespace()->AbsoluteBytes()), renamed);

        QTest::keyClick(&tree, Qt::Key_F5);
        top = tree.GetFirstChild(tree.RootNode());
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(tree.GetText(top), "tunes");
        EXPECT_TRUE(tree.BrowseTo(renamed + "/album", false, true, false, false));
        EXPECT_EQ(tree.GetSelectedPath(), renamed + "/album");
    }
}
