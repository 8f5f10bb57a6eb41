// Default applications after the freedesktop lists: mimeapps.list in the
// config folders, then in the applications folders of the data folders, then
// the mimeinfo.cache of each applications folder; desktop entries in the
// applications folders, a '-' in an id standing for a subfolder too.
#include "platform/ShellOpen.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QUrl>

#include <vector>

namespace qm::shellopen {

namespace {

QStringList envFolders(const char* name, const QString& fallback)
{
    QStringList out;
    for (const QString& part : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1Char('/')))
            out << part;
    }
    if (out.isEmpty() && !fallback.isEmpty())
        out << fallback;
    return out;
}

QString homeFolder(const char* name, const char* belowHome)
{
    const QString set = qEnvironmentVariable(name);
    return set.startsWith(QLatin1Char('/')) ? set : qEnvironmentVariable("HOME") + QLatin1Char('/') + belowHome;
}

QStringList applicationFolders()
{
    QStringList out{homeFolder("XDG_DATA_HOME", ".local/share") + QStringLiteral("/applications")};
    for (const QString& d : envFolders("XDG_DATA_DIRS", QString()))
        out << d + QStringLiteral("/applications");
    if (qEnvironmentVariable("XDG_DATA_DIRS").isEmpty())
        out << QStringLiteral("/usr/local/share/applications") << QStringLiteral("/usr/share/applications");
    return out;
}

// The values of one key of one group of a key file ("a;b;" gives a, b).
QStringList keyFileList(const QString& file, const QString& group, const QString& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    bool inGroup = false;
    const QByteArray keyEq = key.toUtf8() + '=';
    for (QByteArray line : f.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == '[' + group.toUtf8() + ']';
            continue;
        }
        if (inGroup && line.startsWith(keyEq))
            return QString::fromUtf8(line.mid(keyEq.size())).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return {};
}

QString desktopEntryFile(const QString& id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || !id.endsWith(QLatin1String(".desktop")))
        return {};
    for (const QString& folder : applicationFolders()) {
        QString candidate = folder + QLatin1Char('/') + id;
        if (QFileInfo(candidate).isFile())
            return candidate;
        // "vendor-app.desktop" may live as vendor/app.desktop.
        QString nested = id;
        for (qsizetype at = nested.indexOf(QLatin1Char('-')); at > 0; at = nested.indexOf(QLatin1Char('-'), at + 1)) {
            QString tried = nested;
            tried[at] = QLatin1Char('/');
            candidate = folder + QLatin1Char('/') + tried;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return {};
}

// A desktop entry's Exec value with its escapes undone ("\\s", "\\\\" ...);
// empty for an entry marked Hidden, which stands for one the user deleted
// (and hides an entry of that id in the folders after it).
QString execLine(const QString& entryFile)
{
    // Read here, not with keyFileList: an Exec line may hold ';'.
    QFile f(entryFile);
    if (entryFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    bool inGroup = false;
    QString out;
    for (QByteArray line : f.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup)
            continue;
        if (line.startsWith("Hidden=") && line.mid(7).trimmed() == "true")
            return {};
        if (line.startsWith("Exec=") && out.isEmpty()) {
            const QString value = QString::fromUtf8(line.mid(5));
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
                    const QChar c = value[++i];
                    out += c == QLatin1Char('s') ? QLatin1Char(' ')
                         : c == QLatin1Char('n') ? QLatin1Char('\n')
                         : c == QLatin1Char('t') ? QLatin1Char('\t')
                                                 : c;
                } else {
                    out += value[i];
                }
            }
        }
    }
    return out;
}

} // namespace

