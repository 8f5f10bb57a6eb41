// The FLAC metadata reader.
#include "tags/FlacReader.h"

#include "tags/ItemList.h"
#include "tags/TagNumbers.h"
#include "tags/TextCodecs.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qm::tags {

namespace {

// An Ogg FLAC stream's first page holds one 51-byte packet right after its
// 27-byte header and single lacing value.
constexpr uint64_t kOggFirstPacketOffset = 28;
constexpr uint8_t kLastBlockFlag = 0x80;
constexpr uint8_t kBlockTypeMask = 0x7F;

uint32_t be24(const uint8_t* b)
{
    return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
}

uint32_t be32(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

} // namespace

QString TVorbisComment::GetAsText() const
{
    if (Format != 1)
        return {};
    QByteArray bytes = Stream;
    for (char& c : bytes) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 && b != '\r' && b != '\n')
            c = ' ';
    }
    return decodeUtf8Strict(bytes);
}

// ---------------------------------------------------------------------------

// The bytes the metadata walk reads: the file itself for native FLAC, or the
// Ogg packets, topped up page by page as the walk needs more.
class TFlacTag::BlockInput {
public:
    explicit BlockInput(ByteSource& file) : m_file(file) {}
    BlockInput(ByteSource& file, TOGGStream& ogg) : m_file(file), m_ogg(&ogg)
    {
        if (!m_ogg->ReadPage(m_packets))
            throw ReadError("the Ogg stream ends before its second page");
    }

    // Makes n bytes available at the position, or throws when the file or
    // the pages end first.
    void need(uint64_t n)
    {
        if (!m_ogg) {
            if (n > m_file.remaining())
                throw ReadError("a metadata block runs past the end of the file");
            return;
        }
        // The bytes before the last read, take or skip are never looked at
        // again (back() returns only into that last one): they are let go,
        // so that metadata of many pages is not held whole.
        if (m_mark >= kKeptBehind) {
            m_packets = m_packets.mid(static_cast<qsizetype>(m_mark));
            m_pos -= m_mark;
            m_mark = 0;
        }
        while (static_cast<uint64_t>(m_packets.size()) - m_pos < n) {
            if (!m_ogg->ReadPage(m_packets))
                throw ReadError("the Ogg pages end inside a metadata block");
        }
    }
    void read(uint8_t* dst, size_t n)
    {
        need(n);
        if (!m_ogg) {
            m_file.readExact(dst, n);
            return;
        }
        m_mark = m_pos;
        std::memcpy(dst, m_packets.constData() + m_pos, n);
        m_pos += n;
    }
    // The next n bytes, or a throw when the file or the pages end first.
    QByteArray take(uint64_t n)
    {
        need(n);
        if (!m_ogg)
            return m_file.readBytes(n);
        m_mark = m_pos;
        QByteArray out = m_packets.mid(static_cast<qsizetype>(m_pos), static_cast<qsizetype>(n));
        m_pos += static_cast<size_t>(n);
        return out;
    }
    // Passes over the next n bytes, or throws when the file or the pages
    // end first. The pages of what is passed over are read one at a time
    // and not kept.
    void skip(uint64_t n)
    {
        if (!m_ogg) {
            need(n);
            m_file.skip(n);
            return;
        }
        const uint64_t held = static_cast<uint64_t>(m_packets.size()) - m_pos;
        if (n <= held) {
            m_mark = m_pos;
            m_pos += static_cast<size_t>(n);
            return;
        }
        n -= held;
        m_packets.clear();
        m_pos = m_mark = 0;
        while (n > 0) {
            QByteArray page;
            if (!m_ogg->ReadPage(page))
                throw ReadError("the Ogg pages end inside a metadata block");
            const auto size = static_cast<uint64_t>(page.size());
            if (size > n)
                m_packets = page.mid(static_cast<qsizetype>(n));
            n -= std::min(size, n);
        }
    }
    // Whether a block header at the position could start a block: a type
    // the walk knows, with a body that fits in what is left.
    bool blockFits()
    {
        try {
            uint8_t header[4];
            need(sizeof header);
            if (!m_ogg) {
                const uint64_t at = m_file.pos();
                m_file.readExact(header, sizeof header);
                m_file.seek(at);
            } else {
                std::memcpy(header, m_packets.constData() + m_pos, sizeof header);
            }
            if ((header[0] & kBlockTypeMask) > kPicture)
                return false;
            need(sizeof header + be24(header + 1));
            return true;
        } catch (const ReadError&) {
            return false;
        }
    }
    // Steps back over bytes just taken.
    void back(uint64_t n)
    {
        if (!m_ogg)
            m_file.seek(m_file.pos() - n);
        else
            m_pos -= static_cast<size_t>(n);
    }

private:
    // Bytes of consumed packets kept before they are let go.
    static constexpr size_t kKeptBehind = 1 << 20;

