// Split-radix FFT with decimation in time. After the bit-reversal
// permutation, a block of size n holds, in order, the half-size transform
// input of its even samples and the quarter-size inputs of samples 4m + 1
// and 4m + 3; the L-shaped butterfly joins the three transforms in place.
#include "core/fingerprint/SplitFft.h"

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::shared_ptr<const TFftTables> makeTables(int n, int bits)
{
    auto tables = std::make_shared<TFftTables>();
    // Angles are stepped in float, as the fingerprint's tables always were;
    // the cosines and sines are then taken in double and stored as float.
    const float step = float(2.0 * M_PI / n);
    tables->Twiddles.resize(std::size_t(n));
    for (int k = 0; k < n; ++k) {
        const float a = float(double(step) * k);
        const double a3 = 3.0 * double(a);
        tables->Twiddles[std::size_t(k)] = {float(std::cos(double(a))), float(std::sin(double(a))), float(std::cos(a3)),
                                            float(std::sin(a3))};
    }

    const int halfBits = (bits + 1) / 2;
    tables->BitReverse.resize(std::size_t(1) << halfBits);
    for (int k = 0; k < (1 << halfBits); ++k) {
        int r = 0;
        for (int b = 0; b < halfBits; ++b)
            if (k & (1 << b))
                r |= 1 << (halfBits - 1 - b);
        tables->BitReverse[std::size_t(k)] = r;
    }
    return tables;
}

// The tables of a size, made by the first context of that size: the pool
// makes a context for every job that may run at once, and 33,000 sines and
// cosines apiece made a noticeable part of a short batch run's start.
std::shared_ptr<const TFftTables> sharedTables(int n, int bits)
{
    static std::mutex lock;
    static std::map<int, std::shared_ptr<const TFftTables>> made;
    std::lock_guard guard(lock);
    auto& tables = made[n];
    if (!tables)
        tables = makeTables(n, bits);
    return tables;
}

} // namespace

std::unique_ptr<TFftContext> FftCreate(int n)
{
    if (n < 2 || (n & (n - 1)) != 0)
        throw std::invalid_argument("FFT size must be a power of two");
    auto context = std::make_unique<TFftContext>();
    context->N = n;

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;  // bit length of n - 1 for a power of two
    context->Bits = bits;
    context->Tables = sharedTables(n, bits);
    context->Twiddles = context->Tables->Twiddles;
    context->BitReverse = context->Tables->BitReverse;
    context->WorkStorage = std::make_unique_for_overwrite<float[]>(2 * std::size_t(n));
    context->Work = std::span<float>(context->WorkStorage.get(), 2 * std::size_t(n));
    return context;
}

