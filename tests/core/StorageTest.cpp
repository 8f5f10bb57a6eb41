// The fingerprint cache: its byte layout, the round trip of every attribute
// and of the fingerprint, records rewritten in place, and damaged or foreign
// files, which must never make a file match and never crash a scan.
#include <gtest/gtest.h>

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/scan/ScanHost.h"
#include "core/services/SettingsUnit.h"
#include "core/storage/Storage.h"
#include "core/services/VXGlobals.h"
#include "BatchAudio.h"
#include "CacheTestSupport.h"
#include "core/scan/Resampler.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// A fingerprint of a 40-second file with a pattern that depends on seed.
TFingerPrint MakeFingerprint(int seed)
{
    // 40 s times 30 gives a length of 1200. That stays above the 900 below which the damage tests
    // expect a record to miss, so an untouched fingerprint loads.
    TFingerPrint fp;
    fp.SetLength(40 * 30);
    fp.SetDominantLineAverage(std::int16_t(100 + seed));
    fp.SetBandCodeAverage(std::int16_t(200 + seed));
    for (int f = 0; f < kFingerprintComputedFrames; ++f) {
        // The mask keeps each band code in 0..3, the range the cache accepts. With seed 1, frame 2
        // and band 1, 14 + 3 + 1 = 18, and 18 & 3 = 2.
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            fp.SetBandCode(f, b, (f * 7 + b * 3 + seed) & 3);
        // The remainder keeps each line in 0..63. For seed 1 and frame 13, 66 % 64 = 2. A negative
        // seed could give a negative remainder, so callers pass seeds of zero or more.
        fp.SetDominantLine(f, (f * 5 + seed) % 64);
    }
    return fp;
}

// Builds a file in memory with no audio behind it, as the cache takes size, time and attributes
// from the object. Each attribute except the channel count shifts with seed, so a record handed to
// the wrong file shows up in more than the fingerprint. Seed 1 gives 321 kbit/s, 44101 Hz, 41 s
// and 17 bits.
std::unique_ptr<TDImage> MakeFile(const QString& folder, const QString& name, std::int64_t size,
                                  std::uint64_t modified, int seed)
{
    auto file = std::make_unique<TDImage>(folder, name, size, FILETIME::FromValue(modified),
                                          FILETIME{}, FILETIME{});
    file->FChannels = 2;
    file->FBitrate = 320 + seed;
    file->FSampleRate = 44100 + seed;
    file->FLength = 40 + seed;
    file->FBitsPerSample = 16 + seed;
    file->FingerPrint() = MakeFingerprint(seed);
    return file;
}

QByteArray ReadAll(const QString& path)
{
    return qmtest::readFile(path);
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    // Truncating matters when the new bytes are fewer than the old ones: without it the old tail
    // would survive and a shortened file would keep its length. A failed ASSERT leaves this helper
    // alone; the calling test runs on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Reads a little-endian value at any byte offset, aligned or not, as record fields such as the one
// at 4 + 17 need. There is no bounds check here, so a test has to be sure of the size first.
template <typename T>
T At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

// Overwrites sizeof(T) bytes, so callers name T: a plain 0 meant for an 8-byte offset would
// otherwise replace just 4 bytes. The non-const data() detaches a shared QByteArray, so copies
// taken earlier keep their bytes.
template <typename T>
void PutAt(QByteArray& bytes, qsizetype offset, T value)
{
    qToLittleEndian<T>(value, bytes.data() + offset);
}

// Each test gets a fixture object of its own and so its own pair of cache files. The folder must
// be declared before the names, because their initialiser calls it.
struct FingerprintCache : ::testing::Test {
    qmtest::ScratchDir dir;
    TCacheFileNames names{dir.file("cache/test.idx"), dir.file("cache/test.dat")};

    // Stores the files in a new cache and saves it.
    void SaveCache(std::initializer_list<const TDImage*> files)
    {
        // Files already at these names are loaded first, so a second call in one test adds to the
        // earlier cache or rewrites its records unless the test removed them. The object ends with
        // this function, which releases the cache's lock before the test opens the same names
        // again.
        TStorage cache(names);
        for (const TDImage* f : files)
            ASSERT_TRUE(cache.Store(*f));
        cache.Save();
    }
};

} // namespace

