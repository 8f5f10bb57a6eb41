// Whole scans through the host interface over folder trees made at test time:
// what each compare method groups, which files leave, the folder flags, the
// folder-list normalisation, stopping in each phase, pause and resume, the
// fingerprint cache and the pruning of long members.
#include "core/scan/DFinderThread.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/scan/FindFile.h"
#include "core/scan/Resampler.h"
#include "core/scan/ScanGlobals.h"
#include "core/storage/Project.h"
#include "core/services/SettingsUnit.h"
#include "BatchAudio.h"
#include "CacheTestSupport.h"
#include "support/TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/MediaInfoLib.h"
#include "tags/ByteSource.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace batchtest;

namespace {

// Records what the scan hands the window; a hook may act on the scan thread
// when the scan reaches a point (the start of loading, the start of comparing).
class RecordingHost : public TScanHost {
public:
    QString CacheName() const override
    {
        if (onCacheName)
            onCacheName();
        return cacheName;
    }
    void SetProgressMax(int max) override { record(QStringLiteral("max %1").arg(max)); }
    void SetProgressStep(int step) override
    {
        record(QStringLiteral("step %1").arg(step));
        if (onLoading)
            onLoading();
    }
    void SetProgressPosition(int position) override
    {
        record(QStringLiteral("pos %1").arg(position));
        if (position > 0 && onComparing)
            onComparing();
    }
    void SetStatusText(const QString& text) override { record(QStringLiteral("status ") + text); }
    void ShowErrorBox(const QString& text) override { record(QStringLiteral("error ") + text); }
    void ScanFinished() override { ++finished; }

    QStringList Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool Has(const QString& prefix)
    {
        for (const QString& c : Calls())
            if (c.startsWith(prefix))
                return true;
        return false;
    }

    QString cacheName;
    std::function<void()> onCacheName;
    std::function<void()> onLoading;
    std::function<void()> onComparing;
    std::atomic<int> finished{0};

private:
    void record(const QString& call)
    {
        std::lock_guard lock(mutex);
        calls << call;
    }
    std::mutex mutex;
    QStringList calls;
};

bool WaitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

const QStringList kMasks = {"*.wav", "*.flac", "*.mp3", "*.ogg"};

class ScanTest : public EngineTest {
protected:
    // A short WAV made by sox: seconds of a tone at the rate given.
    QString Tone(const QString& name, int seconds, int rate = 8000, const char* freq = "440")
    {
        const QString path = m_dir.file(name);
        QDir().mkpath(QFileInfo(path).path());
        const auto r = qmtest::run("sox", {"-q", "-n", "-r", QString::number(rate), "-c", "1", "-b", "16", path,
                                           "synth", QString::number(seconds), "sine", freq});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }
    QString Copy(const QString& from, const QString& name)
    {
        const QString path = m_dir.file(name);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(from, path));
        return path;
    }
    void Folder(const QString& name, int flags = 0) { Finder->AddFolder(m_dir.file(name) + u'/', flags); }

    TScanOptions Options(int method)
    {
        TScanOptions o;
        o.FindMode = method;
        o.FileMasks = kMasks;
        o.CacheFolder = m_dir.file("caches") + u'/';
        o.Workers = 2;
        return o;
    }

    // Runs one scan to its end on its own thread.
    void Scan(const TScanOptions& options)
    {
        RestartLog();
        TDFinderThread thread(host, options);
        thread.Start();
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
    }

    // The groups as sets of paths relative to the scratch folder, in group order.
    std::vector<std::set<QString>> Groups() const
    {
        std::vector<std::set<QString>> groups;
        for (const auto& g : Finder->FGroups) {
            std::set<QString> members;
            for (const TDImage* f : g->FItems)
                members.insert(f->FullName().startsWith(m_dir.path()) ? f->FullName().mid(m_dir.path().size() + 1)
                                                                       : f->FFileName);
            groups.push_back(members);
        }
        return groups;
    }
    // How often the text occurs in the scan's log.
    qsizetype LogCount(const QString& text) const { return LogText().count(text); }

    RecordingHost host;
};

using GroupSets = std::vector<std::set<QString>>;

} // namespace

TEST(ScanProgressStep, FollowsTheFileCount)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 200}, {3, 66}, {49, 4}, {50, 1}, {100000, 1}};
    for (const auto& [count, step] : cases)
        EXPECT_EQ(ScanProgressStep(count), step) << count;
}

// A failure outside the handling of one file (memory or threads running
// out, a host that fails) ends the scan with what it has and tells the
// window why: it was only logged, so a scan that had not compared anything
// read as "no duplicates", and one before the walk ended the program.
TEST_F(ScanTest, AScanThatFailsPartWayTellsTheWindowWhy)
{
    const QString a = Tone("X/a.wav", 2);
    Copy(a, "X/b.wav");
    Folder("X");
    const struct {
        const char* when;
        std::function<void()> RecordingHost::*hook;
        std::function<void()> fail;
        const char* said;
    } cases[] = {
        {"comparing", &RecordingHost::onComparing, [] { throw std::bad_alloc(); }, "memory"},
        {"loading", &RecordingHost::onLoading, [] { throw std::runtime_error("the disk went away"); }, "the disk went away"},
        {"starting", &RecordingHost::onCacheName, [] { throw std::bad_alloc(); }, "memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const auto said = c.said;
        const auto hook = c.hook;
        const auto fail = c.fail;
        // In a child: before the fix a failure at the start ended the process.
        qmtest::expectSoundInChild(60, [&] {
            RecordingHost failing;
            failing.*hook = fail;
            TDFinderThread thread(failing, Options(fmIdenticalFiles));
            thread.Start();
            thread.WaitFor();
            bool told = false;
            for (const QString& call : failing.Calls())
                told = told || (call.startsWith("error ") && call.contains(QString::fromLatin1(said)));
            return thread.Finished() && failing.finished == 1 && told;
        });
    }
}

// A scan for which the system gives no thread does not start, says why and
// ends as a scan does: the failure went back into the window's start
// action, out of a Qt handler, and ended the program.
TEST_F(ScanTest, AScanWithoutAThreadSaysWhyAndEnds)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    Folder("X");
    qmtest::expectSoundInChild(60, [&] {
        RecordingHost refused;
        TDFinderThread thread(refused, Options(fmIdenticalFiles));
        // No room left for the stack of another thread.
        qmtest::limitAddressSpace(1 << 20);
        bool sound = false;
        try {
            thread.Start();
            thread.WaitFor();
            sound = thread.Finished() && refused.finished == 1 && refused.Has("error The scan could not start");
        } catch (...) {
        }
        qmtest::limitAddressSpace(0);
        return sound;
    });
}

