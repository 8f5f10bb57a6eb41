// Right-to-left reading order: what a mirrored tree paints and what its hit
// test answers must be the same place, found from the rendered pixels.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>

#include <QPainter>

#include <gtest/gtest.h>

using treetest::BuildOutline;

namespace {

constexpr QRgb kButtonFrame = 0xFFC800C8;   // tree line colour: the button's frame
constexpr QRgb kCheck = 0xFF00A000;
constexpr QRgb kState = 0xFF0000DC;
constexpr QRgb kNormal = 0xFFDC0000;
constexpr QRgb kSelection = 0xFFFFC800;

TColor Code(QRgb c)
{
    return TColor(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
}

QPixmap Solid(QRgb c)
{
    QPixmap p(16, 16);
    p.fill(QColor::fromRgb(c));
    return p;
}

// A check box on a selected row takes on the selection's tint (half of it).
QRgb Tinted(QRgb c, QRgb selection)
{
    QImage p(1, 1, QImage::Format_ARGB32_Premultiplied);
    p.fill(QColor::fromRgb(c));
    QPainter wash(&p);
    wash.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QColor tint = QColor::fromRgb(selection);
    tint.setAlpha(128);
    wash.fillRect(p.rect(), tint);
    wash.end();
    return p.pixel(0, 0) | 0xFF000000;
}

// A right-to-left text tree: "a" has a child, a check box, a state and a
// normal image and is selected; with columns, the second column's text is
// right-aligned.
struct RtlTree {
    QHash<QPair<PDataNode, TColumnIndex>, QString> texts;
    TDTImageList stateImages{16, 16};
    TDTImageList normalImages{16, 16};
    TDTImageList checkImages{16, 16};
    TDataStringTree tree;
    std::vector<PDataNode> n;

    explicit RtlTree(bool columns, int width = 320)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        font.setStyleStrategy(QFont::NoAntialias);
        tree.setFont(font);
        tree.setLayoutDirection(Qt::RightToLeft);
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware, toShowTreeLines, toUseBlendedImages}
                                           + TDTPaintOptions{toShowRoot, toShowButtons});
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        tree.DoStateChange({}, {tsUseThemes});
        tree.resize(width, 120);
        tree.Colors().SetColor(TDTColors::TreeLineColor, Code(kButtonFrame));
        for (auto index : {TDTColors::UnfocusedSelectionColor, TDTColors::UnfocusedSelectionBorderColor,
                           TDTColors::FocusedSelectionColor, TDTColors::FocusedSelectionBorderColor})
            tree.Colors().SetColor(index, Code(kSelection));
        stateImages.Add(Solid(kState));
        normalImages.Add(Solid(kNormal));
        for (int i = 0; i < 25; ++i)
            checkImages.Add(Solid(kCheck));
        tree.SetStateImages(&stateImages);
        tree.SetImages(&normalImages);
        tree.SetCustomCheckImages(&checkImages);
        if (columns) {
            TDTHeader& header = tree.Header();
            header.Columns().AddColumn().SetWidth(200);
            header.Columns().AddColumn().SetWidth(100);
            header.Columns()[1].SetAlignment(taRightJustify);
            header.SetFont(font);
            header.SetMainColumn(0);
            header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
        }
        n = BuildOutline(tree, "a\n b\nc");
        texts[{n[0], NoColumn}] = texts[{n[0], 0}] = QStringLiteral("alpha");
        texts[{n[0], 1}] = QStringLiteral("xy");
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType type, QString& text) {
            if (type == ttNormal)
                text = texts.value({node, column});
        };
        tree.OnGetImageIndex = [](TBaseDataTree*, PDataNode, TDTImageKind kind, TColumnIndex column, bool&, int& index) {
            if (column <= 0 && kind != ikOverlay)
                index = 0;
        };
        tree.SetCheckType(n[0], ctCheckBox);
        tree.SetSelected(n[0], true);
        tree.show();
        QApplication::processEvents();
    }
    QImage image() { return tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRect row(PDataNode node) { return tree.GetDisplayRect(node, NoColumn, false).translated(-tree.OffsetX(), 0); }
    void click(QPoint p)
    {
        QMouseEvent press(QEvent::MouseButtonPress, p, tree.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, tree.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &release);
        QApplication::processEvents();
    }
};

