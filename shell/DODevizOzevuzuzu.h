// Shell items: TNamespace, one object per item of the folder browser's
// namespace (the Desktop, Home, Computer, mounts, folders and files), with
// its item ID lists and lazily bound folders; the shared path routines of
// the shell layer; and the start-up that makes the special-folder items.
#pragma once

#include "shell/ShCommonObjects.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QMenu;
class QMimeData;
class QPoint;
class QWidget;
class ShellFolder;
struct ShellFindData;
class TNamespace;
class TFolderDropTarget;
class TCommonDataObject;
class TVXShellLink;

// The item filter of an enumeration (bit order as stored).
enum TFileObject : uint16_t {
    foFolders = 1u << 0,
    foNonFolders = 1u << 1,
    foHidden = 1u << 2,
    foShareable = 1u << 3,
    foNetworkPrinters = 1u << 4,
    foInitOnFirstNext = 1u << 5,
    foStorage = 1u << 6,
    foNavigationEnum = 1u << 7,
    foFastItems = 1u << 8,
    foFlatList = 1u << 9,
    foEnableAsync = 1u << 10,
    foIncludeSuperHidden = 1u << 11,
};
using TFileObjects = uint16_t;
// The kinds this machine can list: what FileObjectsToSHCONTF keeps of a set.
TFileObjects NormalizeFileObjects(TFileObjects objects);
uint32_t FileObjectsToSHCONTF(TFileObjects objects);

// Called per child: the child list (relative, owned by the callback from
// here on), the enumerated item, the caller's data and a stop flag; true
// counts the child.
using TEnumChildCallback =
    std::function<bool(uintptr_t ownerWindow, PItemIDList childPIDL, TNamespace* parent, void* data, bool& stop)>;
using TEnumStartCallback = std::function<void(TNamespace* parent)>;
bool DefaultEnumChildCallback(uintptr_t ownerWindow, PItemIDList childPIDL, TNamespace* parent, void* data, bool& stop);

// An object a control hangs on an item; the item owns it.
class TAttachedObject {
public:
    virtual ~TAttachedObject() = default;
};

// Thumbnail settings of an item.
struct TExtractImage {
    uint32_t Flags = 0x20;
    int Width = 200;
    int Height = 200;
    int ColorDepth = 32;
};

// Drop effects.
enum : uint32_t { DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4 };
// Key-state bits of a drag.
enum : uint32_t { MK_SHIFT = 0x4, MK_CONTROL = 0x8 };
// Attribute bits of the find data (the values callers test).
enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_SYSTEM = 0x4,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_TEMPORARY = 0x100,
    FILE_ATTRIBUTE_SPARSE_FILE = 0x200,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
    FILE_ATTRIBUTE_COMPRESSED = 0x800,
    FILE_ATTRIBUTE_OFFLINE = 0x1000,
    FILE_ATTRIBUTE_ENCRYPTED = 0x4000,
};

// Raised only when an item is asked for a path the namespace cannot parse.
class EDSTInvalidFileName : public std::runtime_error {
public:
    EDSTInvalidFileName() : std::runtime_error("Trying to create a TNamespace on a non existant File object") {}
};

class EWow64RevertException : public std::runtime_error {
public:
    EWow64RevertException() : std::runtime_error("Can not reverst 64 Bit Redirection, recommend restarting application") {}
};

// One column's cached text and state of an item (flags: bit 0 text loaded,
// bit 1 state loaded, bit 2 a thread loads it, bit 3 a thread loaded it).
struct TDetailsOfCacheRec {
    uint8_t Flags = 0;
    QString Text;
    uint8_t State = 0;
};
using TVisibleColumnIndexArray = std::vector<uint16_t>;

