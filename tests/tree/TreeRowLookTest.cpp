// What a row looks like and where it answers the mouse: the label box, the
// selection over a whole row, the texts inside the content rectangle, the
// expand buttons and the image lists, each found in the rendered pixels.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"
#include "tree/DataTreesHint.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPicture>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace tree_row_look_test {

using treetest::BuildOutline;

namespace {

constexpr QRgb kSelection = 0xFFFFC800;
constexpr QRgb kBorder = 0xFFC80000;

TColor Code(QRgb c)
{
    return TColor(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
}

QFont PlainFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// A shown text tree with one-coloured selections, a fixed font, no frame and
// no scroll bars, so viewport pixels are tree pixels. The focus frame, drawn
// over the label box, is left out: the box is looked at by itself (and the
// frame by a test of its own).
struct LookTree {
    QHash<QPair<PDataNode, TColumnIndex>, QString> texts;
    TDataStringTree tree;
    std::vector<PDataNode> n;

    explicit LookTree(const QString& outline, int width = 300)
    {
        tree.setFont(PlainFont());
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions()
                                           - TDTPaintOptions{toThemeAware, toShowTreeLines, toUseBlendedImages}
                                           + TDTPaintOptions{toHideFocusRect});
        tree.DoStateChange({}, {tsUseThemes});
        tree.resize(width, 120);
        for (auto index : {TDTColors::UnfocusedSelectionColor, TDTColors::FocusedSelectionColor})
            tree.Colors().SetColor(index, Code(kSelection));
        for (auto index : {TDTColors::UnfocusedSelectionBorderColor, TDTColors::FocusedSelectionBorderColor})
            tree.Colors().SetColor(index, Code(kSelection));
        n = BuildOutline(tree, outline);
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType type, QString& text) {
            if (type == ttNormal)
                text = texts.value({node, column}, texts.value({node, NoColumn}));
        };
    }
    void show()
    {
        tree.show();
        QApplication::processEvents();
    }
    QImage image() { return tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRect row(PDataNode node) { return tree.GetDisplayRect(node, NoColumn, false).translated(-tree.OffsetX(), 0); }
    THitPositions hit(int x, int y)
    {
        THitInfo info;
        tree.GetHitTestInfoAt(x, y, true, info);
        return info.HitPositions;
    }
    void click(QPoint p)
    {
        treetest::ClickViewport(tree, p);
        QApplication::processEvents();
    }
};

// The bounding box of the pixels of one colour (or, with other, of every other colour) inside an area.
QRect Box(const QImage& image, const QRect& area, QRgb color, bool other = false)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) == color) != other)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The tree's rows as PaintTree draws them with the given options.
QImage Paint(TBaseDataTree& tree, TDTInternalPaintOptions options, int width = 300, int height = 100)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    tree.PaintTree(painter, QRect(0, 0, width, height), QPoint(0, 0), options);
    return image;
}

} // namespace

