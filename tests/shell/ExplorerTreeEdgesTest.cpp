// Edges of the explorer tree's own handling: a double click lets the tree
// handle the click before the item runs, a right click in a tree that shows
// no menu gives the selection back, a stored column layout whose lists differ
// in length, a change batch whose handler removes nodes, and an old snapshot
// stream with its root path in single bytes, a folder tree deeper than a
// whole path, and a browse to every folder the tree shows, whatever its root.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ExplorerCombobox.h"
#include "shell/ExplorerListview.h"
#include "shell/NodeStorage.h"
#include "shell/VXExplorerTree.h"
#include "shell/VXShellNotifier.h"
#include "shell/XETPersistent.h"

#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <QDrag>
#include <QProcess>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_tree_edges_test {

using shelltest::ShellStarted;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A tree over one scratch folder with a file and a folder holding a file.
struct FolderTree : shelltest::ScratchTree {
    FolderTree()
        : ScratchTree([](TVXExplorerTree& t, const QString& d) {
              QDir().mkpath(d + "/sub");
              write(d + "/a.txt", "a");
              write(d + "/sub/inner.txt", "i");
              t.SetRootFolderCustomPath(d);
          })
    {
        QApplication::processEvents();
    }
    PDataNode browse(const QString& name) { return tree.BrowseTo(dir + "/" + name) ? tree.FocusedNode() : nullptr; }
    // Every node gets a check box.
    void withCheckBoxes()
    {
        TDTMiscOptions misc = tree.TreeOptions().MiscOptions();
        misc += toCheckSupport;
        tree.TreeOptions().SetMiscOptions(misc);
        tree.OnInitNode = [](TBaseDataTree* t, PDataNode, PDataNode n, TDTInitNodeStates&) {
            t->SetCheckType(n, ctCheckBox);
        };
    }
    // Checks the folder deep, then frees the nodes below holder, so the mark
    // lives on in the check storage alone. holder's node.
    PDataNode checkThenFreeBelow(const QString& deep, const QString& holder)
    {
        if (!browse(deep))
            return nullptr;
        tree.SetCheckState(tree.FocusedNode(), csCheckedNormal);
        PDataNode node = browse(holder);
        if (node) {
            tree.SetExpanded(node, false);
            tree.DeleteChildren(node, true);
        }
        return node;
    }
};

} // namespace

// The tree's own double-click handling comes first and the item runs after
// it: the application hears of the double click on a file that runs, and a
// folder opens once per double click.
TEST(ExplorerTreeEdges, ADoubleClickIsTheTreesBeforeTheItemRuns)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    shelltest::RecordingOpener opener(f.session);
    QStringList steps;
    tree.OnNodeDblClick = [&](TBaseDataTree*, const THitInfo&) { steps << "double click"; };
    tree.OnShellExecute = [&](TCustomVXExplorerTree*, TNamespace*, QString&, QString&, bool&) { steps << "run"; };

    PDataNode file = f.browse("a.txt");
    ASSERT_TRUE(file);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.GetDisplayRect(file, -1, true).center());
    EXPECT_EQ(steps, (QStringList{"double click", "run"}));
    EXPECT_EQ(opener.waitForLines(1).size(), 1);

    // A folder browsed into rather than run: the double click opens it, the
    // next one closes it again.
    PDataNode folder = f.browse("sub");
    ASSERT_TRUE(folder);
    tree.SetExpanded(folder, false);
    const QPoint label = tree.GetDisplayRect(folder, -1, true).center();
    steps.clear();
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, label);
    EXPECT_TRUE(tree.GetExpanded(folder));
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, label);
    EXPECT_FALSE(tree.GetExpanded(folder));
    EXPECT_EQ(steps, (QStringList{"double click", "run", "double click", "run"}));

    // In a list of one folder a double click on a folder shows that folder.
    TVXExplorerListview list;
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(f.dir));
    PDataNode sub = nullptr;
    for (PDataNode n = list.GetFirst(); n; n = list.GetNextSibling(n))
        sub = list.GetText(n) == "sub" ? n : sub;
    ASSERT_TRUE(sub);
    list.ClearSelection();
    list.SetSelected(sub, true);
    list.SetFocusedNode(sub);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.GetDisplayRect(sub, -1, true).center());
    ASSERT_TRUE(list.RootNamespace());
    EXPECT_EQ(IdListToPath(list.RootNamespace()->AbsoluteBytes()), f.dir + "/sub");
    QStringList shown;
    for (PDataNode n = list.GetFirst(); n; n = list.GetNextSibling(n))
        shown << list.GetText(n);
    EXPECT_EQ(shown, QStringList{"inner.txt"});
}

