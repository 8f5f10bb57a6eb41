// WMA attribute reader over our ASF header reader (AsfHeader). This reader
// runs on every file without an ID3v2 tag, so anything that is not ASF is
// turned away after one 16-byte compare.
#include "tags/WMAReader.h"

#include "tags/AsfHeader.h"
#include "tags/ByteSource.h"
#include "tags/ItemList.h"
#include "tags/TextCodecs.h"

namespace qm::tags {

QString TWMATagFrame::GetAsText() const
{
    // Binary values, and a frame whose type was never set, come out as "0", because GetAsInteger
    // gives 0 for them.
    if (DataType != AsfString)
        return QString::number(GetAsInteger());
    QString text;
    text.reserve(Stream.size() / 2);
    // The test on i + 1 leaves out an odd last byte, so 5 stored bytes give at most 2 characters.
    for (qsizetype i = 0; i + 1 < Stream.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(Stream[i])
                                              | static_cast<uint8_t>(Stream[i + 1]) << 8);
        if (unit != 0)
            text += QChar(unit);
    }
    return text;
}

int64_t TWMATagFrame::GetAsInteger() const
{
    int width = 0;
    switch (DataType) {
    case AsfDWORD:
    case AsfBOOL: width = 4; break;
    case AsfQWORD: width = 8; break;
    case AsfWORD: width = 2; break;
    default: return 0;
    }
    uint64_t value = 0;
    // Goes from the highest byte present down to byte 0, so a WORD stored as 34 12 becomes 0x12,
    // then 0x1234. Missing high bytes count as zero, and an empty value starts at -1 and gives 0.
    for (int i = std::min<int>(width, static_cast<int>(Stream.size())) - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(Stream[i]);
    return static_cast<int64_t>(value);
}

TWMATag::TWMATag() = default;

TWMATag::~TWMATag() = default;

void TWMATag::Clear()
{
    Frames.clear();
    FileName.clear();
    Loaded = false;
}

int TWMATag::read(ByteSource& src, const QString& fileName)
{
    Clear();
    // Set before parsing, so the name stays even when the file turns out not to be ASF.
    FileName = fileName;
    std::vector<AsfAttribute> attributes;
    size_t tooLong = 0;
    try {
        // Each attribute is counted as the header is read, so that the limit
        // on items and a stop end the read before the attributes are all built.
        if (!ReadAsfAttributes(src, attributes, [this] { countLoadedItem(); }, &tooLong))
            return ResultNotAsf;
    } catch (const ReadError& error) {
        // Frames is still empty here: attributes collects in a local list and becomes frames only
        // after the whole header was read.
        return failed(ResultFailed, error);
    }
    // An oversized attribute does not fail the load; the others still become frames.
    if (tooLong)
        passedOver(QStringLiteral("an ASF attribute is larger than what is read"));
    Loaded = true;
    Frames.reserve(attributes.size());
    for (AsfAttribute& a : attributes) {
        // Attributes without a value get no frame, so there can be fewer frames than counted
        // items.
        if (a.Value.isEmpty())
            continue;
        // AddFrame would count the item a second time.
        TWMATagFrame* frame = makeFrame(a.Name);
        frame->DataType = a.DataType;
        frame->Stream = std::move(a.Value);
    }
    return ResultRead;
}

TWMATagFrame* TWMATag::AddFrame(const QString& name)
{
    countLoadedItem();
    return makeFrame(name);
}

TWMATagFrame* TWMATag::makeFrame(const QString& name)
{
    auto frame = std::make_unique<TWMATagFrame>();
    frame->Name = name;
    // Taken before the push_back, so it equals the new frame's position: 0 for the first.
    frame->Index = Count();
    frame->Parent = this;
    Frames.push_back(std::move(frame));
    // The pointer is to the heap object, so it outlives a regrowth of the vector, but not the
    // frame's removal.
    return Frames.back().get();
}

bool TWMATag::DeleteFrame(int index)
{
    return eraseItemAt(Frames, index);
}

int TWMATag::FrameIndex(QStringView name) const
{
    for (int i = 0; i < Count(); ++i)
        if (asciiEqualsNoCase(Frames[static_cast<size_t>(i)]->Name, name))
            return i;
    return -1;
}

bool TWMATag::DeleteFrameByName(QStringView name)
{
    // An unknown name passes -1 on, so DeleteFrame has to cope with a negative index.
    return DeleteFrame(FrameIndex(name));
}

namespace {

// UTF-16LE units up to a zero unit, which is consumed.
QString readZeroTerminated(ByteView& view)
{
    QString text;
    for (char16_t unit = view.u16le(); unit != 0; unit = view.u16le())
        text += QChar(unit);
    return text;
}

} // namespace

bool TWMATag::GetPicture(int index, QByteArray& picture, QString& mimeType,
                         uint8_t& pictureType, QString& description) const
{
    // Cleared ahead of every check so that each false return leaves both empty; picture and
    // pictureType keep their old values then.
    mimeType.clear();
    description.clear();
    if (index < 0 || index >= Count())
        return false;
    const TWMATagFrame* frame = Frames[static_cast<size_t>(index)].get();
    if (frame->DataType != AsfBinary)
        return false;
    try {
        ByteView view(frame->Stream);
        uint8_t type = view.u8();
        uint32_t length = view.u32le();
        QString mime = readZeroTerminated(view);
        QString desc = readZeroTerminated(view);
        // The last read that can throw. The other results wait in locals until it succeeds, and
        // bytes after the declared length are ignored.
        picture = view.readBytes(length);
        pictureType = type;
        mimeType = mime;
        description = desc;
        return true;
    } catch (const ReadError&) {
        return false;
    }
}

} // namespace qm::tags