TEST(TreeRowLook, TheLabelIsTheBoxItsSelectionIsPaintedIn)
{
    struct Case {
        bool rightToLeft;
        bool columns;
        TAlignment alignment;
    };
    const Case cases[] = {
        {false, false, taLeftJustify}, {true, false, taLeftJustify},  {false, true, taLeftJustify},
        {false, true, taCenter},       {false, true, taRightJustify}, {true, true, taLeftJustify},
        {true, true, taCenter},        {true, true, taRightJustify},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.rightToLeft ? "right to left" : "left to right") + (c.columns ? " column " : " tree ")
            + std::to_string(int(c.alignment));
        LookTree t(QStringLiteral("a\nb"));
        t.texts[{t.n[0], NoColumn}] = QStringLiteral("Hello folder");
        if (c.rightToLeft)
            t.tree.setLayoutDirection(Qt::RightToLeft);
        if (c.columns) {
            TDataTreeColumns& columns = t.tree.Header().Columns();
            columns.AddColumn().SetWidth(260);
            columns[0].SetAlignment(c.alignment);
        }
        t.tree.SetSelected(t.n[0], true);
        t.show();
        const QRect row = t.row(t.n[0]);
        int left = 0, right = t.tree.viewport()->width();
        if (c.columns)
            t.tree.Header().Columns().GetColumnBounds(0, left, right);
        const QRect cell(left, row.top(), right - left, row.height());
        const QImage image = t.image();
        const QRect box = Box(image, cell, kSelection);
        ASSERT_FALSE(box.isEmpty()) << what;
        const QRect text = Box(image, box, kSelection, true);
        ASSERT_FALSE(text.isEmpty()) << what;
        const int y = box.center().y();
        // Both ends of the box and the text's outer pixels are the label; one pixel out is not.
        for (int x : {box.left(), box.right(), text.left(), text.right()})
            EXPECT_TRUE(t.hit(x, y).contains(hiOnItemLabel)) << what << " x " << x << " box " << box.left() << ".." << box.right();
        for (int x : {box.left() - 1, box.right() + 1})
            EXPECT_FALSE(t.hit(x, y).contains(hiOnItemLabel)) << what << " x " << x;
        // A click on the box's last pixel on the text's trailing side selects the node.
        t.tree.ClearSelection();
        t.click(QPoint(c.rightToLeft ? box.left() : box.right(), y));
        EXPECT_TRUE(t.tree.GetSelected(t.n[0])) << what;
    }
}

// The text's display rectangle is the box its selection is painted in, so a
// tooltip sees a label cut off as soon as a pixel of that box is.
TEST(TreeRowLook, TheTextsDisplayRectIsItsPaintedBoxAndACutBoxGetsATooltip)
{
    for (bool rightToLeft : {false, true}) {
        for (bool columns : {false, true}) {
            const std::string what = std::string(rightToLeft ? "right to left" : "left to right") + (columns ? " column" : " tree");
            LookTree t(QStringLiteral("a\nb"));
            t.texts[{t.n[0], NoColumn}] = QStringLiteral("Hello folder");
            if (rightToLeft)
                t.tree.setLayoutDirection(Qt::RightToLeft);
            const TColumnIndex column = columns ? 0 : NoColumn;
            if (columns)
                t.tree.Header().Columns().AddColumn().SetWidth(260);
            t.tree.SetSelected(t.n[0], true);
            t.show();
            const QRect row = t.row(t.n[0]);
            const QImage image = t.image();
            const QRect box = Box(image, QRect(0, row.top(), image.width(), row.height()), kSelection);
            ASSERT_FALSE(box.isEmpty()) << what;
            const QRect text = t.tree.GetDisplayRect(t.n[0], column, true, true);
            EXPECT_EQ(text.left(), box.left()) << what;
            EXPECT_EQ(text.right(), box.right()) << what;
            if (!columns)
                continue;
            // Shrink the column to end exactly at the box, then to cut one text margin off it.
            t.tree.SetHintMode(hmTooltip);
            int left = 0, right = 0;
            t.tree.Header().Columns().GetColumnBounds(0, left, right);
            const int room = rightToLeft ? right - box.left() : box.right() + 1 - left;
            const int margin = t.tree.TextMargin();
            ASSERT_GT(margin, 1);
            // The column's last pixel is its grid line, not room for the label.
            for (int width : {room + 1, room + 1 - margin}) {
                t.tree.Header().Columns()[0].SetWidth(width);
                QApplication::processEvents();
                const bool cut = width <= room;
                const QPoint over = t.tree.GetDisplayRect(t.n[0], 0, true, true).center();
                EXPECT_TRUE(t.hit(over.x(), over.y()).contains(hiOnItemLabel)) << what << " width " << width;
                EXPECT_EQ(t.tree.ShowHintAt(over), cut) << what << " width " << width;
                EXPECT_EQ(t.tree.HintWindow() && t.tree.HintWindow()->isVisible(), cut) << what << " width " << width;
                t.tree.CancelHint();
            }
        }
    }
}

