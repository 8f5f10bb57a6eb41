// Ogg Vorbis and Opus comments: files from oggenc/vorbiscomment, opusenc
// (a cover spanning pages) and mutagen (base64 pictures in lines), and
// hand-made pages for items that straddle pages and for damaged headers.
#include <gtest/gtest.h>

#include "platform/FormatSettings.h"
#include "ApeVorbisTestBytes.h"
#include "support/TestSupport.h"
#include "ItemTexts.h"
#include "tags/OggCommentReader.h"

using namespace qm::tags;
using namespace tagbytes;

namespace {

// One Ogg page carrying `payload` (under 255 * 255 bytes); no CRC, nothing
// the reader checks.
QByteArray page(const QByteArray& payload)
{
    // Ogg stores a packet's length as a run of segment sizes: 255 says that more follows, and the
    // first smaller value ends the packet. 600 bytes give 255, 255, 90.
    QByteArray lacing;
    qsizetype left = payload.size();
    while (left >= 255) {
        lacing.append(char(255));
        left -= 255;
    }
    // Appended even when nothing is left: 510 bytes give 255, 255, 0, because the packet ends only
    // at a value below 255. The number of entries must itself fit one byte, hence the limit on the
    // payload.
    lacing.append(char(left));
    return "OggS" + QByteArray(22, '\0') + char(lacing.size()) + lacing + payload;
}

// Both identification packets have their full length, 19 and 30 bytes, with zeros behind the
// leading bytes.
const QByteArray kOpusHead = QByteArray("OpusHead\x01\x02", 10) + QByteArray(9, '\0');
const QByteArray kVorbisId = "\x01vorbis" + QByteArray(23, '\0');

// Builds a comment header with 32-bit little-endian numbers: vendor length and text, item count,
// then each item behind its length. With "OpusTags" and the default vendor the count lies at 8 + 4
// + 6 = 18, the first item's length at 22 and its text at 26; the tests below cut and patch at
// these offsets.
QByteArray header(const QByteArray& magic, const QList<QByteArray>& items, const QByteArray& vendor = "vendor")
{
    QByteArray b = magic + le32(uint32_t(vendor.size())) + vendor + le32(uint32_t(items.size()));
    for (const QByteArray& i : items)
        b += le32(uint32_t(i.size())) + i;
    return b;
}

// An Opus stream whose comment header is cut into pages at the given offsets.
QByteArray opus(const QByteArray& comments, const QList<qsizetype>& cuts = {})
{
    QByteArray file = page(kOpusHead);
    qsizetype from = 0;
    // Cuts are offsets into `comments` and must rise, since each piece starts where the one before
    // ended. With no cuts the whole header goes into one page.
    for (qsizetype cut : cuts) {
        // page() closes its packet each time, so the cut cases pass only if the reader joins
        // payloads page after page, whatever the segment sizes say about a continuation.
        file += page(comments.mid(from, cut - from));
        from = cut;
    }
    return file + page(comments.mid(from));
}

} // namespace

TEST(OggCommentReader, ReadsVorbisCommentsWrittenByVorbiscomment)
{
    qmtest::ScratchDir dir;
    QString path = makeTagFile(dir, "tagged.ogg");
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileName, path);
    EXPECT_EQ(tag.StreamKind, TOpusTag::kStreamVorbis);
    EXPECT_TRUE(tag.Vendor.startsWith("Xiph.Org libVorbis"));
    EXPECT_EQ(tag.CommentCount, 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(tag.VorbisIdentification.data()), 7), "\x01vorbis");
    // Both spellings become ARTIST, in file order.
    EXPECT_EQ(ItemTexts(tag.Frames), QStringList({"ARTIST=a", "ARTIST=b", "TITLE=Vorbis title"}));
    // Names are matched without regard to case, the first of several equal names wins, and -1
    // means that there is none.
    EXPECT_EQ(tag.IndexOfFrame("artist"), 0);
    EXPECT_EQ(tag.IndexOfFrame("Title"), 2);
    EXPECT_EQ(tag.IndexOfFrame("ALBUM"), -1);

    // FLAC in Ogg has no Vorbis or Opus comment header.
    EXPECT_EQ(tag.LoadFromFile(makeTagFile(dir, "ogg-flac.oga")), TOpusTag::kResultNotFound);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_TRUE(tag.FileName.isEmpty());
    EXPECT_EQ(tag.FrameCount(), 0);
}