// The callbacks of a shown context menu: before it shows (allow preset
// True), after a command was picked (handled preset False; True keeps the
// command from running), and last, always (id 0 and "" when dismissed).
using TContextMenuShowCallback = std::function<void(TNamespace* ns, QMenu* menu, bool& allow)>;
using TContextMenuCmdCallback = std::function<void(TNamespace* ns, const QString& verb, int menuItemID, bool& handled)>;
using TContextMenuAfterCmdCallback =
    std::function<void(TNamespace* ns, const QString& verb, int menuItemID, bool successful)>;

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

    // ---- Names and texts ----
    QString GetNameAddressbar();
    QString GetNameAddressbarInFolder();
    QString GetNameForEditing();
    QString GetNameForEditingInFolder();
    QString GetNameForParsing();
    QString GetNameForParsingInFolder();
    QString GetNameInFolder();
    QString GetNameNormal();
    QString GetNameParseAddress();
    QString GetNameParseAddressInFolder();
    QString GetFileName();
    QString GetShortFileName();
    QString GetExtension();
    QString GetFileType();
    QString GetInfoTip();
    QString GetAttributesString();
    QString DisplayNameOf(uint32_t flags);
    void LoadFileTypeInfo();
    QString BuildAttributeString(bool upperCase);

    // ---- Attributes ----
    bool TestAttributesOf(uint32_t mask);
    bool GetBrowsable();
    bool GetCanCopy();
    bool GetCanDelete();
    bool GetCanLink();
    bool GetCanMove();
    bool GetCanRename();
    bool GetFileSysAncestor();
    bool GetFileSystem();
    bool GetFolder();
    bool GetGhosted();
    bool GetLink();
    bool GetCanMoniker() { return TestAttributesOf(0x400000); }
    bool GetHasStorage() { return TestAttributesOf(0x400000); }
    bool GetStream() { return TestAttributesOf(0x400000); }
    bool GetEncrypted();
    bool GetHasPropSheet();
    bool GetHasSubFolder();
    bool GetIsSlow();
    bool GetNewContent();
    bool GetNonEnumerated();
    bool GetReadOnly();
    bool GetRemovable();
    bool GetShare();
    bool GetStorage();
    bool GetStorageAncestor();
    bool GetDropTarget();

    // ---- Find data: attributes, times, sizes ----
    void LoadFindData();
    bool HasFindData() const { return bool(FFindData); }
    uint32_t FileAttributes();  // the FILE_ATTRIBUTE bits; 0 without find data
    bool GetArchive();
    bool GetCompressed();
    bool GetDirectory();
    bool GetHidden();
    bool GetNormal();
    bool GetOffLine();
    bool GetReadOnlyFile();
    bool GetReparsePoint();
    bool GetSparseFile();
    bool GetSystem();
    bool GetTemporary();
    void RefreshFileTimes();
    uint64_t GetCreationTimeRaw();
    uint64_t GetLastAccessTimeRaw();
    uint64_t GetLastWriteTimeRaw();
    double GetCreationDateTime();
    double GetLastAccessDateTime();
    double GetLastWriteDateTime();
    QString GetCreationTime();
    QString GetLastAccessTime();
    QString GetLastWriteTime();
    int64_t GetSizeOfFileInt64();
    QString GetSizeOfFile();
    QString GetSizeOfFileKB();
    QString GetSizeOfFileDiskUsage();
    int64_t FolderSize(bool refresh, bool recursive);

    // ---- Icons ----
    int GetIconIndex(bool openIcon, int iconSize, bool forceLoad = false);
    int GetOverlayIndex();
    int GetOverlayIconIndex();
    int ItemIconIndex(bool openIcon, int iconSize);
    bool GetThreadIconLoaded() const { return stateBit(kStateThreadIconLoaded); }
    bool GetThreadIconLoading() const { return stateBit(kStateThreadIconLoading); }
    bool GetIconUpdated() const { return stateBit(kStateIconUpdated); }

    // ---- Other answers ----
    uint8_t GetDescriptionID() { return 0; }
    bool GetDetailsSupported() { return false; }
    uint32_t DragEffect(uint32_t keyState);
    static bool CanCopyAll(const QList<TNamespace*>& items);
    static bool CanCutAll(const QList<TNamespace*>& items);
    static bool CanDeleteAll(const QList<TNamespace*>& items);
    static bool CanPasteToAll(const QList<TNamespace*>& items);
    static bool CanRenameAll(const QList<TNamespace*>& items);
    static bool CanShowPropertiesAll(const QList<TNamespace*>& items);
    bool GetSubFolders() { return HasChildrenOfKind(0xA0); }
    bool GetSubItems() { return HasChildrenOfKind(0xE0); }
    bool GetSubFoldersEx(uint32_t flags) { return HasChildrenOfKind(flags); }
    bool GetSubItemsEx(uint32_t flags) { return HasChildrenOfKind(flags); }
    TAttachedObject* GetAttachedObject() const { return FAttachedObject.get(); }
    void FreeAttachedObject();

    // ---- Enumeration ----
    int EnumerateChildren(uintptr_t ownerWindow, bool folders, bool nonFolders, bool includeHidden,
                          const TEnumChildCallback& callback, void* data);
    int EnumerateChildrenEx(uintptr_t ownerWindow, TFileObjects objects, const TEnumChildCallback& callback,
                            void* data, const TEnumStartCallback& start = {});
    bool HasChildrenOfKind(uint32_t shcontf);
    bool Valid();
    bool OkToBrowse(bool showExplorerMessage);
    void InvalidateRelativePIDL(TFileObjects objects);
    bool IsRecycleBin();

    // ---- Cache reset, background setters, relations ----
    void InvalidateCache();
    void InvalidateNamespace(bool refreshIcon = true);
    void SetIconIndexByThread(int iconIndex, int overlayIndex, bool clearPending);
    void SetIconThreadLoading(bool value) { setStateBit(kStateThreadIconLoading, value); }
    void SetIconUpdated(bool value) { setStateBit(kStateIconUpdated, value); }
    void SetAttachedObject(std::unique_ptr<TAttachedObject> object, bool clearLoading);
    bool AttachedObjectLoaded() const { return stateBit(kStateAttachedLoaded); }
    bool AttachedObjectLoading() const { return stateBit(kStateAttachedLoading); }
    void SetAttachedObjectLoading(bool value) { setStateBit(kStateAttachedLoading, value); }
    // A background thread's marks on a column's cached text; they live in
    // the column's cache entry, so every reset of the cache drops them, and
    // only the parent's columns have any.
    bool GetThreadedDetailLoaded(int column);
    bool GetThreadedDetailLoading(int column);
    void SetThreadedDetailLoaded(int column, bool value);
    void SetThreadedDetailLoading(int column, bool value);
    // Our folders offer none of these.
    void* CategoryProviderInterface() { return nullptr; }
    void* BrowserFrameOptionsInterface() { return nullptr; }
    void* QueryAssociationsInterface() { return nullptr; }
    TExtractImage* GetExtractImage();
    // The clipboard and drag data of the item itself, and of several items
    // (the caller owns it).
    std::unique_ptr<TCommonDataObject> GetDataObjectInterface();
    std::unique_ptr<TCommonDataObject> DataObjectMulti(const QList<TNamespace*>& items);
    // The link a link item names, read on first use and kept until the
    // item's cache is reset; nullptr for any other item or a link that
    // cannot be read.
    TVXShellLink* GetShellLink();

    // ---- Drops onto the item ----
    // The item's drop target (our folder drop handler), bound on first use
    // and kept until the drag that uses it leaves or drops; nullptr for an
    // item that takes no drops.
    TFolderDropTarget* GetDropTargetInterface();
    // Forwarded to the drop target; without one the effect is none and the
    // answer 0. effect comes in as the effects allowed (DROPEFFECT bits)
    // and goes out as the one chosen. A leave or a drop lets the target go,
    // so the next drag binds a fresh one.
    int32_t DragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect);
    int32_t DragOver(Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect);
    int32_t DragLeave();
    int32_t Drop(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect);

    bool IsParentByNamespace(const TNamespace* ns, bool immediate) const;
    bool IsParentByPIDL(PCItemIDList pidl, bool immediate) const;
    bool IsChildByNamespace(const TNamespace* ns, bool immediate) const;
    bool IsChildByPIDL(PCItemIDList pidl, bool immediate) const;
    bool IsOnRemovableMedia();
    bool IsControlPanel() const;
    bool IsControlPanelChild() const;
    bool IsMyComputer() const;
    bool IsNetwork() const;
    bool IsUnderNetwork() const;
    static PItemIDList ParseDisplayName(const QString& path);
    PItemIDList ReparsePIDL();

    // ---- Actions (never overwriting anything) ----
    // Renames the item in its folder; true once it carries its new list.
    bool SetNameOf(const QString& newName);
    // Opens the item with the desktop's default application ("xdg-open");
    // folders only with executeFolder, links to folders only with
    // executeFolderShortCut.
    bool ShellExecuteNamespace(const QString& workingDir, const QString& cmdLineArgument,
                               bool executeFolder = false, bool executeFolderShortCut = false,
                               bool runInThread = true);
    bool VerifyPIDLRelationship(const QList<TNamespace*>& items, bool silent);
    // Pastes the clipboard into each of the folders given (the Desktop: the
    // desktop folder); as links with asShortcut.
    bool Paste(const QList<TNamespace*>& targets, bool asShortcut);
    // Copies, moves (a cut, or a move drop) or links what data names into
    // this folder. Names that exist there are skipped and reported once.
    bool PasteData(const QMimeData* data, bool asShortcut, bool forceMove = false);
    static bool Copy(const QList<TNamespace*>& items);
    static bool Cut(const QList<TNamespace*>& items);
    // To the trash (allowUndo) or for good; links are removed, never followed.
    static bool Delete(const QList<TNamespace*>& items, bool allowUndo);

    // ---- Verbs and context menus (shell/ContextMenus.cpp) ----
    // Runs a verb ("SHELL_DEFAULT" the default one) over siblings given by
    // their relative lists (none: the item itself) without a menu.
    // shiftState: 0 reads the Shift key, 1 not shifted, other values shifted.
    bool ExecuteContextMenuVerb(QWidget* owner, const QString& verb, const QList<PItemIDList>& pidls = {},
                                uint8_t shiftState = 0, const QString& arguments = {});
    bool ShowContextMenu(QWidget* owner, const TContextMenuShowCallback& showCallback,
                         const TContextMenuCmdCallback& cmdCallback, const TContextMenuAfterCmdCallback& afterCallback,
                         const QPoint* position, QMenu* customShellSubMenu = nullptr,
                         const QString& customSubMenuCaption = {});
    // Items of one folder share its menu; items of several go to the
    // multi-parent menu.
    bool ShowContextMenuMulti(QWidget* owner, const TContextMenuShowCallback& showCallback,
                              const TContextMenuCmdCallback& cmdCallback,
                              const TContextMenuAfterCmdCallback& afterCallback, const QList<TNamespace*>& items,
                              const QPoint* position, QMenu* customShellSubMenu, const QString& customSubMenuCaption,
                              TNamespace* focusedNamespace, bool pasteMenuItem, bool renameMenuItem,
                              bool shortCutMenuItem);
    bool ShowContextMenuOfPIDLs(QWidget* owner, const TContextMenuShowCallback& showCallback,
                                const TContextMenuCmdCallback& cmdCallback,
                                const TContextMenuAfterCmdCallback& afterCallback, const QList<PItemIDList>& pidls,
                                const QPoint* position, QMenu* customShellSubMenu,
                                const QString& customSubMenuCaption);
    static bool MultiParentVerb(QWidget* owner, const QString& verb, const QList<TNamespace*>& items,
                                uint8_t shiftState);
    // Through the desktop's file manager; false when none answers.
    bool ShowPropertySheet(QWidget* owner);
    bool ShowPropertySheetMulti(QWidget* owner, const QList<TNamespace*>& items, bool useMultiFileProperties,
                                bool assumeSiblings);
    // The verb and help text of a command of the menu being shown ("" for none).
    QString ContextMenuVerb(int id) const;
    QString ContextMenuItemHelp(int id) const;
    QMenu* ActiveContextMenu() const;

    // ---- Detail columns (shell/ColumnDetails.cpp) ----
    // Our folders describe no columns of their own: every item has the five
    // built-in ones (Name, Size, Type, Modified, Attributes).
    int DetailsSupportedColumns();
    bool DetailsValidIndex(int column);
    QString DetailsColumnTitle(int column);
    int DetailsAlignment(int column);  // 0 left, 1 right, 2 centre
    uint8_t DetailsGetDefaultColumnState(int column);
    TVisibleColumnIndexArray DetailsSupportedVisibleColumns();
    QString DetailsOf(int column);
    QString DetailsOfEx(int column);
    static QString DetailsDefaultColumnTitle(int column);
    QString DetailsDefaultOf(int column);
    static int DetailsDefaultSupportedColumns() { return 5; }
    void EnsureDetailsCache();
    void ClearDetailsCache(bool clearTexts);
    // The entry of one of the parent's columns (nullptr for another column).
    TDetailsOfCacheRec* detailsEntry(int column);
    bool UseLibraryDelegate() { return false; }  // no library folders here
    bool IsUnderLibraries() { return false; }

    int IconIndexCached() const { return FIconIndex; }
    int LastIconIndex() const { return FLastIconIndex; }