TEST(TreeRowLook, ARowSelectedAsAWholeIsOneBoxToTheRowsEnd)
{
    constexpr QRgb kFocused = 0xFF00C8C8;
    constexpr QRgb kColumn = 0xFF0000C0;
    LookTree t(QStringLiteral("a\nb"));
    t.tree.TreeOptions().SetSelectionOptions({toFullRowSelect});
    for (auto index : {TDTColors::UnfocusedSelectionBorderColor, TDTColors::FocusedSelectionBorderColor})
        t.tree.Colors().SetColor(index, Code(kBorder));
    t.tree.Colors().SetColor(TDTColors::FocusedSelectionColor, Code(kFocused));
    TDataTreeColumns& columns = t.tree.Header().Columns();
    for (int i = 0; i < 2; ++i) {
        TDataTreeColumn& column = columns.AddColumn();
        column.SetWidth(100);
        column.SetOptions(column.Options() - TDTColumnOptions{coParentColor, coStyleColor});
        column.SetColor(0xC00000);
    }
    t.texts[{t.n[0], NoColumn}] = QStringLiteral("x");
    t.tree.SetSelected(t.n[0], true);
    t.show();
    t.tree.clearFocus();
    QApplication::processEvents();
    ASSERT_EQ(t.tree.viewport()->width(), 300);
    ASSERT_FALSE(t.tree.hasFocus());
    const TDTInternalPaintOptions options{poBackground, poColumnColor, poDrawSelection};
    const QRect row = t.row(t.n[0]);
    const int y = row.center().y();
    const QRgb background = t.tree.Colors().BackgroundColor().rgb();

    // Past the last column the row is still selected, and framed only at its own end.
    QImage image = Paint(t.tree, options);
    EXPECT_EQ(image.pixel(250, y), kSelection);
    EXPECT_EQ(image.pixel(299, y), kBorder);
    EXPECT_EQ(image.pixel(250, row.top()), kBorder);
    EXPECT_EQ(image.pixel(250, t.row(t.n[1]).center().y()), background) << "the unselected row";
    // A popup tree shows the focused colours.
    t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toPopupMode});
    EXPECT_EQ(Paint(t.tree, options).pixel(250, y), kFocused);
    t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() - TDTPaintOptions{toPopupMode});

    // Round corners of a cell show the row's selection under them, not the column's colour.
    t.tree.SetSelectionCurveRadius(6);
    image = Paint(t.tree, options);
    EXPECT_NE(image.pixel(99, row.top()), kColumn);
    EXPECT_NE(image.pixel(99, row.top()), background);
    EXPECT_EQ(image.pixel(250, y), kSelection);
    t.tree.SetSelectionCurveRadius(0);

    // With horizontal grid lines the row's last pixel row keeps the tree's colour for the line.
    t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowHorzGridLines});
    image = Paint(t.tree, options);
    EXPECT_EQ(image.pixel(250, row.bottom()), background);
    EXPECT_EQ(image.pixel(250, row.bottom() - 1), kBorder);

    // Without the selection, or washed over the row, the erase draws no box.
    EXPECT_EQ(Paint(t.tree, {poBackground, poColumnColor}).pixel(250, y), background);
    t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toUseBlendedSelection});
    EXPECT_EQ(Paint(t.tree, options).pixel(250, y), background);
}

