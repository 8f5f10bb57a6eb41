// The folder walker over scratch trees: folder order, which entries are
// reported, links and loops, the stop flag, the filter and the cache listing.
#include "core/scan/FindFile.h"
#include "core/scan/UnreadFiles.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Walk {
    QStringList folders;  // OnNewPath order, relative to the scratch folder
    QStringList files;    // reported files, relative
};

QString Rel(const qmtest::ScratchDir& dir, const QString& path)
{
    return path.mid(dir.path().size() + 1);
}

Walk WalkAll(TFindFile& walker, const qmtest::ScratchDir& dir)
{
    Walk w;
    walker.OnNewPath = [&](TFindFile&, const QString& p, int, bool&) { w.folders << Rel(dir, p); };
    walker.OnNewFileEvent = [&](const QString& p, const TSearchRec& r) { w.files << Rel(dir, p + r.Name); };
    walker.Execute();
    return w;
}

// Makes the link at the scratch path link pointing at the scratch path target.
bool Link(const qmtest::ScratchDir& dir, const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(dir.file(target)).constData(), QFile::encodeName(dir.file(link)).constData()) == 0;
}

TFindFile Walker(const qmtest::ScratchDir& dir, const QStringList& roots)
{
    TFindFile walker;
    walker.Recurse = true;
    walker.SkipEmptyFiles = true;
    walker.SetFilters({QStringLiteral("*.mp3"), QStringLiteral("*.wav")});
    for (const QString& r : roots)
        walker.Folders << dir.file(r) + u'/';
    return walker;
}

class FakeFilter : public TFindFileFilter {
public:
    bool IsEnabled() const override { return enabled; }
    int Mode() const override { return mode; }
    bool Matches(const QString&, const TSearchRec& entry) const override { return entry.Name.contains(word); }
    QStringList Folders() const override { return folders; }

    bool enabled = true;
    int mode = 0;
    QString word;
    QStringList folders;
};

} // namespace

TEST(FindFile, WalksBreadthFirstInNameOrderRootByRoot)
{
    qmtest::ScratchDir dir;
    for (const char* f : {"A/b.mp3", "A/a.mp3", "A/2/c.mp3", "A/1/x/d.mp3", "A/1/e.mp3", "B/f.mp3"})
        dir.write(QString::fromLatin1(f), "x");
    TFindFile walker = Walker(dir, {"A", "B"});
    const Walk w = WalkAll(walker, dir);
    EXPECT_EQ(w.folders, QStringList({"A/", "A/1/", "A/2/", "A/1/x/", "B/"}));
    EXPECT_EQ(w.files, QStringList({"A/a.mp3", "A/b.mp3", "A/1/e.mp3", "A/2/c.mp3", "A/1/x/d.mp3", "B/f.mp3"}));
}

TEST(FindFile, ReportsOnlyNonEmptyRegularFilesWithAMaskedExtension)
{
    qmtest::ScratchDir dir;
    dir.write("R/song.MP3", "x");
    dir.write("R/.hidden.wav", "x");
    dir.write("R/noext", "x");
    dir.write("R/mp3", "x");
    dir.write("R/other.ogg", "x");
    dir.write("R/empty.mp3", "");
    dir.write("R/dir.mp3/inner.txt", "x");  // a folder named like a file
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("R/pipe.mp3")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("song.MP3", QFile::encodeName(dir.file("R/link.mp3")).constData()), 0);
    TFindFile walker = Walker(dir, {"R"});
    EXPECT_EQ(WalkAll(walker, dir).files, QStringList({"R/.hidden.wav", "R/song.MP3"}));

    // Without a mask nothing is reported; without SkipEmptyFiles the empty file is.
    walker.SkipEmptyFiles = false;
    EXPECT_EQ(WalkAll(walker, dir).files, QStringList({"R/.hidden.wav", "R/empty.mp3", "R/song.MP3"}));
    walker.SetFilters({});
    EXPECT_TRUE(WalkAll(walker, dir).files.isEmpty());
}

TEST(FindFile, ReportsSizeAndTimesOfTheEntry)
{
    qmtest::ScratchDir dir;
    dir.write("R/a.mp3", "12345");
    TFindFile walker = Walker(dir, {"R"});
    TSearchRec got;
    walker.OnNewFileEvent = [&](const QString&, const TSearchRec& r) { got = r; };
    walker.Execute();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("R/a.mp3")).constData(), &st), 0);
    EXPECT_EQ(got.Name, "a.mp3");
    EXPECT_EQ(got.Size, 5);
    EXPECT_EQ(got.LastWriteTime, FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    EXPECT_NE(got.CreationTime.Value(), 0u);
    EXPECT_TRUE(got.Attr & faArchive);
}

