// The path box's two drop-downs: an explorer tree that shows the Desktop,
// the folders two levels below it and the way to the folder shown (choosing
// a folder shows it in the box), and the list of completions of the typed
// path (choosing one enters it). Both follow the mouse without a button
// held and never take the keyboard: keys reach them through the
// drop-down's loop.
#pragma once

#include "platform/FileWatch.h"
#include "shell/DropDownWnd.h"
#include "shell/VXExplorerTree.h"
#include "shell/VXShellAutoComplete.h"
#include "tree/DataStringTree.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TCustomVXExplorerCombobox;
class TPopupExplorerDropDown;
class TPopupAutoCompleteDropDown;

enum TComboBoxStyle : uint8_t { cbsClassic = 0, cbsXETEnhanced = 1 };

using TAutoCompleteUpdateListEvent = std::function<void(TCustomVXExplorerCombobox* sender, const QString& currentText,
                                                        QStringList& strings, bool& handled)>;

class TPopupExplorerTree : public TVXExplorerTree {
public:
    explicit TPopupExplorerTree(TPopupExplorerDropDown* dropDown);
    TPopupExplorerDropDown* DropDown() const { return FDropDown; }
    // The handler of the options object, asked before the drop-down's own filter.
    TXETEnumFolderEvent UserEnumFolder;
    // Rebuilds the tree from the Desktop, walks to pidl (expanding it and
    // selecting it as asked) and opens the computer folder.
    bool BrowseToTarget(PCItemIDList pidl, bool expandTarget, bool selectTarget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void DoExpanded(PDataNode node) override;
    void DoCollapsed(PDataNode node) override;

private:
    bool allowInDropDown(TNamespace* ns);
    TPopupExplorerDropDown* FDropDown;
};

class TPopupAutoCompleteTree : public TDataStringTree {
public:
    explicit TPopupAutoCompleteTree(TPopupAutoCompleteDropDown* dropDown);
    ~TPopupAutoCompleteTree() override;
    TPopupAutoCompleteDropDown* DropDown() const { return FDropDown; }
    TVXShellAutoComplete* AutoCompleteEngine() { return &FAutoComplete; }
    const QStringList& Strings() const { return FStrings; }
    // Fills the list with the completions of text from the list as it is.
    // Never waits for a folder that changes: the changes the watch hears are
    // taken in from the event loop as they come, a few at a time, and a
    // burst of them, or a new reading of the folder, is made on another
    // thread while the list offers what it last had, and taken in on this
    // one when it is complete.
    void AutoComplete(const QString& text);
    // Whether a change of the listed folder has been heard (by the watch,
    // on its own thread) that the list has not taken in yet, or the list is
    // being brought up to date on another thread. Tests wait on it.
    bool ListedFolderChangeHeard() const { return FHeard->changed.load() || FJob || !FPendingChanges.empty(); }
    // How many changes of the listed folder are held for the list to take
    // in; beyond them (or when the watch lost some) the folder is read
    // again instead.
    void SetMostHeldChanges(size_t count) { FHeard->most.store(count); }
    // How long a key into a folder not listed before waits for its reading
    // before it answers with what has been read so far: most folders are
    // read within it, and their list opens whole. None: the reading is
    // always taken in from the event loop.
    std::chrono::milliseconds FirstKeyWait{25};
    // Whether the folder typed is still being read for the first time: the
    // list holds what has been read of it so far, and the rest follows
    // without a key.
    bool Reading() const { return FReadingFirst; }
    // The list could not open, or closed, for want of a match while the
    // folder is still being read: it opens when the rest brings one for the
    // text the edit holds now, while the edit keeps the keyboard.
    // Forgotten when the list closes otherwise.
    void WantOpening();
    // Empties the list as it closes; what comes later fills no rows until
    // the next key.
    void ClearRows();
    // Whether rows of a long list are still to be made (from the event loop).
    bool RowsPending();
    // The rows the list shows, made or still to be made.
    uint32_t RowCount() const { return uint32_t(FShownRows.size()); }

protected:
    void DoGetText(TDSTGetCellTextEventArgs& e) override;
    // Each row is a path, which reads left to right in any list.
    bool DoPaintText(PDataNode node, QPainter* canvas, TColumnIndex column, TDSTTextType textType) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct ListingJob;
    struct ReadSoFar;
    enum class Heard { Few, Burst, ReadAgain };
    // Lists folder (stamped stamp), not listed before, on another thread.
    void readNewFolder(const QString& folder, const QByteArray& stamp);
    // Brings the listing of folder towards the folder as it stands, without
    // waiting: a few changes heard are taken in here, more on another thread.
    void catchUp(const QString& folder, const QByteArray& stamp, bool settled);
    // Reads folder again, or follows the entries touched, on another thread.
    void readAgainAway(const QString& folder, const QByteArray& stamp, bool watchAfresh);
    void followAway(std::vector<QString> touched);
    // first: a folder not listed before; partial: what has been read of it
    // is offered as it comes.
    std::shared_ptr<ListingJob> startJob(std::unique_ptr<TAutoCompleteListing> listing, std::vector<QString> touched,
                                         bool first, bool partial);
    // Takes a finished job in (on this thread) and shows the list it gives.
    void takeJob(const std::shared_ptr<ListingJob>& job);
    // Takes what a first reading has read so far as the list.
    void takeReadSoFar(const std::shared_ptr<ListingJob>& job, ReadSoFar& soFar);
    // The string of the row chosen, or "".
    QString chosenString();
    // Shows the rows of the list as it now is, with the chosen string still
    // chosen, or opens the list when that was wanted. keepPlace: the list
    // stays scrolled where it was (a change the user did not make).
    void showAgain(const QString& chosen, bool keepPlace = false);
    // Drops the job the list waits for; its thread stops soon after.
    void cancelJob();
    // Follows the changes of folder (and no other) from now on, with a new
    // watch when asked; false when they cannot be followed.
    bool watchListedFolder(const QString& folder, bool afresh = false);
    // Takes over the changes the watch heard: a few as events, a burst as
    // the entries it touched.
    // folderGone: a folder of the listed folder's name went.
    Heard takeHeardChanges(std::vector<FileWatchEvent>& events, std::vector<QString>& touched, bool& folderGone);
    // Takes one change heard into the listing; false when it cannot be
    // followed (the folder must be read again).
    bool followChange(const FileWatchEvent& change);
    // Takes in, from the event loop, the changes heard since the last turn:
    // a slice of them in one turn, the rest in the next ones.
    void takeInHeardChanges();
    void postTakeIn();
    // Takes the engine's strings as the list's, with their lowered forms.
    void takeListedStrings();
    // Shows a row for each string that matches what was typed last.
    void offerMatches();
    // The strings that match what was typed last, in the list's order.
    std::vector<int> matchingRows() const;
    // The part of FOrder whose strings match what was typed last.
    std::pair<std::vector<int>::const_iterator, std::vector<int>::const_iterator> matches() const;
    // Takes lowered (the list's strings in lower case) and, when given, the
    // order of its strings; made here otherwise.
    void takeLowered(QStringList lowered, std::vector<int> order = {});
    // Shows one row for each of the strings rows names, in that order: a
    // long list a slice at a time.
    void showRows(std::vector<int> rows, bool keepPlace = false);
    // Makes the next slice of rows from the event loop.
    void postMoreRows();
    // Makes the rows of the list up to count (the ones there stay).
    void makeRowsUpTo(uint32_t count);
    // Frees the strings of a list no longer used from the event loop, a
    // slice at a time.
    void freeLater(QStringList strings);

