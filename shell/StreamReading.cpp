// Bounded reads and little-endian writes of the saved streams.
#include "shell/StreamReading.h"

#include <algorithm>
#include <limits>

namespace streamio {

namespace {

// How much of a sequential device's data is read, and given room, at a time.
constexpr int64_t kSequentialPieceBytes = 64 * 1024;

} // namespace

// Without a stream nothing is left, so a read of one byte or more throws. For a sequential device
// the int32 maximum stands in for the unknown size, and a short read is then caught only by
// readExact.
int64_t Reader::left() const
{
    if (!m_stream)
        return 0;
    if (m_stream->isSequential())
        return std::numeric_limits<int32_t>::max();
    return m_stream->size() - m_stream->pos();
}

void Reader::readExact(char* out, int64_t n)
{
    // With no stream even a read of zero bytes throws. A device that delivers fewer bytes than
    // asked throws as well, and what it did deliver stays consumed.
    if (n < 0 || n > left() || !m_stream || m_stream->read(out, n) != n)
        throw EStreamError("stream ends early");
}

uint8_t Reader::u8()
{
    char b = 0;
    readExact(&b, 1);
    return uint8_t(b);
}

uint16_t Reader::u16()
{
    uint8_t b[2];
    readExact(reinterpret_cast<char*>(b), 2);
    return uint16_t(b[0] | (b[1] << 8));
}

int32_t Reader::i32()
{
    uint8_t b[4];
    readExact(reinterpret_cast<char*>(b), 4);
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted
    // by 24 would not fit an int.
    return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
}

int64_t Reader::i64()
{
    // The low half comes first. Going through uint32_t stops sign extension: a low half of FF FF
    // FF FF reads as -1 and would otherwise fill the high half with ones.
    const uint64_t low = uint32_t(i32());
    const uint64_t high = uint32_t(i32());
    return int64_t(low | (high << 32));
}

QByteArray Reader::bytes(int64_t n)
{
    if (n < 0 || n > left())
        throw EStreamError("stream ends early");
    if (!m_stream || !m_stream->isSequential()) {
        QByteArray out(qsizetype(n), Qt::Uninitialized);
        readExact(out.data(), n);
        return out;
    }
    // What a pipe will still give is unknown: the room grows with what came.
    QByteArray out;
    out.reserve(qsizetype(std::min(n, kSequentialPieceBytes)));
    // For n = 150000 the pieces are 65536, 65536 and 18928 bytes; a pipe that ends early throws
    // from readExact.
    while (out.size() < n) {
        const int64_t piece = std::min<int64_t>(n - out.size(), kSequentialPieceBytes);
        const qsizetype at = out.size();
        out.resize(at + qsizetype(piece));
        readExact(out.data() + at, piece);
    }
    return out;
}

QString Reader::utf16(int32_t units)
{
    if (units < 0)
        throw EStreamError("negative text length");
    // Widened before doubling, as units * 2 can overflow an int32. The text is allocated only
    // after its bytes have arrived.
    const QByteArray raw = bytes(int64_t(units) * 2);
    QString out(units, Qt::Uninitialized);
    for (int32_t i = 0; i < units; ++i)
        out[i] = QChar(uint16_t(uint8_t(raw[2 * i]) | (uint8_t(raw[2 * i + 1]) << 8)));
    return out;
}

int32_t Reader::count(int64_t minBytesEach)
{
    const int32_t n = i32();
    // Dividing avoids an overflowing product: with 10 bytes left after the count and 4 per item,
    // at most 2 items pass. A minBytesEach of 0 leaves only the negative check.
    if (n < 0 || (minBytesEach > 0 && int64_t(n) > left() / minBytesEach))
        throw EStreamError("count larger than the stream");
    return n;
}

void writeU8(QIODevice* stream, uint8_t value)
{
    const char b = char(value);
    stream->write(&b, 1);
}

void writeU16(QIODevice* stream, uint16_t value)
{
    const char b[2] = {char(value & 0xFF), char(value >> 8)};
    stream->write(b, 2);
}

void writeI32(QIODevice* stream, int32_t value)
{
    const auto u = uint32_t(value);
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
    stream->write(b, 4);
}

void writeI64(QIODevice* stream, int64_t value)
{
    // Low half first, the order in which Reader::i64 takes them back.
    writeI32(stream, int32_t(uint64_t(value) & 0xFFFFFFFFu));
    writeI32(stream, int32_t(uint64_t(value) >> 32));
}

} // namespace streamio