TEST(TreeRowLook, TextsStayInsideTheContentAHandlerLeaves)
{
    // A handler keeps the cell's last 60 pixels for a badge of its own.
    for (TAlignment alignment : {taLeftJustify, taRightJustify}) {
        LookTree t(QStringLiteral("a"));
        TDataTreeColumns& columns = t.tree.Header().Columns();
        columns.AddColumn().SetWidth(200);
        columns[0].SetAlignment(alignment);
        t.texts[{t.n[0], NoColumn}] = QStringLiteral("WWWWWWWWWWWWWWWWWWWW");
        int contentRight = 0;
        t.tree.OnBeforeCellPaint = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, TBaseDataTree::TDTCellPaintMode mode,
                                       const QRect&, QRect& content) {
            if (mode == TBaseDataTree::cpmPaint) {
                content.setRight(content.right() - 60);
                contentRight = content.right();
            }
        };
        t.show();
        const QImage image = t.image();
        const QRect row = t.row(t.n[0]);
        const QRect text = Box(image, QRect(0, row.top(), 200, row.height()), t.tree.Colors().BackgroundColor().rgb(), true);
        ASSERT_FALSE(text.isEmpty()) << int(alignment);
        ASSERT_GT(contentRight, 0);
        EXPECT_LE(text.right(), contentRight - t.tree.TextMargin()) << int(alignment);
        EXPECT_GT(text.right(), contentRight - 20) << int(alignment) << ": shortened to the content, not to less";
    }
}

TEST(TreeRowLook, ThemesDrawTheirGlyphForEveryButtonStyleAndPlainTrianglesAreBlack)
{
    constexpr QRgb kLines = 0xFFC800C8;
    LookTree t(QStringLiteral("a\n b\nc\n d"));
    t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowButtons, toShowRoot});
    t.tree.Colors().SetColor(TDTColors::TreeLineColor, Code(kLines));
    t.tree.ToggleNode(t.n[0]);
    t.show();
    // Both buttons, the expanded one and the collapsed one.
    const QRect rows = t.row(t.n[0]) | t.row(t.n[2]);
    const QRect buttons(0, rows.top(), t.tree.GetOffset(ofsCheckBox, t.n[0]), rows.height());
    const QRgb background = t.tree.Colors().BackgroundColor().rgb();
    const auto draw = [&](bool themed, TDTButtonStyle style) {
        t.tree.DoStateChange(themed ? TDataTreeStates{tsUseThemes} : TDataTreeStates{}, themed ? TDataTreeStates{} : TDataTreeStates{tsUseThemes});
        t.tree.SetButtonStyle(style);
        return t.image().copy(buttons);
    };
    const QImage themedBox = draw(true, bsRectangle);
    const QImage themedTriangle = draw(true, bsTriangle);
    const QImage triangle = draw(false, bsTriangle);
    QImage blank(themedBox.size(), themedBox.format());
    blank.fill(background);
    ASSERT_NE(themedBox, blank) << "the style draws a glyph";
    EXPECT_EQ(themedTriangle, themedBox);
    EXPECT_NE(triangle, themedBox);
    // Without themes a triangle is black, outline and all.
    int black = 0;
    for (int y = 0; y < triangle.height(); ++y)
        for (int x = 0; x < triangle.width(); ++x) {
            const QRgb p = triangle.pixel(x, y);
            EXPECT_TRUE(p == background || p == 0xFF000000) << x << "," << y << " " << std::hex << p;
            black += p == 0xFF000000;
        }
    EXPECT_GT(black, 2 * 12);
}

