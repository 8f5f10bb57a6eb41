// The tree's whole-control properties: defaults, the top and bottom node,
// a root count given while loading, options changed on a live tree, the
// toggle animation and its duration, scaling to a new pixel density and the
// frame style.
#include "TreeTestSupport.h"
#include "tree/DataStringTree.h"

#include <QApplication>
#include <QScrollBar>
#include <QImage>

#include <gtest/gtest.h>

using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::AllNodes;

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

    // A duration of 0 switches off an animation that was on.
    tree.TreeOptions().SetAnimationOptions({toAnimatedToggle});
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
        // Declared before the tree: its handlers fire while it is destroyed.
        int frames = 0;
        TBaseDataTree tree;
        tree.resize(200, 160);
        tree.TreeOptions().SetAutoOptions({});
        const auto n = BuildOutline(tree, outline);
        tree.show();
        QApplication::processEvents();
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

namespace {

// A text tree that takes a picture of its viewport once the toggle animation
// has gone half its steps: what the window shows at that moment.
class FilmedTree : public TDataStringTree {
public:
    QImage Frame;
    int Moved = 0; // the sum of the step sizes up to the picture
    int Animations = 0;
    QHash<PDataNode, QString> Names;
    FilmedTree()
    {
        resize(300, 200);
        TreeOptions().SetAutoOptions({});
        OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = Names.value(node);
        };
    }
    std::vector<PDataNode> build(const QString& outline)
    {
        const auto nodes = BuildOutline(*this, outline);
        const QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        for (size_t i = 0; i < nodes.size(); ++i)
            Names.insert(nodes[i], lines[int(i)].trimmed());
        show();
        QApplication::processEvents();
        return nodes;
    }
    void Animate(uint32_t steps, uint32_t duration, const TDTAnimationCallback& callback) override
    {
        ++Animations;
        Q_UNUSED(duration);
        // Steps of a fixed size instead of the clock's: on a busy machine the
        // timed loop may end before half its steps and leave no picture.
        const uint32_t size = std::max<uint32_t>(1, steps / 8);
        uint32_t moved = 0;
        while (moved < steps) {
            const uint32_t step = std::min(size, steps - moved);
            if (!callback(moved, step))
                break;
            moved += step;
            if (Frame.isNull() && moved * 2 >= steps) {
                Frame = viewport()->grab().toImage();
                Moved = int(moved);
            }
        }
        callback(0, 0);
    }
    QImage picture() { return viewport()->grab().toImage(); }
    void toggleFilmed(PDataNode node)
    {
        Frame = QImage();
        SetAnimationDuration(120);
        ToggleNode(node);
        SetAnimationDuration(0);
    }
};

// Rows [ya, ya + h) of a equal rows [yb, yb + h) of b, pixel for pixel.
bool SameRows(const QImage& a, int ya, const QImage& b, int yb, int h)
{
    if (h < 0 || ya < 0 || yb < 0 || ya + h > a.height() || yb + h > b.height())
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, ya + y) != b.pixel(x, yb + y))
                return false;
    return true;
}

bool PlainRows(const QImage& a, int y0, int h, QColor color)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != color.rgb())
                return false;
    return true;
}

} // namespace