TEST(OggCommentReader, ReadsOpusCoverSpanningPages)
{
    qmtest::ScratchDir dir;
    QString path = makeTagFile(dir, "cover.opus");
    const QByteArray png = qmtest::readFile(dir.file("big.png"));
    // 65025 is 255 * 255, the most one page can carry. The base64 text in the comment is a third
    // longer still, so the item has to be put together from several pages.
    ASSERT_GT(png.size(), 65025) << "the cover must not fit one Ogg page";
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    EXPECT_EQ(tag.StreamKind, TOpusTag::kStreamOpus);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(tag.OpusHead.data()), 8), "OpusHead");
    const int index = tag.IndexOfFrame("METADATA_BLOCK_PICTURE");
    ASSERT_GE(index, 0);
    const TOpusTagFrame& frame = *tag.Frames[size_t(index)];
    EXPECT_TRUE(frame.IsCoverArt());
    EXPECT_EQ(frame.Format, TOpusTagFrame::kFormatCoverArt);
    EXPECT_TRUE(frame.GetAsText().startsWith("COVER ART BINARY 1")) << qPrintable(frame.GetAsText());
    QByteArray data;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(index, data, info));
    EXPECT_EQ(info.PictureType, 3u);
    EXPECT_EQ(info.MIMEType, "image/png");
    EXPECT_EQ(info.Width, 200u);
    // The size and the bytes are those of the decoded picture, not of the base64 text that the
    // comment holds.
    EXPECT_EQ(info.SizeOfPictureData, png.size());
    EXPECT_EQ(data, png);
    EXPECT_TRUE(ItemTexts(tag.Frames).contains("ARTIST=Opus artist"));
    EXPECT_TRUE(ItemTexts(tag.Frames).contains("TITLE=Opus title"));
    // A text frame that exists is refused too: the index being valid is not enough, the frame must
    // hold a picture.
    EXPECT_FALSE(tag.GetCoverArt(tag.IndexOfFrame("ARTIST"), data, info));
}

TEST(OggCommentReader, Base64PicturesInLinesAndLowerCaseNames)
{
    qmtest::ScratchDir dir;
    QString path = makeTagFile(dir, "pictures.ogg");
    const QByteArray jpeg = qmtest::readFile(dir.file("small.jpg"));
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    // Two pictures under a lower-case name: one in CR LF lines of 76, one unbroken.
    int pictures = 0;
    for (int i = 0; i < tag.FrameCount(); ++i) {
        if (!tag.Frames[size_t(i)]->IsCoverArt())
            continue;
        ++pictures;
        EXPECT_EQ(tag.Frames[size_t(i)]->Name, "METADATA_BLOCK_PICTURE");
        QByteArray data;
        TOpusVorbisCoverArtInfo info;
        ASSERT_TRUE(tag.GetCoverArt(i, data, info));
        EXPECT_EQ(data, jpeg);
        EXPECT_EQ(info.MIMEType, QString::fromUtf8("image/jpég"));   // UTF-8 here, unlike FLAC
        EXPECT_EQ(info.Description, QString::fromUtf8("Frönt"));
    }
    // Without this count the test would pass with nothing compared if neither picture were
    // recognised, because the loop skips every other frame.
    EXPECT_EQ(pictures, 2);
}

