// The APEv2 tag reader: footer, items and the picture signature scan.
#include "tags/APEv2Reader.h"

#include "tags/ByteSizeText.h"
#include "tags/ItemList.h"
#include "tags/TextCodecs.h"

#include <QSet>

#include <cstring>

namespace qm::tags {

namespace {

constexpr uint64_t kFooterBytes = 32;
constexpr uint64_t kId3v1Bytes = 128;
constexpr uint32_t kVersion1 = 1000;
constexpr uint32_t kVersion2 = 2000;
// Bit 31 says the tag has a header, bit 0 that it is read-only; any other
// global flag is unknown to us.
constexpr uint32_t kUnknownGlobalFlags = 0x7FFFFFFE;
// Item flags: bits 1-2 give the kind.
constexpr uint32_t kKindText = 0;
constexpr uint32_t kKindBinary = 1;
constexpr uint32_t kKindReserved = 3;

struct Signature {
    const uint8_t* bytes;
    size_t size;
    uint8_t format;
};

constexpr uint8_t kJpeg[] = {0xFF, 0xD8};
constexpr uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kGif[] = {0x47, 0x49, 0x46, 0x38};
constexpr uint8_t kBmp[] = {0x42, 0x4D};

// Where the description of a binary value ends: the first zero byte, or the end.
size_t descriptionLength(const QByteArray& value)
{
    qsizetype zero = value.indexOf('\0');
    return zero < 0 ? static_cast<size_t>(value.size()) : static_cast<size_t>(zero);
}

// Finds the first picture signature after the description. The signatures
// are tried in a fixed order at each position; a failed attempt hands the
// byte it failed on to the next signature, so the bytes it matched are never
// tried again (FF FF D8 holds no JPEG for this scan). `pngBytes` is how much
// of the PNG signature must match. Returns the offset of the signature, or -1.
qsizetype findPictureSignature(const QByteArray& value, size_t pngBytes, uint8_t& format)
{
    const Signature signatures[] = {
        {kJpeg, sizeof kJpeg, TAPEv2Tag::kPictureJpeg},
        {kPng, pngBytes, TAPEv2Tag::kPicturePng},
        {kGif, sizeof kGif, TAPEv2Tag::kPictureGif},
        {kBmp, sizeof kBmp, TAPEv2Tag::kPictureBmp},
    };
    const auto* data = reinterpret_cast<const uint8_t*>(value.constData());
    const size_t size = static_cast<size_t>(value.size());
    size_t pos = descriptionLength(value) + 1;
    while (pos < size) {
        size_t at = pos;
        for (const Signature& sig : signatures) {
            size_t matched = 0;
            while (matched < sig.size && at + matched < size && data[at + matched] == sig.bytes[matched])
                ++matched;
            if (matched == sig.size) {
                format = sig.format;
                return static_cast<qsizetype>(at);
            }
            at += matched;
            if (at >= size)
                return -1;
        }
        pos = at + 1;
    }
    return -1;
}

// A key as a user can read it: printable ASCII as it is, any other byte
// as \xNN, a long key cut short.
QString keyForDisplay(const QByteArray& key)
{
    constexpr qsizetype kShown = 64;
    QString out;
    for (qsizetype i = 0; i < key.size() && i < kShown; ++i) {
        const auto b = static_cast<uint8_t>(key[i]);
        if (b >= 0x20 && b <= 0x7E)
            out += QChar(b);
        else
            out += QStringLiteral("\\x") + QString::number(b, 16).rightJustified(2, u'0').toUpper();
    }
    if (key.size() > kShown)
        out += QChar(0x2026);
    return out;
}

// Why an item cannot be written back as it is; empty when it can. `seen`
// holds the upper-case keys of the items before it and gets this one's.
QString whyUnwritable(const QByteArray& key, uint32_t itemFlags, uint32_t kind, const QByteArray* text,
                      uint32_t valueSize, QSet<QByteArray>& seen)
{
    if (key.size() < 2)
        return QStringLiteral("its key is shorter than 2 characters");
    if (key.size() > 255)
        return QStringLiteral("its key is longer than 255 characters");
    QByteArray upper = key;
    for (char& c : upper) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b > 0x7E)
            return QStringLiteral("its key holds characters other than printable ASCII");
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "ID3" || upper == "TAG" || upper == "OGGS" || upper == "MP+")
        return QStringLiteral("its key is one the format reserves");
    if (seen.contains(upper))
        return QStringLiteral("an earlier item has the same key");
    seen.insert(upper);
    if (itemFlags > 7)
        return QStringLiteral("it has item flags beyond read-only and kind");
    if (valueSize == 0 && kind != kKindReserved)
        return QStringLiteral("its value is empty");
    if (text && decodeUtf8Strict(*text).isEmpty())
        return QStringLiteral("its text is not UTF-8");
    return QString();
}

} // namespace

