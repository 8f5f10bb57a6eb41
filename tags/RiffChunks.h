// The chunk walk of RIFF and RF64 WAVE files, shared by the WAVE tag reader,
// the search for an ID3v2 tag inside a WAVE file and the WAVE audio
// properties. RF64 files keep the sizes that do not fit 32 bits in their
// "ds64" chunk; the walk takes them from there.
#pragma once

#include "tags/ByteSource.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qm::tags {

struct TRiffChunk {
    std::array<char, 4> ID{};
    // The body's size; for the "data" chunk of an RF64 file that defers its
    // size (FFFFFFFF), the size from "ds64".
    uint64_t Size = 0;
    uint64_t BodyStart = 0;
    // The list type of a LIST chunk of at least 4 bytes; zeros otherwise.
    std::array<char, 4> ListType{};

    bool Is(const char* fourcc) const;
    bool IsList(const char* type) const;
};

// Walks the chunks of the RIFF or RF64 WAVE file that starts at `start`.
// With `enterLists`, the sub-chunks of a LIST chunk are walked as if they
// stood at the outer level (a LIST INFO may sit inside another list);
// otherwise a LIST is stepped over whole. Chunks of odd size are followed
// by a pad byte. A chunk that runs past the end of the source is still
// reported, and ends the walk: nothing after it can be found.
class TRiffChunkWalker {
public:
    // Reads the 12-byte file header at `start`. Throws ReadError when the
    // source is shorter than that; a header that is not "RIFF"/"RF64" with
    // "WAVE" gives a walk that finds nothing.
    TRiffChunkWalker(ByteSource& src, uint64_t start, bool enterLists);

    bool IsWave() const { return m_wave; }
    bool IsRF64() const { return m_rf64; }

    // The next chunk, with the source at its body (after the list type of a
    // LIST chunk). False at the end of the source or of the walk. Throws
    // ReadError for an RF64 "ds64" chunk shorter than its fixed fields.
    bool Next(TRiffChunk& chunk);
    // Walks on to the first chunk `id` (a LIST of type `listType` when `id`
    // is "LIST" and a type is given).
    bool Find(TRiffChunk& chunk, const char* id, const char* listType = nullptr);

    // The sizes of an RF64 file's "ds64" chunk, once the walk has passed it.
    std::optional<uint64_t> DataSize;
    std::optional<uint64_t> SampleCount;

private:
    void readDs64(const TRiffChunk& chunk);

    ByteSource& m_src;
    bool m_enterLists;
    bool m_wave = false;
    bool m_rf64 = false;
    bool m_ended = false;
    uint64_t m_next = 0;
};

} // namespace qm::tags
