// Building, running and remembering the message box.
#include "ui/MsgDlg.h"

#include "core/dialogs/MessageText.h"
#include "core/dialogs/VXDialogs.h"
#include "platform/Registry.h"
#include "ui/WindowPath.h"
#include "ui/MainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>

#include <array>
#include <cmath>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

// Both constants are QString objects built at start-up. The caption is also what
// SetCheckBoxCaption falls back to when it is given an empty text.
const QString kDefaultCheckBoxCaption = QStringLiteral("&Don't show this message again.");
const QString kStoredResultName = QStringLiteral("MsgDlgValue");

// Indexed directly by TMsgDlgBtn, so the rows must stay in enum order. Help carries 0 because its
// click does not close the box, and Close answers mrCancel just as Cancel does.
const std::array<TMsgDlgButtonInfo, kMsgDlgBtnCount> kButtons = {{
    {"Yes", "&Yes", mrYes},
    {"No", "&No", mrNo},
    {"OK", "OK", mrOk},
    {"Cancel", "Cancel", mrCancel},
    {"Abort", "&Abort", mrAbort},
    {"Retry", "&Retry", mrRetry},
    {"Ignore", "&Ignore", mrIgnore},
    {"All", "&All", mrAll},
    {"NoToAll", "N&o to All", mrNoToAll},
    {"YesToAll", "Yes to &All", mrYesToAll},
    {"Help", "Help", 0},
    {"Close", "Close", mrCancel},
}};

// Shifts the button's bit down to position 0. With mbOK, which is 2, the set 4 gives 4 >> 2 = 1,
// so the button is shown.
bool shown(TMsgDlgButtons set, TMsgDlgBtn b)
{
    return (set >> b) & 1u;
}

// Multiplies in floating point, so a * b cannot overflow int, and rounds halves away from zero:
// mulDiv(10, 7, 4) is 17.5 and gives 18. c must not be zero.
int mulDiv(int a, int b, int c)
{
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}


} // namespace

const TMsgDlgButtonInfo& MsgDlgButtonInfo(TMsgDlgBtn button)
{
    // at() checks the range, so passing kMsgDlgBtnCount throws std::out_of_range instead of
    // reading past the table.
    return kButtons.at(button);
}

QString MsgDlgCaption(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
    }
    return {};
}

// A table is needed because the two enums drift apart: trAll is 8 while mrAll is 12. The entries
// must follow the order of TTimeOutResult.
int TimeOutResultValue(TTimeOutResult result)
{
    static const int values[] = {mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo,
                                 mrAll, mrNoToAll, mrYesToAll};
    return values[result];
}

TMessageForm::TMessageForm(TMessageDlg& owner, QWidget* parent) : QDialog(parent), FOwner(owner) {}

// The base class would finish with QDialog::Rejected, which is 0 and so the same as mrNone. Going
// through done() hands a real answer to exec() and to the finished signal.
void TMessageForm::reject()
{
    // Esc and the title bar's close button press the cancel button. Without
    // one they answer Cancel, the answer a run starts with: closing the box
    // never picks a shown answer (Yes, Retry, Abort...) the user did not
    // choose, and a box without a way out cannot trap the user.
    done(CancelResult != mrNone ? CancelResult : mrCancel);
}

TMessageDlg::TMessageDlg(QObject* parent) : QObject(parent), FCheckBoxCaption(kDefaultCheckBoxCaption)
{
    // One tick a second lets FSecondsLeft count ticks directly.
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TMessageDlg::tick);
    // Fonts and colours start from the application's current ones, so a QApplication must exist
    // before this object is made. Later changes to these fields take effect at the next build().
    Font = QApplication::font();
    ButtonFont = QApplication::font();
    Color = QApplication::palette().color(QPalette::Window);
    GaugeBackColor = Color;
}

TMessageDlg::~TMessageDlg()
{
    // The form's parent is the main window or nothing, never this object, so it has to be deleted
    // here. If a modal run is still waiting, deleting its form ends that wait, and Execute then
    // finds its guard pointer empty.
    delete FForm;
}

void TMessageDlg::SetMsg(const QString& msg)
{
    FMsg = msg;
    // A box that is already up gets the new text as well, but the form keeps the fixed size that
    // build() gave it.
    if (FForm && FForm->Message)
        FForm->Message->setText(msg);
}

