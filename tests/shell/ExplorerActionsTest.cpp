// An explorer tree acting on a scratch tree: the clipboard keys, delete
// with and without the trash, read-only trees, the context-menu manager's
// selection and keyboard menus, drops on folder nodes, the tree's data
// object, opening items and new folders.
#include <gtest/gtest.h>

#include "support/MockBus.h"
#include "ShellTestSupport.h"
#include "core/services/DialogHost.h"
#include "platform/ShellItemIds.h"
#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ExplorerListview.h"
#include "shell/ShThreadManager.h"
#include "shell/ShDataObject.h"
#include "shell/VXExplorerTree.h"
#include "shell/VXShellNotifier.h"
#include "shell/XETDataObject.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_actions_test {


using shelltest::FixedAnswer;
using shelltest::MenuPicker;
using shelltest::Reports;
using shelltest::ShellStarted;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(qmtest::writeFile(path, bytes)) << qPrintable(path);
}

// A tree over a scratch folder with files shown and several nodes selectable.
struct TreeFixture : shelltest::ScratchTree {
    TreeFixture() : ScratchTree([](TVXExplorerTree& t, const QString&) { t.TreeOptions().SetSelectionOptions({toMultiSelect}); }) {}
    PDataNode node(const QString& path)
    {
        return tree.BrowseTo(path) ? tree.FocusedNode() : nullptr;
    }
    void select(std::initializer_list<QString> paths)
    {
        std::vector<PDataNode> nodes;
        for (const QString& p : paths) {
            nodes.push_back(node(p));  // browsing selects the node it reaches
            EXPECT_NE(nodes.back(), nullptr) << p.toStdString();
        }
        tree.ClearSelection();
        for (PDataNode n : nodes)
            tree.SetSelected(n, true);
        tree.SetFocusedNode(nodes.front());
    }
};

// A right click as the window system gives it: press, menu event, release.
void rightClickAt(TCustomVXExplorerTree& tree, QPoint p)
{
    QTest::mousePress(tree.viewport(), Qt::RightButton, {}, p);
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, tree.viewport()->mapToGlobal(p));
    QApplication::sendEvent(tree.viewport(), &e);
    QTest::mouseRelease(tree.viewport(), Qt::RightButton, {}, p);
}

QList<QByteArray> clipboardPaths()
{
    QList<QByteArray> paths;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data)
        ReadUriList(data->data(kMimeUriList), paths);
    return paths;
}

} // namespace

