// File status and directory listings over a scratch tree of every kind of
// entry: what each reports with and without following links, the times
// against an independent stat, and the errors of the file calls.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <map>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace file_system_test {

using namespace qm::fs;

namespace {

// file.mp3 (5 bytes), folder/, hard (a hard link of file.mp3), a pipe, and
// links to the file, to the folder and to nothing.
struct Tree {
    qmtest::ScratchDir dir;
    Tree()
    {
        dir.write("file.mp3", "12345");
        QDir().mkpath(dir.file("folder"));
        const auto at = [this](const char* name) { return QFile::encodeName(dir.file(name)); };
        EXPECT_EQ(::link(at("file.mp3").constData(), at("hard").constData()), 0);
        EXPECT_EQ(::mkfifo(at("pipe").constData(), 0600), 0);
        EXPECT_EQ(::symlink("file.mp3", at("to-file").constData()), 0);
        EXPECT_EQ(::symlink("folder", at("to-folder").constData()), 0);
        EXPECT_EQ(::symlink("missing", at("dangling").constData()), 0);
    }
};

} // namespace

TEST(FileSystem, StatusGivesKindWithAndWithoutFollowingLinks)
{
    Tree t;
    struct Case {
        const char* name;
        FileKind followed;
        FileKind notFollowed;
        bool isLink;
    };
    const Case cases[] = {
        {"file.mp3", FileKind::Regular, FileKind::Regular, false},
        {"folder", FileKind::Directory, FileKind::Directory, false},
        {"pipe", FileKind::Other, FileKind::Other, false},
        {"to-file", FileKind::Regular, FileKind::Other, true},
        {"to-folder", FileKind::Directory, FileKind::Other, true},
        {"dangling", FileKind::Missing, FileKind::Other, true},
        {"missing", FileKind::Missing, FileKind::Missing, false},
    };
    for (const Case& c : cases) {
        FileStatus followed, own;
        int error = 0;
        EXPECT_EQ(fileStatus(t.dir.file(c.name), followed, Links::Follow, &error), c.followed != FileKind::Missing)
            << c.name;
        EXPECT_EQ(followed.Kind, c.followed) << c.name;
        if (c.followed == FileKind::Missing) {
            EXPECT_EQ(error, ENOENT) << c.name;
        }
        fileStatus(t.dir.file(c.name), own, Links::DoNotFollow);
        EXPECT_EQ(own.Kind, c.notFollowed) << c.name;
        EXPECT_EQ(own.IsLink, c.isLink) << c.name;
    }
}

TEST(FileSystem, StatusGivesSizeTimesAndIdentity)
{
    Tree t;
    FileStatus file, hard, folder;
    ASSERT_TRUE(fileStatus(t.dir.file("file.mp3"), file));
    ASSERT_TRUE(fileStatus(t.dir.file("hard"), hard));
    ASSERT_TRUE(fileStatus(t.dir.file("folder"), folder));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(t.dir.file("file.mp3")).constData(), &st), 0);
    EXPECT_EQ(file.Size, 5);
    EXPECT_EQ(file.LastWriteTime.Value(),
              (std::uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + st.st_mtim.tv_nsec / 100);
    EXPECT_EQ(file.LastAccessTime.Value(),
              (std::uint64_t(st.st_atim.tv_sec) + 11644473600ull) * 10000000ull + st.st_atim.tv_nsec / 100);
    // A file system without birth times gives the last write instead; no
    // file can be born after it was last written.
    EXPECT_NE(file.CreationTime.Value(), 0u);
    EXPECT_LE(file.CreationTime.Value(), file.LastWriteTime.Value());
    EXPECT_FALSE(file.ReadOnly);
    // Two names of one file are one file; another file is not.
    EXPECT_EQ(std::pair(file.Device, file.Inode), std::pair(hard.Device, hard.Inode));
    EXPECT_NE(std::pair(file.Device, file.Inode), std::pair(folder.Device, folder.Inode));
    EXPECT_EQ(file.Device, std::uint64_t(major(st.st_dev)) << 32 | minor(st.st_dev));
}

