// Tree rows, column plays, footers and scaling of the concrete grid.
#include "ColumnTestSupport.h"
#include "WorkedGrid.h"

#include "grid/GxDisplays.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <functional>
#include <vector>

using namespace gridtest;

namespace {

// Rows: 0 root ─ 1 child ─ 2 grandchild, 3 child; 4 root ─ 5 child (the end).
void buildTree(TGxGrid& g)
{
    g.AddRow(1);
    g.AddChildRow(0, true);
    g.AddChildRow(1, true);
    g.AddChildRow(0, true);
    g.AddRow(1);
    g.AddChildRow(4, true);
}

// Rows: 0 ─ 1 ─ 2, 0 ─ 3, then the roots 4, 5, 6, named in that order.
void buildNamedTree(TGxGrid& g, const std::vector<const char*>& names)
{
    g.AddRow(1);
    g.AddChildRow(0, true);
    g.AddChildRow(1, true);
    g.AddChildRow(0, true);
    g.AddRow(3);
    for (int r = 0; r < 7; ++r)
        g.SetCells(0, r, QString::fromLatin1(names[size_t(r)]));
}

// The named tree, then its rows put out of tree order.
void buildDisorderedTree(TGxGrid& g, const std::vector<const char*>& names, const std::function<void(TGxGrid&)>& disorder)
{
    buildNamedTree(g, names);
    disorder(g);
}

// Appends `count` rows whose first cell is name(i), i counting from 0.
void addNamedRows(TGxGrid& g, int count, const std::function<QString(int)>& name)
{
    const int first = g.GetRowCount();
    g.AddRow(count);
    for (int i = 0; i < count; ++i)
        g.SetCells(0, first + i, name(i));
}

int rowNamed(WorkedGrid& w, const char* name)
{
    return int(w.column(0).indexOf(QString::fromLatin1(name)));
}

} // namespace

TEST(GridTree, CollapseAndExpandKeepVisibleBoundsAndCollapsedChildren)
{
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    buildTree(g);
    ASSERT_EQ(g.GetRowCount(), 6);
    EXPECT_EQ(g.GetRowLevel(2), 2);
    EXPECT_EQ(g.GetNextSibling(1), 3);
    EXPECT_EQ(g.GetNextSibling(3), -1);
    EXPECT_EQ(g.GetNextSibling(0), 4);
    EXPECT_EQ(g.GetParentIndex(2), 1);
    EXPECT_EQ(g.GetParentIndex(4), -1);
    std::vector<int> expands;
    g.OnExpand = [&](TGxCustomGridControl*, int row) { expands.push_back(row); };

    g.SetExpanded(1, false);
    EXPECT_FALSE(g.GetRowVisible(2));
    g.SetExpanded(0, false);
    for (int r : {1, 2, 3})
        EXPECT_FALSE(g.GetRowVisible(r)) << r;
    EXPECT_EQ(g.GetShownRowCount(), 3);
    g.SetExpanded(0, true);
    EXPECT_TRUE(g.GetRowVisible(1));
    EXPECT_FALSE(g.GetRowVisible(2)) << "under a collapsed child nothing shows";
    EXPECT_TRUE(g.GetRowVisible(3));

    // Expanding a row that its collapsed parent hides shows nothing yet; the
    // parent's expand then shows the whole branch.
    g.SetExpanded(0, false);
    g.SetExpanded(1, true);
    EXPECT_FALSE(g.GetRowVisible(2));
    EXPECT_EQ(g.GetShownRowCount(), 3);
    g.SetExpanded(0, true);
    for (int r : {1, 2, 3})
        EXPECT_TRUE(g.GetRowVisible(r)) << r;
    EXPECT_EQ(g.GetShownRowCount(), 6);
    g.SetExpanded(1, false);

    // A subtree at the end: the last visible row follows.
    EXPECT_EQ(g.FLastVisibleRow, 5);
    g.SetExpanded(4, false);
    EXPECT_EQ(g.FLastVisibleRow, 4);
    g.SetExpanded(4, true);
    EXPECT_EQ(g.FLastVisibleRow, 5);
    EXPECT_EQ(expands, (std::vector<int>{1, 0, 0, 0, 1, 0, 1, 4, 4}));

    // The same value changes nothing; a row without children still reports.
    g.SetExpanded(4, true);
    g.SetExpanded(5, false);
    EXPECT_EQ(expands.size(), 10u);
    EXPECT_THROW(g.SetExpanded(9, true), std::out_of_range);

    // A tree column's painter gets its row's tree data.
    auto* tree = g.Columns()->Add(std::make_unique<TGxTreeColumn>());
    TColumnDisplay* d = tree->Display();
    g.PrepareTreeDisplay(1, 1, d);
    EXPECT_EQ(d->Level, 1);
    EXPECT_EQ(d->ChildCount, 1);
    EXPECT_FALSE(d->LastChild);
    EXPECT_FALSE(d->FirstRow);
    int row = 2, next = 0;
    d->OnGetRowParent(row, next);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(next, -1);

    // The tree play toggles through the grid.
    TColumnPlay* play = tree->Play();
    play->Col = 1;
    play->Row = 0;
    g.ToggleExpanded(play);
    EXPECT_FALSE(g.GetExpanded(0));
}

