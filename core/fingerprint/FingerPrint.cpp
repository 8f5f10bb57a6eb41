// Fingerprint record, object, stream form and comparison.
#include "core/fingerprint/FingerPrint.h"

#include <QIODevice>

#include <cmath>
#include <cstring>

#include "core/services/CpuFeatures.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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
    return ((HighWord(cell / 64) & bit) ? 2 : 0) | ((LowWord(cell / 64) & bit) ? 1 : 0);
}

void TFingerPrint::SetBandCode(int frame, int band, int code)
{
    const int cell = frame * kFingerprintCodedBands + band;
    const std::uint64_t bit = std::uint64_t(1) << (cell % 64);
    std::uint64_t& high = HighWord(cell / 64);
    std::uint64_t& low = LowWord(cell / 64);
    high = (code & 2) ? high | bit : high & ~bit;
    low = (code & 1) ? low | bit : low & ~bit;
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
        writeLE32(p + kStreamLinesOffset + 4 * f, Line(f));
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
    // The codes go straight into the plane words, 64 cells at a time: a
    // cache load reads thousands of these.
    std::uint32_t outOfRange = 0;
    for (int w = 0; w < kPlaneWords; ++w) {
        std::uint64_t high = 0, low = 0;
        const int cells = std::min(64, kCells - 64 * w);
        const std::uint8_t* q = p + kStreamCodesOffset + 4 * 64 * std::size_t(w);
        for (int k = 0; k < cells; ++k) {
            const std::uint32_t code = readLE32(q + 4 * k);
            outOfRange |= code & ~std::uint32_t(kMaxBandCode);
            high |= std::uint64_t((code >> 1) & 1) << k;
            low |= std::uint64_t(code & 1) << k;
        }
        HighWord(w) = high;
        LowWord(w) = low;
    }
    inRange = outOfRange == 0;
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

// The last compared plane word holds frames 24 to 27; frame 27 is masked off.
constexpr int kComparedWords = kFingerprintComparedFrames * kFingerprintCodedBands / 64 + 1;
constexpr std::uint64_t kLastWordMask =
    (std::uint64_t(1) << (kFingerprintComparedFrames * kFingerprintCodedBands % 64)) - 1;

// Weighted count of the code differences over plane words [first, last). With
// x the XOR of two codes: x = 1 is a difference of 1, x = 2 one of 2, and
// x = 3 one of 3 when a's two bits are equal (0 against 3) or else of 1 (1
// against 2). The weights are the squared differences 1, 4 and 9.
inline __attribute__((always_inline)) std::int64_t codePenaltyWords(const std::uint64_t* ah, const std::uint64_t* al,
                                                                    const std::uint64_t* bh, const std::uint64_t* bl,
                                                                    int first, int last)
{
    std::int64_t ones = 0, fours = 0, nines = 0;
    for (int w = first; w < last; ++w) {
        const std::uint64_t mask = w == kComparedWords - 1 ? kLastWordMask : ~std::uint64_t(0);
        const std::uint64_t x1 = (ah[w] ^ bh[w]) & mask;
        const std::uint64_t x0 = (al[w] ^ bl[w]) & mask;
        const std::uint64_t equalBits = ~(ah[w] ^ al[w]);
        ones += __builtin_popcountll(x0 & ~(x1 & equalBits));
        fours += __builtin_popcountll(x1 & ~x0);
        nines += __builtin_popcountll(x1 & x0 & equalBits);
    }
    return ones + 4 * fours + 9 * nines;
}

__attribute__((target_clones("popcnt", "default")))
std::int64_t codePenalty(const std::uint64_t* ah, const std::uint64_t* al, const std::uint64_t* bh, const std::uint64_t* bl)
{
    return codePenaltyWords(ah, al, bh, bl, 0, kComparedWords);
}

// Sum of |a - b| over the lines of frames 0 to 26.
inline std::int64_t lineDistance(const std::uint8_t* a, const std::uint8_t* b)
{
#if defined(__SSE2__)
    static_assert(kFingerprintComparedFrames > 16 && kFingerprintComparedFrames <= 32);
    const __m128i keep = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0);  // frames 16-26
    const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i a1 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(a + 16)), keep);
    const __m128i b1 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16)), keep);
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(a0, b0), _mm_sad_epu8(a1, b1));
    // Each half holds a sum of at most 16 byte differences, so its low 32
    // bits are the whole of it (and 32-bit x86 has no 64-bit move out).
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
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

