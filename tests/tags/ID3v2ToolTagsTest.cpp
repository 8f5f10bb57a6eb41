// ID3v2 tags written by independent tools (mutagen, eyeD3, id3v2, lame,
// ffmpeg) in every text encoding, read back frame by frame.
#include <gtest/gtest.h>

#include "Id3Bytes.h"
#include "TagFixtures.h"
#include "support/TestSupport.h"

using namespace qm::tags;

namespace {

// Runs real tagging tools on freshly made audio files and checks that TID3v2Tag reads back what
// they wrote. Each test works in its own scratch directory: it makes the audio, runs the writer
// and stops if that fails, then loads the file and compares its frames, rendered as text lines by
// id3bytes::describe, with the expected ones. The script named here is the writer for both the MP3
// and the container tests, which share one list of expected frames.
const QString kWriteId3 = qmtest::fixturePath("/write_id3.py");

// Every expected line must be among what the reader decoded.
void expectFrames(TID3v2Tag& tag, const QStringList& expected)
{
    // describe() alters the tag, so the reference cannot be const. The check runs one way only:
    // order is ignored and extra frames pass unnoticed, so a test that needs the exact set must
    // also compare FrameCount().
    QStringList got = id3bytes::describe(tag);
    for (const QString& e : expected)
        EXPECT_TRUE(got.contains(e)) << qPrintable(e) << "\nnot in\n" << qPrintable(got.join('\n'));
}

// mutagen's "full" recipe as the reader should see it; version 2.3 joins
// multiple values with "/" because that version has no separator.
QStringList mutagenFull(int version)
{
    // Twelve lines, one per frame, so this list must stay in step with the FrameCount() checks of
    // its callers. The picture is given by its first four bytes in hex and its size, 1032.
    return {
        QStringLiteral(u"TIT2=Título"),
        version == 4 ? QStringLiteral(u"TPE1=First|Second é") : QStringLiteral(u"TPE1=First/Second é"),
        "TRCK=3/12",
        "TCON=(40)",
        "COMM[eng/d]=hello",
        "COMM[fra/]=bonjour",
        "USLT[deu/lyr]=la la",
        version == 4 ? QString("TXXX[MOOD]=calm|slow") : QString("TXXX[MOOD]=calm/slow"),
        "WXXX[home]=http://example.org/",
        "WOAR=http://artist.example/",
        "APIC[image/png/3/Front]=89504e47:1032",
        "PCNT=256",
    };
}

} // namespace

TEST(ID3v2ToolTags, MutagenFramesOfEveryKindInBothVersions)
{
    qmtest::ScratchDir dir;
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        QString mp3 = tagfix::writeMp3(dir, QString("m%1.mp3").arg(version));
        auto r = qmtest::run(kWriteId3, {"full", mp3, QString::number(version)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        TID3v2Tag tag;
        EXPECT_EQ(tag.LoadFromFile(mp3), 0);
        EXPECT_TRUE(tag.Loaded);
        EXPECT_EQ(tag.FileName, mp3);
        EXPECT_EQ(tag.MajorVersion, version);
        // With twelve different lines expected and at most one line per frame, this count makes
        // expectFrames an exact match.
        EXPECT_EQ(tag.FrameCount(), 12);
        expectFrames(tag, mutagenFull(version));
        EXPECT_EQ(tag.FrameCountByName("COMM"), 2);
        // The audio after the tag is recognised.
        EXPECT_EQ(tag.FileType, ftMPEG);
        EXPECT_EQ(tag.MPEGInfo.SampleRate, 44100u);
        EXPECT_EQ(tag.Bitrate, 64);
    }
}

TEST(ID3v2ToolTags, OtherWritersAndEncodings)
{
    struct Case {
        const char* what;
        QString program;
        QStringList args;   // the file is appended
        QStringList expected;
    };
    // eyeD3 takes a comment as text:description:language, while id3v2 below takes
    // description:text:language; hello:d:eng and d:hello:eng both read back as COMM[eng/d]=hello.
    const QStringList eyeD3Common = {"-Q", "--v2", "-a", QStringLiteral(u"Ärtist"), "-t", "Title",
                                     "--add-comment", "hello:d:eng", "--user-text-frame", "MOOD:calm",
                                     "--user-url-frame", "home:http://example.org/", "--play-count", "256"};
    const Case cases[] = {
        // Encoding 2: UTF-16 big-endian without a byte-order mark.
        {"eyeD3 2.4 UTF-16BE", "eyeD3", QStringList{"--to-v2.4", "--encoding", "utf16-be"} + eyeD3Common,
         {QStringLiteral(u"TPE1=Ärtist"), "TIT2=Title", "COMM[eng/d]=hello", "TXXX[MOOD]=calm",
          "WXXX[home]=http://example.org/", "PCNT=256"}},
        // Encoding 1: UTF-16 with a byte-order mark.
        {"eyeD3 2.3 UTF-16", "eyeD3", QStringList{"--to-v2.3", "--encoding", "utf16"} + eyeD3Common,
         {QStringLiteral(u"TPE1=Ärtist"), "TIT2=Title", "COMM[eng/d]=hello", "TXXX[MOOD]=calm", "PCNT=256"}},
        {"id3v2 2.3 Latin-1", "id3v2",
         {"-2", "-a", "Id Artist", "-t", "Id Title", "-c", "d:hello:eng", "-T", "3/12", "-g", "40",
          "--TXXX", "MOOD:calm"},
         {"TPE1=Id Artist", "TIT2=Id Title", "COMM[eng/d]=hello", "TRCK=3/12", "TCON=(40)",
          "TXXX[MOOD]=calm"}},
    };
    qmtest::ScratchDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case a file of its own, t0.mp3 to t2.mp3, so no tool meets a tag
        // left by another.
        QString mp3 = tagfix::writeMp3(dir, QString("t%1.mp3").arg(n++));
        auto r = qmtest::run(c.program, c.args + QStringList{mp3});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        TID3v2Tag tag;
        EXPECT_EQ(tag.LoadFromFile(mp3), 0);
        expectFrames(tag, c.expected);
    }
}