TEST(ExplorerActions, ClipboardKeysCopyCutPasteAndDelete)
{
    TreeFixture f;
    Reports reports;
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/b.txt", "b");
    const QString sub = f.session.mkdir("tree/sub");

    f.select({f.dir + "/a.txt"});
    QTest::keyClick(&f.tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardPaths(), QList<QByteArray>{QFile::encodeName(f.dir + "/a.txt")});
    f.select({sub});
    QTest::keyClick(&f.tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(qmtest::readFile(sub + "/a.txt"), "a");
    // Again: the name exists, so it is skipped and reported; the bytes stay.
    write(sub + "/a.txt", "kept");
    QTest::keyClick(&f.tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(qmtest::readFile(sub + "/a.txt"), "kept");
    EXPECT_EQ(reports.texts.size(), 1);

    // Cut with marks; Esc takes them off; the paste moves.
    f.tree.SetXETImageOptions(f.tree.XETImageOptions() | toMarkCutAndCopy);
    f.select({f.dir + "/b.txt"});
    PDataNode b = f.tree.FocusedNode();
    QTest::keyClick(&f.tree, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(b->States.contains(vsCutOrCopy));
    EXPECT_TRUE(f.tree.TreeStates().contains(tsCutPending));
    QTest::keyClick(&f.tree, Qt::Key_Escape);
    EXPECT_FALSE(b->States.contains(vsCutOrCopy));
    f.select({sub});
    QTest::keyClick(&f.tree, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(qmtest::readFile(sub + "/b.txt"), "b");
    EXPECT_FALSE(QFile::exists(f.dir + "/b.txt"));

    // Delete goes to the trash and the node goes with it.
    f.select({sub + "/b.txt"});
    QTest::keyClick(&f.tree, Qt::Key_Delete);
    EXPECT_FALSE(QFile::exists(sub + "/b.txt"));
    EXPECT_TRUE(QFile::exists(f.session.trashFiles() + "/b.txt"));
    EXPECT_FALSE(f.tree.BrowseTo(sub + "/b.txt"));

    // Shift+Delete asks; No keeps the file, Yes deletes it for good.
    f.select({sub + "/a.txt"});
    {
        FixedAnswer no(false);
        QTest::keyClick(&f.tree, Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(no.asked, 1);
        EXPECT_EQ(qmtest::readFile(sub + "/a.txt"), "kept");
    }
    {
        FixedAnswer yes(true);
        QTest::keyClick(&f.tree, Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_FALSE(QFile::exists(sub + "/a.txt"));
        EXPECT_FALSE(QFile::exists(f.session.trashFiles() + "/a.txt"));
    }
}

// A uri-list from another program with lines that name no file here
// (another host, a bare path, a NUL byte) pastes the files it does name and
// names each line it left out; a list of such lines alone pastes nothing
// and says why.
TEST(ExplorerActions, PasteTakesTheUriListLinesItCanAndNamesTheRest)
{
    TreeFixture f;
    Reports reports;
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/b.txt", "b");
    const QString sub = f.session.mkdir("tree/sub");
    const QByteArray refused[] = {"file://otherhost/music/x.mp3", "relative/x.mp3", "file:///tmp/a%00b"};
    const auto paste = [&](const QByteArray& list) {
        auto* data = new QMimeData;
        data->setData(kMimeUriList, list);
        QGuiApplication::clipboard()->setMimeData(data);
        f.select({sub});
        QTest::keyClick(&f.tree, Qt::Key_V, Qt::ControlModifier);
    };

    QByteArray list = "file://" + QUrl::toPercentEncoding(f.dir + "/a.txt", "/") + "\r\n";
    for (const QByteArray& line : refused)
        list += line + "\r\n";
    list += "file://" + QUrl::toPercentEncoding(f.dir + "/b.txt", "/") + "\r\n";
    paste(list);
    EXPECT_EQ(qmtest::readFile(sub + "/a.txt"), "a");
    EXPECT_EQ(qmtest::readFile(sub + "/b.txt"), "b");
    ASSERT_EQ(reports.texts.size(), 1);
    for (const QByteArray& line : refused)
        EXPECT_TRUE(reports.texts[0].contains(QString::fromUtf8(line))) << reports.texts[0].toStdString();
    EXPECT_EQ(QDir(sub).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), (QStringList{"a.txt", "b.txt"}));

    reports.texts.clear();
    paste(refused[0] + "\r\n");
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains(QString::fromUtf8(refused[0]))) << reports.texts[0].toStdString();
    EXPECT_EQ(QDir(sub).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), (QStringList{"a.txt", "b.txt"}));
}

// One item that refuses stops the whole group: a selection of a file on the
// Desktop and of Computer beside it (which may be neither deleted, cut nor
// copied) is neither trashed in part nor put on the clipboard, and both
// nodes stay as the file does.
TEST(ExplorerActions, AMixedSelectionIsNeitherDeletedNorCutInPart)
{
    TreeFixture f;
    const QString desktop = f.session.mkdir("home/Desktop");
    write(desktop + "/note.txt", "n");
    PDataNode top = f.tree.GetFirstChild(f.tree.RootNode());
    f.tree.RefreshNode(top);
    top = f.tree.GetFirstChild(f.tree.RootNode());
    const auto child = [&](const QString& text) -> PDataNode {
        for (PDataNode c = f.tree.GetFirstChild(top); c; c = f.tree.GetNextSibling(c))
            if (f.tree.GetText(c) == text)
                return c;
        return nullptr;
    };
    PDataNode note = child("note.txt");
    PDataNode computer = child("Computer");
    ASSERT_NE(note, nullptr);
    ASSERT_NE(computer, nullptr);
    f.tree.ClearSelection();
    f.tree.SetSelected(note, true);
    f.tree.SetSelected(computer, true);
    f.tree.SetFocusedNode(note);
    ASSERT_EQ(f.tree.SelectedCount(), 2);

    QMimeData* before = new QMimeData;
    before->setText("before");
    QGuiApplication::clipboard()->setMimeData(before);
    const auto clipboardUntouched = [] { return QGuiApplication::clipboard()->mimeData()->text() == "before"; };

    QTest::keyClick(&f.tree, Qt::Key_Delete);
    {
        FixedAnswer yes(true);
        QTest::keyClick(&f.tree, Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(yes.asked, 0);  // refused before anyone is asked
    }
    QTest::keyClick(&f.tree, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&f.tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(clipboardUntouched());
    EXPECT_EQ(qmtest::readFile(desktop + "/note.txt"), "n");
    EXPECT_FALSE(QFile::exists(f.session.trashFiles() + "/note.txt"));
    EXPECT_EQ(f.tree.SelectedCount(), 2);
    EXPECT_EQ(child("note.txt"), note);

    // The same at the items themselves.
    auto file = shelltest::item(desktop + "/note.txt");
    TNamespace* virtualFolder = f.tree.NodeNamespace(computer);
    EXPECT_FALSE(TNamespace::Copy({file.get(), virtualFolder}));
    EXPECT_FALSE(TNamespace::Cut({file.get(), virtualFolder}));
    EXPECT_FALSE(TNamespace::Delete({file.get(), virtualFolder}, true));
    EXPECT_TRUE(clipboardUntouched());
    EXPECT_TRUE(QFile::exists(desktop + "/note.txt"));

    // The file alone goes, and its node with it, with no change notifier running.
    f.tree.ClearSelection();
    f.tree.SetSelected(note, true);
    f.tree.SetFocusedNode(note);
    QTest::keyClick(&f.tree, Qt::Key_Delete);
    EXPECT_TRUE(QFile::exists(f.session.trashFiles() + "/note.txt"));
    top = f.tree.GetFirstChild(f.tree.RootNode());
    EXPECT_EQ(child("note.txt"), nullptr);
}

// The items of the selection in selection order, those that still exist
// only, with the focused one first and the first in its place.
TEST(ExplorerActions, SelectedItemsPutTheFocusedFirstAndLeaveOutTheGone)
{
    TreeFixture f;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        write(f.dir + "/" + name, "x");
    f.select({f.dir + "/a.txt", f.dir + "/b.txt", f.dir + "/c.txt", f.dir + "/d.txt"});
    PItemIDList c = PathToPIDL(f.dir + "/c.txt");
    f.tree.SetFocusedNode(f.tree.FindNode(c));
    std::free(c);
    ASSERT_EQ(f.tree.SelectedCount(), 4);
    const auto names = [&] {
        QStringList out;
        for (TNamespace* ns : f.tree.SelectedToNamespaceArray())
            out << ns->GetNameInFolder();
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"c.txt", "b.txt", "a.txt", "d.txt"}));
    // The lists come in plain selection order.
    const auto lists = [&] {
        QStringList out;
        for (PItemIDList p : f.tree.SelectedToPIDLArray())
            out << QString::fromUtf8(shellids::ViewItem(reinterpret_cast<const uint8_t*>(p)).name().toByteArray());
        return out;
    };
    EXPECT_EQ(lists(), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt"}));
    QFile::remove(f.dir + "/b.txt");
    EXPECT_EQ(names(), (QStringList{"c.txt", "a.txt", "d.txt"}));
    EXPECT_EQ(lists(), (QStringList{"a.txt", "c.txt", "d.txt"}));
}

// The command under the mouse or the keys is reported while a menu is open.
TEST(ExplorerActions, HoveredMenuCommandsAreReported)
{
    TreeFixture f;
    write(f.dir + "/a.txt", "a");
    f.select({f.dir + "/a.txt"});
    QList<int> ids;
    QStringList verbs;
    f.tree.OnContextMenuItemChange = [&](TCustomVXExplorerTree*, TNamespace* ns, int id, QMenu*, bool) {
        ids << id;
        verbs << ns->ContextMenuVerb(id);
    };
    const auto saved = ShellMenuTracker;
    ShellMenuTracker = [](QMenu* menu, QPoint) -> QAction* {
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && a->property("verb").toString() == "copy")
                a->hover();
        }
        return nullptr;
    };
    // A right click opens the menu for the node under the mouse.
    PItemIDList a = PathToPIDL(f.dir + "/a.txt");
    const QPoint at = f.tree.GetDisplayRect(f.tree.FindNode(a), -1, true).center();
    std::free(a);
    QTest::mousePress(f.tree.viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, f.tree.viewport()->mapToGlobal(at));
    QApplication::sendEvent(f.tree.viewport(), &e);
    QTest::mouseRelease(f.tree.viewport(), Qt::RightButton, {}, at);
    ShellMenuTracker = saved;
    ASSERT_EQ(ids.size(), 1);
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(verbs, QStringList{"copy"});
}

TEST(ExplorerActions, ReadOnlyTreeOnlyCopies)
{
    TreeFixture f;
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/c.txt", "c");
    const QString sub = f.session.mkdir("tree/sub");
    f.tree.SetXETMiscOptions(f.tree.XETMiscOptions() | toXETReadOnly);
    f.tree.SetXETShellOptions(0);
    QGuiApplication::clipboard()->clear();

    f.select({f.dir + "/a.txt"});
    QTest::keyClick(&f.tree, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(clipboardPaths().isEmpty());
    QTest::keyClick(&f.tree, Qt::Key_Delete);
    QTest::keyClick(&f.tree, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_TRUE(QFile::exists(f.dir + "/a.txt"));
    QTest::keyClick(&f.tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardPaths(), QList<QByteArray>{QFile::encodeName(f.dir + "/a.txt")});
    f.select({sub});
    QTest::keyClick(&f.tree, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&f.tree, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_FALSE(QFile::exists(sub + "/a.txt"));
    EXPECT_FALSE(f.tree.DropOnNode(f.tree.FocusedNode(), QGuiApplication::clipboard()->mimeData(),
                                   DROPEFFECT_COPY, false));
    EXPECT_FALSE(QFile::exists(sub + "/a.txt"));
    // No menus on a read-only tree.
    MenuPicker picker;
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1), f.tree.mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(&f.tree, &menuKey);
    EXPECT_EQ(picker.menus, 0);
}

TEST(ExplorerActions, NavigationKeysMoveOnlyTheFocus)
{
    TreeFixture f;
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/b.txt", "b");
    f.select({f.dir + "/a.txt"});
    PDataNode a = f.tree.FocusedNode();
    ASSERT_EQ(f.tree.GetPreviousSibling(a), nullptr);
    QTest::keyClick(&f.tree, Qt::Key_Up, Qt::ControlModifier);  // the first child: focus stays
    EXPECT_EQ(f.tree.FocusedNode(), a);
    QTest::keyClick(&f.tree, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(f.tree.FocusedNode(), f.tree.GetNextSibling(a));
    EXPECT_TRUE(f.tree.GetSelected(a));
    EXPECT_EQ(f.tree.SelectedCount(), 1u);
    // Enter alone does nothing.
    MenuPicker picker;
    QTest::keyClick(&f.tree, Qt::Key_Return);
    EXPECT_EQ(f.tree.SelectedCount(), 1u);
    EXPECT_EQ(picker.menus, 0);
}

TEST(ExplorerActions, AltEnterSendsEverySelectedItemToTheFileManager)
{
    if (!qmtest::MockBus::available())
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
    TreeFixture f;
    write(f.dir + "/a b.txt", "a");
    write(f.dir + "/c.txt", "c");
    f.select({f.dir + "/a b.txt", f.dir + "/c.txt"});
    {
        // Without a file manager the verb is not offered and nothing is sent.
        qmtest::MockBus empty;
        ASSERT_TRUE(empty.ready());
        MenuPicker picker({}, std::nullopt);
        f.tree.ContextMenuManager()->ShowForSelection();
        EXPECT_FALSE(picker.verbs.contains("properties"));
    }
    qmtest::MockBus bus;
    ASSERT_TRUE(bus.ready());
    const QString fm = "org.freedesktop.FileManager1";
    ASSERT_TRUE(bus.startMock({"--session", fm, "/org/freedesktop/FileManager1", fm}, fm));
    ASSERT_TRUE(bus.addMethod(fm, "/org/freedesktop/FileManager1", fm, "ShowItemProperties", "ass", ""));
    {
        MenuPicker picker({}, std::nullopt);
        f.tree.ContextMenuManager()->ShowForSelection();
        EXPECT_TRUE(picker.verbs.contains("properties"));
    }
    QTest::keyClick(&f.tree, Qt::Key_Return, Qt::AltModifier);
    const QByteArray log = bus.callLog();
    EXPECT_TRUE(log.contains("ShowItemProperties")) << log.constData();
    EXPECT_TRUE(log.contains(QUrl::fromLocalFile(f.dir + "/a b.txt").toEncoded())) << log.constData()
                                                                                      << QUrl::fromLocalFile(f.dir + "/a b.txt").toEncoded().constData();
    EXPECT_TRUE(log.contains(QUrl::fromLocalFile(f.dir + "/c.txt").toEncoded())) << log.constData();
}

TEST(ExplorerActions, ContextMenuManagerSelectionAndKeyboardMenus)
{
    TreeFixture f;
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/b.txt", "b");
    PDataNode b = f.node(f.dir + "/b.txt");
    f.select({f.dir + "/a.txt"});
    PDataNode a = f.tree.FocusedNode();
    const QRect rb = f.tree.GetDisplayRect(b, -1, true);
    const QPoint onB(rb.left() + rb.width() / 2 + 10, rb.center().y());

    const auto rightClick = [&f](QPoint p) { rightClickAt(f.tree, p); };
    {
        // The menu is for the clicked node; afterwards the old selection is back.
        MenuPicker picker;
        TNamespace* shownFor = nullptr;
        f.tree.OnContextMenuShow = [&shownFor](TCustomVXExplorerTree*, TNamespace* ns, QMenu*, bool&) {
            shownFor = ns;
        };
        rightClick(onB);
        EXPECT_EQ(picker.menus, 1);
        EXPECT_EQ(shownFor, f.tree.NodeNamespace(b));
        EXPECT_TRUE(f.tree.GetSelected(a));
        EXPECT_FALSE(f.tree.GetSelected(b));
        f.tree.OnContextMenuShow = nullptr;
    }
    {
        // With toRightButtonSelect the clicked node stays selected.
        f.tree.SetXETMiscOptions(f.tree.XETMiscOptions() | toRightButtonSelect);
        MenuPicker picker;
        rightClick(onB);
        EXPECT_TRUE(f.tree.GetSelected(b));
        EXPECT_FALSE(f.tree.GetSelected(a));
    }
    {
        // An empty area shows nothing.
        MenuPicker picker;
        rightClick(QPoint(f.tree.viewport()->width() - 3, f.tree.viewport()->height() - 3));
        EXPECT_EQ(picker.menus, 0);
    }
    {
        // The link verb goes, with no separator left doubled or last.
        f.tree.SetXETMiscOptions(f.tree.XETMiscOptions() | toRemoveContextMenuShortCut);
        MenuPicker picker;
        QTest::keyClick(&f.tree, Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_EQ(picker.menus, 1);
        EXPECT_FALSE(picker.verbs.contains("link"));
        EXPECT_TRUE(picker.verbs.contains("delete"));
        EXPECT_FALSE(picker.texts.join(',').contains("-,-"));
        EXPECT_NE(picker.texts.last(), "-");
        // The keyboard menu opens at the middle of the first selected node's icon.
        EXPECT_EQ(picker.at, f.tree.ContextMenuManager()->MenuPointForNode(f.tree.GetFirstSelected()));
        const QPoint local = f.tree.viewport()->mapFromGlobal(picker.at);
        THitInfo hit;
        f.tree.GetHitTestInfoAt(local.x(), local.y(), true, hit);
        EXPECT_EQ(hit.HitNode, f.tree.GetFirstSelected());
        EXPECT_TRUE(hit.HitPositions.contains(hiOnNormalIcon));
        QTest::keyClick(&f.tree, Qt::Key_Menu);
        EXPECT_EQ(picker.menus, 2);
    }
    {
        // "rename" from the menu is the tree's: nothing is renamed by the shell.
        MenuPicker picker("rename");
        f.tree.ContextMenuManager()->ShowForSelection();
        EXPECT_TRUE(QFile::exists(f.dir + "/b.txt"));
    }
    {
        // Context menus off: neither way shows one.
        f.tree.SetXETShellOptions(f.tree.XETShellOptions() & ~toContextMenus);
        MenuPicker picker;
        EXPECT_FALSE(f.tree.ContextMenuManager()->ShowForSelection());
        rightClick(onB);
        EXPECT_EQ(picker.menus, 0);
    }
    EXPECT_EQ(f.tree.ContextMenuManager()->MenuPointForNode(nullptr), QPoint());
}

TEST(ExplorerActions, DropsCopyMoveOrLinkAndNeverOverwrite)
{
    TreeFixture f;
    Reports reports;
    f.tree.SetXETShellOptions(f.tree.XETShellOptions() | toDragDrop);
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/b.txt", "b");
    write(f.dir + "/c.txt", "c");
    const QString sub = f.session.mkdir("tree/sub");
    write(sub + "/c.txt", "old c");
    PDataNode target = f.node(sub);

    // Our own items, through the tree's data object.
    f.select({f.dir + "/a.txt"});
    std::unique_ptr<TDTDataObject> data(f.tree.DoCreateDataObject());
    ASSERT_TRUE(data);
    target = f.node(sub);
    EXPECT_TRUE(f.tree.DropOnNode(target, data.get(), DROPEFFECT_COPY, false));
    EXPECT_EQ(qmtest::readFile(sub + "/a.txt"), "a");
    EXPECT_TRUE(QFile::exists(f.dir + "/a.txt"));

    // Another program's uri-list: moved, then linked.
    QMimeData foreign;
    foreign.setData(kMimeUriList, WriteUriList({QFile::encodeName(f.dir + "/b.txt")}));
    EXPECT_TRUE(f.tree.DropOnNode(target, &foreign, DROPEFFECT_MOVE, false));
    EXPECT_EQ(qmtest::readFile(sub + "/b.txt"), "b");
    EXPECT_FALSE(QFile::exists(f.dir + "/b.txt"));
    QMimeData toLink;
    toLink.setData(kMimeUriList, WriteUriList({QFile::encodeName(f.dir + "/a.txt")}));
    QFile::remove(sub + "/a.txt");
    EXPECT_TRUE(f.tree.DropOnNode(target, &toLink, DROPEFFECT_LINK, false));
    EXPECT_EQ(QFile::symLinkTarget(sub + "/a.txt"), f.dir + "/a.txt");

    // A clash keeps the target's bytes and is reported.
    QMimeData clash;
    clash.setData(kMimeUriList, WriteUriList({QFile::encodeName(f.dir + "/c.txt")}));
    EXPECT_FALSE(f.tree.DropOnNode(target, &clash, DROPEFFECT_MOVE, false));
    EXPECT_EQ(qmtest::readFile(sub + "/c.txt"), "old c");
    EXPECT_EQ(qmtest::readFile(f.dir + "/c.txt"), "c");
    EXPECT_EQ(reports.texts.size(), 1);

    // A right-button drop asks with our menu; Cancel does nothing.
    write(f.dir + "/d.txt", "d");
    QMimeData right;
    right.setData(kMimeUriList, WriteUriList({QFile::encodeName(f.dir + "/d.txt")}));
    {
        MenuPicker picker("Cancel");
        EXPECT_FALSE(f.tree.DropOnNode(target, &right, DROPEFFECT_COPY, true));
        EXPECT_EQ(picker.texts, (QStringList{"Copy Here", "Move Here", "Link Here", "-", "Cancel"}));
        EXPECT_FALSE(QFile::exists(sub + "/d.txt"));
    }
    {
        MenuPicker picker("Move Here");
        EXPECT_TRUE(f.tree.DropOnNode(target, &right, DROPEFFECT_COPY, true));
        EXPECT_EQ(qmtest::readFile(sub + "/d.txt"), "d");
        EXPECT_FALSE(QFile::exists(f.dir + "/d.txt"));
    }

    // A real drop event: the keys held choose; Ctrl copies.
    write(f.dir + "/e.txt", "e");
    QMimeData dropped;
    dropped.setData(kMimeUriList, WriteUriList({QFile::encodeName(f.dir + "/e.txt")}));
    const QRect r = f.tree.GetDisplayRect(f.node(sub), -1, true);
    QDragEnterEvent enter(r.center(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &dropped, Qt::LeftButton,
                          Qt::ControlModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(r.center()), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &dropped,
                    Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(f.tree.viewport(), &drop);
    EXPECT_EQ(qmtest::readFile(sub + "/e.txt"), "e");
    EXPECT_TRUE(QFile::exists(f.dir + "/e.txt"));
}

TEST(ExplorerActions, TreeDataObjectPutsTheShellFormatsAfterItsOwn)
{
    TreeFixture f;
    write(f.dir + "/a.txt", "a");
    f.select({f.dir + "/a.txt"});
    std::unique_ptr<TDTDataObject> made(f.tree.DoCreateDataObject());
    auto* data = dynamic_cast<TXETDataObject*>(made.get());
    ASSERT_NE(data, nullptr);
    // The tree's own node data and reference first, the shell's formats after.
    std::vector<FORMATETC> formats;
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, formats), S_OK);
    ASSERT_GE(formats.size(), 3u);
    EXPECT_EQ(formats[0].cfFormat, kMimeDTTreeData);
    EXPECT_EQ(formats[1].cfFormat, kMimeDTTreeReference);
    const QStringList mime = data->formats();
    ASSERT_TRUE(mime.contains(kMimeUriList));
    EXPECT_LT(mime.indexOf(kMimeDTTreeReference), mime.indexOf(kMimeUriList));
    EXPECT_EQ(data->QueryGetData(FormatEtcOf(kMimeUriList)), S_OK);     // through the shell's part
    EXPECT_EQ(data->QueryGetData(FormatEtcOf(kMimeDTTreeData)), S_OK);  // the tree's own
    EXPECT_NE(data->QueryGetData(FormatEtcOf("application/x-qm-unknown")), S_OK);
    EXPECT_EQ(f.tree.GetTreeFromDataObject(data), &f.tree);  // a drop back knows its source
    QList<QByteArray> paths;
    ASSERT_TRUE(ReadUriList(data->data(kMimeUriList), paths));
    EXPECT_EQ(paths, QList<QByteArray>{QFile::encodeName(f.dir + "/a.txt")});

    // The application's data object is asked for first.
    f.tree.OnCreateDataObject = [](TBaseDataTree* tree, TDTDataObject*& answer) {
        answer = new TDTDataObject(tree, false);
    };
    std::unique_ptr<TDTDataObject> own(f.tree.DoCreateDataObject());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(dynamic_cast<TXETDataObject*>(own.get()), nullptr);
    f.tree.OnCreateDataObject = nullptr;
    // Without a selection there is nothing to drag.
    f.tree.ClearSelection();
    EXPECT_EQ(f.tree.DoCreateDataObject(), nullptr);
}

TEST(ExplorerActions, OpeningAndNewFolders)
{
    TreeFixture f;
    write(f.dir + "/doc.txt", "d");
    write(f.dir + "/last.txt", "l");
    const QString target = f.session.mkdir("elsewhere/deep");
    QFile::link(target, f.dir + "/shortcut");
    const QString folder = f.session.mkdir("tree/folder");

    QStringList opened;
    {
        shelltest::RecordingOpener opener(f.session);
        EXPECT_TRUE(f.tree.ShellExecuteNode(f.node(f.dir + "/doc.txt")));
        // A folder browses instead of opening; a link to a folder browses to its target.
        EXPECT_FALSE(f.tree.ShellExecuteNode(f.node(folder)));
        EXPECT_TRUE(f.tree.ShellExecuteNode(f.node(f.dir + "/shortcut")));
        EXPECT_EQ(f.tree.GetSelectedPath(), target);
        // A file opened last: whatever the folder or the link sent to the
        // opener was sent before it.
        EXPECT_TRUE(f.tree.ShellExecuteNode(f.node(f.dir + "/last.txt")));
        opened = opener.waitForLines(2);
    }
    opened.sort();
    EXPECT_EQ(opened, (QStringList{QString::fromLatin1(QUrl::fromLocalFile(f.dir + "/doc.txt").toEncoded()),
                                   QString::fromLatin1(QUrl::fromLocalFile(f.dir + "/last.txt").toEncoded())}));

    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    EXPECT_EQ(f.tree.CreateNewFolder(f.dir, "Made"), "Made");
    EXPECT_TRUE(QFileInfo(f.dir + "/Made").isDir());
    EXPECT_EQ(f.tree.GetSelectedPath(), f.dir + "/Made");
    // The new folder's name is open for editing at once.
    EXPECT_TRUE(f.tree.IsEditing());
    f.tree.CancelEditNode();
    EXPECT_EQ(f.tree.CreateNewFolder(f.dir, "Made"), "");   // exists: nothing made
    EXPECT_EQ(f.tree.CreateNewFolder(f.dir, "../out"), "");
    EXPECT_EQ(f.tree.CreateNewFolder(f.dir + "/doc.txt", "x"), "");
    EXPECT_FALSE(QFile::exists(f.session.root() + "/out"));
}

TEST(ExplorerActions, RenameInPlaceNeverReplacesAndReopensTheEditor)
{
    TreeFixture f;
    auto misc = f.tree.TreeOptions().MiscOptions();
    misc += toEditable;
    f.tree.TreeOptions().SetMiscOptions(misc);
    write(f.dir + "/a.txt", "a");
    write(f.dir + "/taken.txt", "keep");
    f.select({f.dir + "/a.txt"});
    PDataNode node = f.tree.FocusedNode();
    const auto typeName = [&f](const QString& name) { shelltest::typeNewName(&f.tree, name); };

    // "rename" from the menu opens the editor on the node.
    {
        MenuPicker picker("rename");
        f.tree.ContextMenuManager()->ShowForSelection();
    }
    ASSERT_TRUE(f.tree.TreeStates().contains(tsEditing));
    typeName("b.txt");
    EXPECT_FALSE(QFile::exists(f.dir + "/a.txt"));
    EXPECT_EQ(qmtest::readFile(f.dir + "/b.txt"), "a");
    EXPECT_EQ(f.tree.GetText(node), "b.txt");

    // A name that exists, or one that leaves the folder: both files stay and
    // the editor comes back.
    for (const QString& bad : {QString("taken.txt"), QString("../x")}) {
        QTest::keyClick(&f.tree, Qt::Key_F2);
        ASSERT_TRUE(f.tree.TreeStates().contains(tsEditing)) << bad.toStdString();
        typeName(bad);
        shelltest::pumpUntil([&f] { return f.tree.TreeStates().contains(tsEditing); }, 2000);
        EXPECT_TRUE(f.tree.TreeStates().contains(tsEditing)) << bad.toStdString();
        f.tree.CancelEditNode();
        EXPECT_EQ(qmtest::readFile(f.dir + "/b.txt"), "a");
        EXPECT_EQ(qmtest::readFile(f.dir + "/taken.txt"), "keep");
        EXPECT_FALSE(QFile::exists(f.session.root() + "/x"));
    }

    // A new extension is a new type: the type column and the icon follow the
    // new name at once, as a fresh look at the file gives them, whether the
    // name was typed or set by the application.
    f.tree.SetColumnDetails(cdXETColumns);
    f.select({f.dir + "/b.txt"});
    node = f.tree.FocusedNode();
    const TColumnIndex typeColumn = 2;
    ASSERT_EQ(f.tree.XETColumn(typeColumn)->ColumnDetails(), cdType);
    const auto rename = [&](const QString& name, const std::function<void()>& how) {
        SCOPED_TRACE(name.toStdString());
        const QString oldType = f.tree.GetText(node, typeColumn);
        const int oldIcon = f.tree.NodeNamespace(node)->GetIconIndex(false, 16);
        how();
        ASSERT_EQ(qmtest::readFile(f.dir + "/" + name), "a");
        EXPECT_EQ(f.tree.GetText(node), name);
        const auto fresh = shelltest::item(f.dir + "/" + name);
        EXPECT_EQ(f.tree.GetText(node, typeColumn), fresh->GetFileType());
        EXPECT_NE(f.tree.GetText(node, typeColumn), oldType);
        EXPECT_NE(fresh->GetIconIndex(false, 16), oldIcon);
        EXPECT_EQ(f.tree.NodeNamespace(node)->GetIconIndex(false, 16), fresh->GetIconIndex(false, 16));
    };
    rename("b.mp3", [&] {
        QTest::keyClick(&f.tree, Qt::Key_F2);
        ASSERT_TRUE(f.tree.TreeStates().contains(tsEditing));
        typeName("b.mp3");
    });
    rename("b.txt", [&] { f.tree.SetText(node, 0, "b.txt"); });

    // A read-only tree never edits.
    f.tree.SetXETMiscOptions(f.tree.XETMiscOptions() | toXETReadOnly);
    QTest::keyClick(&f.tree, Qt::Key_F2);
    EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing));
}

// On a real screen the context menu opens beside the focused item, with the
// application's own submenu at its end, and shows what it renders.
TEST(ExplorerActions, AnOpenContextMenuOnTheScreen)
{
    if (!qmtest::inXSession())
        return;
    TreeFixture f;
    f.tree.move(40, 40);
    write(f.dir + "/Intro.mp3", "i");
    write(f.dir + "/Outro.flac", "o");
    f.session.mkdir("tree/Live");
    f.select({f.dir + "/Intro.mp3"});
    QMenu custom;
    custom.addAction("Check for duplicates");
    f.tree.ShellContextSubMenu = &custom;
    f.tree.ShellContextSubMenuCaption = "Quavermint";
    qmtest::expectOnScreenAsRendered(&f.tree, "tree");
    QStringList texts;
    QRect shownAt;
    const auto savedTracker = ShellMenuTracker;
    ShellMenuTracker = [&](QMenu* menu, QPoint at) -> QAction* {
        menu->popup(at);
        qmtest::expectOnScreenAsRendered(menu, "context-menu");
        shownAt = menu->geometry();
        for (QAction* a : menu->actions())
            texts << a->text();
        menu->close();
        return nullptr;
    };
    QTest::keyClick(&f.tree, Qt::Key_Menu);
    ShellMenuTracker = savedTracker;
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.last(), "Quavermint");
    // The menu opens at the focused node's row, not at the pointer.
    const QRect row = f.tree.GetDisplayRect(f.tree.FocusedNode(), NoColumn, true);
    const QPoint rowOnScreen = f.tree.viewport()->mapToGlobal(row.center());
    EXPECT_LE(std::abs(shownAt.top() - rowOnScreen.y()), row.height()) << shownAt.top() << " vs " << rowOnScreen.y();
}

// On a real screen: the tree view and the list view side by side, a folder
// pasted into its own subfolder refused with the message, and a write and a
// chmod made just after a new file appears in the same folder shown in the
// list's Size and Attributes columns at once.
TEST(ExplorerActions, TheViewsARefusedPasteAndAChmodOnTheScreen)
{
    if (!qmtest::inXSession())
        return;
    shelltest::PermissionBitsHold bits;  // root obeys the bits on this thread: "R" shows
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString music = session.mkdir("Music");
    session.mkdir("Music/Albums/cd1");
    session.mkdir("Music/Live");
    write(music + "/Intro.mp3", QByteArray(3000, 'i'));
    write(music + "/Outro.flac", QByteArray(9000, 'o'));
    // The documents folder, shown with its own icon.
    session.mkdir("Music/Papers");
    write(session.root() + "/config/user-dirs.dirs",
          QString("XDG_DOCUMENTS_DIR=\"%1/Papers\"\n").arg(music).toUtf8());

    QWidget window;
    window.setWindowTitle("Explorer tree and list view");
    // Wide enough that the list shows every default column, Attributes last.
    window.setGeometry(40, 40, 1500, 520);
    auto* treeview = new TVXExplorerTreeview(&window);
    auto* list = new TVXExplorerListview(&window);
    treeview->setGeometry(0, 0, 320, 520);
    list->setGeometry(324, 0, 1176, 520);
    treeview->SetActive(true);
    list->SetActive(true);
    list->SetVXExplorerTreeview(treeview);
    list->SetChangeNotifierEnabled(true);
    window.show();
    ASSERT_TRUE(treeview->BrowseTo(music));
    treeview->SetExpanded(treeview->FocusedNode(), true);
    // Albums, Live and Papers.
    shelltest::pumpUntil([&] { return treeview->GetChildCount(treeview->FocusedNode()) == 3u; });
    treeview->ScrollIntoView(treeview->FocusedNode(), true);
    const auto listTexts = [&](int column) {
        QStringList texts;
        for (PDataNode n = list->GetFirst(); n; n = list->GetNextSibling(n))
            texts << list->GetText(n, 0) + "=" + list->GetText(n, column);
        return texts;
    };
    shelltest::pumpUntil([&] { return listTexts(0).size() == 5; });
    // A picture is taken once the views show all they will: no icon or
    // expand-mark request is waiting, and the render has stayed the same
    // over several rounds of events.
    const auto requestsWaiting = [] {
        for (TCommonThreadManager* m : {GlobalThreadManager(), ExpandMarkThreadManager()})
            if (m->HasWorker() && m->Worker()->QueueCount() > 0)
                return true;
        return false;
    };
    const auto shot = [&](QWidget* shown, const QString& name) {
        QImage last;
        int sameRounds = 0;
        shelltest::pumpUntil([&] {
            const QImage now = shown->grab().toImage();
            sameRounds = !requestsWaiting() && now == last ? sameRounds + 1 : 0;
            last = now;
            return sameRounds >= 5;
        });
        qmtest::expectOnScreenAsRendered(shown, name);
    };
    shot(&window, "tree-and-list");

    // "Albums" pasted into its own "cd1": the box says why, nothing is written.
    auto albums = shelltest::item(music + "/Albums");
    ASSERT_TRUE(TNamespace::Copy({albums.get()}));
    ASSERT_TRUE(treeview->BrowseTo(music + "/Albums/cd1"));
    QString boxText;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible() && boxText.isEmpty()) {
            boxText = box->text();
            shot(box, "paste-refused");
            box->accept();
        }
    });
    poll.start();
    const auto savedReport = ShellActionReport;
    ShellActionReport = [](const QString& caption, const QString& text) {
        QMessageBox::warning(nullptr, caption, text);
    };
    EXPECT_FALSE(treeview->PasteFromClipboard());
    ShellActionReport = savedReport;
    poll.stop();
    EXPECT_TRUE(boxText.contains("into itself")) << boxText.toStdString();
    EXPECT_FALSE(QFile::exists(music + "/Albums/cd1/Albums"));

    // A new file appears first; a write to and a chmod of a shown file follow
    // in the same burst, so the folder's own update is already queued when
    // the item's changes come and must not swallow them.
    ASSERT_TRUE(treeview->BrowseTo(music));
    shelltest::pumpUntil([&] { return listTexts(0).size() == 5; });
    const int size = 1;
    const int attributes = 4;
    ASSERT_EQ(list->Header().Columns()[attributes].Text(), "Attributes");
    ASSERT_TRUE(listTexts(attributes).contains("Intro.mp3="));
    const QStringList sizesBefore = listTexts(size);
    const auto r = qmtest::run(
        "sh", {"-c", QString("cd '%1' && : > New.flac && head -c 200000 /dev/zero >> Intro.mp3 && chmod 444 Intro.mp3")
                         .arg(music)});
    ASSERT_EQ(r.exitCode, 0);
    shelltest::pumpUntil([&] {
        const QStringList t = listTexts(attributes);
        return t.contains("Intro.mp3=R") && t.contains("New.flac=") && listTexts(size) != sizesBefore;
    });
    EXPECT_TRUE(listTexts(attributes).contains("Intro.mp3=R")) << listTexts(attributes).join(", ").toStdString();
    EXPECT_TRUE(listTexts(attributes).contains("New.flac=")) << listTexts(attributes).join(", ").toStdString();
    EXPECT_NE(listTexts(size).filter("Intro.mp3="), sizesBefore.filter("Intro.mp3="))
        << listTexts(size).join(", ").toStdString();
    // The Attributes column lies wholly inside the list, so the picture shows it.
    const auto& column = list->Header().Columns()[attributes];
    EXPECT_TRUE(column.Visible());
    EXPECT_GE(column.GetLeft(), 0);
    EXPECT_LE(column.GetLeft() + column.Width(), list->viewport()->width()) << "the Attributes column is off the picture";
    shot(&window, "chmod-shown");
}