TEST(TreeRowLook, AnImageListItsOwnerDestroysIsForgottenByTheTreeAndHeader)
{
    LookTree t(QStringLiteral("a"));
    t.tree.OnGetImageIndex = [](TBaseDataTree*, PDataNode, TDTImageKind kind, TColumnIndex, bool&, int& index) {
        if (kind != ikOverlay)
            index = 0;
    };
    QPixmap red(16, 16);
    red.fill(QColor(220, 0, 0));
    auto images = std::make_unique<TDTImageList>(16, 16);
    images->Add(red);
    auto checks = std::make_unique<TDTImageList>(16, 16);
    for (int i = 0; i < 25; ++i)
        checks->Add(red);
    t.tree.SetImages(images.get());
    t.tree.SetStateImages(images.get());
    t.tree.SetCustomCheckImages(checks.get());
    t.tree.Header().SetImages(images.get());
    ASSERT_EQ(t.tree.CheckImageKind(), TBaseDataTree::ckCustom);
    // A copy of a list is a list of its own: destroying it leaves the original shown.
    { TDTImageList copy(*images); }
    EXPECT_EQ(t.tree.Images(), images.get());
    t.show();
    const QRect row = t.row(t.n[0]);
    EXPECT_GT(Box(t.image(), row, QColor(220, 0, 0).rgb()).width(), 16) << "state and normal image";

    images.reset();
    checks.reset();
    EXPECT_EQ(t.tree.Images(), nullptr);
    EXPECT_EQ(t.tree.StateImages(), nullptr);
    EXPECT_EQ(t.tree.CustomCheckImages(), nullptr);
    EXPECT_EQ(t.tree.CheckImageKind(), TBaseDataTree::ckSystemDefault);
    EXPECT_EQ(t.tree.Header().Images(), nullptr);
    // The row paints without them.
    EXPECT_TRUE(Box(t.image(), row, QColor(220, 0, 0).rgb()).isEmpty());
    EXPECT_EQ(t.tree.GetOffset(ofsLabel, t.n[0]), t.tree.GetOffset(ofsStateImage, t.n[0]));

    // A popup menu the header was given goes the same way.
    auto menu = std::make_unique<QMenu>();
    t.tree.Header().SetPopupMenu(menu.get());
    menu.reset();
    EXPECT_EQ(t.tree.Header().PopupMenu(), nullptr);
}

// A list the tree or its header shows that gains a picture, or takes
// another list's, repaints what shows it: the rows and column captions show
// the new pictures without waiting for some other cause of a paint.
TEST(TreeRowLook, AChangedImageListRepaintsTheTreeThatShowsIt)
{
    struct Case {
        const char* what;
        QWidget* (*set)(TBaseDataTree&, const TDTImageList*); // gives the widget that shows the list
    };
    const Case cases[] = {
        {"images", [](TBaseDataTree& t, const TDTImageList* l) { t.SetImages(l); return t.viewport(); }},
        {"state images", [](TBaseDataTree& t, const TDTImageList* l) { t.SetStateImages(l); return t.viewport(); }},
        {"check images", [](TBaseDataTree& t, const TDTImageList* l) { t.SetCustomCheckImages(l); return t.viewport(); }},
        {"header images",
         [](TBaseDataTree& t, const TDTImageList* l) {
             TDTHeader& header = t.Header();
             header.Columns().AddColumn().SetImageIndex(0);
             header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoShowImages});
             header.SetImages(l);
             return static_cast<QWidget*>(header.Widget());
         }},
    };
    QPixmap red(16, 16);
    red.fill(QColor(220, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LookTree t(QStringLiteral("a"));
        TDTImageList images(16, 16);
        QWidget* shown = c.set(t.tree, &images);
        ASSERT_NE(shown, nullptr);
        struct Recorder : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                paints += e->type() == QEvent::Paint;
                return false;
            }
        } recorder;
        shown->installEventFilter(&recorder);
        // The first paint after showing is not the one looked for.
        t.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.paints > 0; }));
        QApplication::processEvents();
        recorder.paints = 0;
        images.Add(red);
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.paints > 0; })) << "a picture added";
        recorder.paints = 0;
        TDTImageList other(16, 16);
        other.Add(red);
        other.Add(red);
        images = other;
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.paints > 0; })) << "another list's pictures taken";
        shown->removeEventFilter(&recorder);
    }
}

