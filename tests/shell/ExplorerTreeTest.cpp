// The explorer tree offscreen: activation builds the Desktop with Home,
// Computer and Network, folders list lazily in the folder's order, BrowseTo
// walks to a scratch path and GetSelectedPath gives it back.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/ContextMenuManager.h"
#include "shell/ExplorerCombobox.h"
#include "shell/ExplorerListview.h"
#include "shell/VXShellNotifier.h"
#include "shell/IconRegistry.h"
#include "shell/NodeStorage.h"
#include "shell/VXExplorerTree.h"
#include "shell/XETViews.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <set>
#include <stdexcept>
#include <thread>

#include <unistd.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_tree_test {

using shelltest::nodeOf;
using shelltest::ShellStarted;

namespace {

// The folder browser's switches: a read-only picker with threaded icons
// and expand marks and without the trash.
void dialogOptions(TCustomVXExplorerTree& tree)
{
    tree.SetXETFolderOptions(toFoldersExpandable | toForceHideRecycleBin | toThreadedExpandMark);
    tree.SetXETImageOptions(toImages | toThreadedImages);
    tree.SetXETMiscOptions(toBrowseExecuteFolder | toRightButtonSelect | toXETReadOnly);
    tree.SetXETShellOptions(0);
    tree.SetXETSyncOptions(0);
}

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
    dialogOptions(tree);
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
    session.mkdir("walk/Alpha/inside");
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

    // Opening the target after closing everything else leaves only the path open.
    ASSERT_TRUE(tree.BrowseTo(session.root() + "/walk/Alpha", true, true, false, true));
    PDataNode alpha = tree.FocusedNode();
    EXPECT_EQ(tree.GetText(alpha), "Alpha");
    EXPECT_EQ(tree.GetFirstSelected(), alpha);
    EXPECT_EQ(childTexts(tree, alpha), QStringList{"inside"});
    std::set<PDataNode> path;
    for (PDataNode n = alpha; n != tree.RootNode(); n = n->Parent)
        path.insert(n);
    std::set<PDataNode> open;
    for (PDataNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
        if (tree.GetExpanded(n))
            open.insert(n);
    EXPECT_EQ(open, path);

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

// What an explorer tree starts with, that it never streams its nodes, that
// a change of the kinds listed keeps the user's view, and that it follows
// the tree and the combo box it is linked to until they go.
TEST(ExplorerTree, DefaultsKeptViewsAndLinks)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString open = session.mkdir("kinds/open");
    const QString inner = session.mkdir("kinds/open/inner");
    QFile(open + "/file.txt").open(QIODevice::WriteOnly);
    TVXExplorerTree tree;
    EXPECT_EQ(tree.TreeOptions().PaintOptions().bits(), 14882u);
    EXPECT_EQ(tree.DefaultNodeHeight(), 17);
    EXPECT_EQ(tree.Header().Height(), 17);
    EXPECT_EQ(tree.HintMode(), hmHint);
    EXPECT_EQ(tree.DragHeight(), 250);
    EXPECT_EQ(tree.DragWidth(), 150);
    EXPECT_EQ(tree.ClipboardFormats().Names(), QStringList{"Data Tree Data"});

    tree.SetActive(true);
    const unsigned count = tree.TotalCount();
    QByteArray stream;
    tree.SaveToStream(stream);
    EXPECT_TRUE(stream.isEmpty());
    tree.LoadFromStream(QByteArray(64, 'x'));
    EXPECT_EQ(tree.TotalCount(), count);

    // The expand marks look for the kinds listed, and for nothing else.
    struct Case {
        TFileObjects objects, kept;
        uint32_t enumFlags;
    };
    const Case cases[] = {
        {foFolders, foFolders, 0x20},
        {foFolders | foNonFolders | foShareable, foFolders | foNonFolders, 0x60},
        {foFolders | foHidden | foStorage | foNetworkPrinters, foFolders | foHidden | foStorage, 0xA0},
    };
    ASSERT_TRUE(tree.BrowseTo(inner));
    for (const Case& c : cases) {
        tree.SetFileObjects(c.objects);
        EXPECT_EQ(tree.FileObjects(), c.kept) << c.objects;
        EXPECT_EQ(tree.GetEnumFlags(), c.enumFlags) << c.objects;
        // Built again with the selection and the open folders kept.
        EXPECT_EQ(tree.GetSelectedPath(), inner) << c.objects;
        PItemIDList p = PathToPIDL(open);
        PDataNode openNode = tree.FindNode(p);
        std::free(p);
        ASSERT_NE(openNode, nullptr);
        EXPECT_TRUE(tree.GetExpanded(openNode));
        EXPECT_EQ(childTexts(tree, openNode).contains("file.txt"), bool(c.kept & foNonFolders)) << c.objects;
    }

    // Linked to another tree: it follows, and forgets the tree that goes.
    auto leader = std::make_unique<TVXExplorerTree>();
    leader->SetActive(true);
    tree.SetVXExplorerTree(leader.get());
    EXPECT_EQ(tree.VXExplorerTree(), leader.get());
    ASSERT_TRUE(leader->BrowseTo(open));
    EXPECT_EQ(tree.GetSelectedPath(), open);
    leader.reset();
    EXPECT_EQ(tree.VXExplorerTree(), nullptr);

    // Linked to a combo box: the same.
    auto box = std::make_unique<TVXExplorerCombobox>();
    box->SetActive(true);
    tree.SetExplorerComboBox(box.get());
    ASSERT_TRUE(box->SetSelectedPath(inner));
    EXPECT_EQ(tree.GetSelectedPath(), inner);
    box.reset();
    EXPECT_EQ(tree.ExplorerComboBox(), nullptr);
}

// A change the notifier has already sent is handled when the notifier is
// switched off, not lost with the registration.
TEST(ExplorerTree, SwitchingTheNotifierOffHandlesWhatItAlreadySent)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("late");
    QFile(dir + "/old.txt").open(QIODevice::WriteOnly);  // an open folder has children
    TVXExplorerTree tree;
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetActive(true);
    tree.SetChangeNotifierEnabled(true);
    ASSERT_TRUE(tree.BrowseTo(dir));
    tree.SetExpanded(tree.FocusedNode(), true);
    shelltest::pumpUntil([&] {
        const auto paths = ChangeNotifier()->WatchedPaths();
        return std::find(paths.begin(), paths.end(), QFile::encodeName(dir)) != paths.end();
    });
    const int delay = TVXChangeDispatchThread::DispatchDelayMs;
    TVXChangeDispatchThread::DispatchDelayMs = 20;
    QFile(dir + "/new.txt").open(QIODevice::WriteOnly);
    // No event is handled meanwhile: the batch waits on its way to the tree.
    QElapsedTimer waited;
    waited.start();
    while (ChangeNotifier()->BatchesOnTheWay() == 0 && waited.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(ChangeNotifier()->BatchesOnTheWay(), 0) << "no batch came within a minute";
    tree.SetChangeNotifierEnabled(false);
    TVXChangeDispatchThread::DispatchDelayMs = delay;
    PItemIDList p = PathToPIDL(dir + "/new.txt");
    EXPECT_NE(tree.FindNode(p), nullptr);
    std::free(p);
}

// A share below Network that no listing shows is reached all the same.
TEST(ExplorerTree, AShareBelowNetworkGetsANodeOfItsOwn)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString share = session.mkdir("share");
    TVXExplorerTree tree;
    tree.SetActive(true);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    PDataNode network = nullptr;
    for (PDataNode c = tree.GetFirstChild(desktop); c; c = tree.GetNextSibling(c))
        if (tree.GetText(c) == "Network")
            network = c;
    ASSERT_NE(network, nullptr);
    tree.SetExpanded(network, true);
    ASSERT_FALSE(childTexts(tree, network).contains("share"));
    const QByteArray pidl = shellids::MakeList(
        {shellids::VirtualItem(shellids::vfNetwork), shellids::AnchorItem(QFile::encodeName(share))});
    ASSERT_TRUE(tree.BrowseToByPIDL(reinterpret_cast<PCItemIDList>(pidl.constData())));
    EXPECT_EQ(tree.FocusedNode()->Parent, network);
    EXPECT_TRUE(childTexts(tree, network).contains("share"));
    EXPECT_EQ(tree.FocusedNode()->CheckType, ctNone);
}

