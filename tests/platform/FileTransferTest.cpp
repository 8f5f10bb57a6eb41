// Verified copies and moves that never overwrite, across one and two file
// systems, a destination that fills up part-way, and the removal of folders
// a move left empty.
#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <random>

using namespace qm::transfer;

namespace {

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray Pattern(int bytes)
{
    QByteArray data(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        data[i] = char((i * 131 + i / 7) & 0xff);
    return data;
}

// Names of the folder's entries, hidden ones too (a left-over temporary).
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat Stat(const QString& path)
{
    struct stat st {};
    ::lstat(enc(path).constData(), &st);
    return st;
}

// The test body run inside a private mount namespace with two tmpfs mounts:
// "big" (1 MiB) and "small" (64 KiB), under QM_TRANSFER_MOUNTS.
constexpr const char* kMountsVariable = "QM_TRANSFER_MOUNTS";

} // namespace

TEST(FileTransfer, CopyKeepsBytesTimesAndModeAndRefusesATakenName)
{
    qmtest::ScratchDir dir;
    const QByteArray data = Pattern(3 * 1024 * 1024 + 17);
    const QString src = dir.write("a/song.mp3", data);
    QFile::setPermissions(src, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const struct utimbuf times {1000000000, 1200000000};
    ASSERT_EQ(::utime(enc(src).constData(), &times), 0);
    QDir().mkpath(dir.file("b"));

    ASSERT_EQ(CopyFileVerified(enc(src), enc(dir.file("b/song.mp3"))), 0);
    const struct stat copy = Stat(dir.file("b/song.mp3"));  // before a read touches its access time
    EXPECT_EQ(qmtest::readFile(dir.file("b/song.mp3")), data);
    EXPECT_EQ(qmtest::readFile(src), data);
    EXPECT_EQ(copy.st_mtime, 1200000000);
    EXPECT_EQ(copy.st_atime, 1000000000);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.file("b")), QStringList{"song.mp3"});

    // A taken name: neither file changes and nothing is left behind.
    const QString other = dir.write("b/taken.mp3", "keep me");
    EXPECT_EQ(CopyFileVerified(enc(src), enc(other)), EEXIST);
    EXPECT_EQ(MoveFileVerified(enc(src), enc(other)), EEXIST);
    EXPECT_EQ(qmtest::readFile(other), QByteArray("keep me"));
    EXPECT_EQ(qmtest::readFile(src), data);
    EXPECT_EQ(Entries(dir.file("b")), QStringList({"song.mp3", "taken.mp3"}));

    // A missing source, and a source that is no regular file.
    EXPECT_EQ(CopyFileVerified(enc(dir.file("a/gone.mp3")), enc(dir.file("b/gone.mp3"))), ENOENT);
}

// Another's file with set-user and set-group bits: our copy is ours, so it
// keeps neither; our own keeps both.
TEST(FileTransfer, ACopyOfAnothersFileKeepsNoSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file another's";
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("b"));
    const QString theirs = dir.write("a/theirs.bin", "x"), mine = dir.write("a/mine.bin", "x");
    ASSERT_EQ(::chown(enc(theirs).constData(), 65534, 65534), 0);
    for (const QString& f : {theirs, mine})
        ASSERT_EQ(::chmod(enc(f).constData(), 06755), 0);
    ASSERT_EQ(CopyFileVerified(enc(theirs), enc(dir.file("b/theirs.bin"))), 0);
    ASSERT_EQ(CopyFileVerified(enc(mine), enc(dir.file("b/mine.bin"))), 0);
    EXPECT_EQ(Stat(dir.file("b/theirs.bin")).st_mode & 07777, 0755u);
    EXPECT_EQ(Stat(dir.file("b/mine.bin")).st_mode & 07777, 06755u);
}

