// The body of the fuzz targets of the shell's saved streams: load an object
// from the bytes (a stream error is an expected outcome), then save what
// was loaded.
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

template <typename T>
int FuzzStreamLoad(const uint8_t* data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buffer.open(QIODevice::ReadOnly);
    T object;
    try {
        object.LoadFromStream(&buffer, 0, true);
    } catch (const EStreamError&) {
        return 0;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    object.SaveToStream(&out, 6, true);
    return 0;
}