TEST(ExplorerTree, RootChangesCustomRootsAndActivation)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("roots/music/live");
    QFile(session.root() + "/roots/song.mp3").open(QIODevice::WriteOnly);
    TVXExplorerTree tree;
    struct Asked {
        int value;
        QString current, next;
    };
    QList<Asked> asked;
    bool allow = true;
    int changes = 0, rebuilds = 0;
    tree.OnRootChanging = [&](TCustomVXExplorerTree*, int value, TNamespace* current, TNamespace* ns, bool& ok) {
        asked.append({value, current ? current->GetNameInFolder() : "-", ns ? ns->GetNameInFolder() : "-"});
        ok = allow;
    };
    tree.OnRootChange = [&](TCustomVXExplorerTree*) { ++changes; };
    tree.OnRootRebuild = [&](TCustomVXExplorerTree*) { ++rebuilds; };
    const auto top = [&] { return tree.RootNodeCount() ? tree.GetText(tree.GetFirstChild(tree.RootNode())) : "-"; };

    // Active twice builds once; the first node takes the focus.
    tree.SetActive(true);
    tree.SetActive(true);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(top(), "Desktop");
    EXPECT_EQ(tree.FocusedNode(), tree.GetFirstChild(tree.RootNode()));

    // A veto changes nothing; the same value again still rebuilds.
    allow = false;
    tree.SetRootFolder(17);
    EXPECT_EQ(top(), "Desktop");
    EXPECT_EQ(tree.RootFolder(), rfDesktop);
    allow = true;
    tree.SetRootFolder(rfDesktop);
    EXPECT_EQ(rebuilds, 2);
    tree.SetRootFolder(17);
    EXPECT_EQ(top(), "Computer");
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].value, 17);
    EXPECT_EQ(asked[0].current, "Desktop");
    EXPECT_EQ(asked[0].next, "Computer");
    EXPECT_EQ(changes, 2);

    // A custom path: only an existing folder is taken, with a trailing "/";
    // the event is asked every time.
    asked.clear();
    tree.SetRootFolderCustomPath(session.root() + "/roots/song.mp3");
    tree.SetRootFolderCustomPath(session.root() + "/roots/missing");
    EXPECT_EQ(top(), "Computer");
    tree.SetRootFolderCustomPath(session.root() + "/roots/music");
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[1].next, "-");  // an unparsable or missing path has no item
    EXPECT_EQ(tree.RootFolder(), rfCustom);
    EXPECT_EQ(tree.RootFolderCustomPath(), session.root() + "/roots/music/");
    EXPECT_EQ(top(), "music");
    ASSERT_TRUE(tree.BrowseTo(dir));
    EXPECT_EQ(tree.GetSelectedPath(), dir);

    // A custom item list; the custom path goes.
    PItemIDList computer = SpecialFolderPIDL(17);
    tree.SetRootFolderCustomPIDL(computer);
    std::free(computer);
    EXPECT_EQ(tree.RootFolder(), rfCustomPIDL);
    EXPECT_TRUE(tree.RootFolderCustomPath().isEmpty());
    EXPECT_EQ(top(), "Computer");

    // Rebuilds held back run once at the last release.
    rebuilds = 0;
    tree.BeginRebuild();
    tree.BeginRebuild();
    tree.RebuildTree();
    tree.EndRebuild();
    EXPECT_EQ(rebuilds, 0);
    tree.EndRebuild();
    EXPECT_EQ(rebuilds, 1);

    // Off and on again builds from scratch: open folders are closed.
    tree.SetRootFolderCustomPath(session.root() + "/roots");
    ASSERT_TRUE(tree.BrowseTo(dir));
    tree.SetActive(false);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    EXPECT_EQ(tree.RootFolder(), rfCustom);  // the root stays
    tree.SetActive(true);
    PDataNode rootsNode = tree.GetFirstChild(tree.RootNode());
    EXPECT_EQ(tree.GetText(rootsNode), "roots");
    EXPECT_FALSE(tree.GetExpanded(tree.GetFirstChild(rootsNode)));

    // A copy takes the root, the option sets, the settings, the colours and Active.
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toShowOpenIconOnSelect);
    tree.XETColors().SetColor(1, 0x123456);
    tree.SetFileSizeFormat(fsfActual);
    tree.SetColumnMenuItemCount(5);
    TVXExplorerTree copy;
    copy.Assign(tree);
    EXPECT_EQ(copy.XETColors().FolderTextColor(), TColor(0x123456));
    EXPECT_EQ(copy.XETColors().CompressedTextColor(), tree.XETColors().CompressedTextColor());
    EXPECT_EQ(copy.FileSizeFormat(), fsfActual);
    EXPECT_EQ(copy.ColumnMenuItemCount(), 5);
    EXPECT_TRUE(copy.Active());
    EXPECT_EQ(copy.RootFolder(), rfCustom);
    EXPECT_EQ(copy.RootFolderCustomPath(), tree.RootFolderCustomPath());
    EXPECT_EQ(copy.XETFolderOptions(), tree.XETFolderOptions());
    ASSERT_EQ(copy.RootNodeCount(), 1u);
    EXPECT_EQ(copy.GetText(copy.GetFirstChild(copy.RootNode())), "roots");
    EXPECT_TRUE(copy.BrowseTo(dir));

    // Called directly, with no item prepared, the custom root leaves the tree empty.
    copy.SetRootFolder(rfCustom);
    EXPECT_EQ(copy.RootNodeCount(), 0u);
    EXPECT_EQ(copy.RootFolderNamespace(), nullptr);
}

TEST(ExplorerTree, BusyPeriodsOfEveryTreeShowOneHourGlass)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    TVXExplorerTree a, b;
    const auto cursors = [] {
        int n = 0;
        for (; QGuiApplication::overrideCursor(); ++n)
            QGuiApplication::restoreOverrideCursor();
        for (int i = 0; i < n; ++i)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        return n;
    };
    a.BeginBusy(true);
    a.BeginBusy(true);  // nested
    b.BeginBusy(true);  // overlapping
    EXPECT_EQ(cursors(), 1);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    a.BeginBusy(false);
    EXPECT_EQ(cursors(), 1);
    a.BeginBusy(false);
    b.BeginBusy(false);
    EXPECT_EQ(cursors(), 0);

    // Switching the cursor off ends a busy period at once; while off, nothing shows.
    a.BeginBusy(true);
    a.SetNoBusyCursor(true);
    EXPECT_EQ(cursors(), 0);
    a.BeginBusy(true);
    EXPECT_EQ(cursors(), 0);
    a.SetNoBusyCursor(false);
    {
        TVXExplorerTree gone;
        gone.BeginBusy(true);
    }
    EXPECT_EQ(cursors(), 0);  // a tree never leaves its hour-glass behind
}

TEST(ExplorerTree, IconsAndExpandMarksArriveFromTheRequestThreads)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    session.mkdir("marks/files only");
    QFile(session.root() + "/marks/files only/a.txt").open(QIODevice::WriteOnly);
    session.mkdir("marks/with sub/sub");
    TVXExplorerTree tree;
    dialogOptions(tree);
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
        list = (tree.*&Peek::DoGetImageIndex)(n, ikNormal, -1, ghosted, index);
        return index;
    };
    EXPECT_EQ(iconOf(computer), IconRegistry::kUnknownFile);
    EXPECT_TRUE(ns->GetThreadIconLoading());
    shelltest::pumpUntil([&] { return ns->GetThreadIconLoaded(); });
    EXPECT_EQ(iconOf(computer), IconRegistry::Instance().IndexOf("computer"));
    EXPECT_FALSE(ns->GetThreadIconLoading());
    {
        // An item that already knows its icon shows it while the worker is asked.
        TVXExplorerTree other;
        dialogOptions(other);
        other.SetActive(true);
        PDataNode item = other.GetNextSibling(other.GetFirstChild(other.GetFirstChild(other.RootNode())));
        TNamespace* itemNS = other.NodeNamespace(item);
        ASSERT_EQ(other.GetText(item), "Computer");
        const int known = itemNS->GetIconIndex(false, 0);
        ASSERT_FALSE(itemNS->GetThreadIconLoaded());
        struct Peek : TVXExplorerTree {
            using TVXExplorerTree::DoGetImageIndex;
        };
        int shown = -1;
        (other.*&Peek::DoGetImageIndex)(item, ikNormal, -1, ghosted, shown);
        EXPECT_TRUE(itemNS->GetThreadIconLoading());
        EXPECT_EQ(shown, known);
        EXPECT_EQ(known, IconRegistry::Instance().IndexOf("computer"));
    }

    ASSERT_TRUE(tree.BrowseTo(session.root() + "/marks"));
    PDataNode marks = tree.FocusedNode();
    PDataNode filesOnly = tree.GetFirstChild(marks);
    PDataNode withSub = tree.GetNextSibling(filesOnly);
    ASSERT_EQ(tree.GetText(filesOnly), "files only");
    EXPECT_TRUE(tree.GetHasChildren(filesOnly));  // a button until the worker answers
    shelltest::pumpUntil([&] { return !tree.GetHasChildren(filesOnly); });
    EXPECT_FALSE(tree.GetHasChildren(filesOnly));
    EXPECT_TRUE(tree.GetHasChildren(withSub));

    // Answers for nodes that are gone never arrive: rebuilt while requests
    // run, the tree's new nodes get their own answers.
    tree.SetActive(false);
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(session.root() + "/marks"));
    marks = tree.FocusedNode();
    filesOnly = tree.GetFirstChild(marks);
    withSub = tree.GetNextSibling(filesOnly);
    ASSERT_EQ(tree.GetText(filesOnly), "files only");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tree.GetHasChildren(filesOnly); }));
    EXPECT_TRUE(tree.GetHasChildren(withSub));
}

namespace {

// Pixels in area that differ from the background colour.
int ink(const QImage& image, QRect area, QRgb ground)
{
    area &= image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) != ground;
    return n;
}

// Pixels in area with a clear colour (icons), as against greys (lines, text).
int coloured(const QImage& image, QRect area)
{
    area &= image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += QColor(image.pixel(x, y)).hsvSaturation() > 60;
    return n;
}

} // namespace

