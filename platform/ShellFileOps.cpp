// File actions that never overwrite.
#include "platform/ShellFileOps.h"

#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

QByteArray join(const QByteArray& folder, const char* name)
{
    return folder + "/" + name;
}

} // namespace

bool IsValidNewName(const QByteArray& name)
{
    return !name.isEmpty() && name.size() <= 255 && name != "." && name != ".." && !name.contains('/')
        && !name.contains('\0');
}

int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    return qm::transfer::RenameNoReplace(from, to);
}

bool IsSameOrInside(const QByteArray& folder, const QByteArray& path)
{
    struct stat f {};
    if (::lstat(folder.constData(), &f) != 0 || !S_ISDIR(f.st_mode))
        return false;
    // Walk up from the resolved path: a link or a second mount of the folder
    // reaches it as well as its own name does.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return false;
    QByteArray at(resolved);
    std::free(resolved);
    while (true) {
        struct stat s {};
        if (::stat(at.constData(), &s) == 0 && s.st_dev == f.st_dev && s.st_ino == f.st_ino)
            return true;
        if (at == "/" || at.isEmpty())
            return false;
        const qsizetype slash = at.lastIndexOf('/');
        at.truncate(slash <= 0 ? 1 : slash);
    }
}

// Walks the folder tree below `path` by descriptors, one folder open at a
// time: each step goes down by a name and back up by "..", checked to be the
// folder it came from, so a tree of any depth is walked (a path below it may
// be far longer than the system takes). Each folder's entries are read once,
// on the way down; `visit` is given the open folder, each entry's name and
// status (folders too, before they are entered), `leave` the folder above
// and the name of a folder whose whole content has been visited (the top
// one too), and `entered`, when given, each folder as it is opened, before
// its entries. Any of them stops the walk with an error code; the path where
// it stopped is given back.
int WalkFolderTree(const QByteArray& path,
                   const std::function<int(int folderFd, const char* name, const struct stat& st)>& visit,
                   const std::function<int(int parentFd, const QByteArray& name)>& leave, QByteArray& failedAt,
                   const std::function<int(int parentFd, const QByteArray& name, int folderFd)>& entered)
{
    struct Level {
        QByteArray name;
        dev_t device;
        ino_t inode;
        std::vector<QByteArray> folders;  // still to visit
    };
    std::vector<Level> levels;
    const auto pathOf = [&](const QByteArray& last) {
        QByteArray p = levels.empty() ? QByteArray() : path;
        for (size_t i = 1; i < levels.size(); ++i)
            p = join(p, levels[i].name.constData());
        return last.isEmpty() ? p : join(p, last.constData());
    };
    const auto fail = [&](const QByteArray& at) {
        const int error = errno ? errno : EIO;
        failedAt = at;
        return error;
    };
    const int slash = path.lastIndexOf('/');
    // A bare name lies in the working folder, not in "/".
    const QByteArray parentPath = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    qm::TUniqueFd top(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.IsOpen())
        return fail(parentPath);
    // Opens a folder below the current one and reads its entries.
    const auto enter = [&](int parentFd, const QByteArray& name, qm::TUniqueFd& folder) {
        const QByteArray at = levels.empty() ? path : pathOf(name);
        folder = qm::TUniqueFd(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!folder.IsOpen() || ::fstat(folder.Get(), &st) != 0)
            return fail(at);
        if (entered) {
            if (const int error = entered(parentFd, name, folder.Get())) {
                failedAt = at;
                return error;
            }
        }
        DIR* dir = qm::fs::listFolder(folder.Get());
        if (!dir)
            return fail(at);
        levels.push_back({name, st.st_dev, st.st_ino, {}});
        int error = 0;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            struct stat child {};
            if (::fstatat(folder.Get(), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone meanwhile: nothing to visit. Any other failure (a
                // folder we may list but not search) is one, or a copy or a
                // size would quietly miss what it holds.
                if (errno != ENOENT) {
                    error = fail(pathOf(entry->d_name));
                    break;
                }
                errno = 0;
                continue;
            }
            if ((error = visit(folder.Get(), entry->d_name, child)) != 0) {
                failedAt = pathOf(entry->d_name);
                break;
            }
            if (S_ISDIR(child.st_mode))
                levels.back().folders.emplace_back(entry->d_name);
            errno = 0;
        }
        if (!error && errno)
            error = fail(at);
        ::closedir(dir);
        return error;
    };
    const QByteArray topName = slash >= 0 ? path.mid(slash + 1) : path;
    qm::TUniqueFd current;
    if (const int error = enter(top.Get(), topName, current))
        return error;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const QByteArray name = std::move(level.folders.back());
            level.folders.pop_back();
            qm::TUniqueFd below;
            if (const int error = enter(current.Get(), name, below))
                return error;
            current = std::move(below);
            continue;
        }
        qm::TUniqueFd above;
        if (levels.size() == 1) {
            above = std::move(top);
        } else {
            // Back up to the folder this one was entered from, which must
            // still be that one (nothing was moved away meanwhile).
            const Level& from = levels[levels.size() - 2];
            above = qm::TUniqueFd(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st {};
            if (!above.IsOpen() || ::fstat(above.Get(), &st) != 0)
                return fail(pathOf({}));
            if (st.st_dev != from.device || st.st_ino != from.inode) {
                failedAt = pathOf({});
                return ENOENT;
            }
        }
        current.Close();
        const QByteArray at = pathOf({});
        const QByteArray name = std::move(level.name);
        levels.pop_back();
        if (const int error = leave(above.Get(), name)) {
            failedAt = at;
            return error;
        }
        current = std::move(above);
    }
    return 0;
}

