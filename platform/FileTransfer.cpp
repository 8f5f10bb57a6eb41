// Verified, never-replacing file copies and moves, and the removal of
// folders a move left empty.
#include "platform/FileTransfer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace qm::transfer {

namespace {

constexpr size_t kVerifyChunkBytes = 1 << 20;

// Closes a descriptor when it goes out of scope.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Close()
    {
        if (FFd < 0)
            return 0;
        const int r = ::close(FFd);
        FFd = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int FFd;
};

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Copies every byte from in to out, in the kernel where it can.
int copyData(int in, int out)
{
    bool kernelCopy = true;
    char buf[65536];
    while (true) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // Not offered for this pair of file systems: plain reads and writes.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
                kernelCopy = false;
                continue;
            }
            return errno;
        }
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

ssize_t readFully(int fd, char* buf, size_t size, off_t at)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buf + got, size - got, at + off_t(got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// 0 when both descriptors hold the same bytes.
int compareContents(int a, int b, off_t size)
{
    auto bufA = std::make_unique<char[]>(kVerifyChunkBytes);
    auto bufB = std::make_unique<char[]>(kVerifyChunkBytes);
    for (off_t at = 0;;) {
        const ssize_t na = readFully(a, bufA.get(), kVerifyChunkBytes, at);
        const ssize_t nb = readFully(b, bufB.get(), kVerifyChunkBytes, at);
        if (na < 0 || nb < 0)
            return errno;
        if (na != nb || memcmp(bufA.get(), bufB.get(), size_t(na)) != 0)
            return kErrorVerifyFailed;
        at += na;
        if (na == 0)
            return at == size ? 0 : kErrorVerifyFailed;
    }
}

} // namespace

int CopyFileVerified(const QByteArray& from, const QByteArray& to)
{
    TFd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.Get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // A taken name is refused before any byte is written; the final
    // no-replace rename refuses one that appears meanwhile.
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0)
        return EEXIST;
    QByteArray temp = folderOf(to) + "/.quavermint-copy-XXXXXX";
    TFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.Get() < 0)
        return errno;
    int result = copyData(in.Get(), out.Get());
    if (!result && ::fdatasync(out.Get()) != 0)
        result = errno;
    if (!result)
        result = compareContents(in.Get(), out.Get(), st.st_size);
    if (!result && ::fchmod(out.Get(), st.st_mode & 07777) != 0)
        result = errno;
    if (!result) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.Get(), times) != 0)
            result = errno;
    }
    if (const int closed = out.Close(); !result)
        result = closed;
    if (!result && ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        result = errno;
        // Without no-replace renames here a hard link still never replaces.
        if (result == EINVAL && ::link(temp.constData(), to.constData()) == 0)
            result = 0;
        else if (result == EINVAL)
            result = errno;
    }
    ::unlink(temp.constData());  // gone already after a rename; the copy after a link
    return result;
}

int MoveFileVerified(const QByteArray& from, const QByteArray& to)
{
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL) {
        // No no-replace rename on this file system: a hard link never
        // replaces either, and the source goes only once the link stands.
        if (::link(from.constData(), to.constData()) == 0)
            return ::unlink(from.constData()) == 0 ? 0 : errno;
        error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != EXDEV)
            return error;
    } else if (error != EXDEV) {
        return error;
    }
    if (const int copied = CopyFileVerified(from, to))
        return copied;
    return ::unlink(from.constData()) == 0 ? 0 : errno;
}

int MakeFolders(const QByteArray& folder)
{
    QByteArray path = folder;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path.isEmpty())
        return ENOENT;
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    if (const qsizetype slash = path.lastIndexOf('/'); slash > 0)
        if (const int r = MakeFolders(path.left(slash)))
            return r;
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int RemoveEmptyFolders(const QByteArray& folder, const QByteArray& stop)
{
    auto bare = [](QByteArray p) {
        while (p.size() > 1 && p.endsWith('/'))
            p.chop(1);
        return p;
    };
    const QByteArray top = bare(stop);
    QByteArray path = bare(folder);
    if (top.isEmpty() || !path.startsWith(top + (top == "/" ? "" : "/")))
        return 0;
    int removed = 0;
    while (path.size() > top.size() && path.startsWith(top)) {
        // rmdir removes only an empty folder; anything else ends the walk.
        if (::rmdir(path.constData()) != 0)
            break;
        ++removed;
        path = folderOf(path);
    }
    return removed;
}

} // namespace qm::transfer
