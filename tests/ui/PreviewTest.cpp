// The Preview page of the real window on files made at test time by ffmpeg:
// the tag panel (loading on selection, Copy, Paste, editing and Save File)
// and the player against a private sound server whose output is a null sink
// (times and bar, pause and resume, jumps, continuing on the next file, the
// end of a stream) or against no sound server at all.
#include "PreviewFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "platform/AudioPlayer.h"
#include "support/NullSoundServer.h"
#include "support/TestSupport.h"
#include "tags/Tags.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/VXStatusBar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// A sine of `seconds` seconds; metadata as key=value pairs.
QString MakeAudio(const qmtest::ScratchDir& dir, const QString& name, int seconds, const QStringList& metadata = {})
{
    QDir().mkpath(dir.file("music"));
    const QString path = dir.file("music/" + name);
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(seconds), "-ac", "1"};
    // Bit-exact output carries no encoder tag: a file without metadata has no tags.
    args << "-fflags" << "+bitexact" << "-flags:a" << "+bitexact";
    for (const QString& m : metadata)
        args << "-metadata" << m;
    args << path;
    QProcess p;
    p.start("ffmpeg", args);
    EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    return path;
}

struct Preview : uitest::PreviewWindow {
    QList<QPair<QString, QString>> Rows() const
    {
        QList<QPair<QString, QString>> rows;
        for (int r = 0; r < tags->RowCount(); ++r)
            rows << qMakePair(tags->Cell(0, r).toString(), tags->Cell(1, r).toString());
        return rows;
    }
    QString Status() const { return form->StatusBar()->Panel(0).Text; }
    QToolButton* Button(const char* name) const { return form->findChild<QToolButton*>(name); }
    QLabel* Label(const char* name) const { return form->findChild<QLabel*>(name); }
    QSlider* PosBar() const { return form->findChild<QSlider*>("PosTrackBar"); }
    bool SaveEnabled() const { return form->Action("ActionSaveTags")->isEnabled(); }
    TDImage* FileAt(int row) const { return static_cast<TDImage*>(grid->RowObject(row)); }
    double PlayingSeconds() const
    {
        audio::AudioPlayer* p = form->PreviewStream();
        return p ? p->bytesToSeconds(p->position()) : -1;
    }
};

TEST_F(Preview, SelectionLoadsTheMergedTagsInTheReadersOrder)
{
    using TagRows = QList<QPair<QString, QString>>;
    EXPECT_EQ(Rows(), (TagRows{{"Artist", ""}, {"Album", ""}, {"Year", ""}, {"Genre", ""}, {"Title", ""}, {"Track", ""},
                            {"Comment", ""}}));
    const QString tagged = MakeAudio(dir, "tagged.flac", 1, {"title=Song", "artist=Band", "album=Record", "date=1999"});
    const QString bare = MakeAudio(dir, "bare.wav", 1);
    Show({tagged, bare});

    Select(0);
    qm::tags::TTags reader;
    reader.LoadFromFile(tagged);
    TagRows expected;
    for (const auto& t : reader.Tags)
        expected << qMakePair(t->Name, t->Value);
    ASSERT_GE(expected.size(), 4);
    EXPECT_EQ(Rows(), expected);
    EXPECT_TRUE(form->Action("ActionCopyTags")->isEnabled());
    EXPECT_TRUE(form->Action("ActionPasteTags")->isEnabled());
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(Status(), "") << "a playable file gives no status text";

    // A file without tags keeps the names and empties the values.
    Select(1);
    ASSERT_EQ(tags->RowCount(), expected.size());
    for (int r = 0; r < tags->RowCount(); ++r) {
        EXPECT_EQ(tags->Cell(0, r).toString(), expected[r].first);
        EXPECT_EQ(tags->Cell(1, r).toString(), "");
    }
}

