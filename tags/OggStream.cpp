// The Ogg page stream: page headers, lacing tables and payloads.
#include "tags/OggStream.h"

#include <cstring>

namespace qm::tags {

namespace {
constexpr size_t kOggPageHeaderBytes = 27;
} // namespace

TOGGStream::TOGGStream(ByteSource& source) : Source(source)
{
    const uint64_t at = Source.pos();
    Source.readUpTo(Peek.data(), Peek.size());
    Source.seek(at);
}

bool TOGGStream::PeekIsPage() const
{
    return std::memcmp(Peek.data(), "OggS", 4) == 0;
}

bool TOGGStream::ReadPage(QByteArray& destination)
{
    uint8_t header[kOggPageHeaderBytes];
    if (Source.readUpTo(header, sizeof header) != sizeof header)
        return false;
    uint8_t lacing[255];
    const size_t segments = header[26];
    if (Source.readUpTo(lacing, segments) != segments)
        return false;
    uint64_t payload = 0;
    for (size_t i = 0; i < segments; ++i)
        payload += lacing[i];
    if (payload > Source.remaining())
        return false;
    destination.append(Source.readBytes(payload));
    ++PageCount;
    return true;
}

} // namespace qm::tags
