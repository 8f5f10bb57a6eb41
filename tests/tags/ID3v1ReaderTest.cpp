// ID3v1 and Lyrics3 v2.00: tags written by id3v2 and eyeD3, and hand-made
// bytes for the layouts no tool writes (v1.0 comments, Lyrics3 fields).
#include <gtest/gtest.h>

#include "TagFixtures.h"
#include "support/TestSupport.h"
#include "tags/ID3v1Reader.h"

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace id3v1_reader_test {

using namespace qm::tags;

namespace {

// A 128-byte ID3v1 tag; fields are cut or zero-padded to their width.
QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                 const QByteArray& year, const QByteArray& comment, int b125, int b126, int genre)
{
    auto field = [](QByteArray f, int width) { return f.left(width).leftJustified(width, '\0'); };
    QByteArray t = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
                   + field(comment, 28);
    t.append(char(b125 == -1 ? comment.at(28) : b125));
    t.append(char(b126 == -1 ? comment.at(29) : b126));
    t.append(char(genre));
    return t;
}

QByteArray lyrics3(const QList<QPair<QByteArray, QByteArray>>& fields)
{
    QByteArray body = "LYRICSBEGIN";
    for (const auto& f : fields)
        body += f.first + QByteArray::number(f.second.size()).rightJustified(5, '0') + f.second;
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

const QByteArray kAudio(300, '\x55');

} // namespace

TEST(ID3v1Reader, ReadsTagsWrittenByTools)
{
    qmtest::ScratchDir dir;
    QString a = tagfix::writeMp3(dir, "a.mp3");
    ASSERT_EQ(qmtest::run("id3v2", {"-1", "-t", "Title", "-a", "Artist", "-A", "Album", "-y", "1999",
                                    "-c", "A comment", "-g", "147", "-T", "7", a}).exitCode, 0);
    TID3v1Tag tag;
    EXPECT_EQ(tag.LoadFromFile(a), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileName, a);
    EXPECT_EQ(tag.Title, "Title");
    EXPECT_EQ(tag.Artist, "Artist");
    EXPECT_EQ(tag.Album, "Album");
    EXPECT_EQ(tag.Year, "1999");
    EXPECT_EQ(tag.Comment, "A comment");
    EXPECT_TRUE(tag.Version11);
    EXPECT_EQ(tag.Track, 7);
    EXPECT_EQ(tag.TrackText, "7");
    EXPECT_EQ(tag.Genre, "SynthPop");

    // eyeD3 writes ID3v1 text as Latin-1; the reader takes it through the ANSI page.
    QString b = tagfix::writeMp3(dir, "b.mp3");
    ASSERT_EQ(qmtest::run("eyeD3", {"--quiet", "--to-v1.1", "--v1", "-t", QStringLiteral(u"Été"),
                                    "-G", "Bebob", b}).exitCode, 0);
    EXPECT_EQ(tag.LoadFromFile(b), 0);
    EXPECT_EQ(tag.Title, QStringLiteral(u"Été"));
    EXPECT_EQ(tag.Genre, "Bebob");
}

TEST(ID3v1Reader, FieldLayoutsAndGenres)
{
    struct Case {
        const char* what;
        QByteArray tag;
        QString title, comment, trackText, genre;
        bool v11;
        int track;
    };
    const QByteArray full30 = "A title of exactly 30 chars  ";   // two trailing blanks kept
    const QByteArray c30 = "A comment that fills 30 bytes!";
    const Case cases[] = {
        {"30-byte title, no zero", id3v1(full30 + "x", "", "", "", "", 0, 3, 40),
         QString(full30 + "x"), "", "3", "AlternRock", true, 3},
        {"28-byte comment, zero, track 7", id3v1("T", "", "", "", QByteArray(28, 'c'), 0, 7, 85),
         "T", QString(28, 'c'), "7", "Bebob", true, 7},
        {"v1.1 with track 0", id3v1("T", "", "", "", "c", 0, 0, 123), "T", "c", "0", "A capella", true, 0},
        {"v1.0: 30-byte comment", id3v1("T", "", "", "", c30, -1, -1, 144), "T", QString(c30), "",
         "Trash Metal", false, 0},
        {"genre 147", id3v1("", "", "", "", "", 0, 1, 147), "", "", "1", "SynthPop", true, 1},
        {"genre 148", id3v1("", "", "", "", "", 0, 1, 148), "", "", "1", "Other", true, 1},
        {"genre 255", id3v1("", "", "", "", "", 0, 1, 255), "", "", "1", "Other", true, 1},
        {"ANSI text", id3v1("\x80\xE9t\xE9", "", "", "", "", 0, 1, 0), QStringLiteral(u"\u20ACété"), "",
         "1", "Blues", true, 1},
    };
    qmtest::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TID3v1Tag tag;
        ASSERT_EQ(tag.LoadFromFile(dir.write("f.mp3", kAudio + c.tag)), 0);
        EXPECT_EQ(tag.Title, c.title);
        EXPECT_EQ(tag.Comment, c.comment);
        EXPECT_EQ(tag.TrackText, c.trackText);
        EXPECT_EQ(tag.Genre, c.genre);
        EXPECT_EQ(tag.Version11, c.v11);
        EXPECT_EQ(tag.Track, c.track);
    }
}

