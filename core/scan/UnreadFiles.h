// The listed files that a scan or batch run could not read, by reason: a run
// that leaves files out because it ran short of file handles or memory, or
// because they changed under it, says so instead of reporting fewer
// duplicates as if nothing had happened.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <mutex>

enum class TUnreadReason : int {
    NoFileHandles,  // the process had no file handle left
    NoMemory,       // an allocation failed
    Changed,        // another file, or other content, than the one listed
    Missing,        // gone since it was listed
    NoAccess,       // permission denied
    NotRegular,     // a FIFO, a folder or a device where a file was listed
    ReadError,      // any other failure of the system
};
inline constexpr std::size_t kUnreadReasonCount = 7;

// The reason of a failed open or read: the system's error code, or
// qm::fs::kNotRegularFile.
TUnreadReason UnreadReasonOfError(int error);
// A short text for the reason ("too many open files").
QString UnreadReasonText(TUnreadReason reason);
// Running short of handles or memory says nothing about the file: the same
// run with more of them would have read it.
bool IsLackOfResources(TUnreadReason reason);

// Thread-safe: decode jobs add to it from the pool's workers.
class TUnreadFiles {
public:
    void Add(TUnreadReason reason, const QString& displayName);
    void Clear();
    int Count(TUnreadReason reason) const;
    int Total() const;
    // Some file was left out for lack of file handles or memory.
    bool AnyForLackOfResources() const;
    QStringList Names(TUnreadReason reason) const;
    // "3 listed files could not be read: 2 too many open files, 1 changed
    // while being read"; empty when every file was read.
    QString CountsText() const;
    // The counts line, then per reason its text and the files' names.
    QStringList SummaryLines() const;

private:
    mutable std::mutex FLock;  // guards FNames
    std::array<QStringList, kUnreadReasonCount> FNames;
};