// Files of an acoustic scan for which no decoding thread could be made are
// counted with the files that could not be read, as a batch run counts
// them: they were only logged, and with every file left out the scan read
// as "no duplicates".
TEST_F(ScanTest, AcousticFilesWithoutADecodingThreadAreCounted)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    // Loading starts: room is left for the scan's content blocks (4 MiB
    // with two workers), not for the stack of a worker thread.
    constexpr rlim_t kRoom = rlim_t(6) << 20;
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur <= kRoom + (1 << 20))
        GTEST_SKIP() << "threads get stacks smaller than the room left here";
    const QString a = Tone("X/a.wav", 31);
    Copy(a, "X/b.wav");
    Folder("X");
    qmtest::expectSoundInChild(60, [&] {
        ::mallopt(M_ARENA_MAX, 1);
        RecordingHost refused;
        refused.onLoading = [] { qmtest::limitAddressSpace(kRoom); };
        TDFinderThread thread(refused, Options(fmAudioCompare));
        thread.Start();
        thread.WaitFor();
        qmtest::limitAddressSpace(0);
        return thread.Finished() && (Finder->FUnreadFiles.Total() == 2 || refused.Has("error "));
    });
}

TEST_F(ScanTest, IdenticalAndEqualSizeMethodsFindTheirGroups)
{
    // Same size: a.wav and its copies, b.wav (other content), junk.wav
    // (not audio). Unique sizes: long.wav. Empty: never collected.
    const QString a = Tone("X/a.wav", 2);
    Copy(a, "Y/a copy.wav");
    Copy(a, "Y/sub/a again.wav");
    Tone("Y/b.wav", 2, 8000, "880");
    m_dir.write("X/junk.wav", QByteArray(QFileInfo(a).size(), 'j'));
    Tone("X/long.wav", 3);
    m_dir.write("X/empty.wav", "");
    Folder("X");
    Folder("Y");

    Scan(Options(fmIdenticalFiles));
    EXPECT_EQ(Groups(), GroupSets({{"X/a.wav", "Y/a copy.wav", "Y/sub/a again.wav"}}));
    // Only grouped files stay; the count keeps the files that were compared.
    EXPECT_EQ(Finder->FFiles.size(), 3u);
    EXPECT_EQ(Finder->FFileCount, 4);
    EXPECT_EQ(Finder->FPhase, spDone);
    EXPECT_EQ(Finder->FGroups[0]->FGroupNumber, 1);
    EXPECT_EQ(host.finished, 1);
    EXPECT_TRUE(host.Has("status Preparing results..."));
    // The unique size leaves before any content is read; junk after it.
    EXPECT_EQ(LogCount("Processing file: "), 5);

    Scan(Options(fmFileSize));
    EXPECT_EQ(Groups(), GroupSets({{"X/a.wav", "Y/a copy.wav", "Y/b.wav", "Y/sub/a again.wav"}}));
    for (const TDImage* f : Finder->FGroups[0]->FItems)
        EXPECT_EQ(f->FSimilarity, 1.0f);
    EXPECT_EQ(Finder->FGroups[0]->FItems[0]->FLength, 2);
}

TEST_F(ScanTest, AudioCompareGroupsOneRecordingAndDropsWhatCannotBeFingerprinted)
{
    for (const char* n : {"a.wav", "a.flac", "a.mp3", "b.wav", "short_a.flac", "silence.flac"})
        Copy(Fixture(n), QStringLiteral("M/") + n);
    m_dir.write("M/empty.mp3", "");
    m_dir.write("M/junk.mp3", QByteArray(4096, 'x'));
    Folder("M");
    Scan(Options(fmAudioCompare));
    EXPECT_EQ(Groups(), GroupSets({{"M/a.flac", "M/a.mp3", "M/a.wav"}}));
    // Seven collected (not the empty one); the three without a fingerprint
    // left before comparing.
    EXPECT_EQ(Finder->FFileCount, 4);
    EXPECT_EQ(Finder->FPhase, spDone);
    EXPECT_EQ(host.finished, 1);
}

TEST_F(ScanTest, SelfScanFlagKeepsFilesOfOneFolderApartAndTheAutoCheckFlagDoesNot)
{
    const QString a = Tone("S/a.wav", 1);
    Copy(a, "S/a2.wav");
    Copy(a, "T/a3.wav");
    Tone("V/v1.wav", 2);
    Copy(m_dir.file("V/v1.wav"), "V/v2.wav");
    Folder("S", 1 << kFolderNoSelfScanBit);
    Folder("V", 1 << kFolderNoAutoCheckBit);
    Scan(Options(fmIdenticalFiles));
    EXPECT_EQ(Groups(), GroupSets({{"V/v1.wav", "V/v2.wav"}}));

    // Across folders they are compared; a2 then joins through a3, as the
    // group rule has it.
    Folder("T");
    Scan(Options(fmIdenticalFiles));
    EXPECT_EQ(Groups(), GroupSets({{"S/a.wav", "S/a2.wav", "T/a3.wav"}, {"V/v1.wav", "V/v2.wav"}}));
}

TEST_F(ScanTest, FoldersListedTwiceNestedOrLinkedAreWalkedOnce)
{
    const QString a = Tone("R/a.wav", 1);
    Copy(a, "R/sub/b.wav");
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.file("R")).constData(), QFile::encodeName(m_dir.file("link")).constData()), 0);
    Folder("R/sub");
    Folder("R");
    Folder("R");
    Folder("link");
    Folder("missing");
    Scan(Options(fmIdenticalFiles));
    // Each file once: no file is its own duplicate.
    EXPECT_EQ(Groups(), GroupSets({{"R/sub/b.wav", "R/a.wav"}}));
    EXPECT_EQ(Finder->FFileCount, 2);
}

