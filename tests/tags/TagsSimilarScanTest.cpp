// The "Similar ID3 Tags" method end to end on files tagged at test time: a
// whole scan of the scan thread reads the four tags through the tag front
// end and groups the files whose enabled kinds (switched in the options)
// reach their own thresholds.
#include <gtest/gtest.h>

#include "core/scan/DFinder.h"
#include "core/scan/DFinderThread.h"
#include "core/scan/DImage.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/scan/ScanHost.h"
#include "core/storage/Project.h"
#include "core/services/SettingsUnit.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// Progress and status calls are dropped, but an error box is turned into a test failure, so a scan
// that reports an error cannot pass just because its groups happen to match.
class QuietHost : public TScanHost {
public:
    QString CacheName() const override { return {}; }
    void SetProgressMax(int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPosition(int) override {}
    void SetStatusText(const QString&) override {}
    void ShowErrorBox(const QString& text) override { ADD_FAILURE() << text.toStdString(); }
    void ScanFinished() override {}
};

// A missing frame is an empty string and not a null pointer, because SetUp dereferences title and
// artist to decide whether to tag the file.
struct TaggedFile {
    const char *name, *title, *artist, *album, *genre;   // "": no frame
};

// The expected groups below are worked out from this table. "Hello Wrld" lacks one of the 11
// characters of "Hello World", so it is about 90.9 percent alike and passes a threshold of 90 but
// not one of 100. Album and genre are set on a.mp3 alone, so no pair can match on them.
const TaggedFile kFiles[] = {
    {"a.mp3", "Hello World", "Artist One", "Album", "Rock"},
    {"b.mp3", "Hello Wrld", "Artist One", "", ""},          // title 10/11 alike
    {"c.mp3", "Goodbye", "Artist One", "", ""},
    {"d.mp3", "hello world", "Someone Else", "", ""},
    {"e.mp3", "", "", "", ""},                               // no tags at all
};

using GroupSets = std::vector<std::set<QString>>;

class TagsSimilarScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Finder and AppLog are globals that the scan code shares, so each test sets up its own
        // and TearDown takes them away again.
        Finder = std::make_unique<TDFinder>();
        m_log.SetMessageMode(lmmSimple);
        m_log.SetFileName(m_dir.file("run.log"));
        AppLog = &m_log;
        QDir().mkpath(m_dir.file("music"));
        const QString base = m_dir.file("base.mp3");
        // One untagged file is made and then copied: ID3v2 version 0 keeps ffmpeg from writing a
        // tag of its own. The copies hold the same audio, so any difference between the groups
        // comes from the tags added below.
        auto r = qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                        "-ac", "1", "-c:a", "libmp3lame", "-id3v2_version", "0", base});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        for (const TaggedFile& t : kFiles) {
            const QString path = m_dir.file(QStringLiteral("music/") + t.name);
            ASSERT_TRUE(QFile::copy(base, path));
            // Testing title and artist is enough, since each row with an album or genre has a
            // title too. e.mp3 fails the test and stays a plain copy of the base file.
            if (*t.title || *t.artist) {
                r = qmtest::run(qmtest::fixturePath("/merge_tag_files.py"),
                                {"similar", path, t.title, t.artist, t.album, t.genre});
                ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            }
        }
    }
    // AppLog points at a member of the fixture, so it is cleared here, before the members are
    // destroyed.
    void TearDown() override
    {
        AppLog = nullptr;
        Finder.reset();
    }

    // A whole scan with the tag method, the tag kinds and thresholds taken
    // from the options as the window's scan takes them.
    GroupSets scan(const TSettings& settings)
    {
        // The table test scans several times with the same Finder, so the groups of the previous
        // case have to go before the folder is added again.
        Finder->Reset();
        Finder->AddFolder(m_dir.file("music") + u'/');
        TScanOptions o = ScanOptionsFromSettings(settings);
        o.CacheFolder = m_dir.file("caches") + u'/';
        o.Workers = 1;
        QuietHost host;
        TDFinderThread thread(host, o);
        // The thread is given the host and the options, both locals, and WaitFor returns before
        // they go out of scope. FGroups is read after that wait, when the scan no longer changes
        // it.
        thread.Start();
        thread.WaitFor();
        GroupSets groups;
        for (const auto& g : Finder->FGroups) {
            // A set makes the order of the members within a group irrelevant. The groups
            // themselves stay in the finder's order, which matters if a case expects more than
            // one.
            std::set<QString> members;
            for (const TDImage* f : g->FItems)
                members.insert(f->FFileName);
            groups.push_back(members);
        }
        return groups;
    }

    // Declared first and so destroyed last: the log file and the caches lie inside this folder.
    qmtest::ScratchDir m_dir;
    TLog m_log;
    TGlobalPools m_pools{1};
};

} // namespace