TEST_F(FingerprintCache, OneEntryHasThePinnedByteLayout)
{
    // A real file, so that the stored time is its own last-write time.
    const QString audio = dir.write("music/Song ü.mp3", QByteArray(1234, 'x'));
    // FILETIME counts 100 ns ticks from an earlier epoch than Unix time. The constant is the
    // number of seconds between the two epochs; seconds are then scaled by ten million and
    // nanoseconds divided by 100, dropping the part below one tick.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(audio).constData(), &st), 0);
    const std::uint64_t mtime = (std::uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull
        + std::uint64_t(st.st_mtim.tv_nsec) / 100;
    auto file = MakeFile(dir.file("music"), "Song ü.mp3", st.st_size, mtime, 1);
    SaveCache({file.get()});

    const QString key = file->DisplayName();
    const QByteArray idx = ReadAll(names.Idx);
    const QByteArray dat = ReadAll(names.Dat);
    // The 20 fixed bytes are version (4), count (4), key length (4) and record offset (8); the key
    // itself takes two bytes for each UTF-16 unit, so "ü" counts as 2.
    ASSERT_EQ(idx.size(), 20 + 2 * key.size());
    // A 4-byte version word and one record of 5957 bytes: 33 bytes of attributes and 5924 bytes of
    // fingerprint.
    ASSERT_EQ(dat.size(), 5961);

    EXPECT_EQ(At<std::int32_t>(idx, 0), 3);
    EXPECT_EQ(At<std::int32_t>(idx, 4), 1);
    // The key length is stored in bytes, not characters, so it must be even.
    EXPECT_EQ(At<std::int32_t>(idx, 8), 2 * key.size());
    QString stored;
    for (qsizetype i = 0; i < key.size(); ++i)
        stored += QChar(At<char16_t>(idx, 12 + 2 * i));
    EXPECT_EQ(stored, key);
    // Offsets count from the start of the data file, so the first record sits at 4, right behind
    // the version word.
    EXPECT_EQ(At<std::int64_t>(idx, 12 + 2 * key.size()), 4);

    EXPECT_EQ(At<std::int32_t>(dat, 0), 3);
    EXPECT_EQ(At<std::int64_t>(dat, 4), 1234);
    EXPECT_EQ(At<std::uint64_t>(dat, 4 + 8), mtime);
    // The channel count takes a single byte at 16. The four 32-bit fields after it therefore start
    // at the odd offsets 17, 21, 25 and 29, with no padding.
    EXPECT_EQ(std::uint8_t(dat[4 + 16]), 2);
    EXPECT_EQ(At<std::int32_t>(dat, 4 + 17), 321);
    EXPECT_EQ(At<std::int32_t>(dat, 4 + 21), 44101);
    EXPECT_EQ(At<std::int32_t>(dat, 4 + 25), 41);
    EXPECT_EQ(At<std::int32_t>(dat, 4 + 29), 17);
    // mid() without a length runs to the end of the file, so this comparison proves both the
    // fingerprint bytes and that nothing follows them.
    std::array<std::uint8_t, kFingerprintStreamSize> stream{};
    file->FingerPrint().ToStreamBytes(stream);
    EXPECT_EQ(dat.mid(4 + 33), QByteArray(reinterpret_cast<const char*>(stream.data()), stream.size()));
}

TEST_F(FingerprintCache, EveryAttributeAndTheFingerprintSurviveSaveAndLoad)
{
    auto a = MakeFile("/music/a", "one.flac", 7056044, 132223104000000000ull, 1);
    auto b = MakeFile("/music/b", "two.mp3", 32125, 132682320000000000ull, 2);
    SaveCache({a.get(), b.get()});

    // A new object has to read both files back, so the values compared below come from disk and
    // not from the objects that were stored.
    TStorage cache(names);
    EXPECT_EQ(cache.Count(), 2);
    for (const TDImage* f : {a.get(), b.get()}) {
        const THashImage* e = cache.Find(f->DisplayName());
        ASSERT_NE(e, nullptr) << f->DisplayName().toStdString();
        EXPECT_EQ(e->FSize, f->FSize);
        EXPECT_EQ(e->FModified, f->FModified);
        EXPECT_EQ(e->FChannels, f->FChannels);
        EXPECT_EQ(e->FBitrate, f->FBitrate);
        EXPECT_EQ(e->FSampleRate, f->FSampleRate);
        EXPECT_EQ(e->FLength, f->FLength);
        EXPECT_EQ(e->FBitsPerSample, f->FBitsPerSample);
        // The fingerprint starts right behind the record's 33 attribute bytes: for the first
        // record at 4 + 33 = 37.
        EXPECT_EQ(e->FFingerPrintOffset, e->FOffset + 33);

        // This object starts with neither attributes nor fingerprint, so an equal fingerprint
        // afterwards can only have come from the cache.
        TDImage loaded(f->FFolder, f->FFileName, f->FSize, f->FModified, {}, {});
        ASSERT_TRUE(cache.LoadFingerPrint(loaded));
        EXPECT_EQ(loaded.FingerPrint(), f->FingerPrint());
    }
    // Keys compare exactly, letter case included.
    EXPECT_EQ(cache.Find("/music/a/ONE.flac"), nullptr);
    // A lookup that fails must leave the object without a fingerprint, or a scan would compare the
    // file by data it never had.
    TDImage absent("/music/c", "three.mp3", 1, {}, {}, {});
    EXPECT_FALSE(cache.LoadFingerPrint(absent));
    EXPECT_FALSE(absent.HasFingerPrint());
}

TEST_F(FingerprintCache, AHitNeedsTheSameSizeAndLastWriteTime)
{
    auto stored = MakeFile("/music/a", "one.flac", 7056044, 132223104000000000ull, 1);
    SaveCache({stored.get()});
    TStorage cache(names);
    struct Case {
        const char* what;
        QString name;
        std::int64_t size;
        std::uint64_t modified;
        bool hit;
    };
    // Times are compared to the millisecond, which is 10,000 ticks. The stored time lies on a
    // millisecond boundary, so 9999 ticks more still hit and 10,000 more miss. Size and key have
    // no such tolerance: one byte or one letter's case is enough to miss.
    const Case cases[] = {
        {"unchanged", "one.flac", 7056044, 132223104000000000ull, true},
        {"written within the same millisecond", "one.flac", 7056044, 132223104000009999ull, true},
        {"one byte longer", "one.flac", 7056045, 132223104000000000ull, false},
        {"written a millisecond later", "one.flac", 7056044, 132223104000010000ull, false},
        {"another name", "ONE.flac", 7056044, 132223104000000000ull, false},
    };
    for (const Case& c : cases) {
        TDImage f("/music/a", c.name, c.size, FILETIME::FromValue(c.modified), {}, {});
        EXPECT_EQ(cache.LoadIfCurrent(f), c.hit) << c.what;
        if (c.hit) {
            EXPECT_EQ(f.FingerPrint(), stored->FingerPrint()) << c.what;
            // A hit fills in the attributes too, not just the fingerprint, because the file is
            // then not decoded and nothing else would supply them.
            EXPECT_EQ(std::tuple(f.FChannels, f.FBitrate, f.FSampleRate, f.FLength, f.FBitsPerSample),
                      std::tuple(stored->FChannels, stored->FBitrate, stored->FSampleRate, stored->FLength,
                                 stored->FBitsPerSample))
                << c.what;
        } else {
            // A miss leaves the file for the decoder as it was.
            EXPECT_FALSE(f.HasFingerPrint()) << c.what;
            EXPECT_EQ(f.FChannels, 0) << c.what;
        }
    }
}

TEST_F(FingerprintCache, StoringAgainRewritesTheRecordInPlace)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    auto b = MakeFile("/m", "b.mp3", 200, 2000, 2);
    SaveCache({a.get(), b.get()});
    const QByteArray idxBefore = ReadAll(names.Idx);
    {
        TStorage cache(names);
        // The same key comes back with another size, time and fingerprint, as for a file edited
        // between two scans.
        a->FSize = 150;
        a->FModified = FILETIME::FromValue(5000000);
        a->FingerPrint() = MakeFingerprint(9);
        ASSERT_TRUE(cache.Store(*a));
        cache.Save();
    }
    // The index holds just keys and offsets, and neither changes when a record is overwritten
    // where it stands.
    EXPECT_EQ(ReadAll(names.Idx), idxBefore);
    // Two records, 4 + 11914 = 11918 bytes: the new data took the old record's place instead of
    // being appended as a third.
    EXPECT_EQ(ReadAll(names.Dat).size(), 4 + 2 * 5957);
    TStorage cache(names);
    const THashImage* e = cache.Find(a->DisplayName());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->FOffset, 4);
    EXPECT_EQ(e->FSize, 150);
    // The probe carries no time at all and still loads: LoadFingerPrint goes by the key, while
    // LoadIfCurrent also compares size and time.
    TDImage loaded("/m", "a.mp3", 150, {}, {}, {});
    ASSERT_TRUE(cache.LoadFingerPrint(loaded));
    EXPECT_EQ(loaded.FingerPrint(), MakeFingerprint(9));
    EXPECT_NE(cache.Find(b->DisplayName()), nullptr);
}

TEST_F(FingerprintCache, EntriesKeepTheOrderInWhichTheyWereFirstStored)
{
    // The names are deliberately not in alphabetical order, so an index sorted by key would fail
    // the check at the end.
    auto z = MakeFile("/m", "z.mp3", 1, 1, 1);
    auto a = MakeFile("/m", "a.mp3", 2, 2, 2);
    auto m = MakeFile("/m", "m.mp3", 3, 3, 3);
    SaveCache({z.get(), a.get(), m.get()});
    {
        TStorage cache(names);
        // Storing a known key again must not move it to the end; the new key n is the one that
        // goes there.
        ASSERT_TRUE(cache.Store(*a));
        auto n = MakeFile("/m", "n.mp3", 4, 4, 4);
        ASSERT_TRUE(cache.Store(*n));
        cache.Save();
    }
    const QByteArray idx = ReadAll(names.Idx);
    ASSERT_EQ(At<std::int32_t>(idx, 4), 4);
    std::vector<std::int64_t> offsets;
    // Entries vary in length, so they can be reached only by walking from byte 8. Each step skips
    // the length word, k key bytes and the 8-byte offset: k = 16 for "/m/z.mp3" makes 28 bytes, so
    // the entries start at 8, 36, 64 and 92.
    qsizetype pos = 8;
    for (int i = 0; i < 4; ++i) {
        const auto k = At<std::int32_t>(idx, pos);
        offsets.push_back(At<std::int64_t>(idx, pos + 4 + k));
        pos += 4 + k + 8;
    }
    // Records lie in the order of the index without gaps: 4, 5961, 11918 and 17875.
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{4, 4 + 5957, 4 + 2 * 5957, 4 + 3 * 5957}));
}