TEST(ID3v1Reader, ResultCodesWithoutATag)
{
    qmtest::ScratchDir dir;
    TID3v1Tag tag;
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.mp3")), 3);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.LoadFromFile(dir.write("short.mp3", "TAG short")), 65535);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.LoadFromFile(dir.write("none.mp3", kAudio)), 65535);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_TRUE(tag.FileName.isEmpty());
    // A read of a good file after a bad one keeps nothing of the earlier state.
    tag.LoadFromFile(dir.write("good.mp3", kAudio + id3v1("T", "", "", "", "", 0, 1, 0)));
    EXPECT_EQ(tag.LoadFromFile(dir.write("none2.mp3", kAudio)), 65535);
    EXPECT_TRUE(tag.Title.isEmpty());
}

TEST(ID3v1Reader, Lyrics3ExtendsFieldsAndKeepsItsOwnFields)
{
    qmtest::ScratchDir dir;
    const QByteArray album45 = "An album name longer than thirty characters!!";
    ASSERT_EQ(album45.size(), 45);
    QByteArray block = lyrics3({{"IND", "01"},
                                {"EAL", album45},
                                {"EAR", "Someone Else"},     // does not contain the ID3v1 artist
                                {"ETT", "Title extended"},   // the ID3v1 title is empty
                                {"LYR", "caf\xE9 \x80"}});
    QByteArray file = kAudio + block + id3v1("", "Artist", album45, "", "", 0, 1, 0);
    TID3v1Tag tag;
    EXPECT_EQ(tag.LoadFromFile(dir.write("l.mp3", file)), 0);
    EXPECT_EQ(tag.Album, QString(album45));
    EXPECT_EQ(tag.Artist, "Artist");
    EXPECT_EQ(tag.Title, "");
    EXPECT_EQ(tag.LyricsSize, uint32_t(block.size() - 15));
    ASSERT_EQ(tag.LyricsFrames.size(), 5u);
    EXPECT_EQ(tag.LyricsFrames[4].ID, "LYR");
    // Lyrics3 bytes are Latin-1 whatever the ANSI page says.
    EXPECT_EQ(tag.LyricsFrames[4].Data, QStringLiteral(u"café \u0080"));
    EXPECT_TRUE(tag.LyricsTimeStamps);
    EXPECT_FALSE(tag.LyricsInhibitRandom);
}

TEST(ID3v1Reader, DamagedLyrics3Blocks)
{
    qmtest::ScratchDir dir;
    const QByteArray v1 = id3v1("T", "", "", "", "", 0, 1, 0);
    TID3v1Tag tag;

    // The computed start is not LYRICSBEGIN: no field.
    QByteArray moved = lyrics3({{"LYR", "words"}});
    moved.replace(0, 11, "LYRICSBEGIX");
    EXPECT_EQ(tag.LoadFromFile(dir.write("a.mp3", kAudio + moved + v1)), 0);
    EXPECT_TRUE(tag.LyricsFrames.empty());

    // Size digits that are not decimal: 65535, the ID3v1 tag stays loaded.
    QByteArray bad = lyrics3({{"LYR", "words"}});
    bad.replace(bad.size() - 15, 6, "00x019");
    EXPECT_EQ(tag.LoadFromFile(dir.write("b.mp3", kAudio + bad + v1)), 65535);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Title, "T");

    // A size larger than the file, and a field claiming more than the file holds.
    QByteArray huge = lyrics3({{"LYR", "words"}});
    huge.replace(huge.size() - 15, 6, "999999");
    EXPECT_EQ(tag.LoadFromFile(dir.write("c.mp3", huge + v1)), 0);
    EXPECT_TRUE(tag.LyricsFrames.empty());
    QByteArray overrun = lyrics3({{"LYR", "words"}});
    overrun.replace(14, 5, "99999");
    EXPECT_EQ(tag.LoadFromFile(dir.write("d.mp3", kAudio + overrun + v1)), 0);
    ASSERT_EQ(tag.LyricsFrames.size(), 1u);
    EXPECT_EQ(tag.LyricsFrames[0].Data.size(), 5 + 15 + 128);   // read to the end of the file

    // A Lyrics3 block with no ID3v1 tag behind it is still looked at.
    QByteArray noTag = kAudio + lyrics3({{"LYR", "words"}}) + QByteArray(128, 'x');
    EXPECT_EQ(tag.LoadFromFile(dir.write("e.mp3", noTag)), 65535);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.LyricsFrames.size(), 1u);
}

}  // namespace id3v1_reader_test