TEST(OggCommentReader, ItemsAcrossPagesAndDamagedHeaders)
{
    // The first text covers offsets 26 to 41, the second length starts at 42 and its text at 46,
    // the third length at 54 and its text at 58; the header ends at 63.
    const QByteArray items = header("OpusTags", {"TITLE=Straddling", "artist=x", "A=B=C"});
    const QByteArray vorbis = header("\x03vorbis", {"TITLE=v"}) + "\x01" + QByteArray(40, 's');
    // `frames` is checked for failed loads as well: items read before the damage stay in the list
    // although the load reports an error.
    struct Case {
        const char* what;
        QByteArray file;
        bool loaded;
        QStringList frames;
    };
    // Cut 24 splits the first item's length (22 to 25), 30 and 40 split its text, and 41 leaves a
    // page of a single byte. Cut 14 falls into the vendor (12 to 17). Cut 56 splits the third
    // length, and chopping 2 bytes makes the last page incomplete, so two items remain.
    // replace(18, 4, ...) overwrites the item count, for example to announce a second item whose
    // length is the damaged one.
    const Case cases[] = {
        {"one page", opus(items), true, {"TITLE=Straddling", "ARTIST=x", "A=B=C"}},
        {"item and its length cut by pages", opus(items, {24, 30, 40, 41}), true,
         {"TITLE=Straddling", "ARTIST=x", "A=B=C"}},
        {"vendor cut by a page", opus(items, {14}), true, {"TITLE=Straddling", "ARTIST=x", "A=B=C"}},
        {"Vorbis with framing and setup after the items", page(kVorbisId) + page(vorbis), true, {"TITLE=v"}},
        {"no '=', invalid UTF-8, control characters, other letters",
         opus(header("OpusTags", {"TITLE", "X=\xFF", "C=a\tb", "t\xC3\xADtulo=v"})), true,
         {"C=a\tb", QString::fromUtf8("TíTULO=v")}},
        {"pages run out inside an item", opus(items, {56}).chopped(2), false, {"TITLE=Straddling", "ARTIST=x"}},
        {"negative item length", opus(header("OpusTags", {"A=1"}).append(le32(0xFFFFFFF0)).replace(18, 4, le32(2))),
         false, {"A=1"}},
        {"item length beyond the file", opus(header("OpusTags", {"A=1"}).append(le32(1 << 30)).replace(18, 4, le32(2))),
         false, {"A=1"}},
        {"vendor length beyond the file", opus("OpusTags" + le32(5000) + "v"), false, {}},
        {"count larger than the items", opus(header("OpusTags", {"A=1"}).replace(18, 4, le32(0x7FFFFFFF))), false,
         {"A=1"}},
        {"negative count reads nothing", opus(header("OpusTags", {}).replace(18, 4, le32(0xFFFFFFFF))), true, {}},
        {"second page is no comment header", page(kOpusHead) + page("OpusJunk"), false, {}},
        {"only one page", page(kOpusHead), false, {}},
        {"not Ogg", QByteArray(300, 'x'), false, {}},
        {"ID3v2 in front", QByteArray("ID3\x03\0\0\0\0\0\x05", 10) + "12345" + opus(items), true,
         {"TITLE=Straddling", "ARTIST=x", "A=B=C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto src = ByteSource::fromMemory(c.file);
        TOpusTag tag;
        EXPECT_EQ(tag.Load(*src).Code, c.loaded ? 0 : 65535);
        EXPECT_EQ(tag.Loaded, c.loaded);
        EXPECT_EQ(ItemTexts(tag.Frames), c.frames);
        // Load gives the source back at its start on success and on failure, so another reader can
        // use the same source next.
        EXPECT_EQ(src->pos(), 0u);
    }
}

TEST(OggCommentReader, MissingFileKeepsTheEarlierFrames)
{
    qmtest::ScratchDir dir;
    TOpusTag tag;
    QString path = dir.write("a.opus", opus(header("OpusTags", {"TITLE=t"})));
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    // A file that cannot be opened clears the state of the load but not the frames, unlike a file
    // that opens and has no comment header, which empties the list.
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.opus")), 4);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.FrameCount(), 1);
    EXPECT_EQ(tag.StreamKind, TOpusTag::kStreamNone);
    // The kept frame can still be deleted; the second call finds the list empty and reports false.
    EXPECT_TRUE(tag.DeleteFrame(0));
    EXPECT_FALSE(tag.DeleteFrame(0));
}

TEST(OggCommentReader, PictureFramesAndTheirTexts)
{
    const TFormatSettings saved = FormatSettings();
    // The size texts below contain a decimal separator from these shared settings, so it is fixed
    // here and the saved copy is put back at the end.
    FormatSettings().DecimalSeparator = '.';
    const QByteArray block = pictureBlock("image/jpeg", "front", "\xFF\xD8\xFF");
    const QByteArray base64 = block.toBase64();
    // The block announces 100 bytes of picture data but holds 2.
    const QByteArray broken = pictureBlock("image/jpeg", "", "\xFF\xD8", 100).toBase64();
    // The runs of 'A' are there for their length: 1536 / 1024 gives 1.50 KB, while the 1152 bytes
    // they decode to would show another number. 512 stays below 1024 and is shown in bytes.
    auto src = ByteSource::fromMemory(opus(header("OpusTags", {
        "metadata_block_picture=" + base64,
        "METADATA_BLOCK_PICTURE=" + broken,
        "METADATA_BLOCK_PICTURE=" + QByteArray(1536, 'A'),
        "METADATA_BLOCK_PICTURE=" + QByteArray(512, 'A'),
        "PICTURE=" + base64,
    })));
    TOpusTag tag;
    ASSERT_EQ(tag.Load(*src).Code, 0);
    ASSERT_EQ(tag.FrameCount(), 5);
    // Filled beforehand to show that a picture replaces what the caller's buffer held instead of
    // being added to it.
    QByteArray data = "old";
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(0, data, info));
    EXPECT_EQ(data, "\xFF\xD8\xFF");
    EXPECT_EQ(info.Description, "front");
    EXPECT_EQ(info.Width, 1u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.ColorDepth, 24u);
    EXPECT_EQ(info.SizeOfPictureData, 3);
    // Picture data longer than the block: no picture, info empty.
    EXPECT_FALSE(tag.GetCoverArt(1, data, info));
    EXPECT_TRUE(info.MIMEType.isEmpty());
    // The size shown is that of the base64 text.
    EXPECT_EQ(tag.Frames[2]->GetAsText(), "COVER ART BINARY 1.50 KB");
    EXPECT_EQ(tag.Frames[3]->GetAsText(), "COVER ART BINARY 512 Byte");
    // Only that name holds a picture.
    EXPECT_EQ(tag.Frames[4]->Format, TOpusTagFrame::kFormatText);
    EXPECT_FALSE(tag.GetCoverArt(4, data, info));
    // Five frames make 4 the last valid index; one past it and -1 are refused without touching a
    // frame.
    EXPECT_FALSE(tag.GetCoverArt(5, data, info));
    EXPECT_FALSE(tag.GetCoverArt(-1, data, info));

    TOpusTagFrame binary;
    binary.Format = TOpusTagFrame::kFormatBinary;
    binary.Stream = QByteArray(2048, 'x');
    EXPECT_EQ(binary.GetAsText(), "BINARY 2.00 KB");
    EXPECT_EQ(TOpusTagFrame().GetAsText(), "");
    FormatSettings() = saved;
}

TEST(OggCommentReader, LenientBase64)
{
    // Four characters carry 3 bytes. An unpadded tail of 3 gives 2 bytes and one of 2 gives 1,
    // while a single character has only 6 bits and gives none. Padding ends its group, and
    // decoding goes on with a new group behind it.
    const struct {
        QByteArray text;
        QByteArray bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QU\r\nJD", "ABC"},                 // line breaks are skipped
        {" Q U J D \t", "ABC"},               // so are blanks
        {"QUJDREVG", "ABCDEF"},
        {"QUI", "AB"},                        // unpadded tail
        {"QQ", "A"},
        {"Q", ""},
        {"QQ==QUJD", "AABC"},                 // padding inside the text
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeBase64Lenient(c.text), c.bytes) << c.text.constData();

    // 76-character lines with CR LF decode as the unbroken text.
    QByteArray data;
    // The factor 7 is odd, so the low bytes run through all 256 values. 1000 = 333 * 3 + 1 also
    // leaves a padded group at the end.
    for (int i = 0; i < 1000; ++i)
        data.append(char(i * 7));
    const QByteArray text = data.toBase64();
    QByteArray lines;
    // 1336 characters make 17 full lines and one of 44. As 76 is a multiple of 4, these breaks
    // fall between groups; a break inside a group is among the cases above.
    for (qsizetype i = 0; i < text.size(); i += 76)
        lines += text.mid(i, 76) + "\r\n";
    EXPECT_EQ(decodeBase64Lenient(lines), data);
}

// A page cut short by the end of the file is not read, and neither is the
// payload behind its header: a later call must not take that for a page.
TEST(OggStream, APageCutShortLeavesThePositionWhereItStarted)
{
    // The inner page takes 27 + 1 + 5 = 33 bytes and stands whole at the start of the outer
    // payload. The outer page has 28 + 233 = 261 bytes, of which 161 stay, so its header and the
    // whole inner page are there to be found.
    const QByteArray inner = page("inner");
    const QByteArray outer = page(inner + QByteArray(200, 'x'));
    auto src = ByteSource::fromMemory(outer.left(outer.size() - 100));
    TOGGStream ogg(*src);
    QByteArray payload;
    EXPECT_FALSE(ogg.ReadPage(payload));
    EXPECT_EQ(src->pos(), 0u);
    // If the first call had left the position behind the outer header, this one would read the
    // inner page and succeed.
    EXPECT_FALSE(ogg.ReadPage(payload));
    EXPECT_TRUE(payload.isEmpty());
    EXPECT_EQ(ogg.PageCount, 0);
}
