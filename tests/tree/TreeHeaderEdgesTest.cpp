// Header and tree edges that only show in unusual shapes: a header over a
// tree whose rows have almost no room, a stored record that names a
// nonsensical width for new columns, a border band whose colour changes
// while shown, what an HTML export keeps of the tree's border and colours,
// header check boxes as large as the tree's check images, and a column
// narrowed to nothing.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreeExport.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

TEST(TreeHeaderEdges, AHeaderOverAShortTreeStillFindsItsColumns)
{
    // The rows have a few pixels only: the header's lower half lies deeper
    // than the rows' area is tall, and still belongs to its columns.
    TDataStringTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    TDTHeader& header = tree.Header();
    for (int i = 0; i < 3; ++i)
        header.Columns().AddColumn().SetWidth(100);
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoHotTrack, hoHeaderClickAutoSort});
    tree.resize(300, header.Height() + 4);
    std::vector<TColumnIndex> clicked;
    tree.OnHeaderClick = [&](TDTHeader*, const TDTHeaderHitInfo& hit) { clicked.push_back(hit.Column); };
    tree.show();
    QApplication::processEvents();
    ASSERT_LT(tree.viewport()->height(), header.Height());

    QWidget* widget = header.Widget();
    const QPoint low(150, header.Height() - 3);
    QTest::mouseMove(widget, low);
    EXPECT_EQ(header.Columns().HotIndex(), 1);
    QTest::mouseClick(widget, Qt::LeftButton, {}, low);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], 1);
    EXPECT_EQ(header.SortColumn(), 1);
    // Below the whole tree is still outside every column.
    EXPECT_EQ(header.Columns().ColumnAtPoint(QPoint(150, tree.height() + header.Height() + 1), true), InvalidColumn);
}

TEST(TreeHeaderEdges, ANewColumnWidthFromARecordStaysWithinTheColumnLimits)
{
    TDataStringTree source;
    QByteArray record;
    source.Header().SaveToStream(record);
    // Marker, version and a column count of 0; the width for new columns follows.
    ASSERT_EQ(qFromLittleEndian<int32_t>(record.constData() + 8), 0);
    for (const int32_t stored : {-500, 0, 5, 2000000000}) {
        QByteArray damaged = record;
        qToLittleEndian<int32_t>(stored, damaged.data() + 12);
        TDataStringTree tree;
        tree.Header().LoadFromStream(damaged);
        TDataTreeColumns& columns = tree.Header().Columns();
        TDataTreeColumn& a = columns.AddColumn();
        TDataTreeColumn& b = columns.AddColumn();
        for (const TDataTreeColumn* c : {&a, &b}) {
            EXPECT_GE(c->Width(), c->MinWidth()) << stored;
            EXPECT_LE(c->Width(), c->MaxWidth()) << stored;
        }
        EXPECT_EQ(b.LeftEdge(), a.Width()) << stored;
        EXPECT_EQ(columns.GetTotalWidth(), a.Width() + b.Width()) << stored;
    }
}

TEST(TreeHeaderEdges, ANewBorderColourRepaintsTheBand)
{
    TDataStringTree tree;
    tree.SetBorderWidth(6);
    tree.resize(200, 120);
    tree.show();
    QApplication::processEvents();
    // The band lies outside the rows' area, around it.
    const QRect rows = tree.viewport()->geometry();
    const auto bandRepainted = [&](const std::function<void()>& change) {
        treetest::PaintCatcher watch;
        tree.installEventFilter(&watch);
        change();
        QApplication::processEvents();
        tree.removeEventFilter(&watch);
        return watch.painted.contains(QPoint(rows.left() - 3, rows.center().y()))
            && watch.painted.contains(QPoint(rows.center().x(), rows.bottom() + 3));
    };
    EXPECT_TRUE(bandRepainted([&] { tree.Colors().SetColor(TDTColors::BorderColor, 0x000000FF); }));
    EXPECT_EQ(tree.grab().toImage().pixelColor(rows.left() - 3, rows.center().y()), QColor(Qt::red));
    // Taking over another tree's colours brings its border colour along.
    TDataStringTree other;
    other.Colors().SetColor(TDTColors::BorderColor, 0x0000FF00);
    EXPECT_TRUE(bandRepainted([&] { tree.Colors().Assign(other.Colors()); }));
}

