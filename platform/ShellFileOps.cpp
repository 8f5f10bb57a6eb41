// File actions that never overwrite.
#include "platform/ShellFileOps.h"

#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/MountTable.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <atomic>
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

// 0 where the kernel gives no mount id.
std::atomic<bool> gMountTableOnly {false};

uint64_t mountIdOf(const struct statx& sx)
{
    return (sx.stx_mask & STATX_MNT_ID) && !gMountTableOnly.load() ? sx.stx_mnt_id : 0;
}

struct timespec timeOf(const struct statx_timestamp& t)
{
    return {t.tv_sec, long(t.tv_nsec)};
}

// This process's mount table; empty when it cannot be read.
std::vector<MountEntry> mountTable()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return ParseMountInfo(table.readAll());
}

// The mount points of this process's mount table, as real paths.
std::set<QByteArray> mountPoints()
{
    std::set<QByteArray> points;
    for (const MountEntry& entry : mountTable())
        points.insert(entry.mountPoint);
    return points;
}

// Where the real path `real`, on the file system of device `device`, lies
// within that file system: the folder its mount shows (a bind mount shows
// one from inside) followed by the rest of the path. Empty when the mount
// that holds it is not known.
QByteArray pathInFileSystem(const std::vector<MountEntry>& table, const QByteArray& real, dev_t device)
{
    const MountEntry* holder = nullptr;
    for (const MountEntry& entry : table) {
        const QByteArray& point = entry.mountPoint;
        const bool holds = point == "/" || real == point || real.startsWith(point + '/');
        // Of mounts stacked on one point the last in the table is seen.
        if (holds && (!holder || point.size() >= holder->mountPoint.size()))
            holder = &entry;
    }
    if (!holder || ::makedev(holder->devMajor, holder->devMinor) != device)
        return {};
    const QByteArray rest = holder->mountPoint == "/" ? real : real.mid(holder->mountPoint.size());
    const QByteArray root = holder->root == "/" ? QByteArray() : holder->root;
    const QByteArray inside = root + rest;
    return inside.isEmpty() ? QByteArray("/") : inside;
}

} // namespace

int StatEntry(int folderFd, const char* name, TEntryStatus& out)
{
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(folderFd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return errno;
    struct stat& st = out.Status;
    st = {};
    st.st_dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = ::makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = off_t(sx.stx_size);
    st.st_blksize = blksize_t(sx.stx_blksize);
    st.st_blocks = blkcnt_t(sx.stx_blocks);
    st.st_atim = timeOf(sx.stx_atime);
    st.st_mtim = timeOf(sx.stx_mtime);
    st.st_ctim = timeOf(sx.stx_ctime);
    out.MountId = mountIdOf(sx);
    constexpr uint64_t kFlags = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((sx.stx_attributes_mask & kFlags) == kFlags) {
        out.Immutable = sx.stx_attributes & STATX_ATTR_IMMUTABLE;
        out.AppendOnly = sx.stx_attributes & STATX_ATTR_APPEND;
        return 0;
    }
    // The flags are not in the status here: asked of the file itself, which
    // is opened only where that can neither wait nor act (files, folders).
    out.Immutable = out.AppendOnly = false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return 0;
    const qm::TUniqueFd fd(::openat(folderFd, *name ? name : ".",
                                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    int attributes = 0;
    if (fd.IsOpen() && ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &attributes) == 0) {
        out.Immutable = attributes & FS_IMMUTABLE_FL;
        out.AppendOnly = attributes & FS_APPEND_FL;
    }
    return 0;
}

void UseMountTableOnly(bool tableOnly)
{
    gMountTableOnly = tableOnly;
}

bool TMountBoundary::Start(int topFd, const QByteArray& topPath)
{
    TEntryStatus top;
    if (StatEntry(topFd, "", top) != 0)
        return false;
    m_mountId = top.MountId;
    m_device = top.Status.st_dev;
    m_topPath = topPath;
    m_realTop.clear();
    m_points.reset();
    return true;
}

bool TMountBoundary::Inside(const TEntryStatus& entry, const QByteArray& relative) const
{
    if (m_mountId != 0 && entry.MountId != 0)
        return entry.MountId == m_mountId;
    // Without mount ids: another device is another mount, and a second mount
    // of the same file system is found by its path in the mount table.
    if (entry.Status.st_dev != m_device)
        return false;
    if (!m_points) {
        m_points = std::make_shared<std::set<QByteArray>>(mountPoints());
        const std::unique_ptr<char, decltype(&::free)> real(::realpath(m_topPath.constData(), nullptr), &::free);
        m_realTop = real ? QByteArray(real.get()) : m_topPath;
    }
    return !m_points->count(m_realTop + "/" + relative);
}

QByteArray MountPointBelow(const QByteArray& folder)
{
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.constData(), nullptr), &::free);
    if (!real)
        return {};
    const QByteArray top = QByteArray(real.get()) == "/" ? QByteArray("/") : QByteArray(real.get()) + '/';
    for (const QByteArray& point : mountPoints()) {
        if (point.size() > top.size() && point.startsWith(top))
            return point;
    }
    return {};
}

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
    const QByteArray real(resolved);
    std::free(resolved);
    for (QByteArray at = real;;) {
        struct stat s {};
        if (::stat(at.constData(), &s) == 0 && s.st_dev == f.st_dev && s.st_ino == f.st_ino)
            return true;
        if (at == "/" || at.isEmpty())
            break;
        const qsizetype slash = at.lastIndexOf('/');
        at.truncate(slash <= 0 ? 1 : slash);
    }
    // A mount of a folder from inside `folder` (a bind mount elsewhere)
    // leads into it under a name that lies nowhere below it: judged by
    // where both lie within their file system.
    struct stat t {};
    if (::stat(real.constData(), &t) != 0 || t.st_dev != f.st_dev)
        return false;
    const std::unique_ptr<char, decltype(&::free)> realFolder(::realpath(folder.constData(), nullptr), &::free);
    if (!realFolder)
        return false;
    const std::vector<MountEntry> table = mountTable();
    const QByteArray outer = pathInFileSystem(table, QByteArray(realFolder.get()), f.st_dev);
    const QByteArray inner = pathInFileSystem(table, real, f.st_dev);
    return !outer.isEmpty() && !inner.isEmpty()
        && (outer == "/" || inner == outer || inner.startsWith(outer + '/'));
}

