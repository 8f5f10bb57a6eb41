// Checks taken while reading the structure, sorting and editing code again:
// what a handler is handed after nodes leave for another tree, where Enter
// takes an edit in a grid, and a sort cut short.
#include "TreeTestSupport.h"

#include "tree/DataTreesEdit.h"

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>

using treetest::AllNodes;
using treetest::CheckInvariants;
using treetest::InputFixture;
using treetest::NamedTree;

namespace {

bool InTree(TBaseDataTree& tree, PDataNode node)
{
    const auto nodes = AllNodes(tree);
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

} // namespace

// A node moved into another tree is freed here; the events this tree fires
// afterwards must not hand that freed block to a handler, now or later.
TEST(TreeReadingCheck, NodesMovedToAnotherTreeAreNeverNamedByTheEventsTheyLeaveBehind)
{
    for (bool bracket : {false, true}) {
        SCOPED_TRACE(bracket ? "inside an update bracket" : "outside a bracket");
        NamedTree from;
        NamedTree to;
        const auto n = from.build("a\n b\nc");
        const auto t = to.build("x");
        std::vector<PDataNode> named;
        from.tree.OnStructureChange = [&](TBaseDataTree* tree, PDataNode node, TChangeReason) {
            if (node && !InTree(*tree, node))
                named.push_back(node);
        };
        if (bracket)
            from.tree.BeginUpdate();
        from.tree.MoveTo(n[0], t[0], amAddChildLast, false);
        if (bracket)
            from.tree.EndUpdate();
        EXPECT_TRUE(named.empty()) << "an event named a node that is no longer in the tree";
        EXPECT_EQ(from.dump(), QString("c;"));
        EXPECT_EQ(to.dump(), QString("x; a;  b;"));
        EXPECT_EQ(CheckInvariants(from.tree), "");
        EXPECT_EQ(CheckInvariants(to.tree), "");
    }
}

// Enter under the horizontal edit mode goes on to the next cell the user
// sees: hidden columns are passed over and moved columns keep their place.
TEST(TreeReadingCheck, EnterEditsTheNextShownColumnInTheOrderTheHeaderShowsThem)
{
    InputFixture f("a\nb");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    TDataTreeColumns& columns = f.tree.Header().Columns();
    for (int i = 0; i < 4; ++i) {
        TDataTreeColumn& c = columns.AddColumn();
        c.SetWidth(60);
        c.SetOptions(c.Options() + TDTColumnOptions{coEditable});
    }
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible});
    // Shown order: 0, 3, 2; column 1 is hidden.
    columns[1].SetOptions(columns[1].Options() - TDTColumnOptions{coVisible});
    columns[3].SetPosition(1);
    f.tree.SetEditOptions(toHorizontalEdit);
    f.tree.setFocus();
    QApplication::processEvents();

    const auto enter = [&] {
        auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
        ASSERT_NE(link, nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(link->Editor(), &press);
    };
    f.tree.SetFocusedColumn(0);
    ASSERT_TRUE(f.tree.EditNode(f.n[0], 0));
    enter();
    ASSERT_TRUE(f.tree.IsEditing());
    EXPECT_EQ(f.tree.FocusedColumn(), 3) << "the column shown right of column 0";
    auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->Editor()->isVisible());
    enter();
    ASSERT_TRUE(f.tree.IsEditing());
    EXPECT_EQ(f.tree.FocusedColumn(), 2);
    enter();
    EXPECT_FALSE(f.tree.IsEditing()) << "column 2 is the last one shown";
}

// A sort cancelled half way keeps every sibling, linked both ways and
// numbered, and sorts nothing further.
TEST(TreeReadingCheck, ASortCancelledHalfWayKeepsEverySibling)
{
    NamedTree t;
    QString outline;
    for (int i = 40; i > 0; --i)
        outline += QString("n%1\n").arg(i, 2, 10, QChar('0'));
    const auto nodes = t.build(outline);
    int comparisons = 0;
    t.tree.OnCompareNodes = [&](TBaseDataTree* tree, PDataNode a, PDataNode b, TColumnIndex, int& result) {
        if (++comparisons == 30)
            tree->CancelOperation();
        result = t.names.value(a).compare(t.names.value(b));
    };
    t.tree.Sort(nullptr, NoColumn, sdAscending, false);
    EXPECT_GE(comparisons, 30);
    EXPECT_EQ(CheckInvariants(t.tree), "");
    const auto after = AllNodes(t.tree);
    ASSERT_EQ(after.size(), nodes.size());
    EXPECT_TRUE(std::is_permutation(after.begin(), after.end(), nodes.begin()));
    uint32_t index = 0;
    PDataNode previous = nullptr;
    for (PDataNode run = t.tree.RootNode()->FirstChild; run; run = run->NextSibling) {
        EXPECT_EQ(run->Index, index++);
        EXPECT_EQ(run->PrevSibling, previous);
        previous = run;
    }
    EXPECT_EQ(t.tree.RootNode()->LastChild, previous);
    // Cancelling stops the comparing: the rest of the merges keep their order.
    EXPECT_LT(comparisons, 40 * 6);
}

