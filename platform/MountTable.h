// The mounts the folder browser shows under Computer and Network: one parsed
// snapshot of /proc/self/mountinfo, filtered to real file systems on folders,
// with removable and remote marks. Snapshots are immutable and swapped as a
// whole, so items and workers holding an old one are never disturbed.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    QByteArray root;        // the mounted folder of its file system
    QByteArray mountPoint;  // octal escapes (\040 and the like) decoded
    QByteArray fsType;
    QByteArray source;
    bool removable = false;
    bool remote = false;
};

// Every well-formed line of a mountinfo text, in order; malformed lines are
// skipped.
std::vector<MountEntry> ParseMountInfo(const QByteArray& text);

// Questions the filter asks of the machine; tests answer them from fixtures.
struct MountProbe {
    std::function<bool(const QByteArray& path)> isDirectory;
    std::function<bool(unsigned major, unsigned minor)> isRemovable;
    static MountProbe System();
};

bool IsPseudoFileSystem(const QByteArray& fsType);
bool IsRemoteFileSystem(const QByteArray& fsType);

struct MountSnapshot {
    // Admitted mounts other than "/", in table order, one per mount point
    // (the top one of a stack).
    std::vector<MountEntry> mounts;
    // The admitted mount with the longest mount point that is path or a
    // folder above it; nullptr for paths that only "/" holds.
    const MountEntry* mountOf(const QByteArray& path) const;
    const MountEntry* find(const QByteArray& mountPoint) const;
};

std::shared_ptr<const MountSnapshot> BuildMountSnapshot(const std::vector<MountEntry>& entries,
                                                        const MountProbe& probe);

namespace MountTable {
// The snapshot in force; the first call reads /proc/self/mountinfo.
std::shared_ptr<const MountSnapshot> Current();
// Reads /proc/self/mountinfo again and installs the result.
void Reload();
// Installs a snapshot (tests install fixture tables).
void Install(std::shared_ptr<const MountSnapshot> snapshot);
}
