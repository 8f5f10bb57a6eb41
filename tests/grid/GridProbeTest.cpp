// Real key and mouse events and rendered pixels on shown grids for paths the
// other suites leave out: navigation keys from the input line, without a
// focused row and with Ctrl, searches on a grid nobody clicked yet, a row
// dropped on the last row, pressed headers, sort arrows, progress and check
// box cells, and nested flip panels that collapse each other.
#include "grid/GxCollection.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxDisplays.h"
#include "grid/GxGrid.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <vector>

using namespace gridtest;

namespace {

struct ProbeGrid {
    ClassicLook look;
    QWidget window;
    QLineEdit other{&window};
    TGxGrid grid{&window};

    explicit ProbeGrid(int columns = 3, int rows = 30)
    {
        window.resize(420, 320);
        other.setGeometry(0, 290, 100, 20);
        grid.setGeometry(0, 0, 400, 280);
        grid.SetOptions(goHeader | goGrid | goInput | goMultiSelect | goSelectFullRow);
        for (int i = 0; i < columns; ++i) {
            auto* c = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
            c->SetWidth(100);
        }
        grid.AddRow(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                grid.SetCells(c, r, QStringLiteral("%1-%2").arg(c).arg(r));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid.setFocus();
    }
    std::vector<int> SelectedRows() { return SelectedRowsOf(grid); }
    static std::vector<int> Range(int a, int b)
    {
        std::vector<int> v;
        for (int r = a; r <= b; ++r)
            v.push_back(r);
        return v;
    }
};

} // namespace

TEST(GridProbe, NavigationKeysFromTheInputLineWithAndWithoutShift)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool inputAfter;          // the input line is still the selection target
        int row;                  // the focused row afterwards
        std::vector<int> rows;    // the rows selected afterwards
    };
    ProbeGrid g;
    const int page = g.grid.GetVisibleRowCount(false);
    const std::vector<Case> cases = {
        {Qt::Key_Home, Qt::NoModifier, false, 0, {0}},
        {Qt::Key_End, Qt::NoModifier, false, 29, {29}},
        {Qt::Key_PageDown, Qt::NoModifier, false, page - 1, {page - 1}},
        {Qt::Key_PageUp, Qt::NoModifier, false, 0, {0}},
        // Shift extends from the row the input line was entered from.
        {Qt::Key_End, Qt::ShiftModifier, false, 29, ProbeGrid::Range(0, 29)},
        {Qt::Key_PageDown, Qt::ShiftModifier, false, page - 1, ProbeGrid::Range(0, page - 1)},
        {Qt::Key_Home, Qt::ShiftModifier, false, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key) << " mods " << int(c.mods));
        g.grid.VertScrollBar()->First();
        g.grid.SelectCell(0, 0, {}, true, false);
        QTest::keyClick(&g.grid, Qt::Key_Up);
        ASSERT_TRUE(g.grid.InputSelected());
        QTest::keyClick(&g.grid, c.key, c.mods);
        EXPECT_EQ(g.grid.InputSelected(), c.inputAfter);
        EXPECT_EQ(g.grid.GetSelectedRow(), c.row);
        EXPECT_EQ(g.SelectedRows(), c.rows);
    }
}

TEST(GridProbe, HomeEndWithoutAFocusedRow)
{
    ProbeGrid g;
    g.grid.SetOptions(goHeader | goGrid | goMultiSelect | goSelectFullRow);
    g.grid.ClearSelection();
    ASSERT_EQ(g.grid.GetSelectedRow(), -1);
    QTest::keyClick(&g.grid, Qt::Key_End);
    EXPECT_EQ(g.grid.GetSelectedRow(), 29);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{29});
    g.grid.ClearSelection();
    QTest::keyClick(&g.grid, Qt::Key_Home);
    EXPECT_EQ(g.grid.GetSelectedRow(), 0);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{0});
}

