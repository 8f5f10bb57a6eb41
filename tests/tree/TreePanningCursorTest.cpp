// The wheel-panning cursor: near the origin the ways the tree can scroll,
// farther the way the pointer points, of the ways possible.
#include "TreeTestSupport.h"

#include "tree/DataTreesCursors.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

TEST(TreePanningCursor, ZonesByDistanceAndTheWaysTheTreeCanScroll)
{
    struct Case {
        int dx, dy;
        bool horizontal, vertical;
        const char* expected;
    };
    const Case cases[] = {
        // Within 7 pixels on both axes: the cursor of the ways possible.
        {7, -7, false, true, "DTR_MOVENS"},
        {-7, 7, true, false, "DTR_MOVEEW"},
        {0, 0, true, true, "DTR_MOVEALL"},
        // One way only: the side on that axis alone decides.
        {20, 0, false, true, "DTR_MOVES"},
        {20, -8, false, true, "DTR_MOVEN"},
        {0, 30, true, false, "DTR_MOVEE"},
        {-3, -30, true, false, "DTR_MOVEW"},
        // Both ways: an 8-pixel band on each axis.
        {-9, -9, true, true, "DTR_MOVENW"},
        {-9, 8, true, true, "DTR_MOVEW"},
        {-20, 9, true, true, "DTR_MOVESW"},
        {8, -20, true, true, "DTR_MOVEN"},
        {0, 8, true, true, "DTR_MOVES"},
        {9, -9, true, true, "DTR_MOVENE"},
        {9, 0, true, true, "DTR_MOVEE"},
        {30, 30, true, true, "DTR_MOVESE"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(PanningCursorName(c.dx, c.dy, c.horizontal, c.vertical), c.expected)
            << c.dx << "," << c.dy << " h " << c.horizontal << " v " << c.vertical;
}

TEST(TreePanningCursor, APointerBesideTheOriginOfATallTreeShowsUpOrDown)
{
    treetest::InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toWheelPanning});
    ASSERT_LT(f.tree.viewport()->height(), f.tree.RangeY());
    ASSERT_GE(f.tree.viewport()->width(), f.tree.RangeX());
    const auto shown = [&](const char* name) {
        return f.tree.viewport()->cursor().pixmap().toImage() == TreeCursor(name).pixmap().toImage();
    };
    const QPoint origin(60, 60);
    f.press(origin, Qt::NoModifier, Qt::MiddleButton);
    f.release(origin, Qt::NoModifier, Qt::MiddleButton);
    ASSERT_TRUE(f.tree.TreeStates().contains(tsWheelScrolling));
    EXPECT_TRUE(shown("DTR_MOVENS"));
    // 20 pixels to the right: the tree cannot scroll sideways, so down it is.
    f.moveTo(origin + QPoint(20, 0), Qt::NoButton);
    EXPECT_TRUE(shown("DTR_MOVES"));
    f.moveTo(origin + QPoint(-20, -12), Qt::NoButton);
    EXPECT_TRUE(shown("DTR_MOVEN"));
    f.moveTo(origin + QPoint(3, -5), Qt::NoButton);
    EXPECT_TRUE(shown("DTR_MOVENS"));
    f.tree.StopWheelPanning();
}
