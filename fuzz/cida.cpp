// Fuzz target: the "Shell IDList Array" block of the clipboard and drops.
#include "platform/ShellItemIds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QByteArray> lists;
    if (shellids::ReadCida(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), lists)) {
        for (const QByteArray& l : lists) {
            if (!shellids::ValidateIdList(l))
                __builtin_trap();
        }
    }
    return 0;
}
