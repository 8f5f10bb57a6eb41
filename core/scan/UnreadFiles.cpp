// Files a run could not read, counted by reason.
#include "core/scan/UnreadFiles.h"

#include "platform/FileSystem.h"

#include <cerrno>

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

QStringList TUnreadFiles::SummaryLines() const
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
        lines << UnreadReasonText(static_cast<TUnreadReason>(r)) + u':';
        for (const QString& name : names)
            lines << QStringLiteral("    ") + name;
    }
    return lines;
}
