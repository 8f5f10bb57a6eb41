// Fuzz target: the ID3v1 and Lyrics3 reader on arbitrary file contents.
#include "tags/ID3v1Reader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TID3v1Tag tag;
    tag.Load(*src, QStringLiteral("fuzz"));
    return 0;
}
