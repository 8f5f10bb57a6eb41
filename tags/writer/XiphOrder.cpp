// Putting the written comments of a FLAC or Ogg file back in the order and
// spelling the file had them in, in place.
#include "tags/writer/XiphOrder.h"

#include "tags/writer/KeepOrder.h"

#include <QFile>

#include <cstdint>
#include <vector>

namespace qm::tags {

namespace {

// Going through uint8_t matters: a plain char may be signed, and a byte such as 0xFF would then
// spread one bits over the higher bytes. The caller must have checked that four bytes exist at p.
// Bytes 05 01 00 00 give 5 + 256 = 261.
uint32_t le32(const char* p)
{
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16
           | uint32_t(uint8_t(p[3])) << 24;
}

QByteArray le32Bytes(uint32_t v)
{
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k)
        out[k] = char((v >> (8 * k)) & 0xFF);
    return out;
}

// Where the bytes of the comment packet lie in the file.
struct Span {
    qint64 file;
    qsizetype packet;
    qsizetype length;
};

// The packet joined into one array, with spans mapping slices of it back to file positions. A FLAC
// block needs one span, an Ogg packet one per lacing value. oggPages stays empty for plain FLAC,
// which parseFields and the checksum pass rely on.
struct CommentPacket {
    QByteArray bytes;
    std::vector<Span> spans;
    std::vector<qint64> oggPages;   // starts of the Ogg pages that hold it
    qsizetype fieldsAt = 0;          // the first comment's length field
    QList<QByteArray> fields;
};

// A short read counts as failure, so running past the end of the file is what stops the searches
// below when nothing is found.
bool readAt(QFile& f, qint64 at, qint64 size, QByteArray& out)
{
    if (size < 0 || !f.seek(at))
        return false;
    out = f.read(size);
    return out.size() == size;
}

bool findFlacPacket(QFile& f, CommentPacket& packet)
{
    QByteArray head;
    qint64 at = 0;
    if (!readAt(f, 0, 10, head))
        return false;
    if (head.startsWith("ID3")) {
        // The ID3v2 size holds seven bits per byte and leaves out the ten-byte header. Size bytes
        // 00 00 02 01 give 257, so the FLAC marker is expected at 267, or at 277 when the footer
        // flag 0x10 is set.
        qint64 size = 0;
        for (int k = 6; k < 10; ++k)
            size = size << 7 | (uint8_t(head[k]) & 0x7F);
        at = 10 + size + ((uint8_t(head[5]) & 0x10) ? 10 : 0);
        if (!readAt(f, at, 4, head))
            return false;
    }
    if (!head.startsWith("fLaC"))
        return false;
    at += 4;
    for (;;) {
        QByteArray block;
        if (!readAt(f, at, 4, block))
            return false;
        const qint64 length = qint64(uint8_t(block[1])) << 16 | qint64(uint8_t(block[2])) << 8 | uint8_t(block[3]);
        // The low seven bits are the block type, 4 being the comments. This is tested before the
        // last-block flag because the comment block may itself be the last one.
        if ((uint8_t(block[0]) & 0x7F) == 4) {
            if (!readAt(f, at + 4, length, packet.bytes))
                return false;
            packet.spans.push_back({at + 4, 0, qsizetype(length)});
            return true;
        }
        if (uint8_t(block[0]) & 0x80)
            return false;
        at += 4 + length;
    }
}

// The second packet of the file's first logical stream.
bool findOggPacket(QFile& f, CommentPacket& packet)
{
    qint64 at = 0;
    // Counts the packets completed so far in the chosen stream, so 1 means the bytes now passing
    // belong to the comment packet.
    int number = 0;
    QByteArray serial;
    for (;;) {
        QByteArray header, lacing, body;
        if (!readAt(f, at, 27, header) || !header.startsWith("OggS"))
            return false;
        const int segments = uint8_t(header[26]);
        if (!readAt(f, at + 27, segments, lacing))
            return false;
        qint64 bodySize = 0;
        for (char l : lacing)
            bodySize += uint8_t(l);
        const qint64 bodyAt = at + 27 + segments;
        if (serial.isEmpty())
            serial = header.mid(14, 4);
        // Pages of other multiplexed streams are stepped over by their size, without reading their
        // bodies or counting their packets.
        if (header.mid(14, 4) == serial) {
            if (!readAt(f, bodyAt, bodySize, body))
                return false;
            qint64 offset = 0;
            bool inPage = false;
            for (char l : lacing) {
                const int length = uint8_t(l);
                if (number == 1) {
                    packet.spans.push_back({bodyAt + offset, packet.bytes.size(), length});
                    packet.bytes += body.mid(offset, length);
                    inPage = true;
                }
                offset += length;
                // A lacing value of 255 says the packet goes on, possibly on the next page; a
                // smaller one, 0 included, ends it. Values 30, 255, 255, 10 make a first packet of
                // 30 bytes and a comment packet of 520. Stopping here keeps a following packet on
                // the same page out of the spans.
                if (length < 255 && ++number == 2)
                    break;
            }
            if (inPage)
                packet.oggPages.push_back(at);
            if (number >= 2)
                return true;
        }
        at = bodyAt + bodySize;
    }
}

// Skips the codec's prefix and the vendor string, then collects the comments. A plain FLAC block
// has no prefix and starts at the vendor length; its first byte could also be 4, hence the
// oggPages test before a block header is assumed.
bool parseFields(CommentPacket& packet)
{
    const QByteArray& b = packet.bytes;
    qsizetype at = 0;
    if (b.startsWith("\x03vorbis"))
        at = 7;
    else if (b.startsWith("OpusTags"))
        at = 8;
    else if (!packet.oggPages.empty() && !b.isEmpty() && (uint8_t(b[0]) & 0x7F) == 4)
        at = 4;   // an Ogg FLAC metadata block header
    if (at + 4 > b.size())
        return false;
    at += 4 + qsizetype(le32(b.constData() + at));
    if (at + 4 > b.size())
        return false;
    const uint32_t count = le32(b.constData() + at);
    at += 4;
    packet.fieldsAt = at;
    for (uint32_t k = 0; k < count; ++k) {
        if (at + 4 > b.size())
            return false;
        const qsizetype length = qsizetype(le32(b.constData() + at));
        // Compared by subtraction so that a huge length cannot overflow a sum; the check above
        // ensures the right side is not negative.
        if (length > b.size() - at - 4)
            return false;
        packet.fields << b.mid(at + 4, length);
        at += 4 + length;
    }
    return true;
}

bool readPacket(QFile& f, CommentPacket& packet)
{
    if (!findFlacPacket(f, packet)) {
        // Span offsets are taken from the size of bytes, so the Ogg search has to start with an
        // empty packet.
        packet = CommentPacket();
        if (!findOggPacket(f, packet))
            return false;
    }
    return parseFields(packet);
}

qsizetype keyLength(const QByteArray& field)
{
    // A comment without '=' is treated as all name.
    const qsizetype eq = field.indexOf('=');
    return eq < 0 ? field.size() : eq;
}

// The comment with its name in upper case (a-z), as TagLib writes it.
QByteArray upperKeyed(const QByteArray& field)
{
    QByteArray out = field;
    for (qsizetype k = 0; k < keyLength(field); ++k)
        if (out[k] >= 'a' && out[k] <= 'z')
            out[k] = char(out[k] - 'a' + 'A');
    return out;
}

// Ogg's checksum runs from the high bit down, starts at zero and has no final inversion, so the
// common zlib CRC-32 gives other values. The page's own checksum field must be zero in the input.
uint32_t oggCrc(const QByteArray& page)
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (char c : page)
        crc = (crc << 8) ^ table[((crc >> 24) ^ uint8_t(c)) & 0xFF];
    return crc;
}

} // namespace