protected:
    // State bits.
    static constexpr int kStateFreePIDL = 0;
    static constexpr int kStateOwnsParent = 3;
    static constexpr int kStateFolderBindable = 4;
    static constexpr int kStateFolder2Allowed = 5;
    static constexpr int kStateDetailsAllowed = 6;
    static constexpr int kStateThreadIconLoaded = 7;
    static constexpr int kStateThreadIconLoading = 8;
    static constexpr int kStateAttachedLoaded = 9;
    static constexpr int kStateAttachedLoading = 10;
    static constexpr int kStateIconUpdated = 14;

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
    // FShellFolder is the parent's folder (the item is not a folder, or its
    // own folder could not be bound).
    bool FShellFolderIsParents = false;
    // The item's own folder only: what it lists and probes for children.
    std::shared_ptr<const ShellFolder> ownShellFolder();

    // Cache: computed bits say a value is known; value bits hold the cached
    // attribute answers.
    uint32_t FComputed = 0;
    uint32_t FValues = 0;
    QString FNameInFolder, FNameNormal, FNameParseAddress, FFileType;
    QString FCreationTime, FLastAccessTime, FLastWriteTime, FSizeOfFile, FSizeOfFileKB;
    int64_t FSizeOfFileInt64 = 0;
    int64_t FFolderSize = 0;
    std::unique_ptr<ShellFindData> FFindData;
    std::unique_ptr<QString> FFileInfo;
    std::unique_ptr<TExtractImage> FExtractImage;
    std::unique_ptr<TVXShellLink> FShellLink;
    std::shared_ptr<TFolderDropTarget> FDropTarget;
    std::unique_ptr<TAttachedObject> FAttachedObject;
    std::optional<bool> FIsRecycleBin;
    // Cleared by the menu's end even when this item outlives its owner's.
    QPointer<QMenu> FActiveContextMenu;
    std::vector<TDetailsOfCacheRec> FDetailsCache;
    int FDetailsColumnCount = 0;

    bool computed(int bit) const { return (FComputed >> bit) & 1u; }
    void setComputed(int bit, bool on = true) { FComputed = on ? (FComputed | (1u << bit)) : (FComputed & ~(1u << bit)); }
    bool cachedAttribute(int computedBit, int valueBit, uint32_t mask);
    bool hasFileSize();
    QString cachedName(int bit, QString& cache, uint32_t flags);
    QString timeText(int bit, QString& cache, uint64_t (TNamespace::*raw)());

