// The preview player opens a file without any output device, reports its
// length and keeps its position and volume; starting playback without a
// device fails with its own error code, and with one it walks through the
// playing, paused and stopped states.
#include "AudioFixtures.h"

#include "platform/AudioPlayer.h"
#include "support/NullSoundServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <utility>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace audio_player_test {

using namespace audio;

using qmtest::RunEventsUntil;

namespace {

// True when `call` returns without running the event loop: the window calls
// the player from its event handlers, so a nested loop inside a call could
// run a timer that deletes the player while the call is still in it.
bool RunsNoEvents(const std::function<bool()>& call)
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    EXPECT_TRUE(call());
    const bool nested = ran;
    RunEventsUntil([&ran] { return ran; }, 1000);
    return !nested;
}

} // namespace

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

TEST(AudioPlayer, StartingWithoutAnOutputDeviceFailsWithItsOwnCode)
{
    if (!qmtest::ClaimSoundService())
        GTEST_SKIP() << "the sound service was set up earlier in this process";
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    // A server address where none listens: the machine has no output device.
    qmtest::UseNoSoundServer(dir);
    auto p = AudioPlayer::open(src, kUnicode | kSampleFloat);
    ASSERT_TRUE(p);
    EXPECT_FALSE(hasOutputDevice());
    EXPECT_FALSE(p->play(true));
    EXPECT_EQ(lastError(), kAudioErrorNoOutput);
    EXPECT_EQ(p->state(), kPlaybackStopped);
    EXPECT_TRUE(p->stop());
}

TEST(AudioPlayer, PlaysPausesSeeksAndStopsAtTheEnd)
{
    if (!qmtest::ClaimSoundService())
        GTEST_SKIP() << "the sound service was set up earlier in this process";
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    qmtest::NullSoundServer server(dir);
    ASSERT_TRUE(server.ready()) << "pulseaudio did not start";
    ASSERT_TRUE(hasOutputDevice());

    auto p = AudioPlayer::open(src, kUnicode | kSampleFloat);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->setVolume(0.5f));
    ASSERT_TRUE(p->play(true)) << "error " << lastError();
    EXPECT_TRUE(RunEventsUntil([&] { return p->position() > p->secondsToBytes(0.2); }, 5000));
    EXPECT_EQ(p->state(), kPlaybackPlaying);

    EXPECT_TRUE(p->pause());
    EXPECT_EQ(p->state(), kPlaybackPaused);
    const uint64_t pausedAt = p->position();
    RunEventsUntil([] { return false; }, 200);
    EXPECT_EQ(p->position(), pausedAt);
    EXPECT_LT(p->position(), p->secondsToBytes(2.0));

    EXPECT_TRUE(p->play(false));
    EXPECT_EQ(p->state(), kPlaybackPlaying);
    // Replacing the output (a seek, a restart, a stop) runs no event loop.
    EXPECT_TRUE(RunsNoEvents([&] { return p->setPosition(p->secondsToBytes(1.0)); }));
    EXPECT_TRUE(RunsNoEvents([&] { return p->play(true); }));
    EXPECT_TRUE(RunsNoEvents([&] { return p->stop(); }));
    EXPECT_TRUE(p->play(false));
    ASSERT_TRUE(p->setPosition(p->secondsToBytes(2.6)));
    EXPECT_GE(p->position(), p->secondsToBytes(2.6));
    // Played to its end, the channel reports stopped by itself.
    EXPECT_TRUE(RunEventsUntil([&] { return p->state() == kPlaybackStopped; }, 5000));
    EXPECT_GE(p->position(), p->secondsToBytes(2.6));

    EXPECT_TRUE(p->play(true));
    EXPECT_LT(p->position(), p->secondsToBytes(1.0));
    EXPECT_TRUE(p->stop());
    EXPECT_EQ(p->state(), kPlaybackStopped);
}

}  // namespace audio_player_test
