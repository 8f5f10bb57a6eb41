// Group building and the acoustic compare row: who joins which group, which
// pairs are never compared, and that groups are never merged.
#include <gtest/gtest.h>

#include "core/scan/Comparer.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/MemPools.h"
#include "core/services/VXUtils.h"
#include "tags/TextCodecs.h"
#include "support/TestSupport.h"
#include "CoreTestSupport.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <tuple>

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
    AddTagPair(*Finder, a, b, 0.9f, 0.8f, 1.0f, 0.7f, false, tkTitle | tkArtist | tkAlbum | tkGenre);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(a->FArtistSimilarity + a->FAlbumSimilarity + a->FTitleSimilarity + a->FGenreSimilarity, 4.0f);
    EXPECT_EQ(b->FArtistSimilarity, 0.9f);
    EXPECT_EQ(b->FAlbumSimilarity, 0.8f);
    EXPECT_EQ(b->FTitleSimilarity, 1.0f);
    EXPECT_EQ(b->FGenreSimilarity, 0.7f);
    // The figure shown is that of the kinds compared, not 0 (read as 100 %).
    EXPECT_EQ(a->FSimilarity, 1.0f);
    EXPECT_EQ(b->FSimilarity, 0.7f);
    TDImage* c = File("c");
    AddTagPair(*Finder, a, c, 0.9f, 0.8f, 1.0f, 0.7f, false, tkTitle | tkArtist);
    EXPECT_EQ(c->FSimilarity, 0.9f);
    // At tag threshold 0 a pair may share nothing: a true 0, shown as 0,
    // where the identical-file method's stored 0 means "no figure" (1).
    TDImage* d = File("d");
    AddTagPair(*Finder, a, d, 0, 0, 0, 0, false, tkTitle);
    EXPECT_TRUE(Finder->FGroups[0]->FTagMatch);
    EXPECT_EQ(d->ShownSimilarity(d->FSimilarity), 0.0f);
    TDImage *e = File("e"), *f = File("f");
    AddPair(*Finder, 0, e, f, false);
    EXPECT_FALSE(Finder->FGroups[1]->FTagMatch);
    EXPECT_EQ(f->ShownSimilarity(f->FSimilarity), 1.0f);
}

