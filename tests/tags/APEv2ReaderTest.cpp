// APEv2: tags written by ffmpeg (WavPack, TTA) and mutagen (binary and
// locator items, ID3v1 after the tag), hand-made tags for the damaged and
// unusual layouts, the picture signature scan and the size texts.
#include <gtest/gtest.h>

#include "ApeVorbisTestBytes.h"
#include "TagFixtures.h"
#include "support/TestSupport.h"
#include "tags/APEv2Reader.h"

using namespace qm::tags;
using namespace tagbytes;

namespace {

// One tag item as raw bytes. Bit 0 of `flags` is read-only and the next two bits are the kind: 0
// text, 1 binary, 2 locator, 3 reserved. A locator is therefore written 2 << 1, which is 4.
struct Item {
    QByteArray key;
    QByteArray value;
    uint32_t flags = 0;
};

QByteArray item(const Item& i)
{
    // Value length, flags, key, a zero that ends the key, then the value, which has no end mark of
    // its own. "Title" with "One" takes 4 + 4 + 5 + 1 + 3 = 17 bytes.
    return le32(static_cast<uint32_t>(i.value.size())) + le32(i.flags) + i.key + '\0' + i.value;
}

// Items and a footer. `size` and `count` default to what the items need.
QByteArray apeTag(const QList<Item>& items, uint32_t version = 2000, uint32_t flags = 0,
                  int64_t size = -1, int64_t count = -1)
{
    QByteArray body;
    for (const Item& i : items)
        body += item(i);
    // The declared size covers the items and the 32-byte footer but not what lies before them: one
    // 17-byte item gives 49. Passing a size or count of 0 or more makes the footer lie about its
    // items, while the bytes written stay the same.
    const auto declaredSize = static_cast<uint32_t>(size >= 0 ? size : body.size() + 32);
    const auto declaredCount = static_cast<uint32_t>(count >= 0 ? count : items.size());
    // 8 bytes of signature, four 4-byte numbers and 8 zero bytes make the 32 of the footer. No
    // header is written, even when `flags` claims one.
    return body + "APETAGEX" + le32(version) + le32(declaredSize) + le32(declaredCount) + le32(flags)
           + QByteArray(8, '\0');
}

QByteArray id3v1Tag()
{
    // 3 + 125 gives the fixed 128 bytes of an ID3v1 tag, with all its fields blank.
    return "TAG" + QByteArray(125, '\0');
}

// Filler in front of the tags, so that a reader has to find them from the end of the file. Its 200
// bytes are also more than a footer and an ID3v1 tag together (160), so the "no tag" case is not
// just a short file.
const QByteArray kAudio(200, '\x55');

} // namespace

TEST(APEv2Reader, ReadsTagsWrittenByFfmpeg)
{
    qmtest::ScratchDir dir;
    for (const char* name : {"ffmpeg.wv", "ffmpeg.tta"}) {
        SCOPED_TRACE(name);
        QString path = makeTagFile(dir, name);
        TAPEv2Tag tag;
        EXPECT_EQ(tag.LoadFromFile(path), 0);
        EXPECT_TRUE(tag.Loaded);
        EXPECT_EQ(tag.FileName, path);
        EXPECT_EQ(tag.Version, 2000u);
        // A lower bound, with the fields looked up by content below, because ffmpeg may add items
        // of its own and their order is not the point here.
        ASSERT_GE(tag.Count(), 3);
        QStringList seen;
        for (const auto& f : tag.Frames) {
            EXPECT_EQ(f->Format, TAPEv2Frame::kFormatText);
            seen << f->Name + "=" + f->GetAsText();
        }
        EXPECT_TRUE(seen.contains("title=ffmpeg title")) << qPrintable(seen.join('|'));
        EXPECT_TRUE(seen.contains("artist=ffmpeg artist"));
        EXPECT_TRUE(seen.contains("track=3/12"));
    }
}

