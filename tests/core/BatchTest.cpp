// The batch mode's command line, list files and report.
#include <gtest/gtest.h>

#include "core/batch/Batch.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CurrentDir {
    explicit CurrentDir(const QString& path) : m_saved(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentDir() { QDir::setCurrent(m_saved); }
    QString m_saved;
};

} // namespace

TEST(BatchCommandLine, ExitCodesAndOptions)
{
    qmtest::ScratchDir dir;
    const QString src = dir.write("src.txt", "/a.mp3\n");
    const QString folder = dir.path();
    struct Case {
        QStringList params;
        int exitCode;
        int similarity;
    };
    const Case cases[] = {
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx"}, 0, 70},
        {{"-SRC_LIST", src, "-Log", "r.txt", "-DB", "c.idx", "-S", "85"}, 0, 85},
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx", "-s", "85%"}, 0, 70},
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx", "-s"}, 0, 70},
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx", "-s", "2147483647"}, 0, 2147483647},
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx", "-s", "2147483648"}, 0, 70},
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx", "-s", "99999999999999999999999"}, 0, 70},
        {{"-src_list", src, "-log", "r.txt", "-db", "c.idx", "-p", "-s", "0"}, 0, 0},
        // Source list missing, naming nothing, or naming a folder.
        {{"-log", "r.txt", "-db", "c.idx"}, 1, 70},
        {{"-src_list", folder + "/none.txt", "-log", "r.txt", "-db", "c.idx"}, 1, 70},
        {{"-src_list", folder, "-log", "r.txt", "-db", "c.idx"}, 1, 70},
        // Report missing, blank, or the last parameter.
        {{"-src_list", src, "-db", "c.idx"}, 3, 70},
        {{"-src_list", src, "-log", " \t", "-db", "c.idx"}, 3, 70},
        {{"-src_list", src, "-db", "c.idx", "-log"}, 3, 70},
        // Cache missing; the last failing check decides.
        {{"-src_list", src, "-log", "r.txt"}, 4, 70},
        {{"-src_list", src, "-s", "50"}, 4, 50},
        {{"-log", "r.txt", "-p"}, 4, 70},
        {{"-db", "c.idx", "-p"}, 3, 70},
    };
    for (const Case& c : cases) {
        const TBatchCommandLine r = ParseBatchCommandLine(c.params);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.params.join(' ').toStdString();
        EXPECT_EQ(r.Similarity, c.similarity) << c.params.join(' ').toStdString();
    }
    const TBatchCommandLine r =
        ParseBatchCommandLine({"-src_list", src, "-target_list", "t.txt", "-log", "r.txt", "-db", "/x/c.idx"});
    EXPECT_EQ(r.SrcListFile, src);
    EXPECT_EQ(r.TargetListFile, "t.txt");
    EXPECT_EQ(r.ReportFile, "r.txt");
    EXPECT_EQ(r.CachePath, "/x/c.idx");
}

TEST(BatchFileList, ByteOrderMarksLineEndsAndRelativeLines)
{
    qmtest::ScratchDir dir;
    const QString text = QStringLiteral("/music/Ünïcode ♪.flac\r\n/music/b.mp3\n\nrel/c.ogg\r\n");
    const QStringList expected = {QStringLiteral("/music/Ünïcode ♪.flac"), "/music/b.mp3",
                                  dir.path() + "/rel/c.ogg"};
    QByteArray utf16le("\xFF\xFE"), utf16be("\xFE\xFF");
    for (QChar ch : text) {
        const char lo = char(ch.unicode() & 0xFF), hi = char(ch.unicode() >> 8);
        utf16le.append(lo).append(hi);
        utf16be.append(hi).append(lo);
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"plain UTF-8", text.toUtf8()},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16 LE", utf16le},
        {"UTF-16 BE", utf16be},
        {"UTF-16 LE without a mark", utf16le.mid(2)},
        {"UTF-16 BE without a mark", utf16be.mid(2)},
        {"CR alone ends a line", text.toUtf8().replace("\r\n", "\r").replace("\n", "\r")},
        // Lists joined by a tool that wrote a mark at the head of each one.
        {"UTF-8 lists joined", "\xEF\xBB\xBF/music/\xC3\x9Cn\xC3\xAF" "code \xE2\x99\xAA.flac\r\n\xEF\xBB\xBF/music/b.mp3\n\n"
                               "\xEF\xBB\xBFrel/c.ogg\r\n"},
    };
    CurrentDir cwd(dir.path());
    for (const auto& c : cases) {
        QStringList lines;
        ASSERT_TRUE(ReadFileList(dir.write("list.txt", c.bytes), lines)) << c.name;
        EXPECT_EQ(lines, expected) << c.name;
    }
    QStringList lines{"stale"};
    QString error;
    EXPECT_FALSE(ReadFileList(dir.file("missing.txt"), lines, &error));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(error.contains("missing.txt"));
}

// A relative line leads where the system takes it: a ".." after a linked
// folder steps out of the link's target, not back out of the link's name.
// Taken as text, "sym/../x.wav" named the x.wav beside the link, another
// recording, and the report called it a duplicate.
TEST(BatchFileList, RelativeLinesLeadWhereTheSystemTakesThem)
{
    qmtest::ScratchDir dir;
    dir.write("other/sub/keep", "");
    dir.write("other/x.wav", "target's sibling");
    dir.write("work/x.wav", "beside the link");
    ASSERT_EQ(::symlink("../other/sub", QFile::encodeName(dir.file("work/sym")).constData()), 0);
    const QString work = QFileInfo(dir.file("work")).canonicalFilePath();
    const QString other = QFileInfo(dir.file("other")).canonicalFilePath();
    CurrentDir cwd(work);
    QStringList lines;
    ASSERT_TRUE(ReadFileList(dir.write("work/list.txt", "sym/../x.wav\n./y.wav\nsub//z.wav\n"), lines));
    EXPECT_EQ(lines, QStringList({other + "/x.wav", work + "/y.wav", work + "/sub/z.wav"}));
    for (const QString& line : lines.mid(0, 1))
        EXPECT_EQ(qmtest::readFile(line), "target's sibling");
}

