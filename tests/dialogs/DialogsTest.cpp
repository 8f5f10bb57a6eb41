// Message boxes: caption, icon, buttons, centring on the owner, the hand-over
// from other threads, and the fallback without a window.
#include "core/services/DialogHost.h"
#include "core/services/Log.h"
#include "core/services/VXGlobals.h"
#include "core/dialogs/VXDialogs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QRect frame;
};

// Waits (running the GUI event loop) for a modal message box, records it and
// presses the given button.
SeenBox answerNextBox(QMessageBox::StandardButton press)
{
    SeenBox seen;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->frameGeometry()};
            box->button(press)->click();
            break;
        }
    }
    return seen;
}

// Runs `show` (which blocks in a modal box) while a timer answers the box.
SeenBox showAndAnswer(const std::function<void()>& show, QMessageBox::StandardButton press)
{
    SeenBox seen;
    QTimer::singleShot(0, [&] { seen = answerNextBox(press); });
    show();
    return seen;
}

// Where a box lies, where its OK button lies, and what its text shows and
// cuts off at its right edge.
struct FittedBox {
    QRect frame, ok;
    bool scrolls = false;
    QString shown, cut;
};

FittedBox lookAt(QMessageBox* box)
{
    FittedBox seen;
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    seen.frame = box->frameGeometry();
    seen.ok = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
    if (auto* shown = box->findChild<QTextEdit*>(); shown && shown->isVisible()) {
        seen.scrolls = shown->verticalScrollBar()->isVisible() && shown->verticalScrollBar()->maximum() > 0;
        seen.shown = shown->toPlainText();
        seen.cut = qmtest::lineCutAtTheRightEdge(shown->viewport(), shown->document());
    }
    return seen;
}

} // namespace

TEST(Dialogs, ErrorBoxIsCentredOnItsOwner)
{
    QWidget owner;
    owner.setGeometry(100, 80, 700, 500);
    owner.show();
    const SeenBox seen = showAndAnswer([&] { ShowErrorBox("Cannot create cache", &owner); }, QMessageBox::Ok);
    EXPECT_EQ(seen.caption, "Error");
    EXPECT_EQ(seen.text, "Cannot create cache");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    const QRect form = owner.frameGeometry();
    EXPECT_EQ(seen.frame.left(), form.left() + (form.width() - seen.frame.width()) / 2);
    EXPECT_EQ(seen.frame.top(), form.top() + (form.height() - seen.frame.height()) / 2);
}

// Many files of long paths in one box (Delete from Disk's list of files
// that stayed), from a window low on the screen: the box lies inside the
// screen's work area with its OK button, the text scrolls in it, and a path
// part wider than the box breaks onto the next lines instead of being cut.
TEST(Dialogs, ALongErrorBoxFitsTheScreenAndBreaksItsPaths)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(area.adjusted(0, area.height() / 3, 0, 0));
    owner.show();
    QStringList failures;
    for (int i = 0; i < 20; ++i)
        failures << "/home/user/Music/" + QString(160, QChar('a' + i))
                        + "/track.mp3\r\n\r\nThe file was changed since it was listed; nothing was done to it";
    const QString text = failures.join("\r\n\r\n");

    FittedBox seen;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                continue;
            seen = lookAt(box);
            box->button(QMessageBox::Ok)->click();
            break;
        }
    });
    ShowErrorBox(text, &owner);

    EXPECT_TRUE(area.contains(seen.frame)) << seen.frame.y() << "+" << seen.frame.height();
    EXPECT_TRUE(area.contains(seen.ok)) << seen.ok.y();
    EXPECT_TRUE(seen.scrolls);
    EXPECT_EQ(seen.shown.toStdString(), QString(text).replace("\r\n", "\n").toStdString());
    EXPECT_EQ(seen.cut.toStdString(), "");
}

