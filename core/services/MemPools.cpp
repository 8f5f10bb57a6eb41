// Float and byte block pools.
#include "core/services/MemPools.h"

// Both pools give TBlockPool a maker of uninitialised blocks, so contents are indeterminate until
// written; FSize keeps the length of one block.
TFloatArrayPool::TFloatArrayPool(int count, std::size_t floats)
    : TBlockPool<float[]>(count, [floats] { return std::make_unique_for_overwrite<float[]>(floats); }), FSize(floats)
{
}

TByteArrayPool::TByteArrayPool(int count, std::size_t bytes)
    : TBlockPool<std::uint8_t[]>(count, [bytes] { return std::make_unique_for_overwrite<std::uint8_t[]>(bytes); }),
      FSize(bytes)
{
}
