// Fuzz target: the Ogg Vorbis and Opus comment reader on arbitrary file
// contents, then every frame's text and picture.
#include "tags/OggCommentReader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TOpusTag tag;
    tag.Load(*src);
    for (int i = 0; i < tag.FrameCount(); ++i) {
        tag.Frames[static_cast<size_t>(i)]->GetAsText();
        QByteArray picture;
        TOpusVorbisCoverArtInfo info;
        if (tag.GetCoverArt(i, picture, info) && picture.size() != info.SizeOfPictureData)
            __builtin_trap();
    }
    return 0;
}
