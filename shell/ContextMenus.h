// Context menus of shell items. Our verb table stands in for the desktop's
// menu handlers: a menu is a QMenu whose actions carry a command id (1 and
// up) in data() and their verb in the "verb" property. The component
// TCommonShellContextMenu builds such a menu for items of several folders
// or for a folder's empty area, lets its user merge items at the top,
// middle and bottom, and hooks the standard commands before they run (the
// hooks answer through Handled: True lets the command run, False means the
// hook took it over).
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

// ---- Drops ----

// The effect a drag gets from the keys held: none moves, Ctrl copies,
// Ctrl+Shift links; what allowed (DROPEFFECT bits) lacks falls back to
// move, then copy, then link.
uint32_t DropEffectForKeys(Qt::KeyboardModifiers keys, uint32_t allowed);

// A folder's drop target, our stand-in for the desktop's: the keys choose
// the effect, and a drop pastes into the folder without ever replacing a
// name. A drop offering every effect at once (a right-button drag) asks
// with a menu first. Results are 0 (done, or nothing to do).
class TFolderDropTarget {
public:
    explicit TFolderDropTarget(TNamespace* folder);
    // Counts bindings, so a caller can tell a fresh target from a kept one.
    const int Serial;
    int32_t DragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect);
    int32_t DragOver(Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect);
    int32_t DragLeave();
    int32_t Drop(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect);

private:
    TNamespace* FFolder;
    const QMimeData* FData = nullptr;  // of the drag in progress
};

// ---- The verb table ----

// Standard commands as the hooks name them.
enum : int {
    DFM_CMD_DELETE = -1,
    DFM_CMD_MOVE = -2,
    DFM_CMD_COPY = -3,
    DFM_CMD_LINK = -4,
    DFM_CMD_PROPERTIES = -5,
    DFM_CMD_NEWFOLDER = -6,
    DFM_CMD_PASTE = -7,
    DFM_CMD_PASTELINK = -10,
    DFM_CMD_PASTESPECIAL = -11,
    DFM_CMD_RENAME = -13,
};

// Messages of the menu callback.
enum : uint32_t {
    DFM_MERGECONTEXTMENU = 1,
    DFM_INVOKECOMMAND = 2,
    DFM_MENUSHOWN = 3,
    DFM_MENUHIDDEN = 4,
    DFM_MERGECONTEXTMENU_TOP = 10,
    DFM_INVOKECOMMANDEX = 12,
    DFM_MERGECONTEXTMENU_BOTTOM = 17,
};

// The ids of a menu's commands.
constexpr int kFirstMenuCommand = 1;
constexpr int kLastMenuCommand = 0x7FFF;

// The query flags of a menu.
enum : uint32_t { CMF_DEFAULTONLY = 0x1, CMF_EXPLORE = 0x4, CMF_CANRENAME = 0x10, CMF_EXTENDEDVERBS = 0x100 };

struct TShellVerb {
    const char* Verb;
    const char* Caption;
    int Command;  // the DFM_CMD value, 0 for none
};
// Every verb the menus know, in menu order.
const std::vector<TShellVerb>& ShellVerbTable();
const TShellVerb* FindShellVerb(const QString& verb);

// What a command is told when it runs.
struct TInvokeCommandInfo {
    QWidget* Owner = nullptr;
    QString Verb;
    int CommandOffset = -1;  // the id - 1 of the picked command, -1 for a verb by name
    bool Shifted = false;
    bool ControlDown = false;
    // The caller's arguments for the command; "open" hands them on as the
    // item's command-line argument.
    QString Parameters;
};

// Shows a menu and answers the picked action (nullptr when dismissed). The
// default runs QMenu::exec at the point; tests put a picker here.
extern std::function<QAction*(QMenu* menu, QPoint position)> ShellMenuTracker;

// Whether the desktop's file manager can show properties (asked once per
// menu); tests put an answer here.
extern std::function<bool()> ShellPropertiesAvailable;

// Builds the verbs offered for items (all of one folder, or of several) or,
// with no items, for a folder's empty area. Actions get ids from firstId on;
// the result is the next free id.
int AddShellVerbs(QMenu* menu, TNamespace* folder, const TNamespaceArray& items, uint32_t cmfFlags, int firstId);
// The command of a menu by id (nullptr for none) and its verb ("" for none).
QAction* MenuCommand(QMenu* menu, int id);
QString MenuCommandVerb(QMenu* menu, int id);
// Runs a verb over the items (or the folder's empty area): the platform's
// part of a command once every hook let it through. True when it was done.
bool InvokeShellVerb(const QString& verb, TNamespace* folder, const TNamespaceArray& items,
                     const TInvokeCommandInfo& info);
