// Selection and focus: what the internal additions refuse, the level and
// sibling constraints, ranges and toggles around the anchor, the events of a
// single-select tree, check boxes that follow the selection, and the rubber
// band through its entry points and with the mouse.
#include "TreeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

using treetest::CheckInvariants;
using treetest::InputFixture;

namespace {

std::vector<PDataNode> Selected(TBaseDataTree& tree) { return tree.GetSortedSelection(false); }

} // namespace

TEST(TreeSelection, AdditionsRefuseSelectedDisabledAndConstrainedNodes)
{
    InputFixture f("a\n a1\n a2\nb\n b1\nc");
    f.tree.FullExpand();
    struct Case {
        const char* what;
        TDTSelectionOptions options;
        int first;
        int second;
        bool secondAdded;
    };
    const Case cases[] = {
        {"a selected node", {toMultiSelect}, 1, 1, false},
        {"another level under the level constraint", {toMultiSelect, toLevelSelectConstraint}, 1, 3, false},
        {"the same level elsewhere under the level constraint", {toMultiSelect, toLevelSelectConstraint}, 1, 4, true},
        {"a non-sibling under the sibling constraint", {toMultiSelect, toSiblingSelectConstraint}, 1, 4, false},
        {"a sibling under the sibling constraint", {toMultiSelect, toSiblingSelectConstraint}, 1, 2, true},
        {"any node without constraints", {toMultiSelect}, 1, 4, true},
    };
    for (const Case& c : cases) {
        f.tree.TreeOptions().SetSelectionOptions(c.options);
        f.tree.ClearSelection();
        f.tree.SetFocusedNode(nullptr);
        EXPECT_TRUE(f.tree.AddToSelection(f.n[size_t(c.first)])) << c.what;
        EXPECT_EQ(f.tree.AddToSelection(f.n[size_t(c.second)]), c.secondAdded) << c.what;
    }
    // A disabled node is never added, not even as the only one.
    f.tree.ClearSelection();
    f.n[5]->States += vsDisabled;
    EXPECT_FALSE(f.tree.AddToSelection(f.n[5]));
    EXPECT_EQ(f.tree.SelectedCount(), 0u);
    // The level fixed by the first node holds until the anchor is reset.
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toLevelSelectConstraint});
    f.tree.AddToSelection(f.n[1]);
    f.tree.RemoveFromSelection(f.n[1]);
    EXPECT_TRUE(f.tree.AddToSelection(f.n[0])) << "removing the last node resets the level";
}

TEST(TreeSelection, ToggleNeverTouchesTheAnchorAndRangesKeepIt)
{
    InputFixture f("a\nb\nc\nd\ne");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.click(f.n[2], ofsLabel);  // c: focused, selected, the anchor
    ASSERT_EQ(f.tree.RangeAnchor(), f.n[2]);
    f.tree.ToggleSelection(f.n[0], f.n[4]);
    EXPECT_EQ(Selected(f.tree), f.n);
    f.tree.ToggleSelection(f.n[4], f.n[0]);
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[2]});
    f.tree.SelectNodes(f.n[1], f.n[3], false);
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[1], f.n[2], f.n[3]}));
    EXPECT_EQ(f.tree.RangeAnchor(), f.n[2]);
    f.tree.UnselectNodes(f.n[3], f.n[2]);
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[1]});
    EXPECT_EQ(CheckInvariants(f.tree), "");
}

TEST(TreeSelection, AnchorGoesWithItsNode)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.click(f.n[1], ofsLabel);
    f.click(f.n[2], ofsLabel, Qt::ControlModifier);
    ASSERT_EQ(f.tree.RangeAnchor(), f.n[2]);
    f.tree.DeleteNode(f.n[2]);
    EXPECT_EQ(f.tree.RangeAnchor(), nullptr);
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[1]});
    // Shift+click without an anchor ranges from the first top-level node.
    f.click(f.n[1], ofsLabel, Qt::ShiftModifier);
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[0], f.n[1]}));
}

TEST(TreeSelection, SingleSelectFiresOneChangeForTheClearAndOneForTheNode)
{
    InputFixture f("a\nb");
    std::vector<PDataNode> changes;
    f.tree.OnChange = [&](TBaseDataTree*, PDataNode node) { changes.push_back(node); };
    f.tree.SetSelected(f.n[0], true);
    changes.clear();
    f.tree.SetSelected(f.n[1], true);
    EXPECT_EQ(changes, (std::vector<PDataNode>{nullptr, f.n[1]}));
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[1]});
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
}

TEST(TreeSelection, CheckBoxesFollowTheSelectionBothWays)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toSyncCheckboxesWithSelection});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    for (PDataNode node : f.n)
        f.tree.SetCheckType(node, ctCheckBox);
    f.tree.SetSelected(f.n[0], true);
    f.tree.SetSelected(f.n[2], true);
    EXPECT_EQ(f.n[0]->CheckState, csCheckedNormal);
    EXPECT_EQ(f.n[1]->CheckState, csUncheckedNormal);
    EXPECT_EQ(f.n[2]->CheckState, csCheckedNormal);
    f.tree.SetSelected(f.n[0], false);
    EXPECT_EQ(f.n[0]->CheckState, csUncheckedNormal);
    f.tree.ClearSelection();
    EXPECT_EQ(f.n[2]->CheckState, csUncheckedNormal);
    // And the other way: checking a box selects its node, unchecking deselects it.
    f.tree.SetCheckState(f.n[1], csCheckedNormal);
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[1]});
    f.tree.SetCheckState(f.n[2], csCheckedNormal);
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[1], f.n[2]}));
    f.tree.SetCheckState(f.n[1], csUncheckedNormal);
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[2]});
}

