// Silence skip, sample collection and the final step of a fingerprint.
#include "core/fingerprint/SoundPrint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/SplitFft.h"

static_assert(kFingerprintComputedFrames == kFingerprintBufferSamples / kFrameLength);

namespace {

// The exact test: squares summed in float (each step evaluated in double),
// RMS stored as float and compared with the float threshold.
bool windowIsLoud(const float* x)
{
    float sum = 0.0f;
    for (int j = 0; j < kSilenceWindowSamples; ++j)
        sum = float(double(sum) + double(x[j]) * double(x[j]));
    const float rms = float(std::sqrt(double(sum) / kSilenceWindowSamples));
    return rms >= kSilenceThresholdRms;
}

// First i such that samples i to i + 159 of the chunk are loud, or -1.
// A running double sum of squares skips the exact test wherever the window
// is clearly quiet, so a long silent lead-in costs one pass instead of 160.
std::int32_t soundStart(const float* x, std::int32_t count)
{
    // Below this the window is quiet for sure: the float sum of 160 squares
    // is off the exact sum by at most 160 float roundings (about 0.001 %),
    // and the running sum by far less.
    constexpr double kClearlyQuietSum =
        0.999 * kSilenceWindowSamples * double(kSilenceThresholdRms) * double(kSilenceThresholdRms);
    if (count < kSilenceWindowSamples)
        return -1;
    double running = 0.0;
    for (int j = 0; j < kSilenceWindowSamples; ++j)
        running += double(x[j]) * double(x[j]);
    for (std::int32_t i = 0;; ++i) {
        if (!(running < kClearlyQuietSum) && windowIsLoud(x + i))
            return i;
        if (i + kSilenceWindowSamples >= count)
            return -1;
        running += double(x[i + kSilenceWindowSamples]) * double(x[i + kSilenceWindowSamples]) -
                   double(x[i]) * double(x[i]);
        if (running < 0.0)
            running = 0.0;  // cancellation can leave a tiny negative rest
    }
}

} // namespace

// The sample buffer is left as the allocator gives it: the pool makes a
// context for every job that may run at once, most of them are never used
// in a short run, and untouched pages cost nothing. A context is zeroed when
// it is handed out (Reset), and what a calculation reads beyond the samples
// fed is zeroed by the calculation itself, so a context made outside a pool
// reads silence there too.
TFingerprintContext::TFingerprintContext()
    : SampleBuffer(std::make_unique_for_overwrite<float[]>(kFingerprintBufferSamples))
{
    BuildWindow(Window);
    BuildBandMap(BandStart, BandSize, BandTotal);
}

void TFingerprintContext::Reset()
{
    Started = 0;
    SampleCount = 0;
    PackedRecord.fill(0);
    std::fill_n(SampleBuffer.get(), kFingerprintBufferSamples, 0.0f);
}

std::int32_t FingerprintFeed(TFingerprintContext& context, const float* samples, std::int32_t count)
{
    if (count < 0)
        count = 0;
    if (context.Started == 0) {
        const std::int32_t start = soundStart(samples, count);
        if (start < 0)
            return 1;
        context.Started = 1;
        samples += start;
        count -= start;
    }
    if (context.SampleCount >= kFingerprintBufferSamples)
        return 0;
    count = std::min(count, kFingerprintBufferSamples - context.SampleCount);
    if (count > 0)
        std::memcpy(context.SampleBuffer.get() + context.SampleCount, samples, sizeof(float) * std::size_t(count));
    context.SampleCount += count;
    return context.SampleCount < kFingerprintBufferSamples ? 1 : 0;
}

float* FingerprintFeedSpace(TFingerprintContext& context, std::int32_t& room)
{
    room = 0;
    if (context.Started == 0 || context.SampleCount >= kFingerprintBufferSamples)
        return nullptr;
    room = kFingerprintBufferSamples - context.SampleCount;
    return context.SampleBuffer.get() + context.SampleCount;
}

std::int32_t FingerprintFeedWritten(TFingerprintContext& context, std::int32_t count)
{
    if (context.Started != 0 && count > 0)
        context.SampleCount += std::min(count, kFingerprintBufferSamples - context.SampleCount);
    return context.SampleCount < kFingerprintBufferSamples ? 1 : 0;
}

std::int32_t FingerprintCalculate(TFingerprintContext& context, std::int32_t length, TFingerprintRecord& record,
                                  TFftContext& fft)
{
    if (length < kFingerprintMinimumLengthValue || context.Started == 0 ||
        context.SampleCount < kFingerprintMinimumSamples || fft.N != kFrameLength)
        return -1;
    const std::uint32_t l = std::uint32_t(length);
    std::uint8_t* r = context.PackedRecord.data() + kRecordLengthOffset;
    r[0] = std::uint8_t(l);
    r[1] = std::uint8_t(l >> 8);
    r[2] = std::uint8_t(l >> 16);
    r[3] = std::uint8_t(l >> 24);
    // Frames past the samples fed are silence, whatever an earlier use of
    // this context left there.
    std::fill(context.SampleBuffer.get() + context.SampleCount, context.SampleBuffer.get() + kFingerprintBufferSamples,
              0.0f);
    if (!RunFrameLoop(context, fft))
        return -1;
    record = context.PackedRecord;
    return 0;
}

std::int32_t FingerprintCalculate(TFingerprintContext& context, std::int32_t length, TFingerprintRecord& record)
{
    if (!FFTPool) {
        LogIfEnabled(QStringLiteral("Fingerprint not computed: the FFT pool has not been created"));
        return -1;
    }
    if (length < kFingerprintMinimumLengthValue || context.Started == 0 ||
        context.SampleCount < kFingerprintMinimumSamples)
        return -1;  // refuse before waiting for an FFT context
    // Every FFT context comes back within one calculation, so waiting ends.
    TPoolLease<TFFTPool> fft(*FFTPool, FFTPool->AcquireWait());
    return FingerprintCalculate(context, length, record, *fft.get());
}
