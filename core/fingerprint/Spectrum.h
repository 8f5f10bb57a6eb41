// The spectral side of the fingerprint: the analysis window, the Bark band
// map, the decibel spectrum of a frame and the frame loop that turns the
// collected samples into band codes, dominant lines and their averages.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct TFingerprintContext;
struct TFftContext;

inline constexpr int kFrameLength = 8192;                 // samples per frame; frames do not overlap
inline constexpr int kHalfWindow = kFrameLength / 2;      // the window is symmetric; half is stored
inline constexpr int kSpectrumBins = kFrameLength / 2;    // bins 0 to 4095, 0 to 4000 Hz
inline constexpr int kBandSlots = 17;                     // band 0 (below 104 Hz) and the 16 coded bands

// window[i] = √(0.5 − 0.5·cos(2πi/8192)), the first half of a sine window.
void BuildWindow(std::span<float, kHalfWindow> window);

// Cuts bins 0 to 4095 into runs of equal Bark band number (0 to 16).
void BuildBandMap(std::span<std::int32_t, kBandSlots> start, std::span<std::int32_t, kBandSlots> size,
                  std::int32_t& total);

// Multiplies the frame's 8192 samples in place by the window.
void ApplyWindow(std::span<const float, kHalfWindow> window, float* frame);

// Power (re² + im²) and level in dB (0 at or below 1e-15) of bins 0 to
// 4095 of a transformed frame (interleaved complex values). False when a
// power is not a finite number.
bool PowerSpectrum(const float* spectrum, float* power, float* levels);

// Code 0 to 3 of a band fit against the thresholds of band 1 to 16.
int BandCodeOfFit(int band, float fit);

// Runs the 29 frames over the context's sample buffer (windowing it in
// place) and writes band codes, lines and averages into its packed record.
// False when a frame's spectrum is not finite (samples that are NaN, infinite
// or far beyond full scale, as in a damaged float file): every such frame
// would get code 3 and line 0 whatever it held, so files of different sound
// would compare as 100 % alike.
bool RunFrameLoop(TFingerprintContext& context, TFftContext& fft);