// What reaches a real screen: the test runs itself again in a private X
// session (Xvfb, openbox, the xcb platform), grabs the tree's window from
// the screen and looks for the icons, the lines and the names where the
// tree's geometry puts them. With QM_SHELL_SCREENSHOT=<file.png> the
// screen images are kept.
TEST(ExplorerTree, RealWindowShowsIconsLinesAndNames)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (!qmtest::haveProgram("Xvfb") || !qmtest::haveProgram("openbox"))
            GTEST_SKIP() << "needs Xvfb and openbox";
        const auto r = qmtest::run(qmtest::sourcePath("/scripts/xsession"),
                                   {QCoreApplication::applicationFilePath(),
                                    "--gtest_filter=ExplorerTree.RealWindowShowsIconsLinesAndNames"});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.constData();
        return;
    }
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString base = session.mkdir("Music/Albums/Live");
    session.mkdir("Music/Singles");
    session.mkdir("Music/.cache");
    QFile::link(session.root() + "/Music/Albums", session.root() + "/Music/Albums link");
    TVXExplorerTree tree;
    tree.resize(360, 420);
    dialogOptions(tree);
    tree.SetFileObjects(foFolders | foHidden);
    tree.SetActive(true);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    ASSERT_TRUE(tree.BrowseTo(base));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(tree); })) << "every icon and expand mark in";
    tree.viewport()->repaint();
    QApplication::processEvents();

    QWidget* view = tree.viewport();
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, at.x(), at.y(), view->width(), view->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage render = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), render.size());
    int differing = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            differing += screen.pixel(x, y) != render.pixel(x, y);
    EXPECT_LT(differing, screen.width() * screen.height() / 100) << "the screen shows what the tree drew";

    const QRgb ground = screen.pixel(screen.width() - 2, screen.height() - 2);
    PDataNode live = tree.FocusedNode();
    PDataNode albums = live->Parent;
    PDataNode music = albums->Parent;
    for (PDataNode node : {music, albums, live}) {
        ASSERT_NE(node, nullptr);
        const QString name = tree.GetText(node);
        const QRect text = tree.GetDisplayRect(node, NoColumn, true);
        ASSERT_TRUE(view->rect().intersects(text)) << qPrintable(name);
        EXPECT_GT(ink(screen, text, ground), 15) << qPrintable(name) << ": its name is drawn";
        // The icon stands left of the name: a coloured image, never grey lines alone.
        const QRect icon(text.left() - 22, text.top(), 22, text.height());
        EXPECT_GT(coloured(screen, icon), 20) << qPrintable(name) << ": its icon is drawn";
        // Left of the icon run the tree lines (and the button of a folder).
        EXPECT_GT(ink(screen, QRect(0, text.top(), icon.left() - 1, text.height()), ground), 3)
            << qPrintable(name) << ": lines are drawn";
    }
    // The selected folder's name on the highlight.
    const QRect liveText = tree.GetDisplayRect(live, NoColumn, true);
    const QColor highlight = tree.palette().color(QPalette::Highlight);
    int highlighted = 0;
    for (int x = liveText.left(); x < liveText.right(); ++x)
        highlighted += QColor(screen.pixel(x, liveText.top() + 1)) == highlight;
    EXPECT_GT(highlighted, liveText.width() / 2) << "the selected folder is highlighted";
    // The hidden folder is drawn ghosted: its icon is paler than its sibling's.
    PDataNode cache = tree.GetFirstChild(music);
    ASSERT_EQ(tree.GetText(cache), ".cache");
    const QRect cacheText = tree.GetDisplayRect(cache, NoColumn, true);
    const QRect albumsText = tree.GetDisplayRect(albums, NoColumn, true);
    EXPECT_LT(coloured(screen, QRect(cacheText.left() - 22, cacheText.top(), 22, cacheText.height())),
              coloured(screen, QRect(albumsText.left() - 22, albumsText.top(), 22, albumsText.height())));

    const QString out = qEnvironmentVariable("QM_SHELL_SCREENSHOT");
    if (out.isEmpty())
        return;
    EXPECT_TRUE(screen.save(out));
    // The top of the namespace, with Computer open.
    tree.FullCollapse();
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    tree.SetExpanded(desktop, true);
    tree.SetExpanded(tree.GetNextSibling(tree.GetFirstChild(desktop)), true);
    tree.ScrollIntoView(desktop, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(tree); }));
    EXPECT_TRUE(tree.grab().save(QString(out).replace(".png", "-top.png")));
    // No node for the Desktop, large icons, and the open icon on the selected folder.
    tree.SetDefaultNodeHeight(34);
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder | toShowOpenIconOnSelect);
    tree.SetXETImageOptions(tree.XETImageOptions() | toLargeImages);
    ASSERT_TRUE(tree.BrowseTo(session.root() + "/Music/Albums"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(tree); }));
    EXPECT_TRUE(tree.grab().save(QString(out).replace(".png", "-options.png")));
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
    // Looked up each time: a re-read of a folder above it makes its node anew.
    PItemIDList watchedPIDL = PathToPIDL(dir);
    const auto watchedTexts = [&] { return childTexts(tree, tree.FindNode(watchedPIDL)); };
    EXPECT_EQ(watchedTexts(), (QStringList{"a", "b", "c"}));

    // Another process adds a folder and removes the focused one.
    qmtest::run("sh", {"-c", QString("mkdir '%1/new' && rmdir '%1/b'").arg(dir)});
    shelltest::pumpUntil([&] { return watchedTexts() == QStringList{"a", "c", "new"}; });
    EXPECT_EQ(watchedTexts(), (QStringList{"a", "c", "new"}));
    ASSERT_NE(tree.FocusedNode(), nullptr);
    EXPECT_EQ(tree.GetText(tree.FocusedNode()), "a");  // the focus moved to the neighbour before it

    // A busy tree hands the batch back, also when it comes again, and
    // catches up once ready.
    tree.SetBusy(true);
    qmtest::run("sh", {"-c", QString("mkdir '%1/later'").arg(dir)});
    EXPECT_TRUE(QTest::qWaitFor([] { return ShellNotifyManager()->QueuedCount() > 0; }));
    ShellNotifyManager()->RedeliverNow();
    EXPECT_EQ(watchedTexts().size(), 3);
    tree.SetBusy(false);
    shelltest::pumpUntil([&] { return watchedTexts().size() == 4; });
    EXPECT_EQ(watchedTexts(), (QStringList{"a", "c", "later", "new"}));
    std::free(watchedPIDL);
    tree.SetChangeNotifierEnabled(false);
    EXPECT_FALSE(ChangeNotifier()->HasWatcher());
}

namespace {

// A tree in a scratch session that takes several folders into its
// selection and hears the changes other programs make.
struct WatchingTree {
    shelltest::ScratchSession session;
    ShellStarted started;
    TVXExplorerTree tree;
    WatchingTree()
    {
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.SetActive(true);
        tree.SetChangeNotifierEnabled(true);
    }
    // A case's own folder, holding a, m/inner/deep and z/k.
    QString MakeCaseFolder()
    {
        const QString dir = session.mkdir(QString("case%1").arg(++FCases));
        for (const char* name : {"a", "m/inner/deep", "z/k"})
            session.mkdir(QString("case%1/%2").arg(FCases).arg(name));
        return dir;
    }
    // The folder at `path` is selected and focused, and nothing else is selected.
    void ExpectSelectedAlone(const QString& path)
    {
        PDataNode node = nodeOf(tree, path);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(tree.GetSelectedPath(), path);
        EXPECT_EQ(tree.FocusedNode(), node);
        EXPECT_EQ(tree.SelectedCount(), 1u);
    }

private:
    int FCases = 0;
};

} // namespace

