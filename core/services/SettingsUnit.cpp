// Loading and saving the options, and the questions they answer.
#include "core/services/SettingsUnit.h"

#include "core/scan/DImage.h"
#include "core/services/Log.h"
#include "core/services/VXRegistry.h"
#include "core/services/VXUtils.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cmath>

// Moves the options between the settings store and the fields of one TSettings object, and answers
// questions about files from those fields. Constructing the object runs Load, which bounds or
// repairs some values on their way in; Save hands the fields back to the store in one batch. The
// question methods here read the fields and not the store, so a changed field counts at once but
// is kept for the next start only after Save. Load and Save share value names, and the audio type
// tables share the bit order of TAudioTypeBit, so these must change together.
TSettings* AppSettings = nullptr;

// Indexed by bit number, so the order must follow TAudioTypeBit. A renamed entry is no longer
// found in an existing store, and its type then reads as enabled, the default in Load. A type
// added to the enum without a name here leaves a null pointer at the end.
const char* const kAudioTypeNames[kAudioTypeCount] = {
    "itMP3", "itWAV", "itOGG", "itAIFF", "itFLAC", "itWMA", "itWV", "itMPC", "itAAC", "itAC3", "itAPE", "itTTA",
};

namespace {

// The quick-check folders are a list of any length, so they have a section of their own instead of
// one named value in kSettingsSection.
const QString kQuickCheckFoldersSection = QStringLiteral("QuickCheckFolders");

// A similarity threshold in percent. A damaged value would make every pair
// alike (not a number passes no test that would refuse a pair): what is not
// a number reads as the default, the rest is bounded to 0..100.
float ReadThreshold(const QString& section, const char* name, float defaultValue)
{
    const double value = RegReadFloat(section, QLatin1String(name), defaultValue);
    // This test must come before the clamp: both comparisons in std::clamp are false for
    // not-a-number, which would pass through unchanged. Ordinary values are only bounded, so 150
    // reads as 100 and -5 as 0.
    if (std::isnan(value))
        return defaultValue;
    return float(std::clamp(value, 0.0, 100.0));
}

// One row for each type, in the order of TAudioTypeBit. A null ends a shorter row; the AAC row
// fills all five places and has none, so a reader must stop at the array's bound as well. A sixth
// mask for a type needs a wider array.
const char* const kMasks[kAudioTypeCount][5] = {
    {"*.mp3", "*.mp2", "*.mp1", "*.mpa", nullptr},
    {"*.wav", nullptr},
    {"*.ogg", nullptr},
    {"*.aif", "*.aiff", nullptr},
    {"*.flac", nullptr},
    {"*.wma", nullptr},
    {"*.wv", nullptr},
    {"*.mpc", nullptr},
    {"*.aac", "*.mp4", "*.m4a", "*.m4p", "*.m4r"},
    {"*.ac3", nullptr},
    {"*.ape", nullptr},
    {"*.tta", nullptr},
};

// The warning flags are texts: the warning shows exactly for "0".
QString hiddenFlagText(bool shown)
{
    // The stored value says "hide" while the field says "show", hence the inversion. Load compares
    // with "0" alone, so "-1", like any other text, reads as hidden.
    return shown ? QStringLiteral("0") : QStringLiteral("-1");
}

// The file's name without folder and extension, in lower case.
QString lowerBaseName(const TDImage& f)
{
    // Cuts as many characters from the end as the extension has; with an empty extension the whole
    // name stays.
    const QString ext = FileNameExtension(f.FFileName);
    return f.FFileName.left(f.FFileName.size() - ext.size()).toLower();
}

} // namespace

TSettings::TSettings()
{
    // The initialisers in the header have already run, and Load replaces them with stored values
    // or with defaults of its own. A default such as 70 for Similarity therefore stands in both
    // places and should be changed in both.
    Load();
}

void TSettings::SetQuickCheckFolders(const QStringList& folders)
{
    // The new list replaces the old one. The added slash closes the folder's name, so that
    // "/music/" is no prefix of "/music2/"; QuickCheckMatches compares these entries by
    // PathStartsWith.
    FQuickCheckFolders.clear();
    for (const QString& f : folders)
        FQuickCheckFolders += WithTrailingSlash(f);
}

