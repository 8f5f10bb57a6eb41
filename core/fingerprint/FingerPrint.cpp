// Fingerprint record, object, stream form and comparison.
#include "core/fingerprint/FingerPrint.h"

#include <QIODevice>

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kCells = kFingerprintFrameSlots * kFingerprintCodedBands;
constexpr std::size_t kStreamCodesOffset = 8;
constexpr std::size_t kStreamLinesOffset = kStreamCodesOffset + 4 * kCells;
static_assert(kStreamLinesOffset + 4 * kFingerprintFrameSlots == kFingerprintStreamSize);

std::uint32_t readLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t readLE16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

void writeLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

void writeLE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// Round(S / 4) with halves to even, in integers.
std::int64_t roundQuarter(std::int64_t s)
{
    return (s + 1 + ((s >> 2) & 1)) >> 2;
}

// Frames the comparison uses: Round(length × 0.9765625 / 30), at most 27.
int comparedFrames(std::int32_t length)
{
    const double n = std::nearbyint(double(length) * 0.9765625 / 30.0);
    return n > kFingerprintComparedFrames ? kFingerprintComparedFrames : int(n);
}

} // namespace

int TFingerPrint::BandCode(int frame, int band) const
{
    const int cell = frame * kFingerprintCodedBands + band;
    const std::uint64_t bit = std::uint64_t(1) << (cell % 64);
    return ((FHigh[cell / 64] & bit) ? 2 : 0) | ((FLow[cell / 64] & bit) ? 1 : 0);
}

void TFingerPrint::SetBandCode(int frame, int band, int code)
{
    const int cell = frame * kFingerprintCodedBands + band;
    const std::uint64_t bit = std::uint64_t(1) << (cell % 64);
    FHigh[cell / 64] = (code & 2) ? FHigh[cell / 64] | bit : FHigh[cell / 64] & ~bit;
    FLow[cell / 64] = (code & 1) ? FLow[cell / 64] | bit : FLow[cell / 64] & ~bit;
}

void TFingerPrint::ToStreamBytes(std::span<std::uint8_t, kFingerprintStreamSize> out) const
{
    std::uint8_t* p = out.data();
    writeLE32(p, std::uint32_t(FLength));
    writeLE16(p + 4, std::uint16_t(FDominantLineAverage));
    writeLE16(p + 6, std::uint16_t(FBandCodeAverage));
    for (int f = 0; f < kFingerprintFrameSlots; ++f)
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            writeLE32(p + kStreamCodesOffset + 4 * (f * kFingerprintCodedBands + b), std::uint32_t(BandCode(f, b)));
    for (int f = 0; f < kFingerprintFrameSlots; ++f)
        writeLE32(p + kStreamLinesOffset + 4 * f, FLines[f]);
}

bool TFingerPrint::FromStreamBytes(std::span<const std::uint8_t> bytes)
{
    // A short stream overwrites only the bytes it holds: start from our own
    // stream form and lay the given bytes over it.
    std::array<std::uint8_t, kFingerprintStreamSize> form;
    const bool complete = bytes.size() >= kFingerprintStreamSize;
    const std::size_t given = complete ? kFingerprintStreamSize : bytes.size();
    if (!complete)
        ToStreamBytes(form);
    if (given)
        std::memcpy(form.data(), bytes.data(), given);

    bool inRange = true;
    const std::uint8_t* p = form.data();
    FLength = std::int32_t(readLE32(p));
    FDominantLineAverage = std::int16_t(readLE16(p + 4));
    FBandCodeAverage = std::int16_t(readLE16(p + 6));
    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        for (int b = 0; b < kFingerprintCodedBands; ++b) {
            const std::uint32_t code = readLE32(p + kStreamCodesOffset + 4 * (f * kFingerprintCodedBands + b));
            inRange = inRange && code <= kMaxBandCode;
            SetBandCode(f, b, int(code & kMaxBandCode));
        }
    }
    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        const std::uint32_t line = readLE32(p + kStreamLinesOffset + 4 * f);
        inRange = inRange && line <= kMaxDominantLine;
        SetDominantLine(f, int(line & kMaxDominantLine));
    }
    return complete && inRange;
}

bool TFingerPrint::SaveToStream(QIODevice& stream) const
{
    std::array<std::uint8_t, kFingerprintStreamSize> form;
    ToStreamBytes(form);
    return stream.write(reinterpret_cast<const char*>(form.data()), qint64(form.size())) == qint64(form.size());
}

bool TFingerPrint::LoadFromStream(QIODevice& stream)
{
    std::array<std::uint8_t, kFingerprintStreamSize> form;
    const qint64 got = stream.read(reinterpret_cast<char*>(form.data()), qint64(form.size()));
    return FromStreamBytes(std::span<const std::uint8_t>(form.data(), got > 0 ? std::size_t(got) : 0));
}