// The boxes Qt's own dialogs show (a file or folder typed into a file
// dialog that is not there, a box of rich text shown by Qt itself) are
// fitted like the program's: on a screen smaller than the name, the box lies
// inside the work area with its OK button, and the name breaks onto the next
// lines instead of running off the screen.
TEST(Dialogs, BoxesOfQtsOwnDialogsFitTheScreen)
{
    InstallGuiDialogHost();
    qmtest::ScratchDir dir;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QString name = QString(600, QChar('n')) + ".qmpf";
    FittedBox seen;
    // Answers the box where it shows (inside the file dialog's own loop),
    // then closes the file dialog.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen = lookAt(box);
        box->button(QMessageBox::Ok)->click();
        if (auto* dialog = qobject_cast<QFileDialog*>(box->parentWidget()))
            QTimer::singleShot(0, dialog, &QDialog::reject);
    });
    answerer.start(10);
    // Types the name into the file dialog's name field and presses Enter.
    auto typeInto = [&](QFileDialog::FileMode mode) {
        return [&, mode] {
            QFileDialog dialog(nullptr, "Open Project", dir.path());
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setFileMode(mode);
            QTimer::singleShot(0, &dialog, [&] {
                auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(edit, nullptr);
                edit->setText(mode == QFileDialog::Directory ? dir.file(name) : name);
                QTest::keyClick(edit, Qt::Key_Return);
            });
            dialog.exec();
        };
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"file not found", typeInto(QFileDialog::ExistingFile)},
        {"folder not found", typeInto(QFileDialog::Directory)},
        {"rich text",
         [&] { QMessageBox::warning(nullptr, "Invalid filename", "<b>The name \"" + name + "\" cannot be used.</b>"); }},
    };
    for (const auto& [what, show] : cases) {
        seen = {};
        show();
        EXPECT_TRUE(area.contains(seen.frame)) << what << ": " << seen.frame.x() << "," << seen.frame.y() << " "
                                               << seen.frame.width() << "x" << seen.frame.height();
        EXPECT_TRUE(area.contains(seen.ok)) << what;
        EXPECT_TRUE(seen.shown.contains(name)) << what << ": " << seen.shown.left(200).toStdString();
        EXPECT_FALSE(seen.shown.contains("<b>")) << what;
        EXPECT_EQ(seen.cut.toStdString(), "") << what;
    }
    SetDialogHost(nullptr);
}

TEST(Dialogs, ConfirmBoxAnswersYesOrNoOnTheActiveWindow)
{
    QWidget active;
    active.setGeometry(300, 200, 400, 300);
    active.show();
    QApplication::setActiveWindow(&active);
    bool answer = true;
    SeenBox seen = showAndAnswer([&] { answer = ConfirmBox("Delete?", nullptr); }, QMessageBox::No);
    EXPECT_FALSE(answer);
    EXPECT_EQ(seen.caption, "Confirm");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    const QRect form = active.frameGeometry();
    EXPECT_EQ(seen.frame.left(), form.left() + (form.width() - seen.frame.width()) / 2);

    seen = showAndAnswer([&] { answer = ConfirmBox("Delete?", nullptr); }, QMessageBox::Yes);
    EXPECT_TRUE(answer);
}

// The confirm box that offers not to be shown again tells the tick as well
// as the answer, a tick with No too; the plain one offers no such box.
TEST(Dialogs, AConfirmBoxOfferingHideTellsWhetherItWasTicked)
{
    InstallGuiDialogHost();
    bool tick = false;
    QMessageBox::StandardButton press = QMessageBox::Yes;
    bool offered = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        offered = box->checkBox() != nullptr;
        if (offered) {
            EXPECT_EQ(box->checkBox()->text(), "Don't show this message again");
            box->checkBox()->setChecked(tick);
        }
        box->button(press)->click();
    });
    answerer.start(10);
    const struct {
        bool tick;
        QMessageBox::StandardButton press;
    } cases[] = {{false, QMessageBox::Yes}, {true, QMessageBox::Yes}, {true, QMessageBox::No}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tick) + " " + std::to_string(int(c.press)));
        tick = c.tick;
        press = c.press;
        bool hide = !c.tick;
        EXPECT_EQ(ConfirmBoxOfferingHide("Move?", hide), c.press == QMessageBox::Yes);
        EXPECT_TRUE(offered);
        EXPECT_EQ(hide, c.tick);
    }
    press = QMessageBox::Yes;
    EXPECT_TRUE(ConfirmBox("Move?"));
    EXPECT_FALSE(offered);
    SetDialogHost(nullptr);
}