// A right click on another item selects it for the click; where no menu
// opens (a read-only tree, or one without shell menus) the button's release
// gives the selection back.
TEST(ExplorerTreeEdges, ARightClickWithoutAMenuGivesTheSelectionBack)
{
    struct Case {
        TXETMiscOptions misc;
        TXETShellOptions shell;
    };
    const Case cases[] = {{toXETReadOnly, toContextMenus}, {toXETReadOnly, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.misc) + "/" + std::to_string(c.shell));
        FolderTree f;
        TVXExplorerTree& tree = f.tree;
        shelltest::MenuPicker picker;
        tree.SetXETMiscOptions((tree.XETMiscOptions() & ~toRightButtonSelect) | c.misc);
        tree.SetXETShellOptions((tree.XETShellOptions() & ~toContextMenus) | c.shell);
        PDataNode file = f.browse("a.txt");
        PDataNode folder = f.browse("sub");
        ASSERT_TRUE(file && folder);
        tree.ClearSelection();
        tree.SetSelected(file, true);
        tree.SetFocusedNode(file);
        const QPoint at = tree.GetDisplayRect(folder, -1, true).center();
        QTest::mousePress(tree.viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.viewport(), &menu);
        QTest::mouseRelease(tree.viewport(), Qt::RightButton, {}, at);
        EXPECT_EQ(picker.menus, 0);
        EXPECT_TRUE(tree.GetSelected(file));
        EXPECT_FALSE(tree.GetSelected(folder));
        EXPECT_EQ(tree.FocusedNode(), file);
    }
}

// A layout read from a stream may hold lists of different lengths; storing
// the header over it fills every list to the column count.
TEST(ExplorerTreeEdges, AStoredLayoutWithUnevenListsIsStoredOver)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("list");
    write(dir + "/a.txt", "a");
    TVXExplorerListview list;
    list.resize(600, 300);
    list.SetXETMiscOptions(list.XETMiscOptions() | toPersistentColumns);
    ASSERT_TRUE(list.BrowseToPath(dir));
    const int count = list.Header().ColumnCount();
    ASSERT_GT(count, 2);
    TNamespace* folder = list.RootNamespace();
    ASSERT_TRUE(folder);

    // Saved and read back as a tree state would be.
    TRootNodeStorage written;
    TNodeStorage* entry = written.Store(folder->AbsolutePIDL(), skColumnLayout);
    ASSERT_TRUE(entry);
    entry->Data.Columns.Widths.assign(size_t(count) + 2, 50);
    entry->Data.Columns.Positions.clear();
    entry->Data.Columns.Visible.assign(1, 1);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    written.SaveToStream(&buffer, 6, true);
    buffer.seek(0);
    list.GetRootNodeStorage()->LoadFromStream(&buffer, 6, true);

    list.Header().Columns()[1].SetWidth(77);
    TNodeStorage* stored = nullptr;
    ASSERT_TRUE(list.GetRootNodeStorage()->TryFind(folder->AbsolutePIDL(), skColumnLayout, stored));
    const TColumnStorage& layout = stored->Data.Columns;
    EXPECT_GE(layout.Widths.size(), size_t(count));
    EXPECT_EQ(layout.Positions.size(), size_t(count));
    EXPECT_EQ(layout.Visible.size(), size_t(count));
    EXPECT_EQ(layout.Widths[1], 77);
    EXPECT_EQ(layout.Widths[size_t(count) + 1], 50);  // never shrinks
}

namespace {

TVXShellEventList* batchOf(std::initializer_list<TVXShellEvent*> events)
{
    auto* list = new TVXShellEventList();
    list->RefCount = 1;
    for (TVXShellEvent* e : events)
        list->Items.push_back(e);
    return list;
}

TVXShellEvent* eventFor(TVXShellNotifyEvent kind, const QString& path)
{
    PItemIDList p = PathToPIDL(path);
    TVXShellEvent* e = TVXShellEvent::Make(kind, p, nullptr);
    std::free(p);
    return e;
}

} // namespace

// The application's handler may change the tree between two events of one
// batch (here it deletes the node of the second event after the first has
// indexed the folder): an item update after it finds the nodes as they are then.
TEST(ExplorerTreeEdges, ABatchFindsTheNodesAsTheHandlersLeftThem)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    write(f.dir + "/b.txt", "b");
    tree.RefreshTree();
    PDataNode a = f.browse("a.txt");
    PDataNode b = f.browse("b.txt");
    ASSERT_TRUE(a && b);
    int updates = 0;
    tree.OnShellNotify = [&](TCustomVXExplorerTree* t, TVXShellEvent* e) {
        if (e->Kind == seUpdateItem && ++updates == 2)
            t->DeleteNode(b);
    };
    // The deleted node waits for the event loop to free it, its item with
    // it; until then nothing may work on that item (an update would make
    // its item list anew).
    TNamespace* itemOfB = tree.NodeNamespace(b);
    ASSERT_TRUE(itemOfB);
    const PCItemIDList listOfB = itemOfB->AbsolutePIDL();
    bool bFreed = false;
    tree.OnFreeNode = [&](TBaseDataTree*, PDataNode n) { bFreed = bFreed || n == b; };
    // A node kept from before the handler would be read after its free:
    // the sanitizer set (this file is part of it) reports that.
    tree.DeliverShellNotify(batchOf({eventFor(seUpdateItem, f.dir + "/a.txt"), eventFor(seUpdateItem, f.dir + "/b.txt")}));
    EXPECT_EQ(updates, 2);
    ASSERT_FALSE(bFreed) << "the deleted node no longer waits: the check below cannot be made";
    EXPECT_EQ(itemOfB->AbsolutePIDL(), listOfB) << "the batch updated the item of a node its handler deleted";
    QApplication::processEvents();
    EXPECT_TRUE(bFreed);
    tree.OnFreeNode = nullptr;  // the tree outlives the flag
    EXPECT_EQ(tree.GetText(f.browse("a.txt")), "a.txt");
}