void TSettings::SetFileTypeEnabled(TAudioTypeBit bit, bool on)
{
    // For itOGG, bit 2, the mask is 4: switching on ORs it in, switching off ANDs with its
    // complement, cut back to 16 bits. Switching off the last type leaves 0 here; once that is
    // stored, the next Load turns it into MP3 alone.
    if (on)
        FFileTypes |= uint16_t(1u << bit);
    else
        FFileTypes &= uint16_t(~(1u << bit));
}

void TSettings::Load()
{
    qm::registry::Registry& store = qm::registry::Registry::instance();
    try {
        const QString copy = store.setDamagedFileAside();
        // A name returned here is that of the copy kept. An empty one leaves the message as it
        // was.
        if (!copy.isEmpty())
            FDamagedStoreMessage = QStringLiteral("The settings file could not be read:\r\n") + store.filePath()
                + QStringLiteral("\r\n\r\nIt was kept as:\r\n") + copy
                + QStringLiteral("\r\n\r\nThe default settings are used.");
    } catch (const qm::registry::RegistryError& e) {
        // The failure is not passed on: Load continues with the reads below, and the user learns
        // the reason from the message.
        FDamagedStoreMessage = QStringLiteral("The settings file could not be read:\r\n") + store.filePath()
            + QStringLiteral("\r\n\r\nThe default settings are used, and none will be saved over the file (")
            + QString::fromUtf8(e.what()) + QStringLiteral(").");
    }
    const QString& s = kSettingsSection;
    FFilter.Load();
    PerformAction = RegReadChoice(s, "PerformAction", 4, 0);

    // The field starts with all twelve bits set (4095), and the loop can only add bits, so it has
    // to be emptied first or a type stored as off would stay on.
    FFileTypes = 0;
    for (int bit = 0; bit < kAudioTypeCount; ++bit)
        if (RegReadBool(s, kAudioTypeNames[bit], true))
            FFileTypes |= uint16_t(1u << bit);
    if (FFileTypes == 0) {
        // With every type off a scan would find nothing: MP3 comes back on.
        FFileTypes = 1u << itMP3;
        // The repair of the store may fail, for instance when it cannot be written. That is only
        // logged, because Load must not raise; MP3 is still on for this run.
        try {
            RegWriteBool(s, kAudioTypeNames[itMP3], true);
        } catch (const qm::registry::RegistryError& e) {
            LogIfEnabled(QStringLiteral("Cannot store the setting itMP3: ") + QString::fromUtf8(e.what()));
        }
    }

    Volume = RegReadInteger(s, "Volume", 0);
    Columns = RegReadInteger(s, "Columns", 2147483647);
    ColumnsAutoSize = RegReadInteger(s, "ColumnsAutoSize", 2);
    Similarity = ReadThreshold(s, "Similarity", 70);
    MinimizeToTray = RegReadBool(s, "MinimizeToTray", false);
    LoadLastProject = RegReadBool(s, "LoadLastProject", true);
    ShowUserCheckedColor = RegReadBool(s, "ShowUserCheckedColor", true);
    ShowUserCheckedBold = RegReadBool(s, "ShowUserCheckedBold", false);
    EnableLog = RegReadBool(s, "EnableLog", false);
    NotDuplicateEnabled = RegReadBool(s, "NotDuplicateEnabled", false);
    // Out of range (a damaged store) reads as the nearest value the Options
    // dialog can show, so the scan does what the dialog says.
    NotDuplicateDiff = std::clamp(RegReadInteger(s, "NotDuplicateDiff", 15), 0, 9999);
    RemoveSingleFileGroups = RegReadBool(s, "RemoveSingleFileGroups", false);
    MoveToFolder = RegReadString(s, "MoveToFolder", QString());
    // Bounded before the cast to eight bits, because the cast alone would wrap: 300 would become
    // 44 instead of 5.
    Priority = uint8_t(std::clamp(RegReadInteger(s, "Priority", 2), 0, 5));
    Recurse = RegReadBool(s, "Recurse", true);
    ContPlayback = RegReadBool(s, "ContPlayback", true);

    FQuickCheckFolders = LoadFolderSection(kQuickCheckFoldersSection, TMissingFolders::Drop);

    LastFolder = RegReadString(s, "LastFolder", QString());
    FindMode = RegReadChoice(s, "FindMode", 4, 0);
    CacheName = RegReadString(s, "CacheName", QStringLiteral("Default"));
    // Goes through the setter so that the item list IsExcluded matches against is set along with
    // the text. The other word lists below are loaded the same way.
    SetExcludeExt(RegReadString(s, "ExcludeExt", QString()).trimmed());
    // The third argument is the last code plus one, 7 for the codes 0 to 6. An action added after
    // asSaveAndShutdown has to replace it here.
    AfterScan = RegReadChoice(s, "AfterScan", asSaveAndShutdown + 1, asDisplayResults);
    // The slash is added to a stored folder as well as to the default, so code that appends a file
    // name can count on it.
    CacheFolder = WithTrailingSlash(
        RegReadString(s, "CacheFolder", GetLocalAppDataFolder() + QStringLiteral("Vellumox/Quavermint/")));

    DoNotMarkSmallerFileSize = RegReadBool(s, "DoNotMarkSmallerFileSize", false);
    SmallerFileSize = RegReadInteger(s, "SmallerFileSize", 0);
    SmallerFileSizeType = uint8_t(RegReadInteger(s, "SmallerFileSizeType", 0));
    DoNotMarkBiggerFileSize = RegReadBool(s, "DoNotMarkBiggerFileSize", false);
    BiggerFileSize = RegReadInteger(s, "BiggerFileSize", 0);
    BiggerFileSizeType = uint8_t(RegReadInteger(s, "BiggerFileSizeType", 0));
    DoNotMarkOlderFiles = RegReadBool(s, "DoNotMarkOlderFiles", false);
    // Dates are asked for by their plain name, while Save writes them with "64" appended, here
    // "OlderFilesDate64". Keep the two spellings in step when renaming one.
    OlderFilesDate = LoadDateWithLegacy(s, "OlderFilesDate");
    DoNotMarkNewerFiles = RegReadBool(s, "DoNotMarkNewerFiles", false);
    NewerFilesDate = LoadDateWithLegacy(s, "NewerFilesDate");
    DoNotMarkFileNames = RegReadBool(s, "DoNotMarkFileNames", false);
    DoNotMarkFolders = RegReadBool(s, "DoNotMarkFolders", false);
    SetExcludeFileNameWords(RegReadString(s, "ExcludeFileNameWords", QString()).trimmed());
    SetQuickCheckExt(RegReadString(s, "QuickCheckExt", QString()).trimmed());

    QuickCheckSmallerFiles = RegReadBool(s, "QuickCheckSmallerFiles", false);
    QuickCheckSmallerFileSize = RegReadInteger(s, "QuickCheckSmallerFileSize", 0);
    QuickCheckSmallerFileSizeType = uint8_t(RegReadInteger(s, "QuickCheckSmallerFileSizeType", 0));
    QuickCheckBiggerFiles = RegReadBool(s, "QuickCheckBiggerFiles", false);
    QuickCheckBiggerFileSize = RegReadInteger(s, "QuickCheckBiggerFileSize", 0);
    QuickCheckBiggerFileSizeType = uint8_t(RegReadInteger(s, "QuickCheckBiggerFileSizeType", 0));
    QuickCheckOlderFiles = RegReadBool(s, "QuickCheckOlderFiles", false);
    QuickCheckOlderFilesDate = LoadDateWithLegacy(s, "QuickCheckOlderFilesDate");
    QuickCheckNewerFiles = RegReadBool(s, "QuickCheckNewerFiles", false);
    QuickCheckNewerFilesDate = LoadDateWithLegacy(s, "QuickCheckNewerFilesDate");
    QuickCheckFileNamesBool = RegReadBool(s, "QuickCheckFileNamesBool", false);
    SetQuickCheckFileNameWords(RegReadString(s, "QuickCheckFileNameWords", QString()).trimmed());

    // A missing value reads as "0", so the warning shows until it has been switched off.
    ShowMoveWarning = RegReadString(s, "HideMoveWarningMsg", QStringLiteral("0")) == QLatin1String("0");
    ShowDelWholeGroupWarning =
        RegReadString(s, "HideDelWholeGroupWarningMsg", QStringLiteral("0")) == QLatin1String("0");
    KeepFolderStructure = RegReadBool(s, "KeepFolderStructure", true);
    PreserveGroupOrder = RegReadBool(s, "PreserveGroupOrder", true);
    QuickMatchFullPath = RegReadBool(s, "QuickMatchFullPath", false);
    DeleteEmptyFolders = RegReadBool(s, "DeleteEmptyFolders", false);
    AutoCheckType = RegReadChoice(s, "AutoCheckType", 12, 3);
    // 15 is 1 + 2 + 4 + 8, all four tags.
    TagTypes = uint8_t(RegReadInteger(s, "TagTypes", 15));
    TitleSimilarity = ReadThreshold(s, "TitleSimilarity", 100);
    ArtistSimilarity = ReadThreshold(s, "ArtistSimilarity", 100);
    AlbumSimilarity = ReadThreshold(s, "AlbumSimilarity", 100);
    GenreSimilarity = ReadThreshold(s, "GenreSimilarity", 100);
}