TEST(FindFile, EveryDirectoryIsWalkedOnceWhateverLeadsToIt)
{
    // root/L1 -> x (outside the root), x/L2 -> x: the walk would descend
    // root/L1/L2/L2/... and report the same file again and again.
    qmtest::ScratchDir dir;
    dir.write("root/a.mp3", "x");
    dir.write("x/b.mp3", "x");
    ASSERT_TRUE(Link(dir, "x", "root/L1"));
    ASSERT_TRUE(Link(dir, "x", "x/L2"));
    // A root listed twice, and one nested in another, are walked once.
    TFindFile walker = Walker(dir, {"root", "root", "root/L1"});
    const Walk w = WalkAll(walker, dir);
    EXPECT_EQ(w.files, QStringList({"root/a.mp3", "root/L1/b.mp3"}));
}

TEST(FindFile, LinksIntoTheTreeAreNotFollowedOtherLinksAreWalkedUnderTheirOwnPath)
{
    qmtest::ScratchDir dir;
    dir.write("top/root/a.mp3", "x");
    dir.write("elsewhere/b.mp3", "x");
    dir.write("top/c.mp3", "x");
    ASSERT_TRUE(Link(dir, "top", "top/root/up"));
    ASSERT_TRUE(Link(dir, "elsewhere", "top/root/out"));
    TFindFile walker = Walker(dir, {"top/root"});
    const Walk w = WalkAll(walker, dir);
    EXPECT_EQ(w.folders, QStringList({"top/root/", "top/root/out/"}));
    EXPECT_EQ(w.files, QStringList({"top/root/a.mp3", "top/root/out/b.mp3"}));
}

TEST(FindFile, AbortInTheFirstFolderEndsTheTreeWalk)
{
    qmtest::ScratchDir dir;
    dir.write("A/a.mp3", "x");
    dir.write("A/1/b.mp3", "x");
    dir.write("B/c.mp3", "x");
    TFindFile walker = Walker(dir, {"A", "B"});
    QStringList files;
    int folders = 0;
    walker.OnNewPath = [&](TFindFile&, const QString&, int, bool& abort) {
        ++folders;
        abort = true;
    };
    walker.OnNewFileEvent = [&](const QString& p, const TSearchRec& r) { files << p + r.Name; };
    walker.Execute();
    EXPECT_EQ(folders, 1);
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(walker.FAbort);  // left set for the caller to clear
}

TEST(FindFile, WithoutRecurseOnlyTheRootIsScanned)
{
    qmtest::ScratchDir dir;
    dir.write("A/a.mp3", "x");
    dir.write("A/1/b.mp3", "x");
    TFindFile walker = Walker(dir, {"A"});
    walker.Recurse = false;
    EXPECT_EQ(WalkAll(walker, dir).files, QStringList({"A/a.mp3"}));
}

TEST(FindFile, FilterLeavesFilesOutAndRecordsTheirFolders)
{
    qmtest::ScratchDir dir;
    dir.write("M/keep.mp3", "x");
    dir.write("M/live.mp3", "x");
    dir.write("M/sub/live2.mp3", "x");
    dir.write("N/live3.mp3", "x");
    FakeFilter filter;
    filter.word = "live";
    filter.folders = {dir.file("M") + u'/'};
    TFindFile walker = Walker(dir, {"M", "N"});
    walker.FFilter = &filter;

    filter.mode = 0;
    Walk w = WalkAll(walker, dir);
    EXPECT_EQ(w.files, QStringList({"M/keep.mp3"}));
    EXPECT_EQ(walker.FilterSkippedFolders, QStringList({dir.file("M/"), dir.file("M/sub/")}));

    filter.mode = 1;
    w = WalkAll(walker, dir);
    EXPECT_EQ(w.files, QStringList({"M/live.mp3", "M/sub/live2.mp3", "N/live3.mp3"}));
    EXPECT_EQ(walker.FilterSkippedFolders, QStringList({dir.file("M/")}));

    // A disabled filter takes everything and records nothing.
    filter.enabled = false;
    w = WalkAll(walker, dir);
    EXPECT_EQ(w.files.size(), 4);
    EXPECT_TRUE(walker.FilterSkippedFolders.isEmpty());
}

TEST(FindFile, SkippedFoldersCompareLetterCaseExactly)
{
    qmtest::ScratchDir dir;
    dir.write("Music/live.mp3", "x");
    dir.write("music/live.mp3", "x");
    FakeFilter filter;
    filter.word = "live";
    filter.folders = {dir.file("Music") + u'/'};
    TFindFile walker = Walker(dir, {"Music", "music"});
    walker.FFilter = &filter;
    const Walk w = WalkAll(walker, dir);
    EXPECT_TRUE(w.files.isEmpty());
    // Both folders lost a file, but only the one the filter names is listed.
    EXPECT_EQ(walker.FilterSkippedFolders, QStringList({dir.file("Music/")}));
}