    ByteSource& m_file;
    TOGGStream* m_ogg = nullptr;
    QByteArray m_packets;
    size_t m_pos = 0;
    // Where the last read, take or skip started.
    size_t m_mark = 0;
};

void TFlacTag::Clear()
{
    ClearParts(true, true);
    Loaded = false;
    Vendor.clear();
}

void TFlacTag::ClearParts(bool streamInfo, bool tags)
{
    if (streamInfo) {
        OggFlacHeader.fill(0);
        AudioStart = 0;
        Channels = 0;
        SampleRate = 0;
        BitsPerSample = 0;
        Bitrate = 0;   // a stale rate of the previous file must not survive
        FileSize = 0;
        TotalSamples = 0;
        Container = kContainerNone;
        OtherBlocks.clear();
    }
    if (tags) {
        Vendor.clear();
        Comments.clear();
        Pictures.clear();
    }
}

bool TFlacTag::IsValid() const
{
    bool marker = false;
    if (Container == kContainerFlac)
        marker = std::memcmp(StreamInfoHeader.data(), "fLaC", 4) == 0;
    else if (Container == kContainerOgg)
        marker = std::memcmp(OggFlacHeader.data() + 9, "fLaC", 4) == 0;
    return marker && Channels != 0 && SampleRate > 0 && BitsPerSample != 0 && TotalSamples > 0;
}

double TFlacTag::Duration() const
{
    if (!IsValid() || SampleRate <= 0)
        return 0;
    return static_cast<double>(TotalSamples) / SampleRate;
}

TVorbisComment* TFlacTag::AddComment(const QString& name)
{
    countLoadedItem();
    auto comment = std::make_unique<TVorbisComment>();
    comment->Name = name;
    comment->Parent = this;
    Comments.push_back(std::move(comment));
    return Comments.back().get();
}

bool TFlacTag::DeleteComment(int index)
{
    return eraseItemAt(Comments, index);
}

void TFlacTag::DeleteAllComments()
{
    Comments.clear();
}

bool TFlacTag::GetCoverArt(int index, QByteArray& destination, TFlacTagCoverArtInfo& info) const
{
    info = {};
    if (index < 0 || index >= PictureCount())
        return false;
    const TMetaData& picture = Pictures[static_cast<size_t>(index)];
    info = picture.CoverArtInfo;
    destination = picture.Data.mid(info.PictureDataOffset, info.SizeOfPictureData);
    return true;
}

int TFlacTag::read(ByteSource& source, const QString& fileName)
{
    Clear();
    FileName = fileName;
    return ReadMetadata(source, true);
}

int TFlacTag::ReadMetadata(const QString& fileName, bool parseItems)
{
    ClearParts(true, false);
    std::unique_ptr<ByteSource> source = ByteSource::openFile(fileName);
    if (!source)
        return kResultCannotOpen;
    return ReadMetadata(*source, parseItems);
}

