// The folder API the folder browser's shell items stand on, in place of the
// platform shell's folders: the Desktop, Computer, Network and Trash virtual
// folders and the file-system folders under them, answering children,
// attributes, names, parsing and order over POSIX calls. Folders are
// immutable once bound and safe to share between threads.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Attribute bits of an item (the values the shell layer's callers test).
enum : uint32_t {
    SFGAO_CANCOPY = 0x00000001,
    SFGAO_CANMOVE = 0x00000002,
    SFGAO_CANLINK = 0x00000004,
    SFGAO_STORAGE = 0x00000008,
    SFGAO_CANRENAME = 0x00000010,
    SFGAO_CANDELETE = 0x00000020,
    SFGAO_HASPROPSHEET = 0x00000040,
    SFGAO_DROPTARGET = 0x00000100,
    SFGAO_SYSTEM = 0x00001000,
    SFGAO_ENCRYPTED = 0x00002000,
    SFGAO_ISSLOW = 0x00004000,
    SFGAO_GHOSTED = 0x00008000,
    SFGAO_LINK = 0x00010000,
    SFGAO_SHARE = 0x00020000,
    SFGAO_READONLY = 0x00040000,
    SFGAO_HIDDEN = 0x00080000,
    SFGAO_NONENUMERATED = 0x00100000,
    SFGAO_NEWCONTENT = 0x00200000,
    SFGAO_STREAM = 0x00400000,
    SFGAO_STORAGEANCESTOR = 0x00800000,
    SFGAO_VALIDATE = 0x01000000,
    SFGAO_REMOVABLE = 0x02000000,
    SFGAO_COMPRESSED = 0x04000000,
    SFGAO_BROWSABLE = 0x08000000,
    SFGAO_FILESYSANCESTOR = 0x10000000,
    SFGAO_FOLDER = 0x20000000,
    SFGAO_FILESYSTEM = 0x40000000,
    SFGAO_HASSUBFOLDER = 0x80000000,
};

// What an enumeration lists.
enum : uint32_t {
    SHCONTF_FOLDERS = 0x20,
    SHCONTF_NONFOLDERS = 0x40,
    SHCONTF_INCLUDEHIDDEN = 0x80,
};

// Which name of an item.
enum : uint32_t {
    SHGDN_NORMAL = 0x0,
    SHGDN_INFOLDER = 0x1,
    SHGDN_FOREDITING = 0x1000,
    SHGDN_FORADDRESSBAR = 0x4000,
    SHGDN_FORPARSING = 0x8000,
};

// The folders of the user's session the namespace shows; read from the
// environment on every call, so a test's scratch HOME and XDG folders hold.
namespace ShellPlaces {
QByteArray Home();
// The XDG desktop folder; empty when it is missing or is the home folder.
QByteArray DesktopDirectory();
QByteArray TrashFiles();    // $XDG_DATA_HOME/Trash/files
QByteArray TrashInfo();     // $XDG_DATA_HOME/Trash/info
QByteArray GvfsFolder();    // $XDG_RUNTIME_DIR/gvfs
QByteArray ConfigHome();    // $XDG_CONFIG_HOME, else ~/.config
QByteArray DataHome();      // $XDG_DATA_HOME, else ~/.local/share
QByteArray CacheHome();     // $XDG_CACHE_HOME, else ~/.cache
// A folder of user-dirs.dirs ("DOCUMENTS", "TEMPLATES", "PICTURES",
// "DESKTOP"), else ~/fallback; not checked for existence.
QByteArray UserDir(const char* key, const char* fallback);
// UserDir("DOCUMENTS", "Documents"), kept until the folders file changes.
QByteArray DocumentsDirectory();
}

// Where an absolute list leads.
struct ShellLocation {
    enum Kind { Invalid, Desktop, Computer, Network, Trash, Path };
    Kind kind = Invalid;
    QByteArray path;        // Path: the raw absolute path; Trash: its files folder
    bool inTrash = false;   // a Path below the trash
    bool isAnchor = false;  // a Path named by an anchor item (Home, a mount root)
};
// The list must be valid (our own memory, or checked by the validator).
ShellLocation LocateIdList(QByteArrayView absoluteList);
// Whether a path lies in one of the user's trash folders: the home trash, or
// the trash at the top of the mount that holds the path. What lies there is
// the trash's whichever folders it was reached through (inTrash above tells
// only the way through the Trash): renamed, moved or deleted by its path, it
// would part from the record that restores it.
bool IsInTrashFolder(const QByteArray& path);
// The path of an absolute list, or empty for virtual folders and lists
// whose path does not survive decoding to text.
QString IdListToPath(QByteArrayView absoluteList);

// An absolute path as typed, with "." and ".." taken out and "//" and a
// trailing "/" dropped. ".." goes up from where the folder before it really
// is, as the kernel takes it: after a symlink that is the parent of the
// link's target. Empty when a ".." follows something that is not a folder,
// as the kernel would not resolve that either, or for relative text.
QString ResolveDotComponents(const QString& path);

