// The desktop trash: records that read back exactly for odd names, the trash
// folder of each file system, and failures (a full file system, a folder the
// user may not write, a trash folder that is a link) that leave the file
// where it was and no record behind.
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"
#include "platform/Trash.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int MoveToTrash(const QByteArray& path)
{
    return DeleteOrRecycleFile(QFile::decodeName(path), true);
}

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

QString dec(const QByteArray& path)
{
    return QFile::decodeName(path);
}

// One ".trashinfo" record read as the desktop trash format defines it: a
// "[Trash Info]" group of key=value lines; Path percent-encoded, absolute or
// relative to the file system's top folder; DeletionDate local time.
struct TrashRecord {
    bool Valid = false;
    QByteArray Path;  // decoded
    QByteArray DeletionDate;
};

TrashRecord ParseRecord(const QByteArray& text)
{
    TrashRecord r;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != "[Trash Info]")
        return r;
    int paths = 0;
    for (const QByteArray& line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            return r;  // a line that is no key=value breaks the record
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "Path") {
            ++paths;
            // Only unreserved characters, "/" and escapes may stand unescaped.
            static const QRegularExpression plain(QStringLiteral("^([A-Za-z0-9._~/-]|%[0-9A-Fa-f]{2})*$"));
            if (!plain.match(QString::fromLatin1(value)).hasMatch())
                return r;
            r.Path = QByteArray::fromPercentEncoding(value);
        } else if (key == "DeletionDate") {
            r.DeletionDate = value;
        }
    }
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    r.Valid = paths == 1 && date.match(QString::fromLatin1(r.DeletionDate)).hasMatch();
    return r;
}

struct TrashEntry {
    QByteArray TrashName;  // the name in files/
    TrashRecord Record;
};

// Every record of a trash folder with the name of its file.
std::vector<TrashEntry> ReadTrash(const QString& trash)
{
    std::vector<TrashEntry> result;
    const QStringList infos = QDir(trash + "/info").entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& info : infos) {
        TrashEntry e;
        e.TrashName = enc(info).chopped(QByteArrayLiteral(".trashinfo").size());
        e.Record = ParseRecord(qmtest::readFile(trash + "/info/" + info));
        result.push_back(e);
    }
    return result;
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString HomeTrash()
{
    return dec(qm::trash::HomeTrashFolder());
}

} // namespace

TEST(Trash, RecordsGiveBackOddNamesExactly)
{
    qmtest::ScratchDir dir;
    QDir(HomeTrash()).removeRecursively();
    const QString folder = QFileInfo(dir.path()).canonicalFilePath() + "/music";
    const QString longName = QString(125, QChar(0x00E9)) + ".flac";  // 255 bytes: its record needs a shorter name
    struct Case {
        QString name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"new\nline.mp3", "newline"},
        {"pct%20x.mp3", "percent"},
        {"pct x.mp3", "blank"},        // must not meet the one above
        {"tab\tand #?&=;.mp3", "marks"},
        {longName, "long"},
        {"dupe.mp3", "first"},
    };
    std::vector<std::pair<QByteArray, QByteArray>> expected;  // original path, bytes
    for (const Case& c : cases) {
        const QString path = dir.write("music/" + c.name, c.bytes);
        ASSERT_EQ(MoveToTrash(enc(path)), 0) << c.name.toStdString();
        EXPECT_FALSE(QFileInfo(path).exists());
        expected.push_back({enc(folder + "/" + c.name), c.bytes});
    }
    // A second file of a name already in the trash gets a name of its own.
    const QString again = dir.write("music/dupe.mp3", "second");
    ASSERT_EQ(MoveToTrash(enc(again)), 0);
    expected.push_back({enc(folder + "/dupe.mp3"), "second"});
    // A link goes itself; its target stays.
    const QString target = dir.write("target.mp3", "target");
    ASSERT_TRUE(QFile::link(target, dir.file("music/link.mp3")));
    ASSERT_EQ(MoveToTrash(enc(dir.file("music/link.mp3"))), 0);
    EXPECT_EQ(qmtest::readFile(target), QByteArray("target"));

    const std::vector<TrashEntry> trash = ReadTrash(HomeTrash());
    ASSERT_EQ(trash.size(), expected.size() + 1);
    for (const auto& [original, bytes] : expected) {
        bool found = false;
        for (const TrashEntry& e : trash) {
            ASSERT_TRUE(e.Record.Valid) << e.TrashName.constData();
            if (e.Record.Path == original && qmtest::readFile(HomeTrash() + "/files/" + dec(e.TrashName)) == bytes)
                found = true;
        }
        EXPECT_TRUE(found) << original.constData();
    }
    for (const TrashEntry& e : trash) {
        EXPECT_LE(e.TrashName.size() + 10, NAME_MAX);
        if (e.Record.Path.endsWith("/link.mp3")) {
            EXPECT_EQ(QFileInfo(HomeTrash() + "/files/" + dec(e.TrashName)).symLinkTarget(), target);
        }
    }
}

