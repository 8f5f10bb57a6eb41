// Mouse, keyboard and incremental search, driven by events sent to a shown
// (offscreen) text tree.
#include "TreeTestSupport.h"

#include "tree/DataStringTree.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

using treetest::BuildOutline;
using treetest::CheckInvariants;

namespace {

struct InputFixture {
    QHash<PDataNode, QString> names;
    TDataStringTree tree;
    std::vector<PDataNode> n;
    explicit InputFixture(const QString& outline)
    {
        tree.resize(300, 200);
        tree.TreeOptions().SetAutoOptions({});
        n = BuildOutline(tree, outline);
        const QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        for (size_t i = 0; i < n.size(); ++i)
            names.insert(n[i], lines[int(i)].trimmed());
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = names.value(node);
        };
        tree.show();
        QApplication::processEvents();
    }
    void click(PDataNode node, TDTElement element, Qt::KeyboardModifiers mods = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton, int dx = 2)
    {
        const QRect r = tree.GetDisplayRect(node, NoColumn, false);
        const QPoint p(tree.GetOffset(element, node) + dx, r.top() + r.height() / 2);
        clickAt(p, mods, button);
    }
    void clickAt(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent press(QEvent::MouseButtonPress, p, tree.viewport()->mapToGlobal(p), button, button, mods);
        QApplication::sendEvent(tree.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, tree.viewport()->mapToGlobal(p), button, Qt::NoButton, mods);
        QApplication::sendEvent(tree.viewport(), &release);
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(&tree, &press);
    }
    std::vector<PDataNode> selected() { return tree.GetSortedSelection(false); }
};

} // namespace

TEST(TreeMouse, ClickOnAnEmptyTreeTakesNoFocus)
{
    TDataStringTree tree;
    tree.resize(200, 100);
    tree.show();
    QApplication::processEvents();
    tree.clearFocus();
    const QPoint p(20, 10);
    QMouseEvent press(QEvent::MouseButtonPress, p, tree.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &press);
    EXPECT_FALSE(tree.hasFocus());
}

TEST(TreeMouse, ClicksSelectExpandAndCheck)
{
    InputFixture f("a\n a1\n a2\nb\nc");
    f.click(f.n[0], ofsLabel);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    EXPECT_TRUE(f.tree.hasFocus());
    f.click(f.n[0], ofsToggleButton);
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    f.click(f.n[0], ofsToggleButton);
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    // Empty space below the rows keeps a single selection and clears a multiple one.
    f.clickAt(QPoint(100, 180));
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.SetSelected(f.n[0], true);
    f.clickAt(QPoint(100, 180));
    EXPECT_TRUE(f.selected().empty());
}

TEST(TreeMouse, CheckBoxClickWithTwoOthersSelectedChangesOnlyTheClickedNode)
{
    InputFixture f("a\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    for (PDataNode node : f.n)
        f.tree.SetCheckType(node, ctCheckBox);
    f.tree.SetSelected(f.n[0], true);
    f.tree.SetSelected(f.n[1], true);
    f.click(f.n[2], ofsCheckBox, Qt::NoModifier, Qt::LeftButton, 4);
    EXPECT_EQ(f.n[2]->CheckState, csCheckedNormal);
    EXPECT_EQ(f.n[0]->CheckState, csUncheckedNormal);
    EXPECT_EQ(f.n[1]->CheckState, csUncheckedNormal);
    // A click on a selected node's box sets the whole selection.
    f.click(f.n[0], ofsCheckBox, Qt::NoModifier, Qt::LeftButton, 4);
    EXPECT_EQ(f.n[0]->CheckState, csCheckedNormal);
    EXPECT_EQ(f.n[1]->CheckState, csCheckedNormal);
    // Space follows the same rule with the focused node.
    f.tree.SetFocusedNode(f.n[2]);
    f.key(Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(f.n[2]->CheckState, csUncheckedNormal);
    EXPECT_EQ(f.n[0]->CheckState, csCheckedNormal);
}

TEST(TreeMouse, CtrlAndShiftClicksWithTheSiblingConstraint)
{
    InputFixture f("a\n a1\n a2\nb\nc");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toSiblingSelectConstraint});
    f.tree.FullExpand();
    f.click(f.n[0], ofsLabel);
    f.click(f.n[4], ofsLabel, Qt::ShiftModifier);
    // a1 and a2 lie between but are not siblings of the anchor.
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[0], f.n[3], f.n[4]}));
    f.click(f.n[3], ofsLabel, Qt::ControlModifier);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[0], f.n[4]}));
    f.click(f.n[1], ofsLabel);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[1]});
}