TEST(TreeSelection, ClearingTheSelectionKeepsChecksThatDoNotFollowIt)
{
    InputFixture f("box\ntri\nradio\nother");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toSyncCheckboxesWithSelection});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    const TCheckType types[] = {ctCheckBox, ctTriStateCheckBox, ctRadioButton};
    for (size_t i = 0; i < 3; ++i) {
        f.tree.SetCheckType(f.n[i], types[i]);
        f.tree.SetCheckState(f.n[i], csCheckedNormal);
        f.tree.SetSelected(f.n[i], true);
    }
    f.tree.ClearSelection();
    EXPECT_EQ(f.n[0]->CheckState, csUncheckedNormal) << "a plain box follows the selection";
    EXPECT_EQ(f.n[1]->CheckState, csCheckedNormal);
    EXPECT_EQ(f.n[2]->CheckState, csCheckedNormal);
    // A plain click on another node clears the selection the same way.
    for (size_t i = 0; i < 3; ++i) {
        f.tree.SetCheckState(f.n[i], csCheckedNormal);
        f.tree.AddToSelection(f.n[i]);
    }
    f.click(f.n[3], ofsLabel);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[3]});
    EXPECT_EQ(f.n[0]->CheckState, csUncheckedNormal);
    EXPECT_EQ(f.n[1]->CheckState, csCheckedNormal);
    EXPECT_EQ(f.n[2]->CheckState, csCheckedNormal);
}

TEST(TreeSelection, SelectingFromCodeAsksBeforeMovingTheFocus)
{
    InputFixture f("a\nb");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    std::vector<PDataNode> changed;
    bool allow = false;
    f.tree.OnFocusChanging = [&](TBaseDataTree*, PDataNode, PDataNode, TColumnIndex, TColumnIndex, bool& allowed) {
        allowed = allow;
    };
    f.tree.OnFocusChanged = [&](TBaseDataTree*, PDataNode node, TColumnIndex) { changed.push_back(node); };
    f.tree.AddToSelection(f.n[1]);
    EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[1]});
    EXPECT_EQ(f.tree.FocusedNode(), nullptr) << "the handler refused the focus";
    EXPECT_TRUE(changed.empty());
    f.tree.ClearSelection();
    allow = true;
    f.tree.SetSelected(f.n[0], true);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    EXPECT_EQ(changed, std::vector<PDataNode>{f.n[0]});
}

TEST(TreeSelection, RubberBandRowAndLabelMembershipWithAndWithoutCtrl)
{
    InputFixture f("a\nb\nc\nd");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    const int rowHeight = f.tree.DefaultNodeHeight();
    const int labelLeft = f.tree.GetOffset(ofsLabel, f.n[0]);
    const int labelRight = labelLeft + f.tree.GetDisplayRect(f.n[0], NoColumn, true).width();
    struct Case {
        const char* what;
        TDTSelectionOptions extra;
        Qt::KeyboardModifiers shift;
        int x;
        std::vector<int> preselected;
        std::vector<int> expected;
        std::vector<int> afterBack;  // the band shrunk back to the first row
    };
    const Case cases[] = {
        {"over the labels", {}, Qt::NoModifier, labelLeft + 2, {}, {0, 1, 2}, {0}},
        {"right of the labels", {}, Qt::NoModifier, labelRight + 40, {}, {}, {}},
        {"right of the labels, row mode", {toSimpleDrawSelection}, Qt::NoModifier, labelRight + 40, {}, {0, 1, 2}, {0}},
        {"Ctrl toggles", {}, Qt::ControlModifier, labelLeft + 2, {1, 3}, {0, 2, 3}, {0, 1, 3}},
    };
    const auto nodes = [&](const std::vector<int>& indexes) {
        std::vector<PDataNode> result;
        for (int i : indexes)
            result.push_back(f.n[size_t(i)]);
        return result;
    };
    for (const Case& c : cases) {
        f.tree.TreeOptions().SetSelectionOptions(TDTSelectionOptions{toMultiSelect} + c.extra);
        f.tree.ClearSelection();
        for (int i : c.preselected)
            f.tree.AddToSelection(f.n[size_t(i)]);
        // From right of everything down to the third row, then across to x.
        const QPoint start(f.tree.viewport()->width() - 5, 2);
        // In the order of the mouse: the pending band grows, then starts.
        f.tree.BeginRubberBand(start, c.shift);
        f.tree.CalculateSelectionRect(c.x, 2 * rowHeight + 3);
        f.tree.DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
        f.tree.HandleDrawSelection(c.x, 2 * rowHeight + 3);
        EXPECT_EQ(Selected(f.tree), nodes(c.expected)) << c.what;
        // Rows the band leaves again go back to what they were (Ctrl) or out (without).
        if (f.tree.CalculateSelectionRect(c.x, 3))
            f.tree.HandleDrawSelection(c.x, 3);
        EXPECT_EQ(Selected(f.tree), nodes(c.afterBack)) << c.what << ", shrunk back";
        f.tree.DoStateChange({}, {tsDrawSelecting});
    }
    // Only the root: nothing to collect.
    TDataStringTree empty;
    empty.DoStateChange({tsDrawSelecting});
    EXPECT_FALSE(empty.HandleDrawSelection(10, 10));
}

TEST(TreeSelection, RubberBandDraggedWithTheMouseSelectsAndDraggedBackDeselects)
{
    InputFixture f("a\nb\nc\nd\ne");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    const int rowHeight = f.tree.DefaultNodeHeight();
    const QPoint start(f.tree.viewport()->width() - 10, 2);
    f.press(start);
    EXPECT_TRUE(f.tree.TreeStates().contains(tsDrawSelPending));
    const int x = f.tree.GetOffset(ofsLabel, f.n[0]) + 4;
    f.moveTo(QPoint(x, 3 * rowHeight + 4));
    EXPECT_TRUE(f.tree.TreeStates().contains(tsDrawSelecting));
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[0], f.n[1], f.n[2], f.n[3]}));
    f.moveTo(QPoint(x, rowHeight + 4));
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[0], f.n[1]}));
    const QImage shot = f.tree.viewport()->grab().toImage();
    f.release(QPoint(x, rowHeight + 4));
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelecting, tsDrawSelPending}));
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[0], f.n[1]}));
    // The band's right edge shows beside the rows it covers and nowhere below them.
    const QRgb background = shot.pixel(start.x() + 5, 4 * rowHeight + 2);
    const auto drawnInEdge = [&](int top, int bottom) {
        int drawn = 0;
        for (int y = top; y <= bottom; ++y)
            for (int dx = -2; dx <= 1; ++dx)
                drawn += shot.pixel(start.x() + dx, y) != background;
        return drawn;
    };
    EXPECT_GE(drawnInEdge(4, rowHeight), (rowHeight - 4) / 2);
    EXPECT_EQ(drawnInEdge(rowHeight + 8, 3 * rowHeight), 0);
    // Escape ends a band before the mouse is released.
    f.press(start);
    f.moveTo(QPoint(x, 4 * rowHeight + 4));
    f.key(Qt::Key_Escape);
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsDrawSelecting, tsDrawSelPending}));
    f.release(QPoint(x, 4 * rowHeight + 4));
}

