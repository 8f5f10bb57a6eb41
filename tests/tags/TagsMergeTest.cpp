// The tag front end: loading a file with every reader and merging by the
// format priority, on hand-made tags and on files tagged by mutagen and
// ffmpeg at test time.
#include <gtest/gtest.h>

#include "Id3Bytes.h"
#include "Mp4RiffWmaBytes.h"
#include "TagFixtures.h"
#include "TagsTestSupport.h"
#include "tags/Tags.h"

using namespace qm::tags;
using namespace id3bytes;
using namespace tagstest;

namespace {

// A 128-byte ID3v1.1 tag.
QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                 const QByteArray& comment, uint8_t track, uint8_t genre)
{
    // The last argument makes leftJustified cut longer text as well as pad shorter text, so a
    // field has its exact width whatever the caller passes.
    auto field = [](QByteArray text, int width) { return text.leftJustified(width, '\0', true); };
    // The widths add up to 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128. The zero byte before the
    // track number is what marks version 1.1. The year is fixed, so YEAR=1999 shows up wherever
    // this tag is merged.
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field("1999", 4)
           + field(comment, 28) + char(0) + char(track) + char(genre);
}

// The zero byte in front is the encoding, Latin-1. A NUL inside latin1 separates several values of
// one frame, as in "One\0Two".
QByteArray textFrame(const char* id, const QByteArray& latin1) { return frame23(id, '\0' + latin1); }

} // namespace

// A path that cannot be loaded and a file without tags are different results: the first leaves
// FileName empty, the second succeeds and sets FileName, but Loaded stays false.
TEST(TagsMerge, MissingFileAndFileWithoutTags)
{
    qmtest::ScratchDir dir;
    TTags tags;
    EXPECT_EQ(tags.LoadFromFile(dir.file("absent.mp3")), TTags::kResultFileMissing);
    EXPECT_TRUE(tags.FileName.isEmpty());
    EXPECT_EQ(tags.LoadFromFile(dir.path()), TTags::kResultFileMissing);   // a folder is no file

    QString plain = tagfix::writeMp3(dir, "plain.mp3");
    EXPECT_EQ(tags.LoadFromFile(plain), TTags::kResultDone);
    EXPECT_EQ(tags.FileName, plain);
    EXPECT_FALSE(tags.Loaded);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_EQ(tags.CoverArtCount(), 0);
}

TEST(TagsMerge, ID3v2WinsOverID3v1AndKeepsRepeatedValuesInOrder)
{
    qmtest::ScratchDir dir;
    // Byte arrays that contain NULs are built with explicit lengths, otherwise they would end at
    // the first NUL. The second TXXX has an empty description, so it has no name to be listed
    // under and gives no tag.
    const QByteArray v2 = tag(3, 0,
                              textFrame("TIT2", "New title")
                                  + textFrame("TPE1", QByteArray("One\0Two", 7))
                                  + frame23("COMM", QByteArray("\0eng", 4) + QByteArray("d1\0first", 8))
                                  + frame23("COMM", QByteArray("\0deu", 4) + QByteArray("d2\0second", 9))
                                  + frame23("TXXX", QByteArray("\0MOOD\0calm", 10))
                                  + frame23("TXXX", QByteArray("\0\0lost", 7))
                                  + frame23("PCNT", be(256, 4)));
    const QString path = dir.write("a.mp3", v2 + tagfix::plainMp3()
                                                + id3v1("Old title", "Old artist", "Old album", "old", 7, 17));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    EXPECT_TRUE(tags.Loaded);
    // ID3v1 is merged first. Title, artist and comment from ID3v2 then replace the old entries and
    // go to the end, so the untouched album, year, track and genre lead the list. The play count
    // is stored big-endian as 00 00 01 00; read the other way round it would be 65536.
    EXPECT_EQ(listing(tags), QStringList({"ALBUM=Old album", "YEAR=1999", "TRACKNUMBER=7", "GENRE=Rock",
                                          "TITLE=New title", "ARTIST=One", "ARTIST=Two", "COMMENT=first",
                                          "COMMENT=second", "MOOD=calm", "PLAYCOUNT=256"}));
    // Two comments are in the list, and the lookup returns the first. Language and description
    // come from the same COMM frame as the value.
    const TTag& comment = *tags.Tags[size_t(tags.IndexOf(u"comment"))];
    EXPECT_EQ(comment.Language, "eng");
    EXPECT_EQ(comment.Description, "d1");
    const TTag& mood = *tags.Tags[size_t(tags.IndexOf(u"Mood"))];
    // A TXXX frame takes its tag name from its description, and Description keeps that text too.
    EXPECT_EQ(mood.ExtTagType, 1);
    EXPECT_EQ(mood.Description, "MOOD");
    EXPECT_EQ(tags.GetTag(u"artist"), "One");
    expectIndexesAreConsecutive(tags);
}

