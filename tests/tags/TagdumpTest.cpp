// tagdump prints each reader's result code, Loaded and its fields.
#include <gtest/gtest.h>

#include "TagFixtures.h"
#include "support/TestSupport.h"

// Runs the tagdump program on small files made for each test and looks for pieces of its printed
// text. The files get their tags from the id3v2 tool or a fixture script, or are built byte by
// byte to be broken. Each setup command must succeed first, as the text checks mean nothing
// without the tag.
TEST(Tagdump, PrintsResultLoadedAndFieldsPerReader)
{
    qmtest::ScratchDir dir;
    QString mp3 = tagfix::writeMp3(dir, "a.mp3");
    // The option -1 writes an ID3v1 tag only; genre 40 of that format's list is the AlternRock
    // expected below.
    ASSERT_EQ(qmtest::run("id3v2", {"-1", "-t", "Line \"one\"", "-g", "40", mp3}).exitCode, 0);
    auto r = qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "id3v1", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.startsWith("[id3v1]\n  result: 0\n  Loaded: true\n")) << qPrintable(out);
    // Quotes inside a value come out with a backslash before them.
    EXPECT_TRUE(out.contains("  Title: \"Line \\\"one\\\"\"\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains("  Genre: \"AlternRock\"\n")) << qPrintable(out);

    EXPECT_EQ(qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "nosuch", mp3}).exitCode, 1);
    // Without --reader the id3v1 block is still printed, and a file that does not exist shows as a
    // result code there.
    auto missing = qmtest::run(qmtest::toolPath("tagdump"), {dir.file("missing.mp3")});
    EXPECT_TRUE(QString::fromUtf8(missing.out).contains("[id3v1]\n  result: 3\n  Loaded: false\n"));
}

TEST(Tagdump, PrintsEveryId3v2FrameDecoded)
{
    qmtest::ScratchDir dir;
    QString mp3 = tagfix::writeMp3(dir, "b.mp3");
    ASSERT_EQ(qmtest::run(qmtest::fixturePath("/write_id3.py"), {"full", mp3, "4"}).exitCode, 0);
    auto r = qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "id3v2", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QString out = QString::fromUtf8(r.out);
    // Pieces that end in a line feed fix the end of their last line; those for the version,
    // picture and audio leave the rest of the line open.
    const char* expected[] = {
        "[id3v2]\n  result: 0\n  Loaded: true\n  version: 2.4.0",
        "  frame TPE1 size 35\n    text: \"First\"\n    text: \"Second \u00e9\"\n",
        "  frame COMM size 24\n    language: \"eng\"\n    description: \"d\"\n    text: \"hello\"\n",
        "  frame TXXX size 37\n    description: \"MOOD\"\n    value: \"calm\"\n    value: \"slow\"\n",
        "    mime: \"image/png\"\n    type: 3\n    description: \"Front\"\n    picture: 1032 bytes [89 50 4e 47",
        "  frame PCNT size 4\n    count: 256\n",
        "  audio: MPEG",
    };
    for (const char* e : expected)
        EXPECT_TRUE(out.contains(QString::fromUtf8(e))) << e << "\nin\n" << qPrintable(out);
}

TEST(Tagdump, PrintsWhyAReaderFailed)
{
    // An MP4 file whose moov claims more bytes than the file holds.
    qmtest::ScratchDir dir;
    // The explicit sizes keep the zero bytes, at which a plain C string would end. The literal is
    // split after \x10 because the f of ftyp is a hex digit and would join the escape.
    QByteArray ftyp("\0\0\0\x10" "ftypM4A \0\0\0\0", 16);
    // The moov size is 0x1000 = 4096, but only 8 + 40 = 48 bytes follow the ftyp atom.
    QString path = dir.write("cut.m4a", ftyp + QByteArray("\0\0\x10\0" "moov", 8) + QByteArray(40, '\0'));
    auto r = qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "mp4,merged", path});
    // A reader's failure is reported in the text, while the program itself still exits with 0.
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.contains("[mp4]\n  result: 5\n  Loaded: false\n"
                             "  error: \"atom runs past its parent or the end of the file\"\n"))
        << qPrintable(out);
    // The merged entry repeats the reason with the reader's name in front.
    EXPECT_TRUE(out.contains("  error mp4: \"atom runs past its parent or the end of the file\"\n"))
        << qPrintable(out);
}