// A snapshot stream of version 2 holds its root path as single bytes, one
// per character; the storage after it is read from the next byte on.
TEST(ExplorerTreeEdges, AVersionTwoSnapshotReadsItsRootPathAsBytes)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    const auto i32 = [&](int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u8 = [&](uint8_t v) { out.putChar(char(v)); };
    i32(2);        // version
    i32(2);        // leaves: version, none
    i32(0);
    i32(0);        // no selection parent
    i32(0);        // no selected items
    i32(0);        // no custom root list, top node, focused node
    i32(0);
    i32(0);
    u8(3);         // root folder
    i32(10);
    out.write("/some/path");
    i32(2);        // storage: version, the Desktop, no children
    i32(2);
    out.write(QByteArray(2, '\0'));
    u8(0);
    u8(skCheckState);
    u8(csCheckedNormal);
    u8(ctCheckBox);
    i32(0);        // no widths, positions, visibility
    i32(0);
    i32(0);
    u8(0);         // no user object
    out.close();

    TXETPersistent snapshot;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    snapshot.LoadFromStream(&in, 0, true);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(snapshot.RootCustomPath, "/some/path");
    EXPECT_EQ(snapshot.RootFolder, 3);
    EXPECT_EQ(snapshot.Storage->Data.CheckState, csCheckedNormal);
    EXPECT_EQ(snapshot.Storage->Data.CheckType, ctCheckBox);
}

// Folders that fight back: a link to its own parent, a folder removed by
// another program before it is opened, and names that are not plain text.
TEST(ExplorerTreeEdges, HostileFoldersOpenOrCloseCleanly)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    ASSERT_EQ(::symlink(".", QFile::encodeName(f.dir + "/loop").constData()), 0);
    QDir().mkpath(f.dir + "/gone/deeper");
    write(f.dir + "/line\nbreak", "x");
    const QByteArray bad = QFile::encodeName(f.dir) + "/bad\xff";
    ::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644));
    tree.SetFileObjects(foFolders | foNonFolders | foHidden);

    // A link back up ends the walk (no children); a link elsewhere is a
    // folder like any other.
    ASSERT_EQ(::symlink("sub", QFile::encodeName(f.dir + "/to-sub").constData()), 0);
    EXPECT_TRUE(tree.BrowseTo(f.dir + "/loop"));
    EXPECT_FALSE(tree.BrowseTo(f.dir + "/loop/loop/sub"));
    EXPECT_EQ(tree.GetSelectedPath(), f.dir + "/loop");
    ASSERT_TRUE(tree.BrowseTo(f.dir + "/to-sub/inner.txt"));
    EXPECT_EQ(tree.GetSelectedPath(), f.dir + "/to-sub/inner.txt");

    // A folder gone before it is opened opens to nothing and is dropped
    // or loses its button; nothing crashes.
    PDataNode gone = f.browse("gone");
    ASSERT_TRUE(gone);
    tree.SetExpanded(gone, false);
    QDir(f.dir + "/gone").removeRecursively();
    tree.SetExpanded(gone, true);
    QApplication::processEvents();
    for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
        EXPECT_NE(tree.GetText(n), "deeper");

    // Odd names are shown and found.
    PDataNode top = tree.GetFirstChild(tree.RootNode());
    tree.SetExpanded(top, true);
    QStringList names;
    for (PDataNode c = tree.GetFirstChild(top); c; c = tree.GetNextSibling(c))
        names << tree.GetText(c);
    EXPECT_TRUE(names.contains("line\nbreak") || names.contains("line break")) << names.join('|').toStdString();
    EXPECT_TRUE(tree.BrowseTo(f.dir + "/line\nbreak"));

    // A name that is not text reaches the clipboard as its own bytes.
    PDataNode badNode = nullptr;
    for (PDataNode c = tree.GetFirstChild(top); c; c = tree.GetNextSibling(c))
        badNode = tree.GetText(c).startsWith("bad") ? c : badNode;
    ASSERT_TRUE(badNode) << names.join('|').toStdString();
    tree.ClearSelection();
    tree.SetFocusedNode(badNode);
    tree.SetSelected(badNode, true);
    QGuiApplication::clipboard()->clear();
    tree.CopyToClipboard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->data("text/uri-list").contains("bad%FF")) << data->data("text/uri-list").toStdString();
}