private:
    struct CustomTag {};
    explicit TNamespace(CustomTag);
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

// Where the shell layer reports a failed action (caption, text): a warning
// box by default; tests put a recorder here.
extern std::function<void(const QString& caption, const QString& text)> ShellActionReport;

// Moves a file, link or folder to the desktop trash; a failure leaves it
// where it was and is reported with its reason.
bool MoveToTrashReporting(const QByteArray& path);
// Deletes a file, link or folder for good. A folder goes only when all it
// holds can go; a failure is reported with the item and its reason.
bool DeletePermanentlyReporting(const QByteArray& path);
// Deletes a group of items (raw paths; empty ones are passed over) to the
// trash or for good, as one: an item inside a folder of the group goes with
// it, and an item that may not go at all stops the group before any of it
// goes. A refusal that comes only once its item's turn came stops the rest,
// and the report says what of the group went and what did not. `went` is
// told the index of each item that went. True when every item went.
bool DeleteGroupReporting(const QList<QByteArray>& paths, bool toTrash,
                          const std::function<void(qsizetype index)>& went = {});
// Pastes what the clipboard holds into each of `targets` (as links with
// `asShortcut`), reporting what could not be pasted. A cut goes once: into
// the first target that takes any of it, after which the clipboard no
// longer offers it and the other targets are told that nothing went there.
// True when everything was pasted into every target.
bool PasteClipboardInto(const QList<TNamespace*>& targets, bool asShortcut);
// The raw path of an item on disk (also one whose name is not valid text);
// empty for virtual items and those in the trash.
QByteArray RawPathOf(TNamespace* ns);

