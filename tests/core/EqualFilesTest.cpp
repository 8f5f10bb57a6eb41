// The groups of the size and content methods, built from the block hashes,
// against the pairwise loop the scan thread ran before (every file with every
// later file of its size, kept here as the reference): the same groups,
// numbers, members, order and similarities, and the same files reported
// unread, over collections with several sets of equal files in one size,
// folders whose self-scan is off, and files changed or made unreadable
// after their first block was read.
#include "core/scan/EqualFiles.h"

#include "core/scan/Comparer.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/MemPools.h"
#include "core/services/ThreadPool.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kOneBlock = 1000;
constexpr int kTwoBlocks = 40000;
constexpr int kThreeBlocks = 32768 + 1048576 + 500;

// Where a file lies: a plain folder, two folders whose self-scan is off, and
// a plain folder with the same index as X (its files are compared with X's).
enum Folder { Plain, X, Y, PlainAsX };

enum Change { None, EditFirstBlock, EditSecondBlock, Remove, ByFolder, ByFifo, Truncate, Grow };

struct File {
    int size;
    char b0, b1, b2;  // the pattern of each block
    Folder folder = Plain;
    Change change = None;
};

QByteArray Bytes(const File& f)
{
    QByteArray bytes(f.size, '\0');
    for (int i = 0; i < f.size; ++i) {
        const char seed = i < kFirstContentBlockBytes ? f.b0 : i < kFirstContentBlockBytes + kContentBlockBytes ? f.b1 : f.b2;
        bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
    }
    return bytes;
}

void SetOldTime(const QString& path)
{
    // Far in the past, so that any write afterwards changes the time.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void Apply(Change change, const QString& path)
{
    QFile f(path);
    switch (change) {
    case None:
        break;
    case EditFirstBlock:
    case EditSecondBlock:
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(change == EditFirstBlock ? 100 : kFirstContentBlockBytes + 100));
        ASSERT_EQ(f.write("edited"), 6);
        break;
    case Remove:
        ASSERT_TRUE(QFile::remove(path));
        break;
    case ByFolder:
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case ByFifo:
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        break;
    case Truncate:
        ASSERT_TRUE(f.resize(kFirstContentBlockBytes + 10));
        break;
    case Grow:
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write("more"), 4);
        break;
    }
}

// The records of the files as the walker lists them, with the folder flags
// the scan sets and the first block hashed as loading does.
TImageList Listed(const std::vector<QString>& paths, const std::vector<File>& files, TByteArrayPool& blocks)
{
    TImageList list;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        qm::fs::FileStatus st;
        EXPECT_TRUE(qm::fs::fileStatus(paths[i], st));
        const QFileInfo info(paths[i]);
        auto f = std::make_unique<TDImage>(info.path(), info.fileName(), st.Size, st.LastWriteTime,
                                           st.CreationTime, st.LastAccessTime);
        f->SetIdentity(st.Device, st.Inode);
        f->FState = files[i].folder == X || files[i].folder == Y ? 1 : 0;
        f->FFolderIndex = files[i].folder == Y ? 2 : files[i].folder == Plain ? 0 : 1;
        EXPECT_TRUE(f->HashBlock(blocks, 0));
        list.push_back(std::move(f));
    }
    return list;
}

// The scan thread's compare before: each file with every later file of its
// size, through ComparePair, leaving out a file once it was found changed or
// unreadable.
void PairwiseReference(TDFinder& finder, const TImageList& files, int mode, TByteArrayPool& blocks,
                       QStringList& unread)
{
    const auto count = static_cast<std::int32_t>(files.size());
    std::unordered_map<std::int64_t, std::vector<std::int32_t>> sizeClasses;
    for (std::int32_t i = 0; i < count; ++i)
        sizeClasses[files[static_cast<std::size_t>(i)]->FSize].push_back(i);
    std::set<const TDImage*> changed;
    const auto leftOut = [&](TDImage& f) {
        if (!f.FChanged && f.LastReadError() == 0)
            return false;
        if (changed.insert(&f).second)
            unread << f.FFileName;
        return true;
    };
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        TDImage& a = *files[static_cast<std::size_t>(i)];
        const std::vector<std::int32_t>& candidates = sizeClasses[a.FSize];
        for (auto j = std::upper_bound(candidates.begin(), candidates.end(), i);
             j != candidates.end() && !leftOut(a); ++j) {
            TDImage& b = *files[static_cast<std::size_t>(*j)];
            if (leftOut(b) || !MayCompare(a, b))
                continue;
            ComparePair(finder, a, b, mode, TTagCompareOptions(), blocks);
            leftOut(b);
        }
    }
}

// Groups as list indices with each member's similarity, group numbers apart.
struct Outcome {
    std::vector<std::vector<std::pair<int, float>>> groups;
    std::vector<std::int32_t> numbers;
    QStringList unread;
    bool operator==(const Outcome&) const = default;
};

