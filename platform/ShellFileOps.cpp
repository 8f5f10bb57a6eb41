// File actions that never overwrite.
#include "platform/ShellFileOps.h"

#include "platform/FileTransfer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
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

int MoveNoReplace(const QByteArray& from, const QByteArray& to)
{
    const int r = RenameNoReplace(from, to);
    if (r != EXDEV)
        return r;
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
