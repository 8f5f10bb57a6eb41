// The command line that opens a file with the application the desktop
// chose for its type (mimeapps.list and the application's desktop entry),
// for opening with extra arguments, which xdg-open cannot pass on.
#pragma once

#include <QString>
#include <QStringList>

namespace qm::shellopen {

// The desktop entry id of the default application of a MIME type, from the
// first mimeapps.list that names one whose entry exists; "" when none does.
QString defaultApplication(const QString& mimeType);

// The program and its arguments that open an absolute path with the
// default application of its type: the entry's Exec line with its field
// codes filled in, then the extra arguments (split as a shell would, quotes
// kept together). Empty when no application is set for the type.
QStringList openCommand(const QString& path, const QString& arguments);

} // namespace qm::shellopen
