// Shell items: TNamespace, one object per item of the folder browser's
// namespace (the Desktop, Home, Computer, mounts, folders and files), with
// its item ID lists and lazily bound folders; the shared path routines of
// the shell layer; and the start-up that makes the special-folder items.
#pragma once

#include "shell/ShCommonObjects.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

class QMenu;
class QMimeData;
class ShellFolder;

// Raised only when an item is asked for a path the namespace cannot parse.
class EDSTInvalidFileName : public std::runtime_error {
public:
    EDSTInvalidFileName() : std::runtime_error("Trying to create a TNamespace on a non existant File object") {}
};

class EWow64RevertException : public std::runtime_error {
public:
    EWow64RevertException() : std::runtime_error("Can not reverst 64 Bit Redirection, recommend restarting application") {}
};

class TNamespace {
public:
    // Takes pidl: with the Desktop as parent it is kept as both lists; with a
    // deeper parent it is appended to the parent's list and freed; without a
    // parent it is the absolute list (nullptr and the empty list: the Desktop).
    explicit TNamespace(PItemIDList pidl = nullptr, TNamespace* parentNS = nullptr);
    ~TNamespace();
    TNamespace(const TNamespace&) = delete;
    TNamespace& operator=(const TNamespace&) = delete;

    static std::unique_ptr<TNamespace> CreateCustomNamespace(int id, TNamespace* parentNS);
    // Throws EDSTInvalidFileName for a path without an item.
    static std::unique_ptr<TNamespace> CreateFromFileName(const QString& fileName);

    PItemIDList AbsolutePIDL() const { return FAbsolutePIDL; }
    PItemIDList RelativePIDL() const { return FRelativePIDL; }
    int CustomID() const { return FCustomID; }
    bool IsDesktop() const;

    bool FreePIDLOnDestroy() const { return stateBit(kStateFreePIDL); }
    void SetFreePIDLOnDestroy(bool value) { setStateBit(kStateFreePIDL, value); }

    // The parent item, made on first use and owned by this one; the
    // Desktop's parent is another Desktop.
    TNamespace* Parent();
    // The item's own folder; for a file, its parent folder. nullptr is not
    // remembered, so the next call tries again.
    std::shared_ptr<const ShellFolder> GetShellFolder();
    std::shared_ptr<const ShellFolder> GetParentShellFolder();
    // Our folders have no second interface: nil, and never asked again.
    std::shared_ptr<const ShellFolder> GetShellFolder2();

    std::unique_ptr<TNamespace> Clone(bool freePIDLOnDestroy) const;
    // -1, 0 or 1 through the parent folder's order; -1 for nil and for lists
    // of another depth or parent.
    int ComparePIDL(PCItemIDList pidl, bool isAbsolutePIDL, int column = 0);

    // The item as a relative list of one item in its parent folder.
    QByteArray RelativeBytes() const;
    QByteArray AbsoluteBytes() const;

protected:
    // State bits.
    static constexpr int kStateFreePIDL = 0;
    static constexpr int kStateOwnsParent = 3;
    static constexpr int kStateFolderBindable = 4;
    static constexpr int kStateFolder2Allowed = 5;
    static constexpr int kStateDetailsAllowed = 6;

    bool stateBit(int bit) const { return (FStates >> bit) & 1u; }
    void setStateBit(int bit, bool on) { FStates = on ? (FStates | (1u << bit)) : (FStates & ~(1u << bit)); }

    PItemIDList FAbsolutePIDL = nullptr;
    PItemIDList FRelativePIDL = nullptr;
    TNamespace* FParentNamespace = nullptr;
    uint32_t FStates = 0;
    int FIconIndex = -1;
    int FOpenIconIndex = -1;
    int FOverlayIndex = -1;
    int FOverlayIconIndex = -1;
    int FLastIconIndex = -1;
    int FCustomID = -1;
    std::shared_ptr<const ShellFolder> FShellFolder;

private:
    struct CustomTag {};
    explicit TNamespace(CustomTag) {}
    void init(PItemIDList pidl, TNamespace* parentNS);
};

using TNamespaceArray = QList<TNamespace*>;
using TPIDLArray = QList<PItemIDList>;

// ---- Shared routines ----

// Shell calls get no owner window here.
inline uintptr_t ShellOwnerWindow(const TNamespace* = nullptr) { return 0; }
// No file-system redirection exists here: both do nothing.
inline void* DisableRedirection() { return nullptr; }
inline void RevertRedirection(void*) {}

