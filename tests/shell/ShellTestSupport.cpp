// Scratch sessions for the shell tests.
#include "ShellTestSupport.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "shell/ContextMenus.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/VXExplorerTree.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace shelltest {

namespace {
// Tells the two runs of a test apart: when it is set, this process is the child, already inside
// its own mount namespace.
constexpr char kMountChild[] = "QM_SHELL_MOUNT_CHILD";
}

bool inPrivateMountSpace(const char* testName, std::string& skip)
{
    if (qEnvironmentVariableIsSet(kMountChild))
        return true;
    if (!qmtest::haveProgram("unshare")) {
        skip = "unshare is missing: no private mount namespace";
        return false;
    }
    qputenv(kMountChild, "1");
    // Private propagation keeps the child's mounts from spreading back to the parent's namespace,
    // and the filter makes the child run just the named test.
    const auto r = qmtest::run("unshare", {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                                           QStringLiteral("--gtest_filter=") + QLatin1String(testName)});
    // Cleared at once, or the next test in this process that needs mounts would take itself for
    // the child and mount in the shared namespace.
    qunsetenv(kMountChild);
    // Only a refused namespace becomes a skip; other failures fall through to the expectations
    // below.
    if (r.exitCode != 0 && (r.err.contains("unshare failed") || r.err.contains("Operation not permitted"))) {
        skip = "no private mount namespace here: " + r.err.toStdString();
        return false;
    }
    // A skipped test still exits with 0, so the output is searched before the exit code is judged.
    if (r.out.contains("[  SKIPPED ] 1 test")) {
        skip = "the child skipped: " + r.out.right(400).toStdString();
        return false;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    // Exit code 0 can also come from a filter that matched no test, so the output must name one
    // passed test.
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.constData();
    return false;
}

WorkingFolder::WorkingFolder(const QString& folder) : m_old(QDir::currentPath())
{
    QDir::setCurrent(folder);
}

WorkingFolder::~WorkingFolder()
{
    QDir::setCurrent(m_old);
}

bool mountTmpfs(const QString& folder, const QByteArray& size)
{
    // The size goes in as a mount option: "96k" becomes "size=96k".
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, ("size=" + size).constData()) == 0;
}

Reports::Reports() : m_saved(ShellActionReport)
{
    // The hook captures this object, so the destructor has to put the old one back before the
    // object is gone.
    ShellActionReport = [this](const QString&, const QString& text) { texts << text; };
}

Reports::~Reports()
{
    ShellActionReport = m_saved;
}

FixedAnswer::FixedAnswer(bool a) : answer(a)
{
    SetDialogHost(this);
}

FixedAnswer::~FixedAnswer()
{
    // No earlier host is remembered: after this none is set, so these objects do not nest.
    SetDialogHost(nullptr);
}

MenuPicker::MenuPicker(QString choice, std::optional<bool> properties)
    : pick(std::move(choice)), m_savedTracker(ShellMenuTracker), m_savedProperties(ShellPropertiesAvailable)
{
    // The answer is copied into the hook, which outlives the constructor's parameter. With nullopt
    // the present hook stays in use.
    if (properties)
        ShellPropertiesAvailable = [answer = *properties] { return answer; };
    ShellMenuTracker = [this](QMenu* menu, QPoint position) -> QAction* {
        ++menus;
        at = position;
        // The lists start afresh so they describe the last menu only, while the menu count runs
        // on.
        texts.clear();
        verbs.clear();
        enabled.clear();
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->isSeparator())
                continue;
            const QString v = a->property("verb").toString();
            if (!v.isEmpty())
                verbs << v;
            if (a->isEnabled())
                enabled << a->text();
            // Without the check for an empty pick, an action that has no verb would match it.
            // There is no break: a later match in the top level replaces an earlier one.
            if (!pick.isEmpty() && (v == pick || a->text() == pick))
                chosen = a;
            // Submenus are searched one level deep, by text only, and their actions are not added
            // to the recorded lists.
            if (a->menu() && !chosen) {
                for (QAction* inner : a->menu()->actions()) {
                    if (inner->text() == pick)
                        chosen = inner;
                }
            }
        }
        return chosen;
    };
}

