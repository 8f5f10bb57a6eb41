// Computing a fingerprint from samples: band map, window, lines, the FFT,
// band fits, feeding and silence skip, refusals and the frame loop.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "core/fingerprint/FingerPrint.h"
#include "core/fingerprint/Harmonics.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/Regress.h"
#include "core/fingerprint/SoundPrint.h"
#include "core/fingerprint/SplitFft.h"
#include "core/fingerprint/Spectrum.h"

namespace {

std::vector<float> noise(std::size_t count, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(count);
    for (float& x : v)
        x = d(rng);
    return v;
}

std::vector<float> tone(std::size_t count, double hz, float amplitude)
{
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / 8000.0));
    return v;
}

// Feeds in 8192-sample chunks, as the decode job does; returns the last result.
std::int32_t feedAll(TFingerprintContext& c, const std::vector<float>& samples)
{
    std::int32_t wants = 1;
    for (std::size_t pos = 0; pos < samples.size() && wants; pos += 8192)
        wants = FingerprintFeed(c, samples.data() + pos, std::int32_t(std::min<std::size_t>(8192, samples.size() - pos)));
    return wants;
}

class FingerprintComputation : public ::testing::Test {
protected:
    TGlobalPools pools{2};
    TPoolLease<TPIDPool> lease{*PIDPool, PIDPool->Acquire()};
    TFingerprintContext& context = *lease.get();

    // Feeds samples into the freshly reset context and returns the unpacked fingerprint.
    TFingerPrint fingerprintOf(const std::vector<float>& samples, std::int32_t length = 900)
    {
        context.Reset();
        feedAll(context, samples);
        TFingerprintRecord record{};
        EXPECT_EQ(FingerprintCalculate(context, length, record), 0);
        TFingerPrint fp;
        FingerprintUnpack(fp, record);
        return fp;
    }
};

} // namespace

TEST(FingerprintSpectrum, BandMapTable)
{
    struct Band {
        int start, size;
    };
    const Band expected[17] = {{0, 107},    {107, 102},  {209, 95},   {304, 104},  {408, 114},  {522, 124},
                               {646, 138},  {784, 153},  {937, 170},  {1107, 191}, {1298, 216}, {1514, 247},
                               {1761, 284}, {2045, 330}, {2375, 388}, {2763, 464}, {3227, 869}};
    std::array<std::int32_t, kBandSlots> start{}, size{};
    std::int32_t total = 0;
    BuildBandMap(start, size, total);
    ASSERT_EQ(total, 17);
    for (int b = 0; b < 17; ++b) {
        EXPECT_EQ(start[std::size_t(b)], expected[b].start) << "band " << b;
        EXPECT_EQ(size[std::size_t(b)], expected[b].size) << "band " << b;
    }
}

TEST(FingerprintSpectrum, WindowIsTheFirstHalfOfASine)
{
    std::array<float, kHalfWindow> w{};
    BuildWindow(w);
    EXPECT_EQ(w[0], 0.0f);
    for (int i : {1, 100, 2048, 4000, 4095})
        EXPECT_NEAR(w[std::size_t(i)], std::sin(M_PI * i / 8192), 1e-7) << i;
    EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));

    std::vector<float> frame(8192, 1.0f);
    ApplyWindow(w, frame.data());
    EXPECT_EQ(frame[4095], w[4095]);
    EXPECT_EQ(frame[4096], w[4095]);  // the largest value serves both middle samples
    EXPECT_EQ(frame[8191], w[0]);
}

TEST(FingerprintSpectrum, DominantLinesOfBins)
{
    struct Case {
        int bin, line;
    };
    // Bins exactly on a table frequency belong to the next line (strict >).
    const Case cases[] = {{0, 0}, {16, 0}, {17, 1}, {64, 10}, {96, 25}, {128, 37}, {224, 49}, {1024, 62}, {1205, 62}, {1206, 63}, {4095, 63}};
    for (const Case& c : cases)
        EXPECT_EQ(DominantLineOfBin(c.bin), c.line) << "bin " << c.bin;

    int usesOf63 = 0;
    std::array<bool, 64> reached{};
    for (int k = 0; k < 4096; ++k) {
        reached[std::size_t(DominantLineOfBin(k))] = true;
        usesOf63 += DominantLineOfBin(k) == 63;
    }
    EXPECT_EQ(usesOf63, 2890);
    EXPECT_FALSE(reached[20] || reached[26] || reached[31]);

    const float power[] = {0, 0, 5, 7, 7, 1};
    EXPECT_EQ(DominantBin(power, 6), 3);  // the first of equal maxima
    const float silent[] = {0, 0, 0};
    EXPECT_EQ(DominantBin(silent, 3), 0);
}

