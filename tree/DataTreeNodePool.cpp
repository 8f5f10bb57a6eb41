// Slabs of node blocks: see DataTreeNodePool.h.
#include "tree/DataTreeNodePool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

TDataTreeNodePool::~TDataTreeNodePool()
{
    for (const auto& entry : FSlabs)
        munmap(reinterpret_cast<void*>(entry.first), kSlabSize);
    for (void* block : FLoose)
        std::free(block);
}

void* TDataTreeNodePool::Allocate(size_t size)
{
    if (!Pooled())
        return std::calloc(1, size);
    if (size == 0 || size > kSlabSize / 4 || (FSlabs.empty() && FLoose.size() < kLooseBeforeSlabs)) {
        void* block = std::calloc(1, size);
        if (block)
            FLoose.insert(block);
        return block;
    }
    size = (size + 7) & ~size_t(7);
    // The slab with room taken last is the one most likely still in the caches.
    auto room = std::find_if(FWithRoom.rbegin(), FWithRoom.rend(),
                             [&](uintptr_t base) { return FSlabs.at(base).BlockSize == size; });
    uintptr_t base = 0;
    if (room != FWithRoom.rend()) {
        base = *room;
    } else {
        // Twice the size is mapped and trimmed to the aligned slab inside:
        // a huge page needs its whole aligned 2 MiB in one mapping.
        void* mapped = mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
        base = (start + kSlabSize - 1) & ~(kSlabSize - 1);
        if (base > start)
            munmap(mapped, base - start);
        if (start + 2 * kSlabSize > base + kSlabSize)
            munmap(reinterpret_cast<void*>(base + kSlabSize), start + 2 * kSlabSize - (base + kSlabSize));
        // Only advice: without huge pages the slab works all the same.
        madvise(reinterpret_cast<void*>(base), kSlabSize, MADV_HUGEPAGE);
        TSlab slab;
        slab.BlockSize = size;
        FSlabs.emplace(base, slab);
        FWithRoom.push_back(base);
    }
    TSlab& slab = FSlabs.at(base);
    if (slab.Live == 0 && slab.Bumped > 0)
        --FEmpty;
    void* block;
    if (slab.FreeList) {
        block = slab.FreeList;
        slab.FreeList = *static_cast<void**>(block);
        std::memset(block, 0, size);
    } else {
        // Fresh memory of a new mapping is zero already.
        block = reinterpret_cast<void*>(base + slab.Bumped);
        slab.Bumped += size;
    }
    ++slab.Live;
    if (Full(slab)) {
        slab.HasRoom = false;
        FWithRoom.erase(std::find(FWithRoom.begin(), FWithRoom.end(), base));
    }
    return block;
}

void TDataTreeNodePool::Free(void* block)
{
    if (!block)
        return;
    if (!Pooled()) {
        std::free(block);
        return;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~(kSlabSize - 1);
    const auto found = FSlabs.find(base);
    // Not in a slab: the block came from the allocator.
    if (found == FSlabs.end()) {
        if (FLoose.erase(block))
            std::free(block);
        return;
    }
    TSlab& slab = found->second;
    *static_cast<void**>(block) = slab.FreeList;
    slab.FreeList = block;
    --slab.Live;
    if (!slab.HasRoom) {
        slab.HasRoom = true;
        FWithRoom.push_back(base);
    }
    if (slab.Live == 0 && ++FEmpty > 1) {
        --FEmpty;
        Release(base);
    }
}

void TDataTreeNodePool::Release(uintptr_t base)
{
    FWithRoom.erase(std::find(FWithRoom.begin(), FWithRoom.end(), base));
    FSlabs.erase(base);
    munmap(reinterpret_cast<void*>(base), kSlabSize);
}
