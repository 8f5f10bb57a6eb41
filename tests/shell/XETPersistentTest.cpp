// Tree snapshots and views over a scratch tree: only the deepest open
// folders are kept, a rebuild puts back open folders, selection, focus and
// checks, a selected item that vanished does not hide the others, streams
// round-trip byte for byte, views are found regardless of case, and the
// column width toggles come back to where they started.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/VXExplorerTree.h"
#include "shell/XETPersistent.h"
#include "shell/XETViews.h"
#include "tree/DTHeader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using shelltest::nodeOf;
using shelltest::ShellStarted;

namespace {

template <typename T>
QByteArray streamOf(T& object, int32_t version = 6, bool flag = true)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    object.SaveToStream(&b, version, flag);
    return b.data();
}

template <typename T>
void load(T& object, const QByteArray& bytes, int32_t version = 0, bool flag = true)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    object.LoadFromStream(&b, version, flag);
}

class Snapshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        r = session.root();
        for (const char* d : {"p/a", "p/b", "p/c", "p/d", "deep/one/two/three"})
            session.mkdir(d);
        tree.resize(300, 400);
        tree.TreeOptions().SetMiscOptions({toCheckSupport});
        tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates&) {
            node->CheckType = ctTriStateCheckBox;
        };
        tree.SetActive(true);
    }
    // Opens deep/one/two, selects p/b and p/d with the focus on p/d, and checks p/a.
    void arrange()
    {
        ASSERT_TRUE(tree.BrowseTo(r + "/deep/one/two/three"));
        ASSERT_TRUE(tree.BrowseTo(r + "/p/b"));
        tree.SetSelected(nodeOf(tree, r + "/p/d"), true);
        tree.SetFocusedNode(nodeOf(tree, r + "/p/d"));
        tree.SetCheckState(nodeOf(tree, r + "/p/a"), csCheckedNormal);
        tree.SetExpanded(nodeOf(tree, r + "/deep/one/two/three"), false);
    }
    QStringList selectedPaths()
    {
        QStringList out;
        for (PDataNode n = tree.GetFirstSelected(); n; n = tree.GetNextSelected(n))
            out << tree.NodeNamespace(n)->GetNameForParsing();
        return out;
    }

    shelltest::ScratchSession session;
    ShellStarted started;
    TVXExplorerTree tree;
    QString r;
};

} // namespace

TEST_F(Snapshots, RefreshTreeKeepsOpenFoldersSelectionFocusAndChecks)
{
    arrange();
    tree.RefreshTree();
    EXPECT_EQ(selectedPaths(), (QStringList{r + "/p/b", r + "/p/d"}));
    ASSERT_NE(tree.FocusedNode(), nullptr);
    EXPECT_EQ(tree.NodeNamespace(tree.FocusedNode())->GetNameForParsing(), r + "/p/d");
    PDataNode two = nodeOf(tree, r + "/deep/one/two");
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(tree.GetExpanded(two));
    EXPECT_EQ(nodeOf(tree, r + "/p/a")->CheckState, csCheckedNormal);
    EXPECT_EQ(nodeOf(tree, r + "/p")->CheckState, csMixedNormal);
}

TEST_F(Snapshots, OnlyTheDeepestOpenFoldersAndAVanishedSelectionHidesNothing)
{
    arrange();
    TXETPersistent snapshot;
    snapshot.SaveTree(&tree, true, true);
    // deep/one/two is a leaf; its parents are not recorded.
    QStringList leaves;
    for (TLeafNode* leaf : snapshot.Leaves) {
        TNamespace ns(TCommonPIDLManager().CopyPIDL(leaf->PIDL), nullptr);
        leaves << ns.GetNameForParsing();
    }
    EXPECT_TRUE(leaves.contains(r + "/deep/one/two"));
    EXPECT_FALSE(leaves.contains(r + "/deep/one"));
    EXPECT_TRUE(leaves.contains(r + "/p"));

    const QByteArray bytes = streamOf(snapshot);
    TXETPersistent copy;
    load(copy, bytes);
    EXPECT_EQ(streamOf(copy), bytes);

    // b goes between snapshot and restore: d, sorting after it, is still selected.
    QDir(r + "/p/b").removeRecursively();
    tree.SetActive(false);
    tree.SetActive(true);
    copy.RestoreTree(&tree, true, true, false);
    EXPECT_EQ(selectedPaths(), QStringList{r + "/p/d"});
    EXPECT_TRUE(tree.GetExpanded(nodeOf(tree, r + "/deep/one/two")));

    // A cut stream fails its load and leaves the snapshot empty.
    TXETPersistent cut;
    EXPECT_THROW(load(cut, bytes.left(bytes.size() - 5)), EStreamError);
    EXPECT_TRUE(cut.Leaves.isEmpty());
}

