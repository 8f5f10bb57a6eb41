// The tree header: defaults, heights and their percentages, the fixed-area
// repair with its rotating odd pixel, auto-spring, sorting, and the stored
// header record with older versions and damaged data.
#include "TreeTestSupport.h"
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

using treetest::Damaged;

namespace {

// A shown tree without frame or scroll bars, so its client area is exact.
struct HeaderTree {
    TDataStringTree tree;
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();

    explicit HeaderTree(std::vector<int> widths = {}, int width = 400, int height = 300)
    {
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        tree.resize(width, height);
        tree.show();
        for (int w : widths)
            columns.AddColumn().SetWidth(w);
        QApplication::processEvents();
    }
    void Fix(int i)
    {
        TDTColumnOptions o = columns[i].Options();
        o += coFixed;
        columns[i].SetOptions(o);
    }
    void Resize(int width, int height)
    {
        tree.resize(width, height);
        QApplication::processEvents();
    }
};

bool ValidOrder(const TDataTreeColumns& columns)
{
    std::vector<TColumnIndex> order = columns.PositionArray();
    if (int(order.size()) != columns.Count())
        return false;
    std::sort(order.begin(), order.end());
    for (int i = 0; i < int(order.size()); ++i)
        if (order[size_t(i)] != i || columns[columns.PositionArray()[size_t(i)]].Position() != uint32_t(i))
            return false;
    return true;
}

// An independent writer of header records, field by field.
struct Record {
    QByteArray bytes;
    Record& i32(int32_t v)
    {
        char b[4];
        qToLittleEndian<int32_t>(v, b);
        bytes.append(b, 4);
        return *this;
    }
    Record& utf16(const QString& s)
    {
        i32(int32_t(s.size()));
        for (QChar c : s) {
            char b[2];
            qToLittleEndian<uint16_t>(c.unicode(), b);
            bytes.append(b, 2);
        }
        return *this;
    }
    Record& utf8(const QByteArray& s)
    {
        i32(int32_t(s.size()));
        bytes.append(s);
        return *this;
    }
    // One column record up to and including its options word (fields 1-12).
    Record& column(const QString& text, int width, uint32_t options)
    {
        utf16(text).utf16(QString());
        i32(width).i32(10).i32(10000).i32(0).i32(-1).i32(0).i32(4).i32(3).i32(0).i32(int32_t(options));
        return *this;
    }
    // Items 4-13 of the header.
    Record& settings(int height, uint32_t options)
    {
        i32(0).i32(int32_t(0xFF00000F)).i32(height).i32(int32_t(options)).i32(1).i32(0).i32(-12);
        utf8("DejaVu Sans").i32(0).i32(1);
        return *this;
    }
};

} // namespace

TEST(TreeHeader, DefaultsAndTheFirstColumn)
{
    TBaseDataTree tree;
    TDTHeader& header = tree.Header();
    EXPECT_FALSE(header.Visible());
    EXPECT_EQ(header.Height(), 19);
    EXPECT_EQ(header.Options().bits(), 522u);
    EXPECT_EQ(header.SortColumn(), NoColumn);
    EXPECT_EQ(header.MainColumn(), NoColumn);
    EXPECT_EQ(header.Style(), hsThickButtons);
    EXPECT_TRUE(header.CanWriteColumns());
    header.Columns().AddColumn();
    EXPECT_EQ(header.MainColumn(), 0);
    header.Columns().AddColumn();
    header.SetMainColumn(7);
    EXPECT_EQ(header.MainColumn(), 1); // clamped, never refused
}

namespace {

// A header class of a descendant tree, made through the class factories.
class TestColumn : public TDataTreeColumn {
public:
    TestColumn(TDataTreeColumns& owner, TColumnIndex index) : TDataTreeColumn(owner, index) { SetWidth(200); }
};

class TestHeader : public TDTHeader {
public:
    using TDTHeader::TDTHeader;
    bool CanWriteColumns() const override { return false; }
};

class FactoryTree : public TBaseDataTree {
public:
    FactoryTree() { ReplaceHeader(GetHeaderClass()); }
    std::unique_ptr<TDTHeader> GetHeaderClass() override { return std::make_unique<TestHeader>(this); }
    std::unique_ptr<TDataTreeColumn> GetColumnClass(TDataTreeColumns& owner, TColumnIndex index) override
    {
        return std::make_unique<TestColumn>(owner, index);
    }
};

} // namespace

