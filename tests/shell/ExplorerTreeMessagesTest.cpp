// Real key and mouse events on an explorer tree: a key with nothing focused
// starts at the first node, a double click on an expand button expands a
// folder the tree would not expand otherwise, a read-only tree opens no
// menu, Alt with Enter or a double click shows the properties, the right
// button drags too, a mount change checks the root, and a tree that goes
// away leaves no answer behind.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/DeviceChange.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShThreadManager.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QDir>
#include <QTest>

using shelltest::ShellStarted;

namespace {

// A point on the node's expand button, found by hit tests along its row.
QPoint buttonOf(TVXExplorerTree& tree, PDataNode node)
{
    const QRect row = tree.GetDisplayRect(node, -1, false);
    for (int x = 0; x < row.right(); ++x) {
        THitInfo hit;
        tree.GetHitTestInfoAt(x, row.center().y(), true, hit);
        if (hit.HitNode == node && hit.HitPositions.contains(hiOnItemButton))
            return {x, row.center().y()};
    }
    return {-1, -1};
}

// Counts what the tree would show or start instead of doing it.
struct Recorder : TVXExplorerTree {
    int properties = 0;
    int dataObjects = 0;
    int executed = 0;
    void ShowSelectedProperties() override { ++properties; }
    TDTDataObject* DoCreateDataObject() override
    {
        ++dataObjects;
        return nullptr;
    }
    bool ShellExecuteNode(PDataNode) override
    {
        ++executed;
        return true;
    }
};

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

} // namespace

TEST(ExplorerTreeMessages, KeysMouseAndMenus)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    session.mkdir("home/inside");
    auto tree = std::make_unique<TVXExplorerTree>();
    tree->resize(300, 400);
    tree->SetActive(true);
    tree->show();
    QApplication::processEvents();

    // Activation focuses the first node; a key on a tree without focus does too.
    EXPECT_EQ(tree->FocusedNode(), tree->GetFirst());
    tree->SetFocusedNode(nullptr);
    QTest::keyClick(tree->viewport(), Qt::Key_F11);
    EXPECT_EQ(tree->FocusedNode(), tree->GetFirst());

    // Without toBrowseExecuteFolder only the expand button opens a folder.
    tree->SetXETMiscOptions(tree->XETMiscOptions() & ~toBrowseExecuteFolder);
    PDataNode home = tree->GetFirstChild(tree->GetFirst());
    ASSERT_EQ(tree->GetText(home), "Home");
    tree->SetExpanded(home, true);
    EXPECT_FALSE(tree->GetExpanded(home));
    const QPoint button = buttonOf(*tree, home);
    ASSERT_GE(button.x(), 0);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, button);
    EXPECT_TRUE(tree->GetExpanded(home));

    // A read-only tree opens no menu by keyboard or mouse; otherwise Shift+F10 does.
    {
        shelltest::MenuPicker picker;
        tree->SetXETMiscOptions(tree->XETMiscOptions() | toXETReadOnly);
        tree->SetSelected(home, true);
        QTest::keyClick(tree->viewport(), Qt::Key_F10, Qt::ShiftModifier);
        QTest::keyClick(tree->viewport(), Qt::Key_Menu);
        const QPoint at = tree->GetDisplayRect(home, -1, true).center();
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent mouseMenu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &mouseMenu);
        EXPECT_EQ(picker.menus, 0);
        tree->SetXETMiscOptions(tree->XETMiscOptions() & ~toXETReadOnly);
        QTest::keyClick(tree->viewport(), Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_EQ(picker.menus, 1);
    }

    // Icon answers still on their way never reach a tree that is gone: the
    // managers forget it with its requests, and the workers go on serving
    // the trees that are left.
    for (int i = 0; i < 40; ++i)
        session.mkdir(QString("home/inside/f%1").arg(i));
    tree->SetXETImageOptions(tree->XETImageOptions() | toThreadedImages);
    home = tree->GetFirstChild(tree->GetFirst());  // the option change built the tree again
    ASSERT_EQ(tree->GetText(home), "Home");
    tree->FullExpand(home);
    tree->viewport()->repaint();
    TThreadRequestTarget* gone = tree.get();
    const auto queuedFor = [](TCommonThreadManager* manager, TThreadRequestTarget* target) {
        if (!manager->HasWorker())
            return 0;
        int count = 0;
        std::lock_guard lock(manager->Worker()->RequestLock());
        for (TCommonThreadRequest* r : manager->Worker()->QueuedRequests())
            count += r->Window == target;
        return count;
    };
    tree.reset();
    for (TCommonThreadManager* manager : {GlobalThreadManager(), ExpandMarkThreadManager()}) {
        EXPECT_EQ(manager->IndexOfControl(gone), -1);
        EXPECT_EQ(queuedFor(manager, gone), 0);
    }
    TVXExplorerTree after;
    after.resize(300, 400);
    after.SetXETImageOptions(after.XETImageOptions() | toThreadedImages);
    after.SetActive(true);
    after.show();
    PDataNode again = after.GetFirstChild(after.GetFirst());
    after.FullExpand(again);
    after.viewport()->repaint();
    const auto allIcons = [&] {
        int shown = 0;
        for (PDataNode n = after.GetFirstVisible(); n; n = after.GetNextVisible(n)) {
            if (!after.GetDisplayRect(n, -1, false).intersects(after.viewport()->rect()))
                continue;
            ++shown;
            TNamespace* ns = after.NodeNamespace(n);
            if (ns && !ns->GetThreadIconLoaded())
                return false;
        }
        return shown > 10;
    };
    shelltest::pumpUntil([&] {
        after.viewport()->repaint();
        return allIcons();
    });
    EXPECT_TRUE(allIcons());
}

