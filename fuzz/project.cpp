// Fuzz target: the project reader on arbitrary files. The first byte chooses
// the form: odd, the input is the whole file as it lies on disk; even, the
// rest is taken as plain XML and wrapped as the writer wraps it, so that the
// parser sees damaged XML and not only a damaged wrapping. A project that
// loads has its files removed one by one and is written back, which reaches
// every group a file points at.
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/storage/Project.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// One in-memory file for the whole run, reached through /proc like a path on
// disk, so the reader opens it exactly as it does a real project.
int memoryFile()
{
    static const int fd = [] {
        int f = memfd_create("qm_fuzz_project", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

QByteArray Wrapped(const QByteArray& xml)
{
    const QByteArray body = ScrambleProjectText(QString::fromUtf8(xml)).toUtf8();
    const auto n = static_cast<std::uint32_t>(body.size());
    QByteArray file;
    for (int shift = 0; shift < 32; shift += 8)
        file.append(static_cast<char>((n >> shift) & 0xFF));
    return file + body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const QByteArray file = (data[0] & 1) ? rest : Wrapped(rest);

    const int fd = memoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, file.constData(), file.size(), 0) != file.size())
        std::abort();
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    TDFinder finder;
    finder.AddFolder(QStringLiteral("/before/"), 1);
    TProject project;
    QString error;
    if (!project.Load(path, error, &finder)) {
        // A refused project leaves the finder as it was.
        if (finder.FFolders.size() != 1 || !finder.FFiles.empty() || !finder.FGroups.empty() || error.isEmpty())
            std::abort();
        return 0;
    }
    BuildProjectText(finder, project.FCacheName);
    std::int64_t checkedSize = 0, checkedCount = 0, totalSize = 0, inGroups = 0;
    finder.GetStatistics(checkedSize, checkedCount, totalSize, inGroups);
    // Key 9 (similarity) reads the options, which a fuzz run does not make.
    for (int key : {1, 2, 3, 7, 8, 10})
        finder.SortGroups(key, key % 2 == 0);
    while (!finder.FFiles.empty())
        finder.RemoveFile(finder.FFiles.back().get());
    return 0;
}
