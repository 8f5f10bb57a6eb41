// Path, file and text helpers shared by the engine and the windows.
#include "core/services/VXUtils.h"

#include <QStringList>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "platform/FileSystem.h"
#include "platform/FormatSettings.h"
#include "platform/Trash.h"
#include "tags/TextCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include <cerrno>

namespace {

const QString kLongPrefix = QStringLiteral("\\\\?\\");
const QString kLongUncPrefix = QStringLiteral("\\\\?\\UNC\\");

QString withTrailingSlash(const QString& path)
{
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

QString withoutLeadingBackslashes(const QString& path)
{
    qsizetype i = 0;
    while (i < path.size() && path.at(i) == u'\\')
        ++i;
    return path.mid(i);
}

} // namespace

QString AddLongPathPrefix(const QString& path)
{
    if (path.startsWith(u'/') || path.startsWith(kLongPrefix))
        return path;
    if (path.startsWith(QStringLiteral("\\\\")))
        return kLongUncPrefix + withoutLeadingBackslashes(path);
    return kLongPrefix + withoutLeadingBackslashes(path);
}

QString StripLongPathPrefix(const QString& path)
{
    if (path.startsWith(QStringLiteral("\\\\?\\UNC")))
        return u'\\' + path.mid(7);
    if (path.startsWith(kLongPrefix))
        return path.mid(4);
    return path;
}

bool PathStartsWith(const QString& text, const QString& prefix)
{
    return !prefix.isEmpty() && text.startsWith(prefix, Qt::CaseSensitive);
}

QString ResolveFinalPath(const QString& path)
{
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(u'/'))
        bare.chop(1);
    qm::fs::FileStatus status;
    if (!qm::fs::fileStatus(bare, status, qm::fs::Links::DoNotFollow))
        return QString();
    if (!status.IsLink)
        return path;
    const QString target = QFileInfo(bare).canonicalFilePath();
    return target.isEmpty() ? QString() : withTrailingSlash(target);
}

QString SystemAbsolutePath(const QString& path)
{
    const QString absolute = QDir::current().absoluteFilePath(path);
    const QStringList parts = absolute.split(u'/');
    const qsizetype lastUp = parts.lastIndexOf(QStringLiteral(".."));
    if (lastUp < 0)
        return QDir::cleanPath(absolute);  // nothing to resolve but "." and "//"
    const QString upTo = QFileInfo(parts.mid(0, lastUp + 1).join(u'/')).canonicalFilePath();
    if (upTo.isEmpty())
        return absolute;  // cleaned as text, it could name another file
    return QDir::cleanPath(upTo + u'/' + parts.mid(lastUp + 1).join(u'/'));
}

namespace {

// Why the file at `plain` may not be deleted or trashed; 0 when it may.
int deleteOrRecycleRefusal(const QString& plain, bool toRecycleBin)
{
    qm::fs::FileStatus status;
    int error = 0;
    if (!qm::fs::fileStatus(plain, status, qm::fs::Links::DoNotFollow, &error))
        return error;
    // A results row can name a folder (a project may hold one), a pipe or a
    // device: only files and links are ever deleted or trashed.
    if (status.Kind != qm::fs::FileKind::Regular && !status.IsLink)
        return qm::fs::kErrorNotFileOrLink;
    if (toRecycleBin && plain.size() >= kMaxRecyclePathLength)
        return kErrorFileNameTooLong;
    return 0;
}

} // namespace

void RecycleFileInBatch(qm::trash::TTrashBatch& batch, const QString& path, std::function<void(int)> done)
{
    const QString plain = StripLongPathPrefix(path);
    if (const int refused = deleteOrRecycleRefusal(plain, true)) {
        done(refused);
        return;
    }
    batch.Add(QFile::encodeName(plain), std::move(done));
}

int DeleteOrRecycleFile(const QString& path, bool toRecycleBin)
{
    const QString plain = StripLongPathPrefix(path);
    if (const int refused = deleteOrRecycleRefusal(plain, toRecycleBin))
        return refused;
    if (toRecycleBin)
        return qm::trash::MoveToTrash(QFile::encodeName(plain));
    // Unlinking needs no write permission on the file itself, so a
    // read-only file is deleted like any other.
    return qm::fs::removeFile(plain);
}

