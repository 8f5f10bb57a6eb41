// A WAV file with a long run of zeros after its audio opens with the length
// of its audio, and the caller's Stop ends an open or a read of a file at
// once with kAudioErrorStopped, so the file is left unread.
#include "platform/AudioLayer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace audio_stop_test {

using namespace audio;

namespace {

constexpr uint32_t kPlainDecode = kUnicode | kStreamDecode;
// Generous: the outcome is asserted, not the time; only a wait that never
// ends fails.
constexpr auto kLimit = std::chrono::seconds(120);

void put32(QByteArray& b, int at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char(v >> (8 * k));
}

// A 16-bit stereo 44100 Hz WAV: one second of a tone whose data chunk claims
// `dataBytes`, then zeros up to `fileBytes` (a sparse file: no disk is used).
QString zeroTailedWav(const qmtest::ScratchDir& dir, const char* name, uint32_t dataBytes, int64_t fileBytes)
{
    QByteArray b(44, '\0');
    std::memcpy(b.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    put32(b, 4, uint32_t(std::min<int64_t>(fileBytes - 8, 0xFFFFFFFF)));
    put32(b, 16, 16);
    put32(b, 20, 1 | 2u << 16);     // PCM, two channels
    put32(b, 24, 44100);
    put32(b, 28, 44100 * 4);
    put32(b, 32, 4 | 16u << 16);    // block align 4, 16 bits
    std::memcpy(b.data() + 36, "data", 4);
    put32(b, 40, dataBytes);
    for (int i = 0; i < 44100; ++i) {
        const auto s = int16_t(8000 * std::sin(i * 0.0627));
        const char frame[4] = {char(s & 0xFF), char(s >> 8), char(s & 0xFF), char(s >> 8)};
        b.append(frame, 4);
    }
    const QString path = dir.write(name, b);
    QFile f(path);
    EXPECT_TRUE(f.resize(fileBytes));
    return path;
}

// Runs work on a thread of its own that a failed wait leaves behind (the
// test then fails instead of hanging in the future's destructor).
template <class Work>
auto detached(Work work)
{
    auto done = std::make_shared<std::promise<decltype(work())>>();
    auto result = done->get_future();
    std::thread([done, work = std::move(work)]() mutable { done->set_value(work()); }).detach();
    return result;
}

} // namespace

// The WAV reader walked every eight zero bytes after the audio as a chunk
// header, re-reading the file's size each time: minutes for some gigabytes.
TEST(AudioStop, ZeroTailedWavOpensWithTheLengthOfItsAudio)
{
    const qmtest::ScratchDir dir;
    const QString path = zeroTailedWav(dir, "tail.wav", 44100 * 4, int64_t(8) << 30);
    auto opened = detached([path] {
        auto s = AudioStream::open(path, kPlainDecode);
        return std::make_pair(s ? s->lengthBytes() : 0, lastError());
    });
    ASSERT_EQ(opened.wait_for(kLimit), std::future_status::ready) << "the open does not end";
    const auto [length, error] = opened.get();
    EXPECT_EQ(error, kAudioOk);
    EXPECT_EQ(length, 44100u * 4);
}

TEST(AudioStop, StopEndsAnOpenOrARead)
{
    const qmtest::ScratchDir dir;
    // Some three hours of silence claimed by the data chunk: its decode
    // lasts long enough to be stopped midway.
    const QString path = zeroTailedWav(dir, "long.wav", 0xFFFFFF00u, int64_t(0xFFFFFF00u) + 44);

    {
        const std::atomic<bool> stop{true};
        EXPECT_EQ(AudioStream::open(path, kPlainDecode, &stop), nullptr);
        EXPECT_EQ(lastError(), kAudioErrorStopped);
    }

    // Shared with the thread, which may outlive a failed test.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto decoded = detached([path, stop, reads] {
        auto s = AudioStream::open(path, kPlainDecode | kSampleFloat | kSampleMono, stop.get());
        if (!s)
            return std::make_pair(int64_t(-2), lastError());
        std::vector<char> buffer(1 << 16);
        int64_t n = 0;
        while ((n = s->getData(buffer.data(), uint32_t(buffer.size()))) > 0)
            ++*reads;
        return std::make_pair(n, lastError());
    });
    // Stop once the decode is under way (or over, should it win the race).
    while (*reads == 0 && decoded.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    *stop = true;
    ASSERT_EQ(decoded.wait_for(kLimit), std::future_status::ready) << "Stop does not end the read";
    const auto [last, error] = decoded.get();
    EXPECT_EQ(last, -1);
    EXPECT_EQ(error, kAudioErrorStopped);
}

}  // namespace audio_stop_test