// What one item is on disk (after lstat, and stat for links), for the find
// data of a shell item. A symlink's size and times are its target's, or the
// link's own when it dangles.
struct ShellFindData {
    QByteArray name;  // raw name
    bool isDirectory = false;
    bool isLink = false;
    bool isRegular = false;
    bool readOnly = false;
    bool hidden = false;
    bool compressed = false;
    bool encrypted = false;
    int64_t size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    int64_t atimeSec = 0, atimeNsec = 0;
    int64_t birthSec = 0, birthNsec = 0;  // mtime where the file system keeps no birth time
};

// Which entry on disk an item is, whatever its name: the device and inode
// of the entry itself (a link is not followed). A rename keeps it.
struct ShellItemIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;
    bool operator==(const ShellItemIdentity&) const = default;
};

class ShellFolder {
public:
    static std::shared_ptr<const ShellFolder> Desktop();
    // The folder an absolute list names; nullptr when it names no folder.
    static std::shared_ptr<const ShellFolder> BindList(QByteArrayView absoluteList);

    const QByteArray& absoluteList() const { return m_list; }
    const ShellLocation& location() const { return m_location; }

    // Calls onChild with each child as a one-item relative list (terminator
    // included) until it returns false. False when the folder cannot be read
    // (nothing is listed then).
    bool enumObjects(uint32_t shcontf, const std::function<bool(const QByteArray& child)>& onChild) const;
    // The attributes of one child (a relative list), limited to mask.
    uint32_t getAttributesOf(QByteArrayView child, uint32_t mask) const;
    // A name of one child; an empty relative list names this folder itself.
    QString getDisplayNameOf(QByteArrayView child, uint32_t shgdn) const;
    // The child (a relative list) when a listing with shcontf would give it
    // now, else empty (gone, filtered out, or now of the other kind: a file
    // where a folder was). A folder on disk is asked
    // for that one entry, so a burst of changes in a large folder does not
    // read the whole folder once per changed file.
    QByteArray currentChild(QByteArrayView child, uint32_t shcontf) const;
    // A relative list for a text below this folder; empty when it cannot be
    // parsed or does not exist.
    QByteArray parseDisplayName(const QString& text) const;
    std::shared_ptr<const ShellFolder> bindToObject(QByteArrayView child) const;
    // A strict total order of two relative lists: -1, 0 or 1, 0 only for
    // identical bytes. Column 0 needs no I/O.
    int compareIDs(int column, QByteArrayView a, QByteArrayView b) const;
    // The raw path of a child; empty for virtual items.
    QByteArray childPath(QByteArrayView child) const;
    // What a child is on disk; false for virtual items and vanished entries.
    bool findData(QByteArrayView child, ShellFindData& out) const;
    // The icon theme name of a child (open: a folder's open form); empty
    // for an unknown file type.
    QString iconKey(QByteArrayView child, bool open) const;
    // The emblem drawn over a child: "emblem-symbolic-link" on links,
    // "emblem-unreadable" on unreadable items, else empty.
    QString overlayKey(QByteArrayView child) const;
    // The type name of a child: the MIME comment by file name, "" for a
    // file of the default type (callers add their fallback).
    QString typeName(QByteArrayView child) const;
    // Renames a child in place without replacing anything; the child's new
    // relative list, or empty with error set (EEXIST for a taken name,
    // EINVAL for a name no item can take).
    QByteArray setNameOf(QByteArrayView child, const QString& newName, int& error) const;
    // Whether a child is the root of a network mount, known from the mount
    // table alone (never touching a mount that may hang).
    bool isRemoteMountRoot(QByteArrayView child) const;
    // Which entry on disk a child is now; false (identity not known) for
    // virtual items, anchors and entries that are gone.
    bool childIdentity(QByteArrayView child, ShellItemIdentity& out) const;
    // The children that are now the entries of the given identities, as
    // relative lists in the same order; empty where an identity is in this
    // folder no more (moved out, or gone). One listing answers them all.
    QList<QByteArray> childrenWithIdentities(const QList<ShellItemIdentity>& ids) const;

private:
    ShellFolder(QByteArray list, ShellLocation location);
    QByteArray m_list;
    ShellLocation m_location;
};

// An absolute path as a canonical absolute list: Computer, the longest
// listed mount above it (else "/"), then one entry per component. Empty
// for relative paths, "~", URLs, paths with "." or ".." and paths that do
// not exist. "//" and a trailing "/" are tolerated.
QByteArray CanonicalPathToIdList(const QString& path);
// The same for the raw bytes of a path, which need not be valid text.
QByteArray CanonicalRawPathToIdList(const QByteArray& path);

// Whether the bytes survive decoding to text and encoding back.
bool IsDecodableName(QByteArrayView raw);

// The allocation unit of the file system holding path (statvfs f_frsize);
// 0 when it cannot be asked.
uint64_t ClusterSizeOf(const QString& path);

// The target of a symbolic link, resolved against the link's folder, with
// ".." taken as the system takes it (out of the folder a link led to); false
// (and nothing read) for anything that is not a symbolic link.
bool ReadSymlinkTarget(const QString& linkPath, QString& target);
// The same on the raw bytes of the paths.
bool ReadSymlinkTargetRaw(const QByteArray& linkPath, QByteArray& target);
