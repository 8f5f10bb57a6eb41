// The WMA attribute reader and our ASF header reader under it: files from
// ffmpeg and mutagen, and hand-made headers for the order of the objects,
// the type translation and damaged sizes.
#include <gtest/gtest.h>

#include "Mp4RiffWmaBytes.h"
#include "TagFixtures.h"
#include "support/TestSupport.h"
#include "tags/AsfHeader.h"
#include "tags/ByteSource.h"
#include "tags/WMAReader.h"

using namespace qm::tags;

using namespace tagbytes;

namespace {

// Writes each UTF-16 unit low byte first and adds a two-byte terminator, which counts toward the
// size: "ab" gives 6 bytes. A character beyond the BMP goes out as its two surrogates.
QByteArray utf16z(const QString& text)
{
    QByteArray b;
    for (QChar c : text)
        b += le(c.unicode(), 2);
    return b + QByteArray(2, '\0');
}

const QByteArray kHeaderGuid = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
const QByteArray kCdGuid = QByteArray::fromHex("3326B2758E66CF11A6D900AA0062CE6C");
const QByteArray kEcdGuid = QByteArray::fromHex("40A4D0D207E3D21197F000A0C95EA850");
const QByteArray kExtGuid = QByteArray::fromHex("B503BF5F2EA9CF118EE300C00C205365");
const QByteArray kMetaGuid = QByteArray::fromHex("EACBF8C5AF5B77488467AA8C44FA4CCA");
const QByteArray kLibGuid = QByteArray::fromHex("941C23449894D149A1411D134E457054");

// The size field counts the object's own 24 bytes, 16 of GUID and 8 of size, as well as the body.
QByteArray object(const QByteArray& guid, const QByteArray& body)
{
    return guid + le(24 + body.size(), 8) + body;
}

// The 30 bytes are the 24 of an object header, a four-byte object count and two more bytes. The
// count is written as 3 whatever is passed in, and a header with a single object still has to
// load, so the tests hold the reader to the sizes and not to the count.
QByteArray header(const QByteArray& objects)
{
    return kHeaderGuid + le(30 + objects.size(), 8) + le(3, 4) + "\x01\x02" + objects;
}

// Expects five texts, since the object holds five lengths followed by the strings in the same
// order. A null QString gives length 0, while an empty one still writes its terminator and gives
// length 2: {"T", "", QString(), "D", "R"} has the lengths 4, 2, 0, 4, 4.
QByteArray contentDescription(const QStringList& five)
{
    QByteArray lengths, strings;
    for (const QString& s : five) {
        QByteArray b = s.isNull() ? QByteArray() : utf16z(s);
        lengths += le(b.size(), 2);
        strings += b;
    }
    return object(kCdGuid, lengths + strings);
}

// The type is the number stored in the file, which differs from the DataType of a loaded frame:
// file type 0, a string, is listed as type 1. The stream is written by metadataObject alone,
// because extended content records have no field for it.
struct Descriptor {
    QString name;
    uint16_t fileType;
    QByteArray value;
    uint16_t stream = 0;
};

// Here the value length has 16 bits and the name comes before the type. The records of
// metadataObject are laid out differently, so the two builders cannot share their loop.
QByteArray extendedContentDescription(const std::vector<Descriptor>& ds)
{
    QByteArray body = le(ds.size(), 2);
    for (const Descriptor& d : ds) {
        QByteArray name = utf16z(d.name);
        body += le(name.size(), 2) + name + le(d.fileType, 2) + le(d.value.size(), 2) + d.value;
    }
    return object(kEcdGuid, body);
}

// Serves both the Metadata and the Metadata Library object, which differ here by GUID alone. All
// fixed fields come first, with a 32-bit value length, then the name and the value. The leading
// two bytes, the language index, stay zero.
QByteArray metadataObject(const QByteArray& guid, const std::vector<Descriptor>& ds)
{
    QByteArray body = le(ds.size(), 2);
    for (const Descriptor& d : ds) {
        QByteArray name = utf16z(d.name);
        body += le(0, 2) + le(d.stream, 2) + le(name.size(), 2) + le(d.fileType, 2)
                + le(d.value.size(), 4) + name + d.value;
    }
    return object(guid, body);
}

// The nested objects follow 22 bytes of fixed fields: 16, then 2, then a 4-byte length of the
// nested data. The large-value test below adds the same 22 when it works out its sizes by hand.
QByteArray headerExtension(const QByteArray& objects)
{
    return object(kExtGuid, QByteArray(16, '\x11') + le(6, 2) + le(objects.size(), 4) + objects);
}

Loaded<TWMATag> loadBytes(const QByteArray& file)
{
    return loadFromMemory<TWMATag>(file, [](TWMATag& tag, ByteSource& src) {
        return tag.Load(src, QStringLiteral("memory")).Code;
    });
}

// "Name (type): text" of every frame, for comparing whole lists.
QStringList listing(const TWMATag& tag)
{
    QStringList out;
    for (const auto& f : tag.Frames)
        out << QStringLiteral("%1 (%2): %3").arg(f->Name).arg(f->DataType).arg(f->GetAsText());
    return out;
}

QString ffmpegWma(const qmtest::ScratchDir& dir, const QStringList& metadata)
{
    return ffmpegSilence(dir.file("a.wma"), "wmav2", "0.1", metadataArgs(metadata));
}

} // namespace

