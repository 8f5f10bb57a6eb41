// The fingerprint record, its stream form and the comparison: layouts, round
// trips, the missing rule, the threshold boundaries and the packed fast
// comparison against the cell-by-cell one.
#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/fingerprint/FingerPrint.h"

namespace {

// This is also the shortest length the comparison accepts: 899 counts as missing, 900 does not.
constexpr std::int32_t kThirtySeconds = 900;

// Fills all 87 frame slots, not just the frames that the record or the comparison uses, so stale
// or leaking frames show up in the tests. Codes stay in 0-3 and lines in 0-63, the ranges a stream
// must keep to load.
TFingerPrint randomFingerprint(std::mt19937& rng, std::int32_t length = kThirtySeconds)
{
    TFingerPrint fp;
    fp.SetLength(length);
    fp.SetDominantLineAverage(std::int16_t(rng() % 1891));
    fp.SetBandCodeAverage(std::int16_t(rng() % 901));
    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            fp.SetBandCode(f, b, int(rng() % 4));
        fp.SetDominantLine(f, int(rng() % 64));
    }
    return fp;
}

QByteArray streamOf(const TFingerPrint& fp)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(fp.SaveToStream(buffer));
    return bytes;
}

bool loadFrom(TFingerPrint& fp, const QByteArray& bytes)
{
    // QBuffer needs a pointer to a mutable array, so it gets a copy and the caller's bytes stay
    // const.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return fp.LoadFromStream(buffer);
}

std::int32_t le32At(const QByteArray& bytes, int offset)
{
    std::int32_t v;
    // Copying the bytes avoids a misaligned read through a cast pointer. The offset is not
    // checked, so four bytes must follow it.
    std::memcpy(&v, bytes.constData() + offset, 4);  // the test machine is little-endian
    return v;
}

// Sets code differences and line differences between two otherwise equal
// fingerprints: `ones`, `twos`, `threes` cells of frames 0-26 differ by 1, 2
// and 3, and the lines of frames 0-26 differ by `lineSum` in total.
void makeDistance(TFingerPrint& a, TFingerPrint& b, int ones, int twos, int threes, int lineSum)
{
    // Both sides get the same valid length, otherwise the missing rule would turn each result into
    // 0 whatever the cells hold.
    a = TFingerPrint();
    a.SetLength(kThirtySeconds);
    b = a;
    int cell = 0;
    // Places one pair of codes in the next free cell, band by band and then frame by frame: cell
    // 47 is frame 2, band 15. The shared counter keeps the three groups below from overwriting
    // each other.
    auto next = [&](int codeA, int codeB) {
        a.SetBandCode(cell / 16, cell % 16, codeA);
        b.SetBandCode(cell / 16, cell % 16, codeB);
        ++cell;
    };
    for (int i = 0; i < threes; ++i)
        next(3, 0);
    for (int i = 0; i < twos; ++i)
        next(i % 2 ? 1 : 0, i % 2 ? 3 : 2);
    for (int i = 0; i < ones; ++i)
        next(i % 2 ? 1 : 2, i % 2 ? 2 : 3);  // 1 against 2 has XOR 3 but differs by 1
    // Only 27 * 16 = 432 cells are compared. A difference placed beyond them would not count
    // towards the distance the caller asked for.
    ASSERT_LE(cell, 27 * 16);
    // The lines of a stay 0, so the line set in b is itself the difference. Each frame takes at
    // most 63: a sum of 100 becomes 63 in frame 0 and 37 in frame 1. The most that fits is 27 * 63
    // = 1701.
    for (int f = 0; f < 27 && lineSum > 0; ++f) {
        const int d = std::min(lineSum, 63);
        b.SetDominantLine(f, d);
        lineSum -= d;
    }
}

} // namespace

TEST(FingerprintRecord, NewFingerprintStreamsAsZeroBytes)
{
    const QByteArray bytes = streamOf(TFingerPrint());
    // 4 bytes of length, two averages of 2 bytes, 87 * 16 codes and 87 lines of 4 bytes each: 8 +
    // 5568 + 348 = 5924.
    ASSERT_EQ(bytes.size(), 5924);
    EXPECT_EQ(bytes, QByteArray(5924, '\0'));
}

