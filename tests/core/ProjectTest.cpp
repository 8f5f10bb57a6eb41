// Project files: the exact bytes of an empty project, the text of a group,
// the way back into the finder for awkward names, and damaged files.
#include "core/storage/Project.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"

#include "support/ChildProcess.h"
#include "support/ProjectFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds a file to the finder and puts it in the group.
TDImage* AddFile(TDFinder& finder, TDGroup& group, const QString& folder, const QString& name, std::int64_t size)
{
    finder.FFiles.push_back(std::make_unique<TDImage>(folder, name, size, FILETIME{1761935360u, 30785590u},
                                                      FILETIME{0xF7929400u, 30892509u}, FILETIME{7u, 8u}));
    TDImage* f = finder.FFiles.back().get();
    f->FGroup = &group;
    group.Add(f);
    return f;
}

TDGroup& AddGroup(TDFinder& finder)
{
    finder.FGroups.push_back(std::make_unique<TDGroup>());
    finder.FGroups.back()->FGroupNumber = static_cast<std::int32_t>(finder.FGroups.size());
    return *finder.FGroups.back();
}

// Saves the finder's groups as a project at path and loads them into loaded.
void SaveAndLoad(const TDFinder& source, const QString& path, TDFinder& loaded)
{
    TProject saved;
    QString error;
    ASSERT_TRUE(saved.SaveAs(path, error, &source)) << error.toStdString();
    TProject project;
    ASSERT_TRUE(project.Load(path, error, &loaded)) << error.toStdString();
}

// A saved project of one group of two files and one folder.
QByteArray TwoFileProject()
{
    TDFinder source;
    TDGroup& g = AddGroup(source);
    AddFile(source, g, "/a/", "x.mp3", 1);
    AddFile(source, g, "/a/", "y.mp3", 2);
    source.AddFolder("/a/");
    return BuildProjectFile(source, "c");
}

} // namespace

TEST(Project, EmptyProjectIsByteExact)
{
    // Made independently: the 99-character text, XORed with 166 and 57 after
    // the marker, in UTF-8 behind its byte count.
    const QByteArray expected = QByteArray::fromHex(
        "9a0000007a6f76726bc29a06c39e54c38a19c3905cc3944ac38f56c38804c28408c28809c28419c38357c38556c38250c3885ec29b"
        "1bc3b36dc3a014c29e1bc29907c29a69c39456c38c5cc3854dc29805c3a558c38551c38377c38754c38307c29a16c3a558c38551c3"
        "8377c38754c38307c29a7fc38955c3825cc3944ac29805c2897fc38955c3825cc3944ac29805c28969c39456c38c5cc3854dc298");
    ASSERT_EQ(expected.size(), 158);
    qmtest::ScratchDir dir;
    TDFinder finder;
    TProject project;
    EXPECT_EQ(project.FFileName, "untitled.qmpf");
    QString error;
    ASSERT_TRUE(project.SaveAs(dir.file("empty.qmpf"), error, &finder)) << error.toStdString();
    EXPECT_EQ(qmtest::readFile(dir.file("empty.qmpf")), expected);
}

TEST(Project, GroupTextHasItsAttributesInOrderAndEscapesOnlyWhatItMust)
{
    TDFinder finder;
    TDGroup& g = AddGroup(finder);
    TDImage* a = AddFile(finder, g, "/m/Rock & Roll/", "it's \"x\".mp3", 5000000000);
    a->FSimilarity = 1;
    a->FState = 2;
    a->FBitrate = 320;
    a->FSampleRate = 44100;
    a->FBitsPerSample = 16;
    a->FChannels = 2;
    a->FLength = 215;
    a->FArtistSimilarity = 0.5f;
    a->FAlbumSimilarity = 0.85f;
    finder.AddFolder("/m/Rock & Roll/", 3);
    const QString text = BuildProjectText(finder, "Default");
    EXPECT_EQ(text.toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Project><CacheName>Default</CacheName>"
              "<G ID=\"1\"><A FS=\"5000000000\" FN=\"/m/Rock &amp; Roll/it's &quot;x&quot;.mp3\" C=\"2\" S=\"1\" "
              "FD64=\"1761935360,30785590\" CFD64=\"-141388800,30892509\" AFD64=\"7,8\" BR=\"320\" SR=\"44100\" "
              "BPS=\"16\" CN=\"2\" L=\"215\" CRC=\"0\" AS=\"0.5\" ALS=\"0.850000023841858\" TS=\"0\" GS=\"0\" /></G>"
              "<Folders><Folder V=\"3\">/m/Rock &amp; Roll/</Folder></Folders></Project>");
    // The first unit after the marker is '<' XOR key 1.
    EXPECT_EQ(ScrambleProjectText(text).at(5).unicode(), u'<' ^ 166);
}

