// The options: defaults, storage with types, repairs and migrations, and the
// exclusion and quick-check rules.
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXRegistry.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>
#include <functional>

using qm::registry::Registry;
using qm::registry::RegValue;
using qm::registry::ValueType;

namespace {

const QString kKey = QStringLiteral("Software\\Vellumox\\Quavermint\\Settings");

QByteArray doubleBytes(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    QByteArray b(8, '\0');
    qToLittleEndian(bits, b.data());
    return b;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { clearStore(); }
    void TearDown() override { clearStore(); }

    static void clearStore()
    {
        const QString path = Registry::instance().filePath();
        QFile::remove(path);
        QFileInfo fi(path);
        for (const QString& f : QDir(fi.absolutePath()).entryList({fi.fileName() + ".damaged-*"}))
            QFile::remove(fi.absolutePath() + "/" + f);
    }
    static Registry& store() { return Registry::instance(); }
};

} // namespace

TEST_F(Settings, TypedHelpersReadDefaultsForOtherTypes)
{
    const QString sec = "Settings";
    RegWriteString(sec, "Int", "7");
    RegWriteInteger(sec, "Two", 2);
    RegWriteFloat(sec, "Float", 70);
    RegWriteDateTime(sec, "When", 45672.4375);
    EXPECT_EQ(RegReadInteger(sec, "Int", -1), -1);
    EXPECT_EQ(RegReadString(sec, "Two", "d"), "d");
    EXPECT_TRUE(RegReadBool(sec, "Two", false));
    EXPECT_EQ(RegReadFloat(sec, "Float", 0), 70.0);
    EXPECT_EQ(store().readBinary(kKey, "Float"), QByteArray::fromHex("0000000000805140"));
    EXPECT_EQ(RegReadDateTime(sec, "When", 0), 45672.4375);
    EXPECT_EQ(RegReadFloat(sec, "Int", 1.5), 1.5);
    RegWriteInteger(sec, "Negative", -40);
    EXPECT_EQ(RegReadInteger(sec, "Negative", 0), -40);

    RegClearSection("NoSuchSection");
    RegDeleteValue("NoSuchSection", "x");
    EXPECT_FALSE(store().keyExists("Software\\Vellumox\\Quavermint\\NoSuchSection"));
    RegDeleteValue(sec, "Two");
    EXPECT_EQ(RegReadInteger(sec, "Two", 9), 9);
    RegClearSection(sec);
    EXPECT_TRUE(store().keyExists(kKey));
    EXPECT_TRUE(store().valueNames(kKey).isEmpty());
}

