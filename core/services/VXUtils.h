// Path, file and text helpers shared by the engine, the main window and the
// folder browser: long-path forms, path prefix tests, link resolution,
// deleting or trashing a file, the user's folders, and small text, version
// and system helpers.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace qm::trash {
class TTrashBatch;
}

// ---- Paths, files and folders ----

// The long-path form that file operations take. POSIX paths (starting with
// "/") have no such form and are returned unchanged; other paths get
// "\\?\" (drive paths) or "\\?\UNC\" (network paths) in front.
QString AddLongPathPrefix(const QString& path);
// The display form: the long-path prefix removed.
QString StripLongPathPrefix(const QString& path);

// Whether text begins with prefix, case-sensitively (file systems here are
// case-sensitive); false for an empty prefix.
bool PathStartsWith(const QString& text, const QString& prefix);

// A folder that is a symbolic link resolves to its target with a trailing
// "/"; any other existing folder is returned as given; "" on failure.
QString ResolveFinalPath(const QString& path);

// The absolute form of a path taken against the current folder, leading
// where the system takes it: a ".." steps out of the folder the part before
// it leads to (for a symbolic link, out of its target), not out of the text
// before it. The parts up to the last ".." are resolved on the file system;
// later parts keep their names, with "." parts and doubled "/" dropped. When
// those first parts cannot be resolved, the absolute text is left as it is.
QString SystemAbsolutePath(const QString& path);

// Paths this long or longer are not moved to the trash (error 206).
constexpr int kMaxRecyclePathLength = 260;
constexpr int kErrorFileNameTooLong = 206;

// Deletes a file or symbolic link, or moves it to the desktop trash. 0 when
// done, else an error code: 206 for a path too long for the trash,
// qm::fs::kErrorNotFileOrLink for a folder, pipe, socket or device, another
// of qm::fs's codes, or the errno of the failure. A failure leaves the file.
int DeleteOrRecycleFile(const QString& path, bool toRecycleBin);
// The same for many files to the trash: each file's result goes to `done`
// as the batch gives it (at once for a refusal).
void RecycleFileInBatch(qm::trash::TTrashBatch& batch, const QString& path, std::function<void(int)> done);

// Folder codes of GetSpecialFolder.
constexpr int kFolderDocuments = 5;
constexpr int kFolderLocalAppData = 28;

// The user's folder for a code, with a trailing "/", not created; "" for an
// unknown code. Documents and local app data come from the XDG settings.
QString GetSpecialFolder(int code);
QString GetLocalAppDataFolder();
QString GetDocumentsFolder();

// False for "" and for any text that holds one of  " * / : < > ? \ |
bool IsValidFileName(const QString& text);

// Size of the file (the entry itself, links not followed); 0 when there is
// none or it is a folder.
int64_t GetFileSizeByName(const QString& path);

// ---- Version and build ----

// The program version as four numbers joined by "."; "1.0.0.0" when the
// build carries none.
QString GetAppVersion();

constexpr bool Is32BitBuild()
{
    return sizeof(void*) == 4;
}

// ---- Text ----

// Edit distance of two texts over UTF-16 units, case-sensitive: the longer
// text against the shorter after their common prefix and suffix are dropped,
// one row of values, and an adjacent transposition costing what the diagonal
// holds (so "bab" against "aba" is 1).
int32_t DamerauLevenshteinDistance(const QString& a, const QString& b);

// The same distance when it is at most `limit` (>= 0), else limit + 1. Only
// the cells within `limit` of the diagonal are computed, and the work ends
// once a whole row exceeds the limit, so the cost is at most the longer
// length times 2 * limit + 1 cells, and far less for texts that differ
// early and much.
int32_t DamerauLevenshteinDistanceWithin(QStringView a, QStringView b, int32_t limit);
// Takes the common beginning and end off both texts: the distance of what is
// left is theirs.
void DropCommonEnds(QStringView& a, QStringView& b);

// 1 for texts equal without regard to the case of ASCII letters (two empty
// texts included), else 1 - distance / longer length: "Über" and "über" are
// one substitution apart.
double TextSimilarity(const QString& a, const QString& b);

// A byte count as short text. The rule:
// - below 1024: the integer and " bytes" ("0 bytes", "1023 bytes");
// - otherwise the count in the largest unit of KB, MB, GB, TB, PB, EB
//   (powers of 1024) that is at least 1, TRUNCATED (never rounded up) to two
//   decimals below 10, one decimal below 100, none from 100 (so at most
//   "1023 KB", never "1024 KB"), with the program's decimal separator:
//   1024 -> "1.00 KB", 1535 -> "1.49 KB", 10752 -> "10.5 KB",
//   1048575 -> "1023 KB", 1048576 -> "1.00 MB".
QString FormatByteSize(int64_t size);

// The general text of a value, the one float-to-text rule of the program:
// rounded to 15 significant digits, trailing zeros dropped; plain notation
// for decimal exponents -5 < e < 15, else mantissa, "E", the exponent
// ("1E15", "1.5E-5", "1E20", "-2.5E-7"); 0 is "0"; "NAN", "INF", "-INF".
// The separator is the only locale setting used.
QString FloatToStrSep(double value, QChar decimalSeparator);

// Lines about the machine for the top of a scan log, each followed by CR LF:
// the program folder, the system name, the processor and its clock, the
// memory in MB and the memory in use.
QString GetSystemInfoText();

// Bit n (taken modulo 32) of a 32-bit value.
bool BitIsSet(int32_t value, int n);
int32_t SetBit(int32_t value, int n);
int32_t ClearBit(int32_t value, int n);

// A small set stored as an integer: its size bytes (at most 4) in the low
// bytes of the integer, and back.
int32_t SetToInt(const void* set, int size);
void IntToSet(int32_t value, void* set, int size);

// True when the text is not empty and every character is "0" to "9".
bool IsAllDigits(const QString& text);

// The command-line parameters after the program name.
QStringList CommandLineParams();

// Finds the first parameter equal to name without regard to case; its value
// is the next parameter, or "" when it is the last. False when none matches.
bool GetSwitchValue(const QString& name, QString& value, const QStringList& params = CommandLineParams());
bool HasSwitch(const QString& name, const QStringList& params = CommandLineParams());