TEST_F(FingerprintCache, ForeignOrMissingFilesStartAnEmptyCacheThatReplacesThem)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    struct Case {
        const char* what;
        // Both files carry version 3, so any other number in either one marks a foreign cache. The
        // idx of three bytes is too short to hold even the version word; its length is passed
        // explicitly because the literal contains zero bytes.
        std::function<void(FingerprintCache&)> damage;
    } cases[] = {
        {"idx version 2", [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int32_t>(b, 0, 2); WriteAll(f.names.Idx, b); }},
        {"dat version 4", [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); PutAt<std::int32_t>(b, 0, 4); WriteAll(f.names.Dat, b); }},
        {"no dat", [](FingerprintCache& f) { QFile::remove(f.names.Dat); }},
        {"empty idx", [](FingerprintCache& f) { WriteAll(f.names.Idx, {}); }},
        {"idx of three bytes", [](FingerprintCache& f) { WriteAll(f.names.Idx, QByteArray("\x03\x00\x00", 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the second case on, b's record from the case before is still there and a is added
        // beside it. The damage must therefore make both disappear, which the count of 0 checks.
        SaveCache({a.get()});
        c.damage(*this);
        auto b = MakeFile("/m", "b.mp3", 7, 7, 2);
        {
            TStorage cache(names);
            EXPECT_EQ(cache.Count(), 0);
            EXPECT_EQ(cache.Find(a->DisplayName()), nullptr);
            ASSERT_TRUE(cache.Store(*b));
            cache.Save();
        }
        // Exactly one record and one index entry: the save wrote b alone and carried nothing over
        // from the files it replaced.
        EXPECT_EQ(ReadAll(names.Dat).size(), 5961);
        EXPECT_EQ(ReadAll(names.Idx).size(), 20 + 2 * b->DisplayName().size());
        EXPECT_EQ(TStorage(names).Count(), 1);
    }
}

TEST_F(FingerprintCache, DamagedFilesMissOnlyWhatCannotBeTrusted)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    auto b = MakeFile("/m", "b.mp3", 200, 2000, 2);
    auto c = MakeFile("/m", "c.mp3", 300, 3000, 3);
    // The key "/m/a.mp3" has 8 characters, so an entry takes 4 + 16 + 8 = 28 bytes. Equal key
    // lengths are what let the cases find the i-th entry by multiplication.
    const qsizetype entryBytes = 4 + 2 * a->DisplayName().size() + 8;  // all keys are as long
    // Position of the i-th entry's record offset, its last 8 bytes: 28, 56 and 84 for a, b and c.
    auto offsetAt = [&](int i) { return 8 + i * entryBytes + entryBytes - 8; };

    // Each case damages one freshly saved cache. The rule under test is that damage costs as few
    // hits as can be: an entry or record that still proves itself stays usable, and one that does
    // not is a miss, never a wrong fingerprint.
    struct Case {
        const char* what;
        // Edits bytes in place. Records of a, b and c start at 4, 5961 and 11918, and inside one
        // the fingerprint starts at 33: length, then averages, then band codes from byte 8, then
        // 87 lines after 87 * 16 codes of 4 bytes. The zero page covers bytes 1024 to 5119 of b's
        // record, all within the band codes at 41 to 5608, so a range check sees nothing wrong
        // there and the checksum has to.
        std::function<void(FingerprintCache&)> damage;
        // Neighbours are lost where the damage makes them doubtful. Moving a's offset to 104 makes
        // its record run to 6060, into b's at 5961, so both miss. An odd or huge key length hides
        // where the next entry starts, so the entries after it miss as well. A count of 1000 costs
        // nothing, as reading ends with the file. A shortened checksum file costs all three.
        std::vector<bool> hits;  // a, b, c
    } cases[] = {
        {"dat cut inside the last record",
         [](FingerprintCache& f) { WriteAll(f.names.Dat, ReadAll(f.names.Dat).chopped(1)); }, {true, true, false}},
        {"garbage after the idx entries",
         [](FingerprintCache& f) { WriteAll(f.names.Idx, ReadAll(f.names.Idx) + QByteArray(37, '\xA5')); }, {true, true, true}},
        {"idx cut inside the last entry",
         [](FingerprintCache& f) { WriteAll(f.names.Idx, ReadAll(f.names.Idx).chopped(3)); }, {true, true, false}},
        {"count larger than the entries",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int32_t>(b, 4, 1000); WriteAll(f.names.Idx, b); }, {true, true, true}},
        {"offset over the version word",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int64_t>(b, offsetAt(1), 0); WriteAll(f.names.Idx, b); }, {true, false, true}},
        {"offset past the end",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int64_t>(b, offsetAt(1), 4 + 3 * 5957); WriteAll(f.names.Idx, b); }, {true, false, true}},
        {"negative offset",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int64_t>(b, offsetAt(0), -5957); WriteAll(f.names.Idx, b); }, {false, true, true}},
        {"two entries on one record",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int64_t>(b, offsetAt(2), 4 + 5957); WriteAll(f.names.Idx, b); }, {true, false, false}},
        {"overlapping records",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int64_t>(b, offsetAt(0), 4 + 100); WriteAll(f.names.Idx, b); }, {false, false, true}},
        {"key length odd",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int32_t>(b, 8 + entryBytes, 7); WriteAll(f.names.Idx, b); }, {true, false, false}},
        {"key length huge",
         [&](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Idx); PutAt<std::int32_t>(b, 8, 0x7FFFFFF0); WriteAll(f.names.Idx, b); }, {false, false, false}},
        {"fingerprint length below 900",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); PutAt<std::int32_t>(b, 4 + 5957 + 33, 899); WriteAll(f.names.Dat, b); }, {true, false, true}},
        {"fingerprint band code outside 0..3",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); PutAt<std::int32_t>(b, 4 + 33 + 8 + 4 * 5, 4); WriteAll(f.names.Dat, b); }, {false, true, true}},
        {"fingerprint line outside 0..63",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); PutAt<std::int32_t>(b, 4 + 2 * 5957 + 33 + 8 + 87 * 16 * 4 + 4, 64); WriteAll(f.names.Dat, b); }, {true, true, false}},
        {"all-zero records",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); WriteAll(f.names.Dat, b.left(4) + QByteArray(b.size() - 4, '\0')); }, {false, false, false}},
        // A page lost after a crash: the fingerprint bytes of one record
        // zeroed, or a page of zeros inside it where zeros are valid codes.
        {"zeroed fingerprint bytes",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); b.replace(4 + 5957 + 33, 5924, QByteArray(5924, '\0')); WriteAll(f.names.Dat, b); }, {true, false, true}},
        {"zero page inside a record",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); b.replace(4 + 5957 + 1024, 4096, QByteArray(4096, '\0')); WriteAll(f.names.Dat, b); }, {true, false, true}},
        {"no channels",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); b[4 + 16] = 0; WriteAll(f.names.Dat, b); }, {false, true, true}},
        {"duration of 0 s",
         [](FingerprintCache& f) { QByteArray b = ReadAll(f.names.Dat); PutAt<std::int32_t>(b, 4 + 2 * 5957 + 25, 0); WriteAll(f.names.Dat, b); }, {true, true, false}},
        {"damaged checksum file",
         [](FingerprintCache& f) { WriteAll(CacheSumFileName(f.names), ReadAll(CacheSumFileName(f.names)).chopped(1)); }, {false, false, false}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        SaveCache({a.get(), b.get(), c.get()});
        cs.damage(*this);
        {
            TStorage cache(names);
            const TDImage* files[] = {a.get(), b.get(), c.get()};
            for (int i = 0; i < 3; ++i) {
                // Find and LoadFingerPrint must agree: an entry reported as present whose
                // fingerprint then fails to load would leave the file neither compared nor
                // decoded.
                const bool hit = cache.Find(files[i]->DisplayName()) != nullptr;
                EXPECT_EQ(hit, cs.hits[i]) << "file " << i;
                // Size 0 and no time are enough for the probe, since the lookup is by key. A probe
                // of its own also keeps the expected fingerprints untouched.
                TDImage probe(files[i]->FFolder, files[i]->FFileName, 0, {}, {}, {});
                EXPECT_EQ(cache.LoadFingerPrint(probe), cs.hits[i]) << "file " << i;
                if (hit) {
                    EXPECT_EQ(probe.FingerPrint(), files[i]->FingerPrint()) << "file " << i;
                }
            }
            // A miss is decoded again and stored; afterwards every file hits
            // with its own data, and no other record was touched.
            for (int i = 0; i < 3; ++i) {
                // Storing just the misses shows that the hits survive the repair from their old
                // records. Storing all three would hide a save that lost one of them.
                if (!cs.hits[i]) {
                    ASSERT_TRUE(cache.Store(*files[i]));
                }
            }
            cache.Save();
        }
        TStorage cache(names);
        // All three keys are back once each, even where the index had lost its entries or two of
        // them had shared a record.
        EXPECT_EQ(cache.Count(), 3);
        for (const TDImage* f : {a.get(), b.get(), c.get()}) {
            const THashImage* e = cache.Find(f->DisplayName());
            ASSERT_NE(e, nullptr) << f->FFileName.toStdString();
            EXPECT_EQ(e->FSize, f->FSize);
            TDImage probe(f->FFolder, f->FFileName, 0, {}, {}, {});
            ASSERT_TRUE(cache.LoadFingerPrint(probe));
            EXPECT_EQ(probe.FingerPrint(), f->FingerPrint());
        }
        // The byte positions in the table assume a, b and c in the first, second and third record.
        // A repaired cache may hold them elsewhere, so the next case must start without these
        // files.
        QFile::remove(names.Idx);
        QFile::remove(names.Dat);
    }
}