TEST(APEv2Reader, ReadsBinaryAndLocatorItemsWrittenByMutagen)
{
    qmtest::ScratchDir dir;
    // The same items whether the tag ends the file or an ID3v1 tag follows it.
    for (const char* name : {"items.ape", "id3v1-after.ape"}) {
        SCOPED_TRACE(name);
        QString path = makeTagFile(dir, name);
        TAPEv2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(path), 0);
        EXPECT_TRUE(tag.Loaded);
        // The locator item ("Related") is passed over.
        QStringList names;
        for (const auto& f : tag.Frames)
            names << f->Name;
        // The exact list also fixes the order, which the numbered accesses below depend on.
        EXPECT_EQ(names, QStringList({"TRACK", "Title", "Comment", "Cover Art (Front)", "Picture", "Blob"}));
        // Index counts the frames kept, so passing over the locator must not leave a gap.
        for (int i = 0; i < tag.Count(); ++i)
            EXPECT_EQ(tag.Frames[size_t(i)]->Index, i);

        EXPECT_EQ(tag.Frames[0]->GetAsText(), "3/12");
        EXPECT_EQ(tag.Frames[2]->GetAsText(), "A comment longer than the locator text");

        const TAPEv2Frame& cover = *tag.Frames[3];
        EXPECT_EQ(cover.Format, TAPEv2Frame::kFormatBinary);
        EXPECT_TRUE(cover.IsCoverArt());
        QByteArray picture;
        uint8_t format = 0;
        QString description;
        EXPECT_TRUE(tag.GetCoverArt(3, picture, format, description));
        EXPECT_EQ(format, TAPEv2Tag::kPictureJpeg);
        EXPECT_EQ(description, "cover.jpg");
        // The expected bytes come from the scratch folder, so the picture must be there once
        // makeTagFile has run. Equal bytes show that the description and its zero were cut off and
        // nothing else.
        EXPECT_EQ(picture, qmtest::readFile(dir.file("small.jpg")));

        // Found by its GIF signature, not by its name.
        EXPECT_TRUE(tag.Frames[4]->IsCoverArt());
        EXPECT_TRUE(tag.GetCoverArt(4, picture, format, description));
        EXPECT_EQ(format, TAPEv2Tag::kPictureGif);
        EXPECT_EQ(description, "desc");
        EXPECT_EQ(picture, qmtest::readFile(dir.file("small.gif")));

        const TAPEv2Frame& blob = *tag.Frames[5];
        EXPECT_FALSE(blob.IsCoverArt());
        // Binary data has no text, so its size stands in for it.
        EXPECT_EQ(blob.GetAsText(), "BINARY 2.00 KB");
        EXPECT_FALSE(tag.GetCoverArt(5, picture, format, description));
        // `format` still held the GIF value from the call above, so this shows that a failing call
        // resets it.
        EXPECT_EQ(format, TAPEv2Tag::kPictureNone);
    }
}