TEST(TreeHeader, DescendantsReplaceHeaderAndColumnClasses)
{
    FactoryTree tree;
    EXPECT_FALSE(tree.Header().CanWriteColumns());
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    EXPECT_NE(dynamic_cast<TestColumn*>(&column), nullptr);
    EXPECT_EQ(column.Width(), 200);
    // Only one header widget lives in the tree.
    EXPECT_EQ(tree.findChildren<TDTHeaderWidget*>().size(), 1);
}

TEST(TreeHeader, HeightPercentagesWinOverTheLimits)
{
    HeaderTree t;
    t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoVisible});
    QApplication::processEvents();
    EXPECT_EQ(t.tree.viewport()->height() + t.header.Height(), 300);
    EXPECT_EQ(t.header.Widget()->geometry(), QRect(0, 0, 400, 19));
    EXPECT_EQ(t.tree.viewport()->geometry().top(), 19);

    t.header.SetMinHeight(50);
    EXPECT_EQ(t.header.Height(), 50);
    // 10 % of the 300 pixels of client and header.
    t.header.FixedAreaConstraints().SetConstraint(TDTFixedAreaConstraints::MaxHeightPercent, 10);
    EXPECT_EQ(t.header.Height(), 30);
    t.header.SetHeight(80);
    EXPECT_EQ(t.header.Height(), 30);
    EXPECT_EQ(t.tree.viewport()->geometry().top(), 30);

    // Percent coupling: a minimum above the maximum raises it.
    TDTFixedAreaConstraints& c = t.header.FixedAreaConstraints();
    c.SetConstraint(TDTFixedAreaConstraints::MaxWidthPercent, 50);
    c.SetConstraint(TDTFixedAreaConstraints::MinWidthPercent, 60);
    EXPECT_EQ(c.Get(TDTFixedAreaConstraints::MaxWidthPercent), 60);
    c.SetConstraint(TDTFixedAreaConstraints::MaxWidthPercent, 40);
    EXPECT_EQ(c.Get(TDTFixedAreaConstraints::MinWidthPercent), 40);
}

TEST(TreeHeader, FixedAreaShrinksEvenlyAndTheOddPixelRotates)
{
    HeaderTree t({200, 200, 50});
    t.Fix(0);
    t.Fix(1);
    t.header.FixedAreaConstraints().SetConstraint(TDTFixedAreaConstraints::MaxWidthPercent, 50);
    EXPECT_EQ(t.columns[0].Width(), 100);
    EXPECT_EQ(t.columns[1].Width(), 100);
    EXPECT_EQ(t.columns[2].Width(), 50);
    // Two odd pixels in a row go to different columns.
    t.Resize(398, 300);
    EXPECT_EQ(t.columns[0].Width() + t.columns[1].Width(), 199);
    t.Resize(396, 300);
    EXPECT_EQ(t.columns[0].Width(), 99);
    EXPECT_EQ(t.columns[1].Width(), 99);
}

// Minimums that leave too little room give way a tenth at a time, the
// widest column first: of equally wide columns the one whose minimum is
// highest, so equal columns end equal instead of one squeezed to 10.
TEST(TreeHeader, FixedMinimumsThatDoNotFitGiveWayEvenly)
{
    HeaderTree t({200, 200, 50});
    for (int i : {0, 1}) {
        t.columns[i].SetMinWidth(150);
        t.Fix(i);
    }
    t.header.FixedAreaConstraints().SetConstraint(TDTFixedAreaConstraints::MaxWidthPercent, 25);
    EXPECT_EQ(t.columns[0].Width(), 50);
    EXPECT_EQ(t.columns[1].Width(), 50);
    EXPECT_EQ(t.columns[2].Width(), 50);
}

// While the tree loads, the main and sort column are only stored; once it
// has loaded they are brought into the columns there are, as the setters
// do: a main column past the last would leave the rows without their tree
// lines, buttons and check boxes.
TEST(TreeHeader, ColumnsNamedWhileTheTreeLoadsAreClampedOnceItHasLoaded)
{
    TDataStringTree tree;
    tree.resize(300, 200);
    tree.BeginLoading();
    tree.Header().Columns().AddColumn();
    tree.Header().Columns().AddColumn();
    tree.Header().SetMainColumn(5);
    tree.Header().SetSortColumn(7);
    EXPECT_EQ(tree.Header().MainColumn(), 5) << "stored while loading";
    tree.EndLoading();
    EXPECT_EQ(tree.Header().MainColumn(), 1);
    EXPECT_EQ(tree.Header().SortColumn(), 1);
}

