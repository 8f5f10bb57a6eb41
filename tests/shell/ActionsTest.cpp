// Shell items acting on files in scratch folders: rename without replacing,
// copy, cut and paste that never overwrite, links, delete to the scratch
// trash, and opening through a recording xdg-open.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "core/services/ShownList.h"
#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ContextMenus.h"
#include "shell/ShCommonUtilities.h"
#include "shell/ShDataObject.h"
#include "support/ChildProcess.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <map>

#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <thread>

using shelltest::FixedAnswer;
using shelltest::item;
using shelltest::Reports;
using shelltest::ShellStarted;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(qmtest::writeFile(path, bytes)) << qPrintable(path);
}

// Every path below a folder, with the bytes of its files and the targets of
// its links: two equal snapshots mean nothing was written or removed.
QStringList snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        QString line = path.mid(root.size());
        if (fi.isSymLink())
            line += " -> " + fi.symLinkTarget();
        else if (fi.isFile())
            line += " = " + QString::fromLatin1(qmtest::readFile(path).toHex());
        out << line;
    }
    out.sort();
    return out;
}

// A chain of folders below `top` whose whole path is longer than the system
// takes: folder i is reached from `top` by i names of 100 bytes, opened
// level by level.
struct DeepChain {
    static constexpr int kDepth = 60;  // 6000 bytes and more below the top
    static_assert(kDepth * 101 > PATH_MAX);
    QString top;
    QByteArray name = QByteArray(100, 'd');

    // Makes the chain with a file "f.flac" holding "level i" in each folder.
    explicit DeepChain(const QString& at) : top(at)
    {
        EXPECT_EQ(::mkdir(QFile::encodeName(top).constData(), 0755), 0);
        for (int level = 0; level <= kDepth; ++level) {
            const int fd = open(level);
            EXPECT_GE(fd, 0) << level;
            if (fd < 0)
                return;
            EXPECT_TRUE(writeAt(fd, "f.flac", "level " + QByteArray::number(level)));
            if (level < kDepth) {
                EXPECT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
            }
            ::close(fd);
        }
    }
    // Folder `level` of the chain below `root` (the top, or a copy of it).
    int open(int level, const QString& root = {}) const
    {
        int fd = ::open(QFile::encodeName(root.isEmpty() ? top : root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < level && fd >= 0; ++i) {
            const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        return fd;
    }
    // The bytes of a file in folder `level` below `root`; empty when missing.
    QByteArray read(int level, const char* file = "f.flac", const QString& root = {}) const
    {
        const int folder = open(level, root);
        const int fd = folder >= 0 ? ::openat(folder, file, O_RDONLY | O_CLOEXEC) : -1;
        if (folder >= 0)
            ::close(folder);
        QByteArray out;
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            out.append(buf, n);
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    static bool writeAt(int folder, const char* file, const QByteArray& bytes)
    {
        const int fd = ::openat(folder, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0)
            ::close(fd);
        return written;
    }
};

// A scratch session with a tiny tmpfs mounted on one of its folders, in a
// private mount namespace: the running test runs again as a child in one.
struct MountedScratch {
    shelltest::ScratchSession session;
    ShellStarted started;
    QString mounted;
};

void mountInChild(const char* folder, const QByteArray& size, std::unique_ptr<MountedScratch>& out)
{
    QM_GO_ON_IN_PRIVATE_MOUNT_SPACE();
    auto scratch = std::make_unique<MountedScratch>();
    scratch->mounted = scratch->session.mkdir(folder);
    if (!shelltest::mountTmpfs(scratch->mounted, size))
        GTEST_SKIP() << "mount refused here";
    out = std::move(scratch);
}

// The session in the child; null where the test ends at once: in the parent,
// which has checked the child's result, or where no namespace or mount was
// allowed (the test is then skipped).
std::unique_ptr<MountedScratch> withTmpfs(const char* folder, const QByteArray& size)
{
    std::unique_ptr<MountedScratch> scratch;
    mountInChild(folder, size, scratch);
    return scratch;
}

// Waits until the inotify descriptor `watch` has told of `count` events
// on files (named entries that are no folders); false after a minute
// without one.
bool waitForFileEvents(int watch, int count)
{
    for (int seen = 0; seen < count;) {
        pollfd ready {watch, POLLIN, 0};
        if (::poll(&ready, 1, 60000) != 1)
            return false;
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            seen += e->len > 0 && !(e->mask & IN_ISDIR);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return true;
}

} // namespace

TEST(ShellActions, RenameNeverReplacesAndRefusesBadNames)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("ren");
    write(dir + "/x.txt", "x");
    write(dir + "/taken.txt", "keep me");
    write(dir + "/Case.txt", "c");
    auto x = item(dir + "/x.txt");
    EXPECT_TRUE(x->SetNameOf("y.txt"));
    EXPECT_EQ(IdListToPath(x->AbsoluteBytes()), dir + "/y.txt");
    EXPECT_TRUE(QFile::exists(dir + "/y.txt"));

    for (const QString& bad : {QString("taken.txt"), QString("../x"), QString(""), QString("."), QString(".."),
                               QString(256, 'n'), QString("a/b")}) {
        auto y = item(dir + "/y.txt");
        EXPECT_FALSE(y->SetNameOf(bad)) << bad.toStdString();
        EXPECT_EQ(IdListToPath(y->AbsoluteBytes()), dir + "/y.txt");
    }
    EXPECT_EQ(qmtest::readFile(dir + "/taken.txt"), "keep me");
    EXPECT_EQ(qmtest::readFile(dir + "/y.txt"), "x");
    EXPECT_FALSE(QFile::exists(session.root() + "/x"));
    // The hour-glass of each rename, done or refused, is gone again.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // An item over a list it does not own: the owner's list stays as it was,
    // and the new list is the item's own (freed with it, not leaked).
    PItemIDList owners = PathToPIDL(dir + "/y.txt");
    const QByteArray ownersBytes = PIDLToBytes(owners);
    {
        TNamespace borrowed(owners);
        borrowed.SetFreePIDLOnDestroy(false);
        EXPECT_TRUE(borrowed.SetNameOf("z.txt"));
        EXPECT_EQ(IdListToPath(borrowed.AbsoluteBytes()), dir + "/z.txt");
        EXPECT_NE(borrowed.AbsolutePIDL(), owners);
        EXPECT_TRUE(borrowed.FreePIDLOnDestroy());
    }
    EXPECT_EQ(PIDLToBytes(owners), ownersBytes);
    std::free(owners);
    EXPECT_TRUE(item(dir + "/z.txt")->SetNameOf("y.txt"));

    // Only the letter case changes: a rename all the same.
    auto c = item(dir + "/Case.txt");
    EXPECT_TRUE(c->SetNameOf("case.txt"));
    EXPECT_TRUE(QFile::exists(dir + "/case.txt"));
    EXPECT_FALSE(QFile::exists(dir + "/Case.txt"));
}

TEST(ShellActions, CopyCutAndPasteNeverOverwrite)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    Reports reports;
    const QString a = session.mkdir("a");
    const QString b = session.mkdir("b");
    write(a + "/one.txt", "one");
    write(a + "/two.txt", "two");
    QDir().mkpath(a + "/sub/deeper");
    write(a + "/sub/deeper/f", "deep");
    write(b + "/two.txt", "theirs");

    auto one = item(a + "/one.txt");
    auto two = item(a + "/two.txt");
    auto sub = item(a + "/sub");
    auto folderB = item(b);
    ASSERT_TRUE(TNamespace::Copy({one.get(), two.get(), sub.get()}));
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->data(kMimeGnomeCopied).startsWith("copy\n"));
    EXPECT_FALSE(folderB->Paste({folderB.get()}, false));  // two.txt clashes
    EXPECT_EQ(qmtest::readFile(b + "/one.txt"), "one");
    EXPECT_EQ(qmtest::readFile(b + "/two.txt"), "theirs");
    EXPECT_EQ(qmtest::readFile(b + "/sub/deeper/f"), "deep");
    EXPECT_TRUE(QFile::exists(a + "/one.txt"));
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains("two.txt"));

    // Pasting into the same folder clashes with every name and keeps them.
    auto folderA = item(a);
    EXPECT_FALSE(folderA->Paste({folderA.get()}, false));
    EXPECT_EQ(qmtest::readFile(a + "/one.txt"), "one");

    // Cut moves.
    const QString c = session.mkdir("c");
    ASSERT_TRUE(TNamespace::Cut({one.get()}));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(kMimeKdeCut), "1");
    auto folderC = item(c);
    EXPECT_TRUE(folderC->Paste({folderC.get()}, false));
    EXPECT_FALSE(QFile::exists(a + "/one.txt"));
    EXPECT_EQ(qmtest::readFile(c + "/one.txt"), "one");

    // Another program's uri-list, pasted as links.
    QMimeData foreign;
    foreign.setData(kMimeUriList, QUrl::fromLocalFile(a + "/two.txt").toEncoded() + "\r\n");
    const QString d = session.mkdir("d");
    EXPECT_TRUE(item(d)->PasteData(&foreign, true));
    EXPECT_EQ(QFileInfo(d + "/two.txt").symLinkTarget(), a + "/two.txt");

    // A folder named with a trailing slash, as some programs write it, is
    // pasted by its own name.
    const qsizetype reported = reports.texts.size();
    QMimeData slashed;
    slashed.setData(kMimeUriList, QUrl::fromLocalFile(a + "/sub/").toEncoded() + "\r\n");
    EXPECT_TRUE(item(d)->PasteData(&slashed, false));
    EXPECT_EQ(qmtest::readFile(d + "/sub/deeper/f"), "deep");
    EXPECT_EQ(reports.texts.size(), reported);
}

TEST(ShellActions, MoveAcrossFileSystemsCopiesChecksAndRemoves)
{
    const auto scratch = withTmpfs("other", "4m");
    if (!scratch)
        return;
    const QString other = scratch->mounted;
    Reports reports;
    const QString src = scratch->session.mkdir("src");
    write(src + "/big.bin", QByteArray(300000, 'b'));
    QDir().mkpath(src + "/tree/inner");
    write(src + "/tree/inner/f", "f");
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/big.bin"), QFile::encodeName(src + "/tree")}));
    ASSERT_TRUE(item(other)->PasteData(&data, false, true));
    EXPECT_EQ(QFileInfo(other + "/big.bin").size(), 300000);
    EXPECT_EQ(qmtest::readFile(other + "/tree/inner/f"), "f");
    EXPECT_FALSE(QFile::exists(src + "/big.bin"));
    EXPECT_FALSE(QFile::exists(src + "/tree"));
    EXPECT_TRUE(reports.texts.isEmpty());
}

// A folder moved to another file system goes from its source only as far as
// it was copied: a file another program makes or writes in it before the
// source is removed is in no copy, and stays where it was. So does a single
// file moved, written before it goes.
TEST(ShellActions, AMovedFolderLeavesWhatChangedMeanwhileInItsSource)
{
    const auto scratch = withTmpfs("other", "4m");
    if (!scratch)
        return;
    const shelltest::ScratchSession& session = scratch->session;
    const QString other = scratch->mounted;
    struct Case {
        const char* name;
        const char* changed;  // below the moved folder
        QByteArray bytes;     // what it holds afterwards
    };
    for (const Case& c : {Case {"made", "inner/late.flac", ""}, Case {"written", "inner/f.flac", "F"},
                          Case {"a file written", "", "F"}}) {
        const bool file = !*c.changed;
        const QString src = session.mkdir(QString("src-") + c.name) + "/tree";
        QDir().mkpath(src + "/inner");
        write(src + "/a.flac", "a");
        write(src + "/inner/f.flac", "f");
        const QString into = other + "/" + c.name;
        ASSERT_TRUE(QDir().mkpath(into));
        const QString to = into + "/tree";
        if (file) {
            // A single file moved: it stays with what was written, and its copy goes.
            const QString song = src + "/inner/f.flac";
            qm::transfer::SetBeforeSourceRemoved([&] {
                QFile f(song);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.write(c.bytes);
            });
            Reports reports;
            QMimeData data;
            data.setData(kMimeUriList, WriteUriList({QFile::encodeName(song)}));
            EXPECT_FALSE(item(into)->PasteData(&data, false, true)) << c.name;
            qm::transfer::SetBeforeSourceRemoved(nullptr);
            EXPECT_EQ(qmtest::readFile(song), c.bytes);
            EXPECT_FALSE(QFileInfo::exists(into + "/f.flac"));
            ASSERT_EQ(reports.texts.size(), 1) << c.name;
            EXPECT_TRUE(reports.texts[0].contains(qm::fs::errorText(qm::fs::kErrorChangedMeanwhile)))
                << qPrintable(reports.texts[0]);
            continue;
        }
        qm::transfer::SetBeforeSourceRemoved([&] {
            QFile f(src + "/" + c.changed);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.write(c.bytes);
        });
        // Pasted after a cut: the user is told why the source still holds
        // it, and which entries already left it and are only in the copy.
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src)}));
        EXPECT_FALSE(item(into)->PasteData(&data, false, true)) << c.name;
        qm::transfer::SetBeforeSourceRemoved(nullptr);
        ASSERT_EQ(reports.texts.size(), 1) << c.name;
        const QString& text = reports.texts[0];
        EXPECT_FALSE(text.contains(qm::fs::errorText(qm::fs::kErrorChangedMeanwhile))) << qPrintable(text);
        EXPECT_TRUE(text.contains("changed by another program")) << qPrintable(text);
        EXPECT_EQ(qmtest::readFile(src + "/" + c.changed), c.bytes) << c.name;
        EXPECT_FALSE(QFileInfo::exists(src + "/a.flac")) << c.name;
        EXPECT_TRUE(text.contains("now only there:\n" + to + "/a.flac")) << qPrintable(text);
        // Nothing is lost: what went from the source is in the copy.
        EXPECT_EQ(qmtest::readFile(to + "/a.flac"), "a") << c.name;
        EXPECT_EQ(qmtest::readFile(to + "/inner/f.flac"), "f") << c.name;
    }
}