// The counterpart of Load: a new option needs a line in both, with the same name and type, or it
// returns to its default at the next start.
void TSettings::Save() const
{
    const QString& s = kSettingsSection;
    // About a hundred values: written to the store file once, at the end.
    qm::registry::Registry::Batch batch(qm::registry::Registry::instance());

    FFilter.Save();
    RegWriteInteger(s, "PerformAction", PerformAction);
    // Each bit becomes a value of its own: FFileTypes 5 stores true for itMP3 and itOGG and false
    // for the others.
    for (int bit = 0; bit < kAudioTypeCount; ++bit)
        RegWriteBool(s, kAudioTypeNames[bit], (FFileTypes >> bit) & 1);
    RegWriteInteger(s, "Volume", Volume);
    RegWriteInteger(s, "Columns", Columns);
    RegWriteInteger(s, "ColumnsAutoSize", ColumnsAutoSize);
    RegWriteFloat(s, "Similarity", Similarity);
    RegWriteBool(s, "MinimizeToTray", MinimizeToTray);
    RegWriteBool(s, "LoadLastProject", LoadLastProject);
    RegWriteBool(s, "ShowUserCheckedColor", ShowUserCheckedColor);
    RegWriteBool(s, "ShowUserCheckedBold", ShowUserCheckedBold);
    RegWriteBool(s, "EnableLog", EnableLog);
    RegWriteBool(s, "RemoveSingleFileGroups", RemoveSingleFileGroups);
    RegWriteInteger(s, "Priority", Priority);
    RegWriteBool(s, "Recurse", Recurse);
    RegWriteString(s, "MoveToFolder", MoveToFolder);
    RegWriteBool(s, "ContPlayback", ContPlayback);

    SaveFolderSection(kQuickCheckFoldersSection, FQuickCheckFolders);

    RegWriteString(s, "LastFolder", LastFolder);
    RegWriteInteger(s, "FindMode", FindMode);
    RegWriteString(s, "CacheName", CacheName);
    RegWriteString(s, "ExcludeExt", FExcludeExt.Text());
    RegWriteBool(s, "DoNotMarkSmallerFileSize", DoNotMarkSmallerFileSize);
    // The field has 64 bits but is read back through the 32-bit RegReadInteger, hence the clamp.
    // The quick-check sizes further down are int32_t already and need none.
    RegWriteInteger(s, "SmallerFileSize", ClampToInt32(SmallerFileSize));
    RegWriteInteger(s, "SmallerFileSizeType", SmallerFileSizeType);
    RegWriteBool(s, "DoNotMarkBiggerFileSize", DoNotMarkBiggerFileSize);
    RegWriteInteger(s, "BiggerFileSize", ClampToInt32(BiggerFileSize));
    RegWriteInteger(s, "BiggerFileSizeType", BiggerFileSizeType);
    RegWriteBool(s, "DoNotMarkOlderFiles", DoNotMarkOlderFiles);
    RegWriteDateTime(s, "OlderFilesDate64", OlderFilesDate);
    RegWriteBool(s, "DoNotMarkNewerFiles", DoNotMarkNewerFiles);
    RegWriteDateTime(s, "NewerFilesDate64", NewerFilesDate);
    RegWriteBool(s, "DoNotMarkFileNames", DoNotMarkFileNames);
    RegWriteBool(s, "DoNotMarkFolders", DoNotMarkFolders);
    RegWriteString(s, "ExcludeFileNameWords", FExcludeFileNameWords.Text());
    RegWriteInteger(s, "AfterScan", AfterScan);
    RegWriteString(s, "CacheFolder", CacheFolder);
    RegWriteBool(s, "NotDuplicateEnabled", NotDuplicateEnabled);
    RegWriteInteger(s, "NotDuplicateDiff", NotDuplicateDiff);

    RegWriteString(s, "QuickCheckExt", FQuickCheckExt.Text());
    RegWriteBool(s, "QuickCheckSmallerFiles", QuickCheckSmallerFiles);
    RegWriteInteger(s, "QuickCheckSmallerFileSize", QuickCheckSmallerFileSize);
    RegWriteInteger(s, "QuickCheckSmallerFileSizeType", QuickCheckSmallerFileSizeType);
    RegWriteBool(s, "QuickCheckBiggerFiles", QuickCheckBiggerFiles);
    RegWriteInteger(s, "QuickCheckBiggerFileSize", QuickCheckBiggerFileSize);
    RegWriteInteger(s, "QuickCheckBiggerFileSizeType", QuickCheckBiggerFileSizeType);
    RegWriteBool(s, "QuickCheckOlderFiles", QuickCheckOlderFiles);
    RegWriteDateTime(s, "QuickCheckOlderFilesDate64", QuickCheckOlderFilesDate);
    RegWriteBool(s, "QuickCheckNewerFiles", QuickCheckNewerFiles);
    RegWriteDateTime(s, "QuickCheckNewerFilesDate64", QuickCheckNewerFilesDate);
    RegWriteBool(s, "QuickCheckFileNamesBool", QuickCheckFileNamesBool);
    RegWriteString(s, "QuickCheckFileNameWords", FQuickCheckFileNameWords.Text());

    RegWriteBool(s, "DeleteEmptyFolders", DeleteEmptyFolders);
    RegWriteString(s, "HideMoveWarningMsg", hiddenFlagText(ShowMoveWarning));
    RegWriteString(s, "HideDelWholeGroupWarningMsg", hiddenFlagText(ShowDelWholeGroupWarning));
    RegWriteBool(s, "KeepFolderStructure", KeepFolderStructure);
    RegWriteBool(s, "QuickMatchFullPath", QuickMatchFullPath);
    RegWriteBool(s, "PreserveGroupOrder", PreserveGroupOrder);
    RegWriteInteger(s, "AutoCheckType", AutoCheckType);
    RegWriteInteger(s, "TagTypes", TagTypes);
    RegWriteFloat(s, "TitleSimilarity", TitleSimilarity);
    RegWriteFloat(s, "ArtistSimilarity", ArtistSimilarity);
    RegWriteFloat(s, "AlbumSimilarity", AlbumSimilarity);
    RegWriteFloat(s, "GenreSimilarity", GenreSimilarity);

    // An exception from a write above leaves Save before this line, so the commit is reached only
    // when every value has been handed over.
    batch.commit();
}

