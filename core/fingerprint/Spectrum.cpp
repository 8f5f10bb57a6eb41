// Window, band map, decibel spectrum and the frame loop.
#include "core/fingerprint/Spectrum.h"

#include <cmath>

#include "core/fingerprint/Harmonics.h"
#include "core/fingerprint/Regress.h"
#include "core/fingerprint/SoundPrint.h"
#include "core/fingerprint/SplitFft.h"

namespace {

// Turns collected samples into the packed record, one frame at a time. Each frame is windowed in
// place and transformed, then its spectrum yields levels, which become a 2-bit code per band, and
// powers, which give the dominant line. Totals kept across the frames supply the two averages
// written at the end. The window and band map must be built before the frame loop runs.
constexpr int kCodedBands = kBandSlots - 1;

// T1 < T2 < T3 per coded band (row 0 unused): a fit below T1 is code 0,
// below T2 code 1, below T3 code 2, otherwise code 3.
constexpr float kFitThresholds[kBandSlots][3] = {
    {0, 0, 0},
    {0.4273f, 0.53f, 0.6216f},    {0.4233f, 0.5267f, 0.622f},   {0.3827f, 0.48f, 0.5754f},
    {0.3783f, 0.4765f, 0.5736f},  {0.3848f, 0.4853f, 0.5838f},  {0.3726f, 0.4711f, 0.5699f},
    {0.3669f, 0.4635f, 0.5595f},  {0.35f, 0.443f, 0.5374f},     {0.344f, 0.4356f, 0.5281f},
    {0.3281f, 0.4147f, 0.5032f},  {0.3256f, 0.4117f, 0.4983f},  {0.3148f, 0.3993f, 0.485f},
    {0.3091f, 0.3892f, 0.4674f},  {0.3031f, 0.3825f, 0.4612f},  {0.334f, 0.4151f, 0.4929f},
    {0.566f, 0.6249f, 0.6746f},
};

// Bark band (0 to 16) of spectrum bin j, taken at the bin's frequency plus half a hertz.
int barkBandOfBin(int j)
{
    const float f = float((8000.0 * j + 4096.0) / 8192.0);
    float z = float(double(f) * 26.81 / (double(f) + 1960.0) - 0.53);
    if (2.0 > z)
        z = float(double(z) + (2.0 - double(z)) * 0.15);
    else if (z > 20.1)
        z = float(double(z) + (double(z) - 20.1) * 0.22);
    // Truncation towards zero: the lowest bins have a negative z and belong to band 0.
    const int band = int(z);
    // The last bin, 3999.5 Hz here, has z of about 17.46, so bins from roughly 3702 Hz up would be
    // band 17; they are folded into band 16.
    return band > kCodedBands ? kCodedBands : band;
}

void writeLE16(std::uint8_t* p, std::int16_t v)
{
    // Low byte first, whatever the byte order of the machine.
    p[0] = std::uint8_t(std::uint16_t(v));
    p[1] = std::uint8_t(std::uint16_t(v) >> 8);
}

} // namespace

void BuildWindow(std::span<float, kHalfWindow> window)
{
    for (int i = 0; i < kHalfWindow; ++i)
        window[std::size_t(i)] = float(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrameLength)));
}

void BuildBandMap(std::span<std::int32_t, kBandSlots> start, std::span<std::int32_t, kBandSlots> size,
                  std::int32_t& total)
{
    int current = barkBandOfBin(0);
    int runStart = 0;
    total = 1;
    start[0] = 0;
    for (int j = 1; j < kSpectrumBins; ++j) {
        const int band = barkBandOfBin(j);
        if (band == current)
            continue;
        // A run's size is known only when the next band begins; the last run is closed after the
        // loop. Bands rise one at a time, so slot number equals band number, which RunFrameLoop
        // relies on.
        size[std::size_t(total - 1)] = j - runStart;
        if (total == kBandSlots)
            break;  // cannot happen: band numbers only rise from 0 to 16
        start[std::size_t(total)] = j;
        ++total;
        current = band;
        runStart = j;
    }
    size[std::size_t(total - 1)] = kSpectrumBins - runStart;
}

void ApplyWindow(std::span<const float, kHalfWindow> window, float* frame)
{
    for (int j = 0; j < kHalfWindow; ++j)
        frame[j] *= window[std::size_t(j)];
    // The second half mirrors the first: sample 4096 takes window[4095] and sample 8191 takes
    // window[0], which is 0, as for sample 0.
    for (int j = kHalfWindow; j < kFrameLength; ++j)
        frame[j] *= window[std::size_t(kFrameLength - 1 - j)];
}

