// Handlers that remove columns while the header still works on them: an
// auto-fit, the springs on a window resize, the column menu, a double click
// on a splitter, the splitter hover, owner drawing, the rows' painting and
// adding a column. The header goes on with the columns that are left.
// A plain build reads a freed column without complaint and these pass on
// broken code, so the sanitizer run (scripts/asan-tests) builds this file as
// well as the tree suite.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"
#include "tree/DTHeaderPopupMenu.h"
#include "tree/DataStringTree.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A shown text tree without frame or scroll bars: four columns of 100
// pixels under a visible header, and five rows with texts in every column.
struct HeaderWithRows {
    // Members are initialised in declaration order, so tree must stay above header, and header
    // above columns, which are references taken from it. The cases' handlers capture the fixture
    // by reference, so it has to stay in place until the last event has been sent to the tree.
    TDataStringTree tree;
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();
    QWidget* widget = nullptr;

    HeaderWithRows()
    {
        treetest::SetUpHeaderTree(tree, 400, 200);
        tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& text) {
            text = QStringLiteral("a row text wider than its column %1").arg(column);
        };
        tree.SetRootNodeCount(5);
        tree.show();
        // Delivers the pending show and layout events here, so the cases click on a header that
        // has its final size and these events do not reach a handler armed later.
        QApplication::processEvents();
        widget = header.Widget();
    }

    // Every index, position and edge agrees with the columns that are left.
    std::string Inconsistency() const
    {
        // The first disagreement is returned as text and an empty string means none, so comparing
        // the result with "" prints what went wrong.
        const int count = columns.Count();
        const auto& order = columns.PositionArray();
        // Checked before the loop, which reads order at every position below count and would run
        // past the end of a shorter array.
        if (int(order.size()) != count)
            return "position array of " + std::to_string(order.size()) + " for " + std::to_string(count) + " columns";
        int left = 0;
        for (int p = 0; p < count; ++p) {
            const TColumnIndex index = order[size_t(p)];
            if (!columns.IsValidColumn(index))
                return "position " + std::to_string(p) + " names column " + std::to_string(index);
            const TDataTreeColumn& c = columns[index];
            // Index and position must lead back to each other. This also catches a column listed
            // twice, because its one Position can match only one p.
            if (c.Index() != index || int(c.Position()) != p || c.Removed())
                return "column " + std::to_string(index) + " out of place";
            if (c.Visible() && (c.LeftEdge() != left || c.Width() < 0))
                return "column " + std::to_string(index) + " edge or width wrong";
            // Hidden columns add nothing to the running edge. Four visible columns of 100 give the
            // edges 0, 100, 200 and 300; with column 1 hidden, column 2 is expected at 100.
            if (c.Visible())
                left += c.Width();
        }
        // Each of these may be NoColumn, but an index kept from before a deletion must not point
        // past the columns that are left.
        for (TColumnIndex i : {header.MainColumn(), header.SortColumn(), columns.HotIndex(), columns.PressedIndex(),
                               columns.SizingIndex(), columns.ClickedIndex()})
            if (i != NoColumn && !columns.IsValidColumn(i))
                return "a header index names column " + std::to_string(i);
        return {};
    }
};

QAction* ColumnItem(QMenu* menu, TColumnIndex column)
{
    // The checkable test matters for column 0: an action without data holds an invalid QVariant,
    // whose toInt is 0, and would otherwise be taken for that column's item.
    for (QAction* a : menu->actions())
        if (a->isCheckable() && a->data().toInt() == column)
            return a;
    return nullptr;
}

} // namespace