TEST_F(Settings, FreshStoreGivesEveryDefault)
{
    const double before = DateTimeValueNow();
    TSettings s;
    const double after = DateTimeValueNow();

    EXPECT_EQ(s.PerformAction, 0);
    EXPECT_EQ(s.FFileTypes, 0xfff);
    EXPECT_EQ(s.Volume, 0);
    EXPECT_EQ(s.Columns, 2147483647);
    EXPECT_EQ(s.ColumnsAutoSize, 2);
    EXPECT_EQ(s.Similarity, 70.0f);
    EXPECT_FALSE(s.MinimizeToTray);
    EXPECT_TRUE(s.LoadLastProject);
    EXPECT_TRUE(s.ShowUserCheckedColor);
    EXPECT_FALSE(s.ShowUserCheckedBold);
    EXPECT_FALSE(s.EnableLog);
    EXPECT_FALSE(s.NotDuplicateEnabled);
    EXPECT_EQ(s.NotDuplicateDiff, 15);
    EXPECT_FALSE(s.RemoveSingleFileGroups);
    EXPECT_EQ(s.MoveToFolder, "");
    EXPECT_EQ(s.Priority, 2);
    EXPECT_TRUE(s.Recurse);
    EXPECT_TRUE(s.ContPlayback);
    EXPECT_TRUE(s.QuickCheckFolders().isEmpty());
    EXPECT_EQ(s.LastFolder, "");
    EXPECT_EQ(s.FindMode, 0);
    EXPECT_EQ(s.CacheName, "Default");
    EXPECT_EQ(s.ExcludeExt(), "");
    EXPECT_TRUE(s.ExcludeExtList().isEmpty());
    EXPECT_EQ(s.AfterScan, 0);
    EXPECT_EQ(s.CacheFolder, qEnvironmentVariable("XDG_DATA_HOME") + "/Vellumox/Quavermint/");
    EXPECT_FALSE(s.DoNotMarkSmallerFileSize);
    EXPECT_EQ(s.SmallerFileSize, 0);
    EXPECT_EQ(s.SmallerFileSizeType, 0);
    EXPECT_FALSE(s.DoNotMarkBiggerFileSize);
    EXPECT_EQ(s.BiggerFileSize, 0);
    EXPECT_EQ(s.BiggerFileSizeType, 0);
    EXPECT_FALSE(s.DoNotMarkOlderFiles);
    EXPECT_FALSE(s.DoNotMarkNewerFiles);
    EXPECT_FALSE(s.DoNotMarkFileNames);
    EXPECT_FALSE(s.DoNotMarkFolders);
    EXPECT_EQ(s.ExcludeFileNameWords(), "");
    EXPECT_EQ(s.QuickCheckExt(), "");
    EXPECT_FALSE(s.QuickCheckSmallerFiles);
    EXPECT_EQ(s.QuickCheckSmallerFileSize, 0);
    EXPECT_EQ(s.QuickCheckSmallerFileSizeType, 0);
    EXPECT_FALSE(s.QuickCheckBiggerFiles);
    EXPECT_EQ(s.QuickCheckBiggerFileSize, 0);
    EXPECT_EQ(s.QuickCheckBiggerFileSizeType, 0);
    EXPECT_FALSE(s.QuickCheckOlderFiles);
    EXPECT_FALSE(s.QuickCheckNewerFiles);
    EXPECT_FALSE(s.QuickCheckFileNamesBool);
    EXPECT_EQ(s.QuickCheckFileNameWords(), "");
    EXPECT_TRUE(s.ShowMoveWarning);
    EXPECT_TRUE(s.ShowDelWholeGroupWarning);
    EXPECT_TRUE(s.KeepFolderStructure);
    EXPECT_TRUE(s.PreserveGroupOrder);
    EXPECT_FALSE(s.QuickMatchFullPath);
    EXPECT_FALSE(s.DeleteEmptyFolders);
    EXPECT_EQ(s.AutoCheckType, 3);
    EXPECT_EQ(s.TagTypes, 15);
    EXPECT_EQ(s.TitleSimilarity, 100.0f);
    EXPECT_EQ(s.ArtistSimilarity, 100.0f);
    EXPECT_EQ(s.AlbumSimilarity, 100.0f);
    EXPECT_EQ(s.GenreSimilarity, 100.0f);
    for (double d : {s.OlderFilesDate, s.NewerFilesDate, s.QuickCheckOlderFilesDate, s.QuickCheckNewerFilesDate,
                     s.Filter().FiltOlderFilesDate, s.Filter().FiltNewerFilesDate}) {
        EXPECT_GE(d, before);
        EXPECT_LE(d, after);
    }

    const TFilter& f = s.Filter();
    EXPECT_EQ(f.FilterMode, 0);
    EXPECT_FALSE(f.EnableFilter);
    EXPECT_EQ(f.FiltExcludeExt(), "");
    EXPECT_FALSE(f.FiltDoNotMarkSmallerFileSize);
    EXPECT_EQ(f.FiltSmallerFileSize, 0);
    EXPECT_EQ(f.FiltSmallerFileSizeType, 0);
    EXPECT_FALSE(f.FiltDoNotMarkBiggerFileSize);
    EXPECT_EQ(f.FiltBiggerFileSize, 0);
    EXPECT_EQ(f.FiltBiggerFileSizeType, 0);
    EXPECT_FALSE(f.FiltDoNotMarkOlderFiles);
    EXPECT_FALSE(f.FiltDoNotMarkNewerFiles);
    EXPECT_FALSE(f.FiltDoNotMarkFileNames);
    EXPECT_FALSE(f.FiltDoNotMarkFolderNames);
    EXPECT_EQ(f.FiltExcludeFileNameWords(), "");
    EXPECT_EQ(f.FiltExcludeFolderNameWords(), "");
    EXPECT_EQ(f.FilterDateOlderType, 0);
    EXPECT_EQ(f.FilterDateNewerType, 0);
    EXPECT_TRUE(f.Folders().isEmpty());

    // Reading a fresh store creates nothing.
    EXPECT_FALSE(QFile::exists(store().filePath()));
}

