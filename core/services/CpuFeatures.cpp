// The processor probe.
#include "core/services/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The register state the system saves on a switch (XCR0).
unsigned long long savedState()
{
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}
#endif

TCpuFeatures probe()
{
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return f;
    f.SSE42 = (ecx & (1u << 20)) != 0;
    const bool osSavesState = (ecx & (1u << 27)) != 0;  // OSXSAVE
    // SSE, AVX, opmask and both halves of the 512-bit registers.
    constexpr unsigned long long kAvx512State = 0xE6;
    if (!osSavesState || (savedState() & kAvx512State) != kAvx512State)
        return f;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        const bool avx2 = (ebx & (1u << 5)) != 0;
        const bool avx512f = (ebx & (1u << 16)) != 0;
        const bool vpopcntdq = (ecx & (1u << 14)) != 0;
        f.AVX512Popcount = avx2 && avx512f && vpopcntdq;
    }
#endif
    return f;
}

} // namespace

const TCpuFeatures& CpuFeatures()
{
    static const TCpuFeatures features = probe();
    return features;
}