TEST(TreeRowLook, BandsKeepTheHorizontalGridLineOutOfTheirIndentation)
{
    constexpr QRgb kGrid = 0xFF00C800;
    for (bool rightToLeft : {false, true}) {
        LookTree t(QStringLiteral("a\n b\n  c"));
        if (rightToLeft)
            t.tree.setLayoutDirection(Qt::RightToLeft);
        t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions()
                                             + TDTPaintOptions{toShowTreeLines, toShowRoot, toShowHorzGridLines});
        t.tree.Colors().SetColor(TDTColors::GridLineColor, Code(kGrid));
        t.tree.SetLineMode(TBaseDataTree::lmBands);
        t.tree.ToggleNode(t.n[0]);
        t.tree.ToggleNode(t.n[1]);
        t.show();
        const QImage image = t.image();
        // b's row: two levels of bands, each open over its child, so each only a left edge.
        const QRect row = t.row(t.n[1]);
        const int width = t.tree.viewport()->width();
        const int indentation = 2 * t.tree.Indent();
        const QRect bands(rightToLeft ? width - indentation : 0, row.bottom(), indentation, 1);
        int inBands = 0;
        for (int x = bands.left(); x <= bands.right(); ++x)
            inBands += image.pixel(x, row.bottom()) == kGrid;
        EXPECT_LE(inBands, 2) << "right to left " << rightToLeft;
        // Past the indentation the row's grid line runs on.
        const int past = rightToLeft ? width - indentation - 5 : indentation + 5;
        EXPECT_EQ(image.pixel(past, row.bottom()), kGrid) << "right to left " << rightToLeft;
    }
}

TEST(TreeRowLook, TheHorizontalGridLineIsDottedInTheTreesLineStyle)
{
    constexpr QRgb kGrid = 0xFF00C800;
    for (bool solid : {false, true}) {
        LookTree t(QStringLiteral("a\nb\nc"));
        t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowHorzGridLines});
        t.tree.Colors().SetColor(TDTColors::GridLineColor, Code(kGrid));
        if (solid)
            t.tree.SetLineStyle(lsSolid);
        t.show();
        const QImage image = t.image();
        for (int i = 0; i < 3; ++i) {
            const int y = t.row(t.n[i]).bottom();
            // Right of the labels, where nothing else is drawn on the line.
            int grid = 0, neighbours = 0;
            for (int x = 150; x < 250; ++x) {
                const bool here = image.pixel(x, y) == kGrid;
                grid += here;
                neighbours += here && image.pixel(x + 1, y) == kGrid;
            }
            if (solid) {
                EXPECT_EQ(grid, 100) << "row " << i;
            } else {
                EXPECT_EQ(grid, 50) << "row " << i;
                EXPECT_EQ(neighbours, 0) << "row " << i;
            }
        }
    }
}

TEST(TreeRowLook, TheFocusedLabelIsFramedWheneverTheTreeHasTheFocus)
{
    // Focus given by a call (as by a click), not by a key: the frame shows
    // all the same, on the plain background and on a selection, and goes
    // with the focus.
    for (bool selected : {false, true}) {
        LookTree t(QStringLiteral("a\nb"));
        t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() - TDTPaintOptions{toHideFocusRect});
        t.texts[{t.n[0], NoColumn}] = QStringLiteral("Hello folder");
        t.show();
        t.tree.SetFocusedNode(t.n[0]);
        t.tree.SetSelected(t.n[0], selected);
        t.tree.activateWindow();
        t.tree.setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return t.tree.hasFocus(); })) << selected;
        const QRect label = t.tree.GetDisplayRect(t.n[0], NoColumn, true);
        ASSERT_FALSE(label.isEmpty());
        // Black pixels on the label box's top and bottom edges, where no text reaches.
        const auto frameInk = [&](const QImage& image) {
            int ink = 0;
            for (int x = label.left(); x <= label.right(); ++x)
                ink += (image.pixel(x, label.top()) == 0xFF000000u) + (image.pixel(x, label.bottom()) == 0xFF000000u);
            return ink;
        };
        EXPECT_GE(frameInk(t.image()), label.width()) << "selected " << selected;
        t.tree.clearFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !t.tree.hasFocus(); }));
        EXPECT_EQ(frameInk(t.image()), 0) << "selected " << selected;
    }
}

