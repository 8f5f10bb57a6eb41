// Writes a project file that lists folders and holds no results yet, so the
// window opens ready to scan them (the demo uses it).
//   mkproject PROJECT.qmpf FOLDER...
#include "core/scan/DFinder.h"
#include "core/storage/Project.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: mkproject PROJECT.qmpf FOLDER...\n", stderr);
        return 2;
    }
    TDFinder finder;
    for (const QString& folder : args.mid(1)) {
        if (!QFileInfo(folder).isDir()) {
            std::fprintf(stderr, "mkproject: %s is not a folder\n", qPrintable(folder));
            return 1;
        }
        finder.AddFolder(QFileInfo(folder).absoluteFilePath());
    }
    TProject project;
    QString error;
    if (!project.SaveAs(QFileInfo(args[0]).absoluteFilePath(), error, &finder)) {
        std::fprintf(stderr, "mkproject: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
