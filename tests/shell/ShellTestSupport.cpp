// Scratch sessions for the shell tests.
#include "ShellTestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace shelltest {

namespace {
const char* const kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

ScratchSession::ScratchSession()
{
    for (const char* v : kVars)
        m_saved[v] = {qEnvironmentVariableIsSet(v), qgetenv(v)};
    const QString r = m_dir.path();
    for (const char* d : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(r + "/" + d);
    qputenv("HOME", QFile::encodeName(r + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(r + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(r + "/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(r + "/cache"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(r + "/runtime"));
}

ScratchSession::~ScratchSession()
{
    for (const auto& [name, value] : m_saved) {
        if (value.first)
            qputenv(name.c_str(), value.second);
        else
            qunsetenv(name.c_str());
    }
}

QString ScratchSession::mkdir(const QString& relative) const
{
    const QString path = m_dir.path() + "/" + relative;
    QDir().mkpath(path);
    return path;
}

QByteArray ScratchSession::mkdirRaw(const QByteArray& parentRaw, const QByteArray& name) const
{
    const QByteArray path = parentRaw + "/" + name;
    ::mkdir(path.constData(), 0755);
    return path;
}

std::string hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toStdString();
}

} // namespace shelltest