namespace {

QStringList childTexts(TCustomVXExplorerTree& tree, PDataNode node)
{
    QStringList out;
    for (PDataNode c = tree.GetFirstChild(node); c; c = tree.GetNextSibling(c))
        out << tree.GetText(c);
    return out;
}

// A batch of one folder update, as the notifier hands it over.
TVXShellEventList* folderUpdate(const QString& folder)
{
    auto* list = new TVXShellEventList();
    list->RefCount = 1;
    PItemIDList pidl = PathToPIDL(folder);
    list->Items.push_back(TVXShellEvent::Make(seUpdateDir, pidl, nullptr));
    std::free(pidl);
    return list;
}

} // namespace

TEST(ExplorerActions, F5RebuildsKeepingTheViewAndTheTopNodeOnlyWhenAsked)
{
    TreeFixture f;
    f.tree.resize(400, 200);  // about ten rows: the view has to scroll
    for (int i = 0; i < 40; ++i)
        QDir().mkpath(f.dir + QString("/f%1").arg(i, 2, 10, QChar('0')));
    QDir().mkpath(f.dir + "/f20/inner");
    PDataNode top = f.node(f.dir + "/f15");
    ASSERT_NE(top, nullptr);
    ASSERT_NE(f.node(f.dir + "/f20/inner"), nullptr);
    ASSERT_NE(f.node(f.dir + "/f20"), nullptr);
    QDir().mkpath(f.dir + "/made-meanwhile");

    for (const bool restoreTop : {true, false}) {
        SCOPED_TRACE(restoreTop ? "top node restored" : "top node not restored");
        const uint32_t misc = f.tree.XETMiscOptions();
        f.tree.SetXETMiscOptions(restoreTop ? misc | toRestoreTopNodeOnRefresh : misc & ~toRestoreTopNodeOnRefresh);
        f.tree.SetTopNode(top);
        ASSERT_EQ(f.tree.GetText(f.tree.TopNode()), "f15");
        QTest::keyClick(&f.tree, Qt::Key_F5);
        // Built again: the new folder shows, selection and open folders stay.
        PDataNode selected = f.tree.GetFirstSelected();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(f.tree.GetSelectedPath(), f.dir + "/f20");
        EXPECT_TRUE(f.tree.GetExpanded(selected));
        EXPECT_TRUE(childTexts(f.tree, selected->Parent).contains("made-meanwhile"));
        // With the option the view starts at the same node; without it, at
        // the focused node.
        EXPECT_EQ(f.tree.GetText(f.tree.TopNode()), restoreTop ? "f15" : "f20");
        top = nullptr;
        for (PDataNode c = f.tree.GetFirstChild(selected->Parent); c; c = f.tree.GetNextSibling(c)) {
            if (f.tree.GetText(c) == "f15")
                top = c;
        }
        ASSERT_NE(top, nullptr);
    }
}