    TPopupAutoCompleteDropDown* FDropDown;
    TVXShellAutoComplete FAutoComplete;
    QStringList FStrings;
    // The last listing, kept while the user types on in the same folder: the
    // folder, its change stamp (device, inode, modification and change
    // times) and the candidates in lower case for matching.
    QString FListedFolder;
    QByteArray FListedStamp;
    QStringList FLowered;
    // The indices of FLowered in the order of its strings: the strings that
    // start with what was typed lie together there, found by a binary
    // search, so that a key in a large folder compares a few strings, not
    // every one (whose text a burst of changes has long pushed out of the
    // processor's caches).
    std::vector<int> FOrder;
    // What was typed last, in lower case, and whether it named a whole
    // folder (ends with "/"): the rows a listing taken in later shows.
    QString FTypedPrefix;
    bool FTypedWhole = false;
    bool FRowsFromListing = false;  // the rows are matches of the listing
    std::vector<int> FShownRows;    // the strings the rows show, in order
    bool FMoreRowsPosted = false;   // the next slice of rows is on its way
    std::vector<QStringList> FToFree;  // lists to free, a slice at a time
    bool FFreeingPosted = false;
    bool FOpeningWanted = false;
    QString FOpeningWantedFor;      // the edit's text when the opening was wanted
    // What the watch (on its own thread) heard of the listed folder since the
    // list last took it in. Shared with the watch's handler.
    // The names are made on the watch's thread as they come, so that a key
    // after a burst only swaps what was held, whatever its size.
    struct HeardChanges {
        std::mutex lock;
        std::vector<FileWatchEvent> events;  // held only while they are few
        std::vector<QString> touched;        // the entries the changes name
        size_t count = 0;                    // the changes held
        bool readAgain = false;              // lost events, or too many held
        bool folderGone = false;             // a watched folder of the name went
        std::atomic<bool> changed{false};
        std::atomic<size_t> most{20000};     // the most changes held
        // A turn of the list's event loop is on its way to take them in;
        // the watch asks for one when it holds new changes and none is.
        std::atomic<bool> takeInPosted{false};
        std::function<void()> wake;          // asks for that turn (set before the watch runs)
        void clear()
        {
            events.clear();
            touched.clear();
            count = 0;
            readAgain = false;
            folderGone = false;
            changed.store(false);
        }
    };
    std::shared_ptr<HeardChanges> FHeard = std::make_shared<HeardChanges>();
    // Changes taken over from the watch and not yet into the listing: the
    // next turns of the event loop take them in.
    std::vector<FileWatchEvent> FPendingChanges;
    std::unique_ptr<FileWatch> FWatch;  // made with the first listing
    QByteArray FWatchedFolder;          // empty: the listed folder is not watched
    // The job the list waits for (none: the list is up to date as far as it
    // knows) and the thread of the last job started.
    std::shared_ptr<ListingJob> FJob;
    bool FReadingFirst = false;  // FJob reads a folder not listed before
    std::thread FWorker;
};

// Shared by both drop-downs: the tree beside the scroll bar.
class TPopupTreeDropDown : public TDropDownWnd {
public:
    TPopupTreeDropDown(TCustomVXExplorerCombobox* comboBox);
    TCustomVXExplorerCombobox* ComboBox() const { return FComboBox; }
    TBaseDataTree* ListTree() const { return FTree; }
    void UpdateScrollBar() override;
    void LayoutChildren(int width, int height) override;
    void DoVScroll(int code, int position) override;
    int GetItemHeight() override;
    void SetOptions(TPopupOptions value) override;

protected:
    void setTree(TBaseDataTree* tree);
    // A navigation key goes to the tree; the first selected node is then in view.
    void sendKeyToTree(int key);
    void paintGripIfOnList(QWidget* viewport);
    friend class TPopupExplorerTree;
    friend class TPopupAutoCompleteTree;

private:
    TCustomVXExplorerCombobox* FComboBox;
    TBaseDataTree* FTree = nullptr;
};

class TPopupExplorerDropDown : public TPopupTreeDropDown {
public:
    explicit TPopupExplorerDropDown(TCustomVXExplorerCombobox* comboBox);
    ~TPopupExplorerDropDown() override;
    TPopupExplorerTree* Tree() const { return FTree; }
    TComboBoxStyle ComboBoxStyle() const { return FComboBoxStyle; }
    void SetComboBoxStyle(TComboBoxStyle value);
    // The folder shown on opening (copied; none for the Desktop).
    void SetTargetPIDL(PCItemIDList pidl);
    PCItemIDList TargetPIDL() const { return FTargetPIDL; }
    bool SelectTarget = true;