TEST(FindFile, CacheListingFindsIndexFilesOfOneFolderAndRestoresTheScanSetup)
{
    qmtest::ScratchDir dir;
    dir.write("cache/Default.idx", "x");
    dir.write("cache/Default.dat", "x");
    dir.write("cache/Other.IDX", "x");
    dir.write("cache/sub/Deep.idx", "x");
    dir.write("cache/song.mp3", "x");
    TFindFile walker;
    walker.OnNewPath = [](TFindFile&, const QString&, int, bool&) { FAIL() << "the listing detaches the callback"; };
    const QStringList found = ListCacheIndexFiles(walker, dir.file("cache"), {"*.mp3"});
    EXPECT_EQ(found, QStringList({dir.file("cache/Default.idx"), dir.file("cache/Other.IDX")}));
    EXPECT_TRUE(walker.Recurse);
    EXPECT_EQ(walker.Filters(), QStringList({"*.mp3"}));
}

namespace {

// Makes a file or folder whose name is given as bytes.
void MakeRaw(const qmtest::ScratchDir& dir, const QByteArray& relative, bool folder = false)
{
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + relative;
    if (folder) {
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        return;
    }
    FILE* f = std::fopen(path.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
}

// Removes what MakeRaw made: the scratch folder's own clean-up goes by
// names decoded to text, which cannot name these, and would leave them.
void RemoveRaw(const qmtest::ScratchDir& dir, const QByteArray& relative, bool folder = false)
{
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + relative;
    EXPECT_EQ(folder ? ::rmdir(path.constData()) : ::unlink(path.constData()), 0) << relative.toStdString();
}

} // namespace

// A name that is not valid UTF-8 could not be opened again from its text:
// it is passed over, and the walk names it (bytes escaped) so that the scan
// can say so. Only what the walk would have taken counts: a file with a
// masked extension, a sub-folder when recursing.
TEST(FindFile, NamesThatAreNotValidTextArePassedOverAndNamed)
{
    qmtest::ScratchDir dir;
    dir.write("R/good.mp3", "x");
    MakeRaw(dir, "R/bad\xff.mp3");
    MakeRaw(dir, "R/bad\xff.txt");
    MakeRaw(dir, "R/caf\xe9", true);
    MakeRaw(dir, "R/caf\xe9/inside.mp3");
    for (const bool recurse : {true, false}) {
        SCOPED_TRACE(recurse);
        TFindFile walker = Walker(dir, {"R"});
        walker.Recurse = recurse;
        EXPECT_EQ(WalkAll(walker, dir).files, QStringList({"R/good.mp3"}));
        QStringList named{dir.file("R/bad\\xFF.mp3")};
        if (recurse)
            named.prepend(dir.file("R/caf\\xE9/"));
        EXPECT_EQ(walker.PassedOver[std::size_t(TPassedOver::NotText)], named);
    }
    RemoveRaw(dir, "R/caf\xe9/inside.mp3");
    RemoveRaw(dir, "R/caf\xe9", true);
    RemoveRaw(dir, "R/bad\xff.txt");
    RemoveRaw(dir, "R/bad\xff.mp3");
}

namespace {

// The walk of FoldersThatCannotBeListedAndBrokenLinksAreNamed, in the tree
// made at root; run by a user whom permission bits stop.
void WalkUnlistedFoldersAndBrokenLinks(const QString& root)
{
    for (const bool recurse : {true, false}) {
        SCOPED_TRACE(recurse);
        TFindFile walker;
        walker.Recurse = recurse;
        walker.SetFilters({QStringLiteral("*.mp3")});
        walker.Folders = QStringList{root + "/R/", root + "/R/locked/"};
        walker.Execute();
        EXPECT_EQ(walker.Files, recurse ? QStringList({root + "/R/good.mp3", root + "/R/open/x.mp3"})
                                        : QStringList({root + "/R/good.mp3"}));
        // Listed itself and found in the walk, it is named once; a folder
        // that can be listed but not entered gives no file and is named too.
        EXPECT_EQ(walker.PassedOver[std::size_t(TPassedOver::FolderNotListed)],
                  recurse ? QStringList({root + "/R/locked/ (permission denied)",
                                         root + "/R/noentry/ (permission denied)"})
                          : QStringList({root + "/R/locked/ (permission denied)"}));
        EXPECT_EQ(walker.PassedOver[std::size_t(TPassedOver::BrokenLink)],
                  recurse ? QStringList({root + "/R/gone", root + "/R/gone.mp3"}) : QStringList());
    }
}

} // namespace

// A folder that cannot be listed (found in the walk, or listed itself) and,
// when recursing, a link that leads nowhere (it may have led to a folder)
// are passed over and named, so that the scan can say so; the rest is
// walked. The walk then runs as nobody when the tests run as root, whom
// permission bits do not stop.
TEST(FindFile, FoldersThatCannotBeListedAndBrokenLinksAreNamed)
{
    if (const QString root = qEnvironmentVariable("QM_WALK_SHARED"); !root.isEmpty()) {
        ASSERT_NE(::geteuid(), 0u);
        WalkUnlistedFoldersAndBrokenLinks(root);
        return;
    }
    qmtest::SharedScratchDir dir;
    for (const char* folder : {"R/open", "R/locked", "R/noentry"})
        ASSERT_TRUE(QDir().mkpath(dir.file(folder)));
    for (const char* file : {"R/good.mp3", "R/open/x.mp3", "R/locked/hidden.mp3", "R/noentry/unreached.mp3"})
        ASSERT_TRUE(qmtest::writeFile(dir.file(file), "x"));
    for (const char* link : {"R/gone", "R/gone.mp3"})
        ASSERT_EQ(::symlink(QFile::encodeName(dir.file("R/nothing")).constData(), QFile::encodeName(dir.file(link)).constData()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("R/locked")).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("R/noentry")).constData(), 0644), 0);
    if (::geteuid() == 0)
        qmtest::expectChildTestPasses(qmtest::ChildPlace::AsNobody,
                                      "FindFile.FoldersThatCannotBeListedAndBrokenLinksAreNamed",
                                      {"QM_WALK_SHARED=" + dir.path()});
    else
        WalkUnlistedFoldersAndBrokenLinks(dir.path());
    ::chmod(QFile::encodeName(dir.file("R/locked")).constData(), 0755);
    ::chmod(QFile::encodeName(dir.file("R/noentry")).constData(), 0755);
}

