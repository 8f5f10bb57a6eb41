// Batch runs end to end on recordings made at test time: one recording in
// every format groups together while another stays out, the cache spares the
// second run its decoding, and runs that cannot do their job say so.
#include <gtest/gtest.h>

#include "core/batch/Batch.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/services/SettingsUnit.h"
#include "core/storage/Storage.h"
#include "core/services/VXUtils.h"
#include "core/services/VXGlobals.h"
#include "BatchAudio.h"
#include "CacheTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <chrono>
#include <map>
#include <set>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

using namespace batchtest;

namespace {

QString WriteList(const qmtest::ScratchDir& dir, const QString& name, const QStringList& paths)
{
    return dir.write(name, (paths.join("\n") + "\n").toUtf8());
}

// One report block: its first file and its members with their similarities.
struct Block {
    QString First;
    std::vector<std::pair<QString, double>> Members;
    std::set<QString> All() const
    {
        std::set<QString> all{First};
        for (const auto& m : Members)
            all.insert(m.first);
        return all;
    }
};

std::vector<Block> ParseReport(const QByteArray& bytes)
{
    std::vector<Block> blocks;
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.isEmpty() || text.endsWith("\r\n"));
    for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) {
        if (line.startsWith("* DUPLICATES OF * : ")) {
            blocks.push_back({line.mid(20), {}});
            continue;
        }
        const qsizetype open = line.indexOf("(SIMILARITY "), close = line.indexOf(") *** : ");
        EXPECT_FALSE(blocks.empty());
        EXPECT_TRUE(line.startsWith(QStringLiteral("*** DUPLICATE %1 ").arg(blocks.back().Members.size() + 1)))
            << line.toStdString();
        if (blocks.empty() || open < 0 || close < 0)
            continue;
        blocks.back().Members.push_back({line.mid(close + 8), line.mid(open + 12, close - open - 12).toDouble()});
    }
    return blocks;
}

std::set<QString> Paths(const QStringList& names)
{
    std::set<QString> paths;
    for (const QString& n : names)
        paths.insert(Fixture(n));
    return paths;
}

// A batch run in this process: pools, finder and log as the program makes
// them. The groups come out the same whatever the workers' timing.
class BatchRun : public EngineTest {
protected:
    int Run(const QString& src, const QString& target = {}, double similarity = 70,
            std::chrono::milliseconds cacheLockWait = kCacheLockWait)
    {
        Finder->FSrcListFile = src;
        Finder->FTargetListFile = target;
        Finder->FReportFile = Report();
        RestartLog();
        TBatchOptions options;
        options.Similarity = similarity;
        options.CacheLockWait = cacheLockWait;
        return RunBatch(*Finder, Cache(), options);
    }
    TCacheFileNames CacheNames() const { return CacheFileNamesForPath(Cache()); }
    QString Report() const { return m_dir.file("report.txt"); }
    QString Cache() const { return m_dir.file("cache/fingerprints.x"); }
    QStringList LogLines(const QString& prefix) const
    {
        QStringList lines;
        for (const QString& l : LogText().split(u'\n'))
            if (l.startsWith(prefix))
                lines.append(l.trimmed());
        return lines;
    }
};

} // namespace

TEST_F(BatchRun, OneRecordingInEveryFormatGroupsTogetherAndAnotherStaysOut)
{
    QStringList src;
    for (const QString& n : kRecordingA)
        src.append(Fixture(n));
    src.insert(3, Fixture("b.wav"));
    ASSERT_EQ(Run(WriteList(m_dir, "src.txt", src)), kBatchExitOk);

    const auto blocks = ParseReport(qmtest::readFile(Report()));
    ASSERT_EQ(blocks.size(), 1u) << qmtest::readFile(Report()).toStdString();
    EXPECT_EQ(blocks[0].All(), Paths(kRecordingA));
    EXPECT_EQ(blocks[0].First, Fixture("a.wav"));
    for (const auto& [path, similarity] : blocks[0].Members)
        EXPECT_TRUE(similarity >= 0.7 && similarity <= 1.0) << path.toStdString() << " " << similarity;
    // The cache files take the base name of the "-db" value.
    EXPECT_TRUE(QFile::exists(m_dir.file("cache/fingerprints.idx")));
    EXPECT_TRUE(QFile::exists(m_dir.file("cache/fingerprints.dat")));
}

TEST_F(BatchRun, FilesShorterThanThirtySecondsGiveAnEmptyReport)
{
    m_dir.write("report.txt", "an old report\r\n");
    const QString src = WriteList(m_dir, "src.txt", {Fixture("short_a.flac"), Fixture("short_b.wav")});
    EXPECT_EQ(Run(src), kBatchExitOk);
    EXPECT_TRUE(QFileInfo::exists(Report()));
    EXPECT_EQ(qmtest::readFile(Report()), QByteArray());
    EXPECT_EQ(LogLines("Loading ").size(), 2);
    EXPECT_TRUE(LogLines("Loaded ").isEmpty());
}