// Runs once on the GUI thread before the first explorer control; a second
// call does nothing. Shutdown frees every global.
void ShellLibraryStartup();
void ShellLibraryShutdown();
bool ShellLibraryStarted();

// The folder a CSIDL number names, as a new absolute list, or nullptr when
// the number has no folder here.
PItemIDList SpecialFolderPIDL(int csidl);

// Comparisons for sorting shell items of one folder.
enum TFileSort { fsFileType = 0, fsFileExtension = 1 };

class TShellSortHelper {
public:
    virtual ~TShellSortHelper() = default;
    TFileSort FileSort = fsFileType;
    virtual int CompareIDs(int column, TNamespace* ns1, TNamespace* ns2);
    virtual int CompareFolderness(TNamespace* ns1, TNamespace* ns2);
    virtual int CompareSize(TNamespace* ns1, TNamespace* ns2);
    virtual int CompareTime(uint64_t time1, uint64_t time2, TNamespace* ns1, TNamespace* ns2);
    virtual int CompareStrings(const QString& str1, const QString& str2, TNamespace* ns1, TNamespace* ns2);
    virtual int CompareType(TNamespace* ns1, TNamespace* ns2);
};

// A symbolic link read as the shell layer's link: its target as a path and
// as an item list. Nothing is ever opened for writing.
enum TShellLinkShowCmd : uint8_t {
    swHide, swMaximize, swMinimize, swRestore, swShow, swShowDefault, swShowMinimized,
    swShowMinNoActive, swShowNA, swShowNoActivate, swShowNormal,
};
// Stores the show command an SW_ value names; other values change nothing.
void ShowCmdFromSW(int sw, TShellLinkShowCmd& showCmd);
// The modifier bits of a hot-key word's high byte (alt, control, ext, shift).
uint8_t HotKeyModifiersFromWord(uint16_t hotKey);

