// Moving and copying one regular file into place for the result list's file
// actions, never over an existing file: a copy is written into a temporary
// file beside its target (unnamed where the file system allows, so that a
// crash leaves nothing), flushed, compared byte for byte with its source and
// only then given its name (never replacing); a moved source goes only after
// that. Each call answers 0 or the errno of the failure (EEXIST: the target
// name is taken and nothing was touched).
#pragma once

#include <QByteArray>

#include <functional>

namespace qm::transfer {

// The error of a copy whose read-back differs from its source.
constexpr int kErrorVerifyFailed = 5;  // EIO

// Copies the regular file `from` to `to`, which must not exist, keeping the
// source's modification and access times and permission bits. The source is
// opened without waiting and without following a link, and what was opened
// is checked: a link, folder, pipe, socket or device is refused at once
// (qm::fs::kErrorLinkNotCopied, kErrorNotFileOrLink). The source is never
// changed; on failure no file is left at `to` nor under a temporary name.
int CopyFileVerified(const QByteArray& from, const QByteArray& to);

// Moves the regular file `from` to `to`, which must not exist: a no-replace
// rename within one file system, else CopyFileVerified and then the removal of
// the source. The source is opened and checked as for a copy; an entry put in
// its place meanwhile is not moved (qm::fs::kErrorChangedMeanwhile). When the
// source cannot be removed after a good copy, the copy is removed again and
// the error is answered: a failed move changes nothing.
int MoveFileVerified(const QByteArray& from, const QByteArray& to);

// Makes copies use named temporaries even where unnamed files exist, as on
// file systems without them (for tests of that way).
void UseNamedTemporaries(bool named);

// Runs between a cross-device move's verified copy and the removal of its
// source (for tests of what happens to the source in between).
void SetBeforeSourceRemoved(std::function<void()> hook);

// Makes a folder and every missing folder above it (0 when it exists).
int MakeFolders(const QByteArray& folder);

// Removes `folder` when it is empty, then each parent that is left empty,
// stopping below `stop`: `stop` itself and everything above it stay, and a
// folder not inside `stop` is never touched. Answers how many were removed.
int RemoveEmptyFolders(const QByteArray& folder, const QByteArray& stop);

} // namespace qm::transfer