TEST(TreeLifecycle, AnimatedToggleSlidesTheRowsBelowInsteadOfHidingThem)
{
    FilmedTree tree;
    const auto n = tree.build("a\nb\n b1\n b2\n b3\nc\nd\ne\nf");
    const int rowBottom = 36;
    const int height = tree.viewport()->height();
    const QColor background = tree.Colors().BackgroundColor();
    // Expanding: the rows below b slide down, the strip they uncover is blank.
    const QImage collapsed = tree.picture();
    QImage before = collapsed;
    tree.toggleFilmed(n[1]);
    ASSERT_FALSE(tree.Frame.isNull());
    int m = tree.Moved;
    ASSERT_GT(m, 0);
    EXPECT_TRUE(SameRows(tree.Frame, 0, before, 0, rowBottom)) << "b and above stay";
    EXPECT_TRUE(SameRows(tree.Frame, rowBottom + m, before, rowBottom, height - rowBottom - m)) << "moved by " << m;
    EXPECT_TRUE(PlainRows(tree.Frame, rowBottom, m, background));
    // Collapsing: the rows below slide up over the children.
    QApplication::processEvents();
    before = tree.picture();
    tree.toggleFilmed(n[1]);
    ASSERT_FALSE(tree.Frame.isNull());
    m = tree.Moved;
    EXPECT_TRUE(SameRows(tree.Frame, rowBottom, before, rowBottom + m, height - rowBottom - m)) << "moved by " << m;
    EXPECT_TRUE(PlainRows(tree.Frame, height - m, m, background));
    QApplication::processEvents();
    EXPECT_TRUE(SameRows(tree.picture(), 0, collapsed, 0, height)) << "the end shows the collapsed tree";
}

