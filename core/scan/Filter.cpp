// The scan filter, its storage, and the word and wildcard tests that the
// exclusion and quick-check rules use too.
#include "core/scan/Filter.h"

#include "core/services/Log.h"
#include "core/services/VXRegistry.h"
#include "core/services/VXUtils.h"
#include "platform/Registry.h"

#include <QDate>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 1048576;
constexpr double kMsPerDay = 86400000.0;
const QString kFoldersSection = QStringLiteral("FiltFolders");

} // namespace

// ---- Word lists ----

QStringList SplitWordList(const QString& text)
{
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
}

bool WildcardMatch(const QString& text, const QString& mask)
{
    const QString t = text.toCaseFolded();
    const QString p = mask.toCaseFolded();
    qsizetype i = 0, j = 0, star = -1, mark = 0;
    while (i < t.size()) {
        if (j < p.size() && (p[j] == QLatin1Char('?') || p[j] == t[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == QLatin1Char('*')) {
            star = j++;
            mark = i;
        } else if (star >= 0) {
            // Let the last "*" take one more character; earlier stars never
            // need to be revisited, which keeps this linear in practice.
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == QLatin1Char('*'))
        ++j;
    return j == p.size();
}

int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool AnyWordMatches(const QStringList& words, const QString& lowerText)
{
    for (const QString& word : words) {
        if (word.isEmpty())
            continue;
        const QString w = word.toLower();
        if (lowerText.contains(w) || WildcardMatch(lowerText, w))
            return true;
    }
    return false;
}

bool ExtensionListed(const QStringList& masks, const QString& extension)
{
    const QString item = QLatin1Char('*') + extension;
    for (const QString& m : masks)
        if (m.compare(item, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString FileNameExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

bool SizeLimitBytes(int64_t value, uint8_t unit, int64_t& bytes)
{
    switch (unit) {
    case 0: bytes = value; return true;
    case 1: bytes = value * kKilobyte; return true;
    case 2: bytes = value * kMegabyte; return true;
    default: return false;
    }
}

namespace {

// Before 30 December 1899 the days count down while the time of day still
// counts up (-1.75 is 18:00 on 29 December, -1.5 its noon): the time is
// put forward from the day's start so that later means larger.
double DaysInClockOrder(double value)
{
    if (value >= 0)
        return value;
    const double day = std::ceil(value);
    return day + (day - value);
}

} // namespace

int CompareDateTimeMs(double a, double b)
{
    // Rounded as doubles: a date far beyond the range of a 64-bit count of
    // milliseconds still compares by its value instead of wrapping.
    const double ma = std::round(DaysInClockOrder(a) * kMsPerDay);
    const double mb = std::round(DaysInClockOrder(b) * kMsPerDay);
    return ma < mb ? -1 : ma > mb ? 1 : 0;
}

bool PackedFileDateToDateTime(uint32_t packed, double& value)
{
    const QDate date(int(packed >> 25) + 1980, int((packed >> 21) & 0xf), int((packed >> 16) & 0x1f));
    const QTime time(int((packed >> 11) & 0x1f), int((packed >> 5) & 0x3f), int(packed & 0x1f) * 2);
    if (!date.isValid() || !time.isValid())
        return false;
    value = double(QDate(1899, 12, 30).daysTo(date)) + time.msecsSinceStartOfDay() / kMsPerDay;
    return true;
}

QString WithTrailingSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

double LoadDateWithLegacy(const QString& section, const QString& name)
{
    double value = RegReadDateTime(section, name + QStringLiteral("64"), DateTimeValueNow());
    const int32_t legacy = RegReadInteger(section, name, 0);
    if (legacy != 0) {
        double converted;
        if (PackedFileDateToDateTime(uint32_t(legacy), converted))
            value = converted;
    }
    try {
        RegDeleteValue(section, name);
    } catch (const qm::registry::RegistryError& e) {
        // Loading goes on; the old value is converted again next time.
        LogIfEnabled(QStringLiteral("Cannot remove the setting %1: %2").arg(name, QString::fromUtf8(e.what())));
    }
    return value;
}

QStringList LoadFolderSection(const QString& section, TMissingFolders missing)
{
    QStringList folders;
    for (int i = 0;; ++i) {
        const QString folder = RegReadString(section, QString::number(i), QString());
        if (folder.isEmpty())
            break;
        if (missing == TMissingFolders::Keep || QFileInfo(folder).isDir())
            folders += WithTrailingSlash(folder);
    }
    return folders;
}

void SaveFolderSection(const QString& section, const QStringList& folders)
{
    RegClearSection(section);
    for (int i = 0; i < folders.size(); ++i)
        RegWriteString(section, QString::number(i), folders[i]);
}

// ---- TFilter ----

TFilter::TFilter()
{
    FiltOlderFilesDate = FiltNewerFilesDate = DateTimeValueNow();
}

void TFilter::SetFolders(const QStringList& folders)
{
    FFolders.clear();
    for (const QString& f : folders)
        FFolders += WithTrailingSlash(f);
}

void TFilter::Load()
{
    const QString& s = kSettingsSection;
    // A folder the filter names is kept while it is missing (a drive not
    // mounted yet): it matches nothing then, and dropped (and saved without
    // it) the filter would no longer leave it out once the drive is back.
    FFolders = LoadFolderSection(kFoldersSection, TMissingFolders::Keep);
    // The dialog shows "Exclude matches" for any value but 1: so must the walk.
    FilterMode = RegReadChoice(s, "FilterMode", fmIncludeOnlyMatches + 1, fmExcludeMatches);
    EnableFilter = RegReadBool(s, "EnableFilter", false);
    SetExcludeExt(RegReadString(s, "FiltExcludeExt", QString()).trimmed());
    FiltDoNotMarkSmallerFileSize = RegReadBool(s, "FiltDoNotMarkSmallerFileSize", false);
    FiltSmallerFileSize = RegReadInteger(s, "FiltSmallerFileSize", 0);
    FiltSmallerFileSizeType = uint8_t(RegReadInteger(s, "FiltSmallerFileSizeType", 0));
    FiltDoNotMarkBiggerFileSize = RegReadBool(s, "FiltDoNotMarkBiggerFileSize", false);
    FiltBiggerFileSize = RegReadInteger(s, "FiltBiggerFileSize", 0);
    FiltBiggerFileSizeType = uint8_t(RegReadInteger(s, "FiltBiggerFileSizeType", 0));
    FiltDoNotMarkOlderFiles = RegReadBool(s, "FiltDoNotMarkOlderFiles", false);
    FiltOlderFilesDate = LoadDateWithLegacy(s, "FiltOlderFilesDate");
    FiltDoNotMarkNewerFiles = RegReadBool(s, "FiltDoNotMarkNewerFiles", false);
    FiltNewerFilesDate = LoadDateWithLegacy(s, "FiltNewerFilesDate");
    FiltDoNotMarkFileNames = RegReadBool(s, "FiltDoNotMarkFileNames", false);
    FiltDoNotMarkFolderNames = RegReadBool(s, "FiltDoNotMarkFolderNames", false);
    SetExcludeFileNameWords(RegReadString(s, "FiltExcludeFileNameWords", QString()).trimmed());
    SetExcludeFolderNameWords(RegReadString(s, "FiltExcludeFolderNameWords", QString()).trimmed());
    FilterDateOlderType = uint8_t(RegReadInteger(s, "FilterDateOlderType", 0));
    FilterDateNewerType = uint8_t(RegReadInteger(s, "FilterDateNewerType", 0));
}

void TFilter::Save() const
{
    const QString& s = kSettingsSection;
    SaveFolderSection(kFoldersSection, FFolders);
    RegWriteInteger(s, "FilterMode", FilterMode);
    RegWriteBool(s, "EnableFilter", EnableFilter);
    RegWriteString(s, "FiltExcludeExt", FExt.Text());
    RegWriteBool(s, "FiltDoNotMarkSmallerFileSize", FiltDoNotMarkSmallerFileSize);
    RegWriteInteger(s, "FiltSmallerFileSize", ClampToInt32(FiltSmallerFileSize));
    RegWriteInteger(s, "FiltSmallerFileSizeType", FiltSmallerFileSizeType);
    RegWriteBool(s, "FiltDoNotMarkBiggerFileSize", FiltDoNotMarkBiggerFileSize);
    RegWriteInteger(s, "FiltBiggerFileSize", ClampToInt32(FiltBiggerFileSize));
    RegWriteInteger(s, "FiltBiggerFileSizeType", FiltBiggerFileSizeType);
    RegWriteBool(s, "FiltDoNotMarkOlderFiles", FiltDoNotMarkOlderFiles);
    RegWriteDateTime(s, "FiltOlderFilesDate64", FiltOlderFilesDate);
    RegWriteBool(s, "FiltDoNotMarkNewerFiles", FiltDoNotMarkNewerFiles);
    RegWriteDateTime(s, "FiltNewerFilesDate64", FiltNewerFilesDate);
    RegWriteBool(s, "FiltDoNotMarkFileNames", FiltDoNotMarkFileNames);
    RegWriteBool(s, "FiltDoNotMarkFolderNames", FiltDoNotMarkFolderNames);
    RegWriteString(s, "FiltExcludeFileNameWords", FFileNameWords.Text());
    RegWriteString(s, "FiltExcludeFolderNameWords", FFolderNameWords.Text());
    RegWriteInteger(s, "FilterDateOlderType", FilterDateOlderType);
    RegWriteInteger(s, "FilterDateNewerType", FilterDateNewerType);
}

namespace {

// The time a date criterion reads; false for a kind outside 0..2.
bool entryTime(const TSearchRec& e, uint8_t kind, double& value)
{
    switch (kind) {
    case fdkCreation: value = FileTimeToLocalDateTime(e.CreationTime); return true;
    case fdkLastWrite: value = FileTimeToLocalDateTime(e.LastWriteTime); return true;
    case fdkLastAccess: value = FileTimeToLocalDateTime(e.LastAccessTime); return true;
    default: return false;
    }
}

} // namespace

bool TFilter::Matches(const QString& folderPath, const TSearchRec& entry) const
{
    const bool anyHit = FilterMode == fmExcludeMatches;   // mode 0 stops at the first hit
    const QString path = StripLongPathPrefix(folderPath);
    int active = 0;
    int hits = 0;

    // 1. Folder list.
    if (!FFolders.isEmpty()) {
        ++active;
        bool hit = false;
        for (const QString& f : FFolders)
            if (!f.isEmpty() && PathStartsWith(path, StripLongPathPrefix(f))) {
                hit = true;
                break;
            }
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    // 2. Folder words: a criterion of its own with its own hit, so that with
    // both folder criteria on, "include only" can still take files.
    if (FiltDoNotMarkFolderNames) {
        ++active;
        const bool hit = AnyWordMatches(FFolderNameWords.Items(), path.toLower());
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    // 3. Extension.
    if (!FExt.Items().isEmpty()) {
        ++active;
        const bool hit = ExtensionListed(FExt.Items(), FileNameExtension(entry.Name).toLower());
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    // 4. File-name words.
    if (FiltDoNotMarkFileNames) {
        ++active;
        const QString ext = FileNameExtension(entry.Name);
        const QString base = entry.Name.left(entry.Name.size() - ext.size()).toLower();
        const bool hit = AnyWordMatches(FFileNameWords.Items(), base);
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    int64_t limit = 0;
    // 5. Minimum size: files below it hit; a limit of 0 never does.
    if (FiltDoNotMarkSmallerFileSize) {
        ++active;
        const bool hit = FiltSmallerFileSize > 0 && SizeLimitBytes(FiltSmallerFileSize, FiltSmallerFileSizeType, limit)
            && entry.Size < limit;
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    // 6. Maximum size.
    if (FiltDoNotMarkBiggerFileSize) {
        ++active;
        const bool hit = SizeLimitBytes(FiltBiggerFileSize, FiltBiggerFileSizeType, limit) && entry.Size > limit;
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    double when = 0;
    // 7. Older than the date.
    if (FiltDoNotMarkOlderFiles) {
        ++active;
        const bool hit = entryTime(entry, FilterDateOlderType, when) && CompareDateTimeMs(when, FiltOlderFilesDate) < 0;
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    // 8. Newer than the date.
    if (FiltDoNotMarkNewerFiles) {
        ++active;
        const bool hit = entryTime(entry, FilterDateNewerType, when) && CompareDateTimeMs(when, FiltNewerFilesDate) > 0;
        if (hit && anyHit)
            return true;
        hits += hit;
    }
    if (anyHit)
        return false;
    return hits == active;   // with no active criterion every file is taken
}
