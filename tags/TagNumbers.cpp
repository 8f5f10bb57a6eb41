// Number conversions shared by the tag readers.
#include "tags/TagNumbers.h"

#include <cfenv>
#include <cstring>
#include <cmath>
#include <limits>

namespace qm::tags {

uint64_t decodeSynchsafe(const uint8_t* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t k = 0; k < count; ++k)
        value = (value << 7) | (bytes[k] & 0x7F);
    return value;
}

double extended80ToDoubleConverted(const uint8_t b[10])
{
    bool negative = b[0] & 0x80;
    int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint64_t mantissa = 0;
    for (int k = 2; k < 10; ++k)
        mantissa = (mantissa << 8) | b[k];
    double value;
    if (exponent == 0x7FFF) {
        value = (mantissa << 1) ? std::numeric_limits<double>::quiet_NaN()
                                : std::numeric_limits<double>::infinity();
    } else if (mantissa == 0) {
        value = 0.0;
    } else {
        // value = mantissa * 2^(exponent - 16383 - 63); ldexp handles the
        // range and gives infinity or zero where a double cannot hold it.
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    }
    return negative ? -value : value;
}

namespace {
// The x87 extended format: a 64-bit mantissa with its leading bit stored.
constexpr bool kLongDoubleIsExtended80 = std::numeric_limits<long double>::digits == 64
    && std::numeric_limits<long double>::max_exponent == 16384 && sizeof(long double) >= 10;
} // namespace

bool extended80IsNative() { return kLongDoubleIsExtended80; }

double extended80ToDouble(const uint8_t b[10])
{
    if constexpr (kLongDoubleIsExtended80) {
        // The compiler's long double is this very format (x87): take the
        // value as the processor reads it, little-endian in memory. Encodings
        // the processor refuses (a non-zero exponent without the explicit
        // leading bit, pseudo-infinities) go through the arithmetic path,
        // which gives the value the bits describe.
        const int exponent = ((b[0] & 0x7F) << 8) | b[1];
        const bool leadingBit = b[2] & 0x80;
        if (exponent != 0 && exponent != 0x7FFF && !leadingBit)
            return extended80ToDoubleConverted(b);
        if (exponent == 0x7FFF && !leadingBit)
            return extended80ToDoubleConverted(b);
        unsigned char little[sizeof(long double)] = {};
        for (int k = 0; k < 10; ++k)
            little[k] = b[9 - k];
        long double native;
        std::memcpy(&native, little, sizeof native);
        return static_cast<double>(native);
    } else {
        return extended80ToDoubleConverted(b);
    }
}

int64_t roundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    // The default rounding mode rounds halves to even.
    double r = std::nearbyint(value);
    if (r >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

int32_t truncToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    double t = std::trunc(value);
    if (t >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

} // namespace qm::tags