TEST(FingerprintSpectrum, FftMatchesTheDiscreteFourierTransform)
{
    for (int n : {2, 4, 8, 16, 64, 512, 8192}) {
        auto fft = FftCreate(n);
        const std::vector<float> re = noise(std::size_t(n), 1.0f, unsigned(n));
        const std::vector<float> im = noise(std::size_t(n), 1.0f, unsigned(n) + 1);
        std::vector<float> data(2 * std::size_t(n));
        for (int i = 0; i < n; ++i) {
            data[2 * std::size_t(i)] = re[std::size_t(i)];
            data[2 * std::size_t(i) + 1] = im[std::size_t(i)];
        }
        FftForward(*fft, data.data());
        double worst = 0;
        const int checked = n <= 512 ? n : 64;  // the full DFT of 8192 points is slow; sample it
        for (int c = 0; c < checked; ++c) {
            const int k = n <= 512 ? c : (c * 127 + 3) % n;
            std::complex<double> sum = 0;
            for (int i = 0; i < n; ++i)
                sum += std::complex<double>(re[std::size_t(i)], im[std::size_t(i)]) *
                       std::polar(1.0, -2.0 * M_PI * double(k) * i / n);
            const std::complex<double> got(data[2 * std::size_t(k)], data[2 * std::size_t(k) + 1]);
            worst = std::max(worst, std::abs(got - sum));
        }
        EXPECT_LT(worst, 2e-5 * std::sqrt(double(n)) * std::log2(double(n)) + 1e-6) << "N = " << n;

        // Real input loaded straight into bit-reversed order gives the very same result.
        std::vector<float> viaLoad(2 * std::size_t(n)), plain(2 * std::size_t(n), 0.0f);
        for (int i = 0; i < n; ++i)
            plain[2 * std::size_t(i)] = re[std::size_t(i)];
        FftLoadRealBitReversed(*fft, re.data(), viaLoad.data());
        FftForwardBitReversed(*fft, viaLoad.data());
        FftForward(*fft, plain.data());
        EXPECT_EQ(std::memcmp(viaLoad.data(), plain.data(), sizeof(float) * plain.size()), 0) << "N = " << n;
    }
}

TEST(FingerprintSpectrum, BandFitIsTheFourthRootOfTheSquaredCorrelation)
{
    std::vector<float> flat(120, -40.0f), line(120), zigzag(120);
    for (int i = 0; i < 120; ++i) {
        line[std::size_t(i)] = -3.0f * float(i) + 10.0f;
        zigzag[std::size_t(i)] = i % 2 ? 1.0f : -1.0f;
    }
    EXPECT_EQ(BandFit(flat.data(), 120), 1.0f);
    EXPECT_NEAR(BandFit(line.data(), 120), 1.0f, 1e-6);
    // r = corr(i, ±1) is about √3 / n; the fit is √|r|.
    EXPECT_NEAR(BandFit(zigzag.data(), 120), std::sqrt(std::sqrt(3.0) / 120.0), 2e-3);

    struct Case {
        float fit;
        int code;
    };
    const Case band1[] = {{0.0f, 0}, {0.4272f, 0}, {0.4273f, 1}, {0.53f, 2}, {0.6215f, 2}, {0.6216f, 3}, {1.0f, 3}, {NAN, 3}};
    for (const Case& c : band1)
        EXPECT_EQ(BandCodeOfFit(1, c.fit), c.code) << c.fit;
    EXPECT_EQ(BandCodeOfFit(16, 0.6745f), 2);
    EXPECT_EQ(BandCodeOfFit(16, 0.6746f), 3);
}

