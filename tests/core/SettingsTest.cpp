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
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

using qm::registry::Registry;
using qm::registry::RegValue;
using qm::registry::ValueType;

namespace {

// The typed helpers take the short section name "Settings", while direct store access needs this
// full path. Both reach the same key: a float written with RegWriteFloat is read back here through
// kKey.
const QString kKey = QStringLiteral("Software\\Vellumox\\Quavermint\\Settings");

// Builds the form in which floats and dates lie in the store: the eight bytes of a double, lowest
// byte first. 70.0 has the bits 0x4051800000000000 and so becomes 00 00 00 00 00 80 51 40.
QByteArray doubleBytes(double v)
{
    quint64 bits;
    // Copying the bytes gives the bit pattern without converting the number; a cast would turn
    // 82.5 into the integer 82.
    std::memcpy(&bits, &v, sizeof bits);
    QByteArray b(8, '\0');
    qToLittleEndian(bits, b.data());
    return b;
}

// Gives each test an empty store. Registry::instance() is shared by the whole process and backed
// by a file, so values would otherwise leak from one test into the next. Clearing before as well
// as after also covers a file left by a run that was cut short.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { clearStore(); }
    void TearDown() override { clearStore(); }

    static void clearStore()
    {
        // The file alone is removed; nothing is reset in the Registry object itself. The tests
        // therefore count on the store noticing that its file is gone.
        const QString path = Registry::instance().filePath();
        QFile::remove(path);
        QFileInfo fi(path);
        // A store file that cannot be parsed is kept under a ".damaged-" name next to the
        // original. These copies have to go too, or they would pile up beside the store between
        // runs.
        for (const QString& f : QDir(fi.absolutePath()).entryList({fi.fileName() + ".damaged-*"}))
            QFile::remove(fi.absolutePath() + "/" + f);
    }
    static Registry& store() { return Registry::instance(); }
};

} // namespace

// A value is read by its stored type and not converted: the text "7" read as an integer or a float
// gives the caller's default, and the integer 2 read as text gives "d". A boolean is the exception
// in form, since it is kept as an integer and 2 reads as true.
TEST_F(Settings, TypedHelpersReadDefaultsForOtherTypes)
{
    const QString sec = "Settings";
    RegWriteString(sec, "Int", "7");
    RegWriteInteger(sec, "Two", 2);
    RegWriteFloat(sec, "Float", 70);
    // A date-time value counts days, with the time as the fraction: 0.4375 of a day is 10.5 hours,
    // so 10:30. That fraction is exact in binary, which is why the read below can compare for
    // equality.
    RegWriteDateTime(sec, "When", 45672.4375);
    EXPECT_EQ(RegReadInteger(sec, "Int", -1), -1);
    EXPECT_EQ(RegReadString(sec, "Two", "d"), "d");
    EXPECT_TRUE(RegReadBool(sec, "Two", false));
    EXPECT_EQ(RegReadFloat(sec, "Float", 0), 70.0);
    // Pins the layout on disk, not just the round trip: a change of width or byte order on both
    // the writing and the reading side would still pass the check above.
    EXPECT_EQ(store().readBinary(kKey, "Float"), QByteArray::fromHex("0000000000805140"));
    EXPECT_EQ(RegReadDateTime(sec, "When", 0), 45672.4375);
    EXPECT_EQ(RegReadFloat(sec, "Int", 1.5), 1.5);
    RegWriteInteger(sec, "Negative", -40);
    EXPECT_EQ(RegReadInteger(sec, "Negative", 0), -40);

    // Clearing or deleting in a section that does not exist must not create it as a side effect.
    RegClearSection("NoSuchSection");
    RegDeleteValue("NoSuchSection", "x");
    EXPECT_FALSE(store().keyExists("Software\\Vellumox\\Quavermint\\NoSuchSection"));
    RegDeleteValue(sec, "Two");
    EXPECT_EQ(RegReadInteger(sec, "Two", 9), 9);
    // Clearing a section removes its values but leaves the key itself, which the two checks below
    // tell apart.
    RegClearSection(sec);
    EXPECT_TRUE(store().keyExists(kKey));
    EXPECT_TRUE(store().valueNames(kKey).isEmpty());
}