TEST_F(Settings, SaveAndLoadRoundTripEveryValueWithItsType)
{
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("quick/a"));
    QDir().mkpath(dir.file("filt"));

    TSettings s;
    s.PerformAction = 3;
    s.FFileTypes = 0x0a5;
    s.Volume = -40;
    s.Columns = 0x155;
    s.ColumnsAutoSize = 7;
    s.Similarity = 82.5f;
    s.MinimizeToTray = true;
    s.LoadLastProject = false;
    s.ShowUserCheckedColor = false;
    s.ShowUserCheckedBold = true;
    s.EnableLog = true;
    s.NotDuplicateEnabled = true;
    s.NotDuplicateDiff = 9;
    s.RemoveSingleFileGroups = true;
    s.MoveToFolder = "/music/moved \"here\"/";
    s.Priority = 5;
    s.Recurse = false;
    s.ContPlayback = false;
    s.SetQuickCheckFolders({dir.file("quick/a"), dir.file("quick") + "/"});
    s.LastFolder = "/last/";
    s.FindMode = 3;
    s.CacheName = "Big cache";
    s.SetExcludeExt("*.wav|*.MP3");
    s.AfterScan = 6;
    s.CacheFolder = "/caches/";
    s.DoNotMarkSmallerFileSize = true;
    s.SmallerFileSize = 123;
    s.SmallerFileSizeType = 1;
    s.DoNotMarkBiggerFileSize = true;
    s.BiggerFileSize = 456;
    s.BiggerFileSizeType = 2;
    s.DoNotMarkOlderFiles = true;
    s.OlderFilesDate = 40000.25;
    s.DoNotMarkNewerFiles = true;
    s.NewerFilesDate = 45000.5;
    s.DoNotMarkFileNames = true;
    s.DoNotMarkFolders = true;
    s.SetExcludeFileNameWords("demo|live");
    s.SetQuickCheckExt("*.flac");
    s.QuickCheckSmallerFiles = true;
    s.QuickCheckSmallerFileSize = 4096;
    s.QuickCheckSmallerFileSizeType = 2;
    s.QuickCheckBiggerFiles = true;
    s.QuickCheckBiggerFileSize = 10;
    s.QuickCheckBiggerFileSizeType = 1;
    s.QuickCheckOlderFiles = true;
    s.QuickCheckOlderFilesDate = 41000.125;
    s.QuickCheckNewerFiles = true;
    s.QuickCheckNewerFilesDate = 42000.75;
    s.QuickCheckFileNamesBool = true;
    s.SetQuickCheckFileNameWords("copy|(1)");
    s.QuickMatchFullPath = true;
    s.DeleteEmptyFolders = true;
    s.ShowMoveWarning = false;
    s.ShowDelWholeGroupWarning = false;
    s.KeepFolderStructure = false;
    s.PreserveGroupOrder = false;
    s.AutoCheckType = 11;
    s.TagTypes = 5;
    s.TitleSimilarity = 91.5f;
    s.ArtistSimilarity = 80;
    s.AlbumSimilarity = 75.25f;
    s.GenreSimilarity = 60;
    TFilter& f = s.Filter();
    f.FilterMode = 1;
    f.EnableFilter = true;
    f.SetExcludeExt("*.ogg");
    f.FiltDoNotMarkSmallerFileSize = true;
    f.FiltSmallerFileSize = 5;
    f.FiltSmallerFileSizeType = 2;
    f.FiltDoNotMarkBiggerFileSize = true;
    f.FiltBiggerFileSize = 700;
    f.FiltBiggerFileSizeType = 1;
    f.FiltDoNotMarkOlderFiles = true;
    f.FiltOlderFilesDate = 43000.5;
    f.FiltDoNotMarkNewerFiles = true;
    f.FiltNewerFilesDate = 44000.5;
    f.FiltDoNotMarkFileNames = true;
    f.FiltDoNotMarkFolderNames = true;
    f.SetExcludeFileNameWords("intro");
    f.SetExcludeFolderNameWords("podcasts|*tmp*");
    f.FilterDateOlderType = 1;
    f.FilterDateNewerType = 2;
    f.SetFolders({dir.file("filt")});
    s.Save();

    TSettings r;
    EXPECT_EQ(r.PerformAction, 3);
    EXPECT_EQ(r.FFileTypes, 0x0a5);
    EXPECT_EQ(r.Volume, -40);
    EXPECT_EQ(r.Columns, 0x155);
    EXPECT_EQ(r.ColumnsAutoSize, 7);
    EXPECT_EQ(r.Similarity, 82.5f);
    EXPECT_TRUE(r.MinimizeToTray);
    EXPECT_FALSE(r.LoadLastProject);
    EXPECT_FALSE(r.ShowUserCheckedColor);
    EXPECT_TRUE(r.ShowUserCheckedBold);
    EXPECT_TRUE(r.EnableLog);
    EXPECT_TRUE(r.NotDuplicateEnabled);
    EXPECT_EQ(r.NotDuplicateDiff, 9);
    EXPECT_TRUE(r.RemoveSingleFileGroups);
    EXPECT_EQ(r.MoveToFolder, "/music/moved \"here\"/");
    EXPECT_EQ(r.Priority, 5);
    EXPECT_FALSE(r.Recurse);
    EXPECT_FALSE(r.ContPlayback);
    EXPECT_EQ(r.QuickCheckFolders(), (QStringList{dir.file("quick/a") + "/", dir.file("quick") + "/"}));
    EXPECT_EQ(r.LastFolder, "/last/");
    EXPECT_EQ(r.FindMode, 3);
    EXPECT_EQ(r.CacheName, "Big cache");
    EXPECT_EQ(r.ExcludeExt(), "*.wav|*.MP3");
    EXPECT_EQ(r.ExcludeExtList(), (QStringList{"*.wav", "*.MP3"}));
    EXPECT_EQ(r.AfterScan, 6);
    EXPECT_EQ(r.CacheFolder, "/caches/");
    EXPECT_TRUE(r.DoNotMarkSmallerFileSize);
    EXPECT_EQ(r.SmallerFileSize, 123);
    EXPECT_EQ(r.SmallerFileSizeType, 1);
    EXPECT_TRUE(r.DoNotMarkBiggerFileSize);
    EXPECT_EQ(r.BiggerFileSize, 456);
    EXPECT_EQ(r.BiggerFileSizeType, 2);
    EXPECT_TRUE(r.DoNotMarkOlderFiles);
    EXPECT_EQ(r.OlderFilesDate, 40000.25);
    EXPECT_TRUE(r.DoNotMarkNewerFiles);
    EXPECT_EQ(r.NewerFilesDate, 45000.5);
    EXPECT_TRUE(r.DoNotMarkFileNames);
    EXPECT_TRUE(r.DoNotMarkFolders);
    EXPECT_EQ(r.ExcludeFileNameWordsList(), (QStringList{"demo", "live"}));
    EXPECT_EQ(r.QuickCheckExt(), "*.flac");
    EXPECT_TRUE(r.QuickCheckSmallerFiles);
    EXPECT_EQ(r.QuickCheckSmallerFileSize, 4096);
    EXPECT_EQ(r.QuickCheckSmallerFileSizeType, 2);
    EXPECT_TRUE(r.QuickCheckBiggerFiles);
    EXPECT_EQ(r.QuickCheckBiggerFileSize, 10);
    EXPECT_EQ(r.QuickCheckBiggerFileSizeType, 1);
    EXPECT_TRUE(r.QuickCheckOlderFiles);
    EXPECT_EQ(r.QuickCheckOlderFilesDate, 41000.125);
    EXPECT_TRUE(r.QuickCheckNewerFiles);
    EXPECT_EQ(r.QuickCheckNewerFilesDate, 42000.75);
    EXPECT_TRUE(r.QuickCheckFileNamesBool);
    EXPECT_EQ(r.QuickCheckFileNameWordsList(), (QStringList{"copy", "(1)"}));
    EXPECT_TRUE(r.QuickMatchFullPath);
    EXPECT_TRUE(r.DeleteEmptyFolders);
    EXPECT_FALSE(r.ShowMoveWarning);
    EXPECT_FALSE(r.ShowDelWholeGroupWarning);
    EXPECT_FALSE(r.KeepFolderStructure);
    EXPECT_FALSE(r.PreserveGroupOrder);
    EXPECT_EQ(r.AutoCheckType, 11);
    EXPECT_EQ(r.TagTypes, 5);
    EXPECT_EQ(r.TitleSimilarity, 91.5f);
    EXPECT_EQ(r.ArtistSimilarity, 80.0f);
    EXPECT_EQ(r.AlbumSimilarity, 75.25f);
    EXPECT_EQ(r.GenreSimilarity, 60.0f);
    const TFilter& g = r.Filter();
    EXPECT_EQ(g.FilterMode, 1);
    EXPECT_TRUE(g.EnableFilter);
    EXPECT_EQ(g.ExtList(), QStringList{"*.ogg"});
    EXPECT_TRUE(g.FiltDoNotMarkSmallerFileSize);
    EXPECT_EQ(g.FiltSmallerFileSize, 5);
    EXPECT_EQ(g.FiltSmallerFileSizeType, 2);
    EXPECT_TRUE(g.FiltDoNotMarkBiggerFileSize);
    EXPECT_EQ(g.FiltBiggerFileSize, 700);
    EXPECT_EQ(g.FiltBiggerFileSizeType, 1);
    EXPECT_TRUE(g.FiltDoNotMarkOlderFiles);
    EXPECT_EQ(g.FiltOlderFilesDate, 43000.5);
    EXPECT_TRUE(g.FiltDoNotMarkNewerFiles);
    EXPECT_EQ(g.FiltNewerFilesDate, 44000.5);
    EXPECT_TRUE(g.FiltDoNotMarkFileNames);
    EXPECT_TRUE(g.FiltDoNotMarkFolderNames);
    EXPECT_EQ(g.FileNameWordList(), QStringList{"intro"});
    EXPECT_EQ(g.FolderNameWordList(), (QStringList{"podcasts", "*tmp*"}));
    EXPECT_EQ(g.FilterDateOlderType, 1);
    EXPECT_EQ(g.FilterDateNewerType, 2);
    EXPECT_EQ(g.Folders(), QStringList{dir.file("filt") + "/"});

    // The types in the store.
    struct Typed { const char* name; ValueType type; };
    const Typed typed[] = {
        {"PerformAction", ValueType::DWord}, {"itMP3", ValueType::DWord}, {"Similarity", ValueType::Binary},
        {"MoveToFolder", ValueType::String}, {"SmallerFileSize", ValueType::DWord},
        {"OlderFilesDate64", ValueType::Binary}, {"HideMoveWarningMsg", ValueType::String},
        {"TagTypes", ValueType::DWord}, {"GenreSimilarity", ValueType::Binary},
        {"FiltNewerFilesDate64", ValueType::Binary}, {"FilterMode", ValueType::DWord},
        {"FiltExcludeFolderNameWords", ValueType::String},
    };
    for (const Typed& t : typed) {
        const auto v = store().value(kKey, t.name);
        ASSERT_TRUE(v) << t.name;
        EXPECT_EQ(v->type, t.type) << t.name;
    }
    EXPECT_EQ(store().readBinary(kKey, "Similarity"), doubleBytes(82.5));
    EXPECT_EQ(store().readString(kKey, "HideMoveWarningMsg"), QString("-1"));
    // Old value names are never written.
    for (const char* legacy : {"OlderFilesDate", "NewerFilesDate", "QuickCheckOlderFilesDate",
                               "QuickCheckNewerFilesDate", "FiltOlderFilesDate", "FiltNewerFilesDate"})
        EXPECT_FALSE(store().value(kKey, legacy)) << legacy;
}

