// Prints what the audio layer reports for one file: the channel info and
// length of a plain decoding stream, then the first reads of the 8000 Hz mono
// float mixer and how the feed ends. For tests and for looking at a file by hand.
//
//   audioprobe [--reads N] FILE
//
// Exit code 0 when the file opened, 1 when it did not, 2 on a usage error.
#include "platform/AudioLayer.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kMixerReadBytes = 32768;  // one pooled block of 8192 floats
constexpr uint32_t kFeedRate = 8000;

void printError(const char* what)
{
    const int e = audio::lastError();
    std::printf("%s: error %d (%s)\n", what, e, audio::errorText(e));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int shownReads = 4;
    if (args.size() >= 2 && args[0] == QLatin1String("--reads")) {
        bool ok = false;
        shownReads = args[1].toInt(&ok);
        if (!ok || shownReads < 0) {
            std::fprintf(stderr, "audioprobe: --reads needs a count\n");
            return 2;
        }
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: audioprobe [--reads N] FILE\n");
        return 2;
    }
    const QString path = args[0];
    audio::init();

    auto stream = audio::AudioStream::open(path, audio::kUnicode | audio::kStreamDecode);
    if (!stream) {
        printError("open");
        return 1;
    }
    const audio::ChannelInfo info = stream->info();
    const uint64_t length = stream->lengthBytes();
    std::printf("file: %s\n", path.toUtf8().constData());
    std::printf("channels: %u\n", info.channels);
    std::printf("frequency: %.0f\n", double(stream->frequency()));
    std::printf("flags: 0x%x\n", info.flags);
    std::printf("resolution: %u\n", info.originalResolution);
    std::printf("length_bytes: %llu\n", static_cast<unsigned long long>(length));
    std::printf("duration: %.6f\n", stream->bytesToSeconds(length));
    stream.reset();

    auto source = audio::AudioStream::open(
        path, audio::kUnicode | audio::kStreamDecode | audio::kSampleFloat | audio::kSampleMono);
    if (!source) {
        printError("reopen");
        return 1;
    }
    audio::AudioMixer mixer(kFeedRate, 1, audio::kStreamDecode | audio::kMixerEnd | audio::kSampleFloat);
    if (!mixer.addChannel(std::move(source), audio::kMixerDownmix)) {
        printError("mixer");
        return 1;
    }
    std::vector<float> block(kMixerReadBytes / sizeof(float));
    uint64_t samples = 0;
    double sumSquares = 0;
    for (int i = 0;; ++i) {
        const int64_t n = mixer.getData(block.data(), kMixerReadBytes);
        if (n < 0) {
            printError("mixer_read");
            break;
        }
        if (n == 0) {
            std::printf("mixer_end: 0\n");
            break;
        }
        const size_t count = size_t(n) / sizeof(float);
        double blockSquares = 0;
        for (size_t k = 0; k < count; ++k)
            blockSquares += double(block[k]) * block[k];
        sumSquares += blockSquares;
        samples += count;
        if (i < shownReads)
            std::printf("mixer_read: %lld bytes, rms %.6f\n", static_cast<long long>(n),
                        std::sqrt(blockSquares / double(count)));
    }
    std::printf("mixer_samples: %llu\n", static_cast<unsigned long long>(samples));
    std::printf("mixer_rms: %.6f\n", samples ? std::sqrt(sumSquares / double(samples)) : 0.0);
    return 0;
}
