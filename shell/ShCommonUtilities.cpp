// Shared services of the shell units.
#include "shell/ShCommonUtilities.h"

#include "core/dialogs/VXDialogs.h"
#include "platform/FileSystem.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "shell/ShResources.h"

#include <QAction>
#include <QGuiApplication>
#include <QThread>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QRegularExpression>

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>
#include <vector>

// Gives the shell units a set of mostly independent helpers: text and path routines, numbered
// new-folder names, text comparison, a counted library loader and command ids for menus. The two
// folder-name functions build their candidates alike, but one only looks and the other creates.
// Two pieces of state are shared between callers: the library table, which its functions touch
// under one mutex, and the next menu id, which has no lock. Failures are reported as an empty
// string, null, false or an error number.
QString ExpandEnvironment(const QString& text)
{
    static const QRegularExpression var(QStringLiteral("%([A-Za-z_][A-Za-z0-9_]*)%"));
    QString out;
    qsizetype last = 0;
    auto it = var.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QByteArray name = m.captured(1).toLocal8Bit();
        // A variable that is set but empty is replaced by nothing; only an unset one keeps its
        // %NAME% text. The inserted value is not scanned again, so a %B% inside the value of A
        // stays as it is.
        if (qEnvironmentVariableIsSet(name.constData()))
            out += qEnvironmentVariable(name.constData());
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString ExpandForUser(const QString& text)
{
    return ExpandEnvironment(text);
}

QString DriveOf(const QString& path, bool letterOnly)
{
    QString drive;
    // Only the first two characters count: "c:\music" gives "c:", or "c" with letterOnly, and
    // "/music" gives "".
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter())
        drive = path.left(2);
    if (letterOnly && !drive.isEmpty())
        return drive.left(1);
    return drive;
}

QString ExtensionOf(const QString& path, bool withoutDot)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder name: in "/a.b/c" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot < 0 || dot < slash)
        return {};
    QString ext = path.mid(dot);
    if (withoutDot && !ext.isEmpty())
        ext.remove(0, 1);
    return ext;
}

bool IsDrivePath(const QString& path)
{
    auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (path.size() == 3)
        return letter(path[0]) && path[1] == u':' && path[2] == u'\\';
    if (path.size() == 2)
        return letter(path[0]) && path[1] == u':';
    return false;
}

QString StripTrailingDelimiter(const QString& path, bool alsoFromRoot)
{
    if (path.isEmpty() || !(path.endsWith(u'/') || path.endsWith(u'\\')))
        return path;
    if (path == QLatin1String("/"))
        return path;
    // With alsoFromRoot "c:\" passes on to the last line and becomes "c:".
    if (IsDrivePath(path) && !alsoFromRoot)
        return path;
    // '\' is a legal name character here; only a drive path ends in one as a
    // delimiter.
    if (path.endsWith(u'\\') && !IsDrivePath(path))
        return path;
    return path.left(path.size() - 1);
}

QString ResolveTypedPath(const QString& text, const QString& shownFolder)
{
    if (text.startsWith(u'/'))
        return ResolveDotComponents(text);
    if (!shownFolder.startsWith(u'/'))
        return {};
    return ResolveDotComponents(shownFolder + u'/' + text);
}

int PathOutOfReachError(const QString& path)
{
    if (path.isEmpty())
        return 0;
    qm::fs::FileStatus status;
    int error = 0;
    if (qm::fs::fileStatus(path, status, qm::fs::Links::Follow, &error))
        return 0;
    // ENOENT and ENOTDIR say that the name, or a folder on the way to it, is not there. That is
    // plain absence, so it gives 0 like a path that was found.
    return error == ENOENT || error == ENOTDIR ? 0 : error;
}

namespace {

QString childPath(const QString& base, const QString& name)
{
    // StripTrailingDelimiter leaves "/" as it is, so without this test a folder made in the root
    // would be spelled "//name".
    return base.endsWith(u'/') ? base + name : base + u'/' + name;
}

// Counter 0 is the bare name; counter 2 turns "New Folder" into "New Folder (2)". Both values go
// into one arg call, so a "%1" that is part of name is not taken for a placeholder.
QString candidateName(const QString& name, int counter)
{
    return counter == 0 ? name : QStringLiteral("%1 (%2)").arg(name, QString::number(counter));
}

constexpr int kMaxFolderNumber = 65535;

} // namespace