TEST_F(TagsSimilarScan, GroupsByTheEnabledKindsAndTheirOwnThresholds)
{
    struct Case {
        const char* what;
        // A bit mask of the enabled kinds: 1 is the title, 2 the artist, and 12 the album and
        // genre bits together. With 3, a pair has to pass both title and artist, which drops c.mp3
        // and d.mp3.
        int tagTypes;
        float title, artist;
        GroupSets groups;
    };
    const Case cases[] = {
        {"title at 90: one letter missing and ASCII case still match", 1, 90, 0, {{"a.mp3", "b.mp3", "d.mp3"}}},
        {"title at 100: only equal without ASCII case", 1, 100, 0, {{"a.mp3", "d.mp3"}}},
        {"title at 90 and artist at 100", 3, 90, 100, {{"a.mp3", "b.mp3"}}},
        {"artist only", 2, 0, 100, {{"a.mp3", "b.mp3", "c.mp3"}}},
        {"album and genre only: no pair carries both", 12, 0, 0, {}},
        {"no kind enabled", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // Fresh settings for each case, so no threshold or kind carries over from the row before.
        TSettings settings;
        settings.FindMode = fmSimilarTags;
        settings.TagTypes = uint8_t(c.tagTypes);
        settings.TitleSimilarity = c.title;
        settings.ArtistSimilarity = c.artist;
        settings.AlbumSimilarity = 100;
        settings.GenreSimilarity = 100;
        EXPECT_EQ(scan(settings), c.groups) << c.what;
    }
}

TEST_F(TagsSimilarScan, SavedProjectKeepsEachMembersSimilarity)
{
    TSettings settings;
    settings.FindMode = fmSimilarTags;
    settings.TagTypes = 3;
    settings.TitleSimilarity = 90;
    settings.ArtistSimilarity = 100;
    ASSERT_EQ(scan(settings), GroupSets({{"a.mp3", "b.mp3"}}));
    AppSettings = &settings;
    std::map<QString, float> shown;
    for (const TDImage* f : Finder->FGroups[0]->FItems)
        shown[f->FFileName] = f->Similarity();
    ASSERT_LT(shown["b.mp3"], 1.0f);  // "Hello Wrld" is not quite "Hello World"
    ASSERT_GT(shown["b.mp3"], 0.9f);

    TProject project;
    QString error;
    const bool saved = project.SaveAs(m_dir.file("tags.qmpf"), error);
    // Detached before the load, so the comparisons below rest on the loaded values and on the mode
    // and mask passed explicitly.
    AppSettings = nullptr;
    ASSERT_TRUE(saved) << error.toStdString();
    // A second finder, so its groups can come from the project file alone and not from the scan
    // above.
    TDFinder loaded;
    ASSERT_TRUE(project.Load(m_dir.file("tags.qmpf"), error, &loaded)) << error.toStdString();
    ASSERT_EQ(loaded.FGroups.size(), 1u);
    for (const TDImage* f : loaded.FGroups[0]->FItems) {
        // The floats are compared exactly, so saving and loading must not round them. The mask 3
        // in the next check repeats the TagTypes of the scan.
        EXPECT_EQ(f->FSimilarity, shown[f->FFileName]) << f->FFileName.toStdString();
        EXPECT_EQ(f->Similarity(fmSimilarTags, 3), shown[f->FFileName]) << f->FFileName.toStdString();
    }
}
