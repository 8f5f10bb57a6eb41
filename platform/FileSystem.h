// The file system as the engine sees it: the status of a file (kind, size,
// the three times, identity), directory listings, and the few other calls
// the engine makes, one routine each. Everything above platform/ goes
// through these routines and includes no system header of its own.
#pragma once

#include "platform/FileTime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include <dirent.h>

namespace qm::fs {

enum class FileKind : std::uint8_t {
    Missing,    // nothing there, or the status cannot be read
    Regular,
    Directory,
    Other,      // device, pipe, socket; a link when links are not followed
};

enum class Links : std::uint8_t { Follow, DoNotFollow };

struct FileStatus {
    FileKind Kind = FileKind::Missing;
    // The name itself is a symbolic link (only seen when links are not followed).
    bool IsLink = false;
    // No one has write permission.
    bool ReadOnly = false;
    std::int64_t Size = 0;
    FILETIME LastWriteTime;
    // The birth time, or the last write where the file system keeps none
    // (tmpfs, NFS).
    FILETIME CreationTime;
    FILETIME LastAccessTime;
    // The last change of the file's content or its entry (st_ctime): unlike
    // the last write, no one can set it back, so a file edited in place with
    // its write time restored still shows a new one.
    FILETIME ChangeTime;
    // Together they tell one file from another whatever name reaches it.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// The status of path (a name in the program's text form). False, with the
// kind Missing and the system's error code in error, when it cannot be read.
bool fileStatus(const QString& path, FileStatus& status, Links links = Links::Follow, int* error = nullptr);

// One entry of a directory listing.
struct DirEntry {
    QByteArray RawName;  // the name's bytes as the file system keeps them
    // Links are listed with the kind of their target (Missing when dangling).
    FileKind Kind = FileKind::Missing;
    bool IsLink = false;
};

// A directory held open while it is listed and its entries' status is read,
// so that no entry's path is looked up again from the root.
class Directory {
public:
    explicit Directory(const QString& path);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Every entry but "." and "..", in the order the file system gives them;
    // empty when the directory is not open.
    std::vector<DirEntry> entries() const;
    // The status of one entry by its raw name.
    bool status(const QByteArray& rawName, FileStatus& status, Links links) const;

private:
    int m_fd = -1;
};

// The status of an open descriptor: what was opened, whatever its name
// names now. False, with the system's error code in error, when it cannot be read.
bool descriptorStatus(int fd, FileStatus& status, int* error = nullptr);

// The error code open() gives for a name that is there but no regular file
// (a FIFO, a folder, a device): such a name is never read.
inline constexpr int kNotRegularFile = -1;

// Up to size bytes of the descriptor at offset, read on after short reads
// and interrupts; fewer only at the end of the file. -1 on a failure, with
// the system's error code in error.
std::int64_t readFullyAt(int fd, std::int64_t offset, void* buffer, std::int64_t size, int* error = nullptr);

// What openRegularFile opens a file for.
enum class OpenFor : std::uint8_t {
    Reading,
    // Writing from the start: the file is made when missing and emptied
    // once it is known to be a regular file.
    WritingAnew,
};

// Opens a regular file without ever blocking: a FIFO put where a file is
// expected would otherwise wait for a reader or writer for ever. 0 with the
// descriptor in fd (blocking again, to be closed by the caller),
// kNotRegularFile for a FIFO, folder or device, or the system's error code.
// On success status, when given, is the opened file's.
int openRegularFile(const QString& path, OpenFor purpose, int& fd, FileStatus* status = nullptr);

// A regular file opened for reading. The open never blocks (a FIFO put where
// a file was listed would otherwise wait for a writer for ever) and refuses
// what is not a regular file; reads go by offset.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // 0, kNotRegularFile, or the system's error code (ENOENT, EACCES,
    // EMFILE, ENOMEM ...). On success status() is the opened file's.
    int open(const QString& path);
    bool isOpen() const { return m_fd >= 0; }
    const FileStatus& status() const { return m_status; }
    // The opened file's status now; false when it cannot be read.
    bool currentStatus(FileStatus& status) const;
    // Up to size bytes at offset; fewer only at the end of the file. -1 on a
    // failure, with the system's error code in error.
    std::int64_t readAt(std::int64_t offset, void* buffer, std::int64_t size, int* error = nullptr) const;

private:
    int m_fd = -1;
    FileStatus m_status;
};

// Opens the file for reading and writing, creating it empty when it is
// missing, and closes it again: 0, kNotRegularFile for a FIFO, device or
// folder (never opened in a way that could wait), ENOSPC when its file system
// has less than freeBytesNeeded free (nothing is created then), or the
// system's error code.
int openOrCreate(const QString& path, std::int64_t freeBytesNeeded = 0);
// Removes a file (not a directory): 0, or the system's error code.
int removeFile(const QString& path);
// What `path` names, through symbolic links, when it is there but is no
// regular file ("a folder", "a named pipe (FIFO)", "a device", "a socket",
// "a loop of symbolic links");
// empty for a regular file and for a name that is missing or cannot be read.
QString notRegularFileKind(const QString& path);
// The user's folders file, user-dirs.dirs in the configuration folder
// `configFolder`, which names the documents, music and other folders of the
// session. Qt's QStandardPaths reads it with a blocking open, so a pipe or a
// device put there would hang the program for ever: this says whether it may
// be read (true when it is a regular file or is missing) and, the first time
// it may not, says so on stderr; the default folders are used then.
bool userFoldersFileReadable(const QString& configFolder);
// Its bytes, read without ever blocking; empty when it is missing, cannot be
// read, or may not be read (see above).
QByteArray readUserFoldersFile(const QString& configFolder);
// Replaces the file at `path` with `bytes` in one step: they go to a
// temporary beside it, which takes the file's place only once every byte
// was written. Otherwise false, the reason in `error`, the file as it was
// and no temporary left. Every whole-file save goes through here: Qt's
// QSaveFile used directly holds small writes in its buffer and, when they
// fail on a full disk, still puts the empty temporary in the file's place
// and reports success. A name that is there but no regular file (see
// notRegularFileKind) is refused and left as it is; a symbolic link to a
// regular file keeps its place and its target is replaced.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Codes of our own beside the system's errno values (which stay below 200).
// The entry is a folder, pipe, socket or device: only files and symbolic
// links are deleted, trashed, moved or copied.
constexpr int kErrorNotFileOrLink = 1001;
// The file's file system has no trash folder the user may use.
constexpr int kErrorNoTrashFolder = 1002;
// The entry was replaced by another between its check and the operation.
constexpr int kErrorChangedMeanwhile = 1003;
// A symbolic link is not copied, nor moved to another file system: its
// target is not read through it.
constexpr int kErrorLinkNotCopied = 1004;
// Another file system, or another mount of the same one, is mounted on a
// folder or file inside: a walk never enters it, so it is neither emptied,
// moved nor copied with the folder that holds it.
constexpr int kErrorMountInside = 1005;
// The target's file system refuses extended attributes the file carries: a
// move that would lose them leaves the file where it was.
constexpr int kErrorAttributesNotKept = 1006;
// A pipe, device or socket inside a folder that is copied or moved: it is
// never opened, so the folder cannot go whole.
constexpr int kErrorSpecialFile = 1007;
// Another program renamed, removed or added entries in a folder while it
// was being copied: the copy would lack what the folder held, so none is
// kept.
constexpr int kErrorChangedWhileCopied = 1008;
// Another program changed what was being moved before its source could go:
// the source stays as it is and the copy is taken back.
constexpr int kErrorChangedWhileMoved = 1009;
// Another program changed a moved file while it went and put a new file
// under its name: the moved file stays beside it under a hidden name
// (".quavermint-moving-", six letters or digits, '-' and its own name) and
// its copy is taken back. Neither file is replaced; it gets its name back
// once that is free (qm::transfer::RestoreMovedAside).
constexpr int kErrorKeptAside = 1010;
// 1011 is qm::transfer::kErrorLinkInDestination: a new code here takes the
// next number after it.
// The target of a folder's copy or move lies inside that folder, by its own
// name or through another mount of it: the copy would hold itself.
constexpr int kErrorCopyIntoItself = 1012;
// An entry seen a moment ago was not there when its turn came: another
// program renamed or removed it meanwhile (it may be back under its name).
constexpr int kErrorGoneMeanwhile = 1013;

// The text for an error code: the system's, or ours for the codes above
// and kNotRegularFile.
QString errorText(int code);

// True the first time in this run that it is asked about the folder open as
// `folderFd` (by device, inode and birth time, so a folder made again with a
// freed inode is a new one), for clean-ups done once per folder and run;
// false afterwards, and when the folder cannot be looked at.
bool firstVisitThisRun(int folderFd);

// A listing of the folder open as `folderFd`, read through a descriptor of
// its own (the caller's stays open); null when it cannot be read. Close it
// with closedir().
DIR* listFolder(int folderFd);

} // namespace qm::fs