namespace {

// One option: how a test sets it, what a fresh store gives, and what a
// save and a new load give back.
struct Option {
    // Used in failure messages and nowhere as the name of a stored value. For FFileTypes, for
    // instance, the store holds one value per format, such as itMP3.
    const char* name;
    std::function<void(TSettings&)> set;
    std::function<void(const TSettings&)> expectFresh;   // null: checked apart (a date of now)
    std::function<void(const TSettings&)> expectSaved;
};

// Builds an Option from a getter and a setter. `written` and `readBack` are separate because a
// save and load may normalise a value: a folder set as "/x/a" comes back as "/x/a/". An empty
// `fresh` leaves expectFresh null, so a caller has to test it before calling.
template <typename T, typename Get, typename Set>
Option option(const char* name, Get get, Set set, std::optional<T> fresh, T written, T readBack)
{
    // The lambdas capture by value because they outlive this call inside the returned Option;
    // references to the parameters would dangle. `name` is captured as a pointer, so it must be a
    // string literal or live just as long.
    Option o{name, [=](TSettings& s) { set(s, written); }, nullptr,
             [=](const TSettings& s) { EXPECT_EQ(get(s), readBack) << name << " after a save"; }};
    // An engaged optional holding an empty string or list still counts as a default to check;
    // std::nullopt alone skips it.
    if (fresh)
        o.expectFresh = [=](const TSettings& s) { EXPECT_EQ(get(s), *fresh) << name << " in a fresh store"; };
    return o;
}

// Makes an Option for a plain data member of TSettings. std::type_identity_t keeps `fresh` and
// `saved` out of template deduction, so T comes from the member alone and arguments such as 0,
// "Default" or std::nullopt convert to it instead of causing conflicting deductions.
template <typename T>
Option field(const char* name, T TSettings::*member, std::optional<std::type_identity_t<T>> fresh,
             std::type_identity_t<T> saved)
{
    return option<T>(name, [member](const TSettings& s) { return s.*member; },
                     [member](TSettings& s, T v) { s.*member = v; }, fresh, saved, saved);
}

// Does the same for a member of the filter that a TSettings holds. The getter goes through a const
// TSettings and the setter through a mutable one, so Filter() has to work for both.
template <typename T>
Option filterField(const char* name, T TFilter::*member, std::optional<std::type_identity_t<T>> fresh,
                   std::type_identity_t<T> saved)
{
    return option<T>(name, [member](const TSettings& s) { return s.Filter().*member; },
                     [member](TSettings& s, T v) { s.Filter().*member = v; }, fresh, saved, saved);
}

// A word list kept as its text.
Option words(const char* name, const QString& (*get)(const TSettings&), void (*set)(TSettings&, const QString&),
             const QString& saved)
{
    // The default passed here is an empty QString, not an empty optional, so a fresh store is
    // checked to give an empty list text.
    return option<QString>(name, get, set, QString(), saved, saved);
}

// The member's name serves both as the pointer to member and, through #m, as the label in
// messages, so the two cannot drift apart.
#define QM_FIELD(m, fresh, saved) field(#m, &TSettings::m, fresh, saved)
#define QM_FILTER_FIELD(m, fresh, saved) filterField(#m, &TFilter::m, fresh, saved)
// `get` and `set` are written in terms of `s`, which binds to the lambda parameter of that name
// after expansion; renaming the parameter breaks each use. The getter passed in must return a
// reference to a stored string, because the lambda returns a reference and a temporary would
// dangle.
#define QM_WORDS(get, set, saved) \
    words(#get, [](const TSettings& s) -> const QString& { return get; }, \
          [](TSettings& s, const QString& v) { set(v); }, saved)

// Characters of every width in UTF-8 and UTF-16, one past U+FFFF included
// (a move-to folder "Music 🎵" once came back as "Music ??").
const QString wide = QString::fromUtf8(" \xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");   // " ü€😀"

// Every option with its default and a value saved in its place. `quick` and
// `filt` are folders that exist.
std::vector<Option> everyOption(const QString& quick, const QString& filt)
{
    // Passed as `fresh`, this gives a null expectFresh; FreshStoreGivesEveryDefault checks the
    // dates against the clock instead.
    const std::nullopt_t now = std::nullopt;   // dates default to the time of the load
    // Each saved value differs from its default, so an option that Save or the load forgets shows
    // up as a failure. The fractions are sums of powers of two (82.5, 75.25, 40000.25), so they
    // survive as float or double and can be compared exactly. The format mask 0x0a5 is not zero,
    // which keeps the load from putting MP3 back in its place. A new option needs a line here to
    // be covered by the two tests below.
    return {
        QM_FIELD(PerformAction, 0, 3),
        QM_FIELD(FFileTypes, 0xfff, 0x0a5),
        QM_FIELD(Volume, 0, -40),
        QM_FIELD(Columns, 2147483647, 0x155),
        QM_FIELD(ColumnsAutoSize, 2, 7),
        QM_FIELD(Similarity, 70.0f, 82.5f),
        QM_FIELD(MinimizeToTray, false, true),
        QM_FIELD(LoadLastProject, true, false),
        QM_FIELD(ShowUserCheckedColor, true, false),
        QM_FIELD(ShowUserCheckedBold, false, true),
        QM_FIELD(EnableLog, false, true),
        QM_FIELD(NotDuplicateEnabled, false, true),
        QM_FIELD(NotDuplicateDiff, 15, 9),
        QM_FIELD(RemoveSingleFileGroups, false, true),
        QM_FIELD(MoveToFolder, QString(), "/music/moved \"here\"" + wide + "/"),
        QM_FIELD(Priority, 2, 5),
        QM_FIELD(Recurse, true, false),
        QM_FIELD(ContPlayback, true, false),
        option<QStringList>("QuickCheckFolders", [](const TSettings& s) { return s.QuickCheckFolders(); },
                            [](TSettings& s, const QStringList& v) { s.SetQuickCheckFolders(v); }, QStringList(),
                            {quick + "/a", quick + "/"}, {quick + "/a/", quick + "/"}),
        QM_FIELD(LastFolder, QString(), "/last" + wide + "/"),
        QM_FIELD(FindMode, 0, 3),
        QM_FIELD(CacheName, "Default", "Big cache" + wide),
        QM_WORDS(s.ExcludeExt(), s.SetExcludeExt, "*.wav|*.MP3"),
        QM_FIELD(AfterScan, 0, 6),
        QM_FIELD(CacheFolder, qEnvironmentVariable("XDG_DATA_HOME") + "/Vellumox/Quavermint/", "/caches" + wide + "/"),
        QM_FIELD(DoNotMarkSmallerFileSize, false, true),
        QM_FIELD(SmallerFileSize, 0, 123),
        QM_FIELD(SmallerFileSizeType, 0, 1),
        QM_FIELD(DoNotMarkBiggerFileSize, false, true),
        QM_FIELD(BiggerFileSize, 0, 456),
        QM_FIELD(BiggerFileSizeType, 0, 2),
        QM_FIELD(DoNotMarkOlderFiles, false, true),
        QM_FIELD(OlderFilesDate, now, 40000.25),
        QM_FIELD(DoNotMarkNewerFiles, false, true),
        QM_FIELD(NewerFilesDate, now, 45000.5),
        QM_FIELD(DoNotMarkFileNames, false, true),
        QM_FIELD(DoNotMarkFolders, false, true),
        QM_WORDS(s.ExcludeFileNameWords(), s.SetExcludeFileNameWords, "demo|live" + wide),
        QM_WORDS(s.QuickCheckExt(), s.SetQuickCheckExt, "*.flac"),
        QM_FIELD(QuickCheckSmallerFiles, false, true),
        QM_FIELD(QuickCheckSmallerFileSize, 0, 4096),
        QM_FIELD(QuickCheckSmallerFileSizeType, 0, 2),
        QM_FIELD(QuickCheckBiggerFiles, false, true),
        QM_FIELD(QuickCheckBiggerFileSize, 0, 10),
        QM_FIELD(QuickCheckBiggerFileSizeType, 0, 1),
        QM_FIELD(QuickCheckOlderFiles, false, true),
        QM_FIELD(QuickCheckOlderFilesDate, now, 41000.125),
        QM_FIELD(QuickCheckNewerFiles, false, true),
        QM_FIELD(QuickCheckNewerFilesDate, now, 42000.75),
        QM_FIELD(QuickCheckFileNamesBool, false, true),
        QM_WORDS(s.QuickCheckFileNameWords(), s.SetQuickCheckFileNameWords, "copy|(1)"),
        QM_FIELD(QuickMatchFullPath, false, true),
        QM_FIELD(DeleteEmptyFolders, false, true),
        QM_FIELD(ShowMoveWarning, true, false),
        QM_FIELD(ShowDelWholeGroupWarning, true, false),
        QM_FIELD(KeepFolderStructure, true, false),
        QM_FIELD(PreserveGroupOrder, true, false),
        QM_FIELD(AutoCheckType, 3, 11),
        QM_FIELD(TagTypes, 15, 5),
        QM_FIELD(TitleSimilarity, 100.0f, 91.5f),
        QM_FIELD(ArtistSimilarity, 100.0f, 80.0f),
        QM_FIELD(AlbumSimilarity, 100.0f, 75.25f),
        QM_FIELD(GenreSimilarity, 100.0f, 60.0f),

        QM_FILTER_FIELD(FilterMode, 0, 1),
        QM_FILTER_FIELD(EnableFilter, false, true),
        QM_WORDS(s.Filter().FiltExcludeExt(), s.Filter().SetExcludeExt, "*.ogg"),
        QM_FILTER_FIELD(FiltDoNotMarkSmallerFileSize, false, true),
        QM_FILTER_FIELD(FiltSmallerFileSize, 0, 5),
        QM_FILTER_FIELD(FiltSmallerFileSizeType, 0, 2),
        QM_FILTER_FIELD(FiltDoNotMarkBiggerFileSize, false, true),
        QM_FILTER_FIELD(FiltBiggerFileSize, 0, 700),
        QM_FILTER_FIELD(FiltBiggerFileSizeType, 0, 1),
        QM_FILTER_FIELD(FiltDoNotMarkOlderFiles, false, true),
        QM_FILTER_FIELD(FiltOlderFilesDate, now, 43000.5),
        QM_FILTER_FIELD(FiltDoNotMarkNewerFiles, false, true),
        QM_FILTER_FIELD(FiltNewerFilesDate, now, 44000.5),
        QM_FILTER_FIELD(FiltDoNotMarkFileNames, false, true),
        QM_FILTER_FIELD(FiltDoNotMarkFolderNames, false, true),
        QM_WORDS(s.Filter().FiltExcludeFileNameWords(), s.Filter().SetExcludeFileNameWords, "intro"),
        QM_WORDS(s.Filter().FiltExcludeFolderNameWords(), s.Filter().SetExcludeFolderNameWords,
                 "podcasts|*tmp*|folder" + wide),
        QM_FILTER_FIELD(FilterDateOlderType, 0, 1),
        QM_FILTER_FIELD(FilterDateNewerType, 0, 2),
        option<QStringList>("Folders", [](const TSettings& s) { return s.Filter().Folders(); },
                            [](TSettings& s, const QStringList& v) { s.Filter().SetFolders(v); }, QStringList(),
                            {filt}, {filt + "/"}),
    };
}

#undef QM_FIELD
#undef QM_FILTER_FIELD
#undef QM_WORDS

} // namespace