bool PowerSpectrum(const float* spectrum, float* power, float* levels)
{
    constexpr double kTenOverLn10 = 4.3429448;
    constexpr double kSilentPower = 1e-15;
    bool finite = true;
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
        const float p = float(re * re + im * im);
        finite = finite && std::isfinite(p);
        power[k] = p;
        // The floor avoids the logarithm of 0. A band of silent bins has equal levels of 0, which
        // BandFit treats as flat and returns 1, giving code 3.
        levels[k] = double(p) <= kSilentPower ? 0.0f : float(kTenOverLn10 * std::log(double(p)));
    }
    return finite;
}

int BandCodeOfFit(int band, float fit)
{
    const float* t = kFitThresholds[band];
    // Written in this order on purpose: a NaN fit fails every test and is code 3.
    if (t[0] > fit)
        return 0;
    // For band 1, a fit of 0.5 is not below 0.4273 but is below 0.53, so code 1. A fit equal to a
    // threshold takes the higher code.
    if (t[1] > fit)
        return 1;
    if (t[2] > fit)
        return 2;
    return 3;
}

bool RunFrameLoop(TFingerprintContext& context, TFftContext& fft)
{
    int codeCounts[4] = {};
    int lines[4 * kRecordLineGroups] = {};
    int lineSum = 0;
    float power[kSpectrumBins];
    float levels[kSpectrumBins];
    std::uint8_t* record = context.PackedRecord.data();
    float* work = fft.Work.data();

    for (int f = 0; f < kFingerprintComputedFrames; ++f) {
        float* frame = context.SampleBuffer.get() + std::size_t(f) * kFrameLength;
        ApplyWindow(context.Window, frame);
        // Loading already puts the samples in bit-reversed order, so the transform that follows
        // must be the one that does not permute again.
        FftLoadRealBitReversed(fft, frame, work);
        FftForwardBitReversed(fft, work);
        // Codes of earlier frames stay in the packed record on this exit; FingerprintCalculate
        // copies it out only on success.
        if (!PowerSpectrum(work, power, levels))
            return false;

        int codes[kBandSlots] = {};
        for (int b = 1; b <= kCodedBands; ++b) {
            const std::size_t slot = std::size_t(b);
            const float fit = BandFit(levels + context.BandStart[slot], context.BandSize[slot]);
            codes[b] = BandCodeOfFit(b, fit);
            ++codeCounts[codes[b]];
        }
        // Four codes share a byte, lowest band in the top bits: 3, 1, 0, 2 give binary 11010010,
        // or 210.
        for (int m = 0; m < 4; ++m)
            record[kRecordBandCodesOffset + 4 * f + m] =
                std::uint8_t(codes[4 * m + 1] << 6 | codes[4 * m + 2] << 4 | codes[4 * m + 3] << 2 | codes[4 * m + 4]);

        const int line = DominantLineOfBin(DominantBin(power, kSpectrumBins));
        lines[f] = line;
        lineSum += line;
    }

    for (int g = 0; g < kRecordLineGroups; ++g) {
        const int* l = lines + 4 * g;
        std::uint8_t* q = record + kRecordLinesOffset + 3 * g;
        q[0] = std::uint8_t(l[0] << 2 | l[1] >> 4);
        q[1] = std::uint8_t((l[1] & 15) << 4 | l[2] >> 2);
        q[2] = std::uint8_t((l[2] & 3) << 6 | l[3]);
    }

    const float meanLine = float(double(lineSum) / kFingerprintComputedFrames);
    // Stored in thirtieths: a line sum of 290 over 29 frames is a mean of 10, written as 300. The
    // largest value, 63 × 30 = 1890, fits 16 bits.
    writeLE16(record + kRecordLineAverageOffset, std::int16_t(std::nearbyint(double(meanLine) * 30.0)));
    // The mean is over 29 × 16 = 464 codes, code 0 adding nothing to the sum; if every code were
    // 2, it would be 2 and be stored as 600.
    const float meanCode = float(double(codeCounts[1] + 2 * codeCounts[2] + 3 * codeCounts[3]) /
                                 (double(kFingerprintComputedFrames) * kCodedBands));
    writeLE16(record + kRecordBandCodeAverageOffset, std::int16_t(std::nearbyint(double(meanCode) * 300.0)));
    return true;
}
