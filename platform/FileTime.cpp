// The conversion of POSIX times to FILETIMEs.
#include "platform/FileTime.h"

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // Exact in 64-bit arithmetic (no 128-bit integers on 32-bit targets):
    // fold the sub-second ticks into whole seconds first, so the product
    // below is only taken once it is known to fit.
    constexpr int64_t kTicksPerSecond = 10000000;
    int64_t ticks = nanoseconds / 100;
    int64_t carry = ticks / kTicksPerSecond;
    ticks %= kTicksPerSecond;
    if (ticks < 0) {
        ticks += kTicksPerSecond;
        --carry;
    }
    int64_t total = 0;
    if (__builtin_add_overflow(seconds, kFileTimeUnixEpochSeconds, &total)
        || __builtin_add_overflow(total, carry, &total))
        return seconds < 0 ? FILETIME{} : FILETIME::FromValue(UINT64_MAX);
    if (total < 0)
        return {};
    if (uint64_t(total) > (UINT64_MAX - uint64_t(ticks)) / kTicksPerSecond)
        return FILETIME::FromValue(UINT64_MAX);
    return FILETIME::FromValue(uint64_t(total) * kTicksPerSecond + uint64_t(ticks));
}