TEST(ExplorerActions, EndingAnEditRunsTheBatchesThatWaitedAndReReadsTheItem)
{
    TreeFixture f;
    auto misc = f.tree.TreeOptions().MiscOptions();
    misc += toEditable;
    f.tree.TreeOptions().SetMiscOptions(misc);
    write(f.dir + "/a.txt", "a");
    f.tree.SetChangeNotifierEnabled(true);
    f.select({f.dir + "/a.txt"});
    PDataNode node = f.tree.FocusedNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(f.tree.NodeNamespace(node)->GetSizeOfFileInt64(), 1);

    ASSERT_TRUE(f.tree.EditNode(node, -1));
    // A change while the editor is open waits: the nodes stay as they are.
    write(f.dir + "/a.txt", "grown text");
    QDir().mkdir(f.dir + "/made-while-editing");
    f.tree.DeliverShellNotify(folderUpdate(f.dir));
    EXPECT_FALSE(childTexts(f.tree, node->Parent).contains("made-while-editing"));
    EXPECT_GE(ShellNotifyManager()->QueuedCount(), 1);

    // Ending the edit runs it at once, and the edited item reads its file again.
    ASSERT_TRUE(f.tree.EndEditNode());
    EXPECT_FALSE(f.tree.IsEditing());
    EXPECT_TRUE(childTexts(f.tree, node->Parent).contains("made-while-editing"));
    EXPECT_EQ(ShellNotifyManager()->QueuedCount(), 0);
    EXPECT_EQ(f.tree.NodeNamespace(f.tree.FocusedNode())->GetSizeOfFileInt64(), 10);
    f.tree.SetChangeNotifierEnabled(false);
}

