// Shell items, the shared path routines and the shell layer's start-up.
#include "shell/DODevizOzevuzuzu.h"

#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "core/services/FileTimeHelper.h"
#include "platform/FormatSettings.h"
#include "shell/IconRegistry.h"
#include "shell/ShCommonUtilities.h"
#include "shell/ShResources.h"
#include "shell/ShThreadManager.h"
#include "shell/VXExplorerTree.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QSaveFile>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace {

// Models shell items as absolute ID lists with a pointer to the last ID, and adds the path,
// sorting, link and stream helpers that work on them. An item answers most questions by binding
// its parent's folder and handing it the item's own last ID. Many answers are then cached in
// fields guarded by computed bits until InvalidateCache or the wider InvalidateNamespace clears
// them. ShellLibraryStartup creates the special folder globals and ShellLibraryShutdown frees
// them, so macros and tests built on them find no folder outside that span. Lists are raw heap
// blocks, and each function either passes one on, keeps it or frees it.
TCommonPIDLManager g_pidls;  // for this unit's own list work

// Two zero bytes are a list terminator with no ID before it, which is how the Desktop is written.
// The caller owns the block.
PItemIDList newEmptyList()
{
    auto* p = static_cast<PItemIDList>(std::calloc(1, 2));
    return p;
}

// QFileInfo follows symbolic links, so a link to a directory counts as a directory here.
bool isExistingDirectory(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// A null folder gives an empty string, which ExpandPathMacros takes as a sign to leave the macro
// alone.
QString parsingName(const TNamespace* ns)
{
    return ns ? IdListToPath(PIDLView(ns->AbsolutePIDL())) : QString();
}

} // namespace

// ---------------------------------------------------------------------------

TNamespace::TNamespace(CustomTag) {}

// The item takes over pidl: init either stores the block itself or copies it and frees it, so the
// caller must not free it afterwards.
TNamespace::TNamespace(PItemIDList pidl, TNamespace* parentNS)
{
    init(pidl, parentNS);
}

// The meaning of pidl depends on the parent. Under a parent other than the Desktop it is relative
// and gets joined to the parent's list; with no parent, or with the Desktop, it is stored as the
// absolute list.
void TNamespace::init(PItemIDList pidl, TNamespace* parentNS)
{
    // The parent is borrowed. kStateOwnsParent stays unset, so the destructor leaves it alone and
    // it must outlive this item.
    FParentNamespace = parentNS;
    setStateBit(kStateFolderBindable, true);
    setStateBit(kStateFolder2Allowed, true);
    setStateBit(kStateDetailsAllowed, true);
    SetFreePIDLOnDestroy(true);
    if (parentNS && !parentNS->IsDesktop()) {
        FAbsolutePIDL = g_pidls.AppendPIDL(parentNS->AbsolutePIDL(), pidl);
        // AppendPIDL has built a new joined list, so the relative block handed in is no longer
        // needed.
        g_pidls.FreePIDL(pidl);
        // This points into FAbsolutePIDL and is no block of its own. Code that replaces the
        // absolute list must set this pointer again, and nothing may free it.
        FRelativePIDL = g_pidls.GetPointerToLastID(FAbsolutePIDL);
        return;
    }
    // A null list becomes the empty list. Parent() relies on this to make a Desktop item for a
    // list with a single ID.
    if (!pidl)
        pidl = newEmptyList();
    FAbsolutePIDL = pidl;
    // Below the Desktop the relative list and the absolute list are the same block.
    FRelativePIDL = parentNS ? pidl : g_pidls.GetPointerToLastID(pidl);
}

TNamespace::~TNamespace()
{
    if (FreePIDLOnDestroy())
        g_pidls.FreePIDL(FAbsolutePIDL);
    // Set when Parent() or its caller path created the parent on demand; a parent passed to the
    // constructor is not deleted here.
    if (stateBit(kStateOwnsParent))
        delete FParentNamespace;
}

// The item carries a number and a borrowed parent but is given no ID list, so the flag for freeing
// one is switched off and both folder bits are cleared.
std::unique_ptr<TNamespace> TNamespace::CreateCustomNamespace(int id, TNamespace* parentNS)
{
    std::unique_ptr<TNamespace> ns(new TNamespace(CustomTag{}));
    ns->setStateBit(kStateFolderBindable, false);
    ns->setStateBit(kStateFolder2Allowed, false);
    ns->SetFreePIDLOnDestroy(false);
    ns->FCustomID = id;
    ns->FParentNamespace = parentNS;
    return ns;
}

// Throws EDSTInvalidFileName when the name cannot be parsed into a list. The result has no parent
// yet; Parent() creates one when it is first needed.
std::unique_ptr<TNamespace> TNamespace::CreateFromFileName(const QString& fileName)
{
    PItemIDList pidl = PathToPIDL(fileName);
    if (!pidl)
        throw EDSTInvalidFileName();
    return std::make_unique<TNamespace>(pidl, nullptr);
}

bool TNamespace::IsDesktop() const
{
    return g_pidls.IsDesktopFolder(FAbsolutePIDL);
}

QByteArray TNamespace::AbsoluteBytes() const
{
    return PIDLView(FAbsolutePIDL).toByteArray();
}

QByteArray TNamespace::RelativeBytes() const
{
    if (!FRelativePIDL)
        return {};
    return PIDLView(FRelativePIDL).toByteArray();
}

// Creates the parent on first use by copying the list and cutting its last ID: [A][B][C] gives
// [A][B]. The result belongs to this item and dies with it, or earlier in InvalidateNamespace, so
// callers should not keep the pointer.
TNamespace* TNamespace::Parent()
{
    if (FParentNamespace)
        return FParentNamespace;
    if (!FAbsolutePIDL)
        return nullptr;
    PItemIDList copy = g_pidls.CopyPIDL(FAbsolutePIDL);
    // With one ID, or none, the parent is the Desktop. The null copy is turned into an empty list
    // by init, so even the Desktop item gets a parent, which is another Desktop item.
    if (g_pidls.IDCount(copy) < 2) {
        g_pidls.FreePIDL(copy);
        copy = nullptr;
    } else {
        g_pidls.StripLastID(copy);
    }
    FParentNamespace = new TNamespace(copy, nullptr);
    setStateBit(kStateOwnsParent, true);
    return FParentNamespace;
}

// Binds on first use and keeps the folder. When neither the item nor its parent can be bound,
// nothing is stored and the next call tries again. Callers that must not get the parent's folder
// by mistake use ownShellFolder.
std::shared_ptr<const ShellFolder> TNamespace::GetShellFolder()
{
    if (!FShellFolder && FAbsolutePIDL) {
        // A folder binds itself; anything else answers through its parent.
        FShellFolder = ShellFolder::BindList(PIDLView(FAbsolutePIDL));
        // Marks whose folder is held. ownShellFolder turns a true value into a null answer.
        FShellFolderIsParents = false;
        if (!FShellFolder && !IsDesktop()) {
            TNamespace* parent = Parent();
            if (parent)
                FShellFolder = ShellFolder::BindList(PIDLView(parent->AbsolutePIDL()));
            FShellFolderIsParents = bool(FShellFolder);
        }
    }
    return FShellFolder;
}

std::shared_ptr<const ShellFolder> TNamespace::ownShellFolder()
{
    // An item that still says it is a folder after its folder went (or a
    // file took its name) would otherwise list its parent's content.
    std::shared_ptr<const ShellFolder> folder = GetShellFolder();
    return FShellFolderIsParents ? nullptr : folder;
}

std::shared_ptr<const ShellFolder> TNamespace::GetParentShellFolder()
{
    // The parent's own folder only: a parent folder that is gone would
    // answer through its own parent, which names this item as if it lay
    // there (a path of another file).
    TNamespace* parent = Parent();
    return parent ? parent->ownShellFolder() : nullptr;
}

// Gives null in every case and clears the allowed bit, which InvalidateNamespace sets again.
std::shared_ptr<const ShellFolder> TNamespace::GetShellFolder2()
{
    setStateBit(kStateFolder2Allowed, false);
    return nullptr;
}

// The copy gets its own list and no parent pointer, so it does not depend on the life of this item
// or its parent. Cached answers are not carried over. With freePIDLOnDestroy false, the copied
// list outlives the clone and someone else must free it.
std::unique_ptr<TNamespace> TNamespace::Clone(bool freePIDLOnDestroy) const
{
    auto ns = std::make_unique<TNamespace>(g_pidls.CopyPIDL(FAbsolutePIDL), nullptr);
    ns->SetFreePIDLOnDestroy(freePIDLOnDestroy);
    return ns;
}

// Compares pidl as the left side with this item as the right side, so a negative result means pidl
// sorts first. A relative pidl is taken to lie in this item's parent folder, which is not checked.
int TNamespace::ComparePIDL(PCItemIDList pidl, bool isAbsolutePIDL, int column)
{
    if (!pidl)
        return -1;
    if (column < 0)
        column = 0;
    if (g_pidls.IsDesktopFolder(pidl) && IsDesktop())
        return 0;
    const auto folder = GetParentShellFolder();
    // Without a parent folder there is no order to ask for, and the two count as equal.
    if (!folder)
        return 0;
    if (!isAbsolutePIDL)
        return folder->compareIDs(column, PIDLView(pidl), PIDLView(FRelativePIDL));
    // Lists of different depth cannot be siblings. The -1 here and below says "not the same item"
    // and carries no sort order.
    if (g_pidls.IDCount(pidl) != g_pidls.IDCount(FAbsolutePIDL))
        return -1;
    // Equal depth is not enough, as [A][X] and [B][X] both have two IDs. The folder can compare
    // last IDs only when both items lie directly in it.
    if (!ILIsParent(Parent()->AbsolutePIDL(), pidl, true))
        return -1;
    return folder->compareIDs(column, PIDLView(g_pidls.GetPointerToLastID(pidl)), PIDLView(FRelativePIDL));
}

// ---------------------------------------------------------------------------

uint32_t ExplorerAltColor(int kind)
{
    switch (kind) {
    case 0: return 0x008040;
    case 1: return 0x0000FF;
    default: return 0xFF000008;
    }
}

