// ID3v2 tag structure (location, headers, frames, unsynchronisation) and
// frame contents.
#include "tags/ID3v2Reader.h"

#include "tags/RiffChunks.h"
#include "tags/TagNumbers.h"
#include "tags/TextCodecs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qm::tags {

namespace {

constexpr int kHeaderBytes = 10;

// Version 2.2 identifiers and their four-character forms, first match wins.
constexpr const char* kV22Ids[][2] = {
    {"PIC", "APIC"}, {"TYE", "TYER"}, {"TCO", "TCON"}, {"BUF", "RBUF"}, {"CNT", "PCNT"},
    {"COM", "COMM"}, {"CRA", "ENCR"}, {"CRM", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
    {"GEO", "GEOB"}, {"IPL", "TIPL"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
    {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"},
    {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCR", "TCOP"}, {"TDA", "TDAT"},
    {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"},
    {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"},
    {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TDR", "TRDA"}, {"TP1", "TPE1"},
    {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
    {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"},
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"},
    {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"},
    {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

bool isIdByte(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// ---- text decoding of frame contents ----
//
// Encoding byte: 0 single-byte, 1 UTF-16 with a byte-order mark, 2 UTF-16
// big-endian without one, 3 UTF-8. Every UTF-16 value may start with its
// own mark, which sets the byte order from there on and is dropped.

enum class Utf16Order { Unknown, LE, BE };

bool isWide(uint8_t enc) { return enc == 1 || enc == 2; }

// The bytes up to a zero byte (or a zero unit when wide), which is consumed
// and not kept, or up to the end.
QByteArray takeToZero(ByteView& v, bool wide)
{
    const uint8_t* p = v.current();
    size_t n = v.remaining();
    size_t len = 0;
    if (!wide) {
        while (len < n && p[len] != 0)
            ++len;
        QByteArray out = v.readBytes(len);
        if (!v.atEnd())
            v.skip(1);
        return out;
    }
    while (len + 1 < n && (p[len] != 0 || p[len + 1] != 0))
        len += 2;
    if (len + 1 >= n) {
        return v.readRest();   // no terminator: up to the end (an odd byte included)
    }
    QByteArray out = v.readBytes(len);
    v.skip(2);
    return out;
}

// Hands each value of the rest of the view, split at zero bytes (or
// units), to `take` in order; a zero at the very end ends the last value and
// adds no empty one. One value at a time: a frame of a million zero bytes
// costs a million calls, not a list of a million values.
template <class Take>
void forEachValue(ByteView& v, bool wide, Take take)
{
    do {
        take(takeToZero(v, wide));
    } while (!v.atEnd());
}

QString decodeUtf16Value(const QByteArray& bytes, Utf16Order& order)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    size_t n = static_cast<size_t>(bytes.size());
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        order = Utf16Order::LE;
        p += 2, n -= 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        order = Utf16Order::BE;
        p += 2, n -= 2;
    }
    return order == Utf16Order::BE ? decodeUtf16BE(p, n) : decodeUtf16LE(p, n);
}

// One value (a description, a comment text) in the frame's encoding.
QString decodeValue(const QByteArray& bytes, uint8_t enc, Utf16Order& order, bool ansi)
{
    switch (enc) {
    case 0:
        return ansi ? decodeAnsi(bytes) : decodeLatin1(bytes);
    case 1:
    case 2:
        return decodeUtf16Value(bytes, order);
    case 3:
        return decodeUtf8Strict(bytes);
    default:
        return QString();
    }
}

// One zero-terminated string of the frame in its encoding.
QString readString(ByteView& v, uint8_t enc, Utf16Order& order, bool ansi)
{
    return decodeValue(takeToZero(v, isWide(enc)), enc, order, ansi);
}

Utf16Order startOrder(uint8_t enc)
{
    return enc == 2 ? Utf16Order::BE : enc == 1 ? Utf16Order::Unknown : Utf16Order::LE;
}

// Whether the rest of the view can hold a text at all: encoding 1 needs a
// byte-order mark on its first value, else the text is empty.
bool hasText(const ByteView& v, uint8_t enc, Utf16Order order)
{
    if (v.atEnd())
        return false;
    if (enc == 1 && order == Utf16Order::Unknown) {
        const uint8_t* p = v.current();
        return v.remaining() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
    }
    return true;
}

bool isMalformed(const QByteArray& value, uint8_t enc)
{
    return enc == 3 && !isValidUtf8(reinterpret_cast<const uint8_t*>(value.constData()),
                                    static_cast<size_t>(value.size()));
}

// The rest of the view as values joined by CR LF. Strict UTF-8 empties the
// whole text when any value is malformed.
QString decodeValues(ByteView& v, uint8_t enc, Utf16Order& order, bool ansi)
{
    if (!hasText(v, enc, order))
        return QString();
    QString text;
    bool first = true, malformed = false;
    forEachValue(v, isWide(enc), [&](const QByteArray& value) {
        if (malformed || (malformed = isMalformed(value, enc)))
            return;
        if (!first)
            text += QStringLiteral("\r\n");
        first = false;
        text += decodeValue(value, enc, order, ansi);
    });
    return malformed ? QString() : text;
}

// How many line breaks the text decodeValues gives holds: one between two
// values, and each CR, LF or CR LF inside a value. Each is one more line
// and so one more tag in the merge; counted without making the text.
size_t countLineBreaks(ByteView& v, uint8_t enc, Utf16Order& order, bool ansi)
{
    if (!hasText(v, enc, order))
        return 0;
    size_t breaks = 0;
    bool first = true, malformed = false;
    forEachValue(v, isWide(enc), [&](const QByteArray& value) {
        if (malformed || (malformed = isMalformed(value, enc)))
            return;
        if (!first)
            ++breaks;
        first = false;
        const QString text = decodeValue(value, enc, order, ansi);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' || (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')))
                ++breaks;
        }
    });
    return malformed ? 0 : breaks;
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

// Whether a version 2.4 frame whose size field was just read from `v` and
// whose data is `size` bytes long ends where the tag ends, where the zero
// padding starts, or where a frame header starts whose identifier is valid
// and whose size fits in the tag.
bool frameEndsAt(const ByteView& v, uint64_t size)
{
    constexpr uint64_t kFlagBytes = 2;
    constexpr uint64_t kFrameHeaderBytes = 10;
    const uint64_t left = v.remaining();
    if (size > left || left - size < kFlagBytes)
        return false;
    const uint64_t after = left - kFlagBytes - size;
    if (after == 0)
        return true;
    const uint8_t* next = v.current() + kFlagBytes + size;
    if (after >= kFrameHeaderBytes && IsValidFrameID(next))
        return decodeSynchsafe(next + 4, 4) <= after - kFrameHeaderBytes;
    return std::all_of(next, next + std::min<uint64_t>(after, 4), [](uint8_t b) { return b == 0; });
}

// The most bytes the compressed frames of one tag inflate to together:
// more than any real tag holds, and a bound on what crafted frames (each a
// thousand times smaller deflated) can make the reader allocate.
constexpr size_t kMaxInflatedBytes = 64u << 20;

// Inflates a zlib stream that must end within the data and give at most
// `limit` bytes; nothing when it is damaged or gives more.
std::optional<QByteArray> inflateFrameData(const QByteArray& deflated, size_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    z.avail_in = static_cast<uInt>(deflated.size());
    QByteArray out;
    int status = Z_OK;
    char buffer[16384];
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - z.avail_out;
        if (static_cast<size_t>(out.size()) + produced > limit) {
            status = Z_DATA_ERROR;
            break;
        }
        out.append(buffer, static_cast<qsizetype>(produced));
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;   // the stream ends before its end
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Appends `raw` to `out` without the 00 bytes that directly follow an FF;
// `afterFF` carries whether the byte before `raw` was an FF, so that a text
// cleaned in pieces comes out as if it had been cleaned whole.
void appendResynchronised(QByteArray& out, const QByteArray& raw, bool& afterFF)
{
    out.reserve(out.size() + raw.size());
    for (char c : raw) {
        auto b = static_cast<uint8_t>(c);
        if (!(afterFF && b == 0))
            out.append(c);
        afterFF = b == 0xFF;
    }
}

// The body of a tag behind its header, read from the source as far as the
// walk over its frames needs. Each hold makes sure the bytes of what starts
// at the view's position (and the next frame header, which the size rules
// of version 2.4 look at) are there, reading on from the source when not;
// the view is rebuilt over the grown bytes at the same position. A body
// that is unsynchronised as a whole (versions 2.2 and 2.3, whose frame
// sizes count the resynchronised bytes) is resynchronised as it is read,
// so that the positions of the view are those of the clean bytes.
class TagBody {
public:
    TagBody(ByteSource& src, uint64_t length, bool resynchronise)
        : m_src(src), m_start(src.pos()), m_length(length), m_resynchronise(resynchronise)
    {
        readOn(std::min<uint64_t>(length, kFirstRead));
    }

    // An extended header: its size field, read both ways, bounds it.
    void holdExtendedHeader(ByteView& v, uint8_t version)
    {
        hold(v, 10);
        if (v.remaining() < 4 || IsValidFrameID(v.current()))
            return;
        const uint8_t* p = v.current();
        const uint64_t size = version == 3 ? be32(p) + 4 : std::max<uint64_t>(be32(p), decodeSynchsafe(p, 4));
        hold(v, size + 10);
    }

    // A frame: its identifier (or the one four bytes on, which the walk
    // tries next), its size as each reading of the version gives it, its
    // data and the header after it.
    void holdFrame(ByteView& v, uint8_t version, uint32_t tagSize)
    {
        constexpr uint64_t kHeaderZone = 18;   // identifier, one retry, size, flags
        hold(v, kHeaderZone);
        const uint8_t* p = v.current();
        const size_t have = v.remaining();
        const size_t idLength = version == 2 ? 3 : 4;
        size_t sizeAt;
        if (have >= idLength && (version == 2 ? IsValidFrameID3(p) : IsValidFrameID(p)))
            sizeAt = idLength;
        else if (have >= idLength + 4 && IsValidFrameID(p + idLength))
            sizeAt = idLength + 4;
        else
            return;   // the walk ends here
        if (have < sizeAt + 4)
            return;
        const uint8_t* q = p + sizeAt;
        // Version 2.4 sizes are read both ways and the larger is held; but
        // the plain reading of a large synchsafe size can claim more than the
        // tag holds, and then the synchsafe one is held (holding nothing left
        // a large frame beyond the first read cut off).
        const uint64_t plain = version == 2 ? be32(q) >> 8 : be32(q);
        uint64_t size = version == 4 && plain > tagSize ? decodeSynchsafe(q, 4) : plain;
        if (size > tagSize)
            size = 0;   // kept without data
        hold(v, sizeAt + 6 + size + kHeaderZone);
    }

    QByteArray bytes;

private:
    static constexpr uint64_t kFirstRead = 64 * 1024;

    static uint64_t be32(const uint8_t* p)
    {
        return (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
    }

    // Reads `n` more bytes of the body from the source, cleaning them when
    // the body is unsynchronised.
    void readOn(uint64_t n)
    {
        m_src.seek(m_start + m_read);
        const QByteArray raw = m_src.readBytes(n);
        m_read += n;
        if (m_resynchronise)
            appendResynchronised(bytes, raw, m_afterFF);
        else
            bytes.append(raw);
    }

    // Makes `n` bytes from the view's position available, as far as the body
    // reaches; reads at least as much again as is held, so a tag of many
    // frames is read in a few steps.
    void hold(ByteView& v, uint64_t n)
    {
        const uint64_t want = v.pos() + n;
        if (want <= static_cast<uint64_t>(bytes.size()) || m_read >= m_length)
            return;
        const size_t at = v.pos();
        // Resynchronising makes fewer bytes of what is read: read on until
        // enough are there or the body ends.
        while (static_cast<uint64_t>(bytes.size()) < want && m_read < m_length) {
            const uint64_t held = static_cast<uint64_t>(bytes.size());
            readOn(std::min(m_length - m_read, std::max(want - held, held)));
        }
        v = ByteView(bytes);
        v.seek(at);
    }

    ByteSource& m_src;
    uint64_t m_start;
    uint64_t m_length;
    bool m_resynchronise;
    // Raw bytes of the body read so far, and whether the last was an FF.
    uint64_t m_read = 0;
    bool m_afterFF = false;
};

TFrameID idOf(const char* s)
{
    TFrameID id{};
    for (size_t k = 0; k < 4 && s[k]; ++k)
        id[k] = static_cast<uint8_t>(s[k]);
    return id;
}

} // namespace

// ---- identifiers ----

bool IsValidFrameID(const uint8_t* id)
{
    return isIdByte(id[0]) && isIdByte(id[1]) && isIdByte(id[2]) && isIdByte(id[3]);
}

bool IsValidFrameID3(const uint8_t* id)
{
    return isIdByte(id[0]) && isIdByte(id[1]) && isIdByte(id[2]);
}

TFrameID FrameIDFromString(const QString& name)
{
    TFrameID id{};
    for (qsizetype k = 0; k < 4 && k < name.size(); ++k)
        id[static_cast<size_t>(k)] = static_cast<uint8_t>(name[k].unicode() & 0xFF);
    return id;
}

TFrameID NameToFrameID(const QString& name)
{
    TFrameID id;
    id.fill(0x14);
    for (qsizetype k = 0; k < 4 && k < name.size(); ++k)
        id[static_cast<size_t>(k)] = static_cast<uint8_t>(name[k].unicode() & 0xFF);
    return id;
}

QString FrameIDToString(const TFrameID& id)
{
    return decodeLatin1(id.data(), id.size());
}

bool SameFrameID(const TFrameID& a, const TFrameID& b)
{
    return a == b;
}

bool FrameIDIs(const TFrameID& id, const char* name)
{
    return std::strlen(name) == 4 && std::memcmp(id.data(), name, 4) == 0;
}

QByteArray RemoveUnsynchronisationBytes(const QByteArray& data)
{
    QByteArray out;
    bool afterFF = false;
    appendResynchronised(out, data, afterFF);
    return out;
}

TID3v2FrameKind FrameKindOf(const TFrameID& id)
{
    TID3v2FrameKind kind = fkBinary;
    if (id[0] == 'T')
        kind = fkText;
    if (FrameIDIs(id, "TXXX"))
        kind = fkUserText;
    if (FrameIDIs(id, "COMM") || FrameIDIs(id, "USLT"))
        kind = fkComment;
    if (FrameIDIs(id, "TIPL") || FrameIDIs(id, "TMCL"))
        kind = fkPeopleList;
    if (id[0] == 'W')
        kind = fkURL;
    if (FrameIDIs(id, "WXXX"))
        kind = fkUserURL;
    for (const char* binary : {"SESC", "SEBR", "SEFC", "GEOB", "APIC"}) {
        if (FrameIDIs(id, binary))
            kind = fkBinary;
    }
    if (FrameIDIs(id, "PCNT"))
        kind = fkPlayCounter;
    return kind;
}

QString LanguageToString(const std::array<uint8_t, 3>& language)
{
    QString out;
    for (uint8_t b : language) {
        if (b)
            out.append(QChar(char16_t(b)));
    }
    return out;
}

bool TID3v2Frame::RemoveUnsynchronisation()
{
    Data = RemoveUnsynchronisationBytes(Data);
    Unsynchronised = false;
    return true;
}

// ---- the tag ----

void TID3v2Tag::Clear()
{
    Frames.clear();
    FileName.clear();
    Loaded = false;
    MajorVersion = 3;
    Revision = 0;
    Flags = 0;
    Unsynchronised = Compressed = ExtendedHeaderPresent = Experimental = FooterPresent = false;
    Size = 0;
    TagStart = 0;
    ExtendedHeader3 = TID3v2ExtendedHeader3();
    ExtendedHeader4 = TID3v2ExtendedHeader4();
    ClearAudioProperties();
    m_inflatedBytes = 0;
}

int TID3v2Tag::read(ByteSource& src, const QString& fileName)
{
    Clear();
    uint64_t chunkSize = 0;
    int result = locateTag(src, chunkSize);
    if (result == kRead) {
        // A tag inside a container chunk is not read past the chunk's end.
        std::optional<ByteSource::Limit> chunk;
        if (chunkSize)
            chunk.emplace(src, std::min(chunkSize, src.remaining()));
        result = readTag(src);
    }
    if (result == kRead || result == kBadVersion)
        FileName = fileName;
    return result;
}

int TID3v2Tag::locateTag(ByteSource& src, uint64_t& chunkSize)
{
    const uint64_t start = src.pos();
    char magic[4] = {};
    if (src.readUpTo(magic, 3) == 3 && std::memcmp(magic, "ID3", 3) == 0) {
        src.seek(start);
        return kRead;
    }
    src.seek(start);
    if (src.readUpTo(magic, 4) != 4)
        return kNoTag;
    try {
        // The tag's chunk: "id3 " in WAVE, "ID3 " in AIFF; one of size 0 holds nothing.
        if (std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "RF64", 4) == 0) {
            const bool rf64 = magic[1] == 'F';
            FileType = rf64 ? ftRF64 : ftWAV;
            ReadWAVProperties(src, start);
            TRiffChunkWalker walker(src, start, false);
            TRiffChunk chunk;
            if (!walker.Find(chunk, "id3 ") || chunk.Size == 0)
                return kNoTag;
            chunkSize = chunk.Size;
            return kRead;
        }
        if (std::memcmp(magic, "FORM", 4) == 0) {
            FileType = ftAIFF;
            ReadAIFFProperties(src, start);
            src.u32be();
            char form[4];
            src.readExact(form, 4);
            if (std::memcmp(form, "AIFF", 4) != 0 && std::memcmp(form, "AIFC", 4) != 0)
                return kNoTag;
            uint32_t size = 0;
            if (!findIffChunk(src, "ID3 ", src.size(), size) || size == 0)
                return kNoTag;
            chunkSize = size;
            return kRead;
        }
        if (std::memcmp(magic, "DSD ", 4) == 0) {
            FileType = ftDSF;
            ReadDSFProperties(src, start);
            src.skip(16);   // DSD chunk size and total file size
            uint64_t metadata = src.u64le();
            if (metadata == 0)
                return kNoTag;
            src.seek(start + metadata);
            return kRead;
        }
    } catch (const ReadError&) {
        // A walk that runs off its file found no tag.
    }
    return kNoTag;
}

int TID3v2Tag::readTag(ByteSource& src)
{
    char id3[3];
    if (src.readUpTo(id3, 3) != 3 || std::memcmp(id3, "ID3", 3) != 0)
        return kNoTag;
    uint8_t sizeBytes[4];
    try {
        MajorVersion = src.u8();
        Revision = src.u8();
        if (MajorVersion < 2 || MajorVersion > 4) {
            // A tag is there, but not one this reader can read.
            passedOver(QStringLiteral("ID3v2 version %1 cannot be read").arg(MajorVersion));
            return kBadVersion;
        }
        Flags = src.u8();
        src.readExact(sizeBytes, 4);
    } catch (const ReadError& error) {
        return failed(kHeaderFailure, error);
    }
    Unsynchronised = Flags & 0x80;
    if (MajorVersion == 2) {
        Compressed = Flags & 0x40;
        // No way to decompress a whole version 2.2 tag was ever settled on:
        // what follows the header cannot be read, and is not read as frames.
        if (Compressed)
            passedOver(QStringLiteral("the ID3v2 tag is compressed"));
    } else {
        ExtendedHeaderPresent = Flags & 0x40;
        Experimental = Flags & 0x20;
        FooterPresent = Flags & 0x10;
    }
    Size = static_cast<uint32_t>(decodeSynchsafe(sizeBytes, 4)) + kHeaderBytes;
    TagStart = static_cast<int64_t>(src.pos()) - kHeaderBytes;

    // A size beyond the file reads what is there.
    const uint64_t declared = std::min<uint64_t>(Size - kHeaderBytes, src.remaining());
    if (declared < Size - kHeaderBytes)
        passedOver(QStringLiteral("the ID3v2 tag runs past the end of the file"));
    // The body is read as far as its frames reach, so that a size field
    // that claims the audio behind the tag costs no more than the frames.
    // Versions 2.2 and 2.3 unsynchronise the whole tag, and their frame
    // sizes count the bytes after resynchronisation: such a body is
    // resynchronised as it is read.
    TagBody body(src, declared, Unsynchronised && MajorVersion < 4);
    ByteView v(body.bytes);
    if (ExtendedHeaderPresent) {
        body.holdExtendedHeader(v, MajorVersion);
        readExtendedHeader(v);
    }
    while (!Compressed) {
        body.holdFrame(v, MajorVersion, Size);
        const size_t frameStart = v.pos();
        if (!readFrame(v)) {
            // Zero padding ends the frames; other bytes are frames that
            // cannot be read.
            const QByteArrayView rest = QByteArrayView(body.bytes).sliced(qsizetype(frameStart));
            if (std::any_of(rest.begin(), rest.end(), [](char b) { return b != 0; }))
                passedOver(QStringLiteral("the ID3v2 tag holds bytes that are not a frame at offset %1")
                               .arg(frameStart + kHeaderBytes));
            break;
        }
        if (v.atEnd())
            break;
    }

    if (FileType == ftNone) {
        // MPEG audio right after a tag at the start of the file.
        uint64_t end = static_cast<uint64_t>(TagStart) + Size;
        if (end <= src.limit()) {
            src.seek(end);
            FindAudioFrame(src);
        }
    }
    Loaded = true;
    return kRead;
}

void TID3v2Tag::readExtendedHeader(ByteView& v)
{
    const size_t start = v.pos();
    try {
        uint8_t b[4];
        v.readExact(b, 4);
        v.seek(start);
        if (IsValidFrameID(b)) {
            // A set flag with a frame right behind the header: no extended header.
            ExtendedHeaderPresent = false;
            return;
        }
        if (MajorVersion == 3) {
            auto& h = ExtendedHeader3;
            h.Size = v.u32be();
            h.ExtendedFlags = v.u16be();
            h.CRCPresent = h.ExtendedFlags & 0x8000;
            h.Data = h.Size >= 2 ? v.readBytes(h.Size - 2) : QByteArray();
        } else {
            auto& h = ExtendedHeader4;
            uint8_t size[4];
            v.readExact(size, 4);
            h.Size = static_cast<uint32_t>(decodeSynchsafe(size, 4));
            h.FlagByteCount = v.u8();
            h.ExtendedFlags = v.u8();
            h.TagIsUpdate = h.ExtendedFlags & 0x40;
            h.CRCPresent = h.ExtendedFlags & 0x20;
            h.Restrictions = h.ExtendedFlags & 0x10;
            h.FlagData = h.Size >= 6 ? v.readBytes(h.Size - 6) : QByteArray();
        }
    } catch (const ReadError&) {
        // A damaged extended header is passed over; frames are read from here.
    }
}

bool TID3v2Tag::readFrame(ByteView& v)
{
    TFrameID id{};
    try {
        bool valid;
        if (MajorVersion == 2) {
            v.readExact(id.data(), 3);
            valid = IsValidFrameID3(id.data());
        } else {
            v.readExact(id.data(), 4);
            valid = IsValidFrameID(id.data());
        }
        if (!valid) {
            // One retry on the next four bytes passes over stray bytes.
            v.readExact(id.data(), 4);
            if (!IsValidFrameID(id.data()))
                return false;
        }
    } catch (const ReadError&) {
        return false;
    }
    TID3v2Frame& f = Frames[static_cast<size_t>(AddFrame(id))];
    const TFrameID stored = id;
    try {
        uint32_t size;
        uint16_t flags = 0;
        if (MajorVersion == 2) {
            size = v.u24be();
        } else if (MajorVersion == 3) {
            size = v.u32be();
            flags = v.u16be();
        } else {
            uint8_t b[4];
            v.readExact(b, 4);
            size = static_cast<uint32_t>(decodeSynchsafe(b, 4));
            // Some writers store a plain integer here, as version 2.3
            // does. From 128 on the two readings differ; the plain one is
            // taken only when the synchsafe one lands where nothing can
            // follow a frame and the plain one does not.
            const uint32_t plain = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
            if (plain != size && !frameEndsAt(v, size) && frameEndsAt(v, plain))
                size = plain;
            flags = v.u16be();
        }
        f.FormatFlags = flags;
        if (size == 0 || size > Size) {
            f.Size = size;   // kept without data
            if (size > Size)
                passedOver(QStringLiteral("an ID3v2 frame is larger than its tag"));
        } else {
            uint32_t extra = 0;
            if (MajorVersion == 3) {
                f.Compressed = flags & 0x80;
                f.Encrypted = flags & 0x40;
                f.GroupingIdentity = flags & 0x20;
                if (f.Compressed) {
                    f.DataLength = v.u32be();   // the decompressed size, a plain integer
                    f.DataLengthIndicator = true;
                    extra += 4;
                }
                if (f.Encrypted) {
                    f.EncryptionMethod = v.u8();
                    ++extra;
                }
                if (f.GroupingIdentity) {
                    f.GroupID = v.u8();
                    ++extra;
                }
            } else if (MajorVersion == 4) {
                f.GroupingIdentity = flags & 0x40;
                f.Compressed = flags & 0x08;
                f.Encrypted = flags & 0x04;
                f.Unsynchronised = Unsynchronised || (flags & 0x02);
                f.DataLengthIndicator = flags & 0x01;
                if (f.GroupingIdentity) {
                    f.GroupID = v.u8();
                    ++extra;
                }
                if (f.Encrypted) {
                    f.EncryptionMethod = v.u8();
                    ++extra;
                }
                if (f.DataLengthIndicator) {
                    uint8_t b[4];
                    v.readExact(b, 4);
                    f.DataLength = static_cast<uint32_t>(decodeSynchsafe(b, 4));
                    extra += 4;
                }
            }
            f.Size = size >= extra ? size - extra : 0;
            // Encrypted data cannot be read; it is kept as stored.
            if (f.Encrypted)
                passedOver(QStringLiteral("an ID3v2 frame is encrypted"));
            // A frame cut off by the end of the tag keeps what is there.
            if (f.Size > v.remaining())
                passedOver(QStringLiteral("an ID3v2 frame runs past the end of its tag"));
            f.Data = v.readBytes(std::min<size_t>(f.Size, v.remaining()));
            inflateFrame(f);
        }
    } catch (const ReadError&) {
        // A header cut off by the end of the tag: the frame stays as far as read.
        passedOver(QStringLiteral("an ID3v2 frame header is cut off by the end of its tag"));
    }
    if (MajorVersion == 2 && stored[3] == 0) {
        for (const auto& pair : kV22Ids) {
            if (std::memcmp(stored.data(), pair[0], 3) == 0) {
                f.ID = idOf(pair[1]);
                if (std::memcmp(pair[0], "PIC", 3) == 0)
                    convertPictureFrame(f);
                break;
            }
        }
    }
    // Each line of a text frame becomes a tag of its own, so its lines count
    // against the limit on items like frames do: a frame of a million zero
    // bytes is a million empty values. One over the limit keeps no data.
    if (const size_t extra = extraLinesOf(f)) {
        try {
            countLoadedItems(extra);
        } catch (...) {
            f.Data.clear();
            throw;
        }
    }
    return true;
}

void TID3v2Tag::inflateFrame(TID3v2Frame& f)
{
    if (!f.Compressed || f.Encrypted)
        return;
    // Version 2.4 unsynchronises a frame after compressing it.
    if (MajorVersion == 4 && f.Unsynchronised)
        f.RemoveUnsynchronisation();
    // The decompressed size, where the frame gives one, bounds the output.
    size_t limit = kMaxInflatedBytes - m_inflatedBytes;
    if (f.DataLengthIndicator)
        limit = std::min<size_t>(limit, f.DataLength);
    std::optional<QByteArray> inflated = inflateFrameData(f.Data, limit);
    if (!inflated) {
        passedOver(QStringLiteral("an ID3v2 frame is compressed and does not inflate"));
        return;
    }
    f.Data = std::move(*inflated);
    f.Size = static_cast<uint32_t>(f.Data.size());
    m_inflatedBytes += f.Data.size();
    f.Compressed = false;
}

void TID3v2Tag::convertPictureFrame(TID3v2Frame& f)
{
    if (f.Data.isEmpty())
        return;
    ByteView v(f.Data);
    QString format, description;
    uint8_t type = 0;
    try {
        uint8_t enc = v.u8();
        for (int k = 0; k < 3; ++k) {
            uint8_t b = v.u8();
            if (b)
                format.append(QChar(char16_t(b)));
        }
        type = v.u8();
        if (enc <= 3) {
            Utf16Order order = startOrder(enc);
            description = readString(v, enc, order, false);
        }
    } catch (const ReadError&) {
        // A cut-off header: the rest, if any, is the picture.
    }
    QByteArray picture = v.readRest();
    format = asciiUpper(format);
    QString mime = format == u"JPG" ? QStringLiteral("image/jpeg")
                   : format == u"PNG" ? QStringLiteral("image/png")
                   : format == u"GIF" ? QStringLiteral("image/gif")
                   : format == u"BMP" ? QStringLiteral("image/bmp")
                                      : format;
    QByteArray rebuilt;
    rebuilt.append('\x01');
    rebuilt.append(encodeAnsi(mime));
    rebuilt.append('\0');
    rebuilt.append(static_cast<char>(type));
    rebuilt.append("\xFF\xFE", 2);
    for (QChar c : description) {
        rebuilt.append(static_cast<char>(c.unicode() & 0xFF));
        rebuilt.append(static_cast<char>(c.unicode() >> 8));
    }
    rebuilt.append("\0\0", 2);
    rebuilt.append(picture);
    f.Data = rebuilt;
}

bool TID3v2Tag::RemoveUnsynchronisation()
{
    if (MajorVersion == 4) {
        for (auto& f : Frames) {
            if (f.Unsynchronised)
                f.RemoveUnsynchronisation();
        }
    }
    Unsynchronised = false;
    return true;
}

int TID3v2Tag::AddFrame(const TFrameID& id)
{
    countLoadedItem();
    TID3v2Frame f;
    f.ID = id;
    Frames.push_back(std::move(f));
    return FrameCount() - 1;
}

bool TID3v2Tag::DeleteFrame(int index)
{
    if (index < 0 || index >= FrameCount())
        return false;
    Frames.erase(Frames.begin() + index);
    return true;
}

bool TID3v2Tag::DeleteFrameByID(const TFrameID& id)
{
    return DeleteFrame(FrameIndex(id));
}

bool TID3v2Tag::DeleteFrameByName(const QString& name)
{
    return DeleteFrameByID(NameToFrameID(name));
}

int TID3v2Tag::FrameIndex(const TFrameID& id) const
{
    for (int k = 0; k < FrameCount(); ++k) {
        if (Frames[static_cast<size_t>(k)].ID == id)
            return k;
    }
    return -1;
}

int TID3v2Tag::FrameCountOf(const TFrameID& id) const
{
    int n = 0;
    for (const auto& f : Frames)
        n += f.ID == id;
    return n;
}

int TID3v2Tag::FrameCountByName(const QString& name) const
{
    return FrameCountOf(FrameIDFromString(name));
}

// ---- frame contents ----

const TID3v2Frame* TID3v2Tag::frameAt(int index) const
{
    if (index < 0 || index >= FrameCount())
        return nullptr;
    const TID3v2Frame* f = &Frames[static_cast<size_t>(index)];
    return f->Data.isEmpty() ? nullptr : f;
}

size_t TID3v2Tag::extraLinesOf(const TID3v2Frame& f) const
{
    const TID3v2FrameKind kind = FrameKindOf(f.ID);
    if (f.Data.isEmpty() || !f.HoldsValue() || (kind != fkText && kind != fkUserText))
        return 0;
    // Read as ReadText and ReadUserText read them.
    ByteView v(f.Data);
    uint8_t enc = v.u8();
    if (enc > 3) {
        if (kind == fkUserText)
            return 0;
        enc = 0;
        v.seek(0);
    }
    Utf16Order order = startOrder(enc);
    if (kind == fkUserText)
        readString(v, enc, order, false);   // the description
    return countLineBreaks(v, enc, order, kind == fkText);
}

QString TID3v2Tag::ReadText(int index) const
{
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return QString();
    ByteView v(f->Data);
    uint8_t enc = v.u8();
    if (enc > 3) {
        // Not an encoding byte: the first byte of a single-byte text.
        enc = 0;
        v.seek(0);
    }
    Utf16Order order = startOrder(enc);
    return decodeValues(v, enc, order, true);
}

bool TID3v2Tag::ReadTextLines(int index, QStringList& lines) const
{
    lines = splitLines(ReadText(index));
    return !lines.isEmpty();
}

QString TID3v2Tag::ReadUserText(int index, QString& description) const
{
    description.clear();
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return QString();
    ByteView v(f->Data);
    uint8_t enc = v.u8();
    if (enc > 3)
        return QString();
    Utf16Order order = startOrder(enc);
    description = readString(v, enc, order, false);
    return decodeValues(v, enc, order, false);
}

bool TID3v2Tag::ReadUserTextLines(int index, QString& description, QStringList& lines) const
{
    lines = splitLines(ReadUserText(index, description));
    return !lines.isEmpty();
}

QString TID3v2Tag::ReadComment(int index, std::array<uint8_t, 3>& language, QString& description) const
{
    language.fill(0);
    description.clear();
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return QString();
    ByteView v(f->Data);
    try {
        uint8_t enc = v.u8();
        v.readExact(language.data(), 3);
        if (enc > 3)
            return QString();
        Utf16Order order = startOrder(enc);
        description = readString(v, enc, order, true);
        if (v.atEnd())
            return QString();
        return readString(v, enc, order, true);
    } catch (const ReadError&) {
        return QString();
    }
}

QString TID3v2Tag::ReadURL(int index) const
{
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return QString();
    // Inner zero bytes stay; a final one is a terminator that some writers
    // add, not part of the address.
    QByteArray bytes = f->Data;
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    return decodeLatin1(bytes);
}

QString TID3v2Tag::ReadUserURL(int index, QString& description) const
{
    description.clear();
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return QString();
    ByteView v(f->Data);
    uint8_t enc = v.u8();
    if (enc <= 3) {
        Utf16Order order = startOrder(enc);
        description = readString(v, enc, order, false);
    }
    return decodeLatin1(takeToZero(v, false));
}

bool TID3v2Tag::ReadPicture(int index, QByteArray& picture, QString& mimeType, QString& description,
                            uint32_t& pictureType) const
{
    picture.clear();
    mimeType.clear();
    description.clear();
    pictureType = 0;
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return false;
    ByteView v(f->Data);
    try {
        uint8_t enc = v.u8();
        mimeType = decodeLatin1(takeToZero(v, false));
        pictureType = v.u8();
        if (enc <= 3) {
            Utf16Order order = startOrder(enc);
            description = readString(v, enc, order, true);
        }
    } catch (const ReadError&) {
        return false;
    }
    picture = v.readRest();
    return true;
}

uint32_t TID3v2Tag::ReadPlayCounter(int index) const
{
    const TID3v2Frame* f = frameAt(index);
    if (!f)
        return 0;
    uint32_t value = 0;
    for (char c : f->Data)
        value = value * 256u + static_cast<uint8_t>(c);
    return value;
}

} // namespace qm::tags
