// Check states and painting: the check-state rules as tables, and rows
// rendered offscreen into images checked by their pixels.
#include "TreeTestSupport.h"

#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreesCursors.h"

#include <QApplication>
#include <QImage>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::InputFixture;

namespace {

// A tree of tri-state boxes: p with children a, b, c.
struct CheckFixture {
    // The tests reach nodes through n by position: n[0] is p and n[1] to n[3] are a, b and c. The
    // pointers belong to the tree, so n is only usable as long as the tree lives and none of the
    // nodes has been deleted.
    TBaseDataTree tree;
    std::vector<PDataNode> n;
    CheckFixture()
    {
        // The option is added to the misc options already set, so the defaults stay.
        // TrackTriStates and SetUpCheckTree do the same, while their SetAutoOptions calls replace
        // the whole set.
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        n = BuildOutline(tree, "p\n a\n b\n c");
        for (PDataNode node : n)
            tree.SetCheckType(node, ctTriStateCheckBox);
    }
};

// Draws the tree straight into an image through PaintTree, with no window shown. The image starts
// magenta, so a spot the tree leaves unpainted matches none of the colours the tests look for.
// Column colours are not asked for here because poColumnColor is not in the option set; a test
// that needs them has to call PaintTree itself. Trees wider than 200 pixels pass their own size.
QImage Render(TBaseDataTree& tree, int width = 200, int height = 100)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    tree.PaintTree(painter, QRect(0, 0, width, height), QPoint(0, 0),
                   {poBackground, poDrawFocusRect, poDrawSelection, poDrawDropMark, poGridLines});
    return image;
}

// A 200 x 100 tree with check support, drawn by the theme or classically.
void SetUpCheckTree(TBaseDataTree& tree, bool themed)
{
    // The size matches the default image of Render. Clearing the automatic options keeps the tree
    // from changing columns or nodes by itself, so positions worked out by a test stay put.
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    if (!themed) {
        // Two steps are taken for the classic look: the option says what the tree should use, and
        // tsUseThemes is the state it is in at the moment. This tree has not been shown, so the
        // state is taken away directly; the first set passed, the states to add, is empty.
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
        tree.DoStateChange({}, {tsUseThemes});
    }
}

// Counts exact matches only. Both sides are compared as 32-bit values and QColor::rgb() always
// carries full alpha, so a blended or antialiased pixel is not counted, which is why callers often
// ask for a lower bound. QRect's right and bottom are inclusive, so an area 18 high from y 18
// covers 18 to 35, and an empty area counts 0. The area must lie inside the image, since
// QImage::pixel has no valid answer outside it.
int CountColor(const QImage& image, const QRect& area, QColor color)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == color.rgb())
                ++count;
    return count;
}

} // namespace

// Each row gives one state and what the five helpers must answer for it. Toggling keeps the
// pressed form (checked pressed becomes unchecked pressed), turns mixed into checked and leaves a
// disabled state as it is. Enabling changes only disabled states, and unpressing changes only
// pressed ones, so a disabled state passes through the latter untouched.
TEST(CheckStates, StateHelpersTable)
{
    struct Case {
        TCheckState state;
        bool disabled, checked;
        TCheckState toggled, enabled, unpressed;
    } cases[] = {
        {csUncheckedNormal, false, false, csCheckedNormal, csUncheckedNormal, csUncheckedNormal},
        {csCheckedPressed, false, true, csUncheckedPressed, csCheckedPressed, csCheckedNormal},
        {csMixedNormal, false, false, csCheckedNormal, csMixedNormal, csMixedNormal},
        {csCheckedDisabled, true, true, csCheckedDisabled, csCheckedNormal, csCheckedDisabled},
        {csMixedDisabled, true, false, csMixedDisabled, csMixedNormal, csMixedDisabled},
    };
    // The state is streamed as a number because the same loop body serves every row; the number in
    // a failure tells which row broke.
    for (const Case& c : cases) {
        EXPECT_EQ(CheckStateIsDisabled(c.state), c.disabled) << int(c.state);
        EXPECT_EQ(CheckStateIsChecked(c.state), c.checked) << int(c.state);
        EXPECT_EQ(CheckStateGetToggled(c.state), c.toggled) << int(c.state);
        EXPECT_EQ(CheckStateGetEnabled(c.state), c.enabled) << int(c.state);
        EXPECT_EQ(CheckStateGetUnpressed(c.state), c.unpressed) << int(c.state);
    }
}

// Sets one box in a tree of p over a, b, c and compares all four states afterwards. The two rows
// with a disabled child are not mirror images: checking p over an unchecked disabled child still
// ends with p checked, while unchecking p over a checked disabled child ends with p mixed. In both
// cases the disabled child keeps its own state.
TEST(CheckStates, PropagationTable)
{
    struct Case {
        const char* what;
        TCheckState preset[3];   // a, b, c before
        PDataNode CheckFixture::*dummy;
        // Used directly as an index into the fixture's n, whereas preset and childrenAfter hold
        // the children only and are read with an offset of one: childrenAfter[0] belongs to n[1].
        int target;              // 0 = p, 1..3 = a..c
        TCheckState value;
        TCheckState parentAfter;
        TCheckState childrenAfter[3];
    } cases[] = {
        {"check parent, one child disabled unchecked", {csUncheckedNormal, csUncheckedDisabled, csUncheckedNormal}, nullptr,
         0, csCheckedNormal, csCheckedNormal, {csCheckedNormal, csUncheckedDisabled, csCheckedNormal}},
        {"uncheck parent, one child disabled checked", {csCheckedNormal, csCheckedDisabled, csCheckedNormal}, nullptr,
         0, csUncheckedNormal, csMixedNormal, {csUncheckedNormal, csCheckedDisabled, csUncheckedNormal}},
        {"last unchecked child checked", {csCheckedNormal, csCheckedNormal, csUncheckedNormal}, nullptr,
         3, csCheckedNormal, csCheckedNormal, {csCheckedNormal, csCheckedNormal, csCheckedNormal}},
        {"one of several unchecked", {csCheckedNormal, csCheckedNormal, csCheckedNormal}, nullptr,
         2, csUncheckedNormal, csMixedNormal, {csCheckedNormal, csUncheckedNormal, csCheckedNormal}},
        {"last checked unchecked", {csUncheckedNormal, csCheckedNormal, csUncheckedNormal}, nullptr,
         2, csUncheckedNormal, csUncheckedNormal, {csUncheckedNormal, csUncheckedNormal, csUncheckedNormal}},
    };
    for (const Case& c : cases) {
        // A new fixture per row, so neither states nor options left by one row can influence the
        // next.
        CheckFixture f;
        // The states are written into the nodes directly. Going through SetCheckState would carry
        // each preset to p and the siblings, and the row would no longer start from the states it
        // lists.
        for (int i = 0; i < 3; ++i)
            f.n[size_t(i) + 1]->CheckState = c.preset[i];
        // When p itself is the target it first gets the opposite of the wanted value, so the call
        // that follows is a real change. For the first row the value is checked, so p starts
        // unchecked; without this a row could pass or fail on a call that has nothing to change.
        if (c.target == 0)
            f.n[0]->CheckState = CheckStateGetToggled(c.value);
        f.tree.SetCheckState(f.n[size_t(c.target)], c.value);
        EXPECT_EQ(f.n[0]->CheckState, c.parentAfter) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.n[size_t(i) + 1]->CheckState, c.childrenAfter[i]) << c.what << " child " << i;
    }
}

// Each block builds its own tree and covers one way in which a change is refused, not passed on,
// or not counted.
TEST(CheckStates, RefusalsRadioButtonsAndCounting)
{
    {
        // A refused child turns the parent mixed.
        CheckFixture f;
        // Only b is refused. Checking p then checks a and c, b stays unchecked, and p, which was
        // asked to become checked, has to settle for mixed because its children differ.
        f.tree.OnChecking = [&](TBaseDataTree*, PDataNode node, TCheckState&, bool& allowed) { allowed = node != f.n[2]; };
        f.tree.SetCheckState(f.n[0], csCheckedNormal);
        EXPECT_EQ(f.n[0]->CheckState, csMixedNormal);
        EXPECT_EQ(f.n[2]->CheckState, csUncheckedNormal);
    }
    {
        CheckFixture f;
        // A read-only tree refuses the change even though no handler objects.
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
        f.tree.SetCheckState(f.n[1], csCheckedNormal);
        EXPECT_EQ(f.n[1]->CheckState, csUncheckedNormal);
    }
    {
        CheckFixture f;
        // The fixture's nodes were built before this handler existed, so a must be initialised
        // again for the handler to disable it. After that the node's disabled state, not its check
        // state, is what refuses the change.
        f.tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates& s) { s += ivsDisabled; };
        f.tree.ReinitNode(f.n[1], false);
        f.tree.SetCheckState(f.n[1], csCheckedNormal);
        EXPECT_EQ(f.n[1]->CheckState, csUncheckedNormal);
    }
    {
        // A parent that is a plain check box never follows its children.
        CheckFixture f;
        // The other nodes keep their tri-state type, so the parent's type alone decides whether a
        // change of a travels up.
        f.tree.SetCheckType(f.n[0], ctCheckBox);
        f.tree.SetCheckState(f.n[1], csCheckedNormal);
        EXPECT_EQ(f.n[0]->CheckState, csUncheckedNormal);
        // A mixed node turned into a plain box becomes unchecked.
        f.n[2]->CheckState = csMixedNormal;
        f.tree.SetCheckType(f.n[2], ctCheckBox);
        EXPECT_EQ(f.n[2]->CheckState, csUncheckedNormal);
    }
    {
        // Three top-level radio buttons form one group. The first is checked before the handlers
        // are installed, so that the counter sees only what the later clicks cause.
        TBaseDataTree tree;
        auto n = BuildOutline(tree, "a\nb\nc");
        for (PDataNode node : n)
            tree.SetCheckType(node, ctRadioButton);
        tree.SetCheckState(n[0], csCheckedNormal);
        int events = 0;
        tree.OnChecked = [&](TBaseDataTree*, PDataNode) { ++events; };
        tree.OnChecking = [&](TBaseDataTree*, PDataNode, TCheckState&, bool&) { ++events; };
        tree.SetCheckState(n[2], csCheckedNormal);
        EXPECT_EQ(n[0]->CheckState, csUncheckedNormal);
        EXPECT_EQ(n[2]->CheckState, csCheckedNormal);
        // The two events are OnChecking and OnChecked for c. Button a loses its mark as a side
        // effect of the group rule and neither event is raised for it.
        EXPECT_EQ(events, 2);  // the clicked one only
        events = 0;
        // Checking the radio button that is already checked changes nothing, so not even
        // OnChecking is asked.
        tree.SetCheckState(n[2], csCheckedNormal);
        EXPECT_EQ(events, 0);
        // The pressed state is set behind the tree's back to show that the count takes in
        // csCheckedNormal only: b is checked but pressed, so c is the single one counted.
        n[1]->CheckState = csCheckedPressed;
        EXPECT_EQ(tree.GetCheckedCount(), 1u);
    }
}