TEST_F(BatchRun, SecondRunDecodesNothingUnchangedAndATouchedFileAgain)
{
    // Copies, so that touching one leaves the shared recordings alone.
    QStringList src;
    for (const char* n : {"a.flac", "a.mp3", "b.wav"}) {
        const QString copy = m_dir.file(n);
        ASSERT_TRUE(QFile::copy(Fixture(n), copy));
        src.append(copy);
    }
    const QString list = WriteList(m_dir, "src.txt", src);

    ASSERT_EQ(Run(list), kBatchExitOk);
    EXPECT_EQ(LogLines("Loading ").size(), 3);
    const QByteArray firstReport = qmtest::readFile(Report());
    EXPECT_EQ(ParseReport(firstReport).size(), 1u);

    ASSERT_EQ(Run(list), kBatchExitOk);
    EXPECT_TRUE(LogLines("Loading ").isEmpty()) << LogLines("Loading ").join('\n').toStdString();
    EXPECT_EQ(qmtest::readFile(Report()), firstReport);

    // A new last-write time makes the cached record stale.
    struct utimbuf times {1600000000, 1600000000};
    ASSERT_EQ(utime(QFile::encodeName(src[1]).constData(), &times), 0);
    ASSERT_EQ(Run(list), kBatchExitOk);
    EXPECT_EQ(LogLines("Loading "), QStringList{"Loading \"" + src[1] + "\""});
    EXPECT_EQ(qmtest::readFile(Report()), firstReport);
}

TEST_F(BatchRun, TargetRunListsATargetUnderEverySourceWithItsOwnSimilarity)
{
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.mp3"), Fixture("b.wav")});
    const QString target = WriteList(m_dir, "target.txt",
                                     {Fixture("a.flac"), Fixture("b.wav"), m_dir.file("missing.flac")});
    ASSERT_EQ(Run(src, target), kBatchExitOk);

    const auto blocks = ParseReport(qmtest::readFile(Report()));
    ASSERT_EQ(blocks.size(), 2u) << qmtest::readFile(Report()).toStdString();
    std::map<QString, Block> byFirst;
    for (const Block& b : blocks)
        byFirst[b.First] = b;
    ASSERT_EQ(byFirst.size(), 2u);
    // The lossless copy matches the WAV exactly; the MP3 less so. Each block
    // shows the similarity of its own match.
    ASSERT_EQ(byFirst[Fixture("a.wav")].Members.size(), 1u);
    EXPECT_EQ(byFirst[Fixture("a.wav")].Members[0].first, Fixture("a.flac"));
    EXPECT_DOUBLE_EQ(byFirst[Fixture("a.wav")].Members[0].second, 1.0);
    ASSERT_EQ(byFirst[Fixture("a.mp3")].Members.size(), 1u);
    EXPECT_EQ(byFirst[Fixture("a.mp3")].Members[0].first, Fixture("a.flac"));
    EXPECT_LT(byFirst[Fixture("a.mp3")].Members[0].second, 1.0);
    // A file in both lists is no duplicate of itself.
    EXPECT_FALSE(byFirst.count(Fixture("b.wav")));

    // A target list that is not there leaves a run of the sources with each
    // other, and says so.
    ASSERT_EQ(Run(src, m_dir.file("no-such-list.txt")), kBatchExitOk);
    EXPECT_EQ(ParseReport(qmtest::readFile(Report())).size(), 1u);
    EXPECT_EQ(LogLines("*** Error: Could not find \"-target_list\" file: " + m_dir.file("no-such-list.txt")).size(), 1)
        << LogText().toStdString();

    // So does one that is there but names no file at all.
    for (const QByteArray& empty : {QByteArray(), QByteArray("\r\n\n\r\n"), QByteArray("\xFF\xFE\r\0\n\0", 6)}) {
        const QString blank = m_dir.write("blank.txt", empty);
        ASSERT_EQ(Run(src, blank), kBatchExitOk);
        EXPECT_EQ(ParseReport(qmtest::readFile(Report())).size(), 1u);
        EXPECT_EQ(LogLines("*** Error: The \"-target_list\" file has no usable line: " + blank).size(), 1)
            << LogText().toStdString();
    }

    // A target list whose files are all missing compares nothing.
    const QString none = WriteList(m_dir, "none.txt", {m_dir.file("gone1.flac"), m_dir.file("gone2.mp3")});
    ASSERT_EQ(Run(src, none), kBatchExitOk);
    EXPECT_EQ(qmtest::readFile(Report()), QByteArray());
}

