// Bounded reading of the shell layer's saved streams (check storage, tree
// snapshots, views): every read checks the bytes left first, and every
// count is checked against them before anything is allocated (on a device
// of unknown size, such as a pipe, room is taken only for what has been
// read). A short or inconsistent stream throws EStreamError.
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>

namespace streamio {

class Reader {
public:
    explicit Reader(QIODevice* stream) : m_stream(stream) {}
    // The bytes left; unknown (very large) for a sequential device.
    int64_t left() const;
    uint8_t u8();
    uint16_t u16();
    int32_t i32();
    int64_t i64();
    // n bytes; from a sequential device they are read (and their room taken)
    // a piece at a time, so a length beyond what it holds sets aside no more
    // than it held.
    QByteArray bytes(int64_t n);
    // A text of `units` UTF-16 code units, read as bytes() reads.
    QString utf16(int32_t units);
    // An int32 count of items of at least minBytesEach bytes each that must
    // fit in what is left.
    int32_t count(int64_t minBytesEach);

private:
    void readExact(char* out, int64_t n);
    QIODevice* m_stream;
};

void writeU8(QIODevice* stream, uint8_t value);
void writeU16(QIODevice* stream, uint16_t value);
void writeI32(QIODevice* stream, int32_t value);
void writeI64(QIODevice* stream, int64_t value);

} // namespace streamio