TEST_F(Preview, CopyAndPasteFollowTheGridAndEnableSave)
{
    // An empty copy pasted leaves no rows, and Save is enabled.
    const QString a = MakeAudio(dir, "a.mp3", 1, {"title=Zulu", "artist=Alpha"});
    const QString b = MakeAudio(dir, "b.wav", 1);
    Show({a, b});
    Select(1);
    form->Action("ActionPasteTags")->trigger();
    EXPECT_EQ(tags->RowCount(), 0);
    EXPECT_TRUE(SaveEnabled());

    // What is copied is what the grid shows, edits included; Paste sorts by name.
    Select(0);
    EXPECT_FALSE(SaveEnabled()) << "a selection disables Save";
    const int title = RowOf("TITLE");
    ASSERT_GE(title, 0);
    tags->SetCell(1, title, "Edited");
    form->Action("ActionCopyTags")->trigger();
    EXPECT_EQ(form->CopiedTags().value("TITLE"), "Edited");
    EXPECT_EQ(form->CopiedTags().value("ARTIST"), "Alpha");

    // Copy on a file without tags keeps the earlier copy.
    Select(1);
    const QMap<QString, QString> copied = form->CopiedTags();
    form->Action("ActionCopyTags")->trigger();
    EXPECT_EQ(form->CopiedTags(), copied);

    form->Action("ActionPasteTags")->trigger();
    ASSERT_EQ(tags->RowCount(), copied.size());
    QStringList names;
    for (int r = 0; r < tags->RowCount(); ++r)
        names << tags->Cell(0, r).toString();
    QStringList sorted = names;
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(SaveEnabled());
    Select(1);
    EXPECT_FALSE(SaveEnabled());
}

// A tag's name is shown whole, however long: the name column widens to the
// longest (pasted names too), and goes back for short ones.
TEST_F(Preview, TagNamesShowWhole)
{
    const QString longName = "REPLAYGAIN_REFERENCE_LOUDNESS";
    const QString tagged = MakeAudio(dir, "long.flac", 1, {"title=Song", longName + "=89.0 dB"});
    const QString plain = MakeAudio(dir, "plain.flac", 1, {"title=Other"});
    Show({tagged, plain});
    const int startWidth = tags->ColumnWidth(0);
    // The name's text fits its cell's text area (the cell less its margins).
    auto shownWhole = [&](const QString& name) {
        const int row = RowOf(name);
        if (row < 0)
            return false;
        const TRect cell = tags->GetCellRect(0, row);
        return tags->fontMetrics().horizontalAdvance(name) + 4 <= cell.Width();
    };
    Select(0);
    ASSERT_GE(RowOf(longName), 0);
    EXPECT_TRUE(shownWhole(longName));

    Select(1);
    EXPECT_EQ(tags->ColumnWidth(0), startWidth);
    Select(0);
    form->Action("ActionCopyTags")->trigger();
    Select(1);
    form->Action("ActionPasteTags")->trigger();
    EXPECT_TRUE(shownWhole(longName));
}

TEST_F(Preview, EditingEnablesSaveAndSaveWritesTheFile)
{
    const QString a = MakeAudio(dir, "a.mp3", 2, {"title=Before", "artist=Someone"});
    Show({a});
    Select(0);
    int title = RowOf("TITLE");
    ASSERT_GE(title, 0);
    tags->EditCell(1, title, "After");
    ASSERT_TRUE(tags->Editing());
    tags->ApplyEdit();
    tags->EndEdit();
    EXPECT_EQ(tags->Cell(1, title).toString(), "After");
    ASSERT_TRUE(SaveEnabled());

    FileAt(0)->FSize = 0;  // the save reads the size again
    form->Action("ActionSaveTags")->trigger();
    EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
    qm::tags::TTags reader;
    reader.LoadFromFile(a);
    EXPECT_EQ(reader.GetTag(u"TITLE"), "After");
    EXPECT_EQ(reader.GetTag(u"ARTIST"), "Someone");
    EXPECT_EQ(FileAt(0)->FSize, QFileInfo(a).size());
    EXPECT_FALSE(SaveEnabled());
    title = RowOf("TITLE");
    ASSERT_GE(title, 0) << "the panel shows the file's tags again";
    EXPECT_EQ(tags->Cell(1, title).toString(), "After");

    // A file that vanished: an error box naming it, nothing written.
    tags->SetCell(1, title, "Lost");
    form->TagsGridAfterEdit();
    QFile::rename(a, a + ".gone");
    form->Action("ActionSaveTags")->trigger();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors[0].startsWith("Error while saving " + a + "\r\n")) << host.Errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(a));
}

