// Group building and the acoustic compare row: who joins which group, which
// pairs are never compared, and that groups are never merged.
#include <gtest/gtest.h>

#include "core/scan/Comparer.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/MemPools.h"
#include "support/TestSupport.h"

#include <QString>

namespace {

class Groups : public ::testing::Test {
protected:
    void SetUp() override { Finder = std::make_unique<TDFinder>(); }
    void TearDown() override { Finder.reset(); }

    // A file with a fingerprint of its own "sound": files of one sound compare
    // as 1, files of different sounds lower.
    TDImage* File(const QString& name, int sound = 0, int32_t seconds = 100)
    {
        auto f = std::make_unique<TDImage>("/m/", name, 1000, FILETIME{}, FILETIME{}, FILETIME{});
        f->FLength = seconds;
        f->FChannels = 2;
        TFingerPrint& fp = f->FingerPrint();
        fp.SetLength(seconds * 30);
        for (int frame = 0; frame < kFingerprintComputedFrames; ++frame) {
            for (int band = 0; band < kFingerprintCodedBands; ++band)
                fp.SetBandCode(frame, band, ((frame * 7 + band * 3) ^ (sound * 3)) & 3);
            fp.SetDominantLine(frame, (frame * 5 + sound * 32) & 63);
        }
        m_list.push_back(std::move(f));
        return m_list.back().get();
    }
    std::vector<QString> Members(const TDGroup& g) const
    {
        std::vector<QString> names;
        for (const TDImage* f : g.FItems)
            names.push_back(f->FFileName);
        return names;
    }

    TImageList m_list;
};

} // namespace

TEST_F(Groups, PairsOpenJoinButNeverMergeGroups)
{
    TDImage *a = File("a"), *b = File("b"), *c = File("c"), *d = File("d");
    // A–C, then B–C: B joins C's group; A–B then changes nothing.
    AddPair(*Finder, 0.8f, a, c, false);
    AddPair(*Finder, 0.9f, b, c, false);
    AddPair(*Finder, 0.75f, a, b, false);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Members(*Finder->FGroups[0]), (std::vector<QString>{"a", "c", "b"}));
    EXPECT_EQ(a->FSimilarity, 1.0f);
    EXPECT_EQ(c->FSimilarity, 0.8f);
    EXPECT_EQ(b->FSimilarity, 0.9f);
    EXPECT_EQ(Finder->FGroups[0]->FGroupNumber, 1);

    // A second group, then a pair across the two: no merge.
    TDImage* e = File("e");
    AddPair(*Finder, 0.8f, d, e, false);
    AddPair(*Finder, 0.99f, b, d, false);
    ASSERT_EQ(Finder->FGroups.size(), 2u);
    EXPECT_EQ(Finder->FGroups[1]->FGroupNumber, 2);
    EXPECT_EQ(Members(*Finder->FGroups[1]), (std::vector<QString>{"d", "e"}));
    EXPECT_EQ(d->FSimilarity, 1.0f);
}

TEST_F(Groups, TargetJoinsTheGroupOfEverySourceWithItsOwnSimilarity)
{
    TDImage *s1 = File("s1"), *s2 = File("s2"), *t = File("t");
    TMembershipSimilarities similarities;
    AddPair(*Finder, 0.95f, s1, t, true, &similarities);
    AddPair(*Finder, 0.8f, s2, t, true, &similarities);
    ASSERT_EQ(Finder->FGroups.size(), 2u);
    EXPECT_EQ(t->FGroup, nullptr);
    EXPECT_EQ(Members(*Finder->FGroups[0]), (std::vector<QString>{"s1", "t"}));
    EXPECT_EQ(Members(*Finder->FGroups[1]), (std::vector<QString>{"s2", "t"}));
    EXPECT_EQ((similarities[{Finder->FGroups[0].get(), t}]), 0.95f);
    EXPECT_EQ((similarities[{Finder->FGroups[1].get(), t}]), 0.8f);
}

TEST_F(Groups, TagPairsCarryTheFourSimilarities)
{
    TDImage *a = File("a"), *b = File("b");
    AddTagPair(*Finder, a, b, 0.9f, 0.8f, 1.0f, 0.7f, false);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(a->FArtistSimilarity + a->FAlbumSimilarity + a->FTitleSimilarity + a->FGenreSimilarity, 4.0f);
    EXPECT_EQ(b->FArtistSimilarity, 0.9f);
    EXPECT_EQ(b->FAlbumSimilarity, 0.8f);
    EXPECT_EQ(b->FTitleSimilarity, 1.0f);
    EXPECT_EQ(b->FGenreSimilarity, 0.7f);
}