// A group whose members carry tag similarities (its opener holds 1 in each
// kind) is a tag match again once loaded, so a member's stored 0 reads as the
// true 0 it is; a group of the identical-file method (all 0) still reads 1.
TEST(Project, ATagGroupLoadsAsATagMatchAndAnIdenticalFileGroupDoesNot)
{
    TDFinder finder;
    TDGroup& tags = AddGroup(finder);
    TDImage* opener = AddFile(finder, tags, "/m/", "a.mp3", 1);
    opener->FArtistSimilarity = opener->FAlbumSimilarity = opener->FTitleSimilarity = opener->FGenreSimilarity = 1;
    opener->FSimilarity = 1;
    AddFile(finder, tags, "/m/", "b.mp3", 2);
    TDGroup& identical = AddGroup(finder);
    AddFile(finder, identical, "/m/", "c.wav", 3);
    AddFile(finder, identical, "/m/", "d.wav", 3);
    qmtest::ScratchDir dir;
    TDFinder loaded;
    ASSERT_NO_FATAL_FAILURE(SaveAndLoad(finder, dir.file("p.qmpf"), loaded));
    ASSERT_EQ(loaded.FGroups.size(), 2u);
    EXPECT_TRUE(loaded.FGroups[0]->FTagMatch);
    EXPECT_FALSE(loaded.FGroups[1]->FTagMatch);
    const TDImage& zeroTagMember = *(*loaded.FGroups[0])[1];
    EXPECT_EQ(zeroTagMember.ShownSimilarity(zeroTagMember.FSimilarity), 0.0f);
    const TDImage& identicalMember = *(*loaded.FGroups[1])[1];
    EXPECT_EQ(identicalMember.ShownSimilarity(identicalMember.FSimilarity), 1.0f);
}

// A project keeps the similarity each row shows, whatever the method and
// tag kinds chosen since the scan: an acoustic match of 75 % saved after the
// Method box was set to the tag method came back as 0 and showed as 100 %.
TEST(Project, KeepsTheSimilarityTheResultsShowWhateverTheMethodChosenSince)
{
    TSettings settings;
    TSettings* const saved = std::exchange(AppSettings, &settings);
    TDFinder finder;
    TDGroup& acoustic = AddGroup(finder);
    AddFile(finder, acoustic, "/m/", "a.wav", 1)->FSimilarity = 1;
    AddFile(finder, acoustic, "/m/", "b.wav", 2)->FSimilarity = 0.75f;
    // A tag match on titles; the title kind is switched off since.
    TDGroup& tags = AddGroup(finder);
    tags.FTagMatch = true;
    TDImage* opener = AddFile(finder, tags, "/m/", "c.mp3", 3);
    opener->FArtistSimilarity = opener->FAlbumSimilarity = opener->FTitleSimilarity = opener->FGenreSimilarity = 1;
    opener->FSimilarity = 1;
    TDImage* member = AddFile(finder, tags, "/m/", "d.mp3", 4);
    member->FArtistSimilarity = member->FAlbumSimilarity = member->FGenreSimilarity = 1;
    member->FTitleSimilarity = member->FSimilarity = 0.8f;
    const struct {
        int findMode;
        int tagTypes;
    } choices[] = {{fmSimilarTags, tkTitle}, {fmSimilarTags, tkArtist}, {fmAudioCompare, tkTitle}};
    for (const auto& c : choices) {
        settings.FindMode = static_cast<std::uint8_t>(c.findMode);
        settings.TagTypes = c.tagTypes;
        qmtest::ScratchDir dir;
        TDFinder loaded;
        ASSERT_NO_FATAL_FAILURE(SaveAndLoad(finder, dir.file("p.qmpf"), loaded));
        ASSERT_EQ(loaded.FGroups.size(), 2u);
        const std::vector<float> expected = {1, 0.75f, 1, 0.8f};
        std::vector<float> shown;
        for (const auto& g : loaded.FGroups)
            for (const TDImage* f : g->FItems)
                shown.push_back(f->ShownSimilarity(f->FSimilarity));
        EXPECT_EQ(shown, expected) << "method " << c.findMode << ", tag kinds " << c.tagTypes;
    }
    AppSettings = saved;
}

