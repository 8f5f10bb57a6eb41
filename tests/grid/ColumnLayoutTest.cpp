// The saved column layout: the store's sections, value names and types, a
// hand-written store with damaged values, the round trip and the defaults.
#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"
#include "platform/Registry.h"

#include "GridTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <limits>
#include <set>
#include <utility>

using qm::registry::Registry;
using qm::registry::RegValue;
using qm::registry::ValueType;

namespace {

// A grid of five columns with distinct widths, under a key of its own.
struct LayoutGrid {
    TGxGrid grid;
    // All tests share one Registry instance, so a fresh id in each key keeps layouts apart. The
    // member stays public so that a test can point a second grid at a layout saved by the first.
    QString key = QStringLiteral("\\Software\\Test\\Grid") + QUuid::createUuid().toString(QUuid::Id128);
    LayoutGrid()
    {
        // The widths are 50, 60, 70, 80 and 90, so a wrong width also tells which column it came
        // from.
        for (int i = 0; i < 5; ++i)
            grid.Columns()->Add(std::make_unique<TGxTextColumn>())->SetWidth(50 + i * 10);
        grid.AddRow(3);
    }
    // Columns are addressed by index, which a Move does not change; only the position changes.
    TGxCustomColumn* Col(int i) { return grid.Columns()->GetItem(i); }
    QString Section(const char* name) const { return key + QLatin1Char('\\') + QString::fromLatin1(name); }
    // Lists the column indices from the first display position to the last. An untouched grid
    // gives 0, 1, 2, 3, 4.
    std::vector<int> Order()
    {
        std::vector<int> order;
        // The count is fixed at five, so this suits only a grid that still has all its columns.
        // The last test deletes and adds columns and walks the positions itself.
        for (int p = 0; p < 5; ++p)
            order.push_back(grid.Columns()->GetPositionItem(p)->GetIndex());
        return order;
    }
};

} // namespace

TEST(ColumnLayout, SaveWritesTheSectionsNamesAndTypes)
{
    LayoutGrid g;
    g.Col(2)->SetSortKind(skDescending);
    g.Col(1)->SetVisible(false);
    g.Col(3)->SetSorted(true);
    g.grid.Columns()->Move(4, 0);
    g.grid.SaveColumnLayout(g.key, QString());
    // This refers to the one shared instance, so it also shows what later saves write. It is
    // const, which is why the write further down goes through Registry::instance().
    const Registry& store = Registry::instance();
    EXPECT_EQ(store.value(g.Section("Common"), QStringLiteral("ColumnsCount")), RegValue::dword(5));
    // Sort kinds are stored as words, flags as the texts "0" and "1", and counts, positions and
    // widths as dwords. These names and types are the stored format: changing one cuts off layouts
    // already saved.
    EXPECT_EQ(store.value(g.Section("Columns Sort Kind"), QStringLiteral("Column2")),
              RegValue::string(QStringLiteral("Descending")));
    EXPECT_EQ(store.value(g.Section("Columns Sort Kind"), QStringLiteral("Column0")),
              RegValue::string(QStringLiteral("Ascending")));
    EXPECT_EQ(store.value(g.Section("Visible Columns"), QStringLiteral("Column1")), RegValue::string(QStringLiteral("0")));
    EXPECT_EQ(store.value(g.Section("Sorted"), QStringLiteral("Column3")), RegValue::string(QStringLiteral("1")));
    // The number in a value name is the column's index and the data is its position. Column 4 was
    // moved to the front, so Column4 holds 0.
    EXPECT_EQ(store.value(g.Section("Positions"), QStringLiteral("Column4")), RegValue::dword(0));
    EXPECT_EQ(store.value(g.Section("Columns Sizes"), QStringLiteral("Column2")), RegValue::dword(70));
    // An integer stored as text stays text when written again.
    Registry::instance().setValue(g.Section("Columns Sizes"), QStringLiteral("Column0"), RegValue::string(QStringLiteral("1")));
    // The save keeps the stored type but not the stored data: the text "1" is replaced by the
    // current width, written as the text "50".
    g.grid.SaveColumnLayout(g.key, QString());
    EXPECT_EQ(store.value(g.Section("Columns Sizes"), QStringLiteral("Column0")), RegValue::string(QStringLiteral("50")));
    // The store file names the sections as keys below the grid's key.
    const QByteArray file = qmtest::readFile(Registry::instance().filePath());
    // The file is read with no explicit flush after the save, so the written values have to be on
    // disk by then.
    EXPECT_TRUE(file.contains("\\Columns Sort Kind]"));
    EXPECT_TRUE(file.contains("\"Column2\"=\"Descending\""));
}