TEST_F(BatchRun, AFileListedTwiceIsNoDuplicateOfItself)
{
    const QString link = m_dir.file("link.wav");
    ASSERT_TRUE(QFile::link(Fixture("a.wav"), link));
    const QString dotted = FixtureDir() + "/./a.wav";
    const std::set<QString> expected{Fixture("a.wav"), Fixture("a.flac")};
    struct Case {
        const char* what;
        QStringList sources, targets;
    };
    const Case cases[] = {
        {"the same line twice", {Fixture("a.wav"), Fixture("a.wav"), Fixture("a.flac")}, {}},
        {"another spelling and a link", {Fixture("a.wav"), dotted, link, Fixture("a.flac")}, {}},
        {"in both lists", {Fixture("a.wav")}, {link, Fixture("a.flac")}},
    };
    for (const Case& c : cases) {
        const QString target = c.targets.isEmpty() ? QString() : WriteList(m_dir, "target.txt", c.targets);
        ASSERT_EQ(Run(WriteList(m_dir, "src.txt", c.sources), target), kBatchExitOk) << c.what;
        const auto blocks = ParseReport(qmtest::readFile(Report()));
        ASSERT_EQ(blocks.size(), 1u) << c.what << "\n" << qmtest::readFile(Report()).toStdString();
        EXPECT_EQ(blocks[0].Members.size(), 1u) << c.what;
        EXPECT_EQ(blocks[0].All(), expected) << c.what;
    }
}

// Copies whose names are not valid UTF-8 cannot be opened from a list of
// text: the run counts and names those lines instead of dropping them
// without a word, and compares the rest.
TEST_F(BatchRun, ListLinesThatAreNotValidUtf8AreCountedAndNamed)
{
    const QByteArray folder = QFile::encodeName(m_dir.path());
    ASSERT_EQ(::mkdir(QByteArray(folder + "/caf\xe9").constData(), 0755), 0);
    const QByteArray copy = qmtest::readFile(Fixture("a.wav"));
    for (const QByteArray name : {QByteArray("/caf\xe9/Sad.wav"), QByteArray("/\xff.wav")}) {
        FILE* f = std::fopen(QByteArray(folder + name).constData(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(copy.constData(), 1, size_t(copy.size()), f), size_t(copy.size()));
        std::fclose(f);
    }
    const QString src = m_dir.write("src.txt", QFile::encodeName(Fixture("a.wav")) + "\n" + folder + "/caf\xe9/Sad.wav\n"
                                                   + QFile::encodeName(Fixture("a.flac")) + "\n" + folder + "/\xff.wav\n");
    for (const bool asTargets : {false, true}) {
        SCOPED_TRACE(asTargets);
        const QString target = asTargets ? m_dir.write("target.txt", qmtest::readFile(src)) : QString();
        ASSERT_EQ(Run(asTargets ? WriteList(m_dir, "one.txt", {Fixture("a.mp3")}) : src, target), kBatchExitOk);
        const auto blocks = ParseReport(qmtest::readFile(Report()));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].All(), asTargets ? Paths({"a.mp3", "a.wav", "a.flac"}) : Paths({"a.wav", "a.flac"}));
        const QStringList named{m_dir.path() + "/caf\\xE9/Sad.wav", m_dir.path() + "/\\xFF.wav"};
        EXPECT_EQ(Finder->FUnreadFiles.PassedOver(TPassedOver::NotText), named);
        EXPECT_EQ(LogLines("*** Error: "),
                  QStringList{"*** Error: 2 lines of the list \"" + (asTargets ? target : src)
                              + "\" are not valid UTF-8 and were passed over:"});
        EXPECT_TRUE(LogText().contains("\n    " + named[0] + "\n    " + named[1])) << LogText().toStdString();
    }
}

// A line that names a link leading nowhere is counted and named as well,
// and the rest is compared.
TEST_F(BatchRun, ListLinesThatAreBrokenLinksAreCountedAndNamed)
{
    const QString link = m_dir.file("gone.wav");
    ASSERT_TRUE(QFile::link(m_dir.file("nothing.wav"), link));
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), link, Fixture("a.flac")});
    ASSERT_EQ(Run(src), kBatchExitOk);
    const auto blocks = ParseReport(qmtest::readFile(Report()));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].All(), Paths({"a.wav", "a.flac"}));
    EXPECT_EQ(Finder->FUnreadFiles.PassedOver(TPassedOver::BrokenLink), QStringList{link});
    EXPECT_EQ(LogLines("*** Error: "),
              QStringList{"*** Error: 1 line of the list \"" + src + "\" names a link that leads nowhere and was passed over:"});
    EXPECT_TRUE(LogText().contains("\n    " + link)) << LogText().toStdString();
}