// A block that names one file twice (two views dragged from, another
// program's list), in the same words or in others that lead to the same
// entry, pastes it once, and the paste says it succeeded: the second line
// would be reported as already there (a copy) or as failed (a cut had
// moved it), though the paste did all that was asked. Two names of one file
// (a hard link) are two entries, and both are pasted (as one file with two
// names: TwoNamesOfOneFilePastedAsItemsStayOneFile).
TEST(ShellActions, AFileNamedTwiceInOneBlockIsPastedOnce)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString src = session.mkdir("src");
    session.mkdir("src/sub");
    ASSERT_TRUE(QFile::link(src, session.root() + "/linked"));
    const QStringList spellings = {src + "/twice.flac", src + "//twice.flac", src + "/./twice.flac",
                                   src + "/sub/../twice.flac", session.root() + "/linked/twice.flac"};
    int n = 0;
    for (const QString& other : spellings) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(other.toStdString() + (cut ? " cut" : " copy"));
            write(src + "/twice.flac", "t");
            const QString into = session.mkdir(QString("into%1").arg(++n));
            Reports reports;
            QMimeData data;
            data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/twice.flac"), QFile::encodeName(other)}));
            EXPECT_TRUE(item(into)->PasteData(&data, false, cut));
            EXPECT_TRUE(reports.texts.isEmpty()) << qPrintable(reports.texts.join("\n"));
            EXPECT_EQ(snapshot(into), QStringList {"/twice.flac = 74"});
            EXPECT_EQ(QFile::exists(src + "/twice.flac"), !cut);
        }
    }
    for (const bool cut : {false, true}) {
        write(src + "/one.flac", "1");
        ASSERT_EQ(::link(QFile::encodeName(src + "/one.flac").constData(), QFile::encodeName(src + "/two.flac").constData()), 0);
        const QString into = session.mkdir(cut ? "links-cut" : "links-copy");
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/one.flac"), QFile::encodeName(src + "/two.flac")}));
        EXPECT_TRUE(item(into)->PasteData(&data, false, cut)) << cut;
        EXPECT_EQ(snapshot(into), (QStringList {"/one.flac = 31", "/two.flac = 31"})) << cut;
        QFile::remove(src + "/one.flac");
        QFile::remove(src + "/two.flac");
    }
}

// An entry made in a folder of a moved tree after the removal of its
// source has read that folder stops the removal there, as its folder cannot
// go: the copy stays whole, the new entry stays in the source, and the user
// is told which entries are now only in the copy, not that the name was
// already there and nothing was done.
TEST(ShellActions, AnEntryMadeWhileAMovedFolderIsRemovedIsKeptAndTheMoveSaysWhatLeft)
{
    const auto scratch = withTmpfs("other", "64m");
    if (!scratch)
        return;
    const QString other = scratch->mounted;
    const QString tree = scratch->session.mkdir("src/tree");
    QDir().mkpath(tree + "/sub/deep");
    write(tree + "/a.flac", "a");
    write(tree + "/sub/s.flac", "s");
    // "sub" has been read whole before "deep" is entered; the new entry
    // comes as the first file of "deep" goes, and there are enough of them
    // that "sub" is still there then.
    constexpr int kFiles = 5000;
    for (int i = 0; i < kFiles; ++i)
        write(tree + "/sub/deep/f" + QString::number(i), "x");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(tree + "/sub/deep").constData(), IN_DELETE), 0);
    bool made = false;
    std::thread maker([&] {
        made = waitForFileEvents(watch, 1) && qmtest::writeFile(tree + "/sub/late.flac", "late");
    });
    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(tree)}));
    const bool moved = item(other)->PasteData(&data, false, true);
    maker.join();
    ::close(watch);
    if (!made)
        GTEST_SKIP() << "the removal was done before the new entry could be made";
    EXPECT_FALSE(moved);
    EXPECT_EQ(qmtest::readFile(tree + "/sub/late.flac"), "late");
    EXPECT_EQ(qmtest::readFile(other + "/tree/a.flac"), "a");
    EXPECT_EQ(qmtest::readFile(other + "/tree/sub/deep/f0"), "x");
    ASSERT_EQ(reports.texts.size(), 1);
    const QString& text = reports.texts[0];
    EXPECT_FALSE(text.contains("already exist")) << qPrintable(text);
    EXPECT_TRUE(text.contains("changed by another program")) << qPrintable(text);
    EXPECT_TRUE(text.contains("now only there:")) << qPrintable(text);
    EXPECT_TRUE(text.contains(other + "/tree/a.flac")) << qPrintable(text);
}

// An empty folder moved to another file system, in which another program
// makes an entry before its source goes, stops with its copy made and its
// source kept with that entry: the user is told so, not that the name was
// already in the target and left alone, nor that nothing was done.
TEST(ShellActions, AnEmptyMovedFolderGivenAnEntryBeforeItGoesKeepsItAndTheMoveSaysSo)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    const QString empty = scratch->session.mkdir("src/empty");
    qm::transfer::SetBeforeSourceRemoved([&] { write(empty + "/late.flac", "late"); });
    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(empty)}));
    EXPECT_FALSE(item(scratch->mounted)->PasteData(&data, false, true));
    qm::transfer::SetBeforeSourceRemoved(nullptr);
    EXPECT_EQ(qmtest::readFile(empty + "/late.flac"), "late");
    EXPECT_TRUE(QFileInfo(scratch->mounted + "/empty").isDir());
    ASSERT_EQ(reports.texts.size(), 1);
    const QString& text = reports.texts[0];
    EXPECT_FALSE(text.contains("already exist")) << qPrintable(text);
    EXPECT_FALSE(text.contains(qm::fs::errorText(qm::fs::kErrorChangedMeanwhile))) << qPrintable(text);
    EXPECT_TRUE(text.contains("stopped part way")) << qPrintable(text);
    EXPECT_TRUE(text.contains("\"" + scratch->mounted + "/empty\" is whole, and nothing has left the source"))
        << qPrintable(text);
}

// A folder holding a pipe, a socket or a device is neither copied nor moved,
// as such an entry is never opened: nothing of a copy stays, the source
// keeps all it held, and the user is told which entry stopped it and why,
// not only the folder's name with the system's word for the failure.
TEST(ShellActions, AFolderHoldingAPipeOrDeviceIsRefusedNamingThatEntry)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    struct Case {
        const char* name;
        mode_t mode;
    };
    bool deviceMade = true;
    for (const Case& c : {Case {"pipe", S_IFIFO | 0644}, Case {"socket", S_IFSOCK | 0644},
                          Case {"device", S_IFCHR | 0644}}) {
        const QString tree = scratch->session.mkdir(QString("src-") + c.name + "/t2");
        QDir().mkpath(tree + "/sub");
        write(tree + "/a.flac", "a");
        const QString special = tree + "/sub/" + c.name;
        if (::mknod(QFile::encodeName(special).constData(), c.mode, S_ISCHR(c.mode) ? makedev(1, 3) : 0) != 0) {
            ASSERT_TRUE(S_ISCHR(c.mode)) << c.name << ": " << strerror(errno);
            deviceMade = false;
            continue;
        }
        const QStringList before = snapshot(tree);
        for (const bool cut : {false, true}) {
            // Copied within its file system, moved to another.
            const QString into = cut ? scratch->mounted + "/" + c.name : scratch->session.mkdir(QString("to-") + c.name);
            ASSERT_TRUE(QDir().mkpath(into));
            Reports reports;
            QMimeData data;
            data.setData(kMimeUriList, WriteUriList({QFile::encodeName(tree)}));
            EXPECT_FALSE(item(into)->PasteData(&data, false, cut)) << c.name << cut;
            EXPECT_EQ(snapshot(into), QStringList {}) << c.name << cut;
            EXPECT_EQ(snapshot(tree), before) << c.name << cut;
            ASSERT_EQ(reports.texts.size(), 1) << c.name << cut;
            const QString& text = reports.texts[0];
            EXPECT_TRUE(text.contains("t2: \"" + special + "\": " + qm::fs::errorText(qm::fs::kErrorSpecialFile)))
                << qPrintable(text);
        }
    }
    if (!deviceMade)
        GTEST_SKIP() << "no device node may be made here; pipes and sockets were checked";
}

// A folder pasted or dropped into itself or below itself would copy without
// end (its new copy is listed with it): every such paste is refused whole,
// with a message, before anything is written.
TEST(ShellActions, AFolderIsNeverPastedIntoItselfOrBelowItself)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString top = session.mkdir("lib");
    const QString album = session.mkdir("lib/album");
    QDir().mkpath(album + "/cd1/deeper");
    write(album + "/cd1/track.flac", "t");
    write(top + "/single.flac", "s");
    QFile::link(album + "/cd1", top + "/shortcut");  // a way into the album by another name

    struct Case {
        const char* what;
        QString target;
        bool move;
    };
    const Case cases[] = {
        {"copy into itself", album, false},
        {"copy into its subfolder", album + "/cd1", false},
        {"copy two levels down", album + "/cd1/deeper", false},
        {"move into its subfolder", album + "/cd1", true},
        {"copy through a link to its subfolder", top + "/shortcut", false},
    };
    const QStringList before = snapshot(session.root());
    for (const Case& c : cases) {
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList,
                     WriteUriList({QFile::encodeName(top + "/single.flac"), QFile::encodeName(album)}));
        EXPECT_FALSE(item(c.target)->PasteData(&data, false, c.move)) << c.what;
        EXPECT_EQ(snapshot(session.root()), before) << c.what;
        ASSERT_EQ(reports.texts.size(), 1) << c.what;
        EXPECT_TRUE(reports.texts[0].contains("into itself")) << c.what;
        EXPECT_TRUE(reports.texts[0].contains(album)) << c.what;
    }

    // The file layer refuses it on its own too.
    EXPECT_EQ(CopyNoReplace(QFile::encodeName(album), QFile::encodeName(album + "/cd1/album")),
              qm::fs::kErrorCopyIntoItself);
    EXPECT_EQ(snapshot(session.root()), before);

    // Beside itself, or a link to it pasted into it, is fine.
    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(album)}));
    const QString other = session.mkdir("other");
    EXPECT_TRUE(item(other)->PasteData(&data, false, false));
    EXPECT_EQ(qmtest::readFile(other + "/album/cd1/track.flac"), "t");
    EXPECT_TRUE(item(album + "/cd1")->PasteData(&data, true, false));
    EXPECT_EQ(QFileInfo(album + "/cd1/album").symLinkTarget(), album);
    EXPECT_TRUE(reports.texts.isEmpty());
}

// A move to another file system that runs out of room part-way takes back
// what it copied and leaves the source as it was.
TEST(ShellActions, AFailedMoveAcrossFileSystemsLeavesNoPartialCopy)
{
    const auto scratch = withTmpfs("small", "96k");
    if (!scratch)
        return;
    const QString small = scratch->mounted;
    const QString src = scratch->session.mkdir("src");
    QDir().mkpath(src + "/album/cd2");
    write(src + "/album/a.flac", QByteArray(40000, 'a'));
    write(src + "/album/cd2/b.flac", QByteArray(40000, 'b'));
    write(src + "/album/cd2/c.flac", QByteArray(40000, 'c'));
    write(src + "/big.flac", QByteArray(200000, 'g'));
    const QStringList before = snapshot(src);

    for (const char* name : {"album", "big.flac"}) {
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/" + name)}));
        EXPECT_FALSE(item(small)->PasteData(&data, false, true)) << name;
        EXPECT_EQ(snapshot(small), QStringList{}) << name;
        EXPECT_EQ(snapshot(src), before) << name;
        ASSERT_EQ(reports.texts.size(), 1) << name;
        EXPECT_TRUE(reports.texts[0].contains(name)) << name;
    }
    // A copy that fails takes back what it made as well.
    EXPECT_EQ(CopyNoReplace(QFile::encodeName(src + "/album"), QFile::encodeName(small + "/album")), ENOSPC);
    EXPECT_EQ(snapshot(small), QStringList{});

    // One that fits moves whole.
    QMimeData fits;
    fits.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/album/cd2/b.flac")}));
    EXPECT_TRUE(item(small)->PasteData(&fits, false, true));
    EXPECT_EQ(qmtest::readFile(small + "/b.flac"), QByteArray(40000, 'b'));
    EXPECT_FALSE(QFile::exists(src + "/album/cd2/b.flac"));
}

namespace {

bool bindReadOnly(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    return ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0
        && ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

} // namespace

// A move to another file system whose source cannot be removed (a read-only
// folder, or a read-only folder inside a moved one) is refused before
// anything is copied: no second copy appears and the source stays whole.
TEST(ShellActions, AMoveWhoseSourceCannotGoCopiesNothing)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    const shelltest::ScratchSession& session = scratch->session;
    const QString other = scratch->mounted;
    const QString locked = session.mkdir("locked");
    write(locked + "/single.flac", "s");
    const QString open = session.mkdir("open");
    QDir().mkpath(open + "/album/cd1");
    QDir().mkpath(open + "/album/cd2");
    write(open + "/album/cd1/a.flac", "a");
    write(open + "/album/cd2/b.flac", "b");
    write(open + "/album/cover.jpg", "c");
    if (!bindReadOnly(locked) || !bindReadOnly(open + "/album/cd2"))
        GTEST_SKIP() << "read-only bind mount refused here";
    const QStringList before = snapshot(session.root());

