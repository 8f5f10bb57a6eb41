// Helpers shared by every test suite: scratch folders, running the tools and
// the Debian programs that make fixtures at test time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qmtest {

struct CommandResult {
    int exitCode = -1;       // -1 when the program could not be started
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (no shell) and returns what it printed.
CommandResult run(const QString& program, const QStringList& args,
                  int timeoutMs = 120000, const QByteArray& input = {});

// True when a program of that name is on PATH.
bool haveProgram(const QString& name);

// Path of one of our own tools/ executables in the build tree.
QString toolPath(const QString& name);

// A scratch folder removed at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Writes bytes to a file below the folder (making parent folders) and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readFile(const QString& path);
// Writes bytes to a file, replacing it; false when it could not be written whole.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace qmtest
