// String hash tables: bucket sizes, duplicate and case-distinct keys,
// growth, insertion-order enumeration and owned objects.
#include <gtest/gtest.h>

#include "core/services/StringHash.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

// Checks the string hash tables from the choice of bucket count up to the freeing of held objects.
// The same flag decides in both table types whether an Add beyond the capacity grows the table or
// throws std::length_error, so growth and refusal are tested side by side. Enumeration must follow
// the order of adding, before and after growth. The object table has one more flag for ownership,
// which is checked by counting destructor calls in an int that outlives the tables.
TEST(StringHash, GoodHashSizes)
{
    struct Case { uint64_t size; uint32_t buckets; };
    // Sizes sit on both sides of a step: up to 32 gives 53 buckets, 33 to 64 gives 97, and 1025
    // moves on from 1543 to 3079.
    const Case cases[] = {
        {0, 53}, {1, 53}, {32, 53}, {33, 97}, {64, 97}, {1000, 1543}, {1024, 1543}, {1025, 3079},
        {2003, 3079}, {1048576, 1572869}, {1073741824, 1610612741},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetGoodHashSize(c.size), c.buckets) << c.size;
    try {
        GetGoodHashSize(1073741825);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "GetGoodHashSize: Only data sizes up to 1073741824 are supported");
    }
}

TEST(StringHash, FindValueOfAndKeys)
{
    TStringHash table(10, false);
    // A value no entry holds, so a failed Find that wrote to its output would show.
    int64_t value = 77;
    EXPECT_FALSE(table.Find(QStringLiteral("x"), value));
    EXPECT_EQ(value, 77);  // untouched
    try {
        table.ValueOf(QStringLiteral("/m/Ärger.mp3"));
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "TStringHash.ValueOf: Key /m/Ärger.mp3 does not exist");
    }

    table.Add(QStringLiteral("Music"), 1);
    table.Add(QStringLiteral("music"), 2);
    table.Add(QString(), 3);
    table.Add(QStringLiteral("Music"), 4);  // both kept, the newer is found
    EXPECT_EQ(table.ValueOf(QStringLiteral("Music")), 4);
    EXPECT_EQ(table.ValueOf(QStringLiteral("music")), 2);
    EXPECT_EQ(table.ValueOf(QString()), 3);
    EXPECT_FALSE(table.Find(QStringLiteral("MUSIC"), value));
    EXPECT_EQ(table.Count(), 4u);

    std::vector<std::pair<QString, int64_t>> seen;
    auto e = table.GetEnumerator();
    while (e.MoveNext())
        seen.emplace_back(e.Current().Key, e.Current().Value);
    // The older "Music" is still enumerated although lookups find only the newer one. The null
    // QString added above equals "" here, because QString comparison does not tell null from
    // empty.
    const std::vector<std::pair<QString, int64_t>> expected = {
        {"Music", 1}, {"music", 2}, {"", 3}, {"Music", 4}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(TStringHash(5, true).GetEnumerator().MoveNext());
}

TEST(StringHash, GrowsPastItsSizeOrRefuses)
{
    TStringHash growing(1000, true);
    TStringHash fixed(1000, false);
    EXPECT_EQ(growing.BucketCount(), 1543u);
    EXPECT_EQ(growing.Capacity(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        growing.Add(QString::number(i), i);
        fixed.Add(QString::number(i), i);
    }
    // Key 1001 is the first beyond the capacity. The new capacity is 2002, which is (1000 + 1) *
    // 2, and that size falls into the 3079 bucket step.
    growing.Add(QStringLiteral("1000"), 1000);
    EXPECT_EQ(growing.Capacity(), 2002u);
    EXPECT_EQ(growing.BucketCount(), 3079u);
    try {
        fixed.Add(QStringLiteral("1000"), 1000);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "TStringHash.Add: Maximum size reached");
    }
    // 5000 keys exceed 2002 as well, so the table must grow again and still find the keys added
    // before each growth.
    for (int i = 1001; i < 5000; ++i)
        growing.Add(QString::number(i), i);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(growing.ValueOf(QString::number(i)), i);
    int64_t next = 0;
    auto e = growing.GetEnumerator();
    while (e.MoveNext())
        ASSERT_EQ(e.Current().Value, next++);
    EXPECT_EQ(next, 5000);

    TStringHash empty(0, true);  // room for nothing: the first Add grows
    empty.Add(QStringLiteral("a"), 1);
    EXPECT_EQ(empty.ValueOf(QStringLiteral("a")), 1);
    // The same step from zero: (0 + 1) * 2 = 2, where plain doubling would stay at 0.
    EXPECT_EQ(empty.Capacity(), 2u);
}

namespace {

// Adds one to the caller's counter on destruction. It keeps a reference, so the counter must
// outlive the object.
struct Counted {
    explicit Counted(int& deaths) : FDeaths(deaths) {}
    ~Counted() { ++FDeaths; }
    int& FDeaths;
};

} // namespace

TEST(StringObjectHash, OwningTableFreesEachObjectOnceAfterGrowth)
{
    int deaths = 0;
    {
        // Room for two, owning, allowed to grow: ten adds force growth while objects are held, and
        // moving entries must not free them.
        TStringObjectHash<Counted> table(2, true, true);
        for (int i = 0; i < 10; ++i)
            table.Add(QString::number(i), new Counted(deaths));
        Counted* found = nullptr;
        EXPECT_TRUE(table.Find(QStringLiteral("7"), found));
        EXPECT_EQ(table.ValueOf(QStringLiteral("7")), found);
        QStringList order;
        table.ForEach([&order](const QString& key, Counted*) { order << key; });
        EXPECT_EQ(order.join(u','), QStringLiteral("0,1,2,3,4,5,6,7,8,9"));
        auto e = table.GetEnumerator();
        ASSERT_TRUE(e.MoveNext());
        EXPECT_EQ(e.Current().Key, QStringLiteral("0"));
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 10);

    // The unique_ptr stays the owner, so the borrowing table's end must leave the count at 10
    // until the reset.
    auto kept = std::make_unique<Counted>(deaths);
    {
        TStringObjectHash<Counted> borrowing(4, false, true);
        borrowing.Add(QStringLiteral("k"), kept.get());
    }
    EXPECT_EQ(deaths, 10);
    kept.reset();
    EXPECT_EQ(deaths, 11);

    {
        TStringObjectHash<Counted> full(1, true, false);
        full.Add(QStringLiteral("a"), new Counted(deaths));
        // Add takes over the object even when it throws, so a caller must not delete it
        // afterwards.
        EXPECT_THROW(full.Add(QStringLiteral("b"), new Counted(deaths)), std::length_error);
        EXPECT_EQ(deaths, 12);  // the refused object is not leaked
    }
    EXPECT_EQ(deaths, 13);
}
