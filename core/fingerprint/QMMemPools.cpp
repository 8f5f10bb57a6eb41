// Fingerprint and FFT context pools and the global pools.
#include "core/fingerprint/QMMemPools.h"

#include <stdexcept>

// Builds the three shared pools and publishes them through plain global pointers, which own
// nothing; the TGlobalPools object holds the ownership and clears the pointers when it goes.
TFloatArrayPool* FloatPool = nullptr;
TPIDPool* PIDPool = nullptr;
TFFTPool* FFTPool = nullptr;

TPIDPool::TPIDPool(int count)
    : TBlockPool<TFingerprintContext>(count, [] { return std::make_unique<TFingerprintContext>(); })
{
}

void TPIDPool::Prepare(TFingerprintContext* context)
{
    context->Reset();
}

TFFTPool::TFFTPool(int count) : TBlockPool<TFftContext>(count, [] { return FftCreate(kFrameLength); }) {}

TGlobalPools::TGlobalPools(int processorCount)
{
    if (FloatPool || PIDPool || FFTPool)
        throw std::logic_error("the global pools exist already");
    const int n = processorCount < 1 ? 1 : processorCount;
    FFloatPool = std::make_unique<TFloatArrayPool>(2 * n + 1, kDecodeBlockFloats);
    FPIDPool = std::make_unique<TPIDPool>(2 * n + 1);
    FFFTPool = std::make_unique<TFFTPool>(2 * n + 1);
    // Published only once all three pools exist: if making one throws, the globals stay null and
    // the members already built are freed.
    FloatPool = FFloatPool.get();
    PIDPool = FPIDPool.get();
    FFTPool = FFFTPool.get();
}

TGlobalPools::~TGlobalPools()
{
    // Cleared before the pools are freed, so no global points at a destroyed pool.
    FloatPool = nullptr;
    PIDPool = nullptr;
    FFTPool = nullptr;
    FFloatPool.reset();
    FPIDPool.reset();
    FFFTPool.reset();
}
