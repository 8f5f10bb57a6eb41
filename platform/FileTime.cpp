// The conversion of POSIX times to FILETIMEs.
#include "platform/FileTime.h"

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    const __int128 ticks = (__int128(seconds) + kFileTimeUnixEpochSeconds) * 10000000 + nanoseconds / 100;
    if (ticks < 0)
        return {};
    if (ticks > __int128(UINT64_MAX))
        return FILETIME::FromValue(UINT64_MAX);
    return FILETIME::FromValue(uint64_t(ticks));
}
