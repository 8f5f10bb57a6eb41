// Save File from the real window's tag panel on files tagged by mutagen the
// way real files are: the panel knows which loaded value each row shows, so
// an edited row (also after the rows were sorted) changes that value alone,
// and pasted rows set their fields while every frame the copy does not name
// stays byte for byte.
#include "PreviewFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "grid/GxColumns.h"
#include "platform/AudioLayer.h"
#include "support/NullSoundServer.h"
#include "support/TestSupport.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/VXStatusBar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

const QString kScript = qmtest::fixturePath("/tag_save_files.py");

QString MakeRichMp3(const qmtest::ScratchDir& dir, const QString& name)
{
    const QString raw = dir.file("raw-" + name);
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", raw});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString path = dir.file(name);
    const qmtest::CommandResult tagged = qmtest::run("/usr/bin/python3", {kScript, "rich", raw, path});
    EXPECT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();
    QFile::remove(raw);
    return path;
}

// mutagen's view of every frame: key -> values ("hex|text").
QJsonObject Fields(const QString& path)
{
    return QJsonDocument::fromJson(qmtest::run("/usr/bin/python3", {kScript, "fields", path}).out).object();
}

QStringList ChangedKeys(const QJsonObject& before, const QJsonObject& after)
{
    QStringList all = before.keys() + after.keys();
    all.removeDuplicates();
    QStringList changed;
    for (const QString& key : all)
        if (before.value(key) != after.value(key))
            changed << key;
    return changed;
}

QStringList Texts(const QJsonObject& fields, const QString& key)
{
    QStringList out;
    for (const QJsonValue& v : fields.value(key).toArray())
        out << v.toString().section('|', -1);
    return out;
}

using TagPanelSave = uitest::PreviewWindow;

} // namespace

TEST_F(TagPanelSave, AnEditedRowChangesItsOwnValueOnly)
{
    const QString a = MakeRichMp3(dir, "a.mp3");
    Show({a});
    Select(0);
    // Sorted by name, the rows no longer stand in the reader's order.
    tags->Column(0)->SetSorted(true);
    const int second = RowOf("ARTIST", "Artist Two");
    ASSERT_GE(second, 0);
    tags->EditCell(1, second, "Artist Deux");
    tags->ApplyEdit();
    tags->EndEdit();
    const QJsonObject before = Fields(a);
    form->Action("ActionSaveTags")->trigger();
    EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
    const QJsonObject after = Fields(a);
    EXPECT_EQ(ChangedKeys(before, after), QStringList{"id3:TPE1"});
    EXPECT_EQ(Texts(after, "id3:TPE1"), QStringList{QStringLiteral("Artist One") + QChar(0) + "Artist Deux"});
    EXPECT_GE(RowOf("ARTIST", "Artist Deux"), 0) << "the panel shows the saved file";
}

TEST_F(TagPanelSave, PastedRowsSetTheirFieldsAndKeepTheRest)
{
    const QString a = MakeRichMp3(dir, "a.mp3");
    const QString b = MakeRichMp3(dir, "b.mp3");
    Show({a, b});
    Select(0);
    tags->SetCell(1, RowOf("TITLE", "Old title"), "Copied title");
    form->Action("ActionCopyTags")->trigger();
    Select(1);
    const QJsonObject before = Fields(b);
    form->Action("ActionPasteTags")->trigger();
    form->Action("ActionSaveTags")->trigger();
    EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
    const QJsonObject after = Fields(b);
    // The copy holds one value per name: the first artist, comment and mood.
    QStringList changed = ChangedKeys(before, after);
    changed.sort();
    EXPECT_EQ(changed, (QStringList{"id3:TIT2", "id3:TPE1", "id3:TXXX:MOOD"}));
    EXPECT_EQ(Texts(after, "id3:TIT2"), QStringList{"Copied title"});
    EXPECT_EQ(Texts(after, "id3:TPE1"), QStringList{"Artist One"});
    EXPECT_EQ(Texts(after, "id3:TXXX:MOOD"), QStringList{"calm"});
}