TEST(Project, ReadsBackGroupsFoldersAndAttributesOfAwkwardNames)
{
    const QString names[] = {
        QStringLiteral("a & b \"quoted\" <tag> it's.mp3"),
        QStringLiteral("tab\there\r\nnew line.mp3"),
        QStringLiteral("Motörhead – Ålborg 日本 \U0001F3B5.flac"),
        QStringLiteral("ctrl\x01\x1f") + QChar(0xE000) + QChar(0xFFFE) + QStringLiteral(".wav"),
        QStringLiteral("  leading and trailing blanks  .mp3"),
    };
    TDFinder finder;
    finder.AddFolder(QStringLiteral("/music/Ünïcode & \"co\"\t/"), 2);
    finder.AddFolder(QStringLiteral("/other/"), 1);
    TDGroup& g1 = AddGroup(finder);
    TDGroup& g2 = AddGroup(finder);
    int i = 0;
    for (const QString& name : names) {
        TDImage* f = AddFile(finder, i < 3 ? g1 : g2, i % 2 ? "/other/" : "/music/Ünïcode & \"co\"\t/", name, 1000 + i);
        f->FSimilarity = i == 0 ? 1.0f : 0.7f + 0.01f * static_cast<float>(i);
        f->FState = static_cast<std::uint8_t>(i % 3);
        f->FBitrate = 128 + i;
        f->FSampleRate = 44100;
        f->FBitsPerSample = 24;
        f->FChannels = 2;
        f->FLength = 200 + i;
        f->FCRC = 0xFFFFFFF0u + static_cast<std::uint32_t>(i);
        f->FTitleSimilarity = 0.25f * static_cast<float>(i);
        f->FGenreSimilarity = 1e-7f;
        ++i;
    }
    g2.FGroupNumber = 7;

    qmtest::ScratchDir dir;
    TProject saved;
    saved.FCacheName = QStringLiteral("My & \"cache\"");
    QString error;
    ASSERT_TRUE(saved.SaveAs(dir.file("p.qmpf"), error, &finder)) << error.toStdString();

    TDFinder loaded;
    TProject project;
    ASSERT_TRUE(project.Load(dir.file("p.qmpf"), error, &loaded)) << error.toStdString();
    EXPECT_EQ(project.FFileName, dir.file("p.qmpf"));
    EXPECT_EQ(project.FCacheName, saved.FCacheName);
    ASSERT_EQ(loaded.FFolders.size(), finder.FFolders.size());
    for (std::size_t k = 0; k < finder.FFolders.size(); ++k) {
        EXPECT_EQ(loaded.FFolders[k].Path, finder.FFolders[k].Path);
        EXPECT_EQ(loaded.FFolders[k].Flags, finder.FFolders[k].Flags);
    }
    ASSERT_EQ(loaded.FGroups.size(), 2u);
    EXPECT_EQ(loaded.FFileCount, 5);
    for (std::size_t k = 0; k < 2; ++k) {
        const TDGroup& want = *finder.FGroups[k];
        const TDGroup& got = *loaded.FGroups[k];
        EXPECT_EQ(got.FGroupNumber, want.FGroupNumber);
        ASSERT_EQ(got.Count(), want.Count());
        for (int m = 0; m < want.Count(); ++m) {
            const TDImage& w = *want[m];
            const TDImage& f = *got[m];
            EXPECT_EQ(f.FullName(), w.FullName());
            EXPECT_EQ(f.FFileName, w.FFileName);
            EXPECT_EQ(f.FExt, w.FExt);
            EXPECT_EQ(f.FSize, w.FSize);
            EXPECT_EQ(f.FState, w.FState);
            EXPECT_EQ(f.FSimilarity, w.FSimilarity);
            EXPECT_EQ(f.FModified, w.FModified);
            EXPECT_EQ(f.FCreated, w.FCreated);
            EXPECT_EQ(f.FAccessed, w.FAccessed);
            EXPECT_EQ(f.FBitrate, w.FBitrate);
            EXPECT_EQ(f.FSampleRate, w.FSampleRate);
            EXPECT_EQ(f.FBitsPerSample, w.FBitsPerSample);
            EXPECT_EQ(f.FChannels, w.FChannels);
            EXPECT_EQ(f.FLength, w.FLength);
            EXPECT_EQ(f.FCRC, w.FCRC);
            EXPECT_EQ(f.FArtistSimilarity, w.FArtistSimilarity);
            EXPECT_EQ(f.FTitleSimilarity, w.FTitleSimilarity);
            EXPECT_EQ(f.FGenreSimilarity, w.FGenreSimilarity);
            EXPECT_EQ(f.FGroup, &got);
            EXPECT_EQ(f.FFolderIndex, w.FFolder == "/other/" ? 1 : 0);
        }
    }
}