TEST_F(FingerprintCache, FilesOfEqualSizeAndTimeNeverTakeEachOthersRecord)
{
    // Copies made with their times kept: the record's own fields cannot
    // tell them apart.
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    // Size and time equal those of a, but the seed differs, so taking the other file's record
    // would show as a wrong fingerprint.
    auto b = MakeFile("/m", "b.mp3", 100, 1000, 2);
    SaveCache({a.get(), b.get()});
    QByteArray idx = ReadAll(names.Idx);
    const qsizetype entryBytes = 4 + 2 * a->DisplayName().size() + 8;
    // The offset is the last 8 bytes of an entry. With 28-byte entries it stands at 28 for a and
    // at 56 for b.
    const qsizetype offsetA = 8 + entryBytes - 8, offsetB = offsetA + entryBytes;
    const auto recordA = At<std::int64_t>(idx, offsetA), recordB = At<std::int64_t>(idx, offsetB);
    // After the swap a's entry points at 5961 and b's at 4. Both records are whole and do not
    // overlap, so nothing but a checksum that includes the key can tell that they belong to the
    // other file.
    PutAt<std::int64_t>(idx, offsetA, recordB);
    PutAt<std::int64_t>(idx, offsetB, recordA);
    WriteAll(names.Idx, idx);

    {
        TStorage cache(names);
        for (const TDImage* f : {a.get(), b.get()}) {
            // Both must miss. A hit on either would let the scan compare one file by the other's
            // sound.
            EXPECT_EQ(cache.Find(f->DisplayName()), nullptr) << f->FFileName.toStdString();
            TDImage probe(f->FFolder, f->FFileName, f->FSize, f->FModified, {}, {});
            EXPECT_FALSE(cache.LoadFingerPrint(probe));
            ASSERT_TRUE(cache.Store(*f));  // decoded again
        }
        cache.Save();
    }
    TStorage cache(names);
    for (const TDImage* f : {a.get(), b.get()}) {
        TDImage probe(f->FFolder, f->FFileName, f->FSize, f->FModified, {}, {});
        ASSERT_TRUE(cache.LoadFingerPrint(probe));
        // After the repair each key leads to its own fingerprint again, which shows that Store did
        // not write through the swapped offsets into the wrong entry.
        EXPECT_EQ(probe.FingerPrint(), f->FingerPrint());
    }
}

// An older build stored one and the same fingerprint for every damaged float
// file, which nothing in the record tells from a sound: a cache it wrote
// loads with every record in its place, but each file is decoded again once.
TEST_F(FingerprintCache, CacheOfAnOlderBuildKeepsItsRecordsAndDecodesEachAgainOnce)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    auto b = MakeFile("/m", "b.mp3", 200, 2000, 2);
    for (const auto& [what, kind] : {std::pair{"no side file", OlderSideFile::None},
                                     std::pair{"side file of format 1", OlderSideFile::Format1}}) {
        SCOPED_TRACE(what);
        SaveCache({a.get(), b.get()});
        // Taken before the cache is aged, so that the comparison further down covers both the
        // ageing and the later save.
        const QByteArray idx = ReadAll(names.Idx), dat = ReadAll(names.Dat);
        MakeCacheOfAnOlderBuild(names, kind);
        {
            TStorage cache(names);
            // Count tells how many records were loaded, not how many can hit: here it is 2 while
            // Find returns null for both.
            EXPECT_EQ(cache.Count(), 2);
            for (const TDImage* f : {a.get(), b.get()}) {
                EXPECT_EQ(cache.Find(f->DisplayName()), nullptr) << f->FFileName.toStdString();
                TDImage probe(f->FFolder, f->FFileName, f->FSize, f->FModified, {}, {});
                EXPECT_FALSE(cache.LoadIfCurrent(probe)) << f->FFileName.toStdString();
            }
            // Just a is stored, so the same save has to keep b's record in the file without
            // turning it into a hit.
            ASSERT_TRUE(cache.Store(*a));  // decoded again
            cache.Save();
        }
        // Rewritten in its place: the pair is as before, nothing was lost.
        EXPECT_EQ(ReadAll(names.Idx), idx);
        // The data file is equal to the byte because a is stored with unchanged attributes and
        // fingerprint at its old offset, and b's record is carried over.
        EXPECT_EQ(ReadAll(names.Dat), dat);
        {
            TStorage cache(names);
            TDImage probe(a->FFolder, a->FFileName, a->FSize, a->FModified, {}, {});
            EXPECT_TRUE(cache.LoadIfCurrent(probe));
            EXPECT_EQ(probe.FingerPrint(), a->FingerPrint());
            // Not decoded again yet: still not trusted.
            EXPECT_EQ(cache.Find(b->DisplayName()), nullptr);
        }
        // The second kind must begin with a fresh save; a side file left from the first would
        // already count a as decoded again.
        for (const QString& path : CacheFilePaths(names))
            QFile::remove(path);
    }
}