QString GetSpecialFolder(int code)
{
    QString folder;
    switch (code) {
    case kFolderDocuments:
        // Qt reads the user folders file with an open that waits on a pipe:
        // it is asked only when the file is one it can read.
        folder = qm::fs::userFoldersFileReadable(
                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            : QDir::homePath() + QStringLiteral("/Documents");
        break;
    case kFolderLocalAppData:
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    default:
        break;
    }
    return withTrailingSlash(folder);
}

QString GetLocalAppDataFolder()
{
    return GetSpecialFolder(kFolderLocalAppData);
}

QString GetDocumentsFolder()
{
    return GetSpecialFolder(kFolderDocuments);
}

bool IsValidFileName(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (QStringView(u"\"*/:<>?\\|").contains(c))
            return false;
    return true;
}

int64_t GetFileSizeByName(const QString& path)
{
    // Links are not followed: a link is no file of its own size.
    qm::fs::FileStatus status;
    if (!qm::fs::fileStatus(path, status, qm::fs::Links::DoNotFollow) || status.Kind != qm::fs::FileKind::Regular)
        return 0;
    return status.Size;
}

QString GetAppVersion()
{
#ifdef QM_VERSION
    QStringList parts = QStringLiteral(QM_VERSION).split(u'.');
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    return parts.mid(0, 4).join(u'.');
#else
    return QStringLiteral("1.0.0.0");
#endif
}

int32_t DamerauLevenshteinDistance(const QString& a, const QString& b)
{
    // No distance exceeds the longer length, so this limit never bounds it.
    return DamerauLevenshteinDistanceWithin(a, b, std::numeric_limits<int32_t>::max());
}

void DropCommonEnds(QStringView& a, QStringView& b)
{
    qsizetype prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    a = a.mid(prefix);
    b = b.mid(prefix);
    while (!a.isEmpty() && !b.isEmpty() && a.back() == b.back()) {
        a.chop(1);
        b.chop(1);
    }
}

int32_t DamerauLevenshteinDistanceWithin(QStringView a, QStringView b, int32_t limit)
{
    QStringView s = a, t = b;
    if (t.size() > s.size())
        std::swap(s, t);
    DropCommonEnds(s, t);
    const qsizetype n = s.size(), m = t.size();
    // No distance exceeds the longer length.
    limit = int32_t(std::clamp<qsizetype>(limit, 0, n));
    // Values from `over` up stand for "beyond the limit": the recurrence only
    // copies values or adds one to their least, so where a true value is
    // below `over` the value worked out from neighbours of which some are
    // taken as `over` is the true one, and where it is not, so is neither.
    const int32_t over = limit + 1;
    // A cell i, j holds at least |i - j| (each step off the diagonal costs
    // one), so the corner holds at least the difference of the lengths, and
    // the cells farther than `limit` from the diagonal are beyond it.
    if (n - m > limit)
        return over;
    if (m == 0)
        return int32_t(n);

    const char16_t* sp = s.utf16();
    const char16_t* tp = t.utf16();
    std::vector<int32_t> values(size_t(m) + 1);
    int32_t* row = values.data();
    for (qsizetype j = 0; j <= m; ++j)
        row[j] = int32_t(std::min<qsizetype>(j, over));
    for (qsizetype i = 1; i <= n; ++i) {
        const qsizetype first = std::max<qsizetype>(1, i - limit);
        const qsizetype last = std::min<qsizetype>(m, i + limit);
        // Left of the band lies column 0 (value i) or a cell beyond the limit.
        int32_t left = first == 1 ? int32_t(std::min<qsizetype>(i, over)) : over;
        int32_t diagonal = first == 1 ? int32_t(std::min<qsizetype>(i - 1, over)) : row[first - 1];
        int32_t least = left;
        const char16_t si = sp[i - 1];
        const char16_t before = i >= 2 ? sp[i - 2] : 0;
        const bool swapped = i >= 2;
        for (qsizetype j = first; j <= last; ++j) {
            const char16_t tj = tp[j - 1];
            const int32_t up = row[j];
            int32_t value;
            if (si == tj || (swapped && j >= 2 && si == tp[j - 2] && tj == before))
                value = diagonal;
            else
                value = 1 + std::min(std::min(left, up), diagonal);
            diagonal = up;
            left = value;
            row[j] = value;
            least = std::min(least, value);
        }
        // Every later row is built from this one and from cells beyond the
        // limit: once this one is all beyond it, so is the rest.
        if (least >= over)
            return over;
    }
    return std::min(row[m], over);
}

double TextSimilarity(const QString& a, const QString& b)
{
    // Case as threshold 100 reads it (ASCII letters only), so that no pair
    // is 100 % alike here and unlike there.
    if (qm::tags::asciiEqualsNoCase(a, b))
        return 1;
    const qsizetype longer = std::max(a.size(), b.size());
    if (longer == 0)
        return 1;
    return 1 - double(DamerauLevenshteinDistance(a, b)) / double(longer);
}

QString FormatByteSize(int64_t size)
{
    if (size < 1024)
        return QString::number(size) + QStringLiteral(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    while (unit + 1 < 6 && (size >> (10 * (unit + 2))) > 0)
        ++unit;
    const int shift = 10 * (unit + 1);
    // Hundredths of the unit, truncated, in exact integer arithmetic: the
    // whole units and the remainder's hundredths are taken apart, so nothing
    // wider than 64 bits is needed (the remainder is below 2^shift <= 2^60,
    // and its hundredths are figured from two 32-bit halves).
    const uint64_t value = uint64_t(size);
    const uint64_t remainder = value & ((uint64_t(1) << shift) - 1);
    const uint64_t lowProduct = (remainder & 0xFFFFFFFFu) * 100;
    const uint64_t highProduct = (remainder >> 32) * 100 + (lowProduct >> 32);
    const uint64_t remainderHundredths = shift >= 32
        ? highProduct >> (shift - 32)
        : ((highProduct << (32 - shift)) | ((lowProduct & 0xFFFFFFFFu) >> shift));
    const int64_t whole = int64_t(value >> shift);
    const int fraction = int(remainderHundredths);
    QString text = QString::number(whole);
    const QChar sep = FormatSettings().DecimalSeparator;
    if (whole < 10)
        text += sep + QStringLiteral("%1").arg(fraction, 2, 10, QChar(u'0'));
    else if (whole < 100)
        text += sep + QString::number(fraction / 10);
    return text + u' ' + QString::fromLatin1(units[unit]);
}

QString FloatToStrSep(double value, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");

    // 15 significant digits, correctly rounded: "d.dddddddddddddde+XX".
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    QString digits = QString::fromLatin1(buffer, 1) + QString::fromLatin1(buffer + 2, 14);
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);

    QString text = value < 0 ? QStringLiteral("-") : QString();
    if (exponent >= 15 || exponent < -4) {
        text += digits.at(0);
        if (digits.size() > 1)
            text += decimalSeparator + digits.mid(1);
        text += u'E' + QString::number(exponent);
    } else if (exponent >= 0) {
        const qsizetype intDigits = exponent + 1;
        if (digits.size() <= intDigits)
            text += digits + QString(intDigits - digits.size(), u'0');
        else
            text += digits.left(intDigits) + decimalSeparator + digits.mid(intDigits);
    } else {
        text += u'0' + QString(decimalSeparator) + QString(-exponent - 1, u'0') + digits;
    }
    return text;
}

namespace {

// "key<sep>value" lines of a text file under /proc or /etc.
QString readKeyValue(const QString& file, const QString& key, QChar separator)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(separator);
        if (at > 0 && line.left(at).trimmed() == key)
            return line.mid(at + 1).trimmed();
    }
    return QString();
}