TEST(WmaReader, ReadsFfmpegAttributes)
{
    qmtest::ScratchDir dir;
    QString path = ffmpegWma(dir, {"title=Title é", "artist=Artist", "album=Album", "genre=Rock",
                                   "track=3", "comment=Comment"});
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TWMATag::ResultRead);
    EXPECT_TRUE(tag.Loaded);
    QStringList got = listing(tag);
    // The Content Description fields come first.
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got[0], QStringLiteral("Title (1): Title é"));
    EXPECT_EQ(got[1], QStringLiteral("Author (1): Artist"));
    // Beyond the first two frames only presence is checked, so the test does not depend on the
    // order in which ffmpeg writes the extended attributes.
    for (const char* expected : {"WM/AlbumTitle (1): Album", "WM/Genre (1): Rock",
                                 "WM/TrackNumber (1): 3", "Description (1): Comment"})
        EXPECT_TRUE(got.contains(QLatin1String(expected))) << expected << "\n" << got.join('\n').toStdString();
    // ffmpeg repeats Author in the extended object; it is listed once.
    EXPECT_EQ(got.filter(QStringLiteral("Author (")).size(), 1);
}

TEST(WmaReader, ReadsMutagenValuesOfEveryTypeInTheDocumentedOrder)
{
    qmtest::ScratchDir dir;
    QString path = ffmpegWma(dir, {});
    QString jpeg = dir.file("c.jpg");
    ffmpegPicture(jpeg);
    qmtest::CommandResult r = qmtest::run(fixtureScript("asf_attributes.py"), {path, jpeg});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TWMATag::ResultRead);
    // The number in parentheses is the DataType after translation. Binary and GUID values have no
    // text form and show as 0, so the picture's content is checked separately below.
    QStringList expected = {
        "Title (1): Title text",
        "Author (1): Author text",
        "WM/AlbumTitle (1): Album été",
        "Bytes (2): 0",
        "IsVBR (3): 1",
        "WM/Track (0): 0",
        "BigQ (4): -9223372036854775803",     // 2^63 + 5 as a signed 64-bit value
        "SmallW (5): 513",
        "WM/Picture (2): 0",
        "WM/Composer (1): Composer text",     // Metadata object, stream 0
        "MetaBool (3): 1",                    // stored in 16 bits there
        "WM/MediaClassPrimaryID (6): 0",      // Metadata Library: GUID
        "WM/Lyrics (1): Lyrics text",         // Metadata Library: with a language
    };
    EXPECT_EQ(listing(tag), expected);        // "StreamOnly" of stream 1 is not the file's
    int meta = tag.FrameIndex(u"MetaBool");
    EXPECT_EQ(tag.Frames[meta]->Stream.size(), 4);   // the runtime's BOOL is 32-bit

    // The lookup uses another case than the stored name "WM/Picture" and must still find it.
    int index = tag.FrameIndex(u"wm/picture");
    ASSERT_GE(index, 0);
    QByteArray picture;
    QString mime, description;
    uint8_t type = 0;
    ASSERT_TRUE(tag.GetPicture(index, picture, mime, type, description));
    EXPECT_EQ(mime, QStringLiteral("image/jpeg"));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(description, QStringLiteral("Front"));
    EXPECT_EQ(picture, qmtest::readFile(jpeg));
}

TEST(WmaReader, RejectsOtherFilesAfterOneGuidCompare)
{
    auto src = ByteSource::fromMemory(QByteArray("ID3\4\0\0\0\0\0\0", 10) + QByteArray(5000, 'x'));
    TWMATag tag;
    EXPECT_EQ(tag.Load(*src, "x.mp3").Code, TWMATag::ResultNotAsf);
    // Only the 16 bytes of the GUID were consumed out of more than 5000, so a foreign file costs
    // one short read.
    EXPECT_EQ(src->pos(), 16u);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.Count(), 0);

    // Ten bytes cannot hold a GUID, which counts as not being ASF and not as a damaged header.
    EXPECT_EQ(loadBytes(kHeaderGuid.left(10)).result, TWMATag::ResultNotAsf);
    qmtest::ScratchDir dir;
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.wma")), TWMATag::ResultFileMissing);
    // A directory is answered like a missing file.
    EXPECT_EQ(tag.LoadFromFile(dir.path()), TWMATag::ResultFileMissing);
}