// Grid lines are the cell's edges: what a handler paints over its cell
// afterwards stays inside them, so the lines remain on screen.
TEST(TreeReadingCheck, ACellPaintedOverByItsHandlerKeepsItsGridLines)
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
        canvas->fillRect(cell, Qt::blue);
    };
    const QImage image = f.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(cells.empty());
    const QRect row = f.tree.GetDisplayRect(f.n[1], 0, false);
    // The bottom pixel row of the row and the column's right pixel column.
    EXPECT_EQ(image.pixel(row.left() + 20, row.bottom()), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(row.left() + 99, row.top() + 5), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(row.left() + 20, row.top() + 5), 0xFF0000FFu);
}

// Closing the branch of the node being edited ends the edit, keeping what
// was typed: no editor stays behind over the row that moved up into its place.
TEST(TreeReadingCheck, CollapsingTheEditedNodesParentEndsTheEdit)
{
    InputFixture f("a\n b\nc");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    f.tree.OnNewText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) { f.names[node] = text; };
    f.tree.setFocus();
    f.tree.ToggleNode(f.n[0]);
    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
    ASSERT_NE(link, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(link->Editor());
    ASSERT_NE(edit, nullptr);
    QPointer<QWidget> editor = edit;
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("z"));
    QApplication::sendEvent(edit, &typed);
    f.tree.ToggleNode(f.n[0]);
    EXPECT_FALSE(f.tree.IsEditing());
    EXPECT_TRUE(editor.isNull() || !editor->isVisible());
    EXPECT_EQ(f.names.value(f.n[1]), QString("z"));
    EXPECT_EQ(f.names.value(f.n[2]), QString("c"));
}

// A path that is no stream file (a folder, a missing file) raises a clear
// error and leaves the nodes as they were.
TEST(TreeReadingCheck, LoadingSomethingThatIsNoStreamFileKeepsTheNodes)
{
    NamedTree t;
    t.build("a\nb");
    for (const QString& path : {QDir::tempPath(), QDir::tempPath() + "/no such file"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(t.tree.LoadFromFile(path), EDataTreeError);
        EXPECT_EQ(t.dump(), QString("a;b;"));
    }
}

// Nodes added one after another as first children would come out reversed;
// every way of bringing several nodes in keeps the order they had.
TEST(TreeReadingCheck, SeveralNodesBroughtInAsFirstChildrenKeepTheirOrder)
{
    {
        SCOPED_TRACE("children moved to another tree");
        NamedTree from;
        NamedTree to;
        const auto n = from.build("p\n a\n b\n c");
        const auto t = to.build("x\n y");
        from.tree.MoveTo(n[0], t[0], amAddChildFirst, true);
        EXPECT_EQ(to.dump(), QString("x; a; b; c; y;"));
        EXPECT_EQ(from.dump(), QString("p;"));
        EXPECT_EQ(CheckInvariants(to.tree), "");
    }
    {
        SCOPED_TRACE("copied and pasted");
        NamedTree t;
        const auto n = t.build("a\nb\nc\nx\n y");
        t.tree.TreeOptions().SetSelectionOptions(t.tree.TreeOptions().SelectionOptions() + TDTSelectionOptions{toMultiSelect});
        t.select({n[0], n[1], n[2]});
        ASSERT_TRUE(t.tree.CopyToClipboard());
        t.tree.SetFocusedNode(n[3]);
        t.tree.SetDefaultPasteMode(amAddChildFirst);
        ASSERT_TRUE(t.tree.PasteFromClipboard());
        EXPECT_EQ(t.dump(), QString("a;b;c;x; a; b; c; y;"));
        EXPECT_EQ(CheckInvariants(t.tree), "");
    }
}

// A node's data may hold a counted reference: the tree hands it out with a
// reference of its own and drops the node's one when the node goes.
TEST(TreeReadingCheck, AReferenceHeldInNodeDataIsHandedOutCountedAndDroppedWithTheNode)
{
    struct Held : TDTInterfaceData {
        int* destroyed;
        explicit Held(int* d) : destroyed(d) {}
        ~Held() override { ++*destroyed; }
    };
    NamedTree t;
    const auto n = t.build("a\nb");
    int destroyed = 0;
    auto* held = new Held(&destroyed);
    *t.tree.GetNodeData<TDTInterfaceData*>(n[0]) = held;
    n[0]->States += vsInterfaceData;
    EXPECT_EQ(t.tree.GetInterfaceFromNodeData(nullptr), nullptr);
    EXPECT_EQ(t.tree.GetInterfaceFromNodeData(n[1]), nullptr) << "b holds no reference";
    TDTInterfaceData* got = t.tree.GetInterfaceFromNodeData(n[0]);
    ASSERT_EQ(got, held);
    t.tree.DeleteNode(n[0]);
    EXPECT_EQ(destroyed, 0) << "the caller's reference keeps it";
    got->Release();
    EXPECT_EQ(destroyed, 1);
}
