// Verified, never-replacing file copies and moves, and the removal of
// folders a move left empty.
#include "platform/FileTransfer.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace qm::transfer {

namespace {

constexpr size_t kVerifyChunkBytes = 1 << 20;
// A copy at least this large is sent towards the disk as soon as it is written.
constexpr size_t kEarlyWriteBytes = 1 << 20;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A name of one entry in a folder: nothing that leads elsewhere.
bool isPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// Copies the bytes from `at` to `end` of in to the same places of out, in
// the kernel where it can.
int copyRange(int in, int out, off_t at, off_t end, bool& kernelCopy)
{
    char buf[65536];
    while (at < end) {
        if (kernelCopy) {
            loff_t inAt = at, outAt = at;
            const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, size_t(end - at), 0);
            if (n > 0) {
                at += n;
                continue;
            }
            if (n == 0)
                return 0;  // shorter than it was: the comparison tells
            if (errno == EINTR)
                continue;
            // Not offered for this pair of file systems: plain reads and writes.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
                kernelCopy = false;
                continue;
            }
            return errno;
        }
        const ssize_t n = ::pread(in, buf, size_t(std::min<off_t>(end - at, off_t(sizeof buf))), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buf + done, size_t(n - done), at + done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
        at += n;
    }
    return 0;
}

// Copies every byte of in (`size` bytes) to the empty out, keeping its
// holes: only the ranges that hold data are written, so a sparse file takes
// no more room at its copy than at its source.
int copyData(int in, int out, off_t size)
{
    bool kernelCopy = true;
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;  // a hole up to the end
            // No hole finding here: every byte is data.
            return copyRange(in, out, at, size, kernelCopy);
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        if (const int r = copyRange(in, out, data, hole, kernelCopy))
            return r;
        at = hole;
    }
    // The length, with a hole at the end where the source has one.
    return ::ftruncate(out, size) == 0 ? 0 : errno;
}

// Whether a refused extended attribute loses what its file carries: the
// user's own and the access lists. Security labels and trusted ones belong
// to the system they were given on, which labels the copy itself.
bool attributeMustStay(const QByteArray& name)
{
    return !name.startsWith("security.") && !name.startsWith("trusted.");
}

} // namespace

int ReadAttributes(int in, bool strict, Attributes& out)
{
    out.clear();
    std::vector<char> names;
    for (;;) {
        const ssize_t n = ::flistxattr(in, nullptr, 0);
        if (n < 0)
            return errno == ENOTSUP ? 0 : errno;  // the source has none
        names.resize(size_t(n));
        const ssize_t got = n ? ::flistxattr(in, names.data(), names.size()) : 0;
        if (got >= 0) {
            names.resize(size_t(got));
            break;
        }
        if (errno != ERANGE)
            return errno;  // grew meanwhile: asked again
    }
    for (size_t at = 0; at < names.size();) {
        const QByteArray name(names.data() + at);
        at += size_t(name.size()) + 1;
        if (name.isEmpty())
            continue;
        QByteArray value;
        ssize_t n = ::fgetxattr(in, name.constData(), nullptr, 0);
        if (n >= 0) {
            value.resize(n);
            n = n ? ::fgetxattr(in, name.constData(), value.data(), size_t(value.size())) : 0;
        }
        if (n < 0) {
            if (errno == ENODATA || !strict || !attributeMustStay(name))
                continue;  // gone meanwhile, or not the user's
            return errno;
        }
        value.truncate(n);
        out.emplace_back(name, value);
    }
    return 0;
}

int WriteAttributes(int out, const Attributes& attributes, bool strict)
{
    for (const auto& [name, value] : attributes) {
        if (::fsetxattr(out, name.constData(), value.constData(), size_t(value.size()), 0) == 0)
            continue;
        // A file system that holds no attributes of this kind at all (FAT, a
        // mount without user attributes) drops them, as cp -a and mv do;
        // one that holds them but refuses this one keeps a move's source.
        if (!strict || !attributeMustStay(name) || errno == EOPNOTSUPP)
            continue;
        return errno == ENOSPC || errno == EDQUOT || errno == EIO ? errno : qm::fs::kErrorAttributesNotKept;
    }
    return 0;
}

