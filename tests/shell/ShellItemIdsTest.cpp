// Item lists from outside our memory: the validator and the "Shell IDList
// Array" block refuse every malformed shape instead of walking it.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellItemIds.h"

using namespace shellids;

namespace {

// Spells a list out byte by byte, for shapes the item builders would not make.
QByteArray raw(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

// Each of these is a single item without a terminator. MakeList joins items and closes them;
// joining them with + leaves the list open, as the refusal cases need.
const QByteArray kHome = AnchorItem("/home/u");
const QByteArray kComputer = VirtualItem(vfComputer);
const QByteArray kTrash = VirtualItem(vfTrash);
const QByteArray kFile = EntryItem("song.flac", false);
const QByteArray kDir = EntryItem("Music", true);

} // namespace

TEST(ShellItemIds, ValidatorAcceptsTheLayoutsTheNamespaceMakes)
{
    // A list of no items, just the terminator, is valid. Anchors stand first or directly below
    // Computer or Network, a backslash is an ordinary character in a name, and 255 bytes is the
    // longest name taken.
    const QByteArray good[] = {
        MakeList({}),
        MakeList({kHome, kDir, kFile}),
        MakeList({kComputer, AnchorItem("/"), kDir}),
        MakeList({kComputer, AnchorItem("/media/usb stick")}),
        MakeList({VirtualItem(vfNetwork), AnchorItem("/mnt/nfs")}),
        MakeList({kTrash, kFile}),
        MakeList({kFile}),  // an entry of the desktop folder
        MakeList({EntryItem("back\\slash", true)}),
        MakeList({EntryItem(QByteArray(255, 'x'), false)}),
    };
    for (const QByteArray& list : good)
        EXPECT_TRUE(ValidateIdList(list)) << shelltest::hex(list);
}

TEST(ShellItemIds, ValidatorRefusesMalformedLists)
{
    const QByteArray items = kHome + kDir;
    struct Case { const char* what; QByteArray bytes; };
    // An item begins with its length in two bytes, low byte first and counting themselves, then
    // the kind and an id or hint: raw({5, 0, 3, 3, 'a'}) is five bytes long. A length of 1 or 2
    // leaves no room for a kind.
    const Case cases[] = {
        {"nothing", QByteArray()},
        {"one byte", raw({0})},
        {"no terminator", items},
        {"terminator cut short", items + raw({0})},
        {"bytes after the terminator", MakeList({kHome}) + raw({0})},
        {"cb 1", raw({1, 0, 0, 0})},
        {"cb 2", raw({2, 0, 0, 0})},
        {"cb past the end", raw({40, 0, 3, 1, 'a', 0, 0})},
        {"unknown kind", raw({4, 0, 9, 1, 0, 0})},
        {"virtual id 0", MakeList({raw({4, 0, 1, 0})})},
        {"virtual id 4", MakeList({raw({4, 0, 1, 4})})},
        {"virtual below an entry", MakeList({kFile, kComputer})},
        {"entry directly under Computer", MakeList({kComputer, kFile})},
        {"anchor under an entry", MakeList({kFile, AnchorItem("/x")})},
        {"anchor under Trash", MakeList({kTrash, AnchorItem("/x")})},
        {"relative anchor", MakeList({AnchorItem("home")})},
        {"anchor with //", MakeList({AnchorItem("/a//b")})},
        {"anchor with ..", MakeList({AnchorItem("/a/../b")})},
        {"anchor with trailing /", MakeList({AnchorItem("/a/")})},
        {"anchor with NUL", MakeList({AnchorItem(QByteArray("/a\0b", 4))})},
        {"entry hint 3", MakeList({raw({5, 0, 3, 3, 'a'})})},
        {"entry without a name", MakeList({raw({4, 0, 3, 1})})},
        {"entry named ..", MakeList({EntryItem("..", true)})},
        {"entry with /", MakeList({EntryItem("a/b", false)})},
        {"entry of 256 bytes", MakeList({EntryItem(QByteArray(256, 'x'), false)})},
        {"over 64 KiB", [] {
             QByteArray l = kHome;
             // Every item added here is well formed, so only the total length can be the reason
             // for the refusal.
             while (l.size() <= 66000)
                 l += EntryItem(QByteArray(250, 'y'), true);
             return l + raw({0, 0});
         }()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ValidateIdList(c.bytes)) << c.what;
}

TEST(ShellItemIds, CidaRoundTripsAndRefusesBadOffsets)
{
    const QByteArray parent = MakeList({kHome});
    const QList<QByteArray> children = {MakeList({kDir}), MakeList({kFile})};
    const QByteArray block = WriteCida(parent, children);
    QList<QByteArray> lists;
    ASSERT_TRUE(ReadCida(block, lists));
    ASSERT_EQ(lists.size(), 2);
    // The block keeps the parent once and the children relative to it; reading joins them into
    // full lists again.
    EXPECT_EQ(lists[0], MakeList({kHome, kDir}));
    EXPECT_EQ(lists[1], MakeList({kHome, kFile}));

    // Gives a copy of the good block with one 32-bit field overwritten, low byte first. The count
    // is at 0, the parent's offset at 4 and the first child's at 8.
    auto withU32 = [&](int at, uint32_t v) {
        QByteArray b = block;
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    struct Case { const char* what; QByteArray bytes; };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"count only", block.left(4)},
        {"huge count", withU32(0, 0x40000000)},
        {"offset past the end", withU32(8, uint32_t(block.size()) + 10)},
        {"offset into the header", withU32(8, 2)},
        {"cut inside a list", block.left(block.size() - 3)},
        {"parent not absolute", WriteCida(MakeList({kFile, kComputer}), children)},
        {"child invalid under its parent", WriteCida(MakeList({kComputer}), {MakeList({kFile})})},
        {"one child named over and over under a long parent", [] {
             // A 70 KiB block whose lists would take 68 MiB.
             QByteArray items = AnchorItem("/" + QByteArray(4000, 'a'));
             for (int i = 0; i < 230; ++i)
                 items += EntryItem(QByteArray(250, 'b'), true);
             // The parent stays below 64 KiB, about 62 KB, so it is valid by itself. Only the sum
             // of the lists it would be copied into, 1,100 times over, is too much.
             const QByteArray longParent = items + QByteArray(2, '\0');
             const QByteArray child = MakeList({kFile});
             const uint32_t count = 1100;
             QByteArray b = WriteCida(longParent, {child});
             QByteArray offsets;
             for (uint32_t i = 0; i < count; ++i)
                 offsets += b.mid(8, 4);  // the one child's offset, moved below
             // The other 1,099 offsets go in behind the first one. This pushes the parent and the
             // child back, so all offsets are written anew below.
             b.insert(12, offsets.left(4 * (count - 1)));
             const auto put = [&b](int at, uint32_t v) {
                 for (int k = 0; k < 4; ++k)
                     b[at + k] = char((v >> (8 * k)) & 0xFF);
             };
             put(0, count);
             // The lists start behind the count and 1,101 offsets: 4 + 4 * 1101 = 4408.
             put(4, 4 + 4 * (count + 1));
             // Every entry names the same child, which lies directly behind the parent.
             for (uint32_t i = 0; i < count; ++i)
                 put(8 + 4 * int(i), 4 + 4 * (count + 1) + uint32_t(longParent.size()));
             return b;
         }()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadCida(c.bytes, lists)) << c.what;
        // The same list object is passed throughout and still holds two entries from the good read
        // at first. A refusal must empty it, not leave old or half-read results.
        EXPECT_TRUE(lists.isEmpty()) << c.what;
    }

    // A real selection under a deep folder still reads: 3,000 entries
    // under a parent of 8 KiB.
    QByteArray deep = AnchorItem("/" + QByteArray(4000, 'a'));
    for (int i = 0; i < 16; ++i)
        deep += EntryItem(QByteArray(250, 'b'), true);
    QList<QByteArray> many;
    for (int i = 0; i < 3000; ++i)
        many << MakeList({EntryItem("song " + QByteArray::number(i) + ".flac", false)});
    // 3,000 lists of about 8 KB come to some 24 MB, so a limit on the total must lie between this
    // and the refused block above.
    ASSERT_TRUE(ReadCida(WriteCida(deep + QByteArray(2, '\0'), many), lists));
    EXPECT_EQ(lists.size(), 3000);
}