TEST(GridProbe, FindOnAGridNobodyClickedSelectsTheRow)
{
    ProbeGrid g(2, 40);
    ASSERT_EQ(g.grid.GetSelectedRow(), -1);
    EXPECT_TRUE(g.grid.FindInColumn(1, QStringLiteral("1-35"), 17));
    EXPECT_EQ(g.grid.GetSelectedRow(), 35);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{35});
    // Scrolled so the row's text shows whole inside the body.
    const TRect row = g.grid.GetRowRect(35);
    const TRect body = g.grid.GetBodyRect();
    EXPECT_GE(row.Top, body.Top);
    EXPECT_LE(row.Top + g.grid.GetRowHeight(35), body.Bottom);
}

TEST(GridProbe, DigitsOnANumberColumnWithoutItsOwnEditor)
{
    ProbeGrid g(1, 3);
    auto* n = g.grid.Columns()->Add(std::make_unique<TGxCustomNumberColumn>());
    n->SetOptions(n->Options() | coEditing);
    g.grid.SelectCell(n->GetIndex(), 1, {}, true, false);
    QTest::keyClick(&g.grid, Qt::Key_5);
    QTest::keyClick(&g.grid, Qt::Key_Return);
    EXPECT_EQ(g.grid.GetRowCount(), 3);
}

TEST(GridProbe, RowDraggedBelowTheLastRowBecomesTheLast)
{
    ProbeGrid g(2, 5);
    g.grid.SetOptions(goHeader | goGrid | goRowMoving);
    std::vector<std::pair<int, int>> moves;
    g.grid.OnAfterRowMove = [&](TGxCustomGridControl*, int from, int to) { moves.emplace_back(from, to); };
    const TRect r1 = g.grid.GetCellRect(0, 1);
    const TRect r4 = g.grid.GetCellRect(0, 4);
    const QPoint from((r1.Left + r1.Right) / 2, (r1.Top + r1.Bottom) / 2);
    const QPoint to((r4.Left + r4.Right) / 2, r4.Bottom - 1);
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(g.grid.viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(g.grid.viewport(), &move);
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, to);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], std::make_pair(1, 4));
    EXPECT_EQ(g.grid.GetCells(0, 4), QStringLiteral("0-1"));
    EXPECT_EQ(g.grid.GetSelectedRow(), 4);
}

// Rows deleted by the program while a row is dragged end the move quietly:
// no error box, no move, the rows that are left unchanged.
TEST(GridProbe, RowsDeletedDuringARowDragEndItQuietly)
{
    ProbeGrid g(2, 5);
    g.grid.SetOptions(goHeader | goGrid | goRowMoving);
    int moves = 0;
    g.grid.OnAfterRowMove = [&](TGxCustomGridControl*, int, int) { ++moves; };
    const TRect r4 = g.grid.GetCellRect(0, 4);
    const TRect r1 = g.grid.GetCellRect(0, 1);
    const QPoint from((r4.Left + r4.Right) / 2, (r4.Top + r4.Bottom) / 2);
    const QPoint to((r1.Left + r1.Right) / 2, r1.Top + 1);
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(g.grid.viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(g.grid.viewport(), &move);
    g.grid.DeleteRow(4);
    g.grid.DeleteRow(3);
    // An error box would hold the release in its own loop: answer it.
    QString box;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = shown->text();
            shown->button(QMessageBox::Ok)->click();
        }
    });
    poll.start();
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, to);
    poll.stop();
    EXPECT_TRUE(box.isEmpty()) << box.toStdString();
    EXPECT_EQ(moves, 0);
    ASSERT_EQ(g.grid.GetRowCount(), 3);
    EXPECT_EQ(g.grid.GetCells(0, 1), QStringLiteral("0-1"));
}

namespace {

QImage Shot(TGxGrid& grid)
{
    QApplication::processEvents();
    return grid.viewport()->grab().toImage();
}

} // namespace