namespace {

void bitReversePermute(const TFftContext& c, float* d)
{
    for (int i = 0; i < c.N; ++i) {
        const int r = FftBitReversedIndex(c, i);
        if (i < r) {
            std::swap(d[2 * i], d[2 * r]);
            std::swap(d[2 * i + 1], d[2 * r + 1]);
        }
    }
}

// The two- and four-point transforms at the leaves of the recursion.
inline void smallTransform(float* d, int n)
{
    if (n == 2) {
        const float ar = d[0], ai = d[1], br = d[2], bi = d[3];
        d[0] = ar + br;
        d[1] = ai + bi;
        d[2] = ar - br;
        d[3] = ai - bi;
    } else if (n == 4) {
        // The L butterfly of four points has only the twiddle 1.
        const float ur = d[0] + d[2], ui = d[1] + d[3];
        const float vr = d[0] - d[2], vi = d[1] - d[3];
        const float zr = d[4], zi = d[5], yr = d[6], yi = d[7];
        const float sr = zr + yr, si = zi + yi;
        const float dr = zr - yr, di = zi - yi;
        d[0] = ur + sr;
        d[1] = ui + si;
        d[4] = ur - sr;
        d[5] = ui - si;
        d[2] = vr + di;
        d[3] = vi - dr;
        d[6] = vr - di;
        d[7] = vi + dr;
    }
}

// One L butterfly: joins U (at u0 and u1, a quarter apart) with the
// quarter-size transforms at z1 and z3, index k, twiddles w.
inline void lButterfly(float* u0, float* u1, float* z1, float* z3, int k, const std::array<float, 4>& w)
{
    const float c1 = w[0], s1 = w[1], c3 = w[2], s3 = w[3];
    // z = Z·e^(−ia), y = Z'·e^(−3ia)
    const float zr = c1 * z1[2 * k] + s1 * z1[2 * k + 1];
    const float zi = c1 * z1[2 * k + 1] - s1 * z1[2 * k];
    const float yr = c3 * z3[2 * k] + s3 * z3[2 * k + 1];
    const float yi = c3 * z3[2 * k + 1] - s3 * z3[2 * k];
    const float sr = zr + yr, si = zi + yi;
    const float dr = zr - yr, di = zi - yi;
    const float ar = u0[2 * k], ai = u0[2 * k + 1];
    const float br = u1[2 * k], bi = u1[2 * k + 1];
    u0[2 * k] = ar + sr;
    u0[2 * k + 1] = ai + si;
    z1[2 * k] = ar - sr;
    z1[2 * k + 1] = ai - si;
    u1[2 * k] = br + di;
    u1[2 * k + 1] = bi - dr;
    z3[2 * k] = br - di;
    z3[2 * k + 1] = bi + dr;
}

#if defined(__SSE2__)
// Four L butterflies at once, k to k + 3: the same float operations in the
// same order as lButterfly, one per lane, so the results are identical.
inline void deinterleave(const float* p, __m128& re, __m128& im)
{
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void interleave(float* p, __m128 re, __m128 im)
{
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}

inline void lButterfly4(float* u0, float* u1, float* z1, float* z3, int k, const std::array<float, 4>* tw, int stride)
{
    __m128 c1 = _mm_loadu_ps(tw[k * stride].data());
    __m128 s1 = _mm_loadu_ps(tw[(k + 1) * stride].data());
    __m128 c3 = _mm_loadu_ps(tw[(k + 2) * stride].data());
    __m128 s3 = _mm_loadu_ps(tw[(k + 3) * stride].data());
    _MM_TRANSPOSE4_PS(c1, s1, c3, s3);
    __m128 z1r, z1i, z3r, z3i, ar, ai, br, bi;
    deinterleave(z1 + 2 * k, z1r, z1i);
    deinterleave(z3 + 2 * k, z3r, z3i);
    deinterleave(u0 + 2 * k, ar, ai);
    deinterleave(u1 + 2 * k, br, bi);
    const __m128 zr = _mm_add_ps(_mm_mul_ps(c1, z1r), _mm_mul_ps(s1, z1i));
    const __m128 zi = _mm_sub_ps(_mm_mul_ps(c1, z1i), _mm_mul_ps(s1, z1r));
    const __m128 yr = _mm_add_ps(_mm_mul_ps(c3, z3r), _mm_mul_ps(s3, z3i));
    const __m128 yi = _mm_sub_ps(_mm_mul_ps(c3, z3i), _mm_mul_ps(s3, z3r));
    const __m128 sr = _mm_add_ps(zr, yr), si = _mm_add_ps(zi, yi);
    const __m128 dr = _mm_sub_ps(zr, yr), di = _mm_sub_ps(zi, yi);
    interleave(u0 + 2 * k, _mm_add_ps(ar, sr), _mm_add_ps(ai, si));
    interleave(z1 + 2 * k, _mm_sub_ps(ar, sr), _mm_sub_ps(ai, si));
    interleave(u1 + 2 * k, _mm_add_ps(br, di), _mm_sub_ps(bi, dr));
    interleave(z3 + 2 * k, _mm_sub_ps(br, di), _mm_add_ps(bi, dr));
}
#endif

// Transforms the n complex values at d (n ≥ 8), already in bit-reversed order.
void transform(const TFftContext& c, float* d, int n)
{
    const int quarter = n / 4;
    if (n / 2 >= 8)
        transform(c, d, n / 2);
    else
        smallTransform(d, n / 2);
    if (quarter >= 8) {
        transform(c, d + n, quarter);
        transform(c, d + n + n / 2, quarter);
    } else {
        smallTransform(d + n, quarter);
        smallTransform(d + n + n / 2, quarter);
    }

    const int stride = c.N / n;
    const std::array<float, 4>* tw = c.Twiddles.data();
    float* u0 = d;
    float* u1 = d + 2 * quarter;
    float* z1 = d + 4 * quarter;
    float* z3 = d + 6 * quarter;
    int k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= quarter; k += 4)
        lButterfly4(u0, u1, z1, z3, k, tw, stride);
#endif
    for (; k < quarter; ++k)
        lButterfly(u0, u1, z1, z3, k, tw[k * stride]);
}

} // namespace

void FftForwardBitReversed(TFftContext& context, float* data)
{
    if (context.N >= 8)
        transform(context, data, context.N);
    else
        smallTransform(data, context.N);
}

void FftForward(TFftContext& context, float* data)
{
    bitReversePermute(context, data);
    FftForwardBitReversed(context, data);
}

void FftLoadRealBitReversed(const TFftContext& context, const float* real, float* data)
{
    // Index i = high · 2^c + low goes to reverse(low) · 2^(b−c) + reverse(high).
    // Walking the high part innermost keeps both the reads (one cache line
    // per high value, reused by the next low value) and the writes (one
    // short run per low value) local.
    const int bits = context.Bits;
    const int halfBits = (bits + 1) / 2;
    const int lows = 1 << halfBits;
    const int highs = context.N >> halfBits;
    const std::int32_t* table = context.BitReverse.data();
    for (int low = 0; low < lows; ++low) {
        const int base = table[low] << (bits - halfBits);
        for (int high = 0; high < highs; ++high) {
            const int r = base | table[high] >> (2 * halfBits - bits);
            data[2 * r] = real[high * lows + low];
            data[2 * r + 1] = 0.0f;
        }
    }
}