// Clicking into a value and out again changes nothing: Save File stays off
// and an empty row of a file without tags is not marked to be written.
TEST_F(Preview, EnteringAndLeavingAValueIsNoEdit)
{
    const QString a = MakeAudio(dir, "a.mp3", 2, {"title=Before"});
    const QString bare = MakeAudio(dir, "bare.wav", 2);
    Show({a, bare});
    form->findChild<QTabWidget*>("BottomPageControl")->setCurrentIndex(1);
    auto center = [&](int col, int row) {
        const TRect r = tags->GetCellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };
    // Click a value until its editor opens, then click a name cell to leave it.
    auto enterAndLeave = [&](int row, int other, const QString& typed) {
        for (int i = 0; i < 2 && !tags->Editing(); ++i)
            QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, center(1, row));
        ASSERT_TRUE(tags->Editing());
        if (!typed.isEmpty())
            QTest::keyClicks(QApplication::focusWidget(), typed);
        QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, center(0, other));
        ASSERT_FALSE(tags->Editing());
    };
    // The file without tags first, while the panel still shows its seven names.
    for (int row : {1, 0}) {
        SCOPED_TRACE(row);
        Select(row);
        ASSERT_FALSE(SaveEnabled());
        const int title = RowOf(row == 0 ? "TITLE" : "Title");
        ASSERT_GE(title, 0);
        const QString before = tags->Cell(1, title).toString();
        const void* mark = tags->RowObject(title);
        enterAndLeave(title, title == 0 ? 1 : 0, {});
        EXPECT_EQ(tags->Cell(1, title).toString(), before);
        EXPECT_EQ(tags->RowObject(title), mark);
        EXPECT_FALSE(SaveEnabled()) << "entering and leaving a value is no edit";
        enterAndLeave(title, title == 0 ? 1 : 0, "x");
        EXPECT_EQ(tags->Cell(1, title).toString(), before + "x");
        EXPECT_TRUE(SaveEnabled());
    }
}

