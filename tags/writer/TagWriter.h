// Saving the tag panel's name and value pairs into an audio file. The only
// place where Quavermint writes into an audio file, so it never writes the
// original in place: a copy beside it is written, checked and then renamed
// over it, and any failure leaves the original exactly as it was.
#pragma once

#include <QString>

#include <vector>

namespace qm::tags {

struct TTagEdit {
    QString Name;   // as the panel shows it ("Artist", "TITLE", "TRACKNUMBER" ...)
    QString Value;  // empty: the tag is removed
};

// The writer's property key for a panel name: upper case, with "YEAR" as
// "DATE" and "TRACK" as "TRACKNUMBER".
QString WriterKey(const QString& name);

// Sets every listed tag of the file (an empty value removes it); tags the
// list does not name and pictures stay. A symbolic link is followed. Refused:
// a file that is missing or not a regular file, one with several hard links,
// a format that cannot be written. Returns false with the reason in `error`;
// the file is then unchanged.
bool SaveTagsToFile(const QString& fileName, const std::vector<TTagEdit>& tags, QString* error);

} // namespace qm::tags