TEST(GridProbe, ClassicPressedHeaderIsInvertedAndStyledIsNot)
{
    ProbeGrid g(3, 5);
    const TGxCustomColumn* c = g.grid.Columns()->GetItem(1);
    // Right part of the header, clear of the caption and of the edges.
    const QPoint probe(c->GetDrawLeft() + c->Width() - 10, g.grid.HeaderSize() / 2);
    const QPoint press(c->GetDrawLeft() + c->Width() / 2, g.grid.HeaderSize() / 2);
    const TColor before = PixelAt(Shot(g.grid), probe.x(), probe.y());
    ASSERT_EQ(before, kButton);
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, press);
    EXPECT_EQ(PixelAt(Shot(g.grid), probe.x(), probe.y()), TColor(0xFFFFFF & ~kButton));
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, press);
    EXPECT_EQ(PixelAt(Shot(g.grid), probe.x(), probe.y()), kButton);

    // Styled: the pressed look is the style's, never an inversion.
    SetThemeMode(ThemeMode::Styled);
    const TColor styled = PixelAt(Shot(g.grid), probe.x(), probe.y());
    QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, press);
    EXPECT_NE(PixelAt(Shot(g.grid), probe.x(), probe.y()), TColor(0xFFFFFF & ~styled));
    QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, press);
}

TEST(GridProbe, ProgressAndCheckBoxCellsThroughTheGrid)
{
    ProbeGrid g(0, 0);
    g.grid.SetOptions(goHeader | goGrid);
    auto* check = static_cast<TGxCheckBoxColumn*>(g.grid.Columns()->Add(std::make_unique<TGxCheckBoxColumn>()));
    auto* bar = static_cast<TGxProgressColumn*>(g.grid.Columns()->Add(std::make_unique<TGxProgressColumn>()));
    check->SetWidth(40);
    bar->SetWidth(100);
    bar->SetProgressColor(0x0000FF);
    int changes = 0;
    check->OnChange = [&](TGxCustomColumn*) { ++changes; };
    g.grid.AddRow(3);
    g.grid.SetCells(1, 0, QStringLiteral("150"));
    g.grid.SetCells(1, 1, QStringLiteral("-20"));
    g.grid.SetCells(1, 2, QStringLiteral("50"));
    QImage shot = Shot(g.grid);
    auto cell = [&](int col, int row) { return g.grid.GetCellRect(col, row); };
    // Frame inset by Margin 2, bar inset 2 more: 150 % reaches the frame's inner right edge.
    const TRect r0 = cell(1, 0);
    const int midY0 = (r0.Top + r0.Bottom) / 2;
    EXPECT_EQ(PixelAt(shot, r0.Left + 4, midY0), 0x0000FFu);
    // The cell's right grid line is not the painter's: its rectangle ends at Right - 1.
    EXPECT_EQ(PixelAt(shot, r0.Right - 6, midY0), 0x0000FFu);
    EXPECT_NE(PixelAt(shot, r0.Right - 5, midY0), 0x0000FFu);
    // A negative value: frame only.
    const TRect r1 = cell(1, 1);
    EXPECT_NE(PixelAt(shot, r1.Left + 4, (r1.Top + r1.Bottom) / 2), 0x0000FFu);
    // Half way: the bar ends near the middle of the inner width.
    const TRect r2 = cell(1, 2);
    const int inner = r2.Width() - 8;
    EXPECT_EQ(PixelAt(shot, r2.Left + 4 + inner / 2 - 2, (r2.Top + r2.Bottom) / 2), 0x0000FFu);
    EXPECT_NE(PixelAt(shot, r2.Left + 4 + inner / 2 + 2, (r2.Top + r2.Bottom) / 2), 0x0000FFu);

    // A click on the classic 11-px box toggles it and draws the mark.
    const TRect c0 = cell(0, 0);
    const QPoint box = TCheckBoxColumnDisplay::BoxPosition(check, c0);
    ASSERT_EQ(g.grid.GetCells(0, 0), QStringLiteral("False"));
    QTest::mouseClick(g.grid.viewport(), Qt::LeftButton, {}, QPoint(box.x() + 5, box.y() + 5));
    EXPECT_EQ(g.grid.GetCells(0, 0), QStringLiteral("True"));
    EXPECT_EQ(changes, 1);
    shot = Shot(g.grid);
    EXPECT_EQ(PixelAt(shot, box.x() + 4, box.y() + 7), kText);
    // Space toggles back.
    QTest::keyClick(&g.grid, Qt::Key_Space);
    EXPECT_EQ(g.grid.GetCells(0, 0), QStringLiteral("False"));
    EXPECT_EQ(changes, 2);
}

