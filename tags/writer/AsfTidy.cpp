// Taking out of a written ASF header the empty texts and objects TagLib
// added that the file did not have.
#include "tags/writer/AsfTidy.h"

#include "tags/writer/KeepOrder.h"

#include <QFile>
#include <QList>

#include <cstdint>

namespace qm::tags {

namespace {

const QByteArray kHeader = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
const QByteArray kContentDescription = QByteArray::fromHex("3326b2758e66cf11a6d900aa0062ce6c");
const QByteArray kExtendedContent = QByteArray::fromHex("40a4d0d207e3d21197f000a0c95ea850");
const QByteArray kHeaderExtension = QByteArray::fromHex("b503bf5f2ea9cf118ee300c00c205365");
const QByteArray kMetadata = QByteArray::fromHex("eacbf8c5af5b77488467aa8c44fa4cca");
const QByteArray kMetadataLibrary = QByteArray::fromHex("941c23449894d149a1411d134e457054");

constexpr int kObjectHeaderBytes = 24;          // GUID and size
constexpr int kHeaderObjectBytes = 30;          // ... and object count, two reserved bytes
constexpr int kHeaderExtensionBytes = 46;       // ... reserved GUID, 2 bytes, data size

uint64_t le(const QByteArray& b, qsizetype at, int bytes)
{
    uint64_t v = 0;
    for (int k = bytes; k-- > 0;)
        v = v << 8 | uint8_t(b[at + k]);
    return v;
}

void putLe(QByteArray& b, qsizetype at, uint64_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        b[at + k] = char((v >> (8 * k)) & 0xFF);
}

// The objects laid one after another in `body`; false when a size runs off.
bool splitObjects(const QByteArray& body, QList<QByteArray>& objects)
{
    for (qsizetype at = 0; at < body.size();) {
        if (body.size() - at < kObjectHeaderBytes)
            return false;
        const uint64_t size = le(body, at + 16, 8);
        if (size < uint64_t(kObjectHeaderBytes) || size > uint64_t(body.size() - at))
            return false;
        objects << body.mid(at, qsizetype(size));
        at += qsizetype(size);
    }
    return true;
}

QByteArray withSize(QByteArray object)
{
    putLe(object, 16, uint64_t(object.size()), 8);
    return object;
}

const QByteArray* findObject(const QList<QByteArray>& objects, const QByteArray& guid)
{
    for (const QByteArray& o : objects)
        if (o.startsWith(guid))
            return &o;
    return nullptr;
}

struct Parsed {
    QList<QByteArray> objects;
    QList<QByteArray> extensionObjects;   // inside the Header Extension
};

bool parse(const QByteArray& header, Parsed& out)
{
    if (header.size() < kHeaderObjectBytes || !header.startsWith(kHeader)
        || !splitObjects(header.mid(kHeaderObjectBytes), out.objects))
        return false;
    if (const QByteArray* extension = findObject(out.objects, kHeaderExtension))
        return extension->size() >= kHeaderExtensionBytes
               && splitObjects(extension->mid(kHeaderExtensionBytes), out.extensionObjects);
    return true;
}

// The Content Description without the texts TagLib wrote empty where the
// original had none; empty when no text is left and there was no such object.
QByteArray tidyContentDescription(const QByteArray& written, const QByteArray* original)
{
    if (written.size() < kObjectHeaderBytes + 10)
        return written;
    QByteArray texts;
    QByteArray lengths(10, '\0');
    qsizetype at = kObjectHeaderBytes + 10;
    bool any = false;
    for (int k = 0; k < 5; ++k) {
        const qsizetype length = qsizetype(le(written, kObjectHeaderBytes + 2 * k, 2));
        if (at + length > written.size())
            return written;
        QByteArray text = written.mid(at, length);
        at += length;
        const bool hadText = original && original->size() >= kObjectHeaderBytes + 10
                             && le(*original, kObjectHeaderBytes + 2 * k, 2) != 0;
        if (text == QByteArray(2, '\0') && !hadText)
            text.clear();
        putLe(lengths, 2 * k, uint64_t(text.size()), 2);
        texts += text;
        any = any || !text.isEmpty();
    }
    if (!any && !original)
        return QByteArray();
    return withSize(written.left(kObjectHeaderBytes) + lengths + texts + written.mid(at));
}

// An object of a 16-bit item count after its header that holds none.
bool emptyList(const QByteArray& object)
{
    return object.size() >= kObjectHeaderBytes + 2 && le(object, kObjectHeaderBytes, 2) == 0;
}

// How the records of an object are laid out: the Extended Content
// Description's as name length, name, type, value length (16 bits), value;
// the Metadata and Metadata Library objects' as language, stream, name
// length, type, value length (32 bits), name, value.
enum class Records { Extended, Metadata };

// The records of `object`, each with its name; false when one runs off the
// object.
bool splitRecords(const QByteArray& object, Records layout, QList<TOrderItem>& items)
{
    if (object.size() < kObjectHeaderBytes + 2)
        return false;
    const uint64_t count = le(object, kObjectHeaderBytes, 2);
    qsizetype at = kObjectHeaderBytes + 2;
    for (uint64_t k = 0; k < count; ++k) {
        qsizetype nameAt = 0, nameLength = 0, size = 0;
        if (layout == Records::Extended) {
            if (object.size() - at < 2)
                return false;
            nameAt = at + 2;
            nameLength = qsizetype(le(object, at, 2));
            if (object.size() - at < 2 + nameLength + 4)
                return false;
            size = 2 + nameLength + 4 + qsizetype(le(object, at + 2 + nameLength + 2, 2));
        } else {
            if (object.size() - at < 12)
                return false;
            nameAt = at + 12;
            nameLength = qsizetype(le(object, at + 4, 2));
            const uint64_t valueLength = le(object, at + 8, 4);
            if (uint64_t(object.size() - at) < 12 + uint64_t(nameLength) + valueLength)
                return false;
            size = 12 + nameLength + qsizetype(valueLength);
        }
        if (object.size() - at < size)
            return false;
        items << TOrderItem{object.mid(at, size), object.mid(nameAt, nameLength)};
        at += size;
    }
    return at == object.size();
}

// The written object with its records in the order `original` had them; as
// written when either cannot be read.
QByteArray inOriginalOrder(const QByteArray& written, const QByteArray* original, Records layout)
{
    QList<TOrderItem> before, after;
    if (!original || !splitRecords(*original, layout, before) || !splitRecords(written, layout, after))
        return written;
    QByteArray object = written.left(kObjectHeaderBytes + 2);
    for (const TPlacedItem& p : PlaceInOriginalOrder(before, after))
        object += after[p.Written].Whole;
    return object;
}

} // namespace

bool ReadAsfHeader(const QString& path, QByteArray& header)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    header = f.read(kHeaderObjectBytes);
    if (header.size() != kHeaderObjectBytes || !header.startsWith(kHeader))
        return false;
    const uint64_t size = le(header, 16, 8);
    if (size < uint64_t(kHeaderObjectBytes) || size > uint64_t(f.size()))
        return false;
    header += f.read(qint64(size) - kHeaderObjectBytes);
    return uint64_t(header.size()) == size;
}