TEST(Trash, ARecordLeftByAKilledRunIsRemovedByTheNextTrash)
{
    // Killed between its synced record and the move, a run leaves the record
    // of a file that is still where it was. The next trash into that folder
    // removes it, and only it: a record just written (another program may be
    // about to move its file), one whose file is there, and one a running
    // trash holds locked all stay; no file is touched.
    qmtest::ScratchDir dir;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", enc(dir.file("data")));  // a trash of its own, looked through afresh
    const QString trash = HomeTrash();
    auto record = [&](const QString& name, int ageSeconds) {
        const QString path = dir.write("data/Trash/info/" + name + ".trashinfo",
                                       "[Trash Info]\nPath=" + enc(dir.file(name)) + "\nDeletionDate=2026-01-01T00:00:00\n");
        const struct timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, enc(path).constData(), times, 0), 0);
        return path;
    };
    const QString song = dir.write("song.mp3", "the song, never moved");
    record("song.mp3", 3600);
    record("fresh.mp3", 0);
    record("kept.mp3", 3600);
    dir.write("data/Trash/files/kept.mp3", "in the trash");
    const int locked = ::open(enc(record("busy.mp3", 3600)).constData(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    ASSERT_EQ(MoveToTrash(enc(dir.write("other.mp3", "other"))), 0);
    ::close(locked);
    qputenv("XDG_DATA_HOME", savedData);

    EXPECT_EQ(Entries(trash + "/info"), QStringList({"busy.mp3.trashinfo", "fresh.mp3.trashinfo",
                                                     "kept.mp3.trashinfo", "other.mp3.trashinfo"}));
    EXPECT_EQ(Entries(trash + "/files"), QStringList({"kept.mp3", "other.mp3"}));
    EXPECT_EQ(qmtest::readFile(song), QByteArray("the song, never moved"));
    // Its name is free again for the file itself.
    qputenv("XDG_DATA_HOME", enc(dir.file("data")));
    EXPECT_EQ(MoveToTrash(enc(song)), 0);
    qputenv("XDG_DATA_HOME", savedData);
    EXPECT_EQ(qmtest::readFile(trash + "/files/song.mp3"), QByteArray("the song, never moved"));
}

TEST(Trash, TrashAndDeleteRefuseWhatIsNoFileOrLink)
{
    // A results row can name a folder or a pipe: neither the trash nor the
    // delete touches it. A link to a folder is a link: it goes, its folder stays.
    qmtest::ScratchDir dir;
    dir.write("album/keep.mp3", "keep");
    ASSERT_EQ(::mkfifo(enc(dir.file("pipe.mp3")).constData(), 0644), 0);
    for (const bool toTrash : {true, false}) {
        SCOPED_TRACE(toTrash ? "trash" : "delete");
        for (const QString& name : {QStringLiteral("album"), QStringLiteral("pipe.mp3")}) {
            EXPECT_EQ(DeleteOrRecycleFile(dir.file(name), toTrash), qm::fs::kErrorNotFileOrLink) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(dir.file(name)));
        }
        EXPECT_EQ(DeleteOrRecycleFile(dir.file("missing.mp3"), toTrash), ENOENT);
        ASSERT_TRUE(QFile::link(dir.file("album"), dir.file("album-link")));
        EXPECT_EQ(DeleteOrRecycleFile(dir.file("album-link"), toTrash), 0);
        EXPECT_FALSE(QFileInfo(dir.file("album-link")).isSymLink());
    }
    EXPECT_EQ(qmtest::readFile(dir.file("album/keep.mp3")), QByteArray("keep"));
    EXPECT_TRUE(QDir(HomeTrash() + "/files").entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot).isEmpty());
}