TEST(ExplorerActions, ADragOverTheTreeEntersTheNewItemAndLeavesTheOld)
{
    TreeFixture f;
    f.tree.SetXETShellOptions(f.tree.XETShellOptions() | toDragDrop);
    write(f.dir + "/a.txt", "a");
    const QString one = f.session.mkdir("tree/one");
    const QString two = f.session.mkdir("tree/two");
    PDataNode nodeOne = f.node(one);
    PDataNode nodeTwo = f.node(two);
    ASSERT_TRUE(nodeOne && nodeTwo);
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(f.dir + "/a.txt")}));
    const Qt::DropActions every = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const auto moveTo = [&](PDataNode node, Qt::KeyboardModifiers keys) {
        const QPoint at = f.tree.GetDisplayRect(node, -1, true).center();
        QDragMoveEvent move(at, every, &data, Qt::LeftButton, keys);
        QApplication::sendEvent(f.tree.viewport(), &move);
        return move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    };

    QDragEnterEvent enter(f.tree.GetDisplayRect(nodeOne, -1, true).center(), every, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    // The item under the mouse answers with the effect of the keys held.
    EXPECT_EQ(moveTo(nodeOne, Qt::NoModifier), Qt::MoveAction);
    const int first = f.tree.NodeNamespace(nodeOne)->GetDropTargetInterface()->Serial;
    EXPECT_EQ(moveTo(nodeOne, Qt::ControlModifier), Qt::CopyAction);
    EXPECT_EQ(f.tree.NodeNamespace(nodeOne)->GetDropTargetInterface()->Serial, first);
    // Over another folder: the new item's target takes the drag, the old one
    // was told it left and let go.
    EXPECT_EQ(moveTo(nodeTwo, Qt::ControlModifier | Qt::ShiftModifier), Qt::LinkAction);
    const int second = f.tree.NodeNamespace(nodeTwo)->GetDropTargetInterface()->Serial;
    EXPECT_NE(f.tree.NodeNamespace(nodeOne)->GetDropTargetInterface()->Serial, first);
    // The drop goes to the item under the mouse with the effect the last move chose.
    QDropEvent drop(QPointF(f.tree.GetDisplayRect(nodeTwo, -1, true).center()), every, &data, Qt::LeftButton,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(f.tree.viewport(), &drop);
    EXPECT_EQ(QFile::symLinkTarget(two + "/a.txt"), f.dir + "/a.txt");
    EXPECT_FALSE(QFile::exists(one + "/a.txt"));
    nodeTwo = f.node(two);
    EXPECT_NE(f.tree.NodeNamespace(nodeTwo)->GetDropTargetInterface()->Serial, second);

    // A drag that no mouse button carries is refused.
    QDragEnterEvent buttonless(f.tree.GetDisplayRect(nodeOne, -1, true).center(), every, &data, Qt::NoButton,
                               Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &buttonless);
    EXPECT_FALSE(buttonless.isAccepted());
}

TEST(ExplorerActions, ALinkToAFolderBrowsesAsTheSyncOptionsSay)
{
    TreeFixture f;
    const QString target = f.session.mkdir("tree/deep/target");
    f.session.mkdir("tree/deep/target/sub");  // so that it can open
    const QString other = f.session.mkdir("tree/other");
    f.session.mkdir("tree/other/inner");
    QFile::link(target, f.dir + "/shortcut");
    PDataNode otherNode = f.node(other);
    ASSERT_NE(otherNode, nullptr);
    f.tree.SetExpanded(otherNode, true);
    PDataNode shortcut = f.node(f.dir + "/shortcut");
    ASSERT_NE(shortcut, nullptr);

    // By default the rest closes first, and the target opens and is selected.
    EXPECT_TRUE(f.tree.ShellExecuteNode(shortcut));
    EXPECT_EQ(f.tree.GetSelectedPath(), target);
    EXPECT_TRUE(f.tree.GetExpanded(f.tree.GetFirstSelected()));
    EXPECT_FALSE(f.tree.GetExpanded(otherNode));

    // Without the sync options the walk only reaches it: the selection stays.
    f.tree.SetExpanded(otherNode, true);
    shortcut = f.node(f.dir + "/shortcut");
    f.tree.SetXETSyncOptions(0);
    EXPECT_TRUE(f.tree.ShellExecuteNode(shortcut));
    EXPECT_EQ(f.tree.GetSelectedPath(), f.dir + "/shortcut");
    EXPECT_TRUE(f.tree.GetExpanded(otherNode));
    // A plain folder is no link: nothing to browse to.
    EXPECT_FALSE(f.tree.BrowseToShortcutTarget(f.tree.NodeNamespace(otherNode), {}, {}));
}

// A drag starts only from a tree that takes drops, and offers copy, move
// and link: the target's drop handler picks among them.
TEST(ExplorerActions, DragsStartOnlyFromATreeThatTakesDrops)
{
    TreeFixture f;
    const QString folder = f.session.mkdir("tree/folder");
    PDataNode node = f.node(folder);
    ASSERT_NE(node, nullptr);
    f.tree.SetXETShellOptions(f.tree.XETShellOptions() | toDragDrop);
    f.tree.SetDragOperations(Qt::CopyAction);
    EXPECT_TRUE(f.tree.DoDragAllowed(node));
    EXPECT_EQ(f.tree.DragOperations(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);

    TDTMiscOptions misc = f.tree.TreeOptions().MiscOptions();
    misc -= toAcceptOLEDrop;
    f.tree.TreeOptions().SetMiscOptions(misc);
    EXPECT_FALSE(f.tree.DoDragAllowed(node));
}

// A folder made after its parent was listed is reached by a browse before
// any change notice (this tree follows none): the parent is listed again.
TEST(ExplorerActions, ABrowseReachesAFolderMadeAfterItsParentWasListed)
{
    TreeFixture f;
    const QString parent = f.session.mkdir("tree/parent");
    f.session.mkdir("tree/parent/old");
    ASSERT_NE(f.node(parent + "/old"), nullptr);
    const QString fresh = f.session.mkdir("tree/parent/new/inner");
    EXPECT_TRUE(f.tree.BrowseTo(fresh));
    EXPECT_EQ(f.tree.GetSelectedPath(), fresh);
    // A folder that does not exist is still not reached, and nothing moves.
    EXPECT_FALSE(f.tree.BrowseTo(parent + "/missing"));
    EXPECT_EQ(f.tree.GetSelectedPath(), fresh);
}

// Drops are taken with the default options (the tree control's drop
// switch), and a drop over empty space goes into the folder a list shows,
// never into a listed subfolder; a tree has no folder there and takes none.
TEST(ExplorerActions, ADropOverEmptySpaceGoesIntoTheShownFolderOfAListOnly)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString shown = session.mkdir("shown");
    session.mkdir("shown/first");  // the first listed item
    const QString from = session.mkdir("from");
    write(from + "/x.txt", "x");
    write(from + "/y.txt", "y");
    // Enter, move and drop below the last item; whether the drop was taken.
    const auto dropBelow = [](TCustomVXExplorerTree& view, const QString& file) {
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(file)}));
        const QPoint at(view.viewport()->width() / 2, view.viewport()->height() - 5);
        EXPECT_EQ(view.GetNodeAt(at.x(), at.y()), nullptr);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &drop);
        return drop.isAccepted();
    };
    {
        TVXExplorerListview list;
        list.resize(400, 300);
        list.show();
        ASSERT_TRUE(list.BrowseToPath(shown));
        EXPECT_TRUE(list.viewport()->acceptDrops());
        EXPECT_TRUE(dropBelow(list, from + "/x.txt"));
        EXPECT_EQ(qmtest::readFile(shown + "/x.txt"), "x");
        EXPECT_FALSE(QFile::exists(shown + "/first/x.txt"));
    }
    {
        TVXExplorerTree tree;
        tree.resize(400, 600);
        tree.SetXETShellOptions(tree.XETShellOptions() | toDragDrop);
        tree.SetRootFolderCustomPath(shown);
        tree.SetActive(true);
        tree.show();
        EXPECT_TRUE(tree.viewport()->acceptDrops());
        EXPECT_FALSE(dropBelow(tree, from + "/y.txt"));
        EXPECT_EQ(qmtest::readFile(from + "/y.txt"), "y");
        EXPECT_FALSE(QFile::exists(shown + "/y.txt"));  // the top node's folder
    }
    // The default tree takes drops over its items too.
    TVXExplorerTree plain;
    plain.show();
    EXPECT_TRUE(plain.viewport()->acceptDrops());
    TDTMiscOptions misc = plain.TreeOptions().MiscOptions();
    misc -= toAcceptOLEDrop;
    plain.TreeOptions().SetMiscOptions(misc);
    EXPECT_FALSE(plain.viewport()->acceptDrops());
}