TEST_F(Settings, ValuesOfTheWrongTypeReadAsTheirDefaults)
{
    store().setValue(kKey, "Volume", RegValue::string("55"));
    store().setValue(kKey, "Similarity", RegValue::dword(90));
    store().setValue(kKey, "TitleSimilarity", RegValue::binary(QByteArray(4, '\x01')));   // wrong size
    store().setValue(kKey, "CacheName", RegValue::dword(1));
    store().setValue(kKey, "EnableLog", RegValue::string("1"));
    store().setValue(kKey, "Recurse", RegValue::qword(0));
    store().setValue(kKey, "OlderFilesDate64", RegValue::binary(QByteArray(9, '\0')));
    store().setValue(kKey, "HideMoveWarningMsg", RegValue::dword(0));
    store().setValue(kKey, "itWAV", RegValue::string("0"));
    store().setValue(kKey, "FilterMode", RegValue::string("1"));
    const double before = DateTimeValueNow();
    TSettings s;
    EXPECT_EQ(s.Volume, 0);
    EXPECT_EQ(s.Similarity, 70.0f);
    EXPECT_EQ(s.TitleSimilarity, 100.0f);
    EXPECT_EQ(s.CacheName, "Default");
    EXPECT_FALSE(s.EnableLog);
    EXPECT_TRUE(s.Recurse);
    EXPECT_GE(s.OlderFilesDate, before);
    EXPECT_TRUE(s.ShowMoveWarning);
    EXPECT_TRUE(s.FileTypeEnabled(itWAV));
    EXPECT_EQ(s.Filter().FilterMode, 0);
}

