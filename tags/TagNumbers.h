// Number conversions the tag readers share: synchsafe integers, the 80-bit
// extended floats of AIFF headers, and guarded rounding and truncation
// (a damaged header must not turn a float-to-int conversion into undefined
// behaviour).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::tags {

// Seven bits per byte, most significant byte first; the top bit of each byte
// is ignored, not checked. At most 9 bytes fit 64 bits.
uint64_t decodeSynchsafe(const uint8_t* bytes, size_t count);

// An IEEE 754 80-bit extended value stored big-endian (sign and 15-bit
// exponent, then a 64-bit mantissa with an explicit leading bit) as a
// double. 40 0E AC 44 00 00 00 00 00 00 is 44100. Infinities and NaNs come
// back as such; values beyond the double range become infinite.
// Read natively where the compiler's long double is this format (x86 and
// x86-64), through integer arithmetic elsewhere; both give the same double.
double extended80ToDouble(const uint8_t bytes[10]);
// The arithmetic reading, on every target.
double extended80ToDoubleConverted(const uint8_t bytes[10]);
// Whether extended80ToDouble reads the value natively.
bool extended80IsNative();

// Nearest integer, halves to the even neighbour. NaN gives 0; values beyond
// the range are clamped to it.
int64_t roundHalfEven(double value);

// Toward zero, with the same guards as roundHalfEven, to 32 bits.
int32_t truncToInt32(double value);

} // namespace qm::tags