QString TAPEv2Frame::GetAsText() const
{
    if (Format == kFormatBinary)
        return QStringLiteral("BINARY ") + ByteSizeText(Value.size());
    return decodeUtf8Strict(Value);
}

bool TAPEv2Frame::IsCoverArt() const
{
    if (Format != kFormatBinary)
        return false;
    if (asciiEqualsNoCase(Name, u"Cover Art (Front)"))
        return true;
    uint8_t format = TAPEv2Tag::kPictureNone;
    return findPictureSignature(Value, sizeof kPng, format) >= 0;
}

void TAPEv2Tag::Clear()
{
    DeleteAllFrames();
    FileName.clear();
    Loaded = false;
    UnwritableItem.clear();
    Version = 0;
    Flags = 0;
    Size = 0;
}

void TAPEv2Tag::DeleteAllFrames()
{
    Frames.clear();
}

TAPEv2Frame* TAPEv2Tag::AddFrame(const QString& name)
{
    countLoadedItem();
    auto frame = std::make_unique<TAPEv2Frame>();
    frame->Name = name;
    frame->Index = Count();
    frame->Owner = this;
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

bool TAPEv2Tag::DeleteFrame(int index)
{
    return eraseItemAt(Frames, index);
}

int TAPEv2Tag::read(ByteSource& source, const QString& fileName)
{
    Clear();
    const uint64_t start = source.pos();
    int result = readTag(source);
    source.seek(start);
    if (result == kResultOk || result == kResultBadVersion)
        FileName = fileName;
    return result;
}

int TAPEv2Tag::readTag(ByteSource& source)
{
    const uint64_t end = source.limit();
    bool id3v1 = false;
    if (end >= kId3v1Bytes) {
        char tag[3];
        source.seek(end - kId3v1Bytes);
        id3v1 = source.readUpTo(tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0;
    }
    auto footerAt = [&source, end](uint64_t tail) {
        char preamble[8];
        if (end < tail)
            return false;
        source.seek(end - tail);
        return source.readUpTo(preamble, 8) == 8 && std::memcmp(preamble, "APETAGEX", 8) == 0;
    };
    uint64_t tail = kFooterBytes + (id3v1 ? kId3v1Bytes : 0);
    if (!footerAt(tail)) {
        // "TAG" there may be item bytes of a tag that ends the file, not an
        // ID3v1 tag after it.
        if (!id3v1 || !footerAt(kFooterBytes))
            return kResultNoFooter;
        tail = kFooterBytes;
    }
    const uint64_t footer = end - tail;
    uint8_t fields[24];
    if (source.readUpTo(fields, 24) != 24)
        return kResultShortFooter;
    ByteView footerView(fields, sizeof fields);
    Version = footerView.u32le();
    Size = footerView.u32le();
    const uint32_t itemCount = footerView.u32le();
    Flags = footerView.u32le();
    // A tag we do not read is still a tag of the file: noted, so that its
    // items are not taken for none.
    if (Version != kVersion1 && Version != kVersion2) {
        passedOver(QStringLiteral("APEv2 version %1 cannot be read").arg(Version));
        return kResultBadVersion;
    }
    if (Flags & kUnknownGlobalFlags) {
        passedOver(QStringLiteral("the APEv2 tag has flags that cannot be read"));
        return kResultBadFlagsOrSize;
    }

    // The items lie between the start the size gives and the footer. A size
    // that reaches before the file, or that is smaller than the footer, leaves
    // no room for items: reading one then fails like any other overrun.
    const uint64_t footerEnd = footer + kFooterBytes;
    bool oddItemFlags = false;
    QSet<QByteArray> keys;
    try {
        if (Size > footerEnd)
            throw ReadError("the tag size reaches before the start of the file");
        const uint64_t itemsStart = Size >= kFooterBytes ? footerEnd - Size : footer;
        source.seek(itemsStart);
        ByteSource::Limit items(source, footer - itemsStart, "tag size");
        for (uint32_t i = 0; i < itemCount; ++i) {
            const uint32_t valueSize = source.u32le();
            const uint32_t itemFlags = source.u32le();
            if (valueSize > Size) {
                // The items after it cannot be found: what was read is not
                // the whole tag.
                passedOver(QStringLiteral("an APEv2 item is larger than its tag"));
                return kResultBadFlagsOrSize;
            }
            const uint32_t kind = (itemFlags >> 1) & 3;
            if (itemFlags > 7 || kind == kKindReserved)
                oddItemFlags = true;
            QByteArray key;
            for (uint8_t b = source.u8(); b != 0; b = source.u8())
                key.append(static_cast<char>(b));
            if ((kind == kKindText || kind == kKindBinary) && valueSize > kMaxValueBytes) {
                source.skip(valueSize);
                passedOver(QStringLiteral("an APEv2 item of %1 bytes is larger than what is read").arg(valueSize));
            } else if (kind == kKindText || kind == kKindBinary) {
                // Checked against the bytes left before anything is allocated.
                QByteArray value = source.readBytes(valueSize);
                noteUnwritable(key, itemFlags, kind, kind == kKindText ? &value : nullptr, valueSize, keys);
                TAPEv2Frame* frame = AddFrame(decodeUtf8Strict(key));
                frame->Value = std::move(value);
                frame->Format = kind == kKindText ? TAPEv2Frame::kFormatText
                                                  : TAPEv2Frame::kFormatBinary;
            } else {
                source.skip(valueSize);   // external locator or reserved kind
                noteUnwritable(key, itemFlags, kind, nullptr, valueSize, keys);
            }
            Loaded = true;
        }
    } catch (const ReadError& error) {
        return failed(oddItemFlags ? kResultBadFlagsOrSize : kResultReadFailed, error);
    }
    return kResultOk;
}

void TAPEv2Tag::noteUnwritable(const QByteArray& key, uint32_t itemFlags, uint32_t kind, const QByteArray* text,
                               uint32_t valueSize, QSet<QByteArray>& seen)
{
    if (!UnwritableItem.isEmpty())
        return;
    const QString why = whyUnwritable(key, itemFlags, kind, text, valueSize, seen);
    if (!why.isEmpty())
        UnwritableItem = QStringLiteral("\"%1\" (%2)").arg(keyForDisplay(key), why);
}

bool TAPEv2Tag::GetCoverArt(int index, QByteArray& destination, uint8_t& format,
                            QString& description) const
{
    format = kPictureNone;
    description.clear();
    if (index < 0 || index >= Count())
        return false;
    const QByteArray& value = Frames[static_cast<size_t>(index)]->Value;
    uint8_t found = kPictureNone;
    // Only the first four PNG bytes are asked for here.
    qsizetype at = findPictureSignature(value, 4, found);
    if (at < 0)
        return false;
    destination = value.mid(at);
    format = found;
    description = decodeUtf8Strict(value.left(static_cast<qsizetype>(descriptionLength(value))));
    return true;
}

} // namespace qm::tags
