// The scan filter over its criteria in both modes, and the word and wildcard
// helpers.
#include "core/scan/Filter.h"
#include "core/scan/FindFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Drives the scan filter from its word helpers up to a real folder walk. The helpers that split
// lists, match wildcards and compare dates are tested first, since the criteria are written in
// their terms. A table then sets up one filter per case and asks for its verdict in both modes:
// excluding needs one criterion to hit, including needs all active ones to hit. The last test
// hands a filter to the walker and checks which files remain.
constexpr int64_t kMB = 1048576;

// The times come in the order created, modified, accessed, so that a date case can give one of
// them a value that the others contradict.
TSearchRec entry(const QString& name, int64_t size, FILETIME created = {}, FILETIME modified = {},
                 FILETIME accessed = {})
{
    TSearchRec e;
    e.Name = name;
    e.Size = size;
    e.CreationTime = created;
    e.LastWriteTime = modified;
    e.LastAccessTime = accessed;
    return e;
}

} // namespace

TEST(FilterWords, SplitKeepsEmptyItems)
{
    // An empty text gives no items at all, yet a separator gives an empty item on each bare side:
    // "a||b|" has four. Only the bar separates; commas and semicolons stay inside a word.
    EXPECT_EQ(SplitWordList(""), QStringList());
    EXPECT_EQ(SplitWordList("a||b|"), (QStringList{"a", "", "b", ""}));
    EXPECT_EQ(SplitWordList("one, two;three"), QStringList{"one, two;three"});
}

TEST(FilterWords, WildcardMatchesTheWholeTextWithoutCase)
{
    struct Case { const char* text; const char* mask; bool match; };
    // A star may stand for nothing, a question mark stands for exactly one character. In "abcbc"
    // against "a*bc" the first "bc" is not at the end, so the star has to be widened and tried
    // again. The long row of stars ends in a letter the text lacks; a matcher that tried every
    // split between the stars would practically never finish.
    const Case cases[] = {
        {"demo", "d*o", true}, {"demos", "d*o", false}, {"Demo", "DEMO", true}, {"demo", "d?mo", true},
        {"demo", "d?o", false}, {"", "*", true}, {"", "", true}, {"a", "", false}, {"abc", "*", true},
        {"abcbc", "a*bc", true}, {"abcbd", "a*bc", false}, {"mississippi", "m*iss*p?i", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", "*a*a*a*a*a*a*a*a*b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.text, c.mask), c.match) << c.text << " / " << c.mask;
}

TEST(FilterWords, EmptyWordsMatchNothing)
{
    // Empty items must be skipped, or a stray bar would hit every name, and every file without an
    // extension. The items after an empty one still count: "THING" is found inside "anything", in
    // any letter case.
    EXPECT_FALSE(AnyWordMatches(SplitWordList("|"), "anything"));
    EXPECT_FALSE(AnyWordMatches(SplitWordList("x||q"), "anything"));
    EXPECT_TRUE(AnyWordMatches(SplitWordList("x||THING"), "anything"));
    EXPECT_FALSE(ExtensionListed(SplitWordList("|"), ""));
    EXPECT_TRUE(ExtensionListed(SplitWordList("*.MP3"), ".mp3"));
}

TEST(FilterDates, PackedFileDates)
{
    double v = -1;
    // The high word holds the date and the low word the time: 0x5A2F is year 1980 + 45, month 1,
    // day 15, and 0x53C0 is 10:30. Half past ten is 10.5 / 24 = 0.4375 of a day.
    ASSERT_TRUE(PackedFileDateToDateTime(0x5A2F53C0, v));
    EXPECT_DOUBLE_EQ(v, 45672.4375);   // 2025-01-15 10:30:00
    EXPECT_FALSE(PackedFileDateToDateTime(0x5A0F53C0, v));   // month 0
    EXPECT_FALSE(PackedFileDateToDateTime(0x5A2FC000, v));   // hour 24
    // Differences are judged in whole milliseconds: 0.4 ms counts as equal, 1 ms does not.
    EXPECT_EQ(CompareDateTimeMs(1.0, 1.0 + 0.4 / 86400000.0), 0);
    EXPECT_LT(CompareDateTimeMs(1.0, 1.0 + 1.0 / 86400000.0), 0);
}