TEST(Dialogs, OtherThreadsHandTheirBoxesToTheGuiThread)
{
    InstallGuiDialogHost();
    // Answers every box that appears, also inside the boxes' own event loops.
    std::vector<QString> seen;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.push_back(box->text());
        box->button(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    answerer.start(10);

    std::atomic<int> answer{-1};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ShowErrorBox("from the scan thread");   // does not wait for the box
        answer = ConfirmBox("Stop?") ? 1 : 0;   // waits for the answer
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while ((!done || seen.size() < 2) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    SetDialogHost(nullptr);
    EXPECT_EQ(answer, 1);
    // The confirmation may open inside the error box's loop, so either order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<QString>{"Stop?", "from the scan thread"}));
}

// The owner is deleted while its box is open (and takes the box, its child,
// with it): the call returns "no" and nothing is freed twice. With the box
// on the caller's stack the owner freed it and the return freed it again.
TEST(Dialogs, AnOwnerDeletedWhileItsBoxIsOpenEndsTheBox)
{
    for (bool confirm : {false, true}) {
        auto* owner = new QWidget;
        owner->setGeometry(100, 80, 400, 300);
        owner->show();
        QPointer<QMessageBox> seen;
        QTimer killer;
        QObject::connect(&killer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !owner)
                return;
            seen = box;
            delete owner;
            owner = nullptr;
        });
        killer.start(10);
        bool yes = true;
        if (confirm)
            yes = ConfirmBox("Delete?", owner);
        else
            ShowErrorBox("Cannot create cache", owner);
        killer.stop();
        EXPECT_EQ(owner, nullptr) << "the box never showed";
        delete owner;
        EXPECT_TRUE(seen.isNull());
        EXPECT_EQ(yes, !confirm);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(Dialogs, WithoutAWindowTextGoesToStandardErrorAndTheLog)
{
    qmtest::ScratchDir dir;
    TLog log;
    log.SetMessageMode(lmmSimple);
    log.SetFileName(dir.file("run.log"));
    ASSERT_TRUE(log.Open());
    AppLog = &log;

    // No host at all, then a batch run with the window's host still installed.
    for (bool batch : {false, true}) {
        SetDialogHost(nullptr);
        if (batch) {
            InstallGuiDialogHost();
            NoGUI = true;
        }
        ::testing::internal::CaptureStderr();
        ShowErrorBox("Cannot create cache: /x");
        const bool yes = ConfirmBox("Continue?");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(yes);
        EXPECT_NE(err.find("Cannot create cache: /x"), std::string::npos);
        EXPECT_NE(err.find("Continue?"), std::string::npos);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    NoGUI = false;
    SetDialogHost(nullptr);
    AppLog = nullptr;
    log.Close();
    const QByteArray written = qmtest::readFile(dir.file("run.log"));
    EXPECT_EQ(written.count("Cannot create cache: /x"), 2) << written.constData();
}

TEST(Dialogs, FolderPickerReturnsTheFolderWithATrailingSlash)
{
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("Music"));
    auto pick = [](const QString& folder, bool accept) {
        QTimer::singleShot(0, [=] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 10000) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    if (accept) {
                        dlg->setDirectory(folder);
                        QMetaObject::invokeMethod(dlg, "accept");
                    } else {
                        dlg->reject();
                    }
                    return;
                }
            }
        });
        return BrowseForFolder("Select folder", 0, "/does/not/exist");
    };
    EXPECT_EQ(pick(dir.file("Music"), true), dir.file("Music") + "/");
    EXPECT_EQ(pick(dir.file("Music"), false), QString());
}