TEST(FileSystem, DirectoryListsEveryEntryWithTheKindOfWhatItLeadsTo)
{
    Tree t;
    Directory dir(t.dir.path());
    ASSERT_TRUE(dir.isOpen());
    std::map<QByteArray, std::pair<FileKind, bool>> listed;
    for (const DirEntry& e : dir.entries())
        listed[e.RawName] = {e.Kind, e.IsLink};
    const std::map<QByteArray, std::pair<FileKind, bool>> expected = {
        {"file.mp3", {FileKind::Regular, false}},  {"folder", {FileKind::Directory, false}},
        {"hard", {FileKind::Regular, false}},      {"pipe", {FileKind::Other, false}},
        {"to-file", {FileKind::Regular, true}},    {"to-folder", {FileKind::Directory, true}},
        {"dangling", {FileKind::Missing, true}},
    };
    EXPECT_EQ(listed, expected);
    // Listing twice gives the same; an entry's status is read through the
    // open directory.
    EXPECT_EQ(dir.entries().size(), expected.size());
    FileStatus st;
    ASSERT_TRUE(dir.status("file.mp3", st, Links::DoNotFollow));
    EXPECT_EQ(st.Size, 5);
    EXPECT_FALSE(dir.status("missing", st, Links::DoNotFollow));

    Directory missing(t.dir.file("missing"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_FALSE(missing.status("file.mp3", st, Links::Follow));
}

TEST(FileSystem, FileCallsGiveTheSystemsErrorCode)
{
    Tree t;
    EXPECT_EQ(openOrCreate(t.dir.file("new.idx")), 0);
    EXPECT_TRUE(QFile::exists(t.dir.file("new.idx")));
    EXPECT_EQ(openOrCreate(t.dir.file("file.mp3")), 0);  // an existing file is kept
    EXPECT_EQ(qmtest::readFile(t.dir.file("file.mp3")), "12345");
    EXPECT_EQ(openOrCreate(t.dir.file("missing/new.idx")), ENOENT);
    EXPECT_EQ(removeFile(t.dir.file("new.idx")), 0);
    EXPECT_EQ(removeFile(t.dir.file("new.idx")), ENOENT);
    EXPECT_EQ(removeFile(t.dir.file("folder")), EISDIR);
    EXPECT_FALSE(errorText(ENOENT).isEmpty());
}

namespace {

// The file type bits of what `path` itself is (0 when it is missing).
mode_t typeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Saves over `path`, which is no regular file: the save is refused with the
// kind of thing it is, and the entry and its folder stay as they were (no
// temporary left beside it).
void expectReplaceRefused(const QString& path, const QString& kind)
{
    SCOPED_TRACE(path.toStdString());
    const mode_t before = typeOf(path);
    const QStringList entries = QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    QString why;
    EXPECT_FALSE(replaceFile(path, "saved", &why));
    EXPECT_EQ(why, "This is " + kind + ", not a regular file; it was left as it is.");
    EXPECT_EQ(typeOf(path), before);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), entries);
}

} // namespace

// A save (project, settings, export, log) named onto a pipe or a folder, or
// onto a link to one, is refused: before, the pipe became a regular file and
// the save said it succeeded. A link to a regular file is written through:
// the link stays and its target takes the bytes.
TEST(FileSystem, ReplaceFileRefusesWhatIsNoRegularFile)
{
    Tree t;
    expectReplaceRefused(t.dir.file("pipe"), "a named pipe (FIFO)");
    expectReplaceRefused(t.dir.file("folder"), "a folder");
    ASSERT_EQ(::symlink("pipe", QFile::encodeName(t.dir.file("to-pipe")).constData()), 0);
    expectReplaceRefused(t.dir.file("to-pipe"), "a named pipe (FIFO)");
    ASSERT_EQ(::symlink("loop-b", QFile::encodeName(t.dir.file("loop-a")).constData()), 0);
    ASSERT_EQ(::symlink("loop-a", QFile::encodeName(t.dir.file("loop-b")).constData()), 0);
    expectReplaceRefused(t.dir.file("loop-a"), "a loop of symbolic links");

    ASSERT_TRUE(replaceFile(t.dir.file("to-file"), "linked"));
    EXPECT_EQ(typeOf(t.dir.file("to-file")), S_IFLNK);
    EXPECT_EQ(qmtest::readFile(t.dir.file("file.mp3")), "linked");
    ASSERT_TRUE(replaceFile(t.dir.file("new.txt"), "new"));
    EXPECT_EQ(qmtest::readFile(t.dir.file("new.txt")), "new");
}

// The same for a device node, made in the scratch folder (the null device's
// numbers); making one needs the right to (root in CI).
TEST(FileSystem, ReplaceFileLeavesADeviceNodeInPlace)
{
    qmtest::ScratchDir dir;
    const QString node = dir.file("null");
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (mknod needs root): " << std::strerror(errno);
    expectReplaceRefused(node, "a device");
}

}  // namespace file_system_test