TEST(GridProbe, AutoCollapseSiblingsKeepTheOuterPanelsHeight)
{
    ClassicLook look;
    QWidget window;
    window.resize(300, 700);
    TGxFlipPanel outer(&window);
    outer.SetPanelHeight(600);
    TGxFlipPanel a(&outer), b(&outer);
    a.move(0, 20);
    a.SetPanelHeight(200);
    b.move(0, 220);
    b.SetPanelHeight(150);
    a.AutoCollapse = true;
    b.AutoCollapse = true;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int outer0 = outer.height();
    // A click on b's header collapses it; the outer panel shrinks by the same.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(150, 9));
    EXPECT_EQ(b.height(), 18);
    EXPECT_EQ(outer.height(), outer0 - (150 - 18));
    // Expanding b collapses a; the outer panel follows both changes.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(150, 9));
    EXPECT_EQ(b.height(), 150);
    EXPECT_EQ(a.height(), 18);
    EXPECT_FALSE(a.Expanded());
    EXPECT_EQ(outer.height(), outer0 - (200 - 18));
}

TEST(GridProbe, SortArrowFollowsTheRoomAndHideArrowRule)
{
    struct Case {
        int extraWidth;  // width beyond the caption, X and the 27 px the arrow needs
        bool hideArrow;
        TSortKind kind;
        bool arrow;
    };
    ProbeGrid g(2, 3);
    g.grid.SetOptions(goHeader | goGrid);
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    c->Header().SetCaption(QStringLiteral("Ab"));
    c->SetSorted(true);
    const int extent = QFontMetrics(g.grid.font()).horizontalAdvance(QStringLiteral("Ab")) + 2;
    const int x = c->GetDrawLeft() + 2;
    const int xa = extent + x + 19;
    const int ya = g.grid.HeaderSize() / 2 - 4;
    for (const Case& k : {Case{10, true, skAscending, true}, Case{10, true, skDescending, true},
                          Case{0, true, skAscending, false}, Case{0, false, skAscending, true}}) {
        SCOPED_TRACE(::testing::Message() << k.extraWidth << " hide " << k.hideArrow << " kind " << int(k.kind));
        // Right edge R = left + width; the arrow fits while extent + X + 27 < R.
        c->SetWidth(extent + x + 27 - c->GetDrawLeft() + k.extraWidth);
        c->Header().SetHideArrow(k.hideArrow);
        c->SetSortKind(k.kind);
        const QImage shot = Shot(g.grid);
        // The engraved arrow's shadow runs along its base: y+6 ascending, y descending.
        const int baseY = k.kind == skAscending ? ya + 6 : ya;
        EXPECT_EQ(PixelAt(shot, xa + 1, baseY) == kDark, k.arrow);
    }
}

TEST(GridProbe, CtrlHomeAndEndLandOnASelectedRow)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int from;
        int row;
        std::vector<int> rows;
    };
    ProbeGrid g(3, 30);
    g.grid.SetOptions(goHeader | goGrid | goMultiSelect | goSelectFullRow);
    for (const Case& c : {Case{Qt::Key_End, Qt::ControlModifier, 5, 29, {29}},
                          Case{Qt::Key_Home, Qt::ControlModifier, 25, 0, {0}},
                          // Ctrl with Shift keeps adding the range.
                          Case{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, 25, 29, ProbeGrid::Range(25, 29)},
                          Case{Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 3, 0, ProbeGrid::Range(0, 3)}}) {
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key) << " from " << c.from);
        g.grid.SelectCell(0, c.from, {}, true, false);
        QTest::keyClick(&g.grid, c.key, c.mods);
        EXPECT_EQ(g.grid.GetSelectedRow(), c.row);
        EXPECT_EQ(g.SelectedRows(), c.rows);
    }
}
