// File actions of the folder browser that never overwrite: rename, copy and
// move into a folder, and symbolic links. Each answers 0 or the errno of
// the failure; an existing target is EEXIST and is left untouched.
#pragma once

#include <QByteArray>

#include <functional>

#include <sys/stat.h>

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
// itself (EINVAL). A folder is walked by descriptors, so a tree of any depth
// is copied. A copy that fails part-way takes back what it made.
int CopyNoReplace(const QByteArray& from, const QByteArray& to);
// Walks the folder tree below `path` by descriptors, one folder open at a
// time, so a tree deeper than a whole path may be long is walked too (see
// the definition for the order). `visit` gets each entry with its status,
// `leave` each folder whose content has been visited, `entered` (optional)
// each folder as it is opened; a nonzero answer of any stops the walk and is
// returned, with the path in `failedAt`.
int WalkFolderTree(const QByteArray& path,
                   const std::function<int(int folderFd, const char* name, const struct stat& st)>& visit,
                   const std::function<int(int parentFd, const QByteArray& name)>& leave, QByteArray& failedAt,
                   const std::function<int(int parentFd, const QByteArray& name, int folderFd)>& entered = {});
// Removes a file, link or folder with all it holds, by descriptors (links
// are removed, never followed); stops at the first failure and names where
// it happened. With `ownCopy` (a half copy of ours being taken back) its
// read-only folders are opened up first. `mayGo`, when given, is asked of
// each entry before it goes; its nonzero answer stops the removal there.
int RemoveTree(const QByteArray& path, QByteArray& failedAt, bool ownCopy = false,
               const std::function<int(const struct stat& st)>& mayGo = {});
// Whether `path` and all it holds can be removed by us: each folder that
// loses an entry is writable and searchable, and everything lies on the file
// system of the folder it goes from. 0, or the errno of the first obstacle
// with the path where it stands in `blocker`.
int FindRemovalBlocker(const QByteArray& path, QByteArray& blocker);
// Moves to a new path that must not exist: a rename within one file system;
// across file systems a copy, a size check and then the removal of the source,
// which is not begun unless all of the source can go (FindRemovalBlocker).
// A failed copy leaves nothing at `to` and the source whole. Of a folder's
// source only what was copied and has not changed since goes: an entry made
// or written meanwhile stays, with the folders above it, and the move fails
// with qm::fs::kErrorChangedMeanwhile.
int MoveNoReplace(const QByteArray& from, const QByteArray& to);
int MakeSymlink(const QByteArray& target, const QByteArray& linkPath);
