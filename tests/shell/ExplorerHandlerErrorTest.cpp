// A handler that fails while the explorer tree re-reads a folder or puts
// back open folders and the selection: the error reaches the caller (the
// update bracket used to be closed from a destructor, which ended the
// program), and the tree is left out of its update bracket.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/VXExplorerTree.h"
#include "shell/XETPersistent.h"

#include <cstdlib>
#include <functional>
#include <stdexcept>

using shelltest::nodeOf;
using shelltest::ShellStarted;

TEST(ExplorerHandlerError, ReachesTheCallerOfEveryRereadAndRestore)
{
    struct Case {
        const char* what;
        std::function<void(TVXExplorerTree&, const QString& root)> run;
        std::function<bool(TVXExplorerTree&, const QString& root)> done;  // the work itself was done, where it shows
    };
    const auto listed = [](TVXExplorerTree& tree, const QString& r) { return nodeOf(tree, r + "/p/d") != nullptr; };
    // Saved while the folders are open, restored after a full collapse.
    TXETPersistent snapshot;
    TXETPersistent whole;
    const Case cases[] = {
        {"merging a folder's children",
         [](TVXExplorerTree& tree, const QString& r) { tree.MergeFolderChildren(nodeOf(tree, r + "/p")); }, listed},
        {"refreshing a folder",
         [](TVXExplorerTree& tree, const QString& r) { tree.RefreshNode(nodeOf(tree, r + "/p")); }, listed},
        {"restoring open folders and the selection",
         [&](TVXExplorerTree& tree, const QString&) { snapshot.RestoreExpanded(&tree, tree.RootNode(), true); }, nullptr},
        {"restoring the whole tree",
         [&](TVXExplorerTree& tree, const QString&) { whole.RestoreTree(&tree, true, true, true); }, nullptr},
        {"browsing to a folder",
         [](TVXExplorerTree& tree, const QString& r) { tree.BrowseTo(r + "/p/c"); },
         [](TVXExplorerTree& tree, const QString& r) { return tree.GetFirstSelected() == nodeOf(tree, r + "/p/c"); }},
    };
    for (const Case& c : cases) {
        shelltest::ScratchSession session;
        ShellStarted started;
        const QString r = session.root();
        for (const char* d : {"p/a/x", "p/b", "p/c"})
            session.mkdir(d);
        // Made before the tree: the tree's destructor still reports an
        // update to the handler, which reads it.
        bool armed = false;
        TVXExplorerTree tree;
        tree.resize(300, 400);
        tree.SetActive(true);
        ASSERT_TRUE(tree.BrowseTo(r + "/p/a/x")) << c.what;
        tree.SetSelected(nodeOf(tree, r + "/p/b"), true);
        snapshot.SaveExpanded(&tree, tree.RootNode(), true);
        whole.SaveTree(&tree, true, true);
        tree.FullCollapse();
        tree.SetExpanded(nodeOf(tree, r + "/p"), true);
        session.mkdir("p/d");  // something new for the re-reads to find

        // The handler hears of the bracket's end, which the old code
        // reached from a destructor.
        armed = true;
        tree.OnUpdating = [&](TBaseDataTree*, TDTUpdateState state) {
            if (armed && state == usEnd)
                throw std::runtime_error("updating handler");
        };
        EXPECT_THROW(c.run(tree, r), std::runtime_error) << c.what;
        armed = false;
        EXPECT_EQ(tree.UpdateCount(), 0) << c.what;
        EXPECT_FALSE(tree.TreeStates().contains(tsUpdating)) << c.what;
        if (c.done) {
            EXPECT_TRUE(c.done(tree, r)) << c.what;
        }
    }
}

// A folder filter that fails in the middle of a listing: the error reaches
// the caller and the tree is out of its update bracket. The item lists the
// listing had made are all freed (a sanitizer run sees any left behind).
TEST(ExplorerHandlerError, AFailingFilterLeavesNoItemListBehind)
{
    struct Case {
        const char* what;
        bool listedBefore;  // else the folder's nodes are freed first
        std::function<void(TVXExplorerTree&, const QString& root)> run;
    };
    const Case cases[] = {
        {"opening a folder", false,
         [](TVXExplorerTree& tree, const QString& r) { tree.SetExpanded(nodeOf(tree, r + "/p"), true); }},
        {"re-reading a folder", true,
         [](TVXExplorerTree& tree, const QString& r) { tree.MergeFolderChildren(nodeOf(tree, r + "/p")); }},
        {"building a tree whose top nodes are the root's children", false,
         [](TVXExplorerTree& tree, const QString& r) {
             tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
             tree.SetRootFolderCustomPath(r + "/p");
         }},
    };
    for (const Case& c : cases) {
        shelltest::ScratchSession session;
        ShellStarted started;
        const QString r = session.root();
        for (const char* d : {"p/a", "p/b"})
            session.mkdir(d);
        int filtered = 0;
        bool armed = false;
        TVXExplorerTree tree;
        tree.resize(300, 400);
        tree.SetActive(true);
        ASSERT_TRUE(tree.BrowseTo(r + "/p/a")) << c.what;
        if (!c.listedBefore) {
            tree.SetExpanded(nodeOf(tree, r + "/p"), false);
            tree.DeleteChildren(nodeOf(tree, r + "/p"), false);
        }
        for (const char* d : {"p/c", "p/d", "p/e", "p/f"})
            session.mkdir(d);  // new for the re-read
        // The second item of a listing is refused, the third fails.
        tree.OnEnumFolder = [&](TCustomVXExplorerTree*, TNamespace*, bool& allow) {
            if (!armed)
                return;
            if (++filtered == 3)
                throw std::runtime_error("filter handler");
            allow = filtered != 2;
        };
        armed = true;
        EXPECT_THROW(c.run(tree, r), std::runtime_error) << c.what;
        armed = false;
        EXPECT_EQ(filtered, 3) << c.what;
        EXPECT_EQ(tree.UpdateCount(), 0) << c.what;
        tree.OnEnumFolder = nullptr;
    }
}
