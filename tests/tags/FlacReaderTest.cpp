// FLAC metadata: files written by flac and metaflac (tags, pictures, "A=B"
// values, invalid UTF-8), Ogg FLAC from flac and ffmpeg, and hand-made
// streams for the block walk's rules and for damaged metadata.
#include <gtest/gtest.h>

#include "ApeVorbisTestBytes.h"
#include "support/TestSupport.h"
#include "ItemTexts.h"
#include "tags/FlacReader.h"

#include <QFile>
#include <cmath>

using namespace qm::tags;
using namespace tagbytes;

namespace {

QByteArray block(int type, bool last, const QByteArray& body, int64_t declared = -1)
{
    const auto length = static_cast<uint32_t>(declared >= 0 ? declared : body.size());
    QByteArray h(4, '\0');
    h[0] = char((last ? 0x80 : 0) | type);
    h[1] = char(length >> 16);
    h[2] = char(length >> 8);
    h[3] = char(length);
    return h + body;
}

// A 34-byte STREAMINFO body.
QByteArray streamInfo(uint32_t rate = 44100, int channels = 2, int bits = 16, uint32_t samples = 441000)
{
    QByteArray b(34, '\0');
    b[10] = char(rate >> 12);
    b[11] = char(rate >> 4);
    b[12] = char(((rate & 0x0F) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
    b[13] = char(((bits - 1) & 0x0F) << 4);
    b.replace(14, 4, be32(samples));
    return b;
}

QByteArray comments(const QList<QByteArray>& items, const QByteArray& vendor = "vendor")
{
    QByteArray b = le32(uint32_t(vendor.size())) + vendor + le32(uint32_t(items.size()));
    for (const QByteArray& i : items)
        b += le32(uint32_t(i.size())) + i;
    return b;
}

// "fLaC", a STREAMINFO that is not the last block, and the blocks given.
QByteArray flac(const QByteArray& blocks)
{
    return "fLaC" + block(0, false, streamInfo()) + blocks;
}

QByteArray id3v2(uint32_t declaredBody, int paddingBytes)
{
    QByteArray h("ID3\x03\0\0", 6);
    for (int shift : {21, 14, 7, 0})
        h.append(char((declaredBody >> shift) & 0x7F));
    return h + QByteArray(paddingBytes, '\0');
}

} // namespace

TEST(FlacReader, ReadsTagsAndPicturesWrittenByMetaflac)
{
    qmtest::ScratchDir dir;
    QString path = makeTagFile(dir, "tagged.flac");
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Container, TFlacTag::kContainerFlac);
    EXPECT_EQ(tag.SampleRate, 44100);
    EXPECT_EQ(tag.Channels, 1);
    EXPECT_EQ(tag.BitsPerSample, 16);
    EXPECT_EQ(tag.TotalSamples, 13230);
    EXPECT_TRUE(tag.Vendor.startsWith("reference libFLAC"));
    // Names upper-cased, values after the first "=", TAB to a space, CR LF kept.
    EXPECT_EQ(ItemTexts(tag.Comments), QStringList({"ARTIST=A=B", "=x", "COMMENT=a b\r\nc", "TRACKNUMBER=3/12",
                                             "TITLE=Hello"}));
    ASSERT_EQ(tag.PictureCount(), 2);
    QByteArray data;
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(0, data, info));
    EXPECT_EQ(info.PictureType, 3u);
    EXPECT_EQ(info.MIMEType, "image/jpeg");
    EXPECT_EQ(info.Description, QString::fromUtf8("Front ü"));
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 16u);
    EXPECT_EQ(info.ColorDepth, 24u);
    EXPECT_EQ(data, qmtest::readFile(dir.file("small.jpg")));
    ASSERT_TRUE(tag.GetCoverArt(1, data, info));
    EXPECT_EQ(info.PictureType, 4u);
    EXPECT_EQ(info.MIMEType, "image/png");
    EXPECT_EQ(data, qmtest::readFile(dir.file("small.png")));
    EXPECT_FALSE(tag.GetCoverArt(2, data, info));
    EXPECT_TRUE(info.MIMEType.isEmpty());
    // The seek table is kept raw; flac's one padding block is skipped.
    ASSERT_EQ(tag.OtherBlocks.size(), 1u);
    EXPECT_EQ(tag.OtherBlocks[0].BlockType, TFlacTag::kSeekTable);
    // The audio starts after the metadata; the rate covers the rest of the file.
    const double seconds = 13230.0 / 44100;
    EXPECT_EQ(tag.Bitrate,
              std::nearbyint((tag.FileSize - tag.AudioStart) / 1000.0 * 8 / seconds));
    EXPECT_GT(tag.AudioStart, 8192);
}

