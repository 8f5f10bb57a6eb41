// Dominant bin and its line.
#include "core/fingerprint/Harmonics.h"

// Reduces a power spectrum to one small number: the strongest bin is found first, then its
// frequency is placed in the table by a linear search that relies on ascending entries.
const std::array<float, kDominantLineCount> LineFrequencies = {
    15.63f,  40.04f,  44.92f,  48.83f,  50.78f,  52.73f,  54.69f,  57.62f,  59.57f,  62.5f,   64.45f,
    66.41f,  69.34f,  71.29f,  73.24f,  74.22f,  77.15f,  79.1f,   82.03f,  83.01f,  83.98f,  86.91f,
    87.89f,  91.8f,   93.75f,  97.66f,  98.63f,  99.61f,  103.52f, 105.47f, 109.38f, 110.35f, 111.33f,
    116.21f, 119.14f, 123.05f, 125.0f,  130.86f, 134.77f, 140.63f, 146.48f, 151.37f, 159.18f, 165.04f,
    171.88f, 182.62f, 195.31f, 201.17f, 218.75f, 228.52f, 247.07f, 262.7f,  291.02f, 310.61f, 333.98f,
    372.07f, 414.06f, 461.91f, 523.44f, 592.77f, 699.22f, 868.16f, 1176.76f};

int DominantBin(const float* power, int bins)
{
    int best = 0;
    float bestPower = 0.0f;
    for (int k = 0; k < bins; ++k) {
        // The strict test keeps the lowest bin on a tie and lets a NaN power never win.
        if (power[k] > bestPower) {
            bestPower = power[k];
            best = k;
        }
    }
    return best;
}

int DominantLineOfBin(int bin)
{
    constexpr double kHalfSpectrumBins = 4096.0;
    constexpr double kNyquistHz = 4000.0;
    const float frequency = float(double(bin) / kHalfSpectrumBins * kNyquistHz);
    for (int i = 0; i < kDominantLineCount; ++i)
        if (LineFrequencies[std::size_t(i)] > frequency)
            return i;
    return kDominantLineCount;
}