TEST(TagsMerge, NumberTotalSplits)
{
    struct Case { QByteArray trck; QStringList expected; };
    // The split is at the first slash and the rest is the total, so "1/2/3" gives 1 and "2/3". A
    // slash always makes both tags, even when one side is empty; without a slash there is no
    // total.
    const Case cases[] = {
        {"3/12", {"TRACKNUMBER=3", "TOTALTRACKS=12"}},
        {"3/", {"TRACKNUMBER=3", "TOTALTRACKS="}},
        {"/4", {"TRACKNUMBER=", "TOTALTRACKS=4"}},
        {"7", {"TRACKNUMBER=7"}},
        {"1/2/3", {"TRACKNUMBER=1", "TOTALTRACKS=2/3"}},
    };
    qmtest::ScratchDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write("t.mp3", tag(3, 0, textFrame("TRCK", c.trck)) + tagfix::plainMp3());
        TTags tags;
        tags.LoadFromFile(path);
        EXPECT_EQ(listing(tags), c.expected) << c.trck.constData();
    }
    // A disc number splits the same way; two splits of one name leave one total.
    const QString path = dir.write("d.mp3", tag(3, 0, textFrame("TPOS", "1/2") + textFrame("TPOS", "2/3")
                                                          + textFrame("TRCK", "5")) + tagfix::plainMp3());
    TTags tags;
    tags.LoadFromFile(path);
    // 1/2 gives disc 1 and total 2; 2/3 then deletes the total 2 and adds disc 2 and total 3. Both
    // disc numbers stay, because the second split removes the earlier total and not the earlier
    // number.
    EXPECT_EQ(listing(tags), QStringList({"DISCNUMBER=1", "DISCNUMBER=2", "TOTALDISCS=3", "TRACKNUMBER=5"}));
    expectIndexesAreConsecutive(tags);
}

TEST(TagsMerge, PriorityOrderDecidesAndEachInstanceKeepsItsCopy)
{
    qmtest::ScratchDir dir;
    // The empty fields and track 0 must not produce tags, while genre 255 is listed as "Other";
    // the ID3v1-only list further down checks both.
    const QString path = dir.write("p.mp3", tag(3, 0, textFrame("TIT2", "v2")) + tagfix::plainMp3()
                                                + id3v1("v1", "", "", "", 0, 255));
    TTags byDefault;
    byDefault.LoadFromFile(path);
    EXPECT_EQ(byDefault.GetTag(u"TITLE"), "v2");

    TTags reversed;
    // The earlier entry wins. The list has nine places, and unused ones are filled with tfNone.
    reversed.TagPriority = {tfID3v1, tfID3v2, tfNone, tfNone, tfNone, tfNone, tfNone, tfNone, tfNone};
    reversed.LoadFromFile(path);
    EXPECT_EQ(reversed.GetTag(u"TITLE"), "v1");
    EXPECT_EQ(reversed.GetTag(u"GENRE"), "Other");

    // A format left out of the list is read but not merged.
    TTags withoutID3v2;
    withoutID3v2.TagPriority = {tfID3v1, tfNone, tfNone, tfNone, tfNone, tfNone, tfNone, tfNone, tfNone};
    withoutID3v2.LoadFromFile(path);
    EXPECT_TRUE(withoutID3v2.ID3v2Tag.Loaded);
    EXPECT_EQ(listing(withoutID3v2), QStringList({"TITLE=v1", "YEAR=1999", "GENRE=Other"}));

    // This is the shared default, not a member: it must be unchanged after two instances set their
    // own order. The formats are merged from its end to its start, so FLAC has the last word.
    EXPECT_EQ(TagPriority, (TTagPriority{tfFlac, tfOgg, tfMP4, tfWMA, tfID3v2, tfAPEv2, tfWAV, tfID3v1, tfNone}));
}