TEST(FlacReader, InvalidUtf8ValueIsDropped)
{
    qmtest::ScratchDir dir;
    QString path = makeTagFile(dir, "patchable.flac");
    // metaflac refuses invalid UTF-8, so its "XX" is overwritten in place.
    QByteArray bytes = qmtest::readFile(path);
    const qsizetype at = bytes.indexOf("TITLE=XX");
    ASSERT_GT(at, 0);
    bytes.replace(at + 6, 2, "\xFF\xFE");
    dir.write("patchable.flac", bytes);
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    EXPECT_EQ(ItemTexts(tag.Comments), QStringList({"ARTIST=ok"}));
}

// A comment the reader drops, a count that reads as negative, and a second
// comment block (a writer keeps only the first) are noted in LastError: the
// comments shown are not the tag as it can be kept.
TEST(FlacReader, NotesCommentsItCouldNotRead)
{
    struct Case {
        const char* shape;
        QByteArray metadata;
        bool noted;
    };
    QByteArray negative = comments({"TITLE=a"});
    negative.replace(10, 4, le32(0xFFFFFFFFu));  // after the 4-byte length and "vendor"
    const Case cases[] = {
        {"intact", block(4, true, comments({"TITLE=a", "ARTIST=b"})), false},
        {"a comment without =", block(4, true, comments({"TITLE=a", "NOEQUALS"})), true},
        {"invalid UTF-8", block(4, true, comments({"TITLE=\xFF\xFE"})), true},
        {"a negative count", block(4, true, negative), true},
        {"two comment blocks",
         block(4, false, comments({"TITLE=a"})) + block(1, false, QByteArray(8, '\0'))
             + block(4, true, comments({"ARTIST=b"})),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        auto src = ByteSource::fromMemory(flac(c.metadata));
        TFlacTag tag;
        tag.Load(*src);
        EXPECT_TRUE(tag.Loaded);
        EXPECT_EQ(!tag.LastError.isEmpty(), c.noted) << tag.LastError.toStdString();
    }
}

TEST(FlacReader, ReadsOggFlacFromFlacAndFfmpeg)
{
    qmtest::ScratchDir dir;
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(makeTagFile(dir, "ogg-flac.oga")), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Container, TFlacTag::kContainerOgg);
    EXPECT_EQ(tag.SampleRate, 44100);
    EXPECT_EQ(tag.TotalSamples, 13230);
    EXPECT_GT(tag.Bitrate, 0);
    EXPECT_EQ(ItemTexts(tag.Comments), QStringList({"ARTIST=Ogg artist", "TITLE=Ogg title"}));
    QByteArray data;
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(0, data, info));
    EXPECT_EQ(info.Description, "Cover");
    EXPECT_EQ(data, qmtest::readFile(dir.file("small.jpg")));

    // A 70000-byte comment spans pages; the item after it is still read.
    QString longComment = makeTagFile(dir, "long-comment.oga");
    ASSERT_EQ(tag.LoadFromFile(longComment), 0);
    EXPECT_TRUE(tag.Loaded);
    ASSERT_EQ(tag.CommentCount(), 3);
    EXPECT_EQ(tag.Comments[1]->Name, "COMMENT");
    EXPECT_EQ(tag.Comments[1]->Stream.size(), 69993);
    EXPECT_TRUE(tag.Comments[1]->Stream.endsWith("end"));
    EXPECT_EQ(tag.Comments[2]->GetAsText(), "After");

    // Cut inside that comment: the pages run out and the reader fails.
    QString cut = dir.write("cut.oga", qmtest::readFile(longComment).left(40000));
    EXPECT_EQ(tag.LoadFromFile(cut), TFlacTag::kResultDamaged);
    EXPECT_FALSE(tag.Loaded);

    ASSERT_EQ(tag.LoadFromFile(makeTagFile(dir, "ffmpeg.oga")), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_TRUE(ItemTexts(tag.Comments).contains("TITLE=ffmpeg title"));
    EXPECT_TRUE(ItemTexts(tag.Comments).contains("ARTIST=ffmpeg artist"));

    // Vorbis and Opus are Ogg but not FLAC.
    for (const char* name : {"tagged.ogg", "cover.opus"}) {
        EXPECT_EQ(tag.LoadFromFile(makeTagFile(dir, name)), TFlacTag::kResultOggNotFlac) << name;
        EXPECT_FALSE(tag.Loaded);
        EXPECT_EQ(tag.CommentCount(), 0);
    }
}

