// Fuzz target: a PIDL list read from a stream (count, then size-prefixed lists).
#include "shell/ShCommonObjects.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buffer.open(QIODevice::ReadOnly);
    TCommonPIDLList list;
    list.LoadFromStream(&buffer);
    TCommonPIDLManager m;
    for (PItemIDList p : list)
        m.IDCount(p);
    return 0;
}
