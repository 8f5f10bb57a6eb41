// How many bytes of a file are its sound: the file less the tags, pictures
// and container chunks around the audio data. A bit rate figured from the
// whole file would count a large cover picture as sound, and a copy that
// carries one would look better than it is.
#pragma once

#include "tags/ByteSource.h"

#include <cstdint>
#include <optional>

namespace qm::tags {

// The audio data bytes of the file behind the source, or none when its
// layout cannot be told (a damaged structure, an empty result). Leaves out
// a leading ID3v2 tag (footer included); a trailing ID3v1 tag, Lyrics3 block
// and APEv2 tag; FLAC metadata blocks; the Ogg header pages (identification,
// comments and pictures); every MP4 atom but the media data; and every
// RIFF, RF64 or AIFF chunk but the sound data. Never throws ReadError.
std::optional<uint64_t> AudioDataBytes(ByteSource& source);

} // namespace qm::tags
