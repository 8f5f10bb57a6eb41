// The quoting of names and values in messages.
#include "tags/MessageText.h"

#include <algorithm>

namespace qm::tags {

QString QuotedForMessage(QStringView text)
{
    qsizetype shown = std::min(text.size(), kQuotedCharacters);
    // A surrogate pair is kept whole or left out.
    if (shown < text.size() && shown > 0 && text[shown - 1].isHighSurrogate())
        --shown;
    QString out;
    for (QChar c : text.first(shown)) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            out += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0').toUpper();
        else
            out += c;
    }
    if (shown < text.size())
        out += QStringLiteral("\u2026 (%1 characters)").arg(text.size());
    return out;
}

} // namespace qm::tags