TEST_F(Snapshots, RefreshNodeRereadsBelowTheNodeAndKeepsTheView)
{
    arrange();
    session.mkdir("p/e");
    session.mkdir("deep/one/two/three/new");  // two levels below the refreshed node
    session.mkdir("deep/one/added");
    QDir(r + "/p/c").removeRecursively();
    tree.SetExpanded(nodeOf(tree, r + "/deep"), false);  // its subtree stays open below it

    // A folder inside a closed one: everything below it is read again,
    // the folders open below it open again, and nothing above it opens.
    ASSERT_TRUE(tree.RefreshNode(nodeOf(tree, r + "/deep/one")));
    EXPECT_FALSE(tree.GetExpanded(nodeOf(tree, r + "/deep")));
    ASSERT_NE(nodeOf(tree, r + "/deep/one/added"), nullptr);
    PDataNode two = nodeOf(tree, r + "/deep/one/two");
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(tree.GetExpanded(two));
    tree.SetExpanded(nodeOf(tree, r + "/deep/one/two/three"), true);
    EXPECT_NE(nodeOf(tree, r + "/deep/one/two/three/new"), nullptr);

    // The selected folder's parent: new and gone children, the selection,
    // the focus and the checks stay as they were.
    ASSERT_TRUE(tree.RefreshNode(nodeOf(tree, r + "/p")));
    QStringList names;
    for (PDataNode c = tree.GetFirstChild(nodeOf(tree, r + "/p")); c; c = tree.GetNextSibling(c))
        names << tree.GetText(c);
    EXPECT_EQ(names, (QStringList{"a", "b", "d", "e"}));
    EXPECT_EQ(selectedPaths(), (QStringList{r + "/p/b", r + "/p/d"}));
    EXPECT_EQ(tree.NodeNamespace(tree.FocusedNode())->GetNameForParsing(), r + "/p/d");
    EXPECT_EQ(nodeOf(tree, r + "/p/a")->CheckState, csCheckedNormal);
    EXPECT_EQ(nodeOf(tree, r + "/p")->CheckState, csMixedNormal);

    // A busy tree refreshes nothing.
    tree.SetBusy(true);
    EXPECT_FALSE(tree.RefreshNode(nodeOf(tree, r + "/p")));
    EXPECT_FALSE(tree.RefreshTree());
    tree.SetBusy(false);
    tree.SetActive(false);
    EXPECT_FALSE(tree.RefreshTree());
}

TEST_F(Snapshots, ACustomRootComesBackWithTheSnapshot)
{
    tree.SetRootFolderCustomPath(r + "/deep");
    ASSERT_EQ(tree.RootFolder(), rfCustom);
    ASSERT_TRUE(tree.BrowseTo(r + "/deep/one/two"));
    int rootChanges = 0;
    tree.OnRootChanging = [&](TCustomVXExplorerTree*, int, TNamespace*, TNamespace*, bool&) { ++rootChanges; };
    ASSERT_TRUE(tree.RefreshTree());
    EXPECT_EQ(rootChanges, 0);  // the root it has is not set again
    EXPECT_EQ(tree.RootFolderCustomPath(), r + "/deep/");
    EXPECT_EQ(tree.GetSelectedPath(), r + "/deep/one/two");

    // A snapshot taken there, streamed, and restored into a tree shown from
    // the Desktop puts the custom root back.
    TXETPersistent snapshot;
    snapshot.SaveTree(&tree, true, true);
    TXETPersistent copy;
    load(copy, streamOf(snapshot));
    EXPECT_EQ(copy.RootCustomPath, r + "/deep/");
    tree.SetRootFolder(0);
    ASSERT_EQ(tree.RootFolderCustomPath(), "");
    copy.RestoreTree(&tree, true, true, false);
    EXPECT_EQ(tree.RootFolder(), rfCustom);
    EXPECT_EQ(tree.RootFolderCustomPath(), r + "/deep/");
    EXPECT_EQ(tree.GetSelectedPath(), r + "/deep/one/two");

    // One without a custom root asks OnRootChanging once and goes back to its folder.
    tree.SetRootFolder(0);
    TXETPersistent plain;
    plain.SaveTree(&tree, true, true);
    tree.SetRootFolderCustomPath(r + "/deep");
    rootChanges = 0;
    plain.RestoreTree(&tree, true, true, false);
    EXPECT_EQ(tree.RootFolder(), 0);
    EXPECT_EQ(rootChanges, 2);  // the empty custom path, then the Desktop
}

