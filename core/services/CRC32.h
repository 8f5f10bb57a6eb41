// CRC-32C (Castagnoli), the second checksum of content blocks. The routine
// is chosen once at start: the processor's CRC-32C instruction where it has
// SSE4.2, a table-driven slicing-by-8 routine otherwise. Both give the same
// values and can be chained: the CRC of A then B equals the CRC of B started
// from the CRC of A.
#pragma once

#include <cstdint>

// crc is the CRC of the data before (0 to start); an empty buffer (or none)
// returns it unchanged.
using TCRC32CProc = uint32_t (*)(uint32_t crc, const void* data, int32_t length);

// The routine of this processor; set at start, before any thread runs.
extern TCRC32CProc CRC32CProc;

// The two routines, for tests and benchmarks.
uint32_t CRC32CTable(uint32_t crc, const void* data, int32_t length);
// Only on processors with SSE4.2 (CpuFeatures().SSE42).
uint32_t CRC32CHardware(uint32_t crc, const void* data, int32_t length);