void FingerprintUnpack(TFingerPrint& fingerprint, const TFingerprintRecord& record)
{
    const std::uint8_t* r = record.data();
    fingerprint.FLength = std::int32_t(readLE32(r + kRecordLengthOffset));
    fingerprint.FBandCodeAverage = std::int16_t(readLE16(r + kRecordBandCodeAverageOffset));
    fingerprint.FDominantLineAverage = std::int16_t(readLE16(r + kRecordLineAverageOffset));

    for (int f = 0; f < kFingerprintFrameSlots; ++f) {
        for (int m = 0; m < 4; ++m) {
            const std::uint8_t byte = r[kRecordBandCodesOffset + 4 * f + m];
            for (int k = 0; k < 4; ++k)
                fingerprint.SetBandCode(f, 4 * m + k, (byte >> (6 - 2 * k)) & 3);
        }
    }

    for (int g = 0; g < kRecordLineGroups; ++g) {
        const std::uint8_t* q = r + kRecordLinesOffset + 3 * g;
        const int lines[4] = {q[0] >> 2, (q[0] & 3) << 4 | q[1] >> 4, (q[1] & 15) << 2 | q[2] >> 6, q[2] & 63};
        for (int k = 0; k < 4; ++k) {
            // The last group's fourth value would be frame 87, which does not exist.
            if (4 * g + k < kFingerprintFrameSlots)
                fingerprint.SetDominantLine(4 * g + k, lines[k]);
        }
    }
}

float FingerprintSimilarityOfPenalty(std::int64_t penalty, int frames)
{
    const std::int64_t maximum = 144 * std::int64_t(frames) + std::int64_t(std::nearbyint(63.0 * frames / 4.0));
    const float distance = maximum != 0 ? float(double(penalty) / double(maximum)) : 0.0f;
    float similarity = float((0.5 - double(distance)) * 2.0);
    if (similarity > 1.0f)
        similarity = 1.0f;
    if (!(similarity > 0.0f))
        similarity = 0.0f;
    return similarity;
}

float FingerprintCompareReference(const TFingerPrint& a, const TFingerPrint& b)
{
    if (a.IsMissing() || b.IsMissing())
        return 0.0f;
    const int n = comparedFrames(a.Length());
    std::int64_t h[4] = {};
    std::int64_t lineSum = 0;
    for (int f = 0; f < n; ++f) {
        for (int band = 0; band < kFingerprintCodedBands; ++band)
            ++h[std::abs(a.BandCode(f, band) - b.BandCode(f, band))];
        lineSum += std::abs(a.DominantLine(f) - b.DominantLine(f));
    }
    const std::int64_t penalty = h[1] + 4 * h[2] + 9 * h[3] + std::int64_t(std::nearbyint(double(lineSum) / 4.0));
    return FingerprintSimilarityOfPenalty(penalty, n);
}

namespace {

// Weighted count of the code differences over frames 0 to 26. With x the
// XOR of two codes: x = 1 is a difference of 1, x = 2 one of 2, and x = 3
// one of 3 when a's two bits are equal (0 against 3) or else of 1 (1
// against 2). The weights are the squared differences 1, 4 and 9.
__attribute__((target_clones("popcnt", "default")))
std::int64_t codePenalty(const std::uint64_t* ah, const std::uint64_t* al, const std::uint64_t* bh, const std::uint64_t* bl)
{
    constexpr int kWords = kFingerprintComparedFrames * kFingerprintCodedBands / 64 + 1;
    constexpr std::uint64_t kLastWordMask = (std::uint64_t(1) << (kFingerprintComparedFrames * kFingerprintCodedBands % 64)) - 1;
    std::int64_t ones = 0, fours = 0, nines = 0;
    for (int w = 0; w < kWords; ++w) {
        const std::uint64_t mask = w == kWords - 1 ? kLastWordMask : ~std::uint64_t(0);
        const std::uint64_t x1 = (ah[w] ^ bh[w]) & mask;
        const std::uint64_t x0 = (al[w] ^ bl[w]) & mask;
        const std::uint64_t equalBits = ~(ah[w] ^ al[w]);
        ones += __builtin_popcountll(x0 & ~(x1 & equalBits));
        fours += __builtin_popcountll(x1 & ~x0);
        nines += __builtin_popcountll(x1 & x0 & equalBits);
    }
    return ones + 4 * fours + 9 * nines;
}

// Sum of |a - b| over the lines of frames 0 to 26.
std::int64_t lineDistance(const std::uint8_t* a, const std::uint8_t* b)
{
#if defined(__SSE2__)
    static_assert(kFingerprintComparedFrames > 16 && kFingerprintComparedFrames <= 32);
    const __m128i keep = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0);  // frames 16-26
    const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i a1 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(a + 16)), keep);
    const __m128i b1 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16)), keep);
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(a0, b0), _mm_sad_epu8(a1, b1));
    return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
#else
    std::int64_t s = 0;
    for (int f = 0; f < kFingerprintComparedFrames; ++f)
        s += std::abs(int(a[f]) - int(b[f]));
    return s;
#endif
}

} // namespace

float FingerprintCompare(const TFingerPrint& a, const TFingerPrint& b)
{
    if (a.IsMissing() || b.IsMissing())
        return 0.0f;
    // Every length from 900 on gives Round(length × 0.9765625 / 30) ≥ 29,
    // so the comparison always spans the 27 frames.
    const std::int64_t penalty = codePenalty(a.FHigh.data(), a.FLow.data(), b.FHigh.data(), b.FLow.data()) +
                                 roundQuarter(lineDistance(a.FLines.data(), b.FLines.data()));
    return FingerprintSimilarityOfPenalty(penalty, kFingerprintComparedFrames);
}