TEST(TreeRowLook, DottedLinesKeepTheirPhaseWhereverARepaintBegins)
{
    // A repaint of part of the window (a rubber band's strip, a row) draws
    // the dots of tree and grid lines where a whole repaint draws them, so
    // no seam shows where the two meet, scrolled sideways or not.
    for (int scrolled : {0, 3}) {
        LookTree t(QStringLiteral("a\n b\n c\nd"), 200);
        t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions()
                                             + TDTPaintOptions{toShowTreeLines, toShowHorzGridLines});
        t.tree.ToggleNode(t.n[0]);
        const TDTInternalPaintOptions options{poBackground, poGridLines};
        const QImage whole = Paint(t.tree, options, 200, 80);
        for (int left : {1, 2, 5}) {
            QImage part(200, 80, QImage::Format_RGB32);
            part.fill(Qt::magenta);
            {
                QPainter painter(&part);
                t.tree.PaintTree(painter, QRect(left + scrolled, 0, 200 - left, 80), QPoint(left, 0), options);
            }
            QImage shifted = whole;
            if (scrolled) {
                QImage wider(200 + scrolled, 80, QImage::Format_RGB32);
                wider.fill(Qt::magenta);
                QPainter painter(&wider);
                t.tree.PaintTree(painter, QRect(0, 0, 200 + scrolled, 80), QPoint(0, 0), options);
                painter.end();
                shifted = wider.copy(scrolled, 0, 200, 80);
            }
            int differing = 0;
            for (int y = 0; y < 80; ++y)
                for (int x = left; x < 200; ++x)
                    differing += part.pixel(x, y) != shifted.pixel(x, y);
            EXPECT_EQ(differing, 0) << "scrolled " << scrolled << ", from " << left;
        }
    }
}

TEST(TreeRowLook, TreeLinesAndBandsRunToTheRowsLastPixelOverItsGridLine)
{
    // The lines are drawn after the horizontal grid line and take the whole
    // row: a line down the tree stays unbroken, and a band's lower edge
    // continues the grid line on the row's last pixel row.
    constexpr QRgb kGrid = 0xFF00C800;
    constexpr QRgb kLine = 0xFF0000FF;
    for (bool bands : {false, true}) {
        LookTree t(QStringLiteral("a\n b\n  c\n d"), 200);
        t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions()
                                             + TDTPaintOptions{toShowTreeLines, toShowHorzGridLines});
        t.tree.Colors().SetColor(TDTColors::GridLineColor, Code(kGrid));
        t.tree.Colors().SetColor(TDTColors::TreeLineColor, Code(kLine));
        t.tree.SetLineStyle(lsSolid);
        if (bands)
            t.tree.SetLineMode(TBaseDataTree::lmBands);
        t.tree.ToggleNode(t.n[0]);
        t.tree.ToggleNode(t.n[1]);
        const QImage image = Paint(t.tree, {poBackground, poGridLines}, 200, 80);
        const int indent = t.tree.Indent();
        const int margin = t.tree.GetOffset(ofsMargin, t.n[0]);
        const int b = t.row(t.n[1]).bottom();
        const int c = t.row(t.n[2]).bottom();
        if (!bands) {
            // The line from a down to d passes b's and c's last pixel rows.
            const int x = margin + indent + indent / 2;
            EXPECT_EQ(image.pixel(x, b), kLine);
            EXPECT_EQ(image.pixel(x, c), kLine);
            continue;
        }
        // The band's left edges cross b's grid line; c, a closed leaf whose
        // parent has a sibling below, ends its two inner levels with a lower
        // edge on its last pixel row.
        EXPECT_EQ(image.pixel(margin, b), kGrid);
        EXPECT_EQ(image.pixel(margin + indent, b), kGrid);
        for (int x = margin + indent; x <= margin + 3 * indent; ++x)
            ASSERT_EQ(image.pixel(x, c), kGrid) << x;
        EXPECT_NE(image.pixel(margin + indent + 5, c - 1), kGrid);
    }
}