// With a drag possible, a Ctrl-click may still become a drag of the
// selection: the clicked node is toggled only when the button comes up.
TEST(TreeSelection, CtrlClickWithADragPendingTogglesAtMouseUp)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.SetDragMode(TBaseDataTree::dmAutomatic);
    f.tree.AddToSelection(f.n[0]);
    f.tree.AddToSelection(f.n[1]);
    for (const size_t i : {size_t(1), size_t(2)}) {
        const bool before = f.n[i]->States.contains(vsSelected);
        const QPoint p = f.pointOf(f.n[i], ofsText);
        f.press(p, Qt::ControlModifier);
        EXPECT_EQ(f.n[i]->States.contains(vsSelected), before) << "node " << i << " at the press";
        f.release(p, Qt::ControlModifier);
        EXPECT_EQ(f.n[i]->States.contains(vsSelected), !before) << "node " << i << " at the release";
    }
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[0], f.n[2]}));
}

TEST(TreeSelection, PublicOperations)
{
    InputFixture f("a\nb\nc\nd");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.AddToSelection(f.n[1]);
    f.tree.AddToSelection(f.n[3]);
    const auto before = Selected(f.tree);
    f.tree.InvertSelection(true);
    EXPECT_EQ(Selected(f.tree), (std::vector<PDataNode>{f.n[0], f.n[2]}));
    f.tree.InvertSelection(true);
    EXPECT_EQ(Selected(f.tree), before);
    int changes = 0;
    f.tree.OnChange = [&](TBaseDataTree*, PDataNode) { ++changes; };
    f.tree.ClearSelection();
    f.tree.ClearSelection();
    EXPECT_EQ(changes, 1) << "clearing an empty selection fires nothing";
}

namespace {

// A lazily listed tree five levels deep: every node above the last level
// has four children, created only when asked for.
struct LazyTree {
    TDataStringTree tree;
    int listed = 0;
    explicit LazyTree(uint32_t roots)
    {
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.OnInitNode = [](TBaseDataTree* t, PDataNode, PDataNode node, TDTInitNodeStates& states) {
            if (t->GetNodeLevel(node) < 4)
                states += ivsHasChildren;
        };
        tree.OnInitChildren = [this](TBaseDataTree*, PDataNode, uint32_t& count) {
            ++listed;
            count = 4;
        };
        tree.SetRootNodeCount(roots);
    }
};

} // namespace

TEST(TreeSelection, InvertSelectionTouchesOnlyNodesThatExist)
{
    LazyTree lazy(5);
    TDataStringTree& tree = lazy.tree;
    PDataNode first = tree.GetFirstChildNoInit(tree.RootNode());
    tree.ToggleNode(first);
    PDataNode child = tree.GetFirstChildNoInit(first);
    PDataNode collapsed = child->NextSibling;
    tree.InitNode(collapsed);  // has children, none listed yet
    const uint32_t total = tree.TotalCount();
    const int listed = lazy.listed;
    tree.AddToSelection(child);
    const auto before = Selected(tree);
    for (bool visibleOnly : {false, true}) {
        tree.InvertSelection(visibleOnly);
        EXPECT_EQ(tree.TotalCount(), total) << "visibleOnly " << visibleOnly;
        EXPECT_EQ(lazy.listed, listed) << "no folder is listed by inverting";
        EXPECT_EQ(tree.SelectedCount(), total - 2) << "every other existing node";
        EXPECT_FALSE(child->States.contains(vsSelected));
        EXPECT_EQ(collapsed->ChildCount, 0u);
        tree.InvertSelection(visibleOnly);
        EXPECT_EQ(Selected(tree), before);
    }
}

TEST(TreeSelection, SelectAllKeepsTheLevelAndSiblingConstraints)
{
    InputFixture f("a\n a1\n a2\nb\n b1\nc");
    f.tree.FullExpand();
    struct Case {
        const char* what;
        TDTSelectionOptions options;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"no constraint selects every node", {toMultiSelect}, {0, 1, 2, 3, 4, 5}},
        {"the level of the selected node", {toMultiSelect, toLevelSelectConstraint}, {1, 2, 4}},
        {"the siblings of the anchor", {toMultiSelect, toSiblingSelectConstraint}, {1, 2}},
    };
    for (const Case& c : cases) {
        f.tree.TreeOptions().SetSelectionOptions(c.options);
        f.tree.ClearSelection();
        f.tree.SetFocusedNode(f.n[1]);
        f.tree.AddToSelection(f.n[1]);
        f.tree.SelectAll(false);
        std::vector<PDataNode> expected;
        for (int i : c.expected)
            expected.push_back(f.n[size_t(i)]);
        EXPECT_EQ(Selected(f.tree), expected) << c.what;
    }
}