// A child hidden on its own stays out of reach after its parent was
// collapsed and expanded again: End focuses the last row that shows.
TEST(GridTree, ExpandingLeavesEndOnTheLastRowThatShows)
{
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    buildTree(g);
    g.SetRowVisible(5, false);
    g.SetExpanded(4, false);
    g.SetExpanded(4, true);
    EXPECT_EQ(g.FLastVisibleRow, 4);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.GetCellRect(0, 1).ToQRect().center());
    QTest::keyClick(&g, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(g.GetSelectedRow(), 4);
}

// A row hidden on its own and then collapsed away takes its shown flag back
// without coming into sight: the bar, the page and End stay as they were,
// and the parent's expand brings it back.
TEST(GridTree, ShowingARowCollapsedAwayLeavesTheViewAlone)
{
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    addNamedRows(g, 60, [](int i) { return QStringLiteral("a%1").arg(i); });
    for (int parent : {59, 10})
        for (int k = 0; k < 3; ++k)
            g.AddChildRow(parent, true);
    for (int child : {12, 64})
        g.SetRowVisible(child, false);
    g.SetExpanded(10, false);
    g.SetExpanded(62, false);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    TGxScrollBar* bar = g.VertScrollBar();
    bar->Last();
    QApplication::processEvents();
    const int top = g.FFirstRow;
    const int position = bar->GetPosition();
    for (int child : {12, 64})
        g.SetRowVisible(child, true);
    QApplication::processEvents();
    EXPECT_EQ(g.FFirstRow, top);
    EXPECT_EQ(bar->GetPosition(), position);
    EXPECT_EQ(bar->GetPosition(), g.CountVisibleRows(0, top));
    EXPECT_EQ(g.FLastVisibleRow, 62);
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.GetCellRect(0, top).ToQRect().center());
    QTest::keyClick(&g, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(g.GetSelectedRow(), 62);
    g.SetExpanded(10, true);
    EXPECT_TRUE(g.GetRowVisible(12));
}

