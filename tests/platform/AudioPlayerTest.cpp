// The preview player opens a file without any output device, reports its
// length and keeps its position and volume; starting playback without a
// device fails with its own error code, and with one it walks through the
// playing, paused and stopped states.
#include "AudioFixtures.h"

#include "platform/AudioPlayer.h"

#include <gtest/gtest.h>

using namespace audio;

TEST(AudioPlayer, OpensAndPositionsWithoutAnOutputDevice)
{
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    auto p = AudioPlayer::open(src, kUnicode | kSampleFloat);
    ASSERT_TRUE(p) << "error " << lastError();
    EXPECT_EQ(p->info().channels, 2u);
    EXPECT_EQ(p->info().fileName, src);
    EXPECT_EQ(p->lengthBytes(), 132300u * 8);
    EXPECT_DOUBLE_EQ(p->bytesToSeconds(p->lengthBytes()), 3.0);
    EXPECT_EQ(p->state(), kPlaybackStopped);
    EXPECT_EQ(p->position(), 0u);

    const uint64_t at = p->secondsToBytes(1.5);
    EXPECT_TRUE(p->setPosition(at));
    EXPECT_EQ(p->position(), at);
    EXPECT_FALSE(p->setPosition(p->lengthBytes() * 2));
    EXPECT_EQ(lastError(), kAudioErrorPosition);

    EXPECT_TRUE(p->setVolume(0.25f));
    EXPECT_FLOAT_EQ(p->volume(), 0.25f);
    EXPECT_FALSE(p->setVolume(1.5f));
    EXPECT_EQ(lastError(), kAudioErrorParameter);

    EXPECT_FALSE(AudioPlayer::open(dir.file("missing.mp3"), kUnicode | kSampleFloat));
    EXPECT_EQ(lastError(), kAudioErrorFileOpen);
}

TEST(AudioPlayer, PlaysPausesAndStopsOrSaysThereIsNoDevice)
{
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    auto p = AudioPlayer::open(src, kUnicode | kSampleFloat);
    ASSERT_TRUE(p);
    if (!hasOutputDevice()) {
        EXPECT_FALSE(p->play(true));
        EXPECT_EQ(lastError(), kAudioErrorNoOutput);
        EXPECT_EQ(p->state(), kPlaybackStopped);
        return;
    }
    ASSERT_TRUE(p->play(true)) << "error " << lastError();
    EXPECT_NE(p->state(), kPlaybackStopped);
    EXPECT_TRUE(p->pause());
    EXPECT_EQ(p->state(), kPlaybackPaused);
    EXPECT_TRUE(p->play(false));
    EXPECT_TRUE(p->stop());
    EXPECT_EQ(p->state(), kPlaybackStopped);
}