TEST(FingerprintRecord, StreamFormLayout)
{
    TFingerPrint fp;
    fp.SetLength(123456);
    fp.SetDominantLineAverage(1890);
    // A negative average shows that the field is stored as signed 16-bit two's complement, low
    // byte first: -2 becomes FE FF.
    fp.SetBandCodeAverage(-2);
    fp.SetBandCode(0, 0, 1);
    fp.SetBandCode(3, 15, 3);
    fp.SetBandCode(86, 15, 2);
    fp.SetDominantLine(0, 5);
    fp.SetDominantLine(86, 63);
    const QByteArray s = streamOf(fp);
    EXPECT_EQ(le32At(s, 0), 123456);
    EXPECT_EQ(std::uint8_t(s[4]), 1890 & 0xFF);  // line average first
    EXPECT_EQ(std::uint8_t(s[5]), 1890 >> 8);
    EXPECT_EQ(std::uint8_t(s[6]), 0xFE);
    EXPECT_EQ(std::uint8_t(s[7]), 0xFF);
    EXPECT_EQ(le32At(s, 8), 1);
    // A code sits at 8 + 4 * (frame * 16 + band). Frame 3, band 15 is cell 63 at offset 260; the
    // last cell, 1391, is at 5572, right before the lines start at 5576.
    EXPECT_EQ(le32At(s, 8 + 4 * (3 * 16 + 15)), 3);
    EXPECT_EQ(le32At(s, 8 + 4 * (86 * 16 + 15)), 2);
    EXPECT_EQ(le32At(s, 5576), 5);
    EXPECT_EQ(le32At(s, 5576 + 4 * 86), 63);
}

TEST(FingerprintRecord, StreamRoundTripRestoresEveryField)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        // The length is any 32-bit pattern, negative ones included: the stream form carries
        // lengths that the comparison would treat as missing.
        const TFingerPrint original = randomFingerprint(rng, std::int32_t(rng()));
        // The target starts with other random content, so a field that loading skipped would
        // differ from the original.
        TFingerPrint loaded = randomFingerprint(rng);
        EXPECT_TRUE(loadFrom(loaded, streamOf(original)));
        EXPECT_EQ(loaded, original);
        EXPECT_EQ(streamOf(loaded), streamOf(original));
    }
}

TEST(FingerprintRecord, ShortOrOutOfRangeStreamIsReportedAndShortLeavesTheRest)
{
    std::mt19937 rng(11);
    const TFingerPrint before = randomFingerprint(rng);
    TFingerPrint source;
    source.SetLength(kThirtySeconds * 2);
    QByteArray bytes = streamOf(source);

    // Only the length and the averages arrive: the codes and lines stay.
    TFingerPrint fp = before;
    // Loading is not all or nothing: what arrived before the end is kept even though the result is
    // false. The source's averages are 0, hence the 0 expected below.
    EXPECT_FALSE(loadFrom(fp, bytes.left(8)));
    EXPECT_EQ(fp.Length(), kThirtySeconds * 2);
    EXPECT_EQ(fp.DominantLineAverage(), 0);
    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        EXPECT_EQ(fp.DominantLine(f), before.DominantLine(f));
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            ASSERT_EQ(fp.BandCode(f, b), before.BandCode(f, b));
    }

    fp = before;
    EXPECT_FALSE(loadFrom(fp, QByteArray()));
    EXPECT_EQ(fp, before);

    QByteArray badCode = bytes;
    // Cell 17 is frame 1, band 1. Its low byte becomes 4, one above the largest code.
    badCode[8 + 4 * 17] = 4;
    EXPECT_FALSE(loadFrom(fp, badCode));
    QByteArray badLine = bytes;
    // Byte 3 is the highest of frame 3's little-endian line, so setting its top bit makes the
    // value negative.
    badLine[5576 + 4 * 3 + 3] = char(0x80);  // a negative line
    EXPECT_FALSE(loadFrom(fp, badLine));
    // The same object loads a good stream after two refused ones, so a failure leaves nothing
    // behind that blocks later use.
    EXPECT_TRUE(loadFrom(fp, bytes));
}

