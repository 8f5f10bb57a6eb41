// What the main window uses of the grid's input layer, on a grid set up as
// its results grid: OnHeaderClick before the sort through OnCompare,
// OnKeyDown seeing the keys (Ctrl+A selects every row), OnCellDblClick and
// OnSelectCell from real mouse input.
#include "GridTestSupport.h"
#include "WorkedGrid.h"

#include "grid/GxVirtualColumn.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace gridtest;

// All handlers append to one event list, so the test checks the order of the calls as well as the
// fact that they came. Input goes to the viewport as raw mouse events, which the grid itself has
// to turn into clicks, sorting and selection.
TEST(GridServices, InputEventsOfTheResultsGrid)
{
    ClassicLook look;
    QWidget window;
    window.resize(420, 320);
    WorkedGrid w(0, 0);
    TGxGrid& g = w.grid;
    g.setParent(&window);
    g.setGeometry(0, 0, 400, 280);
    g.SetOptions(goGrid | goHeader | goMultiSelect | goSelectFullRow);
    g.SetHeaderSize(20);
    g.SetRowSize(18);
    // The cells keep raw pointers into this list, so it must not change while the grid uses it.
    // Being const, it also can't detach on indexing, which would move the strings.
    const QStringList names = {"d", "b", "e", "a", "c"};
    auto* name = g.Columns()->Add(std::make_unique<TGxVirtualColumn>());
    name->SetSortType(stCustom);
    name->SetOptions(name->Options() | coFullResort);
    name->SetWidth(120);
    g.AddRow(names.size());
    for (int r = 0; r < names.size(); ++r)
        g.GetCell(0, r)->ObjectReference = const_cast<QString*>(&names[r]);
    // The text is read through the cell's pointer and not by row number, so it follows the
    // reference when the sort reorders the rows.
    name->OnGetText = [&g](TGxVirtualColumn*, int, int row, QString& value) {
        value = *static_cast<QString*>(g.GetCell(0, row)->ObjectReference);
    };
    std::vector<std::string> events;
    g.OnHeaderClick = [&](TGxCustomGridControl*, int col) { events.push_back("header " + std::to_string(col)); };
    g.OnCompare = [&](TGxCustomGridControl*, TCell* a, TCell* b, int& r) {
        r = static_cast<QString*>(a->ObjectReference)->compare(*static_cast<QString*>(b->ObjectReference));
    };
    g.OnAfterSort = [&](TGxCustomGridControl*, int col) { events.push_back("sorted " + std::to_string(col)); };
    g.OnCellDblClick = [&](TGxCustomGridControl*, int c, int r) {
        events.push_back("dbl " + std::to_string(c) + " " + std::to_string(r));
    };
    g.OnSelectCell = [&](TGxCustomGridControl*, int c, int r) {
        events.push_back("select " + std::to_string(c) + " " + std::to_string(r));
    };
    std::vector<int> keys;
    g.OnKeyDown = [&](TGxCustomGridControl*, int& key, Qt::KeyboardModifiers) { keys.push_back(key); };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    g.setFocus();

    // Halfway across the 120-wide column and inside the 20-high header, well away from the
    // column's edges.
    const QPoint header(60, 10);
    Send(g.viewport(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, header);
    Send(g.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, header);
    // The whole list is compared: the click comes before the sort, and the header click selects no
    // cell.
    EXPECT_EQ(events, (std::vector<std::string>{"header 0", "sorted 0"}));
    EXPECT_EQ(w.column(0), QStringList({"a", "b", "c", "d", "e"}));

    events.clear();
    const TRect cell = g.GetCellRect(0, 2);
    const QPoint at((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
    // Qt's sequence for a double click is press, release, double click, release, so the first
    // press has already selected the cell.
    Send(g.viewport(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    Send(g.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    Send(g.viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, at);
    Send(g.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "select 0 2");
    // Searched for anywhere in the list, since further select events may come before it.
    EXPECT_NE(std::find(events.begin(), events.end(), "dbl 0 2"), events.end());

    QTest::keyClick(&g, Qt::Key_A, Qt::ControlModifier);
    // The handler must be called even for a key that the grid handles itself.
    EXPECT_FALSE(keys.empty());
    EXPECT_EQ(g.GetSelectedCount(), 5) << "Ctrl+A selects every row";
}
