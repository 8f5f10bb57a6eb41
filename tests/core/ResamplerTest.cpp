// The decode job and the audio attributes on recordings made at test time.
#include <gtest/gtest.h>

#include "BatchAudio.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/scan/Resampler.h"
#include "core/scan/ScanHost.h"
#include "core/services/VXGlobals.h"
#include "platform/MediaInfoLib.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace batchtest;

namespace {

std::unique_ptr<TDImage> Image(const QString& path)
{
    const QFileInfo info(path);
    return std::make_unique<TDImage>(info.absolutePath(), info.fileName(), info.size(), FILETIME{}, FILETIME{},
                                     FILETIME{});
}

using DecodeJob = EngineTest;

// The audio data's bit rate over `seconds` as ffprobe counts it (the
// sizes of the stream's packets), halves to even; -1 when it cannot tell.
long PacketKbps(const QString& path, int seconds)
{
    const auto r = qmtest::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size",
                                           "-of", "csv=p=0", path});
    if (r.exitCode != 0)
        return -1;
    double bytes = 0;
    for (const QByteArray& line : r.out.split('\n'))
        bytes += line.trimmed().toDouble();
    return std::lround(std::nearbyint(bytes * 8 / (seconds * 1000.0)));
}

// A copy of a recording with a large cover picture (and, for MP3, APEv2
// and ID3v1 tags besides) in the tag its format carries.
QString CoveredCopy(const qmtest::ScratchDir& dir, const QString& recording, int pictureBytes)
{
    const QString path = dir.file("covered_" + QFileInfo(recording).fileName());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(recording, path));
    const auto r = qmtest::run("/usr/bin/python3", {qmtest::fixturePath("/add_cover.py"), path, QString::number(pictureBytes)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return path;
}

} // namespace

TEST_F(DecodeJob, FingerprintsLongEnoughSoundAndLeavesOutTheRest)
{
    struct Case {
        const char* file;
        int channels;  // 0: left out
        int32_t length, sampleRate, bits;
    };
    const Case cases[] = {
        {"a.flac", 1, 31, 22050, 16},
        {"a.wav", 1, 31, 22050, 16},
        {"a.mp3", 1, 31, 22050, 16},  // lossy: no source resolution, so 16
        {"a_silence.flac", 1, 35, 22050, 16},
        {"short_a.flac", 0, 25, 22050, 0},    // under 30 s: never decoded
        {"silence.flac", 0, 31, 8000, 16},    // no sound at all
        {"late_start.flac", 0, 31, 8000, 16}, // 29 s of sound after the silence
    };
    for (const Case& c : cases) {
        auto f = Image(Fixture(c.file));
        TResampler::Job(*f, 7, false)();
        EXPECT_EQ(f->FCRC, 7u);
        EXPECT_EQ(f->FChannels, c.channels) << c.file;
        EXPECT_EQ(f->FLength, c.length) << c.file;
        EXPECT_EQ(f->FSampleRate, c.sampleRate) << c.file;
        if (c.channels == 0)
            continue;
        EXPECT_EQ(f->FBitsPerSample, c.bits) << c.file;
        EXPECT_EQ(f->FBitrate, PacketKbps(Fixture(c.file), c.length)) << c.file;
        ASSERT_TRUE(f->HasFingerPrint()) << c.file;
        EXPECT_EQ(f->FingerPrint().Length(), f->FLength * 30) << c.file;
        EXPECT_EQ(f->FFolderIndex, -1);
    }
    EXPECT_EQ(Finder->FProgress.load(), 7);
    const QString log = LogText();
    EXPECT_TRUE(log.contains("Loading \"" + Fixture("a.flac") + "\""));
    EXPECT_TRUE(log.contains("Loaded \"" + Fixture("a.flac") + "\""));
    EXPECT_TRUE(log.contains("Loading \"" + Fixture("short_a.flac") + "\""));
    EXPECT_FALSE(log.contains("Loaded \"" + Fixture("short_a.flac")));
    EXPECT_FALSE(log.contains("ERROR"));
}

TEST_F(DecodeJob, UnopenableFilesAreLoggedAndLeftOut)
{
    const QString garbage = m_dir.write("garbage.mp3", QByteArray(70000, '\x5A'));
    const QString unknown = m_dir.file("a.txt");
    ASSERT_TRUE(QFile::copy(Fixture("a.wav"), unknown));
    for (const QString& path : {garbage, unknown, m_dir.file("gone.flac")}) {
        auto f = Image(path);
        TResampler::Job(*f, 0, false)();
        EXPECT_EQ(f->FChannels, 0) << path.toStdString();
        EXPECT_TRUE(LogText().contains(QRegularExpression("\\*\\*\\* ERROR Loading \\*\\*\\* \"" +
                                                      QRegularExpression::escape(path) + "\"(; Error: \\d+| :)")))
            << LogText().toStdString();
    }
}