bool ReadXiphComments(const QString& path, QList<QByteArray>& comments)
{
    QFile f(path);
    CommentPacket packet;
    if (!f.open(QIODevice::ReadOnly) || !readPacket(f, packet))
        return false;
    // Assigned only on success; on failure the caller's list is left as it was.
    comments = packet.fields;
    return true;
}

// Reorders without changing any length, so block sizes, lacing values and page positions stay
// valid. A failure after the first write leaves the file partly rewritten, so path must name a
// copy that can be discarded.
bool RestoreXiphOrder(const QString& path, const QList<QByteArray>& original, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) {
        error = QStringLiteral("Cannot open the copy of the file: ") + f.errorString();
        return false;
    }
    CommentPacket packet;
    if (!findFlacPacket(f, packet)) {
        packet = CommentPacket();
        // A FLAC file whose comments were all removed may have no block left.
        if (!findOggPacket(f, packet))
            return true;
    }
    if (!parseFields(packet)) {
        error = QStringLiteral("The comments of the written copy cannot be read back");
        return false;
    }
    const QList<QByteArray>& written = packet.fields;
    QList<TOrderItem> originalItems, writtenItems;
    for (const QByteArray& field : original) {
        const QByteArray upper = upperKeyed(field);
        // Upper-casing keeps the length, so the key length of the original spelling fits the
        // upper-cased one too.
        originalItems << TOrderItem{upper, upper.left(keyLength(field))};
    }
    for (const QByteArray& field : written)
        writtenItems << TOrderItem{field, field.left(keyLength(field))};
    // A comment keeps the name as the file spelled it.
    QByteArray fields;
    int count = 0;
    for (const TPlacedItem& p : PlaceInOriginalOrder(originalItems, writtenItems)) {
        // With "Artist=Old" in the original matched to a written "ARTIST=New", the result is
        // "Artist=New": the name from the original, '=' and value from the written one. A negative
        // Original has no counterpart and is kept as written.
        const QByteArray& w = written[p.Written];
        const QByteArray placed =
            p.Original < 0 ? w : original[p.Original].left(keyLength(original[p.Original])) + w.mid(keyLength(w));
        fields += le32Bytes(uint32_t(placed.size())) + placed;
        ++count;
    }
    const QByteArray before = packet.bytes.mid(packet.fieldsAt);
    const qsizetype end = packet.fieldsAt + before.size();
    // The rest of the packet (a framing byte) is not comments.
    qsizetype fieldsEnd = packet.fieldsAt;
    for (const QByteArray& w : written)
        fieldsEnd += 4 + w.size();
    // Guards the in-place write: no comment may be lost or doubled, and the new block must fill
    // exactly the bytes of the old one.
    if (count != written.size() || fields.size() != fieldsEnd - packet.fieldsAt || fieldsEnd > end) {
        error = QStringLiteral("The comments of the written copy cannot be put back in the file's order");
        return false;
    }
    QByteArray bytes = packet.bytes;
    bytes.replace(packet.fieldsAt, fields.size(), fields);
    // Already in order and spelling, so neither the comments nor the checksums need writing.
    if (bytes == packet.bytes)
        return true;
    for (const Span& span : packet.spans) {
        if (!f.seek(span.file) || f.write(bytes.constData() + span.packet, span.length) != span.length) {
            error = QStringLiteral("Cannot write the copy of the file: ") + f.errorString();
            return false;
        }
    }
    // Each Ogg page that holds changed bytes gets its checksum anew.
    for (qint64 at : packet.oggPages) {
        QByteArray header, lacing, page;
        // The page is read back to be summed, so the new comment bytes must be written out first.
        if (!f.flush() || !readAt(f, at, 27, header) || !readAt(f, at + 27, uint8_t(header[26]), lacing)) {
            error = QStringLiteral("Cannot read the copy of the file back");
            return false;
        }
        qint64 size = 27 + lacing.size();
        for (char l : lacing)
            size += uint8_t(l);
        if (!readAt(f, at, size, page)) {
            error = QStringLiteral("Cannot read the copy of the file back");
            return false;
        }
        // Bytes 22 to 25 hold the checksum, which is computed over the whole page, header and
        // lacing included, with these four set to zero.
        page.replace(22, 4, QByteArray(4, '\0'));
        if (!f.seek(at + 22) || f.write(le32Bytes(oggCrc(page))) != 4) {
            error = QStringLiteral("Cannot write the copy of the file: ") + f.errorString();
            return false;
        }
    }
    // Writes are buffered, so an error such as a full disk may show only here.
    if (!f.flush()) {
        error = QStringLiteral("Cannot write the copy of the file: ") + f.errorString();
        return false;
    }
    return true;
}

} // namespace qm::tags