Outcome Of(const TDFinder& finder, const TImageList& files, QStringList unread)
{
    Outcome o;
    for (const auto& g : finder.FGroups) {
        std::vector<std::pair<int, float>> members;
        for (const TDImage* f : g->FItems) {
            const auto at = std::find_if(files.begin(), files.end(), [f](const auto& p) { return p.get() == f; });
            members.emplace_back(int(at - files.begin()), f->FSimilarity);
            EXPECT_EQ(f->FGroup, g.get());
        }
        o.groups.push_back(members);
        o.numbers.push_back(g->FGroupNumber);
    }
    unread.sort();
    o.unread = unread;
    return o;
}

std::string Text(const Outcome& o)
{
    std::string s;
    for (std::size_t g = 0; g < o.groups.size(); ++g) {
        s += "#" + std::to_string(o.numbers[g]) + ":";
        for (const auto& [i, x] : o.groups[g])
            s += " " + std::to_string(i) + (x == 1.0f ? "" : "(" + std::to_string(x) + ")");
        s += "\n";
    }
    return s + "unread: " + o.unread.join(' ').toStdString();
}

} // namespace

TEST(EqualFiles, GroupsAsThePairwiseLoopDid)
{
    const auto f = [](int size, char b0, char b1 = 'a', char b2 = 'a', Folder folder = Plain,
                      Change change = None) { return File{size, b0, b1, b2, folder, change}; };
    const struct {
        const char* what;
        std::vector<File> files;  // in list order
    } cases[] = {
        {"several sets of equal files in one size",
         {f(kTwoBlocks, 'A'), f(kTwoBlocks, 'A'), f(kTwoBlocks, 'A', 'b'), f(kTwoBlocks, 'A'), f(kTwoBlocks, 'C'),
          f(kTwoBlocks, 'A', 'b'), f(kTwoBlocks, 'D', 'd'), f(kTwoBlocks, 'C'), f(kTwoBlocks, 'A'),
          f(kTwoBlocks, 'E')}},
        {"two sizes interleaved, one block each",
         {f(kOneBlock, 'A'), f(2 * kOneBlock, 'A'), f(kOneBlock, 'B'), f(kOneBlock, 'A'), f(2 * kOneBlock, 'A'),
          f(2 * kOneBlock, 'B'), f(kOneBlock, 'B'), f(3 * kOneBlock, 'A')}},
        {"folders whose self-scan is off",
         {f(kOneBlock, 'A', 'a', 'a', X), f(kOneBlock, 'B', 'a', 'a', X), f(kOneBlock, 'A', 'a', 'a', X),
          f(kOneBlock, 'A', 'a', 'a', Plain), f(kOneBlock, 'B', 'a', 'a', X), f(kOneBlock, 'A', 'a', 'a', Y),
          f(kOneBlock, 'C', 'a', 'a', Y), f(kOneBlock, 'A', 'a', 'a', X), f(kOneBlock, 'C', 'a', 'a', Plain),
          f(kOneBlock, 'D', 'a', 'a', PlainAsX), f(kOneBlock, 'C', 'a', 'a', Y), f(kOneBlock, 'D', 'a', 'a', X),
          f(kOneBlock, 'E', 'a', 'a', Y), f(kOneBlock, 'E', 'a', 'a', X), f(kOneBlock, 'E', 'a', 'a', Y)}},
        {"three blocks, the last one differing",
         {f(kThreeBlocks, 'A', 'a', 'x'), f(kThreeBlocks, 'A', 'a', 'y'), f(kThreeBlocks, 'A', 'a', 'x'),
          f(kThreeBlocks, 'A', 'b', 'x'), f(kThreeBlocks, 'A', 'a', 'y')}},
        {"changed after the first block was read",
         {f(kTwoBlocks, 'A'), f(kTwoBlocks, 'A', 'a', 'a', Plain, EditFirstBlock), f(kTwoBlocks, 'A'),
          f(kTwoBlocks, 'A', 'a', 'a', Plain, EditSecondBlock), f(kTwoBlocks, 'B'),
          f(kTwoBlocks, 'B', 'a', 'a', Plain, Truncate), f(kTwoBlocks, 'A', 'a', 'a', Plain, Grow),
          f(kOneBlock, 'A'), f(kOneBlock, 'A', 'a', 'a', Plain, EditFirstBlock), f(kOneBlock, 'A'),
          f(kOneBlock, 'A', 'a', 'a', Plain, Remove), f(kOneBlock, 'C', 'a', 'a', Plain, EditFirstBlock)}},
        {"unreadable after the first block was read",
         {f(kTwoBlocks, 'A'), f(kTwoBlocks, 'A', 'a', 'a', Plain, Remove), f(kTwoBlocks, 'A', 'a', 'a', X, ByFolder),
          f(kTwoBlocks, 'A', 'a', 'a', Plain, ByFifo), f(kTwoBlocks, 'A', 'a', 'a', X),
          f(kTwoBlocks, 'B', 'a', 'a', Plain, ByFifo), f(kTwoBlocks, 'B'), f(kTwoBlocks, 'C', 'a', 'a', X),
          f(kTwoBlocks, 'C', 'a', 'a', X, Remove)}},
        {"the only other candidate unreadable",
         {f(kTwoBlocks, 'A'), f(kTwoBlocks, 'B'), f(kTwoBlocks, 'A', 'a', 'a', Plain, Remove)}},
        {"empty files", {f(0, 'A'), f(0, 'A'), f(kOneBlock, 'A'), f(0, 'A', 'a', 'a', X)}},
    };
    TByteArrayPool blocks(4, kContentBlockBytes);
    TThreadPool pool(3, 3);
    std::size_t groups = 0, unread = 0;
    for (const auto& c : cases) {
        for (const int mode : {int(fmIdenticalFiles), int(fmFileSize)}) {
            SCOPED_TRACE(std::string(c.what) + (mode == fmFileSize ? ", by size" : ", by content"));
            qmtest::ScratchDir dir;
            std::vector<QString> paths;
            for (std::size_t i = 0; i < c.files.size(); ++i) {
                paths.push_back(dir.write(QStringLiteral("f%1.mp3").arg(i, 2, 10, QLatin1Char('0')),
                                          Bytes(c.files[i])));
                SetOldTime(paths.back());
            }
            TImageList before = Listed(paths, c.files, blocks);
            TImageList now = Listed(paths, c.files, blocks);
            for (std::size_t i = 0; i < c.files.size(); ++i)
                Apply(c.files[i].change, paths[i]);

            TDFinder beforeFinder;
            QStringList beforeUnread;
            PairwiseReference(beforeFinder, before, mode, blocks, beforeUnread);

            TDFinder nowFinder;
            QStringList nowUnread;
            TEqualFilesHooks hooks;
            hooks.Unread = [&nowUnread](TDImage& file) { nowUnread << file.FFileName; };
            GroupEqualFiles(nowFinder, now, mode, blocks, pool, hooks);

            const Outcome expected = Of(beforeFinder, before, beforeUnread);
            const Outcome got = Of(nowFinder, now, nowUnread);
            EXPECT_EQ(got, expected) << "got:\n" << Text(got) << "\nexpected:\n" << Text(expected);
            groups += expected.groups.size();
            unread += expected.unread.size();
            for (std::size_t i = 0; i < c.files.size(); ++i)
                if (c.files[i].change == ByFolder)
                    QDir(paths[i]).removeRecursively();
        }
    }
    // The table is not one of nothing found.
    EXPECT_GT(groups, 20u);
    EXPECT_GT(unread, 10u);
}