TEST(TreeHeader, SpringSharesPixelsAndOwesTheHalf)
{
    HeaderTree t({100, 100, 100});
    for (int i : {0, 2}) {
        TDTColumnOptions o = t.columns[i].Options();
        o += coAutoSpring;
        t.columns[i].SetOptions(o);
    }
    t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoAutoSpring});
    t.header.DistributeSpring(); // takes the current width as the start
    t.Resize(403, 300);
    EXPECT_EQ(t.columns[0].Width(), 101);
    EXPECT_EQ(t.columns[1].Width(), 100);
    EXPECT_EQ(t.columns[2].Width(), 101);
    EXPECT_FLOAT_EQ(t.columns[0].SpringRemainder(), 0.5f);
    EXPECT_FLOAT_EQ(t.columns[2].SpringRemainder(), 0.5f);
    t.Resize(404, 300); // one more pixel: each share of 0.5 completes a pixel
    EXPECT_EQ(t.columns[0].Width(), 102);
    EXPECT_EQ(t.columns[2].Width(), 102);
}

// An auto-fit still tells each column's resize in display order, with the
// total width already right, and leaves the edges laid out in that order;
// with an auto-size column that one takes the rest once the fit is done.
TEST(TreeHeader, AutoFitTellsEachResizeAndLaysTheColumnsOut)
{
    for (const bool autoResize : {false, true}) {
        SCOPED_TRACE(autoResize);
        HeaderTree t({50, 50, 50, 50});
        t.columns[2].SetPosition(0);  // display order 2, 0, 1, 3
        t.tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& text) {
            text = QString(2 + 3 * column, QLatin1Char('W'));
        };
        t.tree.SetRootNodeCount(2);
        if (autoResize) {
            t.header.SetAutoSizeIndex(3);
            t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoAutoResize});
        }
        std::vector<TColumnIndex> resized;
        t.tree.OnColumnResize = [&](TDTHeader*, TColumnIndex column) {
            resized.push_back(column);
            int sum = 0;
            for (int i = 0; i < t.columns.Count(); ++i)
                sum += t.columns[i].Width();
            EXPECT_EQ(t.columns.GetTotalWidth(), sum);
        };
        t.header.AutoFitColumns(false, smaNoColumn, 0, 2);
        const std::vector<TColumnIndex> expected = autoResize ? std::vector<TColumnIndex>{2, 0, 1, 3} : std::vector<TColumnIndex>{2, 0, 1};
        EXPECT_EQ(resized, expected);
        EXPECT_GT(t.columns[2].Width(), t.columns[1].Width());
        EXPECT_EQ(t.columns[2].LeftEdge(), 0);
        EXPECT_EQ(t.columns[0].LeftEdge(), t.columns[2].Width());
        EXPECT_EQ(t.columns[1].LeftEdge(), t.columns[2].Width() + t.columns[0].Width());
        EXPECT_EQ(t.columns[3].LeftEdge(), t.columns[1].LeftEdge() + t.columns[1].Width());
        if (autoResize)
            EXPECT_EQ(t.columns[3].Width(), std::max(400 - t.columns[3].LeftEdge(), t.columns[3].MinWidth()));
    }
}

TEST(TreeHeader, SortColumnAndDirection)
{
    HeaderTree t({50, 50, 50});
    t.header.ApplySortColumn(1, sdAscending);
    EXPECT_EQ(t.header.SortColumn(), 1);
    // The same column with another direction changes nothing.
    t.header.ApplySortColumn(1, sdDescending);
    EXPECT_EQ(t.header.SortDirection(), sdAscending);
    t.header.SetSortDirection(sdDescending);
    EXPECT_EQ(t.header.SortDirection(), sdDescending);
    t.header.SetSortColumn(9);
    EXPECT_EQ(t.header.SortColumn(), 2);
    // Removing the sort column leaves none; a column left of it moves it.
    t.columns.DeleteColumn(0);
    EXPECT_EQ(t.header.SortColumn(), 1);
    t.columns.DeleteColumn(1);
    EXPECT_EQ(t.header.SortColumn(), NoColumn);
}