TEST(TreeRowLook, ButtonsAndLinesMeetOnTheRowsAlignmentPoint)
{
    // The button's centre and the horizontal lines lie one pixel above the
    // alignment point; a horizontal line ends on the label's first pixel.
    constexpr QRgb kLine = 0xFF0000FF;
    struct Case {
        int height;
        TDTNodeAlignment alignment;
        int align;
        int point;  // the alignment point within the row
    } cases[] = {
        {18, naProportional, 50, 4 + 50 * (18 - 9) / 100},
        {30, naFromTop, 10, 10},
        {31, naFromBottom, 12, 31 - 12},
    };
    for (const Case& c : cases) {
        LookTree t(QStringLiteral("a\n b"), 200);
        t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowTreeLines});
        t.tree.Colors().SetColor(TDTColors::TreeLineColor, Code(kLine));
        t.tree.SetLineStyle(lsSolid);
        t.tree.SetNodeAlignment(c.alignment);
        for (PDataNode node : t.n) {
            t.tree.SetNodeHeight(node, c.height);
            node->Align = uint8_t(c.align);
        }
        t.tree.ToggleNode(t.n[0]);
        const QImage image = Paint(t.tree, {poBackground}, 200, 2 * c.height);
        const QColor background = t.tree.Colors().BackgroundColor();
        // a's button: 9 pixels square, its top at the point - 4 - 1.
        const int left = t.tree.GetOffset(ofsToggleButton, t.n[0]);
        const QRect button = Box(image, QRect(left, 0, 9, c.height), background.rgb(), true);
        EXPECT_EQ(button, QRect(left, c.point - 5, 9, 9)) << c.height;
        // b's line: across at the point - 1, from the middle of its level up to its label.
        const int y = c.height + c.point - 1;
        const int mid = t.tree.GetOffset(ofsMargin, t.n[1]) + t.tree.Indent() + t.tree.Indent() / 2;
        const int label = t.tree.GetOffset(ofsLabel, t.n[1]);
        EXPECT_EQ(Box(image, QRect(mid + 1, c.height, 60, c.height), kLine), QRect(mid + 1, y, label - mid, 1)) << c.height;
    }
}

TEST(TreeRowLook, DottedLinesAreDrawnOnlyWhereTheRepaintReaches)
{
    // Rows as wide as very long captions make (millions of pixels): their
    // dotted grid lines are stepped over the part being repainted, not over
    // the whole width on every repaint of a few hundred pixels.
    struct WideTree : TBaseDataTree {
        int width = 0;
        int DoGetNodeWidth(PDataNode, TColumnIndex) override { return width; }
    };
    const auto setUp = [](WideTree& tree, int width) {
        tree.width = width;
        tree.resize(300, 100);
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowHorzGridLines});
        BuildOutline(tree, "a\nb\nc");
        tree.UpdateHorizontalScrollBar(false);
    };
    // What the grid lines add to a recorded picture (which holds every point
    // drawn) of a 300-pixel window of three rows.
    const auto linesRecorded = [&](int width) {
        WideTree tree;
        setUp(tree, width);
        const auto recorded = [&](TDTInternalPaintOptions options) {
            QPicture picture;
            QPainter painter(&picture);
            tree.PaintTree(painter, QRect(0, 0, 300, 60), QPoint(0, 0), options);
            painter.end();
            return int(picture.size());
        };
        return recorded({poBackground, poGridLines}) - recorded({poBackground});
    };
    // Rows narrower than the window, and rows of 200,000 pixels: the same.
    EXPECT_EQ(linesRecorded(200000), linesRecorded(100));
    // What shows is what showed: every other pixel of the window.
    WideTree tree;
    setUp(tree, 200000);
    ASSERT_GT(tree.RangeX(), 200000);
    const QImage image = Paint(tree, {poBackground, poGridLines}, 300, 60);
    int dots = 0;
    for (int x = 0; x < 300; ++x)
        dots += image.pixel(x, tree.DefaultNodeHeight() - 1) != tree.Colors().BackgroundColor().rgb();
    EXPECT_EQ(dots, 150);
}

}  // namespace tree_row_look_test