TEST(TreeHeaderHandlers, AHandlerMayRemoveTheColumnsTheHeaderWorksOn)
{
    struct Case {
        const char* name;
        // Sets the header up and gives the tree the handler that removes columns.
        std::function<void(HeaderWithRows&)> arm;
        // Triggers the action under test. An ASSERT that fails inside returns from this function
        // alone, so the checks after the call in the loop still take place.
        std::function<void(HeaderWithRows&)> run;
        int left;  // the columns left afterwards
    };
    const Case cases[] = {
        {"auto-fit, the handler asked before a column is fitted clears them all",
         [](HeaderWithRows& f) {
             f.tree.OnBeforeAutoFitColumn = [&f](TDTHeader*, TColumnIndex, TSmartAutoFitType, bool&) { f.columns.Clear(); };
         },
         [](HeaderWithRows& f) { f.header.AutoFitColumns(false); }, 0},
        {"auto-fit, a text handler deletes the column being measured",
         [](HeaderWithRows& f) {
             // The deleting text handler is installed only once the fit begins. Installed in arm,
             // it could be used up by an ordinary paint before any column is measured.
             f.tree.OnBeforeAutoFitColumns = [&f](TDTHeader*, TSmartAutoFitType&) {
                 f.tree.OnGetText = [&f](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& text) {
                     text = QStringLiteral("a row text wider than its column");
                     // The count makes this happen once. After the deletion the former column 2
                     // has index 1, and without the count the next question about it would delete
                     // that one as well.
                     if (column == 1 && f.columns.Count() == 4)
                         f.columns.DeleteColumn(1);
                 };
             };
         },
         [](HeaderWithRows& f) { f.header.AutoFitColumns(false); }, 3},
        {"window resize, a resize handler deletes a spring still to come",
         [](HeaderWithRows& f) {
             for (int i = 0; i < 4; ++i)
                 f.columns[i].SetOptions(f.columns[i].Options() + TDTColumnOptions{coAutoSpring});
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoAutoSpring});
             // This first resize is finished before the handler below exists, so the deletion
             // falls into the resize to 600 that run makes.
             f.tree.resize(500, 200);
             QApplication::processEvents();
             f.tree.OnColumnResize = [&f](TDTHeader*, TColumnIndex) {
                 // Column 3 is the last spring, so deleting it on the first report takes away a
                 // column that a pass over the springs has yet to reach.
                 if (f.columns.Count() == 4)
                     f.columns.DeleteColumn(3);
             };
         },
         [](HeaderWithRows& f) {
             f.tree.resize(600, 200);
             QApplication::processEvents();
         },
         3},
        {"column menu, the item handler clears the columns",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoAutoColumnPopupMenu});
             f.tree.OnHeaderAddPopupItem = [&f](TBaseDataTree*, TColumnIndex, TAddPopupItemType&) { f.columns.Clear(); };
         },
         [](HeaderWithRows& f) {
             QTest::mouseClick(f.widget, Qt::RightButton, {}, QPoint(150, 8));
             QMenu* menu = f.header.ColumnPopupMenu();
             ASSERT_NE(menu, nullptr);
             // The columns went while the items were being added, so the finished menu must not
             // offer one for a column that no longer exists.
             EXPECT_EQ(ColumnItem(menu, 0), nullptr);
             menu->close();
         },
         0},
        {"column menu, the visibility handler deletes the column clicked",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoAutoColumnPopupMenu});
             f.tree.OnColumnVisibilityChanged = [&f](TBaseDataTree*, TColumnIndex column, bool) { f.columns.DeleteColumn(column); };
         },
         [](HeaderWithRows& f) {
             QTest::mouseClick(f.widget, Qt::RightButton, {}, QPoint(150, 8));
             QMenu* menu = f.header.ColumnPopupMenu();
             ASSERT_NE(menu, nullptr);
             QAction* item = ColumnItem(menu, 2);
             ASSERT_NE(item, nullptr);
             item->trigger();
             menu->close();
             // Deleting column 2 moves column 3 down to index 2. Its caption there proves that the
             // clicked column went and not its neighbour, which the count alone would not show.
             EXPECT_EQ(f.columns[2].GetText(), QStringLiteral("Col 3"));
         },
         3},
        {"double click on a splitter, its handler clears the columns",
         [](HeaderWithRows& f) {
             // With this option the double click in run, at x 100 on the edge between columns 0
             // and 1, is one on column 0's splitter.
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoDblClickResize});
             f.tree.OnColumnWidthDblClickResize = [&f](TDTHeader*, TColumnIndex, Qt::KeyboardModifiers, QPoint, bool&) {
                 f.columns.Clear();
             };
         },
         [](HeaderWithRows& f) { QTest::mouseDClick(f.widget, Qt::LeftButton, {}, QPoint(100, 8)); }, 0},
        {"owner drawing, the handler asked what to draw deletes the column drawn",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoOwnerDraw});
             f.tree.OnAdvancedHeaderDraw = [](TDTHeader*, THeaderPaintInfo&, THeaderPaintElements) {};
             f.tree.OnHeaderDrawQueryElements = [&f](TDTHeader*, THeaderPaintInfo& info, THeaderPaintElements& elements) {
                 elements = {hpeBackground};
                 // Column can be null when the question is about the header's background, so it is
                 // tested before Index is read.
                 if (info.Column && info.Column->Index() == 1 && f.columns.Count() == 4)
                     f.columns.DeleteColumn(1);
             };
         },
         [](HeaderWithRows& f) { f.widget->repaint(); }, 3},
        {"simple owner drawing, the handler drawing a column clears them all",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoOwnerDraw});
             for (int i = 0; i < f.columns.Count(); ++i)
                 f.columns[i].SetStyle(vsOwnerDraw);
             f.tree.OnHeaderDraw = [&f](TDTHeader*, QPainter*, TDataTreeColumn* column, const QRect&, bool, bool,
                                        TDTDropMarkMode) {
                 // The index is read before Clear, and the handler leaves the pointer alone
                 // afterwards.
                 if (column && column->Index() == 1)
                     f.columns.Clear();
             };
         },
         [](HeaderWithRows& f) { f.widget->repaint(); }, 0},
        {"owner drawing, the handler asked about the background deletes a column, the text handler another",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoOwnerDraw});
             f.tree.OnAdvancedHeaderDraw = [&f](TDTHeader*, THeaderPaintInfo& info, THeaderPaintElements elements) {
                 // Waits for a count of 3, so it acts only after the query handler below has
                 // deleted column 0. The two deletions then follow each other in one paint: 4, 3,
                 // 2.
                 if (elements.contains(hpeText) && info.Column && f.columns.Count() == 3)
                     f.columns.DeleteColumn(info.Column->Index());
             };
             f.tree.OnHeaderDrawQueryElements = [&f](TDTHeader*, THeaderPaintInfo& info, THeaderPaintElements& elements) {
                 elements = {hpeText};
                 if (!info.Column && f.columns.Count() == 4)
                     f.columns.DeleteColumn(0);
             };
         },
         [](HeaderWithRows& f) { f.widget->repaint(); }, 2},
        {"rows spanning empty cells, the text handler asked about the last empty cell deletes its column",
         [](HeaderWithRows& f) {
             f.tree.TreeOptions().SetAutoOptions(f.tree.TreeOptions().AutoOptions() + TDTAutoOptions{toAutoSpanColumns});
             f.tree.OnGetText = [&f](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& text) {
                 // Only column 0 has text, so its text can span the empty cells to its right, and
                 // the search for the span's end has to ask about columns 1, 2 and 3.
                 text = column == 0 ? QStringLiteral("a row text wider than its column") : QString();
                 if (column == 3 && f.columns.Count() == 4)
                     f.columns.DeleteColumn(3);
             };
         },
         [](HeaderWithRows& f) { f.tree.viewport()->repaint(); }, 3},
        {"hover over the splitters right to left, the handler asked about one deletes a column and refuses",
         [](HeaderWithRows& f) {
             f.tree.setLayoutDirection(Qt::RightToLeft);
             QApplication::processEvents();
             f.tree.OnCanSplitterResizeColumn = [&f](TDTHeader*, QPoint, TColumnIndex, bool& allowed) {
                 allowed = false;
                 if (f.columns.Count() == 4)
                     f.columns.DeleteColumn(0);
             };
         },
         [](HeaderWithRows& f) {
             // The first splitter asked about is the first column's.
             for (int x : {101, 201, 301})
                 QTest::mouseMove(f.widget, QPoint(x, 8));
             // The handler refuses every splitter, so none of the moves may leave a column chosen
             // for sizing, least of all the one deleted during the question.
             EXPECT_EQ(f.columns.SizingIndex(), NoColumn);
         },
         3},
        {"rows painted under a horizontal offset, a text handler deletes the column it is asked about",
         [](HeaderWithRows& f) {
             // Four columns of 150 make 600 pixels in a tree 400 wide, which leaves 200 to scroll,
             // enough for the offset of -150 below.
             for (int i = 0; i < 4; ++i)
                 f.columns[i].SetWidth(150);
             f.columns[0].SetOptions(f.columns[0].Options() + TDTColumnOptions{coFixed});
             f.tree.SetOffsetX(-150);
             f.tree.OnGetText = [&f](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& text) {
                 text = QStringLiteral("text");
                 if (column == 1 && f.columns.Count() == 4)
                     f.columns.DeleteColumn(1);
             };
         },
         [](HeaderWithRows& f) {
             // Without a real offset the case would pass without painting scrolled columns at all.
             ASSERT_NE(f.tree.EffectiveOffsetX(), 0);
             // A repaint runs at once instead of being posted, so the handler has done its work
             // before the count is checked.
             f.tree.viewport()->repaint();
         },
         3},
        {"hover over the rows at a fixed column's edge, the handler asked deletes that column",
         [](HeaderWithRows& f) {
             f.columns[0].SetOptions(f.columns[0].Options() + TDTColumnOptions{coFixed});
             f.tree.OnCanSplitterResizeColumn = [&f](TDTHeader*, QPoint, TColumnIndex column, bool& allowed) {
                 allowed = false;
                 if (f.columns.Count() == 4)
                     f.columns.DeleteColumn(column);
             };
         },
         [](HeaderWithRows& f) {
             // The two moves lie on either side of the fixed column's edge at 100. Once one of
             // them has deleted column 0, no fixed column is left.
             QTest::mouseMove(f.tree.viewport(), QPoint(99, 5));
             QTest::mouseMove(f.tree.viewport(), QPoint(101, 6));
         },
         3},
        {"adding a column, a resize handler run while it is fitted in deletes it",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoAutoResize});
             f.tree.OnColumnResize = [&f, done = false](TDTHeader*, TColumnIndex) mutable {
                 // The second AddColumn in run brings the count to 5 again, and done keeps that
                 // column from being deleted too. The flag lives in the stored lambda, hence
                 // mutable.
                 if (f.columns.Count() == 5 && !done) {
                     done = true;
                     f.columns.DeleteColumn(4);
                 }
             };
         },
         [](HeaderWithRows& f) {
             // This reference may be used only until the next AddColumn, so everything done with
             // it stays above that call.
             TDataTreeColumn& added = f.columns.AddColumn();
             // The column handed back is gone from the header but still
             // answers, and changing it changes nothing there.
             EXPECT_TRUE(added.Removed());
             added.SetText(QStringLiteral("late"));
             added.SetWidth(50);
             EXPECT_EQ(added.GetText(), QStringLiteral("late"));
             // The next column added frees it.
             EXPECT_FALSE(f.columns.AddColumn().Removed());
             // Takes the second added column away again, which brings the count back to the
             // expected 4.
             f.columns.DeleteColumn(4);
         },
         4},
        {"assigning another header's columns, the visibility handler deletes a column",
         [](HeaderWithRows& f) {
             f.tree.OnColumnVisibilityChanged = [&f, done = false](TBaseDataTree*, TColumnIndex, bool) mutable {
                 // The exchange returns the old value, so one column goes however many visibility
                 // changes the assignment reports.
                 if (!std::exchange(done, true))
                     f.columns.DeleteColumn(0);
             };
         },
         [](HeaderWithRows& f) {
             TDataStringTree other;
             treetest::SetUpHeaderTree(other, 400, 200);
             // Column 1 is visible in the target and hidden in the source, so assigning has a
             // visibility change to report.
             other.Header().Columns()[1].SetOptions(other.Header().Columns()[1].Options() - TDTColumnOptions{coVisible});
             // Puts the source in the display order 3, 0, 1, 2, so positions and indexes differ
             // while the handler deletes a column.
             other.Header().Columns()[3].SetPosition(0);
             f.header.Assign(other.Header());
         },
         3},
        {"a click sorting by its column, the compare handler deletes that column",
         [](HeaderWithRows& f) {
             f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoHeaderClickAutoSort});
             f.tree.OnCompareNodes = [&f](TBaseDataTree*, PDataNode, PDataNode, TColumnIndex column, int&) {
                 // The click at x 350 sorts by column 3, so the first comparison deletes the very
                 // column being sorted by, with the sort still running.
                 if (f.columns.Count() == 4)
                     f.columns.DeleteColumn(column);
             };
             // The click reports the column clicked, or none when it went.
             f.tree.OnHeaderClick = [&f](TDTHeader*, const TDTHeaderHitInfo& hit) {
                 EXPECT_EQ(hit.Column, NoColumn) << "a column of " << f.columns.Count();
             };
         },
         [](HeaderWithRows& f) { QTest::mouseClick(f.widget, Qt::LeftButton, {}, QPoint(350, 8)); },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so handlers, options and deletions do not carry over to the
        // next.
        HeaderWithRows f;
        c.arm(f);
        c.run(f);
        EXPECT_EQ(f.columns.Count(), c.left);
        EXPECT_EQ(f.Inconsistency(), "");
        // The header and the rows still paint, and fit what is left.
        (void)f.tree.grab();
        // The case's handlers are still installed, so this fit and the paint before it call them
        // again with fewer columns.
        f.header.AutoFitColumns(false);
        EXPECT_EQ(f.Inconsistency(), "");
    }
}