// Replaces each occurrence and ignores case. An empty pattern would match between all the
// characters, so it leaves the text unchanged.
QString ReplaceText(const QString& text, const QString& oldPattern, const QString& newPattern)
{
    QString out = text;
    if (!oldPattern.isEmpty())
        out.replace(oldPattern, newPattern, Qt::CaseInsensitive);
    return out;
}

// Rewrites path in place and returns whether the text changed at all, which includes a change made
// by the trailing delimiter step alone.
bool ExpandPathMacros(QString& path)
{
    const QString original = path;
    struct Macro { const char* name; QString value; };
    // Built anew on each call, so it follows the special folders as they stand now.
    // ShellLibraryStartup leaves Favorites and History null, so those two macros stay in the text.
    const Macro macros[] = {
        {"%sysdir%", SystemPath()},
        {"%temp%", TempPath()},
        {"%appdata%", parsingName(SpecialFolderAppData)},
        {"%favorites%", parsingName(SpecialFolderFavorites)},
        {"%personal%", parsingName(SpecialFolderDocuments)},
        {"%templates%", parsingName(SpecialFolderTemplates)},
        {"%history%", parsingName(SpecialFolderHistory)},
        {"%desktopfolder%", parsingName(SpecialFolderDesktopDirectory)},
    };
    for (const Macro& m : macros) {
        // A folder this machine lacks leaves its macro in place.
        if (m.value.isEmpty())
            continue;
        // The value loses its trailing delimiter first, so that "%temp%/x" does not end up with
        // two delimiters in a row.
        path = ReplaceText(path, QLatin1String(m.name), StripTrailingDelimiter(m.value, false));
    }
    path = StripTrailingDelimiter(ExpandForUser(path), false);
    path = StripTrailingDelimiter(ExpandEnvironment(path), false);
    return path != original;
}

// Clears ns first and returns true only when an item was made, so on failure the caller holds null
// and not its earlier item.
bool PathToNamespace(const QString& path, std::unique_ptr<TNamespace>& ns)
{
    ns.reset();
    PItemIDList pidl = nullptr;
    const QString lower = path.toLower();
    struct Whole { const char* name; TNamespace* const* folder; };
    // Each entry holds the address of a global, so the current folder is read at the time of the
    // call. These names must be the whole text: "%drives%" matches in any case, while "%drives%/x"
    // does not.
    const Whole wholes[] = {
        {"%desktop%", &SpecialFolderDesktop}, {"%network%", &SpecialFolderNetwork},
        {"%printer%", &SpecialFolderPrinters}, {"%drives%", &SpecialFolderComputer},
        {"%mycomputer%", &SpecialFolderComputer},
    };
    bool whole = false;
    for (const Whole& w : wholes) {
        if (lower == QLatin1String(w.name)) {
            whole = true;
            // The special folder keeps its own list, so the new item needs a copy that it can
            // free.
            if (*w.folder)
                pidl = g_pidls.CopyPIDL((*w.folder)->AbsolutePIDL());
            break;
        }
    }
    QString expanded = path;
    if (!whole && ExpandPathMacros(expanded) && isExistingDirectory(expanded))
        pidl = PathToPIDL(expanded);
    if (!pidl && !isExistingDirectory(expanded))
        pidl = PathToPIDL(expanded);
    if (pidl)
        ns = std::make_unique<TNamespace>(pidl, nullptr);
    return bool(ns);
}

// Parses through the Desktop folder, the root of all lists. The caller owns the result, and
// callers here treat null as a path that could not be parsed.
PItemIDList PathToPIDL(const QString& path, uintptr_t /*ownerWindow*/, bool /*bringToFront*/)
{
    return PIDLFromBytes(ShellFolder::Desktop()->parseDisplayName(path));
}

bool ResolveShellEntryPoints()
{
    return true;
}

int DefaultSystemImageIndex(int kind)
{
    // Fixed slots of the icon registry.
    switch (kind) {
    case 0: return 1;   // folder
    case 1: return 2;   // open folder
    case 2: return 0;   // a file of an unknown type
    case 3: return 29;  // the link emblem
    case 4:
        // The documents folder's own icon; a plain folder without one.
        return SpecialFolderDocuments ? SpecialFolderDocuments->GetIconIndex(false, 0, true) : 1;
    default: return -1;
    }
}

// The pointers are borrowed from the items and point into their absolute lists. They must not be
// freed, and they go stale when an item is destroyed or its list is replaced.
TPIDLArray NamespacesToPIDLs(const TNamespaceArray& items)
{
    TPIDLArray out;
    out.reserve(items.size());
    for (TNamespace* ns : items)
        out.append(ns->RelativePIDL());
    return out;
}

TNamespaceArray NamespacesToList(const TNamespaceArray& items)
{
    return items;
}

// Both ends of the range are inclusive, hence the + 1 for std::sort: first 0 and last 4 sort five
// entries. A range that is reversed, out of bounds or a single entry is left as it is. The lists
// themselves do not move, just the pointers to them.
void SortPIDLList(QList<PItemIDList>& pidls, const ShellFolder& folder, int first, int last, int column)
{
    if (first < 0 || last >= pidls.size() || first >= last)
        return;
    // The folder's order is a strict total order, so any correct sort gives
    // the same sequence.
    std::sort(pidls.begin() + first, pidls.begin() + last + 1, [&](PItemIDList a, PItemIDList b) {
        return folder.compareIDs(column, PIDLView(a), PIDLView(b)) < 0;
    });
}

void SortPIDLArray(TPIDLArray& pidls, const ShellFolder& folder, int first, int last)
{
    SortPIDLList(pidls, folder, first, last, 0);
}

// Reads the ID lists from the data object, wraps each in an item, optionally drops nested ones and
// passes the paths to the group delete. Missing data or an unreadable list block gives false
// before anything is deleted.
bool DeleteDataObjectFiles(const QMimeData* data, uintptr_t /*ownerWindow*/, bool allowUndo, bool removeNested)
{
    if (!data)
        return false;
    QList<QByteArray> lists;
    if (!shellids::ReadCida(data->data(QLatin1String(shellids::kShellIdListMimeType)), lists))
        return false;
    // Holds the items for the whole call. The second list has plain pointers, so
    // RemoveDuplicateNamespaces can take entries out of it while the items are still freed here.
    std::vector<std::unique_ptr<TNamespace>> owned;
    QList<TNamespace*> items;
    for (const QByteArray& list : lists) {
        owned.push_back(std::make_unique<TNamespace>(PIDLFromBytes(list), nullptr));
        items.append(owned.back().get());
    }
    if (removeNested)
        RemoveDuplicateNamespaces(items);
    // Paths stay as raw bytes, because a name that does not survive decoding to text could
    // otherwise point at another file.
    QList<QByteArray> paths;
    for (TNamespace* ns : items)
        paths.append(RawPathOf(ns));
    return DeleteGroupReporting(paths, allowUndo);
}

// Null means the clipboard. Only the names of the offered formats are looked at, and one match is
// enough; the content is not read.
bool PasteFormatAvailable(const QMimeData* data)
{
    if (!data) {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        data = clipboard ? clipboard->mimeData() : nullptr;
    }
    if (!data)
        return false;
    const QStringList formats = data->formats();
    for (const char* f : {shellids::kShellIdListMimeType, "text/uri-list", "FileGroupDescriptorW", "FileGroupDescriptor"}) {
        if (formats.contains(QLatin1String(f)))
            return true;
    }
    return false;
}

// Finds the menu command for a verb. commandOffset is the action's id minus one, or -1 when
// nothing matched. verbOut is the offset as text after a match, and otherwise the verb that was
// searched for. A null menu or an empty verb leaves -1 and an empty text. Entries of submenus are
// not searched.
void ResolveMenuVerb(QMenu* menu, const QString& verb, int& commandOffset, QString& verbOut)
{
    commandOffset = -1;
    verbOut.clear();
    if (!menu || verb.isEmpty())
        return;
    QString wanted = verb;
    const QAction* defaultAction = menu->defaultAction();
    // Without a default action, "SHELL_DEFAULT" falls through and is searched like any other verb.
    if (wanted == QLatin1String("SHELL_DEFAULT") && defaultAction) {
        const QString v = defaultAction->property("verb").toString();
        // A default action without a verb is addressed by number alone: id 5 gives offset 4, and
        // verbOut keeps "SHELL_DEFAULT".
        if (v.isEmpty()) {
            commandOffset = defaultAction->data().toInt() - 1;
            verbOut = verb;
            return;
        }
        wanted = v;
    }
    for (const QAction* a : menu->actions()) {
        const int id = a->data().toInt();
        // toInt gives 0 for an action without data, and its offset would be -1, the mark for "not
        // found". Such entries are skipped along with separators and id -1.
        if (a->isSeparator() || id == 0 || id == -1)
            continue;
        if (a->property("verb").toString().compare(wanted, Qt::CaseInsensitive) == 0) {
            commandOffset = id - 1;
            verbOut = QString::number(commandOffset);
            return;
        }
    }
    verbOut = wanted;
}

// Translates bit by bit, as the two sets use different values: 0x12 becomes cmfCanRename with
// cmfVerbsOnly. Bits not listed here are dropped.
uint32_t CMFToContextMenuFlags(uint32_t cmf)
{
    uint32_t out = 0;
    if (cmf & 0x10) out |= cmfCanRename;
    if (cmf & 0x4) out |= cmfExplore;
    if (cmf & 0x40) out |= cmfIncludeStatic;
    if (cmf & 0x20) out |= cmfNoDefault;
    if (cmf & 0x8) out |= cmfNoVerbs;
    if (cmf & 0x2) out |= cmfVerbsOnly;
    return out;
}

// ---------------------------------------------------------------------------

TCommonPIDLManager* GlobalPIDLManager = nullptr;
// When false, EnumerateChildrenEx hands 0 to the callback in place of the caller's window.
bool UseShellOwnerWindow = true;
// All zero until ShellLibraryStartup copies kDefaultWidths in, so column code must run after it.
int32_t DefaultDetailColumnWidths[37] = {};

