// The optional log of a scan or batch run: lines written to a text file from
// the scan thread, the decode workers and the main thread, each line whole and
// on disk before the call returns. A log that cannot write stays silent: a
// full disk must never stop the work it records. Only a regular file is
// opened as the log, without waiting; why an open failed is kept for the
// run to report.
#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

enum TLogMessageMode : uint8_t {
    lmmSimple = 0,        // the line as given
    lmmFullTimeInfo = 1,  // "[" date time "] " level name " : " line
};

enum TLogLevel : uint8_t {
    llNone = 0,
    llInformation = 1,
    llWarning = 2,
    llError = 3,
    llFatal = 4,
};

class TLog {
public:
    TLog();
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    const QString& Name() const { return FName; }
    void SetName(const QString& value) { FName = value; }

    // Setting a new name closes the file and creates (or truncates) the new
    // one; setting the same name again changes nothing.
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& value);

    TLogMessageMode MessageMode() const { return FMessageMode.load(); }
    void SetMessageMode(TLogMessageMode value) { FMessageMode = value; }

    bool Open();
    void Close();
    bool IsOpen();
    // Why the last open failed, naming the file; empty after a success.
    QString OpenProblem();

    void WriteLine(const QString& text);
    void Add(uint8_t level, const QString& text);
    void Add(const QString& text) { Add(llNone, text); }

    // The level's name in the full prefix; empty for llNone and unknown levels.
    static QString LevelName(uint8_t level);

private:
    std::mutex FLock;  // guards FFile, FOpen, FWriteFailed and FOpenProblem
    QFile FFile;
    bool FOpen = false;
    bool FWriteFailed = false;  // a failure was reported once already
    QString FOpenProblem;
    QString FFileName;
    QString FName;
    std::atomic<TLogMessageMode> FMessageMode{lmmFullTimeInfo};
};

// The log of the running scan or batch run; null when logging is off. It is
// set before the workers of a run start and cleared after they have ended,
// and it exists only while the "EnableLog" option is on.
extern std::atomic<TLog*> AppLog;

// Every engine log line goes through here: written when a log is running.
void LogIfEnabled(const QString& text);

// Where a scan or batch run logs: "Quavermint_Log.txt" in the documents
// folder, which is made first (a fresh account may have none yet).
QString RunLogFileName();