namespace {

std::function<void(int, const char*)> gBeforeEntryStatus;

} // namespace

void SetBeforeEntryStatus(std::function<void(int folderFd, const char* name)> hook)
{
    gBeforeEntryStatus = std::move(hook);
}

// Walks the folder tree below `path` by descriptors, one folder open at a
// time: each step goes down by a name and back up by "..", checked to be the
// folder it came from, so a tree of any depth is walked (a path below it may
// be far longer than the system takes). Each folder's entries are read once,
// on the way down; `visit` is given the open folder, each entry's name and
// status (folders too, before they are entered), `leave` the folder above
// and the name of a folder whose whole content has been visited (the top
// one too), and the hooks what else the walk meets (see TWalkHooks). The
// walk stays on the mount of `path` (TMountBoundary). Any callback stops the
// walk with an error code; the path where it stopped is given back.
int OpenFolderByParts(const QByteArray& path, int flags)
{
    flags |= O_DIRECTORY | O_CLOEXEC;
    if (path.size() < PATH_MAX)
        return ::open(path.constData(), flags);
    int fd = ::open(path.startsWith('/') ? "/" : ".", flags);
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || fd < 0)
            continue;
        const int next = ::openat(fd, part.constData(), flags);
        ::close(fd);
        fd = next;
    }
    return fd;
}

int WalkFolderTree(const QByteArray& path,
                   const std::function<int(int folderFd, const char* name, const struct stat& st)>& visit,
                   const std::function<int(int parentFd, const QByteArray& name)>& leave, QByteArray& failedAt,
                   const TWalkHooks& hooks)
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
    qm::TUniqueFd top(OpenFolderByParts(parentPath, O_RDONLY));
    if (!top.IsOpen())
        return fail(parentPath);
    TMountBoundary boundary;
    // Opens a folder below the current one and reads its entries; a folder
    // below the top that cannot be opened is left to the hooks, which may
    // pass over it (then `folder` stays closed).
    const auto enter = [&](int parentFd, const QByteArray& name, qm::TUniqueFd& folder) {
        const QByteArray at = levels.empty() ? path : pathOf(name);
        const bool below = !levels.empty();
        const auto cannotOpen = [&] {
            int error = errno ? errno : EIO;
            folder.Close();
            // Gone since it was listed: renamed or removed by another program.
            if (below && error == ENOENT)
                error = hooks.Vanished ? hooks.Vanished(parentFd, name.constData()) : 0;
            else if (below && hooks.Unreadable)
                error = hooks.Unreadable(at, error);
            if (error)
                failedAt = at;
            return error;
        };
        folder = qm::TUniqueFd(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!folder.IsOpen() || ::fstat(folder.Get(), &st) != 0)
            return cannotOpen();
        if (!below && !boundary.Start(folder.Get(), path))
            return fail(at);
        if (hooks.Entered) {
            if (const int error = hooks.Entered(parentFd, name, folder.Get())) {
                failedAt = at;
                return error;
            }
        }
        // Past `Entered`, whose caller has taken the folder in: a failure
        // now stops the walk.
        DIR* dir = qm::fs::listFolder(folder.Get());
        if (!dir)
            return fail(at);
        levels.push_back({name, st.st_dev, st.st_ino, {}});
        int error = 0;
        errno = 0;
        TEntryStatus child;
        while (const dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            if (gBeforeEntryStatus)
                gBeforeEntryStatus(folder.Get(), entry->d_name);
            if (const int r = StatEntry(folder.Get(), entry->d_name, child)) {
                // Gone meanwhile: renamed or removed since the listing. Any
                // other failure (a folder we may list but not search) stops
                // the walk unless the hooks pass over it, or a copy or a
                // size would quietly miss what it holds.
                if (r == ENOENT)
                    error = hooks.Vanished ? hooks.Vanished(folder.Get(), entry->d_name) : 0;
                else
                    error = hooks.Unreadable ? hooks.Unreadable(pathOf(entry->d_name), r) : r;
                if (error) {
                    failedAt = pathOf(entry->d_name);
                    break;
                }
                errno = 0;
                continue;
            }
            QByteArray relative;
            if (!boundary.KnowsMountIds()) {
                for (size_t i = 1; i < levels.size(); ++i)
                    relative += levels[i].name + '/';
                relative += entry->d_name;
            }
            if (!boundary.Inside(child, relative)) {
                error = hooks.AtMount ? hooks.AtMount(folder.Get(), entry->d_name, child.Status)
                                      : qm::fs::kErrorMountInside;
                if (error) {
                    failedAt = pathOf(entry->d_name);
                    break;
                }
                errno = 0;
                continue;
            }
            error = visit(folder.Get(), entry->d_name, child.Status);
            if (error == kWalkNotEntered) {
                error = 0;
            } else if (error) {
                failedAt = pathOf(entry->d_name);
                break;
            } else if (S_ISDIR(child.Status.st_mode)) {
                levels.back().folders.emplace_back(entry->d_name);
            }
            errno = 0;
        }
        if (!error && errno)
            error = fail(at);
        if (!error && hooks.Listed) {
            if ((error = hooks.Listed(folder.Get())) != 0)
                failedAt = at;
        }
        ::closedir(dir);
        return error;
    };
    // "/" (or a path that ends in '/') is the folder itself.
    QByteArray topName = slash >= 0 ? path.mid(slash + 1) : path;
    if (topName.isEmpty())
        topName = ".";
    qm::TUniqueFd current;
    if (const int error = enter(top.Get(), topName, current))
        return error;
    if (!current.IsOpen())
        return 0;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const QByteArray name = std::move(level.folders.back());
            level.folders.pop_back();
            qm::TUniqueFd below;
            if (const int error = enter(current.Get(), name, below))
                return error;
            if (below.IsOpen())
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