TEST(TreeKeys, NavigationTable)
{
    InputFixture f("a\n a1\n a2\nb\nc");
    f.key(Qt::Key_Down);  // nothing focused: the first row
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Right);  // expands
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Right);  // to the first child
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_Down);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    f.key(Qt::Key_Left);  // a leaf: to its parent
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    f.key(Qt::Key_Left);  // collapses
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_End);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[4]);
    f.key(Qt::Key_Home);
    EXPECT_EQ(f.tree.FocusedNode(), f.n[0]);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[0]});
    f.key(Qt::Key_Plus, Qt::KeypadModifier, "+");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Minus, Qt::KeypadModifier, "-");
    EXPECT_FALSE(f.n[0]->States.contains(vsExpanded));
    f.key(Qt::Key_Asterisk, Qt::KeypadModifier, "*");
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
}

TEST(TreeKeys, ShiftRangesAndSelectAll)
{
    InputFixture f("a\nb\nc\nd");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    f.click(f.n[1], ofsLabel);
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[1], f.n[2], f.n[3]}));
    // Back toward the anchor: the range shrinks by the node left.
    f.key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(f.selected(), (std::vector<PDataNode>{f.n[1], f.n[2]}));
    f.key(Qt::Key_Down);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[3]});
    f.key(Qt::Key_A, Qt::ControlModifier, "a");
    EXPECT_EQ(f.tree.SelectedCount(), 4u);
    f.tree.InvertSelection(false);
    EXPECT_EQ(f.tree.SelectedCount(), 0u);
    f.tree.InvertSelection(false);
    EXPECT_EQ(f.tree.SelectedCount(), 4u);
    // Single-select: select-all does nothing.
    f.tree.TreeOptions().SetSelectionOptions({});
    f.tree.SelectAll(false);
    EXPECT_EQ(f.tree.SelectedCount(), 0u);
}

TEST(TreeSearch, LettersFindCycleAndMiss)
{
    InputFixture f("Apple\nBanana\nBerry\nCherry\n Blossom");
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(f.tree.FocusedNode(), nullptr);  // isNone: keys are ignored
    EXPECT_FALSE(f.tree.SearchTimerActive());
    f.tree.SetIncrementalSearch(isVisibleOnly);
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_B, Qt::NoModifier, "b");  // the same letter: the next one
    EXPECT_EQ(f.tree.FocusedNode(), f.n[2]);
    f.key(Qt::Key_B, Qt::NoModifier, "b");  // Blossom is under a collapsed node
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_Z, Qt::NoModifier, "z");  // a miss keeps focus and selection
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    EXPECT_EQ(f.selected(), std::vector<PDataNode>{f.n[1]});
    // No start node and no match: the search returns.
    f.tree.SetIncrementalSearch(isAll);
    f.tree.SetIncrementalSearchStart(ssAlwaysStartOver);
    f.key(Qt::Key_Q, Qt::NoModifier, "q");
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    f.key(Qt::Key_Escape);
}

TEST(TreeWheel, ScrollsByLinesOfRows)
{
    InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    const QPoint p(20, 20);
    QWheelEvent wheel(p, f.tree.viewport()->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.tree.viewport(), &wheel);
    EXPECT_EQ(f.tree.OffsetY(), -std::min(QApplication::wheelScrollLines() * 18, f.tree.RangeY() - f.tree.viewport()->height()));
    EXPECT_EQ(CheckInvariants(f.tree), "");
}