void TMessageDlg::SetButtons(TMsgDlgButtons buttons)
{
    FButtons = buttons;
    adjustTimeOutResult();
}

void TMessageDlg::SetTimeOutResult(TTimeOutResult result)
{
    FTimeOutResult = result;
    adjustTimeOutResult();
}

// A time-out answers with a button the user could have pressed: when the
// chosen result's button is not shown, the first shown button's result.
void TMessageDlg::adjustTimeOutResult()
{
    // With no time-out, or with trNone, there is nothing to match. TimeOut therefore has to be set
    // before the setters that call this.
    if (TimeOut <= 0 || FTimeOutResult == trNone)
        return;
    const int wanted = TimeOutResultValue(FTimeOutResult);
    // The choice stands when a shown button gives it. With Yes and No shown and trCancel chosen,
    // the wanted value 2 matches neither 6 nor 7, so the search goes on below.
    for (int b = 0; b < kMsgDlgBtnCount; ++b)
        if (shown(FButtons, TMsgDlgBtn(b)) && kButtons[b].Result == wanted)
            return;
    static const std::pair<int, TTimeOutResult> byResult[] = {
        {mrOk, trOk}, {mrCancel, trCancel}, {mrAbort, trAbort}, {mrRetry, trRetry}, {mrIgnore, trIgnore},
        {mrYes, trYes}, {mrNo, trNo}, {mrAll, trAll}, {mrNoToAll, trNoToAll}, {mrYesToAll, trYesToAll}};
    // Takes the first shown button in table order whose result has a time-out value; Yes and No
    // give trYes. Help's 0 is not in the list, so it is passed over, and a set of Help alone
    // leaves the choice as it was.
    for (int b = 0; b < kMsgDlgBtnCount; ++b) {
        if (!shown(FButtons, TMsgDlgBtn(b)))
            continue;
        for (const auto& [result, tr] : byResult)
            if (result == kButtons[b].Result) {
                FTimeOutResult = tr;
                return;
            }
    }
}

void TMessageDlg::SetCheckBox(bool on)
{
    // A modeless run returns before there is an answer, so it cannot have the check box. This
    // setter ignores the request, and SetModeless clears a box that was already on.
    if (on && FModeless)
        return;
    FCheckBox = on;
}

void TMessageDlg::SetCheckBoxCaption(const QString& caption)
{
    FCheckBoxCaption = caption.isEmpty() ? kDefaultCheckBoxCaption : caption;
}

void TMessageDlg::SetIniItem(const QString& item)
{
    // The flag and the answer are stored side by side in one section. An item with this name would
    // have its flag overwritten by the answer. The throw comes before the assignment, so the old
    // name is kept.
    if (item.compare(kStoredResultName, Qt::CaseInsensitive) == 0)
        throw TMessageDlgError("MsgDlgValue is reserved for internal use by this component.\n"
                               "Please select another name for the IniItem property.");
    FIniItem = item;
}

void TMessageDlg::SetModeless(bool on)
{
    FModeless = on;
    if (on)
        FCheckBox = false;
}

void TMessageDlg::readStored(bool& state, int& result) const
{
    // A value that is absent reads as not suppressed with result 0, so a first run shows the box.
    state = false;
    result = 0;
    if (UseRegistry) {
        Registry& store = Registry::instance();
        state = store.readDWord(IniSection, FIniItem).value_or(0) != 0;
        result = static_cast<int>(store.readDWord(IniSection, kStoredResultName).value_or(0));
    } else {
        QSettings ini(IniFile, QSettings::IniFormat);
        ini.beginGroup(IniSection);
        state = ini.value(FIniItem, false).toBool();
        result = ini.value(kStoredResultName, 0).toInt();
    }
}

// Ends every answered run: Execute calls it after a modal one, closedModeless after a modeless
// one. The timer is stopped before the early return below, because that must happen even when
// nothing is to be remembered.
void TMessageDlg::store(int result)
{
    if (TimeOut > 0)
        FTimer.stop();
    // IniFile must be set even when the registry is the store; Execute applies the same condition
    // before it reads.
    if (!FCheckBox || IniFile.isEmpty() || IniSection.isEmpty() || FIniItem.isEmpty())
        return;
    // The stored answer is the one given; OnCancelStoredResult stands in
    // for a Cancel only.
    const int kept = result == mrCancel ? OnCancelStoredResult : result;
    if (UseRegistry) {
        Registry& registry = Registry::instance();
        // The flag is written whether ticked or not, so leaving the box unticked replaces an
        // earlier 1 with 0.
        registry.setValue(IniSection, FIniItem, RegValue::dword(FSuppressed ? 1 : 0));
        registry.setValue(IniSection, kStoredResultName, RegValue::dword(static_cast<std::uint32_t>(kept)));
    } else {
        QSettings ini(IniFile, QSettings::IniFormat);
        ini.beginGroup(IniSection);
        ini.setValue(FIniItem, FSuppressed);
        ini.setValue(kStoredResultName, kept);
    }
}

