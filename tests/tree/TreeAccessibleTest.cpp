// Accessibility: the tree's interface and its rows answer rectangles,
// navigation, states and texts; update events go out only with a client.
#include "TreeTestSupport.h"

#include "tree/DataTreesAccessible.h"

#include <QAccessible>

#include <functional>

#include <gtest/gtest.h>

using treetest::InputFixture;

namespace {

// Filled by RecordEvent, a plain function that has no other place to put what it receives. A test
// has to clear it before use.
std::vector<std::pair<QAccessible::Event, int>> g_events;

// Copies the type and child number out, so nothing refers to the event object once the call has
// returned.
void RecordEvent(QAccessibleEvent* event)
{
    g_events.emplace_back(event->type(), event->child());
}

} // namespace

TEST(TreeAccessible, RowsAnswerRectanglesStatesAndTexts)
{
    // A leading space makes a line a child of the line above, and f.n holds the nodes in text
    // order, hidden or not. With alpha collapsed the rows are alpha, beta and gamma, so beta is
    // n[2] but row 1.
    InputFixture f("alpha\n a1\nbeta\ngamma");
    // The option is added to the ones already set, so the fixture's other settings stay in force.
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    f.tree.SetCheckType(f.n[2], ctCheckBox);
    f.tree.SetCheckState(f.n[2], csCheckedNormal);
    f.tree.setFocus();
    f.click(f.n[2], ofsLabel);
    auto* iface = dynamic_cast<TDataTreeAccessible*>(QAccessible::queryAccessibleInterface(&f.tree));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Tree);
    EXPECT_EQ(iface->childCount(), 3);
    QAccessibleInterface* row = iface->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::TreeItem);
    EXPECT_EQ(row->text(QAccessible::Name), "beta");
    EXPECT_TRUE(row->state().selected);
    EXPECT_TRUE(row->state().checked);
    EXPECT_TRUE(row->state().focused);
    // Accessibility rectangles are in screen coordinates, while GetDisplayRect answers in those of
    // the viewport, hence the mapping.
    EXPECT_EQ(row->rect().topLeft(), f.tree.viewport()->mapToGlobal(f.tree.GetDisplayRect(f.n[2], NoColumn, false).topLeft()));
    EXPECT_EQ(iface->indexOfChild(row), 1);
    EXPECT_EQ(iface->focusChild(), row);
    EXPECT_EQ(row->parent(), iface);
    QAccessibleInterface* first = iface->child(0);
    EXPECT_TRUE(first->state().collapsed);
    EXPECT_EQ(static_cast<TDataTreeAccessibleItem*>(first)->NodeChildCount(), 1u);
    f.tree.ToggleNode(f.n[0]);
    // The row object fetched before the toggle is asked again: it must answer from the node's
    // present state, not from a copy made when it was created.
    EXPECT_TRUE(first->state().expanded);
    EXPECT_EQ(iface->childCount(), 4);
}

TEST(TreeAccessible, NavigationCodesAndHiddenNodes)
{
    InputFixture f("a\n a1\n a2\nb\nc");
    f.tree.ToggleNode(f.n[0]);
    f.tree.SetFocusedNode(f.n[3]);
    // The node numbers index f.n, and -1 stands for null. The nodes are a, a1, a2, b, c as 0 to 4,
    // with a expanded and b focused. So code 1 from a gives its sibling b (3), code 6 from a2
    // gives the next visible node b, and code 9 gives the focused one. Code 11 answers null.
    struct Case {
        int code;
        int from;
        int expected;
    };
    const Case cases[] = {
        {0, -1, 0}, {1, 0, 3}, {2, 3, 0}, {3, 1, 0}, {3, 0, -1}, {4, 0, 1}, {5, -1, 0},
        {6, 2, 3}, {7, 3, 2}, {8, -1, -1}, {9, -1, 3}, {10, -1, 4}, {11, 0, -1},
    };
    for (const Case& c : cases) {
        PDataNode from = c.from < 0 ? nullptr : f.n[size_t(c.from)];
        PDataNode expected = c.expected < 0 ? nullptr : f.n[size_t(c.expected)];
        EXPECT_EQ(f.tree.AccessibleNextItem(c.code, from), expected) << c.code << " from " << c.from;
    }
    // A node of another tree is never taken.
    TDataStringTree other;
    PDataNode foreign = other.AddChild(nullptr);
    EXPECT_EQ(f.tree.AccessibleNextItem(6, foreign), nullptr);
    // Recognizable values, so the later comparison shows whether a refused call wrote to the
    // rectangle.
    QRect r(1, 2, 3, 4);
    EXPECT_FALSE(f.tree.AccessibleItemRect(foreign, false, r));
    // A hidden node answers no rectangle and leaves it untouched.
    f.tree.SetVisible(f.n[4], false);
    EXPECT_FALSE(f.tree.AccessibleItemRect(f.n[4], false, r));
    EXPECT_EQ(r, QRect(1, 2, 3, 4));
    EXPECT_TRUE(f.tree.AccessibleItemRect(f.n[1], true, r));
    EXPECT_EQ(r, f.tree.GetDisplayRect(f.n[1], NoColumn, true));
    // Nodes made and freed between queries are seen at once.
    PDataNode added = f.tree.AddChild(f.n[3]);
    EXPECT_TRUE(f.tree.OwnsNode(added));
    f.tree.DeleteNode(f.n[2]);
    // The pointer is stale after the deletion and is passed just as a value to look up.
    EXPECT_FALSE(f.tree.OwnsNode(f.n[2]));
    EXPECT_TRUE(f.tree.OwnsNode(f.n[1]));
    // The internal root is no row, so it does not count as a node of the tree here.
    EXPECT_FALSE(f.tree.OwnsNode(f.tree.RootNode()));
}

