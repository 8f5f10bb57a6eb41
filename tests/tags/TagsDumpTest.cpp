// tagdump's merged entry prints the tags and pictures of the front end.
#include <gtest/gtest.h>

#include "TagFixtures.h"
#include "support/TestSupport.h"

// Gives one MP3 both an ID3v2 and an ID3v1 tag and checks how tagdump prints them merged. The
// ID3v1 values are marked "v1", so the output shows which tag each came from.
TEST(TagsDump, PrintsMergedTagsAndPictures)
{
    qmtest::ScratchDir dir;
    QString mp3 = tagfix::writeMp3(dir, "m.mp3");
    ASSERT_EQ(qmtest::run(qmtest::fixturePath("/write_id3.py"), {"full", mp3, "4"}).exitCode, 0);
    // With -1 the tool writes only the ID3v1 tag, which leaves the script's ID3v2 tag in place.
    ASSERT_EQ(qmtest::run("id3v2", {"-1", "-a", "v1 artist", "-A", "v1 album", mp3}).exitCode, 0);
    auto r = qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "merged", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString out = QString::fromUtf8(r.out);
    // Both artists stand in one piece, so their order and adjacency are checked too; the album
    // shows that an ID3v1 value can reach the merged list.
    const char* expected[] = {
        "[merged]\n  result: 0\n  Loaded: true\n",
        "  tag ALBUM: \"v1 album\"\n",
        "  tag ARTIST: \"First\"\n  tag ARTIST: \"Second \u00e9\"\n",
        "  tag COMMENT: \"hello\"\n    language: \"eng\"\n    description: \"d\"\n",
        "  tag MOOD: \"calm\"\n    description: \"MOOD\"\n    ext type: 1\n",
        "  picture: \"Cover art 1\"\n    MIME: \"image/png\"\n    type: 3\n    format: 2\n"
        "    description: \"Front\"\n    data: 1032 bytes [89 50 4e 47",
    };
    for (const char* e : expected)
        EXPECT_TRUE(out.contains(QString::fromUtf8(e))) << e << "\n" << qPrintable(out);
    // ID3v2 carries an artist, so the ID3v1 one is gone.
    EXPECT_FALSE(out.contains("v1 artist")) << qPrintable(out);
}
