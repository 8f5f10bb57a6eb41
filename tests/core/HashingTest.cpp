// Content checksums: SuperFastHash against the reference values, CRC-32C by
// table and by instruction against the check value and against each other
// at every length and alignment that their loops treat differently.
#include <gtest/gtest.h>

#include "core/services/CRC32.h"
#include "core/services/CpuFeatures.h"
#include "core/services/SuperFastHash.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <vector>

TEST(SuperFastHash, ReferenceValues)
{
    struct Case { QByteArray data; uint32_t expected; };
    const Case cases[] = {
        {"", 0},
        {"a", 0x115EA782},
        {"ab", 0x516B8B44},
        {"abc", 0xD2BE198A},
        {"abcd", 0xDAD8B8DB},
        {"abcde", 0x51ED072E},
        {"123456789", 0x7A93BD40},
        {"\x80", 0xF30533C4},           // one-byte tail read as signed
        {"ab\x80", 0x81AA4BD5},         // third byte of a three-byte tail read as signed
        {"\xff\xff\xff", 0xCD1CA2A0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SuperFastHash(c.data.constData(), int32_t(c.data.size())), c.expected)
            << c.data.toHex().toStdString();
    EXPECT_EQ(SuperFastHash(nullptr, 10), 0u);
    EXPECT_EQ(SuperFastHash("abc", -1), 0u);
}

namespace {

std::vector<TCRC32CProc> routines()
{
    std::vector<TCRC32CProc> r{CRC32CTable};
    if (CpuFeatures().SSE42)
        r.push_back(CRC32CHardware);
    return r;
}

} // namespace

TEST(CRC32C, CheckValueAndEmptyInputWithEveryRoutine)
{
    for (TCRC32CProc crc : routines()) {
        EXPECT_EQ(crc(0, "123456789", 9), 0xE3069283u);
        EXPECT_EQ(crc(0x12345678, "", 0), 0x12345678u);
        EXPECT_EQ(crc(0x12345678, nullptr, 5), 0x12345678u);
    }
    EXPECT_EQ(CRC32CProc(0, "123456789", 9), 0xE3069283u);
    // The instruction routine exists in the x86-64 build only; the x86 build
    // always takes the tables.
    EXPECT_EQ(CRC32CProc == CRC32CHardware, CpuFeatures().SSE42 && sizeof(void*) == 8);
}

TEST(CRC32C, RoutinesAgreeAtEveryLengthAndAlignmentAndChain)
{
    if (!CpuFeatures().SSE42)
        GTEST_SKIP() << "no SSE4.2 on this processor";
    // Long enough for the hardware routine's three-stream paths (3 x 8192
    // and 3 x 256 bytes) and their remainders.
    std::vector<unsigned char> data(3 * 8192 * 2 + 3 * 256 + 123);
    QRandomGenerator rng(42);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng.bounded(256));

    const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1000, 767, 768, 769, 24575, 24576, 24577,
                           int(data.size()) - 8};
    for (int length : lengths)
        for (int offset = 0; offset < 8; ++offset) {
            const unsigned char* p = data.data() + offset;
            const uint32_t table = CRC32CTable(0, p, length);
            EXPECT_EQ(CRC32CHardware(0, p, length), table) << length << " at +" << offset;
            EXPECT_EQ(CRC32CTable(0x9E3779B9, p, length), CRC32CHardware(0x9E3779B9, p, length));
        }

    for (TCRC32CProc crc : routines())
        for (int split : {0, 1, 7, 8, 100, 24576, 30000}) {
            const uint32_t whole = crc(0, data.data(), int32_t(data.size()));
            const uint32_t first = crc(0, data.data(), split);
            EXPECT_EQ(crc(first, data.data() + split, int32_t(data.size()) - split), whole) << split;
        }
}
