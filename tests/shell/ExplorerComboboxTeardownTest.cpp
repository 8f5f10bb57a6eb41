// A path box destroyed while one of its drop-downs is open: the window that
// holds it is closed by the window manager (and deleted on close) from
// inside the drop-down's loop, opened directly or from the event loop. Nothing may touch the box or the drop-down
// after that (CI runs this suite under AddressSanitizer as well).
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ExplorerCombobox.h"
#include "shell/ExplorerListview.h"
#include "shell/PopupDropDowns.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

using shelltest::ShellStarted;

namespace {

// Opens the explorer drop-down as its button or icon does (returning when it
// has closed), or the completion list by typing dir and a "/" (its loop
// runs from the event loop).
void openDropDown(TVXExplorerCombobox* box, bool explorer, const QString& dir)
{
    if (explorer) {
        box->DropDown();
    } else {
        box->Edit()->setFocus();
        QTest::keyClicks(box->Edit(), dir + "/");
    }
}

} // namespace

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
        openDropDown(box, explorer, dir);
        shelltest::pumpUntil([&] { return window.isNull(); });
        EXPECT_TRUE(opened);
        EXPECT_TRUE(window.isNull());
    }
}

// The drop-down opened with the mouse through the window, as the window
// system delivers a press (on the button) or a double-click (on the icon):
// the delivery goes on with the box, its window and the window's platform
// side once the box's handler returns. A window deleted while the
// drop-down's loop runs must not be touched by it afterwards.
TEST(ExplorerComboboxTeardown, AWindowDeletedWhileAMouseOpenedDropDownIsOpenIsNotTouchedAfterwards)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("music");
    session.mkdir("music/Live");
    for (const bool button : {true, false}) {
        SCOPED_TRACE(button ? "press on the button" : "double-click on the icon");
        QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setGeometry(50, 50, 420, 300);
        QPointer<TVXExplorerCombobox> box = new TVXExplorerCombobox(window);
        box->move(10, 10);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        box->SetActive(true);
        ASSERT_TRUE(box->SetSelectedPath(dir));
        bool opened = false;
        box->ExplorerDropDown()->OnRollDownInit = [&opened, window](TDropDownWnd*) {
            opened = true;
            // The application deletes the window from inside the loop.
            QTimer::singleShot(0, qApp, [window] { delete window.data(); });
        };
        QWindow* handle = window->windowHandle();
        const QRect target = button ? box->ButtonRect() : box->CalcRect(TCustomVXExplorerCombobox::cpIcon);
        const QPoint at = box->mapTo(window, target.center());
        if (button)
            QTest::mousePress(handle, Qt::LeftButton, {}, at);
        else
            QTest::mouseDClick(handle, Qt::LeftButton, {}, at);
        shelltest::pumpUntil([&] { return window.isNull(); });
        EXPECT_TRUE(opened);
        EXPECT_TRUE(box.isNull());
        EXPECT_TRUE(window.isNull());
        // The test's own record of held buttons is let go on a window that lives.
        QWindow other;
        QTest::mouseRelease(&other, Qt::LeftButton);
    }
}

// A control that follows the box's folder may delete the box from its
// handler (it closes the window that holds both): the box is not touched
// after telling it, however the folder came to be told.
TEST(ExplorerComboboxTeardown, ABoxDeletedByAFollowerOfItsFolderIsNotTouchedAfterwards)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("music");
    session.mkdir("music/Live");
    enum Door { Activation, FolderShown, PathEntered, FolderChosen, CompletionChosen, FolderClicked, CompletionClicked };
    for (const Door door :
         {Activation, FolderShown, PathEntered, FolderChosen, CompletionChosen, FolderClicked, CompletionClicked}) {
        const char* const names[] = {"made active", "a folder shown", "a path entered",
                                     "a folder chosen in the explorer drop-down", "a completion chosen",
                                     "a folder clicked in the explorer drop-down", "a completion clicked"};
        SCOPED_TRACE(names[door]);
        QWidget follower;
        QPointer<TVXExplorerCombobox> box = new TVXExplorerCombobox;
        box->setGeometry(50, 50, 420, 30);
        box->show();
        ASSERT_TRUE(box->SetSelectedPath(session.root()));
        if (door != Activation)
            box->SetActive(true);
        XETChangeDispatch().RegisterChangeLink(box, &follower, [&box](QWidget*, PCItemIDList) { delete box.data(); },
                                               {});
        switch (door) {
        case Activation: box->SetActive(true); break;
        case FolderShown: box->SetSelectedPath(dir); break;
        case PathEntered:
            box->Edit()->setText(dir);
            QTest::keyClick(box->Edit(), Qt::Key_Return);
            break;
        case FolderChosen:
        case CompletionChosen:
        case FolderClicked:
        case CompletionClicked: {
            // Enter while the drop-down is open chooses the row selected
            // there (Down selects the completion list's first row); a click
            // chooses the row under the mouse.
            const bool explorer = door == FolderChosen || door == FolderClicked;
            TPopupTreeDropDown* drop = explorer ? static_cast<TPopupTreeDropDown*>(box->ExplorerDropDown())
                                                : static_cast<TPopupTreeDropDown*>(box->AutoCompleteDropDown());
            QPointer<TComboEdit> edit = box->Edit();
            QPointer<TBaseDataTree> list = drop->ListTree();
            drop->OnRollDownInit = [edit, list, door](TDropDownWnd*) {
                QTimer::singleShot(0, qApp, [edit, list, door] {
                    if (door == FolderClicked || door == CompletionClicked) {
                        PDataNode row = list ? list->GetFirstChild(list->RootNode()) : nullptr;
                        if (row)
                            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                              list->GetDisplayRect(row, -1, true).center());
                        return;
                    }
                    if (door == CompletionChosen && edit)
                        QTest::keyClick(edit, Qt::Key_Down);
                    if (edit)
                        QTest::keyClick(edit, Qt::Key_Return);
                });
            };
            openDropDown(box, explorer, dir);
            shelltest::pumpUntil([&] { return box.isNull(); });
            break;
        }
        }
        EXPECT_TRUE(box.isNull());
    }
}