TEST(TreeHeaderRecord, RoundTripKeepsEverything)
{
    HeaderTree a({120, 80, 60});
    a.columns[0].SetText(QStringLiteral("Name"));
    a.columns[1].SetText(QStringLiteral("Größe"));
    a.columns[1].SetHint(QStringLiteral("size on disk"));
    a.columns[2].SetAlignment(taRightJustify);
    a.columns[2].SetCaptionAlignment(taCenter);
    a.columns[2].SetPosition(0);
    a.Fix(2);
    a.header.SetOptions(a.header.Options() + TDTHeaderOptions{hoVisible, hoHotTrack});
    a.header.SetStyle(hsPlates);
    a.header.SetMainColumn(1);
    a.header.SetSortColumn(2);
    a.header.SetSortDirection(sdDescending);
    QFont font = a.header.Font();
    font.setFamily(QStringLiteral("Ünïcødé Sans"));
    font.setItalic(true);
    a.header.SetFont(font);
    QByteArray saved;
    a.header.SaveToStream(saved);

    HeaderTree b;
    b.header.LoadFromStream(saved);
    EXPECT_TRUE(b.columns.Equals(a.columns));
    EXPECT_EQ(b.columns.PositionArray(), (std::vector<TColumnIndex>{2, 0, 1}));
    EXPECT_EQ(b.header.MainColumn(), 1);
    EXPECT_EQ(b.header.SortColumn(), 2);
    EXPECT_EQ(b.header.SortDirection(), sdDescending);
    EXPECT_EQ(b.header.Style(), hsPlates);
    EXPECT_EQ(b.header.Font().family(), QStringLiteral("Ünïcødé Sans"));
    EXPECT_TRUE(b.header.Font().italic());
    EXPECT_TRUE(b.header.Visible());
    EXPECT_FALSE(b.header.States().contains(hstLoading));
    QByteArray again;
    b.header.SaveToStream(again);
    EXPECT_EQ(again, saved);
}

// A record read into a tree that sorts (by its own option or the header's
// click option) leaves the rows sorted by the record's column and
// direction, also when only the direction is new; otherwise only stored.
TEST(TreeHeaderRecord, ALoadedRecordSortsTheTreeByItsColumnAndDirection)
{
    struct Case {
        const char* name;
        bool clickSorts;  // the record's header options sort on a change
        bool autoSort;    // the reading tree's own automatic sort
        TColumnIndex column;
        TSortDirection direction;
        TColumnIndex columnBefore;  // the reading header's, set before the rows came
        const char* order;          // the rows afterwards, first column's texts
    };
    const Case cases[] = {
        {"another column", true, false, 1, sdAscending, NoColumn, "c b a "},
        {"the same column, the other direction", true, false, 0, sdDescending, 0, "c b a "},
        {"the tree sorts by itself", false, true, 0, sdAscending, NoColumn, "a b c "},
        {"nothing sorts", false, false, 0, sdDescending, NoColumn, "b c a "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderTree source({50, 50});
        if (c.clickSorts)
            source.header.SetOptions(source.header.Options() + TDTHeaderOptions{hoHeaderClickAutoSort});
        source.header.SetSortColumn(c.column);
        source.header.SetSortDirection(c.direction);
        QByteArray record;
        source.header.SaveToStream(record);

        HeaderTree t({50, 50});
        // The second column runs against the first.
        const QHash<QString, QString> second{{"a", "z"}, {"b", "y"}, {"c", "x"}};
        QHash<PDataNode, QString> names;
        t.tree.TreeOptions().SetAutoOptions(c.autoSort ? TDTAutoOptions{toAutoSort} : TDTAutoOptions{});
        const auto cell = [&](PDataNode node, TColumnIndex column) {
            return column == 1 ? second.value(names.value(node)) : names.value(node);
        };
        t.tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode x, PDataNode y, TColumnIndex column, int& result) {
            result = column < 0 ? 0 : cell(x, column).compare(cell(y, column));
        };
        t.header.SetSortColumn(c.columnBefore);
        for (const char* name : {"b", "c", "a"})
            names[t.tree.AddChild(nullptr)] = QString::fromLatin1(name);
        t.header.LoadFromStream(record);
        EXPECT_EQ(t.header.SortColumn(), c.column);
        EXPECT_EQ(t.header.SortDirection(), c.direction);
        QString order;
        for (PDataNode n = t.tree.GetFirst(); n; n = t.tree.GetNextSibling(n))
            order += names.value(n) + ' ';
        EXPECT_EQ(order, QString::fromLatin1(c.order));
    }
}

