// File times (FILETIME, made from the system's times by the platform's file
// status) compared to the millisecond, and turned into texts and local
// date-time values.
#pragma once

#include "platform/FileTime.h"

#include <QString>

#include <cstdint>

// The low half and the high half as signed 32-bit decimals: "1761935360,30785590".
QString FileTimeToText(FILETIME value);

// The first non-zero difference a - b of year, month, day, hour, minute,
// second and millisecond of the UTC times; 0 when they agree. Times less than
// a millisecond apart are equal. Every 64-bit value has a defined calendar
// time here (years up to 60056), so values of 2^63 and above compare too.
int32_t CompareFileTimes(FILETIME a, FILETIME b);

// Local date and time text with the time-zone rules in force at that date,
// in the program's format settings; "Unknown." for values of 2^63 and above,
// which have no calendar time on the platforms that made these files.
QString FileTimeToLocalText(FILETIME value);

// Days since 30 December 1899 00:00 with the time of day as fraction, the
// UTC time moved by the local offset in force NOW (not at that date).
// 0 for a zero file time; the current local time for values that have no
// calendar time (2^63 and above).
double FileTimeToLocalDateTime(FILETIME value);

// The current local date and time in the same form.
double DateTimeValueNow();