std::int64_t FingerprintPenaltyBound(double threshold)
{
    // Every penalty of the 27 frames lies between 0 and the maximum.
    constexpr std::int64_t kMaximum = 144 * kFingerprintComparedFrames + (63 * kFingerprintComparedFrames + 2) / 4;
    std::int64_t bound = -1;
    for (std::int64_t penalty = 0; penalty <= kMaximum; ++penalty)
        if (double(FingerprintSimilarityOfPenalty(penalty, kFingerprintComparedFrames)) >= threshold)
            bound = penalty;
    return bound;
}

// Reaches the packed fields for the kernels below.
struct TFingerprintKernels {
    static const std::uint64_t* High(const TFingerPrint& f) { return f.FHigh.data(); }
    static const std::uint64_t* Low(const TFingerPrint& f) { return f.FLow.data(); }
    static const std::uint8_t* Lines(const TFingerPrint& f) { return f.FLines.data(); }
};

namespace {

using K = TFingerprintKernels;

std::int32_t abandoned(std::int64_t bound)
{
    return std::int32_t(std::min<std::int64_t>(bound + 1, std::numeric_limits<std::int32_t>::max()));
}

// Frames 0 to 15 first: a pair already past the bound there is dropped.
__attribute__((target_clones("popcnt", "default")))
void portablePenalties(const TFingerPrint& a, const TFingerPrint* const* others, std::size_t count,
                       std::int64_t bound, std::int32_t* penalties)
{
    constexpr int kFirstWords = 4;
    const std::uint64_t* ah = K::High(a);
    const std::uint64_t* al = K::Low(a);
    for (std::size_t i = 0; i < count; ++i) {
        const TFingerPrint& b = *others[i];
        std::int64_t penalty = codePenaltyWords(ah, al, K::High(b), K::Low(b), 0, kFirstWords);
        if (penalty > bound) {
            penalties[i] = abandoned(bound);
            continue;
        }
        penalty += codePenaltyWords(ah, al, K::High(b), K::Low(b), kFirstWords, kComparedWords);
        penalties[i] = std::int32_t(penalty + roundQuarter(lineDistance(K::Lines(a), K::Lines(b))));
    }
}

#if defined(__x86_64__)
// The compiler's own vector headers start unmasked results from an
// "undefined" register, which its flow analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Both planes of frames 0 to 31 in one register each, the three kinds of
// difference counted per 64-bit lane and weighted there, the lines summed
// with one byte-difference instruction. The code sum is shifted above the
// line sum (which stays below 2^11), so that one horizontal add gives both;
// eight pairs share that add through a transposing tree.
struct TVectorRow {
    static constexpr int kLineSumBits = 20;
    __m512i High, Low, EqualBits, Mask;
    __m256i Lines, Keep;

    __attribute__((target("avx2,avx512f,avx512vpopcntdq"))) explicit TVectorRow(const TFingerPrint& a)
    {
        Mask = _mm512_set_epi64(0, std::int64_t(kLastWordMask), -1, -1, -1, -1, -1, -1);
        High = _mm512_load_si512(K::High(a));
        Low = _mm512_load_si512(K::Low(a));
        EqualBits = _mm512_ternarylogic_epi64(High, Low, High, 0x99);  // ~(high ^ low)
        Keep = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0);  // frames 0-26
        Lines = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(K::Lines(a))), Keep);
    }

    // Lanes whose sum is (code penalty << kLineSumBits) + line sum.
    __attribute__((target("avx2,avx512f,avx512vpopcntdq"))) __m512i Lanes(const TFingerPrint& b) const
    {
        const __m512i x1 = _mm512_and_si512(_mm512_xor_si512(High, _mm512_load_si512(K::High(b))), Mask);
        const __m512i x0 = _mm512_and_si512(_mm512_xor_si512(Low, _mm512_load_si512(K::Low(b))), Mask);
        const __m512i x1Equal = _mm512_and_si512(x1, EqualBits);
        const __m512i ones = _mm512_popcnt_epi64(_mm512_andnot_si512(x1Equal, x0));
        const __m512i fours = _mm512_popcnt_epi64(_mm512_andnot_si512(x0, x1));
        const __m512i nines = _mm512_popcnt_epi64(_mm512_and_si512(x1Equal, x0));
        const __m512i weighted = _mm512_add_epi64(_mm512_add_epi64(ones, _mm512_slli_epi64(fours, 2)),
                                                  _mm512_add_epi64(nines, _mm512_slli_epi64(nines, 3)));
        const __m256i bLines = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(K::Lines(b))), Keep);
        return _mm512_add_epi64(_mm512_slli_epi64(weighted, kLineSumBits),
                                _mm512_zextsi256_si512(_mm256_sad_epu8(Lines, bLines)));
    }
};

