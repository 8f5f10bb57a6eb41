// Fuzz target: the FLAC metadata reader (native and Ogg FLAC) on arbitrary
// file contents, then every comment and picture it kept.
#include "tags/FlacReader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TFlacTag tag;
    tag.Load(*src);
    for (const auto& comment : tag.Comments)
        comment->GetAsText();
    for (int i = 0; i < tag.PictureCount(); ++i) {
        QByteArray picture;
        TFlacTagCoverArtInfo info;
        if (!tag.GetCoverArt(i, picture, info) || picture.size() != info.SizeOfPictureData)
            __builtin_trap();
    }
    tag.Duration();
    return 0;
}