// Loads from an empty store and checks the defaults, then that loading left no file behind.
TEST_F(Settings, FreshStoreGivesEveryDefault)
{
    // Date options default to the moment of the load, which cannot be known exactly. Taking the
    // time on both sides of the constructor gives bounds that hold however slow the machine is.
    const double before = DateTimeValueNow();
    TSettings s;
    const double after = DateTimeValueNow();

    // These folders need not exist: they go into the set and expectSaved functions, and this test
    // calls neither.
    for (const Option& o : everyOption("/quick", "/filt"))
        if (o.expectFresh)
            o.expectFresh(s);
    // An empty text must split into no items. Splitting it the plain Qt way would give a list with
    // one empty item.
    EXPECT_TRUE(s.ExcludeExtList().isEmpty());
    for (double d : {s.OlderFilesDate, s.NewerFilesDate, s.QuickCheckOlderFilesDate, s.QuickCheckNewerFilesDate,
                     s.Filter().FiltOlderFilesDate, s.Filter().FiltNewerFilesDate}) {
        EXPECT_GE(d, before);
        EXPECT_LE(d, after);
    }

    // Reading a fresh store creates nothing.
    EXPECT_FALSE(QFile::exists(store().filePath()));
}

// Sets all options, saves, makes the store read its file again and compares the result, then looks
// at how a sample of the values is stored.
TEST_F(Settings, SaveAndLoadRoundTripEveryValueWithItsType)
{
    qmtest::ScratchDir dir;
    // The emoji lies beyond U+FFFF and takes two UTF-16 units, so real folder paths go through the
    // same encoding as the plain texts.
    const QString quick = dir.file(QString::fromUtf8("quick \xf0\x9f\x8e\xb5"));   // "quick 🎵"
    const QString filt = dir.file(QString::fromUtf8("filt \xf0\x9f\x8e\xb5"));
    // Quick-check folders that do not exist are dropped on load, so both quick and quick/a have to
    // be there; mkpath on the deeper one creates the two.
    QDir().mkpath(quick + "/a");
    QDir().mkpath(filt);
    const std::vector<Option> options = everyOption(quick, filt);

    TSettings s;
    for (const Option& o : options)
        o.set(s);
    s.Save();
    // Read back from the file, as after a restart: the store's own copy of
    // what it wrote would hide what the file lost. A new file in its place
    // makes the store read it again.
    const QString path = store().filePath();
    // The copy is a separate file with the same bytes; moving the original away and back would put
    // the very same file in place again. The original must be removed first, because QFile::rename
    // does not overwrite an existing file.
    ASSERT_TRUE(QFile::copy(path, path + ".copy"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(path + ".copy", path));

    TSettings r;
    for (const Option& o : options)
        o.expectSaved(r);
    // The word lists come back split.
    EXPECT_EQ(r.ExcludeExtList(), (QStringList{"*.wav", "*.MP3"}));
    EXPECT_EQ(r.ExcludeFileNameWordsList(), (QStringList{"demo", "live" + wide}));
    EXPECT_EQ(r.QuickCheckFileNameWordsList(), (QStringList{"copy", "(1)"}));
    EXPECT_EQ(r.Filter().ExtList(), QStringList{"*.ogg"});
    EXPECT_EQ(r.Filter().FileNameWordList(), QStringList{"intro"});
    EXPECT_EQ(r.Filter().FolderNameWordList(), (QStringList{"podcasts", "*tmp*", "folder" + wide}));

    // The types in the store.
    struct Typed { const char* name; ValueType type; };
    // A sample for each storage form: integers, switches and formats as DWord, floats and dates as
    // eight-byte Binary, texts and the warning flags as String. Values of another type are read as
    // defaults, so changing a form here would make stores already written lose those options.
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
        // Stops the test if the value is absent, since the next line dereferences the optional.
        ASSERT_TRUE(v) << t.name;
        EXPECT_EQ(v->type, t.type) << t.name;
    }
    // Similarity is a float in memory but is stored as a double. 82.5 is exact in both, so the
    // bytes can be compared.
    EXPECT_EQ(store().readBinary(kKey, "Similarity"), doubleBytes(82.5));
    // The stored flag has the opposite sense of the member: ShowMoveWarning was saved as false, so
    // "Hide" is on, written as the text "-1".
    EXPECT_EQ(store().readString(kKey, "HideMoveWarningMsg"), QString("-1"));
    // Old value names are never written.
    for (const char* legacy : {"OlderFilesDate", "NewerFilesDate", "QuickCheckOlderFilesDate",
                               "QuickCheckNewerFilesDate", "FiltOlderFilesDate", "FiltNewerFilesDate"})
        EXPECT_FALSE(store().value(kKey, legacy)) << legacy;
}

