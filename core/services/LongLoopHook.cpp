// The hook of the engine's long loops.
#include "core/services/LongLoopHook.h"

#include <atomic>

namespace {
std::atomic<TLongLoopHook> s_hook{nullptr};
}

void SetLongLoopHook(TLongLoopHook hook)
{
    s_hook = hook;
}

void LongLoopStep()
{
    if (TLongLoopHook hook = s_hook.load())
        hook();
}
