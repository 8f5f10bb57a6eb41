// The PIDL manager and list: sizes, joins, prefixes, the stream form and
// what it does with sizes and contents that cannot be trusted.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShCommonObjects.h"

#include <QBuffer>
#include <QFile>

#include <cstdlib>
#include <cstring>

using namespace shellids;

namespace {

// Items of known size: the entry's name plus 4 bytes, so 16 gives 20 and 26 gives 30. The size and
// offset checks rest on these numbers.
struct Lists {
    QByteArray a = EntryItem(QByteArray(16, 'a'), true);   // 20 bytes
    QByteArray b = EntryItem(QByteArray(26, 'b'), false);  // 30 bytes
    QByteArray home = AnchorItem("/home/u");
};

} // namespace

TEST(PIDLManager, SizesCountsAndLastItem)
{
    TCommonPIDLManager m;
    Lists l;
    ASSERT_EQ(l.a.size(), 20);
    PItemIDList desktop = PIDLFromBytes(MakeList({}));
    PItemIDList two = PIDLFromBytes(MakeList({l.a, l.b}));
    // An absent list has size 0, but an empty one, the desktop, still has its 2-byte terminator.
    // Two items give 20 + 30 + 2 = 52.
    EXPECT_EQ(m.PIDLSize(nullptr), 0);
    EXPECT_EQ(m.PIDLSize(desktop), 2);
    EXPECT_EQ(m.PIDLSize(two), 52);
    EXPECT_EQ(m.IDCount(desktop), 0);
    EXPECT_EQ(m.IDCount(two), 2);
    // With no items there is nothing to step over, so the result is the list itself; with two, it
    // lies just past the 20-byte first item.
    EXPECT_EQ(m.GetPointerToLastID(desktop), desktop);
    EXPECT_EQ(m.GetPointerToLastID(two), two + 20);
    EXPECT_TRUE(m.IsDesktopFolder(desktop));
    EXPECT_FALSE(m.IsDesktopFolder(nullptr));
    m.FreePIDL(desktop);
    m.FreePIDL(two);
}

TEST(PIDLManager, AppendStripAndPrefix)
{
    TCommonPIDLManager m;
    Lists l;
    PItemIDList desktop = PIDLFromBytes(MakeList({}));
    PItemIDList x = PIDLFromBytes(MakeList({l.home, l.a}));
    PItemIDList y = PIDLFromBytes(MakeList({l.b}));

    struct Case { const char* what; PItemIDList result; QByteArray expected; };
    // The appends run while this table is built, and each result is a list of its own that the
    // loop frees. An absent side adds nothing, and a joined list has a single terminator at its
    // end.
    const Case cases[] = {
        {"Desktop + X", m.AppendPIDL(desktop, x), PIDLToBytes(x)},
        {"X + absent", m.AppendPIDL(x, nullptr), PIDLToBytes(x)},
        {"Desktop + absent", m.AppendPIDL(desktop, nullptr), MakeList({})},
        {"X + Y", m.AppendPIDL(x, y), MakeList({l.home, l.a, l.b})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PIDLToBytes(c.result), c.expected) << c.what;
        m.FreePIDL(c.result);
    }
    // Only when both sides are absent is the result absent too; desktop plus absent above still
    // gives an empty list.
    EXPECT_EQ(m.AppendPIDL(nullptr, nullptr), nullptr);

    // A copy of the bytes, to show that the prefix tests leave their arguments unchanged.
    const QByteArray before = PIDLToBytes(x);
    EXPECT_TRUE(m.IsSubPIDL(x, desktop));
    EXPECT_FALSE(m.IsSubPIDL(y, x));
    EXPECT_EQ(PIDLToBytes(x), before);
    PItemIDList one = PIDLFromBytes(MakeList({l.home}));
    EXPECT_TRUE(m.IsSubPIDL(x, one));
    // The argument order is reversed from IsSubPIDL: here the parent comes first. The last
    // argument demands a direct parent, which holds because x has exactly one item more than this
    // list.
    EXPECT_TRUE(ILIsParent(one, x, true));
    EXPECT_FALSE(ILIsParent(x, x, false));  // equal lists are not parents
    EXPECT_TRUE(ILIsParent(desktop, x, false));
    // x lies two items below the desktop, so the desktop is an ancestor but not the direct parent.
    EXPECT_FALSE(ILIsParent(desktop, x, true));
    EXPECT_FALSE(m.EqualPIDL(x, nullptr));

    // Strips in place; the list had one item, so what remains is the bare terminator.
    m.StripLastID(one);
    EXPECT_TRUE(m.IsDesktopFolder(one));
    for (PItemIDList p : {desktop, x, y, one})
        m.FreePIDL(p);
}

