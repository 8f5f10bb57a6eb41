// A message box built at run time: icon, wrapped text, a row of standard
// buttons, and optionally a "don't show again" box whose choice (with the
// answer) is kept in the settings store or an ini file, a time-out with a
// countdown, a gauge, and a modeless mode. The window uses it for the note
// that sorting keeps the duplicate groups together.
#pragma once

#include "core/dialogs/MessageText.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <stdexcept>

class QCheckBox;
class QLabel;
class QProgressBar;
class TMessageDlg;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons in table order; a set is a bit mask of 1 << button.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll,
                  mbHelp, mbClose, kMsgDlgBtnCount };
using TMsgDlgButtons = std::uint32_t;
constexpr TMsgDlgButtons MsgButtons(std::initializer_list<TMsgDlgBtn> list)
{
    TMsgDlgButtons set = 0;
    for (TMsgDlgBtn b : list)
        set |= 1u << b;
    return set;
}

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
             mrNo = 7, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14 };

enum TTimeOutResult { trNone, trOk, trCancel, trAbort, trRetry, trIgnore, trYes, trNo, trAll, trNoToAll,
                      trYesToAll };

// The button's name, caption and modal result.
struct TMsgDlgButtonInfo {
    const char* Name;
    const char* Caption;
    int Result;
};
const TMsgDlgButtonInfo& MsgDlgButtonInfo(TMsgDlgBtn button);
// "Warning", "Error", "Information", "Confirm"; "" for mtCustom.
QString MsgDlgCaption(TMsgDlgType type);
int TimeOutResultValue(TTimeOutResult result);

// Raised for a misused property (a reserved item name, a missing section).
class TMessageDlgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    TMessageForm(TMessageDlg& owner, QWidget* parent);
    QCheckBox* CheckBox = nullptr;
    QProgressBar* Gauge = nullptr;
    TMessageText* Message = nullptr;
    QLabel* Countdown = nullptr;
    bool ModelessForm = false;
    int DefaultResult = mrNone;   // of the default button, mrNone when there is none
    int CancelResult = mrNone;    // of the button Esc presses

public slots:
    void reject() override;

private:
    TMessageDlg& FOwner;
};

class TMessageDlg : public QObject {
    Q_OBJECT
public:
    explicit TMessageDlg(QObject* parent = nullptr);
    ~TMessageDlg() override;

    // Sets message, type, buttons and help context, runs the dialog, and
    // returns the modal result (at once, without a window, when the user
    // asked not to see it again). Called while its own box waits for an
    // answer, it changes nothing and returns mrNone at once.
    int Execute(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
    int Execute();

    QString Msg() const { return FMsg; }
    void SetMsg(const QString& msg);
    TMsgDlgType DlgType = mtInformation;
    TMsgDlgButtons Buttons() const { return FButtons; }
    void SetButtons(TMsgDlgButtons buttons);
    QString CustomCaption;
    QIcon CustomIcon;
    QColor Color;
    QFont Font;
    QFont ButtonFont;
    bool CheckBox() const { return FCheckBox; }
    void SetCheckBox(bool on);
    QString CheckBoxCaption() const { return FCheckBoxCaption; }
    void SetCheckBoxCaption(const QString& caption);
    QString IniFile;
    QString IniSection;
    QString IniItem() const { return FIniItem; }
    // "MsgDlgValue" in any letter case is refused.
    void SetIniItem(const QString& item);
    bool UseRegistry = true;
    int OnCancelStoredResult = mrCancel;
    int TimeOut = 0;   // seconds; 0: none
    TTimeOutResult TimeOutResult() const { return FTimeOutResult; }
    void SetTimeOutResult(TTimeOutResult result);
    bool ShowCountdown = false;
    int GaugeMaxValue = 0;
    QColor GaugeForeColor = Qt::blue;
    QColor GaugeBackColor;
    bool GaugeShowText = true;
    bool Modeless() const { return FModeless; }
    void SetModeless(bool on);
    int HelpContext = 0;

    // The choice read by the last Execute, or made in its window.
    bool Suppressed() const { return FSuppressed; }
    // The form while one is shown, else none.
    TMessageForm* Form() const { return FForm; }
    int SecondsLeft() const { return FSecondsLeft; }

private:
    friend class TMessageForm;
    void tick();
    void store(int result);
    void readStored(bool& state, int& result) const;
    void closedModeless(int result);
    void adjustTimeOutResult();
    TMessageForm* build();
    int refuseNestedRun();

    QString FMsg;
    TMsgDlgButtons FButtons = 1u << mbOK;
    bool FCheckBox = false;
    QString FCheckBoxCaption;
    QString FIniItem;
    TTimeOutResult FTimeOutResult = trCancel;
    bool FModeless = false;
    bool FSuppressed = false;
    int FSecondsLeft = 0;
    QTimer FTimer;
    TMessageForm* FForm = nullptr;
    bool FRunning = false;   // a modal run waits for its answer
};
