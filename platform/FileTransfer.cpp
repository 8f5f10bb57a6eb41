// Verified, never-replacing file copies and moves, and the removal of
// folders a move left empty.
#include "platform/FileTransfer.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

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

// Opens a file to be moved or copied without waiting on it (a pipe opened
// for reading would wait for a writer for ever) and without following a
// link, and checks what was opened: 0 with in and st set, else the error.
int openSource(const QByteArray& from, TUniqueFd& in, struct stat& st)
{
    in = TUniqueFd(::open(from.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in.IsOpen()) {
        // A link (ELOOP) or a socket (ENXIO) is never opened: name what it is.
        const int error = errno;
        struct stat entry {};
        if (::lstat(from.constData(), &entry) != 0 || S_ISREG(entry.st_mode))
            return error;
        return S_ISLNK(entry.st_mode) ? qm::fs::kErrorLinkNotCopied : qm::fs::kErrorNotFileOrLink;
    }
    if (::fstat(in.Get(), &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) ? 0 : qm::fs::kErrorNotFileOrLink;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the opened regular file `in` (status st) to `to`; `made`, when
// given, receives the status of the copy.
int copyOpenFile(int in, const struct stat& st, const QByteArray& to, struct stat* made = nullptr)
{
    // A taken name is refused before any byte is written; the final
    // no-replace rename refuses one that appears meanwhile.
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0)
        return EEXIST;
    QByteArray temp = folderOf(to) + "/.quavermint-copy-XXXXXX";
    TUniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out.IsOpen())
        return errno;
    int result = copyData(in, out.Get());
    if (!result && ::fdatasync(out.Get()) != 0)
        result = errno;
    if (!result)
        result = compareContents(in, out.Get(), st.st_size);
    if (!result && ::fchmod(out.Get(), st.st_mode & 07777) != 0)
        result = errno;
    if (!result) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.Get(), times) != 0)
            result = errno;
    }
    if (!result && made && ::fstat(out.Get(), made) != 0)
        result = errno;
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

} // namespace

int CopyFileVerified(const QByteArray& from, const QByteArray& to)
{
    TUniqueFd in;
    struct stat st {};
    if (const int r = openSource(from, in, st))
        return r;
    return copyOpenFile(in.Get(), st, to);
}

int MoveFileVerified(const QByteArray& from, const QByteArray& to)
{
    TUniqueFd in;
    struct stat st {};
    if (const int r = openSource(from, in, st)) {
        // A file the user may not read can still be renamed in its file
        // system (not copied to another): checked by its status instead.
        if (r != EACCES || ::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return r;
    }
    // The entry that moves must be the one opened and checked; another put
    // in its place meanwhile goes back where it was.
    auto movedIsChecked = [&]() {
        struct stat moved {};
        if (::lstat(to.constData(), &moved) == 0 && sameFile(moved, st))
            return true;
        ::renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE);
        return false;
    };
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return movedIsChecked() ? 0 : qm::fs::kErrorChangedMeanwhile;
    int error = errno;
    if (error == EINVAL) {
        // No no-replace rename on this file system: a hard link never
        // replaces either, and the source goes only once the link stands.
        if (::link(from.constData(), to.constData()) == 0) {
            struct stat linked {};
            if (::lstat(to.constData(), &linked) != 0 || !sameFile(linked, st)) {
                ::unlink(to.constData());
                return qm::fs::kErrorChangedMeanwhile;
            }
            if (::unlink(from.constData()) == 0)
                return 0;
            error = errno;
            ::unlink(to.constData());  // the second name of the same file
            return error;
        }
        error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != EXDEV)
            return error;
    } else if (error != EXDEV) {
        return error;
    }
    if (!in.IsOpen())
        return EACCES;
    // A source that could not be removed afterwards is not copied at all.
    if (::faccessat(AT_FDCWD, folderOf(from).constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    struct stat copy {};
    if (const int copied = copyOpenFile(in.Get(), st, to, &copy))
        return copied;
    // The source goes only when its name still holds the file copied; when it
    // cannot go, the copy goes again and the move has changed nothing.
    struct stat now {};
    int result = 0;
    if (::lstat(from.constData(), &now) != 0 || !sameFile(now, st))
        result = qm::fs::kErrorChangedMeanwhile;
    else if (::unlink(from.constData()) != 0)
        result = errno;
    struct stat arrived {};
    if (result && ::lstat(to.constData(), &arrived) == 0 && sameFile(arrived, copy))
        ::unlink(to.constData());
    return result;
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
