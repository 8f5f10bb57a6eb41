// File actions of the folder browser that never overwrite: rename, copy and
// move into a folder, and symbolic links. Each answers 0 or the errno of
// the failure; an existing target is EEXIST and is left untouched.
#pragma once

#include <QByteArray>

// A name one item can take: not empty, ".", "..", no '/', no NUL, at most
// 255 bytes.
bool IsValidNewName(const QByteArray& name);

// rename with no replace (qm::transfer::RenameNoReplace, which never
// replaces on file systems without the kernel's no-replace rename either).
int RenameNoReplace(const QByteArray& from, const QByteArray& to);
// True when `path`, its links resolved, is `folder` (a real folder, not a
// link to one) or lies below it: a copy or move of the folder there would
// have to hold itself.
bool IsSameOrInside(const QByteArray& folder, const QByteArray& path);
// Copies a file, a link (as a link) or a folder with its content to a new
// path that must not exist. A folder is never copied into itself or below
// itself (EINVAL). A copy that fails part-way takes back what it made.
int CopyNoReplace(const QByteArray& from, const QByteArray& to);
// Moves to a new path that must not exist: a rename within one file system;
// across file systems a copy, a size check and then the removal of the source.
// A failed copy leaves nothing at `to` and the source whole.
int MoveNoReplace(const QByteArray& from, const QByteArray& to);
int MakeSymlink(const QByteArray& target, const QByteArray& linkPath);
