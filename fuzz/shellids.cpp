// Fuzz target: the item list validator and, on lists it accepts, the
// routines that walk them (location, path, folder order).
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!shellids::ValidateIdList(data, size))
        return 0;
    const QByteArrayView list(reinterpret_cast<const char*>(data), qsizetype(size));
    LocateIdList(list);
    ShellFolder::Desktop()->compareIDs(0, list, list);
    return 0;
}
