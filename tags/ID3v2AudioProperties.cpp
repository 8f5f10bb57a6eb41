// Audio properties of WAV/RF64, AIFF/AIFC, DSF and MPEG files, read beside
// the ID3v2 tag.
#include "tags/ID3v2AudioProperties.h"

#include "tags/RiffChunks.h"
#include "tags/TagNumbers.h"
#include "tags/TextCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm::tags {

namespace {

// Puts the source back where a property reader found it, however it ends.
class PositionGuard {
public:
    explicit PositionGuard(ByteSource& src) : m_src(src), m_pos(src.pos()) {}
    ~PositionGuard()
    {
        try {
            m_src.seek(m_pos);
        } catch (const ReadError&) {
            // The position came from this source, so it is always valid.
        }
    }

private:
    ByteSource& m_src;
    uint64_t m_pos;
};

// RIFF and IFF chunks of odd size are followed by one pad byte.
uint64_t padded(uint64_t size) { return size + (size & 1); }

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr size_t kWavInfoBytes = 44;
constexpr size_t kMaxSyncAttempts = 4097;

// kbit/s by [table][index]; index 0 is free format, 15 is invalid.
constexpr uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},   // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},      // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},       // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},      // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},           // MPEG-2/2.5 Layer II, III
};

constexpr uint32_t kSampleRates[3][3] = {
    {44100, 48000, 32000},   // MPEG-1
    {22050, 24000, 16000},   // MPEG-2
    {11025, 12000, 8000},    // MPEG-2.5
};

bool isSyncSecond(uint8_t b)
{
    switch (b) {
    case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xF2: case 0xF3: case 0xE3:
        return true;
    default:
        return false;
    }
}

} // namespace

bool findIffChunk(ByteSource& src, const char* id, uint64_t end, uint32_t& size)
{
    while (src.pos() + 8 <= end) {
        char cid[4];
        src.readExact(cid, 4);
        size = src.u32be();
        if (std::memcmp(cid, id, 4) == 0)
            return true;
        src.skip(padded(size));
    }
    return false;
}

void TID3v2AudioProperties::ReadWAVProperties(ByteSource& src, uint64_t start)
{
    PositionGuard guard(src);
    try {
        TRiffChunkWalker walker(src, start, false);
        TRiffChunk fmt;
        if (!walker.Find(fmt, "fmt "))
            return;
        // The chunk's size field and the 40 bytes after it, whatever the
        // chunk's own size.
        src.seek(fmt.BodyStart - 4);
        uint8_t b[kWavInfoBytes] = {};
        src.readUpTo(b, sizeof b);
        ByteView v(b, sizeof b);
        WAVInfo.ChunkSize = v.u32le();
        WAVInfo.FormatTag = v.u16le();
        WAVInfo.Channels = v.u16le();
        WAVInfo.SamplesPerSec = v.u32le();
        WAVInfo.AvgBytesPerSec = v.u32le();
        WAVInfo.BlockAlign = v.u16le();
        WAVInfo.BitsPerSample = v.u16le();
        if (WAVInfo.FormatTag == kWaveFormatExtensible) {
            WAVInfo.ExtensionSize = v.u16le();
            WAVInfo.ValidBitsPerSample = v.u16le();
            WAVInfo.ChannelMask = v.u32le();
            v.readExact(WAVInfo.SubFormat.data(), 16);
        }
        if (walker.IsRF64()) {
            SampleCount = walker.SampleCount.value_or(0);
        } else {
            uint64_t dataSize = 0;
            try {
                TRiffChunk data;
                if (walker.Find(data, "data"))
                    dataSize = data.Size;
            } catch (const ReadError&) {
                dataSize = 0;   // a damaged chunk before any data chunk: no samples
            }
            SampleCount = WAVInfo.BlockAlign ? dataSize / WAVInfo.BlockAlign : 0;
        }
    } catch (const ReadError&) {
        // A damaged header keeps what was read so far.
    }
    Duration = WAVInfo.SamplesPerSec ? double(SampleCount) / WAVInfo.SamplesPerSec : 0.0;
    Bitrate = static_cast<int32_t>(WAVInfo.AvgBytesPerSec / 125);
}

