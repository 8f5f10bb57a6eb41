// The desktop trash over POSIX calls: every folder is reached through a
// descriptor opened without following links, the record is created with
// O_EXCL, written whole and synced, and only then does the file move by a
// no-replace rename inside its own file system.
#include "platform/Trash.h"

#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include <dirent.h>
#include <linux/magic.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qm::trash {

using qm::fs::kErrorChangedMeanwhile;
using qm::fs::kErrorNotFileOrLink;
using qm::fs::kErrorNoTrashFolder;

namespace {

// Longest name a folder entry may have.
constexpr qsizetype kMaxNameBytes = NAME_MAX;
const QByteArray kInfoSuffix = QByteArrayLiteral(".trashinfo");
// A trash name keeps an extension of up to this many bytes when it is shortened.
constexpr qsizetype kMaxKeptExtensionBytes = 32;
// Names tried in one trash folder ("song.mp3", "song.2.mp3", ...).
constexpr int kMaxNameTries = 10000;
constexpr mode_t kTrashFolderMode = 0700;
constexpr mode_t kInfoFileMode = 0600;

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray realPathOf(const QByteArray& path)
{
    char* real = ::realpath(path.constData(), nullptr);
    if (!real)
        return QByteArray();
    QByteArray result(real);
    std::free(real);
    return result;
}

// The folder at which the file system holding `realPath` (a path without
// links) is mounted: the first folder upwards that is a mount's root.
QByteArray mountRootOf(QByteArray realPath)
{
    while (realPath != "/") {
        struct statx sx {};
        if (::statx(AT_FDCWD, realPath.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0)
            return realPath;
        const QByteArray parent = parentOf(realPath);
        if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
            if (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)
                return realPath;
        } else {
            // Kernels without the mount-root mark: a change of device.
            struct stat up {};
            if (::stat(parent.constData(), &up) != 0
                || up.st_dev != ::makedev(sx.stx_dev_major, sx.stx_dev_minor))
                return realPath;
        }
        realPath = parent;
    }
    return realPath;
}

// Makes `path` and the missing folders above it, the new ones private.
int makeFolders(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    if (const QByteArray parent = parentOf(path); parent != path)
        if (const int r = makeFolders(parent))
            return r;
    return ::mkdir(path.constData(), kTrashFolderMode) == 0 || errno == EEXIST ? 0 : errno;
}

// Opens the folder `name` below `parentFd`, making it first when it is
// missing. A link, anything but a folder, or a folder of another user is
// refused: nobody else's folder receives the user's files.
int openTrashFolder(int parentFd, const QByteArray& name, TUniqueFd& folder)
{
    if (::mkdirat(parentFd, name.constData(), kTrashFolderMode) != 0 && errno != EEXIST)
        return errno;
    folder = TUniqueFd(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen())
        return errno == ELOOP ? ENOTDIR : errno;
    struct stat st {};
    if (::fstat(folder.Get(), &st) != 0)
        return errno;
    if (st.st_uid != ::geteuid())
        return EACCES;
    return 0;
}

// The base folder of a trash with its "files" and "info" folders.
struct TTrashFolders {
    TUniqueFd Files;
    TUniqueFd Info;
    // Where a relative "Path" of a record starts; empty: records hold
    // absolute paths.
    QByteArray Top;
};

int openFilesAndInfo(int baseFd, TTrashFolders& trash)
{
    if (const int r = openTrashFolder(baseFd, QByteArrayLiteral("files"), trash.Files))
        return r;
    return openTrashFolder(baseFd, QByteArrayLiteral("info"), trash.Info);
}

// The trash of the top folder of a file system other than the home trash's:
// "$top/.Trash/$uid" when "$top/.Trash" is a real folder with the sticky bit
// (set up by an administrator for every user), else "$top/.Trash-$uid".
int openTopTrash(const QByteArray& top, TTrashFolders& trash)
{
    const TUniqueFd topFd(::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd.IsOpen())
        return kErrorNoTrashFolder;
    const QByteArray uid = QByteArray::number(::geteuid());
    const TUniqueFd shared(::openat(topFd.Get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (shared.IsOpen() && ::fstat(shared.Get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
        TUniqueFd base;
        if (openTrashFolder(shared.Get(), uid, base) == 0 && openFilesAndInfo(base.Get(), trash) == 0) {
            trash.Top = top;
            return 0;
        }
    }
    TUniqueFd base;
    if (openTrashFolder(topFd.Get(), QByteArrayLiteral(".Trash-") + uid, base) != 0
        || openFilesAndInfo(base.Get(), trash) != 0)
        return kErrorNoTrashFolder;
    trash.Top = top;
    return 0;
}

// The trash for a file in the folder `realFolder` (no links in it): the
// home trash when it lies on the same mount, else the file system's own.
int openTrashFor(const QByteArray& realFolder, TTrashFolders& trash)
{
    const QByteArray fileTop = mountRootOf(realFolder);
    const QByteArray home = HomeTrashFolder();
    if (!home.isEmpty()) {
        const int made = makeFolders(home);
        // Where the home trash is, or would be when it cannot be made.
        QByteArray probe = home;
        QByteArray realHome = realPathOf(probe);
        while (realHome.isEmpty() && probe != "/") {
            probe = parentOf(probe);
            realHome = realPathOf(probe);
        }
        if (!realHome.isEmpty() && mountRootOf(realHome) == fileTop) {
            if (made)
                return made;
            const TUniqueFd base(::open(realHome.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!base.IsOpen())
                return errno;
            return openFilesAndInfo(base.Get(), trash);
        }
    }
    return openTopTrash(fileTop, trash);
}

// Shortens a name to at most `limit` bytes without cutting a UTF-8 sequence.
QByteArray cutName(const QByteArray& name, qsizetype limit)
{
    if (name.size() <= limit)
        return name;
    qsizetype cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name.at(cut)) & 0xC0) == 0x80)
        --cut;
    return name.left(cut);
}

// The n-th name tried for `name` in a trash: the name itself, then "stem.n.ext";
// shortened so that its record's name fits a folder entry.
QByteArray candidateName(const QByteArray& name, int n)
{
    QByteArray stem = name;
    QByteArray ext;
    if (const qsizetype dot = name.lastIndexOf('.'); dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    const QByteArray number = n > 1 ? '.' + QByteArray::number(n) : QByteArray();
    const qsizetype room = kMaxNameBytes - kInfoSuffix.size() - number.size() - ext.size();
    return cutName(stem, room) + number + ext;
}

QByteArray deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return QByteArray(text, static_cast<qsizetype>(n));
}

int writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += w;
    }
    return 0;
}

