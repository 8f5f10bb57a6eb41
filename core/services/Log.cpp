// The optional log of a scan or batch run.
#include "core/services/Log.h"

#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"
#include "platform/FormatSettings.h"
#include "platform/UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QtGlobal>

#include <exception>

std::atomic<TLog*> AppLog{nullptr};

TLog::TLog() = default;

TLog::~TLog()
{
    Close();
}

void TLog::SetFileName(const QString& value)
{
    if (value == FFileName)
        return;
    Close();
    FFileName = value;
    Open();
}

bool TLog::Open()
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FOpen)
        return true;
    if (FFileName.isEmpty())
        return false;
    FOpenProblem.clear();
    FWriteFailed = false;
    // Only a regular file is taken, and the open never waits: a FIFO named
    // as the log would hold the scan before it ever looks at Stop, and a
    // device is nothing the user can read the log from.
    int fd = -1;
    if (const int error = qm::fs::openRegularFile(FFileName, qm::fs::OpenFor::WritingAnew, fd)) {
        FOpenProblem = QStringLiteral("The log file ") + FFileName
            + (error == qm::fs::kNotRegularFile ? QStringLiteral(" is not a regular file")
                                                : QStringLiteral(" cannot be written (") + qm::fs::errorText(error)
                                                      + u')')
            + QStringLiteral("; the run goes on without a log.");
        return false;
    }
    // Unbuffered: every line goes to the file with one write, so a line is
    // complete in the file when WriteLine returns.
    FOpen = FFile.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    if (!FOpen)
        qm::TUniqueFd{fd}.Close();
    return FOpen;
}

QString TLog::OpenProblem()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FOpenProblem;
}

void TLog::Close()
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FFile.isOpen())
        FFile.close();
    FOpen = false;
}

bool TLog::IsOpen()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FOpen;
}

void TLog::WriteLine(const QString& text)
{
    try {
        const QByteArray line = (text + QStringLiteral("\r\n")).toUtf8();
        std::lock_guard<std::mutex> guard(FLock);
        if (!FOpen)
            return;
        if (FFile.write(line) != line.size()) {
            // The line is lost, the caller goes on. Say so once per file, and
            // clear the error so that later lines are tried again (the disk
            // may have room by then).
            if (!FWriteFailed)
                qWarning("Cannot write to the log file %s: %s", qPrintable(FFileName),
                         qPrintable(FFile.errorString()));
            FWriteFailed = true;
            FFile.unsetError();
        }
    } catch (const std::exception& e) {
        // Out of memory or a broken lock: the line is dropped rather than
        // aborting the decode job or scan that wrote it.
        qWarning("Log line dropped: %s", e.what());
    }
}

QString TLog::LevelName(uint8_t level)
{
    switch (level) {
    case llInformation: return QStringLiteral("Information");
    case llWarning: return QStringLiteral("Warning");
    case llError: return QStringLiteral("Error");
    case llFatal: return QStringLiteral("FATAL ERROR");
    default: return QString();
    }
}

void TLog::Add(uint8_t level, const QString& text)
{
    // The prefix is made before the lock is taken.
    if (MessageMode() == lmmFullTimeInfo)
        WriteLine(u'[' + DateTimeToText(QDateTime::currentDateTime()) + QStringLiteral("] ") +
                  LevelName(level) + QStringLiteral(" : ") + text);
    else
        WriteLine(text);
}

void LogIfEnabled(const QString& text)
{
    if (TLog* log = AppLog.load())
        log->Add(text);
}

QString RunLogFileName()
{
    const QString folder = GetDocumentsFolder();
    QDir().mkpath(folder);
    return folder + QStringLiteral("Quavermint_Log.txt");
}
