// Verified, never-replacing file copies and moves, and the removal of
// folders a move left empty.
#include "platform/FileTransfer.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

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

// Size and modification time unchanged: nothing was written in between.
bool sameContentStamp(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::function<void()> gBeforeSourceRemoved;

// The prefix of a copy's temporary name on file systems without unnamed
// files; six random letters or digits follow.
const QByteArray kTempPrefix = QByteArrayLiteral(".quavermint-copy-");
constexpr qsizetype kTempRandomChars = 6;
constexpr int kTempNameTries = 100;

std::atomic<bool> gNamedTemporaries {false};

// True for a name this layer gives its temporary copies.
bool isTemporaryName(const char* name)
{
    const QByteArray n(name);
    if (!n.startsWith(kTempPrefix) || n.size() != kTempPrefix.size() + kTempRandomChars)
        return false;
    for (qsizetype i = kTempPrefix.size(); i < n.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(n.at(i))))
            return false;
    return true;
}

// Removes the temporary copies that a killed or crashed run left in the
// folder. Only what is provably such a copy goes: our name, a regular file of
// this user, and no lock on it - a running copy keeps its temporary locked
// until it has its final name, and a lock dies with its process. A temporary
// is never the only place of a user's bytes (a moved source goes only after
// its copy stands under the final name), so this never loses anything.
void removeStaleCopies(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        if (!isTemporaryName(e->d_name))
            continue;
        struct stat named {};
        if (::fstatat(folderFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
            || named.st_uid != ::geteuid())
            continue;
        const TUniqueFd fd(::openat(folderFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd.IsOpen() || ::fstat(fd.Get(), &opened) != 0 || opened.st_dev != named.st_dev
            || opened.st_ino != named.st_ino || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(folderFd, e->d_name, 0);
    }
    ::closedir(dir);
}

// Each destination folder is looked through for stale copies once per run.
void removeStaleCopiesOnce(int folderFd)
{
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> done;
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!done.insert({st.st_dev, st.st_ino}).second)
            return;
    }
    removeStaleCopies(folderFd);
}

// The file a copy is written into before it gets its name. Where the file
// system offers unnamed files (O_TMPFILE) it has no name until it is linked
// in, so a copy cut short by a crash or a kill leaves nothing behind;
// elsewhere it has a hidden name and is held locked while it lives.
struct TTemporary {
    TUniqueFd Fd;
    QByteArray Name;  // empty: an unnamed file
};

int makeTemporary(int folderFd, TTemporary& temp)
{
    if (!gNamedTemporaries.load()) {
        temp.Fd = TUniqueFd(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (temp.Fd.IsOpen())
            return 0;
        // Not offered by this file system or kernel: a named temporary.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < kTempNameTries; ++tries) {
        QByteArray name = kTempPrefix;
        for (qsizetype i = 0; i < kTempRandomChars; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        TUniqueFd fd(::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.IsOpen()) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // Another run's clean-up took it between the create and the lock.
            ::unlinkat(folderFd, name.constData(), 0);
            continue;
        }
        temp.Fd = std::move(fd);
        temp.Name = name;
        return 0;
    }
    return EEXIST;
}

// Gives the finished temporary its final name, never over an existing entry.
int nameTemporary(int folderFd, const TTemporary& temp, const QByteArray& name)
{
    if (temp.Name.isEmpty()) {
        // An unnamed file is linked in; a link never replaces. The empty-path
        // form needs a privilege, the /proc form does not.
        if (::linkat(temp.Fd.Get(), "", folderFd, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(temp.Fd.Get());
        return ::linkat(AT_FDCWD, self.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (::renameat2(folderFd, temp.Name.constData(), folderFd, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // Without no-replace renames here a hard link still never replaces.
    if (::linkat(folderFd, temp.Name.constData(), folderFd, name.constData(), 0) != 0)
        return errno;
    ::unlinkat(folderFd, temp.Name.constData(), 0);
    return 0;
}

// Copies the opened regular file `in` (status st) to `to`; `made`, when
// given, receives the status of the copy. For a move (`made` given) the
// copy, its times and its name are on disk before the answer, since the
// source goes next; a plain copy leaves its source, so its data is synced
// for the comparison and the rest is left to the system.
int copyOpenFile(int in, const struct stat& st, const QByteArray& to, struct stat* made = nullptr)
{
    const bool forMove = made != nullptr;
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray name = to.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return EINVAL;
    const TUniqueFd folder(::open(folderOf(to).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
        return errno;
    // A taken name is refused before any byte is written; the final
    // no-replace naming refuses one that appears meanwhile.
    struct stat existing {};
    if (::fstatat(folder.Get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    removeStaleCopiesOnce(folder.Get());
    TTemporary temp;
    if (const int r = makeTemporary(folder.Get(), temp))
        return r;
    const int out = temp.Fd.Get();
    int result = copyData(in, out);
    if (!result && ::fdatasync(out) != 0)
        result = errno;
    if (!result)
        result = compareContents(in, out, st.st_size);
    if (!result && ::fchmod(out, st.st_mode & 07777) != 0)
        result = errno;
    if (!result) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0)
            result = errno;
    }
    if (!result && forMove && ::fsync(out) != 0)
        result = errno;
    if (!result && made && ::fstat(out, made) != 0)
        result = errno;
    // A source written while it was copied: the copy would carry its old
    // times with bytes of either state.
    struct stat after {};
    if (!result && (::fstat(in, &after) != 0 || !sameContentStamp(after, st)))
        result = qm::fs::kErrorChangedMeanwhile;
    if (!result)
        result = nameTemporary(folder.Get(), temp, name);
    // The new name is on disk before a moved source may go.
    if (!result && forMove && ::fsync(folder.Get()) != 0)
        result = errno;
    if (result && !temp.Name.isEmpty())
        ::unlinkat(folder.Get(), temp.Name.constData(), 0);
    if (const int closed = temp.Fd.Close(); !result)
        result = closed;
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
    if (gBeforeSourceRemoved)
        gBeforeSourceRemoved();
    // The source goes only when its name still holds the file copied and
    // that file was not written since (a program still writing to it would
    // lose what the copy does not hold); when it cannot go, the copy goes
    // again and the move has changed nothing.
    struct stat now {};
    struct stat opened {};
    int result = 0;
    if (::lstat(from.constData(), &now) != 0 || !sameFile(now, st) || ::fstat(in.Get(), &opened) != 0
        || !sameContentStamp(opened, st))
        result = qm::fs::kErrorChangedMeanwhile;
    else if (::unlink(from.constData()) != 0)
        result = errno;
    struct stat arrived {};
    if (result && ::lstat(to.constData(), &arrived) == 0 && sameFile(arrived, copy))
        ::unlink(to.constData());
    return result;
}

void UseNamedTemporaries(bool named)
{
    gNamedTemporaries = named;
}

void SetBeforeSourceRemoved(std::function<void()> hook)
{
    gBeforeSourceRemoved = std::move(hook);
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
