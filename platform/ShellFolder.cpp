// The namespace's folders over the POSIX file system and the mount table.
#include "platform/ShellFolder.h"

#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/MountTable.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellItemIds.h"
#include "platform/Trash.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>

using namespace shellids;

namespace {

// Reads a folder from the environment. Closing slashes go, though a lone "/" stays, so "/data//"
// becomes "/data". An unset or relative value comes back empty, and the callers take that as not
// set and use their own default.
QByteArray envPath(const char* name)
{
    QByteArray v = qgetenv(name);
    while (v.size() > 1 && v.endsWith('/'))
        v.chop(1);
    return v.startsWith('/') ? v : QByteArray();
}

// Puts a slash between the parts unless the folder already ends in one: "/" and "etc" give "/etc",
// "/usr" and "lib" give "/usr/lib". An empty folder would give a name directly below the root.
QByteArray joinPath(const QByteArray& folder, QByteArrayView name)
{
    QByteArray p = folder;
    if (!p.endsWith('/'))
        p.append('/');
    p.append(name.data(), name.size());
    return p;
}

// The part after the last slash: "/a/b" gives "b", a name without a slash is returned whole, and
// "/" gives an empty name.
QByteArray baseName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// A path as a folder and a name in it. A folder tree may go deeper than
// the system takes a whole path (PATH_MAX): the folders of such a path are
// opened one part at a time, so that an item down there is seen as it is
// rather than as gone.
class PathAt {
public:
    // Begins with the whole path and AT_FDCWD, which the *at calls treat like a plain path. The
    // split is made from PATH_MAX bytes on, because the closing NUL counts too: with a PATH_MAX of
    // 4096, a path of 4095 bytes still fits and one of 4096 does not.
    explicit PathAt(const QByteArray& path) : m_name(path)
    {
        const qsizetype slash = path.lastIndexOf('/');
        if (path.size() < PATH_MAX || slash < 0)
            return;
        // O_PATH gives a descriptor that serves as a starting point for the *at calls and asks for
        // no read permission on the folder itself.
        const int fd = OpenFolderByParts(path.left(slash), O_PATH);
        if (fd < 0)
            return;  // then the whole path fails, as the system would say
        m_dir = fd;
        m_name = path.mid(slash + 1);
    }
    ~PathAt()
    {
        // AT_FDCWD means that nothing was opened, either because the path was short or because
        // opening its folder failed.
        if (m_dir != AT_FDCWD)
            ::close(m_dir);
    }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // has gone to another file.
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;
    int dir() const { return m_dir; }
    // Points into this object, so the PathAt has to live until the system call that uses the
    // pointer has returned.
    const char* name() const { return m_name.constData(); }

private:
    int m_dir = AT_FDCWD;
    QByteArray m_name;
};

// Status of the item itself: a link is reported as a link, so this also succeeds for one whose
// target is missing. Nonzero means failure.
int lstatPath(const QByteArray& path, struct stat& st)
{
    const PathAt at(path);
    return ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW);
}

// Like lstatPath, but follows a final link. Where lstatPath succeeds and this fails, the callers
// treat the item as a dangling link and go on with the link's own status.
int statPath(const QByteArray& path, struct stat& st)
{
    const PathAt at(path);
    return ::fstatat(at.dir(), at.name(), &st, 0);
}

// Asks with the effective user and group, the ones later file actions run under, and follows
// links. A missing item or an unreadable way to it also answers false.
bool mayAccess(const QByteArray& path, int mode)
{
    const PathAt at(path);
    return ::faccessat(at.dir(), at.name(), mode, AT_EACCESS) == 0;
}

// `flags` decides about links: 0 asks the target, AT_SYMLINK_NOFOLLOW the link itself. What the
// file system could not supply is missing from stx_mask, so a caller checks that before it uses an
// optional field.
int statxPath(const QByteArray& path, int flags, unsigned mask, struct statx& sx)
{
    const PathAt at(path);
    return ::statx(at.dir(), at.name(), flags, mask, &sx);
}

// With `restoreMoved`, a file that a killed move left under a hidden name
// in the folder gets its name back first, so that the user finds it where
// it was (once per folder and run).
DIR* openFolder(const QByteArray& path, bool restoreMoved = false)
{
    const PathAt at(path);
    const int fd = ::openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Has to run before the listing is made, or the restored file would be missing from it under
    // its own name.
    if (fd >= 0 && restoreMoved)
        qm::transfer::RestoreMovedAsideOnce(fd);
    DIR* dir = fd < 0 ? nullptr : qm::fs::listFolder(fd);
    // `fd` is closed here whether or not a listing was made. The returned DIR belongs to the
    // caller, who ends it with closedir.
    if (fd >= 0)
        ::close(fd);
    return dir;
}

