// Fuzz target: our ASF header reader and the WMA attribute reader on
// arbitrary file contents, with every value decoded.
#include "tags/ByteSource.h"
#include "tags/WMAReader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Most inputs would fail the header GUID compare; start every input
    // with it so the fuzzer spends its time inside the header.
    static const QByteArray kHeaderGuid = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!bytes.startsWith(kHeaderGuid))
        bytes.prepend(kHeaderGuid);
    auto src = ByteSource::fromMemory(bytes);
    TWMATag tag;
    tag.Load(*src, QStringLiteral("fuzz"));
    for (int i = 0; i < tag.Count(); ++i) {
        tag.Frames[static_cast<size_t>(i)]->GetAsText();
        QByteArray picture;
        QString mime, description;
        uint8_t type = 0;
        tag.GetPicture(i, picture, mime, type, description);
    }
    return 0;
}
