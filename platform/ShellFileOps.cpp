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
#include <vector>

namespace {

QByteArray join(const QByteArray& folder, const char* name)
{
    return folder + "/" + name;
}

// Bytes of regular files below a path (links not followed).
long long treeSize(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? st.st_size : 0;
    long long total = 0;
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return -1;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArrayView name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const long long sub = treeSize(join(path, e->d_name));
        if (sub < 0) {
            total = -1;
            break;
        }
        total += sub;
    }
    ::closedir(dir);
    return total;
}

// Removes a path and everything below it. A copy of our own may hold
// read-only folders (their bits come from the source): those are opened up
// first, which is never done to the user's own folders.
int removeTree(const QByteArray& path, bool ownCopy)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        if (ownCopy)
            ::chmod(path.constData(), 0700);
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return errno;
        std::vector<QByteArray> names;
        while (const dirent* e = ::readdir(dir)) {
            const QByteArrayView name(e->d_name);
            if (name != "." && name != "..")
                names.push_back(join(path, e->d_name));
        }
        ::closedir(dir);
        for (const QByteArray& n : names) {
            if (const int r = removeTree(n, ownCopy))
                return r;
        }
        return ::rmdir(path.constData()) == 0 ? 0 : errno;
    }
    return ::unlink(path.constData()) == 0 ? 0 : errno;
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

namespace {

// Copies one item; `made` tells whether `to` itself was made here, so that
// the caller knows what is its own to take back.
int copyItem(const QByteArray& from, const QByteArray& to, bool& made)
{
    made = false;
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return errno;
        target.truncate(n);
        const int r = MakeSymlink(target, to);
        made = r == 0;
        return r;
    }
    if (S_ISREG(st.st_mode)) {
        // A failed copy leaves neither the file nor a temporary behind.
        const int r = qm::transfer::CopyFileVerified(from, to);
        made = r == 0;
        return r;
    }
    if (!S_ISDIR(st.st_mode))
        return ENOTSUP;  // devices and FIFOs are never opened
    // Owner-writable while it fills, so that a read-only source folder can
    // still be copied; its own bits are put on at the end.
    if (::mkdir(to.constData(), 0700) != 0)
        return errno;
    made = true;
    DIR* dir = ::opendir(from.constData());
    if (!dir)
        return errno;
    int result = 0;
    while (true) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            result = errno;
            break;
        }
        const QByteArrayView name(e->d_name);
        if (name == "." || name == "..")
            continue;
        bool inner = false;
        result = copyItem(join(from, e->d_name), join(to, e->d_name), inner);
        if (result)
            break;
    }
    ::closedir(dir);
    if (!result && ::chmod(to.constData(), st.st_mode & 07777) != 0)
        result = errno;
    return result;
}

} // namespace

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

int CopyNoReplace(const QByteArray& from, const QByteArray& to)
{
    // A folder copied into itself would list its own copy and never end.
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray toFolder = slash <= 0 ? QByteArray("/") : to.left(slash);
    if (IsSameOrInside(from, toFolder))
        return EINVAL;
    bool made = false;
    const int r = copyItem(from, to, made);
    if (r && made)
        removeTree(to, true);  // a half copy is no copy; only what was made here goes
    return r;
}

// Walks the folder tree below `path` by descriptors, one folder open at a
// time: each step goes down by a name and back up by "..", checked to be the
// folder it came from, so a tree of any depth is walked (a path below it may
// be far longer than the system takes). Each folder's entries are read once,
// on the way down; `visit` is given the open folder, each entry's name and
// status (folders too, before they are entered), `leave` the folder above
// and the name of a folder whose whole content has been visited (the top
// one too). Either stops the walk with an error code; the path where it
// stopped is given back.
int WalkFolderTree(const QByteArray& path,
                   const std::function<int(int folderFd, const char* name, const struct stat& st)>& visit,
                   const std::function<int(int parentFd, const QByteArray& name)>& leave, QByteArray& failedAt)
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
    const QByteArray parentPath = slash > 0 ? path.left(slash) : QByteArray("/");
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
            if (::fstatat(folder.Get(), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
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
    if (const int c = CopyNoReplace(from, to))
        return c;
    const long long before = treeSize(from);
    if (before < 0 || before != treeSize(to)) {
        removeTree(to, true);
        return EIO;
    }
    return removeTree(from, false);
}

int MakeSymlink(const QByteArray& target, const QByteArray& linkPath)
{
    return ::symlink(target.constData(), linkPath.constData()) == 0 ? 0 : errno;
}