// Closes a listing on every way out, also when a caller's callback fails
// in the middle of it: an open listing holds a descriptor.
struct ListingCloser {
    // closedir also ends the descriptor that dirfd gives, so status calls relative to a listing
    // must come while its Listing still lives.
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

// A link to a folder counts as a folder. A dangling link, a missing path and one that cannot be
// reached answer false.
bool isDirectory(const QByteArray& path)
{
    struct stat st {};
    return statPath(path, st) == 0 && S_ISDIR(st.st_mode);
}

// Access on a read-only file system is refused here too, even where the permission bits would
// allow writing.
bool isWritable(const QByteArray& path)
{
    return mayAccess(path, W_OK);
}

// Items of a relative list one after another (the list is valid).
const uint8_t* firstItem(QByteArrayView list)
{
    // A list ends with an item size of zero in two bytes, so a list of just those two holds no
    // item. The null answer is what callers take as "the folder itself".
    if (list.size() < 2 || ReadCb(reinterpret_cast<const uint8_t*>(list.data())) == 0)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(list.data());
}

// The size at the head of an item counts the whole item, its own two bytes included. The rest
// keeps the terminator: a 20-byte item in a 22-byte list leaves 2 bytes, so callers test for a
// last item with size() <= 2. The list must hold at least one item.
QByteArrayView restAfterFirst(QByteArrayView list)
{
    const uint16_t cb = ReadCb(reinterpret_cast<const uint8_t*>(list.data()));
    return list.sliced(cb);
}

// Copies the first item and closes it with a terminator of its own, which makes it a complete list
// that bindToObject can join to another.
QByteArray firstItemList(QByteArrayView list)
{
    const uint16_t cb = ReadCb(reinterpret_cast<const uint8_t*>(list.data()));
    QByteArray one(list.data(), cb);
    one.append(2, '\0');
    return one;
}

// The file systems whose link count says how many subfolders a folder has.
bool countsSubfolders(const QByteArray& path)
{
    struct statfs fs {};
    const PathAt at(path);
    // The file system is asked through a descriptor, as fstatfs has no form that takes a folder
    // and a name; this way PathAt still serves paths past PATH_MAX.
    const int fd = ::openat(at.dir(), at.name(), O_PATH | O_CLOEXEC);
    const int r = fd < 0 ? -1 : ::fstatfs(fd, &fs);
    if (fd >= 0)
        ::close(fd);
    // Not knowing counts as "does not count subfolders", and getAttributesOf then keeps its
    // subfolder hint rather than hiding children.
    if (r != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == 0xEF53UL /* ext2/3/4 */ || type == 0x58465342UL /* xfs */ || type == 0x01021994UL /* tmpfs */;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Orders by unsigned byte value, and a prefix before the longer name: "ab" before "abc". It
// answers 0 for identical bytes alone, which is why the name and item comparisons use it as their
// last word.
int compareBytes(QByteArrayView a, QByteArrayView b)
{
    // An empty view may have no data pointer at all, which memcmp must not see.
    const qsizetype common = std::min(a.size(), b.size());
    const int c = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0;
    if (c != 0)
        return sign(c);
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// One collator per thread, set up at its first use there, so sorting on several threads needs no
// lock. It is handed out by reference: a setting changed by a caller would stay changed for that
// thread.
QCollator& threadCollator()
{
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        // Compares runs of digits as numbers, so "file2" comes before "file10".
        c.setNumericMode(true);
        return c;
    }();
    return collator;
}

// Case-insensitive, with runs of digits compared by value: the order the C
// locale's collator (a plain comparison) does not give.
int naturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Two digit runs that meet are compared as numbers. For "a007b" and "a12" the runs "007"
        // and "12" lose their leading zeros and become "7" and "12"; one digit against two puts
        // "a007b" first.
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QStringView na = QStringView(a).sliced(i, ei - i), nb = QStringView(b).sliced(j, ej - j);
            while (na.size() > 1 && na[0] == u'0') na = na.sliced(1);
            while (nb.size() > 1 && nb[0] == u'0') nb = nb.sliced(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order like their digits. Nothing is converted to an integer, so a run of any length
            // cannot overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            if (const int c = na.compare(nb); c != 0)
                return sign(c);
            // Equal numbers are skipped whole, also when written at different lengths. "a7" and
            // "a007" therefore come out equal here, and compareNames decides between them by their
            // bytes.
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One text has run out: the one with something left sorts after the other, so "ab" precedes
    // "abc".
    return i < a.size() ? 1 : (j < b.size() ? -1 : 0);
}

// Compares names as text, then as bytes where the text is equal. "README" and "Readme" differ only
// in case, so the bytes decide: "E" (0x45) is below "e" (0x65) and "README" comes first. Two
// different names thus never compare as 0, not even when both decode to the same text.
int compareNames(QByteArrayView a, QByteArrayView b)
{
    const QString ta = QFile::decodeName(a.toByteArray()), tb = QFile::decodeName(b.toByteArray());
    QCollator& collator = threadCollator();
    const int c = collator.locale().language() == QLocale::C ? naturalCompare(ta, tb) : sign(collator.compare(ta, tb));
    return c != 0 ? c : compareBytes(a, b);
}

// Folders come before files. This goes by the folder mark stored in the item and not by the disk,
// so the order of two given items does not change under a sort.
int compareEntries(const ItemView& a, const ItemView& b)
{
    if (a.isFolderHint() != b.isFolderHint())
        return a.isFolderHint() ? -1 : 1;
    return compareNames(a.name(), b.name());
}

// Rank of a Desktop child: Home, then the virtual folders by id, then entries.
int desktopRank(const ItemView& v)
{
    // Home gets 0 and ordinary entries 16, so the ids of the virtual folders have to stay between
    // the two to keep their place.
    switch (v.kind) {
    case kKindAnchor: return 0;
    case kKindVirtual: return v.virtualId();
    default: return 16;
    }
}

QString mountDisplayName(const QByteArray& mountPoint, const MountEntry* mount)
{
    if (mountPoint == "/")
        return QStringLiteral("File System");
    // A labelled block device is named by its label.
    if (mount && mount->source.startsWith("/dev/")) {
        // The mount's source may itself be a link, so both sides are compared by their resolved
        // paths. canonicalFilePath is empty for a path that does not exist, and the test for that
        // below keeps such a source from matching a broken label link.
        const QString source = QFileInfo(QString::fromLocal8Bit(mount->source)).canonicalFilePath();
        QDir labels(QStringLiteral("/dev/disk/by-label"));
        // The label entries are links to device nodes, which QDir lists only when QDir::System is
        // among the filters.
        for (const QFileInfo& fi : labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (!source.isEmpty() && fi.canonicalFilePath() == source) {
                QString label = fi.fileName();
                // The link names write a space in a label as the four characters \x20:
                // "My\x20Disk" is shown as "My Disk".
                label.replace(QStringLiteral("\\x20"), QStringLiteral(" "));
                return label;
            }
        }
    }
    return QFile::decodeName(baseName(mountPoint));
}

// A folder that leads back to one of the folders above it on its own path
// (through a link) shows no children, so every walk of the tree ends.
bool leadsToAncestor(const QByteArray& path)
{
    struct stat self {};
    if (path == "/" || statPath(path, self) != 0)
        return false;
    qsizetype slash = path.lastIndexOf('/');
    while (slash >= 0) {
        const QByteArray up = slash == 0 ? QByteArray("/") : path.left(slash);
        struct stat st {};
        // Device and inode together identify a folder whatever name led to it. For "/a/b/up", a
        // link to "/a", the loop tries "/a/b" first and then "/a", where both numbers match. This
        // costs one status call for each folder above.
        if (statPath(up, st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino)
            return true;
        // The search must end at the root: a start position of -1 means the last character to
        // lastIndexOf, so going on from slash 0 would begin again at the end of the path.
        if (slash == 0)
            break;
        slash = path.lastIndexOf('/', slash - 1);
    }
    return false;
}

bool isHiddenName(QByteArrayView name) { return !name.isEmpty() && name[0] == '.'; }

// Gives no text rather than one that would name another file, or none, once it is encoded again.
QString decodedOrEmpty(const QByteArray& raw)
{
    return IsDecodableName(raw) ? QFile::decodeName(raw) : QString();
}

} // namespace

// ---------------------------------------------------------------------------

namespace ShellPlaces {

QByteArray Home()
{
    // An unset or relative HOME makes the root the home folder, so the result is never empty and
    // the folders built on it stay absolute.
    QByteArray h = envPath("HOME");
    if (h.isEmpty() || IsValidAnchorPath(h))
        return h.isEmpty() ? QByteArray("/") : h;
    // The Desktop's Home item names the folder as it is written: "//" and
    // "." (which the system reads as nothing) would make an item no saved
    // list can be read back with, so they go; ".." is resolved on disk.
    QList<QByteArray> parts = h.split('/');
    // Splitting "/home//u/./x" gives empty parts and a "."; without them it is joined again as
    // "/home/u/x".
    parts.removeAll(QByteArray());
    parts.removeAll(QByteArray("."));
    h = "/" + parts.join('/');
    // The disk is asked only when the tidied text is still no valid anchor. If realpath fails too,
    // the tidied text is returned as it is.
    if (!IsValidAnchorPath(h)) {
        // realpath allocates its answer with malloc, hence free as the deleter.
        const std::unique_ptr<char, decltype(&::free)> real(::realpath(h.constData(), nullptr), &::free);
        if (real && IsValidAnchorPath(real.get()))
            h = real.get();
    }
    return h;
}

// Empty when there is no desktop folder apart from Home. A line XDG_DESKTOP_DIR="$HOME/" leads
// there as well: UserDir cuts the closing slash, and the result equals Home. The Desktop then
// shows Home and the virtual folders but no entries of its own.
QByteArray DesktopDirectory()
{
    const QByteArray d = UserDir("DESKTOP", "Desktop");
    if (d.isEmpty() || d == Home() || !isDirectory(d))
        return {};
    return d;
}

// A relative XDG_DATA_HOME counts as not set, since envPath drops it; the same holds for the
// config and cache folders below.
QByteArray DataHome()
{
    QByteArray d = envPath("XDG_DATA_HOME");
    return d.isEmpty() ? joinPath(Home(), ".local/share") : d;
}

QByteArray ConfigHome()
{
    QByteArray d = envPath("XDG_CONFIG_HOME");
    return d.isEmpty() ? joinPath(Home(), ".config") : d;
}

QByteArray CacheHome()
{
    QByteArray d = envPath("XDG_CACHE_HOME");
    return d.isEmpty() ? joinPath(Home(), ".cache") : d;
}

// Looks up the folder for `key`, such as "DOCUMENTS". With Home at "/home/u", the value
// "$HOME/Docs" loses its quotes and becomes "/home/u/Docs". Without a usable line the answer is
// `fallback` below Home, and whether the folder exists is left to the caller.
QByteArray UserDir(const char* key, const char* fallback)
{
    // Lines such as XDG_DOCUMENTS_DIR="$HOME/Documents".
    const QByteArray dirs = qm::fs::readUserFoldersFile(QFile::decodeName(ConfigHome()));
    const QByteArray wanted = QByteArray("XDG_") + key + "_DIR=";
    for (QByteArray line : dirs.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(wanted))
            continue;
        QByteArray value = line.mid(wanted.size());
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // Only a leading $HOME is replaced; mid(5) skips its five characters.
        if (value.startsWith("$HOME"))
            value = Home() + value.mid(5);
        while (value.size() > 1 && value.endsWith('/'))
            value.chop(1);
        // A value that is still not absolute is passed over and the search goes on, so the first
        // absolute one wins.
        if (value.startsWith('/'))
            return value;
    }
    return joinPath(Home(), fallback);
}

QByteArray DocumentsDirectory()
{
    // Asked for every folder whose icon is drawn: the folders file is read
    // again only when its place or its time stamp changes.
    static std::mutex lock;
    // What the cached path was worked out from. Home belongs to it because "$HOME" and the
    // fallback both depend on it; an empty cachedPath means that nothing has been worked out yet.
    static QByteArray cachedConfig, cachedHome, cachedPath;
    static struct timespec cachedTime {};
    const QByteArray config = ConfigHome();
    const QByteArray home = Home();
    struct stat st {};
    // A missing file gets a time of zero, so its appearing or vanishing changes the stamp just as
    // an edit does.
    const bool present = ::stat((config + "/user-dirs.dirs").constData(), &st) == 0;
    const struct timespec time = present ? st.st_mtim : timespec{};
    // Guards the cached values, which are shared by all threads. UserDir runs under this lock, so
    // it must not come back to this function. The returned copy is made before the lock is
    // released.
    std::lock_guard guard(lock);
    if (cachedPath.isEmpty() || config != cachedConfig || home != cachedHome
        || time.tv_sec != cachedTime.tv_sec || time.tv_nsec != cachedTime.tv_nsec) {
        cachedConfig = config;
        cachedHome = home;
        cachedTime = time;
        cachedPath = UserDir("DOCUMENTS", "Documents");
    }
    return cachedPath;
}

QByteArray TrashFiles() { return DataHome() + "/Trash/files"; }
QByteArray TrashInfo() { return DataHome() + "/Trash/info"; }

// Where GVfs shows its network mounts as folders. Without a runtime folder the answer is empty,
// and the Network listing leaves that part out.
QByteArray GvfsFolder()
{
    const QByteArray runtime = envPath("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + "/gvfs";
}

} // namespace ShellPlaces

// True when the bytes survive the way to text and back. In a UTF-8 locale a stray byte 0xFF
// decodes to a replacement character, which encodes to other bytes, so that name fails.
bool IsDecodableName(QByteArrayView raw)
{
    const QByteArray bytes = raw.toByteArray();
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

bool IsInTrashFolder(const QByteArray& path)
{
    const auto within = [&path](const QByteArray& folder) {
        // The slash is part of the comparison so that a neighbour such as "Trash-old" is not taken
        // for something inside "Trash". This compares text and resolves no links.
        return !folder.isEmpty() && (path == folder || path.startsWith(folder + '/'));
    };
    if (within(qm::trash::HomeTrashFolder()))
        return true;
    const auto snapshot = MountTable::Current();
    const MountEntry* mount = snapshot->mountOf(path);
    // Left empty for the root mount, since the names appended below start with a slash of their
    // own: "/.Trash-1000" and not "//.Trash-1000".
    const QByteArray top = mount && mount->mountPoint != "/" ? mount->mountPoint : QByteArray();
    const QByteArray uid = QByteArray::number(::geteuid());
    // The two places for a trash on a mounted volume. For user 1000 on "/media/usb" they are
    // "/media/usb/.Trash/1000" and "/media/usb/.Trash-1000".
    return within(top + "/.Trash/" + uid) || within(top + "/.Trash-" + uid);
}

// Walks the items from the Desktop down and builds the place they lead to: an anchor sets the path
// afresh, an entry is appended to it. Computer, anchor "/media/usb", entry "a" gives
// "/media/usb/a". The walk ends at the zero size, so the list must be well formed. Whether the
// resulting path exists is not checked here; BindList does that.
ShellLocation LocateIdList(QByteArrayView list)
{
    ShellLocation loc;
    loc.kind = ShellLocation::Desktop;
    const auto* p = reinterpret_cast<const uint8_t*>(list.data());
    // Two zero bytes are the Desktop itself; anything shorter cannot even hold the terminator.
    if (list.size() < 2)
        return {};
    int index = 0;
    while (ReadCb(p) != 0) {
        const ItemView v = ViewItem(p);
        if (index == 0) {
            if (v.kind == kKindVirtual) {
                switch (v.virtualId()) {
                case vfComputer: loc.kind = ShellLocation::Computer; break;
                case vfNetwork: loc.kind = ShellLocation::Network; break;
                case vfTrash:
                    loc.kind = ShellLocation::Trash;
                    loc.path = ShellPlaces::TrashFiles();
                    break;
                default: return {};
                }
            } else if (v.kind == kKindAnchor) {
                loc.kind = ShellLocation::Path;
                loc.path = v.name().toByteArray();
                loc.isAnchor = true;
            } else {
                const QByteArray desk = ShellPlaces::DesktopDirectory();
                if (desk.isEmpty())
                    return {};
                loc.kind = ShellLocation::Path;
                loc.path = joinPath(desk, v.name());
            }
        } else if (v.kind == kKindAnchor) {
            loc.kind = ShellLocation::Path;
            loc.path = v.name().toByteArray();
            loc.isAnchor = true;
        } else {
            // Read before `kind` is overwritten on the next line, as an entry directly in the
            // trash is recognised by its parent's kind. Once set, the mark stays for the items
            // further down.
            loc.inTrash = loc.inTrash || loc.kind == ShellLocation::Trash;
            loc.kind = ShellLocation::Path;
            loc.path = joinPath(loc.path, v.name());
            loc.isAnchor = false;
        }
        p += ReadCb(p);
        ++index;
    }
    return loc;
}

// Empty for the Desktop and the virtual folders, and also for a path whose bytes text cannot
// carry.
QString IdListToPath(QByteArrayView absoluteList)
{
    const ShellLocation loc = LocateIdList(absoluteList);
    if (loc.kind != ShellLocation::Path)
        return {};
    return decodedOrEmpty(loc.path);
}

// Goes through the parts from left to right and asks the disk only at a "..". If "/a/link" leads
// to "/x/y", then "/a/link/../b" becomes "/x/b", where cutting the text alone would give "/a/b".
// Links that no ".." follows stay as written.
QString ResolveDotComponents(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QByteArray raw = QFile::encodeName(path);
    QList<QByteArray> parts;
    const auto joined = [&parts] { return "/" + parts.join('/'); };
    for (const QByteArray& part : raw.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part != "..") {
            parts.append(part);
            continue;
        }
        if (parts.isEmpty())
            continue;  // "/.." is "/"
        const QByteArray here = joined();
        struct stat st {};
        // Going up from something missing or from a file fails, as it does when the system walks
        // such a path.
        if (::stat(here.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        // Only a link in the last part needs resolving: cutting "sub" from "/link/sub" leaves
        // "/link", which is the same parent folder by another name.
        if (::lstat(here.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char* real = ::realpath(here.constData(), nullptr);
            if (!real)
                return {};
            parts = QByteArray(real).split('/');
            std::free(real);
            parts.removeAll(QByteArray());
        }
        // A link to the root leaves no parts, and ".." from the root stays there.
        if (!parts.isEmpty())
            parts.removeLast();
    }
    return QFile::decodeName(joined());
}

QByteArray CanonicalPathToIdList(const QString& text)
{
    if (!text.startsWith(QLatin1Char('/')))
        return {};
    return CanonicalRawPathToIdList(QFile::encodeName(text));
}

// Builds the list Computer, mount point, then one entry for each part below it. Empty when the
// path is not absolute, does not exist or cannot be held by a valid list.
QByteArray CanonicalRawPathToIdList(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return {};
    // Tolerate "//" and trailing "/" by dropping empty components.
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty())
            continue;
        // Dot parts are refused here, not resolved; ResolveDotComponents is the one that takes
        // them out.
        if (part == "." || part == ".." || part.size() > qsizetype(kMaxNameBytes))
            return {};
        parts.append(part);
    }
    QByteArray normal = "/" + parts.join('/');
    // A path longer than the system takes whole still names an item: its
    // folders are opened one part at a time (only the mount point must fit).
    struct stat st {};
    // Does not follow a link, so a dangling one still gets its list.
    if (lstatPath(normal, st) != 0)
        return {};

    const auto snapshot = MountTable::Current();
    const MountEntry* mount = snapshot->mountOf(normal);
    QByteArray anchor = mount ? mount->mountPoint : QByteArray("/");
    QByteArray list = VirtualItem(vfComputer) + AnchorItem(anchor);
    // How many leading parts the anchor already covers: "/media/usb" has two slashes and covers
    // two, so for "/media/usb/x/y" the loop starts at "x". The root has a slash too but covers no
    // part, hence its own case.
    const qsizetype anchorParts = anchor == "/" ? 0 : anchor.count('/');
    QByteArray walked = anchor;
    for (qsizetype i = anchorParts; i < parts.size(); ++i) {
        walked = joinPath(walked, parts[i]);
        const bool folder = isDirectory(walked);
        // Only the last part may be something other than a folder.
        if (!folder && i + 1 < parts.size())
            return {};
        list += EntryItem(parts[i], folder);
    }
    list.append(2, '\0');
    return ValidateIdList(list) ? list : QByteArray();
}

// ---------------------------------------------------------------------------

ShellFolder::ShellFolder(QByteArray list, ShellLocation location)
    : m_list(std::move(list)), m_location(std::move(location))
{
}

std::shared_ptr<const ShellFolder> ShellFolder::Desktop()
{
    ShellLocation loc;
    loc.kind = ShellLocation::Desktop;
    return std::shared_ptr<const ShellFolder>(new ShellFolder(QByteArray(2, '\0'), loc));
}

// Null when the list leads nowhere or its path is not a folder at this moment. Computer, Network
// and Trash are bound without a look at the disk, so a trash folder that was never made can still
// be opened and shows nothing.
std::shared_ptr<const ShellFolder> ShellFolder::BindList(QByteArrayView absoluteList)
{
    ShellLocation loc = LocateIdList(absoluteList);
    if (loc.kind == ShellLocation::Invalid)
        return nullptr;
    if (loc.kind == ShellLocation::Path && !isDirectory(loc.path))
        return nullptr;
    return std::shared_ptr<const ShellFolder>(new ShellFolder(absoluteList.toByteArray(), std::move(loc)));
}

// `child` may hold several items and is taken relative to this folder. A bare terminator binds
// this same folder again.
std::shared_ptr<const ShellFolder> ShellFolder::bindToObject(QByteArrayView child) const
{
    if (child.size() < 2)
        return nullptr;
    return BindList(JoinLists(m_list, child));
}

// With no item in `child` this is the folder's own path, which callers that need a real child rule
// out with firstItem first. The Trash folder gives an empty path for itself, but its children have
// one.
QByteArray ShellFolder::childPath(QByteArrayView child) const
{
    const uint8_t* item = firstItem(child);
    if (!item)
        return m_location.kind == ShellLocation::Path ? m_location.path : QByteArray();
    const ShellLocation loc = LocateIdList(JoinLists(m_list, child));
    return loc.kind == ShellLocation::Path ? loc.path : QByteArray();
}

// The answer tells whether the folder could be listed, not whether the listing ran to its end:
// when `onChild` returns false the listing stops, and the result is still true. Of the places
// handled here, a folder on disk that cannot be opened answers false.
bool ShellFolder::enumObjects(uint32_t shcontf, const std::function<bool(const QByteArray&)>& onChild) const
{
    const bool wantFolders = shcontf & SHCONTF_FOLDERS;
    const bool wantFiles = shcontf & SHCONTF_NONFOLDERS;
    const bool wantHidden = shcontf & SHCONTF_INCLUDEHIDDEN;
    // Closes the item with a terminator, so that the callback receives a complete one-item list.
    // Its answer is passed back to end or continue the listing.
    auto give = [&](QByteArray item) {
        item.append(2, '\0');
        return onChild(item);
    };

    // Entries of one folder on disk, folder or not by d_type, else by stat.
    auto listPath = [&](const QByteArray& path) {
        // A folder that loops back counts as listed and empty, not as a failure.
        if (leadsToAncestor(path))
            return true;
        const Listing dir(openFolder(path, true));
        if (!dir)
            return false;
        bool go = true;
        while (go) {
            const dirent* e = ::readdir(dir.get());
            if (!e)
                break;
            const QByteArrayView name(e->d_name);
            if (name == "." || name == "..")
                continue;
            if (isHiddenName(name) && !wantHidden)
                continue;
            bool folder = e->d_type == DT_DIR;
            // The directory entry says nothing about where a link leads, and some file systems
            // give no type at all, so the target's status is read. A dangling link fails here and
            // is listed as a file.
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st {};
                folder = ::fstatat(dirfd(dir.get()), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (folder ? !wantFolders : !wantFiles)
                continue;
            // A name that an item cannot hold is left out, since an item made from it could not be
            // read back.
            if (!IsValidEntryName(name))
                continue;
            go = give(EntryItem(name, folder));
        }
        return true;
    };

    switch (m_location.kind) {
    case ShellLocation::Desktop: {
        if (wantFolders) {
            if (!give(AnchorItem(ShellPlaces::Home())))
                return true;
            for (VirtualFolder id : {vfComputer, vfNetwork, vfTrash}) {
                if (!give(VirtualItem(id)))
                    return true;
            }
        }
        const QByteArray desk = ShellPlaces::DesktopDirectory();
        // The result is dropped on purpose of the order above: Home and the virtual folders have
        // already been given, so an unreadable desktop folder does not make the Desktop fail.
        if (!desk.isEmpty())
            listPath(desk);
        return true;
    }
    case ShellLocation::Computer: {
        if (!wantFolders)
            return true;
        if (!give(AnchorItem("/")))
            return true;
        for (const MountEntry& m : MountTable::Current()->mounts) {
            if (!IsValidAnchorPath(m.mountPoint))
                continue;
            if (!give(AnchorItem(m.mountPoint)))
                return true;
        }
        return true;
    }
    case ShellLocation::Network: {
        if (!wantFolders)
            return true;
        for (const MountEntry& m : MountTable::Current()->mounts) {
            // The conditions are checked from left to right, so the callback runs for valid remote
            // mounts alone, and its false answer ends the listing.
            if (m.remote && IsValidAnchorPath(m.mountPoint) && !give(AnchorItem(m.mountPoint)))
                return true;
        }
        const QByteArray gvfs = ShellPlaces::GvfsFolder();
        if (gvfs.isEmpty())
            return true;
        if (const Listing dir{::opendir(gvfs.constData())}) {
            while (const dirent* e = ::readdir(dir.get())) {
                const QByteArrayView name(e->d_name);
                if (name == "." || name == "..")
                    continue;
                const QByteArray full = joinPath(gvfs, name);
                if (isDirectory(full) && IsValidAnchorPath(full) && !give(AnchorItem(full)))
                    break;
            }
        }
        return true;
    }
    case ShellLocation::Trash:
        listPath(m_location.path);  // an empty or missing trash lists nothing
        return true;
    case ShellLocation::Path:
        return listPath(m_location.path);
    case ShellLocation::Invalid:
        break;
    }
    return false;
}

// Gives `child` as a listing with the same flags would show it now, or an empty list when it is
// gone or filtered out. One entry of a folder on disk is checked by its name, without reading the
// folder; anything else is searched for in a full listing.
QByteArray ShellFolder::currentChild(QByteArrayView child, uint32_t shcontf) const
{
    const uint8_t* item = firstItem(child);
    const bool entry = item && restAfterFirst(child).size() <= 2 && ViewItem(item).kind == kKindEntry;
    if (entry && (m_location.kind == ShellLocation::Path || m_location.kind == ShellLocation::Trash)) {
        // The same rules as the listing's, for one name.
        const QByteArrayView name = ViewItem(item).name();
        if (leadsToAncestor(m_location.path) || !IsValidEntryName(name))
            return {};
        if (isHiddenName(name) && !(shcontf & SHCONTF_INCLUDEHIDDEN))
            return {};
        const QByteArray path = joinPath(m_location.path, name);
        struct stat st {};
        if (lstatPath(path, st) != 0)
            return {};
        bool folder = S_ISDIR(st.st_mode);
        // When the target is missing, `folder` becomes false, so a dangling link passes as a file
        // just as it does in enumObjects.
        if (S_ISLNK(st.st_mode))
            folder = statPath(path, st) == 0 && S_ISDIR(st.st_mode);
        if (folder ? !(shcontf & SHCONTF_FOLDERS) : !(shcontf & SHCONTF_NONFOLDERS))
            return {};
        QByteArray found = EntryItem(name, folder);
        found.append(2, '\0');
        // The item is rebuilt from the disk and compared with the one asked for. If "x" was a file
        // and is now a folder, the marks differ and the old item counts as gone.
        return compareIDs(0, found, child) == 0 ? found : QByteArray();
    }
    QByteArray found;
    // Returning true asks for the next child and false stops, so the listing is read no further
    // than the match.
    enumObjects(shcontf, [&](const QByteArray& c) {
        if (compareIDs(0, c, child) != 0)
            return true;
        found = c;
        return false;
    });
    return found;
}

// `mask` also saves work: write access, the parent's rights, the link count and the statx flags
// are looked up only when one of their bits is asked for. Bits found along the way without being
// asked for are cut off at the end.
uint32_t ShellFolder::getAttributesOf(QByteArrayView child, uint32_t mask) const
{
    const uint8_t* item = firstItem(child);
    if (!item) {
        // The folder itself: only the Desktop has no parent to ask.
        if (m_location.kind == ShellLocation::Desktop)
            return mask & (SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_VALIDATE | SFGAO_DROPTARGET);
        return 0;
    }
    const ItemView v = ViewItem(item);
    if (v.kind == kKindVirtual && restAfterFirst(child).size() <= 2) {
        switch (v.virtualId()) {
        case vfComputer: return mask & (SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_VALIDATE);
        case vfNetwork: return mask & (SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_VALIDATE);
        case vfTrash: return mask & (SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_VALIDATE | SFGAO_DROPTARGET);
        default: return 0;
        }
    }
    const ShellLocation loc = LocateIdList(JoinLists(m_list, child));
    if (loc.kind != ShellLocation::Path)
        return 0;
    const QByteArray& path = loc.path;
    // A mount root's marks come from the mount table; a network mount that
    // hangs must not stall questions that need nothing else.
    uint32_t mountBits = 0;
    if (loc.isAnchor) {
        const auto snapshot = MountTable::Current();
        if (const MountEntry* m = snapshot->find(path)) {
            if (m->removable)
                mountBits |= SFGAO_REMOVABLE;
            if (m->remote)
                mountBits |= SFGAO_ISSLOW;
        }
        // Returns before the first status call when the mount is remote and nothing but these two
        // marks is asked for.
        if ((mountBits & SFGAO_ISSLOW) && !(mask & ~(SFGAO_ISSLOW | SFGAO_REMOVABLE)))
            return mountBits & mask;
    }
    struct stat lst {};
    // An item that is gone, or a mount that does not answer, keeps just the marks from the mount
    // table.
    if (lstatPath(path, lst) != 0)
        return mountBits & mask;
    uint32_t a = SFGAO_VALIDATE | mountBits;
    struct stat st = lst;
    const bool isLink = S_ISLNK(lst.st_mode);
    if (isLink) {
        a |= SFGAO_LINK;
        if (statPath(path, st) != 0)
            st = lst;  // dangling
    }
    const bool folder = S_ISDIR(st.st_mode);
    const bool inTrash = loc.inTrash || IsInTrashFolder(path);
    // Text interfaces could not hand on a path that fails to decode, so such an item is not
    // presented as part of the file system, just like one in the trash. It also gets no CANLINK
    // and no FILESYSANCESTOR.
    const bool fileSystem = !inTrash && IsDecodableName(path);
    if (folder)
        a |= SFGAO_FOLDER;
    if (fileSystem)
        a |= SFGAO_FILESYSTEM | SFGAO_CANLINK;
    if (folder && fileSystem)
        a |= SFGAO_FILESYSANCESTOR;
    const QByteArray name = baseName(path);
    if (!loc.isAnchor && isHiddenName(name))
        a |= SFGAO_HIDDEN | SFGAO_GHOSTED;
    if (mask & (SFGAO_READONLY | SFGAO_DROPTARGET)) {
        // Follows links: a link to a writable folder is a drop target, and one whose target is
        // missing counts as read-only.
        const bool writable = isWritable(path);
        if (!writable)
            a |= SFGAO_READONLY;
        else if (folder)
            a |= SFGAO_DROPTARGET;
    }
    if ((mask & SFGAO_CANCOPY) && mayAccess(path, R_OK))
        a |= SFGAO_CANCOPY;
    // What lies in the trash is the trash's: renamed, moved or deleted by
    // path, it would part from the record that restores it.
    if (!loc.isAnchor && !inTrash && (mask & (SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_CANMOVE))) {
        // Renaming, deleting and moving change the folder that holds the entry, so the parent's
        // rights decide and not those of the item. For "/x" the slash is at 0 and the parent is
        // "/".
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : path.left(slash);
        struct stat pst {};
        bool may = isWritable(parent) && statPath(parent, pst) == 0;
        // In a sticky folder only the owner of the entry or of the folder may.
        if (may && (pst.st_mode & S_ISVTX)) {
            const uid_t me = ::geteuid();
            // Uses the owner from `lst`, the link's own status, because the link is what would go
            // and not its target.
            may = me == 0 || me == lst.st_uid || me == pst.st_uid;
        }
        if (may)
            a |= SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_CANMOVE;
    }
    // A folder's links are its name, its own "." and the ".." of each subfolder: three subfolders
    // make 5, none makes 2. Where the count has no such meaning the mark is set without looking,
    // so a folder may appear expandable and turn out to have nothing below it.
    if (folder && (mask & SFGAO_HASSUBFOLDER)) {
        // A hint only: two links mean no subfolder where the file system counts them.
        if (!(st.st_nlink == 2 && countsSubfolders(path)))
            a |= SFGAO_HASSUBFOLDER;
    }
    if (mask & (SFGAO_COMPRESSED | SFGAO_ENCRYPTED)) {
        struct statx sx {};
        if (statxPath(path, 0, STATX_BASIC_STATS, sx) == 0) {
            // stx_attributes_mask names the flags the file system reports at all; a bit outside it
            // says nothing either way.
            if (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_COMPRESSED)
                a |= SFGAO_COMPRESSED;
            if (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED)
                a |= SFGAO_ENCRYPTED;
        }
    }
    // The file actions take an item by its whole path, which the system
    // refuses past PATH_MAX: such an item is shown, but offers none of them.
    if (path.size() >= PATH_MAX)
        a &= ~(SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK | SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_DROPTARGET);
    return a & mask;
}

// Brings each request down to a folder and one item in it: an empty `child` is passed to the
// parent folder, a longer list goes down one folder at a time, and the last item is named here.
// The flags travel along unchanged.
QString ShellFolder::getDisplayNameOf(QByteArrayView child, uint32_t shgdn) const
{
    const bool parsing = shgdn & SHGDN_FORPARSING;
    const bool addressBar = shgdn & SHGDN_FORADDRESSBAR;
    const bool inFolder = shgdn & SHGDN_INFOLDER;
    const uint8_t* item = firstItem(child);
    if (!item) {
        // The folder itself.
        switch (m_location.kind) {
        case ShellLocation::Desktop: {
            if (!parsing && !addressBar)
                return QStringLiteral("Desktop");
            const QByteArray desk = ShellPlaces::DesktopDirectory();
            return decodedOrEmpty(desk.isEmpty() ? ShellPlaces::Home() : desk);
        }
        default: {
            const QByteArray parentList = [&] {
                // Ask the parent folder about our last item.
                const auto* p = reinterpret_cast<const uint8_t*>(m_list.constData());
                // Stops with `last` at the start of the final item. For a list A, B, terminator
                // the part before it is A, which names the parent; what is left, B with the
                // terminator, is the child to ask about.
                const uint8_t* last = p;
                while (ReadCb(p) != 0) {
                    last = p;
                    p += ReadCb(p);
                }
                return QByteArray(m_list.constData(), qsizetype(last - reinterpret_cast<const uint8_t*>(m_list.constData())));
            }();
            QByteArray parent = parentList;
            parent.append(2, '\0');
            const auto folder = BindList(parent);
            if (!folder)
                return {};
            return folder->getDisplayNameOf(QByteArrayView(m_list).sliced(parentList.size()), shgdn);
        }
        }
    }
    const bool lastItem = restAfterFirst(child).size() <= 2;
    // Each step binds the next folder, so the name is empty if one on the way no longer exists.
    if (!lastItem) {
        const auto sub = bindToObject(firstItemList(child));
        return sub ? sub->getDisplayNameOf(restAfterFirst(child), shgdn) : QString();
    }
    const ItemView v = ViewItem(item);
    if (v.kind == kKindVirtual) {
        // Indexed by the virtual folder's id, which starts at 1, hence the empty first places.
        // parseDisplayName on the Desktop accepts the same tokens.
        static const char* const kNames[] = {"", "Computer", "Network", "Trash"};
        static const char* const kTokens[] = {"", "shell:computer", "shell:network", "shell:trash"};
        const uint8_t id = v.virtualId();
        if (id < 1 || id > 3)
            return {};
        // The address bar takes precedence over parsing: both flags together give "Computer",
        // parsing alone gives "shell:computer".
        if (parsing && !addressBar)
            return QString::fromLatin1(kTokens[id]);
        return QString::fromLatin1(kNames[id]);
    }
    if (v.kind == kKindAnchor) {
        const QByteArray path = v.name().toByteArray();
        // An anchor directly on the Desktop is the Home item; in the other folders an anchor is a
        // mount point.
        const bool home = m_location.kind == ShellLocation::Desktop;
        if (parsing || addressBar)
            return decodedOrEmpty(path);
        if (home)
            return QStringLiteral("Home");
        const auto snapshot = MountTable::Current();
        return mountDisplayName(path, snapshot->find(path));
    }
    const QByteArray name = v.name().toByteArray();
    if (parsing || addressBar) {
        // Parsing within the folder wants the bare name, which parseDisplayName of this same
        // folder reads back. The address bar gets the whole path even with the in-folder flag set.
        if (inFolder && !addressBar)
            return decodedOrEmpty(name);
        const ShellLocation loc = LocateIdList(JoinLists(m_list, child));
        return loc.kind == ShellLocation::Path ? decodedOrEmpty(loc.path) : QString();
    }
    // Plain display shows a name that does not decode too, with replacement characters; the
    // parsing forms above return nothing for it.
    return QFile::decodeName(name);
}

// Turns text into a list relative to this folder. The Desktop takes the shell: tokens and absolute
// paths, Computer absolute paths, and a folder on disk or the trash a relative path of one or more
// names. Network parses nothing.
QByteArray ShellFolder::parseDisplayName(const QString& text) const
{
    if (text.isEmpty())
        return {};
    if (m_location.kind == ShellLocation::Desktop) {
        static const struct { const char* token; VirtualFolder id; } kTokens[] = {
            {"shell:computer", vfComputer}, {"shell:network", vfNetwork}, {"shell:trash", vfTrash}};
        for (const auto& t : kTokens) {
            if (text.compare(QLatin1String(t.token), Qt::CaseInsensitive) == 0)
                return MakeList({VirtualItem(t.id)});
        }
        return CanonicalPathToIdList(text);
    }
    if (m_location.kind == ShellLocation::Computer) {
        const QByteArray list = CanonicalPathToIdList(text);
        // The list starts with the Computer item; since the answer is relative to Computer, that
        // first item is cut off.
        return list.isEmpty() ? QByteArray() : list.mid(ReadCb(reinterpret_cast<const uint8_t*>(list.constData())));
    }
    if (m_location.kind != ShellLocation::Path && m_location.kind != ShellLocation::Trash)
        return {};
    if (text.startsWith(QLatin1Char('/')))
        return {};
    QByteArray list;
    QByteArray walked = m_location.path;
    const QList<QByteArray> parts = QFile::encodeName(text).split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts[i];
        // An empty last part comes from a closing slash, so "a/b/" is read like "a/b".
        if (part.isEmpty() && i + 1 == parts.size())
            break;
        if (!IsValidEntryName(part))
            return {};
        walked = joinPath(walked, part);
        struct stat st {};
        // Also fails when an earlier part is not a folder, since the path then leads through a
        // file.
        if (lstatPath(walked, st) != 0)
            return {};
        list += EntryItem(part, isDirectory(walked));
    }
    if (list.isEmpty())
        return {};
    list.append(2, '\0');
    return list;
}

// A total order for sorting that also serves as the test for sameness: 0 means that the lists hold
// the same items byte for byte. An empty list sorts before one with items. Only the kind of this
// folder matters, not its path, and the disk is not read.
int ShellFolder::compareIDs(int /*column*/, QByteArrayView a, QByteArrayView b) const
{
    const uint8_t* ia = firstItem(a);
    const uint8_t* ib = firstItem(b);
    if (!ia || !ib)
        return ia ? 1 : (ib ? -1 : 0);
    const ItemView va = ViewItem(ia);
    const ItemView vb = ViewItem(ib);
    int c = 0;
    switch (m_location.kind) {
    case ShellLocation::Desktop: {
        const int ra = desktopRank(va), rb = desktopRank(vb);
        if (ra != rb)
            c = ra < rb ? -1 : 1;
        else if (va.kind == kKindEntry)
            c = compareEntries(va, vb);
        else
            c = compareBytes(va.name(), vb.name());
        break;
    }
    case ShellLocation::Computer:
    case ShellLocation::Network: {
        // The root file system comes first; the other mounts follow by name.
        const bool rootA = va.name() == "/", rootB = vb.name() == "/";
        if (rootA != rootB)
            c = rootA ? -1 : 1;
        else
            c = compareNames(va.name(), vb.name());
        break;
    }
    default:
        c = compareEntries(va, vb);
        break;
    }
    // Items that rank alike by name can still differ in their remaining bytes, and without this
    // step they would be taken for one.
    if (c == 0)
        c = compareBytes(QByteArrayView(ia, ReadCb(ia)), QByteArrayView(ib, ReadCb(ib)));
    if (c != 0)
        return c;
    // Same first item: the deeper lists go on below it.
    const QByteArrayView ra = restAfterFirst(a), rb = restAfterFirst(b);
    // When one list ends here, it is the parent of the other and comes first.
    if (ra.size() <= 2 || rb.size() <= 2)
        return ra.size() == rb.size() ? 0 : (ra.size() < rb.size() ? -1 : 1);
    // What lies below is ordered as the contents of a folder on disk. compareIDs reads nothing but
    // the location's kind, so a folder object without a list or path is enough for the next step.
    ShellLocation below;
    below.kind = ShellLocation::Path;
    const ShellFolder sub(QByteArray(), below);
    return sub.compareIDs(0, ra, rb);
}

// ---------------------------------------------------------------------------

bool ShellFolder::findData(QByteArrayView child, ShellFindData& out) const
{
    // Cleared first, so a failed call leaves no data from an earlier item.
    out = ShellFindData();
    const QByteArray path = firstItem(child) ? childPath(child) : QByteArray();
    if (path.isEmpty())
        return false;
    struct stat lst {};
    if (lstatPath(path, lst) != 0)
        return false;
    struct stat st = lst;
    out.isLink = S_ISLNK(lst.st_mode);
    if (out.isLink && statPath(path, st) != 0)
        st = lst;  // dangling: the link's own data
    out.name = baseName(path);
    out.isDirectory = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    // An anchor is shown even when the last part of its path starts with a dot.
    out.hidden = isHiddenName(out.name) && !LocateIdList(JoinLists(m_list, child)).isAnchor;
    out.readOnly = !isWritable(path);
    out.size = out.isRegular ? int64_t(st.st_size) : 0;
    out.mtimeSec = st.st_mtim.tv_sec;
    out.mtimeNsec = st.st_mtim.tv_nsec;
    out.atimeSec = st.st_atim.tv_sec;
    out.atimeNsec = st.st_atim.tv_nsec;
    // Not every file system records a creation time; the modification time stands in until statx
    // supplies the real one.
    out.birthSec = out.mtimeSec;
    out.birthNsec = out.mtimeNsec;
    struct statx sx {};
    // For a dangling link `st` was set back to the link's own status, so both inodes are equal and
    // the link itself is asked. With a working link they normally differ and the target is asked,
    // which matches the sizes and times taken above.
    if (statxPath(path, out.isLink && st.st_ino == lst.st_ino ? AT_SYMLINK_NOFOLLOW : 0, STATX_BTIME, sx) == 0) {
        if (sx.stx_mask & STATX_BTIME) {
            out.birthSec = sx.stx_btime.tv_sec;
            out.birthNsec = sx.stx_btime.tv_nsec;
        }
        out.compressed = sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_COMPRESSED;
        out.encrypted = sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED;
    }
    return true;
}

// Accepts a single anchor item only; a longer list or an entry inside a mount answers false.
bool ShellFolder::isRemoteMountRoot(QByteArrayView child) const
{
    const uint8_t* item = firstItem(child);
    if (!item || restAfterFirst(child).size() > 2)
        return false;
    const ItemView v = ViewItem(item);
    if (v.kind != kKindAnchor)
        return false;
    const MountEntry* m = MountTable::Current()->find(v.name().toByteArray());
    return m && m->remote;
}

// Device and inode stay with a file through a rename inside its file system, which lets
// childrenWithIdentities find it under its new name. A link is identified as itself. Only a single
// entry has an identity here, not an anchor or a virtual folder.
bool ShellFolder::childIdentity(QByteArrayView child, ShellItemIdentity& out) const
{
    out = ShellItemIdentity();
    const uint8_t* item = firstItem(child);
    if (!item || restAfterFirst(child).size() > 2 || ViewItem(item).kind != kKindEntry)
        return false;
    const QByteArray path = childPath(child);
    struct stat st {};
    if (path.isEmpty() || lstatPath(path, st) != 0)
        return false;
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    out.known = true;
    return true;
}

// The answer runs parallel to `ids`: place i holds the one-item list for ids[i], or stays empty
// when nothing matched. Of several hard links to one file, the first that the listing yields is
// taken.
QList<QByteArray> ShellFolder::childrenWithIdentities(const QList<ShellItemIdentity>& ids) const
{
    QList<QByteArray> found(ids.size());
    QByteArray folderPath;
    if (m_location.kind == ShellLocation::Path || m_location.kind == ShellLocation::Trash)
        folderPath = m_location.path;
    else if (m_location.kind == ShellLocation::Desktop)
        folderPath = ShellPlaces::DesktopDirectory();
    DIR* dir = folderPath.isEmpty() || ids.isEmpty() ? nullptr : openFolder(folderPath);
    if (!dir)
        return found;
    qsizetype left = ids.size();
    // Ends early once each identity has its entry. One marked as not known is never matched, so
    // the folder is then read to its end.
    while (left > 0) {
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        const QByteArrayView name(e->d_name);
        if (name == "." || name == ".." || !IsValidEntryName(name))
            continue;
        struct stat st {};
        bool statted = false;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // The listing's inode number sorts out nearly every name
            // without asking the disk.
            if (!found[i].isEmpty() || !ids[i].known || uint64_t(e->d_ino) != ids[i].inode)
                continue;
            // The status is read at most once for a name, however many identities share its inode
            // number. If the name has vanished meanwhile, the other identities cannot match it
            // either.
            if (!statted && ::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                break;
            statted = true;
            // Inode numbers repeat across devices, and the listing may give a mount point the
            // number of the folder beneath the mount, so both values are checked against the real
            // status.
            if (uint64_t(st.st_dev) != ids[i].device || uint64_t(st.st_ino) != ids[i].inode)
                continue;
            bool folder = S_ISDIR(st.st_mode);
            struct stat target {};
            if (S_ISLNK(st.st_mode))
                folder = ::fstatat(dirfd(dir), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            found[i] = EntryItem(name, folder);
            found[i].append(2, '\0');
            --left;
        }
    }
    ::closedir(dir);
    return found;
}

// Answers with icon theme names. An empty key means that nothing specific is known and the choice
// is left to the caller.
QString ShellFolder::iconKey(QByteArrayView child, bool open) const
{
    const uint8_t* item = firstItem(child);
    if (!item)
        return m_location.kind == ShellLocation::Desktop ? QStringLiteral("user-desktop") : QString();
    const bool lastItem = restAfterFirst(child).size() <= 2;
    const ItemView v = ViewItem(item);
    if (lastItem && v.kind == kKindVirtual) {
        switch (v.virtualId()) {
        case vfComputer: return QStringLiteral("computer");
        case vfNetwork: return QStringLiteral("network-workgroup");
        case vfTrash: {
            DIR* dir = ::opendir(ShellPlaces::TrashFiles().constData());
            bool full = false;
            if (dir) {
                // One entry besides "." and ".." is enough to call the trash full, so a large
                // trash is not read through.
                while (const dirent* e = ::readdir(dir)) {
                    const QByteArrayView name(e->d_name);
                    if (name != "." && name != "..") {
                        full = true;
                        break;
                    }
                }
                ::closedir(dir);
            }
            return full ? QStringLiteral("user-trash-full") : QStringLiteral("user-trash");
        }
        default: return {};
        }
    }
    if (lastItem && v.kind == kKindAnchor) {
        if (m_location.kind == ShellLocation::Desktop)
            return QStringLiteral("user-home");
        const MountEntry* m = MountTable::Current()->find(v.name().toByteArray());
        if (m && m->remote)
            return QStringLiteral("folder-remote");
        if (m && m->removable)
            return QStringLiteral("drive-removable-media");
        return QStringLiteral("drive-harddisk");
    }
    const QByteArray path = childPath(child);
    if (path.isEmpty())
        return {};
    if (isDirectory(path)) {
        // The documents folder has its own picture in every icon theme; the
        // theme has no open form of it.
        if (path == ShellPlaces::DocumentsDirectory() && path != ShellPlaces::Home())
            return QStringLiteral("folder-documents");
        return open ? QStringLiteral("folder-open") : QStringLiteral("folder");
    }
    static const QMimeDatabase db;
    // Judged by the file name alone: the content is not opened, which keeps drawing a long list
    // cheap.
    const QMimeType type = db.mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return type.iconName().isEmpty() ? type.genericIconName() : type.iconName();
}

// One mark at most: a link is marked as a link even when its target is missing or unreadable,
// because that test comes first.
QString ShellFolder::overlayKey(QByteArrayView child) const
{
    const QByteArray path = firstItem(child) ? childPath(child) : QByteArray();
    if (path.isEmpty())
        return {};
    struct stat lst {};
    if (lstatPath(path, lst) != 0)
        return {};
    if (S_ISLNK(lst.st_mode))
        return QStringLiteral("emblem-symbolic-link");
    if (!mayAccess(path, R_OK))
        return QStringLiteral("emblem-unreadable");
    return {};
}

// Folders are recognised before the name is looked at, so a folder called "photos.jpg" is
// described as a folder and not as an image.
QString ShellFolder::typeName(QByteArrayView child) const
{
    const QByteArray path = firstItem(child) ? childPath(child) : QByteArray();
    if (path.isEmpty())
        return {};
    static const QMimeDatabase db;
    const QMimeType type = isDirectory(path) ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                                             : db.mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return type.comment();
}

// The unit in which the file system counts its blocks; 0 when it cannot be asked, so a caller must
// check before dividing by it.
uint64_t ClusterSizeOf(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.f_frsize;
}

namespace {

// An absolute path with its "." and ".." resolved as the system resolves
// them: ".." leaves the folder a link led to, not the link's own folder, so
// the path up to it is resolved on disk first (textually where it does not
// exist).
QByteArray resolveDotDots(const QByteArray& path)
{
    QByteArray out = "/";
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // `out` is replaced by its real path before the last part is cut. With "/a/link"
            // leading to "/x/y", the path "/a/link/../b" goes to "/x/y", then "/x", then "/x/b".
            // Unlike in ResolveDotComponents, a missing folder is no failure: "/gone/../b" gives
            // "/b".
            if (char* real = ::realpath(out.constData(), nullptr)) {
                out = real;
                std::free(real);
            }
            // Keeps at least one character: in "/x" the last slash is at 0, and left(1) gives "/"
            // rather than an empty path.
            out = out == "/" ? out : out.left(std::max<qsizetype>(1, out.lastIndexOf('/')));
            continue;
        }
        out += (out.endsWith('/') ? QByteArray() : QByteArray("/")) + part;
    }
    return out;
}

} // namespace

bool ReadSymlinkTarget(const QString& linkPath, QString& target)
{
    QByteArray raw;
    if (!ReadSymlinkTargetRaw(QFile::encodeName(linkPath), raw))
        return false;
    target = QFile::decodeName(raw);
    return true;
}

bool ReadSymlinkTargetRaw(const QByteArray& linkPath, QByteArray& target)
{
    struct stat lst {};
    if (::lstat(linkPath.constData(), &lst) != 0 || !S_ISLNK(lst.st_mode))
        return false;
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(linkPath.constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0)
        return false;
    // readlink writes no closing NUL, so its return value is the one source of the length.
    buffer.truncate(n);
    // Resolved as bytes: a target whose name is not valid text keeps its
    // own bytes instead of naming whatever holds the replacement characters.
    if (!buffer.startsWith('/')) {
        // A relative target counts from the folder that holds the link. For "/a/b/l" with the
        // target "../c" this makes "/a/b/../c", which resolves to "/a/c". The target itself need
        // not exist.
        const qsizetype slash = linkPath.lastIndexOf('/');
        buffer.prepend(slash <= 0 ? QByteArray("/") : linkPath.left(slash + 1));
    }
    target = resolveDotDots(buffer);
    return true;
}

// Renames a single entry inside its folder and returns its new one-item list. On failure the list
// is empty and `error` holds the errno. Home, mount points and virtual folders are no entries and
// are refused.
QByteArray ShellFolder::setNameOf(QByteArrayView child, const QString& newName, int& error) const
{
    // Set in advance, so each refusal before the rename reports EINVAL; the rename then overwrites
    // it, with 0 on success.
    error = EINVAL;
    const uint8_t* item = firstItem(child);
    if (!item || restAfterFirst(child).size() > 2 || ViewItem(item).kind != kKindEntry)
        return {};
    const QByteArray name = QFile::encodeName(newName);
    if (!IsValidNewName(name))
        return {};
    const QByteArray from = childPath(child);
    if (from.isEmpty())
        return {};
    // The new name goes into the folder of the old one: "/a/old" has its last slash at 2 and gives
    // "/a" and then "/a/new". For "/old" the slash is at 0, so one character is kept and the
    // result is "/new".
    const QByteArray to = joinPath(from.left(from.lastIndexOf('/') > 0 ? from.lastIndexOf('/') : 1), name);
    error = RenameNoReplace(from, to);
    if (error)
        return {};
    // The folder mark is read afresh from the renamed item, so the returned list matches what a
    // new listing would give.
    QByteArray list = EntryItem(name, isDirectory(to));
    list.append(2, '\0');
    return list;
}
