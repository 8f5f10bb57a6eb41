// The dominant line of a fingerprint frame: its strongest spectrum bin,
// placed on a fixed table of 63 frequencies.
#pragma once

#include <array>

inline constexpr int kDominantLineCount = 63;  // lines 0 to 63: 63 is "above the table"

// Ascending frequencies in Hz; a bin's line is the first entry above its frequency.
extern const std::array<float, kDominantLineCount> LineFrequencies;

// Index of the first bin with the largest power among bins 0 to bins - 1;
// bin 0 when every bin is 0.
int DominantBin(const float* power, int bins);

// Line of spectrum bin k of a 4096-bin half spectrum at 8000 Hz.
int DominantLineOfBin(int bin);