TEST_F(FingerprintComputation, FeedStoresExactlyThirtySecondsFromTheFirstLoudWindow)
{
    // Loud samples start at 1000: the first 160-sample window that reaches
    // the threshold is the one that ends there, at 841.
    std::vector<float> first(8192, 0.0f);
    for (std::size_t i = 1000; i < first.size(); ++i)
        first[i] = 0.5f;
    EXPECT_EQ(FingerprintFeed(context, first.data(), 8192), 1);
    EXPECT_EQ(context.Started, 1);
    ASSERT_EQ(context.SampleCount, 8192 - 841);
    EXPECT_EQ(context.SampleBuffer[158], 0.0f);
    EXPECT_EQ(context.SampleBuffer[159], 0.5f);

    // Once started, silence is stored too; a chunk that crosses 240000 is cut.
    const std::vector<float> silence(8192, 0.0f);
    std::int32_t wants = 1;
    int chunks = 0;
    while (wants) {
        wants = FingerprintFeed(context, silence.data(), 8192);
        ++chunks;
    }
    EXPECT_EQ(context.SampleCount, 240000);
    EXPECT_EQ(chunks, 29);  // 7351 + 28 × 8192 < 240000 ≤ 7351 + 29 × 8192
    const std::vector<float> loud(8192, 0.25f);
    EXPECT_EQ(FingerprintFeed(context, loud.data(), 8192), 0);
    EXPECT_EQ(context.SampleCount, 240000);
    EXPECT_EQ(context.SampleBuffer[239999], 0.0f);
}

TEST_F(FingerprintComputation, SilenceSearchLooksOnlyInsideEachChunk)
{
    // Chunks shorter than a test window never start the search.
    const std::vector<float> shortLoud(159, 0.9f);
    EXPECT_EQ(FingerprintFeed(context, shortLoud.data(), 159), 1);
    EXPECT_EQ(context.Started, 0);

    // 80 samples at the end of one chunk and 80 at the start of the next
    // would be loud together, but no window inside either chunk is.
    std::vector<float> endLoud(8192, 0.0f), startLoud(8192, 0.0f);
    for (int i = 0; i < 80; ++i) {
        endLoud[std::size_t(8191 - i)] = 0.0025f;
        startLoud[std::size_t(i)] = 0.0025f;
    }
    EXPECT_EQ(FingerprintFeed(context, endLoud.data(), 8192), 1);
    EXPECT_EQ(FingerprintFeed(context, startLoud.data(), 8192), 1);
    EXPECT_EQ(context.Started, 0);
    EXPECT_EQ(context.SampleCount, 0);

    // A steady level just above the threshold starts at the chunk's first sample,
    // one just below it never does.
    const std::vector<float> justBelow(8192, 0.00199f), justAbove(8192, 0.00201f);
    EXPECT_EQ(FingerprintFeed(context, justBelow.data(), 8192), 1);
    EXPECT_EQ(context.Started, 0);
    EXPECT_EQ(FingerprintFeed(context, justAbove.data(), 8192), 1);
    EXPECT_EQ(context.Started, 1);
    EXPECT_EQ(context.SampleCount, 8192);
}

TEST_F(FingerprintComputation, RefusalsLeaveTheRecordUntouched)
{
    TFingerprintRecord record;
    record.fill(0xA5);
    const TFingerprintRecord before = record;

    EXPECT_EQ(FingerprintCalculate(context, 900, record), -1);  // nothing fed
    const std::vector<float> silent(8192 * 30, 0.0f);
    feedAll(context, silent);
    EXPECT_EQ(FingerprintCalculate(context, 900, record), -1);  // no sound
    EXPECT_EQ(record, before);

    const std::vector<float> sound = noise(79999, 0.3f, 1);
    feedAll(context, sound);
    ASSERT_EQ(context.SampleCount, 79999);
    EXPECT_EQ(FingerprintCalculate(context, 900, record), -1);  // under 10 seconds
    EXPECT_EQ(record, before);

    const float one = 0.1f;
    FingerprintFeed(context, &one, 1);
    EXPECT_EQ(FingerprintCalculate(context, 29, record), -1);  // length below 30
    EXPECT_EQ(record, before);
    EXPECT_EQ(FingerprintCalculate(context, 30, record), 0);
    EXPECT_NE(record, before);
}