// Damaged or foreign values must neither throw nor be half understood: the type, and for binary
// values the size, has to fit before a value counts.
TEST_F(Settings, ValuesOfTheWrongTypeReadAsTheirDefaults)
{
    store().setValue(kKey, "Volume", RegValue::string("55"));
    store().setValue(kKey, "Similarity", RegValue::dword(90));
    store().setValue(kKey, "TitleSimilarity", RegValue::binary(QByteArray(4, '\x01')));   // wrong size
    store().setValue(kKey, "CacheName", RegValue::dword(1));
    store().setValue(kKey, "EnableLog", RegValue::string("1"));
    // Recurse defaults to true, so a zero accepted from the wrong integer width would show up as
    // false below.
    store().setValue(kKey, "Recurse", RegValue::qword(0));
    // Nine bytes where a date has eight: too long is refused just like the four bytes of
    // TitleSimilarity above, rather than cut to size.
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
    // The default is the time of the load. Had the zero bytes been taken as a date, the value
    // would be 0, far below `before`.
    EXPECT_GE(s.OlderFilesDate, before);
    EXPECT_TRUE(s.ShowMoveWarning);
    EXPECT_TRUE(s.FileTypeEnabled(itWAV));
    EXPECT_EQ(s.Filter().FilterMode, 0);
}