// A hand-made or damaged project may list one file twice. It is shown once:
// with two rows, one checked and one not, Perform would delete the file the
// other row keeps. The row that stays is unchecked when either was.
TEST(Project, AFileListedTwiceIsShownOnceAndKeptWhenEitherRowKeptIt)
{
    struct Row {
        const char* path;
        int state;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<Row>> groups;
        std::vector<std::vector<Row>> shown;
    };
    const Case cases[] = {
        {"a group of one file twice is no group", {{{"/m/song.wav", 1}, {"/m/song.wav", 0}}}, {}},
        {"the kept row wins",
         {{{"/m/song.wav", 1}, {"/m/other.wav", 0}, {"/m/song.wav", 0}}},
         {{{"/m/song.wav", 0}, {"/m/other.wav", 0}}}},
        {"both checked stay checked",
         {{{"/m/song.wav", 2}, {"/m/song.wav", 1}, {"/m/other.wav", 0}}},
         {{{"/m/song.wav", 2}, {"/m/other.wav", 0}}}},
        {"another spelling of the path",
         {{{"/m/song.wav", 1}, {"/m/./song.wav", 0}, {"/m//other.wav", 1}}},
         {{{"/m/song.wav", 0}, {"/m//other.wav", 1}}}},
        // Where a folder is not there to be followed, ".." may lead anywhere.
        {"\"..\" in a folder that is gone",
         {{{"/m/song.wav", 1}, {"/m/x/../song.wav", 0}}},
         {{{"/m/song.wav", 1}, {"/m/x/../song.wav", 0}}}},
        {"the same file in two groups",
         {{{"/m/a.wav", 1}, {"/m/b.wav", 0}}, {{"/m/c.wav", 0}, {"/m/a.wav", 0}}, {{"/m/d.wav", 0}, {"/m/e.wav", 1}}},
         {{{"/m/a.wav", 0}, {"/m/b.wav", 0}}, {{"/m/d.wav", 0}, {"/m/e.wav", 1}}}},
        // A row goes only for one in a group that stays.
        {"the first row's group goes",
         {{{"/m/a.wav", 1}, {"/m/a.wav", 1}}, {{"/m/b.wav", 1}, {"/m/./b.wav", 0}, {"/m/a.wav", 0}}},
         {{{"/m/b.wav", 0}, {"/m/a.wav", 0}}}},
        // The group of the kept row goes, and the row shown for its path is
        // kept all the same.
        {"a kept row in a group that goes",
         {{{"/m/song.wav", 1}, {"/m/song.wav", 0}}, {{"/m/other.wav", 0}, {"/m/song.wav", 1}}},
         {{{"/m/other.wav", 0}, {"/m/song.wav", 0}}}},
        {"a chain of groups",
         {{{"/m/a.wav", 0}, {"/m/b.wav", 1}}, {{"/m/a.wav", 1}, {"/m/c.wav", 1}}, {{"/m/c.wav", 1}, {"/m/d.wav", 0}}},
         {{{"/m/a.wav", 0}, {"/m/b.wav", 1}}, {{"/m/c.wav", 1}, {"/m/d.wav", 0}}}},
    };
    qmtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDFinder source;
        for (const auto& rows : c.groups) {
            TDGroup& g = AddGroup(source);
            for (const Row& r : rows) {
                const QString path = QString::fromUtf8(r.path);
                const qsizetype slash = path.lastIndexOf(u'/');
                AddFile(source, g, path.left(slash + 1), path.mid(slash + 1), 1)->FState = std::uint8_t(r.state);
            }
        }
        TDFinder loaded;
        ASSERT_NO_FATAL_FAILURE(SaveAndLoad(source, dir.file("twice.qmpf"), loaded));
        std::vector<std::vector<std::pair<QString, int>>> shown, want;
        for (const auto& g : loaded.FGroups) {
            shown.emplace_back();
            for (const TDImage* f : g->FItems) {
                shown.back().push_back({f->FullName(), f->FState});
                EXPECT_EQ(f->FGroup, g.get()) << f->FullName().toStdString();
            }
        }
        std::size_t rows = 0;
        for (const auto& g : c.shown) {
            want.emplace_back();
            for (const Row& r : g)
                want.back().push_back({QString::fromUtf8(r.path), r.state});
            rows += g.size();
        }
        EXPECT_EQ(shown, want);
        // No record is left that no row shows.
        EXPECT_EQ(loaded.FFiles.size(), rows);
        EXPECT_EQ(loaded.FFileCount, std::int32_t(rows));
    }
}