TEST(TreeLifecycle, ChildrenAboveAnimateByMovingWhatIsAboveTheRow)
{
    FilmedTree tree;
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
    const auto n = tree.build("a\nb\nc\n c1\n c2\nd\ne");
    const int rowTop = 36; // c, with its children collapsed
    QImage before = tree.picture();
    tree.toggleFilmed(n[2]);
    ASSERT_EQ(tree.Animations, 1);
    ASSERT_FALSE(tree.Frame.isNull());
    int m = tree.Moved;
    EXPECT_TRUE(SameRows(tree.Frame, 0, before, m, rowTop - m)) << "a and b slide up by " << m;
    EXPECT_TRUE(PlainRows(tree.Frame, rowTop - m, m, tree.Colors().BackgroundColor()));
    EXPECT_TRUE(SameRows(tree.Frame, rowTop, before, rowTop, 40)) << "c and below stay";
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeLifecycle, AdvancedExpandNearTheBottomMovesTwoRegionsAtTheirOwnPace)
{
    FilmedTree tree;
    tree.TreeOptions().SetAutoOptions({toAutoScrollOnExpand});
    tree.TreeOptions().SetAnimationOptions({toAdvancedAnimatedToggle});
    QString outline;
    for (int i = 0; i < 12; ++i)
        outline += i == 8 ? QStringLiteral("n8\n c1\n c2\n c3\n c4\n c5\n") : QStringLiteral("n%1\n").arg(i);
    const auto n = tree.build(outline);
    PDataNode node = n[8];
    const QRect row = tree.GetDisplayRect(node, NoColumn, false);
    const int height = tree.viewport()->height();
    ASSERT_GT(row.bottom() + 90, height) << "no room below for the children";
    const int split = row.top() + row.height() + 1; // region 1 ends, region 2 begins
    const int distance1 = std::min(90 - (height - split), split - 18);
    const int distance2 = height - split;
    ASSERT_GT(distance1, distance2);
    const QImage before = tree.picture();
    tree.toggleFilmed(node);
    ASSERT_FALSE(tree.Frame.isNull());
    const int m1 = tree.Moved;
    EXPECT_TRUE(SameRows(tree.Frame, 0, before, m1, split - m1)) << "the row and above slide up by " << m1;
    int m2 = -1;
    for (int s = 1; s <= distance2 && m2 < 0; ++s)
        if (SameRows(tree.Frame, split + s, before, split, height - split - s))
            m2 = s;
    EXPECT_NEAR(m2, double(m1) * distance2 / distance1, 1.0) << "the rows below slide down, scaled";
    EXPECT_EQ(CheckInvariants(tree), "");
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
    // A default height set after the scaling, below the old one, leaves the
    // rows where they are and the range over them.
    tree.SetDefaultNodeHeight(5);
    EXPECT_EQ(CheckInvariants(tree), "");
    EXPECT_EQ(tree.RangeY(), 27 + 45);
    tree.SetDefaultNodeHeight(27);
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

// Redrawing stops for an update of a shown tree and comes back when it ends,
// also when the tree was hidden (a dialog closed, a tab switched) meanwhile:
// shown again it paints.
TEST(TreeLifecycle, RedrawingComesBackAfterAnUpdateEndedWhileTheTreeWasHidden)
{
    for (const bool hideWindow : {false, true}) {
        SCOPED_TRACE(hideWindow ? "its window hidden" : "the tree hidden");
        QWidget window;
        window.resize(300, 200);
        auto* tree = new TBaseDataTree(&window);
        tree->resize(300, 200);
        window.show();
        QApplication::processEvents();
        tree->BeginUpdate();
        EXPECT_FALSE(tree->updatesEnabled());
        QWidget* hidden = hideWindow ? &window : static_cast<QWidget*>(tree);
        hidden->hide();
        tree->SetRootNodeCount(3);
        tree->EndUpdate();
        hidden->show();
        QApplication::processEvents();
        EXPECT_TRUE(tree->updatesEnabled());
        EXPECT_TRUE(tree->viewport()->updatesEnabled());
    }
}

// Bringing a node hidden in collapsed branches to the top or the bottom edge
// opens its ancestors and lines its row up with that edge.
TEST(TreeLifecycle, TopAndBottomNodeOpenTheWayAndLineTheRowUp)
{
    TBaseDataTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    tree.TreeOptions().SetAutoOptions({});
    tree.resize(200, 100);
    tree.SetRootNodeCount(40);
    for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
        tree.SetChildCount(n, 2);
    tree.show();
    QApplication::processEvents();
    const int row = tree.DefaultNodeHeight();

    PDataNode parent = tree.GetFirst();
    for (int i = 0; i < 12; ++i)
        parent = tree.GetNextSibling(parent);
    PDataNode target = tree.GetLastChild(parent);
    tree.SetTopNode(target);
    EXPECT_TRUE(tree.GetExpanded(parent));
    EXPECT_EQ(tree.TopNode(), target);
    EXPECT_EQ(tree.GetDisplayRect(target, NoColumn, false).top(), 0);

    PDataNode lowerParent = parent;
    for (int i = 0; i < 18; ++i)
        lowerParent = tree.GetNextSibling(lowerParent);
    PDataNode lower = tree.GetLastChild(lowerParent);
    ASSERT_FALSE(tree.GetExpanded(lowerParent));
    tree.SetBottomNode(lower);
    EXPECT_TRUE(tree.GetExpanded(lowerParent));
    EXPECT_EQ(tree.BottomNode(), lower);
    EXPECT_EQ(tree.GetDisplayRect(lower, NoColumn, false).bottom() + 1, tree.viewport()->height());
    EXPECT_EQ(row, int(lower->NodeHeight));
    EXPECT_EQ(CheckInvariants(tree), "");
}

// A root count given while the tree is loading takes effect when loading
// ends, read-only or not, and whether or not the tree held nodes before.
TEST(TreeLifecycle, ARootCountGivenWhileLoadingIsAppliedAtTheEnd)
{
    // added: nodes added by code after the count while loading; again: a
    // second count given after them.
    struct Case { uint32_t before; uint32_t given; bool readOnly; int added; int again; size_t expect; };
    const Case cases[] = {{0, 4, false, 0, -1, 4}, {0, 4, true, 0, -1, 4}, {3, 5, false, 0, -1, 5},
                          {3, 1, false, 0, -1, 1}, {3, 0, false, 0, -1, 0}, {0, 4, false, 2, -1, 6},
                          {0, 4, false, 1, 2, 2}, {0, 4, false, 1, 7, 7}};
    for (const Case& k : cases) {
        TBaseDataTree tree;
        tree.SetRootNodeCount(k.before);
        if (k.readOnly)
            tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
        tree.BeginLoading();
        tree.SetRootNodeCount(k.given);
        for (int i = 0; i < k.added; ++i)
            tree.AddChild(nullptr);
        if (k.again >= 0)
            tree.SetRootNodeCount(uint32_t(k.again));
        tree.EndLoading();
        const std::string where = std::to_string(k.before) + "->" + std::to_string(k.given) + (k.readOnly ? " ro" : "")
            + " +" + std::to_string(k.added) + " again " + std::to_string(k.again);
        EXPECT_EQ(CheckInvariants(tree), "") << where;
        EXPECT_EQ(AllNodes(tree).size(), k.expect) << where;
        EXPECT_EQ(tree.TreeOptions().MiscOptions().contains(toReadOnly), k.readOnly) << where;
        EXPECT_FALSE(tree.TreeStates().contains(tsNeedRootCountUpdate)) << where;
    }
}

// Option changes on a live tree act at once: the drop target follows
// toAcceptOLEDrop, variable heights are measured anew, and losing extended
// focus puts the focus back on the main column without a focus event.
TEST(TreeLifecycle, LiveOptionChangesActAtOnce)
{
    TDataStringTree tree;
    tree.resize(300, 200);
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().AddColumn().SetWidth(80);
    tree.SetRootNodeCount(3);
    int measured = 0;
    tree.OnMeasureItem = [&](TBaseDataTree*, QPainter*, PDataNode, int& height) {
        ++measured;
        height = 25;
    };
    tree.show();
    QApplication::processEvents();
    TCustomDataTreeOptions& o = tree.TreeOptions();

    ASSERT_TRUE(tree.viewport()->acceptDrops());
    o.SetMiscOptions(o.MiscOptions() - TDTMiscOptions{toAcceptOLEDrop});
    EXPECT_FALSE(tree.viewport()->acceptDrops());
    o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    EXPECT_TRUE(tree.viewport()->acceptDrops());

    o.SetMiscOptions(o.MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
    // The rows are measured again when they are next shown.
    tree.viewport()->repaint();
    EXPECT_GE(measured, 3);
    EXPECT_EQ(tree.GetFirst()->NodeHeight, 25u);
    EXPECT_EQ(CheckInvariants(tree), "");

    o.SetSelectionOptions(o.SelectionOptions() + TDTSelectionOptions{toExtendedFocus});
    tree.SetFocusedNode(tree.GetFirst());
    tree.SetFocusedColumn(2);
    ASSERT_EQ(tree.FocusedColumn(), 2);
    int focusEvents = 0;
    tree.OnFocusChanged = [&](TBaseDataTree*, PDataNode, TColumnIndex) { ++focusEvents; };
    o.SetSelectionOptions(o.SelectionOptions() - TDTSelectionOptions{toExtendedFocus});
    EXPECT_EQ(tree.FocusedColumn(), tree.Header().GetMainColumn());
    EXPECT_EQ(focusEvents, 0);
}

// Scaling reaches every node, hidden, filtered or under a collapsed parent,
// and leaves the totals exact; scaling back restores the heights.
TEST(TreeLifecycle, ScalingKeepsTheTotalsOfHiddenFilteredAndCollapsedNodes)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({toAutoChangeScale});
    auto n = BuildOutline(tree, "a\n b\n  c\n d\ne\n f");
    tree.SetExpanded(n[0], true);
    tree.SetVisible(n[3], false);
    tree.SetFiltered(n[1], true);
    tree.SetNodeHeight(n[5], 30);
    ASSERT_EQ(CheckInvariants(tree), "");
    tree.ChangeScale(144, 96, false);
    EXPECT_EQ(CheckInvariants(tree), "");
    for (PDataNode node : {n[0], n[1], n[2], n[3], n[4]})
        EXPECT_EQ(node->NodeHeight, 27u);
    EXPECT_EQ(n[5]->NodeHeight, 45u);
    tree.ChangeScale(96, 144, false);
    EXPECT_EQ(CheckInvariants(tree), "");
    EXPECT_EQ(n[2]->NodeHeight, 18u);
    EXPECT_EQ(n[5]->NodeHeight, 30u);
}