bool TidyAsfHeader(const QString& path, const QByteArray& original, QString& error)
{
    QByteArray written;
    Parsed before, after;
    if (!parse(original, before) || !ReadAsfHeader(path, written) || !parse(written, after)) {
        error = QStringLiteral("The ASF header of the written copy cannot be read back");
        return false;
    }
    QList<QByteArray> objects;
    for (const QByteArray& object : after.objects) {
        if (object.startsWith(kContentDescription)) {
            const QByteArray tidy = tidyContentDescription(object, findObject(before.objects, kContentDescription));
            if (!tidy.isEmpty())
                objects << tidy;
        } else if (object.startsWith(kExtendedContent)) {
            const QByteArray* had = findObject(before.objects, kExtendedContent);
            if (!emptyList(object) || had)
                objects << inOriginalOrder(object, had, Records::Extended);
        } else if (object.startsWith(kHeaderExtension)) {
            QByteArray extension = object.left(kHeaderExtensionBytes);
            for (const QByteArray& inner : after.extensionObjects) {
                if (!inner.startsWith(kMetadata) && !inner.startsWith(kMetadataLibrary)) {
                    extension += inner;
                    continue;
                }
                const QByteArray* had = findObject(before.extensionObjects, inner.left(16));
                if (!emptyList(inner) || had)
                    extension += inOriginalOrder(inner, had, Records::Metadata);
            }
            putLe(extension, 42, uint64_t(extension.size() - kHeaderExtensionBytes), 4);
            objects << withSize(extension);
        } else {
            objects << object;
        }
    }
    QByteArray header = written.left(kHeaderObjectBytes);
    for (const QByteArray& object : objects)
        header += object;
    putLe(header, 16, uint64_t(header.size()), 8);
    putLe(header, 24, uint64_t(objects.size()), 4);
    if (header == written)
        return true;

    // The header only shrinks: the rest of the file moves up in place.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) {
        error = QStringLiteral("Cannot write the copy of the file: ") + f.errorString();
        return false;
    }
    const qint64 shift = written.size() - header.size();
    const qint64 end = f.size();
    bool ok = f.seek(0) && f.write(header) == header.size();
    for (qint64 at = written.size(); ok && at < end;) {
        const QByteArray chunk = f.seek(at) ? f.read(std::min<qint64>(1 << 20, end - at)) : QByteArray();
        ok = !chunk.isEmpty() && f.seek(at - shift) && f.write(chunk) == chunk.size();
        at += chunk.size();
    }
    ok = ok && f.resize(end - shift) && f.flush();
    if (!ok) {
        error = QStringLiteral("Cannot write the copy of the file: ") + f.errorString();
        return false;
    }
    return true;
}

} // namespace qm::tags
