// Helpers shared by every test suite.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace qmtest {

CommandResult run(const QString& program, const QStringList& args, int timeoutMs,
                  const QByteArray& input)
{
    CommandResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

bool haveProgram(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QString toolPath(const QString& name)
{
    QString dir = qEnvironmentVariable("QM_TOOLS_DIR", QStringLiteral(QM_BINARY_DIR "/tools"));
    return dir + "/" + name;
}

ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + "/qmtest-XXXXXX") {}

QString ScratchDir::write(const QString& name, const QByteArray& bytes) const
{
    QString path = file(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, bytes);
    return path;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

ChildRun runTestInChild(ChildPlace place, const QString& testName, const QStringList& environment)
{
    ChildRun child;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QStringList programs;
    QList<QStringList> prefixes;
    if (place == ChildPlace::MountNamespace) {
        if (!haveProgram(QStringLiteral("unshare"))) {
            child.SkipReason = QStringLiteral("unshare missing: cannot make a private mount namespace");
            return child;
        }
        prefixes = {{"unshare", "-m", "--propagation", "private"}, {"unshare", "-r", "-m", "--propagation", "private"}};
    } else {
        if (!haveProgram(QStringLiteral("setpriv")) || ::geteuid() != 0) {
            child.SkipReason = QStringLiteral("cannot become nobody: needs setpriv and root");
            return child;
        }
        prefixes = {{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}};
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    for (const QStringList& prefix : prefixes) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(prefix.first(), prefix.mid(1) + QStringList{self, "--gtest_filter=" + testName});
        if (!p.waitForStarted(10000))
            continue;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            child.Result.err = "timed out";
        }
        child.Result.out = p.readAllStandardOutput();
        child.Result.err += p.readAllStandardError();
        child.Result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        const bool refused = child.Result.exitCode != 0
            && (child.Result.err.contains("Operation not permitted") || child.Result.out.contains("Operation not permitted"))
            && !child.Result.out.contains("[ RUN      ]");
        if (!refused) {
            child.Ran = true;
            return child;
        }
    }
    child.SkipReason = QStringLiteral("not allowed here: ") + QString::fromLocal8Bit(child.Result.err);
    return child;
}

SharedScratchDir::SharedScratchDir() : m_dir(QStringLiteral("/tmp/qmtest-shared-XXXXXX"))
{
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qmtest