namespace {

// One checked tri-state top node whose `children` tri-state children are
// created when it first opens.
PDataNode CheckedParentOfLazyChildren(TBaseDataTree& tree, uint32_t children)
{
    // The parent must be checked while it has no child nodes yet; only then do the children have
    // to pick up the mark when they are created, instead of receiving it from the change itself.
    // The tri-state type is given in OnInitNode, so parent and children get it the same way.
    tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
    tree.OnInitNode = [](TBaseDataTree* t, PDataNode, PDataNode node, TDTInitNodeStates& s) {
        node->CheckType = ctTriStateCheckBox;
        // Only the top level claims to have children. The created children get no such flag, so
        // the branch ends after one level.
        if (t->GetNodeLevel(node) == 0)
            s += ivsHasChildren;
    };
    // The number is captured by value because the handler stays with the tree and runs after this
    // function has returned.
    tree.OnInitChildren = [children](TBaseDataTree*, PDataNode, uint32_t& c) { c = children; };
    tree.SetRootNodeCount(1);
    PDataNode parent = tree.RootNode()->FirstChild;
    // The node must be initialised before it is checked, since its tri-state type comes from
    // OnInitNode. Checked earlier, it would be changed as whatever type it was created with.
    tree.InitNode(parent);
    tree.SetCheckState(parent, csCheckedNormal);
    return parent;
}

} // namespace

TEST(CheckStates, ChildrenCreatedLaterUnderACheckedParentComeUpChecked)
{
    TBaseDataTree tree;
    PDataNode parent = CheckedParentOfLazyChildren(tree, 3);
    EXPECT_EQ(parent->CheckState, csCheckedNormal);
    // Opening the parent is what creates the children, through OnInitChildren. The parent's own
    // state is tested once more after the loop, because each child that comes up could pull it to
    // mixed.
    tree.ToggleNode(parent);
    for (PDataNode child = tree.GetFirstChild(parent); child; child = tree.GetNextSibling(child))
        EXPECT_EQ(child->CheckState, csCheckedNormal);
    EXPECT_EQ(parent->CheckState, csCheckedNormal);
}

// Inheriting the mark is a change like any other: the child's OnChecking may refuse it and
// OnChecked reports it. The second half shows that the count takes the states as the application
// corrects them at that moment.
TEST(CheckStates, AChildTakesItsParentsMarkThroughTheCheckEvents)
{
    TBaseDataTree tree;
    PDataNode parent = CheckedParentOfLazyChildren(tree, 2);
    // The first child may not take the mark; the second may.
    std::vector<PDataNode> checked;
    int asked = 0;
    tree.OnChecking = [&](TBaseDataTree*, PDataNode node, TCheckState&, bool& allowed) {
        // The count rises only for children of the parent, because the first half of the condition
        // is enough for other nodes. The first child makes it 1, which is refused; the second
        // makes it 2, which is allowed.
        allowed = node->Parent != parent || ++asked > 1;
    };
    tree.OnChecked = [&](TBaseDataTree*, PDataNode node) { checked.push_back(node); };
    tree.ToggleNode(parent);
    PDataNode first = parent->FirstChild;
    // The children are reached through the raw links, so they are initialised by hand, in sibling
    // order. The order matters: the handler refuses whichever child asks first.
    tree.InitNode(first);
    tree.InitNode(first->NextSibling);
    EXPECT_EQ(first->CheckState, csUncheckedNormal);
    EXPECT_EQ(first->NextSibling->CheckState, csCheckedNormal);
    // The list is searched and not compared as a whole, since the parent may be reported in it as
    // well.
    EXPECT_NE(std::find(checked.begin(), checked.end(), first->NextSibling), checked.end());
    // Counting asks for each existing node's state first.
    int before = 0;
    tree.OnBeforeGetCheckState = [&](TBaseDataTree*, PDataNode node) {
        ++before;
        if (node == first)
            node->CheckState = csCheckedNormal;  // the application's own store decides
    };
    // Read before the count, because the count runs the handler above, which writes a new state
    // into the first child.
    EXPECT_EQ(parent->CheckState, csMixedNormal) << "a refused child leaves its parent mixed";
    // The two are the first child, which the handler has just marked, and the second, which
    // inherited its mark. The handler's direct write does not travel up, so the parent is still
    // mixed and not counted. It is asked about all the same, which makes three calls for three
    // nodes.
    EXPECT_EQ(tree.GetCheckedCount(), 2u);
    EXPECT_EQ(before, 3);
}

namespace {

// A tree whose tri-state boxes follow each other, check boxes shown.
void TrackTriStates(TBaseDataTree& tree)
{
    // This replaces all automatic options, so toAutoTristateTracking is the only one left on and
    // nothing else in the tree reacts by itself during these tests.
    tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
}

// u unchecked, x checked, m mixed.
char CheckLetter(TCheckState s) { return s == csCheckedNormal ? 'x' : s == csMixedNormal ? 'm' : 'u'; }

} // namespace

// Writes every event into one string and compares it with the expected order. In the first row a1
// is checked: a1, a and p are asked on the way up, then reported in reverse, "!0 !1 !2". In the
// second row p is asked but not reported, because it was mixed and b keeps it mixed.
TEST(CheckStates, EventsRunDownTheBranchAndUpThroughTheParentsInNestingOrder)
{
    // Each change asks its node, then carries it down the created children
    // and up to the parent, and reports it once all that is done: a node's
    // checked event follows those of everything its change reached.
    struct Case {
        const char* what;
        int target;           // index in the outline
        TCheckState value;
        const char* refused;  // nodes whose OnChecking refuses
        const char* before;   // the states before, one letter per node: u, x (checked), m (mixed)
        const char* events;   // ?node for OnChecking, !node for OnChecked
        const char* after;
    };
    // p
    //  a
    //   a1
    //   a2
    //  b
    const Case cases[] = {
        {"a leaf turns its parents mixed", 2, csCheckedNormal, "", "uuuuu", "?2 ?1 ?0 !0 !1 !2", "mmxuu"},
        {"the last leaf checks its parent, a mixed parent stays", 3, csCheckedNormal, "", "mmxuu",
         "?3 ?1 ?0 !1 !3", "mxxxu"},
        {"a parent goes down depth first", 0, csUncheckedNormal, "", "xxxxx",
         "?0 ?1 ?2 !2 ?3 !3 !1 ?4 !4 !0", "uuuuu"},
        {"a refused leaf leaves its branch mixed", 0, csCheckedNormal, "3", "uuuuu",
         "?0 ?1 ?2 !2 ?3 !1 ?4 !4 !0", "mmxux"},
        // The parent whose own parent refused reports no change, though it keeps its state.
        {"a refused parent keeps its state, the leaf its own", 2, csCheckedNormal, "0", "uuuuu",
         "?2 ?1 ?0 !2", "umxuu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBaseDataTree tree;
        TrackTriStates(tree);
        const auto n = BuildOutline(tree, "p\n a\n  a1\n  a2\n b");
        std::map<PDataNode, int> index;
        for (size_t i = 0; i < n.size(); ++i) {
            // The index serves as a one-digit name in the event string, so an outline in this test
            // may have at most ten nodes.
            index[n[i]] = int(i);
            // Each node is initialised first and then gets its type and state written directly,
            // all before the handlers exist. No preset state travels and no event of the setup
            // lands in the string.
            tree.InitNode(n[i]);
            n[i]->CheckType = ctTriStateCheckBox;
            n[i]->CheckState = c.before[i] == 'x' ? csCheckedNormal : c.before[i] == 'm' ? csMixedNormal : csUncheckedNormal;
        }
        std::string events;
        const std::string refused = c.refused;
        tree.OnChecking = [&](TBaseDataTree*, PDataNode node, TCheckState&, bool& allowed) {
            const char name = char('0' + index.at(node));
            // Only this handler has to care about the leading blank. A change starts by asking, so
            // the string is never empty when a "!" entry is added.
            events += std::string(events.empty() ? "" : " ") + '?' + name;
            // An empty list of refusals contains no name, so every node is allowed.
            allowed = refused.find(name) == std::string::npos;
        };
        tree.OnChecked = [&](TBaseDataTree*, PDataNode node) {
            events += std::string(" !") + char('0' + index.at(node));
        };
        tree.SetCheckState(n[size_t(c.target)], c.value);
        EXPECT_EQ(events, c.events);
        std::string after;
        // CheckLetter writes u for everything that is neither csCheckedNormal nor csMixedNormal,
        // so a node left pressed or disabled would also read as u here.
        for (PDataNode node : n)
            after += CheckLetter(node->CheckState);
        EXPECT_EQ(after, c.after);
        // Whatever was refused on the way, the change must close all it opened: the propagation
        // state, the update bracket and the mark on each node. A mark left behind would make the
        // node look as if it were still changing.
        EXPECT_FALSE(tree.TreeStates().contains(tsCheckPropagation));
        EXPECT_EQ(tree.UpdateCount(), 0);
        for (PDataNode node : n)
            EXPECT_FALSE(node->States.contains(vsChecking));
    }
}

TEST(CheckStates, CheckingTheSelectionLetsEachParentFollowOnceAfterItsChildren)
{
    // Several selected siblings checked at once (Space, or a box click with a
    // multi-selection): each child is asked and reports, then each parent
    // reads its children once and follows, the deepest parent first. A
    // parent asked once per child read all its siblings each time, which
    // over thousands of siblings took seconds.
    struct Case {
        const char* what;
        const char* selected; // indices of the selected nodes
        const char* refused;  // nodes whose OnChecking refuses
        const char* events;   // ?node OnChecking, !node OnChecked
        // Shows how often children are read to work out a parent. In the first row p reads its
        // four children once, which gives 4; q passes its mark down and does not need to read q1
        // and q2. In the third row q reads two children and p four, which gives 6.
        int asked;            // OnBeforeGetCheckState calls
        const char* after;    // u, x (checked), m (mixed) per node
    };
    // 0 p
    // 1  a
    // 2  b
    // 3  q
    // 4   q1
    // 5   q2
    // 6  c
    const Case cases[] = {
        {"all children of a parent", "1236", "", "?1 !1 ?2 !2 ?3 ?4 !4 ?5 !5 !3 ?6 !6 ?0 !0", 4, "xxxxxxx"},
        {"some children: the parent turns mixed once", "12", "", "?1 !1 ?2 !2 ?0 !0", 4, "mxxuuuu"},
        {"two levels: the inner parent follows first", "456", "", "?4 !4 ?5 !5 ?6 !6 ?3 !3 ?0 !0", 6, "muuxxxx"},
        {"a refused parent keeps its state, the children theirs", "12", "0", "?1 !1 ?2 !2 ?0", 4, "uxxuuuu"},
    };
    // In the third row only q1, q2 and c are selected. Both children of q are set, so q becomes
    // checked, while p ends mixed because a and b are still unchecked: "muuxxxx".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBaseDataTree tree;
        TrackTriStates(tree);
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const auto n = BuildOutline(tree, "p\n a\n b\n q\n  q1\n  q2\n c");
        std::map<PDataNode, int> index;
        for (size_t i = 0; i < n.size(); ++i) {
            index[n[i]] = int(i);
            tree.InitNode(n[i]);
            // Only p and q are tri-state and follow their children. The leaves are plain boxes
            // that change only when they are set.
            n[i]->CheckType = i == 0 || i == 3 ? ctTriStateCheckBox : ctCheckBox;
        }
        for (const char* s = c.selected; *s; ++s)
            tree.AddToSelection(n[size_t(*s - '0')]);
        std::string events;
        int asked = 0;
        const std::string refused = c.refused;
        tree.OnChecking = [&](TBaseDataTree*, PDataNode node, TCheckState&, bool& allowed) {
            const char name = char('0' + index.at(node));
            events += std::string(events.empty() ? "" : " ") + '?' + name;
            allowed = refused.find(name) == std::string::npos;
        };
        tree.OnChecked = [&](TBaseDataTree*, PDataNode node) { events += std::string(" !") + char('0' + index.at(node)); };
        // Installed after the nodes are set up and selected, so the number covers the one call
        // under test.
        tree.OnBeforeGetCheckState = [&](TBaseDataTree*, PDataNode) { ++asked; };
        // With these arguments the call starts from the selected nodes only: in the second row q
        // and c, which are not selected, stay unchecked. Others change only as children or parents
        // of a selected node.
        tree.SetCheckStateForAll(csCheckedNormal, true, true);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(asked, c.asked);
        std::string after;
        for (PDataNode node : n)
            after += CheckLetter(node->CheckState);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(tree.UpdateCount(), 0);
        for (PDataNode node : n)
            EXPECT_FALSE(node->States.contains(vsChecking));
    }
}

