// The command line that opens a file with the application the desktop
// chose for its type (mimeapps.list, the applications' own declarations and
// the application's desktop entry), for opening with extra arguments, which
// xdg-open cannot pass on.
#pragma once

#include <QString>
#include <QStringList>

namespace qm::shellopen {

// The desktop entry id of the default application of a MIME type, found as
// the desktop finds it: the first installed default a mimeapps.list names;
// else the first installed application associated with the type (added by a
// mimeapps.list or declared in an applications folder's mimeinfo.cache, and
// not removed by a list of higher precedence); "" when there is none.
QString defaultApplication(const QString& mimeType);

// The program and its arguments that open an absolute path with the
// default application of its type (or of the nearest type it is a kind
// of, a C++ source taking what opens text): the entry's Exec
// line with its field codes filled in (the file appended where it names
// none), then the extra arguments (split as a shell would, quotes kept
// together). Empty when no application opens the type.
QStringList openCommand(const QString& path, const QString& arguments);

// The program and its arguments of a desktop entry's Exec value (its
// escapes undone) opening an absolute path: the words split by the entry's
// rules (double quotes that keep everything but the escapes \" \\ \$ \`;
// single quotes and other backslashes are plain characters), the field
// codes filled in (%f %F the path, %u %U its URL, %% a percent sign; the
// others dropped), and the path appended when no code names it. Empty for
// an empty line.
QStringList execCommand(const QString& exec, const QString& path);

// Words as a POSIX shell splits them, without expanding anything: blanks
// part words; single quotes keep everything up to the next one; double
// quotes keep everything but the escapes \" \\ \$ \`; a backslash outside
// quotes takes the next character as it is. An open quote runs to the end.
QStringList splitShellWords(const QString& text);

} // namespace qm::shellopen