// Creates the record `infoName` (exclusively) and writes it, with `sync`
// also syncs it and its name: 0, or the error, with no record left behind.
// `held` keeps the record open and locked until the file has moved, so that
// no clean-up takes it for an orphan meanwhile.
int writeRecord(int infoFd, const QByteArray& infoName, const QByteArray& record, TUniqueFd& held, bool sync)
{
    TUniqueFd fd(::openat(infoFd, infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kInfoFileMode));
    if (!fd.IsOpen())
        return errno;
    int result = ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (!result)
        result = writeAll(fd.Get(), record);
    if (!result && sync && ::fsync(fd.Get()) != 0)
        result = errno;
    if (result)
        fd.Close();
    else
        held = std::move(fd);
    // The record's name is durable before the file moves.
    if (!result && sync && ::fsync(infoFd) != 0)
        result = errno;
    if (result) {
        held.Close();
        ::unlinkat(infoFd, infoName.constData(), 0);
    }
    return result;
}

// Makes what was written through `fds` (all on one file system) durable.
// Past two descriptors one flush of the whole file system costs far less
// than a flush of each (every one waits for the disk); a file system in
// user space may not pass such a flush on, so there each is flushed.
int flushAll(const std::vector<int>& fds)
{
    if (fds.empty())
        return 0;
    struct statfs fsInfo {};
    const bool userSpace = ::fstatfs(fds.front(), &fsInfo) == 0 && fsInfo.f_type == FUSE_SUPER_MAGIC;
    if (fds.size() > 2 && !userSpace)
        return ::syncfs(fds.front()) == 0 ? 0 : errno;
    int result = 0;
    for (const int fd : fds)
        if (::fsync(fd) != 0 && !result)
            result = errno;
    return result;
}

bool sameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A record older than this whose file is not in the trash is an orphan:
// every trash writes its record and moves its file within moments.
constexpr time_t kOrphanRecordSeconds = 60;

