// Writes a project file that lists folders and holds no results yet, so the
// window opens ready to scan them (the demo uses it). With --pairs N it holds
// N groups of two identical files in the first folder as results (the files
// need not exist), to try the window on large projects.
//   mkproject [--pairs N] PROJECT.qmpf FOLDER...
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/storage/Project.h"
#include "core/services/VXUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int pairs = 0;
    if (args.size() >= 2 && args[0] == QLatin1String("--pairs")) {
        bool ok = false;
        pairs = args[1].toInt(&ok);
        if (!ok || pairs < 0) {
            std::fputs("mkproject: --pairs needs a count\n", stderr);
            return 2;
        }
        args = args.mid(2);
    }
    if (args.size() < 2) {
        std::fputs("usage: mkproject [--pairs N] PROJECT.qmpf FOLDER...\n", stderr);
        return 2;
    }
    TDFinder finder;
    for (const QString& folder : args.mid(1)) {
        if (!QFileInfo(folder).isDir()) {
            std::fprintf(stderr, "mkproject: %s is not a folder\n", qPrintable(folder));
            return 1;
        }
        finder.AddFolder(SystemAbsolutePath(folder));
    }
    const QString folder = finder.FFolders.front().Path;
    for (int g = 0; g < pairs; ++g) {
        auto group = std::make_unique<TDGroup>();
        group->FGroupNumber = g + 1;
        for (int m = 0; m < 2; ++m) {
            const QString name = QStringLiteral("song%1-%2.mp3").arg(g, 6, 10, QLatin1Char('0')).arg(m);
            auto file = std::make_unique<TDImage>(folder, name, 1434, FILETIME{}, FILETIME{}, FILETIME{});
            file->FGroup = group.get();
            group->Add(file.get());
            finder.FFiles.push_back(std::move(file));
        }
        finder.FGroups.push_back(std::move(group));
    }
    TProject project;
    QString error;
    if (!project.SaveAs(QDir::current().absoluteFilePath(args[0]), error, &finder)) {
        std::fprintf(stderr, "mkproject: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
