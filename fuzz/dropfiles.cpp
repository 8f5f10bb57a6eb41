// Fuzz target: a foreign file-list block (DROPFILES) measured within its size.
#include "shell/ShDataObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TCommonHDrop drop;
    if (drop.AssignDropFiles(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        drop.FileNames();
    return 0;
}
