// Save File from the real window's tag panel on files tagged by mutagen the
// way real files are: the panel knows which loaded value each row shows, so
// an edited row (also after the rows were sorted) changes that value alone,
// and pasted rows set their fields while every frame the copy does not name
// stays byte for byte.
#include "UiTestSupport.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "grid/GxColumns.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

const QString kScript = QStringLiteral(QM_FIXTURE_DIR "/tag_save_files.py");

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

struct TagPanelSave : ::testing::Test {
    uitest::AnsweringHost host;
    std::unique_ptr<TMainForm> form;
    TGridSeam* grid = nullptr;
    TGridSeam* tags = nullptr;
    qmtest::ScratchDir dir;

    void SetUp() override
    {
        uitest::ClearStore();
        SetDialogHost(&host);
        audio::init();
        form = std::make_unique<TMainForm>();
        form->show();
        QApplication::processEvents();
        grid = form->DupGrid();
        tags = form->TagsGrid();
    }
    void TearDown() override
    {
        form.reset();
        SetDialogHost(nullptr);
    }
    void Show(const QStringList& paths)
    {
        auto g = std::make_unique<TDGroup>();
        g->FGroupNumber = 1;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            Finder->FFiles.push_back(
                std::make_unique<TDImage>(info.path(), info.fileName(), info.size(), FILETIME{}, FILETIME{}, FILETIME{}));
            Finder->FFiles.back()->FGroup = g.get();
            g->Add(Finder->FFiles.back().get());
        }
        Finder->FGroups.push_back(std::move(g));
        form->DoAutoSelect2();
    }
    void Select(int row)
    {
        grid->SetFocusedRow(row);
        grid->SelectRows({row});
        form->LoadSelectedFile();
    }
    int RowOf(const QString& name, const QString& value) const
    {
        for (int r = 0; r < tags->RowCount(); ++r)
            if (tags->Cell(0, r).toString() == name && tags->Cell(1, r).toString() == value)
                return r;
        return -1;
    }
};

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
