// Reading order beyond the cells themselves: the tooltip laid over a cut-off
// label, the editor's text over the cell's, the column order a loaded tree
// takes from its direction, what the header repaints around a column that
// changes, and a right-to-left header and its rows scrolled together.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"
#include "tree/DataTreesEdit.h"
#include "tree/DataTreesHint.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace tree_reading_order_test {

using treetest::BuildOutline;

namespace {

// The bounding box of the text's ink: dark grey pixels (the tooltip's frame and
// coloured marks stay out).
QRect Ink(const QImage& image, const QRect& area)
{
    QRect box;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qGray(p) < 100 && std::abs(qRed(p) - qGreen(p)) < 25 && std::abs(qGreen(p) - qBlue(p)) < 25)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// One row in a tree of the given direction; with columns, two of 110 pixels
// fill the 220 pixel client area. By default its texts are too long for their
// cells; with an image, column 1 shows one before its text.
struct RowTree {
    TDTImageList images{16, 16};
    QString texts[2] = {QStringLiteral("alpha beta gamma delta"), QStringLiteral("one two three four five six")};
    TDataStringTree tree;
    PDataNode node = nullptr;

    RowTree(Qt::LayoutDirection direction, bool columns, bool image = false)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        font.setStyleStrategy(QFont::NoAntialias);
        tree.setFont(font);
        tree.setLayoutDirection(direction);
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions()
                                           - TDTPaintOptions{toShowTreeLines, toShowButtons, toShowRoot, toThemeAware});
        tree.DoStateChange({}, {tsUseThemes});
        tree.SetHintMode(hmTooltip);
        tree.resize(columns ? 220 : 90, 80);
        if (columns) {
            tree.Header().Columns().AddColumn().SetWidth(110);
            tree.Header().Columns().AddColumn().SetWidth(110);
            tree.Header().SetMainColumn(0);
            tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
        }
        if (image) {
            QPixmap red(16, 16);
            red.fill(Qt::red);
            images.Add(red);
            tree.SetImages(&images);
            tree.OnGetImageIndex = [](TBaseDataTree*, PDataNode, TDTImageKind kind, TColumnIndex column, bool&, int& index) {
                if (column == 1 && (kind == ikNormal || kind == ikSelected))
                    index = 0;
            };
        }
        node = BuildOutline(tree, "a")[0];
        tree.OnGetText = [this](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType type, QString& text) {
            if (type == ttNormal)
                text = texts[column == 1 ? 1 : 0];
        };
        tree.OnNewText = [this](TBaseDataTree*, PDataNode, TColumnIndex column, const QString& text) {
            texts[column == 1 ? 1 : 0] = text;
        };
        tree.show();
        QApplication::processEvents();
        tree.setFocus();
    }
};

} // namespace

TEST(TreeReadingOrder, TheTooltipLiesOverTheCutOffLabelFromWhereItStartsReading)
{
    struct Case {
        Qt::LayoutDirection direction;
        bool columns;
        TColumnIndex column;
    };
    const Case cases[] = {
        {Qt::LeftToRight, false, NoColumn}, {Qt::LeftToRight, true, 0}, {Qt::LeftToRight, true, 1},
        // Right to left: cut off at the client's left edge, and at its own
        // column's left edge (the column is not the leftmost one).
        {Qt::RightToLeft, false, NoColumn}, {Qt::RightToLeft, true, 0}, {Qt::RightToLeft, true, 1},
    };
    for (const Case& c : cases) {
        RowTree t(c.direction, c.columns);
        const bool rtl = c.direction == Qt::RightToLeft;
        const std::string what = std::string(rtl ? "RTL" : "LTR") + " column " + std::to_string(c.column);
        const QRect row = t.tree.GetDisplayRect(t.node, c.column, false);
        const QRect cell = c.columns ? row : QRect(0, row.top(), t.tree.viewport()->width(), row.height());
        const QImage image = t.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect label = Ink(image, cell);
        ASSERT_FALSE(label.isEmpty()) << what;
        const QPoint at = label.center();
        QHelpEvent help(QEvent::ToolTip, at, t.tree.viewport()->mapToGlobal(at));
        QApplication::sendEvent(t.tree.viewport(), &help);
        TDataTreeHintWindow* hint = t.tree.HintWindow();
        ASSERT_TRUE(hint && hint->isVisible()) << what << ": a cut-off label gets its tooltip";
        const QImage shot = hint->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect text = Ink(shot, shot.rect().adjusted(2, 2, -2, -2))
                               .translated(t.tree.viewport()->mapFromGlobal(hint->geometry().topLeft()));
        ASSERT_FALSE(text.isEmpty()) << what;
        // The full text starts where the label's text starts: its left end,
        // or right to left its right end.
        if (rtl) {
            EXPECT_LE(std::abs(text.right() - label.right()), 3) << what << ": hint " << text.right() << ", label " << label.right();
        } else {
            EXPECT_LE(std::abs(text.left() - label.left()), 3) << what << ": hint " << text.left() << ", label " << label.left();
        }
        EXPECT_LE(std::abs(text.center().y() - label.center().y()), 2) << what;
    }
}

