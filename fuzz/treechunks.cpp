// Feeds bytes as node chunks into a text tree, the way pasted or dropped
// data from another program arrives, and checks after each input that the
// tree's counts and heights still agree with a recount.
#include "fuzz/TreeFuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto tree = makeFuzzTree(data[0] & 1);
    const int version = 1 + data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        tree->AddFromChunks(bytes, tree->RootNode()->FirstChild, TDTNodeAttachMode(1 + (data[0] >> 1) % 4), version);
    } catch (const EDataTreeError& e) {
        // Damaged data is refused with the chunk errors only; the counts must still agree.
        if (e.helpContext() != 2005 && e.helpContext() != 2006)
            std::abort();
    }
    // Only the persistent state bits are ever taken over from the bytes.
    for (PDataNode n = tree->GetFirstNoInit(); n; n = tree->GetNextNoInit(n))
        if (n->States.containsAny({vsChecking, vsDeleting, vsInterfaceData, vsToggling, vsInitializing}))
            std::abort();
    checkAfterInput(*tree);
    return 0;
}