// Removes the records of files that never reached the trash: a run killed
// between a record and its move leaves one, and it would show in the trash
// a file that is still where it was. Only a regular record of this user
// goes, with no entry of its name in "files", written over a minute ago and
// not locked (a trash of ours holds its record locked until the move; a
// lock dies with its process). Nothing but a record is ever removed, so no
// file is lost. Each trash is looked through once per run.
void removeOrphanRecordsOnce(const TTrashFolders& trash)
{
    if (!qm::fs::firstVisitThisRun(trash.Info.Get()))
        return;
    DIR* dir = qm::fs::listFolder(trash.Info.Get());
    if (!dir)
        return;
    const time_t now = std::time(nullptr);
    while (const struct dirent* e = ::readdir(dir)) {
        const QByteArray infoName(e->d_name);
        if (!infoName.endsWith(kInfoSuffix) || infoName.size() == kInfoSuffix.size())
            continue;
        const QByteArray fileName = infoName.chopped(kInfoSuffix.size());
        struct stat record {};
        struct stat file {};
        if (::fstatat(trash.Info.Get(), e->d_name, &record, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(record.st_mode)
            || record.st_uid != ::geteuid() || now - record.st_mtim.tv_sec < kOrphanRecordSeconds
            || ::fstatat(trash.Files.Get(), fileName.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        const TUniqueFd fd(::openat(trash.Info.Get(), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd.IsOpen() || ::fstat(fd.Get(), &opened) != 0 || !sameEntry(opened, record)
            || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Checked again under the lock: a file that arrived meanwhile keeps
        // its record.
        if (::fstatat(trash.Files.Get(), fileName.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        ::unlinkat(trash.Info.Get(), e->d_name, 0);
    }
    ::closedir(dir);
    ::fsync(trash.Info.Get());
}

} // namespace

QByteArray HomeTrashFolder()
{
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (!data.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return QByteArray();
        data = home + "/.local/share";
    }
    while (data.size() > 1 && data.endsWith('/'))
        data.chop(1);
    return data + "/Trash";
}

std::vector<QByteArray> TopTrashFilesFolders(const QByteArray& top)
{
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::geteuid());
    std::vector<QByteArray> out;
    for (const QByteArray& folder : {base + "/.Trash/" + uid + "/files", base + "/.Trash-" + uid + "/files"}) {
        struct stat st {};
        if (::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            out.push_back(folder);
    }
    return out;
}

namespace {

// A file whose record is written (not yet flushed) and which waits to move.
struct TPendingFile {
    size_t Trash = 0;   // in TTrashBatch::TState::Trashes
    size_t Folder = 0;  // in TTrashBatch::TState::Folders
    QByteArray Name;
    QByteArray Record;  // the record's text
    struct stat Before {};
    int Try = 0;  // the n of candidateName that TrashName is
    QByteArray TrashName;
    QByteArray InfoName;
    TUniqueFd Held;
    std::function<void(int)> Done;
    int Result = -1;  // -1: left where it was, no result given
};

// Claims the first free name from the `from`-th on in the trash and writes
// the file's record under it (synced with `sync`).
int claimName(const TTrashFolders& trash, TPendingFile& p, int from, bool sync)
{
    for (int n = from; n <= kMaxNameTries; ++n) {
        const QByteArray trashName = candidateName(p.Name, n);
        const QByteArray infoName = trashName + kInfoSuffix;
        struct stat taken {};
        if (::fstatat(trash.Files.Get(), trashName.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;  // a file without a record: its name stays taken
        const int written = writeRecord(trash.Info.Get(), infoName, p.Record, p.Held, sync);
        if (written == EEXIST)
            continue;
        if (written)
            return written;
        p.Try = n;
        p.TrashName = trashName;
        p.InfoName = infoName;
        return 0;
    }
    return EEXIST;
}

void dropRecord(const TTrashFolders& trash, TPendingFile& p)
{
    p.Held.Close();
    ::unlinkat(trash.Info.Get(), p.InfoName.constData(), 0);
}

bool sameContent(const struct stat& a, const struct stat& b)
{
    return sameEntry(a, b)
        && (S_ISDIR(a.st_mode)
            || (a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec));
}

// Moves a file whose record is durable: 0, or the error with the file
// where it was and no record of it.
int moveFile(const TTrashFolders& trash, int folderFd, TPendingFile& p)
{
    for (;;) {
        // The record may have gone since it was written (the trash emptied
        // meanwhile): the file never enters the trash without one.
        struct stat onDisk {};
        struct stat held {};
        if (::fstatat(trash.Info.Get(), p.InfoName.constData(), &onDisk, AT_SYMLINK_NOFOLLOW) != 0
            || ::fstat(p.Held.Get(), &held) != 0 || !sameEntry(onDisk, held)) {
            p.Held.Close();
            if (const int r = claimName(trash, p, p.Try, true))
                return r;
        }
        if (const int moved = qm::transfer::RenameNoReplace(folderFd, p.Name, trash.Files.Get(), p.TrashName)) {
            dropRecord(trash, p);
            if (moved != EEXIST)
                return moved;
            // Taken meanwhile by a file without a record: the next name.
            if (const int r = claimName(trash, p, p.Try + 1, true))
                return r;
            continue;
        }
        // The entry that moved must be the one that was checked, unchanged;
        // another put in its place meanwhile (a folder, a pipe), or a file
        // written to since, goes back.
        struct stat after {};
        if (::fstatat(trash.Files.Get(), p.TrashName.constData(), &after, AT_SYMLINK_NOFOLLOW) != 0
            || !sameContent(p.Before, after)) {
            if (qm::transfer::RenameNoReplace(trash.Files.Get(), p.TrashName, folderFd, p.Name) == 0)
                dropRecord(trash, p);
            return kErrorChangedMeanwhile;
        }
        return 0;
    }
}

} // namespace

struct TTrashBatch::TState {
    bool AllowFolders = false;
    bool StopAtFailure = false;
    size_t MaxFiles = 0;
    // A file failed and StopAtFailure is set: nothing added later moves.
    bool Stopped = false;
    // The trashes and source folders of the files waiting, opened afresh
    // for every round, so that a trash folder removed meanwhile is made anew.
    std::vector<std::unique_ptr<TTrashFolders>> Trashes;
    std::map<QByteArray, size_t> TrashOfFolder;  // real folder -> trash
    std::vector<TUniqueFd> Folders;
    std::map<QByteArray, std::pair<size_t, QByteArray>> FolderOfPath;  // folder -> index, real folder
    std::vector<TPendingFile> Pending;

    int prepare(const QByteArray& path, TPendingFile& p);
    void flush();
    void clearRound();
};

void TTrashBatch::TState::clearRound()
{
    Pending.clear();
    Trashes.clear();
    TrashOfFolder.clear();
    Folders.clear();
    FolderOfPath.clear();
}

// Checks the file, opens its folder and trash and writes its record.
int TTrashBatch::TState::prepare(const QByteArray& path, TPendingFile& p)
{
    QByteArray bare = path;
    while (bare.size() > 1 && bare.endsWith('/'))
        bare.chop(1);
    p.Name = bare.mid(bare.lastIndexOf('/') + 1);
    if (p.Name.isEmpty() || p.Name == "." || p.Name == "..")
        return EINVAL;
    const QByteArray folder = parentOf(bare);
    auto known = FolderOfPath.find(folder);
    if (known == FolderOfPath.end()) {
        TUniqueFd folderFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folderFd.IsOpen())
            return errno;
        const QByteArray realFolder = realPathOf(folder);
        if (realFolder.isEmpty())
            return errno;
        Folders.push_back(std::move(folderFd));
        known = FolderOfPath.emplace(folder, std::make_pair(Folders.size() - 1, realFolder)).first;
    }
    p.Folder = known->second.first;
    const QByteArray& realFolder = known->second.second;
    if (::fstatat(Folders[p.Folder].Get(), p.Name.constData(), &p.Before, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(p.Before.st_mode) && !S_ISLNK(p.Before.st_mode) && !(AllowFolders && S_ISDIR(p.Before.st_mode)))
        return kErrorNotFileOrLink;

    auto trashAt = TrashOfFolder.find(realFolder);
    if (trashAt == TrashOfFolder.end()) {
        auto trash = std::make_unique<TTrashFolders>();
        if (const int r = openTrashFor(realFolder, *trash))
            return r;
        // Folders of one file system share its trash and one flush.
        struct stat files {};
        size_t index = Trashes.size();
        if (::fstat(trash->Files.Get(), &files) == 0)
            for (size_t i = 0; i < Trashes.size(); ++i) {
                struct stat other {};
                if (::fstat(Trashes[i]->Files.Get(), &other) == 0 && sameEntry(files, other))
                    index = i;
            }
        if (index == Trashes.size()) {
            removeOrphanRecordsOnce(*trash);
            Trashes.push_back(std::move(trash));
        }
        trashAt = TrashOfFolder.emplace(realFolder, index).first;
    }
    p.Trash = trashAt->second;
    const TTrashFolders& trash = *Trashes[p.Trash];

    // The path the file is restored to: absolute in the home trash, relative
    // to the file system's top folder in its own trash, so that a disk keeps
    // working records when it is mounted elsewhere.
    QByteArray original = (realFolder == "/" ? QByteArray() : realFolder) + '/' + p.Name;
    if (!trash.Top.isEmpty())
        original = original.mid(trash.Top == "/" ? 1 : trash.Top.size() + 1);
    p.Record = QByteArrayLiteral("[Trash Info]\nPath=") + original.toPercentEncoding("/")
        + QByteArrayLiteral("\nDeletionDate=") + deletionDate() + '\n';
    return claimName(trash, p, 1, false);
}

// Makes the records of the round durable, one flush per trash, then moves
// the files in the order they came, then makes the moves durable.
void TTrashBatch::TState::flush()
{
    std::vector<int> recordsFlushed(Trashes.size(), 0);
    for (size_t t = 0; t < Trashes.size(); ++t) {
        std::vector<int> fds;
        for (const TPendingFile& p : Pending)
            if (p.Trash == t)
                fds.push_back(p.Held.Get());
        if (fds.empty())
            continue;
        fds.push_back(Trashes[t]->Info.Get());
        recordsFlushed[t] = flushAll(fds);
    }
    bool failed = false;
    for (TPendingFile& p : Pending) {
        const TTrashFolders& trash = *Trashes[p.Trash];
        if (StopAtFailure && failed) {
            dropRecord(trash, p);
            continue;
        }
        if (recordsFlushed[p.Trash]) {
            dropRecord(trash, p);
            p.Result = recordsFlushed[p.Trash];
        } else {
            p.Result = moveFile(trash, Folders[p.Folder].Get(), p);
            p.Held.Close();
        }
        failed = failed || p.Result != 0;
    }
    // The moves are done; a failed flush of the folders cannot undo them.
    for (size_t t = 0; t < Trashes.size(); ++t) {
        std::vector<int> fds{Trashes[t]->Files.Get()};
        std::vector<bool> folderSeen(Folders.size(), false);
        for (const TPendingFile& p : Pending)
            if (p.Trash == t && p.Result == 0 && !folderSeen[p.Folder]) {
                folderSeen[p.Folder] = true;
                fds.push_back(Folders[p.Folder].Get());
            }
        if (fds.size() > 1)
            flushAll(fds);
    }
    if (StopAtFailure && failed)
        Stopped = true;
    std::vector<TPendingFile> done = std::move(Pending);
    clearRound();
    for (TPendingFile& p : done)
        if (p.Result >= 0 && p.Done)
            p.Done(p.Result);
}

TTrashBatch::TTrashBatch(bool allowFolders, bool stopAtFailure, size_t maxFiles)
    : m(std::make_unique<TState>())
{
    m->AllowFolders = allowFolders;
    m->StopAtFailure = stopAtFailure;
    m->MaxFiles = maxFiles < 1 ? 1 : maxFiles;
}

TTrashBatch::~TTrashBatch()
{
    for (TPendingFile& p : m->Pending)
        dropRecord(*m->Trashes[p.Trash], p);
}

void TTrashBatch::Add(const QByteArray& path, std::function<void(int)> done)
{
    if (m->Stopped)
        return;
    TPendingFile p;
    int r = m->prepare(path, p);
    if ((r == EMFILE || r == ENFILE) && !m->Pending.empty()) {
        // Out of descriptors: the round so far goes first.
        Finish();
        if (m->Stopped)
            return;
        p = TPendingFile();
        r = m->prepare(path, p);
    }
    if (r) {
        if (m->StopAtFailure)
            m->Stopped = true;
        if (done)
            done(r);
        return;
    }
    p.Done = std::move(done);
    m->Pending.push_back(std::move(p));
    if (m->Pending.size() >= m->MaxFiles)
        Finish();
}

void TTrashBatch::Finish()
{
    if (!m->Pending.empty())
        m->flush();
    else
        m->clearRound();
}

namespace {

int moveToTrash(const QByteArray& path, bool allowFolders)
{
    int result = EINVAL;
    TTrashBatch batch(allowFolders);
    batch.Add(path, [&result](int error) { result = error; });
    batch.Finish();
    return result;
}

} // namespace

int MoveToTrash(const QByteArray& path)
{
    return moveToTrash(path, false);
}

int MoveToTrashWithFolders(const QByteArray& path)
{
    return moveToTrash(path, true);
}

} // namespace qm::trash