TEST(TreeHeaderRecord, ABooleanIsReadFromItsLowByte)
{
    // The one byte the parent-font flag changes in a record.
    HeaderTree a;
    a.header.SetParentFont(false);
    QByteArray off;
    a.header.SaveToStream(off);
    a.header.SetParentFont(true);
    QByteArray on;
    a.header.SaveToStream(on);
    ASSERT_EQ(off.size(), on.size());
    std::vector<qsizetype> differ;
    for (qsizetype i = 0; i < on.size(); ++i)
        if (on[i] != off[i])
            differ.push_back(i);
    ASSERT_EQ(differ.size(), 1u);
    // Any non-zero low byte is true, whatever its lowest bit.
    for (const char stored : {char(1), char(2), char(0x80)}) {
        QByteArray record = on;
        record[differ.front()] = stored;
        HeaderTree b;
        b.header.SetParentFont(false);
        b.header.LoadFromStream(record);
        EXPECT_TRUE(b.header.ParentFont()) << int(uint8_t(stored));
    }
}

TEST(TreeHeaderRecord, OlderVersionsReadOnlyTheirFields)
{
    const uint32_t plainOptions = 100607u - (1u << coVisible); // a hidden column in the options word
    {
        // Version 2: the options word is read but not applied; no caption
        // alignment, no limits, no new-column width.
        Record r;
        r.i32(-1).i32(2).i32(1).column(QStringLiteral("A"), 70, plainOptions).i32(5).i32(0).i32(0x112233);
        r.i32(0).settings(25, 522).i32(0).i32(0).i32(1);
        HeaderTree t;
        t.header.LoadFromStream(r.bytes);
        ASSERT_EQ(t.columns.Count(), 1);
        EXPECT_TRUE(t.columns[0].Visible());
        EXPECT_EQ(t.columns[0].Width(), 70);
        EXPECT_EQ(t.columns[0].Tag(), 5);
        EXPECT_EQ(t.columns[0].Color(), 0x112233u);
        EXPECT_EQ(t.columns.NewColumnWidth(), 50);
        EXPECT_EQ(t.header.SortDirection(), sdDescending);
    }
    {
        // No marker: version -1, so no tag, alignment, colour, main or sort column.
        Record r;
        r.i32(1).column(QStringLiteral("B"), 90, 100607u).i32(0).settings(22, 522);
        HeaderTree t;
        t.header.LoadFromStream(r.bytes);
        ASSERT_EQ(t.columns.Count(), 1);
        EXPECT_EQ(t.columns[0].Text(), QStringLiteral("B"));
        EXPECT_EQ(t.header.SortColumn(), NoColumn);
        EXPECT_EQ(t.header.Height(), 22);
    }
}

TEST(TreeHeaderRecord, DamagedRecordsRaiseAndLeaveAValidOrder)
{
    HeaderTree a({120, 80, 60, 40});
    a.columns[3].SetPosition(0);
    QByteArray saved;
    a.header.SaveToStream(saved);

    // Every truncation raises, keeps the loading state ended and the columns in order.
    for (qsizetype cut = 0; cut < saved.size(); cut += 3) {
        HeaderTree t;
        EXPECT_THROW(t.header.LoadFromStream(saved.left(cut)), EDataTreeError) << cut;
        EXPECT_FALSE(t.header.States().contains(hstLoading)) << cut;
        EXPECT_TRUE(ValidOrder(t.columns)) << cut;
    }

    struct Case { const char* what; QByteArray bytes; bool raises; };
    std::vector<Case> cases;
    {
        Record r; // a caption that claims two gigabytes
        r.i32(-1).i32(6).i32(1).i32(0x7FFFFFFF);
        cases.push_back({"huge text length", r.bytes, true});
    }
    {
        Record r; // a negative text length
        r.i32(-1).i32(6).i32(1).i32(-4);
        cases.push_back({"negative text length", r.bytes, true});
    }
    {
        Record r; // far more columns than bytes
        r.i32(-1).i32(6).i32(50000000);
        cases.push_back({"huge column count", r.bytes, true});
    }
    {
        Record r; // a font name longer than what is left
        r.i32(-1).i32(6).i32(0).i32(50).i32(0).i32(0).i32(19).i32(522).i32(0).i32(0).i32(-12).i32(1 << 30);
        cases.push_back({"huge font name", r.bytes, true});
    }
    {
        Record r; // positions that are no permutation
        r.i32(-1).i32(4).i32(3);
        for (int i = 0; i < 3; ++i)
            r.column(QString::number(i), 50 + i, 100607u).i32(0).i32(0).i32(0);
        r.i32(0).i32(0).i32(7);
        r.settings(19, 522).i32(0).i32(-1).i32(0);
        cases.push_back({"bad positions", r.bytes, false});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        HeaderTree t;
        if (k.raises)
            EXPECT_THROW(t.header.LoadFromStream(k.bytes), EDataTreeError);
        else
            EXPECT_NO_THROW(t.header.LoadFromStream(k.bytes));
        EXPECT_FALSE(t.header.States().contains(hstLoading));
        EXPECT_TRUE(ValidOrder(t.columns));
    }
    HeaderTree t;
    t.header.LoadFromStream(cases.back().bytes);
    EXPECT_EQ(t.columns.PositionArray(), (std::vector<TColumnIndex>{0, 1, 2}));
}