// Another program renames the selected, open folder or a folder above it:
// the folder the user selected stays selected and focused under its new
// path, wherever the new name sorts, with no neighbour left selected beside
// it; when it is not there under the new path, the nearest folder
// above it that is takes the selection.
TEST(ExplorerTree, ARenameFromOutsideKeepsTheSelectedFolderSelected)
{
    WatchingTree watching;
    TVXExplorerTree& tree = watching.tree;
    struct Case {
        const char* what;
        const char* selected;  // below the case's folder, which holds a, m/inner/deep and z/k
        const char* command;   // run in the case's folder
        const char* expected;
    };
    const Case cases[] = {
        {"the folder itself", "m/inner", "mv m/inner m/renamed", "m/renamed"},
        {"its parent, to a name sorting before", "m/inner", "mv m b", "b/inner"},
        {"its parent, to a name sorting after", "m/inner", "mv m y", "y/inner"},
        {"its grandparent", "m/inner/deep", "mv m b", "b/inner/deep"},
        {"its parent, the folder gone meanwhile", "m/inner", "mv m b && rm -r b/inner", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = watching.MakeCaseFolder();
        ASSERT_TRUE(tree.BrowseTo(dir + "/" + c.selected));
        tree.SetExpanded(tree.FocusedNode(), true);
        ASSERT_EQ(tree.GetSelectedPath(), dir + "/" + c.selected);
        ASSERT_EQ(qmtest::run("sh", {"-c", QString("cd '%1' && %2").arg(dir, c.command)}).exitCode, 0);
        const QString expected = dir + "/" + c.expected;
        shelltest::pumpUntil([&] {
            return nodeOf(tree, expected) && !nodeOf(tree, dir + "/" + c.selected) && tree.GetSelectedPath() == expected;
        });
        watching.ExpectSelectedAlone(expected);
    }
    tree.SetChangeNotifierEnabled(false);
}

TEST(ExplorerTree, AMoveFromOutsideIntoAShownFolderKeepsASelection)
{
    WatchingTree watching;
    TVXExplorerTree& tree = watching.tree;
    struct Case {
        const char* what;
        bool targetOpen;       // whether z, the folder moved into, is expanded
        const char* command;   // run in the case's folder, which holds a, m/inner/deep and z/k; m/inner is selected
        const char* expected;
    };
    const Case cases[] = {
        {"into an open folder", true, "mv m z/m", "z/m/inner"},
        {"into a closed folder", false, "mv m z/m", "z/m/inner"},
        {"into an open folder, the folder gone meanwhile", true, "mv m z/m && rm -r z/m/inner", "z/m"},
        {"into a closed folder, the folder gone meanwhile", false, "mv m z/m && rm -r z/m/inner", "z/m"},
        {"into an open folder, then removed", true, "mv m z/m && rm -r z/m", "a"},
        // The file system gives a removed folder's number to the next new
        // one at once: that folder is another, not the one that went.
        {"removed, and a new folder made beside it", true, "rm -r m && mkdir n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = watching.MakeCaseFolder();
        if (c.targetOpen) {
            ASSERT_TRUE(tree.BrowseTo(dir + "/z/k"));
        }
        ASSERT_TRUE(tree.BrowseTo(dir + "/m/inner"));
        tree.SetExpanded(tree.FocusedNode(), true);
        ASSERT_EQ(tree.GetSelectedPath(), dir + "/m/inner");
        ASSERT_EQ(tree.GetExpanded(nodeOf(tree, dir + "/z")), c.targetOpen);
        ASSERT_EQ(qmtest::run("sh", {"-c", QString("cd '%1' && %2").arg(dir, c.command)}).exitCode, 0);
        if (!c.expected) {
            // Not the new folder: a neighbour or the folder above it.
            shelltest::pumpUntil([&] {
                return !nodeOf(tree, dir + "/m") && nodeOf(tree, dir + "/n") && !tree.GetSelectedPath().isEmpty();
            });
            EXPECT_TRUE(tree.GetSelectedPath() == dir + "/a" || tree.GetSelectedPath() == dir)
                << tree.GetSelectedPath().toStdString();
            EXPECT_EQ(tree.SelectedCount(), 1u);
            continue;
        }
        const QString expected = dir + "/" + c.expected;
        shelltest::pumpUntil([&] {
            return !nodeOf(tree, dir + "/m") && tree.GetSelectedPath() == expected;
        });
        watching.ExpectSelectedAlone(expected);
    }
    tree.SetChangeNotifierEnabled(false);
}

namespace {

// The tree is no Peek: its protected members are reached through member
// pointers, as a downcast to a class the object is not would be undefined.
struct Peek : TVXExplorerTree {
    using TVXExplorerTree::DoGetImageIndex;
};

int iconOf(TVXExplorerTree& tree, PDataNode node, TDTImageKind kind)
{
    bool ghosted = false;
    int index = -1;
    (tree.*&Peek::DoGetImageIndex)(node, kind, -1, ghosted, index);
    return index;
}

// A batch as the notifier hands it over, holding the tree's one reference.
TVXShellEventList* batch(std::initializer_list<TVXShellEvent*> events)
{
    auto* list = new TVXShellEventList();
    list->RefCount = 1;
    for (TVXShellEvent* e : events)
        list->Items.push_back(e);
    return list;
}

// An item's list, made while it exists (a list carries the item's kind).
QByteArray pidlOf(const QString& path)
{
    PItemIDList p = PathToPIDL(path);
    const QByteArray bytes = PIDLToBytes(p);
    std::free(p);
    return bytes;
}

TVXShellEvent* event(TVXShellNotifyEvent kind, const QByteArray& pidl1, const QByteArray& pidl2 = {})
{
    auto list = [](const QByteArray& b) { return b.isEmpty() ? nullptr : reinterpret_cast<PCItemIDList>(b.constData()); };
    return TVXShellEvent::Make(kind, list(pidl1), list(pidl2));
}

TVXShellEvent* event(TVXShellNotifyEvent kind, const QString& path)
{
    return event(kind, pidlOf(path));
}

} // namespace

TEST(ExplorerTree, OptionSettersOnALiveTree)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("opts/inner/deeper");
    TVXExplorerTree tree;
    tree.SetActive(true);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    // The defaults show the trash and ask for icons and marks on this thread.
    EXPECT_EQ(childTexts(tree, desktop), (QStringList{"Home", "Computer", "Network", "Trash"}));
    EXPECT_FALSE(tree.ThreadedImagesActive());
    EXPECT_FALSE(tree.ThreadedExpandMarkActive());

    // The tree control's sets as the explorer keeps them.
    TVXExplorerTreeOptions& options = tree.XETOptions();
    EXPECT_EQ(&options, &tree.TreeOptions());
    TDTAutoOptions autoSort = options.AutoOptions();
    autoSort += toAutoSort;
    options.SetAutoOptions(autoSort);
    EXPECT_FALSE(options.AutoOptions().contains(toAutoSort));
    options.SetSelectionOptions({toMultiSelect, toLevelSelectConstraint});
    EXPECT_EQ(options.SelectionOptions(), TDTSelectionOptions({toMultiSelect, toSiblingSelectConstraint}));

    // Which changes build the tree again: a rebuild focuses the first node.
    const auto rebuilds = [&](const std::function<void()>& change) {
        EXPECT_TRUE(tree.BrowseTo(dir));
        change();
        return tree.FocusedNode() == tree.GetFirst();
    };
    const TXETFolderOptions folders = tree.XETFolderOptions();
    EXPECT_FALSE(rebuilds([&] { options.SetXETFolderOptions(folders | toShowOpenIconOnSelect); }));
    EXPECT_FALSE(rebuilds([&] { options.SetXETFolderOptions(folders | toShowOpenIconOnSelect); }));  // unchanged
    EXPECT_TRUE(rebuilds([&] { options.SetXETFolderOptions(folders | toShowOpenIconOnSelect | toForceHideRecycleBin); }));
    EXPECT_EQ(childTexts(tree, tree.GetFirstChild(tree.RootNode())), (QStringList{"Home", "Computer", "Network"}));
    EXPECT_TRUE(rebuilds([&] { options.SetXETImageOptions(tree.XETImageOptions() | toHideOverlay); }));
    EXPECT_TRUE(rebuilds([&] { options.SetXETShellOptions(tree.XETShellOptions() ^ toRightAlignSizeColumn); }));
    EXPECT_FALSE(rebuilds([&] { options.SetXETShellOptions(tree.XETShellOptions() | toShellHints); }));

    // Threaded icons and expand marks follow their bits.
    options.SetXETFolderOptions(tree.XETFolderOptions() | toThreadedExpandMark);
    options.SetXETImageOptions(tree.XETImageOptions() | toThreadedImages);
    EXPECT_TRUE(tree.ThreadedExpandMarkActive());
    EXPECT_TRUE(tree.ThreadedImagesActive());
    options.SetXETImageOptions(tree.XETImageOptions() & ~toThreadedImages);
    EXPECT_FALSE(tree.ThreadedImagesActive());

    // Tracking mounted drives needs the notifier; dropping the notifier
    // drops the tracking too.
    options.SetXETMiscOptions(tree.XETMiscOptions() | toTrackChangesInMappedDrives);
    EXPECT_TRUE(tree.XETMiscOptions() & toChangeNotifierThread);
    EXPECT_TRUE(tree.ChangeNotifierEnabled());
    tree.EndSession();  // log-out lets the tree go from the notifier
    EXPECT_FALSE(tree.ChangeNotifierEnabled());
    tree.SetChangeNotifierEnabled(true);
    options.SetXETMiscOptions(tree.XETMiscOptions() & ~toChangeNotifierThread);
    EXPECT_FALSE(tree.XETMiscOptions() & (toChangeNotifierThread | toTrackChangesInMappedDrives));
    EXPECT_FALSE(tree.ChangeNotifierEnabled());
    EXPECT_FALSE(ChangeNotifier()->HasWatcher());

    // Assigning copies every explorer set, and the text tree's sets too.
    options.SetStringOptions({toShowStaticText});
    options.SetEditOptions(toVerticalEdit);
    options.SetXETSyncOptions(toExpandTarget);
    TVXExplorerTree copy;
    options.AssignTo(copy.TreeOptions());
    EXPECT_EQ(copy.XETOptions().StringOptions(), TDTStringOptions({toShowStaticText}));
    EXPECT_EQ(copy.XETOptions().EditOptions(), toVerticalEdit);
    EXPECT_EQ(copy.XETSyncOptions(), TXETSyncOptions(toExpandTarget));
    EXPECT_EQ(copy.XETFolderOptions(), tree.XETFolderOptions());
    EXPECT_EQ(copy.XETImageOptions(), tree.XETImageOptions());
    EXPECT_EQ(copy.XETMiscOptions(), tree.XETMiscOptions());
    EXPECT_EQ(copy.XETShellOptions(), tree.XETShellOptions());
    EXPECT_EQ(copy.TreeOptions().SelectionOptions(), tree.TreeOptions().SelectionOptions());
}

TEST(ExplorerTree, FolderOptionsShapeTheTree)
{
    shelltest::ScratchSession session;
    const QString docs = session.mkdir("home/Documents");
    ShellStarted started;
    const QString dir = session.mkdir("shape/sub/leaf");
    TVXExplorerTree tree;
    tree.SetActive(true);

    // Without a node of its own, the root's children are the top level;
    // walks and lookups still start there.
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder | toForceHideRecycleBin);
    EXPECT_EQ(childTexts(tree, tree.RootNode()), (QStringList{"Home", "Computer", "Network"}));
    EXPECT_FALSE(tree.GetExpanded(tree.GetFirstChild(tree.RootNode())));
    ASSERT_TRUE(tree.BrowseTo(dir));
    EXPECT_EQ(tree.GetSelectedPath(), dir);
    PItemIDList desktopPIDL = SpecialFolderPIDL(0);
    EXPECT_FALSE(tree.BrowseToByPIDL(desktopPIDL));  // the Desktop itself has no node
    std::free(desktopPIDL);
    tree.SetXETFolderOptions(tree.XETFolderOptions() & ~toHideRootFolder);

    // The documents folder joins the Desktop's children.
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toForceShowMyDocuments);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    EXPECT_EQ(childTexts(tree, desktop), (QStringList{"Home", "Computer", "Network", "Documents"}));
    PDataNode docsNode = tree.GetLastChild(desktop);
    EXPECT_EQ(tree.NodeNamespace(docsNode)->GetNameForParsing(), docs);

    // OnCustomNamespace adds nodes of the application's own after a folder is listed.
    int customCalls = 0;
    tree.OnCustomNamespace = [&](TCustomVXExplorerTree*, PDataNode) { ++customCalls; };
    ASSERT_TRUE(tree.BrowseTo(session.root() + "/shape"));
    EXPECT_GT(customCalls, 0);
    tree.OnCustomNamespace = nullptr;

    // Folders that may not be opened keep no button and list nothing; the
    // top node still opens.
    tree.SetXETFolderOptions(toNoUseXETColorsProp);
    desktop = tree.GetFirstChild(tree.RootNode());
    EXPECT_EQ(tree.GetChildCount(desktop), 4u);
    PDataNode home = tree.GetFirstChild(desktop);
    EXPECT_FALSE(tree.GetHasChildren(home));
    EXPECT_FALSE(tree.BrowseTo(dir));

    // Below a folder that cannot be listed (a file here; an unreadable
    // folder for a user without root's rights) the walk fails with the
    // update brackets closed.
    tree.SetXETFolderOptions(kDefaultXETFolderOptions);
    QFile(session.root() + "/shape/plain").open(QIODevice::WriteOnly);
    EXPECT_FALSE(tree.BrowseTo(session.root() + "/shape/plain/below"));
    EXPECT_EQ(tree.UpdateCount(), 0);
    {
        // As root (CI) the permission bits hold for this thread only while asked to.
        shelltest::PermissionBitsHold bits;
        if (geteuid() != 0 || bits.active()) {
            const QString locked = session.mkdir("shape/locked/inside");
            QFile::setPermissions(session.root() + "/shape/locked", QFileDevice::Permissions());  // unreadable
            EXPECT_FALSE(tree.BrowseTo(locked));
            EXPECT_EQ(tree.UpdateCount(), 0);
            QFile::setPermissions(session.root() + "/shape/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    // The selected icon of a collapsed folder: closed, or open with toShowOpenIconOnSelect.
    tree.SetXETFolderOptions(kDefaultXETFolderOptions);
    ASSERT_TRUE(tree.BrowseTo(session.root() + "/shape/sub"));
    PDataNode sub = tree.FocusedNode();
    ASSERT_FALSE(tree.GetExpanded(sub));
    const int closed = iconOf(tree, sub, ikSelected);
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toShowOpenIconOnSelect);
    EXPECT_EQ(iconOf(tree, sub, ikSelected), tree.NodeNamespace(sub)->GetIconIndex(true, 0));
    EXPECT_NE(iconOf(tree, sub, ikSelected), closed);
    EXPECT_EQ(iconOf(tree, sub, ikNormal), closed);
}

TEST(ExplorerTree, ShellChangeBatchesDriveTheirActions)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("batch/folder");
    session.mkdir("batch/folder/old");
    session.mkdir("batch/folder/keep");
    TVXExplorerTree tree;
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(dir + "/old"));
    PDataNode folder = tree.FocusedNode()->Parent;
    QList<TVXShellNotifyEvent> seen, after;
    bool handle = false;
    tree.OnShellNotify = [&](TCustomVXExplorerTree*, TVXShellEvent* e) {
        seen << e->Kind;
        e->Handled = handle;
    };
    tree.OnAfterShellNotify = [&](TCustomVXExplorerTree*, TVXShellEvent* e) { after << e->Kind; };

    // A folder update re-reads the folder; a handler that takes the event
    // keeps the tree as it is, and the after-event still fires.
    QDir().mkdir(dir + "/added");
    handle = true;
    tree.DeliverShellNotify(batch({event(seUpdateDir, dir)}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"keep", "old"}));
    EXPECT_EQ(after, QList<TVXShellNotifyEvent>{seUpdateDir});
    handle = false;
    tree.DeliverShellNotify(batch({event(seUpdateDir, dir)}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"added", "keep", "old"}));

    // A rename re-reads the folder and carries the selection to the new name.
    const QByteArray old = pidlOf(dir + "/old");
    ASSERT_TRUE(QDir().rename(dir + "/old", dir + "/renamed"));
    tree.DeliverShellNotify(batch({event(seRenameFolder, old, pidlOf(dir + "/renamed"))}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"added", "keep", "renamed"}));
    ASSERT_NE(tree.GetFirstSelected(), nullptr);
    EXPECT_EQ(tree.GetText(tree.GetFirstSelected()), "renamed");

    // Events go in kind order; item updates and attribute changes keep the nodes.
    seen.clear();
    tree.DeliverShellNotify(batch({event(seUpdateItem, dir + "/keep"), event(seAttributes, dir + "/keep"),
                                   event(seCreate, dir + "/nothing")}));
    EXPECT_EQ(seen, (QList<TVXShellNotifyEvent>{seAttributes, seCreate, seUpdateItem}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"added", "keep", "renamed"}));

    // A removed folder that the tree shows goes, with its neighbour selected.
    ASSERT_TRUE(tree.BrowseTo(dir + "/renamed"));
    const QByteArray renamed = pidlOf(dir + "/renamed");
    QDir(dir + "/renamed").removeRecursively();
    tree.DeliverShellNotify(batch({event(seUpdateDir, renamed)}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"added", "keep"}));
    ASSERT_NE(tree.FocusedNode(), nullptr);
    EXPECT_EQ(tree.GetText(tree.FocusedNode()), "keep");

    // With toTrackChangesInMappedDrives a folder that no longer resolves
    // ends the batch after itself.
    const QString gone = session.mkdir("batch/gone");
    const QByteArray gonePIDL = pidlOf(gone);
    QDir().rmdir(gone);
    seen.clear();
    tree.SetXETMiscOptions(tree.XETMiscOptions() | toTrackChangesInMappedDrives);
    tree.SetChangeNotifierEnabled(false);  // the batch comes from here, not from the disk
    tree.DeliverShellNotify(batch({event(seUpdateDir, gonePIDL), event(seUpdateItem, dir + "/keep")}));
    EXPECT_EQ(seen, QList<TVXShellNotifyEvent>{seUpdateDir});

    // A handler that throws ends the batch there; the batch still goes back
    // (here a second holder keeps it alive to count), and nothing escapes
    // into the event dispatch that delivered it.
    seen.clear();
    after.clear();
    tree.OnShellNotify = [&](TCustomVXExplorerTree*, TVXShellEvent* e) {
        seen << e->Kind;
        throw std::runtime_error("handler failed");
    };
    TVXShellEventList* held = batch({event(seAttributes, dir + "/keep"), event(seUpdateItem, dir + "/keep")});
    held->RefCount = 2;
    EXPECT_NO_THROW(tree.DeliverShellNotify(held));
    EXPECT_EQ(held->RefCount.load(), 1);
    EXPECT_EQ(seen, QList<TVXShellNotifyEvent>{seAttributes});
    EXPECT_TRUE(after.isEmpty());
    held->Release();
}

