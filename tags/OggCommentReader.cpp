// The Ogg Vorbis and Opus comment reader and its base64 picture decoder.
#include "tags/OggCommentReader.h"

#include "tags/ByteSizeText.h"
#include "tags/ItemList.h"
#include "tags/TextCodecs.h"

#include <cstring>
#include <limits>

namespace qm::tags {

namespace {

constexpr char kOpusMagic[] = "OpusTags";
constexpr size_t kOpusMagicBytes = 8;
// The hex escape ends before the "v", so the literal is the byte 3 and six letters, seven bytes
// without the closing zero.
constexpr char kVorbisMagic[] = "\x03vorbis";
constexpr size_t kVorbisMagicBytes = 7;
// Compared case-sensitively below, which works because readCommentHeader upper-cases each name
// before it compares.
const QString kPictureItemName = QStringLiteral("METADATA_BLOCK_PICTURE");

// The comment packet, grown page by page as the parse needs more of it.
class PacketReader {
public:
    // `pos` must not lie beyond the end of `packet`. The caller has just matched a magic of that
    // length, so it holds.
    PacketReader(TOGGStream& ogg, QByteArray& packet, size_t pos)
        : m_ogg(ogg), m_packet(packet), m_pos(pos) {}

    // Unsigned subtraction: a position past the packet's end would wrap to a huge count and make
    // topUp believe the bytes are there.
    uint64_t held() const { return static_cast<uint64_t>(m_packet.size()) - m_pos; }