// A filter mode a damaged store holds out of range reads as "Exclude
// matches": the filter dialog shows that mode for any value but 1, while the
// walker took every value but 0 as "Include only matches" and left out the
// very files the dialog said were scanned.
TEST_F(Settings, FilterModeOutOfRangeReadsAsExcludeMatches)
{
    // 257 has 1 as its low byte, so it would pass for "Include only matches" if the value were
    // narrowed to eight bits before the range check. The negative values go in as large unsigned
    // DWords: -1 is stored as 0xFFFFFFFF.
    for (const int32_t stored : {2, 255, 257, -1, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(stored);
        store().setValue(kKey, "FilterMode", RegValue::dword(uint32_t(stored)));
        TSettings s;
        EXPECT_EQ(s.Filter().FilterMode, fmExcludeMatches);
        EXPECT_EQ(s.Filter().Mode(), 0);
    }
    // The one value other than 0 that is in range must still be honoured, or a load that ignores
    // the stored mode would pass the loop above.
    store().setValue(kKey, "FilterMode", RegValue::dword(1));
    EXPECT_EQ(TSettings().Filter().FilterMode, fmIncludeOnlyMatches);
}

// A damaged threshold (not a number, infinite, beyond 0 to 100) would make
// every pair of a scan alike (a tag threshold of NaN took a pair 0.008 %
// alike): what is not a number reads as the default, the rest is bounded.
TEST_F(Settings, ThresholdsReadAsNumbersFrom0To100)
{
    const char* const names[] = {"Similarity", "TitleSimilarity", "ArtistSimilarity", "AlbumSimilarity",
                                 "GenreSimilarity"};
    // Two expected columns are needed because the defaults differ: for NaN the overall similarity
    // falls back to 70 and the tag thresholds to 100. In the other rows the columns agree, since
    // bounding does not depend on the default: -5 gives 0 in both.
    const struct {
        double stored;
        float similarity, tags;  // read back
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 70, 100},
        {std::numeric_limits<double>::infinity(), 100, 100},
        {-std::numeric_limits<double>::infinity(), 0, 0},
        {-5, 0, 0},
        {1e300, 100, 100},
        {99.5, 99.5, 99.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // All five thresholds get the same stored value, so one load covers the bounding of each
        // of them.
        for (const char* name : names)
            store().setValue(kKey, name, RegValue::binary(doubleBytes(c.stored)));
        TSettings s;
        EXPECT_EQ(s.Similarity, c.similarity);
        for (const float t : {s.TitleSimilarity, s.ArtistSimilarity, s.AlbumSimilarity, s.GenreSimilarity})
            EXPECT_EQ(t, c.tags);
    }
}

TEST_F(Settings, BooleansReadTrueForAnyNonZeroInteger)
{
    // 2 catches a comparison with 1 in place of a test for non-zero. Recurse is stored as 0
    // against its default of true, so false can come from the store alone.
    store().setValue(kKey, "MinimizeToTray", RegValue::dword(2));
    store().setValue(kKey, "Recurse", RegValue::dword(0));
    TSettings s;
    EXPECT_TRUE(s.MinimizeToTray);
    EXPECT_FALSE(s.Recurse);
}

// Older stores kept a date packed into 32 bits under the plain name; now it is a double under the
// name with "64" added. Loading converts the old value, lets it win over the new one, and deletes
// it. An old value that cannot be converted is deleted as well, and the "64" value stands.
TEST_F(Settings, LegacyPackedDatesAreMigratedAndRemoved)
{
    // 0x5A2F53C0 is 2025-01-15 10:30:00; month 0 cannot be converted.
    constexpr uint32_t kPacked = 0x5A2F53C0;
    // The upper half differs from kPacked in the month bits alone: 0x5A2F holds month 1 and day
    // 15, 0x5A0F month 0 and day 15.
    constexpr uint32_t kBadMonth = 0x5A0F53C0;
    struct Case { const char* name; uint32_t packed; double expected; };
    // Expected 45672.4375 means the packed date was taken; 40000.5 means it was refused and the
    // value already stored under the "64" name was kept. A packed 0 is refused too, its month
    // being 0.
    const Case cases[] = {
        {"OlderFilesDate", kPacked, 45672.4375},
        {"NewerFilesDate", kBadMonth, 40000.5},
        {"QuickCheckOlderFilesDate", kPacked, 45672.4375},
        {"QuickCheckNewerFilesDate", 0, 40000.5},
        {"FiltOlderFilesDate", kPacked, 45672.4375},
        {"FiltNewerFilesDate", kBadMonth, 40000.5},
    };
    {
        // The inner scope ends the batch, after its commit, before TSettings reads the store.
        Registry::Batch batch(store());
        for (const Case& c : cases) {
            store().setValue(kKey, QString(c.name) + "64", RegValue::binary(doubleBytes(40000.5)));
            store().setValue(kKey, c.name, RegValue::dword(c.packed));
        }
        batch.commit();
    }
    // The migration happens in the constructor; the test never calls Save, yet the checks below
    // expect the store and its file to be changed.
    TSettings s;
    // Matched to `cases` by index, so the two lists must keep the same order.
    const double loaded[] = {s.OlderFilesDate, s.NewerFilesDate, s.QuickCheckOlderFilesDate,
                             s.QuickCheckNewerFilesDate, s.Filter().FiltOlderFilesDate, s.Filter().FiltNewerFilesDate};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_DOUBLE_EQ(loaded[i], cases[i].expected) << cases[i].name;
        EXPECT_FALSE(store().value(kKey, cases[i].name)) << cases[i].name;
        // A second Registry opened on the same path reads the file on its own. This shows that the
        // value reached the disk and not just the shared instance's memory.
        EXPECT_TRUE(Registry(store().filePath()).value(kKey, QString(cases[i].name) + "64")) << cases[i].name;
    }
    EXPECT_FALSE(Registry(store().filePath()).value(kKey, "OlderFilesDate"));   // gone from the file too
}