// Samples that are not numbers, infinite, or so far beyond full scale that
// the power overflows (a damaged float file) leave no meaningful spectrum:
// every such frame would code 3 and line 0, and two files of different
// sound would compare as equal. They get no fingerprint; sound beyond full
// scale within reason still does.
TEST_F(FingerprintComputation, SamplesWithoutAFiniteSpectrumAreRefused)
{
    const struct {
        const char* what;
        float value;  // written once into every frame, or the scale of the whole noise
        bool scaleAll;
        bool refused;
    } cases[] = {
        {"NaN", std::nanf(""), false, true},
        {"infinity", INFINITY, false, true},
        {"minus infinity", -INFINITY, false, true},
        {"noise at 1e25", 1e25f, true, true},
        {"noise at 4 times full scale", 4.0f, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples = noise(240000, 0.3f, 6);
        if (c.scaleAll) {
            for (float& x : samples)
                x *= c.value;
        } else {
            for (std::size_t i = 1000; i < samples.size(); i += 8192)
                samples[i] = c.value;
        }
        context.Reset();
        feedAll(context, samples);
        TFingerprintRecord record;
        record.fill(0xA5);
        const TFingerprintRecord before = record;
        EXPECT_EQ(FingerprintCalculate(context, 900, record), c.refused ? -1 : 0);
        EXPECT_EQ(record == before, c.refused);
    }
}

TEST_F(FingerprintComputation, ZeroFilledFramesGetCodeThreeAndLineZero)
{
    const TFingerPrint fp = fingerprintOf(noise(80000, 0.3f, 2), 30);
    EXPECT_EQ(fp.Length(), 30);
    // 80000 samples fill frames 0 to 8 and part of 9; 10 to 28 are zero.
    for (int f = 10; f < 29; ++f) {
        EXPECT_EQ(fp.DominantLine(f), 0) << f;
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(fp.BandCode(f, b), 3) << f << "/" << b;
    }
    for (int f = 29; f < kFingerprintFrameSlots; ++f) {
        EXPECT_EQ(fp.DominantLine(f), 0);
        EXPECT_EQ(fp.BandCode(f, 0), 0);
    }
}

TEST_F(FingerprintComputation, ToneOf1000HzGivesLine62InEveryFrame)
{
    const TFingerPrint fp = fingerprintOf(tone(240000, 1000.0, 0.5f));
    EXPECT_EQ(fp.Length(), 900);
    for (int f = 0; f < 29; ++f)
        EXPECT_EQ(fp.DominantLine(f), 62) << f;
    EXPECT_EQ(fp.DominantLineAverage(), 62 * 30);
}

TEST_F(FingerprintComputation, AveragesFollowTheFrames)
{
    const TFingerPrint fp = fingerprintOf(noise(240000, 0.3f, 3), 1000);
    int codeSum = 0, lineSum = 0;
    for (int f = 0; f < 29; ++f) {
        lineSum += fp.DominantLine(f);
        for (int b = 0; b < 16; ++b)
            codeSum += fp.BandCode(f, b);
    }
    EXPECT_EQ(fp.BandCodeAverage(), std::nearbyint(double(float(codeSum / 464.0)) * 300.0));
    EXPECT_EQ(fp.DominantLineAverage(), std::nearbyint(double(float(lineSum / 29.0)) * 30.0));
}

TEST_F(FingerprintComputation, SameSoundAtHalfLevelComparesAsEqual)
{
    const std::vector<float> loud = noise(240000, 0.4f, 4);
    std::vector<float> quiet = loud;
    for (float& x : quiet)
        x *= 0.5f;
    const TFingerPrint a = fingerprintOf(loud);
    EXPECT_EQ(FingerprintCompare(a, fingerprintOf(quiet)), 1.0f);
    // Unrelated noise is still similar (the codes say "noisy" everywhere) but not equal.
    EXPECT_LT(FingerprintCompare(a, fingerprintOf(noise(240000, 0.4f, 5))), 1.0f);
}

TEST_F(FingerprintComputation, BroadbandFingerprintIsPinned)
{
    // A fixed broadband signal from an integer generator; its fingerprint
    // must not move when the computation is reorganised.
    std::vector<float> samples(240000);
    // Low-passed noise whose slope changes from frame to frame, plus a
    // square wave whose pitch does, so that codes and lines both vary.
    std::uint32_t state = 12345;
    float lowPassed = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const float white = float(std::int32_t(state) >> 8) / float(1 << 23);
        const std::size_t frame = i / 8192;
        const float a = 0.3f + 0.12f * float(frame % 6);
        lowPassed = a * lowPassed + (1.0f - a) * white;
        const std::size_t period = 40 + 13 * (frame % 5);
        const float square = (i / (period / 2)) % 2 ? 0.2f : -0.2f;
        samples[i] = 0.5f * lowPassed + square;
    }
    feedAll(context, samples);
    TFingerprintRecord record{};
    ASSERT_EQ(FingerprintCalculate(context, 900, record), 0);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of the whole record
    for (std::uint8_t b : record)
        hash = (hash ^ b) * 1099511628211ull;
    TFingerPrint fp;
    FingerprintUnpack(fp, record);
    EXPECT_EQ(hash, 358599583457475188u);
    EXPECT_EQ(fp.BandCodeAverage(), 76);
    EXPECT_EQ(fp.DominantLineAverage(), 1057);
}
