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
#include "core/services/CRC32.h"
#include "core/services/MemPools.h"
#include "core/services/SuperFastHash.h"
#include "core/services/ThreadPool.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace equal_files_test {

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
        f->SetIdentity(st.Device, st.Inode, st.ChangeTime);
        f->FState = files[i].folder == X || files[i].folder == Y ? 1 : 0;
        f->FFolderIndex = files[i].folder == Y ? 2 : files[i].folder == Plain ? 0 : 1;
        EXPECT_TRUE(f->HashBlock(blocks, 0));
        list.push_back(std::move(f));
    }
    return list;
}

// The scan thread's compare before: each file with every later file of its
// size, through ComparePair, leaving out a file once it was found changed or
// unreadable (by size: a file that no longer is as listed).
void PairwiseReference(TDFinder& finder, const TImageList& files, int mode, TByteArrayPool& blocks,
                       QStringList& unread)
{
    const auto count = static_cast<std::int32_t>(files.size());
    // Equal sizes are only trusted of files that still have them: each is
    // looked at once more (here before the loop, since nothing changes during
    // it).
    if (mode == fmFileSize)
        for (const auto& f : files)
            f->StillListed();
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

namespace {

// Waits until a file made now gets a change time after `than` (the kernel's
// clock for file times moves in ticks of a few milliseconds), so that a
// change made next is seen in the change time.
void AwaitNewChangeTime(const QString& folder, FILETIME than)
{
    const QString probe = folder + "/.probe";
    for (int i = 0; i < 2000; ++i) {
        qmtest::writeFile(probe, "p");
        qm::fs::FileStatus st;
        ASSERT_TRUE(qm::fs::fileStatus(probe, st));
        if (st.ChangeTime != than)
            break;
        ::usleep(1000);
    }
    QFile::remove(probe);
}

} // namespace

// A file changed while the scan runs is in no group and is reported, however
// it changed: an edit in place whose write time was put back (as tag editors
// offer), a truncation or an append. Before, the edit passed the check by
// size and write time (both methods), and the size method looked at no file
// again after listing it.
TEST(EqualFiles, AFileChangedDuringTheScanIsInNoGroup)
{
    enum Edit { InPlaceTimeKept, Shorter, Longer };
    const struct {
        const char* what;
        int mode;
        Edit edit;
    } cases[] = {
        {"content, edited in place, time kept", fmIdenticalFiles, InPlaceTimeKept},
        {"size, edited in place, time kept", fmFileSize, InPlaceTimeKept},
        {"size, truncated", fmFileSize, Shorter},
        {"size, appended to", fmFileSize, Longer},
    };
    TByteArrayPool blocks(2, kContentBlockBytes);
    TThreadPool pool(2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::ScratchDir dir;
        const std::vector<File> files = {{kOneBlock, 'A', 'a', 'a'}, {kOneBlock, 'A', 'a', 'a'}};
        std::vector<QString> paths;
        for (std::size_t i = 0; i < files.size(); ++i) {
            paths.push_back(dir.write(QStringLiteral("f%1.mp3").arg(i), Bytes(files[i])));
            SetOldTime(paths.back());
        }
        TImageList list = Listed(paths, files, blocks);
        AwaitNewChangeTime(dir.path(), list[1]->FChangeTime);
        {
            QFile f(paths[1]);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            switch (c.edit) {
            case InPlaceTimeKept:
                ASSERT_TRUE(f.seek(10));
                ASSERT_EQ(f.write("retagged"), 8);
                break;
            case Shorter:
                ASSERT_TRUE(f.resize(kOneBlock - 1));
                break;
            case Longer:
                ASSERT_TRUE(f.seek(kOneBlock));
                ASSERT_EQ(f.write("x"), 1);
                break;
            }
        }
        if (c.edit == InPlaceTimeKept) {
            SetOldTime(paths[1]);
            qm::fs::FileStatus st;
            ASSERT_TRUE(qm::fs::fileStatus(paths[1], st));
            ASSERT_EQ(st.Size, list[1]->FSize);
            ASSERT_EQ(st.LastWriteTime, list[1]->FModified);
        }
        TDFinder finder;
        QStringList unread;
        TEqualFilesHooks hooks;
        hooks.Unread = [&unread](TDImage& file) { unread << file.FFileName; };
        GroupEqualFiles(finder, list, c.mode, blocks, pool, hooks);
        EXPECT_TRUE(finder.FGroups.empty());
        EXPECT_EQ(unread, QStringList{"f1.mp3"});
    }
}

namespace {

// The state of SuperFastHash after whole 4-byte steps, as the reference
// form computes it, for the forging below.
std::uint32_t SuperFastHashSteps(std::uint32_t hash, const std::uint8_t* data, int steps)
{
    for (int i = 0; i < steps; ++i, data += 4) {
        hash += std::uint32_t(data[0] | (data[1] << 8));
        const std::uint32_t tmp = (std::uint32_t(data[2] | (data[3] << 8)) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        hash += hash >> 11;
    }
    return hash;
}

// The CRC-32C register after bytes from a register of 0: the part of the
// CRC that the bytes add, linear in them.
std::uint32_t CrcPart(const std::uint8_t* data, int length)
{
    std::uint32_t crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0u);
    }
    return crc;
}

// Two blocks of one size that differ in 12 bytes at offset `at` (a multiple
// of 4, before the block's tail) yet share both checksums: in each variant 8
// bytes are free and 4 more are solved so that the CRC-32C part stays the
// original's; among such variants two that leave SuperFastHash in the same
// state are found by the birthday bound (a 32-bit state: about 2^16 tries).
std::pair<QByteArray, QByteArray> ForgedPair(const QByteArray& original, int at)
{
    const auto* base = reinterpret_cast<const std::uint8_t*>(original.constData());
    const std::uint32_t target = CrcPart(base + at, 12);
    // The CRC part of the 4 solved bytes alone: an invertible 32x32 matrix
    // over GF(2), solved by elimination against the basis of single bits.
    std::uint32_t rows[32];
    std::uint32_t inputs[32];
    for (int bit = 0; bit < 32; ++bit) {
        std::uint8_t x[4] = {};
        x[bit / 8] = std::uint8_t(1u << (bit % 8));
        rows[bit] = CrcPart(x, 4);
        inputs[bit] = 1u << bit;
    }
    for (int col = 0, row = 0; col < 32; ++col, ++row) {
        int pivot = row;
        while (pivot < 32 && !((rows[pivot] >> col) & 1))
            ++pivot;
        if (pivot == 32)
            return {};
        std::swap(rows[pivot], rows[row]);
        std::swap(inputs[pivot], inputs[row]);
        for (int r = 0; r < 32; ++r)
            if (r != row && ((rows[r] >> col) & 1)) {
                rows[r] ^= rows[row];
                inputs[r] ^= inputs[row];
            }
    }
    const auto solve = [&](std::uint32_t want) {  // the 4 bytes whose part is want
        std::uint32_t x = 0;
        for (int col = 0; col < 32; ++col)
            if ((want >> col) & 1)
                x ^= inputs[col];
        return x;
    };
    const auto variant = [&](std::uint64_t free) {
        std::array<std::uint8_t, 12> r{};
        for (int i = 0; i < 8; ++i)
            r[i] = std::uint8_t(free >> (8 * i));
        std::uint8_t shifted[12] = {};
        std::copy(r.begin(), r.begin() + 8, shifted);
        // Bytes after the free ones shift their part as zero bytes would.
        const std::uint32_t x = solve(target ^ CrcPart(shifted, 12));
        for (int i = 0; i < 4; ++i)
            r[8 + i] = std::uint8_t(x >> (8 * i));
        return r;
    };
    const std::uint32_t before = SuperFastHashSteps(std::uint32_t(original.size()), base, at / 4);
    std::unordered_map<std::uint32_t, std::uint64_t> seen;
    for (std::uint64_t n = 1; n < (1u << 22); ++n) {
        const std::uint64_t free = n * 0x9E3779B97F4A7C15ull;
        const auto r = variant(free);
        const std::uint32_t state = SuperFastHashSteps(before, r.data(), 3);
        const auto [it, added] = seen.try_emplace(state, free);
        if (added)
            continue;
        const auto other = variant(it->second);
        if (other == r)
            continue;
        QByteArray a = original, b = original;
        std::copy(r.begin(), r.end(), a.begin() + at);
        std::copy(other.begin(), other.end(), b.begin() + at);
        return {a, b};
    }
    return {};
}

} // namespace