// A value typed into the panel right after a click on another results row,
// before that row's tags were shown: it goes into the clicked file, and the
// load that follows does not throw it away. A save that finds nothing
// changed says so and leaves the file alone.
TEST_F(TagPanelSave, AnEditRightAfterClickingARowIsSavedIntoThatFile)
{
    const QString a = MakeRichMp3(dir, "a.mp3");
    const QString b = MakeRichMp3(dir, "b.mp3");
    Show({a, b});
    Select(0);
    form->findChild<QTabWidget*>("BottomPageControl")->setCurrentIndex(1);  // the Preview page
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const int title = RowOf("TITLE", "Old title");
    ASSERT_GE(title, 0);
    auto centre = [](TGridSeam* g, int col, int row) {
        const TRect r = g->GetCellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };
    // A click on a value opens its editor; the text typed replaces the value.
    auto type = [](const QString& text) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    const QJsonObject aBefore = Fields(a);
    // No event runs between the click on row 1 and the typing.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre(grid, 1, 1));
    ASSERT_EQ(grid->FocusedRow(), 1);
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, Qt::NoModifier, centre(tags, 1, title));
    type("Typed");
    // Once the clicked row's file is loaded, the typed value still stands.
    ASSERT_TRUE(qmtest::RunEventsUntil([&] { return !form->PreviewLoadPending(); }, 10000));
    EXPECT_EQ(tags->Cell(1, title).toString(), "Typed");
    form->Action("ActionSaveTags")->trigger();
    EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
    EXPECT_EQ(Texts(Fields(b), "id3:TIT2"), QStringList{"Typed"});
    EXPECT_EQ(Fields(a), aBefore);

    // A row that shows another name once the clicked file is loaded is not
    // edited: the keys typed for the title do not land in another field.
    const QString other = dir.file("other.mp3");
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-metadata", "album=Only album", other});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    Show({other});
    Select(1);
    const int row = RowOf("TITLE", "Typed");
    ASSERT_GE(row, 0);
    const QByteArray otherBytes = qmtest::readFile(other);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre(grid, 1, 2));
    ASSERT_EQ(grid->FocusedRow(), 2);
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, Qt::NoModifier, centre(tags, 1, row));
    EXPECT_FALSE(tags->Editing());
    EXPECT_NE(tags->Cell(0, row).toString(), "TITLE") << "the clicked file's tags are shown";
    EXPECT_FALSE(form->Action("ActionSaveTags")->isEnabled());
    EXPECT_EQ(qmtest::readFile(other), otherBytes);
    Select(1);

    // Changed, then typed back to what the file holds: nothing to write,
    // and that is said.
    const QByteArray bytes = qmtest::readFile(b);
    const int saved = RowOf("TITLE", "Typed");
    ASSERT_GE(saved, 0);
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, Qt::NoModifier, centre(tags, 1, saved));
    type("Changed");
    QTest::mouseClick(tags->viewport(), Qt::LeftButton, Qt::NoModifier, centre(tags, 1, saved));
    if (!tags->Editing())
        QTest::mouseClick(tags->viewport(), Qt::LeftButton, Qt::NoModifier, centre(tags, 1, saved));
    type("Typed");
    EXPECT_EQ(tags->Cell(1, saved).toString(), "Typed");
    ASSERT_TRUE(form->Action("ActionSaveTags")->isEnabled());
    form->Action("ActionSaveTags")->trigger();
    EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
    EXPECT_EQ(form->StatusBar()->Panel(0).Text, "Nothing saved: every tag is as in the file.");
    EXPECT_FALSE(form->Action("ActionSaveTags")->isEnabled());
    EXPECT_EQ(qmtest::readFile(b), bytes);
}

// A file whose tag is damaged: the status says so when the file is shown,
// Save File after an edit refuses with that reason and leaves the file as it
// was, and the note goes once an intact file is shown.
TEST_F(TagPanelSave, ADamagedTagIsNamedWhenShownAndNotSaved)
{
    const QString damaged = MakeRichMp3(dir, "damaged.mp3");
    const qmtest::CommandResult broke = qmtest::run("/usr/bin/python3", {kScript, "damage", "id3-size", damaged});
    ASSERT_EQ(broke.exitCode, 0) << broke.err.toStdString();
    const QString intact = MakeRichMp3(dir, "intact.mp3");
    Show({damaged, intact});
    const QString note = "The tags of this file cannot be read completely, so they are not saved.";
    Select(0);
    EXPECT_TRUE(form->StatusBar()->Panel(0).Text.endsWith(note)) << form->StatusBar()->Panel(0).Text.toStdString();
    const QByteArray bytes = qmtest::readFile(damaged);
    const int title = RowOf("TITLE", "Old title");
    ASSERT_GE(title, 0);
    tags->EditCell(1, title, "Typed");
    tags->ApplyEdit();
    tags->EndEdit();
    form->Action("ActionSaveTags")->trigger();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors.first().endsWith(note)) << host.Errors.first().toStdString();
    EXPECT_EQ(qmtest::readFile(damaged), bytes);
    Select(1);
    EXPECT_FALSE(form->StatusBar()->Panel(0).Text.contains(note)) << form->StatusBar()->Panel(0).Text.toStdString();
}