// A handler of a child's change that deletes the parent, or a sibling not
// set yet, while the selection is checked: the rest is set, nothing freed is
// read, and the parent left for later is passed by.
TEST(CheckStates, CheckingTheSelectionSurvivesAHandlerDeletingTheParentOrASibling)
{
    // The two runs differ in which node the handler deletes: p, which takes the node being
    // reported along with it, or c, which is selected but whose turn has not come.
    for (const bool parent : {true, false}) {
        SCOPED_TRACE(parent ? "the parent" : "a sibling");
        TBaseDataTree tree;
        TrackTriStates(tree);
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const auto n = BuildOutline(tree, "p\n a\n b\n c\nr\n d");
        for (PDataNode node : n) {
            tree.InitNode(node);
            // The two top-level nodes are tri-state and follow their children; the rest are plain
            // boxes. The second branch, r over d, is there to show that the work goes on after the
            // deletion in the first.
            node->CheckType = node->Parent == tree.RootNode() ? ctTriStateCheckBox : ctCheckBox;
        }
        for (const size_t i : {1, 2, 3, 5})
            tree.AddToSelection(n[i]);
        bool done = false;
        tree.OnChecked = [&](TBaseDataTree* t, PDataNode node) {
            // The handler compares pointers only and never reads through n, so it is not harmed by
            // a node deleted earlier. std::exchange lets the deletion happen once, and done later
            // proves that it did.
            if (node == n[1] && !std::exchange(done, true))
                t->DeleteNode(parent ? n[0] : n[3]);
        };
        tree.SetCheckStateForAll(csCheckedNormal, true, true);
        EXPECT_TRUE(done);
        // The nodes r and d are alive in both runs. The nodes of the first branch may be read only
        // when p was kept, since deleting p frees a, b and c as well; that is why the next checks
        // are conditional.
        EXPECT_EQ(n[5]->CheckState, csCheckedNormal);
        EXPECT_EQ(n[4]->CheckState, csCheckedNormal);
        if (!parent) {
            EXPECT_EQ(n[2]->CheckState, csCheckedNormal);
            // With c deleted, a and b are all the children p has left. Both are checked, so p ends
            // checked and not mixed.
            EXPECT_EQ(n[0]->CheckState, csCheckedNormal);
        }
        EXPECT_EQ(tree.UpdateCount(), 0);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(CheckStates, AChainOfAnyDepthIsCheckedFromEitherEnd)
{
    // Far deeper than a call per level leaves stack for: checking the deepest
    // node checks every level above it, one by one up to the top, and
    // unchecking the top unchecks every level below.
    constexpr size_t kDepth = 200000;
    TBaseDataTree tree;
    TrackTriStates(tree);
    // The levels come from top to bottom: front() is the top node and back() the deepest, and each
    // level is the parent of the next. With one child per node, a parent is never mixed; it takes
    // its child's state.
    const std::vector<PDataNode> levels = treetest::BuildChain(tree, kDepth);
    for (PDataNode node : levels) {
        tree.InitNode(node);
        node->CheckType = ctTriStateCheckBox;
    }
    size_t checked = 0;
    // Counts reports, not states, so a level reported twice or not at all shows up even if all
    // states are right in the end.
    tree.OnChecked = [&](TBaseDataTree*, PDataNode) { ++checked; };
    const auto countState = [&](TCheckState state) {
        return size_t(std::count_if(levels.begin(), levels.end(), [&](PDataNode n) { return n->CheckState == state; }));
    };
    tree.SetCheckState(levels.back(), csCheckedNormal);
    EXPECT_EQ(countState(csCheckedNormal), kDepth);
    EXPECT_EQ(checked, kDepth);
    tree.SetCheckState(levels.front(), csUncheckedNormal);
    EXPECT_EQ(countState(csUncheckedNormal), kDepth);
    // The counter is not reset, so the total is two full passes: 200000 on the way up and as many
    // on the way down, each level reported once.
    EXPECT_EQ(checked, 2 * kDepth);
    tree.SetCheckState(levels.front(), csCheckedNormal);
    EXPECT_EQ(countState(csCheckedNormal), kDepth);
    // A level in the middle that refuses stops the change there.
    tree.OnChecking = [&](TBaseDataTree*, PDataNode node, TCheckState&, bool& allowed) {
        // Level 100000 refuses. The deepest node is unchecked and the change climbs as far as
        // level 100001; level 100000 keeps its mark, and since it did not change, nothing above it
        // is touched.
        allowed = node != levels[kDepth / 2];
    };
    tree.SetCheckState(levels.back(), csUncheckedNormal);
    EXPECT_EQ(levels[kDepth / 2]->CheckState, csCheckedNormal);
    EXPECT_EQ(levels[kDepth / 2 + 1]->CheckState, csUncheckedNormal);
    EXPECT_EQ(levels.front()->CheckState, csCheckedNormal);
    EXPECT_EQ(levels.back()->CheckState, csUncheckedNormal);
    // A handler that fails on the way up leaves no level marked as changing
    // and no bracket open.
    tree.OnChecking = [&](TBaseDataTree*, PDataNode node, TCheckState&, bool&) {
        // This handler takes the place of the refusing one, so the change now climbs until level
        // 100010 is asked and throws. Level 100011, just below, has its new state already: a node
        // is set before its parent is asked, and the exception does not take that back.
        if (node == levels[kDepth / 2 + 10])
            throw std::runtime_error("checking");
    };
    EXPECT_THROW(tree.SetCheckState(levels.back(), csCheckedNormal), std::runtime_error);
    EXPECT_EQ(levels[kDepth / 2 + 11]->CheckState, csCheckedNormal);
    // All levels are searched, because about 99990 of them were in the middle of their change when
    // the exception came and each of them must have lost its mark.
    EXPECT_TRUE(std::none_of(levels.begin(), levels.end(), [](PDataNode n) { return n->States.contains(vsChecking); }));
    EXPECT_FALSE(tree.TreeStates().contains(tsCheckPropagation));
    EXPECT_EQ(tree.UpdateCount(), 0);
}

// The tree is never shown and so has no focus, which is why the unfocused selection colours are
// the ones that appear. Fill and border get the same red, so the whole box can be tested with one
// colour.
TEST(TreePaint, SelectionColoursFocusedAndUnfocusedWithPlainRectangle)
{
    TDataStringTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "a\nb");
    tree.SetSelected(n[1], true);
    tree.Colors().SetColor(TDTColors::UnfocusedSelectionColor, 0x0000FF);  // red as BGR
    tree.Colors().SetColor(TDTColors::UnfocusedSelectionBorderColor, 0x0000FF);
    const QImage image = Render(tree);
    // Row b spans y 18..35; the label starts at the label offset.
    const int label = tree.GetOffset(ofsLabel, n[1]);
    // The first pixel of the box is already red. With rounded corners it would still show the
    // background.
    EXPECT_EQ(image.pixelColor(label, 18), QColor(255, 0, 0));       // corner: radius 0
    EXPECT_EQ(image.pixelColor(label + 1, 26), QColor(255, 0, 0));
    EXPECT_EQ(CountColor(image, QRect(0, 0, 200, 18), QColor(255, 0, 0)), 0);
    // Unselected rows keep the background.
    EXPECT_EQ(image.pixelColor(150, 5), tree.Colors().BackgroundColor());
}

TEST(TreePaint, ACellLeftWithoutContentByItsHandlerShowsNoSelectionOrFocusFrame)
{
    // A handler that draws the cell itself may leave no content: the label
    // box is then empty, and nothing of a selection or focus frame shows;
    // selected as a whole row, the cell is still coloured.
    for (bool fullRow : {false, true}) {
        // Only the focused selection colours are set to red although the tree never has the focus.
        // The full-row case still finds them, because toPopupMode makes the tree paint its
        // selection as if it were focused.
        TDataStringTree tree;
        tree.resize(200, 100);
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toPopupMode});
        if (fullRow)
            tree.TreeOptions().SetSelectionOptions({toFullRowSelect});
        auto n = BuildOutline(tree, "a\nb");
        tree.SetSelected(n[1], true);
        tree.SetFocusedNode(n[1]);
        tree.Colors().SetColor(TDTColors::FocusedSelectionColor, 0x0000FF);
        tree.Colors().SetColor(TDTColors::FocusedSelectionBorderColor, 0x0000FF);
        // With the right edge one to the left of the left edge, QRect reports a width of 0, so the
        // cell has no content left to put a box around.
        tree.OnBeforeCellPaint = [](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, TBaseDataTree::TDTCellPaintMode,
                                    const QRect&, QRect& content) { content.setRight(content.left() - 1); };
        // Both passes are needed, as the selection box and the focus frame are drawn under
        // separate options. The image here is white and not magenta, and the painter is ended
        // before the pixels are read.
        for (TDTInternalPaintOptions options : {TDTInternalPaintOptions{poDrawSelection},
                                                TDTInternalPaintOptions{poDrawSelection, poDrawFocusRect}}) {
            QImage image(200, 100, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            tree.PaintTree(painter, QRect(0, 0, 200, 100), QPoint(0, 0), options + TDTInternalPaintOptions{poBackground});
            painter.end();
            const QRect row(0, 18, 200, 18);
            const int red = CountColor(image, row, QColor(255, 0, 0));
            const int black = CountColor(image, row, Qt::black);
            if (fullRow) {
                // Row b has 200 by 18, that is 3600 pixels, and more than 2400 of them must be
                // red. This leaves room for the frame and the indent but not for a box of label
                // size.
                EXPECT_GT(red, 150 * 16) << options.contains(poDrawFocusRect);
            } else {
                EXPECT_EQ(red, 0) << options.contains(poDrawFocusRect);
                // The image starts white, so a black pixel in this row could only come from a
                // frame or a text drawn in spite of the empty content.
                EXPECT_EQ(black, 0) << options.contains(poDrawFocusRect);
            }
        }
    }
}