// With FFileTypes 9, bits 0 and 3, the result is the four MP3 masks followed by "*.aif" and
// "*.aiff".
void TSettings::GetFileMasks(QStringList& masks) const
{
    masks.clear();
    for (int bit = 0; bit < kAudioTypeCount; ++bit)
        if ((FFileTypes >> bit) & 1)
            for (const char* m : kMasks[bit]) {
                if (!m)
                    break;
                masks += QString::fromLatin1(m);
            }
}

// The rules are alternatives: the first that applies excludes the file, and one that is switched
// off is passed over. QuickCheckMatches works the other way round, where each active criterion
// must hold.
bool TSettings::IsExcluded(const TDImage& file) const
{
    if (ExtensionListed(FExcludeExt.Items(), file.FExt.toLower()))
        return true;
    // One word list serves both this test and the folder test below; the two switches choose where
    // its words are looked for.
    if (DoNotMarkFileNames && AnyWordMatches(FExcludeFileNameWords.Items(), lowerBaseName(file)))
        return true;
    if (DoNotMarkFolders && AnyWordMatches(FExcludeFileNameWords.Items(), file.FolderName().toLower()))
        return true;
    int64_t limit = 0;
    // A limit of 0, or one SizeLimitBytes cannot give, switches the rule off. The comparison is
    // strict, so a file of exactly the limit is not excluded. The && order matters: limit is
    // filled by SizeLimitBytes before it is compared.
    if (DoNotMarkSmallerFileSize && SmallerFileSize > 0 && SizeLimitBytes(SmallerFileSize, SmallerFileSizeType, limit)
        && file.FSize < limit)
        return true;
    if (DoNotMarkBiggerFileSize && BiggerFileSize > 0 && SizeLimitBytes(BiggerFileSize, BiggerFileSizeType, limit)
        && file.FSize > limit)
        return true;
    // The file's time is converted once for both rules, and not at all when neither is on. A file
    // written exactly at a limit date is not excluded by it.
    if (DoNotMarkOlderFiles || DoNotMarkNewerFiles) {
        const double written = FileTimeToLocalDateTime(file.FModified);
        if (DoNotMarkOlderFiles && CompareDateTimeMs(written, OlderFilesDate) < 0)
            return true;
        if (DoNotMarkNewerFiles && CompareDateTimeMs(written, NewerFilesDate) > 0)
            return true;
    }
    return false;
}

