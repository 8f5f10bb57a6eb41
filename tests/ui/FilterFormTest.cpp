// The scan filter dialog from the real window's Filter button: Cancel and Esc
// switch the filter off, OK stores every value and keeps it on, Reset shows
// the values of a filter with nothing stored.
#include "MainWindowFixture.h"

#include "core/scan/Filter.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/CheckLists.h"
#include "ui/FilterForm.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <memory>

namespace {

// Drives the scan filter dialog from the main window's Filter button with code in place of a
// person. Prepare swaps the window's ExecDialog for a hook that passes the dialog to Answer and
// returns its result, so a test sets Answer before it triggers the button. What the answer did is
// then read back from the button's state and text and from AppSettings->Filter(). Where only the
// dialog itself matters, a TFilterForm is built directly and the hook plays no part.
struct FilterWindow : uitest::MainWindowTest {
    // Stands in for the user and returns the dialog's result code. While it is empty, the hook
    // answers Rejected.
    std::function<int(TFilterForm&)> Answer;
    void Prepare() override
    {
        // The cast gives null for a dialog of another kind, which is then rejected without
        // reaching Answer.
        form->ExecDialog = [this](QDialog& dialog) {
            auto* filter = qobject_cast<TFilterForm*>(&dialog);
            return filter && Answer ? Answer(*filter) : int(QDialog::Rejected);
        };
    }
    QAction* Button() const { return form->ToolButton("FilterToolButton")->defaultAction(); }
    // Edits every control of the dialog.
    static void EditAll(TFilterForm& d)
    {
        // The two paths differ in case and in the closing slash. Both must survive as separate
        // entries, stored as "/music/live/" and "/Music/live/".
        d.AddReturnedFolders({"/music/live", "/Music/live/"});
        d.ExtEdit->setText("*.wav");
        // Takes its text from ExtEdit, so the box has to be filled first.
        d.AddButtonClick();
        d.DoNotMarkFolderNames->setChecked(true);
        // The outer spaces are deliberate: the stored value is expected to be "demo".
        d.ExcludeFolderNameWords->setText(" demo ");
        d.DoNotMarkSmallerFileSize->setChecked(true);
        d.SmallerFileSize->setValue(12);
        d.SmallerFileSizeType->setCurrentIndex(1);
        d.DoNotMarkBiggerFileSize->setChecked(true);
        // The largest signed 32-bit value. A spin box clamps to its maximum, so a smaller range
        // there would show up as a different stored number.
        d.BiggerFileSize->setValue(2147483647);
        d.BiggerFileSizeType->setCurrentIndex(2);
        d.DoNotMarkOlderFiles->setChecked(true);
        d.OlderFilesDateTime->setDateTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
        d.DoNotMarkFileNames->setChecked(true);
        d.ExcludeFileNameWords->setText("take*");
        d.IncludeRadioButton->setChecked(true);
    }
};

} // namespace

TEST_F(FilterWindow, CancelAndEscLeaveTheFilterOffAndTheButtonUp)
{
    // Both rounds use the same window and settings, so the second also starts from whatever the
    // first left behind.
    for (bool esc : {false, true}) {
        Answer = [esc](TFilterForm& d) {
            EditAll(d);
            if (esc) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // sendEvent returns only after the dialog has handled the key, so the result can
                // be read right away.
                QApplication::sendEvent(&d, &key);
            } else {
                d.reject();
            }
            return d.result();
        };
        Button()->trigger();
        // Triggering a checkable action switches it on first, so an unchecked button means the
        // cancelled dialog switched it back.
        EXPECT_FALSE(Button()->isChecked());
        EXPECT_FALSE(AppSettings->Filter().EnableFilter);
        EXPECT_EQ(Button()->text(), "Filter is OFF");
        EXPECT_TRUE(AppSettings->Filter().Folders().isEmpty());
        EXPECT_FALSE(AppSettings->Filter().FiltDoNotMarkSmallerFileSize);
    }
}

TEST_F(FilterWindow, OKStoresEveryValueAndKeepsTheFilterOn)
{
    Answer = [](TFilterForm& d) {
        EditAll(d);
        if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR")) {
            d.resize(d.sizeHint());
            d.grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/filter-dialog.png");
        }
        d.OKButtonClick();
        return d.result();
    };
    Button()->trigger();
    EXPECT_TRUE(Button()->isChecked());
    EXPECT_EQ(Button()->text(), "Filter is ON");
    const TFilter& f = AppSettings->Filter();
    EXPECT_TRUE(f.EnableFilter);
    EXPECT_EQ(f.Folders(), QStringList({"/music/live/", "/Music/live/"}));
    EXPECT_EQ(f.FiltExcludeExt(), "*.wav");
    EXPECT_TRUE(f.FiltDoNotMarkFolderNames);
    EXPECT_EQ(f.FiltExcludeFolderNameWords(), "demo");
    EXPECT_EQ(f.FiltSmallerFileSize, 12);
    EXPECT_EQ(f.FiltSmallerFileSizeType, 1);
    EXPECT_EQ(f.FiltBiggerFileSize, 2147483647);
    EXPECT_EQ(f.FiltBiggerFileSizeType, 2);
    EXPECT_TRUE(f.FiltDoNotMarkOlderFiles);
    // The date is kept as a plain value. Converting it back must give the same moment to the
    // second.
    EXPECT_EQ(DateTimeFromValue(f.FiltOlderFilesDate), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    EXPECT_TRUE(f.FiltDoNotMarkFileNames);
    EXPECT_EQ(f.FiltExcludeFileNameWords(), "take*");
    EXPECT_EQ(f.FilterMode, fmIncludeOnlyMatches);
    EXPECT_TRUE(uitest::StoreText().contains("FiltFolders"));

    // The dialog opens on what was stored; Reset shows the defaults.
    TFilterForm again(form.get());
    EXPECT_EQ(again.FoldersListBox->Folders(), f.Folders());
    EXPECT_TRUE(again.IncludeRadioButton->isChecked());
    // Enabled because its check box was stored as ticked; after Reset both the tick and the
    // enabled state are gone.
    EXPECT_TRUE(again.SmallerFileSize->isEnabled());
    again.ResetButtonClick();
    EXPECT_EQ(again.FoldersListBox->count(), 0);
    EXPECT_EQ(again.ExtCheckListBox->count(), 0);
    EXPECT_FALSE(again.DoNotMarkSmallerFileSize->isChecked());
    EXPECT_FALSE(again.SmallerFileSize->isEnabled());
    EXPECT_EQ(again.BiggerFileSize->value(), 0);
    EXPECT_EQ(again.BiggerFileSizeType->currentIndex(), 0);
    EXPECT_EQ(again.ExcludeFileNameWords->text(), "");
    EXPECT_TRUE(again.ExcludeRadioButton->isChecked());
    // With nothing stored the date is the current time. The clock runs on between Reset and this
    // check, hence five seconds of tolerance in either direction.
    EXPECT_LE(std::abs(again.OlderFilesDateTime->dateTime().secsTo(QDateTime::currentDateTime())), 5);
}

