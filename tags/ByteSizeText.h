// The short size text of binary tag items ("BINARY 1.50 KB"): a byte count
// below 1024 as "N Byte", larger ones in KB to YB with two decimals and the
// program's decimal separator.
#pragma once

#include <QString>

#include <cstdint>

namespace qm::tags {

QString ByteSizeText(int64_t bytes);

} // namespace qm::tags