TEST_F(BatchRun, RunsThatCannotDoTheirJobFailAndKeepTheOldReport)
{
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac")});
    m_dir.write("report.txt", "old\r\n");

    // The source list vanished between parsing and the run.
    EXPECT_EQ(Run(m_dir.file("vanished.txt")), kBatchExitRunFailed);
    EXPECT_EQ(LogLines("*** Error: "),
              QStringList{"*** Error: Could not find \"-src_list\" file: " + m_dir.file("vanished.txt")});

    // The cache folder cannot be made: a file stands where it would go.
    m_dir.write("blocker", "x");
    Finder->FSrcListFile = src;
    Finder->FReportFile = Report();
    EXPECT_EQ(RunBatch(*Finder, m_dir.file("blocker/sub/c.idx"), TBatchOptions{}), kBatchExitRunFailed);
    EXPECT_EQ(qmtest::readFile(Report()), "old\r\n");

    // The report cannot be written.
    Finder->FReportFile = m_dir.file("no/such/folder/report.txt");
    EXPECT_EQ(RunBatch(*Finder, Cache(), TBatchOptions{}), kBatchExitRunFailed);
    EXPECT_EQ(qmtest::readFile(Report()), "old\r\n");
}

TEST(BatchProgram, RunsWithoutDisplayOnRelativeLinesAndMakesTheCacheFolder)
{
    qmtest::ScratchDir dir;
    ASSERT_TRUE(QFile::copy(Fixture("a.wav"), dir.file("a.wav")));
    ASSERT_TRUE(QFile::copy(Fixture("a.flac"), dir.file("a.flac")));
    const QString src = dir.write("src.txt", "a.wav\r\na.flac\r\n");
    qputenv("QT_QPA_PLATFORM", "none-such");  // a batch run must not ask for a window system
    const auto r = qmtest::run("/bin/sh", {"-c", QStringLiteral("cd '%1' && exec '%2' -SRC_LIST src.txt -Log report.txt "
                                                                "-db cache/new/c.x -s 90 -p")
                                                     .arg(dir.path(), qmtest::binaryPath("/app/quavermint"))});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(qmtest::readFile(dir.file("report.txt")),
              ("* DUPLICATES OF * : " + dir.file("a.wav") + "\r\n*** DUPLICATE 1 (SIMILARITY 1.00) *** : " +
               dir.file("a.flac") + "\r\n")
                  .toUtf8());
    EXPECT_TRUE(QFile::exists(dir.file("cache/new/c.idx")));
    EXPECT_TRUE(QFile::exists(dir.file("cache/new/c.dat")));
}

TEST_F(BatchRun, CacheThatCannotBeSavedStillGivesTheReport)
{
    // A folder stands where the index file would be written.
    QDir().mkpath(m_dir.file("cache/fingerprints.idx"));
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac")});
    ASSERT_EQ(Run(src), kBatchExitOk);
    EXPECT_EQ(ParseReport(qmtest::readFile(Report())).size(), 1u);
    EXPECT_EQ(LogLines("*** Error: ").size(), 1) << LogText().toStdString();
}

// A record that says its file has no channels or lasts 0 s comes from a
// damaged cache: the file is decoded again and stays in the run, in a cache
// with record checksums and in one of the older kind alike (where every file
// is decoded again once).
TEST_F(BatchRun, FileWhoseRecordSaysNoChannelsOrNoDurationIsDecodedAgain)
{
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac")});
    struct Case {
        const char* what;
        qsizetype field;  // offset in the record
        int width;
        bool keepSums;
    } cases[] = {
        {"channels", 16, 1, true},
        {"channels, older cache", 16, 1, false},
        {"duration", 25, 4, true},
        {"duration, older cache", 25, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Run(src), kBatchExitOk);
        const QByteArray report = qmtest::readFile(Report());
        ASSERT_EQ(ParseReport(report).size(), 1u);
        QByteArray dat = qmtest::readFile(CacheNames().Dat);
        const std::int64_t record = RecordOffset(qmtest::readFile(CacheNames().Idx), Fixture("a.flac"));
        ASSERT_GT(record, 0);
        dat.replace(record + c.field, c.width, QByteArray(c.width, '\0'));
        {
            QFile f(CacheNames().Dat);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(dat);
        }
        if (!c.keepSums)
            QFile::remove(CacheSumFileName(CacheNames()));

        ASSERT_EQ(Run(src), kBatchExitOk);
        QStringList loading = LogLines("Loading ");
        loading.sort();
        QStringList decodedAgain{"Loading \"" + Fixture("a.flac") + "\""};
        if (!c.keepSums)
            decodedAgain.append("Loading \"" + Fixture("a.wav") + "\"");
        EXPECT_EQ(loading, decodedAgain);
        EXPECT_EQ(qmtest::readFile(Report()), report);
        // And the cache is whole again: a third run decodes nothing.
        ASSERT_EQ(Run(src), kBatchExitOk);
        EXPECT_TRUE(LogLines("Loading ").isEmpty());
        for (const QString& path : CacheFilePaths(CacheNames()))
            QFile::remove(path);
    }
}