// F5 judges the root folder, not the node that shows it: with the nodes
// cleared or the top node deleted, the tree is built again under its own
// root, which nobody hears called gone.
TEST_F(Snapshots, ARefreshWithoutTheTopNodeKeepsTheRoot)
{
    int invalid = 0;
    tree.OnInvalidRootNamespace = [&](TCustomVXExplorerTree*) { ++invalid; };
    const QString home = session.home();
    session.mkdir("home/Music");
    for (const bool customRoot : {true, false}) {
        for (const bool clear : {true, false}) {
            SCOPED_TRACE(std::string(customRoot ? "custom root" : "home as root") + (clear ? ", cleared" : ", top deleted"));
            if (customRoot)
                tree.SetRootFolderCustomPath(r + "/deep");
            else
                tree.SetRootFolder(40);
            const QString rootPath = customRoot ? r + "/deep" : home;
            ASSERT_EQ(tree.NodeNamespace(tree.GetFirst())->GetNameForParsing(), rootPath);
            if (clear)
                tree.Clear();
            else
                tree.DeleteNode(tree.GetFirst());
            ASSERT_EQ(tree.GetFirst(), nullptr);
            QTest::keyClick(&tree, Qt::Key_F5);
            EXPECT_EQ(invalid, 0);
            EXPECT_EQ(tree.RootFolder(), customRoot ? rfCustom : 40);
            PDataNode top = tree.GetFirst();
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(tree.NodeNamespace(top)->GetNameForParsing(), rootPath);
            EXPECT_TRUE(tree.GetExpanded(top));
            PDataNode child = tree.GetFirstChild(top);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(tree.GetText(child), customRoot ? "one" : "Music");
            tree.SetRootFolder(0);
        }
    }
}

// F5 while the root folder is gone reports it and keeps that root: no
// snapshot of an earlier refresh (here under another root) is put back.
// Once the folder is made again, F5 shows what it holds now.
TEST_F(Snapshots, ARefreshKeepsAGoneRootAndReadsItWhenMadeAgain)
{
    int invalid = 0;
    tree.OnInvalidRootNamespace = [&](TCustomVXExplorerTree*) { ++invalid; };
    for (const bool earlierRefresh : {false, true}) {
        for (const QString removed : {"gone", "above"}) {
            SCOPED_TRACE((QString(earlierRefresh ? "after a refresh under another root" : "first refresh") + ", removed "
                          + removed).toStdString());
            invalid = 0;
            const QString root = removed == "gone" ? "gone" : "above/gone";
            session.mkdir(root + "/one/two");
            if (earlierRefresh) {
                tree.SetRootFolderCustomPath(r + "/p");
                ASSERT_TRUE(tree.RefreshTree());
            }
            tree.SetRootFolderCustomPath(r + "/" + root);
            ASSERT_TRUE(tree.BrowseTo(r + "/" + root + "/one/two"));
            ASSERT_TRUE(QDir(r + "/" + removed).removeRecursively());
            QTest::keyClick(&tree, Qt::Key_F5);
            EXPECT_EQ(invalid, 1);
            EXPECT_EQ(tree.RootFolder(), rfCustom);
            EXPECT_EQ(tree.RootFolderCustomPath(), r + "/" + root + "/");

            session.mkdir(root + "/fresh");
            session.mkdir(root + "/one");
            QTest::keyClick(&tree, Qt::Key_F5);
            EXPECT_EQ(invalid, 1);
            EXPECT_EQ(tree.RootFolderCustomPath(), r + "/" + root + "/");
            PDataNode top = tree.GetFirst();
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(tree.NodeNamespace(top)->GetNameForParsing(), r + "/" + root);
            QStringList names;
            for (PDataNode c = tree.GetFirstChild(top); c; c = tree.GetNextSibling(c))
                names << tree.GetText(c);
            EXPECT_EQ(names, (QStringList{"fresh", "one"}));
            tree.SetRootFolder(0);
            ASSERT_TRUE(QDir(r + "/" + removed).removeRecursively());
        }
    }
}