TEST(FileTransfer, RefusesLinksPipesSocketsAndDevicesAtOnce)
{
    // Nothing may wait on the source: a pipe opened for reading would wait for
    // a writer for ever. Should it, the guard below plays the writer after a
    // while so that the test fails instead of hanging.
    qmtest::ScratchDir dir;
    const QString target = dir.write("target.mp3", "target");
    ASSERT_EQ(::symlink(enc(target).constData(), enc(dir.file("link.mp3")).constData()), 0);
    ASSERT_EQ(::symlink(enc(dir.path()).constData(), enc(dir.file("folder-link.mp3")).constData()), 0);
    ASSERT_EQ(::mkfifo(enc(dir.file("pipe.mp3")).constData(), 0644), 0);
    QDir().mkpath(dir.file("folder.mp3"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = enc(dir.file("sock.mp3"));
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QDir().mkpath(dir.file("out"));
    struct Case {
        QString source;
        int expected;
    };
    const Case cases[] = {
        {dir.file("link.mp3"), qm::fs::kErrorLinkNotCopied},
        {dir.file("folder-link.mp3"), qm::fs::kErrorLinkNotCopied},
        {dir.file("pipe.mp3"), qm::fs::kErrorNotFileOrLink},
        {dir.file("folder.mp3"), qm::fs::kErrorNotFileOrLink},
        {dir.file("sock.mp3"), qm::fs::kErrorNotFileOrLink},
        {QStringLiteral("/dev/zero"), qm::fs::kErrorNotFileOrLink},
    };
    for (const Case& c : cases) {
        for (const bool move : {false, true}) {
            SCOPED_TRACE(c.source.toStdString() + (move ? " move" : " copy"));
            const QByteArray to = enc(dir.file("out/" + QFileInfo(c.source).fileName()));
            auto result = std::async(std::launch::async, [&] {
                return move ? MoveFileVerified(enc(c.source), to) : CopyFileVerified(enc(c.source), to);
            });
            if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the transfer waits on its source";
                const int writer = ::open(enc(c.source).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            }
            EXPECT_EQ(result.get(), c.expected);
            EXPECT_EQ(Entries(dir.file("out")), QStringList{});
        }
    }
    ::close(sock);
    EXPECT_EQ(qmtest::readFile(target), QByteArray("target"));
    EXPECT_TRUE(QFileInfo(dir.file("link.mp3")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.file("folder.mp3")).isDir());
}

TEST(FileTransfer, MoveWithinOneFileSystemRenames)
{
    qmtest::ScratchDir dir;
    const QString src = dir.write("a/x\n\"quoted\".mp3", "abc");
    QDir().mkpath(dir.file("b"));
    const ino_t inode = Stat(src).st_ino;
    ASSERT_EQ(MoveFileVerified(enc(src), enc(dir.file("b/x\n\"quoted\".mp3"))), 0);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(Stat(dir.file("b/x\n\"quoted\".mp3")).st_ino, inode);
}

// NFS and many FUSE and SMB mounts refuse the kernel's no-replace rename,
// some hard links too: a file or a folder still reaches a free name, a taken
// one is never replaced, and moves and copies through a named temporary
// still arrive, leaving nothing behind.
TEST(FileTransfer, RenamesNeverReplaceWhereTheFileSystemRefusesRenameFlags)
{
    for (const auto limits : {qmtest::RenameLimits::NoRenameFlags, qmtest::RenameLimits::NoRenameFlagsNoHardLinks}) {
        SCOPED_TRACE(limits == qmtest::RenameLimits::NoRenameFlags ? "no rename flags" : "no hard links either");
        qmtest::ScratchDir dir;
        const QString song = dir.write("song.mp3", "audio");
        const QString taken = dir.write("taken.mp3", "mine");
        const QString copySource = dir.write("source.flac", "bytes");
        QDir().mkpath(dir.file("folder/inner"));
        QDir().mkpath(dir.file("taken folder"));
        struct Step {
            QString From, To;
            int Expected;
        };
        const std::vector<Step> steps = {
            {song, taken, EEXIST},
            {song, dir.file("renamed.mp3"), 0},
            {dir.file("folder"), dir.file("taken folder"), EEXIST},
            {dir.file("folder"), dir.file("folder2"), 0},
        };
        const int failed = qmtest::runWithRenameLimits(limits, [&] {
            if (::renameat2(AT_FDCWD, enc(taken).constData(), AT_FDCWD, enc(dir.file("x")).constData(),
                            RENAME_NOREPLACE) == 0 || errno != EINVAL)
                return 100;  // the kernel's flag was not refused: nothing would be shown
            for (size_t i = 0; i < steps.size(); ++i) {
                const int r = qm::transfer::RenameNoReplace(enc(steps[i].From), enc(steps[i].To));
                if (r != steps[i].Expected) {
                    std::fprintf(stderr, "step %zu: %s\n", i, strerror(r));
                    return int(i) + 1;
                }
            }
            if (MoveFileVerified(enc(dir.file("renamed.mp3")), enc(taken)) != EEXIST)
                return 20;
            if (MoveFileVerified(enc(dir.file("renamed.mp3")), enc(dir.file("moved.mp3"))) != 0)
                return 21;
            UseNamedTemporaries(true);
            if (CopyFileVerified(enc(copySource), enc(taken)) != EEXIST)
                return 22;
            if (CopyFileVerified(enc(copySource), enc(dir.file("copied.flac"))) != 0)
                return 23;
            return 0;
        });
        if (failed == -2)
            GTEST_SKIP() << "this kernel allows no system-call filter";
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(qmtest::readFile(taken), QByteArray("mine"));
        EXPECT_EQ(qmtest::readFile(dir.file("moved.mp3")), QByteArray("audio"));
        EXPECT_EQ(qmtest::readFile(dir.file("copied.flac")), QByteArray("bytes"));
        EXPECT_TRUE(QFileInfo(dir.file("folder2/inner")).isDir());
        EXPECT_TRUE(QDir(dir.file("taken folder")).isEmpty());
        EXPECT_EQ(Entries(dir.path()), (QStringList{"copied.flac", "folder2", "moved.mp3", "source.flac",
                                                    "taken folder", "taken.mp3"}));
    }
}

TEST(FileTransfer, MakeFoldersAndRemoveEmptyFoldersStopAtTheListedFolder)
{
    qmtest::ScratchDir dir;
    ASSERT_EQ(MakeFolders(enc(dir.file("root/a/b/c/"))), 0);
    EXPECT_EQ(MakeFolders(enc(dir.file("root/a/b/c"))), 0);
    dir.write("root/keep.txt", "x");
    dir.write("file", "x");
    EXPECT_EQ(MakeFolders(enc(dir.file("file/sub"))), ENOTDIR);

    // Empty c and b go; a holds another folder and stays; root is the stop.
    QDir().mkpath(dir.file("root/a/other"));
    EXPECT_EQ(RemoveEmptyFolders(enc(dir.file("root/a/b/c/")), enc(dir.file("root/"))), 2);
    EXPECT_TRUE(QFileInfo::exists(dir.file("root/a/other")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("root/a/b")));
    // Now empty all the way up: the listed folder itself stays even when empty.
    QDir().mkpath(dir.file("root2/x/y"));
    EXPECT_EQ(RemoveEmptyFolders(enc(dir.file("root2/x/y")), enc(dir.file("root2"))), 2);
    EXPECT_TRUE(QFileInfo::exists(dir.file("root2")));
    // A folder outside the stop, or the stop itself, is never touched.
    QDir().mkpath(dir.file("elsewhere/e"));
    EXPECT_EQ(RemoveEmptyFolders(enc(dir.file("elsewhere/e")), enc(dir.file("root2"))), 0);
    EXPECT_EQ(RemoveEmptyFolders(enc(dir.file("root2")), enc(dir.file("root2"))), 0);
    EXPECT_EQ(RemoveEmptyFolders(enc(dir.file("root22/e")), enc(dir.file("root2"))), 0);
    EXPECT_TRUE(QFileInfo::exists(dir.file("elsewhere/e")));
}

// Runs inside the mount namespace started by the test below.
TEST(FileTransfer, AcrossFileSystemsInChild)
{
    const QByteArray mounts = qgetenv(kMountsVariable);
    if (mounts.isEmpty())
        GTEST_SKIP() << "runs only as the child of AcrossFileSystemsAndAFullDestination";
    const QString big = QString::fromLocal8Bit(mounts) + "/big";
    const QString small = QString::fromLocal8Bit(mounts) + "/small";
    ASSERT_EQ(::mount("tmpfs", enc(big).constData(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    ASSERT_EQ(::mount("tmpfs", enc(small).constData(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    qmtest::ScratchDir dir;  // on the test's own file system

    // A move across file systems: the bytes arrive, the times too, the source goes.
    const QByteArray data = Pattern(200 * 1024);
    const QString src = dir.write("m/a.flac", data);
    const struct utimbuf times {1100000000, 1300000000};
    ASSERT_EQ(::utime(enc(src).constData(), &times), 0);
    ASSERT_EQ(MoveFileVerified(enc(src), enc(big + "/a.flac")), 0);
    EXPECT_EQ(qmtest::readFile(big + "/a.flac"), data);
    EXPECT_EQ(Stat(big + "/a.flac").st_mtime, 1300000000);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(Entries(big), QStringList{"a.flac"});

    // Another's file moved by root stays theirs, set-id bits and all (only
    // where the parent is root: a user namespace's root may not give files
    // away; the parent then skips visibly).
    if (qgetenv("QM_TRANSFER_AS_ROOT") == "1") {
        const QString theirs = dir.write("m/theirs.flac", "t");
        ASSERT_EQ(::chown(enc(theirs).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(enc(theirs).constData(), 06750), 0);
        ASSERT_EQ(MoveFileVerified(enc(theirs), enc(big + "/theirs.flac")), 0);
        const struct stat moved = Stat(big + "/theirs.flac");
        EXPECT_EQ(moved.st_uid, 65534u);
        EXPECT_EQ(moved.st_gid, 65534u);
        EXPECT_EQ(moved.st_mode & 07777, 06750u);
        ASSERT_TRUE(QFile::remove(big + "/theirs.flac"));
    }

    // A program still writing to the source while it is copied, or between
    // the verified copy and the source's removal: the source stays with what
    // was written, the copy goes again, and the move says the file changed,
    // not that the disk failed.
    const std::pair<const char*, void (*)(std::function<void()>)> writtenWhile[] = {
        {"busy.flac", SetBeforeSourceRemoved},
        {"growing.flac", SetBeforeCopyCompared},
    };
    for (const auto& [name, setHook] : writtenWhile) {
        SCOPED_TRACE(name);
        const QString source = dir.write(QStringLiteral("m/") + name, data);
        setHook([&source] {
            QFile more(source);
            ASSERT_TRUE(more.open(QIODevice::Append));
            more.write("written late");
        });
        EXPECT_EQ(MoveFileVerified(enc(source), enc(big + "/" + name)), qm::fs::kErrorChangedMeanwhile);
        setHook(nullptr);
        EXPECT_EQ(qmtest::readFile(source), data + "written late");
        EXPECT_EQ(Entries(big), QStringList{"a.flac"});
    }

    // Written while the source goes, after its last check would have let it
    // go: a program that opens it by name finds nothing to write to, one
    // that holds it open gets it back under its name with what it wrote, or
    // beside a new file another program put under that name, never over it.
    enum class Late { ByName, HeldOpen, HeldOpenAndNameTaken };
    for (const Late late : {Late::ByName, Late::HeldOpen, Late::HeldOpenAndNameTaken}) {
        SCOPED_TRACE(int(late));
        const QString source = dir.write("m/late.flac", data);
        const QString folder = QFileInfo(source).path();
        const QString target = big + "/late.flac";
        const int held = late == Late::ByName ? -1 : ::open(enc(source).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        bool written = false;
        SetWhileSourceRemoved([&] {
            const int fd = late == Late::ByName ? ::open(enc(source).constData(), O_WRONLY | O_APPEND | O_CLOEXEC) : held;
            written = fd >= 0 && ::write(fd, "written late", 12) == 12;
            if (late == Late::ByName && fd >= 0)
                ::close(fd);
            if (late == Late::HeldOpenAndNameTaken)
                qmtest::writeFile(source, "new");
        });
        const int r = MoveFileVerified(enc(source), enc(target));
        SetWhileSourceRemoved(nullptr);
        if (held >= 0)
            ::close(held);
        QStringList aside = Entries(folder).filter(QRegularExpression("^\\.quavermint-moving-[A-Za-z0-9]{6}-late\\.flac$"));
        if (late == Late::ByName) {
            EXPECT_FALSE(written) << "a write by name into a file on its way out";
            EXPECT_EQ(r, written ? qm::fs::kErrorChangedMeanwhile : 0);
            EXPECT_EQ(qmtest::readFile(written ? source : target), written ? data + "written late" : data);
            EXPECT_TRUE(aside.isEmpty());
        } else if (late == Late::HeldOpen) {
            EXPECT_EQ(r, qm::fs::kErrorChangedMeanwhile);
            EXPECT_EQ(qmtest::readFile(source), data + "written late");
            EXPECT_TRUE(aside.isEmpty());
        } else {
            EXPECT_EQ(r, qm::fs::kErrorKeptAside);
            EXPECT_EQ(qmtest::readFile(source), QByteArray("new"));
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(qmtest::readFile(folder + "/" + aside[0]), data + "written late");
            QFile::remove(folder + "/" + aside[0]);
        }
        EXPECT_EQ(QFileInfo::exists(target), r == 0);
        QFile::remove(source);
        QFile::remove(target);
    }

    // Back, onto a taken name: refused before any byte moves.
    const QString taken = dir.write("m/a.flac", "other");
    EXPECT_EQ(MoveFileVerified(enc(big + "/a.flac"), enc(taken)), EEXIST);
    EXPECT_EQ(qmtest::readFile(taken), QByteArray("other"));
    EXPECT_EQ(qmtest::readFile(big + "/a.flac"), data);

    // A destination that fills up part-way: the source stays as it was and
    // neither the target nor a temporary is left.
    EXPECT_EQ(CopyFileVerified(enc(big + "/a.flac"), enc(small + "/a.flac")), ENOSPC);
    EXPECT_EQ(MoveFileVerified(enc(big + "/a.flac"), enc(small + "/a.flac")), ENOSPC);
    EXPECT_EQ(qmtest::readFile(big + "/a.flac"), data);
    EXPECT_EQ(Entries(small), QStringList{});
}

TEST(FileTransfer, AcrossFileSystemsAndAFullDestination)
{
    if (!qgetenv(kMountsVariable).isEmpty())
        GTEST_SKIP() << "inside the child";
    if (!qmtest::haveProgram("unshare"))
        GTEST_SKIP() << "unshare missing: cannot make a private mount namespace";
    qmtest::ScratchDir mounts;
    QDir().mkpath(mounts.file("big"));
    QDir().mkpath(mounts.file("small"));
    // Mounting needs root or a user namespace; try both.
    const QString self = QFileInfo("/proc/self/exe").symLinkTarget();
    qputenv(kMountsVariable, enc(mounts.path()));
    const bool asRoot = ::geteuid() == 0;
    qputenv("QM_TRANSFER_AS_ROOT", asRoot ? "1" : "0");
    qmtest::CommandResult r;
    for (const QStringList& prefix : {QStringList{"-m", "--propagation", "private"},
                                      QStringList{"-r", "-m", "--propagation", "private"}}) {
        r = qmtest::run("unshare", prefix + QStringList{self, "--gtest_filter=FileTransfer.AcrossFileSystemsInChild"});
        if (r.exitCode == 0 || !r.out.contains("Operation not permitted"))
            break;
    }
    qunsetenv(kMountsVariable);
    qunsetenv("QM_TRANSFER_AS_ROOT");
    if (r.exitCode != 0 && (r.err.contains("Operation not permitted") || r.out.contains("Operation not permitted")))
        GTEST_SKIP() << "no mount namespace allowed here: " << r.err.constData() << r.out.constData();
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.constData();
    if (!asRoot)
        GTEST_SKIP() << "another's file moved across file systems needs root: that part was not run";
}

namespace {

// The child of the kill test: moves or copies every file of the source folder
// into the destination, in name order, until it is killed.
constexpr const char* kKillJobVariable = "QM_TRANSFER_KILL_JOB";  // mode|source|destination

// Taken names in the destination: their own bytes must survive every kill.
const QStringList kTakenNames = {"f03.mp3", "f07.mp3"};
constexpr int kKillFiles = 12;

QByteArray KillFixture(int index)
{
    QByteArray data = Pattern(700 * 1024 + index * 97 * 1024);
    data.prepend(QByteArray::number(index));  // every file different
    return data;
}

QByteArray TakenBytes(const QString& name)
{
    return "the user's own " + name.toUtf8();
}

bool IsOurTemporary(const QString& name)
{
    return name.startsWith(".quavermint-copy-");
}

struct KillRun {
    qint64 Ms = 0;
    bool Finished = false;
};

// Runs the child over fresh folders and kills it after killAfterMs (never
// when negative); answers how long it ran.
KillRun RunKillChild(const QString& mode, const QString& source, const QString& destination, int killAfterMs)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kKillJobVariable, mode + "|" + source + "|" + destination);
    child.setProcessEnvironment(env);
    child.setProgram(QFileInfo("/proc/self/exe").symLinkTarget());
    child.setArguments({"--gtest_filter=FileTransfer.TransferUntilKilledInChild"});
    child.start();
    EXPECT_TRUE(child.waitForStarted(10000));
    // The clock starts when the child begins its transfers (after its own
    // start-up), so that the kills fall among them.
    while (!child.readAllStandardOutput().contains("transferring") && child.waitForReadyRead(30000)) {
    }
    QElapsedTimer clock;
    clock.start();
    KillRun run;
    bool ended = false;
    if (killAfterMs >= 0) {
        ended = child.waitForFinished(killAfterMs);
        if (!ended)
            ::kill(pid_t(child.processId()), SIGKILL);
    }
    if (!ended) {
        EXPECT_TRUE(child.waitForFinished(60000));
    }
    run.Ms = clock.elapsed();
    run.Finished = child.exitStatus() == QProcess::NormalExit;
    if (run.Finished) {
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
    }
    return run;
}

void MakeKillFolders(const QString& source, const QString& destination)
{
    QDir(source).removeRecursively();
    QDir().mkpath(source);
    QDir().mkpath(destination);
    for (int i = 0; i < kKillFiles; ++i)
        qmtest::writeFile(source + QStringLiteral("/f%1.mp3").arg(i, 2, 10, QChar(u'0')), KillFixture(i));
    for (const QString& name : kTakenNames)
        qmtest::writeFile(destination + "/" + name, TakenBytes(name));
}

// After a kill: every file whole at its source or its destination (a copy
// keeps its source always), the taken names untouched, and nothing in the
// destination the user cannot explain (a named temporary only where the
// file system has no unnamed files, and then removed by the next copy).
void CheckAfterKill(const QString& mode, const QString& source, const QString& destination)
{
    const bool move = mode.endsWith("move");
    QStringList expected = kTakenNames;
    for (int i = 0; i < kKillFiles; ++i) {
        const QString name = QStringLiteral("f%1.mp3").arg(i, 2, 10, QChar(u'0'));
        SCOPED_TRACE(name.toStdString());
        const bool atSource = QFileInfo::exists(source + "/" + name);
        const bool atDestination = QFileInfo::exists(destination + "/" + name);
        if (atSource)
            EXPECT_EQ(qmtest::readFile(source + "/" + name), KillFixture(i));
        else
            EXPECT_TRUE(move) << "a copy lost its source";
        if (kTakenNames.contains(name)) {
            EXPECT_EQ(qmtest::readFile(destination + "/" + name), TakenBytes(name));
            EXPECT_TRUE(atSource);
            continue;
        }
        if (atDestination) {
            EXPECT_EQ(qmtest::readFile(destination + "/" + name), KillFixture(i));
            expected << name;
        }
        EXPECT_TRUE(atSource || atDestination) << "the file is gone";
    }
    expected.sort();
    QStringList left = Entries(destination);
    if (mode.startsWith("named")) {
        left.erase(std::remove_if(left.begin(), left.end(), IsOurTemporary), left.end());
        // The next copy into the folder takes away what the killed one left.
        const QString extra = source + "/../extra.mp3";
        qmtest::writeFile(extra, "extra");
        UseNamedTemporaries(true);
        EXPECT_EQ(CopyFileVerified(enc(extra), enc(destination + "/extra.mp3")), 0);
        UseNamedTemporaries(false);
        QStringList after = Entries(destination);
        after.removeOne("extra.mp3");
        EXPECT_EQ(after.join(" | ").toStdString(), expected.join(" | ").toStdString());
    }
    EXPECT_EQ(left.join(" | ").toStdString(), expected.join(" | ").toStdString());
}

// Kills the child at random points of its run, rounds times per mode.
void KillRounds(const QString& base, const QString& destinationBase, const QStringList& modes, int rounds)
{
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (const QString& mode : modes) {
        const QString source = base + "/" + mode + "/src";
        // A new destination folder each round (emptied, not removed, after
        // it, so no later one reuses its inode and passes for it).
        auto destination = [&](int round) { return destinationBase + "/" + mode + "-dst" + QString::number(round); };
        auto empty = [](const QString& folder) {
            for (const QString& name : Entries(folder))
                QFile::remove(folder + "/" + name);
        };
        // One run to the end tells how long a whole run takes.
        MakeKillFolders(source, destination(0));
        const KillRun whole = RunKillChild(mode, source, destination(0), -1);
        ASSERT_TRUE(whole.Finished);
        CheckAfterKill(mode, source, destination(0));
        empty(destination(0));
        for (int round = 1; round <= rounds; ++round) {
            const int at = std::uniform_int_distribution<int>(0, int(whole.Ms))(random);
            SCOPED_TRACE(mode.toStdString() + " killed after " + std::to_string(at) + " ms");
            MakeKillFolders(source, destination(round));
            RunKillChild(mode, source, destination(round), at);
            CheckAfterKill(mode, source, destination(round));
            empty(destination(round));
        }
    }
}

} // namespace

TEST(FileTransfer, TransferUntilKilledInChild)
{
    const QStringList job = qEnvironmentVariable(kKillJobVariable).split(u'|');
    if (job.size() != 3)
        GTEST_SKIP() << "runs only as the child of the kill tests";
    const QString& mode = job[0];
    UseNamedTemporaries(mode.startsWith("named"));
    const bool move = mode.endsWith("move");
    std::fputs("transferring\n", stdout);
    std::fflush(stdout);
    // Batches of five, so that kills fall among copies written but not yet
    // flushed, flushed but not yet named, and sources not yet removed.
    TTransferBatch batch(move, 5);
    for (const QString& name : QDir(job[1]).entryList(QDir::Files, QDir::Name)) {
        batch.Add(enc(job[1] + "/" + name), enc(job[2] + "/" + name), [name](int r) {
            EXPECT_TRUE(r == 0 || (r == EEXIST && kTakenNames.contains(name))) << name.toStdString() << " " << r;
        });
    }
    batch.Finish();
}

TEST(FileTransfer, ACopyKilledAtAnyPointLeavesEveryFileWholeAndNothingBehind)
{
    if (!qEnvironmentVariableIsEmpty(kKillJobVariable))
        GTEST_SKIP() << "inside the child";
    qmtest::ScratchDir dir;
    KillRounds(dir.path(), dir.path(), {"copy", "named-copy"}, 8);
}

// Runs in a private mount namespace: moves from the test's file system onto
// a tmpfs, killed at random points.
TEST(FileTransfer, MovesAcrossFileSystemsKilledInChild)
{
    const QString mount = qEnvironmentVariable("QM_TRANSFER_KILL_MOUNT");
    if (mount.isEmpty())
        GTEST_SKIP() << "runs only as the child of FileTransfer.AMoveAcrossFileSystemsKilledAtAnyPointLosesNothing";
    ASSERT_EQ(::mount("tmpfs", enc(mount).constData(), "tmpfs", 0, "size=64m"), 0) << strerror(errno);
    qmtest::ScratchDir dir;
    KillRounds(dir.path(), mount, {"move", "named-move"}, 8);
}

TEST(FileTransfer, AMoveAcrossFileSystemsKilledAtAnyPointLosesNothing)
{
    if (!qEnvironmentVariableIsEmpty(kKillJobVariable))
        GTEST_SKIP() << "inside the child";
    qmtest::expectChildTestPassesOnAScratchMount("QM_TRANSFER_KILL_MOUNT",
                                                 "FileTransfer.MovesAcrossFileSystemsKilledInChild");
}

namespace {

enum class KillStep { Copied, Named, Aside };

// Runs `move` in a forked child that kills itself at `step`: with the copy
// written but not named, with it named and on disk, or with the source
// under its hidden name. True when the child died there.
bool MoveKilledAt(KillStep step, const std::function<int()>& move)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto die = [] { ::kill(::getpid(), SIGKILL); };
        if (step == KillStep::Copied)
            SetBeforeCopyCompared(die);
        else if (step == KillStep::Named)
            SetBeforeSourceRemoved(die);
        else
            SetWhileSourceRemoved(die);
        ::_exit(std::min(move(), 100) + 100);  // not killed: what the move answered
    }
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    EXPECT_TRUE(WIFSIGNALED(status)) << "the move ended on its own with " << WEXITSTATUS(status) - 100;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

QStringList HiddenMoving(const QString& folder)
{
    return Entries(folder).filter(QRegularExpression("^\\.quavermint-moving-"));
}

} // namespace

// Runs in a private mount namespace: moves onto a tmpfs, each killed at one
// of its steps. Afterwards the next move from the folder, or its next
// listing, gives every moved file its name back where it was; the copy is
// whole or absent.
TEST(FileTransfer, MovesKilledAtEachStepInChild)
{
    const QString mount = qEnvironmentVariable("QM_TRANSFER_STEP_MOUNT");
    if (mount.isEmpty())
        GTEST_SKIP() << "runs only as the child of FileTransfer.AMoveKilledAtAnyStepLeavesEveryFileUnderItsName";
    ASSERT_EQ(::mount("tmpfs", enc(mount).constData(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
    qmtest::ScratchDir dir;
    const QByteArray data = Pattern(300 * 1024);
    const QString longName = QString(240, u'\u00e9').left(120) + ".flac";  // 245 bytes
    struct Case {
        const char* Label;
        KillStep Step;
        bool Folder;
        bool ByListing;
        QString Name;
    };
    const std::vector<Case> cases = {
        {"file, copied", KillStep::Copied, false, false, "song.flac"},
        {"file, named", KillStep::Named, false, false, "song.flac"},
        {"file, aside", KillStep::Aside, false, false, "song.flac"},
        {"file, aside, found by a listing", KillStep::Aside, false, true, "song.flac"},
        {"file with a long name, aside", KillStep::Aside, false, false, longName},
        {"folder, copied", KillStep::Copied, true, true, "t1.flac"},
        {"folder, named", KillStep::Named, true, true, "t1.flac"},
        {"folder, aside", KillStep::Aside, true, true, "t1.flac"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const QString base = dir.file(QString("r%1").arg(++round));
        const QString target = mount + QString("/r%1").arg(round);
        QDir().mkpath(target);
        const QString folder = base + (c.Folder ? "/album" : "");
        QDir().mkpath(folder);
        const QStringList names = c.Folder ? QStringList{"t1.flac", "t2.flac"} : QStringList{c.Name};
        for (const QString& name : names)
            qmtest::writeFile(folder + "/" + name, data + name.toUtf8());
        const QString from = c.Folder ? folder : folder + "/" + c.Name;
        const QString to = target + (c.Folder ? "/album" : "/" + c.Name);
        ASSERT_TRUE(MoveKilledAt(c.Step, [&] {
            return c.Folder ? MoveNoReplace(enc(from), enc(to)) : MoveFileVerified(enc(from), enc(to));
        }));
        if (c.ByListing) {
            using namespace shellids;
            const auto shown = ShellFolder::BindList(MakeList({AnchorItem(enc(folder))}));
            ASSERT_TRUE(shown);
            QStringList listed;
            shown->enumObjects(SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, [&](const QByteArray& child) {
                listed << QFile::decodeName(ViewItem(reinterpret_cast<const uint8_t*>(child.constData())).name().toByteArray());
                return true;
            });
            listed.sort();
            EXPECT_EQ(listed, names);
        } else {
            qmtest::writeFile(folder + "/next.flac", "next");
            EXPECT_EQ(MoveFileVerified(enc(folder + "/next.flac"), enc(target + "/next.flac")), 0);
        }
        EXPECT_EQ(HiddenMoving(folder), QStringList());
        // A long name comes back shortened, with its extension.
        QStringList back = Entries(folder);
        if (c.Name == longName) {
            ASSERT_EQ(back.size(), 1);
            EXPECT_TRUE(back[0].endsWith(".flac") && longName.startsWith(back[0].chopped(5)));
            back = names;
            QFile::rename(folder + "/" + Entries(folder)[0], folder + "/" + c.Name);
        }
        EXPECT_EQ(back, names);
        for (const QString& name : names) {
            EXPECT_EQ(qmtest::readFile(folder + "/" + name), data + name.toUtf8()) << name.toStdString();
            const QString copy = (c.Folder ? to : target) + "/" + name;
            if (QFileInfo::exists(copy) && !(c.Folder && c.Step == KillStep::Copied))
                EXPECT_EQ(qmtest::readFile(copy), data + name.toUtf8()) << name.toStdString();
        }
        if (!c.Folder)
            EXPECT_EQ(QFileInfo::exists(to), c.Step != KillStep::Copied);
    }
}

TEST(FileTransfer, AMoveKilledAtAnyStepLeavesEveryFileUnderItsName)
{
    qmtest::expectChildTestPassesOnAScratchMount("QM_TRANSFER_STEP_MOUNT", "FileTransfer.MovesKilledAtEachStepInChild");
}

TEST(FileTransfer, OnlyFilesAKilledMoveLeftHiddenGetTheirNamesBack)
{
    qmtest::ScratchDir dir;
    const QString f = dir.file("f");
    QDir().mkpath(f);
    dir.write("f/.quavermint-moving-Ab12Cd-free.flac", "left by a kill");
    dir.write("f/.quavermint-moving-Ab12Cd-taken.flac", "left by a kill");
    dir.write("f/taken.flac", "the user's new file");
    const QString running = dir.write("f/.quavermint-moving-Zz99Yy-running.flac", "being moved");
    dir.write("f/.quavermint-moving-notes.txt", "the user's");
    dir.write("f/.quavermint-moving-Ab12Cd", "an old hidden name without one");
    dir.write("f/target.flac", "target");
    ASSERT_TRUE(QFile::link(f + "/target.flac", f + "/.quavermint-moving-Li12nk-link.flac"));
    QDir().mkpath(f + "/.quavermint-moving-Di12rr-folder");
    ASSERT_EQ(::mkfifo(enc(f + "/.quavermint-moving-Pi12pe-pipe.flac").constData(), 0600), 0);  // never opened
    const int held = ::open(enc(running).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    const int folderFd = ::open(enc(f).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    EXPECT_EQ(RestoreMovedAside(folderFd), 1);
    ::close(held);
    EXPECT_EQ(Entries(f), QStringList({".quavermint-moving-Ab12Cd", ".quavermint-moving-Ab12Cd-taken.flac",
                                       ".quavermint-moving-Di12rr-folder", ".quavermint-moving-Li12nk-link.flac",
                                       ".quavermint-moving-Pi12pe-pipe.flac",
                                       ".quavermint-moving-Zz99Yy-running.flac", ".quavermint-moving-notes.txt",
                                       "free.flac", "taken.flac", "target.flac"}));
    EXPECT_EQ(qmtest::readFile(f + "/free.flac"), QByteArray("left by a kill"));
    EXPECT_EQ(qmtest::readFile(f + "/taken.flac"), QByteArray("the user's new file"));
    // Once the move that held it has ended, and the name is free.
    QFile::remove(f + "/taken.flac");
    EXPECT_EQ(RestoreMovedAside(folderFd), 2);
    EXPECT_EQ(qmtest::readFile(f + "/taken.flac"), QByteArray("left by a kill"));
    EXPECT_EQ(qmtest::readFile(f + "/running.flac"), QByteArray("being moved"));
    ::close(folderFd);
}

TEST(FileTransfer, OnlyStaleTemporariesOfOurOwnAreRemoved)
{
    // Where a file system has no unnamed files, a killed copy leaves a
    // named temporary: the next copy into that folder removes it, and
    // nothing that merely looks like one.
    qmtest::ScratchDir dir;
    const QString src = dir.write("song.mp3", "song");
    const QString out = dir.file("out");
    QDir().mkpath(out);
    const QString stale = dir.write("out/.quavermint-copy-Ab12Cd", "stale");
    const QString running = dir.write("out/.quavermint-copy-Zz99Yy", "running");
    const QString userFile = dir.write("out/.quavermint-copy-notes.txt", "user");
    ASSERT_TRUE(QFile::link(src, out + "/.quavermint-copy-Link01"));
    const int held = ::open(enc(running).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        QDir().mkpath(out + (named ? "/n" : "/u"));
        UseNamedTemporaries(named);
        ASSERT_EQ(CopyFileVerified(enc(src), enc(out + (named ? "/n/song.mp3" : "/u/song.mp3"))), 0);
        UseNamedTemporaries(false);
        EXPECT_EQ(Entries(out + (named ? "/n" : "/u")), QStringList{"song.mp3"});
    }
    ASSERT_EQ(CopyFileVerified(enc(src), enc(out + "/song.mp3")), 0);
    ::close(held);
    EXPECT_EQ(Entries(out), QStringList({".quavermint-copy-Link01", ".quavermint-copy-Zz99Yy",
                                         ".quavermint-copy-notes.txt", "n", "song.mp3", "u"}));
    EXPECT_EQ(qmtest::readFile(userFile), QByteArray("user"));
    EXPECT_EQ(qmtest::readFile(src), QByteArray("song"));
}

// A folder deleted and made again in one run can get the inode of the old
// one: it is a folder of its own, and a killed copy's temporary in it is
// removed all the same (the test before this one failed now and then when
// its folder took the inode of one an earlier test had used).
TEST(FileTransfer, AFolderMadeAgainWithTheInodeOfAnEarlierOneIsCleanedToo)
{
    qmtest::ScratchDir dir;
    const QString src = dir.write("song.mp3", "song");
    const QString out = dir.file("out");
    QDir().mkpath(out);
    ASSERT_EQ(CopyFileVerified(enc(src), enc(out + "/first.mp3")), 0);
    struct stat before {};
    ASSERT_EQ(::stat(enc(out).constData(), &before), 0);
    ASSERT_TRUE(QDir(out).removeRecursively());
    // File systems hand freed inodes to new folders, the lowest first: a
    // folder that got another one is kept aside, so the next takes the next.
    struct stat after {};
    for (int tries = 0; tries < 20; ++tries) {
        QDir().mkpath(out);
        ASSERT_EQ(::stat(enc(out).constData(), &after), 0);
        if (after.st_ino == before.st_ino)
            break;
        ASSERT_TRUE(QDir().rename(out, dir.file(QStringLiteral("aside%1").arg(tries))));
    }
    if (after.st_ino != before.st_ino || after.st_dev != before.st_dev)
        GTEST_SKIP() << "this file system gave the new folder another inode";
    dir.write("out/.quavermint-copy-Ab12Cd", "stale");
    ASSERT_EQ(CopyFileVerified(enc(src), enc(out + "/song.mp3")), 0);
    EXPECT_EQ(Entries(out), QStringList{"song.mp3"});
}

// Runs as nobody (see the test after it).
TEST(FileTransfer, AsAnOrdinaryUserInChild)
{
    const QString root = qEnvironmentVariable("QM_TRANSFER_SHARED");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of FileTransfer.AnOrdinaryUserCopiesOnlyWhereAllowed";
    ASSERT_NE(::geteuid(), 0u);
    // Without the privilege to link an open file by itself, the copy is
    // linked in through /proc.
    EXPECT_EQ(CopyFileVerified(enc(root + "/src/song.mp3"), enc(root + "/open/song.mp3")), 0);
    EXPECT_EQ(qmtest::readFile(root + "/open/song.mp3"), QByteArray("song"));
    // A folder the user may not write, a file the user may not read, a
    // source folder the user may not change: refused, nothing left, the
    // source as it was.
    EXPECT_EQ(CopyFileVerified(enc(root + "/src/song.mp3"), enc(root + "/locked/song.mp3")), EACCES);
    EXPECT_EQ(CopyFileVerified(enc(root + "/src/secret.mp3"), enc(root + "/open/secret.mp3")), EACCES);
    EXPECT_EQ(MoveFileVerified(enc(root + "/src/song.mp3"), enc(root + "/open/moved.mp3")), EACCES);
    EXPECT_EQ(Entries(root + "/locked"), QStringList{});
    EXPECT_EQ(Entries(root + "/open"), QStringList{"song.mp3"});
    EXPECT_EQ(qmtest::readFile(root + "/src/song.mp3"), QByteArray("song"));

    // Another's file moved to another file system: only root may give the
    // copy away, so it is the mover's, and the move still goes through.
    QTemporaryDir shm("/dev/shm/qmtest-XXXXXX");
    if (shm.isValid() && Stat(shm.path()).st_dev != Stat(root).st_dev) {
        EXPECT_EQ(MoveFileVerified(enc(root + "/give/roots.mp3"), enc(shm.path() + "/roots.mp3")), 0);
        EXPECT_EQ(qmtest::readFile(shm.path() + "/roots.mp3"), QByteArray("roots"));
        EXPECT_EQ(Stat(shm.path() + "/roots.mp3").st_uid, ::geteuid());
        EXPECT_FALSE(QFileInfo::exists(root + "/give/roots.mp3"));
    }
}

TEST(FileTransfer, AnOrdinaryUserCopiesOnlyWhereAllowed)
{
    if (!qEnvironmentVariableIsEmpty("QM_TRANSFER_SHARED"))
        GTEST_SKIP() << "inside the child";
    qmtest::SharedScratchDir shared;
    for (const char* folder : {"src", "open", "locked", "tmp", "give"})
        QDir().mkpath(shared.file(folder));
    qmtest::writeFile(shared.file("src/song.mp3"), "song");
    qmtest::writeFile(shared.file("give/roots.mp3"), "roots");
    ::chmod(enc(shared.file("give")).constData(), 0777);
    ::chmod(enc(shared.file("give/roots.mp3")).constData(), 0644);
    qmtest::writeFile(shared.file("src/secret.mp3"), "secret");
    ::chmod(enc(shared.file("src")).constData(), 0755);
    ::chmod(enc(shared.file("src/song.mp3")).constData(), 0644);
    ::chmod(enc(shared.file("src/secret.mp3")).constData(), 0600);
    ::chmod(enc(shared.file("open")).constData(), 0777);
    ::chmod(enc(shared.file("locked")).constData(), 0755);
    ::chmod(enc(shared.file("tmp")).constData(), 01777);
    qmtest::expectChildTestPasses(qmtest::ChildPlace::AsNobody, "FileTransfer.AsAnOrdinaryUserInChild",
                                  {"QM_TRANSFER_SHARED=" + shared.path(), "TMPDIR=" + shared.file("tmp")});
}
