// The acoustic compare at collection scale: the penalty kernels against the
// plain cell-by-cell routine, bit for bit, the early exit at the threshold's
// bound, and the banded, tiled row compare against the one-row job.
#include <gtest/gtest.h>

#include "BatchAudio.h"
#include "core/fingerprint/FingerPrint.h"
#include "core/scan/Comparer.h"
#include "core/scan/DImage.h"
#include "core/scan/Resampler.h"

#include <QFileInfo>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kNoBound = std::numeric_limits<std::int32_t>::max() - 1;

std::vector<TFingerprintKernel> availableKernels()
{
    std::vector<TFingerprintKernel> kernels;
    for (TFingerprintKernel k : {TFingerprintKernel::Portable, TFingerprintKernel::Vector})
        if (FingerprintKernelAvailable(k))
            kernels.push_back(k);
    return kernels;
}

const char* kernelName(TFingerprintKernel k)
{
    return k == TFingerprintKernel::Vector ? "vector" : "portable";
}

TFingerPrint randomPrint(std::mt19937& rng, std::int32_t length = 900)
{
    TFingerPrint fp;
    fp.SetLength(length);
    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            fp.SetBandCode(f, b, int(rng() % 4));
        fp.SetDominantLine(f, int(rng() % 64));
    }
    return fp;
}

// b is a with every code of frames 0-28 moved by `step` (up where it fits,
// else down) and every line set to `line`.
TFingerPrint shifted(const TFingerPrint& a, int step, int line)
{
    TFingerPrint b = a;
    for (int f = 0; f < kFingerprintComputedFrames; ++f) {
        for (int band = 0; band < kFingerprintCodedBands; ++band) {
            const int code = a.BandCode(f, band);
            b.SetBandCode(f, band, code + step <= 3 ? code + step : code - step);
        }
        b.SetDominantLine(f, line);
    }
    return b;
}

bool sameBits(float x, float y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The similarity of each pair (a, others[k]) through a kernel: what the row
// compare turns a penalty at or below the bound into.
std::vector<float> kernelSimilarities(TFingerprintKernel kernel, const TFingerPrint& a,
                                      const std::vector<const TFingerPrint*>& others, std::int64_t bound,
                                      std::vector<std::int32_t>* penalties = nullptr)
{
    std::vector<std::int32_t> p(others.size());
    FingerprintPenalties(kernel, a, others.data(), others.size(), bound, p.data());
    std::vector<float> out;
    for (std::int32_t penalty : p)
        out.push_back(penalty > bound ? -1.0f : FingerprintSimilarityOfPenalty(penalty, kFingerprintComparedFrames));
    if (penalties)
        *penalties = p;
    return out;
}

// Sets code and line differences over frames 0-26 so that the pair's penalty
// is exactly `penalty` (codes differing by 3 and 1, then a line sum).
void pairWithPenalty(TFingerPrint& a, TFingerPrint& b, int penalty)
{
    a = TFingerPrint();
    a.SetLength(930);
    b = a;
    int cell = 0;
    auto set = [&](int codeA, int codeB) {
        a.SetBandCode(cell / 16, cell % 16, codeA);
        b.SetBandCode(cell / 16, cell % 16, codeB);
        ++cell;
    };
    for (; penalty >= 9 && cell < 27 * 16; penalty -= 9)
        set(0, 3);
    for (; penalty >= 1 && cell < 27 * 16; penalty -= 1)
        set(1, 2);
    // What is left comes from the lines: Round(S / 4) = penalty for S = 4·penalty.
    int lineSum = 4 * penalty;
    for (int f = 0; f < 27 && lineSum > 0; ++f) {
        const int d = std::min(lineSum, 63);
        b.SetDominantLine(f, d);
        lineSum -= d;
    }
}

std::unique_ptr<TDImage> file(const QString& name, std::int32_t seconds, const TFingerPrint* print)
{
    auto f = std::make_unique<TDImage>("/m/", name, 1000, FILETIME{}, FILETIME{}, FILETIME{});
    f->FLength = seconds;
    if (print)
        f->FingerPrint() = *print;
    return f;
}

// The matches of every row through the one-row job (plain FingerprintCompare).
std::vector<TRowMatches> oneRowMatches(const TImageList& rows, const TImageList& columns, bool selfRun,
                                       double percent)
{
    std::vector<TRowMatches> matches(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        TComparer(*rows[i], selfRun ? int(i) : -1, columns, !selfRun, percent, nullptr, &matches[i]).CompareRow();
    return matches;
}

std::vector<TRowMatches> bandMatches(const TImageList& rows, const TImageList& columns, bool selfRun, double percent)
{
    std::vector<TRowMatches> matches(rows.size());
    TCompareRows compare(rows, columns, selfRun, percent, matches);
    for (int band = 0; band < compare.BandCount(); ++band)
        compare.CompareBand(band);
    return matches;
}

void expectSameMatches(const std::vector<TRowMatches>& expected, const std::vector<TRowMatches>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i].size(), actual[i].size()) << "row " << i;
        for (std::size_t k = 0; k < expected[i].size(); ++k) {
            EXPECT_TRUE(sameBits(expected[i][k].first, actual[i][k].first)) << "row " << i;
            EXPECT_EQ(expected[i][k].second, actual[i][k].second) << "row " << i;
        }
    }
}

} // namespace

