// Fuzz target: saved views (a list of named tree snapshots) read from a stream.
#include "shell/XETViews.h"
#include "StreamLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzStreamLoad<TGlobalViewManager>(data, size);
}