// A sort, MoveRow or ExchangeRows puts a parent's rows anywhere: deleting the
// parent still takes exactly its subtree, and the focus stays on its row.
TEST(GridTree, DeletingAParentAfterTheRowsMovedTakesExactlyItsSubtree)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> disorder;
        QStringList rowsLeft;
    };
    const Case cases[] = {
        {"sorted", [](TGxGrid& g) { g.SortColumn(g.Columns()->GetItem(0), true); }, {"a", "k", "z"}},
        {"parent moved to the end", [](TGxGrid& g) { g.MoveRow(0, 6); }, {"a", "k", "z"}},
        {"parent exchanged with the last row", [](TGxGrid& g) { g.ExchangeRows(0, 6); }, {"z", "a", "k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkedGrid w(1, 0);
        TGxGrid& g = w.grid;
        buildDisorderedTree(g, {"m", "b", "d", "t", "a", "k", "z"}, c.disorder);
        g.SetSelectedRow(rowNamed(w, "k"));
        g.DeleteRow(rowNamed(w, "m"));
        EXPECT_EQ(w.column(0), c.rowsLeft);
        EXPECT_EQ(g.GetCells(0, g.GetSelectedRow()), QStringLiteral("k"));
        EXPECT_EQ(g.GetLastVisibleRow(), 2);
        for (int r = 0; r < g.GetRowCount(); ++r)
            EXPECT_EQ(g.GetRow(r)->ParentRow, nullptr) << r;
        // Whatever is left deletes cleanly, down to an empty grid.
        while (g.GetRowCount() > 0)
            g.DeleteRow(0);
    }

    // A focused descendant that went hands the focus to the next row left.
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    g.AddRow(1);
    g.AddChildRow(0, true);
    g.AddRow(2);
    g.SetCells(0, 0, QStringLiteral("p"));
    g.SetCells(0, 1, QStringLiteral("c"));
    g.SetCells(0, 2, QStringLiteral("q"));
    g.SetCells(0, 3, QStringLiteral("b"));
    g.SortColumn(g.Columns()->GetItem(0), true); // b c p q
    g.SetSelectedRow(1);
    g.DeleteRow(2);
    EXPECT_EQ(w.column(0), (QStringList{"b", "q"}));
    EXPECT_EQ(g.GetCells(0, g.GetSelectedRow()), QStringLiteral("q"));
}

// After a sort the subtree of a row is scattered: collapsing and expanding
// touch exactly its rows, and the visible bounds follow.
TEST(GridTree, CollapsingAfterASortHidesExactlyTheSubtree)
{
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    buildNamedTree(g, {"m", "b", "d", "t", "c", "k", "z"});
    g.SortColumn(g.Columns()->GetItem(0), true);
    ASSERT_EQ(w.column(0), (QStringList{"b", "c", "d", "k", "m", "t", "z"}));
    auto shown = [&] {
        QStringList rows;
        for (int r = 0; r < g.GetRowCount(); ++r)
            if (g.GetRowVisible(r))
                rows << g.GetCells(0, r);
        return rows;
    };
    g.SetExpanded(4, false);
    EXPECT_EQ(shown(), (QStringList{"c", "k", "m", "z"}));
    EXPECT_EQ(g.GetFirstVisibleRow(), 1) << "the first row went with the subtree";
    EXPECT_EQ(g.GetLastVisibleRow(), 6);
    EXPECT_EQ(g.GetShownRowCount(), 4);
    g.SetExpanded(0, false); // b, now hidden itself, collapses its child d
    g.SetExpanded(4, true);
    EXPECT_EQ(shown(), (QStringList{"b", "c", "k", "m", "t", "z"})) << "d stays under the collapsed b";
    EXPECT_EQ(g.GetFirstVisibleRow(), 0);
    g.SetExpanded(0, true);
    EXPECT_EQ(g.GetShownRowCount(), 7);
}

// Siblings share a parent: after a sort, MoveRow or ExchangeRows the next
// row of the same level may be another parent's, and the real sibling may
// come after rows of lower levels. New children follow the same links.
TEST(GridTree, SiblingsAndNewChildrenFollowTheParentLinksAfterTheRowsMoved)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> disorder;
        QStringList order;
        std::vector<std::pair<const char*, const char*>> siblings; // row, next sibling ("" for none)
    };
    // m ─ b ─ d, m ─ t; roots c, k, z.
    const Case cases[] = {
        {"sorted", [](TGxGrid& g) { g.SortColumn(g.Columns()->GetItem(0), true); },
         {"b", "c", "d", "k", "m", "t", "z"},
         {{"b", "t"}, {"t", ""}, {"d", ""}, {"c", "k"}, {"m", "z"}}},
        {"child exchanged with a root", [](TGxGrid& g) { g.ExchangeRows(3, 4); },
         {"m", "b", "d", "c", "t", "k", "z"},
         {{"b", "t"}, {"c", "k"}, {"t", ""}}},
        {"child moved below the roots", [](TGxGrid& g) { g.MoveRow(1, 5); },
         {"m", "d", "t", "c", "k", "b", "z"},
         {{"t", "b"}, {"b", ""}, {"d", ""}, {"k", "z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkedGrid w(1, 0);
        TGxGrid& g = w.grid;
        buildDisorderedTree(g, {"m", "b", "d", "t", "c", "k", "z"}, c.disorder);
        ASSERT_EQ(w.column(0), c.order);
        for (const auto& [from, next] : c.siblings)
            EXPECT_EQ(g.GetNextSibling(rowNamed(w, from)), *next ? rowNamed(w, next) : -1) << from;
    }

    // A tree column draws b of the sorted grid as a middle child.
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    buildDisorderedTree(g, {"m", "b", "d", "t", "c", "k", "z"},
                        [](TGxGrid& t) { t.SortColumn(t.Columns()->GetItem(0), true); }); // b c d k m t z
    auto* tree = g.Columns()->Add(std::make_unique<TGxTreeColumn>());
    g.PrepareTreeDisplay(1, 0, tree->Display());
    EXPECT_FALSE(tree->Display()->LastChild);

    // A first child goes right below its parent; a last child after the
    // parent's last descendant, wherever the sort put it.
    auto add = [&](int parent, bool last, const char* name) {
        g.AddChildRow(parent, last);
        g.SetCells(0, g.LastAddedRow, QString::fromLatin1(name));
    };
    auto row = [&](const char* name) { return rowNamed(w, name); };
    add(row("c"), true, "c1"); // c has no child yet
    add(row("b"), true, "b2"); // b's child d sits below c
    add(row("m"), false, "m0");
    EXPECT_EQ(w.column(0), (QStringList{"b", "c", "c1", "d", "b2", "k", "m", "m0", "t", "z"}));
    EXPECT_EQ(g.GetParentIndex(row("c1")), row("c"));
    EXPECT_EQ(g.GetParentIndex(row("b2")), row("b"));
    EXPECT_EQ(g.GetParentIndex(row("m0")), row("m"));
    EXPECT_EQ(g.GetNextSibling(row("d")), row("b2"));
    EXPECT_EQ(g.GetNextSibling(row("m0")), row("t"));
}

// A child that cannot be seen (its parent collapsed) pushes the rows below
// it down but never becomes a visible bound; one that can be seen below a
// hidden row becomes the last visible row. Home and End then focus rows that
// show.
TEST(GridTree, NewChildrenKeepTheVisibleBoundsOnRowsThatShow)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> setUp; // on the rows P, Q, R
        int parent;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"hidden child above the last row", [](TGxGrid& g) { g.SetExpanded(1, false); }, 1, "P", "R"},
        {"hidden child below a hidden first row",
         [](TGxGrid& g) {
             g.SetExpanded(0, false);
             g.SetRowVisible(0, false);
         },
         0, "Q", "R"},
        {"shown child of a hidden last row", [](TGxGrid& g) { g.SetRowVisible(2, false); }, 2, "P", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkedGrid w(1, 0);
        TGxGrid& g = w.grid;
        addNamedRows(g, 3, [](int i) { return QString(QChar(u'P' + i)); });
        c.setUp(g);
        g.AddChildRow(c.parent, true);
        g.SetCells(0, g.LastAddedRow, QStringLiteral("new"));
        EXPECT_EQ(g.GetCells(0, g.GetFirstVisibleRow()), QString::fromLatin1(c.first));
        EXPECT_EQ(g.GetCells(0, g.GetLastVisibleRow()), QString::fromLatin1(c.last));
        g.SelectLastRow(Qt::NoModifier);
        EXPECT_TRUE(g.GetRowVisible(g.GetSelectedRow()));
        g.SelectFirstRow(Qt::NoModifier);
        EXPECT_TRUE(g.GetRowVisible(g.GetSelectedRow()));
    }
}