int TMessageDlg::Execute(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext)
{
    // Tested before the assignments so that the waiting run keeps its own message, buttons and
    // help context. Execute() tests again because it can also be called directly.
    if (FRunning)
        return refuseNestedRun();
    FMsg = msg;
    DlgType = type;
    FButtons = buttons;
    HelpContext = helpContext;
    return Execute();
}

// A run asked for while this dialog's own box waits for its answer (from a
// timer or a handler inside that wait) would pull the box from under the
// waiting run. The box that is up stays, comes to the front, and the late
// call gets no answer.
int TMessageDlg::refuseNestedRun()
{
    if (FForm) {
        FForm->raise();
        FForm->activateWindow();
    }
    return mrNone;
}

int TMessageDlg::Execute()
{
    if (FRunning)
        return refuseNestedRun();
    // Cleared first, so that a run without the check box does not report the choice of an earlier
    // one.
    FSuppressed = false;
    int result = mrCancel;
    if (FCheckBox) {
        // A missing section or item name is a caller's mistake and throws before any window is
        // made. A missing IniFile only turns remembering off, and the box still appears.
        if (IniSection.isEmpty())
            throw TMessageDlgError("IniSection property not specified");
        if (FIniItem.isEmpty())
            throw TMessageDlgError("IniItem property not specified");
        if (!IniFile.isEmpty()) {
            int stored = 0;
            readStored(FSuppressed, stored);
            // The remembered answer is returned without building a form or starting the timer.
            if (FSuppressed)
                return stored;
        }
    }
    // A modeless box from an earlier call may still be up; the new one replaces it. No modal run
    // can be waiting on it, because FRunning was tested above.
    delete FForm;
    FForm = build();
    // The new form is not shown yet, so the active window is another one. Without an active window
    // the form's parent is used, and without either the placement is left to Qt.
    if (QWidget* main = QApplication::activeWindow() ? QApplication::activeWindow() : FForm->parentWidget())
        FForm->move(BoxPlace(FForm, main, main->frameGeometry()));
    if (TimeOut > 0) {
        // The full count is shown at once and the first tick comes a second later. A TimeOut of 3
        // shows 3, 2, 1 and 0, and the answer falls on the third tick.
        FSecondsLeft = TimeOut;
        if (FForm->Countdown)
            FForm->Countdown->setText(QString::number(FSecondsLeft));
        FTimer.start();
    }
    if (FModeless) {
        // The caller gets mrNone immediately, and the real answer arrives later through
        // closedModeless. repaint() draws the box now, even if the caller stays busy and does not
        // return to the event loop.
        FForm->ModelessForm = true;
        connect(FForm, &QDialog::finished, this, &TMessageDlg::closedModeless);
        FForm->show();
        FForm->repaint();
        return mrNone;
    }
    FRunning = true;
    // exec() runs a nested event loop in which either object can be deleted. These pointers turn
    // null when that happens, which the raw FForm cannot do. If alive is null, no member may be
    // touched any more.
    const QPointer<TMessageDlg> alive(this);
    const QPointer<TMessageForm> form(FForm);
    result = FForm->exec();
    // The dialog, or only its box, may have gone while the box waited (its
    // owner freed, the main window closed): no answer was given.
    if (!alive)
        return mrCancel;
    FRunning = false;
    if (!form) {
        FForm = nullptr;
        if (TimeOut > 0)
            FTimer.stop();
        return mrCancel;
    }
    // The tick has to be read while the form still exists, and store() below writes FSuppressed,
    // so this order matters.
    if (FForm->CheckBox)
        FSuppressed = FForm->CheckBox->isChecked();
    delete FForm;
    FForm = nullptr;
    store(result);
    return result;
}