TEST(WmaReader, OrdersAttributesByObjectKindWhateverTheFileOrder)
{
    // The objects are written in the reverse of the expected order, and the library object stands
    // before the metadata object. Five entries must vanish: the Author with just a terminator, the
    // null third text, "Empty" with no bytes, "Unknown" with type 9, and "OtherStream", which
    // belongs to stream 2.
    QByteArray objects =
        headerExtension(metadataObject(kLibGuid, {{"Lib", 0, utf16z("l")}})
                        + metadataObject(kMetaGuid, {{"Meta", 0, utf16z("m")},
                                                     {"OtherStream", 0, utf16z("s"), 2}}))
        + extendedContentDescription({{"Ext", 0, utf16z("e")}, {"Empty", 0, {}},
                                      {"Unknown", 9, "abcd"}})
        + contentDescription({"T", "", QString(), "D", "R"});
    auto l = loadBytes(header(objects));
    ASSERT_EQ(l.result, TWMATag::ResultRead);
    EXPECT_EQ(listing(*l.tag), QStringList({"Title (1): T", "Description (1): D", "Rating (1): R",
                                            "Ext (1): e", "Meta (1): m", "Lib (1): l"}));

    // A header with no attributes still counts as read.
    l = loadBytes(header(object(QByteArray(16, '\x42'), "padding")));
    EXPECT_EQ(l.result, TWMATag::ResultRead);
    EXPECT_TRUE(l.tag->Loaded);
    EXPECT_EQ(l.tag->Count(), 0);
}

TEST(WmaReader, DamagedHeadersLoadNothing)
{
    QByteArray ecd = extendedContentDescription({{"A", 0, utf16z("a")}});
    QByteArray valuePastObject = ecd;
    // The offset skips the object header (24), the record count (2), the name length (2), the name
    // "A" with its terminator (4) and the type (2). The low byte of the length becomes 127, though
    // 4 bytes of value follow.
    valuePastObject[24 + 2 + 2 + 4 + 2] = char(0x7F);   // the value length
    QByteArray objectPastHeader = ecd;
    // Byte 16 is the low byte of the object size, right after the GUID. The size grows from 40 to
    // 255, past the end of the header around it.
    objectPastHeader[16] = char(0xFF);
    // Each case breaks one size and leaves the rest consistent, so the failure can be traced to
    // that check. The first header declares 70 bytes and is cut to 40; the third object claims 10
    // bytes, fewer than the 24 of its own header.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"header past the file", header(ecd).left(40)},
        {"object past the header", header(objectPastHeader)},
        {"object smaller than its header", header(kEcdGuid + le(10, 8) + QByteArray(20, '\0'))},
        {"value past its object", header(valuePastObject)},
        {"extension data past its object",
         header(object(kExtGuid, QByteArray(16, '\0') + le(6, 2) + le(1000, 4)))},
    };
    for (const Case& c : cases) {
        auto l = loadBytes(c.bytes);
        EXPECT_EQ(l.result, TWMATag::ResultFailed) << c.what;
        EXPECT_FALSE(l.tag->Loaded) << c.what;
        // The frame count is checked too: a failed load must not leave behind frames it had
        // already read.
        EXPECT_EQ(l.tag->Count(), 0) << c.what;
    }
}

