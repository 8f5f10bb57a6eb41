// The message dialog: its buttons, the reserved item name, a stored choice
// that answers without a window, and the time-out.
#include "UiTestSupport.h"

#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "ui/MsgDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the dialog's form once it is shown.
void OnShown(TMessageDlg& dlg, std::function<void(TMessageForm&)> act)
{
    QTimer::singleShot(0, [&dlg, act] {
        QElapsedTimer clock;
        clock.start();
        while (!dlg.Form() || !dlg.Form()->isVisible()) {
            if (clock.elapsed() > 5000)
                return;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        act(*dlg.Form());
    });
}

} // namespace

TEST(MsgDlg, DefaultAndCancelButtons)
{
    struct Case {
        TMsgDlgButtons buttons;
        int defaultResult;
        int cancelResult;
    };
    const Case cases[] = {
        {MsgButtons({mbOK}), mrOk, mrOk},
        {MsgButtons({mbYes, mbNo}), mrYes, mrNo},
        {MsgButtons({mbOK, mbCancel}), mrOk, mrCancel},
        {MsgButtons({mbRetry, mbCancel}), mrRetry, mrCancel},
        {MsgButtons({mbAbort, mbIgnore}), mrNone, mrNone},
    };
    for (const Case& c : cases) {
        TMessageDlg dlg;
        int seenDefault = -1, seenCancel = -1;
        QStringList names;
        OnShown(dlg, [&](TMessageForm& form) {
            seenDefault = form.DefaultResult;
            seenCancel = form.CancelResult;
            for (auto* b : form.findChildren<QPushButton*>())
                names << b->objectName();
            form.done(mrIgnore);
        });
        EXPECT_EQ(dlg.Execute("Text", mtWarning, c.buttons), mrIgnore);
        EXPECT_EQ(seenDefault, c.defaultResult);
        EXPECT_EQ(seenCancel, c.cancelResult);
        EXPECT_FALSE(names.isEmpty());
    }
}

TEST(MsgDlg, EscPressesTheCancelButtonAndTheCaptionFollowsTheType)
{
    TMessageDlg dlg;
    QString caption;
    OnShown(dlg, [&](TMessageForm& form) {
        caption = form.windowTitle();
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.Execute("Sorted", mtConfirmation, MsgButtons({mbYes, mbNo})), mrNo);
    EXPECT_EQ(caption, "Confirm");
}

TEST(MsgDlg, HelpOpensTheHelpPageAtItsContextAndLeavesTheFormOpen)
{
    qmtest::ScratchDir dir;
    const QString opened = uitest::InstallFakeOpener(dir.path());
    TMessageDlg dlg;
    dlg.HelpContext = 1010;
    bool openAfterHelp = false;
    OnShown(dlg, [&](TMessageForm& form) {
        QTest::mouseClick(form.findChild<QPushButton*>("Help"), Qt::LeftButton);
        openAfterHelp = form.isVisible();
        form.findChild<QPushButton*>("OK")->click();
    });
    EXPECT_EQ(dlg.Execute("Sorted", mtInformation, MsgButtons({mbOK, mbHelp}), 1010), mrOk);
    EXPECT_TRUE(openAfterHelp);
    const QStringList urls = uitest::WaitForOpened(opened, 1);
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls[0].startsWith("file:///")) << urls[0].toStdString();
    EXPECT_TRUE(urls[0].endsWith("#context-1010")) << urls[0].toStdString();
}

TEST(MsgDlg, ReservedItemNameAndMissingPlacesRaise)
{
    TMessageDlg dlg;
    try {
        dlg.SetIniItem("msgdlgvalue");
        FAIL();
    } catch (const TMessageDlgError& e) {
        EXPECT_STREQ(e.what(), "MsgDlgValue is reserved for internal use by this component.\n"
                               "Please select another name for the IniItem property.");
    }
    dlg.SetCheckBox(true);
    EXPECT_THROW(dlg.Execute("x", mtInformation, MsgButtons({mbOK})), TMessageDlgError);
    dlg.IniSection = "Section";
    EXPECT_THROW(dlg.Execute("x", mtInformation, MsgButtons({mbOK})), TMessageDlgError);
}

TEST(MsgDlg, StoredChoiceAnswersWithoutAWindow)
{
    qmtest::ScratchDir dir;
    for (bool registry : {false, true}) {
        SCOPED_TRACE(registry ? "store" : "ini file");
        TMessageDlg dlg;
        dlg.SetCheckBox(true);
        dlg.UseRegistry = registry;
        dlg.IniFile = dir.file("choices.ini");
        dlg.IniSection = registry ? "\\Software\\Vellumox\\Quavermint\\MsgTest" : "Notes";
        dlg.SetIniItem("HideNote");
        OnShown(dlg, [](TMessageForm& form) {
            form.CheckBox->setChecked(true);
            form.findChild<QPushButton*>("Yes")->click();
        });
        EXPECT_EQ(dlg.Execute("Again?", mtConfirmation, MsgButtons({mbYes, mbNo})), mrYes);
        EXPECT_TRUE(dlg.Suppressed());

        // The second time nothing is shown, and the stored answer is the one
        // given. (Were a window shown, the guard would close it.)
        bool shown = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&dlg, &shown] {
            if (dlg.Form()) {
                shown = true;
                dlg.Form()->done(mrNo);
            }
        });
        guard.start(1000);
        EXPECT_EQ(dlg.Execute("Again?", mtConfirmation, MsgButtons({mbYes, mbNo})), mrYes);
        EXPECT_FALSE(shown);
    }
}

TEST(MsgDlg, WithoutAnIniFileNothingIsStored)
{
    TMessageDlg dlg;
    dlg.SetCheckBox(true);
    dlg.IniSection = "\\Software\\Vellumox\\Quavermint\\MsgTest2";
    dlg.SetIniItem("HidePreserveGroupsWarning");
    for (int run = 0; run < 2; ++run) {
        bool shown = false;
        OnShown(dlg, [&shown](TMessageForm& form) {
            shown = true;
            form.CheckBox->setChecked(true);
            form.done(mrOk);
        });
        EXPECT_EQ(dlg.Execute("Note", mtInformation, MsgButtons({mbOK})), mrOk);
        EXPECT_TRUE(shown);
    }
    EXPECT_FALSE(qm::registry::Registry::instance().keyExists(dlg.IniSection));
}

TEST(MsgDlg, TimeOutAnswersWithItsResultOrTheFirstShownButton)
{
    {
        TMessageDlg dlg;
        dlg.TimeOut = 1;
        dlg.ShowCountdown = true;
        dlg.SetButtons(MsgButtons({mbYes, mbNo}));
        dlg.SetTimeOutResult(trNo);
        EXPECT_EQ(dlg.TimeOutResult(), trNo);
        QString countdown;
        OnShown(dlg, [&countdown](TMessageForm& form) { countdown = form.Countdown->text(); });
        EXPECT_EQ(dlg.Execute(), mrNo);
        EXPECT_EQ(countdown, "1");
    }
    {
        // Cancel is not shown: the time-out answers with the first shown button.
        TMessageDlg dlg;
        dlg.TimeOut = 1;
        dlg.SetTimeOutResult(trCancel);
        dlg.SetButtons(MsgButtons({mbRetry, mbIgnore}));
        EXPECT_EQ(dlg.TimeOutResult(), trRetry);
        EXPECT_EQ(dlg.Execute(), mrRetry);
    }
}