// Copy Tags on one format and Paste Tags on another: the date lands in the
// field the other format's players read, not in a field of the copy's name.
TEST_F(TagPanelSave, APastedDateGoesIntoTheOtherFormatsDateField)
{
    const QString mp3 = MakeRichMp3(dir, "song.mp3");
    const QString raw = dir.file("raw.flac");
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=2", "-c:a", "flac", raw});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString flac = dir.file("song.flac");
    const qmtest::CommandResult tagged = qmtest::run("/usr/bin/python3", {kScript, "rich", raw, flac});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();
    Show({flac, mp3});
    struct Step {
        int from, to;
        const char* name;  // the date row of the copied file
        const char* key;   // where the other file keeps its date
        QStringList none;  // keys that must not appear
    };
    const Step steps[] = {
        {0, 1, "DATE", "id3:TDRC", {"id3:TXXX:DATE"}},
        {1, 0, "RECORDINGDATE", "vc:DATE", {"vc:RECORDINGDATE"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Select(s.from);
        const int date = RowOf(s.name);
        ASSERT_GE(date, 0);
        tags->SetCell(1, date, "2020");
        form->Action("ActionCopyTags")->trigger();
        Select(s.to);
        form->Action("ActionPasteTags")->trigger();
        form->Action("ActionSaveTags")->trigger();
        EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
        host.Errors.clear();
        const QJsonObject after = Fields(s.to == 0 ? flac : mp3);
        EXPECT_EQ(Texts(after, s.key), QStringList{"2020"});
        for (const QString& key : s.none)
            EXPECT_FALSE(after.contains(key)) << key.toStdString();
    }
}

TEST_F(TagPanelSave, TheRowFollowsTheSavedFileOnlyWhenItWasTheScannedOne)
{
    // Save File replaces the file by a new one with a new size and time:
    // the row takes them, so Delete from Disk still takes the user's own
    // edit. A file put in the scanned one's place before the save stays a
    // file the scan never found, and is left alone.
    for (const bool replacedBefore : {false, true}) {
        SCOPED_TRACE(replacedBefore ? "replaced before the save" : "the scanned file");
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        host.Errors.clear();
        const QString a = MakeRichMp3(dir, "a.mp3");
        Show({a});
        uitest::RecordFilesAsScanned();
        if (replacedBefore) {
            ASSERT_TRUE(QFile::copy(a, dir.file("copy.mp3")));
            ASSERT_TRUE(QFile::remove(a));
            ASSERT_TRUE(QFile::rename(dir.file("copy.mp3"), a));
        }
        Select(0);
        const int row = RowOf("ARTIST", "Artist Two");
        ASSERT_GE(row, 0);
        tags->EditCell(1, row, "Artist Deux");
        tags->ApplyEdit();
        tags->EndEdit();
        form->Action("ActionSaveTags")->trigger();
        ASSERT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
        ASSERT_EQ(Texts(Fields(a), "id3:TPE1"), QStringList{QStringLiteral("Artist One") + QChar(0) + "Artist Deux"});

        grid->SetFocusedRow(0);
        grid->SelectRows({0});
        form->DeleteImageMenuClick();
        if (replacedBefore) {
            EXPECT_TRUE(QFileInfo::exists(a));
            EXPECT_EQ(grid->RowCount(), 1);
            ASSERT_EQ(host.Errors.size(), 1);
            EXPECT_TRUE(host.Errors[0].contains("changed since the scan")) << host.Errors[0].toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(a));
            EXPECT_EQ(grid->RowCount(), 0);
            EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join('\n').toStdString();
        }
        QFile::remove(a);
    }
}