TEST(FingerprintRecord, UnpackReadsTheRecordLayout)
{
    std::mt19937 rng(3);
    int codes[29][16];
    int lines[88] = {};
    TFingerprintRecord record{};
    const std::int32_t length = 1234567;
    std::memcpy(record.data(), &length, 4);
    // The record stores the band-code average before the line average, the reverse of the stream
    // form. Both are low byte first: 84 03 is 0x0384 = 900.
    record[4] = 0x84;  // band-code average 900
    record[5] = 0x03;
    record[6] = 0x62;  // line average 1890
    record[7] = 0x07;
    for (int f = 0; f < 29; ++f) {
        for (int b = 0; b < 16; ++b)
            codes[f][b] = int(rng() % 4);
        for (int m = 0; m < 4; ++m)
            record[8 + 4 * f + m] = std::uint8_t(codes[f][4 * m] << 6 | codes[f][4 * m + 1] << 4 | codes[f][4 * m + 2] << 2 |
                                                 codes[f][4 * m + 3]);
        lines[f] = int(rng() % 64);
    }
    // Frame 28 is the last one filled and opens group 7, so record[377] is 63 << 2 = 252. A line
    // unpacked one place too far would show in frame 29, which must be 0.
    lines[28] = 63;
    for (int g = 0; g < 22; ++g) {
        const int* l = lines + 4 * g;
        record[356 + 3 * g] = std::uint8_t(l[0] << 2 | l[1] >> 4);
        record[357 + 3 * g] = std::uint8_t((l[1] & 15) << 4 | l[2] >> 2);
        record[358 + 3 * g] = std::uint8_t((l[2] & 3) << 6 | l[3]);
    }

    // Starting from random content proves that unpacking clears frames 29 to 86 rather than
    // leaving their old values.
    TFingerPrint fp = randomFingerprint(rng);
    FingerprintUnpack(fp, record);
    EXPECT_EQ(fp.Length(), length);
    EXPECT_EQ(fp.BandCodeAverage(), 900);
    EXPECT_EQ(fp.DominantLineAverage(), 1890);
    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        EXPECT_EQ(fp.DominantLine(f), f < 29 ? lines[f] : 0) << "frame " << f;
        for (int b = 0; b < 16; ++b)
            ASSERT_EQ(fp.BandCode(f, b), f < 29 ? codes[f][b] : 0) << "frame " << f << " band " << b;
    }
}

TEST(FingerprintCompare, SelfIsOneAndOnlyTheFirst27FramesCount)
{
    std::mt19937 rng(5);
    const TFingerPrint a = randomFingerprint(rng);
    EXPECT_EQ(FingerprintCompare(a, a), 1.0f);

    TFingerPrint b = a;
    // The averages are changed as well: they must not influence the similarity.
    b.SetDominantLineAverage(std::int16_t(a.DominantLineAverage() + 7));
    b.SetBandCodeAverage(std::int16_t(a.BandCodeAverage() + 3));
    for (int f = 27; f < 29; ++f) {
        // 63 - x and 3 - x never equal x for a whole number, so every line and code of these two
        // frames really changes.
        b.SetDominantLine(f, 63 - a.DominantLine(f));
        for (int band = 0; band < 16; ++band)
            b.SetBandCode(f, band, 3 - a.BandCode(f, band));
    }
    EXPECT_EQ(FingerprintCompare(a, b), 1.0f);
    EXPECT_EQ(FingerprintCompare(b, a), 1.0f);
}

TEST(FingerprintCompare, EveryCodeThreeApartGivesZero)
{
    TFingerPrint a, b;
    // All 432 compared cells differ by 3, the largest difference two codes can have, while the
    // lines are equal.
    makeDistance(a, b, 0, 0, 27 * 16, 0);
    EXPECT_EQ(FingerprintCompare(a, b), 0.0f);
    EXPECT_EQ(FingerprintCompareReference(a, b), 0.0f);
}

TEST(FingerprintCompare, MissingFingerprintComparesAsZero)
{
    std::mt19937 rng(9);
    const TFingerPrint valid = randomFingerprint(rng);
    // Anything below 900 is missing, negative lengths too. The smallest 32-bit value has no
    // positive counterpart, so a check built on the absolute value would fail on it.
    for (std::int32_t length : {0, 1, 15, 16, 30, 899, -1, -900, std::numeric_limits<std::int32_t>::min()}) {
        TFingerPrint missing = valid;
        missing.SetLength(length);
        EXPECT_EQ(FingerprintCompare(missing, valid), 0.0f) << length;
        EXPECT_EQ(FingerprintCompare(valid, missing), 0.0f) << length;
        // The missing rule comes before the content: even a fingerprint compared with itself gives
        // 0 here, not 1.
        EXPECT_EQ(FingerprintCompare(missing, missing), 0.0f) << length;
        EXPECT_EQ(FingerprintCompareReference(missing, missing), 0.0f) << length;
    }
    TFingerPrint shortest = valid;
    shortest.SetLength(900);
    EXPECT_EQ(FingerprintCompare(shortest, valid), 1.0f);
}