// What the walk passed over (here links that lead nowhere; a folder that
// cannot be listed goes the same way) is told with the results, whether or
// not the log is on; the rest is scanned. So are the listed folders that
// cannot be walked: one that is gone (a drive not plugged in), a link that
// leads nowhere, a name that is no folder; a scan that found nothing there
// would otherwise read as one that looked.
TEST_F(ScanTest, WhatTheWalkPassedOverIsToldWithTheResults)
{
    Copy(Tone("R/a.wav", 1), "R/b.wav");
    for (const char* link : {"R/gone", "R/gone.wav", "dangling"})
        ASSERT_EQ(::symlink(QFile::encodeName(m_dir.file("nothing")).constData(), QFile::encodeName(m_dir.file(link)).constData()), 0);
    ASSERT_TRUE(qmtest::writeFile(m_dir.file("plain"), "x"));
    for (const char* listed : {"R", "gone", "dangling", "plain"})
        Folder(listed);
    Scan(Options(fmIdenticalFiles));
    EXPECT_EQ(Groups(), GroupSets({{"R/a.wav", "R/b.wav"}}));
    EXPECT_EQ(Finder->FUnreadFiles.PassedOverSummaryLines(),
              QStringList({"WARNING: 2 folders cannot be listed and were passed over; what they hold was not scanned:",
                           "    " + m_dir.file("gone") + "/ (no longer there)",
                           "    " + m_dir.file("plain") + "/ (not a folder)", QString(),
                           "WARNING: 3 links lead nowhere and were passed over:", "    " + m_dir.file("dangling"),
                           "    " + m_dir.file("R/gone"), "    " + m_dir.file("R/gone.wav")}));
}

TEST_F(ScanTest, FilterLeavesFilesOutOfTheScan)
{
    class NoCopies : public TFindFileFilter {
    public:
        bool IsEnabled() const override { return true; }
        int Mode() const override { return 0; }
        bool Matches(const QString&, const TSearchRec& e) const override { return e.Name.contains("copy"); }
        QStringList Folders() const override { return {}; }
    } filter;
    const QString a = Tone("F/a.wav", 1);
    Copy(a, "F/copy.wav");
    Copy(a, "F/b.wav");
    Folder("F");
    TScanOptions o = Options(fmIdenticalFiles);
    o.Filter = &filter;
    Scan(o);
    EXPECT_EQ(Groups(), GroupSets({{"F/a.wav", "F/b.wav"}}));
}

TEST_F(ScanTest, SettingsGiveTheOptionsAndTheFilterWhoseSkippedFoldersTheWalkerKeeps)
{
    TSettings settings;
    settings.FindMode = fmIdenticalFiles;
    settings.Filter().EnableFilter = true;
    settings.Filter().FilterMode = fmExcludeMatches;
    settings.Filter().SetFolders({m_dir.file("E/sub")});
    const TScanOptions o = ScanOptionsFromSettings(settings);
    EXPECT_EQ(o.FindMode, fmIdenticalFiles);
    EXPECT_EQ(o.Filter, &settings.Filter());
    EXPECT_TRUE(o.FileMasks.contains("*.flac"));
    EXPECT_EQ(o.CacheFolder, settings.CacheFolder);

    const QString a = Tone("E/a.wav", 1);
    Copy(a, "E/b.wav");
    Copy(a, "E/sub/d.wav");
    ASSERT_EQ(qmtest::run("sox", {a, m_dir.file("E/sub/c.flac")}).exitCode, 0);
    Folder("E");
    FileFinder = std::make_unique<TFindFile>();
    Scan(o);
    EXPECT_EQ(Groups(), GroupSets({{"E/a.wav", "E/b.wav"}}));
    EXPECT_EQ(FileFinder->FilterSkippedFolders, QStringList({m_dir.file("E/sub/")}));
    // The scan leaves the window's walker clean for its cache listing.
    EXPECT_TRUE(FileFinder->Folders.isEmpty());
    EXPECT_FALSE(FileFinder->OnNewFileEvent);
    FileFinder.reset();
}

TEST_F(ScanTest, TagMethodComparesTheTagsTheReaderGives)
{
    Tone("G/one.wav", 1);
    Tone("G/two.wav", 2);
    Tone("G/three.wav", 3);
    Tone("G/untagged.wav", 1);
    Folder("G");
    TScanOptions o = Options(fmSimilarTags);
    o.Tags.TagTypes = tkTitle | tkArtist;
    o.Tags.TitleSimilarity = 100;
    o.Tags.ArtistSimilarity = 80;
    const std::map<QString, std::pair<QString, QString>> tags = {
        {"one.wav", {"Song", "The Band"}}, {"two.wav", {"SONG", "The Bands"}}, {"three.wav", {"Song", "Other"}}};
    o.ReadTags = [&](TDImage& f) {
        const auto it = tags.find(f.FFileName);
        if (it == tags.end())
            return;
        f.FTitle = it->second.first;
        f.FArtist = it->second.second;
        f.FHasTitle = f.FHasArtist = true;
    };
    Scan(o);
    EXPECT_EQ(Groups(), GroupSets({{"G/one.wav", "G/two.wav"}}));
}

