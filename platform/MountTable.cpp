// Mount table snapshots for Computer and Network.
#include "platform/MountTable.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>

#include <mutex>

namespace {

// Turns the kernel's mount list into a filtered, shared snapshot. The text is parsed into entries,
// and BuildMountSnapshot drops what nobody browses, asks the probe about the rest and merges
// stacked mounts. The result sits in g_current behind g_installLock: Current builds it on first
// use, while Reload and Install swap the pointer and never alter a snapshot already handed out.
// Path lookups rest on the folder test below, which compares bytes and expects no trailing slash
// except in "/".
bool isPathBelow(const QByteArray& path, const QByteArray& folder)
{
    // The general rule would fail for "/": it would look for a slash at index 1, where "/home" has
    // an "h".
    if (folder == "/")
        return path.startsWith('/');
    // The slash after the prefix keeps "/media/usb2" from counting as below "/media/usb". The
    // index is in range, since a path that starts with the folder but differs from it is longer.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

// "\040" and the other octal escapes the kernel writes for blanks, tabs,
// newlines and backslashes.
QByteArray decodeOctal(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            // A first digit of at most 3 keeps the value within one byte. "\040" gives 0, 32 and
            // 0, so 32, a blank. A backslash without three such digits is copied as it stands.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

bool parseUnsigned(const QByteArray& text, unsigned& out)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    out = v;
    return ok;
}

bool isHiddenSystemFolder(const QByteArray& mountPoint)
{
    // Must come before the loop, whose "/run" would otherwise hide the media mounted for the user.
    if (isPathBelow(mountPoint, "/run/media"))
        return false;
    for (const char* top : {"/proc", "/sys", "/dev", "/run"}) {
        if (isPathBelow(mountPoint, top))
            return true;
    }
    return false;
}

QByteArray readSysfsFlag(const QByteArray& path)
{
    QFile f(QString::fromLocal8Bit(path));
    // An unreadable flag gives an empty array, which the caller can tell from "0".
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(8).trimmed();
}

std::mutex g_installLock;  // guards g_current
std::shared_ptr<const MountSnapshot> g_current;

QByteArray readMountInfo()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

std::vector<MountEntry> ParseMountInfo(const QByteArray& text)
{
    std::vector<MountEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const QList<QByteArray> f = line.split(' ');
        const qsizetype dash = f.indexOf("-");
        // Six fields come before the optional ones, so the dash is at index 6 or later, and type
        // and source must follow it. The empty piece after the last newline has no dash and drops
        // out here.
        if (dash < 6 || dash + 2 >= f.size())
            continue;
        MountEntry e;
        bool ok1 = false, ok2 = false;
        e.mountId = f[0].toInt(&ok1);
        e.parentId = f[1].toInt(&ok2);
        const qsizetype colon = f[2].indexOf(':');
        if (!ok1 || !ok2 || colon <= 0)
            continue;
        if (!parseUnsigned(f[2].left(colon), e.devMajor) || !parseUnsigned(f[2].mid(colon + 1), e.devMinor))
            continue;
        e.root = decodeOctal(f[3]);
        e.mountPoint = decodeOctal(f[4]);
        if (!e.mountPoint.startsWith('/'))
            continue;
        e.fsType = f[dash + 1];
        e.source = decodeOctal(f[dash + 2]);
        out.push_back(std::move(e));
    }
    return out;
}

bool IsPseudoFileSystem(const QByteArray& fsType)
{
    static const char* const kPseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "mqueue", "debugfs", "tracefs", "securityfs",
        "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc",
        "efivarfs", "rpc_pipefs", "nsfs", "overlay", "squashfs"};
    // The prefix takes in "cgroup2" as well.
    if (fsType.startsWith("cgroup"))
        return true;
    for (const char* p : kPseudo) {
        if (fsType == p)
            return true;
    }
    return false;
}

bool IsRemoteFileSystem(const QByteArray& fsType)
{
    if (fsType.startsWith("nfs"))
        return true;
    for (const char* p : {"cifs", "smb3", "fuse.sshfs", "9p", "ceph", "afs"}) {
        if (fsType == p)
            return true;
    }
    return false;
}

MountProbe MountProbe::System()
{
    MountProbe p;
    p.isDirectory = [](const QByteArray& path) {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    p.isRemovable = [](unsigned major, unsigned minor) {
        // A partition has no "removable" of its own; its disk (the parent
        // folder in sysfs) has.
        const QByteArray dev = "/sys/dev/block/" + QByteArray::number(major) + ":" + QByteArray::number(minor);
        QByteArray flag = readSysfsFlag(dev + "/removable");
        // The kernel follows the sysfs link before it resolves "..", so this reaches the disk's
        // folder and not "/sys/dev/block". With no flag in either place the answer is false.
        if (flag.isEmpty())
            flag = readSysfsFlag(dev + "/../removable");
        return flag == "1";
    };
    return p;
}

const MountEntry* MountSnapshot::mountOf(const QByteArray& path) const
{
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        // With "/mnt" and "/mnt/usb" mounted, "/mnt/usb/a" matches both and the longer one wins.
        // The pointer leads into this snapshot and is good only as long as it lives.
        if (isPathBelow(path, m.mountPoint) && (!best || m.mountPoint.size() > best->mountPoint.size()))
            best = &m;
    }
    return best;
}

const MountEntry* MountSnapshot::find(const QByteArray& mountPoint) const
{
    for (const MountEntry& m : mounts) {
        if (m.mountPoint == mountPoint)
            return &m;
    }
    return nullptr;
}

std::shared_ptr<const MountSnapshot> BuildMountSnapshot(const std::vector<MountEntry>& entries,
                                                        const MountProbe& probe)
{
    auto snap = std::make_shared<MountSnapshot>();
    for (const MountEntry& e : entries) {
        if (e.mountPoint == "/" || IsPseudoFileSystem(e.fsType) || isHiddenSystemFolder(e.mountPoint))
            continue;
        // A bind-mounted file is no folder to browse.
        if (probe.isDirectory && !probe.isDirectory(e.mountPoint))
            continue;
        MountEntry m = e;
        m.remote = IsRemoteFileSystem(e.fsType);
        // A remote mount is never looked up in sysfs. An absent isRemovable counts as no, whereas
        // an absent isDirectory above admits the entry.
        m.removable = !m.remote && probe.isRemovable && probe.isRemovable(e.devMajor, e.devMinor);
        // Later lines are mounted on top of earlier ones: the top one stays,
        // at the place of the first.
        bool stacked = false;
        for (MountEntry& old : snap->mounts) {
            if (old.mountPoint == m.mountPoint) {
                old = m;
                stacked = true;
                break;
            }
        }
        if (!stacked)
            snap->mounts.push_back(std::move(m));
    }
    return snap;
}

namespace MountTable {

std::shared_ptr<const MountSnapshot> Current()
{
    std::lock_guard lock(g_installLock);
    // Built under the lock, so callers racing for the first snapshot get the same one. After
    // Install of a null pointer, this builds afresh.
    if (!g_current)
        g_current = BuildMountSnapshot(ParseMountInfo(readMountInfo()), MountProbe::System());
    return g_current;
}

void Reload()
{
    // Read before Install takes the lock: readers are not held up meanwhile, and the mutex, not
    // being recursive, could not be taken twice.
    auto snap = BuildMountSnapshot(ParseMountInfo(readMountInfo()), MountProbe::System());
    Install(std::move(snap));
}

void Install(std::shared_ptr<const MountSnapshot> snapshot)
{
    std::lock_guard lock(g_installLock);
    g_current = std::move(snapshot);
}

} // namespace MountTable