// Builds of side-file format 2 stored the bit rate of the whole file, cover
// picture included. Their records stay hits; the first hit figures the bit
// rate of the audio data, as a fresh decode would, and keeps it. A record
// this build stored is trusted as it stands, without reading the file.
TEST_F(FingerprintCache, WholeFileBitRateOfAnOlderBuildIsMeasuredAnewOnItsFirstHit)
{
    const QString path = dir.file("music/covered.mp3");
    QDir().mkpath(dir.file("music"));
    // The script below changes the file it is given, so it works on a copy and the shared fixture
    // stays as it is.
    ASSERT_TRUE(QFile::copy(batchtest::Fixture("a.mp3"), path));
    const auto cover = qmtest::run("/usr/bin/python3", {qmtest::fixturePath("/add_cover.py"), path, "3000000"});
    ASSERT_EQ(cover.exitCode, 0) << cover.err.toStdString();
    const QFileInfo info(path);
    // The size is the real one, but the time is a made-up 1000. That works because the cache
    // compares the record with the probe, which gets the same 1000, and not with the file's time
    // on disk.
    auto covered = MakeFile(info.absolutePath() + u'/', info.fileName(), info.size(), 1000, 1);
    covered->FLength = 31;
    auto fresh = MakeFile(covered->FFolder, covered->FFileName, covered->FSize, 1000, 1);
    // The expected value comes from opening the stream and reading its attributes as a decode
    // does, so the test follows the decoder instead of a fixed number.
    auto stream = OpenAudioStream(path, kPlainDecodeFlags);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(ReadAudioAttributes(stream.get(), *fresh));
    // Makes sure that the cover is really left out of the expected rate. If it were counted, the
    // old and the new value would be alike and the test would prove nothing.
    ASSERT_NEAR(fresh->FBitrate, 64, 1);

    // One run of the program in small: open the cache, load the file, save, and let go of the lock
    // on return. Saving is what keeps a newly measured rate for the next call.
    const auto hitRate = [&] {
        TStorage cache(names);
        TDImage probe(covered->FFolder, covered->FFileName, covered->FSize, covered->FModified, {}, {});
        EXPECT_TRUE(cache.LoadIfCurrent(probe));
        cache.Save();
        return probe.FBitrate;
    };
    // Bytes times 8 over milliseconds gives kbit/s. For 3,000,000 bytes and 31 s that is
    // 24,000,000 / 31,000, about 774, far from the 64 of the audio alone.
    covered->FBitrate = std::int32_t(std::nearbyint(covered->FSize * 8.0 / 31000.0));  // as the older build had it
    SaveCache({covered.get()});
    MakeCacheOfAnOlderBuild(names, OlderSideFile::Format2);
    EXPECT_EQ(hitRate(), fresh->FBitrate);
    // Reads the bit rate field at byte 17 of the record straight from disk, so a value corrected
    // just in memory would not pass.
    EXPECT_EQ(At<std::int32_t>(ReadAll(names.Dat), RecordOffset(ReadAll(names.Idx), path) + 17), fresh->FBitrate);
    EXPECT_EQ(hitRate(), fresh->FBitrate);

    // 999 is far from what the file would measure, so getting it back proves that the record was
    // used as stored.
    covered->FBitrate = 999;  // stored by this build: not measured again
    SaveCache({covered.get()});
    EXPECT_EQ(hitRate(), 999);
}

TEST_F(FingerprintCache, CacheThatCannotBeReadWholeIsNeverWrittenOver)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    // Root reads every file, whatever its mode: what cannot be read here is
    // something other than a regular file standing at the path.
    const auto makeFolder = [](const QString& path) { QFile::remove(path); return QDir().mkdir(path); };
    const auto makePipe = [](const QString& path) {
        QFile::remove(path);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    struct Case {
        const char* what;
        // Returns whether the obstacle was really put in place; otherwise a case could pass on an
        // intact cache. The link to nowhere matters because opening it fails just like a file that
        // does not exist, yet it must not be treated as a fresh start.
        std::function<bool(const TCacheFileNames&)> spoil;
    } cases[] = {
        {"index is a folder", [&](const TCacheFileNames& n) { return makeFolder(n.Idx); }},
        {"index is a pipe", [&](const TCacheFileNames& n) { return makePipe(n.Idx); }},
        {"index is a link to nowhere", [&](const TCacheFileNames& n) { QFile::remove(n.Idx); return QFile::link(n.Idx + ".gone", n.Idx); }},
        {"data is a pipe", [&](const TCacheFileNames& n) { return makePipe(n.Dat); }},
        {"checksums are a folder", [&](const TCacheFileNames& n) { return makeFolder(CacheSumFileName(n)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveCache({a.get()});
        ASSERT_TRUE(c.spoil(names));
        // Keeps the bytes of those paths that are still regular files. The spoiled path is left
        // out, since reading a pipe without a writer would block the test.
        std::map<QString, QByteArray> before;
        for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)})
            if (QFileInfo(path).isFile())
                before[path] = ReadAll(path);
        {
            TStorage cache(names);
            // The reason is already set after loading, so a caller can warn before the scan
            // instead of learning it from the save at the end.
            EXPECT_FALSE(cache.NotSavedReason().isEmpty());
            auto b = MakeFile("/m", "b.mp3", 7, 7, 2);
            ASSERT_TRUE(cache.Store(*b));  // the run goes on with the cache in memory
            // A try block instead of EXPECT_THROW, because the text of the error is checked as
            // well.
            try {
                cache.Save();
                ADD_FAILURE() << "saved";
            } catch (const TStorageError& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains("was not saved")) << e.what();
            }
        }
        for (const auto& [path, bytes] : before)
            EXPECT_EQ(ReadAll(path), bytes) << path.toStdString();
        for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)}) {
            // remove() takes files, pipes and links but no folders; the recursive call clears the
            // folder that some cases put there.
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
    }
}

// A cache that needs more memory than the run may use (a data file grown
// by damage, an index of very many entries) loads empty, is never written
// over, and the run goes on: the loader threw std::bad_alloc instead, which
// ended a batch run without a report and a scan at once.
TEST_F(FingerprintCache, CacheTooLargeForMemoryLoadsEmptyAndIsNeverWrittenOver)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    constexpr unsigned long long kMiB = 1ull << 20;
    const auto manyEntries = [](const TCacheFileNames& n) {
        // 2,000,000 entries of one-letter keys: 28 MB on disk, far more as entries.
        constexpr std::int32_t kEntries = 2'000'000;
        // Header and entries are well formed: version 3, the true count, and entries of 4 + 2 + 8
        // = 14 bytes. Size is thus the reason for refusing it, not damage. 14 times 2,000,000 plus
        // the header gives the 28 MB.
        QByteArray idx(8, '\0');
        PutAt<std::int32_t>(idx, 0, 3);
        PutAt<std::int32_t>(idx, 4, kEntries);
        QByteArray entry(14, '\0');
        PutAt<std::int32_t>(entry, 0, 2);
        PutAt<char16_t>(entry, 4, u'k');
        PutAt<std::int64_t>(entry, 6, 4);
        idx += entry.repeated(kEntries);
        WriteAll(n.Idx, idx);
    };
    const auto hugeData = [](const TCacheFileNames& n) {
        // 1 GiB without blocks on disk.
        ASSERT_EQ(::truncate(QFile::encodeName(n.Dat).constData(), qint64(1) << 30), 0);
    };
    const struct {
        const char* what;
        std::function<void(const TCacheFileNames&)> spoil;
    } cases[] = {{"index of very many entries", manyEntries}, {"data larger than memory", hugeData}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SaveCache({a.get()});
        c.spoil(names);
        // Sizes are compared instead of contents, because reading the 1 GiB data file back would
        // cost the test itself the memory.
        std::map<QString, qint64> sizes;
        for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)})
            sizes[path] = QFileInfo(path).size();
        const TCacheFileNames n = names;
        // The memory limit holds for a whole process, so it is set in a child and the test program
        // keeps its own memory. The names are captured by value as a copy.
        qmtest::expectSoundInChild(60, [n] {
            qmtest::limitAddressSpace(64 * kMiB);
            bool sound = false;
            try {
                TStorage cache(n);
                // Both halves are needed: an empty cache without a reason would look like a first
                // run, and the next save would replace the user's large file.
                sound = cache.Count() == 0 && !cache.NotSavedReason().isEmpty();
                try {
                    // Save has to throw. If it returns, the result is set to false, as the cache
                    // was then written over.
                    cache.Save();
                    sound = false;
                } catch (const TStorageError&) {
                }
            } catch (...) {
                // Reached when the constructor lets something like std::bad_alloc out, or when
                // Save throws another type than TStorageError.
                sound = false;
            }
            qmtest::limitAddressSpace(0);
            return sound;
        });
        for (const auto& [path, size] : sizes)
            EXPECT_EQ(QFileInfo(path).size(), size) << path.toStdString();
        for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)})
            QFile::remove(path);
    }
}

