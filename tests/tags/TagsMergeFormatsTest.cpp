// The merge of files that carry several tag formats at once: APEv2 next to
// ID3v2 and ID3v1 in an MP3, ID3v2 in front of a FLAC file, Ogg comments
// with a picture; hand-made APEv2 items for the number/total split rules.
#include <gtest/gtest.h>

#include "Id3Bytes.h"
#include "ItemTexts.h"
#include "Mp4RiffWmaBytes.h"
#include "TagFixtures.h"
#include "TagsTestSupport.h"
#include "tags/Tags.h"

#include <QRegularExpression>

using namespace qm::tags;
using namespace tagstest;

namespace {

// An APEv2 tag (version 2000, footer only) of text items.
QByteArray apeTag(const std::vector<std::pair<QByteArray, QByteArray>>& items)
{
    // Each item is the value length (4 bytes, little-endian), 4 bytes of flags, the key, a NUL,
    // then the value without a terminator: {"TRACK", "7"} takes 4 + 4 + 5 + 1 + 1 = 15 bytes. A
    // vector of pairs instead of a map keeps the item order and lets a key repeat, which the tests
    // with several totals depend on.
    QByteArray body;
    for (const auto& [key, value] : items)
        body += id3bytes::le(uint32_t(value.size()), 4) + id3bytes::le(0, 4) + key + '\0' + value;
    // The size field counts the items plus the 32-byte footer itself (8 + 4 + 4 + 4 + 4 + 8), so a
    // 15-byte body is announced as 47. With no header in front, this number is what leads back
    // from the footer to the first item.
    return body + "APETAGEX" + id3bytes::le(2000, 4) + id3bytes::le(uint32_t(body.size() + 32), 4)
           + id3bytes::le(uint32_t(items.size()), 4) + id3bytes::le(0, 4) + QByteArray(8, '\0');
}

} // namespace

// A split needs both the exact name and a slash. "Track" keeps its slash, and "TRACK" without a
// slash keeps its own name instead of turning into TRACKNUMBER. "4/" still makes a total, with an
// empty value.
TEST(TagsMergeFormats, ApeTrackSplitsOnlyUnderItsTwoExactNames)
{
    struct Case { QByteArray key, value; QStringList expected; };
    const Case cases[] = {
        {"TRACK", "3/12", {"TRACKNUMBER=3", "TOTALTRACKS=12"}},
        {"TRACKNUMBER", "4/", {"TRACKNUMBER=4", "TOTALTRACKS="}},
        {"Track", "3/12", {"Track=3/12"}},
        {"TRACK", "7", {"TRACK=7"}},
    };
    qmtest::ScratchDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write("a.mp3", tagfix::plainMp3() + apeTag({{c.key, c.value}}));
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(path), 0);
        EXPECT_EQ(listing(tags), c.expected) << c.key.constData();
        // The lookup does not care for case all the same.
        EXPECT_FALSE(tags.GetTag(u"track").isEmpty() && tags.GetTag(u"TRACKNUMBER").isEmpty());
    }
}

