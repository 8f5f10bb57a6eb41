// How a message to the user (a refused save, a note on a damaged tag) quotes
// a name or value of a file: a value may be megabytes long or full of
// control characters, and a message box shows it whole.
#pragma once

#include <QString>
#include <QStringView>

namespace qm::tags {

// At most the first kQuotedCharacters characters of `text`, control
// characters shown as \xNN; a longer text ends in "…" and its length.
QString QuotedForMessage(QStringView text);

inline constexpr qsizetype kQuotedCharacters = 64;

} // namespace qm::tags