TEST(FingerprintCompare, ThresholdBoundariesAt27Frames)
{
    // The pair compare groups when (double) similarity ≥ threshold / 100.
    struct Case {
        int ones, twos, threes, lineSum;
        // The penalty adds the squared code differences and a quarter of the line sum, rounded
        // half to even. For 0 ones, 1 two, 47 threes and line sum 14 it is 4 + 47 * 9 + 4 = 431.
        std::int64_t penalty;
        double threshold;
        bool reaches;
    };
    const Case cases[] = {
        {8, 0, 47, 0, 431, 0.80, true},     // 0.800139
        {9, 0, 47, 0, 432, 0.80, false},    // 0.799675
        {0, 1, 47, 14, 431, 0.80, true},    // Round(14 / 4) = 4 (half to even)
        {0, 1, 47, 18, 431, 0.80, true},    // Round(18 / 4) = 4 (half to even)
        {0, 1, 47, 19, 432, 0.80, false},   // Round(19 / 4) = 5
        {0, 1, 47, 10, 429, 0.80, true},    // Round(10 / 4) = 2
        {1, 0, 71, 2, 640, 0.70, true},     // Round(2 / 4) = 0
        {1, 0, 71, 26, 646, 0.70, true},    // 0.700441, Round(26 / 4) = 6
        {2, 0, 71, 26, 647, 0.70, false},   // 0.699977
        {0, 0, 71, 31, 647, 0.70, false},   // Round(31 / 4) = 8
        {0, 0, 0, 6, 2, 1.0, false},        // Round(6 / 4) = 2
        {0, 0, 0, 1, 0, 1.0, true},         // Round(1 / 4) = 0
    };
    for (const Case& c : cases) {
        TFingerPrint a, b;
        makeDistance(a, b, c.ones, c.twos, c.threes, c.lineSum);
        const float expected = FingerprintSimilarityOfPenalty(c.penalty, 27);
        EXPECT_EQ(FingerprintCompare(a, b), expected) << c.penalty;
        EXPECT_EQ(FingerprintCompareReference(a, b), expected) << c.penalty;
        // One penalty point costs about 0.000464 here, so 431 reaches 0.80 and 432 just misses it.
        // The float is widened before the comparison, because rounding the threshold to float
        // instead could shift the boundary.
        EXPECT_EQ(double(expected) >= c.threshold, c.reaches) << c.penalty << " gives " << expected;
    }
    // The loop takes its expected values from this same function, so these two checks tie it to
    // absolute numbers.
    EXPECT_NEAR(FingerprintSimilarityOfPenalty(431, 27), 0.800139, 1e-6);
    EXPECT_NEAR(FingerprintSimilarityOfPenalty(647, 27), 0.699977, 1e-6);
}

TEST(FingerprintCompare, PackedComparisonMatchesTheReferenceExactly)
{
    std::mt19937 rng(2024);
    std::vector<TFingerPrint> prints;
    for (int i = 0; i < 60; ++i) {
        const std::int32_t lengths[] = {900, 901, 930, 1800, 100000, std::numeric_limits<std::int32_t>::max()};
        prints.push_back(randomFingerprint(rng, lengths[i % 6]));
    }
    // Near neighbours: a few cells and lines off, including every line sum
    // remainder so that quarters round both ways.
    for (int i = 0; i < 120; ++i) {
        // Each of the 60 random prints gets two neighbours. The change counts are upper limits,
        // since a draw may repeat a cell, pick the value already there or land in frames 27 and
        // 28, which do not count.
        TFingerPrint near = prints[size_t(i) % 60];
        const int changes = i % 40;
        for (int k = 0; k < changes; ++k)
            near.SetBandCode(int(rng() % 29), int(rng() % 16), int(rng() % 4));
        for (int k = 0; k < i % 8; ++k)
            near.SetDominantLine(int(rng() % 29), int(rng() % 64));
        prints.push_back(near);
    }
    // Extremes: all zero, all three, lines 0 against 63, the 1-against-2 pattern.
    for (int pattern = 0; pattern < 4; ++pattern) {
        TFingerPrint e;
        e.SetLength(kThirtySeconds);
        for (int f = 0; f < kFingerprintFrameSlots; ++f) {
            for (int b = 0; b < 16; ++b)
                e.SetBandCode(f, b, pattern == 3 ? 1 + (f + b) % 2 : pattern);
            e.SetDominantLine(f, pattern % 2 ? 63 : 0);
        }
        prints.push_back(e);
    }
    TFingerPrint a, b;
    for (int lineSum = 0; lineSum < 40; ++lineSum) {
        makeDistance(a, b, lineSum % 7, lineSum % 3, lineSum % 5, lineSum);
        prints.push_back(a);
        prints.push_back(b);
    }

    int compared = 0;
    for (const TFingerPrint& x : prints) {
        // Running over the full square covers both argument orders and each print against itself.
        for (const TFingerPrint& y : prints) {
            const float fast = FingerprintCompare(x, y);
            const float reference = FingerprintCompareReference(x, y);
            // Comparing the bytes is stricter than ==, which would accept 0.0 against -0.0.
            ASSERT_EQ(std::memcmp(&fast, &reference, sizeof fast), 0) << fast << " vs " << reference;
            ++compared;
        }
    }
    // The list holds 60 + 120 + 4 + 80 = 264 prints, which makes 69696 pairs. The bound catches a
    // list that shrinks so far that the loop proves little.
    EXPECT_GT(compared, 40000);
}