TEST(TagsMergeFormats, Mp3WithID3v2ApeAndID3v1)
{
    qmtest::ScratchDir dir;
    const QString path = tagfix::writeMp3(dir, "three.mp3");
    // The recipe tags the file at path and hands back the path of the picture it used, so the
    // stream can be compared byte for byte at the end.
    const QString jpeg = tagByRecipe(dir, "mp3-three", path, "c.jpg");

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    EXPECT_TRUE(tags.APEv2Tag.Loaded);
    EXPECT_TRUE(tags.ID3v1Tag.Loaded);
    EXPECT_TRUE(tags.ID3v2Tag.Loaded);
    const QStringList got = listing(tags);
    // ID3v2 (imported last of the three) wins the title; names only APE has stay.
    EXPECT_EQ(tags.GetTag(u"TITLE"), "ID3v2 title");
    // filter() matches substrings, so this counts every entry containing "TITLE=". One hit shows
    // that the winning title replaced the others and was not added next to them.
    EXPECT_EQ(got.filter("TITLE=").size(), 1) << got.join('\n').toStdString();
    EXPECT_EQ(tags.GetTag(u"ALBUM"), "APE album");
    EXPECT_EQ(tags.GetTag(u"Composer"), "APE composer");
    EXPECT_EQ(tags.GetTag(u"TRACK"), "5/9");            // "Track" is not split
    EXPECT_EQ(tags.GetTag(u"TRACKNUMBER"), "3");
    EXPECT_EQ(tags.GetTag(u"TOTALTRACKS"), "12");
    EXPECT_EQ(tags.GetTag(u"DISCNUMBER"), "2");
    // GetTag gives "" for an absent name as well as for an empty value, so the index check is what
    // proves that a total without a value is really in the list.
    EXPECT_NE(tags.IndexOf(u"TOTALDISCS"), -1);
    EXPECT_EQ(tags.GetTag(u"TOTALDISCS"), "");
    EXPECT_EQ(got.filter("ARTIST=").size(), 2);
    EXPECT_EQ(got.filter("COMMENT=").size(), 2);
    EXPECT_EQ(tags.GetTag(u"PLAYCOUNT"), "256");
    // This has to be an ASSERT: with an empty list the next line would index past its end.
    ASSERT_EQ(tags.CoverArtCount(), 1);
    const TCoverArt& art = *tags.CoverArts[0];
    EXPECT_EQ(art.Name, "Cover art 1");
    EXPECT_EQ(art.MIMEType, "image/jpeg");
    EXPECT_EQ(art.Description, "front");
    EXPECT_EQ(art.CoverType, 3u);
    // The code follows from the first two bytes of the stream: 1 for JPEG, 2 for PNG, 3 for BMP, 4
    // for GIF, as the PictureFormatFromStream test in TagsMergeTest.cpp spells out.
    EXPECT_EQ(art.PictureFormat, 1);
    EXPECT_EQ(art.Stream, qmtest::readFile(jpeg));
    expectIndexesAreConsecutive(tags);
}

// Text merges name by name, so the album that FLAC does not override stays from ID3v2. Pictures do
// not: a FLAC picture drives out the whole ID3v2 set, and its name counts from 1 again. The same
// recipe gives two ID3v2 pictures once the FLAC reader fails, as the truncation test below shows.
TEST(TagsMergeFormats, FlacPictureReplacesTheID3v2PicturesInFrontOfIt)
{
    qmtest::ScratchDir dir;
    const QString path = tagbytes::ffmpegSilence(dir.file("a.flac"), "flac", "0.1", {});
    const QString png = tagByRecipe(dir, "flac-id3", path, "c.png");

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    EXPECT_TRUE(tags.ID3v2Tag.Loaded);
    EXPECT_TRUE(tags.FlacTag.Loaded);
    EXPECT_EQ(tags.GetTag(u"TITLE"), "FLAC title");
    EXPECT_EQ(tags.GetTag(u"ALBUM"), "ID3v2 album");
    EXPECT_EQ(tags.GetTag(u"ARTIST"), "FLAC artist");
    EXPECT_EQ(tags.GetTag(u"TRACKNUMBER"), "2");
    EXPECT_EQ(tags.GetTag(u"TOTALTRACKS"), "5");
    ASSERT_EQ(tags.CoverArtCount(), 1);
    const TCoverArt& art = *tags.CoverArts[0];
    EXPECT_EQ(art.Name, "Cover art 1");
    EXPECT_EQ(art.MIMEType, "image/png");
    EXPECT_EQ(art.Description, "flac cover");
    EXPECT_EQ(art.CoverType, 3u);
    EXPECT_EQ(art.Width, 8u);
    EXPECT_EQ(art.ColorDepth, 24u);
    EXPECT_EQ(art.PictureFormat, 2);
    EXPECT_EQ(art.Stream, qmtest::readFile(png));
}

