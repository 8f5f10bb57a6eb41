// Least-squares correlation of one band's levels with bin position.
#include "core/fingerprint/Regress.h"

#include <cmath>
#include <cstdint>

float BandFit(const float* levels, int count)
{
    float sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < count; ++i) {
        const double y = levels[i];
        sx = float(double(sx) + i);
        sy = float(double(sy) + y);
        sxx = float(double(sxx) + double(std::int64_t(i) * i));
        syy = float(double(syy) + y * y);
        sxy = float(double(sxy) + double(i) * y);
    }
    const double n = count;
    const float mx = float(double(sx) / n);
    const float my = float(double(sy) / n);
    // n·mx is exact in double, so each product below is rounded once,
    // whichever way round it is written.
    const float cxx = float(double(sxx) - n * double(mx) * double(mx));
    const float cyy = float(double(syy) - n * double(my) * double(my));
    const float cxy = float(double(sxy) - n * double(mx) * double(my));

    constexpr double kTiny = 1e-15;
    if (std::fabs(double(cyy)) < kTiny)
        return 1.0f;  // a flat band
    const double v = double(cxx) * double(cyy);
    if (std::fabs(v) < kTiny)
        return 0.0f;
    float r2 = float(double(cxy) * double(cxy) / v);
    if (r2 > 1.0f)
        r2 = 1.0f;
    return float(std::sqrt(std::sqrt(double(r2))));
}