TEST(FilterDates, TimesBefore1900CompareInClockOrder)
{
    // Before 30 December 1899 the day counts down and the time of day up.
    struct Case { double earlier, later; const char* what; };
    // A plain numeric comparison fails here. The clock position is the whole day plus the size of
    // the fraction: -1.5 stands for -1 + 0.5 = -0.5 and -1.75 for -1 + 0.75 = -0.25, so -1.5 is
    // the earlier one although it is the larger number.
    const Case cases[] = {
        {-1.5, -1.75, "29 Dec 1899, 12:00 before 18:00"},
        {-1.0, -1.75, "29 Dec 1899, 00:00 before 18:00"},
        {-2.75, -1.25, "28 Dec 18:00 before 29 Dec 06:00"},
        {-1.75, 0.25, "29 Dec 18:00 before 30 Dec 06:00"},
        {0.25, -0.5, "30 Dec 06:00 before 30 Dec 12:00 written as -0.5"},
        {-1e9, 1e9, "far dates keep their order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(CompareDateTimeMs(c.earlier, c.later), 0);
        EXPECT_GT(CompareDateTimeMs(c.later, c.earlier), 0);
    }
    EXPECT_EQ(CompareDateTimeMs(-0.5, 0.5), 0);   // one moment, two spellings
}

TEST(Filter, MatchesOverEachCriterionInBothModes)
{
    const FILETIME t0 = FileTimeFromUnix(1600000000, 0);   // 2020-09-13
    const FILETIME t1 = FileTimeFromUnix(1650000000, 0);   // 2022-04-15
    const FILETIME t2 = FileTimeFromUnix(1700000000, 0);   // 2023-11-14
    // The date limits are local day numbers, so t1 is converted the same way. The other two times
    // lie about 578 days to either side, too far for a zone offset to change the order.
    const double mid = FileTimeToLocalDateTime(t1);

    // The two results are not opposites. With no criterion set, nothing hits in mode 0, while mode
    // 1 has nothing left to fail and gives true. With one criterion both modes agree, and only a
    // mix of hit and miss separates them.
    struct Case {
        const char* what;
        std::function<void(TFilter&)> set;
        QString folder;
        TSearchRec e;
        bool exclude;   // Matches in mode 0
        bool include;   // Matches in mode 1
    };
    const TSearchRec mp3 = entry("Song.mp3", 5000, t1, t1, t1);
    const std::vector<Case> cases = {
        {"no criterion", [](TFilter&) {}, "/m/", mp3, false, true},
        {"folder hit", [](TFilter& f) { f.SetFolders({"/m/Rock"}); }, "/m/Rock/a/", mp3, true, true},
        {"folder miss", [](TFilter& f) { f.SetFolders({"/m/Rock/"}); }, "/m/Pop/", mp3, false, false},
        {"folder is no prefix of a sibling", [](TFilter& f) { f.SetFolders({"/m/Rock"}); }, "/m/Rock2/", mp3, false, false},
        {"folder under a long-path prefix", [](TFilter& f) { f.SetFolders({"/m/Rock/"}); }, "\\\\?\\/m/Rock/", mp3, true, true},
        {"folder word", [](TFilter& f) { f.FiltDoNotMarkFolderNames = true; f.SetExcludeFolderNameWords("podcast"); },
         "/m/Podcasts/", mp3, true, true},
        {"folder word as mask", [](TFilter& f) { f.FiltDoNotMarkFolderNames = true; f.SetExcludeFolderNameWords("*/tmp/"); },
         "/m/tmp/", mp3, true, true},
        {"folder word miss", [](TFilter& f) { f.FiltDoNotMarkFolderNames = true; f.SetExcludeFolderNameWords("podcast"); },
         "/m/Rock/", mp3, false, false},
        {"folder list and words both hit", [](TFilter& f) { f.SetFolders({"/m/"}); f.FiltDoNotMarkFolderNames = true;
                                                             // The folder list and the folder words count as two
                                                             // criteria, so in mode 1 both have to hit.
                                                             f.SetExcludeFolderNameWords("live"); },
         "/m/Live/", mp3, true, true},
        {"folder list hit, word miss", [](TFilter& f) { f.SetFolders({"/m/"}); f.FiltDoNotMarkFolderNames = true;
                                                         f.SetExcludeFolderNameWords("live"); },
         "/m/Studio/", mp3, true, false},
        {"extension", [](TFilter& f) { f.SetExcludeExt("*.wav|*.MP3"); }, "/m/", mp3, true, true},
        {"extension miss", [](TFilter& f) { f.SetExcludeExt("*.wav"); }, "/m/", mp3, false, false},
        {"file name word", [](TFilter& f) { f.FiltDoNotMarkFileNames = true; f.SetExcludeFileNameWords("SON"); },
         "/m/", mp3, true, true},
        {"file name mask is whole", [](TFilter& f) { f.FiltDoNotMarkFileNames = true; f.SetExcludeFileNameWords("s*n"); },
         "/m/", mp3, false, false},
        {"file name empty word", [](TFilter& f) { f.FiltDoNotMarkFileNames = true; f.SetExcludeFileNameWords("|"); },
         "/m/", mp3, false, false},
        {"below minimum", [](TFilter& f) { f.FiltDoNotMarkSmallerFileSize = true; f.FiltSmallerFileSize = 5001; },
         "/m/", mp3, true, true},
        {"at minimum", [](TFilter& f) { f.FiltDoNotMarkSmallerFileSize = true; f.FiltSmallerFileSize = 5000; },
         "/m/", mp3, false, false},
        {"minimum 0 never hits", [](TFilter& f) { f.FiltDoNotMarkSmallerFileSize = true; f.FiltSmallerFileSize = 0; },
         "/m/", entry("a.mp3", 0), false, false},
        {"above maximum KB", [](TFilter& f) { f.FiltDoNotMarkBiggerFileSize = true; f.FiltBiggerFileSize = 4;
                                               // Unit 1 is KB: the limit is 4 * 1024 = 4096 bytes,
                                               // which 5000 exceeds.
                                               f.FiltBiggerFileSizeType = 1; }, "/m/", mp3, true, true},
        {"maximum 0 takes every non-empty file", [](TFilter& f) { f.FiltDoNotMarkBiggerFileSize = true; },
         "/m/", mp3, true, true},
        {"maximum with unknown unit", [](TFilter& f) { f.FiltDoNotMarkBiggerFileSize = true; f.FiltBiggerFileSize = 1;
                                                        f.FiltBiggerFileSizeType = 3; }, "/m/", mp3, false, false},
        {"older by creation", [&](TFilter& f) { f.FiltDoNotMarkOlderFiles = true; f.FiltOlderFilesDate = mid; },
         "/m/", entry("a.mp3", 1, t0, t2, t2), true, true},
        {"older by last write", [&](TFilter& f) { f.FiltDoNotMarkOlderFiles = true; f.FiltOlderFilesDate = mid;
                                                   // Only the creation time is old here, so a hit would
                                                   // mean that the wrong time was read.
                                                   f.FilterDateOlderType = fdkLastWrite; },
         "/m/", entry("a.mp3", 1, t0, t2, t2), false, false},
        {"older by last access", [&](TFilter& f) { f.FiltDoNotMarkOlderFiles = true; f.FiltOlderFilesDate = mid;
                                                    f.FilterDateOlderType = fdkLastAccess; },
         "/m/", entry("a.mp3", 1, t2, t2, t0), true, true},
        {"date kind outside 0..2", [&](TFilter& f) { f.FiltDoNotMarkOlderFiles = true; f.FiltOlderFilesDate = mid;
                                                      // All three times are old, yet an unknown kind hits
                                                      // in neither mode.
                                                      f.FilterDateOlderType = 3; },
         "/m/", entry("a.mp3", 1, t0, t0, t0), false, false},
        {"newer by last write", [&](TFilter& f) { f.FiltDoNotMarkNewerFiles = true; f.FiltNewerFilesDate = mid;
                                                   f.FilterDateNewerType = fdkLastWrite; },
         "/m/", entry("a.mp3", 1, t0, t2, t0), true, true},
        {"newer at the date itself", [&](TFilter& f) { f.FiltDoNotMarkNewerFiles = true; f.FiltNewerFilesDate = mid; },
         "/m/", mp3, false, false},
        {"mp3 under 1 MB", [](TFilter& f) { f.SetExcludeExt("*.mp3"); f.FiltDoNotMarkSmallerFileSize = true;
                                             f.FiltSmallerFileSize = 1; f.FiltSmallerFileSizeType = 2; },
         "/m/", entry("a.mp3", kMB - 1), true, true},
        {"mp3 of 1 MB", [](TFilter& f) { f.SetExcludeExt("*.mp3"); f.FiltDoNotMarkSmallerFileSize = true;
                                          // The size limit is strict: a file of exactly 1048576
                                          // bytes is not below 1 MB, so just the extension hits.
                                          f.FiltSmallerFileSize = 1; f.FiltSmallerFileSizeType = 2; },
         "/m/", entry("a.mp3", kMB), true, false},
        {"small wav", [](TFilter& f) { f.SetExcludeExt("*.mp3"); f.FiltDoNotMarkSmallerFileSize = true;
                                        f.FiltSmallerFileSize = 1; f.FiltSmallerFileSizeType = 2; },
         "/m/", entry("a.wav", 10), true, false},
    };
    for (const Case& c : cases) {
        for (uint8_t mode : {fmExcludeMatches, fmIncludeOnlyMatches}) {
            // A new filter for each mode keeps settings from leaking between cases.
            TFilter f;
            c.set(f);
            f.FilterMode = mode;
            EXPECT_EQ(f.Matches(c.folder, c.e), mode == fmExcludeMatches ? c.exclude : c.include)
                << c.what << " in mode " << int(mode);
        }
    }
}

TEST(Filter, WalkerTakesWhatTheFilterSays)
{
    qmtest::ScratchDir dir;
    dir.write("a/small.mp3", QByteArray(100, 'x'));
    dir.write("a/big.mp3", QByteArray(3000, 'x'));
    dir.write("a/small.wav", QByteArray(100, 'x'));
    struct Case { uint8_t mode; std::function<void(TFilter&)> set; QStringList taken; };
    // In the second case big.mp3 fails on size (3000 against 1024 bytes) and small.wav on its
    // extension, so one file meets both criteria.
    const Case cases[] = {
        {fmExcludeMatches, [](TFilter& f) { f.SetExcludeExt("*.wav"); }, {"big.mp3", "small.mp3"}},
        {fmIncludeOnlyMatches, [](TFilter& f) { f.SetExcludeExt("*.mp3"); f.FiltDoNotMarkSmallerFileSize = true;
                                                 f.FiltSmallerFileSize = 1; f.FiltSmallerFileSizeType = 1; },
         {"small.mp3"}},
    };
    for (const Case& c : cases) {
        TFilter filter;
        c.set(filter);
        filter.FilterMode = c.mode;
        // The walk is tested with the filter switched on; the table test above calls Matches
        // directly and leaves this switch alone.
        filter.EnableFilter = true;
        TFindFile walker;
        walker.Recurse = true;
        walker.Folders = {dir.path() + "/"};
        // The masks admit both extensions, so a missing wav file is the filter's doing and not the
        // mask's.
        walker.SetFilters({"*.mp3", "*.wav"});
        walker.FFilter = &filter;
        walker.Execute();
        QStringList names;
        for (const QString& f : walker.Files)
            names += f.mid(f.lastIndexOf('/') + 1);
        // Sorting keeps the check independent of the order of the walk.
        names.sort();
        EXPECT_EQ(names, c.taken) << int(c.mode);
    }
}
