// What the process can still take of memory: whether a block of a given size
// would be granted now (the address-space limit and the system's own
// overcommit rule both have their say), and how much the heap holds.
#pragma once

#include <cstddef>

namespace qm::platform {

// True when `bytes` more could be mapped now. Nothing stays mapped and no
// page is touched, so asking about gigabytes costs nothing.
bool MemoryWouldFit(std::size_t bytes);

// Bytes the heap has handed out and not yet taken back (0 where the C
// library does not tell).
std::size_t HeapBytesInUse();

} // namespace qm::platform