// A damaged record's margin and spacing are kept within the column sizes:
// the header's height rule adds half the spacing to it again.
TEST(TreeHeaderRecord, GapsFromADamagedRecordAreBounded)
{
    for (const int32_t gap : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(gap);
        Record r;  // version 2, one column whose margin and spacing are the given gap
        r.i32(-1).i32(2).i32(1).utf16(QStringLiteral("A")).utf16(QString());
        r.i32(70).i32(10).i32(10000).i32(0).i32(-1).i32(0).i32(gap).i32(gap).i32(0).i32(100607);
        r.i32(0).i32(0).i32(0x112233).i32(0).settings(25, 522).i32(0).i32(0).i32(1);
        HeaderTree t;
        t.tree.TreeOptions().SetAutoOptions(t.tree.TreeOptions().AutoOptions() + TDTAutoOptions{toAutoChangeScale});
        t.header.LoadFromStream(r.bytes);
        ASSERT_EQ(t.columns.Count(), 1);
        EXPECT_LE(std::abs(int64_t(t.columns[0].Spacing())), TDataTreeColumn::kMaxRecordGap);
        EXPECT_LE(std::abs(int64_t(t.columns[0].Margin())), TDataTreeColumn::kMaxRecordGap);
        QFont font = t.header.Font();
        font.setPointSize(font.pointSize() + 2);
        t.header.SetFont(font);
        EXPECT_GE(t.header.Height(), 0);
        EXPECT_LE(t.header.Height(), t.header.MaxHeight());
    }
}

// A damaged record's widths and limits are kept within what a record may
// carry, and so are its columns: the header's and the rows' sums over the
// columns then stay within an int.
TEST(TreeHeaderRecord, WidthsAndColumnCountFromADamagedRecordAreBounded)
{
    const int32_t huge = std::numeric_limits<int32_t>::max();
    Record r;  // version 2, three columns whose width and limits are the largest int
    r.i32(-1).i32(2).i32(3);
    for (int i = 0; i < 3; ++i) {
        r.utf16(QString::number(i)).utf16(QString());
        r.i32(huge).i32(huge).i32(huge).i32(0).i32(-1).i32(0).i32(4).i32(3).i32(0).i32(100607);
        r.i32(0).i32(0).i32(0x112233);
    }
    r.i32(0).i32(1).i32(2).settings(25, 522 | (1u << hoVisible)).i32(0).i32(0).i32(1);
    HeaderTree t;
    t.header.LoadFromStream(r.bytes);
    ASSERT_EQ(t.columns.Count(), 3);
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(t.columns[i].MaxWidth(), TDataTreeColumn::kMaxRecordWidth);
        EXPECT_LE(t.columns[i].Width(), t.columns[i].MaxWidth());
        EXPECT_GE(t.columns[i].Width(), t.columns[i].MinWidth());
        sum += t.columns[i].Width();
    }
    EXPECT_EQ(t.columns.GetTotalWidth(), sum);
    EXPECT_EQ(t.columns[2].GetLeft() + int64_t(t.columns[2].Width()), sum);
    // Painting the header and the rows sums the same widths (watched by the sanitizer run).
    t.tree.grab();

    // More columns than a record may hold, each a valid (empty) record.
    Record many;
    const int32_t count = TDataTreeColumn::kMaxRecordColumns + 1;
    many.i32(-1).i32(2).i32(count);
    many.bytes.append(QByteArray(qsizetype(count) * (8 + 13 * 4 + 4) + 64, '\0'));
    HeaderTree u;
    EXPECT_THROW(u.header.LoadFromStream(many.bytes), EDataTreeError);
    EXPECT_EQ(u.columns.Count(), 0);
}

