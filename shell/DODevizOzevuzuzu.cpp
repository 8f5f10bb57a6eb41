// Shell items, the shared path routines and the shell layer's start-up.
#include "shell/DODevizOzevuzuzu.h"

#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/ShCommonUtilities.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

TCommonPIDLManager g_pidls;  // for this unit's own list work

PItemIDList newEmptyList()
{
    auto* p = static_cast<PItemIDList>(std::calloc(1, 2));
    return p;
}

PItemIDList fromBytes(const QByteArray& bytes)
{
    if (bytes.size() < 2)
        return nullptr;
    auto* p = static_cast<PItemIDList>(std::malloc(size_t(bytes.size())));
    if (p)
        std::memcpy(p, bytes.constData(), size_t(bytes.size()));
    return p;
}

QByteArrayView listView(PCItemIDList pidl)
{
    return pidl ? QByteArrayView(pidl, g_pidls.PIDLSize(pidl)) : QByteArrayView();
}

bool isExistingDirectory(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString parsingName(const TNamespace* ns)
{
    return ns ? IdListToPath(listView(ns->AbsolutePIDL())) : QString();
}

} // namespace

// ---------------------------------------------------------------------------

TNamespace::TNamespace(PItemIDList pidl, TNamespace* parentNS)
{
    init(pidl, parentNS);
}

void TNamespace::init(PItemIDList pidl, TNamespace* parentNS)
{
    FParentNamespace = parentNS;
    setStateBit(kStateFolderBindable, true);
    setStateBit(kStateFolder2Allowed, true);
    setStateBit(kStateDetailsAllowed, true);
    SetFreePIDLOnDestroy(true);
    if (parentNS && !parentNS->IsDesktop()) {
        FAbsolutePIDL = g_pidls.AppendPIDL(parentNS->AbsolutePIDL(), pidl);
        g_pidls.FreePIDL(pidl);
        FRelativePIDL = g_pidls.GetPointerToLastID(FAbsolutePIDL);
        return;
    }
    if (!pidl)
        pidl = newEmptyList();
    FAbsolutePIDL = pidl;
    FRelativePIDL = parentNS ? pidl : g_pidls.GetPointerToLastID(pidl);
}

TNamespace::~TNamespace()
{
    if (FreePIDLOnDestroy())
        g_pidls.FreePIDL(FAbsolutePIDL);
    if (stateBit(kStateOwnsParent))
        delete FParentNamespace;
}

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
    return listView(FAbsolutePIDL).toByteArray();
}

QByteArray TNamespace::RelativeBytes() const
{
    if (!FRelativePIDL)
        return {};
    return listView(FRelativePIDL).toByteArray();
}