// The load can write, for migrations and for bringing MP3 back, so this checks that it leaves a
// sound store alone. Permissions, time stamp and content are compared together: a rewrite with
// identical bytes would pass the content check, and one within the clock's resolution could pass
// the time check.
TEST_F(Settings, LoadingSavedOptionsWritesNothing)
{
    TSettings().Save();
    const QByteArray saved = qmtest::readFile(store().filePath());
    const QDateTime written = QFileInfo(store().filePath()).lastModified();
    QFile::setPermissions(store().filePath(), QFileDevice::ReadOwner);   // a rewrite would still replace it
    TSettings loaded;
    // The write permission taken away above is still missing, so the file was not replaced by a
    // freshly created one.
    EXPECT_EQ(QFileInfo(store().filePath()).permissions() & QFileDevice::WriteOwner, 0);
    EXPECT_EQ(QFileInfo(store().filePath()).lastModified(), written);
    EXPECT_EQ(qmtest::readFile(store().filePath()), saved);
}

// With no format enabled a scan would find nothing, so a load that reads an empty mask turns MP3
// on and writes that back at once, without a Save.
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
    // Read through a separate Registry, so the repair is seen in the file itself.
    EXPECT_EQ(Registry(store().filePath()).readDWord(kKey, "itMP3"), 1u);
    EXPECT_EQ(TSettings().FFileTypes, 1u << itMP3);

    // One format on is left alone.
    store().setValue(kKey, "itMP3", RegValue::dword(0));
    store().setValue(kKey, "itTTA", RegValue::dword(1));
    // The repair depends on the whole mask being empty, not on MP3 being off: with TTA on, MP3
    // stays off in memory and, as the next line checks, in the store.
    EXPECT_EQ(TSettings().FFileTypes, 1u << itTTA);
    EXPECT_EQ(store().readDWord(kKey, "itMP3"), 0u);
}

TEST_F(Settings, WarningShowsOnlyForTheTextZero)
{
    // `stored` is the text found by the load, `shown` the resulting member and `saved` the text a
    // following Save writes.
    struct Case { const char* stored; bool shown; const char* saved; };
    // The text "0" means "not hidden", so the warning shows. Other texts hide it, and saving
    // brings them to one form: "1" is loaded as hidden and written back as "-1".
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

// Quick-check folders that are gone are dropped: a missing one would check
// nothing. A scan filter's folder is kept while it is missing (a drive not
// mounted at start): dropped and saved without it, the next scan of that
// drive took the very files the filter was set to leave out.
TEST_F(Settings, DeletedQuickCheckFoldersAreDroppedAndFilterFoldersKept)
{
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("keep1"));
    QDir().mkpath(dir.file("keep2"));
    // Folder lists live in keys of their own beside "Settings", with values named "0", "1" and so
    // on.
    const QString quick = "Software\\Vellumox\\Quavermint\\QuickCheckFolders";
    const QString filt = "Software\\Vellumox\\Quavermint\\FiltFolders";
    {
        Registry::Batch batch(store());
        store().setValue(quick, "0", RegValue::string(dir.file("keep1") + "/"));
        store().setValue(quick, "1", RegValue::string(dir.file("gone") + "/"));
        // Stored without a closing slash on purpose; the loaded path is expected to have one.
        store().setValue(quick, "2", RegValue::string(dir.file("keep2")));
        store().setValue(quick, "4", RegValue::string(dir.file("keep1")));   // after a gap: not read
        store().setValue(filt, "0", RegValue::string(dir.file("gone")));
        store().setValue(filt, "1", RegValue::string(dir.file("keep2") + "/"));
        batch.commit();
    }
    TSettings s;
    // Index 1 is gone from the disk and dropped. Reading stops at the missing index 3, so the
    // entry at 4 is not reached although its folder exists.
    EXPECT_EQ(s.QuickCheckFolders(), (QStringList{dir.file("keep1") + "/", dir.file("keep2") + "/"}));
    EXPECT_EQ(s.Filter().Folders(), (QStringList{dir.file("gone") + "/", dir.file("keep2") + "/"}));
    s.Save();
    // Saving numbers the list anew without gaps and clears what was there: keep2 moves from "2" to
    // "1", and the old "2" and "4" do not remain to be picked up by a later load.
    EXPECT_EQ(store().valueNames(quick), (QStringList{"0", "1"}));
    EXPECT_EQ(store().readString(quick, "1"), dir.file("keep2") + "/");
    EXPECT_EQ(store().valueNames(filt), (QStringList{"0", "1"}));
    EXPECT_EQ(store().readString(filt, "0"), dir.file("gone") + "/");
}

