// Fixture helpers of the audio layer's tests.
#include "AudioFixtures.h"

#include "platform/AudioLayer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace audiotest {

// Empty text stands for success, so callers can pass the result straight to a check; on a non-zero
// exit code the text holds the whole command and the program's stderr.
QString make(const QString& program, const QStringList& args)
{
    const auto r = qmtest::run(program, args);
    if (r.exitCode == 0)
        return {};
    return program + " " + args.join(' ') + " failed: " + QString::fromLocal8Bit(r.err);
}

QString sourceWav(const qmtest::ScratchDir& dir)
{
    const QString path = dir.file("src.wav");
    // An existing file is reused, so fixtures made in one directory share a source. A sox failure
    // marks the test failed, but the path is still returned.
    if (!QFileInfo::exists(path)) {
        // Two tones, a different one per channel, at a level well below clipping.
        const QString err = make("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "3",
                                         "sine", "440", "sine", "660", "vol", "0.5"});
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
    return path;
}

std::vector<float> mixerSamples(const QString& path, std::vector<long long>* readSizes)
{
    constexpr uint32_t kReadBytes = 32768;
    std::vector<float> all;
    auto source = audio::AudioStream::open(
        path, audio::kUnicode | audio::kStreamDecode | audio::kSampleFloat | audio::kSampleMono);
    EXPECT_TRUE(source) << path.toStdString() << ": error " << audio::lastError();
    if (!source)
        return all;
    audio::AudioMixer mixer(8000, 1, audio::kStreamDecode | audio::kMixerEnd | audio::kSampleFloat);
    EXPECT_TRUE(mixer.addChannel(std::move(source), audio::kMixerDownmix));
    std::vector<float> block(kReadBytes / sizeof(float));
    for (;;) {
        const int64_t n = mixer.getData(block.data(), kReadBytes);
        // Recorded before the end check, so the list also holds the closing 0 or the negative
        // result of a failed read.
        if (readSizes)
            readSizes->push_back(n);
        EXPECT_GE(n, 0) << path.toStdString() << ": error " << audio::lastError();
        if (n <= 0)
            break;
        // n counts bytes and a float takes 4, so a last read of 14464 bytes appends 3616 samples.
        all.insert(all.end(), block.begin(), block.begin() + n / 4);
    }
    return all;
}

} // namespace audiotest
