// The block pools: fixed size, lowest free item first, resets of
// fingerprint contexts, harmless bad releases and waiting when exhausted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "core/services/MemPools.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/SoundPrint.h"
#include "core/fingerprint/SplitFft.h"
#include "support/TestSupport.h"

TEST(FingerprintPools, CountZeroHoldsOneItem)
{
    TFloatArrayPool pool(0, 16);
    EXPECT_EQ(pool.Count(), 1);
    float* first = pool.Acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.Acquire(), nullptr);
    pool.Release(first);
    EXPECT_EQ(pool.Acquire(), first);
}

TEST(FingerprintPools, LowestFreeItemFirstAndBadReleasesChangeNothing)
{
    TByteArrayPool pool(2, 64);
    ASSERT_EQ(pool.Count(), 3);
    std::uint8_t* a = pool.Acquire();
    std::uint8_t* b = pool.Acquire();
    std::uint8_t* c = pool.Acquire();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pool.Acquire(), nullptr);
    pool.Release(b);
    pool.Release(a);
    EXPECT_EQ(pool.Acquire(), a);

    pool.Release(c);
    pool.Release(c);  // twice
    std::uint8_t foreign[64];
    pool.Release(foreign);
    pool.Release(nullptr);
    EXPECT_EQ(pool.FreeCount(), 2);
    EXPECT_EQ(pool.Acquire(), b);
    EXPECT_EQ(pool.Acquire(), c);
    EXPECT_EQ(pool.Acquire(), nullptr);
}

TEST(FingerprintPools, ContextsComeBackReset)
{
    TPIDPool pool(0);
    TFingerprintContext* c = pool.Acquire();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->BandTotal, 17);
    c->Started = 1;
    c->SampleCount = 1234;
    c->SampleBuffer[0] = 1.0f;
    c->SampleBuffer[239999] = 2.0f;
    c->PackedRecord[421] = 7;
    pool.Release(c);
    ASSERT_EQ(pool.Acquire(), c);
    EXPECT_EQ(c->Started, 0);
    EXPECT_EQ(c->SampleCount, 0);
    EXPECT_EQ(c->PackedRecord, TFingerprintRecord{});
    EXPECT_EQ(std::count(c->SampleBuffer.get(), c->SampleBuffer.get() + kFingerprintBufferSamples, 0.0f),
              kFingerprintBufferSamples);
    EXPECT_EQ(c->BandTotal, 17);  // tables survive the reset
}

TEST(FingerprintPools, AReusedContextGivesTheFingerprintOfAFreshOne)
{
    // A context that last held 30 s of loud noise is handed out again for a
    // file that gives only 12 s: the 18 s it does not fill must count as
    // silence, as they do in a new context, not as the old file's sound.
    std::vector<float> loud(kFingerprintBufferSamples), short12(96000);
    std::uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
    };
    for (float& x : loud)
        x = noise();
    for (size_t i = 0; i < short12.size(); ++i)
        short12[i] = 0.3f * float(std::sin(double(i) * 0.05)) + 0.1f * noise();

    auto fft = FftCreate(kFrameLength);
    const auto print = [&fft](TFingerprintContext& context, const std::vector<float>& samples) {
        for (size_t pos = 0; pos < samples.size(); pos += kDecodeBlockFloats)
            FingerprintFeed(context, samples.data() + pos,
                            int32_t(std::min<size_t>(kDecodeBlockFloats, samples.size() - pos)));
        TFingerprintRecord record{};
        EXPECT_EQ(FingerprintCalculate(context, 40 * 30, record, *fft), 0);
        return record;
    };

    TFingerprintContext fresh;
    const TFingerprintRecord expected = print(fresh, short12);
    TPIDPool pool(0);
    TFingerprintContext* c = pool.Acquire();
    print(*c, loud);
    pool.Release(c);
    ASSERT_EQ(pool.Acquire(), c);
    EXPECT_EQ(print(*c, short12), expected);
}

TEST(FingerprintPools, ExhaustedPoolWaitsForAReleaseOrForTheCallerToStop)
{
    TFFTPool pool(0);
    TFftContext* only = pool.Acquire();
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->N, 8192);

    // The wait asks whether to stop each time it finds every item lent: the
    // third time it is told to, and ends empty-handed.
    int asked = 0;
    EXPECT_EQ(pool.AcquireWait([&] { return ++asked == 3; }), nullptr);
    EXPECT_EQ(asked, 3);

    // Released while the caller waits (it has asked once), the item is its.
    std::atomic<int> waits{0};
    std::thread releaser([&] {
        qmtest::waitWithoutEvents([&] { return waits.load() > 0; });
        pool.Release(only);
    });
    EXPECT_EQ(pool.AcquireWait([&] {
        ++waits;
        return false;
    }), only);
    releaser.join();
    EXPECT_GT(waits.load(), 0);
}

TEST(FingerprintPools, GlobalPoolsExistOnlyWhileOwned)
{
    EXPECT_EQ(PIDPool, nullptr);
    {
        TGlobalPools pools(3);
        ASSERT_TRUE(FloatPool && PIDPool && FFTPool);
        EXPECT_EQ(FloatPool->Count(), 8);
        EXPECT_EQ(PIDPool->Count(), 8);
        EXPECT_EQ(FFTPool->Count(), 8);
        EXPECT_EQ(FloatPool->BlockSize(), 8192u);
        EXPECT_THROW(TGlobalPools again(1), std::logic_error);
        {
            TPoolLease<TFloatArrayPool> lease(*FloatPool, FloatPool->Acquire());
            EXPECT_EQ(FloatPool->FreeCount(), 7);
        }
        EXPECT_EQ(FloatPool->FreeCount(), 8);
    }
    EXPECT_EQ(FloatPool, nullptr);
    EXPECT_EQ(PIDPool, nullptr);
    EXPECT_EQ(FFTPool, nullptr);

    // Without the pools a calculation is refused rather than crashing.
    TFingerprintContext context;
    context.Started = 1;
    context.SampleCount = kFingerprintBufferSamples;
    TFingerprintRecord record{};
    EXPECT_EQ(FingerprintCalculate(context, 900, record), -1);
}

TEST(FingerprintPools, NoItemIsLentTwiceUnderContention)
{
    TByteArrayPool pool(2, 16);
    std::map<std::uint8_t*, std::atomic<int>> holders;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t* item = pool.Acquire();
        holders[item] = 0;
    }
    for (auto& [item, count] : holders)
        pool.Release(item);

    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::uint8_t* item = pool.AcquireWait();
                if (!item || holders.at(item).fetch_add(1) != 0)
                    clash = true;
                holders.at(item).fetch_sub(1);
                pool.Release(item);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(clash);
    EXPECT_EQ(pool.FreeCount(), 3);
}