TEST(ExplorerTreeMessages, AltRightButtonAndDeviceChange)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString inside = session.mkdir("home/inside");
    Recorder tree;
    tree.resize(300, 400);
    tree.SetXETShellOptions(tree.XETShellOptions() | toDragDrop);
    tree.SetXETShellOptions(tree.XETShellOptions() & ~toContextMenus);
    tree.SetActive(true);
    tree.show();
    QApplication::processEvents();
    ASSERT_TRUE(tree.BrowseTo(inside));
    PDataNode node = tree.FocusedNode();
    const QPoint at = tree.GetDisplayRect(node, -1, true).center();
    QList<std::pair<PDataNode, Qt::MouseButton>> dblClicks;
    tree.OnTreeDblClick = [&](TCustomVXExplorerTree*, PDataNode n, Qt::MouseButton b, QPoint) { dblClicks.append({n, b}); };

    // Alt held (as a key, or as the click's modifier) turns a double click
    // into the properties of the selection; without it the item runs.
    QTest::keyPress(tree.viewport(), Qt::Key_Alt, Qt::AltModifier);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(tree.properties, 1);
    EXPECT_EQ(tree.executed, 0);
    QTest::keyClick(tree.viewport(), Qt::Key_Return);  // Enter while Alt is held
    EXPECT_EQ(tree.properties, 2);
    QTest::keyRelease(tree.viewport(), Qt::Key_Alt, {});
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, Qt::AltModifier, at);
    EXPECT_EQ(tree.properties, 3);
    // Losing the focus forgets a held Alt whose release never came.
    QTest::keyPress(tree.viewport(), Qt::Key_Alt, Qt::AltModifier);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&tree, &out);
    QTest::keyClick(tree.viewport(), Qt::Key_Return);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(tree.properties, 3);
    EXPECT_EQ(tree.executed, 1);
    EXPECT_EQ(dblClicks.size(), 1);

    // A right double click is reported with its button and node.
    QTest::mouseDClick(tree.viewport(), Qt::RightButton, {}, at);
    ASSERT_EQ(dblClicks.size(), 2);
    EXPECT_EQ(dblClicks.last(), std::make_pair(node, Qt::RightButton));

    // The right button starts a drag once the mouse has moved far enough.
    sendMouse(tree.viewport(), QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    sendMouse(tree.viewport(), QEvent::MouseMove, at + QPoint(1, 0), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(tree.dataObjects, 0);
    sendMouse(tree.viewport(), QEvent::MouseMove, at + QPoint(QApplication::startDragDistance() + 2, 0), Qt::NoButton,
              Qt::RightButton);
    EXPECT_EQ(tree.dataObjects, 1);
    sendMouse(tree.viewport(), QEvent::MouseButtonRelease, at, Qt::RightButton, {});

    // A mount or unmount makes a tree check that its root still resolves.
    DeviceChangeMonitor* monitor = DeviceChangeMonitor::instance();
    ASSERT_NE(monitor, nullptr);
    Recorder rooted;
    rooted.SetRootFolder(40);
    rooted.SetActive(true);
    int invalid = 0;
    rooted.OnInvalidRootNamespace = [&](TCustomVXExplorerTree*) { ++invalid; };
    emit monitor->changed();
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(QDir(session.root() + "/home").removeRecursively());
    emit monitor->changed();
    EXPECT_EQ(invalid, 1);
}
