// The header under the mouse, driven with QTest: splitter zones, column
// sizing and dragging behind the drag image, Esc, the hot column's timer,
// double clicks on the bottom edge and on splitters, click sorting, the
// header menu's rules and the accessibility factory's providers.
#include "TreeTestSupport.h"

#include "tree/DTDragImage.h"
#include "tree/DTHeader.h"
#include "tree/DTHeaderPopupMenu.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreesCursors.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A shown text tree without frame or scroll bars: four columns of 100
// pixels under a visible header, and rows named by a table.
struct HeaderMouse {
    QHash<PDataNode, QString> texts;
    TDataStringTree tree;
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();
    QWidget* widget = nullptr;
    std::vector<TDTHeaderHitInfo> clicks;
    std::vector<std::pair<TColumnIndex, int>> dragged;
    std::vector<TColumnIndex> draggedOut;

    explicit HeaderMouse(const QStringList& rows = {}, int height = 200)
    {
        treetest::SetUpHeaderTree(tree, 400, height);
        // The texts belong to the nodes, so they travel with them when sorted.
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType type, QString& text) {
            if (type == ttNormal)
                text = texts.value(node);
        };
        tree.SetRootNodeCount(uint32_t(rows.size()));
        int i = 0;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            texts[n] = rows[i++];
        tree.OnHeaderClick = [this](TDTHeader*, const TDTHeaderHitInfo& hit) { clicks.push_back(hit); };
        tree.OnHeaderDragged = [this](TDTHeader*, TColumnIndex c, int old) { dragged.emplace_back(c, old); };
        tree.OnHeaderDraggedOut = [this](TDTHeader*, TColumnIndex c, QPoint) { draggedOut.push_back(c); };
        tree.show();
        QApplication::processEvents();
        widget = header.Widget();
    }
    std::vector<TColumnIndex> order() const { return columns.PositionArray(); }
    // The node texts from the first row down.
    QString shown()
    {
        QString s;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            s += texts.value(n);
        return s;
    }
    // A press at `from`, moves in steps to `to` and, unless told otherwise, a release there.
    void drag(QPoint from, QPoint to, bool release = true)
    {
        QTest::mousePress(widget, Qt::LeftButton, {}, from);
        const QPoint step = (to - from) / 4;
        for (int i = 1; i < 4; ++i)
            QTest::mouseMove(widget, from + step * i);
        QTest::mouseMove(widget, to);
        if (release)
            QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
    }
};

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

} // namespace

TEST(TreeHeaderMouse, SplitterZonesAtTheirBoundaries)
{
    HeaderMouse f;
    // The default tolerance 8 gives 5 pixels right of the edge and 3 left
    // of it, both ends open: 98..104 around column 0's edge at 100.
    struct Case { int x; TColumnIndex expect; };
    const Case cases[] = {{97, NoColumn}, {98, 0}, {100, 0}, {104, 0}, {105, NoColumn}, {297, NoColumn}, {298, 2}, {398, 3}};
    for (const Case& k : cases) {
        EXPECT_EQ(f.header.FindSplitterColumn(QPoint(k.x, -5)), k.expect != NoColumn) << k.x;
        EXPECT_EQ(f.columns.SizingIndex(), k.expect) << k.x;
    }
    // A column that may not be resized has no splitter.
    f.columns[0].SetOptions(f.columns[0].Options() - TDTColumnOptions{coResizable});
    EXPECT_FALSE(f.header.FindSplitterColumn(QPoint(100, -5)));
    // Under a horizontal offset a fixed column's edge stays, the others move.
    f.columns[0].SetOptions(f.columns[0].Options() + TDTColumnOptions{coResizable, coFixed});
    f.columns[3].SetWidth(200);
    f.tree.SetOffsetX(-30);
    ASSERT_EQ(f.tree.OffsetX(), -30);
    EXPECT_TRUE(f.header.FindSplitterColumn(QPoint(100, -5)));
    EXPECT_EQ(f.columns.SizingIndex(), 0);
    EXPECT_TRUE(f.header.FindSplitterColumn(QPoint(170, -5)));
    EXPECT_EQ(f.columns.SizingIndex(), 1);
}

TEST(TreeHeaderMouse, SplitterDragSizesTheColumn)
{
    HeaderMouse f;
    std::vector<TColumnIndex> after;
    f.tree.OnAfterColumnWidthTracking = [&](TDTHeader*, TColumnIndex c) { after.push_back(c); };
    int headerMoves = 0;
    f.tree.OnHeaderMouseMove = [&](TDTHeader*, Qt::KeyboardModifiers, int, int) { ++headerMoves; };
    QTest::mouseMove(f.widget, QPoint(60, 8));
    EXPECT_EQ(headerMoves, 1) << "a move over the header";
    // The edge follows the pointer; the moves while sizing are the header's own.
    f.drag(QPoint(100, 8), QPoint(140, 8));
    EXPECT_EQ(headerMoves, 1);
    EXPECT_EQ(f.columns[0].Width(), 140);
    EXPECT_EQ(f.columns[1].LeftEdge(), 140);
    EXPECT_EQ(after, (std::vector<TColumnIndex>{0}));
    EXPECT_TRUE(f.clicks.empty());
    EXPECT_EQ(f.columns.SizingIndex(), NoColumn);
    EXPECT_FALSE(f.header.States().containsAny({hstColumnTracking, hstColumnTrackPending}));
}