TEST_F(ScanTest, TagMethodReadsTagsThroughTheTagFrontEnd)
{
    const QString wav = Tone("src.wav", 1);
    const std::pair<const char*, const char*> files[] = {
        {"one.mp3", "Song"}, {"two.mp3", "SONG"}, {"three.mp3", "Another"}};
    QDir().mkpath(m_dir.file("H"));
    for (const auto& [name, title] : files) {
        const auto r = qmtest::run("lame", {"--quiet", "--tt", title, "--ta", "Band", wav, m_dir.file(QStringLiteral("H/") + name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    Folder("H");
    TScanOptions o = Options(fmSimilarTags);
    o.Tags.TagTypes = tkTitle;
    o.Tags.TitleSimilarity = 100;
    Scan(o);
    EXPECT_EQ(Groups(), GroupSets({{"H/one.mp3", "H/two.mp3"}}));
    EXPECT_EQ(Finder->FGroups[0]->FItems[1]->FTitleSimilarity, 1.0f);
}

TEST_F(ScanTest, EqualSizeMethodAlsoReadsTheFourTags)
{
    const QString wav = Tone("src.wav", 1);
    QDir().mkpath(m_dir.file("T"));
    const auto r = qmtest::run("lame", {"--quiet", "--tt", "Title", "--ta", "Artist", "--tl", "Album", "--tg", "Rock",
                                        wav, m_dir.file("T/a.mp3")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    Copy(m_dir.file("T/a.mp3"), "T/b.mp3");
    Folder("T");
    Scan(Options(fmFileSize));
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    for (const TDImage* f : Finder->FGroups[0]->FItems) {
        EXPECT_EQ(f->FTitle, "Title");
        EXPECT_EQ(f->FArtist, "Artist");
        EXPECT_EQ(f->FAlbum, "Album");
        EXPECT_EQ(f->FGenre, "Rock");
        EXPECT_TRUE(f->FHasTitle && f->FHasArtist && f->FHasAlbum && f->FHasGenre);
    }
}

TEST_F(ScanTest, LongMembersArePrunedWhenAskedTo)
{
    // Equal sizes, durations 6, 4 and 3 s (16-bit mono at three rates).
    Tone("P/six.wav", 6, 8000);
    Tone("P/four.wav", 4, 12000);
    Tone("P/three.wav", 3, 16000);
    Folder("P");
    TScanOptions o = Options(fmFileSize);
    o.NotDuplicateEnabled = true;
    o.NotDuplicateDiff = 1;
    Scan(o);
    // Six is 3 s longer than the shortest and leaves its group, not the list.
    EXPECT_EQ(Groups(), GroupSets({{"P/four.wav", "P/three.wav"}}));
    EXPECT_EQ(Finder->FFiles.size(), 3u);

    o.NotDuplicateDiff = 0;
    Scan(o);
    EXPECT_TRUE(Finder->FGroups.empty());
    EXPECT_EQ(Finder->FFiles.size(), 3u);
    for (const auto& f : Finder->FFiles)
        EXPECT_EQ(f->FGroup, nullptr);
}

TEST_F(ScanTest, EmptyFolderListEndsAtOnce)
{
    Finder->FPhase = spIdle;
    Scan(Options(fmFileSize));
    EXPECT_EQ(Finder->FPhase, spIdle);
    EXPECT_EQ(host.finished, 1);
    EXPECT_TRUE(host.Calls().isEmpty());
}

TEST_F(ScanTest, StopWhileCollecting)
{
    Tone("C/a.wav", 1);
    Copy(m_dir.file("C/a.wav"), "C/sub/b.wav");
    Folder("C");
    RestartLog();
    TDFinderThread thread(host, Options(fmIdenticalFiles));
    thread.Pause();
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Paused(); }));
    EXPECT_EQ(Finder->FPhase, spCollecting);  // waiting in the first folder
    AbortScan = true;
    thread.WaitFor();
    EXPECT_EQ(Finder->FPhase, spDone);
    EXPECT_EQ(Finder->FFileCount, 0);
    EXPECT_TRUE(Finder->FGroups.empty());
    EXPECT_EQ(LogCount("Aborted by user"), 2);
}

TEST_F(ScanTest, StopWhileLoadingKeepsTheFilesWithoutGroups)
{
    const QString a = Tone("L/a.wav", 1);
    Copy(a, "L/b.wav");
    Folder("L");
    RestartLog();
    TDFinderThread thread(host, Options(fmIdenticalFiles));
    host.onLoading = [&] { thread.Pause(); };
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Paused(); }));
    EXPECT_EQ(Finder->FPhase, spLoading);
    AbortScan = true;
    thread.WaitFor();
    EXPECT_EQ(Finder->FPhase, spDone);
    EXPECT_EQ(Finder->FFiles.size(), 2u);
    EXPECT_TRUE(Finder->FGroups.empty());
    EXPECT_FALSE(host.Has("status"));
    EXPECT_EQ(LogCount("Aborted by user"), 2);
}

TEST_F(ScanTest, StopWhileComparingPreparesWhatWasFoundWithoutTheStatusText)
{
    const QString a = Tone("K/a.wav", 1);
    Copy(a, "K/b.wav");
    Folder("K");
    TDFinderThread thread(host, Options(fmIdenticalFiles));
    host.onComparing = [&] { thread.Pause(); };
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Paused(); }));
    EXPECT_EQ(Finder->FPhase, spComparing);
    AbortScan = true;
    thread.WaitFor();
    EXPECT_EQ(Finder->FPhase, spDone);
    EXPECT_TRUE(Finder->FGroups.empty());
    EXPECT_TRUE(Finder->FFiles.empty());  // files in no group are freed
    EXPECT_FALSE(host.Has("status"));
}

// Titles of 150,000 random letters, which the tag reader accepts: a Pause
// or a Stop made while they are compared at a threshold under 100 takes
// hold before the next row, not when the comparing would end. Three files
// make two rows; the Pause or Stop comes as the first row is done.
class LongTagScanTest : public ScanTest {
protected:
    TScanOptions LongTitles()
    {
        std::mt19937 random(150000);
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            Tone(QStringLiteral("T/") + name, 1);
            QString title(150000, Qt::Uninitialized);
            for (QChar& c : title)
                c = QChar(char16_t(u'a' + random() % 26));
            m_titles[name] = title;
        }
        Folder("T");
        TScanOptions o = Options(fmSimilarTags);
        o.Tags.TagTypes = tkTitle;
        o.Tags.TitleSimilarity = 50;
        o.ReadTags = [this](TDImage& f) {
            f.FTitle = m_titles.at(f.FFileName);
            f.FHasTitle = true;
        };
        o.RowsHandedOver = [this](std::int32_t end) {
            m_rowsDone = end;
            if (end == 1 && m_afterFirstRow)
                m_afterFirstRow();
        };
        return o;
    }
    // Rows compared so far.
    std::atomic<std::int32_t> m_rowsDone{0};
    // Called on the scan thread when the first row is compared.
    std::function<void()> m_afterFirstRow;

private:
    std::map<QString, QString> m_titles;
};

TEST_F(LongTagScanTest, PauseTakesHoldWhileLongTagTextsAreCompared)
{
    TDFinderThread thread(host, LongTitles());
    m_afterFirstRow = [&thread] { thread.Pause(); };
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Paused() || thread.Finished(); }));
    EXPECT_TRUE(thread.Paused());
    EXPECT_EQ(m_rowsDone, 1) << "held before the second row";
    EXPECT_EQ(Finder->FPhase, spComparing);
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(m_rowsDone, 2);
    EXPECT_EQ(Finder->FPhase, spDone);
}

TEST_F(LongTagScanTest, StopTakesHoldWhileLongTagTextsAreCompared)
{
    TDFinderThread thread(host, LongTitles());
    m_afterFirstRow = [] { AbortScan = true; };
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(m_rowsDone, 1) << "the second row was compared all the same";
    EXPECT_EQ(Finder->FPhase, spDone);
    EXPECT_FALSE(host.Has("status"));
}

