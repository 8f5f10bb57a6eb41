// Our own single-precision split-radix FFT: the spectrum behind every
// fingerprint frame. A context holds the tables and the work buffer of one
// transform size and is reused from the FFT pool for every frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The tables of one transform size, made once per size and shared by every
// context of that size.
struct TFftTables {
    // Entry k: cos a, sin a, cos 3a, sin 3a for a = 2πk/N.
    std::vector<std::array<float, 4>> Twiddles;
    // k with its c low bits reversed, c = half the bit length of N - 1, rounded up.
    std::vector<std::int32_t> BitReverse;
};

struct TFftContext {
    TFftContext() = default;
    TFftContext(const TFftContext&) = delete;
    TFftContext& operator=(const TFftContext&) = delete;

    std::int32_t N = 0;
    std::shared_ptr<const TFftTables> Tables;
    std::span<const std::array<float, 4>> Twiddles;  // Tables->Twiddles
    std::span<const std::int32_t> BitReverse;        // Tables->BitReverse
    // N complex values, real and imaginary parts interleaved; every
    // transform writes all of it before reading, so it starts uninitialised.
    std::unique_ptr<float[]> WorkStorage;
    std::span<float> Work;
    int Bits = 0;  // bit length of N - 1
};

// N must be a power of two, at least 2.
std::unique_ptr<TFftContext> FftCreate(int n);

// Unscaled forward transform X[k] = Σ x[n]·e^(−2πi·kn/N) of the N complex
// values at data (interleaved real and imaginary parts), in place.
void FftForward(TFftContext& context, float* data);

// Position of value i after the bit-reversal permutation (and before it:
// the permutation is its own inverse).
inline int FftBitReversedIndex(const TFftContext& context, int i)
{
    const int bits = context.Bits;
    const int halfBits = (bits + 1) / 2;
    const std::int32_t* table = context.BitReverse.data();
    return table[i & ((1 << halfBits) - 1)] << (bits - halfBits) | table[i >> halfBits] >> (2 * halfBits - bits);
}

// Loads N real values into data as complex values with imaginary part 0,
// in bit-reversed order, ready for FftForwardBitReversed.
void FftLoadRealBitReversed(const TFftContext& context, const float* real, float* data);

// FftForward for data already in bit-reversed order, for callers that load
// their input straight into the permuted positions.
void FftForwardBitReversed(TFftContext& context, float* data);
