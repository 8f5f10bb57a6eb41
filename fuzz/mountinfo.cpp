// Fuzz target: the mount table parser and the filter over what it parses.
#include "platform/MountTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto entries = ParseMountInfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    MountProbe probe;
    probe.isDirectory = [](const QByteArray& p) { return p.size() % 2 == 0; };
    probe.isRemovable = [](unsigned major, unsigned) { return major == 8; };
    const auto snap = BuildMountSnapshot(entries, probe);
    for (const MountEntry& m : snap->mounts)
        snap->mountOf(m.mountPoint + "/x");
    return 0;
}
