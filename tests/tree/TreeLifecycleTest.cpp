// The tree's whole-control properties: defaults, the toggle animation and
// its duration, scaling to a new pixel density and the frame style.
#include "TreeTestSupport.h"

#include <QScrollBar>

#include <gtest/gtest.h>

using treetest::BuildOutline;
using treetest::CheckInvariants;

TEST(TreeLifecycle, DefaultsAndAnimationDurationSwitchesTheToggleAnimation)
{
    TBaseDataTree tree;
    EXPECT_EQ(tree.AnimationDuration(), 200u);
    EXPECT_EQ(tree.AutoScrollDelay(), 1000);
    EXPECT_EQ(tree.AutoScrollInterval(), 1);
    EXPECT_EQ(tree.EditDelay(), 1000);
    EXPECT_EQ(tree.DefaultNodeHeight(), 18);
    EXPECT_EQ(tree.Indent(), 18);
    EXPECT_EQ(tree.Margin(), 4);
    EXPECT_EQ(tree.TextMargin(), 4);
    EXPECT_EQ(tree.ImagesMargin(), 2);
    EXPECT_EQ(tree.NodeDataSize(), -1);
    EXPECT_EQ(tree.ChangeDelay(), 0);
    EXPECT_EQ(tree.BottomSpace(), 0);
    EXPECT_EQ(tree.SelectionCurveRadius(), 0);
    EXPECT_EQ(tree.IncrementalSearch(), isNone);
    EXPECT_EQ(tree.LineStyle(), lsDotted);
    EXPECT_EQ(tree.ButtonStyle(), bsRectangle);
    EXPECT_EQ(tree.BorderStyle(), TBaseDataTree::bsSingleBorder);
    EXPECT_FALSE(tree.TreeOptions().AnimationOptions().contains(toAnimatedToggle));

    tree.SetAnimationDuration(0);
    EXPECT_FALSE(tree.TreeOptions().AnimationOptions().contains(toAnimatedToggle));
    tree.SetAnimationDuration(40);
    EXPECT_TRUE(tree.TreeOptions().AnimationOptions().contains(toAnimatedToggle));
    tree.SetAnimationDuration(0);
    EXPECT_FALSE(tree.TreeOptions().AnimationOptions().contains(toAnimatedToggle));
}

TEST(TreeLifecycle, AnimateStepsEndOnceAndNeverRunsForZeroOrNested)
{
    TBaseDataTree tree;
    int calls = 0;
    tree.Animate(10, 0, [&](uint32_t, uint32_t) { return ++calls, true; });
    EXPECT_EQ(calls, 0);

    std::vector<std::pair<uint32_t, uint32_t>> seen;
    int nested = 0;
    tree.Animate(40, 20, [&](uint32_t step, uint32_t size) {
        seen.push_back({step, size});
        EXPECT_TRUE(tree.TreeStates().contains(tsInAnimation));
        tree.Animate(5, 5, [&](uint32_t, uint32_t) { return ++nested, true; });
        return true;
    });
    EXPECT_EQ(nested, 0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), std::make_pair(0u, 0u)) << "the closing call";
    uint32_t moved = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_GT(seen[i].second, 0u);
        moved += seen[i].second;
    }
    EXPECT_LE(moved, 40u);
    EXPECT_FALSE(tree.TreeStates().contains(tsInAnimation));

    // A false answer ends the steps; the closing call still comes.
    seen.clear();
    tree.Animate(40, 20, [&](uint32_t step, uint32_t size) { return seen.push_back({step, size}), false; });
    EXPECT_EQ(seen.size(), 2u);
}

TEST(TreeLifecycle, AnimatedToggleEndsWhereAPlainOneDoes)
{
    QString outline;
    for (int i = 0; i < 12; ++i)
        outline += QStringLiteral("n%1\n c1\n c2\n c3\n").arg(i);
    std::vector<int> results[2];
    for (int animated = 0; animated < 2; ++animated) {
        TBaseDataTree tree;
        tree.resize(200, 160);
        tree.TreeOptions().SetAutoOptions({});
        const auto n = BuildOutline(tree, outline);
        tree.show();
        QApplication::processEvents();
        int frames = 0;
        if (animated) {
            tree.SetAnimationDuration(30);
            tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates) {
                frames += enter.contains(tsInAnimation);
            };
        }
        tree.SetOffsetY(-18);
        PDataNode node = n[8]; // the third top-level node, in view
        tree.ToggleNode(node);
        QApplication::processEvents();
        EXPECT_EQ(frames, animated ? 1 : 0);
        tree.ToggleNode(node);
        QApplication::processEvents();
        EXPECT_EQ(frames, animated ? 2 : 0);
        tree.ToggleNode(n[4]);
        results[animated] = {tree.OffsetY(), tree.RangeY(), tree.verticalScrollBar()->maximum(),
                             tree.verticalScrollBar()->value(), int(tree.VisibleCount())};
        EXPECT_EQ(CheckInvariants(tree), "");
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(TreeLifecycle, ScalingTurns18Into27AndKeepsTheTotals)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({toAutoChangeScale});
    const auto n = BuildOutline(tree, "a\n b\n c\nd");
    tree.SetNodeHeight(n[3], 30);
    tree.ChangeScale(144, 96, false);
    EXPECT_EQ(tree.DefaultNodeHeight(), 27);
    EXPECT_EQ(tree.Indent(), 27);
    EXPECT_EQ(tree.Margin(), 6);
    EXPECT_EQ(tree.TextMargin(), 6);
    EXPECT_EQ(tree.ImagesMargin(), 3);
    EXPECT_EQ(n[1]->NodeHeight, 27);
    EXPECT_EQ(n[3]->NodeHeight, 45);
    EXPECT_EQ(CheckInvariants(tree), "");
    // Without the option nothing scales.
    tree.TreeOptions().SetAutoOptions({});
    tree.ChangeScale(96, 144, false);
    EXPECT_EQ(tree.DefaultNodeHeight(), 27);
    EXPECT_EQ(n[3]->NodeHeight, 45);
}

TEST(TreeLifecycle, BorderChangeKeepsNodesSelectionAndOffsets)
{
    treetest::InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq\nr\ns\nt");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.AddToSelection(f.n[2]);
    f.tree.AddToSelection(f.n[5]);
    f.tree.SetOffsetY(-36);
    const int offset = f.tree.OffsetY();
    f.tree.SetBorderStyle(TBaseDataTree::bsNoBorder);
    EXPECT_EQ(f.tree.frameShape(), QFrame::NoFrame);
    f.tree.SetBorderStyle(TBaseDataTree::bsSingleBorder);
    EXPECT_EQ(f.tree.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(f.tree.TotalCount(), 21u);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[2], f.n[5]}));
    EXPECT_EQ(f.tree.OffsetY(), offset);
}