// A collapse or expand on a scrolled grid: the top row stays where the
// rows it sees allow, a top row that went hands its place to the next one
// that shows, a view at the end stays at the end, and the bar counts the
// visible rows above the top row. Rows: a0 .. a59; a10, a30 and a59 have
// the children "<parent>.0" .. "<parent>.19".
TEST(GridTree, ToggleOnAScrolledGridKeepsTheTopRowAndTheBar)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> setUp;  // before the scroll
        const char* top;                       // nullptr: scrolled to the end
        const char* parent;
        bool expand;
        const char* topAfter;                  // nullptr: the view scrolling to the end shows;
                                               // "=": the top row it had
    };
    auto collapse = [](const char* parent) {
        return [parent](TGxGrid& g) {
            for (int r = 0; r < g.GetRowCount(); ++r)
                if (g.GetCells(0, r) == QLatin1String(parent))
                    g.SetExpanded(r, false);
        };
    };
    const Case cases[] = {
        {"collapse below the page", nullptr, "a20", "a30", false, "a20"},
        {"collapse above the top", nullptr, "a20", "a10", false, "a20"},
        {"collapse with a hidden child above the top",
         [](TGxGrid& g) { g.SetRowVisible(13, false); }, "a20", "a10", false, "a20"},
        {"collapse through the top row", nullptr, "a10.5", "a10", false, "a11"},
        {"collapse at the end", nullptr, nullptr, "a59", false, nullptr},
        {"collapse above the top at the end", nullptr, nullptr, "a30", false, nullptr},
        {"expand above the top", collapse("a10"), "a20", "a10", true, "a20"},
        {"expand below the page", collapse("a30"), "a20", "a30", true, "a20"},
        {"expand at the start", collapse("a10"), "a0", "a10", true, "a0"},
        {"expand at the end", collapse("a59"), nullptr, "a59", true, "="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkedGrid w(1, 0);
        TGxGrid& g = w.grid;
        addNamedRows(g, 60, [](int i) { return QStringLiteral("a%1").arg(i); });
        for (int parent : {59, 30, 10})
            for (int k = 19; k >= 0; --k) {
                g.AddChildRow(parent, false);
                g.SetCells(0, parent + 1, QStringLiteral("a%1.%2").arg(parent).arg(k));
            }
        if (c.setUp)
            c.setUp(g);
        g.show();
        QApplication::processEvents();
        TGxScrollBar* bar = g.VertScrollBar();
        if (c.top)
            bar->SetPosition(g.CountVisibleRows(0, rowNamed(w, c.top)));
        else
            bar->Last();
        QApplication::processEvents();
        if (c.top) {
            ASSERT_EQ(g.GetCells(0, g.FFirstRow), QString::fromLatin1(c.top));
        }
        const QString topBefore = g.GetCells(0, g.FFirstRow);
        std::vector<int> positions;
        g.OnVerticalScroll = [&](TGxScrollControl*, int position) { positions.push_back(position); };

        g.SetExpanded(rowNamed(w, c.parent), c.expand);
        QApplication::processEvents();
        const int top = g.FFirstRow;
        EXPECT_TRUE(g.GetRowVisible(top));
        EXPECT_EQ(bar->GetPosition(), g.CountVisibleRows(0, top));
        EXPECT_EQ(bar->GetMax(), g.GetShownRowCount());
        if (c.topAfter) {
            const QString expected = QLatin1String(c.topAfter) == QLatin1String("=") ? topBefore
                                                                                     : QString::fromLatin1(c.topAfter);
            EXPECT_EQ(g.GetCells(0, top), expected);
        } else {
            bar->Last();
            EXPECT_EQ(g.FFirstRow, top) << "the view was not the one at the end";
        }
        EXPECT_LE(positions.size(), 1u) << "the bar moved once at the most";
    }
}

