// Real key and mouse events on an explorer tree: a key with nothing focused
// starts at the first node, a double click on an expand button expands a
// folder the tree would not expand otherwise, a read-only tree opens no
// menu, and a tree that goes away leaves no answer behind.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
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

    // Icon answers still on their way never reach a tree that is gone.
    tree->SetXETImageOptions(tree->XETImageOptions() | toThreadedImages);
    home = tree->GetFirstChild(tree->GetFirst());  // the option change built the tree again
    ASSERT_EQ(tree->GetText(home), "Home");
    tree->FullExpand(home);
    tree->viewport()->repaint();
    tree.reset();
    shelltest::pumpUntil([] { return false; }, 300);
    SUCCEED();
}
