// The scanned-file record: its name forms, the similarity shown for it, and
// the content comparison of the "100% Identical Files" method, which must read
// only as far as two files agree and must never call files identical that it
// could not read to their end.
#include <gtest/gtest.h>

#include "core/scan/DImage.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <vector>

namespace {

// The scan thread's pool of content blocks.
TByteArrayPool& Buffer()
{
    // Built on the first call and kept until the program ends, so the tests that call this share
    // one pool.
    static TByteArrayPool pool(1, std::size_t(kContentBlockBytes));
    return pool;
}

// Bytes that differ from block to block, so that a misplaced block shows.
QByteArray Pattern(qsizetype size, int seed = 0)
{
    // Sized up front, since the loop writes by index and never appends.
    QByteArray bytes(size, '\0');
    // The start value must not be zero: the shifts and xors below would then give zero for ever.
    // The same seed gives the same bytes on each call.
    std::uint32_t x = 2463534242u + std::uint32_t(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// The file must exist by now: QFileInfo gives a missing file size 0, and the record would then
// pass for an empty file. The size is the one on disk at this moment, so a later change to the
// file leaves the record with the old one.
std::unique_ptr<TDImage> Record(const QString& path)
{
    const QFileInfo info(path);
    return std::make_unique<TDImage>(info.path(), info.fileName(), info.size(), FILETIME{}, FILETIME{}, FILETIME{});
}

} // namespace

TEST(DImage, NameForms)
{
    struct Case {
        QString folder, name, full, ext;
    } cases[] = {
        {"/music/rock", "Song.MP3", "/music/rock/Song.MP3", ".mp3"},
        {"/music/rock/", "a.b.Flac", "/music/rock/a.b.Flac", ".flac"},
        {"/m", "no extension", "/m/no extension", ""},
        {"/m", ".mp3", "/m/.mp3", ".mp3"},
    };
    for (const Case& c : cases) {
        TDImage f(c.folder, c.name, 1, {}, {}, {});
        EXPECT_EQ(f.FullName(), c.full);
        EXPECT_EQ(f.DisplayName(), c.full);
        // The extension runs from the last dot and is lowercased, while the name keeps its case:
        // "a.b.Flac" gives ".flac".
        EXPECT_EQ(f.FExt, c.ext);
        // The folder ends in one slash whether or not it was passed with one; the full name above
        // shows that none is doubled.
        EXPECT_TRUE(f.FFolder.endsWith('/'));
        EXPECT_EQ(f.FFileNameLength, c.name.size());
        EXPECT_EQ(f.FFolderLength, f.FFolder.size());
    }
    TDImage f("/old", "x.mp3", 1, {}, {}, {});
    // Setting a full name must renew the parts and both stored lengths: "/old/" and "x.mp3" have 5
    // characters each, the new folder and name 11 each.
    f.SetFullName("/new/place/Renamed.OGG");
    EXPECT_EQ(f.FFolder, "/new/place/");
    EXPECT_EQ(f.FFileName, "Renamed.OGG");
    EXPECT_EQ(f.FExt, ".ogg");
    EXPECT_EQ(f.FFolderLength, 11);
    EXPECT_EQ(f.FFileNameLength, 11);
}

TEST(DImage, SimilarityOfTheTagMethodIsTheLowestEnabledKind)
{
    TDImage f("/m", "a.mp3", 1, {}, {}, {});
    // Each field gets a value of its own, so a wrong result shows which field it came from.
    f.FSimilarity = 0.8f;
    f.FTitleSimilarity = 0.9f;
    f.FArtistSimilarity = 0.7f;
    f.FAlbumSimilarity = 0.6f;
    f.FGenreSimilarity = 0.95f;
    struct Case {
        int mode, tagTypes;
        float expected;
    } cases[] = {
        {fmAudioCompare, 15, 0.8f},
        {fmIdenticalFiles, 0, 0.8f},
        {fmSimilarTags, 0, 0.0f},
        {fmSimilarTags, tkArtist, 0.7f},
        {fmSimilarTags, tkTitle | tkGenre, 0.9f},
        {fmSimilarTags, 15, 0.6f},
    };
    // Title with genre gives min(0.9, 0.95) = 0.9, and no kind enabled gives 0, not the general
    // similarity. Exact comparison holds because the floats are only picked, not computed.
    for (const Case& c : cases)
        EXPECT_EQ(f.Similarity(c.mode, c.tagTypes), c.expected) << c.mode << " " << c.tagTypes;
}

// The first block holds up to 32768 bytes and later ones up to 1048576, so one byte more than both
// together makes a third block of length 1.
TEST(DImage, BlockGeometry)
{
    struct Case {
        std::int64_t size;
        int blocks;
        std::int64_t lastLength;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {32768, 1, 32768},
        {32769, 2, 1},
        {32768 + 1048576, 2, 1048576},
        {32768 + 1048576 + 1, 3, 1},
    };
    for (const Case& c : cases) {
        TDImage f("/m", "a", c.size, {}, {}, {});
        EXPECT_EQ(f.BlockCount(), c.blocks) << c.size;
        // An empty file has no last block; the index would be -1.
        if (c.blocks > 0) {
            EXPECT_EQ(f.BlockLength(c.blocks - 1), c.lastLength) << c.size;
        }
        // The index just past the end is a valid question and gives length 0.
        EXPECT_EQ(f.BlockLength(c.blocks), 0) << c.size;
    }
}

TEST(DImage, HashBlockComputesBlocksLazilyAndChainsTheCrc)
{
    qmtest::ScratchDir dir;
    auto& buffer = Buffer();
    // Three blocks: 32768, 1048576 and 10 bytes.
    const QByteArray bytes = Pattern(32768 + 1048576 + 10);
    auto f = Record(dir.write("a.wav", bytes));
    EXPECT_TRUE(f->HashBlock(buffer, 0));
    EXPECT_EQ(f->FBlockHashes.size(), 1u);
    // Asking for block 2 also fills in block 1, as the CRC chain needs each block's predecessor.
    EXPECT_TRUE(f->HashBlock(buffer, 2));
    EXPECT_EQ(f->FBlockHashes.size(), 3u);
    EXPECT_FALSE(f->HashBlock(buffer, 3));  // no such block
    EXPECT_EQ(f->FBlockCRCs.size(), 3u);

    // The same bytes give the same hashes whatever order the blocks are asked in.
    auto g = Record(dir.write("b.wav", bytes));
    EXPECT_TRUE(g->HashBlock(buffer, 2));
    EXPECT_EQ(g->FBlockHashes, f->FBlockHashes);
    EXPECT_EQ(g->FBlockCRCs, f->FBlockCRCs);

    // Every block's CRC depends on the one before it: equal last blocks
    // after different earlier blocks get different CRCs.
    QByteArray other = bytes;
    // One flipped bit in block 0 leaves block 2 the same, so its hash must match while its chained
    // CRC must not.
    other[5] = char(other[5] ^ 1);
    auto h = Record(dir.write("c.wav", other));
    EXPECT_TRUE(h->HashBlock(buffer, 2));
    EXPECT_EQ(h->FBlockHashes[2], f->FBlockHashes[2]);
    EXPECT_NE(h->FBlockCRCs[2], f->FBlockCRCs[2]);

    TDImage empty("/nowhere", "x", 0, {}, {}, {});
    // Block 0 of an empty file counts as done although there is none, and the missing folder does
    // no harm. Past the end of a file with content the answer is false, as above.
    EXPECT_TRUE(empty.HashBlock(buffer, 0));
    EXPECT_TRUE(empty.FBlockHashes.empty());
}

TEST(DImage, SameContentReadsOnlyAsFarAsTheFilesAgree)
{
    qmtest::ScratchDir dir;
    auto& buffer = Buffer();
    const qsizetype size = 32768 + 2 * 1048576 + 77;  // four blocks
    const QByteArray bytes = Pattern(size);
    QByteArray lastByte = bytes;
    lastByte[size - 1] = char(lastByte[size - 1] ^ 0x80);
    QByteArray firstBlock = bytes;
    firstBlock[100] = char(firstBlock[100] ^ 1);
    QByteArray secondBlock = bytes;
    // Index 32768 is the first byte after block 0, so a boundary off by one would change the
    // number of blocks read.
    secondBlock[32768] = char(secondBlock[32768] ^ 1);

    struct Case {
        const char* what;
        QByteArray other;
        bool same;
        std::size_t blocksRead;
    } cases[] = {
        {"equal files", bytes, true, 4},
        {"last byte of the last block differs", lastByte, false, 4},
        {"first block differs", firstBlock, false, 1},
        {"first byte of the second block differs", secondBlock, false, 2},
        {"different size", bytes.left(size - 1), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hashes stay in the record, so each case needs new ones for its counts to start at zero.
        auto a = Record(dir.write("a.mp3", bytes));
        auto b = Record(dir.write("b.mp3", c.other));
        EXPECT_EQ(a->SameContent(*b, buffer), c.same);
        EXPECT_EQ(b->SameContent(*a, buffer), c.same);
        // Checked after both directions: the reverse comparison must not read further than the
        // first did.
        EXPECT_EQ(a->FBlockHashes.size(), c.blocksRead);
        EXPECT_EQ(b->FBlockHashes.size(), c.blocksRead);
    }
}

TEST(DImage, BlocksAreReusedForFurtherComparisons)
{
    qmtest::ScratchDir dir;
    auto& buffer = Buffer();
    const QByteArray bytes = Pattern(32768 + 1048576 + 5);
    auto a = Record(dir.write("a.mp3", bytes));
    auto b = Record(dir.write("b.mp3", bytes));
    auto c = Record(dir.write("c.mp3", bytes));
    // This has to succeed first, since it leaves the hashes of all of a's blocks in its record.
    ASSERT_TRUE(a->SameContent(*b, buffer));
    // a is not read again: removing it changes nothing.
    ASSERT_TRUE(QFile::remove(a->FullName()));
    EXPECT_TRUE(a->SameContent(*c, buffer));
}

TEST(DImage, EmptyFilesAreIdenticalWithoutReading)
{
    auto& buffer = Buffer();
    TDImage a("/does/not/exist", "a.mp3", 0, {}, {}, {});
    TDImage b("/does/not/exist/either", "b.mp3", 0, {}, {}, {});
    EXPECT_TRUE(a.SameContent(b, buffer));
}

TEST(DImage, FileThatCannotBeReadToItsEndIsNotIdentical)
{
    qmtest::ScratchDir dir;
    auto& buffer = Buffer();
    const QByteArray bytes = Pattern(32768 + 1048576 + 9);
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"removed after block 0", [](const QString& p) { QFile::remove(p); }},
        {"cut inside block 1", [&](const QString& p) { QFile::resize(p, 32768 + 100); }},
        {"cut to block 0", [&](const QString& p) { QFile::resize(p, 32768); }},
        {"grown since it was listed", [&](const QString& p) { QFile f(p); f.open(QIODevice::Append); f.write("more"); }},
        {"replaced by a folder", [&](const QString& p) { QFile::remove(p); QDir().mkpath(p); }},
    };
    // Each change keeps the record's listed size. Cut to 32768 bytes, the file still has a
    // matching block 0, and grown by 4 it still holds every listed byte, so equal block hashes
    // alone cannot settle the answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Record(dir.write("a.mp3", bytes));
        const QString path = dir.write("b.mp3", bytes);
        auto b = Record(path);
        // Block 0 is hashed in both before the change, so the failure has to be noticed after a
        // first successful read.
        ASSERT_TRUE(a->HashBlock(buffer, 0));
        ASSERT_TRUE(b->HashBlock(buffer, 0));
        c.change(path);
        EXPECT_FALSE(a->SameContent(*b, buffer));
        EXPECT_FALSE(b->SameContent(*a, buffer));
        // Clears the folder that the last case leaves at this path; for a plain file it does
        // nothing.
        QDir(path).removeRecursively();
    }
    // A file missing from the start is not identical either.
    auto a = Record(dir.write("a.mp3", bytes));
    // Given the same size as a, so that the sizes cannot decide the comparison and the file has to
    // be opened.
    TDImage ghost(dir.path(), "ghost.mp3", bytes.size(), {}, {}, {});
    EXPECT_FALSE(a->SameContent(ghost, buffer));
    EXPECT_FALSE(ghost.HashBlock(buffer, 0));
}

TEST(DGroup, AddRemoveAndIndex)
{
    // The group is handed plain pointers to these records. Declared before it, they are destroyed
    // after it.
    TDImage a("/m", "a", 1, {}, {}, {}), b("/m", "b", 1, {}, {}, {});
    TDGroup g;
    g.Add(&a);
    g.Add(&b);
    EXPECT_EQ(g.Count(), 2);
    EXPECT_EQ(g.IndexOf(&b), 1);
    EXPECT_TRUE(g.Remove(&a));
    // Removing a record that is no longer a member reports false.
    EXPECT_FALSE(g.Remove(&a));
    // The later member moves up, so b goes from index 1 to 0.
    EXPECT_EQ(g[0], &b);
    EXPECT_EQ(g.IndexOf(&a), -1);
}