class TVXShellLink {
public:
    TVXShellLink() = default;
    ~TVXShellLink();
    TVXShellLink(const TVXShellLink&) = delete;
    TVXShellLink& operator=(const TVXShellLink&) = delete;

    bool ReadLink(const QString& fileName);

    QString FileName;
    int IconIndex = 0;
    PItemIDList TargetIDList = nullptr;
    TShellLinkShowCmd ShowCmd = swShowNormal;
    uint8_t HotKeyModifiers = 0;
    QString TargetPath, Arguments, WorkingDirectory, Description, IconLocation;
    uint16_t HotKey = 0;
};

class QIODevice;

// A stream that ends early or a file that cannot be opened.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bases of the objects that save themselves with a leading version word.
class TStreamableClass {
public:
    virtual ~TStreamableClass() = default;
    int32_t StreamVersion = -1;
    virtual void LoadFromFile(const QString& fileName, int32_t version, bool readVerFromStream);
    virtual void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream);
    virtual void SaveToFile(const QString& fileName, int32_t version, bool writeVerToStream);
    virtual void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream);
};

template <typename T>
class TStreamableList : public QList<T> {
public:
    virtual ~TStreamableList() = default;
    int32_t StreamVersion = -1;
    virtual void LoadFromFile(const QString& fileName, int32_t version, bool readVerFromStream);
    virtual void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream);
    virtual void SaveToFile(const QString& fileName, int32_t version, bool writeVerToStream);
    virtual void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream);
    virtual void ClearItems() { this->clear(); }
};

