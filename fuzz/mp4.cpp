// Fuzz target: the MP4 atom reader on arbitrary file contents, with every
// accessor run on what it found.
#include "tags/ByteSource.h"
#include "tags/MP4Reader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TMP4Tag tag;
    tag.Load(*src, QStringLiteral("fuzz"));
    for (const auto& atom : tag.Atoms) {
        atom->GetAsText();
        for (const auto& d : atom->Datas) {
            uint32_t low = 0;
            d->GetAsPair(low);
            d->GetAsUInt16();
            d->GetAsText();
        }
    }
    tag.TrackNumber();
    tag.DiscTotal();
    tag.Genre();
    tag.MediaKind();
    tag.StoreCountry();
    return 0;
}
