// Fuzz target: a tree snapshot (leaves, selection, focus, top node, root path, check storage) read from a stream.
#include "shell/XETPersistent.h"
#include "StreamLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzStreamLoad<TXETPersistent>(data, size);
}