// With toAutoScrollHorz a browse to a deep folder scrolls sideways to it;
// without, the view keeps its left edge.
TEST(ExplorerActions, BrowsingScrollsSidewaysOnlyWithAutoScrollHorz)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString deep = session.mkdir("d1/d2/d3/d4/d5/d6/d7/d8/a folder with a rather long name to reach");
    for (bool horizontal : {false, true}) {
        SCOPED_TRACE(horizontal ? "toAutoScrollHorz" : "default");
        TVXExplorerTree tree;
        tree.resize(160, 200);
        // Without columns the tree control scrolls sideways only with this.
        tree.TreeOptions().SetSelectionOptions({toCenterScrollIntoView});
        if (horizontal)
            tree.SetXETMiscOptions(tree.XETMiscOptions() | toAutoScrollHorz);
        tree.SetActive(true);
        tree.show();
        ASSERT_TRUE(tree.BrowseTo(deep));
        EXPECT_EQ(tree.OffsetX() != 0, horizontal) << tree.OffsetX();
    }
}

// A right click beside a node's text opens its menu only with full-row menus;
// items of two folders get one menu for all, without rename, paste or link.
TEST(ExplorerActions, FullRowMenusAndOneMenuForItemsOfTwoFolders)
{
    TreeFixture f;
    const QString sub = f.session.mkdir("tree/sub");
    write(f.dir + "/a.txt", "a");
    write(sub + "/b.txt", "b");
    PDataNode a = f.node(f.dir + "/a.txt");
    ASSERT_NE(a, nullptr);
    const QRect text = f.tree.GetDisplayRect(a, -1, true);
    const QPoint beside(f.tree.viewport()->width() - 5, text.center().y());
    ASSERT_GT(beside.x(), text.right() + 5);
    const auto rightClick = [&f](QPoint p) { rightClickAt(f.tree, p); };
    {
        MenuPicker picker;
        rightClick(beside);
        EXPECT_FALSE(picker.verbs.contains("delete"));
    }
    {
        f.tree.SetXETShellOptions(f.tree.XETShellOptions() | toFullRowContextMenuActivate);
        MenuPicker picker;
        rightClick(beside);
        EXPECT_EQ(picker.menus, 1);
        EXPECT_TRUE(picker.verbs.contains("delete"));
        EXPECT_TRUE(picker.verbs.contains("rename"));
    }

    // Items of two folders are selected together only past the explorer
    // options' sibling rule (the tree control's own setter).
    f.tree.TreeOptions().TCustomDataTreeOptions::SetSelectionOptions({toMultiSelect});
    PDataNode na = f.node(f.dir + "/a.txt");
    PDataNode nb = f.node(sub + "/b.txt");
    f.tree.ClearSelection();
    f.tree.SetSelected(nb, true);
    f.tree.SetSelected(na, true);
    f.tree.SetFocusedNode(na);
    ASSERT_EQ(f.tree.SelectedCount(), 2);
    MenuPicker picker;
    EXPECT_TRUE(f.tree.ContextMenuManager()->ShowForSelection());
    EXPECT_EQ(picker.menus, 1);
    EXPECT_TRUE(picker.verbs.contains("delete")) << picker.verbs.join(',').toStdString();
    for (const char* verb : {"rename", "paste", "link"})
        EXPECT_FALSE(picker.verbs.contains(verb)) << verb;
}

