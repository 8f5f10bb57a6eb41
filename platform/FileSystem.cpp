// File status, directory listings and file calls on POSIX (statx, openat,
// getdents through readdir).
#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qm::fs {

namespace {

constexpr unsigned kStatusFields = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME
    | STATX_CTIME | STATX_INO;

FILETIME FromTimestamp(const struct statx_timestamp& t)
{
    return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

FileKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    return FileKind::Other;
}

bool StatAt(int dirFd, const char* name, Links links, FileStatus& status, int* error = nullptr, int extraFlags = 0)
{
    status = FileStatus();
    struct statx sx {};
    const int flags = AT_NO_AUTOMOUNT | extraFlags | (links == Links::DoNotFollow ? AT_SYMLINK_NOFOLLOW : 0);
    if (::statx(dirFd, name, flags, kStatusFields, &sx) != 0) {
        if (error)
            *error = errno;
        return false;
    }
    status.Kind = KindOf(sx.stx_mode);
    status.IsLink = S_ISLNK(sx.stx_mode);
    status.ReadOnly = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    status.Size = static_cast<std::int64_t>(sx.stx_size);
    status.LastWriteTime = FromTimestamp(sx.stx_mtime);
    status.LastAccessTime = FromTimestamp(sx.stx_atime);
    status.ChangeTime = FromTimestamp(sx.stx_ctime);
    status.CreationTime = (sx.stx_mask & STATX_BTIME) ? FromTimestamp(sx.stx_btime) : status.LastWriteTime;
    status.Device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    status.Inode = sx.stx_ino;
    return true;
}

} // namespace

bool descriptorStatus(int fd, FileStatus& status, int* error)
{
    return StatAt(fd, "", Links::DoNotFollow, status, error, AT_EMPTY_PATH);
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int openRegularFile(const QString& path, OpenFor purpose, int& fd, FileStatus* status)
{
    fd = -1;
    const QByteArray name = QFile::encodeName(path);
    const int access = purpose == OpenFor::Reading ? O_RDONLY : O_WRONLY | O_CREAT;
    const int opened = ::open(name.constData(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (opened < 0) {
        const int error = errno;
        // A FIFO without a reader answers a non-blocking write open with
        // ENXIO and a folder with EISDIR: what the name is says more.
        struct stat st {};
        if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return kNotRegularFile;
        return error;
    }
    FileStatus openedStatus;
    int error = 0;
    if (!descriptorStatus(opened, openedStatus, &error)) {
        ::close(opened);
        return error;
    }
    if (openedStatus.Kind != FileKind::Regular) {
        ::close(opened);
        return kNotRegularFile;
    }
    // Emptied only now, so that nothing but a regular file is ever truncated.
    if (purpose == OpenFor::WritingAnew && openedStatus.Size != 0) {
        if (::ftruncate(opened, 0) != 0) {
            error = errno;
            ::close(opened);
            return error;
        }
        openedStatus.Size = 0;
    }
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0)
        ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    fd = opened;
    if (status)
        *status = openedStatus;
    return 0;
}

int ReadOnlyFile::open(const QString& path)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_status = FileStatus();
    return openRegularFile(path, OpenFor::Reading, m_fd, &m_status);
}

bool ReadOnlyFile::currentStatus(FileStatus& status) const
{
    return m_fd >= 0 && descriptorStatus(m_fd, status);
}

std::int64_t readFullyAt(int fd, std::int64_t offset, void* buffer, std::int64_t size, int* error)
{
    if (fd < 0) {
        if (error)
            *error = EBADF;
        return -1;
    }
    std::int64_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            return -1;
        }
        done += n;
    }
    return done;
}

std::int64_t ReadOnlyFile::readAt(std::int64_t offset, void* buffer, std::int64_t size, int* error) const
{
    return readFullyAt(m_fd, offset, buffer, size, error);
}

bool fileStatus(const QString& path, FileStatus& status, Links links, int* error)
{
    return StatAt(AT_FDCWD, QFile::encodeName(path).constData(), links, status, error);
}

Directory::Directory(const QString& path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

Directory::~Directory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<DirEntry> Directory::entries() const
{
    std::vector<DirEntry> result;
    if (m_fd < 0)
        return result;
    // The listing gets a descriptor of its own: closedir closes it, and the
    // one held here stays for the status calls.
    const int listFd = ::dup(m_fd);
    if (listFd < 0)
        return result;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return result;
    }
    ::rewinddir(dir);
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        DirEntry e;
        e.RawName = QByteArray(d->d_name);
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(m_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_LNK) {
            e.IsLink = true;
            struct stat st {};
            e.Kind = ::fstatat(m_fd, d->d_name, &st, 0) == 0 ? KindOf(st.st_mode) : FileKind::Missing;
        } else {
            e.Kind = type == DT_DIR ? FileKind::Directory : type == DT_REG ? FileKind::Regular : FileKind::Other;
        }
        result.push_back(std::move(e));
    }
    ::closedir(dir);
    return result;
}

bool Directory::status(const QByteArray& rawName, FileStatus& status, Links links) const
{
    if (m_fd < 0) {
        status = FileStatus();
        return false;
    }
    return StatAt(m_fd, rawName.constData(), links, status);
}