// Rows merge only when they name one directory entry, after links: the
// ".." after a link leads out of the link's target, so "link/../x.wav" is
// another file than the "x.wav" beside the link. The count of rows merged
// is given, for the window to tell.
TEST(Project, RowsMergeOnlyWhenTheyNameOneFile)
{
    qmtest::ScratchDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("deep/sub"));
    for (const char* file : {"x.wav", "deep/x.wav"})
        dir.write(file, "RIFF");
    ASSERT_TRUE(QFile::link(dir.file("deep/sub"), dir.file("link")));
    const QString d = dir.path() + u'/';
    TDFinder source;
    TDGroup& g = AddGroup(source);
    const std::pair<QString, int> rows[] = {
        {d + "x.wav", 1},
        {d + "sub/../x.wav", 0},      // the same file, and kept
        {d + "link/../x.wav", 1},     // deep/x.wav
        {d + "./deep//x.wav", 1},     // deep/x.wav again
    };
    for (const auto& [path, state] : rows) {
        const qsizetype slash = path.lastIndexOf(u'/');
        AddFile(source, g, path.left(slash + 1), path.mid(slash + 1), 4)->FState = std::uint8_t(state);
    }
    TProject saved;
    QString error;
    ASSERT_TRUE(saved.SaveAs(dir.file("p.qmpf"), error, &source)) << error.toStdString();

    TProjectFile file;
    ASSERT_TRUE(file.Read(dir.file("p.qmpf"), error)) << error.toStdString();
    TDFinder loaded;
    EXPECT_EQ(file.MoveInto(loaded), 2);
    ASSERT_EQ(loaded.FGroups.size(), 1u);
    std::vector<std::pair<QString, int>> shown;
    for (const TDImage* f : loaded.FGroups[0]->FItems)
        shown.push_back({f->FullName(), f->FState});
    EXPECT_EQ(shown, (std::vector<std::pair<QString, int>>{{d + "x.wav", 0}, {d + "link/../x.wav", 1}}));
}

TEST(Project, DamagedFilesAreRefusedAndLeaveTheFinderAlone)
{
    qmtest::ScratchDir dir;
    const QByteArray good = TwoFileProject();
    // Every case but the first ones gets past the header to the reader.
    const auto wrap = [](QString text) {
        if (!text.startsWith("<?xml"))
            text.prepend("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        return qmtest::ProjectFileOf(text);
    };
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() - 10)},
        {"no marker", QByteArray("\x05\0\0\0hello", 9)},
        {"broken XML", wrap("<?xml version=\"1.0\"?><Project><G ID=\"1\"><A FS=\"1\"/></Project>")},
        {"bad number", wrap("<Project><G ID=\"1\"><A FS=\"x\" FN=\"/a/b\"/></G></Project>")},
        {"no folder in a path", wrap("<Project><G ID=\"1\"><A FS=\"1\" FN=\"b.mp3\"/></G></Project>")},
        // A relative path would name a file wherever the program runs.
        {"relative path", wrap("<Project><G ID=\"1\"><A FS=\"1\" FN=\"./x.mp3\" C=\"0\" S=\"1\" FD64=\"1,2\" CFD64=\"1,2\" AFD64=\"1,2\" BR=\"1\" SR=\"1\" BPS=\"1\" CN=\"2\" L=\"40\" CRC=\"0\" AS=\"0\" ALS=\"0\" TS=\"0\" GS=\"0\" /></G></Project>")},
        {"NUL in a path", wrap(QStringLiteral("<Project><G ID=\"1\"><A FS=\"1\" FN=\"/a/x.mp3") + QChar(0xE000) + "0000.bak\" C=\"0\" S=\"1\" FD64=\"1,2\" CFD64=\"1,2\" AFD64=\"1,2\" BR=\"1\" SR=\"1\" BPS=\"1\" CN=\"2\" L=\"40\" CRC=\"0\" AS=\"0\" ALS=\"0\" TS=\"0\" GS=\"0\" /></G></Project>")},
        {"relative folder", wrap("<Project><Folders><Folder V=\"0\">music/</Folder></Folders></Project>")},

        // The XML breaks inside a group after a whole file: the group must
        // not be dropped while its files are kept.
        {"group closed by the project", wrap("<Project><G ID=\"1\"><A FS=\"1\" FN=\"/a/x.mp3\" C=\"0\" S=\"1\" FD64=\"1,2\" CFD64=\"1,2\" AFD64=\"1,2\" BR=\"1\" SR=\"1\" BPS=\"1\" CN=\"2\" L=\"40\" CRC=\"0\" AS=\"0\" ALS=\"0\" TS=\"0\" GS=\"0\" /></Project>")},
        {"group never closed", wrap("<Project><G ID=\"1\"><A FS=\"1\" FN=\"/a/x.mp3\" C=\"0\" S=\"1\" FD64=\"1,2\" CFD64=\"1,2\" AFD64=\"1,2\" BR=\"1\" SR=\"1\" BPS=\"1\" CN=\"2\" L=\"40\" CRC=\"0\" AS=\"0\" ALS=\"0\" TS=\"0\" GS=\"0\" />")},
        {"text broken inside a group", wrap("<Project><G ID=\"1\"><A FS=\"1\" FN=\"/a/x.mp3\" C=\"0\" S=\"1\" FD64=\"1,2\" CFD64=\"1,2\" AFD64=\"1,2\" BR=\"1\" SR=\"1\" BPS=\"1\" CN=\"2\" L=\"40\" CRC=\"0\" AS=\"0\" ALS=\"0\" TS=\"0\" GS=\"0\" /><A FS=\"1</G></Project>")},
        {"junk after the project", wrap("<Project><Folders></Folders></Project><G")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.write(QString::fromLatin1(c.what) + ".qmpf", c.bytes);
        TDFinder finder;
        finder.AddFolder("/keep/", 1);
        TProject project;
        project.FCacheName = "old";
        QString error;
        EXPECT_FALSE(project.Load(path, error, &finder)) << error.toStdString();
        EXPECT_TRUE(error.startsWith("Error while reading " + path + "\r\n")) << error.toStdString();
        // The reader's own words follow: the user learns what is wrong.
        EXPECT_GT(error.size(), ("Error while reading " + path + "\r\n").size() + 1) << error.toStdString();
        EXPECT_EQ(finder.FFolders.size(), 1u);
        EXPECT_EQ(project.FCacheName, "old");
        EXPECT_EQ(project.FFileName, "untitled.qmpf");
    }
}