TEST(GridTree, CheckBoxPlaysAppliedOrRefused)
{
    WorkedGrid w(1, 3);
    TGxGrid& g = w.grid;
    auto* check = g.Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    std::vector<std::string> events;
    g.OnEditAccept = [&](TGxCustomGridControl*, int c, int r, const QString& v, bool&) {
        events.push_back("accept " + std::to_string(c) + " " + std::to_string(r) + " " + v.toStdString());
    };
    g.OnAfterEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { events.push_back("after " + v.toStdString()); };
    check->OnChange = [&](TGxCheckBoxColumn*) { events.push_back("change"); };

    TColumnPlay* play = check->Play();
    play->Col = 1;
    play->Row = 2;
    play->OnApply = [&](TColumnPlay& p) { g.ApplyPlayValue(&p); };
    g.FillPlayInfo(play);
    EXPECT_FALSE(play->AsBoolean);
    QChar space(u' ');
    play->KeyPress(space);
    EXPECT_EQ(events, (std::vector<std::string>{"accept 1 2 True", "after True", "change"}));
    EXPECT_TRUE(g.GetCell(1, 2)->GetAsBoolean());
    EXPECT_EQ(g.GetCell(1, 2)->GetAsInteger(), 1);

    events.clear();
    g.OnEditAccept = [&](TGxCustomGridControl*, int, int, const QString&, bool& accept) { accept = false; };
    g.FillPlayInfo(play);
    play->KeyPress(space);
    EXPECT_TRUE(g.GetCell(1, 2)->GetAsBoolean()) << "refused: the cell keeps its value";
    EXPECT_EQ(events, (std::vector<std::string>{"change"})) << "no OnAfterEdit";

    // Text columns hand over their draw text.
    TColumnPlay textPlay(g.Columns()->GetItem(0));
    textPlay.Col = 0;
    textPlay.Row = 1;
    g.FillPlayInfo(&textPlay);
    EXPECT_EQ(textPlay.AsString, "a1");
}