// These globals own their items. They are null before start-up and after shutdown, and a folder
// that cannot be made stays null as well. Start-up also sets Printers, History, both Control Panel
// entries, Favorites, Programs, Games and Libraries to null, so users must test before use.
TNamespace* SpecialFolderDesktop = nullptr;
TNamespace* SpecialFolderRecycleBin = nullptr;
TNamespace* SpecialFolderDesktopDirectory = nullptr;
TNamespace* SpecialFolderComputer = nullptr;
TNamespace* SpecialFolderPrinters = nullptr;
TNamespace* SpecialFolderHistory = nullptr;
TNamespace* SpecialFolderControlPanel = nullptr;
TNamespace* SpecialFolderControlPanelCategories = nullptr;
TNamespace* SpecialFolderNetwork = nullptr;
TNamespace* SpecialFolderTemplates = nullptr;
TNamespace* SpecialFolderDocuments = nullptr;
TNamespace* SpecialFolderFavorites = nullptr;
TNamespace* SpecialFolderAppData = nullptr;
TNamespace* SpecialFolderPrograms = nullptr;
TNamespace* SpecialFolderGames = nullptr;
TNamespace* SpecialFolderLibraries = nullptr;

namespace {

// Makes a second start-up or a second shutdown do nothing. It is a plain flag without a lock, so
// both belong on one thread.
bool g_started = false;

// Copied by position into DefaultDetailColumnWidths with no bounds check, so both arrays must keep
// the same length and order.
constexpr int32_t kDefaultWidths[37] = {
    180, 96, 120, 120, 60, 180, 120, 120, 120, 120, 120, 120, 120, 60, 120, 120, 120, 120, 120,
    120, 72, 90, 102, 30, 30, 108, 60, 48, 180, 180, 180, 180, 180, 180, 180, 180, 180};

// An empty path means that the place is not known, and it gives null without asking the parser.
PItemIDList pathPIDL(const QByteArray& raw)
{
    return raw.isEmpty() ? nullptr : PathToPIDL(QFile::decodeName(raw));
}

} // namespace

// Returns a new list that the caller owns, or null for a number not listed or a place without a
// path. Virtual folders are built directly as lists, while the others go from a path through
// PathToPIDL.
PItemIDList SpecialFolderPIDL(int csidl)
{
    using namespace shellids;
    switch (csidl) {
    case 0: return newEmptyList();
    case 5: return pathPIDL(ShellPlaces::UserDir("DOCUMENTS", "Documents"));
    case 10: return PIDLFromBytes(MakeList({VirtualItem(vfTrash)}));
    case 16: return pathPIDL(ShellPlaces::DesktopDirectory());
    case 17: return PIDLFromBytes(MakeList({VirtualItem(vfComputer)}));
    // Both numbers lead to the same network folder.
    case 18:
    case 19: return PIDLFromBytes(MakeList({VirtualItem(vfNetwork)}));
    case 20: return pathPIDL(ShellPlaces::DataHome() + "/fonts");
    case 21: return pathPIDL(ShellPlaces::UserDir("TEMPLATES", "Templates"));
    case 26: return pathPIDL(ShellPlaces::ConfigHome());
    case 28: return pathPIDL(ShellPlaces::DataHome());
    case 32: return pathPIDL(ShellPlaces::CacheHome());
    case 39: return pathPIDL(ShellPlaces::UserDir("PICTURES", "Pictures"));
    case 40: return PIDLFromBytes(MakeList({AnchorItem(ShellPlaces::Home())}));
    default: return nullptr;
    }
}

// Must run before code that uses the special folders, the column widths or GlobalPIDLManager.
// Calls after the first return at once, until ShellLibraryShutdown resets the flag.
void ShellLibraryStartup()
{
    if (g_started)
        return;
    g_started = true;
    std::copy(std::begin(kDefaultWidths), std::end(kDefaultWidths), DefaultDetailColumnWidths);
    ResolveShellEntryPoints();
    GlobalPIDLManager = new TCommonPIDLManager();
    // Yields null when the place has no list, so one missing folder does not stop the others.
    // Otherwise the list passes to the new item.
    auto make = [](int csidl) -> TNamespace* {
        if (csidl < 0)
            return nullptr;
        PItemIDList pidl = SpecialFolderPIDL(csidl);
        if (!pidl)
            return nullptr;
        auto* ns = new TNamespace(pidl, nullptr);
        // The first call creates the parent and stores its folder without a lock. Doing it here,
        // on the starting thread, means that later callers find both already in place.
        ns->GetParentShellFolder();  // bound early, as workers will ask
        return ns;
    };
    SpecialFolderDesktop = make(0);
    SpecialFolderRecycleBin = make(10);
    SpecialFolderDesktopDirectory = make(16);
    SpecialFolderComputer = make(17);
    SpecialFolderPrinters = nullptr;
    SpecialFolderHistory = nullptr;
    SpecialFolderControlPanel = nullptr;
    SpecialFolderControlPanelCategories = nullptr;
    SpecialFolderNetwork = make(18);
    SpecialFolderTemplates = make(21);
    SpecialFolderDocuments = make(5);
    SpecialFolderFavorites = nullptr;
    SpecialFolderAppData = make(26);
    SpecialFolderPrograms = nullptr;
    SpecialFolderGames = nullptr;
    SpecialFolderLibraries = nullptr;
}

// Stops the workers first, then frees the folders and last the list manager. Clearing the flag at
// the end allows a new start-up.
void ShellLibraryShutdown()
{
    if (!g_started)
        return;
    // Workers still answering read the special folders freed below.
    FreeExpandMarkThreadManager();
    FreeGlobalThreadManager();
    for (TNamespace** g : {&SpecialFolderGames, &SpecialFolderDesktop, &SpecialFolderRecycleBin,
                           &SpecialFolderDesktopDirectory, &SpecialFolderComputer, &SpecialFolderHistory,
                           &SpecialFolderPrinters, &SpecialFolderControlPanel, &SpecialFolderNetwork,
                           &SpecialFolderTemplates, &SpecialFolderDocuments, &SpecialFolderFavorites,
                           &SpecialFolderAppData, &SpecialFolderPrograms, &SpecialFolderLibraries,
                           &SpecialFolderControlPanelCategories}) {
        // The global is cleared before the delete, so code reached from the destructor sees null
        // and not a pointer to a half-destroyed item.
        TNamespace* ns = *g;
        *g = nullptr;
        delete ns;
    }
    TCommonPIDLManager* m = GlobalPIDLManager;
    GlobalPIDLManager = nullptr;
    delete m;
    g_started = false;
}

bool ShellLibraryStarted()
{
    return g_started;
}

// ---------------------------------------------------------------------------
// Names and texts