// What the listing leaves out cannot be browsed to, and a failed browse
// reports nothing as selected that is not.
TEST(ExplorerTreeEdges, ABrowseReachesOnlyWhatTheTreeLists)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    QDir().mkpath(f.dir + "/.hidden/in");
    struct Case {
        QString path;
        TFileObjects objects;
        bool reached;
    };
    const Case cases[] = {
        {"a.txt", foFolders, false},
        {"a.txt", foFolders | foNonFolders, true},
        {".hidden/in", foFolders, false},
        {".hidden/in", foFolders | foHidden, true},
        {"nothing/here", foFolders | foNonFolders | foHidden, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        tree.SetFileObjects(c.objects);
        ASSERT_TRUE(tree.BrowseTo(f.dir));
        EXPECT_EQ(tree.BrowseTo(f.dir + "/" + c.path), c.reached);
        EXPECT_EQ(tree.GetSelectedPath(), c.reached ? f.dir + "/" + c.path : f.dir);
    }
}

// The Ctrl navigation keys move the focus only; Space then picks.
TEST(ExplorerTreeEdges, CtrlArrowsMoveTheFocusNotTheSelection)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    tree.SetFileObjects(foFolders | foNonFolders);
    PDataNode start = f.browse("sub");
    ASSERT_TRUE(start);
    tree.SetExpanded(start, false);
    PDataNode next = tree.GetNextSibling(start);
    const Qt::Key key = next ? Qt::Key_Down : Qt::Key_Up;
    if (!next)
        next = tree.GetPreviousSibling(start);
    ASSERT_TRUE(next);
    tree.setFocus();
    QTest::keyClick(tree.viewport(), key, Qt::ControlModifier);
    EXPECT_EQ(tree.FocusedNode(), next);
    EXPECT_TRUE(tree.GetSelected(start));
    EXPECT_FALSE(tree.GetSelected(next));
    EXPECT_EQ(tree.GetSelectedPath(), f.dir + "/sub");
    QTest::keyClick(tree.viewport(), Qt::Key_Space);
    EXPECT_TRUE(tree.GetSelected(next));
    QTest::keyClick(tree.viewport(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(tree.GetSelected(next));

    // Ctrl+Page keys at the ends of a tree shorter than its window keep the
    // focus on a node and the selection; Divide closes the focused folder only.
    tree.SetExpanded(start, true);
    tree.SetSelected(start, true);
    for (Qt::Key page : {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageUp,
                         Qt::Key_PageUp}) {
        QTest::keyClick(tree.viewport(), page, Qt::ControlModifier);
        ASSERT_TRUE(tree.FocusedNode());
        EXPECT_TRUE(tree.GetSelected(start));
    }
    tree.SetFocusedNode(start);
    QTest::keyClick(tree.viewport(), Qt::Key_Slash, Qt::KeypadModifier);
    EXPECT_FALSE(tree.GetExpanded(start));
    EXPECT_TRUE(tree.GetExpanded(tree.GetFirstChild(tree.RootNode())));
}

// A selected folder renamed or removed by another program: the tree never
// hands out the path that is gone.
TEST(ExplorerTreeEdges, TheSelectedPathFollowsChangesFromOutside)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    QDir().mkpath(f.dir + "/other/deep");
    ASSERT_TRUE(f.browse("sub"));
    ASSERT_TRUE(QDir(f.dir).rename("sub", "renamed"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.GetSelectedPath() != f.dir + "/sub"; }, 10000));
    EXPECT_TRUE(tree.GetSelectedPath().isEmpty() || QFileInfo::exists(tree.GetSelectedPath()))
        << tree.GetSelectedPath().toStdString();
    ASSERT_TRUE(f.browse("other/deep"));
    ASSERT_TRUE(QDir(f.dir + "/other").removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.GetSelectedPath() != f.dir + "/other/deep"; }, 10000));
    EXPECT_TRUE(tree.GetSelectedPath().isEmpty() || QFileInfo::exists(tree.GetSelectedPath()))
        << tree.GetSelectedPath().toStdString();
}

// A mark outlives its node; unchecking a folder takes the marks below it,
// loaded or not, and a rename carries the marks below along.
TEST(ExplorerTreeEdges, CheckMarksLiveInTheStoreNotTheNodes)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    QDir().mkpath(f.dir + "/sub/deep/deeper");
    tree.SetFileObjects(foFolders | foNonFolders);
    f.withCheckBoxes();
    const auto checked = [&](const QString& path) {
        PItemIDList p = PathToPIDL(path);
        const bool found = p && tree.GetRootNodeStorage()->Find(p, skCheckState);
        std::free(p);
        return found;
    };
    PDataNode sub = f.checkThenFreeBelow("sub/deep/deeper", "sub");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(checked(f.dir + "/sub/deep/deeper"));
    // Rename the folder through the tree: the deep mark follows.
    tree.SetText(sub, 0, "moved");
    ASSERT_TRUE(QFileInfo::exists(f.dir + "/moved/deep/deeper"));
    EXPECT_TRUE(checked(f.dir + "/moved/deep/deeper"));
    EXPECT_FALSE(tree.GetRootNodeStorage()->GetCheckedPaths().join('|').contains("/sub/"));
    ASSERT_TRUE(tree.BrowseTo(f.dir + "/moved/deep/deeper"));
    EXPECT_EQ(tree.GetCheckState(tree.FocusedNode()), csCheckedNormal);
    PDataNode moved = f.browse("moved");
    tree.SetCheckState(moved, csCheckedNormal);
    tree.SetCheckState(moved, csUncheckedNormal);
    EXPECT_FALSE(checked(f.dir + "/moved/deep/deeper"));
}