// The bounding box of the pixels of one colour (or, with dark, of text-dark pixels) inside an area.
QRect Box(const QImage& image, const QRect& area, QRgb color, bool dark = false)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (dark ? qGray(p) < 80 && p != kState && p != kNormal : p == color)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

int Count(const QImage& image, const QRect& area, QRgb color)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) == color;
    return count;
}

} // namespace

TEST(TreeRightToLeft, PaintedElementsAndHitTestAgree)
{
    struct Case {
        const char* what;
        QRgb color;
        THitPosition expected;
    };
    const Case cases[] = {
        {"expand button", kButtonFrame, hiOnItemButtonExact},
        {"check box", Tinted(kCheck, kSelection), hiOnItemCheckbox},
        {"state image", kState, hiOnStateIcon},
        {"normal image", kNormal, hiOnNormalIcon},
        {"label", kSelection, hiOnItemLabel},
    };
    for (bool columns : {false, true}) {
        RtlTree t(columns);
        const QImage image = t.image();
        const QRect row = t.row(t.n[0]);
        const int cellWidth = columns ? 200 : t.tree.viewport()->width();
        int cellLeft = 0, cellRight = 0;
        if (columns)
            t.tree.Header().Columns().GetColumnBounds(0, cellLeft, cellRight);
        const QRect cell(cellLeft, row.top(), cellWidth, row.height());
        QRect previous;
        for (const Case& c : cases) {
            const QRect box = Box(image, cell, c.color);
            ASSERT_FALSE(box.isEmpty()) << c.what << " columns " << columns;
            // Mirrored: the row's elements follow each other from the cell's right edge.
            if (previous.isNull())
                EXPECT_GT(box.left(), cell.center().x()) << c.what << " columns " << columns;
            else
                EXPECT_LT(box.right(), previous.left()) << c.what << " columns " << columns;
            previous = box;
            THitInfo hit;
            t.tree.GetHitTestInfoAt(box.center().x(), box.center().y(), true, hit);
            EXPECT_EQ(hit.HitNode, t.n[0]) << c.what;
            EXPECT_EQ(hit.HitColumn, columns ? 0 : NoColumn) << c.what;
            EXPECT_TRUE(hit.HitPositions.contains(c.expected)) << c.what << " columns " << columns << " at " << box.center().x();
        }
        // The label's text is drawn inside its selection box.
        const QRect label = Box(image, cell, kSelection).adjusted(1, 1, -1, -1);
        EXPECT_LT(Count(image, label, kSelection), label.width() * label.height() * 9 / 10) << "columns " << columns;
        if (columns) {
            // A right-aligned column reads from the right: its text sits at the cell's left end.
            const QRect second(cellLeft + 200, row.top(), 100, row.height());
            const QRect text = Box(image, second, 0, true);
            ASSERT_FALSE(text.isEmpty());
            EXPECT_LT(text.right(), second.center().x());
            THitInfo hit;
            t.tree.GetHitTestInfoAt(text.center().x(), text.center().y(), true, hit);
            EXPECT_EQ(hit.HitColumn, 1);
            EXPECT_TRUE(hit.HitPositions.contains(hiOnItemLabel));
            t.tree.GetHitTestInfoAt(second.right() - 3, text.center().y(), true, hit);
            EXPECT_FALSE(hit.HitPositions.contains(hiOnItemLabel));
        }
    }
}

TEST(TreeRightToLeft, ClicksOnTheDrawnButtonAndCheckBoxActOnThem)
{
    for (bool columns : {false, true}) {
        RtlTree t(columns);
        const QImage image = t.image();
        const QRect row = t.row(t.n[0]);
        const QRect rowArea(0, row.top(), t.tree.viewport()->width(), row.height());
        t.click(Box(image, rowArea, kButtonFrame).center());
        EXPECT_TRUE(t.n[0]->States.contains(vsExpanded)) << "columns " << columns;
        t.click(Box(image, rowArea, Tinted(kCheck, kSelection)).center());
        EXPECT_EQ(t.n[0]->CheckState, csCheckedNormal) << "columns " << columns;
    }
}