    // The folder inside is a mount of its own (read-only or not, it is
    // never emptied with the folder that holds it).
    const struct {
        QString source;
        QString why;
    } cases[] = {{locked + "/single.flac", QString::fromLocal8Bit(strerror(EROFS))},
                 {open + "/album", qm::fs::errorText(qm::fs::kErrorMountInside)}};
    for (const auto& c : cases) {
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(c.source)}));
        EXPECT_FALSE(item(other)->PasteData(&data, false, true)) << qPrintable(c.source);
        EXPECT_EQ(snapshot(session.root()), before) << qPrintable(c.source);
        ASSERT_EQ(reports.texts.size(), 1) << qPrintable(c.source);
        EXPECT_TRUE(reports.texts[0].contains(c.why)) << qPrintable(reports.texts[0]);
    }
    QByteArray blocker;
    EXPECT_EQ(FindRemovalBlocker(QFile::encodeName(open + "/album"), blocker), qm::fs::kErrorMountInside);
    EXPECT_EQ(blocker, QFile::encodeName(open + "/album/cd2"));
    EXPECT_EQ(FindRemovalBlocker(QFile::encodeName(open + "/album/cd1"), blocker), 0);
}

// A folder moved to another file system arrives as it was: its folders and
// links keep their modification times as its files do, and every entry keeps
// its owner and group, and so its set-id bits. A copy keeps the times too but
// is its maker's, without set-id bits of another's.
TEST(ShellActions, AFolderMovedAcrossFileSystemsKeepsTimesAndOwners)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    const QString other = scratch->mounted;
    const QString src = scratch->session.mkdir("src");
    QDir().mkpath(src + "/album/cd1");
    write(src + "/album/cd1/a.flac", "a");
    ASSERT_EQ(::symlink("cd1/a.flac", QFile::encodeName(src + "/album/link").constData()), 0);
    // Innermost first: an entry made or changed later would touch its folder's time.
    struct Entry {
        const char* name;
        mode_t mode;        // set-id bits a move keeps with the owner
        mode_t copiedMode;  // what a copy by another keeps of them
    };
    const Entry entries[] = {{"album/cd1/a.flac", 06750, 0750},
                             {"album/link", 0, 0},
                             {"album/cd1", 02755, 0755},
                             {"album", 0750, 0750}};
    const uid_t theirUid = 4321;
    const gid_t theirGid = 4322;
    const bool asRoot = ::geteuid() == 0;
    for (size_t i = 0; i < std::size(entries); ++i) {
        const QByteArray path = QFile::encodeName(src + "/" + entries[i].name);
        if (asRoot) {
            ASSERT_EQ(::lchown(path.constData(), theirUid, theirGid), 0);
        }
        if (entries[i].mode) {
            ASSERT_EQ(::chmod(path.constData(), entries[i].mode), 0);
        }
        const struct timespec times[2] = {{900000000 + long(i), 0}, {1000000000 + long(i) * 1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    const auto status = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
        return st;
    };

    ASSERT_EQ(CopyNoReplace(QFile::encodeName(src + "/album"), QFile::encodeName(other + "/copy")), 0);
    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/album")}));
    ASSERT_TRUE(item(other)->PasteData(&data, false, true));
    EXPECT_FALSE(QFile::exists(src + "/album"));
    EXPECT_TRUE(reports.texts.isEmpty());

    for (size_t i = 0; i < std::size(entries); ++i) {
        const QString name = QString::fromLatin1(entries[i].name);
        const struct stat moved = status(other + "/" + name);
        const struct stat copied = status(other + "/copy" + name.mid(int(strlen("album"))));
        EXPECT_EQ(moved.st_mtime, 1000000000 + long(i) * 1000) << entries[i].name;
        EXPECT_EQ(copied.st_mtime, 1000000000 + long(i) * 1000) << entries[i].name;
        if (!asRoot)
            continue;  // skipped visibly below
        EXPECT_EQ(moved.st_uid, theirUid) << entries[i].name;
        EXPECT_EQ(moved.st_gid, theirGid) << entries[i].name;
        EXPECT_EQ(copied.st_uid, 0u) << entries[i].name;
        if (entries[i].mode) {
            EXPECT_EQ(moved.st_mode & 07777, entries[i].mode) << entries[i].name;
            EXPECT_EQ(copied.st_mode & 07777, entries[i].copiedMode) << entries[i].name;
        }
    }
    if (!asRoot)
        GTEST_SKIP() << "owners and set-id bits need root: only the times were checked";
}

TEST(ShellActions, DeleteFillsTheScratchTrashAndNeverFollowsLinks)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("del");
    write(dir + "/gone.txt", "g");
    QDir().mkpath(dir + "/target");
    write(dir + "/target/keep", "k");
    QFile::link(dir + "/target", dir + "/link");
    auto gone = item(dir + "/gone.txt");
    auto link = item(dir + "/link");
    EXPECT_TRUE(TNamespace::Delete({gone.get()}, true));
    EXPECT_FALSE(QFile::exists(dir + "/gone.txt"));
    EXPECT_TRUE(QFile::exists(session.trashFiles() + "/gone.txt"));
    EXPECT_TRUE(TNamespace::Delete({link.get()}, false));
    EXPECT_FALSE(QFileInfo(dir + "/link").isSymLink());
    EXPECT_EQ(qmtest::readFile(dir + "/target/keep"), "k");
    TNamespace computer(TCommonPIDLManager().CopyPIDL(
        reinterpret_cast<PCItemIDList>(shellids::MakeList({shellids::VirtualItem(shellids::vfComputer)}).constData())));
    EXPECT_FALSE(TNamespace::Delete({&computer}, true));
}

// A folder deleted for good goes whole or not at all: a refusal is
// reported with the folder that stands in the way, and a group with an item
// that may not go at all is refused before anything goes.
// A folder deleted together with items inside it (both selected, in either
// order), or an item named twice (in the same words or in others), is
// deleted once and reported as done.
TEST(ShellActions, AFolderAndItemsInsideItGoTogether)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString base = session.mkdir("del");
    for (const bool toTrash : {true, false}) {
        for (const bool folderFirst : {true, false}) {
            const QString album = session.mkdir("del/album/cd1");
            write(album + "/t.flac", "t");
            write(base + "/single.flac", "s");
            auto folder = item(base + "/album");
            auto inside = item(album + "/t.flac");
            auto single = item(base + "/single.flac");
            auto again = item(base + "/single.flac");
            const QList<TNamespace*> group = folderFirst
                ? QList<TNamespace*>{folder.get(), inside.get(), single.get(), again.get()}
                : QList<TNamespace*>{inside.get(), folder.get(), single.get(), again.get()};
            Reports reports;
            FixedAnswer yes(true);
            EXPECT_TRUE(TNamespace::Delete(group, toTrash)) << toTrash << folderFirst;
            EXPECT_TRUE(reports.texts.isEmpty()) << qPrintable(reports.texts.join("\n"));
            EXPECT_EQ(snapshot(base), QStringList{}) << toTrash << folderFirst;
            if (toTrash) {
                EXPECT_EQ(qmtest::readFile(session.trashFiles() + "/album/cd1/t.flac"), "t");
                QDir(session.dataHome() + "/Trash").removeRecursively();
            }
        }
        // The same item named in other words goes once too.
        session.mkdir("del/album");
        write(base + "/single.flac", "s");
        Reports reports;
        EXPECT_TRUE(DeleteGroupReporting({QFile::encodeName(base + "/single.flac"), QFile::encodeName(base + "//single.flac"),
                                          QFile::encodeName(base + "/album/../single.flac")},
                                         toTrash, {}))
            << toTrash;
        EXPECT_TRUE(reports.texts.isEmpty()) << qPrintable(reports.texts.join("\n"));
        EXPECT_FALSE(QFile::exists(base + "/single.flac"));
        QDir(base + "/album").removeRecursively();
        QDir(session.dataHome() + "/Trash").removeRecursively();
    }
}

TEST(ShellActions, PermanentDeleteGoesWholeOrSaysWhyItCannot)
{
    shelltest::ScratchSession session;
    Reports reports;
    const QString dir = session.mkdir("perm");
    QDir().mkpath(dir + "/album/locked");
    write(dir + "/album/a.flac", "a");
    write(dir + "/album/locked/b.flac", "b");
    QDir().mkpath(dir + "/shut");
    write(dir + "/shut/c.flac", "c");
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "/album/locked").constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "/shut").constData(), 0555), 0);
    const QStringList before = snapshot(dir);
    {
        shelltest::PermissionBitsHold bits;
        if (!bits.active())
            GTEST_SKIP() << "permission bits cannot be made to hold";
        auto album = item(dir + "/album");
        auto inShut = item(dir + "/shut/c.flac");
        EXPECT_FALSE(TNamespace::Delete({album.get()}, false));
        // One that may not go at all is refused before anything happens.
        EXPECT_FALSE(TNamespace::Delete({album.get(), inShut.get()}, false));
    }
    const QStringList after = snapshot(dir);
    ::chmod(QFile::encodeName(dir + "/album/locked").constData(), 0755);
    ::chmod(QFile::encodeName(dir + "/shut").constData(), 0755);
    EXPECT_EQ(after, before);
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains(dir + "/album/locked")) << reports.texts[0].toStdString();
    EXPECT_TRUE(reports.texts[0].contains(QString::fromLocal8Bit(strerror(EACCES)))) << reports.texts[0].toStdString();

    // Once the folder may be changed, all of it goes.
    EXPECT_TRUE(TNamespace::Delete({item(dir + "/album").get()}, false));
    EXPECT_FALSE(QFileInfo::exists(dir + "/album"));
}

// A folder that another program fills while it is deleted for good keeps
// what was put there, and the report says so rather than "Directory not
// empty", with what had gone before.
TEST(ShellActions, AFolderFilledWhileItIsDeletedSaysItChangedMeanwhile)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    Reports reports;
    const QString dir = session.mkdir("deleted");
    QDir().mkpath(dir + "/album");
    write(dir + "/album/a.flac", "a");
    // Once the check has passed, another file arrives as the removal lists the album.
    SetAfterRemovalCheck([&] {
        SetBeforeEntryStatus([&](int, const char*) {
            if (!QFileInfo::exists(dir + "/album/new.flac"))
                write(dir + "/album/new.flac", "new");
        });
    });
    EXPECT_FALSE(TNamespace::Delete({item(dir + "/album").get()}, false));
    SetBeforeEntryStatus(nullptr);
    SetAfterRemovalCheck(nullptr);
    EXPECT_EQ(snapshot(dir), (QStringList {"/album", "/album/new.flac = 6e6577"}));
    ASSERT_EQ(reports.texts.size(), 1);
    const QString& text = reports.texts[0];
    EXPECT_FALSE(text.contains(QString::fromLocal8Bit(strerror(ENOTEMPTY)))) << qPrintable(text);
    EXPECT_TRUE(text.contains("Another program put new entries into it while it was being deleted"))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("Deleted:\na.flac")) << qPrintable(text);
}

// A folder whose tree goes deeper than a whole path may be long is deleted
// for good all the same, and checked all the way down first: a folder at
// the bottom that may not be emptied stops it before anything goes.
// What another program removes while a tree is walked is simply not there:
// the walk goes on (a removal of the rest still ends with the folder gone).
TEST(ShellActions, AnEntryGoneDuringAWalkIsPassedOver)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("walked");
    const QStringList names {"a.flac", "b.flac", "c.flac", "d.flac", "e.flac"};
    for (const QString& name : names)
        write(dir + "/" + name, "x");
    int asked = 0;
    const auto othersGo = [&](const struct stat& asking) {
        if (asked++ == 0) {
            for (const QString& name : names) {
                struct stat st {};
                const QByteArray path = QFile::encodeName(dir + "/" + name);
                if (::lstat(path.constData(), &st) == 0 && st.st_ino != asking.st_ino)
                    ::unlink(path.constData());
            }
        }
        return 0;
    };
    QByteArray failedAt;
    EXPECT_EQ(RemoveTree(QFile::encodeName(dir), failedAt, false, othersGo), 0) << failedAt.constData();
    EXPECT_FALSE(QFileInfo::exists(dir));
}

// An entry another program renames or removes between its status and its
// removal stops the removal there with that said, not with the system's
// "No such file", which the user would read as never there; what went
// before it is named and the renamed entry stays.
TEST(ShellActions, AnEntryRenamedAwayAsItIsRemovedIsReportedAsSuch)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    {
        SCOPED_TRACE("a link, renamed as its turn comes");
        const QString dir = session.mkdir("raced");
        write(dir + "/a.flac", "a");
        ASSERT_TRUE(QFile::link(dir + "/a.flac", dir + "/link"));
        const auto renamesTheLink = [&](const struct stat& asking) {
            if (S_ISLNK(asking.st_mode))
                EXPECT_TRUE(QFile::rename(dir + "/link", dir + "/link-renamed"));
            return 0;
        };
        QByteArray failedAt;
        std::vector<QByteArray> gone;
        EXPECT_EQ(RemoveTree(QFile::encodeName(dir), failedAt, false, renamesTheLink, &gone),
                  qm::fs::kErrorGoneMeanwhile);
        EXPECT_EQ(failedAt, QFile::encodeName(dir + "/link"));
        EXPECT_TRUE(QFileInfo(dir + "/link-renamed").isSymLink());
        const bool aWent = std::find(gone.begin(), gone.end(), QFile::encodeName(dir + "/a.flac")) != gone.end();
        EXPECT_EQ(QFileInfo::exists(dir + "/a.flac"), !aWent);
    }
    {
        SCOPED_TRACE("a folder, renamed while it is emptied");
        const QString album = session.mkdir("deleted/album");
        QDir().mkpath(album + "/sub");
        write(album + "/sub/x.flac", "x");
        bool renamed = false;
        SetAfterRemovalCheck([&] {
            SetBeforeEntryStatus([&](int, const char* name) {
                if (!renamed && !std::strcmp(name, "x.flac"))
                    renamed = QFile::rename(album + "/sub", album + "/sub-renamed");
            });
        });
        Reports reports;
        EXPECT_FALSE(TNamespace::Delete({item(album).get()}, false));
        SetBeforeEntryStatus(nullptr);
        SetAfterRemovalCheck(nullptr);
        ASSERT_TRUE(renamed);
        EXPECT_EQ(snapshot(album), QStringList{"/sub-renamed"});
        ASSERT_EQ(reports.texts.size(), 1);
        const QString& text = reports.texts[0];
        EXPECT_TRUE(text.contains(album + "/sub\": Another program renamed or removed it meanwhile")) << qPrintable(text);
        EXPECT_FALSE(text.contains(QString::fromLocal8Bit(strerror(ENOENT)))) << qPrintable(text);
        EXPECT_TRUE(text.contains("Deleted:\nsub/x.flac")) << qPrintable(text);
    }
}

