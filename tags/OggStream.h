// The Ogg page stream: reads the pages of an Ogg file in order and joins
// their payloads, for the readers of Ogg FLAC metadata and of Vorbis and
// Opus comments, whose headers may span several pages.
#pragma once

#include "tags/ByteSource.h"

#include <QByteArray>

#include <array>
#include <cstdint>

namespace qm::tags {

// Reads Ogg pages in file order and appends their payloads to a packet
// buffer. Nothing of a page is checked but that it can be read whole.
class TOGGStream {
public:
    static constexpr size_t kPeekBytes = 282;   // page header and a full lacing table

    // Peeks at the page header at the source's position (the position is kept).
    explicit TOGGStream(ByteSource& source);

    // Appends the payload of the next page; false, with nothing appended,
    // when the pages or the file end first.
    bool ReadPage(QByteArray& destination);
    // True when the peeked bytes begin with the capture pattern "OggS".
    bool PeekIsPage() const;

    ByteSource& Source;
    int64_t PageCount = 0;
    std::array<uint8_t, kPeekBytes> Peek{};
};

} // namespace qm::tags
