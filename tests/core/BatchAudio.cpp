// Recordings of the decode-job and batch tests.
#include "BatchAudio.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>

namespace batchtest {

const QStringList kRecordingA = {"a.wav", "a.flac", "a.mp3", "a.ogg",        "a_opus.ogg",    "a.m4a",
                                 "a.wma", "a.wv",   "a.mpc", "a_quiet.flac", "a_silence.flac"};

QString FixtureDir()
{
    static const QString dir = [] {
        const QString script = qmtest::fixturePath("/make_batch_audio.sh");
        const QString path = qmtest::binaryPath("/tests/batch-audio");
        QDir().mkpath(path);
        // Tests run in parallel processes: one makes the files, the others wait.
        QLockFile lock(path + "/.lock");
        lock.setStaleLockTime(0);
        EXPECT_TRUE(lock.lock());
        const QByteArray stamp =
            QCryptographicHash::hash(qmtest::readFile(script), QCryptographicHash::Sha1).toHex();
        if (qmtest::readFile(path + "/.stamp") != stamp) {
            const auto r = qmtest::run("bash", {script, path});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            QFile f(path + "/.stamp");
            if (r.exitCode == 0 && f.open(QIODevice::WriteOnly))
                f.write(stamp);
        }
        return path;
    }();
    return dir;
}

QString Fixture(const QString& name)
{
    return FixtureDir() + u'/' + name;
}

void EngineTest::SetUp()
{
    FixtureDir();
    Finder = std::make_unique<TDFinder>();
    m_log.SetMessageMode(lmmSimple);
    m_log.SetFileName(m_dir.file("run.log"));
    AppLog = &m_log;
}

void EngineTest::TearDown()
{
    // A test that stops a scan and then fails an assertion must not leave
    // every later test stopped.
    AbortScan = false;
    AppLog = nullptr;
    Finder.reset();
}

QString EngineTest::LogText() const
{
    return QString::fromUtf8(qmtest::readFile(m_dir.file("run.log")));
}

void EngineTest::RestartLog()
{
    // Naming another file and then this one again truncates it.
    m_log.SetFileName(m_dir.file("other.log"));
    m_log.SetFileName(m_dir.file("run.log"));
}

} // namespace batchtest