TEST(ColumnLayout, NoKeyGivesTheDefaults)
{
    LayoutGrid g;
    g.Col(1)->SetSortKind(skDescending);
    g.Col(2)->SetVisible(false);
    g.grid.Columns()->Move(3, 0);
    // Nothing was saved under this key. A missing value means the default, not the current state,
    // so the three changes above must be undone.
    g.grid.LoadColumnLayout(g.key, QString());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g.Col(i)->SortKind(), skAscending) << i;
        EXPECT_TRUE(g.Col(i)->Visible()) << i;
        EXPECT_FALSE(g.Col(i)->Sorted()) << i;
        // No width was changed before the load, so this shows only that missing sizes leave the
        // widths as they were.
        EXPECT_EQ(g.Col(i)->Width(), 50 + i * 10) << i;
    }
    EXPECT_EQ(g.Order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ColumnLayout, HandWrittenStoreLoadsWithoutRaising)
{
    LayoutGrid g;
    Registry& store = Registry::instance();
    // Writes one value straight to the store, bypassing the save, so that types and texts a save
    // would not produce can be tried.
    auto set = [&](const char* section, int col, const RegValue& v) {
        store.setValue(g.Section(section), QStringLiteral("Column%1").arg(col), v);
    };
    set("Columns Sort Kind", 0, RegValue::string(QStringLiteral("ascending")));
    set("Columns Sort Kind", 1, RegValue::string(QStringLiteral("Ascending")));
    set("Columns Sort Kind", 2, RegValue::string(QStringLiteral("sideways")));
    set("Visible Columns", 3, RegValue::dword(0));
    set("Visible Columns", 4, RegValue::string(QStringLiteral("yes"))); // no number: the default
    set("Columns Sizes", 0, RegValue::string(QStringLiteral("123")));
    set("Columns Sizes", 1, RegValue::string(QStringLiteral("wide")));
    set("Positions", 0, RegValue::dword(9)); // out of range
    set("Positions", 1, RegValue::dword(0));
    set("Common", 0, RegValue::dword(1));
    EXPECT_NO_THROW(g.grid.LoadColumnLayout(g.key, QString()));
    // The match is exact and case-sensitive: only "Ascending" gives ascending, and other stored
    // text, such as "ascending" or "sideways", gives descending. A missing value gives ascending
    // instead, as the previous test shows.
    EXPECT_EQ(g.Col(0)->SortKind(), skDescending);
    EXPECT_EQ(g.Col(1)->SortKind(), skAscending);
    EXPECT_EQ(g.Col(2)->SortKind(), skDescending);
    // A dword 0 hides the column just as the text "0" written by a save does, so the load must
    // accept both types.
    EXPECT_FALSE(g.Col(3)->Visible());
    EXPECT_TRUE(g.Col(4)->Visible());
    EXPECT_EQ(g.Col(0)->Width(), 123);
    // The text "123" is read as a number, but "wide" is not one, so column 1 keeps the 60 it was
    // created with.
    EXPECT_EQ(g.Col(1)->Width(), 60);
    // Positions are taken as a whole or not at all. Column 1 asks for place 0, which is valid by
    // itself, yet the 9 for column 0 spoils the set and nothing moves.
    EXPECT_EQ(g.Order(), (std::vector<int>{0, 1, 2, 3, 4})) << "no permutation: the creation order stays";

    // Two columns claiming one place is no permutation either.
    set("Positions", 0, RegValue::dword(1));
    set("Positions", 1, RegValue::dword(1));
    EXPECT_NO_THROW(g.grid.LoadColumnLayout(g.key, QString()));
    EXPECT_EQ(g.Order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ColumnLayout, DamagedWidthsKeepTheCurrentWidthAndTheSumsHold)
{
    LayoutGrid g;
    Registry& store = Registry::instance();
    // Widths far past any screen, as a damaged store holds them.
    store.setValue(g.Section("Columns Sizes"), QStringLiteral("Column0"), RegValue::dword(0x7FFFFFFF));
    // Read as a signed 32-bit number this is -2, so the row covers a negative width, while its
    // neighbours cover widths that are far too large, one as a dword and one as text.
    store.setValue(g.Section("Columns Sizes"), QStringLiteral("Column1"), RegValue::dword(0xFFFFFFFE));
    store.setValue(g.Section("Columns Sizes"), QStringLiteral("Column2"), RegValue::string(QStringLiteral("2000000000")));
    g.grid.LoadColumnLayout(g.key, QString());
    // A stored width out of bounds is dropped, not cut to the limit: the column stays at 50
    // instead of growing to kMaxColumnWidth.
    EXPECT_EQ(g.Col(0)->Width(), 50);
    EXPECT_EQ(g.Col(1)->Width(), 60);
    EXPECT_EQ(g.Col(2)->Width(), 70);
    // Column 3 is 80 wide, so column 4 must start 80 further right. This shows that the edges were
    // computed from the kept widths.
    EXPECT_EQ(g.Col(4)->Left, g.Col(3)->Left + 80);

    // A width set in code is held to the same bound: the column edges and the
    // scroll range stay in order.
    for (int i = 0; i < 5; ++i)
        g.Col(i)->SetWidth(std::numeric_limits<int>::max());
    // SetWidth cuts an excessive value to the limit, unlike the load, which ignores it.
    EXPECT_EQ(g.Col(0)->Width(), kMaxColumnWidth);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(g.Col(i)->Left, g.Col(i - 1)->Left + kMaxColumnWidth) << i;
    // The limit has to be small enough for sums of widths to fit an int. Two columns at the int
    // maximum would already overflow, and the left edges would no longer increase.
    EXPECT_EQ(g.grid.VisibleColumnsWidth(), 5 * kMaxColumnWidth);
}

TEST(ColumnLayout, RoundTripReproducesTheLayout)
{
    LayoutGrid a;
    // Two moves are made so that the saved order is more than one column shifted from its place.
    a.grid.Columns()->Move(4, 1);
    a.grid.Columns()->Move(0, 3);
    a.Col(2)->SetWidth(133);
    a.Col(1)->SetVisible(false);
    a.Col(3)->SetSortKind(skDescending);
    a.Col(3)->SetSorted(true);
    a.grid.SaveColumnLayout(a.key, QStringLiteral("X"));

    LayoutGrid b;
    // The constructor gave b a key of its own. It is replaced by a's key, and the load below uses
    // the same name "X" as the save.
    b.key = a.key;
    int sorts = 0;
    b.grid.OnSortColumn = [&](TGxCustomGridControl*, int col, bool ascending) {
        ++sorts;
        EXPECT_EQ(col, 3);
        EXPECT_FALSE(ascending);
    };
    b.grid.LoadColumnLayout(b.key, QStringLiteral("X"));
    EXPECT_EQ(b.Order(), a.Order());
    EXPECT_EQ(b.Col(2)->Width(), 133);
    EXPECT_FALSE(b.Col(1)->Visible());
    EXPECT_TRUE(b.Col(3)->Sorted());
    EXPECT_EQ(b.Col(3)->SortKind(), skDescending);
    // Comparing every position includes column 1, which is hidden: a hidden column still keeps its
    // place in the display order.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.Col(i)->Position(), a.Col(i)->Position()) << i;
}

// The handlers a load calls (a column resized, the rows sorted) may delete
// or add columns: the load goes on with the columns still there, raises
// nothing, and leaves the display order a permutation of the columns.
TEST(ColumnLayout, HandlersThatDeleteOrAddColumnsDuringALoadEndItQuietly)
{
    LayoutGrid saved;
    saved.grid.Columns()->Move(4, 0);
    saved.Col(2)->SetSorted(true);
    // The widths 70 to 74 each differ from the fresh grid's 50 to 90 at the same index, so the
    // load has a real change to make for every column.
    for (int i = 0; i < 5; ++i)
        saved.Col(i)->SetWidth(70 + i);
    saved.grid.SaveColumnLayout(saved.key, QString());

    enum class Act { DeleteThisColumn, DeleteFirst, Clear, Add };
    struct Case {
        const char* name;
        bool onSort;  // in OnSortColumn, else in OnColumnResize
        Act act;
        // Each grid starts with five columns, so one deletion leaves 4, one addition 6 and a clear
        // 0.
        int count;    // columns left
    };
    const Case cases[] = {
        {"a resize deletes its column", false, Act::DeleteThisColumn, 4},
        {"a resize deletes the first column", false, Act::DeleteFirst, 4},
        {"a resize clears the columns", false, Act::Clear, 0},
        {"a resize adds a column", false, Act::Add, 6},
        {"the sort deletes its column", true, Act::DeleteThisColumn, 4},
        {"the sort clears the columns", true, Act::Clear, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutGrid g;
        g.key = saved.key;
        bool acted = false;
        auto act = [&](int col) {
            // The flag is set before the action runs, so an event raised by the action itself, or
            // by a later column of the same load, returns at once. Without this, a delete could
            // repeat and the expected counts would not hold.
            if (std::exchange(acted, true))
                return;
            TGxColumns* columns = g.grid.Columns();
            switch (c.act) {
            // The index comes from the event, so this removes the very column the load is working
            // on when it calls the handler.
            case Act::DeleteThisColumn: columns->Delete(col); break;
            case Act::DeleteFirst: columns->Delete(0); break;
            case Act::Clear: columns->Clear(); break;
            case Act::Add: columns->Add(std::make_unique<TGxTextColumn>()); break;
            }
        };
        // Only one of the two events gets the handler, so each row interrupts the load at a single
        // known stage.
        if (c.onSort)
            g.grid.OnSortColumn = [&](TGxCustomGridControl*, int col, bool) { act(col); };
        else
            g.grid.OnColumnResize = [&](TGxCustomGridControl*, int col) { act(col); };
        EXPECT_NO_THROW(g.grid.LoadColumnLayout(g.key, QString()));
        // If the event had not fired, the row would have tested nothing but an ordinary load.
        EXPECT_TRUE(acted);
        TGxColumns* columns = g.grid.Columns();
        ASSERT_EQ(columns->GetCount(), c.count);
        // A set drops duplicates, so a column listed at two positions makes it smaller than the
        // column count. After a clear, both loops below run zero times and the sizes still agree
        // at 0.
        std::set<TGxCustomColumn*> shown;
        for (int p = 0; p < columns->GetCount(); ++p) {
            shown.insert(columns->GetPositionItem(p));
            EXPECT_EQ(columns->GetPositionItem(p)->Position(), p);
        }
        EXPECT_EQ(int(shown.size()), c.count) << "each column once in display order";
        // The reverse check: each column reached by index must also appear in display order,
        // including one added during the load.
        for (int i = 0; i < columns->GetCount(); ++i)
            EXPECT_TRUE(shown.count(columns->GetItem(i))) << i;
    }
}