TEST(FastCompare, KernelsGiveThePlainRoutinesSimilarityBitForBit)
{
    std::mt19937 rng(44);
    std::vector<TFingerPrint> prints;
    for (int i = 0; i < 40; ++i)
        prints.push_back(randomPrint(rng));
    // Adversarial: every code apart by 1, 2 and 3 (0 against 3 and 1 against
    // 2 both), lines at 0 and at 63, all-zero and all-three prints.
    for (int i = 0; i < 4; ++i) {
        const TFingerPrint& base = prints[std::size_t(i)];
        for (int step = 1; step <= 3; ++step)
            for (int line : {0, 63})
                prints.push_back(shifted(base, step, line));
    }
    for (int code : {0, 1, 2, 3}) {
        TFingerPrint flat;
        flat.SetLength(1000);
        for (int f = 0; f < kFingerprintFrameSlots; ++f) {
            for (int b = 0; b < kFingerprintCodedBands; ++b)
                flat.SetBandCode(f, b, code);
            flat.SetDominantLine(f, code % 2 ? 63 : 0);
        }
        prints.push_back(flat);
    }
    // Near copies, so that similarities near every threshold occur.
    for (int i = 0; i < 40; ++i) {
        TFingerPrint near = prints[std::size_t(i)];
        for (int k = 0; k < i * 3; ++k)
            near.SetBandCode(int(rng() % 27), int(rng() % 16), int(rng() % 4));
        for (int k = 0; k < i % 9; ++k)
            near.SetDominantLine(int(rng() % 27), int(rng() % 64));
        prints.push_back(near);
    }
    std::vector<const TFingerPrint*> others;
    for (const TFingerPrint& p : prints)
        others.push_back(&p);

    for (TFingerprintKernel kernel : availableKernels()) {
        SCOPED_TRACE(kernelName(kernel));
        for (const TFingerPrint& a : prints) {
            const std::vector<float> fast = kernelSimilarities(kernel, a, others, kNoBound);
            for (std::size_t k = 0; k < prints.size(); ++k) {
                const float plain = FingerprintCompareReference(a, prints[k]);
                ASSERT_TRUE(sameBits(fast[k], plain)) << fast[k] << " vs " << plain;
                ASSERT_TRUE(sameBits(FingerprintCompare(a, prints[k]), plain));
            }
            // With a threshold's bound the pairs that reach it keep their value.
            for (double threshold : {0.5, 0.7, 0.9}) {
                const std::vector<float> bounded =
                    kernelSimilarities(kernel, a, others, FingerprintPenaltyBound(threshold));
                for (std::size_t k = 0; k < prints.size(); ++k) {
                    if (double(fast[k]) >= threshold) {
                        ASSERT_TRUE(sameBits(bounded[k], fast[k])) << threshold;
                    }
                }
            }
        }
    }
}

TEST(FastCompare, LengthsThatLeaveFewerThan27FramesCompareAsThePlainRoutine)
{
    // Lengths giving n = 0, 1, 26 and 27 in the plain rule: every length
    // under 900 is no fingerprint (similarity 0), from 900 on n is 27.
    std::mt19937 rng(7);
    const TFingerPrint other = randomPrint(rng, 1200);
    TImageList list;
    const std::int32_t lengths[] = {15, 16, 31, 46, 784, 799, 815, 899, 900, 901, 1200};
    for (std::int32_t length : lengths) {
        TFingerPrint p = other;
        p.SetLength(length);
        list.push_back(file(QString::number(length), 40, &p));
    }
    list.push_back(file("other", 40, &other));
    for (double percent : {0.0, 50.0, 100.0}) {
        SCOPED_TRACE(percent);
        expectSameMatches(oneRowMatches(list, list, true, percent), bandMatches(list, list, true, percent));
        for (const auto& f : list)
            EXPECT_EQ(FingerprintCompareReference(f->FingerPrint(), other),
                      f->FingerPrint().IsMissing() ? 0.0f : 1.0f);
    }
}