TEST(TagsMerge, ListOperationsAndTheirCaseRules)
{
    TTags tags;
    // AddTag appends even when the name is already there in another case, which is how repeated
    // values can exist. IndexOf then finds the first of them.
    tags.AddTag("TITLE")->Value = "a";
    tags.AddTag("Title")->Value = "b";
    tags.AddTag("ARTIST")->Value = "c";
    EXPECT_EQ(tags.IndexOf(u"title"), 0);
    EXPECT_EQ(tags.IndexOf(u"TiTlE"), 0);
    EXPECT_EQ(tags.IndexOf(u"TITLE "), -1);
    EXPECT_EQ(tags.IndexOf(u"ALBUM"), -1);
    EXPECT_EQ(tags.GetTag(u"ALBUM"), "");
    // Only a-z compare without case.
    tags.AddTag(QString::fromUtf16(u"\u00E9t\u00E9"))->Value = "d";
    // The T matches in either case but the accented letter does not, so this lookup fails, while
    // the next one differs in the T alone and succeeds.
    EXPECT_EQ(tags.IndexOf(QString::fromUtf16(u"\u00C9T\u00C9")), -1);
    EXPECT_EQ(tags.IndexOf(QString::fromUtf16(u"\u00E9T\u00E9")), 3);

    // Indexes outside 0 to Count() - 1 are refused with false and leave the list as it is.
    EXPECT_FALSE(tags.DeleteTag(-1));
    EXPECT_FALSE(tags.RemoveTag(tags.Count()));
    // Deleting "a" moves "b" from index 1 to 0, so the DeleteTag(0) below removes "b" and not the
    // artist.
    EXPECT_TRUE(tags.Tags[0]->Delete());
    EXPECT_EQ(tags.GetTag(u"TITLE"), "b");
    EXPECT_TRUE(tags.DeleteTag(0));
    EXPECT_EQ(tags.IndexOf(u"TITLE"), -1);
    EXPECT_EQ(tags.GetTag(u"artist"), "c");
    expectIndexesAreConsecutive(tags);

    TCoverArt* art = tags.AddCoverArt("x");
    EXPECT_EQ(art->Description, "No description");
    EXPECT_EQ(art->PictureFormat, 0);
    EXPECT_TRUE(art->Stream.isEmpty());
    tags.Clear();
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_EQ(tags.CoverArtCount(), 0);
}