// Whether everything below a path can go: each folder that loses an entry
// must be writable and searchable by us, and everything must lie on the
// file system of the folder it is deleted from (a mounted one is not
// emptied on the way to failing at its mount point). The first that is
// not, and why, is given back, so that nothing goes when not all of it can.
int FindRemovalBlocker(const QByteArray& path, QByteArray& blocker)
{
    QByteArray parent = path.left(path.lastIndexOf('/'));
    if (parent.isEmpty())
        parent = "/";
    if (::faccessat(AT_FDCWD, parent.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        blocker = parent;
        return errno;
    }
    struct stat parentStat {}, own {};
    if (::stat(parent.constData(), &parentStat) != 0 || ::lstat(path.constData(), &own) != 0) {
        blocker = path;
        return errno;
    }
    if (own.st_dev != parentStat.st_dev) {
        blocker = path;
        return EBUSY;
    }
    if (!S_ISDIR(own.st_mode))
        return 0;
    const dev_t device = parentStat.st_dev;
    const auto sameDevice = [device](int, const char*, const struct stat& st) {
        return st.st_dev == device ? 0 : EBUSY;
    };
    // Each folder must let its entries go.
    const auto mayEmpty = [](int parentFd, const QByteArray& name) {
        return ::faccessat(parentFd, name.constData(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    };
    return WalkFolderTree(path, sameDevice, mayEmpty, blocker);
}


namespace {

// Bytes of regular files at or below a path (links not followed); -1 when
// some of it cannot be read.
long long treeSize(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? st.st_size : 0;
    long long total = 0;
    QByteArray failedAt;
    const int error = WalkFolderTree(
        path,
        [&total](int, const char*, const struct stat& entry) {
            if (S_ISREG(entry.st_mode))
                total += entry.st_size;
            return 0;
        },
        [](int, const QByteArray&) { return 0; }, failedAt);
    return error ? -1 : total;
}

// Gives the new link `name` in the folder open at `folderFd` the times of
// its source (status `source`), and with `keepOwner` its owner and group as
// far as the process may.
int keepLinkStatus(int folderFd, const char* name, const struct stat& source, bool keepOwner)
{
    if (keepOwner) {
        if (const int r = qm::transfer::KeepOwner(folderFd, name, source))
            return r;
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return ::utimensat(folderFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Copies the folder `from` with all it holds to the new folder `to`, walking
// both by descriptors, so that a tree of any depth is copied. Each folder is
// owner-writable while it fills, so that a read-only source folder can still
// be copied; its own bits and times are put on once its content is in (an
// entry made in it would change its time again). Files, links and folders
// keep their times; with `keepOwner` (a move) their owner and group too, as
// far as the process may. `made` tells whether `to` was made here (and is
// the caller's to take back). `copied`, when given, receives the status of
// each source entry as it was copied.
using CopiedEntries = std::map<std::pair<dev_t, ino_t>, struct stat>;
int copyFolderTree(const QByteArray& from, const QByteArray& to, bool& made, bool keepOwner,
                   CopiedEntries* copied = nullptr)
{
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray toParentPath = slash > 0 ? to.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const QByteArray toName = to.mid(slash + 1);
    qm::TUniqueFd toParent(::open(toParentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!toParent.IsOpen())
        return errno;
    using FolderId = std::pair<dev_t, ino_t>;
    // The folders made here: only these are entered and filled.
    std::set<FolderId> ours;
    const auto makeFolder = [&ours](int parentFd, const char* name) {
        struct stat st {};
        if (::mkdirat(parentFd, name, 0700) != 0)
            return errno;
        if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        ours.insert({st.st_dev, st.st_ino});
        return 0;
    };
    if (const int r = makeFolder(toParent.Get(), toName.constData()))
        return r;
    made = true;
    // The copy's folder that matches the source folder being walked, and the
    // copy's folders from the top down to it.
    qm::TUniqueFd current;
    std::vector<FolderId> levels;
    // Each source folder's status, read from the folder opened for the walk:
    // a name read again on the way out could by then be a link to elsewhere.
    std::vector<struct stat> sources;
    const auto entered = [&](int, const QByteArray& name, int sourceFd) {
        struct stat source {};
        if (::fstat(sourceFd, &source) != 0)
            return errno;
        const int base = levels.empty() ? toParent.Get() : current.Get();
        const QByteArray& own = levels.empty() ? toName : name;
        qm::TUniqueFd next(::openat(base, own.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.IsOpen() || ::fstat(next.Get(), &st) != 0)
            return errno;
        if (!ours.count({st.st_dev, st.st_ino}))
            return ENOENT;  // swapped for another meanwhile: nothing goes into it
        levels.push_back({st.st_dev, st.st_ino});
        sources.push_back(source);
        current = std::move(next);
        return 0;
    };
    const auto copyEntry = [&](int folderFd, const char* name, const struct stat& st) {
        if (S_ISDIR(st.st_mode))
            return makeFolder(current.Get(), name);
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX + 1];
            const ssize_t n = ::readlinkat(folderFd, name, target, sizeof target);
            if (n < 0)
                return errno;
            if (size_t(n) >= sizeof target)
                return ENAMETOOLONG;
            target[n] = '\0';
            if (::symlinkat(target, current.Get(), name) != 0)
                return errno;
            return keepLinkStatus(current.Get(), name, st, keepOwner);
        }
        if (S_ISREG(st.st_mode))
            return qm::transfer::CopyFileVerifiedAt(folderFd, name, current.Get(), name, keepOwner);
        return ENOTSUP;  // devices and FIFOs are never opened
    };
    const auto visit = [&](int folderFd, const char* name, const struct stat& st) {
        const int r = copyEntry(folderFd, name, st);
        if (!r && copied)
            copied->insert_or_assign({st.st_dev, st.st_ino}, st);
        return r;
    };
    const auto leave = [&](int, const QByteArray&) {
        const struct stat& source = sources.back();
        // The owner goes before the bits: a change of owner clears set-id bits.
        if (keepOwner) {
            if (const int r = qm::transfer::KeepOwner(current.Get(), "", source))
                return r;
        }
        struct stat made {};
        if (::fstat(current.Get(), &made) != 0 || ::fchmod(current.Get(), qm::transfer::CopiedMode(source, made)) != 0)
            return errno;
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        if (::futimens(current.Get(), times) != 0)
            return errno;
        sources.pop_back();
        levels.pop_back();
        if (levels.empty())
            return current.Close();
        // Back up to the folder this one was made in, which must still be that one.
        qm::TUniqueFd up(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!up.IsOpen() || ::fstat(up.Get(), &st) != 0)
            return errno;
        if (FolderId {st.st_dev, st.st_ino} != levels.back())
            return ENOENT;
        current = std::move(up);
        return 0;
    };
    QByteArray failedAt;
    return WalkFolderTree(from, visit, leave, failedAt, entered);
}

// 0 when an entry of a moved tree's source is one that was copied and has
// not been written, made or replaced since: only such an entry may go with
// the move. Anything else would be lost with the source.
int copiedUnchanged(const CopiedEntries& copied, const struct stat& now)
{
    const auto it = copied.find({now.st_dev, now.st_ino});
    if (it == copied.end())
        return qm::fs::kErrorChangedMeanwhile;
    const struct stat& then = it->second;
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if ((now.st_mode & S_IFMT) != (then.st_mode & S_IFMT))
        return qm::fs::kErrorChangedMeanwhile;
    if (S_ISREG(now.st_mode)
        && (now.st_size != then.st_size || !same(now.st_mtim, then.st_mtim) || !same(now.st_ctim, then.st_ctim)))
        return qm::fs::kErrorChangedMeanwhile;
    return 0;
}

} // namespace

namespace {

// CopyNoReplace; `copied`, when given (a move), receives the status of each
// entry of a copied folder's source as it was copied, and the copy keeps the
// source's owner and group as far as the process may: a move leaves its
// items as they were, while a copy is its maker's.
int copyNoReplace(const QByteArray& from, const QByteArray& to, CopiedEntries* copied)
{
    const bool keepOwner = copied != nullptr;
    // A folder copied into itself would list its own copy and never end.
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray toFolder = slash <= 0 ? QByteArray("/") : to.left(slash);
    if (IsSameOrInside(from, toFolder))
        return EINVAL;
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX + 1];
        const ssize_t n = ::readlink(from.constData(), target, sizeof target);
        if (n < 0)
            return errno;
        if (size_t(n) >= sizeof target)
            return ENAMETOOLONG;
        if (const int r = MakeSymlink(QByteArray(target, n), to))
            return r;
        // A link that cannot be given its source's status is no faithful copy.
        if (const int r = keepLinkStatus(AT_FDCWD, to.constData(), st, keepOwner)) {
            ::unlink(to.constData());
            return r;
        }
        return 0;
    }
    // A failed copy of a file leaves neither the file nor a temporary behind.
    if (S_ISREG(st.st_mode))
        return qm::transfer::CopyFileVerified(from, to);
    if (!S_ISDIR(st.st_mode))
        return ENOTSUP;  // devices and FIFOs are never opened
    bool made = false;
    const int r = copyFolderTree(from, to, made, keepOwner, copied);
    if (r && made) {
        QByteArray failedAt;
        RemoveTree(to, failedAt, true);  // a half copy is no copy; only what was made here goes
    }
    return r;
}

} // namespace

int CopyNoReplace(const QByteArray& from, const QByteArray& to)
{
    return copyNoReplace(from, to, nullptr);
}

int RemoveTree(const QByteArray& path, QByteArray& failedAt, bool ownCopy,
               const std::function<int(const struct stat& st)>& mayGo)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        failedAt = path;
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (mayGo) {
            if (const int r = mayGo(st)) {
                failedAt = path;
                return r;
            }
        }
        if (::unlink(path.constData()) == 0)
            return 0;
        failedAt = path;
        return errno;
    }
    // A copy of our own may hold read-only folders (their bits come from the
    // source): each is opened up before it is entered, which is never done to
    // the user's own folders.
    if (ownCopy && ::chmod(path.constData(), 0700) != 0) {
        failedAt = path;
        return errno;
    }
    return WalkFolderTree(
        path,
        [ownCopy, &mayGo](int folderFd, const char* name, const struct stat& entry) {
            if (mayGo) {
                if (const int r = mayGo(entry))
                    return r;
            }
            if (S_ISDIR(entry.st_mode))
                return !ownCopy || ::fchmodat(folderFd, name, 0700, 0) == 0 ? 0 : errno;
            return ::unlinkat(folderFd, name, 0) == 0 ? 0 : errno;
        },
        [](int parentFd, const QByteArray& name) {
            return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
        },
        failedAt);
}

int MoveNoReplace(const QByteArray& from, const QByteArray& to)
{
    const int r = RenameNoReplace(from, to);
    if (r != EXDEV)
        return r;
    // Across file systems the source goes only once its copy is whole: make
    // sure all of it can go before anything is copied, or a move that fails
    // at the end would leave a second copy behind, or a source half removed.
    QByteArray blocker;
    if (const int b = FindRemovalBlocker(from, blocker))
        return b;
    // Across file systems: copy, make sure every byte arrived, then remove.
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    // A file goes only while it still holds what was copied: one written
    // between its copy and its removal stays, and its copy goes again.
    if (S_ISREG(st.st_mode))
        return qm::transfer::MoveFileVerified(from, to);
    CopiedEntries copied;
    if (const int c = copyNoReplace(from, to, &copied))
        return c;
    QByteArray failedAt;
    const long long before = treeSize(from);
    if (before < 0 || before != treeSize(to)) {
        RemoveTree(to, failedAt, true);
        return EIO;
    }
    if (!S_ISDIR(st.st_mode))
        return RemoveTree(from, failedAt);
    // A tree's source goes entry by entry, and only what was copied and has
    // not changed since: what another program made or wrote in it meanwhile
    // is in no copy, and stays with the folders around it.
    const auto mayGo = [&copied](const struct stat& entry) { return copiedUnchanged(copied, entry); };
    const auto unchanged = [&mayGo](int, const char*, const struct stat& entry) { return mayGo(entry); };
    if (const int changed = WalkFolderTree(from, unchanged, [](int, const QByteArray&) { return 0; }, failedAt)) {
        RemoveTree(to, failedAt, true);
        return changed;
    }
    qm::transfer::BeforeSourceRemoved();
    return RemoveTree(from, failedAt, false, mayGo);
}

int MakeSymlink(const QByteArray& target, const QByteArray& linkPath)
{
    return ::symlink(target.constData(), linkPath.constData()) == 0 ? 0 : errno;
}
