// SuperFastHash, the fast 32-bit hash of content blocks and of the string
// hash tables' keys, in its published reference form.
#pragma once

#include <cstdint>

// 0 for an empty buffer (or none).
uint32_t SuperFastHash(const void* data, int32_t length);
