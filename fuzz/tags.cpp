// Fuzz target: the tag front end on arbitrary file contents, every reader
// loading the same bytes and the merge combining what they found, then each
// merged tag and picture read back and looked up by name.
#include "tags/Tags.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace qm::tags;

namespace {

// One in-memory file for the whole run, reached through /proc like a path on
// disk, so the front end opens and stats it exactly as it does a real file.
int memoryFile()
{
    static const int fd = [] {
        int f = memfd_create("qm_fuzz_tags", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    TTags tags;
    tags.LoadFromFile(path);
    for (const auto& tag : tags.Tags) {
        tags.IndexOf(tag->Name);
        tags.GetTag(tag->Name);
    }
    for (const auto& picture : tags.CoverArts)
        PictureFormatFromStream(&picture->Stream);
    // Deleting reaches back into the readers' own item lists. A few deletes
    // cover that; deleting every tag of a big list only makes runs slow.
    for (int n = 0; n < 4 && tags.Count() > 0; ++n)
        tags.DeleteTag((n * 7919) % tags.Count());
    return 0;
}