TEST(Trash, AFileThatCannotMoveStaysWithNoRecordAndTheBatchGoesOn)
{
    // The middle file is made immutable, so its move fails after its record
    // was written and flushed with the others. It keeps no record; the
    // others go, unless the batch stops at a failure: then the one after it
    // stays where it was too, with no record and no result.
    qmtest::ScratchDir dir;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop at failure" : "go on");
        QDir(HomeTrash()).removeRecursively();
        QStringList paths;
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            paths << dir.write(QStringLiteral("music/") + name, name);
        const int fd = ::open(enc(paths[1]).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
            ::close(fd);
            GTEST_SKIP() << "no immutable files here";
        }
        std::vector<int> results(3, -1);
        {
            qm::trash::TTrashBatch batch(false, stop);
            for (int i = 0; i < 3; ++i)
                batch.Add(enc(paths[i]), [&results, i](int error) { results[size_t(i)] = error; });
            batch.Finish();
        }
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], EPERM);
        EXPECT_EQ(results[2], stop ? -1 : 0);
        EXPECT_EQ(Entries(HomeTrash() + "/files"), stop ? QStringList{"a.mp3"} : QStringList({"a.mp3", "c.mp3"}));
        EXPECT_EQ(Entries(HomeTrash() + "/info"),
                  stop ? QStringList{"a.mp3.trashinfo"} : QStringList({"a.mp3.trashinfo", "c.mp3.trashinfo"}));
        EXPECT_EQ(qmtest::readFile(paths[1]), QByteArray("b.mp3"));
        EXPECT_EQ(QFileInfo::exists(paths[2]), stop);
        QFile::remove(paths[1]);
        QFile::remove(paths[2]);
    }
}