TEST_F(Settings, BooleansReadTrueForAnyNonZeroInteger)
{
    store().setValue(kKey, "MinimizeToTray", RegValue::dword(2));
    store().setValue(kKey, "Recurse", RegValue::dword(0));
    TSettings s;
    EXPECT_TRUE(s.MinimizeToTray);
    EXPECT_FALSE(s.Recurse);
}

TEST_F(Settings, LegacyPackedDatesAreMigratedAndRemoved)
{
    // 0x5A2F53C0 is 2025-01-15 10:30:00; month 0 cannot be converted.
    constexpr uint32_t kPacked = 0x5A2F53C0;
    constexpr uint32_t kBadMonth = 0x5A0F53C0;
    struct Case { const char* name; uint32_t packed; double expected; };
    const Case cases[] = {
        {"OlderFilesDate", kPacked, 45672.4375},
        {"NewerFilesDate", kBadMonth, 40000.5},
        {"QuickCheckOlderFilesDate", kPacked, 45672.4375},
        {"QuickCheckNewerFilesDate", 0, 40000.5},
        {"FiltOlderFilesDate", kPacked, 45672.4375},
        {"FiltNewerFilesDate", kBadMonth, 40000.5},
    };
    {
        Registry::Batch batch(store());
        for (const Case& c : cases) {
            store().setValue(kKey, QString(c.name) + "64", RegValue::binary(doubleBytes(40000.5)));
            store().setValue(kKey, c.name, RegValue::dword(c.packed));
        }
        batch.commit();
    }
    TSettings s;
    const double loaded[] = {s.OlderFilesDate, s.NewerFilesDate, s.QuickCheckOlderFilesDate,
                             s.QuickCheckNewerFilesDate, s.Filter().FiltOlderFilesDate, s.Filter().FiltNewerFilesDate};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_DOUBLE_EQ(loaded[i], cases[i].expected) << cases[i].name;
        EXPECT_FALSE(store().value(kKey, cases[i].name)) << cases[i].name;
        EXPECT_TRUE(Registry(store().filePath()).value(kKey, QString(cases[i].name) + "64")) << cases[i].name;
    }
    EXPECT_FALSE(Registry(store().filePath()).value(kKey, "OlderFilesDate"));   // gone from the file too
}

TEST_F(Settings, LoadingSavedOptionsWritesNothing)
{
    TSettings().Save();
    const QByteArray saved = qmtest::readFile(store().filePath());
    const QDateTime written = QFileInfo(store().filePath()).lastModified();
    QFile::setPermissions(store().filePath(), QFileDevice::ReadOwner);   // a rewrite would still replace it
    TSettings loaded;
    EXPECT_EQ(QFileInfo(store().filePath()).permissions() & QFileDevice::WriteOwner, 0);
    EXPECT_EQ(QFileInfo(store().filePath()).lastModified(), written);
    EXPECT_EQ(qmtest::readFile(store().filePath()), saved);
}

