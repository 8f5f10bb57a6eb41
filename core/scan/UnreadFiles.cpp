// Files a run could not read, counted by reason.
#include "core/scan/UnreadFiles.h"

#include "core/services/ShownList.h"
#include "platform/FileSystem.h"
#include "tags/TextCodecs.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace {

// The names of one kind, indented under their heading: at most namesShown of
// them and a line counting the rest, or all for kAllNames.
QStringList IndentedNames(const QStringList& names, qsizetype namesShown)
{
    QStringList lines;
    for (const QString& name : namesShown < 0 ? names : ShownList(names, namesShown))
        lines << QStringLiteral("    ") + name;
    return lines;
}

} // namespace

QString NameWithEscapedBytes(QByteArrayView raw)
{
    QString text;
    qsizetype i = 0;
    while (i < raw.size()) {
        const auto n = static_cast<qsizetype>(qm::tags::utf8SequenceLength(
            reinterpret_cast<const std::uint8_t*>(raw.data()), static_cast<size_t>(raw.size()),
            static_cast<size_t>(i)));
        if (n == 0) {
            text += QStringLiteral("\\x")
                + QStringLiteral("%1").arg(uint(static_cast<std::uint8_t>(raw[i])), 2, 16, QChar(u'0')).toUpper();
            ++i;
        } else if (raw[i] == '\\') {
            text += QStringLiteral("\\\\");
            ++i;
        } else {
            text += QString::fromUtf8(raw.sliced(i, n));
            i += n;
        }
    }
    return text;
}

bool IsTextName(QByteArrayView raw)
{
    const QByteArray bytes = raw.toByteArray();
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

TUnreadReason UnreadReasonOfError(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        return TUnreadReason::NoFileHandles;
    case ENOMEM:
        return TUnreadReason::NoMemory;
    case ENOENT:
    case ENOTDIR:
        return TUnreadReason::Missing;
    case EACCES:
    case EPERM:
        return TUnreadReason::NoAccess;
    case EISDIR:
    case qm::fs::kNotRegularFile:
        return TUnreadReason::NotRegular;
    case ENAMETOOLONG:
        return TUnreadReason::PathTooLong;
    default:
        return TUnreadReason::ReadError;
    }
}

QString UnreadReasonText(TUnreadReason reason)
{
    switch (reason) {
    case TUnreadReason::NoFileHandles: return QStringLiteral("too many open files");
    case TUnreadReason::NoMemory: return QStringLiteral("out of memory");
    case TUnreadReason::Changed: return QStringLiteral("changed while being read");
    case TUnreadReason::Missing: return QStringLiteral("no longer there");
    case TUnreadReason::NoAccess: return QStringLiteral("permission denied");
    case TUnreadReason::NotRegular: return QStringLiteral("not a regular file");
    case TUnreadReason::PathTooLong: return QStringLiteral("path too long");
    case TUnreadReason::ReadError: return QStringLiteral("read error");
    }
    return QString();
}

bool IsLackOfResources(TUnreadReason reason)
{
    return reason == TUnreadReason::NoFileHandles || reason == TUnreadReason::NoMemory;
}

void TUnreadFiles::Add(TUnreadReason reason, const QString& displayName)
{
    std::lock_guard lock(FLock);
    FNames[static_cast<std::size_t>(reason)].append(displayName);
}

void TUnreadFiles::Clear()
{
    std::lock_guard lock(FLock);
    for (QStringList& names : FNames)
        names.clear();
    for (QStringList& names : FPassedOver)
        names.clear();
}

int TUnreadFiles::Count(TUnreadReason reason) const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FNames[static_cast<std::size_t>(reason)].size());
}

int TUnreadFiles::Total() const
{
    std::lock_guard lock(FLock);
    int total = 0;
    for (const QStringList& names : FNames)
        total += static_cast<int>(names.size());
    return total;
}

bool TUnreadFiles::AnyForLackOfResources() const
{
    return Count(TUnreadReason::NoFileHandles) > 0 || Count(TUnreadReason::NoMemory) > 0;
}

QStringList TUnreadFiles::Names(TUnreadReason reason) const
{
    std::lock_guard lock(FLock);
    return FNames[static_cast<std::size_t>(reason)];
}

QString TUnreadFiles::CountsText() const
{
    const int total = Total();
    if (total == 0)
        return QString();
    QStringList parts;
    for (std::size_t r = 0; r < kUnreadReasonCount; ++r) {
        const int n = Count(static_cast<TUnreadReason>(r));
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(UnreadReasonText(static_cast<TUnreadReason>(r)));
    }
    return QStringLiteral("%1 listed %2 could not be read: %3")
        .arg(total)
        .arg(total == 1 ? QStringLiteral("file") : QStringLiteral("files"), parts.join(QStringLiteral(", ")));
}

QStringList TUnreadFiles::SummaryLines(qsizetype namesShown) const
{
    QStringList lines;
    const QString counts = CountsText();
    if (counts.isEmpty())
        return lines;
    lines << counts;
    for (std::size_t r = 0; r < kUnreadReasonCount; ++r) {
        const QStringList names = Names(static_cast<TUnreadReason>(r));
        if (names.isEmpty())
            continue;
        lines << UnreadReasonText(static_cast<TUnreadReason>(r)) + u':' << IndentedNames(names, namesShown);
    }
    return lines;
}

void TUnreadFiles::AddPassedOver(TPassedOver why, const QString& name)
{
    std::lock_guard lock(FLock);
    FPassedOver[static_cast<std::size_t>(why)].append(name);
}

QStringList TUnreadFiles::PassedOver(TPassedOver why) const
{
    std::lock_guard lock(FLock);
    return FPassedOver[static_cast<std::size_t>(why)];
}

QStringList TUnreadFiles::PassedOverSummaryLines(qsizetype namesShown) const
{
    // The warning for one name and for more, by why.
    static const std::array<std::pair<const char*, const char*>, kPassedOverCount> warnings{{
        {"WARNING: 1 file or folder name is not valid UTF-8 and was passed over; what it names was not scanned:",
         "WARNING: %1 file or folder names are not valid UTF-8 and were passed over; what they name was not scanned:"},
        {"WARNING: 1 folder cannot be listed and was passed over; what it holds was not scanned:",
         "WARNING: %1 folders cannot be listed and were passed over; what they hold was not scanned:"},
        {"WARNING: 1 link leads nowhere and was passed over:",
         "WARNING: %1 links lead nowhere and were passed over:"},
    }};
    QStringList lines;
    for (std::size_t why = 0; why < kPassedOverCount; ++why) {
        const QStringList names = PassedOver(static_cast<TPassedOver>(why));
        if (names.isEmpty())
            continue;
        if (!lines.isEmpty())
            lines << QString();
        lines << (names.size() == 1 ? QString::fromUtf8(warnings[why].first)
                                    : QString::fromUtf8(warnings[why].second).arg(names.size()))
              << IndentedNames(names, namesShown);
    }
    return lines;
}
