// Helpers of the window tests: a dialog host that answers for the user, a
// fresh settings store per test, running this
// test program again as a child with other environment values, and a fake
// desktop opener that logs what it was asked to open.
#pragma once

#include <functional>

#include "core/services/DialogHost.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

class TGridSeam;

namespace uitest {

// Answers every error and confirm box without a window (confirm boxes with
// Answer, their "don't show again" box with Hide) and records what it was
// shown.
class AnsweringHost : public TDialogHost {
public:
    bool Answer = true;
    QStringList Errors, Questions;
    std::function<void()> WhileConfirming;  // runs while a confirm box is shown
    void ShowErrorBox(const QString& text) override { Errors << text; }
    bool ConfirmBox(const QString& text) override
    {
        Questions << text;
        if (WhileConfirming)
            WhileConfirming();
        return Answer;
    }
    // Whether "Don't show this message again" is ticked where it is offered.
    bool Hide = false;
    bool ConfirmBoxOfferingHide(const QString& text, bool& hide) override
    {
        hide = Hide;
        return ConfirmBox(text);
    }
};

// Empties the store file the program uses.
void ClearStore();
// The store file's text.
QByteArray StoreText();

// Runs this test program with one test filter and extra environment values;
// returns its exit code (-1 when it could not run) and what it printed.
int RunChildTest(const QString& filter, const QProcessEnvironment& extra, QString* output = nullptr);
// True inside such a child for the given variable.
bool InChild(const char* variable);

// True when this process draws on a real X server (inside scripts/xsession:
// Xvfb with the openbox window manager).
bool OnRealX();
// Runs the current test again inside scripts/xsession (with its options,
// such as "--tray") and checks that it passed there; skips when Xvfb or
// openbox is missing.
void RunCurrentTestUnderX(const QStringList& sessionOptions = {});

// Puts an "xdg-open" first on PATH that appends its argument to a log file;
// returns the log's path. The PATH stays changed for the test process.
QString InstallFakeOpener(const QString& folder);
// The lines of that log once it has `count` of them (waits up to 10 s).
QStringList WaitForOpened(const QString& log, int count);

// For a check that something does not happen: runs this thread's events for
// `ms` and answers false at the first moment `holds` is false. No condition
// can show that a thing will never happen, so the span is a bounded look.
bool HoldsFor(const std::function<bool()>& holds, int ms);

// One member of a result group made by hand: the file's folder (ending in
// "/"), name and size, and its check state.
struct Member {
    QString folder, name;
    qint64 size = 0;
    int state = 0;
};
// Appends one group per list to the finder's results, numbered on from the
// groups already there.
void AddResultGroups(const std::vector<std::vector<Member>>& groups);
// Gives every record of the finder whose file is there the size, time and
// identity a scan would have taken from it: the records made above carry
// made-up ones.
void RecordFilesAsScanned();
// The texts of one grid column, top to bottom.
QStringList ColumnTexts(TGridSeam* grid, int col);

} // namespace uitest