TEST(TreeHeaderEdges, AnHtmlTableBorderFollowsTheTreesBorder)
{
    struct Case {
        TBaseDataTree::TDTBorderStyle style;
        int width;
        const char* expected; // nullptr: no border attribute at all
    };
    const Case cases[] = {
        {TBaseDataTree::bsSingleBorder, 0, " border=\"1\" frame=box"},
        {TBaseDataTree::bsSingleBorder, 3, " border=\"4\" frame=box"},
        {TBaseDataTree::bsNoBorder, 3, nullptr},
    };
    for (const Case& c : cases) {
        TDataStringTree tree;
        tree.SetBorderStyle(c.style);
        tree.SetBorderWidth(c.width);
        tree.SetRootNodeCount(1);
        const QString html = ExportToHtml(&tree, txAll);
        if (c.expected)
            EXPECT_TRUE(html.contains(QLatin1String(c.expected))) << c.width << qPrintable(html.left(600));
        else
            EXPECT_FALSE(html.contains(QLatin1String("border=\""))) << qPrintable(html.left(600));
    }
}

TEST(TreeHeaderEdges, AColourThePaintTextHandlerSetsReachesTheHtmlCell)
{
    TDataStringTree tree;
    tree.SetRootNodeCount(2);
    PDataNode red = tree.GetFirst();
    tree.OnPaintText = [red](TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex, TDSTTextType) {
        if (node == red)
            canvas->setPen(QColor(255, 0, 0));
    };
    const QString html = ExportToHtml(&tree, txAll);
    // Only the recoloured row's cell carries a style of its own.
    EXPECT_EQ(html.count(QLatin1String("color: #FF0000;")), 1) << qPrintable(html);
    EXPECT_EQ(html.count(QLatin1String("<td class=\"normalborder\"  height=")), 1) << qPrintable(html);
}

TEST(TreeHeaderEdges, AHeaderCheckBoxIsAsLargeAsTheTreesCheckImages)
{
    TDataStringTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    TDTHeader& header = tree.Header();
    TDataTreeColumn& column = header.Columns().AddColumn();
    column.SetWidth(200);
    column.SetText(QStringLiteral("Checked"));
    column.SetCheckBox(true);
    header.SetHeight(40);
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoShowImages});
    TDTImageList images(24, 24);
    for (int i = 0; i < 21; ++i) {
        QPixmap p(24, 24);
        p.fill(QColor(200, 20, 20));
        images.Add(p);
    }
    tree.SetCustomCheckImages(&images);
    tree.resize(300, 120);
    tree.show();
    QApplication::processEvents();
    const QImage shot = header.Widget()->grab().toImage();
    ASSERT_TRUE(column.ImageDrawn());
    const QRect box = column.ImageBounds();
    EXPECT_EQ(box.size(), QSize(24, 24));
    // The bounds a click is tested against cover the whole picture.
    EXPECT_EQ(shot.pixelColor(box.topLeft()), QColor(200, 20, 20));
    EXPECT_EQ(shot.pixelColor(box.bottomRight()), QColor(200, 20, 20));
}

namespace {
QStringList g_warnings;
void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}
} // namespace

TEST(TreeHeaderEdges, AColumnNarrowedToNothingPaintsQuietly)
{
    TDataStringTree tree;
    TDTHeader& header = tree.Header();
    for (int width : {80, 0, 80}) {
        TDataTreeColumn& column = header.Columns().AddColumn();
        column.SetMinWidth(0);
        column.SetWidth(width);
        column.SetText(QStringLiteral("Caption"));
    }
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
    tree.resize(300, 100);
    tree.show();
    QApplication::processEvents();
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
    (void)header.Widget()->grab();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << qPrintable(g_warnings.join('\n'));
}
