// The ID3v2 reader's own record of the file it reads: the format values of
// WAV/RF64, AIFF/AIFC and DSF containers and, for MPEG audio after a tag, the
// first frame header and a Xing, Info or VBRI header, with a duration and a
// bit rate derived from them. Nothing in Quavermint relies on these values,
// so reading them never fails the tag: a damaged header leaves zeros.
#pragma once

#include "tags/ByteSource.h"

#include <QString>

#include <array>
#include <cstdint>

namespace qm::tags {

enum TID3v2FileType : uint8_t {
    ftNone = 0,
    ftMPEG = 1,
    ftWAV = 2,
    ftRF64 = 3,
    ftAIFF = 4,
    ftDSF = 5,
};

struct TMPEGInfo {
    int64_t Position = 0;
    uint32_t Header = 0;
    uint8_t MPEGVersion = 0;     // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved
    uint8_t Layer = 0;           // 1..3, 0 reserved
    bool CRCProtected = false;
    uint32_t Bitrate = 0;        // kbit/s; 65535 for free format
    uint32_t SampleRate = 0;     // Hz
    bool Padding = false;
    bool Private = false;
    uint8_t ChannelMode = 0;     // 1 mono, 2 dual channel, 3 joint stereo, 4 stereo
    uint8_t ModeExtension = 0;   // joint stereo only: the field value plus 1
    bool RightsFlag = false;
    bool MasterFlag = false;
    uint8_t Emphasis = 0;        // field values 0, 1, 2, 3 stored as 1, 2, 0, 3
    bool VBR = false;
    uint64_t Frames = 0;
    uint64_t Bytes = 0;
};

// The 44 bytes from the "fmt " chunk's size field on, little-endian.
struct TWAVInfo {
    uint32_t ChunkSize = 0;
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint16_t ExtensionSize = 0;
    uint16_t ValidBitsPerSample = 0;
    uint32_t ChannelMask = 0;
    std::array<uint8_t, 16> SubFormat{};
};

struct TAIFFInformation {
    uint16_t Channels = 0;
    uint32_t SampleFrames = 0;
    uint16_t SampleSize = 0;
    double SampleRate = 0;
    QString CompressionType;
    QString CompressionName;
};

struct TDSFInfo {
    uint32_t FormatVersion = 0;
    uint32_t FormatID = 0;
    uint8_t ChannelType = 0;     // 1..7 as stored, other values 0
    uint32_t ChannelCount = 0;
    uint32_t SamplingFrequency = 0;
    uint32_t BitsPerSample = 0;
    uint64_t SampleCount = 0;
    uint32_t BlockSizePerChannel = 0;
    double Duration = 0;
};

// Walks the IFF chunks of an AIFF/AIFC file (big-endian sizes) from the
// source's position while a chunk header fits before `end`, stepping over
// the pad byte after a chunk of odd size. True with the source at the data
// of the first chunk `id` and its size in `size`; false when there is none.
// Throws ReadError when a chunk runs past the source's limit. WAVE files
// have their own walk (RiffChunks.h).
bool findIffChunk(ByteSource& src, const char* id, uint64_t end, uint32_t& size);

// The properties part of the ID3v2 reader. Each Read* starts at `start`,
// the position where the file's reading began, puts the source back where
// it was and never throws; FindAudioFrame leaves the source at the frame.
class TID3v2AudioProperties {
public:
    void ClearAudioProperties() { *this = TID3v2AudioProperties(); }

    void ReadWAVProperties(ByteSource& src, uint64_t start);
    void ReadAIFFProperties(ByteSource& src, uint64_t start);
    void ReadDSFProperties(ByteSource& src, uint64_t start);
    // Looks for an MPEG frame header from the source's position (at most
    // 4097 attempts, never past the end) and, when one is found, reads it
    // and any VBR header behind it.
    bool FindAudioFrame(ByteSource& src);
    void ReadMPEGHeader(ByteSource& src);
    void ReadVBRHeader(ByteSource& src);

    TID3v2FileType FileType = ftNone;
    double Duration = 0;
    uint64_t SampleCount = 0;
    int32_t Bitrate = 0;
    TMPEGInfo MPEGInfo;
    TWAVInfo WAVInfo;
    TAIFFInformation AIFFInfo;
    TDSFInfo DSFInfo;
};

} // namespace qm::tags