TEST(TreeHeaderMouse, AMoveBelowTheThresholdIsAClick)
{
    HeaderMouse f;
    const int small = QApplication::startDragDistance();
    f.drag(QPoint(150, 8), QPoint(150 + small, 8));
    ASSERT_EQ(f.clicks.size(), 1u);
    EXPECT_EQ(f.clicks[0].Column, 1);
    EXPECT_TRUE(f.clicks[0].HitPosition.contains(hhpOnColumn));
    EXPECT_TRUE(f.dragged.empty());
    EXPECT_EQ(f.order(), (std::vector<TColumnIndex>{0, 1, 2, 3}));
    EXPECT_EQ(f.header.DragImage().Window(), nullptr);
    // A column that takes no clicks and is not dragged: the click is
    // reported on no column.
    f.columns[2].SetOptions(f.columns[2].Options() - TDTColumnOptions{coAllowClick, coDraggable});
    QTest::mouseClick(f.widget, Qt::LeftButton, {}, QPoint(250, 8));
    ASSERT_EQ(f.clicks.size(), 2u);
    EXPECT_EQ(f.clicks[1].Column, NoColumn);
    EXPECT_EQ(f.clicks[1].HitPosition, THeaderHitPositions{hhpNowhere});
}

TEST(TreeHeaderMouse, DroppedColumnLandsByTheSideOfItsTarget)
{
    struct Case { const char* what; int fromX, toX; std::vector<TColumnIndex> order; };
    const Case cases[] = {
        {"third on the left half of the first", 250, 20, {2, 0, 1, 3}},
        {"third on the right half of the first", 250, 80, {0, 2, 1, 3}},
        {"first on the right half of the last", 50, 380, {1, 2, 3, 0}},
        {"first on the left half of the third", 50, 220, {1, 0, 2, 3}},
        {"second on its right neighbour's left half stays", 150, 220, {0, 1, 2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        HeaderMouse f;
        const TColumnIndex column = k.fromX / 100;
        f.drag(QPoint(k.fromX, 8), QPoint(k.toX, 8), false);
        ASSERT_TRUE(f.header.States().contains(hstDragging));
        // The drag image is our own translucent tool-tip window following the pointer.
        QWidget* image = f.header.DragImage().Window();
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->isVisible());
        EXPECT_TRUE(image->windowFlags().testFlag(Qt::ToolTip));
        EXPECT_EQ(image->size(), QSize(100, f.header.Height()));
        EXPECT_EQ(f.header.DropIndex(), k.toX / 100);
        QTest::mouseRelease(f.widget, Qt::LeftButton, {}, QPoint(k.toX, 8));
        EXPECT_EQ(f.order(), k.order);
        ASSERT_EQ(f.dragged.size(), 1u);
        EXPECT_EQ(f.dragged[0], std::make_pair(column, int(column)));
        EXPECT_TRUE(f.clicks.empty());
        EXPECT_FALSE(image->isVisible());
        EXPECT_EQ(f.header.DropIndex(), NoColumn);
    }
}

TEST(TreeHeaderMouse, TheDraggedPictureStartsOverItsCellInEitherReadingOrder)
{
    // Where the pointer holds the picture, for the same grip on the cell.
    int held[2] = {};
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        HeaderMouse f;
        f.columns[3].SetOptions(f.columns[3].Options() - TDTColumnOptions{coVisible});
        f.tree.setLayoutDirection(direction);
        QApplication::processEvents();
        // Three columns of 100 in a header of 400: right to left they lie against its right edge.
        const int cellLeft = f.header.ColumnLeft(1);
        ASSERT_EQ(cellLeft, direction == Qt::RightToLeft ? 200 : 100);
        const QPoint from(cellLeft + 30, 8);
        const QPoint to = from + QPoint(40, 0);
        f.drag(from, to, false);
        ASSERT_TRUE(f.header.States().contains(hstDragging));
        QWidget* image = f.header.DragImage().Window();
        ASSERT_NE(image, nullptr);
        held[direction == Qt::RightToLeft] = f.widget->mapToGlobal(to).x() - image->x();
        QTest::keyClick(&f.tree, Qt::Key_Escape);
        QTest::mouseRelease(f.widget, Qt::LeftButton, {}, to);
    }
    EXPECT_EQ(held[1], held[0]);
    EXPECT_GE(held[0], 30);
    EXPECT_LT(held[0], 100) << "inside the picture";
}