// An index that cannot be read beside a data file that can: the run gives
// its report but leaves both files alone, so that they still belong together
// once the index is readable again.
TEST_F(BatchRun, UnreadableIndexLeavesTheCacheAsItWas)
{
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac")});
    ASSERT_EQ(Run(src), kBatchExitOk);
    const QByteArray report = qmtest::readFile(Report());
    const TCacheFileNames names = CacheNames();
    const QByteArray dat = qmtest::readFile(names.Dat);
    // Root reads any file: a folder stands where the index is.
    ASSERT_TRUE(QFile::rename(names.Idx, names.Idx + ".aside"));
    ASSERT_TRUE(QDir().mkdir(names.Idx));

    const QString other = WriteList(m_dir, "other.txt", {Fixture("b.wav"), Fixture("a.mp3")});
    ASSERT_EQ(Run(other), kBatchExitOk);
    const QStringList errors = LogLines("*** Error: ");
    ASSERT_EQ(errors.size(), 1) << LogText().toStdString();
    EXPECT_TRUE(errors[0].contains("was not saved")) << errors[0].toStdString();
    EXPECT_EQ(qmtest::readFile(names.Dat), dat);

    ASSERT_TRUE(QDir().rmdir(names.Idx));
    ASSERT_TRUE(QFile::rename(names.Idx + ".aside", names.Idx));
    ASSERT_EQ(Run(src), kBatchExitOk);
    EXPECT_TRUE(LogLines("Loading ").isEmpty()) << LogText().toStdString();
    EXPECT_EQ(qmtest::readFile(Report()), report);
}

// Two runs on one cache: the one that finds it held waits, then goes on
// without saving and says so; the files stay those of the run holding it.
TEST_F(BatchRun, RunThatFindsTheCacheHeldGoesOnWithoutSaving)
{
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac")});
    ASSERT_EQ(Run(src), kBatchExitOk);
    const QByteArray report = qmtest::readFile(Report());
    const TCacheFileNames names = CacheNames();
    std::map<QString, QByteArray> before;
    for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)})
        before[path] = qmtest::readFile(path);
    {
        TStorage holder(names);  // the other run, still loading
        const QString more = WriteList(m_dir, "more.txt", {Fixture("a.wav"), Fixture("a.flac"), Fixture("a.mp3")});
        ASSERT_EQ(Run(more, {}, 70, std::chrono::milliseconds(100)), kBatchExitOk);
        EXPECT_EQ(ParseReport(qmtest::readFile(Report())).size(), 1u);
        const QStringList errors = LogLines("*** Error: ");
        ASSERT_EQ(errors.size(), 1) << LogText().toStdString();
        EXPECT_TRUE(errors[0].contains("was not saved")) << errors[0].toStdString();
        // It read the cache all the same: only the new file was decoded.
        EXPECT_EQ(LogLines("Loading "), QStringList{"Loading \"" + Fixture("a.mp3") + "\""});
    }
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(qmtest::readFile(path), bytes) << path.toStdString();
    ASSERT_EQ(Run(src), kBatchExitOk);
    EXPECT_TRUE(LogLines("*** Error: ").isEmpty());
    EXPECT_EQ(qmtest::readFile(Report()), report);
}

