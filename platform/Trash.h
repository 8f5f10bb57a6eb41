// The desktop trash: a file or a symbolic link (for the folder browser also
// a folder) moves into the trash folder of its own file system (the home
// trash, or the top folder's ".Trash/<uid>" or ".Trash-<uid>") after its
// ".trashinfo" record - the original path percent-encoded and the deletion
// time - has been created exclusively and synced. Any failure leaves the file where it was; a file
// system without a usable trash folder is refused, never copied elsewhere.
#pragma once

#include <QByteArray>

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

// The home trash folder: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when
// that is unset or relative.
QByteArray HomeTrashFolder();

// The "files" folders of the trash of a file system's top folder that exist
// now ("$top/.Trash/$uid/files", "$top/.Trash-$uid/files"); nothing is made.
// The folder browser watches them.
std::vector<QByteArray> TopTrashFilesFolders(const QByteArray& top);

} // namespace qm::trash