// A header may claim any length: one past what the fingerprint's length
// field holds is kept at the most it holds, never wrapped into a negative or
// short length that would silently leave the file out.
TEST_F(DecodeJob, AHeaderClaimingAnEndlessLengthIsKeptAtTheMostCountable)
{
    QByteArray flac = qmtest::readFile(Fixture("a.flac"));
    ASSERT_TRUE(flac.startsWith("fLaC"));
    // STREAMINFO bytes 18-25: sample rate (20 bits), channels and bits per
    // sample (8), total samples (36). A rate of 1 Hz and 2^36 - 1 samples.
    flac[18] = 0;
    flac[19] = 0;
    flac[20] = char(0x10 | (flac[20] & 0x0F));
    flac[21] = char((flac[21] & 0xF0) | 0x0F);
    for (int i = 22; i < 26; ++i)
        flac[i] = char(0xFF);
    // A file whose frames end before the count its header states is counted
    // from its frames: the last frame header here reaches the stated count
    // (a variable-block frame starting at sample 2^36 - 1, with its CRC-8).
    QByteArray last("\xFF\xF9\xC0\x18\xFE\xBF\xBF\xBF\xBF\xBF\xBF", 11);
    std::uint8_t crc = 0;
    for (const char c : last) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x07) : std::uint8_t(crc << 1);
    }
    flac += last + char(crc);
    auto f = Image(m_dir.write("endless.flac", flac));
    auto stream = OpenAudioStream(f->FullName(), kPlainDecodeFlags);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(ReadAudioAttributes(stream.get(), *f));
    EXPECT_EQ(f->FLength, std::numeric_limits<int32_t>::max() / 30);
    EXPECT_GE(f->FBitrate, 0);
}

TEST_F(DecodeJob, AttributesForTheOtherMethods)
{
    auto f = Image(Fixture("a.flac"));
    f->FSize = 1;  // the size is taken anew
    auto stream = OpenAudioStream(f->FullName(), kPlainDecodeFlags);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(ReadAudioAttributes(stream.get(), *f));
    EXPECT_EQ(f->FChannels, 1);
    EXPECT_EQ(f->FLength, 31);
    EXPECT_EQ(f->FSampleRate, 22050);
    EXPECT_EQ(f->FBitsPerSample, 16);
    EXPECT_EQ(f->FSize, QFileInfo(Fixture("a.flac")).size());
    EXPECT_FALSE(ReadAudioAttributes(nullptr, *f));
    EXPECT_FALSE(OpenAudioStream(m_dir.write("x.txt", "text"), kPlainDecodeFlags));

    // Protected AAC and ringtones go through MediaInfo, whatever the case of
    // their extension; its bit rate is in bit/s and rounded to kbit/s.
    if (!mediainfo::MediaInfoLibrary::shared().isLoaded())
        GTEST_SKIP() << "libmediainfo is not installed";
    const QString m4p = m_dir.file("a.M4P");
    ASSERT_TRUE(QFile::copy(Fixture("a.m4a"), m4p));
    auto p = Image(m4p);
    ASSERT_TRUE(ReadAudioAttributes(nullptr, *p));
    EXPECT_EQ(p->FChannels, 1);
    EXPECT_EQ(p->FLength, 31);
    EXPECT_EQ(p->FSampleRate, 22050);
    EXPECT_EQ(p->FBitsPerSample, 16);  // AAC has no bit depth
    EXPECT_GT(p->FBitrate, 30);
    EXPECT_LT(p->FBitrate, 70);
}

TEST(DecodeJobCache, StoresInBatchRunsAndForProjectsWithACache)
{
    const bool saved = NoGUI;
    NoGUI = false;
    EXPECT_FALSE(DecodeJobsStoreIntoCache(TNullScanHost()));
    EXPECT_TRUE(DecodeJobsStoreIntoCache(TNullScanHost("Music")));
    NoGUI = true;
    EXPECT_TRUE(DecodeJobsStoreIntoCache(TNullScanHost()));
    NoGUI = saved;
}

// Tags, pictures and container chunks are no sound: a copy with a large
// cover shows the bit rate of the same audio without one, whether the file
// was decoded or only had its attributes read.
TEST_F(DecodeJob, BitRateIsOfTheAudioDataWithoutTagsOrPictures)
{
    const QString aiff = m_dir.file("a.aiff");
    ASSERT_EQ(qmtest::run("sox", {"-q", Fixture("a.wav"), aiff}).exitCode, 0);
    QStringList recordings{aiff};
    for (const char* name : {"a.mp3", "a.flac", "a.m4a", "a.ogg", "a_opus.ogg", "a.wav"})
        recordings.append(Fixture(name));
    for (const QString& recording : recordings) {
        SCOPED_TRACE(recording.toStdString());
        const QString covered = CoveredCopy(m_dir, recording, 3 << 20);
        const long expected = PacketKbps(recording, 31);
        ASSERT_GT(expected, 0);
        for (const QString& path : {recording, covered}) {
            auto decoded = Image(path);
            TResampler::Job(*decoded, 0, false)();
            ASSERT_EQ(decoded->FLength, 31) << path.toStdString();
            EXPECT_NEAR(decoded->FBitrate, expected, 1) << path.toStdString();

            auto read = Image(path);
            auto stream = OpenAudioStream(path, kPlainDecodeFlags);
            ASSERT_TRUE(stream);
            ASSERT_TRUE(ReadAudioAttributes(stream.get(), *read));
            EXPECT_EQ(read->FBitrate, decoded->FBitrate) << path.toStdString();
        }
    }
}
