// What the processor offers, probed once at start. The content hashing uses
// it to choose the processor's own CRC-32C instruction when there is one, and
// the acoustic pair compare its vector form.
#pragma once

struct TCpuFeatures {
    bool SSE42 = false;  // CPUID leaf 1, ECX bit 20
    // 512-bit vectors with a popcount per 64-bit lane (AVX-512 F and
    // VPOPCNTDQ, AVX2 for the 256-bit sums), and a system that saves their
    // registers.
    bool AVX512Popcount = false;
};

// The processor record, filled on first use (before main, by the CRC-32C
// routine choice) and read-only afterwards.
const TCpuFeatures& CpuFeatures();