TEST(TreeReadingOrder, ColumnsWithAutoOrderingFollowTheDirectionWhenLoadedAndWhenItChanges)
{
    const std::vector<TColumnIndex> inOrder{0, 1, 2};
    const std::vector<TColumnIndex> reversed{2, 1, 0};
    const std::vector<TColumnIndex> stored{1, 0, 2};
    struct Case {
        Qt::LayoutDirection direction;
        bool autoOrdering;
        std::vector<TColumnIndex> loaded;
    };
    const Case cases[] = {
        {Qt::RightToLeft, true, reversed},
        {Qt::LeftToRight, true, inOrder},
        {Qt::RightToLeft, false, stored},
    };
    for (const Case& c : cases) {
        TDataStringTree tree;
        tree.resize(400, 100);
        tree.setLayoutDirection(c.direction);
        if (c.autoOrdering)
            tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() + TDTAutoOptions{toAutoBidiColumnOrdering});
        tree.BeginLoading();
        TDataTreeColumns& columns = tree.Header().Columns();
        for (int i = 0; i < 3; ++i)
            columns.AddColumn().SetWidth(50);
        // Positions read back from a stored header: the first two swapped.
        columns[0].SetPosition(1);
        columns[1].SetPosition(0);
        tree.EndLoading();
        tree.show();
        QApplication::processEvents();
        EXPECT_EQ(columns.PositionArray(), c.loaded) << c.direction << " " << c.autoOrdering;
        // The positions the walk uses agree with the order.
        int left = 0, right = 0;
        columns.GetColumnBounds(c.loaded.front(), left, right);
        EXPECT_EQ(left, c.direction == Qt::RightToLeft ? tree.viewport()->width() - 150 : 0);
        tree.setLayoutDirection(c.direction == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
        if (c.autoOrdering)
            EXPECT_EQ(columns.PositionArray(), c.direction == Qt::RightToLeft ? inOrder : reversed) << c.direction;
        else
            EXPECT_EQ(columns.PositionArray(), stored);
    }
}

TEST(TreeReadingOrder, AColumnsRepaintReachesTheBorderItsChangesMoveTowards)
{
    struct Case {
        Qt::LayoutDirection direction;
        bool fullRepaint;
        TColumnIndex column;
        int left, right;  // the header columns repainted; -1: to the edge
    };
    // Columns of 100 and 80 pixels: at 0..99 and 100..179 left to right, at
    // 120..219 and 220..299 right to left (against the right edge of 300).
    const Case cases[] = {
        {Qt::LeftToRight, false, 1, 100, -1},
        {Qt::RightToLeft, false, 0, 0, 219},
        {Qt::LeftToRight, true, 1, 0, -1},
        {Qt::RightToLeft, true, 0, 0, -1},
    };
    for (const Case& c : cases) {
        TDataStringTree tree;
        tree.setLayoutDirection(c.direction);
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        tree.resize(300, 100);
        TDTHeader& header = tree.Header();
        header.Columns().AddColumn().SetWidth(100);
        header.Columns().AddColumn().SetWidth(80);
        header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible}
                          + (c.fullRepaint ? TDTHeaderOptions{hoFullRepaintOnResize} : TDTHeaderOptions{}));
        tree.show();
        QApplication::processEvents();
        treetest::PaintCatcher recorder;
        header.Widget()->installEventFilter(&recorder);
        // Let the first paints settle, until a pass of the event loop paints nothing on its own.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            recorder.painted = QRegion();
            QApplication::processEvents();
            return recorder.painted.isEmpty();
        }));
        header.InvalidateHeader(&header.Columns()[c.column], true);
        QApplication::processEvents();
        const QRect r = recorder.painted.boundingRect();
        const std::string what = std::string(c.direction == Qt::RightToLeft ? "RTL" : "LTR") + (c.fullRepaint ? " full" : "");
        EXPECT_EQ(r.left(), c.left) << what;
        EXPECT_EQ(r.right(), c.right < 0 ? header.Widget()->width() - 1 : c.right) << what;
    }
}

