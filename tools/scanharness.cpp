// scanharness: runs one whole scan without the window, as the main window
// would start it, and prints the groups. For tests and checks by hand; not
// part of the installed program.
//
//   scanharness [options] FOLDER[=FLAGS]...
//   The program's options (settings store) are the starting point; these
//   override them:
//     --method audio|identical|size|tags   (or 0..3)
//     --similarity PERCENT                 acoustic threshold
//     --no-recurse                         list only the folders themselves
//     --masks "*.mp3|*.wav"                the audio masks (default: the enabled types)
//     --cache NAME --cache-folder DIR      fingerprint cache of the acoustic method
//     --not-duplicate SECONDS              prune members that much longer than the shortest
//     --tag-types N --tag-similarity P     tag kinds (1 title, 2 artist, 4 album, 8 genre), threshold
//     --workers N                          pool size (default: the processor count)
//     --no-filter                          leave the scan filter out
//     --project FILE                       also save the result as a project file
//   FLAGS: the folder's flag bits (1 no auto-check, 2 no self-scan).
//
// Output: "phase P files N groups G", then per group "group NUMBER" and one
// line per member: similarity, a tab, the path. Exit code 0, or 2 on bad
// arguments.
#include "core/scan/DFinder.h"
#include "core/scan/DFinderThread.h"
#include "core/scan/DImage.h"
#include "core/storage/Project.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/scan/ScanHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "platform/AudioLayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <thread>

namespace {

class PrintingHost : public TScanHost {
public:
    explicit PrintingHost(QString cacheName) : m_cacheName(std::move(cacheName)) {}
    QString CacheName() const override { return m_cacheName; }
    void SetProgressMax(int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPosition(int) override {}
    void SetStatusText(const QString&) override {}
    void ShowErrorBox(const QString& text) override
    {
        std::fprintf(stderr, "scanharness: %s\n", text.toUtf8().constData());
    }
    void ScanFinished() override {}

private:
    QString m_cacheName;
};

int Usage(const char* why)
{
    std::fprintf(stderr, "scanharness: %s\nusage: scanharness [--method M] [--similarity P] [--no-recurse] "
                         "[--masks M] [--cache NAME --cache-folder DIR] [--not-duplicate S] [--tag-types N] "
                         "[--tag-similarity P] [--workers N] [--no-filter] [--project FILE] FOLDER[=FLAGS]...\n",
                 why);
    return 2;
}

int MethodIndex(const QString& text)
{
    static const QStringList names = {"audio", "identical", "size", "tags"};
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok)
        return n >= 0 && n <= 3 ? n : -1;
    return static_cast<int>(names.indexOf(text.toLower()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const TSettings settings;
    TScanOptions options = ScanOptionsFromSettings(settings);
    QString cacheName;
    QString projectFile;
    Finder = std::make_unique<TDFinder>();

    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        const auto value = [&]() -> QString { return args.isEmpty() ? QString() : args.takeFirst(); };
        bool ok = true;
        if (arg == "--method") {
            options.FindMode = MethodIndex(value());
            ok = options.FindMode >= 0;
        } else if (arg == "--similarity") {
            options.Similarity = value().toDouble(&ok);
        } else if (arg == "--no-recurse") {
            options.Recurse = false;
        } else if (arg == "--masks") {
            options.FileMasks = value().split(u'|', Qt::SkipEmptyParts);
        } else if (arg == "--cache") {
            cacheName = value();
        } else if (arg == "--cache-folder") {
            options.CacheFolder = value();
            if (!options.CacheFolder.endsWith(u'/'))
                options.CacheFolder += u'/';
        } else if (arg == "--not-duplicate") {
            options.NotDuplicateEnabled = true;
            options.NotDuplicateDiff = value().toInt(&ok);
        } else if (arg == "--tag-types") {
            options.Tags.TagTypes = value().toInt(&ok);
        } else if (arg == "--tag-similarity") {
            const float p = value().toFloat(&ok);
            options.Tags.TitleSimilarity = options.Tags.ArtistSimilarity = p;
            options.Tags.AlbumSimilarity = options.Tags.GenreSimilarity = p;
        } else if (arg == "--workers") {
            options.Workers = value().toInt(&ok);
        } else if (arg == "--no-filter") {
            options.Filter = nullptr;
        } else if (arg == "--project") {
            projectFile = value();
        } else if (arg.startsWith("--")) {
            return Usage("unknown option");
        } else {
            const qsizetype eq = arg.lastIndexOf(u'=');
            int flags = 0;
            QString folder = arg;
            if (eq > 0) {
                flags = arg.mid(eq + 1).toInt(&ok);
                folder = arg.left(eq);
            }
            // The walker matches files against listed folders by their
            // absolute form ending in "/", so a relative folder is resolved first.
            folder = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
            if (!folder.endsWith(u'/'))
                folder += u'/';
            if (ok)
                Finder->AddFolder(folder, flags);
        }
        if (!ok)
            return Usage(qPrintable("bad value for " + arg));
    }
    if (Finder->FFolders.empty())
        return Usage("no folder given");
    if (options.FindMode == fmAudioCompare && !cacheName.isEmpty() && options.CacheFolder.isEmpty())
        return Usage("--cache needs --cache-folder");

    audio::init();
    const unsigned processors = std::thread::hardware_concurrency();
    TGlobalPools pools(processors == 0 ? 1 : static_cast<int>(processors));
    PrintingHost host(cacheName);
    {
        TDFinderThread thread(host, options);
        thread.Start();
        thread.WaitFor();
    }

    std::printf("phase %d files %d groups %d\n", Finder->FPhase.load(), Finder->FFileCount.load(),
                static_cast<int>(Finder->FGroups.size()));
    for (const auto& group : Finder->FGroups) {
        std::printf("group %d\n", group->FGroupNumber);
        for (const TDImage* f : group->FItems)
            std::printf("%s\t%s\n",
                        FloatToStrSep(f->Similarity(options.FindMode, options.Tags.TagTypes), u'.').toUtf8().constData(),
                        f->DisplayName().toUtf8().constData());
    }
    int exitCode = 0;
    if (!projectFile.isEmpty()) {
        // The project keeps the similarity the results show, which depends
        // on the compare method and tag kinds of the options.
        TSettings settings;
        settings.FindMode = options.FindMode;
        settings.TagTypes = static_cast<std::uint8_t>(options.Tags.TagTypes);
        AppSettings = &settings;
        TProject project;
        project.FCacheName = cacheName;
        QString error;
        if (!project.SaveAs(projectFile, error)) {
            std::fprintf(stderr, "scanharness: %s\n", error.toUtf8().constData());
            exitCode = 1;
        }
        AppSettings = nullptr;
    }
    Finder.reset();
    audio::free();
    return exitCode;
}