TEST(TreePaint, ButtonsLinesAndCheckBoxesLandAtTheirOffsets)
{
    // The same positions must hold for the themed and the classic drawing. The rows a, b, c and d
    // start at y 0, 18, 36 and 54, and the bounds are loose because the two styles do not draw the
    // same number of pixels.
    for (bool themed : {true, false}) {
        TBaseDataTree tree;
        SetUpCheckTree(tree, themed);
        auto n = BuildOutline(tree, "a\n b\n c\nd");
        tree.ToggleNode(n[0]);
        tree.SetCheckType(n[3], ctCheckBox);
        const QImage image = Render(tree);
        const QColor background = tree.Colors().BackgroundColor();
        // Something is drawn in the button area of a (it has children), not of d.
        const int button = tree.GetOffset(ofsToggleButton, n[0]);
        int drawn = 0;
        for (int x = button; x < button + 9; ++x)
            for (int y = 4; y < 14; ++y)
                drawn += image.pixelColor(x, y) != background;
        EXPECT_GT(drawn, 8) << themed;
        // Tree lines: the dotted vertical at level 1 for b (first of two children).
        const int mid = 4 + 18 + 9;
        int dots = 0;
        for (int y = 18; y < 36; ++y)
            dots += image.pixel(mid, y) == tree.Colors().Resolved(TDTColors::TreeLineColor).rgb();
        // Row b is 18 pixels high and every other pixel of a dotted line is set, so about 9 are
        // expected. A solid line would give 18, a missing one 0.
        EXPECT_GE(dots, 7) << themed;
        EXPECT_LE(dots, 10) << themed;  // dotted, not solid
        // d's check box at its offset.
        const int box = tree.GetOffset(ofsCheckBox, n[3]);
        // Counts whatever differs from the background in a field of 10 by 12 pixels, since theme
        // and classic drawing use different colours for the box.
        int boxPixels = 0;
        for (int x = box; x < box + 10; ++x)
            for (int y = 54 + 3; y < 54 + 15; ++y)
                boxPixels += image.pixelColor(x, y) != background;
        EXPECT_GT(boxPixels, 10) << themed;
    }
}

// DetermineLineImages gives one entry per level that draws lines, from the outermost inwards.
// Without toShowRoot the top level draws none, so a has an empty list and b and c have one entry
// each.
TEST(TreePaint, LinesWithoutShowRootSkipTopLevelEntries)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toShowRoot});
    auto n = BuildOutline(tree, "a\n b\n c\nd");
    tree.ToggleNode(n[0]);
    EXPECT_TRUE(tree.DetermineLineImages(n[0]).empty());
    EXPECT_EQ(tree.DetermineLineImages(n[1]), std::vector<TDTLineType>{ltTopDownRight});
    EXPECT_EQ(tree.DetermineLineImages(n[2]), std::vector<TDTLineType>{ltTopRight});
    // Painted: the children's lines show, the top-level rows have none.
    const QImage image = Render(tree);
    const QColor line = tree.Colors().Resolved(TDTColors::TreeLineColor);
    const int rowHeight = tree.DefaultNodeHeight();
    // The strip is 40 pixels wide, which takes in the indent of both levels. A plain TBaseDataTree
    // paints no text that could add pixels of the line colour.
    const auto linePixels = [&](int row) { return CountColor(image, QRect(0, row * rowHeight, 40, rowHeight), line); };
    EXPECT_EQ(linePixels(0), 0) << "a";
    EXPECT_GT(linePixels(1), 4) << "b";
    EXPECT_GT(linePixels(2), 4) << "c";
    EXPECT_EQ(linePixels(3), 0) << "d";
    // c is the last child: its vertical line stops at its middle.
    const int lineX = tree.GetOffset(ofsMargin, n[2]) + tree.Indent() / 2;
    // With rows of 18 pixels the field covers y 47 to 53, the part of row c below its middle. The
    // two extra pixels keep the horizontal branch, drawn at the middle, out of the count.
    EXPECT_EQ(CountColor(image, QRect(lineX - 1, 2 * rowHeight + rowHeight / 2 + 2, 3, rowHeight / 2 - 2), line), 0);
    // With the root lines back, a has only siblings below it and d only siblings above. The list
    // of b gains an entry in front, a line passing through, because d still follows after a's
    // branch.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowRoot});
    EXPECT_EQ(tree.DetermineLineImages(n[0]), std::vector<TDTLineType>{ltBottomRight});
    EXPECT_EQ(tree.DetermineLineImages(n[3]), std::vector<TDTLineType>{ltTopRight});
    EXPECT_EQ(tree.DetermineLineImages(n[1]), (std::vector<TDTLineType>{ltTopDown, ltTopDownRight}));
}

TEST(TreePaint, EmptyMessageCustomRowsAndNestedPaint)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.SetEmptyListMessage("Nothing here");
    QImage image = Render(tree);
    const QColor grey = tree.palette().color(QPalette::Disabled, QPalette::Text);
    // Only a few pixels are asked for: antialiased letters are mostly blended, and CountColor
    // finds only those in the exact grey.
    EXPECT_GT(CountColor(image, QRect(0, 0, 200, 30), grey), 5);
    tree.SetEmptyListMessage(QString());
    image = Render(tree);
    EXPECT_EQ(CountColor(image, QRect(0, 0, 200, 30), grey), 0);

    auto n = BuildOutline(tree, "a\nb");
    // The tree has no columns, so each row is one cell and its column is NoColumn. Row a is drawn
    // by the handler and its cell is skipped, so only b is reported and the count is 1.
    int cells = 0;
    tree.OnAfterCellPaint = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex column, const QRect&) {
        ++cells;
        EXPECT_EQ(column, NoColumn);
    };
    tree.OnBeforeItemPaint = [&](TBaseDataTree* t, QPainter* p, PDataNode node, const QRect& r, bool& custom) {
        custom = node == n[0];
        // A paint from inside a paint returns at once.
        QImage inner(10, 10, QImage::Format_ARGB32);
        inner.fill(Qt::green);
        QPainter nested(&inner);
        t->PaintTree(nested, QRect(0, 0, 10, 10), QPoint(), {});
        // The inner image would have lost its green if the nested call had painted even the
        // background of its small area.
        EXPECT_EQ(inner.pixelColor(5, 5), QColor(Qt::green));
        if (custom)
            p->fillRect(r, Qt::blue);
    };
    image = Render(tree);
    EXPECT_EQ(cells, 1);
    EXPECT_EQ(image.pixelColor(100, 5), QColor(Qt::blue));
}

TEST(TreePaint, TextTreeShowsNodeWithoutEvents)
{
    TDataStringTree tree;
    auto n = BuildOutline(tree, "a");
    // Without a handler for the text the tree falls back to a fixed word.
    EXPECT_EQ(tree.GetText(n[0]), "Node");
    int inits = 0;
    tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates&) { ++inits; };
    tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) {
        // Asking for the text of a new node must initialise it first, so that a handler finds the
        // node's data in place. The node a is not asked again after the counter is installed, so
        // the count is that of the new node alone.
        EXPECT_EQ(inits, 1);  // initialised before its text is asked
        text = "named";
    };
    PDataNode fresh = tree.AddChild(nullptr);
    EXPECT_EQ(tree.GetText(fresh), "named");
}

// The option ties the two marks together in both directions. Node a is changed through its
// selection and b through its box, so each direction is tested on a node the other has not
// touched.
TEST(CheckStates, SynchronisedBoxesFollowTheSelectionBothWays)
{
    TBaseDataTree tree;
    tree.TreeOptions().SetSelectionOptions({toMultiSelect, toSyncCheckboxesWithSelection});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    auto n = BuildOutline(tree, "a\nb");
    for (PDataNode node : n)
        tree.SetCheckType(node, ctCheckBox);
    tree.SetSelected(n[0], true);
    EXPECT_EQ(n[0]->CheckState, csCheckedNormal);
    tree.SetSelected(n[0], false);
    EXPECT_EQ(n[0]->CheckState, csUncheckedNormal);
    tree.SetCheckState(n[1], csCheckedNormal);
    EXPECT_TRUE(n[1]->States.contains(vsSelected));
    tree.SetCheckState(n[1], csUncheckedNormal);
    EXPECT_FALSE(n[1]->States.contains(vsSelected));
}