// Reads or sets the version word, as both bases do.
void StreamVersionIn(QIODevice* stream, int32_t version, bool readVerFromStream, int32_t& streamVersion);
void StreamVersionOut(QIODevice* stream, int32_t version, bool writeVerToStream, int32_t& streamVersion);
// Opens a file for the two bases; throws EStreamError when it cannot.
std::unique_ptr<QIODevice> OpenStreamFile(const QString& fileName, bool forWriting);
// Writes a file through fill into a temporary beside it, which replaces the old file only once every
// byte is on disk; on any failure the old file stays as it was, no temporary is left, and EStreamError
// says why.
void SaveStreamFile(const QString& fileName, const std::function<void(QIODevice*)>& fill);

template <typename T>
void TStreamableList<T>::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    ClearItems();
    StreamVersionIn(stream, version, readVerFromStream, StreamVersion);
}

template <typename T>
void TStreamableList<T>::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    StreamVersionOut(stream, version, writeVerToStream, StreamVersion);
}

// Files hold lists without a version word, whatever is asked.
template <typename T>
void TStreamableList<T>::LoadFromFile(const QString& fileName, int32_t, bool)
{
    auto file = OpenStreamFile(fileName, false);
    LoadFromStream(file.get(), 0, false);
}

template <typename T>
void TStreamableList<T>::SaveToFile(const QString& fileName, int32_t, bool)
{
    SaveStreamFile(fileName, [this](QIODevice* file) { SaveToStream(file, 0, false); });
}

// An owning list of shell items.
class TVXNameSpaceList {
public:
    TVXNameSpaceList() = default;
    TVXNameSpaceList(const TVXNameSpaceList&) = delete;
    TVXNameSpaceList& operator=(const TVXNameSpaceList&) = delete;
    int Add(std::unique_ptr<TNamespace> ns);
    TNamespace* Items(int index) const { return m_items[size_t(index)].get(); }
    void SetItems(int index, std::unique_ptr<TNamespace> ns) { m_items[size_t(index)] = std::move(ns); }
    int Count() const { return int(m_items.size()); }
    void Delete(int index) { m_items.erase(m_items.begin() + index); }
    void Insert(int index, std::unique_ptr<TNamespace> ns) { m_items.insert(m_items.begin() + index, std::move(ns)); }
    // Hands the item out, leaving an empty place.
    std::unique_ptr<TNamespace> Take(int index) { return std::move(m_items[size_t(index)]); }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TNamespace>> m_items;
};