// A report path that is, or leads to, a file the run reads or keeps is
// refused before anything is written: the audio file, the lists and the
// cache stay as they are.
TEST(BatchProgram, ReportOverAFileTheRunReadsOrKeepsIsRefused)
{
    qmtest::ScratchDir dir;
    const QString song = dir.write("song.wav", "RIFF and the user's only copy");
    const QString src = dir.write("src.txt", (song + "\n").toUtf8());
    const QString target = dir.write("target.txt", (song + "\n").toUtf8());
    const QString db = dir.file("cache/c.x");
    QDir().mkpath(dir.file("cache"));
    const QString idx = dir.write("cache/c.idx", "an index");
    ASSERT_TRUE(QFile::link(song, dir.file("link-to-song")));
    ASSERT_TRUE(::link(QFile::encodeName(song).constData(), QFile::encodeName(dir.file("hard-link")).constData()) == 0);
    ASSERT_TRUE(QFile::link(dir.file("cache/c.sum"), dir.file("link-to-new-sums")));
    struct Case {
        const char* what;
        QString report;
        bool withTarget;
    } cases[] = {
        {"a listed file", song, false},
        {"a link to a listed file", dir.file("link-to-song"), false},
        {"a hard link to a listed file", dir.file("hard-link"), false},
        {"a listed target", song, true},
        {"the source list", src, false},
        {"the target list", target, true},
        {"the cache index", idx, false},
        {"the cache data, not there yet", dir.file("cache/c.dat"), false},
        {"a link to the checksums, not there yet", dir.file("link-to-new-sums"), false},
        {"the lock, by another spelling", dir.file("cache/../cache/c.lock"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList args{"-src_list", src, "-log", c.report, "-db", db};
        if (c.withTarget)
            args << "-target_list" << target;
        const auto r = qmtest::run(qmtest::binaryPath("/app/quavermint"), args);
        EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("would overwrite")) << r.err.toStdString();
        EXPECT_EQ(qmtest::readFile(song), "RIFF and the user's only copy");
        EXPECT_EQ(qmtest::readFile(src), (song + "\n").toUtf8());
        EXPECT_EQ(qmtest::readFile(target), (song + "\n").toUtf8());
        EXPECT_EQ(qmtest::readFile(idx), "an index");
        EXPECT_FALSE(QFileInfo::exists(dir.file("cache/c.dat")));
        EXPECT_FALSE(QFileInfo::exists(dir.file("cache/c.sum")));
    }

    // Nor does the cache replace a list, or a listed file, of the run.
    const QString listAsIndex = dir.write("lists/run.idx", (song + "\n").toUtf8());
    const QString oldData = dir.write("old/c.dat", "a file the user listed");
    const QString listOfData = dir.write("data.txt", (oldData + "\n").toUtf8());
    const struct {
        const char* what;
        QString src, db, kept;
        QByteArray content;
    } cacheCases[] = {
        {"the cache index is the source list", listAsIndex, dir.file("lists/run.x"), listAsIndex, (song + "\n").toUtf8()},
        {"the cache data is a listed file", listOfData, dir.file("old/c.x"), oldData, "a file the user listed"},
    };
    for (const auto& c : cacheCases) {
        SCOPED_TRACE(c.what);
        const auto r = qmtest::run(qmtest::binaryPath("/app/quavermint"),
                                   {"-src_list", c.src, "-log", dir.file("report.txt"), "-db", c.db});
        EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("would overwrite")) << r.err.toStdString();
        EXPECT_EQ(qmtest::readFile(c.kept), c.content);
        EXPECT_FALSE(QFileInfo::exists(dir.file("report.txt")));
    }
}

TEST(BatchProgram, LogsWhenTheOptionSaysSoAndNeverSavesTheThreshold)
{
    qmtest::ScratchDir dir;
    {
        TSettings settings;
        settings.EnableLog = true;
        settings.Save();
    }
    const QString src = dir.write("src.txt", (Fixture("a.wav") + "\n" + Fixture("short_a.flac") + "\n").toUtf8());
    const QStringList args = {"-src_list", src, "-log", dir.file("report.txt"), "-db", dir.file("c.idx"), "-s", "85"};
    const auto r = qmtest::run(qmtest::binaryPath("/app/quavermint"), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString log = QString::fromUtf8(qmtest::readFile(GetDocumentsFolder() + "Quavermint_Log.txt"));
    EXPECT_TRUE(log.startsWith("Command line: " + qmtest::binaryPath("/app/quavermint") + ' ' + args.join(' ') + "\r\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Loaded \"" + Fixture("a.wav") + "\""));
    EXPECT_TRUE(log.contains("Loading \"" + Fixture("short_a.flac") + "\""));

    TSettings after;
    EXPECT_EQ(after.Similarity, 70.0f);
    after.EnableLog = false;
    after.Save();
}

// Lines the run cannot reach or read are named on standard error with the
// reason: a file in a folder that cannot be searched, a file that cannot be
// opened, a link that leads nowhere; the rest is compared. As root the run
// goes as nobody, whom permission bits stop.
TEST(BatchProgram, LinesThatCannotBeReachedOrReadAreNamed)
{
    const bool root = ::geteuid() == 0;
    if (root && !qmtest::haveProgram("setpriv"))
        GTEST_SKIP() << "setpriv missing: cannot run the batch as a user whom permission bits stop";
    qmtest::SharedScratchDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("in/locked")));
    for (const char* name : {"in/a.wav", "in/locked/hidden.wav", "in/closed.wav"})
        ASSERT_TRUE(QFile::copy(Fixture("a.wav"), dir.file(name)));
    ASSERT_TRUE(QFile::copy(Fixture("a.flac"), dir.file("in/a.flac")));
    ASSERT_EQ(::symlink("nothing.wav", QFile::encodeName(dir.file("in/gone.wav")).constData()), 0);
    const QString src = dir.file("src.txt");
    ASSERT_TRUE(qmtest::writeFile(src, QStringList{dir.file("in/a.wav"), dir.file("in/locked/hidden.wav"),
                                                   dir.file("in/closed.wav"), dir.file("in/gone.wav"),
                                                   dir.file("in/missing.wav"), dir.file("in/a.flac")}
                                           .join(u'\n')
                                           .toUtf8()));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("in/locked")).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("in/closed.wav")).constData(), 0), 0);
    QStringList command;
    if (root)
        command << "setpriv" << "--reuid=nobody" << "--regid=nogroup" << "--clear-groups";
    command << "env" << "HOME=" + dir.path() << "QUAVERMINT_REGISTRY_FILE=" + dir.file("settings.reg")
            << qmtest::binaryPath("/app/quavermint") << "-src_list" << src << "-log" << dir.file("report.txt")
            << "-db" << dir.file("cache/c.idx");
    const auto r = qmtest::run(command.first(), command.mid(1));
    ::chmod(QFile::encodeName(dir.file("in/locked")).constData(), 0755);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString err = QString::fromUtf8(r.err);
    for (const QString& named :
         {"1 line of the list \"" + src + "\" names a file that cannot be reached and was passed over:\n    "
              + dir.file("in/locked/hidden.wav") + " (permission denied)\n",
          "1 line of the list \"" + src + "\" names a link that leads nowhere and was passed over:\n    "
              + dir.file("in/gone.wav") + "\n",
          "1 listed file could not be read: 1 permission denied\npermission denied:\n    " + dir.file("in/closed.wav")
              + "\n"})
        EXPECT_TRUE(err.contains(named)) << named.toStdString() << "\nin:\n" << err.toStdString();
    EXPECT_FALSE(err.contains("missing.wav")) << err.toStdString();
    EXPECT_EQ(qmtest::readFile(dir.file("report.txt")),
              ("* DUPLICATES OF * : " + dir.file("in/a.wav") + "\r\n*** DUPLICATE 1 (SIMILARITY 1.00) *** : "
               + dir.file("in/a.flac") + "\r\n")
                  .toUtf8());
}