TEST(TreePaint, ButtonFillModesPaintTheirFaces)
{
    // The tree's colour differs from the system's window colour and the row
    // is erased in a third colour, so each face shows where it comes from.
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    // The classic drawing is needed here, because a themed button would not show the faces that
    // the fill modes choose.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
    tree.DoStateChange({}, {tsUseThemes});
    // The palette is changed on the tree only, while the application keeps its own. This is what
    // separates the tree's colour from the window colour in the cases below.
    QPalette yellow = tree.palette();
    yellow.setColor(QPalette::Base, QColor(255, 255, 0));
    tree.setPalette(yellow);
    const QColor row(255, 0, 0);
    tree.OnBeforeItemErase = [&](TBaseDataTree*, QPainter*, PDataNode, const QRect&, QColor& color, TItemEraseAction& action) {
        color = row;
        action = eaColor;
    };
    // The colour value has blue in its high byte, so the frame of the button is pure blue, unlike
    // the yellow, the red and the window colour of the faces.
    tree.Colors().SetColor(TDTColors::TreeLineColor, 0x00FF0000);
    auto n = BuildOutline(tree, "a\n b");
    const int x = tree.GetOffset(ofsToggleButton, n[0]);
    // The frame's top edge finds the button in its row.
    const QImage plain = Render(tree);
    // Walks down the column just right of the button's left edge until it meets the blue frame. If
    // there is none, top ends at 18 and the assertion stops the test before any pixel is read at a
    // wrong place.
    int top = 0;
    while (top < 18 && plain.pixelColor(x + 1, top) != QColor(0, 0, 255))
        ++top;
    ASSERT_LT(top, 14);
    // Both points lie just inside the frame at opposite corners of a button 9 pixels wide, away
    // from the sign in the middle, so they show nothing but the face.
    const QPoint nearCorner(x + 1, top + 1), farCorner(x + 7, top + 7);

    const QColor windowColour = QGuiApplication::palette().color(QPalette::Base);
    // If the two colours were equal, the first two modes could not be told apart and the test
    // would prove nothing.
    ASSERT_NE(windowColour, yellow.color(QPalette::Base));
    struct Case {
        TBaseDataTree::TDTButtonFillMode mode;
        QColor face;  // invalid: a shaded face
    };
    for (const Case c : {Case{TBaseDataTree::fmTreeColor, QColor(255, 255, 0)}, Case{TBaseDataTree::fmWindowColor, windowColour},
                         Case{TBaseDataTree::fmTransparent, row}, Case{TBaseDataTree::fmShaded, QColor()}}) {
        tree.SetButtonFillMode(c.mode);
        const QImage image = Render(tree);
        if (c.face.isValid()) {
            EXPECT_EQ(image.pixelColor(nearCorner), c.face) << int(c.mode);
            EXPECT_EQ(image.pixelColor(farCorner), c.face) << int(c.mode);
        } else {
            // The shaded button is its picture, pixel for pixel.
            const QImage picture =
                TreeBitmap(n[0]->States.contains(vsExpanded) ? "DTR_XPBUTTONMINUS" : "DTR_XPBUTTONPLUS").toImage();
            const QImage drawn = image.copy(QRect(x, top, picture.width(), picture.height()));
            for (int py = 0; py < picture.height(); ++py)
                for (int px = 0; px < picture.width(); ++px)
                    if (qAlpha(picture.pixel(px, py)) == 255) {
                        EXPECT_EQ(QColor(drawn.pixel(px, py)), QColor(picture.pixel(px, py))) << px << "," << py;
                    }
            // The shaded picture brings its own edge, so the check for the frame in the line
            // colour does not apply to it.
            continue;
        }
        // The minus and the frame are there in every other mode.
        EXPECT_EQ(image.pixelColor(x, top + 4), QColor(0, 0, 255)) << int(c.mode);
    }
}

TEST(TreePaint, BandsNeedGridLinesAndTriangleButtonsDifferFromBoxes)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
    tree.DoStateChange({}, {tsUseThemes});
    auto n = BuildOutline(tree, "a\n b\n c\nd");
    tree.ToggleNode(n[0]);
    tree.Colors().SetColor(TDTColors::GridLineColor, 0x0000FF00);
    tree.Colors().SetColor(TDTColors::TreeLineColor, 0x00FF0000);
    // The indent of the children's rows (a's button lies above them).
    const QRect indent(0, 18, tree.GetOffset(ofsCheckBox, n[1]) - 1, 36);
    const QColor grid(0, 255, 0), lines(0, 0, 255);
    // A control in the normal line mode: the blue lines are found here, so finding none further
    // down is due to the bands.
    EXPECT_GT(CountColor(Render(tree), indent, lines), 5);
    tree.SetLineMode(TBaseDataTree::lmBands);
    // Without grid lines the bands draw nothing at all.
    QImage image(200, 100, QImage::Format_ARGB32);
    {
        QPainter painter(&image);
        // Render always asks for grid lines, so this paint is done by hand with the background
        // alone.
        tree.PaintTree(painter, QRect(0, 0, 200, 100), QPoint(0, 0), {poBackground});
    }
    EXPECT_EQ(CountColor(image, indent, grid) + CountColor(image, indent, lines), 0);
    // With them, in the grid colour: the open branch's left edge and the
    // child's bottom edge one pixel above its row's end.
    const QImage bands = Render(tree);
    EXPECT_EQ(CountColor(bands, indent, lines), 0);
    EXPECT_GT(CountColor(bands, indent, grid), 5);
    const int bottomOfB = 18 + 17;
    // The field is the last pixel row of b, y 35, over the 18 pixels of the indent at level 1,
    // which begins at x 22.
    EXPECT_GT(CountColor(bands, QRect(4 + 18, bottomOfB, 18, 1), grid), 4);

    // A triangle is not a box.
    tree.SetLineMode(TBaseDataTree::lmNormal);
    const int x = tree.GetOffset(ofsToggleButton, n[0]);
    const QRect buttonArea(x, 0, 9, 18);
    const QImage boxes = Render(tree);
    tree.SetButtonStyle(bsTriangle);
    const QImage triangles = Render(tree);
    // The two areas are compared as whole pictures, so the test does not depend on how the
    // triangle is drawn. The background that must remain tells it from a filled block.
    EXPECT_NE(boxes.copy(buttonArea), triangles.copy(buttonArea));
    EXPECT_GT(CountColor(triangles, buttonArea, tree.Colors().BackgroundColor()), 0);
}

TEST(TreePaint, ImagesAtTheirOffsetsGhostedBlendedAndDisabledGreyed)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "a\nb\nc");
    TDTImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(QColor(220, 0, 0));
    images.Add(red);
    tree.SetImages(&images);
    // The same picture is given for the normal and the selected kind, and the handler answers for
    // no other kind. Only b asks to be ghosted.
    tree.OnGetImageIndex = [&](TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex, bool& ghosted, int& index) {
        if (kind == ikNormal || kind == ikSelected) {
            index = 0;
            ghosted = node == n[1];
        }
    };
    tree.SetDisabled(n[2], true);
    // Unfocused, ghosted images are washed only when the tree asks for it.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toUseBlendedImages});
    // The point is the middle of the 16 pixel image in row b. The tree has no focus and
    // toGhostedIfUnfocused is not set yet, so the picture is in full colour although the handler
    // has asked for a ghost.
    EXPECT_EQ(QColor(Render(tree).pixel(tree.GetOffset(ofsImage, n[1]) + 8, 18 + 9)), QColor(220, 0, 0));
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toGhostedIfUnfocused});
    const QImage image = Render(tree);
    const auto at = [&](PDataNode node) {
        const QRect row = tree.GetDisplayRect(node, NoColumn, false);
        return QColor(image.pixel(tree.GetOffset(ofsImage, node) + 8, row.top() + 9));
    };
    EXPECT_EQ(at(n[0]), QColor(220, 0, 0));
    const QColor ghost = at(n[1]);
    // The picture is pure red with no green in it, so green can only come from the white
    // background shining through. Red must still lead, or the image would have vanished
    // altogether.
    EXPECT_GT(ghost.green(), 60) << "blended with the white background";
    EXPECT_GT(ghost.red(), ghost.green());
    const QColor disabled = at(n[2]);
    EXPECT_NE(disabled, QColor(220, 0, 0));
    // Grey means that the channels lie close together; in the untouched picture red and green are
    // 220 apart.
    EXPECT_LT(std::abs(disabled.red() - disabled.green()), 60) << "greyed";
    // The label starts after the image and its margin.
    EXPECT_GE(tree.GetOffset(ofsLabel, n[0]), tree.GetOffset(ofsImage, n[0]) + 16);
}

TEST(TreePaint, OverlayEmblemMarksTheImageCorner)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "link\nplain");
    TDTImageList images(16, 16);
    for (QColor color : {QColor(220, 0, 0), QColor(0, 0, 220)}) {
        QPixmap picture(16, 16);
        picture.fill(color);
        images.Add(picture);
    }
    tree.SetImages(&images);
    // The overlay is asked for as a kind of its own, after the same list. Index 1, the blue
    // picture, is named only for the first node, so the second row shows what happens when the
    // handler leaves the index alone.
    tree.OnGetImageIndex = [&](TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex, bool&, int& index) {
        if (kind == ikNormal || kind == ikSelected)
            index = 0;
        else if (kind == ikOverlay && node == n[0])
            index = 1;
    };
    const QImage image = Render(tree);
    const int x = tree.GetOffset(ofsImage, n[0]);
    // An image 16 pixels high is centred in a row of 18, so it begins at y 1.
    const int top = (18 - 16) / 2;
    EXPECT_EQ(QColor(image.pixel(x + 3, top + 13)), QColor(0, 0, 220)) << "the emblem in the lower left corner";
    // The upper right stays red, which shows that the emblem covers only a part of the image and
    // does not replace it.
    EXPECT_EQ(QColor(image.pixel(x + 13, top + 3)), QColor(220, 0, 0)) << "the image around it";
    EXPECT_EQ(QColor(image.pixel(x + 3, 18 + top + 13)), QColor(220, 0, 0)) << "no emblem without an overlay";
}

TEST(TreePaint, AnImageHandlerMayNameAListOfItsOwn)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "own\ndefault\nnone");
    TDTImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(QColor(220, 0, 0));
    images.Add(red);
    TDTImageList wide(24, 16);
    QPixmap blue(24, 16);
    blue.fill(QColor(0, 0, 220));
    wide.Add(blue);
    tree.SetImages(&images);
    // The list arrives already set to the tree's own, so a handler that only sets the index uses
    // that one. The three nodes cover the three answers: another list, the list kept, and none.
    tree.OnGetImageIndexEx = [&](TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex, bool&, int& index,
                                 const TDTImageList*& list) {
        if (kind != ikNormal && kind != ikSelected)
            return;
        if (node == n[0]) {
            list = &wide;
            index = 0;
        } else if (node == n[1]) {
            index = 0;
        } else {
            list = nullptr;
            index = 0;
        }
    };
    const QImage image = Render(tree);
    const int top = (18 - 16) / 2;
    const int x = tree.GetOffset(ofsImage, n[0]);
    // The point at x + 20 lies beyond the 16 pixels of the tree's images. It is blue only if the
    // picture is drawn at its full 24 pixels.
    EXPECT_EQ(QColor(image.pixel(x + 20, top + 8)), QColor(0, 0, 220)) << "the handler's list, at its own width";
    EXPECT_EQ(QColor(image.pixel(x + 8, 18 + top + 8)), QColor(220, 0, 0)) << "the tree's list when the handler keeps it";
    EXPECT_EQ(QColor(image.pixel(x + 8, 36 + top + 8)), QColor(Qt::white)) << "no list, no image";
    EXPECT_GE(tree.GetOffset(ofsLabel, n[0]), x + 24);
    // Where the handler takes the list away no room is kept either: the label begins where the
    // image would have.
    EXPECT_EQ(tree.GetOffset(ofsLabel, n[2]), x);

    // Without a list of the tree's own the handler's list still shows.
    tree.SetImages(nullptr);
    EXPECT_EQ(QColor(Render(tree).pixel(x + 20, top + 8)), QColor(0, 0, 220));
    EXPECT_GE(tree.GetOffset(ofsLabel, n[0]), x + 24);
}