void TFlacTag::decodeStreamInfo(const uint8_t* body)
{
    // From byte 10 bit-packed: rate 20 bits, channels-1 3 bits,
    // bits per sample-1 5 bits, then a 36-bit sample count of which only the
    // low 32 bits are kept.
    SampleRate = static_cast<int32_t>((uint32_t(body[10]) << 12) | (uint32_t(body[11]) << 4)
                                      | (body[12] >> 4));
    Channels = static_cast<uint8_t>(((body[12] >> 1) & 0x07) + 1);
    BitsPerSample = static_cast<uint8_t>((((body[12] & 0x01) << 4) | (body[13] >> 4)) + 1);
    TotalSamples = be32(body + 14);
}

int TFlacTag::ReadMetadata(ByteSource& source, bool parseItems)
{
    ClearParts(true, false);
    Loaded = false;
    int result = kResultNotFlac;
    try {
        FileSize = static_cast<int64_t>(source.size());
        const uint64_t offset = ID3v2TagSize(source);
        source.seek(offset);
        StreamInfoHeader.fill(0);
        // A stream too short for the marker and STREAMINFO is not FLAC.
        const bool native = source.readUpTo(StreamInfoHeader.data(), StreamInfoHeader.size())
                                == StreamInfoHeader.size()
                            && std::memcmp(StreamInfoHeader.data(), "fLaC", 4) == 0;
        if (native) {
            Container = kContainerFlac;
            decodeStreamInfo(StreamInfoHeader.data() + 8);
            if (StreamInfoHeader[4] & kLastBlockFlag) {
                result = kResultStreamInfoLast;
            } else {
                BlockInput input(source);
                result = walk(input, parseItems);
            }
        } else {
            source.seek(offset);
            std::array<uint8_t, TOGGStream::kPeekBytes> probe{};
            if (source.readUpTo(probe.data(), probe.size()) < 4
                || std::memcmp(probe.data(), "OggS", 4) != 0)
                return kResultNotFlac;
            if (source.size() >= offset + kOggFirstPacketOffset) {
                source.seek(offset + kOggFirstPacketOffset);
                source.readUpTo(OggFlacHeader.data(), OggFlacHeader.size());
            }
            const auto& h = OggFlacHeader;
            const bool oggFlac = h[0] == 0x7F && std::memcmp(&h[1], "FLAC", 4) == 0 && h[5] == 1
                                 && std::memcmp(&h[9], "fLaC", 4) == 0;
            if (!oggFlac)
                return h[5] != 1 ? kResultOggNotFlac : kResultNotFlac;
            Container = kContainerOgg;
            decodeStreamInfo(&h[17]);
            if (h[13] & kLastBlockFlag) {
                result = kResultStreamInfoLast;
            } else {
                TOGGStream ogg(source);
                BlockInput input(source, ogg);
                result = walk(input, parseItems);
            }
        }
    } catch (const ReadError& error) {
        Loaded = false;
        return failed(kResultDamaged, error);
    }
    if (IsValid()) {
        AudioStart = static_cast<int64_t>(source.pos());
        double kbits = static_cast<double>(FileSize - AudioStart) / 1000 * 8 / Duration();
        Bitrate = static_cast<int32_t>(std::clamp<int64_t>(
            roundHalfEven(kbits), std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max()));
    }
    return result;
}