TEST_F(FingerprintCache, PipeSwappedInJustBeforeTheOpenNeitherBlocksNorIsWrittenOver)
{
    // The pipe replaces the file after whatever check by name the loading
    // makes, right before its open: the open must not wait for a writer.
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    for (const QString& victim : {names.Idx, names.Dat, CacheSumFileName(names)}) {
        SCOPED_TRACE(victim.toStdString());
        SaveCache({a.get()});
        bool swapped = false;
        // The hook runs on the loader's thread just before an open. It swaps one chosen file once,
        // so that a second open of the same path does not remove the pipe and make a new one.
        BeforeCacheFileOpenHook = [&](const QString& path) {
            if (path != victim || swapped)
                return;
            swapped = true;
            QFile::remove(path);
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        };
        std::atomic<bool> done{false};
        QString reason;
        // Opening a pipe for reading normally waits for a writer, so the loading runs on a thread
        // of its own that this one can watch.
        std::thread loader([&] {
            TStorage cache(names);
            reason = cache.NotSavedReason();
            done = true;
        });
        // Watchdog: a loader stuck on the pipe is freed by a writer, so that
        // a hang fails the test instead of holding the run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) {
            ADD_FAILURE() << "loading blocks on the pipe";
            // With O_NONBLOCK this open returns at once even if nobody reads the pipe, so the
            // watchdog cannot get stuck itself. Opening the writing end is what lets a waiting
            // reader go on.
            const int fd = ::open(QFile::encodeName(victim).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // The join must come before reason and swapped are read: both are plain variables written
        // by the loader thread, and just done is atomic.
        loader.join();
        // The hook refers to locals of this loop by reference and must be cleared before they end,
        // or the next cache opened would call into dead variables.
        BeforeCacheFileOpenHook = nullptr;
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(reason.contains("not a regular file")) << reason.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        // The pipe still stands there, so loading did not replace it with a regular file.
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)})
            QFile::remove(path);
    }
}

TEST_F(FingerprintCache, WarmRunRewritesNothingAndAChangedOneSavesAnew)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    auto b = MakeFile("/m", "b.mp3", 200, 2000, 2);
    SaveCache({a.get(), b.get()});
    // Identifies one written version of a file. A file replaced by rename gets another inode even
    // with equal bytes, and a write into the same inode shows in the time.
    struct Stamp {
        ino_t inode;
        std::int64_t sec, nsec;
        bool operator==(const Stamp&) const = default;
    };
    // The order matters below: index 0 is the idx, 1 the dat and 2 the checksum file.
    const auto stamps = [&] {
        std::vector<Stamp> out;
        for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)}) {
            struct stat st {};
            EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            out.push_back({st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
        }
        return out;
    };
    const auto saved = stamps();
    // A write from now on gets a time stamp of its own, even where the file
    // system's clock is coarse: wait until a file written in the same folder
    // shows a later one.
    std::pair<std::int64_t, std::int64_t> latest{};
    // Pairs compare seconds first and nanoseconds second, so this finds the latest of the three
    // times.
    for (const Stamp& stamp : saved)
        latest = std::max(latest, std::pair(stamp.sec, stamp.nsec));
    // Without this wait a rewrite could carry the same time as the first save, and with a reused
    // inode number it would look as if nothing had been written.
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] {
        const QString probe = QFileInfo(names.Idx).absolutePath() + "/clock-probe";
        struct stat st {};
        const bool later = qmtest::writeFile(probe, "x") && ::stat(QFile::encodeName(probe).constData(), &st) == 0
                           && std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > latest;
        QFile::remove(probe);
        return later;
    }));
    {
        TStorage cache(names);
        auto again = MakeFile("/m", "a.mp3", 100, 1000, 1);
        // Empties the fingerprint so that the load has something to fill in, as for a file just
        // found by a scan.
        again->FingerPrint() = TFingerPrint();
        ASSERT_TRUE(cache.LoadIfCurrent(*again));
        cache.Save();
    }
    // A run of hits alone leaves all three files as they are, although Save was called.
    EXPECT_EQ(stamps(), saved);

    // A changed file: the data and its checksums are written anew (a new
    // inode: replaced whole, never written into), the index keeps its bytes.
    {
        TStorage cache(names);
        auto changed = MakeFile("/m", "a.mp3", 101, 1001, 3);
        ASSERT_TRUE(cache.Store(*changed));
        cache.Save();
    }
    const auto afterChange = stamps();
    // The stamp of the idx is not compared here: it holds keys and offsets alone, and neither has
    // changed.
    EXPECT_NE(afterChange[1], saved[1]);
    EXPECT_NE(afterChange[2], saved[2]);
    {
        TStorage cache(names);
        auto changed = MakeFile("/m", "a.mp3", 101, 1001, 3);
        EXPECT_TRUE(cache.LoadIfCurrent(*changed));
        // Still 2: the changed file replaced its record and did not become a third entry.
        EXPECT_EQ(cache.Count(), 2);
    }

    // A new file adds an entry to the index too.
    {
        TStorage cache(names);
        auto c = MakeFile("/m", "c.mp3", 300, 3000, 4);
        ASSERT_TRUE(cache.Store(*c));
        cache.Save();
    }
    const auto afterNew = stamps();
    // A new key changes all three files: an index entry, a data record and its checksum.
    for (std::size_t i = 0; i < afterNew.size(); ++i)
        EXPECT_NE(afterNew[i], afterChange[i]) << i;
    TStorage cache(names);
    EXPECT_EQ(cache.Count(), 3);
}

TEST_F(FingerprintCache, SaveRemovesTheTemporariesAKilledSaveLeftAndNothingElse)
{
    // A save killed between its temporary file and the rename leaves
    // "test.dat.XXXXXX" behind; the next save of this cache removes such
    // files of its own three names, and leaves every other name alone.
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    SaveCache({a.get()});
    const QString folder = dir.file("cache/");
    const QStringList stale = {"test.dat.AbCdEf", "test.idx.qwerty", "test.sum.ZZZZZZ"};
    // Each name misses the pattern by one detail: a digit among the six letters, seven letters,
    // another extension, another base name, the lock's extension, and no suffix at all.
    const QStringList kept = {"test.dat.AbCdE1", "test.dat.AbCdEfg", "test.datx.AbCdEf", "other.dat.AbCdEf",
                              "test.lock.AbCdEf", "test.dat"};
    // mid(0, 5) leaves out the last name, "test.dat", which is the live data file and would be
    // destroyed by the write.
    for (const QString& name : stale + kept.mid(0, 5))
        WriteAll(folder + name, "left over");
    // The link and the folder below do match the pattern by name, but they are not regular files
    // and so cannot be a save's leftovers.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(folder + "test.dat.LinkXx").constData()), 0);
    ASSERT_TRUE(QDir().mkpath(folder + "test.idx.Folder"));
    {
        // Nothing is stored in between, so the removal must happen even in a save that has no
        // changes to write.
        TStorage cache(names);
        cache.Save();
    }
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
    for (const QString& name : kept + QStringList{"test.idx.Folder"})
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
    // exists() follows links and would report false for one that points nowhere, so the link
    // itself is asked for.
    EXPECT_TRUE(QFileInfo(folder + "test.dat.LinkXx").isSymLink());
    TStorage reloaded(names);
    EXPECT_NE(reloaded.Find(a->DisplayName()), nullptr);
}