TEST(TreeRightToLeft, ColumnsFollowTheTreesReadingOrderUnlessGivenTheirOwn)
{
    TDataStringTree tree;
    TDataTreeColumns& columns = tree.Header().Columns();
    columns.AddColumn();
    columns.AddColumn().SetBiDiMode(cbdRightToLeftReadingOnly);
    EXPECT_FALSE(columns[1].Options().contains(coParentBidiMode));
    columns[1].SetBiDiMode(cbdLeftToRight);
    tree.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(columns[0].BiDiMode(), cbdRightToLeft);
    EXPECT_TRUE(columns[0].Options().contains(coParentBidiMode)) << "following the tree is not a choice of its own";
    EXPECT_EQ(columns[1].BiDiMode(), cbdLeftToRight);
    EXPECT_TRUE(tree.IsRightToLeft(0));
    EXPECT_FALSE(tree.IsRightToLeft(1));
    EXPECT_TRUE(tree.IsRightToLeft(NoColumn));
    // A new column starts in the tree's order; one told to follow again takes it at once.
    EXPECT_EQ(columns.AddColumn().BiDiMode(), cbdRightToLeft);
    columns[1].SetOptions(columns[1].Options() + TDTColumnOptions{coParentBidiMode});
    EXPECT_EQ(columns[1].BiDiMode(), cbdRightToLeft);
    tree.setLayoutDirection(Qt::LeftToRight);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(columns[i].BiDiMode(), cbdLeftToRight) << i;
}

