// The MediaInfo binding reads the five audio parameters of an MP4 file, takes
// any file name, refuses what is not a regular file, and stays off without
// its library.
#include "AudioFixtures.h"

#include "platform/MediaInfoLib.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace audio_media_info_test {

using namespace mediainfo;
using audiotest::make;

TEST(MediaInfo, ReadsTheAudioParametersOfAnMp4File)
{
    ASSERT_TRUE(MediaInfoLibrary::shared().isLoaded());
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    // A name outside ASCII, with an extension the binding is used for.
    const QString aac = dir.file(QString::fromUtf8("Chanson d’été.m4p"));
    const QString alac = dir.file("lossless.m4r");
    ASSERT_EQ(make("ffmpeg", {"-v", "error", "-i", src, "-c:a", "aac", "-b:a", "128k", "-f", "mp4", aac}), "");
    ASSERT_EQ(make("ffmpeg", {"-v", "error", "-i", src, "-c:a", "alac", "-f", "ipod", alac}), "");

    struct Case {
        QString path;
        QString bitDepth;
    } cases[] = {{aac, ""}, {alac, "16"}};
    for (const Case& c : cases) {
        MediaInfoFile mi;
        ASSERT_TRUE(mi.open(c.path)) << c.path.toStdString();
        EXPECT_EQ(mi.get(kStreamAudio, 0, "Channel(s)"), "2");
        EXPECT_EQ(mi.get(kStreamAudio, 0, "SamplingRate"), "44100");
        bool ok = false;
        const int ms = mi.get(kStreamAudio, 0, "Duration").toInt(&ok);
        EXPECT_TRUE(ok);
        EXPECT_NEAR(ms, 3000, 50);
        EXPECT_GT(mi.get(kStreamAudio, 0, "BitRate").toInt(), 10000);
        EXPECT_EQ(mi.get(kStreamAudio, 0, "BitDepth"), c.bitDepth);
        EXPECT_EQ(mi.get(kStreamAudio, 0, "NoSuchParameter"), "");
    }
}

TEST(MediaInfo, RefusesWhatIsNotARegularFile)
{
    qmtest::ScratchDir dir;
    ::mkfifo(QFile::encodeName(dir.file("pipe.m4p")).constData(), 0600);
    MediaInfoFile mi;
    EXPECT_FALSE(mi.open(dir.file("pipe.m4p")));  // returns at once
    EXPECT_FALSE(mi.open(dir.path()));
    EXPECT_FALSE(mi.open(dir.file("missing.m4p")));
    EXPECT_EQ(mi.get(kStreamAudio, 0, "Channel(s)"), "");
}

TEST(MediaInfo, MissingLibrarySwitchesThePathOff)
{
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    const MediaInfoLibrary absent("libmediainfo-absent.so.0");
    EXPECT_FALSE(absent.isLoaded());
    MediaInfoFile mi(absent);
    EXPECT_FALSE(mi.open(src));
    EXPECT_EQ(mi.get(kStreamAudio, 0, "Channel(s)"), "");
}

}  // namespace audio_media_info_test