QString UniqueFolderName(const QString& folder, const QString& name)
{
    const QString base = StripTrailingDelimiter(folder, true);
    const QString n = name.isEmpty() ? TextNewFolder : name;
    for (int counter = 0; counter <= kMaxFolderNumber; ++counter) {
        const QString candidate = childPath(base, candidateName(n, counter));
        // Nothing is reserved here: the name returned can be taken before the caller uses it.
        // CreateUniqueFolder is the one that claims a name.
        if (!QFileInfo(candidate).isDir())
            return candidate;
    }
    return {};
}

QString CreateUniqueFolder(const QString& folder, const QString& name, int* error)
{
    const QString base = StripTrailingDelimiter(folder, true);
    const QString n = name.isEmpty() ? TextNewFolder : name;
    // mkdir itself decides: another program may take a name between any
    // check and the creation.
    for (int counter = 0; counter <= kMaxFolderNumber; ++counter) {
        const QString candidate = childPath(base, candidateName(n, counter));
        const QByteArray raw = QFile::encodeName(candidate);
        if (::mkdir(raw.constData(), 0777) == 0)
            return candidate;
        // EEXIST also comes for a plain file of that name, and the next number is tried. Any other
        // error, such as a missing parent or no write permission, is unlikely to change with the
        // number, so it ends the search at once.
        if (errno != EEXIST) {
            if (error)
                *error = errno;
            return {};
        }
    }
    // Reached only when the bare name and the numbers 1 to 65535 all met EEXIST.
    if (error)
        *error = EEXIST;
    return {};
}

int64_t CalcFolderSize(const QString& path, bool recursive)
{
    return FolderBytes(QFile::encodeName(path), recursive);
}

QString TempPath()
{
    return QDir::tempPath();
}

QString SystemPath()
{
    return {};
}

bool DiskInDrive(QChar)
{
    return false;
}

bool DiskInDrive(const QString& mountPath)
{
    struct statvfs st {};
    // Only the return value matters; the figures put in st are not read.
    return ::statvfs(QFile::encodeName(mountPath).constData(), &st) == 0;
}

int CompareTextNoCase(const QString& a, const QString& b)
{
    // Built on the first call in each thread and then kept, so a sort does not build one for each
    // pair and no lock is needed. It takes the default locale of that moment; a default set later
    // does not reach it.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

int CompareTextCase(const QString& a, const QString& b)
{
    thread_local QCollator collator;
    return collator.compare(a, b);
}

void ShowWarningBox(QWidget* owner, const QString& caption, const QString& text)
{
    ShowMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
}

QSize TextExtent(const QString& text, const QFont& font)
{
    // Empty text has no height either, while other text gets the full line height of the font.
    if (text.isEmpty())
        return {0, 0};
    const QFontMetrics fm(font);
    return {fm.horizontalAdvance(text), fm.height()};
}

QString PIDLToParsingName(PCItemIDList pidl)
{
    if (!pidl)
        return {};
    TCommonPIDLManager m;
    // A view of the caller's bytes, not a copy: pidl must stay allocated until the name has been
    // made.
    const QByteArrayView list(pidl, m.PIDLSize(pidl));
    if (m.IsDesktopFolder(pidl))
        return ShellFolder::Desktop()->getDisplayNameOf({}, SHGDN_FORPARSING);
    return IdListToPath(list);
}

// ---------------------------------------------------------------------------

namespace {

// One entry stands for one successful dlopen, however many callers share it. The count is at least
// 1 while the entry is in the table.
struct LoadedLibrary {
    QString name;
    int loadCount = 0;
    void* handle = nullptr;
};

std::mutex g_libraryLock;  // guards g_libraries
std::vector<LoadedLibrary> g_libraries;

} // namespace

void* LoadLibraryRef(const QString& fileName)
{
    std::lock_guard lock(g_libraryLock);
    for (LoadedLibrary& lib : g_libraries) {
        if (lib.name.compare(fileName, Qt::CaseInsensitive) == 0) {
            ++lib.loadCount;
            return lib.handle;
        }
    }
    // The lock is held through dlopen, so two threads asking for the same new library cannot both
    // add an entry. The mutex is not recursive: code that the library runs while loading must not
    // call these functions. A failed load leaves no entry, so a later call tries again.
    void* handle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW);
    if (!handle)
        return nullptr;
    g_libraries.push_back({fileName, 1, handle});
    return handle;
}

