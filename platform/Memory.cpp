// Memory questions asked of the system: a trial mapping and the heap's count.
#include "platform/Memory.h"

#include <malloc.h>
#include <sys/mman.h>

namespace qm::platform {

bool MemoryWouldFit(std::size_t bytes)
{
    if (bytes == 0)
        return true;
    // Without MAP_NORESERVE the mapping is held against the overcommit rule
    // as the heap's own would be; an address-space limit refuses it too.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    ::munmap(p, bytes);
    return true;
}

std::size_t HeapBytesInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

} // namespace qm::platform