// A copy of a folder that another program changes while it is read is no
// whole copy: an entry renamed or taken away between the listing and its
// copy is missing from it though it may never have left the folder, and a
// listing read while names come and go may pass over an entry that stayed.
// The copy fails, says why and names what it missed, and nothing of it stays.
TEST(ShellActions, ACopyOfAFolderChangedWhileItIsCopiedFailsAndNamesWhatItMissed)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    struct Case {
        const char* name;
        // Done by "another program" as the copy is about to read the status
        // of src/sub/victim.flac, in that folder.
        std::function<void(int folderFd, const QString& elsewhere)> change;
        bool missed;  // the victim was listed but gone when its turn came
    };
    const Case cases[] = {
        {"renamed out of the tree",
         [](int fd, const QString& elsewhere) {
             ASSERT_EQ(::renameat(fd, "victim.flac", AT_FDCWD, QFile::encodeName(elsewhere + "/v.flac").constData()), 0);
         },
         true},
        {"renamed within its folder",
         [](int fd, const QString&) { ASSERT_EQ(::renameat(fd, "victim.flac", fd, "victim-2.flac"), 0); }, true},
        {"another entry made beside it",
         [](int fd, const QString&) { ASSERT_TRUE(DeepChain::writeAt(fd, "late.flac", "late")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = session.mkdir(c.name);
        const QString src = root + "/src";
        QDir().mkpath(src + "/sub");
        const QString elsewhere = session.mkdir(QString(c.name) + "-elsewhere");
        for (const char* file : {"a.flac", "sub/b.flac", "sub/victim.flac", "sub/z.flac"})
            write(src + "/" + file, file);
        bool changed = false;
        SetBeforeEntryStatus([&](int folderFd, const char* name) {
            if (!changed && !std::strcmp(name, "victim.flac")) {
                changed = true;
                c.change(folderFd, elsewhere);
            }
        });
        QByteArray failedAt;
        std::vector<QByteArray> notCopied;
        const int r = CopyNoReplace(QFile::encodeName(src), QFile::encodeName(root + "/copy"), &failedAt, &notCopied);
        SetBeforeEntryStatus(nullptr);
        ASSERT_TRUE(changed);
        EXPECT_EQ(r, qm::fs::kErrorChangedWhileCopied) << qm::fs::errorText(r).toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/copy"));
        EXPECT_EQ(qmtest::readFile(src + "/sub/b.flac"), "sub/b.flac");
        const std::string victim = QFile::encodeName(src + "/sub/victim.flac").toStdString();
        std::vector<std::string> missed;
        for (const QByteArray& path : notCopied)
            missed.push_back(path.toStdString());
        if (c.missed) {
            EXPECT_EQ(failedAt.toStdString(), victim);
            EXPECT_EQ(missed, std::vector<std::string> {victim});
        } else {
            EXPECT_EQ(failedAt.toStdString(), QFile::encodeName(src + "/sub").toStdString());
            EXPECT_EQ(missed, std::vector<std::string> {});
        }
    }
    // A file moved from a folder the copy has not reached into one it has
    // already copied: no listing sees it go, the look over all of them after
    // the copy does.
    {
        const QString src = session.mkdir("moved-across") + "/src";
        std::map<ino_t, QString> folderOf;
        for (const char* folder : {"A", "B", "C"}) {
            ASSERT_TRUE(QDir().mkpath(src + "/" + folder));
            write(src + "/" + folder + "/in-" + folder + ".flac", folder);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(src + "/" + folder).constData(), &st), 0);
            folderOf[st.st_ino] = folder;
        }
        std::vector<QString> seen;
        bool moved = false;
        SetBeforeEntryStatus([&](int folderFd, const char*) {
            struct stat st {};
            if (moved || ::fstat(folderFd, &st) != 0 || !folderOf.count(st.st_ino))
                return;
            const QString folder = folderOf[st.st_ino];
            if (std::find(seen.begin(), seen.end(), folder) == seen.end())
                seen.push_back(folder);
            if (seen.size() < 2)
                return;
            for (const auto& [ino, other] : folderOf)
                if (std::find(seen.begin(), seen.end(), other) == seen.end()) {
                    moved = true;
                    ASSERT_TRUE(QFile::rename(src + "/" + other + "/in-" + other + ".flac",
                                              src + "/" + seen[0] + "/moved.flac"));
                }
        });
        QByteArray failedAt;
        const int r = CopyNoReplace(QFile::encodeName(src), QFile::encodeName(src + "-copy"), &failedAt);
        SetBeforeEntryStatus(nullptr);
        ASSERT_TRUE(moved);
        EXPECT_EQ(r, qm::fs::kErrorChangedWhileCopied) << qm::fs::errorText(r).toStdString();
        EXPECT_FALSE(QFileInfo::exists(src + "-copy"));
        // The folder that changed after it was copied is named.
        EXPECT_EQ(failedAt.toStdString(), QFile::encodeName(src + "/" + seen[0]).toStdString());
    }
    // A folder renamed away after its listing, before the copy enters it
    // (while the copy is inside its sibling).
    {
        const QString src = session.mkdir("folder-renamed") + "/src";
        for (const char* folder : {"one", "two"}) {
            QDir().mkpath(src + "/" + folder);
            write(src + "/" + folder + "/inner.flac", "i");
        }
        QString renamed;
        SetBeforeEntryStatus([&](int folderFd, const char* name) {
            struct stat inside {}, one {};
            if (!renamed.isEmpty() || std::strcmp(name, "inner.flac") || ::fstat(folderFd, &inside) != 0
                || ::stat(QFile::encodeName(src + "/one").constData(), &one) != 0)
                return;
            renamed = src + (inside.st_ino == one.st_ino ? "/two" : "/one");
            ASSERT_TRUE(QFile::rename(renamed, src + "/elsewhere"));
        });
        QByteArray failedAt;
        std::vector<QByteArray> notCopied;
        const QString copy = session.mkdir("folder-renamed-copy") + "/src";
        const int r = CopyNoReplace(QFile::encodeName(src), QFile::encodeName(copy), &failedAt, &notCopied);
        SetBeforeEntryStatus(nullptr);
        ASSERT_FALSE(renamed.isEmpty());
        EXPECT_EQ(r, qm::fs::kErrorChangedWhileCopied) << qm::fs::errorText(r).toStdString();
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_EQ(failedAt.toStdString(), QFile::encodeName(renamed).toStdString());
        ASSERT_EQ(notCopied.size(), 1u);
        EXPECT_EQ(notCopied[0].toStdString(), QFile::encodeName(renamed).toStdString());
    }
    // Entries gone from several folders: the copy goes on listing after the
    // first change, so those of the folders after it are named too.
    {
        const QString src = session.mkdir("gone-in-three") + "/src";
        std::vector<std::string> victims;
        for (const char* folder : {"A", "B", "C"}) {
            QDir().mkpath(src + "/" + folder);
            write(src + "/" + folder + "/kept.flac", "k");
            write(src + "/" + folder + "/victim.flac", "v");
            victims.push_back(QFile::encodeName(src + "/" + folder + "/victim.flac").toStdString());
        }
        SetBeforeEntryStatus([](int folderFd, const char* name) {
            if (!std::strcmp(name, "victim.flac")) {
                ASSERT_EQ(::renameat(folderFd, name, folderFd, "moved.flac"), 0);
            }
        });
        QByteArray failedAt;
        std::vector<QByteArray> notCopied;
        const QString copy = session.mkdir("gone-in-three-copy") + "/src";
        const int r = CopyNoReplace(QFile::encodeName(src), QFile::encodeName(copy), &failedAt, &notCopied);
        SetBeforeEntryStatus(nullptr);
        EXPECT_EQ(r, qm::fs::kErrorChangedWhileCopied) << qm::fs::errorText(r).toStdString();
        EXPECT_FALSE(QFileInfo::exists(copy));
        std::vector<std::string> missed;
        for (const QByteArray& path : notCopied)
            missed.push_back(path.toStdString());
        std::sort(missed.begin(), missed.end());
        EXPECT_EQ(missed, victims);
    }
    // A file written after its copy was made, before its batch gave it a
    // name: that file is named, not the folder the copy had reached then.
    {
        const QString src = session.mkdir("written-late") + "/src";
        QDir().mkpath(src);
        write(src + "/one.flac", "1");
        write(src + "/two.flac", "2");
        QByteArray first;
        bool written = false;
        SetBeforeEntryStatus([&](int folderFd, const char* name) {
            if (first.isEmpty()) {
                first = name;
            } else if (!written) {
                written = true;
                const int fd = ::openat(folderFd, first.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::write(fd, "+", 1), 1);
                ::close(fd);
            }
        });
        QByteArray failedAt;
        const int r = CopyNoReplace(QFile::encodeName(src), QFile::encodeName(src + "-copy"), &failedAt);
        SetBeforeEntryStatus(nullptr);
        EXPECT_EQ(r, qm::fs::kErrorChangedMeanwhile) << qm::fs::errorText(r).toStdString();
        EXPECT_EQ(failedAt.toStdString(), QFile::encodeName(src + "/" + first).toStdString());
        EXPECT_FALSE(QFileInfo::exists(src + "-copy"));
    }
    // Pasted, the failure is told with every entry it missed (so many, and
    // the count of the rest), not as a success.
    for (const int victims : {3, 25}) {
        SCOPED_TRACE(victims);
        const QString src = session.mkdir(QStringLiteral("pasted-%1").arg(victims)) + "/src";
        QDir().mkpath(src);
        write(src + "/kept.flac", "k");
        QStringList missed;
        for (int i = 0; i < victims; ++i) {
            const QString file = QStringLiteral("%1/victim-%2.flac").arg(src).arg(i);
            write(file, "v");
            missed << file;
        }
        SetBeforeEntryStatus([&](int folderFd, const char* name) {
            if (!std::strncmp(name, "victim-", 7))
                ::renameat(folderFd, name, folderFd, (std::string("gone-") + name).c_str());
        });
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src)}));
        const QString into = session.mkdir(QStringLiteral("pasted-into-%1").arg(victims));
        EXPECT_FALSE(item(into)->PasteData(&data, false, false));
        SetBeforeEntryStatus(nullptr);
        EXPECT_TRUE(QDir(into).isEmpty());
        ASSERT_EQ(reports.texts.size(), 1);
        const QString& text = reports.texts[0];
        EXPECT_TRUE(text.contains(qm::fs::errorText(qm::fs::kErrorChangedWhileCopied))) << qPrintable(text);
        QStringList named;
        for (const QString& line : text.split(u'\n')) {
            if (missed.contains(line))
                named << line;
        }
        EXPECT_EQ(named.size(), std::min(victims, int(kItemsShownInAMessage))) << qPrintable(text);
        EXPECT_EQ(named.removeDuplicates(), 0);
        EXPECT_EQ(text.contains(MoreItemsText(victims - kItemsShownInAMessage)), victims > kItemsShownInAMessage)
            << qPrintable(text);
    }
}

// The copy and the move of a tree give every file with several names all
// its names again as one file, however many such files it holds.
TEST(ShellActions, ManyFilesWithTwoNamesArriveAsOneFileEach)
{
    const auto scratch = withTmpfs("other", "16m");
    if (!scratch)
        return;
    const shelltest::ScratchSession& session = scratch->session;
    const QString tree = session.mkdir("src/tree");
    // The first names lie deeper than the second, so that the folder of a
    // first name is found again from the top of the copy.
    QDir().mkpath(tree + "/a/deeper");
    QDir().mkpath(tree + "/b");
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i) {
        const QString n = "/f" + QString::number(i);
        write(tree + "/a/deeper" + n, "file " + QByteArray::number(i));
        ASSERT_EQ(::link(QFile::encodeName(tree + "/a/deeper" + n).constData(), QFile::encodeName(tree + "/b" + n).constData()), 0);
    }
    const auto arrivedWhole = [&](const QString& copy) {
        std::set<ino_t> inodes;
        for (int i = 0; i < kFiles; ++i) {
            const QString n = "/f" + QString::number(i);
            struct stat first {}, second {};
            ASSERT_EQ(::lstat(QFile::encodeName(copy + "/a/deeper" + n).constData(), &first), 0) << i;
            ASSERT_EQ(::lstat(QFile::encodeName(copy + "/b" + n).constData(), &second), 0) << i;
            EXPECT_EQ(first.st_ino, second.st_ino) << i;
            EXPECT_EQ(first.st_nlink, 2u) << i;
            EXPECT_EQ(qmtest::readFile(copy + "/b" + n), "file " + QByteArray::number(i));
            inodes.insert(first.st_ino);
        }
        EXPECT_EQ(inodes.size(), size_t(kFiles));
    };
    const QString copy = session.mkdir("copies") + "/tree";
    ASSERT_EQ(CopyNoReplace(QFile::encodeName(tree), QFile::encodeName(copy)), 0);
    arrivedWhole(copy);
    TMoveStop stop;
    ASSERT_EQ(MoveNoReplace(QFile::encodeName(tree), QFile::encodeName(scratch->mounted + "/tree"), &stop), 0)
        << stop.FailedAt.constData();
    arrivedWhole(scratch->mounted + "/tree");
    EXPECT_FALSE(QFileInfo::exists(tree));
}