TEST(TreeHeaderMouse, DropOutsideTheTreeOrEscLeavesTheOrder)
{
    {
        HeaderMouse f;
        // Released below the tree's window.
        f.drag(QPoint(250, 8), QPoint(60, 260));
        EXPECT_EQ(f.draggedOut, (std::vector<TColumnIndex>{2}));
        EXPECT_TRUE(f.dragged.empty());
        EXPECT_EQ(f.order(), (std::vector<TColumnIndex>{0, 1, 2, 3}));
    }
    {
        HeaderMouse f;
        f.drag(QPoint(250, 8), QPoint(20, 8), false);
        ASSERT_TRUE(f.header.States().contains(hstDragging));
        QTest::keyClick(&f.tree, Qt::Key_Escape);
        EXPECT_FALSE(f.header.States().contains(hstDragging));
        EXPECT_FALSE(f.header.DragImage().IsVisible());
        QTest::mouseRelease(f.widget, Qt::LeftButton, {}, QPoint(20, 8));
        EXPECT_EQ(f.order(), (std::vector<TColumnIndex>{0, 1, 2, 3}));
        EXPECT_TRUE(f.dragged.empty());
        EXPECT_TRUE(f.draggedOut.empty());
        EXPECT_TRUE(f.clicks.empty());
    }
    {
        // Esc also ends splitter tracking, keeping the width reached so far.
        HeaderMouse f;
        f.drag(QPoint(100, 8), QPoint(130, 8), false);
        QTest::keyClick(&f.tree, Qt::Key_Escape);
        QTest::mouseMove(f.widget, QPoint(181, 8));
        QTest::mouseRelease(f.widget, Qt::LeftButton, {}, QPoint(181, 8));
        EXPECT_EQ(f.columns[0].Width(), 130);
    }
}

TEST(TreeHeaderMouse, TheHotColumnClearsOnTheHeaderTimer)
{
    HeaderMouse f({QStringLiteral("a"), QStringLiteral("b")});
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoHotTrack});
    QTest::mouseMove(f.widget, QPoint(150, 8));
    EXPECT_EQ(f.columns.HotIndex(), 1);
    QTest::mouseMove(f.widget, QPoint(250, 8));
    EXPECT_EQ(f.columns.HotIndex(), 2);
    // Into the rows: the header's 50 ms timer clears its hot column.
    QTest::mouseMove(f.tree.viewport(), QPoint(250, 60));
    EXPECT_TRUE(WaitFor([&] { return f.columns.HotIndex() == NoColumn; }));
}

TEST(TreeHeaderMouse, ColumnHintsOnlyWithTheOption)
{
    HeaderMouse f;
    f.columns[1].SetHint(QStringLiteral("size on disk"));
    auto hintAt = [&](int x) {
        QHelpEvent help(QEvent::ToolTip, QPoint(x, 8), f.widget->mapToGlobal(QPoint(x, 8)));
        QApplication::sendEvent(f.widget, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(hintAt(150), QString());
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoShowHint});
    EXPECT_EQ(hintAt(150), QStringLiteral("size on disk"));
    // A column without a hint lets the shown one go.
    hintAt(50);
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
    // The tree's hints switched off silence the header too.
    f.tree.SetShowHint(false);
    EXPECT_EQ(hintAt(150), QString());
}

TEST(TreeHeaderMouse, DoubleClickOnTheBottomEdgeGoesToTheMinimumHeight)
{
    HeaderMouse f;
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoHeightResize, hoHeightDblClickResize});
    f.header.SetHeight(40);
    f.header.SetMinHeight(14);
    f.header.SetDefaultHeight(24);
    QApplication::processEvents();
    ASSERT_EQ(f.header.Height(), 40);
    QTest::mouseDClick(f.widget, Qt::LeftButton, {}, QPoint(150, 39));
    EXPECT_EQ(f.header.Height(), 14);
    EXPECT_TRUE(f.clicks.empty());
    // Dragging the bottom edge changes the height by the move.
    f.drag(QPoint(150, 13), QPoint(150, 29));
    EXPECT_EQ(f.header.Height(), 29);
    // On the header's own part of the edge every button's double click does
    // it; on the rows' part (the two pixels below the header) only the left's.
    struct Case {
        QWidget* target;
        Qt::MouseButton button;
        int y;
        bool resized;
    };
    const Case cases[] = {
        {f.widget, Qt::RightButton, -1, true},  {f.widget, Qt::MiddleButton, -1, true},
        {nullptr, Qt::LeftButton, 1, true},     {nullptr, Qt::RightButton, 1, false},
        {nullptr, Qt::MiddleButton, 2, false},
    };
    for (const Case& c : cases) {
        f.header.SetHeight(40);
        QApplication::processEvents();
        QWidget* target = c.target ? c.target : f.tree.viewport();
        const int y = c.target ? 40 + c.y : c.y;
        QTest::mouseDClick(target, c.button, {}, QPoint(150, y));
        EXPECT_EQ(f.header.Height(), c.resized ? 14 : 40) << int(c.button) << " at " << c.y;
        // Qt's test double click of another button than the left one leaves
        // that button held for the tests that follow.
        QTest::mouseRelease(target, c.button, {}, QPoint(150, y));
    }
}

