// Feeds bytes to a text tree as a stream file and as pasted native data
// (the first byte picks which), the way files and other programs' clipboard
// data arrive, and checks that only the tree's own errors come out and that
// the counts still agree with a recount.
#include "fuzz/TreeFuzz.h"

#include <QClipboard>
#include <QMimeData>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto tree = makeFuzzTree(data[0] & 2);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        if (data[0] & 1) {
            auto* pasted = new QMimeData;
            pasted->setData("application/x-qm-datatree", bytes);
            QGuiApplication::clipboard()->setMimeData(pasted);
            tree->SetFocusedNode(tree->RootNode()->FirstChild);
            tree->SetDefaultPasteMode(TDTNodeAttachMode(1 + (data[0] >> 2) % 4));
            tree->PasteFromClipboard();
        } else {
            tree->LoadFromStream(bytes);
        }
    } catch (const EDataTreeError& e) {
        if (e.helpContext() < 2002 || e.helpContext() > 2006)
            std::abort();
    }
    checkAfterInput(*tree);
    return 0;
}