// Enter in the extension box adds what was typed and leaves the dialog open:
// the user goes on adding, and may still cancel, which leaves the filter off.
// An added extension empties the box for the next one; a refused text stays
// there to be corrected.
TEST_F(FilterWindow, EnterInTheExtensionBoxAddsAndKeepsTheDialogOpen)
{
    // Filled inside Answer and checked after the dialog has been answered.
    QStringList listed;
    QStringList left;
    bool openAfterEnter = false;
    Answer = [&](TFilterForm& d) {
        d.show();
        // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and this
        // lambda must return an int.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.ExtEdit->setFocus();
        // The first and last are accepted. "wav" is refused for lacking "*.", and "*.WAV" because
        // "*.wav" is already listed and case does not count here.
        for (const char* typed : {"*.wav", "wav", "*.WAV", "*.ogg"}) {
            // Selects what a refusal left behind, so typing replaces it. Otherwise "*.WAV" would
            // be appended to "wav".
            QTest::keyClick(d.ExtEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(d.ExtEdit, typed);
            QTest::keyClick(d.ExtEdit, Qt::Key_Return);
            left << d.ExtEdit->text();
        }
        // The box is empty by now: keypad Enter must neither add an entry nor close the dialog.
        QTest::keyClick(d.ExtEdit, Qt::Key_Enter, Qt::KeypadModifier);
        // Rejected is 0 too, so the result only rules out acceptance; visibility shows that the
        // dialog was not cancelled either.
        openAfterEnter = d.isVisible() && d.result() == 0;
        // The Add button empties the box as Enter does.
        QTest::keyClicks(d.ExtEdit, "*.mp3");
        QTest::mouseClick(d.findChild<QPushButton*>("AddButton"), Qt::LeftButton);
        left << d.ExtEdit->text();
        listed = d.ExtCheckListBox->Items();
        QTest::mouseClick(d.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        return d.result();
    };
    Button()->trigger();
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(listed, QStringList({"*.wav", "*.ogg", "*.mp3"}));
    EXPECT_EQ(left, QStringList({"", "wav", "*.WAV", "", ""}));
    EXPECT_FALSE(AppSettings->Filter().EnableFilter);
    EXPECT_FALSE(Button()->isChecked());
    EXPECT_EQ(AppSettings->Filter().FiltExcludeExt(), "");
}

TEST_F(FilterWindow, FolderHintShowsOnlyAnItemWiderThanTheList)
{
    TFilterForm dialog(form.get());
    dialog.show();
    const QString longFolder = "/music/" + QString(60, u'x') + "/";
    dialog.AddReturnedFolders({"/a/", longFolder});
    dialog.FoldersListBox->setFixedWidth(120);
    // Lets the new width take effect before item rectangles are read.
    QApplication::processEvents();
    auto hintAt = [&](int row) {
        const QRect item = dialog.FoldersListBox->visualItemRect(dialog.FoldersListBox->item(row));
        // Item views receive tooltip events on their viewport, so the position is in viewport
        // coordinates, with the global one alongside.
        QHelpEvent help(QEvent::ToolTip, item.center(), dialog.FoldersListBox->viewport()->mapToGlobal(item.center()));
        QApplication::sendEvent(dialog.FoldersListBox->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The tooltip is shared by the whole application, so the row expecting none goes first, before
    // the long folder's hint can be on show.
    EXPECT_EQ(hintAt(0), "");
    EXPECT_EQ(hintAt(1), longFolder);
}

// The extension box is wide enough for the extensions the user types there,
// whatever room the rest of the dialog leaves it.
TEST_F(FilterWindow, TheExtensionBoxShowsATypedExtensionWhole)
{
    TFilterForm dialog(form.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const QString ext : {"*.mp3", "*.flac", "*.aiff"}) {
        SCOPED_TRACE(ext.toStdString());
        dialog.ExtEdit->setText(ext);
        // Scrolls the text back to its start, so any cut falls at the right edge.
        dialog.ExtEdit->setCursorPosition(0);
        // Asks which cursor position lies at the box's last pixel. For "*.flac" it is 6 when the
        // whole text fits, and less when the end is cut off.
        EXPECT_EQ(dialog.ExtEdit->cursorPositionAt(QPoint(dialog.ExtEdit->width() - 1, dialog.ExtEdit->height() / 2)),
                  ext.size())
            << "the box is " << dialog.ExtEdit->width() << " px wide";
    }
}