// Two files of one size that differ in 12 bytes but share SuperFastHash and
// CRC-32C, as anyone can make them: never identical. Before, a group was
// made of them, and the auto-check could mark one as a spare copy of the
// other.
TEST(EqualFiles, FilesSharingBothChecksumsAreNotIdentical)
{
    File wav{32044, 'W', 'a', 'a'};
    const auto [a, b] = ForgedPair(Bytes(wav), 4000);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_NE(a, b);
    // The fixture does what it says: both checksums are the same.
    ASSERT_EQ(SuperFastHash(a.constData(), int(a.size())), SuperFastHash(b.constData(), int(b.size())));
    ASSERT_EQ(CRC32CProc(kFirstBlockCrcSeed, a.constData(), int(a.size())),
              CRC32CProc(kFirstBlockCrcSeed, b.constData(), int(b.size())));

    qmtest::ScratchDir dir;
    const std::vector<File> files = {wav, wav, wav};
    const std::vector<QString> paths = {dir.write("a.wav", a), dir.write("b.wav", b), dir.write("a copy.wav", a)};
    TByteArrayPool blocks(2, kContentBlockBytes);
    TThreadPool pool(2, 2);
    TImageList list = Listed(paths, files, blocks);
    EXPECT_FALSE(list[0]->SameContent(*list[1], blocks));
    EXPECT_TRUE(list[0]->SameContent(*list[2], blocks));

    TDFinder finder;
    GroupEqualFiles(finder, list, fmIdenticalFiles, blocks, pool, TEqualFilesHooks());
    ASSERT_EQ(finder.FGroups.size(), 1u);
    EXPECT_EQ(finder.FGroups[0]->FItems, (std::vector<TDImage*>{list[0].get(), list[2].get()}));
    EXPECT_EQ(list[1]->FGroup, nullptr);
}

}  // namespace equal_files_test