TEST_F(Groups, CompareRowSkipsWhatCannotMatch)
{
    struct Case {
        const char* what;
        int32_t secondsB;
        uint8_t stateA, stateB;
        int folderA, folderB;
        int soundB;
        double threshold;
        bool grouped;
    };
    const Case cases[] = {
        {"same sound", 100, 0, 0, 0, 0, 0, 70, true},
        {"same sound at threshold 100", 100, 0, 0, 0, 0, 0, 100, true},
        {"other sound", 100, 0, 0, 0, 0, 1, 70, false},
        {"one self-scan-off folder", 100, 1, 1, 2, 2, 0, 70, false},
        {"two self-scan-off folders", 100, 1, 1, 2, 3, 0, 70, true},
        {"only one file in a self-scan-off folder", 100, 1, 0, 2, 2, 0, 70, true},
        {"durations too far apart", 69, 0, 0, 0, 0, 0, 70, false},
        {"durations just close enough", 70, 0, 0, 0, 0, 0, 70, true},
        {"durations 0 from damaged cache records", 0, 0, 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        m_list.clear();
        Finder->FGroups.clear();
        TDImage* a = File("a");
        TDImage* b = File("b", c.soundB, c.secondsB == 0 ? 100 : c.secondsB);
        b->FLength = c.secondsB;
        if (c.secondsB == 0)
            a->FLength = 0;  // both records damaged: no ratio of durations exists
        a->FState = c.stateA;
        b->FState = c.stateB;
        a->FFolderIndex = c.folderA;
        b->FFolderIndex = c.folderB;
        TComparer(*a, 0, m_list, false, c.threshold).CompareRow();
        EXPECT_EQ(Finder->FGroups.size(), c.grouped ? 1u : 0u) << c.what;
    }
}

TEST_F(Groups, MissingFingerprintMatchesNothing)
{
    TDImage* a = File("a");
    TDImage* b = File("b");
    b->FingerPrint().SetLength(0);  // a zero record compares as 1 with anything
    TComparer(*a, 0, m_list, false, 0.5).CompareRow();
    TComparer(*a, -1, m_list, true, 0.5).CompareRow();  // a against itself and b
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Members(*Finder->FGroups[0]), (std::vector<QString>{"a", "a"}));
}

TEST(TagPairs, EveryComparedKindMustReachItsThreshold)
{
    struct Tags {
        const char *artist, *album, *title, *genre;  // null: the file has no such tag
    };
    struct Case {
        const char* what;
        Tags a, b;
        int tagTypes;
        float title, artist;
        bool match;
    };
    const Case cases[] = {
        {"equal titles, artist missing in one file", {"X", 0, "Song", 0}, {0, 0, "Song", 0}, 3, 100, 100, true},
        {"ASCII case at threshold 100", {0, 0, "BEATLES", 0}, {0, 0, "beatles", 0}, 1, 100, 0, true},
        {"other letters' case at threshold 100", {0, 0, "ÄRZTE", 0}, {0, 0, "ärzte", 0}, 1, 100, 0, false},
        {"other letters' case at threshold 99", {0, 0, "ÄRZTE", 0}, {0, 0, "ärzte", 0}, 1, 99, 0, true},
        {"similarity exactly at the threshold", {0, 0, "abcdefghij", 0}, {0, 0, "abcdefghiX", 0}, 1, 90, 0, true},
        {"similarity under the threshold", {0, 0, "abcdefghij", 0}, {0, 0, "abcdefghXY", 0}, 1, 90, 0, false},
        {"one kind fails", {"Artist", 0, "Song", 0}, {"Other", 0, "Song", 0}, 3, 100, 100, false},
        {"kind not enabled", {"Artist", 0, "Song", 0}, {"Other", 0, "Song", 0}, 1, 100, 100, true},
        {"enabled kind in one file only", {0, 0, "Song", 0}, {"A", 0, 0, 0}, 3, 100, 100, false},
        {"no tag text at all", {0, 0, "", 0}, {0, 0, "", 0}, 1, 0, 0, false},
    };
    const auto make = [](const Tags& t) {
        auto f = std::make_unique<TDImage>("/m/", "f.mp3", 1, FILETIME{}, FILETIME{}, FILETIME{});
        f->FHasArtist = t.artist != nullptr;
        f->FArtist = QString::fromUtf8(t.artist);
        f->FHasAlbum = t.album != nullptr;
        f->FAlbum = QString::fromUtf8(t.album);
        f->FHasTitle = t.title != nullptr;
        f->FTitle = QString::fromUtf8(t.title);
        f->FHasGenre = t.genre != nullptr;
        f->FGenre = QString::fromUtf8(t.genre);
        return f;
    };
    for (const Case& c : cases) {
        auto a = make(c.a), b = make(c.b);
        TTagCompareOptions options;
        options.TagTypes = c.tagTypes;
        options.TitleSimilarity = c.title;
        options.ArtistSimilarity = c.artist;
        TTagSimilarities s;
        EXPECT_EQ(CompareTags(*a, *b, options, s), c.match) << c.what;
    }
}