void TID3v2AudioProperties::ReadAIFFProperties(ByteSource& src, uint64_t start)
{
    PositionGuard guard(src);
    uint64_t soundBytes = 0;
    try {
        src.seek(start);
        if (!src.readTag4("FORM"))
            return;
        uint32_t formSize = src.u32be();
        char form[4];
        src.readExact(form, 4);
        bool aifc = std::memcmp(form, "AIFC", 4) == 0;
        if (!aifc && std::memcmp(form, "AIFF", 4) != 0)
            return;
        const uint64_t first = src.pos();
        // Chunks lie inside the FORM chunk (and the file).
        const uint64_t end = std::min<uint64_t>(start + 8 + uint64_t(formSize), src.size());
        uint32_t size = 0;
        auto find = [&](const char* id) {
            src.seek(first);
            return findIffChunk(src, id, end, size);
        };
        bool haveComm = false;
        try {
            haveComm = find("COMM");
        } catch (const ReadError&) {
        }
        if (haveComm) {
            AIFFInfo.Channels = src.u16be();
            AIFFInfo.SampleFrames = src.u32be();
            AIFFInfo.SampleSize = src.u16be();
            uint8_t rate[10];
            src.readExact(rate, sizeof rate);
            AIFFInfo.SampleRate = extended80ToDouble(rate);
            if (aifc) {
                QByteArray type = src.readBytes(4);
                AIFFInfo.CompressionType = decodeLatin1(type);
                uint8_t n = src.u8();
                AIFFInfo.CompressionName = decodeAnsi(src.readBytes(n));
            }
        }
        try {
            if (find("SSND"))
                soundBytes = size;
        } catch (const ReadError&) {
        }
    } catch (const ReadError&) {
        // A damaged header keeps what was read so far.
    }
    double rate = AIFFInfo.SampleRate;
    Duration = (rate > 0 && std::isfinite(rate)) ? AIFFInfo.SampleFrames / rate : 0.0;
    Bitrate = Duration > 0 ? truncToInt32(double(soundBytes) / (Duration * 125) + 0.5) : 0;
}

void TID3v2AudioProperties::ReadDSFProperties(ByteSource& src, uint64_t start)
{
    PositionGuard guard(src);
    try {
        src.seek(start + 4);
        uint64_t chunkSize = src.u64le();
        if (chunkSize < 12)
            return;
        src.skip(chunkSize - 12);
        if (!src.readTag4("fmt "))
            return;
        src.skip(8);
        DSFInfo.FormatVersion = src.u32le();
        DSFInfo.FormatID = src.u32le();
        uint32_t type = src.u32le();
        DSFInfo.ChannelType = (type >= 1 && type <= 7) ? static_cast<uint8_t>(type) : 0;
        DSFInfo.ChannelCount = src.u32le();
        DSFInfo.SamplingFrequency = src.u32le();
        DSFInfo.BitsPerSample = src.u32le();
        DSFInfo.SampleCount = src.u64le();
        DSFInfo.BlockSizePerChannel = src.u32le();
    } catch (const ReadError&) {
        // A damaged header keeps what was read so far.
    }
    DSFInfo.Duration = DSFInfo.SamplingFrequency
                           ? double(DSFInfo.SampleCount) / DSFInfo.SamplingFrequency : 0.0;
    Duration = DSFInfo.Duration;
    SampleCount = DSFInfo.SampleCount;
    if (Duration > 0) {
        double bits = double(DSFInfo.ChannelCount) * double(DSFInfo.SampleCount)
                      * double(DSFInfo.BitsPerSample);
        Bitrate = static_cast<int32_t>(
            std::min<int64_t>(roundHalfEven(bits / 8 / Duration / 125), INT32_MAX));
    }
}