TEST(PIDLManager, StreamRoundTripWithAbsentEntries)
{
    Lists l;
    TCommonPIDLList list;
    list.append(PIDLFromBytes(MakeList({l.home, l.a})));
    // An absent entry next to an empty list: the two must still differ after loading, as null and
    // as a 2-byte list.
    list.append(nullptr);
    list.append(PIDLFromBytes(MakeList({})));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(list.SaveToStream(&buffer));
    buffer.seek(0);
    TCommonPIDLList back;
    ASSERT_TRUE(back.LoadFromStream(&buffer));
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(PIDLToBytes(back[0]), MakeList({l.home, l.a}));
    EXPECT_EQ(back[1], nullptr);
    EXPECT_EQ(PIDLToBytes(back[2]), MakeList({}));
    // Loading must consume exactly what saving wrote, or data stored after the list would be
    // misread.
    EXPECT_TRUE(buffer.atEnd());

    // A device that takes nothing is a failed save: one not open for
    // writing, and a full one.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(list.SaveToStream(&readOnly));
    // On Linux every write to this device fails for lack of space. Unbuffered, so the failure
    // shows in the write itself and not at a later flush; where the device cannot be opened, the
    // check is skipped.
    QFile full("/dev/full");
    if (full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        EXPECT_FALSE(list.SaveToStream(&full));
}

TEST(PIDLManager, StreamReadFailsOnUntrustedSizesAndContents)
{
    // Little-endian whatever the host; the cast to unsigned makes the shifts of a negative value
    // plain bit moves, so -5 becomes FB FF FF FF.
    auto le32 = [](int32_t v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
        return b;
    };
    const QByteArray good = MakeList({AnchorItem("/x")});
    // A stream is a 32-bit count, then for each record a 32-bit size and that many bytes. The
    // entries field is what the list holds afterwards, also on failure.
    struct Case { const char* what; QByteArray stream; bool ok; int entries; };
    // Records read before a failure stay: a count of 3 with one good record fails with 1 entry. In
    // the 6-byte case the item claims 9 bytes, so walking it would leave the list.
    const Case cases[] = {
        {"size 0 is absent", le32(1) + le32(0), true, 1},
        {"negative size is absent and reads nothing more", le32(2) + le32(-5) + le32(good.size()) + good, true, 2},
        {"2 GiB size", le32(1) + le32(0x7FFFFFFF) + good, false, 0},
        {"size past the stream", le32(1) + le32(good.size() + 4) + good, false, 0},
        {"size 1", le32(1) + le32(1) + "\0", false, 0},
        {"cut short count", le32(1).left(3), false, 0},
        {"list without terminator", le32(1) + le32(good.size()) + good.left(good.size() - 2) + "zz", false, 0},
        {"cb running past the list", le32(1) + le32(6) + QByteArray("\x09\x00\x02/a\x00", 6), false, 0},
        {"count beyond the records", le32(3) + le32(good.size()) + good, false, 1},
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        // Set before opening, since QBuffer ignores new data while it is open.
        buffer.setData(c.stream);
        buffer.open(QIODevice::ReadOnly);
        TCommonPIDLList list;
        EXPECT_EQ(list.LoadFromStream(&buffer), c.ok) << c.what;
        EXPECT_EQ(list.size(), c.entries) << c.what;
    }
}

// The second, equal list and the desktop go, while the computer's root stays although it is an
// ancestor of the first entry. The objects live on the stack, so the function may only drop
// pointers from the list, not delete them.
TEST(PIDLManager, RemoveDuplicateNamespacesKeepsDeepestFirst)
{
    const QByteArray computer = VirtualItem(vfComputer);
    const QByteArray root = AnchorItem("/");
    const QByteArray a = EntryItem("A", true);
    TNamespace ca(PIDLFromBytes(MakeList({computer, root, a})));
    TNamespace desktop(PIDLFromBytes(MakeList({})));
    TNamespace ca2(PIDLFromBytes(MakeList({computer, root, a})));
    TNamespace c(PIDLFromBytes(MakeList({computer, root})));
    QList<TNamespace*> list = {&ca, &desktop, &ca2, &c};
    RemoveDuplicateNamespaces(list);
    // Fatal on a wrong size, because the lines below index both entries.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], &ca);
    EXPECT_EQ(list[1], &c);
}
