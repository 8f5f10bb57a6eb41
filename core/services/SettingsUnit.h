// Every option of Quavermint, loaded from and saved to the section "Settings"
// of the settings store. Besides storage it answers which file masks the
// enabled audio types give, whether a file is kept from auto-check, whether a
// file meets the quick-check criteria, and whether the chosen after-scan
// action can run on this machine.
#pragma once

#include "core/scan/Filter.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class TDImage;

// Bits of TSettings::FFileTypes, with their store value names and masks.
enum TAudioTypeBit : uint8_t {
    itMP3 = 0, itWAV, itOGG, itAIFF, itFLAC, itWMA, itWV, itMPC, itAAC, itAC3, itAPE, itTTA,
    kAudioTypeCount
};

// AfterScan codes.
enum TAfterScanAction : uint8_t {
    asDisplayResults = 0, asSaveAndDisplay, asSaveAndClose, asSaveAndLogOff,
    asSaveAndStandBy, asSaveAndHibernate, asSaveAndShutdown
};

// Messages of CheckAfterScanAction.
inline const QString kNoShutdownRightsMessage = QStringLiteral(
    "You don't have permissions to log-off or shutdown the system!\r\nPlease change the after scan setting.");
inline const QString kNoStandByMessage = QStringLiteral(
    "Stand-by is not supported on this system!\r\nPlease change the after scan setting.");
inline const QString kNoHibernateMessage = QStringLiteral(
    "Hibernate is not supported on this system!\r\nPlease change the after scan setting.");

class TSettings {
public:
    // Makes the lists and the filter, then loads.
    TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    // Never fails: every missing, unreadable or wrongly typed value takes its
    // default. Load writes to the store only to repair and migrate. A store
    // file that cannot be read at all is moved aside first, before anything
    // can be written over it (DamagedStoreMessage says so).
    void Load();
    // What the user is to be told of a damaged store file found by Load (the
    // copy kept, or why it could not be kept); "" when there was none.
    const QString& DamagedStoreMessage() const { return FDamagedStoreMessage; }
    // Raises qm::registry::RegistryError when the store cannot be written.
    void Save() const;

    // Clears masks and adds the masks of every enabled type, in bit order.
    void GetFileMasks(QStringList& masks) const;
    bool IsExcluded(const TDImage& file) const;
    // True only when at least one criterion is active and the file meets every
    // active one.
    bool QuickCheckMatches(const TDImage& file) const;
    // Whether AfterScan can run here; when not and silent is false the reason
    // is shown in an error box.
    bool CheckAfterScanAction(bool silent) const;

    void SetExcludeExt(const QString& text) { FExcludeExt.SetText(text); }
    void SetExcludeFileNameWords(const QString& text) { FExcludeFileNameWords.SetText(text); }
    void SetQuickCheckExt(const QString& text) { FQuickCheckExt.SetText(text); }
    void SetQuickCheckFileNameWords(const QString& text) { FQuickCheckFileNameWords.SetText(text); }
    const QString& ExcludeExt() const { return FExcludeExt.Text(); }
    const QString& ExcludeFileNameWords() const { return FExcludeFileNameWords.Text(); }
    const QString& QuickCheckExt() const { return FQuickCheckExt.Text(); }
    const QString& QuickCheckFileNameWords() const { return FQuickCheckFileNameWords.Text(); }
    const QStringList& ExcludeExtList() const { return FExcludeExt.Items(); }
    const QStringList& ExcludeFileNameWordsList() const { return FExcludeFileNameWords.Items(); }
    const QStringList& QuickCheckExtList() const { return FQuickCheckExt.Items(); }
    const QStringList& QuickCheckFileNameWordsList() const { return FQuickCheckFileNameWords.Items(); }

    // Quick-check folders, each kept with a trailing "/".
    const QStringList& QuickCheckFolders() const { return FQuickCheckFolders; }
    void SetQuickCheckFolders(const QStringList& folders);

    bool FileTypeEnabled(TAudioTypeBit bit) const { return (FFileTypes >> bit) & 1; }
    void SetFileTypeEnabled(TAudioTypeBit bit, bool on);

    TFilter& Filter() { return FFilter; }
    const TFilter& Filter() const { return FFilter; }

    uint8_t AutoCheckType = 3;
    uint8_t TagTypes = 15;          // 1 title, 2 artist, 4 album, 8 genre
    uint8_t PerformAction = 0;
    int32_t Volume = 0;
    int32_t Columns = 2147483647;
    int32_t ColumnsAutoSize = 2;
    float Similarity = 70;
    float TitleSimilarity = 100;
    float ArtistSimilarity = 100;
    float AlbumSimilarity = 100;
    float GenreSimilarity = 100;
    bool MinimizeToTray = false;
    bool LoadLastProject = true;
    bool ShowUserCheckedColor = true;
    bool ShowUserCheckedBold = false;
    bool EnableLog = false;
    uint8_t Priority = 2;
    bool Recurse = true;
    QString MoveToFolder;
    bool ContPlayback = true;
    bool NotDuplicateEnabled = false;
    int32_t NotDuplicateDiff = 15;
    bool RemoveSingleFileGroups = false;
    QString LastFolder;
    QString CacheName = QStringLiteral("Default");
    uint16_t FFileTypes = (1u << kAudioTypeCount) - 1;
    uint8_t FindMode = 0;
    bool DoNotMarkSmallerFileSize = false;
    int64_t SmallerFileSize = 0;
    uint8_t SmallerFileSizeType = 0;
    bool DoNotMarkBiggerFileSize = false;
    int64_t BiggerFileSize = 0;
    uint8_t BiggerFileSizeType = 0;
    bool DoNotMarkOlderFiles = false;
    double OlderFilesDate = 0;
    bool DoNotMarkNewerFiles = false;
    double NewerFilesDate = 0;
    bool DoNotMarkFileNames = false;
    bool DoNotMarkFolders = false;
    uint8_t AfterScan = asDisplayResults;
    QString CacheFolder;            // always ends with "/"
    bool QuickCheckSmallerFiles = false;
    int32_t QuickCheckSmallerFileSize = 0;
    uint8_t QuickCheckSmallerFileSizeType = 0;
    bool QuickCheckBiggerFiles = false;
    int32_t QuickCheckBiggerFileSize = 0;
    uint8_t QuickCheckBiggerFileSizeType = 0;
    bool QuickCheckOlderFiles = false;
    double QuickCheckOlderFilesDate = 0;
    bool QuickCheckNewerFiles = false;
    double QuickCheckNewerFilesDate = 0;
    bool QuickCheckFileNamesBool = false;
    bool QuickMatchFullPath = false;
    bool DeleteEmptyFolders = false;
    bool ShowMoveWarning = true;
    bool ShowDelWholeGroupWarning = true;
    bool KeepFolderStructure = true;
    bool PreserveGroupOrder = true;

private:
    TWordList FExcludeExt;
    TWordList FExcludeFileNameWords;   // used for file names and folder paths
    TWordList FQuickCheckExt;
    TWordList FQuickCheckFileNameWords;
    QStringList FQuickCheckFolders;
    TFilter FFilter;
    QString FDamagedStoreMessage;
};

// Store value names of the audio types, in bit order ("itMP3" … "itTTA").
extern const char* const kAudioTypeNames[kAudioTypeCount];

// The program's options; made by the main window (or the batch run), which
// owns it.
extern TSettings* AppSettings;
