// Helpers shared by every test suite.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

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

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qmtest