TEST_F(ScanTest, StopWhileComparingAcousticallyKeepsTheFinishedRows)
{
    // Rows go to the workers in bands. In name order: a.flac and a.wav (a
    // pair in the first band), 62 copies of a third recording (one group
    // from the first band; the second band adds nothing), then z1.wav and
    // z2.wav, a pair that only the third band finds.
    const int kBand = TCompareRows::kBandRows;
    for (const char* n : {"a.wav", "a.flac"})
        Copy(Fixture(n), QStringLiteral("Q/") + n);
    const QString m = m_dir.file("m.wav");
    const auto r = qmtest::run("sox", {"-q", "-n", "-r", "8000", "-c", "1", "-b", "16", m, "synth", "31", "sawtooth",
                                       "200-1200", "square", "440-330", "sine", "1500-500", "tremolo", "2", "50", "vol",
                                       "0.3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const int copies = 2 * kBand - 2;
    for (int i = 0; i < copies; ++i)
        Copy(m, QStringLiteral("Q/m%1.wav").arg(i, 2, 10, QLatin1Char('0')));
    Copy(Fixture("b.wav"), "Q/z1.wav");
    Copy(Fixture("b.wav"), "Q/z2.wav");
    Folder("Q");
    host.cacheName = "Default";  // the second scan decodes nothing
    TScanOptions o = Options(fmAudioCompare);
    // One worker: the second band is handed over only once the first has
    // finished. Stopping then leaves the third band out.
    o.Workers = 1;
    o.RowsHandedOver = [kBand](std::int32_t end) {
        if (end == 2 * kBand)
            AbortScan = true;
    };
    Scan(o);
    EXPECT_EQ(Finder->FPhase, spDone);
    std::set<QString> copiesOfM;
    for (int i = 0; i < copies; ++i)
        copiesOfM.insert(QStringLiteral("Q/m%1.wav").arg(i, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(Groups(), GroupSets({{"Q/a.flac", "Q/a.wav"}, copiesOfM}));
    EXPECT_FALSE(host.Has("status"));

    // Unstopped, the same scan also finds the last pair.
    o.RowsHandedOver = nullptr;
    Scan(o);
    EXPECT_EQ(Groups(), GroupSets({{"Q/a.flac", "Q/a.wav"}, copiesOfM, {"Q/z1.wav", "Q/z2.wav"}}));
}

TEST_F(ScanTest, PauseHoldsTheScanAndResumeFinishesIt)
{
    const QString a = Tone("Z/a.wav", 1);
    Copy(a, "Z/b.wav");
    Folder("Z");
    TDFinderThread thread(host, Options(fmIdenticalFiles));
    host.onLoading = [&] { thread.Pause(); };
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Paused(); }));
    // Paused tells that the thread waits in the pause, which it leaves only
    // on Resume or Stop: the first file is not loaded yet.
    EXPECT_EQ(Finder->FProgress, 0);
    EXPECT_EQ(Finder->FPhase, spLoading);
    thread.Resume();
    thread.WaitFor();
    EXPECT_FALSE(thread.Paused());
    EXPECT_EQ(Groups(), GroupSets({{"Z/a.wav", "Z/b.wav"}}));
}

TEST_F(ScanTest, CacheThatCannotBeSavedStillGivesTheGroups)
{
    for (const char* n : {"a.wav", "a.flac"})
        Copy(Fixture(n), QStringLiteral("A/") + n);
    Folder("A");
    host.cacheName = "Default";
    // The data file's place is taken by a folder: the save must fail.
    QDir().mkpath(m_dir.file("caches/Default.dat"));
    Scan(Options(fmAudioCompare));
    EXPECT_TRUE(host.Has("error ")) << host.Calls().join('\n').toStdString();
    EXPECT_EQ(Groups(), GroupSets({{"A/a.flac", "A/a.wav"}}));
    EXPECT_EQ(FingerprintCache, nullptr);
}

TEST_F(ScanTest, CachedFilesAreNotDecodedAgainUntilWritten)
{
    for (const char* n : {"a.wav", "a.flac"})
        Copy(Fixture(n), QStringLiteral("A/") + n);
    Folder("A");
    host.cacheName = "Default";
    Scan(Options(fmAudioCompare));
    EXPECT_EQ(LogCount("Loading \""), 2);
    Scan(Options(fmAudioCompare));
    EXPECT_EQ(LogCount("Loading \""), 0);
    EXPECT_EQ(Groups(), GroupSets({{"A/a.flac", "A/a.wav"}}));

    // A file written since is decoded again; the other still comes from the cache.
    QFile touched(m_dir.file("A/a.wav"));
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    Scan(Options(fmAudioCompare));
    EXPECT_EQ(LogCount("Loading \""), 1);
    EXPECT_EQ(LogCount("Loading \"" + m_dir.file("A/a.wav") + "\""), 1);
    EXPECT_EQ(Groups(), GroupSets({{"A/a.flac", "A/a.wav"}}));
}

// Builds before the refusal of samples without a finite spectrum stored the
// same fingerprint (every code 3, every line 0) for each damaged float file,
// and it looks like any other record. Two different recordings whose records
// an older build left so must not come out of its cache as one group.
TEST_F(ScanTest, DegenerateRecordsOfAnOlderBuildsCacheGroupNothing)
{
    const QString a = Copy(Fixture("a.wav"), "O/a.wav");
    const QString b = Copy(Fixture("b.wav"), "O/b.wav");
    Folder("O");
    host.cacheName = "Default";
    const TCacheFileNames names = CacheFileNamesInFolder(m_dir.file("caches"), host.cacheName);
    for (const auto& [what, kind] : {std::pair{"no side file", OlderSideFile::None},
                                     std::pair{"side file of format 1", OlderSideFile::Format1}}) {
        SCOPED_TRACE(what);
        Scan(Options(fmAudioCompare));
        ASSERT_EQ(Groups(), GroupSets{});
        const QByteArray idx = qmtest::readFile(names.Idx);
        QByteArray dat = qmtest::readFile(names.Dat);
        for (const QString& path : {a, b}) {
            const std::int64_t record = RecordOffset(idx, path);
            ASSERT_GT(record, 0);
            auto* bytes = reinterpret_cast<std::uint8_t*>(dat.data() + record + kCacheAttributeBytes);
            TFingerPrint degenerate;
            ASSERT_TRUE(degenerate.FromStreamBytes(std::span<const std::uint8_t>(bytes, kFingerprintStreamSize)));
            for (int f = 0; f < kFingerprintComputedFrames; ++f) {
                for (int band = 0; band < kFingerprintCodedBands; ++band)
                    degenerate.SetBandCode(f, band, 3);
                degenerate.SetDominantLine(f, 0);
            }
            degenerate.SetBandCodeAverage(900);
            degenerate.SetDominantLineAverage(0);
            degenerate.ToStreamBytes(std::span<std::uint8_t, kFingerprintStreamSize>(bytes, kFingerprintStreamSize));
        }
        ASSERT_TRUE(qmtest::writeFile(names.Dat, dat));
        MakeCacheOfAnOlderBuild(names, kind);

        Scan(Options(fmAudioCompare));
        EXPECT_EQ(Groups(), GroupSets{});
        EXPECT_EQ(LogCount("Loading \""), 2);
        // Decoded once: the records now hold what the files sound like.
        Scan(Options(fmAudioCompare));
        EXPECT_EQ(LogCount("Loading \""), 0);
        EXPECT_EQ(Groups(), GroupSets{});
    }
}

namespace {

// Bytes this process has read from files so far.
std::int64_t BytesReadByThisProcess()
{
    const QByteArray io = qmtest::readFile(QStringLiteral("/proc/self/io"));
    for (const QByteArray& line : io.split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

// Stop while a file is being decoded: the decode ends there, the scan ends
// without groups, and the file leaves no record in the cache (the next scan
// decodes it whole) and no word of a fault, for nothing is wrong with it.
TEST_F(ScanTest, FileStoppedInTheMiddleOfItsDecodeJoinsNoGroupAndLeavesNoRecord)
{
    const QString a = Copy(Fixture("a.wav"), "S/a.wav");
    const QString flac = Copy(Fixture("a.flac"), "S/a.flac");
    // Recording A after some 24 hours of silence (a sparse file): decoding it
    // to its sound takes far longer than the test waits, so a scan that
    // ends has been stopped in the middle of it.
    const QByteArray wav = qmtest::readFile(a);
    const qsizetype dataAt = wav.indexOf("data");
    ASSERT_GT(dataAt, 0);
    const QByteArray sound = wav.mid(dataAt + 8);
    constexpr std::uint32_t kSilentBytes = 0xF0000000u;
    QByteArray header = wav.left(dataAt + 8);
    qToLittleEndian<std::uint32_t>(kSilentBytes + std::uint32_t(sound.size()), header.data() + dataAt + 4);
    qToLittleEndian<std::uint32_t>(std::uint32_t(header.size() - 8) + kSilentBytes + std::uint32_t(sound.size()),
                                   header.data() + 4);
    const QString longWav = m_dir.file("S/long.wav");
    {
        QFile f(longWav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(header), header.size());
        ASSERT_TRUE(f.seek(header.size() + qint64(kSilentBytes)));
        ASSERT_EQ(f.write(sound), sound.size());
    }
    Folder("S");
    host.cacheName = "Default";
    RestartLog();
    TDFinderThread thread(host, Options(fmAudioCompare));
    thread.Start();
    // The two short files are done and the long one is deep in its silence.
    ASSERT_TRUE(WaitUntil([&] {
        return LogCount("Loaded \"") == 2 && LogCount("Loading \"" + longWav + "\"") == 1;
    })) << LogText().toStdString();
    const std::int64_t before = BytesReadByThisProcess();
    ASSERT_GE(before, 0);
    const bool midFile = WaitUntil([&] { return BytesReadByThisProcess() - before > (64 << 20); });
    AbortScan = true;
    ASSERT_TRUE(midFile) << "the long file is not being read";
    ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); })) << "Stop does not end the decode";
    thread.WaitFor();

    EXPECT_EQ(Groups(), GroupSets{});
    EXPECT_EQ(LogCount("Loaded \"" + longWav), 0);
    EXPECT_EQ(LogCount("ERROR"), 0) << LogText().toStdString();
    EXPECT_EQ(Finder->FUnreadFiles.Total(), 0);
    // The cache was saved with what was read whole, and nothing of the rest.
    TStorage cache(CacheFileNamesInFolder(m_dir.file("caches"), host.cacheName));
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_NE(cache.Find(a), nullptr);
    EXPECT_NE(cache.Find(flac), nullptr);
    EXPECT_EQ(cache.Find(longWav), nullptr);
}