TEST_F(Settings, AllFormatsOffBringsMp3Back)
{
    {
        Registry::Batch batch(store());
        for (const char* name : kAudioTypeNames)
            store().setValue(kKey, name, RegValue::dword(0));
        batch.commit();
    }
    TSettings s;
    EXPECT_EQ(s.FFileTypes, 1u << itMP3);
    EXPECT_EQ(Registry(store().filePath()).readDWord(kKey, "itMP3"), 1u);
    EXPECT_EQ(TSettings().FFileTypes, 1u << itMP3);

    // One format on is left alone.
    store().setValue(kKey, "itMP3", RegValue::dword(0));
    store().setValue(kKey, "itTTA", RegValue::dword(1));
    EXPECT_EQ(TSettings().FFileTypes, 1u << itTTA);
    EXPECT_EQ(store().readDWord(kKey, "itMP3"), 0u);
}

TEST_F(Settings, WarningShowsOnlyForTheTextZero)
{
    struct Case { const char* stored; bool shown; const char* saved; };
    const Case cases[] = {{"0", true, "0"}, {"-1", false, "-1"}, {"1", false, "-1"}, {"", false, "-1"}};
    for (const Case& c : cases) {
        store().setValue(kKey, "HideMoveWarningMsg", RegValue::string(c.stored));
        store().setValue(kKey, "HideDelWholeGroupWarningMsg", RegValue::string(c.stored));
        TSettings s;
        EXPECT_EQ(s.ShowMoveWarning, c.shown) << c.stored;
        EXPECT_EQ(s.ShowDelWholeGroupWarning, c.shown) << c.stored;
        s.Save();
        EXPECT_EQ(store().readString(kKey, "HideMoveWarningMsg"), QString(c.saved));
        EXPECT_EQ(store().readString(kKey, "HideDelWholeGroupWarningMsg"), QString(c.saved));
    }
}

TEST_F(Settings, DeletedFoldersAreDroppedAndNotWrittenBack)
{
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("keep1"));
    QDir().mkpath(dir.file("keep2"));
    const QString quick = "Software\\Vellumox\\Quavermint\\QuickCheckFolders";
    const QString filt = "Software\\Vellumox\\Quavermint\\FiltFolders";
    {
        Registry::Batch batch(store());
        store().setValue(quick, "0", RegValue::string(dir.file("keep1") + "/"));
        store().setValue(quick, "1", RegValue::string(dir.file("gone") + "/"));
        store().setValue(quick, "2", RegValue::string(dir.file("keep2")));
        store().setValue(quick, "4", RegValue::string(dir.file("keep1")));   // after a gap: not read
        store().setValue(filt, "0", RegValue::string(dir.file("gone")));
        store().setValue(filt, "1", RegValue::string(dir.file("keep2") + "/"));
        batch.commit();
    }
    TSettings s;
    EXPECT_EQ(s.QuickCheckFolders(), (QStringList{dir.file("keep1") + "/", dir.file("keep2") + "/"}));
    EXPECT_EQ(s.Filter().Folders(), QStringList{dir.file("keep2") + "/"});
    s.Save();
    EXPECT_EQ(store().valueNames(quick), (QStringList{"0", "1"}));
    EXPECT_EQ(store().readString(quick, "1"), dir.file("keep2") + "/");
    EXPECT_EQ(store().valueNames(filt), QStringList{"0"});
}

TEST_F(Settings, DamagedStoreFileIsSurvivedWithoutLoss)
{
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\n\"Volume\"=dword:5\n";
    QFile f(store().filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
    f.close();

    TSettings s;   // must not throw
    EXPECT_EQ(s.Volume, 0);
    s.Volume = 33;
    s.Save();
    EXPECT_EQ(TSettings().Volume, 33);
    const QString copy = store().lastDamagedCopy();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(qmtest::readFile(copy), damaged);
}

TEST_F(Settings, SizesBeyond32BitsStayOnWhenSaved)
{
    TSettings s;
    s.DoNotMarkBiggerFileSize = true;
    s.BiggerFileSize = 5000000000LL;   // would wrap to a negative 32-bit value
    s.Filter().FiltSmallerFileSize = 3000000000LL;
    s.Save();
    TSettings r;
    EXPECT_EQ(r.BiggerFileSize, 2147483647);
    EXPECT_EQ(r.Filter().FiltSmallerFileSize, 2147483647);
}

TEST_F(Settings, FileMasksFollowTheEnabledTypesInBitOrder)
{
    TSettings s;
    QStringList masks{"stale"};
    s.GetFileMasks(masks);
    EXPECT_EQ(masks, (QStringList{"*.mp3", "*.mp2", "*.mp1", "*.mpa", "*.wav", "*.ogg", "*.aif", "*.aiff", "*.flac",
                                  "*.wma", "*.wv", "*.mpc", "*.aac", "*.mp4", "*.m4a", "*.m4p", "*.m4r", "*.ac3",
                                  "*.ape", "*.tta"}));
    s.FFileTypes = (1u << itTTA) | (1u << itAIFF);
    s.GetFileMasks(masks);
    EXPECT_EQ(masks, (QStringList{"*.aif", "*.aiff", "*.tta"}));
}

TEST_F(Settings, AfterScanActionsNeedLogind)
{
    // The test process has no system bus, like a container: every power
    // action is refused with its message; the others always pass.
    SetDialogHost(nullptr);
    struct Case { uint8_t action; bool ok; QString message; };
    const Case cases[] = {
        {asDisplayResults, true, ""}, {asSaveAndDisplay, true, ""}, {asSaveAndClose, true, ""},
        {asSaveAndLogOff, false, kNoShutdownRightsMessage}, {asSaveAndStandBy, false, kNoStandByMessage},
        {asSaveAndHibernate, false, kNoHibernateMessage}, {asSaveAndShutdown, false, kNoShutdownRightsMessage},
    };
    TSettings s;
    for (const Case& c : cases) {
        s.AfterScan = c.action;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s.CheckAfterScanAction(true), c.ok) << int(c.action);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << int(c.action);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s.CheckAfterScanAction(false), c.ok) << int(c.action);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.ok)
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.message.toStdString()), std::string::npos) << err;
    }
}

