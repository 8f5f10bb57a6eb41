// The engine's global pools: fingerprint contexts, FFT contexts and blocks
// of decoded samples, 2N + 2 of each for N processors, so that every job
// running on the N workers finds one free. They are made by the program's
// start-up code (TGlobalPools in main), never by static initialisers, and
// freed after the workers are gone.
#pragma once

#include "core/services/MemPools.h"
#include "core/fingerprint/SoundPrint.h"
#include "core/fingerprint/SplitFft.h"

// Fingerprint contexts; each one handed out is reset (no sound yet, empty
// buffer, zero record).
class TPIDPool : public TBlockPool<TFingerprintContext> {
public:
    explicit TPIDPool(int count);

protected:
    void Prepare(TFingerprintContext* context) override;
};

// FFT contexts of the fingerprint frame size.
class TFFTPool : public TBlockPool<TFftContext> {
public:
    explicit TFFTPool(int count);
};

// Samples the decoder reads at a time, and so the feeding chunk size.
inline constexpr std::size_t kDecodeBlockFloats = 8192;

// Null while no TGlobalPools exists.
extern TFloatArrayPool* FloatPool;
extern TPIDPool* PIDPool;
extern TFFTPool* FFTPool;

// Owns the three global pools for its lifetime; one at a time. Destroy it
// only after every job that may hold an item has ended.
class TGlobalPools {
public:
    explicit TGlobalPools(int processorCount);
    ~TGlobalPools();
    TGlobalPools(const TGlobalPools&) = delete;
    TGlobalPools& operator=(const TGlobalPools&) = delete;

private:
    std::unique_ptr<TFloatArrayPool> FFloatPool;
    std::unique_ptr<TPIDPool> FPIDPool;
    std::unique_ptr<TFFTPool> FFFTPool;
};
