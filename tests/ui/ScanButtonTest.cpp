// The big scan button of the scan panel: a click starts a scan and nothing
// else; a click while it runs asks whether to stop it.
#include "UiTestSupport.h"

#include "core/services/DialogHost.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>

#include <memory>

TEST(ScanButton, AClickStartsWithoutAskingToStopAndASecondClickAsks)
{
    uitest::ClearStore();
    uitest::AnsweringHost host;
    host.Answer = false;
    SetDialogHost(&host);
    audio::init();
    qmtest::ScratchDir dir;
    // Enough pairs of identical recordings that the scan is still running
    // after the click.
    const auto tone = qmtest::run("sox", {"-n", "-r", "8000", dir.file("tone.wav"), "synth", "2", "sine", "440"});
    ASSERT_EQ(tone.exitCode, 0) << tone.err.toStdString();
    const QByteArray data = qmtest::readFile(dir.file("tone.wav"));
    for (int i = 0; i < 400; ++i)
        dir.write(QString("music/f%1.wav").arg(i), data + QByteArray(i % 200, '\0'));
    {
        auto form = std::make_unique<TMainForm>();
        form->ExecDialog = [](QDialog&) { return int(QDialog::Accepted); };
        form->show();
        QApplication::processEvents();
        form->AddFolders({dir.file("music")});
        form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
        auto* button = form->findChild<QPushButton*>("ScanButton");
        ASSERT_NE(button, nullptr);

        button->click();
        const bool running = form->Scanning();
        EXPECT_TRUE(host.Questions.isEmpty()) << host.Questions.join("|").toStdString();
        if (running) {
            // Stop asked while it runs; No keeps it going.
            button->click();
            EXPECT_EQ(host.Questions.join("|").toStdString(), "Do you want to stop the current operation?");
        }
        QElapsedTimer clock;
        clock.start();
        while (form->Scanning() && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(form->Scanning());
        EXPECT_EQ(form->DupGrid()->RowCount(), 400) << "the scan ran to its end";
    }
    SetDialogHost(nullptr);
}