// The first part tests the picture chosen for a box by its type, state and surroundings; the
// second tests the lines when children lie above their parent.
TEST(TreePaint, PushButtonNodesShowAButtonAndChildrenAboveRunTheirLinesDown)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    auto n = BuildOutline(tree, "box\nbutton");
    tree.SetCheckType(n[0], ctCheckBox);
    tree.SetCheckType(n[1], ctButton);
    EXPECT_EQ(tree.GetCheckImage(n[1], ctButton, csUncheckedNormal, false), 21);
    EXPECT_EQ(tree.GetCheckImage(n[1], ctButton, csCheckedPressed, false), 23);
    // The question may be asked without a node. The answer then rests on the type, the state and
    // the last argument only.
    EXPECT_EQ(tree.GetCheckImage(nullptr, ctButton, csMixedNormal, false), 17);
    // A mixed radio button shows the mixed picture; a disabled tree shows every box disabled.
    EXPECT_EQ(tree.GetCheckImage(nullptr, ctRadioButton, csMixedNormal, false), 17);
    EXPECT_EQ(tree.GetCheckImage(nullptr, ctRadioButton, csMixedNormal, true), 18);
    // Disabling the whole widget changes the answer although node and state are as before. It is
    // enabled again before the drawing, so that the comparison below is between two ordinary
    // boxes.
    tree.setEnabled(false);
    EXPECT_EQ(tree.GetCheckImage(n[0], ctCheckBox, csCheckedNormal, false), 16);
    tree.setEnabled(true);
    const QImage image = Render(tree);
    const int x = tree.GetOffset(ofsCheckBox, n[0]);
    const QImage box = image.copy(QRect(x, 0, 13, 18));
    const QImage button = image.copy(QRect(x, 18, 13, 18));
    EXPECT_NE(box, button) << "a push button is not drawn as a check box";

    // With children above, the lines run down towards the parent below them.
    TBaseDataTree above;
    above.TreeOptions().SetAutoOptions({});
    above.TreeOptions().SetPaintOptions(above.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
    auto m = BuildOutline(above, "p\n a\n b");
    above.ToggleNode(m[0]);
    // The node p is the only one at the top, so its level draws nothing. The first child's line
    // starts at its middle and runs down; the last child's runs on through to p, which lies below
    // it.
    EXPECT_EQ(above.DetermineLineImages(m[1]), (std::vector<TDTLineType>{ltNone, ltBottomRight}));
    EXPECT_EQ(above.DetermineLineImages(m[2]), (std::vector<TDTLineType>{ltNone, ltTopDownRight}));
}

TEST(TreePaint, RowsFromAParentUpOverItsChildrenAboveAreRepainted)
{
    // Children shown above their parent lie above its row, so repainting
    // "from the node down" has to start above them.
    TBaseDataTree tree;
    tree.resize(200, 200);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toChildrenAbove});
    auto n = BuildOutline(tree, "p\n a\n b");
    tree.ToggleNode(n[0]);
    tree.show();
    // The paint of showing the tree has to be over before the catcher is installed. Its full
    // repaint would otherwise cover every row and hide a region that is too small.
    QApplication::processEvents();
    treetest::PaintCatcher catcher;
    tree.viewport()->installEventFilter(&catcher);
    tree.InvalidateToBottom(n[0]);
    QApplication::processEvents();
    const QRect parentRow = tree.GetDisplayRect(n[0], NoColumn, false);
    ASSERT_EQ(parentRow.top(), 36);  // below a and b
    // Every pixel from the top (a, b) down to p's row is repainted.
    EXPECT_TRUE((QRegion(0, 0, parentRow.width(), parentRow.bottom() + 1) - catcher.painted).isEmpty());
}

// With a column of 200 pixels and a short text aligned right, the box must follow the text and not
// the label offset, where it would lie with text aligned left.
TEST(TreePaint, TheSelectionBoxLiesUnderRightAlignedText)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.TreeOptions().SetAutoOptions({});
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    column.SetWidth(200);
    column.SetAlignment(taRightJustify);
    auto n = BuildOutline(tree, "a\nb");
    tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) { text = "xx"; };
    tree.SetSelected(n[0], true);
    tree.Colors().SetColor(TDTColors::UnfocusedSelectionColor, 0x0000FF);  // red as BGR
    tree.Colors().SetColor(TDTColors::UnfocusedSelectionBorderColor, 0x0000FF);
    const QImage image = Render(tree, 300, 100);
    const QColor red(255, 0, 0);
    const int label = tree.GetOffset(ofsLabel, n[0]);
    EXPECT_EQ(CountColor(image, QRect(label, 0, 20, 18), red), 0) << "nothing at the label's left";
    // The field covers x 170 to 197 and stops short of the cell's last pixels.
    EXPECT_GT(CountColor(image, QRect(170, 0, 28, 18), red), 40) << "the box at the cell's right end";
    // Its text is painted inside the box: the box is no wider than text and margins.
    const QRect text = tree.GetDisplayRect(n[0], 0, true);
    // The left edge of the text is held against the right end of the column: at most the text's
    // width, a margin on each side and one pixel may lie between them.
    EXPECT_GE(text.left(), 200 - text.width() - 2 * tree.TextMargin() - 1);
}

TEST(TreePaint, LinePatternsAndMovedLines)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    auto n = BuildOutline(tree, "a\n b\n c\n d");
    tree.ToggleNode(n[0]);
    // c's line runs the whole row: every pixel solid, every other dotted, one in eight custom.
    const int lineX = 4 + 18 + 9;
    const QColor line = tree.Colors().Resolved(TDTColors::TreeLineColor);
    // Row c covers y 36 to 53, and its line is counted in one pixel column at x 31. Being the
    // middle child, c has a line above and below, so a solid line fills all 18 pixels.
    const auto linePixels = [&] { return CountColor(Render(tree), QRect(lineX, 36, 1, 18), line); };
    struct Case {
        TDTLineStyle style;
        // The lower and upper bound of the count. The custom pattern repeats every 8 pixels, and
        // 18 pixels hold two repeats and two pixels more, so its one drawn pixel appears 2 or 3
        // times depending on where the pattern starts.
        int low, high;
    } cases[] = {{lsSolid, 18, 18}, {lsDotted, 9, 9}, {lsCustomStyle, 2, 3}};
    tree.OnGetLineStyle = [](TBaseDataTree*, std::array<uint8_t, 8>& pattern) {
        pattern = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    };
    for (const Case& c : cases) {
        tree.SetLineStyle(c.style);
        EXPECT_GE(linePixels(), c.low) << int(c.style);
        EXPECT_LE(linePixels(), c.high) << int(c.style);
    }
    // A handler may move a level's line.
    tree.SetLineStyle(lsSolid);
    // The position is passed by reference, so what the handler adds is where the line is drawn.
    // All 18 pixels must be found 3 to the right.
    tree.OnBeforeDrawTreeLine = [](TBaseDataTree*, PDataNode, int, int& x) { x += 3; };
    EXPECT_EQ(CountColor(Render(tree), QRect(lineX + 3, 36, 1, 18), line), 18);
}

TEST(TreePaint, ColumnsKeepTheirColourBelowTheRows)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.TreeOptions().SetAutoOptions({});
    TDataTreeColumns& columns = tree.Header().Columns();
    // Read with red in the low byte, the two values are a dark red for the first column and a dark
    // blue for the second.
    for (uint32_t color : {0x0000C0u, 0xC00000u}) {
        TDataTreeColumn& c = columns.AddColumn();
        c.SetWidth(100);
        // Both options must go: with either set, the column's colour would come from the tree or
        // the theme and not from the value given here.
        c.SetOptions(c.Options() - TDTColumnOptions{coParentColor, coStyleColor});
        c.SetColor(color);
    }
    BuildOutline(tree, "a");
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    // The painter lives inside the lambda, so it has ended each time before the image is read. The
    // column colours need poColumnColor, which Render does not pass.
    const auto paint = [&] {
        QPainter painter(&image);
        tree.PaintTree(painter, QRect(0, 0, 300, 100), QPoint(0, 0),
                       {poBackground, poColumnColor, poDrawSelection, poGridLines});
    };
    paint();
    // There is a single row, y 0 to 17, so y 80 lies well below it. The two columns end at x 200,
    // and x 250 shows the tree's own background.
    EXPECT_EQ(QColor(image.pixel(50, 80)), QColor(0xC0, 0, 0));
    EXPECT_EQ(QColor(image.pixel(150, 80)), QColor(0, 0, 0xC0));
    EXPECT_EQ(QColor(image.pixel(250, 80)), tree.Colors().BackgroundColor());
    // Full vertical grid lines run down to the bottom.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions()
                                       + TDTPaintOptions{toShowVertGridLines, toFullVertGridLines});
    paint();
    // The line is the last pixel column of the first column, which covers x 0 to 99.
    EXPECT_EQ(QColor(image.pixel(99, 80)), tree.Colors().Resolved(TDTColors::GridLineColor));
}

TEST(TreePaint, ATreeSetUpWithoutThemesBeforeItIsShownPaintsWithoutThem)
{
    // Set up before the window exists, as a drop-down sets up its tree: a
    // column's own colour, which the theme's colour replaces, tells the two apart.
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.TreeOptions().SetAutoOptions({});
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    column.SetWidth(100);
    column.SetColor(0x0000C0u);
    // Without this option the column would show its own colour under a theme too, and the last
    // check could not tell the two apart.
    ASSERT_TRUE(column.Options().contains(coStyleColor));
    // The option goes before show(), and unlike in the other tests the state is not cleared by
    // hand: showing the tree must not bring it back.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
    BuildOutline(tree, "a");
    tree.show();
    QApplication::processEvents();
    EXPECT_FALSE(tree.TreeStates().contains(tsUseThemes));
    const QImage shot = tree.viewport()->grab().toImage();
    // The point lies in the row but close to the right end of the column, away from the short
    // text.
    EXPECT_EQ(QColor(shot.pixel(90, 9)), QColor(0xC0, 0, 0));
}