TEST(TagsMerge, PictureFormatFromTheFirstTwoBytes)
{
    struct Case { QByteArray bytes; uint8_t expected; };
    // Two bytes decide, so "GI" alone counts as GIF, while the single byte ff, the start of a
    // JPEG, is too short and gives 0.
    const Case cases[] = {
        {QByteArray::fromHex("ffd8ffe0"), 1}, {QByteArray::fromHex("89504e47"), 2}, {"BM..", 3},
        {"GIF8", 4}, {"GI", 4}, {QByteArray::fromHex("ff"), 0}, {"", 0}, {"xx", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureFormatFromStream(&c.bytes), c.expected) << c.bytes.toHex().constData();
    // A null pointer is a valid argument and means no known format.
    EXPECT_EQ(PictureFormatFromStream(nullptr), 0);
}

TEST(TagsMerge, DamagedID3v2CostsOnlyThatReader)
{
    qmtest::ScratchDir dir;
    // An ID3v2 tag of a version this reader does not know.
    QByteArray broken = tag(3, 0, textFrame("TIT2", "lost"));
    // Byte 3 follows the letters "ID3" and holds the major version.
    broken[3] = 5;
    const QString path = dir.write("b.mp3", broken + tagfix::plainMp3() + id3v1("kept", "", "", "", 0, 0));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    EXPECT_TRUE(tags.Loaded);
    EXPECT_EQ(tags.GetTag(u"TITLE"), "kept");
}

// An encrypted frame, or a compressed one that does not inflate, holds no
// value this reader can show: it neither gives a tag nor hides the value of
// a format of lower priority.
TEST(TagsMerge, ID3v2FramesThatCannotBeReadGiveNoTag)
{
    qmtest::ScratchDir dir;
    // Flag 0x0040 marks an encrypted ID3v2.3 frame, whose body starts with a byte for the
    // encryption method, here 1.
    const QByteArray encrypted = frame23("TIT2", char(1) + QByteArray("\0secret", 7), 0x0040);
    // Flag 0x0080 marks a compressed frame: a 4-byte size of the inflated data, here 20, comes
    // before the zlib stream.
    const QByteArray damaged = frame23("TPE1", be(20, 4) + QByteArray("not zlib"), 0x0080);
    const QString path = dir.write("e.mp3", tag(3, 0, encrypted + damaged + textFrame("TALB", "Album"))
                                                + tagfix::plainMp3() + id3v1("Old title", "Old artist", "", "", 0, 0));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    // Both unreadable frames leave the ID3v1 values standing, while the album from the same ID3v2
    // tag is still read: the damage is limited to single frames.
    EXPECT_EQ(tags.GetTag(u"TITLE"), "Old title");
    EXPECT_EQ(tags.GetTag(u"ARTIST"), "Old artist");
    EXPECT_EQ(tags.GetTag(u"ALBUM"), "Album");
    EXPECT_FALSE(tags.IncompleteReason().isEmpty());
}

// IncompleteReason names a tag a reader found and could not read in full,
// also when another format still gave tags; it speaks of the last file only,
// also when that load skipped the reader that failed before.
TEST(TagsMerge, IncompleteReasonNamesADamagedTagOfTheLastFileOnly)
{
    qmtest::ScratchDir dir;
    QByteArray v5 = tag(3, 0, textFrame("TIT2", "lost"));
    v5[3] = 5;
    // The header object is 16 + 8 + 6 = 30 bytes long but announces 4000, so it looks like a file
    // cut off inside its header.
    const QByteArray asfHeader = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C") + le(4000, 8) + QByteArray(6, '\0');
    const QByteArray wma = qmtest::readFile(
        tagbytes::ffmpegSilence(dir.file("a.wma"), "wmav2", "0.1", tagbytes::metadataArgs({"title=WMA title"})));
    struct Case {
        const char* file;
        QByteArray bytes;
        bool incomplete;
    };
    // The order matters, because one TTags loads all the cases: an intact file after a damaged one
    // proves that the old reason is gone. In the last case the junk bytes between two frames end
    // the reading after the title.
    const Case cases[] = {
        {"intact.mp3", tag(3, 0, textFrame("TIT2", "kept"), 500) + tagfix::plainMp3(), false},
        {"v5.mp3", v5 + tagfix::plainMp3() + id3v1("kept", "", "", "", 0, 0), true},
        {"cut.wma", asfHeader, true},
        // The WMA reader is skipped here: its failure on cut.wma is not this file's.
        {"b.wma", tag(3, 0, textFrame("TIT2", "kept")) + wma, false},
        {"framed.mp3", tag(3, 0, textFrame("TIT2", "kept") + QByteArray(8, '\x01') + textFrame("TPE1", "lost")), true},
    };
    TTags tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(tags.LoadFromFile(dir.write(c.file, c.bytes)), 0);
        EXPECT_EQ(!tags.IncompleteReason().isEmpty(), c.incomplete) << tags.IncompleteReason().toStdString();
        // cut.wma has no title to check. The QByteArray makes this a comparison of text; two const
        // char pointers would be compared by address.
        if (QByteArray(c.file) != "cut.wma") {
            EXPECT_EQ(tags.GetTag(u"TITLE"), "kept");
        }
    }
}