TEST(WmaReader, AValueLargerThanALoadReadsIsPassedOverUnread)
{
    // A Metadata Library picture claiming more than a load reads, then a
    // composer: the composer is read, the picture passed over unread, and
    // the load says that the header was not read whole.
    const uint64_t big = TTagReader::kMaxValueBytes + 1;
    const QByteArray pictureName = utf16z("WM/Picture");
    const QByteArray composerName = utf16z("WM/Composer");
    const QByteArray composer = utf16z("Composer text");
    // The picture record up to its value, with file type 1 for bytes. The value itself is the gap
    // that writeWithHole leaves between this head and the composer record.
    const QByteArray pictureHead = le(0, 2) + le(0, 2) + le(pictureName.size(), 2) + le(1, 2) + le(big, 4)
                                   + pictureName;
    const QByteArray composerRecord = le(0, 2) + le(0, 2) + le(composerName.size(), 2) + le(0, 2)
                                      + le(composer.size(), 4) + composerName + composer;
    // The sizes are worked out from the inside outwards, and each includes the unread value. They
    // have to agree exactly, or the reader would reject the header as damaged and not reach the
    // composer.
    const uint64_t records = 2 + pictureHead.size() + big + composerRecord.size();
    const uint64_t library = 24 + records;
    const uint64_t extension = 24 + 22 + library;
    const QByteArray before = kHeaderGuid + le(30 + extension, 8) + le(1, 4) + "\x01\x02"
                              + kExtGuid + le(extension, 8) + QByteArray(16, '\x11') + le(6, 2) + le(library, 4)
                              + kLibGuid + le(library, 8) + le(2, 2) + pictureHead;
    qmtest::ScratchDir dir;
    const QString path = tagfix::writeWithHole(dir, "big.wma", before, qint64(big), composerRecord);
    ASSERT_FALSE(path.isEmpty());
    auto src = ByteSource::openFile(path);
    ASSERT_TRUE(src);
    TWMATag tag;
    EXPECT_EQ(tag.Load(*src).Code, TWMATag::ResultRead);
    EXPECT_EQ(listing(tag), QStringList({"WM/Composer (1): Composer text"}));
    // ResultRead alone does not mean a complete read; a passed-over value shows up in LastError.
    EXPECT_FALSE(tag.LastError.isEmpty());
    // Less than 1 MiB was read in all, which proves that the large value was skipped and not
    // loaded and thrown away.
    EXPECT_LT(src->bytesRead(), uint64_t(1) << 20);
}

TEST(WmaReader, ValuesAsTextAndNumbers)
{
    // DWORD and WORD are unsigned while QWORD is signed, so 2^63 comes out negative. A value
    // shorter than its type is read from the bytes it has, and binary and GUID values give "0".
    struct Case {
        uint8_t type;
        QByteArray value;
        QString text;
    } cases[] = {
        {AsfString, utf16z("ab") + utf16z("c"), "abc"},       // zero units inside are dropped
        {AsfString, QByteArray("a\0b", 3), "a"},              // a final odd byte is no unit
        {AsfDWORD, le(0xFFFFFFFF, 4), "4294967295"},
        {AsfBOOL, le(1, 4), "1"},
        {AsfQWORD, le(uint64_t(1) << 63, 8), "-9223372036854775808"},
        {AsfWORD, le(0xFFFF, 2), "65535"},
        {AsfWORD, QByteArray("\x07", 1), "7"},                // shorter than its type
        {AsfBinary, "\x05\x06", "0"},
        {AsfGUID, QByteArray(16, '\x01'), "0"},
    };
    for (const Case& c : cases) {
        TWMATagFrame f;
        f.DataType = c.type;
        f.Stream = c.value;
        EXPECT_EQ(f.GetAsText(), c.text) << int(c.type) << " " << c.value.toHex().constData();
    }
}

TEST(WmaReader, PictureFramesAndLookupByName)
{
    TWMATag tag;
    TWMATagFrame* text = tag.AddFrame("WM/Picture");
    text->DataType = AsfString;
    text->Stream = utf16z("not a picture");
    TWMATagFrame* truncated = tag.AddFrame("WM/Picture");
    truncated->DataType = AsfBinary;
    // The fields are the picture type, a 32-bit data size, the MIME type, the description and the
    // data. The size promises 100 bytes but 5 follow, so GetPicture has to refuse it.
    truncated->Stream = "\x03" + le(100, 4) + utf16z("image/png") + utf16z("") + "short";

    // The outputs start with leftover values to show that a failed call clears the MIME type and
    // description and does not leave the old ones in place.
    QByteArray picture = "old";
    QString mime = "x", description = "y";
    uint8_t type = 9;
    EXPECT_FALSE(tag.GetPicture(0, picture, mime, type, description));
    EXPECT_TRUE(mime.isEmpty());
    EXPECT_TRUE(description.isEmpty());
    EXPECT_FALSE(tag.GetPicture(1, picture, mime, type, description));
    // Index 2 is one past the last of the two frames.
    EXPECT_FALSE(tag.GetPicture(2, picture, mime, type, description));

    EXPECT_EQ(tag.FrameIndex(u"wm/PICTURE"), 0);
    EXPECT_EQ(tag.FrameIndex(u"WM/Pictur"), -1);
    // Both frames have this name, and one call deletes just the first. The one left moves up, so
    // its Index must be renumbered to 0.
    EXPECT_TRUE(tag.DeleteFrameByName(u"wm/picture"));
    ASSERT_EQ(tag.Count(), 1);
    EXPECT_EQ(tag.Frames[0]->Index, 0);
    EXPECT_FALSE(tag.DeleteFrame(1));
}