    // Appends pages until n bytes lie beyond the position; throws when the
    // pages or the file end first.
    void topUp(uint64_t n)
    {
        // One page may bring fewer bytes than are missing, so a long item, such as a picture,
        // takes as many rounds as it has pages.
        while (held() < n) {
            if (!m_ogg.ReadPage(m_packet))
                throw ReadError("the Ogg pages end inside the comment header");
        }
    }
    uint32_t u32le()
    {
        topUp(4);
        ByteView view(current(), 4);
        m_pos += 4;
        return view.u32le();
    }
    // The pointer holds only until the next topUp, since appending a page may move the packet's
    // buffer. Take it after topUp, not before.
    const uint8_t* current() const
    {
        return reinterpret_cast<const uint8_t*>(m_packet.constData()) + m_pos;
    }
    // Unchecked: the caller must have topped up at least n bytes first, or held() wraps.
    void skip(size_t n) { m_pos += n; }

private:
    TOGGStream& m_ogg;
    QByteArray& m_packet;
    size_t m_pos;
};

// A length field of the comment header, checked before anything is read
// for it: negative (as the format's signed 32 bits) or longer than what the
// pages held and the rest of the file could give ends the parse.
uint64_t checkedLength(uint32_t length, const PacketReader& packet, const ByteSource& source)
{
    if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        throw ReadError("a negative length in the comment header");
    // An upper bound only, since the rest of the file also holds page headers and other packets. A
    // length that passes can still make topUp throw, but an absurd one is refused before any page
    // is read for it.
    if (length > packet.held() + source.remaining())
        throw ReadError("a length in the comment header runs past the end of the file");
    return length;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Gathers four characters of six bits each and turns them into three bytes: "TWFu" is 19, 22, 5,
// 46 and gives 77, 97, 110, or "Man". Padding does not end the decoding; characters after it start
// a new group.
QByteArray decodeBase64Lenient(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    uint8_t group[4] = {};
    bool padding[4] = {};
    int filled = 0;
    auto appendGroup = [&](int bytes) {
        const uint8_t b[3] = {
            static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)),
            static_cast<uint8_t>(((group[1] & 0x0F) << 4) | (group[2] >> 2)),
            static_cast<uint8_t>(((group[2] & 0x03) << 6) | group[3]),
        };
        out.append(reinterpret_cast<const char*>(b), bytes);
    };
    for (char c : text) {
        const int value = base64Value(c);
        if (value < 0 && c != '=')
            continue;   // line breaks, blanks and other strays
        group[filled] = static_cast<uint8_t>(value < 0 ? 0 : value);
        padding[filled] = value < 0;
        if (++filled == 4) {
            // "TQ==" has padding in the third place and gives one byte; "TWE=" has it only in the
            // fourth and gives two.
            appendGroup(padding[2] ? 1 : padding[3] ? 2 : 3);
            filled = 0;
            // Zeroed so that an unpadded tail finds zero bits in the places it does not fill. The
            // padding flags need no reset, as each is rewritten when its place is filled.
            std::memset(group, 0, sizeof group);
        }
    }
    // An unpadded tail of two or three characters still carries whole bytes.
    if (filled >= 2)
        appendGroup(padding[2] || filled == 2 ? 1 : 2);
    // A single character left over holds only six bits, less than a byte, and adds nothing.
    return out;
}

QString TOpusTagFrame::GetAsText() const
{
    switch (Format) {
    case kFormatText:
        return decodeUtf8Strict(Stream);
    case kFormatCoverArt:
        // After a load, Stream still holds the base64 text, so this size is about a third larger
        // than the decoded block.
        return QStringLiteral("COVER ART BINARY ") + ByteSizeText(Stream.size());
    case kFormatBinary:
        return QStringLiteral("BINARY ") + ByteSizeText(Stream.size());
    default:
        return {};
    }
}

void TOpusTag::Clear()
{
    DeleteAllFrames();
    FileName.clear();
    Vendor.clear();
    Loaded = false;
}

// The list owns the frame. The pointer survives later additions, because the vector moves only its
// unique_ptrs, but not the frame's removal.
TOpusTagFrame* TOpusTag::AddFrame(const QString& name)
{
    countLoadedItem();
    auto frame = std::make_unique<TOpusTagFrame>();
    frame->Name = name;
    frame->Parent = this;
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

bool TOpusTag::DeleteFrame(int index)
{
    return eraseItemAt(Frames, index);
}

void TOpusTag::DeleteAllFrames()
{
    Frames.clear();
}

// Names may repeat, as with several artists; this finds the first one only.
int TOpusTag::IndexOfFrame(const QString& name) const
{
    for (int i = 0; i < FrameCount(); ++i) {
        if (asciiEqualsNoCase(Frames[static_cast<size_t>(i)]->Name, name))
            return i;
    }
    return -1;
}

int TOpusTag::read(ByteSource& source, const QString& fileName)
{
    Clear();
    StreamKind = kStreamNone;
    const uint64_t start = source.pos();
    try {
        Loaded = readCommentHeader(source);
    } catch (const ReadError& error) {
        // Damaged or cut short: not found. Items read before stay in Frames.
        Loaded = false;
        failed(kResultNotFound, error);
    }
    // Put back on success and failure alike, so the caller finds the source where it was.
    source.seek(start);
    if (Loaded)
        FileName = fileName;
    return Loaded ? kResultOk : kResultNotFound;
}

// Returns false when the data is not an Ogg stream of a known kind, and throws ReadError when a
// recognised header is damaged; read() turns both into "not found".
bool TOpusTag::readCommentHeader(ByteSource& source)
{
    ID3v2Size = ID3v2TagSize(source);
    FileSize = static_cast<int64_t>(source.size());
    // Needed even for size 0, because ID3v2TagSize has already read from the start of the source.
    source.seek(static_cast<uint64_t>(ID3v2Size));
    TOGGStream ogg(source);
    if (!ogg.PeekIsPage())
        return false;
    QByteArray identification;
    QByteArray packet;
    // The first two pages go into separate buffers so that the comment packet begins with its
    // magic. Later pages are appended to the second buffer on demand.
    if (!ogg.ReadPage(identification) || !ogg.ReadPage(packet))
        return false;

    size_t magic = 0;
    if (packet.startsWith(QByteArray::fromRawData(kOpusMagic, kOpusMagicBytes))) {
        StreamKind = kStreamOpus;
        magic = kOpusMagicBytes;
        // The identification header is the first page's packet.
        std::memcpy(OpusHead.data(), identification.constData(),
                    std::min<size_t>(OpusHead.size(), identification.size()));
    } else if (packet.startsWith(QByteArray::fromRawData(kVorbisMagic, kVorbisMagicBytes))) {
        StreamKind = kStreamVorbis;
        magic = kVorbisMagicBytes;
        std::memcpy(VorbisIdentification.data(), identification.constData(),
                    std::min<size_t>(VorbisIdentification.size(), identification.size()));
    } else {
        return false;
    }

    PacketReader reader(ogg, packet, magic);
    const uint64_t vendorLength = checkedLength(reader.u32le(), reader, source);
    reader.topUp(vendorLength);
    Vendor = decodeUtf8Strict(reader.current(), vendorLength);
    reader.skip(vendorLength);
    // A count above 2147483647 turns negative: the loop is skipped, and the header still counts as
    // read, with its vendor.
    CommentCount = static_cast<int32_t>(reader.u32le());
    if (CommentCount < 0)
        passedOver(QStringLiteral("the Ogg comment count is damaged"));
    // An inflated count cannot run on for long, as each round needs at least four more bytes and
    // topUp throws once the pages end.
    for (int32_t i = 0; i < CommentCount; ++i) {
        const uint64_t length = checkedLength(reader.u32le(), reader, source);
        reader.topUp(length);
        const uint8_t* item = reader.current();
        // The first "=" splits the item, so a value may contain more: "TITLE=a=b" has 5 name bytes
        // and a value of 9 - 5 - 1 = 3 bytes, "a=b".
        const auto* eq = static_cast<const uint8_t*>(std::memchr(item, '=', length));
        // An item without "=", or not valid UTF-8, is dropped.
        if (!eq || !isValidUtf8(item, length))
            passedOver(QStringLiteral("an Ogg comment is not NAME=value in UTF-8"));
        if (eq && isValidUtf8(item, length)) {
            const size_t nameBytes = static_cast<size_t>(eq - item);
            TOpusTagFrame* frame = AddFrame(asciiUpper(decodeUtf8Strict(item, nameBytes)));
            // A deep copy, since the packet's buffer may move at the next topUp and is gone when
            // this method returns.
            frame->Stream = QByteArray(reinterpret_cast<const char*>(eq + 1),
                                       static_cast<qsizetype>(length - nameBytes - 1));
            frame->Format = frame->Name == kPictureItemName ? TOpusTagFrame::kFormatCoverArt
                                                            : TOpusTagFrame::kFormatText;
        }
        // Dropped items are skipped too; otherwise the next length would be read from the middle
        // of their text.
        reader.skip(length);
    }
    // Vorbis puts a framing byte after the items; nothing after them is read.
    return true;
}

bool TOpusTag::GetCoverArt(int index, QByteArray& destination, TOpusVorbisCoverArtInfo& info) const
{
    info = {};
    if (index < 0 || index >= FrameCount() || Frames[static_cast<size_t>(index)]->Name != kPictureItemName)
        return false;
    const QByteArray block = decodeBase64Lenient(Frames[static_cast<size_t>(index)]->Stream);
    ByteView view(block);
    try {
        // Read into a local first, so that `info` stays blank and `destination` untouched when the
        // picture data turns out to be cut short.
        TOpusVorbisCoverArtInfo read = ReadPictureInfo(view, PictureMimeText::Utf8);
        destination = view.readBytes(static_cast<size_t>(read.SizeOfPictureData));
        info = read;
    } catch (const ReadError&) {
        return false;   // a broken picture is no picture
    }
    return true;
}

} // namespace qm::tags