TEST(TreeSelection, FocusRulesAndTheNodeSelectedNext)
{
    InputFixture f("a\n a1\nb\n b1\nc");
    // A focus change to the root is one to nil.
    f.tree.SetFocusedNode(f.n[2]);
    f.tree.SetFocusedNode(f.tree.RootNode());
    EXPECT_EQ(f.tree.FocusedNode(), nullptr);

    // Auto-expand: moving the focus between siblings collapses the one left.
    f.tree.TreeOptions().SetAutoOptions({toAutoExpand});
    f.tree.SetFocusedNode(f.n[0]);
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    f.tree.SetFocusedNode(f.n[2]);
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    EXPECT_TRUE(f.n[2]->States.contains(vsExpanded));
    f.tree.TreeOptions().SetAutoOptions({});
    EXPECT_EQ(CheckInvariants(f.tree), "");

    // With a node always selected, deselecting the last one remembers a
    // neighbour, which is selected when the tree asks for a selection again.
    struct Case {
        const char* what;
        int deselected;
        int selectedNext;
    };
    const Case cases[] = {
        {"the next sibling", 0, 2},
        {"the previous sibling when there is no next", 4, 2},
        {"the parent of an only child", 3, 2},
    };
    f.tree.FullExpand();
    f.tree.TreeOptions().SetSelectionOptions({toAlwaysSelectNode});
    for (const Case& c : cases) {
        f.tree.SetSelected(f.n[size_t(c.deselected)], true);
        f.tree.SetSelected(f.n[size_t(c.deselected)], false);
        ASSERT_EQ(f.tree.SelectedCount(), 0u) << c.what;
        f.tree.EnsureNodeSelected();
        EXPECT_EQ(Selected(f.tree), std::vector<PDataNode>{f.n[size_t(c.selectedNext)]}) << c.what;
        f.tree.ClearSelection();
    }
}

TEST(TreeSelection, TheTreeCanTakeTheFocusOnlyWhenShownEnabledAndFocusable)
{
    InputFixture f("a\nb");
    EXPECT_TRUE(f.tree.CanFocus());
    f.tree.setEnabled(false);
    EXPECT_FALSE(f.tree.CanFocus()) << "disabled";
    f.tree.setEnabled(true);
    f.tree.setFocusPolicy(Qt::NoFocus);
    EXPECT_FALSE(f.tree.CanFocus()) << "no focus policy";
    f.tree.setFocusPolicy(Qt::StrongFocus);
    f.tree.hide();
    EXPECT_FALSE(f.tree.CanFocus()) << "hidden";

    // Inside a window: the window's state counts too.
    QWidget window;
    TDataStringTree inner(&window);
    EXPECT_FALSE(inner.CanFocus()) << "window not shown yet";
    window.show();
    EXPECT_TRUE(inner.CanFocus());
    window.setEnabled(false);
    EXPECT_FALSE(inner.CanFocus()) << "window disabled";
}

TEST(TreeSelection, RubberBandFindsLabelsWhereTheirAlignmentPutsThem)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(200);
    columns.AddColumn().SetWidth(80);
    columns[0].SetAlignment(taRightJustify);
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType, QString& text) {
        text = column == 0 ? f.names.value(node) : QString();
    };
    const int rowHeight = f.tree.DefaultNodeHeight();
    const auto band = [&](int fromX, int toX) {
        f.tree.ClearSelection();
        f.tree.BeginRubberBand(QPoint(fromX, 2), Qt::NoModifier);
        f.tree.CalculateSelectionRect(toX, 2 * rowHeight + 3);
        f.tree.DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
        f.tree.HandleDrawSelection(toX, 2 * rowHeight + 3);
        f.tree.DoStateChange({}, {tsDrawSelecting});
        return f.tree.SelectedCount();
    };
    // Right-aligned labels sit at the cell's right end, not after the indent.
    EXPECT_EQ(band(60, 90), 0u);
    EXPECT_EQ(band(190, 196), 3u);
    // Spanning the empty column, they move to its right end.
    f.tree.TreeOptions().SetAutoOptions({toAutoSpanColumns});
    EXPECT_EQ(band(190, 196), 0u);
    EXPECT_EQ(band(270, 276), 3u);
}


// Without columns a row's label is painted in the width of the widest row
// when that is wider than the window, right-aligned or centred there. The
// band finds it where it is painted, not in the window's width.
TEST(TreeSelection, RubberBandFindsLabelsWhereTheyArePaintedInRowsWiderThanTheWindow)
{
    for (const Qt::Alignment alignment : {Qt::AlignRight, Qt::AlignHCenter}) {
        InputFixture f("a label of a moderate length here\nb\n" + QString(34, 'w'));
        f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        f.tree.SetAlignment(alignment);
        f.tree.UpdateScrollBars(true);
        const int width = f.tree.viewport()->width();
        ASSERT_GT(f.tree.RangeX(), width + 10) << "the widest row is wider than the window";
        const int scrollable = f.tree.RangeX() - width;
        for (const int offsetX : {0, -scrollable / 2, -scrollable}) {
            f.tree.SetOffsetX(offsetX);
            const QRect painted = f.tree.GetDisplayRect(f.n[0], NoColumn, true);
            ASSERT_LT(painted.left(), width - 4) << "the first label shows at least in part";
            const int rowMiddle = f.tree.GetDisplayRect(f.n[0], NoColumn, false).center().y();
            int wrong = 0;
            for (int x = 0; x < width - 1; ++x) {
                // One pixel wide, from below the rows up to the first.
                f.tree.ClearSelection();
                f.tree.BeginRubberBand(QPoint(x, f.tree.viewport()->height() - 5), Qt::NoModifier);
                f.tree.DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
                if (f.tree.CalculateSelectionRect(x + 1, rowMiddle))
                    f.tree.HandleDrawSelection(x + 1, rowMiddle);
                f.tree.EndRubberBand();
                const bool overLabel = x >= painted.left() && x <= painted.right();
                wrong += f.n[0]->States.contains(vsSelected) != overLabel;
            }
            EXPECT_EQ(wrong, 0) << "pixel columns where the band disagrees with the painted label, alignment "
                                << int(alignment) << ", scrolled to " << offsetX;
        }
    }
}