void TMessageDlg::closedModeless(int result)
{
    store(result);
    if (FForm) {
        // This runs inside the form's own finished signal, so the form must outlive the call;
        // deleteLater() frees it once control is back in the event loop. Clearing FForm makes
        // Form() report none at once.
        FForm->deleteLater();
        FForm = nullptr;
    }
}

void TMessageDlg::tick()
{
    if (FSecondsLeft > 0)
        --FSecondsLeft;
    if (FForm && FForm->Countdown)
        FForm->Countdown->setText(QString::number(FSecondsLeft));
    if (FSecondsLeft == 0) {
        // Stopped before the answer is given, because with trNone the box stays open at 0 and
        // needs no more ticks.
        FTimer.stop();
        // Without a time-out result the box waits for a button: a result of
        // none is nothing any button answers.
        if (FForm && FTimeOutResult != trNone)
            FForm->done(TimeOutResultValue(FTimeOutResult));
    }
}

// Makes a complete form from the current properties but does not show it. Sizes are worked out
// first, from fonts, text and buttons, and the child widgets are then placed at fixed positions
// without a layout.
TMessageForm* TMessageDlg::build()
{
    QWidget* owner = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("MainForm"))
            owner = w;
    auto* form = new TMessageForm(*this, owner);
    FixedDialogFrame(*form);
    form->setFont(Font);
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, Color);
    form->setPalette(pal);
    form->setLayoutDirection(QApplication::layoutDirection());
    form->setWindowTitle(DlgType == mtCustom ? (CustomCaption.isEmpty() ? ApplicationTitle()
                                                                        : CustomCaption)
                                             : MsgDlgCaption(DlgType));

    const QFontMetrics fm(form->font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Margins and gaps scale with the font: cx is the average letter width and cy the line height,
    // and lengths are counted in quarters of cx and eighths of cy. With cx 7 and cy 16, hMargin is
    // 14, vMargin 16 and vSpacing 20.
    const int cx = fm.horizontalAdvance(letters) / 52;
    const int cy = fm.height();
    const int hMargin = mulDiv(8, cx, 4);
    const int vMargin = mulDiv(8, cy, 8);
    const int hSpacing = mulDiv(10, cx, 4);
    int vSpacing = mulDiv(10, cy, 8);
    const int buttonSpacing = mulDiv(4, cx, 4);
    const QFontMetrics bfm(ButtonFont);
    // All buttons share one width, the widest caption plus 8 pixels but at least 50 units, or 88
    // pixels with cx 7. The ampersand only marks the shortcut letter and is not drawn, so it is
    // left out of the measurement.
    int buttonWidth = mulDiv(50, cx, 4);
    int count = 0;
    for (int b = 0; b < kMsgDlgBtnCount; ++b)
        if (shown(FButtons, TMsgDlgBtn(b))) {
            ++count;
            buttonWidth = qMax(buttonWidth, bfm.horizontalAdvance(QString::fromLatin1(kButtons[b].Caption).remove(u'&')) + 8);
        }
    const int buttonHeight = count ? mulDiv(14, cy, 8) : 0;

    // The icon.
    QIcon icon;
    QStyle* st = form->style();
    switch (DlgType) {
    case mtWarning: icon = st->standardIcon(QStyle::SP_MessageBoxWarning); break;
    case mtError: icon = st->standardIcon(QStyle::SP_MessageBoxCritical); break;
    case mtInformation: icon = st->standardIcon(QStyle::SP_MessageBoxInformation); break;
    case mtConfirmation: icon = st->standardIcon(QStyle::SP_MessageBoxQuestion); break;
    case mtCustom: icon = CustomIcon; break;
    }
    const bool hasIcon = !icon.isNull();

    // Makes room for the check box between the text and the buttons; it is placed 26 pixels above
    // the button row further down.
    if (FCheckBox)
        vSpacing += 26;
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const int wrapWidth = screen ? screen->geometry().width() / 2 : 800;
    // The text wraps inside a word wider than the box (a long path) and,
    // taller than the work area leaves room for beside the buttons and the
    // frame, scrolls: the buttons stay on the screen.
    form->Message = new TMessageText(FMsg, form);
    const QSize text = FitBoxToScreen(form, form->Message, owner, wrapWidth, buttonHeight + vSpacing + 2 * vMargin);
    int textW = text.width();
    int textH = text.height();
    if (hasIcon) {
        textW += hSpacing + 32;
        textH = qMax(textH, 32);
    }
    // Two buttons of 88 with a gap of 7 take 183 pixels. The qMax keeps the gap count from going
    // negative when no button is shown.
    const int rowWidth = count * buttonWidth + qMax(0, count - 1) * buttonSpacing;
    const int clientW = qMax(rowWidth, textW) + 2 * hMargin;
    const int clientH = textH + buttonHeight + vSpacing + 2 * vMargin;
    form->setFixedSize(clientW, clientH);

    const bool rtl = form->layoutDirection() == Qt::RightToLeft;
    if (hasIcon) {
        auto* image = new QLabel(form);
        image->setObjectName(QStringLiteral("Image"));
        image->setPixmap(icon.pixmap(32, 32));
        image->setGeometry(rtl ? clientW - hMargin - 32 : hMargin, vMargin, 32, 32);
    }
    form->Message->setObjectName(QStringLiteral("Message"));
    // In a right-to-left layout the icon moves to the right edge, so the text starts at the plain
    // margin, as it does without an icon.
    const int textLeft = hasIcon && !rtl ? hMargin + 32 + hSpacing : hMargin;
    form->Message->move(textLeft, vMargin);

    // Enter takes OK, Yes or Retry and Esc takes Cancel, No or OK, in that order of preference.
    // With Yes and No, Enter answers Yes and Esc answers No. The -1 matches no button, which
    // leaves the form's result at mrNone.
    const int defaultButton = shown(FButtons, mbOK) ? mbOK : shown(FButtons, mbYes) ? mbYes
                            : shown(FButtons, mbRetry) ? mbRetry : -1;
    const int cancelButton = shown(FButtons, mbCancel) ? mbCancel : shown(FButtons, mbNo) ? mbNo
                           : shown(FButtons, mbOK) ? mbOK : -1;
    int x = (clientW - rowWidth) / 2;
    const int y = textH + vSpacing + vMargin;
    for (int b = 0; b < kMsgDlgBtnCount; ++b) {
        if (!shown(FButtons, TMsgDlgBtn(b)))
            continue;
        auto* button = new QPushButton(QString::fromLatin1(kButtons[b].Caption), form);
        button->setObjectName(QString::fromLatin1(kButtons[b].Name));
        button->setFont(ButtonFont);
        button->setGeometry(x, y, buttonWidth, buttonHeight);
        x += buttonWidth + buttonSpacing;
        // Copied into a local so that each click handler captures its own button's value.
        const int result = kButtons[b].Result;
        if (b == defaultButton) {
            button->setDefault(true);
            form->DefaultResult = result;
        }
        if (b == cancelButton)
            form->CancelResult = result;
        if (b == mbHelp)
            // Help explains the message; the form stays open for the answer.
            QObject::connect(button, &QPushButton::clicked, form,
                             [this] { OpenHelpPage(HelpContext); });
        else
            QObject::connect(button, &QPushButton::clicked, form, [form, result] { form->done(result); });
    }
    if (FCheckBox) {
        form->CheckBox = new QCheckBox(FCheckBoxCaption, form);
        form->CheckBox->setObjectName(QStringLiteral("DontShowAgain"));
        const QSize extent = form->CheckBox->sizeHint();
        form->CheckBox->setGeometry(54, y - 26, extent.width() + 10, extent.height());
    }
    if (GaugeMaxValue > 0) {
        form->Gauge = new QProgressBar(form);
        form->Gauge->setObjectName(QStringLiteral("Gauge"));
        form->Gauge->setRange(0, GaugeMaxValue);
        form->Gauge->setValue(0);
        form->Gauge->setTextVisible(GaugeShowText);
        // The gauge lies along the bottom edge over the margin, and clientH has no extra height
        // for it. It starts at 0 and can be moved through Form()->Gauge.
        form->Gauge->setGeometry(0, clientH - 12, clientW, 12);
        QPalette gp = form->Gauge->palette();
        gp.setColor(QPalette::Highlight, GaugeForeColor);
        gp.setColor(QPalette::Base, GaugeBackColor);
        form->Gauge->setPalette(gp);
    }
    // Without both settings Countdown stays null, which is why Execute and tick test it before
    // writing.
    if (TimeOut > 0 && ShowCountdown) {
        form->Countdown = new QLabel(form);
        form->Countdown->setObjectName(QStringLiteral("Countdown"));
        form->Countdown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->Countdown->setGeometry(clientW - 10 - 40, clientH - 20 - 13, 40, 13);
    }
    return form;
}