TEST_F(Snapshots, ViewsByNameAndTheGlobalViewsCarryTheChecks)
{
    arrange();
    TViewManager views;
    views.Snapshot("Work", &tree);
    tree.FullCollapse();
    tree.ClearSelection();
    views.Snapshot("WORK", &tree);  // one view per name, holding the later capture
    EXPECT_EQ(views.Views.size(), 1);
    views.Views.append(new TView("Work"));
    EXPECT_EQ(views.GetView("work"), views.Views.last());  // the last match wins
    EXPECT_EQ(views.GetView("none"), nullptr);

    // A manager round-trips with and without version words.
    for (bool flag : {true, false}) {
        const QByteArray bytes = streamOf(views, 6, flag);
        TViewManager copy;
        load(copy, bytes, 6, flag);
        EXPECT_EQ(streamOf(copy, 6, flag), bytes) << flag;
        EXPECT_EQ(copy.GetViewName(1), "Work");
    }

    // The global views also carry the checks.
    TGlobalViewManager* global = GlobalViewManager();
    global->Clear();
    arrange();
    global->Snapshot("checked", &tree);
    EXPECT_EQ(streamOf(*global, 2, false).left(4), QByteArray::fromHex("06000000"));
    tree.SetCheckState(nodeOf(tree, r + "/p/a"), csUncheckedNormal);
    tree.FullCollapse();
    global->ShowView("Checked", &tree);
    EXPECT_TRUE(tree.GetExpanded(nodeOf(tree, r + "/deep/one/two")));
    EXPECT_EQ(selectedPaths(), (QStringList{r + "/p/b", r + "/p/d"}));
    EXPECT_EQ(tree.NodeNamespace(tree.FocusedNode())->GetNameForParsing(), r + "/p/d");
    EXPECT_EQ(nodeOf(tree, r + "/p/a")->CheckState, csCheckedNormal);
    global->Clear();
}

TEST_F(Snapshots, ColumnWidthTogglesComeBack)
{
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    column.SetWidth(100);
    TColumnManager widths(&tree);
    const int widest = tree.GetMaxColumnWidth(0, false);
    widths.ToggleWidthMax(0);
    EXPECT_EQ(column.Width(), widest);
    widths.ToggleWidthMax(0);
    EXPECT_EQ(column.Width(), 100);
    widths.ToggleWidthMax(0);
    widths.ToggleWidthMin(0);
    EXPECT_EQ(column.Width(), column.MinWidth());  // as narrow as the column goes
    widths.ToggleWidthMin(0);
    EXPECT_EQ(column.Width(), widest);  // the width the first toggle made

    TXETColors colors;
    EXPECT_EQ(colors.CompressedTextColor(), 0x0000FFu);
    EXPECT_EQ(colors.EncryptedTextColor(), 0x008040u);
    colors.SetColor(1, 0x123456);
    EXPECT_EQ(colors.FolderTextColor(), 0x123456u);
}

TEST_F(Snapshots, ShowingAViewUsesTheTreesOwnBusyCursor)
{
    arrange();
    TViewManager views;
    views.Snapshot("Work", &tree);
    TGlobalViewManager* global = GlobalViewManager();
    global->Clear();
    global->Snapshot("Work", &tree);
    // Whether the hour-glass is up while the view opens the tree's folders.
    bool cursorUp = false;
    tree.OnExpanded = [&](TBaseDataTree*, PDataNode) { cursorUp = cursorUp || QGuiApplication::overrideCursor(); };
    for (bool noBusyCursor : {false, true}) {
        tree.SetNoBusyCursor(noBusyCursor);
        for (TViewManager* manager : {static_cast<TViewManager*>(&views), static_cast<TViewManager*>(global)}) {
            tree.FullCollapse();
            cursorUp = false;
            manager->ShowView("Work", &tree);
            EXPECT_TRUE(tree.GetExpanded(nodeOf(tree, r + "/deep/one/two")));
            EXPECT_EQ(cursorUp, !noBusyCursor) << "no busy cursor: " << noBusyCursor;
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // and down again
        }
    }
    tree.SetNoBusyCursor(false);
    global->Clear();
}

namespace {

// A device that hands out its bytes as a pipe would: its size is unknown
// until it ends.
class PipeLike : public QIODevice {
public:
    explicit PipeLike(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_bytes.size() - m_at);
        std::memcpy(out, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

// The process's address space held to what it uses now and a little more,
// for the life of the object.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t headroom)
    {
        ::getrlimit(RLIMIT_AS, &m_saved);
        QFile status("/proc/self/status");
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                m_used = rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
        }
        const rlimit capped {m_used + headroom, m_saved.rlim_max};
        m_active = m_used > 0 && ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &m_saved); }
    bool active() const { return m_active; }

private:
    rlimit m_saved {};
    rlim_t m_used = 0;
    bool m_active = false;
};

} // namespace