TEST(FlacReader, BlockWalkRules)
{
    const QByteArray title = block(4, false, comments({"TITLE=t"}));
    struct Case {
        const char* what;
        QByteArray file;
        int result;
        bool loaded;
        QStringList comments;
        size_t otherBlocks;
    };
    const Case cases[] = {
        {"comments then last padding", flac(title + block(1, true, QByteArray(10, '\0'))), 0, true, {"TITLE=t"}, 0},
        {"STREAMINFO flagged last", "fLaC" + block(0, true, streamInfo()) + title, 1, false, {}, 0},
        {"block type 7 stops the walk", flac(title + block(7, false, "xx") + block(4, true, comments({"A=b"}))),
         0, false, {"TITLE=t"}, 0},
        {"zero-length block is passed over", flac(block(2, false, "") + title + block(3, true, "seek")), 0, true,
         {"TITLE=t"}, 1},
        {"zero-length unknown type is passed over too", flac(block(9, false, "") + block(4, true, comments({"A=b"}))),
         0, true, {"A=b"}, 0},
        {"second padding is kept", flac(block(1, false, "pp") + title + block(1, true, "qq")), 0, true, {"TITLE=t"}, 1},
        {"A=B, empty name, no '='", flac(block(4, true, comments({"artist=A=B", "=x", "TITLE"}))), 0, true,
         {"ARTIST=A=B", "=x"}, 0},
        {"only a-z change case", flac(block(4, true, comments({QByteArray("t\xC3\xADtulo=v")}))), 0, true,
         {QString::fromUtf8("TíTULO=v")}, 0},
        {"negative and zero item lengths are passed over",
         flac(block(4, true, le32(1) + "v" + le32(3) + le32(0xFFFFFFFF) + le32(0) + le32(3) + "A=b")), 0, true,
         {"A=b"}, 0},
        {"walk goes on where the comment parse stopped",
         flac(block(4, false, comments({"A=b"}) + QByteArray("\x81\0\0\0", 4), comments({"A=b"}).size() + 4)),
         0, true, {"A=b"}, 0},
        {"bytes after the comments inside their block are passed over",
         flac(block(4, false, comments({"A=b"}) + "\x01") + block(3, true, "seek")), 0, true, {"A=b"}, 1},
        {"ID3v2 in front is skipped", id3v2(20, 20) + flac(title + block(1, true, "")), 0, true, {"TITLE=t"}, 0},
        {"ID3v2 size beyond the file is ignored", id3v2(5000, 20) + flac(title + block(1, true, "")), 8, false, {}, 0},
        {"file ends before the last block", flac(title), 65535, false, {"TITLE=t"}, 0},
        {"block runs past the end", flac(title + block(2, true, "abc", 100)), 65535, false, {"TITLE=t"}, 0},
        {"comment item runs past its block",
         flac(block(4, true, le32(0) + le32(1) + le32(50) + "A=b")), 65535, false, {}, 0},
        {"huge comment count", flac(block(4, true, le32(0) + le32(0x7FFFFFFF) + le32(3) + "A=b")), 65535, false,
         {"A=b"}, 0},
        {"not FLAC", QByteArray(100, 'x'), 8, false, {}, 0},
        {"too short for STREAMINFO", QByteArray("fLaC\0\0\0\x22", 8), 8, false, {}, 0},
        {"empty", "", 8, false, {}, 0},
        {"Ogg whose first packet is not FLAC", "OggS" + QByteArray(24, '\0') + "\x01vorbis" + QByteArray(60, '\0'),
         7, false, {}, 0},
        {"Ogg FLAC mapping 1 without its fLaC", "OggS" + QByteArray(24, '\0') + "\x7F" "FLAC\x01" + QByteArray(60, '\0'),
         8, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto src = ByteSource::fromMemory(c.file);
        TFlacTag tag;
        EXPECT_EQ(tag.Load(*src).Code, c.result);
        EXPECT_EQ(tag.Loaded, c.loaded);
        EXPECT_EQ(ItemTexts(tag.Comments), c.comments);
        EXPECT_EQ(tag.OtherBlocks.size(), c.otherBlocks);
    }
}

TEST(FlacReader, BlocksNothingReadsAreNotHeldPastABound)
{
    // Seek tables, application data and later padding are listed, but no
    // one reads their bodies: a file of many large ones is not read into
    // memory whole, and the comments after them are still found.
    QByteArray blocks = block(3, false, "seek") + block(1, false, "first") + block(1, false, "pad");
    for (int k = 0; k < 4; ++k)
        blocks += block(2, false, QByteArray(1 << 20, char('a' + k)));
    qmtest::ScratchDir dir;
    const QString path = dir.write("blocks.flac", flac(blocks + block(4, true, comments({"TITLE=after"}))));
    auto src = ByteSource::openFile(path);
    ASSERT_TRUE(src);
    TFlacTag tag;
    ASSERT_EQ(tag.Load(*src).Code, 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(ItemTexts(tag.Comments), QStringList({"TITLE=after"}));
    EXPECT_LT(src->bytesRead(), uint64_t(2) << 20);
    // Each block is listed with its type; the small ones keep their bodies.
    ASSERT_EQ(tag.OtherBlocks.size(), 6u);
    EXPECT_EQ(tag.OtherBlocks[0].Data, "seek");
    EXPECT_EQ(tag.OtherBlocks[1].Data, "pad");   // the first padding is skipped
    for (size_t k = 2; k < 6; ++k)
        EXPECT_EQ(tag.OtherBlocks[k].BlockType, TFlacTag::kApplication);
    // The audio starts where it did when every body was read.
    EXPECT_EQ(tag.AudioStart, tag.FileSize);
}

TEST(FlacReader, OggFlacPagesAreHeldOnlyAsFarAsTheWalkNeedsThem)
{
    // 192 MiB of application blocks in Ogg pages, then the comments: the
    // pages a block was read from are let go once the walk is past it, so
    // the comments load with far less memory than the metadata takes.
    auto page = [](const QByteArray& payload, uint32_t sequence) {
        QByteArray lacing;
        qsizetype left = payload.size();
        for (; left >= 255; left -= 255)
            lacing += char(255);
        lacing += char(left);
        return "OggS" + QByteArray(2, '\0') + QByteArray(8, '\0') + le32(1) + le32(sequence) + QByteArray(4, '\0')
               + char(lacing.size()) + lacing + payload;
    };
    const QByteArray first = QByteArray("\x7F" "FLAC\x01\x00\x00\x01", 9) + "fLaC" + block(0, false, streamInfo());
    const int blockBytes = 0xFFFFFF;
    const int pagePayload = 254 * 255;
    qmtest::ScratchDir dir;
    const QString path = dir.file("big.oga");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    uint32_t sequence = 0;
    file.write(page(first, sequence++));
    // Each page of a block body is written as its header, its first bytes
    // and a hole the file system need not store.
    for (int b = 0; b < 12; ++b) {
        QByteArray pending = block(2, false, {}, blockBytes);
        for (qsizetype left = 4 + qsizetype(blockBytes); left > 0;) {
            const qsizetype n = std::min<qsizetype>(pagePayload, left);
            QByteArray payload = pending.left(n);
            pending.remove(0, payload.size());
            const QByteArray whole = page(payload + QByteArray(n - payload.size(), '\0'), sequence++);
            const QByteArray head = whole.left(whole.size() - (n - payload.size()));
            file.write(head);
            file.seek(file.pos() + (n - payload.size()));
            left -= n;
        }
    }
    file.write(page(block(4, true, comments({"TITLE=after the blocks"})), sequence++));
    file.close();
    qmtest::expectSoundInChild(60, [&] {
        qmtest::limitAddressSpace(64u << 20);
        TFlacTag tag;
        return tag.LoadFromFile(path) == 0 && tag.Loaded
               && ItemTexts(tag.Comments) == QStringList({"TITLE=after the blocks"});
    });
}

TEST(FlacReader, UnknownBlockTypeLeavesNoRate)
{
    auto src = ByteSource::fromMemory(flac(block(8, true, "xx")));
    TFlacTag tag;
    EXPECT_EQ(tag.Load(*src).Code, 0);
    EXPECT_EQ(tag.TotalSamples, 0);
    EXPECT_FALSE(tag.IsValid());
    EXPECT_EQ(tag.Bitrate, 0);
    EXPECT_EQ(tag.Duration(), 0);
}

TEST(FlacReader, PictureBlocks)
{
    TFlacTag tag;
    QByteArray data;
    TFlacTagCoverArtInfo info;

    // MIME bytes one character each; the description is UTF-8; empty data is fine.
    auto src = ByteSource::fromMemory(flac(block(6, false, pictureBlock("\xE9", "d\xC3\xA9", "")) +
                                           block(6, true, pictureBlock("image/png", "", "PNGDATA"))));
    ASSERT_EQ(tag.Load(*src).Code, 0);
    ASSERT_EQ(tag.PictureCount(), 2);
    ASSERT_TRUE(tag.GetCoverArt(0, data, info));
    EXPECT_EQ(info.MIMEType, QString(QChar(0xE9)));
    EXPECT_EQ(info.Description, QString::fromUtf8("dé"));
    EXPECT_EQ(info.SizeOfPictureData, 0);
    EXPECT_TRUE(data.isEmpty());
    ASSERT_TRUE(tag.GetCoverArt(1, data, info));
    EXPECT_EQ(data, "PNGDATA");
    EXPECT_EQ(tag.Pictures[1].Header[0], 6);

    // Picture data longer than its block fails the reader; the comments
    // before it stay in the reader, though it does not count as loaded.
    src = ByteSource::fromMemory(flac(block(4, false, comments({"TITLE=kept"}))
                                      + block(6, true, pictureBlock("image/png", "", "PNG", 5000))));
    EXPECT_EQ(tag.Load(*src).Code, TFlacTag::kResultDamaged);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(ItemTexts(tag.Comments), QStringList({"TITLE=kept"}));
    EXPECT_EQ(tag.PictureCount(), 0);
}

TEST(FlacReader, WithoutItemParsingOnlyTheStreamIsRead)
{
    qmtest::ScratchDir dir;
    QString path = dir.write("a.flac", flac(block(4, false, comments({"TITLE=t"}, "the vendor"))
                                            + block(6, false, pictureBlock("image/png", "", "PNG"))
                                            + block(3, true, "seek")));
    TFlacTag tag;
    ASSERT_EQ(tag.ReadMetadata(path, false), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Vendor, "the vendor");
    EXPECT_EQ(tag.CommentCount(), 0);
    EXPECT_EQ(tag.PictureCount(), 0);
    EXPECT_EQ(tag.OtherBlocks.size(), 1u);
    EXPECT_EQ(tag.SampleRate, 44100);
}

TEST(FlacReader, BitrateOfTheExampleStream)
{
    // 10 000 000 bytes, audio from byte 8192, 441000 samples at 44100 Hz:
    // (10000000 - 8192) / 1000 * 8 / 10 = 7993.4 kbit/s.
    qmtest::ScratchDir dir;
    QByteArray head = flac(block(1, true, QByteArray(8192 - 42 - 4, '\0')));
    ASSERT_EQ(head.size(), 8192);
    QString path = dir.write("big.flac", head);
    {
        QFile f(path);
        ASSERT_TRUE(f.resize(10'000'000));   // sparse: no 10 MB written
    }
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    EXPECT_EQ(tag.AudioStart, 8192);
    EXPECT_EQ(tag.FileSize, 10'000'000);
    EXPECT_DOUBLE_EQ(tag.Duration(), 10.0);
    EXPECT_EQ(tag.Bitrate, 7993);

    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.flac")), 4);
    EXPECT_EQ(tag.Bitrate, 0);
    EXPECT_EQ(tag.LoadFromFile(dir.path()), 4);
}

TEST(FlacReader, Id3v2TagSize)
{
    const struct {
        const char* what;
        QByteArray bytes;
        uint32_t size;
    } cases[] = {
        {"tag", id3v2(100, 200), 110},
        {"synchsafe digits", id3v2(0x3FFF, 0x3FFF + 10), 0x3FFF + 10},
        {"size beyond the file", id3v2(100, 50), 0},
        {"exactly to the end", id3v2(100, 100), 110},
        // The size leaves out a version 2.4 footer; the stream starts after it.
        {"version 2.4 footer",
         QByteArray("ID3\x04\0\x10\0\0\0\x64", 10) + QByteArray(100, '\0') + QByteArray("3DI\x04\0\x10\0\0\0\x64", 10),
         120},
        {"footer beyond the file", QByteArray("ID3\x04\0\x10\0\0\0\x64", 10) + QByteArray(100, '\0'), 110},
        {"footer flag of version 2.3", QByteArray("ID3\x03\0\x10\0\0\0\x64", 10) + QByteArray(110, '\0'), 110},
        {"no tag", QByteArray(20, 'x'), 0},
        {"short", "ID3", 0},
    };
    for (const auto& c : cases) {
        auto src = ByteSource::fromMemory(c.bytes);
        EXPECT_EQ(ID3v2TagSize(*src), c.size) << c.what;
    }
}

TEST(FlacReader, TagdumpListsTheVorbisAndApeReaders)
{
    qmtest::ScratchDir dir;
    QString path = makeTagFile(dir, "tagged.flac");
    auto r = qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "apev2,flac,ogg", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.contains("[apev2]\n  result: 1\n  Loaded: false\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains("[flac]\n  result: 0\n  Loaded: true\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains("  ARTIST: \"A=B\"\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains("[ogg]\n  result: 65535\n  Loaded: false\n")) << qPrintable(out);
}