// Esc in a value's editor takes back what was typed there, as in any grid:
// the window's own Esc (stop the scan) is not in the way while no scan runs.
TEST_F(Preview, EscInAValuesEditorTakesBackWhatWasTyped)
{
    const QString a = MakeAudio(dir, "a.mp3", 2, {"title=Before"});
    Show({a});
    form->findChild<QTabWidget*>("BottomPageControl")->setCurrentIndex(1);
    Select(0);
    const int title = RowOf("TITLE");
    ASSERT_GE(title, 0);
    const TRect r = tags->GetCellRect(1, title);
    const QPoint value((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    for (int i = 0; i < 2 && !tags->Editing(); ++i)
        QTest::mouseClick(tags->viewport(), Qt::LeftButton, {}, value);
    ASSERT_TRUE(tags->Editing());
    QTest::keyClicks(QApplication::focusWidget(), "typo");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(tags->Editing());
    EXPECT_EQ(tags->Cell(1, title).toString(), "Before");
    EXPECT_FALSE(SaveEnabled());
    EXPECT_TRUE(host.Questions.isEmpty()) << host.Questions.join('\n').toStdString();
}

TEST_F(Preview, AFileTruncatedAfterTheScanShowsTheStatusAndItsTags)
{
    const QString a = MakeAudio(dir, "cut.mp3", 2, {"title=Still here"});
    Show({a});
    // Only the ID3v2 tag and a few bytes of audio remain.
    qm::tags::TTags reader;
    reader.LoadFromFile(a);
    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray head = f.read(10);
    const qint64 tagSize = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
    f.resize(tagSize + 3);
    f.close();

    Select(0);
    EXPECT_EQ(Status(), "Cannot play file. Either the file is corrupt or the decoder library not found.");
    bool found = false;
    for (const auto& [name, value] : Rows())
        found |= name == "TITLE" && value == "Still here";
    EXPECT_TRUE(found);
    form->OpenMenuClick();
    EXPECT_EQ(form->PreviewStream(), nullptr);
    EXPECT_EQ(Status(), "Cannot play file. Either the file is corrupt or the decoder library not found.");
}

TEST_F(Preview, WithoutAnOutputDevicePlaySaysSoAndTheTagsStillLoad)
{
    if (!qmtest::ClaimSoundService())
        GTEST_SKIP() << "the sound service was set up earlier in this process";
    qmtest::UseNoSoundServer(dir);
    const QString a = MakeAudio(dir, "a.ogg", 2, {"title=Quiet"});
    Show({a});
    Select(0);
    form->OpenMenuClick();
    EXPECT_EQ(Status(), "Cannot play file. No audio output device is available.");
    EXPECT_EQ(form->PreviewStream(), nullptr);
    EXPECT_TRUE(Button("PlayButton")->isEnabled());
    EXPECT_FALSE(Button("StopButton")->isEnabled());
    EXPECT_FALSE(form->PositionTimer()->isActive());
    bool found = false;
    for (const auto& [name, value] : Rows())
        found |= name == "TITLE" && value == "Quiet";
    EXPECT_TRUE(found);
}

// The volume bar stands with full volume at the top: the arrow keys and the
// wheel move its handle the way they point, Up and wheel-up louder, and the
// setting follows. Up had made it quieter and moved the handle down.
TEST_F(Preview, VolumeBarKeysAndWheelMoveTheHandleTheirWay)
{
    auto* volume = form->findChild<QSlider*>("VolTrackBar");
    volume->setValue(50);
    const struct {
        const char* what;
        std::function<void()> move;
        int expected;
    } moves[] = {
        {"Up", [&] { QTest::keyClick(volume, Qt::Key_Up); }, 49},
        {"Down", [&] { QTest::keyClick(volume, Qt::Key_Down); }, 50},
        {"wheel up", [&] {
             QWheelEvent wheel(QPointF(5, 5), volume->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(volume, &wheel);
         }, 47},
    };
    for (const auto& m : moves) {
        m.move();
        EXPECT_EQ(volume->value(), m.expected) << m.what;
        EXPECT_EQ(AppSettings->Volume, m.expected) << m.what;
    }
}

// The probe and tag load of a rested selection run on a worker thread. A
// load that finishes after the selection moved on is dropped: the panel
// keeps the row selected last, here one whose file vanished. A command that
// needs the panel while a load is under way gets it at once.
TEST_F(Preview, LoadsStillUnderWayWhenTheRowChangesAreDropped)
{
    QStringList files;
    for (const char* name : {"One", "Two", "Three", "Four"})
        files << MakeAudio(dir, QStringLiteral("%1.flac").arg(name), 1, {QStringLiteral("title=%1").arg(name)});
    Show(files);
    auto title = [&] {
        const int r = RowOf("TITLE");
        return r < 0 ? QString() : tags->Cell(1, r).toString();
    };
    Select(0);
    ASSERT_EQ(title(), "One");

    grid->SetFocusedRow(1);
    form->StartSelectedFileLoad(true);
    ASSERT_TRUE(form->PreviewLoadPending());
    form->LoadSelectedFile();
    EXPECT_EQ(title(), "Two") << "the load under way is finished at once";
    EXPECT_FALSE(form->PreviewLoadPending());

    // Rows 2 and 3 load and finish while the window is busy (its events do
    // not run until the worker has handed each over); then row 4, whose file
    // is gone, is selected and loaded before their results come.
    for (int row : {2, 1}) {
        grid->SetFocusedRow(row);
        const int delivered = form->PreviewLoadsDelivered();
        form->StartSelectedFileLoad(true);
        ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return form->PreviewLoadsDelivered() > delivered; }))
            << "the worker never finished row " << row;
    }
    ASSERT_TRUE(QFile::remove(files[3]));
    Select(3);
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return !form->PreviewLoadPending(); }, 10000));
    // Both old results were handed over before row 4 was chosen: whatever of
    // them is still queued reaches the window now.
    QCoreApplication::sendPostedEvents();
    // Nothing was played: the status says what is wrong with the file.
    EXPECT_EQ(Status(), "The file \"Four.flac\" no longer exists.");
    EXPECT_EQ(title(), "");
    for (int r = 0; r < tags->RowCount(); ++r)
        EXPECT_EQ(tags->Cell(1, r).toString(), "") << tags->Cell(0, r).toString().toStdString();
    // Play on it says the same, not that the file is corrupt.
    form->PlayButtonClick();
    EXPECT_EQ(Status(), "The file \"Four.flac\" no longer exists.");
    EXPECT_EQ(form->PreviewStream(), nullptr);
}