// Needs root (CI runs as root): a real tmpfs mounted on a scratch folder.
// The mount table is shared by every process, so the test runs again in a
// private mount namespace of its own, where other tests never see it.
TEST(ExplorerTree, MountedAndUnmountedDriveReachesTheTree)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    if (!qEnvironmentVariableIsSet("QM_PRIVATE_MOUNTS")) {
        if (!qmtest::haveProgram("unshare"))
            GTEST_SKIP() << "unshare is missing";
        qputenv("QM_PRIVATE_MOUNTS", "1");
        const auto r = qmtest::run("unshare", {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                                               "--gtest_filter=ExplorerTree.MountedAndUnmountedDriveReachesTheTree"});
        qunsetenv("QM_PRIVATE_MOUNTS");
        if (r.out.contains("mount refused here") || r.err.contains("unshare failed"))
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.constData();
        return;
    }
    shelltest::ScratchSession session;
    const QString drive = session.mkdir("drive");
    ShellStarted started;
    TVXExplorerTree tree;
    tree.SetActive(true);
    tree.SetChangeNotifierEnabled(true);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    PDataNode computer = tree.GetNextSibling(tree.GetFirstChild(desktop));
    ASSERT_EQ(tree.GetText(computer), "Computer");
    tree.SetExpanded(computer, true);
    ASSERT_FALSE(childTexts(tree, computer).contains("drive"));

    // Mounted: the drive joins Computer.
    shelltest::MountedTmpfs guard(drive);
    if (!guard.mounted)
        GTEST_SKIP() << "mount refused here";
    shelltest::pumpUntil([&] { return childTexts(tree, computer).contains("drive"); });
    EXPECT_TRUE(childTexts(tree, computer).contains("drive"));

    // A tree rooted inside the drive (its home lies there) hears, once the
    // drive is unmounted, that its root is gone; Computer loses the drive.
    QDir().mkpath(drive + "/home");
    qputenv("HOME", QFile::encodeName(drive + "/home"));
    TVXExplorerTree rooted;
    rooted.SetRootFolder(40);
    rooted.SetActive(true);
    rooted.SetChangeNotifierEnabled(true);
    int invalid = 0;
    rooted.OnInvalidRootNamespace = [&](TCustomVXExplorerTree*) { ++invalid; };
    ASSERT_EQ(qmtest::run("umount", {drive}).exitCode, 0);
    guard.mounted = false;
    shelltest::pumpUntil([&] { return !childTexts(tree, computer).contains("drive") && invalid > 0; });
    EXPECT_FALSE(childTexts(tree, computer).contains("drive"));
    EXPECT_GT(invalid, 0);
}