TEST_F(ScanTest, HarnessRunsAScanAndPrintsTheGroups)
{
    const QString a = Tone("W/x/a.wav", 1);
    Copy(a, "W/y/b.wav");
    Copy(a, "W/y/c.wav");
    Tone("W/x/d.wav", 2);
    const auto r = qmtest::run(qmtest::toolPath("scanharness"),
                               {"--method", "identical", "--project", m_dir.file("out.qmpf"),
                                m_dir.file("W/x"), m_dir.file("W/y") + "=2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("phase 3 files 3 groups 1\ngroup 1\n1\t%1\n1\t%2\n1\t%3\n")
                  .arg(m_dir.file("W/x/a.wav"), m_dir.file("W/y/b.wav"), m_dir.file("W/y/c.wav")));

    // The project it saved reads back with the folders' flags.
    TProject project;
    QString error;
    ASSERT_TRUE(project.Load(m_dir.file("out.qmpf"), error)) << error.toStdString();
    ASSERT_EQ(Finder->FFolders.size(), 2u);
    EXPECT_EQ(Finder->FFolders[1].Flags, 2);
    ASSERT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Finder->FGroups[0]->Count(), 3);

    EXPECT_EQ(qmtest::run(qmtest::toolPath("scanharness"), {"--method", "nonsense", m_dir.file("W")}).exitCode, 2);
}