// Two names of one file pasted as two items arrive as one file with two
// names, as they do inside a pasted folder: a copy does not double the
// file, and a move to another file system does not split it in two.
TEST(ShellActions, TwoNamesOfOneFilePastedAsItemsStayOneFile)
{
    const auto scratch = withTmpfs("other", "4m");
    if (!scratch)
        return;
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        const QString src = scratch->session.mkdir(cut ? "src-cut" : "src-copy");
        const QByteArray one = QFile::encodeName(src + "/one.flac"), two = QFile::encodeName(src + "/two.flac");
        write(src + "/one.flac", "one file");
        ASSERT_EQ(::link(one.constData(), two.constData()), 0);
        write(src + "/other.flac", "another");
        const QString into = scratch->mounted + (cut ? "/cut" : "/copy");
        ASSERT_TRUE(QDir().mkdir(into));
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({one, QFile::encodeName(src + "/other.flac"), two}));
        EXPECT_TRUE(item(into)->PasteData(&data, false, cut));
        EXPECT_TRUE(reports.texts.isEmpty()) << qPrintable(reports.texts.join("\n"));
        struct stat a {}, b {};
        ASSERT_EQ(::lstat(QFile::encodeName(into + "/one.flac").constData(), &a), 0);
        ASSERT_EQ(::lstat(QFile::encodeName(into + "/two.flac").constData(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(a.st_nlink, 2u);
        EXPECT_EQ(qmtest::readFile(into + "/two.flac"), "one file");
        EXPECT_EQ(qmtest::readFile(into + "/other.flac"), "another");
        EXPECT_EQ(QFile::exists(src + "/one.flac"), !cut);
        EXPECT_EQ(QFile::exists(src + "/two.flac"), !cut);
    }
}

// A folder moved to another file system whose source another program
// changes after it was copied stays whole where it was and its copy goes;
// the user is told that it changed while it was moved (naming the entry
// where it is known), not that the disk failed.
TEST(ShellActions, AMovedFolderChangedAfterItsCopySaysSoNotThatTheDiskFailed)
{
    const auto scratch = withTmpfs("other", "4m");
    if (!scratch)
        return;
    struct Case {
        const char* name;
        const char* entry;  // what is changed, as the source is looked at again after its copy
        std::function<void(int folderFd)> change;
        bool named;
    };
    const Case cases[] = {
        {"appended", "a.flac",
         [](int fd) {
             const int file = ::openat(fd, "a.flac", O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(file, 0);
             ASSERT_EQ(::write(file, "more", 4), 4);
             ::close(file);
         },
         true},
        {"removed", "gone.flac", [](int fd) { ASSERT_EQ(::unlinkat(fd, "gone.flac", 0), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = scratch->session.mkdir(c.name) + "/tree";
        QDir().mkpath(src);
        write(src + "/a.flac", "a");
        write(src + "/gone.flac", "gone");
        // The entry's third reading: after the check that all of the source
        // may go and after its copy.
        int seen = 0;
        SetBeforeEntryStatus([&](int folderFd, const char* name) {
            if (!std::strcmp(name, c.entry) && ++seen == 3)
                c.change(folderFd);
        });
        TMoveStop stop;
        const int r = MoveNoReplace(QFile::encodeName(src), QFile::encodeName(scratch->mounted + "/" + c.name), &stop);
        SetBeforeEntryStatus(nullptr);
        ASSERT_GE(seen, 3);
        EXPECT_EQ(r, qm::fs::kErrorChangedWhileMoved) << qm::fs::errorText(r).toStdString();
        EXPECT_TRUE(qm::fs::errorText(r).contains("changed it while it was being moved"));
        EXPECT_EQ(stop.FailedAt.toStdString(), c.named ? QFile::encodeName(src + "/" + c.entry).toStdString() : "");
        EXPECT_FALSE(stop.CopyKept);
        EXPECT_FALSE(QFileInfo::exists(scratch->mounted + "/" + c.name));
        EXPECT_EQ(qmtest::readFile(src + "/a.flac"), c.named ? "amore" : "a");
    }
}

// A file of a folder moved across file systems written to as it goes: a
// program that opens it by name finds nothing to write to, and one that holds
// it open gets it back under its name with what it wrote, the copy whole.
TEST(ShellActions, AFolderMovedAcrossFileSystemsLosesNoWriteMadeAsItsFilesGo)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    for (const bool heldOpen : {false, true}) {
        SCOPED_TRACE(heldOpen ? "held open" : "by name");
        const QString src = scratch->session.mkdir(heldOpen ? "held" : "named") + "/tree";
        const QString to = scratch->mounted + "/" + (heldOpen ? "held" : "named");
        QDir().mkpath(src);
        write(src + "/a.flac", "a");
        const QByteArray file = QFile::encodeName(src + "/a.flac");
        const int held = heldOpen ? ::open(file.constData(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        bool written = false;
        qm::transfer::SetWhileSourceRemoved([&] {
            const int fd = heldOpen ? held : ::open(file.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            written = fd >= 0 && ::write(fd, "more", 4) == 4;
            if (!heldOpen && fd >= 0)
                ::close(fd);
        });
        TMoveStop stop;
        const int r = MoveNoReplace(QFile::encodeName(src), QFile::encodeName(to), &stop);
        qm::transfer::SetWhileSourceRemoved(nullptr);
        if (held >= 0)
            ::close(held);
        EXPECT_EQ(written, heldOpen);
        EXPECT_EQ(qmtest::readFile(to + "/a.flac"), "a");
        if (written) {
            EXPECT_EQ(r, qm::fs::kErrorChangedMeanwhile) << qm::fs::errorText(r).toStdString();
            EXPECT_TRUE(stop.CopyKept);
            EXPECT_EQ(qmtest::readFile(src + "/a.flac"), "amore");
            EXPECT_EQ(QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList {"a.flac"});
        } else {
            EXPECT_EQ(r, 0) << qm::fs::errorText(r).toStdString();
            EXPECT_FALSE(QFileInfo::exists(src));
        }
    }
}

// The size of a folder is counted by descriptors, as the file actions walk:
// all the way down a tree deeper than a whole path may be long, and never
// through a folder that another program swaps for a link meanwhile.
TEST(ShellActions, FolderSizeReachesTheBottomAndFollowsNoFolderSwappedForALink)
{
    shelltest::ScratchSession session;
    const DeepChain chain(session.mkdir("deep") + "/top");
    // "level 0" ... "level 60": 7 bytes each for 0-9, 8 for 10-60.
    EXPECT_EQ(CalcFolderSize(chain.top, true), 10 * 7 + 51 * 8);
    EXPECT_EQ(CalcFolderSize(chain.top, false), 7);
    // A folder whose own path is longer than the system takes whole.
    QString deep = chain.top;
    for (int level = 0; level < 45; ++level)
        deep += "/" + QString::fromLatin1(chain.name);
    ASSERT_GT(QFile::encodeName(deep).size(), PATH_MAX);
    EXPECT_EQ(CalcFolderSize(deep, true), 16 * 8);
    EXPECT_EQ(CalcFolderSize(deep, false), 8);
    QByteArray failedAt;
    EXPECT_EQ(RemoveTree(QFile::encodeName(chain.top), failedAt), 0) << failedAt.constData();

    const QString top = session.mkdir("swapped");
    const QString outside = session.mkdir("outside");
    write(outside + "/big.flac", QByteArray(1000, 'b'));
    for (const char* folder : {"a", "b"}) {
        QDir().mkpath(top + "/" + folder);
        write(top + "/" + folder + "/s.flac", "12345");
    }
    write(top + "/t.flac", "12");
    // Once the first of the two folders is being read, both are swapped for
    // links to the folder outside: the other one is not followed.
    bool swapped = false;
    SetBeforeEntryStatus([&](int, const char* name) {
        if (swapped || std::strcmp(name, "s.flac"))
            return;
        swapped = true;
        for (const char* folder : {"a", "b"}) {
            const QString at = top + "/" + folder;
            ASSERT_TRUE(QFile::rename(at, at + ".moved"));
            ASSERT_TRUE(QFile::link(outside, at));
        }
    });
    const int64_t size = CalcFolderSize(top, true);
    SetBeforeEntryStatus(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(size, 2 + 5);
}

// A bare name is walked in the working folder, never as the folder of that
// name in "/".
TEST(ShellActions, ABareNameIsRemovedFromTheWorkingFolder)
{
    shelltest::ScratchSession session;
    QByteArray failedAt;
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(session.mkdir("cwd")));
    QDir().mkpath("qm-bare-name/inner");
    write("qm-bare-name/inner/f.flac", "f");
    EXPECT_EQ(RemoveTree("qm-bare-name", failedAt), 0) << failedAt.constData();
    EXPECT_FALSE(QFileInfo::exists("qm-bare-name"));
    QDir::setCurrent(here);
}

TEST(ShellActions, PermanentDeleteReachesTheBottomOfATreeDeeperThanAPath)
{
    shelltest::ScratchSession session;
    Reports reports;
    const QString dir = session.mkdir("deep");
    const DeepChain chain(dir + "/top");
    constexpr int kDepth = DeepChain::kDepth;
    // The bottom folder may not be emptied.
    const auto lockBottom = [&](mode_t mode) {
        const int fd = chain.open(kDepth - 1);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchmodat(fd, chain.name.constData(), mode, 0), 0);
        ::close(fd);
    };
    lockBottom(0555);
    {
        shelltest::PermissionBitsHold bits;
        if (!bits.active()) {
            lockBottom(0755);
            GTEST_SKIP() << "permission bits cannot be made to hold";
        }
        EXPECT_FALSE(TNamespace::Delete({item(dir + "/top").get()}, false));
    }
    lockBottom(0755);
    EXPECT_EQ(chain.read(0), "level 0");
    EXPECT_EQ(chain.read(kDepth), "level 60");
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains(QString::fromLocal8Bit(strerror(EACCES)))) << reports.texts[0].toStdString();
    EXPECT_TRUE(reports.texts[0].contains(QString(chain.name) + "\":")) << reports.texts[0].toStdString();

    EXPECT_TRUE(TNamespace::Delete({item(dir + "/top").get()}, false));
    EXPECT_FALSE(QFileInfo::exists(dir + "/top"));
    EXPECT_EQ(reports.texts.size(), 1) << reports.texts.last().toStdString();
}

// A folder whose tree goes deeper than a whole path may be long is copied
// and moved whole, all the way down; one that cannot be copied to its
// bottom (a FIFO there) leaves no part of a copy behind and its source as
// it was.
TEST(ShellActions, CopyReachesTheBottomOfATreeDeeperThanAPath)
{
    const auto scratch = withTmpfs("other", "4m");
    if (!scratch)
        return;
    const shelltest::ScratchSession& session = scratch->session;
    Reports reports;
    const DeepChain chain(session.mkdir("src") + "/top");
    constexpr int kDepth = DeepChain::kDepth;
    const int bottom = chain.open(kDepth);
    ASSERT_GE(bottom, 0);
    ASSERT_EQ(::symlinkat("f.flac", bottom, "link.flac"), 0);
    ASSERT_EQ(::mkdirat(bottom, "shut", 0555), 0);
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(chain.top)}));
    const auto copiedWhole = [&chain](const QString& copy) {
        for (int level = 0; level <= kDepth; ++level)
            EXPECT_EQ(chain.read(level, "f.flac", copy), "level " + QByteArray::number(level)) << level;
        const int fd = chain.open(kDepth, copy);
        ASSERT_GE(fd, 0);
        char target[16] = {};
        EXPECT_EQ(::readlinkat(fd, "link.flac", target, sizeof target - 1), 6);
        EXPECT_STREQ(target, "f.flac");
        struct stat st {};
        EXPECT_EQ(::fstatat(fd, "shut", &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u);
        ::close(fd);
    };

    const QString to = session.mkdir("to");
    EXPECT_TRUE(item(to)->PasteData(&data, false, false));
    EXPECT_EQ(reports.texts, QStringList{});
    copiedWhole(to + "/top");

    // A FIFO at the bottom is never opened: the copy is refused and nothing
    // of it stays, however deep it had gone.
    ASSERT_EQ(::mkfifoat(bottom, "pipe", 0644), 0);
    const QString none = session.mkdir("none");
    EXPECT_FALSE(item(none)->PasteData(&data, false, false));
    EXPECT_TRUE(QDir(none).isEmpty());
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains(qm::fs::errorText(qm::fs::kErrorSpecialFile))) << qPrintable(reports.texts[0]);
    // Where the name is taken, the copy that stands there is left whole: a
    // refused copy takes back only what it made itself.
    EXPECT_FALSE(item(to)->PasteData(&data, false, false));
    copiedWhole(to + "/top");
    ASSERT_EQ(reports.texts.size(), 2);
    EXPECT_TRUE(reports.texts[1].contains("already exist")) << qPrintable(reports.texts[1]);
    EXPECT_EQ(chain.read(kDepth), "level 60");
    struct stat st {};
    EXPECT_EQ(::fstatat(bottom, "pipe", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::unlinkat(bottom, "pipe", 0), 0);
    ::close(bottom);

    // Moved to another file system: copied whole, then the source goes.
    const QString other = scratch->mounted;
    EXPECT_TRUE(item(other)->PasteData(&data, false, true));
    copiedWhole(other + "/top");
    EXPECT_FALSE(QFileInfo::exists(chain.top));
    EXPECT_EQ(reports.texts.size(), 2) << qPrintable(reports.texts.last());
    // Paths this long are more than the scratch folders' own clean-up takes.
    for (const QString& tree : {chain.top, to + "/top", other + "/top"}) {
        QByteArray failedAt;
        if (QFileInfo::exists(tree)) {
            EXPECT_EQ(RemoveTree(QFile::encodeName(tree), failedAt), 0) << failedAt.constData();
        }
    }
}

// Runs in a private mount namespace (see the test after it).
TEST(ShellActions, PermanentDeleteAcrossAMountInChild)
{
    const QString root = qEnvironmentVariable("QM_SHELL_DELETE_MOUNT");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of ShellActions.PermanentDeleteStopsAtAnotherFileSystem";
    shelltest::ScratchSession session;
    Reports reports;
    // A folder holding a mounted file system, and a mount point itself.
    QDir().mkpath(root + "/album/disc");
    write(root + "/album/a.flac", "a");
    ASSERT_TRUE(shelltest::mountTmpfs(root + "/album/disc", "1m"));
    write(root + "/album/disc/b.flac", "b");
    QDir().mkpath(root + "/stick");
    ASSERT_TRUE(shelltest::mountTmpfs(root + "/stick", "1m"));
    write(root + "/stick/c.flac", "c");
    const QStringList before = snapshot(root);
    for (const QString& name : {QStringLiteral("album"), QStringLiteral("stick")}) {
        SCOPED_TRACE(name.toStdString());
        auto folder = item(root + "/" + name);
        ASSERT_TRUE(folder);
        EXPECT_FALSE(TNamespace::Delete({folder.get()}, false));
    }
    EXPECT_EQ(snapshot(root), before);
    // The folder's refusal names the mount inside it (a mount point may be
    // refused before any check, as a drive).
    ASSERT_FALSE(reports.texts.isEmpty());
    EXPECT_TRUE(reports.texts[0].contains(root + "/album/disc")) << reports.texts[0].toStdString();
}

// A permanent delete stays on the file system of what it deletes: a folder
// with another file system mounted in it, or a mount point itself, is
// refused whole instead of emptying the mounted one and failing at its root.
TEST(ShellActions, PermanentDeleteStopsAtAnotherFileSystem)
{
    qmtest::expectChildTestPassesOnAScratchMount("QM_SHELL_DELETE_MOUNT",
                                                 "ShellActions.PermanentDeleteAcrossAMountInChild");
}

namespace {

bool bindMount(const QString& from, const QString& to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND,
                   nullptr) == 0;
}

// Sets (or clears) the immutable or append-only flag of an entry: 0 or the
// errno (EPERM without the privilege, ENOTTY where the file system has none).
int setFlags(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int now = 0;
    int r = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 ? 0 : errno;
    if (!r) {
        now = (now & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
        r = ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0 ? 0 : errno;
    }
    ::close(fd);
    return r;
}

} // namespace

// A folder bound from elsewhere on the same file system (same device
// number) is a mount all the same: a permanent delete, a move to another
// file system, a copy and a folder size never enter it, so what lives at its
// source is never emptied, moved or counted.
TEST(ShellActions, ABindMountOfTheSameFileSystemIsNeverEntered)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    const QString other = scratch->mounted;
    const QString r = scratch->session.mkdir("r");
    QDir().mkpath(r + "/elsewhere/data");
    QDir().mkpath(r + "/tree/bound");
    write(r + "/elsewhere/data/p1", "precious");
    write(r + "/tree/own.flac", "own");
    ASSERT_TRUE(bindMount(r + "/elsewhere/data", r + "/tree/bound"));
    const QStringList before = snapshot(r);
    const QString inside = qm::fs::errorText(qm::fs::kErrorMountInside);
    // Told apart by mount ids, and as without them by the mount table.
    for (const bool tableOnly : {false, true}) {
        SCOPED_TRACE(tableOnly ? "mount table" : "mount ids");
        UseMountTableOnly(tableOnly);
        for (const QString& path : {r + "/tree", r + "/tree/bound"}) {
            Reports reports;
            EXPECT_FALSE(TNamespace::Delete({item(path).get()}, false)) << qPrintable(path);
            ASSERT_EQ(reports.texts.size(), 1);
            EXPECT_TRUE(reports.texts[0].contains(r + "/tree/bound")) << qPrintable(reports.texts[0]);
            EXPECT_TRUE(reports.texts[0].contains(inside)) << qPrintable(reports.texts[0]);
            EXPECT_TRUE(reports.texts[0].contains("Nothing was deleted.")) << qPrintable(reports.texts[0]);
        }
        {
            Reports reports;
            QMimeData data;
            data.setData(kMimeUriList, WriteUriList({QFile::encodeName(r + "/tree")}));
            EXPECT_FALSE(item(other)->PasteData(&data, false, true));
            ASSERT_EQ(reports.texts.size(), 1);
            EXPECT_TRUE(reports.texts[0].contains(inside)) << qPrintable(reports.texts[0]);
            EXPECT_TRUE(reports.texts[0].contains("\"" + r + "/tree/bound\"")) << qPrintable(reports.texts[0]);
        }
        EXPECT_EQ(CopyNoReplace(QFile::encodeName(r + "/tree"), QFile::encodeName(other + "/copy")),
                  qm::fs::kErrorMountInside);
        EXPECT_EQ(snapshot(other), QStringList{});
        EXPECT_EQ(snapshot(r), before);
        EXPECT_EQ(CalcFolderSize(r + "/tree", true), 3);
    }
    UseMountTableOnly(false);
    // Nor does it go to the trash with the folder that holds it, where
    // emptying the trash would empty it.
    {
        Reports reports;
        EXPECT_FALSE(TNamespace::Delete({item(r + "/tree").get()}, true));
        ASSERT_EQ(reports.texts.size(), 1);
        EXPECT_TRUE(reports.texts[0].contains(r + "/tree/bound")) << qPrintable(reports.texts[0]);
        EXPECT_TRUE(reports.texts[0].contains(inside)) << qPrintable(reports.texts[0]);
        EXPECT_EQ(snapshot(r), before);
        EXPECT_EQ(snapshot(scratch->session.trashFiles()), QStringList {});
    }
    ASSERT_EQ(::umount(QFile::encodeName(r + "/tree/bound").constData()), 0);
    EXPECT_EQ(qmtest::readFile(r + "/elsewhere/data/p1"), "precious");
}

// A folder mounted a second time outside the folder that holds it leads
// into that folder by a path that lies nowhere below it: a copy or move
// there would copy itself until the disk is full. It is refused before
// anything is written, and a copy that meets a folder of its own on its way
// (moved into the source meanwhile) stops there.
TEST(ShellActions, AFolderIsNeverCopiedIntoItselfThroughAnotherMountOfIt)
{
    // Small, so that a copy that does not stop fills it at once.
    const auto scratch = withTmpfs("t", "2m");
    if (!scratch)
        return;
    const QString t = scratch->mounted;
    QDir().mkpath(t + "/sub/a");
    QDir().mkpath(t + "/b");
    QDir().mkpath(t + "/c");
    write(t + "/sub/a/f.flac", QByteArray(256 * 1024, 'f'));
    ASSERT_TRUE(bindMount(t + "/sub/a", t + "/b"));
    const QByteArray sub = QFile::encodeName(t + "/sub");
    const QStringList before = snapshot(t);
    EXPECT_EQ(CopyNoReplace(sub, QFile::encodeName(t + "/b/sub")), qm::fs::kErrorCopyIntoItself);
    EXPECT_EQ(snapshot(t), before);
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({sub}));
        EXPECT_FALSE(item(t + "/b")->PasteData(&data, false, move));
        EXPECT_EQ(snapshot(t), before);
        ASSERT_EQ(reports.texts.size(), 1);
        EXPECT_TRUE(reports.texts[0].contains("into itself")) << qPrintable(reports.texts[0]);
    }
    ASSERT_EQ(::umount(QFile::encodeName(t + "/b").constData()), 0);

    // Another program moves the copy into the source as the walk begins.
    bool moved = false;
    SetBeforeEntryStatus([&](int, const char* name) {
        if (!moved && std::strcmp(name, "a") == 0)
            moved = ::rename(QFile::encodeName(t + "/c/sub").constData(),
                             QFile::encodeName(t + "/sub/a/sub").constData()) == 0;
    });
    const int copied = CopyNoReplace(sub, QFile::encodeName(t + "/c/sub"));
    SetBeforeEntryStatus(nullptr);
    ASSERT_TRUE(moved);
    EXPECT_EQ(copied, qm::fs::kErrorCopyIntoItself);
    EXPECT_EQ(qmtest::readFile(t + "/sub/a/f.flac"), QByteArray(256 * 1024, 'f'));
}

