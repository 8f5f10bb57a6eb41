// ASF header parsing: the Header Object, its Content Description and
// Extended Content Description objects, and the Metadata and Metadata Library
// objects inside its Header Extension. Every object and value is read within
// the size of its parent; nothing here keeps state between calls.
#include "tags/AsfHeader.h"

#include "tags/ByteSource.h"
#include "tags/TagReader.h"
#include "tags/TextCodecs.h"

#include <QMultiHash>

#include <array>
#include <cstring>

namespace qm::tags {

namespace {

using Guid = std::array<uint8_t, 16>;

// GUIDs as stored in the file (the first three groups little-endian).
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// GUID and 64-bit size open every object.
constexpr uint64_t kObjectHeaderSize = 24;
// The Header Object adds an object count and two reserved bytes.
constexpr uint64_t kHeaderObjectSize = 30;
// The Header Extension's body opens with a reserved GUID, a reserved 16-bit
// field and the 32-bit size of the objects that follow.
constexpr uint64_t kHeaderExtensionPrefix = 22;

// File type code -> the runtime's number; 0xFF for codes we do not know.
uint8_t runtimeType(uint16_t fileCode)
{
    static constexpr uint8_t kMap[] = {AsfString, AsfBinary, AsfBOOL, AsfDWORD,
                                       AsfQWORD, AsfWORD, AsfGUID};
    return fileCode < std::size(kMap) ? kMap[fileCode] : 0xFF;
}

// A name: UTF-16LE up to its first zero unit.
QString decodeName(const QByteArray& bytes)
{
    QString name = decodeUtf16LE(bytes);
    qsizetype zero = name.indexOf(QChar(0));
    return zero < 0 ? name : name.left(zero);
}

struct Collected {
    std::vector<AsfAttribute> contentDescription;
    std::vector<AsfAttribute> extended;
    std::vector<AsfAttribute> metadata;
    std::vector<AsfAttribute> library;
    const std::function<void()>* beforeEach = nullptr;
    size_t passedOver = 0;   // values too long to read
};

void add(Collected& out, std::vector<AsfAttribute>& list, QString name, uint16_t fileType, QByteArray value)
{
    uint8_t type = runtimeType(fileType);
    if (type == 0xFF)
        return;
    if (out.beforeEach && *out.beforeEach)
        (*out.beforeEach)();
    // The runtime's BOOL is 32-bit; the Metadata objects store 16 bits.
    if (type == AsfBOOL && value.size() < 4)
        value.append(QByteArray(4 - value.size(), '\0'));
    list.push_back({std::move(name), type, std::move(value)});
}

void readContentDescription(ByteSource& src, Collected& out)
{
    static const char* const kNames[] = {"Title", "Author", "Copyright", "Description", "Rating"};
    uint16_t lengths[5];
    for (uint16_t& length : lengths)
        length = src.u16le();
    for (int i = 0; i < 5; ++i) {
        QByteArray value = src.readBytes(lengths[i]);
        QString text = decodeUtf16LE(value);
        text.remove(QChar(0));
        if (!text.isEmpty())
            add(out, out.contentDescription, QString::fromLatin1(kNames[i]), 0, std::move(value));
    }
}

void readExtendedContentDescription(ByteSource& src, Collected& out)
{
    uint16_t count = src.u16le();
    for (uint16_t i = 0; i < count; ++i) {
        QString name = decodeName(src.readBytes(src.u16le()));
        uint16_t type = src.u16le();
        QByteArray value = src.readBytes(src.u16le());
        add(out, out.extended, std::move(name), type, std::move(value));
    }
}

// The Metadata and Metadata Library objects share one record layout.
void readMetadataRecords(ByteSource& src, Collected& out, std::vector<AsfAttribute>& list)
{
    uint16_t count = src.u16le();
    for (uint16_t i = 0; i < count; ++i) {
        src.u16le(); // language list index
        uint16_t stream = src.u16le();
        uint16_t nameLength = src.u16le();
        uint16_t type = src.u16le();
        uint32_t valueLength = src.u32le();
        QString name = decodeName(src.readBytes(nameLength));
        if (valueLength > TTagReader::kMaxValueBytes) {
            src.skip(valueLength);
            ++out.passedOver;
            continue;
        }
        QByteArray value = src.readBytes(valueLength);
        if (stream == 0)
            add(out, list, std::move(name), type, std::move(value));
    }
}

void readObjects(ByteSource& src, Collected& out, bool inExtension);

void readHeaderExtension(ByteSource& src, Collected& out)
{
    src.skip(kHeaderExtensionPrefix - 4);
    uint32_t dataSize = src.u32le();
    ByteSource::Limit inside(src, dataSize, "header extension data size");
    readObjects(src, out, true);
}

// The objects of the Header Object (or of the Header Extension) up to the
// current limit; each must fit in it.
void readObjects(ByteSource& src, Collected& out, bool inExtension)
{
    while (src.remaining() >= kObjectHeaderSize) {
        Guid guid;
        src.readExact(guid.data(), guid.size());
        uint64_t size = src.u64le();
        if (size < kObjectHeaderSize)
            throw ReadError("ASF object smaller than its header");
        ByteSource::Limit inside(src, size - kObjectHeaderSize, "ASF object size");
        if (!inExtension && guid == kContentDescription)
            readContentDescription(src, out);
        else if (!inExtension && guid == kExtendedContentDescription)
            readExtendedContentDescription(src, out);
        else if (!inExtension && guid == kHeaderExtension)
            readHeaderExtension(src, out);
        else if (inExtension && guid == kMetadata)
            readMetadataRecords(src, out, out.metadata);
        else if (inExtension && guid == kMetadataLibrary)
            readMetadataRecords(src, out, out.library);
        src.skip(src.remaining());
    }
}

bool sameAttribute(const AsfAttribute& a, const AsfAttribute& b)
{
    return a.DataType == b.DataType && a.Name == b.Name && a.Value == b.Value;
}

} // namespace

bool ReadAsfAttributes(ByteSource& src, std::vector<AsfAttribute>& attributes,
                       const std::function<void()>& beforeEach, size_t* passedOver)
{
    attributes.clear();
    src.seek(0);
    Guid guid;
    if (src.readUpTo(guid.data(), guid.size()) < guid.size() || guid != kHeaderObject)
        return false;

    uint64_t size = src.u64le();
    if (size < kHeaderObjectSize)
        throw ReadError("ASF header smaller than its fixed part");
    ByteSource::Limit header(src, size - kObjectHeaderSize, "ASF header size");
    src.u32le(); // object count: the size bounds the walk instead
    src.skip(2); // reserved
    Collected found;
    found.beforeEach = &beforeEach;
    readObjects(src, found, false);
    if (passedOver)
        *passedOver = found.passedOver;

    // Repeats are found through a hash of each attribute, so a header with
    // many attributes costs linear time.
    QMultiHash<size_t, size_t> seen;
    for (auto* list : {&found.contentDescription, &found.extended, &found.metadata, &found.library}) {
        for (AsfAttribute& a : *list) {
            size_t key = qHash(a.Name) ^ qHash(a.Value) ^ a.DataType;
            bool repeated = false;
            for (auto it = seen.constFind(key); it != seen.cend() && it.key() == key && !repeated; ++it)
                repeated = sameAttribute(a, attributes[*it]);
            if (repeated)
                continue;
            seen.insert(key, attributes.size());
            attributes.push_back(std::move(a));
        }
    }
    return true;
}

} // namespace qm::tags