// Closing the window while a load runs waits for it; what it brings back
// reaches no window.
TEST_F(Preview, ClosingWhileALoadRunsDropsIt)
{
    const QString a = MakeAudio(dir, "a.flac", 1, {"title=A"});
    const QString b = MakeAudio(dir, "b.mp3", 30, {"title=B"});
    Show({a, b});
    Select(0);
    grid->SetFocusedRow(1);
    form->StartSelectedFileLoad(true);
    ASSERT_TRUE(form->PreviewLoadPending());
    form->close();
    EXPECT_FALSE(form->PreviewLoadPending());
    // Closing waited for the worker, so what it handed over is queued by now:
    // it reaches the closed window, then nothing once the window is gone.
    QCoreApplication::sendPostedEvents();
    form.reset();
    QCoreApplication::sendPostedEvents();
}

struct PreviewPlayer : Preview {
    std::unique_ptr<qmtest::NullSoundServer> server;
    void SetUp() override
    {
        if (!qmtest::ClaimSoundService())
            GTEST_SKIP() << "the sound service was set up earlier in this process";
        server = std::make_unique<qmtest::NullSoundServer>(dir);
        ASSERT_TRUE(server->ready()) << "pulseaudio did not start";
        Preview::SetUp();
    }
    void TearDown() override
    {
        if (form)
            Preview::TearDown();
        server.reset();
    }
};

TEST_F(PreviewPlayer, PlaysWithTimesPauseJumpsAndStopsAtTheEnd)
{
    const QString nine = MakeAudio(dir, "nine.mp3", 9);
    const QString sixtyOne = MakeAudio(dir, "sixtyone.flac", 61);
    Show({nine, sixtyOne});
    Select(1);
    form->OpenMenuClick();
    ASSERT_NE(form->PreviewStream(), nullptr) << Status().toStdString();
    EXPECT_EQ(Label("TotalLabel")->text(), "Total Time: 1:01");
    EXPECT_EQ(PosBar()->maximum(), 61);
    EXPECT_EQ(PosBar()->tickInterval(), 1);

    Select(0);  // without Continue the selection stops the player
    EXPECT_EQ(form->PreviewStream(), nullptr);
    form->PlayButtonClick();
    ASSERT_NE(form->PreviewStream(), nullptr);
    EXPECT_EQ(Label("TotalLabel")->text(), "Total Time: 0:09");
    EXPECT_EQ(PosBar()->maximum(), 9);
    EXPECT_EQ(PosBar()->tickInterval(), 0);
    EXPECT_EQ(Status(), "Playing: nine.mp3");
    EXPECT_FALSE(Button("PlayButton")->isEnabled());
    for (const char* b : {"PauseButton", "StopButton", "RewindButton", "ForwardButton"})
        EXPECT_TRUE(Button(b)->isEnabled()) << b;
    EXPECT_TRUE(form->PositionTimer()->isActive());

    // Pause and resume; a volume change while paused waits for the next Play.
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return form->PreviewStream()->state() == audio::kPlaybackPlaying; }, 5000));
    form->PauseButtonClick();
    EXPECT_EQ(Button("PauseButton")->text(), "Resume");
    EXPECT_EQ(Status(), "Paused...");
    EXPECT_FALSE(form->PositionTimer()->isActive());
    const float volume = form->PreviewStream()->volume();
    form->findChild<QSlider*>("VolTrackBar")->setValue(70);
    EXPECT_EQ(AppSettings->Volume, 70);
    EXPECT_FLOAT_EQ(form->PreviewStream()->volume(), volume);
    form->PauseButtonClick();
    EXPECT_EQ(Button("PauseButton")->text(), "Pause");
    EXPECT_EQ(Status(), "Playing: nine.mp3");
    EXPECT_TRUE(form->PositionTimer()->isActive());

    // Rewind at 3 s goes to the start; Forward within the last 5 s does nothing.
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(3));
    form->RewindButtonClick();
    EXPECT_LT(PlayingSeconds(), 0.5);
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(6));
    form->ForwardButtonClick();
    EXPECT_LT(PlayingSeconds(), 7.0);
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(1));
    form->ForwardButtonClick();
    EXPECT_GE(PlayingSeconds(), 6.0);

    // The played-out stream is stopped by the next tick, and the player is idle.
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(8.7));
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return form->PreviewStream() == nullptr; }, 8000));
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Label("TotalLabel")->text(), "");
    EXPECT_EQ(Label("PosLabel")->text(), "");
    EXPECT_TRUE(Button("PlayButton")->isEnabled());
    EXPECT_FALSE(Button("StopButton")->isEnabled());
    EXPECT_EQ(PosBar()->value(), 0);
}

