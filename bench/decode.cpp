// Decoding speed of the fingerprint feed: the first 30 s of an MP3, an Ogg
// Vorbis and a FLAC file decoded to 8000 Hz mono float through the audio
// layer, next to the ffmpeg command that does the same work
//   ffmpeg -t 30 -i FILE -ac 1 -ar 8000 -f f32le -
// timed by its own -benchmark clock, which leaves out the process start.
// The files (40 s of tones over noise) are made in a scratch folder by sox,
// lame, oggenc and flac at start.
#include "platform/AudioLayer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kReadBytes = 32768;       // one pooled block of 8192 floats
constexpr size_t kFeedSamples = 30 * 8000;   // 30 s at the fingerprint's rate

QTemporaryDir* g_dir = nullptr;

bool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString fixture(const char* ext)
{
    return g_dir->filePath(QString("music.") + ext);
}

bool makeFixtures()
{
    const QString wav = g_dir->filePath("music.wav");
    return runTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "40", "pinknoise",
                           "sine", "220-880", "remix", "1,2", "1v0.3,2", "vol", "0.4"})
        && runTool("lame", {"--quiet", "-b", "192", wav, fixture("mp3")})
        && runTool("oggenc", {"-Q", "-q", "5", "-o", fixture("ogg"), wav})
        && runTool("flac", {"-s", "-o", fixture("flac"), wav});
}

void layerDecode(benchmark::State& state, const char* ext)
{
    const QString path = fixture(ext);
    std::vector<float> block(kReadBytes / sizeof(float));
    for (auto _ : state) {
        auto source = audio::AudioStream::open(
            path, audio::kUnicode | audio::kStreamDecode | audio::kSampleFloat | audio::kSampleMono);
        if (!source) {
            state.SkipWithError("open failed");
            return;
        }
        audio::AudioMixer mixer(8000, 1, audio::kStreamDecode | audio::kMixerEnd | audio::kSampleFloat);
        mixer.addChannel(std::move(source), audio::kMixerDownmix);
        size_t samples = 0;
        while (samples < kFeedSamples) {
            const int64_t n = mixer.getData(block.data(), kReadBytes);
            if (n <= 0)
                break;
            samples += size_t(n) / sizeof(float);
        }
        if (samples < kFeedSamples) {
            state.SkipWithError("fewer than 30 s decoded");
            return;
        }
        benchmark::DoNotOptimize(block.data());
    }
}

// The ffmpeg command on the same file; its own "-benchmark" real time, which
// starts after the process has started, is the iteration's time.
void ffmpegCommand(benchmark::State& state, const char* ext)
{
    static const QRegularExpression rtime(QStringLiteral("rtime=([0-9.]+)s"));
    const QStringList args = {"-nostdin", "-hide_banner", "-benchmark", "-t", "30", "-i", fixture(ext),
                              "-ac", "1", "-ar", "8000", "-f", "f32le", "-"};
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start("ffmpeg", args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const auto m = rtime.match(QString::fromLocal8Bit(p.readAllStandardError()));
        if (!m.hasMatch()) {
            state.SkipWithError("no -benchmark line from ffmpeg");
            return;
        }
        state.SetIterationTime(m.captured(1).toDouble());
    }
}

} // namespace

BENCHMARK_CAPTURE(layerDecode, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegCommand, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(layerDecode, ogg, "ogg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegCommand, ogg, "ogg")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(layerDecode, flac, "flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegCommand, flac, "flac")->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    if (!dir.isValid() || !makeFixtures()) {
        std::fprintf(stderr, "bench_decode: could not make the fixtures (sox, lame, oggenc, flac)\n");
        return 1;
    }
    audio::init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