TEST(APEv2Reader, FooterPlacementVersionsAndDamage)
{
    const Item title{"Title", "One"};
    const Item artist{"Artist", "Two"};
    const Item locator{"Related", "http://example.invalid", 2 << 1};
    // Bit 8 lies outside the read-only and kind bits. The item is still read as a frame.
    const Item oddFlags{"Odd", "x", 0x100};
    // `result` is the load's code: 0 for a tag read, 1 for no footer found, 8 for an unknown
    // version, and 7 or 65535 for damage. `loaded` is separate from it, since items read before
    // the damage are kept: a row can expect code 7 and still list "Title".
    struct Case {
        const char* what;
        QByteArray file;
        int result;
        bool loaded;
        QStringList names;
    };
    // At 36 bytes this block fills the place directly before the ID3v1 tag where a 32-byte footer
    // would be looked for, so the tag further up is not found.
    const QByteArray lyrics3 = "LYRICSBEGININD00002" "11" "000020LYRICS200";
    const QByteArray good = apeTag({title, artist});
    // Overwrites the item's length field: it claims 5000 bytes while one byte of value follows.
    const QByteArray oversized = QByteArray(item({"Big", "x"})).replace(0, 4, le32(5000));
    // Rows that place item bytes by hand use an empty apeTag as a bare footer and give it the size
    // and count themselves. The oversized row declares 32 + 17 + 13 = 62 bytes and 2 items. In the
    // "TAG" row the 96 value bytes and the 32 of the footer make 128, exactly the distance from
    // the end at which an ID3v1 tag begins.
    const Case cases[] = {
        {"tag at the end", kAudio + good, 0, true, {"Title", "Artist"}},
        {"tag before ID3v1", kAudio + good + id3v1Tag(), 0, true, {"Title", "Artist"}},
        // The last 96 item bytes start with "TAG", where an ID3v1 tag would.
        {"TAG inside the items is no ID3v1", kAudio + apeTag({title, {"Comment", "TAG" + QByteArray(93, 'x')}}), 0,
         true, {"Title", "Comment"}},
        {"Lyrics3 between the tag and ID3v1 hides it", kAudio + good + lyrics3 + id3v1Tag(), 1, false, {}},
        {"no tag", kAudio, 1, false, {}},
        {"file shorter than a footer", "APETAGEX", 1, false, {}},
        {"empty file", "", 1, false, {}},
        {"version 1000 reads the same", kAudio + apeTag({title}, 1000), 0, true, {"Title"}},
        {"unknown version", kAudio + apeTag({title}, 3000), 8, false, {}},
        {"header and read-only flags are fine", kAudio + apeTag({title}, 2000, 0x80000001), 0, true, {"Title"}},
        {"unknown global flag", kAudio + apeTag({title}, 2000, 0x2), 7, false, {}},
        {"no items", kAudio + apeTag({}), 0, false, {}},
        {"locator between text items", kAudio + apeTag({title, locator, artist}), 0, true, {"Title", "Artist"}},
        {"only a locator still counts as loaded", kAudio + apeTag({locator}), 0, true, {}},
        {"value larger than the tag size", kAudio + item(title) + oversized
                                               + apeTag({}, 2000, 0, 32 + item(title).size() + oversized.size(), 2),
         7, true, {"Title"}},
        {"count beyond the items", kAudio + apeTag({title}, 2000, 0, -1, 5), 65535, true, {"Title"}},
        {"odd item flags before a failure", kAudio + apeTag({oddFlags, title}, 2000, 0, -1, 3), 7, true,
         {"Odd", "Title"}},
        {"size reaching before the file", kAudio + apeTag({title}, 2000, 0, 0x7FFFFFFF), 65535, false, {}},
        {"size smaller than the footer", kAudio + apeTag({title}, 2000, 0, 8), 65535, false, {}},
        {"key without its zero", kAudio + QByteArray("\1\0\0\0\0\0\0\0KeyX", 12) + apeTag({}, 2000, 0, 32 + 12, 1),
         65535, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto src = ByteSource::fromMemory(c.file);
        TAPEv2Tag tag;
        EXPECT_EQ(tag.Load(*src).Code, c.result);
        EXPECT_EQ(tag.Loaded, c.loaded);
        QStringList names;
        for (const auto& f : tag.Frames)
            names << f->Name;
        EXPECT_EQ(names, c.names);
        // A tag found but not read whole says why, so that a save does not
        // take what was read for all the tag holds.
        EXPECT_EQ(tag.LastError.isEmpty(), c.result < 7) << tag.LastError.toStdString();
        // Loading leaves the source at its start, after failures as well, so the next reader need
        // not rewind it.
        EXPECT_EQ(src->pos(), 0u);
    }
}

// Items a writer that keeps only well-formed items would drop: each is read
// (and shown where it is text) but named as one the tag cannot be written
// back with.
TEST(APEv2Reader, AValueLargerThanALoadReadsIsPassedOverUnread)
{
    // A picture item claiming more than a load reads, then a title: the
    // title is read, the picture passed over without its bytes being read,
    // and the load says that the tag was not read whole.
    const uint64_t big = TTagReader::kMaxValueBytes + 1;
    // Only the item's head: length, binary kind and key. Its value is the gap passed to
    // writeWithHole as a length.
    const QByteArray pictureHead = le32(uint32_t(big)) + le32(1 << 1) + "Cover Art (Front)" + '\0';
    const QByteArray title = item({"Title", "One"});
    // The gap counts as part of the tag, or the reader would look for the first item in the wrong
    // place.
    const uint32_t size = uint32_t(pictureHead.size() + big + title.size() + 32);
    qmtest::ScratchDir dir;
    const QString path = tagfix::writeWithHole(dir, "big.ape", kAudio + pictureHead, qint64(big),
                                               title + "APETAGEX" + le32(2000) + le32(size) + le32(2) + le32(0)
                                                   + QByteArray(8, '\0'));
    ASSERT_FALSE(path.isEmpty());
    auto src = ByteSource::openFile(path);
    ASSERT_TRUE(src);
    TAPEv2Tag tag;
    // The code is 0 and Loaded is true although an item is missing; LastError, checked below, is
    // the one sign that the tag was not read whole.
    EXPECT_EQ(tag.Load(*src).Code, 0);
    EXPECT_TRUE(tag.Loaded);
    // The footer declares two items. Finding the title, which follows the gap, shows that the
    // reader moved on by the full claimed length.
    ASSERT_EQ(tag.Count(), 1);
    EXPECT_EQ(tag.Frames[0]->Name, "Title");
    EXPECT_EQ(tag.Frames[0]->GetAsText(), "One");
    EXPECT_FALSE(tag.LastError.isEmpty());
    // Less than 1 MiB was read in total, so the large value was skipped and not loaded and then
    // dropped.
    EXPECT_LT(src->bytesRead(), uint64_t(1) << 20);
}

TEST(APEv2Reader, NamesTheFirstItemThatCannotBeWrittenBack)
{
    const Item title{"Title", "One"};
    // The length is given because the value starts with a zero byte, at which a plain literal
    // would end.
    const Item binary{"Blob", QByteArray("\0\1\2", 3), 1 << 1};
    struct Case {
        const char* what;
        QList<Item> items;
        QString unwritable;
    };
    // The expected text is the key in quotes followed by the reason in brackets. Bytes outside
    // printable ASCII are shown as \xNN, and the 256-character key is cut to 64 characters and an
    // ellipsis. The first row holds one item of every kind plus a read-only one, none of which may
    // be reported. The flag 0x10 is bit 4, just a bit past the three that are allowed (0 to 2).
    const Case cases[] = {
        {"well-formed text, binary, locator and reserved kinds",
         {title, binary, {"Related", "http://example.invalid", 2 << 1}, {"Odd", "x", 3 << 1}, {"Ro", "x", 1}},
         ""},
        {"one-character binary key", {title, {"X", "\1\2", 1 << 1}}, R"("X" (its key is shorter than 2 characters))"},
        {"256-character key", {{QByteArray(256, 'K'), "v"}},
         QStringLiteral("\"%1\u2026\" (its key is longer than 255 characters)").arg(QString(64, u'K'))},
        {"control byte in the key", {{"Ke\x01y", "v"}}, R"("Ke\x01y" (its key holds characters other than printable ASCII))"},
        {"non-ASCII key", {{"T\xC3\xADtulo", "v"}},
         R"("T\xC3\xADtulo" (its key holds characters other than printable ASCII))"},
        {"reserved key in any case", {title, {"oggs", "v"}}, R"("oggs" (its key is one the format reserves))"},
        {"same key in another case", {title, {"TITLE", "Two"}}, R"("TITLE" (an earlier item has the same key))"},
        {"flag bits beyond read-only and kind", {{"Flagged", "v", 0x10}},
         R"("Flagged" (it has item flags beyond read-only and kind))"},
        {"empty text", {{"Empty", ""}}, R"("Empty" (its value is empty))"},
        {"empty locator", {{"Where", "", 2 << 1}}, R"("Where" (its value is empty))"},
        {"text that is not UTF-8", {{"Bad", "\xFF\xFE"}}, R"("Bad" (its text is not UTF-8))"},
        {"only the first is named", {{"A", "v"}, {"B", "v"}}, R"("A" (its key is shorter than 2 characters))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto src = ByteSource::fromMemory(kAudio + apeTag(c.items));
        TAPEv2Tag tag;
        EXPECT_EQ(tag.Load(*src).Code, 0);
        // An item that cannot be written back is no reading error: the load succeeds and names it
        // in UnwritableItem alone.
        EXPECT_TRUE(tag.LastError.isEmpty());
        EXPECT_EQ(tag.UnwritableItem, c.unwritable);
    }
    // A later load starts afresh.
    auto src = ByteSource::fromMemory(kAudio + apeTag({title}));
    TAPEv2Tag tag;
    // The one-character key makes this load fill UnwritableItem; the next one, of a well-formed
    // tag, has to clear it.
    tag.Load(*ByteSource::fromMemory(kAudio + apeTag({{"X", "v"}})));
    tag.Load(*src);
    EXPECT_TRUE(tag.UnwritableItem.isEmpty());
}

TEST(APEv2Reader, FileResultsAndTextValues)
{
    qmtest::ScratchDir dir;
    // One object serves all the loads below, so every check also shows that nothing is left over
    // from the load before.
    TAPEv2Tag tag;
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.wv")), 4);
    // A folder gives the same code as a missing file.
    EXPECT_EQ(tag.LoadFromFile(dir.path()), 4);
    EXPECT_TRUE(tag.FileName.isEmpty());

    // A bad version still names the file; no footer does not.
    QString v3 = dir.write("v3.ape", kAudio + apeTag({{"Title", "x"}}, 3000));
    EXPECT_EQ(tag.LoadFromFile(v3), 8);
    EXPECT_EQ(tag.FileName, v3);
    // The version is stored even though it is refused, so a caller can say which one was found.
    EXPECT_EQ(tag.Version, 3000u);
    EXPECT_EQ(tag.LoadFromFile(dir.write("none.ape", kAudio)), 1);
    EXPECT_TRUE(tag.FileName.isEmpty());

    // Text keeps inner zero bytes; invalid UTF-8 reads as empty.
    QString texts = dir.write("texts.ape", kAudio + apeTag({{"Zero", QByteArray("a\0b", 3)},
                                                            {"Latin", "\xE9t\xE9"},
                                                            {"Utf8", "\xC3\xA9t\xC3\xA9"}}));
    ASSERT_EQ(tag.LoadFromFile(texts), 0);
    ASSERT_EQ(tag.Count(), 3);
    // The length of 3 is needed here as well, or the expected string would stop at the inner zero.
    EXPECT_EQ(tag.Frames[0]->GetAsText(), QString::fromUtf16(u"a\0b", 3));
    // The byte E9 followed by "t" is Latin-1 and not valid UTF-8. The whole text becomes empty,
    // not just the bad bytes.
    EXPECT_EQ(tag.Frames[1]->GetAsText(), "");
    EXPECT_EQ(tag.Frames[2]->GetAsText(), QString::fromUtf8("été"));

    EXPECT_TRUE(tag.DeleteFrame(0));
    // Two frames remain after the first deletion, so 2 is now one past the end.
    EXPECT_FALSE(tag.DeleteFrame(2));
    EXPECT_FALSE(tag.DeleteFrame(-1));
    EXPECT_EQ(tag.Frames[0]->Name, "Latin");
    // Deleting renumbers what follows: "Latin" moves from 1 to 0 and "Utf8" from 2 to 1.
    EXPECT_EQ(tag.Frames[1]->Index, 1);
}

TEST(APEv2Reader, PictureSignatureScanNeverBacktracks)
{
    // `coverArt` and `format` are kept apart because IsCoverArt and GetCoverArt do not judge
    // alike: a PNG with 4 signature bytes has format 2 but is no cover by signature. An offset of
    // -1 means that no picture is expected.
    struct Case {
        const char* what;
        QByteArray value;
        bool coverArt;        // by signature (the name is "Other")
        uint8_t format;       // what GetCoverArt finds
        qsizetype offset;     // where the picture starts in the value
    };
    // A value is a description, a zero, then the picture, and the scan starts after the zero. In
    // FF FF D8 the second FF breaks the match begun by the first and is not tried as a new start,
    // so D8 finds nothing open. In FF 42 4D the 42 breaks the JPEG match but may still begin a
    // BMP. The literal "\xFF" "BM" is in two parts because B is a hex digit and would join the
    // escape.
    const Case cases[] = {
        {"JPEG after a description", QByteArray("desc\0\xFF\xD8\xFF", 8), true, 1, 5},
        {"FF FF D8 hides the JPEG", QByteArray("\0\xFF\xFF\xD8\x00", 5), false, 0, -1},
        {"42 42 4D hides the BMP", QByteArray("\0BBM", 4), false, 0, -1},
        {"a failed JPEG hands its byte to BMP", QByteArray("\0\xFF" "BM", 4), true, 3, 2},
        {"BMP", QByteArray("d\0BM..", 6), true, 3, 2},
        {"GIF", QByteArray("\0GIF89a", 7), true, 4, 1},
        {"PNG, all 8 bytes", QByteArray("\0\x89PNG\r\n\x1A\n", 9), true, 2, 1},
        {"PNG, 4 bytes only satisfy the picture read", QByteArray("\0\x89PNG\0\0", 7), false, 2, 1},
        {"no zero: everything is description", QByteArray("\xFF\xD8\xFF\xD8"), false, 0, -1},
        {"a signature cut by the end", QByteArray("\0GIF", 4), false, 0, -1},
        {"empty description", QByteArray("\0\xFF\xD8", 3), true, 1, 1},
        {"signature inside the description is not seen", QByteArray("\xFF\xD8x\0zz", 6), false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key "Other" says nothing about a cover, so the signature alone decides.
        auto src = ByteSource::fromMemory(kAudio + apeTag({{"Other", c.value, 1 << 1}}));
        TAPEv2Tag tag;
        ASSERT_EQ(tag.Load(*src).Code, 0);
        EXPECT_EQ(tag.Frames[0]->IsCoverArt(), c.coverArt);
        QByteArray picture;
        // 99 is no format the table expects, so the check below fails if the call does not set it.
        uint8_t format = 99;
        QString description = "stale";
        EXPECT_EQ(tag.GetCoverArt(0, picture, format, description), c.format != 0);
        EXPECT_EQ(format, c.format);
        // The picture runs from its signature to the end of the value. For "desc", a zero and a
        // JPEG that is offset 4 + 1 = 5.
        EXPECT_EQ(picture, c.offset < 0 ? QByteArray() : c.value.mid(c.offset));
    }

    // The name alone makes a cover, even without a signature; a text item never is one.
    auto src = ByteSource::fromMemory(kAudio + apeTag({{"cover art (FRONT)", "no picture", 1 << 1},
                                                       {"Text", QByteArray("\0\xFF\xD8", 3)}}));
    TAPEv2Tag tag;
    ASSERT_EQ(tag.Load(*src).Code, 0);
    EXPECT_TRUE(tag.Frames[0]->IsCoverArt());
    QByteArray picture;
    uint8_t format = 0;
    QString description;
    EXPECT_FALSE(tag.GetCoverArt(0, picture, format, description));
    EXPECT_TRUE(description.isEmpty());
    // The value holds a zero and a JPEG signature, but the item's kind is text, which rules it
    // out.
    EXPECT_FALSE(tag.Frames[1]->IsCoverArt());
    // The tag has two frames, so index 2 is past the end and the call answers false.
    EXPECT_FALSE(tag.GetCoverArt(2, picture, format, description));
}