TEST(TreeReadingOrder, ScrolledRightToLeftHeaderEdgesGridLinesAndSplittersMeet)
{
    // Three columns (200 + 100 + 150) in 320 pixels, scrolled from the right end
    // to the left end: the header's painted edges, the rows' grid lines, the
    // splitter zones and the column hit tests must move together.
    constexpr QRgb kGrid = 0xFF0000FF;
    TDataStringTree tree;
    tree.setLayoutDirection(Qt::RightToLeft);
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowVertGridLines});
    tree.Colors().SetColor(TDTColors::GridLineColor, TColor(0xFF0000));
    tree.resize(320, 100);
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();
    for (int width : {200, 100, 150})
        columns.AddColumn().SetWidth(width);
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
    PDataNode node = BuildOutline(tree, "a")[0];
    tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) { text = QStringLiteral("x"); };
    tree.show();
    QApplication::processEvents();
    ASSERT_EQ(tree.viewport()->width(), 320);
    const int range = tree.RangeX();
    ASSERT_EQ(range, 450);
    for (int offset : {0, -40, 320 - range}) {
        tree.SetOffsetX(offset);
        QApplication::processEvents();
        const QImage rows = tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage head = header.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int y = tree.GetDisplayRect(node, NoColumn, false).center().y();
        const QRgb background = head.pixel(head.width() / 2, head.height() / 2);
        std::vector<int> lines;
        for (int x = 0; x < rows.width(); ++x)
            if (rows.pixel(x, y) == kGrid)
                lines.push_back(x);
        ASSERT_FALSE(lines.empty()) << offset;
        for (int x : lines) {
            // The header draws an edge down its whole height at the same x.
            int drawn = 0;
            for (int hy = 0; hy < head.height(); ++hy)
                drawn += head.pixel(x, hy) != background;
            EXPECT_GE(drawn, head.height() - 2) << "offset " << offset << " x " << x;
            if (x + 3 >= rows.width())
                continue;  // the last column's own end: nothing starts after it
            // Right of the line a column starts: the splitter there sizes it,
            // and header and rows hit the same column on either side.
            const TColumnIndex right = columns.ColumnAtPoint(QPoint(x + 3, 5), true);
            ASSERT_GE(right, 0) << x;
            int left = 0, end = 0;
            columns.GetColumnBounds(right, left, end);
            EXPECT_EQ(left, x + 1) << "offset " << offset;
            EXPECT_TRUE(header.FindSplitterColumn(QPoint(x, -5))) << "offset " << offset << " x " << x;
            EXPECT_EQ(columns.SizingIndex(), right);
            for (int dx : {-3, 3}) {
                THitInfo hit;
                tree.GetHitTestInfoAt(x + dx, y, true, hit);
                EXPECT_EQ(hit.HitColumn, columns.ColumnAtPoint(QPoint(x + dx, 5), true)) << "offset " << offset << " x " << x + dx;
            }
        }
    }
}

TEST(TreeReadingOrder, TheEditorsTextStartsWhereTheCellsTextWasPainted)
{
    // Column 1 shows an image before its text; with grid extensions the
    // editor covers the whole cell, yet its text must stay past the image.
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
        for (bool grid : {false, true}) {
            RowTree t(direction, true, true);
            t.texts[1] = QStringLiteral("WWW");
            t.tree.TreeOptions().SetMiscOptions(t.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable}
                                                + (grid ? TDTMiscOptions{toGridExtensions} : TDTMiscOptions{}));
            const bool rtl = direction == Qt::RightToLeft;
            const std::string what = std::string(rtl ? "RTL" : "LTR") + (grid ? " grid" : "");
            t.tree.viewport()->update();
            QApplication::processEvents();
            const QRect cell = t.tree.GetDisplayRect(t.node, 1, false);
            const QImage image = t.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect label = Ink(image, cell);
            ASSERT_FALSE(label.isEmpty()) << what;
            ASSERT_TRUE(t.tree.EditNode(t.node, 1)) << what;
            auto* link = dynamic_cast<TStringEditLink*>(t.tree.EditLink());
            QLineEdit* edit = link ? qobject_cast<QLineEdit*>(link->Editor()) : nullptr;
            ASSERT_NE(edit, nullptr) << what;
            // No selection and no cursor: only the text is dark.
            edit->deselect();
            edit->setReadOnly(true);
            const QImage shot = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect text = Ink(shot, shot.rect().adjusted(2, 2, -2, -2)).translated(edit->pos());
            ASSERT_FALSE(text.isEmpty()) << what;
            if (grid) {
                EXPECT_EQ(rtl ? edit->geometry().left() : edit->geometry().right(), rtl ? cell.left() : cell.right())
                    << what << ": the editor covers the cell";
            }
            // A line edit keeps right-aligned text a few pixels further in
            // (room for the glyphs' overhang and the cursor).
            if (rtl)
                EXPECT_LE(std::abs(text.right() - label.right()), 6) << what << ": editor " << text.right() << ", label " << label.right();
            else
                EXPECT_LE(std::abs(text.left() - label.left()), 3) << what << ": editor " << text.left() << ", label " << label.left();
        }
}

}  // namespace tree_reading_order_test
