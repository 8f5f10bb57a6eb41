// The auto-check rules over one duplicate group.
#include "ui/AutoCheck.h"

#include "core/scan/DImage.h"
#include "core/services/FileTimeHelper.h"

#include <QDate>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Date keys are days with the time as fraction; two dates less than a
// millisecond apart are equal.
constexpr double kMsPerDay = 86400000.0;

// The key of a rule, with the direction that makes a value better.
struct TRuleKey {
    enum Kind { Bitrate, Duration, Size, Date, NameLength, FolderLength } kind;
    // True keeps the highest value and marks the lower ones, so "Lower bitrate" is Bitrate with
    // true and "Bigger file sizes" is Size with false.
    bool keepHighest;
};

double KeyOf(const TDImage& f, TRuleKey::Kind kind)
{
    switch (kind) {
    case TRuleKey::Bitrate: return f.FBitrate;
    case TRuleKey::Duration: return f.FLength;
    case TRuleKey::Size: return static_cast<double>(f.FSize);
    case TRuleKey::Date: return FileTimeToLocalDateTime(f.FModified);
    case TRuleKey::NameLength: return f.FFileNameLength;
    case TRuleKey::FolderLength: return f.FFolderLength;
    }
    return 0;
}

// Sizes compare as whole 64-bit numbers, not through a double.
int CompareKeys(const TDImage& f, double key, TRuleKey::Kind kind, double best, std::int64_t bestSize)
{
    // key and best stay unused for sizes: as doubles, 9007199254740993 and 9007199254740992 would
    // come out equal.
    if (kind == TRuleKey::Size)
        return f.FSize < bestSize ? -1 : f.FSize > bestSize ? 1 : 0;
    if (kind == TRuleKey::Date) {
        // A difference of 0.00000001 day is 0.864 ms and counts as equal; 0.00000002 day is 1.728
        // ms and counts as later.
        const double ms = (key - best) * kMsPerDay;
        return std::fabs(ms) < 1 ? 0 : ms < 0 ? -1 : 1;
    }
    return key < best ? -1 : key > best ? 1 : 0;
}

// The value that the first eligible file has to beat. Where the lowest key wins it starts high, so
// that ordinary keys lie below it; from 0, no length could ever win.
double StartingBest(TRuleKey key)
{
    if (key.keepHighest)
        return 0;
    switch (key.kind) {
    case TRuleKey::Date: return QDate(1899, 12, 30).daysTo(QDate(9999, 1, 1));
    case TRuleKey::NameLength: return 65535;
    case TRuleKey::FolderLength: return 32767;
    default: return 0;  // sizes start from the largest 64-bit number instead
    }
}

bool Protected(const TDImage& f) { return f.FExcluded || f.FInExcludedFolder; }

// Every eligible file has the bit rate of the group's first file, protected
// or not; a group without eligible files shares one.
bool SharesOneBitrate(const TDGroup& group)
{
    // Needs at least one file; AutoCheckGroup returns earlier for an empty group.
    const std::int32_t first = group[0]->FBitrate;
    for (const TDImage* f : group.FItems)
        if (!Protected(*f) && f->FBitrate != first)
            return false;
    return true;
}