// Colours for encrypted (kind 0) and compressed (kind 1) items, as 0x00BBGGRR;
// the window-text system colour (0xFF000008) for other kinds.
uint32_t ExplorerAltColor(int kind);

// Every occurrence of oldPattern replaced by newPattern, ignoring case.
QString ReplaceText(const QString& text, const QString& oldPattern, const QString& newPattern);
// Replaces the folder macros ("%temp%", "%personal%", ...) and %VARIABLE%s of
// the environment, keeping the case of what is inserted; true when the
// path changed.
bool ExpandPathMacros(QString& path);
// A new item for a special-folder name or a path with macros; a plain path
// without macros gives none (see the function's callers).
bool PathToNamespace(const QString& path, std::unique_ptr<TNamespace>& ns);
// A new absolute list owned by the caller, or nullptr.
PItemIDList PathToPIDL(const QString& path, uintptr_t ownerWindow = 0, bool bringToFront = false);
bool ResolveShellEntryPoints();
// The folder, open folder, unknown file, link emblem and documents images.
int DefaultSystemImageIndex(int kind);

TPIDLArray NamespacesToPIDLs(const TNamespaceArray& items);
TNamespaceArray NamespacesToList(const TNamespaceArray& items);
void SortPIDLArray(TPIDLArray& pidls, const ShellFolder& folder, int first, int last);
void SortPIDLList(QList<PItemIDList>& pidls, const ShellFolder& folder, int first, int last, int column);

// Trashes (allowUndo) or deletes the file-system items of the data's "Shell
// IDList Array"; virtual items are left alone.
bool DeleteDataObjectFiles(const QMimeData* data, uintptr_t ownerWindow, bool allowUndo, bool removeNested);
// Whether the data (the clipboard when nullptr) holds a format the shell can paste.
bool PasteFormatAvailable(const QMimeData* data = nullptr);

// Finds a command of the menu by verb ("SHELL_DEFAULT": the default action):
// commandOffset is its id - 1, or -1 with verbOut the verb itself when none
// matches. Actions carry their id in data() and their verb in the "verb" property.
void ResolveMenuVerb(QMenu* menu, const QString& verb, int& commandOffset, QString& verbOut);

enum TShellContextMenuFlag : uint32_t {
    cmfCanRename = 1u << 0,
    cmfDefaultOnly = 1u << 1,
    cmfExplore = 1u << 2,
    cmfExtendedVerbs = 1u << 3,
    cmfIncludeStatic = 1u << 4,
    cmfItemMenu = 1u << 5,
    cmfNoDefault = 1u << 6,
    cmfNormal = 1u << 7,
    cmfNoVerbs = 1u << 8,
    cmfVerbsOnly = 1u << 9,
};
uint32_t CMFToContextMenuFlags(uint32_t cmf);

// ---- Globals made at start-up ----

extern TCommonPIDLManager* GlobalPIDLManager;
extern bool UseShellOwnerWindow;
extern int32_t DefaultDetailColumnWidths[37];

extern TNamespace* SpecialFolderDesktop;
extern TNamespace* SpecialFolderRecycleBin;
extern TNamespace* SpecialFolderDesktopDirectory;
extern TNamespace* SpecialFolderComputer;
extern TNamespace* SpecialFolderPrinters;
extern TNamespace* SpecialFolderHistory;
extern TNamespace* SpecialFolderControlPanel;
extern TNamespace* SpecialFolderControlPanelCategories;
extern TNamespace* SpecialFolderNetwork;
extern TNamespace* SpecialFolderTemplates;
extern TNamespace* SpecialFolderDocuments;
extern TNamespace* SpecialFolderFavorites;
extern TNamespace* SpecialFolderAppData;
extern TNamespace* SpecialFolderPrograms;
extern TNamespace* SpecialFolderGames;
extern TNamespace* SpecialFolderLibraries;

// Runs once on the GUI thread before the first explorer control; a second
// call does nothing. Shutdown frees every global.
void ShellLibraryStartup();
void ShellLibraryShutdown();
bool ShellLibraryStarted();

// The folder a CSIDL number names, as a new absolute list, or nullptr when
// the number has no folder here.
PItemIDList SpecialFolderPIDL(int csidl);
