// Matching across the conversion to 8000 Hz mono: recordings made at test
// time in several encodings, bit rates, volumes and leading silences are
// fingerprinted by the decode job and through libswresample at its default
// settings (how the decode job converted before it took a shorter filter),
// and with the decode job's filter (how it converted before it mixed and
// resampled on its own, which must not change a print).
// Every copy of a recording must still match every other copy and nothing
// else, its similarities must barely move, and a file's print from the
// default conversion, as a cache may hold it, must still match its new one.
#include <gtest/gtest.h>

#include "BatchAudio.h"
#include "core/fingerprint/FingerPrint.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/SoundPrint.h"
#include "core/scan/DImage.h"
#include "core/scan/Resampler.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFileInfo>

#include <array>
#include <cmath>
#include <vector>

using namespace batchtest;

namespace {

// The 8000 Hz mono float samples of the whole file through libswresample,
// the channels averaged (1/n each). At its default settings (filter size 0)
// this is the decode job's conversion before it took a shorter filter; with
// 8 taps and the cutoff at 0.9 it is the conversion the decode job then did
// through the library, before it mixed and filtered on its own.
std::vector<float> PlainConversion(const QString& path, int filterSize = 0, double cutoff = 0)
{
    std::vector<float> out;
    auto stream = audio::AudioStream::open(path, audio::kStreamDecode | audio::kSampleFloat);
    if (!stream)
        return out;
    const audio::ChannelInfo info = stream->info();
    const int channels = int(info.channels);
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, channels);
    av_channel_layout_default(&outLayout, 1);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, 8000, &inLayout, AV_SAMPLE_FMT_FLT,
                            int(info.frequency), 0, nullptr) < 0)
        return out;
    std::vector<double> matrix(size_t(channels), 1.0 / channels);
    if (filterSize > 0 && int(info.frequency) != 8000)
        av_opt_set_int(swr, "filter_size", filterSize, 0);
    if (cutoff > 0 && int(info.frequency) != 8000)
        av_opt_set_double(swr, "cutoff", cutoff, 0);
    if ((channels > 1 && swr_set_matrix(swr, matrix.data(), channels) < 0) || swr_init(swr) < 0) {
        swr_free(&swr);
        return out;
    }
    std::vector<float> block(size_t(8192 * channels));
    const auto convert = [&](const float* in, int frames, int room) {
        const size_t old = out.size();
        out.resize(old + size_t(room));
        auto* o = reinterpret_cast<uint8_t*>(out.data() + old);
        const auto* i = reinterpret_cast<const uint8_t*>(in);
        const int n = swr_convert(swr, &o, room, in ? &i : nullptr, frames);
        out.resize(old + size_t(std::max(n, 0)));
        return n;
    };
    for (;;) {
        const int64_t bytes = stream->getData(block.data(), uint32_t(block.size() * sizeof(float)));
        if (bytes <= 0)
            break;
        const int frames = int(bytes / int64_t(sizeof(float) * size_t(channels)));
        convert(block.data(), frames, swr_get_out_samples(swr, frames) + 1);
    }
    while (convert(nullptr, 0, 4096) == 4096) {
    }
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    return out;
}

// The fingerprint of converted samples, fed in reads of one pooled block as
// the decode job feeds them; false when they do not give one.
bool PrintOfSamples(const std::vector<float>& samples, int32_t seconds, TFingerPrint& print)
{
    TPoolLease<TPIDPool> context(*PIDPool, PIDPool->Acquire());
    int32_t more = 1;
    for (size_t pos = 0; pos < samples.size() && more == 1; pos += kDecodeBlockFloats)
        more = FingerprintFeed(*context.get(), samples.data() + pos,
                               int32_t(std::min<size_t>(kDecodeBlockFloats, samples.size() - pos)));
    TFingerprintRecord record{};
    if (more == 1 || FingerprintCalculate(*context.get(), seconds * 30, record) != 0)
        return false;
    FingerprintUnpack(print, record);
    return true;
}

struct TCopy {
    int Recording;
    QString Path;
    TFingerPrint Plain;  // through the plain conversion
    TFingerPrint Now;    // through the decode job
    int32_t Seconds = 0;
};

using ConversionMatching = EngineTest;

} // namespace