TEST_F(PreviewPlayer, ContinuesAtTheSamePositionOnTheNextFile)
{
    const QString seventy = MakeAudio(dir, "seventy.mp3", 70);
    const QString sixtyOne = MakeAudio(dir, "sixtyone.mp3", 61);
    const QString forty = MakeAudio(dir, "forty.wav", 40);  // exactly 40 s
    const QString link = dir.file("music/link.mp3");  // the first file again, through a symbolic link
    ASSERT_TRUE(QFile::link(seventy, link));
    Show({seventy, sixtyOne, forty, link});
    form->findChild<QCheckBox*>("ContPlayback")->setChecked(true);
    EXPECT_TRUE(AppSettings->ContPlayback);

    Select(0);
    form->OpenMenuClick();
    EXPECT_EQ(form->findChild<QTabWidget*>("BottomPageControl")->currentIndex(), 1) << "Play shows the Preview page";
    ASSERT_NE(form->PreviewStream(), nullptr) << Status().toStdString();
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(40));
    audio::AudioPlayer* before = form->PreviewStream();

    // The same row again changes nothing, nor does the same file reached
    // through a link.
    Select(0);
    EXPECT_EQ(form->PreviewStream(), before);
    Select(3);
    EXPECT_EQ(form->PreviewStream(), before);

    Select(1);
    ASSERT_NE(form->PreviewStream(), nullptr);
    EXPECT_EQ(form->PreviewFileName(), sixtyOne);
    EXPECT_NEAR(PlayingSeconds(), 40, 1.0);
    EXPECT_EQ(Label("TotalLabel")->text(), "Total Time: 1:01");

    // A file of 40 s or less starts at 0.
    Select(2);
    ASSERT_NE(form->PreviewStream(), nullptr);
    EXPECT_EQ(form->PreviewFileName(), forty);
    EXPECT_LT(PlayingSeconds(), 1.0);

    // The position timer shows the position on the bar and the label.
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(12));
    form->PositionTimerTimer();
    EXPECT_EQ(PosBar()->value(), 12);
    EXPECT_EQ(Label("PosLabel")->text(), "Position: 0:12");

    // Holding the bar keeps the timer off it; letting go seeks to it; a move shows its position.
    QSlider* bar = PosBar();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    bar->setValue(30);  // where the user dragged the handle (the style decides how a click moves it)
    QTest::mouseMove(bar, QPoint(bar->width() * 3 / 4 + 2, bar->height() / 2));
    const int held = bar->value();
    EXPECT_EQ(Label("PosLabel")->text(), QStringLiteral("Position: 0:%1").arg(held, 2, 10, QLatin1Char('0')));
    form->PositionTimerTimer();
    EXPECT_EQ(bar->value(), held);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4 + 2, bar->height() / 2));
    EXPECT_NEAR(PlayingSeconds(), held, 0.5);

    // A key moves the handle, the label and the playback alike.
    const int keyed = std::min(held + bar->pageStep(), bar->maximum());
    QTest::keyClick(bar, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), keyed);
    EXPECT_EQ(Label("PosLabel")->text(), QStringLiteral("Position: 0:%1").arg(keyed, 2, 10, QLatin1Char('0')));
    EXPECT_NEAR(PlayingSeconds(), keyed, 0.5);
    QTest::keyClick(bar, Qt::Key_Home);
    EXPECT_EQ(Label("PosLabel")->text(), "Position: 0:00");
    EXPECT_LT(PlayingSeconds(), 0.5);

    form->StopButtonClick();
    EXPECT_EQ(form->PreviewStream(), nullptr);
    EXPECT_FALSE(form->PositionTimer()->isActive());
}

