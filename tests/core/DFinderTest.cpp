// The finder object: folder tests (letter case counts on Linux), clearing,
// removing files, statistics and the ordering of the groups.
#include <gtest/gtest.h>

#include "core/scan/DFinder.h"
#include "core/services/SettingsUnit.h"

#include <QStringList>

#include <utility>

namespace {

// Checks TDFinder without running a scan. The fixture gives each test its own finder, and AddFile
// and AddGroup fill its public lists by hand with files and groups. The tests then call one
// operation and compare the lists, counters or comparison signs it leaves. The similarity tests
// also depend on the global AppSettings, which they point at a local object and must put back
// before they end.
struct DFinderTest : ::testing::Test {
    TDFinder finder;

    // The finder owns the image and the caller only borrows the pointer. It survives further
    // AddFile calls because the list stores unique_ptrs, but not the removal of the file.
    // FFileCount is a counter apart from the list's size, so it is raised here by hand.
    TDImage* AddFile(const QString& folder, const QString& name, std::int64_t size = 1)
    {
        finder.FFiles.push_back(std::make_unique<TDImage>(folder, name, size, FILETIME{}, FILETIME{}, FILETIME{}));
        ++finder.FFileCount;
        return finder.FFiles.back().get();
    }

    // A file passed to two groups is a member of both, but its FGroup points to the group added
    // last.
    TDGroup* AddGroup(std::initializer_list<TDImage*> files)
    {
        finder.FGroups.push_back(std::make_unique<TDGroup>());
        TDGroup* g = finder.FGroups.back().get();
        // Taken after the push, so numbers start at 1 and follow the order of the calls; the sort
        // by group number relies on this.
        g->FGroupNumber = static_cast<int>(finder.FGroups.size());
        for (TDImage* f : files) {
            g->Add(f);
            f->FGroup = g;
        }
        return g;
    }

    static QStringList Names(const TDGroup& g)
    {
        QStringList names;
        for (const TDImage* f : g.FItems)
            names << f->FFileName;
        return names;
    }
};

} // namespace

