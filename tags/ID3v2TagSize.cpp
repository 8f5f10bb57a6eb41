// The size of a leading ID3v2 tag, read from its 10-byte header.
#include "tags/ID3v2TagSize.h"

#include "tags/TagNumbers.h"

#include <cstring>

namespace qm::tags {

namespace {
constexpr size_t kId3v2HeaderBytes = 10;
} // namespace

uint32_t ID3v2TagSize(ByteSource& source)
{
    uint8_t header[kId3v2HeaderBytes];
    source.seek(0);
    if (source.readUpTo(header, sizeof header) != sizeof header
        || std::memcmp(header, "ID3", 3) != 0)
        return 0;
    uint64_t size = decodeSynchsafe(header + 6, 4) + kId3v2HeaderBytes;
    if (size > source.size())
        return 0;
    // A version 2.4 tag may end in a 10-byte footer that its size leaves
    // out; the stream starts after it. A footer the file has no room for
    // is not counted.
    constexpr uint8_t kFooterFlag = 0x10;
    if (header[3] == 4 && (header[5] & kFooterFlag) && size + kId3v2HeaderBytes <= source.size())
        size += kId3v2HeaderBytes;
    return static_cast<uint32_t>(size);
}

} // namespace qm::tags