// With "Continue playback" on, the player goes on to a rested row's file
// once the worker has opened it, the old file playing until then. A file
// opened for a row the user has since left is never played.
TEST_F(PreviewPlayer, GoesOnToTheRestedRowAndNeverToOneLeftSince)
{
    const QString a = MakeAudio(dir, "a.mp3", 20);
    const QString b = MakeAudio(dir, "b.ogg", 20);
    const QString c = MakeAudio(dir, "c.flac", 20);
    Show({a, b, c});
    form->findChild<QCheckBox*>("ContPlayback")->setChecked(true);
    Select(0);
    form->OpenMenuClick();
    ASSERT_NE(form->PreviewStream(), nullptr) << Status().toStdString();
    form->PreviewStream()->setPosition(form->PreviewStream()->secondsToBytes(7));

    grid->SetFocusedRow(1);
    form->StartSelectedFileLoad(true);
    EXPECT_EQ(form->PreviewFileName(), a);
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return !form->PreviewLoadPending(); }, 5000));
    EXPECT_EQ(form->PreviewFileName(), b);
    EXPECT_NEAR(PlayingSeconds(), 7, 1.0);
    EXPECT_EQ(Status(), "Playing: b.ogg");

    grid->SetFocusedRow(0);
    const int delivered = form->PreviewLoadsDelivered();
    form->StartSelectedFileLoad(true);
    // The worker opens a.mp3 and hands it to the window, whose events do not
    // run until the row is left for the next one.
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return form->PreviewLoadsDelivered() > delivered; }))
        << "the worker never finished a.mp3";
    Select(2);
    ASSERT_EQ(form->PreviewFileName(), c);
    // Now the window takes what the worker handed over, a.mp3 for the row left.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form->PreviewFileName(), c);
    ASSERT_NE(form->PreviewStream(), nullptr);
    EXPECT_EQ(form->PreviewStream()->state(), audio::kPlaybackPlaying);
    EXPECT_EQ(Status(), "Playing: c.flac");
}

// A burst of jumps, about a second apart as a listener clicks them, leaves
// the file playing on: after the last one the position moves on from where
// it went, and the player still says it plays.
TEST_F(PreviewPlayer, PlaysOnThroughABurstOfJumps)
{
    const QString minute = MakeAudio(dir, "minute.mp3", 60);
    Show({minute});
    Select(0);
    form->OpenMenuClick();
    ASSERT_NE(form->PreviewStream(), nullptr) << Status().toStdString();
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return PlayingSeconds() > 0.3; }, 5000));
    auto advances = [&](double from) {
        return qmtest::RunEventsUntil([&] { return PlayingSeconds() > from + 1.0; }, 20000);
    };
    for (int jump = 0; jump < 8; ++jump) {
        if (jump % 2 == 0)
            form->ForwardButtonClick();
        else
            form->RewindButtonClick();
        // The next jump comes once this one plays on (a busy machine's sound
        // server may take a while to start the new output).
        const double went = PlayingSeconds();
        const bool playedOn = qmtest::RunEventsUntil(
            [&] { return !form->PreviewStream() || PlayingSeconds() > went + 0.5; }, 20000);
        ASSERT_NE(form->PreviewStream(), nullptr) << "stopped after jump " << jump;
        EXPECT_TRUE(playedOn) << "stood still at " << went << " s after jump " << jump;
    }
    const double afterJumps = PlayingSeconds();
    EXPECT_TRUE(advances(afterJumps)) << "stood still at " << afterJumps << " s";
    // Eight clicks on the position bar, and it still plays.
    QSlider* bar = PosBar();
    for (int click = 0; click < 8; ++click) {
        const int to = 10 + 3 * click;
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
        bar->setValue(to);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
        // The next click comes once this one took the player there.
        EXPECT_TRUE(qmtest::RunEventsUntil([&] { return !form->PreviewStream() || PlayingSeconds() >= to - 0.05; },
                                           20000))
            << "click " << click << " to " << to << " s left it at " << PlayingSeconds() << " s";
    }
    ASSERT_NE(form->PreviewStream(), nullptr);
    const double last = PlayingSeconds();
    EXPECT_TRUE(advances(last)) << "stood still at " << last << " s";
    EXPECT_EQ(form->PreviewStream()->state(), audio::kPlaybackPlaying);
    EXPECT_EQ(Status(), "Playing: minute.mp3");
}

