// TagLib keeps a FLAC or Ogg file's comments in a map by upper-cased name,
// so a save writes every name in upper case and all comments sorted. Here
// the comments of the written copy are put back in the file's own order,
// each under the name as the file spelled it; TagLib's comment packet keeps
// its length (only the case of a-z changes), so it is rewritten in place.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qm::tags {

// The comments ("NAME=value", as stored) of the FLAC, Ogg Vorbis, Opus or
// Ogg FLAC file at `path`; false when it has no comment packet we find.
bool ReadXiphComments(const QString& path, QList<QByteArray>& comments);

// Puts the comments of the file at `path`, which TagLib wrote, in the order
// and spelling of `original`: a comment still there keeps its place and
// name, one whose value changed takes the place of the one it replaced, new
// ones follow at the end. False with the reason when the file cannot be
// read or written.
bool RestoreXiphOrder(const QString& path, const QList<QByteArray>& original, QString& error);

} // namespace qm::tags