TEST(TreeRightToLeft, HeaderCellsAndSplittersLieWhereTheRowsAndHeaderArePainted)
{
    // Two columns (200 + 100) narrower than the 320 pixels of the client
    // area lie against its right edge, header and rows alike.
    RtlTree t(true);
    TDataTreeColumns& columns = t.tree.Header().Columns();
    columns[0].SetText(QStringLiteral("Name"));
    columns[1].SetText(QStringLiteral("Size"));
    QApplication::processEvents();
    ASSERT_EQ(t.tree.viewport()->width(), 320);
    QWidget* headerWidget = t.tree.Header().Widget();
    const QImage header = headerWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage rows = t.image();
    const int h = header.height();
    // Edge lines run down the whole header; caption pixels are dark ones elsewhere.
    const QRgb background = header.pixel(2, h / 2);
    std::vector<int> captionXs;
    std::vector<int> edgeXs;
    for (int x = 0; x < header.width(); ++x) {
        int dark = 0;
        int drawn = 0;
        for (int y = 0; y < h; ++y) {
            dark += qGray(header.pixel(x, y)) < 100;
            drawn += header.pixel(x, y) != background;
        }
        if (drawn >= h - 2)
            edgeXs.push_back(x);
        else if (dark > 0)
            captionXs.push_back(x);
    }
    ASSERT_FALSE(captionXs.empty());
    // Two captions, split by the widest gap between caption pixels.
    size_t split = 1;
    for (size_t i = 1; i < captionXs.size(); ++i)
        if (captionXs[i] - captionXs[i - 1] > captionXs[split] - captionXs[split - 1])
            split = i;
    const int captions[2] = {(captionXs.front() + captionXs[split - 1]) / 2, (captionXs[split] + captionXs.back()) / 2};
    // "Name" reads from the right end of column 0, which lies at 20..220.
    EXPECT_GT(captionXs[split - 1], 200);
    const QPoint inHeader(0, -h / 2);
    const QRect row = t.row(t.n[0]);
    const QRect button = Box(rows, QRect(0, row.top(), 320, row.height()), kButtonFrame);
    ASSERT_FALSE(button.isEmpty());
    for (TColumnIndex c : {0, 1}) {
        // The header's hit test finds the column whose caption is painted there...
        EXPECT_EQ(columns.ColumnAtPoint(QPoint(captions[c], 5), true), c) << "caption of column " << c;
        // ...and the tree's hit test the same column in the rows below it.
        THitInfo hit;
        t.tree.GetHitTestInfoAt(captions[c], row.center().y(), true, hit);
        EXPECT_EQ(hit.HitColumn, c);
    }
    // The main column's button is painted inside the main column's header cell.
    int left = 0, right = 0;
    columns.GetColumnBounds(0, left, right);
    EXPECT_EQ(left, 20);
    EXPECT_GE(button.left(), left);
    EXPECT_LT(button.right(), right);
    EXPECT_LT(captions[0], right);
    // The painted edge between the two cells is a splitter: right to left it
    // ends the right column, and dragging it to the left widens that column.
    int boundary = -1;
    for (int x : edgeXs)
        if (x > 200 && x < 240)
            boundary = x;
    ASSERT_NE(boundary, -1);
    EXPECT_TRUE(t.tree.Header().FindSplitterColumn(QPoint(boundary, -h / 2)));
    EXPECT_EQ(columns.SizingIndex(), 1);
    const QPoint from(boundary, h / 2);
    const QPoint to(boundary - 20, h / 2);
    QTest::mousePress(headerWidget, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(headerWidget, from + (to - from) * i / 4);
    QTest::mouseRelease(headerWidget, Qt::LeftButton, {}, to);
    EXPECT_EQ(columns[1].Width(), 120);
    EXPECT_EQ(columns[0].Width(), 200);
    // The columns still end at the right edge: the block grew to the left.
    columns.GetColumnBounds(1, left, right);
    EXPECT_EQ(right, 320);
    EXPECT_LE(std::abs(left - to.x()), 1);
}

TEST(TreeRightToLeft, ARowWiderThanTheClientStartsScrolledToItsRightEnd)
{
    const int w = 60;
    RtlTree t(false, w);
    const int range = t.tree.RangeX();
    ASSERT_GT(range, w + 20);
    // Offset 0 counts from the right end: the row's start (button, images) is in view.
    EXPECT_EQ(t.tree.OffsetX(), 0);
    EXPECT_EQ(t.tree.EffectiveOffsetX(), range - w);
    const QRect row = t.row(t.n[0]);
    const QRect area(0, row.top(), w, row.height());
    const auto hitAt = [&](QPoint p) {
        THitInfo hit;
        t.tree.GetHitTestInfoAt(p.x(), p.y(), true, hit);
        return hit.HitPositions;
    };
    QImage image = t.image();
    const QRect button = Box(image, area, kButtonFrame);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(hitAt(button.center()).contains(hiOnItemButtonExact));
    const QRect check = Box(image, area, Tinted(kCheck, kSelection));
    ASSERT_FALSE(check.isEmpty());
    EXPECT_TRUE(hitAt(check.center()).contains(hiOnItemCheckbox));
    // Scrolled to the far end the label's end shows at the left, and is hit there.
    t.tree.SetOffsetX(w - range);
    EXPECT_EQ(t.tree.EffectiveOffsetX(), 0);
    image = t.image();
    EXPECT_TRUE(Box(image, area, kButtonFrame).isEmpty());
    const QRect label = Box(image, area, kSelection);
    ASSERT_FALSE(label.isEmpty());
    EXPECT_LT(label.left(), 10);
    EXPECT_TRUE(hitAt(label.center()).contains(hiOnItemLabel));
}

TEST(TreeRightToLeft, TheRubberBandSelectsTheLabelWhereItIsDrawn)
{
    RtlTree t(false);
    const QRect label = Box(t.image(), QRect(0, 0, 320, t.row(t.n[0]).bottom() + 1), kSelection);
    ASSERT_FALSE(label.isEmpty());
    t.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    const int below = t.row(t.n[2]).bottom() + 10;
    const auto band = [&](QPoint from, QPoint to) {
        t.tree.ClearSelection();
        QTest::mousePress(t.tree.viewport(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(t.tree.viewport(), from + (to - from) * i / 4);
        QTest::mouseRelease(t.tree.viewport(), Qt::LeftButton, {}, to);
        return t.n[0]->States.contains(vsSelected);
    };
    // Over the right half of the drawn label: selected.
    EXPECT_TRUE(band(QPoint(315, below), QPoint(label.center().x(), label.center().y())));
    // Over the empty left part of the row, where a left-to-right label would be: not.
    EXPECT_FALSE(band(QPoint(3, below), QPoint(label.left() - 6, label.center().y())));
}