TEST(GridTree, FootersOverAcceptedRows)
{
    FixedFormat format;
    WorkedGrid w(1, 0);
    TGxGrid& g = w.grid;
    auto* n = g.Columns()->Add(std::make_unique<TGxNumberColumn>());
    struct Case {
        TFormulaKind kind;
        std::vector<int> rejected;
        bool visibleOnly;
        QString caption;
    };
    // Values 5, 1, 8, 3, 7 in rows 0..4; row 3 hidden.
    const Case cases[] = {
        {fkSum, {}, false, "24"},
        {fkSum, {0, 2}, false, "11"},
        {fkAverage, {}, false, "4.8"},
        {fkAverage, {2}, false, "4"},
        {fkMaximum, {2}, false, "7"},
        {fkMinimum, {1}, false, "3"},
        {fkMinimum, {1}, true, "5"},
        {fkMaximum, {0, 1, 2, 3, 4}, false, "0"},
        {fkCount, {0}, false, "5"},
        {fkCount, {}, true, "4"},
    };
    g.AddRow(5);
    const double values[] = {5, 1, 8, 3, 7};
    for (int r = 0; r < 5; ++r)
        g.GetCell(1, r)->SetAsFloat(values[r]);
    g.SetRowVisible(3, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.visibleOnly ? " visible" : ""));
        n->Footer().SetFormulaKind(c.kind);
        g.OnCalculateRow = [&](TGxCustomGridControl*, int r, bool& accept) {
            accept = std::find(c.rejected.begin(), c.rejected.end(), r) == c.rejected.end();
        };
        g.CalculateFooter(c.visibleOnly);
        EXPECT_EQ(n->Footer().Caption(), c.caption);
    }

    // Distinct ignores case; custom asks the event; every kind reports.
    g.OnCalculateRow = nullptr;
    auto* t = g.Columns()->GetItem(0);
    t->Footer().SetFormulaKind(fkDistinct);
    n->Footer().SetFormulaKind(fkCustom);
    g.SetCells(0, 0, "a");
    g.SetCells(0, 1, "A");
    g.SetCells(0, 2, "b");
    g.SetCells(0, 3, "b");
    g.SetCells(0, 4, "B");
    std::vector<int> reported;
    g.OnColumnFooterValue = [](TGxCustomGridControl*, int, double& v) { v = 42; };
    g.OnFooterCalculate = [&](TGxCustomGridControl*, int col, double&) { reported.push_back(col); };
    g.CalculateFooter(false);
    EXPECT_EQ(t->Footer().Caption(), "2");
    EXPECT_EQ(n->Footer().Caption(), "42");
    EXPECT_EQ(n->Footer().FormulaValue(), 42);
    EXPECT_EQ(reported, (std::vector<int>{0, 1}));

    // No rows: "0" and no event.
    reported.clear();
    g.ClearRows();
    g.CalculateFooter(false);
    EXPECT_EQ(t->Footer().Caption(), "0");
    EXPECT_TRUE(reported.empty());
}

