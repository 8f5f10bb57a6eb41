// CRC-32C by table (slicing-by-8) and by the SSE4.2 instruction.
#include "core/services/CRC32.h"

#include "core/services/CpuFeatures.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

// Callers reach a CRC routine through CRC32CProc, which starts at chooseAndRun and is replaced by
// the chosen routine when this unit's start-up code runs. Both routines invert the register on
// entry and on exit, so a result can be passed back as the crc of the next piece. The table
// routine looks bytes up in kSlice, built at compile time. On x86-64 the hardware routine uses the
// CRC instruction and joins its parallel streams with shift tables derived from kSlice.
static_assert(std::endian::native == std::endian::little, "the slicing tables assume little-endian loads");

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected Castagnoli polynomial

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

// Entry t[k][b] is the register after byte b and then k zero bytes. For example 0x80 shifts down
// to 1 in seven steps and the eighth leaves kPolynomial, so t[0][0x80] is 0x82F63B78.
constexpr SliceTables makeSliceTables()
{
    SliceTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr SliceTables kSlice = makeSliceTables();

inline uint32_t byteStep(uint32_t crc, unsigned char b)
{
    return kSlice[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
}

inline uint64_t load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

uint32_t CRC32CTable(uint32_t crc, const void* data, int32_t length)
{
    if (data == nullptr || length <= 0)
        return crc;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t n = size_t(length);
    uint32_t c = ~crc;
    // Up to eight bytes go straight to the byte loop at the end.
    if (n > 8) {
        while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
            c = byteStep(c, *p++);
            --n;
        }
        for (; n >= 8; n -= 8, p += 8) {
            const uint64_t v = load64(p);
            const uint32_t lo = uint32_t(v) ^ c;
            const uint32_t hi = uint32_t(v >> 32);
            // The first byte in memory is the low byte of lo and has seven bytes after it, hence
            // table 7; the last has none, hence table 0.
            c = kSlice[7][lo & 0xFF] ^ kSlice[6][(lo >> 8) & 0xFF] ^ kSlice[5][(lo >> 16) & 0xFF] ^
                kSlice[4][lo >> 24] ^ kSlice[3][hi & 0xFF] ^ kSlice[2][(hi >> 8) & 0xFF] ^
                kSlice[1][(hi >> 16) & 0xFF] ^ kSlice[0][hi >> 24];
        }
    }
    while (n > 0) {
        c = byteStep(c, *p++);
        --n;
    }
    return ~c;
}

#if defined(__x86_64__)

namespace {

// The instruction's latency is three times its issue rate, so long buffers
// run as three interleaved streams whose CRCs are joined afterwards. Joining
// needs "the CRC register after n zero bytes", a linear map of the register
// kept as four byte tables per stream length.
constexpr size_t kLongStream = 8192;
constexpr size_t kShortStream = 256;

using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

// A linear map of the 32-bit register, as the images of its 32 bits.
using Operator = std::array<uint32_t, 32>;

constexpr uint32_t apply(const Operator& op, uint32_t reg)
{
    uint32_t out = 0;
    for (int i = 0; i < 32; ++i)
        if (reg & (uint32_t(1) << i))
            out ^= op[i];
    return out;
}

// The result applies b first, then a.
constexpr Operator compose(const Operator& a, const Operator& b)
{
    Operator out{};
    for (int i = 0; i < 32; ++i)
        out[i] = apply(a, b[i]);
    return out;
}

// The register after n zero bytes, by squaring the one-byte map.
constexpr Operator zerosOperator(size_t zeros)
{
    Operator byte{}, result{};
    for (int i = 0; i < 32; ++i) {
        const uint32_t bit = uint32_t(1) << i;
        byte[i] = kSlice[0][bit & 0xFF] ^ (bit >> 8);
        result[i] = bit;
    }
    // Square and multiply: for 256 zeros the map is squared eight times before the single set bit
    // merges it into result.
    for (; zeros != 0; zeros >>= 1) {
        if (zeros & 1)
            result = compose(byte, result);
        byte = compose(byte, byte);
    }
    return result;
}

// The map is linear, so the images of the register's four bytes can be looked up separately and
// XORed.
constexpr ShiftTables makeShiftTables(size_t zeros)
{
    const Operator op = zerosOperator(zeros);
    ShiftTables t{};
    for (int k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            t[k][b] = apply(op, b << (8 * k));
    return t;
}

constexpr ShiftTables kShiftLong = makeShiftTables(kLongStream);
constexpr ShiftTables kShiftShort = makeShiftTables(kShortStream);

inline uint32_t shift(const ShiftTables& t, uint32_t reg)
{
    return t[0][reg & 0xFF] ^ t[1][(reg >> 8) & 0xFF] ^ t[2][(reg >> 16) & 0xFF] ^ t[3][reg >> 24];
}

// Advances p and n past the blocks it consumes. The stream length must be a multiple of 8, or the
// loop would overrun it.
__attribute__((target("sse4.2"))) inline uint64_t threeStreams(uint64_t c, const unsigned char*& p,
                                                               size_t& n, size_t stream,
                                                               const ShiftTables& t)
{
    while (n >= 3 * stream) {
        // Only the first stream continues the earlier register; the others start at zero so that
        // XOR can join them.
        uint64_t c0 = c, c1 = 0, c2 = 0;
        const unsigned char* end = p + stream;
        for (; p < end; p += 8) {
            c0 = _mm_crc32_u64(c0, load64(p));
            c1 = _mm_crc32_u64(c1, load64(p + stream));
            c2 = _mm_crc32_u64(c2, load64(p + 2 * stream));
        }
        // Moves the first CRC past the second stream's length before joining, then the joined pair
        // past the third's.
        c = shift(t, uint32_t(c0)) ^ uint32_t(c1);
        c = shift(t, uint32_t(c)) ^ uint32_t(c2);
        // The loop moved p over the first stream only; this skips the other two.
        p += 2 * stream;
        n -= 3 * stream;
    }
    return c;
}

} // namespace

__attribute__((target("sse4.2"))) uint32_t CRC32CHardware(uint32_t crc, const void* data, int32_t length)
{
    if (data == nullptr || length <= 0)
        return crc;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t n = size_t(length);
    // The inversion happens in 32 bits, so the upper half of c stays zero.
    uint64_t c = ~crc;
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        c = _mm_crc32_u8(uint32_t(c), *p++);
        --n;
    }
    // Long blocks leave under 24576 bytes, short ones then under 768.
    c = threeStreams(c, p, n, kLongStream, kShiftLong);
    c = threeStreams(c, p, n, kShortStream, kShiftShort);
    for (; n >= 8; n -= 8, p += 8)
        c = _mm_crc32_u64(c, load64(p));
    // At most seven bytes remain, taken as 4, 2 and 1.
    if (n >= 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        c = _mm_crc32_u32(uint32_t(c), v);
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        c = _mm_crc32_u16(uint32_t(c), v);
        p += 2;
        n -= 2;
    }
    if (n > 0)
        c = _mm_crc32_u8(uint32_t(c), *p);
    return ~uint32_t(c);
}

#else

uint32_t CRC32CHardware(uint32_t crc, const void* data, int32_t length)
{
    return CRC32CTable(crc, data, length);
}

#endif

namespace {

TCRC32CProc chooseRoutine()
{
#if defined(__x86_64__)
    if (CpuFeatures().SSE42)
        return CRC32CHardware;
#endif
    return CRC32CTable;
}

// Answers a call that comes before the choice below is made (from another
// unit's start-up code) and makes the choice there.
uint32_t chooseAndRun(uint32_t crc, const void* data, int32_t length)
{
    return chooseRoutine()(crc, data, length);
}

} // namespace

// Constant initialisation makes the pointer callable before any start-up code runs.
TCRC32CProc CRC32CProc = chooseAndRun;

namespace {
// Exists for the assignment in its initialiser.
const bool kRoutineChosen = (CRC32CProc = chooseRoutine(), true);
}
