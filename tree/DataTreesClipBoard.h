// What all trees of the program share: the one-time set-up, the registry of
// clipboard formats each tree class can render, the tree's error messages
// and a few small routines over nodes.
#pragma once

#include "tree/DataTreeTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct QMetaObject;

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

// Sorts node references by address (the selection merges arrays so).
void SortNodeArray(std::vector<PDataNode>& nodes, int l, int r);
