// File actions that never overwrite.
#include "platform/ShellFileOps.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

QByteArray join(const QByteArray& folder, const char* name)
{
    return folder + "/" + name;
}

int copyFile(const QByteArray& from, const QByteArray& to, mode_t mode)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errno;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    char buf[65536];
    int result = 0;
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                result = errno;
                break;
            }
            done += w;
        }
        if (result)
            break;
    }
    if (::close(out) != 0 && !result)
        result = errno;
    ::close(in);
    if (result)
        ::unlink(to.constData());  // a half copy is no copy
    return result;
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

int removeTree(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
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
            if (const int r = removeTree(n))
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
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

int CopyNoReplace(const QByteArray& from, const QByteArray& to)
{
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return errno;
        target.truncate(n);
        return MakeSymlink(target, to);
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st.st_mode);
    if (!S_ISDIR(st.st_mode))
        return ENOTSUP;  // devices and FIFOs are never opened
    if (::mkdir(to.constData(), st.st_mode & 07777) != 0)
        return errno;
    DIR* dir = ::opendir(from.constData());
    if (!dir)
        return errno;
    int result = 0;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArrayView name(e->d_name);
        if (name == "." || name == "..")
            continue;
        result = CopyNoReplace(join(from, e->d_name), join(to, e->d_name));
        if (result)
            break;
    }
    ::closedir(dir);
    return result;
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
        removeTree(to);
        return EIO;
    }
    return removeTree(from);
}

int MakeSymlink(const QByteArray& target, const QByteArray& linkPath)
{
    return ::symlink(target.constData(), linkPath.constData()) == 0 ? 0 : errno;
}