// The column list is read whole before the header's columns are replaced:
// damage inside it leaves the columns the header had. Damage after it, in
// the header's own settings, keeps the columns read before it.
TEST(TreeHeaderRecord, WhatWasReadBeforeTheDamageStays)
{
    HeaderTree a({120, 80});
    a.columns[0].SetText(QStringLiteral("kept"));
    QByteArray saved;
    a.header.SaveToStream(saved);
    const qsizetype positionsStart = 12 + (4 + 8 + 4 + 13 * 4) + (4 + 4 + 13 * 4);
    const qsizetype listEnd = positionsStart + 2 * 4 + 4;

    Record tooMany;  // more columns than a record may hold, each a valid (empty) record
    const int32_t count = TDataTreeColumn::kMaxRecordColumns + 1;
    tooMany.i32(-1).i32(2).i32(count);
    tooMany.bytes.append(QByteArray(qsizetype(count) * (8 + 13 * 4 + 4) + 64, '\0'));
    Record badColumn;  // the second column's caption claims more than is left
    badColumn.i32(-1).i32(6).i32(2).column(QStringLiteral("new"), 60, 100607u).i32(0).i32(0).i32(0).i32(0x7FFFFFFF);
    badColumn.bytes.append(QByteArray(200, '\0'));

    struct Case { const char* what; QByteArray bytes; };
    const Case insideTheList[] = {
        {"cut in the first column", saved.left(12 + 10)},
        {"cut in the position array", saved.left(positionsStart + 4)},
        {"cut before the new-column width", saved.left(listEnd - 2)},
        {"too many columns", tooMany.bytes},
        {"a damaged second column", badColumn.bytes},
    };
    for (const Case& k : insideTheList) {
        SCOPED_TRACE(k.what);
        HeaderTree t({30, 70});
        t.columns[1].SetText(QStringLiteral("mine"));
        t.columns[1].SetPosition(0);
        t.columns.SetNewColumnWidth(44);
        EXPECT_THROW(t.header.LoadFromStream(k.bytes), EDataTreeError);
        ASSERT_EQ(t.columns.Count(), 2);
        EXPECT_EQ(t.columns[0].Width(), 30);
        EXPECT_EQ(t.columns[1].Width(), 70);
        EXPECT_EQ(t.columns[1].Text(), QStringLiteral("mine"));
        EXPECT_EQ(t.columns.PositionArray(), (std::vector<TColumnIndex>{1, 0}));
        EXPECT_EQ(t.columns.NewColumnWidth(), 44);
        EXPECT_FALSE(t.header.States().contains(hstLoading));
    }

    // Cut inside the settings after the list.
    HeaderTree t({30});
    EXPECT_THROW(t.header.LoadFromStream(saved.left(listEnd + 4)), EDataTreeError);
    ASSERT_EQ(t.columns.Count(), 2);
    EXPECT_EQ(t.columns[0].Text(), QStringLiteral("kept"));
    EXPECT_EQ(t.columns[1].Width(), 80);
    EXPECT_TRUE(ValidOrder(t.columns));
}

TEST(TreeHeaderRecord, WidthsAndHeightsOutsideTheDefaultLimitsComeBack)
{
    HeaderTree a({50, 50, 50});
    a.columns[0].SetMinWidth(0);
    a.columns[0].SetWidth(5);
    a.columns[1].SetMaxWidth(20000);
    a.columns[1].SetWidth(15000);
    a.columns[2].SetMinWidth(2);
    a.columns[2].SetMaxWidth(8);
    a.header.SetOptions(a.header.Options() + TDTHeaderOptions{hoVisible});
    a.header.SetMinHeight(4);
    a.header.SetHeight(8);
    ASSERT_EQ(a.header.Height(), 8);
    QByteArray saved;
    a.header.SaveToStream(saved);

    HeaderTree b;
    b.header.LoadFromStream(saved);
    ASSERT_EQ(b.columns.Count(), 3);
    EXPECT_EQ(b.columns[0].Width(), 5);
    EXPECT_EQ(b.columns[0].MinWidth(), 0);
    EXPECT_EQ(b.columns[1].Width(), 15000);
    EXPECT_EQ(b.columns[2].Width(), 8);
    EXPECT_EQ(b.columns[2].MinWidth(), 2);
    EXPECT_EQ(b.columns[2].MaxWidth(), 8);
    EXPECT_EQ(b.header.MinHeight(), 4);
    EXPECT_EQ(b.header.Height(), 8);
    EXPECT_TRUE(b.columns.Equals(a.columns));
}