TEST(TreeHeaderMouse, TheBottomEdgeOverTheRowsSizesTheHeader)
{
    HeaderMouse f({"a", "b"});
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoHeightResize});
    f.header.SetHeight(20);
    QApplication::processEvents();
    QWidget* rows = f.tree.viewport();
    // The height cursor over the two pixels, the tree's own below them.
    QTest::mouseMove(rows, QPoint(150, 1));
    EXPECT_EQ(rows->cursor().pixmap().toImage(), TreeCursor("DTR_VERTSPLIT").pixmap().toImage());
    QTest::mouseMove(rows, QPoint(150, 10));
    EXPECT_NE(rows->cursor().pixmap().toImage(), TreeCursor("DTR_VERTSPLIT").pixmap().toImage());
    // A press there is the header's: it tracks the height, and the row under it is left alone.
    QTest::mousePress(rows, Qt::LeftButton, {}, QPoint(150, 1));
    QTest::mouseMove(rows, QPoint(150, 11));
    QTest::mouseRelease(rows, Qt::LeftButton, {}, QPoint(150, 11));
    EXPECT_EQ(f.header.Height(), 31);
    EXPECT_EQ(f.tree.GetFirstSelected(), nullptr);
    EXPECT_FALSE(f.header.States().containsAny({hstHeightTracking, hstHeightTrackPending}));
}

TEST(TreeHeaderMouse, DoubleClickOnASplitterFitsTheWidestText)
{
    for (bool smart : {false, true}) {
        SCOPED_TRACE(smart ? "rows in view" : "all rows");
        QStringList rows;
        for (int i = 0; i < 40; ++i)
            rows << QStringLiteral("row %1").arg(i);
        rows[2] = QStringLiteral("a longer text in view");
        rows[35] = QStringLiteral("the longest text of all, far below the view");
        HeaderMouse f(rows);
        f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoDblClickResize});
        if (smart)
            f.columns[0].SetOptions(f.columns[0].Options() + TDTColumnOptions{coSmartResize});
        QTest::mouseDClick(f.widget, Qt::LeftButton, {}, QPoint(101, 8));
        const QFontMetrics metrics(f.tree.font());
        const int inView = metrics.horizontalAdvance(rows[2]);
        const int widest = metrics.horizontalAdvance(rows[35]);
        if (smart) {
            EXPECT_GE(f.columns[0].Width(), inView);
            EXPECT_LT(f.columns[0].Width(), widest);
        } else {
            EXPECT_GE(f.columns[0].Width(), widest);
        }
        EXPECT_EQ(f.columns[0].Width(), f.tree.GetMaxColumnWidth(0, smart));
        EXPECT_TRUE(f.clicks.empty());
    }
}

TEST(TreeHeaderMouse, ClickSortsAndASecondClickReverses)
{
    HeaderMouse f({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")});
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoHeaderClickAutoSort});
    f.tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
        result = QString::compare(f.texts.value(a), f.texts.value(b));
    };
    auto shown = [&] { return f.shown(); };
    QTest::mouseClick(f.widget, Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_EQ(f.header.SortColumn(), 1);
    EXPECT_EQ(f.header.SortDirection(), sdAscending);
    EXPECT_EQ(shown(), QStringLiteral("abc"));
    QTest::mouseClick(f.widget, Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_EQ(f.header.SortDirection(), sdDescending);
    EXPECT_EQ(shown(), QStringLiteral("cba"));
    // Another column starts with its own default direction.
    f.columns[3].SetDefaultSortDirection(sdDescending);
    QTest::mouseClick(f.widget, Qt::LeftButton, {}, QPoint(350, 8));
    EXPECT_EQ(f.header.SortColumn(), 3);
    EXPECT_EQ(f.header.SortDirection(), sdDescending);
    EXPECT_EQ(f.clicks.size(), 3u);
}

TEST(TreeHeaderMouse, RightClickShowsTheTreesMenuOrTheColumnMenu)
{
    HeaderMouse f({QStringLiteral("a"), QStringLiteral("b")});
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoAutoColumnPopupMenu, hoDblClickResize});
    QTest::mouseClick(f.widget, Qt::RightButton, {}, QPoint(150, 8));
    QMenu* menu = f.header.ColumnPopupMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // Two sizing items, a separator and the four columns.
    EXPECT_EQ(menu->actions().size(), 7);
    menu->close();
    QMenu own;
    own.addAction(QStringLiteral("Mine"));
    f.tree.OnGetHeaderPopupMenu = [&](TBaseDataTree*, TColumnIndex, QPoint, bool&, QMenu*& popup) { popup = &own; };
    QTest::mouseClick(f.widget, Qt::RightButton, {}, QPoint(150, 8));
    EXPECT_TRUE(own.isVisible());
    own.close();
    // The tree's general popup-menu event is asked for the header too, with
    // no node and the column under the mouse, and its menu wins.
    f.tree.OnGetHeaderPopupMenu = nullptr;
    std::vector<std::pair<PDataNode, TColumnIndex>> asked;
    f.tree.OnGetPopupMenu = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, QPoint, bool&, QMenu*& popup) {
        asked.emplace_back(node, column);
        popup = &own;
    };
    QTest::mouseClick(f.widget, Qt::RightButton, {}, QPoint(250, 8));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, nullptr);
    EXPECT_EQ(asked[0].second, 2);
    EXPECT_TRUE(own.isVisible());
    EXPECT_FALSE(f.header.ColumnPopupMenu() && f.header.ColumnPopupMenu()->isVisible());
    own.close();
}

