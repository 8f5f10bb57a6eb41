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
    // A page that cannot be read whole leaves the position where it
    // started, so that a later call does not take its payload for a page.
    const uint64_t start = Source.pos();
    auto incomplete = [this, start] {
        Source.seek(start);
        return false;
    };
    uint8_t header[kOggPageHeaderBytes];
    if (Source.readUpTo(header, sizeof header) != sizeof header)
        return incomplete();
    uint8_t lacing[255];
    const size_t segments = header[26];
    if (Source.readUpTo(lacing, segments) != segments)
        return incomplete();
    uint64_t payload = 0;
    for (size_t i = 0; i < segments; ++i)
        payload += lacing[i];
    if (payload > Source.remaining())
        return incomplete();
    destination.append(Source.readBytes(payload));
    ++PageCount;
    return true;
}

} // namespace qm::tags