    bool OwnsWindow(QWidget* window) override;
    void DoRollDownInit() override;
    void DoRollUp(bool selected) override;
    void DropDownKeyPress(QKeyEvent* key, bool& handled) override;
    void SetOptions(TPopupOptions value) override;

private:
    TPopupExplorerTree* FTree;
    TComboBoxStyle FComboBoxStyle = cbsClassic;
    PItemIDList FTargetPIDL = nullptr;
};

class TPopupAutoCompleteDropDown : public TPopupTreeDropDown {
public:
    explicit TPopupAutoCompleteDropDown(TCustomVXExplorerCombobox* comboBox);
    TPopupAutoCompleteTree* Tree() const { return FTree; }
    TAutoCompleteUpdateListEvent OnAutoCompleteUpdateList;

    bool OwnsWindow(QWidget* window) override;
    // A list with nothing to offer does not open.
    void DoRollDown(bool& allow) override;
    void DoRollDownInit() override;
    void DoRollUp(bool selected) override;
    void DropDownKeyPress(QKeyEvent* key, bool& handled) override;

private:
    TPopupAutoCompleteTree* FTree;
};

// The published settings of each drop-down, read and written through to it.
class TPopupOptionsBase {
public:
    explicit TPopupOptionsBase(TPopupTreeDropDown* dropDown) : FDropDown(dropDown) {}
    virtual ~TPopupOptionsBase() = default;
    int AnimationSpeed() const { return FDropDown->AnimationSpeed; }
    void SetAnimationSpeed(int ms) { FDropDown->AnimationSpeed = ms; }
    int AutoScrollTimeFast() const { return FDropDown->AutoScrollTimeFast; }
    void SetAutoScrollTimeFast(int ms) { FDropDown->AutoScrollTimeFast = ms; }
    int AutoScrollTimeSlow() const { return FDropDown->AutoScrollTimeSlow; }
    void SetAutoScrollTimeSlow(int ms) { FDropDown->AutoScrollTimeSlow = ms; }
    QColor Color() const;
    void SetColor(const QColor& value);
    // The picture behind the list's rows, and where its tiling starts.
    QPixmap Background() const { return FDropDown->ListTree()->Background(); }
    void SetBackground(const QPixmap& picture) { FDropDown->ListTree()->SetBackground(picture); }
    int BackgroundOffsetX() const { return FDropDown->ListTree()->BackgroundOffsetX(); }
    void SetBackgroundOffsetX(int value) { FDropDown->ListTree()->SetBackgroundOffset(0, value); }
    int BackgroundOffsetY() const { return FDropDown->ListTree()->BackgroundOffsetY(); }
    void SetBackgroundOffsetY(int value) { FDropDown->ListTree()->SetBackgroundOffset(1, value); }
    int DefaultNodeHeight() const { return FDropDown->ListTree()->DefaultNodeHeight(); }
    void SetDefaultNodeHeight(int value) { FDropDown->ListTree()->SetDefaultNodeHeight(value); }
    int DropDownCount() const { return FDropDown->DropDownCount(); }
    void SetDropDownCount(int value) { FDropDown->SetDropDownCount(value); }
    int Indent() const { return FDropDown->ListTree()->Indent(); }
    void SetIndent(int value) { FDropDown->ListTree()->SetIndent(value); }
    TPopupOptions Options() const { return FDropDown->Options(); }
    void SetOptions(TPopupOptions value) { FDropDown->SetOptions(value); }
    void SetOnRollDown(TRollDownEvent handler) { FDropDown->OnRollDown = std::move(handler); }
    void SetOnRollUp(TRollUpEvent handler) { FDropDown->OnRollUp = std::move(handler); }

protected:
    TPopupTreeDropDown* FDropDown;
};

class TPopupExplorerOptions : public TPopupOptionsBase {
public:
    explicit TPopupExplorerOptions(TPopupExplorerDropDown* dropDown) : TPopupOptionsBase(dropDown), FExplorer(dropDown) {}
    TComboBoxStyle ComboBoxStyle() const { return FExplorer->ComboBoxStyle(); }
    void SetComboBoxStyle(TComboBoxStyle value) { FExplorer->SetComboBoxStyle(value); }
    void SetOnEnumFolder(TXETEnumFolderEvent handler) { FExplorer->Tree()->UserEnumFolder = std::move(handler); }

private:
    TPopupExplorerDropDown* FExplorer;
};

class TPopupAutoCompleteOptions : public TPopupOptionsBase {
public:
    explicit TPopupAutoCompleteOptions(TPopupAutoCompleteDropDown* dropDown)
        : TPopupOptionsBase(dropDown), FCompletion(dropDown) {}
    TAutoCompleteContents Contents() const { return FCompletion->Tree()->AutoCompleteEngine()->Contents; }
    void SetContents(TAutoCompleteContents value) { FCompletion->Tree()->AutoCompleteEngine()->Contents = value; }
    void SetOnAutoCompleteUpdateList(TAutoCompleteUpdateListEvent handler)
    {
        FCompletion->OnAutoCompleteUpdateList = std::move(handler);
    }

private:
    TPopupAutoCompleteDropDown* FCompletion;
};