TEST(ExplorerTree, BatchesWaitForTheBracketAndBusyTreesHandThemBack)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("held/folder");
    session.mkdir("held/folder/a");
    TVXExplorerTree tree;
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(dir));
    PDataNode folder = tree.FocusedNode();
    tree.SetExpanded(folder, true);
    ASSERT_EQ(childTexts(tree, folder), QStringList{"a"});
    QWidget follower;
    int reports = 0;
    XETChangeDispatch().RegisterChangeLink(&tree, &follower, [&](QWidget*, PCItemIDList) { ++reports; }, {});

    // A batch inside an update bracket waits for the outermost one to close.
    QDir().mkdir(dir + "/b");
    tree.BeginUpdate();
    tree.BeginUpdate();
    EXPECT_TRUE(tree.ShellNotifySuspended());
    tree.DeliverShellNotify(batch({event(seUpdateDir, dir)}));
    tree.EndUpdate();
    EXPECT_EQ(tree.HeldShellNotifyCount(), 1);
    EXPECT_EQ(childTexts(tree, folder), QStringList{"a"});
    tree.EndUpdate();
    EXPECT_FALSE(tree.ShellNotifySuspended());
    // It runs once control is back in the event loop, never under the
    // caller that closed the bracket.
    EXPECT_EQ(tree.HeldShellNotifyCount(), 1);
    EXPECT_EQ(childTexts(tree, folder), QStringList{"a"});
    QCoreApplication::processEvents();
    EXPECT_EQ(tree.HeldShellNotifyCount(), 0);
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"a", "b"}));

    // Selection changes while suspended reach linked controls once, at the end.
    reports = 0;
    tree.SuspendShellNotify(false);
    tree.SuspendShellNotify(false);
    for (PDataNode n : {tree.GetFirstChild(folder), tree.GetLastChild(folder)}) {
        tree.ClearSelection();
        tree.SetFocusedNode(n);
        tree.SetSelected(n, true);
    }
    tree.SuspendShellNotify(true);
    EXPECT_EQ(reports, 0);
    tree.SuspendShellNotify(true);
    EXPECT_EQ(reports, 1);
    tree.SuspendShellNotify(true);  // one resume too many stays balanced
    EXPECT_FALSE(tree.ShellNotifySuspended());
    XETChangeDispatch().UnRegisterChangeLink(&tree, &follower, TXETChangeDispatch::ukPair);

    // A tree showing a shell menu keeps its nodes (the menu holds their
    // items): the batch is handed back and comes again once the menu closed.
    tree.SetChangeNotifierEnabled(true);
    QDir().mkdir(dir + "/c");
    tree.ContextMenuManager()->ShowingMenu = true;
    EXPECT_FALSE(tree.CanProcessShellNotify());
    tree.DeliverShellNotify(batch({event(seUpdateDir, dir)}));
    EXPECT_GE(ShellNotifyManager()->QueuedCount(), 1);
    ShellNotifyManager()->RedeliverNow();  // as its timer does while the menu is open
    EXPECT_GE(ShellNotifyManager()->QueuedCount(), 1);
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"a", "b"}));
    tree.ContextMenuManager()->ShowingMenu = false;
    shelltest::pumpUntil([&] { return childTexts(tree, folder).size() == 3; });
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"a", "b", "c"}));
    tree.SetChangeNotifierEnabled(false);
}

TEST(ExplorerTree, FolderReReadMergesIntoTheNodesItHas)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("merge/folder");
    for (const char* name : {"a/inner", "b", "c/deep", "d", "e"})
        session.mkdir(QString("merge/folder/") + name);
    const QString lazy = session.mkdir("merge/lazy");
    for (int i = 0; i < 6; ++i)
        QDir().mkdir(lazy + QString("/old %1").arg(i));
    TVXExplorerTree tree;
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(dir + "/a/inner"));
    PDataNode inner = tree.FocusedNode();
    PDataNode a = inner->Parent;
    PDataNode folder = a->Parent;
    PDataNode e = tree.GetLastChild(folder);
    QStringList changes;
    tree.OnNamespaceStructureChange = [&](TCustomVXExplorerTree* t, PDataNode n, TNamespace*, TNamespaceStructureChange c) {
        changes << (c == nscAdd ? "+" : "-") + t->GetText(n);
    };
    // A check mark below a folder that goes, made while it exists.
    const QByteArray deep = pidlOf(dir + "/c/deep");
    tree.GetRootNodeStorage()->Store(reinterpret_cast<PCItemIDList>(deep.constData()), skCheckState);
    TDTMiscOptions misc = tree.TreeOptions().MiscOptions();
    misc += toCheckSupport;
    tree.TreeOptions().SetMiscOptions(misc);

    // The same order as a tree that lists the folder afresh.
    const auto listedAfresh = [&](const QString& path) {
        TVXExplorerTree fresh;
        fresh.SetActive(true);
        EXPECT_TRUE(fresh.BrowseTo(path));
        return childTexts(fresh, fresh.FocusedNode());
    };
    QDir(dir + "/c").removeRecursively();
    QDir().rmdir(dir + "/d");
    for (const char* name : {"bb", "A", "zz", "0"})
        QDir().mkdir(dir + "/" + name);
    tree.MergeFolderChildren(folder);
    EXPECT_EQ(childTexts(tree, folder), listedAfresh(dir));
    EXPECT_EQ(childTexts(tree, folder).size(), 7);
    // The nodes that stay are the same nodes, open and focused as before.
    EXPECT_EQ(a->Parent, folder);
    EXPECT_EQ(tree.GetLastChild(folder)->PrevSibling, e);
    EXPECT_TRUE(tree.GetExpanded(a));
    EXPECT_EQ(tree.FocusedNode(), inner);
    changes.sort();
    EXPECT_EQ(changes, (QStringList{"+0", "+A", "+bb", "+zz", "-c", "-d"}));
    EXPECT_EQ(tree.GetRootNodeStorage()->Find(reinterpret_cast<PCItemIDList>(deep.constData()), skCheckState), nullptr);

    // Many new items at once, and children never initialised, come out in
    // the folder's order too.
    ASSERT_TRUE(tree.BrowseTo(lazy));
    PDataNode lazyNode = tree.FocusedNode();
    tree.SetExpanded(lazyNode, true);
    QDir().rmdir(lazy + "/old 3");
    for (int i = 0; i < 40; ++i)
        QDir().mkdir(lazy + QString("/new %1").arg(i));
    tree.MergeFolderChildren(lazyNode);
    EXPECT_EQ(childTexts(tree, lazyNode), listedAfresh(lazy));
    EXPECT_EQ(tree.GetChildCount(lazyNode), 45u);

    // Without a node of its own, the root folder's children are merged at the top level.
    TVXExplorerTree top;
    top.SetXETFolderOptions(top.XETFolderOptions() | toHideRootFolder);
    top.SetRootFolderCustomPath(lazy);
    top.SetActive(true);
    QDir().rmdir(lazy + "/old 0");
    QDir().mkdir(lazy + "/added");
    top.DeliverShellNotify(batch({event(seUpdateDir, lazy)}));
    EXPECT_EQ(childTexts(top, top.RootNode()), listedAfresh(lazy));

    // A selected folder that is gone itself hands the selection to its
    // nearest previous sibling that still resolves.
    ASSERT_TRUE(tree.BrowseTo(dir + "/bb"));
    PDataNode bb = tree.FocusedNode();
    ASSERT_EQ(tree.GetText(bb->PrevSibling), "b");
    PDataNode beforeB = bb->PrevSibling->PrevSibling;
    QDir().rmdir(dir + "/bb");
    QDir().rmdir(dir + "/b");
    tree.MergeFolderChildren(bb);
    EXPECT_EQ(tree.FocusedNode(), beforeB);
    EXPECT_EQ(tree.GetFirstSelected(), beforeB);
    QDir().mkdir(dir + "/b");
    tree.MergeFolderChildren(folder);

    // A folder whose children were never listed only gets its button put right.
    PDataNode b = tree.GetNextSibling(tree.GetFirstChild(folder));
    while (b && tree.GetText(b) != "b")
        b = tree.GetNextSibling(b);
    ASSERT_NE(b, nullptr);
    session.mkdir("merge/folder/b/sub");
    tree.MergeFolderChildren(b);
    EXPECT_TRUE(tree.GetHasChildren(b));
    EXPECT_EQ(b->ChildCount, 0u);
}