TEST(TreePaint, CellContentMarginShrinksTheMeasuredCell)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.Header().Columns().AddColumn().SetWidth(200);
    auto n = BuildOutline(tree, "a");
    tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) { text = "some text"; };
    const int plain = tree.GetMaxColumnWidth(0);
    // The label's offset, then the text between a margin on each side.
    EXPECT_EQ(plain, tree.GetOffset(ofsLabel, n[0]) + QFontMetrics(tree.font()).horizontalAdvance("some text") +
                         2 * tree.TextMargin());
    std::vector<TBaseDataTree::TDTCellPaintMode> modes;
    tree.OnBeforeCellPaint = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, TBaseDataTree::TDTCellPaintMode mode,
                                 const QRect&, QRect& content) {
        // The handler records why it was called and then takes 6 pixels from the left, 4 from the
        // right and 1 from the top and the bottom, as if it kept the space for itself.
        modes.push_back(mode);
        content.adjust(6, 1, -4, -1);
    };
    // The plain question adds both sides, 6 + 4 and 1 + 1; the other form gives only what is taken
    // at the left and the top. The column's width grows by the horizontal sum, 10.
    EXPECT_EQ(tree.DoGetCellContentMargin(n[0], 0), QPoint(10, 2));
    EXPECT_EQ(tree.DoGetCellContentMargin(n[0], 0, ccmtTopLeftOnly), QPoint(6, 1));
    EXPECT_EQ(tree.GetMaxColumnWidth(0), plain + 10);
    // The measuring and the cell's paint both ask.
    Render(tree, 300, 100);
    EXPECT_NE(std::find(modes.begin(), modes.end(), TBaseDataTree::cpmGetContentMargin), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), TBaseDataTree::cpmPaint), modes.end());
    // The width events: before may ask for the visible rows only, after may change the result.
    bool smartAsked = false;
    // The flag becomes true only if the event ran and the call came in with smart off, so it tests
    // both at once. The handler leaves the flag itself as it was.
    tree.OnBeforeGetMaxColumnWidth = [&](TDTHeader*, TColumnIndex, bool& smart) { smartAsked = !smart; };
    // The after event has the last word: its 77 replaces the measured width entirely.
    tree.OnAfterGetMaxColumnWidth = [](TDTHeader*, TColumnIndex, int& width) { width = 77; };
    EXPECT_EQ(tree.GetMaxColumnWidth(0), 77);
    EXPECT_TRUE(smartAsked);
}


TEST(TreePaint, MeasuringACellsMarginFromAPaintHandlerAsksForNoFurtherPaint)
{
    // A width measured while the tree paints (a paint handler fitting its
    // columns) asks the cell handler for its margin with redrawing held
    // off; letting redrawing go again must not ask for another paint, or
    // the tree paints for ever.
    TDataStringTree tree;
    tree.resize(300, 200);
    tree.TreeOptions().SetAutoOptions({});
    tree.Header().Columns().AddColumn().SetWidth(100);
    BuildOutline(tree, "a\nb");
    // The handler does nothing but must be there, as it is what the measuring asks for the margin.
    tree.OnBeforeCellPaint = [](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, TBaseDataTree::TDTCellPaintMode,
                                const QRect&, QRect&) {};
    int paints = 0;
    tree.OnAfterPaint = [&paints](TBaseDataTree* t, QPainter*) {
        ++paints;
        t->GetMaxColumnWidth(0, false);
    };
    tree.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }));
    QApplication::processEvents();
    // Paints caused by showing the tree are worked off first and then forgotten, so the count
    // starts with the one update requested below.
    paints = 0;
    tree.viewport()->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }));
    // Several rounds give a paint requested from inside the paint time to arrive. Each would
    // request the next, so the count would then be above 1.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(paints, 1);
}

TEST(TreePaint, AFullRowHasOneFocusedCellAndImageQueriesAnswerPerKind)
{
    TDataStringTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetSelectionOptions({toFullRowSelect, toMultiSelect});
    TDataTreeColumns& columns = tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    columns.AddColumn().SetWidth(100);
    tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& text) {
        // The second column is empty, so its cells in the two selected rows can differ only by a
        // focus frame.
        text = column == 0 ? QStringLiteral("x") : QString();
    };
    auto n = BuildOutline(tree, "a\nb\nc");
    tree.show();
    tree.setFocus();
    QApplication::processEvents();
    tree.AddToSelection(n[0]);
    tree.AddToSelection(n[1]);
    // Node and column together name the focused cell. Rows a and b are both selected, so the focus
    // is the only difference between them.
    tree.SetFocusedNode(n[0]);
    tree.SetFocusedColumn(0);
    const QImage image = Render(tree);
    // Column 1 of the focused row looks like column 1 of the other selected row: no focus frame.
    const QRect row0 = tree.GetDisplayRect(n[0], 1, false), row1 = tree.GetDisplayRect(n[1], 1, false);
    EXPECT_EQ(image.copy(row0), image.copy(row1));
    EXPECT_NE(image.copy(tree.GetDisplayRect(n[0], 0, false)), image.copy(tree.GetDisplayRect(n[1], 0, false)))
        << "the focused cell has its frame";

    // Image sizes and presence, per kind and column.
    TDTImageList images(16, 12);
    images.Add(QPixmap(16, 12));
    tree.SetImages(&images);
    // The tree has a list, but no handler has named an index yet, so there is no image and no
    // size.
    EXPECT_EQ(tree.GetImageSize(n[0], ikNormal, 0, false), QSize(0, 0));
    tree.OnGetImageIndex = [&](TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex column, bool&, int& index) {
        // Answers only for the normal kind in column 0, and not for c. Each part of the condition
        // is tested below by a question that differs in just that part.
        if (kind == ikNormal && column == 0 && node != n[2])
            index = 0;
    };
    EXPECT_EQ(tree.GetImageSize(n[0], ikNormal, 0, false), QSize(16, 12));
    // The last argument adds the margin after the image, 2 pixels scaled for the screen.
    // GetNodeImageSize includes it too.
    EXPECT_EQ(tree.GetImageSize(n[0], ikNormal, 0, true), QSize(16 + tree.ScaledPixels(2), 12));
    EXPECT_EQ(tree.GetNodeImageSize(n[0]), QSize(16 + tree.ScaledPixels(2), 12));
    EXPECT_EQ(tree.GetImageSize(n[0], ikState, 0, false), QSize(0, 0)) << "no state images";
    EXPECT_TRUE(tree.HasImage(n[1], ikNormal, 0));
    EXPECT_FALSE(tree.HasImage(n[1], ikNormal, 1));
    EXPECT_FALSE(tree.HasImage(n[2], ikNormal, 0));
    // The list is declared after the tree and is destroyed first, so it is detached here while it
    // still exists.
    tree.SetImages(nullptr);
}

TEST(TreePaint, AColumnResizeRepaintsTheTextsThatSpanOverIt)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    // The automatic spanning is the reason for the wider repaint: it lets a text in column 0 run
    // into column 1, so a new width there changes how much of that text fits.
    tree.TreeOptions().SetAutoOptions({toAutoSpanColumns});
    TDataTreeColumns& columns = tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    columns.AddColumn().SetWidth(100);
    BuildOutline(tree, "a\nb");
    tree.show();
    QApplication::processEvents();
    treetest::PaintCatcher catcher;
    tree.viewport()->installEventFilter(&catcher);
    columns[1].SetWidth(120);
    QApplication::processEvents();
    // Column 0's text may run on over column 1: its strip is painted again.
    EXPECT_TRUE((QRegion(0, 0, 100, tree.viewport()->height()) - catcher.painted).isEmpty());
}

TEST(TreePaint, ImagesAndCheckBoxesSitOnTheRowsAlignmentLine)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    auto n = BuildOutline(tree, "a");
    TDTImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(QColor(220, 0, 0));
    images.Add(red);
    tree.SetImages(&images);
    tree.OnGetImageIndex = [](TBaseDataTree*, PDataNode, TDTImageKind kind, TColumnIndex, bool&, int& index) {
        if (kind == ikNormal)
            index = 0;
    };
    tree.SetNodeHeight(n[0], 40);
    n[0]->Align = 10;
    // The node's Align value is read as a distance from the top edge in this mode.
    tree.SetNodeAlignment(naFromTop);
    const QImage image = Render(tree);
    const int x = tree.GetOffset(ofsImage, n[0]) + 8;
    // The line lies 10 pixels down: the image spans 2 to 17, not the middle of the row.
    EXPECT_EQ(QColor(image.pixel(x, 2)), QColor(220, 0, 0));
    EXPECT_EQ(QColor(image.pixel(x, 17)), QColor(220, 0, 0));
    EXPECT_NE(QColor(image.pixel(x, 18)), QColor(220, 0, 0));
}

// Both rows carry the same unchecked box at the same offset and only b is selected, so any
// difference between the two cut-outs comes from the selection.
TEST(TreePaint, SystemCheckBoxesTakeTheSelectionTintUnlessThemed)
{
    for (bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "classic");
        TBaseDataTree tree;
        SetUpCheckTree(tree, themed);
        auto n = BuildOutline(tree, "a\nb");
        for (PDataNode node : n)
            tree.SetCheckType(node, ctCheckBox);
        tree.Colors().SetColor(TDTColors::UnfocusedSelectionColor, 0x0000FF);
        tree.SetSelected(n[1], true);
        const QImage image = Render(tree);
        // The same unchecked box on both rows: the selected one is washed with red.
        const int box = tree.GetOffset(ofsCheckBox, n[0]);
        const QImage plain = image.copy(box, 0, 12, 18);
        const QImage selected = image.copy(box, 18, 12, 18);
        // The comparison must come out true for the theme and false for the classic drawing, so
        // the test fails as well if a themed box starts to take the tint.
        EXPECT_EQ(plain == selected, themed);
    }
}