// Pasted into all selected folders, a copy reaches each of them; a cut is
// moved into one only, and the report names the others, which get nothing.
// Each target's node lists what it holds now.
TEST(ExplorerActions, PasteToAllSelectedCopiesToEachAndMovesACutOnce)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        TreeFixture f;
        f.tree.SetXETMiscOptions(f.tree.XETMiscOptions() & ~toChangeNotifierThread);  // only the paste's refresh
        Reports reports;
        const QString src = f.session.mkdir("tree/src");
        write(src + "/a.flac", "a");
        const QStringList folders{f.session.mkdir("tree/one"), f.session.mkdir("tree/two"),
                                  f.session.mkdir("tree/three")};
        for (const QString& folder : folders) {
            PDataNode n = f.node(folder);
            ASSERT_NE(n, nullptr);
            f.tree.SetExpanded(n, true);  // listed before the paste
        }
        f.select({folders[0], folders[1], folders[2]});
        ASSERT_EQ(f.tree.SelectedCount(), 3);
        auto a = TNamespace::CreateFromFileName(src + "/a.flac");
        ASSERT_TRUE(cut ? TNamespace::Cut({a.get()}) : TNamespace::Copy({a.get()}));
        f.tree.PasteToSelected(true);

        for (const QString& folder : folders) {
            PDataNode n = f.tree.FindNodeByPIDL(TNamespace::CreateFromFileName(folder)->AbsolutePIDL());
            ASSERT_NE(n, nullptr);
            QStringList listed;
            for (PDataNode c = f.tree.GetFirstChild(n); c; c = f.tree.GetNextSibling(c))
                listed << f.tree.GetText(c, -1);
            EXPECT_EQ(listed, QFile::exists(folder + "/a.flac") ? QStringList{"a.flac"} : QStringList{}) << qPrintable(folder);
        }
        shelltest::expectCopiedToEachOrCutToOne(folders, src + "/a.flac", cut, reports.texts);
    }
}

}  // namespace explorer_actions_test