TEST_F(Settings, DamagedStoreFileIsSurvivedWithoutLoss)
{
    // The header is valid, but the key line lacks its closing bracket, so the value below it
    // belongs to no readable key.
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\n\"Volume\"=dword:5\n";
    QFile f(store().filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
    f.close();

    TSettings s;   // must not throw
    EXPECT_EQ(s.Volume, 0);
    // Saving over a damaged store must work, and must not cost the user the old content: the bytes
    // are expected unchanged in the copy the store set aside.
    s.Volume = 33;
    s.Save();
    EXPECT_EQ(TSettings().Volume, 33);
    const QString copy = store().lastDamagedCopy();
    // An empty path would mean no copy was made, and reading it below would say nothing useful.
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(qmtest::readFile(copy), damaged);
}

// Sizes are 64-bit in memory but stored as a DWord, so saving caps them at 2147483647. A capped
// limit is still a positive limit and keeps working, while 0 would switch a minimum off.
TEST_F(Settings, SizesBeyond32BitsStayOnWhenSaved)
{
    TSettings s;
    s.DoNotMarkBiggerFileSize = true;
    s.BiggerFileSize = 5000000000LL;   // would wrap to a negative 32-bit value
    // Cut to 32 bits and read as signed, 3000000000 would become -1294967296.
    s.Filter().FiltSmallerFileSize = 3000000000LL;
    s.Save();
    TSettings r;
    EXPECT_EQ(r.BiggerFileSize, 2147483647);
    EXPECT_EQ(r.Filter().FiltSmallerFileSize, 2147483647);
}

TEST_F(Settings, FileMasksFollowTheEnabledTypesInBitOrder)
{
    TSettings s;
    // The old item shows that GetFileMasks replaces the list it is given instead of appending to
    // it.
    QStringList masks{"stale"};
    s.GetFileMasks(masks);
    EXPECT_EQ(masks, (QStringList{"*.mp3", "*.mp2", "*.mp1", "*.mpa", "*.wav", "*.ogg", "*.aif", "*.aiff", "*.flac",
                                  "*.wma", "*.wv", "*.mpc", "*.aac", "*.mp4", "*.m4a", "*.m4p", "*.m4r", "*.ac3",
                                  "*.ape", "*.tta"}));
    // The bits are combined with TTA first, yet the masks come out with AIFF first: the order
    // follows the bit numbers. One type can give several masks, as AIFF does here.
    s.FFileTypes = (1u << itTTA) | (1u << itAIFF);
    s.GetFileMasks(masks);
    EXPECT_EQ(masks, (QStringList{"*.aif", "*.aiff", "*.tta"}));
}

TEST_F(Settings, AfterScanActionsNeedLogind)
{
    // The test process has no system bus, like a container: every power
    // action is refused with its message; the others always pass.
    SetDialogHost(nullptr);
    // `message` is the text expected on the error output when the action is refused; for accepted
    // actions it stays unused.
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
        // With true the check answers silently; with false it also reports the reason, which goes
        // to the error output as no dialog host is set. The answer must be the same both ways.
        EXPECT_EQ(s.CheckAfterScanAction(true), c.ok) << int(c.action);
        // Fetching the output also ends the capture. Google Test allows one stderr capture at a
        // time, so this has to come before the next one starts.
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
    // All three file times get the same value, so the date cases do not depend on the order of the
    // constructor's arguments.
    return std::make_unique<TDImage>(folder, name, size, written, written, written);
}

// A fixed moment instead of the current time keeps the date cases the same on each run.
FILETIME someFileTime()
{
    return FileTimeFromUnix(1700000000, 0);   // 2023-11-14
}

} // namespace

