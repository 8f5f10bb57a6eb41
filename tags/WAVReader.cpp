// RIFF/RF64 WAVE tag reader. Chunks are found by a walk from the file
// header; a chunk that runs past the end of the file ends the walk (a
// truncated recording still shows the tags before its audio), while an INFO
// item, "bext" or "cart" chunk that overruns fails the load.
#include "tags/WAVReader.h"

#include "tags/ByteSource.h"
#include "tags/ID3v2TagSize.h"
#include "tags/RiffChunks.h"
#include "tags/TextCodecs.h"

#include <QStringList>

#include <cstring>
#include <optional>

namespace qm::tags {

namespace {

// Strict UTF-8, or the ANSI code page when that gives nothing.
QString decodeText(const uint8_t* data, size_t size)
{
    QString text = decodeUtf8Strict(data, size);
    return text.isEmpty() ? decodeAnsi(data, size) : text;
}

// A fixed-width field: its bytes up to the first zero.
QString fieldText(const uint8_t* data, size_t width)
{
    const void* zero = std::memchr(data, 0, width);
    size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : width;
    return decodeText(data, length);
}

QString fieldText(const QByteArray& bytes)
{
    return fieldText(reinterpret_cast<const uint8_t*>(bytes.constData()),
                     static_cast<size_t>(bytes.size()));
}

uint64_t readLE(const uint8_t* data, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    return value;
}

void writeLE(uint8_t* data, int width, uint64_t value)
{
    for (int i = 0; i < width; ++i, value >>= 8)
        data[i] = static_cast<uint8_t>(value);
}

// The bytes a text setter stores: ANSI when the text survives the round
// trip, else UTF-8 with characters dropped from the end until it fits
// `width` (no limit for width < 0).
QByteArray encodeFieldText(QStringView text, int width)
{
    QByteArray ansi = encodeAnsi(text);
    if (decodeAnsi(ansi) == text)
        return width < 0 ? ansi : ansi.left(width);
    QString rest = text.toString();
    QByteArray utf8 = rest.toUtf8();
    while (width >= 0 && utf8.size() > width) {
        rest.chop(rest.size() >= 2 && rest.at(rest.size() - 1).isLowSurrogate() ? 2 : 1);
        utf8 = rest.toUtf8();
    }
    return utf8;
}

enum class Kind { Text, Number, Umid, Rest };

struct FieldLayout {
    const char* name;
    int offset;
    int width;
    Kind kind;
};

// Published broadcast-wave layout; offsets from the start of the body.
constexpr FieldLayout kBextFields[TBEXT::kFieldCount] = {
    {"Description", 0, 256, Kind::Text},
    {"Originator", 256, 32, Kind::Text},
    {"OriginatorReference", 288, 32, Kind::Text},
    {"OriginationDate", 320, 10, Kind::Text},
    {"OriginationTime", 330, 8, Kind::Text},
    {"TimeReference", 338, 8, Kind::Number},
    {"Version", 346, 2, Kind::Number},
    {"UMID", 348, 64, Kind::Umid},
    {"CodingHistory", TBEXT::kFixedSize, -1, Kind::Rest},
};

// Published cart-chunk layout.
constexpr FieldLayout kCartFields[TCART::kFieldCount] = {
    {"Version", 0, 4, Kind::Text},
    {"Title", 4, 64, Kind::Text},
    {"Artist", 68, 64, Kind::Text},
    {"CutID", 132, 64, Kind::Text},
    {"ClientID", 196, 64, Kind::Text},
    {"Category", 260, 64, Kind::Text},
    {"Classification", 324, 64, Kind::Text},
    {"OutCue", 388, 64, Kind::Text},
    {"StartDate", 452, 10, Kind::Text},
    {"StartTime", 462, 8, Kind::Text},
    {"EndDate", 470, 10, Kind::Text},
    {"EndTime", 480, 8, Kind::Text},
    {"ProducerAppID", 488, 64, Kind::Text},
    {"ProducerAppVersion", 552, 64, Kind::Text},
    {"UserDef", 616, 64, Kind::Text},
    {"LevelReference", 680, 4, Kind::Number},
    {"URL", 1024, 1024, Kind::Text},
    {"Reserved", 748, 276, Kind::Text},
    {"TagText", TCART::kFixedSize, -1, Kind::Rest},
};
constexpr int kPostTimerOffset = 684;
constexpr int kPostTimerEntrySize = 8;

// Reads one field of a fixed part (or the rest after it) as its tag text.
template <size_t N>
QString readField(const FieldLayout& f, const std::array<uint8_t, N>& fixed, const QByteArray& rest)
{
    switch (f.kind) {
    case Kind::Text: return fieldText(fixed.data() + f.offset, static_cast<size_t>(f.width));
    case Kind::Number: return QString::number(readLE(fixed.data() + f.offset, f.width));
    case Kind::Rest: return fieldText(rest);
    case Kind::Umid: break;
    }
    return {};
}

template <size_t N>
void writeField(const FieldLayout& f, std::array<uint8_t, N>& fixed, QByteArray& rest, QStringView text)
{
    switch (f.kind) {
    case Kind::Text: {
        QByteArray bytes = encodeFieldText(text, f.width);
        std::memset(fixed.data() + f.offset, 0, static_cast<size_t>(f.width));
        std::memcpy(fixed.data() + f.offset, bytes.constData(), static_cast<size_t>(bytes.size()));
        break;
    }
    case Kind::Number:
        writeLE(fixed.data() + f.offset, f.width, text.toString().toULongLong());
        break;
    case Kind::Rest:
        rest = encodeFieldText(text, -1);
        break;
    case Kind::Umid: {
        uint8_t* umid = fixed.data() + f.offset;
        std::memset(umid, 0, static_cast<size_t>(f.width));
        const QStringList parts = text.toString().split(' ', Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size() && i < f.width; ++i)
            umid[i] = static_cast<uint8_t>(parts[i].toUInt(nullptr, 16));
        break;
    }
    }
}

// ---- the chunk walk ----

// True when the four bytes at `pos` are `fourcc`; never throws.
bool holds(ByteSource& src, uint64_t pos, const char* fourcc)
{
    char id[4];
    if (pos > src.size())
        return false;
    src.seek(pos);
    return src.readUpTo(id, 4) == 4 && std::memcmp(id, fourcc, 4) == 0;
}

// Finds the chunk `id` (a LIST of `listType` when given) of the WAVE file
// at `from`, walking into lists of other types, with the source at its body.
std::optional<TRiffChunk> findChunk(ByteSource& src, uint64_t from, const char* id,
                                    const char* listType = nullptr)
{
    TRiffChunkWalker walker(src, from, true);
    TRiffChunk chunk;
    if (!walker.Find(chunk, id, listType))
        return std::nullopt;
    return chunk;
}

// Finds the chunk `id` from `start` and reads its fixed part and the rest
// after it; false when there is none. A chunk shorter than its fixed part
// is damaged.
template <size_t N>
bool readFixedChunk(ByteSource& src, uint64_t start, const char* id, std::array<uint8_t, N>& fixed,
                    QByteArray& rest)
{
    std::optional<TRiffChunk> chunk = findChunk(src, start, id);
    if (!chunk)
        return false;
    if (chunk->Size < N)
        throw ReadError(std::string(id) + " chunk shorter than its fixed part");
    src.readExact(fixed.data(), N);
    rest = src.readBytes(chunk->Size - N);
    return true;
}

// The search start of a bext or cart search: a RIFF or RF64 header there.
bool isRiffAt(ByteSource& src, uint64_t pos)
{
    return holds(src, pos, "RIFF") || holds(src, pos, "RF64");
}

} // namespace

// ---- TWAVTagFrame ----

QString TWAVTagFrame::GetAsText() const
{
    if (Format != 1 || Stream.isEmpty())
        return {};
    qsizetype length = Stream.size();
    if (Stream.at(length - 1) == 0)
        --length;
    return decodeText(reinterpret_cast<const uint8_t*>(Stream.constData()),
                      static_cast<size_t>(length));
}

// ---- TBEXT ----

const char* TBEXT::FieldName(Field field)
{
    return kBextFields[static_cast<int>(field)].name;
}

QString TBEXT::Text(Field field) const
{
    if (field == Field::UMID)
        return UMID();
    return readField(kBextFields[static_cast<int>(field)], Fixed, CodingHistory);
}

uint64_t TBEXT::TimeReference() const
{
    return readLE(Fixed.data() + 338, 8);
}

uint16_t TBEXT::Version() const
{
    return static_cast<uint16_t>(readLE(Fixed.data() + 346, 2));
}

QString TBEXT::UMID() const
{
    if (Version() == 0)
        return {};
    QStringList bytes;
    for (int i = 0; i < 64; ++i)
        bytes << QStringLiteral("%1").arg(Fixed[348 + i], 2, 16, QChar('0')).toUpper();
    return bytes.join(' ');
}

void TBEXT::SetText(Field field, QStringView text)
{
    writeField(kBextFields[static_cast<int>(field)], Fixed, CodingHistory, text);
}

void TBEXT::SetTimeReference(uint64_t value)
{
    writeLE(Fixed.data() + 338, 8, value);
}

void TBEXT::SetVersion(uint16_t value)
{
    writeLE(Fixed.data() + 346, 2, value);
}

void TBEXT::Clear()
{
    Fixed = {};
    CodingHistory.clear();
    Present = false;
}

// ---- TCART ----

const char* TCART::FieldName(Field field)
{
    return kCartFields[static_cast<int>(field)].name;
}

QString TCART::Text(Field field) const
{
    return readField(kCartFields[static_cast<int>(field)], Fixed, TagText);
}

uint32_t TCART::LevelReference() const
{
    return static_cast<uint32_t>(readLE(Fixed.data() + 680, 4));
}

bool TCART::GetPostTimer(int index, TCART_TIMER& timer) const
{
    if (index < 0 || index >= kPostTimerCount)
        return false;
    const uint8_t* entry = Fixed.data() + kPostTimerOffset + index * kPostTimerEntrySize;
    timer.Usage = fieldText(entry, 4);
    timer.Value = static_cast<uint32_t>(readLE(entry + 4, 4));
    return true;
}

QByteArray TCART::PostTimers() const
{
    return QByteArray(reinterpret_cast<const char*>(Fixed.data() + kPostTimerOffset),
                      kPostTimerCount * kPostTimerEntrySize);
}

void TCART::SetText(Field field, QStringView text)
{
    writeField(kCartFields[static_cast<int>(field)], Fixed, TagText, text);
}

void TCART::SetLevelReference(uint32_t value)
{
    writeLE(Fixed.data() + 680, 4, value);
}

void TCART::ClearPostTimer(int index)
{
    if (index >= 0 && index < kPostTimerCount)
        std::memset(Fixed.data() + kPostTimerOffset + index * kPostTimerEntrySize, 0,
                    kPostTimerEntrySize);
}

void TCART::Clear()
{
    Fixed = {};
    TagText.clear();
    Present = false;
}

// ---- TWAVTag ----

TWAVTag::TWAVTag()
{
    Clear();
}

TWAVTag::~TWAVTag() = default;

void TWAVTag::Clear()
{
    Frames.clear();
    FileName.clear();
    Loaded = false;
    BEXT.Clear();
    CART.Clear();
    FormatChunk = {};
    Duration = 0;
    SampleCount = 0;
    Bitrate = 0;
}

TWAVTagFrame* TWAVTag::AddFrame(const QString& name)
{
    countLoadedItem();
    auto frame = std::make_unique<TWAVTagFrame>();
    frame->Name = name;
    frame->Parent = this;
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

bool TWAVTag::DeleteFrame(QStringView name)
{
    for (auto it = Frames.begin(); it != Frames.end(); ++it) {
        if ((*it)->Name == name) {
            Frames.erase(it);
            return true;
        }
    }
    return false;
}

int TWAVTag::read(ByteSource& src, const QString& fileName)
{
    Clear();
    int result = ResultFailed;
    try {
        result = load(src, 0);
    } catch (const ReadError& error) {
        result = failed(ResultFailed, error);
    }
    src.seek(0);
    if (result == ResultRead)
        FileName = fileName;
    else
        Loaded = false;
    return result;
}

int TWAVTag::load(ByteSource& src, uint64_t start)
{
    // A leading ID3v2 tag is passed over for the INFO search only; the bext
    // and cart searches start at the stream's start.
    uint64_t id3 = ID3v2TagSize(src);
    uint64_t from;
    if (holds(src, id3, "RIFF"))
        from = id3;
    else if (holds(src, start, "RF64"))
        from = start;
    else
        return ResultNotRiff;

    std::optional<TRiffChunk> info = findChunk(src, from, "LIST", "INFO");
    if (!info)
        return ResultNoInfo;
    readInfoItems(src, info->BodyStart + info->Size - src.pos());

    if (!isRiffAt(src, start))
        return ResultNotRiff;
    BEXT.Present = readFixedChunk(src, start, "bext", BEXT.Fixed, BEXT.CodingHistory);
    if (!isRiffAt(src, start))
        return ResultNotRiff;
    CART.Present = readFixedChunk(src, start, "cart", CART.Fixed, CART.TagText);

    readFormatValues(src);
    Loaded = true;
    return ResultRead;
}

// Items up to the end of the LIST chunk (or of the file, when the chunk
// claims more). An item that overruns fails the load.
void TWAVTag::readInfoItems(ByteSource& src, uint64_t listBodyLength)
{
    ByteSource::Limit inside(src, std::min<uint64_t>(listBodyLength, src.remaining()), "LIST size");
    while (src.remaining() >= 8) {
        char id[4];
        src.readExact(id, 4);
        uint32_t size = src.u32le();
        QString name;
        for (char c : id)
            if (c != 0)
                name += QChar(char16_t(static_cast<uint8_t>(c)));
        QByteArray body = src.readBytes(size);
        TWAVTagFrame* frame = AddFrame(name);
        frame->Stream = std::move(body);
        frame->Format = 1;
        if ((size & 1) && src.remaining() > 0)
            src.skip(1);
    }
}

// Format, sample count, duration and bit rate, read the way the ID3v2
// reader reads them from the same files; they never fail the load.
void TWAVTag::readFormatValues(ByteSource& src)
{
    TID3v2AudioProperties properties;
    properties.ReadWAVProperties(src, 0);
    FormatChunk = properties.WAVInfo;
    SampleCount = static_cast<int64_t>(properties.SampleCount);
    Duration = properties.Duration;
    Bitrate = properties.Bitrate;
}

} // namespace qm::tags
