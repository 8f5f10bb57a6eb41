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
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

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

// The title bar's close button (the window system's close request on the
// box's window) and Esc press the cancel button; a box without one answers
// Cancel, never one of its own buttons. A box still open afterwards is
// closed with mrAll so the run ends.
TEST(MsgDlg, ClosingTheBoxAnswersItsCancelButtonOrCancel)
{
    struct Case {
        const char* name;
        TMsgDlgButtons buttons;
        int answer;
    };
    const Case cases[] = {
        {"yes and no", MsgButtons({mbYes, mbNo}), mrNo},
        {"abort, retry and ignore", MsgButtons({mbAbort, mbRetry, mbIgnore}), mrCancel},
        {"yes and yes to all", MsgButtons({mbYes, mbYesToAll}), mrCancel},
        {"help only", MsgButtons({mbHelp}), mrCancel},
        {"no buttons", 0, mrCancel},
    };
    for (const Case& c : cases) {
        for (bool byKey : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (byKey ? ", Esc" : ", close button"));
            TMessageDlg dlg;
            bool stayedOpen = false;
            OnShown(dlg, [&](TMessageForm& form) {
                if (byKey)
                    QTest::keyClick(&form, Qt::Key_Escape);
                else
                    form.windowHandle()->close();
                if (dlg.Form() == &form && form.isVisible()) {
                    stayedOpen = true;
                    form.done(mrAll);
                }
            });
            EXPECT_EQ(dlg.Execute("Go on?", mtConfirmation, c.buttons), c.answer);
            EXPECT_FALSE(stayedOpen);
        }
    }
}

// Execute asked for again while the box waits (a timer, a handler inside
// the wait): the box that is up stays and answers; the late call gets none.
TEST(MsgDlg, ExecuteWhileTheBoxIsUpKeepsThatBox)
{
    TMessageDlg dlg;
    int nested = -1;
    bool sameBoxStillUp = false;
    QString text;
    OnShown(dlg, [&](TMessageForm& form) {
        // Should a second box come up after all, it is answered, so the
        // call returns.
        const QPointer<TMessageForm> first = &form;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (dlg.Form() && dlg.Form() != first.data())
                dlg.Form()->done(mrNo);
        });
        watch.start();
        nested = dlg.Execute("Second", mtWarning, MsgButtons({mbYes, mbNo}));
        watch.stop();
        if (!first)
            return;
        sameBoxStillUp = dlg.Form() == first && first->isVisible();
        text = dlg.Msg();
        QTest::mouseClick(first->findChild<QPushButton*>("OK"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.Execute("First", mtInformation, MsgButtons({mbOK})), mrOk);
    EXPECT_EQ(nested, mrNone);
    EXPECT_TRUE(sameBoxStillUp);
    EXPECT_EQ(text, "First");
    EXPECT_EQ(dlg.Form(), nullptr);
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

// A message of many long paths: the box lies inside the screen's work area
// with its button, its text scrolls, and a path part wider than the box
// breaks onto the next lines instead of being cut.
TEST(MsgDlg, ALongMessageFitsTheScreenAndBreaksItsPaths)
{
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << "/home/user/Music/" + QString(200, QChar('a' + i % 26)) + "/track.mp3";
    const QString text = lines.join("\r\n");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TMessageDlg dlg;
    bool looked = false;
    OnShown(dlg, [&](TMessageForm& form) {
        looked = true;
        EXPECT_TRUE(area.contains(form.frameGeometry())) << form.frameGeometry().height();
        auto* ok = form.findChild<QPushButton*>("OK");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(area.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        EXPECT_TRUE(form.rect().contains(ok->geometry()));
        auto* shown = form.findChild<QTextEdit*>("Message");
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->verticalScrollBar()->isVisible());
        EXPECT_TRUE(form.rect().contains(shown->geometry()));
        EXPECT_EQ(shown->toPlainText().toStdString(), QString(text).replace("\r\n", "\n").toStdString());
        EXPECT_EQ(qmtest::lineCutAtTheRightEdge(shown->viewport(), shown->document()).toStdString(), "");
        form.done(mrOk);
    });
    EXPECT_EQ(dlg.Execute(text, mtError, MsgButtons({mbOK})), mrOk);
    EXPECT_TRUE(looked);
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
        Qt::WindowFlags flags;
        OnShown(dlg, [&](TMessageForm& form) {
            countdown = form.Countdown->text();
            flags = form.windowFlags();
        });
        EXPECT_EQ(dlg.Execute(), mrNo);
        EXPECT_EQ(countdown, "1");
        // Minimising a modal box would take the main window with it.
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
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
    {
        // No time-out result: the countdown ends and the box waits for a
        // button (a result of none answered nothing any button gives).
        TMessageDlg dlg;
        dlg.TimeOut = 1;
        dlg.ShowCountdown = true;
        dlg.SetButtons(MsgButtons({mbOK}));
        dlg.SetTimeOutResult(trNone);
        bool openAfterTheCountdown = false;
        OnShown(dlg, [&](TMessageForm& form) {
            QElapsedTimer clock;
            clock.start();
            while (form.Countdown->text() != "0" && clock.elapsed() < 10000)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            QApplication::processEvents();
            openAfterTheCountdown = dlg.Form() == &form && form.isVisible();
            form.done(mrOk);
        });
        EXPECT_EQ(dlg.Execute(), mrOk);
        EXPECT_TRUE(openAfterTheCountdown);
    }
}

// The box, or the dialog object itself, goes while the box waits (its main
// window closed, its owner freed by a handler in the wait): the run ends
// with Cancel and touches nothing that went.
TEST(MsgDlg, ABoxThatGoesWhileItWaitsAnswersCancel)
{
    for (bool dialogGoes : {false, true}) {
        SCOPED_TRACE(dialogGoes ? "the dialog object goes" : "the main window goes");
        auto* main = new QWidget;
        main->setObjectName("MainForm");
        auto* dlg = new TMessageDlg;
        dlg->SetCheckBox(true);
        dlg->IniSection = "Section";
        dlg->SetIniItem("Item");
        bool parented = false;
        OnShown(*dlg, [&](TMessageForm& form) {
            parented = form.parentWidget() == main;
            if (dialogGoes) {
                delete dlg;
                dlg = nullptr;
            } else {
                delete main;
                main = nullptr;
            }
        });
        EXPECT_EQ(dlg->Execute("Go on?", mtConfirmation, MsgButtons({mbYes, mbNo})), mrCancel);
        EXPECT_TRUE(parented);
        if (dlg) {
            EXPECT_EQ(dlg->Form(), nullptr);
            // And it runs again.
            OnShown(*dlg, [](TMessageForm& form) { form.done(mrYes); });
            EXPECT_EQ(dlg->Execute("Again?", mtConfirmation, MsgButtons({mbYes, mbNo})), mrYes);
        }
        delete dlg;
        delete main;
    }
}
