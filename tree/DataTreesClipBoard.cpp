// Shared tree globals: the format registry and error texts.
#include "tree/DataTreesClipBoard.h"

#include "tree/DataStringTree.h"
#include "tree/DataTrees.h"

#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Guards the registry and the format-name table; trees live on the GUI
// thread, but the registry is reachable from a worker that renders data.
std::mutex g_registryMutex;
// Built on the first call, so registering works even while other globals are still being
// constructed. The reference is to the shared list itself: callers hold g_registryMutex for as
// long as they use it.
std::vector<TClipboardFormatListEntry>& registry()
{
    static std::vector<TClipboardFormatListEntry> list;
    return list;
}
// Keyed by the spelling a name was first registered with. The hash compares case-sensitively, so
// RegisterClipboardFormatName scans the keys with SameFormatName instead of looking the name up.
QHash<QString, uint16_t>& formatIds()
{
    static QHash<QString, uint16_t> ids;
    return ids;
}
// The way back from id to name, filled together with formatIds under one lock. The predefined ids
// are not in it; ClipboardFormatName takes those from kStandardNames.
QHash<uint16_t, QString>& formatNames()
{
    static QHash<uint16_t, QString> names;
    return names;
}
// The ids names get, from C000 up to FFFF; 0 once they are used up.
uint32_t g_nextFormatId = 0xC000;

// Indexed by id - 1, so the order is fixed: CF_UNICODETEXT is 13 and finds "Unicode text" at index
// 12.
const char* const kStandardNames[17] = {
    "Plain text", "Windows bitmap", "Windows metafile", "Symbolic link", "Data interchange format",
    "Tiff image", "OEM text", "DIB image", "Palette data", "Pen data", "Riff audio data",
    "Wav audio data", "Unicode text", "Enhanced metafile image", "File name(s)",
    "Locale descriptor", "DIB image V5",
};

std::atomic<int> g_globalsInitialized{0};
// Written once, inside InitializeTreeGlobals; until then each format id in it is 0.
TTreeGlobals g_globals;

// Climbs from the tree's class to its ancestors, so an entry registered for a base class also
// serves the classes derived from it, but not the other way round. A null tree class matches
// nothing.
bool classMatches(const QMetaObject* entryClass, const QMetaObject* treeClass)
{
    for (const QMetaObject* m = treeClass; m; m = m->superClass())
        if (m == entryClass)
            return true;
    return false;
}

// Format names match as the platform matches them: the basic Latin letters
// without regard to case, every other character as it is.
bool SameFormatName(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    // Folds a to z only: "csv" equals "CSV", while "ä" and "Ä" stay different.
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
    for (qsizetype i = 0; i < a.size(); ++i)
        if (fold(a[i].unicode()) != fold(b[i].unicode()))
            return false;
    return true;
}

} // namespace

// An unknown context gives an empty text, and RaiseTreeError(int) then throws with that empty
// message.
QString TreeErrorMessage(int helpContext)
{
    switch (helpContext) {
    case hcTFEditLinkIsNil: return QStringLiteral("Edit link must not be nil.");
    case hcTFWrongMoveError: return QStringLiteral("Target node cannot be a child node of the node to be moved.");
    case hcTFWrongStreamFormat: return QStringLiteral("Unable to load tree structure, the format is wrong.");
    case hcTFWrongStreamVersion: return QStringLiteral("Unable to load tree structure, the version is unknown.");
    case hcTFStreamTooSmall: return QStringLiteral("Unable to load tree structure, not enough data available.");
    case hcTFCorruptStream1: return QStringLiteral("Stream data corrupt. A node's anchor chunk is missing.");
    case hcTFCorruptStream2: return QStringLiteral("Stream data corrupt. Unexpected data after node's end position.");
    case hcTFClipboardFailed: return QStringLiteral("Clipboard operation failed.");
    default: return QString();
    }
}

void RaiseTreeError(const QString& message, int helpContext)
{
    throw EDataTreeError(message, helpContext);
}

void RaiseTreeError(int helpContext)
{
    throw EDataTreeError(TreeErrorMessage(helpContext), helpContext);
}

// Duplicates are not filtered out: adding the same description twice leaves two entries, and both
// are enumerated.
void TClipboardFormatList::Add(const QString& description, const QMetaObject* treeClass, int priority, const TFormatEtc& formatEtc)
{
    std::lock_guard lock(g_registryMutex);
    auto& list = registry();
    list.push_back({description, treeClass, priority, formatEtc});
    // Sorting on each insertion lets the readers rely on the order. It must be stable, or entries
    // of equal priority would lose their registration order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.Priority < b.Priority; });
}

// Drops the entries only. Names keep their ids, so registering a format again yields the same id
// as before.
void TClipboardFormatList::Clear()
{
    std::lock_guard lock(g_registryMutex);
    registry().clear();
}

int TClipboardFormatList::Count()
{
    std::lock_guard lock(g_registryMutex);
    return int(registry().size());
}

// Returns copies in priority order, so the caller can walk them after the lock is released.
std::vector<TClipboardFormatListEntry> TClipboardFormatList::EnumerateEntries(const QMetaObject* treeClass)
{
    std::lock_guard lock(g_registryMutex);
    std::vector<TClipboardFormatListEntry> result;
    for (const auto& entry : registry())
        if (classMatches(entry.TreeClass, treeClass))
            result.push_back(entry);
    return result;
}