TEST(TreeSelection, RubberBandFindsTheLabelsOfAMainColumnThatIsNotFirst)
{
    InputFixture f("a\nb\nc");
    f.tree.resize(400, 200);
    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    columns.AddColumn().SetWidth(200);
    f.tree.Header().SetMainColumn(1);
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType, QString& text) {
        text = column == 1 ? f.names.value(node) : QString();
    };
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    QApplication::processEvents();
    const auto band = [&](QPoint from, QPoint to) {
        f.tree.ClearSelection();
        f.press(from);
        f.moveTo(QPoint((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
        f.moveTo(to);
        f.release(to);
        return Selected(f.tree).size();
    };
    const int labelRight = 100 + f.tree.GetOffset(ofsLabel, f.n[0]) + 3;
    EXPECT_EQ(band(QPoint(290, 60), QPoint(labelRight, 2)), 3u) << "over the main column's labels";
    EXPECT_EQ(band(QPoint(90, 60), QPoint(5, 2)), 0u) << "over the empty first column";
}

namespace {

// Sorts every sibling list into an order unrelated to the nodes' addresses.
void SortUnrelatedToAddresses(TBaseDataTree& tree)
{
    tree.OnCompareNodes = [](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
        const auto key = [](PDataNode n) { return (reinterpret_cast<uintptr_t>(n) * 0x9E3779B97F4A7C15ull) >> 7; };
        result = key(a) < key(b) ? -1 : (key(a) > key(b) ? 1 : 0);
    };
    tree.SortTree(NoColumn, sdAscending, false);
}

// A multi-select tree of roots top nodes, every third with children, every
// sixth open, and nodes filtered as they are initialised; with hideSome every
// eleventh top node hidden too.
void FillBranchedRows(TBaseDataTree& tree, uint32_t roots, uint32_t children, bool hideSome)
{
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates& s) {
        if (node->Index % 13 == 5)
            s += ivsFiltered;
    };
    tree.SetRootNodeCount(roots);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
        if (n->Index % 3 == 0)
            tree.SetChildCount(n, children);
        if (n->Index % 6 == 0)
            tree.ToggleNode(n);
        if (hideSome && n->Index % 11 == 0)
            tree.SetVisible(n, false);
    }
}

} // namespace

// Over a large tree a range is read along the position cache's stretches:
// it must select exactly the rows between its ends, in any order of the
// rows in memory, past closed and hidden rows and into open ones, and also
// where rows on the way are initialised only as the range reaches them.
TEST(TreeSelection, LongRangesSelectExactlyTheRowsBetweenTheirEnds)
{
    for (const bool initialisedFirst : {true, false}) {
        SCOPED_TRACE(initialisedFirst ? "rows initialised" : "rows initialised on the way");
        TBaseDataTree tree;
        FillBranchedRows(tree, 12000, 4, true);
        SortUnrelatedToAddresses(tree);
        if (initialisedFirst)
            for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
                ;
        const auto rows = [&] {
            std::vector<PDataNode> shown;
            for (PDataNode n = tree.GetFirstVisible(); n; n = tree.GetNextVisible(n))
                shown.push_back(n);
            return shown;
        };
        const auto selected = [&] {
            std::vector<PDataNode> all;
            for (PDataNode n : rows())
                if (n->States.contains(vsSelected))
                    all.push_back(n);
            return all;
        };
        PDataNode anchor = tree.GetFirstVisible();
        for (int i = 0; i < 3; ++i)
            anchor = tree.GetNextVisible(anchor);
        tree.SetSelected(anchor, true);
        ASSERT_EQ(tree.RangeAnchor(), anchor);
        PDataNode last = tree.GetLastVisible();
        tree.ToggleSelection(anchor, last);
        std::vector<PDataNode> expected = rows();
        expected.erase(expected.begin(), std::find(expected.begin(), expected.end(), anchor));
        // Rows filtered as the range reached them may have dropped the cache since.
        if (initialisedFirst) {
            EXPECT_TRUE(tree.TreeStates().contains(tsUseCache));
        }
        EXPECT_EQ(selected(), expected);
        EXPECT_EQ(tree.SelectedCount(), expected.size());
        // Back to a row inside: the rows after it are dropped again.
        PDataNode middle = expected[expected.size() / 2];
        tree.ToggleSelection(last, middle);
        expected.resize(expected.size() / 2 + 1);
        EXPECT_EQ(selected(), expected);
        EXPECT_EQ(tree.SelectedCount(), expected.size());
        tree.ToggleSelection(middle, anchor);
        EXPECT_EQ(selected(), std::vector<PDataNode>{anchor});
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

namespace {

// 3,000 rows, in address order or sorted out of it, all selected from the
// first row on (the range anchor).
struct AllRowsSelected {
    TBaseDataTree tree;
    std::vector<PDataNode> rows;
    explicit AllRowsSelected(bool sorted)
    {
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.SetRootNodeCount(3000);
        if (sorted)
            SortUnrelatedToAddresses(tree);
        for (PDataNode n = tree.GetFirstVisible(); n; n = tree.GetNextVisible(n))
            rows.push_back(n);
        tree.SetSelected(rows.front(), true);
        tree.ToggleSelection(rows.front(), rows.back());
    }
    // The rows of the tree that are marked selected.
    uint32_t Marked()
    {
        uint32_t marked = 0;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            marked += n->States.contains(vsSelected) ? 1 : 0;
        return marked;
    }
};

} // namespace

// A range dropped from the selection, in address order or scattered over
// memory (a sorted tree), while a handler selects one of its rows again: the
// selection keeps that row, listed once, and counts exactly the rows marked.
TEST(TreeSelection, ARowSelectedAgainWhileItsRangeIsDroppedStaysListedOnce)
{
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "scattered rows" : "rows in address order");
        AllRowsSelected f(sorted);
        ASSERT_EQ(f.tree.SelectedCount(), f.rows.size());
        const PDataNode again = f.rows[1500];
        f.tree.OnRemoveFromSelection = [&, done = false](TBaseDataTree*, PDataNode node) mutable {
            if (node == again && !std::exchange(done, true))
                f.tree.AddToSelection(again);
        };
        f.tree.ToggleSelection(f.rows.back(), f.rows.front());
        EXPECT_TRUE(again->States.contains(vsSelected));
        EXPECT_EQ(f.Marked(), 2u);
        EXPECT_EQ(f.tree.SelectedCount(), 2u);
        EXPECT_EQ(f.tree.GetSortedSelection(false), (std::vector<PDataNode>{f.rows.front(), again}));
        f.tree.OnRemoveFromSelection = nullptr;
        f.tree.ClearSelection();
        EXPECT_EQ(f.tree.SelectedCount(), 0u);
        EXPECT_FALSE(again->States.contains(vsSelected));
    }
}

