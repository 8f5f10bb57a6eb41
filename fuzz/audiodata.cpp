// Fuzz target: the audio data measure on arbitrary file contents. Whatever
// it finds must lie within the file.
#include "tags/AudioDataSize.h"
#include "tags/ByteSource.h"

#include <cstdlib>

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const std::optional<uint64_t> bytes = AudioDataBytes(*src);
    if (bytes && (*bytes == 0 || *bytes > size))
        std::abort();
    return 0;
}
