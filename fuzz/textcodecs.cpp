// Fuzz target: the text decoders and ASCII case rules on arbitrary bytes.
// Pattern for every reader's target: build a memory source from the input,
// run the reader's whole load and every decode on what it found.
#include "tags/TextCodecs.h"

#include <cstddef>
#include <cstdint>

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString utf8 = decodeUtf8Strict(data, size);
    if (!utf8.isEmpty() && !isValidUtf8(data, size))
        __builtin_trap();
    QString ansi = decodeAnsi(data, size);
    if (encodeAnsi(ansi).size() != static_cast<qsizetype>(size))
        __builtin_trap();
    QString le = decodeUtf16LE(data, size);
    QString be = decodeUtf16BE(data, size);
    QString up = asciiUpper(le);
    if (!asciiEqualsNoCase(up, asciiLower(le)))
        __builtin_trap();
    asciiIndexOfNoCase(decodeLatin1(data, size), be.left(3));
    return 0;
}
