// fpdump: prints the acoustic fingerprint of an 8000 Hz mono WAV file
// (16-bit PCM or 32-bit float), fed in 8192-sample chunks as the decode job
// feeds it, so the fingerprint can be checked without the audio layer.
//
//   fpdump FILE.wav
//
// Prints the length field, the two averages, and per frame the 16 band
// codes (bands 1 to 16) and the dominant line. Exit code 0 on success,
// 1 when the file cannot be read or is not such a WAV file, 2 when the
// fingerprint is refused (no sound, or under 10 seconds of it).
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/fingerprint/FingerPrint.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/SoundPrint.h"

namespace {

constexpr int kChunkSamples = 8192;

std::uint32_t le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

std::uint16_t le16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(u[0] | u[1] << 8);
}

// Reads the samples of an 8000 Hz mono WAV as floats of full scale ±1; on
// failure sets error and returns false.
bool readWav(const QByteArray& file, std::vector<float>& samples, const char*& error)
{
    const char* d = file.constData();
    const std::size_t size = std::size_t(file.size());
    if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    bool isFloat = false;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const char* id = d + pos;
        const std::size_t chunkSize = le32(d + pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = size - body;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (chunkSize < 16 || available < 16) {
                error = "format chunk too short";
                return false;
            }
            std::uint16_t tag = le16(d + body);
            const std::uint16_t channels = le16(d + body + 2);
            const std::uint32_t rate = le32(d + body + 4);
            const std::uint16_t bits = le16(d + body + 14);
            if (tag == 0xFFFE) {  // extensible: the sub-format GUID starts with the plain tag
                if (chunkSize < 26 || available < 26) {
                    error = "extensible format chunk too short";
                    return false;
                }
                tag = le16(d + body + 24);
            }
            if (channels != 1 || rate != 8000) {
                error = "not 8000 Hz mono";
                return false;
            }
            if (tag == 1 && bits == 16)
                isFloat = false;
            else if (tag == 3 && bits == 32)
                isFloat = true;
            else {
                error = "samples are neither 16-bit PCM nor 32-bit float";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) {
                error = "data before format chunk";
                return false;
            }
            // A streamed file may give a larger size than it holds: take what is there.
            const std::size_t bytes = chunkSize < available ? chunkSize : available;
            const char* p = d + body;
            if (isFloat) {
                samples.resize(bytes / 4);
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    const std::uint32_t u = le32(p + 4 * i);
                    std::memcpy(&samples[i], &u, 4);
                }
            } else {
                samples.resize(bytes / 2);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = float(std::int16_t(le16(p + 2 * i))) / 32768.0f;
            }
            return true;
        }
        if (chunkSize > available)
            break;
        pos = body + chunkSize + (chunkSize & 1);
    }
    error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fpdump FILE.wav\n");
        return 1;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fpdump: cannot open %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    std::vector<float> samples;
    const char* error = nullptr;
    if (!readWav(file.readAll(), samples, error)) {
        std::fprintf(stderr, "fpdump: %s: %s\n", argv[1], error);
        return 1;
    }

    TGlobalPools pools(1);
    TPoolLease<TPIDPool> context(*PIDPool, PIDPool->Acquire());
    for (std::size_t pos = 0; pos < samples.size(); pos += kChunkSamples) {
        const std::size_t count = std::min<std::size_t>(kChunkSamples, samples.size() - pos);
        if (FingerprintFeed(*context.get(), samples.data() + pos, std::int32_t(count)) == 0)
            break;
    }
    const std::int32_t length = std::int32_t(samples.size() / kFingerprintSampleRate * 30);
    TFingerprintRecord record{};
    if (FingerprintCalculate(*context.get(), length, record) != 0) {
        std::fprintf(stderr, "fpdump: %s: no fingerprint (no sound, or less than 10 seconds of it)\n", argv[1]);
        return 2;
    }

    TFingerPrint fp;
    FingerprintUnpack(fp, record);
    std::printf("length %d\n", fp.Length());
    std::printf("band-code average %d\n", fp.BandCodeAverage());
    std::printf("dominant-line average %d\n", fp.DominantLineAverage());
    for (int f = 0; f < kFingerprintComputedFrames; ++f) {
        char codes[kFingerprintCodedBands + 1] = {};
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            codes[b] = char('0' + fp.BandCode(f, b));
        std::printf("frame %2d codes %s line %2d\n", f, codes, fp.DominantLine(f));
    }
    return 0;
}
