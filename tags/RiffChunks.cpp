// The RIFF/RF64 chunk walk.
#include "tags/RiffChunks.h"

#include <cstring>

namespace qm::tags {

namespace {

// "ds64" opens with the RIFF size, the data size and the sample count
// (64-bit each) and the length of a table (32-bit).
constexpr uint32_t kDs64FixedSize = 28;
// A 32-bit size field that says "look in ds64".
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
constexpr uint64_t kChunkHeaderBytes = 8;

} // namespace

bool TRiffChunk::Is(const char* fourcc) const
{
    return std::memcmp(ID.data(), fourcc, 4) == 0;
}

bool TRiffChunk::IsList(const char* type) const
{
    return Is("LIST") && std::memcmp(ListType.data(), type, 4) == 0;
}

TRiffChunkWalker::TRiffChunkWalker(ByteSource& src, uint64_t start, bool enterLists)
    : m_src(src), m_enterLists(enterLists)
{
    // Taking the header here moves m_next past its 12 bytes. "WAVE" is looked for only after a
    // known magic, and without both m_wave stays false, which makes each Next return false at
    // once.
    m_src.seek(start);
    char magic[4];
    m_src.readExact(magic, 4);
    m_src.u32le();
    m_rf64 = std::memcmp(magic, "RF64", 4) == 0;
    m_wave = (m_rf64 || std::memcmp(magic, "RIFF", 4) == 0) && m_src.readTag4("WAVE");
    m_next = m_src.pos();
}

bool TRiffChunkWalker::Next(TRiffChunk& chunk)
{
    // The test for m_next beyond the limit must come before the subtraction, which is unsigned and
    // would wrap to a huge count of bytes left.
    if (!m_wave || m_ended || m_next > m_src.limit() || m_src.limit() - m_next < kChunkHeaderBytes)
        return false;
    m_src.seek(m_next);
    chunk = TRiffChunk();
    m_src.readExact(chunk.ID.data(), 4);
    const uint32_t stored = m_src.u32le();
    chunk.Size = stored;
    chunk.BodyStart = m_src.pos();
    if (chunk.Is("LIST") && stored >= 4) {
        m_src.readExact(chunk.ListType.data(), 4);
        // Setting m_next just after the list type makes the first sub-chunk the next one found.
        // The list's own size is then not used, so its end goes unnoticed.
        if (m_enterLists) {
            m_next = m_src.pos();
            return true;
        }
    }
    if (m_rf64 && chunk.Is("ds64")) {
        readDs64(chunk);
    } else if (m_rf64 && chunk.Is("data") && stored == kSizeInDs64 && DataSize) {
        chunk.Size = *DataSize;
    }
    // A body of 5 bytes at offset 20 puts the next header at 26, not 25.
    const uint64_t padded = chunk.Size + (chunk.Size & 1);
    if (padded > m_src.limit() - chunk.BodyStart)
        m_ended = true;
    else
        m_next = chunk.BodyStart + padded;
    return true;
}

bool TRiffChunkWalker::Find(TRiffChunk& chunk, const char* id, const char* listType)
{
    // Walks forward from the current place and never restarts, so chunks passed on the way to a
    // match cannot be found by a later call.
    while (Next(chunk)) {
        if (chunk.Is(id) && (!listType || chunk.IsList(listType)))
            return true;
    }
    return false;
}

void TRiffChunkWalker::readDs64(const TRiffChunk& chunk)
{
    if (chunk.Size < kDs64FixedSize)
        throw ReadError("ds64 chunk shorter than its fixed part");
    m_src.u64le();   // RIFF size
    DataSize = m_src.u64le();
    SampleCount = m_src.u64le();
    // Back to the body, as Next promises its caller, after the three sizes were read from it.
    m_src.seek(chunk.BodyStart);
}

} // namespace qm::tags