int openOrCreate(const QString& path, std::int64_t freeBytesNeeded)
{
    const QByteArray name = QFile::encodeName(path);
    // A FIFO, device or folder of that name is refused before anything is
    // opened: opening a FIFO for reading and writing succeeds at once.
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return kNotRegularFile;
    // A full file system would take the new empty file and fail only later,
    // when the file is written.
    struct statvfs fs {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::statvfs(folder.constData(), &fs) == 0
        && std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize) < freeBytesNeeded)
        return ENOSPC;
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return errno;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? 0 : kNotRegularFile;
}

QString notRegularFileKind(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Links that lead round in a circle (or too far) reach no file to
        // write through to: the atomic save would put a file in the link's
        // place.
        return errno == ELOOP ? QStringLiteral("a loop of symbolic links") : QString();
    }
    if (S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

bool userFoldersFileReadable(const QString& configFolder)
{
    const QString file = configFolder + QStringLiteral("/user-dirs.dirs");
    const QString kind = notRegularFileKind(file);
    if (kind.isEmpty())
        return true;
    static std::once_flag said;
    std::call_once(said, [&] {
        std::fprintf(stderr,
                     "quavermint: the user folders file %s is %s, not a regular file; it is not read, and the "
                     "default folders (Documents, Music, ... in the home folder) are used.\n",
                     QFile::encodeName(file).constData(), kind.toUtf8().constData());
    });
    return false;
}

QByteArray readUserFoldersFile(const QString& configFolder)
{
    if (!userFoldersFileReadable(configFolder))
        return {};
    // Opened without blocking as well: the file may have become a pipe since.
    ReadOnlyFile file;
    if (file.open(configFolder + QStringLiteral("/user-dirs.dirs")) != 0)
        return {};
    // A folders file is a few hundred bytes; one of more than a mebibyte is not one.
    const std::int64_t size = std::min<std::int64_t>(file.status().Size, 1 << 20);
    QByteArray bytes(qsizetype(size), '\0');
    const std::int64_t got = file.readAt(0, bytes.data(), size);
    bytes.truncate(qsizetype(std::max<std::int64_t>(got, 0)));
    return bytes;
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // The rename below would put a regular file in the place of a pipe or a
    // device node (as root, of /dev/null itself) and call that a success.
    // A link to a regular file is written through: its target is replaced
    // and the link stays.
    const QString kind = notRegularFileKind(path);
    if (!kind.isEmpty()) {
        if (error)
            *error = QStringLiteral("This is %1, not a regular file; it was left as it is.").arg(kind);
        return false;
    }
    QSaveFile file(path);
    // Unbuffered, a write that fails fails here, and the commit is refused.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size()
        && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    file.cancelWriting();
    return false;
}

int removeFile(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

QString errorText(int code)
{
    switch (code) {
    case kNotRegularFile:
        return QStringLiteral("Not a regular file");
    case kErrorNotFileOrLink:
        return QStringLiteral("Not a file: only files and symbolic links are deleted, moved to the Trash, moved or copied");
    case kErrorNoTrashFolder:
        return QStringLiteral("This file system has no Trash folder that can be used; the file was left in place");
    case kErrorChangedMeanwhile:
        return QStringLiteral("Another program changed or replaced the file during the operation; nothing was done "
                              "to it");
    case kErrorLinkNotCopied:
        return QStringLiteral("A symbolic link: it is not copied or moved to another file system");
    case kErrorMountInside:
        return QStringLiteral("A file system is mounted here: it is not entered, emptied, moved or copied with the "
                              "folder that holds it");
    case kErrorAttributesNotKept:
        return QStringLiteral("The target's file system refused an extended attribute of the file; it was left where it "
                              "was");
    case kErrorSpecialFile:
        return QStringLiteral("A pipe, device or socket: it is not copied or moved");
    case kErrorChangedWhileCopied:
        return QStringLiteral("Another program renamed, removed or added entries while the folder was being copied; "
                              "the copy would lack them, so none was kept");
    case kErrorChangedWhileMoved:
        return QStringLiteral("Another program changed it while it was being moved; it was left where it was and its "
                              "copy was taken back");
    case kErrorKeptAside:
        return QStringLiteral("Another program changed the file while it was being moved and put a new file under its "
                              "name; the file was kept beside it under a hidden name starting with "
                              "\".quavermint-moving-\" and ending with its own, and its copy was taken back");
    case kErrorCopyIntoItself:
        return QStringLiteral("Cannot copy a folder into itself or into one of its own folders");
    case kErrorGoneMeanwhile:
        return QStringLiteral("Another program renamed or removed it meanwhile");
    default:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(code));
}

bool firstVisitThisRun(int folderFd)
{
    // A folder deleted and made again often gets the freed inode: its birth
    // time tells it from the one visited before (where the file system
    // keeps none, the time reads as zero and the inode alone decides).
    using TFolderKey = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;
    static std::mutex lock;
    static std::set<TFolderKey> visited;
    struct statx sx {};
    if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return false;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    const TFolderKey key{(std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor, sx.stx_ino,
                         born ? sx.stx_btime.tv_sec : 0, born ? sx.stx_btime.tv_nsec : 0};
    const std::lock_guard<std::mutex> guard(lock);
    return visited.insert(key).second;
}

DIR* listFolder(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(listFd);
    if (!dir)
        ::close(listFd);
    return dir;
}

} // namespace qm::fs