namespace {

// Computed bits of the cache.
enum : int {
    // Each value is a bit position in FComputed and says that the matching cache is filled. It is
    // not the position of the answer itself: kBitFolder is 15 here, while GetFolder keeps its
    // value in bit 1 of FValues. Two caches sharing a position would each pass for filled when the
    // other was.
    kBitNameInFolder = 0,
    kBitNameNormal = 1,
    kBitNameParseAddress = 2,
    kBitIcon = 3,
    kBitOpenIcon = 4,
    kBitOverlay = 5,
    kBitCreationText = 6,
    kBitAccessText = 7,
    kBitWriteText = 8,
    kBitSizeText = 9,
    kBitSizeKBText = 10,
    kBitSizeInt64 = 11,
    kBitFileType = 12,
    // Set once LoadFindData has asked the folder, whether or not a record came back, so a failed
    // read is not repeated on each question.
    kBitFindDataFallback = 13,
    kBitFileSystem = 14,
    kBitFolder = 15,
    kBitCanDelete = 16,
    kBitCanRename = 17,
    kBitGhosted = 18,
    kBitCanCopy = 19,
    kBitCanMove = 20,
    kBitCanLink = 21,
    kBitLink = 22,
    kBitFileSysAncestor = 23,
    kBitCompressed = 24,
    // Set after the single re-read of the times in RefreshFileTimes.
    kBitTimesRefreshed = 25,
    kBitFolderSize = 27,
    kBitBrowsable = 29,
};

uint64_t fileTimeOf(int64_t sec, int64_t nsec)
{
    return FileTimeFromUnix(sec, nsec).Value();
}

// Whole number with the program's thousands separator ("%0.0n").
QString thousands(int64_t value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    const QChar sep = FormatSettings().ThousandSeparator;
    // Goes from right to left, so an insertion does not shift the positions still to come: 1234567
    // gets a separator at index 4 and then at 1, giving 1,234,567. Three digits or fewer start at
    // 0 or below and get none.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, sep);
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// The last resort for a type text, made from the name alone when the folder gave nothing.
QString typeFallback(const QString& parsingName)
{
    return ExtensionOf(parsingName, false).toUpper() + TextFileSuffix;
}

} // namespace

// The name getters below end here. The text is empty when the parent's own folder is gone. Nothing
// is stored, so each call asks the folder again unless it came through cachedName.
QString TNamespace::DisplayNameOf(uint32_t flags)
{
    const auto folder = GetParentShellFolder();
    if (!folder)
        return {};
    return folder->getDisplayNameOf(RelativeBytes(), flags);
}

// The bit, and not the text, tells whether the name was fetched. An empty answer is therefore kept
// too, until InvalidateCache.
QString TNamespace::cachedName(int bit, QString& cache, uint32_t flags)
{
    if (!computed(bit)) {
        cache = DisplayNameOf(flags);
        setComputed(bit);
    }
    return cache;
}

QString TNamespace::GetNameAddressbar() { return DisplayNameOf(SHGDN_FORADDRESSBAR); }
QString TNamespace::GetNameAddressbarInFolder() { return DisplayNameOf(SHGDN_FORADDRESSBAR | SHGDN_INFOLDER); }
QString TNamespace::GetNameForEditing() { return DisplayNameOf(SHGDN_FOREDITING); }
QString TNamespace::GetNameForEditingInFolder() { return DisplayNameOf(SHGDN_FOREDITING | SHGDN_INFOLDER); }

QString TNamespace::GetNameForParsing()
{
    // The Desktop is virtual, so the path of the desktop directory stands in for it. The test
    // against this keeps that item from calling itself without end.
    if (IsDesktop() && SpecialFolderDesktopDirectory && SpecialFolderDesktopDirectory != this)
        return SpecialFolderDesktopDirectory->GetNameForParsing();
    // Used while no desktop directory item exists. The empty bytes stand for the Desktop folder
    // itself.
    if (IsDesktop())
        return ShellFolder::Desktop()->getDisplayNameOf({}, SHGDN_FORPARSING);
    return DisplayNameOf(SHGDN_FORPARSING);
}

QString TNamespace::GetNameForParsingInFolder()
{
    if (IsDesktop() && SpecialFolderDesktopDirectory && SpecialFolderDesktopDirectory != this)
        return SpecialFolderDesktopDirectory->GetNameForParsingInFolder();
    if (IsDesktop())
        return ShellFolder::Desktop()->getDisplayNameOf({}, SHGDN_FORPARSING);
    return DisplayNameOf(SHGDN_FORPARSING | SHGDN_INFOLDER);
}

QString TNamespace::GetNameInFolder() { return cachedName(kBitNameInFolder, FNameInFolder, SHGDN_INFOLDER); }
QString TNamespace::GetNameNormal() { return cachedName(kBitNameNormal, FNameNormal, SHGDN_NORMAL); }
QString TNamespace::GetNameParseAddress()
{
    return cachedName(kBitNameParseAddress, FNameParseAddress, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR);
}
QString TNamespace::GetNameParseAddressInFolder()
{
    return DisplayNameOf(SHGDN_FORPARSING | SHGDN_FORADDRESSBAR | SHGDN_INFOLDER);
}

// Takes the name from the find data, as it is on disk, and not from a display name. Items outside
// the file system, or whose record could not be read, give an empty text.
QString TNamespace::GetFileName()
{
    LoadFindData();
    if (!FFindData || !GetFileSystem())
        return {};
    return QFile::decodeName(FFindData->name);
}

QString TNamespace::GetShortFileName()
{
    // No 8.3 names here: the long name stands in.
    return GetFileName();
}

QString TNamespace::GetExtension()
{
    return ExtensionOf(GetNameForParsingInFolder(), false);
}

void TNamespace::LoadFileTypeInfo()
{
    if (FFileInfo)
        return;
    // Created before anything is asked, so the sources are tried once until InvalidateNamespace
    // resets the record. They are tried in order: the folder's type name, the system folder text,
    // then the extension.
    FFileInfo = std::make_unique<QString>();
    const auto folder = GetParentShellFolder();
    if (folder && !IsDesktop()) {
        // A file whose name has no text form is no file-system item, yet it
        // is a file all the same: the folder knows its type from the name
        // and the disk. Only the virtual folders are system folders.
        const QByteArray rel = RelativeBytes();
        *FFileInfo = folder->typeName(rel);
        const uint32_t kinds = folder->getAttributesOf(rel, SFGAO_FILESYSTEM | SFGAO_FOLDER);
        if (FFileInfo->isEmpty() && !(kinds & SFGAO_FILESYSTEM) && (kinds & SFGAO_FOLDER))
            *FFileInfo = TextSystemFolder;
    } else if (IsDesktop()) {
        *FFileInfo = TextSystemFolder;
    }
    if (FFileInfo->isEmpty())
        *FFileInfo = typeFallback(GetNameForParsing());
}

// InvalidateCache drops just FFileType, and the next call copies it again from FFileInfo. A type
// that changed on disk shows up after InvalidateNamespace, which resets both.
QString TNamespace::GetFileType()
{
    if (!computed(kBitFileType)) {
        LoadFileTypeInfo();
        FFileType = FFileInfo ? *FFileInfo : QString();
        if (FFileType.isEmpty())
            FFileType = typeFallback(GetNameForParsing());
        setComputed(kBitFileType);
    }
    return FFileType;
}

QString TNamespace::GetInfoTip()
{
    // Our tip: the type, and for files the size and date (the Desktop too).
    QStringList lines;
    lines << QStringLiteral("Type: ") + GetFileType();
    // The exact size serves as the test for having a size at all; the line itself shows the
    // rounded KB text.
    const QString size = GetSizeOfFile();
    if (!size.isEmpty())
        lines << QStringLiteral("Size: ") + GetSizeOfFileKB();
    const QString date = GetLastWriteTime();
    if (!date.isEmpty() && GetFileSystem())
        lines << QStringLiteral("Date Modified: ") + date;
    return lines.join(QLatin1Char('\n'));
}

QString TNamespace::GetAttributesString()
{
    return GetFileSystem() ? BuildAttributeString(true) : QString();
}

// Letters come in a fixed order, one for each attribute set. The lower-case form changes the whole
// text at the end.
QString TNamespace::BuildAttributeString(bool upperCase)
{
    QString out;
    if (GetArchive()) out += AttributeLetters[0];
    if (GetHidden()) out += AttributeLetters[1];
    if (GetReadOnlyFile()) out += AttributeLetters[2];
    if (GetSystem()) out += AttributeLetters[3];
    if (GetCompressed()) out += AttributeLetters[4];
    return upperCase ? out : out.toLower();
}

// ---------------------------------------------------------------------------
// Attributes

bool TNamespace::TestAttributesOf(uint32_t mask)
{
    // Nothing is cached here, so each call reaches the folder. All bits of mask must be set for a
    // true answer. The Desktop has no last ID, so it is asked for with empty bytes.
    const auto folder = GetParentShellFolder();
    if (!folder)
        return false;
    return (folder->getAttributesOf(IsDesktop() ? QByteArray() : RelativeBytes(), mask) & mask) == mask;
}

// Keeps the answer in FValues at valueBit and marks it known in FComputed at computedBit. Without
// a parent folder the answer is false and nothing is marked, so the question is asked again later.
bool TNamespace::cachedAttribute(int computedBit, int valueBit, uint32_t mask)
{
    if (computed(computedBit))
        return (FValues >> valueBit) & 1u;
    const auto folder = GetParentShellFolder();
    if (!folder)
        return false;
    // The marks of the mount table need no status of the entry (a hanging
    // network mount is not asked); any other answer is kept only when the
    // entry could be read: one that was away for a moment (another program
    // renaming it) is read again at the next question.
    const bool byMountTable = !(mask & ~(SFGAO_ISSLOW | SFGAO_REMOVABLE));
    // SFGAO_VALIDATE goes along with the question and comes back set when the entry could be read,
    // which decides below whether the answer may be kept.
    const uint32_t a =
        folder->getAttributesOf(IsDesktop() ? QByteArray() : RelativeBytes(), byMountTable ? mask : mask | SFGAO_VALIDATE);
    const bool value = (a & mask) == mask;
    // The bit is written in both directions, because an earlier answer that was not marked as
    // computed may have left the opposite value there.
    if (value)
        FValues |= 1u << valueBit;
    else
        FValues &= ~(1u << valueBit);
    if (byMountTable || (a & SFGAO_VALIDATE))
        setComputed(computedBit);
    return value;
}

// The second number is the getter's own bit in FValues and must not be shared. Bit 10 is also
// taken, by GetCompressed.
bool TNamespace::GetBrowsable() { return cachedAttribute(kBitBrowsable, 16, SFGAO_BROWSABLE); }
bool TNamespace::GetCanCopy() { return cachedAttribute(kBitCanCopy, 5, SFGAO_CANCOPY); }
bool TNamespace::GetCanDelete() { return cachedAttribute(kBitCanDelete, 2, SFGAO_CANDELETE); }
bool TNamespace::GetCanLink() { return cachedAttribute(kBitCanLink, 7, SFGAO_CANLINK); }
bool TNamespace::GetCanMove() { return cachedAttribute(kBitCanMove, 6, SFGAO_CANMOVE); }
bool TNamespace::GetCanRename() { return cachedAttribute(kBitCanRename, 3, SFGAO_CANRENAME); }
bool TNamespace::GetFileSysAncestor() { return cachedAttribute(kBitFileSysAncestor, 9, SFGAO_FILESYSANCESTOR); }
bool TNamespace::GetFileSystem() { return cachedAttribute(kBitFileSystem, 0, SFGAO_FILESYSTEM); }
bool TNamespace::GetFolder() { return cachedAttribute(kBitFolder, 1, SFGAO_FOLDER); }
bool TNamespace::GetGhosted() { return cachedAttribute(kBitGhosted, 4, SFGAO_GHOSTED); }
bool TNamespace::GetLink() { return cachedAttribute(kBitLink, 8, SFGAO_LINK); }
// The getters from here to GetStorageAncestor are not cached, and each call asks the folder again.
bool TNamespace::GetEncrypted() { return TestAttributesOf(SFGAO_ENCRYPTED); }
bool TNamespace::GetHasPropSheet() { return TestAttributesOf(SFGAO_HASPROPSHEET); }
bool TNamespace::GetHasSubFolder() { return TestAttributesOf(SFGAO_HASSUBFOLDER); }
bool TNamespace::GetIsSlow() { return TestAttributesOf(SFGAO_ISSLOW); }
bool TNamespace::GetNewContent() { return TestAttributesOf(SFGAO_NEWCONTENT); }
bool TNamespace::GetNonEnumerated() { return TestAttributesOf(SFGAO_NONENUMERATED); }
bool TNamespace::GetReadOnly() { return TestAttributesOf(SFGAO_READONLY); }
bool TNamespace::GetRemovable() { return TestAttributesOf(SFGAO_REMOVABLE); }
bool TNamespace::GetShare() { return TestAttributesOf(SFGAO_SHARE); }
bool TNamespace::GetStorage() { return TestAttributesOf(SFGAO_STORAGE); }
bool TNamespace::GetStorageAncestor() { return TestAttributesOf(SFGAO_STORAGEANCESTOR); }
// The Desktop takes drops without its folder being asked.
bool TNamespace::GetDropTarget() { return IsDesktop() || TestAttributesOf(SFGAO_DROPTARGET); }

// ---------------------------------------------------------------------------
// Find data

void TNamespace::LoadFindData()
{
    // The Desktop has no record of its own. The last test stops a second read after one that found
    // nothing.
    if (FFindData || IsDesktop() || computed(kBitFindDataFallback))
        return;
    const auto folder = GetParentShellFolder();
    // Returns without setting the bit, so the record is tried again once the parent folder can be
    // bound.
    if (!folder)
        return;
    auto data = std::make_unique<ShellFindData>();
    if (folder->findData(RelativeBytes(), *data))
        FFindData = std::move(data);
    else if (GetRemovable())
        FFindData = std::make_unique<ShellFindData>();  // a zeroed record
    setComputed(kBitFindDataFallback);
}

// Builds the Windows-style attribute word from the find data: a hidden directory gives HIDDEN with
// DIRECTORY. A result of 0 means that nothing is known, as a plain file gets NORMAL.
uint32_t TNamespace::FileAttributes()
{
    LoadFindData();
    if (!FFindData || !GetFileSystem())
        return 0;
    const ShellFindData& d = *FFindData;
    if (d.name.isEmpty())
        return 0;  // the zeroed record of a removable item
    uint32_t a = 0;
    if (d.readOnly) a |= FILE_ATTRIBUTE_READONLY;
    if (d.hidden) a |= FILE_ATTRIBUTE_HIDDEN;
    if (d.isDirectory) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (d.isLink) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (d.compressed) a |= FILE_ATTRIBUTE_COMPRESSED;
    if (d.encrypted) a |= FILE_ATTRIBUTE_ENCRYPTED;
    // NORMAL stands alone by definition, so it is set only when no other attribute was found.
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    return a;
}

// FileAttributes does not set the archive bit, so this is false for every item; the same goes for
// the offline, sparse, system and temporary getters below.
bool TNamespace::GetArchive() { return FileAttributes() & FILE_ATTRIBUTE_ARCHIVE; }
bool TNamespace::GetCompressed()
{
    if (!computed(kBitCompressed)) {
        if (FileAttributes() & FILE_ATTRIBUTE_COMPRESSED)
            FValues |= 1u << 10;
        else
            FValues &= ~(1u << 10);
        setComputed(kBitCompressed);
    }
    return (FValues >> 10) & 1u;
}
bool TNamespace::GetDirectory() { return FileAttributes() & FILE_ATTRIBUTE_DIRECTORY; }
bool TNamespace::GetHidden() { return FileAttributes() & FILE_ATTRIBUTE_HIDDEN; }
bool TNamespace::GetNormal() { return FileAttributes() & FILE_ATTRIBUTE_NORMAL; }
bool TNamespace::GetOffLine() { return FileAttributes() & FILE_ATTRIBUTE_OFFLINE; }
bool TNamespace::GetReadOnlyFile() { return FileAttributes() & FILE_ATTRIBUTE_READONLY; }
bool TNamespace::GetReparsePoint() { return FileAttributes() & FILE_ATTRIBUTE_REPARSE_POINT; }
bool TNamespace::GetSparseFile() { return FileAttributes() & FILE_ATTRIBUTE_SPARSE_FILE; }
bool TNamespace::GetSystem() { return FileAttributes() & FILE_ATTRIBUTE_SYSTEM; }
bool TNamespace::GetTemporary() { return FileAttributes() & FILE_ATTRIBUTE_TEMPORARY; }

// Reads the entry once more after the record was loaded, and copies just the times. Name, size and
// attributes stay as first read. If the second read fails, the earlier times remain. It runs once
// until InvalidateCache clears its bit.
void TNamespace::RefreshFileTimes()
{
    if (computed(kBitTimesRefreshed))
        return;
    LoadFindData();
    if (FFindData && GetFileSystem()) {
        const auto folder = GetParentShellFolder();
        ShellFindData fresh;
        if (folder && folder->findData(RelativeBytes(), fresh)) {
            FFindData->mtimeSec = fresh.mtimeSec;
            FFindData->mtimeNsec = fresh.mtimeNsec;
            FFindData->atimeSec = fresh.atimeSec;
            FFindData->atimeNsec = fresh.atimeNsec;
            FFindData->birthSec = fresh.birthSec;
            FFindData->birthNsec = fresh.birthNsec;
        }
    }
    setComputed(kBitTimesRefreshed);
}

// A result of 0 means no known time. The test on the name filters out the zeroed record of a
// removable item, whose zero seconds would otherwise turn into a real date.
uint64_t TNamespace::GetCreationTimeRaw()
{
    RefreshFileTimes();
    return FFindData && !FFindData->name.isEmpty() ? fileTimeOf(FFindData->birthSec, FFindData->birthNsec) : 0;
}

uint64_t TNamespace::GetLastAccessTimeRaw()
{
    RefreshFileTimes();
    return FFindData && !FFindData->name.isEmpty() ? fileTimeOf(FFindData->atimeSec, FFindData->atimeNsec) : 0;
}

uint64_t TNamespace::GetLastWriteTimeRaw()
{
    RefreshFileTimes();
    return FFindData && !FFindData->name.isEmpty() ? fileTimeOf(FFindData->mtimeSec, FFindData->mtimeNsec) : 0;
}

// The 0 for "no time" is passed through as 0 and not converted, as it would become a date. The
// next two do the same.
double TNamespace::GetCreationDateTime() { const uint64_t t = GetCreationTimeRaw(); return t ? FileTimeToLocalDateTime(FILETIME::FromValue(t)) : 0; }
double TNamespace::GetLastAccessDateTime() { const uint64_t t = GetLastAccessTimeRaw(); return t ? FileTimeToLocalDateTime(FILETIME::FromValue(t)) : 0; }
double TNamespace::GetLastWriteDateTime() { const uint64_t t = GetLastWriteTimeRaw(); return t ? FileTimeToLocalDateTime(FILETIME::FromValue(t)) : 0; }

// Shared by the three time texts: raw selects which time is read, and bit and cache must belong to
// that same time. An empty text is cached as well.
QString TNamespace::timeText(int bit, QString& cache, uint64_t (TNamespace::*raw)())
{
    if (!computed(bit)) {
        RefreshFileTimes();
        const uint64_t t = (this->*raw)();
        cache = FFindData && GetFileSystem() && t ? FileTimeToLocalText(FILETIME::FromValue(t)) : QString();
        setComputed(bit);
    }
    return cache;
}

QString TNamespace::GetCreationTime() { return timeText(kBitCreationText, FCreationTime, &TNamespace::GetCreationTimeRaw); }
QString TNamespace::GetLastAccessTime() { return timeText(kBitAccessText, FLastAccessTime, &TNamespace::GetLastAccessTimeRaw); }
QString TNamespace::GetLastWriteTime() { return timeText(kBitWriteText, FLastWriteTime, &TNamespace::GetLastWriteTimeRaw); }

// Files have a size and folders do not, except for an item that is a folder and browsable at once.
bool TNamespace::hasFileSize()
{
    return GetFileSystem() && (!GetFolder() || GetBrowsable());
}

// Reads the entry anew and does not use the loaded find data, so the size can be newer than the
// attributes. A failed read is kept as 0 until InvalidateCache.
int64_t TNamespace::GetSizeOfFileInt64()
{
    if (!computed(kBitSizeInt64)) {
        FSizeOfFileInt64 = 0;
        if (hasFileSize()) {
            const auto folder = GetParentShellFolder();
            ShellFindData fresh;
            if (folder && folder->findData(RelativeBytes(), fresh))
                FSizeOfFileInt64 = fresh.size;
        }
        setComputed(kBitSizeInt64);
    }
    return FSizeOfFileInt64;
}

QString TNamespace::GetSizeOfFile()
{
    if (!computed(kBitSizeText)) {
        // This exit leaves the bit unset, so the question is put again next time. The attributes
        // behind hasFileSize may have been unreadable for a moment, and an empty text should not
        // stick because of that.
        if (!hasFileSize()) {
            FSizeOfFile.clear();
            return FSizeOfFile;
        }
        FSizeOfFile = thousands(GetSizeOfFileInt64());
        setComputed(kBitSizeText);
    }
    return FSizeOfFile;
}

QString TNamespace::GetSizeOfFileKB()
{
    if (!computed(kBitSizeKBText)) {
        if (!hasFileSize()) {
            FSizeOfFileKB.clear();
            return FSizeOfFileKB;
        }
        const int64_t size = GetSizeOfFileInt64();
        // An empty file is shown with the text for one KB, not for zero.
        if (size <= 0) {
            FSizeOfFileKB = TextOneKB;
        } else {
            // Half away from zero, as the size texts of the platform's lists round.
            FSizeOfFileKB = thousands(std::llround(double(size) / 1024.0)) + QStringLiteral(" KB");
            // Sizes from 1 to 511 bytes round to 0 and are lifted to one KB here. 512 bytes are
            // 0.5 and already round to 1, and 2560 bytes are 2.5 and give 3.
            if (FSizeOfFileKB == TextZeroKB)
                FSizeOfFileKB = TextOneKB;
        }
        setComputed(kBitSizeKBText);
    }
    return FSizeOfFileKB;
}

QString TNamespace::GetSizeOfFileDiskUsage()
{
    if (!hasFileSize())
        return {};
    const int64_t size = GetSizeOfFileInt64();
    const uint64_t cluster = ClusterSizeOf(GetNameForParsing());
    // Without a known cluster size the plain size is shown, which also keeps the division below
    // from dividing by zero.
    if (cluster == 0)
        return GetSizeOfFile();
    // Rounds up to whole clusters: 5000 bytes with clusters of 4096 give (5000 + 4095) / 4096 = 2,
    // shown as 8192. An empty file gives 0.
    const uint64_t clusters = (uint64_t(size) + cluster - 1) / cluster;
    return thousands(int64_t(clusters * cluster));
}

// One value is kept, whichever way recursive was set when it was computed. A caller that needs the
// other kind must pass refresh. Items that are no file-system folders are marked as computed too,
// with FFolderSize left as it was.
int64_t TNamespace::FolderSize(bool refresh, bool recursive)
{
    if (!computed(kBitFolderSize) || refresh) {
        if (GetFolder() && GetFileSystem())
            FFolderSize = CalcFolderSize(GetNameForParsing(), recursive);
        setComputed(kBitFolderSize);
    }
    return FFolderSize;
}

// ---------------------------------------------------------------------------
// Icons

int TNamespace::ItemIconIndex(bool openIcon, int /*iconSize*/)
{
    if (IsDesktop())
        return IconRegistry::Instance().IndexOf(ShellFolder::Desktop()->iconKey({}, false));
    const auto folder = GetParentShellFolder();
    // 0 is the slot for a file of an unknown type, so an item whose folder is gone still has an
    // icon to draw.
    if (!folder)
        return 0;
    return IconRegistry::Instance().IndexOf(folder->iconKey(RelativeBytes(), openIcon));
}

int TNamespace::GetIconIndex(bool openIcon, int iconSize, bool forceLoad)
{
    if (!openIcon) {
        if (!computed(kBitIcon) || forceLoad) {
            FIconIndex = ItemIconIndex(false, iconSize);
            // This copy survives InvalidateCache, which puts it back into FIconIndex, so the item
            // keeps its last icon number until a new one is loaded.
            FLastIconIndex = FIconIndex;
            setComputed(kBitIcon);
        }
        return FIconIndex;
    }
    if (!computed(kBitOpenIcon) || forceLoad) {
        FOpenIconIndex = ItemIconIndex(true, iconSize);
        // 0 means that no icon was found for the open state, so the closed one is used.
        if (FOpenIconIndex == 0)
            FOpenIconIndex = ItemIconIndex(false, iconSize);
        setComputed(kBitOpenIcon);
    }
    return FOpenIconIndex;
}

int TNamespace::GetOverlayIndex()
{
    if (!computed(kBitOverlay)) {
        if (FOverlayIndex < 0) {
            // Slot 29 is stored as 30.
            const int slot = GetOverlayIconIndex();
            // One more than the emblem's slot, 0 for none: the tree draws
            // "overlay index - 1".
            FOverlayIndex = slot >= 0 ? slot + 1 : 0;
        }
        setComputed(kBitOverlay);
    }
    return FOverlayIndex;
}

int TNamespace::GetOverlayIconIndex()
{
    // -1 stands for both "not looked up" and "no emblem", so a direct call asks the folder again
    // for an item without one. Calls through GetOverlayIndex are spared that by its computed bit.
    if (FOverlayIconIndex < 0) {
        const auto folder = IsDesktop() ? nullptr : GetParentShellFolder();
        const QString key = folder ? folder->overlayKey(RelativeBytes()) : QString();
        FOverlayIconIndex = key.isEmpty() ? -1 : IconRegistry::Instance().IndexOf(key);
    }
    return FOverlayIconIndex;
}

// ---------------------------------------------------------------------------
// Other answers

uint32_t TNamespace::DragEffect(uint32_t keyState)
{
    // Control asks for a copy, control with shift for a link, and no key for a move. Shift alone
    // asks for nothing in particular and takes the first effect the item allows.
    const bool ctrl = keyState & MK_CONTROL;
    const bool shift = keyState & MK_SHIFT;
    uint32_t wanted = DROPEFFECT_MOVE;
    if (ctrl && shift)
        wanted = DROPEFFECT_LINK;
    else if (ctrl)
        wanted = DROPEFFECT_COPY;
    else if (shift)
        wanted = DROPEFFECT_NONE;
    uint32_t allowed = 0;
    if (GetCanCopy()) allowed |= DROPEFFECT_COPY;
    if (GetCanMove()) allowed |= DROPEFFECT_MOVE;
    if (GetCanLink()) allowed |= DROPEFFECT_LINK;
    if (wanted != DROPEFFECT_NONE && (allowed & wanted))
        return wanted;
    // When the wish is not allowed, the first allowed effect is taken in the order move, copy,
    // link. Control on an item that can be moved but not copied therefore gives a move.
    for (uint32_t e : {uint32_t(DROPEFFECT_MOVE), uint32_t(DROPEFFECT_COPY), uint32_t(DROPEFFECT_LINK)}) {
        if (allowed & e)
            return e;
    }
    return DROPEFFECT_NONE;
}

namespace {
// An empty selection gives false, so a command built on it is not offered when nothing is
// selected.
bool allOf(const QList<TNamespace*>& items, bool (TNamespace::*test)())
{
    if (items.isEmpty())
        return false;
    for (TNamespace* ns : items) {
        if (!(ns->*test)())
            return false;
    }
    return true;
}
}

bool TNamespace::CanCopyAll(const QList<TNamespace*>& items) { return allOf(items, &TNamespace::GetCanCopy); }
// Cutting is tied to the right to delete, not to GetCanMove.
bool TNamespace::CanCutAll(const QList<TNamespace*>& items) { return allOf(items, &TNamespace::GetCanDelete); }
bool TNamespace::CanDeleteAll(const QList<TNamespace*>& items) { return allOf(items, &TNamespace::GetCanDelete); }
bool TNamespace::CanPasteToAll(const QList<TNamespace*>& items) { return !items.isEmpty(); }
bool TNamespace::CanRenameAll(const QList<TNamespace*>& items) { return allOf(items, &TNamespace::GetCanRename); }
bool TNamespace::CanShowPropertiesAll(const QList<TNamespace*>& items) { return allOf(items, &TNamespace::GetHasPropSheet); }

void TNamespace::FreeAttachedObject()
{
    FAttachedObject.reset();
    setStateBit(kStateAttachedLoaded, false);
    setStateBit(kStateAttachedLoading, false);
}

// ---------------------------------------------------------------------------
// Enumeration

TFileObjects NormalizeFileObjects(TFileObjects objects)
{
    // These two flags are dropped on any platform; the two tests below drop the flags that need a
    // newer one.
    objects &= ~(foShareable | foNetworkPrinters);
    if (!IsWinVista())
        objects &= ~(foFastItems | foFlatList | foEnableAsync);
    if (!IsWin7())
        objects &= ~(foNavigationEnum | foIncludeSuperHidden);
    return objects;
}

// Unsupported flags are removed first, then the rest are translated one by one: folders,
// non-folders and hidden give 0x20 + 0x40 + 0x80 = 0xE0.
uint32_t FileObjectsToSHCONTF(TFileObjects objects)
{
    objects = NormalizeFileObjects(objects);
    uint32_t flags = 0;
    if (objects & foFolders) flags |= 0x20;
    if (objects & foNonFolders) flags |= 0x40;
    if (objects & foHidden) flags |= 0x80;
    if (objects & foStorage) flags |= 0x800;
    if (IsWinVista()) {
        if (objects & foInitOnFirstNext) flags |= 0x100;
        if (objects & foFastItems) flags |= 0x2000;
        if (objects & foFlatList) flags |= 0x4000;
        if (objects & foEnableAsync) flags |= 0x8000;
        if (IsWin7()) {
            if (objects & foNavigationEnum) flags |= 0x1000;
            if (objects & foIncludeSuperHidden) flags |= 0x10000;
        }
    }
    return flags;
}

// Shows what a callback owes: it owns childPIDL and must free or keep it. Returning true counts
// the child, and leaving the last argument alone lets the listing go on, so this one simply
// counts.
bool DefaultEnumChildCallback(uintptr_t, PItemIDList childPIDL, TNamespace*, void*, bool&)
{
    std::free(childPIDL);
    return true;
}

namespace {

// The start callback announces a listing that was opened: it runs before the
// first child, and for an empty folder once the listing has opened, never for
// a folder that could not be read.
int runEnumeration(const ShellFolder& folder, uint32_t flags, uintptr_t owner, TNamespace* parent,
                   const TEnumChildCallback& callback, void* data, const TEnumStartCallback& start = {})
{
    // Counts the children for which the callback returned true, which can be fewer than were
    // listed. A child that sets stop is still counted if the callback returns true for it.
    int count = 0;
    bool stop = false;
    bool started = false;
    auto announce = [&] {
        if (!started && start)
            start(parent);
        started = true;
    };
    const bool opened = folder.enumObjects(flags, [&](const QByteArray& child) {
        announce();
        // The list made here is handed over to the callback, and nothing in this function frees
        // it.
        if (callback(owner, PIDLFromBytes(child), parent, data, stop))
            ++count;
        return !stop;
    });
    // Covers a folder that opened but had no children. After a first child the started flag makes
    // this call do nothing.
    if (opened)
        announce();
    return count;
}

} // namespace

// Needs a callback and returns 0 without one. The folder test may be answered from the cache, so
// the item's own folder and Valid() are checked as well before listing.
int TNamespace::EnumerateChildren(uintptr_t ownerWindow, bool folders, bool nonFolders, bool includeHidden,
                                  const TEnumChildCallback& callback, void* data)
{
    if (!GetFolder() || !callback)
        return 0;
    const auto folder = ownShellFolder();
    if (!folder || !Valid())
        return 0;
    uint32_t flags = 0;
    if (folders) flags |= SHCONTF_FOLDERS;
    if (nonFolders) flags |= SHCONTF_NONFOLDERS;
    if (includeHidden) flags |= SHCONTF_INCLUDEHIDDEN;
    return runEnumeration(*folder, flags, ownerWindow, this, callback, data);
}

// Works like EnumerateChildren, but takes the richer object flags, can announce the start, and
// treats an empty callback as a wish to count the children.
int TNamespace::EnumerateChildrenEx(uintptr_t ownerWindow, TFileObjects objects, const TEnumChildCallback& callback,
                                    void* data, const TEnumStartCallback& start)
{
    if (!UseShellOwnerWindow)
        ownerWindow = 0;
    if (!GetFolder())
        return 0;
    const auto folder = ownShellFolder();
    if (!folder || !Valid())
        return 0;
    const TEnumChildCallback& cb = callback ? callback : TEnumChildCallback(DefaultEnumChildCallback);
    return runEnumeration(*folder, FileObjectsToSHCONTF(objects), ownerWindow, this, cb, data, start);
}

// Stops at the first child, so a large folder is not listed in full. The recycle bin answers true
// without being listed.
bool TNamespace::HasChildrenOfKind(uint32_t shcontf)
{
    if (IsRecycleBin())
        return true;
    if (!GetFolder())
        return false;
    const auto folder = ownShellFolder();
    if (!folder)
        return false;
    bool found = false;
    folder->enumObjects(shcontf, [&](const QByteArray&) {
        found = true;
        return false;
    });
    return found;
}

// The answer is kept once the bin's own item exists. Before that it is false and stays open, so an
// early question does not fix a wrong answer.
bool TNamespace::IsRecycleBin()
{
    if (!FIsRecycleBin && SpecialFolderRecycleBin)
        FIsRecycleBin = ILIsEqual(FAbsolutePIDL, SpecialFolderRecycleBin->AbsolutePIDL());
    return FIsRecycleBin.value_or(false);
}

bool TNamespace::Valid()
{
    if (IsDesktop())
        return true;
    const auto folder = GetParentShellFolder();
    if (!folder) {
        // The parent's own folder is gone (removed, or a file took its
        // name): so is the item.
        TNamespace* parent = Parent();
        // If the parent still answers, it does so through its own parent, so it is known to be
        // gone and this item with it. If it has no folder at all, nothing can be told and the item
        // counts as valid.
        return !parent || !parent->GetShellFolder();
    }
    const QByteArray rel = RelativeBytes();
    // A network mount may hang: it is not asked.
    if (folder->isRemoteMountRoot(rel))
        return true;
    const uint32_t a = folder->getAttributesOf(rel, SFGAO_REMOVABLE | SFGAO_VALIDATE);
    // A removable item stays valid even when its entry cannot be read at the moment.
    return (a & SFGAO_REMOVABLE) || (a & SFGAO_VALIDATE);
}

bool TNamespace::OkToBrowse(bool /*showExplorerMessage*/)
{
    // No drive roots whose medium can be missing: unmounted media are absent.
    return true;
}

// Fetches the item's current ID from the parent folder and rebuilds the lists with it. If the
// parent folder or the child is not found, the item stays as it was.
void TNamespace::InvalidateRelativePIDL(TFileObjects objects)
{
    const auto folder = GetParentShellFolder();
    if (!folder)
        return;
    const QByteArray child = folder->currentChild(RelativeBytes(), FileObjectsToSHCONTF(objects));
    if (child.isEmpty())
        return;
    PItemIDList c = PIDLFromBytes(child);
    PItemIDList joined = g_pidls.AppendPIDL(Parent()->AbsolutePIDL(), c);
    // AppendPIDL made a joined copy, so the single ID is freed here.
    std::free(c);
    if (FreePIDLOnDestroy())
        g_pidls.FreePIDL(FAbsolutePIDL);
    FAbsolutePIDL = joined;
    // The old pointer led into the list just replaced. It must be set before InvalidateNamespace,
    // which reads the absolute list again.
    FRelativePIDL = g_pidls.GetPointerToLastID(FAbsolutePIDL);
    InvalidateNamespace(true);
}

// ---------------------------------------------------------------------------
// Cache reset, background setters, relations

void TNamespace::InvalidateCache()
{
    // Clears computed answers, but keeps the find data, the type record, the parent and the bound
    // folder. InvalidateNamespace drops those too, apart from a borrowed parent.
    FNameInFolder.clear();
    FNameNormal.clear();
    FNameParseAddress.clear();
    FIconIndex = FLastIconIndex;
    FOverlayIndex = -1;
    FOverlayIconIndex = -1;
    FCreationTime.clear();
    FLastAccessTime.clear();
    FLastWriteTime.clear();
    FSizeOfFile.clear();
    FSizeOfFileKB.clear();
    FFileType.clear();
    FSizeOfFileInt64 = 0;
    FValues = 0;
    // From here each cache counts as unfilled, including values not reset above, such as the
    // folder size.
    FComputed = 0;
    FIsRecycleBin.reset();
    FExtractImage.reset();
    FShellLink.reset();
    FreeAttachedObject();
}

// The full reset, after which the item reads everything again. With refreshIcon false the known
// icon numbers are carried across, so the item does not lose its icon while nothing about it has
// changed.
void TNamespace::InvalidateNamespace(bool refreshIcon)
{
    int icon = -1, openIcon = -1;
    bool hadIcon = false, hadOpen = false;
    if (refreshIcon) {
        setStateBit(kStateThreadIconLoaded, false);
        setStateBit(kStateThreadIconLoading, false);
    } else {
        // Saved now because InvalidateCache clears the bits and resets the icon number.
        hadIcon = computed(kBitIcon);
        hadOpen = computed(kBitOpenIcon);
        icon = FIconIndex;
        openIcon = FOpenIconIndex;
    }
    InvalidateCache();
    // Deletes a parent that Parent() created, so pointers obtained from it are dead after this
    // call. A borrowed parent stays.
    if (stateBit(kStateOwnsParent)) {
        delete FParentNamespace;
        FParentNamespace = nullptr;
        setStateBit(kStateOwnsParent, false);
    }
    FShellFolder.reset();
    FShellFolderIsParents = false;
    // An item directly on the Desktop also resets the desktop directory. Its parent pointer may
    // just have been dropped above, so the second test recognises it by its single ID. The
    // comparison with this stops the directory item from resetting itself endlessly.
    if (FParentNamespace && FParentNamespace->IsDesktop() && SpecialFolderDesktopDirectory
        && SpecialFolderDesktopDirectory != this)
        SpecialFolderDesktopDirectory->InvalidateNamespace(true);
    else if (!FParentNamespace && g_pidls.IDCount(FAbsolutePIDL) == 1 && SpecialFolderDesktopDirectory
             && SpecialFolderDesktopDirectory != this)
        SpecialFolderDesktopDirectory->InvalidateNamespace(true);
    FFindData.reset();
    FFileInfo.reset();
    setStateBit(kStateFolderBindable, true);
    setStateBit(kStateFolder2Allowed, true);
    if (!refreshIcon) {
        if (hadIcon) {
            FIconIndex = icon;
            setComputed(kBitIcon);
        }
        if (hadOpen) {
            FOpenIconIndex = openIcon;
            setComputed(kBitOpenIcon);
        }
    }
}

// Stores a result found by a worker as if GetIconIndex and GetOverlayIndex had computed it, so
// neither asks again. overlayIndex must already be in the form GetOverlayIndex returns, slot plus
// one or 0.
void TNamespace::SetIconIndexByThread(int iconIndex, int overlayIndex, bool clearPending)
{
    setStateBit(kStateThreadIconLoaded, true);
    FIconIndex = iconIndex;
    FLastIconIndex = iconIndex;
    FOverlayIndex = overlayIndex;
    setComputed(kBitIcon);
    setComputed(kBitOverlay);
    if (clearPending)
        setStateBit(kStateThreadIconLoading, false);
    SetIconUpdated(true);
}

// Takes ownership. A null object counts as loaded too, which records that there is nothing to
// attach.
void TNamespace::SetAttachedObject(std::unique_ptr<TAttachedObject> object, bool clearLoading)
{
    setStateBit(kStateAttachedLoaded, true);
    FAttachedObject = std::move(object);
    if (clearLoading)
        setStateBit(kStateAttachedLoading, false);
}

// Made on first use and owned by the item. The pointer is valid until InvalidateCache drops the
// object.
TExtractImage* TNamespace::GetExtractImage()
{
    if (!FExtractImage)
        FExtractImage = std::make_unique<TExtractImage>();
    return FExtractImage.get();
}

// True when this item is the parent of ns. The IsChild forms pass the two lists in the opposite
// order, and immediate limits the test to one level.
bool TNamespace::IsParentByNamespace(const TNamespace* ns, bool immediate) const
{
    return ns && ILIsParent(FAbsolutePIDL, ns->AbsolutePIDL(), immediate);
}

bool TNamespace::IsParentByPIDL(PCItemIDList pidl, bool immediate) const
{
    return ILIsParent(FAbsolutePIDL, pidl, immediate);
}

bool TNamespace::IsChildByNamespace(const TNamespace* ns, bool immediate) const
{
    return ns && ILIsParent(ns->AbsolutePIDL(), FAbsolutePIDL, immediate);
}

bool TNamespace::IsChildByPIDL(PCItemIDList pidl, bool immediate) const
{
    return ILIsParent(pidl, FAbsolutePIDL, immediate);
}

bool TNamespace::IsOnRemovableMedia()
{
    if (g_pidls.IDCount(FAbsolutePIDL) < 2)
        return false;
    // The mount that holds the item's path decides.
    const QString path = IdListToPath(AbsoluteBytes());
    if (path.isEmpty())
        return false;
    // The item's own list may start at another place, such as a virtual folder or the home anchor.
    // Parsing its path again gives the form that starts with Computer and the mount.
    PItemIDList canonical = PathToPIDL(path);
    if (!canonical)
        return false;
    TCommonPIDLManager m;
    // [Computer][mount]: cut after the mount item.
    if (m.IDCount(canonical) > 2) {
        // Steps past two IDs and writes a terminator over the size of the third, so
        // [Computer][mount][dir][file] reads as [Computer][mount]. The block is not reallocated.
        PItemIDList p = canonical;
        p = m.NextID(m.NextID(p));
        p[0] = 0;
        p[1] = 0;
    }
    // The local item takes over the list and frees it when the function returns.
    TNamespace mount(canonical, nullptr);
    return mount.GetRemovable();
}

bool TNamespace::IsControlPanel() const
{
    // The category view is preferred when it exists. With neither folder present the answer is
    // false.
    const TNamespace* panel = SpecialFolderControlPanelCategories ? SpecialFolderControlPanelCategories
                                                                  : SpecialFolderControlPanel;
    return panel && ILIsEqual(FAbsolutePIDL, panel->AbsolutePIDL());
}

bool TNamespace::IsControlPanelChild() const
{
    return SpecialFolderControlPanel && ILIsParent(SpecialFolderControlPanel->AbsolutePIDL(), FAbsolutePIDL, true);
}

bool TNamespace::IsMyComputer() const
{
    return SpecialFolderComputer && ILIsEqual(FAbsolutePIDL, SpecialFolderComputer->AbsolutePIDL());
}

bool TNamespace::IsNetwork() const
{
    return SpecialFolderNetwork && ILIsEqual(FAbsolutePIDL, SpecialFolderNetwork->AbsolutePIDL());
}

bool TNamespace::IsUnderNetwork() const
{
    // Matches at any depth, unlike IsControlPanelChild, which wants a direct child.
    return SpecialFolderNetwork && ILIsParent(SpecialFolderNetwork->AbsolutePIDL(), FAbsolutePIDL, false);
}

PItemIDList TNamespace::ParseDisplayName(const QString& path)
{
    return PathToPIDL(path);
}

// Goes from list to path and back, so the result reflects how the path parses now. The caller owns
// it.
PItemIDList TNamespace::ReparsePIDL()
{
    return ParseDisplayName(GetNameForParsing());
}

// ---------------------------------------------------------------------------
// Sorting

namespace {
int compareNoCase(const QString& a, const QString& b)
{
    // Reduces the result to -1, 0 or 1, so callers need not care how large the difference was.
    const int c = CompareTextNoCase(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}

// Both items must share a parent, as the last ID of ns1 is read in the parent folder of ns2. ns2
// is asked because ComparePIDL puts its argument on the left, which gives the order of ns1 against
// ns2.
int TShellSortHelper::CompareIDs(int column, TNamespace* ns1, TNamespace* ns2)
{
    if (!ns1->GetParentShellFolder())
        return 0;
    int result = ns2->ComparePIDL(ns1->RelativePIDL(), false, column);
    // Equal values in another column are ordered by name, so the rows do not change places at
    // random.
    if (column > 0 && result == 0)
        result = compareNoCase(ns1->GetNameNormal(), ns2->GetNameNormal());
    return result;
}

// Puts folders before files. The comparisons below ask this first and look at their own value just
// between items of one kind.
int TShellSortHelper::CompareFolderness(TNamespace* ns1, TNamespace* ns2)
{
    const bool f1 = ns1->GetFolder(), f2 = ns2->GetFolder();
    if (f1 == f2)
        return 0;
    return f1 ? -1 : 1;
}

int TShellSortHelper::CompareSize(TNamespace* ns1, TNamespace* ns2)
{
    int c = CompareFolderness(ns1, ns2);
    if (c != 0)
        return c;
    const int64_t a = ns1->GetSizeOfFileInt64(), b = ns2->GetSizeOfFileInt64();
    // Compared and not subtracted, as the difference of two 64-bit sizes may not fit in an int.
    if (a != b)
        return a < b ? -1 : 1;
    return CompareIDs(0, ns1, ns2);
}

// The times are passed in, so one function serves all three dates. They must belong to ns1 and ns2
// in that order.
int TShellSortHelper::CompareTime(uint64_t time1, uint64_t time2, TNamespace* ns1, TNamespace* ns2)
{
    int c = CompareFolderness(ns1, ns2);
    if (c != 0)
        return c;
    if (time1 != time2)
        return time1 < time2 ? -1 : 1;
    return CompareIDs(0, ns1, ns2);
}

int TShellSortHelper::CompareStrings(const QString& str1, const QString& str2, TNamespace* ns1, TNamespace* ns2)
{
    int c = CompareFolderness(ns1, ns2);
    if (c != 0)
        return c;
    c = compareNoCase(str1, str2);
    return c != 0 ? c : CompareIDs(0, ns1, ns2);
}

int TShellSortHelper::CompareType(TNamespace* ns1, TNamespace* ns2)
{
    // FileSort decides what "type" means: the type text of the folder, or the extension of the
    // name.
    if (FileSort == fsFileType)
        return CompareStrings(ns1->GetFileType(), ns2->GetFileType(), ns1, ns2);
    const int c = CompareFolderness(ns1, ns2);
    if (c != 0)
        return c;
    // Without a file name there is no extension to compare, so such items count as equal.
    if (!ns1->GetFileSystem() || !ns2->GetFileSystem())
        return 0;
    return CompareStrings(ExtensionOf(ns1->GetNameParseAddress(), false),
                          ExtensionOf(ns2->GetNameParseAddress(), false), ns1, ns2);
}

// ---------------------------------------------------------------------------
// Links and streamable bases

void ShowCmdFromSW(int sw, TShellLinkShowCmd& showCmd)
{
    // Indexed by the number itself, so the order is fixed: 3 gives swMaximize. A number outside 0
    // to 10 leaves showCmd untouched, and the caller should set a default first.
    static const TShellLinkShowCmd kMap[] = {swHide, swShowNormal, swShowMinimized, swMaximize,
                                             swShowNoActivate, swShow, swMinimize, swShowMinNoActive,
                                             swShowNA, swRestore, swShowDefault};
    if (sw >= 0 && sw <= 10)
        showCmd = kMap[sw];
}

// Moves the modifier bits of the high byte to new positions: 0x0641 has the high byte 0x06, which
// is alt and control, and gives 3. The low byte, the key itself, is ignored.
uint8_t HotKeyModifiersFromWord(uint16_t hotKey)
{
    const uint8_t high = uint8_t(hotKey >> 8);
    uint8_t out = 0;
    if (high & 0x04) out |= 1u << 0;  // alt
    if (high & 0x02) out |= 1u << 1;  // control
    if (high & 0x08) out |= 1u << 2;  // extended key
    if (high & 0x01) out |= 1u << 3;  // shift
    return out;
}

TVXShellLink::~TVXShellLink()
{
    std::free(TargetIDList);
}

// Reads a symbolic link. On failure it returns false and clears just FileName, so the other fields
// may still describe an earlier link.
bool TVXShellLink::ReadLink(const QString& fileName)
{
    FileName = fileName;
    QByteArray target;
    if (!ReadSymlinkTargetRaw(QFile::encodeName(fileName), target)) {
        FileName.clear();
        return false;
    }
    // A target whose name does not survive decoding has no path as text (a
    // decoded one could name another file), but its list still names it.
    TargetPath = IsDecodableName(target) ? QFile::decodeName(target) : QString();
    // A symbolic link stores nothing but its target, so the remaining fields are set to neutral
    // values and do not carry over from an earlier read.
    Arguments.clear();
    WorkingDirectory.clear();
    Description.clear();
    IconLocation.clear();
    IconIndex = 0;
    HotKey = 0;
    HotKeyModifiers = 0;
    ShowCmd = swShowNormal;
    // The object can be used for several links, so the list from the previous read is freed before
    // it is replaced.
    std::free(TargetIDList);
    TargetIDList = PIDLFromBytes(CanonicalRawPathToIdList(target));
    return true;
}

// Takes the version from the caller or from the next four bytes. On a short read it throws and
// leaves streamVersion unchanged.
void StreamVersionIn(QIODevice* stream, int32_t version, bool readVerFromStream, int32_t& streamVersion)
{
    if (!readVerFromStream) {
        streamVersion = version;
        return;
    }
    int32_t v = 0;
    if (!ReadInt32(stream, v))
        throw EStreamError("stream read error");
    streamVersion = v;
}

// The write flag must match the read flag used for loading. Otherwise the reader takes the first
// bytes of data for a version, or the version for data.
void StreamVersionOut(QIODevice* stream, int32_t version, bool writeVerToStream, int32_t& streamVersion)
{
    if (writeVerToStream)
        WriteInt32(stream, version);
    streamVersion = version;
}

// Throws EStreamError and does not return null. Opening for writing empties the file at once,
// while SaveStreamFile keeps the old content until the new one is complete.
std::unique_ptr<QIODevice> OpenStreamFile(const QString& fileName, bool forWriting)
{
    // Only a regular file is read: a FIFO would block the open until some
    // other program writes to it, and a device could read without end.
    if (!forWriting) {
        const QFileInfo info(fileName);
        // A missing file passes this test and fails in open below, with the general message.
        if (info.exists() && !info.isFile())
            throw EStreamError(("cannot open " + fileName + ": not a regular file").toStdString());
    }
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(forWriting ? (QIODevice::WriteOnly | QIODevice::Truncate) : QIODevice::ReadOnly))
        throw EStreamError(("cannot open " + fileName).toStdString());
    return file;
}

void TStreamableClass::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    StreamVersionIn(stream, version, readVerFromStream, StreamVersion);
}

void TStreamableClass::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    StreamVersionOut(stream, version, writeVerToStream, StreamVersion);
}

