// The audio data bytes of a file, from the structures the tag readers walk.
#include "tags/AudioDataSize.h"

#include "tags/APEv2Reader.h"
#include "tags/FlacReader.h"
#include "tags/ID3v1Reader.h"
#include "tags/ID3v2AudioProperties.h"
#include "tags/ID3v2TagSize.h"
#include "tags/MP4Reader.h"
#include "tags/OggStream.h"
#include "tags/RiffChunks.h"

#include <algorithm>
#include <cstring>

namespace qm::tags {

namespace {

constexpr uint64_t kApeFooterBytes = 32;
constexpr uint32_t kApeHasHeader = 0x80000000u;
// "LYRICSBEGIN" is inside the size Lyrics3 declares; its six size digits and
// "LYRICS200" are not.
constexpr uint64_t kLyricsTrailerBytes = 15;

bool HasAt(ByteSource& src, uint64_t at, const char* text, size_t n)
{
    char bytes[16];
    if (at + n > src.size())
        return false;
    src.seek(at);
    return src.readUpTo(bytes, n) == n && std::memcmp(bytes, text, n) == 0;
}

// The APEv2 tag, Lyrics3 block and ID3v1 tag at the end of the file.
uint64_t TrailingTagBytes(ByteSource& src)
{
    const uint64_t size = src.size();
    uint64_t bytes = 0;
    // An APEv2 footer that ends the file: whatever "TAG" stands 128 bytes
    // before the end is then item bytes, not an ID3v1 tag.
    const bool apeEndsFile = size >= kApeFooterBytes && HasAt(src, size - kApeFooterBytes, "APETAGEX", 8);
    if (!apeEndsFile) {
        TID3v1Tag id3v1;
        id3v1.Load(src);
        if (id3v1.Loaded) {
            bytes += TID3v1Tag::kTagBytes;
            if (!id3v1.LyricsFrames.empty())
                bytes += id3v1.LyricsSize + kLyricsTrailerBytes;
        }
    }
    TAPEv2Tag ape;
    if (ape.Load(src).Code == TAPEv2Tag::kResultOk)
        bytes += uint64_t(ape.Size) + ((ape.Flags & kApeHasHeader) ? kApeFooterBytes : 0);
    return bytes;
}

// The bytes from `start` to the end less the tags there; none when nothing
// is left.
std::optional<uint64_t> UpToTrailingTags(ByteSource& src, uint64_t start)
{
    const uint64_t end = start + TrailingTagBytes(src);
    if (end >= src.size())
        return std::nullopt;
    return src.size() - end;
}

// Ogg: the header pages carry the codec set-up, the comments and the
// pictures. They have granule position 0, or -1 where a long comment packet
// ends on none of them; the first page of sound has a position of its own.
std::optional<uint64_t> OggAudioBytes(ByteSource& src, uint64_t start)
{
    src.seek(start);
    QByteArray payload;
    for (;;) {
        TOGGStream ogg(src);
        if (!ogg.PeekIsPage())
            return std::nullopt;
        uint64_t granule = 0;
        for (int i = 13; i >= 6; --i)
            granule = (granule << 8) | ogg.Peek[size_t(i)];
        if (granule != 0 && granule != ~uint64_t(0))
            break;
        payload.clear();
        if (!ogg.ReadPage(payload))
            return std::nullopt;
    }
    return UpToTrailingTags(src, src.pos());
}

std::optional<uint64_t> ClippedChunk(uint64_t size, uint64_t bodyStart, uint64_t fileSize)
{
    if (bodyStart >= fileSize)
        return std::nullopt;
    const uint64_t bytes = std::min(size, fileSize - bodyStart);
    return bytes > 0 ? std::optional<uint64_t>(bytes) : std::nullopt;
}

} // namespace

std::optional<uint64_t> AudioDataBytes(ByteSource& source)
{
    try {
        const uint64_t size = source.size();
        if (MP4MediaDataBytes(source) > 0) {
            source.seek(0);
            return std::min(MP4MediaDataBytes(source), size);
        }
        source.seek(0);
        const uint64_t start = ID3v2TagSize(source);
        if (HasAt(source, start, "fLaC", 4)) {
            // The frames start where the last metadata block ends; a walk
            // that ended inside a block cannot tell where that is.
            TFlacTag flac;
            if (flac.ReadMetadata(source, false) == TFlacTag::kResultDamaged || !flac.IsValid()
                || flac.AudioStart <= 0)
                return std::nullopt;
            return UpToTrailingTags(source, uint64_t(flac.AudioStart));
        }
        if (HasAt(source, start, "OggS", 4))
            return OggAudioBytes(source, start);
        if (HasAt(source, start, "RIFF", 4) || HasAt(source, start, "RF64", 4)) {
            TRiffChunkWalker walker(source, start, false);
            TRiffChunk data;
            if (!walker.IsWave() || !walker.Find(data, "data"))
                return std::nullopt;
            return ClippedChunk(data.Size, data.BodyStart, size);
        }
        if (HasAt(source, start, "FORM", 4)
            && (HasAt(source, start + 8, "AIFF", 4) || HasAt(source, start + 8, "AIFC", 4))) {
            source.seek(start + 12);
            uint32_t chunk = 0;
            if (!findIffChunk(source, "SSND", size, chunk))
                return std::nullopt;
            return ClippedChunk(chunk, source.pos(), size);
        }
        return UpToTrailingTags(source, start);
    } catch (const ReadError&) {
        return std::nullopt;
    }
}

} // namespace qm::tags