// A line that is not valid text names no file that could be found from it:
// it is left out, and the caller learns which, to say so.
TEST(BatchFileList, LinesThatAreNotValidTextAreHandedBackApart)
{
    qmtest::ScratchDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList notText;
    } cases[] = {
        {"UTF-8", "/m/ok.ogg\n/m/caf\xe9/Sad.ogg\r\n\xff.ogg\n", {"/m/caf\\xE9/Sad.ogg", "\\xFF.ogg"}},
        {"UTF-8 with mark", "\xEF\xBB\xBF/m/ok.ogg\r\xEF\xBB\xBF\xff.ogg", {"\\xFF.ogg"}},
        // A lone surrogate in UTF-16: shown as the replacement character.
        {"UTF-16 LE", QByteArray("\xFF\xFE/\0m\0/\0o\0k\0.\0o\0g\0g\0\n\0/\0\x00\xD8x\0\n\0", 30),
         {QStringLiteral("/\uFFFDx")}},
        // No name holds a NUL: a line with one would name the file its first
        // part names. A stray NUL in a UTF-8 list also took the whole list
        // for UTF-16 without a mark, and every line was lost without a word.
        {"UTF-8 with NULs", QByteArray("/m/ok.ogg\n/m/ok.ogg\0.bak\n\0\n", 27), {"/m/ok.ogg\\x00.bak", "\\x00"}},
        {"UTF-16 LE with a NUL", QByteArray("\xFF\xFE/\0m\0/\0o\0k\0.\0o\0g\0g\0\n\0/\0\0\0x\0\n\0", 30),
         {"/\\x00x"}},
    };
    for (const auto& c : cases) {
        QStringList lines, notText{"stale"};
        ASSERT_TRUE(ReadFileList(dir.write("list.txt", c.bytes), lines, nullptr, &notText)) << c.name;
        EXPECT_EQ(lines, QStringList{"/m/ok.ogg"}) << c.name;
        EXPECT_EQ(notText, c.notText) << c.name;
    }
}

TEST(BatchReport, BlocksInCrLfAndEmptyWithoutGroups)
{
    EXPECT_TRUE(BuildBatchReport({}).isEmpty());
    std::vector<TReportBlock> blocks(2);
    blocks[0].First = "/m/a.flac";
    blocks[0].Members = {{0.98765f, "/m/a.mp3"}, {1.0f, "/m/ä.ogg"}};
    blocks[1].First = "/m/b.wav";
    blocks[1].Members = {{0.7f, "/m/b.opus"}};
    EXPECT_EQ(BuildBatchReport(blocks),
              QStringLiteral("* DUPLICATES OF * : /m/a.flac\r\n"
                             "*** DUPLICATE 1 (SIMILARITY 0.99) *** : /m/a.mp3\r\n"
                             "*** DUPLICATE 2 (SIMILARITY 1.00) *** : /m/ä.ogg\r\n"
                             "* DUPLICATES OF * : /m/b.wav\r\n"
                             "*** DUPLICATE 1 (SIMILARITY 0.70) *** : /m/b.opus\r\n")
                  .toUtf8());
}

// Only a pair that is alike through and through is shown as 1.00: the
// figure of a near match that rounds up to it would tell the user the two
// are the same recording (the window shows such a pair as 99 %).
TEST(BatchReport, OnlyAFullMatchShowsAsOne)
{
    const struct {
        float similarity;
        const char* shown;
    } cases[] = {{1.0f, "1.00"}, {0.996f, "0.99"}, {std::nextafter(1.0f, 0.0f), "0.99"}, {0.994f, "0.99"}};
    for (const auto& c : cases) {
        std::vector<TReportBlock> blocks(1);
        blocks[0].First = "/m/a.wav";
        blocks[0].Members = {{c.similarity, "/m/b.wav"}};
        EXPECT_EQ(BuildBatchReport(blocks),
                  QByteArray("* DUPLICATES OF * : /m/a.wav\r\n*** DUPLICATE 1 (SIMILARITY ") + c.shown
                      + ") *** : /m/b.wav\r\n")
            << c.similarity;
    }
}

TEST(BatchReport, WriteReplacesWholeOrLeavesTheOldReport)
{
    qmtest::ScratchDir dir;
    const QString path = dir.write("report.txt", "old report\r\n");
    ASSERT_TRUE(WriteBatchReport(path, "new\r\n"));
    EXPECT_EQ(qmtest::readFile(path), "new\r\n");

    // A report in a folder that does not exist cannot be written, and says so.
    QString error;
    EXPECT_FALSE(WriteBatchReport(dir.file("no/such/folder/report.txt"), "x", &error));
    EXPECT_TRUE(error.contains("report.txt"));
}

TEST(BatchReport, WritesIntoAPipeOrDeviceInsteadOfReplacingIt)
{
    qmtest::ScratchDir dir;
    const QString fifo = dir.file("report.fifo");
    const QByteArray name = QFile::encodeName(fifo);
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteBatchReport(fifo, "piped\r\n"));
    char buffer[64] = {};
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(QByteArray(buffer, n > 0 ? n : 0), "piped\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