// One matching rule is enough to exclude a file, and a rule whose switch is off has no effect even
// if its value is set. Limits themselves are not excluded: a file exactly at the minimum, the
// maximum or the date stays in.
TEST_F(Settings, IsExcludedByEachRule)
{
    const FILETIME written = someFileTime();
    // The limits below are derived from this converted value, so the cases hold in whatever time
    // zone the tests run.
    const double when = FileTimeToLocalDateTime(written);
    // One millisecond as a fraction of a day, which has 86400000 of them. The date cases use it to
    // step just past the file's own time.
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
                                                          // The text holds "a", "b" and two empty items.
                                                          // Neither letter occurs in "zzz" or "/m/", so an
                                                          // exclusion could come only from an empty item,
                                                          // which as a plain substring would match any name.
                                                          s.SetExcludeFileNameWords("a||b|"); },
         "/m/", "zzz.mp3", 10, false},
        {"word not in extension", [](TSettings& s) { s.DoNotMarkFileNames = true; s.SetExcludeFileNameWords("mp3"); },
         "/m/", "song.mp3", 10, false},
        {"word in folder", [](TSettings& s) { s.DoNotMarkFolders = true; s.SetExcludeFileNameWords("LIVE"); },
         "/m/Live Sets/", "a.mp3", 10, true},
        {"folder words off", [](TSettings& s) { s.SetExcludeFileNameWords("live"); }, "/m/live/", "a.mp3", 10, false},
        {"below minimum KB", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 1;
                                                 // Unit 1 is KB, so the limit is 1024 bytes: 1023 is
                                                 // excluded here, and 1024 passes in the next case.
                                                 s.SmallerFileSizeType = 1; }, "/m/", "a.mp3", 1023, true},
        {"at minimum KB", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 1;
                                              s.SmallerFileSizeType = 1; }, "/m/", "a.mp3", 1024, false},
        {"minimum 0 off", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 0; },
         "/m/", "a.mp3", 0, false},
        {"minimum unknown unit", [](TSettings& s) { s.DoNotMarkSmallerFileSize = true; s.SmallerFileSize = 5;
                                                     // Unit 3 is not known, which turns the rule off:
                                                     // even a file of one byte is not excluded.
                                                     s.SmallerFileSizeType = 3; }, "/m/", "a.mp3", 1, false},
        {"above maximum MB", [](TSettings& s) { s.DoNotMarkBiggerFileSize = true; s.BiggerFileSize = 2;
                                                 // Unit 2 is MB: 2 * 1048576 is 2097152 bytes, so one
                                                 // byte more is excluded and the exact size in the
                                                 // next case is not.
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
        // The store is empty, so each case starts from the defaults and sees no setting made by an
        // earlier one.
        TSettings s;
        c.set(s);
        EXPECT_EQ(s.IsExcluded(*fileAt(c.folder, c.name, c.size, written)), c.excluded) << c.what;
    }
}

// Unlike the exclusion rules, where one is enough, the active criteria here must all hold, and
// with none active nothing matches. Limits are strict: a size exactly at the minimum or maximum
// fails.
TEST_F(Settings, QuickCheckNeedsEveryActiveCriterion)
{
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.file("Music"));
    // Its path begins with that of Music, so a comparison without the closing slash would wrongly
    // count its files as lying in the chosen folder.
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
    // The folder is passed without a closing slash, while the cases use paths that have one.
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
                                                      // The extension fits but the word is missing from
                                                      // the name, so the match fails; the next case adds
                                                      // the word in other letter case and passes.
                                                      s.SetQuickCheckFileNameWords("copy"); },
         music, "a.mp3", 10, false},
        {"extension and word", [](TSettings& s) { s.SetQuickCheckExt("*.mp3"); s.QuickCheckFileNamesBool = true;
                                                   s.SetQuickCheckFileNameWords("copy"); },
         music, "a Copy.mp3", 10, true},
        {"empty word only", [](TSettings& s) { s.QuickCheckFileNamesBool = true; s.SetQuickCheckFileNameWords("|"); },
         music, "a.mp3", 10, false},
        {"word list without switch", [](TSettings& s) { s.SetQuickCheckFileNameWords("a"); }, music, "a.mp3", 10, false},
        {"maximum size holds", [](TSettings& s) { s.QuickCheckSmallerFiles = true; s.QuickCheckSmallerFileSize = 4096;
                                                   // 4096 * 1048576 is 4294967296, or 2^32, which would
                                                   // be 0 in 32-bit arithmetic and let no file through.
                                                   // The largest size below it must match.
                                                   s.QuickCheckSmallerFileSizeType = 2; },
         music, "a.mp3", 4294967295LL, true},
        {"4096 MB is 2^32 bytes", [](TSettings& s) { s.QuickCheckSmallerFiles = true; s.QuickCheckSmallerFileSize = 4096;
                                                      s.QuickCheckSmallerFileSizeType = 2; },
         music, "a.mp3", 4294967296LL, false},
        {"maximum size with unknown unit", [](TSettings& s) { s.QuickCheckSmallerFiles = true;
                                                               s.QuickCheckSmallerFileSize = 5;
                                                               // An unknown unit makes the criterion fail rather
                                                               // than drop out, so the file is not matched. In the
                                                               // exclusion rules an unknown unit leaves the file
                                                               // alone too.
                                                               s.QuickCheckSmallerFileSizeType = 7; },
         music, "a.mp3", 1, false},
        {"folder then size fails", [&](TSettings& s) { folders(s); s.QuickCheckBiggerFiles = true;
                                                        s.QuickCheckBiggerFileSize = 1;
                                                        // The minimum is 1024 bytes and the file has exactly
                                                        // that, so it is not above the limit; 1025 bytes in
                                                        // the next case is.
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
                                                        // The limit lies one day after the file's own time,
                                                        // so the file is not newer than it, and the fitting
                                                        // folder cannot make up for that.
                                                        s.QuickCheckNewerFilesDate = when + 1; },
         music, "a.mp3", 10, false},
        {"between the dates", [&](TSettings& s) { s.QuickCheckOlderFiles = true; s.QuickCheckOlderFilesDate = when + 1;
                                                   // The two dates lie a day on either side of the
                                                   // file's time, so both criteria are active and both
                                                   // hold.
                                                   s.QuickCheckNewerFiles = true; s.QuickCheckNewerFilesDate = when - 1; },
         music, "a.mp3", 10, true},
    };
    for (const Case& c : cases) {
        TSettings s;
        c.set(s);
        EXPECT_EQ(s.QuickCheckMatches(*fileAt(c.folder, c.name, c.size, written)), c.matches) << c.what;
    }
}