int64_t FolderBytes(const QByteArray& path, bool recursive)
{
    // The folder named, its links resolved as a typed name's would be; below
    // it the walk follows no link, so a folder swapped for one meanwhile is
    // not followed, and goes by descriptors, so a tree deeper than a whole
    // path may be long is counted to its bottom.
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.constData(), nullptr), &::free);
    // A path longer than the system resolves whole is taken as it stands:
    // the walk opens its folders one at a time.
    if (!real && errno != ENAMETOOLONG)
        return 0;
    int64_t total = 0;
    QByteArray failedAt;
    TWalkHooks passOver;
    passOver.AtMount = [](int, const char*, const struct stat&) { return 0; };
    passOver.Unreadable = [](const QByteArray&, int) { return 0; };
    WalkFolderTree(
        real ? QByteArray(real.get()) : path,
        [&total, recursive](int, const char*, const struct stat& st) {
            if (S_ISREG(st.st_mode))
                total += st.st_size;
            return S_ISDIR(st.st_mode) && !recursive ? kWalkNotEntered : 0;
        },
        [](int, const QByteArray&) { return 0; }, failedAt, passOver);
    return total;
}

namespace {

// EPERM where the entry `entry` may not be taken out of `folder` by us
// although we may write there: a folder with the sticky bit lets only the
// owner of an entry, its own owner or root remove it; an immutable or
// append-only folder loses no entry at all.
int stickyOrFlagsRefuse(const TEntryStatus& folder, const struct stat& entry)
{
    if (folder.Immutable || folder.AppendOnly)
        return EPERM;
    const uid_t me = ::geteuid();
    const struct stat& f = folder.Status;
    return (f.st_mode & S_ISVTX) && me != 0 && entry.st_uid != me && f.st_uid != me ? EPERM : 0;
}

} // namespace

