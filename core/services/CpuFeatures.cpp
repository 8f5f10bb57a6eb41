// The processor probe.
#include "core/services/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

TCpuFeatures probe()
{
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        f.SSE42 = (ecx & (1u << 20)) != 0;
#endif
    return f;
}

} // namespace

const TCpuFeatures& CpuFeatures()
{
    static const TCpuFeatures features = probe();
    return features;
}
