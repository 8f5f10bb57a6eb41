// Fuzz target: the ID3v2 reader (tag location in MP3, WAVE, RF64, AIFF and
// DSF files, headers, frames, audio properties) and every frame decoder.
#include "tags/ID3v2Reader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TID3v2Tag tag;
    tag.Load(*src);
    tag.RemoveUnsynchronisation();
    for (int k = 0; k < tag.FrameCount(); ++k) {
        QString description, mime;
        QStringList lines;
        std::array<uint8_t, 3> language;
        QByteArray picture;
        uint32_t type;
        tag.ReadTextLines(k, lines);
        tag.ReadUserTextLines(k, description, lines);
        tag.ReadComment(k, language, description);
        tag.ReadURL(k);
        tag.ReadUserURL(k, description);
        tag.ReadPicture(k, picture, mime, description, type);
        tag.ReadPlayCounter(k);
        FrameKindOf(tag.Frames[static_cast<size_t>(k)].ID);
    }
    return 0;
}
