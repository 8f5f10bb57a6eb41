// SuperFastHash over a byte buffer.
#include "core/services/SuperFastHash.h"

#include <cstring>

namespace {

// Hashes a buffer four bytes at a time, then folds in the one to three bytes left over and
// scrambles the result. Units are assembled from single bytes, low byte first, so neither the
// buffer's alignment nor the machine's byte order affects the hash.
inline uint32_t get16(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// The reference reads the odd trailing byte as a signed char.
inline uint32_t signedByte(unsigned char b)
{
    // Sign extension matters from 0x80 up: that byte becomes 0xFFFFFF80, while 0x7F stays 0x7F.
    return uint32_t(int32_t(int8_t(b)));
}

} // namespace

uint32_t SuperFastHash(const void* data, int32_t length)
{
    if (data == nullptr || length <= 0)
        return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t hash = uint32_t(length);
    const int32_t rest = length & 3;
    // A length of 7 makes one block and leaves rest 3; p then points at the first leftover byte.
    for (int32_t blocks = length >> 2; blocks > 0; --blocks, p += 4) {
        hash += get16(p);
        const uint32_t tmp = (get16(p + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        hash += hash >> 11;
    }
    switch (rest) {
    case 3:
        hash += get16(p);
        hash ^= hash << 16;
        hash ^= signedByte(p[2]) << 18;
        hash += hash >> 11;
        break;
    case 2:
        hash += get16(p);
        hash ^= hash << 11;
        hash += hash >> 17;
        break;
    case 1:
        hash += signedByte(p[0]);
        hash ^= hash << 10;
        hash += hash >> 1;
        break;
    default:
        break;
    }
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}
