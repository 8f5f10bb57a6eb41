// Fuzz target: the APEv2 reader on arbitrary file contents, then every
// item's text, cover test and picture scan.
#include "tags/APEv2Reader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TAPEv2Tag tag;
    tag.Load(*src);
    for (int i = 0; i < tag.Count(); ++i) {
        const TAPEv2Frame& frame = *tag.Frames[static_cast<size_t>(i)];
        frame.GetAsText();
        frame.IsCoverArt();
        QByteArray picture;
        uint8_t format = 0;
        QString description;
        if (tag.GetCoverArt(i, picture, format, description) && picture.size() > frame.Value.size())
            __builtin_trap();
    }
    return 0;
}