namespace {

// Sets a file's last-write time into the past, so that a later write is
// sure to change it whatever the clock's resolution.
void SetOldTime(const QString& path)
{
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

TEST_F(ScanTest, FileReplacedAfterListingLeavesNoRecordUnderItsListedTimes)
{
    // x.wav is listed; before its decode job runs, another recording is
    // renamed over it, as a tag editor or a sync tool saves. The listed file
    // comes back afterwards, with the size and time it was listed with.
    const QString x = Copy(Fixture("a.wav"), "M/x.wav");
    Copy(Fixture("a.flac"), "M/y.flac");
    Copy(Fixture("b.wav"), "aside/b.wav");
    Folder("M");
    host.cacheName = "Default";
    host.onLoading = [&] {
        ASSERT_EQ(::rename(QFile::encodeName(x).constData(), QFile::encodeName(m_dir.file("aside/x.wav")).constData()), 0);
        ASSERT_EQ(::rename(QFile::encodeName(m_dir.file("aside/b.wav")).constData(), QFile::encodeName(x).constData()), 0);
    };
    Scan(Options(fmAudioCompare));
    EXPECT_EQ(Groups(), GroupSets{});
    EXPECT_EQ(Finder->FUnreadFiles.Names(TUnreadReason::Changed), QStringList{x});
    EXPECT_EQ(LogCount("\"" + x + "\" :changed while being read"), 1) << LogText().toStdString();

    host.onLoading = nullptr;
    ASSERT_EQ(::rename(QFile::encodeName(m_dir.file("aside/x.wav")).constData(), QFile::encodeName(x).constData()), 0);
    Scan(Options(fmAudioCompare));
    // Decoded now, not taken from a record of the other recording.
    EXPECT_EQ(LogCount("Loading \"" + x + "\""), 1);
    EXPECT_EQ(Groups(), GroupSets({{"M/x.wav", "M/y.flac"}}));
    EXPECT_EQ(Finder->FUnreadFiles.Total(), 0);
}

TEST_F(ScanTest, FifoInPlaceOfAListedFileNeitherHangsTheScanNorJoinsAGroup)
{
    const struct {
        const char* what;
        int method;
        bool beforeComparing;  // else before loading
    } cases[] = {
        {"identical files, before loading", fmIdenticalFiles, false},
        {"equal sizes, before loading", fmFileSize, false},
        {"identical files, before comparing", fmIdenticalFiles, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Finder->Reset();
        const QString folder = QStringLiteral("F%1").arg(n++);
        // Two blocks each, so that comparing reads the second one.
        const QString a = Tone(folder + "/a.wav", 3);
        const QString b = Copy(a, folder + "/b.wav");
        Folder(folder);
        const auto fifo = [b] {
            ASSERT_TRUE(QFile::remove(b));
            ASSERT_EQ(::mkfifo(QFile::encodeName(b).constData(), 0644), 0);
        };
        host.onLoading = c.beforeComparing ? std::function<void()>() : fifo;
        host.onComparing = c.beforeComparing ? fifo : std::function<void()>();

        RestartLog();
        TDFinderThread thread(host, Options(c.method));
        thread.Start();
        bool ended = WaitUntil([&] { return thread.Finished(); });
        if (!ended) {
            // Stop, as the window's button does; then free a reader that
            // waits for a writer, so that the test itself ends.
            AbortScan = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ADD_FAILURE() << "the scan hangs on the FIFO; Stop " << (thread.Finished() ? "ended it" : "did not end it");
            const int fd = ::open(QFile::encodeName(b).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        thread.WaitFor();
        EXPECT_EQ(Groups(), GroupSets{});
        EXPECT_EQ(Finder->FUnreadFiles.Names(TUnreadReason::NotRegular), QStringList{b});
        host.onLoading = nullptr;
        host.onComparing = nullptr;
    }
}

TEST_F(ScanTest, FileEditedInPlaceAfterItsFirstBlockWasReadIsNoLongerIdentical)
{
    // A tag editor saves in place: same size, other bytes at the start,
    // after the first block was hashed while loading.
    const struct {
        const char* what;
        int seconds;
    } cases[] = {{"one block", 1}, {"two blocks", 3}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Finder->Reset();
        const QString folder = QStringLiteral("E%1").arg(n++);
        const QString a = Tone(folder + "/a.wav", c.seconds);
        const QString b = Copy(a, folder + "/b.wav");
        SetOldTime(a);
        SetOldTime(b);
        Folder(folder);
        host.onComparing = [b] {
            QFile f(b);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(100));
            ASSERT_EQ(f.write("edited"), 6);
        };
        Scan(Options(fmIdenticalFiles));
        EXPECT_EQ(Groups(), GroupSets{});
        EXPECT_EQ(Finder->FUnreadFiles.Names(TUnreadReason::Changed), QStringList{b});
        EXPECT_EQ(LogCount("\"" + b + "\" :changed while being read"), 1);
        host.onComparing = nullptr;
    }
}

namespace {

// Puts from in to's place, the way a tag editor or a sync tool saves.
void RenameOver(const QString& from, const QString& to)
{
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

// The record of a file as the walker lists it.
std::unique_ptr<TDImage> Listed(const QString& path)
{
    qm::fs::FileStatus st;
    EXPECT_TRUE(qm::fs::fileStatus(path, st));
    const QFileInfo info(path);
    auto f = std::make_unique<TDImage>(info.path(), info.fileName(), st.Size, st.LastWriteTime, st.CreationTime,
                                       st.LastAccessTime);
    f->SetIdentity(st.Device, st.Inode, st.ChangeTime);
    return f;
}

// Sets the tag reader's open hook for a scope.
struct TagOpenHook {
    explicit TagOpenHook(std::function<void(const QString&)> hook)
    {
        qm::tags::BeforeOpenForReadHook = std::move(hook);
    }
    ~TagOpenHook() { qm::tags::BeforeOpenForReadHook = nullptr; }
};

} // namespace

TEST_F(ScanTest, AttributesComeFromTheListedFileOrNotAtAll)
{
    // The methods other than Audio Compare open a listed file again by its
    // name for its length, rate and size; by then the name may reach another
    // file, or the file may have been written to.
    const struct {
        const char* what;
        int change;  // 0 none, 1 another file renamed over it, 2 appended to
    } cases[] = {{"unchanged", 0}, {"another file in its place", 1}, {"written to", 2}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("L%1").arg(n++);
        const QString x = Tone(folder + "/x.wav", 2);
        const QString y = Tone(folder + "-aside/y.wav", 3);
        SetOldTime(x);
        const std::unique_ptr<TDImage> f = Listed(x);
        const std::int64_t listedSize = f->FSize;
        if (c.change == 1) {
            RenameOver(y, x);
        } else if (c.change == 2) {
            QFile file(x);
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_EQ(file.write(QByteArray(16000, '\0')), 16000);
        }
        const auto stream = OpenAudioStream(x, kPlainDecodeFlags);
        ASSERT_TRUE(stream);
        if (c.change == 0) {
            EXPECT_TRUE(ReadAudioAttributes(stream.get(), *f));
            EXPECT_EQ(f->FLength, 2);
            EXPECT_EQ(f->FSize, listedSize);
            EXPECT_FALSE(f->FChanged);
        } else {
            EXPECT_FALSE(ReadAudioAttributes(stream.get(), *f));
            EXPECT_TRUE(f->FChanged);
            EXPECT_EQ(f->FSize, listedSize);
        }
    }

    // Protected and ringtone containers are read through MediaInfo, which
    // opens the name again too.
    if (!mediainfo::MediaInfoLibrary::shared().isLoaded())
        GTEST_SKIP() << "libmediainfo is not installed";
    const QString m4r = Copy(Fixture("a.m4a"), "R/x.m4r");
    const std::unique_ptr<TDImage> p = Listed(m4r);
    EXPECT_TRUE(ReadAudioAttributes(nullptr, *p));
    EXPECT_EQ(p->FLength, 31);
    RenameOver(Copy(Fixture("a.m4a"), "R-aside/y.m4r"), m4r);
    EXPECT_FALSE(ReadAudioAttributes(nullptr, *p));
    EXPECT_TRUE(p->FChanged);
}

TEST_F(ScanTest, FileReplacedBeforeItsAttributesOrTagsAreReadLeavesTheTagScan)
{
    // a.mp3 and b.mp3 differ in title; r.mp3, kept aside, has a's title.
    // After b.mp3 was listed, r.mp3 or a FIFO takes its place before the
    // scan reads b's attributes or its tags: b must leave the scan, counted,
    // never be grouped with a through another file's title, and a FIFO must
    // not hold the scan thread.
    const QString wav = Tone("src.wav", 1);
    const struct {
        const char* what;
        bool beforeTags;  // else at the start of loading, before the attributes
        bool fifo;        // else the other recording
        TUnreadReason reason;
    } cases[] = {
        {"another file before the attributes", false, false, TUnreadReason::Changed},
        {"another file before the tags", true, false, TUnreadReason::Changed},
        {"a FIFO before the tags", true, true, TUnreadReason::NotRegular},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Finder->Reset();
        const QString folder = QStringLiteral("T%1").arg(n++);
        const auto mp3 = [&](const QString& name, const char* title) {
            const QString path = m_dir.file(name);
            QDir().mkpath(QFileInfo(path).path());
            const auto r = qmtest::run("lame", {"--quiet", "--tt", title, "--ta", "Band", wav, path});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            return path;
        };
        mp3(folder + "/a.mp3", "Song");
        const QString b = mp3(folder + "/b.mp3", "Other");
        const QString r = mp3(folder + "-aside/r.mp3", "Song");
        Folder(folder);
        const auto swap = [&] {
            if (!c.fifo) {
                RenameOver(r, b);
                return;
            }
            ASSERT_TRUE(QFile::remove(b));
            ASSERT_EQ(::mkfifo(QFile::encodeName(b).constData(), 0644), 0);
        };
        bool swapped = false;
        host.onLoading = c.beforeTags ? std::function<void()>() : std::function<void()>(swap);
        TagOpenHook hook([&](const QString& path) {
            if (c.beforeTags && path == b && !swapped) {
                swapped = true;
                swap();
            }
        });
        TScanOptions o = Options(fmSimilarTags);
        o.Tags.TagTypes = tkTitle;
        o.Tags.TitleSimilarity = 100;

        RestartLog();
        TDFinderThread thread(host, o);
        thread.Start();
        if (!WaitUntil([&] { return thread.Finished(); })) {
            // Stop, then free a reader that waits for a writer, so that the
            // test itself ends.
            AbortScan = true;
            ADD_FAILURE() << "the scan hangs on the FIFO";
            const int fd = ::open(QFile::encodeName(b).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        thread.WaitFor();
        EXPECT_EQ(Groups(), GroupSets{});
        EXPECT_EQ(Finder->FUnreadFiles.Names(c.reason), QStringList{b});
        EXPECT_EQ(Finder->FUnreadFiles.Total(), 1);
        host.onLoading = nullptr;
    }
}

TEST_F(ScanTest, LoadingOnSeveralWorkersGivesTheOutcomeOfOne)
{
    // Enough files that several workers read side by side. Two sets of
    // copies and a file that is no audio share one size; before loading,
    // one copy goes, and so does the first of the two files of another size,
    // which leaves the other alone in its size. Which files leave, what is
    // noted and logged, in which order, and the groups must not depend on how many
    // workers read.
    const QString a = Tone("P/a.wav", 2);
    const QString b = Tone("P/b.wav", 2, 8000, "880");
    const QString m = Tone("P/m.wav", 3);
    for (int i = 0; i < 30; ++i)
        Copy(i % 3 ? a : b, QStringLiteral("P/c%1.wav").arg(i, 2, 10, QLatin1Char('0')));
    m_dir.write("P/junk.wav", QByteArray(QFileInfo(a).size(), 'j'));
    const QString m2 = Copy(m, "P/m2.wav");
    Folder("P");
    const QString gone = m_dir.file("P/c04.wav");
    host.onLoading = [&] {
        ASSERT_TRUE(QFile::remove(gone));
        ASSERT_TRUE(QFile::remove(m));
    };
    const auto outcome = [&](int method, int workers) {
        TScanOptions o = Options(method);
        o.Workers = workers;
        o.Tags.TagTypes = tkTitle;
        o.Tags.TitleSimilarity = 100;
        o.ReadTags = [](TDImage& f) {
            f.FTitle = f.FFileName.left(1);
            f.FHasTitle = true;
        };
        Scan(o);
        QStringList lines;
        for (const auto& g : Finder->FGroups) {
            QStringList members;
            for (const TDImage* f : g->FItems)
                members << f->FFileName;
            lines << QString::number(g->FGroupNumber) + ": " + members.join(' ');
        }
        lines << Finder->FUnreadFiles.SummaryLines();
        for (const QString& line : LogText().split(u'\n'))
            if (line.startsWith("Processing file") || line.contains("ERROR"))
                lines << line;
        QFile::copy(a, gone);
        QFile::copy(m2, m);
        return lines;
    };
    for (const int method : {int(fmIdenticalFiles), int(fmFileSize), int(fmSimilarTags)}) {
        SCOPED_TRACE(method);
        const QStringList one = outcome(method, 1);
        EXPECT_EQ(outcome(method, 4), one);
        EXPECT_GE(Finder->FGroups.size(), 1u);
        EXPECT_EQ(Finder->FUnreadFiles.Names(TUnreadReason::Missing), QStringList({gone, m}));
        if (method != fmSimilarTags) {
            EXPECT_FALSE(LogText().contains("m2.wav")) << "left alone in its size: nothing is read";
        }
    }
}