// Another program renames a folder holding marks: the marks go with the new
// name, for a folder with a node and for one whose node was freed, and
// GetCheckedPaths names the folders under their new names.
TEST(ExplorerTreeEdges, CheckMarksFollowARenameFromOutside)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    QDir().mkpath(f.dir + "/sub/deep");
    QDir().mkpath(f.dir + "/top");
    f.withCheckBoxes();
    ASSERT_TRUE(f.checkThenFreeBelow("sub/deep", "sub"));
    ASSERT_TRUE(f.browse("top"));
    tree.SetCheckState(tree.FocusedNode(), csCheckedNormal);
    ASSERT_EQ(tree.GetRootNodeStorage()->GetCheckedPaths(), (QStringList{f.dir + "/sub/deep/", f.dir + "/top/"}));

    const auto renameFromOutside = [&](const QString& from, const QString& to) {
        PItemIDList oldPIDL = PathToPIDL(f.dir + "/" + from);
        ASSERT_TRUE(QDir(f.dir).rename(from, to));
        PItemIDList newPIDL = PathToPIDL(f.dir + "/" + to);
        tree.DeliverShellNotify(batchOf({TVXShellEvent::Make(seRenameFolder, oldPIDL, newPIDL)}));
        std::free(oldPIDL);
        std::free(newPIDL);
    };
    renameFromOutside("sub", "moved");
    renameFromOutside("top", "upper");
    EXPECT_EQ(tree.GetRootNodeStorage()->GetCheckedPaths(), (QStringList{f.dir + "/moved/deep/", f.dir + "/upper/"}));
    ASSERT_TRUE(f.browse("upper"));
    EXPECT_EQ(tree.GetCheckState(tree.FocusedNode()), csCheckedNormal);

    // A folder made and checked under the old name before the news of the
    // rename arrives keeps its mark, and the renamed one keeps its own.
    QDir().mkpath(f.dir + "/top");
    ASSERT_TRUE(f.browse("top"));
    tree.SetCheckState(tree.FocusedNode(), csCheckedNormal);
    PItemIDList oldPIDL = PathToPIDL(f.dir + "/top");
    PItemIDList newPIDL = PathToPIDL(f.dir + "/upper");
    tree.DeliverShellNotify(batchOf({TVXShellEvent::Make(seRenameFolder, oldPIDL, newPIDL)}));
    std::free(oldPIDL);
    std::free(newPIDL);
    EXPECT_EQ(tree.GetRootNodeStorage()->GetCheckedPaths(),
              (QStringList{f.dir + "/moved/deep/", f.dir + "/top/", f.dir + "/upper/"}));
}

// Special files in a listed folder: a pipe nobody writes to and a device
// are listed with their type and icon, and nothing waits on them.
TEST(ExplorerTreeEdges, PipesAndDevicesAreListedWithoutBeingOpened)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.dir + "/pipe.mp3").constData(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(f.dir + "/zero.wav").constData()), 0);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetColumnDetails(cdXETColumns);
    for (const char* name : {"pipe.mp3", "zero.wav"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(f.browse(name));
        PDataNode n = tree.FocusedNode();
        for (TColumnIndex c = 0; c < TColumnIndex(tree.Header().ColumnCount()); ++c)
            (void)tree.GetText(n, c);
        (void)tree.NodeNamespace(n)->GetIconIndex(false, 16);
        tree.repaint();
        QApplication::processEvents();
    }
    PDataNode top = tree.GetFirstChild(tree.RootNode());
    tree.SetExpanded(top, false);
    tree.SetExpanded(top, true);
    EXPECT_GE(tree.GetChildCount(top), 4u);
}


// Two trees linked to each other: each follows the other once, no echo.
TEST(ExplorerTreeEdges, TwoTreesLinkedBothWaysFollowWithoutEcho)
{
    FolderTree f;
    TVXExplorerTree other;
    other.SetRootFolderCustomPath(f.dir);
    other.SetActive(true);
    f.tree.SetVXExplorerTree(&other);
    other.SetVXExplorerTree(&f.tree);
    ASSERT_TRUE(f.tree.BrowseTo(f.dir + "/sub"));
    EXPECT_EQ(other.GetSelectedPath(), f.dir + "/sub");
    ASSERT_TRUE(other.BrowseTo(f.dir));
    EXPECT_EQ(f.tree.GetSelectedPath(), f.dir);
    EXPECT_EQ(other.GetSelectedPath(), f.dir);
    f.tree.SetVXExplorerTree(nullptr);
    other.SetVXExplorerTree(nullptr);
}