TEST(TreeHeaderMouse, TheTreesMenuStopsAnAutoScrollUnderWay)
{
    QStringList rows;
    for (int i = 0; i < 40; ++i)
        rows << QString::number(i);
    HeaderMouse f(rows);
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll});
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    QWidget* rowsArea = f.tree.viewport();
    // A rubber band dragged to the bottom edge waits to scroll.
    QTest::mousePress(rowsArea, Qt::LeftButton, {}, QPoint(380, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(370, 60), rowsArea->mapToGlobal(QPointF(370, 60)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(rowsArea, &move);
    const QPointF edge(370, rowsArea->height() - 3);
    QMouseEvent toEdge(QEvent::MouseMove, edge, rowsArea->mapToGlobal(edge), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(rowsArea, &toEdge);
    ASSERT_TRUE(f.tree.ScrollTimerActive());
    QMenu own;
    own.addAction(QStringLiteral("Mine"));
    f.tree.OnGetHeaderPopupMenu = [&](TBaseDataTree*, TColumnIndex, QPoint, bool&, QMenu*& popup) { popup = &own; };
    QTest::mouseClick(f.widget, Qt::RightButton, {}, QPoint(150, 8));
    EXPECT_TRUE(own.isVisible());
    EXPECT_FALSE(f.tree.ScrollTimerActive());
    EXPECT_FALSE(f.tree.TreeStates().containsAny({tsScrolling, tsScrollPending}));
    own.close();
}

namespace {

std::vector<int> ColumnItems(const QMenu& menu, bool enabledOnly = false)
{
    std::vector<int> result;
    for (QAction* a : menu.actions())
        if (qobject_cast<TDTMenuItem*>(a) && !a->isSeparator() && a->data().isValid() && (!enabledOnly || a->isEnabled()))
            result.push_back(a->data().toInt());
    return result;
}

QAction* ItemOf(const QMenu& menu, int column)
{
    for (QAction* a : menu.actions())
        if (qobject_cast<TDTMenuItem*>(a) && a->data().isValid() && a->data().toInt() == column)
            return a;
    return nullptr;
}

} // namespace

TEST(TreeHeaderMenu, TheLastVisibleColumnCannotBeHidden)
{
    for (bool allowHideAll : {false, true}) {
        HeaderMouse f;
        f.columns[2].SetOptions(f.columns[2].Options() - TDTColumnOptions{coVisible});
        f.columns[3].SetOptions(f.columns[3].Options() - TDTColumnOptions{coVisible});
        std::vector<std::pair<TColumnIndex, bool>> changes;
        TDTHeaderPopupMenu menu(&f.tree);
        menu.SetOptions(allowHideAll ? TDTHeaderPopupOptions{poAllowHideAll} : TDTHeaderPopupOptions{});
        menu.OnColumnChange = [&](TBaseDataTree*, TColumnIndex c, bool visible) {
            // Fired after the column changed.
            EXPECT_EQ(f.columns[c].Visible(), visible);
            changes.emplace_back(c, visible);
        };
        menu.RebuildItems();
        EXPECT_EQ(ColumnItems(menu, true), (std::vector<int>{0, 1, 2, 3}));
        ItemOf(menu, 0)->trigger();
        EXPECT_FALSE(f.columns[0].Visible());
        EXPECT_EQ(changes, (std::vector<std::pair<TColumnIndex, bool>>{{0, false}}));
        menu.RebuildItems();
        EXPECT_EQ(ItemOf(menu, 1)->isEnabled(), allowHideAll);
        EXPECT_TRUE(ItemOf(menu, 1)->isChecked());
        ItemOf(menu, 2)->trigger();
        EXPECT_TRUE(f.columns[2].Visible());
    }
}

// Columns left of the clicked one go while the menu is open: the item still
// acts on its own column, and an item whose column went does nothing.
TEST(TreeHeaderMenu, AnItemActsOnItsOwnColumnWhenColumnsGoWhileTheMenuIsOpen)
{
    HeaderMouse f;
    std::vector<QString> captions;
    for (int i = 0; i < f.columns.Count(); ++i)
        captions.push_back(f.columns[i].GetText());
    ASSERT_GE(captions.size(), 4u);
    TDTHeaderPopupMenu menu(&f.tree);
    menu.RebuildItems();
    QAction* third = ItemOf(menu, 2);
    QAction* first = ItemOf(menu, 0);
    ASSERT_TRUE(third && first);
    f.columns.DeleteColumn(0);
    third->trigger();
    auto visibleOf = [&](const QString& caption) {
        for (int i = 0; i < f.columns.Count(); ++i)
            if (f.columns[i].GetText() == caption)
                return f.columns[i].Visible();
        ADD_FAILURE() << "no column " << caption.toStdString();
        return true;
    };
    EXPECT_FALSE(visibleOf(captions[2])) << "the clicked column is hidden";
    EXPECT_TRUE(visibleOf(captions[3])) << "its right neighbour stays";
    EXPECT_TRUE(visibleOf(captions[1]));
    first->trigger();
    EXPECT_TRUE(visibleOf(captions[1]));
    EXPECT_TRUE(visibleOf(captions[3]));
}

TEST(TreeHeaderMenu, ItemsShowTheColumnPicturesOnlyWhenTheHeaderDoes)
{
    TDTImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    for (bool showImages : {false, true}) {
        SCOPED_TRACE(showImages);
        HeaderMouse f;
        f.header.SetImages(&images);
        if (showImages)
            f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoShowImages});
        f.columns[1].SetImageIndex(0);
        TDTHeaderPopupMenu menu(&f.tree);
        menu.RebuildItems();
        // A column without a picture never gets one.
        EXPECT_TRUE(ItemOf(menu, 0)->icon().isNull());
        const QIcon icon = ItemOf(menu, 1)->icon();
        ASSERT_EQ(icon.isNull(), !showImages);
        if (showImages) {
            const QImage picture = icon.pixmap(16, 16).toImage();
            EXPECT_EQ(picture.pixelColor(8, 8), QColor(Qt::red));
        }
    }
}

TEST(TreeHeaderMenu, HiddenItemsOrderAndForeignItems)
{
    HeaderMouse f;
    f.columns[3].SetPosition(0); // display order 3, 0, 1, 2
    f.columns[1].SetOptions(f.columns[1].Options() - TDTColumnOptions{coVisible});
    f.columns[2].SetOptions(f.columns[2].Options() - TDTColumnOptions{coVisible});
    f.columns[3].SetOptions(f.columns[3].Options() - TDTColumnOptions{coVisible});
    TDTHeaderPopupMenu menu(&f.tree);
    QAction* mine = menu.addAction(QStringLiteral("Mine"));
    // Column 1 is left out of the menu, column 2 disabled; column 0 is the
    // only visible one and cannot be hidden.
    menu.OnAddHeaderPopupItem = [](TBaseDataTree*, TColumnIndex c, TAddPopupItemType& cmd) {
        if (c == 1)
            cmd = apHidden;
        if (c == 2)
            cmd = apDisabled;
    };
    menu.SetOptions({poResizeToFitItem});
    menu.RebuildItems();
    EXPECT_EQ(ColumnItems(menu), (std::vector<int>{3, 0, 2}));
    EXPECT_FALSE(ItemOf(menu, 0)->isEnabled());
    EXPECT_FALSE(ItemOf(menu, 2)->isEnabled());
    EXPECT_TRUE(ItemOf(menu, 3)->isEnabled());
    QStringList captions;
    for (QAction* a : menu.actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions.mid(0, 4), (QStringList{"Mine", "Size &Column to Fit", "Size &All Columns to Fit", "-"}));

    // Column 1 visible but left out still counts: two visible, both hideable.
    f.columns[1].SetOptions(f.columns[1].Options() + TDTColumnOptions{coVisible});
    menu.SetOptions({poOriginalOrder});
    menu.RebuildItems();
    EXPECT_EQ(ColumnItems(menu), (std::vector<int>{0, 2, 3}));
    EXPECT_TRUE(ItemOf(menu, 0)->isEnabled());
    // Rebuilt again: the application's item is kept once, our own are not doubled.
    menu.RebuildItems();
    EXPECT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(menu.actions().front(), mine);
}

TEST(TreeHeaderMenu, SizeColumnToFitOutsideEveryColumnDoesNothing)
{
    HeaderMouse f({QStringLiteral("a text wider than its column of a hundred pixels"), QStringLiteral("b")});
    f.header.SetOptions(f.header.Options() + TDTHeaderOptions{hoDisableAnimatedResize});
    for (int i = 0; i < 4; ++i)
        f.columns[i].SetWidth(60); // 240 of the 400 pixels: the rest has no column
    TDTHeaderPopupMenu menu(&f.tree);
    menu.Popup(f.widget->mapToGlobal(QPoint(300, 8)));
    menu.actions()[0]->trigger();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.columns[i].Width(), 60);
    menu.close();
    menu.Popup(f.widget->mapToGlobal(QPoint(30, 8)));
    menu.actions()[0]->trigger();
    EXPECT_EQ(f.columns[0].Width(), f.tree.GetMaxColumnWidth(0, false));
    EXPECT_GT(f.columns[0].Width(), 100);
    menu.close();
}