// Runs in a private mount namespace (see the test after it): tmpfs mounts
// for the home, a disk of its own, and a nearly full one.
TEST(Trash, FileSystemsInChild)
{
    const QString root = qEnvironmentVariable("QM_TRASH_MOUNTS");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of Trash.EachFileSystemUsesItsOwnTrashOrNone";
    for (const char* m : {"home", "disk", "sticky", "full", "linked", "ro"}) {
        QDir().mkpath(root + "/" + m);
        ASSERT_EQ(::mount("tmpfs", enc(root + "/" + m).constData(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    }
    qputenv("HOME", enc(root + "/home"));
    qputenv("XDG_DATA_HOME", enc(root + "/home/data"));
    const QString homeTrash = root + "/home/data/Trash";

    // Home: an absolute record in the home trash.
    qmtest::writeFile(root + "/home/a.mp3", "a");
    ASSERT_EQ(MoveToTrash(enc(root + "/home/a.mp3")), 0);
    ASSERT_EQ(ReadTrash(homeTrash).size(), 1u);
    EXPECT_EQ(ReadTrash(homeTrash)[0].Record.Path, enc(root + "/home/a.mp3"));

    // Another disk: its own ".Trash-<uid>", the record relative to its top;
    // nothing is copied to the home trash.
    const QString uid = QString::number(::geteuid());
    QDir().mkpath(root + "/disk/sub dir");
    qmtest::writeFile(root + "/disk/sub dir/b.mp3", "b");
    ASSERT_EQ(MoveToTrash(enc(root + "/disk/sub dir/b.mp3")), 0);
    const QString diskTrash = root + "/disk/.Trash-" + uid;
    ASSERT_EQ(ReadTrash(diskTrash).size(), 1u);
    EXPECT_EQ(ReadTrash(diskTrash)[0].Record.Path, QByteArray("sub dir/b.mp3"));
    EXPECT_EQ(qmtest::readFile(diskTrash + "/files/b.mp3"), QByteArray("b"));
    EXPECT_EQ(int(QFileInfo(diskTrash).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther)), 0);
    EXPECT_EQ(ReadTrash(homeTrash).size(), 1u);

    // A shared ".Trash" with the sticky bit is used through "<uid>"; one
    // without the sticky bit is not.
    ASSERT_EQ(::mkdir(enc(root + "/sticky/.Trash").constData(), 01777), 0);
    ASSERT_EQ(::chmod(enc(root + "/sticky/.Trash").constData(), 01777), 0);
    qmtest::writeFile(root + "/sticky/c.mp3", "c");
    ASSERT_EQ(MoveToTrash(enc(root + "/sticky/c.mp3")), 0);
    EXPECT_EQ(qmtest::readFile(root + "/sticky/.Trash/" + uid + "/files/c.mp3"), QByteArray("c"));
    ASSERT_EQ(::chmod(enc(root + "/sticky/.Trash").constData(), 0777), 0);
    qmtest::writeFile(root + "/sticky/d.mp3", "d");
    ASSERT_EQ(MoveToTrash(enc(root + "/sticky/d.mp3")), 0);
    EXPECT_EQ(qmtest::readFile(root + "/sticky/.Trash-" + uid + "/files/d.mp3"), QByteArray("d"));

    // A ".Trash-<uid>" that is a link to somewhere else is never written
    // through: no trash here, the file stays.
    QDir().mkpath(root + "/linked/elsewhere");
    ASSERT_TRUE(QFile::link(root + "/linked/elsewhere", root + "/linked/.Trash-" + uid));
    qmtest::writeFile(root + "/linked/e.mp3", "e");
    EXPECT_EQ(MoveToTrash(enc(root + "/linked/e.mp3")), qm::fs::kErrorNoTrashFolder);
    EXPECT_EQ(qmtest::readFile(root + "/linked/e.mp3"), QByteArray("e"));
    EXPECT_EQ(Entries(root + "/linked/elsewhere"), QStringList{});

    // A full file system: the record cannot be written, so the file stays
    // where it was, with its bytes, and no empty record is left.
    const QString full = root + "/full";
    QDir().mkpath(full + "/.Trash-" + uid + "/files");
    QDir().mkpath(full + "/.Trash-" + uid + "/info");
    qmtest::writeFile(full + "/f.mp3", "full");
    {
        QFile filler(full + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    EXPECT_EQ(MoveToTrash(enc(full + "/f.mp3")), ENOSPC);
    EXPECT_EQ(qmtest::readFile(full + "/f.mp3"), QByteArray("full"));
    EXPECT_EQ(Entries(full + "/.Trash-" + uid + "/info"), QStringList{});
    EXPECT_EQ(Entries(full + "/.Trash-" + uid + "/files"), QStringList{});

    // A file system that gives no trash folder (read-only, none made yet):
    // refused, nothing is copied anywhere.
    qmtest::writeFile(root + "/ro/g.mp3", "g");
    ASSERT_EQ(::mount(nullptr, enc(root + "/ro").constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(MoveToTrash(enc(root + "/ro/g.mp3")), qm::fs::kErrorNoTrashFolder);
    EXPECT_EQ(qmtest::readFile(root + "/ro/g.mp3"), QByteArray("g"));
    EXPECT_EQ(ReadTrash(homeTrash).size(), 1u);

    // A batch on a disk that runs out of room part way (no inode left for
    // more records): every file is either in the trash with its record or
    // where it was with none, and the result given for it says which.
    const QString tight = root + "/tight";
    QDir().mkpath(tight);
    ASSERT_EQ(::mount("tmpfs", enc(tight).constData(), "tmpfs", 0, "size=256k,nr_inodes=40"), 0) << strerror(errno);
    constexpr int kTightFiles = 24;
    std::map<QString, int> results;
    {
        qm::trash::TTrashBatch batch(false, false, 5);
        for (int i = 0; i < kTightFiles; ++i)
            ASSERT_TRUE(qmtest::writeFile(tight + QStringLiteral("/t%1.mp3").arg(i), enc(tight + QStringLiteral("/t%1.mp3").arg(i))));
        for (int i = 0; i < kTightFiles; ++i) {
            const QString path = tight + QStringLiteral("/t%1.mp3").arg(i);
            batch.Add(enc(path), [&results, path](int error) { results[path] = error; });
        }
        batch.Finish();
    }
    ASSERT_EQ(results.size(), size_t(kTightFiles));
    const QString tightTrash = tight + "/.Trash-" + uid;
    std::map<QString, QByteArray> trashed;  // original path -> name in files/
    for (const TrashEntry& e : ReadTrash(tightTrash)) {
        EXPECT_TRUE(e.Record.Valid) << e.TrashName.constData();
        trashed[tight + "/" + dec(e.Record.Path)] = e.TrashName;
    }
    int went = 0;
    for (const auto& [path, error] : results) {
        SCOPED_TRACE(path.toStdString());
        if (error == 0) {
            ++went;
            ASSERT_TRUE(trashed.count(path));
            EXPECT_EQ(qmtest::readFile(tightTrash + "/files/" + dec(trashed[path])), enc(path));
            EXPECT_FALSE(QFileInfo::exists(path));
        } else {
            EXPECT_EQ(error, ENOSPC);
            EXPECT_FALSE(trashed.count(path));
            EXPECT_EQ(qmtest::readFile(path), enc(path));
        }
    }
    EXPECT_EQ(size_t(went), trashed.size());
    EXPECT_EQ(Entries(tightTrash + "/files").size(), trashed.size());
    EXPECT_GT(went, 0);
    EXPECT_LT(went, kTightFiles);
}

TEST(Trash, EachFileSystemUsesItsOwnTrashOrNone)
{
    qmtest::expectChildTestPassesOnAScratchMount("QM_TRASH_MOUNTS", "Trash.FileSystemsInChild");
}

// Runs as nobody (see the test after it): a file in a folder nobody may not
// write cannot be trashed, and nothing changes.
TEST(Trash, NoWritePermissionInChild)
{
    const QString root = qEnvironmentVariable("QM_TRASH_SHARED");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of Trash.AFolderTheUserMayNotWriteKeepsItsFile";
    EXPECT_NE(::geteuid(), 0u);
    EXPECT_EQ(MoveToTrash(enc(root + "/locked/song.mp3")), EACCES);
    EXPECT_EQ(qmtest::readFile(root + "/locked/song.mp3"), QByteArray("song"));
    EXPECT_EQ(Entries(HomeTrash() + "/info"), QStringList{});
    EXPECT_EQ(Entries(HomeTrash() + "/files"), QStringList{});
}

TEST(Trash, AFolderTheUserMayNotWriteKeepsItsFile)
{
    if (!qEnvironmentVariableIsEmpty("QM_TRASH_SHARED"))
        GTEST_SKIP() << "inside the child";
    qmtest::SharedScratchDir shared;
    QDir().mkpath(shared.file("locked"));
    QDir().mkpath(shared.file("tmp"));
    ASSERT_TRUE(qmtest::writeFile(shared.file("locked/song.mp3"), "song"));
    ::chmod(enc(shared.file("locked")).constData(), 0755);
    ::chmod(enc(shared.file("tmp")).constData(), 01777);
    qmtest::expectChildTestPasses(qmtest::ChildPlace::AsNobody, "Trash.NoWritePermissionInChild",
                                  {"QM_TRASH_SHARED=" + shared.path(), "TMPDIR=" + shared.file("tmp")});
}