// ---- Exclusion and quick-check rules ----

namespace {

// A file whose last write is `when` as a local date-time value.
std::unique_ptr<TDImage> fileAt(const QString& folder, const QString& name, int64_t size, FILETIME written)
{
    return std::make_unique<TDImage>(folder, name, size, written, written, written);
}

FILETIME someFileTime()
{
    return FileTimeFromUnix(1700000000, 0);   // 2023-11-14
}

} // namespace

TEST_F(Settings, IsExcludedByEachRule)
{
    const FILETIME written = someFileTime();
    const double when = FileTimeToLocalDateTime(written);
    const double ms = 1.0 / 86400000.0;
    struct Case {
        const char* what;
        std::function<void(TSettings&)> set;
        QString folder;
        QString name;
        int64_t size;
        bool excluded;
    };
    const std::vector<Case> cases = {
        {"nothing on", [](TSettings&) {}, "/m/", "a.mp3", 10, false},
        {"ext item in other case", [](TSettings& s) { s.SetExcludeExt("*.wav|*.MP3"); }, "/m/", "a.mp3", 10, true},
        {"ext not listed", [](TSettings& s) { s.SetExcludeExt("*.wav"); }, "/m/", "a.mp3", 10, false},
        {"ext empty item", [](TSettings& s) { s.SetExcludeExt("|"); }, "/m/", "a", 10, false},
        {"word in name", [](TSettings& s) { s.DoNotMarkFileNames = true; s.SetExcludeFileNameWords("demo"); },
         "/m/", "My Demo Take.mp3", 10, true},
        {"word switch off", [](TSettings& s) { s.SetExcludeFileNameWords("demo"); }, "/m/", "demo.mp3", 10, false},
        {"mask whole name", [](TSettings& s) { s.DoNotMarkFileNames = true; s.SetExcludeFileNameWords("d*o"); },
         "/m/", "demo.mp3", 10, true},
        {"mask not whole name", [](TSettings& s) { s.DoNotMarkFileNames = true; s.SetExcludeFileNameWords("d*o"); },
         "/m/", "demos.mp3", 10, false},
        {"empty words match nothing", [](TSettings& s) { s.DoNotMarkFileNames = true; s.DoNotMarkFolders = true;
                                                          s.SetExcludeFileNameWords("a||b|"); },
         "/m/", "zzz.mp3", 10, false},
        {"word not in extension", [](TSettings& s) { s.DoNotMarkFileNames = true; s.SetExcludeFileNameWords("mp3"); },
         "/m/", "song.mp3", 10, false},
        {"word in folder", [](TSettings& s) { s.DoNotMarkFolders = true; s.SetExcludeFileNameWords("LIVE"); },
         "/m/Live Sets/", "a.mp3", 10, true},
        {"folder words off", [](TSettings& s) { s.SetExcludeFileNameWords("live"); }, "/m/live/", "a.mp3", 10, false},
        {"below minimum KB", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 1;
                                                 s.SmallerFileSizeType = 1; }, "/m/", "a.mp3", 1023, true},
        {"at minimum KB", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 1;
                                              s.SmallerFileSizeType = 1; }, "/m/", "a.mp3", 1024, false},
        {"minimum 0 off", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 0; },
         "/m/", "a.mp3", 0, false},
        {"minimum unknown unit", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 5;
                                                     s.SmallerFileSizeType = 3; }, "/m/", "a.mp3", 1, false},
        {"above maximum MB", [](TSettings& s) { s.DoNotMarkBiggerFileSize = true; s.BiggerFileSize = 2;
                                                 s.BiggerFileSizeType = 2; }, "/m/", "a.mp3", 2097153, true},
        {"at maximum MB", [](TSettings& s) { s.DoNotMarkBiggerFileSize = true; s.BiggerFileSize = 2;
                                              s.BiggerFileSizeType = 2; }, "/m/", "a.mp3", 2097152, false},
        {"written before", [&](TSettings& s) { s.DoNotMarkOlderFiles = true; s.OlderFilesDate = when + ms; },
         "/m/", "a.mp3", 10, true},
        {"written at", [&](TSettings& s) { s.DoNotMarkOlderFiles = true; s.OlderFilesDate = when; },
         "/m/", "a.mp3", 10, false},
        {"written after", [&](TSettings& s) { s.DoNotMarkNewerFiles = true; s.NewerFilesDate = when - ms; },
         "/m/", "a.mp3", 10, true},
        {"older switch off", [&](TSettings& s) { s.OlderFilesDate = when + 1; }, "/m/", "a.mp3", 10, false},
    };
    for (const Case& c : cases) {
        TSettings s;
        c.set(s);
        EXPECT_EQ(s.IsExcluded(*fileAt(c.folder, c.name, c.size, written)), c.excluded) << c.what;
    }
}