// Any file can be chosen under "All Files": one that is not a project is
// refused from its first bytes, so a file far larger than the memory the
// process may take (a sparse one here, under an address-space limit in a
// child process) is refused, not loaded whole.
TEST(Project, AHugeFileThatIsNotAProjectIsRefusedFromItsHeader)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    qmtest::ScratchDir dir;
    const QString path = dir.write("huge.bin", QByteArray());
    constexpr qint64 kHugeBytes = qint64(16) << 30;
    {
        QFile file(path);
        ASSERT_TRUE(file.resize(kHugeBytes)) << "the scratch file system takes no sparse file of 16 GB";
    }
    // In the child: far less memory than the file, and more than the
    // program needs; 0 when the file is refused as no project.
    const auto loadUnderLimit = [&path] {
        const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};
        setrlimit(RLIMIT_AS, &limit);
        TDFinder finder;
        TProject project;
        QString error;
        const bool loaded = project.Load(path, error, &finder);
        std::_Exit(!loaded && error.endsWith("The file is not a project file.") ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadUnderLimit(), ::testing::ExitedWithCode(0), "");
}

// A pipe or a folder chosen as the project is refused at once, named, and
// the finder stays as it was. In a child with an alarm, so that an open that
// waits for a writer fails the test instead of hanging it.
TEST(Project, APipeOrFolderChosenAsTheProjectIsRefusedWithoutWaiting)
{
    qmtest::ScratchDir dir;
    const QString pipe = dir.file("pipe.qmpf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.file("folder.qmpf");
    ASSERT_TRUE(QDir().mkpath(folder));
    qmtest::expectSoundInChild(20, [&] {
        bool sound = true;
        for (const QString& path : {pipe, folder}) {
            TDFinder finder;
            finder.AddFolder("/keep/", 1);
            TProject project;
            QString error;
            sound = sound && !project.Load(path, error, &finder)
                    && error == "Error while reading " + path + "\r\nThe file is not a regular file."
                    && finder.FFolders.size() == 1;
        }
        return sound;
    });
}

// Every single-bit flip of a saved project either fails with a reason and
// leaves the finder as it was, or loads groups whose files all point at a
// group the finder holds, so that removing them is safe.
TEST(Project, EveryFlippedBitLoadsWholeGroupsOrNothing)
{
    qmtest::ScratchDir dir;
    const QByteArray good = TwoFileProject();
    const QString path = dir.file("flipped.qmpf");
    int refused = 0;
    for (qsizetype byte = 4; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray bytes = good;
            bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
            {
                // A new file each time: truncating one in place makes some
                // file systems write it out on every close.
                QFile::remove(path);
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            }
            TDFinder finder;
            finder.AddFolder("/keep/", 1);
            TProject project;
            QString error;
            if (!project.Load(path, error, &finder)) {
                ++refused;
                ASSERT_EQ(finder.FFolders.size(), 1u) << "byte " << byte << " bit " << bit;
                ASSERT_TRUE(finder.FFiles.empty());
                ASSERT_FALSE(error.endsWith("\r\n")) << "byte " << byte << " bit " << bit;
                continue;
            }
            for (const auto& f : finder.FFiles) {
                const bool held = std::any_of(finder.FGroups.begin(), finder.FGroups.end(),
                                              [&](const auto& grp) { return grp.get() == f->FGroup && grp->IndexOf(f.get()) >= 0; });
                ASSERT_TRUE(held) << "byte " << byte << " bit " << bit;
            }
            while (!finder.FFiles.empty())
                finder.RemoveFile(finder.FFiles.back().get());
        }
    }
    EXPECT_GT(refused, 0);
}