TEST(TagsMergeFormats, OggCommentsAndTheirPicture)
{
    qmtest::ScratchDir dir;
    const QString path = tagbytes::ffmpegSilence(dir.file("a.ogg"), "libvorbis", "0.2", {});
    // With -c, Python puts the first argument after the script into sys.argv[1], here the path.
    // The picture is a FLAC picture block packed as base64 into an ordinary comment, which is how
    // Ogg files carry cover art.
    auto r = qmtest::run("/usr/bin/python3", {"-c", R"(
import sys, base64
from mutagen.oggvorbis import OggVorbis
from mutagen.flac import Picture
f = OggVorbis(sys.argv[1])
f["title"] = ["Ogg title"]
f["artist"] = ["one", "two"]
f["TRACKNUMBER"] = ["3/12"]
p = Picture(); p.type = 4; p.mime = "image/gif"; p.desc = "back"; p.data = b"GIF89a-data"
f["metadata_block_picture"] = [base64.b64encode(p.write()).decode()]
f.save()
)", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // The script writes "title" and "artist" in lower case while the list is expected to hold them
    // in upper case; the "3/12" comment must come out as two entries.
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    // The encoder's own comment aside.
    EXPECT_EQ(listing(tags).filter(QRegularExpression("^(?!ENCODER=)")), QStringList({"TITLE=Ogg title", "ARTIST=one", "ARTIST=two", "TRACKNUMBER=3",
                                          "TOTALTRACKS=12"}));
    ASSERT_EQ(tags.CoverArtCount(), 1);
    const TCoverArt& art = *tags.CoverArts[0];
    // Unlike pictures from the other formats tested here, this one is named after the comment that
    // held it, without a running number.
    EXPECT_EQ(art.Name, "METADATA_BLOCK_PICTURE");
    EXPECT_EQ(art.MIMEType, "image/gif");
    EXPECT_EQ(art.Description, "back");
    EXPECT_EQ(art.CoverType, 4u);
    // The data is no valid image, yet its first two bytes, "GI", are enough to give format 4.
    EXPECT_EQ(art.PictureFormat, 4);
}

TEST(TagsMergeFormats, ATruncatedFlacPictureCostsOnlyTheFlacReader)
{
    qmtest::ScratchDir dir;
    const QString path = tagbytes::ffmpegSilence(dir.file("a.flac"), "flac", "0.1", {});
    const QString png = tagByRecipe(dir, "flac-id3", path, "c.png");
    // Cut the file inside the FLAC picture block.
    QByteArray bytes = qmtest::readFile(path);
    // The text is the description inside the picture block, and the image data comes after it.
    // Cutting 20 bytes from its start keeps the 10 letters and 10 bytes of the number fields that
    // follow, so the block ends early. If the text were not found, the index of -1 would leave a
    // 19-byte file, hence the ASSERT.
    const qsizetype cut = bytes.indexOf("flac cover");
    ASSERT_GT(cut, 0);
    dir.write("a.flac", bytes.left(cut + 20));

    TTags tags;
    // One failing reader does not fail the load: the result stays 0 and Loaded is set by the ID3v2
    // tag alone.
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    EXPECT_FALSE(tags.FlacTag.Loaded);
    EXPECT_TRUE(tags.Loaded);
    EXPECT_EQ(tags.GetTag(u"TITLE"), "ID3v2 title");
    EXPECT_EQ(tags.GetTag(u"ALBUM"), "ID3v2 album");
    // These are the two ID3v2 pictures that an intact FLAC picture would have replaced.
    ASSERT_EQ(tags.CoverArtCount(), 2);
    EXPECT_EQ(tags.CoverArts[1]->Name, "Cover art 2");
    EXPECT_EQ(tags.CoverArts[1]->CoverType, 4u);
}

namespace {

QByteArray riffChunk(const QByteArray& id, const QByteArray& body)
{
    // RIFF chunks start at even offsets. An odd body gets a pad byte that the size field does not
    // count: "Wave title" with its NUL is 11 bytes, the field says 11, and the chunk takes 8 + 11
    // + 1 = 20 bytes.
    return id + id3bytes::le(uint32_t(body.size()), 4) + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

} // namespace

TEST(TagsMergeFormats, WaveInfoItemsAndBroadcastFields)
{
    qmtest::ScratchDir dir;
    // ffmpeg writes the bext chunk; the INFO list is ours, with a track
    // number and total under ITRK.
    const QString made = tagbytes::ffmpegSilence(dir.file("made.wav"), "pcm_s16le", "0.1",
                                                 tagbytes::metadataArgs({"description=Bext text"})
                                                     << "-write_bext" << "1" << "-fflags" << "+bitexact");
    const QByteArray wave = qmtest::readFile(made);
    // The explicit lengths keep the closing NUL, at which a QByteArray built from the bare literal
    // would stop. IXYZ stands last, so whatever it gives falls behind the four entries compared
    // below.
    const QByteArray info = riffChunk("LIST", "INFO" + riffChunk("INAM", QByteArray("Wave title\0", 11))
                                                  + riffChunk("IART", QByteArray("Wave artist\0", 12))
                                                  + riffChunk("ITRK", QByteArray("4/10\0", 5))
                                                  + riffChunk("IXYZ", QByteArray("unmapped\0", 9)));
    // mid(12) drops the old "RIFF", size and "WAVE" (4 bytes each), since the added list makes the
    // old size wrong. The new size is body plus 4, because it covers the "WAVE" that is written
    // again after it.
    QByteArray body = wave.mid(12) + info;
    const QString path = dir.write("a.wav", "RIFF" + id3bytes::le(uint32_t(body.size() + 4), 4) + "WAVE" + body);

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    ASSERT_TRUE(tags.WAVTag.Loaded);
    // The INFO list sits behind everything ffmpeg wrote, bext chunk included, yet its items lead
    // the merged list; the first four entries are compared because the BEXT fields follow them.
    EXPECT_EQ(listing(tags).mid(0, 4), QStringList({"TITLE=Wave title", "ARTIST=Wave artist", "TRACKNUMBER=4",
                                                   "TOTALTRACKS=10"}));
    ASSERT_TRUE(tags.WAVTag.BEXT.Present);
    const int description = tags.IndexOf(u"bext description");
    // -1 cast to size_t would be a huge index, so the test must stop here if the field is not
    // listed.
    ASSERT_NE(description, -1);
    EXPECT_EQ(tags.Tags[size_t(description)]->Name, "BEXT Description");
    EXPECT_EQ(tags.Tags[size_t(description)]->Value, "Bext text");
    EXPECT_NE(tags.IndexOf(u"BEXT CodingHistory"), -1);
    // Deleting the tag empties the field in the reader.
    EXPECT_TRUE(tags.DeleteTag(description));
    EXPECT_EQ(tags.WAVTag.BEXT.Text(TBEXT::Field::Description), "");
}

// A total item ahead of a "3/12" number is what several taggers write. The
// split deletes that earlier total from the reader being imported; the
// walk over the reader must still reach every later item, in every format
// that splits, and must not run past the end (FLAC crashed, the others
// lost or shifted the items after the split).
TEST(TagsMergeFormats, SplitAfterATotalOfTheSameReaderKeepsTheItemsAfterIt)
{
    qmtest::ScratchDir dir;
    // The leading zero byte is the ID3v2 text encoding, Latin-1.
    auto textFrame = [](const char* id, const QByteArray& text) { return id3bytes::frame23(id, '\0' + text); };
    const QStringList ffmpegTags = tagbytes::metadataArgs({"TOTALTRACKS=12", "TRACKNUMBER=3/12", "TITLE=t",
                                                           "ARTIST=a"});
    struct Case { const char* name; QString path; };
    // In each case the total comes first, then the number, then two plain items that a wrong step
    // would lose. The literal "\0TOTALTRACKS\0" "12" is split in two because "\012" would be read
    // as one octal escape; its length is 1 + 11 + 1 + 2 = 15.
    const Case cases[] = {
        {"id3v2", dir.write("a.mp3", id3bytes::tag(3, 0, id3bytes::frame23("TXXX", QByteArray("\0TOTALTRACKS\0" "12", 15))
                                                              + textFrame("TRCK", "3/12") + textFrame("TIT2", "t")
                                                              + textFrame("TPE1", "a"))
                                         + tagfix::plainMp3())},
        {"apev2", dir.write("b.mp3", tagfix::plainMp3() + apeTag({{"TOTALTRACKS", "12"}, {"TRACK", "3/12"},
                                                                   {"TITLE", "t"}, {"ARTIST", "a"}}))},
        {"flac", tagbytes::ffmpegSilence(dir.file("c.flac"), "flac", "0.1", ffmpegTags)},
        {"opus", tagbytes::ffmpegSilence(dir.file("d.opus"), "libopus", "0.1", ffmpegTags)},
    };
    for (const Case& c : cases) {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(c.path), 0) << c.name;
        // With total, number, title and artist at 0 to 3, the split at 1 deletes item 0 and the
        // title moves from 2 to 1. A walk going on to 2 would skip the title, and one holding the
        // old count of 4 would read past the end.
        EXPECT_EQ(tags.GetTag(u"TRACKNUMBER"), "3") << c.name;
        EXPECT_EQ(tags.GetTag(u"TOTALTRACKS"), "12") << c.name;
        EXPECT_EQ(tags.GetTag(u"TITLE"), "t") << c.name;
        EXPECT_EQ(tags.GetTag(u"ARTIST"), "a") << c.name;
        expectIndexesAreConsecutive(tags);
    }
}

// Totals followed by splits that each delete the first total left, across
// readers that delete every matching item (APEv2, FLAC, ID3v2 user texts) and
// with names and values in other cases: the merged list, its order and the
// items left in each reader.
TEST(TagsMergeFormats, SplitsAfterManyTotalsMergeInOrder)
{
    auto flacFile = [](const QList<QByteArray>& items) {
        // Inside the comment block the lengths are little-endian: the 6 bytes of "vendor", the
        // item count, then one length before each item.
        QByteArray comments = id3bytes::le(6, 4) + "vendor" + id3bytes::le(uint32_t(items.size()), 4);
        for (const QByteArray& item : items)
            comments += id3bytes::le(uint32_t(item.size()), 4) + item;
        // FLAC's own block header is a type byte and a 3-byte length, big-endian in contrast to
        // the comment lengths inside the block.
        auto block = [](int type, const QByteArray& body) {
            return char(type) + id3bytes::be(uint32_t(body.size()), 3) + body;
        };
        // STREAMINFO has a fixed size of 34 bytes. Bytes 10 to 13 pack sample rate, channel count
        // and sample depth; the other fields stay zero.
        QByteArray info(34, '\0');
        info[10] = char(0x0A), info[11] = char(0xC4), info[12] = char(0x42), info[13] = char(0xF0);
        // 0x84 is type 4, the Vorbis comments, with the top bit marking the last metadata block.
        // No audio frames follow, as the test looks at tags alone.
        return "fLaC" + block(0, info) + block(0x84, comments);
    };
    auto txxx = [](const QByteArray& description, const QByteArray& value) {
        return id3bytes::frame23("TXXX", '\0' + description + '\0' + value);
    };
    auto text = [](const char* id, const QByteArray& value) { return id3bytes::frame23(id, '\0' + value); };
    // merged is the expected front-end list; the three others are what each reader still holds
    // after the load, since a split also deletes the old total from the readers.
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList merged, apeLeft, flacLeft, id3v2Left;
    };
    // In the first case, 1/2 deletes TOTALTRACKS=5, 3/ab deletes TOTALTRACKS=6, and 2/6 deletes
    // the total 2 that the first split made. Deleting the 6 also takes "totaltracks=6" out of the
    // reader, because names match there without case, while the merged list keeps its entry.
    const Case cases[] = {
        {"apev2", tagfix::plainMp3() + apeTag({{"TOTALTRACKS", "5"}, {"TOTALTRACKS", "6"}, {"TRACK", "1/2"},
                                               {"totaltracks", "6"}, {"TRACK", "3/ab"}, {"TITLE", "t"},
                                               {"TOTALTRACKS", "AB"}, {"TRACKNUMBER", "2/6"}}),
         {"TRACKNUMBER=1", "totaltracks=6", "TRACKNUMBER=3", "TOTALTRACKS=ab", "TITLE=t", "TOTALTRACKS=AB",
          "TRACKNUMBER=2", "TOTALTRACKS=6"},
         {"TRACK=1/2", "TRACK=3/ab", "TITLE=t", "TOTALTRACKS=AB", "TRACKNUMBER=2/6"}, {}, {}},
        {"flac and apev2", flacFile({"TOTALTRACKS=1", "TOTALTRACKS=2", "TRACK=1/2", "TRACKNUMBER=5/9",
                                     "TOTALTRACKS=2", "TITLE=f"})
                               + apeTag({{"TOTALTRACKS", "2"}, {"TOTALTRACKS", "9"}, {"ARTIST", "a"}}),
         {"ARTIST=a", "TRACKNUMBER=1", "TOTALTRACKS=2", "TRACKNUMBER=5", "TOTALTRACKS=9", "TOTALTRACKS=2",
          "TITLE=f"},
         {"TOTALTRACKS=9", "ARTIST=a"}, {"TRACK=1/2", "TRACKNUMBER=5/9", "TITLE=f"}, {}},
        {"id3v2 and apev2", id3bytes::tag(3, 0, txxx("TOTALDISCS", "3") + txxx("TOTALTRACKS", "8")
                                                    + txxx("totaltracks", "7") + text("TRCK", "1/2")
                                                    + text("TPOS", "1/4") + text("TRCK", "3/x")
                                                    + txxx("MOOD", "calm"))
                                + tagfix::plainMp3()
                                + apeTag({{"TOTALDISCS", "3"}, {"TOTALDISCS", "4"}, {"TOTALTRACKS", "7"},
                                          {"TITLE", "a"}}),
         {"TITLE=a", "TRACKNUMBER=1", "TOTALTRACKS=2", "DISCNUMBER=1", "TOTALDISCS=4", "TRACKNUMBER=3",
          "TOTALTRACKS=x", "MOOD=calm"},
         {"TOTALDISCS=4", "TITLE=a"}, {}, {"TRCK=1/2", "TPOS=1/4", "TRCK=3/x", "TXXX[MOOD]=calm"}},
    };
    qmtest::ScratchDir dir;
    for (const Case& c : cases) {
        TTags tags;
        // The file name has no extension, so the formats have to be recognised from the bytes.
        ASSERT_EQ(tags.LoadFromFile(dir.write("f", c.bytes)), 0) << c.name;
        EXPECT_EQ(listing(tags), c.merged) << c.name;
        // In the FLAC case, 1/2 deletes the total 1 and 5/9 the total 2. The second deletion
        // reaches the APEv2 reader as well, which loses its 2 and keeps its 9.
        EXPECT_EQ(ItemTexts(tags.APEv2Tag.Frames), c.apeLeft) << c.name;
        // The FLAC reader loses both its items with total 2, yet the later one still appears in
        // the merged list: a deletion during the walk must not hide an item still to come.
        EXPECT_EQ(ItemTexts(tags.FlacTag.Comments), c.flacLeft) << c.name;
        // In the ID3v2 case, 1/2 takes the total 8, 1/4 the disc total 3, and 3/x the lower-case
        // total 7. The equal APEv2 items go with them, so just TOTALDISCS=4 and the title are left
        // there.
        EXPECT_EQ(id3bytes::describe(tags.ID3v2Tag), c.id3v2Left) << c.name;
        expectIndexesAreConsecutive(tags);
    }
}

