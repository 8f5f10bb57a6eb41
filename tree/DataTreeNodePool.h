// Node blocks carved from slabs of 2 MiB the kernel is asked to back with
// huge pages. A walk over a million rows in sorted order meets their nodes
// scattered over more than a hundred megabytes: with small pages nearly
// every node costs an address translation that misses as well, and that,
// not the reading of the nodes, was most of a range selection's time.
// Under AddressSanitizer the blocks come from the allocator as before, so a
// node read after it was freed is still reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QM_TREE_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_TREE_NODE_POOL 0
#endif
#endif
#ifndef QM_TREE_NODE_POOL
#define QM_TREE_NODE_POOL 1
#endif

class TDataTreeNodePool {
public:
    TDataTreeNodePool() = default;
    // Every slab goes back to the system, with whatever blocks are still in it.
    ~TDataTreeNodePool();
    TDataTreeNodePool(const TDataTreeNodePool&) = delete;
    TDataTreeNodePool& operator=(const TDataTreeNodePool&) = delete;

    // A zeroed block of size bytes, nil when the system has no memory left.
    void* Allocate(size_t size);
    // Gives back a block Allocate made; a slab left without blocks goes back
    // to the system.
    void Free(void* block);
    // Whether blocks come from slabs in this build.
    static constexpr bool Pooled() { return QM_TREE_NODE_POOL != 0; }

private:
    static constexpr size_t kSlabSize = size_t(2) << 20;
    struct TSlab {
        size_t BlockSize = 0;
        size_t Live = 0;     // blocks handed out
        size_t Bumped = 0;   // bytes never handed out start here
        void* FreeList = nullptr;
        bool HasRoom = true; // listed in FWithRoom
    };
    // The slabs by base address, and those that still have a block to give.
    std::unordered_map<uintptr_t, TSlab> FSlabs;
    std::vector<uintptr_t> FWithRoom;
    // Slabs without a block handed out: one is kept, so a tree that adds and
    // deletes a node at a slab's edge does not map and unmap a slab each time.
    size_t FEmpty = 0;
    // Blocks from the allocator, freed with the pool: those too large for a
    // slab, and the first ones of a pool without slabs, so a tree of a few
    // nodes does not hold a huge page of its own.
    std::unordered_set<void*> FLoose;
    static constexpr size_t kLooseBeforeSlabs = 4096;
    static bool Full(const TSlab& slab) { return !slab.FreeList && slab.Bumped + slab.BlockSize > kSlabSize; }
    void Release(uintptr_t base);
};