TEST(TreeAccessible, EventsOnlyWhileAClientListens)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    for (PDataNode node : f.n)
        f.tree.SetCheckType(node, ctCheckBox);
    // The list is global and may still hold events of an earlier test.
    g_events.clear();
    // No client: nothing is sent (the offscreen platform has none either).
    ASSERT_FALSE(DataTreeAccessibilityActive());
    f.click(f.n[1], ofsLabel);
    EXPECT_TRUE(g_events.empty());
    SetDataTreeAccessibleListener(RecordEvent);
    f.click(f.n[2], ofsLabel);
    f.click(f.n[2], ofsCheckBox, Qt::NoModifier, Qt::LeftButton, 4);
    // A check made from code is told too.
    f.tree.SetCheckState(f.n[0], csCheckedNormal);
    // Removed before the checks, so nothing is recorded after this point and later tests start
    // without a client.
    SetDataTreeAccessibleListener(nullptr);
    // Looks for the pair anywhere in the list, since the number and order of the events are not
    // part of the rule. The tree is flat, so the child number, a row index, equals the index in
    // f.n.
    const auto has = [&](QAccessible::Event type, int child) {
        return std::find(g_events.begin(), g_events.end(), std::make_pair(type, child)) != g_events.end();
    };
    EXPECT_TRUE(has(QAccessible::Focus, 2));
    EXPECT_TRUE(has(QAccessible::StateChanged, 2));
    EXPECT_TRUE(has(QAccessible::StateChanged, 0));
}

// The interface keeps the rows it walked: after each change of which nodes
// are rows, or of their order, its rows and their indexes are still those a
// walk over the visible nodes finds now.
TEST(TreeAccessible, TheRowsFollowEveryChangeOfTheTree)
{
    InputFixture f("a\n a1\n a2\nb\n b1\nc\nd");
    // The comparison is negated, so an ascending sort yields d, c, b, a. With the natural order,
    // sorting would change nothing and the step would test nothing.
    f.tree.OnCompareNodes = [&f](TBaseDataTree*, PDataNode x, PDataNode y, TColumnIndex, int& result) {
        result = -f.names.value(x).compare(f.names.value(y));
    };
    // Fetched once and used through all the changes, since the rows this object keeps are what
    // could go out of date.
    auto* iface = dynamic_cast<TDataTreeAccessible*>(QAccessible::queryAccessibleInterface(&f.tree));
    ASSERT_NE(iface, nullptr);
    // Walks the visible nodes afresh and compares both directions, index to node and node to
    // index, then asks for the child one past the end. A failing ASSERT leaves this lambda alone,
    // so the remaining changes still run.
    const auto check = [&] {
        std::vector<PDataNode> walked;
        for (PDataNode n = f.tree.GetFirstVisibleNoInit(nullptr, true); n; n = f.tree.GetNextVisibleNoInit(n, true))
            walked.push_back(n);
        ASSERT_EQ(iface->childCount(), int(walked.size()));
        for (size_t i = 0; i < walked.size(); ++i) {
            auto* row = dynamic_cast<TDataTreeAccessibleItem*>(iface->child(int(i)));
            ASSERT_NE(row, nullptr) << i;
            EXPECT_EQ(row->Node(), walked[i]) << i;
            EXPECT_EQ(iface->RowOf(walked[i]), int(i));
        }
        EXPECT_EQ(iface->child(int(walked.size())), nullptr);
    };
    struct Change {
        const char* name;
        std::function<void()> act;
    };
    // Declared outside the table because the lambda that sets it runs later. After Clear the node
    // is gone, so the last line compares the pointer with null and does not follow it.
    PDataNode added = nullptr;
    // The steps build on each other and their order counts: b1 is deleted after the sort and the
    // move, and clearing comes last because it frees the nodes the others use. "As built" changes
    // nothing but makes the interface collect its rows before the first real change.
    const Change changes[] = {
        {"as built", [] {}},
        {"expanded", [&] { f.tree.SetExpanded(f.n[0], true); }},
        {"another expanded", [&] { f.tree.SetExpanded(f.n[3], true); }},
        {"sorted", [&] { f.tree.SortTree(0, sdAscending); }},
        {"hidden", [&] { f.tree.SetVisible(f.n[1], false); }},
        {"filtered", [&] { f.tree.SetFiltered(f.n[5], true); }},
        {"filtered rows shown", [&] {
             f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowFilteredNodes});
         }},
        {"children above", [&] {
             f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
         }},
        {"moved", [&] { f.tree.MoveTo(f.n[6], f.n[0], amInsertBefore, false); }},
        {"added", [&] { added = f.tree.AddChild(f.n[3]); }},
        {"deleted", [&] { f.tree.DeleteNode(f.n[4]); }},
        {"collapsed", [&] { f.tree.SetExpanded(f.n[0], false); }},
        {"cleared", [&] { f.tree.Clear(); }},
    };
    for (const Change& c : changes) {
        // Every step runs the same checks, so the name is needed to tell which change a failure
        // belongs to.
        SCOPED_TRACE(c.name);
        c.act();
        check();
    }
    EXPECT_NE(added, nullptr);
}
