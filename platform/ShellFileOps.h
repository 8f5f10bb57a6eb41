// File actions of the folder browser that never overwrite: rename, copy and
// move into a folder, and symbolic links. Each answers 0 or the errno of
// the failure; an existing target is EEXIST and is left untouched.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

// A name one item can take: not empty, ".", "..", no '/', no NUL, at most
// 255 bytes.
bool IsValidNewName(const QByteArray& name);

// An entry's status as the walks of folder trees read it: with the mount it
// lies on (0 where the system gives no mount ids) and its immutable and
// append-only flags, which no permission bit shows and which even root must
// clear before the entry, or anything in a folder so marked, can go.
struct TEntryStatus {
    struct stat Status {};
    uint64_t MountId = 0;
    bool Immutable = false;
    bool AppendOnly = false;
};
// Reads the status of the entry `name` of the folder open at `folderFd` (an
// empty name: that folder), never following a link: 0 or the errno.
int StatEntry(int folderFd, const char* name, TEntryStatus& out);

// The edge of a walk through a folder tree: it stays on the mount of the
// folder it started in. A folder or file on which anything is mounted (a
// device, a tmpfs, or a bind mount of a folder from the same file system,
// which has the same device number) lies outside: it is never entered, so a
// delete never empties it, a move never takes its content along and a copy
// or a size never counts it. Mounts are told apart by the mount ids of the
// entries; where the system has none, by the device and, for a second mount
// of one file system, by the mount table.
class TMountBoundary {
public:
    // The walk of the folder open at `topFd`, named `topPath`; false when
    // that folder cannot be read.
    bool Start(int topFd, const QByteArray& topPath);
    // Whether `entry`, at the path `relative` below the top, lies on the
    // top's mount.
    bool Inside(const TEntryStatus& entry, const QByteArray& relative) const;
    // Whether Inside answers from mount ids alone (and needs no path).
    bool KnowsMountIds() const { return m_mountId != 0; }

private:
    uint64_t m_mountId = 0;
    dev_t m_device = 0;
    QByteArray m_topPath;
    mutable QByteArray m_realTop;
    mutable std::shared_ptr<std::set<QByteArray>> m_points;
};
// Makes the walks tell mounts apart as on a system without mount ids (for
// tests of that way).
void UseMountTableOnly(bool tableOnly);

// The first mount point that lies below the folder `folder` (its links
// resolved) in this process's mount table; empty when there is none. A
// folder renamed into the trash takes such a mount along, where emptying the
// trash would empty it.
QByteArray MountPointBelow(const QByteArray& folder);

// rename with no replace (qm::transfer::RenameNoReplace, which never
// replaces on file systems without the kernel's no-replace rename either).
int RenameNoReplace(const QByteArray& from, const QByteArray& to);
// True when `path`, its links resolved, is `folder` (a real folder, not a
// link to one) or lies below it, also through another mount of the folder
// or of a folder inside it: a copy or move of the folder there would have
// to hold itself.
bool IsSameOrInside(const QByteArray& folder, const QByteArray& path);
// Copies a file, a link (as a link) or a folder with its content to a new
// path that must not exist, never entering a mount inside the folder
// (qm::fs::kErrorMountInside). A folder is never copied into itself or below
// itself, whatever name or mount leads there (qm::fs::kErrorCopyIntoItself):
// the target is checked first, and the walk stops at a folder of its own copy. A folder is walked by descriptors, so a tree of any depth
// is copied. A copy that fails part-way takes back what it made. A folder's
// copy that fails names, in `failedAt` when given, the entry of the source
// it stopped at (a pipe, device or socket there is kErrorSpecialFile, as is
// such an entry copied on its own); empty where the item itself failed. A
// folder that another program changes while it is copied (an entry renamed,
// removed or added) is no whole copy: it fails with
// qm::fs::kErrorChangedWhileCopied, and `notCopied`, when given, receives
// the entries of the source that were listed but gone when their turn came
// (after the first change nothing more is copied, but the rest of the tree
// is still listed, so that those of every folder are named).
int CopyNoReplace(const QByteArray& from, const QByteArray& to, QByteArray* failedAt = nullptr,
                  std::vector<QByteArray>* notCopied = nullptr);