TEST(ID3v2ToolTags, EncodersWriteReadableTags)
{
    qmtest::ScratchDir dir;
    QString wav = dir.file("s.wav");
    ASSERT_EQ(qmtest::run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.1", "sine",
                                  "440"}).exitCode, 0);
    QString lame = dir.file("lame.mp3");
    ASSERT_EQ(qmtest::run("lame", {"--quiet", "--tt", "Lame Title", "--ta", "Lame Artist", "--tc",
                                   "lame comment", "--tn", "3/12", "--tg", "Rock", "--id3v2-only", wav,
                                   lame}).exitCode, 0);
    TID3v2Tag tag;
    EXPECT_EQ(tag.LoadFromFile(lame), 0);
    // No language or description is passed to lame; the comment is still expected with eng and an
    // empty description.
    expectFrames(tag, {"TIT2=Lame Title", "TPE1=Lame Artist", "COMM[eng/]=lame comment", "TRCK=3/12",
                       "TCON=Rock"});
    EXPECT_TRUE(tag.MPEGInfo.VBR) << "lame writes an Info header";

    QString ff = dir.file("ff.mp3");
    ASSERT_EQ(qmtest::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", wav, "-metadata",
                                     QStringLiteral(u"title=FF Títle"), "-metadata", "artist=FF Artist",
                                     "-id3v2_version", "3", "-y", ff}).exitCode, 0);
    // The reader still holds the lame tag, so this also covers loading over a filled object.
    EXPECT_EQ(tag.LoadFromFile(ff), 0);
    EXPECT_EQ(tag.MajorVersion, 3);
    expectFrames(tag, {QStringLiteral(u"TIT2=FF Títle"), "TPE1=FF Artist"});
}

TEST(ID3v2ToolTags, TagsInWaveAndAiffContainers)
{
    struct Case { const char* file; TID3v2FileType type; };
    const Case cases[] = {{"c.wav", ftWAV}, {"c.aiff", ftAIFF}};
    qmtest::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QString path = dir.file(c.file);
        ASSERT_EQ(qmtest::run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "0.5",
                                      "sine", "440"}).exitCode, 0);
        TID3v2Tag tag;
        // Result 1 stands for a file without a tag, yet the container's type, duration and bitrate
        // must be filled in all the same.
        EXPECT_EQ(tag.LoadFromFile(path), 1) << "no tag yet";
        EXPECT_EQ(tag.FileType, c.type);
        EXPECT_DOUBLE_EQ(tag.Duration, 0.5);
        // Uncompressed audio: 44100 samples × 2 channels × 16 bits = 1411200 bits per second,
        // given as 1411 in whole kilobits.
        EXPECT_EQ(tag.Bitrate, 1411);
        auto r = qmtest::run(kWriteId3, {"full", path, "3"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // The same object is loaded again after the script has added a tag, so the result must
        // change from 1 to 0 while the type stays.
        EXPECT_EQ(tag.LoadFromFile(path), 0);
        EXPECT_EQ(tag.FileType, c.type);
        EXPECT_EQ(tag.FrameCount(), 12);
        expectFrames(tag, mutagenFull(3));
    }
}
