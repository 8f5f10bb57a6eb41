// The candidates for completing a typed path in the path box: the parsing
// names of the entries of the folder being typed and, by choice, of the
// Desktop, the favourites and the computer folder, filtered by kind and
// hidden state, optionally recursive and sorted.
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TAutoCompleteContent : uint16_t {
    accCurrentDir = 1u << 0,
    accMyComputer = 1u << 1,
    accDesktop = 1u << 2,
    accFavorites = 1u << 3,
    accFileSysOnly = 1u << 4,
    accFileSysDirs = 1u << 5,
    accFileSysFiles = 1u << 6,
    accHidden = 1u << 7,
    accRecursive = 1u << 8,
    accSortList = 1u << 9,
};
using TAutoCompleteContents = uint16_t;
constexpr TAutoCompleteContents kDefaultAutoCompleteContents = 99;  // folder, computer, folders and files

class TCustomVXShellAutoComplete;
struct TAutoCompleteListing;
using TVXAutoCompleteAddItem =
    std::function<void(TCustomVXShellAutoComplete* sender, TNamespace* item, bool& allow, bool& terminate)>;

class TCustomVXShellAutoComplete {
public:
    TCustomVXShellAutoComplete() = default;
    virtual ~TCustomVXShellAutoComplete() = default;

    QString CurrentDir() const { return FCurrentDir; }
    // Taken only when it differs and names an existing folder.
    void SetCurrentDir(const QString& path);
    bool CurrentDirValid() const { return FCurrentDirValid; }
    TAutoCompleteContents Contents = kDefaultAutoCompleteContents;
    TVXAutoCompleteAddItem OnAutoCompleteAddItem;

    // Lists the items again; nothing before a valid folder has been set.
    void Refresh();
    // The address-bar names of the items of the last refresh (kept here).
    const QStringList& GetStrings();
    // Those strings as GetStrings and the changes followed since left them.
    const QStringList& Strings() const { return FStrings; }
    const TVXNameSpaceList& Namespaces() const { return FNamespaces; }

    // Follow one change of the current folder in the items of the last
    // refresh and in the strings GetStrings gave, instead of listing the
    // folder again: an entry that came, or one that went (by its path). The
    // answer is where the entry's string went in or came out, kNoChange when
    // the items stay as they were (filtered out, listed already, not listed),
    // or kRefreshNeeded when the items cannot follow (a recursive listing, a
    // path outside the current folder, no refresh yet).
    static constexpr int kNoChange = -1;
    static constexpr int kRefreshNeeded = -2;
    int EntryAdded(const QString& path);
    int EntryRemoved(const QString& path);
    // Takes the current folder's entries out for another thread (see
    // TAutoCompleteListing); none when they cannot be followed that way (a
    // recursive listing, no refresh yet). Until they come back the engine
    // holds only the items listed after them.
    std::unique_ptr<TAutoCompleteListing> TakeListing();
    // Makes path the current folder and lists what is quick to list (the
    // Desktop, favourites and computer folder, as asked) at once, and gives
    // the folder's own entries out to be read on another thread (see
    // TAutoCompleteListing::ReadAgain); until they come back, GetStrings
    // gives only the others. None, and the folder listed as Refresh lists
    // it, when its entries are not asked for or it is not a folder.
    std::unique_ptr<TAutoCompleteListing> StartListing(const QString& path);
    // Takes a listing back on the engine's own thread: the add-item handler
    // is asked about each item made meanwhile, and the strings become the
    // listing's. False, and the listing dropped, when the engine was
    // refreshed meanwhile. stringsAsMade tells whether the strings are the
    // listing's Strings as made (no item refused by the handler).
    bool GiveBackListing(std::unique_ptr<TAutoCompleteListing> listing, bool& stringsAsMade);

private:
    void enumerate(TNamespace* folder);
    // The Desktop, favourites and computer folder, as Contents asks.
    void enumerateOthers();
    bool addItem(PItemIDList childPIDL, TNamespace* parent, bool& terminate);
    // The item a listing of the current folder would make of its child, or
    // none when the listing's filters or the add-item handler leave it out.
    std::unique_ptr<TNamespace> listedItem(const QByteArray& child);

    QString FCurrentDir;
    QStringList FStrings;
    TVXNameSpaceList FNamespaces;
    bool FCurrentDirValid = false;
    // The folder the last refresh listed and how many of the items (the
    // first ones, in the folder's order) are its entries.
    std::unique_ptr<TNamespace> FListedFolder;
    int FListedCount = 0;
    // The folder's entries are out with a TAutoCompleteListing.
    bool FListingOut = false;
};

// The current folder's own entries, taken out of the engine so that another
// thread can read the folder again or follow a burst of its changes while
// the path box goes on offering the strings it has. One thread owns it at a
// time: it holds items of its own and reaches only the platform's folders,
// never the add-item handler (the engine asks that when it takes the
// listing back, on its own thread).
struct TAutoCompleteListing {
    QString Folder;
    TAutoCompleteContents Contents = 0;
    std::unique_ptr<TNamespace> FolderItem;          // none once the folder could not be read
    std::vector<std::unique_ptr<TNamespace>> Items;  // the folder's entries, in its order
    std::vector<TNamespace*> Made;                   // items made here: the handler has not seen them
    // How deep below the folder each item of Made lies (a recursive
    // listing), in the order it is offered: a folder after its entries.
    std::vector<int> MadeDepth;
    bool ReadWhole = false;                          // Items are a new reading of the whole folder
    QStringList Others;                              // the strings of the items listed after the folder's
    // While a reading goes on: the strings of Items as read so far, and in
    // lower case, kept in the folder's order.
    QStringList ItemStrings;
    QStringList ItemLowered;
    QStringList Strings;                             // made by MakeStrings: what GetStrings gives
    QStringList Lowered;                             // Strings in lower case

    // Reads the folder again, as a refresh lists it, its entries in the
    // folder's order as far as read each time progress is called (not for
    // a recursive listing). False when cancelled.
    bool ReadAgain(const std::atomic<bool>& cancelled, const std::function<void()>& progress = {});
    // Takes in the entries `paths` names (came, went or changed, in any
    // order, any number of times), each as it stands now: one pass over the
    // items, not one each. False when cancelled or when the folder cannot
    // be asked (then it must be read again).
    bool Follow(const std::vector<QString>& paths, const std::atomic<bool>& cancelled);
    // The strings of the items and the others, sorted when asked, and
    // their lower case.
    void MakeStrings();

private:
    bool readTree(TNamespace* folder, int depth, const std::atomic<bool>& cancelled);
    bool readInChunks(const std::atomic<bool>& cancelled, const std::function<void()>& progress);
};

class TVXShellAutoComplete : public TCustomVXShellAutoComplete {};