// A saved view read from a device of unknown size (a pipe) whose lengths say
// far more than it holds: the read fails with a stream error once the bytes
// end, having set aside no more than it read. Each case runs in a child
// process whose address space is held to a few hundred megabytes over what
// it uses, which a text sized from the length alone (up to 2 GB) exceeds.
TEST(ViewStreams, LengthsBeyondAPipesBytesFailWithoutReservingThem)
{
    TView view("Evening");
    view.RootCustomPath = "QQQQ";
    const QByteArray whole = streamOf(view);
    const QByteArray marker = QByteArray::fromHex("5100510051005100");  // "QQQQ" in UTF-16LE
    const qsizetype path = whole.indexOf(marker);
    ASSERT_GT(path, 4);
    ASSERT_TRUE(whole.endsWith(QByteArray::fromHex("07000000" "4500760065006e0069006e006700")));  // 7, "Evening"
    const QByteArray hugeLength = QByteArray::fromHex("ffffff3f");  // 2^30 - 1 units
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"view name", whole.left(whole.size() - 4 - 14) + hugeLength + QByteArray::fromHex("45007600")},
        {"root path", whole.left(path - 4) + hugeLength + marker},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read whole from a buffer, the same bytes fail as well.
        TView fromBuffer;
        EXPECT_THROW(load(fromBuffer, c.bytes), EStreamError);
        EXPECT_EXIT(
            {
                AddressSpaceCap cap(rlim_t(512) << 20);
                if (!cap.active())
                    std::_Exit(3);
                PipeLike pipe(c.bytes);
                TView read;
                int code = 2;
                try {
                    read.LoadFromStream(&pipe, 0, true);
                } catch (const EStreamError&) {
                    code = 0;
                } catch (const std::bad_alloc&) {
                    code = 1;
                }
                std::_Exit(code);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A view file that is a FIFO or a device is refused at once with a stream
// error: reading one would wait for a writer for ever, or never end. Each
// case runs in a child that an alarm ends should the read block.
TEST(ViewStreams, AViewFileThatIsNoRegularFileIsRefusedWithoutReadingIt)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("views");
    const QString fifo = dir + "/fifo.views", device = dir + "/device.views";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", device));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const QString& file : {fifo, device}) {
        SCOPED_TRACE(qPrintable(file));
        EXPECT_EXIT(
            {
                ::alarm(20);
                TViewManager views;
                int code = 2;
                try {
                    views.LoadFromFile(file, 0, true);
                } catch (const EStreamError& e) {
                    code = std::strstr(e.what(), "not a regular file") ? 0 : 1;
                }
                std::_Exit(code);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(Snapshots, RestoringAfterTheSavedFoldersWentSkipsThemAndKeepsTheRest)
{
    // The focused, selected, top and open folders all go between the snapshot
    // and the restore; whatever is left comes back and nothing points at a gone item.
    arrange();
    tree.SetFocusedNode(nodeOf(tree, r + "/deep/one/two"));
    tree.SetSelected(nodeOf(tree, r + "/deep/one/two"), true);
    tree.SetTopNode(nodeOf(tree, r + "/deep/one/two"));
    TXETPersistent snapshot;
    snapshot.SaveTree(&tree, true, true);
    ASSERT_TRUE(QDir(r + "/deep/one").removeRecursively());
    tree.SetActive(false);
    tree.SetActive(true);
    snapshot.RestoreTree(&tree, true, true, true);
    EXPECT_EQ(nodeOf(tree, r + "/deep/one"), nullptr);
    for (PDataNode n = tree.GetFirstSelected(); n; n = tree.GetNextSelected(n))
        EXPECT_TRUE(QFileInfo::exists(tree.NodeNamespace(n)->GetNameForParsing()));
    if (PDataNode f = tree.FocusedNode())
        EXPECT_TRUE(QFileInfo::exists(tree.NodeNamespace(f)->GetNameForParsing()));
    EXPECT_EQ(nodeOf(tree, r + "/p/a")->CheckState, csCheckedNormal);
}

// A list handed back the item it already holds at that place keeps it: it
// used to free it and keep the freed pointer, which it freed again later.
TEST(PersistentLists, AnItemSetInItsOwnPlaceStaysAlive)
{
    TViewList views;
    views.append(new TView(QStringLiteral("a")));
    views.SetItems(0, views.at(0));
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views.at(0)->ViewName, QStringLiteral("a"));

    TLeafNodeList leaves;
    leaves.append(new TLeafNode);
    TLeafNode* leaf = leaves.at(0);
    leaves.SetItems(0, leaf);
    ASSERT_EQ(leaves.size(), 1);
    EXPECT_EQ(leaves.at(0), leaf);
    EXPECT_EQ(leaf->Owner, &leaves);
}