// A pipe where the log goes: the run does not wait for a reader, says on
// standard error that it goes on without a log, writes its whole report and
// leaves the pipe as it was.
TEST(BatchProgram, APipeWhereTheLogGoesIsNamedAndTheRunGoesOnWithoutIt)
{
    qmtest::ScratchDir dir;
    {
        TSettings settings;
        settings.EnableLog = true;
        settings.Save();
    }
    struct OptionBack {
        ~OptionBack()
        {
            TSettings after;
            after.EnableLog = false;
            after.Save();
        }
    } optionBack;
    const QString log = RunLogFileName();
    const qmtest::PipeInPlace pipe(log);
    ASSERT_TRUE(pipe.made());
    const QString src = dir.write("src.txt", (Fixture("a.wav") + "\n" + Fixture("a.wav") + "\n").toUtf8());
    const auto r = qmtest::run(qmtest::binaryPath("/app/quavermint"),
                               {"-src_list", src, "-log", dir.file("report.txt"), "-db", dir.file("c.idx")}, 30000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(("The log file " + log + " is not a regular file; the run goes on without a log.")
                                   .toLocal8Bit()))
        << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("report.txt")));
    struct stat st {};
    EXPECT_TRUE(::stat(QFile::encodeName(log).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A cache whose data file is larger than the memory the run may use (grown
// by damage, or a file put in its place) cannot be loaded: the run goes on
// without it, says why, and leaves the files as they are. It ended with
// "std::bad_alloc" and no report.
TEST_F(BatchRun, ACacheTooLargeForMemoryIsPassedOverAndKept)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    const QString src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac"), Fixture("b.wav")});
    const QStringList args = {"-src_list", src, "-log", m_dir.file("report.txt"), "-db", m_dir.file("cache/big.x")};
    ASSERT_EQ(qmtest::run(qmtest::binaryPath("/app/quavermint"), args).exitCode, 0);
    const QByteArray full = qmtest::readFile(m_dir.file("report.txt"));
    ASSERT_EQ(ParseReport(full).size(), 1u);
    ASSERT_TRUE(QFile::remove(m_dir.file("report.txt")));
    // 6 GiB, without blocks on disk, against an address space of 4 GiB.
    const QString dat = m_dir.file("cache/big.dat");
    constexpr qint64 kBig = qint64(6) << 30;
    ASSERT_EQ(::truncate(QFile::encodeName(dat).constData(), kBig), 0);
    const QByteArray idx = qmtest::readFile(m_dir.file("cache/big.idx"));

    const auto r = qmtest::run("/bin/sh", QStringList{"-c", "export MALLOC_ARENA_MAX=1 && ulimit -v 4194304 && exec \"$0\" \"$@\"",
                                                      qmtest::binaryPath("/app/quavermint")} + args);
    const QString err = QString::fromLocal8Bit(r.err);
    EXPECT_EQ(r.exitCode, 0) << err.toStdString();
    EXPECT_FALSE(err.contains("bad_alloc")) << err.toStdString();
    EXPECT_TRUE(err.contains(dat)) << err.toStdString();
    EXPECT_EQ(qmtest::readFile(m_dir.file("report.txt")), full);
    EXPECT_EQ(QFileInfo(dat).size(), kBig);
    EXPECT_EQ(qmtest::readFile(m_dir.file("cache/big.idx")), idx);
}

namespace {

// A batch run of the program in a child process whose limit is lowered
// first ("ulimit -n 12", "ulimit -v 250000").
qmtest::CommandResult RunLimited(const QString& limit, const QStringList& args)
{
    return qmtest::run("/bin/sh", QStringList{"-c", limit + " && exec \"$0\" \"$@\"", qmtest::binaryPath("/app/quavermint")} +
                                      args);
}

// Runs short of a resource: whatever the limit, a run either gives the whole
// report, or says on standard error that it could not read files for that
// reason (and exits with 5, still writing the report when it can), or
// cannot start at all; it never passes a partial report off as complete,
// and it never crashes.
class ShortOfResources : public BatchRun {
protected:
    void SetUp() override
    {
        BatchRun::SetUp();
        const QString bCopy = m_dir.file("b copy.wav");
        ASSERT_TRUE(QFile::copy(Fixture("b.wav"), bCopy));
        m_src = WriteList(m_dir, "src.txt", {Fixture("a.wav"), Fixture("a.flac"), Fixture("b.wav"), bCopy});
        // The whole report, from a run with no limit.
        ASSERT_EQ(qmtest::run(qmtest::binaryPath("/app/quavermint"), Args("full")).exitCode, 0);
        m_full = qmtest::readFile(m_dir.file("full.txt"));
        ASSERT_EQ(ParseReport(m_full).size(), 2u);
    }
    QStringList Args(const QString& report) const
    {
        return {"-src_list", m_src, "-log", m_dir.file(report + ".txt"), "-db", m_dir.file("cache/" + report + ".x")};
    }
    enum Outcome { Whole, ToldShort, NotStarted };
    // One run under the limit, checked; reason is the text said on standard
    // error for the files it could not read.
    Outcome Check(const QString& limit, const QString& reason)
    {
        const QString name = QStringLiteral("run%1").arg(++m_runs);
        const auto r = RunLimited(limit, Args(name));
        const QString err = QString::fromLocal8Bit(r.err);
        SCOPED_TRACE(limit.toStdString() + ": exit " + std::to_string(r.exitCode) + ", " + err.toStdString());
        EXPECT_NE(r.exitCode, -1) << "crashed";
        const QString report = m_dir.file(name + ".txt");
        if (r.exitCode == 0) {
            EXPECT_EQ(qmtest::readFile(report), m_full) << "a run that left files out ended as if it had not";
            EXPECT_FALSE(err.contains("could not be read"));
            return Whole;
        }
        if (err.contains(reason)) {
            EXPECT_EQ(r.exitCode, 5);
            EXPECT_TRUE(err.contains(QRegularExpression("\\d+ listed files? could not be read: ")));
            if (!err.contains("Cannot write the report")) {
                EXPECT_TRUE(QFileInfo::exists(report));
            }
            return ToldShort;
        }
        // The loader, Qt or the work areas gave up first; a run that started
        // says that memory ran out in words a user can act on.
        EXPECT_FALSE(err.contains("std::bad_alloc"));
        return NotStarted;
    }
    QString m_src;
    QByteArray m_full;
    int m_runs = 0;
};

} // namespace

TEST_F(ShortOfResources, FileHandles)
{
    // From too few handles to start with up to enough for everything.
    int told = 0;
    for (int n = 4; n <= 64; ++n) {
        const Outcome o = Check(QStringLiteral("ulimit -n %1").arg(n), "too many open files");
        told += o == ToldShort;
        if (o == Whole || HasFailure())
            break;
    }
    EXPECT_GT(told, 0) << "no limit made the run leave files out";
}

TEST_F(ShortOfResources, Memory)
{
    // The smallest address space (KiB) with which a run ends with 0: below
    // it the run must say what it left out, or not start.
    // One malloc arena: the C library opens another (64 MB of address space)
    // whenever threads contend for one, so on a busy machine the same run
    // would need a different limit each time and the search would miss.
    const auto limit = [](int kib) { return QStringLiteral("export MALLOC_ARENA_MAX=1 && ulimit -v %1").arg(kib); };
    int lo = 16 * 1024, hi = 4 * 1024 * 1024;
    ASSERT_EQ(Check(limit(hi), "out of memory"), Whole);
    while (hi - lo > 1024 && !HasFailure()) {
        const int mid = lo + (hi - lo) / 2;
        (Check(limit(mid), "out of memory") == Whole ? hi : lo) = mid;
    }
    int told = 0;
    for (int v = hi - 1024; v > hi - 48 * 1024 && !HasFailure(); v -= 2048)
        told += Check(limit(v), "out of memory") == ToldShort;
    EXPECT_GT(told, 0) << "no limit made the run leave files out";
}
