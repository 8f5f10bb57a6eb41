// Project files (".qmpf"): the result of a scan kept on disk — the cache name,
// every duplicate group with its files' attributes, times, check states and
// similarities, and the folder list with its flags — and read back into the
// finder when the user opens a project.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class TDFinder;
struct TLoadedProject;

inline const QString kUntitledProjectName = QStringLiteral("untitled.qmpf");

// A project file read and checked but not yet in any finder. Reading
// touches nothing shared, so a large project can be read on a thread of its
// own while the window stays usable; handing it to the finder is quick.
class TProjectFile {
public:
    TProjectFile();
    ~TProjectFile();
    TProjectFile(const TProjectFile&) = delete;
    TProjectFile& operator=(const TProjectFile&) = delete;

    // Reads and checks the file. False with "Error while reading <file>\r\n
    // <reason>" when it cannot be read or is no sound project. As it reads,
    // progress (when given) goes from 0 to 1000; a set stop flag ends the
    // read early with false and an empty error.
    bool Read(const QString& path, QString& error, std::atomic<int>* progress = nullptr,
              const std::atomic<bool>* stop = nullptr);
    // After a successful read: the finder's folders, files and groups are
    // replaced by the project's. The content is handed over once. Returns
    // the number of rows that repeated a file shown by another row and were
    // merged into it.
    int MoveInto(TDFinder& finder);
    QString CacheName() const;
    // The files of the project's groups: one results row each.
    std::int64_t FileCount() const;
    // Lets go of what was read.
    void Clear();

private:
    std::unique_ptr<TLoadedProject> FProject;
};

class TProject {
public:
    TProject();

    // Writes the finder's groups and folders (the global Finder when none is
    // given) to FFileName, replacing the file atomically. False with
    // "Error while saving <file>\r\n<reason>" when the file cannot be written.
    bool Save(QString& error, const TDFinder* finder = nullptr);
    bool SaveAs(const QString& path, QString& error, const TDFinder* finder = nullptr);

    // Reads a project file into the finder (the global Finder when none is
    // given): its folders with their flags, the files of the groups with
    // their attributes, check states and similarities, and the groups with
    // their numbers. On success FFileName and FCacheName take the file's path
    // and cache name. On failure the finder and the project stay as they
    // were, and error says what is wrong with which file.
    bool Load(const QString& path, QString& error, TDFinder* finder = nullptr);

    QString FFileName;
    QString FCacheName;
};

// The project's XML text, before scrambling.
QString BuildProjectText(const TDFinder& finder, const QString& cacheName);
// The whole file: the byte count as int32 little-endian, then the scrambled
// text in UTF-8.
QByteArray BuildProjectFile(const TDFinder& finder, const QString& cacheName);

// The marker, then the text with its UTF-16 units XORed alternately with the
// two keys (the first unit with key 1).
QString ScrambleProjectText(const QString& text);
// The inverse: the text after the marker with the XOR undone; a null string
// when the text does not begin with the marker.
QString UnscrambleProjectText(const QString& scrambled);
