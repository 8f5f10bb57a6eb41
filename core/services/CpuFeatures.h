// What the processor offers, probed once at start. The content hashing uses
// it to choose the processor's own CRC-32C instruction when there is one.
#pragma once

struct TCpuFeatures {
    bool SSE42 = false;  // CPUID leaf 1, ECX bit 20
};

// The processor record, filled on first use (before main, by the CRC-32C
// routine choice) and read-only afterwards.
const TCpuFeatures& CpuFeatures();
