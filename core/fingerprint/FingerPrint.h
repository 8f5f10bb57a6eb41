// The acoustic fingerprint of one file as the engine keeps it: the packed
// 422-byte record the computation writes, the TFingerPrint object every
// scanned file owns, its 5924-byte stream form (the fingerprint cache's
// format) and FingerprintCompare, the similarity the acoustic compare tests
// against the user's threshold, with the kernels that compare one print with
// many at collection scale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class QIODevice;

// Frame slots of the record and of TFingerPrint; the computation fills the
// first kFingerprintComputedFrames of them, the rest stay zero.
inline constexpr int kFingerprintFrameSlots = 87;
inline constexpr int kFingerprintCodedBands = 16;
inline constexpr int kFingerprintComputedFrames = 29;
// Frames the comparison looks at for every real fingerprint (30 s or more).
inline constexpr int kFingerprintComparedFrames = 27;
// A length field below this is no fingerprint at all: the decode job stores
// duration × 30 and fingerprints only files of 30 seconds or more.
inline constexpr std::int32_t kFingerprintMinimumLength = 900;
inline constexpr int kMaxBandCode = 3;
inline constexpr int kMaxDominantLine = 63;

// Packed record, little-endian.
inline constexpr std::size_t kFingerprintRecordSize = 422;
inline constexpr std::size_t kRecordLengthOffset = 0;           // int32
inline constexpr std::size_t kRecordBandCodeAverageOffset = 4;  // int16
inline constexpr std::size_t kRecordLineAverageOffset = 6;      // int16
inline constexpr std::size_t kRecordBandCodesOffset = 8;        // 87 frames × 4 bytes
inline constexpr std::size_t kRecordLinesOffset = 356;          // 22 groups × 3 bytes
inline constexpr int kRecordLineGroups = 22;

using TFingerprintRecord = std::array<std::uint8_t, kFingerprintRecordSize>;

// Stream form: int32 length, int16 line average, int16 band-code average,
// 87 × 16 int32 band codes (frame by frame), 87 int32 lines.
inline constexpr std::size_t kFingerprintStreamSize = 5924;

// A fingerprint, kept in the layout the comparison reads: the 64 bytes at
// its start hold the high code bits of frames 0 to 31, the next 64 their low
// bits and the 32 after them their lines, so that a compare touches three
// cache lines and loads each plane as one vector. The frames beyond follow.
class alignas(64) TFingerPrint {
public:
    TFingerPrint() = default;

    std::int32_t Length() const { return FLength; }
    void SetLength(std::int32_t length) { FLength = length; }
    std::int16_t DominantLineAverage() const { return FDominantLineAverage; }
    void SetDominantLineAverage(std::int16_t v) { FDominantLineAverage = v; }
    std::int16_t BandCodeAverage() const { return FBandCodeAverage; }
    void SetBandCodeAverage(std::int16_t v) { FBandCodeAverage = v; }

    // Code (0 to 3) of frame f, band b + 1 (b = 0 to 15).
    int BandCode(int frame, int band) const;
    // Only the low two bits of code are kept; codes are 0 to 3 by definition.
    void SetBandCode(int frame, int band, int code);
    // Dominant line (0 to 63) of frame f.
    int DominantLine(int frame) const { return Line(frame); }
    // Only the low six bits of line are kept.
    void SetDominantLine(int frame, int line) { Line(frame) = std::uint8_t(line & kMaxDominantLine); }

    // A fingerprint with a length field below 900 stands for "none".
    bool IsMissing() const { return FLength < kFingerprintMinimumLength; }

    // Writes the 5924-byte stream form at the device's position; false when
    // the device took fewer bytes.
    bool SaveToStream(QIODevice& stream) const;
    // Reads the stream form at the device's position. A short stream leaves
    // the fields behind the bytes it held as they were. Returns true only
    // when all 5924 bytes were there and every code and line was in range;
    // out-of-range values are kept masked to their bit width, so a caller
    // that gets false must not trust the object (the cache decodes again).
    bool LoadFromStream(QIODevice& stream);

    // The same two operations on memory.
    void ToStreamBytes(std::span<std::uint8_t, kFingerprintStreamSize> out) const;
    bool FromStreamBytes(std::span<const std::uint8_t> bytes);

    bool operator==(const TFingerPrint&) const = default;

private:
    friend void FingerprintUnpack(TFingerPrint& fingerprint, const TFingerprintRecord& record);
    friend float FingerprintCompare(const TFingerPrint& a, const TFingerPrint& b);
    friend struct TFingerprintKernels;