// RIFF INFO track numbers that split: each split after the first deletes
// the total before it, which no INFO item carries, so every item stays.
TEST(TagsMergeFormats, InfoTrackSplitsKeepOnlyTheLastTotal)
{
    auto chunk = [](const QByteArray& id, const QByteArray& body) {
        const QByteArray c = id + id3bytes::le(uint32_t(body.size()), 4) + body;
        return body.size() % 2 ? c + '\0' : c;
    };
    const QByteArray items = chunk("ITRK", QByteArray("1/2\0", 4)) + chunk("INAM", QByteArray("t\0", 2))
                             + chunk("ITRK", QByteArray("3/4\0", 4)) + chunk("ITRK", QByteArray("5/\0", 3));
    // Here body already begins with "WAVE", so its size goes into the RIFF header as it is,
    // without the 4 added in the broadcast test.
    const QByteArray body = "WAVE" + chunk("fmt ", QByteArray::fromHex("01000100401f0000401f000001000800"))
                            + chunk("LIST", "INFO" + items) + chunk("data", QByteArray(16, '\x80'));
    qmtest::ScratchDir dir;
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(dir.write("f.wav", "RIFF" + id3bytes::le(uint32_t(body.size()), 4) + body)), 0);
    // 1/2 gives number 1 and total 2; 3/4 deletes that 2 and adds 3 and 4; "5/" deletes the 4 and
    // adds 5 with an empty total. All three numbers stay, and the one total left is the empty one
    // at the end.
    EXPECT_EQ(listing(tags), (QStringList{"TRACKNUMBER=1", "TITLE=t", "TRACKNUMBER=3", "TRACKNUMBER=5",
                                          "TOTALTRACKS="}));
    // Three ITRK items and one INAM: the deleted totals existed in the merged list alone.
    ASSERT_EQ(tags.WAVTag.FrameCount(), 4);
    expectIndexesAreConsecutive(tags);
}