// A clear after a long range, with the selection held by the rows' marks,
// while the removal handler deletes a row not told yet, itself or every
// node, or selects a row told already: each node is told once (the one
// selected again twice), none after its deletion, from the highest address
// down, and nothing is left selected.
TEST(TreeSelection, AClearAfterALongRangeTellsEachNodeOnceWhileAHandlerChangesTheTree)
{
    enum Act { DeleteLowest, DeleteItself, ClearAll, SelectFirstToldAgain };
    for (const bool sorted : {false, true}) {
        for (const Act act : {DeleteLowest, DeleteItself, ClearAll, SelectFirstToldAgain}) {
            SCOPED_TRACE(std::to_string(int(act)) + (sorted ? " scattered rows" : " rows in address order"));
            AllRowsSelected f(sorted);
            ASSERT_EQ(f.tree.SelectedCount(), f.rows.size());
            const PDataNode lowest = *std::min_element(f.rows.begin(), f.rows.end());
            const PDataNode middle = f.rows[f.rows.size() / 2];
            // Told by the clear, and told by the handler's own deletion.
            std::vector<PDataNode> told;
            std::vector<PDataNode> toldByTheAct;
            std::set<PDataNode> deleted;
            bool acting = false;
            bool done = false;
            f.tree.OnRemoveFromSelection = [&](TBaseDataTree* t, PDataNode node) {
                EXPECT_EQ(deleted.count(node), 0u);
                (acting ? toldByTheAct : told).push_back(node);
                if (acting || node != middle || std::exchange(done, true))
                    return;
                acting = true;
                switch (act) {
                case DeleteLowest:
                    t->DeleteNode(lowest);
                    deleted.insert(lowest);
                    break;
                case DeleteItself:
                    t->DeleteNode(node);
                    deleted.insert(node);
                    break;
                case ClearAll:
                    t->Clear();
                    deleted.insert(f.rows.begin(), f.rows.end());
                    break;
                case SelectFirstToldAgain:
                    t->AddToSelection(told.front());
                    break;
                }
                acting = false;
            };
            f.tree.ClearSelection();
            f.tree.OnRemoveFromSelection = nullptr;
            EXPECT_TRUE(done);
            EXPECT_EQ(f.tree.SelectedCount(), 0u);
            EXPECT_EQ(f.Marked(), 0u);
            EXPECT_EQ(CheckInvariants(f.tree), "");
            std::vector<PDataNode> once = told;
            if (act == SelectFirstToldAgain) {
                ASSERT_GE(told.size(), 2u);
                EXPECT_EQ(std::count(told.begin(), told.end(), told.front()), 2);
                once.erase(std::find(once.begin() + 1, once.end(), told.front()));
            }
            EXPECT_TRUE(std::is_sorted(once.rbegin(), once.rend()));
            EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end());
            // Every row is told once, by the clear or by the deletion.
            EXPECT_EQ(once.size() + toldByTheAct.size(), f.rows.size());
            EXPECT_EQ(toldByTheAct.size(), act == DeleteLowest ? 1u : act == ClearAll ? f.rows.size() - once.size() : 0u);
        }
    }
}

// A large scattered range dropped while its removal handler deletes rows:
// the row it is told about, the next row, a row the range keeps, or all of
// them. Only rows still in the tree stay selected, each listed once.
TEST(TreeSelection, ARangeDroppedWhileAHandlerDeletesRowsKeepsTheSelectionWhole)
{
    enum Victim { Itself, Next, Kept, Everything };
    for (const Victim victim : {Itself, Next, Kept, Everything}) {
        SCOPED_TRACE(int(victim));
        AllRowsSelected f(true);
        const PDataNode told = f.rows[1200];
        const PDataNode next = f.rows[1201];
        const PDataNode kept = f.rows.front();
        bool done = false;
        f.tree.OnRemoveFromSelection = [&](TBaseDataTree* t, PDataNode node) {
            if (node != told || std::exchange(done, true))
                return;
            if (victim == Everything)
                t->Clear();
            else
                t->DeleteNode(victim == Itself ? told : victim == Next ? next : kept);
        };
        // Drops all but the first 101 rows.
        f.tree.ToggleSelection(f.rows.back(), f.rows[100]);
        f.tree.OnRemoveFromSelection = nullptr;
        EXPECT_TRUE(done);
        const uint32_t marked = f.Marked();
        EXPECT_EQ(f.tree.SelectedCount(), marked);
        EXPECT_EQ(f.tree.GetSortedSelection(false).size(), marked);
        EXPECT_EQ(marked, victim == Everything ? 0u : victim == Kept ? 100u : 101u);
        EXPECT_EQ(CheckInvariants(f.tree), "");
    }
}

namespace {

// Six branches of several levels in a multi-select tree, opened, with the
// second branch closed, a node in the third hidden and one in the fourth filtered.
std::vector<PDataNode> BuildMixedBranches(TBaseDataTree& tree)
{
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    QString outline;
    for (int top = 0; top < 6; ++top)
        outline += "t\n x\n  y\n   z\n  w\n v\n";
    const std::vector<PDataNode> n = treetest::BuildOutline(tree, outline);
    tree.FullExpand();
    tree.ToggleNode(n[6]);
    tree.SetVisible(n[13], false);
    tree.SetFiltered(n[20], true);
    return n;
}

} // namespace