// A folder that is not there, or a pipe chosen as the project (which a save
// used to turn into a regular file, saying it succeeded): the error names
// the file and says why, and the pipe stays a pipe.
TEST(Project, SaveFailureSaysWhichFile)
{
    qmtest::ScratchDir dir;
    const QString pipe = dir.file("pipe.qmpf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        QString path;
        QString why;   // empty: the system's text
    } cases[] = {
        {dir.file("missing/folder/p.qmpf"), {}},
        {pipe, "This is a named pipe (FIFO), not a regular file; it was left as it is."},
    };
    for (const auto& c : cases) {
        TDFinder finder;
        TProject project;
        QString error;
        EXPECT_FALSE(project.SaveAs(c.path, error, &finder));
        const QString head = "Error while saving " + c.path + "\r\n";
        EXPECT_TRUE(error.startsWith(head)) << error.toStdString();
        EXPECT_GT(error.size(), head.size());
        if (!c.why.isEmpty()) {
            EXPECT_EQ(error, head + c.why);
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A project read apart from any finder (as the window reads a large one on
// a thread of its own): the progress climbs to the end, a stop ends the read
// without an error to show, and only the hand-over changes the finder.
TEST(Project, ReadApartTellsItsProgressStopsWhenAskedAndChangesNoFinderUntilHandedOver)
{
    qmtest::ScratchDir dir;
    TDFinder source;
    for (int g = 0; g < 2000; ++g) {
        TDGroup& group = AddGroup(source);
        AddFile(source, group, "/a/", QString("x%1.mp3").arg(g), 1);
        AddFile(source, group, "/a/", QString("y%1.mp3").arg(g), 1);
    }
    source.AddFolder("/a/");
    const QString path = dir.write("big.qmpf", BuildProjectFile(source, "c"));

    std::atomic<int> progress{-1};
    std::atomic<bool> stop{true};
    TProjectFile stopped;
    QString error = "x";
    EXPECT_FALSE(stopped.Read(path, error, &progress, &stop));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_LT(progress.load(), 1000);

    // The reader's steps are seen from another thread as it goes.
    stop = false;
    TProjectFile file;
    std::vector<int> seen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        EXPECT_TRUE(file.Read(path, error, &progress, &stop)) << error.toStdString();
        done = true;
    });
    while (!done)
        if (seen.empty() || seen.back() != progress.load())
            seen.push_back(progress.load());
    reader.join();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(progress.load(), 1000);
    EXPECT_EQ(file.CacheName(), "c");

    TDFinder finder;
    finder.AddFolder("/keep/", 1);
    ASSERT_EQ(finder.FFolders.size(), 1u);
    file.MoveInto(finder);
    EXPECT_EQ(finder.FGroups.size(), 2000u);
    EXPECT_EQ(finder.FFileCount, 4000);
    ASSERT_EQ(finder.FFolders.size(), 1u);
    EXPECT_EQ(finder.FFolders[0].Path, "/a/");
}

// A project is read a piece at a time: what it takes beyond its records does
// not grow with the file. A file that does need more than there is (records
// that do not fit, a text of no sane length) is refused with its name, and
// the program goes on. Each case runs under an address-space limit a little
// above what the process holds, in a child, where reading the file whole
// (and its text twice more) would end the program.
TEST(Project, AProjectLargerThanTheMemoryLeftIsReadInPiecesOrRefusedByName)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    qmtest::ScratchDir dir;
    const QString head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Project><CacheName>c</CacheName>";
    const QString member = "<A FS=\"1\" FN=\"/a/%1.mp3\" C=\"0\" S=\"1\" FD64=\"1,2\" CFD64=\"1,2\" AFD64=\"1,2\" BR=\"1\" "
                           "SR=\"1\" BPS=\"1\" CN=\"2\" L=\"40\" CRC=\"0\" AS=\"0\" ALS=\"0\" TS=\"0\" GS=\"0\" />";
    const QString tail = "<Folders><Folder V=\"0\">/a/</Folder></Folders></Project>";
    const QString group = "<G ID=\"1\">" + member.arg("x") + member.arg("y") + "</G>";
    constexpr rlim_t kMiB = rlim_t(1) << 20;
    struct Case {
        const char* what;
        QString path;
        rlim_t headroom;  // above the address space in use when it is read
        bool loads;
        QString problem;
    };
    std::vector<Case> cases;
    // 24 MiB of elements the reader passes over, around one group.
    cases.push_back({"large", dir.write("large.qmpf", qmtest::ProjectFileOf(head + QString("<Note/>").repeated(3'600'000) + group + tail)),
                     64 * kMiB, true, {}});
    // A cache name of 16 Mi characters.
    const QString noCache = head.left(head.indexOf("c</CacheName>"));
    cases.push_back({"long text", dir.write("long.qmpf", qmtest::ProjectFileOf(noCache + QString(16 << 20, u'n') + "</CacheName>" + tail)),
                     64 * kMiB, false, "The project is damaged: it holds a text longer than 1048576 characters."});
    // 300,000 files (the same two again and again): their records alone
    // need more than is left.
    cases.push_back({"many files", dir.write("many.qmpf", qmtest::ProjectFileOf(head + group.repeated(150'000) + tail)), 40 * kMiB,
                     false, "There is not enough memory to open this project."});
    qmtest::expectSoundInChild(120, [&] {
        bool sound = true;
        for (const Case& c : cases) {
            qmtest::limitAddressSpace(c.headroom);
            TDFinder finder;
            finder.AddFolder("/keep/", 1);
            TProject project;
            QString error;
            const bool loaded = project.Load(c.path, error, &finder);
            qmtest::limitAddressSpace(0);
            const bool expected = c.loads ? loaded && finder.FGroups.size() == 1 && finder.FFiles.size() == 2
                                          : !loaded && error == "Error while reading " + c.path + "\r\n" + c.problem
                                                && finder.FFolders.size() == 1 && finder.FFolders[0].Path == "/keep/";
            if (!expected)
                std::fprintf(stderr, "%s: %s\n", c.what, qPrintable(error));
            sound = sound && expected;
        }
        return sound;
    });
}

// Runs in a private mount namespace (see the test after it): a save that
// does not fit on the file system fails with the file named, and the
// project saved before is still there, whole.
TEST(Project, FullDiskSaveInChild)
{
    const QString root = qEnvironmentVariable("QM_PROJECT_FULL");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of Project.AFullDiskKeepsTheProjectSavedBefore";
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=256k"), 0);
    TDFinder finder;
    TDGroup& group = AddGroup(finder);
    AddFile(finder, group, "/a/", "x.mp3", 1);
    TProject project;
    QString error;
    const QString path = root + "/p.qmpf";
    ASSERT_TRUE(project.SaveAs(path, error, &finder)) << error.toStdString();
    const QByteArray before = qmtest::readFile(path);
    for (int g = 0; g < 3000; ++g) {
        TDGroup& more = AddGroup(finder);
        AddFile(finder, more, "/a/", QString("y%1.mp3").arg(g), 1);
    }
    EXPECT_FALSE(project.Save(error, &finder));
    EXPECT_TRUE(error.startsWith("Error while saving " + path + "\r\n")) << error.toStdString();
    EXPECT_EQ(qmtest::readFile(path), before);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"p.qmpf"});

    // A small project on a disk that is already full: its few bytes are
    // refused as well, and the project saved before is not emptied.
    {
        QFile filler(root + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    TDFinder small;
    AddFile(small, AddGroup(small), "/b/", "z.mp3", 1);
    EXPECT_FALSE(project.Save(error, &small));
    EXPECT_TRUE(error.endsWith("No space left on device")) << error.toStdString();
    EXPECT_EQ(qmtest::readFile(path), before);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "p.qmpf"}));
}

TEST(Project, AFullDiskKeepsTheProjectSavedBefore)
{
    qmtest::expectChildTestPassesOnAScratchMount("QM_PROJECT_FULL", "Project.FullDiskSaveInChild");
}
