// A path box destroyed while one of its drop-downs is open: the window that
// holds it is closed by the window manager (and deleted on close) from
// inside the drop-down's loop, opened directly or from the event loop. Nothing may touch the box or the drop-down
// after that (CI runs this suite under AddressSanitizer as well).
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

using shelltest::ShellStarted;

TEST(ExplorerComboboxTeardown, TheWindowClosedWhileADropDownIsOpenTakesBoxAndDropDownCleanly)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("music");
    session.mkdir("music/Live");
    for (const bool explorer : {true, false}) {
        SCOPED_TRACE(explorer ? "explorer drop-down" : "completion list");
        QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setGeometry(50, 50, 420, 300);
        auto* box = new TVXExplorerCombobox(window);
        box->move(10, 10);
        window->show();
        box->SetActive(true);
        ASSERT_TRUE(box->SetSelectedPath(dir));
        TDropDownWnd* drop = explorer ? static_cast<TDropDownWnd*>(box->ExplorerDropDown())
                                      : static_cast<TDropDownWnd*>(box->AutoCompleteDropDown());
        bool opened = false;
        drop->OnRollDownInit = [&opened, window](TDropDownWnd*) {
            opened = true;
            // The window manager's close, from inside the drop-down's loop.
            QTimer::singleShot(0, qApp, [window] {
                if (!window)
                    return;
                QCloseEvent close;
                QCoreApplication::sendEvent(window->windowHandle(), &close);
            });
        };
        if (explorer) {
            // As the drop-down button or the icon opens it; returns when the
            // drop-down has closed, here with the box gone.
            box->DropDown();
        } else {
            box->Edit()->setFocus();
            QTest::keyClicks(box->Edit(), dir + "/");
        }
        shelltest::pumpUntil([&] { return window.isNull(); });
        EXPECT_TRUE(opened);
        EXPECT_TRUE(window.isNull());
    }
}
