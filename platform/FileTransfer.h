// Moving and copying one regular file into place for the result list's file
// actions, never over an existing file: a copy is written into a temporary
// file beside its target (unnamed where the file system allows, so that a
// crash leaves nothing), flushed, compared byte for byte with its source and
// only then given its name (never replacing); a moved source goes only after
// that. Each call answers 0 or the errno of the failure (EEXIST: the target
// name is taken and nothing was touched).
#pragma once

#include <QByteArray>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qm::transfer {

// The error of a copy whose read-back differs from its source.
constexpr int kErrorVerifyFailed = 5;  // EIO
// A symbolic link stands on the way from the folder a transfer must stay in
// to its target's folder: nothing was made or written through it. Its own
// number beside those of qm::fs (FileSystem.h), which the same reports show.
constexpr int kErrorLinkInDestination = 1011;

// Renames `from` in the folder `fromDir` to `to` in `toDir` (AT_FDCWD for
// paths) and never replaces an entry at `to`: that is EEXIST, with both
// entries left as they were. Where the file system has no no-replace rename
// (NFS, many FUSE and SMB mounts answer EINVAL), a hard link gives the new
// name and the old one goes only once the new one stands; where it has no
// hard links either, an empty entry made exclusively reserves the name and
// the rename replaces only that entry. Answers 0 or the errno of the failure;
// a failed rename leaves the source where it was and nothing at `to`.
int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
int RenameNoReplace(const QByteArray& from, const QByteArray& to);

// Copies the regular file `from` to `to`, which must not exist, keeping the
// source's modification and access times, permission bits, extended
// attributes (as far as the target takes them) and holes. The source is
// opened without waiting and without following a link, and what was opened
// is checked: a link, folder, pipe, socket or device is refused at once
// (qm::fs::kErrorLinkNotCopied, kErrorNotFileOrLink). The source is never
// changed; on failure no file is left at `to` nor under a temporary name.
int CopyFileVerified(const QByteArray& from, const QByteArray& to);

// CopyFileVerified from the entry `from` of the folder open at `fromDir` to
// the new entry `to` of the folder open at `toDir`: a copy deep in a tree
// whose path is longer than the system takes goes by its folders. With
// `keepOwner` (a file of a tree that is moved) the copy gets the source's
// owner and group as KeepOwner gives them.
int CopyFileVerifiedAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, bool keepOwner = false);

// Gives the entry `name` of the folder open at `dirFd` (with an empty name:
// what `dirFd` itself is; a link itself, never what it points to) the owner
// and group of `source`, as far as the process may: only root may give an
// entry away, anyone else keeps it and gets the group where it is theirs to
// choose. Answers 0 there too, and the errno of any other failure.
int KeepOwner(int dirFd, const char* name, const struct stat& source);

// The permission bits of `source` for its copy `made`: a set-user or
// set-group bit is kept only where the copy has the source's owner or group,
// or it would hand out its maker's rights.
mode_t CopiedMode(const struct stat& source, const struct stat& made);

// Gives the open file or folder `out` the extended attributes of `in`. With
// `strict` (a move: the source will go) an attribute of the user's own or an
// access list that the target's file system holds but refuses fails it
// (kErrorAttributesNotKept, or the errno of a full one); a file system that
// holds no attributes of that kind drops them, as cp -a does, and security
// labels and trusted attributes, which the target's system gives afresh,
// never fail it. Without it, what the target refuses is passed over: the
// source keeps it.
int CopyAttributes(int in, int out, bool strict);
// CopyAttributes in two steps, for a folder whose copy is finished later:
// the names and values of the extended attributes of `in`, then their
// setting on `out`.
using Attributes = std::vector<std::pair<QByteArray, QByteArray>>;
int ReadAttributes(int in, bool strict, Attributes& out);
int WriteAttributes(int out, const Attributes& attributes, bool strict);

// Moves the regular file `from` to `to`, which must not exist: a no-replace
// rename within one file system, else CopyFileVerified, with the source's
// owner and group as KeepOwner gives them, and then the removal of the
// source. The source is opened and checked as for a copy; an entry put in
// its place meanwhile is not moved (qm::fs::kErrorChangedMeanwhile). When the
// source cannot be removed after a good copy, the copy is removed again and
// the error is answered: a failed move changes nothing.
int MoveFileVerified(const QByteArray& from, const QByteArray& to);