void TStreamableClass::LoadFromFile(const QString& fileName, int32_t version, bool readVerFromStream)
{
    auto file = OpenStreamFile(fileName, false);
    LoadFromStream(file.get(), version, readVerFromStream);
}

// If fill throws, the temporary is discarded and the old file stays untouched, as nothing has been
// written or renamed by then.
void SaveStreamFile(const QString& fileName, const std::function<void(QIODevice*)>& fill)
{
    // QSaveFile writes a temporary in the same folder, syncs it and renames it over the old file on
    // commit; an uncommitted temporary is removed. The stream is made in memory once the temporary
    // exists (a file that cannot be created changes nothing), and written in one piece, unbuffered:
    // a buffered write that fails on a full disk would fail only in the commit, which QSaveFile
    // then does all the same, putting the empty temporary in the file's place.
    // The temporary is renamed over the name: a pipe or a device there (or
    // behind a link there) would be replaced by a plain file, not written.
    const QFileInfo existing(fileName);
    // A directory passes this test, and QSaveFile refuses it when it is opened.
    if (existing.exists() && !existing.isFile() && !existing.isDir())
        throw EStreamError(("cannot write " + fileName + ": not a regular file").toStdString());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EStreamError(("cannot create " + fileName + ": " + file.errorString()).toStdString());
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    fill(&buffer);
    const QByteArray& bytes = buffer.data();
    // A short write counts as a failure too. It may come without an error set, and the message
    // then names a full disk.
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("disk full");
        file.cancelWriting();
        throw EStreamError(("cannot write " + fileName + ": " + why).toStdString());
    }
    if (!file.commit())
        throw EStreamError(("cannot write " + fileName + ": " + file.errorString()).toStdString());
}

// SaveToStream writes into the memory buffer of SaveStreamFile, not into the file itself.
void TStreamableClass::SaveToFile(const QString& fileName, int32_t version, bool writeVerToStream)
{
    SaveStreamFile(fileName, [&](QIODevice* file) { SaveToStream(file, version, writeVerToStream); });
}

// The list takes ownership and returns the index of the new entry.
int TVXNameSpaceList::Add(std::unique_ptr<TNamespace> ns)
{
    m_items.push_back(std::move(ns));
    return int(m_items.size()) - 1;
}