// What a walk of a folder tree meets beside the entries it visits; each
// hook is optional.
struct TWalkHooks {
    // Each folder as it is opened, before its entries are read.
    std::function<int(int parentFd, const QByteArray& name, int folderFd)> Entered;
    // An entry on another mount (TMountBoundary): its nonzero answer stops
    // the walk, zero passes it over. Without it the walk stops with
    // qm::fs::kErrorMountInside.
    std::function<int(int folderFd, const char* name, const struct stat& st)> AtMount;
    // A listed entry that was gone when its status was read or, a folder,
    // when it was opened: renamed or removed by another program meanwhile.
    // Its nonzero answer stops the walk, zero goes on. Without it the entry
    // is passed over, which is right where nothing of it is wanted (a
    // removal).
    std::function<int(int folderFd, const char* name)> Vanished;
    // A folder whose entries have all been read and visited (its descriptor
    // still open), before any folder inside it is entered.
    std::function<int(int folderFd)> Listed;
    // An entry whose status cannot be read, or a folder below the top that
    // cannot be opened, with the errno: zero passes it over.
    // Without it the walk stops there.
    std::function<int(const QByteArray& path, int error)> Unreadable;
};
// The answer of a walk's `visit` for a folder that is not to be entered;
// the walk goes on.
constexpr int kWalkNotEntered = -1;
// Runs in every walk between the reading of an entry's name and of its
// status (for tests of what another program does in between).
void SetBeforeEntryStatus(std::function<void(int folderFd, const char* name)> hook);
// Opens the folder `path` as the system would, links included, with `flags`
// (O_DIRECTORY and O_CLOEXEC are added); a path longer than the system takes
// whole is opened one folder at a time. The descriptor, or -1 with errno.
int OpenFolderByParts(const QByteArray& path, int flags);
// Walks the folder tree below `path` by descriptors, one folder open at a
// time, so a tree deeper than a whole path may be long is walked too (see
// the definition for the order). `visit` gets each entry with its status,
// `leave` each folder whose content has been visited; the hooks what else
// the walk meets. A nonzero answer of any stops the walk and is returned,
// with the path in `failedAt`. The walk never leaves the mount of `path`.
int WalkFolderTree(const QByteArray& path,
                   const std::function<int(int folderFd, const char* name, const struct stat& st)>& visit,
                   const std::function<int(int parentFd, const QByteArray& name)>& leave, QByteArray& failedAt,
                   const TWalkHooks& hooks = {});
// Bytes of the regular files in the folder `path` (below it too when
// `recursive`): links are neither counted nor followed, nothing on another
// mount is counted, and a folder that cannot be read adds nothing while the
// rest is counted; 0 when `path` is no folder that can be read.
int64_t FolderBytes(const QByteArray& path, bool recursive);
// Removes a file, link or folder with all it holds, by descriptors (links
// are removed, never followed); stops at the first failure and names where
// it happened. With `ownCopy` (a half copy of ours being taken back) its
// read-only folders are opened up first. `mayGo`, when given, is asked of
// each entry before it goes; its nonzero answer stops the removal there.
// `gone`, when given, receives the path of each entry that went, in the
// order they went (a folder after its content), so that a removal that
// stops part way can say what it took. It never leaves the mount of `path`:
// a mount inside stops it (qm::fs::kErrorMountInside) without entering it.
int RemoveTree(const QByteArray& path, QByteArray& failedAt, bool ownCopy = false,
               const std::function<int(const struct stat& st)>& mayGo = {}, std::vector<QByteArray>* gone = nullptr);