namespace {

class MarkedAccessible : public QAccessibleWidget {
public:
    explicit MarkedAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Tree) {}
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("from the provider") : QAccessibleWidget::text(t);
    }
};

struct TestProvider : IDTAccessibleProvider {
    int calls = 0;
    QAccessibleInterface* CreateIAccessible(TBaseDataTree* tree) override
    {
        ++calls;
        return new MarkedAccessible(tree);
    }
};

} // namespace

TEST(TreeHeaderMenu, ARegisteredProviderAnswersTheTreesAccessibilityLookup)
{
    auto provider = std::make_shared<TestProvider>();
    EXPECT_EQ(GetAccessibilityFactory().CreateIAccessible(nullptr), nullptr);
    GetAccessibilityFactory().RegisterAccessibleProvider(provider);
    {
        TDataStringTree tree;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&tree);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("from the provider"));
        EXPECT_EQ(provider->calls, 1);
        // Asked again, the factory hands out the object the tree has.
        EXPECT_EQ(GetAccessibilityFactory().CreateIAccessible(&tree), iface);
        EXPECT_EQ(provider->calls, 1);
    }
    GetAccessibilityFactory().UnRegisterAccessibleProvider(provider);
    // Without providers the tree's own interface answers.
    TDataStringTree tree;
    QAccessibleInterface* own = QAccessible::queryAccessibleInterface(&tree);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->text(QAccessible::Name), QStringLiteral("from the provider"));
    EXPECT_EQ(provider->calls, 1);
    EXPECT_EQ(GetAccessibilityFactory().CreateIAccessible(&tree), own);
}