TEST_F(FingerprintCache, SecondUserWaitsForTheLockOrGoesOnWithoutSaving)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    auto b = MakeFile("/m", "b.mp3", 200, 2000, 2);
    SaveCache({a.get()});
    const QByteArray idx = ReadAll(names.Idx), dat = ReadAll(names.Dat);
    {
        // The first object holds the lock as long as it lives. The second gives up after 100 ms
        // and carries on for reading.
        TStorage first(names);
        TStorage second(names, std::chrono::milliseconds(100));
        EXPECT_TRUE(first.NotSavedReason().isEmpty());
        EXPECT_FALSE(second.NotSavedReason().isEmpty());
        // The waiting run still reads the cache, but never writes it.
        EXPECT_NE(second.Find(a->DisplayName()), nullptr);
        ASSERT_TRUE(second.Store(*b));
        EXPECT_THROW(second.Save(), TStorageError);
        EXPECT_EQ(ReadAll(names.Idx), idx);
        EXPECT_EQ(ReadAll(names.Dat), dat);
    }
    {
        // A scan the user stops does not wait on.
        TStorage first(names);
        // Set before the constructor runs, so the wait must notice it and end long before its 60
        // s. It is reset right after, because the flag is global and would stop later tests too.
        AbortScan = true;
        TStorage second(names, std::chrono::seconds(60));
        AbortScan = false;
        EXPECT_TRUE(second.NotSavedReason().startsWith("stopped")) << second.NotSavedReason().toStdString();
    }
    // A run that waits long enough gets the cache once the first lets go:
    // the first lets go only once the second says it waits.
    auto first = std::make_unique<TStorage>(names);
    std::atomic<bool> waiting{false};
    std::thread release([&first, &waiting] {
        qmtest::waitWithoutEvents([&waiting] { return waiting.load(); });
        first.reset();
    });
    // The constructor blocks here and calls back with true once it starts to wait. That sets the
    // flag the release thread is waiting for, so the handover is forced and does not depend on
    // timing.
    TStorage second(names, std::chrono::seconds(60), [&waiting](bool now) {
        if (now)
            waiting = true;
    });
    release.join();
    // Proves that the second object really had to wait; otherwise it might have got a lock that
    // nobody held.
    EXPECT_TRUE(waiting.load());
    EXPECT_TRUE(second.NotSavedReason().isEmpty()) << second.NotSavedReason().toStdString();
    ASSERT_TRUE(second.Store(*b));
    second.Save();
    EXPECT_NE(ReadAll(names.Idx), idx);
}

TEST_F(FingerprintCache, EntryWithoutKeyIsSkippedAndTheNextOnesLoad)
{
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    SaveCache({a.get()});
    // Put an entry with k = 0 in front of the real one.
    QByteArray idx = ReadAll(names.Idx);
    // A keyless entry is 4 + 0 + 8 = 12 bytes: length 0, then offset 4, the same as the real
    // entry's. Were it kept, the two would claim one record and both would miss, so it has to be
    // dropped before that comparison.
    QByteArray empty(12, '\0');
    PutAt<std::int64_t>(empty, 4, 4);
    idx.insert(8, empty);
    // The count has to include the added entry, or reading would stop before the real one.
    PutAt<std::int32_t>(idx, 4, 2);
    WriteAll(names.Idx, idx);

    TStorage cache(names);
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_NE(cache.Find(a->DisplayName()), nullptr);
    cache.Save();
    // Back to the size of one entry: the save writes the index anew without the keyless entry,
    // although nothing was stored.
    EXPECT_EQ(ReadAll(names.Idx).size(), 20 + 2 * a->DisplayName().size());
}

TEST_F(FingerprintCache, KeyListedTwiceIsFoundUnderItsLaterEntry)
{
    auto first = MakeFile("/m", "a.mp3", 100, 1000, 1);
    auto other = MakeFile("/m", "b.mp3", 200, 2000, 2);
    for (const bool sumsOfTheEditedIndex : {false, true}) {
        SCOPED_TRACE(sumsOfTheEditedIndex ? "checksums of the edited index" : "checksums of the save");
        SaveCache({first.get(), other.get()});
        // Rename b's entry to a's key: the index now lists "/m/a.mp3" twice.
        QByteArray idx = ReadAll(names.Idx);
        const qsizetype entryBytes = 4 + 2 * first->DisplayName().size() + 8;
        // Copies a's key length and key over b's, bytes 8 to 27 onto 36 to 55, and leaves the
        // offset behind them alone. This works because both keys have the same length.
        idx.replace(8 + entryBytes, entryBytes - 8, idx.mid(8, entryBytes - 8));
        WriteAll(names.Idx, idx);
        // With new checksums b's record is valid under a's key, so the choice between the two
        // entries becomes visible: size 200 means that the later one won. With the old ones the
        // key does not fit and the lookup misses.
        if (sumsOfTheEditedIndex)
            WriteRecordSums(names, kCurrentSumFormat);

        TStorage cache(names);
        EXPECT_EQ(cache.Count(), 1);
        const THashImage* e = cache.Find(first->DisplayName());
        if (sumsOfTheEditedIndex) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->FSize, 200);
        } else {
            // The later entry points at b's record, whose checksum names b.
            EXPECT_EQ(e, nullptr);
        }
    }
}

TEST_F(FingerprintCache, SaveFailureIsReported)
{
    // A path that runs through a regular file can never become a folder. Opening the cache and
    // storing still work in memory; the failure comes with Save.
    const QString blocker = dir.write("blocker", "a file where a folder should be");
    TStorage cache(TCacheFileNames{blocker + "/c.idx", blocker + "/c.dat"});
    auto a = MakeFile("/m", "a.mp3", 100, 1000, 1);
    ASSERT_TRUE(cache.Store(*a));
    EXPECT_THROW(cache.Save(), TStorageError);
}

TEST(CacheFileNames, BatchPathMakesItsFolderAndDropsTheExtension)
{
    qmtest::ScratchDir dir;
    const TCacheFileNames names = CacheFileNamesForPath(dir.file("a/b/c.x"));
    EXPECT_EQ(names.Idx, dir.file("a/b/c.idx"));
    EXPECT_EQ(names.Dat, dir.file("a/b/c.dat"));
    EXPECT_TRUE(QFileInfo(dir.file("a/b")).isDir());
    // A path without an extension just gets the new one added, and its folder is made as well.
    EXPECT_EQ(CacheFileNamesForPath(dir.file("d/cache")).Idx, dir.file("d/cache.idx"));
    // A bare file name has no folder part and is refused rather than placed in the current folder.
    EXPECT_THROW(CacheFileNamesForPath("cache.db"), TStorageError);

    const TCacheFileNames window = CacheFileNamesInFolder("/home/u/.local/share/Vellumox/Quavermint/", "Default");
    EXPECT_EQ(window.Idx, "/home/u/.local/share/Vellumox/Quavermint/Default.idx");
    EXPECT_EQ(window.Dat, "/home/u/.local/share/Vellumox/Quavermint/Default.dat");
}