bool TSettings::QuickCheckMatches(const TDImage& file) const
{
    // Every active criterion must hold; the first that does not decides.
    bool active = false;
    if (!FQuickCheckFolders.isEmpty()) {
        active = true;
        const QString folder = file.FolderName();
        // One matching folder is enough. Empty entries are skipped, since an empty text is the
        // beginning of every path.
        const bool inFolder = std::any_of(FQuickCheckFolders.begin(), FQuickCheckFolders.end(), [&](const QString& f) {
            return !f.isEmpty() && PathStartsWith(folder, f);
        });
        if (!inFolder)
            return false;
    }
    if (!FQuickCheckExt.Items().isEmpty()) {
        active = true;
        if (!ExtensionListed(FQuickCheckExt.Items(), file.FExt.toLower()))
            return false;
    }
    // The switch without words does not count as a criterion; otherwise no file could meet it.
    if (QuickCheckFileNamesBool && !FQuickCheckFileNameWords.Items().isEmpty()) {
        active = true;
        // With "Match full path" a word found in the folder counts too.
        if (!AnyWordMatches(FQuickCheckFileNameWords.Items(), lowerBaseName(file))
            && !(QuickMatchFullPath && AnyWordMatches(FQuickCheckFileNameWords.Items(), file.FolderName().toLower())))
            return false;
    }
    int64_t limit = 0;
    // A limit of 0 leaves this criterion inactive, as no file is smaller than 0 bytes. Unlike in
    // IsExcluded, a limit that SizeLimitBytes cannot give refuses the file, and so does a size
    // equal to the limit.
    if (QuickCheckSmallerFiles && QuickCheckSmallerFileSize > 0) {
        active = true;
        if (!SizeLimitBytes(QuickCheckSmallerFileSize, QuickCheckSmallerFileSizeType, limit) || file.FSize >= limit)
            return false;
    }
    if (QuickCheckBiggerFiles) {
        active = true;
        if (!SizeLimitBytes(QuickCheckBiggerFileSize, QuickCheckBiggerFileSizeType, limit) || file.FSize <= limit)
            return false;
    }
    if (QuickCheckOlderFiles || QuickCheckNewerFiles) {
        const double written = FileTimeToLocalDateTime(file.FModified);
        if (QuickCheckOlderFiles) {
            active = true;
            // Equal times are refused here and in the newer test, so with both on a file must lie
            // strictly after one date and strictly before the other.
            if (CompareDateTimeMs(written, QuickCheckOlderFilesDate) >= 0)
                return false;
        }
        if (QuickCheckNewerFiles) {
            active = true;
            if (CompareDateTimeMs(written, QuickCheckNewerFilesDate) <= 0)
                return false;
        }
    }
    // No criterion has refused the file, but with none active this is still false, so an unset
    // quick check selects nothing instead of everything.
    return active;
}