int64_t meminfoKB(const QString& key)
{
    return readKeyValue(QStringLiteral("/proc/meminfo"), key, u':').section(u' ', 0, 0).toLongLong();
}

} // namespace

QString GetSystemInfoText()
{
    QStringList lines;
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    lines << QStringLiteral("Application Directory: ") + withTrailingSlash(dir);

    QString system = readKeyValue(QStringLiteral("/etc/os-release"), QStringLiteral("PRETTY_NAME"), u'=');
    if (system.size() >= 2 && system.startsWith(u'"') && system.endsWith(u'"'))
        system = system.mid(1, system.size() - 2);
    lines << (system.isEmpty() ? QStringLiteral("Linux") : system);

    const QString cpu = readKeyValue(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"), u':');
    const double mhz = readKeyValue(QStringLiteral("/proc/cpuinfo"), QStringLiteral("cpu MHz"), u':').toDouble();
    lines << cpu + QStringLiteral(", ") + QString::number(int64_t(mhz)) + QStringLiteral("Mhz");

    const int64_t totalKB = meminfoKB(QStringLiteral("MemTotal"));
    const int64_t availableKB = meminfoKB(QStringLiteral("MemAvailable"));
    lines << QString::number(int64_t(std::nearbyint(double(totalKB) / 1024.0)) + 1) + QStringLiteral(" MB of RAM");
    const int64_t load = totalKB > 0 ? (totalKB - availableKB) * 100 / totalKB : 0;
    lines << QString::number(load) + QStringLiteral("% memory in use");

    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

bool BitIsSet(int32_t value, int n)
{
    return ((uint32_t(value) >> (unsigned(n) & 31)) & 1) != 0;
}

int32_t SetBit(int32_t value, int n)
{
    return int32_t(uint32_t(value) | (uint32_t(1) << (unsigned(n) & 31)));
}

int32_t ClearBit(int32_t value, int n)
{
    return int32_t(uint32_t(value) & ~(uint32_t(1) << (unsigned(n) & 31)));
}

int32_t SetToInt(const void* set, int size)
{
    uint32_t value = 0;
    std::memcpy(&value, set, size_t(std::clamp(size, 0, 4)));
    return int32_t(value);
}

void IntToSet(int32_t value, void* set, int size)
{
    const uint32_t v = uint32_t(value);
    std::memcpy(set, &v, size_t(std::clamp(size, 0, 4)));
}

bool IsAllDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QStringList CommandLineParams()
{
    return QCoreApplication::instance() ? QCoreApplication::arguments().mid(1) : QStringList();
}

bool GetSwitchValue(const QString& name, QString& value, const QStringList& params)
{
    for (qsizetype i = 0; i < params.size(); ++i)
        if (params[i].compare(name, Qt::CaseInsensitive) == 0) {
            value = i + 1 < params.size() ? params[i + 1] : QString();
            return true;
        }
    value.clear();
    return false;
}

bool HasSwitch(const QString& name, const QStringList& params)
{
    QString unused;
    return GetSwitchValue(name, unused, params);
}
