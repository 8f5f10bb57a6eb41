// What all trees of the program share: the one-time set-up, the registry of
// clipboard formats each tree class can render, the tree's error messages
// and a few small routines over nodes.
#pragma once

#include "tree/DataTreeTypes.h"

#include <QString>
#include <QStringList>

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

struct QMetaObject;
class TBaseDataTree;

// Error help contexts and their messages.
enum : int {
    hcTFEditLinkIsNil = 2000,
    hcTFWrongMoveError = 2001,
    hcTFWrongStreamFormat = 2002,
    hcTFWrongStreamVersion = 2003,
    hcTFStreamTooSmall = 2004,
    hcTFCorruptStream1 = 2005,
    hcTFCorruptStream2 = 2006,
    hcTFClipboardFailed = 2007,
};
QString TreeErrorMessage(int helpContext);
[[noreturn]] void RaiseTreeError(const QString& message, int helpContext);
[[noreturn]] void RaiseTreeError(int helpContext);

// The platform's format record, reduced to what a tree compares.
struct TFormatEtc {
    uint16_t cfFormat = 0;
    int tymed = 1;   // global memory
    int aspect = 1;  // content
    int index = -1;
};

struct TClipboardFormatListEntry {
    QString Description;
    const QMetaObject* TreeClass = nullptr;
    int Priority = 0;
    TFormatEtc FormatEtc;
};

// One list for the whole program, sorted by priority (lower first); equal
// priorities keep their registration order.
class TClipboardFormatList {
public:
    static void Add(const QString& description, const QMetaObject* treeClass, int priority, const TFormatEtc& formatEtc);
    static void Clear();
    static std::vector<TFormatEtc> EnumerateFormats(const QMetaObject* treeClass, const QStringList* allowedFormats = nullptr);
    static std::vector<TClipboardFormatListEntry> EnumerateEntries(const QMetaObject* treeClass);
    // Searches from the last entry; case-insensitive. Nil when not found.
    static const QMetaObject* FindFormat(const QString& description, uint16_t* formatId = nullptr);
    static int Count();
};

// Clipboard format ids, as the platform would hand them out: the
// predefined ones 1–17, registered names from 0xC000 on.
constexpr uint16_t CF_TEXT = 1;
constexpr uint16_t CF_UNICODETEXT = 13;
uint16_t RegisterClipboardFormatName(const QString& name);
QString ClipboardFormatName(uint16_t id);
uint16_t RegisterTreeClipboardFormat(const QString& description, const QMetaObject* treeClass, int priority);
uint16_t RegisterTreeClipboardFormat(uint16_t formatId, const QMetaObject* treeClass, int priority);

struct TTreeGlobals {
    uint16_t TreeReferenceFormat = 0;
    uint16_t TreeDataFormat = 0;
    uint16_t HtmlFormat = 0;
    uint16_t RtfNoObjectsFormat = 0;
    uint16_t RtfFormat = 0;
    uint16_t CsvFormat = 0;
};
const TTreeGlobals& TreeGlobals();
// Runs once per process, on the construction of the first tree.
void InitializeTreeGlobals();

// Result codes and medium kinds of the data transfer, kept at the values the
// transfer protocol gives them; scoped so they never meet other layers' names.
namespace dtole {
enum : int32_t {
    S_OK = 0,
    S_FALSE = 1,
    E_NOTIMPL = int32_t(0x80004001),
    E_FAIL = int32_t(0x80004005),
    E_UNEXPECTED = int32_t(0x8000FFFF),
    E_OUTOFMEMORY = int32_t(0x8007000E),
    DV_E_FORMATETC = int32_t(0x80040064),
    DV_E_LINDEX = int32_t(0x80040068),
    DV_E_TYMED = int32_t(0x80040069),
    DV_E_DVASPECT = int32_t(0x8004006B),
    OLE_E_ADVISENOTSUPPORTED = int32_t(0x80040003),
    OLE_S_USEREG = 0x40000,
    DATA_S_SAMEFORMATETC = 0x40130,
    DRAGDROP_S_DROP = 0x40100,
    DRAGDROP_S_CANCEL = 0x40101,
    DRAGDROP_S_USEDEFAULTCURSORS = 0x40102,
};
enum : int { TYMED_NULL = 0, TYMED_HGLOBAL = 1, TYMED_FILE = 2, TYMED_ISTREAM = 4, TYMED_ISTORAGE = 8,
             TYMED_GDI = 16, TYMED_MFPICT = 32, TYMED_ENHMF = 64 };
enum : int { DATADIR_GET = 1, DATADIR_SET = 2 };
} // namespace dtole

// One rendered format. Global memory and stream contents are bytes; a
// medium either owns a release action (run once by ReleaseStgMedium) or
// shares data that another object keeps (ReleaseOwner names it, and the
// release only drops the reference).
struct TStgMedium {
    int tymed = dtole::TYMED_NULL;
    QByteArray hGlobal;
    QString fileName;
    std::function<void()> release;
    const void* releaseOwner = nullptr;
};
void ReleaseStgMedium(TStgMedium& medium);

// The MIME types the formats travel as ("" for a format without one).
inline constexpr char kMimeDTTreeData[] = "application/x-qm-datatree";
inline constexpr char kMimeDTTreeReference[] = "application/x-qm-datatree-ref";
inline constexpr char kMimeDTHtml[] = "text/html";
inline constexpr char kMimeDTRtf[] = "text/rtf";
inline constexpr char kMimeDTCsv[] = "text/csv";
inline constexpr char kMimeDTText[] = "text/plain;charset=utf-8";
QString MimeTypeOfFormat(uint16_t formatId);

// Trees named across the clipboard: a reference holds a random token of
// this process and the serial of a live tree; nothing else is ever read
// from it, so data left behind by another (or an ended) process names no tree.
QByteArray TreeReferenceOf(TBaseDataTree* tree);
TBaseDataTree* TreeFromReference(const QByteArray& reference);

// Sorts node references by address (the selection merges arrays so).
void SortNodeArray(std::vector<PDataNode>& nodes, int l, int r);