TNamespace* TNamespace::Parent()
{
    if (FParentNamespace)
        return FParentNamespace;
    if (!FAbsolutePIDL)
        return nullptr;
    PItemIDList copy = g_pidls.CopyPIDL(FAbsolutePIDL);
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

std::shared_ptr<const ShellFolder> TNamespace::GetShellFolder()
{
    if (!FShellFolder && FAbsolutePIDL) {
        // A folder binds itself; anything else answers through its parent.
        FShellFolder = ShellFolder::BindList(listView(FAbsolutePIDL));
        if (!FShellFolder && !IsDesktop()) {
            TNamespace* parent = Parent();
            if (parent)
                FShellFolder = ShellFolder::BindList(listView(parent->AbsolutePIDL()));
        }
    }
    return FShellFolder;
}

std::shared_ptr<const ShellFolder> TNamespace::GetParentShellFolder()
{
    TNamespace* parent = Parent();
    return parent ? parent->GetShellFolder() : nullptr;
}

std::shared_ptr<const ShellFolder> TNamespace::GetShellFolder2()
{
    setStateBit(kStateFolder2Allowed, false);
    return nullptr;
}

std::unique_ptr<TNamespace> TNamespace::Clone(bool freePIDLOnDestroy) const
{
    auto ns = std::make_unique<TNamespace>(g_pidls.CopyPIDL(FAbsolutePIDL), nullptr);
    ns->SetFreePIDLOnDestroy(freePIDLOnDestroy);
    return ns;
}

int TNamespace::ComparePIDL(PCItemIDList pidl, bool isAbsolutePIDL, int column)
{
    if (!pidl)
        return -1;
    if (column < 0)
        column = 0;
    if (g_pidls.IsDesktopFolder(pidl) && IsDesktop())
        return 0;
    const auto folder = GetParentShellFolder();
    if (!folder)
        return 0;
    if (!isAbsolutePIDL)
        return folder->compareIDs(column, listView(pidl), listView(FRelativePIDL));
    if (g_pidls.IDCount(pidl) != g_pidls.IDCount(FAbsolutePIDL))
        return -1;
    if (!ILIsParent(Parent()->AbsolutePIDL(), pidl, true))
        return -1;
    return folder->compareIDs(column, listView(g_pidls.GetPointerToLastID(pidl)), listView(FRelativePIDL));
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

QString ReplaceText(const QString& text, const QString& oldPattern, const QString& newPattern)
{
    QString out = text;
    if (!oldPattern.isEmpty())
        out.replace(oldPattern, newPattern, Qt::CaseInsensitive);
    return out;
}

bool ExpandPathMacros(QString& path)
{
    const QString original = path;
    struct Macro { const char* name; QString value; };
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
        path = ReplaceText(path, QLatin1String(m.name), StripTrailingDelimiter(m.value, false));
    }
    path = StripTrailingDelimiter(ExpandForUser(path), false);
    path = StripTrailingDelimiter(ExpandEnvironment(path), false);
    return path != original;
}

bool PathToNamespace(const QString& path, std::unique_ptr<TNamespace>& ns)
{
    ns.reset();
    PItemIDList pidl = nullptr;
    const QString lower = path.toLower();
    struct Whole { const char* name; TNamespace* const* folder; };
    const Whole wholes[] = {
        {"%desktop%", &SpecialFolderDesktop}, {"%network%", &SpecialFolderNetwork},
        {"%printer%", &SpecialFolderPrinters}, {"%drives%", &SpecialFolderComputer},
        {"%mycomputer%", &SpecialFolderComputer},
    };
    bool whole = false;
    for (const Whole& w : wholes) {
        if (lower == QLatin1String(w.name)) {
            whole = true;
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

PItemIDList PathToPIDL(const QString& path, uintptr_t /*ownerWindow*/, bool /*bringToFront*/)
{
    return fromBytes(ShellFolder::Desktop()->parseDisplayName(path));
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
    case 4: return 1;   // the documents folder draws as a folder
    default: return -1;
    }
}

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

void SortPIDLList(QList<PItemIDList>& pidls, const ShellFolder& folder, int first, int last, int column)
{
    if (first < 0 || last >= pidls.size() || first >= last)
        return;
    // The folder's order is a strict total order, so any correct sort gives
    // the same sequence.
    std::sort(pidls.begin() + first, pidls.begin() + last + 1, [&](PItemIDList a, PItemIDList b) {
        return folder.compareIDs(column, listView(a), listView(b)) < 0;
    });
}

void SortPIDLArray(TPIDLArray& pidls, const ShellFolder& folder, int first, int last)
{
    SortPIDLList(pidls, folder, first, last, 0);
}

bool DeleteDataObjectFiles(const QMimeData* data, uintptr_t /*ownerWindow*/, bool allowUndo, bool removeNested)
{
    if (!data)
        return false;
    QList<QByteArray> lists;
    if (!shellids::ReadCida(data->data(QLatin1String(shellids::kShellIdListMimeType)), lists))
        return false;
    std::vector<std::unique_ptr<TNamespace>> owned;
    QList<TNamespace*> items;
    for (const QByteArray& list : lists) {
        owned.push_back(std::make_unique<TNamespace>(fromBytes(list), nullptr));
        items.append(owned.back().get());
    }
    if (removeNested)
        RemoveDuplicateNamespaces(items);
    QStringList paths;
    for (TNamespace* ns : items) {
        const auto folder = ns->GetParentShellFolder();
        if (!folder)
            continue;
        if (folder->getAttributesOf(ns->RelativeBytes(), SFGAO_FILESYSTEM) & SFGAO_FILESYSTEM)
            paths.append(IdListToPath(ns->AbsoluteBytes()));
    }
    bool ok = true;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QFileInfo fi(path);
        if (allowUndo)
            ok = QFile::moveToTrash(path) && ok;
        else if (fi.isDir() && !fi.isSymLink())
            ok = QDir(path).removeRecursively() && ok;
        else
            ok = QFile::remove(path) && ok;
    }
    return ok;
}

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

void ResolveMenuVerb(QMenu* menu, const QString& verb, int& commandOffset, QString& verbOut)
{
    commandOffset = -1;
    verbOut.clear();
    if (!menu || verb.isEmpty())
        return;
    QString wanted = verb;
    const QAction* defaultAction = menu->defaultAction();
    if (wanted == QLatin1String("SHELL_DEFAULT") && defaultAction) {
        const QString v = defaultAction->property("verb").toString();
        if (v.isEmpty()) {
            commandOffset = defaultAction->data().toInt() - 1;
            verbOut = verb;
            return;
        }
        wanted = v;
    }
    for (const QAction* a : menu->actions()) {
        const int id = a->data().toInt();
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
bool UseShellOwnerWindow = true;
int32_t DefaultDetailColumnWidths[37] = {};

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

bool g_started = false;

constexpr int32_t kDefaultWidths[37] = {
    180, 96, 120, 120, 60, 180, 120, 120, 120, 120, 120, 120, 120, 60, 120, 120, 120, 120, 120,
    120, 72, 90, 102, 30, 30, 108, 60, 48, 180, 180, 180, 180, 180, 180, 180, 180, 180};

PItemIDList pathPIDL(const QByteArray& raw)
{
    return raw.isEmpty() ? nullptr : PathToPIDL(QFile::decodeName(raw));
}

} // namespace

PItemIDList SpecialFolderPIDL(int csidl)
{
    using namespace shellids;
    switch (csidl) {
    case 0: return newEmptyList();
    case 5: return pathPIDL(ShellPlaces::UserDir("DOCUMENTS", "Documents"));
    case 10: return fromBytes(MakeList({VirtualItem(vfTrash)}));
    case 16: return pathPIDL(ShellPlaces::DesktopDirectory());
    case 17: return fromBytes(MakeList({VirtualItem(vfComputer)}));
    case 18:
    case 19: return fromBytes(MakeList({VirtualItem(vfNetwork)}));
    case 20: return pathPIDL(ShellPlaces::DataHome() + "/fonts");
    case 21: return pathPIDL(ShellPlaces::UserDir("TEMPLATES", "Templates"));
    case 26: return pathPIDL(ShellPlaces::ConfigHome());
    case 28: return pathPIDL(ShellPlaces::DataHome());
    case 32: return pathPIDL(ShellPlaces::CacheHome());
    case 39: return pathPIDL(ShellPlaces::UserDir("PICTURES", "Pictures"));
    case 40: return fromBytes(MakeList({AnchorItem(ShellPlaces::Home())}));
    default: return nullptr;
    }
}

void ShellLibraryStartup()
{
    if (g_started)
        return;
    g_started = true;
    std::copy(std::begin(kDefaultWidths), std::end(kDefaultWidths), DefaultDetailColumnWidths);
    ResolveShellEntryPoints();
    GlobalPIDLManager = new TCommonPIDLManager();
    auto make = [](int csidl) -> TNamespace* {
        if (csidl < 0)
            return nullptr;
        PItemIDList pidl = SpecialFolderPIDL(csidl);
        if (!pidl)
            return nullptr;
        auto* ns = new TNamespace(pidl, nullptr);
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

void ShellLibraryShutdown()
{
    if (!g_started)
        return;
    for (TNamespace** g : {&SpecialFolderGames, &SpecialFolderDesktop, &SpecialFolderRecycleBin,
                           &SpecialFolderDesktopDirectory, &SpecialFolderComputer, &SpecialFolderHistory,
                           &SpecialFolderPrinters, &SpecialFolderControlPanel, &SpecialFolderNetwork,
                           &SpecialFolderTemplates, &SpecialFolderDocuments, &SpecialFolderFavorites,
                           &SpecialFolderAppData, &SpecialFolderPrograms, &SpecialFolderLibraries,
                           &SpecialFolderControlPanelCategories}) {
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
