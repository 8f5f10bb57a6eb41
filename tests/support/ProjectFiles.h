// Project files as the writer lays them out, made from a text of the test's
// own: for the reader's cases that no saved project holds.
#pragma once

#include "core/storage/Project.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>

namespace qmtest {

// The project file of the given XML text: its length, then the text
// scrambled and encoded as UTF-8.
inline QByteArray ProjectFileOf(const QString& text)
{
    const QByteArray body = ScrambleProjectText(text).toUtf8();
    QByteArray n(4, '\0');
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(body.size()), n.data());
    return n + body;
}

} // namespace qmtest
