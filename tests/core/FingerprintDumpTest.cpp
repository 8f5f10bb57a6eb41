// fpdump reads 16-bit and float WAV files itself and prints the fingerprint
// that the engine computes from the same samples.
#include <gtest/gtest.h>

#include <QtEndian>

#include <random>
#include <vector>

#include "core/fingerprint/FingerPrint.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/SoundPrint.h"
#include "support/TestSupport.h"

namespace {

// Builds a whole WAV image in memory. The samples go in as given, so the caller must already have
// them little-endian, in the layout that formatTag and bits announce, and of even length, because
// the data chunk gets no pad byte.
QByteArray wav(const QByteArray& samples, int formatTag, int bits, int rate = 8000, int channels = 1)
{
    QByteArray fmt(16, '\0');
    qToLittleEndian<quint16>(quint16(formatTag), fmt.data());
    qToLittleEndian<quint16>(quint16(channels), fmt.data() + 2);
    qToLittleEndian<quint32>(quint32(rate), fmt.data() + 4);
    // Bytes per second, then bytes per sample frame: 8000 Hz mono at 16 bits gives 16000 and 2.
    qToLittleEndian<quint32>(quint32(rate * channels * bits / 8), fmt.data() + 8);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), fmt.data() + 12);
    qToLittleEndian<quint16>(quint16(bits), fmt.data() + 14);
    // The size field counts the body alone, without the 8-byte header or any padding. The junk
    // chunk therefore says 3, and its pad byte is appended outside the lambda.
    auto chunk = [](const char* id, const QByteArray& body) {
        QByteArray c(id, 4);
        c.resize(8);
        qToLittleEndian<quint32>(quint32(body.size()), c.data() + 4);
        return c + body;
    };
    // An odd-sized chunk before the format exercises padding.
    QByteArray body = QByteArray("WAVE") + chunk("junk", QByteArray(3, 'x')) + QByteArray(1, '\0') +
                      chunk("fmt ", fmt) + chunk("data", samples);
    QByteArray riff("RIFF");
    riff.resize(8);
    // The RIFF size leaves out its own 8-byte header, so it is the file length minus 8.
    qToLittleEndian<quint32>(quint32(body.size()), riff.data() + 4);
    return riff + body;
}

} // namespace

TEST(FingerprintDump, PrintsTheSameFingerprintFor16BitAndFloatFiles)
{
    // 31 seconds: one of silence, then noise.
    std::mt19937 rng(17);
    std::vector<std::int16_t> pcm(31 * 8000, 0);
    // The cast to int comes before the subtraction, which would otherwise wrap in unsigned
    // arithmetic; values run from -10000 to 10000.
    for (std::size_t i = 8000; i < pcm.size(); ++i)
        pcm[i] = std::int16_t(int(rng() % 20001) - 10000);
    QByteArray s16(int(pcm.size() * 2), '\0'), f32(int(pcm.size() * 4), '\0');
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Dividing a 16-bit integer by a power of two is exact in float, so both files carry
        // identical sample values and their output can be compared byte for byte.
        samples[i] = float(pcm[i]) / 32768.0f;
        qToLittleEndian<qint16>(pcm[i], s16.data() + 2 * i);
        qToLittleEndian<float>(samples[i], f32.data() + 4 * i);
    }
    qmtest::ScratchDir dir;
    // Format tag 1 is integer PCM, 3 is IEEE float.
    const auto fromPcm = qmtest::run(qmtest::toolPath("fpdump"), {dir.write("a.wav", wav(s16, 1, 16))});
    const auto fromFloat = qmtest::run(qmtest::toolPath("fpdump"), {dir.write("b.wav", wav(f32, 3, 32))});
    ASSERT_EQ(fromPcm.exitCode, 0) << fromPcm.err.constData();
    ASSERT_EQ(fromFloat.exitCode, 0) << fromFloat.err.constData();
    EXPECT_EQ(fromPcm.out, fromFloat.out);

    // The same samples fed here in 8192-sample chunks.
    TGlobalPools pools(1);
    TPoolLease<TPIDPool> context(*PIDPool, PIDPool->Acquire());
    for (std::size_t pos = 0; pos < samples.size(); pos += 8192)
        if (!FingerprintFeed(*context.get(), samples.data() + pos, std::int32_t(std::min<std::size_t>(8192, samples.size() - pos))))
            break;
    TFingerprintRecord record{};
    // The length covers the whole file at 30 units per second, 31 * 30 = 930, although feeding
    // stores at most 30 seconds.
    ASSERT_EQ(FingerprintCalculate(*context.get(), 31 * 30, record), 0);
    TFingerPrint fp;
    FingerprintUnpack(fp, record);
    QByteArray expected = QByteArray("length 930\nband-code average ") + QByteArray::number(fp.BandCodeAverage()) +
                          "\ndominant-line average " + QByteArray::number(fp.DominantLineAverage()) + "\n";
    // 240000 stored samples hold 29 complete frames of 8192. Numbers below 10 are padded to two
    // columns.
    for (int f = 0; f < 29; ++f) {
        QByteArray codes;
        for (int b = 0; b < 16; ++b)
            codes += char('0' + fp.BandCode(f, b));
        expected += QByteArray("frame ") + QByteArray::number(f).rightJustified(2, ' ') + " codes " + codes + " line " +
                    QByteArray::number(fp.DominantLine(f)).rightJustified(2, ' ') + "\n";
    }
    EXPECT_EQ(fromPcm.out, expected);
}

TEST(FingerprintDump, RejectsWhatItCannotFingerprint)
{
    qmtest::ScratchDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        int exitCode;
    };
    // Exit code 1 means the file is not acceptable input, 2 that it was read but gave no
    // fingerprint. The stereo and 44100 Hz files are all zeros too, yet expect 1, so the format
    // must be judged before the sound. Cutting at 30 bytes ends the truncated file inside the size
    // field of its "fmt " chunk.
    const Case cases[] = {
        {"stereo.wav", wav(QByteArray(8000 * 4 * 40, '\0'), 1, 16, 8000, 2), 1},
        {"44k.wav", wav(QByteArray(44100 * 2 * 40, '\0'), 1, 16, 44100), 1},
        {"8bit.wav", wav(QByteArray(8000 * 40, '\0'), 1, 8), 1},
        {"truncated.wav", wav(QByteArray(100, '\0'), 1, 16).left(30), 1},
        {"text.wav", QByteArray("not a wave file at all"), 1},
        {"silent.wav", wav(QByteArray(8000 * 2 * 40, '\0'), 1, 16), 2},
    };
    for (const Case& c : cases) {
        const auto r = qmtest::run(qmtest::toolPath("fpdump"), {dir.write(c.name, c.bytes)});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err.constData();
        EXPECT_FALSE(r.err.isEmpty()) << c.name;
    }
    EXPECT_EQ(qmtest::run(qmtest::toolPath("fpdump"), {dir.file("absent.wav")}).exitCode, 1);
}