// A folder renamed from outside takes the focus under its new name; the
// application's focus handler may delete that very node, and the rename
// must then not go on to select it.
TEST(ExplorerTreeEdges, AFocusHandlerMayDeleteTheRenamedFolder)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    QDir().mkpath(f.dir + "/m/inner");
    tree.RefreshTree();
    PDataNode inner = f.browse("m/inner");
    ASSERT_TRUE(inner);
    ASSERT_EQ(tree.GetSelectedPath(), f.dir + "/m/inner");
    PDataNode holder = inner->Parent;
    PItemIDList oldPIDL = GlobalPIDLManager->CopyPIDL(tree.NodeNamespace(holder)->AbsolutePIDL());
    ASSERT_TRUE(QDir().rename(f.dir + "/m", f.dir + "/b"));
    PItemIDList newPIDL = PathToPIDL(f.dir + "/b");
    int deleted = 0;
    tree.OnFocusChanged = [&](TBaseDataTree* t, PDataNode node, TColumnIndex) {
        if (node && static_cast<TVXExplorerTree*>(t)->GetText(node) == "b") {
            ++deleted;
            t->DeleteNode(node);
        }
    };
    tree.DeliverShellNotify(batchOf({TVXShellEvent::Make(seRenameFolder, oldPIDL, newPIDL)}));
    std::free(oldPIDL);
    std::free(newPIDL);
    tree.OnFocusChanged = nullptr;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(tree.SelectedCount(), 0u);
}