// A folder that cannot be listed at the moment (read permission taken
// away, the user keeping search permission) is not empty: a re-read keeps
// its nodes and the check marks below it, so it never reports as gone what
// is still there.
TEST(ExplorerTree, ARereadOfAFolderThatCannotBeListedKeepsItsNodesAndMarks)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString folder = session.mkdir("unlisted/p");
    session.mkdir("unlisted/p/q");
    session.mkdir("unlisted/p/q2");
    TVXExplorerTree tree;
    TDTMiscOptions misc = tree.TreeOptions().MiscOptions();
    misc += toCheckSupport;
    tree.TreeOptions().SetMiscOptions(misc);
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(folder + "/q"));
    PDataNode p = nodeOf(tree, folder);
    tree.SetCheckType(tree.FocusedNode(), ctTriStateCheckBox);
    tree.SetCheckState(tree.FocusedNode(), csCheckedNormal);
    const QByteArray q = pidlOf(folder + "/q");
    struct Restore {
        QByteArray path;
        ~Restore() { ::chmod(path.constData(), 0755); }
    } restore{QFile::encodeName(folder)};
    ASSERT_EQ(::chmod(restore.path.constData(), 0300), 0);
    {
        shelltest::PermissionBitsHold bits;  // root obeys the bits on this thread
        if (geteuid() == 0 && !bits.active())
            GTEST_SKIP() << "permission bits cannot be made to hold for this process";
        tree.MergeFolderChildren(p);
    }
    EXPECT_EQ(childTexts(tree, p), (QStringList{"q", "q2"}));
    EXPECT_EQ(tree.GetCheckState(nodeOf(tree, folder + "/q")), csCheckedNormal);
    TRootNodeStorage* storage = tree.GetRootNodeStorage();
    EXPECT_NE(storage->Find(reinterpret_cast<PCItemIDList>(q.constData()), skCheckState), nullptr);
    ::chmod(restore.path.constData(), 0755);
    EXPECT_EQ(storage->GetCheckedPaths(), QStringList{folder + "/q/"});
    EXPECT_TRUE(storage->MissingCheckedItems().empty());
}

TEST(ExplorerTree, NodeDataSizeRebuildsAndNamesTakeTheColours)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("data/folder");
    QFile(session.root() + "/data/file.txt").open(QIODevice::WriteOnly);
    TVXExplorerTree tree;
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(dir));

    // A new data size empties the tree and builds it again, every node
    // with its item.
    tree.SetNodeDataSize(24);
    EXPECT_EQ(tree.NodeDataSize(), 24);
    ASSERT_EQ(tree.RootNodeCount(), 1u);
    PDataNode desktop = tree.GetFirstChild(tree.RootNode());
    EXPECT_EQ(tree.GetText(desktop), "Desktop");
    EXPECT_FALSE(tree.GetExpanded(tree.GetFirstChild(desktop)));
    ASSERT_TRUE(tree.BrowseTo(dir));
    EXPECT_EQ(tree.GetSelectedPath(), dir);
    tree.SetNodeDataSize(-7);  // as -1: the first new node asks, a pointer's size by default
    EXPECT_EQ(tree.NodeDataSize(), int(sizeof(void*)));
    EXPECT_EQ(tree.GetText(tree.GetFirstChild(tree.RootNode())), "Desktop");
    tree.SetActive(false);
    tree.SetNodeDataSize(8);
    EXPECT_EQ(tree.RootNodeCount(), 0u);  // an inactive tree stays empty
    tree.SetActive(true);

    // Names take the folder or file colour unless selected or switched off;
    // other columns keep theirs.
    struct Paint : TVXExplorerTree {
        using TVXExplorerTree::DoPaintText;
    };
    ASSERT_TRUE(tree.BrowseTo(dir));
    PDataNode folder = tree.FocusedNode();
    PDataNode file = tree.GetNextSibling(folder);
    ASSERT_EQ(tree.GetText(file), "file.txt");
    tree.XETColors().SetColor(1, 0x00FF00);
    tree.XETColors().SetColor(2, 0xFF0000);
    QImage image(8, 8, QImage::Format_RGB32);
    QPainter painter(&image);
    const auto pen = [&](PDataNode node, TColumnIndex column) {
        painter.setPen(QColor(1, 2, 3));
        (static_cast<TVXExplorerTree&>(tree).*&Paint::DoPaintText)(node, &painter, column, ttNormal);
        return painter.pen().color();
    };
    const QPalette palette = tree.palette();
    struct Case {
        TXETFolderOptions options;
        PDataNode node;
        TColumnIndex column;
        QColor expected;
    };
    // The folder is selected; switching the colours on or off rebuilds nothing.
    const TXETFolderOptions colours = kDefaultXETFolderOptions & ~toNoUseXETColorsProp;
    const QColor unchanged(1, 2, 3);
    for (const Case& c : {Case{colours, file, -1, ColorToQColor(0xFF0000, palette)},
                          Case{colours, folder, -1, unchanged},
                          Case{colours, file, 1, unchanged},
                          Case{kDefaultXETFolderOptions, file, -1, unchanged}}) {
        tree.SetXETFolderOptions(c.options);
        EXPECT_EQ(pen(c.node, c.column), c.expected);
    }
    tree.SetXETFolderOptions(colours);
    tree.ClearSelection();
    EXPECT_EQ(pen(folder, -1), ColorToQColor(0x00FF00, palette));

    // Hints: the name's own, or with toShellHints the item's info tip.
    struct Hint : TVXExplorerTree {
        using TVXExplorerTree::DoGetNodeHint;
    };
    const auto hint = [&](PDataNode node) {
        TDTTooltipLineBreakStyle style = hlbDefault;
        return (static_cast<TVXExplorerTree&>(tree).*&Hint::DoGetNodeHint)(node, -1, style);
    };
    EXPECT_FALSE(hint(file).startsWith("Type: "));
    tree.SetXETShellOptions(tree.XETShellOptions() | toShellHints);
    EXPECT_TRUE(hint(file).startsWith("Type: ")) << qPrintable(hint(file));
    EXPECT_TRUE(hint(file).contains("Size: "));
    // The Desktop has a tip of its own like any other folder.
    TNamespace desktopItem(nullptr, nullptr);
    ASSERT_TRUE(desktopItem.IsDesktop());
    EXPECT_TRUE(desktopItem.GetInfoTip().startsWith("Type: ")) << qPrintable(desktopItem.GetInfoTip());
}

TEST(ExplorerTree, CollapseTakesTheSelectionAndDropsPendingIcons)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString deep = session.mkdir("fold/a/b");
    TVXExplorerTree tree;
    dialogOptions(tree);
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(deep));
    PDataNode b = tree.FocusedNode();
    PDataNode a = b->Parent;
    iconOf(tree, b, ikNormal);  // asks the icon thread
    EXPECT_TRUE(tree.NodeNamespace(b)->GetThreadIconLoading());

    tree.SetExpanded(a, false);
    EXPECT_EQ(tree.FocusedNode(), a);
    EXPECT_EQ(tree.GetFirstSelected(), a);
    EXPECT_EQ(tree.SelectedCount(), 1u);
    // The request went with the rows; shown again, the row asks again.
    EXPECT_FALSE(tree.NodeNamespace(b)->GetThreadIconLoading());
    tree.SetExpanded(a, true);
    iconOf(tree, b, ikNormal);
    shelltest::pumpUntil([&] { return tree.NodeNamespace(b)->GetThreadIconLoaded(); });
    EXPECT_EQ(iconOf(tree, b, ikNormal), tree.NodeNamespace(b)->GetIconIndex(false, 0));
}

TEST(ExplorerTree, ExpandButtonsAskedOnThisThreadLookIntoTheFolder)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("buttons");
    session.mkdir("buttons/empty");
    session.mkdir("buttons/files only");
    QFile(dir + "/files only/a.txt").open(QIODevice::WriteOnly);
    session.mkdir("buttons/links only");
    session.mkdir("buttons/target/sub");
    QFile::link(dir + "/target", dir + "/links only/to target");
    session.mkdir("buttons/with sub/sub");
    const auto buttons = [&](TFileObjects objects) {
        TVXExplorerTree tree;  // marks asked on this thread (not threaded)
        tree.SetFileObjects(objects);
        tree.SetActive(true);
        EXPECT_TRUE(tree.BrowseTo(dir));
        QStringList out;
        for (PDataNode c = tree.GetFirstChild(tree.FocusedNode()); c; c = tree.GetNextSibling(c))
            if (tree.GetHasChildren(c))
                out << tree.GetText(c);
        return out;
    };
    EXPECT_EQ(buttons(foFolders), (QStringList{"links only", "target", "with sub"}));
    EXPECT_EQ(buttons(foFolders | foNonFolders), (QStringList{"files only", "links only", "target", "with sub"}));
}

