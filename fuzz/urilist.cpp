// Fuzz target: text/uri-list and the file managers' copy marks from other programs.
#include "shell/ShDataObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QByteArray> paths;
    if (ReadUriList(text, paths)) {
        QList<QByteArray> again;
        if (!ReadUriList(WriteUriList(paths), again) || again != paths)
            __builtin_trap();
    }
    bool cut = false;
    ReadCopiedFiles(text, cut, paths);
    return 0;
}