// A folder tree may go deeper than the system takes a whole path: the tree
// lists every level of it, and a browse reaches its bottom by the path.
TEST(ExplorerTreeEdges, ATreeDeeperThanAWholePathIsListedAndBrowsedToTheBottom)
{
    FolderTree f;
    TVXExplorerTree& tree = f.tree;
    const QByteArray name(200, 'd');
    constexpr int kDepth = 25;  // 5025 bytes and more below the fixture
    static_assert(kDepth * 201 > PATH_MAX);
    int fd = ::open(QFile::encodeName(f.dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString deep = f.dir;
    for (int level = 0; level < kDepth && fd >= 0; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0) << level;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        deep += "/" + QString::fromLatin1(name);
    }
    ASSERT_GE(fd, 0);
    ::close(::openat(fd, "leaf.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::close(fd);
    struct Remove {
        QString root;
        ~Remove() { qmtest::run("rm", {"-rf", root + "/" + QString(200, u'd')}); }
    } remove{f.dir};
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.RefreshTree();

    PDataNode top = tree.GetFirstChild(tree.RootNode());
    ASSERT_TRUE(top);
    tree.FullExpand(top);
    int levels = 0;
    bool leafShown = false;
    for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        levels += tree.GetText(n) == QString::fromLatin1(name);
        leafShown = leafShown || tree.GetText(n) == "leaf.txt";
    }
    EXPECT_EQ(levels, kDepth);
    EXPECT_TRUE(leafShown);

    tree.FullCollapse(top);
    ASSERT_TRUE(tree.BrowseTo(deep + "/leaf.txt"));
    EXPECT_EQ(tree.GetSelectedPath(), deep + "/leaf.txt");
    EXPECT_EQ(tree.GetNodeLevel(tree.FocusedNode()), tree.GetNodeLevel(top) + kDepth + 1);
}

// A handler may delete the control that runs it: the call that ran it ends
// without touching the control again (the flags such calls hold for their
// length were written back into the freed control).
TEST(ExplorerTreeEdges, AHandlerThatDeletesItsControlEndsTheCallCleanly)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString folder = session.mkdir("music/a");
    const auto headerRebuild = [](TColumnDetailType kind) {
        return [kind](const QString&) {
            auto* tree = new TVXExplorerTree();
            tree->SetActive(true);
            tree->OnHeaderRebuild = [](TCustomVXExplorerTree* sender, TDTHeader*) { delete sender; };
            tree->SetColumnDetails(kind);
        };
    };
    const struct {
        const char* what;
        std::function<void(const QString&)> run;
    } cases[] = {
        {"header rebuild, explorer columns", headerRebuild(cdXETColumns)},
        {"header rebuild, shell columns", headerRebuild(cdShellColumns)},
        {"list rebuilt for a browse",
         [](const QString& a) {
             auto* list = new TVXExplorerListview();
             list->BrowseToPath(QFileInfo(a).path());
             list->OnRootRebuild = [](TCustomVXExplorerTree* sender) { delete sender; };
             list->BrowseToPath(a);
         }},
        {"background listing taken in",
         [](const QString& a) {
             // The taking-in holds the listing's hand-over locked through
             // its handlers: the hand-over outlives a handler that destroys
             // the list, until that lock is let go.
             for (const bool atFinish : {false, true}) {
                 QPointer<TVXExplorerListview> list = new TVXExplorerListview();
                 list->SetThreadedEnum(true);
                 bool handOverKept = false;
                 const auto destroy = [kept = &handOverKept](TCustomVXExplorerTree* sender) {
                     // The handler goes with the list: what it needs after is copied out first.
                     bool* const keptFlag = kept;
                     const std::weak_ptr<TEnumHandOver> handOver = sender->EnumHandOver();
                     delete sender;
                     *keptFlag = !handOver.expired();
                 };
                 if (atFinish)
                     list->OnEnumFinished = destroy;
                 else
                     list->OnEnumFolder = [destroy](TCustomVXExplorerTree* sender, TNamespace*, bool&) {
                         const auto run = destroy;  // the handler goes with the list
                         run(sender);
                     };
                 list->BrowseToPath(QFileInfo(a).path());
                 shelltest::pumpUntil([&] { return list.isNull(); }, 10000);
                 EXPECT_TRUE(list.isNull());
                 EXPECT_TRUE(handOverKept) << (atFinish ? "OnEnumFinished" : "OnEnumFolder");
                 delete list.data();
             }
         }},
        {"path box told of a linked tree's browse",
         [](const QString& a) {
             QWidget window;
             auto* box = new TVXExplorerCombobox(&window);
             box->SetActive(true);
             TVXExplorerTree tree;
             tree.SetFileObjects(foFolders);
             tree.SetActive(true);
             box->SetLinkedTree(&tree);
             box->OnPathChange = [](TCustomVXExplorerCombobox* sender, TNamespace*) { delete sender; };
             tree.BrowseTo(a, false, true, false, false);
             EXPECT_EQ(window.findChild<TVXExplorerCombobox*>(), nullptr);
             EXPECT_EQ(tree.GetSelectedPath(), a);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The destroyed control's call ends in the tree's "destroyed"
        // error or quietly; either way nothing of it is used afterwards.
        try {
            c.run(folder);
        } catch (const ETreeGone&) {
        }
        QCoreApplication::processEvents();
    }
}

// In a real X session: the window of a tree closes while a drag out of the
// tree runs (a timer of the application, the drop target's handler). The
// drag ends with the tree instead of waiting for a release that no longer
// reaches its window, and nothing of the tree is used after.
TEST(ExplorerTreeEdges, ATreeClosedDuringItsOwnDragEndsTheDrag)
{
    if (!qmtest::haveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    if (!qmtest::inXSession())
        return;
    shelltest::ScratchSession session;
    ShellStarted started;
    session.mkdir("shown/first");
    session.mkdir("shown/second");
    auto* list = new TVXExplorerListview();
    const QPointer<TVXExplorerListview> alive(list);
    list->resize(400, 300);
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    list->SetXETShellOptions(list->XETShellOptions() | toDragDrop);
    ASSERT_TRUE(list->BrowseToPath(session.root() + "/shown"));
    PDataNode first = list->GetFirstChild(list->RootNode());
    ASSERT_NE(first, nullptr);
    const QPoint at = list->viewport()->mapToGlobal(list->GetDisplayRect(first, NoColumn, true).center());
    // The drag's own loop runs this once the drag has begun.
    bool closedInDrag = false;
    QTimer watchForDrag;
    QObject::connect(&watchForDrag, &QTimer::timeout, [&] {
        if (alive && alive->findChild<QDrag*>()) {
            watchForDrag.stop();
            delete alive.data();
            closedInDrag = true;
        }
    });
    watchForDrag.start(20);
    QStringList press{"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.3",
                      "mousedown", "1", "sleep", "0.2"};
    for (int i = 1; i <= 6; ++i)
        press << "mousemove" << QString::number(at.x() + 10 * i) << QString::number(at.y() + 8 * i) << "sleep" << "0.15";
    press << "sleep" << "1" << "mouseup" << "1";
    ASSERT_TRUE(QProcess::startDetached("xdotool", press));
    bool returned = false;
    QTimer::singleShot(0, [&] {
        shelltest::pumpUntil([&] { return closedInDrag; }, 10000);
        returned = true;
    });
    shelltest::pumpUntil([&] { return returned; }, 15000);
    EXPECT_TRUE(closedInDrag);
    EXPECT_TRUE(returned) << "the drag's loop still runs after its tree closed";
    delete alive.data();
}
}  // namespace explorer_tree_edges_test

namespace explorer_tree_edges_test {
namespace {

// The file-system folders the tree shows on the way to and below `under`,
// opened as it goes.
QStringList shownFoldersAround(TVXExplorerTree& tree, const QString& under)
{
    QStringList out;
    std::vector<PDataNode> todo;
    for (PDataNode n = tree.GetFirstChild(tree.RootNode()); n; n = tree.GetNextSibling(n))
        todo.push_back(n);
    while (!todo.empty()) {
        PDataNode n = todo.back();
        todo.pop_back();
        TNamespace* ns = tree.NodeNamespace(n);
        if (!ns)
            continue;
        const QString path = ns->GetFileSystem() ? ns->GetNameForParsing() : QString();
        // Virtual folders (Computer) are opened: the way may pass them.
        // Folders beside the way belong to other programs, which may remove
        // them at any moment: they are not browsed to.
        const bool onTheWay = path.isEmpty() || path == "/" || (path + "/").startsWith(under + "/")
                              || (under + "/").startsWith(path + "/");
        if (!onTheWay || !ns->GetFolder() || ns->IsRecycleBin() || ns->GetNameForParsing().startsWith("network:"))
            continue;
        if (!path.isEmpty())
            out << path;
        tree.SetExpanded(n, true);
        for (PDataNode c = tree.GetFirstChild(n); c; c = tree.GetNextSibling(c))
            todo.push_back(c);
    }
    out.sort();
    return out;
}

} // namespace
} // namespace explorer_tree_edges_test

// Whatever the root, every folder the tree shows can be browsed to by its
// path and ends selected: folders of Home, of a root reached through a
// link, of a folder linked inside the root and, run as root (CI is), of a
// drive mounted inside the root. The mount is made in a private mount
// namespace of a second run of this test, where other tests never see it.
TEST(ExplorerTreeEdges, EveryShownFolderCanBeBrowsedTo)
{
    using explorer_tree_edges_test::shownFoldersAround;
    const bool mountHere = geteuid() == 0 && qEnvironmentVariableIsSet("QM_PRIVATE_MOUNTS");
    if (geteuid() == 0 && !mountHere && qmtest::haveProgram("unshare")) {
        qputenv("QM_PRIVATE_MOUNTS", "1");
        const auto run = qmtest::run("unshare", {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                                                 "--gtest_filter=ExplorerTreeEdges.EveryShownFolderCanBeBrowsedTo"});
        qunsetenv("QM_PRIVATE_MOUNTS");
        if (!run.out.contains("mount refused here") && !run.err.contains("unshare failed")) {
            EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
            EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test")) << run.out.constData();
            return;
        }
        std::printf("no private mount namespace here: the mounted drive is left out\n");
    }
    shelltest::ScratchSession session;
    const QString r = session.root();
    for (const char* d : {"home/Music/rock", "home/Docs", "real/a/b", "real/c", "real/mnt"})
        session.mkdir(d);
    ASSERT_TRUE(QFile::link(r + "/real", r + "/linked"));
    ASSERT_TRUE(QFile::link(r + "/real/a", r + "/real/c/to-a"));
    std::optional<shelltest::MountedTmpfs> drive;
    if (mountHere) {
        drive.emplace(r + "/real/mnt");
        if (!drive->mounted) {
            std::printf("mount refused here\n");
            return;
        }
        ASSERT_TRUE(QDir().mkpath(drive->path + "/inside/deeper"));
    }
    const auto onDrive = [&](const QString& root) {
        return mountHere ? QStringList{root + "/mnt/inside/deeper"} : QStringList();
    };
    shelltest::ShellStarted started;
    struct Case {
        const char* name;
        std::function<void(TVXExplorerTree&)> root;
        QString under;
        QStringList mustShow;
    };
    const Case cases[] = {
        {"the Desktop", [](TVXExplorerTree& t) { t.SetRootFolder(rfDesktop); }, session.home(),
         {session.home() + "/Music/rock"}},
        {"Home", [](TVXExplorerTree& t) { t.SetRootFolder(40); }, session.home(), {session.home() + "/Music/rock"}},
        {"Computer", [](TVXExplorerTree& t) { t.SetRootFolder(17); }, r + "/real",
         QStringList{r + "/real/a/b"} + onDrive(r + "/real")},
        {"a custom root", [&](TVXExplorerTree& t) { t.SetRootFolderCustomPath(r + "/real"); }, r + "/real",
         QStringList{r + "/real/a/b", r + "/real/c/to-a/b"} + onDrive(r + "/real")},
        {"a linked root", [&](TVXExplorerTree& t) { t.SetRootFolderCustomPath(r + "/linked"); }, r + "/linked",
         QStringList{r + "/linked/a/b", r + "/linked/c/to-a/b"} + onDrive(r + "/linked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVXExplorerTree tree;
        tree.resize(300, 400);
        c.root(tree);
        tree.SetActive(true);
        const QStringList shown = shownFoldersAround(tree, c.under);
        for (const QString& must : c.mustShow)
            EXPECT_TRUE(shown.contains(must)) << must.toStdString() << " not among " << shown.join(", ").toStdString();
        for (const QString& path : shown) {
            SCOPED_TRACE(path.toStdString());
            tree.ClearSelection();
            EXPECT_TRUE(tree.BrowseTo(path));
            EXPECT_EQ(tree.GetSelectedPath(), path);
        }
    }
}