// Deletes `path` with all it holds for good, but only once FindRemovalBlocker
// found nothing in the way: then it goes whole, unless the system refuses
// something no check could foresee, and `gone` says what went before that.
int DeleteTree(const QByteArray& path, QByteArray& failedAt, std::vector<QByteArray>& gone);
// Runs between the check of a delete (DeleteTree's, or a move to the
// trash's) and its removal (for tests of a refusal that comes only then).
void SetAfterRemovalCheck(std::function<void()> hook);
// Runs that hook, when set; a delete that checks on its own calls it.
void AfterRemovalCheck();
// Of a list of paths, those that lie below none of the others: a folder
// that went whole stands for all it held.
std::vector<QByteArray> TopmostOf(const std::vector<QByteArray>& paths);
// Whether `path` itself can be taken out of its folder by one rename (as to
// the trash), whatever it holds: its folder is writable and searchable by
// us and lets it go (no sticky bit that keeps another's entry, no immutable
// or append-only flag there or on it), it is no mount point
// (qm::fs::kErrorMountInside), and a folder, whose ".." changes with it, is
// writable itself. 0, or the errno with the path where it stands in `blocker`.
int FindRenameBlocker(const QByteArray& path, QByteArray& blocker);
// Whether `path` and all it holds can be removed by us: each folder that
// loses an entry is writable and searchable, and everything lies on the file
// system of the folder it goes from. 0, or the errno of the first obstacle
// with the path where it stands in `blocker`.
int FindRemovalBlocker(const QByteArray& path, QByteArray& blocker);
// Moves to a new path that must not exist: a rename within one file system;
// across file systems a copy, a size check and then the removal of the source,
// which is not begun unless all of the source can go (FindRemovalBlocker).
// A failed copy leaves nothing at `to` and the source whole; so does a
// source that another program changed after its copy and before any of it
// went (qm::fs::kErrorChangedWhileMoved, with the changed entry in the
// stop's FailedAt where it is known). Once the removal has begun, of a
// folder's source only what was copied and has not changed since goes: an
// entry made or written meanwhile stays, with the folders above it, and the
// move fails with qm::fs::kErrorChangedMeanwhile. A file with several names in the
// tree arrives with them all, and the removal of one of its names is not
// taken for a change of the others. The move keeps what a faithful copy
// keeps: times, owner and group, extended attributes and holes. When the
// removal of a folder's source stops part way, the copy stays whole. `stop`,
// when given, tells where a move failed and what of it stands (below).
struct TMoveStop {
    // The entry of the source (or, where the source cannot go, the folder
    // that keeps it) the move stopped at; empty where the item itself failed.
    QByteArray FailedAt;
    // The removal of the source stopped part way, maybe before anything
    // went: the copy at the target stays whole beside what is left of it.
    bool CopyKept = false;
    // What left the source and is now only at the target (a folder that
    // went whole stands for all it held).
    std::vector<QByteArray> OnlyAtTarget;
    // Entries of the source that were listed but gone when the copy came to
    // them (qm::fs::kErrorChangedWhileCopied).
    std::vector<QByteArray> NotCopied;
};
int MoveNoReplace(const QByteArray& from, const QByteArray& to, TMoveStop* stop = nullptr);
int MakeSymlink(const QByteArray& target, const QByteArray& linkPath);
// Gives `to` the file pasted a moment ago at `pastedAt` as one more name,
// where `source` is another name of the file that was pasted there and
// `sourceStatus` its status when the paste began: two names of one file
// pasted as two items stay one file. With `move`, `source` goes afterwards,
// only while it still names that file as it was (size and modification
// time); when it cannot go, `to` goes again. 0, or the error: EEXIST when
// `to` is taken; another error leaves nothing made, and the caller may
// paste the source on its own.
int LinkAsPastedBefore(const QByteArray& pastedAt, const QByteArray& to, const QByteArray& source,
                       const struct stat& sourceStatus, bool move);
