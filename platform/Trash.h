// The desktop trash: a file or a symbolic link (for the folder browser also
// a folder) moves into the trash folder of its own file system (the home
// trash, or the top folder's ".Trash/<uid>" or ".Trash-<uid>") after its
// ".trashinfo" record - the original path percent-encoded and the deletion
// time - has been created exclusively and synced. Any failure leaves the file
// where it was; a file system without a usable trash folder is refused, never
// copied elsewhere.
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace qm::trash {

// Moves the file or symbolic link at `path` (links are not followed; the
// folders above it are) to the trash. 0 when it is there, else the errno of
// the failure or one of qm::fs's own codes: kErrorNotFileOrLink (a folder,
// pipe, socket or device), kErrorNoTrashFolder, kErrorChangedMeanwhile.
int MoveToTrash(const QByteArray& path);

// The same for the folder browser, whose delete takes folders too: a folder
// moves whole, by one rename, under the same guarantees. The results list
// never trashes a folder and does not call this.
int MoveToTrashWithFolders(const QByteArray& path);

// Moves many files to the trash with one flush of their records, and one of
// their moves, per round of up to `maxFiles` files instead of a few flushes
// of each, under the same guarantees: every record is written and made
// durable before its file moves, so a crash at any point leaves each file
// where it was or in the trash with its record (a record whose file never
// moved is removed by a later trash); a file that fails stays where it was
// and keeps no record.
class TTrashBatch {
public:
    // `allowFolders` as MoveToTrashWithFolders. With `stopAtFailure` the
    // files move in the order they were added, and once one has failed no
    // file added after it moves: those get no result.
    explicit TTrashBatch(bool allowFolders = false, bool stopAtFailure = false, size_t maxFiles = 128);
    // What was not finished stays where it was; its record goes.
    ~TTrashBatch();
    TTrashBatch(const TTrashBatch&) = delete;
    TTrashBatch& operator=(const TTrashBatch&) = delete;

    // Checks `path` as MoveToTrash does and writes its record; `done`
    // receives MoveToTrash's answer for it: at once when it fails early,
    // else when its round is finished.
    void Add(const QByteArray& path, std::function<void(int)> done);
    // Flushes the records of the waiting files, moves them and flushes the
    // moves; their results are given.
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> m;
};

// The home trash folder: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when
// that is unset or relative.
QByteArray HomeTrashFolder();

// The "files" folders of the trash of a file system's top folder that exist
// now ("$top/.Trash/$uid/files", "$top/.Trash-$uid/files"); nothing is made.
// The folder browser watches them.
std::vector<QByteArray> TopTrashFilesFolders(const QByteArray& top);

} // namespace qm::trash