// Finds the best eligible key, counts the eligible files that share it, then marks. With bit rates
// 320, 192, 320 and nothing protected, best is 320 with two ties: the first 320 and the 192 are
// marked and the last 320 stays. With a protected file added to the group, all three are marked.
// The protection flags must be set before the call.
void MarkByKey(TDGroup& group, TRuleKey rule, int protectedCount)
{
    const int n = group.Count();
    std::vector<double> keys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        keys[static_cast<std::size_t>(i)] = KeyOf(*group[i], rule.kind);
    // The sign turns both directions into one test: when the lowest is kept, a name length of 8
    // against a best of 12 compares as -1 and becomes 1, which is better.
    const int sign = rule.keepHighest ? 1 : -1;
    double best = StartingBest(rule);
    std::int64_t bestSize = rule.keepHighest ? 0 : std::numeric_limits<std::int64_t>::max();
    // Positive: the file's key is better than best.
    auto versusBest = [&](int i) {
        return sign * CompareKeys(*group[i], keys[static_cast<std::size_t>(i)], rule.kind, best, bestSize);
    };
    for (int i = 0; i < n; ++i) {
        if (!Protected(*group[i]) && versusBest(i) > 0) {
            best = keys[static_cast<std::size_t>(i)];
            bestSize = group[i]->FSize;
        }
    }
    int tiesAtBest = 0;
    for (int i = 0; i < n; ++i)
        if (!Protected(*group[i]) && versusBest(i) == 0)
            ++tiesAtBest;

    int marked = 0, ties = 0;
    for (int i = 0; i < n; ++i) {
        TDImage& f = *group[i];
        if (f.FExcluded)
            continue;
        const int order = versusBest(i);
        // marked counts files worse than best, not ties. The limit of n - 1 leaves one file
        // unchecked even if no eligible file reached the starting value: of three keys below a
        // start of 0, two are marked and the third stays.
        if (marked < n - 1 && order < 0 && !f.FInExcludedFolder) {
            f.FState = 1;
            ++marked;
        } else if (marked < n - 1 || (tiesAtBest == 1 && protectedCount > 0)) {
            // Only a protected file can still be better than best, because the first pass took the
            // best eligible key.
            if (f.FInExcludedFolder || order > 0)
                continue;
            if (order == 0) {
                ++ties;
                if (ties < tiesAtBest || (ties == tiesAtBest && protectedCount > 0))
                    f.FState = 1;
            } else {
                f.FState = 1;
                ++marked;
            }
        }
    }
}

} // namespace

// A name's position is its TAutoCheckRule value, so a rule added or moved here has to change in
// the enum as well.
const QStringList& AutoCheckRuleNames()
{
    static const QStringList names = {
        QStringLiteral("Do not autocheck any files"),
        QStringLiteral("Lower bitrate"),
        QStringLiteral("Shorter duration if bitrates are equal"),
        QStringLiteral("Lower bitrate or shorter duration if bitrates are equal"),
        QStringLiteral("Smaller file sizes"),
        QStringLiteral("Bigger file sizes"),
        QStringLiteral("Older file dates"),
        QStringLiteral("Newer file dates"),
        QStringLiteral("Shorter file names"),
        QStringLiteral("Longer file names"),
        QStringLiteral("Shorter paths"),
        QStringLiteral("Longer paths"),
    };
    return names;
}

void AutoCheckGroup(TDGroup& group, int rule, const TFileTest& isExcluded, const TFileTest& inExcludedFolder)
{
    // State and flags are renewed before the rule is looked at, so rule 0 or an unknown rule still
    // clears old marks. An empty test function protects no file.
    int protectedCount = 0;
    for (TDImage* f : group.FItems) {
        f->FState = 0;
        f->FExcluded = isExcluded && isExcluded(*f);
        f->FInExcludedFolder = inExcludedFolder && inExcludedFolder(*f);
        if (Protected(*f))
            ++protectedCount;
    }
    if (group.Count() == 0 || rule <= acNone || rule >= kAutoCheckRuleCount)
        return;
    TRuleKey key{TRuleKey::Bitrate, true};
    switch (rule) {
    case acLowerBitrate:
        // With one shared bit rate all eligible files would tie, and MarkByKey would mark ties
        // although none of them is lower.
        if (SharesOneBitrate(group))
            return;
        break;
    case acShorterIfSameBitrate:
        if (!SharesOneBitrate(group))
            return;
        key = {TRuleKey::Duration, true};
        break;
    case acLowerBitrateOrShorter:
        if (SharesOneBitrate(group))
            key = {TRuleKey::Duration, true};
        break;
    case acSmallerSizes: key = {TRuleKey::Size, true}; break;
    case acBiggerSizes: key = {TRuleKey::Size, false}; break;
    case acOlderDates: key = {TRuleKey::Date, true}; break;
    case acNewerDates: key = {TRuleKey::Date, false}; break;
    case acShorterNames: key = {TRuleKey::NameLength, true}; break;
    case acLongerNames: key = {TRuleKey::NameLength, false}; break;
    case acShorterPaths: key = {TRuleKey::FolderLength, true}; break;
    case acLongerPaths: key = {TRuleKey::FolderLength, false}; break;
    default: return;
    }
    MarkByKey(group, key, protectedCount);
}