TEST_F(ConversionMatching, EveryCopyStillMatchesItsRecordingAndNothingElse)
{
    // Three recordings of tones rich in harmonics at 44.1 kHz stereo, the
    // collection's usual source rate; every band carries sound. sox dithers
    // with a fresh random seed on every run unless told to repeat itself
    // (-R), and that alone moved the weakest true pair across the threshold.
    const char* const recordings[][3] = {
        {"sawtooth 110-880", "square 220-165", "sine 1000-3000"},
        {"sawtooth 660-90", "square 300-500", "sine 2500-700"},
        {"square 150-600", "sawtooth 1200-400", "sine 300-3500"},
    };
    // Each copy: a name and the shell steps that make it from r.wav.
    const char* const copies[][2] = {
        {"wav", "cp r.wav c.wav"},
        {"flac", "flac -s -f -o c.flac r.wav"},
        {"mp3", "lame --quiet -b 192 r.wav c.mp3"},
        {"mp3", "lame --quiet -b 80 r.wav c.mp3"},  // low bit rate: resampled to 22.05 kHz by the encoder
        {"ogg", "oggenc -Q -q 2 -o c.ogg r.wav"},
        {"m4a", "ffmpeg -loglevel error -y -i r.wav -c:a aac -b:a 160k c.m4a"},
        {"flac", "sox -q -R r.wav c.flac vol 0.3"},    // about 10 dB quieter
        {"mp3", "sox -q -R r.wav p.wav pad 2.5 0 && lame --quiet -b 128 p.wav c.mp3"},  // leading silence
        {"wav", "sox -q -R r.wav -r 48000 c.wav"},
        {"wav", "sox -q -R r.wav -c 1 c.wav"},          // mono
    };
    std::vector<TCopy> files;
    for (int r = 0; r < 3; ++r) {
        const QString dir = m_dir.file(QStringLiteral("r%1").arg(r));
        QDir().mkpath(dir);
        const QString synth = QStringLiteral("cd '%1' && sox -q -R -n -r 44100 -c 2 -b 16 r.wav synth 34 %2 %3 %4 "
                                             "tremolo 3 60 vol 0.3")
                                  .arg(dir, recordings[r][0], recordings[r][1], recordings[r][2]);
        const auto recorded = qmtest::run("sh", {"-c", synth});
        ASSERT_EQ(recorded.exitCode, 0) << recorded.err.toStdString();
        int k = 0;
        for (const auto& copy : copies) {
            const QString name = QStringLiteral("c%1.%2").arg(k++).arg(copy[0]);
            const QString steps =
                QStringLiteral("cd '%1' && %2 && mv c.%3 %4").arg(dir, QString::fromLatin1(copy[1]), copy[0], name);
            const auto made = qmtest::run("sh", {"-c", steps});
            ASSERT_EQ(made.exitCode, 0) << steps.toStdString() << made.err.toStdString();
            files.push_back({r, dir + u'/' + name, {}, {}, 0});
        }
    }

    for (TCopy& c : files) {
        SCOPED_TRACE(c.Path.toStdString());
        const QFileInfo info(c.Path);
        TDImage f(info.absolutePath(), info.fileName(), info.size(), FILETIME{}, FILETIME{}, FILETIME{});
        TResampler::Job(f, 0, false)();
        ASSERT_NE(f.FChannels, 0);
        c.Now = f.FingerPrint();
        c.Seconds = f.FLength;
        ASSERT_TRUE(PrintOfSamples(PlainConversion(c.Path), c.Seconds, c.Plain));
        // The mixer's own mix-down and filter compute what libswresample
        // computes with the same filter: the prints are the same byte for byte.
        TFingerPrint sameFilter;
        ASSERT_TRUE(PrintOfSamples(PlainConversion(c.Path, 8, 0.9), c.Seconds, sameFilter));
        std::array<std::uint8_t, kFingerprintStreamSize> library{}, own{};
        sameFilter.ToStreamBytes(library);
        c.Now.ToStreamBytes(own);
        EXPECT_EQ(library, own);
        // A print kept in a cache from before still finds its file.
        EXPECT_GT(FingerprintCompare(c.Plain, c.Now), 0.95f);
    }

    const double threshold = 0.70;  // the option's default
    int truePairs = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            SCOPED_TRACE(files[i].Path.toStdString() + " with " + files[j].Path.toStdString());
            const float before = FingerprintCompare(files[i].Plain, files[j].Plain);
            const float now = FingerprintCompare(files[i].Now, files[j].Now);
            if (files[i].Recording == files[j].Recording) {
                ++truePairs;
                EXPECT_GE(before, threshold);  // the set itself is sound
                EXPECT_GE(now, threshold);
                EXPECT_LT(std::fabs(now - before), 0.02f) << before << " -> " << now;
            } else {
                EXPECT_LT(before, threshold);
                EXPECT_LT(now, threshold);
            }
        }
    }
    EXPECT_EQ(truePairs, 3 * 45);
}