// Copies (or moves) files one after another with one flush of the written
// data per batch instead of one per file, which costs a journal commit each.
// Each copy is written into its temporary and compared with its source as it
// is added; when the batch is full or finished, the data of all of them goes
// to disk at once, then each gets its name (never replacing), and only with
// the names on disk do moved sources go. A kill at any point leaves every
// file whole at its source or at its destination. Moves within one file
// system are renames and are done at once. A batch ends at 256 MiB of data;
// the cap on files is there for the descriptors each copy holds (three) and
// is lowered further to fit the process's limit. It is high enough that a
// batch of files of a few hundred KiB is not cut into several flushes of
// the same file system before the byte cap, each waiting for the disk.
class TTransferBatch {
public:
    explicit TTransferBatch(bool move, size_t maxFiles = 1024, uint64_t maxBytes = uint64_t(256) << 20);
    // Whatever was not finished gets no name; its source stays.
    ~TTransferBatch();
    TTransferBatch(const TTransferBatch&) = delete;
    TTransferBatch& operator=(const TTransferBatch&) = delete;

    // Starts the transfer of `from` to `to`; `done` receives its result as
    // CopyFileVerified or MoveFileVerified answers it: at once when it fails
    // early or is a rename, else when its batch is finished. With `within`,
    // a folder that `to` lies below, the folders missing between the two are
    // made and no symbolic link between them is followed: a link there
    // refuses the file (kErrorLinkInDestination), so nothing is ever made or
    // written outside `within`.
    void Add(const QByteArray& from, const QByteArray& to, std::function<void(int)> done,
             const QByteArray& within = QByteArray());
    // Add for a copy from the entry `from` of the folder open at `fromDir`
    // to the entry `to` of the folder open at `toDir` (both names without a
    // '/'); the folders' descriptors stay the caller's. Not for a move batch
    // (EINVAL). With `keepOwner` (a file of a tree that is moved) the copy
    // gets the source's owner and group as KeepOwner gives them.
    void AddAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, std::function<void(int)> done,
               bool keepOwner = false);
    // Flushes, names and (moves) removes the sources of every pending copy.
    void Finish();

private:
    void queue(std::unique_ptr<struct TPendingCopy> p, std::function<void(int)> done);
    bool m_move;
    size_t m_maxFiles;
    uint64_t m_maxBytes;
    uint64_t m_pendingBytes = 0;
    std::vector<std::unique_ptr<struct TPendingCopy>> m_pending;
};

// Makes copies use named temporaries even where unnamed files exist, as on
// file systems without them (for tests of that way).
void UseNamedTemporaries(bool named);

// Runs between a file's copy and its comparison with the source (for tests
// of a source another program writes to while it is copied).
void SetBeforeCopyCompared(std::function<void()> hook);
// Runs between a cross-device move's verified copy and the removal of its
// source (for tests of what happens to the source in between).
void SetBeforeSourceRemoved(std::function<void()> hook);
// Runs that hook, where a move of a whole folder tree is about to remove its
// source.
void BeforeSourceRemoved();
// Runs inside the removal of each moved file, once its name was taken away
// and before it is checked a last time (for tests of programs that write to
// it then).
void SetWhileSourceRemoved(std::function<void()> hook);

// Removes the regular file `name` in the folder open at `folderFd`, which
// must be the file `expected` and which `unchanged` must accept as it is at
// the end. Its name is taken away first (renamed to a hidden one), so that
// no program can open it by name and write to it while it goes; a program
// that holds it open already can still write after its removal, which no
// check can prevent. A file that changed, or another put in its place,
// gets its name back: kErrorChangedMeanwhile, or kErrorKeptAside when a new
// file took that name meanwhile. Nothing is ever replaced. The hidden name
// ends with the file's own, and the file is held locked while it has it, so
// that one a killed run left there is known as such (RestoreMovedAside).
int RemoveUnchanged(int folderFd, const QByteArray& name, const struct stat& expected,
                    const std::function<bool(const struct stat&)>& unchanged);

// Gives each file of the folder open at `folderFd` that a killed move left
// under its hidden name (".quavermint-moving-", six letters or digits, '-'
// and the file's name) its name back, where that name is free and no running
// move holds the file; a taken name leaves it where it is. Answers how many
// got their names back. The Once form looks at each folder once per run.
int RestoreMovedAside(int folderFd);
int RestoreMovedAsideOnce(int folderFd);

// Makes a folder and every missing folder above it (0 when it exists).
int MakeFolders(const QByteArray& folder);

// Removes `folder` when it is empty, then each parent that is left empty,
// stopping below `stop`: `stop` itself and everything above it stay, and a
// folder not inside `stop` is never touched. Both are resolved as the system
// resolves them (links, then ".."), so "inside" is about the real folders.
// Answers how many were removed.
int RemoveEmptyFolders(const QByteArray& folder, const QByteArray& stop);

} // namespace qm::transfer