// No check before a permanent delete can foresee every refusal, but it sees
// what the status shows: an immutable or append-only entry, or a folder so
// marked, stops the delete before anything goes. A refusal that comes only
// part way is reported with what was deleted before it.
TEST(ShellActions, PermanentDeleteChecksImmutableAndAppendOnlyFirst)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString album = session.mkdir("flags/album");
    QDir().mkpath(album + "/z");
    write(album + "/a.flac", "a");
    write(album + "/z/b.flac", "b");
    if (const int r = setFlags(album + "/z/b.flac", FS_IMMUTABLE_FL))
        GTEST_SKIP() << "the immutable flag cannot be set here: " << strerror(r);
    ASSERT_EQ(setFlags(album + "/z/b.flac", 0), 0);
    const QStringList before = snapshot(album);
    const struct {
        const char* entry;
        int flags;
    } cases[] = {{"z/b.flac", FS_IMMUTABLE_FL}, {"z/b.flac", FS_APPEND_FL}, {"z", FS_IMMUTABLE_FL}, {"z", FS_APPEND_FL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.flags));
        ASSERT_EQ(setFlags(album + "/" + c.entry, c.flags), 0);
        Reports reports;
        EXPECT_FALSE(TNamespace::Delete({item(album).get()}, false));
        ASSERT_EQ(setFlags(album + "/" + c.entry, 0), 0);
        EXPECT_EQ(snapshot(album), before);
        ASSERT_EQ(reports.texts.size(), 1);
        EXPECT_TRUE(reports.texts[0].contains(album + "/" + c.entry + "\": " + strerror(EPERM)))
            << qPrintable(reports.texts[0]);
        EXPECT_TRUE(reports.texts[0].contains("Nothing was deleted.")) << qPrintable(reports.texts[0]);
    }

    // Marked only after the check: what went is named, and what is left stays.
    SetAfterRemovalCheck([&] { ASSERT_EQ(setFlags(album + "/z/b.flac", FS_IMMUTABLE_FL), 0); });
    Reports reports;
    EXPECT_FALSE(TNamespace::Delete({item(album).get()}, false));
    SetAfterRemovalCheck(nullptr);
    ASSERT_EQ(setFlags(album + "/z/b.flac", 0), 0);
    EXPECT_FALSE(QFileInfo::exists(album + "/a.flac"));
    EXPECT_EQ(qmtest::readFile(album + "/z/b.flac"), "b");
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains("Some of it was deleted before that")) << qPrintable(reports.texts[0]);
    EXPECT_TRUE(reports.texts[0].contains("Deleted:\na.flac")) << qPrintable(reports.texts[0]);
    EXPECT_FALSE(reports.texts[0].contains("Nothing was deleted")) << qPrintable(reports.texts[0]);
}

// Runs as nobody (see the test after it).
TEST(ShellActions, StickyFolderAsAnOrdinaryUserInChild)
{
    const QString root = qEnvironmentVariable("QM_SHELL_STICKY");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of ShellActions.PermanentDeleteKeepsToTheStickyRule";
    ASSERT_NE(::geteuid(), 0u);
    QByteArray where;
    std::vector<QByteArray> gone;
    EXPECT_EQ(DeleteTree(QFile::encodeName(root + "/album"), where, gone), EPERM);
    EXPECT_EQ(where, QFile::encodeName(root + "/album/z/b.flac"));
    EXPECT_TRUE(gone.empty());
    EXPECT_EQ(qmtest::readFile(root + "/album/a.flac"), "a");
    EXPECT_EQ(qmtest::readFile(root + "/album/z/b.flac"), "b");
}

// In a folder with the sticky bit another's file cannot be removed, though
// the folder is writable: the delete is refused before anything goes.
TEST(ShellActions, PermanentDeleteKeepsToTheStickyRule)
{
    if (!qEnvironmentVariableIsEmpty("QM_SHELL_STICKY"))
        GTEST_SKIP() << "inside the child";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the files to nobody";
    qmtest::SharedScratchDir shared;
    const QString album = shared.file("album");
    QDir().mkpath(album + "/z");
    write(album + "/a.flac", "a");
    write(album + "/z/b.flac", "b");
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    for (const QString& mine : {album, album + "/a.flac"}) {
        ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(album).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(album + "/z").constData(), 01777), 0);
    qmtest::expectChildTestPasses(qmtest::ChildPlace::AsNobody, "ShellActions.StickyFolderAsAnOrdinaryUserInChild",
                                  {"QM_SHELL_STICKY=" + shared.path()});
}