TEST(TreeSelection, SortedSelectionListsNodesInTreeOrderAtAnyDepth)
{
    // Branches of several levels, some closed, hidden or filtered: the sorted
    // selection is the walk's order over every node, shown or not.
    TBaseDataTree tree;
    const std::vector<PDataNode> n = BuildMixedBranches(tree);
    // The nodes made last are selected first: address and tree order differ.
    const auto selectEvery = [&](size_t step) {
        tree.ClearSelection();
        for (size_t i = n.size(); i-- > 0;)
            if (i % step == 0 || i == 3)
                tree.AddToSelection(n[i]);
    };
    const auto inTreeOrder = [&](bool resolve) {
        std::vector<PDataNode> expected;
        for (PDataNode node : treetest::AllNodes(tree)) {
            if (!node->States.contains(vsSelected))
                continue;
            bool under = false;
            for (PDataNode run = node->Parent; resolve && run != tree.RootNode(); run = run->Parent)
                under = under || run->States.contains(vsSelected);
            if (!under)
                expected.push_back(node);
        }
        return expected;
    };
    // A handful of nodes, and more than a handful.
    for (const size_t step : {9, 1, 2}) {
        SCOPED_TRACE(step);
        selectEvery(step);
        for (const bool resolve : {false, true})
            EXPECT_EQ(tree.GetSortedSelection(resolve), inTreeOrder(resolve)) << resolve;
    }
    EXPECT_EQ(tree.GetSortedSelection(false).size(), tree.SelectedCount());
}

TEST(TreeSelection, SelectAllAndInvertOverShownRowsTakeExactlyTheRows)
{
    // Open, closed, hidden and filtered branches: both take exactly the rows
    // a walk over the shown rows meets, and a removal handler that closes the
    // branch of the row it is told about leaves that branch's rows out.
    TBaseDataTree tree;
    const std::vector<PDataNode> n = BuildMixedBranches(tree);
    tree.SetFiltered(n[26], true);
    const auto rows = [&] {
        std::vector<PDataNode> shown;
        for (PDataNode node = tree.GetFirstVisible(); node; node = tree.GetNextVisible(node))
            shown.push_back(node);
        return shown;
    };
    tree.SelectAll(true);
    EXPECT_EQ(Selected(tree), rows());
    tree.ClearSelection();
    tree.AddToSelection(n[25]);
    tree.InvertSelection(true);
    std::vector<PDataNode> expected = rows();
    std::erase(expected, n[25]);
    EXPECT_EQ(Selected(tree), expected);

    tree.ClearSelection();
    tree.AddToSelection(n[1]);
    // By value: the tree's destruction still reports removals, after n went.
    tree.OnRemoveFromSelection = [branch = n[0], row = n[1]](TBaseDataTree* t, PDataNode node) {
        if (node == row)
            t->ToggleNode(branch);
    };
    tree.InvertSelection(true);
    EXPECT_FALSE(n[1]->States.contains(vsSelected));
    EXPECT_EQ(Selected(tree), rows());
    EXPECT_EQ(CheckInvariants(tree), "");
}