TEST_F(Groups, ScanThreadPairsBySizeContentAndTags)
{
    qmtest::ScratchDir dir;
    const auto onDisk = [&](const QString& name, const QByteArray& bytes) {
        dir.write(name, bytes);
        auto f = std::make_unique<TDImage>(dir.path(), name, bytes.size(), FILETIME{}, FILETIME{}, FILETIME{});
        m_list.push_back(std::move(f));
        return m_list.back().get();
    };
    TByteArrayPool blocks(1, kContentBlockBytes);
    TDImage* a = onDisk("a.mp3", QByteArray(40000, 'x'));
    TDImage* b = onDisk("b.mp3", QByteArray(40000, 'x'));
    TDImage* c = onDisk("c.mp3", QByteArray(39999, 'x') + 'y');
    const TTagCompareOptions tags;

    ComparePair(*Finder, *a, *c, fmIdenticalFiles, tags, blocks);
    EXPECT_TRUE(Finder->FGroups.empty());
    ComparePair(*Finder, *a, *b, fmIdenticalFiles, tags, blocks);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Members(*Finder->FGroups[0]), (std::vector<QString>{"a.mp3", "b.mp3"}));

    Finder->FGroups.clear();
    a->FGroup = b->FGroup = nullptr;
    ComparePair(*Finder, *a, *c, fmFileSize, tags, blocks);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Members(*Finder->FGroups[0]), (std::vector<QString>{"a.mp3", "c.mp3"}));
    EXPECT_EQ(c->FSimilarity, 1.0f);
}

TEST_F(Groups, SizeAndContentPairsGroupAsTheWalkOverEachGroupDid)
{
    // The earlier check walked both groups to learn whether a pair was
    // grouped together already; the groups, their order and their members'
    // order must come out as they did then.
    struct Case {
        const char* what;
        std::vector<QByteArray> contents;  // in list order
    } cases[] = {
        {"one size class", {"aa", "ab", "ba", "bb", "aa"}},
        {"two interleaved classes", {"aaa", "bb", "aaa", "bb", "aab", "ba", "aaa"}},
        {"pairs of content within one size", {"ab", "cd", "ab", "ef", "cd", "ef", "gh"}},
        {"all alone", {"a", "bb", "ccc"}},
        {"empty files", {"", "", "x", ""}},
    };
    const TTagCompareOptions tags;
    TByteArrayPool blocks(1, kContentBlockBytes);
    int n = 0;
    for (const Case& c : cases) {
        for (const int mode : {int(fmFileSize), int(fmIdenticalFiles)}) {
            SCOPED_TRACE(std::string(c.what) + (mode == fmFileSize ? " by size" : " by content"));
            qmtest::ScratchDir dir;
            const auto list = [&](const char* prefix) {
                std::vector<std::unique_ptr<TDImage>> files;
                for (const QByteArray& bytes : c.contents) {
                    const QString name = QStringLiteral("%1%2.mp3").arg(prefix).arg(n++);
                    dir.write(name, bytes);
                    files.push_back(std::make_unique<TDImage>(dir.path(), name, bytes.size(), FILETIME{},
                                                              FILETIME{}, FILETIME{}));
                }
                return files;
            };
            const auto groups = [](const TDFinder& finder, const std::vector<std::unique_ptr<TDImage>>& files) {
                std::vector<std::vector<int>> out;
                for (const auto& g : finder.FGroups) {
                    std::vector<int> members;
                    for (const TDImage* f : g->FItems)
                        for (std::size_t i = 0; i < files.size(); ++i)
                            if (files[i].get() == f)
                                members.push_back(int(i));
                    out.push_back(members);
                }
                return out;
            };
            auto now = list("n");
            TDFinder nowFinder;
            for (std::size_t i = 0; i < now.size(); ++i)
                for (std::size_t j = i + 1; j < now.size(); ++j)
                    ComparePair(nowFinder, *now[i], *now[j], mode, tags, blocks);

            auto before = list("b");
            TDFinder beforeFinder;
            for (std::size_t i = 0; i < before.size(); ++i)
                for (std::size_t j = i + 1; j < before.size(); ++j) {
                    TDImage &a = *before[i], &b = *before[j];
                    if (a.FGroup && b.FGroup && a.FGroup->IndexOf(&b) >= 0 && b.FGroup->IndexOf(&a) >= 0)
                        continue;
                    const bool match = mode == fmFileSize ? a.FSize == b.FSize : a.SameContent(b, blocks);
                    if (match)
                        AddPair(beforeFinder, 1, &a, &b, false);
                }
            EXPECT_EQ(groups(nowFinder, now), groups(beforeFinder, before));
            for (std::size_t g = 0; g < nowFinder.FGroups.size(); ++g)
                EXPECT_EQ(nowFinder.FGroups[g]->FGroupNumber, beforeFinder.FGroups[g]->FGroupNumber);
        }
    }
}