TEST(FastCompare, PairsExactlyOnTheThresholdAreNeverDropped)
{
    // Thresholds that a pair's similarity equals exactly, as the row compare
    // tests them (percent / 100 in double precision).
    int checked = 0;
    for (int penalty : {0, 1, 2, 99, 200, 431, 432, 646, 647, 1000, 1500, 2156}) {
        TFingerPrint a, b;
        pairWithPenalty(a, b, penalty);
        const float x = FingerprintSimilarityOfPenalty(penalty, kFingerprintComparedFrames);
        ASSERT_TRUE(sameBits(FingerprintCompareReference(a, b), x)) << penalty;
        const double percent = double(x) * 100.0;
        if (percent / 100.0 != double(x) || x <= 0.0f)
            continue;  // no percent figure lands exactly on this similarity
        ++checked;
        const std::int64_t bound = FingerprintPenaltyBound(percent / 100.0);
        EXPECT_GE(bound, penalty) << penalty;
        for (TFingerprintKernel kernel : availableKernels()) {
            std::vector<std::int32_t> penalties;
            const TFingerPrint* other = &b;
            kernelSimilarities(kernel, a, {other}, bound, &penalties);
            EXPECT_EQ(penalties[0], penalty) << kernelName(kernel);
        }
        TImageList list;
        list.push_back(file("a", 31, &a));
        list.push_back(file("b", 31, &b));
        const std::vector<TRowMatches> matches = bandMatches(list, list, true, percent);
        ASSERT_EQ(matches[0].size(), 1u) << penalty;
        EXPECT_TRUE(sameBits(matches[0][0].first, x));

        // One penalty point more is below the threshold and never reported.
        TFingerPrint c, d;
        pairWithPenalty(c, d, penalty + 1);
        if (FingerprintSimilarityOfPenalty(penalty + 1, kFingerprintComparedFrames) < x) {
            TImageList below;
            below.push_back(file("c", 31, &c));
            below.push_back(file("d", 31, &d));
            EXPECT_TRUE(bandMatches(below, below, true, percent)[0].empty()) << penalty;
        }
    }
    EXPECT_GE(checked, 6);
}

TEST(FastCompare, BandsAndTilesFindTheOneRowJobsMatchesInOrder)
{
    // More rows than a band and more columns than a tile, with durations that
    // fail the pre-test, a folder whose self-scan is off, files without a
    // fingerprint, and clusters of near copies.
    std::mt19937 rng(3);
    std::vector<TFingerPrint> bases;
    for (int i = 0; i < 40; ++i)
        bases.push_back(randomPrint(rng, 900 + int(rng() % 300)));
    TImageList list;
    for (int i = 0; i < 300; ++i) {
        TFingerPrint p = bases[std::size_t(i % 40)];
        for (int k = 0; k < int(rng() % 120); ++k)
            p.SetBandCode(int(rng() % 27), int(rng() % 16), int(rng() % 4));
        const bool none = i % 37 == 5;
        auto f = file(QString::number(i), 30 + int(rng() % 20), none ? nullptr : &p);
        if (i % 11 == 0) {
            f->FState = 1;
            f->FFolderIndex = 2;
        }
        list.push_back(std::move(f));
    }
    TImageList targets;
    for (int i = 0; i < 150; ++i) {
        TFingerPrint p = bases[std::size_t(i % 40)];
        p.SetBandCode(int(rng() % 27), int(rng() % 16), int(rng() % 4));
        targets.push_back(file("t" + QString::number(i), 30 + int(rng() % 20), &p));
    }
    for (double percent : {0.0, 60.0, 70.0, 85.0, 100.0}) {
        SCOPED_TRACE(percent);
        expectSameMatches(oneRowMatches(list, list, true, percent), bandMatches(list, list, true, percent));
        expectSameMatches(oneRowMatches(list, targets, false, percent), bandMatches(list, targets, false, percent));
    }
}

using FastCompareOnRecordings = batchtest::EngineTest;

TEST_F(FastCompareOnRecordings, DecodedPrintsCompareAsThePlainRoutine)
{
    TImageList list;
    QStringList names = batchtest::kRecordingA;
    names << "b.wav";
    for (const QString& name : names) {
        const QFileInfo info(batchtest::Fixture(name));
        auto f = std::make_unique<TDImage>(info.absolutePath(), info.fileName(), info.size(), FILETIME{},
                                           FILETIME{}, FILETIME{});
        TResampler::Job(*f, 0, false)();
        ASSERT_TRUE(f->HasFingerPrint()) << name.toStdString();
        list.push_back(std::move(f));
    }
    std::vector<const TFingerPrint*> others;
    for (const auto& f : list)
        others.push_back(&f->FingerPrint());
    for (TFingerprintKernel kernel : availableKernels())
        for (const auto& f : list) {
            const std::vector<float> fast = kernelSimilarities(kernel, f->FingerPrint(), others, kNoBound);
            for (std::size_t k = 0; k < list.size(); ++k)
                EXPECT_TRUE(sameBits(fast[k], FingerprintCompareReference(f->FingerPrint(), *others[k])));
        }
    for (double percent : {70.0, 90.0})
        expectSameMatches(oneRowMatches(list, list, true, percent), bandMatches(list, list, true, percent));
    // The copies of recording A find each other; B matches none of them.
    const std::vector<TRowMatches> matches = bandMatches(list, list, true, 70.0);
    EXPECT_FALSE(matches[0].empty());
    for (const TRowMatches& row : matches)
        for (const auto& [x, other] : row)
            EXPECT_NE(other->FFileName, QStringLiteral("b.wav"));
}
