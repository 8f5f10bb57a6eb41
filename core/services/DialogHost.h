// How the engine shows its few messages (an unreadable cache, a refused
// after-scan action) without linking any window code: the window path
// installs a host that shows message boxes; in batch mode there is none and
// the text goes to standard error and the log.
#pragma once

#include <QString>

class TDialogHost {
public:
    virtual ~TDialogHost() = default;
    virtual void ShowErrorBox(const QString& text) = 0;
    virtual bool ConfirmBox(const QString& text) = 0;
    // ConfirmBox with a box to tick for not being asked again; `hide` tells
    // whether it was ticked. A host that has no such box just asks.
    virtual bool ConfirmBoxOfferingHide(const QString& text, bool& hide)
    {
        hide = false;
        return ConfirmBox(text);
    }
};

// nullptr removes the host. The host must outlive every later call.
void SetDialogHost(TDialogHost* host);
TDialogHost* DialogHost();

// Error box "Error"; without a host (or with NoGUI set) the text is written to
// standard error and to the log.
void ShowErrorBox(const QString& text);
// Box "Confirm" with Yes and No; true on Yes. Without a host nobody can answer:
// the question goes to standard error and the log, and the answer is No.
bool ConfirmBox(const QString& text);
// The same box with "Don't show this message again"; `hide` is set when it
// was ticked (never without a host).
bool ConfirmBoxOfferingHide(const QString& text, bool& hide);