QString defaultApplication(const QString& mimeType)
{
    if (mimeType.isEmpty())
        return {};
    // Each place in order of precedence: the user's config folder, the
    // system's config folders, then the applications folders of the data
    // folders, each with its desktop-specific lists first; an applications
    // folder also has the cache of what its entries declare they open.
    struct Place {
        QString folder;
        bool hasCache;
    };
    std::vector<Place> places{{homeFolder("XDG_CONFIG_HOME", ".config"), false}};
    for (const QString& d : envFolders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")))
        places.push_back({d, false});
    for (const QString& d : applicationFolders())
        places.push_back({d, true});
    QStringList desktops;
    for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << name.toLower() + QStringLiteral("-mimeapps.list");
    desktops << QStringLiteral("mimeapps.list");
    const auto installed = [](const QString& id) { return !execLine(desktopEntryFile(id)).isEmpty(); };

    // A default the user or the system chose wins, the first installed one.
    for (const Place& place : places) {
        for (const QString& list : desktops) {
            for (const QString& id : keyFileList(place.folder + QLatin1Char('/') + list,
                                                 QStringLiteral("Default Applications"), mimeType)) {
                if (installed(id.trimmed()))
                    return id.trimmed();
            }
        }
    }
    // Otherwise the first installed application associated with the type,
    // as the lists add and remove associations and the caches declare them;
    // a removal holds for the lists and caches of lower precedence.
    QSet<QString> removed;
    for (const Place& place : places) {
        QStringList candidates;
        for (const QString& list : desktops) {
            const QString file = place.folder + QLatin1Char('/') + list;
            candidates += keyFileList(file, QStringLiteral("Added Associations"), mimeType);
            for (const QString& id : keyFileList(file, QStringLiteral("Removed Associations"), mimeType))
                removed.insert(id.trimmed());
        }
        if (place.hasCache)
            candidates += keyFileList(place.folder + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache"),
                                      mimeType);
        for (const QString& candidate : candidates) {
            const QString id = candidate.trimmed();
            if (!removed.contains(id) && installed(id))
                return id;
        }
    }
    return {};
}

namespace {

// Words split by blanks, with double quotes that keep everything but the
// escapes \" \\ \$ \` (the same in a shell and in an Exec line). A shell
// also takes single quotes and a backslash outside quotes; an Exec line
// takes both as they are. An open quote runs to the end.
QStringList splitWords(const QString& text, bool shell)
{
    QStringList words;
    QString word;
    bool inWord = false;
    enum { Plain, Single, Double } quote = Plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quote == Single) {
            if (c == u'\'')
                quote = Plain;
            else
                word += c;
            continue;
        }
        if (quote == Double) {
            if (c == u'"') {
                quote = Plain;
            } else if (c == u'\\' && i + 1 < text.size() && QStringView(u"\"\\$`").contains(text.at(i + 1))) {
                word += text.at(++i);
            } else {
                word += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'"')
            quote = Double;
        else if (shell && c == u'\'')
            quote = Single;
        else if (shell && c == u'\\' && i + 1 < text.size())
            word += text.at(++i);
        else
            word += c;
    }
    if (inWord)
        words << word;
    return words;
}

} // namespace

QStringList splitShellWords(const QString& text)
{
    return splitWords(text, true);
}

QStringList execCommand(const QString& exec, const QString& path)
{
    const QString url = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    QStringList command;
    bool filePassed = false;
    for (const QString& word : splitWords(exec, false)) {
        // Field codes stand alone or inside a word ("--file=%f"); the icon,
        // name, entry and deprecated codes are not passed, and a word that
        // was nothing but one of them goes.
        QString w;
        bool dropped = false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] != QLatin1Char('%') || i + 1 >= word.size()) {
                w += word[i];
                continue;
            }
            const QChar code = word[++i];
            if (code == QLatin1Char('%')) {
                w += QLatin1Char('%');
            } else if (code == QLatin1Char('f') || code == QLatin1Char('F')) {
                w += path;
                filePassed = true;
            } else if (code == QLatin1Char('u') || code == QLatin1Char('U')) {
                w += url;
                filePassed = true;
            } else {
                dropped = true;
            }
        }
        if (!(dropped && w.isEmpty()))
            command << w;
    }
    if (command.isEmpty())
        return {};
    // An entry that names no place for the file still gets it, as desktops
    // launch such entries.
    if (!filePassed)
        command << path;
    return command;
}

QStringList openCommand(const QString& path, const QString& arguments)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(path);
    // A type no application is set for takes the application of the nearest
    // type it is a kind of, however far up (a C++ source is C source is text).
    QString id = defaultApplication(type.name());
    const QStringList ancestors = type.allAncestors();
    for (qsizetype i = 0; id.isEmpty() && i < ancestors.size(); ++i)
        id = defaultApplication(ancestors[i]);
    const QString exec = execLine(desktopEntryFile(id));
    if (exec.isEmpty())
        return {};
    QStringList command = execCommand(exec, path);
    if (command.isEmpty())
        return {};
    command << splitShellWords(arguments);
    return command;
}

} // namespace qm::shellopen