bool TID3v2AudioProperties::FindAudioFrame(ByteSource& src)
{
    // Each attempt reads one byte, and a second one after FF; a second byte
    // that is not a sync byte is not looked at again (FF FF FB is missed).
    const uint64_t from = src.pos();
    uint8_t buf[2 * kMaxSyncAttempts];
    size_t n = src.readUpTo(buf, sizeof buf);
    size_t i = 0;
    for (size_t attempt = 0; attempt < kMaxSyncAttempts && i < n; ++attempt) {
        if (buf[i++] != 0xFF)
            continue;
        if (i >= n)
            break;
        if (isSyncSecond(buf[i++])) {
            src.seek(from + i - 2);
            FileType = ftMPEG;
            ReadMPEGHeader(src);
            ReadVBRHeader(src);
            return true;
        }
    }
    src.seek(from);
    return false;
}

void TID3v2AudioProperties::ReadMPEGHeader(ByteSource& src)
{
    PositionGuard guard(src);
    MPEGInfo.Position = static_cast<int64_t>(src.pos());
    uint32_t h;
    try {
        h = src.u32be();
    } catch (const ReadError&) {
        return;
    }
    TMPEGInfo& m = MPEGInfo;
    m.Header = h;
    static constexpr uint8_t kVersions[4] = {3, 0, 2, 1};
    static constexpr uint8_t kLayers[4] = {0, 3, 2, 1};
    static constexpr uint8_t kModes[4] = {4, 3, 2, 1};
    static constexpr uint8_t kEmphasis[4] = {1, 2, 0, 3};
    m.MPEGVersion = kVersions[(h >> 19) & 3];
    m.Layer = kLayers[(h >> 17) & 3];
    m.CRCProtected = !((h >> 16) & 1);
    unsigned bitrateIndex = (h >> 12) & 15;
    unsigned rateIndex = (h >> 10) & 3;
    m.Padding = (h >> 9) & 1;
    m.Private = (h >> 8) & 1;
    m.ChannelMode = kModes[(h >> 6) & 3];
    m.ModeExtension = m.ChannelMode == 3 ? static_cast<uint8_t>(((h >> 4) & 3) + 1) : 0;
    m.RightsFlag = (h >> 3) & 1;
    m.MasterFlag = (h >> 2) & 1;
    m.Emphasis = kEmphasis[h & 3];

    m.Bitrate = 0;
    if (m.MPEGVersion != 0 && m.Layer != 0) {
        // A reserved version or layer has no table.
        if (bitrateIndex == 0) {
            m.Bitrate = 65535;
        } else {
            int table = m.MPEGVersion == 1 ? m.Layer - 1 : (m.Layer == 1 ? 3 : 4);
            m.Bitrate = kBitrates[table][bitrateIndex];
        }
    }
    m.SampleRate = (m.MPEGVersion != 0 && rateIndex < 3) ? kSampleRates[m.MPEGVersion - 1][rateIndex] : 0;
    Bitrate = static_cast<int32_t>(m.Bitrate);
}

void TID3v2AudioProperties::ReadVBRHeader(ByteSource& src)
{
    PositionGuard guard(src);
    TMPEGInfo& m = MPEGInfo;
    const uint64_t frame = static_cast<uint64_t>(m.Position);
    bool mono = m.ChannelMode == 1;
    uint64_t side = m.MPEGVersion == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    try {
        src.seek(frame + side + 4);
        char tag[4];
        src.readExact(tag, 4);
        if (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0) {
            m.VBR = true;
            uint32_t flags = src.u32be();
            if (flags & 1)
                m.Frames = src.u32be();
            if (flags & 2)
                m.Bytes = src.u32be();
            return;
        }
        src.seek(frame + 36);
        if (src.readTag4("VBRI")) {
            m.VBR = true;
            src.skip(4);      // version and delay
            src.u16be();      // quality
            m.Bytes = src.u32be();
            m.Frames = src.u32be();
        }
    } catch (const ReadError&) {
        // A frame at the end of the file has no VBR header.
    }
}

} // namespace qm::tags
