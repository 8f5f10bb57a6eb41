// The acoustic fingerprint of one file as the engine keeps it: the packed
// 422-byte record the computation writes, the TFingerPrint object every
// scanned file owns, its 5924-byte stream form (the fingerprint cache's
// format) and FingerprintCompare, the similarity the acoustic compare tests
// against the user's threshold.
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

class TFingerPrint {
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
    int DominantLine(int frame) const { return FLines[frame]; }
    // Only the low six bits of line are kept.
    void SetDominantLine(int frame, int line) { FLines[frame] = std::uint8_t(line & kMaxDominantLine); }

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

    // Band codes as two bit planes: cell c = frame × 16 + band sits at bit
    // c % 64 of word c / 64, its high code bit in FHigh and its low bit in
    // FLow. Frames 0 to 26 are cells 0 to 431, words 0 to 6, so the
    // comparison reads 7 words of each plane and XORs and counts them.
    static constexpr int kPlaneWords = (kFingerprintFrameSlots * kFingerprintCodedBands + 63) / 64;
    // Lines one byte each; 96 slots so that the comparison can load frames
    // 0 to 31 in one go. Slots 87 and up stay zero.
    static constexpr int kLineSlots = 96;

    std::int32_t FLength = 0;
    std::int16_t FDominantLineAverage = 0;
    std::int16_t FBandCodeAverage = 0;
    alignas(32) std::array<std::uint64_t, kPlaneWords> FHigh{};
    std::array<std::uint64_t, kPlaneWords> FLow{};
    alignas(32) std::array<std::uint8_t, kLineSlots> FLines{};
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
