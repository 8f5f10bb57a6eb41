// The log: line forms of both modes, truncation on a new file name, silence
// when it cannot write, whole lines from many threads.
#include <gtest/gtest.h>

#include "core/services/Log.h"
#include "CoreTestSupport.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <thread>
#include <vector>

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
    missingFolder.Add(llError, QStringLiteral("nowhere"));
    EXPECT_FALSE(QFile::exists(dir.file("no/such/folder/log.txt")));
}

TEST(Log, FullDiskLosesLinesButNeverStopsTheCaller)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    TLog log;
    log.SetFileName(QStringLiteral("/dev/full"));
    ASSERT_TRUE(log.IsOpen());
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(log.Add(llInformation, QStringLiteral("no room for this")));
    EXPECT_TRUE(log.IsOpen());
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