// The penalties of lanes holding (code << kLineSumBits) + line sum.
__attribute__((target("avx2,avx512f,avx512vpopcntdq"))) inline __m512i penaltiesOfSums(__m512i sums)
{
    const __m512i lineSum = _mm512_and_si512(sums, _mm512_set1_epi64((std::int64_t(1) << TVectorRow::kLineSumBits) - 1));
    // Round(S / 4) with halves to even, as roundQuarter.
    const __m512i quarter = _mm512_srli_epi64(
        _mm512_add_epi64(_mm512_add_epi64(lineSum, _mm512_set1_epi64(1)),
                         _mm512_and_si512(_mm512_srli_epi64(lineSum, 2), _mm512_set1_epi64(1))),
        2);
    return _mm512_add_epi64(_mm512_srli_epi64(sums, TVectorRow::kLineSumBits), quarter);
}

// Two lane vectors to one whose 128-bit blocks hold pairwise sums.
__attribute__((target("avx2,avx512f,avx512vpopcntdq"))) inline __m512i addPairs(__m512i a, __m512i b)
{
    return _mm512_add_epi64(_mm512_unpacklo_epi64(a, b), _mm512_unpackhi_epi64(a, b));
}

__attribute__((target("avx2,avx512f,avx512vpopcntdq"))) inline __m512i addBlocks(__m512i a, __m512i b)
{
    return _mm512_add_epi64(_mm512_shuffle_i64x2(a, b, 0x88), _mm512_shuffle_i64x2(a, b, 0xDD));
}

__attribute__((target("avx2,avx512f,avx512vpopcntdq")))
void vectorPenalties(const TFingerPrint& a, const TFingerPrint* const* others, std::size_t count,
                     std::int32_t* penalties)
{
    const TVectorRow row(a);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Lane k of the result is the whole sum of pair i + k.
        const __m512i s01 = addPairs(row.Lanes(*others[i]), row.Lanes(*others[i + 1]));
        const __m512i s23 = addPairs(row.Lanes(*others[i + 2]), row.Lanes(*others[i + 3]));
        const __m512i s45 = addPairs(row.Lanes(*others[i + 4]), row.Lanes(*others[i + 5]));
        const __m512i s67 = addPairs(row.Lanes(*others[i + 6]), row.Lanes(*others[i + 7]));
        const __m512i sums = addBlocks(addBlocks(s01, s23), addBlocks(s45, s67));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(penalties + i), _mm512_cvtepi64_epi32(penaltiesOfSums(sums)));
    }
    for (; i < count; ++i) {
        const std::int64_t sum = _mm512_reduce_add_epi64(row.Lanes(*others[i]));
        const std::int64_t lineSum = sum & ((std::int64_t(1) << TVectorRow::kLineSumBits) - 1);
        penalties[i] = std::int32_t((sum >> TVectorRow::kLineSumBits) + roundQuarter(lineSum));
    }
}
#pragma GCC diagnostic pop
#endif

} // namespace

bool FingerprintKernelAvailable(TFingerprintKernel kernel)
{
#if defined(__x86_64__)
    if (kernel == TFingerprintKernel::Vector)
        return CpuFeatures().AVX512Popcount;
#endif
    return kernel == TFingerprintKernel::Portable;
}

TFingerprintKernel FingerprintBestKernel()
{
    static const TFingerprintKernel best = FingerprintKernelAvailable(TFingerprintKernel::Vector)
                                               ? TFingerprintKernel::Vector
                                               : TFingerprintKernel::Portable;
    return best;
}

void FingerprintPenalties(TFingerprintKernel kernel, const TFingerPrint& a, const TFingerPrint* const* others,
                          std::size_t count, std::int64_t bound, std::int32_t* penalties)
{
#if defined(__x86_64__)
    if (kernel == TFingerprintKernel::Vector && FingerprintKernelAvailable(kernel)) {
        vectorPenalties(a, others, count, penalties);
        return;
    }
#endif
    portablePenalties(a, others, count, bound, penalties);
}
