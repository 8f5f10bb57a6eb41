// The candidates for completing a typed path in the path box: the parsing
// names of the entries of the folder being typed and, by choice, of the
// Desktop, the favourites and the computer folder, filtered by kind and
// hidden state, optionally recursive and sorted.
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QString>
#include <QStringList>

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
    // Follow many changes of the current folder in the items of the last refresh
    // and in the strings GetStrings gave, instead of listing the folder
    // again: `paths` names the entries that came, went or changed (in any
    // order, any number of times). Each is taken as it stands now, so a
    // burst of thousands costs one pass over the items, not one each. False
    // when the items cannot follow (a recursive listing, no refresh yet):
    // the folder must be listed again.
    bool EntriesChanged(const std::vector<QString>& paths);

private:
    void enumerate(TNamespace* folder);
    bool addItem(PItemIDList childPIDL, TNamespace* parent, bool& terminate);
    // The name of path inside the current folder, empty when it lies elsewhere.
    QString nameInCurrentDir(const QString& path) const;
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
};

class TVXShellAutoComplete : public TCustomVXShellAutoComplete {};