TEST(EqualFiles, StopKeepsTheGroupsSettledSoFar)
{
    // Round 1 reads the first blocks, round 2 checks the one-block pair and
    // reads the two-block pair's second blocks, round 3 would check those.
    // Stopped before round 3, only the one-block pair is known equal.
    qmtest::ScratchDir dir;
    std::vector<File> files = {{kOneBlock, 'A', 'a', 'a'}, {kTwoBlocks, 'A', 'a', 'a'}, {kOneBlock, 'A', 'a', 'a'},
                               {kTwoBlocks, 'A', 'a', 'a'}};
    std::vector<QString> paths;
    for (std::size_t i = 0; i < files.size(); ++i)
        paths.push_back(dir.write(QStringLiteral("f%1.mp3").arg(i), Bytes(files[i])));
    TByteArrayPool blocks(2, kContentBlockBytes);
    TThreadPool pool(2, 3);
    TImageList list = Listed(paths, files, blocks);
    // Asked before each round and before each run of reads.
    int asked = 0;
    TEqualFilesHooks hooks;
    hooks.Stopped = [&asked] { return ++asked > 4; };
    TDFinder finder;
    GroupEqualFiles(finder, list, fmIdenticalFiles, blocks, pool, hooks);
    ASSERT_EQ(finder.FGroups.size(), 1u);
    EXPECT_EQ(finder.FGroups[0]->FItems, (std::vector<TDImage*>{list[0].get(), list[2].get()}));
    EXPECT_EQ(list[1]->FGroup, nullptr);

    hooks.Stopped = nullptr;
    TDFinder unstopped;
    for (const auto& f : list)
        f->FGroup = nullptr;
    GroupEqualFiles(unstopped, list, fmIdenticalFiles, blocks, pool, hooks);
    EXPECT_EQ(unstopped.FGroups.size(), 2u);
}