    // Band codes as two bit planes: cell c = frame × 16 + band sits at bit
    // c % 64 of word c / 64, its high code bit in the high plane and its low
    // bit in the low plane. Words 0 to 7 (frames 0 to 31) stand at the
    // object's start, words 8 to 21 (frames 32 to 86) behind the lines.
    static constexpr int kPlaneWords = (kFingerprintFrameSlots * kFingerprintCodedBands + 63) / 64;
    static constexpr int kComparePlaneWords = 8;
    static constexpr int kCompareLines = 32;
    std::uint64_t& HighWord(int w) { return w < kComparePlaneWords ? FHigh[w] : FHighRest[w - kComparePlaneWords]; }
    std::uint64_t& LowWord(int w) { return w < kComparePlaneWords ? FLow[w] : FLowRest[w - kComparePlaneWords]; }
    std::uint64_t HighWord(int w) const { return w < kComparePlaneWords ? FHigh[w] : FHighRest[w - kComparePlaneWords]; }
    std::uint64_t LowWord(int w) const { return w < kComparePlaneWords ? FLow[w] : FLowRest[w - kComparePlaneWords]; }
    std::uint8_t& Line(int f) { return f < kCompareLines ? FLines[f] : FLinesRest[f - kCompareLines]; }
    std::uint8_t Line(int f) const { return f < kCompareLines ? FLines[f] : FLinesRest[f - kCompareLines]; }

    std::array<std::uint64_t, kComparePlaneWords> FHigh{};
    std::array<std::uint64_t, kComparePlaneWords> FLow{};
    std::array<std::uint8_t, kCompareLines> FLines{};
    std::int32_t FLength = 0;
    std::int16_t FDominantLineAverage = 0;
    std::int16_t FBandCodeAverage = 0;
    std::array<std::uint8_t, kFingerprintFrameSlots - kCompareLines + 1> FLinesRest{};
    std::array<std::uint64_t, kPlaneWords - kComparePlaneWords> FHighRest{};
    std::array<std::uint64_t, kPlaneWords - kComparePlaneWords> FLowRest{};
};

// Fills a fingerprint from a packed record.
void FingerprintUnpack(TFingerPrint& fingerprint, const TFingerprintRecord& record);

// Similarity of two fingerprints, 0 to 1; only a's length decides how many
// frames count. A missing fingerprint on either side gives 0.
float FingerprintCompare(const TFingerPrint& a, const TFingerPrint& b);

// The comparison written out cell by cell as defined; FingerprintCompare
// must return exactly its result. Kept for tests and benchmarks.
float FingerprintCompareReference(const TFingerPrint& a, const TFingerPrint& b);

// The similarity that a penalty P gives over n frames (steps 5 to 7 of the
// comparison); exposed so that the threshold boundaries can be pinned.
float FingerprintSimilarityOfPenalty(std::int64_t penalty, int frames);

// ---- the compare at collection scale ----

// The largest penalty over the 27 compared frames whose similarity, taken as
// a double, still reaches `threshold` (a fraction); -1 when none does. A
// pair whose penalty is above it can be dropped without its similarity:
// below the threshold nothing of it is seen.
std::int64_t FingerprintPenaltyBound(double threshold);

// The ways of computing penalties: plain 64-bit words, which every processor
// runs, and 512-bit vectors where the processor has them. Both give the same
// penalties bit for bit.
enum class TFingerprintKernel { Portable, Vector };
bool FingerprintKernelAvailable(TFingerprintKernel kernel);
// The fastest available, chosen through the processor probe.
TFingerprintKernel FingerprintBestKernel();

// Compares `a` with each of `count` fingerprints and writes the penalty of
// each pair into `penalties`: h1 + 4·h2 + 9·h3 + Round(S / 4) over frames 0
// to 26. A pair whose running penalty passes `bound` may be abandoned; its
// entry is then some value above `bound`. Every fingerprint must be present
// (not IsMissing). FingerprintSimilarityOfPenalty(penalty, 27) of an entry
// at or below `bound` is exactly FingerprintCompare of the pair.
void FingerprintPenalties(TFingerprintKernel kernel, const TFingerPrint& a, const TFingerPrint* const* others,
                          std::size_t count, std::int64_t bound, std::int32_t* penalties);