int TFlacTag::walk(BlockInput& input, bool parseItems)
{
    bool paddingSkipped = false;
    bool commentsRead = false;
    uint64_t otherBytes = 0;   // the bodies of OtherBlocks kept so far
    for (;;) {
        uint8_t header[4];
        input.read(header, sizeof header);
        const uint32_t length = be24(header + 1);
        const uint8_t type = header[0] & kBlockTypeMask;
        if (length != 0) {
            if (type > kPicture) {
                // Unknown block types end the walk: what follows is not
                // metadata we can trust.
                TotalSamples = 0;
                return kResultOk;
            }
            if (type == kVorbisComment) {
                // Both blocks are shown, but a writer keeps only the first:
                // such a file's tags are not read as it will keep them.
                if (commentsRead)
                    passedOver(QStringLiteral("the FLAC file holds more than one comment block"));
                commentsRead = true;
                QByteArray body = input.take(length);
                ByteView view(body);
                ReadVorbisComment(view, parseItems);
                // Bytes left over after the comments (a framing bit, say)
                // are passed over when a block follows the declared end;
                // otherwise the walk goes on where the comment parse
                // stopped.
                if (view.pos() < length && !input.blockFits())
                    input.back(length - view.pos());
            } else if (type == kPadding && !paddingSkipped) {
                paddingSkipped = true;
                input.skip(length);
            } else if (type == kPicture) {
                if (parseItems)
                    AddPictureBlock(input.take(length));
                else
                    input.skip(length);
            } else {
                countLoadedItem();
                TMetaData block;
                std::copy(header, header + 4, block.Header.begin());
                if (otherBytes + length <= kMaxOtherBlockBytes) {
                    otherBytes += length;
                    block.Data = input.take(length);
                } else {
                    input.skip(length);
                }
                block.BlockType = type;
                OtherBlocks.push_back(std::move(block));
            }
        }
        if (header[0] & kLastBlockFlag) {
            Loaded = true;
            return kResultOk;
        }
    }
}

void TFlacTag::ReadVorbisComment(ByteView& body, bool parseItems)
{
    const auto vendorLength = static_cast<int32_t>(body.u32le());
    if (vendorLength > 0)
        Vendor = decodeUtf8Strict(body.readBytes(static_cast<size_t>(vendorLength)));
    const auto count = static_cast<int32_t>(body.u32le());
    if (count < 0)
        passedOver(QStringLiteral("the FLAC comment count is damaged"));
    for (int32_t i = 0; i < count; ++i) {
        const auto length = static_cast<int32_t>(body.u32le());
        if (length < 0)
            passedOver(QStringLiteral("a FLAC comment length is damaged"));
        if (length <= 0)
            continue;
        QByteArray item = body.readBytes(static_cast<size_t>(length));
        if (!parseItems)
            continue;
        // Invalid UTF-8 counts as an item without "=" and is dropped.
        const qsizetype eq = item.indexOf('=');
        if (eq < 0 || !isValidUtf8(reinterpret_cast<const uint8_t*>(item.constData()),
                                   static_cast<size_t>(item.size()))) {
            passedOver(QStringLiteral("a FLAC comment is not NAME=value in UTF-8"));
            continue;
        }
        TVorbisComment* comment = AddComment(asciiUpper(decodeUtf8Strict(item.left(eq))));
        comment->Stream = item.mid(eq + 1);
        comment->Format = 1;
    }
}

TFlacTagCoverArtInfo ReadPictureInfo(ByteView& body, PictureMimeText mimeText)
{
    TFlacTagCoverArtInfo info;
    info.PictureType = body.u32be();
    const QByteArray mime = body.readBytes(body.u32be());
    info.MIMEType = mimeText == PictureMimeText::Utf8 ? decodeUtf8Strict(mime) : decodeLatin1(mime);
    const auto descriptionLength = static_cast<int32_t>(body.u32be());
    if (descriptionLength > 0)
        info.Description = decodeUtf8Strict(body.readBytes(static_cast<size_t>(descriptionLength)));
    info.Width = body.u32be();
    info.Height = body.u32be();
    info.ColorDepth = body.u32be();
    info.ColorCount = body.u32be();
    const uint32_t dataLength = body.u32be();
    if (dataLength > body.remaining())
        throw ReadError("the picture data runs past the end of its block");
    info.PictureDataOffset = static_cast<int32_t>(body.pos());
    info.SizeOfPictureData = static_cast<int32_t>(dataLength);
    return info;
}

void TFlacTag::AddPictureBlock(QByteArray body)
{
    countLoadedItem();
    TMetaData picture;
    picture.Header = {kPicture, 0, 0, 0};
    picture.Data = std::move(body);
    ByteView view(picture.Data);
    picture.CoverArtInfo = ReadPictureInfo(view, PictureMimeText::Latin1);
    Pictures.push_back(std::move(picture));
}

} // namespace qm::tags