TEST(ExplorerTree, DriveMediaAndAssociationBatches)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("kinds/folder");
    session.mkdir("kinds/folder/medium");
    session.mkdir("kinds/folder/old drive");
    TVXExplorerTree tree;
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(dir + "/medium"));
    PDataNode medium = tree.FocusedNode();
    PDataNode folder = medium->Parent;
    int rebuilds = 0;
    tree.OnRootRebuild = [&](TCustomVXExplorerTree*) { ++rebuilds; };

    // A drive that comes or goes re-reads the folder holding it.
    const QByteArray oldDrive = pidlOf(dir + "/old drive");
    QDir().rmdir(dir + "/old drive");
    QDir().mkdir(dir + "/new drive");
    tree.DeliverShellNotify(batch({event(seDriveAdd, dir + "/new drive")}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"medium", "new drive"}));
    QDir().mkdir(dir + "/other");
    tree.DeliverShellNotify(batch({event(seDriveRemoved, oldDrive)}));
    EXPECT_EQ(childTexts(tree, folder), (QStringList{"medium", "new drive", "other"}));

    // A medium put in re-reads the drive's own node.
    QDir().mkdir(dir + "/medium/inside");
    tree.DeliverShellNotify(batch({event(seMediaInserted, dir + "/medium")}));
    medium = tree.GetFirstChild(folder);
    EXPECT_EQ(childTexts(tree, medium), QStringList{"inside"});

    // Changed file types build the tree again with the user's view kept,
    // unless switched off; image and free-space updates keep it. A folder
    // made meanwhile shows only once the tree is built again.
    QDir().mkdir(dir + "/later");
    ASSERT_TRUE(tree.BrowseTo(dir + "/medium"));
    tree.DeliverShellNotify(batch({event(seUpdateImage, dir), event(seFreeSpace, dir)}));
    EXPECT_FALSE(childTexts(tree, folder).contains("later"));
    tree.SetXETMiscOptions(tree.XETMiscOptions() | toNoRebuildIconListOnAssocChange);
    tree.DeliverShellNotify(batch({event(seAssocChanged, dir)}));
    EXPECT_FALSE(childTexts(tree, folder).contains("later"));
    tree.SetXETMiscOptions(tree.XETMiscOptions() & ~toNoRebuildIconListOnAssocChange);
    tree.DeliverShellNotify(batch({event(seAssocChanged, dir)}));
    const QByteArray folderPIDL = pidlOf(dir);
    folder = tree.FindNode(reinterpret_cast<PCItemIDList>(folderPIDL.constData()));
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(childTexts(tree, folder).contains("later"));
    EXPECT_EQ(tree.GetSelectedPath(), dir + "/medium");
}

TEST(ExplorerTree, AMediumChangeUnderTheRootRefreshesKeepingTheView)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString root = session.mkdir("media/root");
    session.mkdir("media/root/a/deep");
    session.mkdir("media/root/b");
    TVXExplorerTree tree;
    tree.SetRootFolderCustomPath(root);
    tree.SetActive(true);
    ASSERT_TRUE(tree.BrowseTo(root + "/a/deep"));
    int rebuilds = 0;
    tree.OnRootRebuild = [&](TCustomVXExplorerTree*) { ++rebuilds; };
    // The drive holding the root: the canonical list cut after Computer and
    // its mount; it has no node in a tree rooted below it.
    const QByteArray rootList = pidlOf(root);
    int cut = 0;
    for (int i = 0; i < 2; ++i)
        cut += uint8_t(rootList[cut]) | (uint8_t(rootList[cut + 1]) << 8);
    const QByteArray drive = rootList.left(cut) + QByteArray(2, '\0');
    const QByteArray elsewhere = shellids::MakeList(
        {shellids::VirtualItem(shellids::vfComputer), shellids::AnchorItem("/qm-no-such-medium")});
    session.mkdir("media/root/c");

    // A medium elsewhere leaves the tree alone.
    tree.DeliverShellNotify(batch({event(seMediaInserted, elsewhere)}));
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(childTexts(tree, tree.GetFirst()), (QStringList{"a", "b"}));

    // The root's own medium builds the tree again: the new folder shows, and
    // the selection and the open folders stay.
    for (const TVXShellNotifyEvent kind : {seMediaInserted, seMediaRemoved}) {
        rebuilds = 0;
        tree.DeliverShellNotify(batch({event(kind, drive)}));
        EXPECT_EQ(rebuilds, 1);
        PDataNode top = tree.GetFirst();
        EXPECT_EQ(childTexts(tree, top), (QStringList{"a", "b", "c"}));
        EXPECT_EQ(tree.GetSelectedPath(), root + "/a/deep");
        ASSERT_NE(tree.GetFirstSelected(), nullptr);
        EXPECT_TRUE(tree.GetExpanded(tree.GetFirstSelected()->Parent));
    }

    // Judged against the root folder, not the node that shows it: with that
    // node deleted the tree is built again all the same.
    tree.DeleteNode(tree.GetFirst());
    ASSERT_EQ(tree.GetFirst(), nullptr);
    rebuilds = 0;
    tree.DeliverShellNotify(batch({event(seMediaInserted, drive)}));
    EXPECT_EQ(rebuilds, 1);
    ASSERT_NE(tree.GetFirst(), nullptr);
    EXPECT_EQ(childTexts(tree, tree.GetFirst()), (QStringList{"a", "b", "c"}));
}

// Another icon theme: the tree draws its icons from it at once, not from
// pictures kept of the old one.
TEST(ExplorerTree, AnIconThemeChangeDrawsTheNewThemesIcons)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString themes = session.mkdir("icons");
    for (const auto& [name, colour] : {std::pair{"red", Qt::red}, std::pair{"blue", Qt::blue}}) {
        const QString theme = session.mkdir(QString("icons/%1/16x16/places").arg(name));
        QImage folder(16, 16, QImage::Format_ARGB32);
        folder.fill(colour);
        ASSERT_TRUE(folder.save(theme + "/folder.png"));
        ASSERT_TRUE(qmtest::writeFile(themes + "/" + name + "/index.theme",
                                      QString("[Icon Theme]\nName=%1\nDirectories=16x16/places\n\n"
                                              "[16x16/places]\nSize=16\nType=Fixed\n")
                                          .arg(name)
                                          .toUtf8()));
    }
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes});
    QIcon::setThemeName("red");
    const auto folderColour = [](TCustomVXExplorerTree& tree) {
        tree.grab();  // a paint takes the pictures it lacks
        const QImage image = tree.Images()->Picture(IconRegistry::kFolder, true, tree.style()).toImage();
        return image.isNull() ? QColor() : image.pixelColor(8, 8);
    };
    {
        TVXExplorerTree tree;
        tree.resize(300, 200);
        tree.SetActive(true);
        tree.show();
        const auto themeChanged = [&tree] {
            QEvent change(QEvent::ThemeChange);
            QApplication::sendEvent(&tree, &change);
        };
        themeChanged();  // earlier tests of this process drew with other themes
        EXPECT_EQ(folderColour(tree), QColor(Qt::red));
        QIcon::setThemeName("blue");
        themeChanged();
        EXPECT_EQ(folderColour(tree), QColor(Qt::blue));
    }
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);
}

// The folder holding the selected, open folder renamed by another program,
// heard only as a change in the folder above (no rename reported): the
// selection follows the folder the user chose, found below the new name by
// its identity.
TEST(ExplorerTree, ARenameHeardAsAFolderChangeKeepsTheSelectedFolderSelected)
{
    struct Case {
        const char* what;
        const char* command;  // run in the case's folder, which holds a, m/inner/deep and z/k
        const char* expected;
    };
    const Case cases[] = {
        {"its parent renamed", "mv m b", "b/inner"},
        {"its parent renamed to a name sorting after", "mv m y", "y/inner"},
    };
    for (const TDTSelectionOptions& options : {TDTSelectionOptions{toMultiSelect}, TDTSelectionOptions{},
                                               TDTSelectionOptions{toMultiSelect, toSiblingSelectConstraint}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            shelltest::ScratchSession session;
            ShellStarted started;
            const QString dir = session.mkdir("c");
            for (const char* name : {"a", "m/inner/deep", "z/k"})
                session.mkdir(QString("c/") + name);
            TVXExplorerTree tree;
            tree.TreeOptions().SetSelectionOptions(options);
            tree.SetActive(true);
            ASSERT_TRUE(tree.BrowseTo(dir + "/m/inner"));
            tree.SetExpanded(tree.FocusedNode(), true);
            ASSERT_EQ(qmtest::run("sh", {"-c", QString("cd '%1' && %2").arg(dir, c.command)}).exitCode, 0);
            tree.DeliverShellNotify(batch({event(seUpdateDir, dir)}));
            const QString expected = dir + "/" + c.expected;
            EXPECT_EQ(tree.GetSelectedPath(), expected);
            ASSERT_NE(tree.FocusedNode(), nullptr);
            EXPECT_EQ(tree.NodeNamespace(tree.FocusedNode())->GetNameForParsing(), expected);
            EXPECT_TRUE(tree.GetExpanded(tree.FocusedNode()));
            EXPECT_EQ(tree.SelectedCount(), 1u);
        }
    }
}

}  // namespace explorer_tree_test
