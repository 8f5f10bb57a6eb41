// TagLib writes an ASF header with every object it knows, empty ones too:
// all five Content Description texts (an empty one as a lone terminator)
// and empty Extended Content Description, Metadata and Metadata Library
// objects. What the file did not have before the save and is still empty
// after it is taken out of the written copy again. It also writes the
// attributes of the Extended Content Description, Metadata and Metadata
// Library objects sorted by name; they go back into the file's own order.
#pragma once

#include <QByteArray>
#include <QString>

namespace qm::tags {

// The header object of the ASF file at `path`; false when it has none.
bool ReadAsfHeader(const QString& path, QByteArray& header);

// Takes out of the ASF header of the file at `path` the empty texts and
// objects that `original` (the header before the save) did not have, puts
// the attributes of each object back in `original`'s order, and moves
// the rest of the file up. False with the reason when the file
// cannot be read or written.
bool TidyAsfHeader(const QString& path, const QByteArray& original, QString& error);

} // namespace qm::tags