// Makes a link to each item in the item's own folder ("Link to <name>", the
// next number when that exists); true when every link was made.
bool MakeLinksTo(const TNamespaceArray& items);
// Asks, then deletes for good; false when declined.
bool ConfirmPermanentDelete(const TNamespaceArray& items);
// Shows the properties of the items' paths in one request to the file manager.
bool ShowItemsProperties(const TNamespaceArray& items);

// ---- The component ----

class TCommonShellContextMenu;

// A merged item by its command offset.
// The item belongs to the caller's source menu, which may be gone by the
// time a command runs (a merge handler's menu of its own): then it is null.
struct TMenuItemLink {
    int ItemID = 0;
    QPointer<QAction> MenuItem;
};
class TMenuItemMap {
public:
    void Add(int id, QAction* item) { m_links.push_back({id, item}); }
    TMenuItemLink& Get(int index) { return m_links.at(size_t(index)); }
    int Count() const { return int(m_links.size()); }
    void Clear() { m_links.clear(); }

private:
    std::vector<TMenuItemLink> m_links;
};

using TShellContextMenuFlags = uint32_t;  // the cmf* flags
using TCommonShellMenuEvent = std::function<void(TCommonShellContextMenu* sender)>;
using TCommonShellMenuMergeEvent = std::function<void(TCommonShellContextMenu* sender, QMenu* menu, int indexMenu,
                                                      int& cmdFirst, int cmdLast, TShellContextMenuFlags flags)>;
using TCommonShellMenuInvokeEvent = std::function<void(TCommonShellContextMenu* sender, QAction* menuItem,
                                                       const TInvokeCommandInfo& invokeInfo, bool& handled)>;
// The items a standard command acts on stand in for the folder and data object.
using TCommonShellMenuItemEvent = std::function<void(TCommonShellContextMenu* sender, const TNamespaceArray& items,
                                                     const TInvokeCommandInfo& invokeInfo, bool& handled)>;
using TCommonShellMenuNewItemEvent = std::function<void(TCommonShellContextMenu* sender, TNamespace* ns)>;

class TCommonShellContextMenu {
public:
    // Throws std::invalid_argument without an owner widget.
    explicit TCommonShellContextMenu(QWidget* owner);
    virtual ~TCommonShellContextMenu();
    TCommonShellContextMenu(const TCommonShellContextMenu&) = delete;
    TCommonShellContextMenu& operator=(const TCommonShellContextMenu&) = delete;

    bool CanCopy = false;
    bool CanMove = false;
    bool CanDelete = false;
    // Bits: 0 all file-system objects, 1 directory, 2 directory background,
    // 3 folder, 4 any file; bit 5 makes the merges answer that they merged.
    uint8_t KeyFlags = 0;
    bool MultiParent = false;
    TNamespace* ActiveNamespace = nullptr;
    TNamespaceArray Namespaces;
    TMenuItemMap MenuItemMap;
    QPointer<QWidget> OwnerControl;
    QStringList KeyNames;  // sorted, no duplicates
    bool RenameMenuItem = true;
    bool ShortCutMenuItem = true;
    bool PasteMenuItem = true;

    TCommonShellMenuEvent OnHide, OnShow;
    TCommonShellMenuInvokeEvent OnInvokeCommand;
    TCommonShellMenuMergeEvent OnMenuMerge, OnMenuMergeBottom, OnMenuMergeTop;
    TCommonShellMenuItemEvent OnShellMenuCopy, OnShellMenuCreateShortCut, OnShellMenuCut, OnShellMenuDelete,
        OnShellMenuNewFolder, OnShellMenuPaste, OnShellMenuPasteLink, OnShellMenuPasteShortCut,
        OnShellMenuProperites, OnShellMenuRename;

    void AddKey(const QString& name);
    // The items' absolute lists; CanCopy, CanMove and CanDelete from all of them.
    QList<PItemIDList> PrepareItems(const TNamespaceArray& items);
    // Builds the menu (folderPIDL given or no pidls: that folder's items or
    // its empty area; otherwise items of several folders), shows it unless
    // a verb is given, and runs the picked command or the verb. shiftState:
    // 0 reads the Shift key, 1 not shifted, other values shifted.
    bool InternalShowContextMenu(QWidget* owner, PCItemIDList folderPIDL, const QList<PItemIDList>& pidls,
                                 const QString& verb, const QPoint* position, uint8_t shiftState);
    // The menu callback; answers S_OK or S_FALSE as the messages say (E_NOTIMPL otherwise).
    int32_t MenuCallback(uint32_t message, intptr_t wParam, void* lParam);
    // Merges the top-level items of source into menu at index (nested items
    // go into new submenus) with ids from firstId; the next free id.
    int AddMenuItems(QMenu* source, QMenu* menu, int index, int firstId);

