// Bounded reading of the shell layer's saved streams (check storage, tree
// snapshots, views): every read checks the bytes left first, and every
// count is checked against them before anything is allocated. A short or
// inconsistent stream throws EStreamError.
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QByteArray>
#include <QIODevice>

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
    QByteArray bytes(int64_t n);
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
