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
    // A footer flag adds nothing: the readers after the tag never met one.
    uint64_t size = decodeSynchsafe(header + 6, 4) + kId3v2HeaderBytes;
    return size > source.size() ? 0 : static_cast<uint32_t>(size);
}

} // namespace qm::tags