TEST_F(Settings, QuickCheckNeedsEveryActiveCriterion)
{
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("Music"));
    QDir().mkpath(dir.file("Music2"));
    const QString music = dir.file("Music") + "/";
    const FILETIME written = someFileTime();
    const double when = FileTimeToLocalDateTime(written);
    struct Case {
        const char* what;
        std::function<void(TSettings&)> set;
        QString folder;
        QString name;
        int64_t size;
        bool matches;
    };
    auto folders = [&](TSettings& s) { s.SetQuickCheckFolders({dir.file("Music")}); };
    const std::vector<Case> cases = {
        {"no criterion", [](TSettings&) {}, music, "a.mp3", 10, false},
        {"folder", folders, music + "sub/", "a.mp3", 10, true},
        {"folder prefix of another", folders, dir.file("Music2") + "/", "a.mp3", 10, false},
        {"folder but wrong extension", [&](TSettings& s) { folders(s); s.SetQuickCheckExt("*.flac"); },
         music, "a.mp3", 10, false},
        {"folder and extension", [&](TSettings& s) { folders(s); s.SetQuickCheckExt("*.FLAC"); },
         music, "a.flac", 10, true},
        {"extension but no word", [](TSettings& s) { s.SetQuickCheckExt("*.mp3"); s.QuickCheckFileNamesBool = true;
                                                      s.SetQuickCheckFileNameWords("copy"); },
         music, "a.mp3", 10, false},
        {"extension and word", [](TSettings& s) { s.SetQuickCheckExt("*.mp3"); s.QuickCheckFileNamesBool = true;
                                                   s.SetQuickCheckFileNameWords("copy"); },
         music, "a Copy.mp3", 10, true},
        {"empty word only", [](TSettings& s) { s.QuickCheckFileNamesBool = true; s.SetQuickCheckFileNameWords("|"); },
         music, "a.mp3", 10, false},
        {"word list without switch", [](TSettings& s) { s.SetQuickCheckFileNameWords("a"); }, music, "a.mp3", 10, false},
        {"maximum size holds", [](TSettings& s) { s.QuickCheckSmallerFiles = true; s.QuickCheckSmallerFileSize = 4096;
                                                   s.QuickCheckSmallerFileSizeType = 2; },
         music, "a.mp3", 4294967295LL, true},
        {"4096 MB is 2^32 bytes", [](TSettings& s) { s.QuickCheckSmallerFiles = true; s.QuickCheckSmallerFileSize = 4096;
                                                      s.QuickCheckSmallerFileSizeType = 2; },
         music, "a.mp3", 4294967296LL, false},
        {"maximum size with unknown unit", [](TSettings& s) { s.QuickCheckSmallerFiles = true;
                                                               s.QuickCheckSmallerFileSize = 5;
                                                               s.QuickCheckSmallerFileSizeType = 7; },
         music, "a.mp3", 1, false},
        {"folder then size fails", [&](TSettings& s) { folders(s); s.QuickCheckBiggerFiles = true;
                                                        s.QuickCheckBiggerFileSize = 1;
                                                        s.QuickCheckBiggerFileSizeType = 1; },
         music, "a.mp3", 1024, false},
        {"minimum size holds", [](TSettings& s) { s.QuickCheckBiggerFiles = true; s.QuickCheckBiggerFileSize = 1;
                                                   s.QuickCheckBiggerFileSizeType = 1; },
         music, "a.mp3", 1025, true},
        {"only older holds", [&](TSettings& s) { s.QuickCheckOlderFiles = true; s.QuickCheckOlderFilesDate = when + 1; },
         music, "a.mp3", 10, true},
        {"only older fails", [&](TSettings& s) { s.QuickCheckOlderFiles = true; s.QuickCheckOlderFilesDate = when - 1; },
         music, "a.mp3", 10, false},
        {"folder but newer fails", [&](TSettings& s) { folders(s); s.QuickCheckNewerFiles = true;
                                                        s.QuickCheckNewerFilesDate = when + 1; },
         music, "a.mp3", 10, false},
        {"between the dates", [&](TSettings& s) { s.QuickCheckOlderFiles = true; s.QuickCheckOlderFilesDate = when + 1;
                                                   s.QuickCheckNewerFiles = true; s.QuickCheckNewerFilesDate = when - 1; },
         music, "a.mp3", 10, true},
    };
    for (const Case& c : cases) {
        TSettings s;
        c.set(s);
        EXPECT_EQ(s.QuickCheckMatches(*fileAt(c.folder, c.name, c.size, written)), c.matches) << c.what;
    }
}