bool UnloadLibraryRef(const QString& fileName)
{
    std::lock_guard lock(g_libraryLock);
    for (auto it = g_libraries.begin(); it != g_libraries.end(); ++it) {
        if (it->name.compare(fileName, Qt::CaseInsensitive) == 0) {
            // After two loads the first unload takes the count from 2 to 1 and the handle stays
            // open; the second reaches 0, closes it and drops the entry. The erase makes the
            // iterator invalid, which is why the loop is left right after it.
            if (--it->loadCount <= 0) {
                ::dlclose(it->handle);
                g_libraries.erase(it);
            }
            return true;
        }
    }
    return false;
}

// Closes the handles whatever their counts, the last loaded first. Pointers obtained from
// LoadLibraryRef must not be used afterwards, and an UnloadLibraryRef that comes later finds no
// entry and returns false.
void UnloadAllLibraries()
{
    std::lock_guard lock(g_libraryLock);
    while (!g_libraries.empty()) {
        ::dlclose(g_libraries.back().handle);
        g_libraries.pop_back();
    }
}

int LibraryLoadCount(const QString& fileName)
{
    std::lock_guard lock(g_libraryLock);
    for (const LoadedLibrary& lib : g_libraries) {
        if (lib.name.compare(fileName, Qt::CaseInsensitive) == 0)
            return lib.loadCount;
    }
    return 0;
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kFirstMenuID = 1000;
constexpr int kLastMenuID = 32000;
// Has two meanings in AddContextMenuItem: passed in, it asks for a new id; stored in an action, it
// marks a separator or a submenu entry.
constexpr int kSeparatorID = 0xFFFF;
int g_nextMenuID = kFirstMenuID;

} // namespace

bool IsMenuIDUsed(const QMenu* menu, int id)
{
    if (!menu)
        return false;
    for (const QAction* a : menu->actions()) {
        // toInt gives 0 for unset data, so without the isValid test an action that has no id would
        // match id 0.
        if (a->data().isValid() && a->data().toInt() == id)
            return true;
        if (a->menu() && IsMenuIDUsed(a->menu(), id))
            return true;
    }
    return false;
}

int GetUniqueMenuID(const QMenu* menu)
{
    // The search goes on after the last id handed out instead of taking the lowest free one, so an
    // id is not given again right after its action is gone. Once 32000 has been passed, the next
    // call starts at 1000 again.
    int candidate = g_nextMenuID;
    while (IsMenuIDUsed(menu, candidate))
        ++candidate;
    g_nextMenuID = candidate + 1;
    if (g_nextMenuID > kLastMenuID)
        g_nextMenuID = kFirstMenuID;
    return candidate;
}

int AddContextMenuItem(QMenu* menu, const QString& caption, int position, int id, QMenu* submenu,
                       bool enabled, bool checked, bool isDefault)
{
    if (!menu)
        return 0;
    const QList<QAction*> actions = menu->actions();
    // A null before makes insertAction append, so -1 and a position past the end both put the
    // entry last.
    QAction* before = position >= 0 && position < actions.size() ? actions[position] : nullptr;
    auto* action = new QAction(menu);
    // The id that is stored and returned. Id 5 stays 5 on a plain entry and becomes 0xFFFF on a
    // submenu entry; id 0xFFFF becomes a fresh id unless the caption is "-".
    int used = id;
    if (caption == QLatin1String("-")) {
        action->setSeparator(true);
        used = kSeparatorID;
    } else {
        action->setText(caption);
        action->setEnabled(enabled);
        if (checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (submenu)
            action->setMenu(submenu);
        // A caller asking for a new id gets one, also for a submenu entry.
        if (id == kSeparatorID)
            used = GetUniqueMenuID(menu);
        else if (submenu)
            used = kSeparatorID;
    }
    action->setData(used);
    menu->insertAction(before, action);
    if (isDefault && !action->isSeparator())
        menu->setDefaultAction(action);
    return used;
}

TWaitCursor::TWaitCursor()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    // Override cursors form a stack, so nested wait cursors work as long as each push is popped
    // once. FShown records the push, and the destructor pops only then.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    FShown = true;
}

TWaitCursor::~TWaitCursor()
{
    if (FShown)
        QGuiApplication::restoreOverrideCursor();
}