TEST(TreeHeaderRecord, DamagedHeaderRecordsLeaveAValidColumnOrder)
{
    TBaseDataTree source;
    TDTHeader& header = source.Header();
    for (int i = 0; i < 4; ++i) {
        TDataTreeColumn& column = header.Columns().AddColumn();
        column.SetText(QStringLiteral("col %1").arg(i));
        column.SetWidth(40 + 10 * i);
    }
    header.Columns()[2].SetPosition(0);
    QByteArray saved;
    header.SaveToStream(saved);
    ASSERT_GT(saved.size(), 40);
    QRandomGenerator random(164);
    for (int round = 0; round < 3000; ++round) {
        TBaseDataTree tree;
        try {
            tree.Header().LoadFromStream(Damaged(saved, random));
        } catch (const EDataTreeError&) {
        } catch (const std::exception&) {
        }
        TDTHeader& loaded = tree.Header();
        if (loaded.Height() < 0 || loaded.Height() > 10000) {
            // A height the record brought outside every limit is limited once
            // the tree has a window (the percentages may still win over
            // MinHeight and MaxHeight).
            loaded.SetOptions(loaded.Options() + TDTHeaderOptions{hoVisible});
            tree.resize(200, 150);
            tree.show();
            QApplication::processEvents();
            ASSERT_GE(loaded.Height(), 0) << "round " << round;
            ASSERT_LE(loaded.Height(), 10000) << "round " << round;
            ASSERT_GE(tree.viewport()->y(), 0) << "round " << round;
        }
        TDataTreeColumns& columns = tree.Header().Columns();
        const int count = columns.Count();
        std::vector<bool> seen(size_t(count), false);
        for (int i = 0; i < count; ++i) {
            const int position = int(columns[i].Position());
            ASSERT_GE(position, 0) << "round " << round;
            ASSERT_LT(position, count) << "round " << round;
            ASSERT_FALSE(seen[size_t(position)]) << "round " << round;
            seen[size_t(position)] = true;
        }
    }
}

TEST(TreeHeaderRecord, AHeaderRecordWithANegativeHeightCannotKeepTheHeaderNegative)
{
    // Where the height lies in the record: two records that differ only there.
    const auto record = [](int height) {
        TBaseDataTree tree;
        tree.Header().Columns().AddColumn().SetWidth(60);
        tree.Header().SetHeight(height);
        tree.Header().FixedAreaConstraints().SetConstraint(TDTFixedAreaConstraints::MaxHeightPercent, 50);
        QByteArray bytes;
        tree.Header().SaveToStream(bytes);
        return bytes;
    };
    QByteArray bytes = record(33);
    const QByteArray other = record(34);
    ASSERT_EQ(bytes.size(), other.size());
    int at = 0;
    while (at < bytes.size() && bytes[at] == other[at])
        ++at;
    ASSERT_LT(at, bytes.size());
    const int32_t damaged = -9382115;
    std::memcpy(bytes.data() + at, &damaged, 4);

    TBaseDataTree tree;
    tree.Header().LoadFromStream(bytes);
    EXPECT_GE(tree.Header().Height(), 0);
    tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
    tree.resize(200, 150);
    tree.show();
    QApplication::processEvents();
    EXPECT_GE(tree.Header().Height(), 0);
    EXPECT_GE(tree.viewport()->y(), 0);
    // Set from code on a tree without a window, the same height is no better.
    TBaseDataTree fresh;
    fresh.Header().SetHeight(-40);
    EXPECT_GE(fresh.Header().Height(), 0);
}

TEST(TreeHeader, AHeaderOverAShortTreeStillFindsItsColumns)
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

TEST(TreeHeaderRecord, ANewColumnWidthFromARecordStaysWithinTheColumnLimits)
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