TEST(TreePaint, TheBorderBandLiesInsideTheFrameInItsColour)
{
    TBaseDataTree tree;
    tree.resize(200, 100);
    tree.TreeOptions().SetAutoOptions({});
    BuildOutline(tree, "a");
    tree.Colors().SetColor(TDTColors::BorderColor, 0x0000FF);
    // The band is extra space between the frame and the rows. It moves the viewport in by 3 pixels
    // more than the frame, but GetBorderDimensions answers with the frame alone.
    tree.SetBorderWidth(3);
    tree.show();
    QApplication::processEvents();
    const int frame = tree.frameWidth();
    EXPECT_EQ(tree.GetBorderDimensions(), QSize(-frame, -frame));
    EXPECT_EQ(tree.viewport()->geometry().topLeft(), QPoint(frame + 3, frame + 3));
    const QImage image = tree.grab().toImage();
    // The points are the first and the last pixel of the left band, one in the top band and the
    // outermost pixel of the right one. The check after the loop takes the first pixel of the
    // rows' area, which must not be red.
    for (QPoint p : {QPoint(frame, 50), QPoint(frame + 2, 50), QPoint(100, frame + 1), QPoint(199 - frame, 50)})
        EXPECT_EQ(QColor(image.pixel(p)), QColor(255, 0, 0)) << p.x() << "," << p.y();
    EXPECT_NE(QColor(image.pixel(frame + 3, 50)), QColor(255, 0, 0));
}

TEST(TreePaint, TheRangeWithoutColumnsIsWhatGetMaxRightExtendAnswers)
{
    // Without columns there are no widths to add up, so the scroll range has to come from this
    // virtual method. The override returns a value far above the 200 pixels of the tree.
    struct WideTree : TBaseDataTree {
        int GetMaxRightExtend() override { return 1000; }
    };
    WideTree tree;
    tree.resize(200, 100);
    BuildOutline(tree, "a");
    tree.show();
    QApplication::processEvents();
    tree.UpdateHorizontalScrollBar(false);
    EXPECT_EQ(tree.RangeX(), 1000);
}

TEST(TreePaint, AnEditedCellAloneLosesItsSelectionAndAnAutoSizedLastColumnHasNoEdgeLine)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetSelectionOptions({toFullRowSelect});
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions()
                                       + TDTPaintOptions{toUseBlendedSelection, toShowVertGridLines});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    TDTHeader& header = tree.Header();
    for (int i = 0; i < 2; ++i)
        header.Columns().AddColumn().SetWidth(100);
    header.SetAutoSizeIndex(1);
    // The last column is resized to fill the window. The assertion below makes sure that it ends
    // exactly at the viewport's edge, on which the check for the missing line depends.
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoAutoResize});
    auto n = BuildOutline(tree, "a\nb");
    tree.show();
    QApplication::processEvents();
    const int width = tree.viewport()->width();
    ASSERT_EQ(header.Columns()[1].LeftEdge() + header.Columns()[1].Width(), width);
    tree.SetSelected(n[0], true);
    tree.SetFocusedColumn(0);
    const auto view = [&] { return tree.viewport()->grab().toImage(); };
    const QColor background = tree.Colors().BackgroundColor();
    // Before editing, the second column must show the selection. Otherwise the check during
    // editing could pass with a colour that was never a selection.
    ASSERT_NE(QColor(view().pixel(150, 9)), background);
    ASSERT_TRUE(tree.EditNode(n[0], 0));
    const QImage editing = view();
    EXPECT_NE(QColor(editing.pixel(150, 9)), background) << "the other cell keeps its selection";
    // The grid line after the first column, none at the window's edge after the last.
    const QColor grid = tree.Colors().Resolved(TDTColors::GridLineColor);
    // Read in row b, y 27, which is not selected, so no selection colour can cover the line.
    EXPECT_EQ(QColor(editing.pixel(99, 27)), grid);
    EXPECT_NE(QColor(editing.pixel(width - 1, 27)), grid);
    tree.CancelEditNode();
}

// What the user sees: with buttons hidden over hidden children, a parent
// whose only visible child moved away looks like a node without children.
TEST(TreePaint, AParentWithHiddenChildrenOnlyIsDrawnWithoutAButton)
{
    TBaseDataTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    TCustomDataTreeOptions& o = tree.TreeOptions();
    o.SetAutoOptions({toAutoHideButtons});
    // The tree lines are switched off because they differ between a first and a middle node. The
    // rows p and q are compared pixel for pixel, and only a button may make them differ.
    o.SetPaintOptions(o.PaintOptions() - TDTPaintOptions{toShowTreeLines});
    tree.resize(200, 120);
    auto n = BuildOutline(tree, "p\n a\n b\nq\nr");
    PDataNode p = n[0], a = n[1], b = n[2], r = n[4];
    tree.SetVisible(b, false);
    tree.show();
    QApplication::processEvents();
    // After the move p is left with b only, which is hidden. The node a now lies under r and
    // outside both compared rows.
    tree.MoveTo(a, r, amAddChildLast, false);
    QApplication::processEvents();
    const QImage shot = tree.viewport()->grab().toImage();
    const int h = int(tree.GetNodeHeight(p));
    // Rows p (0) and q (1) from the left edge to past the button's place.
    const QRect band(0, 0, tree.Indent() + tree.Margin() + 4, h);
    EXPECT_EQ(shot.copy(band), shot.copy(band.translated(0, h)));
    // The match of the pictures means something only if p still has a child; had it lost both, no
    // button would be expected anyway.
    ASSERT_TRUE(tree.GetHasChildren(p));
}

// Grid lines are the cell's edges: what a handler paints over its cell
// afterwards stays inside them, so the lines remain on screen.
TEST(TreePaint, ACellPaintedOverByItsHandlerKeepsItsGridLines)
{
    InputFixture f("a\nb\nc");
    f.tree.setFrameShape(QFrame::NoFrame);
    f.tree.ScrollBarOptions().SetScrollBars(ssNone);
    TDataTreeColumns& columns = f.tree.Header().Columns();
    for (int i = 0; i < 2; ++i)
        columns.AddColumn().SetWidth(100);
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions()
                                         + TDTPaintOptions{toShowHorzGridLines, toShowVertGridLines});
    f.tree.Colors().SetColor(TDTColors::GridLineColor, 0x0000FF);  // red
    f.tree.SetLineStyle(lsSolid);
    std::vector<QRect> cells;
    f.tree.OnAfterCellPaint = [&](TBaseDataTree*, QPainter* canvas, PDataNode, TColumnIndex, const QRect& cell) {
        cells.push_back(cell);
        // The handler fills all of the rectangle it is given, so a line survives only if it lies
        // outside that rectangle or is clipped from the painting.
        canvas->fillRect(cell, Qt::blue);
    };
    // In this format the alpha byte always reads as FF, so the pixels can be compared with plain
    // numbers.
    const QImage image = f.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // If the handler had never run, the lines would be intact without having been put to the test.
    ASSERT_FALSE(cells.empty());
    const QRect row = f.tree.GetDisplayRect(f.n[1], 0, false);
    // The bottom pixel row of the row and the column's right pixel column.
    EXPECT_EQ(image.pixel(row.left() + 20, row.bottom()), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(row.left() + 99, row.top() + 5), 0xFFFF0000u);
    // The inside of the cell is blue, so the handler's painting did reach the screen and was kept
    // off the edges only.
    EXPECT_EQ(image.pixel(row.left() + 20, row.top() + 5), 0xFF0000FFu);
}

TEST(TreePaint, OnlyAFixedColumnDrawsItsVerticalGridLineAtTheClientsRightEdge)
{
    // Four columns of 100 pixels have their lines at x 99, 199, 299 and 399. In a client 400 wide
    // the last one falls on the edge; in one 450 wide it does not.
    struct Case {
        const char* what;
        int clientWidth;
        bool lastFixed;
        bool lineAt399;
    };
    const Case cases[] = {
        {"the last column ends at the client's edge", 400, false, false},
        {"a fixed last column there keeps its line", 400, true, true},
        {"short of the edge the line is drawn", 450, false, true},
    };
    for (const Case& c : cases) {
        InputFixture f("a\nb");
        f.tree.setFrameShape(QFrame::NoFrame);
        f.tree.ScrollBarOptions().SetScrollBars(ssNone);
        f.tree.resize(c.clientWidth, 120);
        TDataTreeColumns& columns = f.tree.Header().Columns();
        for (int i = 0; i < 4; ++i)
            columns.AddColumn().SetWidth(100);
        if (c.lastFixed)
            columns[3].SetOptions(columns[3].Options() + TDTColumnOptions{coFixed});
        f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions()
                                             + TDTPaintOptions{toShowVertGridLines, toFullVertGridLines});
        f.tree.Colors().SetColor(TDTColors::GridLineColor, 0x0000FF); // red
        QApplication::processEvents();
        // The whole table rests on the exact client width, which is why frame and scroll bars are
        // removed above and the resize is worked off first.
        ASSERT_EQ(f.tree.viewport()->width(), c.clientWidth) << c.what;
        const QImage image = f.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // In a row and below the rows.
        for (int y : {5, 90}) {
            // The third column's line must be there in every case, so a missing line at 399 is not
            // due to grid lines being off.
            EXPECT_EQ(image.pixel(299, y), 0xFFFF0000u) << c.what << " y " << y;
            // Compares two truth values, so a line too many fails just like a line too few.
            EXPECT_EQ(image.pixel(399, y) == 0xFFFF0000u, c.lineAt399) << c.what << " y " << y;
        }
    }
}

TEST(TreePaint, ANewBorderColourRepaintsTheBand)
{
    TDataStringTree tree;
    tree.SetBorderWidth(6);
    tree.resize(200, 120);
    tree.show();
    QApplication::processEvents();
    // The band lies outside the rows' area, around it.
    const QRect rows = tree.viewport()->geometry();
    // Runs a change and tells whether the band was painted because of it. The filter is put on the
    // tree and not on its viewport, since the band belongs to the tree's own area. A new catcher
    // for each call keeps the paints of an earlier change out.
    const auto bandRepainted = [&](const std::function<void()>& change) {
        treetest::PaintCatcher watch;
        tree.installEventFilter(&watch);
        change();
        QApplication::processEvents();
        tree.removeEventFilter(&watch);
        // The two points lie 3 pixels outside the rows, in the middle of the 6 pixel band: one at
        // the left, one at the bottom. Together they tell a repaint of the band from one of a
        // single side.
        return watch.painted.contains(QPoint(rows.left() - 3, rows.center().y()))
            && watch.painted.contains(QPoint(rows.center().x(), rows.bottom() + 3));
    };
    EXPECT_TRUE(bandRepainted([&] { tree.Colors().SetColor(TDTColors::BorderColor, 0x000000FF); }));
    EXPECT_EQ(tree.grab().toImage().pixelColor(rows.left() - 3, rows.center().y()), QColor(Qt::red));
    // Taking over another tree's colours brings its border colour along.
    TDataStringTree other;
    other.Colors().SetColor(TDTColors::BorderColor, 0x0000FF00);
    // No colour is set on the tree here; the green comes in with the whole set, and the tree must
    // notice that its border colour is among what changed.
    EXPECT_TRUE(bandRepainted([&] { tree.Colors().Assign(other.Colors()); }));
}