TEST_F(DFinderTest, FolderIndexFindsTheFirstListedFolderCaseSensitively)
{
    // Added without a closing slash on purpose; the last check of this test expects the stored
    // path to have gained one. Without it "/data/Music2/a.mp3" would begin with the listed
    // folder's path.
    finder.AddFolder("/data/Music");
    finder.AddFolder("/data/Music/Rock/");
    finder.AddFolder("/data/music/");
    struct Case {
        const char* path;
        int index;
    } cases[] = {
        {"/data/Music/a.mp3", 0},
        {"/data/Music/Rock/a.mp3", 0},   // the first listed one, though the second is deeper
        {"/data/music/a.mp3", 2},        // another folder on Linux
        {"/data/Music2/a.mp3", -1},      // listed folders end with "/"
        {"/data/Music", -1},             // the directory part is "/data/"
        {"/elsewhere/a.mp3", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(finder.FolderIndex(c.path), c.index) << c.path;
    EXPECT_EQ(finder.FFolders[0].Path, "/data/Music/");
}

TEST_F(DFinderTest, FlaggedFolderNeedsTheBitAndThePrefix)
{
    // AddFolder takes a mask while IsInFlaggedFolder takes the bit's number, hence the shift here
    // and the bare constant below. The flag also covers subfolders, as "/a/x/y.mp3" shows.
    finder.AddFolder("/a/", 1 << kFolderNoAutoCheckBit);
    finder.AddFolder("/b/", 1 << kFolderNoSelfScanBit);
    finder.AddFolder("/c/", 0);
    EXPECT_TRUE(finder.IsInFlaggedFolder("/a/x/y.mp3", kFolderNoAutoCheckBit));
    EXPECT_FALSE(finder.IsInFlaggedFolder("/a/x/y.mp3", kFolderNoSelfScanBit));
    EXPECT_TRUE(finder.IsInFlaggedFolder("/b/y.mp3", kFolderNoSelfScanBit));
    EXPECT_FALSE(finder.IsInFlaggedFolder("/B/y.mp3", kFolderNoSelfScanBit));
    EXPECT_FALSE(finder.IsInFlaggedFolder("/c/y.mp3", kFolderNoAutoCheckBit));
    EXPECT_FALSE(finder.IsInFlaggedFolder("/c/y.mp3", kFolderNoSelfScanBit));
}

TEST_F(DFinderTest, ClearKeepsFoldersAndPhaseAndEmptiesTheSizeTable)
{
    finder.AddFolder("/a/");
    TDImage* a = AddFile("/a", "x.mp3", 10);
    TDImage* b = AddFile("/a", "y.mp3", 10);
    finder.AddToSizeGroup(a);
    EXPECT_EQ(finder.AddToSizeGroup(b).Count(), 2);
    AddGroup({a, b});
    finder.FPhase = spDone;
    finder.FProgress = 7;

    // The images' owning list is emptied here, so a and b must not be used from this point on.
    finder.Clear();
    EXPECT_TRUE(finder.FFiles.empty());
    EXPECT_TRUE(finder.FGroups.empty());
    // A size without files gives a null pointer, not an empty group.
    EXPECT_EQ(finder.SizeGroup(10), nullptr);
    EXPECT_EQ(finder.FFileCount, 0);
    EXPECT_EQ(finder.FProgress, 0);
    EXPECT_EQ(finder.FPhase, spDone);
    EXPECT_EQ(finder.FFolders.size(), 1u);

    finder.Reset();
    EXPECT_TRUE(finder.FFolders.empty());
}

TEST_F(DFinderTest, RemoveFileLeavesItsSizeGroupAndItsGroup)
{
    TDImage* a = AddFile("/m", "a.mp3", 10);
    TDImage* b = AddFile("/m", "b.mp3", 10);
    TDImage* c = AddFile("/m", "c.mp3", 10);
    for (TDImage* f : {a, b, c})
        finder.AddToSizeGroup(f);
    TDGroup* g = AddGroup({a, b});

    // Only b and c remain in the size group, with b moved from index 1 to 0. The result group
    // keeps b as its single member and is not dissolved. From here a must not be dereferenced.
    finder.RemoveFile(a);
    EXPECT_EQ(finder.FFileCount, 2);
    EXPECT_EQ(finder.FFiles.size(), 2u);
    EXPECT_EQ(finder.SizeGroup(10)->Count(), 2);
    EXPECT_EQ(finder.SizeGroup(10)->IndexOf(b), 0);
    EXPECT_EQ(g->Count(), 1);
    EXPECT_EQ((*g)[0], b);
}

TEST_F(DFinderTest, Statistics)
{
    // Starting at -1 shows that the call writes its zeros even for an empty finder.
    std::int64_t checkedSize = -1, checkedCount = -1, totalSize = -1, inGroups = -1;
    finder.GetStatistics(checkedSize, checkedCount, totalSize, inGroups);
    EXPECT_EQ(checkedSize, 0);
    EXPECT_EQ(checkedCount, 0);
    EXPECT_EQ(totalSize, 0);
    EXPECT_EQ(inGroups, 0);
    EXPECT_FALSE(finder.HasUserChecked());

    TDImage* a = AddFile("/m", "a", 100);
    TDImage* b = AddFile("/m", "b", 200);
    TDImage* c = AddFile("/m", "c", 400);
    TDImage* target = AddFile("/t", "t", 1000);
    AddGroup({a, target});
    AddGroup({b, c, target});  // a batch target may sit in several groups
    a->FState = 1;
    c->FState = 2;
    finder.GetStatistics(checkedSize, checkedCount, totalSize, inGroups);
    // Both non-zero states count as checked: 100 for a plus 400 for c.
    EXPECT_EQ(checkedSize, 500);
    EXPECT_EQ(checkedCount, 2);
    // Sizes are summed per membership, so target counts twice: 100 + 1000 in the first group and
    // 200 + 400 + 1000 in the second. The same rule gives 2 + 3 = 5 files in groups, though only
    // four exist.
    EXPECT_EQ(totalSize, 2700);
    EXPECT_EQ(inGroups, 5);
    EXPECT_EQ(finder.FilesInGroups(), 5);
    EXPECT_TRUE(finder.HasUserChecked());
}

TEST_F(DFinderTest, SortGroupsOrdersMembersThenGroups)
{
    TDImage* a = AddFile("/m", "delta.mp3", 300);
    TDImage* b = AddFile("/m", "Alpha.mp3", 100);
    TDImage* c = AddFile("/m", "charlie.mp3", 200);
    TDImage* d = AddFile("/m", "Bravo.mp3", 50);
    AddGroup({a, b});
    AddGroup({c, d});

    // Key 1 orders by name. Alpha's group comes first although Bravo is the smaller file, so size
    // plays no part.
    finder.SortGroups(1, false);
    EXPECT_EQ(Names(*finder.FGroups[0]), QStringList({"Alpha.mp3", "delta.mp3"}));
    EXPECT_EQ(Names(*finder.FGroups[1]), QStringList({"Bravo.mp3", "charlie.mp3"}));

    // Key 7 orders by size: 300 before 100 within the first group, 200 before 50 within the
    // second, and the group led by 300 ahead of the one led by 200.
    finder.SortGroups(7, true);
    EXPECT_TRUE(finder.FSortDescending);
    EXPECT_EQ(Names(*finder.FGroups[0]), QStringList({"delta.mp3", "Alpha.mp3"}));
    EXPECT_EQ(Names(*finder.FGroups[1]), QStringList({"charlie.mp3", "Bravo.mp3"}));

    // Group number: the groups move, their members stay.
    finder.SortGroups(10, false);
    EXPECT_EQ(finder.FGroups[0]->FGroupNumber, 1);
    EXPECT_EQ(Names(*finder.FGroups[0]), QStringList({"delta.mp3", "Alpha.mp3"}));
    finder.SortGroups(10, true);
    EXPECT_EQ(finder.FGroups[0]->FGroupNumber, 2);
    EXPECT_EQ(Names(*finder.FGroups[0]), QStringList({"charlie.mp3", "Bravo.mp3"}));
}

TEST_F(DFinderTest, NumericKeysCompareAsUnsigned)
{
    TDImage a("/m", "a", 1, {}, {}, {}), b("/m", "b", 1, {}, {}, {});
    a.FLength = -1;  // 4294967295 as unsigned
    b.FLength = 5;
    EXPECT_GT(TDFinder::CompareFiles(a, b, 3), 0);
    // Size, unlike length, compares as signed: -1 sorts below 5.
    a.FSize = -1;
    b.FSize = 5;
    EXPECT_LT(TDFinder::CompareFiles(a, b, 7), 0);
    // FILETIME counts units of 100 ns, so 5000 is half a millisecond and compares equal, while
    // 10000 is a full one and decides.
    a.FModified = FILETIME::FromValue(132223104000000000ull);
    b.FModified = FILETIME::FromValue(132223104000000000ull + 5000);  // under a millisecond
    EXPECT_EQ(TDFinder::CompareFiles(a, b, 8), 0);
    b.FModified = FILETIME::FromValue(132223104000000000ull + 10000);
    EXPECT_LT(TDFinder::CompareFiles(a, b, 8), 0);
}

TEST_F(DFinderTest, SimilarityKeyTreatsZeroAsOneAndIgnoresTinyDifferences)
{
    TSettings settings;
    // Settings dies with this test, so the saved pointer has to be restored at the end. Use EXPECT
    // rather than ASSERT in between: a failing ASSERT returns at once and would leave AppSettings
    // dangling.
    TSettings* const saved = std::exchange(AppSettings, &settings);
    settings.FindMode = fmAudioCompare;
    TDImage a("/m", "a", 1, {}, {}, {}), b("/m", "b", 1, {}, {}, {});
    // A stored 0 reads as 1, so it ties with 1.0 and beats 0.5. A gap of 0.005 counts as equal,
    // one of 0.02 does not.
    struct Case {
        float sa, sb;
        int sign;
    } cases[] = {
        {0.0f, 1.0f, 0},
        {0.0f, 0.5f, 1},
        {0.805f, 0.8f, 0},
        {0.82f, 0.8f, 1},
        {0.7f, 0.8f, -1},
    };
    for (const Case& c : cases) {
        a.FSimilarity = c.sa;
        b.FSimilarity = c.sb;
        const int r = TDFinder::CompareFiles(a, b, 9);
        // Reduces the result to -1, 0 or 1, since only its sign matters.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.sa << " " << c.sb;
    }

    // The key is the figure each row shows, whatever the Method box and
    // the tag kinds say since the scan: acoustic matches sorted with the
    // tag method chosen all read 0 (shown as 1) and kept their order, and
    // a tag match sorted by a kind it was not matched on.
    settings.FindMode = fmSimilarTags;
    settings.TagTypes = tkArtist;
    a.FSimilarity = 0.9f;
    b.FSimilarity = 0.6f;
    EXPECT_GT(TDFinder::CompareFiles(a, b, 9), 0);
    // The artist figures now point the other way, 0.6 against 0.9, yet a must still win through
    // its FSimilarity of 0.9.
    a.FArtistSimilarity = 0.6f;
    b.FArtistSimilarity = 0.9f;
    EXPECT_GT(TDFinder::CompareFiles(a, b, 9), 0);
    AppSettings = saved;
}

// A tag pair matched at threshold 0 may share nothing: its 0 is a true
// figure and sorts as 0, while the 0 that identical-file and file-size
// matches store for "no figure" still sorts (and shows) as 1.
TEST_F(DFinderTest, SimilarityKeyKeepsTheTrueZeroOfATagMatch)
{
    TSettings settings;
    TSettings* const saved = std::exchange(AppSettings, &settings);
    settings.FindMode = fmSimilarTags;
    settings.TagTypes = tkTitle;
    TDImage* opener = AddFile("/m", "opener.mp3");
    TDImage* none = AddFile("/m", "none.mp3");
    TDImage* half = AddFile("/m", "half.mp3");
    opener->FArtistSimilarity = opener->FAlbumSimilarity = opener->FTitleSimilarity = opener->FGenreSimilarity = 1;
    opener->FSimilarity = 1;
    half->FTitleSimilarity = half->FSimilarity = 0.5f;
    // The group's FTagMatch is what separates the two meanings of 0: none's figure stays 0 here,
    // while c and d, in a group without the flag, read as 1.
    AddGroup({opener, none, half})->FTagMatch = true;
    TDImage* c = AddFile("/m", "c.wav");
    TDImage* d = AddFile("/m", "d.wav");
    AddGroup({c, d});

    EXPECT_EQ(none->ShownSimilarity(none->FSimilarity), 0.0f);
    EXPECT_EQ(c->ShownSimilarity(c->FSimilarity), 1.0f);
    EXPECT_LT(TDFinder::CompareFiles(*none, *half, 9), 0);
    EXPECT_EQ(TDFinder::CompareFiles(*c, *opener, 9), 0);
    // Were none's 0 read as 1, it would tie with opener instead of coming last. Both groups are
    // led by a 1 here, and the tie leaves the first group in front.
    finder.SortGroups(9, true);
    EXPECT_EQ(Names(*finder.FGroups[0]), QStringList({"opener.mp3", "half.mp3", "none.mp3"}));
    finder.SortGroups(9, false);
    EXPECT_EQ(Names(*finder.FGroups[0]), QStringList({"none.mp3", "half.mp3", "opener.mp3"}));
    // The equal members c and d keep the order in which they were added.
    EXPECT_EQ(Names(*finder.FGroups[1]), QStringList({"c.wav", "d.wav"}));
    AppSettings = saved;
}