// The sound server stops taking data (its output suspended) while a file
// plays: the player replaces its output twice at the place it had reached,
// then reports the stream as stalled, and the next tick of the window's
// timer stops the preview. Each output is one stream on the server, so the
// replacements show there as new streams, and none follows the stall.
TEST_F(PreviewPlayer, AnOutputThatStopsTakingDataIsReplacedTwiceThenStopped)
{
    const QString minute = MakeAudio(dir, "minute.mp3", 60);
    Show({minute});
    Select(0);
    form->OpenMenuClick();
    ASSERT_NE(form->PreviewStream(), nullptr) << Status().toStdString();
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return PlayingSeconds() > 0.5; }, 5000));

    auto pactl = [&](const QStringList& args) {
        QProcess p;
        p.start("pactl", QStringList{"-s", "unix:" + server->socket()} + args);
        EXPECT_TRUE(p.waitForFinished(10000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    auto streams = [&] {
        QStringList ids;
        for (const QString& line : pactl({"list", "short", "sink-inputs"}).split(u'\n', Qt::SkipEmptyParts))
            ids << line.section(u'\t', 0, 0);
        return ids;
    };
    ASSERT_EQ(streams().size(), 1);
    // A replacement may come and go between two listings on a busy machine:
    // the server's own event feed counts every stream made.
    QProcess events;
    events.start("pactl", QStringList{"-s", "unix:" + server->socket(), "subscribe"});
    ASSERT_TRUE(events.waitForStarted(10000));
    QByteArray feed;
    const auto readFeed = [&] {
        feed += events.readAllStandardOutput();
        return feed;
    };
    // The feed is live once it reports something made after it started:
    // each call of the tool is a client of the server.
    ASSERT_TRUE(qmtest::RunEventsUntil(
        [&] {
            streams();
            return readFeed().contains("on client #");
        },
        30000));
    feed.clear();
    pactl({"suspend-sink", "null", "1"});
    const double at = PlayingSeconds();

    bool movedOn = false;
    const bool stopped = qmtest::RunEventsUntil(
        [&] {
            readFeed();
            if (!form->PreviewStream())
                return true;
            movedOn |= PlayingSeconds() > at + 0.5;
            return false;
        },
        30000);
    pactl({"suspend-sink", "null", "0"});
    events.kill();
    events.waitForFinished(10000);
    readFeed();
    ASSERT_TRUE(stopped) << "still playing at " << PlayingSeconds() << " s";
    EXPECT_FALSE(movedOn) << "the position ran on while nothing was heard";
    EXPECT_EQ(feed.count("'new' on sink-input"), 2) << feed.constData();
    EXPECT_TRUE(qmtest::RunEventsUntil([&] { return streams().isEmpty(); }, 5000)) << "the last stream stayed";
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(Button("PlayButton")->isEnabled());
    EXPECT_FALSE(Button("StopButton")->isEnabled());

    // Play starts again once the server takes data again.
    form->PlayButtonClick();
    ASSERT_NE(form->PreviewStream(), nullptr) << Status().toStdString();
    EXPECT_TRUE(qmtest::RunEventsUntil([&] { return PlayingSeconds() > 0.5; }, 5000));
}

} // namespace
