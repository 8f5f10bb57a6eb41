// File times as the cache, project files and options keep them: 100-ns
// intervals since 1 January 1601 UTC, stored as two 32-bit halves, low half
// first. The one conversion from the system's times lives here, beside the
// file status that hands them out.
#pragma once

#include <cstdint>

struct FILETIME {
    uint32_t Low = 0;
    uint32_t High = 0;

    uint64_t Value() const { return (uint64_t(High) << 32) | Low; }
    static FILETIME FromValue(uint64_t value) { return {uint32_t(value), uint32_t(value >> 32)}; }
    friend bool operator==(const FILETIME&, const FILETIME&) = default;
};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600;

// (seconds + 11644473600) * 10^7 + nanoseconds / 100; times before 1601 give
// 0 and times past the last FILETIME give the last one.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