    // The menu while one is shown or run.
    QMenu* ActiveMenu() const { return FMenu; }

protected:
    virtual void DoCopy(bool& handled);
    virtual void DoCreateShortCut(bool& handled);
    virtual void DoCut(bool& handled);
    virtual void DoDelete(bool& handled);
    virtual void DoHide();
    virtual void DoInvokeCommand(QAction* menuItem, const TInvokeCommandInfo& info);
    virtual void DoMenuMerge(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast, TShellContextMenuFlags flags);
    virtual void DoMenuMergeBottom(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                   TShellContextMenuFlags flags);
    virtual void DoMenuMergeTop(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                TShellContextMenuFlags flags);
    virtual void DoNewFolder(bool& handled);
    virtual void DoPaste(bool& handled);
    virtual void DoPasteLink(bool& handled);
    virtual void DoPasteShortCut(bool& handled);
    virtual void DoProperties(bool& handled);
    virtual void DoRename(bool& handled);
    virtual void DoShow();
    virtual void BuildKeyList(TNamespace* ns) = 0;

    // The items the running command acts on. A hook may open this
    // component's menu again: each call keeps the caller's state aside and
    // gives it back when it ends, so the outer command runs on its own.
    TNamespaceArray FItems;
    std::unique_ptr<TNamespace> FFolder;
    TInvokeCommandInfo FInvoke;
    class TOuterItems {
    public:
        explicit TOuterItems(TCommonShellContextMenu* menu);
        ~TOuterItems();
        TOuterItems(const TOuterItems&) = delete;
        TOuterItems& operator=(const TOuterItems&) = delete;

    private:
        TCommonShellContextMenu* m_menu;
        TNamespace* m_active;
        TNamespaceArray m_items;
    };

private:
    void fire(const TCommonShellMenuItemEvent& event, bool& handled);
    void merge(uint32_t message, QMenu* menu, int index, int& first, int last, TShellContextMenuFlags flags);
    QMenu* FMenu = nullptr;
    int FShellLastId = 0;  // the shell's own commands are 1..this
};

class TCommonShellMultiParentContextMenu : public TCommonShellContextMenu {
public:
    using TCommonShellContextMenu::TCommonShellContextMenu;
    // Runs a verb over items of several folders without showing a menu.
    virtual bool ExecuteVerb(QWidget* owner, const TNamespaceArray& items, const QString& verb, uint8_t shiftState);
    virtual bool ShowContextMenu(QWidget* owner, TNamespace* focusedNamespace, const TNamespaceArray& items,
                                 const QPoint* position);

protected:
    void BuildKeyList(TNamespace* ns) override;
};

class TCommonShellBackgroundContextMenu : public TCommonShellContextMenu {
public:
    explicit TCommonShellBackgroundContextMenu(QWidget* owner);
    ~TCommonShellBackgroundContextMenu() override;

    bool AutoDetectNewItem = true;
    bool ShowPasteItem = true;
    bool ShowPasteShortCutItem = true;
    bool ShowPropertiesItem = true;
    TCommonShellMenuNewItemEvent OnNewItem;

    // The menu of the folder's empty area; false when nothing was run.
    virtual bool ShowContextMenu(QWidget* owner, TNamespace* folder, const QPoint* position);

    QAction* PasteItem() const { return FPasteItem; }
    QAction* PasteShortcutItem() const { return FPasteShortcutItem; }
    QAction* PropertiesItem() const { return FPropertiesItem; }

protected:
    virtual void DoNewItem(TNamespace* ns);
    void BuildKeyList(TNamespace* ns) override;
    void DoHide() override;
    void DoShow() override;
    void DoMenuMergeBottom(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                           TShellContextMenuFlags flags) override;
    void DoMenuMergeTop(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast, TShellContextMenuFlags flags) override;

private:
    void fillList(QList<PItemIDList>& list);
    QList<PItemIDList> FBeforeList, FAfterList;
    std::unique_ptr<QMenu> FPastePopup, FPasteShortcutPopup, FPropertiesPopup;
    QAction* FPasteItem = nullptr;
    QAction* FPasteShortcutItem = nullptr;
    QAction* FPropertiesItem = nullptr;
};

// The explorer tree's background menu: nothing of its own but a lifetime a
// tree can follow, so a tree it was given to lets go of it when it is freed.
class TVXShellBackgroundContextMenu : public QObject, public TCommonShellBackgroundContextMenu {
public:
    explicit TVXShellBackgroundContextMenu(QWidget* owner) : TCommonShellBackgroundContextMenu(owner) {}
};
