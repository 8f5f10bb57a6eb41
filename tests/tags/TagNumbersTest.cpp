// Synchsafe integers, 80-bit extended floats and guarded rounding.
#include <gtest/gtest.h>

#include "tags/TagNumbers.h"

#include <QByteArray>

#include <cmath>
#include <limits>

using namespace qm::tags;

namespace {
// Feeds hex-coded bytes to the number decoders and compares the results with known values, or one
// decoder with another. The pointer returned here belongs to the byte array passed in. A temporary
// array lives until the end of the full expression, so the tests may decode it within the same
// statement but must not keep its pointer.
const uint8_t* bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }
} // namespace

TEST(TagNumbers, SynchsafeIgnoresTheTopBitOfEachByte)
{
    // Each byte adds seven bits, so 02 01 gives 2 * 128 + 1 = 257.
    EXPECT_EQ(decodeSynchsafe(bytes(QByteArray::fromHex("00000201")), 4), 257u);
    EXPECT_EQ(decodeSynchsafe(bytes(QByteArray::fromHex("7f7f7f7f")), 4), 0x0FFFFFFFu);
    // Only the lowest bit of the last byte is left once the four top bits are dropped.
    EXPECT_EQ(decodeSynchsafe(bytes(QByteArray::fromHex("80808081")), 4), 1u);
}

TEST(TagNumbers, Extended80Converts)
{
    struct Case { const char* hex; double expected; };
    // In the first row the exponent is 0x400e - 16383 = 15, so the leading mantissa bit weighs
    // 2^15 and the top 16 bits, 0xac44, read directly as 44100. The row with 7ffe has exponent
    // 16383, far past the 1023 of a double, and becomes infinity.
    const Case cases[] = {
        {"400eac44000000000000", 44100.0},
        {"400fbb80000000000000", 96000.0},
        {"3fff8000000000000000", 1.0},
        {"bfff8000000000000000", -1.0},
        {"00000000000000000000", 0.0},
        {"7ffe8000000000000000", std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extended80ToDouble(bytes(QByteArray::fromHex(c.hex))), c.expected) << c.hex;
    // NaN equals nothing, itself included, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(extended80ToDouble(bytes(QByteArray::fromHex("7fffc000000000000000")))));
}

TEST(TagNumbers, Extended80NativeAndConvertedReadingsAgree)
{
    // Sample rates as AIFF headers store them, and the edges of the format:
    // subnormal and unnormal encodings, values past the double range.
    const char* const headers[] = {
        "400eac44000000000000", "400dfa00000000000000", "400bbb80000000000000", "400cac44000000000000",
        "400fbb80000000000000", "4010bb80000000000000", "4011bb80000000000000", "400e9c40000000000000",
        "400efa00000000000000", "400dac44000000000000", "400e9f5c28f5c28f5c29", "400eac44000000000001",
        "3ffe8000000000000001", "00000000000000000001", "000000000000ffffffff", "400e2c44000000000000",
        "43fe8000000000000000", "3c008000000000000000", "bc008000000000000000", "7fff8000000000000000",
        "7fff0000000000000000", "ffff8000000000000000",
    };
    for (const char* hex : headers) {
        const QByteArray b = QByteArray::fromHex(hex);
        const double native = extended80ToDouble(bytes(b));
        const double converted = extended80ToDoubleConverted(bytes(b));
        // Two NaN results count as agreement; their sign and payload are not compared.
        if (std::isnan(converted))
            EXPECT_TRUE(std::isnan(native)) << hex;
        else
            EXPECT_EQ(native, converted) << hex << " native reading: " << extended80IsNative();
    }
}

TEST(TagNumbers, RoundingIsHalfEvenAndGuarded)
{
    EXPECT_EQ(roundHalfEven(5644.8), 5645);
    // Ties go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(3.5), 4);
    EXPECT_EQ(roundHalfEven(-2.5), -2);
    // NaN becomes 0, and a value past the 64-bit range stops at the largest integer.
    EXPECT_EQ(roundHalfEven(std::nan("")), 0);
    EXPECT_EQ(roundHalfEven(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(truncToInt32(1411.99), 1411);
    // Truncation goes towards zero, not down to -2.
    EXPECT_EQ(truncToInt32(-1.5), -1);
    EXPECT_EQ(truncToInt32(std::numeric_limits<double>::infinity()), std::numeric_limits<int32_t>::max());
}