// A kind that one file of a pair lacks is not compared, so it takes nothing
// from the figure shown: a pair matched on titles 95 % alike shows 95 %,
// whichever enabled kinds one of the files lacks (a figure of 0 would read
// as 100 % in the results and the project).
TEST_F(Groups, TagPairsShowTheFigureOfTheKindsCompared)
{
    TByteArrayPool blocks(1, kContentBlockBytes);
    TTagCompareOptions options;
    options.TagTypes = tkTitle | tkArtist | tkAlbum | tkGenre;
    options.TitleSimilarity = 90;
    options.ArtistSimilarity = options.AlbumSimilarity = options.GenreSimilarity = 100;
    TDImage* a = File("a");
    TDImage* b = File("b");
    a->FHasTitle = b->FHasTitle = true;
    a->FTitle = "abcdefghijklmnopqrst";
    b->FTitle = "abcdefghijklmnopqrsX";  // 95 %
    a->FHasArtist = true;
    a->FArtist = "Only one file says";
    a->FHasGenre = b->FHasGenre = true;
    a->FGenre = "Rock";
    b->FGenre = "ROCK";
    ComparePair(*Finder, *a, *b, fmSimilarTags, options, blocks);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(a->FSimilarity, 1.0f);
    EXPECT_EQ(b->FSimilarity, 0.95f);
    EXPECT_EQ(b->Similarity(fmSimilarTags, options.TagTypes), 0.95f);
    EXPECT_EQ(b->FTitleSimilarity, 0.95f);
    EXPECT_EQ(b->FGenreSimilarity, 1.0f);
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
        {"other letters' case at threshold 99", {0, 0, "ÄRZTE", 0}, {0, 0, "ärzte", 0}, 1, 99, 0, false},
        {"other letters' case at threshold 80", {0, 0, "ÄRZTE", 0}, {0, 0, "Ärzte", 0}, 1, 80, 0, true},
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

TEST(SelfRunGroups, BuildTheGroupsOfEveryMatchTakenInRowOrder)
{
    // Every row's matches applied in row order, each row in column order:
    // how the groups were built before only a few entries per file were kept.
    using TMatch = std::tuple<int32_t, int32_t, float>;  // row, column, similarity
    const auto reference = [](TDFinder& finder, const TImageList& files, std::vector<TMatch> matches,
                              int32_t rows) {
        std::sort(matches.begin(), matches.end());
        for (const auto& [row, column, x] : matches)
            if (row < rows)
                AddPair(finder, x, files[size_t(row)].get(), files[size_t(column)].get(), false);
    };
    // Groups as member indexes, with each group's number and every file's
    // group and similarity.
    struct TOutcome {
        std::vector<std::vector<int>> Groups;
        std::vector<int> Numbers;
        std::vector<std::pair<int, float>> Files;
        bool operator==(const TOutcome&) const = default;
    };
    const auto outcome = [](const TDFinder& finder, const TImageList& files) {
        std::map<const TDImage*, int> index;
        for (size_t i = 0; i < files.size(); ++i)
            index[files[i].get()] = int(i);
        std::map<const TDGroup*, int> groupIndex;
        TOutcome o;
        for (const auto& g : finder.FGroups) {
            groupIndex[g.get()] = int(o.Groups.size());
            o.Groups.emplace_back();
            for (const TDImage* f : g->FItems)
                o.Groups.back().push_back(index.at(f));
            o.Numbers.push_back(g->FGroupNumber);
        }
        for (const auto& f : files)
            o.Files.emplace_back(f->FGroup ? groupIndex.at(f->FGroup) : -1, f->FSimilarity);
        return o;
    };
    const auto makeFiles = [](int n) {
        TImageList files;
        for (int i = 0; i < n; ++i)
            files.push_back(std::make_unique<TDImage>("/m/", QString::number(i), 1000, FILETIME{}, FILETIME{},
                                                      FILETIME{}));
        return files;
    };

    std::mt19937 rng(56);
    // From sparse matches to nearly every pair, as low thresholds give; the
    // matches arrive shuffled from four threads, and some runs stop early.
    for (const double density : {0.02, 0.1, 0.3, 0.7, 1.0}) {
        for (int round = 0; round < 40; ++round) {
            const int n = 2 + int(rng() % 60);
            std::vector<TMatch> matches;
            std::uniform_real_distribution<float> similarity(0.3f, 1.0f);
            for (int32_t r = 0; r < n; ++r)
                for (int32_t c = r + 1; c < n; ++c)
                    if (std::generate_canonical<double, 32>(rng) < density)
                        matches.emplace_back(r, c, similarity(rng));
            const int32_t rows = round % 4 == 3 ? int32_t(rng() % uint32_t(n)) : n;
            SCOPED_TRACE(::testing::Message() << "density " << density << ", " << n << " files, " << matches.size()
                                              << " matches, rows " << rows);

            std::shuffle(matches.begin(), matches.end(), rng);
            TImageList files = makeFiles(n);
            TSelfRunGroups groups(files.size());
            {
                std::vector<std::thread> threads;
                for (size_t t = 0; t < 4; ++t)
                    threads.emplace_back([&, t] {
                        for (size_t k = t; k < matches.size(); k += 4) {
                            const auto& [row, column, x] = matches[k];
                            if (row < rows)
                                groups.Match(row, x, column);
                        }
                    });
                for (std::thread& t : threads)
                    t.join();
            }
            TDFinder now;
            groups.Build(now, files, rows);

            TImageList before = makeFiles(n);
            TDFinder old;
            reference(old, before, matches, rows);
            ASSERT_EQ(outcome(now, files), outcome(old, before));
        }
    }
}

TEST_F(Groups, ScanOfSimilarSoundsGroupsAsEveryMatchInRowOrderDid)
{
    // Through the band compare: every file of a sound matches the others of
    // it, so most matches meet two grouped files and do nothing.
    for (int i = 0; i < 70; ++i)
        File(QString::number(i), (i * 7) % 3, 100 + (i % 5));
    for (const double percent : {30.0, 60.0, 100.0}) {
        SCOPED_TRACE(percent);
        std::vector<TRowMatches> rowMatches(m_list.size());
        TSelfRunGroups groups(m_list.size());
        {
            TCompareRows all(m_list, m_list, true, percent, rowMatches);
            TCompareRows kept(m_list, percent, groups);
            for (int band = 0; band < all.BandCount(); ++band) {
                all.CompareBand(band);
                kept.CompareBand(band);
            }
        }
        TDFinder old;
        for (size_t i = 0; i < m_list.size(); ++i)
            for (const auto& [x, other] : rowMatches[i])
                AddPair(old, x, m_list[i].get(), other, false);
        std::vector<std::vector<QString>> oldGroups;
        for (const auto& g : old.FGroups)
            oldGroups.push_back(Members(*g));
        std::vector<float> oldSimilarities;
        for (const auto& f : m_list) {
            oldSimilarities.push_back(f->FSimilarity);
            f->FGroup = nullptr;
            f->FSimilarity = 0;
        }

        TDFinder now;
        groups.Build(now, m_list, int32_t(m_list.size()));
        std::vector<std::vector<QString>> nowGroups;
        for (const auto& g : now.FGroups)
            nowGroups.push_back(Members(*g));
        EXPECT_EQ(nowGroups, oldGroups);
        EXPECT_FALSE(oldGroups.empty());
        for (size_t i = 0; i < m_list.size(); ++i) {
            EXPECT_EQ(m_list[i]->FSimilarity, oldSimilarities[i]) << i;
            m_list[i]->FGroup = nullptr;
        }
    }
}

namespace {

// The tag test as the pairwise loop made it, kind by kind: the reference the
// candidate pairs and the length bound must reproduce. A kind not compared
// gets 1, which takes nothing from the figure shown.
bool ReferenceCompareTags(const TDImage& a, const TDImage& b, const TTagCompareOptions& o, TTagSimilarities& r)
{
    r = {1, 1, 1, 1};
    const auto hasText = [](const TDImage& f) {
        return (f.FHasTitle && !f.FTitle.isEmpty()) || (f.FHasArtist && !f.FArtist.isEmpty())
               || (f.FHasAlbum && !f.FAlbum.isEmpty()) || (f.FHasGenre && !f.FGenre.isEmpty());
    };
    if (!hasText(a) && !hasText(b))
        return false;
    const std::tuple<int, bool, bool, QString, QString, float, float*> kinds[] = {
        {tkArtist, a.FHasArtist, b.FHasArtist, a.FArtist, b.FArtist, o.ArtistSimilarity, &r.Artist},
        {tkAlbum, a.FHasAlbum, b.FHasAlbum, a.FAlbum, b.FAlbum, o.AlbumSimilarity, &r.Album},
        {tkTitle, a.FHasTitle, b.FHasTitle, a.FTitle, b.FTitle, o.TitleSimilarity, &r.Title},
        {tkGenre, a.FHasGenre, b.FHasGenre, a.FGenre, b.FGenre, o.GenreSimilarity, &r.Genre},
    };
    int compared = 0;
    for (const auto& [bit, hasA, hasB, textA, textB, threshold, out] : kinds) {
        if (!(o.TagTypes & bit) || !hasA || !hasB)
            continue;
        const double s = threshold == 100 ? (qm::tags::asciiEqualsNoCase(textA, textB) ? 1.0 : 0.0)
                                          : PlainTextSimilarity(textA, textB);
        if (static_cast<double>(threshold) / 100 > s)
            return false;
        *out = static_cast<float>(s);
        ++compared;
    }
    return compared > 0;
}

} // namespace

TEST(TagPairs, CandidatePairsGroupAsThePairwiseLoopDid)
{
    // Collections of a few texts with ASCII case variants, missing and empty
    // tags and folders whose self-scan is off, under options at threshold
    // 100, under it, and mixed.
    const char* const texts[] = {"abc", "ABC", "abd", "abcd", "a", "", "xyzxyz", "xyz", "Abc"};
    const struct {
        int tagTypes;
        float artist, album, title, genre;
    } optionSets[] = {
        {15, 100, 100, 100, 100}, {1, 100, 0, 0, 0},   {3, 60, 100, 100, 100}, {15, 70, 50, 80, 100},
        {6, 100, 75, 66, 100},    {12, 90, 90, 0, 40}, {15, 0, 0, 0, 0},       {2, 100, 100, 101, 100},
    };
    std::mt19937 random(67);
    for (int collection = 0; collection < 12; ++collection) {
        const int count = 10 + collection * 7;
        std::vector<std::array<int, 4>> tags(static_cast<std::size_t>(count));  // -1: no such tag
        std::vector<int> folders(static_cast<std::size_t>(count));              // -1: self-scan on
        for (auto& t : tags)
            for (int& k : t)
                k = random() % 5 == 0 ? -1 : int(random() % (3 + collection % 7));
        for (int& f : folders)
            f = random() % 4 == 0 ? int(random() % 2) : -1;
        for (const auto& o : optionSets) {
            TTagCompareOptions options;
            options.TagTypes = o.tagTypes;
            options.ArtistSimilarity = o.artist;
            options.AlbumSimilarity = o.album;
            options.TitleSimilarity = o.title;
            options.GenreSimilarity = o.genre;
            const auto list = [&] {
                TImageList files;
                for (int i = 0; i < count; ++i) {
                    auto f = std::make_unique<TDImage>("/m/", QStringLiteral("f%1.mp3").arg(i), 1, FILETIME{},
                                                       FILETIME{}, FILETIME{});
                    const auto& t = tags[static_cast<std::size_t>(i)];
                    const auto set = [&](int k, bool& has, QString& text) {
                        has = t[static_cast<std::size_t>(k)] >= 0;
                        text = has ? QString::fromLatin1(texts[t[static_cast<std::size_t>(k)]]) : QString();
                    };
                    set(0, f->FHasArtist, f->FArtist);
                    set(1, f->FHasAlbum, f->FAlbum);
                    set(2, f->FHasTitle, f->FTitle);
                    set(3, f->FHasGenre, f->FGenre);
                    const int folder = folders[static_cast<std::size_t>(i)];
                    f->FState = folder >= 0 ? 1 : 0;
                    f->FFolderIndex = std::max(folder, 0);
                    files.push_back(std::move(f));
                }
                return files;
            };
            const auto outcome = [&](const TDFinder& finder, const TImageList& files) {
                std::map<const TDImage*, int> index;
                for (std::size_t i = 0; i < files.size(); ++i)
                    index[files[i].get()] = int(i);
                std::vector<std::tuple<int, int, float, float, float, float>> rows;
                for (const auto& g : finder.FGroups)
                    for (const TDImage* f : g->FItems)
                        rows.emplace_back(g->FGroupNumber, index[f], f->FArtistSimilarity, f->FAlbumSimilarity,
                                          f->FTitleSimilarity, f->FGenreSimilarity);
                return rows;
            };
            SCOPED_TRACE("collection " + std::to_string(collection) + ", tag types " + std::to_string(o.tagTypes));

            TDFinder reference;
            TImageList before = list();
            for (int i = 0; i < count; ++i)
                for (int j = i + 1; j < count; ++j) {
                    TDImage& a = *before[static_cast<std::size_t>(i)];
                    TDImage& b = *before[static_cast<std::size_t>(j)];
                    TTagSimilarities s;
                    if ((a.FState != 1 || b.FState != 1 || a.FFolderIndex != b.FFolderIndex)
                        && !(a.FGroup && a.FGroup == b.FGroup) && ReferenceCompareTags(a, b, options, s))
                        AddTagPair(reference, &a, &b, s.Artist, s.Album, s.Title, s.Genre, false, options.TagTypes);
                }

            TDFinder finder;
            TImageList now = list();
            TByteArrayPool blocks(1, kContentBlockBytes);
            const TTagPairCandidates candidates(now, options);
            for (int i = 0; i < count; ++i)
                candidates.ForEach(i, [&](std::int32_t j) {
                    TDImage& a = *now[static_cast<std::size_t>(i)];
                    TDImage& b = *now[static_cast<std::size_t>(j)];
                    if (a.FState != 1 || b.FState != 1 || a.FFolderIndex != b.FFolderIndex)
                        ComparePair(finder, a, b, fmSimilarTags, options, blocks);
                    return true;
                });
            EXPECT_EQ(outcome(finder, now), outcome(reference, before));
        }
    }
}

namespace {

QString RandomLetters(std::mt19937& random, qsizetype count)
{
    QString text(count, Qt::Uninitialized);
    for (QChar& c : text)
        c = QChar(char16_t(u'a' + random() % 26));
    return text;
}

std::unique_ptr<TDImage> TitledFile(const QString& title)
{
    auto f = std::make_unique<TDImage>("/m/", "f.mp3", 1, FILETIME{}, FILETIME{}, FILETIME{});
    f->FHasTitle = true;
    f->FTitle = title;
    return f;
}

// Two files' titles compared at a threshold: whether they match, and the
// title similarity given.
bool CompareTitles(const QString& a, const QString& b, int threshold, float& similarity)
{
    TTagCompareOptions options;
    options.TagTypes = tkTitle;
    options.TitleSimilarity = static_cast<float>(threshold);
    TTagSimilarities s;
    const bool matched = CompareTags(*TitledFile(a), *TitledFile(b), options, s);
    similarity = s.Title;
    return matched;
}

} // namespace

// Texts of the lengths that titles, artists, albums and genres have get the
// very outcome and similarity of the plain text similarity, however close to
// the threshold: texts made from one another by a few random edits (so that
// their similarities spread over the whole range), lengths that make whole
// percents, every threshold below 100.
TEST(TagPairs, TextsOfRealLengthsGetTheirTextSimilarity)
{
    std::mt19937 random(8181);
    const qsizetype lengths[] = {1, 4, 10, 20, 33, 50, 100, 200, 300};
    for (int round = 0; round < 300; ++round) {
        const qsizetype length = lengths[static_cast<std::size_t>(round) % std::size(lengths)];
        const QString base = RandomLetters(random, length);
        QString other = base;
        for (int edits = int(random() % (length + 1)); edits > 0 && !other.isEmpty(); --edits) {
            const qsizetype at = qsizetype(random() % other.size());
            switch (random() % 4) {
            case 0: other[at] = QChar(char16_t(u'a' + random() % 26)); break;
            case 1: other.remove(at, 1); break;
            case 2: other.insert(at, QChar(char16_t(u'A' + random() % 26))); break;
            default:
                if (at + 1 < other.size())
                    std::swap(other[at], other[at + 1]);
            }
        }
        const auto a = TitledFile(base), b = TitledFile(other);
        const double similarity = PlainTextSimilarity(base, other);
        for (int threshold = 0; threshold < 100; ++threshold) {
            TTagCompareOptions options;
            options.TagTypes = tkTitle;
            options.TitleSimilarity = static_cast<float>(threshold);
            const bool match = !(static_cast<double>(options.TitleSimilarity) / 100 > similarity);
            TTagSimilarities got;
            ASSERT_EQ(CompareTags(*a, *b, options, got), match)
                << base.toStdString() << " / " << other.toStdString() << " at " << threshold;
            EXPECT_EQ(got.Title, match ? static_cast<float>(similarity) : 0.0f);
        }
    }
}

// Thresholds 99 and 100 read letter case alike: only ASCII letters compare
// without case. A pair that matches at 100 matches at 99 with 100 %, and a
// pair given 100 % at 99 matches at 100; texts that differ in the case of
// other letters are as far apart as their distance says, short or long.
TEST(TagPairs, NinetyNineAndHundredAgreeOnLetterCase)
{
    const auto compare = CompareTitles;
    const QString opening(3000, u'q');
    struct Case {
        const char* what;
        QString a, b;
        double similarity;  // what 99 gives
    };
    const Case cases[] = {
        {"ASCII letters", QStringLiteral("BEATLES"), QStringLiteral("beatles"), 1},
        {"umlaut", QStringLiteral("Über"), QStringLiteral("über"), 0.75},
        {"accents", QStringLiteral("ÉTÉ"), QStringLiteral("été"), 0},
        {"accent and ASCII letters", QStringLiteral("ÉTÉ"), QStringLiteral("éTé"), 1 - 2.0 / 3},
        {"letters outside the first plane", QStringLiteral("\U00010400x"), QStringLiteral("\U00010428x"), 1 - 1.0 / 3},
        {"Kelvin sign and k", QStringLiteral("\u212A"), QStringLiteral("k"), 0},
        {"long s and s", QStringLiteral("\u017F"), QStringLiteral("S"), 0},
        {"long texts, one umlaut", opening + QStringLiteral("Ü"), opening + QStringLiteral("ü"), 1 - 1.0 / 3001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float at100 = 0, at99 = 0;
        const bool matched100 = compare(c.a, c.b, 100, at100);
        const bool matched99 = compare(c.a, c.b, 99, at99);
        EXPECT_EQ(matched100, c.similarity == 1);
        EXPECT_EQ(matched99 && at99 == 1.0f, matched100);
        EXPECT_EQ(matched99, c.similarity >= 0.99);
        if (matched99) {
            EXPECT_EQ(at99, static_cast<float>(c.similarity));
        }
        float at0 = 0;
        EXPECT_TRUE(compare(c.a, c.b, 0, at0));
        EXPECT_EQ(at0, static_cast<float>(c.similarity));
        EXPECT_DOUBLE_EQ(TextSimilarity(c.a, c.b), c.similarity);
    }
}

// Texts of more than 2^25 letters that differ in one are 1 − 1/2^25 alike
// or closer, which a float rounds to 1: the figure kept must stay below 1,
// or the pair reads "100 %" at 99 while 100 finds the texts unequal.
TEST(TagPairs, TextsThatDifferNeverReadAsAlikeAsEqualOnes)
{
    const qsizetype length = (qsizetype(1) << 25) + 2;
    const QString a(length, u'a');
    QString b = a;
    b[length / 2] = u'b';
    float s = 0;
    EXPECT_FALSE(CompareTitles(a, b, 100, s));
    ASSERT_TRUE(CompareTitles(a, b, 99, s));
    EXPECT_LT(s, 1.0f);
    EXPECT_EQ(s, std::nextafter(1.0f, 0.0f));
}

// Long texts (the tag reader takes texts of megabytes) match only by the
// similarity of the whole texts, and that is the similarity given: texts
// that agree over a long opening are not alike for it. The work on a pair is
// bounded; what the bound leaves undecided does not match, so thresholds 99
// and 100 agree on every pair.
TEST(TagPairs, LongTextsMatchOnlyByTheSimilarityOfTheWholeTexts)
{
    std::mt19937 random(150000);
    const auto compare = CompareTitles;
    float s = 0;

    // A long common opening, different tails: what the plain similarity
    // says, at thresholds on either side of it.
    {
        const QString opening = RandomLetters(random, 1024);
        const QString a = opening + RandomLetters(random, 800), b = opening + RandomLetters(random, 800);
        const double whole = PlainTextSimilarity(a, b);
        ASSERT_LT(whole, 0.7);
        const int reached = int(whole * 100);
        for (const int threshold : {1, reached, reached + 1, 90, 99}) {
            SCOPED_TRACE(threshold);
            const bool matches = !(threshold / 100.0 > whole);
            EXPECT_EQ(compare(a, b, threshold, s), matches);
            EXPECT_EQ(s, matches ? static_cast<float>(whole) : 0.0f);
        }
    }

    // The same opening and different tails of 100,000 letters: far apart
    // (a fraction of them alike), so no match at any usual threshold.
    {
        const QString opening = RandomLetters(random, 1024);
        const QString a = opening + RandomLetters(random, 100000), b = opening + RandomLetters(random, 100000);
        for (const int threshold : {50, 90, 99})
            EXPECT_FALSE(compare(a, b, threshold, s)) << threshold;
    }

    // Texts of megabytes and of 150,000 letters that differ in a few places:
    // they match below 100 with their true, lower similarity, and not at 100.
    struct Case {
        const char* what;
        QString a, b;
        double similarity;
    };
    const QString huge = RandomLetters(random, 8 << 20);
    QString scattered = RandomLetters(random, 150000);
    const QString unchanged = scattered;
    for (int at = 3000; at < 150000; at += 15000)  // 10 letters changed
        scattered[at] = QChar(char16_t(u'a' + (scattered[at].unicode() - u'a' + 1) % 26));
    const Case cases[] = {
        {"a letter more", huge, huge + u'x', 1 - 1.0 / double((8 << 20) + 1)},
        {"letters changed all along", unchanged, scattered, 1 - 10.0 / 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(compare(c.a, c.b, 99, s));
        EXPECT_EQ(s, static_cast<float>(c.similarity));
        EXPECT_LT(s, 1.0f);
        EXPECT_FALSE(compare(c.a, c.b, 100, s));
    }

    // Equal without regard to case: alike at 99 and at 100.
    EXPECT_TRUE(compare(huge, huge.toUpper(), 99, s));
    EXPECT_EQ(s, 1.0f);
    EXPECT_TRUE(compare(huge, huge.toUpper(), 100, s));

    // Unlike texts of 150,000 letters and of megabytes: no match.
    const QString longA = RandomLetters(random, 150000), longB = RandomLetters(random, 150000);
    EXPECT_FALSE(compare(longA, longB, 50, s));
    EXPECT_FALSE(compare(huge, RandomLetters(random, 8 << 20), 50, s));
}