int CopyAttributes(int in, int out, bool strict)
{
    Attributes attributes;
    if (const int r = ReadAttributes(in, strict, attributes))
        return r;
    return WriteAttributes(out, attributes, strict);
}

namespace {

// 0 when both descriptors hold the same bytes.
int compareContents(int a, int b, off_t size)
{
    // Kept for the thread's next file: a batch compares many.
    thread_local const std::unique_ptr<char[]> bufA = std::make_unique<char[]>(kVerifyChunkBytes);
    thread_local const std::unique_ptr<char[]> bufB = std::make_unique<char[]>(kVerifyChunkBytes);
    for (off_t at = 0;;) {
        const int64_t na = qm::fs::readFullyAt(a, at, bufA.get(), kVerifyChunkBytes);
        const int64_t nb = qm::fs::readFullyAt(b, at, bufB.get(), kVerifyChunkBytes);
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
int openSource(int fromDir, const QByteArray& from, TUniqueFd& in, struct stat& st)
{
    in = TUniqueFd(::openat(fromDir, from.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in.IsOpen()) {
        // A link (ELOOP) or a socket (ENXIO) is never opened: name what it is.
        const int error = errno;
        struct stat entry {};
        if (::fstatat(fromDir, from.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(entry.st_mode))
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
std::function<void()> gBeforeCopyCompared;
std::function<void()> gWhileSourceRemoved;

// The prefix of a copy's temporary name on file systems without unnamed
// files; six random letters or digits follow.
const QByteArray kTempPrefix = QByteArrayLiteral(".quavermint-copy-");
constexpr qsizetype kTempRandomChars = 6;
constexpr int kTempNameTries = 100;
// The prefix of the hidden name a moved file has while it is removed. It is
// not a temporary's: what a killed run leaves under it may be the only place
// of a file, so no clean-up removes it; it gets its name back instead.
const QByteArray kAsidePrefix = QByteArrayLiteral(".quavermint-moving-");

QByteArray randomName(const QByteArray& prefix)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = prefix;
    for (qsizetype i = 0; i < kTempRandomChars; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    return name;
}

// The hidden name of a moved file while it goes: the prefix, six random
// letters or digits, '-' and its own name, so that what a killed run leaves
// under it can be given its name back (RestoreMovedAside) and tells the user
// what it is meanwhile. A name too long for that keeps its start (cut where
// a character begins) and its extension.
QByteArray asideName(const QByteArray& name)
{
    QByteArray aside = randomName(kAsidePrefix) + '-';
    const qsizetype room = qsizetype(NAME_MAX) - aside.size();
    if (name.size() <= room)
        return aside + name;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray extension = dot > 0 && name.size() - dot <= 32 ? name.mid(dot) : QByteArray();
    qsizetype cut = room - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(name.at(cut)) & 0xC0) == 0x80)
        --cut;
    return aside + name.left(cut) + extension;
}

// The name a moved file had, read from its hidden name; empty for any other
// entry (an older hidden name without one among them).
QByteArray nameBeforeAside(const QByteArray& entry)
{
    const qsizetype start = kAsidePrefix.size() + kTempRandomChars + 1;
    if (!entry.startsWith(kAsidePrefix) || entry.size() <= start || entry.at(start - 1) != '-')
        return {};
    for (qsizetype i = kAsidePrefix.size(); i < start - 1; ++i)
        if (!isalnum(static_cast<unsigned char>(entry.at(i))))
            return {};
    const QByteArray name = entry.mid(start);
    return name == "." || name == ".." ? QByteArray() : name;
}

// Opens the regular file `name` of the folder without following a link and
// without opening anything else: a device or pipe put there meanwhile is
// never opened (some act on an open). `expected`, when given, must be it.
qm::TUniqueFd openRegularFile(int folderFd, const char* name, const struct stat* expected)
{
    const qm::TUniqueFd path(::openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!path.IsOpen() || ::fstat(path.Get(), &st) != 0 || !S_ISREG(st.st_mode)
        || (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)))
        return qm::TUniqueFd();
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(path.Get());
    return qm::TUniqueFd(::open(self.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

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
    DIR* dir = qm::fs::listFolder(folderFd);
    if (!dir)
        return;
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
    if (qm::fs::firstVisitThisRun(folderFd))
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
    for (int tries = 0; tries < kTempNameTries; ++tries) {
        const QByteArray name = randomName(kTempPrefix);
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
    return RenameNoReplace(folderFd, temp.Name, folderFd, name);
}

} // namespace

// One copy between its writing and its naming: the bytes are in the
// temporary and compared with the source, its mode and times are set, and
// nothing has a name yet.
struct TPendingCopy {
    TUniqueFd In;          // the opened source
    struct stat Source {}; // its status when opened
    QByteArray From;       // a moved source's path
    TUniqueFd Folder;      // the target's folder
    QByteArray Name;       // the target's name in it
    TTemporary Temp;
    std::function<void(int)> Done;
    int Result = 0;
    bool KeepOwner = false; // a move: the copy stays the source's owner's
};

namespace {

// Writes the copy of the opened regular file p.In (status p.Source) into a
// temporary in p.Folder beside p.Name and checks it; what stays to do is its flush and its
// name (finishCopy).
int startCopy(TPendingCopy& p)
{
    // A taken name is refused before any byte is written; the final
    // no-replace naming refuses one that appears meanwhile.
    struct stat existing {};
    if (::fstatat(p.Folder.Get(), p.Name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    removeStaleCopiesOnce(p.Folder.Get());
    if (const int r = makeTemporary(p.Folder.Get(), p.Temp))
        return r;
    const int in = p.In.Get();
    const int out = p.Temp.Fd.Get();
    // Compared from the cache before the flush: the flush comes once for a
    // whole batch, and a moved source waits for both.
    int result = copyData(in, out, p.Source.st_size);
    // The bytes of a large file start on their way to the disk now, so that
    // the batch's flush finds most of them there. Small files are left to
    // that flush, which writes them together instead of one request each.
    if (!result && p.Source.st_size >= off_t(kEarlyWriteBytes))
        ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!result && gBeforeCopyCompared)
        gBeforeCopyCompared();
    if (!result) {
        result = compareContents(in, out, p.Source.st_size);
        // A copy that differs from a source another program wrote to
        // meanwhile says so; only one that differs from an unchanged source
        // blames the disk.
        struct stat now {};
        if (result == kErrorVerifyFailed && ::fstat(in, &now) == 0 && !sameContentStamp(now, p.Source))
            result = qm::fs::kErrorChangedMeanwhile;
    }
    // The owner goes first: a change of owner clears the set-id bits, which
    // the mode then puts back where the owner is the source's.
    if (!result && p.KeepOwner)
        result = KeepOwner(out, "", p.Source);
    // After the owner (a change of owner drops a file's capabilities) and
    // before the mode (an access list sets it too). A move keeps what the
    // file carries or does not take place; a copy keeps what it can.
    if (!result)
        result = CopyAttributes(in, out, p.KeepOwner);
    if (!result) {
        struct stat made {};
        if (::fstat(out, &made) != 0 || ::fchmod(out, CopiedMode(p.Source, made)) != 0)
            result = errno;
    }
    if (!result) {
        const struct timespec times[2] = {p.Source.st_atim, p.Source.st_mtim};
        if (::futimens(out, times) != 0)
            result = errno;
    }
    return result;
}

// Removes a copy that never got its name (a named temporary has one).
void dropTemporary(TPendingCopy& p)
{
    if (p.Temp.Fd.IsOpen() && !p.Temp.Name.isEmpty() && p.Folder.IsOpen())
        ::unlinkat(p.Folder.Get(), p.Temp.Name.constData(), 0);
    p.Temp.Fd.Close();
}

// Puts the data, mode and times of the started copies on disk: one flush of
// each file system for a batch, where one fdatasync per file would cost a
// journal commit each. A flush that fails is asked of each file in turn, so
// that only the copies whose bytes did not reach the disk fail.
void flushCopies(std::vector<TPendingCopy*>& copies, bool forMove)
{
    if (copies.size() == 1) {
        TPendingCopy& p = *copies.front();
        if (::fdatasync(p.Temp.Fd.Get()) != 0 || (forMove && ::fsync(p.Temp.Fd.Get()) != 0))
            p.Result = errno;
        return;
    }
    std::set<dev_t> flushed;
    for (TPendingCopy* p : copies) {
        struct stat st {};
        if (::fstat(p->Temp.Fd.Get(), &st) != 0) {
            p->Result = errno;
            continue;
        }
        if (!flushed.insert(st.st_dev).second)
            continue;
        if (::syncfs(p->Temp.Fd.Get()) == 0)
            continue;
        for (TPendingCopy* q : copies) {
            struct stat other {};
            if (!q->Result && ::fstat(q->Temp.Fd.Get(), &other) == 0 && other.st_dev == st.st_dev
                && ::fsync(q->Temp.Fd.Get()) != 0)
                q->Result = errno;
        }
    }
}

// Gives a flushed copy its name; `made` receives the copy's status.
int nameCopy(TPendingCopy& p, struct stat* made)
{
    int result = 0;
    if (made && ::fstat(p.Temp.Fd.Get(), made) != 0)
        result = errno;
    // A source written while it was copied: the copy would carry its old
    // times with bytes of either state.
    struct stat after {};
    if (!result && (::fstat(p.In.Get(), &after) != 0 || !sameContentStamp(after, p.Source)))
        result = qm::fs::kErrorChangedMeanwhile;
    if (!result)
        result = nameTemporary(p.Folder.Get(), p.Temp, p.Name);
    if (result && !p.Temp.Name.isEmpty())
        ::unlinkat(p.Folder.Get(), p.Temp.Name.constData(), 0);
    if (const int closed = p.Temp.Fd.Close(); !result)
        result = closed;
    return result;
}

// Removes a moved source whose copy stands named and on disk. It goes only
// when its name still holds the file copied and that file was not written
// since (a program still writing to it would lose what the copy does not
// hold); when it cannot go, the copy goes again and the move has changed
// nothing.
int removeMovedSource(TPendingCopy& p, const struct stat& copy)
{
    if (gBeforeSourceRemoved)
        gBeforeSourceRemoved();
    const qsizetype slash = p.From.lastIndexOf('/');
    const TUniqueFd folder(::open(folderOf(p.From).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int result = folder.IsOpen() ? 0 : errno;
    if (!result)
        RestoreMovedAsideOnce(folder.Get());
    if (!result)
        result = RemoveUnchanged(folder.Get(), p.From.mid(slash + 1), p.Source,
                                 [&p](const struct stat& now) { return sameContentStamp(now, p.Source); });
    struct stat arrived {};
    if (result && ::fstatat(p.Folder.Get(), p.Name.constData(), &arrived, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(arrived, copy))
        ::unlinkat(p.Folder.Get(), p.Name.constData(), 0);
    return result;
}

int openFolder(const QByteArray& folder, TUniqueFd& out)
{
    out = TUniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.IsOpen() ? 0 : errno;
}

// Opens `folder`, which lies below `within`, one name at a time from
// `within` on, making each missing folder on the way and following no link:
// a link there could lead anywhere, and nothing is to be made or written
// outside `within`. A link, or an entry that is no folder, refuses it.
int openFolderWithin(const QByteArray& within, const QByteArray& folder, TUniqueFd& out)
{
    QByteArray root = within;
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    const QByteArray prefix = root == "/" ? root : root + '/';
    if (folder != root && !folder.startsWith(prefix))
        return EINVAL;
    TUniqueFd dir;
    if (const int r = openFolder(root, dir))
        return r;
    for (const QByteArray& name : folder.mid(std::min(prefix.size(), folder.size())).split('/')) {
        if (name.isEmpty())
            continue;
        if (name == "." || name == "..")
            return EINVAL;
        const auto openBelow = [&] {
            return TUniqueFd(::openat(dir.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        };
        TUniqueFd next = openBelow();
        if (!next.IsOpen() && errno == ENOENT) {
            if (::mkdirat(dir.Get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return errno;
            next = openBelow();
        }
        if (!next.IsOpen()) {
            const int error = errno;
            struct stat entry {};
            if (::fstatat(dir.Get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
                return kErrorLinkInDestination;
            return error;
        }
        dir = std::move(next);
    }
    out = std::move(dir);
    return 0;
}

// The first part of a move: a no-replace rename within one file system,
// else a check that the source could be copied and removed. 0: moved;
// kMoveNeedsCopy: `in` and `st` are the opened source to copy; else the error.
constexpr int kMoveNeedsCopy = -1;

int beginMove(const QByteArray& from, int toDir, const QByteArray& to, TUniqueFd& in, struct stat& st)
{
    if (const int r = openSource(AT_FDCWD, from, in, st)) {
        // A file the user may not read can still be renamed in its file
        // system (not copied to another): checked by its status instead.
        if (r != EACCES || ::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return r;
    }
    // The entry that moves must be the one opened and checked; another put
    // in its place meanwhile goes back where it was.
    auto movedIsChecked = [&]() {
        struct stat moved {};
        if (::fstatat(toDir, to.constData(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(moved, st))
            return true;
        RenameNoReplace(toDir, to, AT_FDCWD, from);
        return false;
    };
    const int error = RenameNoReplace(AT_FDCWD, from, toDir, to);
    if (error == 0)
        return movedIsChecked() ? 0 : qm::fs::kErrorChangedMeanwhile;
    if (error != EXDEV)
        return error;
    if (!in.IsOpen())
        return EACCES;
    // A source that could not be removed afterwards is not copied at all.
    if (::faccessat(AT_FDCWD, folderOf(from).constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    return kMoveNeedsCopy;
}

// Room for the descriptors of a batch (source, temporary and folder of
// each copy) below the process's limit, leaving some for everything else.
size_t filesWithinDescriptorLimit(size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const rlim_t spare = limit.rlim_cur > 256 ? (limit.rlim_cur - 256) / 3 : 1;
    return std::max<size_t>(1, std::min<size_t>(wanted, size_t(spare)));
}

} // namespace

TTransferBatch::TTransferBatch(bool move, size_t maxFiles, uint64_t maxBytes)
    : m_move(move), m_maxFiles(filesWithinDescriptorLimit(std::max<size_t>(1, maxFiles))), m_maxBytes(maxBytes)
{
}

TTransferBatch::~TTransferBatch()
{
    // Left unfinished: the copies never get a name and every source stays.
    for (auto& p : m_pending)
        dropTemporary(*p);
}

void TTransferBatch::Add(const QByteArray& from, const QByteArray& to, std::function<void(int)> done,
                         const QByteArray& within)
{
    auto p = std::make_unique<TPendingCopy>();
    const qsizetype slash = to.lastIndexOf('/');
    p->Name = to.mid(slash + 1);
    if (!isPlainName(p->Name)) {
        done(EINVAL);
        return;
    }
    // Everything below happens in this folder, by name: a link swapped in
    // on the way afterwards leads nowhere else.
    int result = within.isEmpty() ? openFolder(folderOf(to), p->Folder) : openFolderWithin(within, folderOf(to), p->Folder);
    if (result) {
        done(result);
        return;
    }
    if (m_move) {
        result = beginMove(from, p->Folder.Get(), p->Name, p->In, p->Source);
        if (result != kMoveNeedsCopy) {
            done(result);
            return;
        }
        p->From = from;
        p->KeepOwner = true;
    } else if ((result = openSource(AT_FDCWD, from, p->In, p->Source)) != 0) {
        done(result);
        return;
    }
    queue(std::move(p), std::move(done));
}

void TTransferBatch::AddAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to,
                           std::function<void(int)> done, bool keepOwner)
{
    auto p = std::make_unique<TPendingCopy>();
    p->Name = to;
    p->KeepOwner = keepOwner;
    if (m_move || !isPlainName(from) || !isPlainName(to)) {
        done(EINVAL);
        return;
    }
    p->Folder = TUniqueFd(::fcntl(toDir, F_DUPFD_CLOEXEC, 0));
    if (!p->Folder.IsOpen()) {
        done(errno);
        return;
    }
    if (const int result = openSource(fromDir, from, p->In, p->Source)) {
        done(result);
        return;
    }
    queue(std::move(p), std::move(done));
}

void TTransferBatch::queue(std::unique_ptr<TPendingCopy> p, std::function<void(int)> done)
{
    if (const int result = startCopy(*p)) {
        dropTemporary(*p);
        done(result);
        return;
    }
    p->Done = std::move(done);
    m_pendingBytes += uint64_t(p->Source.st_size);
    m_pending.push_back(std::move(p));
    if (m_pending.size() >= m_maxFiles || m_pendingBytes >= m_maxBytes)
        Finish();
}

void TTransferBatch::Finish()
{
    std::vector<std::unique_ptr<TPendingCopy>> batch = std::move(m_pending);
    m_pending.clear();
    m_pendingBytes = 0;
    if (batch.empty())
        return;
    std::vector<TPendingCopy*> copies;
    for (auto& p : batch)
        copies.push_back(p.get());
    flushCopies(copies, m_move);
    std::vector<struct stat> made(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
        TPendingCopy& p = *batch[k];
        if (p.Result)
            dropTemporary(p);
        else
            p.Result = nameCopy(p, &made[k]);
    }
    if (m_move) {
        // The new names are on disk before a moved source may go: each
        // folder is flushed once. A copy whose name could not be put on disk
        // goes again, and its source stays.
        std::set<std::pair<dev_t, ino_t>> synced;
        std::map<std::pair<dev_t, ino_t>, int> failed;
        for (size_t k = 0; k < batch.size(); ++k) {
            TPendingCopy& p = *batch[k];
            struct stat folder {};
            if (p.Result || ::fstat(p.Folder.Get(), &folder) != 0)
                continue;
            const std::pair<dev_t, ino_t> key {folder.st_dev, folder.st_ino};
            if (synced.insert(key).second && ::fsync(p.Folder.Get()) != 0)
                failed[key] = errno;
            if (const auto it = failed.find(key); it != failed.end()) {
                struct stat arrived {};
                if (::fstatat(p.Folder.Get(), p.Name.constData(), &arrived, AT_SYMLINK_NOFOLLOW) == 0
                    && sameFile(arrived, made[k]))
                    ::unlinkat(p.Folder.Get(), p.Name.constData(), 0);
                p.Result = it->second;
            }
        }
        for (size_t k = 0; k < batch.size(); ++k)
            if (!batch[k]->Result)
                batch[k]->Result = removeMovedSource(*batch[k], made[k]);
    }
    for (auto& p : batch) {
        p->In.Close();
        p->Folder.Close();
        if (p->Done)
            p->Done(p->Result);
    }
}

int CopyFileVerified(const QByteArray& from, const QByteArray& to)
{
    int result = 0;
    TTransferBatch batch(false, 1);
    batch.Add(from, to, [&result](int r) { result = r; });
    batch.Finish();
    return result;
}

int CopyFileVerifiedAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, bool keepOwner)
{
    int result = 0;
    TTransferBatch batch(false, 1);
    batch.AddAt(fromDir, from, toDir, to, [&result](int r) { result = r; }, keepOwner);
    batch.Finish();
    return result;
}

int KeepOwner(int dirFd, const char* name, const struct stat& source)
{
    const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    struct stat made {};
    if (::fstatat(dirFd, name, &made, flags) != 0)
        return errno;
    if (made.st_uid == source.st_uid && made.st_gid == source.st_gid)
        return 0;
    if (::fchownat(dirFd, name, source.st_uid, source.st_gid, flags) == 0)
        return 0;
    // Refused (not root, or an owner this file system cannot hold): the
    // entry stays the mover's, with the source's group where that is one of
    // theirs.
    if (errno != EPERM && errno != EINVAL)
        return errno;
    if (made.st_gid == source.st_gid || ::fchownat(dirFd, name, uid_t(-1), source.st_gid, flags) == 0)
        return 0;
    return errno == EPERM || errno == EINVAL ? 0 : errno;
}

mode_t CopiedMode(const struct stat& source, const struct stat& made)
{
    mode_t mode = source.st_mode & 07777;
    if (made.st_uid != source.st_uid)
        mode &= ~mode_t(S_ISUID);
    if (made.st_gid != source.st_gid)
        mode &= ~mode_t(S_ISGID);
    return mode;
}

int MoveFileVerified(const QByteArray& from, const QByteArray& to)
{
    int result = 0;
    TTransferBatch batch(true, 1);
    batch.Add(from, to, [&result](int r) { result = r; });
    batch.Finish();
    return result;
}

namespace {

// The last way, for file systems with neither no-replace renames nor hard
// links: an empty entry of the source's kind, made only where nothing is,
// holds the name, and the rename replaces it only while it is still that
// same empty entry.
int renameOverPlaceholder(int fromDir, const char* from, int toDir, const char* to)
{
    struct stat source {};
    if (::fstatat(fromDir, from, &source, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const bool folder = S_ISDIR(source.st_mode);
    if (folder) {
        if (::mkdirat(toDir, to, 0700) != 0)
            return errno;
    } else {
        // Closed before the rename: an open file replaced on NFS would stay
        // behind under a hidden name.
        TUniqueFd held(::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!held.IsOpen())
            return errno;
    }
    struct stat placeholder {};
    if (::fstatat(toDir, to, &placeholder, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    auto stillOurs = [&]() {
        struct stat now {};
        return ::fstatat(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, placeholder)
            && (folder || now.st_size == 0);
    };
    auto removePlaceholder = [&]() {
        if (stillOurs())
            ::unlinkat(toDir, to, folder ? AT_REMOVEDIR : 0);
    };
    if (::renameat(fromDir, from, toDir, to) != 0) {
        const int error = errno;
        removePlaceholder();
        return error;
    }
    return 0;
}

} // namespace

int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to)
{
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A hard link never replaces either, and the old name goes only once
    // the new one stands. Folders cannot be linked.
    if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) == 0) {
        if (::unlinkat(fromDir, from.constData(), 0) == 0)
            return 0;
        const int error = errno;
        ::unlinkat(toDir, to.constData(), 0);  // the second name of the same file
        return error;
    }
    const int error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
        return error;
    return renameOverPlaceholder(fromDir, from.constData(), toDir, to.constData());
}

int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    return RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
}

void UseNamedTemporaries(bool named)
{
    gNamedTemporaries = named;
}

void SetBeforeCopyCompared(std::function<void()> hook)
{
    gBeforeCopyCompared = std::move(hook);
}

void SetBeforeSourceRemoved(std::function<void()> hook)
{
    gBeforeSourceRemoved = std::move(hook);
}

void SetWhileSourceRemoved(std::function<void()> hook)
{
    gWhileSourceRemoved = std::move(hook);
}

int RemoveUnchanged(int folderFd, const QByteArray& name, const struct stat& expected,
                    const std::function<bool(const struct stat&)>& unchanged)
{
    // Held with a shared lock while it is away from its name. A lock dies
    // with its process, so a file under such a name that no one holds locked
    // was left by a run that was killed, and RestoreMovedAside gives it back
    // its name. Not opened (and so not locked) where the user may not read
    // it: that only leaves it to this run.
    const TUniqueFd held = openRegularFile(folderFd, name.constData(), &expected);
    if (held.IsOpen())
        ::flock(held.Get(), LOCK_SH | LOCK_NB);
    QByteArray aside;
    int result = EEXIST;
    for (int tries = 0; tries < kTempNameTries && result == EEXIST; ++tries) {
        aside = asideName(name);
        result = RenameNoReplace(folderFd, name, folderFd, aside);
    }
    if (result)
        return result == ENOENT ? qm::fs::kErrorChangedMeanwhile : result;
    if (gWhileSourceRemoved)
        gWhileSourceRemoved();
    // Checked under the hidden name, which only a program that had the file
    // open already can still write through. The rename changed its change
    // time, so only its size and modification time tell of a write.
    struct stat now {};
    if (::fstatat(folderFd, aside.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return qm::fs::kErrorChangedMeanwhile;  // taken from there by another program: not ours to follow
    result = qm::fs::kErrorChangedMeanwhile;
    if (sameFile(now, expected) && S_ISREG(now.st_mode) && unchanged(now)) {
        if (::unlinkat(folderFd, aside.constData(), 0) == 0)
            return 0;
        result = errno;
    }
    if (RenameNoReplace(folderFd, aside, folderFd, name) != 0)
        return qm::fs::kErrorKeptAside;
    return result;
}

int RestoreMovedAside(int folderFd)
{
    DIR* dir = qm::fs::listFolder(folderFd);
    if (!dir)
        return 0;
    std::vector<QByteArray> left;
    while (const struct dirent* e = ::readdir(dir))
        if (!nameBeforeAside(e->d_name).isEmpty())
            left.emplace_back(e->d_name);
    ::closedir(dir);
    int restored = 0;
    for (const QByteArray& aside : left) {
        // Locked: a run that is moving it now, or a program of the user's
        // that holds it. Either way not ours to take.
        const TUniqueFd fd = openRegularFile(folderFd, aside.constData(), nullptr);
        struct stat held {};
        if (!fd.IsOpen() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.Get(), &held) != 0)
            continue;
        const QByteArray name = nameBeforeAside(aside);
        // Never over an entry that has the name now; and the entry that got
        // the name must be the one checked, or it goes back.
        if (RenameNoReplace(folderFd, aside, folderFd, name) != 0)
            continue;
        struct stat now {};
        if (::fstatat(folderFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, held))
            ++restored;
        else
            RenameNoReplace(folderFd, name, folderFd, aside);
    }
    return restored;
}

int RestoreMovedAsideOnce(int folderFd)
{
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> visited;
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return 0;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!visited.insert({st.st_dev, st.st_ino}).second)
            return 0;
    }
    return RestoreMovedAside(folderFd);
}

void BeforeSourceRemoved()
{
    if (gBeforeSourceRemoved)
        gBeforeSourceRemoved();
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
    // Both are taken as the system finds them, links resolved before any
    // "..": a folder named through a link that leads out of `stop`, or
    // through ".." after one, is not the folder its text seems to name.
    auto real = [](const QByteArray& p) {
        const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(p.constData(), nullptr), &::free);
        return resolved ? QByteArray(resolved.get()) : QByteArray();
    };
    const QByteArray top = real(stop);
    QByteArray path = real(folder);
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
