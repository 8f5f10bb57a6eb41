// The scan filter: decides, while the folder walker lists a folder, whether a
// file takes part in the scan. "Exclude matches" leaves out files that meet
// any active criterion; "Include only matches" takes only files that meet
// every one. Also the word-list and wildcard helpers the options share.
#pragma once

#include "core/services/FileTimeHelper.h"
#include "core/scan/FindFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// ---- Word lists, shared with the exclusion and quick-check rules ----

// Splits at "|" only; empty items are kept (and match nothing). "" gives no items.
QStringList SplitWordList(const QString& text);

// Whole-text match of "*" (any run) and "?" (one character), without regard
// to case. Linear in practice: no exponential backtracking on "*a*a*a*b".
bool WildcardMatch(const QString& text, const QString& mask);

// A "|"-separated text and its items, kept in step.
class TWordList {
public:
    void SetText(const QString& text)
    {
        FText = text;
        FItems = SplitWordList(text);
    }
    const QString& Text() const { return FText; }
    const QStringList& Items() const { return FItems; }

private:
    QString FText;
    QStringList FItems;
};

// True when a non-empty word (lower-cased) occurs in lowerText or lowerText
// matches it as a mask. An empty word matches nothing.
bool AnyWordMatches(const QStringList& words, const QString& lowerText);

// True when "*" + extension (".mp3", from the last ".") is an item of the
// list without regard to case.
bool ExtensionListed(const QStringList& masks, const QString& extension);

// The extension of a file name from its last "." (".mp3"), or "" without one.
QString FileNameExtension(const QString& name);

// The size limit of a value and its unit (0 bytes, 1 KB, 2 MB) as a 64-bit
// byte count; false for another unit (which tests nothing).
bool SizeLimitBytes(int64_t value, uint8_t unit, int64_t& bytes);

// Sizes are 32-bit in the store: a larger value is kept at the largest one
// rather than wrapping round to a negative one that would switch its rule off.
int32_t ClampToInt32(int64_t value);

// Date-time values (days since 30 December 1899) compared to the millisecond:
// negative, zero or positive.
int CompareDateTimeMs(double a, double b);

// A packed file date and time (32 bits: year-1980, month, day in the high
// half; hour, minute, seconds/2 in the low half) as a date-time value; false
// when the fields make no valid date or time.
bool PackedFileDateToDateTime(uint32_t packed, double& value);

// ---- The filter ----

enum TFilterMode : uint8_t { fmExcludeMatches = 0, fmIncludeOnlyMatches = 1 };
enum TFilterDateKind : uint8_t { fdkCreation = 0, fdkLastWrite = 1, fdkLastAccess = 2 };

class TFilter : public TFindFileFilter {
public:
    TFilter();

    // Options section "Settings" and the folder section "FiltFolders".
    void Load();
    void Save() const;

    // Stores the text and splits it into its list.
    void SetExcludeExt(const QString& text) { FExt.SetText(text); }
    void SetExcludeFileNameWords(const QString& text) { FFileNameWords.SetText(text); }
    void SetExcludeFolderNameWords(const QString& text) { FFolderNameWords.SetText(text); }
    const QString& FiltExcludeExt() const { return FExt.Text(); }
    const QString& FiltExcludeFileNameWords() const { return FFileNameWords.Text(); }
    const QString& FiltExcludeFolderNameWords() const { return FFolderNameWords.Text(); }
    const QStringList& ExtList() const { return FExt.Items(); }
    const QStringList& FileNameWordList() const { return FFileNameWords.Items(); }
    const QStringList& FolderNameWordList() const { return FFolderNameWords.Items(); }

    // Folders of the folder criterion; each is kept with a trailing "/" so that
    // "/music/" never takes files of "/music2/".
    QStringList Folders() const override { return FFolders; }
    void SetFolders(const QStringList& folders);

    bool IsEnabled() const override { return EnableFilter; }
    int Mode() const override { return FilterMode; }
    // folderPath ends with "/" (a long-path prefix is ignored); entry is the file.
    bool Matches(const QString& folderPath, const TSearchRec& entry) const override;

    bool EnableFilter = false;
    bool FiltDoNotMarkSmallerFileSize = false;
    int64_t FiltSmallerFileSize = 0;
    uint8_t FiltSmallerFileSizeType = 0;
    bool FiltDoNotMarkBiggerFileSize = false;
    int64_t FiltBiggerFileSize = 0;
    uint8_t FiltBiggerFileSizeType = 0;
    bool FiltDoNotMarkOlderFiles = false;
    double FiltOlderFilesDate = 0;
    bool FiltDoNotMarkNewerFiles = false;
    double FiltNewerFilesDate = 0;
    bool FiltDoNotMarkFileNames = false;
    bool FiltDoNotMarkFolderNames = false;
    uint8_t FilterDateOlderType = fdkCreation;
    uint8_t FilterDateNewerType = fdkCreation;
    uint8_t FilterMode = fmExcludeMatches;

private:
    TWordList FExt;               // FiltExcludeExt
    TWordList FFileNameWords;     // FiltExcludeFileNameWords
    TWordList FFolderNameWords;   // FiltExcludeFolderNameWords
    QStringList FFolders;
};

// ---- Shared by the filter and the options ----

// Reads a date stored as "<name>64"; a legacy packed "<name>" that is not 0
// replaces it and is deleted from the store.
double LoadDateWithLegacy(const QString& section, const QString& name);

// What becomes of a listed folder that does not exist when it is read.
enum class TMissingFolders { Drop, Keep };

// Reads the folders "0", "1", … of a section until the first empty or missing
// one (each with a trailing "/"), dropping or keeping those that do not exist.
QStringList LoadFolderSection(const QString& section, TMissingFolders missing);
// Clears the section and writes the folders as "0", "1", …
void SaveFolderSection(const QString& section, const QStringList& folders);

// A folder path with exactly one trailing "/" ("" stays "").
QString WithTrailingSlash(const QString& folder);

// The registry section of the options and the filter.
inline const QString kSettingsSection = QStringLiteral("Settings");