// Whether everything below a path can go: each folder that loses an entry
// must be writable and searchable by us and let that entry go (no sticky
// bit that keeps another's entry, no immutable or append-only flag on it or
// on the entry), and everything must lie on the mount of the folder it is
// deleted from (a mounted file system, or a folder bound from elsewhere, is
// never emptied on the way to failing at its mount point). The first that
// is not, and why, is given back, so that nothing goes when not all of it
// can.
namespace {

// What stands in the way of taking `path` itself out of its folder (see
// FindRenameBlocker); `own` receives its status.
int entryBlocker(const QByteArray& path, QByteArray& blocker, TEntryStatus& own)
{
    QByteArray parent = path.left(path.lastIndexOf('/'));
    if (parent.isEmpty())
        parent = path.contains('/') ? "/" : ".";
    if (::faccessat(AT_FDCWD, parent.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        blocker = parent;
        return errno;
    }
    TEntryStatus parentStatus;
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const qm::TUniqueFd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int r = parentFd.IsOpen() ? StatEntry(parentFd.Get(), "", parentStatus) : errno;
    if (!r)
        r = StatEntry(parentFd.Get(), name.constData(), own);
    if (r) {
        blocker = path;
        return r;
    }
    // A mount point itself is refused like a mount inside: its content is
    // another mount's.
    TMountBoundary parentMount;
    if (!parentMount.Start(parentFd.Get(), parent) || !parentMount.Inside(own, name)) {
        blocker = path;
        return qm::fs::kErrorMountInside;
    }
    if (const int refused = stickyOrFlagsRefuse(parentStatus, own.Status)) {
        blocker = path;
        return refused;
    }
    if (own.Immutable || own.AppendOnly) {
        blocker = path;
        return EPERM;
    }
    return 0;
}

} // namespace

int FindRenameBlocker(const QByteArray& path, QByteArray& blocker)
{
    TEntryStatus own;
    if (const int r = entryBlocker(path, blocker, own))
        return r;
    // A folder that goes to another folder takes its ".." entry along,
    // which is a change of the folder itself.
    if (S_ISDIR(own.Status.st_mode) && ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0) {
        blocker = path;
        return errno;
    }
    return 0;
}

int FindRemovalBlocker(const QByteArray& path, QByteArray& blocker)
{
    TEntryStatus own;
    if (const int r = entryBlocker(path, blocker, own))
        return r;
    if (!S_ISDIR(own.Status.st_mode))
        return 0;
    // The folder whose entries are being visited, as it was entered.
    TEntryStatus folder;
    const auto entered = [&folder](int, const QByteArray&, int folderFd) {
        if (const int e = StatEntry(folderFd, "", folder))
            return e;
        return folder.Immutable || folder.AppendOnly ? EPERM : 0;
    };
    const auto mayGo = [&folder](int folderFd, const char* entryName, const struct stat& st) {
        if (const int refused = stickyOrFlagsRefuse(folder, st))
            return refused;
        // Only regular files and folders carry the flags; a folder's own are
        // read as it is entered.
        if (!S_ISREG(st.st_mode))
            return 0;
        TEntryStatus entry;
        if (const int e = StatEntry(folderFd, entryName, entry))
            return e == ENOENT ? 0 : e;
        return entry.Immutable || entry.AppendOnly ? EPERM : 0;
    };
    // Each folder must let its entries go.
    const auto mayEmpty = [](int parentFd, const QByteArray& folderName) {
        return ::faccessat(parentFd, folderName.constData(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    };
    TWalkHooks hooks;
    hooks.Entered = entered;
    return WalkFolderTree(path, mayGo, mayEmpty, blocker, hooks);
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

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

using InodeKey = std::pair<dev_t, ino_t>;

// One record of the inodes a move copied: each one's state at its copy, and
// how many of its names the move's removal has taken since. The removal of
// one name of a file with several changes the change time and the link
// count that the others show; only those changes are ours and expected.
class TInodeRecord {
public:
    // A file with several names keeps the state of its first: its data was
    // copied then, and a write before the walk reaches another of its names
    // is in no copy.
    void Copied(const struct stat& st) { m_states.try_emplace({st.st_dev, st.st_ino}, State {st, 0}); }
    // 0 when the entry `now` is one that was copied and has not been
    // written, made or replaced since: only such an entry may go with the
    // move. Anything else would be lost with the source.
    int MayGo(const struct stat& now) const
    {
        const auto it = m_states.find({now.st_dev, now.st_ino});
        if (it == m_states.end())
            return qm::fs::kErrorChangedMeanwhile;
        const struct stat& then = it->second.Then;
        if ((now.st_mode & S_IFMT) != (then.st_mode & S_IFMT))
            return qm::fs::kErrorChangedMeanwhile;
        if (!S_ISREG(now.st_mode))
            return 0;
        if (now.st_size != then.st_size || !sameTime(now.st_mtim, then.st_mtim))
            return qm::fs::kErrorChangedMeanwhile;
        const nlink_t removed = it->second.NamesRemoved;
        if (removed == 0)
            return sameTime(now.st_ctim, then.st_ctim) ? 0 : qm::fs::kErrorChangedMeanwhile;
        return now.st_nlink + removed == then.st_nlink ? 0 : qm::fs::kErrorChangedMeanwhile;
    }
    // The move's removal takes a name of `st`.
    void NameRemoved(const struct stat& st)
    {
        if (const auto it = m_states.find({st.st_dev, st.st_ino}); it != m_states.end() && !S_ISDIR(st.st_mode))
            ++it->second.NamesRemoved;
    }

private:
    struct State {
        struct stat Then;
        nlink_t NamesRemoved;
    };
    std::map<InodeKey, State> m_states;
};

// A copied folder whose mode, owner, times and attributes wait until the
// files copied into it have their names: naming them would change its
// times again, and a read-only mode would refuse them.
struct TFolderToFinish {
    qm::TUniqueFd Copy;
    struct stat Status {};
    qm::transfer::Attributes Attributes;
};

int finishFolder(TFolderToFinish& f, bool keepOwner)
{
    // The owner goes before the bits: a change of owner clears set-id bits.
    if (keepOwner) {
        if (const int r = qm::transfer::KeepOwner(f.Copy.Get(), "", f.Status))
            return r;
    }
    if (const int r = qm::transfer::WriteAttributes(f.Copy.Get(), f.Attributes, keepOwner))
        return r;
    struct stat made {};
    if (::fstat(f.Copy.Get(), &made) != 0 || ::fchmod(f.Copy.Get(), qm::transfer::CopiedMode(f.Status, made)) != 0)
        return errno;
    const struct timespec times[2] = {f.Status.st_atim, f.Status.st_mtim};
    return ::futimens(f.Copy.Get(), times) == 0 ? 0 : errno;
}

// Copies the folder `from` with all it holds to the new folder `to`, walking
// both by descriptors, so that a tree of any depth is copied. Its files go
// through one transfer batch, so that their data reaches the disk in one
// flush per batch rather than one per file. Each folder is owner-writable
// while it fills, so that a read-only source folder can still be copied;
// its own bits, times and attributes are put on once its files have their
// names. Files, links and folders keep their times; with `keepOwner` (a
// move) their owner and group too, as far as the process may. A file with
// several names in the tree is copied once and given the same names, however
// many such files there are. `made` tells whether `to` was made here (and is
// the caller's to take back). `record`, when given, receives the status of
// each source entry as it was copied.
//
// A folder that another program changes while it is listed and copied
// (an entry renamed, removed or added) fails the copy with
// kErrorChangedWhileCopied: a listing read while names move may miss an
// entry that never left the folder, and an entry renamed away between the
// listing and its copy is no longer there to copy. Such entries, by their
// source path, go to `vanished`: from the first change on nothing more is
// copied, but the rest of the tree is still listed, so that those of the
// folders after it are named too.
int copyFolderTree(const QByteArray& from, const QByteArray& to, bool& made, bool keepOwner, TInodeRecord* record,
                   QByteArray& failedAt, std::vector<QByteArray>& vanished)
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
    int copyError = 0;  // the first a file of the batch answered later
    QByteArray copyErrorAt;  // the source of that file
    uint64_t filesAdded = 0;
    uint64_t adding = 0;  // the file being added, whose answer is its own
    int addResult = 0;
    uint64_t batchesFinished = 0;
    qm::transfer::TTransferBatch batch(false);
    const auto finishBatch = [&] {
        batch.Finish();
        ++batchesFinished;
        return copyError;
    };
    // Folders copied whole but for their own status, in the order they were
    // left (a folder after those inside it); a few at a time, as each holds
    // a descriptor beside those of the batch.
    constexpr size_t kFoldersWaiting = 32;
    std::vector<TFolderToFinish> waiting;
    const auto finishWaiting = [&] {
        if (const int r = finishBatch())
            return r;
        for (TFolderToFinish& f : waiting) {
            if (const int r = finishFolder(f, keepOwner))
                return r;
        }
        waiting.clear();
        return 0;
    };
    // The copy's folder that matches the source folder being walked, and the
    // copy's folders from the top down to it, with their names (the top's
    // is its name in the copy's parent).
    qm::TUniqueFd current;
    std::vector<FolderId> levels;
    std::vector<QByteArray> names;
    const auto sourcePathOf = [&](const char* name) {
        QByteArray path = from;
        for (size_t i = 1; i < names.size(); ++i)
            path += '/' + names[i];
        return path + '/' + name;
    };
    // The copy's folders that hold the first name of a file with more
    // names, each by its name in the folder above it: it is found again from
    // the top, however deep, and no descriptor is held for each.
    constexpr size_t kNone = size_t(-1);
    struct LinkFolder {
        size_t Above;
        QByteArray Name;
        FolderId Id;
    };
    std::vector<LinkFolder> linkFolders;
    std::vector<size_t> levelLinkFolder;  // beside `levels`; kNone until needed
    const std::function<size_t(size_t)> linkFolderOf = [&](size_t level) {
        if (levelLinkFolder[level] == kNone) {
            const size_t above = level == 0 ? kNone : linkFolderOf(level - 1);
            linkFolders.push_back({above, level == 0 ? toName : names[level], levels[level]});
            levelLinkFolder[level] = linkFolders.size() - 1;
        }
        return levelLinkFolder[level];
    };
    // The last such folder opened again (second names often share one).
    size_t openLinkFolder = kNone;
    qm::TUniqueFd openLinkFolderFd;
    const auto reopenLinkFolder = [&](size_t index) -> int {
        if (!levelLinkFolder.empty() && levelLinkFolder.back() == index)
            return current.Get();
        if (openLinkFolder == index)
            return openLinkFolderFd.Get();
        std::vector<size_t> chain;
        for (size_t at = index; at != kNone; at = linkFolders[at].Above)
            chain.push_back(at);
        qm::TUniqueFd fd(::fcntl(toParent.Get(), F_DUPFD_CLOEXEC, 0));
        for (auto it = chain.rbegin(); it != chain.rend() && fd.IsOpen(); ++it) {
            fd = qm::TUniqueFd(
                ::openat(fd.Get(), linkFolders[*it].Name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            // Each must still be the folder made here.
            if (fd.IsOpen() && (::fstat(fd.Get(), &st) != 0 || FolderId {st.st_dev, st.st_ino} != linkFolders[*it].Id)) {
                fd.Close();
                errno = ENOENT;
            }
        }
        if (!fd.IsOpen())
            return -1;
        openLinkFolderFd = std::move(fd);
        openLinkFolder = index;
        return openLinkFolderFd.Get();
    };
    // The first copy of each file with more names, where the others are
    // linked to, until all its names have been seen.
    struct FirstName {
        size_t Folder;
        QByteArray Name;
        nlink_t Seen;
        uint64_t Batch;  // the batch it was copied in
    };
    std::map<InodeKey, FirstName> linked;
    // Each source folder's status and attributes, read from the folder
    // opened for the walk: a name read again on the way out could by then be
    // a link to elsewhere. Nothing of it stays open, so a tree of any depth
    // is copied.
    std::vector<TFolderToFinish> sources;
    // Every source folder as it was when its listing was checked, by its
    // names below `from`: a name moved from a folder not yet listed into one
    // already copied is seen by no listing, only by a look at them all after.
    struct TListedFolder {
        std::vector<QByteArray> Names;
        struct stat Status {};
    };
    std::vector<TListedFolder> listedFolders;
    // Set once a change was seen: the copy goes again, and the rest of the
    // tree is only listed (its entries' status read) to name what is gone.
    bool listingOnly = false;
    QByteArray changedAt;  // the folder the change was seen in
    const auto entered = [&](int, const QByteArray& name, int sourceFd) {
        if (listingOnly) {
            levels.push_back({});
            names.push_back(name);
            levelLinkFolder.push_back(kNone);
            sources.emplace_back();
            return 0;
        }
        TFolderToFinish source;
        if (::fstat(sourceFd, &source.Status) != 0)
            return errno;
        if (ours.count({source.Status.st_dev, source.Status.st_ino}))
            return qm::fs::kErrorCopyIntoItself;
        if (const int r = qm::transfer::ReadAttributes(sourceFd, keepOwner, source.Attributes))
            return r;
        const int base = levels.empty() ? toParent.Get() : current.Get();
        const QByteArray& own = levels.empty() ? toName : name;
        qm::TUniqueFd next(::openat(base, own.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.IsOpen() || ::fstat(next.Get(), &st) != 0)
            return errno;
        if (!ours.count({st.st_dev, st.st_ino}))
            return ENOENT;  // swapped for another meanwhile: nothing goes into it
        levels.push_back({st.st_dev, st.st_ino});
        names.push_back(own);
        levelLinkFolder.push_back(kNone);
        sources.push_back(std::move(source));
        current = std::move(next);
        return 0;
    };
    const auto vanishedAt = [&](const char* name) {
        vanished.push_back(sourcePathOf(name));
        return 0;
    };
    // Whether the folder just listed stayed as it was while it was read and
    // its entries copied: a change of its times means a name in it came,
    // went or moved meanwhile.
    const auto listed = [&](int sourceFd) {
        struct stat now {};
        if (::fstat(sourceFd, &now) != 0)
            return errno;
        if (listingOnly)
            return 0;
        const struct stat& then = sources.back().Status;
        if (!vanished.empty() || !sameTime(now.st_mtim, then.st_mtim) || !sameTime(now.st_ctim, then.st_ctim)) {
            listingOnly = true;
            changedAt = from;
            for (size_t i = 1; i < names.size(); ++i)
                changedAt += '/' + names[i];
            return 0;
        }
        listedFolders.push_back({std::vector<QByteArray>(names.begin() + 1, names.end()), now});
        return 0;
    };
    // Whether every listed folder still stands as it was listed; the first
    // that does not goes to `changed`.
    const auto unchangedSinceListed = [&](QByteArray& changed) {
        changed = from;
        qm::TUniqueFd top(::open(from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!top.IsOpen())
            return false;
        const auto changedAt = [&](const TListedFolder& folder) {
            for (const QByteArray& name : folder.Names)
                changed += '/' + name;
            return false;
        };
        for (const TListedFolder& folder : listedFolders) {
            qm::TUniqueFd at(::fcntl(top.Get(), F_DUPFD_CLOEXEC, 0));
            for (const QByteArray& name : folder.Names) {
                if (!at.IsOpen())
                    break;
                at = qm::TUniqueFd(::openat(at.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            struct stat now {};
            if (!at.IsOpen() || ::fstat(at.Get(), &now) != 0)
                return changedAt(folder);
            const struct stat& then = folder.Status;
            if (now.st_dev != then.st_dev || now.st_ino != then.st_ino || !sameTime(now.st_mtim, then.st_mtim)
                || !sameTime(now.st_ctim, then.st_ctim))
                return changedAt(folder);
        }
        return true;
    };
    const auto copyFile = [&](int folderFd, const char* name, const struct stat& st) {
        if (st.st_nlink > 1) {
            const auto it = linked.find({st.st_dev, st.st_ino});
            if (it != linked.end()) {
                // Its first copy must have its name before it gets another.
                if (it->second.Batch == batchesFinished) {
                    if (const int r = finishBatch())
                        return r;
                }
                const int firstFolder = reopenLinkFolder(it->second.Folder);
                if (firstFolder < 0 || ::linkat(firstFolder, it->second.Name.constData(), current.Get(), name, 0) != 0)
                    return errno;
                if (++it->second.Seen >= st.st_nlink)
                    linked.erase(it);
                return 0;
            }
        }
        addResult = 0;
        adding = ++filesAdded;
        batch.AddAt(
            folderFd, name, current.Get(), name,
            [&copyError, &copyErrorAt, &adding, &addResult, file = adding, path = sourcePathOf(name)](int r) {
                if (file == adding) {
                    addResult = r;
                } else if (r && !copyError) {
                    copyError = r;
                    copyErrorAt = path;
                }
            },
            keepOwner);
        adding = 0;
        // Renamed or removed between its status and its opening.
        if (addResult == ENOENT)
            return vanishedAt(name);
        if (addResult)
            return addResult;
        if (st.st_nlink > 1)
            linked.emplace(InodeKey {st.st_dev, st.st_ino},
                           FirstName {linkFolderOf(levels.size() - 1), name, 1, batchesFinished});
        return copyError;
    };
    const auto copyEntry = [&](int folderFd, const char* name, const struct stat& st) {
        // A folder of the copy met in its source: the target lies inside
        // the source by a way no path check saw (a mount of it, or a
        // rename meanwhile), and the copy would go on copying itself.
        if (S_ISDIR(st.st_mode))
            return ours.count({st.st_dev, st.st_ino}) ? qm::fs::kErrorCopyIntoItself : makeFolder(current.Get(), name);
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX + 1];
            const ssize_t n = ::readlinkat(folderFd, name, target, sizeof target);
            if (n < 0)
                return errno == ENOENT ? vanishedAt(name) : errno;
            if (size_t(n) >= sizeof target)
                return ENAMETOOLONG;
            target[n] = '\0';
            if (::symlinkat(target, current.Get(), name) != 0)
                return errno;
            return keepLinkStatus(current.Get(), name, st, keepOwner);
        }
        if (S_ISREG(st.st_mode))
            return copyFile(folderFd, name, st);
        return qm::fs::kErrorSpecialFile;  // never opened
    };
    const auto visit = [&](int folderFd, const char* name, const struct stat& st) {
        if (listingOnly)
            return 0;
        const size_t vanishedBefore = vanished.size();
        const int r = copyEntry(folderFd, name, st);
        if (!r && record && vanished.size() == vanishedBefore)
            record->Copied(st);
        return r;
    };
    const auto leave = [&](int, const QByteArray&) {
        if (listingOnly) {
            sources.pop_back();
            levels.pop_back();
            names.pop_back();
            levelLinkFolder.pop_back();
            return 0;
        }
        TFolderToFinish folder = std::move(sources.back());
        folder.Copy = qm::TUniqueFd(::fcntl(current.Get(), F_DUPFD_CLOEXEC, 0));
        if (!folder.Copy.IsOpen())
            return errno;
        waiting.push_back(std::move(folder));
        sources.pop_back();
        levels.pop_back();
        names.pop_back();
        levelLinkFolder.pop_back();
        if (levels.empty()) {
            current.Close();
            return finishWaiting();
        }
        if (waiting.size() >= kFoldersWaiting) {
            if (const int r = finishWaiting())
                return r;
        }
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
    TWalkHooks hooks;
    hooks.Entered = entered;
    hooks.Vanished = [&](int, const char* name) { return vanishedAt(name); };
    hooks.Listed = listed;
    // While only listing, nothing is copied: what could not be copied is no
    // reason to stop naming what is gone.
    hooks.AtMount = [&](int, const char*, const struct stat&) {
        return listingOnly ? 0 : qm::fs::kErrorMountInside;
    };
    hooks.Unreadable = [&](const QByteArray&, int error) { return listingOnly ? 0 : error; };
    int r = WalkFolderTree(from, visit, leave, failedAt, hooks);
    // A file whose copy failed only when its batch was finished is named,
    // not the entry or folder the walk was at then.
    if (r && r == copyError && !copyErrorAt.isEmpty())
        failedAt = copyErrorAt;
    // A folder gone before it could be entered is seen by no listing check.
    if (listingOnly || (!r && !vanished.empty())) {
        r = qm::fs::kErrorChangedWhileCopied;
        // Name the first entry that could not be copied, not only its folder.
        failedAt = vanished.empty() ? changedAt : vanished.front();
    }
    if (r)
        return r;
    if (const int finished = finishBatch()) {
        failedAt = copyErrorAt;
        return finished;
    }
    if (!unchangedSinceListed(failedAt))
        return qm::fs::kErrorChangedWhileCopied;
    return 0;
}

// CopyNoReplace; `record`, when given (a move), receives the status of each
// entry of a copied folder's source as it was copied, and the copy keeps the
// source's owner and group as far as the process may: a move leaves its
// items as they were, while a copy is its maker's.
int copyNoReplace(const QByteArray& from, const QByteArray& to, TInodeRecord* record, QByteArray& failedAt,
                  std::vector<QByteArray>& notCopied)
{
    const bool keepOwner = record != nullptr;
    // A folder copied into itself would list its own copy and never end.
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray toFolder = slash <= 0 ? QByteArray("/") : to.left(slash);
    if (IsSameOrInside(from, toFolder))
        return qm::fs::kErrorCopyIntoItself;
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
        return qm::fs::kErrorSpecialFile;  // never opened
    bool made = false;
    const int r = copyFolderTree(from, to, made, keepOwner, record, failedAt, notCopied);
    if (r && made) {
        QByteArray ownFailure;
        RemoveTree(to, ownFailure, true);  // a half copy is no copy; only what was made here goes
    }
    return r;
}

} // namespace

int CopyNoReplace(const QByteArray& from, const QByteArray& to, QByteArray* failedAt,
                  std::vector<QByteArray>* notCopied)
{
    QByteArray at;
    std::vector<QByteArray> missed;
    const int r = copyNoReplace(from, to, nullptr, at, missed);
    if (failedAt)
        *failedAt = r ? at : QByteArray();
    if (notCopied)
        *notCopied = std::move(missed);
    return r;
}

int RemoveTree(const QByteArray& path, QByteArray& failedAt, bool ownCopy,
               const std::function<int(const struct stat& st)>& mayGo, std::vector<QByteArray>* gone)
{
    // An entry whose status was read a moment ago and that is not there when
    // it is removed was renamed or removed by another program meanwhile (it
    // may be back already): the system's "No such file" would say it never was.
    const auto removeEntry = [](int folderFd, const char* name, int flags) {
        if (::unlinkat(folderFd, name, flags) == 0)
            return 0;
        return errno == ENOENT ? qm::fs::kErrorGoneMeanwhile : errno;
    };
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
        if (const int r = removeEntry(AT_FDCWD, path.constData(), 0)) {
            failedAt = path;
            return r;
        }
        if (gone)
            gone->push_back(path);
        return 0;
    }
    // A copy of our own may hold read-only folders (their bits come from the
    // source): each is opened up before it is entered, which is never done to
    // the user's own folders.
    if (ownCopy && ::chmod(path.constData(), 0700) != 0) {
        failedAt = path;
        return errno;
    }
    // The paths of the folders open on the way down, for the record of what went.
    std::vector<QByteArray> folders;
    TWalkHooks hooks;
    hooks.Entered = [&](int, const QByteArray& name, int) {
        folders.push_back(folders.empty() ? path : join(folders.back(), name.constData()));
        return 0;
    };
    return WalkFolderTree(
        path,
        [&](int folderFd, const char* name, const struct stat& entry) {
            if (mayGo) {
                if (const int r = mayGo(entry))
                    return r;
            }
            if (S_ISDIR(entry.st_mode))
                return !ownCopy || ::fchmodat(folderFd, name, 0700, 0) == 0 ? 0 : errno;
            if (mayGo && S_ISREG(entry.st_mode)) {
                // A file that must go unchanged loses its name before its last
                // check: a program that opens it by name and writes between
                // that check and the removal would lose what it wrote. Its
                // change time moves with that rename, its link count does not.
                const auto unchanged = [&entry](const struct stat& now) {
                    return now.st_size == entry.st_size && sameTime(now.st_mtim, entry.st_mtim)
                        && now.st_nlink == entry.st_nlink;
                };
                if (const int r = qm::transfer::RemoveUnchanged(folderFd, name, entry, unchanged))
                    return r;
            } else if (const int r = removeEntry(folderFd, name, 0)) {
                return r;
            }
            if (gone)
                gone->push_back(join(folders.back(), name));
            return 0;
        },
        [&](int parentFd, const QByteArray& name) {
            if (const int r = removeEntry(parentFd, name.constData(), AT_REMOVEDIR))
                return r;
            if (gone)
                gone->push_back(folders.back());
            folders.pop_back();
            return 0;
        },
        failedAt, hooks);
}

namespace {

std::function<void()> gAfterRemovalCheck;

} // namespace

void SetAfterRemovalCheck(std::function<void()> hook)
{
    gAfterRemovalCheck = std::move(hook);
}

void AfterRemovalCheck()
{
    if (gAfterRemovalCheck)
        gAfterRemovalCheck();
}

int DeleteTree(const QByteArray& path, QByteArray& failedAt, std::vector<QByteArray>& gone)
{
    if (const int blocked = FindRemovalBlocker(path, failedAt))
        return blocked;
    AfterRemovalCheck();
    return RemoveTree(path, failedAt, false, {}, &gone);
}

std::vector<QByteArray> TopmostOf(const std::vector<QByteArray>& paths)
{
    const std::set<QByteArray> all(paths.begin(), paths.end());
    std::vector<QByteArray> top;
    for (const QByteArray& p : paths) {
        bool below = false;
        for (qsizetype slash = p.lastIndexOf('/'); slash > 0 && !below; slash = p.lastIndexOf('/', slash - 1))
            below = all.count(p.left(slash)) > 0;
        if (!below)
            top.push_back(p);
    }
    return top;
}

int MoveNoReplace(const QByteArray& from, const QByteArray& to, TMoveStop* stop)
{
    TMoveStop ignored;
    TMoveStop& out = stop ? *stop : ignored;
    out = {};
    const int r = RenameNoReplace(from, to);
    if (r != EXDEV)
        return r;
    // Across file systems the source goes only once its copy is whole: make
    // sure all of it can go before anything is copied, or a move that fails
    // at the end would leave a second copy behind, or a source half removed.
    if (const int b = FindRemovalBlocker(from, out.FailedAt))
        return b;
    out.FailedAt.clear();
    // Across file systems: copy, make sure every byte arrived, then remove.
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    // A file goes only while it still holds what was copied: one written
    // between its copy and its removal stays, and its copy goes again.
    if (S_ISREG(st.st_mode))
        return qm::transfer::MoveFileVerified(from, to);
    TInodeRecord record;
    if (const int c = copyNoReplace(from, to, &record, out.FailedAt, out.NotCopied))
        return c;
    out.FailedAt.clear();
    // Where our own copy is taken back is no concern of the caller's.
    QByteArray ownFailure;
    // What another program wrote or made in the source since it was copied
    // is in no copy, and what it removed would come back with the copy: the
    // source stays as it is and the copy goes, and the user is told that the
    // source changed, not that the disk failed. An entry changed meanwhile is
    // named; what went is seen in the sizes.
    if (S_ISDIR(st.st_mode)) {
        const auto unchanged = [&record](int, const char*, const struct stat& entry) { return record.MayGo(entry); };
        if (int changed = WalkFolderTree(from, unchanged, [](int, const QByteArray&) { return 0; }, out.FailedAt)) {
            RemoveTree(to, ownFailure, true);
            if (changed == qm::fs::kErrorChangedMeanwhile)
                changed = qm::fs::kErrorChangedWhileMoved;
            return changed;
        }
    }
    out.FailedAt.clear();
    const long long before = treeSize(from);
    if (before < 0 || before != treeSize(to)) {
        RemoveTree(to, ownFailure, true);
        return qm::fs::kErrorChangedWhileMoved;
    }
    if (!S_ISDIR(st.st_mode))
        return RemoveTree(from, out.FailedAt);
    out.FailedAt.clear();
    // The copy's data and names are on disk before any of the source goes:
    // one flush of the target's file system for the whole tree.
    const qm::TUniqueFd copy(::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.IsOpen() || ::syncfs(copy.Get()) != 0) {
        const int error = errno;
        RemoveTree(to, ownFailure, true);
        return error;
    }
    qm::transfer::BeforeSourceRemoved();
    const auto mayGo = [&record](const struct stat& entry) {
        const int refused = record.MayGo(entry);
        if (!refused)
            record.NameRemoved(entry);
        return refused;
    };
    std::vector<QByteArray> gone;
    int removed = RemoveTree(from, out.FailedAt, false, mayGo, &gone);
    if (!removed)
        return 0;
    // Stopped part way: the copy stays whole, and what left the source is
    // now only there. A folder of the source that is not empty when its turn
    // comes was given an entry meanwhile, which is no name taken at the
    // target.
    out.CopyKept = true;
    for (const QByteArray& path : TopmostOf(gone))
        out.OnlyAtTarget.push_back(to + path.mid(from.size()));
    if (removed == ENOTEMPTY)
        removed = qm::fs::kErrorChangedMeanwhile;
    return removed;
}

int MakeSymlink(const QByteArray& target, const QByteArray& linkPath)
{
    return ::symlink(target.constData(), linkPath.constData()) == 0 ? 0 : errno;
}

int LinkAsPastedBefore(const QByteArray& pastedAt, const QByteArray& to, const QByteArray& source,
                       const struct stat& sourceStatus, bool move)
{
    // Still the copy made of that file (another program may have put
    // something else under its name meanwhile).
    struct stat pasted {};
    if (::lstat(pastedAt.constData(), &pasted) != 0)
        return errno;
    if (!S_ISREG(pasted.st_mode) || pasted.st_size != sourceStatus.st_size)
        return qm::fs::kErrorChangedMeanwhile;
    if (::link(pastedAt.constData(), to.constData()) != 0)
        return errno;
    if (!move)
        return 0;
    const qsizetype slash = source.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : source.left(slash);
    const qm::TUniqueFd folderFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int result = folderFd.IsOpen() ? 0 : errno;
    if (!result) {
        result = qm::transfer::RemoveUnchanged(folderFd.Get(), source.mid(slash + 1), sourceStatus,
                                               [&sourceStatus](const struct stat& now) {
                                                   return now.st_size == sourceStatus.st_size
                                                       && now.st_mtim.tv_sec == sourceStatus.st_mtim.tv_sec
                                                       && now.st_mtim.tv_nsec == sourceStatus.st_mtim.tv_nsec;
                                               });
    }
    if (result) {
        // The source stays: so does the file it names, and the new name goes.
        struct stat made {};
        if (::lstat(to.constData(), &made) == 0 && made.st_dev == pasted.st_dev && made.st_ino == pasted.st_ino)
            ::unlink(to.constData());
    }
    return result;
}
