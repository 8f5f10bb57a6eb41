// The log: line forms of both modes, truncation on a new file name, silence
// when it cannot write, whole lines from many threads.
#include <gtest/gtest.h>

#include "core/services/Log.h"
#include "CoreTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>

#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Log, FullModeWritesTimeLevelAndTextOnOneLine)
{
    FixedFormatSettings formats;
    qmtest::ScratchDir dir;
    const QString path = dir.file("log.txt");
    {
        TLog log;
        EXPECT_EQ(log.MessageMode(), lmmFullTimeInfo);
        log.SetFileName(path);
        for (uint8_t level = 0; level <= 5; ++level)
            log.Add(level, QStringLiteral("line %1").arg(level));
        log.Add(QStringLiteral("plain"));
    }
    const QStringList lines = QString::fromUtf8(qmtest::readFile(path)).split(QStringLiteral("\r\n"));
    const char* names[] = {"", "Information", "Warning", "Error", "FATAL ERROR", ""};
    ASSERT_EQ(lines.size(), 8);  // seven lines and the empty rest after the last CR LF
    const QString stamp = QStringLiteral(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    for (int level = 0; level <= 5; ++level) {
        QRegularExpression re(u'^' + stamp + QRegularExpression::escape(QString::fromLatin1(names[level])) +
                              QStringLiteral(" : line %1$").arg(level));
        EXPECT_TRUE(re.match(lines[level]).hasMatch()) << lines[level].toStdString();
    }
    EXPECT_TRUE(QRegularExpression(u'^' + stamp + QStringLiteral(" : plain$")).match(lines[6]).hasMatch());
    EXPECT_EQ(lines[7], QString());
}

TEST(Log, SimpleModeWritesTheTextAloneInUtf8)
{
    qmtest::ScratchDir dir;
    TLog log;
    log.SetMessageMode(lmmSimple);
    log.SetFileName(dir.file("log.txt"));
    log.Add(llFatal, QStringLiteral("Loaded \"/music/Mot\u00f6rhead.flac\""));
    EXPECT_EQ(qmtest::readFile(dir.file("log.txt")), QByteArray("Loaded \"/music/Mot\xc3\xb6rhead.flac\"\r\n"));
}

TEST(Log, NewFileNameTruncatesSameNameDoesNot)
{
    qmtest::ScratchDir dir;
    const QString path = dir.write("log.txt", "old content\r\n");
    TLog first;
    first.SetMessageMode(lmmSimple);
    first.SetFileName(path);
    first.WriteLine(QStringLiteral("one"));
    first.SetFileName(path);  // the same name again keeps what is there
    first.WriteLine(QStringLiteral("two"));
    EXPECT_EQ(qmtest::readFile(path), QByteArray("one\r\ntwo\r\n"));

    TLog second;
    second.SetFileName(path);
    EXPECT_EQ(qmtest::readFile(path), QByteArray());
}

TEST(Log, WithoutUsableFileWritesNothingAndRaisesNothing)
{
    qmtest::ScratchDir dir;
    TLog unnamed;
    EXPECT_FALSE(unnamed.Open());
    unnamed.Add(llError, QStringLiteral("nowhere"));

    TLog missingFolder;
    missingFolder.SetFileName(dir.file("no/such/folder/log.txt"));
    EXPECT_FALSE(missingFolder.IsOpen());
    EXPECT_EQ(missingFolder.OpenProblem(), "The log file " + dir.file("no/such/folder/log.txt")
                                               + " cannot be written (No such file or directory); the run goes on "
                                                 "without a log.");
    missingFolder.Add(llError, QStringLiteral("nowhere"));
    EXPECT_FALSE(QFile::exists(dir.file("no/such/folder/log.txt")));
}

// Writes that fail (here the file size limit, as a full disk would) lose
// lines but never stop or kill the caller. In a child, so that the lowered
// limit stays there.
TEST(Log, FullDiskLosesLinesButNeverStopsTheCaller)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("log.txt");
    const auto writePastTheLimit = [&path] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TLog log;
        log.SetMessageMode(lmmSimple);
        log.SetFileName(path);
        bool sound = log.IsOpen();
        for (int i = 0; i < 3; ++i)
            log.Add(llInformation, QStringLiteral("no room for this line"));
        sound = sound && log.IsOpen() && QFileInfo(path).size() <= 16;
        std::_Exit(sound ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writePastTheLimit(), ::testing::ExitedWithCode(0), "");
}

// A pipe, a folder or a device named as the log is refused at once, with
// the name in the reason; the pipe and the folder stay as they were and
// lines go nowhere. In a child with an alarm, so that an open that waits
// for a reader fails the test instead of hanging it.
TEST(Log, APipeFolderOrDeviceNamedAsTheLogIsRefusedWithoutWaiting)
{
    qmtest::ScratchDir dir;
    const QString pipe = dir.file("pipe.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.file("folder.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    qmtest::expectSoundInChild(20, [&] {
        bool sound = true;
        for (const QString& path : {pipe, folder, QStringLiteral("/dev/null")}) {
            TLog log;
            log.SetFileName(path);
            log.Add(llError, QStringLiteral("nowhere"));
            sound = sound && !log.IsOpen()
                    && log.OpenProblem() == "The log file " + path
                                                + " is not a regular file; the run goes on without a log.";
        }
        struct stat st {};
        sound = sound && ::stat(QFile::encodeName(pipe).constData(), &st) == 0 && S_ISFIFO(st.st_mode)
                && QDir(folder).isEmpty();
        return sound;
    });
}

TEST(Log, LinesFromManyThreadsNeverInterleave)
{
    qmtest::ScratchDir dir;
    TLog log;
    log.SetMessageMode(lmmSimple);
    log.SetFileName(dir.file("log.txt"));
    const int threads = 8, perThread = 400;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i)
                log.Add(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(50, u'x'));
        });
    for (auto& w : workers)
        w.join();
    const QStringList lines = QString::fromUtf8(qmtest::readFile(dir.file("log.txt"))).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    QRegularExpression whole(QStringLiteral("^thread \\d line \\d+ x{50}$"));
    for (int i = 0; i < threads * perThread; ++i)
        ASSERT_TRUE(whole.match(lines[i]).hasMatch()) << lines[i].toStdString();
}

TEST(Log, LogIfEnabledWritesOnlyWhileALogRuns)
{
    qmtest::ScratchDir dir;
    LogIfEnabled(QStringLiteral("before"));  // no log: nothing happens
    TLog log;
    log.SetMessageMode(lmmSimple);
    log.SetFileName(dir.file("log.txt"));
    AppLog = &log;
    LogIfEnabled(QStringLiteral("during"));
    AppLog = nullptr;
    LogIfEnabled(QStringLiteral("after"));
    EXPECT_EQ(qmtest::readFile(dir.file("log.txt")), QByteArray("during\r\n"));
}