// A folder moved to another file system that holds two names of one file
// arrives with both names of one file, as cp -a makes it, and leaves its
// source whole: the removal of the first name changes what the second shows
// (its change time and link count), and that change is the move's own.
// Extended attributes and holes arrive as well.
TEST(ShellActions, AFolderMovedAcrossFileSystemsKeepsHardLinksAttributesAndHoles)
{
    const auto scratch = withTmpfs("other", "16m");
    if (!scratch)
        return;
    const QString other = scratch->mounted;
    const QString tree = scratch->session.mkdir("src/tree");
    QDir().mkpath(tree + "/sub");
    write(tree + "/a", "linked");
    write(tree + "/z", "z");
    write(tree + "/sub/c", "c");
    ASSERT_EQ(::link(QFile::encodeName(tree + "/a").constData(), QFile::encodeName(tree + "/sub/a2").constData()), 0);
    const QByteArray sparse = QFile::encodeName(tree + "/sparse.bin");
    {
        const int fd = ::open(sparse.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, 5 << 20), 3);
        ::close(fd);
    }
    if (::setxattr(QFile::encodeName(tree + "/z").constData(), "user.origin", "disc 1", 6, 0) != 0
        || ::setxattr(QFile::encodeName(tree + "/sub").constData(), "user.origin", "box", 3, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << strerror(errno);

    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(tree)}));
    EXPECT_TRUE(item(other)->PasteData(&data, false, true));
    EXPECT_TRUE(reports.texts.isEmpty()) << qPrintable(reports.texts.join("\n"));
    EXPECT_FALSE(QFileInfo::exists(tree));
    const QString moved = other + "/tree";
    struct stat a {}, a2 {}, holes {};
    ASSERT_EQ(::lstat(QFile::encodeName(moved + "/a").constData(), &a), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(moved + "/sub/a2").constData(), &a2), 0);
    EXPECT_EQ(a.st_ino, a2.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(qmtest::readFile(moved + "/sub/a2"), "linked");
    EXPECT_EQ(qmtest::readFile(moved + "/sub/c"), "c");
    ASSERT_EQ(::lstat(QFile::encodeName(moved + "/sparse.bin").constData(), &holes), 0);
    EXPECT_EQ(holes.st_size, (5 << 20) + 3);
    EXPECT_LT(holes.st_blocks * 512, 1 << 20) << "the holes were filled";
    char value[16] = {};
    EXPECT_EQ(::getxattr(QFile::encodeName(moved + "/z").constData(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "disc 1");
    std::memset(value, 0, sizeof value);
    EXPECT_EQ(::getxattr(QFile::encodeName(moved + "/sub").constData(), "user.origin", value, sizeof value), 3);
    EXPECT_STREQ(value, "box");
}

// A file with two names in a moved folder is copied at its first name and
// linked at its second: a write that comes between (a tag saved in place,
// the size unchanged) is in no copy, so the source must stay.
TEST(ShellActions, AFileWrittenBetweenTheCopiesOfItsNamesStaysInTheSource)
{
    const auto scratch = withTmpfs("other", "64m");
    if (!scratch)
        return;
    const QString other = scratch->mounted;
    const QString tree = scratch->session.mkdir("src/tree");
    QDir().mkpath(tree + "/z/zz");
    write(tree + "/a1", QByteArray(4096, 'A'));
    // The second name is reached only after the files of "z": well after the
    // batch that copied the first has been finished.
    constexpr int kFilesBetween = 3000;
    for (int i = 0; i < kFilesBetween; ++i)
        write(tree + "/z/f" + QString::number(i), "x");
    ASSERT_EQ(::link(QFile::encodeName(tree + "/a1").constData(), QFile::encodeName(tree + "/z/zz/a2").constData()), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(tree + "/z").constData(), IN_OPEN), 0);
    // Half of the files of "z" opened for their copies: the write comes then.
    bool wrote = false;
    std::thread writer([&] {
        if (!waitForFileEvents(watch, kFilesBetween / 2))
            return;
        const int fd = ::open(QFile::encodeName(tree + "/a1").constData(), O_WRONLY | O_CLOEXEC);
        const QByteArray saved(4096, 'B');
        wrote = fd >= 0 && ::pwrite(fd, saved.constData(), size_t(saved.size()), 0) == saved.size();
        if (fd >= 0)
            ::close(fd);
    });
    // Nothing of the source goes before the write is done.
    qm::transfer::SetBeforeSourceRemoved([&] { writer.join(); });
    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(tree)}));
    EXPECT_FALSE(item(other)->PasteData(&data, false, true));
    qm::transfer::SetBeforeSourceRemoved(nullptr);
    if (writer.joinable())
        writer.join();
    ::close(watch);
    ASSERT_TRUE(wrote);
    const QByteArray saved(4096, 'B');
    EXPECT_EQ(qmtest::readFile(tree + "/a1"), saved);
    EXPECT_EQ(qmtest::readFile(tree + "/z/zz/a2"), saved);
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts[0].contains(qm::fs::errorText(qm::fs::kErrorChangedWhileMoved)))
        << qPrintable(reports.texts[0]);
}

// A move carries the extended attributes of the user's that its files have.
// Where the target's file system holds them but refuses one (here a tmpfs
// with no room left for a large one), the move would lose it with the
// source: it is refused and takes back its copy. Where the file system holds
// none at all (ramfs, FAT), they are dropped and the move goes on, as cp -a
// and mv do.
TEST(ShellActions, AMoveKeepsItsSourceWhereTheTargetRefusesAnAttribute)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    // On the tmpfs: it holds an attribute larger than a block, as ext4 does not.
    const QString src = scratch->mounted + "/src";
    QDir().mkpath(src + "/album");
    write(src + "/tagged.flac", "t");
    write(src + "/album/in.flac", "i");
    const QByteArray large(6000, 'v');
    for (const char* name : {"/tagged.flac", "/album/in.flac"}) {
        ASSERT_EQ(::setxattr(QFile::encodeName(src + name).constData(), "user.origin", large.constData(),
                             size_t(large.size()), 0),
                  0);
    }
    const QStringList before = snapshot(src);
    const auto pasteMove = [&](const QString& target, const char* name, Reports&) {
        QMimeData data;
        data.setData(kMimeUriList, WriteUriList({QFile::encodeName(src + "/" + name)}));
        return item(target)->PasteData(&data, false, true);
    };

    // Four inodes' worth of attribute room: a small attribute fits, this one not.
    const QString cramped = scratch->session.mkdir("cramped");
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(cramped).constData(), "tmpfs", 0, "size=1m,nr_inodes=4"), 0);
    for (const char* name : {"tagged.flac", "album"}) {
        Reports reports;
        EXPECT_FALSE(pasteMove(cramped, name, reports)) << name;
        EXPECT_EQ(reports.texts.size(), 1) << name;
    }
    EXPECT_EQ(snapshot(src), before);
    EXPECT_EQ(snapshot(cramped), QStringList{});

    // ramfs holds no extended attributes of the user's.
    const QString bare = scratch->session.mkdir("bare");
    if (::mount("ramfs", QFile::encodeName(bare).constData(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "ramfs refused here";
    for (const char* name : {"tagged.flac", "album"}) {
        Reports reports;
        EXPECT_TRUE(pasteMove(bare, name, reports)) << name;
        EXPECT_EQ(reports.texts, QStringList{}) << name;
    }
    EXPECT_EQ(snapshot(src), QStringList{});
    EXPECT_EQ(qmtest::readFile(bare + "/tagged.flac"), "t");
    EXPECT_EQ(qmtest::readFile(bare + "/album/in.flac"), "i");
}

// A name that is not valid text is copied, deleted and pasted by its bytes.
TEST(ShellActions, NamesThatAreNotTextAreCopiedAndDeletedByTheirBytes)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    Reports reports;
    const QString dir = session.mkdir("odd");
    const QByteArray raw = QFile::encodeName(dir) + "/song\xff\xfe.mp3";
    {
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "odd", 3), 3);
        ::close(fd);
    }
    PItemIDList parent = PathToPIDL(dir);
    const QByteArray list = shellids::JoinLists(PIDLToBytes(parent), shellids::MakeList({shellids::EntryItem("song\xff\xfe.mp3", false)}));
    std::free(parent);
    TNamespace odd(PIDLFromBytes(list), nullptr);

    ASSERT_TRUE(TNamespace::Copy({&odd}));
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    QList<QByteArray> paths;
    ASSERT_TRUE(ReadUriList(clip->data(kMimeUriList), paths)) << clip->data(kMimeUriList).constData();
    EXPECT_EQ(paths, QList<QByteArray>{raw});
    bool cut = true;
    EXPECT_TRUE(ReadCopiedFiles(clip->data(kMimeGnomeCopied), cut, paths));
    EXPECT_EQ(paths, QList<QByteArray>{raw});

    const QString to = session.mkdir("to");
    auto folder = item(to);
    EXPECT_TRUE(folder->Paste({folder.get()}, false));
    {
        char got[8] = {};
        const int fd = ::open((QFile::encodeName(to) + "/song\xff\xfe.mp3").constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::read(fd, got, sizeof got), 3);
        ::close(fd);
        EXPECT_STREQ(got, "odd");
    }

    EXPECT_TRUE(TNamespace::Delete({&odd}, false));
    struct stat st {};
    EXPECT_NE(::lstat(raw.constData(), &st), 0);
    EXPECT_EQ(reports.texts, QStringList{});

    // A folder whose own name is not text takes a paste and a drop too.
    const QByteArray oddFolder = QFile::encodeName(dir) + "/into\xff";
    ASSERT_EQ(::mkdir(oddFolder.constData(), 0755), 0);
    PItemIDList at = PathToPIDL(dir);
    TNamespace into(PIDLFromBytes(shellids::JoinLists(PIDLToBytes(at), shellids::MakeList({shellids::EntryItem("into\xff", true)}))),
                    nullptr);
    std::free(at);
    write(to + "/pasted.flac", "p");
    write(to + "/dropped.flac", "d");
    QMimeData pasted, dropped;
    pasted.setData(kMimeUriList, WriteUriList({QFile::encodeName(to + "/pasted.flac")}));
    dropped.setData(kMimeUriList, WriteUriList({QFile::encodeName(to + "/dropped.flac")}));
    EXPECT_TRUE(into.PasteData(&pasted, false, false));
    uint32_t effect = DROPEFFECT_MOVE;
    into.DragEnter(&dropped, Qt::NoModifier, QPoint(), effect);
    into.Drop(&dropped, Qt::NoModifier, QPoint(), effect);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_MOVE));
    EXPECT_EQ(::lstat((oddFolder + "/pasted.flac").constData(), &st), 0);
    EXPECT_EQ(::lstat((oddFolder + "/dropped.flac").constData(), &st), 0);
    EXPECT_FALSE(QFileInfo::exists(to + "/dropped.flac"));
    EXPECT_EQ(reports.texts, QStringList{});
}

TEST(ShellActions, OpeningGoesThroughXdgOpenAndFoldersBrowseInstead)
{
    shelltest::ScratchSession session;
    const QString bin = session.mkdir("bin");
    const QString record = session.root() + "/opened.txt";
    write(bin + "/xdg-open", QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    QFile(bin + "/xdg-open").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + oldPath);

    const QString dir = session.mkdir("open");
    write(dir + "/doc.txt", "d");
    write(dir + "/tool.sh", "#!/bin/sh\ntouch '" + (dir + "/ran").toUtf8() + "'\n");
    QFile(dir + "/tool.sh").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir + "/folder");
    QFile::link(dir + "/folder", dir + "/folderlink");

    EXPECT_FALSE(item(dir + "/folder")->ShellExecuteNamespace({}, {}, false, false, false));
    EXPECT_FALSE(item(dir + "/folderlink")->ShellExecuteNamespace({}, {}, false, false, false));
    EXPECT_TRUE(item(dir + "/doc.txt")->ShellExecuteNamespace({}, {}, false, false, false));
    EXPECT_TRUE(item(dir + "/tool.sh")->ShellExecuteNamespace({}, {}, false, false, true));
    QElapsedTimer t;
    t.start();
    while (qmtest::readFile(record).count('\n') < 2 && t.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qputenv("PATH", oldPath);
    const QList<QByteArray> lines = qmtest::readFile(record).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains(QUrl::fromLocalFile(dir + "/doc.txt").toEncoded()));
    EXPECT_TRUE(lines.contains(QUrl::fromLocalFile(dir + "/tool.sh").toEncoded()));
    EXPECT_FALSE(QFile::exists(dir + "/ran"));  // the executable itself never ran
}

// A group deleted for good or to the trash goes whole or not at all: an item
// holding a mount (here a bind mount of the same file system), which may not
// go, stops the group before any of it goes, and the report says so.
TEST(ShellActions, AGroupWithAnItemThatMayNotGoIsLeftWhole)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    const QString r = scratch->session.mkdir("group");
    write(r + "/a.flac", "a");
    QDir().mkpath(r + "/b/bound");
    write(r + "/b/own.flac", "own");
    QDir().mkpath(r + "/elsewhere");
    write(r + "/elsewhere/p.flac", "p");
    write(r + "/c.flac", "c");
    ASSERT_TRUE(bindMount(r + "/elsewhere", r + "/b/bound"));
    const QStringList before = snapshot(r);
    for (const bool toTrash : {false, true}) {
        SCOPED_TRACE(toTrash ? "to the trash" : "for good");
        Reports reports;
        auto a = item(r + "/a.flac");
        auto b = item(r + "/b");
        auto c = item(r + "/c.flac");
        EXPECT_FALSE(TNamespace::Delete({a.get(), b.get(), c.get()}, toTrash));
        EXPECT_EQ(snapshot(r), before);
        EXPECT_EQ(snapshot(scratch->session.trashFiles()), QStringList {});
        ASSERT_EQ(reports.texts.size(), 1);
        const QString& text = reports.texts[0];
        EXPECT_TRUE(text.contains("\"" + r + "/b/bound\": " + qm::fs::errorText(qm::fs::kErrorMountInside)))
            << qPrintable(text);
        EXPECT_TRUE(text.contains(toTrash ? "Nothing was moved to the Trash." : "Nothing was deleted."))
            << qPrintable(text);
    }
    ASSERT_EQ(::umount(QFile::encodeName(r + "/b/bound").constData()), 0);
}

