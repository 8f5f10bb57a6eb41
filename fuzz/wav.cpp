// Fuzz target: the RIFF INFO, bext and cart reader on arbitrary file
// contents, with every field read out.
#include "tags/ByteSource.h"
#include "tags/WAVReader.h"

using namespace qm::tags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = ByteSource::fromMemory(QByteArray(reinterpret_cast<const char*>(data),
                                                 static_cast<qsizetype>(size)));
    TWAVTag tag;
    tag.Load(*src);
    for (const auto& frame : tag.Frames)
        frame->GetAsText();
    for (int f = 0; f < TBEXT::kFieldCount; ++f)
        tag.BEXT.Text(TBEXT::Field(f));
    for (int f = 0; f < TCART::kFieldCount; ++f)
        tag.CART.Text(TCART::Field(f));
    TCART_TIMER timer;
    for (int n = 0; tag.CART.GetPostTimer(n, timer); ++n) {
    }
    return 0;
}