TEST(CheckCacheFile, CreatesAnEmptyIndexAndAStoreStartsEmptyFromIt)
{
    qmtest::ScratchDir dir;
    // The folder does not exist yet, so the check has to create it along with the index.
    const QString idx = dir.file("new folder/Default.idx");
    QString error;
    ASSERT_TRUE(CheckCacheFile(idx, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(idx).isFile());
    EXPECT_EQ(QFileInfo(idx).size(), 0);
    // An index of zero bytes holds no version word and still counts as an empty cache, so the
    // check may leave it for the scan to find.
    TStorage cache(TCacheFileNames{idx, dir.file("new folder/Default.dat")});
    EXPECT_EQ(cache.Count(), 0);
}

TEST(CheckCacheFile, FailureTextNamesThePathAndTheError)
{
    qmtest::ScratchDir dir;
    const QString blocker = dir.write("blocker", "x");
    const QString idx = blocker + "/Default.idx";
    QString error;
    EXPECT_FALSE(CheckCacheFile(idx, &error));
    EXPECT_TRUE(error.startsWith("Cannot create cache: \r\n" + idx + "\r\nPlease go to Options"));
    // The advice speaks of this system's all-powerful account, as the cache
    // folder's error does.
    EXPECT_TRUE(error.contains("\r\nNote that the root account may not necessarily have sufficient privileges"));
    EXPECT_TRUE(error.contains("\r\nThis means that running Quavermint as root does not imply"));
    EXPECT_FALSE(error.contains("Administrator")) << error.toStdString();
    // The error number is printed in hexadecimal: ENOTDIR is 20, hence 0x14. It arises because the
    // path leads through the regular file "blocker".
    EXPECT_TRUE(error.endsWith("\r\n\r\nError : 0x14 - Not a directory")) << error.toStdString();
}

namespace {

// Options of a test, in force while it lives.
class ScopedSettings {
public:
    // Members are initialised in the order they are declared, so m_settings is complete before its
    // address becomes the global pointer. With m_saved declared first, the pointer would lead to
    // an object not yet built.
    ScopedSettings() : m_saved(std::exchange(AppSettings, &m_settings)) {}
    // Restores the old pointer while m_settings still exists, also when a failed ASSERT leaves the
    // test early. Nested objects undo themselves in reverse order.
    ~ScopedSettings() { AppSettings = m_saved; }
    TSettings* operator->() { return &m_settings; }

private:
    TSettings m_settings;
    TSettings* m_saved;
};

// Keeps the error texts in a list instead of showing them, so a test can check both how many there
// were and what they said.
struct ErrorRecordingHost : TNullScanHost {
    using TNullScanHost::TNullScanHost;
    void ShowErrorBox(const QString& text) override { errors << text; }
    QStringList errors;
};

} // namespace

TEST(FingerprintCacheByName, WindowPathUsesTheCacheFolderAndBatchPathTheGivenPath)
{
    qmtest::ScratchDir dir;
    ScopedSettings settings;
    settings->CacheFolder = dir.file("caches") + "/";
    // exchange() hands back the old mode for restoring at the end. The flag decides how the
    // constructor reads its string: as a cache name in the cache folder or as a path.
    const bool wasBatch = NoGUI.exchange(false);
    {
        TStorage cache(QStringLiteral("Default"));
        EXPECT_EQ(cache.IdxFileName(), dir.file("caches/Default.idx"));
        EXPECT_EQ(cache.DatFileName(), dir.file("caches/Default.dat"));
    }
    // From here on the same constructor takes its argument as a path: it drops ".db", makes the
    // folder, and throws if there is no folder part.
    NoGUI = true;
    {
        TStorage cache(dir.file("batch/run.db"));
        EXPECT_EQ(cache.IdxFileName(), dir.file("batch/run.idx"));
        EXPECT_TRUE(QFileInfo(dir.file("batch")).isDir());
        EXPECT_THROW(TStorage(QStringLiteral("no-folder.db")), TStorageError);
    }
    NoGUI = wasBatch;
}

TEST(CheckCacheFile, HostShowsTheFailure)
{
    qmtest::ScratchDir dir;
    ScopedSettings settings;
    settings->CacheFolder = dir.file("caches");  // the check adds the "/"
    ErrorRecordingHost good(QStringLiteral("Default"));
    EXPECT_TRUE(CheckCacheFile(good));
    EXPECT_TRUE(good.errors.isEmpty());
    EXPECT_TRUE(QFileInfo(dir.file("caches/Default.idx")).isFile());

    settings->CacheFolder = dir.write("blocker", "x") + "/";
    ErrorRecordingHost bad(QStringLiteral("Default"));
    EXPECT_FALSE(CheckCacheFile(bad));
    // An ASSERT, because the next check takes the first element and must not run on an empty list.
    // One entry also shows that the failure is reported once.
    ASSERT_EQ(bad.errors.size(), 1);
    EXPECT_TRUE(bad.errors[0].startsWith("Cannot create cache: \r\n" + dir.file("blocker/Default.idx")));
}

// A FIFO named as the cache's index or data file is refused with the file
// named, at once and without anything created; before, opening the index
// succeeded, the results were cleared and the scan ran without a cache.
TEST(CheckCacheFile, RefusesAFifoWithoutWaiting)
{
    for (const char* fifo : {"Default.idx", "Default.dat"}) {
        SCOPED_TRACE(fifo);
        qmtest::ScratchDir dir;
        const QString idx = dir.file("Default.idx");
        const QString named = dir.file(fifo);
        // For the pipe at the data path a regular index has to exist, so that the check gets past
        // the index and meets the pipe second.
        if (named != idx)
            qmtest::writeFile(idx, "");
        ASSERT_EQ(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        // Run in a child with a limit of 20 s, so a check that blocks on the pipe fails instead of
        // hanging the test program.
        qmtest::expectSoundInChild(20, [&] {
            QString error;
            const bool refused = !CheckCacheFile(idx, &error);
            // The error must name the pipe itself, which in the second case is not the path passed
            // in. The listing includes pipes through QDir::System, so one entry, or two with the
            // index, shows that nothing was created.
            return refused && error.startsWith("Cannot create cache: \r\n" + named + "\r\n")
                   && error.endsWith(" - Not a regular file")
                   && QDir(dir.path()).entryList(QDir::Files | QDir::System).size() == (named == idx ? 1 : 2);
        });
    }
}

// Runs in a private mount namespace (see the test after it): on a full file
// system the check refuses with the file named and creates no empty index.
TEST(CheckCacheFile, FullDiskInChild)
{
    // The variable names the folder to mount on. In a normal run it is not set and the test skips,
    // so nothing is mounted outside the child.
    const QString root = qEnvironmentVariable("QM_CACHE_FULL");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of CheckCacheFile.RefusesAFullDisk";
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=64k"), 0);
    {
        QFile filler(root + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes blocks of 4096 bytes until the 64 KiB are used up. The flush belongs in the
        // condition because QFile buffers: write() may succeed while the lack of space shows only
        // on the way to the file.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const QString idx = root + "/Default.idx";
    QString error;
    EXPECT_FALSE(CheckCacheFile(idx, &error));
    EXPECT_TRUE(error.startsWith("Cannot create cache: \r\n" + idx + "\r\n")) << error.toStdString();
    // ENOSPC is 28, printed as 0x1C.
    EXPECT_TRUE(error.endsWith("Error : 0x1C - No space left on device")) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(idx));
}

TEST(CheckCacheFile, RefusesAFullDisk)
{
    // Both strings must match the child: the first is the variable it reads, the second its full
    // test name. If either differed, the child would skip or not run at all.
    qmtest::expectChildTestPassesOnAScratchMount("QM_CACHE_FULL", "CheckCacheFile.FullDiskInChild");
}
