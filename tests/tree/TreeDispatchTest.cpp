// Descendant trees and headers hook the tree's events by overriding their
// dispatchers, as the explorer tree does: real paints, keys and mouse
// moves must reach the override, and the application's handler must only
// run when the override hands on to the inherited dispatcher.
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Refuses to let a column edge follow the pointer and counts the tracking.
class RefusingHeader : public TDTHeader {
public:
    using TDTHeader::TDTHeader;
    std::vector<TColumnIndex> before, after;
    int tracked = 0;

protected:
    void DoBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift) override
    {
        before.push_back(column);
        TDTHeader::DoBeforeColumnWidthTracking(column, shift);
    }
    bool DoColumnWidthTracking(TColumnIndex, Qt::KeyboardModifiers, QPoint&, QPoint) override
    {
        ++tracked;
        return false;
    }
    void DoAfterColumnWidthTracking(TColumnIndex column) override
    {
        after.push_back(column);
        TDTHeader::DoAfterColumnWidthTracking(column);
    }
};

// Draws its second row itself, fills the space below the rows, keeps the
// Down key for itself and records hot changes and header presses.
class HookedTree : public TDataStringTree {
public:
    HookedTree()
    {
        ReplaceHeader(GetHeaderClass());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        setFont(font);
        setFrameShape(QFrame::NoFrame);
        ScrollBarOptions().SetScrollBars(ssNone);
        TreeOptions().SetAutoOptions({});
        TreeOptions().SetPaintOptions(TreeOptions().PaintOptions() - TDTPaintOptions{toShowRoot, toShowButtons, toShowTreeLines});
        SetRootNodeCount(3);
        resize(300, 150);
    }
    RefusingHeader& header() { return static_cast<RefusingHeader&>(Header()); }

    PDataNode customRow = nullptr;
    int keptDowns = 0;
    std::vector<std::pair<PDataNode, PDataNode>> hotChanges;
    std::vector<Qt::MouseButton> headerPresses;

protected:
    std::unique_ptr<TDTHeader> GetHeaderClass() override { return std::make_unique<RefusingHeader>(this); }
    bool DoBeforeItemPaint(QPainter* canvas, PDataNode node, const QRect& itemRect) override
    {
        if (node != customRow)
            return TDataStringTree::DoBeforeItemPaint(canvas, node, itemRect);
        canvas->fillRect(itemRect, Qt::blue);
        return true;
    }
    bool DoPaintBackground(QPainter* canvas, const QRect& r) override
    {
        canvas->fillRect(r, Qt::green);
        return true;
    }
    bool DoKeyAction(int& key, Qt::KeyboardModifiers& shift) override
    {
        if (key == Qt::Key_Down) {
            ++keptDowns;
            return false;
        }
        return TDataStringTree::DoKeyAction(key, shift);
    }
    void DoHotChange(PDataNode oldNode, PDataNode newNode) override
    {
        hotChanges.emplace_back(oldNode, newNode);
        TDataStringTree::DoHotChange(oldNode, newNode);
    }
    void DoHeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override
    {
        headerPresses.push_back(button);
        TDataStringTree::DoHeaderMouseDown(button, shift, x, y);
    }
};

} // namespace

TEST(TreeDispatch, OverriddenPaintDispatchersDrawTheRowAndTheSpaceBelow)
{
    HookedTree tree;
    PDataNode first = tree.GetFirst();
    tree.customRow = tree.GetNextSibling(first);
    // The application's handler is not asked for the row the override drew.
    std::vector<PDataNode> asked;
    tree.OnBeforeItemPaint = [&](TBaseDataTree*, QPainter*, PDataNode node, const QRect&, bool&) { asked.push_back(node); };
    tree.show();
    QApplication::processEvents();
    const QImage shot = tree.viewport()->grab().toImage();
    const int rowHeight = int(tree.GetNodeHeight(first));
    ASSERT_GT(shot.height(), 3 * rowHeight + 5);
    EXPECT_NE(shot.pixelColor(150, rowHeight / 2), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(150, rowHeight + rowHeight / 2), QColor(Qt::blue));
    EXPECT_NE(shot.pixelColor(150, 2 * rowHeight + rowHeight / 2), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(150, 3 * rowHeight + 5), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(10, shot.height() - 1), QColor(Qt::green));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(std::count(asked.begin(), asked.end(), tree.customRow), 0);
    EXPECT_GT(std::count(asked.begin(), asked.end(), first), 0);
}

TEST(TreeDispatch, KeysAndHotChangesReachTheOverride)
{
    HookedTree tree;
    tree.show();
    QApplication::processEvents();
    tree.setFocus();
    PDataNode first = tree.GetFirst();
    tree.SetFocusedNode(first);
    int handled = 0;
    tree.OnKeyAction = [&](TBaseDataTree*, int&, Qt::KeyboardModifiers&, bool&) { ++handled; };
    // The override keeps Down: the focus stays and the handler never hears of it.
    QTest::keyClick(tree.viewport(), Qt::Key_Down);
    EXPECT_EQ(tree.keptDowns, 1);
    EXPECT_EQ(tree.FocusedNode(), first);
    EXPECT_EQ(handled, 0);
    // Other keys go on through the inherited dispatcher to the handler and the tree.
    QTest::keyClick(tree.viewport(), Qt::Key_End);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(tree.FocusedNode(), tree.GetLast());

    // A real move over the second row makes it hot through the override.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toHotTrack});
    PDataNode second = tree.GetNextSibling(first);
    const int y = int(tree.GetNodeHeight(first)) + 3;
    QTest::mouseMove(tree.viewport(), QPoint(20, y));
    QApplication::processEvents();
    ASSERT_FALSE(tree.hotChanges.empty());
    EXPECT_EQ(tree.hotChanges.back().second, second);
}

TEST(TreeDispatch, AHeaderDescendantRefusesColumnTrackingAndTheTreeSeesHeaderPresses)
{
    HookedTree tree;
    TDTHeader& header = tree.Header();
    for (int i = 0; i < 2; ++i)
        header.Columns().AddColumn().SetWidth(100);
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
    std::vector<TColumnIndex> afterEvents;
    tree.OnAfterColumnWidthTracking = [&](TDTHeader*, TColumnIndex c) { afterEvents.push_back(c); };
    tree.show();
    QApplication::processEvents();
    QWidget* widget = header.Widget();
    ASSERT_NE(widget, nullptr);

    // Dragging column 0's right edge: the override refuses every step.
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(100, 8));
    QTest::mouseMove(widget, QPoint(120, 8));
    QTest::mouseMove(widget, QPoint(140, 8));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(140, 8));
    RefusingHeader& refusing = tree.header();
    EXPECT_EQ(refusing.before, (std::vector<TColumnIndex>{0}));
    EXPECT_GE(refusing.tracked, 1);
    EXPECT_EQ(header.Columns()[0].Width(), 100);
    EXPECT_EQ(refusing.after, (std::vector<TColumnIndex>{0}));
    EXPECT_EQ(afterEvents, (std::vector<TColumnIndex>{0}));

    // A press inside a column goes to the tree's header dispatcher.
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(50, 8));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(50, 8));
    EXPECT_EQ(tree.headerPresses, (std::vector<Qt::MouseButton>{Qt::LeftButton}));
}