// The footer's handlers may take rows or columns away while it adds up: it
// goes on over what is left and never reads a row or a column that is gone.
TEST(GridTree, FooterHandlersThatRemoveRowsOrColumns)
{
    FixedFormat format;
    using S = TGxCustomGridControl*;
    struct Case {
        const char* name;
        std::function<void(TGxGrid&)> hook;
        const char* secondFooter;  // of the number column added second
    };
    const Case cases[] = {
        {"a row deletes itself",
         [](TGxGrid& g) {
             g.OnCalculateRow = [&g](S, int r, bool&) {
                 if (r == g.GetRowCount() - 1)
                     g.DeleteRow(r);
             };
         },
         nullptr},
        {"a row clears the rows",
         [](TGxGrid& g) {
             g.OnCalculateRow = [&g](S, int r, bool&) {
                 if (r == 2)
                     g.ClearRows();
             };
         },
         nullptr},
        {"a row deletes the summed column",
         [](TGxGrid& g) {
             g.OnCalculateRow = [&g](S, int r, bool&) {
                 if (r == 1 && g.Columns()->GetCount() == 3)
                     g.Columns()->Delete(1);
             };
         },
         "15"},
        {"the first footer's report deletes its column",
         [](TGxGrid& g) {
             g.OnFooterCalculate = [&g](S, int col, double&) {
                 if (col == 1 && g.Columns()->GetCount() == 3)
                     g.Columns()->Delete(1);
             };
         },
         "15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkedGrid w(1, 0);
        TGxGrid& g = w.grid;
        auto* a = g.Columns()->Add(std::make_unique<TGxNumberColumn>());
        auto* b = g.Columns()->Add(std::make_unique<TGxNumberColumn>());
        a->Footer().SetFormulaKind(fkSum);
        b->Footer().SetFormulaKind(fkSum);
        g.AddRow(5);
        for (int r = 0; r < 5; ++r) {
            g.GetCell(1, r)->SetAsFloat(r + 1);
            g.GetCell(2, r)->SetAsFloat(r + 1);
        }
        c.hook(g);
        EXPECT_NO_THROW(g.CalculateFooter(false));
        if (c.secondFooter)
            EXPECT_EQ(b->Footer().Caption(), QString::fromLatin1(c.secondFooter));
    }
}

TEST(GridTree, RescaleSizes)
{
    WorkedGrid w(2, 0);
    TGxGrid& g = w.grid;
    TGxCustomColumn* fixed = g.Columns()->GetItem(0);
    TGxCustomColumn* auto_ = g.Columns()->GetItem(1);
    auto_->SetOptions(auto_->Options() | coAutoSize);
    auto_->ApplyWidth(50);
    QFont f = fixed->Font();
    f.setPixelSize(10);
    fixed->SetFont(f);
    g.RescaleSizes(144, 96);
    EXPECT_EQ(g.RowSize(), 24);
    EXPECT_EQ(g.HeaderSize(), 27);
    EXPECT_EQ(g.FooterSize(), 27);
    EXPECT_EQ(fixed->Width(), 120);
    EXPECT_EQ(auto_->Width(), 50) << "auto-size columns keep theirs";
    EXPECT_EQ(fixed->Font().pixelSize(), 15);
    g.AddRow(1);
    EXPECT_EQ(g.GetRowHeight(0), 24) << "new rows follow the row size";
}