namespace {

// What the probe's "header" operation printed: the header's screen place,
// its columns in display order and the vertical bar.
struct HeaderDump {
    QPoint at;
    int height = 0;
    int sort = -1;
    struct Column { int index, left, width; };
    std::vector<Column> columns;
    QRect bar;
    bool barShown = false;
};

std::vector<HeaderDump> ParseHeaderDumps(const QString& out)
{
    std::vector<HeaderDump> dumps;
    const QRegularExpression header("^header x=(-?\\d+) y=(-?\\d+) height=(\\d+) shown=1 sort=(-?\\d+)");
    const QRegularExpression column("^column (\\d+) position=\\d+ left=(-?\\d+) width=(\\d+)");
    const QRegularExpression bar("^vbar x=(-?\\d+) y=(-?\\d+) width=(\\d+) height=(\\d+) shown=(\\d)");
    for (const QString& line : out.split('\n')) {
        if (auto m = header.match(line); m.hasMatch()) {
            dumps.push_back({});
            dumps.back().at = QPoint(m.captured(1).toInt(), m.captured(2).toInt());
            dumps.back().height = m.captured(3).toInt();
            dumps.back().sort = m.captured(4).toInt();
        } else if (auto c = column.match(line); c.hasMatch() && !dumps.empty()) {
            dumps.back().columns.push_back({c.captured(1).toInt(), c.captured(2).toInt(), c.captured(3).toInt()});
        } else if (auto b = bar.match(line); b.hasMatch() && !dumps.empty()) {
            dumps.back().bar = QRect(b.captured(1).toInt(), b.captured(2).toInt(), b.captured(3).toInt(), b.captured(4).toInt());
            dumps.back().barShown = b.captured(5) == "1";
        }
    }
    return dumps;
}

} // namespace

