// The size of an ID3v2 tag in front of a file's own data. The FLAC, Ogg and
// WAVE readers step over such a tag before they look for their format.
#pragma once

#include "tags/ByteSource.h"

#include <cstdint>

namespace qm::tags {

// Size of an ID3v2 tag at the start of the source, its 10-byte header and a
// version 2.4 footer included; 0 when there is none or when the declared
// size lies beyond the end of the file. Leaves the source after the bytes it read.
uint32_t ID3v2TagSize(ByteSource& source);

} // namespace qm::tags