TEST(TagsMerge, Mp4ItemsAccessorsAndPictures)
{
    qmtest::ScratchDir dir;
    const QString path = tagbytes::ffmpegSilence(dir.file("a.m4a"), "aac", "0.1", {});
    // The raw string passes escapes such as \xa9 on to Python, which turns them into the bytes of
    // the MP4 item names. Track and disc are number pairs there, not text with a slash, but must
    // end up as the same two tags each.
    auto r = qmtest::run("/usr/bin/python3", {"-c", R"(
import sys
from mutagen.mp4 import MP4, MP4Cover
f = MP4(sys.argv[1])
f["\xa9nam"] = ["MP4 title"]
f["\xa9ART"] = ["MP4 artist"]
f["trkn"] = [(3, 12)]
f["disk"] = [(1, 2)]
f["\xa9gen"] = ["Rock"]
f["covr"] = [MP4Cover(b"\x89PNG-one", MP4Cover.FORMAT_PNG), MP4Cover(b"\xff\xd8two", MP4Cover.FORMAT_JPEG)]
f.save()
)", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    // The encoder may leave items of its own in the file, so the test looks for the expected
    // entries and does not compare the whole list.
    QStringList got = listing(tags);
    for (const char* expected : {"TITLE=MP4 title", "ARTIST=MP4 artist", "GENRE=Rock", "TRACKNUMBER=3",
                                 "TOTALTRACKS=12", "DISCNUMBER=1", "TOTALDISCS=2"})
        EXPECT_TRUE(got.contains(expected)) << expected << "\n" << got.join('\n').toStdString();
    // Pictures from one format do not replace each other: both stay in file order, and the number
    // in the name counts them.
    ASSERT_EQ(tags.CoverArtCount(), 2);
    EXPECT_EQ(tags.CoverArts[0]->Name, "Cover art 1");
    EXPECT_EQ(tags.CoverArts[0]->MIMEType, "image/png");
    EXPECT_EQ(tags.CoverArts[1]->Name, "Cover art 2");
    EXPECT_EQ(tags.CoverArts[1]->PictureFormat, 1);
    EXPECT_EQ(tags.CoverArts[1]->Description, "No description");
}

TEST(TagsMerge, WmaTrackCountsFromZeroAndABadValueCostsOnlyItself)
{
    qmtest::ScratchDir dir;
    const char* script = R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFUnicodeAttribute
f = ASF(sys.argv[1])
f.tags.clear()
f.tags["Title"] = [ASFUnicodeAttribute("WMA title")]
f.tags["WM/PartOfSet"] = [ASFUnicodeAttribute("1/2")]
f.tags["WM/Track"] = [ASFDWordAttribute(0)] if sys.argv[2] == "0" else [ASFUnicodeAttribute(sys.argv[2])]
f.tags["WM/AlbumTitle"] = [ASFUnicodeAttribute("WMA album")]
f.save()
)";
    struct Case { const char* track; const char* expected; };
    // WM/Track counts from zero, so 0 becomes 1 and 41 becomes 42. The script stores "0" as a
    // number and the others as text, which covers both value types. "seven" is no number and gives
    // no track value, but title, album and disc must still arrive.
    for (const Case& c : {Case{"0", "1"}, Case{"41", "42"}, Case{"seven", ""}}) {
        // The file is made anew in each round, so no value from the round before can remain in it.
        const QString path = tagbytes::ffmpegSilence(dir.file("a.wma"), "wmav2", "0.1", {});
        auto r = qmtest::run("/usr/bin/python3", {"-c", script, path, c.track});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(path), 0);
        EXPECT_EQ(tags.GetTag(u"TRACKNUMBER"), c.expected) << c.track;
        EXPECT_EQ(tags.GetTag(u"TITLE"), "WMA title");
        EXPECT_EQ(tags.GetTag(u"ALBUM"), "WMA album");
        // The disc number of WMA is taken whole.
        EXPECT_EQ(tags.GetTag(u"DISC"), "1/2");
        EXPECT_EQ(tags.IndexOf(u"TOTALDISCS"), -1);
    }
}

// This goes beyond priority. An ordinary merge would have added the album, which the ID3v2 tag
// does not have; here the WMA reader does not run at all, so the title is the one entry.
TEST(TagsMerge, WmaIsNotReadWhenAnID3v2TagLoaded)
{
    qmtest::ScratchDir dir;
    const QString wma = tagbytes::ffmpegSilence(dir.file("a.wma"), "wmav2", "0.1",
                                                tagbytes::metadataArgs({"title=WMA title", "album=WMA album"}));
    const QString path = dir.write("b.wma", tag(3, 0, textFrame("TIT2", "ID3 title")) + qmtest::readFile(wma));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(path), 0);
    EXPECT_FALSE(tags.WMATag.Loaded);
    EXPECT_EQ(listing(tags), QStringList({"TITLE=ID3 title"}));
}
