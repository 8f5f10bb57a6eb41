// Fuzz target: the explorer tree's check-state storage (entries, child lists, column layouts, user objects, the tail) read from a stream.
#include "shell/NodeStorage.h"
#include "StreamLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzStreamLoad<TRootNodeStorage>(data, size);
}