// Takes no lock itself: EnumerateEntries does, and std::mutex must not be locked twice by one
// thread. A null allowedFormats lets all matching entries through, an empty list none.
std::vector<TFormatEtc> TClipboardFormatList::EnumerateFormats(const QMetaObject* treeClass, const QStringList* allowedFormats)
{
    std::vector<TFormatEtc> result;
    for (const auto& entry : EnumerateEntries(treeClass)) {
        if (allowedFormats
            && std::none_of(allowedFormats->cbegin(), allowedFormats->cend(),
                            [&entry](const QString& name) { return SameFormatName(name, entry.Description); }))
            continue;
        result.push_back(entry.FormatEtc);
    }
    return result;
}

const QMetaObject* TClipboardFormatList::FindFormat(const QString& description, uint16_t* formatId)
{
    std::lock_guard lock(g_registryMutex);
    const auto& list = registry();
    // From the back, the entry with the highest priority number wins, and among equals the one
    // added last. When nothing is found, formatId is left untouched.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (SameFormatName(it->Description, description)) {
            if (formatId)
                *formatId = it->FormatEtc.cfFormat;
            return it->TreeClass;
        }
    }
    return nullptr;
}

uint16_t RegisterClipboardFormatName(const QString& name)
{
    // A format without a name cannot be asked for again: it gets no id.
    if (name.isEmpty())
        return 0;
    std::lock_guard lock(g_registryMutex);
    auto& ids = formatIds();
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        if (SameFormatName(it.key(), name))
            return it.value();
    // Out of ids: the name gets none, as the platform refuses it, rather than
    // an id wrapped round onto a predefined format or another name's.
    if (g_nextFormatId > 0xFFFF)
        return 0;
    // The counter is wider than an id: after FFFF is handed out it stands at 0x10000, which the
    // test above catches instead of starting again at 0.
    const auto id = uint16_t(g_nextFormatId++);
    ids.insert(name, id);
    formatNames().insert(id, name);
    return id;
}

// An id that is neither predefined nor registered gives an empty string, which
// RegisterTreeClipboardFormat takes as unknown.
QString ClipboardFormatName(uint16_t id)
{
    if (id >= 1 && id <= 17)
        return QString::fromLatin1(kStandardNames[id - 1]);
    std::lock_guard lock(g_registryMutex);
    return formatNames().value(id);
}

// The two calls lock the mutex one after the other; holding it across both would deadlock. A name
// that gets no id adds no entry.
uint16_t RegisterTreeClipboardFormat(const QString& description, const QMetaObject* treeClass, int priority)
{
    TFormatEtc etc;
    etc.cfFormat = RegisterClipboardFormatName(description);
    if (etc.cfFormat == 0)
        return 0;
    TClipboardFormatList::Add(description, treeClass, priority, etc);
    return etc.cfFormat;
}

// For an id that already has a name: the name becomes the entry's description, by which FindFormat
// and the allowed formats find it.
uint16_t RegisterTreeClipboardFormat(uint16_t formatId, const QMetaObject* treeClass, int priority)
{
    const QString name = ClipboardFormatName(formatId);
    if (name.isEmpty())
        return 0;
    TFormatEtc etc;
    etc.cfFormat = formatId;
    TClipboardFormatList::Add(name, treeClass, priority, etc);
    return formatId;
}

const TTreeGlobals& TreeGlobals()
{
    return g_globals;
}

void InitializeTreeGlobals()
{
    // Threads arriving during the set-up wait until it has finished, so none goes on with
    // half-filled globals.
    static std::once_flag once;
    std::call_once(once, [] {
        ++g_globalsInitialized;
        const QMetaObject* base = &TBaseDataTree::staticMetaObject;
        const QMetaObject* text = &TCustomDataStringTree::staticMetaObject;
        // Only the name is registered, with no entry in the format list, so this call does not
        // make EnumerateFormats offer it.
        g_globals.TreeReferenceFormat = RegisterClipboardFormatName(QStringLiteral("Data Tree Reference"));
        g_globals.TreeDataFormat = RegisterTreeClipboardFormat(QStringLiteral("Data Tree Data"), base, 50);
        g_globals.HtmlFormat = RegisterTreeClipboardFormat(QStringLiteral("HTML Format"), text, 80);
        g_globals.RtfNoObjectsFormat = RegisterTreeClipboardFormat(QStringLiteral("Rich Text Format Without Objects"), text, 84);
        g_globals.RtfFormat = RegisterTreeClipboardFormat(QStringLiteral("Rich Text Format"), text, 85);
        g_globals.CsvFormat = RegisterTreeClipboardFormat(QStringLiteral("CSV"), text, 90);
        // The priority decides, not the order of these calls: Unicode text at 95 is listed before
        // plain text at 100.
        RegisterTreeClipboardFormat(CF_TEXT, text, 100);
        RegisterTreeClipboardFormat(CF_UNICODETEXT, text, 95);
    });
}

// Both bounds are inclusive: l = 0, r = 3 sorts four nodes. Bounds outside the array, or a range
// of fewer than two nodes, leave it unchanged.
void SortNodeArray(std::vector<PDataNode>& nodes, int l, int r)
{
    if (l < 0 || r >= int(nodes.size()) || l >= r)
        return;
    // Compared as integers, because < on pointers to unrelated objects has no guaranteed order.
    std::sort(nodes.begin() + l, nodes.begin() + r + 1,
              [](PDataNode a, PDataNode b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); });
}

// Climbs the parents to the root, so a node below a detached one also counts as being in no tree.
// A null node gives null.
TBaseDataTree* OwnerTreeOfNode(PDataNode node)
{
    // A node a handler deleted keeps its links until its memory goes, but it
    // is in no tree any more.
    for (PDataNode run = node; run; run = run->Parent) {
        if (run->States.contains(vsDetached))
            return nullptr;
        // The root is recognised by being its own next sibling; the owning tree is read from it
        // alone.
        if (run->NextSibling == run)
            return run->OwnerTree;
    }
    return nullptr;
}