// The probe's real window under Xvfb and a window manager: four columns with
// a sort arrow, the vertical bar below the header, and xdotool dragging a
// splitter and then a column; the probe's dumps show the new widths and order.
TEST(TreeHeaderMouse, RealWindowSplitterAndColumnDragWithXdotool)
{
    if (!qmtest::haveProgram("Xvfb") || !qmtest::haveProgram("openbox") || !qmtest::haveProgram("xdotool"))
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    qmtest::ScratchDir dir;
    QByteArray outline;
    for (int i = 0; i < 30; ++i)
        outline += "Album " + QByteArray::number(i) + "\n";
    const QString outlinePath = dir.write("outline.txt", outline);
    const QString before = dir.file("before.png");
    const QString after = dir.file("after.png");
    // The probe runs in the background; once it has printed where the header
    // is, xdotool widens column 0 by its splitter and drops column 2 on the
    // left half of column 0, then tells the probe it is done.
    const QString script = dir.write("drag.sh", R"SH(#!/usr/bin/env bash
set -u
out="$1"; shift
"$@" >"$out" 2>&1 &
probe=$!
for _ in $(seq 300); do grep -q '^header ' "$out" && break; sleep 0.05; done
read -r hx hy < <(grep -m1 '^header ' "$out" | sed -E 's/^header x=(-?[0-9]+) y=(-?[0-9]+).*/\1 \2/')
y=$((hy + 9))
drag() { # from-x to-x
  xdotool mousemove "$((hx + $1))" "$y"; sleep 0.3
  xdotool mousedown 1; sleep 0.15
  local step=$(( ($2 - $1) / 5 ))
  for i in 1 2 3 4; do xdotool mousemove "$((hx + $1 + step * i))" "$y"; sleep 0.1; done
  xdotool mousemove "$((hx + $2))" "$y"; sleep 0.15
  xdotool mouseup 1; sleep 0.4
}
drag 100 140
drag 290 20
xdotool mousemove 5 5
touch "$out.done"
wait "$probe"
)SH");
    const QStringList probe{qmtest::toolPath("treeprobe"), outlinePath, "columns:4", "sort:1", "window:500", "header",
                            "shot:" + before, "until:" + dir.file("probe.out.done"), "header", "shot:" + after};
    const QString out = dir.file("probe.out");
    const auto result = qmtest::run(qmtest::sourcePath("/scripts/xsession"),
                                    QStringList{"bash", script, out} + probe, 60000);
    const QString printed = QString::fromUtf8(qmtest::readFile(out));
    ASSERT_EQ(result.exitCode, 0) << result.err.constData() << qPrintable(printed);
    const auto dumps = ParseHeaderDumps(printed);
    ASSERT_EQ(dumps.size(), 2u) << qPrintable(printed);
    const HeaderDump& first = dumps[0];
    ASSERT_EQ(first.columns.size(), 4u);
    EXPECT_EQ(first.sort, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first.columns[size_t(i)].index, i);
        EXPECT_EQ(first.columns[size_t(i)].width, 100);
    }
    // The vertical bar starts below the header.
    ASSERT_TRUE(first.barShown);
    EXPECT_GE(first.bar.top(), first.at.y() + first.height);
    EXPECT_LE(first.bar.top(), first.at.y() + first.height + 2);

    // The screenshot: captions, the sort arrow and cell edges in the header strip.
    QImage shot(before);
    ASSERT_FALSE(shot.isNull());
    shot = shot.convertToFormat(QImage::Format_RGB32);
    const QImage strip = shot.copy(0, 0, shot.width(), first.height);
    int dark = 0;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            dark += qGray(strip.pixel(x, y)) < 100;
    EXPECT_GT(dark, 100) << "captions and edges are drawn";
    const QString keep = qEnvironmentVariable("QM_TREE_SCREENSHOT_DIR");
    if (!keep.isEmpty()) {
        QImage(before).save(keep + "/header-before.png");
        QImage(after).save(keep + "/header-after.png");
    }

    // After the drags: column 0 is 140 wide and column 2 comes first.
    const HeaderDump& second = dumps[1];
    ASSERT_EQ(second.columns.size(), 4u);
    std::vector<int> order;
    for (const auto& c : second.columns)
        order.push_back(c.index);
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1, 3})) << qPrintable(printed);
    for (const auto& c : second.columns)
        EXPECT_EQ(c.width, c.index == 0 ? 140 : 100) << c.index;
    EXPECT_EQ(second.columns[1].left, 100);
}

TEST(HeaderMouse, AFixedColumnsEdgeIsGrabbedFromTheRowsToo)
{
    HeaderMouse f({"a", "b", "c", "d"});
    f.columns[0].SetOptions(f.columns[0].Options() + TDTColumnOptions{coFixed});
    QApplication::processEvents();
    QWidget* rows = f.tree.viewport();
    // On the fixed column's right edge, over the second row.
    const QPoint edge(100, 18 + 9);
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, edge);
    QTest::mouseMove(rows, edge + QPoint(30, 0));
    QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, edge + QPoint(30, 0));
    EXPECT_EQ(f.columns[0].Width(), 130);
    EXPECT_EQ(f.tree.SelectedCount(), 0u) << "the press sized the column and selected nothing";
    // A scrolling column's edge, or the same edge below the last row, is no splitter.
    QTest::mouseClick(rows, Qt::LeftButton, Qt::NoModifier, QPoint(230, 18 + 9));
    EXPECT_EQ(f.columns[1].Width(), 100);
    const QPoint below(130, 4 * 18 + 20);
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, below);
    QTest::mouseMove(rows, below + QPoint(30, 0));
    QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, below + QPoint(30, 0));
    EXPECT_EQ(f.columns[0].Width(), 130);
}

TEST(HeaderMouse, AColumnResizeMovesAnOpenEditor)
{
    HeaderMouse f({"a", "b"});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    f.tree.TreeOptions().SetSelectionOptions({toExtendedFocus});
    PDataNode node = f.tree.GetFirst();
    f.tree.setFocus();
    ASSERT_TRUE(f.tree.EditNode(node, 1));
    const int before = f.tree.EditLink()->GetBounds().left();
    f.columns[0].SetWidth(140);
    QApplication::processEvents();
    EXPECT_EQ(f.tree.EditLink()->GetBounds().left(), before + 40);
    f.tree.CancelEditNode();
}

