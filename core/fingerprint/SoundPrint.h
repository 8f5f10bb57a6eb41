// Feeding decoded audio into a fingerprint and computing it: skips the
// leading silence, collects 30 seconds of 8000 Hz mono samples and turns
// them into the packed 422-byte record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/fingerprint/FingerPrint.h"
#include "core/fingerprint/Spectrum.h"

struct TFftContext;

inline constexpr int kFingerprintSampleRate = 8000;
inline constexpr int kSilenceWindowSamples = 160;              // 20 ms
inline constexpr float kSilenceThresholdRms = 0.002f;          // full scale is ±1
inline constexpr std::int32_t kFingerprintBufferSamples = 240000;  // 30 s
inline constexpr std::int32_t kFingerprintMinimumSamples = 80000;  // 10 s
inline constexpr std::int32_t kFingerprintMinimumLengthValue = 30;

// One fingerprint computation in progress. Made once by the fingerprint
// pool (window and band map built then), reset whenever it is handed out;
// one thread at a time.
struct TFingerprintContext {
    TFingerprintContext();
    // No sound yet, nothing collected, zero record and a zero buffer, so
    // nothing of the file that used the context before is read again.
    void Reset();

    std::array<float, kHalfWindow> Window{};
    std::array<std::int32_t, kBandSlots> BandStart{};
    std::array<std::int32_t, kBandSlots> BandSize{};
    std::int32_t BandTotal = 0;
    std::unique_ptr<float[]> SampleBuffer;  // kFingerprintBufferSamples
    std::int32_t Started = 0;
    std::int32_t SampleCount = 0;
    TFingerprintRecord PackedRecord{};
};

// Appends up to count samples. Returns 1 while the context wants more and
// 0 once its buffer is full. Before any sound, a chunk counts from its first
// 160-sample window whose RMS reaches 0.002; a chunk without one is dropped.
std::int32_t FingerprintFeed(TFingerprintContext& context, const float* samples, std::int32_t count);

// Where a context that has found its sound takes its next samples, for a
// decoder to write them in place instead of through FingerprintFeed; room
// is how many fit. Null before the sound has started and once the buffer is
// full: then FingerprintFeed is the way in.
float* FingerprintFeedSpace(TFingerprintContext& context, std::int32_t& room);

// Counts count samples written at FingerprintFeedSpace (at most its room)
// as fed. Returns what FingerprintFeed would have: 1 while the context wants
// more, 0 once it is full.
std::int32_t FingerprintFeedWritten(TFingerprintContext& context, std::int32_t count);

// Computes the fingerprint into record, with length in its length field
// (the decode job passes whole seconds × 30). Returns 0, or −1 without
// touching record when length < 30, no sound was found, fewer than 80000
// samples were collected, a frame's spectrum is not finite (NaN, infinite
// or far too loud samples), or no FFT pool exists. Takes its FFT context
// from FFTPool, waiting if all are lent. The buffer is windowed in place:
// calculate once per reset.
std::int32_t FingerprintCalculate(TFingerprintContext& context, std::int32_t length, TFingerprintRecord& record);

// The same with a given FFT context of 8192 points.
std::int32_t FingerprintCalculate(TFingerprintContext& context, std::int32_t length, TFingerprintRecord& record,
                                  TFftContext& fft);
