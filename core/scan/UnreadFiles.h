// The listed files that a scan or batch run could not read, by reason: a run
// that leaves files out because it ran short of file handles or memory, or
// because they changed under it, says so instead of reporting fewer
// duplicates as if nothing had happened.
#pragma once

#include <QByteArrayView>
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
    PathTooLong,    // the path is longer than the system takes
    ReadError,      // any other failure of the system
};
inline constexpr std::size_t kUnreadReasonCount = 8;

// The reason of a failed open or read: the system's error code, or
// qm::fs::kNotRegularFile.
TUnreadReason UnreadReasonOfError(int error);
// A short text for the reason ("too many open files").
QString UnreadReasonText(TUnreadReason reason);
// Running short of handles or memory says nothing about the file: the same
// run with more of them would have read it.
bool IsLackOfResources(TUnreadReason reason);

// A name of the file system in a form that can be shown: its valid UTF-8
// as text, every byte that is not part of it as "\xHH" (and a backslash as
// "\\", so the form reads one way).
QString NameWithEscapedBytes(QByteArrayView raw);
// Whether the name survives the way into text and back: one that does not
// could not be opened again from the text.
bool IsTextName(QByteArrayView raw);

// Why a run passed over a name without reading what it names.
enum class TPassedOver : int {
    NotText,          // the name is not valid UTF-8
    FolderNotListed,  // a folder that cannot be listed
    BrokenLink,       // a link that leads nowhere
};
inline constexpr std::size_t kPassedOverCount = 3;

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
    // The counts line, then per reason its text and the files' names: the
    // first `namesShown` of each reason, then a line that counts the rest
    // (a message box must not grow with the number of files).
    QStringList SummaryLines(qsizetype namesShown = kAllNames) const;

    // Names the run passed over (files and folders of a scan, lines of a
    // batch list), by why: a name that is not valid UTF-8 in its escaped
    // form, a folder that cannot be listed with the reason after it.
    void AddPassedOver(TPassedOver why, const QString& name);
    QStringList PassedOver(TPassedOver why) const;
    // The scan's warning of each kind of name passed over, each followed by
    // the names (bounded as in SummaryLines); empty when there was none.
    QStringList PassedOverSummaryLines(qsizetype namesShown = kAllNames) const;

    // Every name, as a log or standard error wants them.
    static constexpr qsizetype kAllNames = -1;

private:
    mutable std::mutex FLock;  // guards FNames and FPassedOver
    std::array<QStringList, kUnreadReasonCount> FNames;
    std::array<QStringList, kPassedOverCount> FPassedOver;
};