TEST(FindFile, NameWithEscapedBytesKeepsValidUtf8AndEscapesTheRest)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"plain.mp3", "plain.mp3"},
        {"caf\xc3\xa9 \xe2\x99\xaa", QStringLiteral("café ♪")},
        {"caf\xe9/Sad.ogg", "caf\\xE9/Sad.ogg"},
        {"\xff", "\\xFF"},
        {"back\\slash\xff", "back\\\\slash\\xFF"},
        {"\xc3", "\\xC3"},                          // cut sequence
        {"\xc0\xaf", "\\xC0\\xAF"},                 // overlong "/"
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},       // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"\xf0\x9f\x8e\xb5", QStringLiteral("\U0001F3B5")},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(NameWithEscapedBytes(raw), shown) << raw.toHex().toStdString();
        EXPECT_EQ(IsTextName(raw), !shown.contains(QStringLiteral("\\x"))) << raw.toHex().toStdString();
    }
}

namespace {

// A chain of folders below parent whose paths grow past what the system
// takes; made and removed through folder handles, as no single path reaches
// the deepest ones.
class DeepChain {
public:
    DeepChain(const QString& parent, int depth)
    {
        m_fds.push_back(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY));
        for (int i = 0; i < depth && m_fds.back() >= 0; ++i) {
            if (::mkdirat(m_fds.back(), kName, 0755) != 0)
                break;
            m_fds.push_back(::openat(m_fds.back(), kName, O_RDONLY | O_DIRECTORY));
        }
    }
    ~DeepChain()
    {
        for (std::size_t i = m_fds.size(); i-- > 0;) {
            if (i + 1 < m_fds.size())
                ::unlinkat(m_fds[i], kName, AT_REMOVEDIR);
            if (m_fds[i] >= 0)
                ::close(m_fds[i]);
        }
    }
    int Depth() const { return static_cast<int>(m_fds.size()) - 1; }
    static constexpr const char* kName =
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

private:
    std::vector<int> m_fds;
};

} // namespace

// A folder whose path is longer than the system takes cannot be listed, and
// the scan's message gives that as the reason, not a read error.
TEST(FindFile, AFolderPastTheLongestPathIsNamedWithThatReason)
{
    qmtest::ScratchDir dir;
    dir.write("R/good.mp3", "x");
    const int depth = PATH_MAX / 200 + 2;
    DeepChain chain(dir.file("R"), depth);
    ASSERT_EQ(chain.Depth(), depth);
    TFindFile walker = Walker(dir, {"R"});
    EXPECT_EQ(WalkAll(walker, dir).files, QStringList({"R/good.mp3"}));
    const QStringList named = walker.PassedOver[std::size_t(TPassedOver::FolderNotListed)];
    ASSERT_EQ(named.size(), 1);
    EXPECT_TRUE(named[0].startsWith(dir.file("R/") + DeepChain::kName)) << named[0].toStdString();
    EXPECT_TRUE(named[0].endsWith(QStringLiteral("/ (path too long)"))) << named[0].right(40).toStdString();
    EXPECT_GE(QFile::encodeName(named[0]).size(), PATH_MAX - 200);
}