MenuPicker::~MenuPicker()
{
    ShellMenuTracker = m_savedTracker;
    ShellPropertiesAvailable = m_savedProperties;
}

bool FixedAnswer::ConfirmBox(const QString&)
{
    ++asked;
    return answer;
}

namespace {
// The destructor restores just these names, so a variable newly set in the constructor must be
// added here too.
const char* const kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

ScratchSession::ScratchSession()
{
    // The flag keeps an unset variable apart from an empty one, since qgetenv returns an empty
    // array for both.
    for (const char* v : kVars)
        m_saved[v] = {qEnvironmentVariableIsSet(v), qgetenv(v)};
    const QString r = m_dir.path();
    for (const char* d : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(r + "/" + d);
    qputenv("HOME", QFile::encodeName(r + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(r + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(r + "/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(r + "/cache"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(r + "/runtime"));
}

ScratchSession::~ScratchSession()
{
    for (const auto& [name, value] : m_saved) {
        if (value.first)
            qputenv(name.c_str(), value.second);
        else
            qunsetenv(name.c_str());
    }
}

QString ScratchSession::mkdir(const QString& relative) const
{
    const QString path = m_dir.path() + "/" + relative;
    QDir().mkpath(path);
    return path;
}

QByteArray ScratchSession::mkdirRaw(const QByteArray& parentRaw, const QByteArray& name) const
{
    // The bytes go to the system call as they are, so a name that is not valid text survives,
    // where a trip through QString could change it.
    const QByteArray path = parentRaw + "/" + name;
    ::mkdir(path.constData(), 0755);
    return path;
}

namespace {
// These are capabilities 1, 2 and 3, so the mask is 2 + 4 + 8 = 14 and lies wholly in the first
// 32-bit word.
constexpr uint32_t kOverrideCaps = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Version 3 of the interface splits its 64-bit sets over two structures, hence the array of two.
bool capabilities(bool set, __user_cap_data_struct data[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // 0: this thread
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
}

PermissionBitsHold::PermissionBitsHold()
{
    // Without root nothing is dropped, and m_dropped stays false so that the destructor leaves the
    // thread alone.
    if (::geteuid() != 0) {
        m_active = true;
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!capabilities(false, data))
        return;
    m_saved[0] = data[0].effective;
    m_saved[1] = data[1].effective;
    // Only the effective set loses the bits. They stay in the permitted set, which is what lets
    // the destructor raise them again.
    data[0].effective &= ~kOverrideCaps;
    m_dropped = capabilities(true, data);
    m_active = m_dropped;
}

PermissionBitsHold::~PermissionBitsHold()
{
    if (!m_dropped)
        return;
    __user_cap_data_struct data[2] = {};
    // The sets are read again so that permitted and inheritable are written back as they now
    // stand; only effective comes from the saved words.
    if (capabilities(false, data)) {
        data[0].effective = m_saved[0];
        data[1].effective = m_saved[1];
        capabilities(true, data);
    }
}

ShellStarted::ShellStarted()
{
    ShellLibraryStartup();
}

ShellStarted::~ShellStarted()
{
    ShellLibraryShutdown();
}

// Members are destroyed in reverse order: the tree goes before the shell shuts down, and the
// environment is restored last.
ScratchTree::ScratchTree(const std::function<void(TVXExplorerTree&, const QString& dir)>& configure)
{
    dir = session.mkdir("tree");
    tree.resize(400, 600);
    // Runs once the folder exists but before the tree is made active, so it can fill the folder as
    // well as set options.
    if (configure)
        configure(tree, dir);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetActive(true);
    tree.show();
}

MountedTmpfs::MountedTmpfs(QString at) : path(std::move(at))
{
    mounted = qmtest::run("mount", {"-t", "tmpfs", "tmpfs", path}).exitCode == 0;
}

MountedTmpfs::~MountedTmpfs()
{
    // The lazy unmount detaches the folder even while something still uses it. Its result is
    // ignored, so a test may have unmounted it already.
    if (mounted)
        qmtest::run("umount", {"-l", path});
}

void pumpUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested first, so one that already holds processes no events. A timeout is
    // not reported: callers must check the outcome themselves.
    while (!done() && t.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

RecordingOpener::RecordingOpener(const ScratchSession& session)
{
    const QString bin = session.mkdir("opener-bin");
    m_record = session.root() + "/opened.txt";
    QFile script(bin + "/xdg-open");
    // printf repeats its format for each argument, so a call with two arguments adds two lines.
    if (script.open(QIODevice::WriteOnly))
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(m_record).toUtf8());
    script.close();
    // Without the execute bit the PATH search would pass over the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + m_oldPath);
}

RecordingOpener::~RecordingOpener() { qputenv("PATH", m_oldPath); }

QStringList RecordingOpener::waitForLines(int count, int limitMs) const
{
    const auto lines = [this] {
        QFile f(m_record);
        // The file does not exist until the first call, which counts as no lines.
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    };
    // This counts lines, not calls. After a timeout fewer than count may come back.
    pumpUntil([&] { return lines().size() >= count; }, limitMs);
    return lines();
}

QLineEdit* openEditor(QWidget* control)
{
    QLineEdit* edit = nullptr;
    for (QLineEdit* e : control->findChildren<QLineEdit*>()) {
        if (e->isVisible())
            edit = e;
    }
    return edit;
}

void typeNewName(QWidget* control, const QString& name)
{
    QLineEdit* edit = openEditor(control);
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_NE(edit, nullptr) << "no editor is open";
    // Selecting everything makes the first key replace the old text. With an empty name nothing is
    // typed and Enter confirms the old text.
    edit->selectAll();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
}

std::string hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toStdString();
}

std::unique_ptr<TNamespace> item(const QString& path)
{
    return TNamespace::CreateFromFileName(path);
}

TDataNode* nodeOf(TCustomVXExplorerTree& tree, const QString& path)
{
    // The list is owned here and freed after the lookup; freeing null is allowed.
    PItemIDList pidl = PathToPIDL(path);
    PDataNode node = pidl ? tree.FindNode(pidl) : nullptr;
    std::free(pidl);
    return node;
}

void expectCopiedToEachOrCutToOne(const QStringList& folders, const QString& file, bool cut,
                                  const QStringList& reports)
{
    const QString name = QFileInfo(file).fileName();
    QStringList reached;
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + "/" + name))
            reached << folder;
    EXPECT_EQ(QFileInfo::exists(file), !cut);
    if (!cut) {
        // The reached folders are gathered in the order of the input, so equal lists mean that no
        // folder was missed.
        EXPECT_EQ(reached, folders);
        EXPECT_TRUE(reports.isEmpty()) << qPrintable(reports.join('\n'));
        return;
    }
    // Which folder received the file is left open, and the size checks guard the indexing below.
    ASSERT_EQ(reached.size(), 1);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("only once")) << qPrintable(reports[0]);
    for (const QString& folder : folders)
        EXPECT_TRUE(reports[0].contains(folder)) << qPrintable(reports[0]);
}

bool workerAnswersIn(TCustomVXExplorerTree& tree)
{
    const QRect shown = tree.viewport()->rect();
    for (PDataNode n = tree.GetFirstVisible(); n; n = tree.GetNextVisible(n)) {
        TNamespace* ns = tree.NodeNamespace(n);
        // Nodes outside the viewport are passed over, so one scrolled out of sight cannot hold up
        // the wait.
        if (!ns || !shown.intersects(tree.GetDisplayRect(n, NoColumn, false)))
            continue;
        if (tree.ThreadedImagesActive() && !ns->GetThreadIconLoaded())
            return false;
        // The button must agree with what the item itself answers for the tree's flags. Removable
        // items, links and expanded nodes are exempt.
        if (tree.ThreadedExpandMarkActive() && ns->GetFolder() && !ns->GetRemovable() && !ns->GetLink()
            && !tree.GetExpanded(n) && tree.GetHasChildren(n) != ns->HasChildrenOfKind(tree.GetEnumFlags()))
            return false;
    }
    return true;
}

} // namespace shelltest