namespace {

// What a range leaves that a caller can see, rows given by their place.
struct RangeOutcome {
    std::vector<size_t> marked;
    uint32_t count = 0;
    std::vector<size_t> sortedSelection;
    std::vector<long> changes;
    std::vector<size_t> toldOnClear;
    bool operator==(const RangeOutcome&) const = default;
};

// Sorts out of address order the same way in any tree: by a scramble of the
// place each node was made at. `made` must outlive the tree's sorting.
void CompareByPlaceMade(TBaseDataTree& tree, std::unordered_map<PDataNode, uint64_t>& made)
{
    for (PDataNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
        made[n] = (uint64_t(made.size()) * 0x9E3779B97F4A7C15ull) >> 7;
    tree.OnCompareNodes = [&made](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
        result = made.at(a) < made.at(b) ? -1 : (made.at(a) > made.at(b) ? 1 : 0);
    };
}

// A large tree, sorted out of address order or not, its rows initialised
// beforehand or as the ranges reach them, with a disabled row still
// selected and a selected row deleted between two ranges. told: whether
// handlers are told of each node added or dropped.
RangeOutcome RunRanges(bool sorted, bool initialisedFirst, bool told)
{
    TBaseDataTree tree;
    FillBranchedRows(tree, 9000, 3, false);
    std::unordered_map<PDataNode, uint64_t> made;
    CompareByPlaceMade(tree, made);
    if (sorted)
        tree.SortTree(NoColumn, sdAscending, false);
    if (initialisedFirst)
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            ;
    std::vector<PDataNode> rows;
    for (PDataNode n = tree.GetFirstVisible(); n; n = tree.GetNextVisible(n))
        rows.push_back(n);
    if (initialisedFirst) {
        // Far down, an open node gets rows not initialised yet: a walk along
        // the cache gives up there, having met rows in every stretch.
        PDataNode open = tree.GetLastChildNoInit(nullptr);
        for (int i = 0; i < 900 || !open->States.contains(vsExpanded); ++i)
            open = open->PrevSibling;
        tree.SetChildCount(open, 6);
        for (PDataNode n = tree.GetFirstChildNoInit(open); n; n = n->NextSibling)
            if (std::find(rows.begin(), rows.end(), n) == rows.end())
                rows.push_back(n);
    }
    std::unordered_map<PDataNode, size_t> places;
    for (size_t i = 0; i < rows.size(); ++i)
        places[rows[i]] = i;
    const auto place = [&places](PDataNode n) { return places.at(n); };
    RangeOutcome outcome;
    // Told: each node a range adds or drops, once, the added ones in address order.
    std::vector<PDataNode> toldAdded;
    std::vector<PDataNode> toldDropped;
    if (told) {
        tree.OnAddToSelection = [&toldAdded](TBaseDataTree*, PDataNode n) { toldAdded.push_back(n); };
        tree.OnRemoveFromSelection = [&toldDropped](TBaseDataTree*, PDataNode n) { toldDropped.push_back(n); };
    }
    const auto selectedNodes = [&tree] {
        std::vector<PDataNode> all;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            if (n->States.contains(vsSelected))
                all.push_back(n);
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto toggle = [&](PDataNode from, PDataNode to) {
        const std::vector<PDataNode> before = selectedNodes();
        toldAdded.clear();
        toldDropped.clear();
        tree.ToggleSelection(from, to);
        if (!told)
            return;
        const std::vector<PDataNode> after = selectedNodes();
        std::vector<PDataNode> added, dropped;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(dropped));
        EXPECT_EQ(toldAdded, added);
        std::sort(toldDropped.begin(), toldDropped.end());
        EXPECT_EQ(toldDropped, dropped);
    };
    tree.OnChange = [&](TBaseDataTree*, PDataNode n) { outcome.changes.push_back(n ? long(place(n)) : -1L); };
    const PDataNode anchor = rows[3];
    const PDataNode disabled = rows[rows.size() * 3 / 4];
    tree.SetSelected(disabled, true);
    tree.SetDisabled(disabled, true);
    tree.SetSelected(anchor, true);
    const PDataNode last = tree.GetLastVisible();
    toggle(anchor, last);
    toggle(disabled, anchor);
    tree.DeleteNode(rows[rows.size() * 7 / 8]);
    toggle(anchor, tree.GetLastVisible());
    toggle(tree.GetLastVisible(), rows[rows.size() / 2]);
    // Single nodes added and dropped while the marks alone hold the selection.
    tree.AddToSelection(rows[1]);
    tree.RemoveFromSelection(rows[10]);
    tree.SetSelected(rows[rows.size() - 2], true);
    tree.SetSelected(rows[rows.size() / 4], false);
    for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
        if (n->States.contains(vsSelected))
            outcome.marked.push_back(place(n));
    outcome.count = tree.SelectedCount();
    for (PDataNode n : tree.GetSortedSelection(false))
        outcome.sortedSelection.push_back(place(n));
    // A clear tells of the nodes from the highest address down.
    std::vector<PDataNode> told_;
    tree.OnRemoveFromSelection = [&](TBaseDataTree*, PDataNode n) { told_.push_back(n); };
    tree.ClearSelection();
    EXPECT_TRUE(std::is_sorted(told_.rbegin(), told_.rend()));
    for (PDataNode n : told_)
        outcome.toldOnClear.push_back(place(n));
    std::sort(outcome.toldOnClear.begin(), outcome.toldOnClear.end());
    const auto marks = [&tree] {
        size_t marked = 0;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            marked += n->States.contains(vsSelected) ? 1 : 0;
        return marked;
    };
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_EQ(marks(), 0u);
    // Again, cleared with no handler told, and a single node after it.
    tree.OnRemoveFromSelection = nullptr;
    tree.SetSelected(anchor, true);
    tree.ToggleSelection(anchor, tree.GetLastVisible());
    EXPECT_GT(tree.SelectedCount(), 1000u);
    EXPECT_EQ(tree.SelectedCount(), marks());
    tree.ClearSelection();
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_EQ(marks(), 0u);
    tree.SetSelected(rows[7], true);
    EXPECT_EQ(tree.GetSortedSelection(false), std::vector<PDataNode>{rows[7]});
    return outcome;
}

} // namespace

// Where no handler is told of each node, a range changes the rows' marks
// without listing them; what can be seen afterwards is what a tree whose
// handlers are told shows: the marks, the count, the sorted selection, the
// change events, and which nodes a later clear tells of, in address order.
TEST(TreeSelection, ARangeLeavesTheSameSelectionWhetherHandlersAreToldOrNot)
{
    for (const bool sorted : {false, true}) {
        for (const bool initialisedFirst : {true, false}) {
            SCOPED_TRACE(std::string(sorted ? "sorted" : "in address order") + (initialisedFirst ? ", initialised" : ", initialised on the way"));
            const RangeOutcome quiet = RunRanges(sorted, initialisedFirst, false);
            const RangeOutcome told = RunRanges(sorted, initialisedFirst, true);
            EXPECT_GT(told.count, 1000u);
            EXPECT_EQ(told.count, told.marked.size());
            EXPECT_EQ(told.marked, told.sortedSelection);
            std::vector<size_t> markedByPlace = told.marked;
            std::sort(markedByPlace.begin(), markedByPlace.end());
            EXPECT_EQ(told.toldOnClear, markedByPlace);
            EXPECT_TRUE(quiet == told);
            EXPECT_EQ(quiet.changes, told.changes);
            EXPECT_EQ(quiet.marked, told.marked);
        }
    }
}

// A clear after a long range of a sorted tree unmarks the rows along the
// position cache and then whatever else is marked: nodes hidden in closed
// branches since the range, and nodes that were never rows.
TEST(TreeSelection, AClearAfterALongRangeLeavesNoNodeMarkedShownOrNot)
{
    TBaseDataTree tree;
    FillBranchedRows(tree, 9000, 3, false);
    std::unordered_map<PDataNode, uint64_t> made;
    CompareByPlaceMade(tree, made);
    tree.SortTree(NoColumn, sdAscending, false);
    for (PDataNode n = tree.GetFirst(); n; n = tree.GetNext(n))
        ;
    const auto marks = [&tree] {
        uint32_t marked = 0;
        for (PDataNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
            marked += n->States.contains(vsSelected) ? 1 : 0;
        return marked;
    };
    PDataNode first = tree.GetFirstVisible();
    tree.SetSelected(first, true);
    tree.ToggleSelection(first, tree.GetLastVisible());
    ASSERT_GT(tree.SelectedCount(), 5000u);
    // Open branches closed over selected children, and a child of a closed one selected.
    int closed = 0;
    PDataNode hiddenChild = nullptr;
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
        if (n->States.contains(vsExpanded) && closed < 50 && tree.GetSelected(n->FirstChild)) {
            tree.ToggleNode(n);
            ++closed;
        } else if (!hiddenChild && n->FirstChild && !n->States.contains(vsExpanded)) {
            hiddenChild = n->FirstChild;
        }
    }
    ASSERT_EQ(closed, 50);
    ASSERT_NE(hiddenChild, nullptr);
    tree.AddToSelection(hiddenChild);
    ASSERT_TRUE(tree.GetSelected(hiddenChild));
    ASSERT_EQ(tree.SelectedCount(), marks());
    tree.ClearSelection();
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_EQ(marks(), 0u);
}