// An item that the checks see may not go stops the whole group, to the
// trash as for good, before any of it goes. A refusal no check could
// foresee comes only at its item's turn: the rest of the group stays, and
// the report says which items went before it and which were left, never
// that nothing was deleted.
TEST(ShellActions, AGroupRefusedPartWaySaysWhatWentAndWhatStayed)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.mkdir("group");
    write(r + "/b.flac", "b");
    if (const int e = setFlags(r + "/b.flac", FS_IMMUTABLE_FL))
        GTEST_SKIP() << "the immutable flag cannot be set here: " << strerror(e);
    ASSERT_EQ(setFlags(r + "/b.flac", 0), 0);
    for (const bool toTrash : {false, true}) {
        SCOPED_TRACE(toTrash ? "to the trash" : "for good");
        write(r + "/a.flac", "a");
        write(r + "/c.flac", "c");
        auto a = item(r + "/a.flac");
        auto b = item(r + "/b.flac");
        auto c = item(r + "/c.flac");
        {
            // Foreseen: nothing of the group goes.
            ASSERT_EQ(setFlags(r + "/b.flac", FS_IMMUTABLE_FL), 0);
            Reports reports;
            EXPECT_FALSE(TNamespace::Delete({a.get(), b.get(), c.get()}, toTrash));
            ASSERT_EQ(setFlags(r + "/b.flac", 0), 0);
            EXPECT_EQ(snapshot(r), (QStringList {"/a.flac = 61", "/b.flac = 62", "/c.flac = 63"}));
            ASSERT_EQ(reports.texts.size(), 1);
            EXPECT_TRUE(reports.texts[0].contains(r + "/b.flac")) << qPrintable(reports.texts[0]);
            EXPECT_TRUE(reports.texts[0].contains(toTrash ? "Nothing was moved to the Trash." : "Nothing was deleted."))
                << qPrintable(reports.texts[0]);
        }
        // Told of the flag only after the checks.
        int checks = 0;
        SetAfterRemovalCheck([&] {
            if (++checks == 2) {
                ASSERT_EQ(setFlags(r + "/b.flac", FS_IMMUTABLE_FL), 0);
            }
        });
        Reports reports;
        EXPECT_FALSE(TNamespace::Delete({a.get(), b.get(), c.get()}, toTrash));
        SetAfterRemovalCheck(nullptr);
        ASSERT_EQ(setFlags(r + "/b.flac", 0), 0);
        EXPECT_EQ(snapshot(r), (QStringList {"/b.flac = 62", "/c.flac = 63"}));
        ASSERT_EQ(reports.texts.size(), 1);
        const QString& text = reports.texts[0];
        EXPECT_FALSE(text.contains("Nothing was deleted")) << qPrintable(text);
        EXPECT_TRUE(text.contains(r + "/b.flac")) << qPrintable(text);
        EXPECT_TRUE(text.contains((toTrash ? "These were moved to the Trash before that:\n"
                                           : "These were deleted before that:\n")
                                  + r + "/a.flac"))
            << qPrintable(text);
        EXPECT_TRUE(text.contains("These were left as they were:\n" + r + "/c.flac")) << qPrintable(text);
        if (!toTrash) {
            EXPECT_TRUE(text.contains("Nothing of it was deleted.")) << qPrintable(text);
        }
        QDir(session.dataHome() + "/Trash").removeRecursively();
    }
}

// A folder cut or deleted together with an item inside it (in either order,
// and also where one of them is named through a link to a folder) takes
// that item along: the item is not moved or deleted on its own, nor said
// to be missing.
TEST(ShellActions, AnItemInsideACutOrDeletedFolderGoesWithIt)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    enum Named { Direct, ItemThroughLink, FolderThroughLink };
    int round = 0;
    for (const char* action : {"move", "move across", "delete"}) {
        for (const Named named : {Direct, ItemThroughLink, FolderThroughLink}) {
            for (const bool folderFirst : {true, false}) {
                SCOPED_TRACE(std::string(action) + " named " + std::to_string(named) + (folderFirst ? " folder first" : ""));
                const QString src = scratch->session.mkdir(QString("src%1").arg(++round));
                QDir().mkpath(src + "/real/album/cd1");
                write(src + "/real/album/t.flac", "t");
                write(src + "/real/album/cd1/u.flac", "u");
                ASSERT_TRUE(QFile::link(src + "/real", src + "/linked"));
                const QString folderPath = (named == FolderThroughLink ? src + "/linked" : src + "/real") + "/album";
                const QString itemPath = (named == ItemThroughLink ? src + "/linked" : src + "/real") + "/album/cd1/u.flac";
                Reports reports;
                const QString action_(action);
                if (action_ == "delete") {
                    auto folder = item(folderPath);
                    auto inside = item(itemPath);
                    EXPECT_TRUE(TNamespace::Delete(folderFirst ? QList<TNamespace*> {folder.get(), inside.get()}
                                                               : QList<TNamespace*> {inside.get(), folder.get()},
                                                   false));
                    EXPECT_FALSE(QFileInfo::exists(src + "/real/album"));
                } else {
                    const QString into = action_ == "move" ? scratch->session.mkdir(QString("into%1").arg(round))
                                                           : scratch->mounted + QString("/into%1").arg(round);
                    QDir().mkpath(into);
                    const QByteArray folder = QFile::encodeName(folderPath), inside = QFile::encodeName(itemPath);
                    QMimeData data;
                    data.setData(kMimeUriList, WriteUriList(folderFirst ? QList<QByteArray> {folder, inside}
                                                                        : QList<QByteArray> {inside, folder}));
                    EXPECT_TRUE(item(into)->PasteData(&data, false, true));
                    EXPECT_EQ(snapshot(into), (QStringList {"/album", "/album/cd1", "/album/cd1/u.flac = 75",
                                                            "/album/t.flac = 74"}));
                    EXPECT_FALSE(QFileInfo::exists(src + "/real/album"));
                }
                EXPECT_EQ(reports.texts, QStringList {});
            }
        }
    }
}

// The files of one paste go through one batch: every copy of a cut to
// another file system stands under its name, on disk, before the first
// source goes. A name taken at the target is left alone among them, with
// its source.
TEST(ShellActions, ACutOfManyFilesNamesEveryCopyBeforeAnySourceGoes)
{
    const auto scratch = withTmpfs("other", "1m");
    if (!scratch)
        return;
    const QString src = scratch->session.mkdir("src");
    const QString into = scratch->mounted;
    QList<QByteArray> paths;
    QStringList expected;
    for (int i = 0; i < 6; ++i) {
        const QString name = QString("f%1.flac").arg(i);
        write(src + "/" + name, QByteArray::number(i));
        paths.append(QFile::encodeName(src + "/" + name));
        expected << "/" + name + " = " + QByteArray::number(i).toHex();
    }
    write(into + "/f3.flac", "theirs");
    expected[3] = "/f3.flac = " + QByteArray("theirs").toHex();
    QDir().mkpath(src + "/folder");
    write(src + "/folder/g.flac", "g");
    paths.insert(2, QFile::encodeName(src + "/folder"));
    expected << "/folder" << "/folder/g.flac = 67";
    expected.sort();
    // What stands at the target when the first file's source is about to go
    // (the folder's own source goes as soon as it is copied).
    QStringList atFirstRemoval;
    qm::transfer::SetBeforeSourceRemoved([&] {
        const QStringList now = snapshot(into);
        if (atFirstRemoval.isEmpty() && now.contains("/f0.flac = 30"))
            atFirstRemoval = now;
    });
    Reports reports;
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList(paths));
    EXPECT_FALSE(item(into)->PasteData(&data, false, true));
    qm::transfer::SetBeforeSourceRemoved(nullptr);
    EXPECT_EQ(snapshot(into), expected);
    EXPECT_EQ(atFirstRemoval.filter(QRegularExpression("^/f\\d\\.flac")).size(), 6)
        << qPrintable(atFirstRemoval.join("\n"));
    EXPECT_EQ(snapshot(src), QStringList {"/f3.flac = 33"});
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_EQ(reports.texts[0], "These names already exist in \"" + into + "\" and were left alone:\nf3.flac");
}

// However many names a paste report lists, of each kind it shows twenty and
// says how many more there are, so that the box fits on the screen.
TEST(ShellActions, APasteReportShowsTwentyNamesOfEachKindAndCountsTheRest)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString src = session.mkdir("src");
    const QString into = session.mkdir("into");
    QList<QByteArray> taken;
    for (int i = 0; i < 25; ++i) {
        const QString name = QString("t%1.flac").arg(i, 2, 10, QChar('0'));
        write(src + "/" + name, "mine");
        write(into + "/" + name, "theirs");
        taken.append(QFile::encodeName(src + "/" + name));
    }
    write(src + "/new.flac", "n");
    // A line far longer than any path is cut short too.
    QByteArray refused = QUrl::fromLocalFile(src + "/new.flac").toEncoded() + "\r\n";
    refused += "file://otherhost/" + QByteArray(100000, 'y') + "\r\n";
    for (int i = 0; i < 30; ++i)
        refused += "file://otherhost/x" + QByteArray::number(i).rightJustified(2, '0') + "\r\n";
    const struct {
        const char* what;
        QByteArray list;
        QString shown, hidden, more;
    } cases[] = {
        {"names taken", WriteUriList(taken), "t19.flac", "t20.flac", "... and 5 more"},
        {"lines refused", refused, "file://otherhost/x18", "file://otherhost/x19", "... and 11 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        QMimeData data;
        data.setData(kMimeUriList, c.list);
        EXPECT_FALSE(item(into)->PasteData(&data, false));
        ASSERT_EQ(reports.texts.size(), 1);
        const QString& text = reports.texts[0];
        EXPECT_TRUE(text.contains(c.shown)) << qPrintable(text);
        EXPECT_FALSE(text.contains(c.hidden)) << qPrintable(text);
        EXPECT_TRUE(text.endsWith("\n" + c.more)) << qPrintable(text);
        EXPECT_LT(text.size(), 2000);
    }
    EXPECT_EQ(qmtest::readFile(into + "/new.flac"), "n");
    EXPECT_EQ(qmtest::readFile(into + "/t00.flac"), "theirs");
}

// A folder that went away, or was replaced by a file, after it was shown
// takes no paste, and the user is told so rather than left to think it did.
TEST(ShellActions, APasteIntoAFolderGoneMeanwhileIsReported)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    Reports reports;
    const QString src = session.mkdir("src");
    write(src + "/a.flac", "a");
    auto a = item(src + "/a.flac");
    ASSERT_TRUE(TNamespace::Copy({a.get()}));
    for (const bool byAFile : {false, true}) {
        SCOPED_TRACE(byAFile ? "replaced by a file" : "removed");
        const QString into = session.mkdir(byAFile ? "replaced" : "removed");
        auto target = item(into);
        ASSERT_TRUE(target->GetFolder());  // as a shown folder knows
        ASSERT_TRUE(QDir(into).removeRecursively());
        if (byAFile)
            write(into, "f");
        reports.texts.clear();
        EXPECT_FALSE(target->Paste({target.get()}, false));
        ASSERT_EQ(reports.texts.size(), 1);
        EXPECT_TRUE(reports.texts[0].contains(into)) << reports.texts[0].toStdString();
        EXPECT_EQ(qmtest::readFile(src + "/a.flac"), "a");
    }
}

// A paste into several folders whose report of one of them is shown while
// another program takes the clipboard (the clipboard's own block is then
// deleted) still pastes into the rest from what was copied.
TEST(ShellActions, APasteIntoSeveralFoldersOutlivesAClipboardTakenMeanwhile)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString src = session.mkdir("src");
    write(src + "/a.flac", "a");
    const std::function<bool(TNamespace*, TNamespace*)> ways[] = {
        [](TNamespace* one, TNamespace* two) { return InvokeShellVerb("paste", nullptr, {one, two}, {}); },
        [](TNamespace* one, TNamespace* two) { return one->Paste({one, two}, false); },
    };
    int round = 0;
    for (const auto& paste : ways) {
        SCOPED_TRACE(round);
        const QString one = session.mkdir(QStringLiteral("one%1").arg(round));
        const QString two = session.mkdir(QStringLiteral("two%1").arg(round++));
        write(one + "/a.flac", "taken");  // the first target reports the name taken
        auto a = item(src + "/a.flac");
        ASSERT_TRUE(TNamespace::Copy({a.get()}));
        const auto saved = ShellActionReport;
        QStringList texts;
        ShellActionReport = [&](const QString&, const QString& text) {
            texts << text;
            auto* other = new QMimeData;
            other->setText("another program's");
            QGuiApplication::clipboard()->setMimeData(other);
        };
        auto f1 = item(one), f2 = item(two);
        EXPECT_FALSE(paste(f1.get(), f2.get()));
        ShellActionReport = saved;
        EXPECT_EQ(texts.size(), 1);
        EXPECT_EQ(qmtest::readFile(one + "/a.flac"), "taken");
        EXPECT_EQ(qmtest::readFile(two + "/a.flac"), "a");
    }
}

// A cut is consumed by the paste that moves it: further targets of that
// paste, and a later paste, are told or given nothing, never that its items
// are missing. A target that takes none of it leaves it to the next.
TEST(ShellActions, ACutIsPastedOnlyOnce)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const std::function<bool(const QList<TNamespace*>&)> ways[] = {
        [](const QList<TNamespace*>& targets) { return InvokeShellVerb("paste", nullptr, targets, {}); },
        [](const QList<TNamespace*>& targets) { return targets[0]->Paste(targets, false); },
    };
    int round = 0;
    for (const auto& paste : ways) {
        SCOPED_TRACE(round);
        const QString rel = QStringLiteral("round%1").arg(round++);
        const QString at = session.mkdir(rel);
        const QString src = session.mkdir(rel + "/src");
        write(src + "/a.flac", "a");
        std::vector<std::unique_ptr<TNamespace>> targets;
        for (const char* name : {"taken", "two", "three", "four"})
            targets.push_back(item(session.mkdir(rel + "/" + name)));
        const QString taken = at + "/taken";
        write(taken + "/a.flac", "taken");
        auto a = item(src + "/a.flac");
        ASSERT_TRUE(TNamespace::Cut({a.get()}));
        Reports reports;
        EXPECT_FALSE(paste({targets[0].get(), targets[1].get(), targets[2].get()}));
        EXPECT_EQ(qmtest::readFile(taken + "/a.flac"), "taken");
        EXPECT_EQ(qmtest::readFile(at + "/two/a.flac"), "a");
        EXPECT_FALSE(QFileInfo::exists(at + "/three/a.flac"));
        ASSERT_EQ(reports.texts.size(), 2);
        EXPECT_TRUE(reports.texts[0].contains("already exist")) << qPrintable(reports.texts[0]);
        EXPECT_TRUE(reports.texts[1].contains("only once")) << qPrintable(reports.texts[1]);
        EXPECT_TRUE(reports.texts[1].contains(at + "/three")) << qPrintable(reports.texts[1]);
        EXPECT_FALSE(paste({targets[3].get()}));
        EXPECT_FALSE(QFileInfo::exists(at + "/four/a.flac"));
        EXPECT_EQ(reports.texts.size(), 2) << qPrintable(reports.texts.last());
    }
}
